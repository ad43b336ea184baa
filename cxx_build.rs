//! The C++ half of both build scripts, the library's and the subcommand's, so
//! that they cannot drift: the toolchain read from the environment the way the
//! ecosystem's C/C++ build crates read it, a few balanced units compiled at
//! once, one static archive, and the C++ runtime to link.
//!
//! Written for the library's oldest supported compiler, like the build script
//! that includes it.

use std::env;
use std::ffi::{OsStr, OsString};
use std::fs;
use std::io;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};

/// Six units leave the grammar, the largest source and the longest compile,
/// in a unit of its own; more only add the headers each unit parses.
const MAX_UNITS: usize = 6;

/// Programs that may stand in front of the compiler in `CXX`, which then
/// need no other wrapper.
const WRAPPERS: &[&str] = &[
    "ccache",
    "distcc",
    "sccache",
    "icecc",
    "cachepot",
    "buildcache",
];

/// Rust compiler caches that cache C++ compiles as well.
const CXX_CACHING_RUSTC_WRAPPERS: &[&str] = &["sccache", "cachepot", "buildcache"];

/// How the C++ compiler and the archiver of the build machine are called:
/// GNU-style (g++, clang++, Apple clang) or as Visual C++ (`cl.exe` and
/// `lib.exe`, or tools that take their flags, such as clang-cl).
pub struct Toolchain {
    msvc: bool,
    /// Any wrapper, the compiler, and arguments given with it: `ccache c++ -m64`.
    cxx: Vec<OsString>,
    ar: Vec<OsString>,
    flags: Vec<OsString>,
    /// The C++ runtime to link, when the linker does not add it itself.
    runtime: Option<String>,
    /// What to do when the compiler or the archiver cannot be started.
    hint: &'static str,
    /// Every variable that was consulted, for cargo to watch.
    read: Vec<String>,
}

impl Toolchain {
    /// The toolchain for cargo's `TARGET`, with the `include` directories on
    /// the compiler's search path and `optimise` as a GNU-style compiler's
    /// optimisation flag (Visual C++ takes /O2).
    pub fn from_env(include: &[&Path], optimise: &str) -> Toolchain {
        let target = env::var("TARGET").unwrap_or_default();
        let host = env::var("HOST").unwrap_or_default();
        let msvc = contains(&target, "msvc");
        let mut read = Vec::new();

        let mut cxx = words(target_var(&target, &host, "CXX", &mut read));
        if cxx.is_empty() {
            cxx.push(OsString::from(if msvc { "cl.exe" } else { "c++" }));
        }
        // A Rust compiler cache that caches C++ too takes the compiles of a
        // compiler that has no wrapper of its own.
        read.push("RUSTC_WRAPPER".to_owned());
        if cxx.len() == 1 || !is_one_of(&cxx[0], WRAPPERS) {
            if let Some(wrapper) = env::var_os("RUSTC_WRAPPER") {
                if is_one_of(&wrapper, CXX_CACHING_RUSTC_WRAPPERS) {
                    cxx.insert(0, wrapper);
                }
            }
        }
        let mut ar = words(target_var(&target, &host, "AR", &mut read));
        if ar.is_empty() {
            ar.push(OsString::from(if msvc { "lib.exe" } else { "ar" }));
        }

        let base: &[&str] = if msvc {
            // The C runtime must be the one that rustc links: /MT for
            // +crt-static, /MD otherwise.
            if crt_static() {
                &["/nologo", "/std:c++17", "/EHsc", "/O2", "/MT"]
            } else {
                &["/nologo", "/std:c++17", "/EHsc", "/O2", "/MD"]
            }
        } else {
            &["-std=c++17", "-fPIC", "-Wall", "-Wextra"]
        };
        let mut flags = Vec::new();
        for flag in base {
            flags.push(OsString::from(flag));
        }
        if !msvc {
            flags.push(OsString::from(optimise));
        }
        if let Some(extra) = target_var(&target, &host, "CXXFLAGS", &mut read) {
            for flag in extra.to_string_lossy().split_whitespace() {
                flags.push(OsString::from(flag));
            }
        }
        for dir in include {
            flags.push(OsString::from(if msvc { "/I" } else { "-I" }));
            flags.push(OsString::from(dir));
        }
        let runtime = match target_var(&target, &host, "CXXSTDLIB", &mut read) {
            // Set but empty: the runtime is the user's to link, or none.
            Some(stdlib) => {
                if stdlib.is_empty() {
                    None
                } else {
                    Some(stdlib.to_string_lossy().into_owned())
                }
            }
            None => default_runtime(&target, &flags),
        };
        Toolchain {
            msvc,
            cxx,
            ar,
            flags,
            runtime,
            hint: missing_tool_hint(&target),
            read,
        }
    }

    /// Compiles `sources` and archives them as the static library `name` in
    /// `out_dir`. Merged, they become at most as many units as cargo runs
    /// jobs, all compiled at once; unmerged, each source is a unit of its
    /// own, so that no two sources' internal names can meet whatever the
    /// number of jobs, compiled as many at a time as cargo runs jobs. An error
    /// is the message to end the build with; it carries what the tools
    /// printed.
    pub fn build(
        &self,
        name: &str,
        sources: &[PathBuf],
        out_dir: &Path,
        merge: bool,
    ) -> Result<(), String> {
        let jobs = match env::var("NUM_JOBS") {
            Ok(n) => n.parse().unwrap_or(1),
            Err(_) => 1,
        };
        let jobs = if jobs == 0 { 1 } else { jobs };
        let (units, wave) = if merge {
            let mut count = if jobs < MAX_UNITS { jobs } else { MAX_UNITS };
            if count > sources.len() {
                count = sources.len();
            }
            let units = write_units(name, sources, out_dir, if count == 0 { 1 } else { count })?;
            let wave = units.len();
            (units, wave)
        } else {
            (sources.to_vec(), jobs)
        };
        // Each compile is a child process of its own: start a wave of them,
        // then collect them in turn; the first failure is the one reported.
        let mut objects = Vec::new();
        let mut failure = Ok(());
        let mut start = 0;
        while start < units.len() && failure.is_ok() {
            let end = if start + wave < units.len() {
                start + wave
            } else {
                units.len()
            };
            let mut children = Vec::new();
            for (i, unit) in units.iter().enumerate().take(end).skip(start) {
                let object = out_dir.join(format!(
                    "{}_unit_{}.{}",
                    name,
                    i,
                    if self.msvc { "obj" } else { "o" }
                ));
                let mut command = self.command(&self.cxx);
                command.args(&self.flags);
                if self.msvc {
                    command.arg("/c").arg(unit).arg(joined("/Fo", &object));
                } else {
                    command.arg("-c").arg(unit).arg("-o").arg(&object);
                }
                children.push(command.spawn());
                objects.push(object);
            }
            for (k, child) in children.into_iter().enumerate() {
                let outcome = self.finish(child, "the C++ compiler", &self.cxx, &units[start + k]);
                if failure.is_ok() {
                    failure = outcome;
                }
            }
            start = end;
        }
        failure?;

        // A fresh archive each time, so that no object of a removed unit
        // stays behind.
        let mut command = self.command(&self.ar);
        let archive = if self.msvc {
            out_dir.join(format!("{}.lib", name))
        } else {
            out_dir.join(format!("lib{}.a", name))
        };
        let _ = fs::remove_file(&archive);
        if self.msvc {
            command.arg("/NOLOGO").arg(joined("/OUT:", &archive));
        } else {
            command.arg("crs").arg(&archive);
        }
        let child = command.args(&objects).spawn();
        self.finish(child, "the archiver", &self.ar, &archive)
    }

    /// What cargo needs to link the library `name` from `out_dir`, and to
    /// build again when a variable that was read changes.
    pub fn directives(&self, name: &str, out_dir: &Path) -> Vec<String> {
        let mut lines = vec![
            format!("cargo:rustc-link-search=native={}", out_dir.display()),
            format!("cargo:rustc-link-lib=static={}", name),
        ];
        if let Some(ref runtime) = self.runtime {
            lines.push(format!("cargo:rustc-link-lib={}", runtime));
        }
        for var in &self.read {
            lines.push(format!("cargo:rerun-if-env-changed={}", var));
        }
        lines
    }

    fn command(&self, program: &[OsString]) -> Command {
        let mut command = Command::new(&program[0]);
        command
            .args(&program[1..])
            .stdout(Stdio::piped())
            .stderr(Stdio::piped());
        command
    }

    /// Waits for a tool that worked on `file`; its failure is a message.
    fn finish(
        &self,
        child: io::Result<Child>,
        what: &str,
        program: &[OsString],
        file: &Path,
    ) -> Result<(), String> {
        let mut shown = String::new();
        for word in program {
            if !shown.is_empty() {
                shown.push(' ');
            }
            shown.push_str(&word.to_string_lossy());
        }
        let output = match child {
            Ok(child) => child.wait_with_output(),
            Err(e) => Err(e),
        };
        let output = match output {
            Ok(output) => output,
            Err(e) => {
                return Err(format!(
                    "cannot run {} `{}`: {}\n{}",
                    what, shown, e, self.hint
                ))
            }
        };
        if output.status.success() {
            return Ok(());
        }
        let how = if output.status.code().is_none() {
            "was stopped by a signal"
        } else {
            "failed"
        };
        // Visual C++ reports its errors on stdout, the others on stderr.
        Err(format!(
            "{} `{}` {} ({}) on `{}`:\n{}{}",
            what,
            shown,
            how,
            output.status,
            file.display(),
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr)
        ))
    }
}

/// Ends a build script: cargo is told what to watch only once the C++ is
/// built, so that a failure is the first thing a user reads.
pub fn finish(name: &str, built: Result<Vec<String>, String>) {
    match built {
        Ok(directives) => {
            for line in directives {
                println!("{}", line);
            }
        }
        Err(message) => {
            eprintln!("{}: {}", name, message);
            std::process::exit(1);
        }
    }
}

/// The `.cpp` sources of `dir` but its unit tests and the files named in
/// `except`, and its `.h`/`.hpp` headers, each in order.
pub fn files(dir: &Path, except: &[&str]) -> Result<(Vec<PathBuf>, Vec<PathBuf>), String> {
    let mut sources = Vec::new();
    let mut headers = Vec::new();
    let entries = match fs::read_dir(dir) {
        Ok(entries) => entries,
        Err(e) => return Err(format!("cannot read `{}`: {}", dir.display(), e)),
    };
    for entry in entries {
        let path = match entry {
            Ok(entry) => entry.path(),
            Err(e) => return Err(format!("cannot read `{}`: {}", dir.display(), e)),
        };
        let name = match path.file_name().and_then(OsStr::to_str) {
            Some(name) => name.to_owned(),
            None => continue,
        };
        if !path.is_file() || name.ends_with("_test.cpp") || except.contains(&name.as_str()) {
            continue;
        }
        if name.ends_with(".cpp") {
            insert_sorted(&mut sources, path);
        } else if name.ends_with(".h") || name.ends_with(".hpp") {
            insert_sorted(&mut headers, path);
        }
    }
    Ok((sources, headers))
}

/// Keeps `paths` in order, so that units and their cache keys do not depend
/// on the order in which the file system lists a folder. A few dozen paths
/// need no sort, whose code costs the script's compile more.
fn insert_sorted(paths: &mut Vec<PathBuf>, path: PathBuf) {
    let mut at = paths.len();
    while at > 0 && paths[at - 1] > path {
        at -= 1;
    }
    paths.insert(at, path);
}

/// Writes `count` units named after `name` into `out_dir` that together
/// include every source once, and returns their paths. The sources are dealt
/// largest first, each to the unit with the fewest bytes so far, so that the
/// longest compile, which the build waits for, stays short.
fn write_units(
    name: &str,
    sources: &[PathBuf],
    out_dir: &Path,
    count: usize,
) -> Result<Vec<PathBuf>, String> {
    let mut sizes = Vec::new();
    for source in sources {
        sizes.push(fs::metadata(source).map(|m| m.len() + 1).unwrap_or(1));
    }
    let mut texts = vec![String::new(); count];
    let mut loads = vec![0; count];
    for _ in sources {
        // A dealt source's size is zeroed; ties go to the first by name.
        let mut next = 0;
        for i in 0..sizes.len() {
            if sizes[i] > sizes[next] {
                next = i;
            }
        }
        let mut unit = 0;
        for i in 0..count {
            if loads[i] < loads[unit] {
                unit = i;
            }
        }
        loads[unit] += sizes[next];
        sizes[next] = 0;
        texts[unit].push_str(&format!("#include \"{}\"\n", sources[next].display()));
    }
    let mut paths = Vec::new();
    for (i, text) in texts.iter().enumerate() {
        let path = out_dir.join(format!("{}_unit_{}.cpp", name, i));
        if let Err(e) = fs::write(&path, text) {
            return Err(format!("cannot write `{}`: {}", path.display(), e));
        }
        paths.push(path);
    }
    Ok(paths)
}

/// The value of `base` for `target`, looked up as the C/C++ build crates do:
/// `base_<target>`, `base_<target with underscores>`, `HOST_base` (or
/// `TARGET_base` when cross-compiling), then `base`. Every name asked is
/// noted in `read`.
fn target_var(target: &str, host: &str, base: &str, read: &mut Vec<String>) -> Option<OsString> {
    let kind = if host == target { "HOST" } else { "TARGET" };
    let names = [
        format!("{}_{}", base, target),
        format!("{}_{}", base, underscored(target)),
        format!("{}_{}", kind, base),
        base.to_owned(),
    ];
    let mut found = None;
    for name in &names {
        if !read.contains(name) {
            read.push(name.clone());
        }
        if found.is_none() {
            found = env::var_os(name);
        }
    }
    found
}

/// A tool as a variable names it: a path to an existing program as it is,
/// or words, of which the first may be a wrapper (`ccache c++ -m64`). Unset
/// and empty are no words.
fn words(value: Option<OsString>) -> Vec<OsString> {
    let mut words = Vec::new();
    if let Some(value) = value {
        if Path::new(&value).is_file() {
            words.push(value);
        } else {
            for word in value.to_string_lossy().split_whitespace() {
                words.push(OsString::from(word));
            }
        }
    }
    words
}

/// Whether `part` occurs in `text`. The standard library's substring search
/// is generic, and its code costs a build script's compile more than this.
pub fn contains(text: &str, part: &str) -> bool {
    let (text, part) = (text.as_bytes(), part.as_bytes());
    let mut at = 0;
    while at + part.len() <= text.len() {
        if &text[at..at + part.len()] == part {
            return true;
        }
        at += 1;
    }
    false
}

/// `text` with each `-` as `_`, as in a variable name; by hand for the same
/// reason.
fn underscored(text: &str) -> String {
    let mut out = String::new();
    for c in text.chars() {
        out.push(if c == '-' { '_' } else { c });
    }
    out
}

/// Whether `program`, without directory and extension, is one of `names`.
fn is_one_of(program: &OsStr, names: &[&str]) -> bool {
    match Path::new(program).file_stem().and_then(OsStr::to_str) {
        Some(stem) => names.contains(&stem),
        None => false,
    }
}

/// The C++ runtime that objects compiled with `flags` for `target` need:
/// the last `-stdlib=` decides; otherwise libc++ where clang's own runtime
/// is the system's, none for Visual C++, whose objects name their runtime
/// themselves, and libstdc++ elsewhere.
fn default_runtime(target: &str, flags: &[OsString]) -> Option<String> {
    let mut runtime = if contains(target, "msvc") {
        None
    } else if contains(target, "apple")
        || contains(target, "freebsd")
        || contains(target, "openbsd")
    {
        Some("c++")
    } else {
        Some("stdc++")
    };
    for flag in flags {
        if flag == "-stdlib=libc++" {
            runtime = Some("c++");
        } else if flag == "-stdlib=libstdc++" {
            runtime = Some("stdc++");
        }
    }
    runtime.map(String::from)
}

/// What to do when the platform's compiler or archiver cannot be started.
fn missing_tool_hint(target: &str) -> &'static str {
    if contains(target, "msvc") {
        "cl.exe and lib.exe come with the C++ build tools of Visual Studio 2017 15.3 or later: \
         run cargo from a Developer Command Prompt, or set CXX and AR to them"
    } else if contains(target, "apple") {
        "install the Xcode Command Line Tools (`xcode-select --install`), or set CXX and AR"
    } else {
        "install a C++17 compiler and `ar`, or set CXX and AR to them"
    }
}

/// Whether the target links the C runtime statically (`+crt-static`).
fn crt_static() -> bool {
    match env::var("CARGO_CFG_TARGET_FEATURE") {
        Ok(features) => features.split(',').any(|f| f == "crt-static"),
        Err(_) => false,
    }
}

/// A Visual C++ flag with its path attached, as in `/Fo<path>`.
fn joined(flag: &str, path: &Path) -> OsString {
    let mut arg = OsString::from(flag);
    arg.push(path);
    arg
}
