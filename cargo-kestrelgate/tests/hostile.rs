//! `cargo kestrelgate` on checkouts built to break it: each input is
//! generated here, and the tool runs under a time and memory bound that the
//! harness sets (`timeout`, `ulimit`), so a hang, a flood or a runaway
//! allocation fails the case however fast the machine is.

mod support;

use std::fs;
use std::path::Path;
use std::process::{Command, Output};
use support::{Scratch, TOOL};

/// Seconds, and KiB of address space, that any case may take.
const TIME_BOUND: &str = "60";
const MEMORY_BOUND_KIB: &str = "1048576";

const PACKAGE: &str = "[package]\nname = \"p\"\nedition = \"2018\"\nrust-version = \"1.70\"\n";

/// A package of its own for one case, with a manifest and an empty `src/`.
fn package(case: &str) -> Scratch {
    let dir = Scratch::new(&format!("hostile-{}", case));
    fs::create_dir_all(dir.join("src")).unwrap();
    fs::write(dir.join("Cargo.toml"), PACKAGE).unwrap();
    dir
}

/// The tool run in `dir` under the bounds, its stack the usual 8 MiB.
fn bounded(dir: &Path, args: &[String]) -> Output {
    let script = format!(
        "ulimit -v {} && ulimit -s 8192 && exec \"$0\" \"$@\"",
        MEMORY_BOUND_KIB
    );
    Command::new("timeout")
        .args([TIME_BOUND, "sh", "-c", &script, TOOL])
        .args(args)
        .current_dir(dir)
        .output()
        .unwrap()
}

fn strings(args: &[&str]) -> Vec<String> {
    args.iter().map(|a| a.to_string()).collect()
}

/// A crate root in `dir` whose one module is `src/{module}.rs`.
fn declare(dir: &Path, module: &str) {
    fs::write(dir.join("src/lib.rs"), format!("mod {};\n", module)).unwrap();
}

fn nested(open: &str, inner: &str, close: &str, depth: usize) -> String {
    format!("{}{}{}", open.repeat(depth), inner, close.repeat(depth))
}

/// What one case expects.
struct Case {
    name: &'static str,
    /// Writes the input into the folder; the arguments, and the start of
    /// what standard error must say (empty: nothing).
    setup: fn(&Path) -> (Vec<String>, String),
    code: i32,
    /// A line the report on standard output must hold ("" for none).
    report: &'static str,
    /// At most this many bytes on standard output, and 4 KiB on standard error.
    max_stdout: usize,
}

fn eval_deep_not(_: &Path) -> (Vec<String>, String) {
    let selector = nested("not(", "stable", ")", 25_000);
    (
        vec!["eval".into(), selector],
        "error: selector nests more than 256 levels deep\n".into(),
    )
}

fn cfg_nested_30000(dir: &Path) -> (Vec<String>, String) {
    let head = "fn f() -> bool { ";
    let body = nested("kestrelgate::cfg!(", "beta", ")", 30_000);
    fs::write(dir.join("src/lib.rs"), format!("{}{} }}\n", head, body)).unwrap();
    // The first delimiter too deep: the 2049th `(`.
    let column = head.len() + 2048 * "kestrelgate::cfg!(".len();
    (
        strings(&["audit"]),
        format!(
            "error: `src/lib.rs:1:{}`: delimiters nest more than 2048 levels deep\n",
            column
        ),
    )
}

fn selector_nested_1000(dir: &Path) -> (Vec<String>, String) {
    let body = nested("not(", "nightly", ")", 1_000);
    fs::write(
        dir.join("src/lib.rs"),
        format!("fn f() -> bool {{ kestrelgate::cfg!({}) }}\n", body),
    )
    .unwrap();
    (strings(&["audit"]), String::new())
}

fn blocks_nested_100000(dir: &Path) -> (Vec<String>, String) {
    let body = nested("{", "", "}", 100_000);
    fs::write(
        dir.join("src/lib.rs"),
        format!("fn f() {}\nuse kestrelgate;\n", body),
    )
    .unwrap();
    (
        strings(&["audit"]),
        "error: `src/lib.rs:1:2056`: delimiters nest more than 2048 levels deep\n".into(),
    )
}

fn rename_chain_5000(dir: &Path) -> (Vec<String>, String) {
    let mut source = String::new();
    for k in (0..5_000).rev() {
        source += &format!("use k{} as k{};\n", k, k + 1);
    }
    source += "use kestrelgate as k0;\n#[k5000::since(1.0)] fn f() {}\n";
    fs::write(dir.join("src/lib.rs"), source).unwrap();
    (strings(&["audit"]), String::new())
}

fn names_20000(dir: &Path) -> (Vec<String>, String) {
    let names: Vec<String> = (0..20_000).map(|k| format!("since as s{}", k)).collect();
    let source = format!(
        "use kestrelgate::{{{}}};\n#[s19999(1.0)] fn f() {{}}\n",
        names.join(", ")
    );
    fs::write(dir.join("src/lib.rs"), source).unwrap();
    (strings(&["audit"]), String::new())
}

fn toml_nested_100000(dir: &Path) -> (Vec<String>, String) {
    let value = nested("{a = ", "1", "}", 100_000);
    fs::write(
        dir.join("Cargo.toml"),
        format!("{}[package.metadata]\nx = {}\n", PACKAGE, value),
    )
    .unwrap();
    fs::write(dir.join("src/lib.rs"), "use kestrelgate;\n").unwrap();
    // Cargo refuses it, with its own message, and so does the tool.
    let refusal = support::cargo_error(dir);
    assert!(refusal.starts_with("error: "), "{}", refusal);
    (strings(&["audit"]), refusal)
}

#[cfg(unix)]
fn link_to_dev_zero(dir: &Path) -> (Vec<String>, String) {
    declare(dir, "zero");
    std::os::unix::fs::symlink("/dev/zero", dir.join("src/zero.rs")).unwrap();
    (
        strings(&["audit"]),
        "error: cannot read `src/zero.rs`: a character device, not a regular file\n".into(),
    )
}

#[cfg(unix)]
fn fifo(dir: &Path) -> (Vec<String>, String) {
    declare(dir, "fifo");
    let made = Command::new("mkfifo")
        .arg(dir.join("src/fifo.rs"))
        .status()
        .unwrap();
    assert!(made.success());
    (
        strings(&["audit"]),
        "error: cannot read `src/fifo.rs`: a FIFO, not a regular file\n".into(),
    )
}

#[cfg(unix)]
fn socket(dir: &Path) -> (Vec<String>, String) {
    declare(dir, "socket");
    // The socket's file stays when the listener is gone.
    std::os::unix::net::UnixListener::bind(dir.join("src/socket.rs")).unwrap();
    (
        strings(&["audit"]),
        "error: cannot read `src/socket.rs`: a socket, not a regular file\n".into(),
    )
}

fn larger_than_64_mib(dir: &Path) -> (Vec<String>, String) {
    declare(dir, "huge");
    // Sparse: it costs the disk nothing.
    let f = fs::File::create(dir.join("src/huge.rs")).unwrap();
    f.set_len((64 << 20) + 1).unwrap();
    (
        strings(&["audit"]),
        "error: cannot read `src/huge.rs`: larger than 64 MiB, more than any source\n".into(),
    )
}

fn one_line_of_5000_gates(dir: &Path) -> (Vec<String>, String) {
    let gates = vec!["kestrelgate::cfg!(since(1.0))"; 5_000].join(", ");
    fs::write(
        dir.join("src/lib.rs"),
        format!("const A: [bool; 5000] = [{}];\n", gates),
    )
    .unwrap();
    (strings(&["audit"]), String::new())
}

fn selector_of_20000_lines(dir: &Path) -> (Vec<String>, String) {
    let any = vec!["since(1.0)"; 20_000].join(",\n");
    fs::write(
        dir.join("src/lib.rs"),
        format!(
            "fn f() -> bool {{\n    kestrelgate::cfg!(any({}))\n}}\n",
            any
        ),
    )
    .unwrap();
    (
        strings(&["audit", "--message-format=kestrelgate-json"]),
        String::new(),
    )
}

#[cfg(unix)]
fn rustc_printing_endlessly(dir: &Path) -> (Vec<String>, String) {
    use std::os::unix::fs::PermissionsExt;
    let flood = dir.join("flood");
    fs::write(&flood, "#!/bin/sh\nexec yes\n").unwrap();
    fs::set_permissions(&flood, fs::Permissions::from_mode(0o755)).unwrap();
    (
        strings(&["eval", "stable", "--rustc", "./flood"]),
        "error: cannot run `./flood -vV`: it printed more than 64 KiB\n".into(),
    )
}

#[cfg(unix)]
fn json_of_a_file_named_0xff(dir: &Path) -> (Vec<String>, String) {
    use std::os::unix::ffi::OsStrExt;
    // No module can name such a file, and cargo takes no target from one:
    // it is not code, and the report of the rest stays UTF-8.
    let name = std::ffi::OsStr::from_bytes(b"src/\xff.rs");
    fs::write(dir.join(name), "#[kestrelgate::since(1.0)] fn f() {}\n").unwrap();
    fs::write(
        dir.join("src/lib.rs"),
        "#[kestrelgate::since(1.0)] fn f() {}\n",
    )
    .unwrap();
    (
        strings(&["audit", "--message-format", "kestrelgate-json"]),
        String::new(),
    )
}

#[test]
fn every_hostile_input_ends_in_bounds_with_an_answer() {
    let mut cases = vec![
        Case {
            name: "eval-not-25000",
            setup: eval_deep_not,
            code: 2,
            report: "",
            max_stdout: 0,
        },
        Case {
            name: "cfg-30000",
            setup: cfg_nested_30000,
            code: 2,
            report: "1 error reading the package",
            max_stdout: 1024,
        },
        Case {
            name: "selector-1000",
            setup: selector_nested_1000,
            code: 1,
            report: "error: selector nests more than 256 levels deep",
            max_stdout: 4096,
        },
        Case {
            name: "blocks-100000",
            setup: blocks_nested_100000,
            code: 2,
            report: "1 error reading the package",
            max_stdout: 1024,
        },
        Case {
            name: "renames-5000",
            setup: rename_chain_5000,
            code: 1,
            report: "warning: `since(1.0)` holds on every compiler from 1.70 on",
            max_stdout: 4096,
        },
        Case {
            name: "names-20000",
            setup: names_20000,
            code: 1,
            report: "--> src/lib.rs:2:3",
            max_stdout: 4096,
        },
        Case {
            name: "toml-100000",
            setup: toml_nested_100000,
            code: 2,
            report: "",
            max_stdout: 0,
        },
        Case {
            name: "huge",
            setup: larger_than_64_mib,
            code: 2,
            report: "1 error reading the package",
            max_stdout: 1024,
        },
        Case {
            name: "line-5000-gates",
            setup: one_line_of_5000_gates,
            code: 1,
            report: ": 5000 gates in 1 file",
            // A few lines a finding, none longer than the window around its gate.
            max_stdout: 5_000 * 400,
        },
        Case {
            name: "selector-20000-lines",
            setup: selector_of_20000_lines,
            code: 1,
            report: "\"selector\":\"any(since(1.0), since(1.0),",
            max_stdout: 4096,
        },
    ];
    #[cfg(unix)]
    cases.extend(vec![
        Case {
            name: "dev-zero",
            setup: link_to_dev_zero,
            code: 2,
            report: "1 error reading the package",
            max_stdout: 1024,
        },
        Case {
            name: "fifo",
            setup: fifo,
            code: 2,
            report: "1 error reading the package",
            max_stdout: 1024,
        },
        Case {
            name: "socket",
            setup: socket,
            code: 2,
            report: "1 error reading the package",
            max_stdout: 1024,
        },
        Case {
            name: "rustc-flood",
            setup: rustc_printing_endlessly,
            code: 2,
            report: "",
            max_stdout: 0,
        },
        Case {
            name: "json-0xff",
            setup: json_of_a_file_named_0xff,
            code: 1,
            report: "\"file\":\"src/lib.rs\"",
            max_stdout: 4096,
        },
    ]);
    for case in &cases {
        let dir = package(case.name);
        let (args, stderr) = (case.setup)(&dir);
        let out = bounded(&dir, &args);
        let name = case.name;
        assert_ne!(out.status.code(), Some(124), "{}: out of time", name);
        assert_eq!(out.status.code(), Some(case.code), "{}: {:?}", name, out);
        // Invalid UTF-8 anywhere in the output fails here.
        let report = String::from_utf8(out.stdout).expect("the report is UTF-8");
        let errors = String::from_utf8(out.stderr).expect("the errors are UTF-8");
        if stderr.is_empty() {
            assert_eq!(errors, "", "{}", name);
        }
        assert!(errors.starts_with(&stderr), "{}: {}", name, errors);
        assert!(
            errors.len() <= 4096,
            "{}: {} bytes of errors",
            name,
            errors.len()
        );
        assert!(report.contains(case.report), "{}: {}", name, report);
        assert!(
            report.len() <= case.max_stdout,
            "{}: {} bytes of report",
            name,
            report.len()
        );
    }
}

#[cfg(unix)]
#[test]
fn a_case_folder_leaves_what_its_links_point_at_alone() {
    use std::os::unix::fs::PermissionsExt;
    // A read-only file outside, as `/dev/zero` is outside the dev-zero case.
    let outside = Scratch::new("hostile-outside");
    let target = outside.join("target");
    fs::write(&target, "").unwrap();
    fs::set_permissions(&target, fs::Permissions::from_mode(0o444)).unwrap();
    {
        let dir = package("links");
        std::os::unix::fs::symlink(&target, dir.join("src/link.rs")).unwrap();
    }
    let mode = fs::metadata(&target).unwrap().permissions().mode();
    assert_eq!(mode & 0o777, 0o444);
}
