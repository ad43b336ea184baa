// A rewrite of a package's files as one transaction: planned in full, the
// packages checked, written, checked again, and put back as they were when
// a target that built before no longer builds.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cargo_check.hpp"
#include "write.hpp"

namespace kg::tool {

/// A file the transaction means to rewrite.
struct FileChange {
  enum class State {
    planned,   // not written (yet, or as the check could not run)
    written,   // and kept
    failed,    // could not be written
    put_back,  // written, then put back after the check failed
    stuck,     // written, then could not be put back
  };
  std::filesystem::path root;  // the package folder it must stay inside
  std::filesystem::path path;
  std::string name;  // as reports show it
  std::string before;
  std::string after;
  FileStamp read;    // the file as it was read
  size_t owner = 0;  // whose it is, for the errors of writing it
  State state = State::planned;
  FileStamp written;       // the file as written, which a put-back must find
  std::string left_alone;  // why a rule kept it from being written, for State::failed
};

/// What the messages of a transaction call the rewrite.
struct Wording {
  std::string command = "`--fix`";  // "... failed before `--fix`"
  std::string unchecked =           // after why the check could not run
      ", so the fix could not be checked and nothing was rewritten: pass `--no-check` to fix without it";
  std::string without = ", so the fix is checked without it";                 // after a target that failed before
  std::string put_back = ", so every file it rewrote is put back as it was";  // after a failed check
  // With Terms::whole, after a file that could not be written.
  std::string undone = ", so every file written is put back";
  // With Terms::needs_a_build, when no target built before.
  std::string nothing_built;
};

/// How much of a transaction must hold.
struct Terms {
  bool whole = false;          // a file that cannot be written puts back every one written, and it fails
  bool needs_a_build = false;  // a check before on which no target builds writes nothing
};

/// A change beside the files, made after them and undone with them, such
/// as a file removed.
struct Step {
  std::string verb;  // "remove": "cannot remove `name`: ..."
  std::string name;
  std::function<Expected<void>()> make;
  std::function<Expected<void>()> undo;
  bool done = false;
};

/// Reports an error of writing the file of `owner`.
using WriteError = std::function<void(size_t owner, const std::string& message)>;

class Transaction {
 public:
  /// Plans `change`; returns its index.
  size_t plan(FileChange change);
  /// Plans `step`, made after every file.
  void plan(Step step);
  bool empty() const { return files_.empty() && steps_.empty(); }
  size_t size() const { return files_.size(); }
  size_t steps() const { return steps_.size(); }
  const FileChange& operator[](size_t k) const { return files_[k]; }
  /// Whether a file of `owner` is written and kept.
  bool wrote(size_t owner) const;

  /// Writes every file planned; one that cannot be written is reported and
  /// left as it was, the others written. Returns how many were written.
  size_t write(const WriteError& error);
  /// Puts every file written back as it was, and undoes every step made;
  /// one that has changed since is left as it is and reported.
  void put_back(const WriteError& error);

  /// Writes every file planned, checked with `check` unless it is nullopt:
  /// put back when a target that built before does not build after it. A
  /// target that did not build before has no say; when none did, only a
  /// build of every target that passes afterwards keeps the rewrite. False
  /// when the check could not run or undid the rewrite; notes and errors go
  /// to `err`. The check runs only when something is to be written.
  bool commit(const std::optional<CheckRequest>& check, const std::vector<CheckUnit>& units, const Wording& wording,
              std::FILE* err, const WriteError& error, const Terms& terms = {});

 private:
  // Terms::whole: every file and step, or none; false when one failed and all was put back.
  bool write_whole(const Wording& wording, const WriteError& error);

  std::vector<FileChange> files_;
  std::vector<Step> steps_;
};

/// `error: message`, then each of `lines` indented, on `err`.
void tell(std::FILE* err, const std::string& message, const std::vector<std::string>& lines = {});

}  // namespace kg::tool
