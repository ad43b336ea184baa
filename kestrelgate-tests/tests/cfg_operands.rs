//! Selectors with `cfg(P)` operands, compiled and run by the compiler under
//! test with and without `--cfg kg_on`: the version operands are decided by
//! the library, P by the compiler's own `#[cfg]`, so every macro form must
//! agree with what the selector means for both.

use kestrelgate_tests::json::Json;
use kestrelgate_tests::{compile, diagnostics, marked, scratch_dir, Diagnostic, Version};
use std::process::Command;

/// Selectors, each starting with `any`, `all` or `not` so that it is also a
/// selector attribute, with what it means for the version and `kg_on`.
fn rows(v: &Version) -> Vec<(String, bool)> {
    let m = v.minor;
    let mut rows = Vec::new();
    for &on in &[false, true] {
        let nightly = v.is_nightly_or_dev();
        rows.push((format!("{} any(nightly, cfg(kg_on))", on), nightly || on));
        rows.push((format!("{} all(since(1.{}), cfg(kg_on))", on, m), on));
        rows.push((format!("{} all(since(1.{}), cfg(kg_on))", on, m + 1), false));
        rows.push((format!("{} not(cfg(kg_on))", on), !on));
        rows.push((format!("{} any(before(1.0), cfg(not(kg_on)),)", on), !on));
        rows.push((
            format!(
                "{} all(cfg(kg_value = \"x\"), cfg(any(unix, not(unix))), stable)",
                on
            ),
            on && v.is_stable(),
        ));
        rows.push((
            format!(
                "{} any(all(beta, cfg(kg_on)), not(any(cfg(kg_on), nightly)))",
                on
            ),
            (v.is_beta() && on) || !(on || nightly),
        ));
    }
    rows
}

/// A program of the rows for one `kg_on`: each selector as twin functions
/// under it and its negation, `cfg!` of it, `attr` adding two attributes
/// (one of them `repr(align(16))`, which shows), and `attr(…, const)`, used
/// in a `const` exactly where it should hold.
fn program(rows: &[(&str, bool)]) -> String {
    let mut source = String::from("#![allow(dead_code)]\nuse std::mem::align_of;\n");
    let mut main = String::from("fn main() {\n");
    for (i, &(s, expected)) in rows.iter().enumerate() {
        source += &format!(
            "#[kestrelgate::{s}]\nfn row_{i}() -> bool {{ true }}\n\
             #[kestrelgate::not({s})]\nfn row_{i}() -> bool {{ false }}\n\
             #[kestrelgate::attr({s}, derive(Clone), repr(align(16)))]\nstruct Aligned{i}(u8);\n\
             #[kestrelgate::attr({s}, const)]\npub fn seven_{i}() -> u32 {{ 7 }}\n",
            s = s,
            i = i
        );
        if expected {
            source += &format!("const SEVEN_{i}: u32 = seven_{i}();\n", i = i);
        }
        main += &format!(
            "    println!(\"{{}} {{}} {{}} {{}}\", row_{i}(), kestrelgate::cfg!({s}), align_of::<Aligned{i}>() == 16, seven_{i}());\n",
            s = s,
            i = i
        );
    }
    source + &main + "}\n"
}

#[test]
fn the_compiler_decides_the_cfg_operands() {
    let version = Version::of_compiler_under_test();
    let rows = rows(&version);
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "cfg_operands");
    let mut wrong = Vec::new();
    for &on in &[false, true] {
        let prefix = format!("{} ", on);
        let these: Vec<(&str, bool)> = rows
            .iter()
            .filter_map(|(row, expected)| row.strip_prefix(&prefix).map(|s| (s, *expected)))
            .collect();
        let name = format!("cfg_operands_{}", on);
        let mut args = vec!["--crate-type", "bin"];
        if on {
            args.extend(["--cfg", "kg_on", "--cfg", "kg_value=\"x\""]);
        }
        let output = compile(&dir, &name, &program(&these), &args);
        assert!(
            output.status.success(),
            "the fixture with kg_on {} does not build: {:#?}",
            on,
            diagnostics(&output)
        );
        let run = Command::new(dir.join(&name))
            .output()
            .expect("the fixture runs");
        let stdout = String::from_utf8_lossy(&run.stdout);
        let lines: Vec<&str> = stdout.lines().collect();
        assert_eq!(lines.len(), these.len(), "one line per row");
        for ((selector, expected), line) in these.iter().zip(lines) {
            let want = format!("{e} {e} {e} 7", e = expected);
            if line != want {
                wrong.push(format!(
                    "{} with kg_on {}: kept, cfg!, aligned, seven = {}, expected {}",
                    selector, on, line, want
                ));
            }
        }
    }
    assert!(wrong.is_empty(), "for {:?}:\n{}", version, wrong.join("\n"));
}

/// Each fixture marks the user's P, where the compiler's own report on P
/// must point, whatever its words on this compiler: as the primary span
/// (1.63) or as a label of its own (later compilers, whose primary span is
/// the whole attribute, as for a `#[cfg]` the user wrote).
const THE_COMPILERS_OWN: &[&str] = &[
    "#[kestrelgate::any(nightly, cfg(feature = «1»))]\npub fn gated() {}",
    "pub const C: bool = kestrelgate::cfg!(all(stable, cfg(feature = «1»)));",
    "#[kestrelgate::attr(not(cfg(feature = «1»)), inline)]\npub fn gated() {}",
    "#[kestrelgate::attr(not(cfg(feature = «1»)), const)]\npub fn gated() {}",
];

#[test]
fn the_compiler_reports_a_malformed_predicate_at_the_users_text() {
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "cfg_operands_own");
    let mut wrong = Vec::new();
    for (i, fixture) in THE_COMPILERS_OWN.iter().enumerate() {
        let (source, range) = marked(fixture);
        let output = compile(
            &dir,
            &format!("own_{}", i),
            &source,
            &["--crate-type", "lib", "--emit", "metadata"],
        );
        let first_error = String::from_utf8_lossy(&output.stderr)
            .lines()
            .filter_map(Json::parse)
            .find(|d| d.get("level").and_then(Json::as_str) == Some("error"));
        let spans: Vec<(usize, usize)> = first_error
            .iter()
            .flat_map(|d| d.get("spans").map_or(&[][..], Json::as_array))
            .filter_map(|s| {
                Some((
                    s.get("byte_start")?.as_usize()?,
                    s.get("byte_end")?.as_usize()?,
                ))
            })
            .collect();
        if output.status.success() || !spans.contains(&range) {
            wrong.push(format!("{}\n  got: {:?}", fixture, diagnostics(&output)));
        }
    }
    assert!(wrong.is_empty(), "{}", wrong.join("\n\n"));
}

#[test]
fn check_cfg_reports_an_unknown_name_at_the_users_text() {
    let version = Version::of_compiler_under_test();
    // `--check-cfg` is stable from 1.80 on.
    if version.minor < 80 {
        return;
    }
    let fixtures = [
        "#[kestrelgate::any(nightly, cfg(«kg_typo»))]\npub fn gated() {}",
        "pub const C: bool = kestrelgate::cfg!(all(stable, cfg(«kg_typo»)));",
        "#[kestrelgate::attr(not(cfg(«kg_typo»)), inline)]\npub fn gated() {}",
        "#[kestrelgate::attr(all(since(1.0), cfg(«kg_typo»)), const)]\npub fn gated() {}",
    ];
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "cfg_operands_check");
    let mut wrong = Vec::new();
    for (i, fixture) in fixtures.iter().enumerate() {
        let (source, range) = marked(fixture);
        let output = compile(
            &dir,
            &format!("check_{}", i),
            &source,
            &[
                "--crate-type",
                "lib",
                "--emit",
                "metadata",
                "--check-cfg",
                "cfg(kg_on)",
            ],
        );
        // Less the closing count of warnings, which has no span.
        let got: Vec<Diagnostic> = diagnostics(&output)
            .into_iter()
            .filter(|d| d.span.is_some())
            .collect();
        let reported = !got.is_empty()
            && got.iter().all(|d| {
                d.level == "warning"
                    && d.message == "unexpected `cfg` condition name: `kg_typo`"
                    && d.span == Some(range)
            });
        if !output.status.success() || !reported {
            wrong.push(format!("{}\n  got: {:?}", fixture, got));
        }
    }
    assert!(wrong.is_empty(), "{}", wrong.join("\n\n"));
}
