// What another user puts at a restored member's place, or at its work
// file's name, at the very act of the rename: the restore stops in its plain
// box (no error report), what was put there stays, and nothing the restore
// did not write is in the member's place.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "bkfixture.h"
#include "core/vrbeneath.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// Notes every box and report in a file (the child ends inside the error
// handler).
class BoxNotingUi : public ScriptedUi {
 public:
  explicit BoxNotingUi(std::string file) : file_(std::move(file)) {}
  int messageBox(const MessageBoxRequest& request) override {
    std::ofstream(file_, std::ios::app) << "BOX " << request.text << "\n";
    return request.style & MB_YESNO ? IDNO : IDOK;
  }
  int errorReport(const ErrorReportInfo& report) override {
    std::ofstream(file_, std::ios::app) << "REPORT " << report.errorNumber << " " << report.message << "\n";
    return IDOK;
  }

 private:
  std::string file_;
};

std::function<void(const std::string&, const std::string&)> gAtAct;
void atActHook(const char* use, const std::string& path) {
  if (gAtAct) gAtAct(use, path);
}

class InPlaceTest : public BkTest {};

TEST_F(InPlaceTest, WhatStandsAtAMembersNameAtTheRenameStopsTheRestoreInItsPlainBox) {
  makeDataFolder();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  TempDir outside, saved;
  writeAll(outside.path() / "theirs.txt", "ANOTHER ACCOUNT'S TEXT");
  // Changed since the backup: the restore puts it back.
  writeAll("VRFIRM.DAT", records(7000, 40), 0600);
  fs::copy(dir_.path(), saved.path() / "data", fs::copy_options::recursive);
  enum class Put { kSymlink, kOtherFile, kSecondName };
  struct Case {
    bool atWork;  // at the member's work file, else at its place
    Put put;
    const char* what;
  } cases[] = {
      {true, Put::kSymlink, "a symbolic link"},
      {true, Put::kSecondName, "a file with more than one name"},
      {false, Put::kSymlink, "a symbolic link"},
      {false, Put::kOtherFile, "another file"},
      {false, Put::kSecondName, "a file with more than one name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.atWork ? "the work file: " : "the place: ") + c.what);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    fs::copy(saved.path() / "data", dir_.path(), fs::copy_options::recursive);
    const fs::path said = outside.path() / "said.txt";
    const fs::path planted = outside.path() / "planted.txt";
    fs::remove(said);
    fs::remove(planted);
    const pid_t pid = ::fork();
    if (pid == 0) {
      BoxNotingUi noting(said.string());
      std::string lastWork;
      gAtAct = [&](const std::string& use, const std::string& place) {
        if (use == "restore work") lastWork = place;
        if (use != "restore place" || place != "VRFIRM.DAT" || fs::exists(planted)) return;
        std::string at = c.atWork ? lastWork : place;
        std::replace(at.begin(), at.end(), '\\', '/');
        switch (c.put) {
          case Put::kSymlink:
            fs::rename(at, "aside.tmp");
            fs::create_symlink(outside.path() / "theirs.txt", at);
            break;
          case Put::kOtherFile:
            fs::rename(at, "aside.tmp");
            std::ofstream(at) << "ANOTHER ACCOUNT'S FILE";
            break;
          case Put::kSecondName:
            fs::create_hard_link(at, "aside.tmp");
            break;
        }
        std::ofstream(planted) << (c.atWork ? lastWork : place);
      };
      setUseHook(atActHook);
      Restore r(nullptr);
      r.start();
      r.restore();
      ::_exit(3);  // not reached: the plain box ends the process
    }
    EXPECT_EQ(waitExitWithin(pid, 60000), 1);
    std::ifstream in(said);
    std::stringstream text;
    text << in.rdbuf();
    std::ifstream placeIn(planted);
    std::string place;
    std::getline(placeIn, place);
    ASSERT_FALSE(place.empty()) << text.str();
    EXPECT_EQ(text.str().find("REPORT"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("BOX " + place + " (" + c.what + ") is in the way"), std::string::npos) << text.str();
    // The member's place: what the racer left there, or the firm's file as
    // it was; never the racer's link moved from the work name.
    const fs::file_status st = fs::symlink_status("VRFIRM.DAT");
    if (!c.atWork && c.put == Put::kSymlink) {
      EXPECT_TRUE(fs::is_symlink(st));
    } else {
      ASSERT_TRUE(fs::is_regular_file(st));
      EXPECT_EQ(readAll("VRFIRM.DAT"),
                !c.atWork && c.put == Put::kOtherFile ? "ANOTHER ACCOUNT'S FILE" : records(7000, 40));
    }
    EXPECT_EQ(readAll(outside.path() / "theirs.txt"), "ANOTHER ACCOUNT'S TEXT");
    // Stopped part way: the next start must finish the restore.
    EXPECT_TRUE(fs::exists("backup/VRBACK.rst"));
  }
}

// A second name another user makes on a member once it took its place and
// was checked there: the restore's next open of that member to write it
// meets it, and says so in the same plain box, never in an error report.
TEST_F(InPlaceTest, ASecondNameMadeOnAMemberAfterItsRenameStopsTheRestoreInItsPlainBox) {
  makeDataFolder();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  TempDir outside;
  // Changed since the backup: the restore puts them back, one after the other.
  writeAll("VRFIRM.DAT", records(7000, 40), 0600);
  for (const char* name : {"VRCFG.DAT", "p8vendor.dat", "K5CONFIG.DAT", "Acme.APD"})
    writeAll(name, records(900, 41), 0644);
  const fs::path said = outside.path() / "said.txt";
  const fs::path planted = outside.path() / "planted.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    BoxNotingUi noting(said.string());
    bool placed = false;
    gAtAct = [&](const std::string& use, const std::string& place) {
      if (use != "restore place" || fs::exists(planted)) return;
      if (place == "VRFIRM.DAT") {
        placed = true;
        return;
      }
      // The next member's rename: the firm's file took its place before.
      if (!placed) return;
      fs::create_hard_link("VRFIRM.DAT", "aside.tmp");
      std::ofstream(planted) << "VRFIRM.DAT";
    };
    setUseHook(atActHook);
    Restore r(nullptr);
    r.start();
    r.restore();
    ::_exit(3);  // not reached: the plain box ends the process
  }
  EXPECT_EQ(waitExitWithin(pid, 60000), 1);
  const std::string text = readAll(said);
  ASSERT_TRUE(fs::exists(planted)) << "no member was renamed after VRFIRM.DAT\n" << text;
  EXPECT_EQ(text.find("REPORT"), std::string::npos) << text;
  EXPECT_NE(text.find("BOX VRFIRM.DAT (a file with more than one name) is in the way"), std::string::npos)
      << text;
  // The member is the archive's, its second name stays as the other user
  // made it, and the next start must finish the restore.
  EXPECT_EQ(readAll("VRFIRM.DAT"), records(3 * 1024 * 1024 + 17, 1));
  EXPECT_TRUE(fs::equivalent("VRFIRM.DAT", "aside.tmp"));
  EXPECT_TRUE(fs::exists("backup/VRBACK.rst"));
}

}  // namespace
}  // namespace vr::test
