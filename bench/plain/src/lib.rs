//! The ten macros of kestrelgate written in plain Rust on `proc_macro`
//! alone: the crate whose clean build kestrelgate's is measured against.
//! Same selectors, same outputs, same errors where it matters for the cost.

// Written for the oldest compilers the library supports, so newer helpers
// such as `is_multiple_of` and `is_none_or` are not used.
#![allow(clippy::manual_is_multiple_of, clippy::unnecessary_map_or)]

extern crate proc_macro;

use proc_macro::{
    token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
};
use std::iter::{self, FromIterator};
use std::time::{SystemTime, UNIX_EPOCH};

include!(concat!(env!("OUT_DIR"), "/version.rs"));

// ---------------------------------------------------------------- version

/// A nightly's date.
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Debug)]
struct Date {
    year: u16,
    month: u8,
    day: u8,
}

impl Date {
    fn is_leap(year: u16) -> bool {
        (year % 4 == 0 && year % 100 != 0) || year % 400 == 0
    }

    fn days_in_month(year: u16, month: u8) -> u8 {
        match month {
            1 | 3 | 5 | 7 | 8 | 10 | 12 => 31,
            4 | 6 | 9 | 11 => 30,
            2 if Date::is_leap(year) => 29,
            2 => 28,
            _ => 0,
        }
    }

    /// The day after this one.
    #[allow(dead_code)]
    fn next_day(self) -> Date {
        if self.day < Date::days_in_month(self.year, self.month) {
            Date {
                day: self.day + 1,
                ..self
            }
        } else if self.month < 12 {
            Date {
                month: self.month + 1,
                day: 1,
                ..self
            }
        } else {
            Date {
                year: self.year + 1,
                month: 1,
                day: 1,
            }
        }
    }

    /// The civil date of a count of days since 1970-01-01.
    fn from_days(days: i64) -> Date {
        let z = days + 719_468;
        let era = if z >= 0 { z } else { z - 146_096 } / 146_097;
        let doe = z - era * 146_097;
        let yoe = (doe - doe / 1460 + doe / 36_524 - doe / 146_096) / 365;
        let doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        let mp = (5 * doy + 2) / 153;
        let day = (doy - (153 * mp + 2) / 5 + 1) as u8;
        let month = if mp < 10 { mp + 3 } else { mp - 9 } as u8;
        let year = (yoe + era * 400 + if month <= 2 { 1 } else { 0 }) as u16;
        Date { year, month, day }
    }
}

/// The channel of a compiler.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
#[allow(dead_code)]
enum Channel {
    Stable,
    Beta,
    Nightly(Date),
    Dev,
}

/// A compiler version: 1.minor.patch on a channel.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
struct Version {
    minor: u16,
    patch: u16,
    channel: Channel,
}

/// A release number from a selector.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
struct Release {
    minor: u16,
    patch: Option<u16>,
}

/// The argument of `since` and `before`.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
enum Bound {
    Nightly(Date),
    Stable(Release),
}

/// A parsed selector.
#[derive(Debug)]
enum Expr {
    Stable,
    Beta,
    Nightly,
    Date(Date),
    Since(Bound),
    Before(Bound),
    Release(Release),
    Not(Box<Expr>),
    Any(Vec<Expr>),
    All(Vec<Expr>),
}

impl Bound {
    fn since(&self, v: &Version) -> bool {
        match *self {
            Bound::Nightly(date) => match v.channel {
                Channel::Nightly(d) => d >= date,
                Channel::Dev => true,
                Channel::Stable | Channel::Beta => false,
            },
            Bound::Stable(release) => {
                if v.minor != release.minor {
                    v.minor > release.minor
                } else {
                    release.patch.map_or(true, |patch| v.patch >= patch)
                }
            }
        }
    }
}

impl Expr {
    /// Whether the selector holds for a compiler of version `v`.
    fn eval(&self, v: &Version) -> bool {
        match self {
            Expr::Stable => v.channel == Channel::Stable,
            Expr::Beta => v.channel == Channel::Beta,
            Expr::Nightly => match v.channel {
                Channel::Nightly(_) | Channel::Dev => true,
                Channel::Stable | Channel::Beta => false,
            },
            Expr::Date(date) => v.channel == Channel::Nightly(*date),
            Expr::Since(bound) => bound.since(v),
            Expr::Before(bound) => !bound.since(v),
            Expr::Release(release) => {
                v.channel == Channel::Stable
                    && v.minor == release.minor
                    && release.patch.map_or(true, |patch| v.patch == patch)
            }
            Expr::Not(inner) => !inner.eval(v),
            Expr::Any(list) => list.iter().any(|e| e.eval(v)),
            Expr::All(list) => list.iter().all(|e| e.eval(v)),
        }
    }
}

// ---------------------------------------------------------------- errors

/// A message over a range of spans.
struct Error {
    start: Span,
    end: Span,
    message: String,
}

type Result<T> = std::result::Result<T, Error>;

impl Error {
    fn new(span: Span, message: &str) -> Error {
        Error::new2(span, span, message)
    }

    fn new2(start: Span, end: Span, message: &str) -> Error {
        Error {
            start,
            end,
            message: message.to_owned(),
        }
    }

    /// An error over the contents of `group`, or the whole group when empty.
    fn group(group: &Group, message: &str) -> Error {
        let mut trees = group.stream().into_iter();
        match trees.next() {
            None => Error::new(group.span(), message),
            Some(first) => {
                let last = trees.last().unwrap_or_else(|| first.clone());
                Error::new2(first.span(), last.span(), message)
            }
        }
    }

    /// `compile_error! { "message" }` spanned from start to end.
    fn into_compile_error(self) -> TokenStream {
        let mut bang = Punct::new('!', Spacing::Alone);
        bang.set_span(self.start);
        let mut message = Literal::string(&self.message);
        message.set_span(self.end);
        let mut body = Group::new(
            Delimiter::Brace,
            TokenStream::from(TokenTree::from(message)),
        );
        body.set_span(self.end);
        TokenStream::from_iter(vec![
            TokenTree::from(Ident::new("compile_error", self.start)),
            bang.into(),
            body.into(),
        ])
    }
}

// ---------------------------------------------------------------- cursor

/// A cursor over a stream that reads invisibly delimited groups as if they
/// were absent, with one tree of look-ahead.
struct Cursor {
    stack: Vec<token_stream::IntoIter>,
    slot: Option<TokenTree>,
}

impl Cursor {
    fn new(stream: TokenStream) -> Cursor {
        Cursor {
            stack: vec![stream.into_iter()],
            slot: None,
        }
    }

    fn fill(&mut self) {
        while self.slot.is_none() {
            let top = match self.stack.last_mut() {
                Some(top) => top,
                None => return,
            };
            match top.next() {
                None => {
                    self.stack.pop();
                }
                Some(TokenTree::Group(ref group)) if group.delimiter() == Delimiter::None => {
                    let inner = group.stream().into_iter();
                    self.stack.push(inner);
                }
                Some(tree) => self.slot = Some(tree),
            }
        }
    }

    fn next(&mut self) -> Option<TokenTree> {
        self.fill();
        self.slot.take()
    }

    fn peek(&mut self) -> Option<&TokenTree> {
        self.fill();
        self.slot.as_ref()
    }

    /// Every remaining tree in `next` order.
    fn drain(&mut self) -> TokenStream {
        let mut out = Vec::new();
        while let Some(tree) = self.next() {
            out.push(tree);
        }
        TokenStream::from_iter(out)
    }
}

// ---------------------------------------------------------------- primitives

fn is_punct(tree: &TokenTree, ch: char) -> bool {
    match tree {
        TokenTree::Punct(punct) => punct.as_char() == ch,
        _ => false,
    }
}

fn is_ident(tree: &TokenTree, word: &str) -> bool {
    match tree {
        TokenTree::Ident(ident) => ident.to_string() == word,
        _ => false,
    }
}

/// The parenthesised group after `introducer`; a wrong token stays put.
fn parse_paren(introducer: &Ident, it: &mut Cursor) -> Result<Group> {
    match it.peek() {
        Some(TokenTree::Group(group)) if group.delimiter() == Delimiter::Parenthesis => {}
        Some(other) => return Err(Error::new(other.span(), "expected `(`")),
        None => {
            return Err(Error::new(
                introducer.span(),
                &format!("expected `(` after `{}`", introducer),
            ))
        }
    }
    match it.next() {
        Some(TokenTree::Group(group)) => Ok(group),
        _ => unreachable!("the cursor gives what it showed"),
    }
}

fn parse_punct(it: &mut Cursor, ch: char) -> Result<()> {
    match it.next() {
        Some(ref tree) if is_punct(tree, ch) => Ok(()),
        Some(tree) => Err(Error::new(tree.span(), &format!("expected `{}`", ch))),
        None => Err(Error::new(Span::call_site(), &format!("expected `{}`", ch))),
    }
}

fn parse_literal(it: &mut Cursor) -> Result<Literal> {
    match it.next() {
        Some(TokenTree::Literal(literal)) => Ok(literal),
        Some(tree) => Err(Error::new(tree.span(), "expected literal")),
        None => Err(Error::new(Span::call_site(), "expected literal")),
    }
}

fn parse_optional_punct(it: &mut Cursor, ch: char) -> bool {
    let found = it.peek().map_or(false, |tree| is_punct(tree, ch));
    if found {
        it.next();
    }
    found
}

fn parse_optional_keyword(it: &mut Cursor, keyword: &str) -> Option<Span> {
    let found = it.peek().map_or(false, |tree| is_ident(tree, keyword));
    if found {
        it.next().map(|tree| tree.span())
    } else {
        None
    }
}

fn parse_end(it: &mut Cursor) -> Result<()> {
    match it.next() {
        None => Ok(()),
        Some(tree) => Err(Error::new(tree.span(), "unexpected token")),
    }
}

// ---------------------------------------------------------------- readers

const RELEASE_MESSAGE: &str = "expected rustc release number, like 1.31";
const DATE_MESSAGE: &str = "expected nightly date, like ";

/// Today by the system clock, or a fixed date for the test crate.
fn today() -> Date {
    let fixed = Date {
        year: 2025,
        month: 2,
        day: 25,
    };
    if std::env::var("CARGO_PKG_NAME").ok().as_deref() == Some("kestrelgate-tests") {
        return fixed;
    }
    match SystemTime::now().duration_since(UNIX_EPOCH) {
        Ok(elapsed) => Date::from_days((elapsed.as_secs() / 86_400) as i64),
        Err(_) => fixed,
    }
}

fn date_text(date: Date) -> String {
    format!("{:04}-{:02}-{:02}", date.year, date.month, date.day)
}

fn parse_u16(text: &str) -> Option<u16> {
    if text.is_empty() || !text.bytes().all(|b| b.is_ascii_digit()) {
        return None;
    }
    text.parse().ok()
}

fn parse_release(group: &Group, it: &mut Cursor) -> Result<Release> {
    let read = |it: &mut Cursor| -> Option<Release> {
        let literal = parse_literal(it).ok()?.to_string();
        let minor = parse_u16(literal.strip_prefix("1.")?)?;
        let patch = if parse_optional_punct(it, '.') {
            Some(parse_u16(&parse_literal(it).ok()?.to_string())?)
        } else {
            None
        };
        Some(Release { minor, patch })
    };
    read(it).ok_or_else(|| Error::group(group, RELEASE_MESSAGE))
}

fn parse_date(group: &Group, it: &mut Cursor) -> Result<Date> {
    let read = |it: &mut Cursor| -> Option<Date> {
        let year = parse_u16(&parse_literal(it).ok()?.to_string())?;
        parse_punct(it, '-').ok()?;
        let month = parse_u16(&parse_literal(it).ok()?.to_string())?;
        parse_punct(it, '-').ok()?;
        let day = parse_u16(&parse_literal(it).ok()?.to_string())?;
        if month == 0 || month > 12 || day == 0 || day > 31 {
            return None;
        }
        let (month, day) = (month as u8, day as u8);
        if day > Date::days_in_month(year, month) {
            return None;
        }
        Some(Date { year, month, day })
    };
    read(it).ok_or_else(|| Error::group(group, &format!("{}{}", DATE_MESSAGE, date_text(today()))))
}

fn parse_bound(group: &Group, it: &mut Cursor) -> Result<Bound> {
    let text = match it.peek() {
        Some(TokenTree::Literal(literal)) => literal.to_string(),
        _ => String::new(),
    };
    if text.starts_with(|c: char| c.is_ascii_digit()) {
        if text.contains('.') {
            parse_release(group, it).map(Bound::Stable)
        } else {
            parse_date(group, it).map(Bound::Nightly)
        }
    } else {
        Err(Error::group(
            group,
            &format!(
                "expected rustc release number like 1.85, or nightly date like {}",
                date_text(today())
            ),
        ))
    }
}

// ---------------------------------------------------------------- grammar

const KEYWORD_MESSAGE: &str =
    "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all`";
const MAX_DEPTH: usize = 256;

/// Reads `reader` over the contents of `group`, then an optional comma and the end.
fn parse_argument<T>(group: Group, read: fn(&Group, &mut Cursor) -> Result<T>) -> Result<T> {
    let mut it = Cursor::new(group.stream());
    let value = read(&group, &mut it)?;
    parse_optional_punct(&mut it, ',');
    parse_end(&mut it)?;
    Ok(value)
}

fn parse_expr(it: &mut Cursor, depth: usize) -> Result<Expr> {
    let ident = match it.next() {
        Some(TokenTree::Ident(ident)) => ident,
        Some(tree) => return Err(Error::new(tree.span(), KEYWORD_MESSAGE)),
        None => return Err(Error::new(Span::call_site(), KEYWORD_MESSAGE)),
    };
    let optional_paren = |it: &mut Cursor| -> Option<Group> {
        match it.peek() {
            Some(TokenTree::Group(group)) if group.delimiter() == Delimiter::Parenthesis => {}
            _ => return None,
        }
        match it.next() {
            Some(TokenTree::Group(group)) => Some(group),
            _ => None,
        }
    };
    if depth > MAX_DEPTH {
        return Err(Error::new(ident.span(), "selector nests too deeply"));
    }
    match ident.to_string().as_str() {
        "stable" => match optional_paren(it) {
            Some(group) => parse_argument(group, parse_release).map(Expr::Release),
            None => Ok(Expr::Stable),
        },
        "beta" => Ok(Expr::Beta),
        "nightly" => match optional_paren(it) {
            Some(group) => parse_argument(group, parse_date).map(Expr::Date),
            None => Ok(Expr::Nightly),
        },
        "since" => parse_argument(parse_paren(&ident, it)?, parse_bound).map(Expr::Since),
        "before" => parse_argument(parse_paren(&ident, it)?, parse_bound).map(Expr::Before),
        "not" => {
            let group = parse_paren(&ident, it)?;
            let mut inner = Cursor::new(group.stream());
            let operand = parse_expr(&mut inner, depth + 1)?;
            parse_optional_punct(&mut inner, ',');
            parse_end(&mut inner)?;
            Ok(Expr::Not(Box::new(operand)))
        }
        "any" => {
            let group = parse_paren(&ident, it)?;
            parse_comma_separated(&mut Cursor::new(group.stream()), depth + 1).map(Expr::Any)
        }
        "all" => {
            let group = parse_paren(&ident, it)?;
            parse_comma_separated(&mut Cursor::new(group.stream()), depth + 1).map(Expr::All)
        }
        _ => Err(Error::new(ident.span(), KEYWORD_MESSAGE)),
    }
}

fn parse_comma_separated(it: &mut Cursor, depth: usize) -> Result<Vec<Expr>> {
    let mut list = Vec::new();
    while it.peek().is_some() {
        list.push(parse_expr(it, depth)?);
        if it.peek().is_none() {
            break;
        }
        parse_punct(it, ',')?;
    }
    Ok(list)
}

// ---------------------------------------------------------------- expansion

/// `#[name(body)]` of fresh call-site tokens.
fn attribute(name: &str, body: TokenStream) -> TokenStream {
    let inner = TokenStream::from_iter(vec![
        TokenTree::from(Ident::new(name, Span::call_site())),
        Group::new(Delimiter::Parenthesis, body).into(),
    ]);
    TokenStream::from_iter(vec![
        TokenTree::from(Punct::new('#', Spacing::Alone)),
        Group::new(Delimiter::Bracket, inner).into(),
    ])
}

/// The item behind `#[allow(clippy::incompatible_msrv)]`.
fn allow_incompatible_msrv(item: TokenStream) -> TokenStream {
    let path = TokenStream::from_iter(vec![
        TokenTree::from(Ident::new("clippy", Span::call_site())),
        Punct::new(':', Spacing::Joint).into(),
        Punct::new(':', Spacing::Alone).into(),
        Ident::new("incompatible_msrv", Span::call_site()).into(),
    ]);
    let mut out = attribute("allow", path);
    out.extend(iter::once(item));
    out
}

/// The body of the eight selector attributes.
fn expand_cfg(name: &str, args: TokenStream, item: TokenStream) -> TokenStream {
    let mut selector = vec![TokenTree::from(Ident::new(name, Span::call_site()))];
    if !args.is_empty() {
        selector.push(Group::new(Delimiter::Parenthesis, args).into());
    }
    let mut it = Cursor::new(TokenStream::from_iter(selector));
    let decided = parse_expr(&mut it, 0).and_then(|expr| {
        parse_end(&mut it)?;
        Ok(expr.eval(&compiler_version()))
    });
    match decided {
        Ok(true) => allow_incompatible_msrv(item),
        Ok(false) => TokenStream::new(),
        Err(error) => error.into_compile_error(),
    }
}

/// What the second argument of `attr` asks for.
enum Addition {
    Const(Span),
    Tokens(TokenStream),
}

fn parse_attr_args(args: TokenStream) -> Result<(Expr, Addition)> {
    let mut it = Cursor::new(args);
    let selector = parse_expr(&mut it, 0)?;
    parse_punct(&mut it, ',')?;
    if it.peek().is_none() {
        return Err(Error::new(Span::call_site(), "expected one or more attrs"));
    }
    let addition = match parse_optional_keyword(&mut it, "const") {
        Some(span) => {
            parse_optional_punct(&mut it, ',');
            parse_end(&mut it)?;
            Addition::Const(span)
        }
        None => Addition::Tokens(it.drain()),
    };
    Ok((selector, addition))
}

/// The levels of a qualifier run in front of `fn`.
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
enum Qualifiers {
    None,
    Async,
    Unsafe,
    Extern,
    ExternAbi,
}

impl Qualifiers {
    fn from_ident(ident: &Ident) -> Qualifiers {
        match ident.to_string().as_str() {
            "async" => Qualifiers::Async,
            "unsafe" => Qualifiers::Unsafe,
            "extern" => Qualifiers::Extern,
            _ => Qualifiers::None,
        }
    }
}

/// The item with `const` in front of the qualifiers of its first `fn`.
fn insert_const(item: TokenStream, const_span: Span) -> Result<TokenStream> {
    let mut it = Cursor::new(item);
    let mut out: Vec<TokenTree> = Vec::new();
    let mut pending: Vec<TokenTree> = Vec::new();
    let mut level = Qualifiers::None;
    loop {
        let tree = match it.next() {
            Some(tree) => tree,
            None => return Err(Error::new(const_span, "only allowed on a fn item")),
        };
        match tree {
            TokenTree::Ident(ref ident) if ident.to_string() == "fn" => {
                out.push(Ident::new("const", const_span).into());
                out.append(&mut pending);
                out.push(tree);
                let mut stream = TokenStream::from_iter(out);
                stream.extend(iter::once(it.drain()));
                return Ok(stream);
            }
            TokenTree::Ident(ref ident) if Qualifiers::from_ident(ident) > level => {
                level = Qualifiers::from_ident(ident);
                pending.push(tree);
            }
            TokenTree::Literal(_) if level == Qualifiers::Extern => {
                level = Qualifiers::ExternAbi;
                pending.push(tree);
            }
            _ => {
                out.append(&mut pending);
                out.push(tree);
                level = Qualifiers::None;
            }
        }
    }
}

fn try_attr(selector: Expr, addition: Addition, item: TokenStream) -> Result<TokenStream> {
    if !selector.eval(&compiler_version()) {
        return Ok(item);
    }
    match addition {
        Addition::Const(span) => insert_const(item, span).map(allow_incompatible_msrv),
        Addition::Tokens(tokens) => {
            let mut body = TokenStream::from_iter(vec![
                TokenTree::from(Ident::new("all", Span::call_site())),
                Group::new(Delimiter::Parenthesis, TokenStream::new()).into(),
                Punct::new(',', Spacing::Alone).into(),
            ]);
            body.extend(iter::once(tokens));
            let mut out = attribute("cfg_attr", body);
            out.extend(iter::once(item));
            Ok(allow_incompatible_msrv(out))
        }
    }
}

// ---------------------------------------------------------------- macros

/// Keeps the item on a stable compiler.
#[proc_macro_attribute]
pub fn stable(args: TokenStream, item: TokenStream) -> TokenStream {
    expand_cfg("stable", args, item)
}

/// Keeps the item on a beta compiler.
#[proc_macro_attribute]
pub fn beta(args: TokenStream, item: TokenStream) -> TokenStream {
    expand_cfg("beta", args, item)
}

/// Keeps the item on a nightly or development compiler.
#[proc_macro_attribute]
pub fn nightly(args: TokenStream, item: TokenStream) -> TokenStream {
    expand_cfg("nightly", args, item)
}

/// Keeps the item from a release or nightly date on.
#[proc_macro_attribute]
pub fn since(args: TokenStream, item: TokenStream) -> TokenStream {
    expand_cfg("since", args, item)
}

/// Keeps the item where `since` with the same argument does not hold.
#[proc_macro_attribute]
pub fn before(args: TokenStream, item: TokenStream) -> TokenStream {
    expand_cfg("before", args, item)
}

/// Keeps the item where the inner selector does not hold.
#[proc_macro_attribute]
pub fn not(args: TokenStream, item: TokenStream) -> TokenStream {
    expand_cfg("not", args, item)
}

/// Keeps the item where one of the listed selectors holds.
#[proc_macro_attribute]
pub fn any(args: TokenStream, item: TokenStream) -> TokenStream {
    expand_cfg("any", args, item)
}

/// Keeps the item where every listed selector holds.
#[proc_macro_attribute]
pub fn all(args: TokenStream, item: TokenStream) -> TokenStream {
    expand_cfg("all", args, item)
}

/// Puts an attribute, or `const`, on the item where the selector holds.
#[proc_macro_attribute]
pub fn attr(args: TokenStream, item: TokenStream) -> TokenStream {
    match parse_attr_args(args).and_then(|(selector, addition)| try_attr(selector, addition, item))
    {
        Ok(out) => out,
        Err(error) => error.into_compile_error(),
    }
}

/// Becomes `true` or `false`.
#[proc_macro]
pub fn cfg(input: TokenStream) -> TokenStream {
    let mut it = Cursor::new(input);
    let decided = parse_expr(&mut it, 0).and_then(|expr| {
        parse_end(&mut it)?;
        Ok(expr.eval(&compiler_version()))
    });
    match decided {
        Ok(answer) => TokenTree::from(Ident::new(
            if answer { "true" } else { "false" },
            Span::call_site(),
        ))
        .into(),
        Err(error) => error.into_compile_error(),
    }
}
