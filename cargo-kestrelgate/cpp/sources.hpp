// The packages a command works on, chosen as cargo chooses them, and
// their files read as every command reads them: the tool's one way to
// open a user's source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit.hpp"
#include "cargo_check.hpp"
#include "failure.hpp"
#include "lexer.hpp"
#include "metadata.hpp"
#include "modules.hpp"
#include "write.hpp"

namespace kg::tool {

/// A package as cargo describes it, with its floor and the names it knows
/// kestrelgate by.
struct Package {
  std::filesystem::path root;
  std::filesystem::path manifest;
  std::string name;
  std::string id;  // cargo's package id
  Target target;   // the first target, which cargo's messages name
  Floor floor;
  std::string floor_text;  // as written
  std::string floor_from;  // "rust-version", "--msrv", or "kestrelgate" when its own minimum is higher
  std::string floor_note;  // why the floor is not the one asked for; empty when it is
  std::vector<std::string> crates;
  std::vector<std::filesystem::path> roots;  // the targets' root files
  std::vector<bool> edition2015;             // by root: whether its target is of edition 2015
  std::vector<CheckUnit> units;              // the builds of `cargo check --all-targets`, for `--fix`
  std::vector<Dependency> dependencies;
};

/// The packages asked for, chosen as cargo chooses them: `-p` names, or
/// `--workspace`, or at the workspace root its default members, or the
/// package at or above the path; `others` gets the workspace's other
/// members, which may compile some of the same files.
Expected<std::vector<Package>> select_packages(const AuditOptions& options, std::vector<Package>& others);

/// Every file of the package's targets, found by following their module trees.
ModuleTree package_files(const Package& pkg);

/// A package as the audit chooses and reads it, for the commands that
/// rewrite its sources.
struct PackageSources {
  std::string name;
  std::filesystem::path root;
  std::filesystem::path manifest;
  std::optional<std::filesystem::path> build_script;
  std::vector<std::filesystem::path> files;  // its targets' module trees, the build script's left out
  std::vector<std::string> errors;           // modules that could not be followed
  std::vector<CheckUnit> units;              // the builds of `cargo check --all-targets`
};

/// The packages `options` selects, as the audit selects them.
Expected<std::vector<PackageSources>> package_sources(const AuditOptions& options);

/// The whole of a regular file of at most kMaxFileSize bytes; a Failure
/// says why not. Devices, FIFOs and sockets are never opened for reading,
/// so nothing blocks or streams without end. `stamp`, when given, is set to
/// the stamp of the file that was read.
Expected<std::string> read_source(const std::filesystem::path& path, FileStamp* stamp = nullptr);

/// The error that `text`, of the file shown as `name`, is not valid UTF-8,
/// naming where it first breaks; nullopt when it is valid.
std::optional<std::string> utf8_error(const std::string& name, std::string_view text);

/// The tokens of `text`, of the file shown as `name`, with `interest`; a
/// Failure names where it does not lex, or where its delimiters nest more
/// than kMaxNesting levels deep.
Expected<lexer::Lexed> lex_source(const std::string& name, std::string_view text, const lexer::Interest& interest);

/// A path as the user can open it from where the tool runs: relative to the
/// working directory when that is inside `root` or the path is below it,
/// absolute otherwise.
std::string shown_path(const std::filesystem::path& path, const std::filesystem::path& root = {});

}  // namespace kg::tool
