/*
 * Reads and writes a text file line by line through one fixed-length line buffer, and splits the
 * current line into comma-separated values. Reading goes through a block buffer, and each line
 * read restarts the value cursor. Writing appends the line buffer to the end of the file.
 */
#include "data/vrseqfile.h"

#include <cstdio>
#include <cstring>

#include "core/vrtrace.h"

namespace vr {

SeqAsciiFileObj::SeqAsciiFileObj(const std::string& path, int lineLength, int flags)
    : MainFileObj(path, flags), lineLength_(lineLength < 1 ? 1 : lineLength) {
  VR_TRACE("SeqAsciiFileObj::SeqAsciiFileObj");
  setRecordObj(new MainRecObj(lineLength_));
  value_.assign(static_cast<size_t>(lineLength_) + 1, '\0');
  // A file whose open failed quietly reads as empty.
  moreData_ = isOpen() && fileSize() > 0;
}

void SeqAsciiFileObj::setLine(const std::string& text) {
  VR_TRACE("SeqAsciiFileObj::setLine");
  size_t n = std::min(text.size(), static_cast<size_t>(lineLength_ - 1));
  std::memcpy(line(), text.data(), n);
  line()[n] = '\0';
}

bool SeqAsciiFileObj::readLine() {
  VR_TRACE("SeqAsciiFileObj::readLine");
  char* buf = line();
  int n = 0;
  while (n < lineLength_ - 1) {
    if (readPos_ >= readCount_) {
      if (!moreData_) break;
      // A block shorter than kReadSize was the last one, so the end is known without another read.
      if (readCount_ < kReadSize) {
        moreData_ = false;
        break;
      }
      uint32_t got = vrRead(readBuf_, kReadSize);
      readPos_ = 0;
      readCount_ = static_cast<int>(got);
      if (got == 0) {
        moreData_ = false;
        break;
      }
      continue;
    }
    char c = readBuf_[readPos_++];
    if (c == '\n') break;
    if (c == '\r') continue;
    buf[n++] = c;
  }
  buf[n] = '\0';
  valueCursor_ = 0;
  // An empty line inside the file still returns true because moreData_ is set; a last line without
  // a newline returns true through n.
  return moreData_ || n > 0;
}

void SeqAsciiFileObj::writeLine() {
  VR_TRACE("SeqAsciiFileObj::writeLine");
  // Never past the buffer, even when a caller left no terminating zero.
  size_t n = strnlen(line(), static_cast<size_t>(lineLength_ - 1));
  vrSeekEx(0, SEEK_END);
  vrWrite(line(), static_cast<uint32_t>(n));
  vrWrite("\r\n", 2);
}

void SeqAsciiFileObj::gotoBeginning() {
  VR_TRACE("SeqAsciiFileObj::gotoBeginning");
  // Equal positions force a read on the next readLine, and the full count keeps that call from
  // taking the buffer for a short last block.
  readPos_ = kReadSize;
  readCount_ = kReadSize;
  moreData_ = isOpen() && fileSize() > 0;
  if (isOpen()) vrSeekEx(0, SEEK_SET);
}

// The line "A,B",7 gives A,B, then 7, then null: quotes protect the comma and are dropped. The
// result lies in value_ and is overwritten by the next call.
const char* SeqAsciiFileObj::getNextValue() {
  VR_TRACE("SeqAsciiFileObj::getNextValue");
  const char* text = line();
  int len = static_cast<int>(strnlen(text, static_cast<size_t>(lineLength_)));
  int i = valueCursor_;
  if (i >= len) return nullptr;
  int n = 0;
  if (text[i] == '"') {
    ++i;
    while (i < len && text[i] != '"' && text[i] != '\r') value_[n++] = text[i++];
    if (i < len) ++i;                      // the closing quote
    if (i < len && text[i] != '\r') ++i;   // the separator after it
  } else {
    while (i < len && text[i] != ',' && text[i] != '\r') value_[n++] = text[i++];
    if (i < len) ++i;
  }
  if (i < len && text[i] == '\n') ++i;
  value_[n] = '\0';
  valueCursor_ = i;
  return value_.data();
}

}  // namespace vr
