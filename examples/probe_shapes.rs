//! Each shape of a build-script probe's cfg and the gate that replaces it,
//! as docs/migrating.md lists them: `cargo run --example probe_shapes`.
//! `unix` and `debug_assertions` stand for any target or Cargo feature,
//! `cfg(feature = "std")` is written the same way.

// An item: twins under opposite selectors.
#[kestrelgate::since(1.73)]
fn pages(n: u32) -> u32 {
    n.div_ceil(10)
}

#[kestrelgate::before(1.73)]
fn pages(n: u32) -> u32 {
    (n + 9) / 10
}

// A statement or a match arm: twin items inside the body, where items may stand.
fn total(v: &[u32]) -> u32 {
    #[kestrelgate::since(1.73)]
    fn part(n: u32) -> u32 {
        n.div_ceil(2)
    }
    #[kestrelgate::before(1.73)]
    fn part(n: u32) -> u32 {
        (n + 1) / 2
    }
    v.iter().map(|&n| part(n)).sum()
}

// `cfg!(rustc_1_73)`: an ordinary `if` on `true` or `false`.
fn describe() -> &'static str {
    if kestrelgate::cfg!(nightly) {
        "built by a nightly"
    } else {
        "built by a release"
    }
}

// `#[cfg(all(unix, rustc_1_40))]`: the target inside the selector...
#[kestrelgate::all(since(1.40), cfg(unix))]
fn fast_path() -> bool {
    true
}

#[kestrelgate::not(all(since(1.40), cfg(unix)))]
fn fast_path() -> bool {
    false
}

// ...or a `#[cfg]` stacked on the gate, which is the same AND.
#[cfg(unix)]
#[kestrelgate::since(1.40)]
fn stacked() -> bool {
    true
}

#[cfg(unix)]
#[kestrelgate::before(1.40)]
fn stacked() -> bool {
    false
}

#[cfg(not(unix))]
fn stacked() -> bool {
    false
}

// `#[cfg(any(debug_assertions, rustc_1_81))]`: an OR, which no stacking gives.
#[kestrelgate::any(since(1.81), cfg(debug_assertions))]
fn checked() -> bool {
    true
}

#[kestrelgate::not(any(since(1.81), cfg(debug_assertions)))]
fn checked() -> bool {
    false
}

// `#[cfg_attr(all(unix, rustc_1_46), track_caller)]`.
#[kestrelgate::attr(all(since(1.46), cfg(unix)), track_caller)]
fn located(line: u32) -> u32 {
    line
}

// `cfg!(any(unix, rustc_1_80))`: the compiler's own `cfg!` decides the target.
const NEW_OR_UNIX: bool = kestrelgate::cfg!(any(since(1.80), cfg(unix)));

// An exported macro: the macro stays ungated, the gates are in its expansion
// and reach the library through a hidden re-export, so `$crate::half!` and
// `local_inner_macros` work in the crate and other crates use it as ever.
#[doc(hidden)]
pub mod __kestrelgate {
    pub use kestrelgate::{before, since};
}

#[macro_export]
macro_rules! half {
    ($n:expr) => {{
        #[$crate::__kestrelgate::since(1.73)]
        fn half(n: u32) -> u32 {
            n.div_ceil(2)
        }
        #[$crate::__kestrelgate::before(1.73)]
        fn half(n: u32) -> u32 {
            (n + 1) / 2
        }
        half($n)
    }};
}

#[macro_export(local_inner_macros)]
macro_rules! quarter {
    ($n:expr) => {
        half!(half!($n))
    };
}

fn main() {
    assert_eq!(pages(11), 2);
    assert_eq!(total(&[1, 2, 3]), 4);
    assert_eq!(fast_path(), cfg!(unix) && kestrelgate::cfg!(since(1.40)));
    assert_eq!(stacked(), cfg!(unix) && kestrelgate::cfg!(since(1.40)));
    assert_eq!(
        checked(),
        cfg!(debug_assertions) || kestrelgate::cfg!(since(1.81))
    );
    assert_eq!(located(7), 7);
    assert_eq!(NEW_OR_UNIX, cfg!(unix) || kestrelgate::cfg!(since(1.80)));
    assert_eq!(crate::half!(7), 4);
    assert_eq!(quarter!(13), 4);
    println!("{}; every shape agrees with its probe", describe());
}
