/* The whole contract between the compiler's side (Rust, proc_macro) and the
 * C++ core: plain data in, plain data out, one call per macro use.
 *
 * The Rust side flattens what the core must read into an array of token
 * records and keeps the compiler's own trees and spans. The core reads the
 * records, decides, and answers with a small description of the output,
 * which the Rust side builds from the compiler's trees. Nothing crosses as a
 * handle and no function runs from C++ into Rust, so a failure on either
 * side stays on its side.
 *
 * Rules both sides keep:
 * - Records are in source order, a group before its contents. A group's
 *   `end` is the index one past its last inner record, so its contents are
 *   records [index + 1, end) and the next tree after it is record `end`.
 * - The item records of `kg_attr` hold the item's top-level trees. An
 *   invisible group (KG_NONE) there holds its contents, as the arguments do;
 *   any other group there holds none (`end` is its own index plus one).
 *   Those of `kg_scope` hold every tree of the item, as the arguments do.
 * - `span` indexes a table that the Rust side keeps for the call; index
 *   KG_CALL_SITE is the macro's call site. For a group it is the whole group.
 * - The text of an ident ("r#" in front when raw) or the source form of a
 *   literal is `text[text_offset .. text_offset + text_len)`, UTF-8.
 * - The caller fills `kg_input` and passes an answer to fill; the core
 *   writes every field of the answer it uses, always answers, and keeps
 *   nothing after it returns. No function throws or panics across here. */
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

/* The kind of a record. */
enum { KG_GROUP = 1, KG_IDENT = 2, KG_PUNCT = 3, KG_LITERAL = 4 };
/* The delimiter of a group; KG_NONE is the invisible delimiter. */
enum { KG_PARENTHESIS = 1, KG_BRACE = 2, KG_BRACKET = 3, KG_NONE = 4 };
/* The spacing of a punct. */
enum { KG_ALONE = 0, KG_JOINT = 1 };
/* The span index of the call site. */
#define KG_CALL_SITE 0u

typedef struct kg_token {
  uint8_t kind;      /* KG_GROUP .. KG_LITERAL */
  uint8_t delimiter; /* a group's, else 0 */
  uint8_t spacing;   /* a punct's, else 0 */
  uint8_t reserved;  /* 0 */
  uint32_t ch;       /* a punct's character, else 0 */
  uint32_t end;      /* a group's end (see above), else its own index plus one */
  uint32_t span;     /* index into the caller's span table */
  uint32_t text_offset;
  uint32_t text_len; /* an ident's or literal's text, else 0 */
} kg_token;

/* A piece of a `#[cfg]` predicate that the core writes for a selector with
 * `cfg(P)` operands: the predicate is its pieces in order. */
enum {
  KG_PIECE_TRUE = 1,  /* `all()` */
  KG_PIECE_FALSE = 2, /* `any()` */
  KG_PIECE_NOT = 3,   /* `not(`, up to its KG_PIECE_CLOSE */
  KG_PIECE_ANY = 4,   /* `any(` */
  KG_PIECE_ALL = 5,   /* `all(` */
  KG_PIECE_CLOSE = 6, /* `)` */
  KG_PIECE_COMMA = 7, /* `,` */
  KG_PIECE_TREES = 8  /* the argument trees [first, last) as the core reads
                       * them, invisible groups as their contents: the
                       * user's P, with its spans */
};

typedef struct kg_piece {
  uint32_t kind;
  uint32_t first;
  uint32_t last;
} kg_piece;

/* What a predicate can need at most: one piece per argument record, and the
 * parentheses a selector attribute's name opens. */
#define KG_PIECES_FOR(args_len) ((args_len) + 4u)

typedef struct kg_input {
  const kg_token *args; /* the attribute's arguments, or cfg!'s input */
  uint32_t args_len;
  const kg_token *item; /* kg_attr only: the item's top-level trees */
  uint32_t item_len;
  const char *text; /* the texts of both arrays */
  size_t text_len;
  /* Where the core writes a predicate's pieces, at least
   * KG_PIECES_FOR(args_len) of them when the arguments hold the ident `cfg`;
   * NULL and 0 otherwise. */
  kg_piece *pieces;
  uint32_t pieces_capacity;
} kg_input;

/* What the output is. Every answer but KG_REMOVE, KG_TRUE, KG_FALSE,
 * KG_ERROR, KG_UNCHANGED and KG_CFG_MACRO puts
 * `#[allow(clippy::incompatible_msrv)]` in front of the item. PRED below is
 * the predicate of the answer's `pieces_len` pieces. Each macro has its own
 * answers: the selector attributes KG_REMOVE, KG_KEEP, KG_CFG or KG_ERROR;
 * kg_cfg KG_TRUE, KG_FALSE, KG_CFG_MACRO or KG_ERROR; kg_attr KG_UNCHANGED,
 * KG_CFG_ATTR, KG_CFG_ATTR_EACH, KG_CONST, KG_CFG_ATTR_WHEN,
 * KG_CFG_ATTR_WHEN_EACH, KG_CONST_WHEN or KG_ERROR. The caller takes any
 * other kind as a failure of the core. */
enum {
  KG_INVALID = 0,             /* never an answer: what one holds until the macro decides */
  KG_REMOVE = 1,              /* nothing */
  KG_KEEP = 2,                /* the item */
  KG_FALSE = 3,               /* `false` */
  KG_TRUE = 4,                /* `true` */
  KG_CFG_ATTR = 5,            /* `#[cfg_attr(all(), A)]` then the item, where A is the
                               * argument trees [first, last) read as the core reads
                               * them: invisible groups as their contents */
  KG_CONST = 6,               /* the item's trees read the same way, with the ident
                               * `const` of span `span` in front of item record `first` */
  KG_ERROR = 7,               /* `core::compile_error! { "message" }`: the path and `!`
                               * at span `span`, the literal and braces at `end_span` */
  KG_UNCHANGED = 8,           /* the item as it came, without the allowance: what
                               * `attr` answers when its selector does not hold */
  KG_CFG_ATTR_EACH = 9,       /* KG_CFG_ATTR with one `cfg_attr` for each
                               * attribute of A, A split at its commas: a
                               * compiler before 1.33 takes one at a time */
  KG_CFG = 10,                /* `#[cfg(PRED)]` then the item */
  KG_CFG_MACRO = 11,          /* `core::cfg!(PRED)` */
  KG_CFG_ATTR_WHEN = 12,      /* KG_CFG_ATTR with PRED for `all()` */
  KG_CFG_ATTR_WHEN_EACH = 13, /* KG_CFG_ATTR_EACH with PRED for `all()` */
  KG_CONST_WHEN = 14          /* `#[cfg(PRED)]` and the item of KG_CONST,
                               * then `#[cfg(not(PRED))]` and the item as it
                               * came, without the allowance */
};
/* kg_scope's answer: the item with the edits of its kg_edits applied,
 * without the allowance, then one `core::compile_error!` per KG_EDIT_ERROR,
 * in order. */
enum { KG_EDITS = 15 };

#define KG_MESSAGE_CAPACITY 256

typedef struct kg_answer {
  int kind;
  uint32_t first;
  uint32_t last;
  uint32_t span;
  uint32_t end_span;
  uint32_t message_len;
  char message[KG_MESSAGE_CAPACITY]; /* UTF-8, not NUL-terminated */
  uint32_t pieces_len;               /* the pieces of PRED in the input's `pieces` */
} kg_answer;

/* What replaces an edit's item records [first, last): an attribute `#[..]`
 * of the item whose `#` and brackets are siblings. Edits with the same range
 * replace it together, in order; otherwise each starts at or after the end
 * of the one before. The tokens an edit makes carry span `span`. PRED below
 * is the predicate of the kg_edits' pieces [pieces_first, pieces_last), its
 * trees item records. */
enum {
  KG_EDIT_ALLOW = 1,        /* `#[allow(clippy::incompatible_msrv)]` */
  KG_EDIT_DROP = 2,         /* nothing */
  KG_EDIT_REMOVE = 3,       /* `#[cfg(any())]`: the compiler drops the element */
  KG_EDIT_CFG_ATTR = 4,     /* `#[cfg_attr(all(), A)]` with A the item records
                             * [from, to), siblings */
  KG_EDIT_ERROR = 5,        /* `#[cfg(any())]`, and after the item the error
                             * text[from .. from + to) with its path and `!` at
                             * `span`, its literal and braces at `end_span` */
  KG_EDIT_CFG = 6,          /* `#[cfg(PRED)]` */
  KG_EDIT_CFG_ATTR_WHEN = 7 /* KG_EDIT_CFG_ATTR with PRED for `all()` */
};

typedef struct kg_edit {
  uint32_t kind; /* KG_EDIT_ALLOW .. KG_EDIT_CFG_ATTR_WHEN */
  uint32_t first;
  uint32_t last;
  uint32_t from;
  uint32_t to;
  uint32_t span;
  uint32_t end_span;
  uint32_t pieces_first; /* KG_EDIT_CFG and KG_EDIT_CFG_ATTR_WHEN only, else 0 */
  uint32_t pieces_last;
} kg_edit;

/* Where kg_scope writes its edits, its errors' messages and its gates'
 * predicates: room the caller gives, `capacity` edits, `text_capacity` bytes
 * and `pieces_capacity` pieces, of which the core fills `len`, `text_len` and
 * `pieces_len`. With one edit and, when the item holds the ident `cfg`, one
 * piece of room per item record no gate goes without its edits; a malformed
 * gate without room for its message is left as it is, for the compiler to
 * report, and so is a gate without room for its predicate. */
typedef struct kg_edits {
  kg_edit *edits;
  uint32_t capacity;
  uint32_t len;
  char *text;
  uint32_t text_capacity;
  uint32_t text_len;
  kg_piece *pieces;
  uint32_t pieces_capacity;
  uint32_t pieces_len;
} kg_edits;

/* The ten macros, in the order the library registers them, before `scope`. The selector
 * attributes and kg_cfg read only the arguments; kg_attr reads the item too. */
void kg_stable(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
void kg_beta(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
void kg_nightly(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
void kg_since(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
void kg_before(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
void kg_not(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
void kg_any(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
void kg_all(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
void kg_attr(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
void kg_cfg(const kg_input *input, kg_answer *answer) KG_NOEXCEPT;
/* `#[scope]` and `#[scope(path)]`: decides the gates inside the item, those
 * written with the path (`kestrelgate` when none is given), into `edits`;
 * answers KG_EDITS, or KG_ERROR for arguments that are not a path. */
void kg_scope(const kg_input *input, kg_answer *answer, kg_edits *edits) KG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KESTRELGATE_H */
