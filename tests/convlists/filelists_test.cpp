// The products' data-file lists: exact names and orders, the ledger client
// folders, and the c-tree filter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "filelists/vrfilelists.h"
#include "convlists_fixture.h"
#include "platform/vrfind.h"

namespace vr::test {
namespace {

using FileListsTest = ConvListsTest;
using Names = FileNameList;

// The base names twice, ".dat" then ".idx".
Names pairs(std::initializer_list<const char*> bases) {
  // Each base gives its two names side by side, so "k5mstr" becomes "k5mstr.dat", "k5mstr.idx"
  // before the next base starts. The tests compare whole lists in order, so this interleaving is
  // part of what they check.
  Names out;
  for (const char* b : bases) {
    out.push_back(std::string(b) + ".dat");
    out.push_back(std::string(b) + ".idx");
  }
  return out;
}

// Plain joining: the caller supplies the separator as part of the prefix, and an empty prefix
// leaves the names as they are. Patterns are prefixed too, so "*.GLD" becomes "gl1\*.GLD".
Names prefixed(const std::string& prefix, const Names& names) {
  Names out;
  for (const std::string& n : names) out.push_back(prefix + n);
  return out;
}

// Keeps the order of the parts and drops no duplicates, so an expected list fails when a client's
// files come twice or in the wrong place.
Names concat(std::initializer_list<Names> parts) {
  Names out;
  for (const Names& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The names expected for one client folder, without its prefix. Order and letter case both count,
// because the lists are compared as exact strings.
const Names kGLClientBackup = {"K5ACCRUL.DAT", "K5ACCRUL.IDX", "K5ASCCFG.DAT", "K5TOLK.DAT",   "K5DEPT.DAT",
                               "K5DEPT.IDX",   "K5DFIC76.LOG", "K5GRTPLN.DAT", "K5LOG.DAT",    "K5JNLDEP.DAT",
                               "K5JNLDEP.IDX", "K5JRMSTR.DAT", "K5JRMSTR.IDX", "K5MSTR.DAT",   "K5MSTR.IDX",
                               "K5PENCFG.DAT", "K5RECACT.DAT", "K5RECUR.DAT",  "K5RECUR.IDX",  "K5TRANS.DAT",
                               "K5TRANS.IDX",  "K5VERIF.DAT",  "K5VERIF.IDX",  "KLDASCII.DAT", "KLDPAY.DTA",
                               "KLDPEN.DTA",   "KLDPAYRL.IN",  "*.GLD"};

// Not a plain subset of the backup names: KLDPAY and KLDPEN end in .DAT here and in .DTA above, so
// neither list can be derived from the other.
const Names kGLClientRestore = {"K5ACCRUL.DAT", "K5ACCRUL.IDX", "K5ASCCFG.DAT", "K5TOLK.DAT",  "K5GRTPLN.DAT",
                                "K5PENCFG.DAT", "K5RECACT.DAT", "K5RECUR.DAT",  "K5RECUR.IDX", "K5VERIF.DAT",
                                "K5VERIF.IDX",  "KLDASCII.DAT", "KLDPAY.DAT",   "KLDPEN.DAT",  "KLDPAYRL.IN"};

// The first three names are the ones left out when addGLBackupCommonFiles gets false. The whole
// list also opens every full ledger backup, and is all of it when no client can be read.
const Names kGLCommon = {"K5CLIENT.DAT", "K5CLIENT.IDX", "K5CONFIG.DAT", "GLRWDEF.TOC", "*.GRW"};

// Every fixed list: the function, what it appends after an entry already
// in the list, and its size.
TEST_F(FileListsTest, FixedListsAppendExactlyTheirNamesInOrder) {
  // The function is held as std::function so that plain list functions and lambdas that fix a flag
  // fit in one table.
  struct Case {
    const char* what;
    std::function<void(Names&)> add;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"SC backup",
       addSCBackupFileList,
       {"VRACCESS.DAT", "VRACCESS.IDX", "VRCFG.DAT", "VRCONFIG.DAT", "VRCONFIG.IDX", "VRFIRM.DAT",
        "VRSUPPRT.DAT", "VRSUPPRT.IDX", "VRUSER.DAT", "VRUSER.IDX", "TEMPOLNK.DAT", "VRUDATA.DAT", "VRUDATA.IDX"}},
      {"XB backup",
       addXBBackupFileList,
       {"AX*.DAT", "AX*.IDX", "*.AXD", "*.AXL", "*.AXR", "*.TLX", "ARDX_ZA3.DTA", "*.PC"}},
      {"VL non-backup",
       addVLNonBackupFileList,
       {"VLSYSTEM\\COIMAIN.IDX", "VLSYSTEM\\COIPHON.IDX", "VLSYSTEM\\COIMAINW.IDX", "VLSYSTEM\\COIPHONW.IDX",
        "VLSYSTEM\\COIEXCLD.TXT", "VLSYSTEM\\COIALPHA.DAT", "VLSYSTEM\\COISTEM.DAT"}},
      {"GL common with client list", [](Names& l) { addGLBackupCommonFiles(l, true); }, kGLCommon},
      {"GL common without client list",
       [](Names& l) { addGLBackupCommonFiles(l, false); },
       {"GLRWDEF.TOC", "*.GRW"}},
      {"TR with billing",
       [](Names& l) { addTRBackupFileList(l, true); },
       {"F6*.DAT", "F6*.IDX", "AX*.DAT", "AX*.IDX", "*.TRD"}},
      {"TR without billing",
       [](Names& l) { addTRBackupFileList(l, false); },
       {"F6*.DAT", "F6*.IDX", "*.TRD"}},
      {"AP backup", addAPBackupFileList, {"P8*.DAT", "P8*.IDX", "*.APD"}},
      {"SC restore", addSCRestoreFileList, {"VRCONFIG.DAT", "VRCONFIG.IDX"}},
      {"XB restore",
       addXBRestoreFileList,
       {"AXARCH.DAT", "AXARCH.IDX", "AXCPROD.DAT", "AXCPROD.IDX", "AXSYNCVL.DAT", "AXSYNCVL.IDX",
        "AXTPROD.DAT", "AXTPROD.IDX", "WAXREP.TOC", "WAXRWDEF.TOC"}},
      {"GL restore common",
       [](Names& l) { addGLRestoreCommonFiles(l, false); },
       {"GLRWDEF.TOC", "WGLREP.TOC"}},
      {"GL restore common skipped", [](Names& l) { addGLRestoreCommonFiles(l, true); }, {}},
      {"TR restore", addTRRestoreFileList, {"F6RECON.DAT", "F6IMPORT.DAT", "F6AP1099.DAT", "WTRREP.TOC"}},
      {"AP restore", addAPRestoreFileList, {"WAPREP.TOC"}},
      {"SC c-tree", SCCtreeFiles, pairs({"vraccess", "vrconfig", "vruser", "vrsupprt", "vrudata"})},
      {"GL c-tree", GLCtreeFiles,
       pairs({"k5accrul", "k5dept", "k5jnldep", "k5jrmstr", "k5mstr", "k5recur", "k5trans", "k5verif"})},
      {"TR c-tree", TRCtreeFiles, pairs({"f6bank", "f6chkvod", "f6mstr", "f6payee", "f6trans", "f6verif"})},
      {"AP c-tree", APCtreeFiles,
       pairs({"p8bank", "p8chkvod", "p8invgl", "p8invoic", "p8mscvnd", "p8recgl", "p8recur", "p8vendor",
              "p8verif"})},
      {"XB c-tree", XBCtreeFiles,
       pairs({"axp8cost", "axarch",   "axaverif", "axbfreq",  "axbillto", "axcat",    "axcatpr",  "axccauth",
              "axclient", "axclntct", "axclrate", "axcost",   "axcostrt", "axcprod",  "axcstver", "axempl",
              "axemplpr", "axemplra", "axfee",    "axfeever", "axfndver", "axfund",   "axglamap", "axldgal",
              "axledger", "axloc",    "axmacro",  "axmrchnt", "axnote",   "axpymt",   "axpytver", "axqbpymt",
              "axrverif", "axoverif", "axseccas", "axsplit",  "axstcode", "axstdtal", "axstmtdt", "axstnote",
              "axstrack", "axsverif", "axsyncvl", "axf6clnt", "axf6ledg", "axtbbudg", "axtbcode", "axtcode",
              "axtprod",  "axtverif", "axuverif", "axvverif", "axwverif"})},
  };
  // Counts written by hand as a second check on the table above, so a name lost from both the code
  // and the expected list still shows. The keys must equal a case's label exactly; a key that
  // matches none is never looked up, and a case without a key skips this check.
  const std::map<std::string, size_t> sizes = {
      {"SC backup", 13}, {"XB backup", 8},   {"VL non-backup", 7}, {"GL common with client list", 5},
      {"SC c-tree", 10}, {"XB c-tree", 106}, {"GL c-tree", 16},    {"TR c-tree", 12},
      {"AP c-tree", 18}, {"XB restore", 10}, {"TR restore", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list starts with a foreign entry, so a function that clears or replaces the list instead
    // of appending fails.
    Names list = {"already.here"};
    c.add(list);
    // Must stop the test here: front() and begin() + 1 below are undefined on an empty list.
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "already.here");
    EXPECT_EQ(Names(list.begin() + 1, list.end()), c.expected);
    if (sizes.count(c.what)) {
      EXPECT_EQ(c.expected.size(), sizes.at(c.what));
    }
    // Calling again appends the same names once more.
    c.add(list);
    // The seed plus two full rounds: 1 + 2 x 13 = 27 for the SC backup, and just 1 for the case
    // that adds nothing. A function that skipped names already present would fall short.
    EXPECT_EQ(list.size(), 1 + 2 * c.expected.size());
  }
  // The billing c-tree names are 53 distinct files.
  Names xb;
  XBCtreeFiles(xb);
  // A set drops repeats, so 106 entries prove that no base is listed twice. The comparison above
  // would accept a repeat made in both lists.
  EXPECT_EQ(std::set<std::string>(xb.begin(), xb.end()).size(), 106u);
}

TEST_F(FileListsTest, LedgerClientFolderGetsOnePrefixWhateverItsEnd) {
  struct Case {
    std::string folder;
    std::string prefix;
  };
  // A missing separator is added, an existing one is not doubled, and an empty folder gets none,
  // since a lone backslash would no longer mean the data folder. The last case ends in a forward
  // slash, which the backup list keeps.
  const Case cases[] = {
      {"gl1", "gl1\\"},         {"gl1\\", "gl1\\"}, {"", ""}, {"c:\\data\\gl1", "c:\\data\\gl1\\"},
      {"sub/gl2/", "sub/gl2/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Names backup;
    addGLBackupClientFiles(c.folder, backup);
    EXPECT_EQ(backup, prefixed(c.prefix, kGLClientBackup));
    EXPECT_EQ(backup.size(), 28u);
    Names restore;
    addGLRestoreClientFiles(restore, c.folder);
    // The restore list always ends its prefix in a backslash: "sub/gl2/" becomes "sub/gl2\", with
    // the inner slash untouched. The empty prefix is handled apart because it would otherwise turn
    // into a lone backslash.
    const std::string restorePrefix = c.prefix.empty() ? "" : c.prefix.substr(0, c.prefix.size() - 1) + "\\";
    EXPECT_EQ(restore, prefixed(restorePrefix, kGLClientRestore));
    EXPECT_EQ(restore.size(), 15u);
  }
}

TEST_F(FileListsTest, LedgerBackupTakesEveryLiveClientWithItsLog) {
  // Three of the six clients are to be taken. The last one is deleted and points at the data
  // folder, which does have a log, so failing to skip it would add the unprefixed names a second
  // time.
  writeClients({
      {"With log", "gl1\\"},
      {"Deleted", "gl2\\", true},
      {"No separator", "gl3"},
      {"No log", "gl4\\"},
      {"Data folder", ""},
      {"Deleted, no folder", "", true},
  });
  // The deleted client gets a log too, so only its deletion can keep it out. The upper-case name
  // in gl1 checks that the log is found in either case.
  for (const char* f : {"gl1/K5LOG.DAT", "gl2/k5log.dat", "gl3/k5log.dat", "k5log.dat"})
    writeAll(f, "GLLOG141");
  // The folder exists but holds no log, so this client is left out for the missing log and not for
  // a missing folder.
  std::filesystem::create_directory("gl4");

  Names list;
  addGLBackupFileList(list);
  // Common files first, then the clients in record order; "gl3" was stored without a separator and
  // gains one here.
  EXPECT_EQ(list, concat({kGLCommon, prefixed("gl1\\", kGLClientBackup), prefixed("gl3\\", kGLClientBackup),
                          kGLClientBackup}));
  EXPECT_TRUE(ui_.reports.empty());
}

// A count in the key file above the records the list holds: the list is
// walked as far as it holds whole records, never read past its end; a pipe
// at the key file is not opened. Neither is reported.
TEST_F(FileListsTest, LedgerBackupReadsNoClientTheListDoesNotHold) {
  writeClients({{"With log", "gl1\\"}, {"Data folder", ""}});
  for (const char* f : {"gl1/k5log.dat", "k5log.dat"}) writeAll(f, "GLLOG141");
  std::string idx = readAll("k5client.idx");
  // Replaces the four count characters with four others, so the header keeps its length. The count
  // now claims six clients where the data file holds two.
  idx.replace(0, 4, "   6");
  writeAll("k5client.idx", idx);
  Names list;
  addGLBackupFileList(list);
  EXPECT_EQ(list, concat({kGLCommon, prefixed("gl1\\", kGLClientBackup), kGLClientBackup}));
  std::filesystem::remove("k5client.idx");
  // The regular key file had to be removed first, as mkfifo fails on an existing name. Opening a
  // pipe for reading waits for a writer, so code that opened it would hang the test.
  ASSERT_EQ(::mkfifo("k5client.idx", 0600), 0);
  Names withPipe;
  addGLBackupFileList(withPipe);
  EXPECT_EQ(withPipe, kGLCommon);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(FileListsTest, LedgerBackupWithoutClientListTakesTheCommonFilesAndCreatesNothing) {
  Names list;
  addGLBackupFileList(list);
  // The client list's own names are still expected although those files do not exist: the list
  // holds names to look for, not files found.
  EXPECT_EQ(list, kGLCommon);
  EXPECT_FALSE(exists("k5client.dat"));
  EXPECT_FALSE(exists("k5client.idx"));
}

// Builds a directory record by hand, so the filter can be tried on names and folders that are not
// on disk.
FindData entry(const char* name, bool folder = false) {
  FindData d;
  std::strncpy(d.fileName, name, sizeof d.fileName - 1);
  if (folder) d.attributes = FILE_ATTRIBUTE_DIRECTORY;
  return d;
}

TEST_F(FileListsTest, CtreeFilterMatchesListedNamesInAnyCase) {
  // The filter reads this shared list, so it is set before any match and cleared at the end to
  // keep it from other tests. The checks are EXPECTs, which do not leave the test early and so let
  // the clearing run.
  ctreeFileList() = {"vlarc0.idx", "axclient.dat", "axclient.idx", "vrudata.dat"};
  FileIterFilter_Ctree filter;
  struct Case {
    const char* name;
    bool folder;
    bool match;
  };
  // Whole names must match: a missing or longer extension fails, and "VLArc0.dat" fails because
  // only its .idx is listed. A folder is refused even under a listed name.
  const Case cases[] = {
      {"axclient.dat", false, true}, {"AXCLIENT.DAT", false, true}, {"AxClient.Idx", false, true},
      {"VLArc0.idx", false, true},   {"VLArc0.dat", false, false},  {"axclient.txt", false, false},
      {"axclient", false, false},    {"axclient.dat", true, false}, {"axclient.datx", false, false},
      {"vrudata.dat", false, true},  {"other.dat", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FindData d = entry(c.name, c.folder);
    EXPECT_EQ(filter.isMatch("sub\\", d.fileName, d), c.match);
    EXPECT_EQ(FileIterFilter_Ctree::matches(c.name, &d), c.match);
  }
  // The folder part of a name is not compared; no directory record, no match.
  const FindData d = entry("axclient.dat");
  EXPECT_TRUE(FileIterFilter_Ctree::matches("VLSYSTEM\\AXCLIENT.DAT", &d));
  EXPECT_FALSE(FileIterFilter_Ctree::matches("axclient.dat", nullptr));

  // Through the file iterator: only the listed files of the folder.
  for (const char* f : {"AXCLIENT.DAT", "axclient.idx", "vlarc0.dat", "VLArc0.IDX", "notes.txt"})
    writeAll(f, "x");
  // A real folder with a listed name, so the iterator run also shows that folders are left out.
  std::filesystem::create_directory("vrudata.dat");
  VRFileIter files;
  files.findFiles("", "*.*", false, &filter);
  // A set, so the order in which the iterator returns the files does not matter.
  std::set<std::string> found;
  for (int i = 0; i < files.getCount(); ++i) found.insert(files.getFileName(i));
  // Names come back in the case they have on disk, not in that of the list.
  EXPECT_EQ(found, (std::set<std::string>{"AXCLIENT.DAT", "axclient.idx", "VLArc0.IDX"}));
  ctreeFileList().clear();
}

}  // namespace
}  // namespace vr::test
