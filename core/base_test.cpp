/*
 * Exercises the core's string view, optional, vector and string, first with compile-time
 * assertions and then with gtest cases. Element types with a static live counter play the owned
 * resource: constructors raise the count, destructors lower it. The CountedTest fixture zeroes
 * that count before a test and expects zero once the test's locals are gone.
 */
#include "base.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kg {
namespace {

// Copies by pointer and size, not up to a terminator, so an embedded NUL survives.
std::string text(Str s) { return std::string(s.data(), s.size()); }

// What the selector grammar and the reading of `rustc -vV` rely on, at compile time.
static_assert(Str("1.34").size() == 4);
static_assert(Str("abc") == Str("abc") && Str("abc") != Str("abd") && Str("ab") != Str("abc"));
static_assert(Str("a\nb").find('\n') == 1 && Str("ab").find('\n') == Str::npos);
static_assert(Str("release: 1").starts_with("release:") && !Str("rel").starts_with("release"));
static_assert(!Optional<int>().has_value() && *Optional<int>(7) == 7 && Optional<int>(none).value_or(3) == 3);
constexpr Optional<Str> field() { return Str("x"); }
static_assert(field() == Str("x"));

struct SubstrRow {
  const char* text;
  size_t pos, n;
  const char* got;
};

// The length is clamped to what remains: from position 4 of six characters, asking for 10 gives
// the two in "ef". A position equal to the size is valid and gives an empty view.
constexpr SubstrRow kSubstrRows[] = {
    {"abcdef", 0, Str::npos, "abcdef"},
    {"abcdef", 2, 3, "cde"},
    {"abcdef", 4, 10, "ef"},
    {"abcdef", 6, 1, ""},
    // Past the end is empty, not a read beyond the text.
    {"abcdef", 9, 1, ""},
    {"", 0, 0, ""},
};

TEST(Str, Substr) {
  for (const SubstrRow& row : kSubstrRows) {
    SCOPED_TRACE(testing::Message() << row.text << " " << row.pos << " " << row.n);
    EXPECT_EQ(text(Str(row.text).substr(row.pos, row.n)), row.got);
  }
}

TEST(Str, FindFromPosition) {
  Str s("a-b-c");
  EXPECT_EQ(s.find('-'), 1u);
  EXPECT_EQ(s.find('-', 2), 3u);
  EXPECT_EQ(s.find('-', 4), Str::npos);
  // A start beyond the five characters must answer npos, not read on.
  EXPECT_EQ(s.find('-', 99), Str::npos);
}

TEST(Str, TrimsBothEnds) {
  Str s("  value\r");
  s.remove_prefix(2);
  s.remove_suffix(1);
  EXPECT_EQ(text(s), "value");
  EXPECT_EQ(s.front(), 'v');
  EXPECT_EQ(s.back(), 'e');
}

TEST(Str, ViewsStandardStringsWithoutCopying) {
  std::string owned("with");
  // The NUL makes the size 5; a view measured up to a terminator would report 4.
  owned.push_back('\0');
  Str s = owned;
  EXPECT_EQ(s.data(), owned.data());
  EXPECT_EQ(s.size(), owned.size());
  std::string_view view("a\0b", 3);
  EXPECT_EQ(Str(view).size(), 3u);
  EXPECT_NE(Str(view), Str("a"));
}

// Counts live objects, so that a leak or a double destruction shows up as a
// wrong count even without the sanitizers.
struct Counted {
  static int live;
  int value;
  explicit Counted(int v) : value(v) { ++live; }
  // The source stays alive after a move, so the count rises here too and each object's destructor
  // takes off its own share.
  Counted(Counted&& o) noexcept : value(o.value) {
    o.value = -1;
    ++live;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  // Assignment neither creates nor ends an object, so the count stays. Assigned to itself, the
  // value would end as -1, which is how the self-move test notices that the optional passed such a
  // move on.
  Counted& operator=(Counted&& o) noexcept {
    value = o.value;
    o.value = -1;
    return *this;
  }
  ~Counted() { --live; }
};
int Counted::live = 0;

class CountedTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::live = 0; }
  void TearDown() override { EXPECT_EQ(Counted::live, 0); }
};

using OptionalOwning = CountedTest;

TEST_F(OptionalOwning, MovesAndDestroysItsValueOnce) {
  Optional<Counted> a = Counted(1);
  EXPECT_EQ(Counted::live, 1);
  Optional<Counted> b = kg::move(a);
  // The moved-from one keeps a moved-from value, as the standard one does.
  ASSERT_TRUE(b);
  EXPECT_EQ(b->value, 1);
  a = kg::move(b);
  EXPECT_EQ(a->value, 1);
  a = Counted(2);
  EXPECT_EQ(a->value, 2);
  a = none;
  EXPECT_FALSE(a);
  // b still holds its moved-from Counted, so the count reaches zero only after this reset.
  b.reset();
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(OptionalOwning, TakeLeavesNothing) {
  Optional<Counted> slot = Counted(5);
  // Unlike a move, take empties the source, so one object is alive afterwards instead of two.
  Optional<Counted> out = slot.take();
  EXPECT_FALSE(slot);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->value, 5);
  EXPECT_EQ(Counted::live, 1);
  // Counted cannot be copied, so this compiles only because dereferencing an rvalue optional lets
  // the value be moved out.
  Counted inner = *kg::move(out);
  EXPECT_EQ(inner.value, 5);
}

TEST_F(OptionalOwning, SelfMoveKeepsTheValue) {
  Optional<Counted> a = Counted(3);
  Optional<Counted>& alias = a;
  a = kg::move(alias);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, 3);
}

TEST(Optional, ComparesWithValuesAndOptionals) {
  Optional<int> none_yet;
  EXPECT_NE(none_yet, 0);
  EXPECT_EQ(Optional<int>(4), 4);
  EXPECT_EQ(none_yet, Optional<int>());
  EXPECT_NE(none_yet, Optional<int>(0));
}

using VecOwning = CountedTest;

TEST_F(VecOwning, GrowsKeepingOrderAndOwnership) {
  Vec<Counted> v;
  for (int i = 0; i < 100; ++i) v.emplace_back(i);
  EXPECT_EQ(Counted::live, 100);
  ASSERT_EQ(v.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(v[static_cast<size_t>(i)].value, i);
  v.pop_back();
  EXPECT_EQ(v.back().value, 98);
  EXPECT_EQ(Counted::live, 99);
  Vec<Counted> w = kg::move(v);
  // A moved-from vector is empty, where a moved-from optional keeps its moved-from value.
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(w.size(), 99u);
  v = kg::move(w);
  EXPECT_EQ(v.size(), 99u);
  int sum = 0;
  for (const Counted& c : v) sum += c.value;
  EXPECT_EQ(sum, 98 * 99 / 2);
}

TEST_F(VecOwning, AssignmentDropsWhatWasThere) {
  Vec<Counted> a, b;
  a.emplace_back(1);
  b.emplace_back(2);
  b.emplace_back(3);
  a = kg::move(b);
  // The two are elements 2 and 3; had element 1 merely been swapped into b, the count would be 3.
  EXPECT_EQ(Counted::live, 2);
  EXPECT_EQ(a.front().value, 2);
  a.clear();
  EXPECT_EQ(Counted::live, 0);
  a.push_back(Counted(4));
  EXPECT_EQ(a.size(), 1u);
}

// Made from another element: the copy must be taken before the storage moves.
struct Copyable {
  std::string text;
};

TEST(Vec, GrowsWhileAnArgumentIsOneOfItsElements) {
  Vec<Copyable> v;
  v.emplace_back(Copyable{"first, long enough not to fit a small string buffer"});
  // The argument refers into the vector's own storage, which growth replaces, so the new element
  // must be built before the old ones are destroyed.
  for (int i = 0; i < 40; ++i) v.emplace_back(v.back());
  ASSERT_EQ(v.size(), 41u);
  EXPECT_EQ(v[40].text, v[0].text);
}

// Throws when made from `true`, as a host that cannot make a token does.
struct Refusing {
  static int live;
  explicit Refusing(bool refuse) {
    // Throwing before the increment keeps a failed object out of the count, since no destructor
    // runs for it.
    if (refuse) throw 1;
    ++live;
  }
  Refusing(Refusing&&) noexcept { ++live; }
  ~Refusing() { --live; }
};
int Refusing::live = 0;

TEST(Vec, AnElementThatCannotBeMadeLeavesItAsItWas) {
  Refusing::live = 0;
  {
    Vec<Refusing> v;
    for (int i = 0; i < 4; ++i) v.emplace_back(false);
    // The fifth needs new storage, the second attempt does not.
    EXPECT_THROW(v.emplace_back(true), int);
    EXPECT_EQ(v.size(), 4u);
    v.emplace_back(false);
    EXPECT_THROW(v.emplace_back(true), int);
    EXPECT_EQ(v.size(), 5u);
    EXPECT_EQ(Refusing::live, 5);
  }
  EXPECT_EQ(Refusing::live, 0);
}

TEST(Vec, RefusesASizeNoAllocationCanHave) {
  Vec<uint64_t> v;
  // A quarter of the size_t range at 8 bytes each is about twice that range, so an unchecked
  // multiplication would wrap.
  EXPECT_THROW(v.reserve(static_cast<size_t>(-1) / 4), std::bad_alloc);
  EXPECT_TRUE(v.empty());
}

TEST(String, AppendsAndCopies) {
  String s("expected ");
  s.append("nightly").push_back(' ');
  s += Str("date");
  EXPECT_EQ(text(s), "expected nightly date");
  String copy = s;
  copy.append("!");
  EXPECT_EQ(text(s), "expected nightly date");
  EXPECT_EQ(copy, "expected nightly date!");
  EXPECT_EQ(text("like " + s), "like expected nightly date");
  String twice("abc");
  // Each round doubles the length, 3 * 2^5 = 96, while the source is the very buffer being grown.
  for (int i = 0; i < 5; ++i) twice.append(twice);
  EXPECT_EQ(twice.size(), 3u * 32);
  EXPECT_EQ(text(twice).substr(90), "abcabc");
  twice.append(twice.str().substr(1, 2));
  EXPECT_EQ(text(twice).substr(96), "bc");
  EXPECT_TRUE(String().empty());
  EXPECT_EQ(String(), "");
}

}  // namespace
}  // namespace kg
