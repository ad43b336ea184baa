// The selector tree and its evaluation. The grammar (expr_parse.cpp, its value
// arguments in expr_argument.cpp) and the one-line form (expr_dump.cpp) are
// sources of their own, so that the longest compile of the library's build
// stays short.
#include "expr.hpp"

namespace kg {

// Takes over the other tree's array and leaves that tree empty, so its destructor deletes a null
// pointer.
Expr& Expr::operator=(Expr&& o) noexcept {
  if (this != &o) {
    ::operator delete(nodes_);
    nodes_ = kg::exchange(o.nodes_, nullptr);
    len_ = kg::exchange(o.len_, 0);
    cap_ = kg::exchange(o.cap_, 0);
    has_cfg_ = kg::exchange(o.has_cfg_, false);
  }
  return *this;
}

Expr::~Expr() { ::operator delete(nodes_); }

// Returns an index rather than a pointer, because a later `grow` moves the nodes. The new node's
// size is 1, covering itself alone; operands count only once the size includes them.
uint32_t Expr::open(Kind kind) {
  leaf(kind);
  return len_ - 1;
}

void Expr::leaf(Kind kind, Bound bound) {
  if (len_ == cap_) grow();
  ::new (static_cast<void*>(nodes_ + len_++)) Node{kind, 1, {bound}};
}

void Expr::leaf_cfg(RecordRange predicate) {
  Node node;
  node.kind = Kind::Cfg;
  node.cfg = predicate;
  push(node);
  // `expand` reads this flag to choose between writing a predicate and calling `eval`.
  has_cfg_ = true;
}

// Copies the node at `index` with everything below it. Sizes are relative, so they hold at the new
// place unchanged.
void Expr::append(const Expr& from, uint32_t index) {
  for (uint32_t i = index; i < index + from.nodes_[index].size; ++i) {
    push(from.nodes_[i]);
    has_cfg_ = has_cfg_ || from.nodes_[i].kind == Kind::Cfg;
  }
}

// `node` must not lie in this tree's own array, which `grow` frees before the copy is made.
void Expr::push(const Node& node) {
  if (len_ == cap_) grow();
  ::new (static_cast<void*>(nodes_ + len_++)) Node(node);
}

void Expr::grow() {
  // Nodes copy as bytes, so growing is one copy.
  uint32_t cap = cap_ == 0 ? 8 : cap_ * 2;
  // Allocated before the old array is freed: if this throws, the tree is still whole.
  Node* fresh = static_cast<Node*>(::operator new(sizeof(Node) * cap));
  for (uint32_t i = 0; i < len_; ++i) ::new (static_cast<void*>(fresh + i)) Node(nodes_[i]);
  ::operator delete(nodes_);
  nodes_ = fresh;
  cap_ = cap;
}

namespace {

// `since` with a release ignores the channel.
bool since_release(const Release& r, const Version& v) {
  // The patch counts only within the same minor: 1.35.0 satisfies `since(1.34.2)`, 1.34.1 does
  // not.
  if (v.minor != r.minor) return v.minor > r.minor;
  return !r.patch || v.patch >= *r.patch;
}

bool holds_since(const Bound& b, const Version& v) {
  if (b.kind == Bound::Kind::Stable) return since_release(b.release, v);
  switch (v.channel.kind) {
    case Channel::Kind::Nightly:
      return v.channel.date >= b.date;
    case Channel::Kind::Dev:
      // A dev build counts as newer than any date, while stable and beta never satisfy one.
      return true;
    case Channel::Kind::Stable:
    case Channel::Kind::Beta:
      break;
  }
  return false;
}

}  // namespace

// A node is followed directly by its operands, and its size spans them all. Recursion goes as deep
// as the operators nest.
bool Expr::eval_at(uint32_t index, const Version& v) const {
  const Node& node = nodes_[index];
  const Channel::Kind channel = v.channel.kind;
  const uint32_t end = index + node.size;
  switch (node.kind) {
    case Kind::Stable:
      return channel == Channel::Kind::Stable;
    case Kind::Beta:
      return channel == Channel::Kind::Beta;
    case Kind::Nightly:
      return channel == Channel::Kind::Nightly || channel == Channel::Kind::Dev;
    case Kind::Date:
      return channel == Channel::Kind::Nightly && v.channel.date == node.bound.date;
    case Kind::Since:
      return holds_since(node.bound, v);
    case Kind::Before:
      // The exact opposite of `since`, so `before` with a date holds on stable and beta.
      return !holds_since(node.bound, v);
    case Kind::Release: {
      const Release& r = node.bound.release;
      return channel == Channel::Kind::Stable && v.minor == r.minor && (!r.patch || v.patch == *r.patch);
    }
    case Kind::Not:
      return !eval_at(index + 1, v);
    case Kind::Any:
      // Steps over whole operands: in `any(not(beta), stable)` the sizes are 4, 2, 1, 1, so `i`
      // visits 1 and 3. Without operands the result is false, and for `all` true.
      for (uint32_t i = index + 1; i < end; i += nodes_[i].size)
        if (eval_at(i, v)) return true;
      return false;
    case Kind::All:
      for (uint32_t i = index + 1; i < end; i += nodes_[i].size)
        if (!eval_at(i, v)) return false;
      return true;
    case Kind::Cfg:
      break;
  }
  return false;
}

}  // namespace kg
