// Error table look-ups, system texts, RVal, resource guards and CodeTimer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/vrerrtab.h"
#include "core/vrrval.h"
#include "platform/vrregistry.h"
#include "support/tempdir.h"

namespace vr {
namespace {

TEST(ErrorTableTest, HasEveryRowInOrderAndEndsWithTerminator) {
  // The size leaves out the terminator: rows are 0 to 83, and row 84 has a null name, for code
  // that walks the table without knowing its size.
  ASSERT_EQ(errorTableSize(), 84);
  const ErrorTableEntry* t = errorTable();
  EXPECT_EQ(t[0].code, 0);
  EXPECT_STREQ(t[0].name, "UNKNOWN_ERR");
  EXPECT_STREQ(t[0].message, "");
  EXPECT_EQ(t[21].code, 1200);  // the constant part ends with row 1200
  EXPECT_EQ(t[22].code, 1300);
  EXPECT_EQ(t[83].code, 5220);
  EXPECT_EQ(t[84].name, nullptr);
  // Strictly rising codes also rule out duplicates. A new row has to go in at its place by number,
  // and the counts in this test change with it.
  for (int i = 1; i < 84; ++i) EXPECT_LT(t[i - 1].code, t[i].code) << "row " << i;
}

TEST(ErrorTableTest, LookupGivesTheExactRow) {
  struct Case {
    int code;
    const char* name;
    int flags;
    const char* message;
  };
  // Two rows share the name FILE_OPEN, 1020 and 1310, so the code has to be the key and not the
  // name. The flags tell them apart: 0x2000 against 0x2040.
  const Case cases[] = {
      {1020, "FILE_OPEN", 0x2000, "Error Opening File"},
      {1310, "FILE_OPEN", 0x2040, "Error Opening File"},  // not the flat-file row of the same name
      {1180, "BAD_TEMP_PATH", 0, "Temporary path invalid"},
      {1385, "FILE_LOCK_TIMOUT", 0x2040, "File Lock Timeout"},
      {1510, "RESTORE_DATA", 0x1000, "Unable to restore data files"},
      {2000, "START_COMMAND", 0x100, "Unable to Start Command"},
      {2010, "PROGRAM_CORRUPT", 0x1A80, "Program file corrupt"},
      {2014, "ASSERT", 0x5400, "Assertion Failed!"},
      {2016, "EVAL_ERROR", 0x5400, "Expression Evaluation Failure!"},
      {3000, "PROGRAM_EXCEPTION", 0x9000, "Program Exception"},
      {3001, "ACCESS_VIOLATION", 0x9000, "Access Violation"},
      {5001, "ME_SYMNOTFOUND", 0x1000, "Symbol Type Mismatch"},
      {5200, "NO_ZLR_CFG", 0x1000, "VRX Director Service not configured in System Configuration"},
      {5220, "ERR_TRANS_TIMEOUT", 0, "VRX Director Transaction Time-Out Error"},
  };
  for (const Case& c : cases) {
    const ErrorTableEntry* row = lookupError(c.code);
    EXPECT_EQ(row->code, c.code);
    EXPECT_STREQ(row->name, c.name) << c.code;
    EXPECT_EQ(row->flags, c.flags) << c.code;
    EXPECT_STREQ(row->message, c.message) << c.code;
  }
}

TEST(ErrorTableTest, UnknownCodesGiveRowZero) {
  for (int code : {2013, 12345, -1, 1001}) {
    const ErrorTableEntry* row = lookupError(code);
    // The result is row zero itself and not null, so callers can read its fields without a check.
    // 2013 gets it too, although the error handler accepts that code as an assertion.
    EXPECT_EQ(row, errorTable()) << code;
  }
}

TEST(ErrorStringTest, SystemTextsWithAndWithoutNumber) {
  EXPECT_EQ(getErrorString(2, true), "(2) The system cannot find the file specified.");
  EXPECT_EQ(getErrorString(5, false), "Access is denied.");
  // The fallback text gives the number twice: 99999 is 0x1869f. With the third argument true, an
  // unknown number gives an empty string instead, so a caller can tell that there is no text.
  EXPECT_EQ(getErrorString(99999, false), "Unknown error: hex: 0x1869f decimal: 99999");
  EXPECT_EQ(getErrorString(99999, false, true), "");
  // ENOENT is 2, so the prefix shows that this helper reads errno, unlike the error reports, which
  // use the Windows last error.
  errno = ENOENT;
  EXPECT_EQ(getLastErrorString(true).rfind("(2) ", 0), 0u);
}

TEST(ErrorStringTest, ExceptionMessages) {
  // An allocation failure gets a fixed text in place of its own what(), and an exception with an
  // empty what() falls back to "Unknown error".
  EXPECT_EQ(getErrorMessage(std::bad_alloc()), "Unknown memory error");
  EXPECT_EQ(getErrorMessage(std::runtime_error("disk gone")), "disk gone");
  EXPECT_EQ(getErrorMessage(std::runtime_error("")), "Unknown error");
}

TEST(RValTest, ConversionsByKind) {
  struct Case {
    RVal value;
    bool asBool;
    long asLong;
  };
  // Success depends on the kind and not on the number: a SysResult of 0 is true and -1 is false,
  // while system errors and error codes are false here. The long value is the raw code, so it
  // cannot stand in for the success test.
  const std::vector<Case> cases = {
      {RVal(true, nullptr), true, 1},
      {RVal(false, nullptr), false, 0},
      {RVal(PF_PASS, nullptr), true, 1},
      {RVal(PF_FAIL, nullptr), false, 0},
      {RVal(SysResult{-1}, nullptr), false, -1},
      {RVal(SysResult{0}, nullptr), true, 0},
      {RVal(RVal::kSysError, 5, nullptr), false, 5},
      {RVal(RVal::kErrorCode, 1020, nullptr), false, 1020},
      {RVal("bad"), false, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<bool>(cases[i].value), cases[i].asBool) << i;
    EXPECT_EQ(static_cast<long>(cases[i].value), cases[i].asLong) << i;
    EXPECT_EQ(static_cast<PF>(cases[i].value), cases[i].asBool ? PF_PASS : PF_FAIL) << i;
  }
}

TEST(RValTest, MessagesDerivedFromKindAndCode) {
  EXPECT_EQ(RVal(true, nullptr).getMsg(), "The operation succeeded");
  // The text is looked up by kind: an error code goes to the error table and a system error to the
  // system texts. A kind without a source of text, such as 9, gives "Unknown message".
  EXPECT_EQ(RVal(RVal::kErrorCode, 1020, nullptr).getMsg(), "Error Opening File");
  EXPECT_EQ(RVal(9, 0, nullptr).getMsg(), "Unknown message");
  RVal denied(RVal::kSysError, 5, nullptr);
  EXPECT_EQ(denied.getMsg(), "Access is denied.");
  EXPECT_EQ(denied.message(), "Access is denied.");
  // Asking for the message does not store it, so the value still counts as having no text of its
  // own.
  EXPECT_FALSE(denied.hasText());

  RVal failed(false, nullptr);
  // Prepending first fixes the derived text and then puts the prefix in front, so from here on the
  // value has its own text. An empty prefix changes nothing.
  failed.prependMsg("Saving: ");
  EXPECT_EQ(failed.getMsg(), "Saving: The operation failed");
  EXPECT_TRUE(failed.hasText());
  failed.prependMsg("");
  EXPECT_EQ(failed.getMsg(), "Saving: The operation failed");

  RVal cleared(false, "why");
  cleared.clearMsg();
  // Clearing gives an empty message and does not bring back the derived "The operation failed".
  EXPECT_EQ(cleared.getMsg(), "");

  RVal assigned(true, "ok");
  // Assigning a plain result changes the outcome but keeps the text, so a failed value can still
  // say "ok". Assigning another RVal replaces kind and code as well.
  assigned = PF_FAIL;
  EXPECT_FALSE(assigned);
  EXPECT_EQ(assigned.getMsg(), "ok");
  assigned = RVal(RVal::kSysResult, 3, "x");
  EXPECT_EQ(assigned.kind(), RVal::kSysResult);
  EXPECT_EQ(assigned.code(), 3);
}

// The sink is a plain function and cannot hold a pointer to the fixture, so the running test
// publishes its list here. Null means that no test is collecting.
std::vector<std::string>* traceLines = nullptr;
void captureTrace(const std::string& line) {
  if (traceLines != nullptr) traceLines->push_back(line);
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    traceLines = &lines;
    previous = setDebugTraceSink(captureTrace);
  }
  void TearDown() override {
    // The old sink goes back before the pointer is cleared, and before the list it points to is
    // destroyed with the fixture.
    setDebugTraceSink(previous);
    traceLines = nullptr;
  }
  std::vector<std::string> lines;
  DebugTraceSink previous = nullptr;
};

TEST_F(GuardTest, ReleasesOnceAndNothingForNull) {
  test::TempRegistry reg;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\VRX\\Guard", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  {
    // The guard takes the address of the handle. The file name and number are for the trace line
    // if the release fails.
    ResRegistryKey guard(&key, "guardfile", 12);
    guard.release();
    EXPECT_TRUE(guard.released());
  }  // the destructor must not close the key a second time
  // The text after the check is evaluated on failure alone, when the list holds at least one line.
  EXPECT_TRUE(lines.empty()) << lines.front();

  void* none = nullptr;
  { ResMalloc nothing(&none, "x", 1); }
  { ResMalloc3 plain(std::malloc(16)); }
  EXPECT_TRUE(lines.empty());
}

TEST_F(GuardTest, FailedReleaseGoesToDeveloperTraceOnly) {
  // A handle value that cannot be closed, so the guard's destructor fails and has something to
  // report.
  HKEY invalid = reinterpret_cast<HKEY>(static_cast<intptr_t>(-1));
  {
    ResRegistryKey guard(&invalid, nullptr, 77);
  }
  ASSERT_EQ(lines.size(), 1u);
  // A null file name is shown as "Unknown file", followed by the line in brackets and the reason
  // on a second line.
  EXPECT_EQ(lines[0], "Unknown file(77): Unable to release resource allocated at this location\nInvalid registry key");
  void* none = nullptr;
  // A null pointer counts as a failure for this guard, while ResMalloc above passes over it in
  // silence.
  ResIMalloc shell(&none, "shell.cpp", 5);
  shell.release();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "shell.cpp(5): Unable to release resource allocated at this location\nInvalid heap pointer");
}

int64_t fakeNow = 0;
int64_t fakeCounter() { return fakeNow; }

TEST(CodeTimerTest, AccumulatesOnTheCounterAndResets) {
  CodeTimer::CounterFn previous = CodeTimer::setCounter(fakeCounter);
  // Starts away from zero, so a timer that used the raw counter instead of a difference would be
  // caught.
  fakeNow = 5'000'000'000;
  CodeTimer timer("t");
  EXPECT_EQ(timer.elapsed(), 0.0);
  timer.start();
  fakeNow += 1'500'000'000;
  // If this call restarted the timer, the result would be 0.5. The expected 2.0 is 1.5 and 0.5
  // billion ticks, at a billion to the second, read while the timer is still running.
  timer.start();  // keeps the first start
  fakeNow += 500'000'000;
  EXPECT_DOUBLE_EQ(timer.elapsed(), 2.0);
  // Reset also stops the timer, so later ticks would not add to it.
  timer.reset();
  EXPECT_EQ(timer.elapsed(), 0.0);
  EXPECT_FALSE(timer.running());
  // The counter is shared by all timers; left in place, the fake one would stand still for those
  // used afterwards.
  CodeTimer::setCounter(previous);
}

}  // namespace
}  // namespace vr
