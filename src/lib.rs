//! Conditional compilation by compiler version.
//!
//! Every macro here decides a *selector* against one fixed version: the
//! version of the compiler that built this library. Depending on the answer
//! it keeps or removes an item, puts an attribute or `const` on it, or
//! becomes `true` or `false`.
//!
//! | Selector | Holds when |
//! |---|---|
//! | `stable` | the compiler is any stable release |
//! | `stable(1.34)` | the compiler is that stable release (`stable(1.34.2)`: that patch too) |
//! | `beta` | the compiler is any beta |
//! | `nightly` | the compiler is any nightly or a development build |
//! | `nightly(2025-01-01)` | the compiler is exactly that nightly |
//! | `since(1.34)` | the compiler is 1.34 or later, whatever the channel |
//! | `since(2025-01-01)` | the compiler is a nightly of that date or later, or a development build |
//! | `before(...)` | the `since(...)` with the same argument does not hold |
//! | `not(beta)` | the inner selector does not hold |
//! | `any(beta, nightly)` | at least one listed selector holds |
//! | `all(since(1.70), before(1.80))` | every listed selector holds |
//!
//! ```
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
//! Every item that a selector keeps, and every item that `attr` changes, gets
//! `#[allow(clippy::incompatible_msrv)]` in front of it. A malformed selector
//! is reported at the tokens that are wrong, and the item is left out.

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
    bridge::attribute(bridge::kg_attr, args, item)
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
