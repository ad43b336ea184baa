#include "analysis.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "version.hpp"

namespace kg::tool {

namespace {

// A release as one number that orders like the release: minor, then patch.
using Point = uint64_t;
constexpr Point point(uint32_t minor, uint32_t patch) { return Point{minor} << 16 | patch; }
constexpr Point kEndPoint = point(0xFFFF, 0xFFFF) + 1;

// A date as one number that orders like the date; only real dates are ever
// in a set, so two dates a day apart bound one day.
constexpr uint64_t key(Date d) { return d.key(); }
constexpr uint64_t kFirstDay = Date{1, 1, 1}.key();
constexpr uint64_t kEndDay = uint64_t{1} << 32;

// Past this much work a selector is answered "depends" rather than decided:
// only a selector that ties many release bounds to many dates on nightly
// comes near it, and no selector a person writes does.
constexpr size_t kMaxWork = size_t{1} << 26;

bool is_real(Date d) {
  return d.year >= 1 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= date::days_in_month(d.year, d.month);
}

// The first real date at or after `d`, as a key; kEndDay when there is none.
uint64_t real_at_or_after(Date d) {
  if (d.year == 0) return kFirstDay;
  if (d.month == 0) return key(Date{d.year, 1, 1});
  if (d.month > 12 || (d.day > date::days_in_month(d.year, d.month) && d.month == 12))
    return d.year == 0xFFFF ? kEndDay : key(Date{static_cast<uint16_t>(d.year + 1), 1, 1});
  if (d.day == 0) return key(Date{d.year, d.month, 1});
  if (d.day > date::days_in_month(d.year, d.month)) return key(Date{d.year, static_cast<uint8_t>(d.month + 1), 1});
  return key(d);
}

// A set of releases or of dates within a domain [lo, hi): the sorted points
// where membership changes, the first entering the set. One set has one
// form, so equal sets compare equal.
using Set = std::vector<uint64_t>;

Set interval(uint64_t lo, uint64_t hi, uint64_t domain_lo, uint64_t domain_hi) {
  lo = std::max(lo, domain_lo);
  hi = std::min(hi, domain_hi);
  if (lo >= hi) return {};
  return {lo, hi};
}

// What is in `a` or in `b` (`want_any`), or in both: one walk over the two.
Set combine(const Set& a, const Set& b, bool want_any, size_t& work) {
  work += a.size() + b.size();
  Set out;
  out.reserve(a.size() + b.size());
  size_t i = 0;
  size_t j = 0;
  bool in_a = false;
  bool in_b = false;
  bool in = false;
  while (i < a.size() || j < b.size()) {
    uint64_t at = j >= b.size() || (i < a.size() && a[i] < b[j]) ? a[i] : b[j];
    while (i < a.size() && a[i] == at) {
      in_a = !in_a;
      ++i;
    }
    while (j < b.size() && b[j] == at) {
      in_b = !in_b;
      ++j;
    }
    const bool now = want_any ? in_a || in_b : in_a && in_b;
    if (now != in) {
      out.push_back(at);
      in = now;
    }
  }
  return out;
}

// Everything in the domain that is not in `s`.
Set complement(const Set& s, uint64_t lo, uint64_t hi, size_t& work) {
  work += s.size();
  Set out;
  out.reserve(s.size() + 2);
  if (s.empty() || s.front() != lo) out.push_back(lo);
  out.insert(out.end(), s.empty() || s.front() != lo ? s.begin() : s.begin() + 1,
             s.empty() || s.back() != hi ? s.end() : s.end() - 1);
  if (s.empty() || s.back() != hi) out.push_back(hi);
  return out;
}

// On nightly a compiler has a release and a date, unrelated: a set of them
// is, for each run of releases, the set of dates, kept once in a table and
// named by its index there, since most selectors share a few date sets
// among many releases.
struct Row {
  Point from;  // the row holds from here to the next row's start
  uint32_t dates;
};
using Rows = std::vector<Row>;

constexpr uint32_t kNoDates = 0;
constexpr uint32_t kAllDates = 1;

class Dates {
 public:
  Dates() {
    intern({});
    intern({kFirstDay, kEndDay});
  }

  /// The index of `s`, the same for every set equal to it.
  uint32_t intern(Set s) {
    std::vector<uint32_t>& same_hash = ids_[hash(s)];
    for (uint32_t id : same_hash)
      if (sets_[id] == s) return id;
    same_hash.push_back(static_cast<uint32_t>(sets_.size()));
    sets_.push_back(std::move(s));
    return same_hash.back();
  }

  /// The dates in `a` or `b`, or in both; each pair is worked out once.
  uint32_t combine(uint32_t a, uint32_t b, bool want_any, size_t& work) {
    if (a == b) return a;
    if (a > b) std::swap(a, b);
    if (a == kNoDates) return want_any ? b : kNoDates;
    if (a == kAllDates) return want_any ? kAllDates : b;
    uint64_t pair = uint64_t{a} << 32 | b;
    auto& memo = want_any ? any_ : all_;
    auto it = memo.find(pair);
    if (it != memo.end()) return it->second;
    uint32_t id = intern(tool::combine(sets_[a], sets_[b], want_any, work));
    memo.emplace(pair, id);
    return id;
  }

  /// The dates not in `a`.
  uint32_t complement(uint32_t a, size_t& work) {
    if (a == kNoDates) return kAllDates;
    if (a == kAllDates) return kNoDates;
    auto it = not_.find(a);
    if (it != not_.end()) return it->second;
    uint32_t id = intern(tool::complement(sets_[a], kFirstDay, kEndDay, work));
    not_.emplace(a, id);
    not_.emplace(id, a);
    return id;
  }

 private:
  static uint64_t hash(const Set& s) {
    uint64_t h = 1469598103934665603u;
    for (uint64_t v : s) h = (h ^ v) * 1099511628211u;
    return h;
  }

  std::vector<Set> sets_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> ids_;
  std::unordered_map<uint64_t, uint32_t> any_;
  std::unordered_map<uint64_t, uint32_t> all_;
  std::unordered_map<uint32_t, uint32_t> not_;
};

// Where a selector holds, channel by channel: releases on stable, beta and
// dev, which have no date; releases and dates on nightly.
struct Holds {
  Set stable;
  Set beta;
  Set dev;
  Rows nightly;
};

class Decider {
 public:
  Decider(Floor floor, Channels channels) : lo_(point(floor.minor, floor.patch)), channels_(channels) {}

  bool over_budget() const { return work_ > kMaxWork; }

  // The selector read back from its compact form, and where it holds.
  Holds read(std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && s[n] >= 'a' && s[n] <= 'z') ++n;
    const std::string_view word = s.substr(0, n);
    s.remove_prefix(n);
    if (s.empty() || s.front() != '(') {
      if (word == "stable") return channel(&Holds::stable);
      if (word == "beta") return channel(&Holds::beta);
      return nightly();
    }
    s.remove_prefix(1);
    if (word == "not" || word == "any" || word == "all") {
      std::vector<Holds> list;
      while (!s.empty() && s.front() != ')') {
        list.push_back(read(s));
        if (!s.empty() && s.front() == ',') s.remove_prefix(1);
        if (over_budget()) return skip(s);
      }
      if (!s.empty()) s.remove_prefix(1);
      if (word == "not") return negate(std::move(list.front()));
      return reduce(list, word == "any");
    }
    const size_t close = s.find(')');
    const std::string_view arg = s.substr(0, close);
    s.remove_prefix(close == std::string_view::npos ? s.size() : close + 1);
    const bool is_date = arg.find('-') != std::string_view::npos;
    if (word == "nightly") return on_day(date_of(arg));
    if (word == "stable") return release(arg);
    Holds since = is_date ? since_date(date_of(arg)) : since_release(arg);
    return word == "since" ? since : negate(std::move(since));
  }

  Verdict verdict(const Holds& h) const {
    bool seen_true = false;
    bool seen_false = false;
    auto see = [&](const Set& s) {
      if (s.empty()) {
        seen_false = true;
      } else if (s.size() == 2 && s[0] == lo_ && s[1] == kEndPoint) {
        seen_true = true;
      } else {
        seen_true = seen_false = true;
      }
    };
    if (channels_.stable) see(h.stable);
    if (channels_.beta) see(h.beta);
    if (channels_.dev) see(h.dev);
    if (channels_.nightly) {
      for (const Row& r : h.nightly) {
        if (r.dates == kNoDates)
          seen_false = true;
        else if (r.dates == kAllDates)
          seen_true = true;
        else
          seen_true = seen_false = true;
      }
    }
    if (seen_true && seen_false) return Verdict::Depends;
    return seen_true ? Verdict::Always : Verdict::Never;
  }

 private:
  // Past the rest of a list, once the answer is "depends" anyway.
  static Holds skip(std::string_view& s) {
    size_t depth = 1;
    size_t k = 0;
    for (; k < s.size() && depth > 0; ++k) depth += s[k] == '(' ? 1 : s[k] == ')' ? size_t(-1) : 0;
    s.remove_prefix(k);
    return Holds{};
  }

  Set all_releases() const { return {lo_, kEndPoint}; }
  Rows rows(const Set& releases) const {
    Rows out;
    if (releases.empty() || releases.front() != lo_) out.push_back(Row{lo_, kNoDates});
    for (size_t k = 0; k < releases.size() && releases[k] < kEndPoint; ++k)
      out.push_back(Row{releases[k], k % 2 == 0 ? kAllDates : kNoDates});
    return out;
  }

  Holds channel(Set Holds::*which) {
    Holds h;
    h.*which = all_releases();
    h.nightly = rows({});
    return h;
  }

  Holds constant(bool holds) {
    Holds h;
    if (holds) h.stable = h.beta = h.dev = all_releases();
    h.nightly = rows(holds ? all_releases() : Set{});
    return h;
  }

  Holds nightly() {
    Holds h;
    h.dev = all_releases();
    h.nightly = rows(all_releases());
    return h;
  }

  static Date date_of(std::string_view text) {
    uint32_t parts[3] = {0, 0, 0};
    size_t k = 0;
    for (char c : text) {
      if (c == '-') {
        if (++k == 3) break;
      } else {
        parts[k] = parts[k] * 10 + static_cast<uint32_t>(c - '0');
      }
    }
    return Date{static_cast<uint16_t>(parts[0]), static_cast<uint8_t>(parts[1]), static_cast<uint8_t>(parts[2])};
  }

  // `1.N` or `1.N.P`: its first release and the one after its last.
  std::pair<Point, Point> releases_of(std::string_view text) {
    uint32_t parts[3] = {0, 0, 0};
    size_t k = 0;
    for (char c : text) {
      if (c == '.') {
        if (++k == 3) break;
      } else {
        parts[k] = parts[k] * 10 + static_cast<uint32_t>(c - '0');
      }
    }
    if (k < 2) return {point(parts[1], 0), point(parts[1] + 1, 0)};
    return {point(parts[1], parts[2]), point(parts[1], parts[2]) + 1};
  }

  Holds since_release(std::string_view text) {
    Holds h;
    const Set s = interval(releases_of(text).first, kEndPoint, lo_, kEndPoint);
    h.stable = h.beta = h.dev = s;
    h.nightly = rows(s);
    return h;
  }

  Holds since_date(Date d) {
    Holds h;
    h.dev = all_releases();
    h.nightly = {Row{lo_, dates_.intern(interval(real_at_or_after(d), kEndDay, kFirstDay, kEndDay))}};
    return h;
  }

  Holds on_day(Date d) {
    Holds h;
    const uint64_t day = key(d);
    const uint32_t dates =
        is_real(d) ? dates_.intern(interval(day, key(date::day_after(d)), kFirstDay, kEndDay)) : kNoDates;
    h.nightly = {Row{lo_, dates}};
    return h;
  }

  Holds release(std::string_view text) {
    Holds h;
    auto [first, end] = releases_of(text);
    h.stable = interval(first, end, lo_, kEndPoint);
    h.nightly = rows({});
    return h;
  }

  // Only the channels asked about are worked out past the leaves.
  Holds negate(Holds h) {
    if (channels_.stable) h.stable = complement(h.stable, lo_, kEndPoint, work_);
    if (channels_.beta) h.beta = complement(h.beta, lo_, kEndPoint, work_);
    if (channels_.dev) h.dev = complement(h.dev, lo_, kEndPoint, work_);
    if (channels_.nightly)
      for (Row& r : h.nightly) r.dates = dates_.complement(r.dates, work_);
    return h;
  }

  Rows combine_rows(const Rows& a, const Rows& b, bool want_any) {
    work_ += a.size() + b.size();
    Rows out;
    size_t i = 0;
    size_t j = 0;
    uint32_t da = kNoDates;
    uint32_t db = kNoDates;
    while (i < a.size() || j < b.size()) {
      Point at = j >= b.size() || (i < a.size() && a[i].from < b[j].from) ? a[i].from : b[j].from;
      if (i < a.size() && a[i].from == at) da = a[i++].dates;
      if (j < b.size() && b[j].from == at) db = b[j++].dates;
      const uint32_t d = dates_.combine(da, db, want_any, work_);
      if (out.empty() || out.back().dates != d) out.push_back(Row{at, d});
    }
    return out;
  }

  Holds combine(const Holds& a, const Holds& b, bool want_any) {
    Holds h;
    if (channels_.stable) h.stable = tool::combine(a.stable, b.stable, want_any, work_);
    if (channels_.beta) h.beta = tool::combine(a.beta, b.beta, want_any, work_);
    if (channels_.dev) h.dev = tool::combine(a.dev, b.dev, want_any, work_);
    if (channels_.nightly) h.nightly = combine_rows(a.nightly, b.nightly, want_any);
    return h;
  }

  // `any` or `all` of a list, combined in pairs of neighbours, then pairs of
  // those, so that no member's set is walked more than log(n) times.
  Holds reduce(std::vector<Holds>& list, bool want_any) {
    if (list.empty()) return constant(!want_any);
    for (size_t step = 1; step < list.size(); step *= 2) {
      for (size_t k = 0; k + step < list.size(); k += 2 * step) {
        list[k] = combine(list[k], list[k + step], want_any);
        list[k + step] = Holds{};
      }
    }
    return std::move(list[0]);
  }

  const Point lo_;
  const Channels channels_;
  Dates dates_;
  size_t work_ = 0;
};

}  // namespace

namespace {

Verdict decide_versions(const Expr& selector, Floor floor, Channels channels);

bool has_cfg_at(const Expr& e, uint32_t index) {
  for (uint32_t i = index; i < index + e.node(index).size; ++i)
    if (e.node(i).kind == Expr::Kind::Cfg) return true;
  return false;
}

// What a part of a selector comes to over the range: settled, decided by the
// version, by `cfg(P)` operands alone (`text` is then their predicate), or
// by both.
struct Folded {
  enum Kind { True, False, Version, Cfg, Mixed };
  Kind kind = Mixed;
  std::string text;
};

Folded of(Verdict v) {
  return Folded{v == Verdict::Always ? Folded::True : v == Verdict::Never ? Folded::False : Folded::Version, ""};
}

// The version operands of each `any` and `all` are decided together, so
// that `any(since(X), before(X), cfg(P))` always holds.
Folded fold(const Expr& e, uint32_t index, Floor floor, Channels channels, const CfgText& text) {
  const Expr::Node& node = e.node(index);
  if (node.kind == Expr::Kind::Cfg) return Folded{Folded::Cfg, text(node.cfg)};
  if (!has_cfg_at(e, index)) {
    Expr part;
    part.append(e, index);
    return of(decide_versions(part, floor, channels));
  }
  if (node.kind == Expr::Kind::Not) {
    Folded inner = fold(e, index + 1, floor, channels, text);
    switch (inner.kind) {
      case Folded::True:
        return Folded{Folded::False, ""};
      case Folded::False:
        return Folded{Folded::True, ""};
      case Folded::Cfg:
        return Folded{Folded::Cfg, "not(" + inner.text + ")"};
      default:
        return inner;
    }
  }
  const bool any = node.kind == Expr::Kind::Any;
  const Folded::Kind decides = any ? Folded::True : Folded::False;
  Expr versions;
  const uint32_t open = versions.open(node.kind);
  bool has_versions = false;
  bool mixed = false;
  std::vector<std::string> parts;
  for (uint32_t i = index + 1; i < index + node.size; i += e.node(i).size) {
    if (!has_cfg_at(e, i)) {
      versions.append(e, i);
      has_versions = true;
      continue;
    }
    Folded part = fold(e, i, floor, channels, text);
    if (part.kind == decides) return part;
    if (part.kind == Folded::Cfg)
      parts.push_back(std::move(part.text));
    else if (part.kind != (any ? Folded::False : Folded::True))
      mixed = true;
  }
  versions.close(open);
  if (has_versions) {
    Folded settled = of(decide_versions(versions, floor, channels));
    if (settled.kind == decides) return settled;
    if (settled.kind == Folded::Version) mixed = true;
  }
  if (mixed) return Folded{};
  if (parts.empty()) return Folded{any ? Folded::False : Folded::True, ""};
  if (parts.size() == 1) return Folded{Folded::Cfg, std::move(parts[0])};
  std::string joined = any ? "any(" : "all(";
  for (size_t k = 0; k < parts.size(); ++k) joined += (k > 0 ? ", " : "") + parts[k];
  return Folded{Folded::Cfg, joined + ")"};
}

}  // namespace

Verdict decide(const Expr& selector, Floor floor, Channels channels) {
  if (!selector.has_cfg()) return decide_versions(selector, floor, channels);
  if (channels.is_none()) return Verdict::Depends;
  const Folded folded = fold(selector, 0, floor, channels, [](RecordRange) { return std::string(); });
  return folded.kind == Folded::True    ? Verdict::Always
         : folded.kind == Folded::False ? Verdict::Never
                                        : Verdict::Depends;
}

std::optional<std::string> cfg_only(const Expr& selector, Floor floor, Channels channels, const CfgText& text) {
  if (!selector.has_cfg() || channels.is_none()) return std::nullopt;
  Folded folded = fold(selector, 0, floor, channels, text);
  if (folded.kind != Folded::Cfg) return std::nullopt;
  return std::move(folded.text);
}

namespace {

Verdict decide_versions(const Expr& selector, Floor floor, Channels channels) {
  if (channels.is_none()) return Verdict::Depends;
  // Bottom up over the tree: each part holds on a set of releases (and, on
  // nightly, dates), which `not`, `any` and `all` complement, join and meet.
  const std::string dump = selector.dump();
  std::string_view text = dump;
  Decider decider(floor, channels);
  const Holds holds = decider.read(text);
  if (decider.over_budget()) return Verdict::Depends;
  return decider.verdict(holds);
}

}  // namespace

std::optional<Floor> read_floor(std::string_view text) {
  if (text.substr(0, 2) != "1.") return std::nullopt;
  text.remove_prefix(2);
  // Cargo writes no number with a leading zero.
  for (size_t k = 0; k + 1 < text.size(); ++k)
    if (text[k] == '0' && (k == 0 || text[k - 1] == '.') && text[k + 1] != '.') return std::nullopt;
  size_t dot = text.find('.');
  Optional<uint32_t> minor = number::decimal(text.substr(0, dot), 0xFFFF);
  if (!minor) return std::nullopt;
  if (dot == std::string_view::npos) return Floor{static_cast<uint16_t>(*minor), 0};
  Optional<uint32_t> patch = number::decimal(text.substr(dot + 1), 0xFFFF);
  if (!patch) return std::nullopt;
  return Floor{static_cast<uint16_t>(*minor), static_cast<uint16_t>(*patch)};
}

}  // namespace kg::tool
