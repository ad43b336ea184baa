//! Builds the C++ core into a static library for the proc-macro crate, with
//! the version of the compiler that builds this crate compiled in.

#[path = "cxx_build.rs"]
mod cxx_build;

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::PathBuf;
use std::process::Command;

/// The name of the core's static library, as the linker is told it.
const CORE_LIB: &str = "kestrelgate_core";

/// The assertion text of `core/version.cpp`, which fails to compile exactly
/// when it cannot read the `rustc -vV` written here; keep the two equal.
const UNREADABLE_VERSION: &str = "cannot read the compiler version";

fn main() {
    cxx_build::finish("kestrelgate", build());
}

fn build() -> Result<Vec<String>, String> {
    let manifest_dir = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").unwrap_or_default());
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").unwrap_or_default());
    let core = manifest_dir.join("core");

    // The lexer, the records it makes and the selectors' one-line form serve
    // the tests, the fuzzers and the subcommand, never a user's build.
    let (sources, headers) =
        cxx_build::files(&core, &["lexer.cpp", "records.cpp", "expr_dump.cpp"])?;

    // Selectors are decided against the compiler that builds this crate, so
    // ask that compiler itself, not a wrapper around it.
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| OsString::from("rustc"));
    let version = rustc_version(&rustc)?;
    let inc = out_dir.join("rustc_version.inc");
    let define = format!(
        "#define KESTRELGATE_RUSTC_VV{}\n",
        c_string_literal(&version)
    );
    if let Err(e) = fs::write(&inc, define) {
        return Err(format!("cannot write `{}`: {}", inc.display(), e));
    }

    // A proc-macro runs inside the compiler, so the C++ toolchain is the one
    // of the machine that builds: cargo's TARGET for a proc-macro is the host.
    // -Og compiles the core in a quarter less time than -Os and costs a use
    // about 400 more of the compiler's instructions (of some 250k): a clean
    // build saves more than a crate's uses lose.
    let toolchain = cxx_build::Toolchain::from_env(&[&core, &out_dir], "-Og");
    if let Err(said) = toolchain.build(CORE_LIB, &sources, &out_dir, true) {
        if cxx_build::contains(&said, UNREADABLE_VERSION) {
            return Err(format!(
                "cannot read the version of the compiler `{}` from its `-vV` output:\n{}\n\
                 The C++ compiler said:\n{}",
                rustc.to_string_lossy(),
                String::from_utf8_lossy(&version),
                said
            ));
        }
        return Err(said);
    }

    let mut directives = toolchain.directives(CORE_LIB, &out_dir);
    // The tour example shows which release the library was built for, and
    // from the commit date which day a nightly counts as its own.
    let text = String::from_utf8_lossy(&version);
    for (key, var) in &[
        ("release:", "KESTRELGATE_RUSTC_RELEASE"),
        ("commit-date:", "KESTRELGATE_RUSTC_COMMIT_DATE"),
    ] {
        if let Some(line) = text.lines().find(|line| line.starts_with(key)) {
            directives.push(format!(
                "cargo:rustc-env={}={}",
                var,
                line[key.len()..].trim()
            ));
        }
    }
    // The library is the core: rebuild when any of its sources or headers
    // changes, but not for its own unit tests.
    directives.push("cargo:rerun-if-changed=build.rs".to_owned());
    directives.push("cargo:rerun-if-changed=cxx_build.rs".to_owned());
    for file in sources.iter().chain(&headers) {
        directives.push(format!("cargo:rerun-if-changed={}", file.display()));
    }
    for var in &["RUSTC", "MACOSX_DEPLOYMENT_TARGET"] {
        directives.push(format!("cargo:rerun-if-env-changed={}", var));
    }
    Ok(directives)
}

/// The verbatim output of `rustc -vV`.
fn rustc_version(rustc: &OsString) -> Result<Vec<u8>, String> {
    let output = match Command::new(rustc).arg("-vV").output() {
        Ok(output) => output,
        Err(e) => {
            return Err(format!(
                "cannot run the Rust compiler `{}`: {}\n\
                 cargo sets RUSTC to the compiler that builds the crate",
                rustc.to_string_lossy(),
                e
            ))
        }
    };
    if !output.status.success() {
        return Err(format!(
            "`{} -vV` failed ({}):\n{}",
            rustc.to_string_lossy(),
            output.status,
            String::from_utf8_lossy(&output.stderr)
        ));
    }
    Ok(output.stdout)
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
