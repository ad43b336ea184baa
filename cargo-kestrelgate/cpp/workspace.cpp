/*
 * Turns a workspace's member list into package folders. Each entry is split into path components
 * and walked from the root with a set of folders matched so far; literal components are appended
 * unchecked, while glob components list the disk and filter names through the matcher. Only at the
 * end is each candidate tested for a `Cargo.toml`, with exclusions applied to glob results alone.
 */
#include "workspace.hpp"

#include <algorithm>
#include <system_error>

namespace kg::tool {

namespace fs = std::filesystem;

bool glob_match(std::string_view pattern, std::string_view name) {
  // One pass with a single point to return to: the last `*` seen.
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // Lets the last `*` take one more character and retries from there. With `*a*b` on `xaxab`,
      // the second `*` is resumed at 2, 3 and 4 until `b` fits.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool has_glob(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

bool excluded(const fs::path& dir, const fs::path& root, const std::vector<std::string>& exclude) {
  const std::string rel = dir.lexically_relative(root).generic_string();
  for (const std::string& e : exclude) {
    std::string ex = fs::path(e).lexically_normal().generic_string();
    while (!ex.empty() && ex.back() == '/') ex.pop_back();
    // The slash test keeps the match on whole components: `crates/old` covers `crates/old/x` but
    // not `crates/older`.
    if (rel == ex || (rel.size() > ex.size() && rel.compare(0, ex.size(), ex) == 0 && rel[ex.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace

std::vector<fs::path> member_dirs(const fs::path& root, const std::vector<std::string>& members,
                                  const std::vector<std::string>& exclude, std::vector<std::string>& errors) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const std::string& member : members) {
    const bool glob = has_glob(member);
    // Component by component, the folders matched so far.
    std::vector<fs::path> frontier{root};
    for (const fs::path& part : fs::path(member).lexically_normal()) {
      if (part.empty()) continue;
      std::vector<fs::path> next;
      const std::string pattern = part.string();
      for (const fs::path& dir : frontier) {
        if (!has_glob(pattern)) {
          next.push_back(dir / part);
          continue;
        }
        fs::directory_iterator it(dir, ec);
        // A folder that cannot be listed, such as a literal component that does not exist, simply
        // yields no matches.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
          if (ec) break;
          std::error_code kind;
          if (it->is_directory(kind) && glob_match(pattern, it->path().filename().string())) next.push_back(it->path());
        }
      }
      frontier = std::move(next);
    }
    for (const fs::path& dir : frontier) {
      fs::path d = dir.lexically_normal();
      if (!d.has_filename()) d = d.parent_path();  // `crates/a/` and `.` name the folder itself
      if (fs::is_regular_file(d / "Cargo.toml", ec)) {
        // Exclusion is decided per entry, so a folder dropped from a glob still returns if another
        // entry names it literally.
        if (!glob || !excluded(d, root, exclude)) out.push_back(d);
      } else if (!glob) {
        errors.push_back("the workspace member `" + member + "` has no `Cargo.toml`");
      }
    }
  }
  // `unique` drops only neighbouring repeats, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace kg::tool
