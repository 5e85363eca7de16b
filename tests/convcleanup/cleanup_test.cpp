#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "convcleanup_fixture.h"
#include "conversion/vrholding.h"

namespace vr::test {
namespace {

// Records what the clean-up shows on the running page.
class RecordingPage : public ConvProgress {
 public:
  void setStatusText(const std::string& text) override { status.push_back(text); }
  void showProgress(bool show) override { shown.push_back(show); }
  std::vector<std::string> status;
  std::vector<bool> shown;
};

class CleanupTest : public ConvFolderTest {
 protected:
  void SetUp() override {
    ConvFolderTest::SetUp();
    log_ = std::make_unique<ConvLog>("VRConv15.log");
    setConvLog(log_.get());
  }
  void TearDown() override {
    setConvLog(nullptr);
    log_.reset();
    ConvFolderTest::TearDown();
  }
  // The ledger client list: name, folder, deleted.
  struct Client {
    std::string name, folder;
    bool deleted = false;
  };
  void writeClients(const std::vector<Client>& clients) {
    std::string bytes;
    for (const Client& c : clients) {
      std::string rec = c.name;
      rec.resize(60, ' ');
      std::string folder = c.folder;
      folder.resize(60, ' ');
      rec += folder + "NN01";
      if (c.deleted) rec[0] = '*';
      bytes += rec;
    }
    put("k5client.dat", bytes);
    char head[5];
    std::snprintf(head, sizeof head, "%4d", static_cast<int>(clients.size()));
    put("k5client.idx", std::string(head) + std::string(252, '\0'));
  }
  std::string logText() const { return slurp("VRConv15.log"); }

  std::unique_ptr<ConvLog> log_;
};

TEST_F(CleanupTest, TheTablesHoldTheNamedEntries) {
  struct Case {
    void (*fill)();
    int product;
    size_t count;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {fillSCFileDeleteList, PROD_SYSCONFIG, 94, "*.$$$", "SETUP.INX"},
      {fillXBFileDeleteList, PROD_BILLING, 83, "AXCAT.DBF", "W7TCODE.KEY"},
      {fillVLFileDeleteList, PROD_CASEMGMT, 83, "*.CAL", "TODO.DAT"},
      {fillTRFileDeleteList, PROD_TRUST, 32, "AXVER*.DTA", "TRUST.KEY"},
      {fillAPFileDeleteList, PROD_PAYABLES, 31, "A?LABEL.DTA", "APTERM.DTA"},
      {fillGLFileDeleteList, PROD_LEDGER, 29 + 8, "K5VF????.DTA", "GLTERM.DTA"},
  };
  productStatus(PROD_CASEMGMT) = STAT_CONVERT;  // the cross-reference is case management's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    c.fill();
    const std::vector<std::string>& list = fileDeleteList(c.product);
    ASSERT_EQ(list.size(), c.count);
    EXPECT_EQ(list.front(), c.first);
    EXPECT_EQ(list.back(), c.last);
  }
  const std::vector<std::string>& sc = fileDeleteList(PROD_SYSCONFIG);
  for (const char* name : {"VRCONV*.*", "0501.", "CT11BCLSD.PDB", "CTSRVR.NLM.OLD", "VRERROR.LOG"})
    EXPECT_NE(std::find(sc.begin(), sc.end(), name), sc.end()) << name;
  const std::vector<std::string>& vl = fileDeleteList(PROD_CASEMGMT);
  EXPECT_NE(std::find(vl.begin(), vl.end(), "WILLS\\*.TAG"), vl.end());
  EXPECT_NE(std::find(vl.begin(), vl.end(), "VLSYSTEM\\VLSYSTEM.FIL"), vl.end());
  EXPECT_TRUE(ui_.reports.empty());

  // A table the program was built without is reported, not taken for empty.
  ui_.answerReport(IDIGNORE);
  EXPECT_TRUE(cleanupListResource("none.lst").empty());
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(reportCode(0), "2005");
}

TEST_F(CleanupTest, OnlyTheConvertedProductsLoseTheirOldFiles) {
  productStatus(PROD_SYSCONFIG) = STAT_CONVERT;
  productStatus(PROD_BILLING) = STAT_CONVERTED;  // converted by an earlier run
  productStatus(PROD_TRUST) = STAT_NO_V15;
  put("CVREORG.LOG", "sc");
  put("Old.Tmp", "sc");
  put("AXCAT.DBF", "xb");
  put("F6BANK.DTA", "tr");
  put("current.dat", "keep");
  put("0100", "sc");  // "0100." takes the name without an extension
  put("0100.dat", "keep");
  RecordingPage page;
  setRunningPage(&page);
  cleanupOldFiles();
  EXPECT_EQ(slurp("VRV14OLD/CVREORG.LOG"), "sc");
  EXPECT_EQ(slurp("VRV14OLD/Old.Tmp"), "sc");  // the name as it was on disk
  EXPECT_TRUE(has("AXCAT.DBF"));
  EXPECT_TRUE(has("F6BANK.DTA"));
  EXPECT_TRUE(has("current.dat"));
  EXPECT_EQ(slurp("VRV14OLD/0100"), "sc");
  EXPECT_TRUE(has("0100.dat"));
  EXPECT_FALSE(has("CVREORG.LOG"));
  EXPECT_EQ(page.status, std::vector<std::string>{"Deleting Old Files..."});
  EXPECT_EQ(page.shown, std::vector<bool>{false});
  EXPECT_EQ(log_->messageCount(), 0);
  EXPECT_TRUE(ui_.reports.empty());
}

// Every name an old file can take in the holding folder taken (its own
// and "<name> (2)" to "<name> (9999)", each another file): the file stays,
// the log counts one "Unable to delete file" line, and the clean-up gives
// it back with why, for the closing box to name it with what to do.
TEST_F(CleanupTest, AFileWhoseEveryHoldingNameIsTakenIsGivenBack) {
  productStatus(PROD_SYSCONFIG) = STAT_CONVERT;
  put("vrerror.log", "this run's");
  put("CVREORG.LOG", "sc");
  put("VRV14OLD/vrerror.log", "kept 1");
  for (int n = 2; n <= kHoldingNumberedNames; ++n)
    put("VRV14OLD/vrerror (" + std::to_string(n) + ").log", "kept " + std::to_string(n));
  const std::vector<CleanupLeft> left = cleanupOldFiles();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "vrerror.log");
  EXPECT_EQ(left[0].error, EEXIST);
  EXPECT_EQ(slurp("vrerror.log"), "this run's");
  EXPECT_EQ(slurp("VRV14OLD/CVREORG.LOG"), "sc");
  EXPECT_EQ(log_->messageCount(), 1);
  EXPECT_NE(logText().find("Unable to delete file: vrerror.log"), std::string::npos) << logText();
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CleanupTest, FilesInSubfoldersKeepTheirSubfolderInTheHoldingFolder) {
  productStatus(PROD_CASEMGMT) = STAT_CONVERT;
  put("VLSYSTEM/Forms.DEF", "a");
  put("VLSYSTEM/VLCASE.DAT", "b");
  put("VLSYSTEM/keep.dat", "c");
  put("BUSLAW/x.tag", "d");
  put("BUSLAW/deeper/y.tag", "e");  // the patterns do not descend
  put("other/z.tag", "f");
  put("plan.PLN", "g");
  cleanupOldFiles();
  EXPECT_EQ(slurp("VRV14OLD/VLSYSTEM/Forms.DEF"), "a");
  EXPECT_EQ(slurp("VRV14OLD/VLSYSTEM/VLCASE.DAT"), "b");
  EXPECT_EQ(slurp("VRV14OLD/BUSLAW/x.tag"), "d");
  EXPECT_EQ(slurp("VRV14OLD/plan.PLN"), "g");
  EXPECT_TRUE(has("VLSYSTEM/keep.dat"));
  EXPECT_TRUE(has("BUSLAW/deeper/y.tag"));
  EXPECT_TRUE(has("other/z.tag"));
  EXPECT_FALSE(has("VLSYSTEM/Forms.DEF"));
  EXPECT_EQ(log_->messageCount(), 0);
}

TEST_F(CleanupTest, AFileThatSeveralEntriesTakeMovesOnce) {
  productStatus(PROD_SYSCONFIG) = STAT_CONVERT;
  put("CTSRVR.EXE.OLD", "engine");  // "*.OLD" and its own name
  cleanupOldFiles();
  EXPECT_EQ(slurp("VRV14OLD/CTSRVR.EXE.OLD"), "engine");
  EXPECT_EQ(log_->messageCount(), 0);
  EXPECT_EQ(logText(), "");
}

TEST_F(CleanupTest, TheCrossReferenceGoesOnlyWhenCaseManagementHasNoData) {
  struct Case {
    int caseStatus;
    bool moves;
  };
  const Case cases[] = {{STAT_NOT_INSTALLED, true}, {STAT_NO_DATA, true},    {STAT_OLD_PROGRAMS, true},
                        {STAT_NO_V15, false},       {STAT_CONVERTED, false}, {STAT_CONVERT, false},
                        {STAT_OTHERS_FIRST, false}, {STAT_NEWER, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caseStatus);
    fs::remove_all(at("VRV14OLD"));
    clearFileDeleteLists();
    put("vremxref.dat", "x");
    put("VREMXREF.IDX", "i");
    productStatus(PROD_SYSCONFIG) = STAT_CONVERT;
    productStatus(PROD_CASEMGMT) = c.caseStatus;
    cleanupOldFiles();
    EXPECT_EQ(has("vremxref.dat"), !c.moves);
    EXPECT_EQ(has("VREMXREF.IDX"), !c.moves);
    EXPECT_EQ(has("VRV14OLD/vremxref.dat"), c.moves);
    EXPECT_EQ(has("VRV14OLD/VREMXREF.IDX"), c.moves);
  }
}

TEST_F(CleanupTest, TheOpenLogAndTheLiveLockFileStayWhereTheyAre) {
  productStatus(PROD_SYSCONFIG) = STAT_CONVERT;
  log_->writeLine("before the clean-up");
  put("VRV14OLD/VRCONV15.LOG", "an earlier run's log");
  put("VRXLOCK.DAT", "lock");
  put("VRXLOCK.DTA", "old lock");
  put("VRCONV14.LOG", "version 14's log");
  put("VRCONV12.EXE", "old program");
  cleanupOldFiles();
  log_->writeLine("after the clean-up");
  EXPECT_EQ(logText(), "before the clean-up\r\nafter the clean-up\r\n");
  EXPECT_EQ(slurp("VRV14OLD/VRCONV15.LOG"), "an earlier run's log");
  EXPECT_EQ(slurp("VRXLOCK.DAT"), "lock");
  EXPECT_EQ(slurp("VRV14OLD/VRXLOCK.DTA"), "old lock");
  EXPECT_EQ(slurp("VRCONV14.LOG"), "version 14's log");  // taken by "VRCONV*.*", brought back
  EXPECT_FALSE(has("VRV14OLD/VRCONV14.LOG"));
  EXPECT_EQ(slurp("VRV14OLD/VRCONV12.EXE"), "old program");
  EXPECT_EQ(log_->messageCount(), 0);
}

// The move back takes the very file found in the holding folder: a link
// another user put there (to a file of its own outside the data folder) is
// never moved into the data folder; the clean-up stops in the plain box,
// the link stays, and the file it points at is untouched.
TEST_F(CleanupTest, TheMoveBackNeverMovesALinkIntoTheDataFolder) {
  productStatus(PROD_BILLING) = STAT_CONVERT;
  const fs::path theirs = dir_.path() / "theirs.dat";
  putFile(theirs, "another member's file");
  fs::create_directories(at("VRV14OLD"));
  fs::create_symlink(theirs, at("VRV14OLD/W7CUSTOM.DAT"));
  EXPECT_EXIT(
      {
        ui_.answerBox(IDOK);
        cleanupOldFiles();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at("VRV14OLD/W7CUSTOM.DAT"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("W7CUSTOM.DAT"))));
  EXPECT_EQ(readFile(theirs), "another member's file");
}

TEST_F(CleanupTest, TheMoveBackNeverPutsAnOlderCopyOverACurrentFile) {
  productStatus(PROD_BILLING) = STAT_CONVERT;
  put("VRV14OLD/W7CUSTOM.DAT", "from an earlier run");  // no remote-edition file this time
  put("W7TERM.DAT", "terminal");                        // taken by "W7*.DAT", brought back
  put("W7OTHER.DAT", "other");
  cleanupOldFiles();
  EXPECT_EQ(slurp("W7CUSTOM.DAT"), "from an earlier run");
  EXPECT_FALSE(has("VRV14OLD/W7CUSTOM.DAT"));
  EXPECT_EQ(slurp("W7TERM.DAT"), "terminal");
  EXPECT_EQ(slurp("VRV14OLD/W7OTHER.DAT"), "other");

  // Billing not converted this time: its current file stays as it is.
  fs::remove_all(at("VRV14OLD"));
  clearFileDeleteLists();
  productStatus(PROD_BILLING) = STAT_CONVERTED;
  productStatus(PROD_SYSCONFIG) = STAT_CONVERT;
  put("VRV14OLD/W7CUSTOM.DAT", "older");
  put("W7CUSTOM.DAT", "current");
  cleanupOldFiles();
  EXPECT_EQ(slurp("W7CUSTOM.DAT"), "current");
  EXPECT_EQ(slurp("VRV14OLD/W7CUSTOM.DAT"), "older");
}

TEST_F(CleanupTest, SnapshotPagesMoveButAFolderOfSuchANameStays) {
  // No product converted: the snapshot pages go all the same.
  put("snapshot/html/_temp1.htm", "page 1");
  put("snapshot/html/_TEMP2.HTM", "page 2");
  fs::create_directories(at("snapshot/html/_temp3.htm"));
  put("snapshot/html/_temp3.htm/inner.htm", "inner");
  put("snapshot/html/report.htm", "report");
  put("snapshot/html/_temp4.html", "html");
  cleanupOldFiles();
  EXPECT_EQ(slurp("VRV14OLD/snapshot/html/_temp1.htm"), "page 1");
  EXPECT_EQ(slurp("VRV14OLD/snapshot/html/_TEMP2.HTM"), "page 2");
  EXPECT_TRUE(fs::is_directory(at("snapshot/html/_temp3.htm")));
  EXPECT_EQ(slurp("snapshot/html/_temp3.htm/inner.htm"), "inner");
  EXPECT_TRUE(has("snapshot/html/report.htm"));
  EXPECT_TRUE(has("snapshot/html/_temp4.html"));
  EXPECT_FALSE(has("snapshot/html/_temp1.htm"));
}

TEST_F(CleanupTest, ALedgerClientFolderGivesItsEntriesWithOrWithoutItsBackslash) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  writeClients({{"One", "gl1\\"}, {"Two", "gl2"}, {"Gone", "gl3\\", true}, {"Data folder", ""}});
  put("gl1/K5MSTR.DTA", "1");
  put("gl2/K5VF0001.DTA", "2");
  put("gl3/K5MSTR.DTA", "3");
  put("GLTRANS.KEY", "4");
  put("GLCONFIG.DTA", "5");
  cleanupOldFiles();
  EXPECT_EQ(slurp("VRV14OLD/gl1/K5MSTR.DTA"), "1");
  EXPECT_EQ(slurp("VRV14OLD/gl2/K5VF0001.DTA"), "2");
  EXPECT_EQ(slurp("gl3/K5MSTR.DTA"), "3");  // a deleted client's folder is left alone
  EXPECT_EQ(slurp("VRV14OLD/GLTRANS.KEY"), "4");
  EXPECT_EQ(slurp("VRV14OLD/GLCONFIG.DTA"), "5");
  EXPECT_TRUE(has("k5client.dat"));
  EXPECT_EQ(log_->messageCount(), 0);

  clearFileDeleteLists();
  fillGLFileDeleteList();
  const std::vector<std::string>& gl = fileDeleteList(PROD_LEDGER);
  EXPECT_EQ(gl.size(), 4 * 29u + 8);  // gl1, gl2, the empty folder twice (a client and the data folder)
  EXPECT_EQ(gl[0], "gl1\\K5VF????.DTA");
  EXPECT_EQ(gl[29], "gl2\\K5VF????.DTA");
  EXPECT_EQ(gl[58], "K5VF????.DTA");
}

TEST_F(CleanupTest, WithoutAClientListOnlyTheDataFolderIsSearched) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  put("K5MSTR.DTA", "m");
  cleanupOldFiles();
  EXPECT_EQ(slurp("VRV14OLD/K5MSTR.DTA"), "m");
  EXPECT_FALSE(has("k5client.dat"));  // only read, never made
  EXPECT_FALSE(has("k5client.idx"));
}

TEST_F(CleanupTest, AClientFolderOutsideTheDataFolderIsReportedAndLeftAlone) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  putFile(dir_.path() / "elsewhere/K5MSTR.DTA", "outside");
  writeClients({{"Far", (dir_.path() / "elsewhere").string() + "/"}});
  ui_.answerReport(IDIGNORE);
  cleanupOldFiles();
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(reportCode(0), "2005");
  EXPECT_EQ(readFile(dir_.path() / "elsewhere/K5MSTR.DTA"), "outside");
}

TEST_F(CleanupTest, AFileThatCannotMoveCostsOneCountedLine) {
  productStatus(PROD_SYSCONFIG) = STAT_CONVERT;
  put("VRV14OLD", "a file where the holding folder belongs");
  put("Spool.TMP", "t");
  put("README.TXT", "r");
  cleanupOldFiles();
  EXPECT_TRUE(has("Spool.TMP"));
  EXPECT_TRUE(has("README.TXT"));
  EXPECT_EQ(log_->messageCount(), 2);
  EXPECT_EQ(logText(), "Unable to delete file: readme.txt\r\nUnable to delete file: spool.tmp\r\n");
}

TEST_F(CleanupTest, TheWorkFolderOfTheInstallationMoves) {
  productStatus(PROD_TRUST) = STAT_CONVERT;
  put("WORKINST/setup.log", "w");
  cleanupOldFiles();
  EXPECT_EQ(slurp("VRV14OLD/WORKINST/setup.log"), "w");
  EXPECT_FALSE(has("WORKINST"));
}

}  // namespace
}  // namespace vr::test
