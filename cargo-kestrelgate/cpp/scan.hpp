// Finding the uses of the ten macros in one file's tokens: by their full
// path, by the names `use` brings in, and through crate aliases, module by
// module and block by block as Rust resolves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexer.hpp"

namespace kg::tool {

enum class Macro : uint8_t { Stable, Beta, Nightly, Since, Before, Not, Any, All, Attr, Cfg };

/// The name the library registers the macro under.
std::string_view macro_name(Macro m);

constexpr uint32_t kNoArgs = static_cast<uint32_t>(-1);

constexpr uint32_t kNoImport = static_cast<uint32_t>(-1);

/// Why `--fix` may not touch a use: rare, so held apart from the use.
struct UseDoubts {
  std::string unsure;  // why the name may not be kestrelgate's; empty when it is
  std::string inside;  // a macro whose arguments hold the use and may not evaluate it; empty when none
};

/// A use's doubts, if any, in the room of a pointer and copied with the use.
class Doubts {
 public:
  Doubts() = default;
  explicit Doubts(UseDoubts d) : p_(std::make_unique<const UseDoubts>(std::move(d))) {}
  Doubts(const Doubts& o) : p_(o.p_ ? std::make_unique<const UseDoubts>(*o.p_) : nullptr) {}
  Doubts(Doubts&&) noexcept = default;
  Doubts& operator=(const Doubts& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<const UseDoubts>(*o.p_) : nullptr;
    return *this;
  }
  Doubts& operator=(Doubts&&) noexcept = default;
  ~Doubts() = default;
  /// The doubts; null when there are none.
  const UseDoubts* get() const { return p_.get(); }

 private:
  std::unique_ptr<const UseDoubts> p_;
};

/// One use of a macro: a file of many gates holds one a gate. Token
/// indices fit 32 bits, as the lexer reads no source of 4 GiB.
struct Use {
  Macro macro = Macro::Cfg;
  uint32_t call_lo = 0;  // the call site: the whole attribute or invocation
  uint32_t call_hi = 0;
  uint32_t name = 0;         // token index of the path's last segment
  uint32_t args = kNoArgs;   // token index of the arguments' opening delimiter
  uint32_t via = kNoImport;  // the import (index into Scan::imports) its name comes through
  Doubts doubts;

  /// Why the name may not be kestrelgate's; empty when it is.
  std::string_view unsure() const { return doubts.get() ? std::string_view(doubts.get()->unsure) : std::string_view(); }
  /// The macro whose arguments hold the use and may not evaluate it; empty when none.
  std::string_view inside() const { return doubts.get() ? std::string_view(doubts.get()->inside) : std::string_view(); }
};

/// A name that a private or public `use` brings in from kestrelgate: one of
/// the ten macros, by the leaf of a `use` tree.
struct Import {
  size_t use = 0;          // token index of `use`
  size_t end = 0;          // token index of the `;` that ends the item
  size_t leaf = 0;         // token index of the name it binds: the alias after `as`, else the macro's name
  std::string_view name;   // the name it binds
  size_t scope_begin = 0;  // the tokens of the module or block it holds in
  size_t scope_end = 0;
  bool visible = false;  // `pub`, `pub(crate)`, ...: other modules may use it
};

/// What one file's tokens say about the ten macros.
struct Scan {
  std::vector<Use> uses;  // in source order
  std::vector<Import> imports;
};

/// How deep delimiters may nest in a file the scanner reads: far deeper
/// than any source the compiler itself reads with its default stack.
constexpr size_t kMaxNesting = 2048;

/// The index of the first opening delimiter nested deeper than
/// kMaxNesting, if any.
std::optional<size_t> too_deep(const std::vector<lexer::Token>& tokens);

/// What the crate root decides for every file of its crate. In edition
/// 2015 `::a::b` and every `use a::b` start at the crate root, so `a` is
/// kestrelgate only where the root names it so with `extern crate`; a
/// `#[macro_use] extern crate` of another crate may bring names anywhere.
struct CrateRoot {
  bool edition2015 = false;
  std::vector<std::string> bound;  // the names the root binds to kestrelgate by `extern crate`
  std::string macro_use_other;     // another crate the root brings in with `#[macro_use]`; empty when none
  // For a file only an `include!` reaches: the names of the macros the
  // including file brings in where the `include!` stands, which its text
  // sees as its own.
  std::vector<std::pair<std::string, Macro>> lent;
};

/// What the top level of a crate root's tokens says: the names it binds to
/// kestrelgate by `extern crate` (`extern crate kestrelgate as kg;`), and
/// another crate under `#[macro_use]`. Its edition is the caller's to set.
CrateRoot read_crate_root(std::string_view source, const std::vector<lexer::Token>& tokens,
                          const std::vector<std::string>& crates);

/// The names of the ten macros a file that an `include!` reaches sees as
/// kestrelgate's, as the including file binds them where it stands.
struct Lent {
  uint32_t at = 0;  // the byte of the `include!` in the including file
  std::vector<std::pair<std::string, Macro>> names;
};

/// What each `include!` in the file of `tokens` lends, in source order. Only
/// the macros' own names, each looked up once a site, so that a file of many
/// `include!`s and many aliases costs their sum, not their product.
std::vector<Lent> names_at_includes(std::string_view source, const std::vector<lexer::Token>& tokens,
                                    const std::vector<std::string>& crates, const CrateRoot& root);

/// Every use in `tokens` and the imports of the macros; none when they nest
/// too deep. `crates` are the names the package knows kestrelgate by:
/// "kestrelgate" and any dependency rename.
Scan scan(std::string_view source, const std::vector<lexer::Token>& tokens, const std::vector<std::string>& crates,
          const CrateRoot& root = {});

/// The uses alone, in source order.
std::vector<Use> find_uses(std::string_view source, const std::vector<lexer::Token>& tokens,
                           const std::vector<std::string>& crates);

/// Why `--fix` leaves `use` as it is whatever its verdict, or empty: the
/// name may not be kestrelgate's, or a macro may not evaluate it.
std::string hands_off(const Use& use);

}  // namespace kg::tool
