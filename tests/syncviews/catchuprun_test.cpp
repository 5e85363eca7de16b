// The catch-up run over two small mirrored products, step by step: the
// cleaning of needless audit records, the replay, the user's resolutions
// written into both records, and the end step that removes the audit files
// only when nothing is left, nothing changed meanwhile and no live backup
// runs. Every case checks what was kept.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "../sync/sync_fixture.h"
#include "channel/vrinstmon.h"
#include "data/vrtaskstate.h"
#include "tasks/vrtaskclient.h"
#include "ui/lists/sync/vrcatchuprun.h"

namespace vr::test {
namespace {

// A file manager that opens the test products' client file by its name.
class OpeningManager : public TestManager {
 public:
  explicit OpeningManager(int product)
      : TestManager(product, product == 1 ? 2 : 1, product == 1 ? "tsaudit1" : "tsaudit2",
                    product == 1 ? "tsaudit2" : "tsaudit1"),
        product_(product) {}
  SyncFileObj* openFile(const char* name) override {
    if (std::string(name) != "TSCLIENT") return nullptr;
    auto* c = new SyncClient(product_);
    c->fileManager = this;
    c->lockRefusals = refuseLocks;
    refuseLocks = 0;
    return c;
  }
  int refuseLocks = 0;  // lock refusals of the next file opened

 private:
  int product_;
};

// The form as the run sees it: queued steps, the timer, the dialog, the
// close request and the progress texts.
class FakeView : public CatchupView, public SyncProgressSink {
 public:
  void post(int message) override { queue.push_back(message); }
  void startWaitTimer() override {
    timer = true;
    ++timerStarts;
  }
  void stopWaitTimer() override { timer = false; }
  bool runExceptionDialog(SyncData& data) override {
    ++dialogs;
    return dialog ? dialog(data) : true;
  }
  void requestClose() override { ++closeRequests; }
  SyncProgressSink& progress() override { return *this; }
  void progMsg(const std::string& text) override { messages.push_back(text); }
  void initProg(const std::string& text, int32_t maximum) override {
    counted.push_back(text + "/" + std::to_string(maximum));
  }
  void stepProg(int32_t) override {}
  void maxProg() override {}

  std::deque<int> queue;
  std::vector<int> ran;
  bool timer = false;
  int timerStarts = 0;
  int dialogs = 0;
  int closeRequests = 0;
  std::function<bool(SyncData&)> dialog;
  std::vector<std::string> messages;
  std::vector<std::string> counted;
};

class CatchupRunTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    data_ = std::make_unique<SyncData>(&mgrA_, &mgrB_);
    data_->systemAName = "Ardox";
    data_->systemBName = "VN";
    setMirrorSyncState(0);
  }
  void TearDown() override {
    run_.reset();
    data_.reset();
    SyncTest::TearDown();
  }
  // A run over both audit files, its wait timer started.
  CatchupSyncRun& start() {
    run_ = std::make_unique<CatchupSyncRun>(
        view_, *data_, std::make_unique<AuditFileObj>("tsaudit1", &manager1().auditDef, 0),
        std::make_unique<AuditFileObj>("tsaudit2", &manager2().auditDef, 0), 0, 0);
    run_->asyncAllowed = [] { return true; };
    run_->backupRunning = [this] { return backupRuns_; };
    run_->initialUpdate();
    return *run_;
  }
  // A timer tick, then every queued step until none is left or stop
  // names the next one. False when the run did not settle within a bound.
  bool tickAndRun(int stop = 0) {
    run_->onTimer();
    return runQueued(stop);
  }
  bool runQueued(int stop = 0) {
    for (int n = 0; n < 500; ++n) {
      if (view_.queue.empty() || view_.queue.front() == stop) return true;
      const int m = view_.queue.front();
      view_.queue.pop_front();
      view_.ran.push_back(m);
      run_->dispatch(m);
    }
    std::string tail;
    for (size_t i = view_.ran.size() > 12 ? view_.ran.size() - 12 : 0; i < view_.ran.size(); ++i)
      tail += std::to_string(view_.ran[i]) + " ";
    ADD_FAILURE() << "the run did not settle; last steps: " << tail;
    return false;
  }
  void remove(SyncClient& c, const char* id) {
    ASSERT_EQ(c.find(id), 1);
    ASSERT_EQ(c.lockRecord(0, nullptr, 0), 1);
    ASSERT_EQ(c.deleteRecord(), 1);
    c.unlockRecord(0);
  }
  std::string valueOf(SyncClient& c, const char* id, const char* field) {
    return c.find(id) == 1 ? c.text(field) : "<none>";
  }
  static bool auditFilesExist() {
    return std::filesystem::exists("tsaudit1.dat") || std::filesystem::exists("tsaudit2.dat") ||
           std::filesystem::exists("tsaudit1.idx") || std::filesystem::exists("tsaudit2.idx");
  }
  // An audit record written as another program would.
  static void writeAudit(const char* auditName, int seq, const char* type, const char* field = "") {
    AuditFileObj f(auditName, &manager1().auditDef, 0);
    AuditRecObj& a = *f.auditRec();
    a.initializeRecord();
    a.fldRef("File_ID").setFromStr("TSCLIENT");
    a.fldRef("File_Seq_No").setFromStr(std::to_string(seq).c_str());
    a.fldRef("Audit_Type").setFromStr(type);
    a.fldRef("Field_Name").setFromStr(field);
    a.fldRef("User_ID").setFromStr("OTHER");
    ASSERT_EQ(f.CtFileObj::addRecordPF(), 1);
  }
  static std::vector<std::string> types(const std::vector<AuditRow>& rows) {
    std::vector<std::string> out;
    for (const AuditRow& r : rows) out.push_back(r.seqNo + ":" + r.type + (r.field.empty() ? "" : ":" + r.field));
    return out;
  }

  OpeningManager mgrA_{1};
  OpeningManager mgrB_{2};
  std::unique_ptr<SyncData> data_;
  FakeView view_;
  std::unique_ptr<CatchupSyncRun> run_;
  bool backupRuns_ = false;
};

TEST_F(CatchupRunTest, EmptyAuditFilesEndAtOnceAndAreRemoved) {
  start();
  EXPECT_TRUE(view_.timer);
  ASSERT_TRUE(tickAndRun());
  EXPECT_EQ(view_.ran, (std::vector<int>{WM_SYNC_START_CLEAN, WM_SYNC_CLEAN_DUPS, WM_SYNC_CLEAN_DUPS,
                                         WM_SYNC_START_CATCHUP, WM_SYNC_CATCHUP, WM_SYNC_END}));
  EXPECT_EQ(view_.counted[1], "Ardox File/0");
  EXPECT_EQ(view_.counted[2], "VN File/0");
  EXPECT_EQ(view_.closeRequests, 1);
  EXPECT_FALSE(run_->handlesFrameCommand());
  EXPECT_FALSE(auditFilesExist());
  EXPECT_EQ(mirrorSyncState(), 1);
  EXPECT_EQ(view_.dialogs, 0);
}

TEST_F(CatchupRunTest, TheRunWaitsWhileBackgroundWorkMayNotRun) {
  start();
  bool allowed = false;
  run_->asyncAllowed = [&] { return allowed; };
  run_->onTimer();
  EXPECT_TRUE(view_.queue.empty());
  EXPECT_TRUE(view_.timer);
  allowed = true;
  run_->onTimer();
  EXPECT_FALSE(view_.timer);
  EXPECT_EQ(view_.queue.front(), WM_SYNC_START_CLEAN);
}

TEST_F(CatchupRunTest, CleaningDropsAddUpdateDeleteOfOneRecordAndUpdatesOfADeletedOne) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  ASSERT_EQ(a.add("C9", "Brief", "Reno"), 1);  // added ...
  change(a, "C9", "City", "Elko");             // ... changed ...
  remove(a, "C9");                              // ... and deleted again
  change(a, "C1", "City", "Boston");            // changed, then deleted
  remove(a, "C1");
  ASSERT_EQ(audit1().size(), 5u);
  start();
  ASSERT_TRUE(tickAndRun(WM_SYNC_START_CATCHUP));
  const std::vector<AuditRow> left = audit1();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].type, "1");  // C1's delete stays for the replay
  ASSERT_TRUE(runQueued());
  EXPECT_EQ(valueOf(b, "C1", "Name"), "<none>");
  EXPECT_EQ(valueOf(b, "C9", "Name"), "<none>");
  EXPECT_FALSE(auditFilesExist());
  EXPECT_EQ(view_.closeRequests, 1);
}

TEST_F(CatchupRunTest, CleaningDeletesOnlyTheDeleteRecordOfTheSameRecordBeforeAnAdd) {
  // Record 5 deleted and added twice; record 4 changed, sorting just
  // before record 5's entries.
  writeAudit("tsaudit1", 4, "3", "City");
  writeAudit("tsaudit1", 5, "1");
  writeAudit("tsaudit1", 5, "2");
  writeAudit("tsaudit1", 5, "2");
  start();
  ASSERT_TRUE(tickAndRun(WM_SYNC_START_CATCHUP));
  EXPECT_EQ(types(audit1()), (std::vector<std::string>{"4:3:City"}));
}

TEST_F(CatchupRunTest, ChangesReachTheOtherSystemAndTheirAuditRecordsGo) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  seed(a, b, "C2", "Second", "Waco");
  change(a, "C1", "City", "Boston");
  change(b, "C2", "Name", "Renamed");
  ASSERT_EQ(a.add("C3", "Third", "Reno"), 1);
  start();
  ASSERT_TRUE(tickAndRun());
  EXPECT_EQ(valueOf(b, "C1", "City"), "Boston");
  EXPECT_EQ(valueOf(a, "C2", "Name"), "Renamed");
  EXPECT_EQ(valueOf(b, "C3", "City"), "Reno");
  EXPECT_EQ(view_.dialogs, 0);
  EXPECT_FALSE(auditFilesExist());
  EXPECT_EQ(mirrorSyncState(), 1);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CatchupRunTest, AConflictResolvedForBIsWrittenToBothAndLaterChangesStay) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  change(a, "C1", "Name", "A-name");
  change(b, "C1", "Name", "B-name");
  start();
  view_.dialog = [&](SyncData& data) {
    EXPECT_EQ(data.fields.size(), 1u);
    if (!data.fields.empty()) {
      EXPECT_EQ(data.fields[0].aValue, "A-name");
      EXPECT_EQ(data.fields[0].useA, 0);  // system B's value wins
    }
    EXPECT_EQ(mirrorSyncState(), 2);
    // Another user changes the record while the dialog is open.
    change(a, "C1", "City", "Boston");
    return true;
  };
  ASSERT_TRUE(tickAndRun());
  EXPECT_EQ(view_.dialogs, 1);
  EXPECT_EQ(valueOf(a, "C1", "Name"), "B-name");
  EXPECT_EQ(valueOf(b, "C1", "Name"), "B-name");
  // The conflict's audit records went; the later change stays, and the
  // changed audit file sends the run back to its timer.
  const std::vector<AuditRow> left = audit1();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].type, "3");
  EXPECT_EQ(left[0].field, "City");
  EXPECT_TRUE(audit2().empty());
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(view_.closeRequests, 0);
  EXPECT_TRUE(data_->entries.empty());
  EXPECT_EQ(mirrorSyncState(), 1);
  // The next pass carries the later change over and finishes.
  ASSERT_TRUE(tickAndRun());
  EXPECT_EQ(valueOf(b, "C1", "City"), "Boston");
  EXPECT_FALSE(auditFilesExist());
  EXPECT_EQ(view_.closeRequests, 1);
}

TEST_F(CatchupRunTest, AResolutionThatCouldNotLockBothRecordsKeepsItsConflict) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  change(a, "C1", "Name", "A-name");
  change(b, "C1", "Name", "B-name");
  start();
  view_.dialog = [&](SyncData& data) {
    // The first time, system B's record is held while the choice is written.
    if (view_.dialogs == 1) mgrB_.refuseLocks = 1;
    for (SyncFieldExcp& f : data.fields) f.useA = 1;
    return true;
  };
  ASSERT_TRUE(tickAndRun());
  // Nothing was written the first time; the conflict came back, and the
  // second resolution was written into both records.
  EXPECT_EQ(view_.dialogs, 2);
  EXPECT_EQ(valueOf(a, "C1", "Name"), "A-name");
  EXPECT_EQ(valueOf(b, "C1", "Name"), "A-name");
  EXPECT_FALSE(auditFilesExist());
}

TEST_F(CatchupRunTest, AHeldMirrorRecordKeepsItsChangeAndTheRunWaitsForTheTimer) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  change(a, "C1", "City", "Boston");
  ASSERT_EQ(b.find("C1"), 1);
  ASSERT_EQ(b.lockRecord(0, nullptr, 0), 1);  // held by another object
  start();
  ASSERT_TRUE(tickAndRun());  // a pass that removed nothing does not start over
  EXPECT_EQ(audit1().size(), 1u);
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(view_.closeRequests, 0);
  b.unlockRecord(0);
  ASSERT_TRUE(tickAndRun());
  EXPECT_EQ(valueOf(b, "C1", "City"), "Boston");
  EXPECT_FALSE(auditFilesExist());
}

TEST_F(CatchupRunTest, AChangeWhileTheGlobalLockIsAwaitedKeepsTheAuditFiles) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  start();
  // Another user writes a change while this run waits for the global lock.
  run_->lockGlobal = [&] { change(a, "C1", "City", "Boston"); };
  run_->unlockGlobal = [] {};
  ASSERT_TRUE(tickAndRun());
  EXPECT_EQ(audit1().size(), 1u);
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(view_.closeRequests, 0);
}

TEST_F(CatchupRunTest, TheAuditFilesAreComparedUnderTheGlobalLock) {
  start();
  // While this run waits for the global lock, another station writes an
  // audit record and its own catch-up consumes it again: the files are
  // empty but no longer the ones this run read, so they stay.
  run_->lockGlobal = [&] {
    writeAudit("tsaudit1", 7, "3", "City");
    AuditFileObj f("tsaudit1", &manager1().auditDef, 0);
    f.setIndex(1);
    ASSERT_EQ(f.stepRecord(CT_FIRST), 1);
    ASSERT_EQ(f.lockRecord(0, nullptr, 0), 1);
    ASSERT_EQ(f.deleteRecord(), 1);
    f.unlockRecord(0);
  };
  run_->unlockGlobal = [] {};
  ASSERT_TRUE(tickAndRun());
  EXPECT_TRUE(audit1().empty());
  EXPECT_TRUE(std::filesystem::exists("tsaudit1.dat"));
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(view_.closeRequests, 0);
}

TEST(LiveBackupCheck, WithoutTheDirectorNoBackupIsKnownToRun) {
  EXPECT_FALSE(liveBackupRunning(InstallationMonitorClient::instance()));
}

TEST_F(CatchupRunTest, ALiveBackupKeepsTheEmptyAuditFiles) {
  backupRuns_ = true;
  start();
  ASSERT_TRUE(tickAndRun());
  EXPECT_EQ(view_.closeRequests, 1);
  EXPECT_TRUE(std::filesystem::exists("tsaudit1.dat"));
  EXPECT_TRUE(std::filesystem::exists("tsaudit2.dat"));
}

TEST_F(CatchupRunTest, CancelInTheDialogKeepsTheConflictForTheNextRun) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  change(a, "C1", "Name", "A-name");
  change(b, "C1", "Name", "B-name");
  start();
  view_.dialog = [](SyncData&) { return false; };
  ui_.answerBox(1);
  ASSERT_TRUE(tickAndRun());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Synchronization has been canceled.");
  EXPECT_EQ(view_.closeRequests, 1);
  EXPECT_EQ(valueOf(a, "C1", "Name"), "A-name");
  EXPECT_EQ(valueOf(b, "C1", "Name"), "B-name");
  EXPECT_EQ(audit1().size(), 1u);
  // A later run meets the same conflict.
  run_.reset();
  data_ = std::make_unique<SyncData>(&mgrA_, &mgrB_);
  view_ = FakeView();
  start();
  view_.dialog = [](SyncData& data) {
    EXPECT_EQ(data.fields.size(), 1u);
    return true;
  };
  ASSERT_TRUE(tickAndRun());
  EXPECT_EQ(view_.dialogs, 1);
  EXPECT_EQ(valueOf(a, "C1", "Name"), "B-name");
}

TEST_F(CatchupRunTest, TheCancelButtonClosesAtTheNextStepAndKeepsTheRecords) {
  SyncClient a(1), b(2);
  seed(a, b, "C1", "Orig", "Austin");
  change(a, "C1", "City", "Boston");
  start();
  EXPECT_TRUE(run_->handlesFrameCommand());
  run_->onTimer();
  ASSERT_TRUE(runQueued(WM_SYNC_START_CATCHUP));
  run_->cancel();
  ASSERT_TRUE(runQueued());
  EXPECT_EQ(view_.closeRequests, 1);
  EXPECT_FALSE(run_->handlesFrameCommand());
  EXPECT_EQ(audit1().size(), 1u);
  EXPECT_EQ(valueOf(b, "C1", "City"), "Austin");
}

// A task tracker that records the tasks it is asked to end.
class RecordingTracker : public TaskTrackingClient {
 public:
  RecordingTracker() : TaskTrackingClient(0, nullptr, nullptr) {}
  int addRecordToTable(const TaskRequest*, bool, TaskWindow, std::string*, bool*) override { return 0; }
  int delRecordInTable(TaskRequest*, bool*, int32_t, char) override { return 0; }
  bool taskRecordWritten() override { return false; }
  bool loginTaskCheck(bool) override { return true; }
  void resetUserByLogin(int32_t, bool) override {}
  void endTask(int32_t taskId, bool flag, char mode) override {
    ended.push_back(taskId);
    (void)flag;
    (void)mode;
  }
  std::vector<int32_t> ended;
};

TEST_F(CatchupRunTest, TheRunEndsTheCatchUpTaskWhenItGoes) {
  RecordingTracker tracker;
  setTaskTracking(&tracker);
  start();
  ASSERT_TRUE(tickAndRun());
  EXPECT_TRUE(tracker.ended.empty());
  run_.reset();
  setTaskTracking(nullptr);
  EXPECT_EQ(tracker.ended, (std::vector<int32_t>{kCatchupSyncTask}));
}

}  // namespace
}  // namespace vr::test
