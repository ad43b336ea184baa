//! `audit --toolchains`: which toolchains of a CI matrix keep each gate, and
//! the code none of them compiles, in every message format.

mod support;

use std::path::Path;
use std::process::Command;

use support::*;

/// Twins on 1.70 in a package from 1.60 on, and a `cfg!`.
const TWINS: &str = r#"#[kestrelgate::since(1.70)]
pub fn version_name() -> &'static str {
    "new"
}

#[kestrelgate::before(1.70)]
pub fn version_name() -> &'static str {
    "old"
}

pub fn fast() -> bool {
    kestrelgate::cfg!(since(1.65))
}
"#;

fn package(test: &str, lib: &str) -> Scratch {
    let dir = Scratch::new(test);
    write(
        &dir.join("Cargo.toml"),
        manifest("cov", "1.60", "kestrelgate") + "\n[workspace]\n",
    );
    std::fs::create_dir_all(dir.join("src")).unwrap();
    write(&dir.join("src/lib.rs"), lib);
    dir
}

fn audit(dir: &Path, args: &[&str]) -> (String, String, Option<i32>) {
    let out = run_in(dir, &[&["audit"], args].concat());
    (text(&out.stdout), text(&out.stderr), out.status.code())
}

const SUMMARY: &str =
    "kestrelgate: `cov`: 3 gates in 1 file from 1.60 on (rust-version), every channel: \
     0 always hold, 0 never hold, 0 malformed, 3 depend on the compiler";

#[test]
fn a_matrix_that_misses_one_side_of_the_twins_fails_naming_it() {
    let dir = package("coverage-misses", TWINS);
    let (out, err, code) = audit(&dir, &["--toolchains", "1.80", "--message-format", "short"]);
    assert_eq!(err, "");
    assert_eq!(code, Some(1), "{}", out);
    assert_eq!(
        out,
        format!(
            "src/lib.rs:1:16: note: `since(1.70)` holds on every toolchain listed: 1.80\n\
             src/lib.rs:6:16: warning: `before(1.70)` holds on no toolchain listed: this side of \
             the twins `fn version_name` is never compiled in CI\n\
             src/lib.rs:12:23: warning: `since(1.65)` holds on every toolchain listed: the code that \
             needs it `false` never runs in CI\n\
             {}; on 1.80: 2 gates never compiled in CI (1 twin built on one side only)\n",
            SUMMARY
        )
    );
}

#[test]
fn a_matrix_that_builds_both_sides_passes() {
    let dir = package("coverage-covers", TWINS);
    // `msrv` is the package's floor, as a CI job on `rust-version` builds it.
    for list in ["msrv,1.80", "1.60, 1.80"] {
        let (out, err, code) = audit(&dir, &["--toolchains", list, "--message-format", "short"]);
        assert_eq!(err, "");
        assert_eq!(code, Some(0), "{}", out);
        let first = list.split(',').next().unwrap();
        let floor = if first == "msrv" {
            "msrv (1.60.0)"
        } else {
            "1.60"
        };
        assert_eq!(
            out,
            format!(
                "src/lib.rs:1:16: note: `since(1.70)` holds on 1.80; not on {floor}\n\
                 src/lib.rs:6:16: note: `before(1.70)` holds on {floor}; not on 1.80\n\
                 src/lib.rs:12:23: note: `since(1.65)` holds on 1.80; not on {floor}\n\
                 {}; on {floor}, 1.80: 0 gates never compiled in CI\n",
                SUMMARY,
                floor = floor
            )
        );
    }
    // Without the option nothing is reported on toolchains.
    let (out, _, code) = audit(&dir, &["--message-format", "short"]);
    assert_eq!((out, code), (format!("{}\n", SUMMARY), Some(0)));
}

#[test]
fn every_format_carries_the_toolchains_of_each_gate() {
    let dir = package("coverage-formats", TWINS);
    let toolchains = r#""toolchains":[{"name":"1.80","version":"1.80.0","holds":false}]"#;
    let twin = r#""twin":{"item":"fn version_name","selector":"since(1.70)","file":"src/lib.rs","line":1,"column":16}"#;
    let rows: &[(&str, &[&str])] = &[
        (
            "human",
            &[
                "warning: `before(1.70)` holds on no toolchain listed: this side of the twins \
                 `fn version_name` is never compiled in CI\n \
                 --> src/lib.rs:6:16\n",
                "  = help: its twin under `since(1.70)` at src/lib.rs:1:16 is the only side built: \
                 add a toolchain on which `before(1.70)` holds to the CI matrix\n  \
                 = note: the toolchains listed: 1.80\n",
                "warning: `since(1.65)` holds on every toolchain listed: the code that needs it `false` \
                 never runs in CI\n  --> src/lib.rs:12:23\n",
                "   = help: add a toolchain on which it does not hold to the CI matrix, or remove the code if \
                 no user needs it\n",
                "; on 1.80: 2 gates never compiled in CI (1 twin built on one side only)\n",
            ],
        ),
        (
            "github",
            &[
                "::notice file=src/lib.rs,line=1,col=16,endLine=1,endColumn=27,\
                 title=kestrelgate%3A%3Acoverage::`since(1.70)` holds on every toolchain listed: 1.80\n",
                "::warning file=src/lib.rs,line=6,col=16,endLine=6,endColumn=28,\
                 title=kestrelgate%3A%3Aone-sided-twin::`before(1.70)` holds on no toolchain listed: \
                 this side of the twins `fn version_name` is never compiled in CI%0Ahelp: its twin",
            ],
        ),
        (
            "kestrelgate-json",
            &[
                r#"{"kind":"one-sided-twin","level":"warning","file":"src/lib.rs","line":6,"column":16,"#,
                r#""note":"the toolchains listed: 1.80","toolchains":[{"name":"1.80","version":"1.80.0","holds":false}],"#,
                twin,
                r#"{"kind":"never-built","level":"warning","file":"src/lib.rs","line":12,"column":23,"#,
                r#""toolchains":[{"name":"1.80","version":"1.80.0"}],"never_built":2,"one_sided_twins":1}"#,
            ],
        ),
        (
            "json",
            &[
                r#"{"reason":"compiler-message","package_id":""#,
                r#""code":{"code":"kestrelgate::one-sided-twin","explanation":null},"level":"warning""#,
                r#""code":{"code":"kestrelgate::coverage","explanation":null},"level":"note""#,
                toolchains,
                twin,
                r#""reason":"kestrelgate-summary""#,
                "{\"reason\":\"build-finished\",\"success\":true}\n",
            ],
        ),
    ];
    for (format, wanted) in rows {
        let (out, err, code) = audit(&dir, &["--toolchains", "1.80", "--message-format", format]);
        assert_eq!((err.as_str(), code), ("", Some(1)), "{}", format);
        for piece in *wanted {
            assert!(
                out.contains(piece),
                "{}: no\n{}\nin\n{}",
                format,
                piece,
                out
            );
        }
    }
}

#[test]
fn items_under_several_gates_and_bad_lists() {
    // Each gate holds somewhere, the item nowhere: reported once, on its last gate.
    let dir = package(
        "coverage-stacked",
        "#[kestrelgate::since(1.70)]\n#[kestrelgate::before(1.70)]\npub fn never() {}\n",
    );
    let (out, _, code) = audit(
        &dir,
        &["--toolchains", "1.60,1.80", "--message-format", "short"],
    );
    assert_eq!(code, Some(1), "{}", out);
    assert!(out.contains(
        "src/lib.rs:2:16: warning: `before(1.70)` and the other gates of its item hold together on no \
         toolchain listed: the item it gates is never compiled in CI\n"
    ), "{}", out);

    for (args, error) in [
        (
            &["--toolchains", "1.60,"][..],
            "error: `--toolchains 1.60,`: an entry is empty\n",
        ),
        (
            &["--toolchains", "1.60", "--fix"][..],
            "error: `--toolchains` does not go with `--fix`: run it after the fix\n",
        ),
    ] {
        let (out, err, code) = audit(&dir, args);
        assert_eq!((out.as_str(), err.as_str(), code), ("", error, Some(2)));
    }
}

#[test]
fn what_is_never_compiled_on_1_80() {
    // Each source, and the warnings of `--toolchains 1.80` on it.
    let rows: &[(&str, &[&str])] = &[
        (
            "pub struct S;\nimpl S {\n    #[kestrelgate::since(1.70)]\n    pub fn m(&self) {}\n    \
             #[kestrelgate::before(1.70)]\n    pub fn m(&self) {}\n}\n",
            &["src/lib.rs:5:20: warning: `before(1.70)` holds on no toolchain listed: this side of the twins \
               `fn m` is never compiled in CI"],
        ),
        (
            "pub struct S;\n#[kestrelgate::since(1.70)]\nimpl std::fmt::Debug for S {\n    fn fmt(&self, _: \
             &mut std::fmt::Formatter) -> std::fmt::Result { Ok(()) }\n}\n#[kestrelgate::before(1.70)]\nimpl \
             std::fmt::Debug for S {\n    fn fmt(&self, _: &mut std::fmt::Formatter) -> std::fmt::Result { Ok(()) \
             }\n}\n",
            &["src/lib.rs:6:16: warning: `before(1.70)` holds on no toolchain listed: this side of the twins \
               `impl std::fmt::Debug for S` is never compiled in CI"],
        ),
        // One name in two modules: no twins.
        (
            "mod a {\n    #[kestrelgate::since(1.70)]\n    pub fn f() {}\n}\nmod b {\n    \
             #[kestrelgate::before(1.70)]\n    pub fn f() {}\n}\n",
            &["src/lib.rs:6:20: warning: `before(1.70)` holds on no toolchain listed: the item it gates is never \
               compiled in CI"],
        ),
        (
            "#[kestrelgate::attr(before(1.70), inline)]\npub fn g() {}\n",
            &["src/lib.rs:1:21: warning: `before(1.70)` holds on no toolchain listed: the item is never compiled \
               with what `attr` adds in CI"],
        ),
        (
            "pub fn old() -> bool {\n    kestrelgate::cfg!(before(1.70))\n}\n",
            &["src/lib.rs:2:23: warning: `before(1.70)` holds on no toolchain listed: the code that needs it \
               `true` never runs in CI"],
        ),
        // The other side of a `cfg!`: the code that needs it `false`.
        (
            "pub fn pick() -> u8 {\n    if kestrelgate::cfg!(since(1.70)) {\n        1\n    } else {\n        \
             2\n    }\n}\n",
            &["src/lib.rs:2:26: warning: `since(1.70)` holds on every toolchain listed: its `else` block never \
               runs in CI"],
        ),
        (
            "pub fn pick() -> u8 {\n    if kestrelgate::cfg!(before(1.70)) {\n        1\n    } else {\n        \
             2\n    }\n}\n",
            &["src/lib.rs:2:26: warning: `before(1.70)` holds on no toolchain listed: its `if` block never runs \
               in CI"],
        ),
        // An `if` without `else` that always runs leaves no code out.
        (
            "pub fn tidy(v: &mut Vec<u8>) {\n    if kestrelgate::cfg!(since(1.70)) {\n        v.clear();\n    \
             }\n}\npub const NEW: bool = kestrelgate::cfg!(since(1.70));\n",
            &["src/lib.rs:6:41: warning: `since(1.70)` holds on every toolchain listed: the code that needs it \
               `false` never runs in CI"],
        ),
        // Inside a scope, as outside: twins in a body, a field.
        (
            "#[kestrelgate::scope]\npub fn f() -> u8 {\n    #[kestrelgate::since(1.70)]\n    fn g() -> u8 { 1 }\n    \
             #[kestrelgate::before(1.70)]\n    fn g() -> u8 { 2 }\n    g()\n}\n#[kestrelgate::scope]\npub struct S \
             {\n    #[kestrelgate::before(1.70)]\n    pub old: u8,\n}\n",
            &[
                "src/lib.rs:5:20: warning: `before(1.70)` holds on no toolchain listed: this side of the twins \
                 `fn g` is never compiled in CI",
                "src/lib.rs:11:20: warning: `before(1.70)` holds on no toolchain listed: the item it gates is \
                 never compiled in CI",
            ],
        ),
        // A `cfg(P)` may go either way: only the version part alone warns.
        (
            "#[kestrelgate::all(before(1.70), cfg(unix))]\npub fn f() {}\n#[kestrelgate::any(since(1.70), \
             cfg(unix))]\npub fn g() {}\n#[kestrelgate::all(since(1.70), cfg(unix))]\npub fn h() {}\npub const A: \
             bool = kestrelgate::cfg!(any(since(1.70), cfg(unix)));\npub const B: bool = \
             kestrelgate::cfg!(all(since(1.70), cfg(unix)));\n",
            &[
                "src/lib.rs:1:16: warning: `all(before(1.70), cfg(unix))` holds on no toolchain listed: the item \
                 it gates is never compiled in CI",
                "src/lib.rs:7:39: warning: `any(since(1.70), cfg(unix))` holds on every toolchain listed: the \
                 code that needs it `false` never runs in CI",
            ],
        ),
        // Twins of which neither side is built: each is a gate none keeps.
        (
            "#[kestrelgate::beta]\npub fn f() {}\n#[kestrelgate::nightly]\npub fn f() {}\n",
            &[
                "src/lib.rs:1:16: warning: `beta` holds on no toolchain listed: the item it gates is never \
                 compiled in CI",
                "src/lib.rs:3:16: warning: `nightly` holds on no toolchain listed: the item it gates is never \
                 compiled in CI",
            ],
        ),
    ];
    for (k, (lib, wanted)) in rows.iter().enumerate() {
        let dir = package(&format!("coverage-row-{}", k), lib);
        let (out, err, code) = audit(&dir, &["--toolchains", "1.80", "--message-format", "short"]);
        assert_eq!(err, "", "{}", lib);
        let warnings: Vec<&str> = out.lines().filter(|l| l.contains(": warning: ")).collect();
        assert_eq!(&warnings, wanted, "{}", lib);
        assert_eq!(code, Some(1), "{}", out);
    }
}

/// The `release:` line of `rustup run NAME rustc -vV`, such as `1.95.0` or
/// `1.97.0-nightly`.
fn rustup_release(name: &str) -> String {
    let out = Command::new("rustup")
        .args(["run", name, "rustc", "-vV"])
        .output()
        .unwrap();
    let said = text(&out.stdout);
    let release = said.lines().find_map(|l| l.strip_prefix("release: "));
    release
        .unwrap_or_else(|| panic!("`rustup run {} rustc -vV` printed {:?}", name, said))
        .to_owned()
}

#[test]
fn rustup_names_resolve_to_what_their_compilers_say() {
    if Command::new("rustup").arg("--version").output().is_err() {
        eprintln!("skipped: no `rustup` on PATH to resolve `stable` and `nightly` with");
        return;
    }
    let (stable, nightly) = (rustup_release("stable"), rustup_release("nightly"));
    let lib = format!(
        "{}\n#[kestrelgate::nightly]\npub const NIGHTLY: bool = true;\n",
        TWINS
    );
    let dir = package("coverage-rustup", &lib);
    let (out, err, code) = audit(
        &dir,
        &["--toolchains", "msrv,stable", "--message-format", "short"],
    );
    assert_eq!((err.as_str(), code), ("", Some(1)), "{}", out);
    assert!(
        out.contains(
            "src/lib.rs:15:16: warning: `nightly` holds on no toolchain listed: the item it gates is never \
             compiled in CI\n"
        ),
        "{}",
        out
    );
    assert!(
        out.contains(&format!("; on msrv (1.60.0), stable ({}): ", stable)),
        "{}",
        out
    );

    let (out, err, code) = audit(
        &dir,
        &[
            "--toolchains",
            "msrv,stable,nightly",
            "--message-format",
            "short",
        ],
    );
    assert_eq!((err.as_str(), code), ("", Some(0)), "{}", out);
    // A nightly is its release and the date after its commit, as the library reads it.
    let release = nightly.strip_suffix("-nightly").unwrap_or(&nightly);
    assert!(
        out.contains(&format!(
            "src/lib.rs:15:16: note: `nightly` holds on nightly ({}-nightly ",
            release
        )),
        "{}",
        out
    );

    let (out, err, code) = audit(&dir, &["--toolchains", "stable,no-such-toolchain"]);
    assert_eq!((out.as_str(), code), ("", Some(2)));
    assert!(
        err.starts_with(
            "error: `--toolchains`: `no-such-toolchain` is neither a release number like 1.70, nor `msrv`, \
             nor a toolchain that `rustup run no-such-toolchain rustc -vV` resolves: "
        ),
        "{}",
        err
    );
}

#[test]
fn msrv_is_each_members_own_floor() {
    let dir = Scratch::new("coverage-workspace");
    write(
        &dir.join("Cargo.toml"),
        "[workspace]\nmembers = [\"old\", \"new\"]\n",
    );
    for (name, floor) in [("old", "1.60"), ("new", "1.75")] {
        std::fs::create_dir_all(dir.join(name).join("src")).unwrap();
        write(
            &dir.join(name).join("Cargo.toml"),
            manifest(name, floor, "kestrelgate"),
        );
        write(
            &dir.join(name).join("src/lib.rs"),
            "#[kestrelgate::before(1.70)]\npub fn legacy() {}\n",
        );
    }
    let (out, err, code) = audit(
        &dir,
        &[
            "--workspace",
            "--toolchains",
            "msrv",
            "--message-format",
            "short",
        ],
    );
    assert_eq!((err.as_str(), code), ("", Some(1)), "{}", out);
    let findings: Vec<&str> = out
        .lines()
        .filter(|l| !l.starts_with("kestrelgate: "))
        .collect();
    assert_eq!(
        findings,
        [
            "new/src/lib.rs:1:16: warning: `before(1.70)` holds on no compiler from 1.75 on",
            "new/src/lib.rs:1:16: warning: `before(1.70)` holds on no toolchain listed: the item it gates is never compiled in CI",
            "old/src/lib.rs:1:16: note: `before(1.70)` holds on every toolchain listed: msrv (1.60.0)",
        ]
    );
}

#[test]
fn code_no_compiler_from_the_floor_builds_is_advised_removal() {
    let lib = "#[kestrelgate::since(1.26)]\npub fn name() -> u8 {\n    1\n}\n\n\
               #[kestrelgate::before(1.26)]\npub fn name() -> u8 {\n    2\n}\n\n\
               pub const NEW: bool = kestrelgate::cfg!(since(1.0));\n";
    let dir = package("coverage-settled", lib);
    let (out, err, code) = audit(&dir, &["--toolchains", "1.80"]);
    assert_eq!((err.as_str(), code), ("", Some(1)), "{}", out);
    for help in [
        "  = help: its twin under `since(1.26)` at src/lib.rs:1:16 is the only side built: it holds on no \
         compiler from 1.60 on, so no toolchain can cover it: remove the item together with the attribute, \
         as `audit --fix` does\n",
        "   = help: it holds on every compiler from 1.60 on, so no toolchain can cover it: replace it with \
         `true`, as `audit --fix` does\n",
    ] {
        assert!(out.contains(help), "no\n{}\nin\n{}", help, out);
    }
    assert!(!out.contains("add a toolchain"), "{}", out);

    // Which `--fix` does: what is left holds on the matrix, and none of it is dead.
    commit_all(&dir);
    let out = run_in(&dir, &["audit", "--fix", "--no-check"]);
    assert_eq!(out.status.code(), Some(0), "{}", text(&out.stdout));
    let (out, _, code) = audit(&dir, &["--toolchains", "1.80"]);
    assert_eq!(code, Some(0), "{}", out);
}

#[test]
fn a_toolchain_below_the_floor_is_noted() {
    let dir = package("coverage-below", TWINS);
    let (out, err, _) = audit(
        &dir,
        &[
            "--toolchains",
            "1.30,1.60.0,1.80",
            "--message-format",
            "short",
        ],
    );
    assert_eq!(
        err,
        "note: the toolchain 1.30 of `--toolchains` is below 1.60, the floor of `cov` (rust-version), \
         which the audit starts from\n",
        "{}",
        out
    );
    let (out, err, _) = audit(
        &dir,
        &[
            "--toolchains",
            "1.30,1.80",
            "--message-format",
            "kestrelgate-json",
        ],
    );
    assert_eq!(err, "");
    assert!(
        out.contains(r#""one_sided_twins":0,"toolchains_below_floor":["1.30"]}"#),
        "{}",
        out
    );
}

#[test]
fn a_cfg_operand_decides_where_the_version_part_does_not() {
    let dir = package(
        "coverage-cfg",
        "#[kestrelgate::all(since(1.70), cfg(unix))]\npub fn f() {}\n\
         #[kestrelgate::scope]\npub fn g(x: u8) -> u8 {\n    match x {\n        \
         #[kestrelgate::any(before(1.70), cfg(feature = \"x\"))]\n        0 => 1,\n        _ => 2,\n    }\n}\n",
    );
    let (out, err, code) = audit(
        &dir,
        &["--toolchains", "1.60,1.80", "--message-format", "short"],
    );
    assert_eq!((err.as_str(), code), ("", Some(0)), "{}", out);
    assert!(out.starts_with(
        "src/lib.rs:1:16: note: `all(since(1.70), cfg(unix))` holds on 1.80 as its `cfg` decides; not on 1.60\n\
         src/lib.rs:6:24: note: `any(before(1.70), cfg(feature = \"x\"))` holds on 1.60; on 1.80 as its `cfg` \
         decides\n"
    ), "{}", out);
    // Where the compiler decides, a record says neither.
    let (out, _, _) = audit(
        &dir,
        &[
            "--toolchains",
            "1.60,1.80",
            "--message-format",
            "kestrelgate-json",
        ],
    );
    assert!(out.contains(
        r#""toolchains":[{"name":"1.60","version":"1.60.0","holds":false},{"name":"1.80","version":"1.80.0","holds":null}]"#
    ), "{}", out);
}
