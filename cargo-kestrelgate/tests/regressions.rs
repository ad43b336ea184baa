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

// Each case is a clean, committed checkout and a plain `audit --fix`, no
// flags. A save between the read and the rename cannot be timed end to end;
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
            "kestrelgate: rewrote 1 gate in 1 file; 0 findings left as they were\n",
            &["out/authorized_keys"],
        ),
        (
            "planted-dangling-link",
            |pkg, out| symlink(out.join("created"), pkg.join("src/lib.rs.kestrelgate-fix")).unwrap(),
            0,
            "kestrelgate: rewrote 1 gate in 1 file; 0 findings left as they were\n",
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

        let run = bounded(&pkg, &["audit", "--fix"]);
        let report = text(&run.stdout);
        assert_eq!(text(&run.stderr), "", "{}", case);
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
        let out = bounded(&pkg, &["audit", "--fix", "--allow-no-vcs"]);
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

// Names as the compiler resolves them; gates inside macro arguments; imports.

// Item ends; attribute macros above a gate; line endings.

// Linear and bounded; manners.

// The check after `--fix`.
