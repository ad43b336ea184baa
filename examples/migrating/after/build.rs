//! A crate-level attribute cannot be a macro, so switching on `#![feature]`
//! still takes a cfg from the build script; kestrelgate decides it.

fn main() {
    println!("cargo:rustc-check-cfg=cfg(pages_nightly)");
    if kestrelgate::cfg!(nightly) {
        println!("cargo:rustc-cfg=pages_nightly");
    }
}
