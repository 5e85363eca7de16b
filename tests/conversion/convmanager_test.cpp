// The manager's own rules: rows only for existing data files, the run's file
// list, the log header, the sequence-number fix, a stopped copy, refused
// records and the mending of what a killed run left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "billing/axsettings.h"
#include "convtest.h"
#include "core/vrworkrecord.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrecover.h"
#include "conversion/vrrunmarker.h"
#include "core/vrfirmguard.h"
#include "platform/vrlock.h"
#include "support/childwait.h"
#include "support/faultio.h"
#include "support/filebytes.h"
#include "tasks/vrtaskenv.h"

namespace vr::test {
namespace {

LayoutPlan simple(bool uniqueName) {
  LayoutPlan s;
  s.fields = {{"Name", FT_ALPHA, 20}, {"Num", FT_LONG}};
  s.indexes = {{!uniqueName, {"Name"}}};
  return s;
}
LayoutPlan simpleNew(bool uniqueName) {
  LayoutPlan s = simple(uniqueName);
  s.fields.push_back({"Added", FT_ALPHA, 8});
  return s;
}

Fill names(std::vector<std::string> list) {
  return [list](CtRecObj& r, int n) {
    r.fldRef("Name").setFromStr(list[static_cast<size_t>(n - 1) % list.size()].c_str());
    r.fldRef("Num").setFromStr(std::to_string(n).c_str());
  };
}

int g_layoutsAlive = 0;
class CountedLayout : public PlanLayout {
 public:
  explicit CountedLayout(LayoutPlan s) : PlanLayout(std::move(s)) { ++g_layoutsAlive; }
  ~CountedLayout() override { --g_layoutsAlive; }
};

class CountingManager : public ConvManager {
 public:
  using ConvManager::ConvManager;
  void buildFileTable() override {
    addTableRec("Missing", "NoSuchFile", new CountedLayout(simple(true)), new CountedLayout(simple(true)));
  }
};

TEST_F(ConvTest, MissingDataFileGivesNoRow) {
  ConvLog log;
  {
    CountingManager m(nullptr, &log);
    m.convert();
    EXPECT_TRUE(m.fileTable.empty());
    EXPECT_EQ(g_layoutsAlive, 0);
  }
  EXPECT_EQ(logLines(path(kConvLogName)), std::vector<std::string>{"Complete"});
}

TEST_F(ConvTest, FileListLosesEveryEntryOfAConvertedFile) {
  writeOldFile({"client", simple(true), 2, names({"A", "B"}), false, true, -1, {}});
  std::vector<std::string> list = {"client", "fee", "client", "other"};
  convertPairs({{"Client", "CLIENT", simple(true), simple(true)}}, &list);
  EXPECT_EQ(list, (std::vector<std::string>{"fee", "other"}));

  std::vector<std::string> list2 = {"fee", "vrverif", "fee"};
  CountingManager m(&list2, nullptr);
  m.removeFileFromList("FEE");
  EXPECT_EQ(list2, std::vector<std::string>{"vrverif"});
  EXPECT_EQ(ConvManager::getTempFileName("fee"), "fee_14");
}

TEST_F(ConvTest, LogHeaderOnlyWithALog) {
  page_.status = "unchanged";
  {
    CountingManager m(nullptr, nullptr);
    m.writeLogHeader("Ardox");
  }
  EXPECT_EQ(page_.status, "unchanged");
  {
    ConvLog log;
    CountingManager m(nullptr, &log);
    m.writeLogHeader("Ardox");
  }
  EXPECT_EQ(page_.status, "Converting Ardox files...");
  EXPECT_EQ(logLines(path(kConvLogName)), (std::vector<std::string>{"", "Ardox Conversion", "-------------------"}));
}

TEST_F(ConvTest, FixSequenceNumbersRaisesToTheHighestInUse) {
  struct Row {
    const char* what;
    SeqNoMap map;
    bool integration;
    int16_t client;
    int32_t counter;
    int32_t expected;
  };
  const std::vector<Row> rows = {
      {"empty map", {}, false, 0, 5, 5},
      {"billing's own highest", {{0, 900}}, false, 0, 5, 900},
      {"counter already above", {{0, 900}}, false, 0, 1000, 1000},
      {"ledger client's higher", {{0, 900}, {3, 1200}}, true, 3, 5, 1200},
      {"ledger client's lower", {{0, 900}, {3, 700}}, true, 3, 5, 900},
      {"integration off", {{0, 900}, {3, 1200}}, false, 3, 5, 900},
      {"no ledger client", {{0, 900}, {3, 1200}}, true, 0, 5, 900},
      {"only the ledger client", {{3, 1200}}, true, 3, 5, 1200},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.what);
    const std::string name = "seq" + std::to_string(i);
    writeOldFile({name, simple(true), 0, nullptr, true, true, r.counter, {}});
    setKldIntegration(r.integration);
    setKldClient(r.client);
    {
      ConvLog log;
      CountingManager m(nullptr, &log);
      PlanLayout def(simple(true));
      def.staticFileInit();
      auto* f = new PlanFile(&def, name);
      ASSERT_TRUE(f->opened);
      m.fixSequenceNumbers(f, r.map, "Cost");  // destroys f
      PlanFile check(&def, name);
      EXPECT_EQ(check.serialCounter(), r.expected);
    }
    const std::vector<std::string> lines = logLines(path(kConvLogName));
    if (r.expected != r.counter) {
      EXPECT_EQ(lines, std::vector<std::string>{"Cost File sequence number updated from " + std::to_string(r.counter) +
                                                " to " + std::to_string(r.expected)});
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  setKldIntegration(false);
  setKldClient(0);
  CountingManager m(nullptr, nullptr);
  m.fixSequenceNumbers(nullptr, archiveSeqNoMap(), "Archive");  // nothing happens
  EXPECT_TRUE(archiveSeqNoMap().empty() && costSeqNoMap().empty() && paymentSeqNoMap().empty());
}

// A copy that cannot make its new file stops: the old pair stays in place,
// whole, and the log says so in a counted line.
class StoppingManager : public PairManager {
 public:
  using PairManager::PairManager;
  ConvFileObj* createOldFile(ConvTableRec& row) override { return openOldWithoutNewFile(row); }
};

TEST_F(ConvTest, StoppedCopyKeepsTheOldPair) {
  writeOldFile({"stop", simple(true), 4, names({"A", "B", "C", "D"}), false, true, -1, {}});
  const std::vector<Record> before = readRecords("stop");
  const std::string bytes = fileBytes(path("stop.dat"));
  ConvLog log;
  {
    StoppingManager m({{"Stop", "stop", simple(true), simpleNew(true)}}, nullptr, &log);
    m.convert();
  }
  EXPECT_EQ(log.messageCount(), 1);
  EXPECT_EQ(fileBytes(path("stop.dat")), bytes);
  EXPECT_EQ(readRecords("stop"), before);
  EXPECT_FALSE(has("stop_14.dat"));
  EXPECT_FALSE(has("stop_15.dat"));
  const auto lines = logLines(path(kConvLogName));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "   *** The file could not be converted; it was left as it was ***");
}

// Records the new file refuses in the per-record add are counted like the
// rebuild's: the log's count covers them and the old pair is kept.
class RefusingNewFile : public ConvFileObj {
 public:
  using ConvFileObj::ConvFileObj;
  int addRecordPF() override {
    if (++adds_ % 2 == 0) return 0;  // refused, no error of its own
    return ConvFileObj::addRecordPF();
  }

 private:
  int adds_ = 0;
};
class RefusingOldFile : public ConvFileObj {
 public:
  using ConvFileObj::ConvFileObj;
  ConvFileObj* createNewFile(ConvTableRec* row) override {
    auto* f = new RefusingNewFile(row, true, kConvNewOpen);
    if (f->isOpen()) return f;
    delete f;
    return nullptr;
  }
};
class RefusingManager : public PairManager {
 public:
  using PairManager::PairManager;
  ConvFileObj* createOldFile(ConvTableRec& row) override {
    auto* f = new RefusingOldFile(&row, false, kConvOldOpen);
    f->setIndex(-1);
    f->setAlwaysValid(1);
    return f;
  }
};

TEST_F(ConvTest, RecordsRefusedInTheAddAreCounted) {
  writeOldFile({"refuse", simple(false), 6, names({"A", "B", "C", "D", "E", "F"}), false, true, -1, {}});
  ConvLog log;
  setConvLog(&log);
  {
    RefusingManager m({{"Refuse", "refuse", simple(false), simpleNew(true)}}, nullptr, &log);
    m.convert();
    EXPECT_EQ(m.fileTable[0]->refused, 3);
  }
  setConvLog(nullptr);
  EXPECT_EQ(log.messageCount(), 1);
  const auto lines = logLines(path(kConvLogName));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "   *** 3 records could not be carried over; the old file is kept in VRV14OLD ***"),
            lines.end());
  EXPECT_EQ(readRecords("refuse").size(), 3u);
  EXPECT_EQ(readRecords("VRV14OLD/refuse_14").size(), 6u);
}

// The run marker survives a power cut: its work file's content is synced
// before the rename over the marker, and the folder after it, at every
// change.
TEST_F(ConvTest, RunMarkerIsSyncedAroundItsRename) {
  faultio::Plan plan;
  plan.under = std::filesystem::current_path().string();
  faultio::arm(plan);
  EXPECT_TRUE(markProductBegun(PROD_BILLING));
  EXPECT_TRUE(markRunPlan({PROD_BILLING}));
  const std::vector<faultio::Call> calls = faultio::disarm();
  auto endsWith = [](const std::string& s, const std::string& e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
  };
  int renames = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const faultio::Call& c = calls[i];
    if (c.op != faultio::Op::Rename || !endsWith(c.path2, "/backup/vrconv15.run")) continue;
    ++renames;
    SCOPED_TRACE(faultio::describe(calls));
    bool syncedBefore = false;
    for (size_t j = 0; j < i; ++j)
      syncedBefore = syncedBefore || (calls[j].op == faultio::Op::Fsync && calls[j].path == c.path && calls[j].size > 0);
    EXPECT_TRUE(syncedBefore);
    bool folderAfter = false;
    for (size_t j = i + 1; j < calls.size(); ++j)
      folderAfter = folderAfter || (calls[j].op == faultio::Op::DirFsync && endsWith(calls[j].path, "/backup"));
    EXPECT_TRUE(folderAfter);
  }
  EXPECT_EQ(renames, 2);
  EXPECT_EQ(productsInProgress(), std::vector<int>{PROD_BILLING});
  EXPECT_EQ(runPlanProducts(), std::vector<int>{PROD_BILLING});
  EXPECT_TRUE(markProductEnded(PROD_BILLING));
  for (int e : {kEndProgramFiles, kEndCleanup, kEndArchive}) EXPECT_TRUE(markRunEndStepDone(e));
  EXPECT_TRUE(has("backup/vrconv15.run"));
  EXPECT_TRUE(markRunEndStepDone(kEndTaskFile));
  EXPECT_FALSE(has("backup/vrconv15.run"));
}

// A power cut after a step's end keeps the lines the run's log had by
// then: the log is synced before the marker says the step ended; what the
// next step wrote is lost with it.
TEST_F(ConvTest, APowerCutKeepsTheLogLinesOfEveryEndedStep) {
  const std::string root = std::filesystem::current_path().string();
  TempDir outside;
  const std::string image = outside.file("cut");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    faultio::Plan plan;
    plan.under = root;
    plan.killAtPath = "/cut.end";
    plan.powerCutImage = image;
    faultio::arm(plan);
    ConvLog log;
    setConvLog(&log);
    log.writeLine("Version 15 Conversion Log");
    bool ok = markProductBegun(PROD_BILLING);
    log.writeLine("the billing step's line");
    ok = ok && markProductEnded(PROD_BILLING);
    log.writeLine("the next step's line");
    // The cut, at the next sync.
    const int fd = ::open("cut.end", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::fsync(fd);
    ::_exit(ok ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);
  ASSERT_TRUE(faultio::applyPowerCut(image, root));
  std::filesystem::current_path(root);  // the folder was put in place anew
  EXPECT_EQ(readAll(kConvLogName), "Version 15 Conversion Log\r\nthe billing step's line\r\n");
}

// The run's login lines: recorded once each, read back whole (a user id
// with a blank, the machine id beside the host name, or none as earlier
// builds wrote them), kept beside the steps, and alone they name no run
// that began changing the folder; the marker and the folder "backup" it
// made go with the last of them, and a damaged line names nothing.
TEST_F(ConvTest, RunMarkerLoginLines) {
  ASSERT_FALSE(has("backup"));
  const std::string machine1 = "0b9e4d2c7a1f48e3b6c5d0a9f2e7b4c1";
  const std::string machine3 = "c4f7a2e9d1b6403f8e5a7c2b9d0f6e13";
  const RunLogin first{12,         0xE002,   "paralegal-station-1.example.org", "803.2.1d4c.65f0a1b2.0",
                       "VRCONV15", machine1, {}};
  const RunLogin second{13, 0xE002, "paralegal-station-2", "803.2.1d4c.65f0a1b2.0", "A USER", "", {}};
  EXPECT_TRUE(markRunLogin(first));
  EXPECT_TRUE(markRunLogin(first));
  EXPECT_TRUE(markRunLogin(second));
  EXPECT_FALSE(markRunLogin({14, 0xE002, "two words", "803.2.1d4c.65f0a1b2.0", "VRCONV15", "", {}}));
  EXPECT_FALSE(markRunLogin({14, 0xE002, "paralegal-station-1", "", "VRCONV15", "", {}}));
  EXPECT_FALSE(markRunLogin({14, 0xE002, "paralegal/station-1", "1d4c.65f0a1b2.0", "VRCONV15", "", {}}));
  EXPECT_FALSE(markRunLogin({14, 0xE002, "paralegal-station-1", "1d4c.65f0a1b2.0", "VRCONV15", "two words", {}}));
  EXPECT_FALSE(runMarkerExists());
  EXPECT_EQ(readAll("backup/vrconv15.run"),
            "I12 57346 paralegal-station-1.example.org/" + machine1 +
                " 803.2.1d4c.65f0a1b2.0 VRCONV15\nI13 57346 paralegal-station-2 803.2.1d4c.65f0a1b2.0 A USER\n");
  const auto same = [](const std::vector<RunLogin>& got, const std::vector<RunLogin>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i].login != want[i].login || got[i].taskId != want[i].taskId || got[i].host != want[i].host ||
          got[i].file != want[i].file || got[i].userId != want[i].userId || got[i].machine != want[i].machine)
        return false;
    return true;
  };
  EXPECT_TRUE(same(runLogins(), {first, second}));
  // A refused registration takes its line back; a number given to a
  // computer drops every other computer's line naming it, whatever task
  // file it names (the same file seen through another mount, in the form
  // of an earlier build, or a file since replaced), and the lines of
  // another computer of its host name (another machine id, or none).
  const RunLogin refused{14,         0xE002,   "paralegal-station-1.example.org", "803.2.1d4c.65f0a1b2.0",
                         "VRCONV15", machine1, {}};
  const RunLogin elsewhere{13, 0xE002, "paralegal-station-3", "1d4c.65f0a1b2.0", "VRCONV15", machine3, {}};
  const RunLogin otherFile{13, 0xE002, "paralegal-station-4", "803.2.1d4c.77a0b1c2.0", "VRCONV15", "", {}};
  const RunLogin otherMount{13, 0xE002, "paralegal-station-5", "811.7.1d4c.65f0a1b2.0", "VRCONV15", "", {}};
  const RunLogin twin{13, 0xE002, "paralegal-station-3", "1d4c.65f0a1b2.0", "VRCONV15", machine1, {}};
  const RunLogin twinWithout{13, 0xE002, "paralegal-station-3", "1d4c.65f0a1b2.0", "VRCONV15", "", {}};
  EXPECT_TRUE(markRunLogin(refused));
  EXPECT_TRUE(forgetRunLogin(refused));
  EXPECT_TRUE(same(runLogins(), {first, second}));
  EXPECT_TRUE(markRunLogin(elsewhere));
  EXPECT_TRUE(markRunLogin(otherFile));
  EXPECT_TRUE(markRunLogin(otherMount));
  EXPECT_TRUE(markRunLogin(twin));
  EXPECT_TRUE(markRunLogin(twinWithout));
  EXPECT_TRUE(forgetOtherComputersLogin(13, "paralegal-station-3", machine3));
  EXPECT_TRUE(same(runLogins(), {first, elsewhere}));  // second named 13 too
  EXPECT_TRUE(forgetRunLogin(elsewhere));
  EXPECT_TRUE(markRunLogin(second));
  EXPECT_TRUE(same(runLogins(), {first, second}));
  EXPECT_TRUE(markRunPlan({PROD_BILLING}));
  EXPECT_TRUE(runMarkerExists());
  EXPECT_TRUE(same(runLogins(), {first, second}));
  EXPECT_TRUE(keepRunLogins({second}));
  EXPECT_TRUE(same(runLogins(), {second}));
  for (int e : {kEndProgramFiles, kEndCleanup, kEndArchive, kEndTaskFile}) EXPECT_TRUE(markRunEndStepDone(e));
  // The steps done, the login still named: the marker stays for it.
  EXPECT_TRUE(has("backup/vrconv15.run"));
  EXPECT_FALSE(runMarkerExists());
  EXPECT_TRUE(keepRunLogins({}));
  EXPECT_FALSE(has("backup/vrconv15.run"));
  EXPECT_FALSE(has("backup"));
  // A damaged login line is passed over, as is one that names no task file.
  std::filesystem::create_directories("backup");
  std::ofstream("backup/vrconv15.run") << "I12 x host f VRCONV15\nI7 57346 host f\nI9 57346 host VRCONV15\n"
                                          "I8 57346 host f VRCONV15\n";
  ASSERT_EQ(runLogins().size(), 1u);
  EXPECT_EQ(runLogins()[0].login, 8);
  EXPECT_FALSE(runMarkerExists());
}

// A run's proof of life: the stamp follows its login's line, every change
// of the marker keeps it, a refresh stamps only that login's line (none
// written where the marker no longer names it), and a marker of an earlier
// build (no stamp), a damaged stamp or one after no login line reads as no
// stamp.
TEST_F(ConvTest, RunMarkerProofOfLife) {
  const std::string boot = "3a1f6c2e-9b4d-4e7a-8c5f-1d2e3f4a5b6c";
  setTaskBootId(&boot);
  const int64_t pid = ::getpid();
  const std::string pidText = std::to_string(pid);
  RunLogin mine{12, 0xE002, "twin.example.org", "1d4c.65f0a1b2.0", "VRCONV15", "0b9e4d2c7a1f48e3b6c5d0a9f2e7b4c1",
                {1900000000, boot, pid}};
  const RunLogin other{13, 0xE002, "host-b", "1d4c.65f0a1b2.0", "VRCONV15", "", {}};
  EXPECT_FALSE(markRunLogin({14, 0xE002, "host-c", "1d4c.65f0a1b2.0", "VRCONV15", "", {1900000000, "two words", 1}}));
  EXPECT_FALSE(markRunLoginAlive(mine, 1900000030));  // no marker: nothing is made
  EXPECT_FALSE(has("backup/vrconv15.run"));
  EXPECT_TRUE(markRunLogin(mine));
  EXPECT_TRUE(markRunLogin(other));
  EXPECT_TRUE(markProductBegun(PROD_BILLING));
  const std::string lineI = "I12 57346 twin.example.org/0b9e4d2c7a1f48e3b6c5d0a9f2e7b4c1 1d4c.65f0a1b2.0 VRCONV15\n";
  const std::string lineOther = "I13 57346 host-b 1d4c.65f0a1b2.0 VRCONV15\n";
  const std::string billing = std::to_string(PROD_BILLING) + "\n";
  EXPECT_EQ(readAll("backup/vrconv15.run"),
            billing + lineI + "A1900000000 " + boot + " " + pidText + "\nB0000000000\n" + lineOther);
  // A refresh writes the new stamp over the old one in place.
  struct stat before {};
  ASSERT_EQ(::stat("backup/vrconv15.run", &before), 0);
  mine.alive.beat = 7;
  EXPECT_TRUE(markRunLoginAlive(mine, 1900000030));
  EXPECT_EQ(readAll("backup/vrconv15.run"),
            billing + lineI + "A1900000030 " + boot + " " + pidText + "\nB0000000007\n" + lineOther);
  struct stat after {};
  ASSERT_EQ(::stat("backup/vrconv15.run", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  std::vector<RunLogin> read = runLogins();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].alive.at, 1900000030);
  EXPECT_EQ(read[0].alive.boot, boot);
  EXPECT_EQ(read[0].alive.pid, pid);
  EXPECT_EQ(read[0].alive.beat, 7);
  EXPECT_EQ(read[1].alive.at, 0);
  EXPECT_TRUE(markProductEnded(PROD_BILLING));
  EXPECT_EQ(readAll("backup/vrconv15.run"),
            lineI + "A1900000030 " + boot + " " + pidText + "\nB0000000007\n" + lineOther);
  // A line of an earlier build (no proof of life) gets one, the marker
  // written anew.
  std::ofstream("backup/vrconv15.run", std::ios::trunc) << lineI << lineOther;
  EXPECT_TRUE(markRunLoginAlive(mine, 1900000045));
  EXPECT_EQ(readAll("backup/vrconv15.run"),
            lineI + "A1900000045 " + boot + " " + pidText + "\nB0000000007\n" + lineOther);
  // The line forgotten: a refresh writes nothing.
  EXPECT_TRUE(forgetRunLogin(mine));
  EXPECT_FALSE(markRunLoginAlive(mine, 1900000060));
  EXPECT_EQ(readAll("backup/vrconv15.run"), lineOther);
  // Read as they stand: an earlier build's marker (a stamp and no beat),
  // and stamps and beats that prove nothing (damaged, or after no login or
  // stamp line).
  std::ofstream("backup/vrconv15.run") << lineI << "A1900000000 - 77\n" << lineOther << "A19x 1 2\nB0000000003\n"
                                        << billing << "A1900000000 " << boot << " 1\nB12\n";
  read = runLogins();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].alive.at, 1900000000);
  EXPECT_EQ(read[0].alive.boot, "");
  EXPECT_EQ(read[0].alive.pid, 77);
  EXPECT_EQ(read[0].alive.beat, 0);
  EXPECT_EQ(read[1].alive.at, 0);
  EXPECT_EQ(read[1].alive.beat, 0);
  EXPECT_EQ(productsInProgress(), std::vector<int>{PROD_BILLING});
  setTaskBootId(nullptr);
}

// The marker's lines as the source of own logins the watch reads.
std::vector<OwnLogin> markerOwnLogins() {
  std::vector<OwnLogin> out;
  for (const RunLogin& l : runLogins()) out.push_back({l.login, l.taskId, l.host, l.userId, l.file, l.machine, l.alive});
  return out;
}

// Every path that drops lines of the marker asks the one judge: the line of
// another run (another boot, stamped just now, login 1 as a new task file
// gives again) stays while its run is seen alive (its line moved while
// watched, or was not there to watch), whatever login, computer or task
// file the path names; once it stood still through a watch, it goes.
TEST_F(ConvTest, NoPathDropsTheLineOfARunSeenAlive) {
  const std::string otherBoot = "e3b1a2c4-5d6e-4f70-8192-a3b4c5d6e7f8";
  const std::string machineA = "0b9e4d2c7a1f48e3b6c5d0a9f2e7b4c1";
  const std::string machineB = "6f2a8c4e0b1d47a39c5e7f1b3d5a9c2e";
  const RunLogin live{1, 0xE002, "host-a", "1d4c.65f0a1b2.0", "VRCONV15", machineA, {1900000000, otherBoot, 4242}};
  struct Path {
    const char* what;
    std::function<bool()> drop;
  };
  const Path paths[] = {
      {"taken back as a refused registration's", [&] { return forgetRunLogin(live); }},
      {"its login given to another computer", [&] { return forgetOtherComputersLogin(1, "host-b", machineB); }},
      {"its login given to its host name with another machine id",
       [&] { return forgetOtherComputersLogin(1, "host-a", machineB); }},
      {"not kept (the teardown's and the end's forgetting)", [] { return keepRunLogins({}); }},
  };
  enum class Seen { Moving, Unwatched, Still };
  setOwnLoginsSource(markerOwnLogins);
  setRunAlivePeriodMs(100);
  for (const Path& path : paths) {
    for (const Seen seen : {Seen::Moving, Seen::Unwatched, Seen::Still}) {
      SCOPED_TRACE(std::string(path.what) + (seen == Seen::Moving ? ", moving" : seen == Seen::Still ? ", still" : ", unwatched"));
      std::filesystem::remove_all("backup");
      watchRunLines();  // nothing there yet
      ASSERT_TRUE(markRunLogin(live));
      if (seen == Seen::Moving) startRunAliveKeeper(live);  // the other run's keeper
      if (seen != Seen::Unwatched) watchRunLines();
      stopRunAliveKeeper();
      EXPECT_TRUE(path.drop());
      EXPECT_EQ(runLogins().size(), seen == Seen::Still ? 0u : 1u);
    }
  }
  setRunAlivePeriodMs(0);
  setOwnLoginsSource(nullptr);
}

// A process id of as many digits as this process's, and not its own.
std::string samePidLength() {
  const std::string mine = std::to_string(::getpid());
  std::string other = mine;
  other[other.size() - 1] = other.back() == '1' ? '2' : '1';
  return other;
}

// The line of a run another start took (gone, or carrying that start's
// proof of life) stops the run before its next change: the run's keeper
// leaves the other's line alone, and the next change of the marker calls
// the stop first and writes nothing.
TEST_F(ConvTest, ARunWhoseLineWasTakenStopsBeforeItsNextChange) {
  const std::string boot = "3a1f6c2e-9b4d-4e7a-8c5f-1d2e3f4a5b6c";
  const std::string otherBoot = "e3b1a2c4-5d6e-4f70-8192-a3b4c5d6e7f8";
  setTaskBootId(&boot);
  setRunAlivePeriodMs(20);
  struct Stopped {};
  setRunTakenStop(+[] { throw Stopped{}; });
  const RunLogin mine{3, 0xE002, "host-a", "1d4c.65f0a1b2.0", "VRCONV15", "", {1900000000, boot, ::getpid()}};
  const std::string lineI = "I3 57346 host-a 1d4c.65f0a1b2.0 VRCONV15\n";
  struct Case {
    const char* what;
    std::string marker;  // the lines the other start left after the steps
  };
  const Case cases[] = {
      {"its line gone", ""},
      {"its line gone, the other start's there", "I1 57346 host-b 1d4c.65f0a1b2.0 VRCONV15\nA1900000000 " +
                                                     otherBoot + " 4242\nB0000000000\n"},
      {"its line taken", lineI + "A1900000000 " + otherBoot + " 4242\nB0000000005\n"},
      // The other run's proof of life as long as this run's own: the
      // keeper's write in place would fit it exactly.
      {"its line taken by a proof of life of its own length",
       lineI + "A1900000000 " + otherBoot + " " + samePidLength() + "\nB0000000005\n"},
  };
  const std::vector<std::function<bool()>> changes = {
      [] { return markRunPlan({PROD_BILLING}); }, [] { return markProductBegun(PROD_BILLING); },
      [] { return markProductEnded(PROD_BILLING); }, [] { return markRunEndStepDone(kEndCleanup); }};
  for (const Case& c : cases) {
    for (size_t i = 0; i < changes.size(); ++i) {
      SCOPED_TRACE(std::string(c.what) + ", change " + std::to_string(i));
      std::filesystem::remove_all("backup");
      ASSERT_TRUE(markRunLogin(mine));
      ASSERT_TRUE(markRunPlan({PROD_BILLING, PROD_TRUST}));
      ASSERT_TRUE(markProductBegun(PROD_TRUST));
      startRunAliveKeeper(mine);
      EXPECT_FALSE(runLineTaken());
      EXPECT_NO_THROW(stopIfRunLineTaken());
      const std::string steps = std::to_string(PROD_TRUST) + "\nP" + std::to_string(PROD_BILLING) + "\nP" +
                                std::to_string(PROD_TRUST) + "\nE1\nE2\nE3\nE4\n";
      std::ofstream("backup/vrconv15.run", std::ios::trunc) << steps << c.marker;
      // Several refresh periods: the keeper sees it and leaves the line
      // as the other start wrote it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(readAll("backup/vrconv15.run"), steps + c.marker);
      EXPECT_TRUE(runLineTaken());
      EXPECT_THROW(changes[i](), Stopped);
      EXPECT_EQ(readAll("backup/vrconv15.run"), steps + c.marker);
      stopRunAliveKeeper();
      EXPECT_FALSE(runLineTaken());
    }
  }
  setRunTakenStop(nullptr);
  setRunAlivePeriodMs(0);
  setTaskBootId(nullptr);
}

// The beat never waits on a lock another process can hold for long: with
// the global lock held by another process for the whole time (a start
// frozen while it registers), the run's line still moves, written in place.
TEST_F(ConvTest, TheBeatMovesWhileAnotherProcessHoldsTheGlobalLock) {
  const std::string boot = "3a1f6c2e-9b4d-4e7a-8c5f-1d2e3f4a5b6c";
  setTaskBootId(&boot);
  setRunAlivePeriodMs(20);
  const RunLogin mine{3, 0xE002, "host-a", "1d4c.65f0a1b2.0", "VRCONV15", "", {1900000000, boot, ::getpid()}};
  ASSERT_TRUE(markRunLogin(mine));
  ASSERT_TRUE(markProductBegun(PROD_BILLING));
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open("vrxlock.dat", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || lockRange(fd, 0, 4, LockMode::Exclusive, true) != 0) ::_exit(3);
    link.send('L');
    link.expect('X', 60000);
    ::_exit(0);
  }
  ASSERT_TRUE(link.expect('L'));
  startRunAliveKeeper(mine);
  // Up to a few hundred periods for the first beat (a loaded machine).
  bool moved = false;
  for (int i = 0; i < 500 && !moved; ++i) {
    const std::vector<RunLogin> now = runLogins();
    moved = now.size() == 1 && now[0].alive.beat > 0;
    if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stopRunAliveKeeper();
  link.send('X');
  EXPECT_EQ(link.wait(), 0);
  EXPECT_TRUE(moved) << readAll("backup/vrconv15.run");
  // The rest of the marker as it was.
  EXPECT_EQ(productsInProgress(), std::vector<int>{PROD_BILLING});
  setRunAlivePeriodMs(0);
  setTaskBootId(nullptr);
}

// While a run's keeper runs, every change of the folder asks whether the
// run still holds it: once another start took the run's line, a record
// written to a file of the firm (added, rewritten, deleted, the file
// flushed), a line of the run's log, a message it keeps and the holding
// folder made each stop the run first, and nothing of them reaches the
// folder. Before the line was taken they are made; once the keeper
// stopped, nothing asks.
TEST_F(ConvTest, ARunWhoseLineWasTakenWritesNothingMoreToTheFolder) {
  const std::string boot = "3a1f6c2e-9b4d-4e7a-8c5f-1d2e3f4a5b6c";
  const std::string otherBoot = "e3b1a2c4-5d6e-4f70-8192-a3b4c5d6e7f8";
  setTaskBootId(&boot);
  setRunAlivePeriodMs(20);
  struct Stopped {};
  setRunTakenStop(+[] { throw Stopped{}; });
  writeOldFile({"firm", simple(true), 3, names({"a", "b", "c"}), true, true, -1, {}, ""});
  PlanLayout def(simple(true));
  def.staticFileInit();
  const RunLogin mine{3, 0xE002, "host-a", "1d4c.65f0a1b2.0", "VRCONV15", "", {1900000000, boot, ::getpid()}};
  const std::string taken =
      "I3 57346 host-a 1d4c.65f0a1b2.0 VRCONV15\nA1900000000 " + otherBoot + " 4242\nB0000000005\n";
  struct Change {
    const char* what;
    std::function<void(PlanFile&, ConvLog&)> make;
  };
  const Change changes[] = {
      {"a record added",
       [](PlanFile& f, ConvLog&) {
         f.record()->initializeRecord();
         names({"d"})(*f.record(), 4);
         f.addRecordPF();
       }},
      {"a record rewritten",
       [](PlanFile& f, ConvLog&) {
         f.setIndex(-1);
         f.clearRecord();
         if (f.stepRecord(CT_NEXT) == 1) {
           f.record()->fldRef("Num").setFromStr("99");
           f.updateRecord(nullptr);
         }
       }},
      {"a record deleted",
       [](PlanFile& f, ConvLog&) {
         f.setIndex(-1);
         f.clearRecord();
         if (f.stepRecord(CT_NEXT) == 1) f.deleteRecord();
       }},
      {"the file flushed", [](PlanFile& f, ConvLog&) { f.flush(); }},
      {"a line of the run's log", [](PlanFile&, ConvLog& log) { log.writeLine("a line"); }},
      {"the holding folder made",
       [](PlanFile&, ConvLog&) { vrRemoveConv("other.txt", RMCONV_QUIET, false); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("backup");
    std::filesystem::remove_all(kHoldingFolder);
    std::ofstream("other.txt") << "x";
    const std::vector<Record> before = readRecords("firm");
    {
      ConvLog log("taken.log", true);
      ASSERT_TRUE(log.isOpen());
      const std::string logBefore = readAll("taken.log");
      PlanFile f(&def, "firm", CTF_EXCLUSIVE);
      ASSERT_TRUE(f.opened);
      ASSERT_TRUE(markRunLogin(mine));
      startRunAliveKeeper(mine);
      EXPECT_TRUE(mayChangeFirm());
      std::ofstream("backup/vrconv15.run", std::ios::trunc) << taken;
      // As soon as a read of the marker shows the line taken (a quarter
      // of a period at most after the last one that found it the run's).
      bool seen = false;
      for (int i = 0; i < 500 && !seen; ++i) {
        seen = !mayChangeFirm();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(seen);
      EXPECT_THROW(c.make(f, log), Stopped);
      EXPECT_EQ(readAll("taken.log"), logBefore);
      EXPECT_TRUE(has("other.txt"));
      EXPECT_FALSE(has(kHoldingFolder));
      stopRunAliveKeeper();
      EXPECT_TRUE(mayChangeFirm());
    }
    EXPECT_EQ(readRecords("firm"), before);
    std::filesystem::remove("taken.log");
  }
  // The same changes while the line is the run's own are made.
  std::filesystem::remove_all("backup");
  ASSERT_TRUE(markRunLogin(mine));
  startRunAliveKeeper(mine);
  {
    ConvLog log("own.log", true);
    PlanFile f(&def, "firm", CTF_EXCLUSIVE);
    ASSERT_TRUE(f.opened);
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(c.what) + ", the line its own");
      std::ofstream("other.txt") << "x";
      EXPECT_NO_THROW(c.make(f, log));
    }
  }
  stopRunAliveKeeper();
  EXPECT_NE(readAll("own.log").find("a line"), std::string::npos);
  EXPECT_EQ(readRecords("firm").size(), 3u);  // one added, one deleted
  EXPECT_TRUE(has(std::string(kHoldingFolder) + "/other.txt"));
  setRunTakenStop(nullptr);
  setRunAlivePeriodMs(0);
  setTaskBootId(nullptr);
}

// A run held up between its question to the firm guard and its act, while
// another start took its line: a line added to its log is cut off again
// and an error met then is not reported (the other start's doing); the run
// stops, the log as the other start found it and no error log written.
bool gTakeAtFirstQuestion = false;
bool takenWhileAsked() {
  if (gTakeAtFirstQuestion) {
    gTakeAtFirstQuestion = false;
    std::ofstream("backup/vrconv15.run.other")
        << "I3 57346 host-a 1d4c.65f0a1b2.0 VRCONV15\nA1900000000 e3b1a2c4-5d6e-4f70-8192-a3b4c5d6e7f8 4242\n"
           "B0000000005\n";
    std::filesystem::rename("backup/vrconv15.run.other", "backup/vrconv15.run");
    return true;  // the question was answered before the line was taken
  }
  return !runLineTaken();
}

TEST_F(ConvTest, ARunHeldUpBetweenItsQuestionAndItsActTakesBackItsLogLineAndReportsNothing) {
  const std::string boot = "3a1f6c2e-9b4d-4e7a-8c5f-1d2e3f4a5b6c";
  setTaskBootId(&boot);
  struct Stopped {};
  setRunTakenStop(+[] { throw Stopped{}; });
  const RunLogin mine{3, 0xE002, "host-a", "1d4c.65f0a1b2.0", "VRCONV15", "", {1900000000, boot, ::getpid()}};
  struct Act {
    const char* what;
    std::function<void(ConvLog&)> make;
  };
  const Act acts[] = {
      {"a line of the run's log", [](ConvLog& log) { log.writeLine("a line"); }},
      // The act asked, then failed once the other start had mended the
      // folder beneath it: the failure is not the run's to report.
      {"an error reported",
       [](ConvLog&) {
         requireFirm();
         errorHandlerBase(1310, 1, "a file of the firm", true);
       }},
  };
  for (const Act& a : acts) {
    SCOPED_TRACE(a.what);
    std::filesystem::remove_all("backup");
    ConvLog log("held.log", true);
    ASSERT_TRUE(log.isOpen());
    log.writeLine("before");
    const std::string logBefore = readAll("held.log");
    ASSERT_TRUE(markRunLogin(mine));
    startRunAliveKeeper(mine);
    const std::vector<std::string> before = [] {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::current_path()))
        names.push_back(e.path().string());
      std::sort(names.begin(), names.end());
      return names;
    }();
    setFirmGuardHooks({takenWhileAsked, +[] { throw Stopped{}; }});
    gTakeAtFirstQuestion = true;
    EXPECT_THROW(a.make(log), Stopped);
    EXPECT_TRUE(ui_.reports.empty());
    ui_.reports.clear();
    stopRunAliveKeeper();
    EXPECT_EQ(readAll("held.log"), logBefore);
    std::vector<std::string> after;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::current_path()))
      after.push_back(e.path().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);  // no error log, nothing else made
  }
  setRunTakenStop(nullptr);
  setTaskBootId(nullptr);
}

// The claim files beside the marker, by name.
std::vector<std::string> claimFiles() {
  std::vector<std::string> out;
  if (!std::filesystem::exists("backup")) return out;
  for (const auto& e : std::filesystem::directory_iterator("backup"))
    if (e.path().filename().string().find(".take") != std::string::npos) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What a change of the marker does while its claim is held: a test's
// second start, forked then, over a share that carries no locks.
std::function<void()> g_whileClaimed;
void whileClaimed(const std::string&) {
  if (g_whileClaimed) {
    auto once = std::move(g_whileClaimed);
    g_whileClaimed = nullptr;
    once();
  }
}

// Runs body in a child over a share without locks; its exit code.
int inSecondStart(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    faultio::setLocksNotCarried(true);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Registering a login and taking a line that stood still are each one act
// that two starts at the same moment cannot both win, over a share without
// locks too: the second start, while the first holds its claim or once it
// recorded its act, writes nothing and is told why (EBUSY; the line named
// as lost to another start); no claim is left behind; a claim a killed
// start left is passed over once it stood through a whole watch.
TEST_F(ConvTest, TakingALineOrRecordingALoginIsWonByOneStartOnly) {
  const std::string boot = "3a1f6c2e-9b4d-4e7a-8c5f-1d2e3f4a5b6c";
  const std::string otherBoot = "e3b1a2c4-5d6e-4f70-8192-a3b4c5d6e7f8";
  setTaskBootId(&boot);
  setRunAlivePeriodMs(20);
  setOwnLoginsSource(markerOwnLogins);
  setRunMarkerWriteHook(whileClaimed);
  const RunLogin mine{
      1, 0xE002, "host-a", "1d4c.65f0a1b2.0", "VRCONV15", "m-a", {1900000000, boot, ::getpid()}};
  const RunLogin twin{
      1, 0xE002, "host-a", "1d4c.65f0a1b2.0", "VRCONV15", "m-a", {1900000001, otherBoot, 4242}};

  // A login: the twin's registration of the same number while this one
  // holds the claim, and after it recorded the line.
  int during = -2;
  g_whileClaimed = [&] {
    during = inSecondStart([&] { return claimRunLogin(twin) ? 0 : errno == EBUSY ? 1 : 2; });
  };
  ASSERT_TRUE(claimRunLogin(mine));
  EXPECT_EQ(during, 1);
  EXPECT_EQ(claimFiles().size(), 1u);
  releaseRunLoginClaim();
  EXPECT_TRUE(claimFiles().empty());
  EXPECT_EQ(inSecondStart([&] { return claimRunLogin(twin) ? 0 : errno == EBUSY ? 1 : 2; }), 1);
  std::vector<RunLogin> lines = runLogins();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].alive.boot, boot);
  EXPECT_TRUE(claimFiles().empty());

  // A line that stood still: taken by one start only, the second told.
  std::filesystem::remove_all("backup");
  RunLogin still = twin;
  still.alive.beat = 3;
  ASSERT_TRUE(markRunLogin(still));
  watchRunLines();
  ASSERT_FALSE(runSeenAlive(
      {still.login, still.taskId, still.host, still.userId, still.file, still.machine, still.alive}));
  std::vector<std::string> held;
  g_whileClaimed = [&] {
    held = claimFiles();
    during = inSecondStart([&] {
      return takeRunLine(still, mine) ? 0 : runLinesLostToAnotherStart().size() == 1 ? 1 : 2;
    });
  };
  ASSERT_TRUE(takeRunLine(still, mine));
  EXPECT_EQ(during, 1);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(claimFiles().empty());
  lines = runLogins();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].alive.boot, boot);
  EXPECT_EQ(lines[0].alive.pid, ::getpid());
  // Once taken, a start that watched the line as it stood finds it changed.
  clearRunLinesLost();
  EXPECT_FALSE(takeRunLine(still, mine));
  EXPECT_EQ(runLinesLostToAnotherStart().size(), 1u);
  EXPECT_TRUE(dropTakenRunLine(still, mine));
  EXPECT_FALSE(has("backup/vrconv15.run"));

  // A line dropped as not kept: the same (a step begun keeps the marker,
  // so that the change writes it).
  clearRunLinesLost();
  ASSERT_TRUE(markProductBegun(PROD_BILLING));
  ASSERT_TRUE(markRunLogin(still));
  watchRunLines();
  during = -2;
  g_whileClaimed = [&] {
    during =
        inSecondStart([&] { return keepRunLogins({}) && runLinesLostToAnotherStart().size() == 1 ? 1 : 2; });
  };
  EXPECT_TRUE(keepRunLogins({}));
  EXPECT_EQ(during, 1);
  EXPECT_TRUE(runLogins().empty());
  EXPECT_TRUE(claimFiles().empty());

  // A claim another computer's start left (frozen or killed in the middle
  // of its act): the line stays while it stands, and a start that finds the
  // claim standing through its whole watch takes it as it takes a line that
  // stood still (removed, so that its maker, should it wake, finds it
  // gone). One whose maker is proven gone (a process of this boot that no
  // longer runs) is passed over, and goes with the work files.
  ASSERT_TRUE(markRunLogin(still));
  std::ofstream(held[0]) << "A1900000000 " << otherBoot << " 4243\n";
  watchRunLines();
  EXPECT_FALSE(takeRunLine(still, mine));
  noteRunClaims();
  watchRunLines();
  EXPECT_TRUE(settleRunClaims().empty());
  EXPECT_TRUE(claimFiles().empty());
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  std::ofstream(held[0], std::ios::trunc) << "A1900000000 " << boot << " " << gone << "\n";
  noteRunClaims();
  EXPECT_TRUE(settleRunClaims().empty());
  EXPECT_TRUE(takeRunLine(still, mine));
  EXPECT_EQ(claimFiles(), std::vector<std::string>{held[0]});
  EXPECT_EQ(removeRunMarkerLeftovers(), 1);
  EXPECT_TRUE(claimFiles().empty());

  clearRunLinesLost();
  setRunMarkerWriteHook(nullptr);
  setOwnLoginsSource(nullptr);
  setRunAlivePeriodMs(0);
  setTaskBootId(nullptr);
}

// A change of the marker writes through a work file of its own: what
// stands beside the marker under another writer's work name (another
// computer's change under way, or the name every change once shared) is
// neither removed nor put in place; the work files of stopped writers go
// when the run's task is its own.
TEST_F(ConvTest, RunMarkerChangesLeaveOtherWritersWorkFilesAlone) {
  std::filesystem::create_directories("backup");
  const std::vector<std::string> others = {"backup/vrconv15.run.tmp", "backup/vrconv15.run.4242-0123456789abcdef.tmp"};
  for (const std::string& f : others) std::ofstream(f) << "I7 57346 host-b 1d4c.0.0 VRCONV15\n";
  EXPECT_TRUE(markProductBegun(PROD_BILLING));
  EXPECT_TRUE(markRunPlan({PROD_BILLING}));
  EXPECT_TRUE(markProductEnded(PROD_BILLING));
  EXPECT_EQ(readAll("backup/vrconv15.run"), "P" + std::to_string(PROD_BILLING) + "\nE1\nE2\nE3\nE4\n");
  for (const std::string& f : others) EXPECT_EQ(readAll(f), "I7 57346 host-b 1d4c.0.0 VRCONV15\n") << f;
  std::ofstream("backup/vrconv15.runx.tmp") << "not a work file";
  EXPECT_EQ(removeRunMarkerLeftovers(), 2);
  for (const std::string& f : others) EXPECT_FALSE(has(f)) << f;
  EXPECT_TRUE(has("backup/vrconv15.runx.tmp"));
  EXPECT_TRUE(has("backup/vrconv15.run"));
}

// What stands at the run marker's name and cannot be read as a marker (a
// pipe, a folder, a marker owned by another user who alone may read it) is
// taken as a run that began, is never waited on, and is never replaced or
// removed: what an interrupted run recorded there is not overwritten by the
// next start's login line or plan.
TEST_F(ConvTest, ARunMarkerThatCannotBeReadIsNeverReplaced) {
  const RunLogin login{12, 0xE002, "paralegal-station-1", "803.2.1d4c.65f0a1b2.0", "VRCONV15", "", {}};
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* why;
    bool asOtherUser;
  };
  const std::vector<Case> cases = {
      {"a pipe", [] { ASSERT_EQ(::mkfifo("backup/vrconv15.run", 0666), 0); }, "it is not a file", false},
      {"a folder", [] { std::filesystem::create_directories("backup/vrconv15.run/x"); }, "it is a folder", false},
      {"another user's",
       [] {
         ASSERT_TRUE(markRunPlan({PROD_BILLING}));
         ASSERT_TRUE(markProductBegun(PROD_BILLING));
         ASSERT_EQ(::chmod("backup/vrconv15.run", 0), 0);
       },
       "it cannot be opened", true},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("backup");
    std::filesystem::create_directories("backup");
    c.plant();
    if (HasFatalFailure()) return;
    struct stat before;
    ASSERT_EQ(::lstat("backup/vrconv15.run", &before), 0);
    const std::string bytes = S_ISREG(before.st_mode) ? readAll("backup/vrconv15.run") : std::string();
    // The other user may change the folder and take the global lock (as
    // every user of the suite does), not read the marker.
    if (c.asOtherUser && root)
      for (const char* f : {".", "backup", "vrxlock.dat"}) ASSERT_EQ(::chown(f, 65534, 65534), 0);
    auto body = [&]() -> int {
      std::string why;
      if (!runMarkerExists()) return 1;
      if (!runMarkerUnreadable(&why) || why.rfind(c.why, 0) != 0) return 2;
      if (!productsInProgress().empty() || !runLogins().empty()) return 3;
      if (markRunLogin(login) || keepRunLogins({login})) return 4;
      if (markRunPlan({PROD_TRUST}) || markProductBegun(PROD_TRUST) || markProductEnded(PROD_BILLING)) return 5;
      return 0;
    };
    ::alarm(60);  // a marker waited on fails the test instead of hanging it
    EXPECT_EQ(c.asOtherUser ? runAsNobody(body) : body(), 0);
    ::alarm(0);
    if (c.asOtherUser && root)
      for (const char* f : {".", "backup", "vrxlock.dat"}) ASSERT_EQ(::chown(f, 0, 0), 0);
    struct stat after;
    ASSERT_EQ(::lstat("backup/vrconv15.run", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode)) EXPECT_EQ(readAll("backup/vrconv15.run"), bytes);
    for (const auto& e : std::filesystem::directory_iterator("backup"))
      EXPECT_NE(e.path().filename().string().rfind("vrconv15.run.", 0), 0u) << e.path();
  }
  // Readable again, the marker tells what the interrupted run recorded.
  ASSERT_EQ(::chmod("backup/vrconv15.run", 0644), 0);
  EXPECT_FALSE(runMarkerUnreadable());
  EXPECT_EQ(productsInProgress(), std::vector<int>{PROD_BILLING});
  EXPECT_EQ(runPlanProducts(), std::vector<int>{PROD_BILLING});
}

// Duplicates on a new unique index: the new file keeps one record per key,
// the old pair with every record goes into the holding folder, and the log
// has one counted line with the count.
TEST_F(ConvTest, RefusedDuplicatesAreCountedAndTheOldPairKept) {
  writeOldFile({"dup", simple(false), 7, names({"A", "B", "A", "C", "B", "A", "D"}), false, true, -1, {}});
  ConvLog log;
  setConvLog(&log);
  std::vector<int> results;
  {
    PairManager m({{"Dup", "dup", simple(false), simpleNew(true)}}, nullptr, &log);
    m.convert();
    results.push_back(m.fileTable[0]->result);
    EXPECT_EQ(m.fileTable[0]->refused, 3);
  }
  setConvLog(nullptr);
  EXPECT_EQ(results, std::vector<int>{3});
  EXPECT_EQ(log.messageCount(), 1);
  const auto lines = logLines(path(kConvLogName));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "   *** 3 records could not be carried over; the old file is kept in VRV14OLD ***"),
            lines.end());

  const std::vector<Record> kept = readRecords("dup");
  std::vector<std::string> keys;
  for (const Record& r : kept) keys.push_back(r.at("Name"));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "C", "D"}));
  // The unique index holds every kept record and finds each key once.
  PlanLayout def(simpleNew(true));
  def.staticFileInit();
  {
    PlanFile f(&def, "dup");
    ASSERT_TRUE(f.opened);
    EXPECT_EQ(f.recordCount(), 4);
    f.setIndex(1);
    f.clearRecord();
    int inIndex = 0;
    while (f.stepRecord(CT_NEXT) == 1) ++inIndex;
    EXPECT_EQ(inIndex, 4);
  }
  EXPECT_EQ(readRecords("VRV14OLD/dup_14").size(), 7u);
  EXPECT_EQ(convertPairs({{"Dup", "dup", simple(false), simpleNew(true)}}), std::vector<int>{0});
}

// What a killed run leaves, mended before the file is converted again.
TEST_F(ConvTest, KilledRunLeftoversAreMended) {
  namespace fs = std::filesystem;
  enum Leftover { NewAlone, OldDatMoved, OldPairMoved, NewIndexPlaced, OldAlone };
  for (Leftover state : {NewAlone, OldDatMoved, OldPairMoved, NewIndexPlaced, OldAlone}) {
    SCOPED_TRACE(static_cast<int>(state));
    const std::string f = "m" + std::to_string(static_cast<int>(state));
    writeOldFile({f, simple(true), 3, names({"old1", "old2", "old3"}), false, true, -1, {}});
    writeOldFile({f + "_15", simpleNew(true), 2, names({"new1", "new2"}), true, true, -1, {}});
    stopTestEngine();
    // As the killed run wrote its work names down: the new pair made, the
    // old pair's names at the swap with the old files' identities.
    {
      fs::create_directories(path("backup"));
      WorkRecord record(kConvWorkRecordPath);
      ASSERT_EQ(record.load(), 0);
      const auto id = [](const std::string& name) { return WorkRecord::identityAt(name); };
      ASSERT_EQ(record.addEntries({{f + "_15.dat", id(f + "_15.dat")},
                                   {f + "_15.idx", id(f + "_15.idx")},
                                   {f + "_14.dat", id(f + ".dat")},
                                   {f + "_14.idx", id(f + ".idx")}}),
                0);
    }
    auto mv = [&](const std::string& a, const std::string& b) { fs::rename(path(a), path(b)); };
    if (state >= OldDatMoved) mv(f + ".dat", f + "_14.dat");
    if (state >= OldPairMoved) mv(f + ".idx", f + "_14.idx");
    if (state >= NewIndexPlaced) mv(f + "_15.idx", f + ".idx");
    if (state >= OldAlone) mv(f + "_15.dat", f + ".dat");
    startTestEngine();

    const std::vector<int> results = convertPairs({{"M", f, simple(true), simpleNew(true)}});
    ASSERT_EQ(results.size(), 1u);
    std::vector<std::string> got;
    for (const Record& r : readRecords(f)) got.push_back(r.at("Name"));
    if (state == NewAlone) {
      // The old pair was whole: converted now.
      EXPECT_EQ(results[0], 3);
      EXPECT_EQ(got, (std::vector<std::string>{"old1", "old2", "old3"}));
    } else {
      // The swap is completed; the file is already converted.
      EXPECT_EQ(results[0], 0);
      EXPECT_EQ(got, (std::vector<std::string>{"new1", "new2"}));
    }
    EXPECT_FALSE(has(f + "_14.dat"));
    EXPECT_FALSE(has(f + "_14.idx"));
    EXPECT_FALSE(has(f + "_15.dat"));
    EXPECT_FALSE(has(f + "_15.idx"));
    // The old records are in the holding folder, never deleted.
    std::vector<std::string> held;
    for (const Record& r : readRecords("VRV14OLD/" + f + "_14")) held.push_back(r.at("Name"));
    EXPECT_EQ(held, (std::vector<std::string>{"old1", "old2", "old3"}));
    // The mended names went from the record.
    WorkRecord after(kConvWorkRecordPath);
    ASSERT_EQ(after.load(), 0);
    EXPECT_TRUE(after.empty());
  }
}

// Files of the firm at the work names of a swap, and at names that begin
// like them, that no record claims: no mending removes, moves or finishes
// them, and a conversion beside them leaves them as they are.
TEST_F(ConvTest, TheFirmsFilesAtWorkNamesAreNeverTouched) {
  namespace fs = std::filesystem;
  writeOldFile({"m", simple(true), 3, names({"old1", "old2", "old3"}), false, true, -1, {}});
  stopTestEngine();
  fs::create_directories(path("backup"));
  fs::create_directories(path("GL/ONE"));
  // After a kill: the run marker names the product begun.
  ASSERT_TRUE(markProductBegun(PROD_BILLING));
  const auto put = [&](const std::string& name, const std::string& bytes) { std::ofstream(path(name)) << bytes; };
  // What is recorded for a name, where anything.
  struct Case {
    const char* what;
    std::vector<std::string> firm;  // the firm's files (bytes: their names)
    std::vector<std::pair<std::string, std::string>> recorded;  // name, identity of ("" none; "@x": of x)
  };
  const Case cases[] = {
      {"no record: a whole pair at each work name",
       {"m_15.dat", "m_15.idx", "m_14.dat", "m_14.idx", "notes_15.dat", "Smith_15.idx", "GL/ONE/budget_15.dat",
        "GL/ONE/plan_14.dat", "GL/ONE/plan_15.dat"},
       {}},
      {"a record of another file: the new pair and the old pair replaced since",
       {"m_15.dat", "m_14.dat", "other"},
       {{"m_15.dat", "@other"}, {"m_15.idx", "@other"}, {"m_14.dat", "@other"}}},
      {"names beside the work names, in any case",
       {"m_15.dat.bak", "m_15.idx-old", "M_15.DAT~", "m_15.dat 2", "m_14.idx.rebuild.x", "m_15.idx.rebuild.1"},
       {{"m_15.dat", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : c.firm) put(name, "firm " + name);
    {
      WorkRecord record(kConvWorkRecordPath);
      std::vector<WorkRecord::Entry> entries;
      for (const auto& [name, of] : c.recorded)
        entries.push_back({name, of.empty() ? std::string() : WorkRecord::identityAt(of.substr(1))});
      ASSERT_EQ(record.addEntries(entries), 0);
    }
    startTestEngine();
    ConvManager::mendInterrupted("m");
    for (const char* base : {"notes", "Smith", "GL\\ONE\\budget", "GL\\ONE\\plan"}) ConvManager::mendInterrupted(base);
    const PairRecovery recovered = mendInterruptedPairs();
    EXPECT_TRUE(recovered.mended.empty());
    EXPECT_EQ(readRecords("m").size(), 3u);
    stopTestEngine();
    EXPECT_TRUE(ui_.boxes.empty()) << ui_.boxes.front().text;
    for (const std::string& name : c.firm) EXPECT_EQ(readAll(path(name)), "firm " + name) << name;
    EXPECT_FALSE(fs::exists(path("VRV14OLD")));
    for (const std::string& name : c.firm) fs::remove(path(name));
    WorkRecord(kConvWorkRecordPath).clear();
  }
}

TEST_F(ConvTest, AConversionBesideTheFirmsFilesLeavesThemAsTheyAre) {
  namespace fs = std::filesystem;
  writeOldFile({"g", simple(true), 3, names({"a", "b", "c"}), false, true, -1, {}});
  const std::vector<std::string> firm = {"g_15.dat.bak", "g_15.idx-old", "G_15.DAT~", "g_15.dat 2",
                                         "g.dat.bak",    "notes_15.dat", "Smith_15.idx", "g_14.dat.old"};
  for (const std::string& name : firm) std::ofstream(path(name)) << "firm " << name;
  EXPECT_EQ(convertPairs({{"G", "g", simple(true), simpleNew(true)}}), std::vector<int>{3});
  EXPECT_TRUE(ui_.boxes.empty());
  for (const std::string& name : firm) EXPECT_EQ(readAll(path(name)), "firm " + name) << name;
  EXPECT_EQ(readRecords("g").size(), 3u);
  EXPECT_EQ(readRecords("VRV14OLD/g_14").size(), 3u);
  // Nothing of the run's is left claimed.
  WorkRecord record(kConvWorkRecordPath);
  ASSERT_EQ(record.load(), 0);
  EXPECT_TRUE(record.empty());
}

// Every file below the folder (but the lock file) and its bytes.
std::map<std::string, std::string> folderBytes(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().filename() == "vrxlock.dat") continue;
    out[std::filesystem::relative(e.path(), root).string()] = readAll(e.path().string());
  }
  return out;
}

// The boot clock, on which the program's guard counts the time since it
// last read the marker.
int64_t bootClockNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The run frozen right after its k-th question to the firm guard: the
// program's own guard answers it (the marker read again at most once a
// quarter of a refresh period on the boot clock), then the whole process
// stops, its keeper thread with it, until the test continues it.
int gFreezeAt = -1;
int gAsked = 0;
bool (*gProgramHeld)() = nullptr;
bool heldThenFrozen() {
  const bool held = gProgramHeld();
  if (gAsked++ == gFreezeAt && held) ::raise(SIGSTOP);
  return held;
}
void stopTaken() { ::_exit(kRunTakenExitCode); }

// A run frozen at any question to the firm guard while it converts a file
// (before and after each move of its swap, each record it writes, each
// change of its marker and log) and continued once another start took the
// folder and converted the file anew, the run held up longer than a quarter
// of its refresh period (the program's own guard then reads the marker at
// its next question): it stops with exit 75, and the folder is byte for
// byte what the other start left. The other start took the folder with the
// task file moved out, kept, or replaced by another.
TEST_F(ConvTest, ARunFrozenAtAnyPointOfAFileChangesNothingOnceTheFolderWasTaken) {
  namespace fs = std::filesystem;
  const std::string boot = "3a1f6c2e-9b4d-4e7a-8c5f-1d2e3f4a5b6c";
  const std::string otherBoot = "e3b1a2c4-5d6e-4f70-8192-a3b4c5d6e7f8";
  const RunLogin mine{3, 0xE002, "host-a", "1d4c.65f0a1b2.0", "VRCONV15", "", {1900000000, boot, 0}};
  constexpr int64_t kPeriodMs = 200;
  TempDir side;
  // What the other start leaves: the file converted (its old pair in the
  // holding folder), and a log of its own (the run's moved aside).
  writeOldFile({"frz", simple(true), 3, names({"old1", "old2", "old3"}), false, true, -1, {}});
  convertPairs({{"Frz", "frz", simple(true), simpleNew(true)}});
  std::map<std::string, std::string> converted;
  for (const auto& [name, bytes] : folderBytes(data_.path()))
    if (name.find("frz") != std::string::npos) converted[name] = bytes;
  ASSERT_EQ(converted.count("frz.dat"), 1u);
  ASSERT_EQ(converted.count("VRV14OLD/frz_14.dat"), 1u);
  enum TaskFile { kMovedOut, kKept, kReplaced };
  // The other start's take-over, made while the run is stopped.
  const auto takeOver = [&](TaskFile task) {
    // The other start's line in place of the run's (a new marker put in
    // place, as every change of the marker is), and the file as it left
    // it: the pair converted anew, whatever the run had made of it.
    writeAll("backup/vrconv15.run.other",
             "I3 57346 host-a 1d4c.65f0a1b2.0 VRCONV15\nA1900000000 " + otherBoot + " 4242\nB0000000000\n");
    fs::rename("backup/vrconv15.run.other", "backup/vrconv15.run");
    for (const auto& e : fs::recursive_directory_iterator(fs::current_path()))
      if (e.path().filename().string().rfind("frz", 0) == 0) fs::remove(e.path());
    for (const auto& [name, bytes] : converted) writeAll(name, bytes);
    if (fs::exists(kConvLogName)) {
      fs::create_directories("VRV14OLD");
      fs::rename(kConvLogName, std::string("VRV14OLD/") + kConvLogName);
    }
    writeAll(kConvLogName, "the other start's log\r\n");
    if (task == kMovedOut) fs::rename("vrtask.dat", side.file("vrtask.moved"));
    if (task == kReplaced) {
      fs::rename("vrtask.dat", side.file("vrtask.moved"));
      writeAll("vrtask.dat", "the other start's task file");
    }
  };
  // Each question frozen once, the task file moved out, kept and replaced
  // in turn.
  {
    int stopped = 0;
    int frozenAt = 0;
    for (frozenAt = 0; frozenAt < 2000; ++frozenAt) {
      const TaskFile task = static_cast<TaskFile>(frozenAt % 3);
      SCOPED_TRACE("task file " + std::to_string(task) + ", frozen after question " + std::to_string(frozenAt));
      if (databaseInitialised()) stopTestEngine();
      for (const auto& e : fs::directory_iterator(data_.path())) fs::remove_all(e.path());
      fs::remove(side.file("vrtask.moved"));
      startTestEngine();
      writeOldFile({"frz", simple(true), 3, names({"old1", "old2", "old3"}), false, true, -1, {}});
      stopTestEngine();
      writeAll("vrtask.dat", "the run's task file");
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        setTaskBootId(&boot);
        setRunAlivePeriodMs(kPeriodMs);
        startTestEngine();
        RunLogin run = mine;
        run.alive.pid = ::getpid();
        if (!markRunLogin(run)) ::_exit(3);
        setRunTakenStop(stopTaken);
        startRunAliveKeeper(run);
        // The program's own guard, as the run installed it, asked through
        // a wrapper that stops the process after the k-th answer.
        gProgramHeld = firmGuardHooks().stillHeld;
        if (gProgramHeld == nullptr) ::_exit(5);
        gFreezeAt = frozenAt;
        setFirmGuardHooks({heldThenFrozen, stopTaken});
        convertPairs({{"Frz", "frz", simple(true), simpleNew(true)}});
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
      std::string expected;
      if (WIFSTOPPED(status)) {
        takeOver(task);
        for (const auto& [name, bytes] : folderBytes(data_.path())) expected += name + '\0' + bytes + '\0';
        // Held up longer than a quarter of a period on the boot clock.
        const int64_t from = bootClockNs();
        while (bootClockNs() - from <= (kPeriodMs / 4 + 10) * 1000000) ::usleep(2000);
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      }
      ASSERT_TRUE(WIFEXITED(status)) << status;
      // Asked fewer times than this: the whole file was converted.
      if (WEXITSTATUS(status) == 0) break;
      ASSERT_EQ(WEXITSTATUS(status), kRunTakenExitCode);
      ++stopped;
      std::string left;
      for (const auto& [name, bytes] : folderBytes(data_.path())) left += name + '\0' + bytes + '\0';
      EXPECT_EQ(left, expected) << "the frozen run changed the folder the other start left";
      if (::testing::Test::HasFailure()) break;
    }
    // The file asks the guard at many points, and each was frozen once.
    EXPECT_GT(stopped, 10);
    EXPECT_LT(frozenAt, 2000);
  }
  startTestEngine();
}

}  // namespace
}  // namespace vr::test
