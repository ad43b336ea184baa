//! Asks the compiler that builds this crate for its version and writes it
//! out as constants: the step every version-detecting crate pays for.

use std::env;
use std::fs;
use std::path::PathBuf;
use std::process::{self, Command};

fn main() {
    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-env-changed=RUSTC");
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| "rustc".into());
    let output = match Command::new(&rustc).arg("-vV").output() {
        Ok(output) if output.status.success() => output,
        Ok(output) => fail(&format!(
            "`rustc -vV` failed: {}",
            String::from_utf8_lossy(&output.stderr)
        )),
        Err(e) => fail(&format!("cannot run rustc: {}", e)),
    };
    let text = String::from_utf8_lossy(&output.stdout).into_owned();
    let field = |name: &str| {
        text.lines()
            .find_map(|line| line.strip_prefix(name))
            .map(str::trim)
            .unwrap_or("")
            .to_owned()
    };
    let release = field("release:");
    let commit_date = field("commit-date:");
    let (numbers, channel) = match release.find('-') {
        Some(dash) => (&release[..dash], &release[dash + 1..]),
        None => (&release[..], ""),
    };
    let mut parts = numbers.split('.');
    let major: u16 = parts.next().and_then(|p| p.parse().ok()).unwrap_or(0);
    let minor: u16 = parts.next().and_then(|p| p.parse().ok()).unwrap_or(0);
    let patch: u16 = parts.next().and_then(|p| p.parse().ok()).unwrap_or(0);
    if major != 1 {
        fail(&format!(
            "cannot read the compiler's version from:\n{}",
            text
        ));
    }
    let channel = if channel.is_empty() {
        "Channel::Stable".to_owned()
    } else if channel.starts_with("beta") {
        "Channel::Beta".to_owned()
    } else if channel == "nightly" {
        let mut date = commit_date
            .split('-')
            .map(|p| p.parse::<u16>().unwrap_or(0));
        let (y, m, d) = (
            date.next().unwrap_or(0),
            date.next().unwrap_or(0),
            date.next().unwrap_or(0),
        );
        if y == 0 {
            "Channel::Dev".to_owned()
        } else {
            // A nightly is built from the last commit of the day before its date.
            format!(
                "Channel::Nightly(Date {{ year: {}, month: {}, day: {} }}.next_day())",
                y, m, d
            )
        }
    } else {
        "Channel::Dev".to_owned()
    };
    let out = PathBuf::from(env::var_os("OUT_DIR").expect("cargo sets OUT_DIR"));
    fs::write(
        out.join("version.rs"),
        format!(
            "fn compiler_version() -> Version {{ Version {{ minor: {}, patch: {}, channel: {} }} }}\n",
            minor, patch, channel
        ),
    )
    .unwrap_or_else(|e| fail(&format!("cannot write version.rs: {}", e)));
}

fn fail(message: &str) -> ! {
    eprintln!("{}", message);
    process::exit(1);
}
