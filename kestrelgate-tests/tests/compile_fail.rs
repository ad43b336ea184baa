//! Malformed selectors, compiled by the compiler under test: each fixture
//! must give exactly one error, with the expected message, over exactly the
//! source marked `«like this»`.
//!
//! Every fixture is followed by a second `pub fn gated() {}`, so a gated item
//! that survived its error would show up as a duplicate definition. In a
//! selector attribute the keyword and the parentheses are the macro's own and
//! point at the whole attribute, its call site; the tokens inside keep theirs.

use kestrelgate_tests::{compile, compile_in, diagnostics, marked, scratch_dir, Diagnostic};
use std::sync::{Arc, Mutex};
use std::thread;

const KEYWORD: &str =
    "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all`";
const RELEASE: &str = "expected rustc release number, like 1.31";
const DATE: &str = "expected nightly date, like 2025-02-25";
const BOUND: &str = "expected rustc release number like 1.85, or nightly date like 2025-02-25";
const PAREN: &str = "expected `(`";
const UNEXPECTED: &str = "unexpected token";
const COMMA: &str = "expected `,`";
const DEPTH: &str = "selector nests more than 256 levels deep";
const CFG_EMPTY: &str = "expected a `#[cfg]` predicate in `cfg(..)`";
const CFG_ONE: &str = "`cfg(..)` takes one predicate: join several with `any(..)` or `all(..)`";

const CASES: &[(&str, &str)] = &[
    // No selector, or a selector that starts with no keyword.
    (KEYWORD, "pub const C: bool = «kestrelgate::cfg!()»;"),
    (KEYWORD, "pub const C: bool = «kestrelgate::cfg!(not())»;"),
    (KEYWORD, "«#[kestrelgate::not(not())]»\npub fn gated() {}"),
    (
        KEYWORD,
        "«#[kestrelgate::any(all(), not())]»\npub fn gated() {}",
    ),
    (KEYWORD, "pub const C: bool = kestrelgate::cfg!(«Stable»);"),
    (
        KEYWORD,
        "pub const C: bool = kestrelgate::cfg!(«r#stable»);",
    ),
    (
        KEYWORD,
        "pub const C: bool = kestrelgate::cfg!(«(stable)»);",
    ),
    (KEYWORD, "pub const C: bool = kestrelgate::cfg!(«1.34»);"),
    (
        KEYWORD,
        "pub const C: bool = kestrelgate::cfg!(any(stable, «[beta]»));",
    ),
    (
        KEYWORD,
        "#[kestrelgate::any(«,» stable)]\npub fn gated() {}",
    ),
    (
        KEYWORD,
        "#[kestrelgate::any(stable,«,» beta)]\npub fn gated() {}",
    ),
    (KEYWORD, "#[kestrelgate::not(«Beta»)]\npub fn gated() {}"),
    (
        KEYWORD,
        "#[kestrelgate::all(«\"stable\"»)]\npub fn gated() {}",
    ),
    // A keyword that needs parentheses and has none: without arguments an
    // attribute is only its keyword, with or without empty parentheses.
    (
        "expected `(` after `since`",
        "«#[kestrelgate::since]»\npub fn gated() {}",
    ),
    (
        "expected `(` after `before`",
        "«#[kestrelgate::before()]»\npub fn gated() {}",
    ),
    (
        "expected `(` after `not`",
        "«#[kestrelgate::not]»\npub fn gated() {}",
    ),
    (
        "expected `(` after `any`",
        "«#[kestrelgate::any()]»\npub fn gated() {}",
    ),
    (
        "expected `(` after `any`",
        "«#[kestrelgate::any]»\npub fn gated() {}",
    ),
    (
        "expected `(` after `all`",
        "«#[kestrelgate::all]»\npub fn gated() {}",
    ),
    (
        "expected `(` after `since`",
        "pub const C: bool = kestrelgate::cfg!(«since»);",
    ),
    (
        "expected `(` after `before`",
        "pub const C: bool = kestrelgate::cfg!(any(stable, «before»));",
    ),
    (
        "expected `(` after `not`",
        "#[kestrelgate::all(«not»)]\npub fn gated() {}",
    ),
    (
        PAREN,
        "pub const C: bool = kestrelgate::cfg!(since «[1.34]»);",
    ),
    (PAREN, "pub const C: bool = kestrelgate::cfg!(any «{}»);"),
    (PAREN, "pub const C: bool = kestrelgate::cfg!(not «beta»);"),
    (
        PAREN,
        "pub const C: bool = kestrelgate::cfg!(before «1.34»);",
    ),
    (PAREN, "#[kestrelgate::all(any «x»)]\npub fn gated() {}"),
    // Something left over, inside the parentheses or after the selector.
    (
        UNEXPECTED,
        "#[kestrelgate::since(1.34,«,»)]\npub fn gated() {}",
    ),
    (UNEXPECTED, "«#[kestrelgate::beta(1.0)]»\npub fn gated() {}"),
    (
        UNEXPECTED,
        "#[kestrelgate::not(stable, «beta»)]\npub fn gated() {}",
    ),
    (
        UNEXPECTED,
        "#[kestrelgate::stable(1.34 «x»)]\npub fn gated() {}",
    ),
    (
        UNEXPECTED,
        "#[kestrelgate::nightly(2025-01-01,«,»)]\npub fn gated() {}",
    ),
    (
        UNEXPECTED,
        "#[kestrelgate::since(2025-01-01«-»01)]\npub fn gated() {}",
    ),
    (
        UNEXPECTED,
        "pub const C: bool = kestrelgate::cfg!(stable «[x]»);",
    ),
    (
        UNEXPECTED,
        "pub const C: bool = kestrelgate::cfg!(stable(1.93) «x»);",
    ),
    (
        UNEXPECTED,
        "pub const C: bool = kestrelgate::cfg!(beta «(1.0)»);",
    ),
    (
        UNEXPECTED,
        "pub const C: bool = kestrelgate::cfg!(since(2025-01-01) «,»);",
    ),
    (
        UNEXPECTED,
        "pub const C: bool = kestrelgate::cfg!(not(beta «nightly»));",
    ),
    (
        UNEXPECTED,
        "pub const C: bool = kestrelgate::cfg!(before(1.34, «x»));",
    ),
    // Selectors in a list must be separated by commas.
    (
        COMMA,
        "#[kestrelgate::any(stable «beta»)]\npub fn gated() {}",
    ),
    (
        COMMA,
        "pub const C: bool = kestrelgate::cfg!(all(beta «nightly»));",
    ),
    (
        COMMA,
        "pub const C: bool = kestrelgate::cfg!(any(stable «;» beta));",
    ),
    (
        COMMA,
        "pub const C: bool = kestrelgate::cfg!(any(since(1.34) «(x)»));",
    ),
    // A malformed argument is reported over everything between its parentheses.
    (RELEASE, "#[kestrelgate::stable(«1»)]\npub fn gated() {}"),
    (
        RELEASE,
        "#[kestrelgate::since(«1.34.2.1»)]\npub fn gated() {}",
    ),
    (
        RELEASE,
        "#[kestrelgate::stable(«-1.34»)]\npub fn gated() {}",
    ),
    (
        RELEASE,
        "pub const C: bool = kestrelgate::cfg!(stable(«1.34.x»));",
    ),
    (
        RELEASE,
        "pub const C: bool = kestrelgate::cfg!(since(«2.0»));",
    ),
    (
        RELEASE,
        "pub const C: bool = kestrelgate::cfg!(stable(«1.65536»));",
    ),
    (
        RELEASE,
        "pub const C: bool = kestrelgate::cfg!(stable(«1.34f32»));",
    ),
    (
        RELEASE,
        "pub const C: bool = kestrelgate::cfg!(since(«1.34.»));",
    ),
    (
        RELEASE,
        "pub const C: bool = kestrelgate::cfg!(stable«()»);",
    ),
    (
        DATE,
        "#[kestrelgate::nightly(«2025-13-01»)]\npub fn gated() {}",
    ),
    (
        DATE,
        "#[kestrelgate::since(«3000-01-01»)]\npub fn gated() {}",
    ),
    (
        DATE,
        "pub const C: bool = kestrelgate::cfg!(nightly(«2025-01»));",
    ),
    (
        DATE,
        "pub const C: bool = kestrelgate::cfg!(nightly(«2025-01-32»));",
    ),
    (
        DATE,
        "pub const C: bool = kestrelgate::cfg!(nightly(«2025/01/01»));",
    ),
    (DATE, "pub const C: bool = kestrelgate::cfg!(before(«1»));"),
    (DATE, "pub const C: bool = kestrelgate::cfg!(nightly«()»);"),
    (BOUND, "#[kestrelgate::since(«x»)]\npub fn gated() {}"),
    (BOUND, "#[kestrelgate::before(«'x'»)]\npub fn gated() {}"),
    (
        BOUND,
        "pub const C: bool = kestrelgate::cfg!(since(«-1.34»));",
    ),
    (
        BOUND,
        "pub const C: bool = kestrelgate::cfg!(before(«\"1.34\"»));",
    ),
    (
        BOUND,
        "pub const C: bool = kestrelgate::cfg!(since(«x, y»));",
    ),
    (BOUND, "pub const C: bool = kestrelgate::cfg!(since«()»);"),
    // A macro of the user's named `compile_error` does not swallow the error:
    // the error's path leads to the compiler's own.
    (
        BOUND,
        "#[allow(unused_macros)]\nmacro_rules! compile_error { ($($t:tt)*) => {} }\n#[kestrelgate::since(«x»)]\npub fn gated() {}",
    ),
    (
        "expected `(` after `since`",
        "#[allow(unused_macros)]\nmacro_rules! compile_error { ($($t:tt)*) => {} }\n«#[kestrelgate::since]»\npub fn gated() {}",
    ),
    (
        KEYWORD,
        "#[allow(unused_macros)]\nmacro_rules! compile_error { ($($t:tt)*) => {} }\npub const C: bool = kestrelgate::cfg!(«Stable»);",
    ),
    (
        BOUND,
        "#[allow(unused_macros)]\nmacro_rules! compile_error { ($($t:tt)*) => {} }\n#[kestrelgate::attr(since(«x»), inline)]\npub fn gated() {}",
    ),
    // `attr` reads its arguments as written, so its errors point at the
    // user's own tokens, or at the whole attribute when the arguments end.
    (KEYWORD, "«#[kestrelgate::attr]»\npub fn gated() {}"),
    (KEYWORD, "«#[kestrelgate::attr()]»\npub fn gated() {}"),
    (KEYWORD, "#[kestrelgate::attr(«Stable», inline)]\npub fn gated() {}"),
    (
        "expected `(` after `since`",
        "#[kestrelgate::attr(«since»)]\npub fn gated() {}",
    ),
    (PAREN, "#[kestrelgate::attr(since«,» inline)]\npub fn gated() {}"),
    (
        BOUND,
        "#[kestrelgate::attr(since(«x»), inline)]\npub fn gated() {}",
    ),
    (COMMA, "«#[kestrelgate::attr(stable)]»\npub fn gated() {}"),
    (
        COMMA,
        "#[kestrelgate::attr(stable «repr»(C))]\npub fn gated() {}",
    ),
    (
        COMMA,
        "#[kestrelgate::attr(beta «(1.0)», inline)]\npub fn gated() {}",
    ),
    (
        "expected one or more attrs",
        "«#[kestrelgate::attr(stable,)]»\npub fn gated() {}",
    ),
    (
        UNEXPECTED,
        "#[kestrelgate::attr(stable, const,«,»)]\npub fn gated() {}",
    ),
    (
        UNEXPECTED,
        "#[kestrelgate::attr(stable, const «inline»)]\npub fn gated() {}",
    ),
    (
        "only allowed on a fn item",
        "#[kestrelgate::attr(since(1.0), «const»)]\n#[allow(non_camel_case_types)]\npub struct gated;",
    ),
    (
        "only allowed on a fn item",
        "#[kestrelgate::attr(since(1.0), «const»)]\npub mod gated {\n    pub fn f() {}\n}",
    ),
    // A malformed `cfg(P)` operand, wherever it stands. What P says is the
    // compiler's to judge; its shape is the selector's.
    (
        "expected `(` after `cfg`",
        "#[kestrelgate::any(nightly, «cfg»)]\npub fn gated() {}",
    ),
    (PAREN, "#[kestrelgate::all(cfg «[unix]»)]\npub fn gated() {}"),
    (CFG_EMPTY, "#[kestrelgate::not(cfg«()»)]\npub fn gated() {}"),
    (
        CFG_EMPTY,
        "pub const C: bool = kestrelgate::cfg!(any(beta, cfg(«,»)));",
    ),
    (
        CFG_ONE,
        "pub const C: bool = kestrelgate::cfg!(cfg(unix, «windows»));",
    ),
    (
        CFG_ONE,
        "#[kestrelgate::attr(all(stable, cfg(unix, «feature = \"x\", windows»)), inline)]\npub fn gated() {}",
    ),
    (
        COMMA,
        "#[kestrelgate::any(cfg(unix) «cfg»(windows))]\npub fn gated() {}",
    ),
    (
        "only allowed on a fn item",
        "#[kestrelgate::attr(cfg(unix), «const»)]\n#[allow(non_camel_case_types)]\npub struct gated;",
    ),
    // `cfg` is no keyword of the message, which stays as it was.
    (KEYWORD, "#[kestrelgate::any(«Cfg»(unix))]\npub fn gated() {}"),
];

/// Malformed gates inside a scope, each reported as the same gate on an item
/// would be, the call site being the gate itself. Its element is left out,
/// as an item under a malformed gate is; the rest of the scope's item stays.
const SCOPE_CASES: &[(&str, &str)] = &[
    (
        UNEXPECTED,
        "#[kestrelgate::scope]\npub fn scoped() {\n    #[kestrelgate::since(1.34,«,»)]\n    let _x = 1;\n}",
    ),
    (
        "expected `(` after `since`",
        "#[kestrelgate::scope]\npub fn scoped() -> u8 {\n    match 1 {\n        «#[kestrelgate::since]»\n        1 => 2,\n        _ => 0,\n    }\n}",
    ),
    (
        UNEXPECTED,
        "#[kestrelgate::scope]\npub struct Scoped {\n    «#[kestrelgate::beta(1.0)]»\n    pub x: u8,\n}",
    ),
    (
        KEYWORD,
        "#[kestrelgate::scope]\npub fn scoped(#[kestrelgate::not(«Beta»)] _x: u8) {}",
    ),
    (
        RELEASE,
        "#[kestrelgate::scope]\npub fn scoped<#[kestrelgate::stable(«1.x»)] T>() {}",
    ),
    (
        COMMA,
        "#[kestrelgate::scope]\npub enum Scoped {\n    «#[kestrelgate::attr(stable)]»\n    A,\n}",
    ),
    (
        "expected one or more attrs",
        "pub struct S;\n#[kestrelgate::scope]\nimpl S {\n    «#[kestrelgate::attr(stable,)]»\n    pub fn f() {}\n}",
    ),
    (
        COMMA,
        "#[derive(Default)]\npub struct P { pub x: u8 }\n#[kestrelgate::scope]\npub fn scoped() -> P {\n    P { #[::kestrelgate::any(stable «beta»)] x: 1, ..P::default() }\n}",
    ),
    (
        "expected a path to kestrelgate, like `kestrelgate` or `::kg`",
        "«#[kestrelgate::scope(kestrelgate::)]»\npub fn scoped() {}",
    ),
    (
        "expected a path to kestrelgate, like `kestrelgate` or `::kg`",
        "#[kestrelgate::scope(kestrelgate «.» x)]\npub fn scoped() {}",
    ),
];

/// In edition 2015 a path that starts with `::` is read from the crate's
/// root, so the error's path must still lead to the compiler's own macro.
const EDITION_2015_CASES: &[(&str, &str)] = &[
    (DATE, "#[kestrelgate::since(«1.x»)]\npub fn gated() {}"),
    (
        DATE,
        "#[allow(unused_macros)]\nmacro_rules! compile_error { ($($t:tt)*) => {} }\n#[kestrelgate::since(«1.x»)]\npub fn gated() {}",
    ),
];

/// `depth` nested `open`s around `inner`, as in `not(not(inner))`.
fn nest(open: &str, depth: usize, inner: &str) -> String {
    format!("{}{}{}", open.repeat(depth), inner, ")".repeat(depth))
}

/// Nesting is cut off at the keyword that goes past 256 levels; in an
/// attribute, the attribute's own keyword is the first level.
fn depth_cases() -> Vec<(&'static str, String)> {
    vec![
        (
            DEPTH,
            format!(
                "pub const C: bool = kestrelgate::cfg!({});",
                nest("not(", 256, "«not»(beta)")
            ),
        ),
        (
            DEPTH,
            format!(
                "pub const C: bool = kestrelgate::cfg!({});",
                nest("any(stable, ", 256, "«all»()")
            ),
        ),
        (
            DEPTH,
            format!(
                "#[kestrelgate::not({})]\npub fn gated() {{}}",
                nest("all(", 255, "«any»(beta)")
            ),
        ),
    ]
}

/// Compiles every case in `edition`, several at a time, and describes each
/// one that went wrong.
fn check(test: &str, edition: &'static str, cases: Vec<(&'static str, String)>) -> Vec<String> {
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), test);
    let queue = Arc::new(Mutex::new(cases.into_iter().enumerate()));
    let workers: Vec<_> = (0..8)
        .map(|_| {
            let (queue, dir) = (Arc::clone(&queue), dir.clone());
            thread::spawn(move || {
                let mut wrong = Vec::new();
                loop {
                    let next = queue.lock().unwrap().next();
                    let (i, (message, fixture)) = match next {
                        Some(case) => case,
                        None => return wrong,
                    };
                    let (source, range) = marked(&fixture);
                    let source = source + "\npub fn gated() {}\n";
                    let output = compile_in(
                        &dir,
                        edition,
                        &format!("case_{}", i),
                        &source,
                        &["--crate-type", "lib", "--emit", "metadata"],
                    );
                    let expected = Diagnostic {
                        level: "error".into(),
                        message: message.into(),
                        span: Some(range),
                    };
                    let got = diagnostics(&output);
                    if got != [expected.clone()] {
                        let shown: Vec<String> = got.iter().map(|d| describe(d, &source)).collect();
                        wrong.push(format!(
                            "{}\n  expected: {}\n  got: {}",
                            fixture,
                            describe(&expected, &source),
                            if shown.is_empty() {
                                "no diagnostic".to_string()
                            } else {
                                shown.join("; ")
                            }
                        ));
                    }
                }
            })
        })
        .collect();
    workers
        .into_iter()
        .flat_map(|worker| worker.join().unwrap())
        .collect()
}

/// A diagnostic with its byte range and the text that the range covers.
fn describe(d: &Diagnostic, source: &str) -> String {
    match d.span {
        Some((start, end)) => {
            let text = source.get(start..end).unwrap_or("<outside the fixture>");
            format!(
                "{} {:?} at {}..{} {:?}",
                d.level, d.message, start, end, text
            )
        }
        None => format!("{} {:?} without a span", d.level, d.message),
    }
}

#[test]
fn each_error_is_reported_once_at_its_tokens() {
    let cases = CASES
        .iter()
        .map(|&(message, fixture)| (message, fixture.to_string()))
        .collect();
    let wrong = check("compile_fail", "2018", cases);
    assert!(
        wrong.is_empty(),
        "{} of {} cases went wrong:\n\n{}",
        wrong.len(),
        CASES.len(),
        wrong.join("\n\n")
    );
}

#[test]
fn malformed_gates_in_a_scope_report_themselves() {
    let cases = SCOPE_CASES
        .iter()
        .map(|&(message, fixture)| {
            // The scope's item must stay, something else uses it, unless
            // the scope's own arguments are wrong, which leave it out.
            let uses = if fixture.contains("fn scoped(") && !fixture.contains("scope(") {
                "\npub fn uses() { let _ = scoped; }"
            } else {
                ""
            };
            (message, format!("{}{}", fixture, uses))
        })
        .collect();
    let wrong = check("compile_fail_scope", "2018", cases);
    assert!(wrong.is_empty(), "{}", wrong.join("\n\n"));
}

#[test]
fn errors_reach_the_compiler_in_edition_2015() {
    let cases = EDITION_2015_CASES
        .iter()
        .map(|&(message, fixture)| (message, fixture.to_string()))
        .collect();
    let wrong = check("compile_fail_2015", "2015", cases);
    assert!(wrong.is_empty(), "{}", wrong.join("\n\n"));
}

#[test]
fn nesting_deeper_than_the_limit_is_an_error() {
    let wrong = check("compile_fail_depth", "2018", depth_cases());
    assert!(wrong.is_empty(), "{}", wrong.join("\n\n"));
}

#[test]
fn nesting_up_to_the_limit_is_accepted() {
    let source = format!(
        "pub const C: bool = kestrelgate::cfg!({});\n#[kestrelgate::not({})]\npub fn gated() {{}}\n",
        nest("not(", 255, "not(beta)"),
        nest("any(", 254, "any(beta)"),
    );
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "compile_pass_depth");
    let output = compile(
        &dir,
        "deepest",
        &source,
        &["--crate-type", "lib", "--emit", "metadata"],
    );
    assert_eq!(diagnostics(&output), vec![]);
    assert!(output.status.success());
}
