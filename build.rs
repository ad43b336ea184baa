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
    for var in &["RUSTC", "CXX", "CXXFLAGS", "AR", "MACOSX_DEPLOYMENT_TARGET"] {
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

    // A proc-macro runs inside the compiler, so the C++ toolchain is the one
    // of the machine that builds: cargo's TARGET for a proc-macro is the host.
    let target = env::var("TARGET").unwrap_or_default();
    let toolchain = Toolchain::new(&target, &[&core, &out_dir]);

    // Each translation unit pays for the standard headers again, which costs
    // more than the core's own code: so compile the sources as a few units
    // that include them, as many as cargo lets run at once, at most four.
    let jobs = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse().ok())
        .unwrap_or(1);
    let units = unity_units(&sources, &out_dir, jobs.max(1).min(MAX_UNITS));
    let objects = compile_all(&toolchain, &units, &out_dir, jobs, &rustc, &version_text);

    // One archive that the proc-macro links whole; a fresh one each time so
    // no object of a removed source stays behind.
    toolchain.archive(&out_dir, &objects);
    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={}", CORE_LIB);

    // The core is C++, so it needs the C++ runtime that its compiler used.
    if let Some(runtime) = toolchain.runtime {
        println!("cargo:rustc-link-lib={}", runtime);
    }
}

/// More units than this gain nothing: past four, the time goes to headers.
const MAX_UNITS: usize = 4;

/// The name of the core's static library, as the linker is told it.
const CORE_LIB: &str = "kestrelgate_core";

/// How the C++ compiler and the archiver of the build machine are called:
/// GNU-style (g++, clang++, Apple clang) or as Visual C++ (`cl.exe` and
/// `lib.exe`, or tools that take their flags, such as clang-cl).
#[derive(Clone)]
struct Toolchain {
    msvc: bool,
    cxx: OsString,
    ar: OsString,
    flags: Vec<OsString>,
    /// The C++ runtime to link, when the linker does not add it itself.
    runtime: Option<&'static str>,
    /// What to do when the compiler or the archiver cannot be started.
    hint: &'static str,
}

impl Toolchain {
    /// The toolchain for `target`, with `CXX`, `AR` and `CXXFLAGS` honoured
    /// and the `include` directories on the compiler's search path.
    fn new(target: &str, include: &[&Path]) -> Toolchain {
        let msvc = target.contains("msvc");
        let (cxx, ar, include_flag) = if msvc {
            ("cl.exe", "lib.exe", "/I")
        } else {
            ("c++", "ar", "-I")
        };
        let base: &[&str] = if msvc {
            // The C runtime must be the one that rustc links: /MT for
            // +crt-static, /MD otherwise.
            if crt_static() {
                &["/nologo", "/std:c++17", "/EHsc", "/O2", "/MT"]
            } else {
                &["/nologo", "/std:c++17", "/EHsc", "/O2", "/MD"]
            }
        } else {
            // -Os builds a third faster than -O2 and expands as fast.
            &["-std=c++17", "-Os", "-fPIC", "-Wall", "-Wextra"]
        };
        let mut flags: Vec<OsString> = base.iter().map(OsString::from).collect();
        if let Ok(extra) = env::var("CXXFLAGS") {
            flags.extend(extra.split_whitespace().map(OsString::from));
        }
        for dir in include {
            flags.push(include_flag.into());
            flags.push(dir.into());
        }
        Toolchain {
            msvc,
            cxx: env::var_os("CXX").unwrap_or_else(|| OsString::from(cxx)),
            ar: env::var_os("AR").unwrap_or_else(|| OsString::from(ar)),
            runtime: cxx_runtime(target, &flags),
            hint: missing_tool_hint(target),
            flags,
        }
    }

    /// The object file that `source` compiles to in `out_dir`.
    fn object(&self, source: &Path, out_dir: &Path) -> PathBuf {
        let stem = source.file_stem().expect("a source has a name");
        out_dir
            .join(stem)
            .with_extension(if self.msvc { "obj" } else { "o" })
    }

    /// The command that compiles `source` into `object`.
    fn compile(&self, source: &Path, object: &Path) -> Command {
        let mut command = Command::new(&self.cxx);
        command.args(&self.flags);
        if self.msvc {
            command.arg("/c").arg(source).arg(joined("/Fo", object));
        } else {
            command.arg("-c").arg(source).arg("-o").arg(object);
        }
        command
    }

    /// Archives `objects` into the core's static library in `out_dir`.
    fn archive(&self, out_dir: &Path, objects: &[PathBuf]) {
        let mut command = Command::new(&self.ar);
        if self.msvc {
            let archive = out_dir.join(format!("{}.lib", CORE_LIB));
            let _ = fs::remove_file(&archive);
            command.arg("/NOLOGO").arg(joined("/OUT:", &archive));
        } else {
            let archive = out_dir.join(format!("lib{}.a", CORE_LIB));
            let _ = fs::remove_file(&archive);
            command.arg("crs").arg(&archive);
        }
        let output = run(command.args(objects), "the archiver", &self.ar, self.hint);
        if !output.status.success() {
            fail(&format!(
                "kestrelgate: `{}` could not archive the core:\n{}",
                self.ar.to_string_lossy(),
                diagnostics(&output)
            ));
        }
    }
}

/// The C++ runtime that objects compiled with `flags` for `target` need:
/// libc++ where clang's own runtime is the system's, none for Visual C++,
/// whose objects name their runtime themselves, libstdc++ elsewhere; an
/// explicit `-stdlib=` in `CXXFLAGS` decides.
fn cxx_runtime(target: &str, flags: &[OsString]) -> Option<&'static str> {
    let stdlib = flags
        .iter()
        .rev()
        .filter_map(|flag| flag.to_str())
        .find_map(|flag| match flag {
            "-stdlib=libc++" => Some("c++"),
            "-stdlib=libstdc++" => Some("stdc++"),
            _ => None,
        });
    if stdlib.is_some() {
        stdlib
    } else if target.contains("msvc") {
        None
    } else if target.contains("apple") || target.contains("freebsd") || target.contains("openbsd") {
        Some("c++")
    } else {
        Some("stdc++")
    }
}

/// What to do when the platform's compiler or archiver cannot be started.
fn missing_tool_hint(target: &str) -> &'static str {
    if target.contains("msvc") {
        "cl.exe and lib.exe come with the C++ build tools of Visual Studio 2017 15.3 or later: \
         run cargo from a Developer Command Prompt, or set CXX and AR to them"
    } else if target.contains("apple") {
        "install the Xcode Command Line Tools (`xcode-select --install`), or set CXX and AR"
    } else {
        "install a C++17 compiler and `ar`, or set CXX and AR to them"
    }
}

/// Whether the target links the C runtime statically (`+crt-static`).
fn crt_static() -> bool {
    env::var("CARGO_CFG_TARGET_FEATURE")
        .map(|features| features.split(',').any(|f| f == "crt-static"))
        .unwrap_or(false)
}

/// A Visual C++ flag with its path attached, as in `/Fo<path>`.
fn joined(flag: &str, path: &Path) -> OsString {
    let mut arg = OsString::from(flag);
    arg.push(path);
    arg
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
    let output = run(
        Command::new(rustc).arg("-vV"),
        "the Rust compiler",
        rustc,
        "cargo sets RUSTC to the compiler that builds the crate",
    );
    if !output.status.success() {
        fail(&format!(
            "kestrelgate: `{} -vV` failed ({}):\n{}",
            rustc.to_string_lossy(),
            output.status,
            diagnostics(&output)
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

/// Writes `count` units into `out_dir` that together include every source
/// once, dealt out in turn, and returns their paths.
fn unity_units(sources: &[PathBuf], out_dir: &Path, count: usize) -> Vec<PathBuf> {
    let mut texts = vec![String::new(); count.min(sources.len()).max(1)];
    let n = texts.len();
    for (i, source) in sources.iter().enumerate() {
        texts[i % n].push_str(&format!("#include \"{}\"\n", source.display()));
    }
    texts
        .into_iter()
        .enumerate()
        .map(|(i, text)| {
            let unit = out_dir.join(format!("core_unit_{}.cpp", i));
            fs::write(&unit, text).unwrap_or_else(|e| {
                fail(&format!(
                    "kestrelgate: cannot write `{}`: {}",
                    unit.display(),
                    e
                ))
            });
            unit
        })
        .collect()
}

/// Compiles each source to an object in `out_dir`, at most `jobs` at a time,
/// and returns the objects in the order of the sources.
fn compile_all(
    toolchain: &Toolchain,
    sources: &[PathBuf],
    out_dir: &Path,
    jobs: usize,
    rustc: &OsString,
    version_text: &str,
) -> Vec<PathBuf> {
    let work: Vec<(PathBuf, PathBuf)> = sources
        .iter()
        .map(|source| (source.clone(), toolchain.object(source, out_dir)))
        .collect();
    let queue = Arc::new(Mutex::new(work.clone().into_iter()));
    let workers: Vec<_> = (0..jobs.max(1).min(work.len()))
        .map(|_| {
            let queue = Arc::clone(&queue);
            let toolchain = toolchain.clone();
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
                    let spawned = toolchain.compile(&source, &object).output();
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
                "kestrelgate: cannot run the C++ compiler `{}`: {}\n{}",
                toolchain.cxx.to_string_lossy(),
                e,
                toolchain.hint
            ))
        });
        if output.status.success() {
            continue;
        }
        // version.cpp fails to compile exactly when it cannot read the text,
        // and its assertion says so.
        let said = diagnostics(&output);
        if said.contains("cannot read the compiler version") {
            fail(&format!(
                "kestrelgate: cannot read the version of the compiler `{}` from its `-vV` output:\n{}\n\
                 The C++ compiler said:\n{}",
                rustc.to_string_lossy(),
                version_text,
                said
            ));
        }
        fail(&format!(
            "kestrelgate: `{}` failed to compile `{}`:\n{}",
            toolchain.cxx.to_string_lossy(),
            source.display(),
            said
        ));
    }
    work.into_iter().map(|(_, object)| object).collect()
}

/// Runs `command` to its end; a program that cannot be started is a build
/// error, with `hint` on what to do about it.
fn run(command: &mut Command, what: &str, program: &OsString, hint: &str) -> Output {
    command.output().unwrap_or_else(|e| {
        fail(&format!(
            "kestrelgate: cannot run {} `{}`: {}\n{}",
            what,
            program.to_string_lossy(),
            e,
            hint
        ))
    })
}

/// What a tool printed: Visual C++ reports its errors on stdout, the others on
/// stderr.
fn diagnostics(output: &Output) -> String {
    let mut text = String::from_utf8_lossy(&output.stdout).into_owned();
    text.push_str(&String::from_utf8_lossy(&output.stderr));
    text
}

/// Ends the build with `message`, which cargo shows as the build script's error.
fn fail(message: &str) -> ! {
    eprintln!("{}", message);
    process::exit(1);
}
