// The checks before a run as a shared folder meets them: links of the
// firm's own away from the run's paths, and a start refused before
// anything is changed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "conversion/vrprecheck.h"
#include "core/vrcfg.h"
#include "core/vrtemppath.h"
#include "data/vrcfgfile.h"
#include "data/vrctinit.h"
#include "filelists/vrfilelists.h"
#include "platform/vrle.h"
#include "platform/vrpath.h"
#include "support/childwait.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

// A folder link among the firm's documents, a folder on another disk, a
// document hard-linked with one outside and a template that is a link are
// none of the run's: the run converts, leaves them as they are and names
// them in one line of its log.
TEST_F(WizardTest, TheFirmsOwnLinksAwayFromTheRunsPathsDoNotStopIt) {
  makeFolder(true);
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside / "nas");
  std::ofstream(outside / "brief.pdf") << "the brief";
  const fs::path data(folder_->path());
  fs::create_directories(data / "Documents/C/2026");
  std::ofstream(data / "Documents/C/2026/letter.doc") << "a letter";
  fs::create_directory_symlink("2026", data / "Documents/C/latest");
  fs::create_directory_symlink(outside / "nas", data / "Scans");
  fs::create_directories(data / "Docs");
  fs::create_hard_link(outside / "brief.pdf", data / "Docs/brief.pdf");
  fs::create_directories(data / "Templates");
  fs::create_symlink(outside / "brief.pdf", data / "Templates/letter.doc");
  const auto before = contentOf(outside);
  ASSERT_EQ(startSheet(), 0);
  EXPECT_TRUE(runSkippingBackup());
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_EQ(ui_.boxes.back().text, "Data conversion completed.");
  const std::string log = read("VRConv15.log");
  EXPECT_NE(log.find("These links in the data folder are not on the conversion's paths and were left as they "
                     "are: Docs\\brief.pdf, Documents\\C\\latest, Scans, Templates\\letter.doc.\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_CONVERTED);
  EXPECT_TRUE(fs::is_symlink(data / "Documents/C/latest"));
  EXPECT_TRUE(fs::is_symlink(data / "Scans"));
  EXPECT_TRUE(fs::is_symlink(data / "Templates/letter.doc"));
  EXPECT_EQ(fs::hard_link_count(data / "Docs/brief.pdf"), 2u);
  EXPECT_EQ(changedNames(before, contentOf(outside)), "");
  tearDownAfterWizard(1);
}

// Each regular file below a folder (links not followed): relative name ->
// its inode and bytes.
struct FileState {
  ino_t inode = 0;
  std::string bytes;
};
std::map<std::string, FileState> filesBelow(const fs::path& root) {
  std::map<std::string, FileState> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out[e.path().lexically_relative(root).generic_string()] = FileState{st.st_ino, bytes.str()};
  }
  return out;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += "  " + n + "\n";
  return out;
}

// The check before the run asks the run's own steps what each file
// becomes. A whole run of every product: each file of the folder whose
// inode the run changes or takes away (replaced by a rename, moved into
// the holding folder, removed) is one the check calls moved, and each the
// check calls moved that keeps its inode is one of the engine's file pairs
// (the engine swaps a new pair in only where a file's stored layout makes
// it carry the records over, which it reads as it opens the file); a file
// whose bytes change under the same inode is one the check calls written.
TEST_F(WizardTest, TheFilesTheCheckCallsMovedAreThoseTheRunReplaces) {
  makeFolder(true);
  writeEveryProduct();
  ASSERT_EQ(startSheet(), 0);
  ASSERT_TRUE(sheet_.onWizardNext());
  view_.skip = true;
  ui_.answerBox(IDYES);
  for (int i = 0; i < 12; ++i) ui_.answerBox(IDOK);
  const fs::path data = fs::canonical(folder_->path());
  // The files of the folder before the run page made its own.
  const auto found = filesBelow(data);
  {
    RunPage page(sheet_, view_);
    page.init();
    std::set<std::string> moved, written, calledInPlace;
    for (const RunFileUse& use : runFileUses()) {
      // (A native path is relative to the working folder, the data folder.)
      const std::string name = (data / use.native).lexically_normal().lexically_relative(data).generic_string();
      if (use.moves) moved.insert(name);
      if (use.writes) written.insert(name);
      if (use.inPlace) calledInPlace.insert(name);
    }
    ASSERT_FALSE(moved.empty());
    auto before = filesBelow(data);
    std::erase_if(before, [&](const auto& f) { return found.count(f.first) == 0; });
    page.setActive();
    ASSERT_TRUE(page.finish());
    ASSERT_TRUE(page.converted());
    tearDownAfterWizard(1);
    const auto after = filesBelow(data);
    std::set<std::string> replaced, inPlace;
    for (const auto& [name, was] : before) {
      const auto now = after.find(name);
      if (now == after.end() || now->second.inode != was.inode) replaced.insert(name);
      else if (now->second.bytes != was.bytes) inPlace.insert(name);
    }
    std::set<std::string> unnamed, keptNotEngine;
    for (const std::string& name : replaced)
      if (!moved.count(name)) unnamed.insert(name);
    EXPECT_EQ(joined(unnamed), "") << "replaced or taken away, but not called moved";
    auto enginePair = [](const std::string& name) {
      const std::string file = fs::path(name).filename().string();
      const auto& pairs = ctreeFileList();
      return std::any_of(pairs.begin(), pairs.end(), [&](const std::string& p) { return sameNameNoCase(p, file); });
    };
    for (const std::string& name : moved) {
      if (replaced.count(name)) continue;
      if (!enginePair(name)) keptNotEngine.insert(name);
    }
    EXPECT_EQ(joined(keptNotEngine), "") << "called moved, but kept by the run";
    EXPECT_FALSE(replaced.empty());
    std::set<std::string> unchecked;
    for (const std::string& name : inPlace)
      if (!written.count(name)) unchecked.insert(name);
    EXPECT_EQ(joined(unchecked), "") << "written in place, but not checked writable";
    // A file of more than one name is judged by it: every file but the
    // engine's pairs (given a copy of their own before a step writes them)
    // that keeps its inode and changes its bytes is called written in place.
    std::set<std::string> notCalledInPlace;
    for (const std::string& name : inPlace)
      if (!calledInPlace.count(name) && !enginePair(name)) notCalledInPlace.insert(name);
    EXPECT_EQ(joined(notCalledInPlace), "") << "written in place, but not called so";
  }
}

// The bytes of a keyed configuration file: the header, the records (key,
// type, value), then the end mark given.
std::string cfgBytes(const std::vector<std::tuple<std::string, uint8_t, std::string>>& records, int32_t end = 0) {
  std::string out;
  auto le32 = [&out](int32_t v) { le::append32(out, static_cast<uint32_t>(v)); };
  le32(1);
  le32(3);
  for (const auto& [key, type, value] : records) {
    le32(static_cast<int32_t>(key.size()) + 1);
    out += key;
    out.push_back('\0');
    le32(static_cast<int32_t>(value.size()) + 5);
    out.push_back(static_cast<char>(type));
    out += value;
  }
  le32(end);
  return out;
}

// Folders the checks before the run once refused, though the run does
// nothing with them that would fail, converted by an ordinary account: a
// sticky group folder of another owner whose files the run writes in place
// are another account's, group writable; the firm's own links at the top
// of the data folder on none of the run's lists; a configuration file the
// store reads (a data-folder id not of 5 characters, or none, is made
// again). Each converts; what the run writes in place keeps its inode; the
// links stay as they were.
TEST_F(WizardTest, FoldersTheChecksOnceRefusedConvert) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  const std::string idKey = "VR|QETEMPDIR|DATADIRID";
  const auto next = std::make_tuple(std::string("VR|QETEMPDIR|NEXTMACHINEID"), uint8_t{32}, std::string("\3\0\0\0", 4));
  const std::string sound = cfgBytes({{idKey, 20, std::string("ABCDE\0", 6)}, next});
  const fs::path outside = dir_.path() / "outside";
  enum Plant { kNone, kHardLink, kOutsideLink, kDangling };
  struct Case {
    const char* name;
    bool sticky;           // the folder 3775 of another owner, the files written in place another account's
    Plant plant;           // a link of the firm's own at the top of the data folder
    std::string cfg;       // "vrcfg.dat"
    const char* id;        // the id read from it; empty: made again
  } cases[] = {
      {"a sticky group folder", true, kNone, sound, "ABCDE"},
      {"a hard link of the firm's own", false, kHardLink, sound, "ABCDE"},
      {"a link to a file outside", false, kOutsideLink, sound, "ABCDE"},
      {"a dangling link", false, kDangling, sound, "ABCDE"},
      // (Every form the store reads is in the configuration file's own
      // tests; here one of each kind, through a whole run.)
      {"an id of 4 characters", false, kNone, cfgBytes({{idKey, 20, std::string("ABCD\0", 5)}, next}), ""},
      {"only the next machine number", false, kNone, cfgBytes({next}), ""},
      {"an end mark of -1", false, kNone, cfgBytes({{idKey, 20, std::string("ABCDE\0", 6)}, next}, -1) + "stale",
       "ABCDE"},
  };
  const std::vector<std::string> theirs = {"vrcfg.dat",   "k5config.dat", "k5log.dat",
                                           "k5client.dat", "k5client.idx", "vlo3lst.dat"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeFolder(true);
    // The ledger and case management write the files named in place.
    if (c.sticky) {
      v14::writeSampleLedger(*folder_);
      v14::writeCaseMgmtFiles(*folder_);
      v14::writeProgramFile(*folder_, "glmain.exe", 14, 0);
      v14::writeProgramFile(*folder_, "GLNEW.EXE", 15, 1);
    }
    const fs::path data(folder_->path());
    std::ofstream(data / "vrcfg.dat", std::ios::binary) << c.cfg;
    fs::remove_all(outside);
    fs::create_directories(outside);
    std::ofstream(outside / "theirs.txt") << "another user's file";
    std::ofstream(data / "Firm Notes.txt") << "the firm's notes";
    switch (c.plant) {
      case kNone: break;
      case kHardLink: fs::create_hard_link(data / "Firm Notes.txt", data / "hardlink.txt"); break;
      case kOutsideLink: fs::create_symlink(outside / "theirs.txt", data / "outside-link.dat"); break;
      case kDangling: fs::create_symlink(data / "gone.txt", data / "x.lnk"); break;
    }
    // The account's own folder and files, but the folder and the files named
    // in the sticky case.
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(data))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    std::map<std::string, ino_t> inodes;
    if (c.sticky) {
      ASSERT_EQ(::chown(data.c_str(), 0, 65534), 0);
      ASSERT_EQ(::chmod(data.c_str(), 03775), 0);
      for (const std::string& name : theirs) {
        ASSERT_TRUE(has(name)) << name;
        ASSERT_EQ(::chown((data / name).c_str(), 0, 65534), 0);
        ASSERT_EQ(::chmod((data / name).c_str(), 0664), 0);
        struct stat st;
        ASSERT_EQ(::stat((data / name).c_str(), &st), 0) << name;
        inodes[name] = st.st_ino;
      }
    }
    std::vector<std::pair<fs::path, fs::perms>> opened;
    for (fs::path p = data.parent_path(); p != p.root_path() && p != fs::temp_directory_path(); p = p.parent_path()) {
      opened.emplace_back(p, fs::status(p).permissions());
      fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    }
    const auto outsideBefore = contentOf(outside);
    ui_.boxes.clear();
    const int failed = runAsNobody(
        [&] {
          // As the program opens the configuration file at its start.
          installCfgFileOpener();
          setDataFolderId("");
          VrCfg cfg;
          cfg.create("vrcfg.dat", false);
          if (!cfg.damage().empty()) return 2;
          setVrCfg(&cfg);
          std::string name;
          QETempDirNameGenerator::initialize(&name);
          if (name.size() != 8 || (*c.id != '\0' && name.compare(0, 5, c.id) != 0)) return 3;
          if (startSheet() != 0) return 4;
          if (!runSkippingBackup(12)) return 5;
          const std::vector<std::string> texts = boxTexts();
          if (texts.empty() || texts.back() != "Data conversion completed.") return 6;
          if (initStats() != 1) return 7;
          if (productStatus(PROD_SYSCONFIG) != STAT_CONVERTED) return 8;
          if (c.sticky && (productStatus(PROD_LEDGER) != STAT_CONVERTED || productStatus(PROD_CASEMGMT) != STAT_CONVERTED))
            return 9;
          tearDownAfterWizard(1);
          setVrCfg(nullptr);
          return 0;
        },
        120000);
    EXPECT_EQ(failed, 0);
    for (const auto& [p, perms] : opened) fs::permissions(p, perms);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    // Written in place: the same files.
    const auto after = filesBelow(data);
    for (const auto& [name, inode] : inodes) {
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_EQ(after.at(name).inode, inode) << name;
    }
    // The firm's links and notes as they were.
    EXPECT_EQ(read("Firm Notes.txt"), "the firm's notes");
    EXPECT_EQ(changedNames(outsideBefore, contentOf(outside)), "");
    switch (c.plant) {
      case kNone: break;
      case kHardLink: EXPECT_EQ(fs::hard_link_count(data / "hardlink.txt"), 2u); break;
      case kOutsideLink: EXPECT_TRUE(fs::is_symlink(data / "outside-link.dat")); break;
      case kDangling: EXPECT_TRUE(fs::is_symlink(data / "x.lnk")); break;
    }
    // The id is in the file: the next start reads it.
    std::string id;
    {
      installCfgFileOpener();
      setDataFolderId("");
      VrCfg cfg;
      cfg.create("vrcfg.dat", false);
      EXPECT_EQ(cfg.damage(), "");
      id = dataFolderId();
      setDataFolderId("");
    }
    EXPECT_EQ(id.size(), 5u) << id;
    if (*c.id != '\0') EXPECT_EQ(id, c.id);
    if (HasFatalFailure()) break;
  }
}

// A start refused because the holding folder is a link writes nothing: no
// log, no style sheet, no file moved into the holding folder (the task file
// stays where it was), and no error report; the box names the link.
TEST_F(WizardTest, ARefusedStartLeavesTheFolderAsItWas) {
  makeFolder(true);
  const fs::path outside = dir_.path() / "theirs";
  fs::create_directories(outside);
  const fs::path data(folder_->path());
  fs::create_directory_symlink(outside, data / "VRV14OLD");
  ASSERT_EQ(startSheet(), 0);
  ASSERT_TRUE(sheet_.onWizardNext());
  // As the sheet's start left it (the task file holds this program's login).
  const auto before = contentOf(data);
  ui_.boxes.clear();
  ui_.answerBox(IDOK);
  {
    RunPage page(sheet_, view_);
    EXPECT_TRUE(runPage(page));
    EXPECT_FALSE(page.converted());
  }
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text.rfind("The conversion cannot start", 0), 0u) << ui_.boxes[0].text;
  EXPECT_NE(ui_.boxes[0].text.find("\nVRV14OLD  (a symbolic link)"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_EQ(changedNames(before, contentOf(data)), "");
  tearDownAfterWizard(1);
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_EQ(ui_.boxes.size(), 1u);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(has("vrtask.dat"));
  for (const char* made : {"VRConv15.log", "vrerror.xsl", "cvreorg.log", "backup"})
    EXPECT_FALSE(has(made)) << made;
}

// The sample's System Configuration with billing and the ledger (its old
// and delivered programs) of the writer.
void writeBillingAndLedger(v14::Folder& folder) {
  v14::writeSampleBilling(folder);
  v14::writeSampleLedger(folder);
  v14::writeProgramFile(folder, "glmain.exe", 14, 0);
  v14::writeProgramFile(folder, "GLNEW.EXE", 15, 1);
}

// A file of the run's paths with a second name outside the data folder (a
// snapshot made with hard links) stops the run only where the run writes
// that file in place, so that the other name would see the change: then
// the box names it with why and advises a copy of its own, never its
// removal, and nothing is changed. A file the run only reads, replaces by
// a rename or converts (a c-tree pair is given a copy of its own before a
// step opens it) is converted, and its other name keeps the old bytes.
TEST_F(WizardTest, AFileOfMoreThanOneNameStopsTheRunOnlyWhereItIsWrittenInPlace) {
  const fs::path snapshot = dir_.path() / "snapshot";
  // Gives the data folder's file a second name in the snapshot; its bytes.
  auto linkOut = [&](const std::string& file) {
    const fs::path other = snapshot / file;
    fs::create_directories(other.parent_path());
    EXPECT_EQ(::link((fs::path(folder_->path()) / file).c_str(), other.c_str()), 0) << file;
    return read(file);
  };
  auto otherBytes = [&](const std::string& file) {
    std::ifstream in(snapshot / file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  // Written in place: the run, or its start, stops before anything changes.
  struct Refused {
    const char* what;
    const char* file;
    bool atStart;
  };
  const Refused refused[] = {
      {"the ledger's settings, written in place by its step", "k5config.dat", false},
      {"the task file, written in place from the start", "vrtask.dat", true},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    makeFolder(true);
    writeBillingAndLedger(*folder_);
    if (!has(c.file)) v14::writeFile(*folder_, c.file, "");
    fs::remove_all(snapshot);
    const std::string old = linkOut(c.file);
    ui_.boxes.clear();
    ui_.answerBox(IDOK);
    std::string why;
    if (c.atStart) {
      EXPECT_EQ(startSheet(), kSheetEarlyEnd);
      why = "  (a file with more than one name, which the conversion opens to change in place, so its other names "
            "would change with it)";
    } else {
      ASSERT_EQ(startSheet(), 0);
      ASSERT_TRUE(sheet_.onWizardNext());
      RunPage page(sheet_, view_);
      EXPECT_TRUE(runPage(page));
      EXPECT_FALSE(page.converted());
      why = "  (a file with more than one name, which the conversion writes in place)";
    }
    ASSERT_EQ(ui_.boxes.size(), 1u);
    const std::string& text = ui_.boxes[0].text;
    EXPECT_NE(text.find(c.file + why), std::string::npos) << text;
    EXPECT_NE(text.find("other names would change with it"), std::string::npos) << text;
    EXPECT_NE(text.find("a copy of its own"), std::string::npos) << text;
    EXPECT_EQ(text.find("remove"), std::string::npos) << text;
    if (!c.atStart) tearDownAfterWizard(1);
    EXPECT_TRUE(ui_.reports.empty());
    EXPECT_EQ(fs::hard_link_count(snapshot / c.file), 2u);
    EXPECT_EQ(otherBytes(c.file), old);
  }

  // Read, replaced by a rename or converted by a step: one whole run that
  // converts every product, each other name keeping what it held.
  const char* const kept[] = {
      "k5client.dat",       // only read for the backup
      "axcustom.dat",       // billing's settings, replaced by a rename
      "vraccess.dat",       // a c-tree file whose records are copied into a new pair
      "GL/ONE/k5mstr.dat",  // a c-tree file converted where it is
  };
  makeFolder(true);
  writeBillingAndLedger(*folder_);
  fs::remove_all(snapshot);
  std::map<std::string, std::string> old;
  for (const char* file : kept) old[file] = linkOut(file);
  ui_.boxes.clear();
  ASSERT_EQ(startSheet(), 0);
  EXPECT_TRUE(runSkippingBackup(12));
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_EQ(ui_.boxes.back().text, "Data conversion completed.");
  tearDownAfterWizard(1);
  EXPECT_TRUE(ui_.reports.empty());
  restartEngine();
  EXPECT_EQ(initStats(), 1);
  for (int code : {PROD_SYSCONFIG, PROD_BILLING, PROD_LEDGER}) EXPECT_EQ(productStatus(code), STAT_CONVERTED) << code;
  const std::string log = read("VRConv15.log");
  EXPECT_NE(log.find("These files on the conversion's paths have other names (copies made with hard links); the "
                     "conversion writes none of them where it is, and their other names keep them as they are: "
                     "GL\\ONE\\k5mstr.dat, axcustom.dat, k5client.dat, vraccess.dat.\r\n"),
            std::string::npos)
      << log;
  for (const char* file : kept) {
    SCOPED_TRACE(file);
    EXPECT_EQ(otherBytes(file), old[file]);
    // The file only read is still the one file of two names.
    EXPECT_EQ(fs::hard_link_count(snapshot / file), std::string(file) == "k5client.dat" ? 2u : 1u);
  }
  // The converted files changed under the data folder's names only.
  for (const char* file : {"axcustom.dat", "vraccess.dat", "GL/ONE/k5mstr.dat"}) EXPECT_NE(read(file), old[file]) << file;
  EXPECT_EQ(read("k5client.dat"), old["k5client.dat"]);
}

// A file the start itself opens to change, with a second name: named for
// what it is, with how to give it a copy of its own.
TEST_F(WizardTest, AHardLinkedFileTheStartChangesIsNeverAdvisedAway) {
  makeFolder(true);
  const fs::path snapshot = dir_.path() / "snapshot";
  fs::create_directories(snapshot);
  const fs::path data(folder_->path());
  ASSERT_EQ(::link((data / "vruser.dat").c_str(), (snapshot / "vruser.dat").c_str()), 0);
  ui_.answerBox(IDOK);
  EXPECT_EQ(startSheet(), kSheetEarlyEnd);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("vruser.dat  (a file with more than one name"), std::string::npos)
      << ui_.boxes[0].text;
  EXPECT_NE(ui_.boxes[0].text.find("a copy of its own"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_EQ(ui_.boxes[0].text.find("put the real file"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_EQ(ui_.boxes[0].text.find("remove"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_TRUE(ui_.reports.empty());
}

// A case-management area whose name climbs out of the data folder, where a
// folder of that name holds the area's files: nothing there is backed up,
// opened or changed; the area is named in the log and every other file is
// backed up and converted.
TEST_F(WizardTest, AnAreaWhoseNameLeavesTheDataFolderIsNamedAndTheRestConverts) {
  makeFolder(true);
  v14::writeCaseMgmtFiles(*folder_);
  const fs::path data(folder_->path());
  const fs::path theirs = data.parent_path() / "PI";
  fs::copy(data / "PI", theirs, fs::copy_options::recursive);
  std::string list = read("vlo3lst.dat");
  const size_t at = list.find(std::string("PI\0Personal", 11));
  ASSERT_NE(at, std::string::npos);
  list.replace(at, 2, "..\\PI");
  std::ofstream(data / "vlo3lst.dat", std::ios::binary | std::ios::trunc) << list;
  const auto before = contentOf(theirs);
  ASSERT_EQ(startSheet(), 0);
  ASSERT_TRUE(sheet_.onWizardNext());
  for (int i = 0; i < 12; ++i) ui_.answerBox(IDOK);
  {
    RunPage page(sheet_, view_);
    ASSERT_TRUE(runPage(page));
    EXPECT_TRUE(page.converted());
  }
  ASSERT_EQ(dialogs_.backups, 1);
  for (const std::string& n : dialogs_.listed) EXPECT_EQ(n.find(".."), std::string::npos) << n;
  const std::vector<std::string> texts = boxTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().rfind("Data conversion completed with", 0), 0u) << ::testing::PrintToString(texts);
  const std::string log = read("VRConv15.log");
  EXPECT_NE(log.find("(..\\pi): its name leaves the data folder; none of its files were converted."), std::string::npos)
      << log;
  EXPECT_EQ(changedNames(before, contentOf(theirs)), "");
  tearDownAfterWizard(1);
}


// The start's steps, from the first, as another user of the shared folder
// meets them: a link to a folder or file of theirs, or a pipe, put before
// the start at each name a step of the start looks at, reads, writes or
// removes (the task file, the stopped backup's and restore's work files and
// their folder, the markers, the archive). The start never acts through the
// link, never waits on the pipe and never removes either: what the link
// names is unchanged, and each step that cannot use the name says so in
// plain words or goes on without it; no crash report.
TEST_F(WizardTest, NamesPlantedBeforeTheStartAreNeitherFollowedNorWaitedOn) {
  enum class Plant { kFolderLink, kFileLink, kPipe };
  struct Case {
    const char* name;  // relative to the data folder
    Plant plant;
    int result;                        // the start's
    std::vector<std::string> boxes;    // how each box shown begins
  };
  const std::string foreign = "\"backup\\vrconv15.rst\" is not taken for the marker of an interrupted restore: ";
  const std::string cannot = "The conversion cannot start: it opens this file to change it before anything else, "
                             "and cannot:\n\n    ";
  const std::vector<Case> cases = {
      {"backup", Plant::kFolderLink, 0, {foreign + "it is reached through the symbolic link backup."}},
      {"BACKUP", Plant::kFolderLink, 0, {foreign + "it is reached through the symbolic link BACKUP."}},
      {"CX00001.$$$", Plant::kFileLink, 0, {}},
      {"ARQ.TMP", Plant::kFileLink, 0, {}},
      {"backup/vrconv15.tmp", Plant::kFileLink, 0, {}},
      {"backup/vrconv15.rst.new", Plant::kFileLink, 0, {}},
      {"backup/vrconv15.rst", Plant::kFileLink, 0, {foreign + "it is a symbolic link."}},
      {"backup/vrconv15.run", Plant::kFileLink, kSheetEarlyEnd,
       {"The run marker \"backup\\vrconv15.run\" cannot be used: it is a symbolic link."}},
      {"backup/vrconv15.arq", Plant::kFileLink, 0,
       {"The backup of the data to be converted, \"backup\\vrconv15.arq\", is damaged: it is a symbolic link"}},
      {"vrtask.dat", Plant::kFileLink, kSheetEarlyEnd, {cannot + "vrtask.dat  (a link, "}},
      {"vlo3lst.dat", Plant::kFileLink, kSheetEarlyEnd, {cannot + "vlo3lst.dat  (a link, "}},
      {"CX00001.$$$", Plant::kPipe, 0, {}},
      {"ARQ.TMP", Plant::kPipe, 0, {}},
      {"backup/vrconv15.tmp", Plant::kPipe, 0, {}},
      {"backup/vrconv15.rst.new", Plant::kPipe, 0, {}},
      {"backup/vrconv15.rst", Plant::kPipe, 0, {foreign + "it is not a file."}},
      {"vrtask.dat", Plant::kPipe, kSheetEarlyEnd, {cannot + "vrtask.dat  (not a file)"}},
      {"vlo3lst.dat", Plant::kPipe, kSheetEarlyEnd, {cannot + "vlo3lst.dat  (not a file)"}},
      {"vruser.dat", Plant::kPipe, kSheetEarlyEnd, {cannot + "vruser.dat  (not a file)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.plant == Plant::kPipe ? " a pipe" : " a link"));
    makeFolder(false);
    const fs::path data(folder_->path());
    const fs::path outside = dir_.path() / "theirs";
    fs::remove_all(outside);
    fs::create_directories(outside);
    for (const char* name : {"CX00001.$$$", "vrconv15.tmp", "vrconv15.rst.new", "letter.doc"})
      std::ofstream(outside / name) << "theirs: " << name;
    const fs::path at = data / c.name;
    fs::create_directories(at.parent_path());
    fs::remove(at);
    switch (c.plant) {
      case Plant::kFolderLink: fs::create_directory_symlink(outside, at); break;
      case Plant::kFileLink: fs::create_symlink(outside / "letter.doc", at); break;
      case Plant::kPipe: ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); break;
    }
    const auto before = contentOf(outside);
    ui_.boxes.clear();
    for (size_t i = 0; i < c.boxes.size(); ++i) ui_.answerBox(IDOK);
    ::alarm(60);  // a pipe waited on fails the test instead of hanging it
    const int result = startSheet();
    ::alarm(0);
    EXPECT_EQ(result, c.result);
    const std::vector<std::string> shown = boxTexts();
    ASSERT_EQ(shown.size(), c.boxes.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].rfind(c.boxes[i], 0), 0u) << shown[i];
    EXPECT_EQ(changedNames(before, contentOf(outside)), "");
    struct stat st;
    ASSERT_EQ(::lstat(at.c_str(), &st), 0) << "the name planted was removed";
    EXPECT_TRUE(c.plant == Plant::kPipe ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    EXPECT_TRUE(ui_.reports.empty());
    tearDownAfterWizard(result == 0 ? 1 : kSheetEarlyEnd);
    ui_.reports.clear();
  }
}


// A group folder with the sticky bit (3775) that the user's account does
// not own, holding files of another account the run only moves (a step's
// retired file, the program files put in place and the ones they replace):
// the kernel would refuse each move half way through the run. The write
// check names every one of them before anything changes; files of the
// account's own pass. The clean-up's files of the other account are not
// named: the clean-up only tidies them, and logs what it cannot move.
TEST_F(WizardTest, AStickyFolderRefusesTheFilesTheRunMovesBeforeAnythingChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  makeFolder(false);
  const std::vector<std::string> theirs = {"percents.rwr", "glmain.exe", "GLNEW.EXE", "apmain.exe", "APNEW.EXE"};
  const std::vector<std::string> tidied = {"RESTART.BAT", "vrwork.tmp", "vrhelp.gid", "vrsetup.old", "vrerror.log"};
  for (const std::string& name : theirs) v14::writeFile(*folder_, name, "of another account");
  for (const std::string& name : tidied) v14::writeFile(*folder_, name, "of another account");
  for (const auto& [name, major] : {std::pair{"glmain.exe", 14}, std::pair{"GLNEW.EXE", 15},
                                    std::pair{"apmain.exe", 14}, std::pair{"APNEW.EXE", 15}})
    v14::writeProgramFile(*folder_, name, major, 0);
  // Files of the account's own that the run converts, moves or backs up.
  for (const char* name : {"vruser.dat", "axcustom.dat", "vrsetup.ini", "SCNEW.EXE", "scmain.exe"})
    v14::writeFile(*folder_, name, "the account's own");
  for (int code : {PROD_SYSCONFIG, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES}) productStatus(code) = STAT_CONVERT;
  const fs::path data(folder_->path());
  // Everything the account's own, but the folder and the files named.
  ASSERT_EQ(::chown(data.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(data.c_str(), 03775), 0);
  for (const auto& e : fs::recursive_directory_iterator(data))
    ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
  for (const std::vector<std::string>* names : {&theirs, &tidied})
    for (const std::string& name : *names) {
      ASSERT_TRUE(has(name)) << name;
      ASSERT_EQ(::chown((data / name).c_str(), 0, 65534), 0);
      ASSERT_EQ(::chmod((data / name).c_str(), 0664), 0);
    }
  // The account reaches the data folder by its full path, as the clean-up
  // looks for its files.
  std::vector<std::pair<fs::path, fs::perms>> opened;
  for (fs::path p = data.parent_path(); p != p.root_path() && p != fs::temp_directory_path(); p = p.parent_path()) {
    opened.emplace_back(p, fs::status(p).permissions());
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  }
  const auto before = contentOf(data);
  ui_.boxes.clear();
  ui_.answerBox(IDOK);
  const int failed = runAsNobody([&] {
    if (checkWriteAccess()) return 1;
    if (ui_.boxes.size() != 1) return 2;
    const std::string& text = ui_.boxes[0].text;
    if (text.find("sticky bit") == std::string::npos || text.find("Nothing was changed.") == std::string::npos)
      return 3;
    size_t lines = 0;
    for (size_t at = text.find("\n    "); at != std::string::npos; at = text.find("\n    ", at + 1)) ++lines;
    if (lines != theirs.size()) return 10 + static_cast<int>(lines);
    for (const std::string& name : theirs)
      if (text.find("\n    " + name + "\n") == std::string::npos) return 4;
    for (const std::string& name : tidied)
      if (text.find(name) != std::string::npos) return 5;
    return 0;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(changedNames(before, contentOf(data)), "");
  // The account's own files, as the account that runs the conversion: no
  // refusal.
  for (const std::string& name : theirs) ASSERT_EQ(::chown((data / name).c_str(), 65534, 65534), 0);
  EXPECT_EQ(runAsNobody([&] { return checkWriteAccess() ? 0 : 1; }), 0);
  for (const auto& [p, perms] : opened) fs::permissions(p, perms);
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
}


// Whatever stands at the earlier log's place in the holding folder (a
// folder with content, a pipe) stays as it is: the
// earlier log takes the next free numbered name beside it and the run goes
// on. Only a log that cannot be moved at all (the holding folder's name is
// a file) stops the run, in plain words that name the place, before
// anything changes; the earlier log stays; no crash report.
TEST_F(WizardTest, AnEarlierLogTakesTheNextFreeNameAndOnlyOneThatCannotMoveIsNamed) {
  enum Kind { kFolder, kPipe };
  for (const Kind kind : {kFolder, kPipe}) {
    SCOPED_TRACE(kind);
    makeFolder(false);
    v14::writeFile(*folder_, "VRConv15.log", "the earlier run's log");
    const fs::path at = folder_->file("VRV14OLD/VRConv15.log");
    fs::create_directories(at.parent_path());
    if (kind == kFolder) v14::writeFile(*folder_, "VRV14OLD\\VRConv15.log\\notes.txt", "the firm's notes");
    if (kind == kPipe) ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
    ASSERT_EQ(startSheet(), 0);
    ui_.boxes.clear();
    ui_.answerBox(IDOK);
    {
      RunPage page(sheet_, view_);
      EXPECT_TRUE(runPage(page));
    }
    EXPECT_EQ(read("VRV14OLD/VRConv15 (2).log"), "the earlier run's log");
    if (kind == kFolder) EXPECT_EQ(read("VRV14OLD/VRConv15.log/notes.txt"), "the firm's notes");
    if (kind == kPipe) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(at)));
    EXPECT_EQ(boxTexts().back().find("The conversion log of an earlier run"), std::string::npos) << boxTexts().back();
    EXPECT_TRUE(ui_.reports.empty());
    tearDownAfterWizard(1);
  }
  makeFolder(false);
  v14::writeFile(*folder_, "VRConv15.log", "the earlier run's log");
  v14::writeFile(*folder_, "VRV14OLD", "not a folder");
  ASSERT_EQ(startSheet(), 0);
  const auto before = contentOf(folder_->path());
  ui_.boxes.clear();
  ui_.answerBox(IDOK);
  {
    RunPage page(sheet_, view_);
    EXPECT_TRUE(runPage(page));
    EXPECT_FALSE(page.converted());
  }
  // (The run's write check finds the folder's name taken first.)
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("\n    VRV14OLD\n"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_NE(ui_.boxes[0].text.find("Nothing was changed."), std::string::npos) << ui_.boxes[0].text;
  EXPECT_EQ(read("VRConv15.log"), "the earlier run's log");
  EXPECT_EQ(changedNames(before, contentOf(folder_->path())), "");
  EXPECT_TRUE(ui_.reports.empty());
  tearDownAfterWizard(1);
}

// Files the start opens to change before the run's write check, owned by
// another account and readable only (0644): the start names the file and
// what to do in a plain box and ends before it changes anything; no crash
// report, no bare error number.
TEST_F(WizardTest, FilesTheStartChangesThatTheAccountMayNotChangeAreNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  for (const char* name : {"vrtask.dat", "vlo3lst.dat", "vruser.dat"}) {
    SCOPED_TRACE(name);
    makeFolder(false);
    for (const char* file : {"vlo3lst.dat", "vruser.dat", "vrtask.dat"})
      if (!has(file)) v14::writeFile(*folder_, file, "");
    const fs::path data(folder_->path());
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(data))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(::chown((data / name).c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((data / name).c_str(), 0644), 0);
    const std::string theirs = read(name);
    ui_.boxes.clear();
    ui_.answerBox(IDOK);
    const int failed = runAsNobody([&] {
      if (sheet_.start() != kSheetEarlyEnd) return 1;
      if (ui_.boxes.size() != 1 || !ui_.reports.empty()) return 2;
      const std::string& text = ui_.boxes[0].text;
      if (text.rfind("The conversion cannot start: it opens this file to change it", 0) != 0) return 3;
      if (text.find(std::string("\n    ") + name + "  (your user account may not change it)\n") == std::string::npos)
        return 4;
      if (text.find("Have your System Administrator give your user account permission") == std::string::npos)
        return 5;
      return 0;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(read(name), theirs);
  }
}

}  // namespace
}  // namespace vr::test
