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
         \x20   Cargo.toml: `kestrelgate = \"0.1.0\"` added to `[dependencies]` unless it is there, \
         and its `build` key removed\n\
         \x20 `build.rs` is accounted for: it goes, with the manifest's `build` key\n"
    );
    assert_eq!(out.status.code(), Some(0));
    assert_eq!(snapshot(&dir), before);

    let out = run_in(&dir, &["migrate"]);
    assert_eq!(out.status.code(), Some(2));
    let out = run_in(&dir, &["migrate", "--dry-run", "--cfg", "x=since(1.2"]);
    assert_eq!(out.status.code(), Some(2));
}

/// semver's hand-written `rustc --version` probe, from `librust-semver-dev`:
/// the dry run's mapping and edits, then the migration, inner gates and
/// `cfg_attr` included, with its tests as before on each compiler; the
/// script stays for the inner attributes.
#[test]
fn migrating_semver_from_debian_keeps_its_tests() {
    let dir = match debian_copy("semver-1.", "migrate-semver") {
        Some(dir) => dir,
        None => return,
    };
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
    let before = results_everywhere(&dir);
    let out = run_in(&dir, &["migrate"]);
    let report = text(&out.stdout);
    assert_eq!(
        out.status.code(),
        Some(0),
        "{}{}",
        report,
        text(&out.stderr)
    );
    assert!(
        report.ends_with("migrated: 10 files written, and `cargo check` passes\n"),
        "{}",
        report
    );
    assert!(dir.join("build.rs").exists());
    for (c, results) in before {
        assert_eq!(test_results(&dir, c), results, "on {}", c);
    }
}

/// A crate of Debian's registry, by the start of its folder's name.
fn debian_crate(prefix: &str) -> Option<std::path::PathBuf> {
    std::fs::read_dir("/usr/share/cargo/registry")
        .ok()?
        .filter_map(|e| e.ok())
        .map(|e| e.path())
        .find(|p| p.file_name().unwrap().to_string_lossy().starts_with(prefix))
}

/// The tests `cargo test` ran in `dir` and how each ended, sorted, with the
/// compiler `how` names: `stable`, `nightly` or `debian` (Debian's 1.63).
fn test_results(dir: &Path, how: &str) -> Vec<String> {
    let mut command = if how == "debian" {
        // Debian's cargo reads no lock file a newer one wrote.
        let _ = std::fs::remove_file(dir.join("Cargo.lock"));
        let mut c = std::process::Command::new("/usr/bin/cargo");
        c.env("RUSTC", "/usr/bin/rustc")
            .env("RUSTDOC", "/usr/bin/rustdoc");
        c
    } else {
        let mut c = std::process::Command::new("cargo");
        c.arg(format!("+{}", how))
            .env_remove("RUSTC")
            .env_remove("RUSTDOC");
        c
    };
    let out = command
        .args(["test", "--quiet"])
        .current_dir(dir)
        .env(
            "CARGO_TARGET_DIR",
            shared_target().join(format!("migrate-{}", how)),
        )
        .env_remove("RUSTFLAGS")
        .env_remove("CARGO_BUILD_RUSTC")
        .output()
        .unwrap();
    let stdout = text(&out.stdout);
    assert!(
        out.status.success(),
        "cargo test on {}:\n{}{}",
        how,
        stdout,
        text(&out.stderr)
    );
    let mut lines: Vec<String> = stdout
        .lines()
        .filter(|l| l.starts_with("test ") || l.starts_with("running "))
        .map(|l| l.split(" finished in").next().unwrap().to_string())
        .collect();
    lines.sort();
    lines
}

/// The compilers at hand besides stable.
fn other_compilers() -> Vec<&'static str> {
    let mut out = Vec::new();
    let nightly = std::process::Command::new("rustup")
        .args(["run", "nightly", "rustc", "-V"])
        .output();
    if nightly.map(|o| o.status.success()).unwrap_or(false) {
        out.push("nightly");
    }
    if Path::new("/usr/bin/cargo").exists() && Path::new("/usr/bin/rustc").exists() {
        out.push("debian");
    }
    out
}

/// A copy of Debian's crate whose folder starts with `prefix`, built offline
/// from Debian's registry with this checkout's kestrelgate, committed to
/// git; None when the crate is not installed.
fn debian_copy(prefix: &str, test: &str) -> Option<Scratch> {
    let crate_dir = match debian_crate(prefix) {
        Some(dir) => dir,
        None => {
            eprintln!("skipped: no {} in /usr/share/cargo/registry", prefix);
            return None;
        }
    };
    let dir = Scratch::new(test);
    copy_dir(&crate_dir, &dir);
    let _ = std::fs::remove_file(dir.join(".cargo-checksum.json"));
    write(
        &dir.join(".cargo/config.toml"),
        "[source.crates-io]\nreplace-with = \"debian\"\n\n\
         [source.debian]\ndirectory = \"/usr/share/cargo/registry\"\n\n[net]\noffline = true\n",
    );
    let manifest = read(&dir.join("Cargo.toml"));
    write(
        &dir.join("Cargo.toml"),
        format!(
            "{}\n[workspace]\n\n[patch.crates-io]\nkestrelgate = {{ path = {:?} }}\n",
            manifest,
            library()
        ),
    );
    write(&dir.join(".gitignore"), "Cargo.lock\n/target\n");
    commit_all(&dir);
    Some(dir)
}

/// The results of `cargo test` on every compiler at hand, stable first.
fn results_everywhere(dir: &Path) -> Vec<(&'static str, Vec<String>)> {
    let mut compilers = vec!["stable"];
    compilers.extend(other_compilers());
    compilers
        .into_iter()
        .map(|c| (c, test_results(dir, c)))
        .collect()
}

/// lock_api's autocfg probe, from `librust-lock-api-dev`: every use becomes a
/// gate, the build script goes, and its tests pass as before on each compiler.
#[test]
fn migrating_lock_api_from_debian_keeps_its_tests() {
    let dir = match debian_copy("lock_api-0.4", "migrate-lock-api") {
        Some(dir) => dir,
        None => return,
    };
    let before = results_everywhere(&dir);

    let out = run_in(&dir, &["migrate"]);
    let report = text(&out.stdout);
    assert_eq!(
        out.status.code(),
        Some(0),
        "{}{}",
        report,
        text(&out.stderr)
    );
    assert!(
        report.contains("    has_const_fn_trait_bound = since(1.61)    (inferred at build.rs:5)\n")
    );
    assert!(report.ends_with(
        "  `build.rs` is accounted for: it goes, with the manifest's `build` key\n\
         migrated: 4 files written, 1 build script removed, and `cargo check` passes\n"
    ));
    assert!(!dir.join("build.rs").exists());
    assert!(read(&dir.join("src/mutex.rs"))
        .contains("    #[kestrelgate::since(1.61)]\n    #[inline]\n    pub const fn new"));
    assert!(read(&dir.join("Cargo.toml")).ends_with("\n[dependencies]\nkestrelgate = \"0.1.0\"\n"));
    for (c, results) in before {
        assert_eq!(test_results(&dir, c), results, "on {}", c);
    }
}

/// A migration that breaks the build is put back whole: here a gate below a
/// derive, whose impl then outlives the type the gate removes.
#[test]
fn a_migration_that_breaks_the_build_is_put_back() {
    let dir = Scratch::new("migrate-put-back");
    let manifest = format!(
        "[package]\nname = \"exported\"\nversion = \"0.1.0\"\nedition = \"2018\"\n\n\
         [dependencies]\nkestrelgate = {{ path = {:?} }}\n\n[workspace]\n",
        library()
    );
    write(&dir.join("Cargo.toml"), &manifest);
    let script = "use std::process::Command;\n\
                  fn main() {\n    let minor = match minor() { Some(m) => m, None => return };\n    \
                  if minor >= 40 { println!(\"cargo:rustc-cfg=modern\"); }\n}\n\
                  fn minor() -> Option<u32> {\n    let rustc = std::env::var_os(\"RUSTC\")?;\n    \
                  let out = Command::new(rustc).arg(\"--version\").output().ok()?;\n    \
                  let text = String::from_utf8(out.stdout).ok()?;\n    \
                  text.split('.').nth(1)?.parse().ok()\n}\n";
    write(&dir.join("build.rs"), script);
    let lib = "#[derive(Debug)]\n#[cfg(not(modern))]\npub struct Old;\npub fn f() -> i32 { 1 }\n";
    write(&dir.join("src/lib.rs"), lib);
    write(&dir.join(".gitignore"), "Cargo.lock\n/target\n");
    commit_all(&dir);
    let out = run_in(&dir, &["migrate"]);
    let err = text(&out.stderr);
    assert_eq!(out.status.code(), Some(2), "{}{}", text(&out.stdout), err);
    assert!(
        err.contains("after the migration, so every file it wrote is put back as it was"),
        "{}",
        err
    );
    assert_eq!(read(&dir.join("src/lib.rs")), lib);
    assert_eq!(read(&dir.join("Cargo.toml")), manifest);
    assert_eq!(read(&dir.join("build.rs")), script);
}
