/* The whole contract between the compiler's side (Rust, proc_macro) and the
 * C++ core. The host owns every token; the core sees them only through the
 * integer handles and operations below, served per call through `kg_host`.
 *
 * Rules both sides keep:
 * - A handle indexes a table that lives for one macro call. Each kind is a
 *   struct of its own, so a tree where a stream is due does not compile. An
 *   id of 0 is "none": an operation that cannot answer (end of input, a wrong,
 *   unknown or released handle) returns it and does nothing else. A released
 *   handle stays dead even when its slot is used again.
 * - A host whose operation fails (it panics, or cannot store a new value)
 *   answers the whole call with a failure of its own and never with the
 *   core's output: the core may have read the zero answer as an ordinary one,
 *   such as the end of a stream.
 * - "consumes" means the handle is dead afterwards and must not be released.
 * - Spans are plain values: never released, valid for the whole call.
 * - No function on either side throws or panics across this boundary. C++
 *   sees the host's operations as noexcept, which says so in their type and
 *   spares the core an unwinding path around every host call. */
#ifndef KESTRELGATE_H
#define KESTRELGATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KG_NOEXCEPT noexcept
extern "C" {
#else
#define KG_NOEXCEPT
#endif

typedef struct kg_stream {
  uint32_t id;
} kg_stream;
typedef struct kg_tree {
  uint32_t id;
} kg_tree;
typedef struct kg_iter {
  uint32_t id;
} kg_iter;
typedef struct kg_span {
  uint32_t id;
} kg_span;

/* What `tree_kind` answers; 0 for a dead or unknown handle. */
enum { KG_GROUP = 1, KG_IDENT = 2, KG_PUNCT = 3, KG_LITERAL = 4 };
/* The delimiter of a group; KG_NONE is the invisible delimiter. */
enum { KG_PARENTHESIS = 1, KG_BRACE = 2, KG_BRACKET = 3, KG_NONE = 4 };
/* The spacing of a punct. */
enum { KG_ALONE = 0, KG_JOINT = 1 };

/* What `iter_next` tells of the tree it answers, so that a reader need not
 * ask: what `tree_kind` answers, a group's delimiter and a punct's character,
 * each 0 where it does not apply and all 0 at the end. */
typedef struct kg_tree_info {
  int kind;
  int delimiter;
  uint32_t ch;
} kg_tree_info;

typedef struct kg_host {
  void *ctx; /* the host's per-call state, passed back to every operation */

  kg_span (*call_site)(void *ctx) KG_NOEXCEPT;

  kg_stream (*stream_new)(void *ctx) KG_NOEXCEPT;
  /* The tokens of `text`, each with the call-site span. `text` is one of the
   * core's own fixed texts, valid Rust tokens; user tokens never come here. */
  kg_stream (*stream_parse)(void *ctx, const char *text, size_t len) KG_NOEXCEPT;
  /* consumes t */
  kg_stream (*stream_from_tree)(void *ctx, kg_tree t) KG_NOEXCEPT;
  /* appends t to s; consumes t */
  void (*stream_push)(void *ctx, kg_stream s, kg_tree t) KG_NOEXCEPT;
  /* appends every tree of `more` to s without visiting them; consumes more */
  void (*stream_extend)(void *ctx, kg_stream s, kg_stream more) KG_NOEXCEPT;
  /* consumes s */
  kg_iter (*stream_into_iter)(void *ctx, kg_stream s) KG_NOEXCEPT;
  /* an iterator over the trees of s, which is kept; the iterator does not
   * depend on s */
  kg_iter (*stream_iter)(void *ctx, kg_stream s) KG_NOEXCEPT;
  /* the next top-level tree, described in *info; none at the end, or when no
   * tree can be made, and then the iterator is released: `it` is dead */
  kg_tree (*iter_next)(void *ctx, kg_iter it, kg_tree_info *info) KG_NOEXCEPT;

  int (*tree_kind)(void *ctx, kg_tree t) KG_NOEXCEPT;
  /* for a group the whole group, delimiters included */
  kg_span (*tree_span)(void *ctx, kg_tree t) KG_NOEXCEPT;
  /* for a group sets the opening, closing and whole span */
  void (*tree_set_span)(void *ctx, kg_tree t, kg_span span) KG_NOEXCEPT;
  /* The text of an ident ("r#" in front when raw) or the source form of a
   * literal. `*text` stays valid until the next operation on this host.
   * Returns the length; 0 with *text = NULL for any other tree. */
  size_t (*tree_text)(void *ctx, kg_tree t, const char **text) KG_NOEXCEPT;
  /* the character of a punct, or 0 */
  uint32_t (*punct_char)(void *ctx, kg_tree t) KG_NOEXCEPT;
  /* KG_PARENTHESIS .. KG_NONE, or 0 when t is no group */
  int (*group_delimiter)(void *ctx, kg_tree t) KG_NOEXCEPT;
  /* an iterator over the trees between the delimiters; the group is kept,
   * and the iterator does not depend on it */
  kg_iter (*group_iter)(void *ctx, kg_tree t) KG_NOEXCEPT;

  /* New trees carry the call-site span unless a span is given. */
  /* consumes s */
  kg_tree (*group_new)(void *ctx, int delimiter, kg_stream s) KG_NOEXCEPT;
  /* `text` is a valid, non-raw identifier */
  kg_tree (*ident_new)(void *ctx, const char *text, size_t len, kg_span span) KG_NOEXCEPT;
  kg_tree (*punct_new)(void *ctx, uint32_t ch, int spacing) KG_NOEXCEPT;
  /* a string literal whose value is exactly `text` (UTF-8) */
  kg_tree (*literal_string)(void *ctx, const char *text, size_t len) KG_NOEXCEPT;

  void (*release_stream)(void *ctx, kg_stream s) KG_NOEXCEPT;
  void (*release_tree)(void *ctx, kg_tree t) KG_NOEXCEPT;
  void (*release_iter)(void *ctx, kg_iter it) KG_NOEXCEPT;
} kg_host;

/* The ten macros, in the order the library registers them. Each takes over
 * its streams and returns the output stream, or none if even an error could not
 * be built (the host then reports a failure of its own). */
kg_stream kg_stable(const kg_host *host, kg_stream args, kg_stream item) KG_NOEXCEPT;
kg_stream kg_beta(const kg_host *host, kg_stream args, kg_stream item) KG_NOEXCEPT;
kg_stream kg_nightly(const kg_host *host, kg_stream args, kg_stream item) KG_NOEXCEPT;
kg_stream kg_since(const kg_host *host, kg_stream args, kg_stream item) KG_NOEXCEPT;
kg_stream kg_before(const kg_host *host, kg_stream args, kg_stream item) KG_NOEXCEPT;
kg_stream kg_not(const kg_host *host, kg_stream args, kg_stream item) KG_NOEXCEPT;
kg_stream kg_any(const kg_host *host, kg_stream args, kg_stream item) KG_NOEXCEPT;
kg_stream kg_all(const kg_host *host, kg_stream args, kg_stream item) KG_NOEXCEPT;
kg_stream kg_attr(const kg_host *host, kg_stream args, kg_stream item) KG_NOEXCEPT;
kg_stream kg_cfg(const kg_host *host, kg_stream input) KG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KESTRELGATE_H */
