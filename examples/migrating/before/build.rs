//! Reads the compiler's version from `rustc --version` and tells the crate
//! what that compiler can do, one cfg a feature.

use std::env;
use std::process::Command;

fn main() {
    let rustc = env::var_os("RUSTC").unwrap_or_else(|| "rustc".into());
    let output = Command::new(rustc)
        .arg("--version")
        .output()
        .expect("cannot run rustc");
    // "rustc 1.95.0 (29483883e 2026-01-06)" or "rustc 1.97.0-nightly (...)"
    let version = String::from_utf8_lossy(&output.stdout);
    let release = version.split_whitespace().nth(1).unwrap_or("");
    let minor: u32 = release
        .split('.')
        .nth(1)
        .and_then(|minor| minor.parse().ok())
        .unwrap_or(0);
    let features = [
        ("pages_const_if", 46),
        ("pages_track_caller", 46),
        ("pages_div_ceil", 73),
        ("pages_is_none_or", 82),
    ];
    for &(cfg, since) in &features {
        println!("cargo:rustc-check-cfg=cfg({})", cfg);
        if minor >= since {
            println!("cargo:rustc-cfg={}", cfg);
        }
    }
    println!("cargo:rustc-check-cfg=cfg(pages_nightly)");
    if release.ends_with("-nightly") || release.ends_with("-dev") {
        println!("cargo:rustc-cfg=pages_nightly");
    }
    println!("cargo:rerun-if-changed=build.rs");
    println!("cargo:rerun-if-env-changed=RUSTC");
}
