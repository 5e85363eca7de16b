/*
 * Loads the ledger's switches, current client and calendar from disk into one process-wide
 * context, and writes the switches and log files back. The readers run in the order settings,
 * client, log, because the log is looked up in the folder the client reader has just stored. The
 * file objects turn bytes into record fields and back; the reader functions check the version tag
 * before they copy or derive context values. Changing one log field takes a read first, since a
 * write puts out the whole record.
 */
#include "ledgers/glsettings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/vrdate.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "ledgers/glclient.h"
#include "ledgers/glformats.h"
#include "platform/vrui.h"

namespace vr {

namespace {

int showBox(const std::string& text, uint32_t style) {
  MessageBoxRequest box;
  box.text = text;
  box.style = style;
  return ui().messageBox(box);
}

// Ends at the first NUL or at length, then drops trailing blanks, so the field needs no terminator
// and an all-blank one gives an empty string.
std::string trimmedText(const uint8_t* p, int length) {
  int n = 0;
  while (n < length && p[n] != 0) ++n;
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// Two digits, or the placeholder when the value is the empty one.
void putTwo(uint8_t* p, int value, int emptyValue, const char* placeholder) {
  char text[16];
  if (value == emptyValue) {
    std::memcpy(p, placeholder, 2);
    return;
  }
  // Formatted in a local buffer because snprintf's NUL would overwrite the first byte of the next
  // field; 7 goes out as "07".
  std::snprintf(text, sizeof text, "%02d", value);
  std::memcpy(p, text, 2);
}

// The decimal value of two characters; a placeholder (no digit) gives
// emptyValue.
int readTwo(const uint8_t* p, int emptyValue) {
  int value = 0;
  bool digit = false;
  // Characters that are not digits are skipped, so " 7" gives 7. "00" has digits and gives 0,
  // which keeps year 00 apart from the empty year -1.
  for (int i = 0; i < 2; ++i) {
    if (p[i] >= '0' && p[i] <= '9') {
      value = value * 10 + (p[i] - '0');
      digit = true;
    }
  }
  return digit ? value : emptyValue;
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters; FF FF FF FF
// gives -1.
int32_t readLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void putLe32(uint8_t* p, int32_t v) {
  // The shifts work on the unsigned value, so a negative number goes out in two's complement: -2
  // becomes FE FF FF FF.
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t readDate(const uint8_t* p) {
  char text[9];
  // The eight date characters have no terminator in the record, so they are copied to get one
  // before parsing.
  std::memcpy(text, p, 8);
  text[8] = '\0';
  DateObject d;
  d.setDateFrommm_dd_yyStr(text);
  return d.value();
}

void putDate(uint8_t* p, int32_t julian) {
  DateObject d;
  // A negative day number is stored like 0, as no date.
  d.setValue(julian > 0 ? julian : 0);
  char text[16] = {};
  d.getDateStr(text);
  std::memcpy(p, text, 8);
}

int32_t dateOf(int month, int day, int year) {
  DateObject d;
  d.setDateFromInts(month, day, year);
  return d.value();
}

}  // namespace

GLContext& glContext() {
  // Built on the first call and shared by every caller, so a change made through the reference is
  // seen everywhere at once.
  static GLContext context;
  return context;
}

int glYearAdd(int year, int delta) {
  // The remainder of a negative number is negative in C++, hence the second step: 0 - 1 gives -1,
  // then 99, while 99 + 1 gives 0.
  return (((year + delta) % 100) + 100) % 100;
}

// ---- "k5config.dat" -----------------------------------------------------------

void GLCustomRecObj::initializeRecord() {
  versionTag.clear();
  glSwitch1 = glSwitch2 = glSwitch3 = false;
}

GLCustomFileObj::GLCustomFileObj(int flags) : DataFileObj(kGLConfigFileName, flags) {
  // config() casts the record without a check, so it must be a GLCustomRecObj.
  setRecordObj(new GLCustomRecObj);
}

void GLCustomFileObj::getNextValue(int& pos, char* value, int size) {
  const uint8_t* b = config()->buffer();
  int n = 0;
  while (pos < kGLConfigBufferLength && b[pos] != ',' && b[pos] != '\r') {
    // Characters that do not fit are dropped while pos still advances, so the next call starts at
    // the next value.
    if (n < size - 1) value[n++] = static_cast<char>(b[pos]);
    ++pos;
  }
  if (size > 0) value[n] = '\0';
  if (pos < kGLConfigBufferLength) ++pos;  // the terminator
  // Makes CR LF count as one terminator: after the six-character tag, pos is 8, the first switch.
  if (pos < kGLConfigBufferLength && b[pos] == '\n') ++pos;
}

void GLCustomFileObj::readRecord() {
  VR_TRACE("GLCustomFileObj::readRecord");
  // Cleared before the size test, so a file that is now too short cannot keep the answer of an
  // earlier read.
  whole_ = false;
  if (fileSize() < 10) return;
  GLCustomRecObj* rec = config();
  rec->initializeRecord();
  // A short read leaves zeros behind the data, so stale bytes of an earlier read cannot pass for
  // switches.
  std::memset(rec->buffer(), 0, kGLConfigBufferLength);
  vrSeekEx(0, SEEK_SET);
  const int got = static_cast<int>(vrRead(rec->buffer(), kGLConfigBufferLength));
  int pos = 0;
  char value[kGLConfigBufferLength + 1];
  getNextValue(pos, value, sizeof value);
  // A tag, and each switch begun inside what was read.
  bool whole = value[0] != '\0';
  // Cuts a longer first line to six characters, the length of the tag it is compared with.
  value[6] = '\0';
  rec->versionTag = value;
  bool* switches[3] = {&rec->glSwitch1, &rec->glSwitch2, &rec->glSwitch3};
  for (bool* s : switches) {
    // Tested before getNextValue moves pos. NUL does not end a value: with the 11 bytes "VRXV15"
    // CR LF "Y,N", the second switch runs on to position 100, and the third then starts past the
    // end and clears whole.
    if (pos >= got) whole = false;
    getNextValue(pos, value, sizeof value);
    if (value[0] == '\0') whole = false;
    *s = value[0] == 'Y';
  }
  whole_ = whole;
}

void GLCustomFileObj::writeRecord() {
  VR_TRACE("GLCustomFileObj::writeRecord");
  const GLCustomRecObj* rec = config();
  std::string text = std::string(kGLVersionTag) + "\r\n";
  text += rec->glSwitch1 ? "Y" : "N";
  text += ",";
  text += rec->glSwitch2 ? "Y" : "N";
  text += ",";
  text += rec->glSwitch3 ? "Y" : "N";
  text += "\r\n";
  vrSeekEx(0, SEEK_SET);
  vrWrite(text.data(), static_cast<uint32_t>(text.size()));
  // The new text is 15 bytes; anything a longer old file held behind it is cut off.
  vrSetEOF();
}

// ---- "k5log.dat" --------------------------------------------------------------

void GLLogRecObj::initializeRecord() {
  versionTag.clear();
  baseMonth = 0;
  // Year 0 is a real year of the century, so "no year" has to be -1.
  baseYear = -1;
  logDate1 = 0;
  firstFiscalMonth = 1;
  accountFormat = 8.2;
  retainedAccountSeqNo = 0;
  logDate2 = 0;
  logValue1 = logValue2 = logValue3 = logValue4 = 0;
}

GLLogFileObj::GLLogFileObj(int flags) : GLLogFileObj(glClientPath(), flags) {}

GLLogFileObj::GLLogFileObj(const std::string& folder, int flags)
    : DataFileObj(folder + kGLLogFileName, flags) {
  setRecordObj(new GLLogRecObj);
}

bool GLLogFileObj::exists(const std::string& folder) {
  return vrFileExists((folder + kGLLogFileName).c_str());
}

void GLLogFileObj::readRecord() {
  VR_TRACE("GLLogFileObj::readRecord");
  if (fileSize() < 10) return;
  GLLogRecObj* rec = log();
  uint8_t* b = rec->buffer();
  // Fields beyond the end of a short file read as zeros, and the two-digit ones then take their
  // empty values.
  std::memset(b, 0, kGLLogRecordLength);
  vrSeekEx(0, SEEK_SET);
  vrRead(b, kGLLogRecordLength);
  rec->versionTag = trimmedText(b, 6);
  rec->baseMonth = static_cast<int16_t>(readTwo(b + 8, 0));
  rec->baseYear = static_cast<int16_t>(readTwo(b + 10, -1));
  rec->logDate1 = readDate(b + 12);
  rec->firstFiscalMonth = static_cast<int16_t>(readTwo(b + 20, 0));
  // Stored without the point: "82" gives 8.2, and a field without digits gives 0.0.
  rec->accountFormat = readTwo(b + 22, 0) / 10.0;
  rec->retainedAccountSeqNo = readLe32(b + 24);
  rec->logDate2 = readDate(b + 28);
  rec->logValue1 = readLe32(b + 36);
  rec->logValue2 = readLe32(b + 40);
  rec->logValue3 = readLe32(b + 44);
  rec->logValue4 = readLe32(b + 48);
}

void GLLogFileObj::writeRecord() {
  VR_TRACE("GLLogFileObj::writeRecord");
  GLLogRecObj* rec = log();
  uint8_t* b = rec->buffer();
  // The current tag is written whatever tag was read, so readGLLogFile accepts the log afterwards.
  std::memcpy(b, kGLVersionTag, 6);
  putTwo(b + 8, rec->baseMonth, 0, "MM");
  putTwo(b + 10, rec->baseYear, -1, "YY");
  putDate(b + 12, rec->logDate1);
  char month[16];
  // Not putTwo, because this field has no placeholder: 0 is written as "00". The remainder keeps
  // the number within two digits.
  std::snprintf(month, sizeof month, "%02d", rec->firstFiscalMonth % 100);
  std::memcpy(b + 20, month, 2);
  // "%2.0f" of the format times 10; a format too wide for two characters
  // keeps its first two.
  char format[32];
  // Rounding absorbs the binary error of the product, so 8.2 gives "82". A format of 0 gives " 0",
  // which readTwo takes as 0.
  std::snprintf(format, sizeof format, "%2.0f", rec->accountFormat * 10.0);
  std::memcpy(b + 22, format, 2);
  putLe32(b + 24, rec->retainedAccountSeqNo);
  putDate(b + 28, rec->logDate2);
  putLe32(b + 36, rec->logValue1);
  putLe32(b + 40, rec->logValue2);
  putLe32(b + 44, rec->logValue3);
  putLe32(b + 48, rec->logValue4);
  vrSeekEx(0, SEEK_SET);
  vrWrite(b, kGLLogRecordLength);
}

// ---- readers ------------------------------------------------------------------

int readGLCustomFile(bool quiet) {
  VR_TRACE("readGLCustomFile");
  if (vrAccess(kGLConfigFileName, 0) != 0) return -1;
  // Only read: a file the account may only read loads.
  GLCustomFileObj file(FF_SHARED | FF_READ_ONLY);
  if (file.fileSize() == 0) return -1;
  file.readRecord();
  const GLCustomRecObj* rec = file.config();
  // A file of 1 to 9 bytes also ends up here, since its record keeps the empty tag. The context's
  // switches stay as they were.
  if (rec->versionTag != kGLVersionTag) {
    if (!quiet)
      showBox("KLD version 15 will only operate with data that has been converted to version 15 format.  "
              "Conversion program(s) must be run before continuing.",
              MB_OK);
    return 1;
  }
  GLContext& c = glContext();
  c.glSwitch1 = rec->glSwitch1;
  c.glSwitch2 = rec->glSwitch2;
  c.glSwitch3 = rec->glSwitch3;
  return 0;
}

int readGLClientFile() {
  VR_TRACE("readGLClientFile");
  const char* missing = "KLD Client file is missing.";
  if (!GLClientFileObj::exists()) {
    showBox(missing, MB_OK);
    return 0;
  }
  GLClientFileObj file(kGLClientReadFlags);
  const int count = file.recordCount();
  GLContext& c = glContext();
  if (count <= 0) {
    showBox(missing, MB_OK);
    return 0;
  }
  // A number left over from a longer list starts again at 1; the scan below then passes deleted
  // records.
  if (c.currentGLClient <= 0 || c.currentGLClient > count) c.currentGLClient = 1;
  // The current client, or when it is deleted (or cannot be read) the
  // first live one.
  bool loaded = file.readClient(c.currentGLClient) && !file.client()->isDeleted();
  for (int n = 1; !loaded && n <= count; ++n) {
    if (file.readClient(n) && !file.client()->isDeleted()) {
      c.currentGLClient = n;
      loaded = true;
    }
  }
  if (!loaded) {
    showBox(missing, MB_OK);
    return 0;
  }
  const GLClientRecObj* rec = file.client();
  std::string path = rec->clientFolder;
  // File names are appended directly to this path, so it must end in a separator. An empty path
  // stays empty and means the data folder.
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  c.glClientPath = path;
  c.glClientName = rec->clientName;
  c.glClientFlag1 = rec->clientFlag1;
  c.glClientFlag2 = rec->clientFlag2;
  c.glClientCode = rec->clientCode;
  return 1;
}

int readGLLogFile(bool quiet) {
  VR_TRACE("readGLLogFile");
  GLContext& c = glContext();
  if (!GLLogFileObj::exists(c.glClientPath)) {
    if (!quiet) {
      std::string message;
      // Tells a missing log in a reachable folder from a folder that cannot be reached.
      if (ValidPath(c.glClientPath.c_str(), 1, message)) {
        showBox(fmt("KLD Log file is missing. (%sk5log.dat)", c.glClientPath.c_str()), MB_OK);
      } else {
        showBox(fmt("Path: %s does not exist or you have insufficient permissions.", c.glClientPath.c_str()),
                MB_OK);
      }
    }
    return 0;
  }
  GLLogFileObj file(c.glClientPath, FF_SHARED | FF_READ_ONLY);
  if (file.fileSize() == 0) {
    if (!quiet) showBox("KLD Log file is missing.", MB_OK);
    return 0;
  }
  file.readRecord();
  const GLLogRecObj* rec = file.log();
  if (rec->versionTag != kGLVersionTag) {
    showBox("Invalid KLD Log file.", MB_ICONSTOP);
    return 0;
  }
  c.firstFiscalMonth = rec->firstFiscalMonth;
  if (rec->baseMonth != 0) {
    // The log names the month before the current period: base month 12 of year 99 makes the period
    // January of year 00.
    int m = rec->baseMonth + 1;
    int y = rec->baseYear;
    if (m > 12) {
      m = 1;
      y = glYearAdd(rec->baseYear, 1);
    }
    c.periodStart = dateOf(m, 1, y);
    c.periodEnd = dateOf(m, daysInMonth(m, y), y);
    int f = y;
    // With first fiscal month 7 and a period of March 24, m becomes 15 and f 23: the index is 15 -
    // 7 = 8, counted from 0, and the fiscal year starts on July 1, 23. The period dates above need
    // m before the 12 is added.
    if (m < c.firstFiscalMonth) {
      m += 12;
      f = glYearAdd(y, -1);
    }
    c.currentPeriodIndex = m - c.firstFiscalMonth;
    c.fiscalYearStart = dateOf(c.firstFiscalMonth, 1, f);
    f = glYearAdd(f, -1);
    c.priorYearStart = dateOf(c.firstFiscalMonth, 1, f);
    f = glYearAdd(f, -1);
    c.secondPriorYearStart = dateOf(c.firstFiscalMonth, 1, f);
  } else {
    c.periodStart = 0;
    c.fiscalYearStart = 0;
    c.priorYearStart = 0;
    c.secondPriorYearStart = 0;
    c.currentPeriodIndex = 0;
  }
  c.retainedAccountSeqNo = rec->retainedAccountSeqNo;
  const double x = rec->accountFormat;
  c.accountFormat = x;
  // Format 8.2 means eight characters in all with two decimals.
  c.accountWidth = static_cast<int32_t>(x);
  // Adding 0.5 before the cut guards against binary error: 82 - 80 + 0.5 is cut to 2.
  c.accountDecimals = static_cast<int32_t>(x * 10.0 - c.accountWidth * 10.0 + 0.5);
  // The decimal point takes one place of the width, so 8.2 leaves 8 - 3 = 5 main digits.
  c.accountMainDigits = c.accountDecimals > 0 ? c.accountWidth - (c.accountDecimals + 1) : c.accountWidth;
  c.ledgerFactor = std::pow(10.0, c.accountDecimals);
  // Two places finer than the last decimal: 0.0001 for two decimals, where the factor is 100.
  c.accountTolerance = std::pow(10.0, -(c.accountDecimals + 2));
  c.glFixedValue1 = 30;
  c.glFixedValue2 = 99;
  applyGLAccountFormat(x);
  return 1;
}

bool readGLGlobals(bool quiet) {
  VR_TRACE("readGLGlobals");
  GLContext& c = glContext();
  if (c.currentGLClient == 0) c.currentGLClient = 1;
  // Each result is kept in its own variable so that all three readers run; joined directly with
  // &&, a failure would skip the rest.
  const bool settings = readGLCustomFile(quiet) == 0;
  const bool client = readGLClientFile() != 0;
  const bool log = readGLLogFile(quiet) != 0;
  const bool ok = settings && client && log;
  // The log reader may already have set another factor, such as 100, when only the settings or the
  // client failed.
  if (!ok) c.ledgerFactor = 1.0;
  return ok;
}

bool storeRetainedAccountSeqNo(int32_t seqNo) {
  VR_TRACE("storeRetainedAccountSeqNo");
  // Set before the file test, so the context keeps the new number even when false is returned.
  glContext().retainedAccountSeqNo = seqNo;
  if (!GLLogFileObj::exists(glClientPath())) return false;
  GLLogFileObj file(glClientPath(), 0x800);
  // writeRecord writes out every field, so without this read the other values would be replaced by
  // a new record's defaults.
  file.readRecord();
  file.log()->retainedAccountSeqNo = seqNo;
  file.writeRecord();
  return true;
}

}  // namespace vr
