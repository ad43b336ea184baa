// The package facts cargo gives in `cargo metadata --no-deps
// --format-version 1`: packages, their targets, `rust-version` and
// dependencies, and the workspace's members; read with a JSON reader of its
// own that nothing nested can make recurse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis.hpp"
#include "failure.hpp"

namespace kg::tool {

/// Deeper JSON than this is refused; cargo's own TOML reader stops far sooner.
constexpr size_t kMaxJsonDepth = 1024;

/// One value of a JSON text, its children by index into the document.
struct JsonValue {
  enum class Kind : uint8_t { Null, False, True, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;               // String: decoded; Number: as written
  std::vector<uint32_t> items;    // Array: the elements; Object: the values
  std::vector<std::string> keys;  // Object: the keys, one for each value
};

/// A JSON text as a tree of values, read without recursion.
class JsonDocument {
 public:
  /// The document of `text`; a Failure when it is not JSON or nests deeper
  /// than kMaxJsonDepth.
  static Expected<JsonDocument> read(std::string_view text);

  const JsonValue& root() const { return values_[0]; }
  const JsonValue& at(uint32_t index) const { return values_[index]; }
  /// The value of `key` in `object` (the last one, as most readers take
  /// it), or null when it is no object or has no such key.
  const JsonValue* member(const JsonValue& object, std::string_view key) const;

 private:
  std::vector<JsonValue> values_;
};

/// A target of a package: what it is built as and its root file.
struct Target {
  std::vector<std::string> kinds;  // "lib", "bin", "test", "custom-build", ...
  std::string name;
  std::string src_path;
  bool test = true;                            // built by `--tests` (cargo before 1.68 does not say)
  std::vector<std::string> required_features;  // built only with these
  bool edition2015 = false;                    // its paths from the crate root follow the 2015 rules
};

/// A dependency as the package declares it.
struct Dependency {
  std::string name;                   // the package depended on
  std::optional<std::string> rename;  // the key it is declared under, when that differs
};

/// A workspace member as cargo reads its manifest.
struct PackageFacts {
  std::string name;
  std::string id;
  std::string manifest_path;
  std::optional<std::string> rust_version;  // normalized, an inherited one resolved
  std::vector<Target> targets;
  std::vector<Dependency> dependencies;
  // `[features]`: each feature and what it enables, as written.
  std::vector<std::pair<std::string, std::vector<std::string>>> features;
};

/// What the audit takes from `cargo metadata`.
struct Metadata {
  std::vector<PackageFacts> packages;
  std::vector<std::string> workspace_members;  // package ids
  // Cargo before 1.71 does not print them.
  std::optional<std::vector<std::string>> workspace_default_members;
  std::string workspace_root;
};

/// The facts in cargo's JSON; a Failure when the text is not what cargo prints.
Expected<Metadata> read_metadata(std::string_view json);

/// A `rust-version` as cargo gives it (`1`, `1.70`, `1.70.1`, numbers of
/// any size) as a floor: a release past any that the library can name
/// becomes the last it can, one before 1.0 becomes 1.0; nullopt for
/// anything else.
std::optional<Floor> cargo_floor(std::string_view version);

/// Cargo's first error in what it printed on standard error, without its
/// `error: `: the message and the lines cargo shows with it (the place in
/// the manifest, the causes), up to its next message, at most 24 lines and
/// 2 KiB; empty when it printed none.
std::string cargo_first_error(std::string_view err);

}  // namespace kg::tool
