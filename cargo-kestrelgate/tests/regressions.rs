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

// Linear and bounded; manners.

/// As `bounded`, with only `kib` KiB of address space.
fn bounded_to(kib: u64, dir: &Path, args: &[&str]) -> Output {
    let script = format!("ulimit -v {} && ulimit -s 8192 && exec \"$0\" \"$@\"", kib);
    Command::new("timeout")
        .args(["120", "sh", "-c", &script, TOOL])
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

/// A package `name` at 1.70 whose `src/lib.rs` is `source`.
fn package(test: &str, name: &str, source: &str) -> Scratch {
    let dir = Scratch::new(test);
    write(
        &dir.join("Cargo.toml"),
        manifest(name, "1.70", "kestrelgate") + "\n[workspace]\n",
    );
    write(&dir.join("src/lib.rs"), source);
    dir
}

/// A compiler that is a shell script.
fn fake_rustc(dir: &Path, script: &str) -> String {
    use std::os::unix::fs::PermissionsExt;
    let path = dir.join("rustc");
    write(&path, format!("#!/bin/sh\n{}\n", script));
    std::fs::set_permissions(&path, std::fs::Permissions::from_mode(0o755)).unwrap();
    path.display().to_string()
}

#[test]
fn a_selector_of_many_members_decides_in_time_linear_in_its_size() {
    for members in [8_000, 80_000] {
        // Release numbers go up to 65535.
        let any: Vec<String> = (1..=members)
            .map(|k| format!("since(1.{})", k % 60_000))
            .collect();
        let all: Vec<String> = (1..=members)
            .map(|k| {
                format!(
                    "any(before(1.{}.3), nightly(2025-01-0{}), not(beta))",
                    k % 60_000,
                    1 + k % 9
                )
            })
            .collect();
        let source = format!(
            "pub fn a() -> bool {{ kestrelgate::cfg!(any({})) }}\n\
             pub fn b() -> bool {{ kestrelgate::cfg!(all({})) }}\n",
            any.join(", "),
            all.join(", ")
        );
        let dir = package(&format!("members-{}", members), "members", &source);
        let out = bounded(&dir, &["audit", "--message-format", "json"]);
        let report = text(&out.stdout);
        assert_eq!(
            out.status.code(),
            Some(1),
            "{} members: {}",
            members,
            text(&out.stderr)
        );
        assert!(report.contains("\"always\":1,"), "{}", members);
        assert!(report.contains("\"depends\":1,"), "{}", members);
    }
}

#[test]
fn a_file_that_does_not_fit_in_memory_is_an_error_naming_it() {
    // Some 24 MiB of gates and ordinary code.
    let item = "/// Documented; `kestrelgate::cfg!(nightly)` here is no gate.\n\
                #[kestrelgate::since(1.60)]\n\
                pub fn item(x: u32) -> u32 {\n    \
                    if kestrelgate::cfg!(any(nightly, all(since(1.75), not(beta)))) { x.wrapping_mul(3) } else { x }\n\
                }\n";
    let dir = package("memory", "memory", &item.repeat(24 << 20 >> 8));
    // Within the bound the tests run under, it is audited.
    let out = bounded(&dir, &["audit", "--message-format", "json"]);
    assert_eq!(out.status.code(), Some(1), "{}", text(&out.stderr));
    // In less memory than the file needs, the failure names the file.
    let out = bounded_to(96 << 10, &dir, &["audit"]);
    assert_eq!(
        text(&out.stderr),
        "error: cannot audit `src/lib.rs`: out of memory\n"
    );
    assert_eq!(out.status.code(), Some(2));
}

#[test]
fn eval_stops_a_compiler_that_does_not_answer() {
    let dir = Scratch::new("hanging-rustc");
    // What it starts in the background is stopped with it.
    let rustc = fake_rustc(&dir, "sleep 600 &\nsleep 600");
    let out = bounded(&dir, &["eval", "stable", "--rustc", &rustc]);
    assert_eq!(
        text(&out.stderr),
        format!(
            "error: cannot run `{} -vV`: it did not answer within 10 s, and was stopped\n",
            rustc
        )
    );
    assert_eq!(out.status.code(), Some(2));
}

#[test]
fn eval_shows_a_bounded_part_of_what_a_compiler_prints_on_standard_error() {
    let dir = Scratch::new("flooding-rustc");
    let rustc = fake_rustc(
        &dir,
        "head -c 4194304 /dev/zero | tr '\\0' x >&2\nprintf 'rustc 1.80.0\\nrelease: 1.80.0\\n'",
    );
    let out = bounded(&dir, &["eval", "since(1.80)", "--rustc", &rustc]);
    assert_eq!(text(&out.stdout), "true\n");
    assert_eq!(out.status.code(), Some(0));
    let err = text(&out.stderr);
    let note = format!(
        "\nnote: `{} -vV` printed more than 64 KiB on its standard error; the rest is not shown\n",
        rustc
    );
    assert!(
        err.ends_with(&note),
        "{}",
        &err[err.len().saturating_sub(200)..]
    );
    assert_eq!(err.len(), (64 << 10) + note.len());
}

#[test]
fn the_help_of_each_command_shows_every_option_the_parser_takes() {
    let dir = package("help", "help", "pub fn f() {}\n");
    // (command, option as the help shows it, arguments that use it)
    let options: &[(&str, &str, &[&str])] = &[
        (
            "eval",
            "--rustc <PATH>",
            &["eval", "stable", "--rustc", "/nonexistent/rustc"],
        ),
        (
            "eval",
            "-v, --verbose",
            &[
                "eval",
                "-v",
                "stable",
                "--verbose",
                "--rustc",
                "/nonexistent/rustc",
            ],
        ),
        (
            "eval",
            "--color <WHEN>",
            &[
                "eval",
                "stable",
                "--color",
                "never",
                "--rustc",
                "/nonexistent/rustc",
            ],
        ),
        ("eval", "-h, --help", &["eval", "-h"]),
        ("audit", "--msrv <VERSION>", &["audit", "--msrv", "1.70"]),
        (
            "audit",
            "--channel <CHANNEL>",
            &["audit", "--channel", "stable,beta", "--channel=dev"],
        ),
        (
            "audit",
            "--message-format <FMT>",
            &["audit", "--message-format", "json"],
        ),
        (
            "audit",
            "-p, --package <SPEC>",
            &["audit", "-p", "help", "--package=help", "-phelp"],
        ),
        ("audit", "--workspace", &["audit", "--workspace", "--all"]),
        ("audit", "--fix", &["audit", "--fix"]),
        (
            "audit",
            "--allow-dirty",
            &["audit", "--fix", "--allow-dirty"],
        ),
        (
            "audit",
            "--allow-no-vcs",
            &["audit", "--fix", "--allow-no-vcs"],
        ),
        ("audit", "--color <WHEN>", &["audit", "--color=always"]),
        ("audit", "-h, --help", &["audit", "--help"]),
        ("", "--color <WHEN>", &["--color", "never", "--version"]),
        ("", "-V, --version", &["-V"]),
        ("", "-h, --help", &["-h"]),
    ];
    for (command, option, args) in options {
        let help = bounded(
            &dir,
            &["help", command][..if command.is_empty() { 1 } else { 2 }],
        );
        assert_eq!(help.status.code(), Some(0), "help {}", command);
        assert!(
            text(&help.stdout).contains(option),
            "help {}: {}",
            command,
            option
        );
        let out = bounded(&dir, args);
        let err = text(&out.stderr);
        assert!(!err.contains("unexpected argument"), "{:?}: {}", args, err);
    }
    // Each command's help, however asked for, in cargo's layout.
    for args in [
        &["--help"][..],
        &["help"],
        &["-h"],
        &["help", "audit"],
        &["audit", "--help"],
        &["eval", "--help"],
        &["help", "eval"],
    ] {
        let out = bounded(&dir, args);
        assert_eq!(out.status.code(), Some(0), "{:?}", args);
        let help = text(&out.stdout);
        assert!(
            help.contains("\n\nUsage: cargo kestrelgate ") && help.contains("\n\nOptions:\n"),
            "{:?}",
            args
        );
    }
    assert!(text(&bounded(&dir, &["help", "audit"]).stdout).contains("\n\nArguments:\n  [PATH]"));
    // No option it does not have.
    let out = bounded(&dir, &["--version", "--rustc", "rustc"]);
    assert_eq!(out.status.code(), Some(2));
    assert!(!text(&bounded(&dir, &["--help"]).stdout).contains("--rustc"));
}

#[test]
fn summaries_name_their_package_and_count_the_files_with_gates() {
    let dir = Scratch::new("summaries");
    write(
        &dir.join("Cargo.toml"),
        "[workspace]\nmembers = [\"a\", \"b\"]\n",
    );
    for name in ["a", "b"] {
        write(
            &dir.join(name).join("Cargo.toml"),
            manifest(name, "1.70", "kestrelgate"),
        );
        write(&dir.join(name).join("src/plain.rs"), "pub fn plain() {}\n");
    }
    write(
        &dir.join("a/src/lib.rs"),
        "mod plain;\n#[kestrelgate::since(1.80)]\npub fn f() {}\n",
    );
    write(&dir.join("b/src/lib.rs"), "mod plain;\n");
    let out = bounded(&dir, &["audit"]);
    assert_eq!(
        text(&out.stdout),
        "kestrelgate: `a`: 1 gate in 1 file from 1.70 on (rust-version), every channel: \
         0 always hold, 0 never hold, 0 malformed, 1 depends on the compiler\n\
         kestrelgate: `b`: 0 gates in 0 files from 1.70 on (rust-version), every channel: \
         0 always hold, 0 never hold, 0 malformed, 0 depend on the compiler\n"
    );
    let out = bounded(&dir, &["audit", "--message-format", "json"]);
    let json = text(&out.stdout);
    assert!(
        json.contains("\"package\":\"a\",") && json.contains("\"package\":\"b\","),
        "{}",
        json
    );
    assert!(
        json.contains("\"files\":2,\"files_scanned\":2,\"files_with_gates\":1,"),
        "{}",
        json
    );
    assert!(
        json.contains("\"files\":2,\"files_scanned\":2,\"files_with_gates\":0,"),
        "{}",
        json
    );
}

// The check after `--fix`.
