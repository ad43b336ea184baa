//! Builds the C++ core into a static library for the proc-macro crate, with
//! the version of the compiler that builds this crate compiled in.

#[path = "cxx_build.rs"]
mod cxx_build;

use std::env;
use std::ffi::OsString;
use std::fs;
use std::io;
use std::path::PathBuf;
use std::process::{Command, Output, Stdio};

/// The name of the core's static library, as the linker is told it.
const CORE_LIB: &str = "kestrelgate_core";

/// The assertion text of `core/version.cpp`, which fails to compile exactly
/// when it cannot read the `rustc -vV` written here; keep the two equal.
const UNREADABLE_VERSION: &str = "cannot read the compiler version";

fn main() {
    cxx_build::finish("kestrelgate", build());
}

fn build() -> Result<String, String> {
    let manifest_dir = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").unwrap_or_default());
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").unwrap_or_default());
    let core = manifest_dir.join("core");

    // Selectors are decided against the compiler that builds this crate, so
    // ask that compiler itself, not a wrapper around it. It answers while the
    // units that do not need its answer compile.
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| OsString::from("rustc"));
    let mut asked = Some(
        Command::new(&rustc)
            .arg("-vV")
            .stdout(Stdio::piped())
            .stderr(Stdio::piped())
            .spawn(),
    );

    // The library is the sources and headers of `core/` but its unit tests:
    // rebuild when any of them changes. What only the tests, the fuzzers and
    // the subcommand use lives in folders below, never in a user's build.
    let mut watch = String::from(
        "cargo:rerun-if-changed=build.rs\n\
         cargo:rerun-if-changed=cxx_build.rs\n\
         cargo:rerun-if-env-changed=RUSTC\n\
         cargo:rerun-if-env-changed=MACOSX_DEPLOYMENT_TARGET\n",
    );
    let sources = cxx_build::files(&core, &[], &mut watch)?;

    // A proc-macro runs inside the compiler, so the C++ toolchain is the one
    // of the machine that builds: cargo's TARGET for a proc-macro is the host.
    // -Og compiles the core in a quarter less time than -Os and costs a use
    // about 400 more of the compiler's instructions (of some 250k): a clean
    // build saves more than a crate's uses lose.
    let toolchain = cxx_build::Toolchain::from_env(&[&core, &out_dir], "-Og");
    let mut version = Vec::new();
    let inc = out_dir.join("rustc_version.inc");
    let mut answer = || -> Result<(), String> {
        let output = match asked.take() {
            Some(Ok(child)) => child.wait_with_output(),
            Some(Err(e)) => Err(e),
            None => return Ok(()),
        };
        version = rustc_version(&rustc, output)?;
        let mut define = String::from("#define KESTRELGATE_RUSTC_VV ");
        c_string_literal(&version, &mut define);
        define.push('\n');
        match fs::write(&inc, define) {
            Ok(()) => Ok(()),
            Err(e) => Err(format!("cannot write `{}`: {}", inc.display(), e)),
        }
    };
    let built = toolchain.build(
        CORE_LIB,
        &sources,
        &out_dir,
        true,
        "version.cpp",
        &mut answer,
    );
    // Without a unit that needs the version, the tour still shows it.
    let answered = answer();
    let text = String::from_utf8_lossy(&version);
    let mut directives = match built {
        Ok(directives) => directives,
        Err(said) => {
            if cxx_build::contains(&said, UNREADABLE_VERSION) {
                return Err(format!(
                    "cannot read the version of the compiler `{}` from its `-vV` output:\n{}\n\
                     The C++ compiler said:\n{}",
                    rustc.to_string_lossy(),
                    text,
                    said
                ));
            }
            return Err(said);
        }
    };
    answered?;

    // The tour example shows which release the library was built for, and
    // from the commit date which day a nightly counts as its own.
    for &(key, var) in &[
        ("release:", "KESTRELGATE_RUSTC_RELEASE"),
        ("commit-date:", "KESTRELGATE_RUSTC_COMMIT_DATE"),
    ] {
        if let Some(value) = field(&text, key) {
            directives.push_str("cargo:rustc-env=");
            directives.push_str(var);
            directives.push('=');
            directives.push_str(value);
            directives.push('\n');
        }
    }
    directives.push_str(&watch);
    Ok(directives)
}

/// The verbatim output of `rustc -vV`, from how it ended.
fn rustc_version(rustc: &OsString, output: io::Result<Output>) -> Result<Vec<u8>, String> {
    let output = match output {
        Ok(output) => output,
        Err(e) => {
            return Err(format!(
                "cannot run the Rust compiler `{}`: {}\n\
                 cargo sets RUSTC to the compiler that builds the crate",
                rustc.to_string_lossy(),
                e
            ))
        }
    };
    if !output.status.success() {
        return Err(format!(
            "`{} -vV` failed ({}):\n{}",
            rustc.to_string_lossy(),
            output.status,
            String::from_utf8_lossy(&output.stderr)
        ));
    }
    Ok(output.stdout)
}

/// The value on the line of `text` that starts with `key`, without the
/// spaces around it; by hand, as `cxx_build` searches.
fn field<'a>(text: &'a str, key: &str) -> Option<&'a str> {
    let bytes = text.as_bytes();
    let mut line = 0;
    while line < bytes.len() {
        let mut end = line;
        while end < bytes.len() && bytes[end] != b'\n' {
            end += 1;
        }
        if bytes[line..end].starts_with(key.as_bytes()) {
            let mut start = line + key.len();
            while start < end && bytes[start].is_ascii_whitespace() {
                start += 1;
            }
            while end > start && bytes[end - 1].is_ascii_whitespace() {
                end -= 1;
            }
            return Some(&text[start..end]);
        }
        line = end + 1;
    }
    None
}

/// Appends `text` as a C string literal. Only printable ASCII stands for
/// itself; everything else, and the characters that a string literal or a
/// trigraph could read otherwise, becomes a three-digit octal escape, which
/// no following character can extend.
fn c_string_literal(text: &[u8], literal: &mut String) {
    literal.push('"');
    for &byte in text {
        if byte >= b' ' && byte <= b'~' && byte != b'\\' && byte != b'"' && byte != b'?' {
            literal.push(byte as char);
        } else {
            literal.push('\\');
            literal.push((b'0' + (byte >> 6)) as char);
            literal.push((b'0' + (byte >> 3 & 7)) as char);
            literal.push((b'0' + (byte & 7)) as char);
        }
    }
    literal.push('"');
}
