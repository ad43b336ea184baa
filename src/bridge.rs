//! The compiler's half of the token interface of `core/kestrelgate.h`: the
//! per-call tables behind the handles, the `kg_host` operations that serve
//! them, and the hand-off of one macro call to the C++ core.

use proc_macro::{
    token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
};
use std::fmt::Write;
use std::os::raw::{c_char, c_int, c_void};
use std::panic::{self, AssertUnwindSafe};
use std::{iter, mem, ptr, slice, str};

#[allow(non_camel_case_types)]
pub type kg_stream = u32;
#[allow(non_camel_case_types)]
pub type kg_tree = u32;
#[allow(non_camel_case_types)]
pub type kg_iter = u32;
#[allow(non_camel_case_types)]
pub type kg_span = u32;

const KG_GROUP: c_int = 1;
const KG_IDENT: c_int = 2;
const KG_PUNCT: c_int = 3;
const KG_LITERAL: c_int = 4;

const KG_PARENTHESIS: c_int = 1;
const KG_BRACE: c_int = 2;
const KG_BRACKET: c_int = 3;
const KG_NONE: c_int = 4;

const KG_ALONE: c_int = 0;
const KG_JOINT: c_int = 1;

/// The operation table of `kestrelgate.h`, field for field.
#[repr(C)]
#[allow(non_camel_case_types)]
pub struct kg_host {
    ctx: *mut c_void,

    call_site: extern "C" fn(*mut c_void) -> kg_span,

    stream_new: extern "C" fn(*mut c_void) -> kg_stream,
    stream_is_empty: extern "C" fn(*mut c_void, kg_stream) -> c_int,
    stream_from_tree: extern "C" fn(*mut c_void, kg_tree) -> kg_stream,
    stream_push: extern "C" fn(*mut c_void, kg_stream, kg_tree),
    stream_extend: extern "C" fn(*mut c_void, kg_stream, kg_stream),
    stream_into_iter: extern "C" fn(*mut c_void, kg_stream) -> kg_iter,
    iter_next: extern "C" fn(*mut c_void, kg_iter) -> kg_tree,

    tree_kind: extern "C" fn(*mut c_void, kg_tree) -> c_int,
    tree_span: extern "C" fn(*mut c_void, kg_tree) -> kg_span,
    tree_set_span: extern "C" fn(*mut c_void, kg_tree, kg_span),
    tree_text: extern "C" fn(*mut c_void, kg_tree, *mut *const c_char) -> usize,
    punct_char: extern "C" fn(*mut c_void, kg_tree) -> u32,
    group_delimiter: extern "C" fn(*mut c_void, kg_tree) -> c_int,
    group_stream: extern "C" fn(*mut c_void, kg_tree) -> kg_stream,

    group_new: extern "C" fn(*mut c_void, c_int, kg_stream) -> kg_tree,
    ident_new: extern "C" fn(*mut c_void, *const c_char, usize, kg_span) -> kg_tree,
    punct_new: extern "C" fn(*mut c_void, u32, c_int) -> kg_tree,
    literal_string: extern "C" fn(*mut c_void, *const c_char, usize) -> kg_tree,

    release_stream: extern "C" fn(*mut c_void, kg_stream),
    release_tree: extern "C" fn(*mut c_void, kg_tree),
    release_iter: extern "C" fn(*mut c_void, kg_iter),
}

/// An entry point of an attribute macro in the core.
pub type AttributeEntry = unsafe extern "C" fn(*const kg_host, kg_stream, kg_stream) -> kg_stream;
/// An entry point of a function-like macro in the core.
pub type FunctionEntry = unsafe extern "C" fn(*const kg_host, kg_stream) -> kg_stream;

extern "C" {
    pub fn kg_stable(host: *const kg_host, args: kg_stream, item: kg_stream) -> kg_stream;
    pub fn kg_beta(host: *const kg_host, args: kg_stream, item: kg_stream) -> kg_stream;
    pub fn kg_nightly(host: *const kg_host, args: kg_stream, item: kg_stream) -> kg_stream;
    pub fn kg_since(host: *const kg_host, args: kg_stream, item: kg_stream) -> kg_stream;
    pub fn kg_before(host: *const kg_host, args: kg_stream, item: kg_stream) -> kg_stream;
    pub fn kg_not(host: *const kg_host, args: kg_stream, item: kg_stream) -> kg_stream;
    pub fn kg_any(host: *const kg_host, args: kg_stream, item: kg_stream) -> kg_stream;
    pub fn kg_all(host: *const kg_host, args: kg_stream, item: kg_stream) -> kg_stream;
    pub fn kg_attr(host: *const kg_host, args: kg_stream, item: kg_stream) -> kg_stream;
    pub fn kg_cfg(host: *const kg_host, input: kg_stream) -> kg_stream;
}

/// Runs an attribute macro of the core on the attribute's arguments and the item.
pub fn attribute(entry: AttributeEntry, args: TokenStream, item: TokenStream) -> TokenStream {
    let mut host = Host::new();
    let args = host.streams.insert(Stream::new(args));
    let item = host.streams.insert(Stream::new(item));
    let table = host.table();
    // The core takes over both streams and hands back the handle of its output.
    let output = unsafe { entry(&table, args, item) };
    host.finish(output)
}

/// Runs a function-like macro of the core on its input.
pub fn function(entry: FunctionEntry, input: TokenStream) -> TokenStream {
    let mut host = Host::new();
    let input = host.streams.insert(Stream::new(input));
    let table = host.table();
    let output = unsafe { entry(&table, input) };
    host.finish(output)
}

/// Values behind handles. A handle carries its table's tag in the top two
/// bits and the index plus one below them, so 0 is none and a handle of one
/// kind never reaches a value of another. A released slot is handed out again.
struct Slots<T> {
    tag: u32,
    slots: Vec<Option<T>>,
    free: Vec<u32>,
}

const TAG_SHIFT: u32 = 30;
const INDEX_MASK: u32 = (1 << TAG_SHIFT) - 1;

impl<T> Slots<T> {
    /// An empty table whose handles carry `tag` (1 to 3).
    fn new(tag: u32) -> Self {
        Slots {
            tag: tag << TAG_SHIFT,
            slots: Vec::new(),
            free: Vec::new(),
        }
    }

    /// Stores `value` and returns its handle; 0 (and the value dropped) when the table is full.
    fn insert(&mut self, value: T) -> u32 {
        if let Some(index) = self.free.pop() {
            self.slots[index as usize] = Some(value);
            return self.tag | (index + 1);
        }
        if self.slots.len() >= INDEX_MASK as usize {
            return 0;
        }
        self.slots.push(Some(value));
        self.tag | self.slots.len() as u32
    }

    /// The index behind `handle`, if it is one of this table's.
    fn index(&self, handle: u32) -> Option<usize> {
        let index = handle & INDEX_MASK;
        if handle & !INDEX_MASK != self.tag || index == 0 {
            return None;
        }
        Some(index as usize - 1)
    }

    fn get(&self, handle: u32) -> Option<&T> {
        let index = self.index(handle)?;
        self.slots.get(index).and_then(Option::as_ref)
    }

    fn get_mut(&mut self, handle: u32) -> Option<&mut T> {
        let index = self.index(handle)?;
        self.slots.get_mut(index).and_then(Option::as_mut)
    }

    /// Takes the value out; the handle is dead afterwards.
    fn take(&mut self, handle: u32) -> Option<T> {
        let index = self.index(handle)?;
        let value = self.slots.get_mut(index).and_then(Option::take);
        if value.is_some() {
            self.free.push(index as u32);
        }
        value
    }
}

/// A stream as the core builds it. Trees pushed one at a time wait in
/// `pending` and reach the compiler in one go when the stream is used whole,
/// which saves a round trip through the compiler's bridge per tree.
struct Stream {
    built: TokenStream,
    pending: Vec<TokenTree>,
}

impl Stream {
    fn new(built: TokenStream) -> Self {
        Stream {
            built,
            pending: Vec::new(),
        }
    }

    fn is_empty(&self) -> bool {
        self.pending.is_empty() && self.built.is_empty()
    }

    fn push(&mut self, tree: TokenTree) {
        self.pending.push(tree);
    }

    /// Appends a whole stream without visiting its trees.
    fn extend(&mut self, more: TokenStream) {
        self.flush();
        self.built.extend(iter::once(more));
    }

    fn into_stream(mut self) -> TokenStream {
        self.flush();
        self.built
    }

    fn flush(&mut self) {
        if !self.pending.is_empty() {
            let pending = mem::replace(&mut self.pending, Vec::new());
            self.built.extend(pending);
        }
    }
}

/// The handle of the call site, made first for every call.
const CALL_SITE: kg_span = 1;

/// The state of one macro call, pointed to by `kg_host::ctx`.
struct Host {
    streams: Slots<Stream>,
    trees: Slots<TokenTree>,
    iters: Slots<token_stream::IntoIter>,
    // Spans are plain values to the core and never released, so they only grow.
    spans: Vec<Span>,
    // What `tree_text` last answered; the core may read it until its next call.
    text: String,
}

impl Host {
    fn new() -> Self {
        Host {
            streams: Slots::new(1),
            trees: Slots::new(2),
            iters: Slots::new(3),
            spans: vec![Span::call_site()],
            text: String::new(),
        }
    }

    /// The table the core calls back through; valid while `self` stays where it is.
    fn table(&mut self) -> kg_host {
        kg_host {
            ctx: self as *mut Host as *mut c_void,
            call_site,
            stream_new,
            stream_is_empty,
            stream_from_tree,
            stream_push,
            stream_extend,
            stream_into_iter,
            iter_next,
            tree_kind,
            tree_span,
            tree_set_span,
            tree_text,
            punct_char,
            group_delimiter,
            group_stream,
            group_new,
            ident_new,
            punct_new,
            literal_string,
            release_stream,
            release_tree,
            release_iter,
        }
    }

    /// The stream behind the core's answer; everything else of the call is dropped.
    fn finish(mut self, output: kg_stream) -> TokenStream {
        match self.streams.take(output) {
            Some(stream) => stream.into_stream(),
            None => internal_error(),
        }
    }

    fn span(&self, handle: kg_span) -> Option<Span> {
        if handle == 0 {
            return None;
        }
        self.spans.get(handle as usize - 1).cloned()
    }

    fn add_span(&mut self, span: Span) -> kg_span {
        if self.spans.len() >= 0xffff_fffe {
            return 0;
        }
        self.spans.push(span);
        self.spans.len() as kg_span
    }
}

/// `compile_error! { "kestrelgate: internal error" }`, for a call whose output got lost.
fn internal_error() -> TokenStream {
    let message = TokenStream::from(TokenTree::Literal(Literal::string(
        "kestrelgate: internal error",
    )));
    let trees: Vec<TokenTree> = vec![
        Ident::new("compile_error", Span::call_site()).into(),
        Punct::new('!', Spacing::Alone).into(),
        Group::new(Delimiter::Brace, message).into(),
    ];
    trees.into_iter().collect()
}

/// Runs one operation on the call's state. A null `ctx`, a wrong handle
/// (`None`) or a panic all give the zero answer, so nothing unwinds into C++.
fn serve<R: Default, F: FnOnce(&mut Host) -> Option<R>>(ctx: *mut c_void, f: F) -> R {
    if ctx.is_null() {
        return R::default();
    }
    // The core only calls back during `attribute` or `function`, with the
    // `ctx` of their live `Host`, and never from two threads at once.
    let host = unsafe { &mut *(ctx as *mut Host) };
    match panic::catch_unwind(AssertUnwindSafe(move || f(host))) {
        Ok(Some(answer)) => answer,
        _ => R::default(),
    }
}

/// The bytes `text`..`text + len` as UTF-8; `None` for invalid text or a
/// null pointer with a length.
fn text_arg<'a>(text: *const c_char, len: usize) -> Option<&'a str> {
    if text.is_null() {
        // An empty view may well have no address at all.
        return if len == 0 { Some("") } else { None };
    }
    // No real buffer is that long, and a slice must not be.
    if len > isize::max_value() as usize {
        return None;
    }
    // The core passes `len` readable bytes that stay put during the call.
    let bytes = unsafe { slice::from_raw_parts(text as *const u8, len) };
    str::from_utf8(bytes).ok()
}

extern "C" fn call_site(ctx: *mut c_void) -> kg_span {
    serve(ctx, |_| Some(CALL_SITE))
}

extern "C" fn stream_new(ctx: *mut c_void) -> kg_stream {
    serve(ctx, |host| {
        Some(host.streams.insert(Stream::new(TokenStream::new())))
    })
}

extern "C" fn stream_is_empty(ctx: *mut c_void, s: kg_stream) -> c_int {
    serve(ctx, |host| Some(host.streams.get(s)?.is_empty() as c_int))
}

extern "C" fn stream_from_tree(ctx: *mut c_void, t: kg_tree) -> kg_stream {
    serve(ctx, |host| {
        let tree = host.trees.take(t)?;
        let mut stream = Stream::new(TokenStream::new());
        stream.push(tree);
        Some(host.streams.insert(stream))
    })
}

extern "C" fn stream_push(ctx: *mut c_void, s: kg_stream, t: kg_tree) {
    serve(ctx, |host| {
        host.streams.get(s)?;
        let tree = host.trees.take(t)?;
        host.streams.get_mut(s)?.push(tree);
        Some(())
    })
}

extern "C" fn stream_extend(ctx: *mut c_void, s: kg_stream, more: kg_stream) {
    serve(ctx, |host| {
        if s == more {
            return None;
        }
        host.streams.get(s)?;
        let more = host.streams.take(more)?;
        // Appending the stream as a whole keeps an item that only passes
        // through from costing anything per token.
        host.streams.get_mut(s)?.extend(more.into_stream());
        Some(())
    })
}

extern "C" fn stream_into_iter(ctx: *mut c_void, s: kg_stream) -> kg_iter {
    serve(ctx, |host| {
        let stream = host.streams.take(s)?;
        Some(host.iters.insert(stream.into_stream().into_iter()))
    })
}

extern "C" fn iter_next(ctx: *mut c_void, it: kg_iter) -> kg_tree {
    serve(ctx, |host| {
        let tree = host.iters.get_mut(it)?.next()?;
        Some(host.trees.insert(tree))
    })
}

extern "C" fn tree_kind(ctx: *mut c_void, t: kg_tree) -> c_int {
    serve(ctx, |host| {
        Some(match *host.trees.get(t)? {
            TokenTree::Group(_) => KG_GROUP,
            TokenTree::Ident(_) => KG_IDENT,
            TokenTree::Punct(_) => KG_PUNCT,
            TokenTree::Literal(_) => KG_LITERAL,
        })
    })
}

extern "C" fn tree_span(ctx: *mut c_void, t: kg_tree) -> kg_span {
    serve(ctx, |host| {
        let span = host.trees.get(t)?.span();
        Some(host.add_span(span))
    })
}

extern "C" fn tree_set_span(ctx: *mut c_void, t: kg_tree, span: kg_span) {
    serve(ctx, |host| {
        let span = host.span(span)?;
        host.trees.get_mut(t)?.set_span(span);
        Some(())
    })
}

extern "C" fn tree_text(ctx: *mut c_void, t: kg_tree, text: *mut *const c_char) -> usize {
    if text.is_null() {
        return 0;
    }
    // Until there is an answer the core sees none.
    unsafe { *text = ptr::null() };
    serve(ctx, |host| {
        let buffer = &mut host.text;
        buffer.clear();
        let written = match *host.trees.get(t)? {
            // An ident prints with `r#` when raw, a literal in its source form.
            TokenTree::Ident(ref ident) => write!(buffer, "{}", ident),
            TokenTree::Literal(ref literal) => write!(buffer, "{}", literal),
            _ => return None,
        };
        written.ok()?;
        unsafe { *text = buffer.as_ptr() as *const c_char };
        Some(buffer.len())
    })
}

extern "C" fn punct_char(ctx: *mut c_void, t: kg_tree) -> u32 {
    serve(ctx, |host| match *host.trees.get(t)? {
        TokenTree::Punct(ref punct) => Some(punct.as_char() as u32),
        _ => None,
    })
}

extern "C" fn group_delimiter(ctx: *mut c_void, t: kg_tree) -> c_int {
    serve(ctx, |host| match *host.trees.get(t)? {
        TokenTree::Group(ref group) => Some(match group.delimiter() {
            Delimiter::Parenthesis => KG_PARENTHESIS,
            Delimiter::Brace => KG_BRACE,
            Delimiter::Bracket => KG_BRACKET,
            Delimiter::None => KG_NONE,
        }),
        _ => None,
    })
}

extern "C" fn group_stream(ctx: *mut c_void, t: kg_tree) -> kg_stream {
    serve(ctx, |host| {
        let stream = match *host.trees.get(t)? {
            TokenTree::Group(ref group) => group.stream(),
            _ => return None,
        };
        Some(host.streams.insert(Stream::new(stream)))
    })
}

extern "C" fn group_new(ctx: *mut c_void, delimiter: c_int, s: kg_stream) -> kg_tree {
    serve(ctx, |host| {
        let delimiter = match delimiter {
            KG_PARENTHESIS => Delimiter::Parenthesis,
            KG_BRACE => Delimiter::Brace,
            KG_BRACKET => Delimiter::Bracket,
            KG_NONE => Delimiter::None,
            _ => return None,
        };
        let stream = host.streams.take(s)?;
        Some(
            host.trees
                .insert(Group::new(delimiter, stream.into_stream()).into()),
        )
    })
}

extern "C" fn ident_new(
    ctx: *mut c_void,
    text: *const c_char,
    len: usize,
    span: kg_span,
) -> kg_tree {
    serve(ctx, |host| {
        let text = text_arg(text, len)?;
        // No span given means the call site, as for every other new tree.
        let span = if span == 0 { CALL_SITE } else { span };
        let span = host.span(span)?;
        Some(host.trees.insert(Ident::new(text, span).into()))
    })
}

extern "C" fn punct_new(ctx: *mut c_void, ch: u32, spacing: c_int) -> kg_tree {
    serve(ctx, |host| {
        let ch = std::char::from_u32(ch)?;
        let spacing = match spacing {
            KG_ALONE => Spacing::Alone,
            KG_JOINT => Spacing::Joint,
            _ => return None,
        };
        Some(host.trees.insert(Punct::new(ch, spacing).into()))
    })
}

extern "C" fn literal_string(ctx: *mut c_void, text: *const c_char, len: usize) -> kg_tree {
    serve(ctx, |host| {
        let text = text_arg(text, len)?;
        Some(host.trees.insert(Literal::string(text).into()))
    })
}

extern "C" fn release_stream(ctx: *mut c_void, s: kg_stream) {
    serve(ctx, |host| host.streams.take(s).map(drop))
}

extern "C" fn release_tree(ctx: *mut c_void, t: kg_tree) {
    serve(ctx, |host| host.trees.take(t).map(drop))
}

extern "C" fn release_iter(ctx: *mut c_void, it: kg_iter) {
    serve(ctx, |host| host.iters.take(it).map(drop))
}

#[cfg(test)]
mod tests {
    use super::{text_arg, Slots};
    use std::os::raw::c_char;
    use std::ptr;

    #[test]
    fn text_from_the_core_must_be_utf8_behind_a_real_address() {
        let ok = "since";
        let bad = [0x66u8, 0xff];
        assert_eq!(
            text_arg(ok.as_ptr() as *const c_char, ok.len()),
            Some("since")
        );
        assert_eq!(text_arg(ptr::null(), 0), Some(""));
        assert_eq!(text_arg(ptr::null(), 3), None);
        assert_eq!(text_arg(bad.as_ptr() as *const c_char, bad.len()), None);
        assert_eq!(
            text_arg(ok.as_ptr() as *const c_char, usize::max_value()),
            None
        );
    }

    #[test]
    fn handles_reach_only_live_values_of_their_own_table() {
        let mut streams = Slots::new(1);
        let mut trees = Slots::new(2);
        let a = streams.insert("a");
        let t = trees.insert("t");
        assert_eq!(streams.get(a), Some(&"a"));
        // Unknown, null and other-kind handles answer nothing.
        for &bad in &[0, t, a + 1, a | 0x3fff_ffff, u32::max_value()] {
            assert_eq!(streams.get(bad), None, "handle {:#x}", bad);
        }
        assert_eq!(trees.get(a), None);
        // A released handle is dead until its slot is handed out again.
        assert_eq!(streams.take(a), Some("a"));
        assert_eq!(streams.get(a), None);
        assert_eq!(streams.take(a), None);
        let b = streams.insert("b");
        assert_eq!(streams.get(b), Some(&"b"));
        assert_eq!(trees.take(t), Some("t"));
    }
}
