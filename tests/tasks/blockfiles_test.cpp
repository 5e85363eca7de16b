// Blocking of server files, against a server of the test's own (this system
// never works against a database server): which systems' files an exclusive
// row takes, that only c-tree files are touched, and that a busy server is
// waited for and the walk goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "tasks/vrblockfiles.h"
#include "tasktest.h"

namespace vr {
namespace {

using test::TaskFolderTest;

class TestServer : public ServerFileBlocker {
 public:
  TestServer() { setServerFileBlocker(this); }
  ~TestServer() override { setServerFileBlocker(nullptr); }
  bool workingAgainstServer() override { return present; }
  int blockFile(const std::string& path, bool block) override {
    // The attempt is logged before the answer is chosen, so a refused try and its retry both
    // appear: one busy answer for sc1.dat gives "+sc1.dat" twice. A leading "-" marks an unblock.
    calls.push_back((block ? "+" : "-") + path);
    auto busy = busyAnswers.find(path);
    // The path must match the key exactly as passed, so a file in gl would need its backslash
    // form. Each refusal uses up one count, and at zero the file is accepted.
    if (busy != busyAnswers.end() && busy->second > 0) {
      --busy->second;
      return 454;
    }
    return 0;
  }
  void flushAll() override { ++flushes; }
  void waitForQuiet() override { ++waits; }

  bool present = true;
  std::vector<std::string> calls;
  std::map<std::string, int> busyAnswers;  // path -> how many times busy
  int flushes = 0;
  int waits = 0;
};

// Holds the flag last given to addTR. If addTR isn't called the old value stays, so each case
// clears it first.
bool trustBilling = false;

class BlockFilesTest : public TaskFolderTest {
 protected:
  void SetUp() override {
    TaskFolderTest::SetUp();
    std::filesystem::create_directories("gl");
    for (const char* f : {"sc1.dat", "sc1.idx", "p8bank.dat", "vl1.dat", "xb1.dat", "f6mstr.dat",
                          "notes.txt", "stray.dat", "gl/k5mstr.dat", "gl/k5mstr.idx"}) {
      writeAll(f, "x");
    }
    // These lists are shared by the whole program; TearDown puts the defaults back so later tests
    // don't inherit them.
    TaskFileLists& lists = taskFileLists();
    lists.addSC = [](std::vector<std::string>* l) { l->push_back("sc*.*"); l->push_back("notes.txt"); };
    lists.addAP = [](std::vector<std::string>* l) { l->push_back("p8*.dat"); };
    lists.addVL = [](std::vector<std::string>* l) { l->push_back("vl*.dat"); };
    lists.addGL = [](std::vector<std::string>* l) { l->push_back("gl\\k5*.*"); };
    lists.addXB = [](std::vector<std::string>* l) { l->push_back("xb*.dat"); };
    lists.addTR = [](std::vector<std::string>* l, bool billing) {
      trustBilling = billing;
      l->push_back("f6*.dat");
    };
    // The names carry no folder and SC1.DAT differs in case from the file on disk, yet the tests
    // expect "sc1.dat" and "gl\k5mstr.dat" to be blocked. notes.txt is listed here and by addSC,
    // but no case expects it.
    lists.ctreeFiles = [] {
      return std::vector<std::string>{"SC1.DAT", "sc1.idx", "p8bank.dat", "vl1.dat", "xb1.dat",
                                      "f6mstr.dat", "k5mstr.dat", "k5mstr.idx", "notes.txt"};
    };
    setProductInstalled([](int) { return true; });
  }
  void TearDown() override {
    taskFileLists() = TaskFileLists();
    setProductInstalled(nullptr);
    TaskFolderTest::TearDown();
  }
  static TaskTableElement row(int16_t system, char mode, const char* letters = "") {
    TaskTableElement r;
    r.system = system;
    r.mode = mode;
    // A dash stands for an empty slot: "M--S" stores 'M', 0, 0, 'S' and leaves the last two slots
    // at their defaults.
    for (size_t i = 0; i < 6 && letters[i] != '\0'; ++i) r.interSystem[i] = letters[i] == '-' ? 0 : letters[i];
    return r;
  }
};

using Strings = std::vector<std::string>;

TEST_F(BlockFilesTest, WhichFilesARowBlocks) {
  struct Case {
    const char* what;
    TaskTableElement row;
    bool server;
    Strings calls;
    bool billingSwitch;
  };
  const Case cases[] = {
      {"no server", row(20, 'O'), false, {}, false},
      {"not exclusive", row(4, 'M', "SSSSSS"), true, {}, false},
      {"super-exclusive: every installed system",
       row(20, 'O'),
       true,
       {"+sc1.dat", "+sc1.idx", "+p8bank.dat", "+vl1.dat", "+gl\\k5mstr.dat", "+gl\\k5mstr.idx",
        "+xb1.dat", "+f6mstr.dat"},
       true},
      {"exclusive in the ledger, no letters", row(4, 'E'), true,
       {"+gl\\k5mstr.dat", "+gl\\k5mstr.idx"}, false},
      {"exclusive with trust single, billing shared", row(4, 'E', "M--S"), true,
       {"+gl\\k5mstr.dat", "+gl\\k5mstr.idx", "+f6mstr.dat"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server;
    server.present = c.server;
    trustBilling = false;
    blockServerFileList(c.row, true);
    Strings calls = server.calls;
    // Both sides are sorted, so these cases check which files are blocked, not in what order.
    std::sort(calls.begin(), calls.end());
    Strings want = c.calls;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(calls, want);
    EXPECT_EQ(trustBilling, c.billingSwitch);
  }
  // Not installed: only System Configuration.
  setProductInstalled([](int) { return false; });
  TestServer server;
  blockServerFileList(row(20, 'O'), false);
  EXPECT_EQ(server.calls, (Strings{"-sc1.dat", "-sc1.idx"}));
}

TEST_F(BlockFilesTest, ABusyServerIsWaitedForAndTheWalkGoesOn) {
  setDataFolderId("TASKTEST");  // the error log is written for a known data folder
  TestServer server;
  server.busyAnswers["sc1.dat"] = 1;
  blockServerFileList(row(4, 'E', "-----S"), true);
  // Compared unsorted: the retry must come directly after the refusal, before the walk moves on.
  EXPECT_EQ(server.calls, (Strings{"+sc1.dat", "+sc1.dat", "+sc1.idx", "+gl\\k5mstr.dat",
                                   "+gl\\k5mstr.idx"}));
  EXPECT_EQ(server.flushes, 1);
  EXPECT_EQ(server.waits, 1);
  // A retry that succeeds leaves no entry in the error log.
  EXPECT_FALSE(std::filesystem::exists("vrerror.xml"));

  // A file the server still refuses is reported; the rest are blocked.
  TestServer stubborn;
  // Two busy answers use up both the first try and the retry, so this file stays refused.
  stubborn.busyAnswers["sc1.idx"] = 2;
  blockServerFileList(row(4, 'E', "-----S"), true);
  EXPECT_EQ(stubborn.calls.back(), "+gl\\k5mstr.idx");
  const std::string log = readAll("vrerror.xml");
  EXPECT_NE(log.find("2080"), std::string::npos);
  EXPECT_NE(log.find("sc1.idx"), std::string::npos);
  setDataFolderId("");
}

}  // namespace
}  // namespace vr
