// Writes the seed inputs of the fuzz targets into two folders, one for each
// layout: every string in the given unit-test sources that lexes as Rust
// tokens becomes the arguments of one macro and the item of `attr`, and a
// few inputs at the edges (the depth limit, long lists, invisible groups)
// are added. Each is checked to decode back to the very trees it was made
// from; the few that do not (non-ASCII identifiers, which the generator does
// not make) are left out, as are, for the records' layout, those it cannot
// write.
//   seed_corpus OUT_DIR RECORDS_OUT_DIR core/*_test.cpp
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input.hpp"
#include "testing/memhost.hpp"

namespace kg::fuzz {
namespace {

// The C++ string literals of `source`, escapes resolved; raw strings skipped.
std::vector<std::string> string_literals(const std::string& source) {
  std::vector<std::string> out;
  for (size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '\'') {
      // A character literal such as '"' must not open a string.
      size_t end = source.find('\'', i + (source[i + 1] == '\\' ? 3 : 2));
      if (end != std::string::npos && end - i <= 4) i = end;
      continue;
    }
    if (c != '"') continue;
    if (i > 0 && source[i - 1] == 'R') {
      size_t open = source.find('(', i);
      std::string close = ")" + source.substr(i + 1, open - i - 1) + "\"";
      i = source.find(close, open);
      if (i == std::string::npos) break;
      i += close.size() - 1;
      continue;
    }
    std::string text;
    size_t j = i + 1;
    for (; j < source.size() && source[j] != '"'; ++j) {
      if (source[j] != '\\' || j + 1 >= source.size()) {
        text += source[j];
        continue;
      }
      char e = source[++j];
      text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
    }
    out.push_back(text);
    i = j;
  }
  return out;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string repeat(const std::string& text, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += text;
  return out;
}

struct Seed {
  Macro macro;
  std::string args;
  std::string item;
};

bool write(const char* dir, size_t n, const std::vector<uint8_t>& input) {
  std::ostringstream path;
  path << dir << "/seed-" << n;
  std::ofstream out(path.str(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  if (out) return true;
  std::fprintf(stderr, "cannot write %s\n", path.str().c_str());
  return false;
}

constexpr Version kVersions[] = {
    Version{93, 1, Channel{}},
    Version{94, 0, Channel{Channel::Kind::Beta, Date{}}},
    Version{95, 0, Channel{Channel::Kind::Nightly, Date{2025, 1, 1}}},
    Version{95, 0, Channel{Channel::Kind::Dev, Date{}}},
};

}  // namespace
}  // namespace kg::fuzz

int main(int argc, char** argv) {
  using namespace kg::fuzz;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUT_DIR RECORDS_OUT_DIR TEST_SOURCE...\n", argv[0]);
    return 2;
  }
  std::set<std::string> fixtures;
  for (int k = 3; k < argc; ++k) {
    for (std::string& text : string_literals(read_file(argv[k]))) {
      kg::testing::MemHost mh;
      try {
        if (mh.lex(text).len > 0) fixtures.insert(text);
      } catch (const std::invalid_argument&) {
      }
    }
  }

  std::vector<Seed> seeds;
  const std::string kItems[] = {"fn f() {}", "pub «unsafe» extern \"C\" fn f() {}", "#[derive(Debug)] struct S;"};
  size_t k = 0;
  for (const std::string& text : fixtures) {
    seeds.push_back(Seed{static_cast<Macro>(k % kMacros), text, kItems[k % 3]});
    seeds.push_back(Seed{Macro::Attr, k % 2 == 0 ? "all(), const" : "stable, inline", text});
    ++k;
  }
  // The edges: at and past the depth limit, long lists, invisible groups.
  for (const char* keyword : {"not", "any", "all"}) {
    for (size_t depth : {256, 257}) {
      std::string selector = repeat(std::string(keyword) + "(", depth) + "stable" + repeat(")", depth);
      seeds.push_back(Seed{Macro::Cfg, selector, ""});
      seeds.push_back(Seed{Macro::Attr, selector + ", const", "fn f() {}"});
    }
  }
  seeds.push_back(Seed{Macro::Any, repeat("stable, beta, nightly, ", 700), "struct S;"});
  seeds.push_back(Seed{Macro::Cfg, repeat("«", 290) + "since(1.34)" + repeat("»", 290), ""});
  seeds.push_back(Seed{Macro::All, "«since(«1.34»)», «not(«beta»)»", "«pub» struct S;"});
  seeds.push_back(Seed{Macro::Attr, "«all()», «const»", repeat("«", 50) + "pub" + repeat("»", 50) + " «fn» f() {}"});

  size_t written = 0;
  size_t written_records = 0;
  for (size_t n = 0; n < seeds.size(); ++n) {
    const Seed& s = seeds[n];
    const kg::Version& version = kVersions[n % std::size(kVersions)];
    kg::testing::MemHost mh;
    const kg::Records& args = mh.lex(s.args);
    const kg::Records& item = mh.lex(s.item);
    std::vector<uint8_t> input = encode(s.macro, version, args, item);
    Case back = decode(input.data(), input.size());
    // Only ASCII identifiers are generated, so a fixture with others is left
    // out; the records made from the program must be the producer's of its text.
    const kg::Records back_args{back.call.args.data(), static_cast<uint32_t>(back.call.args.size()),
                                back.call.text.data()};
    const kg::Records back_item{back.call.item.data(), static_cast<uint32_t>(back.call.item.size()),
                                back.call.text.data()};
    if (mh.dump(mh.lex(back.args)) != mh.dump(args) || mh.dump(mh.lex(back.item)) != mh.dump(item) ||
        mh.dump(back_args) != mh.dump(args) || mh.dump(back_item) != mh.dump(mh.lex_item(s.item))) {
      std::printf("left out, as it decodes otherwise: %s | %s\n", s.args.c_str(), s.item.c_str());
      continue;
    }
    if (!write(argv[1], n, input)) return 1;
    ++written;
    // The item as the compiler hands it over, for the records' layout.
    std::vector<uint8_t> records = encode_records(s.macro, args, mh.lex_item(s.item));
    if (records.empty()) continue;
    if (!write(argv[2], n, records)) return 1;
    ++written_records;
  }
  std::printf("%zu of %zu seeds from %zu fixtures, %zu of them in the records' layout too\n", written, seeds.size(),
              fixtures.size(), written_records);
  return 0;
}
