//! Selectors at the edges of the compiler's own version: the release numbers
//! and nightly dates in these fixtures are taken from `rustc -vV` of the
//! compiler under test, so each run probes just below, at and just above it.

use kestrelgate_tests::{compile, diagnostics, scratch_dir, Channel, Date, Version};
use std::process::Command;

/// Selectors written around `v`, each with what it means for `v`.
fn rows(v: &Version) -> Vec<(String, bool)> {
    let (m, p) = (v.minor, v.patch);
    let stable = v.is_stable();
    // A nightly is probed at its own date; other channels at a date they never have.
    let d = v.nightly_date().unwrap_or(Date::new(2025, 2, 25));
    let next = d.next_day();
    let earlier = Date::new(d.year - 1, 1, 1);
    let nightly_on = |date: Date| v.nightly_date() == Some(date);
    vec![
        (format!("stable(1.{})", m), stable),
        (format!("stable(1.{}.{})", m, p), stable),
        (format!("stable(1.{}.{})", m, p + 1), false),
        (format!("stable(1.{})", m - 1), false),
        (format!("stable(1.{})", m + 1), false),
        (format!("since(1.{})", m), true),
        (format!("since(1.0{})", m), true),
        (format!("since(1.{}.{})", m, p), true),
        (format!("since(1.{}.{})", m, p + 1), false),
        (format!("since(1.{}.{})", m - 1, p + 1), true),
        (format!("since(1.{})", m + 1), false),
        (format!("before(1.{})", m), false),
        (format!("before(1.{}.{})", m, p + 1), true),
        (format!("before(1.{})", m + 1), true),
        (format!("all(since(1.{}), before(1.{}))", m, m + 1), true),
        (format!("any(stable(1.{}), beta, nightly)", m), true),
        (format!("not(any(since(1.{}), stable))", m + 1), !stable),
        (format!("nightly({})", d), nightly_on(d)),
        (format!("nightly({})", next), false),
        (format!("nightly({})", earlier), false),
        (format!("since({})", d), v.since_date(d)),
        (format!("since({})", next), v.is_dev()),
        (format!("since({})", earlier), v.is_nightly_or_dev()),
        (format!("before({})", d), !v.since_date(d)),
        (format!("before({})", next), !v.is_dev()),
        (format!("before({})", earlier), !v.is_nightly_or_dev()),
        (
            format!("all(since({}), before({}))", d, next),
            nightly_on(d),
        ),
    ]
}

/// A program that defines each row's function twice, under the selector and
/// under its negation, and prints what the kept one and `cfg!` say.
fn program(rows: &[(String, bool)]) -> String {
    let mut source = String::new();
    let mut main = String::from("fn main() {\n");
    for (i, (selector, _)) in rows.iter().enumerate() {
        source += &format!(
            "#[kestrelgate::{s}]\nfn row_{i}() -> bool {{ true }}\n#[kestrelgate::not({s})]\nfn row_{i}() -> bool {{ false }}\n",
            s = selector,
            i = i
        );
        main += &format!(
            "    println!(\"{{}} {{}}\", row_{i}(), kestrelgate::cfg!({s}));\n",
            s = selector,
            i = i
        );
    }
    source + &main + "}\n"
}

#[test]
fn selectors_around_the_compiler_version() {
    let version = Version::of_compiler_under_test();
    let rows = rows(&version);
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "around_version");
    let output = compile(
        &dir,
        "around_version",
        &program(&rows),
        &["--crate-type", "bin"],
    );
    assert!(
        output.status.success(),
        "the fixture does not build: {:#?}",
        diagnostics(&output)
    );

    let run = Command::new(dir.join("around_version"))
        .output()
        .expect("the fixture runs");
    let stdout = String::from_utf8_lossy(&run.stdout);
    let lines: Vec<&str> = stdout.lines().collect();
    assert_eq!(lines.len(), rows.len(), "one line per row");
    let mut wrong = Vec::new();
    for ((selector, expected), line) in rows.iter().zip(lines) {
        let want = format!("{} {}", expected, expected);
        if line != want {
            wrong.push(format!(
                "{}: kept, cfg! = {}, expected {}",
                selector, line, expected
            ));
        }
    }
    assert!(wrong.is_empty(), "for {:?}:\n{}", version, wrong.join("\n"));
}

#[test]
fn kept_items_keep_their_doc_comments() {
    // `missing_docs` denied: a doc comment lost on the way would be an error.
    let fixture = |doc: &str| {
        format!(
            "//! Fixture.\n#![deny(missing_docs)]\n\n{doc}#[kestrelgate::since(1.31)]\n/// After the gate.\npub fn after() {{}}\n\n\
             #[kestrelgate::since(1.31)]\n#[doc = \"Inline.\"]\npub struct Inline;\n\n\
             {doc}#[kestrelgate::not(since(1.31))]\npub fn after() {{}}\n",
            doc = doc
        )
    };
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "doc_comments");
    let args = ["--crate-type", "lib", "--emit", "metadata"];
    let documented = compile(
        &dir,
        "documented",
        &fixture("/// Before the gate.\n"),
        &args,
    );
    assert_eq!(diagnostics(&documented), vec![]);
    assert!(documented.status.success());

    // Without its doc comment the same fixture must fail, or the check above proves nothing.
    let bare = fixture("").replace("/// After the gate.\n", "");
    let undocumented = compile(&dir, "undocumented", &bare, &args);
    let messages: Vec<String> = diagnostics(&undocumented)
        .into_iter()
        .map(|d| d.message)
        .collect();
    assert_eq!(
        messages,
        vec!["missing documentation for a function".to_string()]
    );
}

#[test]
fn the_version_reader_agrees_with_the_channel_of_the_run() {
    // Under rustup, `cargo +nightly test` runs this with the nightly toolchain.
    let version = Version::of_compiler_under_test();
    if let Ok(toolchain) = std::env::var("RUSTUP_TOOLCHAIN") {
        if toolchain.starts_with("nightly") {
            assert!(
                matches!(version.channel, Channel::Nightly(_) | Channel::Dev),
                "{:?}",
                version
            );
        }
        if toolchain.starts_with("stable") {
            assert_eq!(version.channel, Channel::Stable);
        }
    }
}
