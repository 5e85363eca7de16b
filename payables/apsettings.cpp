/*
 * Loads the two settings files into records, checks their tag and copies the values into one
 * process-wide structure, and writes the records back. The loaders copy to apSettings() only after
 * the tag matches, so a refused file leaves the earlier settings standing. The configuration is
 * read by position in the text, one getNextValue() after another, so reading and writing have to
 * keep the same order. The log goes by byte offset instead.
 */
#include "payables/apsettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "billing/axsettings.h"
#include "core/vrdate.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "ledgers/glformats.h"
#include "ledgers/glsettings.h"
#include "platform/vrui.h"

namespace vr {

namespace {

// The first two dates run from 8 to 19, the switch takes byte 20, and the other four run from 21
// to 44.
constexpr int kLogDateOffsets[6] = {8, 14, 21, 27, 33, 39};
constexpr int kLogSwitchOffset = 20;

int showBox(const std::string& text) {
  MessageBoxRequest box;
  box.text = text;
  box.style = MB_OK;
  return ui().messageBox(box);
}

char yn(bool on) { return on ? 'Y' : 'N'; }

}  // namespace

APSettings& apSettings() {
  static APSettings settings;
  return settings;
}

// ---- "p8config.dat" -----------------------------------------------------------

APConfigRecObj::APConfigRecObj() : MainRecObj(kAPConfigRecordLength) {}

// The aging numbers are left alone, so a second read of a file that lacks them keeps those from
// the read before.
void APConfigRecObj::initializeRecord() {
  versionTag.clear();
  vendorFormat = 8.2;
  switch8 = switch9 = switch10 = switch11 = false;
  billingLink = false;
  char13 = 'N';
  glInterface = false;
  glClient = 1;
  switch16 = false;
  char17 = 'D';
  char18 = 'D';
  char19 = '0';
  char20 = 'C';
  switch21 = false;
  number22 = 0;
  switch23 = false;
}

APConfigFileObj::APConfigFileObj(int flags) : DataFileObj(kAPConfigFileName, flags) {
  setRecordObj(new APConfigRecObj);
  setIndex(2);
  std::memset(config()->buffer(), 0, kAPConfigRecordLength);
}

// Returns a pointer into value_, which the next call overwrites, so callers convert or copy the
// text before reading on. With the text "90,60" the first call returns "90" and leaves pos_ at 3,
// on the 6.
const char* APConfigFileObj::getNextValue() {
  const uint8_t* b = config()->buffer();
  // A value that begins beyond what the file held is missing.
  missing_ = pos_ >= got_;
  if (missing_) whole_ = false;
  int n = 0;
  while (pos_ < kAPConfigRecordLength && b[pos_] != ',' && b[pos_] != '\r') {
    // Bounded: a value longer than the buffer is cut, never written past it.
    if (n < kAPValueBufferSize - 1) value_[n++] = static_cast<char>(b[pos_]);
    // Advances for the characters cut off as well, so an overlong value does not spill into the
    // next one.
    ++pos_;
  }
  value_[n] = '\0';
  if (pos_ < kAPConfigRecordLength) ++pos_;  // the delimiter
  if (pos_ < kAPConfigRecordLength && b[pos_] == '\n') ++pos_;
  return value_;
}

void APConfigFileObj::readRecord() {
  VR_TRACE("APConfigFileObj::readRecord");
  whole_ = false;
  if (fileSize() < 10) return;
  APConfigRecObj* rec = config();
  rec->initializeRecord();
  // The zeros end a value that the file breaks off in the middle: atoi and the character tests
  // stop at the first one.
  std::memset(rec->buffer(), 0, kAPConfigRecordLength);
  vrSeekEx(0, SEEK_SET);
  got_ = static_cast<int>(vrRead(rec->buffer(), kAPConfigRecordLength));
  whole_ = true;  // until a value is found missing
  pos_ = 0;
  // Six characters are kept, so the tag still matches when more text follows it before the
  // delimiter.
  rec->versionTag = std::string(getNextValue()).substr(0, 6);
  // A value the file does not hold keeps its default, so that a file cut
  // short is never written back with zeros and NUL characters in place of
  // its settings; an empty character value keeps its default as well.
  auto num = [this](int16_t& v) {
    const char* t = getNextValue();
    if (!missing_) v = static_cast<int16_t>(std::atoi(t));
  };
  auto sw = [this](bool& v) {
    const char* t = getNextValue();
    if (!missing_) v = t[0] == 'Y';
  };
  auto ch = [this](char& v) {
    const char* t = getNextValue();
    if (!missing_ && t[0] != '\0') v = t[0];
  };
  for (int16_t& a : rec->aging) num(a);
  const char* format = getNextValue();
  // Stored as ten times the format: "82" becomes 8.2.
  if (!missing_) rec->vendorFormat = std::atof(format) / 10.0;
  sw(rec->switch8);
  sw(rec->switch9);
  sw(rec->switch10);
  sw(rec->switch11);
  sw(rec->billingLink);
  ch(rec->char13);
  sw(rec->glInterface);
  num(rec->glClient);
  sw(rec->switch16);
  ch(rec->char17);
  ch(rec->char18);
  ch(rec->char19);
  ch(rec->char20);
  sw(rec->switch21);
  num(rec->number22);
  sw(rec->switch23);
  // The last value is a switch: cut off, it is empty.
  if (value_[0] == '\0') whole_ = false;
}

void APConfigFileObj::writeRecord() {
  VR_TRACE("APConfigFileObj::writeRecord");
  const APConfigRecObj* r = config();
  char line[256];
  std::string text = std::string(kAPVersionTag) + "\r\n";
  std::snprintf(line, sizeof line, "%d,%d,%d,%d,%d\r\n", r->aging[0], r->aging[1], r->aging[2], r->aging[3],
                r->aging[4]);
  text += line;
  std::snprintf(line, sizeof line, "%2.0f,%c,%c,%c,%c\r\n", r->vendorFormat * 10.0, yn(r->switch8), yn(r->switch9),
                yn(r->switch10), yn(r->switch11));
  text += line;
  // "%c" of a zero character writes a zero byte, as the format does.
  auto chars = [&text](std::initializer_list<char> cs, const char* tail) {
    bool first = true;
    for (char c : cs) {
      if (!first) text += ',';
      // Added as a character, a zero byte stays in the text; added as a C string like line, the
      // text would end before it.
      text += c;
      first = false;
    }
    text += tail;
  };
  chars({yn(r->billingLink), r->char13}, "\r\n");
  std::snprintf(line, sizeof line, "%c,%d,", yn(r->glInterface), r->glClient);
  text += line;
  chars({yn(r->switch16), r->char17, r->char18, r->char19, r->char20, yn(r->switch21)}, "\r\n");
  std::snprintf(line, sizeof line, "%d,%c\r\n", r->number22, yn(r->switch23));
  text += line;
  vrSeekEx(0, SEEK_SET);
  vrWrite(text.data(), static_cast<uint32_t>(text.size()));
  // Without this, the tail of a longer earlier file would stay behind the new text.
  vrSetEOF();
}

// ---- "p8log.dat" --------------------------------------------------------------

void APLogRecObj::initializeRecord() {
  versionTag.clear();
  for (int32_t& d : dates) d = 0;
  logSwitch = 0;
}

APLogFileObj::APLogFileObj(int flags) : DataFileObj(kAPLogFileName, flags) {
  setRecordObj(new APLogRecObj);
  std::memset(log()->buffer(), 0, kAPLogRecordLength);
}

void APLogFileObj::readRecord() {
  VR_TRACE("APLogFileObj::readRecord");
  if (fileSize() < 10) return;
  APLogRecObj* rec = log();
  uint8_t* b = rec->buffer();
  if (b == nullptr) return;
  std::memset(b, 0, kAPLogRecordLength);
  vrSeekEx(0, SEEK_SET);
  vrRead(b, kAPLogRecordLength);
  int n = 0;
  while (n < 6 && b[n] != 0) ++n;
  while (n > 0 && b[n - 1] == ' ') --n;
  rec->versionTag.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
  rec->logSwitch = b[kLogSwitchOffset] == 'Y' ? 1 : 0;
  for (int i = 0; i < 6; ++i) {
    const uint8_t* field = b + kLogDateOffsets[i];
    // A zero anywhere in the six bytes means no date; the text is not handed to the date parser.
    if (std::memchr(field, 0, 6) != nullptr) {
      rec->dates[i] = 0;
      continue;
    }
    char text[7];
    std::memcpy(text, field, 6);
    text[6] = '\0';
    DateObject d;
    d.setDateFrommmddyy(text);
    rec->dates[i] = d.value();
  }
}

void APLogFileObj::writeRecord() {
  VR_TRACE("APLogFileObj::writeRecord");
  APLogRecObj* rec = log();
  uint8_t* b = rec->buffer();
  if (b == nullptr) return;
  // Blanks first, since this wipes the whole buffer; the dates, tag and switch are then laid over
  // them.
  std::memset(b, ' ', kAPLogRecordLength);
  for (int i = 0; i < 6; ++i) {
    DateObject d;
    d.setValue(rec->dates[i] > 0 ? rec->dates[i] : 0);
    char six[8];
    d.getmmddyyStr(six);
    std::memcpy(b + kLogDateOffsets[i], six, 6);
  }
  std::memcpy(b, kAPVersionTag, 6);
  b[kLogSwitchOffset] = rec->logSwitch != 0 ? 'Y' : 'N';
  vrSeekEx(0, SEEK_SET);
  vrWrite(b, kAPLogRecordLength);
}

// ---- the loaders --------------------------------------------------------------

int readAPConfigFile() {
  VR_TRACE("readAPConfigFile");
  // Tested before the file object exists, because opening with 0x800 creates a missing file and
  // would hide that it was absent.
  if (vrAccess(kAPConfigFileName, 0) != 0) return -1;
  APConfigFileObj file(0x800);
  if (file.fileSize() == 0) return -1;
  file.readRecord();
  const APConfigRecObj* r = file.config();
  // A file of 1 to 9 bytes ends here too: readRecord left the tag empty.
  if (r->versionTag != kAPVersionTag) {
    showBox("PVX version 15 will only operate with data that has been converted to version 15 format.  "
            "Conversion program(s) must be run before continuing.");
    return 1;
  }
  APSettings& s = apSettings();
  const double f = r->vendorFormat;
  s.vendorFormat = f;
  for (int i = 0; i < 5; ++i) s.aging[i] = r->aging[i];
  s.switch8 = r->switch8;
  s.switch9 = r->switch9;
  s.switch10 = r->switch10;
  s.switch11 = r->switch11;
  s.billingLink = r->billingLink;
  s.char13 = r->char13;
  s.glInterface = r->glInterface;
  s.glClient = r->glClient;
  s.switch16 = r->switch16;
  s.char17 = r->char17;
  s.char19 = r->char19;
  s.char20 = r->char20;
  s.switch21 = r->switch21;
  s.number22 = r->number22;
  s.switch23 = r->switch23;
  s.vendorWidth = static_cast<int32_t>(f);
  // For 8.2 the width is 8 and this gives 82 - 80 + 0.5, cut to 2; the half guards against a
  // product such as 81.999 being cut to 1.
  s.vendorDecimals = static_cast<int32_t>(f * 10.0 - s.vendorWidth * 10.0 + 0.5);
  s.vendorScale = std::pow(10.0, s.vendorDecimals);
  // The point takes one place of the width: 8 - (2 + 1) leaves 5 digits before it. Without
  // decimals there is no point and the full width counts.
  s.vendorIntDigits = s.vendorDecimals > 0 ? s.vendorWidth - (s.vendorDecimals + 1) : s.vendorWidth;
  if (r->billingLink) readCustomFile();
  s.fixedValue16 = 16;
  s.fixedValue32 = 32;
  if (glContext().ledgerFactor == 0.0) glContext().ledgerFactor = 1.0;
  file.vrClose();
  // Two places finer than the last decimal: 0.0001 for two decimals.
  s.vendorTolerance = std::pow(10.0, -(s.vendorDecimals + 2));
  applyAPVendorFormat(f);
  return 0;
}

// Success is 1 here, while readAPConfigFile returns 0 for it, so the two results cannot be tested
// alike.
int readAPLogFile() {
  VR_TRACE("readAPLogFile");
  if (vrAccess(kAPLogFileName, 0) != 0) {
    showBox("PVX Log file is missing.");
    return 0;
  }
  APLogFileObj file(0x800);
  file.readRecord();
  const APLogRecObj* r = file.log();
  if (r->versionTag != kAPVersionTag) {
    showBox("Invalid PVX Log file.");
    return 0;
  }
  APSettings& s = apSettings();
  for (int i = 0; i < 6; ++i) s.logDates[i] = r->dates[i];
  s.logSwitch = r->logSwitch;
  return 1;
}

}  // namespace vr
