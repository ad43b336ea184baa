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
        .env("CARGO_TARGET_DIR", shared_target())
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


// Linear and bounded; manners.


// The check after `--fix`.

/// A package that builds, and that `--fix --msrv 1.500` breaks: the gate
/// never holds from 1.500 on, but the compiler in use is older and builds the
/// item that other code calls. The analysis cannot know that the floor is
/// false; the check can. Its files are in CRLF, with a BOM, the last line
/// unended, so that putting them back must keep every byte.
fn broken_by_fix(test: &str) -> (Scratch, Vec<(&'static str, &'static str)>) {
    let dir = Scratch::new(test);
    // Cargo keeps the build of a workspace's root package under its name
    // alone, so tests that check in parallel in one target folder name
    // their packages apart.
    write(
        &dir.join("Cargo.toml"),
        manifest(&test.replace('-', "_"), "1.70", "kestrelgate") + "\n[workspace]\n",
    );
    let files = vec![
        (
            "src/lib.rs",
            "\u{feff}mod more;\r\n\r\n#[kestrelgate::before(1.500)]\r\npub fn old() -> u8 {\r\n    1\r\n}\r\n\r\n\
             pub fn user() -> u8 {\r\n    old() + more::ON as u8\r\n}",
        ),
        (
            "src/more.rs",
            "pub const ON: bool = kestrelgate::cfg!(since(1.0));\r\n",
        ),
    ];
    for (name, source) in &files {
        write(&dir.join(name), source);
    }
    (dir, files)
}

/// The files in `src/` of `dir`, with their bytes.
fn contents(dir: &Path) -> Vec<(String, Vec<u8>)> {
    let mut out = Vec::new();
    for entry in std::fs::read_dir(dir.join("src")).unwrap() {
        let path = entry.unwrap().path();
        out.push((path.display().to_string(), std::fs::read(&path).unwrap()));
    }
    out.sort();
    out
}

#[test]
fn a_fix_that_breaks_the_build_is_put_back_unless_unchecked() {
    let (dir, files) = broken_by_fix("check-put-back");
    let before = contents(&dir);
    let out = bounded(
        &dir,
        &["audit", "--fix", "--allow-no-vcs", "--msrv", "1.500"],
    );
    let stderr = text(&out.stderr);
    assert!(
        stderr.starts_with(
            "error: `cargo check` failed after `--fix`, so every file it rewrote is put back as it was\n  "
        ),
        "{}",
        stderr
    );
    assert!(
        stderr.contains("error[E0425]: cannot find function `old`"),
        "{}",
        stderr
    );
    assert_eq!(out.status.code(), Some(2), "{}", stderr);
    assert_eq!(
        contents(&dir),
        before,
        "every byte back, no file left beside them"
    );
    let report = text(&out.stdout);
    assert!(
        report.contains(
            "= note: not rewritten: `cargo check` failed after the fix, so the file was put back\n"
        ) && report
            .ends_with("kestrelgate: rewrote 0 gates in 0 files; 2 findings left as they were\n"),
        "{}",
        report
    );

    // Unchecked, the fix stays as the analysis made it.
    let out = bounded(
        &dir,
        &[
            "audit",
            "--fix",
            "--allow-no-vcs",
            "--msrv",
            "1.500",
            "--no-check",
        ],
    );
    assert_eq!(text(&out.stderr), "");
    assert_eq!(out.status.code(), Some(0));
    for (name, source) in &files {
        assert_ne!(read(&dir.join(name)), *source, "{}", name);
    }
}

#[test]
fn a_package_that_does_not_build_before_the_fix_is_not_fixed_unless_unchecked() {
    let dir = Scratch::new("check-broken-before");
    write(
        &dir.join("Cargo.toml"),
        manifest("broken_before", "1.70", "kestrelgate") + "\n[workspace]\n",
    );
    let source = "#[kestrelgate::since(1.0)]\npub fn f() -> u8 {\n    \"not a number\"\n}\n";
    write(&dir.join("src/lib.rs"), source);
    let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    let stderr = text(&out.stderr);
    assert!(
        stderr.starts_with(
            "error: `cargo check` failed before `--fix` changed anything, so the fix could not be checked and \
             nothing was rewritten: make the package build first, or pass `--no-check`\n  "
        ) && stderr.contains("error[E0308]: mismatched types"),
        "{}",
        stderr
    );
    assert_eq!(out.status.code(), Some(2));
    assert_eq!(read(&dir.join("src/lib.rs")), source);
    assert!(
        text(&out.stdout).contains("= note: not rewritten: `cargo check` failed before the fix, so it could not be checked\n"),
        "{}",
        text(&out.stdout)
    );

    let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs", "--no-check"]);
    assert_eq!(
        (text(&out.stderr), out.status.code()),
        (String::new(), Some(0))
    );
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        "pub fn f() -> u8 {\n    \"not a number\"\n}\n"
    );
}

#[cfg(unix)]
/// `bounded`, with the tool's cargo a script that logs each call to
/// `calls.log` in `dir`, runs `then` on the second, and hands the call on to
/// the real cargo.
fn bounded_logged(dir: &Path, then: &str, args: &[&str]) -> (Output, Vec<String>) {
    let real = std::env::var("CARGO").unwrap_or_else(|_| "cargo".to_string());
    let log = dir.join("calls.log");
    let script = dir.join("logged-cargo");
    write(
        &script,
        format!(
            "#!/bin/sh\necho \"$*\" >>'{log}'\nif [ \"$(wc -l <'{log}')\" -eq 2 ]; then {then}\nfi\nexec '{real}' \"$@\"\n",
            log = log.display(),
            then = then,
            real = real
        ),
    );
    std::fs::set_permissions(&script, std::os::unix::fs::PermissionsExt::from_mode(0o755)).unwrap();
    let bound = "ulimit -v 2097152 && ulimit -s 8192 && exec \"$0\" \"$@\"";
    let out = Command::new("timeout")
        .args(["120", "sh", "-c", bound, TOOL])
        .args(args)
        .current_dir(dir)
        .env("CARGO", &script)
        .env("CARGO_TARGET_DIR", shared_target())
        .env_remove("RUSTC")
        .env_remove("CARGO_TERM_COLOR")
        .output()
        .unwrap();
    let calls = std::fs::read_to_string(&log).unwrap_or_default();
    (out, calls.lines().map(str::to_string).collect())
}

#[cfg(unix)]
#[test]
fn the_check_runs_once_before_and_once_after_and_only_when_something_is_rewritten() {
    let dir = Scratch::new("check-once");
    write(
        &dir.join("Cargo.toml"),
        "[workspace]\nmembers = [\"a\", \"b\"]\n",
    );
    for member in &["a", "b"] {
        write(
            &dir.join(member).join("Cargo.toml"),
            manifest(member, "1.70", "kestrelgate"),
        );
        write(
            &dir.join(member).join("src/lib.rs"),
            "mod more;\n#[kestrelgate::since(1.0)]\npub fn f() {}\n",
        );
        write(
            &dir.join(member).join("src/more.rs"),
            "#[kestrelgate::before(1.0)]\npub fn g() {}\n",
        );
    }
    let (out, calls) = bounded_logged(
        &dir,
        ":",
        &["audit", "--workspace", "--fix", "--allow-no-vcs"],
    );
    assert_eq!(
        (text(&out.stderr), out.status.code()),
        (String::new(), Some(0))
    );
    let check = format!(
        "check --all-targets --message-format short --color never --quiet --manifest-path {} -p a -p b",
        dir.join("a/Cargo.toml").display()
    );
    assert_eq!(calls, vec![check.clone(), check]);
    assert_eq!(read(&dir.join("a/src/more.rs")), "");

    // Nothing left to rewrite: no check.
    std::fs::remove_file(dir.join("calls.log")).unwrap();
    let (out, calls) = bounded_logged(
        &dir,
        ":",
        &["audit", "--workspace", "--fix", "--allow-no-vcs"],
    );
    assert_eq!((out.status.code(), calls), (Some(0), Vec::<String>::new()));
}

#[cfg(unix)]
#[test]
fn a_file_saved_during_the_check_is_not_put_back_over() {
    let (dir, files) = broken_by_fix("check-saved-meanwhile");
    // The second call, the check after the fix: an editor saves one of the
    // rewritten files, and the check fails.
    let saved = dir.join("src/more.rs");
    let then = format!(
        "printf 'pub const ON: bool = true; // saved\\n' >'{}'; echo 'src/lib.rs:1:1: error: broken' >&2; exit 101",
        saved.display()
    );
    let (out, calls) = bounded_logged(
        &dir,
        &then,
        &["audit", "--fix", "--allow-no-vcs", "--msrv", "1.500"],
    );
    assert_eq!(calls.len(), 2);
    assert_eq!(
        text(&out.stderr),
        "error: `cargo check` failed after `--fix`, so every file it rewrote is put back as it was\n  \
         src/lib.rs:1:1: error: broken\n\
         error: cannot put `src/more.rs` back: the file has changed since it was read; it is left as it is\n"
    );
    assert_eq!(out.status.code(), Some(2));
    assert_eq!(read(&saved), "pub const ON: bool = true; // saved\n");
    assert_eq!(
        read(&dir.join(files[0].0)),
        files[0].1,
        "the other file is put back"
    );
}
