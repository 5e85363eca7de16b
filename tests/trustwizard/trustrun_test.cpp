// Trust accounting through the wizard's whole run: a version-14 folder of
// the writer with billing and trust data (and their programs of both
// versions) converts in one run, the billing step before the trust step;
// the trust files come out converted record for record, the settings and
// the log rewritten, the verification file retired.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "../wizard/wizardtest.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "data/vrfmtid.h"
#include "trust/trfiles.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14payables.h"
#include "support/v14/v14trust.h"

namespace vr::test {
namespace {

// Every transaction's reconciled flag and description, by reference number.
std::map<int32_t, std::pair<char, std::string>> transactions() {
  std::map<int32_t, std::pair<char, std::string>> out;
  ChkDepFileObj f(nullptr, CTF_QUIET);
  if (!f.opened()) return out;
  f.setAlwaysValid(1);
  f.setIndex(-1);
  f.clearRecord();
  while (f.stepRecord(CT_NEXT) == 1)
    out[f.transRec()->i32("REF_NUM")] = {f.transRec()->ch("RECON"), f.transRec()->getDescription()};
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// A folder of billing and trust accounting alone.
TEST_F(WizardTest, BillingAndTrustConvertThroughTheRun) {
  makeFolder(false);
  v14::BillingOptions billing;
  billing.clients = 4;
  v14::writeBillingFiles(*folder_, billing);
  v14::writeProgramFile(*folder_, "xbmain.exe", 14, 0);
  v14::writeProgramFile(*folder_, "XBNEW.EXE", 15, 1);
  v14::TrustPlan trust;
  v14::writeTrustFiles(*folder_, trust);
  v14::writeProgramFile(*folder_, "trmain.exe", 14, 0);
  v14::writeProgramFile(*folder_, "TANEW.EXE", 15, 1);

  ASSERT_EQ(startSheet(), 0);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_CONVERT);
  EXPECT_EQ(productStatus(PROD_TRUST), STAT_CONVERT);
  EXPECT_TRUE(runSkippingBackup(8));
  const std::vector<std::string> boxes = boxTexts();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "Data conversion completed.");
  for (const std::string& b : boxes) EXPECT_EQ(b.find("cannot convert"), std::string::npos) << b;
  EXPECT_TRUE(productsInProgress().empty());
  // Evaluated again from the folder, both products are converted now.
  EXPECT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_CONVERTED);
  EXPECT_EQ(productStatus(PROD_TRUST), STAT_CONVERTED);

  // The trust settings and log in their version-15 form.
  EXPECT_EQ(read("f6config.dat"), "VRXV15\r\nN,2,Y,N,Y,T,5\r\nN,N,1\r\n");
  EXPECT_EQ(read("f6log.dat"), "VRXV15  01/02/05mm/dd/yy12/31/04" + std::string(94, ' ') + "\r\nTAIL\x01\x02");
  // The verification file and the old transaction file retired.
  for (const char* f : {"f6verif.dat", "f6verif.idx", "f6trans_14.dat", "f6trans_14.idx"}) {
    EXPECT_FALSE(has(f)) << f;
    EXPECT_TRUE(has(std::string("VRV14OLD/") + f)) << f;
  }
  // Every transaction copied, the reconciled flags kept or made 'N'.
  const auto trans = transactions();
  ASSERT_EQ(trans.size(), static_cast<size_t>(trust.transactions));
  const auto& recon = v14::trReconBytes();
  for (const auto& [ref, t] : trans) {
    SCOPED_TRACE("transaction " + std::to_string(ref));
    const char old = static_cast<char>(recon[static_cast<size_t>(ref - 1) % recon.size()]);
    EXPECT_EQ(t.first, old == 'N' || old == 'Y' || old == '*' ? old : 'N');
    if (ref % 3 == 1) {
      EXPECT_EQ(t.second, v14::trLongDescription());
    } else if (ref % 3 == 0) {
      EXPECT_EQ(t.second, "");
    }
  }
  {
    MasterFileObj m(kMasterNoClientFile | CTF_QUIET);
    ASSERT_TRUE(m.opened());
    EXPECT_EQ(m.recordCount(), trust.accounts);
  }

  // The log: the billing section before the trust section, which lists the
  // five files and completes.
  const std::vector<std::string> log = lines(read("VRConv15.log"));
  const auto billingAt = std::find(log.begin(), log.end(), "Ardox Conversion");
  const auto trustAt = std::find(log.begin(), log.end(), "FDX Conversion");
  ASSERT_NE(billingAt, log.end());
  ASSERT_NE(trustAt, log.end());
  EXPECT_LT(billingAt, trustAt);
  const std::vector<std::string> trustSection(trustAt, std::find(trustAt, log.end(), "Complete") + 1);
  EXPECT_EQ(trustSection,
            (std::vector<std::string>{"FDX Conversion", "-------------------", "Bank (f6bank):",
                                      "Voided Check (f6chkvod):", "Master (f6mstr):", "Payee (f6payee):",
                                      "Transaction (f6trans):", "   *** Data changed ***", "Complete"}));
  EXPECT_FALSE(has("TANEW.EXE"));
  EXPECT_TRUE(has("TRMAIN.EXE"));
  tearDownAfterWizard(1);
}

// An empty trust settings file: trust accounting is not converted, keeps
// its old program, and the run's end says so and why; billing converts. The
// empty error-log style sheet a full disk left is written again.
TEST_F(WizardTest, AnEmptyTrustSettingsFileLeavesTrustAndItsProgramAsTheyWere) {
  makeFolder(false);
  v14::BillingOptions billing;
  billing.clients = 2;
  v14::writeBillingFiles(*folder_, billing);
  v14::writeProgramFile(*folder_, "xbmain.exe", 14, 0);
  v14::writeProgramFile(*folder_, "XBNEW.EXE", 15, 1);
  v14::TrustPlan trust;
  v14::writeTrustFiles(*folder_, trust);
  v14::writeFile(*folder_, "f6config.dat", "");
  v14::writeProgramFile(*folder_, "trmain.exe", 14, 0);
  v14::writeProgramFile(*folder_, "TANEW.EXE", 15, 1);
  const std::string oldProgram = read("trmain.exe");
  // A full disk once left the error log's style sheet empty.
  v14::writeFile(*folder_, "vrerror.xsl", "");

  ASSERT_EQ(startSheet(), 0);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_CONVERT);
  EXPECT_EQ(productStatus(PROD_TRUST), STAT_NEWER);
  EXPECT_TRUE(runSkippingBackup(8));
  const char* skipped =
      "FDX was not converted. Its settings file f6config.dat is empty or damaged.  Its programs were not "
      "replaced.  Restore the file from your backup and run the conversion again.";
  const std::vector<std::string> boxes = boxTexts();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), std::string("Data conversion completed with 1 message(s).  They are listed in the conversion "
                                      "log (VRConv15.log).\n\n") +
                              skipped);
  const std::vector<std::string> log = lines(read("VRConv15.log"));
  EXPECT_NE(std::find(log.begin(), log.end(), skipped), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "  \"TANEW.EXE\" was not put in place of \"TRMAIN.EXE\": FDX was not converted."),
            log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "FDX Conversion"), log.end());
  // The old program in place, the new one waiting, the settings untouched.
  EXPECT_EQ(read("trmain.exe"), oldProgram);
  EXPECT_TRUE(has("TANEW.EXE"));
  EXPECT_EQ(read("f6config.dat"), "");
  EXPECT_FALSE(has("XBNEW.EXE"));  // billing's program was put in place
  EXPECT_NE(read("vrerror.xsl").find("</xsl:stylesheet>"), std::string::npos);  // written again
  EXPECT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_CONVERTED);
  EXPECT_EQ(productStatus(PROD_TRUST), STAT_NEWER);
  tearDownAfterWizard(1);
}

// The sample folder of the program's run script (every product the writer
// has, as the sample program registers them): the run converts all of them,
// trust accounting included.
TEST_F(WizardTest, TheSampleFolderConvertsWithItsTrustData) {
  v14::registerLedgerWriter();
  v14::registerBillingWriter();
  v14::registerPayablesWriter();
  v14::registerTrustWriter();
  makeFolder(true);
  for (const auto& [name, major, minor] : {std::tuple{"glmain.exe", 14, 0}, std::tuple{"GLNEW.EXE", 15, 1},
                                           std::tuple{"apmain.exe", 14, 0}, std::tuple{"APNEW.EXE", 15, 1},
                                           std::tuple{"trmain.exe", 14, 0}, std::tuple{"TANEW.EXE", 15, 1}})
    v14::writeProgramFile(*folder_, name, major, minor);
  ASSERT_EQ(startSheet(), 0);
  for (int code : {PROD_SYSCONFIG, PROD_LEDGER, PROD_BILLING, PROD_PAYABLES, PROD_TRUST})
    EXPECT_EQ(productStatus(code), STAT_CONVERT) << code;
  EXPECT_TRUE(runSkippingBackup(8));
  const std::vector<std::string> boxes = boxTexts();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "Data conversion completed.");
  EXPECT_TRUE(productsInProgress().empty());
  EXPECT_EQ(initStats(), 1);
  for (int code : {PROD_SYSCONFIG, PROD_LEDGER, PROD_BILLING, PROD_PAYABLES, PROD_TRUST})
    EXPECT_EQ(productStatus(code), STAT_CONVERTED) << code;
  EXPECT_EQ(read("f6config.dat").substr(0, 8), "VRXV15\r\n");
  EXPECT_EQ(transactions().size(), static_cast<size_t>(v14::TrustPlan().transactions));
  EXPECT_TRUE(has("VRV14OLD/f6verif.dat"));
  tearDownAfterWizard(1);
}

}  // namespace
}  // namespace vr::test
