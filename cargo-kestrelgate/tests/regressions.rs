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


// Item ends; attribute macros above a gate; line endings.
/// `cargo test` on the package in `dir`, offline, under a time bound, with
/// one target folder for this theme's packages so that the library is
/// built once.
fn items_cargo_test(dir: &Path) -> Output {
    let cargo = std::env::var("CARGO").unwrap_or_else(|_| "cargo".to_string());
    Command::new("timeout")
        .args(["600", &cargo, "test", "--offline", "--quiet"])
        .current_dir(dir)
        .env(
            "CARGO_TARGET_DIR",
            Path::new(env!("CARGO_TARGET_TMPDIR")).join("items"),
        )
        .env_remove("RUSTFLAGS")
        .output()
        .unwrap()
}

fn items_package(test: &str, lib: &str) -> Scratch {
    let dir = Scratch::new(test);
    write(
        &dir.join("Cargo.toml"),
        manifest(test, "1.70", "kestrelgate") + "\n[workspace]\n",
    );
    write(&dir.join("src/lib.rs"), lib);
    dir
}

fn assert_tests_pass(dir: &Path, when: &str) {
    let out = items_cargo_test(dir);
    assert!(
        out.status.success(),
        "cargo test {}:\n{}\n{}",
        when,
        text(&out.stdout),
        text(&out.stderr)
    );
}

#[test]
fn fix_removes_items_whole_const_arguments_and_all() {
    // Each item holds a `{ }` inside `<..>`, which once ended it there.
    let twins = [
        (
            "pub fn pick() -> W<{ 1 }> { W }",
            "pub fn pick() -> W<{ 2 }> { W }",
        ),
        (
            "impl<T> Tr for Vec<T> where W<{1}>: Sized { const N: usize = 1; }",
            "impl<T> Tr for Vec<T> where W<{2}>: Sized { const N: usize = 2; }",
        ),
        (
            "pub struct S<const N: usize = { 1 }>(pub u8);",
            "pub struct S<const N: usize = { 2 }>(pub u8);",
        ),
        (
            "impl Foo<{1}> { pub const M: usize = 1; }",
            "impl Foo<{2}> { pub const M: usize = 2; }",
        ),
        ("pub type T = W<{1}>;", "pub type T = W<{2}>;"),
        (
            "pub trait U<const N: usize = {1}> { const K: usize = 1; }",
            "pub trait U<const N: usize = {2}> { const K: usize = 2; }",
        ),
        (
            "pub enum E<const N: usize = {1}> { One }",
            "pub enum E<const N: usize = {2}> { Two }",
        ),
        // And the other kinds whose end was once in doubt.
        (
            "pub union Un<const N: usize = {1}> { pub a: u8 }",
            "pub union Un<const N: usize = {2}> { pub a: u8 }",
        ),
        (
            "macro_rules! m { () => { 1 } }",
            "macro_rules! m { () => { 2 } }",
        ),
        (
            "std::thread_local!(static L: u8 = { 1 });",
            "std::thread_local!(static L: u8 = { 2 });",
        ),
        (
            "pub const F: fn() -> u8 = || { 1 };",
            "pub const F: fn() -> u8 = || { 2 };",
        ),
        (
            "pub fn make() -> impl Fn() -> u8 { || 1 }",
            "pub fn make() -> impl Fn() -> u8 { || 2 }",
        ),
        (
            "extern \"C\" { fn abs(x: i32) -> i32; }",
            "extern \"C\" { fn labs(x: i64) -> i64; }",
        ),
    ];
    let head = "pub struct W<const N: usize>;\npub trait Tr {\n    const N: usize;\n}\n\
                pub struct Foo<const N: usize>;\nimpl U for u8 {}\n";
    let tail = "\n#[cfg(test)]\nmod tests {\n    use super::*;\n\n    #[test]\n    fn the_later_twins_stay() {\n        \
                let _: W<2> = pick();\n        assert_eq!(<Vec<u8> as Tr>::N, 2);\n        \
                let _: S = S::<2>(0);\n        assert_eq!(Foo::<2>::M, 2);\n        let _: T = W::<2>;\n        \
                assert_eq!(<u8 as U>::K, 2);\n        let _: E = E::<2>::Two;\n        let _: Un = Un::<2> { a: 0 };\n        \
                assert_eq!(m!(), 2);\n        assert_eq!(L.with(|l| *l), 2);\n        assert_eq!(F(), 2);\n        \
                assert_eq!(make()(), 2);\n        assert_eq!(unsafe { labs(-2) }, 2);\n    }\n}\n";
    let mut before = head.to_string();
    let mut after = head.to_string();
    for (old, new) in twins.iter() {
        before += &format!(
            "\n#[kestrelgate::before(1.60)]\n{}\n#[kestrelgate::since(1.60)]\n{}\n",
            old, new
        );
        after += &format!("\n{}\n", new);
    }
    before += tail;
    after += tail;
    let dir = items_package("const-arguments", &before);
    assert_tests_pass(&dir, "before the fix");

    let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    assert_eq!(text(&out.stderr), "");
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stdout));
    assert_eq!(read(&dir.join("src/lib.rs")), after);
    assert!(
        text(&out.stdout).ends_with("rewrote 26 gates in 1 file; 0 findings left as they were\n"),
        "{}",
        text(&out.stdout)
    );
    assert_tests_pass(&dir, "after the fix");
}

#[test]
fn a_test_attribute_above_a_gate_is_reported_and_fix_moves_the_gate_above_it() {
    let lib = "pub fn answer() -> u8 {\n    42\n}\n\n#[cfg(test)]\nmod tests {\n    \
               #[test]\n    #[kestrelgate::before(1.80)]\n    fn on_old_compilers() {\n        \
               assert_eq!(super::answer(), 42);\n    }\n\n    \
               #[tokio::test]\n    #[test]\n    #[kestrelgate::since(1.80)]\n    fn on_new_compilers() {}\n}\n";
    // `tokio` is not there: the audit reads, it does not build.
    let dir = items_package("test-above", &lib.replace("    #[tokio::test]\n", ""));
    let out = items_cargo_test(&dir);
    assert!(
        !out.status.success() && text(&out.stderr).contains("on_old_compilers"),
        "the harness refers to the function the gate removed:\n{}",
        text(&out.stderr)
    );

    write(&dir.join("src/lib.rs"), lib);
    let out = bounded(&dir, &["audit"]);
    let report = text(&out.stdout);
    let (findings, summary) = report.split_at(report.find("kestrelgate: ").unwrap());
    assert_eq!(
        findings,
        "warning: `#[test]` is written above the gate `before(1.80)`\n \
         --> src/lib.rs:7:5\n  |\n7 |     #[test]\n  |     ^^^^^^^\n  |\n  \
         = help: the attribute macro expands first, on the item as written, so what it makes of the item stays \
         even where the gate removes or changes it: put the gate above the `#[test]`\n\n\
         warning: `#[tokio::test]` is written above the gate `since(1.80)`\n  \
         --> src/lib.rs:13:5\n   |\n13 |     #[tokio::test]\n   |     ^^^^^^^^^^^^^^\n   |\n   \
         = help: the attribute macro expands first, on the item as written, so what it makes of the item stays \
         even where the gate removes or changes it: put the gate above the `#[tokio::test]`\n\n"
    );
    assert!(
        summary.ends_with("2 depend on the compiler; 2 attribute macros above their gates\n"),
        "{}",
        summary
    );
    assert_eq!(out.status.code(), Some(1));
    let out = bounded(&dir, &["audit", "--message-format", "json"]);
    let json = text(&out.stdout);
    assert_eq!(
        json.matches("{\"kind\":\"macro-order\"").count(),
        2,
        "{}",
        json
    );
    assert!(
        json.contains("\"derive_order\":0,\"macro_order\":2}"),
        "{}",
        json
    );

    write(
        &dir.join("src/lib.rs"),
        lib.replace("    #[tokio::test]\n", ""),
    );
    let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    assert_eq!(text(&out.stderr), "");
    assert!(
        text(&out.stdout).starts_with(
            "src/lib.rs:8: moved the gate above `#[test]`\nsrc/lib.rs:14: moved the gate above `#[test]`\n"
        ),
        "{}",
        text(&out.stdout)
    );
    assert_eq!(out.status.code(), Some(0));
    let fixed = lib
        .replace("    #[tokio::test]\n", "")
        .replace(
            "#[test]\n    #[kestrelgate::before(1.80)]",
            "#[kestrelgate::before(1.80)]\n    #[test]",
        )
        .replace(
            "#[test]\n    #[kestrelgate::since(1.80)]",
            "#[kestrelgate::since(1.80)]\n    #[test]",
        );
    assert_eq!(read(&dir.join("src/lib.rs")), fixed);
    assert_tests_pass(&dir, "after the fix");
    assert_eq!(bounded(&dir, &["audit"]).status.code(), Some(0));
}

#[test]
fn fix_keeps_crlf_line_breaks_and_a_byte_order_mark() {
    let lines = |text: &str| "\u{feff}".to_string() + &text.replace('\n', "\r\n");
    let before = lines(
        "#[kestrelgate::before(1.60)]\npub fn old() -> u8 {\n    1\n}\n\n\
         #[kestrelgate::attr(since(1.60), derive(Debug), derive(Clone))]\npub struct S;\n\n\
         #[derive(Debug)]\n#[kestrelgate::nightly]\npub struct N;\n\n\
         pub fn f() -> bool {\n    kestrelgate::cfg!(since(1.60))\n}\n\
         pub fn g() {} #[kestrelgate::before(1.60)] pub fn h() {}\n",
    );
    let after = lines(
        "#[derive(Debug)]\n#[derive(Clone)]\npub struct S;\n\n\
         #[kestrelgate::nightly]\n#[derive(Debug)]\npub struct N;\n\n\
         pub fn f() -> bool {\n    true\n}\n\
         pub fn g() {}\n",
    );
    let dir = items_package("crlf-bom", &before);
    let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    assert_eq!(text(&out.stderr), "");
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stdout));
    assert_eq!(
        std::fs::read(dir.join("src/lib.rs")).unwrap(),
        after.as_bytes()
    );
    assert_tests_pass(&dir, "after the fix");
    let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stdout));
    assert_eq!(
        std::fs::read(dir.join("src/lib.rs")).unwrap(),
        after.as_bytes()
    );
}


// Linear and bounded; manners.


// The check after `--fix`.
