//! Faults found by trying `cargo kestrelgate` as a hostile checkout and a new
//! user would, one table per theme. Every case runs under a time and memory
//! bound that the harness sets (`timeout`, `ulimit`), never a timed assertion.

mod support;

use std::fs;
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
/// A committed package at `dir` whose `src/lib.rs` holds one gate that
/// always holds, hidden text in a comment, and `extra`.
#[allow(dead_code)]
fn gated_package(dir: &Path) {
    write(
        &dir.join("Cargo.toml"),
        manifest("w", "1.70", "kestrelgate"),
    );
    write(&dir.join(".gitignore"), "/target\nCargo.lock\n");
    write(&dir.join("src/lib.rs"), GATED);
}

#[allow(dead_code)]
const GATED: &str = "// ssh-ed25519 AAAA planted\n#[kestrelgate::since(1.0)]\npub fn f() {}\n";

#[allow(dead_code)]
const KEYS: &str = "ssh-ed25519 AAAA user\n";

// Each case is a clean, committed checkout and a plain `audit --fix`, with
// no flag but `--no-check`. A save between the read and the rename cannot be timed end to end;
// the write module's own tests make that change from a hook at that very
// point, and see it refused and kept.
#[cfg(unix)]
#[test]
fn fix_writes_only_regular_files_of_the_package_and_follows_no_link() {
    use std::os::unix::fs::{symlink, MetadataExt};
    type Setup = fn(&Path, &Path);
    // (case, what the checkout plants given the package and a folder outside,
    //  the exit code, a line of the report, the files that must stay as they were)
    let cases: &[(&str, Setup, i32, &str, &[&str])] = &[
        (
            "planted-temporary-link",
            |pkg, out| {
                write(&out.join("authorized_keys"), KEYS);
                symlink(out.join("authorized_keys"), pkg.join("src/lib.rs.kestrelgate-fix")).unwrap();
            },
            0,
            "kestrelgate: `w`: rewrote 1 gate in 1 file; 0 findings left as they were\n",
            &["out/authorized_keys"],
        ),
        (
            "planted-dangling-link",
            |pkg, out| symlink(out.join("created"), pkg.join("src/lib.rs.kestrelgate-fix")).unwrap(),
            0,
            "kestrelgate: `w`: rewrote 1 gate in 1 file; 0 findings left as they were\n",
            &[],
        ),
        (
            "build-script-outside",
            |pkg, out| {
                let toml = read(&pkg.join("Cargo.toml"));
                let toml = toml.replace("rust-version", "build = \"../../out/build.rs\"\nrust-version");
                write(&pkg.join("Cargo.toml"), toml);
                write(&out.join("build.rs"), GATED);
            },
            1,
            "= note: not rewritten: it is outside the package, and `--fix` writes only inside it: edit it by hand\n",
            &["out/build.rs"],
        ),
        (
            "tests-linked-out",
            |pkg, out| {
                write(&out.join("tests/t.rs"), GATED);
                symlink(out.join("tests"), pkg.join("tests")).unwrap();
            },
            1,
            "= note: not rewritten: it is reached through the symbolic link `tests`, and `--fix` follows no link: \
             edit it by hand\n",
            &["out/tests/t.rs"],
        ),
        (
            "src-linked-out",
            |pkg, out| {
                fs::rename(pkg.join("src"), out.join("src")).unwrap();
                symlink(out.join("src"), pkg.join("src")).unwrap();
            },
            1,
            "= note: not rewritten: it is reached through the symbolic link `src`, and `--fix` follows no link: \
             edit it by hand\n",
            &["out/src/lib.rs"],
        ),
        (
            "linked-source",
            |pkg, _| {
                fs::rename(pkg.join("src/lib.rs"), pkg.join("shared.rs")).unwrap();
                symlink("../shared.rs", pkg.join("src/lib.rs")).unwrap();
            },
            1,
            "= note: not rewritten: it is a symbolic link, and `--fix` follows no link: edit the file it points to \
             by hand\n",
            &["a/pkg/shared.rs"],
        ),
        (
            "hard-linked-source",
            |pkg, out| fs::hard_link(pkg.join("src/lib.rs"), out.join("lib.rs")).unwrap(),
            1,
            "= note: not rewritten: it has 2 hard links, which a rewrite would part from each other: edit it by hand\n",
            &["a/pkg/src/lib.rs", "out/lib.rs"],
        ),
    ];
    for (case, setup, code, line, kept) in cases {
        let dir = Scratch::new(&format!("writes-{}", case));
        let (pkg, out) = (dir.join("a/pkg"), dir.join("out"));
        fs::create_dir_all(&out).unwrap();
        gated_package(&pkg);
        setup(&pkg, &out);
        commit_all(&pkg);
        let before: Vec<String> = kept.iter().map(|f| read(&dir.join(f))).collect();
        let links: Vec<_> = ["src", "src/lib.rs", "src/lib.rs.kestrelgate-fix", "tests"]
            .iter()
            .map(|f| fs::read_link(pkg.join(f)).ok())
            .collect();

        // Without the check after the fix, whose build these checkouts are
        // not made to pass: what is written, and where, is the question.
        let run = bounded(&pkg, &["audit", "--fix", "--no-check"]);
        let report = text(&run.stdout);
        assert_eq!(stderr_of(&run), "", "{}", case);
        assert_eq!(run.status.code(), Some(*code), "{}: {}", case, report);
        assert!(report.contains(line), "{}: {}", case, report);
        for (f, was) in kept.iter().zip(&before) {
            assert_eq!(read(&dir.join(f)), *was, "{}: {}", case, f);
        }
        // No link is replaced or turned into a file, and none is followed to make one.
        let now: Vec<_> = ["src", "src/lib.rs", "src/lib.rs.kestrelgate-fix", "tests"]
            .iter()
            .map(|f| fs::read_link(pkg.join(f)).ok())
            .collect();
        assert_eq!(now, links, "{}", case);
        assert!(!out.join("created").exists(), "{}", case);
        if *code == 0 {
            assert!(fs::symlink_metadata(pkg.join("src/lib.rs"))
                .unwrap()
                .is_file());
            assert_eq!(
                read(&pkg.join("src/lib.rs")),
                "// ssh-ed25519 AAAA planted\npub fn f() {}\n",
                "{}",
                case
            );
        }
        if *case == "hard-linked-source" {
            assert_eq!(fs::metadata(pkg.join("src/lib.rs")).unwrap().nlink(), 2);
        }
    }
}

// The compiler opens `src/lnk/../x.rs` through the link, so it reads
// `other/x.rs`; `src/x.rs`, the same path made lexical, is a decoy it never
// loads. The file it does load is audited under the name it was reached by,
// and is not rewritten, since which file that is depends on the link.
#[cfg(unix)]
#[test]
fn a_path_that_goes_up_out_of_a_link_is_read_where_the_link_leads_and_not_rewritten() {
    use std::os::unix::fs::symlink;
    let dir = Scratch::new("reg-up-out-of-a-link");
    write(
        &dir.join("Cargo.toml"),
        manifest("up", "1.70", "kestrelgate"),
    );
    write(&dir.join(".gitignore"), "/target\nCargo.lock\n");
    write(
        &dir.join("src/lib.rs"),
        "#[path = \"lnk/../x.rs\"]\npub mod x;\ninclude!(\"lnk/../inc.rs\");\n\
         pub fn g() -> u32 { x::real() + inc() }\n",
    );
    const DECOY: &str = "#[kestrelgate::before(1.60)]\npub fn decoy() {}\n";
    write(&dir.join("src/x.rs"), DECOY);
    write(&dir.join("src/inc.rs"), DECOY);
    const REAL: &str = "#[kestrelgate::since(1.0)]\npub fn real() -> u32 { 7 }\n";
    const INC: &str = "#[kestrelgate::since(1.0)]\nfn inc() -> u32 { 1 }\n";
    write(&dir.join("other/x.rs"), REAL);
    write(&dir.join("other/inc.rs"), INC);
    fs::create_dir_all(dir.join("other/deep")).unwrap();
    symlink("../other/deep", dir.join("src/lnk")).unwrap();
    commit_all(&dir);
    let out = bounded(&dir, &["audit", "--fix", "--no-check"]);
    let report = text(&out.stdout);
    assert_eq!(
        text(&out.stderr),
        "note: `src/lib.rs:2`: the path of module `x` goes up with `..` out of a symbolic link, so it is read \
         where the link leads and is not rewritten\n\
         note: `src/lib.rs:3`: the path of `include!` goes up with `..` out of a symbolic link, so it is read \
         where the link leads and is not rewritten\n"
    );
    assert_eq!(out.status.code(), Some(1), "{}", report);
    for file in ["src/lnk/../x.rs:1:1", "src/lnk/../inc.rs:1:1"] {
        assert!(report.contains(file), "{}: {}", file, report);
    }
    assert!(
        report.contains(
            "= note: not rewritten: its path goes up with `..`, which leads where the links before it lead, \
             and `--fix` follows no link: edit it by hand\n"
        ),
        "{}",
        report
    );
    assert!(!report.contains("decoy"), "{}", report);
    for (file, was) in [
        ("src/x.rs", DECOY),
        ("src/inc.rs", DECOY),
        ("other/x.rs", REAL),
        ("other/inc.rs", INC),
    ] {
        assert_eq!(read(&dir.join(file)), was, "{}", file);
    }
}

// Version control as `cargo fix` sees it.
/// A package that its enclosing repository does not keep: in a folder it
/// ignores, or never added.
#[test]
fn fix_needs_allow_no_vcs_where_git_does_not_keep_the_package() {
    // (case, the package's folder in the repository, why it counts as no VCS)
    let cases = [
        ("ignored", "vendor/pkg", "git ignores its `Cargo.toml`"),
        ("untracked", "new", "git does not track its `Cargo.toml`"),
    ];
    for (case, folder, why) in cases {
        let dir = Scratch::new(&format!("vcs-{}", case));
        write(&dir.join(".gitignore"), "/vendor/\n");
        write(&dir.join("README"), "a repository\n");
        commit_all(&dir);
        let pkg = dir.join(folder);
        write(
            &pkg.join("Cargo.toml"),
            manifest("p", "1.70", "kestrelgate"),
        );
        let source = "#[kestrelgate::since(1.0)]\npub fn f() {}\n";
        write(&pkg.join("src/lib.rs"), source);
        for flags in [&["--fix"][..], &["--fix", "--allow-dirty"]] {
            let args: Vec<&str> = ["audit"].iter().chain(flags).copied().collect();
            let out = bounded(&pkg, &args);
            assert_eq!(
                text(&out.stderr),
                format!(
                    "error: no VCS found for `{}` ({}) and `cargo kestrelgate audit --fix` can potentially \
                     perform destructive changes; if you'd like to suppress this error pass `--allow-no-vcs`\n",
                    pkg.display(),
                    why
                ),
                "{} {:?}",
                case,
                flags
            );
            assert_eq!(out.status.code(), Some(2), "{} {:?}", case, flags);
            assert_eq!(
                read(&pkg.join("src/lib.rs")),
                source,
                "{} {:?}",
                case,
                flags
            );
        }
        let out = bounded(&pkg, &["audit", "--fix", "--allow-no-vcs", "--no-check"]);
        assert_eq!(
            out.status.code(),
            Some(0),
            "{}: {}",
            case,
            text(&out.stderr)
        );
        assert_eq!(read(&pkg.join("src/lib.rs")), "pub fn f() {}\n", "{}", case);
    }
}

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
    assert_eq!(stderr_of(&out), "");
    let report = text(&out.stdout);
    assert!(
        report.contains("kestrelgate: `trees`: 2 gates in 2 files from 1.70 on"),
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
    let out = bounded(&dir, &["audit", "--message-format", "kestrelgate-json"]);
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
    let out = bounded(package, &["audit", "--message-format", "kestrelgate-json"]);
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
    // Its own `before`, which keeps the item: the fix is checked by a build.
    write(
        &dir.join("my_macros/src/lib.rs"),
        "extern crate proc_macro;\nuse proc_macro::TokenStream;\n\
         #[proc_macro_attribute]\npub fn before(_: TokenStream, item: TokenStream) -> TokenStream {\n    item\n}\n",
    );
    let source = "#[kestrelgate::before(1.50)]\npub fn theirs() {}\n\
                  #[gate::before(1.50)]\npub fn ours() {}\n";
    write(&dir.join("src/lib.rs"), source);
    let out = bounded(&dir, &["audit", "--message-format", "kestrelgate-json"]);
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

// Member `b` compiles a file of member `a` through `#[path]`: the file is
// decided once, from the lower of the two floors, whichever members are
// asked for, and the check builds both.
#[test]
fn a_file_two_members_compile_is_decided_from_the_lower_floor() {
    const SHARED: &str = "#[kestrelgate::since(1.65)]\npub fn first(v: Option<u8>) -> u8 {\n    \
                          let Some(x) = v else { return 0 };\n    x\n}\n\n\
                          #[kestrelgate::before(1.65)]\npub fn first(v: Option<u8>) -> u8 {\n    \
                          match v {\n        Some(x) => x,\n        None => 0,\n    }\n}\n\n\
                          #[kestrelgate::since(1.50)]\npub fn old() {}\n";
    const FIXED: &str = "#[kestrelgate::since(1.65)]\npub fn first(v: Option<u8>) -> u8 {\n    \
                         let Some(x) = v else { return 0 };\n    x\n}\n\n\
                         #[kestrelgate::before(1.65)]\npub fn first(v: Option<u8>) -> u8 {\n    \
                         match v {\n        Some(x) => x,\n        None => 0,\n    }\n}\n\npub fn old() {}\n";
    for args in [
        &["--workspace"][..],
        &["-p", "a"][..],
        &["-p", "b", "-p", "a"][..],
    ] {
        let dir = Scratch::new(&format!("shared-{}", args.len()));
        write(
            &dir.join("Cargo.toml"),
            "[workspace]\nmembers = [\"a\", \"b\"]\n",
        );
        write(&dir.join(".gitignore"), "/target\nCargo.lock\n");
        write(
            &dir.join("a/Cargo.toml"),
            manifest("a", "1.70", "kestrelgate"),
        );
        write(&dir.join("a/src/lib.rs"), "pub mod shared;\n");
        write(&dir.join("a/src/shared.rs"), SHARED);
        write(
            &dir.join("b/Cargo.toml"),
            manifest("b", "1.56", "kestrelgate"),
        );
        write(
            &dir.join("b/src/lib.rs"),
            "#[path = \"../../a/src/shared.rs\"]\npub mod shared;\n",
        );
        commit_all(&dir);
        // Reported from the floor it is decided from.
        let audit = bounded(&dir.join("a"), &["audit"]);
        assert!(
            text(&audit.stdout).contains("`since(1.50)` holds on every compiler from 1.56 on\n"),
            "{}",
            text(&audit.stdout)
        );
        let mut all = vec!["audit", "--fix"];
        all.extend_from_slice(args);
        let (out, calls) = bounded_logged(&dir, ":", &all);
        let report = text(&out.stdout);
        assert_eq!(
            text(&out.stderr),
            "note: `a/src/shared.rs` is compiled by `a`, `b`: it is audited once, here, from 1.56 on, the \
             lowest of their minimum versions\n",
            "{:?}: {}",
            args,
            report
        );
        assert_eq!(out.status.code(), Some(0), "{:?}: {}", args, report);
        assert!(
            report.contains(
                "1 always holds, 0 never hold, 0 malformed, 2 depend on the compiler\n\
                 kestrelgate: `a`: rewrote 1 gate in 1 file; 0 findings left as they were\n"
            ),
            "{:?}: {}",
            args,
            report
        );
        assert_eq!(read(&dir.join("a/src/shared.rs")), FIXED, "{:?}", args);
        // Before and after, each over both members.
        assert_eq!(calls.len(), 2, "{:?}", calls);
        for call in &calls {
            assert!(
                call.contains("-p a") && call.contains("-p b"),
                "{:?}",
                calls
            );
        }
    }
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
    let json = bounded(&dir, &["audit", "--message-format", "kestrelgate-json"]);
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
        manifest(&test.replace('-', "_"), "1.70", "kestrelgate")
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
            None => assert!(report.contains("`: 0 gates in 0 files "), "{}", report),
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
         kestrelgate: `names_unsure`: 1 gate in 1 file from 1.70 on (rust-version), every channel: 0 always hold, 0 never hold, \
         0 malformed, 0 depend on the compiler, 1 whose name may not be kestrelgate's\n"
    );
    assert_eq!(out.status.code(), Some(1));
    let out = bounded(&dir, &["audit", "--message-format", "kestrelgate-json"]);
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

// In edition 2015 `::kestrelgate` and a `use kestrelgate::..` in any module
// name the crate root's own `kestrelgate`; a name that a glob and a
// `#[macro_use]` crate both bring is ambiguous to the compiler (E0659).
// Either way the tool cannot say the name is kestrelgate's.
#[test]
fn a_name_the_crate_root_makes_another_or_ambiguous_is_left_alone() {
    // (case, edition, the library, a line of the report; the library after `--fix`, none when kept)
    let cases: &[(&str, &str, &str, &str, Option<&str>)] = &[
        (
            "edition-2015-root-module",
            "2015",
            "extern crate my_macros;\nmod kestrelgate {\n    pub use my_macros::before;\n}\npub struct S;\n\
             mod a {\n    #[::kestrelgate::before(1.60)]\n    impl Drop for ::S {\n        fn drop(&mut self) {}\n    }\n}\n\
             mod b {\n    use kestrelgate::before;\n    #[before(1.60)]\n    pub fn kept() {}\n}\n",
            "kestrelgate: `names_edition_2015_root_module`: 0 gates in 0 files from 1.70 on",
            None,
        ),
        (
            "edition-2015-extern-crate",
            "2015",
            "extern crate kestrelgate;\nmod a {\n    use kestrelgate::since;\n    #[since(1.0)]\n    pub fn f() {}\n}\n\
             #[::kestrelgate::since(1.0)]\npub fn g() {}\n",
            "kestrelgate: `names_edition_2015_extern_crate`: rewrote 2 gates in 1 file",
            Some("extern crate kestrelgate;\nmod a {\n    pub fn f() {}\n}\npub fn g() {}\n"),
        ),
        (
            "glob-and-macro-use",
            "2018",
            "#[macro_use]\nextern crate my_macros;\nuse kestrelgate::*;\npub struct S;\n\
             #[before(1.60)]\nimpl Drop for S {\n    fn drop(&mut self) {}\n}\n",
            "  = note: not rewritten: the tool cannot tell that the name is kestrelgate's: `#[macro_use] extern crate \
             my_macros;` may bring a `before` of its own, which makes the glob's ambiguous\n",
            None,
        ),
    ];
    for (case, edition, lib, line, fixed) in cases {
        let dir = names_package(&format!("names-{}", case), lib);
        if *edition != "2018" {
            let toml = read(&dir.join("Cargo.toml"))
                .replace("edition = \"2018\"", &format!("edition = \"{}\"", edition));
            write(&dir.join("Cargo.toml"), toml);
            commit_all(&dir);
        }
        let out = bounded(&dir, &["audit", "--fix"]);
        let report = text(&out.stdout);
        assert!(report.contains(line), "{}: {}", case, report);
        assert_eq!(text(&out.stderr), "", "{}", case);
        assert_eq!(
            read(&dir.join("src/lib.rs")),
            fixed.unwrap_or(lib),
            "{}",
            case
        );
        if *edition == "2015" {
            let built = cargo_in(&dir, &["build", "--quiet"]);
            assert!(built.status.success(), "{}: {}", case, text(&built.stderr));
        }
    }
}

// Gates whose names come from elsewhere in the module tree: through
// `super::` from an inline child module, and from the import of the file
// whose `include!` splices them in.
#[test]
fn gates_named_through_super_or_an_including_files_import_are_found() {
    let lib = "use kestrelgate::since;\n\ninclude!(\"part.rs\");\n\n\
               pub mod child {\n    #[super::since(1.0)]\n    pub fn f() {}\n}\n";
    let dir = names_package("names-elsewhere", lib);
    write(&dir.join("src/part.rs"), "#[since(1.0)]\npub fn g() {}\n");
    commit_all(&dir);
    let out = bounded(&dir, &["audit"]);
    let report = text(&out.stdout);
    for place in ["--> src/lib.rs:6:14", "--> src/part.rs:1:3"] {
        assert!(report.contains(place), "{}: {}", place, report);
    }
    assert!(
        report.contains("`names_elsewhere`: 2 gates in 2 files"),
        "{}",
        report
    );
    let out = bounded(&dir, &["audit", "--fix"]);
    assert_eq!(text(&out.stderr), "");
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stdout));
    // The import stays: when its own file was planned, the other still used it.
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        "use kestrelgate::since;\n\ninclude!(\"part.rs\");\n\npub mod child {\n    pub fn f() {}\n}\n"
    );
    assert_eq!(read(&dir.join("src/part.rs")), "pub fn g() {}\n");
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
        "kestrelgate: `names_imports`: rewrote 4 gates in 1 file; removed 4 unused imports; 0 findings left as they were\n",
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
        // A comment after the item, and whitespace beyond ASCII that ends
        // its line, go with it.
        (
            "pub type C = u8; // until 1.60\u{2029} that is",
            "pub type C = u16;",
        ),
        ("pub type D = u8;\u{200e}", "pub type D = u16;"),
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
    assert_eq!(stderr_of(&out), "");
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stdout));
    assert_eq!(read(&dir.join("src/lib.rs")), after);
    assert!(
        text(&out.stdout).ends_with("rewrote 30 gates in 1 file; 0 findings left as they were\n"),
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
    let out = bounded(&dir, &["audit", "--message-format", "kestrelgate-json"]);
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

#[test]
fn fix_goes_on_until_nothing_is_left_to_do() {
    // (case, the source, the file after one run of `--fix`)
    let cases = [
        (
            "two-gates-below-a-derive",
            "#[derive(PartialEq)]\n#[kestrelgate::nightly]\n#[kestrelgate::since(1.80)]\npub struct S;\n",
            "#[kestrelgate::nightly]\n#[kestrelgate::since(1.80)]\n#[derive(PartialEq)]\npub struct S;\n",
        ),
        (
            "a-gate-that-attr-adds",
            "#[kestrelgate::attr(since(1.0), kestrelgate::before(1.0))]\npub fn f() {}\npub fn g() {}\n",
            "pub fn g() {}\n",
        ),
    ];
    for (case, source, fixed) in &cases {
        let dir = Scratch::new(&format!("rounds-{}", case));
        write(
            &dir.join("Cargo.toml"),
            manifest(&case.replace('-', "_"), "1.70", "kestrelgate"),
        );
        write(&dir.join("src/lib.rs"), source);
        let once = bounded(&dir, &["audit", "--fix", "--allow-no-vcs", "--no-check"]);
        assert_eq!(read(&dir.join("src/lib.rs")), *fixed, "{}", case);
        assert_eq!(
            once.status.code(),
            Some(0),
            "{}: {}",
            case,
            text(&once.stdout)
        );
        let twice = bounded(&dir, &["audit", "--fix", "--allow-no-vcs", "--no-check"]);
        assert_eq!(read(&dir.join("src/lib.rs")), *fixed, "{}", case);
        assert!(
            text(&twice.stdout).contains("rewrote 0 gates in 0 files"),
            "{}: {}",
            case,
            text(&twice.stdout)
        );
    }
}

// Linear and bounded; manners.

#[test]
fn a_file_of_gates_is_audited_in_fifteen_times_its_size() {
    // 8 MiB of gates of twelve bytes each: six tokens of sixteen bytes a
    // gate are eight times the file, and each use found takes 32 bytes.
    let gates = (8 << 20) / 12;
    let source = format!(
        "use kestrelgate::cfg;\npub static G: &[bool] = &[\n{}];\n",
        "cfg!(beta),\n".repeat(gates)
    );
    let dir = package("gate-dense", "gates", &source);
    let kib = 15 * source.len() as u64 / 1024;
    for format in ["human", "kestrelgate-json"] {
        let out = bounded_to(kib, &dir, &["audit", "--message-format", format]);
        assert_eq!(text(&out.stderr), "", "{}", format);
        assert_eq!(out.status.code(), Some(0), "{}", format);
        let report = text(&out.stdout);
        let summary = if format == "human" {
            format!("{} gates in 1 file", gates)
        } else {
            format!(
                "\"gates\":{},\"always\":0,\"never\":0,\"malformed\":0,\"depends\":{},",
                gates, gates
            )
        };
        assert!(report.contains(&summary), "{}", report);
    }
}

#[test]
fn a_large_file_is_read_as_a_small_one() {
    // (file, source) of a package; each file is then made large by a table at its end.
    let cases: &[&[(&str, &str)]] = &[
        &[(
            "src/lib.rs",
            "use kestrelgate::since as s;\npub fn f() {\n    #[s(1.60)]\n    fn g() {}\n    g()\n}\n",
        )],
        // An alias that another file uses through `super::*` stays.
        &[
            (
                "src/lib.rs",
                "use kestrelgate::since as s;\nmod b;\n#[s(1.60)]\npub fn f() {}\n",
            ),
            (
                "src/b.rs",
                "use super::*;\npub fn h() {\n    #[s(1.80)]\n    fn g() {}\n}\n",
            ),
        ],
        &[(
            "src/lib.rs",
            "pub fn f() -> [bool; 2] {\n    macro_rules! cfg { ($x:tt) => { false } }\n    \
             [cfg!(nightly), kestrelgate::cfg!(any(nightly, all(since(1.60))))]\n}\n\
             mod m {\n    #[derive(Debug)]\n    #[kestrelgate::since(1.60)]\n    pub struct S;\n}\n",
        )],
    ];
    let pad = format!("pub static PAD: [u8; 1] = [{}];\n", "0, ".repeat(100_000));
    for (k, files) in cases.iter().enumerate() {
        let mut seen = Vec::new();
        for padded in [false, true] {
            let dir = package(&format!("large-{}-{}", k, padded), "large", "");
            for (file, source) in files.iter() {
                let tail = if padded { pad.as_str() } else { "" };
                write(&dir.join(file), format!("{}{}", source, tail));
            }
            let audit = bounded(&dir, &["audit", "--message-format", "kestrelgate-json"]);
            let fix = bounded(&dir, &["audit", "--fix", "--allow-no-vcs", "--no-check"]);
            let after: Vec<String> = files
                .iter()
                .map(|(file, _)| read(&dir.join(file)).replace(&pad, ""))
                .collect();
            seen.push((text(&audit.stdout), text(&fix.stdout), after));
        }
        assert_eq!(seen[0], seen[1], "case {}", k);
    }
}

#[test]
fn a_file_of_one_byte_tokens_is_audited_in_four_times_its_size() {
    // 16 MiB of a table, a token every other byte, between two gates.
    let table = "0,".repeat(8 << 20);
    let source = format!(
        "#[kestrelgate::since(1.60)]\npub fn f() {{}}\npub static T: &[u8] = &[{}];\n\
         #[kestrelgate::before(1.50)]\npub fn g() {{}}\n",
        table
    );
    let dir = package("dense", "dense", &source);
    // Four times the file, cargo's own run included.
    let kib = 4 * source.len() as u64 / 1024;
    let out = bounded_to(
        kib,
        &dir,
        &["audit", "--message-format", "kestrelgate-json"],
    );
    assert_eq!(text(&out.stderr), "");
    assert_eq!(out.status.code(), Some(1));
    let report = text(&out.stdout);
    assert!(
        report.contains("\"gates\":2,\"always\":1,\"never\":1,"),
        "{}",
        report
    );
}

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
        let out = bounded(&dir, &["audit", "--message-format", "kestrelgate-json"]);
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
    let out = bounded(&dir, &["audit", "--message-format", "kestrelgate-json"]);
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
            &["audit", "--message-format", "kestrelgate-json"],
        ),
        (
            "audit",
            "-p, --package <NAME>",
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
    let out = bounded(&dir, &["audit", "--message-format", "kestrelgate-json"]);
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
            .ends_with("kestrelgate: `check_put_back`: rewrote 0 gates in 0 files; 2 findings left as they were\n"),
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
    assert_eq!(stderr_of(&out), "");
    assert_eq!(out.status.code(), Some(0));
    for (name, source) in &files {
        assert_ne!(read(&dir.join(name)), *source, "{}", name);
    }
}

#[test]
fn a_package_that_does_not_build_before_or_after_the_fix_is_put_back_unless_unchecked() {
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
            "error: `cargo check` failed after `--fix`, as it did before, so every file it rewrote is put back as it was\n  "
        ) && stderr.contains("error[E0308]: mismatched types"),
        "{}",
        stderr
    );
    assert_eq!(out.status.code(), Some(2));
    assert_eq!(read(&dir.join("src/lib.rs")), source);
    assert!(
        text(&out.stdout).contains(
            "= note: not rewritten: `cargo check` failed after the fix, so the file was put back\n"
        ),
        "{}",
        text(&out.stdout)
    );

    let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs", "--no-check"]);
    assert_eq!(
        (stderr_of(&out), out.status.code()),
        (String::new(), Some(0))
    );
    assert_eq!(
        read(&dir.join("src/lib.rs")),
        "pub fn f() -> u8 {\n    \"not a number\"\n}\n"
    );
}

#[cfg(unix)]
/// `bounded`, with the tool's cargo a script that logs each `check` to
/// `calls.log` in `dir`, runs `then` on the second, and hands the call on to
/// the real cargo.
fn bounded_logged(dir: &Path, then: &str, args: &[&str]) -> (Output, Vec<String>) {
    let real = std::env::var("CARGO").unwrap_or_else(|_| "cargo".to_string());
    let log = dir.join("calls.log");
    let script = dir.join("logged-cargo");
    write(
        &script,
        format!(
            "#!/bin/sh\nif [ \"$1\" = check ]; then\n  echo \"$*\" >>'{log}'\n  if [ \"$(wc -l <'{log}')\" -eq 2 ]; then {then}\n  fi\nfi\nexec '{real}' \"$@\"\n",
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

// A file the tool refused to read would block the compiler (a FIFO) or
// fill its memory (a link to `/dev/zero`) just as it would the tool.
#[cfg(unix)]
#[test]
fn no_check_runs_over_a_package_whose_files_were_refused() {
    type Plant = fn(&Path);
    let cases: &[(&str, Plant, &str)] = &[
        (
            "fifo",
            |m| {
                let made = Command::new("mkfifo").arg(m).status().unwrap();
                assert!(made.success());
            },
            "a FIFO, not a regular file",
        ),
        (
            "dev-zero",
            |m| std::os::unix::fs::symlink("/dev/zero", m).unwrap(),
            "a character device, not a regular file",
        ),
    ];
    for (case, plant, why) in cases {
        let dir = Scratch::new(&format!("refused-{}", case));
        write(
            &dir.join("Cargo.toml"),
            manifest("w", "1.70", "kestrelgate"),
        );
        let lib = "mod m;\n#[kestrelgate::since(1.0)]\npub fn f() {}\n";
        write(&dir.join("src/lib.rs"), lib);
        plant(&dir.join("src/m.rs"));
        let (out, calls) = bounded_logged(&dir, ":", &["audit", "--fix", "--allow-no-vcs"]);
        assert_eq!(calls, Vec::<String>::new(), "{}", case);
        assert_eq!(
            text(&out.stderr),
            format!(
                "error: cannot read `src/m.rs`: {}\n\
                 error: `w` has files that were not read, which `cargo check` would read, so the fix could not \
                 be checked and nothing was rewritten: pass `--no-check` to fix without it\n",
                why
            ),
            "{}",
            case
        );
        assert_eq!(out.status.code(), Some(2), "{}", case);
        assert_eq!(read(&dir.join("src/lib.rs")), lib, "{}", case);
    }
    // A member not asked for, whose check a shared file calls for.
    let dir = Scratch::new("refused-other-member");
    write(
        &dir.join("Cargo.toml"),
        "[workspace]\nmembers = [\"a\", \"b\"]\n",
    );
    write(
        &dir.join("a/Cargo.toml"),
        manifest("a", "1.70", "kestrelgate"),
    );
    let shared = "#[kestrelgate::since(1.0)]\npub fn f() {}\n";
    write(&dir.join("a/src/lib.rs"), shared);
    write(
        &dir.join("b/Cargo.toml"),
        manifest("b", "1.70", "kestrelgate"),
    );
    write(
        &dir.join("b/src/lib.rs"),
        "#[path = \"../../a/src/lib.rs\"]\nmod shared;\nmod m;\n",
    );
    let made = Command::new("mkfifo")
        .arg(dir.join("b/src/m.rs"))
        .status()
        .unwrap();
    assert!(made.success());
    let (out, calls) = bounded_logged(&dir.join("a"), ":", &["audit", "--fix", "--allow-no-vcs"]);
    assert_eq!(calls, Vec::<String>::new());
    assert!(
        text(&out.stderr).ends_with(
            "error: `b` has files that were not read, which `cargo check` would read, so the fix could not \
             be checked and nothing was rewritten: pass `--no-check` to fix without it\n"
        ),
        "{}",
        text(&out.stderr)
    );
    assert_eq!(out.status.code(), Some(2));
    assert_eq!(read(&dir.join("a/src/lib.rs")), shared);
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
        (stderr_of(&out), out.status.code()),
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
         error: cannot put `src/more.rs` back: it has changed since it was read; it is left as it is\n"
    );
    assert_eq!(out.status.code(), Some(2));
    assert_eq!(read(&saved), "pub const ON: bool = true; // saved\n");
    assert_eq!(
        read(&dir.join(files[0].0)),
        files[0].1,
        "the other file is put back"
    );
}

#[test]
fn a_gate_on_an_exported_macro_is_reported_and_left_alone() {
    // The crate's own `crate::m!` fails to build with the gate there, on
    // every compiler: the audit says so and points at the way around it.
    let lib = "#[kestrelgate::since(1.90)]\n#[macro_export]\nmacro_rules! m {\n    () => {\n        1\n    };\n}\n\n\
               pub fn one() -> u8 {\n    crate::m!()\n}\n";
    let dir = items_package("exported-macro", lib);
    let out = bounded(&dir, &["audit"]);
    let report = text(&out.stdout);
    let (findings, summary) = report.split_at(report.find("kestrelgate: ").unwrap());
    assert_eq!(
        findings,
        "warning: the gate `since(1.90)` is on the `#[macro_export]` macro `m`\n \
         --> src/lib.rs:1:1\n  |\n1 | #[kestrelgate::since(1.90)]\n  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^\n  |\n  \
         = help: a macro that an attribute macro makes cannot be reached by path in its own crate: `$crate::m!`, \
         `crate::m!` and `local_inner_macros` fail (`macro_expanded_macro_exports_accessed_by_absolute_paths`); \
         leave the macro ungated and put the gates inside its expansion, as \
         `#[$crate::__kestrelgate::since(..)]` through a hidden \
         `pub mod __kestrelgate { pub use kestrelgate::{..}; }` (docs/migrating.md, \"Exported macros\")\n\n"
    );
    assert!(
        summary.ends_with("1 depends on the compiler; 1 gate on a `#[macro_export]` macro\n"),
        "{}",
        summary
    );
    assert_eq!(out.status.code(), Some(1));
    let out = bounded(&dir, &["audit", "--message-format", "json"]);
    let json = text(&out.stdout);
    assert_eq!(
        json.matches("\"code\":{\"code\":\"kestrelgate::macro-export\"")
            .count(),
        1,
        "{}",
        json
    );
    assert!(json.contains("\"macro_export\":1,"), "{}", json);
    // `--fix` has nothing to write for it, and says that it left it.
    let out = bounded(&dir, &["audit", "--fix", "--allow-no-vcs"]);
    assert_eq!(out.status.code(), Some(1), "{}", text(&out.stdout));
    assert_eq!(read(&dir.join("src/lib.rs")), lib);
    assert!(
        text(&out.stdout).ends_with("rewrote 0 gates in 0 files; 1 finding left as it was\n"),
        "{}",
        text(&out.stdout)
    );
}
