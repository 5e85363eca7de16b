// The products' lists as task tracking's blocking of server files reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "filelists/vrfilelists.h"
#include "convlists_fixture.h"
#include "tasks/vrblockfiles.h"

namespace vr {
namespace {

using TaskFileListsTest = test::ConvListsTest;

TEST_F(TaskFileListsTest, TheHookGivesEachProductsBackupListAndTheCtreeNames) {
  // The hooks are process-wide, so they are emptied first. Hooks set by an earlier test then can't
  // pass for those installTaskFileLists has to set.
  taskFileLists() = TaskFileLists{};
  installTaskFileLists();
  const TaskFileLists& hooks = taskFileLists();
  struct Case {
    const char* what;
    std::function<void(FileNameList*)> viaHook;
    std::function<void(FileNameList&)> direct;
  };
  const std::vector<Case> cases = {
      {"SC", hooks.addSC, addSCBackupFileList},
      {"AP", hooks.addAP, addAPBackupFileList},
      {"GL", hooks.addGL, addGLBackupFileList},
      {"XB", hooks.addXB, addXBBackupFileList},
      {"TR with billing", [&](FileNameList* l) { hooks.addTR(l, true); },
       [](FileNameList& l) { addTRBackupFileList(l, true); }},
      {"TR alone", [&](FileNameList* l) { hooks.addTR(l, false); },
       [](FileNameList& l) { addTRBackupFileList(l, false); }},
      // Without case management's catalogue only the files its back-up
      // leaves out.
      {"VL", hooks.addVL, addVLNonBackupFileList},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.viaHook) << c.what;
    // Both lists start with the same entry, so the comparison also shows that a hook appends and
    // keeps what the caller had. The size check below rules out two lists that are equal because
    // neither call added a name.
    FileNameList viaHook{"kept"}, direct{"kept"};
    c.viaHook(&viaHook);
    c.direct(direct);
    EXPECT_EQ(viaHook, direct) << c.what;
    EXPECT_GT(viaHook.size(), 1u) << c.what;
  }
  ASSERT_TRUE(hooks.ctreeFiles);
  // This is a copy taken before getCtreeFileList refills the process-wide list, so the hook's own
  // result is what gets compared.
  const FileNameList names = hooks.ctreeFiles();
  getCtreeFileList();
  EXPECT_EQ(names, ctreeFileList());
  EXPECT_NE(std::find(names.begin(), names.end(), "vrconfig.dat"), names.end());
  EXPECT_FALSE(exists("vlo3lst.dat"));  // no catalogue was written
}

class RecordingServer : public ServerFileBlocker {
 public:
  bool workingAgainstServer() override { return true; }
  int blockFile(const std::string& path, bool block) override {
    // Keeps the bare file name and the direction: blocking "x\VRCONFIG.DAT" records
    // "VRCONFIG.DAT+", releasing it "VRCONFIG.DAT-". For a path without a separator npos + 1 wraps
    // to 0, and the whole path is kept.
    files.push_back(path.substr(path.find_last_of("\\/") + 1) + (block ? "+" : "-"));
    return 0;
  }
  void flushAll() override {}
  void waitForQuiet() override {}
  std::vector<std::string> files;
};

TEST_F(TaskFileListsTest, AnExclusiveSystemConfigurationTaskBlocksItsCtreeFilesOnly) {
  taskFileLists() = TaskFileLists{};
  installTaskFileLists();
  // All four files exist, so one left out of the result was left out by selection and not because
  // it was absent.
  for (const char* f : {"VRCONFIG.DAT", "VRCONFIG.IDX", "VRCFG.DAT", "AXARCH.DAT"}) writeAll(f, "x");
  RecordingServer server;
  setServerFileBlocker(&server);
  TaskTableElement row;
  row.system = 0;
  row.mode = 'E';
  blockServerFileList(row, true);
  // The server is a local object, so the process-wide pointer to it is cleared before the test
  // ends.
  setServerFileBlocker(nullptr);
  std::sort(server.files.begin(), server.files.end());
  // "VRCFG.DAT" is in the back-up list but is no c-tree file; billing's
  // files belong to another system.
  EXPECT_EQ(server.files, (std::vector<std::string>{"VRCONFIG.DAT+", "VRCONFIG.IDX+"}));
}

}  // namespace
}  // namespace vr
