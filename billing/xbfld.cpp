/*
 * Reads and writes typed values directly in a record's buffer, at the offset its slot has looked
 * up, and gives the layouts two small helpers. The accessors do not check the field's type, so the
 * caller must choose the one that matches the field's width.
 */
#include "billing/xbfld.h"

#include <cmath>
#include <cstring>

#include "core/vrmoney.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr {

int16_t XBFld::getI16(CtRecObj& rec) { return loadI16(at(rec)); }
void XBFld::putI16(CtRecObj& rec, int16_t v) { storeI16(at(rec), v); }
int32_t XBFld::getI32(CtRecObj& rec) { return loadI32(at(rec)); }
void XBFld::putI32(CtRecObj& rec, int32_t v) { storeI32(at(rec), v); }
double XBFld::getDbl(CtRecObj& rec) { return loadDoubleLE(at(rec)); }
void XBFld::putDbl(CtRecObj& rec, double v) { storeDoubleLE(at(rec), v); }

// The comparison is strict: a magnitude equal to amountEpsilon is kept, with its sign.
void XBFld::putMoney(CtRecObj& rec, double v) { putDbl(rec, std::fabs(v) < amountEpsilon ? 0.0 : v); }

std::string XBFld::getStr(CtRecObj& rec) {
  const int n = length(*rec.getFileDef());
  if (n <= 0) return std::string();
  const char* p = reinterpret_cast<const char*>(at(rec));
  // strnlen stops at the limit even if the field holds no zero byte; a 36-byte NAME yields at most
  // 35 characters.
  return std::string(p, strnlen(p, static_cast<size_t>(n - 1)));
}

void XBFld::putStr(CtRecObj& rec, const std::string& text) {
  const int n = length(*rec.getFileDef());
  if (n <= 0) return;
  rec.newPutStrPad(offset(*rec.getFileDef()), text.c_str(), n);
}

void addXBField(FileDefObj& def, const char* name, const char* label, int32_t type, int32_t length,
                int32_t decimals, uint32_t flags) {
  FldDefObj f;
  f.name = name;
  f.label = label;
  f.type = type;
  f.length = length;
  f.decimals = decimals;
  f.flags = flags;
  def.addNewField(f, -1, 0);
}

std::string promptDescription(const std::string& prompt, const char* suffix, const char* fallback) {
  // The suffix joins only a real prompt: "Customer" with " Funds" gives "Customer Funds", while
  // the fallback must already be complete.
  return prompt.empty() ? std::string(fallback) : prompt + suffix;
}

}  // namespace vr
