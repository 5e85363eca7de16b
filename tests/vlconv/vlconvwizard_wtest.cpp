// The wizard's run on the conversion sample with case management: System
// Configuration and case management converted in one run, the e-mail
// cross-references rebuilt across both steps, the search notice shown, the
// file list stamped, and nothing left in the run marker.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../conversion/convtest.h"
#include "../wizard/wizardtest.h"
#include "conversion/vlconv/vlconv.h"
#include "casemgmt/vlfilelist.h"
#include "conversion/vrprecheck.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "support/childwait.h"
#include "support/v14/v14casemgmt.h"
#include "sysconfig/vremxref.h"

namespace vr::test {
namespace {

TEST_F(WizardTest, SystemConfigurationAndCaseManagementInOneRun) {
  v14::registerCaseMgmtWriter();
  makeFolder(true);
  // A conflict-of-interest index: the search indexes were in use.
  std::ofstream("VLSYSTEM/COIMAIN.IDX") << "coi";
  ASSERT_EQ(startSheet(), 0);
  EXPECT_EQ(productStatus(PROD_CASEMGMT), STAT_CONVERT);
  ASSERT_TRUE(sheet_.onWizardNext());
  view_.skip = true;
  ui_.answerBox(IDYES);  // skip the backup
  ui_.answerBox(IDOK);   // search features disabled
  ui_.answerBox(IDOK);   // completed
  {
    RunPage page(sheet_, view_);
    EXPECT_TRUE(runPage(page));
    EXPECT_TRUE(page.converted());
    EXPECT_EQ(page.messageCount(), 0);
  }
  EXPECT_TRUE(ui_.reports.empty());
  ASSERT_EQ(boxTexts().size(), 3u);
  EXPECT_EQ(boxTexts()[1],
            "Veltrano search features have been disabled.  Use the Search | Search Settings menu in Veltrano to "
            "modify the Index Properties and rebuild the indexes.");
  EXPECT_EQ(boxTexts()[2], "Data conversion completed.");
  EXPECT_TRUE(productsInProgress().empty());
  EXPECT_FALSE(rebuildEmailXRef);
  EXPECT_EQ(convEmailXRefFile, nullptr);

  const std::string log = read("VRConv15.log");
  EXPECT_NE(log.find("Veltrano Conversion\r\n-------------------\r\nClient (vlsystem\\vlclient):\r\n"),
            std::string::npos);
  // No row converts the e-mail cross-references: they were rebuilt.
  EXPECT_EQ(log.find("Email Cross-Ref. (vremxref):"), std::string::npos);

  // The rebuilt file: the users' entries first, then the clients', every
  // number used once and in order, the counter on the last.
  std::map<int, std::string> owners;
  {
    auto f = openStored("vremxref");
    ASSERT_TRUE(f->isOpen());
    f->setIndex(-1);
    f->clearRecord();
    while (f->stepRecord(CT_NEXT) == 1)
      owners[f->record()->seqNo()] = f->record()->fldRef("AOP_File_Name").cvtToStr();
    ASSERT_FALSE(owners.empty());
    EXPECT_EQ(f->serialCounter(), owners.rbegin()->first);
  }
  // The related parties' entries follow the clients' (their e-mail field
  // is an E-Mail field again).
  int expected = kFirstEmailXRefSeqNo;
  bool clients = false;
  bool parties = false;
  for (const auto& [seq, owner] : owners) {
    EXPECT_EQ(seq, expected++);
    if (owner == "VLCLIENT") clients = true;
    if (owner == "VLRELATE") parties = true;
    if (parties) {
      EXPECT_EQ(owner, "VLRELATE") << seq;
    } else if (clients) {
      EXPECT_EQ(owner, "VLCLIENT") << seq;
    }
  }
  EXPECT_TRUE(clients);
  EXPECT_TRUE(parties);
  EXPECT_EQ(owners.begin()->second, "VRUSER");

  // Stamped; a new detection finds case management converted.
  EXPECT_EQ(read("vlo3lst.dat").substr(0, 8), std::string("VRXV15A\0", 8));
  EXPECT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_CASEMGMT), STAT_CONVERTED);
}

// A changed byte in a count of the file list: the start is not ended by an
// error report. The first page names the list, System Configuration is
// converted, and the run's end names the list again with what to do; the
// case-management files and the list stay as they were.
TEST_F(WizardTest, ADamagedFileListIsNamedAndTheOtherProductsConvert) {
  v14::registerCaseMgmtWriter();
  makeFolder(true);
  // An earlier run of this process may have left the search notice set.
  vlSearchDisabled() = false;
  std::string list = read("vlo3lst.dat");
  ASSERT_EQ(list.substr(0, 5), std::string("VL14\0", 5));
  list.replace(5, 4, std::string("\xff\xff\xff\x7f", 4));  // the area count
  std::ofstream("vlo3lst.dat", std::ios::binary | std::ios::trunc) << list;
  // The client file by its name on disk.
  std::string clientName;
  for (const auto& e : std::filesystem::directory_iterator(folder_->file("VLSYSTEM"))) {
    std::string n = e.path().filename().string();
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "vlclient.dat") clientName = "VLSYSTEM/" + e.path().filename().string();
  }
  ASSERT_FALSE(clientName.empty());
  const std::string client = read(clientName);
  ASSERT_EQ(startSheet(), 0);
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_EQ(productStatus(PROD_CASEMGMT), STAT_NEWER);
  EXPECT_NE(sheet_.getStatStr(PROD_CASEMGMT).find("vlo3lst.dat is damaged"), std::string::npos)
      << sheet_.getStatStr(PROD_CASEMGMT);
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_CONVERT);
  ASSERT_TRUE(sheet_.onWizardNext());
  view_.skip = true;
  ui_.answerBox(IDYES);  // skip the backup
  ui_.answerBox(IDOK);   // completed
  {
    RunPage page(sheet_, view_);
    EXPECT_TRUE(runPage(page));
    EXPECT_TRUE(page.converted());
    EXPECT_GE(page.messageCount(), 1);
  }
  EXPECT_TRUE(ui_.reports.empty());
  const std::string log = read("VRConv15.log");
  EXPECT_NE(log.find("System Configuration Conversion"), std::string::npos);
  EXPECT_NE(log.find("Veltrano was not converted. Its file list vlo3lst.dat is damaged."), std::string::npos) << log;
  EXPECT_NE(log.find("Restore the file from your backup and run the conversion again."), std::string::npos);
  EXPECT_EQ(log.find("No error messages"), std::string::npos);
  EXPECT_EQ(read("vlo3lst.dat"), list);
  EXPECT_EQ(read(clientName), client);
}

TEST_F(WizardTest, TheRebuildStaysInTheRunMarkerUntilCaseManagementReindexedIt) {
  v14::registerCaseMgmtWriter();
  makeFolder(true);
  ASSERT_EQ(startSheet(), 0);
  ASSERT_EQ(productStatus(PROD_SYSCONFIG), STAT_CONVERT);
  ASSERT_EQ(productStatus(PROD_CASEMGMT), STAT_CONVERT);
  ConvLog log;
  setConvLog(&log);
  ASSERT_TRUE(runProductStep(PROD_SYSCONFIG, nullptr, &log));
  // Between the steps (where a killed run would stop) the rebuild is named.
  EXPECT_TRUE(productInProgress(kEmailXRefRebuildMark));
  EXPECT_FALSE(productInProgress(PROD_SYSCONFIG));
  ASSERT_TRUE(runProductStep(PROD_CASEMGMT, nullptr, &log));
  EXPECT_TRUE(productsInProgress().empty());
  setConvLog(nullptr);
}

// An empty file list beside the case-management data: the first page and
// the closing box name it, the run converts the rest and leaves the list,
// the data and the programs of case management as they were (no default
// list written in its place); put back, the next run converts case
// management.
TEST_F(WizardTest, AnEmptyFileListIsNamedAndNeverTakenForConverted) {
  v14::registerCaseMgmtWriter();
  makeFolder(true);
  const std::string list = read("vlo3lst.dat");
  std::ofstream(folder_->file("vlo3lst.dat"), std::ios::binary | std::ios::trunc).flush();
  const std::string program = read("VLNEW.EXE");
  ASSERT_EQ(startSheet(), 0);
  EXPECT_EQ(productStatus(PROD_CASEMGMT), STAT_NEWER);
  EXPECT_NE(sheet_.getStatStr(PROD_CASEMGMT).find("vlo3lst.dat is empty"), std::string::npos)
      << sheet_.getStatStr(PROD_CASEMGMT);
  ASSERT_TRUE(runSkippingBackup());
  EXPECT_NE(boxTexts().back().find("Veltrano was not converted. Its file list vlo3lst.dat is empty."),
            std::string::npos)
      << boxTexts().back();
  EXPECT_EQ(read("vlo3lst.dat"), "");
  EXPECT_EQ(read("VLNEW.EXE"), program);
  tearDownAfterWizard(1);

  restartEngine();
  std::ofstream(folder_->file("vlo3lst.dat"), std::ios::binary | std::ios::trunc) << list;
  ui_.boxes.clear();
  ASSERT_EQ(startSheet(), 0);
  EXPECT_EQ(productStatus(PROD_CASEMGMT), STAT_CONVERT);
  ASSERT_TRUE(runSkippingBackup());
  EXPECT_EQ(boxTexts().back(), "Data conversion completed.");
  EXPECT_EQ(read("vlo3lst.dat").substr(0, 8), std::string("VRXV15A\0", 8));
  EXPECT_TRUE(ui_.reports.empty());
  tearDownAfterWizard(1);
}

// The e-mail cross-reference file's records, whole, in the order stored.
std::vector<std::string> xrefRecords() {
  std::vector<std::string> records;
  auto f = openStored("vremxref");
  if (!f->isOpen()) return records;
  f->setIndex(-1);
  f->clearRecord();
  const size_t length = static_cast<size_t>(f->definition()->getRecLen());
  while (f->stepRecord(CT_NEXT) == 1)
    records.emplace_back(reinterpret_cast<const char*>(f->record()->buffer()), length);
  return records;
}

// One product converted in a later run than the other (its delivered
// program was empty in the first run, put right for the second): the
// cross-reference file ends as after one run of both, with every user's,
// client's and related party's address, whichever order the two runs take,
// and when the later run was killed before the file's reindex and run again.
struct LaterProduct {
  const char* program;  // emptied for the first run
  int later;            // the product the second run converts
  int earlier;          // the product the first run converts
  bool killed = false;  // the second run dies before the file is reindexed
};

// A run page that dies (SIGKILL) where the cross-reference file is about to
// be reindexed.
class DiesBeforeTheReindex : public RunPage {
 public:
  using RunPage::RunPage;
  void stepBoundary(const char* step, const std::string& file) override {
    if (std::string(step) == "rebuild" && file == kEmailXRefFileName) ::kill(::getpid(), SIGKILL);
  }
};

class TwoRunTest : public WizardTest, public ::testing::WithParamInterface<LaterProduct> {};

TEST_P(TwoRunTest, TheCrossReferencesEndAsAfterOneRun) {
  const LaterProduct& c = GetParam();
  v14::registerCaseMgmtWriter();
  // One run of both, once for either order.
  static std::vector<std::string> oneRun;
  if (oneRun.empty()) {
    makeFolder(true);
    ASSERT_EQ(startSheet(), 0);
    ASSERT_EQ(productStatus(PROD_CASEMGMT), STAT_CONVERT);
    ASSERT_TRUE(runSkippingBackup());
    oneRun = xrefRecords();
    tearDownAfterWizard(1);
  }
  ASSERT_GT(oneRun.size(), 2u);

  makeFolder(true);
  ASSERT_TRUE(has(c.program));
  const std::string program = read(c.program);
  ui_.boxes.clear();
  std::ofstream(folder_->file(c.program), std::ios::binary | std::ios::trunc).flush();
  ASSERT_EQ(startSheet(), 0);
  ASSERT_EQ(productStatus(c.earlier), STAT_CONVERT);
  ASSERT_NE(productStatus(c.later), STAT_CONVERT);
  ASSERT_TRUE(runSkippingBackup()) << ::testing::PrintToString(boxTexts());
  // The file the later run replaces (case management's step converts it
  // in place).
  const std::string replaced = read("vremxref.dat");
  ASSERT_FALSE(replaced.empty());
  tearDownAfterWizard(1);

  restartEngine();
  std::ofstream(folder_->file(c.program), std::ios::binary | std::ios::trunc) << program;
  if (c.killed) {
    // Killed with the addresses in the new file, before its reindex: the
    // next start converts the product again and makes the file anew.
    stopTestEngine();
    ChildLink link;
    ASSERT_TRUE(link.ok());
    const pid_t pid = link.fork();
    if (pid == 0) {
      startTestEngine();
      if (startSheet() != 0 || !sheet_.onWizardNext()) ::_exit(3);
      view_.skip = true;
      ui_.answerBox(IDYES);
      link.send('g');
      DiesBeforeTheReindex page(sheet_, view_);
      runPage(page);
      ::_exit(4);  // not reached: the page dies before the reindex
    }
    ASSERT_TRUE(link.expect('g'));
    ASSERT_EQ(link.wait(), 128 + SIGKILL);
    restartEngine();
    ui_.boxes.clear();
  }
  ASSERT_EQ(startSheet(), 0);
  ASSERT_EQ(productStatus(c.earlier), STAT_CONVERTED);
  ASSERT_EQ(productStatus(c.later), STAT_CONVERT);
  // The run's checks and its backup take in the file it makes anew.
  for (const char* name : {"vremxref.dat", "vremxref.idx"}) {
    const std::vector<RunFileUse> uses = runFileUses();
    const auto use = std::find_if(uses.begin(), uses.end(), [&](const RunFileUse& u) {
      const std::filesystem::path native(u.native);
      std::string file = native.filename().string();
      for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::error_code ec;
      const std::filesystem::path in = native.has_parent_path() ? native.parent_path() : std::filesystem::path(".");
      return file == name && std::filesystem::equivalent(in, folder_->path(), ec);
    });
    ASSERT_NE(use, uses.end()) << name;
    EXPECT_TRUE(use->moves && use->backedUp) << name;
  }
  ASSERT_TRUE(runSkippingBackup()) << ::testing::PrintToString(boxTexts());
  EXPECT_EQ(boxTexts().back(), "Data conversion completed.");
  EXPECT_TRUE(productsInProgress().empty());
  EXPECT_FALSE(rebuildEmailXRef);
  EXPECT_EQ(convEmailXRefFile, nullptr);
  EXPECT_TRUE(xrefRecords() == oneRun) << xrefRecords().size() << " records against " << oneRun.size();
  // The holding folder keeps the file the rebuild replaced, once (never a
  // killed run's half-built one).
  EXPECT_TRUE(read("VRV14OLD/vremxref.dat") == replaced);
  std::vector<std::string> held;
  for (const auto& e : std::filesystem::directory_iterator(folder_->file("VRV14OLD")))
    if (e.path().filename().string().rfind("vremxref", 0) == 0) held.push_back(e.path().filename().string());
  EXPECT_EQ(held.size(), 2u) << ::testing::PrintToString(held);
  EXPECT_TRUE(ui_.reports.empty());
  tearDownAfterWizard(1);
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, TwoRunTest,
                         ::testing::Values(LaterProduct{"VLNEW.EXE", PROD_CASEMGMT, PROD_SYSCONFIG},
                                           LaterProduct{"SCNEW.EXE", PROD_SYSCONFIG, PROD_CASEMGMT},
                                           LaterProduct{"SCNEW.EXE", PROD_SYSCONFIG, PROD_CASEMGMT, true}),
                         [](const ::testing::TestParamInfo<LaterProduct>& info) {
                           return std::string(info.param.later == PROD_CASEMGMT ? "CaseManagement" : "SysConfig") +
                                  "Later" + (info.param.killed ? "KilledBeforeTheReindex" : "");
                         });

}  // namespace
}  // namespace vr::test
