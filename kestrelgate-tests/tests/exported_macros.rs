//! Gates in a `#[macro_export]` macro, by the way the docs give: the macro
//! itself stays ungated, its expansion holds the gates, which reach the
//! library through the crate's hidden re-export. `$crate::m!`, `crate::m!`
//! and `local_inner_macros` then work in the crate, and other crates use
//! the macros as usual. A gate on the macro itself breaks the first two.

use kestrelgate_tests::{compile, diagnostics, scratch_dir};
use std::process::Command;

const EXPORTER: &str = r#"
#[doc(hidden)]
pub mod __kestrelgate {
    pub use kestrelgate::{attr, before, cfg, since};
}

/// Tens, rounded up, by whatever the compiler has.
#[macro_export]
macro_rules! pages {
    ($n:expr) => {{
        #[$crate::__kestrelgate::since(1.73)]
        fn pages(n: u32) -> u32 {
            n.div_ceil(10)
        }
        #[$crate::__kestrelgate::before(1.73)]
        fn pages(n: u32) -> u32 {
            (n + 9) / 10
        }
        pages($n)
    }};
}

/// `pages!` becomes `$crate::pages!` here.
#[macro_export(local_inner_macros)]
macro_rules! twice {
    ($n:expr) => {
        pages!($n) * 2
    };
}

#[macro_export]
macro_rules! thrice {
    ($n:expr) => {
        $crate::pages!($n) * 3
    };
}

#[macro_export]
macro_rules! channel {
    () => {
        if $crate::__kestrelgate::cfg!(nightly) {
            "nightly"
        } else {
            "release"
        }
    };
}

#[macro_export]
macro_rules! with_attr {
    () => {{
        #[$crate::__kestrelgate::attr(since(1.31), const)]
        fn seven() -> u32 {
            7
        }
        const SEVEN: u32 = seven();
        SEVEN
    }};
}

pub fn own() -> (u32, u32, u32, &'static str, u32) {
    (crate::pages!(11), twice!(11), thrice!(11), crate::channel!(), crate::with_attr!())
}
"#;

const USER: &str = r#"
fn main() {
    println!(
        "{} {} {} {} {} {:?}",
        exporter::pages!(11),
        exporter::twice!(11),
        exporter::thrice!(11),
        exporter::channel!(),
        exporter::with_attr!(),
        exporter::own()
    );
}
"#;

#[test]
fn gates_inside_an_exported_macro_work_in_its_crate_and_beyond() {
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "exported_macros");
    let lib = compile(&dir, "exporter", EXPORTER, &["--crate-type", "rlib"]);
    assert!(
        lib.status.success(),
        "the exporting crate does not build: {:#?}",
        diagnostics(&lib)
    );
    let mut extern_arg = std::ffi::OsString::from("exporter=");
    extern_arg.push(dir.join("libexporter.rlib"));
    let user = compile(
        &dir,
        "user",
        USER,
        &[
            "--crate-type",
            "bin",
            "--extern",
            extern_arg.to_str().expect("a UTF-8 path"),
        ],
    );
    assert!(
        user.status.success(),
        "the using crate does not build: {:#?}",
        diagnostics(&user)
    );
    let run = Command::new(dir.join("user"))
        .output()
        .expect("the user runs");
    let channel = if kestrelgate::cfg!(nightly) {
        "nightly"
    } else {
        "release"
    };
    assert_eq!(
        String::from_utf8_lossy(&run.stdout),
        format!("2 4 6 {c} 7 (2, 4, 6, \"{c}\", 7)\n", c = channel)
    );
}

#[test]
fn a_gate_on_the_exported_macro_itself_breaks_its_paths() {
    let source =
        "#[kestrelgate::since(1.0)]\n#[macro_export]\nmacro_rules! m {\n    () => { 1 };\n}\n\n\
                  pub fn one() -> u8 {\n    crate::m!()\n}\n";
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "exported_macros_gated");
    let output = compile(
        &dir,
        "gated",
        source,
        &["--crate-type", "lib", "--emit", "metadata"],
    );
    let messages: Vec<String> = diagnostics(&output)
        .into_iter()
        .filter(|d| d.level == "error")
        .map(|d| d.message)
        .collect();
    assert!(
        !output.status.success()
            && messages
                .iter()
                .any(|m| m.contains("macro-expanded `macro_export` macros")),
        "{:?}",
        messages
    );
}
