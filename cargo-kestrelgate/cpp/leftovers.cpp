/*
 * Picks the dependency's key first, then searches the raw text of the files for whole-word crate
 * names, stopping at the first hit or failed read.
 */
#include "leftovers.hpp"

#include <string_view>

namespace kg::tool {

namespace {

bool word_byte(char c) {
  // Bytes from 0x80 up count, so a name inside a longer non-ASCII UTF-8 identifier is no match.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (static_cast<unsigned char>(c) & 0x80) != 0;
}

bool names(std::string_view text, std::string_view word) {
  // Resumes one byte after a rejected hit: in `kestrelgates kestrelgate` the hit at 0 fails on the
  // `s`, the one at 13 succeeds.
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !word_byte(text[at - 1])) && (end == text.size() || !word_byte(text[end]))) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> unused_dependency(const std::vector<Dependency>& dependencies,
                                             const std::vector<std::string>& crates,
                                             const std::vector<std::filesystem::path>& files, const ReadSource& read) {
  std::optional<std::string> key;
  for (const Dependency& d : dependencies)
    if (d.name == "kestrelgate" && !key) key = d.rename ? *d.rename : d.name;
  if (!key) return std::nullopt;
  for (const std::filesystem::path& f : files) {
    Expected<std::string> text = read(f);
    if (!text) return std::nullopt;
    // With `crates` empty nothing matches, so the key is returned once every file reads.
    for (const std::string& c : crates)
      if (names(*text, c)) return std::nullopt;
  }
  return key;
}

}  // namespace kg::tool
