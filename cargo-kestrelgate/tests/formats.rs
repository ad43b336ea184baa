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
