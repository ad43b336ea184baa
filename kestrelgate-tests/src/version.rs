//! The version of the compiler under test, read from its own `rustc -vV`, and
//! what each selector form means for it.

use std::fmt;
use std::process::Command;

/// A nightly date.
#[derive(Debug, Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
pub struct Date {
    pub year: u16,
    pub month: u8,
    pub day: u8,
}

impl Date {
    pub fn new(year: u16, month: u8, day: u8) -> Date {
        Date { year, month, day }
    }

    /// The calendar day after this one.
    pub fn next_day(self) -> Date {
        let leap = (self.year % 4 == 0 && self.year % 100 != 0) || self.year % 400 == 0;
        let length = match self.month {
            2 if leap => 29,
            2 => 28,
            4 | 6 | 9 | 11 => 30,
            _ => 31,
        };
        if self.day < length {
            Date::new(self.year, self.month, self.day + 1)
        } else if self.month < 12 {
            Date::new(self.year, self.month + 1, 1)
        } else {
            Date::new(self.year + 1, 1, 1)
        }
    }
}

impl fmt::Display for Date {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "{:04}-{:02}-{:02}", self.year, self.month, self.day)
    }
}

/// A release channel; a nightly carries its date.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum Channel {
    Stable,
    Beta,
    Nightly(Date),
    Dev,
}

/// A compiler version `1.minor.patch` on a channel.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct Version {
    pub minor: u16,
    pub patch: u16,
    pub channel: Channel,
}

impl Version {
    /// The version of the compiler that cargo runs for this test: `RUSTC` if
    /// set, else `rustc`, which rustup resolves to the toolchain of the run.
    pub fn of_compiler_under_test() -> Version {
        let rustc = crate::rustc();
        let output = Command::new(&rustc)
            .arg("-vV")
            .output()
            .unwrap_or_else(|e| panic!("cannot run `{} -vV`: {}", rustc, e));
        assert!(
            output.status.success(),
            "`{} -vV` failed: {}",
            rustc,
            String::from_utf8_lossy(&output.stderr)
        );
        let text = String::from_utf8_lossy(&output.stdout);
        Version::from_rustc_vv(&text)
            .unwrap_or_else(|| panic!("cannot read the output of `{} -vV`:\n{}", rustc, text))
    }

    /// Reads `release: 1.M.P[-beta[.N]|-nightly|-dev]`; a nightly is dated
    /// the day after its `commit-date:`, and one without a known commit date
    /// counts as a development build.
    pub fn from_rustc_vv(text: &str) -> Option<Version> {
        let field = |key: &str| {
            text.lines()
                .find_map(|line| {
                    line.strip_prefix(key)
                        .and_then(|rest| rest.strip_prefix(':'))
                })
                .map(str::trim)
        };
        let release = field("release")?;
        let (numbers, tag) = match release.find('-') {
            Some(dash) => (&release[..dash], &release[dash..]),
            None => (release, ""),
        };
        let mut parts = numbers.split('.');
        if parts.next()? != "1" {
            return None;
        }
        let minor = parts.next()?.parse().ok()?;
        let patch = parts.next()?.parse().ok()?;
        if parts.next().is_some() {
            return None;
        }
        let channel = match tag {
            "" => Channel::Stable,
            "-dev" => Channel::Dev,
            "-nightly" => match field("commit-date")? {
                "unknown" => Channel::Dev,
                date => {
                    let mut parts = date.split('-').map(|n| n.parse::<u16>().ok());
                    let (year, month, day) = (parts.next()??, parts.next()??, parts.next()??);
                    Channel::Nightly(Date::new(year, month as u8, day as u8).next_day())
                }
            },
            beta if beta == "-beta" || beta.starts_with("-beta.") => Channel::Beta,
            _ => return None,
        };
        Some(Version {
            minor,
            patch,
            channel,
        })
    }

    pub fn is_stable(&self) -> bool {
        self.channel == Channel::Stable
    }

    pub fn is_beta(&self) -> bool {
        self.channel == Channel::Beta
    }

    /// What the bare `nightly` selector means: a nightly or a development build.
    pub fn is_nightly_or_dev(&self) -> bool {
        matches!(self.channel, Channel::Nightly(_) | Channel::Dev)
    }

    pub fn is_dev(&self) -> bool {
        self.channel == Channel::Dev
    }

    /// The date of a nightly compiler.
    pub fn nightly_date(&self) -> Option<Date> {
        match self.channel {
            Channel::Nightly(date) => Some(date),
            _ => None,
        }
    }

    /// `since(1.minor)` or `since(1.minor.patch)`, whatever the channel.
    pub fn since_release(&self, minor: u16, patch: Option<u16>) -> bool {
        self.minor > minor
            || (self.minor == minor && patch.map_or(true, |patch| self.patch >= patch))
    }

    /// `stable(1.minor)` or `stable(1.minor.patch)`.
    pub fn is_release(&self, minor: u16, patch: Option<u16>) -> bool {
        self.is_stable() && self.minor == minor && patch.map_or(true, |patch| self.patch == patch)
    }

    /// `since(date)`: a nightly of that date or later, or a development build.
    pub fn since_date(&self, date: Date) -> bool {
        match self.channel {
            Channel::Nightly(d) => d >= date,
            Channel::Dev => true,
            _ => false,
        }
    }
}

#[cfg(test)]
mod tests {
    use super::{Channel, Date, Version};

    fn vv(release: &str, commit_date: &str) -> String {
        format!(
            "rustc {} (abc 2025-01-01)\nbinary: rustc\ncommit-date: {}\nhost: x86_64-unknown-linux-gnu\nrelease: {}\n",
            release, commit_date, release
        )
    }

    #[test]
    fn reads_every_channel() {
        let cases = [
            ("1.93.1", "2026-02-11", Some((93, 1, Channel::Stable))),
            ("1.94.0-beta.3", "2026-02-11", Some((94, 0, Channel::Beta))),
            ("1.94.0-beta", "2026-02-11", Some((94, 0, Channel::Beta))),
            (
                "1.95.0-nightly",
                "2026-02-28",
                Some((95, 0, Channel::Nightly(Date::new(2026, 3, 1)))),
            ),
            (
                "1.95.0-nightly",
                "2024-02-28",
                Some((95, 0, Channel::Nightly(Date::new(2024, 2, 29)))),
            ),
            (
                "1.95.0-nightly",
                "2025-12-31",
                Some((95, 0, Channel::Nightly(Date::new(2026, 1, 1)))),
            ),
            ("1.95.0-nightly", "unknown", Some((95, 0, Channel::Dev))),
            ("1.95.0-dev", "unknown", Some((95, 0, Channel::Dev))),
            ("2.0.0", "2026-02-11", None),
            ("1.95", "2026-02-11", None),
            ("1.95.0-alpha", "2026-02-11", None),
        ];
        for &(release, commit_date, expected) in &cases {
            let got = Version::from_rustc_vv(&vv(release, commit_date));
            let expected = expected.map(|(minor, patch, channel)| Version {
                minor,
                patch,
                channel,
            });
            assert_eq!(got, expected, "{} {}", release, commit_date);
        }
    }
}
