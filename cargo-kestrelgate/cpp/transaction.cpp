#include "transaction.hpp"

#include <algorithm>
#include <utility>

namespace kg::tool {

namespace {

void put(std::FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

}  // namespace

void tell(std::FILE* err, const std::string& message, const std::vector<std::string>& lines) {
  std::string text = "error: " + message + "\n";
  for (const std::string& line : lines) text += "  " + line + "\n";
  put(err, text);
}

size_t Transaction::plan(FileChange change) {
  files_.push_back(std::move(change));
  return files_.size() - 1;
}

void Transaction::plan(Step step) { steps_.push_back(std::move(step)); }

bool Transaction::wrote(size_t owner) const {
  return std::any_of(files_.begin(), files_.end(),
                     [&](const FileChange& f) { return f.owner == owner && f.state == FileChange::State::written; });
}

size_t Transaction::write(const WriteError& error) {
  size_t written = 0;
  for (FileChange& f : files_) {
    Expected<Rewritten> done = rewrite_file(f.root, f.path, f.read, f.before, f.after);
    if (!done) {
      error(f.owner, "cannot rewrite `" + f.name + "`: " + done.failure().message + "; it is left as it was");
      f.state = FileChange::State::failed;
    } else if (!done->left_alone.empty()) {
      f.left_alone = done->left_alone;
      f.state = FileChange::State::failed;
    } else {
      f.written = done->stamp;
      f.state = FileChange::State::written;
      ++written;
    }
  }
  return written;
}

void Transaction::put_back(const WriteError& error) {
  for (FileChange& f : files_) {
    if (f.state != FileChange::State::written) continue;
    // The bytes as they were, whatever the file's line breaks.
    Expected<Rewritten> done = rewrite_file(f.root, f.path, f.written, f.after, f.before);
    if (!done || !done->left_alone.empty()) {
      error(f.owner, "cannot put `" + f.name + "` back: " + (done ? done->left_alone : done.failure().message) +
                         "; it is left as it is");
      f.state = FileChange::State::stuck;
    } else {
      f.state = FileChange::State::put_back;
    }
  }
  for (Step& s : steps_) {
    if (!s.done) continue;
    Expected<void> back = s.undo();
    if (!back) error(0, "cannot put `" + s.name + "` back: " + back.failure().message);
    s.done = false;
  }
}

bool Transaction::write_whole(const Wording& wording, const WriteError& error) {
  for (FileChange& f : files_) {
    Expected<Rewritten> done = rewrite_file(f.root, f.path, f.read, f.before, f.after);
    if (!done || !done->left_alone.empty()) {
      error(f.owner,
            "cannot rewrite `" + f.name + "`: " + (done ? done->left_alone : done.failure().message) + wording.undone);
      f.state = FileChange::State::failed;
      put_back(error);
      return false;
    }
    f.written = done->stamp;
    f.state = FileChange::State::written;
  }
  for (Step& s : steps_) {
    Expected<void> made = s.make();
    if (!made) {
      error(0, "cannot " + s.verb + " `" + s.name + "`: " + made.failure().message + wording.undone);
      put_back(error);
      return false;
    }
    s.done = true;
  }
  return true;
}

bool Transaction::commit(const std::optional<CheckRequest>& check, const std::vector<CheckUnit>& units,
                         const Wording& wording, std::FILE* err, const WriteError& error, const Terms& terms) {
  if (empty()) return true;
  Baseline before;
  before.all = true;
  if (check) {
    Expected<Baseline> checked = check_before(*check, units);
    if (!checked) {
      tell(err, checked.failure().message + wording.unchecked);
      return false;
    }
    before = std::move(*checked);
    // A new error can only be told from an old one against a build that passed.
    if (terms.needs_a_build && !before.all && before.built.empty()) {
      tell(err, wording.nothing_built);
      return false;
    }
  }
  if (terms.whole) {
    if (!write_whole(wording, error)) return false;
    if (!check) return true;
  } else if (write(error) == 0 || !check) {
    return true;
  }
  Expected<CheckResult> after = check_after(*check, before);
  if (after && after->by_unit)
    for (const CheckUnit& u : before.broke)
      put(err, "note: `cargo check` of `" + u.package + "` (" + u.label + ") failed before " + wording.command +
                   wording.without + "\n");
  if (after && after->passed) return true;
  const bool built_before = before.all || !before.built.empty();
  tell(err,
       (after ? after->how : after.failure().message) + " after " + wording.command +
           (built_before ? "" : ", as it did before") + wording.put_back,
       after ? after->errors : std::vector<std::string>{});
  put_back(error);
  return false;
}

}  // namespace kg::tool
