// The trust step end to end on folders of the version-14 writer: every
// record read back, the unstamped transaction file copied record by record,
// settings and log rewritten, the client-number format set, the
// verification file retired, the log section, a second run, and a child
// killed at every step boundary, then run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../conversion/convtest.h"
#include "../ctfile/ctfile_fixture.h"
#include "billing/xbapcost.h"
#include "billing/xbclient.h"
#include "billing/xbtran.h"
#include "core/vrappstate.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "core/vrfileutil.h"
#include "data/vrfmtid.h"
#include "conversion/aptrconv/trconv.h"
#include "ledgers/glclient.h"
#include "ledgers/glsettings.h"
#include "trust/trlayouts.h"
#include "trust/trsettings.h"
#include "support/killrun.h"
#include "support/v14/v14data.h"
#include "support/v14/v14trust.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// The order is that of the file lines in the step's log section. f6trans is the one file here
// whose records the step may change.
const char* const kFiles[] = {"f6bank", "f6chkvod", "f6mstr", "f6payee", "f6trans"};

using Snapshot = std::map<std::string, std::vector<RawRecord>>;

// Reads from the current folder, so writeFolder must have run. A record maps field names to stored
// bytes, so comparing two snapshots compares the files field by field and in record order.
Snapshot snapshot() {
  Snapshot s;
  for (const char* f : kFiles) s[f] = rawRecords(f);
  return s;
}

int32_t counterOf(const std::string& name) {
  auto f = openStored(name);
  return f->isOpen() ? f->serialCounter() : -1;
}

class TRConvTest : public CtFileTest {
 protected:
  // The ledger context and the client-number format outlive a test, so earlier values have to go.
  // The format starts as 'A' with 0 matter digits, so a later 'N' with 2 can be credited to the
  // step.
  void SetUp() override {
    CtFileTest::SetUp();
    glContext() = GLContext();
    ClientIdObject::setStaticVars('A', 0);
  }
  void TearDown() override {
    clearConvProducts();
    CtFileTest::TearDown();
  }

  // Makes the new folder the working folder, because the step and the helpers open files by bare
  // names. The returned folder lets a test overwrite files before the step runs.
  v14::Folder writeFolder(const std::string& name, const v14::TrustPlan& plan) {
    const v14::Folder folder = v14::Folder::make(data_.file(name), 51);
    fs::current_path(folder.path());
    v14::writeTrustFiles(folder, plan);
    return folder;
  }

  // The status is set on each call, which lets a test convert the same folder a second time. The
  // answer is the log's lines, which section() cuts down to the trust part.
  std::vector<std::string> runStep() {
    productStatus(PROD_TRUST) = STAT_CONVERT;
    return runConvStep(PROD_TRUST, registerTrustConversion);
  }

  static std::vector<std::string> section(const std::vector<std::string>& lines) {
    return logSection(lines, "FDX Conversion");
  }

  void killedAtBoundaries(int first);
};

TEST_F(TRConvTest, EveryFileConvertedRecordForRecord) {
  v14::TrustPlan plan;
  writeFolder("v14", plan);
  const Snapshot old = snapshot();
  const int32_t oldCounter = counterOf("f6trans");
  const std::vector<std::string> lines = runStep();
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_FALSE(productInProgress(PROD_TRUST));

  const Snapshot now = snapshot();
  for (const char* f : kFiles) {
    SCOPED_TRACE(f);
    EXPECT_EQ(storedVersion(f), kDefVersion);
    ASSERT_EQ(old.at(f).size(), now.at(f).size());
    // Two empty files would compare equal and prove nothing.
    ASSERT_FALSE(old.at(f).empty());
    if (std::string(f) == "f6trans") continue;
    EXPECT_EQ(now.at(f), old.at(f));
  }
  // The serial counter has to survive the copy, or new transactions could be given numbers already
  // in use.
  EXPECT_EQ(counterOf("f6trans"), oldCounter);

  // Transactions: the same records, the reconciled flag kept for 'N', 'Y'
  // and '*', 'N' for anything else; descriptions exact.
  const auto& before = old.at("f6trans");
  const auto& after = now.at("f6trans");
  std::map<char, int> recon;
  int longText = 0, emptyText = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE("transaction " + std::to_string(i + 1));
    // Starts from the whole old record, so a change in a field other than RECON shows up as well.
    RawRecord want = before[i];
    const char r = want.at("RECON")[0];
    if (r != 'N' && r != 'Y' && r != '*') want["RECON"] = "N";
    EXPECT_EQ(after[i], want);
    ++recon[after[i].at("RECON")[0]];
    if (after[i].at("DESCRIPTION") == v14::trLongDescription()) ++longText;
    if (after[i].at("DESCRIPTION").empty()) ++emptyText;
  }
  EXPECT_EQ(recon.size(), 3u);
  EXPECT_EQ(recon['N'], 15);  // 3 of every 7 were 'N' or became it, plus 'N' itself
  EXPECT_EQ(longText, 7);
  EXPECT_GE(emptyText, 7);
  EXPECT_EQ(v14::trLongDescription().size(), 179u);

  // Settings and log byte for byte; the client-number format from them.
  EXPECT_EQ(fileBytes("f6config.dat"), "VRXV15\r\nN,2,Y,N,Y,T,5\r\nN,N,1\r\n");
  // Four fields of 8 bytes and 94 blanks make 126, and the line end brings the record to 128. The
  // bytes after it, 0x01 and 0x02 included, are kept.
  EXPECT_EQ(fileBytes("f6log.dat"), "VRXV15  01/02/05mm/dd/yy12/31/04" + std::string(94, ' ') + "\r\nTAIL\x01\x02");
  EXPECT_EQ(ClientIdObject::getKind(), 'N');
  // "N,2" at the head of the second settings line gives kind 'N' and two matter digits.
  EXPECT_EQ(ClientIdObject::getMatterLen(), 2);
  EXPECT_DOUBLE_EQ(glContext().ledgerFactor, 1.0);

  for (const char* f : {"f6verif.dat", "f6verif.idx", "f6trans_14.dat", "f6trans_14.idx"}) {
    EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(fs::path("VRV14OLD") / f)) << f;
  }

  const std::vector<std::string> expected = {"FDX Conversion",        "-------------------",
                                             "Bank (f6bank):",        "Voided Check (f6chkvod):",
                                             "Master (f6mstr):",      "Payee (f6payee):",
                                             "Transaction (f6trans):", "   *** Data changed ***",
                                             "Complete"};
  EXPECT_EQ(section(lines), expected);

  // A second run changes nothing: the transaction file is stamped now.
  const std::string config = fileBytes("f6config.dat");
  const std::string logNow = fileBytes("f6log.dat");
  const std::vector<std::string> again = section(runStep());
  EXPECT_EQ(snapshot(), now);
  EXPECT_EQ(fileBytes("f6config.dat"), config);
  EXPECT_EQ(fileBytes("f6log.dat"), logNow);
  std::vector<std::string> quiet = expected;
  // Entry 7, counted from 0, is the "Data changed" line; a second run still logs the file but
  // copies nothing.
  quiet.erase(quiet.begin() + 7);
  EXPECT_EQ(again, quiet);
  EXPECT_TRUE(ui_.boxes.empty());
}

// A transaction file stamped by a version-15 program goes the engine's way:
// nothing is copied and the reconciled flags stay as they are.
TEST_F(TRConvTest, AStampedTransactionFileIsNotCopied) {
  v14::TrustPlan plan;
  plan.transactions = 7;
  const v14::Folder folder = writeFolder("stamped", plan);
  v14::CtFileRecipe r;
  r.name = "f6trans";
  // The recipe holds a plain pointer, so the layout must live until writeCtFile has returned.
  r.layout = new ChkDepFileDefObj;
  r.defForm = v14::DefForm::Stamped;
  r.version = kDefVersion;
  r.records = 7;
  r.fill = [](CtRecObj& rec, int n, std::mt19937&) {
    rec.fldRef("CASE_ID").setFromStr(std::to_string(n).c_str());
    // n counts from 1, so the seven records take flag bytes 0 to 6. They go straight into the
    // buffer, without field conversion.
    rec.buffer()[rec.getFileDef()->getFldOffset("RECON")] = v14::trReconBytes()[static_cast<size_t>(n - 1)];
  };
  // Replaces the unstamped transaction file that writeFolder has just made.
  v14::writeCtFile(folder, r);
  delete r.layout;
  const auto old = rawRecords("f6trans");
  const std::vector<std::string> lines = section(runStep());
  EXPECT_EQ(rawRecords("f6trans"), old);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "   *** Data changed ***"), 0);
  EXPECT_FALSE(fs::exists("VRV14OLD/f6trans_14.dat"));
}

// With billing installed and the accounts' clients in billing's client
// file, the trust step leaves every billing file as it was: no client, cost
// or link record changed, nothing queued for synchronisation, no
// verification record written.
TEST_F(TRConvTest, BillingFilesAreLeftAsTheyWere) {
  v14::TrustPlan plan;
  writeFolder("billing", plan);
  setProductInstalled([](int code) { return code == 1 || code == 2 || code == 5; });
  {
    // The files are closed at the end of this block, before their bytes are read. The cost and
    // link files use the client file object, so it is declared first and destroyed last.
    ClientFileObj clients(0);
    CostFileObj costs(&clients, 0);
    APCostFileObj links(&clients, 0);
    ASSERT_NE(clients.recObj, nullptr);
    for (int n = 1; n <= plan.accounts; ++n) {
      // The writer's client numbers, stored as given.
      const std::string text = std::to_string(100 + n) + "." + (n % 7 + 1 < 10 ? "0" : "") + std::to_string(n % 7 + 1);
      char id[ClientIdObject::kIdLen] = {};
      std::memcpy(id, text.data(), std::min(text.size(), sizeof id - 1));
      clients.clientRec()->initializeRecord();
      std::memcpy(clients.clientRec()->buffer() + clientFileDef().getFldOffset("CLIENT_ID"), id, sizeof id);
      clients.clientRec()->fldRef("ALPHA_SEARCH").setFromStr(("BILLING " + std::to_string(n)).c_str());
      // The qualified call runs the base class's add and passes by any override in the client file
      // class.
      ASSERT_EQ(clients.CtFileObj::addRecordPF(), 1);
      costs.costRec()->initializeRecord();
      std::memcpy(costs.costRec()->buffer() + costFileDef().getFldOffset("CLIENT_ID"), id, sizeof id);
      const int32_t ref = n;
      std::memcpy(costs.costRec()->buffer() + costFileDef().getFldOffset("REF_NUM"), &ref, sizeof ref);
      ASSERT_EQ(costs.CtFileObj::addRecordPF(), 1);
      links.recObj->initializeRecord();
      std::memcpy(links.recObj->buffer() + apCostFileDef().getFldOffset("CLIENT_ID"), id, sizeof id);
      // The link names the cost record just added, so its sequence number must be fetched before
      // the next cost is added.
      const int32_t seq = costs.getCurrSeqNo();
      std::memcpy(links.recObj->buffer() + apCostFileDef().getFldOffset("AX_SEQNO"), &seq, sizeof seq);
      links.recObj->buffer()[apCostFileDef().getFldOffset("AX_FILE")] = 'C';
      ASSERT_EQ(links.CtFileObj::addRecordPF(), 1);
    }
  }
  auto billingFiles = [] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator("."))
      if (e.path().filename().string().rfind("ax", 0) == 0) out[e.path().filename().string()] = fileBytes(e.path().string());
    return out;
  };
  const auto before = billingFiles();
  // If these files were absent, the comparison of before and after could pass on nothing.
  for (const char* f : {"axclient.dat", "axcost.dat", "axp8cost.dat"}) ASSERT_TRUE(before.count(f)) << f;
  const std::vector<std::string> lines = section(runStep());
  EXPECT_EQ(lines.back(), "Complete");
  EXPECT_EQ(billingFiles(), before);
  EXPECT_FALSE(fs::exists("axsyncvl.dat"));
  setProductInstalled(nullptr);
}

TEST_F(TRConvTest, NoFilesOnlyTheVerificationFileRetired) {
  v14::TrustPlan plan;
  writeFolder("none", plan);
  for (const char* f : kFiles) {
    fs::remove(std::string(f) + ".dat");
    fs::remove(std::string(f) + ".idx");
  }
  // Files that are missing leave no line in the section, and the step still ends with "Complete".
  const std::vector<std::string> lines = section(runStep());
  EXPECT_EQ(lines, (std::vector<std::string>{"FDX Conversion", "-------------------", "Complete"}));
  EXPECT_TRUE(fs::exists("VRV14OLD/f6verif.dat"));
  EXPECT_TRUE(fs::exists("VRV14OLD/f6verif.idx"));
}

// A settings file cut short holds no settings to write back: it is kept as
// it is, the log says so in a counted line, and the files are converted.
TEST_F(TRConvTest, ASettingsFileCutShortIsReportedAndKept) {
  v14::TrustPlan plan;
  const std::string whole = v14::trConfigText14(plan);
  // Nothing at all, the first half, and all but the last three characters: even the nearly whole
  // text counts as cut short.
  const std::string cuts[] = {"", whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 3)};
  int n = 0;
  for (const std::string& cut : cuts) {
    SCOPED_TRACE(cut);
    const v14::Folder folder = writeFolder("cut" + std::to_string(n++), plan);
    v14::writeFile(folder, "f6config.dat", cut);
    int messages = 0;
    productStatus(PROD_TRUST) = STAT_CONVERT;
    registerTrustConversion();
    {
      // runStep is not used here because the message count has to be read from the log object. The
      // block closes the log before its file is read.
      ConvLog log;
      EXPECT_TRUE(runProductStep(PROD_TRUST, nullptr, &log));
      messages = log.messageCount();
    }
    EXPECT_EQ(fileBytes("f6config.dat"), cut);
    EXPECT_EQ(messages, 1);
    const std::vector<std::string> lines = logLines(kConvLogName);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The FDX settings file f6config.dat is empty or cut short and was not converted.  "
                        "Restore it from your backup and run the conversion again."),
              lines.end());
    EXPECT_EQ(storedVersion("f6trans"), kDefVersion);
  }
}

// A ledger client list with the named client converted: the step loads
// that client's ledger; without the link the factor stays 1.0.
TEST_F(TRConvTest, LedgerLinkLoadsTheNamedClient) {
  struct Case {
    bool link;
    double factor;
    int32_t current;
  } cases[] = {{true, 100.0, 2}, {false, 1.0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link ? "linked" : "not linked");
    // Without the reset, the factor 100.0 of the linked case would carry over into the second one.
    glContext() = GLContext();
    v14::TrustPlan plan;
    plan.glInterface = c.link;
    // The client number is set in both cases; the interface flag alone decides whether its ledger
    // is loaded.
    plan.glClient = 2;
    plan.transactions = 4;
    const v14::Folder folder = writeFolder("gl" + std::to_string(n++), plan);
    v14::writeFile(folder, "k5config.dat", "VRXV15\r\nY,N,Y\r\n");
    std::string list;
    for (const char* name : {"First", "Second"}) {
      std::string r = name;
      r.resize(60, ' ');
      std::string where = std::string("GL\\") + name + "\\";
      where.resize(60, ' ');
      // A list record is 124 bytes: a name padded to 60, a folder padded to 60 and four
      // characters. "Second" is record 2, the client the settings name.
      list += r + where + "YN07";
    }
    v14::writeFile(folder, "k5client.dat", list);
    std::string idx(256, '\0');
    idx.replace(0, 4, "   2");
    v14::writeFile(folder, "k5client.idx", idx);
    std::string glLog = "VRXV15  0605" "01/15/05" "01" "62";
    glLog += std::string(4, '\0') + "mm/dd/yy" + std::string(16, '\0');
    v14::writeFile(folder, "GL\\Second\\k5log.dat", glLog);
    runStep();
    EXPECT_DOUBLE_EQ(glContext().ledgerFactor, c.factor);
    EXPECT_EQ(glContext().currentGLClient, c.current);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(fileBytes("f6config.dat").substr(0, 8), "VRXV15\r\n");
  }
}

// One uninterrupted run gives the number of step boundaries and the reference result. Then, for
// each kill point of this half, a fresh folder is set up, a child runs the step and is killed
// there, and the parent runs the step again and must reach the same result.
void TRConvTest::killedAtBoundaries(int first) {
  v14::TrustPlan plan;
  plan.transactions = 9;
  writeFolder("kill", plan);
  const fs::path templ = fs::current_path();
  const fs::path work = fs::path(data_.str()) / "work";
  auto copyFresh = [&] { freshCopy(templ, work); };
  copyFresh();
  const int boundaries = stepBoundaries([&] { runStep(); });
  ASSERT_GT(boundaries, 4);
  const Snapshot converted = snapshot();
  const std::string config = fileBytes("f6config.dat");
  const std::string log = fileBytes("f6log.dat");

  KillLoop loop;
  loop.fresh = copyFresh;
  stepInChildOf(loop, PROD_TRUST, registerTrustConversion);
  loop.check = [&] {
    // The mark left by the killed child shows that the step was cut off; the completed second run
    // clears it.
    EXPECT_TRUE(productInProgress(PROD_TRUST));
    runStep();
    EXPECT_FALSE(productInProgress(PROD_TRUST));
    EXPECT_EQ(snapshot(), converted);
    EXPECT_EQ(fileBytes("f6config.dat"), config);
    EXPECT_EQ(fileBytes("f6log.dat"), log);
    // Both working names of the transaction file and the verification file must be gone, wherever
    // the step was cut off.
    for (const char* s : {"f6trans_14.dat", "f6trans_15.dat", "f6verif.dat", "f6verif.idx"}) {
      EXPECT_FALSE(fs::exists(s)) << s;
    }
  };
  // first 1 takes share 0 of two and first 2 takes share 1, so the two tests divide the boundaries
  // between them.
  killEachThenCheck(shardKillPoints(first - 1, 2, boundaries), loop);
}

TEST_F(TRConvTest, KilledAtOddBoundariesThenRunAgain) { killedAtBoundaries(1); }
TEST_F(TRConvTest, KilledAtEvenBoundariesThenRunAgain) { killedAtBoundaries(2); }

}  // namespace
}  // namespace vr::test
