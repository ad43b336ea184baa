//! A tour of the macros, decided by the compiler that built kestrelgate:
//! `cargo run --example tour`, or `cargo +nightly run --example tour`.

#[kestrelgate::stable]
fn channel() -> &'static str {
    "stable"
}

#[kestrelgate::beta]
fn channel() -> &'static str {
    "beta"
}

#[kestrelgate::nightly]
fn channel() -> &'static str {
    "nightly or development"
}

#[kestrelgate::since(1.34)]
fn narrow(x: u64) -> Option<u32> {
    use std::convert::TryFrom;
    u32::try_from(x).ok()
}

#[kestrelgate::before(1.34)]
fn narrow(x: u64) -> Option<u32> {
    if x >> 32 == 0 {
        Some(x as u32)
    } else {
        None
    }
}

#[kestrelgate::since(1.34)]
const NARROW: &str = "`since(1.34)`: `narrow` uses `TryFrom`";

#[kestrelgate::before(1.34)]
const NARROW: &str = "`before(1.34)`: `narrow` checks the high bits itself";

#[kestrelgate::any(beta, nightly)]
const PRERELEASE: &str = "`any(beta, nightly)`: a prerelease compiler";

#[kestrelgate::not(any(beta, nightly))]
const PRERELEASE: &str = "`not(any(beta, nightly))`: a released compiler";

#[kestrelgate::since(2025-01-01)]
const RECENT_NIGHTLY: &str =
    "`since(2025-01-01)`: a nightly of 2025 or later, or a development build";

#[kestrelgate::before(2025-01-01)]
const RECENT_NIGHTLY: &str = "`before(2025-01-01)`: a stable, a beta or an older nightly";

#[kestrelgate::attr(since(1.31), const)]
fn double(x: u32) -> u32 {
    x * 2
}

#[kestrelgate::attr(since(1.31), must_use)]
fn answer() -> u32 {
    42
}

const DOUBLED: u32 = double(21);

/// Prints each selector and what `cfg!` makes of it.
macro_rules! show {
    ($([$($selector:tt)*])*) => {
        $(println!("  cfg!({}) = {}", stringify!($($selector)*), kestrelgate::cfg!($($selector)*));)*
    };
}

fn main() {
    println!(
        "kestrelgate was built for rustc {}",
        env!("KESTRELGATE_RUSTC_RELEASE")
    );
    println!();
    println!("kept items:");
    println!("  the `{}` definition of `channel`", channel());
    println!("  {}, so narrow(1 << 40) = {:?}", NARROW, narrow(1 << 40));
    println!("  {}", PRERELEASE);
    println!("  {}", RECENT_NIGHTLY);
    println!(
        "  `attr(since(1.31), const)` made `double` const: DOUBLED = {}",
        DOUBLED
    );
    println!(
        "  `attr(since(1.31), must_use)` marked `answer`: answer() = {}",
        answer()
    );
    println!();
    println!("selectors:");
    show! {
        [stable]
        [beta]
        [nightly]
        [since(1.31)]
        [since(1.80.1)]
        [before(1.90)]
        [all(since(1.70), before(1.80))]
        [not(stable)]
        [nightly(2025-02-25)]
        [any()]
        [all()]
    }
}
