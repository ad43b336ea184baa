//! The C++ half of both build scripts, the library's and the subcommand's, so
//! that they cannot drift: the toolchain read from the environment the way the
//! ecosystem's C/C++ build crates read it, the sources dealt into units that
//! do not depend on the number of jobs, compiled as many at a time as cargo
//! runs jobs, one static archive, and the C++ runtime to link.
//!
//! Written for the library's oldest supported compiler, like the build script
//! that includes it. Cargo compiles this file before any C++ starts, on every
//! clean build, so it is written for a cheap compile: few types, and loops by
//! hand instead of the standard library's generic searching, splitting,
//! sorting and parsing, whose code would be compiled into the script.

use std::env;
use std::ffi::{OsStr, OsString};
use std::fs;
use std::io;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Output, Stdio};

/// The library's sources become this many units whatever the number of jobs,
/// so that two sources meet in a unit on every build or on none.
pub const UNITS: usize = 4;

/// What a source adds to a unit besides its bytes, counted in bytes: the
/// part of its compile that its size does not show, such as the inline code
/// of what it includes. With it, the four units of the core come closer to
/// equal compiles (GCC's instructions, measured) than by bytes alone.
const SOURCE_BYTES: usize = 1024;

/// What the wait for the compiler's `-vV` before the unit that needs it is
/// worth, in the bytes of `SOURCE_BYTES`: about a quarter of a unit's
/// compile (measured, 30 ms of 110 ms).
const LATE_BYTES: usize = 3 * 1024;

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

// A proc-macro's build script runs on the machine where the macro runs, so
// the build script's own target says how that machine's C++ toolchain is
// called: as Visual C++ (`cl.exe` and `lib.exe`, or tools that take their
// flags, such as clang-cl), or GNU-style (g++, clang++, Apple clang).
#[cfg(target_env = "msvc")]
mod style {
    use std::ffi::OsString;
    use std::path::Path;
    use std::process::Command;

    pub const CXX: &str = "cl.exe";
    pub const AR: &str = "lib.exe";
    pub const OBJECT: &str = "obj";
    pub const INCLUDE: &str = "/I";
    pub const HINT: &str = "cl.exe and lib.exe come with the C++ build tools of Visual Studio \
                            2017 15.3 or later: run cargo from a Developer Command Prompt, or set \
                            CXX and AR to them";

    /// Pushes the flags of every compile before `CXXFLAGS`. The C runtime
    /// must be the one that rustc links: /MT for +crt-static, /MD otherwise.
    pub fn push_base_flags(cxx: &mut Vec<OsString>, _: &str) {
        let features = super::var("CARGO_CFG_TARGET_FEATURE");
        let crt = if super::contains(&(features + ","), "crt-static,") {
            "/MT"
        } else {
            "/MD"
        };
        for flag in &["/nologo", "/std:c++17", "/EHsc", "/O2", crt] {
            cxx.push(OsString::from(flag));
        }
    }

    /// The file name of the static library `name`.
    pub fn archive_name(name: &str) -> String {
        format!("{}.lib", name)
    }

    /// Tells the archiver to write a new `archive` of the objects that follow.
    pub fn archive_args(archiver: &mut Command, archive: &Path, _: bool) {
        archiver.arg("/NOLOGO").arg(joined("/OUT:", archive));
    }

    /// Tells the compiler to compile `unit` into `object`.
    pub fn compile_args(compile: &mut Command, unit: &Path, object: &Path) {
        compile.arg("/c").arg(unit).arg(joined("/Fo", object));
    }

    /// A flag with its path attached, as in `/Fo<path>`.
    fn joined(flag: &str, path: &Path) -> OsString {
        let mut arg = OsString::from(flag);
        arg.push(path);
        arg
    }
}
#[cfg(not(target_env = "msvc"))]
mod style {
    use std::ffi::OsString;
    use std::path::Path;
    use std::process::Command;

    pub const CXX: &str = "c++";
    pub const AR: &str = "ar";
    pub const OBJECT: &str = "o";
    pub const INCLUDE: &str = "-I";
    #[cfg(target_os = "macos")]
    pub const HINT: &str =
        "install the Xcode Command Line Tools (`xcode-select --install`), or set CXX and AR";
    #[cfg(not(target_os = "macos"))]
    pub const HINT: &str = "install a C++17 compiler and `ar`, or set CXX and AR to them";

    /// Pushes the flags of every compile before `CXXFLAGS`.
    pub fn push_base_flags(cxx: &mut Vec<OsString>, optimise: &str) {
        for flag in &["-std=c++17", "-fPIC", "-Wall", "-Wextra", optimise] {
            cxx.push(OsString::from(flag));
        }
    }

    /// The file name of the static library `name`.
    pub fn archive_name(name: &str) -> String {
        format!("lib{}.a", name)
    }

    /// Tells the archiver to write a new `archive`, with its index, of the
    /// objects that follow; `plain` objects need no linker plugin for their
    /// symbols. GNU ar otherwise loads every plugin it finds to index them,
    /// LLVM's among them, which takes longer than the archive itself.
    pub fn archive_args(archiver: &mut Command, archive: &Path, plain: bool) {
        if plain {
            archiver.arg("--plugin").arg("/dev/null");
        }
        archiver.arg("crs").arg(archive);
    }

    /// Tells the compiler to compile `unit` into `object`.
    pub fn compile_args(compile: &mut Command, unit: &Path, object: &Path) {
        compile.arg("-c").arg(unit).arg("-o").arg(object);
    }
}

/// How the C++ compiler and the archiver of the build machine are called.
pub struct Toolchain {
    /// Any wrapper, the compiler and the words given with it (`ccache c++
    /// -m64`), then every flag of a compile.
    cxx: Vec<OsString>,
    /// How many words of `cxx` name the compiler, as a message shows it.
    named: usize,
    ar: Vec<OsString>,
    /// Whether the objects are machine code that GNU ar indexes without a
    /// plugin: Linux's own `ar`, and no `-flto` among the flags.
    plain_objects: bool,
    /// What cargo is told besides the archive: the C++ runtime to link, and
    /// every variable that was consulted, to watch.
    directives: String,
}

impl Toolchain {
    /// The toolchain for cargo's `TARGET`, with the `include` directories on
    /// the compiler's search path and `optimise` as a GNU-style compiler's
    /// optimisation flag (Visual C++ takes /O2).
    pub fn from_env(include: &[&Path], optimise: &str) -> Toolchain {
        let target = var("TARGET");
        let kind = if var("HOST") == target {
            "HOST"
        } else {
            "TARGET"
        };
        let mut read = String::new();

        let mut cxx = tool(target_var(&target, kind, "CXX", &mut read), style::CXX);
        // A Rust compiler cache that caches C++ too takes the compiles of a
        // compiler that has no wrapper of its own.
        read.push_str("cargo:rerun-if-env-changed=RUSTC_WRAPPER\n");
        if cxx.len() == 1 || !is_one_of(&cxx[0], WRAPPERS) {
            if let Some(wrapper) = env::var_os("RUSTC_WRAPPER") {
                if is_one_of(&wrapper, CXX_CACHING_RUSTC_WRAPPERS) {
                    cxx.insert(0, wrapper);
                }
            }
        }
        let named = cxx.len();
        let ar_var = target_var(&target, kind, "AR", &mut read);
        let mut plain_objects = cfg!(target_os = "linux") && ar_var.is_none();
        let ar = tool(ar_var, style::AR);

        style::push_base_flags(&mut cxx, optimise);
        if let Some(flags) = target_var(&target, kind, "CXXFLAGS", &mut read) {
            push_words(&flags.to_string_lossy(), &mut cxx);
        }
        for flag in &cxx[named..] {
            if flag.to_string_lossy().starts_with("-flto") {
                plain_objects = false;
            }
        }
        for dir in include {
            cxx.push(OsString::from(style::INCLUDE));
            cxx.push(OsString::from(dir));
        }

        let mut directives = String::from("cargo:rustc-link-lib=");
        match target_var(&target, kind, "CXXSTDLIB", &mut read) {
            // Set but empty: the runtime is the user's to link, or none.
            Some(stdlib) => directives.push_str(&stdlib.to_string_lossy()),
            None => directives.push_str(default_runtime(&target, &cxx[named..])),
        }
        if directives.ends_with('=') {
            directives.clear();
        } else {
            directives.push('\n');
        }
        directives.push_str(&read);
        Toolchain {
            cxx,
            named,
            ar,
            plain_objects,
            directives,
        }
    }

    /// Compiles `sources` and archives them as the static library `name` in
    /// `out_dir`, and returns what cargo needs to link it. Merged, the sources
    /// become `UNITS` units; unmerged, each source is a unit of its own, so
    /// that no two sources' internal names can meet. Either way the units do
    /// not depend on the number of jobs, which only says how many compile at
    /// once. The unit that holds the source named `late` starts last, once
    /// `before_late` has prepared what it needs. An error is the message to
    /// end the build with; it carries what the tools printed.
    pub fn build(
        self,
        name: &str,
        sources: &[PathBuf],
        out_dir: &Path,
        merge: bool,
        late: &str,
        before_late: &mut dyn FnMut() -> Result<(), String>,
    ) -> Result<String, String> {
        let count = if merge && sources.len() > UNITS {
            UNITS
        } else {
            sources.len()
        };
        let (units, late) = write_units(name, sources, out_dir, count, late)?;
        let mut jobs = 0;
        for digit in var("NUM_JOBS").bytes() {
            if digit.is_ascii_digit() {
                jobs = jobs * 10 + (digit - b'0') as usize;
            }
        }

        // A fresh archive each time, so that no object of a removed unit
        // stays behind.
        let mut archive = out_dir.to_path_buf();
        archive.push(style::archive_name(name));
        let _ = fs::remove_file(&archive);
        let mut objects = Vec::new();

        // Each compile is a child process of its own, waited for in the order
        // they started; the first failure is the one reported. The first runs
        // on the build script's own job; with cargo's jobserver, each other
        // one takes a token, given back once a compile ends.
        let compiler = &self.cxx[..self.named];
        let mut running: Vec<Child> = Vec::new();
        let mut failure = Ok(());
        let mut next = 0;
        let mut waited = 0;
        let mut jobserver = jobserver::Client::from_env();
        let mut tokens = Vec::new();
        loop {
            while tokens.len() > running.len().saturating_sub(1) {
                if let (Some(client), Some(token)) = (jobserver.as_mut(), tokens.pop()) {
                    client.release(token);
                }
            }
            if failure.is_ok()
                && next < units.len()
                && (running.is_empty()
                    || running.len() < jobs
                        && match jobserver.as_mut() {
                            Some(client) => client.acquire(&mut tokens),
                            None => true,
                        })
            {
                if next == late {
                    failure = before_late();
                    if failure.is_err() {
                        continue;
                    }
                }
                let object = units[next].with_extension(style::OBJECT);
                let mut compile = command(&self.cxx);
                style::compile_args(&mut compile, &units[next], &object);
                objects.push(object);
                match compile.spawn() {
                    Ok(child) => running.push(child),
                    Err(e) => failure = ended(Err(e), "the C++ compiler", compiler, &units[next]),
                }
                next += 1;
            } else if running.is_empty() {
                break;
            } else {
                let output = running.remove(0).wait_with_output();
                let outcome = ended(output, "the C++ compiler", compiler, &units[waited]);
                waited += 1;
                if failure.is_ok() {
                    failure = outcome;
                }
            }
        }
        failure?;
        // An archiver that will not do without its plugins gets them back.
        let mut plain = self.plain_objects;
        loop {
            let mut archiver = command(&self.ar);
            style::archive_args(&mut archiver, &archive, plain);
            let archived = ended(
                archiver.args(&objects).output(),
                "the archiver",
                &self.ar,
                &archive,
            );
            if archived.is_ok() || !plain {
                archived?;
                break;
            }
            plain = false;
        }

        let mut directives = self.directives;
        directives.push_str("cargo:rustc-link-search=native=");
        directives.push_str(&out_dir.to_string_lossy());
        directives.push_str("\ncargo:rustc-link-lib=static=");
        directives.push_str(name);
        directives.push('\n');
        Ok(directives)
    }
}

/// Cargo's jobserver, read by hand: the build script depends on no crate.
mod jobserver {
    use std::fs::File;
    use std::io::{Read, Write};

    /// The jobserver that `CARGO_MAKEFLAGS` names, with a reading end of its
    /// own that never waits, so that a compile takes a token only while one
    /// is free, and the build never waits for one that other jobs hold.
    pub struct Client {
        read: File,
        write: File,
    }

    impl Client {
        /// The last `--jobserver-auth=` (or older `--jobserver-fds=`) of
        /// `CARGO_MAKEFLAGS`: `fifo:PATH`, or the descriptors `R,W` of a pipe,
        /// which only Linux lets a process open again for itself. `None`
        /// without one, or where it cannot be opened.
        pub fn from_env() -> Option<Client> {
            let mut words = Vec::new();
            super::push_words(&super::var("CARGO_MAKEFLAGS"), &mut words);
            let mut auth = None;
            for word in &words {
                let word = word.to_string_lossy();
                for prefix in &["--jobserver-auth=", "--jobserver-fds="] {
                    if word.starts_with(*prefix) {
                        auth = Some(word[prefix.len()..].to_string());
                    }
                }
            }
            open(&auth?)
        }

        /// Takes a free token into `tokens`, if there is one now.
        pub fn acquire(&mut self, tokens: &mut Vec<u8>) -> bool {
            let mut byte = [0];
            match self.read.read(&mut byte) {
                Ok(1) => {
                    tokens.push(byte[0]);
                    true
                }
                _ => false,
            }
        }

        /// Gives back a token that `acquire` took.
        pub fn release(&mut self, token: u8) {
            let _ = self.write.write_all(&[token]);
        }
    }

    /// `O_NONBLOCK` where its value is known.
    #[cfg(unix)]
    fn nonblock() -> Option<i32> {
        if cfg!(any(target_os = "linux", target_os = "android")) {
            Some(if cfg!(any(target_arch = "mips", target_arch = "mips64")) {
                0o200
            } else if cfg!(any(target_arch = "sparc", target_arch = "sparc64")) {
                0x4000
            } else {
                0o4000
            })
        } else if cfg!(any(
            target_os = "macos",
            target_os = "ios",
            target_os = "freebsd",
            target_os = "openbsd",
            target_os = "netbsd",
            target_os = "dragonfly"
        )) {
            Some(4)
        } else {
            None
        }
    }

    // `strip_prefix` is newer than the library's oldest compiler.
    #[cfg(unix)]
    #[allow(clippy::manual_strip)]
    fn open(auth: &str) -> Option<Client> {
        use std::fs::OpenOptions;
        use std::os::unix::fs::{FileTypeExt, OpenOptionsExt};

        let (mut read, mut write) = (String::new(), String::new());
        if auth.starts_with("fifo:") {
            read.push_str(&auth[5..]);
            write.push_str(&auth[5..]);
        } else if cfg!(any(target_os = "linux", target_os = "android")) {
            read.push_str("/proc/self/fd/");
            write.push_str("/proc/self/fd/");
            let mut into = &mut read;
            for byte in auth.bytes() {
                match byte {
                    b'0'..=b'9' => into.push(byte as char),
                    b',' => into = &mut write,
                    _ => return None,
                }
            }
        } else {
            return None;
        }
        // Opened again, the reading end is this process's own, so that not
        // waiting on it changes nothing for the other jobs.
        let read = OpenOptions::new()
            .read(true)
            .custom_flags(nonblock()?)
            .open(read)
            .ok()?;
        let write = OpenOptions::new().write(true).open(write).ok()?;
        if !read.metadata().ok()?.file_type().is_fifo()
            || !write.metadata().ok()?.file_type().is_fifo()
        {
            return None;
        }
        Some(Client { read, write })
    }

    #[cfg(not(unix))]
    fn open(_: &str) -> Option<Client> {
        None
    }
}

/// Ends a build script: cargo is told what to watch only once the C++ is
/// built, so that a failure is the first thing a user reads.
pub fn finish(name: &str, built: Result<String, String>) {
    match built {
        Ok(directives) => print!("{}", directives),
        Err(message) => {
            eprintln!("{}: {}", name, message);
            std::process::exit(1);
        }
    }
}

/// The `.cpp` sources of `dir` but its unit tests and the files named in
/// `except`; each of them and each `.h`/`.hpp` header of `dir` is noted in
/// `watch` for cargo to build again when it changes.
pub fn files(dir: &Path, except: &[&str], watch: &mut String) -> Result<Vec<PathBuf>, String> {
    let mut sources = Vec::new();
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
            Some(name) => name,
            None => continue,
        };
        let source = name.ends_with(".cpp") && !name.ends_with("_test.cpp");
        if !source && !name.ends_with(".h") && !name.ends_with(".hpp")
            || is_named(name, except)
            || !path.is_file()
        {
            continue;
        }
        watch.push_str("cargo:rerun-if-changed=");
        watch.push_str(&path.to_string_lossy());
        watch.push('\n');
        if source {
            sources.push(path);
        }
    }
    Ok(sources)
}

/// Writes `count` units named after `name` into `out_dir` that together
/// include every source once, and returns their paths and the index of the
/// one that holds the source named `late` (`count` when none does), which
/// is the last.
///
/// The sources are taken largest first, ties by path, so that units and
/// their cache keys do not depend on the order in which the file system
/// lists a folder; each goes to the unit with the fewest bytes so far, so
/// that the longest compile, which the build waits for, stays short. The
/// source named `late` goes first, to the last unit, which counts the wait
/// before it starts as `LATE_BYTES` more.
// Pushes by hand, as `vec!` would compile its own filling code into the script.
#[allow(clippy::same_item_push)]
fn write_units(
    name: &str,
    sources: &[PathBuf],
    out_dir: &Path,
    count: usize,
    late: &str,
) -> Result<(Vec<PathBuf>, usize), String> {
    // No size is zero, which marks a dealt source.
    let mut sizes = Vec::new();
    let mut unit_of = Vec::new();
    for source in sources {
        sizes.push(match fs::metadata(source) {
            Ok(metadata) => metadata.len() as usize + SOURCE_BYTES,
            Err(_) => SOURCE_BYTES,
        });
        unit_of.push(0);
    }
    let mut loads = Vec::new();
    for _ in 0..count {
        loads.push(0);
    }
    let mut order = Vec::new();
    let mut late_unit = count;
    let mut late_source = sources.len();
    for (i, source) in sources.iter().enumerate() {
        if source.file_name() == Some(OsStr::new(late)) {
            late_source = i;
        }
    }
    for _ in sources {
        // The source that waits goes first, so that the others even out
        // around its unit.
        let mut next = late_source;
        if next == sources.len() || sizes[next] == 0 {
            next = 0;
            for i in 0..sizes.len() {
                if sizes[i] > sizes[next] || sizes[i] == sizes[next] && sources[i] < sources[next] {
                    next = i;
                }
            }
        }
        let mut unit = 0;
        for i in 0..count {
            if loads[i] < loads[unit] {
                unit = i;
            }
        }
        // The unit that waits is the last to start, and lighter by the wait.
        if next == late_source {
            unit = count - 1;
            late_unit = unit;
            loads[unit] += LATE_BYTES;
        }
        loads[unit] += sizes[next];
        sizes[next] = 0;
        unit_of[next] = unit;
        order.push(next);
    }
    let mut units = Vec::new();
    for unit in 0..count {
        let mut text = String::new();
        for &source in &order {
            if unit_of[source] == unit {
                text.push_str("#include \"");
                text.push_str(&sources[source].to_string_lossy());
                text.push_str("\"\n");
            }
        }
        let path = out_dir.join(format!("{}_unit_{}.cpp", name, unit));
        if let Err(e) = fs::write(&path, text) {
            return Err(format!("cannot write `{}`: {}", path.display(), e));
        }
        units.push(path);
    }
    Ok((units, late_unit))
}

/// A command for `program` (its first word, then the others), its output
/// kept for a message.
fn command(program: &[OsString]) -> Command {
    let mut command = Command::new(&program[0]);
    command
        .args(&program[1..])
        .stdout(Stdio::piped())
        .stderr(Stdio::piped());
    command
}

/// Makes a message of how `program`, the tool `what` that worked on `file`,
/// ended, unless it succeeded.
fn ended(
    output: io::Result<Output>,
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
    let output = match output {
        Ok(output) => output,
        Err(e) => {
            return Err(format!(
                "cannot run {} `{}`: {}\n{}",
                what,
                shown,
                e,
                style::HINT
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

/// The value of the variable `name`, or empty.
fn var(name: &str) -> String {
    env::var(name).unwrap_or_default()
}

/// The value of `base` for `target`, looked up as the C/C++ build crates do:
/// `base_<target>`, `base_<target with underscores>`, `<kind>_base` (`HOST`,
/// or `TARGET` when cross-compiling), then `base`. Every name asked is noted
/// in `read` for cargo to watch.
fn target_var(target: &str, kind: &str, base: &str, read: &mut String) -> Option<OsString> {
    let mut found = None;
    let mut name = String::from(base);
    name.push('_');
    name.push_str(target);
    ask(&name, read, &mut found);
    name.truncate(base.len() + 1);
    for &byte in target.as_bytes() {
        name.push(if byte == b'-' { '_' } else { byte as char });
    }
    ask(&name, read, &mut found);
    name.clear();
    name.push_str(kind);
    name.push('_');
    name.push_str(base);
    ask(&name, read, &mut found);
    ask(base, read, &mut found);
    found
}

/// Notes the variable `name` in `read`, and takes its value unless one was
/// `found` before.
fn ask(name: &str, read: &mut String, found: &mut Option<OsString>) {
    read.push_str("cargo:rerun-if-env-changed=");
    read.push_str(name);
    read.push('\n');
    if found.is_none() {
        *found = env::var_os(name);
    }
}

/// A tool as a variable names it: a path to an existing program as it is,
/// or words, of which the first may be a wrapper (`ccache c++ -m64`). Unset
/// or empty, the `default` program.
fn tool(value: Option<OsString>, default: &str) -> Vec<OsString> {
    let mut words = Vec::new();
    if let Some(value) = value {
        if Path::new(&value).is_file() {
            words.push(value);
        } else {
            push_words(&value.to_string_lossy(), &mut words);
        }
    }
    if words.is_empty() {
        words.push(OsString::from(default));
    }
    words
}

/// Pushes the words of `text`, split at ASCII whitespace.
fn push_words(text: &str, words: &mut Vec<OsString>) {
    let bytes = text.as_bytes();
    let mut start = 0;
    let mut at = 0;
    while at <= bytes.len() {
        if at == bytes.len() || bytes[at].is_ascii_whitespace() {
            if start < at {
                words.push(OsString::from(&text[start..at]));
            }
            start = at + 1;
        }
        at += 1;
    }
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

/// Whether `program`, without directory and extension, is one of `names`.
fn is_one_of(program: &OsStr, names: &[&str]) -> bool {
    match Path::new(program).file_stem() {
        Some(stem) => is_named(&stem.to_string_lossy(), names),
        None => false,
    }
}

/// Whether `name` is one of `names`.
fn is_named(name: &str, names: &[&str]) -> bool {
    for other in names {
        if name == *other {
            return true;
        }
    }
    false
}

/// The C++ runtime that objects compiled with `flags` for `target` need:
/// the last `-stdlib=` decides; otherwise libc++ where clang's own runtime
/// is the system's, none for Visual C++, whose objects name their runtime
/// themselves, and libstdc++ elsewhere.
fn default_runtime(target: &str, flags: &[OsString]) -> &'static str {
    let mut runtime = if cfg!(target_env = "msvc") {
        ""
    } else if contains(target, "apple")
        || contains(target, "freebsd")
        || contains(target, "openbsd")
    {
        "c++"
    } else {
        "stdc++"
    };
    for flag in flags {
        if flag == "-stdlib=libc++" {
            runtime = "c++";
        } else if flag == "-stdlib=libstdc++" {
            runtime = "stdc++";
        }
    }
    runtime
}
