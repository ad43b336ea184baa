//! `cargo kestrelgate`: the command line is handed to the C++ tool, which
//! shares its grammar and evaluation with the library.

use std::ffi::CString;
use std::os::raw::{c_char, c_int};

extern "C" {
    fn kg_tool_main(argc: c_int, argv: *const *const c_char, version: *const c_char) -> c_int;
}

fn main() {
    let args: Vec<CString> = std::env::args_os().map(c_string).collect();
    let mut argv: Vec<*const c_char> = args.iter().map(|a| a.as_ptr()).collect();
    argv.push(std::ptr::null());
    let version = concat!(env!("CARGO_PKG_VERSION"), "\0");
    // SAFETY: `argv` holds `args.len()` valid C strings and a null, and
    // `version` ends in a NUL, all alive for the call; the C++ side only
    // reads them.
    let code = unsafe {
        kg_tool_main(
            args.len() as c_int,
            argv.as_slice().as_ptr(),
            version.as_ptr() as *const c_char,
        )
    };
    std::process::exit(code);
}

/// An argument as the C++ side takes it: its bytes, which on Unix need not be
/// UTF-8, and never hold a NUL.
fn c_string(arg: std::ffi::OsString) -> CString {
    #[cfg(unix)]
    let bytes = {
        use std::os::unix::ffi::OsStringExt;
        arg.into_vec()
    };
    #[cfg(not(unix))]
    let bytes = arg.to_string_lossy().into_owned().into_bytes();
    CString::new(bytes).expect("command-line arguments hold no NUL byte")
}
