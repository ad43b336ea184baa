//! `cargo kestrelgate` end to end: the audit of a fixture package against its
//! expected reports, bad input, and `eval` against the compilers installed,
//! checked against what each says of itself in `rustc -vV`.

mod support;

use std::fs;
use std::process::{Command, Output};
use support::*;

/// A fresh copy of fixture package `name`, its path dependencies on the
/// library pointed at the library from where the copy is.
fn copy_of(name: &str, test: &str) -> Scratch {
    let to = Scratch::new(test);
    copy_dir(&fixtures().join(name), &to);
    let manifest = to.join("Cargo.toml");
    let path = format!("path = {:?}", library().display().to_string());
    write(
        &manifest,
        read(&manifest).replace("path = \"../../../..\"", &path),
    );
    to
}

/// The fixture package with what the audit must leave alone around it: build
/// output under `target/`.
fn gates(test: &str) -> Scratch {
    let dir = copy_of("gates", test);
    write(
        &dir.join("target/debug/build/out.rs"),
        b"#[kestrelgate::before(1.0)] fn generated() {}\n",
    );
    dir
}

#[test]
fn audit_reports_as_the_compiler_does() {
    let dir = gates("human");
    // As cargo runs it, with the subcommand's name first.
    let out = run_in_env(&dir, &["kestrelgate", "audit"]);
    assert_eq!(text(&out.stderr), "");
    assert_eq!(
        text(&out.stdout),
        fs::read_to_string(fixtures().join("gates.human")).unwrap()
    );
    assert_eq!(out.status.code(), Some(1));
}

#[test]
fn audit_reports_one_json_object_per_finding() {
    let dir = gates("json");
    let out = run_in_env(&dir, &["audit", "--message-format", "kestrelgate-json"]);
    assert_eq!(text(&out.stderr), "");
    assert_eq!(
        text(&out.stdout),
        fs::read_to_string(fixtures().join("gates.json")).unwrap()
    );
    assert_eq!(out.status.code(), Some(1));
}

#[test]
fn audit_finds_the_package_above_the_path_and_narrows_channels() {
    let dir = gates("channels");
    let out = run_in_env(
        &dir.join("src/inner"),
        &["audit", "--channel=stable", "--msrv", "1.80"],
    );
    let report = text(&out.stdout);
    assert!(
        report.ends_with(
            "kestrelgate: `gates`: 16 gates in 6 files from 1.80 on (--msrv), stable only: \
             7 always hold, 8 never hold, 1 malformed, 0 depend on the compiler\n"
        ),
        "{}",
        report
    );
    // Paths are shown from where the tool runs.
    assert!(report.contains(" --> ../lib.rs:19:16\n"), "{}", report);
    assert!(
        report.contains(
            "warning: `since(2025 - 01 - 01)` holds on no stable compiler from 1.80 on\n"
        ),
        "{}",
        report
    );
    assert_eq!(out.status.code(), Some(1));
}

#[test]
fn audit_of_a_package_with_nothing_to_report_exits_0() {
    let dir = Scratch::new("clean");
    // The minimum version inherited from the workspace.
    write(
        &dir.join("Cargo.toml"),
        b"[workspace]\n[workspace.package]\nrust-version = \"1.70\"\n\n\
          [package]\nname = \"clean\"\nrust-version.workspace = true\n",
    );
    write(
        &dir.join("src/lib.rs"),
        b"#[kestrelgate::since(1.80)]\npub fn newer() {}\n",
    );
    let out = run_in_env(&dir, &["audit"]);
    assert_eq!(
        text(&out.stdout),
        "kestrelgate: `clean`: 1 gate in 1 file from 1.70 on (rust-version), every channel: \
         0 always hold, 0 never hold, 0 malformed, 1 depends on the compiler\n"
    );
    assert_eq!(out.status.code(), Some(0));
}

/// A package with `manifest` and `files`, audited with `args`.
fn audit_of(test: &str, manifest: &str, files: &[(&str, &[u8])], args: &[&str]) -> Output {
    audit_in(test, manifest, files, args).0
}

/// The same, with the package's folder (removed when it is dropped).
fn audit_in(
    test: &str,
    manifest: &str,
    files: &[(&str, &[u8])],
    args: &[&str],
) -> (Output, Scratch) {
    let dir = Scratch::new(test);
    write(&dir.join("Cargo.toml"), manifest.as_bytes());
    for (path, content) in files {
        write(&dir.join(path), content);
    }
    let mut all = vec!["audit"];
    all.extend_from_slice(args);
    (run_in_env(&dir, &all), dir)
}

const PACKAGE: &str = "[package]\nname = \"p\"\nrust-version = \"1.70\"\n";
/// In a table of expected errors: cargo's own, as `cargo metadata` says it.
const CARGO: &str = "{cargo}";
const GATE: &[u8] = b"#[kestrelgate::since(1.0)] fn f() {}\n";

#[test]
fn bad_input_is_one_line_naming_it_and_exit_2() {
    // (test, manifest, arguments, the one line on standard error)
    let cases: &[(&str, &str, &[&str], &str)] = &[
        (
            "msrv",
            PACKAGE,
            &["--msrv", "1.x"],
            "error: `--msrv 1.x` is not a release number like 1.70 or 1.70.1\n",
        ),
        (
            "msrv-major",
            PACKAGE,
            &["--msrv=2.0"],
            "error: `--msrv 2.0` is not a release number like 1.70 or 1.70.1\n",
        ),
        (
            "no-rust-version",
            "[package]\nname = \"p\"\n",
            &[],
            "error: `Cargo.toml` has no `rust-version`: add one, or pass --msrv 1.N\n",
        ),
        (
            "bad-rust-version",
            "[package]\nname = \"p\"\nrust-version = \"1.7x\"\n",
            &[],
            CARGO,
        ),
        (
            "number-rust-version",
            "[package]\nname = \"p\"\nrust-version = 1.70\n",
            &[],
            CARGO,
        ),
        (
            "leading-zero-rust-version",
            "[package]\nname = \"p\"\nrust-version = \"1.070\"\n",
            &[],
            CARGO,
        ),
        (
            "table-rust-version",
            "[package]\nname = \"p\"\nrust-version = { version = \"1.70\" }\n",
            &[],
            CARGO,
        ),
        (
            "duplicate-key",
            "[package]\nname = \"p\"\nrust-version = \"1.70\"\nrust-version = \"1.71\"\n",
            &["--msrv", "1.70"],
            CARGO,
        ),
        (
            "msrv-over-number-rust-version",
            "[package]\nname = \"p\"\nrust-version = 1.70\n",
            &["--msrv", "1.70"],
            CARGO,
        ),
        (
            "msrv-over-bad-rust-version",
            "[package]\nname = \"p\"\nrust-version = \"1.07\"\n",
            &["--msrv", "1.70"],
            CARGO,
        ),
        (
            "not-toml",
            "[package]\nname = p\n",
            &[],
            CARGO,
        ),
        (
            "inherited-rust-version",
            "[workspace]\n[package]\nname = \"p\"\nrust-version.workspace = true\n",
            &[],
            CARGO,
        ),
        (
            "virtual",
            "[workspace]\nmembers = [\"a\"]\n",
            &[],
            CARGO,
        ),
        (
            "no-members",
            "[workspace]\nmembers = []\n",
            &[],
            "error: `Cargo.toml` is a workspace without members\n",
        ),
        (
            "unknown-member",
            PACKAGE,
            &["-p", "q"],
            "error: package `q` is not a member of the workspace at `Cargo.toml`; its members are: p\n",
        ),
        (
            "allow-without-fix",
            PACKAGE,
            &["--allow-dirty"],
            "error: `--allow-dirty` goes with `--fix`\n",
        ),
        (
            "no-check-without-fix",
            PACKAGE,
            &["--no-check"],
            "error: `--no-check` goes with `--fix`\n",
        ),
        (
            "color",
            PACKAGE,
            &["--color=sometimes"],
            "error: `--color sometimes`: expected auto, always or never\n",
        ),
        (
            "no-vcs",
            PACKAGE,
            &["--fix"],
            "error: no VCS found for `{dir}` and `cargo kestrelgate audit --fix` can potentially \
             perform destructive changes; if you'd like to suppress this error pass `--allow-no-vcs`\n",
        ),
        (
            "missing-path",
            PACKAGE,
            &["nowhere"],
            "error: `nowhere`: No such file or directory\n",
        ),
        (
            "channel",
            PACKAGE,
            &["--channel", "stable,lts"],
            "error: `--channel stable,lts`: expected stable, beta, nightly or dev\n",
        ),
        (
            "format",
            PACKAGE,
            &["--message-format", "xml"],
            "error: `--message-format xml`: expected human, json, kestrelgate-json, short or github\n",
        ),
        (
            "option",
            PACKAGE,
            &["--frobnicate"],
            "error: unexpected argument `--frobnicate` for `audit`; see `cargo kestrelgate --help`\n",
        ),
    ];
    for (test, manifest, args, stderr) in cases {
        let (out, dir) = audit_in(test, manifest, &[("src/lib.rs", b"")], args);
        if *stderr == CARGO {
            // The tool stops on what cargo stops on, with cargo's words and place.
            let cargo = cargo_error(&dir);
            assert!(cargo.starts_with("error: "), "{}: {}", test, cargo);
            assert!(
                text(&out.stderr).starts_with(&cargo),
                "{}: {}",
                test,
                text(&out.stderr)
            );
        } else {
            let stderr = stderr.replace("{dir}", &dir.display().to_string());
            assert_eq!(text(&out.stderr), stderr, "{}", test);
        }
        assert_eq!(text(&out.stdout), "", "{}", test);
        assert_eq!(out.status.code(), Some(2), "{}", test);
    }
}

#[test]
fn the_manifest_is_read_as_toml_with_its_escapes() {
    let out = audit_of(
        "escapes",
        "[package]\nname = \"p\"\nrust-version = \"1.7\\u0030\"\n",
        &[("src/lib.rs", GATE)],
        &[],
    );
    assert!(
        text(&out.stdout).ends_with("1 gate in 1 file from 1.70 on (rust-version), every channel: 1 always holds, 0 never hold, 0 malformed, 0 depend on the compiler\n"),
        "{}",
        text(&out.stdout)
    );
    assert_eq!(out.status.code(), Some(1));
}

#[test]
fn unreadable_sources_are_reported_and_the_rest_still_audited() {
    let out = audit_of(
        "sources",
        PACKAGE,
        &[
            (
                "src/lib.rs",
                b"mod broken;\nmod latin1;\n#[kestrelgate::since(1.0)] fn f() {}\n",
            ),
            ("src/latin1.rs", b"// caf\xe9\nfn f() {}\n"),
            (
                "src/broken.rs",
                b"#[kestrelgate::nightly]\nfn f() {\n    let s = r#\"open;\n}\n",
            ),
        ],
        &[],
    );
    assert_eq!(
        text(&out.stderr),
        "error: `src/broken.rs:3:13`: unterminated raw string\n\
         error: `src/latin1.rs` is not valid UTF-8 (at 1:7)\n"
    );
    let report = text(&out.stdout);
    assert!(
        report.contains("warning: `since(1.0)` holds on every compiler from 1.70 on\n"),
        "{}",
        report
    );
    assert!(
        report.ends_with("; 2 errors reading the package\n"),
        "{}",
        report
    );
    assert_eq!(out.status.code(), Some(2));
}

#[cfg(unix)]
#[test]
fn a_file_that_cannot_be_opened_is_named() {
    let dir = Scratch::new("dangling");
    // A target cargo takes as written, whose root is a link to nothing.
    write(
        &dir.join("Cargo.toml"),
        format!("{}[lib]\npath = \"src/lib.rs\"\n", PACKAGE),
    );
    fs::create_dir_all(dir.join("src")).unwrap();
    std::os::unix::fs::symlink(dir.join("gone.rs"), dir.join("src/lib.rs")).unwrap();
    let out = run_in_env(&dir, &["audit"]);
    assert_eq!(
        text(&out.stderr),
        "error: cannot read `src/lib.rs`: No such file or directory\n"
    );
    assert_eq!(out.status.code(), Some(2));
}

#[test]
fn a_path_outside_any_package_is_an_error() {
    let dir = Scratch::new("outside");
    fs::create_dir_all(dir.join("loose")).unwrap();
    let out = run_in_env(&dir, &["audit", "loose"]);
    assert_eq!(
        text(&out.stderr),
        "error: `loose` is not inside a package: no `Cargo.toml` at or above it\n"
    );
    assert_eq!(out.status.code(), Some(2));
}

/// A compiler and what it says of itself.
struct Compiler {
    path: String,
    minor: u32,
    patch: u32,
    channel: &'static str,
    date: Option<String>,
}

/// What `path -vV` says, read here independently of the tool.
fn compiler(path: &str) -> Compiler {
    let out = Command::new(path).arg("-vV").output().unwrap();
    let vv = text(&out.stdout);
    let field = |key: &str| {
        vv.lines()
            .find_map(|l| l.strip_prefix(key).map(|v| v.trim().to_string()))
            .unwrap_or_else(|| panic!("no `{}` in:\n{}", key, vv))
    };
    let release = field("release:");
    let (numbers, pre) = match release.find('-') {
        Some(at) => (&release[..at], &release[at + 1..]),
        None => (&release[..], ""),
    };
    let parts: Vec<u32> = numbers.split('.').map(|n| n.parse().unwrap()).collect();
    let commit_date = field("commit-date:");
    let (channel, date) = if pre.starts_with("beta") {
        ("beta", None)
    } else if pre == "nightly" && commit_date != "unknown" {
        ("nightly", Some(day_after(&commit_date)))
    } else if pre.is_empty() {
        ("stable", None)
    } else {
        ("dev", None)
    };
    Compiler {
        path: path.to_string(),
        minor: parts[1],
        patch: parts[2],
        channel,
        date,
    }
}

/// A nightly's toolchain is dated the day after its last commit.
fn day_after(date: &str) -> String {
    let p: Vec<u32> = date.split('-').map(|n| n.parse().unwrap()).collect();
    let (y, m, d) = (p[0], p[1], p[2]);
    let leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    let days = [
        31,
        if leap { 29 } else { 28 },
        31,
        30,
        31,
        30,
        31,
        31,
        30,
        31,
        30,
        31,
    ];
    let (y, m, d) = if d < days[m as usize - 1] {
        (y, m, d + 1)
    } else if m < 12 {
        (y, m + 1, 1)
    } else {
        (y + 1, 1, 1)
    };
    format!("{:04}-{:02}-{:02}", y, m, d)
}

/// The compilers to check against: the default one, and stable and nightly
/// by their own paths when rustup knows them.
fn compilers() -> Vec<Compiler> {
    let mut found = vec![compiler("rustc")];
    for toolchain in &["stable", "nightly"] {
        let which = Command::new("rustup")
            .args(["which", "--toolchain", toolchain, "rustc"])
            .output();
        if let Ok(out) = which {
            if out.status.success() {
                found.push(compiler(text(&out.stdout).trim()));
                continue;
            }
        }
        eprintln!("note: no {} toolchain through rustup; skipped", toolchain);
    }
    found
}

fn eval(compiler: &Compiler, selector: &str) -> Output {
    Command::new(TOOL)
        .args(["kestrelgate", "eval", selector, "--rustc", &compiler.path])
        .output()
        .unwrap()
}

#[test]
fn eval_answers_as_the_compiler_describes_itself() {
    for c in compilers() {
        let (m, p) = (c.minor, c.patch);
        let stable = c.channel == "stable";
        let nightly_or_dev = c.channel == "nightly" || c.channel == "dev";
        let mut cases = vec![
            (format!("since(1.{})", m), true),
            (format!("since(1.{}.{})", m, p), true),
            (format!("since(1.{})", m + 1), false),
            (format!("before(1.{})", m + 1), true),
            (
                format!("all(since(1.{}), not(since(1.{})))", m, m + 1),
                true,
            ),
            ("stable".to_string(), stable),
            (format!("stable(1.{}.{})", m, p), stable),
            ("beta".to_string(), c.channel == "beta"),
            ("nightly".to_string(), nightly_or_dev),
            ("any(stable, beta, nightly)".to_string(), true),
            ("since(2000-01-01)".to_string(), nightly_or_dev),
        ];
        if let Some(date) = &c.date {
            cases.push((format!("nightly({})", date), true));
            cases.push((format!("since({})", date), true));
            cases.push((format!("before({})", date), false));
        }
        for (selector, holds) in cases {
            let out = eval(&c, &selector);
            let what = format!("{} on {}", selector, c.path);
            assert_eq!(
                text(&out.stdout),
                if holds { "true\n" } else { "false\n" },
                "{}",
                what
            );
            assert_eq!(
                out.status.code(),
                Some(if holds { 0 } else { 1 }),
                "{}",
                what
            );
            assert_eq!(text(&out.stderr), "", "{}", what);
        }

        // The verbose mode tells what was read from the compiler, and which it asked.
        let out = Command::new(TOOL)
            .args(["kestrelgate", "eval", "-v", "stable", "--rustc", &c.path])
            .output()
            .unwrap();
        let mut expected = format!("rustc 1.{}.{} {}", m, p, c.channel);
        if let Some(date) = &c.date {
            expected += &format!(" {}", date);
        }
        expected += &format!(", from `{}` (--rustc)\n", c.path);
        assert_eq!(text(&out.stderr), expected);
        assert_eq!(text(&out.stdout), if stable { "true\n" } else { "false\n" });
    }
}

#[test]
fn eval_asks_rustc_from_the_environment() {
    for c in compilers() {
        let out = Command::new(TOOL)
            .args(["eval", "stable"])
            .env("RUSTC", &c.path)
            .output()
            .unwrap();
        let stable = c.channel == "stable";
        assert_eq!(text(&out.stdout), if stable { "true\n" } else { "false\n" });
    }
}

#[test]
fn eval_shows_the_librarys_message_under_the_selector() {
    let cases: &[(&str, &str)] = &[
        (
            "any(stable beta)",
            "error: expected `,`\n  |\n1 | any(stable beta)\n  |            ^^^^\n",
        ),
        (
            "since(1.6O)",
            "error: expected rustc release number, like 1.31\n  |\n1 | since(1.6O)\n  |       ^^^^\n",
        ),
        (
            "Stable",
            "error: expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all`\n  |\n1 | Stable\n  | ^^^^^^\n",
        ),
        (
            "not(beta",
            "error: unclosed delimiter `(`\n  |\n1 | not(beta\n  |    ^\n",
        ),
    ];
    for (selector, stderr) in cases {
        // Malformed selectors are told before any compiler is asked.
        let out = Command::new(TOOL)
            .args(["eval", selector, "--rustc", "/nonexistent/rustc"])
            .output()
            .unwrap();
        assert_eq!(text(&out.stderr), *stderr, "{}", selector);
        assert_eq!(text(&out.stdout), "", "{}", selector);
        assert_eq!(out.status.code(), Some(2), "{}", selector);
    }
}

#[test]
fn eval_without_a_compiler_says_which_it_tried() {
    let out = Command::new(TOOL)
        .args(["eval", "stable", "--rustc", "/nonexistent/rustc"])
        .output()
        .unwrap();
    assert_eq!(
        text(&out.stderr),
        "error: cannot run `/nonexistent/rustc -vV`: No such file or directory\n"
    );
    assert_eq!(out.status.code(), Some(2));
    let out = Command::new(TOOL)
        .args(["eval", "stable", "--rustc", "true"])
        .output()
        .unwrap();
    assert_eq!(
        text(&out.stderr),
        "error: cannot read a compiler version from `true -vV`: no `release: 1.N.P` line it can read\n"
    );
    assert_eq!(out.status.code(), Some(2));
}

/// The tool's README, which opens with a table of the commands and flags and
/// runs them on a small package.
fn readme() -> String {
    read(&std::path::Path::new(env!("CARGO_MANIFEST_DIR")).join("README.md"))
}

/// The words of `text` that are long flags, such as `--fix`.
fn long_flags(text: &str) -> Vec<String> {
    text.split(|c: char| !(c.is_ascii_alphanumeric() || c == '-'))
        .filter(|word| word.starts_with("--") && word.len() > 2)
        .map(String::from)
        .collect()
}

#[test]
fn the_readme_table_and_the_help_name_the_same_commands_and_flags() {
    let readme = readme();
    let table = readme
        .split_once("### Commands and flags\n")
        .unwrap()
        .1
        .split_once("\n### ")
        .unwrap()
        .0;
    // The first cell of each row: `audit --fix --no-check`, `-V`, `--version`.
    let rows: Vec<&str> = table
        .lines()
        .filter(|line| line.starts_with("| `"))
        .map(|row| row.split(" | ").next().unwrap())
        .collect();
    let dir = Scratch::new("readme-table");
    let mut in_help = Vec::new();
    for command in ["", "eval", "audit", "migrate"] {
        let args: &[&str] = if command.is_empty() {
            &["help"]
        } else {
            &["help", command]
        };
        let help = text(&run_in(&dir, args).stdout);
        in_help.extend(long_flags(&help));
        let (head, options) = help.split_once("\nOptions:\n").unwrap();
        if let Some((_, commands)) = head.split_once("\nCommands:\n") {
            for name in commands.lines().filter_map(|l| l.split_whitespace().next()) {
                let row = format!("| `{}", name);
                assert!(
                    rows.iter().any(|r| r.starts_with(&row)),
                    "no row for `{}`",
                    name
                );
            }
        }
        // An option's own line, not the lines its text wraps onto.
        for line in options.lines().take_while(|line| !line.is_empty()) {
            if !(line.starts_with("  -") || line.starts_with("      --")) {
                continue;
            }
            let flag = long_flags(line).remove(0);
            let everywhere = command.is_empty() || flag == "--color" || flag == "--help";
            let of_command = format!("| `{} ", command);
            assert!(
                rows.iter().any(|row| long_flags(row).contains(&flag)
                    && (everywhere || row.starts_with(&of_command))),
                "`{}` of `help {}` has no row",
                flag,
                command
            );
        }
    }
    for flag in rows.iter().flat_map(|row| long_flags(row)) {
        assert!(in_help.contains(&flag), "`{}` is in no help", flag);
    }
}

/// The README's runs: each `$ cargo kestrelgate ...` line of an indented
/// block before its reference, with the lines shown under it.
fn runs_shown(readme: &str) -> Vec<(String, String)> {
    let mut runs: Vec<(String, String)> = Vec::new();
    let mut in_run = false;
    for line in readme.split("\n## Reference\n").next().unwrap().lines() {
        if let Some(command) = line.strip_prefix("    $ ") {
            runs.push((command.to_string(), String::new()));
            in_run = true;
        } else if in_run && (line.is_empty() || line.starts_with("    ")) {
            let shown = &mut runs.last_mut().unwrap().1;
            shown.push_str(line.get(4..).unwrap_or(""));
            shown.push('\n');
        } else {
            in_run = false;
        }
    }
    for (_, shown) in &mut runs {
        while shown.ends_with("\n\n") {
            shown.pop();
        }
    }
    runs
}

/// The runs that give the same output on every compiler, in the README's
/// order on its package, print what the README shows.
#[test]
fn the_readme_runs_print_what_it_shows() {
    let readme = readme();
    let source = readme
        .split_once("The runs below are on `demo`")
        .unwrap()
        .1
        .split_once("```rust\n")
        .unwrap()
        .1
        .split_once("```\n")
        .unwrap()
        .0;
    let dir = Scratch::new("readme-runs");
    write(
        &dir.join("Cargo.toml"),
        manifest("demo", "1.70", "kestrelgate"),
    );
    write(&dir.join("src/lib.rs"), source);
    write(&dir.join(".gitignore"), "/target\nCargo.lock\n");
    commit_all(&dir);
    let mut checked = Vec::new();
    for (command, shown) in runs_shown(&readme) {
        let args: Vec<&str> = command.split(' ').collect();
        let same_everywhere =
            (args[2] == "audit" && !command.contains("--toolchains")) || args[2] == "--version";
        if !same_everywhere {
            continue;
        }
        let out = run_in(&dir, &args[1..]);
        assert_eq!(
            text(&out.stderr) + &text(&out.stdout),
            shown,
            "`{}`",
            command
        );
        checked.push(command);
    }
    assert!(
        checked.iter().any(|c| c.ends_with("audit --fix")),
        "{:?}",
        checked
    );
}
