// The case-management record history: its file, the area name in its
// records, and the size cap that drops the oldest record per audit record
// written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "casemgmt/vlaudit.h"
#include "casemgmt/vlfile.h"
#include "casemgmt/vlsettings.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

// A small case-management layout with one audited field.
class NoteDef : public FileDefObj {
 public:
  void addFieldsIndexes() override {
    FldDefObj f;
    f.name = "Note_ID";
    f.type = FT_ALPHA;
    f.length = 13;
    addNewField(f, -1, 0);
    f.name = "Text";
    f.length = 31;
    addNewField(f, -1, 0);
    getFldDef(std::string("Text"))->flags |= FLD_AUDITED;
    addNewIndex(0, "Note");
    addNewIndexSegment("Note_ID", 0, 0);
  }
};

NoteDef& noteDef() {
  static NoteDef d;
  return d;
}

class NoteFile : public VLFileObj {
 public:
  NoteFile() {
    fileDef = &noteDef();
    aopId = "AOP0";
    fileId = "VLNOTE";
    opened = openFile("vlnote", 0);
    recObj = new CtRecObj(fileDef);
  }
  ~NoteFile() override {
    delete recObj;
    recObj = nullptr;
  }
  int add(const char* id) {
    recObj->initializeRecord();
    recObj->fldRef("Note_ID").setFromStr(id);
    recObj->fldRef("Text").setFromStr("text");
    return CtFileObj::addRecordPF();
  }
  // One history record of an add, written by the given user.
  int audit(const char* user, bool sizeCheck) {
    appState().currentUserId = user;
    const int r = auditAddRec(vlAuditFile, sizeCheck);
    appState().currentUserId = "VRCONV15";
    return r;
  }
  bool opened = false;
};

class VLAuditTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    std::filesystem::create_directory("VLSYSTEM");
    vlSettings() = VLSettings();
    uint32_t* now = &now_;
    setCtWaitClock([now] { return *now; }, [now](uint32_t ms) { *now += ms; });
  }
  void TearDown() override {
    vlSettings() = VLSettings();
    CtFileTest::TearDown();
  }
  // The users of the history records in order of entry (sequence number).
  static std::vector<std::string> users(VLAuditFileObj& f) {
    std::vector<std::string> out;
    const int previous = f.setIndex(0);
    for (int r = f.stepRecord(CT_FIRST); r == 1; r = f.stepRecord(CT_NEXT))
      out.push_back(f.auditRec()->fldRef("User_ID").cvtToStr());
    f.setIndex(previous);
    return out;
  }
  // A note file with four history records, entered by these users in this
  // order (the user index orders them differently).
  void fillHistory(NoteFile& notes) {
    ASSERT_TRUE(notes.opened);
    ASSERT_EQ(notes.add("N1"), 1);
    notes.setAuditMode(VLAUDIT_ON);
    ASSERT_NE(notes.historyFile(), nullptr);
    for (const char* u : {"ZED", "ABLE", "MAX", "BETH"}) ASSERT_EQ(notes.audit(u, false), 1);
    ASSERT_EQ(users(*notes.historyFile()), (std::vector<std::string>{"ZED", "ABLE", "MAX", "BETH"}));
  }
  // A maximum just below the data file's present size.
  static void capBelow(VLAuditFileObj& f) {
    const int64_t size = f.fileSize(1);
    ASSERT_GT(size, 1);
    vlSettings().maxHistorySize = static_cast<int32_t>(size - 1);
  }

  uint32_t now_ = 1000;
};

TEST_F(VLAuditTest, HistoryFileLivesInTheDataFolderAndNamesTheArea) {
  EXPECT_EQ(VLAuditFileObj::pathIn(""), "VLSYSTEM\\VLAUDIT");
  EXPECT_EQ(VLAuditFileObj::pathIn("F:\\DATA\\"), "F:\\DATA\\VLSYSTEM\\VLAUDIT");
  EXPECT_EQ(VLAuditFileObj::pathIn("F:\\DATA"), "F:\\DATA\\VLSYSTEM\\VLAUDIT");

  vlSettings().dataFolder = data_.path().string() + "\\";
  NoteFile notes;
  ASSERT_TRUE(notes.opened);
  ASSERT_EQ(notes.add("N1"), 1);
  EXPECT_EQ(notes.historyFile(), nullptr);
  notes.setAuditMode(VLAUDIT_OFF);
  EXPECT_EQ(notes.historyFile(), nullptr);
  notes.setAuditMode(VLAUDIT_ON);
  ASSERT_NE(notes.historyFile(), nullptr);
  VLAuditFileObj& f = *notes.historyFile();
  ASSERT_TRUE(f.opened());
  EXPECT_EQ(f.noAreaId, 0);
  EXPECT_EQ(f.definition()->getDescription(), "Record History");
  ASSERT_EQ(notes.audit("VRCONV15", true), 1);

  bool dat = false;
  for (const auto& e : std::filesystem::directory_iterator(data_.path() / "VLSYSTEM")) {
    std::string n = e.path().filename().string();
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    dat = dat || n == "VLAUDIT.DAT";
  }
  EXPECT_TRUE(dat);
  ASSERT_EQ(f.setIndex(0), 1);
  ASSERT_EQ(f.stepRecord(CT_FIRST), 1);
  AuditRecObj& a = *f.auditRec();
  EXPECT_EQ(std::string(a.fldRef("AOP_ID").cvtToStr()), "AOP0");
  EXPECT_EQ(std::string(a.fldRef("File_ID").cvtToStr()), "VLNOTE");
  EXPECT_EQ(std::string(a.fldRef("Audit_Type").cvtToStr()), "2");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(VLAuditTest, EachCheckAboveTheMaximumDropsTheOldestRecordOnly) {
  NoteFile notes;
  fillHistory(notes);
  VLAuditFileObj& f = *notes.historyFile();

  // Within the maximum nothing goes.
  vlSettings().maxHistorySize = static_cast<int32_t>(f.fileSize(1));
  notes.checkAuditFileSize();
  EXPECT_EQ(users(f).size(), 4u);
  vlSettings() = VLSettings();
  notes.checkAuditFileSize();
  EXPECT_EQ(users(f).size(), 4u);

  // Above it, one record per check, oldest first (not by user).
  capBelow(f);
  notes.checkAuditFileSize();
  EXPECT_EQ(users(f), (std::vector<std::string>{"ABLE", "MAX", "BETH"}));
  notes.checkAuditFileSize();
  EXPECT_EQ(users(f), (std::vector<std::string>{"MAX", "BETH"}));

  // The writers check before each record they write when asked to: the
  // trail keeps its length while it stays above the maximum.
  ASSERT_EQ(notes.audit("ANN", true), 1);
  EXPECT_EQ(users(f), (std::vector<std::string>{"BETH", "ANN"}));
  ASSERT_EQ(notes.audit("ANN", false), 1);
  EXPECT_EQ(users(f), (std::vector<std::string>{"BETH", "ANN", "ANN"}));

  // An empty trail above the maximum: nothing to drop, nothing reported.
  for (int i = 0; i < 3; ++i) notes.checkAuditFileSize();
  EXPECT_TRUE(users(f).empty());
  notes.checkAuditFileSize();
  EXPECT_TRUE(users(f).empty());
  EXPECT_EQ(recordLockCount(), 0);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(VLAuditTest, OldestRecordHeldByAnotherHolderIsLeftWithoutWaiting) {
  NoteFile notes;
  fillHistory(notes);
  capBelow(*notes.historyFile());

  // Another object on the history file holds the oldest record.
  VLAuditFileObj other("", 0);
  ASSERT_TRUE(other.opened());
  other.setIndex(0);
  ASSERT_EQ(other.stepRecord(CT_FIRST), 1);
  int result = 0;
  ASSERT_EQ(other.lockRecord(0, &result, 0), 1);

  const uint32_t before = now_;
  notes.checkAuditFileSize();
  EXPECT_EQ(users(*notes.historyFile()), (std::vector<std::string>{"ZED", "ABLE", "MAX", "BETH"}));
  EXPECT_TRUE(ui_.waitTexts.empty());
  EXPECT_EQ(now_, before);
  EXPECT_EQ(recordLockCount(), 1);

  // Once it lets go, the next check drops it.
  other.unlockRecord(0);
  notes.checkAuditFileSize();
  EXPECT_EQ(users(*notes.historyFile()), (std::vector<std::string>{"ABLE", "MAX", "BETH"}));
  EXPECT_EQ(recordLockCount(), 0);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(VLAuditTest, OldestRecordHeldByAnotherProcessIsLeftWithoutAWaitBox) {
  closeDatabase(true);
  startEngine(true);
  {
    NoteFile notes;
    fillHistory(notes);
  }
  // Only each side's own ends stay open, so the holder ends when the test does.
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t child = link.fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    initializeDatabase(true, -1);
    int code = 0;
    {
      VLAuditFileObj f("", 0);
      int result = 0;
      f.setIndex(0);
      if (!f.opened() || f.stepRecord(CT_FIRST) != 1 || f.lockRecord(0, &result, 0) != 1) code = 10;
      if (!link.send(code == 0 ? 'L' : 'F') || !link.expect('U')) code = code == 0 ? 11 : code;
      f.unlockRecord(0);
    }
    closeDatabase(true);
    ::_exit(code);
  }
  ASSERT_TRUE(link.expect('L')) << "the other process did not lock the record";

  NoteFile notes;
  ASSERT_TRUE(notes.opened);
  notes.setAuditMode(VLAUDIT_ON);
  ASSERT_NE(notes.historyFile(), nullptr);
  capBelow(*notes.historyFile());
  notes.checkAuditFileSize();
  EXPECT_EQ(users(*notes.historyFile()), (std::vector<std::string>{"ZED", "ABLE", "MAX", "BETH"}));
  EXPECT_TRUE(ui_.waitTexts.empty());
  EXPECT_EQ(recordLockCount(), 0);

  ASSERT_TRUE(link.send('U'));
  EXPECT_EQ(link.wait(), 0);

  notes.checkAuditFileSize();
  EXPECT_EQ(users(*notes.historyFile()), (std::vector<std::string>{"ABLE", "MAX", "BETH"}));
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
