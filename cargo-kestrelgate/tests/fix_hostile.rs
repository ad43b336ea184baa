//! `audit --fix` on files built to make it slow: many gates on one item, on
//! one line, under one derive, among many macro definitions. Each case runs
//! under the harness's bounds (`timeout`, `ulimit`), never a timed assertion.

mod support;

use std::path::Path;
use std::process::{Command, Output};
use support::*;

/// The tool under a time and memory bound, its stack the usual 8 MiB.
fn bounded(dir: &Path, args: &[&str]) -> Output {
    let script = "ulimit -v 1048576 && ulimit -s 8192 && exec \"$0\" \"$@\"";
    Command::new("timeout")
        .args(["60", "sh", "-c", script, TOOL])
        .args(args)
        .current_dir(dir)
        .env_remove("RUSTC")
        .output()
        .unwrap()
}

const N: usize = 20_000;

#[test]
fn fix_takes_linear_time_on_crowded_files() {
    // (case, the source, the exit code, the source after the fix; None: left as it was)
    let cases: Vec<(&str, String, i32, Option<String>)> = vec![
        (
            "one-item",
            "#[kestrelgate::since(1.0)] ".repeat(N) + "pub fn f() {}\n",
            0,
            Some("pub fn f() {}\n".to_string()),
        ),
        (
            "one-line",
            format!(
                "pub const X: [bool; {}] = [{}];\n",
                N,
                "kestrelgate::cfg!(since(1.0)), ".repeat(N)
            ),
            0,
            Some(format!(
                "pub const X: [bool; {}] = [{}];\n",
                N,
                "true, ".repeat(N)
            )),
        ),
        (
            "never-items",
            "#[kestrelgate::before(1.0)]\n".repeat(N) + "pub fn f() {}\npub fn g() {}\n",
            0,
            Some("pub fn g() {}\n".to_string()),
        ),
        (
            "macro-bodies",
            "macro_rules! m { () => { #[kestrelgate::since(1.0)] fn f() {} }; }\n".repeat(N),
            1,
            None,
        ),
    ];
    for (case, source, code, after) in cases {
        let dir = Scratch::new(&format!("fix-hostile-{}", case));
        write(
            &dir.join("Cargo.toml"),
            manifest("p", "1.70", "kestrelgate"),
        );
        write(&dir.join("src/lib.rs"), &source);
        let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs", "--no-check"]);
        assert_eq!(
            out.status.code(),
            Some(code),
            "{}: {}",
            case,
            text(&out.stderr)
        );
        assert_eq!(
            read(&dir.join("src/lib.rs")),
            after.unwrap_or(source),
            "{}",
            case
        );
    }
}
