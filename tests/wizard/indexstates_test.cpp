// Whole runs (Convert pressed) on folders where one c-tree pair's index is
// damaged or one file of the ledger's client list may not be read: the
// product is held and named in the closing box with what to do, every other
// product converts, and nothing ends in an error report. Put right, the
// next run converts the product.
#include <sys/stat.h>
#include <unistd.h>

#include "billing/axsettings.h"
#include "conversion/vrstatus.h"
#include "support/childwait.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

class IndexStatesRunTest : public WizardTest {
 protected:
  // System Configuration, the ledger (a client in "GL\ONE\", one in the
  // data folder), accounts payable and trust accounting, with their old
  // and delivered programs.
  void makeLedgerFirm() {
    makeFolder(false);
    // The firm keeps no billing: the billing settings an earlier run of
    // this process read (integrated with a ledger client) are not its own.
    setKldIntegration(false);
    setKldClient(0);
    v14::writeConversionSample(*folder_, {});
    v14::writeSampleLedger(*folder_);
    v14::writeSamplePayables(*folder_);
    v14::writeSampleTrust(*folder_);
    for (const auto& [name, major] : {std::pair{"glmain.exe", 14}, std::pair{"GLNEW.EXE", 15},
                                      std::pair{"apmain.exe", 14}, std::pair{"APNEW.EXE", 15},
                                      std::pair{"trmain.exe", 14}, std::pair{"TANEW.EXE", 15}})
      v14::writeProgramFile(*folder_, name, major, major == 15 ? 1 : 0);
  }
  // A whole run as the user drives it (the backup skipped, every other box
  // answered OK), with boxes of its own: whether it converted, and the
  // last box shown (the closing box).
  std::pair<bool, std::string> convertOnce() {
    ScriptedUi ui;
    bool converted = false;
    if (startSheet() == 0 && sheet_.onWizardNext()) {
      view_.skip = true;
      ui.answerBox(IDYES);
      for (int i = 0; i < 12; ++i) ui.answerBox(IDOK);
      RunPage page(sheet_, view_);
      converted = runPage(page) && page.converted();
    }
    tearDownAfterWizard(1);
    for (const ErrorReportInfo& r : ui.reports) ADD_FAILURE() << "an error report: " << r.message;
    return {converted, ui.boxes.empty() ? std::string() : ui.boxes.back().text};
  }
  // The statuses a fresh detection gives now.
  std::map<int, int> statuses() {
    resetProductStatuses();
    EXPECT_EQ(initStats(), 1);
    std::map<int, int> out;
    for (int p : {PROD_SYSCONFIG, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST}) out[p] = productStatus(p);
    return out;
  }
};

// An index in a ledger client's folder whose header is damaged (the file
// keeps its size): the run holds the ledger, and accounts payable which
// works on its clients, naming both files in the closing box; System
// Configuration and trust accounting convert; no error report. With the
// index put back, the next run converts the ledger and accounts payable.
TEST_F(IndexStatesRunTest, ADamagedIndexInAClientFolderHoldsTheLedgerAndTheRestConverts) {
  makeLedgerFirm();
  const std::string sound = read("GL/ONE/k5mstr.idx");
  ASSERT_GT(sound.size(), 8192u);
  {
    std::fstream f(folder_->file("GL/ONE/k5mstr.idx"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << std::string(64, 'x');
  }
  const auto [converted, closing] = convertOnce();
  EXPECT_TRUE(converted);
  EXPECT_NE(closing.find("KLD was not converted. Its data file GL\\ONE\\k5mstr.dat cannot be opened: its index "
                         "GL\\ONE\\k5mstr.idx is not an index of the database engine (its header is damaged).  "
                         "Restore both from your backup and run the conversion again."),
            std::string::npos)
      << closing;
  restartEngine();
  EXPECT_EQ(statuses(), (std::map<int, int>{{PROD_SYSCONFIG, STAT_CONVERTED},
                                            {PROD_LEDGER, STAT_NEWER},
                                            {PROD_PAYABLES, STAT_OTHERS_FIRST},
                                            {PROD_TRUST, STAT_CONVERTED}}));
  EXPECT_TRUE(has("GLNEW.EXE"));

  // Put right: the next run converts what was held.
  std::ofstream(folder_->file("GL/ONE/k5mstr.idx"), std::ios::binary | std::ios::trunc) << sound;
  restartEngine();
  resetProductStatuses();
  EXPECT_TRUE(convertOnce().first);
  restartEngine();
  EXPECT_EQ(statuses(), (std::map<int, int>{{PROD_SYSCONFIG, STAT_CONVERTED},
                                            {PROD_LEDGER, STAT_CONVERTED},
                                            {PROD_PAYABLES, STAT_CONVERTED},
                                            {PROD_TRUST, STAT_CONVERTED}}));
  EXPECT_FALSE(has("GLNEW.EXE"));
}

// The ledger's client list "k5client.dat" that the account may not read (its
// own file, mode 000), in a run with the backup: the first page holds the
// ledger and accounts payable, the backup leaves the ledger's clients out,
// System Configuration and trust accounting convert, the closing box names
// the list with what to do, and nothing ends in an error report. (Run as the
// superuser, the run is made by the user "nobody", who owns the folder.)
TEST_F(IndexStatesRunTest, AnUnreadableClientListHoldsTheLedgerInAWholeRunWithTheBackup) {
  makeLedgerFirm();
  const fs::path data(folder_->path());
  std::vector<std::pair<fs::path, fs::perms>> opened;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(data))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    for (fs::path p = data.parent_path(); p != p.root_path() && p != fs::temp_directory_path(); p = p.parent_path()) {
      opened.emplace_back(p, fs::status(p).permissions());
      fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    }
  }
  ASSERT_EQ(::chmod(folder_->file("k5client.dat").c_str(), 0), 0);
  const int failed = runAsNobody(
      [&] {
        if (startSheet() != 0) return 2;
        if (productStatus(PROD_LEDGER) != STAT_NEWER || productStatus(PROD_PAYABLES) == STAT_CONVERT) return 3;
        if (!sheet_.onWizardNext()) return 4;
        for (int i = 0; i < 12; ++i) ui_.answerBox(IDOK);
        bool converted = false;
        {
          RunPage page(sheet_, view_);
          converted = runPage(page) && page.converted();
        }
        if (!ui_.reports.empty()) {
          std::fprintf(stderr, "  an error report: %s\n", ui_.reports[0].message.c_str());
          return 5;
        }
        if (!converted || dialogs_.backups != 1) return 6;
        const std::vector<std::string> texts = boxTexts();
        if (texts.empty() || texts.back().find("KLD was not converted. Its client list cannot be read: Your user "
                                               "account may not read k5client.dat.") == std::string::npos) {
          std::fprintf(stderr, "  closing box: %s\n", texts.empty() ? "none" : texts.back().c_str());
          return 7;
        }
        tearDownAfterWizard(1);
        startTestEngine();
        resetProductStatuses();
        if (initStats() != 1) return 8;
        if (productStatus(PROD_SYSCONFIG) != STAT_CONVERTED || productStatus(PROD_TRUST) != STAT_CONVERTED) return 9;
        if (productStatus(PROD_LEDGER) == STAT_CONVERTED || productStatus(PROD_PAYABLES) == STAT_CONVERTED) return 10;
        stopTestEngine();
        return 0;
      },
      240000);
  EXPECT_EQ(failed, 0);
  for (const auto& [p, perms] : opened) fs::permissions(p, perms);
  ::chmod(folder_->file("k5client.dat").c_str(), 0644);
}

}  // namespace
}  // namespace vr::test
