//! The bridge's handle kinds are distinct types: a call with the right kinds
//! compiles, and a tree where a stream is due is refused by the compiler.

use kestrelgate_tests::{compile, diagnostics, scratch_dir};
use std::path::Path;

/// `(argument type of the item, compiles)`: the item of an attribute macro is a stream.
const CASES: &[(&str, bool)] = &[("kg_stream", true), ("kg_tree", false), ("kg_span", false)];

#[test]
fn a_handle_of_another_kind_does_not_compile() {
    let dir = scratch_dir(env!("CARGO_TARGET_TMPDIR"), "handles");
    let bridge = Path::new(env!("CARGO_MANIFEST_DIR")).join("../src/bridge.rs");
    for &(kind, compiles) in CASES {
        let source = format!(
            "extern crate proc_macro;\n\
             #[path = {:?}]\n\
             #[allow(dead_code)]\n\
             mod bridge;\n\
             pub unsafe fn call(host: *const bridge::kg_host, args: bridge::kg_stream, \
             item: bridge::{}) -> bridge::kg_stream {{\n    \
             bridge::kg_since(host, args, item)\n}}\n",
            bridge, kind
        );
        let output = compile(
            &dir,
            &format!("item_{}", kind),
            &source,
            &["--crate-type", "lib", "--emit", "metadata"],
        );
        let errors: Vec<_> = diagnostics(&output)
            .into_iter()
            .filter(|d| d.level == "error")
            .collect();
        if compiles {
            assert!(errors.is_empty(), "{}: {:?}", kind, errors);
        } else {
            assert!(
                errors.iter().any(|d| d.message == "mismatched types"),
                "{}: {:?}",
                kind,
                errors
            );
        }
    }
}
