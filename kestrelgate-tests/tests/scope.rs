//! Gates inside `#[kestrelgate::scope]`, in every place where the compiler
//! takes `#[cfg]`, decided by the compiler that builds this test. Each place
//! holds twins under `nightly` and `not(nightly)` and reports which one it
//! kept, compared with what `rustc -vV` says; `since(1.65)` is a selector
//! that Debian's 1.63 decides the other way. An allowance that the compiler
//! calls unused would fail the build.

#![deny(unused_attributes)]
// Each compiler leaves one twin's helpers unused.
#![allow(unused_mut, unused_macros, unused_assignments, dead_code)]

use kestrelgate_tests::{compile, diagnostics, scratch_dir, Diagnostic, Version};
use std::mem::size_of;

#[kestrelgate::scope]
fn let_statement() -> bool {
    #[kestrelgate::nightly]
    let kept = true;
    #[kestrelgate::not(nightly)]
    let kept = false;
    kept
}

fn set(flag: &mut bool) {
    *flag = true;
}

#[kestrelgate::scope]
fn expression_statements() -> (bool, bool) {
    let mut call = false;
    let mut block = false;
    #[kestrelgate::nightly]
    set(&mut call);
    #[kestrelgate::nightly]
    {
        block = true;
    }
    (call, block)
}

macro_rules! set_flag {
    ($flag:ident) => {
        $flag = true
    };
}

#[kestrelgate::scope]
fn macro_statement() -> bool {
    let mut kept = false;
    // A macro call takes no lint attribute: the gate goes without one.
    #[kestrelgate::nightly]
    set_flag!(kept);
    kept
}

#[kestrelgate::scope]
fn item_statement() -> bool {
    #[kestrelgate::nightly]
    fn kept() -> bool {
        true
    }
    #[kestrelgate::not(nightly)]
    fn kept() -> bool {
        false
    }
    kept()
}

#[kestrelgate::scope]
fn match_arm(x: u8) -> bool {
    match x {
        #[kestrelgate::nightly]
        0 => true,
        #[kestrelgate::not(nightly)]
        0 => false,
        _ => unreachable!(),
    }
}

#[kestrelgate::scope]
#[allow(dead_code)]
struct Named {
    #[kestrelgate::nightly]
    on: u8,
    #[kestrelgate::not(nightly)]
    off: u16,
}

#[kestrelgate::scope]
fn struct_expression() -> Named {
    Named {
        #[kestrelgate::nightly]
        on: 1,
        #[kestrelgate::not(nightly)]
        off: 2,
    }
}

#[kestrelgate::scope]
#[allow(dead_code)]
struct Tuple(#[kestrelgate::nightly] u8, #[kestrelgate::not(nightly)] u16);

#[kestrelgate::scope]
#[allow(dead_code)]
union Union {
    #[kestrelgate::nightly]
    on: u8,
    #[kestrelgate::not(nightly)]
    off: u16,
}

#[kestrelgate::scope]
#[allow(dead_code)]
enum Variants {
    #[kestrelgate::nightly]
    On,
    #[kestrelgate::not(nightly)]
    Off,
    Fields(#[kestrelgate::nightly] u8, #[kestrelgate::not(nightly)] u16),
    Named {
        #[kestrelgate::nightly]
        on: u8,
        #[kestrelgate::not(nightly)]
        off: u16,
    },
}

#[kestrelgate::scope]
fn variant() -> bool {
    #[kestrelgate::nightly]
    let v = Variants::On;
    #[kestrelgate::not(nightly)]
    let v = Variants::Off;
    match v {
        #[kestrelgate::nightly]
        Variants::On => true,
        #[kestrelgate::not(nightly)]
        Variants::Off => false,
        _ => unreachable!(),
    }
}

#[kestrelgate::scope]
fn parameters(#[kestrelgate::nightly] on: bool, #[kestrelgate::not(nightly)] off: bool) -> bool {
    #[kestrelgate::nightly]
    let kept = on;
    #[kestrelgate::not(nightly)]
    let kept = !off;
    kept
}

#[kestrelgate::scope]
fn closure_parameters() -> bool {
    let kept = |#[kestrelgate::nightly] on: bool, #[kestrelgate::not(nightly)] off: bool| {
        #[kestrelgate::nightly]
        let kept = on;
        #[kestrelgate::not(nightly)]
        let kept = !off;
        kept
    };
    kept(true)
}

fn identity(kept: bool) -> bool {
    kept
}

#[kestrelgate::scope]
fn call_arguments() -> bool {
    identity(
        #[kestrelgate::nightly]
        true,
        #[kestrelgate::not(nightly)]
        false,
    )
}

#[kestrelgate::scope]
fn generic_parameters<
    #[kestrelgate::nightly] 'a,
    #[kestrelgate::nightly] const ON: bool,
    #[kestrelgate::not(nightly)] const OFF: bool,
>() -> bool {
    #[kestrelgate::nightly]
    let kept = ON;
    #[kestrelgate::not(nightly)]
    let kept = !OFF;
    kept
}

#[kestrelgate::scope]
trait Channel {
    #[kestrelgate::nightly]
    fn kept(&self) -> bool {
        true
    }
    #[kestrelgate::not(nightly)]
    fn kept(&self) -> bool {
        false
    }
    fn new_enough(&self) -> bool;
}

#[kestrelgate::scope]
impl Channel for () {
    #[kestrelgate::since(1.65)]
    fn new_enough(&self) -> bool {
        true
    }
    #[kestrelgate::before(1.65)]
    fn new_enough(&self) -> bool {
        false
    }
}

#[kestrelgate::scope]
fn attributes_one_by_one() -> (bool, bool) {
    // Each attribute of `attr` stands in a `cfg_attr` of its own, so the
    // `cfg` among them removes the element when the selector holds.
    #[kestrelgate::attr(nightly, allow(unused_mut), cfg(any()))]
    let kept = false;
    #[kestrelgate::attr(not(nightly), cfg(any()))]
    let kept = true;
    #[kestrelgate::attr(before(1.0), cfg(any()))]
    let untouched = true;
    (kept, untouched)
}

struct Consts;

#[kestrelgate::scope]
impl Consts {
    // `attr(…, const)` is left to `attr` itself, which runs on impl items.
    #[kestrelgate::attr(since(1.0), const)]
    fn seven() -> u32 {
        7
    }
}

const SEVEN: u32 = Consts::seven();

#[kestrelgate::scope]
mod nested {
    #[kestrelgate::nightly]
    pub const ITEM: bool = true;
    #[kestrelgate::not(nightly)]
    pub const ITEM: bool = false;

    #[kestrelgate::scope]
    pub fn inner() -> bool {
        #[kestrelgate::nightly]
        let kept = true;
        #[kestrelgate::not(nightly)]
        let kept = false;
        kept
    }
}

#[kestrelgate::scope]
fn untouched() -> (String, bool, bool) {
    // The input of a macro call is the macro's, and other attributes stay.
    let text: String = stringify!(
        #[kestrelgate::before(1.0)]
        x
    )
    .chars()
    .filter(|c| !c.is_whitespace())
    .collect();
    #[cfg(not(test))]
    let cfg = false;
    #[cfg(test)]
    let cfg = true;
    #[inline]
    fn attributed() -> bool {
        true
    }
    (text, cfg, attributed())
}

#[test]
fn every_place_keeps_the_element_whose_gate_holds() {
    let v = Version::of_compiler_under_test();
    let nightly = v.is_nightly_or_dev();
    let (call, block) = expression_statements();
    let (attribute, untouched_attr) = attributes_one_by_one();
    let rows: Vec<(&str, bool)> = vec![
        ("let statement", let_statement()),
        ("expression statement, a call", call),
        ("expression statement, a block", block),
        ("macro call statement", macro_statement()),
        ("item statement", item_statement()),
        ("match arm", match_arm(0)),
        ("named fields", size_of::<Named>() == 1),
        (
            "struct expression fields",
            size_of_val(&struct_expression()) == 1,
        ),
        ("tuple fields", size_of::<Tuple>() == 1),
        ("union fields", size_of::<Union>() == 1),
        ("variants", variant()),
        (
            "variant fields",
            size_of::<Variants>() == size_of::<(u8, u8)>(),
        ),
        ("fn parameters", parameters(true)),
        ("closure parameters", closure_parameters()),
        ("call arguments", call_arguments()),
        ("generic parameters", generic_parameters::<true>()),
        ("trait items", ().kept()),
        ("attr's attributes", attribute),
        ("gated item in a scope", nested::ITEM),
        ("nested scope", nested::inner()),
    ];
    let wrong: Vec<&str> = rows
        .iter()
        .filter(|&&(_, kept)| kept != nightly)
        .map(|&(place, _)| place)
        .collect();
    assert!(
        wrong.is_empty(),
        "nightly is {}, but not at {:?}",
        nightly,
        wrong
    );
    assert_eq!(().new_enough(), v.since_release(65, None), "impl items");
    assert!(untouched_attr, "attr whose selector fails");
    assert_eq!(SEVEN, 7);
}

fn size_of_val<T>(_: &T) -> usize {
    size_of::<T>()
}

#[test]
fn macro_input_and_other_attributes_are_left_alone() {
    assert_eq!(
        untouched(),
        ("#[kestrelgate::before(1.0)]x".to_string(), true, true)
    );
}

/// Compiles `source` as a library with the compiler under test and `args`,
/// and gives what it reported.
fn reported(test: &str, source: &str, args: &[&str]) -> Vec<Diagnostic> {
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), test);
    let mut all = vec!["--crate-type", "lib", "--emit", "metadata"];
    all.extend_from_slice(args);
    diagnostics(&compile(&dir, test, source, &all))
}

#[test]
fn a_renamed_dependency_names_its_path() {
    let library = kestrelgate_tests::proc_macro_library();
    let extern_arg = format!("kg={}", library.display());
    let source = "#![deny(warnings)]\n\
        #[kg::scope(kg)]\n\
        pub fn renamed() -> u8 {\n    \
            #[kg::since(1.0)]\n    let x = 1;\n    \
            #[::kg::before(1.0)]\n    let x = 2;\n    \
            x\n}\n\
        pub const _KEPT: fn() -> u8 = renamed;\n";
    assert_eq!(
        reported("scope_renamed", source, &["--extern", &extern_arg]),
        vec![]
    );
}

#[test]
fn each_malformed_gate_reports_itself() {
    let source = "#[kestrelgate::scope]\n\
        pub fn two() {\n    \
            #[kestrelgate::since(1.x)]\n    let _a = 1;\n    \
            #[kestrelgate::since(1.0)]\n    let _b = 2;\n    \
            #[kestrelgate::nightly(x)]\n    let _c = 3;\n}\n";
    let messages: Vec<(String, String)> = reported("scope_two_errors", source, &[])
        .into_iter()
        .map(|d| {
            let (start, end) = d.span.expect("a span");
            (d.message, source[start..end].to_string())
        })
        .collect();
    assert_eq!(
        messages,
        vec![
            (
                "expected nightly date, like 2025-02-25".to_string(),
                "1.x".to_string()
            ),
            (
                "expected nightly date, like 2025-02-25".to_string(),
                "x".to_string()
            ),
        ]
    );
}

/// Gates with `cfg(P)` operands in each place, as a program whose `main`
/// prints, one a line, whether each place kept the element that the
/// selector calls for; a warning, an unused allowance among them, fails the
/// build.
const CFG_OPERANDS: &str = r#"#![deny(warnings)]
// The macro, the `mut` and the first value serve only one build.
#![allow(dead_code, unused_macros, unused_mut, unused_assignments)]
use std::mem::size_of;

macro_rules! set {
    ($flag:ident) => {
        $flag = true
    };
}

#[kestrelgate::scope]
fn statements() -> (bool, bool, bool) {
    #[kestrelgate::any(nightly, cfg(feature = "kg"))]
    let either = true;
    #[kestrelgate::not(any(nightly, cfg(feature = "kg")))]
    let either = false;
    #[kestrelgate::all(since(1.0), cfg(not(feature = "kg")))]
    let off = true;
    #[kestrelgate::any(before(1.0), cfg(feature = "kg"))]
    let off = false;
    let mut called = false;
    #[kestrelgate::all(since(1.0), cfg(feature = "kg"))]
    set!(called);
    (either, off, called)
}

#[kestrelgate::scope]
struct Fields {
    #[kestrelgate::attr(all(since(1.0), cfg(feature = "kg")), doc = "gone with kg", cfg(any()))]
    wide: u32,
    #[kestrelgate::attr(all(before(1.0), cfg(feature = "kg")), cfg(any()))]
    narrow: u8,
}

#[kestrelgate::scope]
enum Variants {
    #[kestrelgate::not(cfg(feature = "kg"))]
    Wide(u32),
    Narrow(u8),
}

#[kestrelgate::scope]
fn places<#[kestrelgate::all(since(1.0), cfg(feature = "kg"))] const ON: bool>(
    #[kestrelgate::not(all(since(1.0), cfg(feature = "kg")))] off: bool,
) -> (bool, bool) {
    #[kestrelgate::all(since(1.0), cfg(feature = "kg"))]
    let kept = ON;
    #[kestrelgate::not(all(since(1.0), cfg(feature = "kg")))]
    let kept = !off;
    let arm = match 0 {
        #[kestrelgate::any(stable, beta, nightly, cfg(feature = "kg"))]
        0 => true,
        _ => false,
    };
    (kept, arm)
}

#[kestrelgate::scope]
fn item() -> bool {
    #[kestrelgate::all(since(1.0), cfg(feature = "kg"))]
    fn on() -> bool {
        true
    }
    #[kestrelgate::not(all(since(1.0), cfg(feature = "kg")))]
    fn on() -> bool {
        false
    }
    on()
}

#[cfg(feature = "kg")]
fn places_called() -> (bool, bool) {
    places::<true>()
}

#[cfg(not(feature = "kg"))]
fn places_called() -> (bool, bool) {
    places(true)
}

fn main() {
    let (either, off, called) = statements();
    let (kept, arm) = places_called();
    println!("{}", either);
    println!("{}", !off);
    println!("{}", called);
    println!("{}", size_of::<Fields>() == 1);
    println!("{}", size_of::<Variants>() == 1);
    println!("{}", kept);
    println!("{}", arm);
    println!("{}", item());
}
"#;

#[test]
fn the_compiler_decides_the_cfg_operands_of_gates() {
    let v = Version::of_compiler_under_test();
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "scope_cfg_operands");
    let mut wrong = Vec::new();
    for &on in &[false, true] {
        let name = format!("scope_cfg_{}", on);
        let mut args = vec!["--crate-type", "bin"];
        if on {
            args.extend(["--cfg", "feature=\"kg\""]);
        }
        let output = compile(&dir, &name, CFG_OPERANDS, &args);
        assert!(
            output.status.success(),
            "the fixture with kg {} does not build: {:#?}",
            on,
            diagnostics(&output)
        );
        let run = std::process::Command::new(dir.join(&name))
            .output()
            .expect("the fixture runs");
        let got: Vec<String> = String::from_utf8_lossy(&run.stdout)
            .lines()
            .map(String::from)
            .collect();
        // What each line must say: the first for `any(nightly, ..)`, the
        // arm always, every other for the feature.
        let mut want = vec![v.is_nightly_or_dev() || on];
        want.extend([on; 5]);
        want.extend([true, on]);
        let want: Vec<String> = want.iter().map(bool::to_string).collect();
        if got != want {
            wrong.push(format!("with kg {}: {:?}, expected {:?}", on, got, want));
        }
    }
    assert!(wrong.is_empty(), "for {:?}:\n{}", v, wrong.join("\n"));
}
