//! The parallel front-end of a nightly compiler (`-Zthreads=8`) expands a
//! crate of 10,000 macro uses exactly as one thread does: the program built
//! each way prints every kept item and `cfg!` value, and both print what the
//! selectors mean for the compiler under test. The core and the bridge keep
//! nothing global, so calls on any threads cannot meet. On a compiler that is
//! not a nightly the test says so and passes.

use kestrelgate_tests::{compile, diagnostics, rustc, scratch_dir, Date, Version};
use std::fmt::Write;
use std::path::Path;
use std::process::Command;

/// Each row is used five times: two selector attributes, one `cfg!` and two `attr`s.
const ROWS: usize = 2_000;

/// One selector: the attribute's name, its arguments, and what it means.
struct Row {
    keyword: &'static str,
    args: Option<String>,
    holds: Box<dyn Fn(&Version) -> bool>,
}

impl Row {
    fn selector(&self) -> String {
        match &self.args {
            Some(args) => format!("{}({})", self.keyword, args),
            None => self.keyword.to_string(),
        }
    }
}

fn row(
    keyword: &'static str,
    args: Option<String>,
    holds: impl Fn(&Version) -> bool + 'static,
) -> Row {
    Row {
        keyword,
        args,
        holds: Box::new(holds),
    }
}

/// Selectors of every form, with releases and dates around any compiler's.
fn rows() -> Vec<Row> {
    (0..ROWS)
        .map(|i| {
            let minor = (i % 130) as u16;
            let date = Date::new(
                2024 + (i % 4) as u16,
                1 + (i % 12) as u8,
                1 + (i % 28) as u8,
            );
            match i % 8 {
                0 => row("since", Some(format!("1.{}", minor)), move |v| {
                    v.since_release(minor, None)
                }),
                1 => {
                    let patch = (i % 4) as u16;
                    row("before", Some(format!("1.{}.{}", minor, patch)), move |v| {
                        !v.since_release(minor, Some(patch))
                    })
                }
                2 => row("stable", Some(format!("1.{}", minor)), move |v| {
                    v.is_release(minor, None)
                }),
                3 => row("since", Some(date.to_string()), move |v| v.since_date(date)),
                4 => row("any", Some(format!("beta, since(1.{})", minor)), move |v| {
                    v.is_beta() || v.since_release(minor, None)
                }),
                5 => {
                    let upper = minor + 20;
                    row(
                        "all",
                        Some(format!("since(1.{}), before(1.{})", minor, upper)),
                        move |v| v.since_release(minor, None) && !v.since_release(upper, None),
                    )
                }
                6 => row("not", Some(format!("before({})", date)), move |v| {
                    v.since_date(date)
                }),
                _ if i % 16 == 7 => row("nightly", None, |v| v.is_nightly_or_dev()),
                _ => row("beta", None, |v| v.is_beta()),
            }
        })
        .collect()
}

/// A program that prints, for each row, the kept selector attribute, the
/// `cfg!` value and the kept `attr` item as `1` or `0`.
fn program(rows: &[Row]) -> String {
    let mut out = String::new();
    for (i, r) in rows.iter().enumerate() {
        let attribute = match &r.args {
            Some(args) => format!("{}({})", r.keyword, args),
            None => r.keyword.to_string(),
        };
        let selector = r.selector();
        // `cfg(any())` removes the item that `attr` puts it on.
        writeln!(
            out,
            "mod r{i} {{\n\
             #[kestrelgate::{attribute}] pub const A: bool = true;\n\
             #[kestrelgate::not({selector})] pub const A: bool = false;\n\
             pub const C: bool = kestrelgate::cfg!({selector});\n\
             #[kestrelgate::attr({selector}, cfg(any()))] pub const B: bool = false;\n\
             #[kestrelgate::attr(not({selector}), cfg(any()))] pub const B: bool = true;\n\
             }}",
            i = i,
            attribute = attribute,
            selector = selector
        )
        .unwrap();
    }
    writeln!(out, "const VALUES: [[bool; 3]; {}] = [", rows.len()).unwrap();
    for i in 0..rows.len() {
        writeln!(out, "    [r{i}::A, r{i}::C, r{i}::B],", i = i).unwrap();
    }
    out.push_str(
        "];\n\
         fn main() {\n\
             let mut out = String::new();\n\
             for row in VALUES.iter() {\n\
                 for &value in row.iter() {\n\
                     out.push(if value { '1' } else { '0' });\n\
                 }\n\
                 out.push('\\n');\n\
             }\n\
             print!(\"{}\", out);\n\
         }\n",
    );
    out
}

/// Builds the program with `threads` front-end threads and returns what it prints.
fn build_and_run(dir: &Path, source: &str, threads: usize) -> String {
    let name = format!("threads_{}", threads);
    let output = compile(dir, &name, source, &[&format!("-Zthreads={}", threads)]);
    assert!(
        output.status.success(),
        "building with {} threads failed: {:?}\n{}",
        threads,
        diagnostics(&output),
        String::from_utf8_lossy(&output.stderr)
    );
    let run = Command::new(dir.join(&name))
        .output()
        .unwrap_or_else(|e| panic!("cannot run {}: {}", name, e));
    assert!(run.status.success(), "{} failed", name);
    String::from_utf8(run.stdout).expect("the program prints ASCII")
}

#[test]
fn eight_front_end_threads_expand_as_one() {
    let version = Version::of_compiler_under_test();
    if !version.is_nightly_or_dev() {
        println!(
            "skipping parallel expansion: {} is no nightly, and -Zthreads needs one",
            rustc()
        );
        return;
    }
    let rows = rows();
    let source = program(&rows);
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "parallel");
    let one = build_and_run(&dir, &source, 1);
    let eight = build_and_run(&dir, &source, 8);
    let expected: String = rows
        .iter()
        .map(|r| {
            if (r.holds)(&version) {
                "111\n"
            } else {
                "000\n"
            }
        })
        .collect();
    let wrong: Vec<String> = one
        .lines()
        .zip(expected.lines())
        .zip(rows.iter())
        .filter(|((got, want), _)| got != want)
        .map(|((got, want), r)| format!("{}: got {}, expected {}", r.selector(), got, want))
        .collect();
    assert!(
        wrong.is_empty() && one.len() == expected.len(),
        "with one thread, for {:?}:\n{}",
        version,
        wrong.join("\n")
    );
    assert!(eight == one, "eight threads expanded otherwise than one");
}
