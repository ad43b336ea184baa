//! A tour of the macros, decided by the compiler that built kestrelgate:
//! `cargo run --example tour`, or `cargo +nightly run --example tour`, which
//! also prints the day that a nightly counts as its own.

#[kestrelgate::stable]
fn channel() -> &'static str {
    "stable"
}

#[kestrelgate::beta]
fn channel() -> &'static str {
    "beta"
}

#[kestrelgate::nightly]
fn channel() -> &'static str {
    "nightly or development"
}

#[kestrelgate::since(1.34)]
fn narrow(x: u64) -> Option<u32> {
    use std::convert::TryFrom;
    u32::try_from(x).ok()
}

#[kestrelgate::before(1.34)]
fn narrow(x: u64) -> Option<u32> {
    if x >> 32 == 0 {
        Some(x as u32)
    } else {
        None
    }
}

#[kestrelgate::since(1.34)]
const NARROW: &str = "`since(1.34)`: `narrow` uses `TryFrom`";

#[kestrelgate::before(1.34)]
const NARROW: &str = "`before(1.34)`: `narrow` checks the high bits itself";

#[kestrelgate::any(beta, nightly)]
const PRERELEASE: &str = "`any(beta, nightly)`: a prerelease compiler";

#[kestrelgate::not(any(beta, nightly))]
const PRERELEASE: &str = "`not(any(beta, nightly))`: a released compiler";

#[kestrelgate::since(2025-01-01)]
const RECENT_NIGHTLY: &str =
    "`since(2025-01-01)`: a nightly of 2025 or later, or a development build";

#[kestrelgate::before(2025-01-01)]
const RECENT_NIGHTLY: &str = "`before(2025-01-01)`: a stable, a beta or an older nightly";

#[kestrelgate::attr(since(1.31), const)]
fn double(x: u32) -> u32 {
    x * 2
}

#[kestrelgate::attr(since(1.31), must_use)]
fn answer() -> u32 {
    42
}

const DOUBLED: u32 = double(21);

/// Prints each selector as written and what `cfg!` makes of it. The text is
/// given beside the tokens because `stringify!` spaces tokens as each
/// compiler likes (1.63 writes `2025 - 02 - 25`); the assertion keeps the two
/// the same selector.
macro_rules! show {
    ($($text:expr => [$($selector:tt)*])*) => {
        $(
            assert_eq!(
                $text.replace(' ', ""),
                stringify!($($selector)*).replace(' ', ""),
                "the text beside a selector is not the selector"
            );
            println!("  cfg!({}) = {}", $text, kestrelgate::cfg!($($selector)*));
        )*
    };
}

/// Which day the date selectors are decided for: a nightly counts as the
/// nightly of the day after its commit date, since it is built from the last
/// commit of the day before.
fn dated(release: &str, commit_date: Option<&str>) -> String {
    let development = "a development build, which every `since(DATE)` admits";
    if release.ends_with("-dev") {
        return development.to_owned();
    }
    if !release.ends_with("-nightly") {
        return "no day: a stable or beta compiler carries no date".to_owned();
    }
    match commit_date.and_then(|date| day_after(date).map(|next| (date, next))) {
        Some((date, next)) => format!(
            "the nightly of {} (its commit date {}, plus one day)",
            next, date
        ),
        None => development.to_owned(),
    }
}

/// `YYYY-MM-DD` one day later; nothing for text that is no date.
fn day_after(date: &str) -> Option<String> {
    let mut parts = date.splitn(3, '-').map(|part| part.parse::<u32>().ok());
    let (year, month, day) = (parts.next()??, parts.next()??, parts.next()??);
    let leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    let days = match month {
        1 | 3 | 5 | 7 | 8 | 10 | 12 => 31,
        4 | 6 | 9 | 11 => 30,
        2 if leap => 29,
        2 => 28,
        _ => return None,
    };
    let (year, month, day) = match (month, day) {
        (_, d) if d < days => (year, month, day + 1),
        (12, _) => (year + 1, 1, 1),
        (m, _) => (year, m + 1, 1),
    };
    Some(format!("{:04}-{:02}-{:02}", year, month, day))
}

fn main() {
    let release = env!("KESTRELGATE_RUSTC_RELEASE");
    println!("kestrelgate was built for rustc {}", release);
    println!(
        "date selectors decided for: {}",
        dated(release, option_env!("KESTRELGATE_RUSTC_COMMIT_DATE"))
    );
    println!();
    println!("kept items:");
    println!("  the `{}` definition of `channel`", channel());
    println!("  {}, so narrow(1 << 40) = {:?}", NARROW, narrow(1 << 40));
    println!("  {}", PRERELEASE);
    println!("  {}", RECENT_NIGHTLY);
    println!(
        "  `attr(since(1.31), const)` made `double` const: DOUBLED = {}",
        DOUBLED
    );
    println!(
        "  `attr(since(1.31), must_use)` marked `answer`: answer() = {}",
        answer()
    );
    println!();
    println!("selectors:");
    show! {
        "stable" => [stable]
        "beta" => [beta]
        "nightly" => [nightly]
        "since(1.31)" => [since(1.31)]
        "since(1.80.1)" => [since(1.80.1)]
        "before(1.90)" => [before(1.90)]
        "all(since(1.70), before(1.80))" => [all(since(1.70), before(1.80))]
        "not(stable)" => [not(stable)]
        "nightly(2025-02-25)" => [nightly(2025-02-25)]
        "any()" => [any()]
        "all()" => [all()]
    }
}
