// The case-management lists: the backup and c-tree names taken from the
// catalogue, the process-wide c-tree list and the restore-removal list.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "casemgmt/vlfilelist.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrprecheck.h"
#include "filelists/vrfilelists.h"
#include "convlists_fixture.h"
#include "platform/vrfind.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

using Names = FileNameList;

// The bytes of a catalogue file, laid out independently of its reader.
class CatalogueBytes {
 public:
  // Appends the text and one zero byte as its end, so an empty string takes one byte. Like the
  // other writers it returns the object, and the order of the chained calls is the order of the
  // fields.
  CatalogueBytes& str(const std::string& s) {
    bytes_ += s;
    bytes_.push_back('\0');
    return *this;
  }
  // Writes four bytes, lowest first: 1000 (0x3E8) becomes E8 03 00 00. The shift is done on the
  // unsigned value, so a negative number gives its two's-complement bytes.
  CatalogueBytes& i32(int32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes_.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
    return *this;
  }
  // An area is its name, title and document folder, then the file count, then a name, a title and
  // a zero number for each file. The count is taken from the list itself, so it always agrees with
  // the entries that follow.
  CatalogueBytes& area(const std::string& name, const std::vector<std::string>& files) {
    str(name).str(name + " title").str(name + "\\DOCS\\").i32(static_cast<int32_t>(files.size()));
    for (const std::string& f : files) str(f).str(f + " title").i32(0);
    return *this;
  }
  // Appends the part that follows the last area and returns everything. It adds to the stored
  // bytes, so it is called once, after all areas.
  std::string done() {
    bytes_.push_back('N');
    i32(2).str("Client").str("Timekeeper").i32(0).i32(0).i32(1000).str("");
    return bytes_;
  }

 private:
  std::string bytes_;
};

// Builds a whole catalogue: the tag, the number of areas, the areas in the order given, then the
// closing part. Tests write the result to vlo3lst.dat.
std::string catalogue(const std::vector<std::pair<std::string, std::vector<std::string>>>& areas) {
  CatalogueBytes b;
  b.str("VRXV15A").i32(static_cast<int32_t>(areas.size()));
  for (const auto& [name, files] : areas) b.area(name, files);
  return b.done();
}

// The 18 system files in system-file order (the catalogue adds the last one
// itself when it is missing).
const std::vector<std::string> kSystemFiles = {
    "VLCLIENT", "VLJRNL",  "VLCAL",    "VLDOCMGT", "VLFEE",   "VLCOST",   "VLRELATE", "VLCALCOD", "VLEMPL",
    "VLCAT",    "VLTCODE", "VLTBCODE", "VLLOC",    "VLMACRO", "VLSECCAS", "VLRELLNK", "VLAUDIT",  "VLEJOT"};

std::vector<std::string> systemPlus(std::initializer_list<std::string> more) {
  std::vector<std::string> out = kSystemFiles;
  out.insert(out.end(), more);
  return out;
}

// The catalogue object and the c-tree list are process-wide, so both are emptied after each test.
// Otherwise a catalogue set by one test would add its names to the lists of the next.
class VLListsTest : public ConvListsTest {
 protected:
  void TearDown() override {
    setVLFileList(nullptr);
    ctreeFileList().clear();
  }
  // 18 system files and one in LITIG make 19 files, which is 38 names once each has a data and an
  // index file. The counts in the tests below rest on this.
  static void twoAreas() {
    writeAll("vlo3lst.dat", catalogue({{"VLSYSTEM", kSystemFiles}, {"LITIG", {"VLCLAIMS"}}}));
  }
};

// The entries that come first in the backup list, with or without the report files. The tests
// compare whole lists, so the order here matters as much as the names.
const Names kVLFixedBackup = {"VLArc*.DAT",
                              "VLArc*.IDX",
                              "VLBR.DAT",
                              "VLHDAY.DAT",
                              "VLHDAYD.DAT",
                              "VLSYSTEM\\VLIMPDFN.DAT",
                              "VLSYSTEM\\VLIMPDFN.IDX",
                              "VLSYSTEM\\VLIMPTFM.DAT",
                              "VLSYSTEM\\VLIMPTFM.IDX",
                              "VLSYSTEM\\VLSYNCAX.DAT",
                              "VLSYSTEM\\VLSYNCAX.IDX",
                              "VLSYSTEM\\VLXREF.DAT",
                              "VLSYSTEM\\VLXREF.IDX",
                              "VLSYSTEM\\COIEXCLD.TXT"};

Names concat(std::initializer_list<Names> parts) {
  Names out;
  for (const Names& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(VLListsTest, BackupListWithoutCatalogueAddsNothing) {
  Names list = {"kept"};
  addVLBackupFileList(list, nullptr, false);
  addVLBackupFileList(list, nullptr, true);
  EXPECT_EQ(list, Names{"kept"});
}

TEST_F(VLListsTest, BackupListTakesEveryCatalogueFile) {
  twoAreas();
  VLFileListObj cat;
  ASSERT_TRUE(cat.isValid());
  Names areaFiles;
  // Each file gives its .DAT name and then its .IDX name, under the folder of its area.
  for (const std::string& f : kSystemFiles) {
    areaFiles.push_back("VLSYSTEM\\" + f + ".DAT");
    areaFiles.push_back("VLSYSTEM\\" + f + ".IDX");
  }
  areaFiles.insert(areaFiles.end(), {"LITIG\\VLCLAIMS.DAT", "LITIG\\VLCLAIMS.IDX"});
  ASSERT_EQ(areaFiles.size(), 38u);
  const Names tail = {"vremxref.DAT", "vremxref.IDX", "VRUDATA.DAT", "VRUDATA.IDX", "*.TLX"};
  // The entry already in the list must stay in front, which shows that the call appends.
  Names with = {"kept"};
  addVLBackupFileList(with, &cat, false);
  EXPECT_EQ(with, concat({{"kept"},
                          kVLFixedBackup,
                          {"VLREPORT\\VLRW.TOC", "VLREPORT\\*.RW"},
                          {"VLO3LST.DAT"},
                          areaFiles,
                          tail}));
  Names without;
  // With the last argument true the two VLREPORT entries drop out and the rest keeps its order.
  addVLBackupFileList(without, &cat, true);
  EXPECT_EQ(without, concat({kVLFixedBackup, {"VLO3LST.DAT"}, areaFiles, tail}));
}

TEST_F(VLListsTest, CtreeNamesCoverEveryArchiveButTheDataFileOfArchiveZero) {
  Names plain;
  VLCtreeFiles(plain, nullptr);
  // Archive 0 gives one name, archives 1 to 255 two each (510), then come 8 names of the system
  // area, 2 of vremxref and 6 more, 527 in all. Archive n has its data file at 2n - 1 and its
  // index at 2n, so archive 10 starts at 19 and archive 255 at 509.
  ASSERT_EQ(plain.size(), 1u + 510u + 8u + 2u + 6u);
  EXPECT_EQ(plain[0], "VLArc0.idx");
  EXPECT_EQ(plain[1], "VLArc1.dat");
  EXPECT_EQ(plain[2], "VLArc1.idx");
  EXPECT_EQ(plain[19], "VLArc10.dat");
  EXPECT_EQ(plain[509], "VLArc255.dat");
  EXPECT_EQ(plain[510], "VLArc255.idx");
  const Names after = {"vlimpdfn.dat", "vlimpdfn.idx", "vlimptfm.dat", "vlimptfm.idx",
                       "vlsyncax.dat", "vlsyncax.idx", "vlxref.dat",   "vlxref.idx",
                       "vremxref.dat", "vremxref.idx", "vrudata.dat",  "vrudata.idx",
                       "coimain.idx",  "coiphon.idx",  "coimainw.idx", "coiphonw.idx"};
  EXPECT_EQ(Names(plain.begin() + 511, plain.end()), after);
  EXPECT_EQ(std::set<std::string>(plain.begin(), plain.end()).size(), plain.size());

  twoAreas();
  VLFileListObj cat;
  Names withCat;
  VLCtreeFiles(withCat, &cat);
  // The catalogue's names go in after the first 1 + 510 + 8 = 519 names, before vremxref, and not
  // at the end. They carry no area folder.
  Names expected(plain.begin(), plain.begin() + 519);
  for (const std::string& n : systemPlus({"VLCLAIMS"})) {
    expected.push_back(n + ".dat");
    expected.push_back(n + ".idx");
  }
  expected.insert(expected.end(), plain.begin() + 519, plain.end());
  EXPECT_EQ(withCat, expected);
}

// The other products' names, in the order the process-wide list holds them.
Names otherProducts(void (*add)(Names&)) {
  Names l;
  add(l);
  return l;
}

TEST_F(VLListsTest, ProcessWideListIsRefilledNotAppended) {
  // Without the catalogue file: no catalogue names, and none is made.
  getCtreeFileList();
  Names vl;
  VLCtreeFiles(vl, nullptr);
  const Names expected =
      concat({otherProducts(APCtreeFiles), vl, otherProducts(GLCtreeFiles), otherProducts(SCCtreeFiles),
              otherProducts(XBCtreeFiles), otherProducts(TRCtreeFiles)});
  EXPECT_EQ(ctreeFileList(), expected);
  // In list order: accounts payable 18, case management 527, then 16, 10, 106 and 12 for GL, SC,
  // XB and TR, 689 together. Later tests add the catalogue's names to this sum.
  EXPECT_EQ(ctreeFileList().size(), 18u + 527u + 16u + 10u + 106u + 12u);
  // A second call must give the same list. Were the names appended, it would hold each of them
  // twice.
  getCtreeFileList();
  EXPECT_EQ(ctreeFileList(), expected);
  EXPECT_FALSE(exists("vlo3lst.dat"));
  EXPECT_FALSE(exists("VLSYSTEM"));

  // The filter over the real list.
  FileIterFilter_Ctree filter;
  FindData d;
  // Letter case doesn't count: "vlarc0.idx" matches the listed "VLArc0.idx". The extension does:
  // archive 0 and coimain are listed with their index only, so their .dat names must fail.
  for (const auto& [name, match] : std::vector<std::pair<const char*, bool>>{{"VLArc0.dat", false},
                                                                             {"vlarc0.idx", true},
                                                                             {"AXCLIENT.DAT", true},
                                                                             {"axclient.bak", false},
                                                                             {"VRUDATA.IDX", true},
                                                                             {"coimain.dat", false}}) {
    EXPECT_EQ(FileIterFilter_Ctree::matches(name, &d), match) << name;
  }
}

TEST_F(VLListsTest, ProcessWideListUsesTheCatalogue) {
  twoAreas();
  // No program catalogue: a temporary one for the call.
  getCtreeFileList();
  // The temporary catalogue must not stay behind as the program's own.
  EXPECT_EQ(vlFileList(), nullptr);
  const Names first = ctreeFileList();
  EXPECT_EQ(first.size(), 689u + 38u);
  const FindData d;
  // The list holds the bare name "VLCLAIMS.dat", so a name with a folder in front is matched by
  // its last part.
  EXPECT_TRUE(FileIterFilter_Ctree::matches("litig\\vlclaims.dat", &d));

  // The program's catalogue, read again after the file changed.
  setVLFileList(std::make_unique<VLFileListObj>());
  writeAll("vlo3lst.dat", catalogue({{"VLSYSTEM", kSystemFiles}, {"PROBATE", {"VLESTATE", "VLHEIRS"}}}));
  // Both versions can be written within one tick of the file system's clock. Moving the time five
  // seconds ahead makes the second one surely newer.
  std::filesystem::last_write_time("vlo3lst.dat",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  getCtreeFileList();
  // 18 system files and two in PROBATE give 40 names. VLCLAIMS, which only the first version held,
  // must be gone.
  EXPECT_EQ(ctreeFileList().size(), 689u + 40u);
  EXPECT_TRUE(FileIterFilter_Ctree::matches("VLHEIRS.IDX", &d));
  EXPECT_FALSE(FileIterFilter_Ctree::matches("VLCLAIMS.DAT", &d));
  EXPECT_NE(vlFileList(), nullptr);  // never destroyed here
}

TEST_F(VLListsTest, RestoreListNamesTheArchivesFoundAndTheSystemArea) {
  for (const char* f : {"VLArc1.dat", "VLArc2.DAT", "vlarc0.idx", "VLArc3.idx", "VLArcX.txt", "other.dat"})
    writeAll(f, "x");
  // These names are expected although none of the files was created: only the archives are looked
  // up on disk.
  const Names fixed = {"VLBR.DAT",
                       "VLHDAY.DAT",
                       "VLHDAYD.DAT",
                       "VLSYSTEM\\COIEXCLD.TXT",
                       "VLREPORT\\VLRW.TOC",
                       "VLSYSTEM\\VLSYNCAX.DAT",
                       "VLSYSTEM\\VLSYNCAX.IDX"};
  const Names tail = {"vremxref.DAT", "vremxref.IDX", "VRUDATA.DAT", "VRUDATA.IDX"};
  // Data files come before index files, each spelled as it is on disk. VLArcX.txt has neither
  // extension and other.dat isn't an archive, so both stay out.
  const Names archives = {"VLArc1.dat", "VLArc2.DAT", "vlarc0.idx", "VLArc3.idx"};

  // Without the catalogue file there is no system area, and none is made.
  Names without;
  addVLRestoreFileList(without);
  EXPECT_EQ(without, concat({archives, fixed, tail}));
  EXPECT_FALSE(exists("vlo3lst.dat"));

  // The system area is called CMSYS here to show that its folder is read from the catalogue, while
  // the fixed names keep VLSYSTEM. Only two of its files are listed, and nothing of LITIG.
  writeAll("vlo3lst.dat", catalogue({{"CMSYS", kSystemFiles}, {"LITIG", {"VLCLAIMS"}}}));
  Names with;
  addVLRestoreFileList(with);
  EXPECT_EQ(
      with,
      concat({archives,
              fixed,
              {"CMSYS\\VLAUDIT.DAT", "CMSYS\\VLAUDIT.IDX", "CMSYS\\VLSECCAS.DAT", "CMSYS\\VLSECCAS.IDX"},
              tail}));
}

// An area or a file of the list whose name leaves the data folder (a parent
// reference, a rooted path) names another user's folder, which here exists
// and holds the names: the backup list takes nothing there, so neither the
// check before the run nor the backup looks at it, and the rest of the
// list is taken and checked as always.
TEST_F(VLListsTest, ANameThatLeavesTheDataFolderIsNeverListedOrChecked) {
  namespace fs = std::filesystem;
  const fs::path data = dir_.path() / "data";
  const fs::path theirs = dir_.path() / "LITIG";
  fs::create_directories(data);
  // The data folder becomes the working folder with LITIG beside it, so "..\LITIG" leads to files
  // that really exist.
  fs::current_path(data);
  for (const char* f : {"VLCLAIMS.DAT", "VLCLAIMS.IDX", "LITCASE.DAT", "LITCASE.IDX"})
    writeAll((theirs / f).string(), "the other user's file");
  // The names leave the folder in three ways: a file that climbs out of VLSYSTEM and then out of
  // the data folder, an area with a parent reference, and a rooted area. PI is sound and must
  // still be listed.
  writeAll("vlo3lst.dat", catalogue({{"VLSYSTEM", systemPlus({"..\\..\\LITIG\\LITCASE"})},
                                     {"..\\LITIG", {"VLCLAIMS"}},
                                     {"\\LITIG", {"VLCLAIMS"}},
                                     {"PI", {"PICASE"}}}));
  for (const char* f : {"PI/PICASE.DAT", "PI/PICASE.IDX", "VLSYSTEM/VLCLIENT.DAT", "VLSYSTEM/VLCLIENT.IDX"})
    writeAll(f, "ours");
  VLFileListObj cat;
  ASSERT_TRUE(cat.isValid());
  // The catalogue itself keeps all four areas, so it is the backup list that has to leave the bad
  // ones out.
  ASSERT_EQ(cat.aopCount(), 4);
  Names list;
  addVLBackupFileList(list, &cat, false);
  for (const std::string& n : list) {
    EXPECT_EQ(n.find(".."), std::string::npos) << n;
    EXPECT_NE(n.front(), '\\') << n;
  }
  EXPECT_NE(std::find(list.begin(), list.end(), "PI\\PICASE.DAT"), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), "VLSYSTEM\\VLCLIENT.IDX"), list.end());

  // The check before the run, by an ordinary user who may write the data
  // folder but not the other user's folder: nothing there stops the run.
  setVLFileList(std::make_unique<VLFileListObj>());
  // The statuses are process-wide. They are cleared so that case management is the one product the
  // check sees as due for conversion, and cleared again after the run.
  resetProductStatuses();
  productStatus(PROD_CASEMGMT) = STAT_CONVERT;
  if (::geteuid() == 0) {
    // The files made by root are handed to the user the child runs as, who must be able to write
    // them. The iterator doesn't return the top folder, so that one is changed separately below.
    for (const auto& e : fs::recursive_directory_iterator(data)) ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  }
  ::chmod(theirs.c_str(), 0555);
  // With the folder and its files read-only, a check that looked there for write access would
  // fail.
  for (const auto& e : fs::directory_iterator(theirs)) ::chmod(e.path().c_str(), 0444);
  // The child's result tells the failures apart: 1 when the check refused, 2 when it passed but
  // showed a box, 0 when neither happened.
  const int failed = runAsNobody([&] {
    if (!checkWriteAccess()) return 1;
    return ui_.boxes.empty() ? 0 : 2;
  });
  ::chmod(theirs.c_str(), 0755);
  resetProductStatuses();
  EXPECT_EQ(failed, 0);
  for (const auto& e : fs::directory_iterator(theirs)) EXPECT_EQ(readAll(e.path().string()), "the other user's file");
}

}  // namespace
}  // namespace vr::test
