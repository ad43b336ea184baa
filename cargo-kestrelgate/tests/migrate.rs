//! `migrate --dry-run` on a small package written here and on a real crate
//! from Debian's registry: the mapping, where each part came from, every
//! edit, and what keeps the build script; nothing is written.

mod support;

use std::path::Path;
use support::*;

/// A copy of each file below `dir`, to show that a dry run writes nothing.
fn snapshot(dir: &Path) -> Vec<(String, String)> {
    let mut files = Vec::new();
    let mut stack = vec![dir.to_path_buf()];
    while let Some(d) = stack.pop() {
        for entry in std::fs::read_dir(&d).unwrap() {
            let path = entry.unwrap().path();
            if path.is_dir() {
                stack.push(path);
            } else {
                files.push((path.display().to_string(), read(&path)));
            }
        }
    }
    files.sort();
    files
}

#[test]
fn a_dry_run_reports_the_mapping_and_every_edit() {
    let dir = Scratch::new("migrate-dry-run");
    write(
        &dir.join("Cargo.toml"),
        "[package]\nname = \"probed\"\nversion = \"0.1.0\"\nedition = \"2018\"\nbuild = \"build.rs\"\n\n[workspace]\n",
    );
    write(
        &dir.join("build.rs"),
        "fn main() {\n\
         \x20   let ac = autocfg::new();\n\
         \x20   if ac.probe_rustc_version(1, 36) { autocfg::emit(\"has_alloc\"); }\n\
         \x20   if ac.probe_path(\"std::ptr::addr_of\") { autocfg::emit(\"has_addr_of\"); }\n\
         }\n",
    );
    write(
        &dir.join("src/lib.rs"),
        "#[cfg(all(has_alloc, feature = \"std\"))]\npub fn a() {}\n\
         pub fn b() -> bool { cfg!(has_addr_of) }\n",
    );
    let before = snapshot(&dir);
    let out = run_in(
        &dir,
        &["migrate", "--dry-run", "--cfg", "has_addr_of=since(1.51)"],
    );
    assert_eq!(text(&out.stderr), "");
    assert_eq!(
        text(&out.stdout),
        "migrate `probed` (dry run: nothing is written)\n\
         \x20 mapping:\n\
         \x20   has_addr_of = since(1.51)    (given)\n\
         \x20   has_alloc = since(1.36)    (inferred at build.rs:3)\n\
         \x20 edits:\n\
         \x20   src/lib.rs:1:1: `#[cfg(all(has_alloc, feature = \"std\"))]` becomes \
         `#[kestrelgate::all(since(1.36), cfg(feature = \"std\"))]`\n\
         \x20   src/lib.rs:3:22: `cfg!(has_addr_of)` becomes `kestrelgate::cfg!(since(1.51))`\n\
         \x20   Cargo.toml: `kestrelgate = \"0.1.0\"` added to `[dependencies]` unless it is there\n\
         \x20 `build.rs` is accounted for: it goes, with the manifest's `build` key\n"
    );
    assert_eq!(out.status.code(), Some(0));
    assert_eq!(snapshot(&dir), before);

    let out = run_in(&dir, &["migrate"]);
    assert_eq!(out.status.code(), Some(2));
    let out = run_in(&dir, &["migrate", "--dry-run", "--cfg", "x=since(1.2"]);
    assert_eq!(out.status.code(), Some(2));
}

/// semver's hand-written `rustc --version` probe, from `librust-semver-dev`.
#[test]
fn a_dry_run_on_semver_from_debian() {
    let found = std::fs::read_dir("/usr/share/cargo/registry")
        .ok()
        .and_then(|d| {
            d.filter_map(|e| e.ok()).map(|e| e.path()).find(|p| {
                p.file_name()
                    .unwrap()
                    .to_string_lossy()
                    .starts_with("semver-1.")
            })
        })
    else {
        eprintln!(
            "skipped: no semver in /usr/share/cargo/registry (apt-get install librust-semver-dev)"
        );
        return;
    };
    let dir = Scratch::new("migrate-semver");
    copy_dir(&crate_dir, &dir);
    let manifest = read(&dir.join("Cargo.toml"));
    write(&dir.join("Cargo.toml"), manifest + "\n[workspace]\n");
    let out = run_in(&dir, &["migrate", "--dry-run"]);
    let report = text(&out.stdout);
    assert_eq!(
        out.status.code(),
        Some(0),
        "{}{}",
        report,
        text(&out.stderr)
    );
    for line in [
        "    no_alloc_crate = before(1.36)    (inferred at build.rs:21)\n",
        "    no_nonzero_bitscan = before(1.53)    (inferred at build.rs:60)\n",
        "    src/lib.rs:89:1: `#[cfg(not(no_alloc_crate))]` becomes `#[kestrelgate::since(1.36)]`\n",
        "    src/lib.rs:188:1: `#[cfg_attr(no_const_vec_new, derive(Default))]` becomes \
         `#[kestrelgate::attr(before(1.39), derive(Default))]`\n",
        "    src/parse.rs:83:5: the item that holds inner gates gets `#[kestrelgate::scope]`\n",
        "    tests/util/mod.rs:6:1: `#[cfg_attr(not(no_track_caller), track_caller)]` becomes \
         `#[kestrelgate::attr(since(1.46), track_caller)]`\n",
        "  `build.rs` stays, for:\n    `no_alloc_crate`, which an inner attribute tests\n",
        "  lines of it that serve nothing once migrated: build.rs:15, build.rs:27, build.rs:33, \
         build.rs:45, build.rs:60\n",
    ] {
        assert!(report.contains(line), "no {:?} in\n{}", line, report);
    }
}
