//! The crate's behaviour, the same before and after the move to kestrelgate.

use std::panic;

#[test]
fn pages() {
    assert_eq!(pages::pages(0, 10), 0);
    assert_eq!(pages::pages(10, 10), 1);
    assert_eq!(pages::pages(11, 10), 2);
    assert_eq!(pages::pages(u32::MAX, 2), u32::MAX / 2 + 1);
}

#[test]
fn page_of() {
    assert_eq!(pages::page_of(25, 10), 2);
    assert!(panic::catch_unwind(|| pages::page_of(1, 0)).is_err());
}

#[test]
fn clamp() {
    assert_eq!(pages::clamp(5, 3), 3);
    assert_eq!(pages::clamp(2, 3), 2);
}

#[test]
fn fits() {
    assert!(pages::fits(None, 1000));
    assert!(pages::fits(Some(10), 10));
    assert!(!pages::fits(Some(10), 11));
}
