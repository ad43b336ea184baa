//! `audit --fix` end to end: a package whose gates its minimum version has
//! settled is rewritten, still builds and passes its tests, and has nothing
//! more to report; and what `--fix` refuses to touch.

mod support;

use std::env;
use std::fs;
use std::path::Path;
use std::process::Command;
use support::*;

/// `cargo test` on the package in `dir`, offline, in the target folder
/// that the tool's check after `--fix` shares.
fn cargo_test(dir: &Path) {
    let cargo = env::var("CARGO").unwrap_or_else(|_| "cargo".to_string());
    let out = Command::new(cargo)
        .args(["test", "--offline", "--quiet"])
        .current_dir(dir)
        .env("CARGO_TARGET_DIR", shared_target())
        .env_remove("RUSTFLAGS")
        .output()
        .unwrap();
    assert!(
        out.status.success(),
        "cargo test in {}:\n{}\n{}",
        dir.display(),
        text(&out.stdout),
        text(&out.stderr)
    );
}

/// A committed copy of the fixture package.
fn fixable(test: &str) -> Scratch {
    let dir = Scratch::new(test);
    copy_dir(&fixtures().join("fixable"), &dir);
    // Its own workspace, so that no manifest above it claims it.
    write(
        &dir.join("Cargo.toml"),
        &(manifest("fixable", "1.70", "kestrelgate") + "\n[workspace]\n"),
    );
    write(&dir.join(".gitignore"), "/target\nCargo.lock\n");
    commit_all(&dir);
    dir
}

#[test]
fn fix_cleans_a_package_that_still_builds_and_passes_its_tests() {
    let dir = fixable("fix-builds");
    cargo_test(&dir);

    let out = run_in(&dir, &["kestrelgate", "audit", "--fix"]);
    assert_eq!(text(&out.stderr), "");
    assert_eq!(
        text(&out.stdout),
        read(&fixtures().join("fixable.fix")),
        "the changes, then the summary"
    );
    assert_eq!(out.status.code(), Some(0));
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        read(&fixtures().join("fixable.fixed.rs"))
    );
    assert_eq!(
        read(&dir.join("tests/kept.rs")),
        read(&fixtures().join("fixable/tests/kept.rs"))
    );

    cargo_test(&dir);
    let out = run_in(&dir, &["audit"]);
    assert_eq!(
        text(&out.stdout),
        "kestrelgate: `fixable`: 5 gates in 1 file from 1.70 on (rust-version), every channel: \
         0 always hold, 0 never hold, 0 malformed, 5 depend on the compiler\n"
    );
    assert_eq!(out.status.code(), Some(0));
}

#[test]
fn fix_refuses_what_cargo_fix_refuses() {
    let dir = fixable("fix-refuses");
    let original = read(&dir.join("src/lib.rs"));
    write(&dir.join("src/extra.rs"), "// not committed\n");
    let root = dir.display().to_string();
    // (arguments, what is on standard error, exit code, whether the files changed)
    let cases: &[(&[&str], String, i32, bool)] = &[
        (
            &["audit", "--fix"],
            format!(
                "error: `{}` has uncommitted changes (src/extra.rs), and `--fix` changes files in place: \
                 commit them first, or pass `--allow-dirty`\n",
                root
            ),
            2,
            false,
        ),
        (&["audit", "--fix", "--allow-dirty"], String::new(), 0, true),
    ];
    for (args, stderr, code, changed) in cases {
        let out = run_in(&dir, args);
        assert_eq!(text(&out.stderr), *stderr, "{:?}", args);
        assert_eq!(out.status.code(), Some(*code), "{:?}", args);
        assert_eq!(
            read(&dir.join("src/lib.rs")) != original,
            *changed,
            "{:?}",
            args
        );
    }

    // Outside version control only `--allow-no-vcs` will do.
    let loose = Scratch::new("fix-no-vcs");
    write(
        &loose.join("Cargo.toml"),
        manifest("loose", "1.70", "kestrelgate"),
    );
    write(
        &loose.join("src/lib.rs"),
        "#[kestrelgate::since(1.0)]\npub fn f() {}\n",
    );
    let out = run_in(&loose, &["audit", "--fix"]);
    assert_eq!(
        text(&out.stderr),
        format!(
            "error: no VCS found for `{}` and `cargo kestrelgate audit --fix` can potentially \
             perform destructive changes; if you'd like to suppress this error pass `--allow-no-vcs`\n",
            loose.display()
        )
    );
    assert_eq!(out.status.code(), Some(2));
    let out = run_in(&loose, &["audit", "--fix", "--allow-no-vcs"]);
    assert_eq!(
        text(&out.stdout),
        "src/lib.rs:1: `since(1.0)` always holds: removed the attribute, the item stays\n\
         kestrelgate: `loose`: 1 gate in 1 file from 1.70 on (rust-version), every channel: \
         1 always holds, 0 never hold, 0 malformed, 0 depend on the compiler\n\
         kestrelgate: `loose`: rewrote 1 gate in 1 file; 0 findings left as they were\n"
    );
    assert_eq!(read(&loose.join("src/lib.rs")), "pub fn f() {}\n");
}

#[test]
fn fix_reports_what_it_leaves_and_why() {
    let dir = Scratch::new("fix-leaves");
    write(
        &dir.join("Cargo.toml"),
        manifest("leaves", "1.70", "kestrelgate"),
    );
    let source = "\
macro_rules! gated {
    () => {
        #[kestrelgate::since(1.0)]
        fn inner() {}
    };
}

#[kestrelgate::since(1.6O)]
pub fn typo() {}

#[cfg_attr(unix, kestrelgate::before(1.0))]
pub fn unix_only() {}
";
    write(&dir.join("src/lib.rs"), source);
    let out = run_in(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    let report = text(&out.stdout);
    for note in &[
        "  = note: not rewritten: it is inside a `macro_rules!` body, whose tokens are a template and not yet items: edit it by hand\n",
        "  = note: not rewritten: it is malformed: correct it by hand\n",
        "   = note: not rewritten: it is inside another attribute, which decides whether it applies: edit it by hand\n",
    ] {
        assert!(report.contains(note), "{}", report);
    }
    assert!(
        report.ends_with(
            "kestrelgate: `leaves`: rewrote 0 gates in 0 files; 3 findings left as they were\n"
        ),
        "{}",
        report
    );
    assert_eq!(out.status.code(), Some(1));
    assert_eq!(read(&dir.join("src/lib.rs")), source);
}

#[test]
fn gates_inside_a_scope_are_decided_and_only_whole_statements_removed_then_the_idle_scope() {
    let dir = Scratch::new("fix-scope");
    write(
        &dir.join("Cargo.toml"),
        &(manifest("scoped", "1.70", "kestrelgate") + "\n[workspace]\n"),
    );
    let source = "\
#[kestrelgate::scope]
pub fn f(#[kestrelgate::before(1.40)] x: u8, y: u8) -> u8 {
    #[kestrelgate::since(1.40)]
    let a = 1;
    #[kestrelgate::before(1.40)]
    let a = 2;
    match y {
        #[kestrelgate::before(1.40)]
        1 => { 2 }
        _ => a,
    }
}

#[kestrelgate::scope]
pub struct S {
    #[kestrelgate::before(1.40)]
    pub x: u8,
}

#[kestrelgate::scope]
pub fn g() -> u8 {
    #[kestrelgate::since(1.40)]
    let b = 1;
    b
}

// Its gates are known by a path the tool does not follow.
#[kestrelgate::scope(crate::kg)]
pub fn h() {}
";
    write(&dir.join("src/lib.rs"), source);
    let out = run_in(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    let report = text(&out.stdout);
    // A parameter, an arm and a field have no end the tool reads as an item's.
    assert_eq!(
        report
            .matches("not rewritten: the item it is on has no end the tool can find")
            .count(),
        3,
        "{}",
        report
    );
    assert!(
        report.ends_with(
            "kestrelgate: `scoped`: rewrote 3 gates in 1 file; removed 1 scope with no gate; \
             3 findings left as they were\n"
        ),
        "{}",
        report
    );
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        source
            .replace("    #[kestrelgate::since(1.40)]\n", "")
            .replace("    #[kestrelgate::before(1.40)]\n    let a = 2;\n", "")
            .replace("#[kestrelgate::scope]\npub fn g()", "pub fn g()")
    );
}

// A read-only file and a read-only folder are kept as they are alike, also
// for root, who may write into either.
#[cfg(unix)]
#[test]
fn a_file_fix_cannot_rewrite_is_reported_and_left_as_it_was() {
    use std::os::unix::fs::PermissionsExt;
    // (what is made read-only, its mode, the file left as it was, why)
    let cases = [
        ("src/lib.rs", 0o444, "src/lib.rs", "the file is read-only"),
        (
            "src/inner",
            0o555,
            "src/inner/mod.rs",
            "its folder is read-only",
        ),
    ];
    for (locked, mode, kept, why) in cases {
        let dir = Scratch::new(&format!("fix-read-only-{}", mode));
        write(
            &dir.join("Cargo.toml"),
            manifest("ro", "1.70", "kestrelgate"),
        );
        let source = "#[kestrelgate::since(1.0)]\npub fn f() {}\n";
        write(
            &dir.join("src/lib.rs"),
            format!("mod other;\nmod inner;\n{}", source),
        );
        write(&dir.join("src/other.rs"), source);
        write(&dir.join("src/inner/mod.rs"), source);
        let before = read(&dir.join(kept));
        fs::set_permissions(dir.join(locked), fs::Permissions::from_mode(mode)).unwrap();
        let out = run_in(&dir, &["audit", "--fix", "--allow-no-vcs"]);
        let restore = if mode == 0o555 { 0o755 } else { 0o644 };
        fs::set_permissions(dir.join(locked), fs::Permissions::from_mode(restore)).unwrap();
        assert_eq!(
            text(&out.stderr),
            format!(
                "error: cannot rewrite `{}`: {}; it is left as it was\n",
                kept, why
            )
        );
        assert!(
            text(&out.stdout).contains(
                "; 1 error writing its files\nkestrelgate: `ro`: rewrote 2 gates in 2 files; 1 finding left as it was\n"
            ),
            "{}",
            text(&out.stdout)
        );
        assert_eq!(out.status.code(), Some(2));
        assert_eq!(read(&dir.join(kept)), before, "{}", kept);
        assert_eq!(read(&dir.join("src/other.rs")), "pub fn f() {}\n");
        let left = fs::read_dir(dir.join(Path::new(kept).parent().unwrap()))
            .unwrap()
            .count();
        assert_eq!(
            left,
            if mode == 0o555 { 1 } else { 3 },
            "no temporary file is left behind"
        );
    }
}

#[test]
fn a_derive_above_a_gate_is_reported_whatever_the_minimum_version() {
    let dir = Scratch::new("derive");
    write(
        &dir.join("Cargo.toml"),
        manifest("d", "1.70", "kestrelgate"),
    );
    write(
        &dir.join("src/lib.rs"),
        "#[derive(Debug)]\n#[doc = \"a\"]\n#[kestrelgate::nightly]\npub struct Config;\n\n\
         #[inline]\n#[allow(dead_code)]\n#[cfg(unix)]\n#[kestrelgate::nightly]\nfn f() {}\n",
    );
    let out = run_in(&dir, &["audit"]);
    assert_eq!(
        text(&out.stdout),
        "warning: `#[derive]` is written above the gate `nightly`\n \
         --> src/lib.rs:1:1\n  |\n1 | #[derive(Debug)]\n  | ^^^^^^^^^^^^^^^^\n  |\n  \
         = help: the derive expands first, on the item as written, so its impls stay even where the gate \
         removes or changes the item: put the gate above the `#[derive]`\n\n\
         kestrelgate: `d`: 2 gates in 1 file from 1.70 on (rust-version), every channel: \
         0 always hold, 0 never hold, 0 malformed, 2 depend on the compiler; 1 `#[derive]` above its gate\n"
    );
    assert_eq!(out.status.code(), Some(1));
}

/// Whether the compiler the check builds with takes `#![feature]`.
fn on_nightly() -> bool {
    let out = Command::new("rustc").arg("-vV").output().unwrap();
    let release = text(&out.stdout);
    release.contains("-nightly") || release.contains("-dev")
}

/// A committed package `name` with `files`, and a library that says `f`
/// was rewritten. `--msrv 1.500` makes `before(1.400)` look dead to the
/// analysis while the compiler at hand still needs it, so that removing
/// `old` breaks whatever calls it.
fn package(test: &str, name: &str, extra: &str, files: &[(&str, &str)]) -> Scratch {
    let dir = Scratch::new(test);
    write(
        &dir.join("Cargo.toml"),
        manifest(name, "1.70", "kestrelgate") + extra + "\n[workspace]\n",
    );
    write(&dir.join(".gitignore"), "/target\nCargo.lock\n");
    for (file, source) in files {
        write(&dir.join(file), source);
    }
    commit_all(&dir);
    dir
}

const OLD: &str = "#[kestrelgate::before(1.400)]\npub fn old() -> u8 {\n    1\n}\n";

#[test]
fn a_target_that_did_not_build_before_the_fix_does_not_judge_it() {
    // A bench for nightly's harness alone, as many crates have.
    let bench = "#![feature(test)]\nextern crate test;\n\n#[bench]\nfn b(b: &mut test::Bencher) {\n    b.iter(|| 1);\n}\n";
    let note = "note: `cargo check` of `nightly_bench` (bench \"b\") failed before `--fix`, \
                so the fix is checked without it\n";
    let stderr = if on_nightly() { "" } else { note };
    // The fix stays when what built before still builds...
    let dir = package(
        "check-nightly-bench",
        "nightly_bench",
        "",
        &[
            (
                "src/lib.rs",
                "#[kestrelgate::since(1.0)]\npub fn f() {}\n\n#[kestrelgate::since(1.80)]\npub fn g() {}\n",
            ),
            ("benches/b.rs", bench),
        ],
    );
    let out = run_in(&dir, &["audit", "--fix"]);
    assert_eq!(text(&out.stderr), stderr);
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stdout));
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        "pub fn f() {}\n\n#[kestrelgate::since(1.80)]\npub fn g() {}\n"
    );

    // ...and is put back when the library, which built before, breaks.
    let user = format!("{}\npub fn user() -> u8 {{\n    old()\n}}\n", OLD);
    let dir = package(
        "check-nightly-bench-broken",
        "nightly_bench",
        "",
        &[("src/lib.rs", &user), ("benches/b.rs", bench)],
    );
    let out = run_in(&dir, &["audit", "--fix", "--msrv", "1.500"]);
    let stderr = text(&out.stderr);
    let failed = if on_nightly() {
        "error: `cargo check` failed after `--fix`, so every file it rewrote is put back as it was\n"
    } else {
        "error: `cargo check` of `nightly_bench` (lib) failed after `--fix`, so every file it rewrote is put back as it was\n"
    };
    assert!(
        stderr.starts_with(&format!(
            "{}{}",
            if on_nightly() { "" } else { note },
            failed
        )) && stderr.contains("error[E0425]: cannot find function `old`"),
        "{}",
        stderr
    );
    assert_eq!(out.status.code(), Some(2));
    assert_eq!(read(&dir.join("src/lib.rs")), user);
}

#[test]
fn the_check_builds_the_features_asked_for_and_says_so() {
    let lib =
        "#[cfg(feature = \"small\")]\nmod small;\n\n#[kestrelgate::since(1.0)]\npub fn f() {}\n";
    let small = format!("{}\npub fn user() -> u8 {{\n    old()\n}}\n", OLD);
    let dir = package(
        "check-features",
        "features",
        "\n[features]\nsmall = []\n",
        &[("src/lib.rs", lib), ("src/small.rs", &small)],
    );
    // Without the feature, the check cannot see what the fix breaks in `small`.
    let out = run_in(
        &dir,
        &[
            "audit",
            "--fix",
            "--msrv",
            "1.500",
            "--no-default-features",
            "--features",
            "small",
        ],
    );
    let stderr = text(&out.stderr);
    assert!(
        stderr.starts_with(
            "error: `cargo check` failed after `--fix`, so every file it rewrote is put back as it was\n"
        ) && stderr.contains("src/small.rs"),
        "{}",
        stderr
    );
    assert_eq!(out.status.code(), Some(2));
    assert_eq!(read(&dir.join("src/small.rs")), small);
    assert!(
        text(&out.stdout).ends_with(
            "kestrelgate: `features`: rewrote 0 gates in 0 files, checked with \
             `--features small --no-default-features`; 2 findings left as they were\n"
        ),
        "{}",
        text(&out.stdout)
    );

    let out = run_in(
        &dir,
        &[
            "audit",
            "--fix",
            "--msrv",
            "1.500",
            "--message-format",
            "kestrelgate-json",
            "--all-features",
        ],
    );
    assert!(
        text(&out.stdout).contains(r#""check_features":"--all-features""#),
        "{}",
        text(&out.stdout)
    );
    assert_eq!(out.status.code(), Some(2));
}

#[test]
fn a_dependency_no_source_names_after_the_fix_is_noted() {
    let lib = "use kestrelgate::since;\n\n#[since(1.0)]\npub fn f() {}\n\n\
               pub const ON: bool = kestrelgate::cfg!(since(1.0));\n";
    let dir = package(
        "leftover-dependency",
        "leftover",
        "",
        &[("src/lib.rs", lib)],
    );
    let out = run_in(&dir, &["audit", "--fix"]);
    assert_eq!(
        text(&out.stderr),
        "note: no source of `leftover` names `kestrelgate` any more: its dependency `kestrelgate` in \
         `Cargo.toml` can go\n"
    );
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stdout));
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        "pub fn f() {}\n\npub const ON: bool = true;\n"
    );
    // It can: the package builds without it.
    let manifest = read(&dir.join("Cargo.toml"));
    let without: String = manifest
        .lines()
        .filter(|l| !l.starts_with("kestrelgate = "))
        .map(|l| format!("{}\n", l))
        .collect();
    assert_ne!(without, manifest);
    write(&dir.join("Cargo.toml"), without);
    let cargo = env::var("CARGO").unwrap_or_else(|_| "cargo".to_string());
    let built = Command::new(cargo)
        .args(["check", "--offline", "--quiet"])
        .current_dir(&*dir)
        .env("CARGO_TARGET_DIR", shared_target())
        .output()
        .unwrap();
    assert!(built.status.success(), "{}", text(&built.stderr));

    // A name left in any source keeps it; so does a fix that is put back.
    for (test, lib, args) in [
        (
            "leftover-extern",
            "extern crate kestrelgate;\n\n#[kestrelgate::since(1.0)]\npub fn f() {}\n",
            &["audit", "--fix"][..],
        ),
        (
            "leftover-put-back",
            "#[kestrelgate::before(1.400)]\npub fn old() {}\n\npub fn user() {\n    old()\n}\n",
            &["audit", "--fix", "--msrv", "1.500"][..],
        ),
    ] {
        let dir = package(test, "leftover", "", &[("src/lib.rs", lib)]);
        let out = run_in(&dir, args);
        assert!(
            !text(&out.stderr).contains("note: no source"),
            "{}: {}",
            test,
            text(&out.stderr)
        );
    }
}
