//! `audit --fix` on random crates. Each crate prints a trace of every gated
//! item it holds (which twin of a pair is there, what `cfg!` gave, whether a
//! derive or a `repr` took effect), and is built and run on every toolchain
//! at hand before and after the fix: the trace must not change, the build
//! must gain no warning, and a second `--fix` must change nothing and leave
//! nothing decided. Some crates are of edition 2015, some bring the macros
//! in with `#[macro_use] extern crate`, and in each batch, a workspace,
//! members of a higher floor compile a module file of one of a lower floor.
//!
//! `KESTRELGATE_PROPERTY_CASES=N` sets the number of crates (default 12),
//! `KESTRELGATE_PROPERTY_SEED=S` replays the crate of seed `S` (and those of
//! the next seeds when more cases are asked; `random` draws a first seed,
//! and without it the run starts from a fixed one), `KESTRELGATE_PROPERTY_KINDS`
//! adds kinds left out of the table by default (a comma list, or `all`), and
//! `KESTRELGATE_PROPERTY_KEEP` keeps the generated crates.

mod support;

use std::collections::{BTreeMap, BTreeSet};
use std::env;
use std::fmt::Write as _;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};
use support::*;

/// Crates built with one cargo call on each toolchain.
const BATCH: usize = 12;

/// The `rust-version` of the generated workspace, which some crates inherit.
const WORKSPACE_RUST_VERSION: (u16, Option<u16>) = (56, None);

// ---------------------------------------------------------------------------
// A small seedable generator (splitmix64): no crate dependencies.

struct Rng(u64);

impl Rng {
    fn new(seed: u64) -> Rng {
        let mut rng = Rng(seed);
        rng.next();
        rng
    }

    fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_add(0x9e37_79b9_7f4a_7c15);
        let mut z = self.0;
        z = (z ^ (z >> 30)).wrapping_mul(0xbf58_476d_1ce4_e5b9);
        z = (z ^ (z >> 27)).wrapping_mul(0x94d0_49bb_1331_11eb);
        z ^ (z >> 31)
    }

    fn below(&mut self, n: usize) -> usize {
        (self.next() % n as u64) as usize
    }

    fn range(&mut self, low: i64, high: i64) -> i64 {
        low + self.below((high - low + 1) as usize) as i64
    }

    /// True `n` times out of `d`.
    fn odds(&mut self, n: usize, d: usize) -> bool {
        self.below(d) < n
    }

    fn pick<'a, T>(&mut self, items: &'a [T]) -> &'a T {
        &items[self.below(items.len())]
    }
}

// ---------------------------------------------------------------------------
// Compilers and selectors, and what a selector means on one compiler.

type Date = (u16, u8, u8);

#[derive(Clone, Copy, Debug, PartialEq)]
enum Channel {
    Stable,
    Beta,
    Nightly(Date),
    Dev,
}

#[derive(Clone, Copy, Debug)]
struct Version {
    minor: u16,
    patch: u16,
    channel: Channel,
}

#[derive(Clone, Copy, Debug)]
enum Bound {
    Release(u16, Option<u16>),
    Date(Date, bool),
}

#[derive(Clone, Debug)]
enum Sel {
    Stable,
    Beta,
    Nightly,
    Date(Date, bool),
    Release(u16, Option<u16>),
    Since(Bound),
    Before(Bound),
    Not(Box<Sel>, bool),
    Any(Vec<Sel>, bool),
    All(Vec<Sel>, bool),
    /// `cfg(P)` of a P whose meaning is known: the crates never enable the
    /// feature `never`.
    Cfg(bool),
}

/// The P of a `cfg(P)` operand that holds, or that does not.
fn cfg_text(holds: bool) -> &'static str {
    if holds {
        "not(feature = \"never\")"
    } else {
        "feature = \"never\""
    }
}

fn release_text(minor: u16, patch: Option<u16>) -> String {
    match patch {
        Some(p) => format!("1.{}.{}", minor, p),
        None => format!("1.{}", minor),
    }
}

/// A date as a selector writes it; `padded` false drops the leading zeros,
/// which the library accepts too.
fn date_text(d: Date, padded: bool) -> String {
    if padded {
        format!("{:04}-{:02}-{:02}", d.0, d.1, d.2)
    } else {
        format!("{}-{}-{}", d.0, d.1, d.2)
    }
}

fn bound_text(b: &Bound) -> String {
    match *b {
        Bound::Release(m, p) => release_text(m, p),
        Bound::Date(d, padded) => date_text(d, padded),
    }
}

fn list_text(items: &[Sel], trailing: bool) -> String {
    let mut text: Vec<String> = items.iter().map(Sel::text).collect::<Vec<_>>();
    if trailing && !text.is_empty() {
        text.last_mut().unwrap().push(',');
    }
    text.join(", ")
}

impl Sel {
    /// The keyword and the text inside its parentheses, if it has any.
    fn parts(&self) -> (&'static str, Option<String>) {
        match self {
            Sel::Stable => ("stable", None),
            Sel::Beta => ("beta", None),
            Sel::Nightly => ("nightly", None),
            Sel::Date(d, padded) => ("nightly", Some(date_text(*d, *padded))),
            Sel::Release(m, p) => ("stable", Some(release_text(*m, *p))),
            Sel::Since(b) => ("since", Some(bound_text(b))),
            Sel::Before(b) => ("before", Some(bound_text(b))),
            Sel::Not(x, trailing) => ("not", Some(x.text() + if *trailing { "," } else { "" })),
            Sel::Any(items, trailing) => ("any", Some(list_text(items, *trailing))),
            Sel::All(items, trailing) => ("all", Some(list_text(items, *trailing))),
            Sel::Cfg(holds) => ("cfg", Some(cfg_text(*holds).to_string())),
        }
    }

    fn text(&self) -> String {
        match self.parts() {
            (keyword, Some(args)) => format!("{}({})", keyword, args),
            (keyword, None) => keyword.to_string(),
        }
    }

    fn eval(&self, v: &Version) -> bool {
        let since = |b: &Bound| match *b {
            Bound::Release(m, p) => {
                v.minor > m || (v.minor == m && p.map_or(true, |p| v.patch >= p))
            }
            Bound::Date(d, _) => match v.channel {
                Channel::Nightly(n) => n >= d,
                Channel::Dev => true,
                _ => false,
            },
        };
        match self {
            Sel::Stable => v.channel == Channel::Stable,
            Sel::Beta => v.channel == Channel::Beta,
            Sel::Nightly => matches!(v.channel, Channel::Nightly(_) | Channel::Dev),
            Sel::Date(d, _) => v.channel == Channel::Nightly(*d),
            Sel::Release(m, p) => {
                v.channel == Channel::Stable && v.minor == *m && p.map_or(true, |p| v.patch == p)
            }
            Sel::Since(b) => since(b),
            Sel::Before(b) => !since(b),
            Sel::Not(x, _) => !x.eval(v),
            Sel::Any(items, _) => items.iter().any(|x| x.eval(v)),
            Sel::All(items, _) => items.iter().all(|x| x.eval(v)),
            Sel::Cfg(holds) => *holds,
        }
    }

    /// The other half of a twin pair: true exactly where this is false.
    fn twin(&self, rng: &mut Rng) -> Sel {
        match self {
            Sel::Since(b) if rng.odds(3, 4) => Sel::Before(*b),
            Sel::Before(b) if rng.odds(3, 4) => Sel::Since(*b),
            Sel::Not(x, _) if x.fits_attribute() && rng.odds(1, 2) => (**x).clone(),
            _ => Sel::Not(Box::new(self.clone()), rng.odds(1, 10)),
        }
    }

    /// Whether it can stand at the top of an attribute: `#[any()]` is an
    /// error, since an empty argument is not wrapped in parentheses.
    fn fits_attribute(&self) -> bool {
        !matches!(self, Sel::Any(items, _) | Sel::All(items, _) if items.is_empty())
            && !matches!(self, Sel::Cfg(_))
    }
}

/// What `rustc -vV` says, as the library reads it: a nightly's date is the
/// day after its commit date.
fn parse_version(text: &str) -> Option<Version> {
    let field = |name: &str| {
        text.lines()
            .find_map(|l| l.strip_prefix(name))
            .map(str::trim)
    };
    let release = field("release:")?;
    let (numbers, tag) = match release.find('-') {
        Some(at) => (&release[..at], &release[at + 1..]),
        None => (release, ""),
    };
    let mut parts = numbers.split('.').skip(1);
    let minor = parts.next()?.parse().ok()?;
    let patch = parts.next()?.parse().ok()?;
    let channel = match tag {
        "" => Channel::Stable,
        "beta" => Channel::Beta,
        "nightly" => {
            let date: Vec<u32> = field("commit-date:")?
                .split('-')
                .map(|p| p.parse().ok())
                .collect::<Option<_>>()?;
            Channel::Nightly(next_day((date[0] as u16, date[1] as u8, date[2] as u8)))
        }
        _ => Channel::Dev,
    };
    Some(Version {
        minor,
        patch,
        channel,
    })
}

fn next_day((y, m, d): Date) -> Date {
    let leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    let days = match m {
        2 if leap => 29,
        2 => 28,
        4 | 6 | 9 | 11 => 30,
        _ => 31,
    };
    if d < days {
        (y, m, d + 1)
    } else if m < 12 {
        (y, m + 1, 1)
    } else {
        (y + 1, 1, 1)
    }
}

// ---------------------------------------------------------------------------
// The kinds of gated code, each visible in what the crate prints.

#[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord)]
enum Kind {
    TwinFn,
    TwinConst,
    TwinStatic,
    TwinStruct,
    TwinEnum,
    TwinType,
    TwinImpl,
    TwinMethod,
    TwinAssocConst,
    TwinTrait,
    TwinTraitItem,
    TwinMod,
    TwinMacro,
    TwinUse,
    FnBody,
    Shadowed,
    Inherent,
    CfgExpr,
    CfgConst,
    AttrConst,
    AttrDerive,
    AttrRepr,
    AttrInert,
    MacroBody,
    CfgAttr,
    GateInAttr,
    Decoy,
    ShadowedName,
    DeriveSameLine,
    DeriveStacked,
    Crlf,
    ConstGenericReturn,
    ConstGenericDefault,
    ConstGenericImpl,
    ConstGenericWhere,
    ScopedLet,
    ScopedArm,
    ScopedField,
    TestAbove,
    Stringify,
}

const KINDS: &[(Kind, &str)] = &[
    (Kind::TwinFn, "twin-fn"),
    (Kind::TwinConst, "twin-const"),
    (Kind::TwinStatic, "twin-static"),
    (Kind::TwinStruct, "twin-struct"),
    (Kind::TwinEnum, "twin-enum"),
    (Kind::TwinType, "twin-type"),
    (Kind::TwinImpl, "twin-impl"),
    (Kind::TwinMethod, "twin-method"),
    (Kind::TwinAssocConst, "twin-assoc-const"),
    (Kind::TwinTrait, "twin-trait"),
    (Kind::TwinTraitItem, "twin-trait-item"),
    (Kind::TwinMod, "twin-mod"),
    (Kind::TwinMacro, "twin-macro"),
    (Kind::TwinUse, "twin-use"),
    (Kind::FnBody, "fn-body"),
    (Kind::Shadowed, "shadowed"),
    (Kind::Inherent, "inherent"),
    (Kind::CfgExpr, "cfg-expr"),
    (Kind::CfgConst, "cfg-const"),
    (Kind::AttrConst, "attr-const"),
    (Kind::AttrDerive, "attr-derive"),
    (Kind::AttrRepr, "attr-repr"),
    (Kind::AttrInert, "attr-inert"),
    (Kind::MacroBody, "macro-body"),
    (Kind::CfgAttr, "cfg-attr"),
    (Kind::GateInAttr, "gate-in-attr"),
    (Kind::Decoy, "decoy"),
    (Kind::ShadowedName, "shadowed-name"),
    (Kind::DeriveSameLine, "derive-same-line"),
    (Kind::DeriveStacked, "derive-stacked"),
    (Kind::Crlf, "crlf"),
    (Kind::ConstGenericReturn, "const-generic-return"),
    (Kind::ConstGenericDefault, "const-generic-default"),
    (Kind::ConstGenericImpl, "const-generic-impl"),
    (Kind::ConstGenericWhere, "const-generic-where"),
    (Kind::TestAbove, "test-above"),
    (Kind::Stringify, "stringify"),
    (Kind::ScopedLet, "scoped-let"),
    (Kind::ScopedArm, "scoped-arm"),
    (Kind::ScopedField, "scoped-field"),
];

/// Kinds that `--fix` gets wrong today, each with its fault, left out
/// until the tool handles them. Remove a row once its fix is in.
const DISABLED: &[(Kind, &str)] = &[];

/// The kinds to generate: the table less the disabled ones, plus those that
/// `KESTRELGATE_PROPERTY_KINDS` names.
fn kinds() -> Vec<Kind> {
    let extra = env::var("KESTRELGATE_PROPERTY_KINDS").unwrap_or_default();
    let extra: Vec<&str> = extra
        .split(',')
        .map(str::trim)
        .filter(|s| !s.is_empty())
        .collect();
    for name in &extra {
        assert!(
            *name == "all" || KINDS.iter().any(|(_, n)| n == name),
            "KESTRELGATE_PROPERTY_KINDS: no kind `{}`",
            name
        );
    }
    for (kind, why) in DISABLED {
        let name = KINDS.iter().find(|(k, _)| k == kind).unwrap().1;
        if extra.contains(&"all") || extra.contains(&name) {
            eprintln!("property: with `{}`, where {}", name, why);
        }
    }
    KINDS
        .iter()
        .filter(|(k, n)| {
            !DISABLED.iter().any(|(d, _)| d == k) || extra.contains(&"all") || extra.contains(n)
        })
        .map(|(k, _)| *k)
        .collect()
}

/// Where the gates of one module or block find the macros: each keyword is
/// written by a path, or by a name that this scope imports.
struct Scope {
    krate: String,
    /// `use kestrelgate::*;` in this scope.
    glob: bool,
    glob_used: bool,
    /// One `use` a name, rather than one for all.
    separate: bool,
    /// `use kestrelgate as <alias>;` in this scope, or at the crate root
    /// `extern crate kestrelgate as <alias>;`.
    alias: Option<String>,
    extern_crate: bool,
    /// The crate root's `#[macro_use] extern crate`: bare names reach the macros.
    prelude: bool,
    alias_used: bool,
    /// Keyword to the name it is imported under, for the keywords this scope
    /// imports.
    imports: BTreeMap<&'static str, String>,
    imports_used: BTreeSet<&'static str>,
    body: String,
}

/// Item classes, for the attributes that may decorate them.
#[derive(Clone, Copy, PartialEq)]
enum Class {
    Fn,
    Type,
    Other,
}

struct Gen {
    rng: Rng,
    /// The crate's `rust-version` minor number.
    floor: u16,
    /// The compilers this crate is built with.
    compilers: Vec<Version>,
    krate: String,
    /// Gates placed where `--fix` must leave them (macro bodies).
    left: usize,
    /// Whether a selector may have `cfg(P)` operands: not inside a scope,
    /// whose gates take none.
    cfg_operands: bool,
    needs_tests: bool,
    kinds: Vec<Kind>,
    /// Whether a gate may share its line with the item.
    one_line: bool,
    /// Whether gates must name the macros by their full paths.
    full_paths: bool,
}

impl Gen {
    fn holds_everywhere(&self, sel: &Sel) -> bool {
        self.compilers.iter().all(|v| sel.eval(v))
    }

    fn release(&mut self) -> (u16, Option<u16>) {
        let floor = self.floor as i64;
        let r = &mut self.rng;
        match r.below(12) {
            0..=4 => ((floor + r.range(-4, 4)).max(0) as u16, None),
            5 => (floor as u16, Some(r.below(3) as u16)),
            6 => (*r.pick(&[62, 63, 64]), None),
            7 | 8 => (*r.pick(&[94, 95, 96, 97, 98]), None),
            9 => (*r.pick(&[95, 97, 63]), Some(r.below(2) as u16)),
            10 => (r.below(31) as u16, None),
            _ => (r.range(20, 110) as u16, None),
        }
    }

    fn date(&mut self) -> Date {
        let nightly = self
            .compilers
            .iter()
            .find_map(|v| match v.channel {
                Channel::Nightly(d) => Some(d),
                _ => None,
            })
            .unwrap_or((2026, 5, 20));
        let r = &mut self.rng;
        match r.below(8) {
            0 => nightly,
            1 => next_day(nightly),
            2 => (nightly.0, nightly.1, nightly.2.saturating_sub(1).max(1)),
            3 => (
                *r.pick(&[2018, 2024, 2025, 2026, 2027, 2999]),
                r.range(1, 12) as u8,
                r.range(1, 28) as u8,
            ),
            4 => (2025, 2, 30),
            5 => (nightly.0, r.range(1, 12) as u8, r.range(1, 28) as u8),
            _ => (
                r.range(2015, 2030) as u16,
                r.range(1, 12) as u8,
                r.range(1, 31) as u8,
            ),
        }
    }

    fn bound(&mut self) -> Bound {
        if self.rng.odds(1, 4) {
            let d = self.date();
            Bound::Date(d, self.rng.odds(9, 10))
        } else {
            let (m, p) = self.release();
            Bound::Release(m, p)
        }
    }

    fn selector(&mut self, depth: usize) -> Sel {
        let composite = depth < 3 && self.rng.odds(3, 10 + 4 * depth);
        if composite {
            let trailing = self.rng.odds(1, 12);
            return match self.rng.below(3) {
                0 => Sel::Not(Box::new(self.selector(depth + 1)), trailing),
                which => {
                    let n = self.rng.below(4);
                    let items = (0..n).map(|_| self.selector(depth + 1)).collect();
                    if which == 1 {
                        Sel::Any(items, trailing)
                    } else {
                        Sel::All(items, trailing)
                    }
                }
            };
        }
        // An operand may be the compiler's own condition.
        if depth > 0 && self.cfg_operands && self.rng.odds(1, 8) {
            return Sel::Cfg(self.rng.odds(1, 2));
        }
        match self.rng.below(14) {
            0 => Sel::Stable,
            1 => Sel::Beta,
            2 => Sel::Nightly,
            3 => {
                let d = self.date();
                Sel::Date(d, self.rng.odds(9, 10))
            }
            4 | 5 => {
                let (m, p) = self.release();
                Sel::Release(m, p)
            }
            6..=9 => Sel::Since(self.bound()),
            _ => Sel::Before(self.bound()),
        }
    }

    fn attribute_selector(&mut self) -> Sel {
        loop {
            let sel = self.selector(0);
            if sel.fits_attribute() {
                return sel;
            }
        }
    }

    fn pair(&mut self) -> (Sel, Sel) {
        let sel = self.attribute_selector();
        let twin = sel.twin(&mut self.rng);
        (sel, twin)
    }

    fn scope(&mut self) -> Scope {
        let krate = self.krate.clone();
        let glob = self.rng.odds(1, 6);
        let alias = if self.rng.odds(1, 4) {
            Some(self.rng.pick(&["kg", "gate", "kestrel"]).to_string())
        } else {
            None
        };
        let mut imports = BTreeMap::new();
        for kw in &[
            "since", "before", "stable", "beta", "nightly", "not", "any", "all", "attr", "cfg",
        ] {
            if !self.rng.odds(1, 3) {
                continue;
            }
            // `stable` is also a built-in attribute, and `cfg` a built-in
            // macro beside a glob: only a name of their own is unambiguous.
            // Older compilers call a plain `cfg` import redundant.
            let old = self.compilers.iter().any(|v| v.minor < 70);
            let renamed = *kw == "stable" || (*kw == "cfg" && (glob || old)) || self.rng.odds(1, 3);
            let name = if renamed {
                format!("{}_{}", self.rng.pick(&["kg", "my", "x"]), kw)
            } else {
                kw.to_string()
            };
            imports.insert(*kw, name);
        }
        let separate = self.rng.odds(1, 3);
        Scope {
            krate,
            glob,
            glob_used: false,
            separate,
            extern_crate: false,
            prelude: false,
            alias,
            alias_used: false,
            imports,
            imports_used: BTreeSet::new(),
            body: String::new(),
        }
    }

    /// How `kw` is written in `sc`.
    fn path(&mut self, sc: &mut Scope, kw: &'static str) -> String {
        // A name that only a removed item uses would be an unused import.
        let limit = if self.full_paths {
            3
        } else if sc.prelude {
            9
        } else {
            8
        };
        loop {
            match self.rng.below(limit) {
                0 | 1 => return format!("{}::{}", sc.krate, kw),
                2 => return format!("::{}::{}", sc.krate, kw),
                3 if sc.alias.is_some() => {
                    sc.alias_used = true;
                    return format!("{}::{}", sc.alias.as_ref().unwrap(), kw);
                }
                // An explicit import of the same name would shadow the glob.
                4 if sc.glob
                    && kw != "stable"
                    && kw != "cfg"
                    && sc.imports.get(kw).map_or(true, |name| name != kw) =>
                {
                    sc.glob_used = true;
                    return kw.to_string();
                }
                5..=7 if sc.imports.contains_key(kw) => {
                    sc.imports_used.insert(kw);
                    return sc.imports[kw].clone();
                }
                // Through the `#[macro_use]` prelude, where no import of the
                // scope names it: `stable` is also a built-in attribute, and
                // `cfg` the standard prelude's.
                8 if !sc.glob && kw != "stable" && kw != "cfg" && !sc.imports.contains_key(kw) => {
                    return kw.to_string();
                }
                _ => {}
            }
        }
    }

    /// The attribute form of a selector, with the spacing varied.
    fn gate(&mut self, sc: &mut Scope, sel: &Sel) -> String {
        let (kw, args) = sel.parts();
        let path = self.path(sc, kw);
        let args = args.map(|a| format!("({})", a)).unwrap_or_default();
        if self.rng.odds(1, 10) {
            format!("#[ {} {} ]", path.replace("::", " :: "), args)
        } else {
            format!("#[{}{}]", path, args)
        }
    }

    fn attr_gate(&mut self, sc: &mut Scope, sel: &Sel, what: &str) -> String {
        let path = self.path(sc, "attr");
        format!("#[{}({}, {})]", path, sel.text(), what)
    }

    fn cfg(&mut self, sc: &mut Scope, sel: &Sel) -> String {
        let path = self.path(sc, "cfg");
        let (open, close) = *self
            .rng
            .pick(&[("(", ")"), ("(", ")"), ("[", "]"), ("{", "}")]);
        format!("{}!{}{}{}", path, open, sel.text(), close)
    }

    /// Attributes and doc comments that may stand beside a gate.
    fn decorations(&mut self, class: Class) -> Vec<String> {
        let mut out: Vec<String> = Vec::new();
        for _ in 0..self.rng.below(3) {
            let choice = match self.rng.below(9) {
                0 => "/// A doc comment.".to_string(),
                1 => "/// Two lines\n/// of doc.".to_string(),
                2 => "#[doc = \"doc\"]".to_string(),
                3 => "#[allow(unused)]".to_string(),
                4 => "#[cfg(all())]".to_string(),
                5 if class == Class::Fn => self
                    .rng
                    .pick(&["#[inline]", "#[cold]", "#[must_use]"])
                    .to_string(),
                6 if class == Class::Type => "#[derive(Clone)]".to_string(),
                7 => "/** A block doc. */".to_string(),
                8 => "/* a block comment */".to_string(),
                _ => "// a comment".to_string(),
            };
            // Two derives of `Clone` would conflict, and another attribute
            // twice is a warning.
            if !(choice.starts_with("#[") && out.contains(&choice)) {
                out.push(choice);
            }
        }
        out
    }

    /// `item` under `gate`, with decorations above or below the gate; a
    /// derive is kept below it, where it expands after the gate.
    fn gated(&mut self, gate: &str, item: &str, class: Class) -> String {
        let mut text = String::new();
        if self.rng.odds(1, 4) {
            text.push('\n');
        }
        let decorations = self.decorations(class);
        let (below, above): (Vec<String>, Vec<String>) = decorations
            .into_iter()
            .partition(|d| d.starts_with("#[derive") || self.rng.odds(1, 2));
        for d in &above {
            text += d;
            text.push('\n');
        }
        text += gate;
        if below.is_empty() && self.one_line && self.rng.odds(1, 5) {
            text.push(' ');
        } else {
            text.push('\n');
            for d in &below {
                text += d;
                text.push('\n');
            }
        }
        text += item;
        text.push('\n');
        text
    }

    /// The same under a `#[derive]`, which `--fix` moves below the gate.
    fn below_derive(&mut self, gate: &str, item: &str, class: Class) -> String {
        self.one_line = self.kinds.contains(&Kind::DeriveSameLine);
        let gated = self.gated(gate, item, class);
        self.one_line = true;
        format!("#[derive(PartialEq)]\n{}", gated.trim_start())
    }

    fn twins(&mut self, sc: &mut Scope, class: Class, a: &str, b: &str) {
        let (s, t) = self.pair();
        let g = self.gate(sc, &s);
        let first = self.gated(&g, a, class);
        let g = self.gate(sc, &t);
        let second = self.gated(&g, b, class);
        if self.rng.odds(1, 2) {
            sc.body += &first;
            sc.body += &second;
        } else {
            sc.body += &second;
            sc.body += &first;
        }
    }

    /// One case in `sc`, its names ending in `n`; returns the expression
    /// that shows it.
    fn case(&mut self, sc: &mut Scope, kind: Kind, n: usize) -> String {
        // Now and then with the delimiters and comment marks a lexer must
        // see through.
        let tricky = self.rng.below(6);
        let tag = |x: &str| match tricky {
            0 => format!("\"{}{} }} {{ ) // \\\" /*\"", x, n),
            1 => format!("r#\"{}{} }}\"#", x, n),
            _ => format!("\"{}{}\"", x, n),
        };
        match kind {
            Kind::TwinFn => {
                let vis = *self.rng.pick(&["", "pub ", "pub(crate) "]);
                let form = self.rng.below(6);
                if form == 0 {
                    let a = format!(
                        "{}fn f{}<T>(x: T) -> String\nwhere\n    T: std::fmt::Display,\n{{\n    format!(\"a{{}}\", x)\n}}",
                        vis, n
                    );
                    let b = format!(
                        "{}fn f{}<T: Clone>(x: T) -> String where T: std::fmt::Display {{ format!(\"b{{}}\", x) }}",
                        vis, n
                    );
                    self.twins(sc, Class::Fn, &a, &b);
                    return format!("f{}(7)", n);
                } else if form == 1 {
                    let a = format!(
                        "{}fn f{}() -> Box<dyn Fn() -> &'static str> {{ Box::new(|| {}) }}",
                        vis,
                        n,
                        tag("a")
                    );
                    let b = format!(
                        "{}fn f{}() -> Box<dyn Fn() -> &'static str> {{\n    Box::new(|| {{ {} }})\n}}",
                        vis,
                        n,
                        tag("b")
                    );
                    self.twins(sc, Class::Fn, &a, &b);
                    return format!("f{}()()", n);
                } else if form == 2 {
                    // Braces inside brackets end no item.
                    let a = format!("{}fn f{}() -> [u8; {{ 2 }}] {{ [1; 2] }}", vis, n);
                    let b = format!("{}fn f{}() -> [u8; {{ 1 + 2 }}] {{ [1; {{ 3 }}] }}", vis, n);
                    self.twins(sc, Class::Fn, &a, &b);
                    return format!("f{}().len()", n);
                } else if form == 3 {
                    // A gate inside a gated item.
                    let sel = self.selector(0);
                    self.full_paths = true;
                    let c = self.cfg(sc, &sel);
                    self.full_paths = false;
                    let a = format!(
                        "{}fn f{}() -> String {{ {}.to_string() }}",
                        vis,
                        n,
                        tag("a")
                    );
                    let b = format!(
                        "{}fn f{}() -> String {{\n    format!(\"b{{}}\", {})\n}}",
                        vis, n, c
                    );
                    self.twins(sc, Class::Fn, &a, &b);
                } else {
                    let a = format!("{}fn f{}() -> &'static str {{ {} }}", vis, n, tag("a"));
                    let b = format!(
                        "{}fn f{}() -> &'static str {{\n    {}\n}}",
                        vis,
                        n,
                        tag("b")
                    );
                    self.twins(sc, Class::Fn, &a, &b);
                }
                format!("f{}()", n)
            }
            Kind::TwinConst => {
                let a = format!("const K{}: &str = {};", n, tag("a"));
                let b = format!("const K{}: &'static str = {{ {} }};", n, tag("b"));
                self.twins(sc, Class::Other, &a, &b);
                format!("K{}", n)
            }
            Kind::TwinStatic => {
                let a = format!("static S{}: u32 = {};", n, 100 + n);
                let b = format!("pub static S{}: u32 = {};", n, 200 + n);
                self.twins(sc, Class::Other, &a, &b);
                format!("S{}", n)
            }
            Kind::TwinStruct => {
                let forms = [
                    "struct T{n};",
                    "struct T{n}(u16);",
                    "struct T{n} { a: u32 }",
                    "struct T{n}(u64, u8);",
                ];
                let i = self.rng.below(forms.len());
                let j = (i + 1 + self.rng.below(forms.len() - 1)) % forms.len();
                let a = forms[i].replace("{n}", &n.to_string());
                let b = forms[j].replace("{n}", &n.to_string());
                self.twins(sc, Class::Type, &a, &b);
                format!("std::mem::size_of::<T{}>()", n)
            }
            Kind::TwinEnum => {
                let a = format!("enum E{} {{\n    A = 3,\n    B,\n}}", n);
                let b = format!("enum E{} {{ B, A = 7 }}", n);
                self.twins(sc, Class::Type, &a, &b);
                format!("E{}::A as u8", n)
            }
            Kind::TwinType => {
                let a = format!("type A{} = u16;", n);
                let b = format!("type A{} = (u64, u32);", n);
                self.twins(sc, Class::Other, &a, &b);
                format!("std::mem::size_of::<A{}>()", n)
            }
            Kind::TwinImpl => {
                sc.body += &format!("struct H{};\n", n);
                let a = format!(
                    "impl H{} {{\n    fn which(&self) -> &'static str {{ {} }}\n}}",
                    n,
                    tag("a")
                );
                let b = format!(
                    "impl H{} {{ fn which(&self) -> &'static str {{ {} }} }}",
                    n,
                    tag("b")
                );
                self.twins(sc, Class::Other, &a, &b);
                format!("H{}.which()", n)
            }
            Kind::TwinMethod => {
                let mut inner = self.scope_like(sc);
                let of_trait = self.rng.odds(1, 3);
                let vis = if of_trait { "" } else { "pub " };
                let a = format!("fn w(&self) -> &'static str {{ {} }}", tag("a"));
                let b = format!("{}fn w(&self) -> &'static str {{ {} }}", vis, tag("b"));
                // `#[must_use]` does not go on the methods of a trait's impl.
                let class = if of_trait { Class::Other } else { Class::Fn };
                self.twins(&mut inner, class, &a, &b);
                self.merge(sc, &inner);
                if of_trait {
                    sc.body += &format!(
                        "struct M{n};\ntrait Tm{n} {{\n    fn w(&self) -> &'static str;\n}}\nimpl Tm{n} for M{n} {{\n{body}}}\n",
                        n = n,
                        body = indent(&inner.body)
                    );
                } else {
                    sc.body += &format!(
                        "struct M{};\nimpl M{} {{\n{}}}\n",
                        n,
                        n,
                        indent(&inner.body)
                    );
                }
                format!("M{}.w()", n)
            }
            Kind::TwinAssocConst => {
                let mut inner = self.scope_like(sc);
                self.twins(
                    &mut inner,
                    Class::Other,
                    "const C: u8 = 1;",
                    "const C: u8 = 2;",
                );
                self.merge(sc, &inner);
                sc.body += &format!(
                    "struct Q{};\nimpl Q{} {{\n{}}}\n",
                    n,
                    n,
                    indent(&inner.body)
                );
                format!("Q{}::C", n)
            }
            Kind::TwinTrait => {
                let a = format!(
                    "trait Tr{} {{\n    fn t(&self) -> &'static str {{ {} }}\n}}",
                    n,
                    tag("a")
                );
                let b = format!(
                    "trait Tr{} {{ fn t(&self) -> &'static str {{ {} }} }}",
                    n,
                    tag("b")
                );
                self.twins(sc, Class::Other, &a, &b);
                sc.body += &format!("impl Tr{} for u8 {{}}\n", n);
                format!("Tr{}::t(&0u8)", n)
            }
            Kind::TwinTraitItem => {
                let mut inner = self.scope_like(sc);
                let a = format!("fn x(&self) -> &'static str {{ {} }}", tag("a"));
                let b = format!("fn x(&self) -> &'static str {{ {} }}", tag("b"));
                self.twins(&mut inner, Class::Fn, &a, &b);
                self.merge(sc, &inner);
                sc.body += &format!(
                    "trait Ti{} {{\n{}}}\nimpl Ti{} for u8 {{}}\n",
                    n,
                    indent(&inner.body),
                    n
                );
                format!("Ti{}::x(&0u8)", n)
            }
            Kind::TwinMod => {
                // Each twin holds gates of its own, under the module's own imports.
                let mut bodies = Vec::new();
                for which in &["a", "b"] {
                    let mut inner = self.scope();
                    let kind = *self
                        .rng
                        .pick(&[Kind::TwinFn, Kind::TwinConst, Kind::CfgExpr]);
                    let shown = self.case(&mut inner, kind, n);
                    let mut body = imports_of(&inner);
                    body += &inner.body;
                    body += &format!(
                        "pub fn f() -> String {{ format!(\"{}{{}}\", {}) }}\n",
                        which, shown
                    );
                    bodies.push(format!("mod m{} {{\n{}}}", n, indent(&body)));
                }
                self.twins(sc, Class::Other, &bodies[0], &bodies[1]);
                format!("m{}::f()", n)
            }
            Kind::TwinMacro => {
                let a = format!(
                    "macro_rules! mac{} {{\n    () => {{ {} }};\n}}",
                    n,
                    tag("a")
                );
                let b = format!("macro_rules! mac{} {{ () => {{ {} }} }}", n, tag("b"));
                self.twins(sc, Class::Other, &a, &b);
                format!("mac{}!()", n)
            }
            Kind::CfgAttr => {
                // Inside `cfg_attr` a gate applies only where the predicate
                // holds: `--fix` leaves it.
                let (s, t) = self.pair();
                let (ks, args_s) = s.parts();
                let (kt, args_t) = t.parts();
                let ps = self.path(sc, ks);
                let pt = self.path(sc, kt);
                let wrap = |p: String, a: Option<String>| {
                    format!(
                        "#[cfg_attr(all(), {}{})]",
                        p,
                        a.map(|a| format!("({})", a)).unwrap_or_default()
                    )
                };
                let a = format!("fn ca{}() -> &'static str {{ {} }}", n, tag("a"));
                let b = format!("fn ca{}() -> &'static str {{ {} }}", n, tag("b"));
                let ga = wrap(ps, args_s);
                let gb = wrap(pt, args_t);
                sc.body += &self.gated(&ga, &a, Class::Fn);
                sc.body += &self.gated(&gb, &b, Class::Fn);
                self.left += 2;
                format!("ca{}()", n)
            }
            Kind::GateInAttr => {
                // `attr` that adds a gate: the item stays where the selector
                // fails or the gate holds; its twin is there otherwise.
                let s = self.selector(0);
                let x = self.attribute_selector();
                let (kx, args_x) = x.parts();
                self.full_paths = true;
                let px = self.path(sc, kx);
                self.full_paths = false;
                let inner = format!(
                    "{}{}",
                    px,
                    args_x.map(|a| format!("({})", a)).unwrap_or_default()
                );
                let outer = self.attr_gate(sc, &s, &inner);
                let twin = Sel::All(vec![s.clone(), Sel::Not(Box::new(x.clone()), false)], false);
                let gt = self.gate(sc, &twin);
                let a = format!("fn ga{}() -> &'static str {{ {} }}", n, tag("a"));
                let b = format!("fn ga{}() -> &'static str {{ {} }}", n, tag("b"));
                sc.body += &self.gated(&outer, &a, Class::Fn);
                sc.body += &self.gated(&gt, &b, Class::Fn);
                self.left += 1;
                format!("ga{}()", n)
            }
            Kind::TwinUse => {
                sc.body += &format!(
                    "mod ua{n} {{\n    pub fn f() -> &'static str {{ {a} }}\n}}\nmod ub{n} {{\n    pub fn f() -> &'static str {{ {b} }}\n}}\n",
                    n = n,
                    a = tag("a"),
                    b = tag("b")
                );
                let a = format!("use self::ua{n}::f as pick{n};", n = n);
                let b = format!("use self::ub{n}::{{f as pick{n}}};", n = n);
                self.twins(sc, Class::Other, &a, &b);
                format!("pick{}()", n)
            }
            Kind::FnBody => {
                let mut inner = self.scope();
                // Older compilers call an import redundant that a block
                // repeats from the module around it.
                for name in inner.imports.values_mut() {
                    *name = format!("in_{}", name);
                }
                if let Some(alias) = &mut inner.alias {
                    *alias = format!("in_{}", alias);
                }
                let kind = *self.rng.pick(&[
                    Kind::TwinFn,
                    Kind::TwinConst,
                    Kind::TwinStruct,
                    Kind::CfgExpr,
                    Kind::AttrConst,
                ]);
                let shown = self.case(&mut inner, kind, n);
                let mut body = imports_of(&inner);
                body += &inner.body;
                body += &format!("format!(\"{{}}\", {})\n", shown);
                sc.body += &format!("fn host{}() -> String {{\n{}}}\n", n, indent(&body));
                format!("host{}()", n)
            }
            Kind::Shadowed => self.shadowed(sc, n),
            Kind::Inherent => {
                let sel = self.attribute_selector();
                let gate = self.gate(sc, &sel);
                sc.body += &format!(
                    "struct P{n};\ntrait Fallback{n} {{\n    fn name(&self) -> &'static str {{ \"trait\" }}\n}}\nimpl Fallback{n} for P{n} {{}}\n",
                    n = n
                );
                let item = if self.rng.odds(1, 2) {
                    let method = self.gated(
                        &gate,
                        "fn name(&self) -> &'static str { \"inherent\" }",
                        Class::Fn,
                    );
                    format!("impl P{} {{\n{}}}", n, indent(&method))
                } else {
                    let block = format!(
                        "impl P{} {{\n    fn name(&self) -> &'static str {{ \"inherent\" }}\n}}",
                        n
                    );
                    self.gated(&gate, &block, Class::Other)
                };
                sc.body += &item;
                sc.body.push('\n');
                format!("P{}.name()", n)
            }
            Kind::CfgExpr => {
                let s = self.selector(0);
                let c = self.cfg(sc, &s);
                let form = self.rng.below(6);
                let d = if form >= 4 {
                    let t = self.selector(0);
                    self.cfg(sc, &t)
                } else {
                    String::new()
                };
                match form {
                    0 => c,
                    1 => format!("if {} {{ \"yes\" }} else {{ \"no\" }}", c),
                    2 => format!("!{}", c),
                    3 => format!(
                        "match {} {{\n        true => 1,\n        false => 2,\n    }}",
                        c
                    ),
                    4 => format!("format!(\"{{:?}}\", [{}, {}])", c, d),
                    _ => format!("({} as u8) + ({} && {}) as u8", c, d, c),
                }
            }
            Kind::CfgConst => {
                let s = self.selector(0);
                let c = self.cfg(sc, &s);
                let what = *self.rng.pick(&["const", "static"]);
                sc.body += &format!("{} B{}: bool = {};\n", what, n, c);
                format!("B{}", n)
            }
            Kind::AttrConst => self.attr_const(sc, n),
            Kind::AttrDerive => {
                let sel = self.selector(0);
                let what = *self.rng.pick(&[
                    "derive(Debug)",
                    "derive(Debug, Clone)",
                    "derive(Debug), repr(C)",
                    "derive(Debug,)",
                ]);
                let gate = self.attr_gate(sc, &sel, what);
                let item = if self.rng.odds(1, 2) {
                    format!("struct D{}(u8);", n)
                } else {
                    format!("enum D{} {{\n    X,\n}}", n)
                };
                // A derive above `attr` is fine either way, and `--fix` may move the gate above it.
                if self.rng.odds(1, 5) {
                    sc.body += &self.below_derive(&gate, &item, Class::Other);
                } else {
                    sc.body += &self.gated(&gate, &item, Class::Other);
                }
                let value = if item.starts_with("struct") {
                    format!("D{}(7)", n)
                } else {
                    format!("D{}::X", n)
                };
                format!("show!({})", value)
            }
            Kind::AttrRepr => {
                let sel = self.selector(0);
                if self.rng.odds(1, 2) {
                    let gate = self.attr_gate(sc, &sel, "repr(align(16))");
                    let item = format!("struct R{}(u8);", n);
                    sc.body += &self.gated(&gate, &item, Class::Type);
                    format!("std::mem::align_of::<R{}>()", n)
                } else {
                    let gate = self.attr_gate(sc, &sel, "repr(C)");
                    let item = format!("struct R{} {{\n    a: u8,\n    b: u32,\n    c: u8,\n}}", n);
                    sc.body += &self.gated(&gate, &item, Class::Type);
                    format!("std::mem::size_of::<R{}>()", n)
                }
            }
            Kind::AttrInert => {
                let sel = self.selector(0);
                let what = *self.rng.pick(&[
                    "inline",
                    "inline(always)",
                    "cold",
                    "doc = \"d\"",
                    "allow(unused), inline",
                    "must_use",
                ]);
                let gate = self.attr_gate(sc, &sel, what);
                let item = format!("fn n{}() -> u32 {{ {} }}", n, n);
                sc.body += &self.gated(&gate, &item, Class::Other);
                format!("n{}()", n)
            }
            Kind::MacroBody => {
                // A macro's body is a template: `--fix` leaves its gates.
                let mut inner = self.scope_like(sc);
                let a = format!("fn mf{}() -> &'static str {{ {} }}", n, tag("a"));
                let b = format!("fn mf{}() -> &'static str {{ {} }}", n, tag("b"));
                self.twins(&mut inner, Class::Fn, &a, &b);
                self.merge(sc, &inner);
                self.left += 2;
                sc.body += &format!(
                    "macro_rules! make{} {{\n    () => {{\n{}    }};\n}}\nmake{}!();\n",
                    n,
                    indent(&indent(&inner.body)),
                    n
                );
                format!("mf{}()", n)
            }
            Kind::Decoy => {
                // Gates in comments and strings are no gates.
                let sel = self.attribute_selector();
                let used = (sc.imports_used.clone(), sc.alias_used, sc.glob_used);
                let gate = self.gate(sc, &sel);
                let cfg = self.cfg(sc, &sel);
                // Names in comments use no import.
                sc.imports_used = used.0;
                sc.alias_used = used.1;
                sc.glob_used = used.2;
                sc.body += &format!("// {}\n/* {} */\n", gate, cfg);
                match self.rng.below(3) {
                    0 => format!("{:?}", format!("{} {}", gate, cfg)),
                    1 => format!("r#\"{}\"#", cfg),
                    _ => format!("concat!({:?}, \"!\", {:?})", gate, sel.text()),
                }
            }
            Kind::ShadowedName => {
                // A local `macro_rules! cfg` comes before any import; an explicit
                // import before a glob.
                let k = &sc.krate;
                let (module, inner) = if self.rng.odds(1, 2) {
                    (
                        format!("lc{}", n),
                        format!("#[allow(unused_imports)]\nuse {}::cfg;\nmacro_rules! cfg {{\n    ($($t:tt)*) => {{ \"local\" }};\n}}\n", k),
                    )
                } else {
                    (
                        format!("ei{}", n),
                        format!("mod local {{\n    macro_rules! local_cfg {{\n        ($($t:tt)*) => {{ \"explicit\" }};\n    }}\n    pub(crate) use local_cfg as cfg;\n}}\n#[allow(unused_imports)]\nuse {}::*;\nuse self::local::cfg;\n", k),
                    )
                };
                let sel = self.selector(0);
                sc.body += &format!(
                    "mod {} {{\n{}    pub fn f() -> &'static str {{ cfg!({}) }}\n}}\n",
                    module,
                    indent(&inner),
                    sel.text()
                );
                format!("{}::f()", module)
            }
            Kind::DeriveStacked => {
                // Builds only where both gates hold on every compiler here.
                let mut gates = Vec::new();
                for _ in 0..2 {
                    let mut sel = self.attribute_selector();
                    for _ in 0..20 {
                        if self.holds_everywhere(&sel) {
                            break;
                        }
                        sel = self.attribute_selector();
                    }
                    if !self.holds_everywhere(&sel) {
                        sel = Sel::Since(Bound::Release(self.floor.saturating_sub(1), None));
                    }
                    gates.push(self.gate(sc, &sel));
                }
                sc.body += &format!(
                    "#[derive(PartialEq)]\n{}\n{}\nstruct Dd{}(u8);\n",
                    gates[0], gates[1], n
                );
                format!("Dd{}(1).0", n)
            }
            Kind::Crlf => unreachable!("a form of the whole crate, not a case"),
            Kind::DeriveSameLine => {
                let sel = self.attribute_selector();
                let gate = self.attr_gate(sc, &sel, "derive(Debug)");
                sc.body += &format!(
                    "#[derive(PartialEq)]\n/// Doc.\n{} struct Ds{}(u8);\n",
                    gate, n
                );
                format!("show!(Ds{}(1))", n)
            }
            Kind::ConstGenericReturn => {
                sc.body += &format!(
                    "struct W{n}<const N: usize>;\nimpl<const N: usize> W{n}<N> {{\n    fn n(&self) -> usize {{ N }}\n}}\n",
                    n = n
                );
                let a = format!("fn pick{n}() -> W{n}<{{ 1 }}> {{ W{n} }}", n = n);
                let b = format!("fn pick{n}() -> W{n}<{{ 2 }}> {{ W{n} }}", n = n);
                self.twins(sc, Class::Fn, &a, &b);
                format!("pick{}().n()", n)
            }
            Kind::ConstGenericDefault => {
                let a = format!("struct G{}<const N: usize = {{ 1 }}>(u8);", n);
                let b = format!("struct G{}<const N: usize = {{ 2 }}>(u8);", n);
                self.twins(sc, Class::Type, &a, &b);
                sc.body += &format!(
                    "impl<const N: usize> G{n}<N> {{\n    fn n(&self) -> usize {{ N }}\n}}\nfn g{n}() -> usize {{\n    let g: G{n} = G{n}(0);\n    g.n()\n}}\n",
                    n = n
                );
                format!("g{}()", n)
            }
            Kind::ConstGenericImpl => {
                sc.body += &format!("struct I{}<const N: usize>;\n", n);
                let a = format!(
                    "impl I{n}<{{ 1 }}> {{\n    fn w(&self) -> &'static str {{ {t} }}\n}}",
                    n = n,
                    t = tag("a")
                );
                let b = format!(
                    "impl I{n}<{{1}}> {{ fn w(&self) -> &'static str {{ {t} }} }}",
                    n = n,
                    t = tag("b")
                );
                self.twins(sc, Class::Other, &a, &b);
                format!("I{}::<1>.w()", n)
            }
            Kind::ConstGenericWhere => {
                sc.body += &format!("struct V{}<const N: usize>;\n", n);
                let a = format!(
                    "fn wh{n}() -> &'static str\nwhere\n    V{n}<{{ 1 }}>: Sized,\n{{\n    {t}\n}}",
                    n = n,
                    t = tag("a")
                );
                let b = format!(
                    "fn wh{n}() -> &'static str where V{n}<{{1}}>: Sized {{ {t} }}",
                    n = n,
                    t = tag("b")
                );
                self.twins(sc, Class::Fn, &a, &b);
                format!("wh{}()", n)
            }
            Kind::TestAbove => {
                self.needs_tests = true;
                let sel = self.attribute_selector();
                // Outside the test harness the item is gone, and with it any
                // use of an import.
                self.full_paths = true;
                let gate = self.gate(sc, &sel);
                self.full_paths = false;
                sc.body += &format!(
                    "#[test]\n{}\nfn t{}() {{\n    assert_eq!(1 + 1, 2);\n}}\n",
                    gate, n
                );
                tag("t")
            }
            Kind::ScopedArm => {
                // Twin arms of one pattern: the one kept is the one reached.
                let (g, h, scope) = self.scoped_gates(sc);
                let (a, b) = (tag("a"), tag("b"));
                let (a, b) = if self.rng.odds(1, 2) {
                    (format!("{{ {} }}", a), b + ",")
                } else {
                    (a + ",", format!("{{ {} }}", b))
                };
                sc.body += &format!(
                    "{}\nfn m{}(x: u8) -> &'static str {{\n    match x {{\n        {}\n        0 => {}\n        \
                     {}\n        0 => {}\n        _ => \"other\",\n    }}\n}}\n",
                    scope, n, g, a, h, b
                );
                // `--fix` leaves a decided gate on an arm or a field.
                self.left += 2;
                format!("m{}(0)", n)
            }
            Kind::ScopedField => {
                // Twin fields of two sizes: the size of the struct tells which is there.
                let (g, h, scope) = self.scoped_gates(sc);
                let named = self.rng.odds(1, 2);
                let (open, close, a, b) = if named {
                    ("{", "}", "a: u8,", "b: u32,")
                } else {
                    ("(", ");", "u8,", "u32,")
                };
                sc.body += &format!(
                    "{}\n#[allow(dead_code)]\nstruct F{} {}\n    {}\n    {}\n    {}\n    {}\n{}\n",
                    scope, n, open, g, a, h, b, close
                );
                self.left += 2;
                format!("::std::mem::size_of::<F{}>()", n)
            }
            Kind::ScopedLet => {
                // Twin `let`s in a scope, which knows its gates by path.
                let (g, h, scope) = self.scoped_gates(sc);
                sc.body += &format!(
                    "{}\nfn l{}() -> &'static str {{\n    {}\n    let v = {};\n    {}\n    let v = {};\n    v\n}}\n",
                    scope,
                    n,
                    g,
                    tag("a"),
                    h,
                    tag("b")
                );
                format!("l{}()", n)
            }
            Kind::Stringify => {
                let sel = self.selector(0);
                // Never expanded, so it uses no import.
                self.full_paths = true;
                let c = self.cfg(sc, &sel);
                self.full_paths = false;
                self.left += 1;
                format!("stringify!({})", c)
            }
        }
    }

    /// The gates of twin selectors inside a scope, which knows its gates by
    /// path, and the scope's attribute.
    fn scoped_gates(&mut self, sc: &mut Scope) -> (String, String, String) {
        self.cfg_operands = false;
        let (s, t) = self.pair();
        self.cfg_operands = true;
        self.full_paths = true;
        let (g, h) = (self.gate(sc, &s), self.gate(sc, &t));
        self.full_paths = false;
        let scope = if sc.krate == "kestrelgate" {
            "#[kestrelgate::scope]".to_string()
        } else {
            format!("#[{0}::scope({0})]", sc.krate)
        };
        (g, h, scope)
    }

    /// A scope for the items of an `impl`, trait or macro body: they see the
    /// imports of the scope around them.
    fn scope_like(&mut self, sc: &Scope) -> Scope {
        Scope {
            krate: sc.krate.clone(),
            glob: sc.glob,
            glob_used: false,
            separate: sc.separate,
            extern_crate: sc.extern_crate,
            prelude: sc.prelude,
            alias: sc.alias.clone(),
            alias_used: false,
            imports: sc.imports.clone(),
            imports_used: BTreeSet::new(),
            body: String::new(),
        }
    }

    fn merge(&mut self, sc: &mut Scope, inner: &Scope) {
        sc.alias_used |= inner.alias_used;
        sc.glob_used |= inner.glob_used;
        sc.imports_used.extend(inner.imports_used.iter().cloned());
    }

    /// A gated item that shadows one of the same name from a glob import: the
    /// print shows which of the two is there.
    fn shadowed(&mut self, sc: &mut Scope, n: usize) -> String {
        let sel = self.attribute_selector();
        let mut gate = self.gate(sc, &sel);
        let mut everywhere = self.holds_everywhere(&sel);
        // Gates stacked on one item: it stays where all of them hold.
        let stacked = self.rng.odds(1, 3);
        if stacked {
            let more = self.attribute_selector();
            everywhere &= self.holds_everywhere(&more);
            self.full_paths = true;
            gate = format!("{}\n{}", gate, self.gate(sc, &more));
            self.full_paths = false;
        }
        let forms: &[(&str, &str, &str, Class)] = &[
            (
                "pub fn F{n}() -> &'static str { \"fallback\" }",
                "fn F{n}() -> &'static str { \"gated\" }",
                "F{n}()",
                Class::Fn,
            ),
            (
                "pub const F{n}: u8 = 1;",
                "const F{n}: u8 = 2;",
                "F{n}",
                Class::Other,
            ),
            (
                "pub static F{n}: u8 = 1;",
                "static F{n}: u8 = 2;",
                "F{n}",
                Class::Other,
            ),
            (
                "pub struct F{n}(pub u8);",
                "struct F{n}(u32);",
                "std::mem::size_of::<F{n}>()",
                Class::Type,
            ),
            (
                "pub type F{n} = u8;",
                "type F{n} = u64;",
                "std::mem::size_of::<F{n}>()",
                Class::Other,
            ),
            (
                "pub enum F{n} { A = 1 }",
                "enum F{n} {\n    A = 2,\n}",
                "F{n}::A as u8",
                Class::Other,
            ),
            (
                "pub mod F{n} { pub fn f() -> u8 { 1 } }",
                "mod F{n} {\n    pub fn f() -> u8 {\n        2\n    }\n}",
                "F{n}::f()",
                Class::Other,
            ),
        ];
        let (fallback, item, shown, class) = *self.rng.pick(forms);
        let fill = |s: &str| s.replace("{n}", &n.to_string());
        // A derive above a gate that holds on every compiler here builds; the
        // fix must keep it so.
        let derive = !stacked || self.kinds.contains(&Kind::DeriveStacked);
        let gated_item = if class == Class::Type && everywhere && derive && self.rng.odds(1, 3) {
            self.below_derive(&gate, &fill(item), class)
        } else {
            self.gated(&gate, &fill(item), class)
        };
        sc.body += &format!("#[allow(non_snake_case, non_upper_case_globals)]\nmod fallback{} {{\n    {}\n}}\n#[allow(unused_imports)]\nuse self::fallback{}::*;\n", n, fill(fallback), n);
        sc.body += "#[allow(non_snake_case, non_upper_case_globals)]\n";
        sc.body += gated_item.trim_start();
        fill(shown)
    }

    /// `attr(sel, const)` on a function called as any other; in a const
    /// context too where the selector holds on every compiler here.
    fn attr_const(&mut self, sc: &mut Scope, n: usize) -> String {
        let sel = self.selector(0);
        let comma = if self.rng.odds(1, 8) {
            "const,"
        } else {
            "const"
        };
        let gate = self.attr_gate(sc, &sel, comma);
        let everywhere = self.holds_everywhere(&sel);
        match self.rng.below(3) {
            0 => {
                let vis = *self.rng.pick(&["", "pub ", "pub(crate) "]);
                let item = format!("{}fn c{}(x: u32) -> u32 {{\n    x * 3 + {}\n}}", vis, n, n);
                sc.body += &self.gated(&gate, &item, Class::Fn);
                if everywhere {
                    sc.body += &format!("const V{}: u32 = c{}(5);\n", n, n);
                    format!("c{}(4) + V{}", n, n)
                } else {
                    format!("c{}(4)", n)
                }
            }
            1 => {
                let item = format!("unsafe fn c{}(x: u32) -> u32 {{ x + {} }}", n, n);
                sc.body += &self.gated(&gate, &item, Class::Fn);
                format!("unsafe {{ c{}(4) }}", n)
            }
            _ => {
                let method =
                    self.gated(&gate, "pub fn get(&self) -> u32 { self.0 + 1 }", Class::Fn);
                sc.body += &format!(
                    "struct Cm{}(u32);\nimpl Cm{} {{\n{}}}\n",
                    n,
                    n,
                    indent(&method)
                );
                if everywhere {
                    sc.body += &format!("const V{n}: u32 = Cm{n}(5).get();\n", n = n);
                    format!("Cm{}(2).get() + V{}", n, n)
                } else {
                    format!("Cm{}(2).get()", n)
                }
            }
        }
    }
}

fn indent(text: &str) -> String {
    text.lines()
        .map(|l| {
            if l.is_empty() {
                "\n".to_string()
            } else {
                format!("    {}\n", l)
            }
        })
        .collect()
}

/// The `use` lines of a scope: the imports its gates use, and no other.
fn imports_of(sc: &Scope) -> String {
    let mut out = String::new();
    if sc.glob_used {
        out += &format!("use {}::*;\n", sc.krate);
    }
    if let (Some(alias), true) = (&sc.alias, sc.alias_used) {
        let how = if sc.extern_crate {
            "extern crate"
        } else {
            "use"
        };
        out += &format!("{} {} as {};\n", how, sc.krate, alias);
    }
    let names: Vec<String> = sc
        .imports
        .iter()
        .filter(|(kw, _)| sc.imports_used.contains(*kw))
        .map(|(kw, name)| {
            if *kw == name {
                kw.to_string()
            } else {
                format!("{} as {}", kw, name)
            }
        })
        .collect();
    match names.len() {
        0 => {}
        1 => out += &format!("use {}::{};\n", sc.krate, names[0]),
        _ if sc.separate => {
            for name in &names {
                out += &format!("use ::{}::{};\n", sc.krate, name);
            }
        }
        _ => out += &format!("use {}::{{{}}};\n", sc.krate, names.join(", ")),
    }
    out
}

/// One generated crate.
struct Crate {
    seed: u64,
    rust_version: String,
    floor: u16,
    patch: Option<u16>,
    dependency: String,
    /// `rust-version.workspace = true`.
    inherits: bool,
    /// The sources, by their path in the package.
    files: Vec<(String, String)>,
    /// Whether the files end their lines with CRLF.
    crlf: bool,
    /// Of edition 2015, its root naming the crate with `extern crate`.
    edition2015: bool,
    /// Gates that `--fix` must leave, at most.
    left: usize,
    needs_tests: bool,
}

fn generate(seed: u64, toolchains: &[Toolchain], kinds: &[Kind]) -> Crate {
    let mut rng = Rng::new(seed);
    let inherits = rng.odds(1, 6);
    // Half of them low enough for the oldest compiler at hand to build them.
    let (floor, patch) = if inherits {
        WORKSPACE_RUST_VERSION
    } else if rng.odds(1, 2) {
        (rng.range(31, 63) as u16, None)
    } else {
        (rng.range(31, 90) as u16, None)
    };
    let patch = if !inherits && rng.odds(1, 5) {
        Some(rng.below(3) as u16)
    } else {
        patch
    };
    let rust_version = release_text(floor, patch);
    let dependency = if rng.odds(1, 6) {
        "gatedep"
    } else {
        "kestrelgate"
    }
    .to_string();
    let compilers = toolchains
        .iter()
        .filter(|t| t.builds(floor, patch))
        .map(|t| t.version)
        .collect();
    // Drawn apart, so that the other choices of a seed stay as they were.
    let mut apart = Rng::new(seed ^ 0x2015_2015);
    let edition2015 = apart.odds(1, 5);
    let macro_use = apart.odds(1, 5);
    // A `macro_rules!` is imported by path only from 2018 on.
    let kinds: Vec<Kind> = kinds
        .iter()
        .cloned()
        .filter(|k| !edition2015 || *k != Kind::ShadowedName)
        .collect();
    let mut g = Gen {
        rng,
        floor,
        compilers,
        krate: dependency.clone(),
        left: 0,
        cfg_operands: true,
        needs_tests: false,
        kinds,
        one_line: true,
        full_paths: false,
    };
    let mut root = g.scope();
    root.prelude = macro_use;
    root.extern_crate = g.rng.odds(1, 2);
    if root.extern_crate {
        // Of a name of its own: in the extern prelude it reaches every module,
        // and older compilers call a block's `use` of the same name redundant.
        if let Some(alias) = &mut root.alias {
            *alias = "ext_kg".to_string();
        }
    }
    let mut modules = String::new();
    let mut files = Vec::new();
    let mut shows = Vec::new();
    let cases = 8 + g.rng.below(10);
    let kinds: Vec<Kind> = g
        .kinds
        .iter()
        .cloned()
        .filter(|k| *k != Kind::Crlf)
        .collect();
    for n in 0..cases {
        let kind = *g.rng.pick(&kinds);
        if g.rng.odds(1, 2) {
            let shown = g.case(&mut root, kind, n);
            shows.push(shown);
        } else {
            let mut sc = g.scope();
            let shown = g.case(&mut sc, kind, n);
            let mut body = imports_of(&sc);
            body += &sc.body;
            body += &format!(
                "pub fn report() -> String {{\n    format!(\"{{}}\", {})\n}}\n",
                shown
            );
            // A module of its own file, by its name or by `#[path]`.
            match g.rng.below(4) {
                0 => {
                    writeln!(modules, "mod case{};", n).unwrap();
                    files.push((format!("src/case{}.rs", n), body));
                }
                1 => {
                    writeln!(modules, "#[path = \"parts/case{}.rs\"]\nmod case{};", n, n).unwrap();
                    files.push((format!("src/parts/case{}.rs", n), body));
                }
                _ => writeln!(modules, "mod case{} {{\n{}}}", n, indent(&body)).unwrap(),
            }
            shows.push(format!("case{}::report()", n));
        }
    }
    let mut source = String::new();
    source += "//! A generated crate: every gated item shows in what `main` prints.\n";
    source += "#![allow(dead_code, unused_braces, unused_macros, unknown_lints, clippy::all)]\n\n";
    // In 2015 `use` paths start at the root, which then names the crate.
    if macro_use {
        // Its names may all go with the gates the fix removes.
        source += &format!(
            "#[allow(unused_imports)]\n#[macro_use]\nextern crate {};\n",
            dependency
        );
    } else if edition2015 {
        source += &format!("extern crate {};\n", dependency);
    }
    source += PROBE;
    source += &imports_of(&root);
    source += "\n";
    source += &root.body;
    source += "\n";
    source += &modules;
    source += "\nfn main() {\n";
    for (n, shown) in shows.iter().enumerate() {
        writeln!(
            source,
            "    println!(\"{} {{}}\", {});",
            n,
            shown.replace('\n', "\n    ")
        )
        .unwrap();
    }
    source += "}\n";
    files.insert(0, ("src/main.rs".to_string(), source));
    let crlf = g.kinds.contains(&Kind::Crlf) && g.rng.odds(1, 2);
    if crlf {
        for (_, text) in &mut files {
            *text = text.replace('\n', "\r\n");
        }
    }
    Crate {
        seed,
        rust_version,
        floor,
        patch,
        dependency,
        inherits,
        files,
        crlf,
        edition2015,
        left: g.left,
        needs_tests: g.needs_tests,
    }
}

/// Whether a type has `Debug`, told apart on stable by the priority of
/// methods on `&Probe` over those on `Probe`.
const PROBE: &str = "\
struct Probe<'a, T>(&'a T);
impl<'a, T> Clone for Probe<'a, T> {
    fn clone(&self) -> Self {
        *self
    }
}
impl<'a, T> Copy for Probe<'a, T> {}
trait ViaDebug {
    fn show(self) -> String;
}
impl<'a, T: std::fmt::Debug> ViaDebug for &Probe<'a, T> {
    fn show(self) -> String {
        format!(\"{:?}\", self.0)
    }
}
trait ViaNone {
    fn show(self) -> String;
}
impl<'a, T> ViaNone for Probe<'a, T> {
    fn show(self) -> String {
        \"no Debug\".to_string()
    }
}
macro_rules! show {
    ($e:expr) => {{
        #[allow(unused_imports)]
        use crate::{ViaDebug, ViaNone};
        (&crate::Probe(&$e)).show()
    }};
}

";

// ---------------------------------------------------------------------------
// Toolchains, builds and the oracle.

struct Toolchain {
    label: &'static str,
    /// The cargo to run, and the arguments before its subcommand.
    cargo: Vec<String>,
    rustc: Option<String>,
    version: Version,
    target: PathBuf,
    /// An old cargo, which reads neither a newer lock file nor a
    /// `rust-version` above its compiler.
    old: bool,
}

impl Toolchain {
    /// A crate whose `rust-version` lies above a compiler is not built with
    /// it: `--fix` may take out what such a compiler would keep.
    fn builds(&self, minor: u16, patch: Option<u16>) -> bool {
        (self.version.minor, self.version.patch) >= (minor, patch.unwrap_or(0))
    }

    fn command(&self, dir: &Path) -> Command {
        let mut command = Command::new(&self.cargo[0]);
        command
            .args(&self.cargo[1..])
            .current_dir(dir)
            .env("CARGO_TARGET_DIR", &self.target)
            .env("CARGO_PROFILE_DEV_DEBUG", "0")
            .env("CARGO_INCREMENTAL", "0")
            .env("CARGO_TERM_COLOR", "never")
            .env_remove("RUSTFLAGS")
            .env_remove("CARGO_ENCODED_RUSTFLAGS")
            .env_remove("CARGO_BUILD_RUSTC")
            .env_remove("RUSTUP_TOOLCHAIN")
            .env_remove("CARGO");
        match &self.rustc {
            Some(rustc) => command.env("RUSTC", rustc),
            None => command.env_remove("RUSTC"),
        };
        command
    }
}

fn toolchains() -> Vec<Toolchain> {
    let base = Path::new(env!("CARGO_TARGET_TMPDIR")).join("property");
    let mut found = Vec::new();
    let version_of = |program: &str, args: &[&str]| {
        let out = Command::new(program)
            .args(args)
            .env_remove("RUSTC")
            .output()
            .ok()?;
        if !out.status.success() {
            return None;
        }
        parse_version(&text(&out.stdout))
    };
    for label in &["stable", "nightly"] {
        if let Some(version) = version_of("rustup", &["run", label, "rustc", "-vV"]) {
            found.push(Toolchain {
                label,
                cargo: vec![
                    "rustup".into(),
                    "run".into(),
                    label.to_string(),
                    "cargo".into(),
                ],
                rustc: None,
                version,
                target: base.join(label),
                old: false,
            });
        }
    }
    if found.is_empty() {
        // No rustup: the cargo that runs this test.
        let cargo = env::var("CARGO").unwrap_or_else(|_| "cargo".into());
        let version = version_of("rustc", &["-vV"]).expect("rustc -vV");
        found.push(Toolchain {
            label: "cargo",
            cargo: vec![cargo],
            rustc: None,
            version,
            target: base.join("cargo"),
            old: false,
        });
    }
    // Debian's own compiler, the oldest at hand, where there is one.
    if Path::new("/usr/bin/cargo").exists() {
        if let Some(version) = version_of("/usr/bin/rustc", &["-vV"]) {
            if version.minor < found[0].version.minor {
                found.push(Toolchain {
                    label: "system",
                    cargo: vec!["/usr/bin/cargo".into()],
                    rustc: Some("/usr/bin/rustc".into()),
                    version,
                    target: base.join("system"),
                    old: true,
                });
            }
        }
    }
    found
}

/// What one build and run of a crate gave.
#[derive(Default, Clone)]
struct Run {
    stdout: String,
    warnings: Vec<String>,
    /// The build or the run failed: its messages.
    failure: Option<String>,
}

/// Builds the members `names` of the workspace at `ws` with one cargo call,
/// then runs each. A member that does not build is reported alone: the
/// others are built again without it.
fn build_and_run(
    t: &Toolchain,
    ws: &Path,
    names: &[String],
    tests: &[String],
) -> BTreeMap<String, Run> {
    let mut runs: BTreeMap<String, Run> = BTreeMap::new();
    let mut pending: Vec<String> = names.to_vec();
    while !pending.is_empty() {
        let _ = fs::remove_file(ws.join("Cargo.lock"));
        for name in &pending {
            let _ = fs::remove_file(t.target.join("debug").join(name));
        }
        let mut command = t.command(ws);
        command.args(["build", "--offline", "--message-format", "short"]);
        if t.old {
            command.arg("--ignore-rust-version");
        }
        for name in &pending {
            command.args(["-p", name]);
        }
        let out = command.output().unwrap();
        let stderr = text(&out.stderr);
        let mut warnings: BTreeMap<String, Vec<String>> = BTreeMap::new();
        let mut broken = BTreeSet::new();
        for line in stderr.lines() {
            let member = line.split('/').next().unwrap_or("").to_string();
            if !pending.contains(&member) {
                continue;
            }
            if line.contains(": warning: ") {
                warnings.entry(member).or_default().push(line.to_string());
            } else if line.contains(": error") {
                broken.insert(member);
            }
        }
        if !out.status.success() && broken.is_empty() {
            panic!(
                "cargo build on {} failed, naming no member:\n{}",
                t.label, stderr
            );
        }
        for name in &broken {
            runs.insert(
                name.clone(),
                Run {
                    failure: Some(format!(
                        "does not build on {}:\n{}",
                        t.label,
                        member_lines(&stderr, name)
                    )),
                    ..Run::default()
                },
            );
        }
        pending.retain(|n| !broken.contains(n));
        if out.status.success() {
            for name in pending.drain(..) {
                let out = Command::new(t.target.join("debug").join(&name))
                    .output()
                    .unwrap();
                let mut run = Run {
                    stdout: text(&out.stdout),
                    warnings: warnings.remove(&name).unwrap_or_default(),
                    failure: None,
                };
                if !out.status.success() {
                    run.failure = Some(format!(
                        "exits {:?} on {}:\n{}",
                        out.status.code(),
                        t.label,
                        text(&out.stderr)
                    ));
                }
                runs.insert(name, run);
            }
        }
    }
    for name in tests {
        if runs.get(name).map_or(true, |r| r.failure.is_some()) {
            continue;
        }
        let _ = fs::remove_file(ws.join("Cargo.lock"));
        let mut command = t.command(ws);
        command.args([
            "test",
            "--offline",
            "--quiet",
            "--message-format",
            "short",
            "-p",
            name,
        ]);
        if t.old {
            command.arg("--ignore-rust-version");
        }
        let out = command.output().unwrap();
        if !out.status.success() {
            runs.get_mut(name).unwrap().failure = Some(format!(
                "fails its tests on {}:\n{}{}",
                t.label,
                member_lines(&text(&out.stderr), name),
                text(&out.stdout)
            ));
        }
    }
    runs
}

fn member_lines(stderr: &str, name: &str) -> String {
    let prefix = format!("{}/", name);
    stderr
        .lines()
        .filter(|l| l.starts_with(&prefix))
        .map(|l| format!("{}\n", l))
        .collect()
}

/// Counts in the JSON summary of an audit: always, never, the other
/// findings that `--fix` settles, and those it leaves alone: the unsure
/// ones, and a gate that a `#[cfg]` alone decides where it is not an item's
/// selector attribute.
fn decided(stdout: &str) -> Option<(u64, u64, u64, u64)> {
    let summary = stdout
        .lines()
        .find(|l| l.contains("\"kind\":\"summary\""))?;
    let field = |name: &str| -> Option<u64> {
        let key = format!("\"{}\":", name);
        let at = summary.find(&key)? + key.len();
        let digits: String = summary[at..]
            .chars()
            .take_while(|c| c.is_ascii_digit())
            .collect();
        digits.parse().ok()
    };
    Some((
        field("always")?,
        field("never")?,
        field("malformed")?
            + field("derive_order").unwrap_or(0)
            + field("macro_order").unwrap_or(0),
        field("unsure").unwrap_or(0) + field("cfg_only").unwrap_or(0),
    ))
}

/// The `--fix` arguments: with `--no-check` where the tool has it, since the
/// builds here are the check.
fn fix_args(dir: &Path) -> Vec<&'static str> {
    let out = run_in(
        dir,
        &[
            "audit",
            "--fix",
            "--allow-no-vcs",
            "--no-check",
            "--msrv",
            "not-a-version",
        ],
    );
    let stderr = text(&out.stderr);
    if stderr.contains("`--no-check`") {
        vec!["audit", "--fix", "--allow-no-vcs"]
    } else {
        vec!["audit", "--fix", "--allow-no-vcs", "--no-check"]
    }
}

fn describe(out: &Output) -> String {
    format!(
        "exit {:?}\n--- stdout\n{}--- stderr\n{}",
        out.status.code(),
        text(&out.stdout),
        text(&out.stderr)
    )
}

/// What each generated crate went through, and where it went wrong.
struct Verdict {
    faults: Vec<String>,
}

/// Warnings of `after` that `before` did not have, as multisets of their
/// messages: lines move, messages do not.
fn new_warnings(before: &[String], after: &[String]) -> Vec<String> {
    let strip = |w: &String| {
        w.split_once(": warning: ")
            .map(|(_, m)| m.to_string())
            .unwrap_or_else(|| w.clone())
    };
    let mut left: Vec<String> = before.iter().map(strip).collect();
    let mut new = Vec::new();
    for w in after {
        let m = strip(w);
        if let Some(at) = left.iter().position(|x| *x == m) {
            left.remove(at);
        } else {
            new.push(w.clone());
        }
    }
    new
}

/// An import the fix keeps by rule, which the compiler may then find unused:
/// a glob, a crate alias (`use kestrelgate as kg;`), or a name that a module
/// in another file may reach through `super::*`.
fn kept_import(warning: &str) -> bool {
    warning.contains("unused import")
}

struct Totals {
    crates: usize,
    rewritten: u64,
    /// The crates built and run on each toolchain, by its label.
    builds: BTreeMap<&'static str, usize>,
}

fn check_batch(
    toolchains: &[Toolchain],
    seeds: &[u64],
    kinds: &[Kind],
    root: &Path,
    totals: &mut Totals,
) -> Vec<(u64, String)> {
    let ws = root.join(format!("batch-{:016x}", seeds[0]));
    let _ = fs::remove_dir_all(&ws);
    let mut crates: Vec<Crate> = seeds
        .iter()
        .map(|s| generate(*s, toolchains, kinds))
        .collect();
    let prefix = member_prefix();
    let names: Vec<String> = (0..crates.len())
        .map(|i| format!("{}{}", prefix, i))
        .collect();
    share_files(&mut crates, &names);
    let mut members = String::new();
    for (name, c) in names.iter().zip(&crates) {
        let dir = ws.join(name);
        let mut manifest = manifest(name, &c.rust_version, &c.dependency);
        if c.edition2015 {
            manifest = manifest.replace("edition = \"2018\"", "edition = \"2015\"");
        }
        if c.inherits {
            let line = format!("rust-version = \"{}\"", c.rust_version);
            manifest = manifest.replace(&line, "rust-version.workspace = true");
        }
        // The feature of the `cfg(P)` operands, declared for check-cfg and never enabled.
        write(
            &dir.join("Cargo.toml"),
            manifest + "\n[features]\nnever = []\n",
        );
        for (path, text) in &c.files {
            write(&dir.join(path), text);
        }
        members += &format!("\"{}\", ", name);
    }
    write(
        &ws.join("Cargo.toml"),
        format!(
            "[workspace]\nmembers = [{}]\n\n[workspace.package]\nrust-version = \"{}\"\n",
            members,
            release_text(WORKSPACE_RUST_VERSION.0, WORKSPACE_RUST_VERSION.1)
        ),
    );

    let built = |t: &Toolchain| -> Vec<String> {
        names
            .iter()
            .zip(&crates)
            .filter(|(_, c)| t.builds(c.floor, c.patch))
            .map(|(n, _)| n.clone())
            .collect()
    };
    let tests: Vec<String> = names
        .iter()
        .zip(&crates)
        .filter(|(_, c)| c.needs_tests)
        .map(|(n, _)| n.clone())
        .collect();

    // Before: every crate builds without a warning and runs everywhere, or
    // the generator is wrong.
    let mut before = Vec::new();
    for t in toolchains {
        let runs = build_and_run(t, &ws, &built(t), &[]);
        *totals.builds.entry(t.label).or_default() += runs.len();
        for (name, run) in &runs {
            let warned = format!("warns on {}:\n{}", t.label, run.warnings.join("\n"));
            let failure = run.failure.as_ref().or(if run.warnings.is_empty() {
                None
            } else {
                Some(&warned)
            });
            if let Some(failure) = failure {
                let c = &crates[names.iter().position(|n| n == name).unwrap()];
                panic!(
                    "the generated crate of seed {:#x} {}\n{}",
                    c.seed,
                    failure,
                    listing(&c.files)
                );
            }
        }
        before.push(runs);
    }

    let mut faults: Vec<(u64, String)> = Vec::new();
    let mut fixed = Vec::new();
    let args = fix_args(&ws.join(&names[0]));
    for (name, c) in names.iter().zip(&crates) {
        let dir = ws.join(name);
        let mut verdict = Verdict { faults: Vec::new() };
        let audit = run_in(&dir, &["audit", "--message-format", "kestrelgate-json"]);
        let counts = decided(&text(&audit.stdout));
        let first = run_in(&dir, &args);
        let after_first = read_files(&dir, &c.files);
        if first.status.code() == Some(2) || text(&first.stderr).contains("error") {
            verdict
                .faults
                .push(format!("the first `--fix` failed: {}", describe(&first)));
        }
        match counts {
            Some((always, never, _, _)) => {
                let decided = always + never;
                totals.rewritten += decided;
                if decided as usize > c.left && after_first == c.files {
                    verdict.faults.push(format!(
                        "{} gates were decided, and `--fix` changed nothing: {}",
                        decided,
                        describe(&first)
                    ));
                }
            }
            None => verdict.faults.push(format!(
                "the audit before the fix gave no summary: {}",
                describe(&audit)
            )),
        }
        if c.crlf {
            for (path, text) in &after_first {
                if text.replace("\r\n", "").contains('\n') {
                    verdict.faults.push(format!(
                        "`--fix` left LF line ends in the CRLF file {}",
                        path
                    ));
                }
            }
        }
        let second = run_in(&dir, &args);
        let after_second = read_files(&dir, &c.files);
        if after_second != after_first {
            verdict.faults.push(format!(
                "the second `--fix` changed the files again: {}\n--- after the first\n{}",
                describe(&second),
                listing(&after_first)
            ));
        }
        let audit = run_in(&dir, &["audit", "--message-format", "kestrelgate-json"]);
        match decided(&text(&audit.stdout)) {
            Some((always, never, other, unsure)) => {
                let found = (always + never + other) as usize;
                // A gate whose name the tool cannot be sure of, or that a
                // `#[cfg]` alone decides in a `cfg!` or another attribute, is
                // a finding it leaves alone, by rule.
                if found > c.left || (found == 0 && unsure == 0 && audit.status.code() != Some(0)) {
                    verdict.faults.push(format!(
                        "after the fix the audit still reports: {}",
                        describe(&audit)
                    ));
                }
            }
            None => verdict.faults.push(format!(
                "the audit after the fix gave no summary: {}",
                describe(&audit)
            )),
        }
        fixed.push((verdict, after_second, describe(&first)));
    }

    // After: the same output on every toolchain, and no new warning.
    for (t, runs_before) in toolchains.iter().zip(&before) {
        let runs = build_and_run(t, &ws, &built(t), &tests);
        for (name, run) in &runs {
            let i = names.iter().position(|n| n == name).unwrap();
            let verdict = &mut fixed[i].0;
            let was = &runs_before[name];
            if let Some(failure) = &run.failure {
                verdict
                    .faults
                    .push(format!("after the fix the crate {}", failure));
                continue;
            }
            if run.stdout != was.stdout {
                verdict.faults.push(format!(
                    "on {} it printed\n{}and before the fix\n{}",
                    t.label, run.stdout, was.stdout
                ));
            }
            let new: Vec<String> = new_warnings(&was.warnings, &run.warnings)
                .into_iter()
                .filter(|w| !kept_import(w))
                .collect();
            if !new.is_empty() {
                verdict.faults.push(format!(
                    "on {} the fix brought warnings:\n{}",
                    t.label,
                    new.join("\n")
                ));
            }
        }
    }

    for (c, (verdict, after, first)) in crates.iter().zip(&fixed) {
        if verdict.faults.is_empty() {
            continue;
        }
        faults.push((
            c.seed,
            format!(
                "crate of seed {:#x} (rust-version {}):\n{}\n--- the first `--fix`: {}\n=== before\n{}=== after\n{}",
                c.seed,
                c.rust_version,
                verdict.faults.join("\n"),
                first,
                listing(&c.files),
                listing(after)
            ),
        ));
    }
    totals.crates += crates.len();
    if faults.is_empty() && env::var_os("KESTRELGATE_PROPERTY_KEEP").is_none() {
        let _ = fs::remove_dir_all(&ws);
    }
    for t in toolchains {
        forget_members(&t.target);
    }
    faults
}

/// Hands a module file of a crate to a crate of a higher floor earlier in
/// the batch, which compiles it too: the file then lies in the folder of
/// the member whose floor is the higher one, and must be decided from the
/// lower. Its module was generated for the lower floor's compilers, which
/// include the higher's, so both build it. Pairs across 1.63, the oldest
/// compiler at hand, come first: only there can a run tell the floors apart.
fn share_files(crates: &mut [Crate], names: &[String]) {
    let mut taken = vec![false; crates.len()];
    for across in [true, false] {
        for hi in 0..crates.len() {
            for lo in hi + 1..crates.len() {
                let (a, b) = (&crates[hi], &crates[lo]);
                if taken[hi] || taken[lo] || a.floor <= b.floor || a.dependency != b.dependency {
                    continue;
                }
                if a.edition2015 != b.edition2015
                    || a.crlf != b.crlf
                    || (across && (a.floor <= 64 || b.floor > 63))
                {
                    continue;
                }
                // The module file with the most attributes.
                let k = match (1..b.files.len())
                    .filter(|&k| b.files[k].0.contains("case"))
                    .max_by_key(|&k| b.files[k].1.matches("#[").count())
                {
                    Some(k) => k,
                    None => continue,
                };
                share(crates, names, hi, lo, k);
                taken[hi] = true;
                taken[lo] = true;
            }
        }
    }
}

/// Moves file `k` of crate `lo` into crate `hi`, which declares it too.
fn share(crates: &mut [Crate], names: &[String], hi: usize, lo: usize, k: usize) {
    let (path, text) = crates[lo].files.remove(k);
    let module = path
        .rsplit('/')
        .next()
        .unwrap()
        .trim_end_matches(".rs")
        .to_string();
    let shared = format!("shared_{}", module);
    let crlf = crates[lo].crlf;
    let line = |s: &str| {
        if crlf {
            s.replace('\n', "\r\n")
        } else {
            s.to_string()
        }
    };
    let declared = if path.starts_with("src/parts/") {
        format!("#[path = \"parts/{}.rs\"]\nmod {};\n", module, module)
    } else {
        format!("mod {};\n", module)
    };
    let main = &mut crates[lo].files[0].1;
    *main = main.replacen(
        &line(&declared),
        &line(&format!(
            "#[path = \"../../{}/src/{}.rs\"]\nmod {};\n",
            names[hi], shared, module
        )),
        1,
    );
    let main = &mut crates[hi].files[0].1;
    *main = main.replacen(
        &line("\nfn main() {\n"),
        &line(&format!("\nmod {};\n\nfn main() {{\n", shared)),
        1,
    );
    crates[hi].files.push((format!("src/{}.rs", shared), text));
    crates[hi].left += crates[lo].left;
}

/// The start of the names of this run's packages, which no other run shares.
fn member_prefix() -> String {
    format!("p{}_", std::process::id())
}

/// Removes what this run's packages left in a shared target folder, which
/// the next run would not use again.
fn forget_members(target: &Path) {
    let prefix = member_prefix();
    let debug = target.join("debug");
    for dir in &[
        debug.clone(),
        debug.join("deps"),
        debug.join(".fingerprint"),
        debug.join("build"),
    ] {
        for entry in fs::read_dir(dir).into_iter().flatten().flatten() {
            if entry.file_name().to_string_lossy().starts_with(&prefix) {
                let path = entry.path();
                let _ = fs::remove_dir_all(&path).or_else(|_| fs::remove_file(&path));
            }
        }
    }
}

/// The files of a crate, under a line that names each.
fn listing(files: &[(String, String)]) -> String {
    files
        .iter()
        .map(|(path, text)| format!("--- {}\n{}", path, text))
        .collect()
}

/// The files of `files` as they are now in the package at `dir`.
fn read_files(dir: &Path, files: &[(String, String)]) -> Vec<(String, String)> {
    files
        .iter()
        .map(|(path, _)| (path.clone(), read(&dir.join(path))))
        .collect()
}

/// The first seed of a run when none is given: the test command builds the
/// same crates each time, so that its verdict is the code's and not the
/// draw's. `KESTRELGATE_PROPERTY_SEED=random` draws new ones.
const DEFAULT_SEED: u64 = 0x6b65_7374_7265_6c67;

fn seed_from_env() -> Option<u64> {
    let text = env::var("KESTRELGATE_PROPERTY_SEED").unwrap_or_default();
    let text = text.trim();
    if text.is_empty() {
        return Some(DEFAULT_SEED);
    }
    if text == "random" {
        return None;
    }
    let parsed = match text.strip_prefix("0x") {
        Some(hex) => u64::from_str_radix(hex, 16),
        None => text.parse(),
    };
    Some(parsed.expect("KESTRELGATE_PROPERTY_SEED: a number, decimal or 0x hex"))
}

#[test]
fn fix_keeps_what_random_crates_print_and_is_idempotent() {
    let toolchains = toolchains();
    let replay = seed_from_env();
    let cases: usize = match env::var("KESTRELGATE_PROPERTY_CASES") {
        Ok(n) => n
            .trim()
            .parse()
            .expect("KESTRELGATE_PROPERTY_CASES: a number"),
        Err(_) if replay.is_some() && replay != Some(DEFAULT_SEED) => 1,
        Err(_) => BATCH,
    };
    let base = replay.unwrap_or_else(|| {
        let now = std::time::SystemTime::now()
            .duration_since(std::time::UNIX_EPOCH)
            .unwrap();
        Rng::new(now.as_nanos() as u64 ^ u64::from(std::process::id())).next()
    });
    let kinds = kinds();
    let root = Path::new(env!("CARGO_TARGET_TMPDIR"))
        .join("property")
        .join(format!("run-{}", std::process::id()));
    eprintln!(
        "property: {} crates from seed {:#x} on {}",
        cases,
        base,
        toolchains
            .iter()
            .map(|t| format!("{} (1.{})", t.label, t.version.minor))
            .collect::<Vec<_>>()
            .join(", ")
    );
    let mut totals = Totals {
        crates: 0,
        rewritten: 0,
        builds: BTreeMap::new(),
    };
    let mut faults = Vec::new();
    let seeds: Vec<u64> = (0..cases as u64).map(|i| base.wrapping_add(i)).collect();
    for batch in seeds.chunks(BATCH) {
        faults.extend(check_batch(&toolchains, batch, &kinds, &root, &mut totals));
    }
    eprintln!(
        "property: {} crates, {} decided gates, built on {}; {} faults",
        totals.crates,
        totals.rewritten,
        totals
            .builds
            .iter()
            .map(|(label, n)| format!("{} {}", label, n))
            .collect::<Vec<_>>()
            .join(", "),
        faults.len()
    );
    if !faults.is_empty() {
        let mut report = String::new();
        for (seed, fault) in &faults {
            writeln!(
                report,
                "{}\nreplay: KESTRELGATE_PROPERTY_SEED={:#x}\n",
                fault, seed
            )
            .unwrap();
        }
        panic!(
            "{} of {} crates went wrong (base seed {:#x}; kept in {}):\n\n{}",
            faults.len(),
            totals.crates,
            base,
            root.display(),
            report
        );
    }
    if env::var_os("KESTRELGATE_PROPERTY_KEEP").is_none() {
        let _ = fs::remove_dir_all(&root);
    }
    assert!(
        totals.rewritten > 0 || totals.crates < 3,
        "no crate had a gate to decide"
    );
}
