//! What the end-to-end tests of `--fix`, workspaces and cargo's manners
//! share: scratch folders, fixture copies, and running the tool.

#![allow(dead_code)]

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};

pub const TOOL: &str = env!("CARGO_BIN_EXE_cargo-kestrelgate");

/// The package name under which messages show a fixed example date.
pub const TEST_PACKAGE: &str = "kestrelgate-tests";

pub fn fixtures() -> PathBuf {
    Path::new(env!("CARGO_MANIFEST_DIR")).join("tests/fixtures")
}

/// The library's own folder, for path dependencies.
pub fn library() -> PathBuf {
    Path::new(env!("CARGO_MANIFEST_DIR"))
        .parent()
        .unwrap()
        .canonicalize()
        .unwrap()
}

/// One target folder for every package the tests build or the tool checks
/// after `--fix`, so that the library is built once.
pub fn shared_target() -> PathBuf {
    Path::new(env!("CARGO_TARGET_TMPDIR")).join("packages")
}

/// A folder of its own for one test, removed when the test is done.
pub struct Scratch(PathBuf);

impl Scratch {
    pub fn new(test: &str) -> Scratch {
        let dir = env::temp_dir().join(format!("kestrelgate-{}-{}", std::process::id(), test));
        let _ = fs::remove_dir_all(&dir);
        fs::create_dir_all(&dir).unwrap();
        Scratch(dir.canonicalize().unwrap())
    }
}

impl Drop for Scratch {
    fn drop(&mut self) {
        make_writable(&self.0);
        let _ = fs::remove_dir_all(&self.0);
    }
}

fn make_writable(dir: &Path) {
    if let Ok(entries) = fs::read_dir(dir) {
        for entry in entries.flatten() {
            let path = entry.path();
            if let Ok(meta) = fs::symlink_metadata(&path) {
                // Setting a link's mode sets its target's: a test's link may
                // point anywhere, even at `/dev/zero`.
                if meta.file_type().is_symlink() {
                    continue;
                }
                let mut perms = meta.permissions();
                #[allow(clippy::permissions_set_readonly_false)]
                perms.set_readonly(false);
                let _ = fs::set_permissions(&path, perms);
                if meta.is_dir() {
                    make_writable(&path);
                }
            }
        }
    }
}

impl std::ops::Deref for Scratch {
    type Target = Path;
    fn deref(&self) -> &Path {
        &self.0
    }
}

pub fn copy_dir(from: &Path, to: &Path) {
    fs::create_dir_all(to).unwrap();
    for entry in fs::read_dir(from).unwrap() {
        let entry = entry.unwrap();
        let target = to.join(entry.file_name());
        if entry.file_type().unwrap().is_dir() {
            copy_dir(&entry.path(), &target);
        } else {
            fs::copy(entry.path(), &target).unwrap();
        }
    }
}

pub fn write(path: &Path, content: impl AsRef<[u8]>) {
    fs::create_dir_all(path.parent().unwrap()).unwrap();
    fs::write(path, content).unwrap();
}

pub fn read(path: &Path) -> String {
    fs::read_to_string(path).unwrap()
}

/// The tool run in `dir` with `args`, in the environment the tests run in;
/// the example date in messages is fixed, and the check after `--fix` builds
/// in the shared target folder.
pub fn tool_in_env(dir: &Path, args: &[&str]) -> Command {
    let mut command = Command::new(TOOL);
    command
        .args(args)
        .current_dir(dir)
        .env("CARGO_PKG_NAME", TEST_PACKAGE)
        .env("CARGO_TARGET_DIR", shared_target());
    command
}

/// The same, with no compiler or colour chosen by that environment.
pub fn tool(dir: &Path, args: &[&str]) -> Command {
    let mut command = tool_in_env(dir, args);
    command
        .env_remove("RUSTC")
        .env_remove("CARGO_BUILD_RUSTC")
        .env_remove("RUSTFLAGS")
        .env_remove("CARGO_TERM_COLOR")
        .env_remove("NO_COLOR");
    command
}

pub fn run_in(dir: &Path, args: &[&str]) -> Output {
    tool(dir, args).output().unwrap()
}

pub fn run_in_env(dir: &Path, args: &[&str]) -> Output {
    tool_in_env(dir, args).output().unwrap()
}

pub fn text(bytes: &[u8]) -> String {
    String::from_utf8(bytes.to_vec()).unwrap()
}

/// `git` in `dir` with a configuration of its own, whatever the user's says.
pub fn git(dir: &Path, args: &[&str]) {
    let out = Command::new("git")
        .args([
            "-c",
            "user.name=kestrelgate",
            "-c",
            "user.email=kestrelgate@example.invalid",
            "-c",
            "commit.gpgsign=false",
            "-c",
            "init.defaultBranch=main",
        ])
        .args(args)
        .current_dir(dir)
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_CONFIG_GLOBAL", "/dev/null")
        .output()
        .unwrap();
    assert!(
        out.status.success(),
        "git {:?}: {}",
        args,
        text(&out.stderr)
    );
}

/// `dir` as a git repository with everything in it committed.
pub fn commit_all(dir: &Path) {
    git(dir, &["init", "-q"]);
    git(dir, &["add", "-A"]);
    git(dir, &["commit", "-q", "-m", "fixture"]);
}

/// The first line of what `cargo metadata` says on standard error in `dir`,
/// from the cargo that runs the tests.
pub fn cargo_error(dir: &Path) -> String {
    let cargo = env::var_os("CARGO").unwrap_or_else(|| "cargo".into());
    let out = Command::new(cargo)
        .args([
            "metadata",
            "--no-deps",
            "--format-version",
            "1",
            "--color",
            "never",
        ])
        .current_dir(dir)
        .output()
        .unwrap();
    let stderr = text(&out.stderr);
    let first = stderr
        .lines()
        .find(|line| line.starts_with("error: "))
        .unwrap_or("");
    format!("{}\n", first)
}

/// A manifest for a package `name` that depends on the library, by the
/// name `dependency`.
pub fn manifest(name: &str, rust_version: &str, dependency: &str) -> String {
    let path = library().display().to_string();
    let dep = if dependency == "kestrelgate" {
        format!("kestrelgate = {{ path = {:?} }}", path)
    } else {
        format!(
            "{} = {{ package = \"kestrelgate\", path = {:?} }}",
            dependency, path
        )
    };
    format!(
        "[package]\nname = \"{}\"\nversion = \"0.1.0\"\nedition = \"2018\"\nrust-version = \"{}\"\n\n[dependencies]\n{}\n",
        name, rust_version, dep
    )
}

/// What a run printed on standard error, less the note that a dependency
/// has become unused, which a fix that removes a package's last gate adds.
pub fn stderr_of(out: &Output) -> String {
    text(&out.stderr)
        .lines()
        .filter(|l| !l.starts_with("note: no source of `"))
        .map(|l| format!("{}\n", l))
        .collect()
}
