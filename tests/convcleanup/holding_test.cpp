#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "convcleanup_fixture.h"
#include "conversion/vrholding.h"
#include "support/v14/v14data.h"

namespace vr::test {
namespace {

class HoldingTest : public ConvFolderTest {};

TEST_F(HoldingTest, AFileInASubfolderMovesIntoTheSameSubfolderOfTheHoldingFolder) {
  put("VLSYSTEM/old.def", "def");
  put("VLSYSTEM/deeper/old.tag", "tag");
  EXPECT_TRUE(vrRemoveConv("VLSYSTEM\\old.def", 0, false));
  EXPECT_TRUE(vrRemoveConv("VLSYSTEM/deeper/old.tag", 0, false));  // either separator
  EXPECT_EQ(slurp("VRV14OLD/VLSYSTEM/old.def"), "def");
  EXPECT_EQ(slurp("VRV14OLD/VLSYSTEM/deeper/old.tag"), "tag");
  EXPECT_FALSE(has("VLSYSTEM/old.def"));
  EXPECT_FALSE(has("VLSYSTEM/deeper/old.tag"));

  // Install mode has its own holding folder.
  put("vrconv15.chm", "help");
  EXPECT_TRUE(vrRemoveConv("vrconv15.chm", RMCONV_QUIET, true));
  EXPECT_EQ(slurp("VRV15OLD/vrconv15.chm"), "help");
  EXPECT_TRUE(ui_.reports.empty());
}

// What the holding folder keeps is never replaced: a file of a name kept
// already (in any case) takes the first free numbered name beside it, and
// the caller learns which.
TEST_F(HoldingTest, AnEarlierCopyInTheHoldingFolderIsKeptBesideTheNewOne) {
  put("VRV14OLD/old.sav", "earlier run");
  put("old.sav", "this run");
  std::string placed;
  EXPECT_TRUE(vrRemoveConv("old.sav", 0, false, &placed));
  EXPECT_EQ(slurp("VRV14OLD/old.sav"), "earlier run");
  EXPECT_EQ(placed, "VRV14OLD\\old (2).sav");
  EXPECT_EQ(slurp("VRV14OLD/old (2).sav"), "this run");
  EXPECT_FALSE(has("old.sav"));
  put("OLD.SAV", "in capitals");
  EXPECT_TRUE(vrRemoveConv("OLD.SAV", 0, false, &placed));
  EXPECT_EQ(placed, "VRV14OLD\\OLD (3).SAV");
  EXPECT_EQ(slurp("VRV14OLD/OLD (3).SAV"), "in capitals");
  EXPECT_EQ(slurp("VRV14OLD/old.sav"), "earlier run");
  put("VLSYSTEM/noext", "first");
  EXPECT_TRUE(vrRemoveConv("VLSYSTEM/noext", 0, false));
  put("VLSYSTEM/noext", "second");
  EXPECT_TRUE(vrRemoveConv("VLSYSTEM/noext", 0, false, &placed));
  EXPECT_EQ(placed, "VRV14OLD\\VLSYSTEM\\noext (2)");
  EXPECT_EQ(slurp("VRV14OLD/VLSYSTEM/noext"), "first");
  EXPECT_TRUE(vrRemoveConv("never.sav", 0, false, &placed));
  EXPECT_EQ(placed, "");
  EXPECT_TRUE(ui_.reports.empty());
}

// What another user of the shared folder put at the names in the holding
// folder (a file, a link to a file of theirs, a link to nothing, a pipe, a
// folder with content) is never replaced, followed or moved: the file takes
// the next free numbered name, with no report and no box.
TEST_F(HoldingTest, WhateverStandsAtANameInTheHoldingFolderStaysAndTheFileTakesTheNextNumber) {
  enum Kind { kFile, kLinkToFile, kDanglingLink, kPipe, kFolder };
  struct Plant {
    const char* name;  // below VRV14OLD
    Kind kind;
  };
  struct Case {
    const char* what;
    const char* file;  // the file moved
    std::vector<Plant> plants;
    const char* placed;  // where it goes
  } cases[] = {
      {"a file and a link to nothing at the next number",
       "VRConv15.log",
       {{"VRConv15.log", kFile}, {"VRConv15 (2).log", kDanglingLink}},
       "VRV14OLD\\VRConv15 (3).log"},
      {"a link to another user's file", "VRConv15.log", {{"VRConv15.log", kLinkToFile}}, "VRV14OLD\\VRConv15 (2).log"},
      {"a link to nothing", "VRConv15.log", {{"VRConv15.log", kDanglingLink}}, "VRV14OLD\\VRConv15 (2).log"},
      {"a pipe", "VRConv15.log", {{"VRConv15.log", kPipe}}, "VRV14OLD\\VRConv15 (2).log"},
      {"a folder with content", "VRConv15.log", {{"VRConv15.log", kFolder}}, "VRV14OLD\\VRConv15 (2).log"},
      {"a folder at a program's name", "scmain.exe", {{"scmain.exe", kFolder}}, "VRV14OLD\\scmain (2).exe"},
      {"links to nothing at the numbered names", "axcstver.dat",
       {{"axcstver (2).dat", kDanglingLink}, {"axcstver (3).dat", kDanglingLink}}, "VRV14OLD\\axcstver.dat"},
  };
  const fs::path theirs = dir_.path() / "theirs.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("VRV14OLD"));
    putFile(theirs, "another user's file");
    put(c.file, "moved");
    fs::create_directories(at("VRV14OLD"));
    for (const Plant& p : c.plants) {
      const fs::path where = at(std::string("VRV14OLD/") + p.name);
      switch (p.kind) {
        case kFile: putFile(where, "kept before"); break;
        case kLinkToFile: fs::create_symlink(theirs, where); break;
        case kDanglingLink: fs::create_symlink(dir_.path() / "nothing", where); break;
        case kPipe: ASSERT_EQ(::mkfifo(where.c_str(), 0644), 0); break;
        case kFolder: putFile(where / "notes.txt", "their notes"); break;
      }
    }
    const auto before = [&] {
      std::map<std::string, std::string> seen;
      for (const auto& e : fs::recursive_directory_iterator(at("VRV14OLD"))) {
        const std::string rel = fs::relative(e.path(), data()).generic_string();
        seen[rel] = e.is_symlink()     ? "link " + fs::read_symlink(e.path()).string()
                    : e.is_fifo()      ? "pipe"
                    : e.is_directory() ? "folder"
                                       : readFile(e.path());
      }
      return seen;
    };
    const auto planted = before();
    std::string placed;
    EXPECT_TRUE(vrRemoveConv(c.file, 0, false, &placed));
    EXPECT_EQ(placed, c.placed);
    EXPECT_FALSE(has(c.file));
    auto now = before();
    std::string rel = placed;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    EXPECT_EQ(now[rel], "moved");
    now.erase(rel);
    EXPECT_TRUE(now == planted) << "what was there changed";
    EXPECT_EQ(readFile(theirs), "another user's file");
    EXPECT_TRUE(ui_.reports.empty());
    EXPECT_TRUE(ui_.boxes.empty());
    ui_.reports.clear();
    ui_.boxes.clear();
  }
}

// A file that cannot be moved aside at all (the holding folder's name is
// taken by a file) stays where it is and is named once, in a plain box that
// says what to do; never a crash report, and never a box at each attempt.
TEST_F(HoldingTest, WhatCannotBeMovedAsideIsNamedOnceInAPlainBox) {
  put("VRV14OLD", "not a folder");
  put("axfee.sav", "the firm's");
  ui_.answerBox(IDOK);
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_FALSE(vrRemoveConv("axfee.sav", 0, false));
  EXPECT_FALSE(vrRemoveConv("axfee.sav", RMCONV_QUIET, false));
  EXPECT_EQ(slurp("axfee.sav"), "the firm's");
  EXPECT_TRUE(ui_.reports.empty());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  const MessageBoxRequest& box = ui_.boxes[0];
  EXPECT_EQ(box.kind, 0);
  EXPECT_EQ(box.style & 0xF, static_cast<uint32_t>(MB_OK));
  EXPECT_EQ(box.text.rfind("\"axfee.sav\" could not be moved into the folder VRV14OLD (", 0), 0u) << box.text;
  EXPECT_NE(box.text.find("Nothing was deleted"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("then start the conversion again"), std::string::npos) << box.text;
}

// A file whose bytes equal those of a copy the holding folder keeps under
// its name (or a numbered one) is not kept twice: it leaves the data
// folder, and the caller learns the copy kept. A file that differs still
// takes a new number.
TEST_F(HoldingTest, AFileIdenticalToOneKeptIsNotKeptTwice) {
  put("VRV14OLD/axfee_14.dat", "as found");
  put("VRV14OLD/axfee_14 (2).dat", "as found later");
  put("axfee_14.dat", "as found later");
  std::string placed;
  EXPECT_TRUE(vrRemoveConv("axfee_14.dat", 0, false, &placed));
  EXPECT_EQ(placed, "VRV14OLD\\axfee_14 (2).dat");
  EXPECT_FALSE(has("axfee_14.dat"));
  EXPECT_FALSE(has("VRV14OLD/axfee_14 (3).dat"));
  EXPECT_EQ(slurp("VRV14OLD/axfee_14 (2).dat"), "as found later");
  put("axfee_14.dat", "as found");
  EXPECT_TRUE(vrRemoveConv("axfee_14.dat", 0, false, &placed));
  EXPECT_EQ(placed, "VRV14OLD\\axfee_14.dat");
  EXPECT_FALSE(has("VRV14OLD/axfee_14 (3).dat"));
  put("axfee_14.dat", "as found, then changed");
  EXPECT_TRUE(vrRemoveConv("axfee_14.dat", 0, false, &placed));
  EXPECT_EQ(placed, "VRV14OLD\\axfee_14 (3).dat");
  EXPECT_EQ(slurp("VRV14OLD/axfee_14 (3).dat"), "as found, then changed");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(HoldingTest, AMissingFileIsNoFailureAndAnEmptyPathIs) {
  EXPECT_TRUE(vrRemoveConv("never.dat", 0, false));
  EXPECT_TRUE(vrRemoveConv("nofolder\\never.dat", RMCONV_QUIET, false));
  EXPECT_FALSE(vrRemoveConv("", 0, false));
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(HoldingTest, PathsOutsideTheDataFolderAreRefusedWithEitherSeparator) {
  putFile(dir_.path() / "outside.dat", "outside");
  put("sub/inside.dat", "inside");
  const std::string absolute = (dir_.path() / "outside.dat").string();
  const std::vector<std::string> refused = {
      "..\\outside.dat",
      "../outside.dat",
      "sub\\..\\..\\outside.dat",
      "sub/../../outside.dat",
      "sub\\..",
      "..",
      "C:outside.dat",
      "C:\\outside.dat",
      "\\outside.dat",
      absolute,
      "/" + absolute.substr(1),
      "\\\\server\\share\\x.dat",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    const size_t before = ui_.reports.size();
    ui_.answerReport(IDIGNORE);
    EXPECT_FALSE(vrRemoveConv(path, RMCONV_QUIET, false));
    ASSERT_EQ(ui_.reports.size(), before + 1);
    EXPECT_EQ(reportCode(before), "2005");
  }
  EXPECT_EQ(readFile(dir_.path() / "outside.dat"), "outside");
  EXPECT_EQ(slurp("sub/inside.dat"), "inside");
  EXPECT_FALSE(fs::exists(dir_.path() / "VRV14OLD"));
  EXPECT_FALSE(has("VRV14OLD/outside.dat"));
}

TEST_F(HoldingTest, ANameThatMerelyHoldsTwoDotsIsAPlainName) {
  put("report..old", "r");
  put("sub/x..y.dat", "s");
  EXPECT_TRUE(vrRemoveConv("report..old", RMCONV_QUIET, false));
  EXPECT_TRUE(vrRemoveConv("sub\\x..y.dat", RMCONV_QUIET, false));
  EXPECT_EQ(slurp("VRV14OLD/report..old"), "r");
  EXPECT_EQ(slurp("VRV14OLD/sub/x..y.dat"), "s");
  EXPECT_TRUE(ui_.reports.empty());
}

// Answers each box through a step of its own (after the scripted answer is
// recorded), e.g. to free the file the box asks about.
class StepUi : public ScriptedUi {
 public:
  int messageBox(const MessageBoxRequest& request) override {
    const int answer = ScriptedUi::messageBox(request);
    if (onBox) onBox();
    return answer;
  }
  std::function<void()> onBox;
};

// ---- copyTempNames ----

TEST_F(HoldingTest, TheRenameTableKeepsTheSiblingSlotsInPlace) {
  const std::vector<TempNameRow>& t = tempNameTable();
  ASSERT_EQ(t.size(), 26u);
  for (size_t i = 0; i < t.size(); ++i) {
    const bool slot = i == 4 || i == 5 || i == 12 || i == 13 || i == 21 || i == 25;
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(std::string(t[i].newFile).empty(), slot);
    EXPECT_EQ(std::string(t[i].installedFile).empty(), slot);
  }
  EXPECT_STREQ(t[0].newFile, "APNEW.EXE");
  EXPECT_STREQ(t[6].installedFile, "GLMAIN.EXE");
  EXPECT_STREQ(t[14].displayName, "System Configuration");
  EXPECT_STREQ(t[24].installedFile, "FDX.EXE");
}

// Only a version-15 file takes the installed name; any other (a later
// version's too, which the version-14 program beside it would outlive) is
// named in a counted line and stays under its new name.
TEST_F(HoldingTest, NewProgramFilesTakeTheInstalledNamesOnlyWhenOfVersion15) {
  // Program files as the installer leaves them, by the version-14 writer.
  const v14::Folder folder = v14::Folder::make(data().string(), 15);
  v14::writeProgramFile(folder, "APNEW.EXE", 15);
  v14::writeProgramFile(folder, "APMAIN.EXE", 14);
  v14::writeProgramFile(folder, "GLNEW.EXE", 16);  // a later version's: stays, named
  v14::writeProgramFile(folder, "GLMAIN.EXE", 14);
  v14::writeProgramFile(folder, "SCNEW.EXE", -1);  // no version block: stays, named
  v14::writeProgramFile(folder, "SCMAIN.EXE", 14);
  v14::writeProgramFile(folder, "TANEW.EXE", 15);  // nothing installed yet
  v14::writeProgramFile(folder, "XBNEW.EXE", 15, 1);
  v14::writeProgramFile(folder, "XBMAIN.EXE", 14);
  program("VRV14OLD/XBMAIN.EXE", 13, "earlier xb");  // an earlier run's copy is kept
  std::map<std::string, std::string> before;
  for (const char* name : {"APNEW.EXE", "APMAIN.EXE", "GLNEW.EXE", "GLMAIN.EXE", "SCNEW.EXE", "SCMAIN.EXE",
                           "TANEW.EXE", "XBNEW.EXE", "XBMAIN.EXE", "VRV14OLD/XBMAIN.EXE"})
    before[name] = slurp(name);
  ConvLog log("VRConv15.log");
  setConvLog(&log);

  copyTempNames(false, 0);

  EXPECT_EQ(slurp("APMAIN.EXE"), before["APNEW.EXE"]);
  EXPECT_EQ(slurp("VRV14OLD/APMAIN.EXE"), before["APMAIN.EXE"]);
  EXPECT_FALSE(has("APNEW.EXE"));
  EXPECT_EQ(slurp("GLNEW.EXE"), before["GLNEW.EXE"]);
  EXPECT_EQ(slurp("GLMAIN.EXE"), before["GLMAIN.EXE"]);
  EXPECT_FALSE(has("VRV14OLD/GLMAIN.EXE"));
  EXPECT_EQ(slurp("SCNEW.EXE"), before["SCNEW.EXE"]);
  EXPECT_EQ(slurp("SCMAIN.EXE"), before["SCMAIN.EXE"]);
  EXPECT_FALSE(has("VRV14OLD/SCMAIN.EXE"));
  EXPECT_EQ(slurp("TRMAIN.EXE"), before["TANEW.EXE"]);
  EXPECT_FALSE(has("TANEW.EXE"));
  EXPECT_EQ(slurp("VRV14OLD/XBMAIN.EXE"), before["VRV14OLD/XBMAIN.EXE"]);
  EXPECT_EQ(slurp("VRV14OLD/XBMAIN (2).EXE"), before["XBMAIN.EXE"]);
  EXPECT_EQ(slurp("XBMAIN.EXE"), before["XBNEW.EXE"]);

  EXPECT_EQ(slurp("VRConv15.log"),
            "  Renamed \"APNEW.EXE\" to \"APMAIN.EXE\".\r\n"
            "  \"GLNEW.EXE\" is a Version 16 program file, not the Version 15 one, and was not put in place of "
            "\"GLMAIN.EXE\"; it stays as it is.  Put the Version 15 GLNEW.EXE from the installation in its place and "
            "run the conversion again.\r\n"
            "  \"SCNEW.EXE\" carries no version information, not the Version 15 one, and was not put in place of "
            "\"SCMAIN.EXE\"; it stays as it is.  Put the Version 15 SCNEW.EXE from the installation in its place and "
            "run the conversion again.\r\n"
            "  Renamed \"TANEW.EXE\" to \"TRMAIN.EXE\".\r\n"
            "  Renamed \"XBNEW.EXE\" to \"XBMAIN.EXE\".\r\n");
  EXPECT_EQ(log.messageCount(), 2);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(ui_.reports.empty());
}

// The firm's own copy of its version-14 folder laid over a converted one:
// the installed program twice, in two cases, and the holding folder keeping
// the first run's old program. Both go aside beside it, the new program
// takes the name, and nothing is reported.
TEST_F(HoldingTest, AnInstalledProgramInTwoCasesGoesAsideWhole) {
  program("VRV14OLD/apmain.exe", 14, "first run's old ap");
  program("APMAIN.EXE", 15, "first run's new ap");
  program("apmain.exe", 14, "copied back old ap");
  program("APNEW.EXE", 15, "copied back new ap");
  const std::string kept = slurp("VRV14OLD/apmain.exe");
  const std::string fresh = slurp("APNEW.EXE");
  ConvLog log("VRConv15.log");
  setConvLog(&log);
  copyTempNames(false, 0);
  EXPECT_EQ(slurp("APMAIN.EXE"), fresh);
  EXPECT_FALSE(has("apmain.exe"));
  EXPECT_FALSE(has("APNEW.EXE"));
  EXPECT_EQ(slurp("VRV14OLD/apmain.exe"), kept);
  EXPECT_TRUE(has("VRV14OLD/APMAIN (2).EXE") || has("VRV14OLD/apmain (2).exe"));
  EXPECT_TRUE(has("VRV14OLD/APMAIN (3).EXE") || has("VRV14OLD/apmain (3).exe"));
  EXPECT_EQ(log.messageCount(), 0);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(HoldingTest, InstallModeUsesItsOwnHoldingFolderAndLogsNothing) {
  ConvLog log("VRConv15.log");
  setConvLog(&log);
  program("OLNEW.DLL", 15, "new ol");
  program("VNLINKOL.DLL", 14, "old ol");
  copyTempNames(true, 1234);
  EXPECT_NE(slurp("VNLINKOL.DLL").find("new ol"), std::string::npos);
  EXPECT_NE(slurp("VRV15OLD/VNLINKOL.DLL").find("old ol"), std::string::npos);
  EXPECT_FALSE(has("VRV14OLD"));
  EXPECT_EQ(slurp("VRConv15.log"), "");
}

TEST(InUseMessageTest, EachInstalledFileHasItsMessage) {
  const std::vector<TempNameRow>& t = tempNameTable();
  struct Case {
    size_t row;
    const char* text;
  };
  const Case cases[] = {
      {11,
       "The Veltrano Outlook VN Link file (VNLINKOL.DLL) is in use. To complete the conversion, close "
       "Outlook on all workstations that have VN Link installed."},
      {8,
       "The Veltrano HotDocs Plug-In file (VNLINKHD.DLL) is in use. To complete the conversion, close "
       "HotDocs on all workstations that have the HotDocs Plug-In installed."},
      {16,
       "The Veltrano e-mail program (VRMAPI.EXE) is in use. To complete the conversion, close Veltrano "
       "on all workstations."},
      {17,
       "A common file (VRUINFO.DLL) necessary for all Ardox and Veltrano programs is in use. To "
       "complete the conversion, close all Ardox and Veltrano programs on all workstations."},
      {1,
       "The program file PVX.EXE is in use. To complete the conversion, close Accounts Payable on all "
       "workstations."},
      {23,
       "The program file ARDX.EXE is in use. To complete the conversion, close Ardox on all workstations."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + 1);
    EXPECT_EQ(inUseMessage(t[c.row], false), c.text);
    std::string install = c.text;
    install.replace(install.find("conversion"), 10, "install");
    EXPECT_EQ(inUseMessage(t[c.row], true), install);
  }
}

// A holding folder that is a file keeps every move into it failing, as an
// installed file in use does on Windows.
TEST_F(HoldingTest, AnInstalledFileInUseIsRetriedUntilItIsFree) {
  ConvLog log("VRConv15.log");
  setConvLog(&log);
  program("XBNEW.EXE", 15, "new xb");
  program("XBMAIN.EXE", 14, "old xb");
  put("VRV14OLD", "in the way");
  StepUi ui;
  ui.answerBox(IDRETRY);
  ui.answerBox(IDRETRY);
  int boxes = 0;
  ui.onBox = [&] {
    if (++boxes == 2) fs::remove(at("VRV14OLD"));  // freed while the second box shows
  };
  copyTempNames(false, 0);
  ASSERT_EQ(ui.boxes.size(), 2u);
  const MessageBoxRequest& box = ui.boxes[0];
  EXPECT_EQ(box.kind, 2);
  EXPECT_EQ(box.helpTopic, kInUseHelpTopic);
  EXPECT_EQ(box.ownerHwnd, 0u);
  EXPECT_EQ(box.style & 0xF, uint32_t{MB_RETRYCANCEL});
  EXPECT_EQ(box.text,
            "The program file XBMAIN.EXE is in use. To complete the conversion, close Ardox on all "
            "workstations.");
  EXPECT_NE(slurp("XBMAIN.EXE").find("new xb"), std::string::npos);
  EXPECT_NE(slurp("VRV14OLD/XBMAIN.EXE").find("old xb"), std::string::npos);
  EXPECT_EQ(slurp("VRConv15.log"), "  Renamed \"XBNEW.EXE\" to \"XBMAIN.EXE\".\r\n");
  EXPECT_EQ(log.messageCount(), 0);
}

TEST_F(HoldingTest, CancelKeepsTheNewFileUnderItsNewNameAndCountsALogLine) {
  ConvLog log("VRConv15.log");
  setConvLog(&log);
  program("XBNEW.EXE", 15, "new xb");
  program("XBMAIN.EXE", 14, "old xb");
  program("APNEW.EXE", 15, "new ap");
  put("VRV14OLD", "in the way");
  StepUi ui;
  ui.answerBox(IDCANCEL);  // XBMAIN.EXE; APMAIN.EXE is not there and needs no move
  int boxes = 0;
  ui.onBox = [&] {
    // A loop that knows no Cancel is ended here instead of running on.
    if (++boxes == 3) fs::remove(at("VRV14OLD"));
  };
  const std::vector<std::string> left = copyTempNames(false, 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  // Said once, with how to finish by hand: in the log and for the closing box.
  const std::string note =
      "XBMAIN.EXE was in use and was not replaced: the new program file waits as XBNEW.EXE.  To finish, close "
      "Ardox on all workstations, then move XBMAIN.EXE into the VRV14OLD folder and rename XBNEW.EXE to "
      "XBMAIN.EXE.";
  EXPECT_EQ(left, std::vector<std::string>{note});
  EXPECT_NE(slurp("XBNEW.EXE").find("new xb"), std::string::npos);
  EXPECT_NE(slurp("XBMAIN.EXE").find("old xb"), std::string::npos);
  EXPECT_NE(slurp("APMAIN.EXE").find("new ap"), std::string::npos);
  EXPECT_EQ(log.messageCount(), 1);
  EXPECT_EQ(
      slurp("VRConv15.log"),
      "  Renamed \"APNEW.EXE\" to \"APMAIN.EXE\".\r\n"
      "  " + note + "\r\n");
}

// Files named on disk in small letters: the box and the note name each as
// the person finds it in the folder.
TEST_F(HoldingTest, TheInUseBoxNamesTheFileAsItIsOnDisk) {
  ConvLog log("VRConv15.log");
  setConvLog(&log);
  program("apnew.exe", 15, "new ap");
  program("apmain.exe", 14, "old ap");
  put("VRV14OLD", "in the way");
  StepUi ui;
  ui.answerBox(IDCANCEL);
  const std::vector<std::string> left = copyTempNames(false, 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text,
            "The program file apmain.exe is in use. To complete the conversion, close Accounts Payable on all "
            "workstations.");
  EXPECT_EQ(left, std::vector<std::string>{
                      "apmain.exe was in use and was not replaced: the new program file waits as apnew.exe.  To "
                      "finish, close Accounts Payable on all workstations, then move apmain.exe into the VRV14OLD "
                      "folder and rename apnew.exe to apmain.exe."});
}

TEST_F(HoldingTest, InstallModeAsksInThePlainBoxOwnedByTheInstaller) {
  ConvLog log("VRConv15.log");
  setConvLog(&log);
  program("SUNEW.DLL", 15, "new su");
  program("VRUINFO.DLL", 14, "old su");
  put("VRV15OLD", "in the way");
  ui_.answerBox(IDCANCEL);
  copyTempNames(true, 1234);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  const MessageBoxRequest& box = ui_.boxes[0];
  EXPECT_EQ(box.kind, 0);
  EXPECT_EQ(box.ownerHwnd, 1234u);
  EXPECT_EQ(box.helpTopic, 0);
  EXPECT_EQ(box.text,
            "A common file (VRUINFO.DLL) necessary for all Ardox and Veltrano programs is in use. To "
            "complete the install, close all Ardox and Veltrano programs on all workstations.");
  EXPECT_NE(slurp("SUNEW.DLL").find("new su"), std::string::npos);
  EXPECT_NE(slurp("VRUINFO.DLL").find("old su"), std::string::npos);
  EXPECT_EQ(log.messageCount(), 0);
  EXPECT_EQ(slurp("VRConv15.log"), "");
}

}  // namespace
}  // namespace vr::test
