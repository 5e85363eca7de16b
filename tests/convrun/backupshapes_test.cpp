// The conversion's backup against what the run it serves changes, over
// firms of many shapes: whole runs of the wizard with their backups, from
// the optimised tree with the other whole runs (one run a shape).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../wizard/wizardtest.h"
#include "casemgmt/vlfilelist.h"
#include "conversion/vrstatus.h"
#include "core/arq/arqengine.h"
#include "core/vrappstate.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14payables.h"
#include "support/v14/v14sample.h"
#include "support/v14/v14trust.h"

namespace vr::test {
namespace {

bool hasTail(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string lowerName(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every regular file below root with its bytes, by relative path in lower
// case (the programs name files without regard to case); the lock files,
// which say who holds what while a program runs, left out.
using FileBytes = std::map<std::string, std::string>;
FileBytes filesBelow(const fs::path& root) {
  FileBytes out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string leaf = lowerName(e.path().filename().string());
    if (leaf == "vrxlock.dat" || (leaf.size() > 5 && leaf.compare(leaf.size() - 5, 5, "-lock") == 0))
      continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string name = lowerName(fs::relative(e.path(), root).string());
    EXPECT_TRUE(out.emplace(name, s.str()).second) << "two files named " << name;
  }
  return out;
}

class BackupShapesTest : public WizardTest {
 protected:
  // What a freshly started program knows: no statuses, no installed
  // products, no case-management catalogue.
  static void forgetProcessState() {
    resetProductStatuses();
    setProductInstalled(nullptr);
    setVLFileList(nullptr);
  }

  // The run as the user starts it, with its backup; every box answered OK.
  void convertWithBackup() {
    ASSERT_EQ(startSheet(), 0);
    ASSERT_TRUE(sheet_.onWizardNext());
    for (int i = 0; i < 12; ++i) ui_.answerBox(IDOK);
    {
      RunPage page(sheet_, view_);
      ASSERT_TRUE(runPage(page));
      ASSERT_TRUE(page.converted());
    }
    ASSERT_EQ(dialogs_.backups, 1);
    tearDownAfterWizard(1);
  }

  // A firm's shape: which products' data and delivered programs it has,
  // and what is taken away or cut to nothing once they are written.
  struct Shape {
    const char* firm;
    std::vector<int> products;         // data besides System Configuration's
    std::vector<int> delivered;        // the products whose version-15 programs are delivered
    std::vector<std::string> removed;  // taken away once written (settings, programs, lists)
    std::vector<std::string> emptied;  // cut to nothing once written
  };
  const std::vector<int> all = {PROD_LEDGER, PROD_PAYABLES, PROD_TRUST, PROD_CASEMGMT, PROD_BILLING};
  const std::vector<std::string> billingGone = {"axcustom.dat", "xbmain.exe", "XBNEW.EXE"};
  const std::vector<std::string> ledgerGone = {"k5config.dat", "glmain.exe", "GLNEW.EXE"};
  const std::vector<std::string> systemGone = {"scmain.exe", "SCNEW.EXE"};
  static std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // For each shape, an uninterrupted run with its backup compared with its
  // archive (see the tests below).
  void walk(const std::vector<Shape>& shapes) {
    auto holds = [](const std::vector<int>& list, int p) {
      return std::find(list.begin(), list.end(), p) != list.end();
    };
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(shape.firm);
      forgetProcessState();
      dialogs_ = RecordingDialogs();
      makeFolder(false);
      v14::writeConversionSample(*folder_, {});
      // Each product's data as writeEveryProduct writes it.
      // (Billing integrated with a ledger client where the firm has a ledger.)
      if (holds(shape.products, PROD_BILLING)) {
        if (holds(shape.products, PROD_LEDGER))
          v14::writeSampleBilling(*folder_);
        else
          v14::writeBillingFiles(*folder_, v14::BillingOptions());
      }
      if (holds(shape.products, PROD_CASEMGMT)) v14::writeCaseMgmtFiles(*folder_);
      if (holds(shape.products, PROD_LEDGER)) v14::writeSampleLedger(*folder_);
      if (holds(shape.products, PROD_TRUST)) v14::writeSampleTrust(*folder_);
      if (holds(shape.products, PROD_PAYABLES)) v14::writeSamplePayables(*folder_);
      for (const v14::ProductPrograms& p : v14::productPrograms()) {
        if (!holds(shape.products, p.product)) continue;
        v14::writeProgramFile(*folder_, p.installed, 14, 0);
        if (holds(shape.delivered, p.product)) v14::writeProgramFile(*folder_, p.delivered, 15, 1);
      }
      for (const std::string& name : shape.removed) fs::remove(folder_->file(name));
      for (const std::string& name : shape.emptied) fs::resize_file(folder_->file(name), 0);
      const bool billingUninstalled = shape.removed == billingGone;
      if (billingUninstalled) ASSERT_TRUE(has("p8axcost.dat"));
      restartEngine();
      const FileBytes before = filesBelow(folder_->path());
      convertWithBackup();
      ASSERT_FALSE(HasFatalFailure());
      // The archive's entries with their bytes, by the same names.
      FileBytes archived;
      {
        const int h = arqFileOpen(folder_->file("VRV14OLD/backup/vrconv15.arq").c_str(), kArqRead);
        ASSERT_GE(h, 0);
        ArqEntryInfo e;
        e.archiveHandle = h;
        for (int r = arqReadFirstEntry(&e); r == kArqOk; r = arqReadNextEntry(&e)) {
          std::vector<uint8_t> bytes;
          ASSERT_EQ(arqReadEntryData(&e, &bytes, 1u << 30), kArqOk) << e.name;
          std::string name = lowerName(e.name);
          std::replace(name.begin(), name.end(), '\\', '/');
          archived[name] = std::string(bytes.begin(), bytes.end());
        }
        arqFileClose(h);
      }
      const FileBytes after = filesBelow(folder_->path());
      // Billing's step ran for trust accounting.
      if (billingUninstalled) EXPECT_TRUE(has("axp8cost.dat"));
      int changed = 0;
      for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        if (now != after.end() && now->second == bytes) continue;
        // The task file and the server configuration's parked copy are the
        // program's own, not the firm's data; a delivered program file takes
        // the installed one's place (which is kept aside).
        if (name == "vrtask.dat" || name == "vrsrvr.kld" || hasTail(name, ".exe")) continue;
        ++changed;
        const auto inArchive = archived.find(name);
        const auto aside = after.find("vrv14old/" + name);
        EXPECT_TRUE((inArchive != archived.end() && inArchive->second == bytes) ||
                    (aside != after.end() && aside->second == bytes))
            << name << " was changed by the run and is neither in its archive nor kept aside";
      }
      EXPECT_GT(changed, 0);
    }
  }
};

// For each shape of firm, an uninterrupted run compared with its archive:
// every file the run changed is in the archive with its bytes from before
// the run, or kept with them under its own name in the holding folder. Each
// product present or absent, its settings, programs or list taken away, a
// product held: whatever the first page says of the products, a step that
// runs counts with every file it changes in every folder it reaches. So
// the ledger's step, which converts every ledger client for payables where
// the ledger's own settings and programs are gone (with System
// Configuration's too, or where there is no ledger at all: the data folder
// is payables' one client).
TEST_F(BackupShapesTest, EveryFileARunChangesIsArchivedForTheLedgerAndPayables) {
  walk({
      {"ledger alone", {PROD_LEDGER}, {PROD_LEDGER}, {}, {}},
      {"ledger with payables", {PROD_LEDGER, PROD_PAYABLES}, {PROD_LEDGER, PROD_PAYABLES}, {}, {}},
      {"every product, the ledger held for its missing settings", all, all, {"k5config.dat"}, {}},
      {"payables, the ledger's settings and programs gone",
       {PROD_LEDGER, PROD_PAYABLES},
       {PROD_PAYABLES},
       ledgerGone,
       {}},
      {"payables, the ledger's and System Configuration's settings and programs gone",
       {PROD_LEDGER, PROD_PAYABLES},
       {PROD_PAYABLES},
       plus(ledgerGone, systemGone),
       {}},
      {"payables without a ledger", {PROD_PAYABLES}, {PROD_PAYABLES}, {}, {}},
      {"ledger with payables, the client list gone",
       {PROD_LEDGER, PROD_PAYABLES},
       {PROD_LEDGER, PROD_PAYABLES},
       {"k5client.dat", "k5client.idx"},
       {}},
  });
}

// The same for the other products: billing's step, which renames the cost
// link "p8axcost" for trust accounting where billing's data lies in the
// folder without its settings and programs (billing not installed); case
// management's, which writes its search settings into System
// Configuration's settings file where System Configuration's programs are
// gone; a run that holds case management for its empty file list.
TEST_F(BackupShapesTest, EveryFileARunChangesIsArchivedForTheOtherProducts) {
  walk({
      {"every product", all, all, {}, {}},
      {"billing alone", {PROD_BILLING}, {PROD_BILLING}, {}, {}},
      {"trust with billing", {PROD_TRUST, PROD_BILLING}, {PROD_TRUST, PROD_BILLING}, {}, {}},
      {"trust alone", {PROD_TRUST, PROD_BILLING}, {PROD_TRUST}, billingGone, {}},
      {"trust, payables left at version 14",
       {PROD_TRUST, PROD_PAYABLES, PROD_BILLING},
       {PROD_TRUST},
       billingGone,
       {}},
      {"case management", {PROD_CASEMGMT}, {PROD_CASEMGMT}, {}, {}},
      {"case management, System Configuration's programs gone",
       {PROD_CASEMGMT},
       {PROD_CASEMGMT},
       systemGone,
       {}},
      {"every product, case management held for an empty list", all, all, {}, {"vlo3lst.dat"}},
      {"System Configuration alone", {}, {}, {}, {}},
  });
}

}  // namespace
}  // namespace vr::test
