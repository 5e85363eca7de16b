#include "engine/gate/ctcondexpr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/gate/ctresult.h"

namespace vr::engine {

namespace {

enum class Kind { Number, Real, Text, Char, Field, Strcmp, Strlen, Not, Neg, And, Or, Cmp };
enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

// A one-character value (a character literal or a one-character field)
// is both: its character code (i) against numbers, its text (s: the
// character, or empty for a zero byte) against texts and other characters.
struct Value {
  enum { Int, Dbl, Str, Chr } type = Int;
  int64_t i = 0;
  double d = 0;
  std::string s;
  bool truth() const {
    switch (type) {
      case Int: return i != 0;
      case Dbl: return d != 0;
      case Str: return !s.empty();
      case Chr: return i != 0;
    }
    return false;
  }
  bool textual() const { return type == Str || type == Chr; }
  const char* text() const { return textual() ? s.c_str() : ""; }
  double asDouble() const { return type == Dbl ? d : static_cast<double>(i); }
};

Value charValue(unsigned char c) {
  Value v;
  v.type = Value::Chr;
  v.i = c;
  if (c != 0) v.s.assign(1, static_cast<char>(c));
  return v;
}

}  // namespace

struct CondExpr::Node {
  Kind kind = Kind::Number;
  int depth = 1;  // levels of this subtree (a leaf is 1)
  Op op = Op::Eq;
  int64_t num = 0;
  double real = 0;
  std::string text;
  SchemaField field;
  std::unique_ptr<Node> a, b;
};

namespace {

using Node = CondExpr::Node;

class Parser {
 public:
  Parser(std::string_view t, const Schema* schema) : t_(t), schema_(schema) {}

  // Parsing, evaluating and freeing an expression each recurse once per
  // level, so a text nested without end would run the stack out: both the
  // parser's own nesting and the depth of the tree it builds are limited.
  static constexpr int kMaxDepth = CondExpr::kMaxDepth;

  std::unique_ptr<Node> parseAll() {
    auto n = orExpr();
    skip();
    if (!n || pos_ != t_.size()) {
      if (error_ == 0) error_ = CT_BADEXPR;
      return nullptr;
    }
    return n;
  }
  int error() const { return error_ ? error_ : CT_BADEXPR; }

 private:
  void skip() {
    while (pos_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[pos_]))) ++pos_;
  }
  bool eat(std::string_view s) {
    skip();
    if (t_.substr(pos_, s.size()) == s) {
      pos_ += s.size();
      return true;
    }
    return false;
  }
  std::unique_ptr<Node> fail() {
    if (error_ == 0) error_ = CT_BADEXPR;
    return nullptr;
  }
  std::unique_ptr<Node> make(Kind k, std::unique_ptr<Node> a = nullptr, std::unique_ptr<Node> b = nullptr) {
    int depth = 1 + std::max(a ? a->depth : 0, b ? b->depth : 0);
    if (depth > kMaxDepth) return fail();
    auto n = std::make_unique<Node>();
    n->kind = k;
    n->depth = depth;
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
  }
  // Counts one level of the parser's recursion while in scope.
  struct Nest {
    explicit Nest(Parser& p) : p_(p) { ++p_.nesting_; }
    ~Nest() { --p_.nesting_; }
    bool tooDeep() const { return p_.nesting_ > kMaxDepth; }
    Parser& p_;
  };

  std::unique_ptr<Node> orExpr() {
    auto l = andExpr();
    while (l && eat("||")) {
      auto r = andExpr();
      if (!r) return fail();
      l = make(Kind::Or, std::move(l), std::move(r));
    }
    return l;
  }
  std::unique_ptr<Node> andExpr() {
    auto l = cmpExpr();
    while (l && eat("&&")) {
      auto r = cmpExpr();
      if (!r) return fail();
      l = make(Kind::And, std::move(l), std::move(r));
    }
    return l;
  }
  std::unique_ptr<Node> cmpExpr() {
    auto l = unary();
    if (!l) return nullptr;
    static const struct { const char* s; Op op; } ops[] = {
        {"==", Op::Eq}, {"!=", Op::Ne}, {"<=", Op::Le}, {">=", Op::Ge}, {"<", Op::Lt}, {">", Op::Gt}};
    for (const auto& o : ops) {
      if (eat(o.s)) {
        auto r = unary();
        if (!r) return fail();
        auto n = make(Kind::Cmp, std::move(l), std::move(r));
        if (n) n->op = o.op;
        return n;
      }
    }
    return l;
  }
  std::unique_ptr<Node> unary() {
    Nest nest(*this);
    if (nest.tooDeep()) return fail();
    skip();
    if (pos_ < t_.size() && t_[pos_] == '!' && t_.substr(pos_, 2) != "!=") {
      ++pos_;
      auto a = unary();
      return a ? make(Kind::Not, std::move(a)) : fail();
    }
    if (pos_ < t_.size() && t_[pos_] == '-') {
      ++pos_;
      auto a = unary();
      return a ? make(Kind::Neg, std::move(a)) : fail();
    }
    return primary();
  }
  std::unique_ptr<Node> primary() {
    skip();
    if (pos_ >= t_.size()) return fail();
    char c = t_[pos_];
    if (c == '(') {
      ++pos_;
      auto e = orExpr();
      if (!e || !eat(")")) return fail();
      return e;
    }
    if (c == '"') {
      ++pos_;
      std::string s;
      while (pos_ < t_.size() && t_[pos_] != '"') {
        if (t_[pos_] == '\\' && pos_ + 1 < t_.size()) ++pos_;
        s.push_back(t_[pos_++]);
      }
      if (pos_ >= t_.size()) return fail();
      ++pos_;
      auto n = make(Kind::Text);
      n->text = std::move(s);
      return n;
    }
    if (c == '\'') return charLiteral();
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      size_t start = pos_;
      bool real = false;
      while (pos_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[pos_])) || t_[pos_] == '.')) {
        if (t_[pos_] == '.') real = true;
        ++pos_;
      }
      std::string num(t_.substr(start, pos_ - start));
      char* end = nullptr;
      auto n = make(real ? Kind::Real : Kind::Number);
      if (!n) return nullptr;
      if (real) {
        n->real = std::strtod(num.c_str(), &end);
      } else {
        n->num = static_cast<int64_t>(std::strtoll(num.c_str(), &end, 0));
      }
      if (end == nullptr || *end != '\0') return fail();
      return n;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = pos_;
      while (pos_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[pos_])) || t_[pos_] == '_')) ++pos_;
      std::string name(t_.substr(start, pos_ - start));
      if (name == "strcmp" && eat("(")) {
        auto a = unary();
        if (!a || !eat(",")) return fail();
        auto b = unary();
        if (!b || !eat(")")) return fail();
        return make(Kind::Strcmp, std::move(a), std::move(b));
      }
      if (name == "strlen" && eat("(")) {
        auto a = unary();
        if (!a || !eat(")")) return fail();
        return make(Kind::Strlen, std::move(a));
      }
      auto n = make(Kind::Field);
      if (schema_ != nullptr) {
        const SchemaField* f = schema_->find(name);
        if (f == nullptr) {
          if (error_ == 0) error_ = CT_EXPRFLD;
          return nullptr;
        }
        n->field = *f;
      } else {
        n->field.name = name;
      }
      return n;
    }
    return fail();
  }
  // 'c' with the escapes \\ \' \" \0 \n \r \t.
  std::unique_ptr<Node> charLiteral() {
    ++pos_;
    if (pos_ >= t_.size()) return fail();
    unsigned char ch = static_cast<unsigned char>(t_[pos_++]);
    if (ch == '\'') return fail();  // '' holds no character
    if (ch == '\\') {
      if (pos_ >= t_.size()) return fail();
      switch (t_[pos_++]) {
        case '\\': ch = '\\'; break;
        case '\'': ch = '\''; break;
        case '"': ch = '"'; break;
        case '0': ch = 0; break;
        case 'n': ch = '\n'; break;
        case 'r': ch = '\r'; break;
        case 't': ch = '\t'; break;
        default: return fail();
      }
    }
    if (pos_ >= t_.size() || t_[pos_] != '\'') return fail();
    ++pos_;
    auto n = make(Kind::Char);
    n->num = ch;
    return n;
  }

  std::string_view t_;
  const Schema* schema_;
  size_t pos_ = 0;
  int nesting_ = 0;
  int error_ = 0;
};

int64_t readInt(const uint8_t* p, unsigned len, bool isSigned) {
  uint64_t v = 0;
  for (unsigned i = 0; i < len; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  if (isSigned && len < 8 && len > 0 && (v >> (8 * len - 1)) & 1) v |= ~uint64_t{0} << (8 * len);
  return static_cast<int64_t>(v);
}

Value fieldValue(const SchemaField& f, const uint8_t* rec, size_t recLen, size_t fixedLen) {
  Value v;
  if (f.variable) {
    v.type = Value::Str;
    v.s = std::string(variableText(rec, recLen, fixedLen, f.offset));
    return v;
  }
  if (static_cast<size_t>(f.offset) + f.length > recLen || f.length == 0) return v;  // absent: 0
  const uint8_t* p = rec + f.offset;
  switch (f.type) {
    case CT_TYPE_TEXT: {
      const void* z = std::memchr(p, 0, f.length);
      size_t n = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : f.length;
      v.type = Value::Str;
      v.s.assign(reinterpret_cast<const char*>(p), n);
      return v;
    }
    case CT_TYPE_DOUBLE:
      if (f.length == 8) {
        v.type = Value::Dbl;
        std::memcpy(&v.d, p, 8);
        return v;
      }
      break;
    case CT_TYPE_CHAR:
      // One character: a text of that character (empty when zero).
      return charValue(p[0]);
    case CT_TYPE_BOOL:
    case CT_TYPE_UFLAG:
    case CT_TYPE_TIME:
      v.i = readInt(p, f.length > 8 ? 8 : f.length, false);
      return v;
    default:
      break;
  }
  v.i = readInt(p, f.length > 8 ? 8 : f.length, true);
  return v;
}

Value eval(const Node& n, const uint8_t* rec, size_t recLen, size_t fixedLen) {
  Value v;
  switch (n.kind) {
    case Kind::Number: v.i = n.num; return v;
    case Kind::Real: v.type = Value::Dbl; v.d = n.real; return v;
    case Kind::Text: v.type = Value::Str; v.s = n.text; return v;
    case Kind::Char: return charValue(static_cast<unsigned char>(n.num));
    case Kind::Field: return fieldValue(n.field, rec, recLen, fixedLen);
    case Kind::Strcmp: {
      Value a = eval(*n.a, rec, recLen, fixedLen), b = eval(*n.b, rec, recLen, fixedLen);
      int c = std::strcmp(a.text(), b.text());
      v.i = c < 0 ? -1 : (c > 0 ? 1 : 0);
      return v;
    }
    case Kind::Strlen: v.i = static_cast<int64_t>(std::strlen(eval(*n.a, rec, recLen, fixedLen).text())); return v;
    case Kind::Not: v.i = eval(*n.a, rec, recLen, fixedLen).truth() ? 0 : 1; return v;
    case Kind::Neg: {
      Value a = eval(*n.a, rec, recLen, fixedLen);
      if (a.type == Value::Dbl) {
        a.d = -a.d;
      } else if (a.type == Value::Int || a.type == Value::Chr) {
        a.type = Value::Int;
        a.i = static_cast<int64_t>(0 - static_cast<uint64_t>(a.i));
      }
      return a;
    }
    case Kind::And:
      v.i = eval(*n.a, rec, recLen, fixedLen).truth() && eval(*n.b, rec, recLen, fixedLen).truth();
      return v;
    case Kind::Or:
      v.i = eval(*n.a, rec, recLen, fixedLen).truth() || eval(*n.b, rec, recLen, fixedLen).truth();
      return v;
    case Kind::Cmp: {
      Value a = eval(*n.a, rec, recLen, fixedLen), b = eval(*n.b, rec, recLen, fixedLen);
      int c;
      // Text against text or a character compares as text; a character
      // against a number by its code.
      // (A text against a number compares with the empty text.)
      if (a.type == Value::Str || b.type == Value::Str || (a.type == Value::Chr && b.type == Value::Chr)) {
        c = std::strcmp(a.text(), b.text());
      } else if (a.type == Value::Dbl || b.type == Value::Dbl) {
        double x = a.asDouble(), y = b.asDouble();
        c = x < y ? -1 : (x > y ? 1 : 0);
      } else {
        c = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
      }
      bool r = false;
      switch (n.op) {
        case Op::Eq: r = c == 0; break;
        case Op::Ne: r = c != 0; break;
        case Op::Lt: r = c < 0; break;
        case Op::Le: r = c <= 0; break;
        case Op::Gt: r = c > 0; break;
        case Op::Ge: r = c >= 0; break;
      }
      v.i = r;
      return v;
    }
  }
  return v;
}

}  // namespace

CondExpr::CondExpr() = default;
CondExpr::~CondExpr() = default;
CondExpr::CondExpr(CondExpr&&) noexcept = default;
CondExpr& CondExpr::operator=(CondExpr&&) noexcept = default;

std::unique_ptr<CondExpr> CondExpr::compile(const std::string& text, const Schema& schema, int* error) {
  Parser p(text, &schema);
  auto root = p.parseAll();
  if (!root) {
    if (error) *error = p.error();
    return nullptr;
  }
  std::unique_ptr<CondExpr> e(new CondExpr());
  e->root_ = std::move(root);
  if (error) *error = 0;
  return e;
}

bool CondExpr::syntaxOk(const std::string& text) {
  Parser p(text, nullptr);
  return p.parseAll() != nullptr;
}

bool CondExpr::matches(const uint8_t* rec, size_t recLen, size_t fixedLen) const {
  return root_ && eval(*root_, rec, recLen, fixedLen).truth();
}

}  // namespace vr::engine
