//! The limits a kestrelgate macro is measured against: the cheapest proc
//! macros in plain Rust whose output is what kestrelgate's is.

extern crate proc_macro;

use proc_macro::{Delimiter, Group, Ident, Punct, Spacing, Span, TokenStream, TokenTree};
use std::iter;

/// Returns the item as it came: the cost of the compiler's proc-macro bridge alone.
#[proc_macro_attribute]
pub fn identity(_args: TokenStream, item: TokenStream) -> TokenStream {
    item
}

/// Returns `#[allow(clippy::incompatible_msrv)]` made of fresh tokens, then
/// the item: the cheapest macro with the output of a kept item.
#[proc_macro_attribute]
pub fn allowance(_args: TokenStream, item: TokenStream) -> TokenStream {
    let call_site = Span::call_site();
    let path: TokenStream = vec![
        TokenTree::from(Ident::new("clippy", call_site)),
        Punct::new(':', Spacing::Joint).into(),
        Punct::new(':', Spacing::Alone).into(),
        Ident::new("incompatible_msrv", call_site).into(),
    ]
    .into_iter()
    .collect();
    let inner: TokenStream = vec![
        TokenTree::from(Ident::new("allow", call_site)),
        Group::new(Delimiter::Parenthesis, path).into(),
    ]
    .into_iter()
    .collect();
    let mut out: TokenStream = vec![
        TokenTree::from(Punct::new('#', Spacing::Alone)),
        Group::new(Delimiter::Bracket, inner).into(),
    ]
    .into_iter()
    .collect();
    out.extend(iter::once(item));
    out
}

/// Returns nothing: the cheapest macro with the output of a removed item.
#[proc_macro_attribute]
pub fn remove(_args: TokenStream, _item: TokenStream) -> TokenStream {
    TokenStream::new()
}

/// Returns its input: the bridge's cost for a function-like macro.
#[proc_macro]
pub fn same(input: TokenStream) -> TokenStream {
    input
}

/// Becomes a fresh `true`: the cheapest macro with the output of `cfg!`.
#[proc_macro]
pub fn truth(_input: TokenStream) -> TokenStream {
    TokenTree::from(Ident::new("true", Span::call_site())).into()
}

/// Parses `#[allow(clippy::incompatible_msrv)]` from its text and joins it
/// and the item as two whole streams: the floor under a kept item, since no
/// macro with that output can make it for less.
#[proc_macro_attribute]
pub fn floor(_args: TokenStream, item: TokenStream) -> TokenStream {
    let allowance: TokenStream = "#[allow(clippy::incompatible_msrv)]"
        .parse()
        .expect("the allowance is valid Rust");
    IntoIterator::into_iter([allowance, item]).collect()
}

/// The floor after reading every top-level tree of its arguments, as any
/// macro that decides on them must: what `#[kestrelgate::since(1.0)]` costs
/// with a core that costs nothing.
#[proc_macro_attribute]
pub fn since(args: TokenStream, item: TokenStream) -> TokenStream {
    let read = args.into_iter().count();
    let allowance: TokenStream = "#[allow(clippy::incompatible_msrv)]"
        .parse()
        .expect("the allowance is valid Rust");
    if read == 0 {
        return item;
    }
    IntoIterator::into_iter([allowance, item]).collect()
}
