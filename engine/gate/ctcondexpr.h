// Condition expressions of conditional indexes: a record is in such an index
// only while its expression holds.
//
// Grammar (whitespace between tokens is free):
//   expr    := and { "||" and }
//   and     := cmp { "&&" cmp }
//   cmp     := unary [ ("==" | "!=" | "<" | "<=" | ">" | ">=") unary ]
//   unary   := "!" unary | "-" unary | primary
//   primary := number | "string" | 'c' | field | "strcmp" "(" arg "," arg ")"
//            | "strlen" "(" arg ")" | "(" expr ")"
// Fields are the schema's names, matched without regard to case. Integer
// fields compare as 64-bit integers, floating-point fields as doubles, text
// fields through strcmp (a bare text field counts as true when not empty).
// A one-character field (type 0x10) and a character literal ('Y', with the
// escapes \\ \' \" \0 \n \r \t) are texts of that character against texts
// and against each other, and their character code against numbers.
// strlen gives the length of a text (0 for a number).
// A value used as a condition is true when not zero.
// An expression nested deeper than kMaxDepth levels (operators, unary signs
// and parentheses counted alike) does not parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/gate/ctschema.h"

namespace vr::engine {

class CondExpr {
 public:
  static constexpr int kMaxDepth = 100;

  ~CondExpr();
  CondExpr(CondExpr&&) noexcept;
  CondExpr& operator=(CondExpr&&) noexcept;

  // Parses the text against the schema. On failure returns null and puts the
  // result number into *error: CT_BADEXPR when it does not parse,
  // CT_EXPRFLD when it names a field the schema lacks.
  static std::unique_ptr<CondExpr> compile(const std::string& text, const Schema& schema, int* error);
  // Parses without a schema (syntax check only; every name is accepted).
  static bool syntaxOk(const std::string& text);

  // True when the record satisfies the expression. fixedLen is the data
  // file's fixed record length (the start of the variable part).
  bool matches(const uint8_t* rec, size_t recLen, size_t fixedLen) const;

  struct Node;

 private:
  CondExpr();
  std::unique_ptr<Node> root_;
};

}  // namespace vr::engine
