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

/// The summary object of a JSON report.
#[allow(dead_code)]
fn summary_of(report: &str) -> &str {
    report
        .lines()
        .find(|l| l.contains("\"kind\":\"summary\""))
        .unwrap_or("")
}

#[test]
fn only_the_files_of_the_module_trees_are_code() {
    let dir = Scratch::new("reg-module-trees");
    write(
        &dir.join("Cargo.toml"),
        manifest("trees", "1.70", "kestrelgate"),
    );
    const GATE: &str = "#[kestrelgate::since(1.0)]\npub fn f() {}\n";
    write(
        &dir.join("src/lib.rs"),
        "#[path = \"generated/out.rs\"]\nmod out;\nmod plain;\n\
         pub const SAMPLE: &str = include_str!(\"sample.rs\");\n",
    );
    write(&dir.join("src/generated/out.rs"), GATE);
    write(&dir.join("src/plain.rs"), GATE);
    // Data: a sample read as text, a fixture beside the tests, a stray file.
    write(&dir.join("src/sample.rs"), GATE);
    write(&dir.join("src/stray.rs"), GATE);
    write(&dir.join("tests/it.rs"), "#[test]\nfn t() {}\n");
    write(&dir.join("tests/fixtures/case.rs"), GATE);
    let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    assert_eq!(text(&out.stderr), "");
    let report = text(&out.stdout);
    assert!(
        report.contains("kestrelgate: 2 gates in 4 files from 1.70 on"),
        "{}",
        report
    );
    assert_eq!(out.status.code(), Some(0), "{}", report);
    assert_eq!(read(&dir.join("src/generated/out.rs")), "pub fn f() {}\n");
    assert_eq!(read(&dir.join("src/plain.rs")), "pub fn f() {}\n");
    for data in ["src/sample.rs", "src/stray.rs", "tests/fixtures/case.rs"] {
        assert_eq!(read(&dir.join(data)), GATE, "{}", data);
    }
}

#[test]
fn the_files_read_are_the_files_rustc_loads() {
    let dir = Scratch::new("reg-rustc-loads");
    write(
        &dir.join("Cargo.toml"),
        manifest("loads", "1.70", "kestrelgate"),
    );
    // A gate in every file, which the compiler strips unread.
    const GATE: &str = "#[cfg(any())]\n#[kestrelgate::since(1.0)]\nfn gated() {}\n";
    let sources: &[(&str, &str)] = &[
        (
            "src/lib.rs",
            "mod a;\nmod b;\n#[path = \"gen/out.rs\"]\nmod generated;\n\
             #[path = \"elsewhere\"]\nmod x { mod y; }\nmod outer { pub mod inner { mod leaf; } }\n\
             include!(\"parts/one.rs\");\npub const S: &str = include_str!(\"sample.rs\");\n\
             fn f() { #[path = \"inblock.rs\"] mod inblock; }\nmacro_rules! m { () => { mod template; } }\n",
        ),
        (
            "src/a.rs",
            "mod inner;\nmod inline { #[path = \"other.rs\"] mod inner2; }\ninclude!(\"inc.rs\");\n\
             fn f() { mod blk { #[path = \"p.rs\"] mod q; } }\n#[path = \"pdir\"] mod pin { mod z; }\n\
             fn g() { #[path = \"bp.rs\"] mod bp; }\n",
        ),
        ("src/b/mod.rs", "mod deep;\n"),
        ("src/gen/out.rs", "mod sibling;\n"),
        ("src/parts/one.rs", "mod more;\n"),
        ("src/inc.rs", "mod ia;\n"),
    ];
    // Every file any rule could have chosen, the right one among them.
    let candidates = [
        "src/a/inner.rs",
        "src/a/inline/other.rs",
        "src/inline/other.rs",
        "src/b/deep.rs",
        "src/gen/sibling.rs",
        "src/sibling.rs",
        "src/elsewhere/y.rs",
        "src/x/y.rs",
        "src/outer/inner/leaf.rs",
        "src/parts/more.rs",
        "src/more.rs",
        "src/sample.rs",
        "src/inblock.rs",
        "src/template.rs",
        "src/ia.rs",
        "src/a/ia.rs",
        "src/blk/p.rs",
        "src/a/blk/p.rs",
        "src/pdir/z.rs",
        "src/a/pdir/z.rs",
        "src/bp.rs",
        "src/a/bp.rs",
        "tests/fixtures/case.rs",
    ];
    for (path, text) in sources {
        write(&dir.join(path), format!("{}{}", GATE, text));
    }
    for path in candidates {
        write(&dir.join(path), GATE);
    }
    let deps = dir.join("loads.d");
    let rustc = Command::new("rustc")
        .args([
            "--edition",
            "2018",
            "--crate-type",
            "lib",
            "--emit=dep-info",
            "-o",
        ])
        .arg(&deps)
        .arg("src/lib.rs")
        .current_dir(&*dir)
        .output()
        .unwrap();
    assert!(rustc.status.success(), "{}", text(&rustc.stderr));
    let listed = read(&deps);
    let first = listed.lines().next().unwrap();
    let mut loaded: Vec<&str> = first.split_whitespace().skip(1).collect();
    // What `include_str!` reads is data, which the compiler lists too.
    loaded.retain(|f| *f != "src/sample.rs");
    loaded.sort_unstable();
    let out = bounded(&dir, &["audit", "--message-format", "json"]);
    assert_eq!(text(&out.stderr), "");
    let report = text(&out.stdout);
    let mut read_files: Vec<&str> = report
        .lines()
        .filter_map(|l| l.split("\"file\":\"").nth(1))
        .map(|rest| &rest[..rest.find('"').unwrap()])
        .collect();
    read_files.sort_unstable();
    assert_eq!(read_files, loaded);
}

#[test]
fn the_tools_own_fixtures_are_not_its_code() {
    // Read only: the audit of this very package, as a clean clone has it.
    let package = Path::new(env!("CARGO_MANIFEST_DIR"));
    let out = bounded(package, &["audit", "--message-format", "json"]);
    let report = text(&out.stdout);
    assert_eq!(text(&out.stderr), "");
    assert!(!report.contains("tests/fixtures/"), "{}", report);
    assert!(summary_of(&report).contains("\"gates\":0,"), "{}", report);
    assert_eq!(out.status.code(), Some(0), "{}", report);
}

#[test]
fn a_dependency_key_kestrelgate_that_is_another_package_is_not_kestrelgate() {
    let dir = Scratch::new("reg-renamed-other");
    write(
        &dir.join("Cargo.toml"),
        format!(
            "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2018\"\nrust-version = \"1.70\"\n\n\
             [dependencies]\nkestrelgate = {{ package = \"my_macros\", path = \"my_macros\" }}\n\
             gate = {{ package = \"kestrelgate\", path = {:?} }}\n",
            library().display().to_string()
        ),
    );
    write(
        &dir.join("my_macros/Cargo.toml"),
        "[package]\nname = \"my_macros\"\nversion = \"0.1.0\"\n\n[lib]\nproc-macro = true\n",
    );
    write(&dir.join("my_macros/src/lib.rs"), "");
    let source = "#[kestrelgate::before(1.50)]\npub fn theirs() {}\n\
                  #[gate::before(1.50)]\npub fn ours() {}\n";
    write(&dir.join("src/lib.rs"), source);
    let out = bounded(&dir, &["audit", "--message-format", "json"]);
    assert_eq!(text(&out.stderr), "");
    let report = text(&out.stdout);
    assert!(summary_of(&report).contains("\"gates\":1,"), "{}", report);
    assert!(report.contains("\"line\":3,"), "{}", report);
    let fixed = bounded(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    assert_eq!(fixed.status.code(), Some(0), "{}", text(&fixed.stdout));
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        "#[kestrelgate::before(1.50)]\npub fn theirs() {}\n"
    );
}

/// The library's own `rust-version`, from its manifest.
fn library_floor() -> String {
    let manifest = read(&library().join("Cargo.toml"));
    let line = manifest
        .lines()
        .find(|l| l.starts_with("rust-version = "))
        .unwrap();
    line.trim_start_matches("rust-version = ")
        .trim_matches('"')
        .to_string()
}

#[test]
fn a_floor_below_the_librarys_own_is_raised_to_it_with_a_note() {
    let floor = library_floor();
    let dir = Scratch::new("reg-floor");
    // As serde wrote it: every gate "depended" on compilers nothing builds on.
    write(
        &dir.join("Cargo.toml"),
        manifest("old", "1.13", "kestrelgate").replace("edition = \"2018\"", "edition = \"2015\""),
    );
    write(
        &dir.join("src/lib.rs"),
        "#[kestrelgate::since(1.20)]\npub fn f() {}\n",
    );
    let note = format!(
        "`rust-version` 1.13 of `old` is below {0}, the lowest compiler kestrelgate builds on: \
         the audit starts from {0}",
        floor
    );
    let human = bounded(&dir, &["audit"]);
    assert_eq!(text(&human.stderr), format!("note: {}\n", note));
    assert!(
        text(&human.stdout).contains(&format!(
            "1 gate in 1 file from {} on (kestrelgate), every channel: 1 always holds",
            floor
        )),
        "{}",
        text(&human.stdout)
    );
    assert_eq!(human.status.code(), Some(1));
    let json = bounded(&dir, &["audit", "--message-format", "json"]);
    assert_eq!(text(&json.stderr), "");
    let report = text(&json.stdout);
    let summary = summary_of(&report);
    assert!(
        summary.contains(&format!(
            "\"rust_version\":\"{}\",\"from\":\"kestrelgate\"",
            floor
        )),
        "{}",
        summary
    );
    assert!(
        summary.ends_with(&format!(",\"floor_note\":{:?}}}", note)),
        "{}",
        summary
    );
    // `--msrv` stands in for the package's, and cannot go lower either.
    let msrv = bounded(&dir, &["audit", "--msrv", "1.20"]);
    assert_eq!(
        text(&msrv.stderr),
        format!(
            "note: {}\n",
            note.replace("`rust-version` 1.13", "`--msrv` 1.20")
        )
    );
    let above = bounded(&dir, &["audit", "--msrv", "1.40"]);
    assert_eq!(text(&above.stderr), "");
    assert!(text(&above.stdout).contains("from 1.40 on (--msrv)"));
}

#[test]
fn odd_manifests_are_read_as_cargo_reads_them() {
    const GATE: &str = "#[kestrelgate::since(1.0)]\npub fn f() {}\n";
    // (case, manifest, the floor the summary shows; "" when cargo refuses it)
    let cases: &[(&str, &str, &str)] = &[
        (
            "bom",
            "\u{feff}[package]\nname = \"p\"\nrust-version = \"1.70\"\n",
            "from 1.70 on (rust-version)",
        ),
        (
            "blank",
            "[package]\nname = \"p\"\nrust-version = \" 1.70\"\n",
            "from 1.70 on (rust-version)",
        ),
        (
            "huge-minor",
            "[package]\nname = \"p\"\nrust-version = \"1.4294967296\"\n",
            "from 1.4294967296 on (rust-version)",
        ),
        (
            "inherited",
            "[workspace]\n[workspace.package]\nrust-version = \"1.75\"\n\
             [package]\nname = \"p\"\nrust-version.workspace = true\n",
            "from 1.75 on (rust-version)",
        ),
        (
            "array-of-packages",
            "[[package]]\nname = \"p\"\nrust-version = \"1.70\"\n",
            "",
        ),
        (
            "too-deep",
            &*Box::leak(
                format!(
                    "[package]\nname = \"p\"\nrust-version = \"1.70\"\n[package.metadata]\nx = {}1{}\n",
                    "{a = ".repeat(1000),
                    "}".repeat(1000)
                )
                .into_boxed_str(),
            ),
            "",
        ),
    ];
    for (case, manifest, floor) in cases {
        let dir = Scratch::new(&format!("reg-manifest-{}", case));
        write(&dir.join("Cargo.toml"), manifest);
        write(&dir.join("src/lib.rs"), GATE);
        let out = bounded(&dir, &["audit"]);
        if floor.is_empty() {
            let cargo = cargo_error(&dir);
            assert!(cargo.starts_with("error: "), "{}: {}", case, cargo);
            assert!(
                text(&out.stderr).starts_with(&cargo),
                "{}: {}",
                case,
                text(&out.stderr)
            );
            assert_eq!(text(&out.stdout), "", "{}", case);
            assert_eq!(out.status.code(), Some(2), "{}", case);
        } else {
            assert_eq!(text(&out.stderr), "", "{}", case);
            assert!(
                text(&out.stdout).contains(&format!("1 gate in 1 file {}", floor)),
                "{}: {}",
                case,
                text(&out.stdout)
            );
            assert_eq!(out.status.code(), Some(1), "{}", case);
        }
    }
}

// Names as the compiler resolves them; gates inside macro arguments; imports.

// Item ends; attribute macros above a gate; line endings.

// Linear and bounded; manners.

// The check after `--fix`.
