//! Every selector form, decided by the compiler that builds this test: each
//! row gates two definitions of one function under opposite selectors, so the
//! one that is kept must exist and the other must be gone, and compares both
//! the kept one and `cfg!` with what the selector means for the version that
//! `rustc -vV` reports.

use kestrelgate_tests::{Date, Version};

struct Row {
    selector: &'static str,
    kept: bool,
    cfg: bool,
    expected: fn(&Version) -> bool,
}

macro_rules! rows {
    ($($name:ident: [$keyword:ident $($argument:tt)*] => $expected:expr;)*) => {
        $(
            mod $name {
                #[kestrelgate::$keyword $($argument)*]
                pub fn kept() -> bool {
                    true
                }

                #[kestrelgate::not($keyword $($argument)*)]
                pub fn kept() -> bool {
                    false
                }

                pub const CFG: bool = kestrelgate::cfg!($keyword $($argument)*);
            }
        )*

        fn rows() -> Vec<Row> {
            vec![$(Row {
                selector: stringify!($keyword $($argument)*),
                kept: $name::kept(),
                cfg: $name::CFG,
                expected: $expected,
            }),*]
        }
    };
}

rows! {
    stable: [stable] => |v| v.is_stable();
    beta: [beta] => |v| v.is_beta();
    nightly: [nightly] => |v| v.is_nightly_or_dev();
    stable_1_31: [stable(1.31)] => |v| v.is_release(31, None);
    stable_1_31_0: [stable(1.31.0)] => |v| v.is_release(31, Some(0));
    stable_1_9999: [stable(1.9999)] => |v| v.is_release(9999, None);
    nightly_date: [nightly(2025-01-01)] => |v| v.nightly_date() == Some(Date::new(2025, 1, 1));
    nightly_date_unpadded: [nightly(2025-1-1)] => |v| v.nightly_date() == Some(Date::new(2025, 1, 1));
    since_1_0: [since(1.0)] => |v| v.since_release(0, None);
    since_1_31: [since(1.31)] => |v| v.since_release(31, None);
    since_1_34_2: [since(1.34.2)] => |v| v.since_release(34, Some(2));
    since_leading_zero: [since(1.031)] => |v| v.since_release(31, None);
    since_1_9999: [since(1.9999)] => |v| v.since_release(9999, None);
    since_1_65535_65535: [since(1.65535.65535)] => |v| v.since_release(65535, Some(65535));
    since_trailing_comma: [since(1.31,)] => |v| v.since_release(31, None);
    since_old_date: [since(2016-03-01)] => |v| v.since_date(Date::new(2016, 3, 1));
    since_far_date: [since(2999-12-31)] => |v| v.since_date(Date::new(2999, 12, 31));
    before_1_31: [before(1.31)] => |v| !v.since_release(31, None);
    before_1_9999: [before(1.9999)] => |v| !v.since_release(9999, None);
    before_old_date: [before(2016-03-01)] => |v| !v.since_date(Date::new(2016, 3, 1));
    before_far_date: [before(2999-12-31)] => |v| !v.since_date(Date::new(2999, 12, 31));
    not_stable: [not(stable)] => |v| !v.is_stable();
    not_not_beta: [not(not(beta))] => |v| v.is_beta();
    not_trailing_comma: [not(nightly,)] => |v| !v.is_nightly_or_dev();
    not_any_empty: [not(any())] => |_| true;
    not_all_empty: [not(all())] => |_| false;
    any_all_empty: [any(all())] => |_| true;
    all_any_empty: [all(any())] => |_| false;
    any_prerelease: [any(beta, nightly)] => |v| v.is_beta() || v.is_nightly_or_dev();
    any_trailing_comma: [any(stable,)] => |v| v.is_stable();
    any_channels: [any(stable, beta, nightly)] => |_| true;
    all_range: [all(since(1.31), before(1.9999))] => |v| v.since_release(31, None);
    all_contradiction: [all(stable, not(stable))] => |_| false;
    all_nested: [all(any(stable, beta), not(since(1.9999)),)] => |v| v.is_stable() || v.is_beta();
}

#[test]
fn each_selector_keeps_exactly_one_definition_and_agrees_with_cfg() {
    let version = Version::of_compiler_under_test();
    let mut wrong = Vec::new();
    for row in rows() {
        let expected = (row.expected)(&version);
        if row.kept != expected || row.cfg != expected {
            wrong.push(format!(
                "{}: kept {}, cfg! {}, expected {}",
                row.selector, row.kept, row.cfg, expected
            ));
        }
    }
    assert!(wrong.is_empty(), "for {:?}:\n{}", version, wrong.join("\n"));
}

// `cfg!` is a constant, so it can be checked before anything runs.
const _: () = assert!(!kestrelgate::cfg!(any()));
const _: () = assert!(kestrelgate::cfg!(all()));

#[test]
fn empty_lists_hold_for_all_and_never_for_any() {
    let values = [kestrelgate::cfg!(any()), kestrelgate::cfg!(all())];
    assert_eq!(values, [false, true]);
}

mod attributes {
    /// A kept item keeps the attributes and doc comments around the gate.
    #[kestrelgate::since(1.31)]
    #[derive(Debug, Clone, PartialEq)]
    /// Its doc comment comes after the gate.
    pub struct Point {
        pub x: i32,
    }

    #[kestrelgate::before(1.31)]
    #[derive(Debug)]
    pub struct Point;

    /// An empty argument list is no argument at all.
    #[kestrelgate::stable()]
    pub const STABLE: bool = true;

    #[kestrelgate::not(stable)]
    pub const STABLE: bool = false;
}

#[test]
fn kept_items_keep_their_own_attributes() {
    let p = attributes::Point { x: 3 };
    assert_eq!(p.clone(), attributes::Point { x: 3 });
    assert_eq!(format!("{:?}", p), "Point { x: 3 }");
    assert_eq!(attributes::STABLE, kestrelgate::cfg!(stable));
}

mod item_kinds {
    pub trait Answer {
        fn answer(&self) -> u32;
    }

    pub struct Unit;

    #[kestrelgate::since(1.31)]
    impl Answer for Unit {
        fn answer(&self) -> u32 {
            42
        }
    }

    #[kestrelgate::before(1.31)]
    impl Answer for Unit {
        fn answer(&self) -> u32 {
            0
        }
    }

    #[kestrelgate::since(1.31)]
    pub mod inner {
        pub static WORD: &str = "kept";
    }

    #[kestrelgate::before(1.31)]
    pub mod inner {
        pub static WORD: &str = "removed";
    }

    #[kestrelgate::since(1.31)]
    pub use self::inner::WORD as ALIAS;

    #[kestrelgate::before(1.31)]
    pub use self::Unit as ALIAS;

    #[kestrelgate::not(any())]
    pub enum Kept {
        Yes,
    }

    #[kestrelgate::all(any())]
    pub enum Kept {
        No,
    }
}

#[test]
fn every_kind_of_item_is_kept_or_removed_whole() {
    use item_kinds::Answer;
    assert_eq!(item_kinds::Unit.answer(), 42);
    assert_eq!(item_kinds::inner::WORD, "kept");
    assert_eq!(item_kinds::ALIAS, "kept");
    assert!(matches!(item_kinds::Kept::Yes, item_kinds::Kept::Yes));
}

/// A selector argument that arrives from a macro variable, wrapped in an
/// invisible group, reads as if written out.
macro_rules! since_release {
    ($release:expr) => {
        kestrelgate::cfg!(since($release))
    };
}

macro_rules! gate_since {
    ($release:expr, $name:ident) => {
        #[kestrelgate::since($release)]
        fn $name() -> bool {
            true
        }

        #[kestrelgate::before($release)]
        fn $name() -> bool {
            false
        }
    };
}

gate_since!(1.31, since_1_31_through_macro);
gate_since!(1.9999, since_1_9999_through_macro);

#[test]
fn arguments_from_macro_variables_are_read_through() {
    let version = Version::of_compiler_under_test();
    assert_eq!(since_release!(1.31), version.since_release(31, None));
    assert_eq!(since_release!(1.9999), version.since_release(9999, None));
    assert_eq!(since_1_31_through_macro(), version.since_release(31, None));
    assert_eq!(
        since_1_9999_through_macro(),
        version.since_release(9999, None)
    );
}
