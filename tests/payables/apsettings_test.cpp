// The accounts-payable settings file and log file: version-14 texts read
// and written back in the version-15 form, the loaders and what they
// publish.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "core/vrdate.h"
#include "data/vrfmtid.h"
#include "ledgers/glformats.h"
#include "ledgers/glsettings.h"
#include "payables/apsettings.h"
#include "support/filebytes.h"

namespace vr::test {
namespace {

// Passes a settings text through one read and one write and returns the bytes left on disk. Any
// earlier p8config.dat is replaced, so the cases do not affect each other.
std::string rewritten(const std::string& text) {
  writeAll("p8config.dat", text);
  {
    // The inner block ends the file object's life before the file is read back, so the result does
    // not depend on an object that still has it open.
    APConfigFileObj f(0x800);
    f.readRecord();
    f.writeRecord();
  }
  return readAll("p8config.dat");
}

// The loaders publish into objects that outlive a single test, so both are set back to their
// defaults before each one. Without that, a test could pass on values left by the one before.
class APSettingsTest : public CtFileTest {
 protected:
  // The base class is set up first, and only then are the shared settings replaced.
  void SetUp() override {
    CtFileTest::SetUp();
    apSettings() = APSettings();
    glContext() = GLContext();
  }
};

// Each input is read and written back, and the whole output text is compared. The cases show that
// CR LF, CR alone and commas all separate values on reading, while the output has the same line
// layout for every input. For a switch only the first character counts, and only a capital Y:
// "Yes" gives Y, "yes" and "1" give N.
TEST_F(APSettingsTest, SettingsTextsRewrittenInTheVersion15Form) {
  // What is written when the file supplies nothing but a tag, or less. A partly filled file
  // replaces these values from the front: "120,90" changes the first two aging values and leaves
  // 30, 0 and -30.
  const std::string defaults = "VRXV15\r\n90,60,30,0,-30\r\n82,N,N,N,N\r\nN,N\r\nN,1,N,D,D,0,C,N\r\n0,N\r\n";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"version 14, CR LF", "OLDPVX14\r\n120,90,60,15,-7\r\n82,Y,N,Y,N\r\nY,X\r\nY,3,Y,A,B,1,Z,Y\r\n5,Y\r\n",
       "VRXV15\r\n120,90,60,15,-7\r\n82,Y,N,Y,N\r\nY,X\r\nY,3,Y,A,B,1,Z,Y\r\n5,Y\r\n"},
      {"CR alone", "OLDPVX14\r120,90,60,15,-7\r100,Y,N,Y,N\rN,X\rN,3,N,A,B,1,Z,Y\r5,N\r",
       "VRXV15\r\n120,90,60,15,-7\r\n100,Y,N,Y,N\r\nN,X\r\nN,3,N,A,B,1,Z,Y\r\n5,N\r\n"},
      {"no line breaks", "OLDPVX14,1,2,3,4,5,82,Y,Y,Y,Y,Y,Q,Y,7,Y,a,b,c,d,Y,9,Y",
       "VRXV15\r\n1,2,3,4,5\r\n82,Y,Y,Y,Y\r\nY,Q\r\nY,7,Y,a,b,c,d,Y\r\n9,Y\r\n"},
      {"only 'Y' is on", "OLDPVX14\r\n1,2,3,4,5\r\n82,y,1,T,Yes\r\nyes,X\r\nn,3,y,A,B,1,Z,y\r\n5,x\r\n",
       "VRXV15\r\n1,2,3,4,5\r\n82,N,N,N,Y\r\nN,X\r\nN,3,N,A,B,1,Z,N\r\n5,N\r\n"},
      {"short file: defaults, aging kept", "OLDPV", defaults},
      // What the file does not hold keeps its default: no zeros, no NUL
      // characters in a text file.
      {"tag only: defaults", "OLDPVX14\r\n", defaults},
      {"cut after two values", "OLDPVX14\r\n120,90",
       "VRXV15\r\n120,90,30,0,-30\r\n82,N,N,N,N\r\nN,N\r\nN,1,N,D,D,0,C,N\r\n0,N\r\n"},
      {"empty characters keep their defaults",
       "OLDPVX14\r\n1,2,3,4,5\r\n82,Y,N,Y,N\r\nY,\r\nY,3,Y,,,,,Y\r\n5,Y\r\n",
       "VRXV15\r\n1,2,3,4,5\r\n82,Y,N,Y,N\r\nY,N\r\nY,3,Y,D,D,0,C,Y\r\n5,Y\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewritten(c.in), c.out);
  }
}

// An overlong value must lose only its own tail, without shifting the values that follow it.
TEST_F(APSettingsTest, ALongValueIsCutToTheValueBuffer) {
  // Value 7 of 80 characters: only its first 71 are read.
  const std::string digits = "8" + std::string(79, '0');
  // The tag counts as value 1 and the five aging values as 2 to 6, so the long number stands in
  // place 7, where the other texts have 82.
  writeAll("p8config.dat", "OLDPVX14\r\n1,2,3,4,5\r\n" + digits + ",Y,N,Y,N\r\nN,X\r\nN,3,N,A,B,1,Z,Y\r\n5,N\r\n");
  APConfigFileObj f(0x800);
  f.readRecord();
  // The 71 characters read are an 8 and 70 zeros, or 8e70. The format is kept as a tenth of the
  // number in the file, as 82 becomes 8.2, which gives 8e69.
  EXPECT_DOUBLE_EQ(f.config()->vendorFormat, 8e69);
  // The values after it are read in their places.
  EXPECT_TRUE(f.config()->switch8);
  EXPECT_FALSE(f.config()->switch9);
  EXPECT_EQ(f.config()->glClient, 3);
}

// The number in the file is ten times the format, whose whole part is the width and whose tenths
// are the decimals. With decimals, the point takes one place: 82 gives 8.2, width 8, 2 decimals
// and 8 - 2 - 1 = 5 integer digits. 100 has no decimals and keeps all 10. The scale is 10 to the
// power of the decimals, and the tolerance is 0.01 divided by the scale.
TEST_F(APSettingsTest, LoaderPublishesTheVendorFormat) {
  struct Case {
    const char* format;
    double f;
    int width, decimals, intDigits;
    double scale, tolerance;
  } cases[] = {{"82", 8.2, 8, 2, 5, 100.0, 0.0001}, {"100", 10.0, 10, 0, 10, 1.0, 0.01},
               {"63", 6.3, 6, 3, 2, 1000.0, 0.00001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    writeAll("p8config.dat", std::string("VRXV15\r\n1,2,3,4,5\r\n") + c.format +
                                 ",Y,N,Y,N\r\nN,X\r\nN,3,N,A,B,1,Z,Y\r\n5,N\r\n");
    // Set to a value the loader does not leave, so that the 1.0 expected below must come from this
    // call and not from the turn before.
    glContext().ledgerFactor = 0.0;
    EXPECT_EQ(readAPConfigFile(), 0);
    const APSettings& s = apSettings();
    EXPECT_DOUBLE_EQ(s.vendorFormat, c.f);
    EXPECT_EQ(s.vendorWidth, c.width);
    EXPECT_EQ(s.vendorDecimals, c.decimals);
    EXPECT_EQ(s.vendorIntDigits, c.intDigits);
    EXPECT_DOUBLE_EQ(s.vendorScale, c.scale);
    EXPECT_DOUBLE_EQ(s.vendorTolerance, c.tolerance);
    // The format must arrive in three places: the settings, this function and the static format of
    // VendorObject.
    EXPECT_DOUBLE_EQ(apVendorFormat(), c.f);
    EXPECT_DOUBLE_EQ(VendorObject::staticFormat().format, c.f);
    // This and the next value match nothing in the text written above; they are the same for every
    // file.
    EXPECT_EQ(s.fixedValue16, 16);
    EXPECT_EQ(s.fixedValue32, 32);
    EXPECT_DOUBLE_EQ(glContext().ledgerFactor, 1.0);
    EXPECT_EQ(s.aging[0], 1);
    EXPECT_EQ(s.aging[4], 5);
    EXPECT_EQ(s.glClient, 3);
    EXPECT_EQ(s.char17, 'A');
    EXPECT_EQ(s.char20, 'Z');
  }
  EXPECT_TRUE(ui_.boxes.empty());
}

// Tells apart the two ways of not loading: -1 without a box when there is nothing to read, and 1
// with a box when the tag is not the version-15 one. The refused tags are an older one, one cut
// short and a later one.
TEST_F(APSettingsTest, LoaderRefusesWhatIsNotConverted) {
  // Missing and empty: -1 without a message.
  EXPECT_EQ(readAPConfigFile(), -1);
  writeAll("p8config.dat", "");
  EXPECT_EQ(readAPConfigFile(), -1);
  EXPECT_TRUE(ui_.boxes.empty());
  const char* message =
      "PVX version 15 will only operate with data that has been converted to version 15 format.  Conversion "
      "program(s) must be run before continuing.";
  for (const std::string& text : {std::string("OLDPVX14\r\n1,2,3,4,5\r\n"), std::string("VRXV1"),
                                  std::string("VRXV16\r\n1,2,3,4,5\r\n")}) {
    SCOPED_TRACE(text);
    writeAll("p8config.dat", text);
    // A marker that none of the texts would produce, so a loader that published before checking
    // the tag would be noticed.
    apSettings().vendorFormat = 0.5;
    // The answer is queued before the call, because the loader shows its box while it runs.
    ui_.answerBox(IDOK);
    EXPECT_EQ(readAPConfigFile(), 1);
    // Stops the test when no box was shown, since back() on an empty list is undefined.
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_EQ(ui_.boxes.back().text, message);
    EXPECT_DOUBLE_EQ(apSettings().vendorFormat, 0.5);  // nothing published
  }
}

// The log is one fixed record of 128 bytes: the tag, six-character dates at 8, 14, 21, 27, 33 and
// 39, and the switch at 20 between the second and third date. The test reads an old record, writes
// it back and then loads the result.
TEST_F(APSettingsTest, LogReadAndWrittenBack) {
  std::string old(128, ' ');
  old.replace(0, 8, "OLDPVX14");
  old.replace(8, 6, "010205");
  old.replace(14, 6, "123104");
  old[20] = 'y';  // only 'Y' is on
  old.replace(21, 6, "063006");
  // The literal is split because "\0106" would be read as the octal escape \010 followed by a 6.
  // The length 6 is given because the string would otherwise end at the NUL.
  old.replace(27, 6, std::string("07\0" "106", 6));
  old.replace(33, 6, "      ");
  old.replace(39, 6, "022807");
  writeAll("p8log.dat", old);
  {
    APLogFileObj f(0x800);
    // Returns 0 and adds nothing: the file compared below is still a single record of 128 bytes.
    EXPECT_EQ(f.addRecord(), 0);
    f.readRecord();
    const APLogRecObj* r = f.log();
    EXPECT_EQ(r->versionTag, "OLDPVX");
    EXPECT_EQ(r->logSwitch, 0);
    EXPECT_EQ(r->dates[0], date(1, 2, 2005));
    EXPECT_EQ(r->dates[1], date(12, 31, 2004));
    EXPECT_EQ(r->dates[2], date(6, 30, 2006));
    EXPECT_EQ(r->dates[3], 0);  // a NUL: no date
    EXPECT_EQ(r->dates[5], date(2, 28, 2007));
    f.writeRecord();
  }
  std::string want(128, ' ');
  // The new tag has six characters, so the two bytes behind it, "14" in the old record, are now
  // blank.
  want.replace(0, 6, "VRXV15");
  want.replace(8, 6, "010205");
  want.replace(14, 6, "123104");
  want[20] = 'N';
  want.replace(21, 6, "063006");
  // The date that was read as 0 is written as these six letters, not as blanks or zeros.
  want.replace(27, 6, "mmddyy");
  // The expected text for the blank date is made by DateObject itself, so this checks that the log
  // agrees with that class and not with a fixed text.
  DateObject blank;
  blank.setDateFrommmddyy("      ");
  char six[8];
  blank.getmmddyyStr(six);
  want.replace(33, 6, std::string(six, 6));
  want.replace(39, 6, "022807");
  EXPECT_EQ(readAll("p8log.dat"), want);

  // The loader publishes it now; the switch 'Y' reads as on.
  std::string on = want;
  on[20] = 'Y';
  writeAll("p8log.dat", on);
  // Success is 1 here and refusal 0, unlike readAPConfigFile, where 0 is success and 1 a refusal.
  EXPECT_EQ(readAPLogFile(), 1);
  EXPECT_EQ(apSettings().logSwitch, 1);
  EXPECT_EQ(apSettings().logDates[0], date(1, 2, 2005));
  EXPECT_TRUE(ui_.boxes.empty());
}

// Every refusal returns 0 and shows a box. A right tag is not enough: six bytes of "VRXV15"
// without the rest of the record get the same message as a wrong tag.
TEST_F(APSettingsTest, LogLoaderRefusals) {
  struct Case {
    const char* name;
    bool exists;
    std::string bytes;
    const char* message;
  } cases[] = {{"missing", false, "", "PVX Log file is missing."},
               {"version 14", true, "OLDPVX14" + std::string(120, ' '), "Invalid PVX Log file."},
               {"too short to read", true, "VRXV15", "Invalid PVX Log file."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case left, so that a case marked as not existing really finds no
    // file. Removing a file that is not there is no error.
    std::filesystem::remove("p8log.dat");
    if (c.exists) writeAll("p8log.dat", c.bytes);
    ui_.answerBox(IDOK);
    EXPECT_EQ(readAPLogFile(), 0);
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_EQ(ui_.boxes.back().text, c.message);
  }
}

}  // namespace
}  // namespace vr::test
