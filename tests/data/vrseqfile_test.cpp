/*
 * Checks SeqAsciiFileObj, which reads and writes text files one line at a time through a line
 * buffer of fixed length. The reading tests write raw bytes, collect the lines with readLines()
 * and compare; the writing tests fill the buffer, call writeLine() and compare the bytes on disk.
 * The buffer length includes the closing zero, so a length of 256 holds 255 characters.
 */
#include "data/vrseqfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/datatest.h"

namespace vr {
namespace {

using test::DataFolderTest;
using SeqFileTest = DataFolderTest;

// Every line of the file as readLine gives it, then the final FALSE.
std::vector<std::string> readLines(const std::string& name, int lineLength) {
  SeqAsciiFileObj f(name, lineLength, 2048);
  std::vector<std::string> lines;
  while (f.readLine()) {
    lines.push_back(f.line());
    // Ends the loop if readLine() should fail to report the end of the file.
    if (lines.size() > 10000) break;
  }
  EXPECT_STREQ(f.line(), "");
  return lines;
}

// A line longer than the buffer is handed out in pieces: 300 characters come back as 255 and 45. A
// carriage return is dropped even in the middle of a line, and a final line needs no line break.
TEST_F(SeqFileTest, ReadsLinesDroppingCarriageReturns) {
  struct Case {
    std::string bytes;
    int lineLength;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 256, {}},
      {"a\r\nb", 256, {"a", "b"}},
      {"\r\n", 256, {""}},
      {"one\ntwo\r\n\r\nfour\n", 256, {"one", "two", "", "four"}},
      {"x\ry\n", 256, {"xy"}},
      {std::string(300, 'p') + "\r\nq", 256, {std::string(255, 'p'), std::string(45, 'p'), "q"}},
  };
  for (const Case& c : cases) {
    writeAll("list.txt", c.bytes);
    EXPECT_EQ(readLines("list.txt", c.lineLength), c.lines) << c.bytes.substr(0, 20);
  }
}

TEST_F(SeqFileTest, LinesCrossingTheReadAheadBufferComeBackWhole) {
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; bytes.size() < 3000; ++i) {
    // The changing number of dots shifts the line ends, so that lines meet the buffer limits at
    // different places.
    std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), '.');
    expected.push_back(line);
    bytes += line + "\r\n";
  }
  writeAll("long.txt", bytes);
  EXPECT_EQ(readLines("long.txt", 256), expected);

  // Going back after the end was reached must clear both the end state and the text read ahead.
  SeqAsciiFileObj f("long.txt", 256, 2048);
  while (f.readLine()) {
  }
  f.gotoBeginning();
  ASSERT_TRUE(f.readLine());
  EXPECT_STREQ(f.line(), "line 0");
}

TEST_F(SeqFileTest, WriteLineAppendsWithCrLf) {
  {
    SeqAsciiFileObj log("VRConv15.log", 132, 0x22);
    log.setLine("Conversion started");
    log.writeLine();
    log.setLine("");
    log.writeLine();
    log.setLine("Done");
    log.writeLine();
  }
  EXPECT_EQ(readAll("VRConv15.log"), "Conversion started\r\n\r\nDone\r\n");
  {
    // Created anew on every run.
    SeqAsciiFileObj log("VRConv15.log", 132, 0x22);
    log.setLine("second run");
    log.writeLine();
  }
  EXPECT_EQ(readAll("VRConv15.log"), "second run\r\n");
}

// With a length of 132, 131 characters are kept, whether setLine() cut the text or writeLine()
// finds no zero in the buffer.
TEST_F(SeqFileTest, OverlongLineIsCutAtTheBufferEnd) {
  SeqAsciiFileObj log("VRConv15.log", 132, 0x22);
  log.setLine(std::string(200, 'a'));
  log.writeLine();
  // A caller that filled the whole buffer without a terminating zero.
  std::memset(log.line(), 'b', 132);
  log.writeLine();
  // The log is still open here, so writeLine() must have passed its bytes on without waiting for
  // the close.
  EXPECT_EQ(readAll("VRConv15.log"), std::string(131, 'a') + "\r\n" + std::string(131, 'b') + "\r\n");
}

TEST_F(SeqFileTest, QuietOpenFailureReadsAsEmpty) {
  SeqAsciiFileObj f("missing/vrsrvr.cfg", 256, 2048 | FF_QUIET_OPEN);
  // The constructor still yields a usable object, and reading from it ends at once.
  EXPECT_FALSE(f.isOpen());
  EXPECT_FALSE(f.readLine());
}

// Quotes protect a comma and are removed, two commas in a row give an empty value, and null marks
// the end. An empty line gives null on the first call.
TEST_F(SeqFileTest, GetNextValueSplitsCommaSeparatedValues) {
  struct Case {
    const char* line;
    std::vector<std::string> values;
  } cases[] = {
      {"\"Smith, John\",42", {"Smith, John", "42"}},
      {"a,b,,c", {"a", "b", "", "c"}},
      {"\"q\"", {"q"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    writeAll("values.csv", std::string(c.line) + "\r\n");
    SeqAsciiFileObj f("values.csv", 256, 2048);
    ASSERT_TRUE(f.readLine());
    std::vector<std::string> got;
    while (const char* v = f.getNextValue()) {
      got.push_back(v);
      if (got.size() > 10) break;
    }
    EXPECT_EQ(got, c.values) << c.line;
  }
}

}  // namespace
}  // namespace vr
