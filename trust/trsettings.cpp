/*
 * Loads and saves two small text files: the trust configuration, a list of comma-separated values,
 * and a log record with a version tag and three dates at fixed positions. Reading fills the
 * record's buffer and converts it into typed fields; writing builds the text from those fields
 * again. Reader and writer must agree on order and positions, so change them together. A file
 * shorter than 10 bytes leaves the fields as they were.
 */
#include "trust/trsettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/vrdate.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

// Each slot holds 8 characters and the next follows at once: 8 to 15, 16 to 23, 24 to 31.
constexpr int kLogDateOffsets[3] = {8, 16, 24};

const char* yn(bool on) { return on ? "Y" : "N"; }

}  // namespace

// Set the folder before an FDXLogFileObj is made: its constructor joins folder and file name
// directly, and a later change does not reach that object.
std::string& trLogFolder() {
  static std::string folder;
  return folder;
}

void FDXCustomRecObj::initializeRecord() {
  versionTag.clear();
  clientIdKind = 'N';
  clientIdDecimals = 2;
  flag1 = flag2 = flag3 = false;
  code1 = 'T';
  number1 = 0;
  flag4 = false;
  glInterface = false;
  glClientNumber = 1;
}

FDXCustomFileObj::FDXCustomFileObj(int flags) : DataFileObj(kTRConfigFileName, flags) {
  setRecordObj(new FDXCustomRecObj);
  setIndex(2);
  std::memset(config()->buffer(), 0, kTRConfigRecordLength);
}

// Returns the one buffer value_, which the next call overwrites, so convert or copy the result
// first.
const char* FDXCustomFileObj::getNextValue() {
  const uint8_t* b = config()->buffer();
  // A value that begins beyond what the file held is missing.
  if (pos_ >= got_) whole_ = false;
  int n = 0;
  // Zero bytes do not stop the scan. In a short file a value without a delimiter runs on to the
  // end of the buffer, and later calls return empty text.
  while (pos_ < kTRConfigRecordLength && b[pos_] != ',' && b[pos_] != '\r') {
    // Bounded: a value longer than the buffer is cut, never written past it.
    if (n < kTRValueBufferSize - 1) value_[n++] = static_cast<char>(b[pos_]);
    ++pos_;
  }
  value_[n] = '\0';
  // Steps over the delimiter, then over a line feed: after "0\r\nY" has given "0", the next value
  // starts at 'Y'.
  ++pos_;
  if (pos_ < kTRConfigRecordLength && b[pos_] == '\n') ++pos_;
  return value_;
}

void FDXCustomFileObj::readRecord() {
  VR_TRACE("FDXCustomFileObj::readRecord");
  whole_ = false;
  if (fileSize() < 10) return;
  FDXCustomRecObj* r = config();
  std::memset(r->buffer(), 0, kTRConfigRecordLength);
  vrSeekEx(0, SEEK_SET);
  got_ = static_cast<int>(vrRead(r->buffer(), kTRConfigRecordLength));
  whole_ = true;  // until a value is found missing
  pos_ = 0;
  r->versionTag = std::string(getNextValue()).substr(0, 6);
  r->clientIdKind = getNextValue()[0];
  // An empty or missing number becomes 0, not the default from initializeRecord.
  r->clientIdDecimals = std::atoi(getNextValue());
  r->flag1 = getNextValue()[0] == 'Y';
  r->flag2 = getNextValue()[0] == 'Y';
  r->flag3 = getNextValue()[0] == 'Y';
  r->code1 = getNextValue()[0];
  r->number1 = std::atoi(getNextValue());
  r->flag4 = getNextValue()[0] == 'Y';
  r->glInterface = getNextValue()[0] == 'Y';
  r->glClientNumber = std::atoi(getNextValue());
  // The last value is a number: cut off, it is empty.
  if (value_[0] == '\0') whole_ = false;
  // The two settings exclude each other and flag4 wins; writeRecord applies the same rule to
  // values set since.
  if (r->flag4 && r->glInterface) r->glInterface = false;
}

void FDXCustomFileObj::writeRecord() {
  VR_TRACE("FDXCustomFileObj::writeRecord");
  FDXCustomRecObj* r = config();
  if (r->flag4 && r->glInterface) r->glInterface = false;
  // The constant is written, not the versionTag that was read. With the defaults, the lines after
  // it are "N,2,N,N,N,T,0" and "N,N,1".
  std::string text = std::string(kTRVersionTag) + "\r\n";
  // A zero character writes nothing between its commas.
  auto character = [&text](char c) {
    if (c != '\0') text += c;
  };
  character(r->clientIdKind);
  text += "," + std::to_string(r->clientIdDecimals) + ",";
  text += std::string(yn(r->flag1)) + "," + yn(r->flag2) + "," + yn(r->flag3) + ",";
  character(r->code1);
  text += "," + std::to_string(r->number1) + "\r\n";
  text += std::string(yn(r->flag4)) + "," + yn(r->glInterface) + "," + std::to_string(r->glClientNumber) + "\r\n";
  vrSeekEx(0, SEEK_SET);
  vrWrite(text.data(), static_cast<uint32_t>(text.size()));
  // The text varies in length; without this the end of a longer earlier text would remain.
  vrSetEOF();
}

FDXLogFileObj::FDXLogFileObj(int flags) : DataFileObj(trLogFolder() + kTRLogFileName, flags) {
  setRecordObj(new FDXLogRecObj);
  std::memset(log()->buffer(), 0, kTRLogRecordLength);
}

void FDXLogFileObj::readRecord() {
  VR_TRACE("FDXLogFileObj::readRecord");
  if (fileSize() < 10) return;
  FDXLogRecObj* r = log();
  uint8_t* b = r->buffer();
  if (b == nullptr) return;
  std::memset(b, 0, kTRLogRecordLength);
  vrSeekEx(0, SEEK_SET);
  vrRead(b, kTRLogRecordLength);
  // The tag ends at a zero byte or after six characters, and trailing blanks are dropped.
  int n = 0;
  while (n < 6 && b[n] != 0) ++n;
  while (n > 0 && b[n - 1] == ' ') --n;
  r->versionTag.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
  int32_t* dates[3] = {&r->date1, &r->date2, &r->date3};
  for (int i = 0; i < 3; ++i) {
    char text[9];
    std::memcpy(text, b + kLogDateOffsets[i], 8);
    text[8] = '\0';
    DateObject d;
    d.setDateFrommm_dd_yyStr(text);
    *dates[i] = d.value();
  }
}

void FDXLogFileObj::writeRecord() {
  VR_TRACE("FDXLogFileObj::writeRecord");
  FDXLogRecObj* r = log();
  uint8_t* b = r->buffer();
  if (b == nullptr) return;
  std::memset(b, ' ', kTRLogRecordLength - 2);
  // Positions 126 and 127 go with a record length of 128 and must change with it.
  b[126] = '\r';
  b[127] = '\n';
  std::memcpy(b, kTRVersionTag, 6);
  const int32_t dates[3] = {r->date1, r->date2, r->date3};
  for (int i = 0; i < 3; ++i) {
    DateObject d;
    d.setValue(dates[i] > 0 ? dates[i] : 0);
    const std::string text = d.getDateStr();
    // A shorter date leaves blanks in its slot; a longer one is cut so that it cannot run into the
    // next.
    std::memcpy(b + kLogDateOffsets[i], text.data(), std::min<size_t>(text.size(), 8));
  }
  vrSeekEx(0, SEEK_SET);
  vrWrite(b, kTRLogRecordLength);
}

}  // namespace vr
