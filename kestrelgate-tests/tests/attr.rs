//! `attr` through the compiler: attributes and `const` put on items when the
//! selector holds, and items left exactly as written when it does not.
//! `since(1.0)` holds and `before(1.0)` fails on every compiler.

use std::mem::align_of;

#[kestrelgate::attr(since(1.0), repr(align(8)))]
pub struct Aligned(pub u8, pub u8);

#[kestrelgate::attr(before(1.0), repr(align(8)))]
pub struct NotAligned(pub u8, pub u8);

// Several attributes in one `attr`, as `cfg_attr` takes them.
#[kestrelgate::attr(since(1.0), derive(Debug, PartialEq), repr(C), repr(align(16)))]
pub struct Several(u32);

#[test]
fn attributes_apply_only_when_the_selector_holds() {
    assert_eq!(align_of::<Aligned>(), 8);
    assert_eq!(align_of::<NotAligned>(), 1);
    assert_eq!(align_of::<Several>(), 16);
    assert_eq!(format!("{:?}", Several(3)), "Several(3)");
    assert_eq!(Several(3), Several(3));
}

// The attribute tokens follow the comma unexamined, `const` among them.
#[kestrelgate::attr(since(1.0), inline, allow(dead_code))]
fn not_const_but_inline() -> u32 {
    4
}

#[test]
fn attribute_tokens_pass_through() {
    assert_eq!(not_const_but_inline(), 4);
}

#[kestrelgate::attr(since(1.61), const)]
fn half(x: u32) -> u32 {
    x / 2
}

pub mod qualified {
    /// Documented, visible in the crate, unsafe and with an ABI.
    #[kestrelgate::attr(since(1.62), const)]
    #[inline]
    pub(crate) unsafe extern "C" fn triple(x: u32) -> u32 {
        x * 3
    }
}

// A visibility that arrives as a macro variable is read through its
// invisible group.
macro_rules! make_const {
    ($v:vis fn $name:ident() -> u32 $body:block) => {
        #[kestrelgate::attr(since(1.0), const)]
        $v fn $name() -> u32 $body
    };
}

make_const!(
    pub fn seven() -> u32 {
        7
    }
);

const HALF: u32 = half(10);
const TRIPLE: u32 = unsafe { qualified::triple(5) };
const SEVEN: u32 = seven();

#[test]
fn const_functions_work_in_const_contexts() {
    assert_eq!(HALF, 5);
    assert_eq!(TRIPLE, 15);
    assert_eq!(SEVEN, 7);
}

// A false selector leaves the item alone: not const, and `const` on a
// struct is not even tried.
#[kestrelgate::attr(before(1.0), const)]
fn runtime_only() -> u32 {
    1
}

#[kestrelgate::attr(before(1.0), const)]
pub struct Untouched;

#[test]
fn false_selectors_leave_items_untouched() {
    assert_eq!(runtime_only(), 1);
    let _ = Untouched;
}

// Macro variables in items made `const`. When `const` goes in front of the
// whole item, the compiler's own streams pass whole, so each variable reads
// as it would without the gate: a type with `+`, a whole item. Inside the
// item's groups they always do: an expression keeps its precedence. A
// visibility or a lifetime reads as its tokens alike.
pub trait Shape {
    fn sides(&self) -> u32;
}

pub struct Square;

impl Shape for Square {
    fn sides(&self) -> u32 {
        4
    }
}

macro_rules! built {
    ($v:vis, $lt:lifetime, $t:ty, $e:expr, $i:item) => {
        #[kestrelgate::attr(since(1.61), const)]
        fn shape() -> &'static $t {
            &Square
        }

        #[kestrelgate::attr(since(1.0), const)]
        pub fn bytes() -> [u32; $e] {
            [$e * 2; $e]
        }

        #[kestrelgate::attr(since(1.0), const)]
        $v fn first<$lt>(words: &$lt [u32]) -> Option<&$lt u32> {
            match words {
                [first, ..] => Some(first),
                [] => None,
            }
        }

        #[kestrelgate::attr(since(1.0), const)]
        $i
    };
}

built!(pub, 'a, dyn Shape + Sync, 2 + 3, unsafe fn doubled(x: u32) -> u32 { x * 2 });

const SHAPE: &(dyn Shape + Sync) = shape();
const BYTES: [u32; 5] = bytes();
const FIRST: Option<&u32> = first(&[7, 8]);
const DOUBLED: u32 = unsafe { doubled(21) };

#[test]
fn macro_variables_read_as_without_the_gate() {
    assert_eq!(SHAPE.sides(), 4);
    assert_eq!(BYTES, [10; 5]);
    assert_eq!(FIRST, Some(&7));
    assert_eq!(DOUBLED, 42);
}
