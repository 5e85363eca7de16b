// The trust settings file and log file: version-14 texts read and written
// back in the version-15 form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../ctfile/ctfile_fixture.h"
#include "core/vrdate.h"
#include "trust/trsettings.h"
#include "support/filebytes.h"

namespace vr::test {
namespace {

using TRSettingsTest = CtFileTest;

// Puts hand-written f6config.dat and f6log.dat files in the test folder, reads each one through
// its file object, and compares both the loaded fields and the bytes written back. The input has
// to be in place before readRecord runs, and a written file is compared only after its object is
// gone. The cases reuse the same file names, so each one first replaces or removes what the case
// before it left.
TEST_F(TRSettingsTest, SettingsTextsRewrittenInTheVersion15Form) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    bool glInterface;
  } cases[] = {
      {"version 14", "OLDFDX14\r\nA,3,Y,N,Y,Q,17\r\nN,Y,4\r\n", "VRXV15\r\nA,3,Y,N,Y,Q,17\r\nN,Y,4\r\n", true},
      {"flag4 clears the ledger link", "OLDFDX14\r\nN,2,N,N,N,T,0\r\nY,Y,2\r\n", "VRXV15\r\nN,2,N,N,N,T,0\r\nY,N,2\r\n",
       false},
      {"only 'Y' is true", "OLDFDX14\r\nN,2,y,1, ,T,0\r\ny,Yes,2\r\n", "VRXV15\r\nN,2,N,N,N,T,0\r\nN,Y,2\r\n", true},
      {"CR alone and no LF", "OLDFDX14\rN,2,Y,Y,Y,T,9\rN,N,3", "VRXV15\r\nN,2,Y,Y,Y,T,9\r\nN,N,3\r\n", false},
      {"fewer values: empty, zero, false", "OLDFDX14\r\nA,5\r\n",
       "VRXV15\r\nA,5,N,N,N,,0\r\nN,N,0\r\n", false},
      {"nine bytes: not read, the defaults", "OLDFDX14\r", "VRXV15\r\nN,2,N,N,N,T,0\r\nN,N,1\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll("f6config.dat", c.in);
    {
      // The inner block destroys the object before the file is read back, so the comparison sees
      // the finished file.
      FDXCustomFileObj f(0x800);
      f.readRecord();
      // Checked before writeRecord, so it shows that reading itself clears the link: with flag4
      // set, "Y,Y,2" loads as false and goes out as "Y,N,2".
      EXPECT_EQ(f.config()->glInterface, c.glInterface);
      f.writeRecord();
    }
    EXPECT_EQ(readAll("f6config.dat"), c.out);
  }
}

TEST_F(TRSettingsTest, ALongValueIsCutToTheValueBuffer) {
  // An 80-character value: only its first 71 characters are read, so the
  // 7 at its end is not part of the number.
  std::string value(79, '0');
  value += '7';
  std::string text = "OLDFDX14\r\nN,2,Y,N,Y,T,";
  text += value;
  text += "\r\nN,Y,";
  text += value;
  text += "\r\n";
  writeAll("f6config.dat", text);
  FDXCustomFileObj f(0x800);
  f.readRecord();
  // Read whole, the digits would give 7; the 0 shows that the cut came before the last digit.
  EXPECT_EQ(f.config()->number1, 0);
  EXPECT_EQ(f.config()->glClientNumber, 0);
  // The values after a long one are read in their places.
  EXPECT_FALSE(f.config()->flag4);
  EXPECT_TRUE(f.config()->glInterface);
  std::string kinds = "OLDFDX14\r\n";
  // The field keeps one character. The rest of the 80 has to be skipped up to the comma, or
  // leftover K's would be taken for the next value instead of the 2.
  kinds.append(80, 'K');
  kinds += ",2\r\n";
  writeAll("f6config.dat", kinds);
  FDXCustomFileObj g(0x800);
  g.readRecord();
  EXPECT_EQ(g.config()->clientIdKind, 'K');
  EXPECT_EQ(g.config()->clientIdDecimals, 2);
}

TEST_F(TRSettingsTest, LogWrittenWithItsTailKept) {
  struct Case {
    const char* name;
    bool exists;
    std::string in;
    int32_t d1, d2, d3;
    std::string tail;
  } cases[] = {
      {"version 14 with a tail", true,
       "OLDFDX14" "01/02/05" "mm/dd/yy" "12/31/04" + std::string(94, ' ') + "\r\nTAIL\x01", date(1, 2, 2005), 0,
       date(12, 31, 2004), "TAIL\x01"},
      {"short", true, "OLDFDX14" "03/04/06", date(3, 4, 2006), 0, 0, ""},
      {"missing", false, "", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before leaves a log behind, which would otherwise be found by the "missing" case.
    std::filesystem::remove("f6log.dat");
    if (c.exists) writeAll("f6log.dat", c.in);
    {
      FDXLogFileObj f(0x800);
      f.readRecord();
      EXPECT_EQ(f.log()->date1, c.d1);
      // The literal "mm/dd/yy" of the first case is no date and loads as 0.
      EXPECT_EQ(f.log()->date2, c.d2);
      EXPECT_EQ(f.log()->date3, c.d3);
      f.writeRecord();
    }
    auto text = [](int32_t d) {
      DateObject o;
      o.setValue(d);
      return o.getDateStr();
    };
    // In the first case the fixed part is 8 + 3 * 8 + 94 + 2 = 128 bytes and the tail follows it
    // unchanged. The short case has 16 bytes and is filled up to the same form.
    std::string want = "VRXV15  " + text(c.d1) + text(c.d2) + text(c.d3) + std::string(94, ' ') + "\r\n" + c.tail;
    EXPECT_EQ(readAll("f6log.dat"), want);
  }
}

}  // namespace
}  // namespace vr::test
