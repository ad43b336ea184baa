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
use std::{iter, mem, str};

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

/// A piece of a predicate of `kestrelgate.h`, field for field.
#[repr(C)]
#[allow(non_camel_case_types)]
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct kg_piece {
    kind: u32,
    first: u32,
    last: u32,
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
    pieces: *mut kg_piece,
    pieces_capacity: u32,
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
    pieces_len: u32,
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
    pieces_first: u32,
    pieces_last: u32,
}

/// The `u32`s of a `kg_edit`.
const EDIT_WORDS: usize = 9;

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
    pieces: *mut kg_piece,
    pieces_capacity: u32,
    pieces_len: u32,
}

// The layout of the records, as the core asserts it too: each of these fails
// to compile when a struct above no longer has the size or alignment of
// `kestrelgate.h`, and the offsets are the test's. A pointer and a `size_t`
// are one word, an `int` 32 bits.
const WORD: usize = mem::size_of::<usize>();
#[allow(dead_code)]
const KG_TOKEN_SIZE: [(); 24] = [(); mem::size_of::<kg_token>()];
#[allow(dead_code)]
const KG_TOKEN_ALIGN: [(); 4] = [(); mem::align_of::<kg_token>()];
#[allow(dead_code)]
const KG_PIECE_SIZE: [(); 12] = [(); mem::size_of::<kg_piece>()];
#[allow(dead_code)]
const KG_PIECE_ALIGN: [(); 4] = [(); mem::align_of::<kg_piece>()];
#[allow(dead_code)]
const KG_INPUT_SIZE: [(); 8 * WORD] = [(); mem::size_of::<kg_input>()];
#[allow(dead_code)]
const KG_INPUT_ALIGN: [(); WORD] = [(); mem::align_of::<kg_input>()];
#[allow(dead_code)]
const KG_ANSWER_SIZE: [(); 28 + KG_MESSAGE_CAPACITY] = [(); mem::size_of::<kg_answer>()];
#[allow(dead_code)]
const KG_ANSWER_ALIGN: [(); 4] = [(); mem::align_of::<kg_answer>()];
#[allow(dead_code)]
const C_INT_SIZE: [(); 4] = [(); mem::size_of::<c_int>()];
#[allow(dead_code)]
const KG_EDIT_SIZE: [(); EDIT_WORDS * 4] = [(); mem::size_of::<kg_edit>()];
#[allow(dead_code)]
const KG_EDIT_ALIGN: [(); 4] = [(); mem::align_of::<kg_edit>()];
#[allow(dead_code)]
const KG_EDITS_SIZE: [(); 3 * WORD + 24] = [(); mem::size_of::<kg_edits>()];
#[allow(dead_code)]
const KG_EDITS_ALIGN: [(); WORD] = [(); mem::align_of::<kg_edits>()];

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

const KG_INVALID: c_int = 0;
const KG_REMOVE: c_int = 1;
const KG_KEEP: c_int = 2;
const KG_FALSE: c_int = 3;
const KG_TRUE: c_int = 4;
const KG_CFG_ATTR: c_int = 5;
const KG_CONST: c_int = 6;
const KG_ERROR: c_int = 7;
const KG_UNCHANGED: c_int = 8;
const KG_CFG_ATTR_EACH: c_int = 9;
// From here on each kind has a predicate.
const KG_CFG: c_int = 10;
const KG_CFG_MACRO: c_int = 11;
const KG_CFG_ATTR_WHEN: c_int = 12;
const KG_CFG_ATTR_WHEN_EACH: c_int = 13;
const KG_CONST_WHEN: c_int = 14;
// A scope's answer: its edits.
const KG_EDITS: c_int = 15;

const KG_PIECE_TRUE: u32 = 1;
const KG_PIECE_FALSE: u32 = 2;
const KG_PIECE_NOT: u32 = 3;
const KG_PIECE_ANY: u32 = 4;
const KG_PIECE_ALL: u32 = 5;
const KG_PIECE_CLOSE: u32 = 6;
const KG_PIECE_COMMA: u32 = 7;
const KG_PIECE_TREES: u32 = 8;

/// The answers each kind of macro may give; the bridge takes any other kind
/// from its entry point as a failure of the core.
const SELECTOR_ANSWERS: &[c_int] = &[KG_REMOVE, KG_KEEP, KG_CFG, KG_ERROR];
const CFG_ANSWERS: &[c_int] = &[KG_TRUE, KG_FALSE, KG_CFG_MACRO, KG_ERROR];
const ATTR_ANSWERS: &[c_int] = &[
    KG_UNCHANGED,
    KG_CFG_ATTR,
    KG_CFG_ATTR_EACH,
    KG_CONST,
    KG_CFG_ATTR_WHEN,
    KG_CFG_ATTR_WHEN_EACH,
    KG_CONST_WHEN,
    KG_ERROR,
];
const SCOPE_ANSWERS: &[c_int] = &[KG_EDITS, KG_ERROR];

const KG_EDIT_ALLOW: u32 = 1;
const KG_EDIT_DROP: u32 = 2;
const KG_EDIT_REMOVE: u32 = 3;
const KG_EDIT_CFG_ATTR: u32 = 4;
const KG_EDIT_ERROR: u32 = 5;
const KG_EDIT_CFG: u32 = 6;
const KG_EDIT_CFG_ATTR_WHEN: u32 = 7;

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
    arguments_only(entry, SELECTOR_ANSWERS, args, item)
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
    if flat.args_have_const && flat.add(item.clone(), false).is_err() {
        return internal_error();
    }
    expand(kg_attr, ATTR_ANSWERS, flat, item)
}

/// Runs `cfg!`.
pub fn function(entry: Entry, input: TokenStream) -> TokenStream {
    // Its input is read as an attribute's arguments are, with no item.
    arguments_only(entry, CFG_ANSWERS, input, TokenStream::new())
}

/// Runs a macro of the core that reads only the arguments.
fn arguments_only(
    entry: Entry,
    answers: &[c_int],
    args: TokenStream,
    item: TokenStream,
) -> TokenStream {
    let mut flat = Flat::new();
    if flat.add(args, true).is_err() {
        return internal_error();
    }
    flat.split();
    expand(entry, answers, flat, item)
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
    // A piece of room per record where a gate may have a `cfg(P)`: a gate's
    // predicate never outnumbers its records.
    let mut pieces = vec![EMPTY_PIECE; if flat.args_have_cfg { capacity } else { 0 }];
    let mut room = kg_edits {
        edits: words[..].as_mut_ptr() as *mut kg_edit,
        capacity: capacity as u32,
        len: 0,
        text: text[..].as_mut_ptr() as *mut c_char,
        text_capacity: SCOPE_TEXT as u32,
        text_len: 0,
        pieces: pieces[..].as_mut_ptr(),
        pieces_capacity: pieces.len() as u32,
        pieces_len: 0,
    };
    let mut answer = NO_ANSWER;
    // Sound as the call in `expand` is, and because `room` points at
    // `capacity` edits, `SCOPE_TEXT` bytes and `pieces.len()` pieces of its
    // own, alive for the call, which the core writes within and says how
    // much of.
    call(&flat, &mut [], &mut answer, |input, answer| unsafe {
        kg_scope(input, answer, &mut room)
    });
    if answer.kind != KG_EDITS {
        let (args, items) = flat.records.split_at(flat.args_len);
        return match check(&answer, SCOPE_ANSWERS, args, items, &[]) {
            Some(output @ Output::Error { .. }) => build(output, flat, TokenStream::new(), &[], 0),
            _ => internal_error(),
        };
    }
    if room.len as usize > capacity
        || room.text_len as usize > SCOPE_TEXT
        || room.pieces_len as usize > pieces.len()
    {
        return internal_error();
    }
    // A kg_edit is EDIT_WORDS words, aligned as one, and the core wrote
    // `room.len` of them.
    let edits = unsafe {
        std::slice::from_raw_parts(words[..].as_ptr() as *const kg_edit, room.len as usize)
    };
    let written = Written {
        edits,
        text: &text[..room.text_len as usize],
        pieces: &pieces[..room.pieces_len as usize],
    };
    edited(flat, &written).unwrap_or_else(internal_error)
}

/// Makes the one call into the core for the records of `flat`, with room
/// for a predicate's `pieces`.
fn call<F: FnOnce(*const kg_input, *mut kg_answer)>(
    flat: &Flat,
    pieces: &mut [kg_piece],
    answer: &mut kg_answer,
    entry: F,
) {
    let (args, items) = flat.records.split_at(flat.args_len);
    let input = kg_input {
        args: args.as_ptr(),
        args_len: args.len() as u32,
        item: items.as_ptr(),
        item_len: items.len() as u32,
        text: flat.text.as_ptr() as *const c_char,
        text_len: flat.text.len(),
        pieces: pieces.as_mut_ptr(),
        pieces_capacity: pieces.len() as u32,
    };
    entry(&input, answer);
}

const EMPTY_PIECE: kg_piece = kg_piece {
    kind: 0,
    first: 0,
    last: 0,
};

// An answer the core leaves undecided stays invalid.
const NO_ANSWER: kg_answer = kg_answer {
    kind: KG_INVALID,
    first: 0,
    last: 0,
    span: 0,
    end_span: 0,
    message_len: 0,
    message: [0; KG_MESSAGE_CAPACITY],
    pieces_len: 0,
};

fn expand(entry: Entry, answers: &[c_int], flat: Flat, item: TokenStream) -> TokenStream {
    // Room for a predicate only where a `cfg(P)` may stand, so that other
    // uses allocate nothing more.
    let mut room;
    let pieces: &mut [kg_piece] = if flat.args_have_cfg {
        room = vec![EMPTY_PIECE; flat.args_len + 4];
        &mut room
    } else {
        &mut []
    };
    let mut answer = NO_ANSWER;
    // Sound because:
    // - `entry` is one of the core's functions of `kestrelgate.h`, declared
    //   there with this signature and `noexcept`: it catches all it throws
    //   and never unwinds into Rust;
    // - `kg_token`, `kg_piece`, `kg_input` and `kg_answer` have the header's
    //   layout, asserted on both sides (the constants above, and
    //   `core/host.hpp`);
    // - `input` points at `args_len` and `item_len` records and `text_len`
    //   bytes (`Flat` keeps the counts within `u32`), borrowed from `flat`,
    //   so alive and unchanged for the call; the core reads no further: it
    //   checks every record's group end and text range against those
    //   lengths before it reads one, and an empty array not at all;
    // - `pieces` points at `pieces_capacity` pieces, ours alone for the
    //   call, which the core writes within that capacity and no further;
    // - `answer` is ours alone for the call, and any bits the core writes
    //   into it are valid for its plain integer fields: `check` reads
    //   nothing else of it, and trusts none of it unchecked;
    // - the core calls nothing of Rust, keeps no pointer after it returns,
    //   and holds no state between calls, so calls on several threads at
    //   once share nothing.
    call(&flat, pieces, &mut answer, |input, answer| unsafe {
        entry(input, answer)
    });
    let (args, items) = flat.records.split_at(flat.args_len);
    match check(&answer, answers, args, items, pieces) {
        Some(output) => build(output, flat, item, pieces, answer.pieces_len as usize),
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
    /// Whether an argument record is the ident `cfg`, or `const`.
    args_have_cfg: bool,
    args_have_const: bool,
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
            args_have_cfg: false,
            args_have_const: false,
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
                    if whole {
                        match &self.text[record.text_offset as usize..] {
                            "cfg" => self.args_have_cfg = true,
                            "const" => self.args_have_const = true,
                            _ => {}
                        }
                    }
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
    /// `#[cfg_attr(all(), A)]` with A the argument trees `first..last`; one
    /// for each attribute of A when `each`; PRED for `all()` when `when`.
    CfgAttr {
        first: usize,
        last: usize,
        each: bool,
        when: bool,
    },
    /// `#[cfg(PRED)]` then the item.
    Cfg,
    /// `core::cfg!(PRED)`.
    CfgMacro,
    /// `const` at span `span` before item record `first`; when `when`, under
    /// `#[cfg(PRED)]`, then the item as it came under `#[cfg(not(PRED))]`.
    Const {
        first: usize,
        span: usize,
        when: bool,
    },
    Error {
        message: &'a str,
        start: usize,
        end: usize,
    },
}

/// The answer as an output, or `None` when anything in it is off: a kind
/// that is not one of the macro's `answers`, an index out of range or inside
/// a group, a message that is too long or not UTF-8, a predicate that is not
/// one.
fn check<'a>(
    answer: &'a kg_answer,
    answers: &[c_int],
    args: &[kg_token],
    item: &[kg_token],
    pieces: &[kg_piece],
) -> Option<Output<'a>> {
    if !answers.contains(&answer.kind) {
        return None;
    }
    let first = answer.first as usize;
    let last = answer.last as usize;
    // Index 0 and one per record.
    let spans = 1 + args.len() + item.len();
    let when = KG_CFG <= answer.kind && answer.kind <= KG_CONST_WHEN;
    // The kinds with a predicate need one.
    if when {
        let len = answer.pieces_len as usize;
        if len > pieces.len() || !is_predicate(&pieces[..len], args) {
            return None;
        }
    }
    match answer.kind {
        KG_REMOVE => Some(Output::Remove),
        KG_KEEP => Some(Output::Keep),
        KG_UNCHANGED => Some(Output::Unchanged),
        KG_FALSE => Some(Output::Bool(false)),
        KG_TRUE => Some(Output::Bool(true)),
        KG_CFG => Some(Output::Cfg),
        KG_CFG_MACRO => Some(Output::CfgMacro),
        KG_CFG_ATTR | KG_CFG_ATTR_EACH | KG_CFG_ATTR_WHEN | KG_CFG_ATTR_WHEN_EACH => {
            if first <= last && at_tree(args, first) && at_tree(args, last) {
                Some(Output::CfgAttr {
                    first,
                    last,
                    each: answer.kind == KG_CFG_ATTR_EACH || answer.kind == KG_CFG_ATTR_WHEN_EACH,
                    when,
                })
            } else {
                None
            }
        }
        KG_CONST | KG_CONST_WHEN => {
            let span = answer.span as usize;
            if first < item.len() && at_tree(item, first) && span < spans {
                Some(Output::Const { first, span, when })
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

/// For each record where a cursor over some group's contents stops, that
/// group: its record index plus one, 0 for the whole array; `u32::MAX` for a
/// record inside a tree that is read whole. Invisible groups are read
/// through, so their contents share the group around them.
fn contexts(records: &[kg_token]) -> Vec<u32> {
    let mut out = vec![u32::max_value(); records.len()];
    let mut stack = vec![(0, records.len(), 0)];
    while let Some((mut at, end, context)) = stack.pop() {
        while at < end {
            out[at] = context;
            let record = &records[at];
            let after = (record.end as usize).max(at + 1).min(end);
            if record.kind == KG_GROUP && record.delimiter != KG_NONE {
                stack.push((at + 1, after, at as u32 + 1));
                at = after;
            } else {
                at += 1;
            }
        }
    }
    out
}

/// Whether `pieces` are one predicate: `not(` with one operand, `any(` and
/// `all(` with operands between commas, each range of trees one the core
/// reads in one group's contents.
fn is_predicate(pieces: &[kg_piece], args: &[kg_token]) -> bool {
    is_predicate_in(pieces, args, &contexts(args))
}

/// `is_predicate` with the `contexts` of `args`, for many predicates of one
/// array.
fn is_predicate_in(pieces: &[kg_piece], args: &[kg_token], contexts: &[u32]) -> bool {
    let end_of = |context: u32| {
        if context == 0 {
            args.len()
        } else {
            args[context as usize - 1].end as usize
        }
    };
    // The open groups: whether each is `not`, and its operands so far.
    let mut open: Vec<(bool, usize)> = Vec::new();
    // Whether an operand has just ended, so that a comma or `)` may follow.
    let mut after = false;
    let mut top = 0;
    for piece in pieces {
        let (first, last) = (piece.first as usize, piece.last as usize);
        match piece.kind {
            KG_PIECE_COMMA | KG_PIECE_CLOSE => {
                let closing = piece.kind == KG_PIECE_CLOSE;
                match open.last() {
                    Some(&(not, count)) if after || (closing && count == 0) => {
                        if closing {
                            if not && count != 1 {
                                return false;
                            }
                            open.pop();
                        }
                        after = closing;
                    }
                    _ => return false,
                }
                if closing {
                    match open.last_mut() {
                        Some(outer) => outer.1 += 1,
                        None => top += 1,
                    }
                }
                continue;
            }
            _ if after => return false,
            KG_PIECE_NOT | KG_PIECE_ANY | KG_PIECE_ALL => {
                open.push((piece.kind == KG_PIECE_NOT, 0));
                continue;
            }
            KG_PIECE_TRUE | KG_PIECE_FALSE => {}
            KG_PIECE_TREES => {
                if first >= last || first >= args.len() || contexts[first] == u32::max_value() {
                    return false;
                }
                let context = contexts[first];
                let ends = last == end_of(context)
                    || (last < args.len() && last < end_of(context) && contexts[last] == context);
                if !ends {
                    return false;
                }
            }
            _ => return false,
        }
        after = true;
        match open.last_mut() {
            Some(outer) => outer.1 += 1,
            None => top += 1,
        }
    }
    open.is_empty() && top == 1
}

/// Whether record `index` is an invisible group, which the output holds only
/// as its contents.
fn is_dissolved(records: &[kg_token], index: usize) -> bool {
    records[index].kind == KG_GROUP && records[index].delimiter == KG_NONE
}

/// The output of a checked answer, whose predicate is the first `pieces_len`
/// of `pieces`.
fn build(
    output: Output,
    flat: Flat,
    item: TokenStream,
    pieces: &[kg_piece],
    pieces_len: usize,
) -> TokenStream {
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
    // Made before any tree is taken out of `trees`.
    let predicate_of =
        |trees: &[TokenTree]| predicate(&pieces[..pieces_len], &records[..args_len], trees);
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
        Output::Cfg => match parse(ALLOWANCE) {
            Some(mut out) => {
                out.extend(outer_attribute("cfg", predicate_of(&trees)));
                out.extend(iter::once(item));
                out
            }
            None => internal_error(),
        },
        Output::CfgMacro => match parse("core::cfg!") {
            Some(mut out) => {
                out.extend(iter::once(TokenTree::Group(Group::new(
                    Delimiter::Parenthesis,
                    predicate_of(&trees),
                ))));
                out
            }
            None => internal_error(),
        },
        Output::CfgAttr {
            first,
            last,
            each,
            when,
        } => {
            let condition = if when {
                Some(predicate_of(&trees))
            } else {
                parse("all()")
            };
            let (mut out, condition) = match (parse(ALLOWANCE), condition) {
                (Some(out), Some(condition)) => (out, condition),
                _ => return internal_error(),
            };
            let records = &records[..args_len];
            let taken: Vec<TokenTree> = take_trees(records, &mut trees, first, last)
                .map(|(_, tree)| tree)
                .collect();
            for attr in split_attributes(taken, each) {
                let mut body = condition.clone();
                body.extend(iter::once(TokenTree::Punct(Punct::new(
                    ',',
                    Spacing::Alone,
                ))));
                body.extend(attr);
                out.extend(outer_attribute("cfg_attr", body));
            }
            out.extend(iter::once(item));
            out
        }
        Output::Const {
            first,
            span: at,
            when,
        } => {
            let mut keyword = Some(TokenTree::Ident(Ident::new("const", span(&trees, at))));
            let mut out = match parse(ALLOWANCE) {
                Some(out) => out,
                None => return internal_error(),
            };
            let predicate = if when {
                predicate_of(&trees)
            } else {
                TokenStream::new()
            };
            if when {
                out.extend(outer_attribute("cfg", predicate.clone()));
            }
            let mut item_trees = trees.split_off(args_len);
            let records = &records[args_len..];
            if let Some(depth) = in_front(records, first) {
                match keyword_in_front(item, depth, keyword.take()) {
                    Some(item) => out.extend(iter::once(item)),
                    None => return internal_error(),
                }
                return out;
            }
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
            if when {
                // The function as written where the predicate fails.
                let mut not: TokenStream =
                    TokenTree::Ident(Ident::new("not", Span::call_site())).into();
                not.extend(iter::once(TokenTree::Group(Group::new(
                    Delimiter::Parenthesis,
                    predicate,
                ))));
                out.extend(outer_attribute("cfg", not));
                out.extend(iter::once(item));
            }
            out
        }
        Output::Error {
            message,
            start,
            end,
        } => compile_error(message, span(&trees, start), span(&trees, end)),
    }
}

/// How many invisible groups deep `const` goes in front of everything when
/// it goes in front of item record `first`: 0 for the item's first record,
/// 1 for the first inside an invisible group that is the whole item (a
/// `$i:item`), and so on; `None` when a tree stands before it.
///
/// Only then can the output keep the compiler's own streams. A tree taken
/// out of a stream comes back with the host's own invisible delimiter, which
/// the parser reads through, so a macro variable at the top level after
/// `const` (`-> &'static $t` with `$t` of `dyn A + Sync`) would be read as
/// its bare tokens.
fn in_front(records: &[kg_token], first: usize) -> Option<usize> {
    let (mut begin, end) = (0, records.len());
    let mut depth = 0;
    while begin < first {
        if !is_dissolved(records, begin) || records[begin].end as usize != end {
            return None;
        }
        begin += 1;
        depth += 1;
    }
    Some(depth)
}

/// `keyword` in front of `item`, `depth` invisible groups deep, with every
/// stream below the compiler's own.
fn keyword_in_front(
    item: TokenStream,
    depth: usize,
    keyword: Option<TokenTree>,
) -> Option<TokenStream> {
    let mut around = Vec::new();
    let mut stream = item;
    for _ in 0..depth {
        match stream.into_iter().next() {
            Some(TokenTree::Group(group)) => {
                stream = group.stream();
                around.push(group);
            }
            _ => return None,
        }
    }
    let mut out: TokenStream = keyword.into_iter().collect();
    out.extend(iter::once(stream));
    while let Some(outer) = around.pop() {
        let mut group = Group::new(outer.delimiter(), out);
        group.set_span(outer.span());
        out = TokenTree::Group(group).into();
    }
    Some(out)
}

/// `#[word(body)]`, made at the call site.
fn outer_attribute(word: &str, body: TokenStream) -> Vec<TokenTree> {
    let mut inner: TokenStream = TokenTree::Ident(Ident::new(word, Span::call_site())).into();
    inner.extend(iter::once(TokenTree::Group(Group::new(
        Delimiter::Parenthesis,
        body,
    ))));
    vec![
        TokenTree::Punct(Punct::new('#', Spacing::Alone)),
        TokenTree::Group(Group::new(Delimiter::Bracket, inner)),
    ]
}

/// The attributes `trees` hold: all of them as one, or, when `each`, one
/// for each run between top-level commas, empty runs left out.
fn split_attributes(trees: Vec<TokenTree>, each: bool) -> Vec<Vec<TokenTree>> {
    if !each {
        return vec![trees];
    }
    let mut out = vec![Vec::new()];
    for tree in trees {
        match tree {
            TokenTree::Punct(ref punct) if punct.as_char() == ',' => out.push(Vec::new()),
            _ => out.last_mut().map_or((), |last| last.push(tree)),
        }
    }
    out.retain(|attr| !attr.is_empty());
    out
}

/// The predicate of `pieces`, which `is_predicate` has checked: the
/// library's words and parentheses at the call site, the user's trees as
/// the core reads them, with their own spans.
fn predicate(pieces: &[kg_piece], records: &[kg_token], trees: &[TokenTree]) -> TokenStream {
    // The trees of each open group, and the word in front of it.
    let mut open: Vec<(&str, Vec<TokenTree>)> = vec![("", Vec::new())];
    let empty = |word: &str| {
        vec![
            TokenTree::Ident(Ident::new(word, Span::call_site())),
            TokenTree::Group(Group::new(Delimiter::Parenthesis, TokenStream::new())),
        ]
    };
    for piece in pieces {
        let made = match piece.kind {
            KG_PIECE_TRUE => empty("all"),
            KG_PIECE_FALSE => empty("any"),
            KG_PIECE_NOT | KG_PIECE_ANY | KG_PIECE_ALL => {
                let word = match piece.kind {
                    KG_PIECE_NOT => "not",
                    KG_PIECE_ANY => "any",
                    _ => "all",
                };
                open.push((word, Vec::new()));
                continue;
            }
            KG_PIECE_CLOSE => match open.pop() {
                Some((word, inner)) => {
                    let mut made = empty(word);
                    made[1] = TokenTree::Group(Group::new(
                        Delimiter::Parenthesis,
                        inner.into_iter().collect(),
                    ));
                    made
                }
                None => Vec::new(),
            },
            KG_PIECE_COMMA => vec![TokenTree::Punct(Punct::new(',', Spacing::Alone))],
            _ => {
                let mut made = Vec::new();
                let mut at = piece.first as usize;
                while at < piece.last as usize {
                    if !is_dissolved(records, at) {
                        made.push(trees[at].clone());
                    }
                    at = next_tree(records, at);
                }
                made
            }
        };
        if let Some(top) = open.last_mut() {
            top.1.extend(made);
        }
    }
    open.into_iter()
        .next()
        .map_or_else(TokenStream::new, |(_, trees)| trees.into_iter().collect())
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
    /// `#[cfg(PRED)]` with PRED the pieces `first..last`.
    Cfg {
        span: usize,
        first: usize,
        last: usize,
    },
    /// `#[cfg_attr(PRED, A)]` with A the item trees `from..to` and PRED
    /// `all()`, or the pieces of `when`.
    CfgAttr {
        span: usize,
        from: usize,
        to: usize,
        when: Option<(usize, usize)>,
    },
    /// `#[cfg(any())]`, and the error after the item.
    Error {
        message: &'a str,
        start: usize,
        end: usize,
    },
}

/// What the core wrote for a scope: its edits, the text of their messages
/// and the pieces of their predicates.
struct Written<'a> {
    edits: &'a [kg_edit],
    text: &'a [u8],
    pieces: &'a [kg_piece],
}

/// The steps that apply a scope's edits to its item's `records`, with
/// `spans` spans in the call's table; `None` when an edit is off: an
/// unknown kind, a range that is not siblings or out of order, a span,
/// message or predicate out of bounds, pieces that are not a predicate.
fn steps<'a>(records: &[kg_token], written: &Written<'a>, spans: usize) -> Option<Vec<Step<'a>>> {
    let (edits, text) = (written.edits, written.text);
    // Made only for an item with predicates.
    let mut contexts = None;
    let mut when = |edit: &kg_edit| {
        let (first, last) = (edit.pieces_first as usize, edit.pieces_last as usize);
        let pieces = written.pieces.get(first..last)?;
        let contexts = contexts.get_or_insert_with(|| self::contexts(records));
        if is_predicate_in(pieces, records, contexts) {
            Some((first, last))
        } else {
            None
        }
    };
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
                    KG_EDIT_CFG_ATTR | KG_EDIT_CFG_ATTR_WHEN => {
                        if from <= at || to > last || from >= to || !siblings(records, from, to) {
                            return None;
                        }
                        let when = if edit.kind == KG_EDIT_CFG_ATTR_WHEN {
                            Some(when(edit)?)
                        } else {
                            None
                        };
                        Step::CfgAttr {
                            span,
                            from,
                            to,
                            when,
                        }
                    }
                    KG_EDIT_CFG => {
                        let (first, last) = when(edit)?;
                        Step::Cfg { span, first, last }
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
fn edited(flat: Flat, written: &Written) -> Option<TokenStream> {
    let Flat {
        records,
        mut trees,
        args_len,
        ..
    } = flat;
    let steps = steps(&records[args_len..], written, 1 + trees.len())?;
    let item_trees = trees.split_off(args_len);
    let item = &records[args_len..];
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
            Step::Cfg { span, first, last } => {
                let body = predicate(&written.pieces[first..last], item, &item_trees);
                out.extend(attribute_at("cfg", body, span_of(span))?);
            }
            Step::CfgAttr {
                span,
                from,
                to,
                when,
            } => {
                let span = span_of(span);
                let mut body: Vec<TokenTree> = match when {
                    Some((first, last)) => {
                        let mut body: Vec<TokenTree> =
                            predicate(&written.pieces[first..last], item, &item_trees)
                                .into_iter()
                                .collect();
                        body.extend(made(",", span)?);
                        body
                    }
                    None => made("all(),", span)?,
                };
                let mut k = from;
                while k < to {
                    body.push(item_trees[k].clone());
                    k = item[k].end as usize;
                }
                out.extend(attribute_at("cfg_attr", body.into_iter().collect(), span)?);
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

/// `#[word(body)]`, the library's tokens at `span`.
fn attribute_at(word: &str, body: TokenStream, span: Span) -> Option<Vec<TokenTree>> {
    let mut out = made("#", span)?;
    let mut inner = made(word, span)?;
    inner.push(spanned(Group::new(Delimiter::Parenthesis, body), span));
    out.push(spanned(
        Group::new(Delimiter::Bracket, inner.into_iter().collect()),
        span,
    ));
    Some(out)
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

#[cfg(test)]
mod tests {
    use super::{
        at_tree, check, in_front, is_predicate, kg_answer, kg_edit, kg_edits, kg_input, kg_piece,
        kg_token, steps, Output, Step, Written, ATTR_ANSWERS, CFG_ANSWERS, KG_BRACE, KG_BRACKET,
        KG_CFG, KG_CFG_ATTR, KG_CFG_ATTR_EACH, KG_CFG_ATTR_WHEN, KG_CFG_ATTR_WHEN_EACH,
        KG_CFG_MACRO, KG_CONST, KG_CONST_WHEN, KG_EDIT_ALLOW, KG_EDIT_CFG, KG_EDIT_CFG_ATTR,
        KG_EDIT_CFG_ATTR_WHEN, KG_EDIT_DROP, KG_EDIT_ERROR, KG_EDIT_REMOVE, KG_ERROR, KG_FALSE,
        KG_GROUP, KG_IDENT, KG_INVALID, KG_KEEP, KG_LITERAL, KG_MESSAGE_CAPACITY, KG_NONE,
        KG_PARENTHESIS, KG_PIECE_ALL, KG_PIECE_ANY, KG_PIECE_CLOSE, KG_PIECE_COMMA, KG_PIECE_FALSE,
        KG_PIECE_NOT, KG_PIECE_TREES, KG_PIECE_TRUE, KG_PUNCT, KG_REMOVE, KG_TRUE, KG_UNCHANGED,
        SELECTOR_ANSWERS,
    };
    use std::os::raw::c_int;

    /// Every kind that some macro answers.
    fn every_answer() -> Vec<c_int> {
        let mut kinds = Vec::new();
        for answers in &[SELECTOR_ANSWERS, CFG_ANSWERS, ATTR_ANSWERS] {
            kinds.extend_from_slice(answers);
        }
        kinds
    }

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
            pieces_len: 0,
        };
        let len = message.len().min(KG_MESSAGE_CAPACITY);
        answer.message[..len].copy_from_slice(&message[..len]);
        answer
    }

    #[test]
    fn records_have_the_offsets_of_the_header() {
        fn offset<T, F>(whole: &T, field: &F) -> usize {
            field as *const F as usize - whole as *const T as usize
        }
        let w = std::mem::size_of::<usize>();
        let t = record(0, 0, 0);
        let token = [
            offset(&t, &t.kind),
            offset(&t, &t.delimiter),
            offset(&t, &t.spacing),
            offset(&t, &t.reserved),
            offset(&t, &t.ch),
            offset(&t, &t.end),
            offset(&t, &t.span),
            offset(&t, &t.text_offset),
            offset(&t, &t.text_len),
        ];
        assert_eq!(token, [0, 1, 2, 3, 4, 8, 12, 16, 20]);
        let i = kg_input {
            args: std::ptr::null(),
            args_len: 0,
            item: std::ptr::null(),
            item_len: 0,
            text: std::ptr::null(),
            text_len: 0,
            pieces: std::ptr::null_mut(),
            pieces_capacity: 0,
        };
        let input = [
            offset(&i, &i.args),
            offset(&i, &i.args_len),
            offset(&i, &i.item),
            offset(&i, &i.item_len),
            offset(&i, &i.text),
            offset(&i, &i.text_len),
            offset(&i, &i.pieces),
            offset(&i, &i.pieces_capacity),
        ];
        assert_eq!(input, [0, w, 2 * w, 3 * w, 4 * w, 5 * w, 6 * w, 7 * w]);
        let a = answer(0, 0, 0, 0, 0, b"");
        let answer = [
            offset(&a, &a.kind),
            offset(&a, &a.first),
            offset(&a, &a.last),
            offset(&a, &a.span),
            offset(&a, &a.end_span),
            offset(&a, &a.message_len),
            offset(&a, &a.message),
            offset(&a, &a.pieces_len),
        ];
        assert_eq!(answer, [0, 4, 8, 12, 16, 20, 24, 24 + KG_MESSAGE_CAPACITY]);
        let e = kg_edit {
            kind: 0,
            first: 0,
            last: 0,
            from: 0,
            to: 0,
            span: 0,
            end_span: 0,
            pieces_first: 0,
            pieces_last: 0,
        };
        let edit = [
            offset(&e, &e.kind),
            offset(&e, &e.first),
            offset(&e, &e.last),
            offset(&e, &e.from),
            offset(&e, &e.to),
            offset(&e, &e.span),
            offset(&e, &e.end_span),
            offset(&e, &e.pieces_first),
            offset(&e, &e.pieces_last),
        ];
        assert_eq!(edit, [0, 4, 8, 12, 16, 20, 24, 28, 32]);
        let r = kg_edits {
            edits: std::ptr::null_mut(),
            capacity: 0,
            len: 0,
            text: std::ptr::null_mut(),
            text_capacity: 0,
            text_len: 0,
            pieces: std::ptr::null_mut(),
            pieces_capacity: 0,
            pieces_len: 0,
        };
        let edits = [
            offset(&r, &r.edits),
            offset(&r, &r.capacity),
            offset(&r, &r.len),
            offset(&r, &r.text),
            offset(&r, &r.text_capacity),
            offset(&r, &r.text_len),
            offset(&r, &r.pieces),
            offset(&r, &r.pieces_capacity),
            offset(&r, &r.pieces_len),
        ];
        assert_eq!(
            edits,
            [
                0,
                w,
                w + 4,
                w + 8,
                2 * w + 8,
                2 * w + 12,
                2 * w + 16,
                3 * w + 16,
                3 * w + 20
            ]
        );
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
    fn const_goes_in_front_of_everything_only_before_the_first_tree() {
        let ident = record(KG_IDENT, 0, 0);
        let cases: Vec<(&str, Vec<kg_token>, usize, Option<usize>)> = vec![
            ("fn f", vec![ident, ident], 0, Some(0)),
            ("pub fn f", vec![ident, ident, ident], 1, None),
            (
                "«unsafe fn f»",
                vec![record(KG_GROUP, KG_NONE, 4), ident, ident, ident],
                1,
                Some(1),
            ),
            (
                "««fn» f»",
                vec![
                    record(KG_GROUP, KG_NONE, 4),
                    record(KG_GROUP, KG_NONE, 3),
                    ident,
                    ident,
                ],
                2,
                None,
            ),
            (
                "««fn f»»",
                vec![
                    record(KG_GROUP, KG_NONE, 4),
                    record(KG_GROUP, KG_NONE, 4),
                    ident,
                    ident,
                ],
                2,
                Some(2),
            ),
            (
                "«pub» fn f",
                vec![record(KG_GROUP, KG_NONE, 2), ident, ident, ident],
                2,
                None,
            ),
        ];
        for (item, records, first, depth) in cases {
            assert_eq!(in_front(&records, first), depth, "{}", item);
        }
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
                Output::CfgAttr {
                    first: 4,
                    last: 6,
                    each: false,
                    when: false,
                },
            ),
            (
                answer(KG_CFG_ATTR, 6, 6, 0, 0, b""),
                Output::CfgAttr {
                    first: 6,
                    last: 6,
                    each: false,
                    when: false,
                },
            ),
            (
                answer(KG_CONST, 1, 0, 11, 0, b""),
                Output::Const {
                    first: 1,
                    span: 11,
                    when: false,
                },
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
            assert_eq!(
                check(&answer, &every_answer(), &args, &item, &[]),
                Some(want)
            );
        }
    }

    #[test]
    fn each_macro_takes_its_own_answers_only() {
        let (args, item) = (args(), item());
        // A sound answer of every kind, with a sound predicate for the kinds
        // that take one, and kinds that are none.
        let pieces = [piece(KG_PIECE_TREES, 0, 1)];
        let kinds: Vec<c_int> = (KG_INVALID..=KG_CONST_WHEN + 1).chain(Some(-1)).collect();
        let macros: &[(&str, &[c_int], &[c_int])] = &[
            (
                "the selector attributes",
                SELECTOR_ANSWERS,
                &[KG_REMOVE, KG_KEEP, KG_CFG, KG_ERROR],
            ),
            (
                "cfg!",
                CFG_ANSWERS,
                &[KG_TRUE, KG_FALSE, KG_CFG_MACRO, KG_ERROR],
            ),
            (
                "attr",
                ATTR_ANSWERS,
                &[
                    KG_UNCHANGED,
                    KG_CFG_ATTR,
                    KG_CFG_ATTR_EACH,
                    KG_CONST,
                    KG_CFG_ATTR_WHEN,
                    KG_CFG_ATTR_WHEN_EACH,
                    KG_CONST_WHEN,
                    KG_ERROR,
                ],
            ),
        ];
        for &(name, answers, takes) in macros {
            for &kind in &kinds {
                let mut sound = answer(kind, 1, 4, 1, 1, b"x");
                sound.pieces_len = 1;
                let taken = check(&sound, answers, &args, &item, &pieces).is_some();
                assert_eq!(taken, takes.contains(&kind), "{} given kind {}", name, kind);
            }
        }
    }

    #[test]
    fn an_answer_that_is_off_is_refused() {
        let (args, item) = (args(), item());
        let mut long = answer(KG_ERROR, 0, 0, 0, 0, b"");
        long.message_len = KG_MESSAGE_CAPACITY as u32 + 1;
        let cases: Vec<(&str, kg_answer)> = vec![
            ("no kind", answer(0, 0, 0, 0, 0, b"")),
            ("unknown kind", answer(15, 0, 0, 0, 0, b"")),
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
            assert_eq!(
                check(&answer, &every_answer(), &args, &item, &[]),
                None,
                "{}",
                what
            );
        }
    }

    fn piece(kind: u32, first: u32, last: u32) -> kg_piece {
        kg_piece { kind, first, last }
    }

    #[test]
    fn a_predicate_is_checked_before_it_is_built() {
        let args = args();
        let (t, f, c) = (
            piece(KG_PIECE_TRUE, 0, 0),
            piece(KG_PIECE_FALSE, 0, 0),
            piece(KG_PIECE_CLOSE, 0, 0),
        );
        let (not, any, all, comma) = (
            piece(KG_PIECE_NOT, 0, 0),
            piece(KG_PIECE_ANY, 0, 0),
            piece(KG_PIECE_ALL, 0, 0),
            piece(KG_PIECE_COMMA, 0, 0),
        );
        let trees = |first, last| piece(KG_PIECE_TREES, first, last);
        let sound: Vec<Vec<kg_piece>> = vec![
            vec![t],
            vec![trees(0, 6)],
            vec![not, trees(0, 1), c],
            // Inside the parentheses, and through the invisible group.
            vec![any, trees(2, 3), comma, trees(5, 6), comma, f, c],
            vec![all, not, any, c, c, comma, trees(4, 6), c],
            vec![any, c],
        ];
        for pieces in sound {
            assert!(is_predicate(&pieces, &args), "{:?}", pieces);
        }
        let off: Vec<(&str, Vec<kg_piece>)> = vec![
            ("nothing", vec![]),
            ("two operands", vec![t, f]),
            ("`not` of none", vec![not, c]),
            ("`not` of two", vec![not, t, comma, f, c]),
            ("a trailing comma", vec![any, t, comma, c]),
            ("a comma outside", vec![t, comma, f]),
            ("unclosed", vec![all, t]),
            ("closed twice", vec![all, t, c, c]),
            ("unknown", vec![piece(99, 0, 0)]),
            ("empty trees", vec![trees(3, 3)]),
            ("trees past the end", vec![trees(5, 7)]),
            ("into a group", vec![trees(1, 2)]),
            ("out of a group", vec![trees(2, 4)]),
        ];
        for (what, pieces) in off {
            assert!(!is_predicate(&pieces, &args), "{}", what);
        }
    }

    #[test]
    fn an_answer_with_a_predicate_is_checked_with_it() {
        let (args, item) = (args(), item());
        let pieces = [piece(KG_PIECE_TREES, 0, 1)];
        let mut cfg = answer(KG_CFG, 0, 0, 0, 0, b"");
        cfg.pieces_len = 1;
        assert_eq!(
            check(&cfg, &every_answer(), &args, &item, &pieces),
            Some(Output::Cfg)
        );
        // More pieces than there is room for, or none at all.
        cfg.pieces_len = 2;
        assert_eq!(check(&cfg, &every_answer(), &args, &item, &pieces), None);
        cfg.pieces_len = 0;
        assert_eq!(check(&cfg, &every_answer(), &args, &item, &pieces), None);
        let mut each = answer(KG_CFG_ATTR_EACH, 4, 6, 0, 0, b"");
        assert_eq!(
            check(&each, &every_answer(), &args, &item, &[]),
            Some(Output::CfgAttr {
                first: 4,
                last: 6,
                each: true,
                when: false
            })
        );
        each.kind = KG_CONST_WHEN;
        each.first = 1;
        each.pieces_len = 1;
        assert_eq!(
            check(&each, &every_answer(), &args, &item, &pieces),
            Some(Output::Const {
                first: 1,
                span: 0,
                when: true
            })
        );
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
            pieces_first: 0,
            pieces_last: 0,
        }
    }

    /// A scope's edit with the predicate of pieces `first..last`.
    fn edit_when(kind: u32, from: u32, to: u32, first: u32, last: u32) -> kg_edit {
        let mut edit = edit(kind, 2, 5, from, to);
        edit.pieces_first = first;
        edit.pieces_last = last;
        edit
    }

    /// The pieces of the scope tests: `any(` record 4 `)`, then a `not(`
    /// left open.
    fn scope_pieces() -> Vec<kg_piece> {
        vec![
            piece(KG_PIECE_ANY, 0, 0),
            piece(KG_PIECE_TREES, 4, 5),
            piece(KG_PIECE_CLOSE, 0, 0),
            piece(KG_PIECE_NOT, 0, 0),
        ]
    }

    fn written<'a>(edits: &'a [kg_edit], text: &'a [u8], pieces: &'a [kg_piece]) -> Written<'a> {
        Written {
            edits,
            text,
            pieces,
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
                        when: None,
                    },
                ]),
            ),
            (
                vec![
                    edit(KG_EDIT_ALLOW, 2, 5, 0, 0),
                    edit_when(KG_EDIT_CFG, 0, 0, 0, 3),
                ],
                around(vec![
                    Step::Allow(4),
                    Step::Cfg {
                        span: 4,
                        first: 0,
                        last: 3,
                    },
                ]),
            ),
            (
                vec![
                    edit(KG_EDIT_DROP, 2, 5, 0, 0),
                    edit_when(KG_EDIT_CFG_ATTR_WHEN, 4, 5, 1, 2),
                ],
                around(vec![Step::CfgAttr {
                    span: 4,
                    from: 4,
                    to: 5,
                    when: Some((1, 2)),
                }]),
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
                steps(&records, &written(&edits, b"abc", &scope_pieces()), 10),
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
            (
                "predicate past the pieces",
                vec![edit_when(KG_EDIT_CFG, 0, 0, 1, 5)],
            ),
            ("pieces backwards", vec![edit_when(KG_EDIT_CFG, 0, 0, 2, 1)]),
            ("no predicate", vec![edit_when(KG_EDIT_CFG, 0, 0, 0, 0)]),
            (
                "pieces not a predicate",
                vec![edit_when(KG_EDIT_CFG, 0, 0, 0, 2)],
            ),
            (
                "predicate left open",
                vec![edit_when(KG_EDIT_CFG_ATTR_WHEN, 4, 5, 3, 4)],
            ),
            (
                "attribute of a predicate outside its gate",
                vec![edit_when(KG_EDIT_CFG_ATTR_WHEN, 5, 6, 0, 3)],
            ),
        ];
        let pieces = scope_pieces();
        for (what, edits) in cases {
            let written = written(&edits, b"abc\xff", &pieces);
            assert_eq!(steps(&records, &written, 10), None, "{}", what);
        }
    }
}
