#include "predicate.hpp"

namespace kg::predicate {

namespace {

class PredicateWriter {
 public:
  PredicateWriter(const Version& v, const Expr& selector, Pieces& out) : v_(v), selector_(selector), out_(out) {}

  bool full() const { return full_; }

  // Writes the subtree at `index`; says whether it holds a `cfg(P)`. A
  // subtree without one is written out and then taken back for its value,
  // which keeps the walk to one visit a node.
  bool write(uint32_t index) {
    const Expr::Node& node = selector_.node(index);
    const uint32_t mark = out_.len;
    bool has_cfg = false;
    switch (node.kind) {
      case Expr::Kind::Cfg:
        push(KG_PIECE_TREES, node.cfg.first, node.cfg.last);
        return true;
      case Expr::Kind::Not:
      case Expr::Kind::Any:
      case Expr::Kind::All:
        push(node.kind == Expr::Kind::Not ? KG_PIECE_NOT : node.kind == Expr::Kind::Any ? KG_PIECE_ANY : KG_PIECE_ALL);
        for (uint32_t i = index + 1; i < index + node.size; i += selector_.node(i).size) {
          if (i > index + 1) push(KG_PIECE_COMMA);
          has_cfg = write(i) || has_cfg;
        }
        push(KG_PIECE_CLOSE);
        break;
      default:
        break;
    }
    if (!has_cfg) {
      out_.len = mark;
      push(selector_.eval_at(index, v_) ? KG_PIECE_TRUE : KG_PIECE_FALSE);
    }
    return has_cfg;
  }

 private:
  void push(uint32_t kind, uint32_t first = 0, uint32_t last = 0) {
    if (out_.len == out_.capacity) {
      full_ = true;
      return;
    }
    out_.data[out_.len++] = kg_piece{kind, first, last};
  }

  const Version& v_;
  const Expr& selector_;
  Pieces& out_;
  bool full_ = false;
};

}  // namespace

Status append(const Version& v, const Expr& selector, Pieces& out) {
  PredicateWriter writer(v, selector, out);
  if (selector.size() > 0) writer.write(0);
  if (writer.full()) return Error::new_(Span::call_site(), "kestrelgate failed while expanding this macro");
  return Ok{};
}

}  // namespace kg::predicate
