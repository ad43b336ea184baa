// The ten entry points of kestrelgate.h. Nothing may leave them but an
// answer: records that break the contract, an error, and an exception alike
// are answered, the last two as a `compile_error!`.
#include "lib.hpp"

#include "attr.hpp"
#include "expand.hpp"
#include "expr.hpp"
#include "scope.hpp"
#include "token.hpp"

namespace kg::lib {

// The version alone settles a selector without a `cfg(P)` operand, so eval() gives the answer and
// `pieces` is not touched. With such an operand the compiler has to decide, and with_predicate()
// fills `answer` instead.
Result<Answer> cfg(const Version& v, TokenRange input, Pieces* pieces) {
  IterImpl it(input);
  KG_TRY(Expr expr, expand::parse_selector(it));
  Answer answer;
  if (expr.has_cfg()) {
    KG_CHECK(expand::with_predicate(v, expr, pieces, KG_CFG_MACRO, answer));
    return answer;
  }
  answer.kind = expr.eval(v) ? KG_TRUE : KG_FALSE;
  return answer;
}

Result<Answer> attr(const Version& v, TokenRange args, TokenRange item, Pieces* pieces) {
  // The arguments are parsed before `item` is looked at, so an error in them is the answer
  // whatever the item holds: `all()` alone gives "expected `,`" at the call site.
  KG_TRY(AttrArgs parsed, attr::parse(args));
  return expand::try_attr(v, parsed, item, pieces);
}

Result<Answer> scope(const Version& v, TokenRange args, TokenRange item, kg_edits& edits) {
  KG_TRY(scope::Path path, scope::parse_path(args));
  // The caller's struct may still hold lengths from an earlier call. They are cleared only once
  // the path has parsed, so after an error they stay as the caller left them.
  edits.len = 0;
  edits.text_len = 0;
  edits.pieces_len = 0;
  scope::decide(v, path, item, edits);
  Answer answer;
  answer.kind = KG_EDITS;
  return answer;
}

namespace {

// The ends of the groups around a record, innermost last. Most calls nest a
// few levels, so those stay on the stack; a deeper call grows on the heap.
class Ends {
 public:
  Ends() = default;
  // `data_` may point into this object's own `inline_` or own a heap block; a memberwise copy
  // would point into the other object or delete the block twice.
  Ends(const Ends&) = delete;
  Ends& operator=(const Ends&) = delete;
  ~Ends() {
    if (data_ != inline_) delete[] data_;
  }

  bool empty() const { return size_ == 0; }
  // back() and pop() need a non-empty stack: at size 0 the index would wrap around. Callers ask
  // empty() first.
  uint32_t back() const { return data_[size_ - 1]; }
  void pop() { --size_; }
  void push(uint32_t end) {
    if (size_ == capacity_) grow();
    data_[size_++] = end;
  }

 private:
  // Doubles the room, 32 to 64 at first. The new block is allocated before the old one is
  // released, so a throwing `new` leaves the stack as it was; the exception then reaches the catch
  // in answer_call().
  void grow() {
    uint32_t* fresh = new uint32_t[capacity_ * 2];
    for (size_t i = 0; i < size_; ++i) fresh[i] = data_[i];
    if (data_ != inline_) delete[] data_;
    data_ = fresh;
    capacity_ *= 2;
  }
  uint32_t inline_[32];
  uint32_t* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = 32;
};

// Checks the records in one pass without recursion, so deep nesting costs heap and not call stack.
// An `end` is the index just past a tree: in `(b) c` the group at 0 and `b` at 1 both end at 2,
// and `c` ends at 3.
bool well_formed(const kg_token* tokens, uint32_t len, const char* text, size_t text_len) {
  if (len > 0 && tokens == nullptr) return false;
  if (text_len > 0 && text == nullptr) return false;
  Ends ends;
  // Groups that end at `i` are popped before the record is judged, several at once for `((a)) b`.
  // A stale end would become the limit and refuse the next group.
  for (uint32_t i = 0; i < len; ++i) {
    while (!ends.empty() && ends.back() == i) ends.pop();
    const kg_token& t = tokens[i];
    // Written as a subtraction so that offset plus length cannot overflow; the first test keeps
    // the subtraction from wrapping. With a text of 12, offset 10 allows a length of at most 2.
    if (t.text_offset > text_len || t.text_len > text_len - t.text_offset) return false;
    // A pushed end never lies past the one below it, so checking against the innermost end covers
    // the outer groups too.
    uint32_t limit = ends.empty() ? len : ends.back();
    switch (t.kind) {
      case KG_GROUP:
        if (t.delimiter < KG_PARENTHESIS || t.delimiter > KG_NONE) return false;
        if (t.end <= i || t.end > limit) return false;
        // An empty group, whose end is `i + 1`, has no records inside to bound and is not pushed.
        // `continue` skips the leaf rule below, which a group with contents would break.
        if (t.end > i + 1) ends.push(t.end);
        continue;
      case KG_PUNCT:
        if (t.spacing != KG_ALONE && t.spacing != KG_JOINT) return false;
        break;
      case KG_IDENT:
      case KG_LITERAL:
        break;
      default:
        return false;
    }
    if (t.end != i + 1) return false;
  }
  return true;
}

}  // namespace

bool well_formed(const kg_input& input) {
  // `args` and `item` are separate arrays over one shared text, so group ends count within their
  // own array.
  return well_formed(input.args, input.args_len, input.text, input.text_len) &&
         well_formed(input.item, input.item_len, input.text, input.text_len);
}

void output(const Result<Answer>& result, kg_answer& out) {
  if (!result) {
    result.error().into_compile_error(out);
    return;
  }
  const Answer& answer = result.value();
  // The fields are set one by one because `out` is the caller's memory and may hold an earlier
  // answer; `message_len` is zeroed for that reason. Both ends of the span get the answer's single
  // span.
  out.kind = answer.kind;
  out.first = answer.first;
  out.last = answer.last;
  out.span = answer.span.index;
  out.end_span = answer.span.index;
  out.message_len = 0;
  out.pieces_len = answer.pieces;
}

void failed(kg_answer& out) {
  Error::new_(Span::call_site(), "kestrelgate failed while expanding this macro").into_compile_error(out);
}

}  // namespace kg::lib

namespace {

// The macros by what their body is: a selector attribute's name, `attr`,
// `cfg!` or `scope`.
enum class Body { Selector, Attr, Cfg, Scope };

// Whether the room for a scope's edits is there as `edits` says.
bool has_room(const kg_edits* edits) {
  // A capacity of 0 needs no array behind it, so a null pointer is refused only where room is
  // claimed.
  return edits != nullptr && (edits->capacity == 0 || edits->edits != nullptr) &&
         (edits->text_capacity == 0 || edits->text != nullptr) &&
         (edits->pieces_capacity == 0 || edits->pieces != nullptr);
}

// Runs one macro body on checked records and is the only place where its
// error, or anything it throws, becomes the answer.
void answer_call(Body body, const char* name, const kg_input* input, kg_answer* answer,
                 kg_edits* edits = nullptr) noexcept {
  // Without an answer there is nowhere to report even a failure.
  if (answer == nullptr) return;
  try {
    // The order matters: `input` is tested before it is read, and `edits` only for a scope, since
    // the other bodies leave it null. Whatever is refused here falls through to failed().
    if (input != nullptr && kg::lib::well_formed(*input) && (body != Body::Scope || has_room(edits))) {
      // well_formed() lets a null text pass when its length is 0; the swap keeps `args` and `item`
      // from carrying a null pointer.
      const char* text = input->text != nullptr ? input->text : "";
      const kg::Records args{input->args, input->args_len, text};
      const kg::Records item{input->item, input->item_len, text};
      const kg::Version& v = kg::COMPILER_VERSION;
      // Without an array the capacity counts as 0, so a predicate that needs room ends in an error
      // instead of a write through null.
      kg::Pieces pieces{input->pieces, input->pieces != nullptr ? input->pieces_capacity : 0, 0};
      switch (body) {
        case Body::Selector:
          kg::lib::output(kg::expand::cfg(v, name, kg::all_of(args), &pieces), *answer);
          return;
        case Body::Attr:
          kg::lib::output(kg::lib::attr(v, kg::all_of(args), kg::all_of(item), &pieces), *answer);
          return;
        case Body::Cfg:
          kg::lib::output(kg::lib::cfg(v, kg::all_of(args), &pieces), *answer);
          return;
        case Body::Scope:
          kg::lib::output(kg::lib::scope(v, kg::all_of(args), kg::all_of(item), *edits), *answer);
          return;
      }
    }
  } catch (...) {
  }
  // Reached by refused input and by exceptions, and overwrites whatever a body had begun to write.
  // It stands outside the try, so in this noexcept function an exception from it would terminate
  // the process.
  kg::lib::failed(*answer);
}

}  // namespace

extern "C" {

// The compiler passes only what follows the attribute's name, so each selector entry supplies its
// own keyword. The other bodies pass null, as only Body::Selector reads `name`.
void kg_stable(const kg_input* input, kg_answer* answer) noexcept {
  answer_call(Body::Selector, "stable", input, answer);
}
void kg_beta(const kg_input* input, kg_answer* answer) noexcept { answer_call(Body::Selector, "beta", input, answer); }
void kg_nightly(const kg_input* input, kg_answer* answer) noexcept {
  answer_call(Body::Selector, "nightly", input, answer);
}
void kg_since(const kg_input* input, kg_answer* answer) noexcept {
  answer_call(Body::Selector, "since", input, answer);
}
void kg_before(const kg_input* input, kg_answer* answer) noexcept {
  answer_call(Body::Selector, "before", input, answer);
}
void kg_not(const kg_input* input, kg_answer* answer) noexcept { answer_call(Body::Selector, "not", input, answer); }
void kg_any(const kg_input* input, kg_answer* answer) noexcept { answer_call(Body::Selector, "any", input, answer); }
void kg_all(const kg_input* input, kg_answer* answer) noexcept { answer_call(Body::Selector, "all", input, answer); }
void kg_attr(const kg_input* input, kg_answer* answer) noexcept { answer_call(Body::Attr, nullptr, input, answer); }
void kg_cfg(const kg_input* input, kg_answer* answer) noexcept { answer_call(Body::Cfg, nullptr, input, answer); }
void kg_scope(const kg_input* input, kg_answer* answer, kg_edits* edits) noexcept {
  answer_call(Body::Scope, nullptr, input, answer, edits);
}

}  // extern "C"
