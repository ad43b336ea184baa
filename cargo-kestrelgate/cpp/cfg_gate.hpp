// A cfg predicate that tests cfgs a build script set from the compiler,
// turned into the selector of a gate: each mapped name becomes the selector
// it stands for, and what tests anything else stays the compiler's, as a
// `cfg(...)` operand; then the gate for each place a predicate stands.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "condition.hpp"
#include "lexer.hpp"

namespace kg::tool {

/// The cfgs to migrate, by name.
using CfgMap = std::map<std::string, Condition, std::less<>>;

/// The condition of the predicate in tokens [begin, end) of `source`; nullopt
/// when it names no mapped cfg, or is not a predicate the tool can read.
std::optional<Condition> predicate_condition(std::string_view source, const std::vector<lexer::Token>& tokens,
                                             size_t begin, size_t end, const CfgMap& map);

/// The gate attribute for `#[cfg(P)]` of condition `c`: `#[kestrelgate::since(1.36)]`.
std::string gate_attribute(const Condition& c);
/// The expression for `cfg!(P)`: `kestrelgate::cfg!(since(1.36))`.
std::string gate_expression(const Condition& c);
/// The attribute for `#[cfg_attr(P, A)]`, with `attributes` as written:
/// `#[kestrelgate::attr(since(1.36), A)]`.
std::string gate_attr(const Condition& c, std::string_view attributes);

}  // namespace kg::tool
