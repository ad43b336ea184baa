//! Splits a length into pages of a fixed size.

// Benchmarks need the unstable `test` crate, so only a nightly builds them.
#![cfg_attr(pages_nightly, feature(test))]

#[cfg(pages_nightly)]
extern crate test;

/// How many pages of `size` hold `len` items.
#[cfg(pages_div_ceil)]
pub fn pages(len: u32, size: u32) -> u32 {
    len.div_ceil(size)
}

/// How many pages of `size` hold `len` items.
#[cfg(not(pages_div_ceil))]
pub fn pages(len: u32, size: u32) -> u32 {
    len / size + (len % size != 0) as u32
}

/// The page that holds item `index`; panics where the caller asks for a
/// size of 0.
#[cfg_attr(pages_track_caller, track_caller)]
pub fn page_of(index: u32, size: u32) -> u32 {
    assert!(size > 0, "a page holds at least one item");
    index / size
}

/// `n`, or `max` when `n` is larger.
#[cfg(pages_const_if)]
pub const fn clamp(n: u32, max: u32) -> u32 {
    if n > max {
        max
    } else {
        n
    }
}

/// `n`, or `max` when `n` is larger.
#[cfg(not(pages_const_if))]
pub fn clamp(n: u32, max: u32) -> u32 {
    if n > max {
        max
    } else {
        n
    }
}

/// Whether `len` items fit under the limit, if there is one.
#[cfg(pages_is_none_or)]
pub fn fits(limit: Option<u32>, len: u32) -> bool {
    limit.is_none_or(|limit| len <= limit)
}

/// Whether `len` items fit under the limit, if there is one.
#[cfg(not(pages_is_none_or))]
pub fn fits(limit: Option<u32>, len: u32) -> bool {
    limit.map_or(true, |limit| len <= limit)
}

#[cfg(all(pages_nightly, test))]
mod benches {
    #[bench]
    fn pages(b: &mut test::Bencher) {
        b.iter(|| super::pages(test::black_box(1000), 7));
    }
}
