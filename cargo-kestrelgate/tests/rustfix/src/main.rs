//! `kestrelgate-rustfix TOOL PACKAGE`: the suggestions that `TOOL audit
//! --message-format json` gives for a copy of the package at PACKAGE,
//! applied as `cargo fix` applies them, must make the very bytes that `TOOL
//! audit --fix` writes to another copy. Once with the package as it is, once
//! with its Rust sources' line breaks made CRLF, and once with CRLF and a
//! byte order mark in front.

use std::collections::{BTreeMap, HashSet};
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{self, Command};

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    if args.len() != 2 {
        eprintln!("usage: kestrelgate-rustfix TOOL PACKAGE");
        process::exit(2);
    }
    // The tool runs in the copies: a path to it holds from anywhere.
    let tool = match fs::canonicalize(&args[0]) {
        Ok(path) if args[0].contains('/') => path,
        _ => PathBuf::from(&args[0]),
    };
    let (tool, package) = (tool.as_path(), Path::new(&args[1]));
    let mut failed = false;
    for &(shape, crlf, bom) in &[
        ("LF line breaks", false, false),
        ("CRLF line breaks", true, false),
        ("a byte order mark and CRLF", true, true),
    ] {
        match round_trip(tool, package, crlf, bom) {
            Ok(count) => println!(
                "{}, {}: {} suggestions applied by rustfix make what --fix writes",
                package.display(),
                shape,
                count
            ),
            Err(why) => {
                eprintln!("{}, {}: {}", package.display(), shape, why);
                failed = true;
            }
        }
    }
    process::exit(if failed { 1 } else { 0 });
}

/// The number of suggestions applied, or what went wrong.
fn round_trip(tool: &Path, package: &Path, crlf: bool, bom: bool) -> Result<usize, String> {
    let scratch = std::env::temp_dir().join(format!(
        "kestrelgate-rustfix-{}-{}-{}",
        process::id(),
        crlf,
        bom
    ));
    let _ = fs::remove_dir_all(&scratch);
    let (suggested, fixed) = (scratch.join("suggested"), scratch.join("fixed"));
    copy(package, &suggested, crlf, bom)?;
    copy(package, &fixed, crlf, bom)?;
    let result = compare(tool, &suggested, &fixed);
    let _ = fs::remove_dir_all(&scratch);
    result
}

fn compare(tool: &Path, suggested: &Path, fixed: &Path) -> Result<usize, String> {
    let before = files(suggested)?;
    let json = run(tool, suggested, &["audit", "--message-format", "json"])?;
    // rustfix reads rustc's diagnostics, which cargo's records carry.
    let mut diagnostics = String::new();
    for line in json.lines() {
        let record: serde_json::Value =
            serde_json::from_str(line).map_err(|e| format!("not JSON ({}): {}", e, line))?;
        if record["reason"] == "compiler-message" {
            diagnostics += &record["message"].to_string();
            diagnostics.push('\n');
        }
    }
    let suggestions = rustfix::get_suggestions_from_json(
        &diagnostics,
        &HashSet::new(),
        rustfix::Filter::MachineApplicableOnly,
    )
    .map_err(|e| format!("rustfix cannot read the diagnostics: {}", e))?;
    // By file, as `cargo fix` takes them: a suggestion for one file only.
    let mut by_file: BTreeMap<String, Vec<rustfix::Suggestion>> = BTreeMap::new();
    for suggestion in &suggestions {
        let mut names = suggestion
            .solutions
            .iter()
            .flat_map(|s| s.replacements.iter())
            .map(|r| r.snippet.file_name.clone());
        let name = names.next().ok_or("a suggestion without replacements")?;
        if names.any(|n| n != name) {
            return Err(format!(
                "a suggestion for more than one file: {:?}",
                suggestion
            ));
        }
        by_file.entry(name).or_default().push(suggestion.clone());
    }
    for (name, suggestions) in &by_file {
        let path = suggested.join(name);
        let code = fs::read_to_string(&path).map_err(|e| format!("{}: {}", path.display(), e))?;
        let new = rustfix::apply_suggestions(&code, suggestions)
            .map_err(|e| format!("rustfix cannot apply the suggestions for {}: {}", name, e))?;
        fs::write(&path, new).map_err(|e| format!("{}: {}", path.display(), e))?;
    }

    run(
        tool,
        fixed,
        &["audit", "--fix", "--no-check", "--allow-no-vcs"],
    )?;
    let (after_rustfix, after_fix) = (files(suggested)?, files(fixed)?);
    if after_fix == before {
        return Err("--fix changed nothing: the package has nothing to show".to_owned());
    }
    for (name, fixed_bytes) in &after_fix {
        match after_rustfix.get(name) {
            None => return Err(format!("{}: only --fix has it", name)),
            Some(bytes) if bytes != fixed_bytes => {
                return Err(difference(name, bytes, fixed_bytes))
            }
            Some(_) => {}
        }
    }
    if after_rustfix.len() != after_fix.len() {
        return Err("rustfix made files that --fix did not".to_owned());
    }
    Ok(suggestions.len())
}

/// Where the two texts of `name` first differ, line by line.
fn difference(name: &str, rustfix: &[u8], fix: &[u8]) -> String {
    let (a, b) = (
        String::from_utf8_lossy(rustfix),
        String::from_utf8_lossy(fix),
    );
    let (mut a_lines, mut b_lines) = (a.split_inclusive('\n'), b.split_inclusive('\n'));
    for number in 1.. {
        match (a_lines.next(), b_lines.next()) {
            (Some(x), Some(y)) if x == y => continue,
            (x, y) => {
                return format!(
                    "{} differs from line {} on:\n  rustfix: {:?}\n  --fix:   {:?}",
                    name, number, x, y
                )
            }
        }
    }
    unreachable!()
}

/// The tool's standard output in `dir`; exit status 0 or 1 (findings) only.
fn run(tool: &Path, dir: &Path, args: &[&str]) -> Result<String, String> {
    let out = Command::new(tool)
        .args(args)
        .current_dir(dir)
        .output()
        .map_err(|e| format!("cannot run {}: {}", tool.display(), e))?;
    let stderr = String::from_utf8_lossy(&out.stderr);
    match out.status.code() {
        Some(0) | Some(1) if stderr.is_empty() => {
            String::from_utf8(out.stdout).map_err(|e| e.to_string())
        }
        _ => Err(format!("{:?} exited with {}: {}", args, out.status, stderr)),
    }
}

/// Every file below `dir`, by its path from there.
fn files(dir: &Path) -> Result<BTreeMap<String, Vec<u8>>, String> {
    let mut out = BTreeMap::new();
    let mut folders = vec![PathBuf::new()];
    while let Some(folder) = folders.pop() {
        let entries = fs::read_dir(dir.join(&folder)).map_err(|e| e.to_string())?;
        for entry in entries {
            let entry = entry.map_err(|e| e.to_string())?;
            let name = folder.join(entry.file_name());
            if entry.file_type().map_err(|e| e.to_string())?.is_dir() {
                folders.push(name);
            } else {
                let bytes = fs::read(entry.path()).map_err(|e| e.to_string())?;
                out.insert(name.to_string_lossy().into_owned(), bytes);
            }
        }
    }
    Ok(out)
}

/// A copy of the folder `from` at `to`, its `.rs` files with CRLF line
/// breaks when `crlf`, and a byte order mark in front when `bom`.
fn copy(from: &Path, to: &Path, crlf: bool, bom: bool) -> Result<(), String> {
    fs::create_dir_all(to).map_err(|e| format!("{}: {}", to.display(), e))?;
    for entry in fs::read_dir(from).map_err(|e| format!("{}: {}", from.display(), e))? {
        let entry = entry.map_err(|e| e.to_string())?;
        let target = to.join(entry.file_name());
        if entry.file_type().map_err(|e| e.to_string())?.is_dir() {
            copy(&entry.path(), &target, crlf, bom)?;
            continue;
        }
        let mut bytes = fs::read(entry.path()).map_err(|e| e.to_string())?;
        if target.extension().map_or(false, |e| e == "rs") {
            let mut text = String::from_utf8(bytes).map_err(|e| e.to_string())?;
            if crlf {
                text = text.replace("\r\n", "\n").replace('\n', "\r\n");
            }
            if bom {
                text.insert(0, '\u{feff}');
            }
            bytes = text.into_bytes();
        }
        fs::write(&target, bytes).map_err(|e| e.to_string())?;
    }
    Ok(())
}
