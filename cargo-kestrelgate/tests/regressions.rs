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


// The check after `--fix`.
