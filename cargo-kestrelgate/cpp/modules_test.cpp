// Following module trees as the compiler loads them, on small packages
// written out as source text: which files are code, and what cannot be
// followed.
#include "modules.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kg::tool {
namespace {

namespace fs = std::filesystem;

// Both members point at string literals in the tests' tables, so a File owns nothing. The path is
// joined to the package folder by Package::write, which makes missing folders on the way.
struct File {
  const char* path;  // below the package folder; "../x" lies outside it
  const char* text;
};

// One case for follow(). The name also becomes part of the scratch folder's name, so it has to be
// usable as a file name. The order of roots matters, since follow_modules knows each root by its
// index.
struct Row {
  const char* name;
  std::vector<File> files;
  std::vector<const char*> roots;
  const char* want;  // the files read in path order, `!` before one outside; then the errors and notes, one a line
};

// A package folder of its own below a scratch folder, removed at the end.
class Package {
 public:
  // A run that was cut short may have left the folder behind. A stale file in it could satisfy a
  // `mod` that a case expects to be missing, so the folder is emptied before it is made again.
  explicit Package(const std::string& name) : top_(fs::path(testing::TempDir()) / ("kg-modules-" + name)) {
    fs::remove_all(top_);
    fs::create_directories(dir());
  }
  // Removes the folder above dir(), so that files written through `../` go too.
  ~Package() { fs::remove_all(top_); }
  // One level below the scratch folder, so that "../other/build.rs" is outside the package yet
  // still inside what the destructor removes.
  fs::path dir() const { return top_ / "pkg"; }
  void write(const std::string& path, const std::string& text) const {
    // The `..` is folded by text alone before any folder is made: "../other/build.rs" lands in
    // `other` beside `pkg`.
    fs::path p = (dir() / path).lexically_normal();
    fs::create_directories(p.parent_path());
    // Binary mode keeps `\n` as one byte, so byte offsets in the file match those in the literal.
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // follow_modules looks for it.
    std::ofstream(p, std::ios::binary) << text;
  }

 private:
  fs::path top_;
};

// Builds the row's package on disk, follows its roots and flattens the tree into one string, so
// that a single comparison covers files, errors and notes, as well as their order.
std::string follow(const Row& row) {
  Package pkg(row.name);
  for (const File& f : row.files) pkg.write(f.path, f.text);
  std::vector<fs::path> roots;
  for (const char* r : row.roots) roots.push_back(pkg.dir() / r);
  const fs::path dir = pkg.dir();
  // Paths relative to the package folder keep the expected text free of the scratch folder's
  // place; a file outside shows as `../other/build.rs`.
  auto show = [&](const fs::path& p) { return p.lexically_relative(dir).generic_string(); };
  auto read = [](const fs::path& p) -> Expected<std::string> {
    std::ifstream in(p, std::ios::binary);
    if (!in) return Failure("cannot open");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  ModuleTree tree = follow_modules(roots, dir, read, show);
  std::string out;
  // The files come sorted as paths, name by name and not as plain text: `src/a/inner.rs` stands
  // before `src/a.rs`, because the folder name `a` sorts before `a.rs`.
  for (const SourceFile& f : tree.files)
    out += (out.empty() ? "" : " ") + std::string(f.outside ? "!" : "") + show(f.path);
  // Errors are printed before notes, whichever the walk met first, so a row's expected text must
  // list them in that order.
  for (const std::string& e : tree.errors) out += "\nerror: " + e;
  for (const std::string& n : tree.notes) out += "\nnote: " + n;
  return out;
}

// No expected text here has a second line, so an unexpected error or note fails the row as surely
// as a wrong file does. Several rows also write decoys that must stay out of the list, such as
// `src/more.rs` in "include": `mod more;` stands in `src/parts/one.rs`, so it means
// `src/parts/more.rs`.
TEST(FollowModules, ReadsWhatTheCompilerLoads) {
  // In "inline-in-non-mod-rs", `src/m.rs` looks for its modules in `src/m`, the inline `x` adds a
  // folder, and `y` is found at `src/m/x/y.rs`. In "words", the `;` after `struct S` drops the
  // pending `#[path]`, so `mod real` still means `src/real.rs`. In "cycles", the same root given
  // twice is walked for both indexes but listed once.
  const Row rows[] = {
      {"flat-and-folder",
       {{"src/lib.rs", "mod a;\nmod b;\npub mod r#c;\n"},
        {"src/a.rs", "mod inner;"},
        {"src/a/inner.rs", ""},
        {"src/b/mod.rs", "mod deep;"},
        {"src/b/deep.rs", ""},
        {"src/c.rs", ""},
        {"src/unused.rs", "#[kestrelgate::stable] fn f() {}"}},
       {"src/lib.rs"},
       "src/a/inner.rs src/a.rs src/b/deep.rs src/b/mod.rs src/c.rs src/lib.rs"},
      {"inline",
       {{"src/main.rs", "mod outer { pub mod inner { mod leaf; } }\n"},
        {"src/outer/inner/leaf.rs", ""},
        {"src/m.rs", "mod x { mod y; }"}},
       {"src/main.rs"},
       "src/main.rs src/outer/inner/leaf.rs"},
      {"inline-in-non-mod-rs",
       {{"src/lib.rs", "mod m;"}, {"src/m.rs", "mod x { mod y; }"}, {"src/m/x/y.rs", ""}},
       {"src/lib.rs"},
       "src/lib.rs src/m/x/y.rs src/m.rs"},
      {"path",
       {{"src/lib.rs", "#[path = \"gen/out.rs\"]\nmod generated;\n#[path = r\"../shared/common.rs\"] mod common;"},
        {"src/gen/out.rs", "mod sibling;"},
        {"src/gen/sibling.rs", ""},
        {"shared/common.rs", ""}},
       {"src/lib.rs"},
       "shared/common.rs src/gen/out.rs src/gen/sibling.rs src/lib.rs"},
      {"path-from-non-mod-rs",
       // A `#[path]` is relative to the file's folder, not to `a/`.
       {{"src/lib.rs", "mod a;"}, {"src/a.rs", "#[path = \"b.rs\"] mod b;"}, {"src/b.rs", ""}},
       {"src/lib.rs"},
       "src/a.rs src/b.rs src/lib.rs"},
      {"path-inside-inline",
       {{"src/lib.rs", "mod a;"},
        {"src/a.rs", "mod inline { #[path = \"other.rs\"] mod inner; }"},
        {"src/a/inline/other.rs", ""}},
       {"src/lib.rs"},
       "src/a/inline/other.rs src/a.rs src/lib.rs"},
      {"path-on-inline",
       // On an inline module, `#[path]` names the folder of its modules.
       {{"src/lib.rs", "#[path = \"elsewhere\"] mod x { mod y; }"}, {"src/elsewhere/y.rs", ""}},
       {"src/lib.rs"},
       "src/elsewhere/y.rs src/lib.rs"},
      {"include",
       {{"src/lib.rs", "include!(\"parts/one.rs\");\nfn f() { std::include!(\"parts/two.rs\") }\n"},
        {"src/parts/one.rs", "mod more;"},
        {"src/parts/more.rs", ""},
        {"src/more.rs", ""},
        {"src/parts/two.rs", "0"},
        {"src/data.rs", "1"}},
       {"src/lib.rs"},
       "src/lib.rs src/parts/more.rs src/parts/one.rs src/parts/two.rs"},
      {"data",
       // What `include_str!` reads and a fixture folder are data.
       {{"src/lib.rs", "const S: &str = include_str!(\"sample.rs\");\n"},
        {"src/sample.rs", "#[kestrelgate::since(1.0)] fn f() {}"},
        {"tests/it.rs", "#[test] fn t() {}"},
        {"tests/fixtures/case.rs", "#[kestrelgate::since(1.0)] fn f() {}"}},
       {"src/lib.rs", "tests/it.rs"},
       "src/lib.rs tests/it.rs"},
      {"macros",
       // A rule's `mod` is a template; `cfg_if!`'s are modules.
       {{"src/lib.rs",
         "macro_rules! m { () => { mod template; } }\n"
         "cfg_if::cfg_if! { if #[cfg(unix)] { mod unix; } else { mod other; } }\n"},
        {"src/template.rs", ""},
        {"src/unix.rs", ""},
        {"src/other.rs", ""}},
       {"src/lib.rs"},
       "src/lib.rs src/other.rs src/unix.rs"},
      {"words",
       // `mod` in strings and comments, and attributes before other items.
       {{"src/lib.rs",
         "// mod commented;\nconst S: &str = \"mod quoted;\";\n#[path = \"x.rs\"] struct S;\nmod real;\n"},
        {"src/real.rs", ""},
        {"src/x.rs", ""}},
       {"src/lib.rs"},
       "src/lib.rs src/real.rs"},
      {"cycles",
       {{"src/lib.rs", "#[path = \"lib.rs\"] mod again;\nmod a;"}, {"src/a.rs", "#[path = \"lib.rs\"] mod back;"}},
       {"src/lib.rs", "src/lib.rs"},
       "src/a.rs src/lib.rs"},
      {"outside",
       {{"build.rs", "fn main() {}"}, {"../other/build.rs", "fn main() {}"}},
       {"../other/build.rs", "build.rs"},
       "!../other/build.rs build.rs"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so the row's name is printed to tell which one
  // failed.
  for (const Row& row : rows) EXPECT_EQ(follow(row), row.want) << row.name;
}

// A missing file is an error, but under `#[cfg(..)]` it is a note ending in "it is not read", as
// the compiler may never load it. The first row has one of each.
TEST(FollowModules, SaysWhatItCannotFollow) {
  // In "odd-path", the `\x41` escape makes string_literal give nullopt, while `concat!(..)` is
  // more than one literal token; both end as the same note. In "unlexed", `mod a;` comes before
  // the broken string, yet no error about `a` appears, because a file that fails to lex is not
  // walked at all. The file itself stays listed.
  const Row rows[] = {
      {"missing",
       {{"src/lib.rs", "mod gone;\n#[cfg(feature = \"x\")]\nmod generated;\n"}},
       {"src/lib.rs"},
       "src/lib.rs\n"
       "error: `src/lib.rs:1`: file not found for module `gone`: neither `src/gone.rs` nor `src/gone/mod.rs` exists\n"
       "note: `src/lib.rs:3`: file not found for module `generated`: neither `src/generated.rs` nor "
       "`src/generated/mod.rs` exists; it is not read"},
      {"both",
       {{"src/lib.rs", "mod twice;"}, {"src/twice.rs", ""}, {"src/twice/mod.rs", ""}},
       {"src/lib.rs"},
       "src/lib.rs\nerror: `src/lib.rs:1`: file for module `twice` found at both `src/twice.rs` and "
       "`src/twice/mod.rs`"},
      {"cfg-attr",
       {{"src/lib.rs", "#[cfg_attr(unix, path = \"unix.rs\")]\nmod sys;\n"}, {"src/sys.rs", ""}, {"src/unix.rs", ""}},
       {"src/lib.rs"},
       "src/lib.rs\nnote: `src/lib.rs:2`: the file of module `sys` depends on a `cfg_attr(.., path = ..)`, so it is "
       "not "
       "read"},
      {"cfg-attr-inline",
       // Below an inline module whose folder `cfg_attr` may choose, no file is sure.
       {{"src/lib.rs", "#[cfg_attr(unix, path = \"u\")]\nmod sys {\n    mod imp;\n}\n"},
        {"src/sys/imp.rs", ""},
        {"src/u/imp.rs", ""}},
       {"src/lib.rs"},
       "src/lib.rs\nnote: `src/lib.rs:3`: the file of module `imp` depends on a `cfg_attr(.., path = ..)`, so it is "
       "not "
       "read"},
      {"odd-path",
       {{"src/lib.rs", "#[path = \"a\\x41.rs\"] mod a;\n#[path = concat!(\"b\", \".rs\")] mod b;\n"}},
       {"src/lib.rs"},
       "src/lib.rs\n"
       "note: `src/lib.rs:1`: the `#[path]` of module `a` is not a plain string literal, so its file is not read\n"
       "note: `src/lib.rs:2`: the `#[path]` of module `b` is not a plain string literal, so its file is not read"},
      {"block",
       {{"src/lib.rs", "fn f() {\n    mod inside;\n    #[path = \"ok.rs\"] mod fine;\n}\n"}, {"src/ok.rs", ""}},
       {"src/lib.rs"},
       "src/lib.rs src/ok.rs\nerror: `src/lib.rs:2`: module `inside` is declared inside a block without `#[path]`"},
      {"unlexed",
       {{"src/lib.rs", "mod a;\nlet s = r#\"open;\n"}},
       {"src/lib.rs"},
       "src/lib.rs\nnote: `src/lib.rs:2:9`: unterminated raw string, so the modules it declares are not read"},
  };
  for (const Row& row : rows) EXPECT_EQ(follow(row), row.want) << row.name;
}

// `lnk/..` is where the link leads, up one: the file the compiler opens is
// read, under the name it was reached by, and noted; a `..` that takes back
// a plain folder is made lexical. Each file lists the roots and `include!`s
// that reach it.
TEST(FollowModules, GoesUpOutOfALinkAsTheSystemDoes) {
  Package pkg("up-a-link");
  // The first line takes 35 bytes and the second 37, so `include` starts at byte 72, the offset
  // expected below. Editing either line moves it.
  pkg.write("src/lib.rs",
            "#[path = \"lnk/../x.rs\"] pub mod x;\n#[path = \"plain/../y.rs\"] pub mod y;\n"
            "include!(\"lnk/../z.rs\");\n");
  // Folding `lnk/..` by text would lead here instead of to `other/x.rs`, and `src/x.rs` would then
  // show up in the list.
  pkg.write("src/x.rs", "decoy");
  pkg.write("src/y.rs", "");
  // A second root that compiles one of the files too.
  pkg.write("src/main.rs", "#[path = \"plain/../y.rs\"] mod y;");
  pkg.write("src/z.rs", "decoy");
  // Written only so that `src/plain` exists as a real folder, which opened_path checks and finds
  // to be no link.
  pkg.write("src/plain/keep", "");
  // Its `mod inner;` is looked up from `src/lnk/..`, so the kept `..` passes on to the child's
  // path and earns a note of its own.
  pkg.write("other/x.rs", "mod inner;");
  pkg.write("other/inner.rs", "");
  pkg.write("other/z.rs", "");
  // Gives the link a folder to lead to; without it, paths through `src/lnk` would find nothing.
  pkg.write("other/deep/keep", "");
  // The target is relative to the folder the link stands in, `src`, so it leads to `other/deep` in
  // the package, and `src/lnk/..` is `other`.
  fs::create_symlink("../other/deep", pkg.dir() / "src/lnk");
  const fs::path dir = pkg.dir();
  auto show = [&](const fs::path& p) { return p.lexically_relative(dir).generic_string(); };
  auto read = [](const fs::path& p) -> Expected<std::string> {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  ModuleTree tree = follow_modules({dir / "src/lib.rs", dir / "src/main.rs"}, dir, read, show);
  std::string out;
  for (const SourceFile& f : tree.files) {
    out += show(f.path);
    // Root 0's whole tree is walked before root 1 starts, so a shared file such as `src/y.rs`
    // prints `@0@1`.
    for (uint32_t root : f.roots) out += "@" + std::to_string(root);
    // How it is reached: `+` as a module or root, `<` by the `include!` at a byte of a file.
    if (f.module) out += "+";
    for (const Inclusion& i : f.includes) out += "<" + show(i.by) + ":" + std::to_string(i.at);
    out += " ";
  }
  for (const std::string& n : tree.notes) out += "\nnote: " + n;
  EXPECT_TRUE(tree.errors.empty());
  // `src/lnk/../z.rs` has no `+`, since only the `include!` reaches it. The notes follow the walk:
  // both from `src/lib.rs` come first, then the one from `x.rs`, which is walked after its parent
  // is done.
  EXPECT_EQ(out,
            "src/lib.rs@0+ src/lnk/../inner.rs@0+ src/lnk/../x.rs@0+ src/lnk/../z.rs@0<src/lib.rs:72 src/main.rs@1+ "
            "src/y.rs@0@1+ \n"
            "note: `src/lib.rs:1`: the path of module `x` goes up with `..` out of a symbolic link, so it is read "
            "where the link leads and is not rewritten\n"
            "note: `src/lib.rs:3`: the path of `include!` goes up with `..` out of a symbolic link, so it is read "
            "where the link leads and is not rewritten\n"
            "note: `src/lnk/../x.rs:1`: the path of module `inner` goes up with `..` out of a symbolic link, so it "
            "is read where the link leads and is not rewritten");
}

TEST(StringLiteral, DecodesWhatAPathHolds) {
  // The tokens are escaped once more for C++: the fourth row is the raw string `r"raw\n"`, whose
  // backslash and `n` both stay. `r#"unbalanced"` fails because one `#` opens it and none closes
  // it; `b"bytes"` and `"suffix"x` fail because a plain literal must begin and end with a quote.
  const struct {
    const char* token;
    const char* value;  // null: none
  } rows[] = {
      {"\"a/b.rs\"", "a/b.rs"},
      {"\"a\\\\b \\\"q\\\" \\t\"", "a\\b \"q\" \t"},
      {"\"one\\\n     two\"", "onetwo"},
      {"r\"raw\\n\"", "raw\\n"},
      {"r#\"has \"quotes\"\"#", "has \"quotes\""},
      {"r##\"x\"##", "x"},
      {"\"\\u{41}\"", nullptr},
      {"b\"bytes\"", nullptr},
      {"\"suffix\"x", nullptr},
      {"r#\"unbalanced\"", nullptr},
      {"1", nullptr},
  };
  for (const auto& row : rows) {
    std::optional<std::string> v = string_literal(row.token);
    // The null case is split off first, because a std::string must not be built from a null
    // pointer.
    if (row.value == nullptr)
      EXPECT_FALSE(v) << row.token;
    else
      EXPECT_EQ(v, std::optional<std::string>(row.value)) << row.token;
  }
}

}  // namespace
}  // namespace kg::tool
