// Arbitrary text as a condition expression over a schema with every field
// type, evaluated against arbitrary record bytes. Input: the expression up
// to the first NUL, then the record (fixed part and variable part). Every
// outcome must be a parse result or a truth value, never a crash, a stack
// overflow or a hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/gate/ctcondexpr.h"
#include "engine/gate/ctresult.h"
#include "engine/gate/ctschema.h"

using namespace vr::engine;

namespace {

const Schema& schema() {
  static const Schema s = [] {
    Schema x;
    x.add("_DELETE_FLAG", CT_TYPE_UFLAG, 2);
    x.add("_SEQUENCE_NO", CT_TYPE_ULONG4, 4);
    x.add("_VRX_INTERNAL", CT_TYPE_ULONG4, 4);
    x.add("Name", CT_TYPE_TEXT, 13);
    x.add("Type", CT_TYPE_TEXT, 2);
    x.add("Initial", CT_TYPE_TEXT, 1);
    x.add("AddressBook", CT_TYPE_CHAR, 1);
    x.add("AlarmSw", CT_TYPE_BOOL, 1);
    x.add("Tkpr", CT_TYPE_SHORT, 2);
    x.add("Fee_SeqNo", CT_TYPE_LONG, 4);
    x.add("Due_Date", CT_TYPE_DATE, 4);
    x.add("Start", CT_TYPE_TIME, 4);
    x.add("Rate", CT_TYPE_DOUBLE, 8);
    x.add("Odd", 0x77, 3);  // a type the engine does not know
    x.add("Notes", CT_TYPE_VTEXT, 4000);
    x.add("Extra", CT_TYPE_VTEXT, 4000);
    return x;
  }();
  return s;
}

constexpr size_t kFixed = 53;  // the fixed fields above

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const void* nul = std::memchr(data, 0, size);
  size_t textLen = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  std::string text(reinterpret_cast<const char*>(data), textLen);
  const uint8_t* rec = nul ? data + textLen + 1 : data + size;
  size_t recLen = nul ? size - textLen - 1 : 0;

  int err = -1;
  auto expr = CondExpr::compile(text, schema(), &err);
  bool syntax = CondExpr::syntaxOk(text);
  if (expr) {
    if (err != 0 || !syntax) __builtin_trap();  // compiled, so it parses
    expr->matches(rec, recLen, kFixed);
    expr->matches(rec, recLen, recLen < kFixed ? recLen : kFixed);
    expr->matches(nullptr, 0, kFixed);
  } else if (err != CT_BADEXPR && err != CT_EXPRFLD) {
    __builtin_trap();  // a refusal says why
  }
  return 0;
}
