// The ledger's settings file, client list and client log, and the readers
// that load them into the ledger context.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "core/vrdate.h"
#include "data/vrfmtid.h"
#include "ledgers/glclient.h"
#include "ledgers/glformats.h"
#include "ledgers/glsettings.h"
#include "support/childwait.h"
#include "support/filebytes.h"

namespace vr::test {
namespace {

// A 52-byte log: tag (8 characters, the old tags' width), month, year, date,
// fiscal month, format, retained account, date, four values.
std::string logBytes(const std::string& tag8, const std::string& month, const std::string& year,
                     const std::string& fiscal, const std::string& format, int32_t retained = 0) {
  std::string b = tag8;
  // Pads a six-character tag with two blanks, which become bytes 6 and 7 of the log; a longer tag
  // would be cut to 8.
  b.resize(8, ' ');
  // Month starts at byte 8, year at 10, the date at 12, fiscal month at 20 and format at 22. Each
  // argument must be exactly two characters, or everything behind it shifts.
  b += month + year + "01/15/05" + fiscal + format;
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b += static_cast<char>((retained >> (8 * i)) & 0xFF);
  b += "mm/dd/yy";
  // Distinct bytes 1 to 16 fill the four values, so a swapped or misplaced one shows when the log
  // is read or written back.
  for (int i = 0; i < 16; ++i) b += static_cast<char>(i + 1);
  return b;
}

// Builds one 124-byte record: name and folder padded to 60 characters each, then two flags and a
// two-digit code. The fixed "YN07" is what the client test expects back as true, false and 7.
std::string clientRecord(const std::string& name, const std::string& folder, bool deleted = false) {
  std::string r = name;
  r.resize(60, ' ');
  std::string f = folder;
  f.resize(60, ' ');
  r += f + "YN07";
  // A star over the name's first character marks the record deleted. It keeps its place, so the
  // clients behind it keep their numbers.
  if (deleted) r[0] = '*';
  return r;
}

// Writes the list as its two files: the records end to end, and a 256-byte index file that is zero
// but for the record count.
void writeClients(const std::vector<std::string>& records) {
  std::string all;
  for (const std::string& r : records) all += r;
  writeAll("k5client.dat", all);
  char count[8];
  // The count is right-aligned in four characters, so three records give three blanks and a 3.
  // More than 9999 would no longer fit the four bytes replaced.
  std::snprintf(count, sizeof count, "%4d", static_cast<int>(records.size()));
  std::string idx(256, '\0');
  idx.replace(0, 4, count);
  writeAll("k5client.idx", idx);
}

class GLSettingsTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    // The context is global to the process, so each test starts from a fresh one and does not
    // depend on what ran before.
    glContext() = GLContext();
  }
};

TEST_F(GLSettingsTest, SettingsFileLoadsOnlyWhenConvertedAndIsRewrittenExactly) {
  // boxes is both the number of answers queued before the call and the number of boxes expected
  // after it.
  struct Case {
    const char* bytes;
    int result;
    bool s1, s2, s3;
    int boxes;
  } cases[] = {
      {"VRXV15\r\nY,N,Y\r\n", 0, true, false, true, 0},
      {"OLDKLD14\r\nY,N,Y\r\n", 1, false, false, false, 1},
      {"VRXV1\r\nY,Y,Y\r\n", 1, false, false, false, 1},  // not exactly the tag
      {"VRXV1", 1, false, false, false, 1},                // 1 to 9 bytes: no tag
      {"", -1, false, false, false, 0},                    // empty: silently
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Without this the switches loaded by the first case would still be set in the later ones,
    // which expect them false.
    glContext() = GLContext();
    ui_.boxes.clear();
    writeAll(path("k5config.dat"), c.bytes);
    for (int i = 0; i < c.boxes; ++i) ui_.answerBox(IDOK);
    EXPECT_EQ(readGLCustomFile(), c.result);
    EXPECT_EQ(glContext().glSwitch1, c.s1);
    EXPECT_EQ(glContext().glSwitch2, c.s2);
    EXPECT_EQ(glContext().glSwitch3, c.s3);
    EXPECT_EQ(static_cast<int>(ui_.boxes.size()), c.boxes);
  }
  std::filesystem::remove(path("k5config.dat"));
  // A missing file gives the same -1 as an empty one, and the attempt to read must not create it.
  EXPECT_EQ(readGLCustomFile(), -1);
  EXPECT_FALSE(std::filesystem::exists(path("k5config.dat")));
}

TEST_F(GLSettingsTest, SettingsWrittenBackCarryTheTagAndTheSwitchesAndNothingAfter) {
  writeAll(path("k5config.dat"), "OLDKLD14\r\nN,Y,Y\r\n" + std::string(200, 'x'));
  {
    // The block destroys the file object before the bytes are read back from disk.
    GLCustomFileObj file(0x800);
    file.readRecord();
    // The record object reads an old file and keeps six characters of its tag; refusing that tag
    // is left to readGLCustomFile, which accepts the file once it is rewritten.
    EXPECT_EQ(file.config()->versionTag, "OLDKLD");
    file.writeRecord();
  }
  EXPECT_EQ(readAll(path("k5config.dat")), "VRXV15\r\nN,Y,Y\r\n");
  EXPECT_EQ(readGLCustomFile(), 0);
}

TEST_F(GLSettingsTest, AValueLongerThanTheBufferIsCutNotOverrun) {
  // One value filling the whole 100-byte buffer: no comma, no CR.
  writeAll(path("k5config.dat"), std::string(150, 'Y'));
  GLCustomFileObj file(0x800);
  file.readRecord();
  int pos = 0;
  char small[5];
  // Four characters and the terminator fit in small, yet pos moves to 100: the whole value is
  // consumed, not just the part copied, so the next call does not resume inside it.
  file.getNextValue(pos, small, sizeof small);
  EXPECT_STREQ(small, "YYYY");
  EXPECT_EQ(pos, 100);
  // The switches read past the buffer as empty values.
  EXPECT_FALSE(file.config()->glSwitch1);
}

TEST_F(GLSettingsTest, ClientFallsBackToTheFirstLiveClient) {
  // current is the client number set before the read, expectClient the one left after it. Number 5
  // of three falls back to 1; with clients 1 and 2 deleted, 2 falls forward to 3.
  struct Case {
    std::vector<std::string> records;
    int current;
    int result;
    int expectClient;
    const char* expectPath;
  } cases[] = {
      {{clientRecord("One", "C:\\ONE"), clientRecord("Two", "TWO\\"), clientRecord("Three", "")}, 5, 1, 1, "C:\\ONE\\"},
      {{clientRecord("One", "C:\\ONE"), clientRecord("Two", "TWO\\"), clientRecord("Three", "")}, 2, 1, 2, "TWO\\"},
      {{clientRecord("One", "C:\\ONE"), clientRecord("Two", "TWO\\"), clientRecord("Three", "")}, 3, 1, 3, ""},
      {{clientRecord("One", "ONE"), clientRecord("Two", "TWO", true)}, 2, 1, 1, "ONE\\"},
      // Client 1 deleted: the first live one, not the deleted one.
      {{clientRecord("One", "ONE", true), clientRecord("Two", "TWO", true), clientRecord("Three", "T3")}, 2, 1, 3,
       "T3\\"},
      {{clientRecord("One", "ONE", true)}, 1, 0, 1, ""},
      {{}, 1, 0, 1, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    glContext() = GLContext();
    ui_.boxes.clear();
    writeClients(c.records);
    currentGLClient() = c.current;
    // Only failures show a box, so an answer is queued only for them.
    if (c.result == 0) ui_.answerBox(IDOK);
    EXPECT_EQ(readGLClientFile(), c.result);
    if (c.result == 1) {
      EXPECT_EQ(currentGLClient(), c.expectClient);
      // A folder without a closing backslash gains one, one that has it is left alone, and a blank
      // folder stays empty instead of becoming a lone backslash.
      EXPECT_EQ(glClientPath(), c.expectPath);
      EXPECT_TRUE(ui_.boxes.empty());
      EXPECT_EQ(glContext().glClientCode, 7);
      EXPECT_TRUE(glContext().glClientFlag1);
      EXPECT_FALSE(glContext().glClientFlag2);
    } else {
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].text, "KLD Client file is missing.");
    }
  }
  std::filesystem::remove(path("k5client.dat"));
  std::filesystem::remove(path("k5client.idx"));
  ui_.answerBox(IDOK);
  // Missing files give the same result as a list without a live client, and reading must not
  // create them.
  EXPECT_EQ(readGLClientFile(), 0);
  EXPECT_FALSE(std::filesystem::exists(path("k5client.dat")));
}

TEST_F(GLSettingsTest, ClientListAddsAndRewritesUnderTheLedgerLock) {
  {
    GLClientFileObj list(0x800);
    list.client()->clientName = "Alpha";
    list.client()->clientFolder = "ALPHA";
    list.client()->clientFlag1 = true;
    list.client()->clientCode = 3;
    // addRecord returns the new record's number, counted from 1.
    EXPECT_EQ(list.addRecord(), 1);
    list.client()->clientName = "Beta";
    EXPECT_EQ(list.addRecord(), 2);
    // Each add has to release the ledger lock again; a count above zero would mean it is still
    // held.
    EXPECT_EQ(systemFileLockCount(SYSLOCK_LEDGER), 0);
  }
  const std::string idx = readAll(path("k5client.idx"));
  ASSERT_GE(idx.size(), 4u);
  EXPECT_EQ(idx.substr(0, 4), "   2");
  const std::string dat = readAll(path("k5client.dat"));
  // Two records of 124 bytes, so Beta's name starts at 124, straight after Alpha's flags and code.
  ASSERT_EQ(dat.size(), 248u);
  EXPECT_EQ(dat.substr(0, 5), "Alpha");
  EXPECT_EQ(dat.substr(60, 5), "ALPHA");
  // The second flag was never set and is stored as N; code 3 is padded to two digits.
  EXPECT_EQ(dat.substr(120, 4), "YN03");
  EXPECT_EQ(dat.substr(124, 4), "Beta");
}

TEST_F(GLSettingsTest, LogPeriodsAndFiscalYearsOnTwoDigitYears) {
  // start and end bound the month after the log's month; fy, py and spy are the starts of the
  // fiscal year holding it and of the two before. index counts months from fy to start: 12/99 with
  // fiscal month 07 gives January 2000, six months after July 1999.
  struct Case {
    const char* month;
    const char* year;
    const char* fiscal;
    int32_t start, end, fy, py, spy;
    int index;
  } cases[] = {
      {"12", "99", "07", date(1, 1, 0), date(1, 31, 0), date(7, 1, 99), date(7, 1, 98), date(7, 1, 97), 6},
      {"03", "05", "01", date(4, 1, 5), date(4, 30, 5), date(1, 1, 5), date(1, 1, 4), date(1, 1, 3), 3},
      // The fiscal year began in the year before, which wraps from 00 to 99.
      {"12", "99", "04", date(1, 1, 0), date(1, 31, 0), date(4, 1, 99), date(4, 1, 98), date(4, 1, 97), 9},
      {"01", "00", "06", date(2, 1, 0), date(2, 29, 0), date(6, 1, 99), date(6, 1, 98), date(6, 1, 97), 8},
      {"02", "01", "03", date(3, 1, 1), date(3, 31, 1), date(3, 1, 1), date(3, 1, 0), date(3, 1, 99), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.month) + "/" + c.year + " fiscal " + c.fiscal);
    writeAll(path("k5log.dat"), logBytes("VRXV15", c.month, c.year, c.fiscal, "82", 9));
    // Fatal, since the context would still hold the previous case's values.
    ASSERT_EQ(readGLLogFile(false), 1);
    const GLContext& g = glContext();
    EXPECT_EQ(g.periodStart, c.start);
    EXPECT_EQ(g.periodEnd, c.end);
    EXPECT_EQ(g.fiscalYearStart, c.fy);
    EXPECT_EQ(g.priorYearStart, c.py);
    EXPECT_EQ(g.secondPriorYearStart, c.spy);
    EXPECT_EQ(g.currentPeriodIndex, c.index);
    EXPECT_EQ(g.retainedAccountSeqNo, 9);
  }
  // Month "MM": no period; the end keeps its value.
  const int32_t end = glContext().periodEnd;
  // The placeholder month still counts as a successful read: the result is 1 and no box appears,
  // but the dates other than the period end are cleared.
  writeAll(path("k5log.dat"), logBytes("VRXV15", "MM", "YY", "01", "82"));
  ASSERT_EQ(readGLLogFile(false), 1);
  EXPECT_EQ(glContext().periodStart, 0);
  EXPECT_EQ(glContext().fiscalYearStart, 0);
  EXPECT_EQ(glContext().currentPeriodIndex, 0);
  EXPECT_EQ(glContext().periodEnd, end);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(GLSettingsTest, LogFormatGivesTheAccountRules) {
  // The format is a width digit and a decimals digit. "82" gives factor 100, 8 - 2 - 1 = 5 main
  // digits with one place going to the decimal point, and tolerance 0.01 / 100 = 0.0001. "60" has
  // no point to allow for, so all 6 digits are main ones.
  struct Case {
    const char* format;
    double factor;
    int width, decimals, main;
    double tolerance;
  } cases[] = {
      {"82", 100.0, 8, 2, 5, 0.0001},
      {"60", 1.0, 6, 0, 6, 0.01},
      {"93", 1000.0, 9, 3, 5, 0.00001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    writeAll(path("k5log.dat"), logBytes("VRXV15", "03", "05", "01", c.format));
    ASSERT_EQ(readGLLogFile(true), 1);
    const GLContext& g = glContext();
    EXPECT_DOUBLE_EQ(g.ledgerFactor, c.factor);
    EXPECT_EQ(g.accountWidth, c.width);
    EXPECT_EQ(g.accountDecimals, c.decimals);
    EXPECT_EQ(g.accountMainDigits, c.main);
    EXPECT_DOUBLE_EQ(g.accountTolerance, c.tolerance);
    EXPECT_EQ(g.glFixedValue1, 30);
    EXPECT_EQ(g.glFixedValue2, 99);
    // Loading a log also sets the format shared by all account objects, so it follows the last
    // ledger read.
    EXPECT_EQ(KLDAccountObject::staticFormat().decimals, c.decimals);
    // The combined form puts the decimals in the tenths: width 8 with 2 decimals is 8.2.
    EXPECT_DOUBLE_EQ(glAccountFormat(), c.width + c.decimals / 10.0);
  }
}

// quiet silences only the missing and the empty log; a wrong tag shows its box either way. The two
// silent cases differ in wording too: only a missing file has its name in the message.
TEST_F(GLSettingsTest, LogReaderFailuresAndTheirMessages) {
  struct Case {
    const char* name;
    bool write;
    std::string bytes;
    bool quiet;
    const char* message;  // null: none
  } cases[] = {
      {"missing", false, "", false, "KLD Log file is missing. (k5log.dat)"},
      {"missing quiet", false, "", true, nullptr},
      {"empty", true, "", false, "KLD Log file is missing."},
      {"empty quiet", true, "", true, nullptr},
      {"old tag", true, logBytes("OLDKLD14", "03", "05", "01", "82"), false, "Invalid KLD Log file."},
      {"old tag quiet", true, logBytes("OLDKLD14", "03", "05", "01", "82"), true, "Invalid KLD Log file."},
      {"lower case", true, logBytes("vrxv15", "03", "05", "01", "82"), true, "Invalid KLD Log file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("k5log.dat"));
    if (c.write) writeAll(path("k5log.dat"), c.bytes);
    glContext() = GLContext();
    // An arbitrary marker: a failed read must leave the context alone, so 77 has to survive.
    glContext().periodEnd = 77;
    ui_.boxes.clear();
    if (c.message != nullptr) ui_.answerBox(IDOK);
    EXPECT_EQ(readGLLogFile(c.quiet), 0);
    EXPECT_EQ(glContext().periodEnd, 77);
    EXPECT_DOUBLE_EQ(glContext().ledgerFactor, 1.0);
    if (c.message == nullptr) {
      EXPECT_TRUE(ui_.boxes.empty());
    } else {
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].text, c.message);
    }
  }
  // A folder that cannot be written gives the path message.
  glClientPath() = "NOPE\\";
  ui_.boxes.clear();
  ui_.answerBox(IDOK);
  EXPECT_EQ(readGLLogFile(false), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Path: NOPE\\ does not exist or you have insufficient permissions.");
}

TEST_F(GLSettingsTest, LogWrittenBackKeepsBytesSixAndSevenAndEveryValue) {
  // The old tag's "14" fills bytes 6 and 7, which the six-character tag written back does not
  // cover.
  const std::string before = logBytes("OLDKLD14", "12", "99", "07", "82", 0x01020304);
  writeAll(path("k5log.dat"), before);
  {
    GLLogFileObj log("", 0x800);
    log.readRecord();
    EXPECT_EQ(log.log()->versionTag, "OLDKLD");
    EXPECT_EQ(log.log()->baseMonth, 12);
    EXPECT_EQ(log.log()->baseYear, 99);
    EXPECT_EQ(log.log()->logDate1, date(1, 15, 5));
    // The second date holds the letters "mm/dd/yy", which read as no date.
    EXPECT_EQ(log.log()->logDate2, 0);
    EXPECT_DOUBLE_EQ(log.log()->accountFormat, 8.2);
    EXPECT_EQ(log.log()->retainedAccountSeqNo, 0x01020304);
    // The filler bytes 1, 2, 3, 4 read lowest byte first.
    EXPECT_EQ(log.log()->logValue1, 0x04030201);
    log.writeRecord();
  }
  std::string expected = before;
  // Only the first six bytes may change, so the result begins "VRXV1514" and the rest matches the
  // original byte for byte.
  expected.replace(0, 6, "VRXV15");
  EXPECT_EQ(readAll(path("k5log.dat")), expected);

  // Placeholders written for the empty values; the format through "%2.0f".
  writeAll(path("k5log.dat"), std::string(52, '\0'));
  {
    GLLogFileObj log("", 0x800);
    log.readRecord();
    log.log()->initializeRecord();
    log.log()->accountFormat = 6.0;
    log.writeRecord();
  }
  const std::string empty = readAll(path("k5log.dat"));
  ASSERT_EQ(empty.size(), 52u);
  EXPECT_EQ(empty.substr(0, 6), "VRXV15");
  EXPECT_EQ(empty.substr(6, 2), std::string(2, '\0'));
  EXPECT_EQ(empty.substr(8, 4), "MMYY");
  EXPECT_EQ(empty.substr(12, 8), "mm/dd/yy");
  // Fiscal month 01 followed by the format 6.0 written as 60.
  EXPECT_EQ(empty.substr(20, 4), "0160");
  EXPECT_EQ(empty.substr(28, 8), "mm/dd/yy");
}

TEST_F(GLSettingsTest, ALogShorterThanTenBytesHasNoTag) {
  // The six bytes are a complete, valid tag, so it is the file's length alone that leaves the tag
  // empty.
  writeAll(path("k5log.dat"), "VRXV15");
  GLLogFileObj log("", 0x800);
  log.readRecord();
  EXPECT_EQ(log.log()->versionTag, "");
}

TEST_F(GLSettingsTest, GlobalsResetTheFactorWhenAnyPartFails) {
  writeAll(path("k5config.dat"), "VRXV15\r\nY,Y,Y\r\n");
  writeClients({clientRecord("One", "ONE")});
  writeAll(path("ONE/k5log.dat"), logBytes("VRXV15", "03", "05", "01", "82"));
  // Client 0 matches no record, so the load has to settle on client 1 before it can find that
  // client's log.
  glContext().currentGLClient = 0;
  // The folder "ONE\" is a program path: the platform maps it below the
  // working folder.
  EXPECT_TRUE(readGLGlobals());
  EXPECT_EQ(currentGLClient(), 1);
  EXPECT_DOUBLE_EQ(glContext().ledgerFactor, 100.0);
  std::filesystem::remove(path("ONE/k5log.dat"));
  ui_.boxes.clear();
  ui_.answerBox(IDOK);
  // The settings and client list still load; the missing log alone fails the whole, and the factor
  // of 100 from the earlier load must not linger.
  EXPECT_FALSE(readGLGlobals());
  EXPECT_DOUBLE_EQ(glContext().ledgerFactor, 1.0);
}

// The readers only read: the settings, the client list and the client's log
// load for an account that may only read them (accounts payable and trust
// read a converted ledger's files so), never an error report.
TEST_F(GLSettingsTest, TheReadersLoadFilesTheAccountMayOnlyRead) {
  writeAll(path("k5config.dat"), "VRXV15\r\nY,Y,Y\r\n");
  writeClients({clientRecord("One", "ONE")});
  writeAll(path("ONE/k5log.dat"), logBytes("VRXV15", "03", "05", "01", "82"));
  for (const char* f : {"k5config.dat", "k5client.dat", "k5client.idx", "ONE/k5log.dat"})
    ASSERT_EQ(::chmod(path(f).c_str(), 0444), 0) << f;
  // Only root may give files away, so the change of owner is skipped for an ordinary account.
  if (::geteuid() == 0) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(data_.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    // The recursive walk yields what lies below the folder but not the folder itself.
    ASSERT_EQ(::lchown(data_.path().c_str(), 65534, 65534), 0);
  }
  glContext().currentGLClient = 0;
  // The code tells which check failed: 1 for the load, 2 for a wrong client or factor, 3 for a
  // report or box shown along the way.
  const int failed = runAsNobody([&] {
    if (!readGLGlobals()) return 1;
    if (currentGLClient() != 1 || glContext().ledgerFactor != 100.0) return 2;
    return ui_.reports.empty() && ui_.boxes.empty() ? 0 : 3;
  });
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace vr::test
