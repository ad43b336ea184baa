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

/// Returns the item rebuilt, every group made anew around its rebuilt
/// contents: the least a macro that may edit anywhere inside its item does.
#[proc_macro_attribute]
pub fn rebuild(_args: TokenStream, item: TokenStream) -> TokenStream {
    rebuilt(item)
}

fn rebuilt(stream: TokenStream) -> TokenStream {
    stream
        .into_iter()
        .map(|tree| match tree {
            TokenTree::Group(group) => {
                let mut fresh = Group::new(group.delimiter(), rebuilt(group.stream()));
                fresh.set_span(group.span());
                fresh.into()
            }
            tree => tree,
        })
        .collect()
}

/// Reads every tree of `stream`, groups' contents included, as a macro that
/// decides on its arguments must: each group is one more stream to ask the
/// compiler for.
fn read(stream: TokenStream) -> usize {
    let mut count = 0;
    let mut streams = vec![stream];
    while let Some(stream) = streams.pop() {
        for tree in stream {
            count += 1;
            if let TokenTree::Group(group) = tree {
                streams.push(group.stream());
            }
        }
    }
    count
}

/// The floor after reading all its arguments: what a kept item costs any
/// macro that decides on its arguments.
#[proc_macro_attribute]
pub fn keep(args: TokenStream, item: TokenStream) -> TokenStream {
    read(args);
    let allowance: TokenStream = "#[allow(clippy::incompatible_msrv)]"
        .parse()
        .expect("the allowance is valid Rust");
    IntoIterator::into_iter([allowance, item]).collect()
}

/// Nothing, after reading all its arguments.
#[proc_macro_attribute]
pub fn gone(args: TokenStream, _item: TokenStream) -> TokenStream {
    read(args);
    TokenStream::new()
}

/// A fresh `true`, after reading all its input.
#[proc_macro]
pub fn truth_of(input: TokenStream) -> TokenStream {
    read(input);
    TokenTree::from(Ident::new("true", Span::call_site())).into()
}
