//! Helpers for the end-to-end tests: the version of the compiler under test,
//! and fixtures compiled by that compiler against the built macros.

pub mod json;
pub mod version;

use json::Json;
use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};
use std::sync::Mutex;

pub use version::{Channel, Date, Version};

/// This package's name. Fixtures are compiled as if by this package, for
/// which the library fixes the example date of its messages.
pub const PACKAGE: &str = env!("CARGO_PKG_NAME");

/// The compiler under test: `RUSTC` if set, else `rustc`.
pub fn rustc() -> String {
    env::var("RUSTC").unwrap_or_else(|_| "rustc".to_string())
}

/// The proc-macro library as cargo built it for this toolchain.
pub fn proc_macro_library() -> &'static Path {
    // A lock rather than a once-cell, which the oldest compilers under test
    // lack; the first test builds the library while the others wait.
    static LIBRARY: Mutex<Option<&'static Path>> = Mutex::new(None);
    let mut library = LIBRARY
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner());
    if let Some(path) = *library {
        return path;
    }
    let path = {
        let cargo = env::var("CARGO").unwrap_or_else(|_| "cargo".to_string());
        let manifest = Path::new(env!("CARGO_MANIFEST_DIR")).join("../Cargo.toml");
        let output = Command::new(&cargo)
            .args([
                "build",
                "-p",
                "kestrelgate",
                "--message-format=json",
                "--manifest-path",
            ])
            .arg(&manifest)
            .output()
            .unwrap_or_else(|e| panic!("cannot run `{}`: {}", cargo, e));
        assert!(
            output.status.success(),
            "building kestrelgate failed:\n{}",
            String::from_utf8_lossy(&output.stderr)
        );
        String::from_utf8_lossy(&output.stdout)
            .lines()
            .filter_map(Json::parse)
            .filter(|message| {
                message.get("reason").and_then(Json::as_str) == Some("compiler-artifact")
            })
            .filter(|message| {
                let target = message.get("target");
                let kinds = target
                    .and_then(|t| t.get("kind"))
                    .map_or(&[][..], Json::as_array);
                target.and_then(|t| t.get("name")).and_then(Json::as_str) == Some("kestrelgate")
                    && kinds.iter().any(|kind| kind.as_str() == Some("proc-macro"))
            })
            .find_map(|message| {
                message
                    .get("filenames")?
                    .as_array()
                    .first()?
                    .as_str()
                    .map(PathBuf::from)
            })
            .expect("cargo reports the proc-macro artifact of kestrelgate")
    };
    let path: &'static Path = Box::leak(path.into_boxed_path());
    *library = Some(path);
    path
}

/// A folder of its own for the fixtures of one test, under the test
/// target's scratch folder (`env!("CARGO_TARGET_TMPDIR")`).
pub fn scratch_dir(tmp: &str, test: &str) -> PathBuf {
    let dir = Path::new(tmp).join(test);
    fs::create_dir_all(&dir).unwrap_or_else(|e| panic!("cannot create {}: {}", dir.display(), e));
    dir
}

/// Compiles `source` as the crate `name` (edition 2018) with the compiler
/// under test and `kestrelgate` at hand, as cargo would build this package.
pub fn compile(dir: &Path, name: &str, source: &str, args: &[&str]) -> Output {
    compile_in(dir, "2018", name, source, args)
}

/// The same, in `edition`.
pub fn compile_in(dir: &Path, edition: &str, name: &str, source: &str, args: &[&str]) -> Output {
    compiler_for(dir, edition, name, source)
        .args(args)
        .output()
        .unwrap_or_else(|e| panic!("cannot run `{}`: {}", rustc(), e))
}

/// The compiler under test, ready to compile `source` as the crate `name` in
/// `edition` with `kestrelgate` at hand; the caller adds what else it needs.
pub fn compiler_for(dir: &Path, edition: &str, name: &str, source: &str) -> Command {
    let file = dir.join(format!("{}.rs", name));
    fs::write(&file, source).unwrap_or_else(|e| panic!("cannot write {}: {}", file.display(), e));
    let library = proc_macro_library();
    let deps = library
        .parent()
        .expect("the library lies in a folder")
        .join("deps");
    let mut extern_arg = std::ffi::OsString::from("kestrelgate=");
    extern_arg.push(library);
    let mut dependency_arg = std::ffi::OsString::from("dependency=");
    dependency_arg.push(&deps);
    let mut command = Command::new(rustc());
    command
        .args([
            "--edition",
            edition,
            "--crate-name",
            name,
            "--error-format=json",
            "--out-dir",
        ])
        .arg(dir)
        .arg("--extern")
        .arg(extern_arg)
        .arg("-L")
        .arg(dependency_arg)
        .arg(&file)
        // The messages' example date is fixed for this package.
        .env("CARGO_PKG_NAME", PACKAGE);
    command
}

/// One diagnostic of the compiler: its level, message and primary span.
#[derive(Debug, Clone, PartialEq)]
pub struct Diagnostic {
    pub level: String,
    pub message: String,
    /// Byte offsets of the primary span in the fixture.
    pub span: Option<(usize, usize)>,
}

/// The errors and warnings that the compiler reported, without its closing
/// "aborting due to" summary.
pub fn diagnostics(output: &Output) -> Vec<Diagnostic> {
    String::from_utf8_lossy(&output.stderr)
        .lines()
        .filter_map(Json::parse)
        // Compilers before 1.66 write no `$message_type`: every record is a diagnostic.
        .filter(|d| {
            d.get("$message_type")
                .map_or(true, |t| t.as_str() == Some("diagnostic"))
        })
        .filter_map(|d| {
            let level = d.get("level")?.as_str()?.to_string();
            let message = d.get("message")?.as_str()?.to_string();
            if message.starts_with("aborting due to") || !(level == "error" || level == "warning") {
                return None;
            }
            let span = d
                .get("spans")?
                .as_array()
                .iter()
                .find(|s| s.get("is_primary").and_then(Json::as_bool) == Some(true));
            let span = span.and_then(|s| {
                Some((
                    s.get("byte_start")?.as_usize()?,
                    s.get("byte_end")?.as_usize()?,
                ))
            });
            Some(Diagnostic {
                level,
                message,
                span,
            })
        })
        .collect()
}

/// Splits a fixture with one range marked `«like this»` into the source
/// without the marks and the byte range of the marked text in it.
pub fn marked(fixture: &str) -> (String, (usize, usize)) {
    let open = fixture
        .find('«')
        .unwrap_or_else(|| panic!("no « in {}", fixture));
    let close = fixture
        .find('»')
        .unwrap_or_else(|| panic!("no » in {}", fixture));
    assert!(
        open < close && fixture.matches('«').count() == 1,
        "one «…» range in {}",
        fixture
    );
    let inner = &fixture[open + '«'.len_utf8()..close];
    let source = format!(
        "{}{}{}",
        &fixture[..open],
        inner,
        &fixture[close + '»'.len_utf8()..]
    );
    (source, (open, open + inner.len()))
}
