//! The compiler's half of the token interface of `core/kestrelgate.h`: the
//! per-call tables behind the handles, the `kg_host` operations that serve
//! them, and the hand-off of one macro call to the C++ core.

// The user's dev profile builds this crate without optimisation, where every
// `?` and `Option` adapter is a call of its own: the tables and the hot host
// operations, run several times per macro call, keep to plain branches.
#![allow(
    clippy::question_mark,
    clippy::manual_map,
    clippy::manual_unwrap_or_default,
    clippy::mem_replace_option_with_none
)]

use proc_macro::{
    token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
};
use std::fmt::{self, Write};
use std::os::raw::{c_char, c_int, c_void};
use std::panic::{self, AssertUnwindSafe};
use std::str::FromStr;
use std::{iter, mem, ptr, slice, str};

/// The handles of `kestrelgate.h`: one struct per kind, as in C, so that a
/// tree where a stream is due does not compile. An id of 0 is none.
macro_rules! handles {
    ($($name:ident),*) => {$(
        #[repr(C)]
        #[allow(non_camel_case_types)]
        #[derive(Clone, Copy, PartialEq, Eq, Debug, Default)]
        pub struct $name {
            pub id: u32,
        }
    )*};
}
handles!(kg_stream, kg_tree, kg_iter, kg_span);

/// What `iter_next` tells of the tree it answers.
#[repr(C)]
#[allow(non_camel_case_types)]
#[derive(Clone, Copy, Default)]
pub struct kg_tree_info {
    kind: c_int,
    delimiter: c_int,
    ch: u32,
}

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
    stream_parse: extern "C" fn(*mut c_void, *const c_char, usize) -> kg_stream,
    stream_from_tree: extern "C" fn(*mut c_void, kg_tree) -> kg_stream,
    stream_push: extern "C" fn(*mut c_void, kg_stream, kg_tree),
    stream_extend: extern "C" fn(*mut c_void, kg_stream, kg_stream),
    stream_into_iter: extern "C" fn(*mut c_void, kg_stream) -> kg_iter,
    stream_iter: extern "C" fn(*mut c_void, kg_stream) -> kg_iter,
    iter_next: extern "C" fn(*mut c_void, kg_iter, *mut kg_tree_info) -> kg_tree,

    tree_kind: extern "C" fn(*mut c_void, kg_tree) -> c_int,
    tree_span: extern "C" fn(*mut c_void, kg_tree) -> kg_span,
    tree_set_span: extern "C" fn(*mut c_void, kg_tree, kg_span),
    tree_text: extern "C" fn(*mut c_void, kg_tree, *mut *const c_char) -> usize,
    punct_char: extern "C" fn(*mut c_void, kg_tree) -> u32,
    group_delimiter: extern "C" fn(*mut c_void, kg_tree) -> c_int,
    group_iter: extern "C" fn(*mut c_void, kg_tree) -> kg_iter,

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
    let args = host.new_stream(Stream::new(args));
    let item = host.new_stream(Stream::new(item));
    let table = host.table();
    // The core takes over both streams and hands back the handle of its output.
    let output = unsafe { entry(&table, args, item) };
    host.finish(output)
}

/// Runs a function-like macro of the core on its input.
pub fn function(entry: FunctionEntry, input: TokenStream) -> TokenStream {
    let mut host = Host::new();
    let input = host.new_stream(Stream::new(input));
    let table = host.table();
    let output = unsafe { entry(&table, input) };
    host.finish(output)
}

/// Values behind handles, all kinds in one table so that a call allocates
/// once for its handles. A handle carries its kind's tag in the top two bits,
/// then the generation of its slot, then the index plus one, so 0 is none. A
/// slot keeps the handle it was last handed out under, and answers only that
/// one: a handle of one kind never reaches a value of another, and a released
/// handle never reaches the value its slot holds next.
struct Slots<T> {
    slots: Vec<Slot<T>>,
    // The free slots as a list through the slots themselves, index plus one
    // (0 ends it): a release then allocates nothing and calls nothing.
    free: u32,
}

struct Slot<T> {
    // The live handle; without a tag once the value is gone, so that no handle matches.
    handle: u32,
    next_free: u32,
    value: Option<T>,
}

const TAG_SHIFT: u32 = 30;
const TAG_MASK: u32 = 3 << TAG_SHIFT;
const GENERATION_SHIFT: u32 = 22;
const INDEX_MASK: u32 = (1 << GENERATION_SHIFT) - 1;
const GENERATION_MASK: u32 = (1 << (TAG_SHIFT - GENERATION_SHIFT)) - 1;

/// Room for the handles of a small call, which is most of them.
const INITIAL_SLOTS: usize = 8;

impl<T> Slots<T> {
    fn new() -> Self {
        Slots {
            slots: Vec::with_capacity(INITIAL_SLOTS),
            free: 0,
        }
    }

    /// Stores `value` under a handle tagged `tag` (1 to 3) and returns the
    /// handle; 0 when the table is full, and the value is forgotten.
    #[inline(always)]
    fn insert(&mut self, tag: u32, value: T) -> u32 {
        if self.free != 0 {
            let index = self.free - 1;
            let slots: &mut [Slot<T>] = &mut self.slots;
            let slot = &mut slots[index as usize];
            self.free = slot.next_free;
            slot.value = Some(value);
            slot.handle |= tag << TAG_SHIFT;
            return slot.handle;
        }
        if self.slots.len() >= INDEX_MASK as usize {
            // Every insert runs under the operation's guard, so the drop may
            // cross into the compiler.
            drop(value);
            return 0;
        }
        let handle = tag << TAG_SHIFT | (self.slots.len() as u32 + 1);
        self.slots.push(Slot {
            handle,
            next_free: 0,
            value: Some(value),
        });
        handle
    }

    /// The slot behind `handle`, if the handle is live.
    #[inline(always)]
    fn slot(&mut self, handle: u32) -> Option<&mut Slot<T>> {
        let index = (handle & INDEX_MASK) as usize;
        // Indexing the slice is built in, where the `Vec`'s is two calls.
        let slots: &mut [Slot<T>] = &mut self.slots;
        if index == 0 || index > slots.len() {
            return None;
        }
        let slot = &mut slots[index - 1];
        if slot.handle != handle || handle & TAG_MASK == 0 {
            return None;
        }
        Some(slot)
    }

    #[inline(always)]
    fn get_mut(&mut self, handle: u32) -> Option<&mut T> {
        match self.slot(handle) {
            Some(&mut Slot {
                value: Some(ref mut value),
                ..
            }) => Some(value),
            _ => None,
        }
    }

    /// Takes the value out; the handle is dead afterwards, for good: the slot
    /// comes back under its next generation, or never once they run out.
    #[inline(always)]
    fn take(&mut self, handle: u32) -> Option<T> {
        let free = self.free;
        let slot = match self.slot(handle) {
            Some(slot) => slot,
            None => return None,
        };
        let value = mem::replace(&mut slot.value, None);
        let generation = handle >> GENERATION_SHIFT & GENERATION_MASK;
        if generation < GENERATION_MASK {
            slot.handle = (generation + 1) << GENERATION_SHIFT | (handle & INDEX_MASK);
            slot.next_free = free;
            self.free = handle & INDEX_MASK;
        } else {
            slot.handle = 0;
        }
        value
    }
}

/// What a handle stands for; its tag says which.
enum Value {
    Stream(Stream),
    Tree(TokenTree),
    Iter(token_stream::IntoIter),
}

const STREAM: u32 = 1;
const TREE: u32 = 2;
const ITER: u32 = 3;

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
const CALL_SITE: kg_span = kg_span { id: 1 };

/// The state of one macro call, pointed to by `kg_host::ctx`.
struct Host {
    slots: Slots<Value>,
    // Spans are plain values to the core and never released, so they only
    // grow; the call site, handle 1, is not among them.
    spans: Vec<Span>,
    // What `tree_text` last answered; the core may read it until its next call.
    text: Text,
    // An operation panicked or could not store its answer: the core may have
    // read that as an ordinary answer (no tree is also the end of a stream),
    // so its output is not to be trusted.
    failed: bool,
}

impl Host {
    fn new() -> Self {
        Host {
            slots: Slots::new(),
            spans: Vec::new(),
            text: Text::new(),
            failed: false,
        }
    }

    /// The table the core calls back through; valid while `self` stays where it is.
    fn table(&mut self) -> kg_host {
        kg_host {
            ctx: self as *mut Host as *mut c_void,
            call_site,
            stream_new,
            stream_parse,
            stream_from_tree,
            stream_push,
            stream_extend,
            stream_into_iter,
            stream_iter,
            iter_next,
            tree_kind,
            tree_span,
            tree_set_span,
            tree_text,
            punct_char,
            group_delimiter,
            group_iter,
            group_new,
            ident_new,
            punct_new,
            literal_string,
            release_stream,
            release_tree,
            release_iter,
        }
    }

    /// The stream behind the core's answer, unless an operation failed on
    /// the way; everything else of the call is dropped.
    fn finish(mut self, output: kg_stream) -> TokenStream {
        if self.failed {
            return internal_error();
        }
        match self.take_stream(output.id) {
            Some(stream) => stream.into_stream(),
            None => internal_error(),
        }
    }

    fn span(&self, handle: kg_span) -> Option<Span> {
        match handle.id {
            0 => None,
            1 => Some(Span::call_site()),
            id => self.spans.get(id as usize - 2).cloned(),
        }
    }

    fn add_span(&mut self, span: Span) -> kg_span {
        if self.spans.len() >= 0xffff_fffd {
            self.failed = true;
            return kg_span::default();
        }
        self.spans.push(span);
        kg_span {
            id: self.spans.len() as u32 + 1,
        }
    }

    #[inline(always)]
    fn new_stream(&mut self, stream: Stream) -> kg_stream {
        let id = self.slots.insert(STREAM, Value::Stream(stream));
        self.failed |= id == 0;
        kg_stream { id }
    }

    #[inline(always)]
    fn new_tree(&mut self, tree: TokenTree) -> kg_tree {
        let id = self.slots.insert(TREE, Value::Tree(tree));
        self.failed |= id == 0;
        kg_tree { id }
    }

    #[inline(always)]
    fn new_iter(&mut self, iter: token_stream::IntoIter) -> kg_iter {
        let id = self.slots.insert(ITER, Value::Iter(iter));
        self.failed |= id == 0;
        kg_iter { id }
    }

    #[inline(always)]
    fn stream(&mut self, id: u32) -> Option<&mut Stream> {
        match self.slots.get_mut(id) {
            Some(Value::Stream(stream)) => Some(stream),
            _ => None,
        }
    }

    #[inline(always)]
    fn tree(&mut self, id: u32) -> Option<&mut TokenTree> {
        match self.slots.get_mut(id) {
            Some(Value::Tree(tree)) => Some(tree),
            _ => None,
        }
    }

    #[inline(always)]
    fn iter(&mut self, id: u32) -> Option<&mut token_stream::IntoIter> {
        match self.slots.get_mut(id) {
            Some(Value::Iter(iter)) => Some(iter),
            _ => None,
        }
    }

    // A handle's tag tells the kind of its value, so a take never takes a
    // value of another kind.
    #[inline(always)]
    fn take_stream(&mut self, id: u32) -> Option<Stream> {
        if id >> TAG_SHIFT != STREAM {
            return None;
        }
        match self.slots.take(id) {
            Some(Value::Stream(stream)) => Some(stream),
            _ => None,
        }
    }

    #[inline(always)]
    fn take_tree(&mut self, id: u32) -> Option<TokenTree> {
        if id >> TAG_SHIFT != TREE {
            return None;
        }
        match self.slots.take(id) {
            Some(Value::Tree(tree)) => Some(tree),
            _ => None,
        }
    }

    #[inline(always)]
    fn take_iter(&mut self, id: u32) -> Option<token_stream::IntoIter> {
        if id >> TAG_SHIFT != ITER {
            return None;
        }
        match self.slots.take(id) {
            Some(Value::Iter(iter)) => Some(iter),
            _ => None,
        }
    }
}

/// `core::compile_error! { "kestrelgate: internal error" }`, for a call whose output got lost.
fn internal_error() -> TokenStream {
    let message = TokenStream::from(TokenTree::Literal(Literal::string(
        "kestrelgate: internal error",
    )));
    let trees: Vec<TokenTree> = vec![
        Ident::new("core", Span::call_site()).into(),
        Punct::new(':', Spacing::Joint).into(),
        Punct::new(':', Spacing::Alone).into(),
        Ident::new("compile_error", Span::call_site()).into(),
        Punct::new('!', Spacing::Alone).into(),
        Group::new(Delimiter::Brace, message).into(),
    ];
    trees.into_iter().collect()
}

/// Runs one operation on the call's state. A null `ctx` or a wrong handle
/// (`None`) gives the zero answer; so does a panic, which also marks the
/// call as failed, so that its answer is never taken for the core's.
///
/// Every operation runs its work inside the closure, under `catch_unwind`:
/// on the compilers this crate supports, a panic that leaves an `extern "C"`
/// function is undefined behaviour (it aborts only from 1.81 on), and any
/// call into the compiler's bridge, even a drop, may panic. What runs outside
/// the closure (the null check and the writes of the zero answer) cannot
/// panic. The core, for its part, catches everything in its entry point's
/// guard, and its functions are `noexcept`.
#[inline(always)]
fn serve<R: Default, F: FnOnce(&mut Host) -> Option<R>>(ctx: *mut c_void, f: F) -> R {
    if ctx.is_null() {
        return R::default();
    }
    // The core only calls back during `attribute` or `function`, with the
    // `ctx` of their live `Host`, and never from two threads at once.
    let host = ctx as *mut Host;
    match panic::catch_unwind(AssertUnwindSafe(move || f(unsafe { &mut *host }))) {
        Ok(Some(answer)) => answer,
        Ok(None) => R::default(),
        Err(_) => {
            // The closure's borrow ended with the unwind.
            unsafe { (*host).failed = true };
            R::default()
        }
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
        Some(host.new_stream(Stream::new(TokenStream::new())))
    })
}

extern "C" fn stream_parse(ctx: *mut c_void, text: *const c_char, len: usize) -> kg_stream {
    serve(ctx, |host| {
        // Only the core's own fixed texts come here, never user tokens; the
        // compiler gives every token of a parsed text the call-site span.
        let text = match text_arg(text, len) {
            Some(text) => text,
            None => return None,
        };
        match TokenStream::from_str(text) {
            Ok(stream) => Some(host.new_stream(Stream::new(stream))),
            Err(_) => None,
        }
    })
}

extern "C" fn stream_from_tree(ctx: *mut c_void, t: kg_tree) -> kg_stream {
    serve(ctx, |host| {
        let tree = host.take_tree(t.id)?;
        let mut stream = Stream::new(TokenStream::new());
        stream.push(tree);
        Some(host.new_stream(stream))
    })
}

extern "C" fn stream_push(ctx: *mut c_void, s: kg_stream, t: kg_tree) {
    serve(ctx, |host| {
        host.stream(s.id)?;
        let tree = host.take_tree(t.id)?;
        match host.stream(s.id) {
            Some(stream) => stream.push(tree),
            None => drop(tree),
        }
        Some(())
    })
}

extern "C" fn stream_extend(ctx: *mut c_void, s: kg_stream, more: kg_stream) {
    serve(ctx, |host| {
        if s.id == more.id {
            return None;
        }
        if host.stream(s.id).is_none() {
            return None;
        }
        let more = match host.take_stream(more.id) {
            Some(more) => more,
            None => return None,
        };
        // Appending the stream as a whole keeps an item that only passes
        // through from costing anything per token.
        match host.stream(s.id) {
            Some(stream) => stream.extend(more.into_stream()),
            None => return None,
        }
        Some(())
    })
}

extern "C" fn stream_into_iter(ctx: *mut c_void, s: kg_stream) -> kg_iter {
    serve(ctx, |host| match host.take_stream(s.id) {
        Some(stream) => Some(host.new_iter(stream.into_stream().into_iter())),
        None => None,
    })
}

extern "C" fn stream_iter(ctx: *mut c_void, s: kg_stream) -> kg_iter {
    serve(ctx, |host| {
        let built = match host.stream(s.id) {
            Some(stream) => {
                stream.flush();
                stream.built.clone()
            }
            None => return None,
        };
        Some(host.new_iter(built.into_iter()))
    })
}

extern "C" fn iter_next(ctx: *mut c_void, it: kg_iter, info: *mut kg_tree_info) -> kg_tree {
    if info.is_null() {
        return kg_tree::default();
    }
    // Until there is a tree the core sees none.
    unsafe {
        *info = kg_tree_info {
            kind: 0,
            delimiter: 0,
            ch: 0,
        }
    };
    serve(ctx, |host| {
        let tree = match host.iter(it.id) {
            Some(iter) => iter.next(),
            None => return None,
        };
        let tree = match tree {
            Some(tree) => tree,
            None => {
                // At the end the iterator goes, so the core need not release
                // it; it holds no handle any more, so it is simply dropped.
                host.take_iter(it.id);
                return None;
            }
        };
        let described = match tree {
            TokenTree::Group(ref group) => kg_tree_info {
                kind: KG_GROUP,
                delimiter: delimiter_code(group.delimiter()),
                ch: 0,
            },
            TokenTree::Ident(_) => kg_tree_info {
                kind: KG_IDENT,
                delimiter: 0,
                ch: 0,
            },
            TokenTree::Punct(ref punct) => kg_tree_info {
                kind: KG_PUNCT,
                delimiter: 0,
                ch: punct.as_char() as u32,
            },
            TokenTree::Literal(_) => kg_tree_info {
                kind: KG_LITERAL,
                delimiter: 0,
                ch: 0,
            },
        };
        let handle = host.new_tree(tree);
        if handle.id == 0 {
            // No tree is the end to the core, which then holds no iterator.
            drop(host.take_iter(it.id));
            return None;
        }
        // The core passes a pointer to its own value, alive for the call.
        unsafe { *info = described };
        Some(handle)
    })
}

fn delimiter_code(delimiter: Delimiter) -> c_int {
    match delimiter {
        Delimiter::Parenthesis => KG_PARENTHESIS,
        Delimiter::Brace => KG_BRACE,
        Delimiter::Bracket => KG_BRACKET,
        Delimiter::None => KG_NONE,
    }
}

extern "C" fn tree_kind(ctx: *mut c_void, t: kg_tree) -> c_int {
    serve(ctx, |host| {
        Some(match *host.tree(t.id)? {
            TokenTree::Group(_) => KG_GROUP,
            TokenTree::Ident(_) => KG_IDENT,
            TokenTree::Punct(_) => KG_PUNCT,
            TokenTree::Literal(_) => KG_LITERAL,
        })
    })
}

extern "C" fn tree_span(ctx: *mut c_void, t: kg_tree) -> kg_span {
    serve(ctx, |host| {
        let span = host.tree(t.id)?.span();
        Some(host.add_span(span))
    })
}

extern "C" fn tree_set_span(ctx: *mut c_void, t: kg_tree, span: kg_span) {
    serve(ctx, |host| {
        let span = host.span(span)?;
        host.tree(t.id)?.set_span(span);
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
        let written = match host.slots.get_mut(t.id) {
            // An ident prints with `r#` when raw, a literal in its source form.
            Some(Value::Tree(TokenTree::Ident(ident))) => write!(buffer, "{}", ident),
            Some(Value::Tree(TokenTree::Literal(literal))) => write!(buffer, "{}", literal),
            _ => return None,
        };
        if written.is_err() {
            return None;
        }
        let answer = buffer.as_bytes();
        unsafe { *text = answer.as_ptr() as *const c_char };
        Some(answer.len())
    })
}

/// What `tree_text` answers: in the host itself while short, as nearly every
/// ident and literal is, so that reading one allocates nothing.
struct Text {
    short: [u8; 64],
    len: usize,
    // The whole text once it is longer than `short`.
    long: String,
}

impl Text {
    fn new() -> Self {
        Text {
            short: [0; 64],
            len: 0,
            long: String::new(),
        }
    }

    fn clear(&mut self) {
        self.len = 0;
        self.long.clear();
    }

    fn as_bytes(&self) -> &[u8] {
        if self.long.is_empty() {
            &self.short[..self.len]
        } else {
            self.long.as_bytes()
        }
    }
}

impl fmt::Write for Text {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        let end = self.len + s.len();
        if self.long.is_empty() && end <= self.short.len() {
            self.short[self.len..end].copy_from_slice(s.as_bytes());
            self.len = end;
            return Ok(());
        }
        if self.long.is_empty() {
            // Only whole `str`s were written, so the bytes so far are UTF-8.
            match str::from_utf8(&self.short[..self.len]) {
                Ok(start) => self.long.push_str(start),
                Err(_) => return Err(fmt::Error),
            }
        }
        self.long.push_str(s);
        Ok(())
    }
}

extern "C" fn punct_char(ctx: *mut c_void, t: kg_tree) -> u32 {
    serve(ctx, |host| match *host.tree(t.id)? {
        TokenTree::Punct(ref punct) => Some(punct.as_char() as u32),
        _ => None,
    })
}

extern "C" fn group_delimiter(ctx: *mut c_void, t: kg_tree) -> c_int {
    serve(ctx, |host| match *host.tree(t.id)? {
        TokenTree::Group(ref group) => Some(delimiter_code(group.delimiter())),
        _ => None,
    })
}

extern "C" fn group_iter(ctx: *mut c_void, t: kg_tree) -> kg_iter {
    serve(ctx, |host| {
        let stream = match host.tree(t.id) {
            Some(TokenTree::Group(group)) => group.stream(),
            _ => return None,
        };
        Some(host.new_iter(stream.into_iter()))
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
        match host.take_stream(s.id) {
            Some(stream) => Some(host.new_tree(Group::new(delimiter, stream.into_stream()).into())),
            None => None,
        }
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
        let span = if span.id == 0 { CALL_SITE } else { span };
        let span = host.span(span)?;
        Some(host.new_tree(Ident::new(text, span).into()))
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
        Some(host.new_tree(Punct::new(ch, spacing).into()))
    })
}

extern "C" fn literal_string(ctx: *mut c_void, text: *const c_char, len: usize) -> kg_tree {
    serve(ctx, |host| {
        let text = text_arg(text, len)?;
        Some(host.new_tree(Literal::string(text).into()))
    })
}

extern "C" fn release_stream(ctx: *mut c_void, s: kg_stream) {
    serve(ctx, |host| match host.take_stream(s.id) {
        Some(stream) => {
            drop(stream);
            Some(())
        }
        None => None,
    })
}

extern "C" fn release_tree(ctx: *mut c_void, t: kg_tree) {
    serve(ctx, |host| {
        if t.id >> TAG_SHIFT != TREE {
            return None;
        }
        drop(host.slots.take(t.id));
        Some(())
    })
}

extern "C" fn release_iter(ctx: *mut c_void, it: kg_iter) {
    serve(ctx, |host| match host.take_iter(it.id) {
        Some(iter) => {
            drop(iter);
            Some(())
        }
        None => None,
    })
}

#[cfg(test)]
mod tests {
    use super::{
        group_delimiter, iter_next, kg_iter, kg_span, kg_stream, kg_tree, kg_tree_info, punct_char,
        release_iter, release_stream, release_tree, serve, stream_from_tree, stream_parse,
        stream_push, text_arg, tree_kind, tree_span, Host, Slots, Stream, Text, GENERATION_MASK,
        GENERATION_SHIFT, INDEX_MASK, ITER, STREAM, TAG_MASK, TAG_SHIFT, TREE,
    };
    use proc_macro::TokenStream;
    use std::fmt::Write;
    use std::os::raw::{c_char, c_void};
    use std::{panic, ptr};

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
    fn an_operation_that_panics_answers_none_and_unwinds_no_further() {
        // Outside a macro call the compiler's bridge panics on first use, as
        // any of its operations might; the operation must still return.
        let mut host = Host::new();
        let ctx = &mut host as *mut Host as *mut c_void;
        let text = "#[allow(dead_code)]";
        let quiet = panic::take_hook();
        panic::set_hook(Box::new(|_| {}));
        let parsed = stream_parse(ctx, text.as_ptr() as *const c_char, text.len());
        let forced: u32 = serve(ctx, |_| panic!("forced"));
        panic::set_hook(quiet);
        assert_eq!(parsed, kg_stream::default());
        assert_eq!(forced, 0);
        // The core may have taken the zero answer for an ordinary one.
        assert!(host.failed);
        assert!(host.slots.slots.iter().all(|slot| slot.value.is_none()));
    }

    #[test]
    fn handles_reach_only_live_values_of_their_own_kind() {
        let mut slots = Slots::new();
        let a = slots.insert(1, "a");
        let t = slots.insert(2, "t");
        assert_eq!(slots.get_mut(a).map(|v| *v), Some("a"));
        // Unknown, null, untagged and other-kind handles answer nothing.
        let retagged = a & !TAG_MASK | 2 << TAG_SHIFT;
        for &bad in &[
            0,
            a & !TAG_MASK,
            retagged,
            a + 2,
            a | 0x3fff_ffff,
            u32::max_value(),
        ] {
            assert_eq!(slots.get_mut(bad).map(|v| *v), None, "handle {:#x}", bad);
            assert_eq!(slots.take(bad), None, "handle {:#x}", bad);
        }
        assert_eq!(slots.take(t), Some("t"));
        assert_eq!(slots.take(a), Some("a"));
    }

    #[test]
    fn a_released_handle_stays_dead_when_its_slot_is_used_again() {
        let mut slots = Slots::new();
        let a = slots.insert(1, "a");
        assert_eq!(slots.take(a), Some("a"));
        // A free slot keeps its next handle without a tag, which no handle has.
        let untagged = 1 << GENERATION_SHIFT | (a & INDEX_MASK);
        assert_eq!(slots.get_mut(untagged), None);
        // The slot comes back under a new handle, whatever the kind.
        for &tag in &[1, 2] {
            let b = slots.insert(tag, "b");
            assert_eq!(b & INDEX_MASK, a & INDEX_MASK, "the same slot");
            assert_ne!(a, b, "the slot comes back under a new handle");
            for &(handle, want) in &[(a, None), (b, Some("b"))] {
                assert_eq!(
                    slots.get_mut(handle).map(|v| *v),
                    want,
                    "handle {:#x}",
                    handle
                );
            }
            assert_eq!(slots.take(a), None);
            assert_eq!(slots.take(b), Some("b"));
            assert_eq!(slots.take(b), None);
        }
    }

    #[test]
    fn a_slot_whose_generations_ran_out_is_never_handed_out_again() {
        let mut slots = Slots::new();
        let mut seen = Vec::new();
        for _ in 0..=GENERATION_MASK {
            let h = slots.insert(1, 0u8);
            assert_eq!(h & INDEX_MASK, 1, "one slot, used again");
            seen.push(h);
            assert_eq!(slots.take(h), Some(0));
        }
        let fresh = slots.insert(1, 1u8);
        assert_eq!(fresh & INDEX_MASK, 2, "a new slot once the first is spent");
        for &old in &seen {
            assert_eq!(slots.get_mut(old), None, "handle {:#x}", old);
        }
        let mut unique = seen.clone();
        unique.sort();
        unique.dedup();
        assert_eq!(unique.len(), seen.len());
    }

    #[test]
    fn a_handle_of_one_kind_takes_nothing_of_another() {
        // Trees need the compiler; an empty stream and its iterator do not.
        let mut host = Host::new();
        let s = host.new_stream(Stream::new(TokenStream::new()));
        let it = host.new_iter(TokenStream::new().into_iter());
        let retag = |id: u32, tag: u32| id & !TAG_MASK | tag << TAG_SHIFT;
        for &id in &[s.id, retag(s.id, TREE), retag(s.id, ITER)] {
            assert!(host.take_tree(id).is_none(), "handle {:#x}", id);
            assert!(host.take_iter(id).is_none(), "handle {:#x}", id);
            assert!(host.tree(id).is_none() && host.iter(id).is_none());
        }
        for &id in &[it.id, retag(it.id, STREAM), retag(it.id, TREE)] {
            assert!(host.take_stream(id).is_none(), "handle {:#x}", id);
            assert!(host.take_tree(id).is_none(), "handle {:#x}", id);
            assert!(host.stream(id).is_none());
        }
        assert!(host.take_stream(s.id).is_some());
        assert!(host.take_iter(it.id).is_some());
    }

    #[test]
    fn a_text_reads_back_whole_however_it_was_written() {
        let long = "x".repeat(64);
        let cases: &[&[&str]] = &[
            &[],
            &["1.0"],
            &["r#", "since"],
            &[&long],
            &[&long, "y"],
            &["1.", &long, "2"],
            &[&long, "", "ü"],
        ];
        let mut text = Text::new();
        for pieces in cases {
            // The same buffer, cleared, as the host reuses it.
            text.clear();
            for piece in pieces.iter() {
                text.write_str(piece).unwrap();
            }
            assert_eq!(text.as_bytes(), pieces.concat().as_bytes(), "{:?}", pieces);
        }
    }

    #[test]
    fn table_operations_answer_nothing_for_a_handle_of_another_kind() {
        // Everything here runs outside a macro call, so any use of the
        // compiler's bridge would panic and mark the call failed.
        let mut host = Host::new();
        let s = host.new_stream(Stream::new(TokenStream::new()));
        let it = host.new_iter(TokenStream::new().into_iter());
        let ctx = &mut host as *mut Host as *mut c_void;
        let as_tree = kg_tree { id: s.id };
        let mut info = kg_tree_info {
            kind: 9,
            delimiter: 9,
            ch: 9,
        };
        for &ctx in &[ctx, ptr::null_mut()] {
            assert_eq!(tree_kind(ctx, as_tree), 0);
            assert_eq!(punct_char(ctx, as_tree), 0);
            assert_eq!(group_delimiter(ctx, as_tree), 0);
            assert_eq!(tree_span(ctx, as_tree), kg_span::default());
            assert_eq!(stream_from_tree(ctx, as_tree), kg_stream::default());
            stream_push(ctx, s, kg_tree { id: it.id });
            release_tree(ctx, as_tree);
            release_stream(ctx, kg_stream { id: it.id });
            release_iter(ctx, kg_iter { id: s.id });
            assert_eq!(
                iter_next(ctx, kg_iter { id: s.id }, &mut info),
                kg_tree::default()
            );
            assert_eq!((info.kind, info.delimiter, info.ch), (0, 0, 0));
        }
        assert!(host.stream(s.id).map_or(false, |s| s.pending.is_empty()));
        assert!(host.iter(it.id).is_some());
        // At its end an iterator is gone, without a release.
        let ctx = &mut host as *mut Host as *mut c_void;
        assert_eq!(iter_next(ctx, it, &mut info), kg_tree::default());
        assert!(host.iter(it.id).is_none());
        assert!(!host.failed);
    }
}
