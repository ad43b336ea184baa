// `audit --fix` replacing a source file: only a regular file inside the
// package, reached with no link followed, through a temporary file of its
// own, and only while it is still the file that was read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

struct stat;

namespace kg::tool {

/// Which file was read, and its size and modification time then.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;

  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtime_sec == o.mtime_sec &&
           mtime_nsec == o.mtime_nsec;
  }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

/// The stamp of a file as `fstat` or `fstatat` describes it.
FileStamp stamp_of(const struct ::stat& st);

/// A rewrite that did not fail: the file as written, or the rule that left
/// it as it was.
struct Rewritten {
  std::string left_alone;  ///< the rule (a link, hard links, outside the package); empty when written
  FileStamp stamp;         ///< when written: the file as written, which a later rewrite of it (a put-back) must find
};

/// Where a test steps in: just before the temporary file is created at the
/// name given, and just before the last look at the file.
struct WriteHooks {
  std::function<void(const std::string& temporary)> before_create;
  std::function<void()> before_last_look;
};

/// Replaces the file at `path`, inside the package folder `root`, with
/// `after`, if it is still the file stamped `read` that held `before`: a
/// regular file with one link, reached from `root` with no link followed.
/// The new text goes to a temporary file beside it, with the file's mode and
/// owner, synced, then renamed over it. A Failure says why it could not;
/// the file is left as it was then too.
Expected<Rewritten> rewrite_file(const std::filesystem::path& root, const std::filesystem::path& path,
                                 const FileStamp& read, std::string_view before, std::string_view after,
                                 const WriteHooks& hooks = {});

}  // namespace kg::tool
