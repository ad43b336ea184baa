//! The tool as a cargo subcommand: workspaces as cargo walks them, the
//! compiler cargo would use, colour, and its own version.

mod support;

use std::fs;
use std::path::Path;
use std::process::Command;
use support::*;

/// Environment variables a case sets.
type Vars<'a> = &'a [(&'a str, &'a str)];

/// A workspace with three members: `a` inherits 1.70, `b` is at 1.50 and
/// knows the library as `gate`, `c` is at 1.80; `default-members` is `a`.
fn workspace(test: &str) -> Scratch {
    let dir = Scratch::new(test);
    write(
        &dir.join("Cargo.toml"),
        "[workspace]\nmembers = [\"crates/*\"]\nexclude = [\"crates/old\"]\ndefault-members = [\"crates/a\"]\n\n\
         [workspace.package]\nrust-version = \"1.70\"\n",
    );
    let a = manifest("a", "1.70", "kestrelgate")
        .replace("rust-version = \"1.70\"", "rust-version.workspace = true");
    write(&dir.join("crates/a/Cargo.toml"), &a);
    write(
        &dir.join("crates/a/src/lib.rs"),
        "#[kestrelgate::since(1.60)]\npub fn f() {}\n",
    );
    write(
        &dir.join("crates/b/Cargo.toml"),
        manifest("b", "1.50", "gate"),
    );
    write(
        &dir.join("crates/b/src/lib.rs"),
        "#[gate::since(1.60)]\npub fn f() {}\n#[gate::before(1.40)]\npub fn g() {}\n",
    );
    write(
        &dir.join("crates/c/Cargo.toml"),
        manifest("c", "1.80", "kestrelgate"),
    );
    write(
        &dir.join("crates/c/src/lib.rs"),
        "pub const ON: bool = kestrelgate::cfg!(since(1.80));\n",
    );
    write(
        &dir.join("crates/old/Cargo.toml"),
        manifest("old", "1.0", "kestrelgate"),
    );
    dir
}

/// Each package's summary as `name from version: always/never/depends`.
fn summaries(json: &str) -> String {
    let field = |line: &str, key: &str| {
        let at = line.find(&format!("\"{}\":", key)).unwrap() + key.len() + 3;
        let rest = &line[at..];
        rest[..rest.find([',', '}']).unwrap()]
            .trim_matches('"')
            .to_string()
    };
    json.lines()
        .filter(|l| l.contains("\"kind\":\"summary\""))
        .map(|l| {
            format!(
                "{} from {}: {}/{}/{}",
                field(l, "package"),
                field(l, "rust_version"),
                field(l, "always"),
                field(l, "never"),
                field(l, "depends")
            )
        })
        .collect::<Vec<_>>()
        .join(" | ")
}

#[test]
fn a_workspace_audits_as_cargo_chooses_its_members() {
    let dir = workspace("workspace");
    // (folder, arguments, the packages audited, exit code)
    let cases: &[(&str, &[&str], &str, i32)] = &[
        (".", &[], "a from 1.70: 1/0/0", 1),
        (
            ".",
            &["--workspace"],
            "a from 1.70: 1/0/0 | b from 1.50: 0/1/1 | c from 1.80: 1/0/0",
            1,
        ),
        (
            "crates/b/src",
            &["--workspace"],
            "a from 1.70: 1/0/0 | b from 1.50: 0/1/1 | c from 1.80: 1/0/0",
            1,
        ),
        (
            ".",
            &["-p", "c", "--package=b", "-pc"],
            "c from 1.80: 1/0/0 | b from 1.50: 0/1/1",
            1,
        ),
        ("crates/b", &[], "b from 1.50: 0/1/1", 1),
        ("crates/c/src", &["--msrv", "1.60"], "c from 1.60: 0/0/1", 0),
    ];
    for (folder, args, audited, code) in cases {
        let mut all = vec!["audit", "--message-format", "kestrelgate-json"];
        all.extend_from_slice(args);
        let out = run_in(&dir.join(folder), &all);
        assert_eq!(text(&out.stderr), "", "{} {:?}", folder, args);
        assert_eq!(
            summaries(&text(&out.stdout)),
            *audited,
            "{} {:?}",
            folder,
            args
        );
        assert_eq!(out.status.code(), Some(*code), "{} {:?}", folder, args);
    }

    let out = run_in(&dir.join("crates/a"), &["audit", "-p", "old"]);
    assert_eq!(
        text(&out.stderr),
        format!(
            "error: package `old` is not a member of the workspace at `{}/Cargo.toml`; \
             its members are: a, b, c\n",
            dir.display()
        )
    );
    assert_eq!(out.status.code(), Some(2));
}

#[test]
fn a_root_package_is_audited_alone_unless_default_members_say_otherwise() {
    let dir = Scratch::new("root-package");
    let root = manifest("r", "1.70", "kestrelgate") + "\n[workspace]\nmembers = [\"m\"]\n";
    write(
        &dir.join("src/lib.rs"),
        "#[kestrelgate::before(1.0)]\npub fn f() {}\n",
    );
    write(
        &dir.join("m/Cargo.toml"),
        manifest("m", "1.80", "kestrelgate"),
    );
    write(&dir.join("m/src/lib.rs"), "pub fn g() {}\n");
    // (what the root's `[workspace]` adds, the packages audited)
    let cases: &[(&str, &str)] = &[
        ("", "r from 1.70: 0/1/0"),
        ("default-members = [\"m\"]\n", "m from 1.80: 0/0/0"),
        (
            "default-members = [\"m\", \".\"]\n",
            "r from 1.70: 0/1/0 | m from 1.80: 0/0/0",
        ),
    ];
    for (extra, audited) in cases {
        write(&dir.join("Cargo.toml"), &(root.clone() + extra));
        let out = run_in(&dir, &["audit", "--message-format", "kestrelgate-json"]);
        assert_eq!(text(&out.stderr), "", "{}", extra);
        assert_eq!(summaries(&text(&out.stdout)), *audited, "{}", extra);
    }
}

#[test]
fn fix_rewrites_every_member_chosen() {
    let dir = workspace("workspace-fix");
    commit_all(&dir);
    let out = run_in(&dir, &["audit", "--workspace", "--fix"]);
    // Each member that no longer names the crate hears of its dependency.
    assert_eq!(
        text(&out.stderr),
        "note: no source of `a` names `kestrelgate` any more: its dependency `kestrelgate` in `Cargo.toml` can go\n\
         note: no source of `c` names `kestrelgate` any more: its dependency `kestrelgate` in `Cargo.toml` can go\n"
    );
    assert_eq!(out.status.code(), Some(0));
    assert_eq!(read(&dir.join("crates/a/src/lib.rs")), "pub fn f() {}\n");
    assert_eq!(
        read(&dir.join("crates/b/src/lib.rs")),
        "#[gate::since(1.60)]\npub fn f() {}\n"
    );
    assert_eq!(
        read(&dir.join("crates/c/src/lib.rs")),
        "pub const ON: bool = true;\n"
    );
}

/// What `path -vV` says of its channel, read here independently of the tool.
fn channel_of(rustc: &str) -> String {
    let out = Command::new(rustc).arg("-vV").output().unwrap();
    let vv = text(&out.stdout);
    let release = vv
        .lines()
        .find_map(|l| l.strip_prefix("release: "))
        .unwrap()
        .trim()
        .to_string();
    if release.contains("-beta") {
        "beta"
    } else if release.contains('-') {
        "nightly"
    } else {
        "stable"
    }
    .to_string()
}

/// The compilers rustup knows by path, and the one on `PATH`.
fn compilers() -> Vec<String> {
    let mut found = Vec::new();
    for toolchain in &["stable", "nightly"] {
        if let Ok(out) = Command::new("rustup")
            .args(["which", "--toolchain", toolchain, "rustc"])
            .output()
        {
            if out.status.success() {
                found.push(text(&out.stdout).trim().to_string());
            }
        }
    }
    if found.is_empty() {
        let out = Command::new("rustc")
            .args(["--print", "sysroot"])
            .output()
            .unwrap();
        found.push(format!("{}/bin/rustc", text(&out.stdout).trim()));
    }
    found
}

#[test]
fn eval_asks_the_compiler_cargo_would_use() {
    for rustc in compilers() {
        let stable = channel_of(&rustc) == "stable";
        let answer = if stable { "true\n" } else { "false\n" };
        let dir = Scratch::new("build-rustc");
        fs::create_dir_all(dir.join("bin")).unwrap();
        #[cfg(unix)]
        std::os::unix::fs::symlink(&rustc, dir.join("bin/rustc")).unwrap();
        write(
            &dir.join(".cargo/config.toml"),
            "[build]\nrustc = \"bin/rustc\"\n",
        );
        write(
            &dir.join("home/config.toml"),
            "[build]\nrustc = \"/nonexistent/rustc\"\n",
        );
        let from_config = format!("build.rustc in `{}/.cargo/config.toml`", dir.display());
        // (folder, environment, what was asked and why)
        let cases: &[(&str, Vars, String)] = &[
            (
                "deep/er",
                &[],
                format!("`{}/bin/rustc` ({})", dir.display(), from_config),
            ),
            (".", &[("RUSTC", &rustc)], format!("`{}` (RUSTC)", rustc)),
            (
                ".",
                &[("CARGO_BUILD_RUSTC", &rustc)],
                format!("`{}` (CARGO_BUILD_RUSTC)", rustc),
            ),
        ];
        fs::create_dir_all(dir.join("deep/er")).unwrap();
        for (folder, env, asked) in cases {
            let mut command = tool(&dir.join(folder), &["kestrelgate", "eval", "-v", "stable"]);
            command.env("CARGO_HOME", dir.join("home"));
            for (k, v) in env.iter() {
                command.env(k, v);
            }
            let out = command.output().unwrap();
            let stderr = text(&out.stderr);
            assert!(
                stderr.ends_with(&format!(", from {}\n", asked)),
                "{}: {}",
                folder,
                stderr
            );
            assert_eq!(text(&out.stdout), answer, "{} with {}", folder, rustc);
        }
        // Without a config file of its own, `$CARGO_HOME/config.toml` counts.
        let elsewhere = Scratch::new("cargo-home");
        let mut command = tool(&elsewhere, &["eval", "stable"]);
        command.env("CARGO_HOME", dir.join("home"));
        let out = command.output().unwrap();
        assert_eq!(
            text(&out.stderr),
            "error: cannot run `/nonexistent/rustc -vV`: No such file or directory\n"
        );
        assert_eq!(out.status.code(), Some(2));
    }
}

#[test]
fn colour_as_cargo_paints_it() {
    let dir = Scratch::new("colour");
    write(
        &dir.join("Cargo.toml"),
        manifest("p", "1.70", "kestrelgate"),
    );
    write(
        &dir.join("src/lib.rs"),
        "#[kestrelgate::since(1.0)]\npub fn f() {}\n",
    );
    // (arguments, environment, painted)
    let cases: &[(&[&str], Vars, bool)] = &[
        (&["audit"], &[], false),
        (&["audit", "--color", "always"], &[], true),
        (
            &["audit", "--color=always"],
            &[("CARGO_TERM_COLOR", "never")],
            true,
        ),
        (&["audit"], &[("CARGO_TERM_COLOR", "always")], true),
        (
            &["audit", "--color", "never"],
            &[("CARGO_TERM_COLOR", "always")],
            false,
        ),
        (&["audit", "--color", "auto"], &[("NO_COLOR", "1")], false),
    ];
    for (args, env, painted) in cases {
        let mut command = tool(&dir, args);
        for (k, v) in env.iter() {
            command.env(k, v);
        }
        let out = command.output().unwrap();
        let report = text(&out.stdout);
        assert_eq!(
            report.starts_with("\x1b[1;33mwarning\x1b[0m"),
            *painted,
            "{:?} {:?}: {}",
            args,
            env,
            report
        );
        assert_eq!(out.status.code(), Some(1));
    }
    let mut command = tool(&dir, &["eval", "--color", "always", "since(1.x)"]);
    let out = command.output().unwrap();
    assert!(
        text(&out.stderr).starts_with("\x1b[1;31merror\x1b[0m"),
        "{}",
        text(&out.stderr)
    );
}

#[test]
fn version_is_the_tools_own() {
    for args in &[&["--version"][..], &["kestrelgate", "-V"][..]] {
        let out = run_in(Path::new("."), args);
        assert_eq!(
            text(&out.stdout),
            format!("cargo-kestrelgate {}\n", env!("CARGO_PKG_VERSION"))
        );
        assert_eq!(out.status.code(), Some(0));
    }
}
