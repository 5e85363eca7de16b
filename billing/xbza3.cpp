/*
 * Turns a client record into one fixed-width text line and appends it to the export file.
 * writeClient opens the file, assigns the client to the file's own record, sets the change code
 * and adds the record. structToBuffer lays the values out at fixed byte positions and counts the
 * codes that do not fit. That count is read after the add, so the layout has to run before it.
 */
#include "billing/xbza3.h"

#include <cstdio>
#include <cstring>

#include "billing/axsettings.h"
#include "billing/xbclient.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {

// The text ends at the first NUL or at the field's width, so a field filled to its last byte needs
// no terminator. An unknown name or a zero length gives empty text.
std::string field(CtRecObj& r, const char* name, size_t cut = std::string::npos) {
  const int off = r.getFileDef()->getFldOffset(name);
  const int len = r.getFileDef()->getFldLen(name);
  if (off < 0 || len <= 0) return std::string();
  const char* p = reinterpret_cast<const char*>(r.buffer() + off);
  std::string s(p, strnlen(p, static_cast<size_t>(len)));
  return s.substr(0, cut);
}
// Unlike field(), the number readers use the offset unchecked: the name must exist in the record's
// definition.
int16_t i16(CtRecObj& r, const char* name) { return loadI16(r.buffer() + r.getFileDef()->getFldOffset(name)); }
int32_t i32(CtRecObj& r, const char* name) { return loadI32(r.buffer() + r.getFileDef()->getFldOffset(name)); }

// Left-aligned text in a blank-filled field; dropStar: a leading '*' is
// not written.
void put(uint8_t* b, int offset, int width, const std::string& text, bool dropStar = false) {
  // Only one star is dropped ("**A" becomes "*A"). Longer text is cut at the width; shorter text
  // leaves the bytes behind it as they were, so the buffer must be blanked first.
  const std::string t = dropStar && !text.empty() && text[0] == '*' ? text.substr(1) : text;
  std::memcpy(b + offset, t.data(), std::min(t.size(), static_cast<size_t>(width)));
}

}  // namespace

ArdxZA3RecObj& ArdxZA3RecObj::operator=(ClientRecObj& c) {
  const int idOff = c.getFileDef()->getFldOffset("CLIENT_ID");
  const char* id = reinterpret_cast<const char*>(c.buffer() + idOff);
  clientId.assign(id, strnlen(id, ClientIdObject::kIdLen));
  name = field(c, "NAME");
  desc = field(c, "DESC");
  addr[0] = field(c, "ADDR1");
  addr[1] = field(c, "ADDR2");
  addr[2] = field(c, "ADDR3");
  city = field(c, "CITY");
  state = field(c, "STATE");
  zip = field(c, "ZIP");
  contact = field(c, "CONTACT");
  phone = field(c, "PHONE", 12);
  fax = field(c, "FAX_PHONE", 12);
  misc[0] = field(c, "MISC_1", 35);
  misc[1] = field(c, "MISC_2", 35);
  misc[2] = field(c, "MISC_3", 35);
  primTkpr = i16(c, "PRIM_TKPR");
  secTkpr = i16(c, "SEC_TKPR");
  origTkpr = i16(c, "ORIG_TKPR");
  category = i16(c, "CATEGORY");
  dateOpen = i32(c, "DATE_OPEN");
  closeDate = i32(c, "CLOSE_DATE");
  return *this;
}

void ArdxZA3RecObj::dateConvert(char* dest, int32_t date) {
  if (date < 1) {
    std::memset(dest, ' ', 8);
    return;
  }
  DateObject d(date);
  int year = 0, month = 0, day = 0;
  d.dateToInts4(&year, &month, &day);
  char text[16];
  // 5 March 2024 gives "03052024". The remainders hold the parts to two, two and four digits, and
  // the eight characters are copied without the terminator.
  std::snprintf(text, sizeof text, "%02d%02d%04d", month % 100, day % 100, year % 10000);
  std::memcpy(dest, text, 8);
}

void ArdxZA3RecObj::structToBuffer() {
  uint8_t* b = buffer();
  // Blanking comes first because put writes just the text's own length; values of an earlier
  // layout would otherwise show through.
  std::memset(b, ' ', kZA3RecordLength);
  b[435] = '\r';
  b[436] = '\n';
  b[0] = static_cast<uint8_t>(code);
  put(b, 1, 12, clientId);
  put(b, 13, 50, name);
  put(b, 63, 50, desc, true);
  put(b, 113, 35, addr[0]);
  put(b, 148, 35, addr[1]);
  put(b, 183, 35, addr[2]);
  put(b, 218, 20, city);
  put(b, 238, 3, state);
  put(b, 241, 10, zip);
  // Starting from zero keeps a repeated layout of the same record from counting its codes twice.
  codesCut = 0;
  const int16_t codes[4] = {primTkpr, secTkpr, origTkpr, category};
  for (int i = 0; i < 4; ++i) {
    char digits[16];
    // 7 becomes "007"; 1234 becomes "1234", of which "123" is written; -5 becomes "-05". The last
    // two are counted as cut.
    std::snprintf(digits, sizeof digits, "%03d", codes[i]);
    if (codes[i] > 999 || codes[i] < 0) ++codesCut;
    std::memcpy(b + 251 + 3 * i, digits, 3);  // the peer's width: three digits
  }
  put(b, 263, 25, contact, true);
  put(b, 288, 12, phone);
  // Byte 300, between the phone (288 to 299) and this field, stays blank.
  put(b, 301, 35, misc[0], true);
  put(b, 336, 35, misc[1], true);
  put(b, 371, 35, misc[2], true);
  dateConvert(reinterpret_cast<char*>(b + 406), dateOpen);
  put(b, 414, 13, fax);
  dateConvert(reinterpret_cast<char*>(b + 427), closeDate);
}

ArdxZA3FileObj::ArdxZA3FileObj(int flags) : DataFileObj(kZA3FileName, flags == -1 ? 68 : flags) {
  setRecordObj(new ArdxZA3RecObj());
  setIndex(kPhysicalIndex);
}

bool ArdxZA3FileObj::writeClient(ClientRecObj& client, char code) {
  VR_TRACE("ArdxZA3FileObj::writeClient");
  if (axSettings().za3Integration == 0) return false;
  ArdxZA3FileObj f(0x800);
  if (!f.isOpen()) return false;
  ArdxZA3RecObj& r = *f.za3Rec();
  r = client;
  // Taken before the lock, so a failure while locking, adding or unlocking shows as a difference
  // at the end. A cut code alone is logged and does not by itself mean the record was not written.
  const int failures = f.failureCount();
  f.lockSystemFile();
  r.code = code;
  f.addRecord();
  f.unlockSystemFile();
  if (r.codesCut > 0) {
    // The record keeps the peer's width; the cut codes are noted in the log.
    char text[160];
    std::snprintf(text, sizeof text, "ardx_za3.dta: %d code(s) above 999 of client %s written as their first 3 digits",
                  r.codesCut, r.clientId.c_str());
    setErrorSourceFile("XBZA3");
    errorHandlerBase(2014, 1, text, false);
  }
  return f.failureCount() == failures;
}

}  // namespace vr
