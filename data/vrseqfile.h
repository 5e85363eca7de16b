// Text files read and written line by line on top of the flat-file layer:
// the conversion log "VRConv15.log", the server configuration file
// "vrsrvr.cfg" and the products' small list files.
//
// Reading goes through a 1024-byte read-ahead buffer; carriage returns are
// dropped and a line feed ends a line. Writing appends the line buffer's text
// and CR LF at the end of the file, whatever the read position.
#pragma once

#include <string>
#include <vector>

#include "data/vrfile.h"

namespace vr {

class SeqAsciiFileObj : public MainFileObj {
 public:
  // The line buffer holds lineLength bytes: at most lineLength - 1
  // characters and a zero.
  SeqAsciiFileObj(const std::string& path, int lineLength, int flags);

  // TRUE when a line was read (possibly empty), FALSE at the end. A line
  // longer than lineLength - 1 comes back in parts.
  bool readLine();
  // Appends the line buffer's text (up to its zero, never past the buffer's
  // end) and CR LF.
  void writeLine();
  // Reads again from the start of the file.
  void gotoBeginning();
  // The next comma-separated value of the current line, or null. A value
  // that begins with a double quote runs to the next double quote.
  virtual const char* getNextValue();

  // The line buffer (zero-terminated).
  char* line() { return reinterpret_cast<char*>(recordObj()->buffer()); }
  int lineLength() const { return lineLength_; }
  // Copies text into the line buffer, cut to lineLength - 1 characters.
  void setLine(const std::string& text);

 private:
  static constexpr int kReadSize = 1024;
  int lineLength_;
  char readBuf_[kReadSize] = {};
  int readPos_ = kReadSize;
  int readCount_ = kReadSize;
  bool moreData_ = false;
  std::vector<char> value_;
  int valueCursor_ = 0;
};

}  // namespace vr
