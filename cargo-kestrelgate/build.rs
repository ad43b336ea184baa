//! Builds the library's C++ core, from its own sources, together with the
//! tool's C++ into one static library for the binary.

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
    let core = manifest_dir.join("..").join("core");
    let tool = manifest_dir.join("cpp");

    let mut sources = Vec::new();
    let mut headers = Vec::new();
    for dir in &[&core, &tool] {
        let (s, h) = cpp_files(dir);
        sources.extend(s);
        headers.extend(h);
    }
    println!("cargo:rerun-if-changed=build.rs");
    for file in sources.iter().chain(headers.iter()) {
        println!("cargo:rerun-if-changed={}", file.display());
    }
    for var in &["CXX", "CXXFLAGS", "AR"] {
        println!("cargo:rerun-if-env-changed={}", var);
    }

    // The core compiles the library's version in; the tool asks a compiler at
    // run time instead and never uses that constant, so any readable text
    // stands in for it.
    write(
        &out_dir.join("rustc_version.inc"),
        "#define KESTRELGATE_RUSTC_VV \"release: 1.0.0\\n\"\n",
    );

    let cxx = env::var_os("CXX").unwrap_or_else(|| OsString::from("c++"));
    let mut flags: Vec<OsString> = ["-std=c++17", "-O2", "-Wall", "-Wextra"]
        .iter()
        .map(OsString::from)
        .collect();
    if let Ok(extra) = env::var("CXXFLAGS") {
        flags.extend(extra.split_whitespace().map(OsString::from));
    }
    for dir in &[&core, &tool, &out_dir] {
        flags.push("-I".into());
        flags.push(dir.as_os_str().to_os_string());
    }
    let jobs = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse().ok())
        .unwrap_or(1);
    let objects = compile_all(&cxx, &flags, &sources, &out_dir, jobs);

    let archive = out_dir.join("libkestrelgate_tool.a");
    let _ = fs::remove_file(&archive);
    let ar = env::var_os("AR").unwrap_or_else(|| OsString::from("ar"));
    let output = run(
        Command::new(&ar).arg("crs").arg(&archive).args(&objects),
        &ar,
    );
    if !output.status.success() {
        fail(&format!(
            "cargo-kestrelgate: `{}` could not archive the tool:\n{}",
            ar.to_string_lossy(),
            String::from_utf8_lossy(&output.stderr)
        ));
    }
    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=kestrelgate_tool");

    let target = env::var("TARGET").unwrap_or_default();
    if target.contains("apple") || target.contains("freebsd") || target.contains("openbsd") {
        println!("cargo:rustc-link-lib=c++");
    } else if !target.contains("msvc") {
        println!("cargo:rustc-link-lib=stdc++");
    }
}

/// The `.cpp` sources and `.h`/`.hpp` headers of `dir`, sorted, without unit tests.
fn cpp_files(dir: &Path) -> (Vec<PathBuf>, Vec<PathBuf>) {
    let entries = fs::read_dir(dir).unwrap_or_else(|e| {
        fail(&format!(
            "cargo-kestrelgate: cannot read `{}`: {}",
            dir.display(),
            e
        ))
    });
    let mut sources = Vec::new();
    let mut headers = Vec::new();
    for entry in entries {
        let path = match entry {
            Ok(entry) => entry.path(),
            Err(e) => fail(&format!(
                "cargo-kestrelgate: cannot read `{}`: {}",
                dir.display(),
                e
            )),
        };
        let name = path.file_name().and_then(|n| n.to_str()).unwrap_or("");
        if !path.is_file() || name.ends_with("_test.cpp") {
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

/// Compiles each source to an object in `out_dir`, at most `jobs` at a time;
/// the objects come back in the order of the sources.
fn compile_all(
    cxx: &OsString,
    flags: &[OsString],
    sources: &[PathBuf],
    out_dir: &Path,
    jobs: usize,
) -> Vec<PathBuf> {
    // The core and the tool may share a file name, so each object is named
    // after its folder too.
    let work: Vec<(PathBuf, PathBuf)> = sources
        .iter()
        .map(|source| {
            let folder = source
                .parent()
                .and_then(|p| p.file_name())
                .and_then(|n| n.to_str())
                .unwrap_or("src");
            let stem = source
                .file_stem()
                .and_then(|n| n.to_str())
                .expect("a source has a name");
            (
                source.clone(),
                out_dir.join(format!("{}-{}.o", folder, stem)),
            )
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
                    let output = Command::new(&cxx)
                        .args(&flags)
                        .arg("-c")
                        .arg(&source)
                        .arg("-o")
                        .arg(&object)
                        .output();
                    done.push((source, output));
                }
            })
        })
        .collect();
    let mut results = Vec::new();
    for worker in workers {
        results.extend(worker.join().expect("a compile worker does not panic"));
    }
    results.sort_by(|a, b| a.0.cmp(&b.0));
    for (source, output) in results {
        let output = output.unwrap_or_else(|e| {
            fail(&format!(
                "cargo-kestrelgate: cannot run the C++ compiler `{}` (set CXX to choose another): {}",
                cxx.to_string_lossy(),
                e
            ))
        });
        if !output.status.success() {
            fail(&format!(
                "cargo-kestrelgate: `{}` failed to compile `{}`:\n{}",
                cxx.to_string_lossy(),
                source.display(),
                String::from_utf8_lossy(&output.stderr)
            ));
        }
    }
    work.into_iter().map(|(_, object)| object).collect()
}

fn write(path: &Path, text: &str) {
    fs::write(path, text).unwrap_or_else(|e| {
        fail(&format!(
            "cargo-kestrelgate: cannot write `{}`: {}",
            path.display(),
            e
        ))
    });
}

fn run(command: &mut Command, program: &OsString) -> Output {
    command.output().unwrap_or_else(|e| {
        fail(&format!(
            "cargo-kestrelgate: cannot run `{}`: {}",
            program.to_string_lossy(),
            e
        ))
    })
}

/// Ends the build with `message`, which cargo shows as the build script's error.
fn fail(message: &str) -> ! {
    eprintln!("{}", message);
    process::exit(1);
}
