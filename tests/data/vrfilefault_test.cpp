// Record files under failing writes: a failed write is reported (1130),
// never touches bytes outside the record being written, and a retry once
// the disk has room writes the record whole at its place; a write-through
// file syncs each write and reports a failed sync.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/vrfirmguard.h"
#include "data/datatest.h"
#include "data/vrfile.h"
#include "support/faultio.h"

namespace vr {
namespace {

namespace fio = test::faultio;
using test::DataFolderTest;

constexpr int kRec = 16;

// A count header of 8 characters and 16-byte records.
class RecFile : public MainFileObj {
 public:
  RecFile(const std::string& path, int flags) : MainFileObj(path, flags) {
    headerLength_ = 8;
    setRecordObj(new MainRecObj(kRec));
  }
  void set(char fill, int n) {
    std::memset(recordObj()->buffer(), fill, kRec);
    std::snprintf(reinterpret_cast<char*>(recordObj()->buffer()), kRec, "rec%02d", n);
  }
};

// Frees the disk when the user is asked (the plan ends), then answers as
// scripted.
class DiskFreedUi : public test::ScriptedUi {
 public:
  int errorReport(const ErrorReportInfo& report) override {
    fio::disarm();
    return ScriptedUi::errorReport(report);
  }
};

class RecordWriteFault : public DataFolderTest {
 protected:
  void SetUp() override {
    RecFile f("recs.dat", 0x42);
    for (int n = 1; n <= 5; ++n) {
      f.set('a', n);
      f.addRecord();
    }
    old_ = readAll("recs.dat");
    ASSERT_EQ(old_.size(), 8u + 5 * kRec);
    // The expected file after record 3 is rewritten.
    expected_ = old_;
    std::string rec(kRec, 'Z');
    std::snprintf(rec.data(), kRec, "rec%02d", 3);
    rec[5] = 'Z';
    expected_.replace(8 + 2 * kRec, kRec, rec);
  }
  // Rewrites record 3 with 'Z' bytes.
  void rewrite(int flags) {
    RecFile f("recs.dat", flags);
    f.set('Z', 3);
    f.recordObj()->buffer()[5] = 'Z';
    f.writeRecord(3);
  }
  std::string old_, expected_;
};

TEST_F(RecordWriteFault, AFailedWriteIsReportedAndTouchesNothingElse) {
  const size_t at = 8 + 2 * kRec;
  for (int limit = 0; limit < kRec; ++limit) {
    for (bool shortWrite : {true, false}) {
      SCOPED_TRACE("writes fail after byte " + std::to_string(limit) +
                   (shortWrite ? " (short)" : " (refused)"));
      writeAll("recs.dat", old_);
      ui_.reports.clear();
      ui_.answerReport(IDIGNORE);
      fio::Plan plan;
      plan.under = dir_.str();
      plan.failAfterBytes = limit;
      plan.shortWrite = shortWrite;
      fio::arm(plan);
      rewrite(0x42);
      fio::disarm();
      ASSERT_EQ(ui_.reports.size(), 1u);
      EXPECT_EQ(ui_.reports[0].errorNumber.substr(0, 7), "1130-1-");
      const std::string now = readAll("recs.dat");
      ASSERT_EQ(now.size(), old_.size());
      EXPECT_EQ(now.substr(0, at), old_.substr(0, at));
      EXPECT_EQ(now.substr(at + kRec), old_.substr(at + kRec));
    }
  }
}

TEST_F(RecordWriteFault, ARetryOnceTheDiskHasRoomWritesTheRecordWholeInPlace) {
  for (int limit = 0; limit < kRec; ++limit) {
    for (bool shortWrite : {true, false}) {
      SCOPED_TRACE("writes fail after byte " + std::to_string(limit) +
                   (shortWrite ? " (short)" : " (refused)"));
      writeAll("recs.dat", old_);
      DiskFreedUi ui;
      ui.answerReport(IDRETRY);
      fio::Plan plan;
      plan.under = dir_.str();
      plan.failAfterBytes = limit;
      plan.shortWrite = shortWrite;
      fio::arm(plan);
      rewrite(0x42);
      fio::disarm();
      EXPECT_EQ(ui.reports.size(), 1u);
      EXPECT_EQ(readAll("recs.dat"), expected_);
    }
  }
}

TEST_F(RecordWriteFault, AWriteThroughFileSyncsEachWriteAndReportsAFailedSync) {
  const std::string path = std::filesystem::canonical("recs.dat").string();
  {
    fio::Plan plan;
    plan.under = dir_.str();
    fio::arm(plan);
    rewrite(0x46);  // write-through
    const auto calls = fio::disarm();
    ASSERT_EQ(readAll("recs.dat"), expected_);
    int writes = 0;
    bool pending = false;
    for (const fio::Call& c : calls) {
      if (c.path != path) continue;
      if (c.op == fio::Op::Write) {
        EXPECT_FALSE(pending) << "a write not synced before the next\n" << fio::describe(calls);
        pending = true;
        ++writes;
      }
      if (c.op == fio::Op::Fsync) pending = false;
    }
    EXPECT_EQ(writes, 1) << fio::describe(calls);
    EXPECT_FALSE(pending) << "the last write was not synced\n" << fio::describe(calls);
  }
  writeAll("recs.dat", old_);
  ui_.answerReport(IDIGNORE);
  fio::Plan plan;
  plan.under = dir_.str();
  plan.failSync = 0;
  fio::arm(plan);
  rewrite(0x46);
  fio::disarm();
  ASSERT_TRUE(fio::injected());
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber.substr(0, 7), "1130-2-");
}

}  // namespace
}  // namespace vr

namespace vr {
namespace {

// A record file written (or cut) is synced when it closes, so that what a
// caller wrote is on the disk before it goes on (a conversion step marked
// done must not be redone over settings a power cut took back); a file only
// read, and a temporary one, cost no sync.
TEST_F(RecordWriteFault, AWrittenFileIsSyncedWhenItCloses) {
  struct Case {
    const char* what;
    std::function<void()> use;
    int syncs;  // fsyncs of "recs.dat" expected
  };
  const Case cases[] = {
      {"a record rewritten, the object destroyed", [this] { rewrite(0x42); }, 1},
      {"a record rewritten, the file closed", [] {
         RecFile f("recs.dat", 0x42);
         f.set('Q', 2);
         f.writeRecord(2);
         f.vrClose();
       }, 1},
      {"the file cut at its header", [] {
         RecFile f("recs.dat", 0x42);
         f.vrSeekEx(8, SEEK_SET);
         f.vrSetEOF();
       }, 1},
      {"a record only read", [] {
         RecFile f("recs.dat", 0x42);
         f.readRecord(2);
       }, 0},
  };
  const std::string file = std::filesystem::canonical("recs.dat").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll("recs.dat", old_);
    fio::Plan plan;
    plan.under = dir_.str();
    fio::arm(plan);
    c.use();
    const std::vector<fio::Call> calls = fio::disarm();
    int syncs = 0;
    for (const fio::Call& call : calls) {
      if (call.op == fio::Op::Fsync && call.path == file) ++syncs;
      if (call.op == fio::Op::Write && call.path == file) syncs = 0;  // a write after the sync undoes it
    }
    EXPECT_EQ(syncs, c.syncs) << fio::describe(calls);
  }
  // A temporary file goes at the end: nothing to keep.
  fio::Plan plan;
  plan.under = dir_.str();
  fio::arm(plan);
  {
    RecFile f("temp%d.dat", 0x42);
    f.set('T', 1);
    f.addRecord();
  }
  for (const fio::Call& call : fio::disarm()) EXPECT_NE(call.op, fio::Op::Fsync) << call.path;
}

// A record file is cut, as it is written, only while this process holds the
// data folder: once another start took it, the cut stops the run and the
// file stays as it was.
struct FolderTaken {};

TEST_F(RecordWriteFault, AFileIsNotCutOnceTheFolderWasTaken) {
  writeAll("recs.dat", old_);
  {
    RecFile f("recs.dat", 0x42);
    f.vrSeekEx(8, SEEK_SET);
    setFirmGuardHooks({+[] { return false; }, +[] { throw FolderTaken{}; }});
    EXPECT_THROW(f.vrSetEOF(), FolderTaken);
    clearFirmGuardHooks();
  }
  EXPECT_EQ(readAll("recs.dat"), old_);
}

}  // namespace
}  // namespace vr
