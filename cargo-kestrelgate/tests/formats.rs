//! The audit's findings in each machine format: cargo's JSON messages, the
//! tool's own objects, cargo's short form and GitHub's workflow commands, all
//! of the same findings.

mod support;

use support::*;

/// A fresh copy of the fixture package `gates`, its path dependency on the
/// library pointed at the library.
fn gates(test: &str) -> Scratch {
    let to = Scratch::new(test);
    copy_dir(&fixtures().join("gates"), &to);
    let manifest = to.join("Cargo.toml");
    let path = format!("path = {:?}", library().display().to_string());
    write(
        &manifest,
        read(&manifest).replace("path = \"../../../..\"", &path),
    );
    to
}

fn lines_of(dir: &std::path::Path, format: &str) -> (Vec<String>, Option<i32>) {
    let out = run_in(dir, &["audit", "--message-format", format]);
    assert_eq!(text(&out.stderr), "", "{}", format);
    let lines = text(&out.stdout).lines().map(str::to_owned).collect();
    (lines, out.status.code())
}

#[test]
fn every_format_carries_the_same_findings() {
    let dir = gates("formats");
    let (own, code) = lines_of(&dir, "kestrelgate-json");
    assert_eq!(code, Some(1));
    let (findings, summary) = own.split_at(own.len() - 1);
    assert!(
        summary[0].starts_with("{\"kind\":\"summary\","),
        "{:?}",
        own
    );
    assert!(!findings.is_empty());

    // Cargo's shape: a record a finding holding the tool's own object, the
    // summary in a record of its own, and cargo's last record.
    let (cargo, code) = lines_of(&dir, "json");
    assert_eq!(code, Some(1));
    assert_eq!(cargo.len(), findings.len() + 2, "{:#?}", cargo);
    for (record, finding) in cargo.iter().zip(findings) {
        assert!(
            record.starts_with("{\"reason\":\"compiler-message\",\"package_id\":\""),
            "{}",
            record
        );
        assert!(record.contains("\"manifest_path\":\""), "{}", record);
        assert!(record.contains(",\"target\":{\"kind\":[\""), "{}", record);
        assert!(
            record.contains(",\"message\":{\"$message_type\":\"diagnostic\",\"message\":\""),
            "{}",
            record
        );
        assert!(
            record.contains("\"code\":{\"code\":\"kestrelgate::"),
            "{}",
            record
        );
        assert!(record.contains("\"is_primary\":true"), "{}", record);
        assert!(
            record.ends_with(&format!(",\"kestrelgate\":{}}}", finding)),
            "{}\n{}",
            record,
            finding
        );
    }
    let tail = &cargo[findings.len()..];
    assert_eq!(
        tail[0].split_once(",\"kestrelgate\":").map(|(head, own)| (
            head.starts_with("{\"reason\":\"kestrelgate-summary\","),
            own
        )),
        Some((true, format!("{}}}", summary[0]).as_str()))
    );
    assert_eq!(tail[1], "{\"reason\":\"build-finished\",\"success\":true}");

    // One line a finding, then the summary line.
    let field = |finding: &str, key: &str| -> String {
        let rest = &finding[finding.find(&format!("\"{}\":", key)).unwrap() + key.len() + 3..];
        match rest.strip_prefix('"') {
            Some(s) => s[..s.find('"').unwrap()].to_owned(),
            None => rest[..rest.find([',', '}']).unwrap()].to_owned(),
        }
    };
    let (short, code) = lines_of(&dir, "short");
    assert_eq!(code, Some(1));
    let (github, code) = lines_of(&dir, "github");
    assert_eq!(code, Some(1));
    assert_eq!(short.len(), findings.len() + 1);
    assert_eq!(github.len(), findings.len() + 1);
    for ((finding, short), github) in findings.iter().zip(&short).zip(&github) {
        let (file, line, column, level) = (
            field(finding, "file"),
            field(finding, "line"),
            field(finding, "column"),
            field(finding, "level"),
        );
        assert!(
            short.starts_with(&format!("{}:{}:{}: {}: ", file, line, column, level)),
            "{}\n{}",
            short,
            finding
        );
        let place = format!(
            "::{} file={},line={},col={},endLine={},endColumn={},title=kestrelgate%3A%3A{}::",
            level,
            file,
            line,
            column,
            field(finding, "end_line"),
            field(finding, "end_column"),
            field(finding, "kind")
        );
        assert!(github.starts_with(&place), "{}\n{}", github, place);
    }
    assert!(short[findings.len()].starts_with("kestrelgate: `gates`: "));
}

#[test]
fn with_fix_every_json_record_has_a_reason() {
    let dir = gates("formats-fix");
    let out = run_in(
        &dir,
        &[
            "audit",
            "--fix",
            "--allow-no-vcs",
            "--no-check",
            "--message-format",
            "json",
        ],
    );
    let report = text(&out.stdout);
    assert!(
        report.contains("{\"reason\":\"kestrelgate-fix\","),
        "{}",
        report
    );
    for line in report.lines() {
        assert!(line.starts_with("{\"reason\":\""), "{}", line);
    }
    assert!(
        report.ends_with("{\"reason\":\"build-finished\",\"success\":true}\n"),
        "{}",
        report
    );
}

/// A package of one file, `src/lib.rs`, and no dependencies: audited, never
/// built.
fn one_file(test: &str, lib: &str) -> Scratch {
    let dir = Scratch::new(test);
    write(
        &dir.join("Cargo.toml"),
        "[package]\nname = \"suggested\"\nversion = \"0.1.0\"\nedition = \"2018\"\n\
         rust-version = \"1.70\"\n\n[workspace]\n",
    );
    write(&dir.join("src/lib.rs"), lib);
    dir
}

/// The JSON string that starts at `s[0]`, unescaped, and the rest after it.
fn json_string(s: &str) -> (String, &str) {
    let mut out = String::new();
    let mut chars = s[1..].char_indices();
    while let Some((i, c)) = chars.next() {
        match c {
            '"' => return (out, &s[i + 2..]),
            '\\' => match chars.next().unwrap().1 {
                'n' => out.push('\n'),
                'r' => out.push('\r'),
                't' => out.push('\t'),
                'u' => {
                    let hex: String = (0..4).map(|_| chars.next().unwrap().1).collect();
                    out.push(char::from_u32(u32::from_str_radix(&hex, 16).unwrap()).unwrap());
                }
                other => out.push(other),
            },
            c => out.push(c),
        }
    }
    panic!("an unterminated string: {}", s)
}

/// The number after `key` in `s`, and the rest after it.
fn number_after<'a>(s: &'a str, key: &str) -> (usize, &'a str) {
    let rest = &s[s.find(key).unwrap() + key.len()..];
    let end = rest.find(|c: char| !c.is_ascii_digit()).unwrap();
    (rest[..end].parse().unwrap(), &rest[end..])
}

/// A suggestion of a finding: the bytes it replaces, by what, and how sure.
struct Suggested {
    lo: usize,
    hi: usize,
    replacement: String,
    applicability: String,
}

/// Each finding of cargo's JSON for `lib`, as its kind and what it suggests:
/// `"replaced" -> "replacement" Applicability`, or where another finding's
/// rewrite settles it; and every suggestion.
fn suggestions(test: &str, lib: &str) -> (Vec<String>, Vec<Suggested>) {
    let dir = one_file(test, lib);
    let out = run_in(&dir, &["audit", "--message-format", "json"]);
    assert_eq!(text(&out.stderr), "", "{}", test);
    let mut findings = Vec::new();
    let mut all = Vec::new();
    for record in text(&out.stdout).lines() {
        if !record.starts_with("{\"reason\":\"compiler-message\",") {
            continue;
        }
        let message = &record[record.find(",\"message\":").unwrap()..];
        let code = &message[message.find("\"code\":{\"code\":\"kestrelgate::").unwrap() + 29..];
        let mut shown = format!("{}:", &code[..code.find('"').unwrap()]);
        // Each span with a replacement, in order.
        let mut rest = message;
        while let Some(at) = rest.find("\"byte_start\":") {
            let (lo, after) = number_after(&rest[at..], "\"byte_start\":");
            let (hi, after) = number_after(after, "\"byte_end\":");
            let after = &after[after.find("\"suggested_replacement\":").unwrap() + 24..];
            rest = after;
            if after.starts_with("null") {
                continue;
            }
            let (replacement, after) = json_string(after);
            let (applicability, after) =
                json_string(&after[",\"suggestion_applicability\":".len()..]);
            rest = after;
            shown += &format!(" {:?} -> {:?} {}", &lib[lo..hi], replacement, applicability);
            all.push(Suggested {
                lo,
                hi,
                replacement,
                applicability,
            });
        }
        if let Some(at) = message.find("\"message\":\"the suggestion of the finding at ") {
            let (help, _) = json_string(&message[at + 10..]);
            shown += &format!(" ({})", help);
        }
        findings.push(shown);
    }
    (findings, all)
}

#[test]
fn cargo_json_suggests_what_fix_writes() {
    // (case, the source, each finding and what it suggests)
    let rows: &[(&str, &str, &[&str])] = &[
        (
            "attribute",
            "#[kestrelgate::since(1.60)]\npub fn f() {}\n",
            &["always: \"#[kestrelgate::since(1.60)]\\n\" -> \"\" MachineApplicable"],
        ),
        (
            "item",
            "pub struct S;\nimpl S {\n    #[kestrelgate::before(1.60)]\n    pub fn f() {}\n}\n",
            &["never: \"    #[kestrelgate::before(1.60)]\\n    pub fn f() {}\\n\" -> \"\" MachineApplicable"],
        ),
        // A whole indented line from the end of the line above, which rustfix
        // 0.6 reads where it would not read the line from its start.
        (
            "indented",
            "impl S {\n    #[kestrelgate::since(1.60)]\n    pub fn f() {}\n}\n",
            &["always: \"\\n    #[kestrelgate::since(1.60)]\" -> \"\" MachineApplicable"],
        ),
        (
            "cfg",
            "pub fn f() -> bool {\n    kestrelgate::cfg!(since(1.60))\n}\n",
            &["always: \"kestrelgate::cfg!(since(1.60))\" -> \"true\" MachineApplicable"],
        ),
        (
            "const",
            "#[kestrelgate::attr(since(1.61), const)]\npub fn half(x: u32) -> u32 {\n    x / 2\n}\n",
            &["always: \"#[kestrelgate::attr(since(1.61), const)]\\npub \" -> \"pub const \" MachineApplicable"],
        ),
        (
            "derive",
            "#[derive(Debug)]\n#[kestrelgate::since(1.80)]\npub struct S;\n",
            &["derive-order: \"#[derive(Debug)]\\n#[kestrelgate::since(1.80)]\" -> \
               \"#[kestrelgate::since(1.80)]\\n#[derive(Debug)]\" MachineApplicable"],
        ),
        // Twins, each its own; the import they leave unused goes with the first.
        (
            "twins",
            "use kestrelgate::{before, since};\n\n#[since(1.60)]\npub fn f() {}\n#[before(1.60)]\npub fn f() {}\n",
            &[
                "always: \"use kestrelgate::{before, since};\\n\\n\" -> \"\" MachineApplicable \
                 \"#[since(1.60)]\\n\" -> \"\" MachineApplicable",
                "never: \"#[before(1.60)]\\npub fn f() {}\\n\" -> \"\" MachineApplicable",
            ],
        ),
        // Two rounds of `--fix` as one rewrite, on the first of the two findings.
        (
            "rounds",
            "#[derive(PartialEq)]\n#[kestrelgate::nightly]\n#[kestrelgate::since(1.80)]\npub struct S;\n",
            &[
                "derive-order: \"#[derive(PartialEq)]\\n#[kestrelgate::nightly]\\n#[kestrelgate::since(1.80)]\" -> \
                 \"#[kestrelgate::nightly]\\n#[kestrelgate::since(1.80)]\\n#[derive(PartialEq)]\" MachineApplicable",
                "derive-order: (the suggestion of the finding at src/lib.rs:1:1 rewrites this too)",
            ],
        ),
        // What `--fix` leaves alone: a guess at most, which rustfix passes over.
        (
            "unsure",
            "mod extra {\n    pub fn helper() {}\n}\n\nuse extra::*;\nuse kestrelgate::*;\n\n\
             #[since(1.0)]\npub fn f() {\n    helper()\n}\n",
            &["unsure: \"since\" -> \"kestrelgate::since\" MaybeIncorrect"],
        ),
        (
            "malformed",
            "#[kestrelgate::since(1.x)]\npub fn f() {}\n",
            &["malformed:"],
        ),
        // A `cfg(P)` operand: the compiler's own attribute once the version part settles.
        (
            "cfg-only",
            "#[kestrelgate::all(since(1.20), cfg(unix))]\npub fn f() {}\n\n\
             #[kestrelgate::attr(any(before(1.0), cfg(feature = \"x\"), cfg(windows)), inline, must_use)]\n\
             pub fn g() {}\n",
            &[
                "cfg-only: \"#[kestrelgate::all(since(1.20), cfg(unix))]\" -> \"#[cfg(unix)]\" MachineApplicable",
                "cfg-only: \"#[kestrelgate::attr(any(before(1.0), cfg(feature = \\\"x\\\"), cfg(windows)), inline, must_use)]\" \
                 -> \"#[cfg_attr(any(feature = \\\"x\\\", windows), inline, must_use)]\" MachineApplicable",
            ],
        ),
        // Still the version's, or a `cfg!` whose name may be kestrelgate's: no rewrite.
        (
            "cfg-left",
            "#[kestrelgate::any(nightly, cfg(unix))]\npub fn f() {}\n\n\
             pub const C: bool = kestrelgate::cfg!(all(since(1.0), cfg(unix)));\n",
            &["cfg-only:"],
        ),
    ];
    for (case, lib, expected) in rows {
        let (findings, all) = suggestions(&format!("suggest-{}", case), lib);
        assert_eq!(findings, *expected, "{}", case);
        // What they make is what `--fix` writes.
        let mut made = lib.to_string();
        let mut sure: Vec<&Suggested> = all
            .iter()
            .filter(|s| s.applicability == "MachineApplicable")
            .collect();
        sure.sort_by_key(|s| std::cmp::Reverse(s.lo));
        for s in sure {
            made.replace_range(s.lo..s.hi, &s.replacement);
        }
        let dir = one_file(&format!("suggest-{}-fix", case), lib);
        run_in(&dir, &["audit", "--fix", "--no-check", "--allow-no-vcs"]);
        assert_eq!(made, read(&dir.join("src/lib.rs")), "{}", case);
    }
}

/// A JSON value, as the tests below read cargo's stream.
#[derive(Debug)]
enum Json {
    Scalar,
    Number(usize),
    Text(String),
    Array(Vec<Json>),
    Object(Vec<(String, Json)>),
}

impl Json {
    /// The value at `s[0]`, after blanks, and the rest after it; panics on
    /// anything that is not JSON.
    fn parse(s: &str) -> (Json, &str) {
        let s = s.trim_start();
        let (first, rest) = (s.as_bytes()[0], &s[1..]);
        match first {
            b'"' => {
                let (text, rest) = json_string(s);
                (Json::Text(text), rest)
            }
            b'[' | b'{' => {
                let close = if first == b'[' { ']' } else { '}' };
                let (mut items, mut fields, mut rest) = (Vec::new(), Vec::new(), rest.trim_start());
                if let Some(after) = rest.strip_prefix(close) {
                    rest = after;
                } else {
                    loop {
                        if first == b'{' {
                            let (key, after) = json_string(rest.trim_start());
                            let after = after.trim_start().strip_prefix(':').expect("a colon");
                            let (value, after) = Json::parse(after);
                            fields.push((key, value));
                            rest = after.trim_start();
                        } else {
                            let (value, after) = Json::parse(rest);
                            items.push(value);
                            rest = after.trim_start();
                        }
                        match rest.chars().next() {
                            Some(',') => rest = &rest[1..],
                            Some(c) if c == close => break rest = &rest[1..],
                            _ => panic!("not JSON: {:.80}", rest),
                        }
                    }
                }
                let value = if first == b'[' {
                    Json::Array(items)
                } else {
                    Json::Object(fields)
                };
                (value, rest)
            }
            b'0'..=b'9' => {
                let end = s.find(|c: char| !c.is_ascii_digit()).unwrap_or(s.len());
                (Json::Number(s[..end].parse().unwrap()), &s[end..])
            }
            _ => {
                let word = ["null", "true", "false"].iter().find(|w| s.starts_with(*w));
                (Json::Scalar, &s[word.expect("a JSON value").len()..])
            }
        }
    }

    fn get(&self, key: &str) -> &Json {
        match self {
            Json::Object(fields) => &fields.iter().find(|(k, _)| k == key).expect(key).1,
            _ => panic!("no object: {:?}", self),
        }
    }

    fn number(&self) -> usize {
        match self {
            Json::Number(n) => *n,
            _ => panic!("no number: {:?}", self),
        }
    }

    fn text(&self) -> &str {
        match self {
            Json::Text(s) => s,
            _ => panic!("no string: {:?}", self),
        }
    }

    /// Every object below this one that has `key`, this one included.
    fn with<'a>(&'a self, key: &str, out: &mut Vec<&'a Json>) {
        match self {
            Json::Array(items) => items.iter().for_each(|v| v.with(key, out)),
            Json::Object(fields) => {
                if fields.iter().any(|(k, _)| k == key) {
                    out.push(self);
                }
                fields.iter().for_each(|(_, v)| v.with(key, out));
            }
            _ => {}
        }
    }
}

#[test]
fn cargo_json_of_a_long_line_is_bounded() {
    // (case, a gate, how many of them on one line, between them)
    let rows: &[(&str, &str, usize, &str)] = &[
        ("cfg", "kestrelgate::cfg!(since(1.60)),", 3000, " "),
        (
            "attributes",
            "#[kestrelgate::since(1.60)] pub fn fN() {}",
            2000,
            " ",
        ),
        (
            "wide",
            "kestrelgate::cfg!(before(1.60)),",
            2000,
            "/* \u{e9}\u{4e2d}\u{1f980} */\t",
        ),
        ("unsure", "#[since(1.0)] pub fn fN() {}", 2000, " "),
    ];
    for (case, gate, n, between) in rows {
        let mut line = String::new();
        for k in 0..*n {
            line += &gate.replace("fN", &format!("f{}", k));
            line += between;
        }
        let lib = if gate.starts_with("kestrelgate::cfg!") {
            format!("pub fn f() -> Vec<bool> {{\n    vec![{}]\n}}\n", line)
        } else if *case == "unsure" {
            format!(
                "mod extra {{}}\nuse extra::*;\nuse kestrelgate::*;\n{}\n",
                line
            )
        } else {
            format!("{}\n", line)
        };
        let dir = one_file(&format!("long-line-{}", case), &lib);
        let out = run_in(&dir, &["audit", "--message-format", "json"]);
        assert_eq!(text(&out.stderr), "", "{}", case);
        let stdout = text(&out.stdout);
        let mut findings = 0;
        for record in stdout.lines() {
            let (value, rest) = Json::parse(record);
            assert_eq!(rest, "", "{}", case);
            if value.get("reason").text() != "compiler-message" {
                continue;
            }
            findings += 1;
            let mut spans = Vec::new();
            value.get("message").with("byte_start", &mut spans);
            for span in spans {
                // The span keeps its place in the file; its text is a window
                // of its line, with the highlight on the same bytes.
                let (lo, hi) = (
                    span.get("byte_start").number(),
                    span.get("byte_end").number(),
                );
                let line_start = span.get("line_start").number();
                let file_line = lib.lines().nth(line_start - 1).unwrap();
                let line_lo = lib[..lo].rfind('\n').map_or(0, |i| i + 1);
                assert_eq!(
                    span.get("column_start").number(),
                    lib[line_lo..lo].chars().count() + 1
                );
                let lines = match span.get("text") {
                    Json::Array(lines) => lines,
                    other => panic!("{}: {:?}", case, other),
                };
                assert_eq!(lines.len(), 1, "{}", case);
                let window = lines[0].get("text").text();
                assert!(window.chars().count() <= 120, "{}: {:?}", case, window);
                assert!(file_line.contains(window), "{}: {:?}", case, window);
                let chars: Vec<char> = window.chars().collect();
                let marked: String = chars[lines[0].get("highlight_start").number() - 1
                    ..lines[0].get("highlight_end").number() - 1]
                    .iter()
                    .collect();
                assert_eq!(marked, &lib[lo..hi], "{}", case);
                // Suggestions on such a line are left to `--fix`.
                if let Json::Text(applicability) = span.get("suggestion_applicability") {
                    assert_eq!(applicability, "MaybeIncorrect", "{}", case);
                }
            }
        }
        assert_eq!(findings, *n, "{}", case);
        assert!(
            stdout.len() < 4096 * findings,
            "{}: {} bytes",
            case,
            stdout.len()
        );
        if *case != "unsure" {
            assert!(
                stdout.contains("rewrites this, in edits that cannot be given here as suggestions")
            );
        }
    }
}
