//! Builds the library's C++ core, from its own sources, together with the
//! tool's C++ into one static library for the binary, with the library's own
//! build helper.

#[path = "../cxx_build.rs"]
mod cxx_build;

use std::env;
use std::path::PathBuf;

/// The name of the tool's static library, as the linker is told it.
const TOOL_LIB: &str = "kestrelgate_tool";

fn main() {
    cxx_build::finish("cargo-kestrelgate", build());
}

fn build() -> Result<String, String> {
    let manifest_dir = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").unwrap_or_default());
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").unwrap_or_default());
    let core = manifest_dir.join("..").join("core");
    let tooling = core.join("tooling");
    let tool = manifest_dir.join("cpp");

    // The tool asks a compiler for its version at run time, so it leaves out
    // the compiled-in version and the macros' entry points that decide
    // against it, and adds the core's lexer and records of source text.
    let mut watch = String::from(
        "cargo:rerun-if-changed=build.rs\n\
         cargo:rerun-if-changed=../cxx_build.rs\n",
    );
    let mut sources = cxx_build::files(&core, &["version.cpp", "lib.cpp"], &mut watch)?;
    sources.extend(cxx_build::files(&tooling, &[], &mut watch)?);
    sources.extend(cxx_build::files(&tool, &[], &mut watch)?);

    // The audit scans whole packages: -O2 scans about twice as fast as -Os.
    // Each source is a unit of its own: the tool is installed once, not on
    // every clean build, and its sources' internal helpers may share names.
    let toolchain = cxx_build::Toolchain::from_env(&[&core, &tooling, &tool], "-O2");
    let mut directives =
        toolchain.build(TOOL_LIB, &sources, &out_dir, false, "", &mut || Ok(()))?;
    directives.push_str(&watch);
    Ok(directives)
}
