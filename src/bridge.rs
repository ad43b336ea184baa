//! The compiler's half of `core/kestrelgate.h`: flattens what the core reads
//! into token records, makes the one call into the core, checks its answer,
//! and builds the output from the compiler's own trees.
//!
//! Nothing of the compiler crosses to the core but plain data, and nothing
//! runs from the core into Rust: the core's answer is a value, checked here
//! before it is used, so a wrong answer becomes an error and never a panic.

use proc_macro::{
    token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
};
use std::fmt::Write;
use std::os::raw::{c_char, c_int};
use std::str::FromStr;
use std::{iter, str};

/// A token record of `kestrelgate.h`, field for field.
#[repr(C)]
#[allow(non_camel_case_types)]
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct kg_token {
    kind: u8,
    delimiter: u8,
    spacing: u8,
    reserved: u8,
    ch: u32,
    end: u32,
    span: u32,
    text_offset: u32,
    text_len: u32,
}

/// What one call hands the core.
#[repr(C)]
#[allow(non_camel_case_types)]
pub struct kg_input {
    args: *const kg_token,
    args_len: u32,
    item: *const kg_token,
    item_len: u32,
    text: *const c_char,
    text_len: usize,
}

const KG_MESSAGE_CAPACITY: usize = 256;

/// The core's description of the output.
#[repr(C)]
#[allow(non_camel_case_types)]
pub struct kg_answer {
    kind: c_int,
    first: u32,
    last: u32,
    span: u32,
    end_span: u32,
    message_len: u32,
    message: [u8; KG_MESSAGE_CAPACITY],
}

/// One edit of a scope's item, field for field.
#[repr(C)]
#[allow(non_camel_case_types)]
#[derive(Clone, Copy)]
pub struct kg_edit {
    kind: u32,
    first: u32,
    last: u32,
    from: u32,
    to: u32,
    span: u32,
    end_span: u32,
}

/// The `u32`s of a `kg_edit`.
const EDIT_WORDS: usize = 7;

/// The room for a scope's edits and messages.
#[repr(C)]
#[allow(non_camel_case_types)]
pub struct kg_edits {
    edits: *mut kg_edit,
    capacity: u32,
    len: u32,
    text: *mut c_char,
    text_capacity: u32,
    text_len: u32,
}

const KG_GROUP: u8 = 1;
const KG_IDENT: u8 = 2;
const KG_PUNCT: u8 = 3;
const KG_LITERAL: u8 = 4;

const KG_PARENTHESIS: u8 = 1;
const KG_BRACE: u8 = 2;
const KG_BRACKET: u8 = 3;
const KG_NONE: u8 = 4;

const KG_ALONE: u8 = 0;
const KG_JOINT: u8 = 1;

const KG_REMOVE: c_int = 1;
const KG_KEEP: c_int = 2;
const KG_FALSE: c_int = 3;
const KG_TRUE: c_int = 4;
const KG_CFG_ATTR: c_int = 5;
const KG_CONST: c_int = 6;
const KG_ERROR: c_int = 7;
const KG_UNCHANGED: c_int = 8;
const KG_EDITS: c_int = 9;

const KG_EDIT_ALLOW: u32 = 1;
const KG_EDIT_DROP: u32 = 2;
const KG_EDIT_REMOVE: u32 = 3;
const KG_EDIT_CFG_ATTR: u32 = 4;
const KG_EDIT_ERROR: u32 = 5;

/// The room for the messages of a scope's malformed gates: 64 of the
/// longest; a gate beyond it is left for the compiler to report.
const SCOPE_TEXT: usize = 64 * KG_MESSAGE_CAPACITY;

/// An entry point of the core.
pub type Entry = unsafe extern "C" fn(*const kg_input, *mut kg_answer);

extern "C" {
    pub fn kg_stable(input: *const kg_input, answer: *mut kg_answer);
    pub fn kg_beta(input: *const kg_input, answer: *mut kg_answer);
    pub fn kg_nightly(input: *const kg_input, answer: *mut kg_answer);
    pub fn kg_since(input: *const kg_input, answer: *mut kg_answer);
    pub fn kg_before(input: *const kg_input, answer: *mut kg_answer);
    pub fn kg_not(input: *const kg_input, answer: *mut kg_answer);
    pub fn kg_any(input: *const kg_input, answer: *mut kg_answer);
    pub fn kg_all(input: *const kg_input, answer: *mut kg_answer);
    pub fn kg_attr(input: *const kg_input, answer: *mut kg_answer);
    pub fn kg_cfg(input: *const kg_input, answer: *mut kg_answer);
    fn kg_scope(input: *const kg_input, answer: *mut kg_answer, edits: *mut kg_edits);
}

const ALLOWANCE: &str = "#[allow(clippy::incompatible_msrv)]";
/// What a gate that fails becomes inside a scope: the compiler drops its element.
const REMOVED: &str = "#[cfg(any())]";
const FAILED: &str = "kestrelgate failed while expanding this macro";

/// Runs a selector attribute of the core, which reads only the arguments.
pub fn attribute(entry: Entry, args: TokenStream, item: TokenStream) -> TokenStream {
    let mut flat = Flat::new();
    if flat.add(args, true).is_err() {
        return internal_error();
    }
    flat.split();
    expand(entry, flat, item)
}

/// Runs `attr`, which reads the item's top-level trees too when it is to
/// make the item `const`.
pub fn attr(args: TokenStream, item: TokenStream) -> TokenStream {
    let mut flat = Flat::new();
    if flat.add(args, true).is_err() {
        return internal_error();
    }
    flat.split();
    // Only `attr(…, const)` reads the item. Any `const` among the arguments
    // sends it, so that the core never lacks it; other uses spare the
    // item's flattening, the costliest part of an `attr`.
    if flat.has_ident("const") && flat.add(item.clone(), false).is_err() {
        return internal_error();
    }
    expand(kg_attr, flat, item)
}

/// Runs `cfg!`.
pub fn function(entry: Entry, input: TokenStream) -> TokenStream {
    // Its input is read as an attribute's arguments are, with no item.
    attribute(entry, input, TokenStream::new())
}

/// Runs `scope`, which reads every tree of the item and answers with edits.
pub fn scope(args: TokenStream, item: TokenStream) -> TokenStream {
    let mut flat = Flat::new();
    if flat.add(args, true).is_err() {
        return internal_error();
    }
    flat.split();
    if flat.add(item, true).is_err() {
        return internal_error();
    }
    // An edit of room per record: a gate's edits never outnumber its records.
    let capacity = flat.records.len() - flat.args_len;
    // Zeroed words, which the allocator hands out without writing them: the
    // room is mostly never touched.
    let mut words = vec![0u32; capacity * EDIT_WORDS];
    let mut text = vec![0u8; SCOPE_TEXT];
    let mut room = kg_edits {
        edits: words[..].as_mut_ptr() as *mut kg_edit,
        capacity: capacity as u32,
        len: 0,
        text: text[..].as_mut_ptr() as *mut c_char,
        text_capacity: SCOPE_TEXT as u32,
        text_len: 0,
    };
    // The core writes only the room it was given, and says how much.
    let mut answer = NO_ANSWER;
    call(&flat, &mut answer, |input, answer| unsafe {
        kg_scope(input, answer, &mut room)
    });
    if answer.kind != KG_EDITS {
        let (args, items) = flat.records.split_at(flat.args_len);
        return match check(&answer, args, items) {
            Some(output @ Output::Error { .. }) => build(output, flat, TokenStream::new()),
            _ => internal_error(),
        };
    }
    if room.len as usize > capacity || room.text_len as usize > SCOPE_TEXT {
        return internal_error();
    }
    // A kg_edit is EDIT_WORDS words, aligned as one.
    let edits = unsafe {
        std::slice::from_raw_parts(words[..].as_ptr() as *const kg_edit, room.len as usize)
    };
    edited(flat, edits, &text[..room.text_len as usize]).unwrap_or_else(internal_error)
}

/// Makes the one call into the core for the records of `flat`.
fn call<F: FnOnce(*const kg_input, *mut kg_answer)>(flat: &Flat, answer: &mut kg_answer, entry: F) {
    let (args, items) = flat.records.split_at(flat.args_len);
    let input = kg_input {
        args: args.as_ptr(),
        args_len: args.len() as u32,
        item: items.as_ptr(),
        item_len: items.len() as u32,
        text: flat.text.as_ptr() as *const c_char,
        text_len: flat.text.len(),
    };
    // The core reads `input` and the arrays and text it points to, all alive
    // and unchanged for the call, writes only `answer`, and keeps nothing.
    entry(&input, answer);
}

const NO_ANSWER: kg_answer = kg_answer {
    kind: 0,
    first: 0,
    last: 0,
    span: 0,
    end_span: 0,
    message_len: 0,
    message: [0; KG_MESSAGE_CAPACITY],
};

fn expand(entry: Entry, flat: Flat, item: TokenStream) -> TokenStream {
    let mut answer = NO_ANSWER;
    call(&flat, &mut answer, |input, answer| unsafe {
        entry(input, answer)
    });
    let (args, items) = flat.records.split_at(flat.args_len);
    match check(&answer, args, items) {
        Some(output) => build(output, flat, item),
        None => internal_error(),
    }
}

/// The records of a call and the compiler's tree behind each, in one order:
/// the arguments' records, then the item's. Span index `k` of the core is
/// the span of tree `k - 1`, and 0 is the call site, so a span is looked up
/// only when the output needs it.
struct Flat {
    records: Vec<kg_token>,
    trees: Vec<TokenTree>,
    text: String,
    args_len: usize,
}

/// Records beyond this many could not be indexed by the core's `u32`s.
const MAX_RECORDS: usize = 0xffff_fff0;

impl Flat {
    fn new() -> Self {
        Flat {
            records: Vec::new(),
            trees: Vec::new(),
            text: String::new(),
            args_len: 0,
        }
    }

    /// Ends the arguments: what is added next is the item.
    fn split(&mut self) {
        self.args_len = self.records.len();
    }

    /// Appends the records of `stream`: every tree when `whole`, else the
    /// top-level trees with the contents of invisible groups only. An
    /// explicit stack of iterators, since streams nest as deep as the input.
    fn add(&mut self, stream: TokenStream, whole: bool) -> Result<(), ()> {
        let base = self.records.len();
        // Each open group's iterator with its record's index.
        let mut stack: Vec<(token_stream::IntoIter, usize)> = Vec::new();
        let mut trees = stream.into_iter();
        let mut open = usize::max_value();
        loop {
            let tree = match trees.next() {
                Some(tree) => tree,
                None => {
                    if open != usize::max_value() {
                        let end = (self.records.len() - base) as u32;
                        self.records[open].end = end;
                    }
                    match stack.pop() {
                        Some((outer, group)) => {
                            trees = outer;
                            open = group;
                            continue;
                        }
                        None => return Ok(()),
                    }
                }
            };
            let index = self.records.len();
            if index >= MAX_RECORDS {
                return Err(());
            }
            let mut record = kg_token {
                kind: 0,
                delimiter: 0,
                spacing: 0,
                reserved: 0,
                ch: 0,
                end: (index - base + 1) as u32,
                span: index as u32 + 1,
                text_offset: 0,
                text_len: 0,
            };
            let mut inner = None;
            match tree {
                TokenTree::Group(ref group) => {
                    record.kind = KG_GROUP;
                    record.delimiter = match group.delimiter() {
                        Delimiter::Parenthesis => KG_PARENTHESIS,
                        Delimiter::Brace => KG_BRACE,
                        Delimiter::Bracket => KG_BRACKET,
                        Delimiter::None => KG_NONE,
                    };
                    if whole || record.delimiter == KG_NONE {
                        inner = Some(group.stream().into_iter());
                    }
                }
                TokenTree::Punct(ref punct) => {
                    record.kind = KG_PUNCT;
                    record.ch = punct.as_char() as u32;
                    record.spacing = match punct.spacing() {
                        Spacing::Alone => KG_ALONE,
                        Spacing::Joint => KG_JOINT,
                    };
                }
                // An ident prints with `r#` when raw, a literal in its source form.
                TokenTree::Ident(ref ident) => {
                    record.kind = KG_IDENT;
                    self.text_of(&mut record, ident)?;
                }
                TokenTree::Literal(ref literal) => {
                    record.kind = KG_LITERAL;
                    self.text_of(&mut record, literal)?;
                }
            }
            self.records.push(record);
            self.trees.push(tree);
            if let Some(inner) = inner {
                stack.push((trees, open));
                trees = inner;
                open = index;
            }
        }
    }

    /// Whether any record so far is the ident `word`.
    fn has_ident(&self, word: &str) -> bool {
        let text = self.text.as_bytes();
        self.records.iter().any(|r| {
            let start = r.text_offset as usize;
            r.kind == KG_IDENT && &text[start..start + r.text_len as usize] == word.as_bytes()
        })
    }

    fn text_of<T: std::fmt::Display>(
        &mut self,
        record: &mut kg_token,
        token: &T,
    ) -> Result<(), ()> {
        let start = self.text.len();
        if write!(self.text, "{}", token).is_err() || self.text.len() > u32::max_value() as usize {
            return Err(());
        }
        record.text_offset = start as u32;
        record.text_len = (self.text.len() - start) as u32;
        Ok(())
    }
}

/// An answer of the core that has been checked against the call's records.
#[derive(Debug, PartialEq)]
enum Output<'a> {
    Remove,
    Keep,
    Unchanged,
    Bool(bool),
    /// `#[cfg_attr(all(), A)]` with A the argument trees `first..last`.
    CfgAttr {
        first: usize,
        last: usize,
    },
    /// `const` at span `span` before item record `first`.
    Const {
        first: usize,
        span: usize,
    },
    Error {
        message: &'a str,
        start: usize,
        end: usize,
    },
}

/// The answer as an output, or `None` when anything in it is off: an
/// unknown kind, an index out of range or inside a group, a message that is
/// too long or not UTF-8.
fn check<'a>(answer: &'a kg_answer, args: &[kg_token], item: &[kg_token]) -> Option<Output<'a>> {
    let first = answer.first as usize;
    let last = answer.last as usize;
    // Index 0 and one per record.
    let spans = 1 + args.len() + item.len();
    match answer.kind {
        KG_REMOVE => Some(Output::Remove),
        KG_KEEP => Some(Output::Keep),
        KG_UNCHANGED => Some(Output::Unchanged),
        KG_FALSE => Some(Output::Bool(false)),
        KG_TRUE => Some(Output::Bool(true)),
        KG_CFG_ATTR => {
            if first <= last && at_tree(args, first) && at_tree(args, last) {
                Some(Output::CfgAttr { first, last })
            } else {
                None
            }
        }
        KG_CONST => {
            let span = answer.span as usize;
            if first < item.len() && at_tree(item, first) && span < spans {
                Some(Output::Const { first, span })
            } else {
                None
            }
        }
        KG_ERROR => {
            let (start, end) = (answer.span as usize, answer.end_span as usize);
            let len = answer.message_len as usize;
            if start >= spans || end >= spans || len > KG_MESSAGE_CAPACITY {
                return None;
            }
            match str::from_utf8(&answer.message[..len]) {
                Ok(message) => Some(Output::Error {
                    message,
                    start,
                    end,
                }),
                Err(_) => None,
            }
        }
        _ => None,
    }
}

/// The record after `index` as the core reads trees: into an invisible
/// group, past any other.
fn next_tree(records: &[kg_token], index: usize) -> usize {
    let record = &records[index];
    if record.kind == KG_GROUP && record.delimiter != KG_NONE {
        record.end as usize
    } else {
        index + 1
    }
}

/// Whether `index` is where a tree starts, or the end, as the core reads
/// the records from the first on.
fn at_tree(records: &[kg_token], index: usize) -> bool {
    let mut at = 0;
    while at < index && at < records.len() {
        at = next_tree(records, at);
    }
    at == index
}

/// Whether record `index` is an invisible group, which the output holds only
/// as its contents.
fn is_dissolved(records: &[kg_token], index: usize) -> bool {
    records[index].kind == KG_GROUP && records[index].delimiter == KG_NONE
}

fn build(output: Output, flat: Flat, item: TokenStream) -> TokenStream {
    let Flat {
        records,
        mut trees,
        args_len,
        ..
    } = flat;
    let span = |trees: &[TokenTree], index: usize| {
        if index == 0 {
            Span::call_site()
        } else {
            trees[index - 1].span()
        }
    };
    match output {
        Output::Remove => TokenStream::new(),
        Output::Unchanged => item,
        Output::Keep => match parse(ALLOWANCE) {
            Some(mut out) => {
                out.extend(iter::once(item));
                out
            }
            None => internal_error(),
        },
        Output::Bool(value) => TokenTree::Ident(Ident::new(
            if value { "true" } else { "false" },
            Span::call_site(),
        ))
        .into(),
        Output::CfgAttr { first, last } => {
            let (mut out, mut body, mut attribute) = match (
                parse("#[allow(clippy::incompatible_msrv)] #"),
                parse("all(),"),
                parse("cfg_attr"),
            ) {
                (Some(out), Some(body), Some(attribute)) => (out, body, attribute),
                _ => return internal_error(),
            };
            let records = &records[..args_len];
            body.extend(take_trees(records, &mut trees, first, last).map(|(_, tree)| tree));
            attribute.extend(iter::once(TokenTree::Group(Group::new(
                Delimiter::Parenthesis,
                body,
            ))));
            out.extend(iter::once(TokenTree::Group(Group::new(
                Delimiter::Bracket,
                attribute,
            ))));
            out.extend(iter::once(item));
            out
        }
        Output::Const { first, span: at } => {
            let mut keyword = Some(TokenTree::Ident(Ident::new("const", span(&trees, at))));
            let mut out = match parse(ALLOWANCE) {
                Some(out) => out,
                None => return internal_error(),
            };
            let mut item_trees = trees.split_off(args_len);
            let records = &records[args_len..];
            // The whole item goes to the compiler in one go, which saves a
            // round trip through its bridge per tree.
            let mut rebuilt = Vec::with_capacity(records.len() + 1);
            for (index, tree) in take_trees(records, &mut item_trees, 0, records.len()) {
                if index >= first {
                    rebuilt.extend(keyword.take());
                }
                rebuilt.push(tree);
            }
            rebuilt.extend(keyword.take());
            out.extend(rebuilt);
            out
        }
        Output::Error {
            message,
            start,
            end,
        } => compile_error(message, span(&trees, start), span(&trees, end)),
    }
}

/// Whether records `from..to` are siblings: `from` a tree that starts them
/// and `to` where one of them ends.
fn siblings(records: &[kg_token], from: usize, to: usize) -> bool {
    let mut at = from;
    while at < to {
        at = records[at].end as usize;
    }
    at == to
}

/// A step of rebuilding a scope's item, in order.
#[derive(Debug, PartialEq)]
enum Step<'a> {
    /// The item's sibling trees of records `from..to`, each whole.
    Keep(usize, usize),
    /// Item record `k` is a group that holds an edit: its contents follow,
    /// up to the `Close` that rebuilds it.
    Open(usize),
    Close,
    /// What replaces a gate, its tokens at span `span`.
    Allow(usize),
    Remove(usize),
    /// `#[cfg_attr(all(), A)]` with A the item trees `from..to`.
    CfgAttr {
        span: usize,
        from: usize,
        to: usize,
    },
    /// `#[cfg(any())]`, and the error after the item.
    Error {
        message: &'a str,
        start: usize,
        end: usize,
    },
}

/// The steps that apply a scope's `edits` to its item's `records`, with
/// `spans` spans in the call's table; `None` when an edit is off: an
/// unknown kind, a range that is not siblings or out of order, a span or
/// message out of bounds.
fn steps<'a>(
    records: &[kg_token],
    edits: &[kg_edit],
    text: &'a [u8],
    spans: usize,
) -> Option<Vec<Step<'a>>> {
    let mut steps = Vec::new();
    // The ends of the groups being rebuilt, innermost last.
    let mut ends = vec![records.len()];
    let (mut at, mut next) = (0, 0);
    while let Some(&end) = ends.last() {
        if at >= end {
            ends.pop();
            if !ends.is_empty() {
                steps.push(Step::Close);
            }
            continue;
        }
        let edit = edits.get(next);
        if edit.map_or(false, |e| (e.first as usize) < at) {
            return None;
        }
        if edit.map_or(false, |e| e.first as usize == at) {
            let last = edit?.last as usize;
            if last <= at || last > end || !siblings(records, at, last) {
                return None;
            }
            while let Some(edit) = edits.get(next).filter(|e| e.first as usize == at) {
                let span = edit.span as usize;
                if edit.last as usize != last || span >= spans {
                    return None;
                }
                let (from, to) = (edit.from as usize, edit.to as usize);
                steps.push(match edit.kind {
                    KG_EDIT_ALLOW => Step::Allow(span),
                    KG_EDIT_DROP => {
                        next += 1;
                        continue;
                    }
                    KG_EDIT_REMOVE => Step::Remove(span),
                    KG_EDIT_CFG_ATTR => {
                        if from <= at || to > last || from >= to || !siblings(records, from, to) {
                            return None;
                        }
                        Step::CfgAttr { span, from, to }
                    }
                    KG_EDIT_ERROR => {
                        let message = text.get(from..from.checked_add(to)?)?;
                        if edit.end_span as usize >= spans || to > KG_MESSAGE_CAPACITY {
                            return None;
                        }
                        Step::Error {
                            message: str::from_utf8(message).ok()?,
                            start: span,
                            end: edit.end_span as usize,
                        }
                    }
                    _ => return None,
                });
                next += 1;
            }
            at = last;
            continue;
        }
        let record = &records[at];
        let inside = edits
            .get(next)
            .map_or(false, |e| (e.first as usize) < record.end as usize);
        if record.kind == KG_GROUP && inside {
            steps.push(Step::Open(at));
            ends.push(record.end as usize);
            at += 1;
        } else {
            let to = record.end as usize;
            match steps.last_mut() {
                Some(&mut Step::Keep(_, ref mut last)) if *last == at => *last = to,
                _ => steps.push(Step::Keep(at, to)),
            }
            at = to;
        }
    }
    if next == edits.len() {
        Some(steps)
    } else {
        None
    }
}

/// The scope's item with the core's edits applied, then its errors; `None`
/// when an edit is off.
fn edited(flat: Flat, edits: &[kg_edit], text: &[u8]) -> Option<TokenStream> {
    let Flat {
        records,
        mut trees,
        args_len,
        ..
    } = flat;
    let steps = steps(&records[args_len..], edits, text, 1 + trees.len())?;
    let item_trees = trees.split_off(args_len);
    let span_of = |index: usize| match index.checked_sub(1) {
        None => Span::call_site(),
        Some(k) if k < args_len => trees[k].span(),
        Some(k) => item_trees[k - args_len].span(),
    };
    let mut errors = TokenStream::new();
    // The groups being rebuilt, with the trees made so far of each, and the
    // item's own trees at the bottom.
    let mut stack: Vec<(Option<&Group>, Vec<TokenTree>)> = vec![(None, Vec::new())];
    for step in steps {
        if let Step::Close = step {
            let (group, trees) = stack.pop()?;
            let group = group?;
            let mut rebuilt = Group::new(group.delimiter(), trees.into_iter().collect());
            rebuilt.set_span(group.span());
            stack.last_mut()?.1.push(rebuilt.into());
            continue;
        }
        if let Step::Open(k) = step {
            match item_trees[k] {
                TokenTree::Group(ref group) => stack.push((Some(group), Vec::new())),
                _ => return None,
            }
            continue;
        }
        let out = &mut stack.last_mut()?.1;
        match step {
            Step::Keep(from, to) => {
                let mut k = from;
                while k < to {
                    out.push(item_trees[k].clone());
                    k = records[args_len + k].end as usize;
                }
            }
            Step::Allow(span) => out.extend(made(ALLOWANCE, span_of(span))?),
            Step::Remove(span) => out.extend(made(REMOVED, span_of(span))?),
            Step::CfgAttr { span, from, to } => {
                let span = span_of(span);
                out.extend(made("#", span)?);
                let mut body = made("all(),", span)?;
                let mut k = from;
                while k < to {
                    body.push(item_trees[k].clone());
                    k = records[args_len + k].end as usize;
                }
                let mut inner = made("cfg_attr", span)?;
                inner.push(spanned(
                    Group::new(Delimiter::Parenthesis, body.into_iter().collect()),
                    span,
                ));
                out.push(spanned(
                    Group::new(Delimiter::Bracket, inner.into_iter().collect()),
                    span,
                ));
            }
            Step::Error {
                message,
                start,
                end,
            } => {
                let start = span_of(start);
                out.extend(made(REMOVED, start)?);
                errors.extend(compile_error(message, start, span_of(end)));
            }
            Step::Open(_) | Step::Close => return None,
        }
    }
    let (_, trees) = stack.pop()?;
    if !stack.is_empty() {
        return None;
    }
    Some(trees.into_iter().chain(errors).collect())
}

/// The trees of records `first..last` as the core reads them, with their
/// record indices: invisible groups give their contents, other groups are
/// taken whole.
fn take_trees<'a>(
    records: &'a [kg_token],
    trees: &'a mut Vec<TokenTree>,
    first: usize,
    last: usize,
) -> impl Iterator<Item = (usize, TokenTree)> + 'a {
    let mut next = first;
    (first..last)
        .zip(trees.drain(first..last))
        .filter_map(move |(index, tree)| {
            // Inside a group that went whole, or the invisible group itself.
            if index < next {
                return None;
            }
            next = next_tree(records, index);
            if is_dissolved(records, index) {
                None
            } else {
                Some((index, tree))
            }
        })
}

/// The library's own text `text` with every token at `span`, the gate's.
fn made(text: &str, span: Span) -> Option<Vec<TokenTree>> {
    Some(
        parse(text)?
            .into_iter()
            .map(|tree| respan(tree, span))
            .collect(),
    )
}

fn respan(tree: TokenTree, span: Span) -> TokenTree {
    match tree {
        TokenTree::Group(group) => {
            let stream = group
                .stream()
                .into_iter()
                .map(|t| respan(t, span))
                .collect();
            spanned(Group::new(group.delimiter(), stream), span)
        }
        mut tree => {
            tree.set_span(span);
            tree
        }
    }
}

fn spanned(mut group: Group, span: Span) -> TokenTree {
    group.set_span(span);
    TokenTree::Group(group)
}

/// The library's own texts, whose tokens the compiler gives the call-site span.
fn parse(text: &str) -> Option<TokenStream> {
    TokenStream::from_str(text).ok()
}

/// `core::compile_error! { "message" }`: the path and `!` at `start`, the
/// literal and braces at `end`. The path through `core` reaches the
/// compiler's macro even where the user defines a `compile_error!` of their
/// own; `::core` would fail in 2015 crates.
fn compile_error(message: &str, start: Span, end: Span) -> TokenStream {
    let mut first_colon = Punct::new(':', Spacing::Joint);
    first_colon.set_span(start);
    let mut second_colon = Punct::new(':', Spacing::Alone);
    second_colon.set_span(start);
    let mut bang = Punct::new('!', Spacing::Alone);
    bang.set_span(start);
    let mut text = Literal::string(message);
    text.set_span(end);
    let mut braces = Group::new(Delimiter::Brace, TokenTree::Literal(text).into());
    braces.set_span(end);
    let trees: Vec<TokenTree> = vec![
        Ident::new("core", start).into(),
        first_colon.into(),
        second_colon.into(),
        Ident::new("compile_error", start).into(),
        bang.into(),
        braces.into(),
    ];
    trees.into_iter().collect()
}

/// The error of a call whose answer could not be used, at the call site.
fn internal_error() -> TokenStream {
    compile_error(FAILED, Span::call_site(), Span::call_site())
}

// The room for the edits is made of words: a build that breaks this fails here.
#[allow(dead_code)]
const EDIT_SIZE: [(); EDIT_WORDS * 4] = [(); std::mem::size_of::<kg_edit>()];
#[allow(dead_code)]
const EDIT_ALIGN: [(); 4] = [(); std::mem::align_of::<kg_edit>()];

#[cfg(test)]
mod tests {
    use super::{
        at_tree, check, kg_answer, kg_edit, kg_token, steps, Output, Step, KG_BRACE, KG_BRACKET,
        KG_CFG_ATTR, KG_CONST, KG_EDIT_ALLOW, KG_EDIT_CFG_ATTR, KG_EDIT_DROP, KG_EDIT_ERROR,
        KG_EDIT_REMOVE, KG_ERROR, KG_FALSE, KG_GROUP, KG_IDENT, KG_KEEP, KG_LITERAL,
        KG_MESSAGE_CAPACITY, KG_NONE, KG_PARENTHESIS, KG_PUNCT, KG_REMOVE, KG_TRUE, KG_UNCHANGED,
    };
    use std::os::raw::c_int;

    fn record(kind: u8, delimiter: u8, end: u32) -> kg_token {
        kg_token {
            kind,
            delimiter,
            spacing: 0,
            reserved: 0,
            ch: 0,
            end,
            span: 0,
            text_offset: 0,
            text_len: 0,
        }
    }

    /// `since(1.0), $m` with `$m` an invisible group around `inline`.
    fn args() -> Vec<kg_token> {
        vec![
            record(KG_IDENT, 0, 1),
            record(KG_GROUP, KG_PARENTHESIS, 3),
            record(KG_LITERAL, 0, 3),
            record(KG_PUNCT, 0, 4),
            record(KG_GROUP, KG_NONE, 6),
            record(KG_IDENT, 0, 6),
        ]
    }

    /// `pub $q fn f` with `$q` an invisible group around `unsafe`; the
    /// item's other groups hold no records.
    fn item() -> Vec<kg_token> {
        vec![
            record(KG_IDENT, 0, 1),
            record(KG_GROUP, KG_NONE, 3),
            record(KG_IDENT, 0, 3),
            record(KG_IDENT, 0, 4),
            record(KG_IDENT, 0, 5),
        ]
    }

    fn answer(
        kind: c_int,
        first: u32,
        last: u32,
        span: u32,
        end_span: u32,
        message: &[u8],
    ) -> kg_answer {
        let mut answer = kg_answer {
            kind,
            first,
            last,
            span,
            end_span,
            message_len: message.len() as u32,
            message: [0; KG_MESSAGE_CAPACITY],
        };
        let len = message.len().min(KG_MESSAGE_CAPACITY);
        answer.message[..len].copy_from_slice(&message[..len]);
        answer
    }

    #[test]
    fn trees_start_where_the_core_reads_them() {
        let args = args();
        // The literal is inside the parentheses, which the core reads whole.
        let starts: Vec<usize> = (0..=args.len() + 1)
            .filter(|&i| at_tree(&args, i))
            .collect();
        assert_eq!(starts, vec![0, 1, 3, 4, 5, 6]);
        let item = item();
        let starts: Vec<usize> = (0..=item.len() + 1)
            .filter(|&i| at_tree(&item, i))
            .collect();
        assert_eq!(starts, vec![0, 1, 2, 3, 4, 5]);
    }

    #[test]
    fn a_sound_answer_is_taken_as_it_is() {
        let (args, item) = (args(), item());
        let full = "x".repeat(KG_MESSAGE_CAPACITY);
        // 12 spans: the call site and one per record.
        let cases: Vec<(kg_answer, Output)> = vec![
            (answer(KG_REMOVE, 0, 0, 0, 0, b""), Output::Remove),
            (answer(KG_KEEP, 9, 9, 99, 99, b"x"), Output::Keep),
            (answer(KG_UNCHANGED, 0, 0, 0, 0, b""), Output::Unchanged),
            (answer(KG_TRUE, 0, 0, 0, 0, b""), Output::Bool(true)),
            (answer(KG_FALSE, 0, 0, 0, 0, b""), Output::Bool(false)),
            (
                answer(KG_CFG_ATTR, 4, 6, 0, 0, b""),
                Output::CfgAttr { first: 4, last: 6 },
            ),
            (
                answer(KG_CFG_ATTR, 6, 6, 0, 0, b""),
                Output::CfgAttr { first: 6, last: 6 },
            ),
            (
                answer(KG_CONST, 1, 0, 11, 0, b""),
                Output::Const { first: 1, span: 11 },
            ),
            (
                answer(KG_ERROR, 0, 0, 2, 3, "expected `,` ü".as_bytes()),
                Output::Error {
                    message: "expected `,` ü",
                    start: 2,
                    end: 3,
                },
            ),
            (
                answer(KG_ERROR, 0, 0, 0, 0, &[b'x'; KG_MESSAGE_CAPACITY]),
                Output::Error {
                    message: &full,
                    start: 0,
                    end: 0,
                },
            ),
        ];
        for (answer, want) in cases {
            assert_eq!(check(&answer, &args, &item), Some(want));
        }
    }

    #[test]
    fn an_answer_that_is_off_is_refused() {
        let (args, item) = (args(), item());
        let mut long = answer(KG_ERROR, 0, 0, 0, 0, b"");
        long.message_len = KG_MESSAGE_CAPACITY as u32 + 1;
        let cases: Vec<(&str, kg_answer)> = vec![
            ("no kind", answer(0, 0, 0, 0, 0, b"")),
            ("unknown kind", answer(9, 0, 0, 0, 0, b"")),
            ("negative kind", answer(-1, 0, 0, 0, 0, b"")),
            ("range backwards", answer(KG_CFG_ATTR, 3, 1, 0, 0, b"")),
            ("range past the end", answer(KG_CFG_ATTR, 4, 7, 0, 0, b"")),
            (
                "range from inside a group",
                answer(KG_CFG_ATTR, 2, 6, 0, 0, b""),
            ),
            ("range into a group", answer(KG_CFG_ATTR, 0, 2, 0, 0, b"")),
            ("const at the end", answer(KG_CONST, 5, 0, 1, 0, b"")),
            (
                "const span past the table",
                answer(KG_CONST, 0, 0, 12, 0, b""),
            ),
            (
                "error start past the table",
                answer(KG_ERROR, 0, 0, 12, 0, b"x"),
            ),
            (
                "error end past the table",
                answer(KG_ERROR, 0, 0, 0, 12, b"x"),
            ),
            (
                "message not UTF-8",
                answer(KG_ERROR, 0, 0, 0, 0, &[0x66, 0xff]),
            ),
            ("message longer than the buffer", long),
        ];
        for (what, answer) in cases {
            assert_eq!(check(&answer, &args, &item), None, "{}", what);
        }
    }

    /// `f { #[g] x ; y } z`, every group with its contents, as a scope's item.
    fn scoped() -> Vec<kg_token> {
        vec![
            record(KG_IDENT, 0, 1),
            record(KG_GROUP, KG_BRACE, 8),
            record(KG_PUNCT, 0, 3),
            record(KG_GROUP, KG_BRACKET, 5),
            record(KG_IDENT, 0, 5),
            record(KG_IDENT, 0, 6),
            record(KG_PUNCT, 0, 7),
            record(KG_IDENT, 0, 8),
            record(KG_IDENT, 0, 9),
        ]
    }

    fn edit(kind: u32, first: u32, last: u32, from: u32, to: u32) -> kg_edit {
        kg_edit {
            kind,
            first,
            last,
            from,
            to,
            span: 4,
            end_span: 5,
        }
    }

    #[test]
    fn a_scope_rebuilds_only_the_groups_around_its_edits() {
        let records = scoped();
        let around = |inside: Vec<Step<'static>>| {
            let mut all = vec![Step::Keep(0, 1), Step::Open(1)];
            all.extend(inside);
            all.extend(vec![Step::Keep(5, 8), Step::Close, Step::Keep(8, 9)]);
            all
        };
        let cases: Vec<(Vec<kg_edit>, Vec<Step>)> = vec![
            (vec![], vec![Step::Keep(0, 9)]),
            (
                vec![edit(KG_EDIT_ALLOW, 2, 5, 0, 0)],
                around(vec![Step::Allow(4)]),
            ),
            (vec![edit(KG_EDIT_DROP, 2, 5, 0, 0)], around(vec![])),
            (
                vec![edit(KG_EDIT_REMOVE, 2, 5, 0, 0)],
                around(vec![Step::Remove(4)]),
            ),
            (
                vec![
                    edit(KG_EDIT_ALLOW, 2, 5, 0, 0),
                    edit(KG_EDIT_CFG_ATTR, 2, 5, 4, 5),
                ],
                around(vec![
                    Step::Allow(4),
                    Step::CfgAttr {
                        span: 4,
                        from: 4,
                        to: 5,
                    },
                ]),
            ),
            (
                vec![edit(KG_EDIT_ERROR, 2, 5, 1, 2)],
                around(vec![Step::Error {
                    message: "bc",
                    start: 4,
                    end: 5,
                }]),
            ),
        ];
        for (edits, want) in cases {
            assert_eq!(
                steps(&records, &edits, b"abc", 10),
                Some(want),
                "{:?}",
                edits.len()
            );
        }
    }

    #[test]
    fn a_scope_edit_that_is_off_is_refused() {
        let records = scoped();
        let mut far = edit(KG_EDIT_ALLOW, 2, 5, 0, 0);
        far.span = 10;
        let mut far_end = edit(KG_EDIT_ERROR, 2, 5, 0, 1);
        far_end.end_span = 10;
        let cases: Vec<(&str, Vec<kg_edit>)> = vec![
            ("unknown kind", vec![edit(9, 2, 5, 0, 0)]),
            ("empty range", vec![edit(KG_EDIT_ALLOW, 2, 2, 0, 0)]),
            (
                "range out of its group",
                vec![edit(KG_EDIT_ALLOW, 2, 9, 0, 0)],
            ),
            ("range into a group", vec![edit(KG_EDIT_ALLOW, 2, 4, 0, 0)]),
            ("past the item", vec![edit(KG_EDIT_ALLOW, 9, 10, 0, 0)]),
            (
                "overlapping",
                vec![
                    edit(KG_EDIT_ALLOW, 2, 5, 0, 0),
                    edit(KG_EDIT_ALLOW, 3, 5, 0, 0),
                ],
            ),
            (
                "backwards",
                vec![
                    edit(KG_EDIT_ALLOW, 5, 6, 0, 0),
                    edit(KG_EDIT_ALLOW, 2, 5, 0, 0),
                ],
            ),
            (
                "same start, other end",
                vec![
                    edit(KG_EDIT_ALLOW, 2, 5, 0, 0),
                    edit(KG_EDIT_ALLOW, 2, 6, 0, 0),
                ],
            ),
            ("span past the table", vec![far]),
            ("error end past the table", vec![far_end]),
            (
                "attribute outside its gate",
                vec![edit(KG_EDIT_CFG_ATTR, 2, 5, 5, 6)],
            ),
            (
                "attribute into a group",
                vec![edit(KG_EDIT_CFG_ATTR, 0, 8, 2, 4)],
            ),
            (
                "message past the text",
                vec![edit(KG_EDIT_ERROR, 2, 5, 3, 2)],
            ),
            ("message not UTF-8", vec![edit(KG_EDIT_ERROR, 2, 5, 3, 1)]),
        ];
        for (what, edits) in cases {
            assert_eq!(steps(&records, &edits, b"abc\xff", 10), None, "{}", what);
        }
    }
}
