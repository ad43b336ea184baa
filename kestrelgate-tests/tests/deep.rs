//! Deep and huge input through the real compiler: selectors nested tens of
//! thousands deep, a list of a hundred thousand selectors, items of several
//! megabytes and nests of invisible groups from `macro_rules!`. Each crate
//! must either build or end in exactly one clean error; the compiler never
//! aborts, overflows its stack, reports an internal error or a panicked macro.
//!
//! Past about 10,000 nested delimiters the compiler's own parser overflows
//! its default stack before any macro runs, so those crates are compiled with
//! `RUST_MIN_STACK` at 128 MiB: what they test is the library, whose nesting
//! is bounded by its depth limit and which recurses no deeper than that.
//! `since(1.0)` holds and `before(1.0)` fails on every compiler.

use kestrelgate_tests::{compiler_for, diagnostics, rustc, scratch_dir};
use std::path::{Path, PathBuf};
use std::process::Output;
use std::sync::{Arc, Mutex};
use std::thread;

const DEPTH: &str = "selector nests more than 256 levels deep";

/// From this many nested delimiters on, the compiler gets a larger stack.
const DEEP_FOR_THE_PARSER: usize = 10_000;
const PARSER_STACK: &str = "134217728";

/// One generated crate and what it must end in: `None` to build, or the one
/// error message it must report.
struct Case {
    name: String,
    source: String,
    nesting: usize,
    error: Option<&'static str>,
}

fn case(name: &str, nesting: usize, error: Option<&'static str>, source: String) -> Case {
    Case {
        name: name.to_string(),
        source,
        nesting,
        error,
    }
}

/// `depth` nested `keyword(`s around `inner`.
fn nest(keyword: &str, depth: usize, inner: &str) -> String {
    format!(
        "{}{}{}",
        format!("{}(", keyword).repeat(depth),
        inner,
        ")".repeat(depth)
    )
}

/// Compiles `source` as a library crate the way `kestrelgate_tests::compile`
/// does, with the larger stack when its nesting needs it.
fn compile_lib(dir: &Path, name: &str, source: &str, nesting: usize) -> Output {
    let mut command = compiler_for(dir, "2018", name, source);
    command
        .args(["--crate-type", "lib", "--emit", "metadata"])
        .env_remove("RUST_MIN_STACK");
    if nesting >= DEEP_FOR_THE_PARSER {
        command.env("RUST_MIN_STACK", PARSER_STACK);
    }
    command
        .output()
        .unwrap_or_else(|e| panic!("cannot run {}: {}", rustc(), e))
}

/// What is wrong with how the compiler ended on `case`, if anything.
fn judge(case: &Case, output: &Output) -> Option<String> {
    let stderr = String::from_utf8_lossy(&output.stderr);
    let crashes = [
        "panicked",
        "internal compiler error",
        "overflowed its stack",
        "stack overflow",
        "SIGSEGV",
        "SIGABRT",
    ];
    if let Some(sign) = crashes.iter().find(|sign| stderr.contains(*sign)) {
        return Some(format!("the compiler reported {:?}", sign));
    }
    let expected_code = if case.error.is_some() { 1 } else { 0 };
    if output.status.code() != Some(expected_code) {
        return Some(format!("the compiler ended with {}", output.status));
    }
    let errors: Vec<String> = diagnostics(output)
        .into_iter()
        .filter(|d| d.level == "error")
        .map(|d| d.message)
        .collect();
    let expected: Vec<String> = case.error.iter().map(|m| m.to_string()).collect();
    if errors != expected {
        return Some(format!("errors {:?}, expected {:?}", errors, expected));
    }
    None
}

/// Compiles every case, several at a time, and describes each one that went wrong.
fn check(test: &str, cases: Vec<Case>) {
    let dir: PathBuf = scratch_dir(env!("CARGO_TARGET_TMPDIR"), test);
    let total = cases.len();
    let queue = Arc::new(Mutex::new(cases.into_iter()));
    let workers: Vec<_> = (0..4)
        .map(|_| {
            let (queue, dir) = (Arc::clone(&queue), dir.clone());
            thread::spawn(move || {
                let mut wrong = Vec::new();
                while let Some(case) = queue.lock().unwrap().next() {
                    let output = compile_lib(&dir, &case.name, &case.source, case.nesting);
                    if let Some(problem) = judge(&case, &output) {
                        wrong.push(format!("{}: {}", case.name, problem));
                    }
                }
                wrong
            })
        })
        .collect();
    let wrong: Vec<String> = workers
        .into_iter()
        .flat_map(|worker| worker.join().unwrap())
        .collect();
    assert!(
        wrong.is_empty(),
        "{} of {} crates went wrong:\n{}",
        wrong.len(),
        total,
        wrong.join("\n")
    );
}

#[test]
fn selectors_nested_thousands_deep_end_in_the_depth_error() {
    let mut cases = Vec::new();
    for &depth in &[1_000, 10_000, 50_000] {
        for &keyword in &["not", "any", "all"] {
            let selector = nest(keyword, depth, "stable");
            // An attribute's own keyword is its first level.
            let attribute_args = nest(keyword, depth - 1, "stable");
            cases.push(case(
                &format!("cfg_{}_{}", keyword, depth),
                depth,
                Some(DEPTH),
                format!("pub const C: bool = kestrelgate::cfg!({});\n", selector),
            ));
            cases.push(case(
                &format!("attribute_{}_{}", keyword, depth),
                depth,
                Some(DEPTH),
                format!(
                    "#[kestrelgate::{}({})]\npub fn gated() {{}}\npub fn gated() {{}}\n",
                    keyword, attribute_args
                ),
            ));
            cases.push(case(
                &format!("attr_{}_{}", keyword, depth),
                depth,
                Some(DEPTH),
                format!(
                    "#[kestrelgate::attr({}, inline)]\npub fn gated() {{}}\npub fn gated() {{}}\n",
                    selector
                ),
            ));
        }
    }
    check("deep_nesting", cases);
}

#[test]
fn a_hundred_thousand_selectors_in_one_list_are_decided() {
    // One member decides each list, the last of a hundred thousand.
    let any = format!("any({}since(1.0))", "before(1.0), ".repeat(99_999));
    let all = format!("all({}before(1.0))", "since(1.0), ".repeat(99_999));
    let source = format!(
        "const _: () = assert!(kestrelgate::cfg!({any}));\n\
         const _: () = assert!(!kestrelgate::cfg!({all}));\n\
         #[kestrelgate::{any}]\npub fn kept() {{}}\npub fn uses_kept() {{ kept() }}\n\
         #[kestrelgate::{all}]\npub fn removed() {{}}\npub fn removed() {{}}\n\
         #[kestrelgate::attr({any}, cfg(any()))]\npub struct Removed;\npub struct Removed;\n",
        any = any,
        all = all
    );
    check("wide_list", vec![case("wide", 1, None, source)]);
}

#[test]
fn items_of_several_megabytes_pass_through() {
    // Three megabytes in one string and a million in the array's tokens.
    let body = format!(
        "{{ let text: &str = \"{}\"; let numbers = [{}]; text.len() + numbers.len() }}",
        "kestrelgate ".repeat(250_000),
        "7u8, ".repeat(200_000)
    );
    let expected = 3_000_000 + 200_000;
    let source = format!(
        "#[kestrelgate::since(1.0)]\npub fn kept() -> usize {body}\n\
         #[kestrelgate::attr(since(1.0), inline)]\npub fn inlined() -> usize {body}\n\
         #[kestrelgate::attr(since(1.0), const)]\npub fn constant() -> usize {body}\n\
         const _: () = assert!(constant() == {expected});\n\
         pub fn uses() -> usize {{ kept() + inlined() }}\n",
        body = body,
        expected = expected
    );
    assert!(source.len() > 4_000_000);
    check("large_item", vec![case("large", 1, None, source)]);
}

#[test]
fn invisible_groups_nested_by_macro_rules_are_read_through() {
    // Each expansion wraps the selector in `not(...)` around the invisible
    // group of its `expr` fragment, up to and past the depth limit.
    let grow = |name: &str, levels: usize, error: Option<&'static str>| {
        case(
            name,
            levels,
            error,
            format!(
                "#![recursion_limit = \"{limit}\"]\n\
                 macro_rules! grow {{\n\
                     (() $e:expr) => {{ kestrelgate::cfg!($e) }};\n\
                     ((x $($n:tt)*) $e:expr) => {{ grow!(($($n)*) not($e)) }};\n\
                 }}\n\
                 const _: () = assert!(grow!(({xs}) since(1.0)) == {expected});\n",
                limit = levels + 16,
                xs = "x ".repeat(levels),
                // `since(1.0)` holds, and each `not` turns it over.
                expected = levels % 2 == 0
            ),
        )
    };
    // A thousand invisible groups around a return type: `const` goes in
    // front of `fn`, and the rest of the item is read through them.
    let levels = 1_000;
    let item = case(
        "item_1000",
        levels,
        None,
        format!(
            "#![recursion_limit = \"{limit}\"]\n\
             macro_rules! wrap {{\n\
                 (() $v:vis $t:ty) => {{\n\
                     #[kestrelgate::attr(since(1.0), const)]\n\
                     $v fn deep() -> $t {{ None }}\n\
                 }};\n\
                 ((x $($n:tt)*) $v:vis $t:ty) => {{ wrap!(($($n)*) $v Option<$t>); }};\n\
             }}\n\
             wrap!(({xs}) pub u8);\n\
             const _: () = assert!(deep().is_none());\n",
            limit = levels + 16,
            xs = "x ".repeat(levels)
        ),
    );
    check(
        "invisible_groups",
        vec![
            grow("selector_255", 255, None),
            grow("selector_256", 256, None),
            grow("selector_300", 300, Some(DEPTH)),
            item,
        ],
    );
}
