//! Faults found by trying `cargo kestrelgate` as a hostile checkout and a new
//! user would, one table per theme. Every case runs under a time and memory
//! bound that the harness sets (`timeout`, `ulimit`), never a timed assertion.

mod support;

use std::path::Path;
use std::process::{Command, Output};
use support::*;

/// The tool in `dir` under a time and memory bound, its stack the usual 8 MiB,
/// with no compiler or colour chosen by the environment.
#[allow(dead_code)]
fn bounded(dir: &Path, args: &[&str]) -> Output {
    let script = "ulimit -v 2097152 && ulimit -s 8192 && exec \"$0\" \"$@\"";
    Command::new("timeout")
        .args(["120", "sh", "-c", script, TOOL])
        .args(args)
        .current_dir(dir)
        .env("CARGO_PKG_NAME", TEST_PACKAGE)
        .env_remove("RUSTC")
        .env_remove("CARGO_BUILD_RUSTC")
        .env_remove("CARGO_TERM_COLOR")
        .env_remove("NO_COLOR")
        .output()
        .unwrap()
}

// Writes: where `--fix` may write, and how.


// Version control as `cargo fix` sees it.


// The package as cargo sees it: targets, module trees, the floor.


// Names as the compiler resolves them; gates inside macro arguments; imports.

/// `cargo` in `dir`, offline and bounded, with the library built once for
/// every package of this section; `args` after `--` go to the compiler of
/// the package's own library only.
fn cargo_in(dir: &Path, args: &[&str]) -> Output {
    let cargo = std::env::var("CARGO").unwrap_or_else(|_| "cargo".to_string());
    Command::new("timeout")
        .arg("600")
        .arg(cargo)
        .args(args)
        .current_dir(dir)
        .env(
            "CARGO_TARGET_DIR",
            Path::new(env!("CARGO_TARGET_TMPDIR")).join("names"),
        )
        .env_remove("RUSTFLAGS")
        .output()
        .unwrap()
}

/// A committed package whose library is `lib`, depending on kestrelgate and
/// on `my_macros`, a procedural-macro crate whose `#[before(..)]` keeps the
/// item it is on.
fn names_package(test: &str, lib: &str) -> support::Scratch {
    let dir = Scratch::new(test);
    write(
        &dir.join("Cargo.toml"),
        manifest("names", "1.70", "kestrelgate")
            + "my_macros = { path = \"my_macros\" }\n\n[workspace]\n",
    );
    write(
        &dir.join("my_macros/Cargo.toml"),
        "[package]\nname = \"my_macros\"\nversion = \"0.1.0\"\nedition = \"2018\"\n\n[lib]\nproc-macro = true\n",
    );
    write(
        &dir.join("my_macros/src/lib.rs"),
        "extern crate proc_macro;\nuse proc_macro::TokenStream;\n\n\
         #[proc_macro_attribute]\npub fn before(_: TokenStream, item: TokenStream) -> TokenStream {\n    item\n}\n",
    );
    write(&dir.join("src/lib.rs"), lib);
    write(&dir.join(".gitignore"), "/target\nCargo.lock\n");
    commit_all(&dir);
    dir
}

fn builds_without_warnings(dir: &Path) {
    let out = cargo_in(
        dir,
        &[
            "rustc",
            "--offline",
            "--quiet",
            "--lib",
            "--",
            "-D",
            "warnings",
        ],
    );
    assert!(
        out.status.success(),
        "cargo rustc -- -D warnings in {}:\n{}\n{}",
        dir.display(),
        read(&dir.join("src/lib.rs")),
        text(&out.stderr)
    );
}

#[test]
fn names_that_are_not_kestrelgates_stay_as_they_are() {
    // (library, a note `--fix` gives for it, or none)
    let cases: &[(&str, Option<&str>)] = &[
        // An explicit import shadows the glob.
        (
            "use kestrelgate::*;\nuse my_macros::before;\n\n#[before(1.50)]\npub fn kept() -> u8 {\n    1\n}\n",
            None,
        ),
        // A local module shadows the crate.
        (
            "mod kestrelgate {\n    pub use my_macros::before;\n}\n\n#[kestrelgate::before(1.50)]\n\
             pub fn kept() -> u8 {\n    1\n}\n",
            None,
        ),
        // A local `macro_rules!` shadows the import.
        (
            "#![allow(unused_imports)]\nuse kestrelgate::cfg;\n\nmacro_rules! cfg {\n    ($($t:tt)*) => {\n        7\n    };\n}\n\n\
             pub fn seven() -> u8 {\n    cfg!(before(1.50))\n}\n",
            None,
        ),
        // A macro that may not evaluate the gate as an expression.
        (
            "pub const S: &str = stringify!(kestrelgate::cfg!(since(1.60)));\n",
            Some("not rewritten: it is inside the arguments of `stringify!`, which may not evaluate it: edit it by hand"),
        ),
        (
            "macro_rules! pick {\n    (true) => {\n        1\n    };\n    ($($t:tt)*) => {\n        2\n    };\n}\n\n\
             pub fn picked() -> u8 {\n    pick!(kestrelgate::cfg!(since(1.60)))\n}\n",
            Some("not rewritten: it is inside the arguments of `pick!`, which may not evaluate it: edit it by hand"),
        ),
    ];
    for (k, (lib, note)) in cases.iter().enumerate() {
        let dir = names_package(&format!("names-{}", k), lib);
        let out = bounded(&dir, &["kestrelgate", "audit", "--fix"]);
        let report = text(&out.stdout);
        assert_eq!(text(&out.stderr), "", "{}", lib);
        assert_eq!(read(&dir.join("src/lib.rs")), *lib, "{}", report);
        match note {
            Some(note) => assert!(report.contains(note), "{}", report),
            None => assert!(
                report.starts_with("kestrelgate: 0 gates in 1 file "),
                "{}",
                report
            ),
        }
        let built = cargo_in(&dir, &["build", "--offline", "--quiet"]);
        assert!(built.status.success(), "{}", text(&built.stderr));
    }
}

#[test]
fn a_name_that_may_come_from_another_glob_is_unsure_and_left_alone() {
    let lib = "mod extra {\n    pub fn helper() {}\n}\n\nuse extra::*;\nuse kestrelgate::*;\n\n\
               #[since(1.0)]\npub fn f() {\n    helper()\n}\n";
    let dir = names_package("names-unsure", lib);
    let out = bounded(&dir, &["audit"]);
    assert_eq!(
        text(&out.stdout),
        "warning: cannot tell whether `since(1.0)` is a gate of kestrelgate's\n \
         --> src/lib.rs:8:3\n  |\n8 | #[since(1.0)]\n  |   ^^^^^\n  |\n  \
         = help: write its path, `kestrelgate::since`, for the tool to decide it\n  \
         = note: `since` may also come from `use extra::*;`, which the tool cannot see into\n\n\
         kestrelgate: 1 gate in 1 file from 1.70 on (rust-version), every channel: 0 always hold, 0 never hold, \
         0 malformed, 0 depend on the compiler, 1 whose name may not be kestrelgate's\n"
    );
    assert_eq!(out.status.code(), Some(1));
    let out = bounded(&dir, &["audit", "--message-format", "json"]);
    for part in &[
        "{\"kind\":\"unsure\",\"level\":\"warning\",\"file\":\"src/lib.rs\",\"line\":8,\"column\":3,",
        "\"note\":\"`since` may also come from `use extra::*;`, which the tool cannot see into\"}",
        "\"skipped\":0,\"unsure\":1,",
    ] {
        assert!(text(&out.stdout).contains(part), "{}", text(&out.stdout));
    }
    let out = bounded(&dir, &["audit", "--fix"]);
    assert!(
        text(&out.stdout).contains(
            "  = note: not rewritten: the tool cannot tell that the name is kestrelgate's: \
             `since` may also come from `use extra::*;`, which the tool cannot see into\n"
        ),
        "{}",
        text(&out.stdout)
    );
    assert_eq!(read(&dir.join("src/lib.rs")), lib);
}

#[test]
fn fix_removes_the_imports_only_the_fixed_gates_used() {
    let lib = "\
use kestrelgate::{before, cfg as on, since};
use kestrelgate::{attr, not};

#[since(1.60)]
pub fn modern() -> u32 {
    1
}

#[before(1.60)]
pub fn modern() -> u32 {
    2
}

#[not(since(1.80))]
pub fn older() {}

#[attr(since(1.0), inline)]
pub fn checks() -> bool {
    on!(since(1.65))
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn modern_is_one() {
        assert_eq!(modern(), 1);
        assert!(checks());
    }
}
";
    let dir = names_package("names-imports", lib);
    builds_without_warnings(&dir);
    let out = bounded(&dir, &["kestrelgate", "audit", "--fix"]);
    assert_eq!(text(&out.stderr), "");
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        "\
use kestrelgate::not;

pub fn modern() -> u32 {
    1
}

#[not(since(1.80))]
pub fn older() {}

#[inline]
pub fn checks() -> bool {
    true
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn modern_is_one() {
        assert_eq!(modern(), 1);
        assert!(checks());
    }
}
"
    );
    let report = text(&out.stdout);
    for line in &[
        "src/lib.rs:1: removed the unused import `before`\n",
        "src/lib.rs:1: removed the unused import `on`\n",
        "src/lib.rs:2: removed the unused import `attr`\n",
        "kestrelgate: rewrote 4 gates in 1 file; removed 4 unused imports; 0 findings left as they were\n",
    ] {
        assert!(report.contains(line), "{}", report);
    }
    builds_without_warnings(&dir);
    let out = bounded(&dir, &["audit"]);
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stdout));
}

#[test]
fn an_import_a_module_in_another_file_still_uses_stays() {
    let lib = "use kestrelgate::since;\n\nmod child;\n\n#[since(1.60)]\npub fn f() {}\n\npub use child::g;\n";
    let dir = names_package("names-child", lib);
    write(
        &dir.join("src/child.rs"),
        "use super::*;\n\n#[since(1.80)]\npub fn g() {}\n\n#[kestrelgate::before(1.80)]\npub fn g() {}\n",
    );
    commit_all(&dir);
    let out = bounded(&dir, &["kestrelgate", "audit", "--fix"]);
    assert_eq!(text(&out.stderr), "");
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        "use kestrelgate::since;\n\nmod child;\n\npub fn f() {}\n\npub use child::g;\n"
    );
    builds_without_warnings(&dir);
}


// Item ends; attribute macros above a gate; line endings.


// Linear and bounded; manners.


// The check after `--fix`.
