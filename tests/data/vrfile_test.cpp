/*
 * Drives flat record files, their numeric key files and the system file lock in a scratch working
 * folder, checking results both through the objects and as raw bytes on disk. Adding and stepping
 * share one record buffer per file object, so a test fills that buffer before an add and looks at
 * it after a step. A test that expects an error report queues the user's answer first and then
 * inspects the recorded report. Inner scopes matter: closing, deleting and removing temporary
 * files happen when the object is destroyed.
 */
#include "data/vrfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "data/datatest.h"
#include "platform/vrlock.h"
#include "platform/vrwinerr.h"

namespace vr {
namespace {

using test::DataFolderTest;

// A record file with a count header of 8 characters and 4-byte records.
class CountedFile : public MainFileObj {
 public:
  // The base constructor opens the file before the header and record sizes are set here. Record n
  // then starts at byte 8 + (n - 1) * 4, so record 2 starts at byte 12.
  CountedFile(const std::string& path, int flags) : MainFileObj(path, flags) {
    headerLength_ = 8;
    setRecordObj(new MainRecObj(4));
  }
  // Exactly four bytes are copied without a terminator, so the argument must have at least four
  // characters.
  void put(const char* four) {
    std::memcpy(recordObj()->buffer(), four, 4);
    addRecord();
  }
  std::string current() const {
    return std::string(reinterpret_cast<const char*>(recordObj()->buffer()), 4);
  }
};

using FlatFileTest = DataFolderTest;

TEST_F(FlatFileTest, AddRecordOnShortFileStoresCountAsBlankPaddedText) {
  CountedFile f("recs.dat", 0);
  EXPECT_EQ(f.recordCount(), 0);  // shorter than the count width
  f.put("AAAA");
  EXPECT_EQ(readAll("recs.dat"), std::string("       1AAAA"));
  f.put("BBBB");
  // The second add rewrites the count in place and appends its record behind the first, leaving
  // that one untouched.
  EXPECT_EQ(readAll("recs.dat"), std::string("       2AAAABBBB"));
  EXPECT_EQ(f.recordCount(), 2);
  EXPECT_EQ(f.lofRecordCount(), 4);  // 16 bytes / 4, header not subtracted
  EXPECT_EQ(f.currentRecord(), 2);
}

TEST_F(FlatFileTest, PhysicalSteppingStopsAtTheEndsAndKeepsCurrentRecord) {
  CountedFile f("recs.dat", 0x02);
  f.put("AAAA");
  f.put("BBBB");
  f.put("CCCC");
  EXPECT_EQ(f.stepRecord(STEP_FIRST), 1);
  EXPECT_EQ(f.current(), "AAAA");
  EXPECT_EQ(f.stepRecord(STEP_NEXT), 2);
  EXPECT_EQ(f.stepRecord(STEP_LAST), 3);
  EXPECT_EQ(f.current(), "CCCC");
  // A step past the end returns 0 and changes neither the record number nor the buffer, which is
  // why the later step back goes from 3 to 2.
  EXPECT_EQ(f.stepRecord(STEP_NEXT), 0);
  EXPECT_EQ(f.currentRecord(), 3);
  EXPECT_EQ(f.current(), "CCCC");
  EXPECT_EQ(f.stepRecord(STEP_PREV), 2);
  EXPECT_EQ(f.current(), "BBBB");
}

TEST_F(FlatFileTest, SkippingDeletedRecordsPassesOverStarredRecords) {
  {
    CountedFile f("recs.dat", 0x02 | FF_SKIP_DELETED);
    f.put("*AAA");
    f.put("BBBB");
    f.put("*CCC");
    // Record 1 is starred, so the first step lands on 2. From there only the starred 3 is left,
    // giving 0, and the last step walks back from 3 to 2.
    EXPECT_EQ(f.stepRecord(STEP_FIRST), 2);
    EXPECT_EQ(f.stepRecord(STEP_NEXT), 0);
    EXPECT_EQ(f.stepRecord(STEP_LAST), 2);
  }
  {
    CountedFile all("dead.dat", 0x02 | FF_SKIP_DELETED);
    all.put("*AAA");
    all.put("*BBB");
    EXPECT_EQ(all.stepRecord(STEP_FIRST), 0);
    EXPECT_EQ(all.stepRecord(STEP_LAST), 0);
  }
  {
    // Without the flag the starred records are stepped to.
    CountedFile plain("dead.dat", 0x02);
    // This reopens the file the block above left behind, with its two starred records still in it.
    EXPECT_EQ(plain.stepRecord(STEP_FIRST), 1);
  }
}

TEST_F(FlatFileTest, BadIndexIsReportedAndSetAllTheSame) {
  CountedFile f("recs.dat", 0);
  EXPECT_EQ(f.setIndex(1), kPhysicalIndex);
  ui_.answerReport(IDIGNORE);
  // The return value is the index that was set before, here the 1 from the first call, not the new
  // one.
  EXPECT_EQ(f.setIndex(4), 1);
  ASSERT_EQ(ui_.reports.size(), 1u);
  // Only the fixed front part is compared, because the number ends in the system error code of the
  // moment.
  EXPECT_EQ(ui_.reports[0].errorNumber.substr(0, 7), "1000-0-");
  EXPECT_NE(ui_.reports[0].message.find("idx=4"), std::string::npos);
  EXPECT_EQ(f.index(), 4);
}

TEST_F(FlatFileTest, DeleteIfEmptyRemovesOnlyAnEmptyFile) {
  { MainFileObj f("empty.dat", 0x02 | FF_DELETE_IF_EMPTY); }
  EXPECT_FALSE(std::filesystem::exists("empty.dat"));
  {
    MainFileObj f("full.dat", 0x02 | FF_DELETE_IF_EMPTY);
    f.vrWrite("x", 1);
  }
  EXPECT_TRUE(std::filesystem::exists("full.dat"));
}

TEST_F(FlatFileTest, PatternPathTakesFirstFreeNameAndIsDeletedAfterUse) {
  writeAll("tmp0.dat", "taken");
  {
    MainFileObj f("tmp%d.dat", 0);
    // The pattern is tried from 0 upwards; tmp0.dat is taken, so 1 is used. The file counts as
    // temporary although no flag was passed.
    EXPECT_EQ(f.path(), "tmp1.dat");
    EXPECT_TRUE(f.flags() & FF_TEMPORARY);
    EXPECT_TRUE(std::filesystem::exists("tmp1.dat"));
  }
  EXPECT_FALSE(std::filesystem::exists("tmp1.dat"));
  EXPECT_EQ(readAll("tmp0.dat"), "taken");
}

TEST_F(FlatFileTest, OpenFailureIsReportedWithPathAndFlagsUnlessQuiet) {
  {
    MainFileObj quiet("nofolder/x.dat", 0x02 | FF_QUIET_OPEN);
    EXPECT_FALSE(quiet.isOpen());
    EXPECT_EQ(quiet.openError(), ENOENT);
    EXPECT_TRUE(ui_.reports.empty());
  }
  ui_.answerReport(IDIGNORE);
  MainFileObj loud("nofolder/x.dat", 0);
  EXPECT_FALSE(loud.isOpen());
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber.substr(0, 7), "1020-1-");
  // The caller passed 0 but the report shows 70 (0x46), so it carries the flags the object settled
  // on, not the argument.
  EXPECT_NE(ui_.reports[0].message.find("path:nofolder/x.dat, flags:70"), std::string::npos);

  // The report carries the Windows form of the failure: below a plain file
  // (ENOTDIR, 20) the path is not found (3).
  writeAll("plain.dat", "x");
  // The last error is cleared first, so the 3 in the report must stem from this open and not from
  // an earlier failure.
  setLastError(WIN_ERROR_SUCCESS);
  ui_.answerReport(IDIGNORE);
  MainFileObj below("plain.dat/x.dat", 0);
  ASSERT_EQ(ui_.reports.size(), 2u);
  EXPECT_EQ(ui_.reports[1].errorNumber, "1020-1-3");
}

TEST_F(FlatFileTest, OpensExistingFileWhateverTheCaseOfItsName) {
  writeAll("MIXED.DAT", "       1ZZZZ");
  CountedFile f("mixed.dat", 0);
  // A count of 1 proves the existing file was found; a new file created under the lower-case name
  // would hold no records.
  EXPECT_EQ(f.recordCount(), 1);
  EXPECT_EQ(f.stepRecord(STEP_FIRST), 1);
  EXPECT_EQ(f.current(), "ZZZZ");
}

// A product file guarded by "gllock.dat".
class LedgerFile : public DataFileObj {
 public:
  using DataFileObj::DataFileObj;
  std::string lockFileName() const override { return "gllock.dat"; }
};

TEST_F(FlatFileTest, SystemFileLockNestsAndGuardsWritesWithRangeLocks) {
  LedgerFile a("glcfg.dat", 2048);
  LedgerFile b("glcfg.dat", 2048);
  EXPECT_FALSE(anySystemFileLockHeld());
  a.lockSystemFile();
  b.lockSystemFile();
  // The count belongs to the process and not to one object, so two holders give 2 while the
  // registry has a single entry for the lock file.
  EXPECT_EQ(systemFileLockCount(SYSLOCK_LEDGER), 2);
  EXPECT_EQ(lockRegistry().lockCounts.count("gllock.dat"), 1u);

  // While the lock is held every write locks its range first: a range held
  // by another open of the file is a lock error, and a fatal report made
  // while a lock file is held ends the program.
  MainFileObj other("glcfg.dat", 2048);
  ASSERT_EQ(lockRange(other.fd(), 0, 10, LockMode::Exclusive, false), 0);
  // In this style the child process runs the test again from its start, so it takes its own locks
  // before it reaches the statement below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::EchoUi ui;
        ui.answerReport(IDIGNORE);
        a.vrSeekEx(0, SEEK_SET);
        a.vrWrite("abc", 3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "report 1080-1-");
  // The write above ran in the child alone, so here the range is still held and has to be released
  // before writing.
  unlockRange(other.fd(), 0, 10);
  a.vrSeekEx(0, SEEK_SET);
  a.vrWrite("abc", 3);  // the range is free again
  EXPECT_TRUE(ui_.reports.empty());

  // Released by whichever object makes the last release.
  a.unlockSystemFile();
  EXPECT_EQ(lockRegistry().lockCounts.count("gllock.dat"), 1u);
  b.unlockSystemFile();
  EXPECT_EQ(systemFileLockCount(SYSLOCK_LEDGER), 0);
  EXPECT_EQ(lockRegistry().lockCounts.count("gllock.dat"), 0u);
  EXPECT_FALSE(anySystemFileLockHeld());

  // Without the lock a write does not lock ranges.
  ASSERT_EQ(lockRange(other.fd(), 0, 10, LockMode::Exclusive, false), 0);
  a.vrSeekEx(0, SEEK_SET);
  a.vrWrite("xyz", 3);
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_EQ(readAll("glcfg.dat"), "xyz");
}

TEST(MainRecObjTest, ClientNumberReadsMicrosoftBinaryFormat) {
  MainRecObj rec(8);
  // MBF 1.0: exponent 0x81, mantissa 0.
  const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0, 0x81};
  EXPECT_EQ(rec.getClientNum(one), 1.0);
  EXPECT_EQ(rec.clientNum, 1.0);
  std::memset(rec.buffer(), 0, 8);
  // Without an argument the number is read from the record's own buffer; an exponent byte of 0
  // means zero.
  EXPECT_EQ(rec.getClientNum(), 0.0);
  rec.buffer()[0] = '*';
  EXPECT_TRUE(rec.isDeleted());
}

TEST_F(FlatFileTest, NumericKeyRecordsStoreKeyAndRecordNumberAsMbf) {
  CountedFile data("cases.dat", 0);
  data.put("AAAA");
  NumKeyObj keys("cases.key", 0, &data);
  EXPECT_EQ(keys.headerLength(), 256);
  EXPECT_EQ(keys.keyWidth(), 8);
  EXPECT_EQ(keys.dataRecord(), data.recordObj());
  keys.keyRecord()->key = 1234.5;
  keys.keyRecord()->recordNumber = 17;
  // Records are 16 bytes, key first and record number second, behind a 256-byte header. Writing
  // only record 2 therefore starts at byte 272 and makes the file 288 bytes long.
  keys.writeRecord(2);
  std::string bytes = readAll("cases.key");
  ASSERT_EQ(bytes.size(), 256u + 32u);
  // 17 = 1.0625 * 2^4: exponent 129 + 4, fraction 0.0625 = bit 51 (byte 6, 0x08).
  EXPECT_EQ(bytes.substr(256 + 16 + 8, 8), std::string("\0\0\0\0\0\0\x08\x85", 8));

  // A second object has a record buffer of its own, so the values it shows were decoded from the
  // file.
  NumKeyObj again("cases.key", 0, &data);
  again.readRecord(2);
  EXPECT_EQ(again.keyRecord()->key, 1234.5);
  EXPECT_EQ(again.keyRecord()->recordNumber, 17);
  EXPECT_EQ(NumKeyObj::compareKeyVals(1.0, 2.0), -1);
  EXPECT_EQ(NumKeyObj::compareKeyVals(2.0, 2.0), 0);
  EXPECT_EQ(NumKeyObj::compareKeyVals(3.0, 2.0), 1);
}

}  // namespace
}  // namespace vr
