//! Conditional compilation by compiler version.
//!
//! Every macro here decides a *selector* against one fixed version: the
//! version of the compiler that built this library, which is the compiler
//! that builds the crate using it. Depending on the answer it keeps or
//! removes an item, puts an attribute or `const` on it, or becomes `true` or
//! `false`.
//!
//! ```
//! // One of the two is compiled, whichever the compiler can build.
//! #[kestrelgate::since(1.34)]
//! fn narrow(x: u64) -> Option<u32> {
//!     use std::convert::TryFrom;
//!     u32::try_from(x).ok()
//! }
//!
//! #[kestrelgate::before(1.34)]
//! fn narrow(x: u64) -> Option<u32> {
//!     if x >> 32 == 0 { Some(x as u32) } else { None }
//! }
//!
//! assert_eq!(narrow(7), Some(7));
//! assert_eq!(narrow(1 << 40), None);
//! ```
//!
//! # Selectors
//!
//! | Selector | Holds when |
//! |---|---|
//! | `stable` | the compiler is any stable release |
//! | `stable(1.34)` | the compiler is that stable release (`stable(1.34.2)`: that patch too) |
//! | `beta` | the compiler is any beta |
//! | `nightly` | the compiler is any nightly or a development build |
//! | `nightly(2025-01-01)` | the compiler is exactly that nightly |
//! | `since(1.34)` | the compiler is 1.34 or later, whatever the channel (`since(1.34.2)`: from that patch on) |
//! | `since(2025-01-01)` | the compiler is a nightly of that date or later, or a development build |
//! | `before(...)` | the `since(...)` with the same argument does not hold |
//! | `not(beta)` | the inner selector does not hold |
//! | `any(beta, nightly)` | at least one listed selector holds; `any()` never does |
//! | `all(since(1.70), before(1.80))` | every listed selector holds; `all()` always does |
//! | `cfg(unix)`, `cfg(feature = "std")` | the compiler's `#[cfg(..)]` of the same predicate holds |
//!
//! A release is `1.N` or `1.N.P`, a date `YYYY-MM-DD`; one trailing comma is
//! allowed in every pair of parentheses. A beta or nightly of minor 93
//! satisfies `since(1.93)`: a prerelease already has what its release will
//! have. A date never holds on a stable or beta compiler, since those carry no
//! date. `not`, `any` and `all` nest up to 256 levels deep.
//!
//! A `cfg(P)` operand is decided by the compiler: the macro decides the
//! version operands, writes each as `all()` or `any()`, and hands the whole
//! selector over as the compiler's own predicate, with P as you wrote it. A
//! selector attribute then puts `#[cfg(..)]` on the item, `cfg!` becomes
//! `cfg!(..)`, `attr` writes `#[cfg_attr(.., attribute)]`, and
//! `attr(.., const)` gives the `const` and the plain function, each under its
//! own `#[cfg]`.
//!
//! ```
//! // 1.81 or later, or with debug assertions on.
//! #[kestrelgate::any(since(1.81), cfg(debug_assertions))]
//! fn checked() -> bool { true }
//!
//! #[kestrelgate::not(any(since(1.81), cfg(debug_assertions)))]
//! fn checked() -> bool { false }
//!
//! #[kestrelgate::attr(all(since(1.31), cfg(unix)), const)]
//! fn seven() -> u32 { 7 }
//!
//! const UNIX_AND_NEW: bool = kestrelgate::cfg!(all(since(1.26), cfg(unix)));
//! assert_eq!(UNIX_AND_NEW, cfg!(unix));
//! assert_eq!(checked(), cfg!(debug_assertions) || kestrelgate::cfg!(since(1.81)));
//! assert_eq!(seven(), 7);
//! ```
//!
//! # The macros
//!
//! | Macro | Keeps, changes or yields |
//! |---|---|
//! | [`#[stable]`](macro@stable), [`#[beta]`](macro@beta), [`#[nightly]`](macro@nightly), [`#[since(..)]`](macro@since), [`#[before(..)]`](macro@before), [`#[not(..)]`](macro@not), [`#[any(..)]`](macro@any), [`#[all(..)]`](macro@all) | the item when the selector of the same name holds; nothing otherwise |
//! | [`#[attr(selector, attribute)]`](macro@attr) | the item with `attribute` on it when the selector holds; the item unchanged otherwise |
//! | [`#[attr(selector, const)]`](macro@attr) | the function made `const` when the selector holds; the function unchanged otherwise |
//! | [`cfg!(selector)`](macro@cfg) | `true` or `false` |
//! | [`#[scope]`](macro@scope), [`#[scope(path)]`](macro@scope) | the item, the gates inside it decided where `#[cfg]` stands |
//!
//! Each selector attribute is the selector of its name:
//! `#[kestrelgate::since(1.34)]` decides `since(1.34)` and
//! `#[kestrelgate::any(beta, nightly)]` decides `any(beta, nightly)`. They go
//! on items: functions, types, constants, `impl` blocks, inline modules, `use`
//! declarations, and items inside `impl` and `trait` blocks and function
//! bodies. [What cannot be gated](#what-cannot-be-gated) says where they
//! cannot go.
//!
//! ```
//! #[kestrelgate::nightly]
//! mod channel {
//!     pub const NAME: &str = "nightly or development";
//! }
//!
//! #[kestrelgate::not(nightly)]
//! mod channel {
//!     pub const NAME: &str = "stable or beta";
//! }
//!
//! assert_eq!(channel::NAME == "nightly or development", kestrelgate::cfg!(nightly));
//! ```
//!
//! ## `attr`
//!
//! `#[kestrelgate::attr(selector, attribute)]` is `cfg_attr` for compiler
//! versions. When the selector holds the item comes out behind
//! `#[cfg_attr(all(), attribute)]`, so `attribute` may be several attributes
//! separated by commas, as in `cfg_attr` (built by a compiler before 1.33,
//! one `cfg_attr` each); when it does not hold the item comes out exactly as
//! written.
//!
//! ```
//! #[kestrelgate::attr(since(1.25), repr(align(8)))]
//! #[derive(Clone, Copy)]
//! struct Pair(u8, u8);
//!
//! #[kestrelgate::attr(since(1.27), must_use, inline)]
//! fn halve(x: u32) -> u32 { x / 2 }
//!
//! assert_eq!(std::mem::align_of::<Pair>(), 8);
//! assert_eq!(halve(Pair(8, 0).0 as u32), 4);
//! ```
//!
//! With `const` in place of the attribute, `attr` makes a function `const`
//! where the compiler allows it, and leaves it an ordinary function elsewhere.
//! `const` goes in front of the function's other qualifiers, so
//! `pub unsafe fn` becomes `pub const unsafe fn`.
//!
//! ```
//! #[kestrelgate::attr(since(1.31), const)]
//! pub fn square(x: u32) -> u32 { x * x }
//!
//! // Every compiler that builds this crate is 1.31 or later, so `square`
//! // is a `const fn` here.
//! const SIXTEEN: u32 = square(4);
//!
//! assert_eq!(SIXTEEN, 16);
//! assert_eq!(square(3), 9);
//! ```
//!
//! `const` on an item that is not a function is an error, but only when the
//! selector holds:
//!
//! ```compile_fail
//! #[kestrelgate::attr(since(1.0), const)]
//! struct Unit;
//! ```
//!
//! ## `cfg!`
//!
//! `kestrelgate::cfg!(selector)` becomes the bare word `true` or `false`, and
//! so works wherever a `bool` literal does: in `if`, `assert!`, `const`
//! initialisers and `match` guards.
//!
//! ```
//! const PRERELEASE: bool = kestrelgate::cfg!(any(beta, nightly));
//! assert_eq!(PRERELEASE, !kestrelgate::cfg!(stable));
//! ```
//!
//! # Errors
//!
//! A selector that cannot be read is a compile error at the tokens that are
//! wrong, and the item it is on is left out:
//!
//! ```compile_fail
//! #[kestrelgate::since(1.34.x)] // expected rustc release number, like 1.31
//! fn f() {}
//! ```
//!
//! ```compile_fail
//! const B: bool = kestrelgate::cfg!(any(stable nightly)); // expected `,`
//! ```
//!
//! # Which compiler version
//!
//! The build script runs the compiler that Cargo builds the library with (the
//! `RUSTC` that Cargo gives it, never through `RUSTC_WRAPPER`, since a wrapper
//! such as clippy-driver would answer with its own version) with `-vV`, and
//! compiles the answer into the library. Cargo rebuilds the library for every
//! other compiler, so switching from stable to nightly in the same target
//! directory switches the version too.
//!
//! From that output the library takes `release:` (`1.95.0` is stable,
//! `1.96.0-beta.3` a beta, `1.97.0-nightly` a nightly, `1.97.0-dev` a
//! development build) and, for a nightly, `commit-date:`. A nightly is built
//! from the last commit of the day before its date, so its date is the day
//! after the commit date: the toolchain `nightly-2026-05-20` reports
//! `commit-date: 2026-05-19` and counts as the nightly of 2026-05-20. On the
//! rare day without merges a nightly carries an older commit date and counts
//! as the day after that. A nightly whose commit date is `unknown` counts as
//! a development build. Output that cannot be read stops the build with a
//! message that quotes it.
//!
//! # The lint allowance
//!
//! Every item that a selector keeps, and every item that `attr` changes, gets
//! `#[allow(clippy::incompatible_msrv)]` in front of it. Clippy's
//! `incompatible_msrv` warns where code uses an API newer than the crate's
//! `rust-version`; behind a gate such as `since(1.80)` that use is the whole
//! point, and the gate already shows that the compiler has the API. The
//! allowance covers the gated item and nothing else; an item that the gate
//! removes, and an item that `attr` leaves as it was, get nothing.
//!
//! # Things to know
//!
//! - Put a gate above `#[derive]` and `#[test]`: attributes expand from the
//!   top down, so a derive or test above the gate expands first, and what it
//!   made survives the gate.
//! - `use kestrelgate::*` makes `cfg!` ambiguous with the standard one: import
//!   the names you use, or write `kestrelgate::cfg!`.
//! - `#[kestrelgate::any()]` is read as `#[kestrelgate::any]`, because the
//!   compiler passes the same empty arguments for both: both are an error, as
//!   are `all()` and `all`. `cfg!(any())` works.
//! - `attr(…, const)` rebuilds an item with `pub`, an attribute or a doc
//!   comment before its `fn`: a return type built from a macro variable that
//!   holds `+` (a `$t:ty` given `dyn Debug + Sync`) then needs the type in
//!   parentheses, the compiler's rule for tokens it reads again.
//! - Under `#![forbid(clippy::incompatible_msrv)]` clippy rejects the allowance
//!   on kept items; `deny` works.
//! - `cargo kestrelgate eval SELECTOR` shows what the same `rustc` decides;
//!   `cargo run --example tour` prints the release the library was built
//!   for, and the day a nightly counts as its own.
//!
//! # What cannot be gated
//!
//! These are the compiler's rules for attribute macros, on every channel:
//!
//! - Statements, struct fields, enum variants, match arms and parameters
//!   take no attribute macro; put [`#[scope]`](macro@scope) on the item
//!   around them and the gates stand there as `#[cfg]` does. An operand
//!   inside an expression takes no `#[cfg]` either: branch on
//!   `if kestrelgate::cfg!(…)`, whose branch not taken must still compile.
//! - A file module, `mod foo;`, cannot be gated ("file modules in proc macro
//!   input are unstable"). Gate the items inside the file instead.
//! - Inner and crate-level attributes (`#![feature]`, `#![no_std]`, lint
//!   levels for the crate) cannot be macros. They still need a cfg from a
//!   build script, which can take it from kestrelgate as a build-dependency.
//! - A selector holds a target or a Cargo feature only as a `cfg(..)`
//!   operand, decided by the compiler: `all(since(1.80), cfg(unix))`. A
//!   `#[cfg(…)]` stacked on the gate is the same AND.
//! - A `#[macro_export] macro_rules!` under a gate can no longer be named by
//!   path in its own crate (`$crate::m!`, `crate::m!`, `local_inner_macros`).
//!   Keep it ungated and put the gates in its expansion, through a hidden
//!   re-export of this crate:
//!
//! ```
//! #[doc(hidden)]
//! pub mod __kestrelgate {
//!     pub use kestrelgate::{before, since};
//! }
//!
//! #[macro_export]
//! macro_rules! pages {
//!     ($n:expr) => {{
//!         #[$crate::__kestrelgate::since(1.73)]
//!         fn pages(n: u32) -> u32 { n.div_ceil(10) }
//!         #[$crate::__kestrelgate::before(1.73)]
//!         fn pages(n: u32) -> u32 { (n + 9) / 10 }
//!         pages($n)
//!     }};
//! }
//!
//! fn main() {
//!     assert_eq!(crate::pages!(11), 2);
//! }
//! ```
//!
//! ```
//! fn pages(len: u32) -> u32 {
//!     // Items may stand in a function body, where statements cannot be gated.
//!     #[kestrelgate::since(1.73)]
//!     fn div_ceil(n: u32, d: u32) -> u32 { n.div_ceil(d) }
//!     #[kestrelgate::before(1.73)]
//!     fn div_ceil(n: u32, d: u32) -> u32 { n / d + (n % d != 0) as u32 }
//!
//!     div_ceil(len, 10)
//! }
//!
//! // Kept on Unix, by a compiler of 1.40 or later.
//! #[cfg(unix)]
//! #[kestrelgate::since(1.40)]
//! fn unix_only() {}
//!
//! assert_eq!(pages(11), 2);
//! ```
//!
//! ```compile_fail
//! fn f() -> u32 {
//!     #[kestrelgate::since(1.0)] // custom attributes cannot be applied to statements
//!     let x = 1;
//!     x
//! }
//! ```
//!
//! ```
//! #[kestrelgate::scope]
//! fn f() -> u32 {
//!     #[kestrelgate::since(1.0)] // a scope lets it stand there
//!     let x = 1;
//!     x
//! }
//! # assert_eq!(f(), 1);
//! ```
//!
//! The `main` of the build script of a crate that switches on a nightly
//! feature, with kestrelgate under `[build-dependencies]`; the crate then
//! writes `#![cfg_attr(has_nightly, feature(...))]`:
//!
//! ```
//! println!("cargo:rustc-check-cfg=cfg(has_nightly)");
//! if kestrelgate::cfg!(nightly) {
//!     println!("cargo:rustc-cfg=has_nightly");
//! }
//! ```
//!
//! # Building
//!
//! The macros' logic is a C++17 core, which the build script compiles with the
//! platform's C++ compiler: `CXX` (default `c++`, on MSVC targets `cl.exe`)
//! with `CXXFLAGS`, archived with `AR` (default `ar`, on MSVC `lib.exe`), and
//! links the C++ runtime that `CXXSTDLIB` names (empty: none; unset: the one
//! of `-stdlib=` or of the platform). Each is read as the C/C++ build crates
//! read it: `CXX_<target>`, `CXX_<target_with_underscores>`, `HOST_CXX`, then
//! `CXX`. `CXX` may carry a wrapper (`"ccache c++"`), and a `RUSTC_WRAPPER`
//! that names sccache takes the C++ compiles too. The crate has no crate
//! dependencies. It is written for Rust 1.31 and later (edition 2018).

extern crate proc_macro;

mod bridge;

use proc_macro::TokenStream;

/// Keeps the item on a stable compiler, or with an argument on that stable
/// release only, as in `#[kestrelgate::stable(1.93)]`.
///
/// ```
/// #[kestrelgate::stable]
/// fn channel() -> &'static str { "stable" }
///
/// #[kestrelgate::not(stable)]
/// fn channel() -> &'static str { "beta, nightly or development" }
///
/// println!("built by a {} compiler", channel());
/// ```
#[proc_macro_attribute]
pub fn stable(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::attribute(bridge::kg_stable, args, item)
}

/// Keeps the item on a beta compiler.
///
/// ```
/// #[kestrelgate::beta]
/// const BETA: bool = true;
///
/// #[kestrelgate::not(beta)]
/// const BETA: bool = false;
///
/// assert_eq!(BETA, kestrelgate::cfg!(beta));
/// ```
#[proc_macro_attribute]
pub fn beta(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::attribute(bridge::kg_beta, args, item)
}

/// Keeps the item on a nightly or development compiler, or with a date on
/// that nightly only, as in `#[kestrelgate::nightly(2025-01-01)]`.
///
/// ```
/// #[kestrelgate::nightly]
/// fn channel() -> &'static str { "nightly or development" }
///
/// #[kestrelgate::not(nightly)]
/// fn channel() -> &'static str { "stable or beta" }
///
/// println!("built by a {} compiler", channel());
/// ```
#[proc_macro_attribute]
pub fn nightly(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::attribute(bridge::kg_nightly, args, item)
}

/// Keeps the item from a release on (`since(1.34)`, `since(1.34.2)`), or
/// from a nightly date on (`since(2025-01-01)`).
///
/// ```
/// #[kestrelgate::since(1.40)]
/// fn take(v: &mut Vec<u8>) -> Vec<u8> { std::mem::take(v) }
///
/// #[kestrelgate::before(1.40)]
/// fn take(v: &mut Vec<u8>) -> Vec<u8> { std::mem::replace(v, Vec::new()) }
///
/// let mut v = vec![1, 2];
/// assert_eq!(take(&mut v), [1, 2]);
/// assert!(v.is_empty());
/// ```
#[proc_macro_attribute]
pub fn since(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::attribute(bridge::kg_since, args, item)
}

/// Keeps the item where the `since` with the same argument does not hold.
///
/// ```
/// #[kestrelgate::before(1.31)]
/// compile_error!("this crate needs Rust 1.31 or later");
/// # fn main() {}
/// ```
#[proc_macro_attribute]
pub fn before(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::attribute(bridge::kg_before, args, item)
}

/// Keeps the item where the inner selector does not hold.
///
/// ```
/// #[kestrelgate::not(any(beta, nightly))]
/// const RELEASED: bool = true;
///
/// #[kestrelgate::any(beta, nightly)]
/// const RELEASED: bool = false;
///
/// assert_eq!(RELEASED, kestrelgate::cfg!(stable));
/// ```
#[proc_macro_attribute]
pub fn not(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::attribute(bridge::kg_not, args, item)
}

/// Keeps the item where at least one of the listed selectors holds; never
/// for an empty list.
///
/// ```
/// #[kestrelgate::any(beta, nightly)]
/// fn prerelease() -> bool { true }
///
/// #[kestrelgate::stable]
/// fn prerelease() -> bool { false }
///
/// assert_eq!(prerelease(), !kestrelgate::cfg!(stable));
/// ```
#[proc_macro_attribute]
pub fn any(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::attribute(bridge::kg_any, args, item)
}

/// Keeps the item where every listed selector holds; always for an empty
/// list.
///
/// ```
/// #[kestrelgate::all(since(1.70), before(1.80))]
/// fn era() -> &'static str { "1.70 to 1.79" }
///
/// #[kestrelgate::not(all(since(1.70), before(1.80)))]
/// fn era() -> &'static str { "another one" }
///
/// println!("{}", era());
/// ```
#[proc_macro_attribute]
pub fn all(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::attribute(bridge::kg_all, args, item)
}

/// Puts an attribute on the item where the selector holds:
/// `#[kestrelgate::attr(selector, attribute)]`; with `const` in place of the
/// attribute it makes a function `const`.
///
/// ```
/// #[kestrelgate::attr(since(1.27), must_use)]
/// fn answer() -> u32 { 42 }
///
/// #[kestrelgate::attr(since(1.31), const)]
/// fn double(x: u32) -> u32 { x * 2 }
///
/// assert_eq!(double(answer()), 84);
/// ```
#[proc_macro_attribute]
pub fn attr(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::attr(args, item)
}

/// Becomes `true` where the selector holds and `false` where it does not.
///
/// ```
/// if kestrelgate::cfg!(nightly) {
///     println!("built by a nightly or development compiler");
/// }
/// assert!(kestrelgate::cfg!(all()));
/// assert!(!kestrelgate::cfg!(any()));
/// ```
#[proc_macro]
pub fn cfg(input: TokenStream) -> TokenStream {
    bridge::function(bridge::kg_cfg, input)
}

/// Decides the gates inside the item, wherever `#[cfg]` could stand.
///
/// Inside it, the selector attributes and `attr` go on statements, match
/// arms, fields, variants, the fields of struct expressions, parameters,
/// generic parameters and the items of impls and traits, written with their
/// path: `#[kestrelgate::since(1.73)]`. Each becomes the compiler's own
/// conditional in place, so it means what `#[cfg]` means there: a gate that
/// holds goes and its element stays, behind the allowance where a lint
/// attribute may stand; one that fails removes its element; `attr` puts each
/// of its attributes in a `cfg_attr` of its own.
///
/// ```
/// #[kestrelgate::scope]
/// fn pages(n: u32) -> u32 {
///     #[kestrelgate::since(1.73)]
///     let pages = n.div_ceil(10);
///     #[kestrelgate::before(1.73)]
///     let pages = (n + 9) / 10;
///     pages
/// }
///
/// assert_eq!(pages(11), 2);
/// ```
///
/// The scope knows the gates by their path, since it cannot resolve names.
/// A crate that depends on kestrelgate under another name, or reaches it
/// through a re-export, names that path: `#[kg::scope(kg)]` decides
/// `#[kg::since(..)]` and `#[::kg::since(..)]`. Gates inside other
/// attributes and in the input of macro calls are left to those, and
/// `attr(selector, const)` is left to `attr` itself.
#[proc_macro_attribute]
pub fn scope(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge::scope(args, item)
}
