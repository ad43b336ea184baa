//! Builds the C++ core into a static library for the proc-macro crate, with
//! the version of the compiler that builds this crate compiled in.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{self, Command, Output};
use std::sync::{Arc, Mutex};
use std::thread;

fn main() {
    let manifest_dir =
        PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("cargo sets CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("cargo sets OUT_DIR"));
    let core = manifest_dir.join("core");

    // The library is the core: rebuild when any of its sources or headers
    // changes, but not for its own unit tests.
    let (sources, headers) = core_files(&core);
    println!("cargo:rerun-if-changed=build.rs");
    for file in sources.iter().chain(headers.iter()) {
        println!("cargo:rerun-if-changed={}", file.display());
    }
    for var in &["RUSTC", "CXX", "CXXFLAGS", "AR"] {
        println!("cargo:rerun-if-env-changed={}", var);
    }

    // Selectors are decided against the compiler that builds this crate, so
    // ask that compiler itself, not a wrapper around it.
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| OsString::from("rustc"));
    let version_output = rustc_version(&rustc);
    let version_text = String::from_utf8_lossy(&version_output).into_owned();
    fs::write(
        out_dir.join("rustc_version.inc"),
        format!(
            "#define KESTRELGATE_RUSTC_VV{}\n",
            c_string_literal(&version_output)
        ),
    )
    .unwrap_or_else(|e| {
        fail(&format!(
            "kestrelgate: cannot write rustc_version.inc: {}",
            e
        ))
    });

    // The tour example shows which release the library was built for.
    if let Some(release) = version_text.lines().find_map(|line| release_field(line)) {
        println!("cargo:rustc-env=KESTRELGATE_RUSTC_RELEASE={}", release);
    }

    // Compile every source on its own, several at a time as cargo allows.
    let cxx = env::var_os("CXX").unwrap_or_else(|| OsString::from("c++"));
    let mut flags: Vec<OsString> = ["-std=c++17", "-O2", "-fPIC", "-Wall", "-Wextra"]
        .iter()
        .map(OsString::from)
        .collect();
    if let Ok(extra) = env::var("CXXFLAGS") {
        flags.extend(extra.split_whitespace().map(OsString::from));
    }
    flags.push("-I".into());
    flags.push(core.clone().into());
    flags.push("-I".into());
    flags.push(out_dir.clone().into());
    let jobs = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse().ok())
        .unwrap_or(1);
    let objects = compile_all(
        &cxx,
        &flags,
        &sources,
        &out_dir,
        jobs,
        &rustc,
        &version_text,
    );

    // One archive that the proc-macro links whole; a fresh one each time so
    // no object of a removed source stays behind.
    let archive = out_dir.join("libkestrelgate_core.a");
    let _ = fs::remove_file(&archive);
    let ar = env::var_os("AR").unwrap_or_else(|| OsString::from("ar"));
    let output = run(
        Command::new(&ar).arg("crs").arg(&archive).args(&objects),
        "the archiver",
        &ar,
    );
    if !output.status.success() {
        fail(&format!(
            "kestrelgate: `{}` could not archive the core:\n{}",
            ar.to_string_lossy(),
            stderr(&output)
        ));
    }
    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=kestrelgate_core");

    // The core is C++, so it needs the C++ runtime of the platform's compiler.
    let target = env::var("TARGET").unwrap_or_default();
    if target.contains("apple") || target.contains("freebsd") || target.contains("openbsd") {
        println!("cargo:rustc-link-lib=c++");
    } else if !target.contains("msvc") {
        println!("cargo:rustc-link-lib=stdc++");
    }
}

/// The core's `.cpp` sources and `.h`/`.hpp` headers, sorted; unit tests and
/// the `testing/` folder are no part of the library.
fn core_files(core: &Path) -> (Vec<PathBuf>, Vec<PathBuf>) {
    let entries = fs::read_dir(core).unwrap_or_else(|e| {
        fail(&format!(
            "kestrelgate: cannot read `{}`: {}",
            core.display(),
            e
        ))
    });
    let mut sources = Vec::new();
    let mut headers = Vec::new();
    for entry in entries {
        let path = entry
            .unwrap_or_else(|e| {
                fail(&format!(
                    "kestrelgate: cannot read `{}`: {}",
                    core.display(),
                    e
                ))
            })
            .path();
        if !path.is_file() {
            continue;
        }
        let name = path.file_name().and_then(|n| n.to_str()).unwrap_or("");
        if name.ends_with("_test.cpp") {
            continue;
        }
        if name.ends_with(".cpp") {
            sources.push(path);
        } else if name.ends_with(".h") || name.ends_with(".hpp") {
            headers.push(path);
        }
    }
    sources.sort();
    headers.sort();
    (sources, headers)
}

/// The verbatim output of `rustc -vV`.
fn rustc_version(rustc: &OsString) -> Vec<u8> {
    let output = run(Command::new(rustc).arg("-vV"), "the Rust compiler", rustc);
    if !output.status.success() {
        fail(&format!(
            "kestrelgate: `{} -vV` failed ({}):\n{}",
            rustc.to_string_lossy(),
            output.status,
            stderr(&output)
        ));
    }
    output.stdout
}

/// The value of a `release: 1.95.0` line.
fn release_field(line: &str) -> Option<&str> {
    if line.starts_with("release:") {
        Some(line["release:".len()..].trim())
    } else {
        None
    }
}

/// `text` as a C string literal, one piece per line; everything outside
/// printable ASCII becomes a three-digit octal escape, which no following
/// character can extend.
fn c_string_literal(text: &[u8]) -> String {
    let mut literal = String::new();
    let mut piece = String::from("\"");
    for &byte in text {
        match byte {
            b'\\' => piece.push_str("\\\\"),
            b'"' => piece.push_str("\\\""),
            // No `??x` can be mistaken for a trigraph.
            b'?' => piece.push_str("\\?"),
            b'\n' => {
                piece.push_str("\\n\"");
                literal.push_str(" \\\n  ");
                literal.push_str(&piece);
                piece = String::from("\"");
            }
            0x20..=0x7e => piece.push(byte as char),
            _ => piece.push_str(&format!("\\{:03o}", byte)),
        }
    }
    if piece != "\"" || literal.is_empty() {
        piece.push('"');
        literal.push_str(" \\\n  ");
        literal.push_str(&piece);
    }
    literal
}

/// Compiles each source to an object in `out_dir`, at most `jobs` at a time,
/// and returns the objects in the order of the sources.
fn compile_all(
    cxx: &OsString,
    flags: &[OsString],
    sources: &[PathBuf],
    out_dir: &Path,
    jobs: usize,
    rustc: &OsString,
    version_text: &str,
) -> Vec<PathBuf> {
    let work: Vec<(PathBuf, PathBuf)> = sources
        .iter()
        .map(|source| {
            let stem = source
                .file_stem()
                .expect("a source has a name")
                .to_os_string();
            (source.clone(), out_dir.join(stem).with_extension("o"))
        })
        .collect();
    let queue = Arc::new(Mutex::new(work.clone().into_iter()));
    let workers: Vec<_> = (0..jobs.max(1).min(work.len()))
        .map(|_| {
            let queue = Arc::clone(&queue);
            let cxx = cxx.clone();
            let flags = flags.to_vec();
            thread::spawn(move || {
                let mut done = Vec::new();
                loop {
                    let next = queue
                        .lock()
                        .expect("no worker panics holding the queue")
                        .next();
                    let (source, object) = match next {
                        Some(job) => job,
                        None => return done,
                    };
                    let spawned = Command::new(&cxx)
                        .args(&flags)
                        .arg("-c")
                        .arg(&source)
                        .arg("-o")
                        .arg(&object)
                        .output();
                    done.push((source, spawned));
                }
            })
        })
        .collect();
    let mut results = Vec::new();
    for worker in workers {
        results.extend(worker.join().expect("a compile worker does not panic"));
    }
    results.sort_by(|a, b| a.0.cmp(&b.0));

    for (source, spawned) in results {
        let output = spawned.unwrap_or_else(|e| {
            fail(&format!(
                "kestrelgate: cannot run the C++ compiler `{}` (set CXX to choose another): {}",
                cxx.to_string_lossy(),
                e
            ))
        });
        if output.status.success() {
            continue;
        }
        // version.cpp fails to compile exactly when it cannot read the text.
        if source
            .file_name()
            .map_or(false, |name| name == "version.cpp")
        {
            fail(&format!(
                "kestrelgate: cannot read the version of the compiler `{}` from its `-vV` output:\n{}\n\
                 The C++ compiler said:\n{}",
                rustc.to_string_lossy(),
                version_text,
                stderr(&output)
            ));
        }
        fail(&format!(
            "kestrelgate: `{}` failed to compile `{}`:\n{}",
            cxx.to_string_lossy(),
            source.display(),
            stderr(&output)
        ));
    }
    work.into_iter().map(|(_, object)| object).collect()
}

/// Runs `command` to its end; a program that cannot be started is a build error.
fn run(command: &mut Command, what: &str, program: &OsString) -> Output {
    command.output().unwrap_or_else(|e| {
        fail(&format!(
            "kestrelgate: cannot run {} `{}`: {}",
            what,
            program.to_string_lossy(),
            e
        ))
    })
}

fn stderr(output: &Output) -> String {
    String::from_utf8_lossy(&output.stderr).into_owned()
}

/// Ends the build with `message`, which cargo shows as the build script's error.
fn fail(message: &str) -> ! {
    eprintln!("{}", message);
    process::exit(1);
}
