// The billing step end to end on folders of the version-14 writer: every
// record of every file read back in its version-15 layout and compared
// field by field, the effective dates in the rate records with their log
// lines, the settings record, the sequence maps, the retired verification
// files; a second run; a duplicate key; an "axp8cost" already there; trust
// accounting without billing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../conversion/convtest.h"
#include "../ctfile/ctfile_fixture.h"
#include "billing/axsettings.h"
#include "conversion/axconv/axconvlayouts.h"
#include "conversion/axconv/axcvtcustom.h"
#include "conversion/axconv/axglamap.h"
#include "conversion/axconv/xbconv.h"
#include "billing/xbapcost.h"
#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbcustom.h"
#include "billing/xbdep.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrholding.h"
#include "core/vrappstate.h"
#include "data/vraudit.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "conversion/glconv/glconv.h"
#include "ledgers/glsettings.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14data.h"
#include "support/v14/v14ledger.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// field name -> raw bytes; "#seq" the sequence number, "#hdr" the record
// header, "<field>#t" the field's text; by sequence number.
using TextedRecord = std::map<std::string, std::string>;

std::map<int, TextedRecord> textedRecords(const std::string& name) {
  std::map<int, TextedRecord> out;
  eachStoredRecord(name, [&](FileDefObj& d, CtRecObj& rec) {
    TextedRecord r;
    for (int i = 1; i <= d.getFldCount(); ++i) {
      FldDefObj* fd = d.getFldPhy(i);
      BaseFldObj* o = rec.fldObj(i);
      if (fd->isVariableLength()) {
        r[fd->name] = o != nullptr ? o->cvtToStr() : "";
        continue;
      }
      r[fd->name] = storedBytes(d, rec, fd->name);
      if (o != nullptr) r[fd->name + "#t"] = o->cvtToStr();
    }
    r["#hdr"] = std::string(reinterpret_cast<const char*>(rec.buffer()), static_cast<size_t>(d.hdrLen()));
    const int seq = rec.seqNo();
    r["#seq"] = std::to_string(seq);
    out[seq] = r;
  });
  return out;
}

std::string newName(const std::string& file) {
  return file == "p8axcost" ? std::string(kAPCostFileName) : file;
}

// The version-15 layout of a file the writer makes.
std::unique_ptr<FileDefObj> newLayout(const std::string& file) {
  if (file == "axclrate") return std::make_unique<ClntRateFileDefObj>();
  if (file == "axcostrt") return std::make_unique<CostRateFileDefObj>();
  if (file == "axclient") return std::make_unique<ClientFileDefObj>();
  if (file == "axledger") return std::make_unique<LedgerFileDefObj>();
  if (file == "axcat") return std::make_unique<CatFileDefObj>();
  if (file == "axtbcode") return std::make_unique<TaskCodeFileDefObj>();
  if (file == "axtbbudg") return std::make_unique<TaskBudgetFileDefObj>();
  if (file == "axbfreq") return std::make_unique<BillFreqFileDefObj>();
  if (file == "axstnote") return std::make_unique<GlobalNoteFileDefObj>();
  if (file == "axcatpr") return std::make_unique<ProdFileDefObj>(true);
  if (file == "axemplpr") return std::make_unique<ProdFileDefObj>(false);
  if (file == "axcprod") return std::make_unique<OptProdFileDefObj>(true);
  if (file == "axtprod") return std::make_unique<OptProdFileDefObj>(false);
  if (file == "axqbpymt") return std::make_unique<QBPymtFileDefObj>();
  if (file == "axsyncvl") return std::make_unique<AuditFileDefObj>();
  if (file == "p8axcost") return std::make_unique<APCostFileDefObj>();
  if (file == "axfee") return std::make_unique<FeeFileDefObj>();
  if (file == "axcost") return std::make_unique<CostFileDefObj>();
  if (file == "axpymt") return std::make_unique<PymtFileDefObj>();
  if (file == "axarch") return std::make_unique<ArchFileDefObj>();
  if (file == "axfund") return std::make_unique<FundFileDefObj>();
  return nullptr;
}

std::string storedForm(const std::string& text) {
  char stored[ClientIdObject::kIdLen] = {};
  ClientIdObject id;
  id.bindId(stored);
  id.isValidClntStr(text.c_str(), ClientIdObject::kStore);
  return std::string(stored, sizeof stored);
}

int clientNumber(const std::string& storedId) {
  const std::vector<std::string> ids = v14::billingClientIds(40);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (storedForm(ids[i]) == storedId) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string editForm(const std::string& storedId) {
  char stored[ClientIdObject::kIdLen] = {};
  std::memcpy(stored, storedId.data(), sizeof stored);
  ClientIdObject id;
  id.bindId(stored);
  return id.getEditStr();
}

// A date as the log and the fields show it.
std::string shown(const std::string& date) {
  return date.empty() ? "mm/dd/yyyy" : date;
}

std::vector<std::string> sectionOf(const std::vector<std::string>& lines, const std::string& title) {
  std::vector<std::string> section;
  bool in = false;
  for (const std::string& l : lines) {
    if (l == title) in = true;
    if (in && l.empty()) break;
    if (in) section.push_back(l);
  }
  return section;
}

class BillingConvTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    archiveSeqNoMap().clear();
    costSeqNoMap().clear();
    paymentSeqNoMap().clear();
    ratesDateChangeLogged() = 0;
    productStatus(PROD_BILLING) = STAT_CONVERT;
  }
  void TearDown() override {
    clearConvProducts();
    archiveSeqNoMap().clear();
    costSeqNoMap().clear();
    paymentSeqNoMap().clear();
    CtFileTest::TearDown();
  }

  void writeFolder(const v14::BillingOptions& options) {
    folder_ = std::make_unique<v14::Folder>(v14::Folder::make(data_.file("v14"), 22));
    fs::current_path(folder_->path());
    v14::writeBillingFiles(*folder_, options);
  }

  // The billing step through the run's product registration; the log's
  // lines and its message count.
  static constexpr const char* kKept = "kept.msg";
  std::vector<std::string> runStep(int* messages = nullptr) {
    registerXBConversion();
    {
      ConvLog log;
      log.keepMessagesIn(kKept);
      setConvLog(&log);
      EXPECT_TRUE(runProductStep(PROD_BILLING, nullptr, &log));
      setConvLog(nullptr);
      if (messages != nullptr) *messages = log.messageCount();
      // Every counted line is kept for a run that finishes this one after
      // a kill (the engine's repairs are not done again then).
      EXPECT_EQ(readRunMessages(kKept).size(), static_cast<size_t>(log.messageCount()))
          << ::testing::PrintToString(readRunMessages(kKept));
      removeRunMessages(kKept);
    }
    return logLines(kConvLogName);
  }

  std::map<std::string, std::map<int, TextedRecord>> snapshot(bool converted) {
    std::map<std::string, std::map<int, TextedRecord>> s;
    for (const std::string& f : v14::billingCtFiles()) s[f] = textedRecords(converted ? newName(f) : f);
    return s;
  }

  std::unique_ptr<v14::Folder> folder_;
};

// Without and with case management and accounts payable installed (the
// version-15 classes would then mirror records and link payables): the
// step adds through the plain add either way.
class BillingConvWholeFolder : public BillingConvTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    setProductInstalled(nullptr);
    BillingConvTest::TearDown();
  }
};

TEST_P(BillingConvWholeFolder, EveryRecordOfEveryFileComesThroughFieldByField) {
  if (GetParam()) {
    // Billing, case management, accounts payable.
    setProductInstalled([](int product) { return product == 1 || product == 2 || product == 6; });
  }
  v14::BillingOptions options;
  writeFolder(options);
  std::vector<std::string> filesBefore;
  for (const auto& e : fs::directory_iterator(".")) filesBefore.push_back(e.path().filename().string());
  const std::string oldSettings = fileBytes("axcustom.dat");
  const auto old = snapshot(false);
  for (const auto& [file, records] : old) ASSERT_FALSE(records.empty()) << file;

  int messages = -1;
  const std::vector<std::string> lines = runStep(&messages);
  EXPECT_EQ(reportsOf(2005), 0);
  // Changed effective dates are kept for the run's end, where the user is
  // told: the step itself shows nothing.
  EXPECT_TRUE(ui_.boxes.empty()) << ui_.boxes.size();
  EXPECT_TRUE(stepRateDatesChanged());
  EXPECT_EQ(ratesDateChangeLogged(), 1);

  const auto now = snapshot(true);
  std::map<std::string, int> feeDateOf, costDateOf;
  for (const std::string& file : v14::billingCtFiles()) {
    SCOPED_TRACE(file);
    const auto& before = old.at(file);
    const auto& after = now.at(file);
    ASSERT_EQ(before.size(), after.size());
    // The stored definition is the version-15 layout.
    {
      auto stored = openStored(newName(file));
      ASSERT_TRUE(stored->isOpen());
      std::unique_ptr<FileDefObj> expected = newLayout(file);
      expected->staticFileInit();
      EXPECT_EQ(stored->definition()->compareToNew(*expected), 0);
      EXPECT_EQ(stored->definition()->getVersion(), kDefVersion);
    }
    for (const auto& [seq, was] : before) {
      ASSERT_EQ(after.count(seq), 1u) << "record " << seq;
      const TextedRecord& is = after.at(seq);
      for (const auto& [name, bytes] : was) {
        if (name[0] == '#') continue;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "#t") == 0) continue;
        if (file == "axclient" && (name == "FEE_DATE" || name == "COST_DATE")) {
          EXPECT_EQ(is.count(name), 0u);
          continue;
        }
        if (file == "axledger" && (name == "LAST_PYMT_DATE" || name == "LAST_PYMT_AMOUNT")) {
          EXPECT_EQ(is.at("_" + name), bytes) << name;
          continue;
        }
        ASSERT_EQ(is.count(name), 1u) << name;
        if (name == "GL_RECEIPT_TYPE") {
          int16_t v = 0;
          ASSERT_EQ(is.at(name).size(), 2u);
          std::memcpy(&v, is.at(name).data(), 2);
          EXPECT_EQ(v, receiptType14To15(static_cast<uint8_t>(bytes[0]))) << "record " << seq;
          continue;
        }
        if (is.at(name).size() == bytes.size() || was.count(name + "#t") == 0) {
          EXPECT_EQ(is.at(name), bytes) << "record " << seq << " field " << name;
        } else {
          // A field of another width: the same text.
          // (A field that became variable length holds its text.)
          const std::string text = is.count(name + "#t") != 0 ? is.at(name + "#t") : is.at(name);
          EXPECT_EQ(text, was.at(name + "#t")) << "record " << seq << " field " << name;
        }
      }
      if (file == "axclient" || file == "axfee" || file == "axcost" || file == "axpymt" || file == "axfund") {
        // Stamped by the conversion in the extended header.
        EXPECT_NE(is.at("#hdr").find("VRCONV15"), std::string::npos);
      }
    }
  }

  // The effective dates: own rates take the client's, shared rates the
  // sharing client's (clients 3 and 4 take client 2's).
  for (const auto& [file, field, dateOf] : {std::tuple<std::string, std::string, std::string (*)(int)>{
                                                "axclrate", "FEE_DATE", v14::billingFeeDate},
                                            {"axcostrt", "COST_DATE", v14::billingCostDate}}) {
    for (const auto& [seq, r] : now.at(file)) {
      const int client = clientNumber(r.at("CLIENT_ID"));
      ASSERT_GT(client, 0);
      const int source = client == 3 || client == 4 ? 2 : client;
      EXPECT_EQ(r.at(field + "#t"), shown(dateOf(source))) << file << " record " << seq;
    }
  }

  // The settings: the version-15 record, every field as it was.
  const std::string settings = fileBytes("axcustom.dat");
  ASSERT_EQ(settings.size(), static_cast<size_t>(kCustomRecordLength));
  EXPECT_EQ(settings.substr(0, 7), std::string("VRXV15\0", 7));
  customFileDef().staticFileInit();
  customFileDef14().staticFileInit();
  for (int i = 1; i <= customFileDef14().getFldCount(); ++i) {
    const FldDefObj* f = customFileDef14().getFldPhy(i);
    const FldDefObj* n = customFileDef().searchFldName(f->name);
    if (n == nullptr || f->name == "SYSTEM_ID") continue;
    const std::string was =
        oldSettings.substr(static_cast<size_t>(f->offset), static_cast<size_t>(f->length));
    const std::string is = settings.substr(static_cast<size_t>(n->offset), static_cast<size_t>(n->length));
    if (f->length == n->length) {
      EXPECT_EQ(is, was) << f->name;
    } else {
      EXPECT_EQ(std::string(is.c_str()), std::string(was.c_str())) << f->name;
    }
  }
  EXPECT_FALSE(fs::exists(kCustom14FileName));
  EXPECT_FALSE(fs::exists(kCustomNewFileName));
  EXPECT_TRUE(fs::exists(fs::path(kHoldingFolder) / kCustom14FileName));

  // The sequence maps: the highest link numbers and ledger payments.
  int32_t cost = 0, archive = 0, payment = 0;
  for (const auto& [seq, r] : old.at("p8axcost")) {
    int32_t n = 0;
    std::memcpy(&n, r.at("AX_SEQNO").data(), 4);
    (r.at("AX_FILE")[0] == 'C' ? cost : archive) = std::max(r.at("AX_FILE")[0] == 'C' ? cost : archive, n);
  }
  for (const auto& [seq, r] : old.at("axledger")) {
    int32_t n = 0;
    std::memcpy(&n, r.at("WIP_PYMT_SEQNO").data(), 4);
    if (r.at("RECORD_TYPE")[0] == 'P') payment = std::max(payment, n);
  }
  // Archived costs, and archived payments of tcode types 1 to 3.
  for (const v14::ArchiveKind& k : v14::archiveKinds()) {
    if (k.recType == 'C') cost = std::max(cost, k.seq);
    if (k.recType == 'P' && k.tcodeType >= 1 && k.tcodeType <= 3) payment = std::max(payment, k.seq);
  }
  EXPECT_EQ(costSeqNoMap()[0], cost);
  EXPECT_EQ(archiveSeqNoMap()[0], archive);
  EXPECT_EQ(paymentSeqNoMap()[0], payment);
  EXPECT_GT(cost, 0);
  EXPECT_GT(archive, 0);
  EXPECT_GT(payment, 0);
  // The counters: at or above every number the maps recorded, each raise
  // logged with the counter the converted file had.
  std::vector<std::string> counterLines;
  for (const auto& [name, label, highest] :
       {std::tuple<const char*, const char*, int32_t>{"axarch", "Archive", archive},
        {"axcost", "Cost", cost},
        {"axpymt", "Payment", payment}}) {
    auto f = openStored(name);
    ASSERT_TRUE(f->isOpen());
    EXPECT_EQ(f->serialCounter(), highest) << name;
    int32_t was = 0;
    for (const auto& [seq, r] : old.at(name)) was = std::max(was, seq);
    ASSERT_LT(was, highest) << name;
    counterLines.push_back(std::string(label) + " File sequence number updated from " + std::to_string(was) +
                           " to " + std::to_string(highest));
  }

  // Verification files retired, none deleted; no work pair left.
  for (const std::string& v : v14::billingVerifPairs()) {
    for (const char* ext : {".dat", ".idx"}) {
      EXPECT_FALSE(fs::exists(v + ext)) << v;
      EXPECT_TRUE(fs::exists(fs::path(kHoldingFolder) / (v + ext))) << v;
    }
  }
  for (const std::string& v : v14::billingVerifSingles()) {
    EXPECT_FALSE(fs::exists(v)) << v;
    EXPECT_TRUE(fs::exists(fs::path(kHoldingFolder) / v)) << v;
  }
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    EXPECT_EQ(n.find("_14."), std::string::npos) << n;
    EXPECT_EQ(n.find("_15."), std::string::npos) << n;
  }
  EXPECT_FALSE(fs::exists("p8axcost.dat"));
  // Nothing the version-15 classes add on their own: no export, no mirror
  // or pending records (the audit file is compared above), no ledger,
  // bill-to, note or trust-link records.
  for (const char* f :
       {"ardx_za3.dta", "axbillto.dat", "axnote.dat", "axf6clnt.dat", "axf6ledg.dat", "vlsyncax.dat"})
    EXPECT_FALSE(fs::exists(f)) << f;
  // No file appeared but the renamed link pair (with the engine's lock
  // files), the log, the holding folder and the run's backup folder.
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    if (std::find(filesBefore.begin(), filesBefore.end(), n) != filesBefore.end()) continue;
    if (n.rfind("axp8cost.", 0) == 0 || n == kHoldingFolder || n == "backup") continue;
    std::string lower = n;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "vrconv15.log") continue;
    ADD_FAILURE() << "new file " << n;
  }

  // The log: one line per shared rate record of client 4 (its own dates
  // differ from client 2's); none for client 3.
  std::vector<std::string> dateLines;
  for (const std::string& l : lines) {
    if (l.rfind("   Effective date of ", 0) == 0) dateLines.push_back(l);
  }
  const std::string four = editForm(storedForm(v14::billingClientIds(4)[3]));
  const std::vector<std::string> expectedDates = {
      "   Effective date of " + shown(v14::billingFeeDate(4)) + " for Fee Rates changed to " +
          shown(v14::billingFeeDate(2)) + " for Matter " + four,
      "   Effective date of " + shown(v14::billingFeeDate(4)) + " for Fee Rates changed to " +
          shown(v14::billingFeeDate(2)) + " for Matter " + four,
      "   Effective date of " + shown(v14::billingCostDate(4)) + " for Cost Rates changed to " +
          shown(v14::billingCostDate(2)) + " for Matter " + four,
      "   Effective date of " + shown(v14::billingCostDate(4)) + " for Cost Rates changed to " +
          shown(v14::billingCostDate(2)) + " for Matter " + four,
  };
  EXPECT_EQ(dateLines, expectedDates);
  {
    // The notice the run ends with sends the person to the file in the
    // folder that holds these lines, by the name the folder shows.
    const std::string notice = kRateDatesChangedMessage;
    const std::string lead = "See the conversion log (";
    const size_t at = notice.find(lead);
    ASSERT_NE(at, std::string::npos) << notice;
    const size_t end = notice.find(')', at);
    ASSERT_NE(end, std::string::npos) << notice;
    const std::string named = notice.substr(at + lead.size(), end - at - lead.size());
    bool listed = false;
    for (const auto& e : fs::directory_iterator(".")) listed |= e.path().filename().string() == named;
    EXPECT_TRUE(listed) << named;
    const std::vector<std::string> namedLines = logLines(named);
    for (const std::string& d : expectedDates)
      EXPECT_NE(std::find(namedLines.begin(), namedLines.end(), d), namedLines.end()) << named << ": " << d;
  }
  EXPECT_EQ(messages, 0);
  // The billing section line for line: rows in table order, those whose
  // layout changed marked, the date lines within the client's row.
  std::vector<std::string> expectedSection = {"Ardox Conversion", "-------------------"};
  const std::string changed = "   *** Data changed ***";
  for (const char* row : {"Fee Rate (axclrate):", "Cost Rate (axcostrt):"}) {
    expectedSection.push_back(row);
    expectedSection.push_back(changed);
  }
  expectedSection.push_back("Client (axclient):");
  expectedSection.insert(expectedSection.end(), expectedDates.begin(), expectedDates.end());
  for (const char* row : {"",
                          "Archive (axarch):",
                          "*",
                          "Cost (axcost):",
                          "*",
                          "AP Cost Link (axp8cost):",
                          "*",
                          "Billing Freq. (axbfreq):",
                          "Category (axcat):",
                          "*",
                          "Category Prod. (axcatpr):",
                          "Tkpr. by Cat. Prod. (axcprod):",
                          "Timekeeper Prod (axemplpr):",
                          "Fee (axfee):",
                          "*",
                          "Client Fund (axfund):",
                          "*",
                          "KLD Mapping (axglamap):",
                          "Ledger (axledger):",
                          "*",
                          "Payment (axpymt):",
                          "*",
                          "QuickBooks (axqbpymt):",
                          "Statement Note (axstnote):",
                          "Real-time Sync. (axsyncvl):",
                          "Budget (axtbbudg):",
                          "*",
                          "Task Based Billing (axtbcode):",
                          "*",
                          "Tkpr. by Tcode Prod. (axtprod):"}) {
    if (*row == '\0' || *row == '*') {
      expectedSection.push_back(changed);
    } else {
      expectedSection.push_back(row);
    }
  }
  expectedSection.insert(expectedSection.end(), counterLines.begin(), counterLines.end());
  expectedSection.push_back("Complete");
  EXPECT_EQ(sectionOf(lines, "Ardox Conversion"), expectedSection);
}

INSTANTIATE_TEST_SUITE_P(Installed, BillingConvWholeFolder, ::testing::Bool());

TEST_F(BillingConvTest, ASecondRunChangesNothing) {
  writeFolder(v14::BillingOptions());
  runStep();
  ui_.boxes.clear();
  const auto first = snapshot(true);
  const std::string settings = fileBytes("axcustom.dat");
  ratesDateChangeLogged() = 0;
  int messages = -1;
  const std::vector<std::string> lines = runStep(&messages);
  EXPECT_EQ(snapshot(true), first);
  EXPECT_EQ(fileBytes("axcustom.dat"), settings);
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(reportsOf(2005), 0);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_FALSE(stepRateDatesChanged());
  for (const std::string& l : lines) EXPECT_EQ(l.find("Data changed"), std::string::npos) << l;
}

TEST_F(BillingConvTest, ADuplicateKeyKeepsTheOldPairAndCountsAMessage) {
  v14::BillingOptions options;
  options.duplicateCategory = true;
  writeFolder(options);
  int messages = -1;
  const std::vector<std::string> lines = runStep(&messages);
  EXPECT_GE(messages, 1);
  EXPECT_EQ(textedRecords("axcat").size(), 7u);
  EXPECT_TRUE(fs::exists(fs::path(kHoldingFolder) / "axcat_14.dat"));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "   *** 1 records could not be carried over; the old file is kept in VRV14OLD ***"),
            lines.end());
}

TEST_F(BillingConvTest, AnExistingLinkFileIsRetiredBeforeTheRename) {
  v14::BillingOptions options;
  options.staleLinkFile = true;
  writeFolder(options);
  const auto oldLinks = textedRecords("p8axcost");
  int messages = -1;
  runStep(&messages);
  EXPECT_EQ(textedRecords(kAPCostFileName).size(), oldLinks.size());
  EXPECT_TRUE(fs::exists(fs::path(kHoldingFolder) / "axp8cost.dat"));
  EXPECT_TRUE(fs::exists(fs::path(kHoldingFolder) / "axp8cost.idx"));
  EXPECT_GE(messages, 2);
}

// The step's marker tells a resumed step which link-file pair it half
// renamed: cut off by a power cut just before that first rename, the
// folder still holds the marker's name.
TEST_F(BillingConvTest, TheStepMarkerOutlivesAPowerCutBeforeItsFirstRename) {
  writeFolder(v14::BillingOptions{});
  ASSERT_TRUE(fs::exists("p8axcost.dat"));
  fs::create_directories("backup");
  const std::string root = fs::current_path().string();
  const std::string image = data_.file("cut");
  registerXBConversion();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    faultio::Plan plan;
    plan.under = root;
    plan.killAtPath = "/axp8cost.dat";
    plan.powerCutImage = image;
    faultio::arm(plan);
    ConvLog log;
    setConvLog(&log);
    runProductStep(PROD_BILLING, nullptr, &log);
    ::_exit(3);  // not cut
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the step ended with " << WEXITSTATUS(status);
  ASSERT_TRUE(faultio::applyPowerCut(image, root));
  fs::current_path(root);  // the folder was put in place anew
  EXPECT_TRUE(fs::exists("p8axcost.dat")) << "cut after the rename";
  EXPECT_TRUE(fs::exists(fs::path("backup") / "vrconvax.run"));
}

TEST_F(BillingConvTest, WithoutRateFilesEveryClientComesThrough) {
  writeFolder(v14::BillingOptions());
  for (const char* f : {"axclrate.dat", "axclrate.idx", "axcostrt.dat", "axcostrt.idx"}) fs::remove(f);
  const auto old = textedRecords("axclient");
  int messages = -1;
  runStep(&messages);
  EXPECT_EQ(textedRecords("axclient").size(), old.size());
  EXPECT_EQ(messages, 0);
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_FALSE(fs::exists("axclrate.dat"));
}

TEST_F(BillingConvTest, TrustWithoutBillingConvertsWithoutReports) {
  writeFolder(v14::BillingOptions());
  fs::remove("axcustom.dat");
  productStatus(PROD_BILLING) = STAT_NOT_INSTALLED;
  runStep();
  EXPECT_EQ(reportsOf(2005), 0);
  EXPECT_FALSE(fs::exists("axcustom.dat"));
  EXPECT_EQ(openStored("axclient")->definition()->getVersion(), kDefVersion);
}

// The ledger file: converted record by record when its header holds no
// definition version, whatever the layouts; left as it is when it holds
// the version-15 layout under the stamp.
TEST_F(BillingConvTest, LedgerConvertedRecordByRecordOnlyWithoutAStoredVersion) {
  struct Case {
    const char* what;
    bool stamped;
    int records;
    bool changed;
  };
  const Case cases[] = {
      {"stamped version-15 ledger", true, 5, false},
      {"unstamped empty ledger", false, 0, true},
      {"unstamped version-15 layout", false, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFolder(v14::BillingOptions());
    // Archived payments note payment numbers too: without the archive only
    // the ledger can.
    for (const char* f : {"axarch.dat", "axarch.idx"}) fs::remove(f);
    paymentSeqNoMap().clear();
    v14::CtFileRecipe r;
    r.name = "axledger";
    LedgerFileDefObj layout;
    r.layout = &layout;
    r.defForm = c.stamped ? v14::DefForm::Stamped : v14::DefForm::Unstamped;
    r.version = kDefVersion;
    r.records = c.records;
    r.fill = [](CtRecObj& rec, int n, std::mt19937&) {
      const int32_t ref = n;
      std::memcpy(rec.buffer() + rec.getFileDef()->getFldOffset("REFERENCE_NUMBER"), &ref, 4);
      rec.buffer()[rec.getFileDef()->getFldOffset("RECORD_TYPE")] = 'P';
    };
    v14::writeCtFile(*folder_, r);
    const auto before = textedRecords("axledger");
    const std::vector<std::string> lines = runStep();
    const auto after = textedRecords("axledger");
    EXPECT_EQ(after, before);
    auto row = std::find(lines.begin(), lines.end(), "Ledger (axledger):");
    ASSERT_NE(row, lines.end());
    EXPECT_EQ(row + 1 != lines.end() && *(row + 1) == "   *** Data changed ***", c.changed);
    // Payments are noted only when the records went through the converter.
    EXPECT_EQ(paymentSeqNoMap().count(0) != 0, c.changed && c.records > 0);
    EXPECT_EQ(fs::exists(fs::path(kHoldingFolder) / "axledger_14.dat"), c.changed);
    fs::current_path(data_.path());
  }
}

// Payments and archived transactions in their version-14 layouts: the
// receipt type from a byte to a 16-bit number, and the sequence numbers
// archived costs and payments refer to.
class ReceiptManager : public XBConvManager {
 public:
  using XBConvManager::XBConvManager;
  void buildFileTable() override {
    addTableRec("Payment", "axpymt", new PymtFileDefObj14, new PymtFileDefObj);
    addTableRec("Archive", "axarch", new ArchFileDefObj14, new ArchFileDefObj);
  }
};

TEST_F(BillingConvTest, ReceiptTypesAndArchivedSequenceNumbers) {
  struct Case {
    char recType;
    int16_t tcodeType;
    int32_t seq;
    uint8_t receipt;
    int16_t expected;
  };
  const Case cases[] = {
      {'P', 1, 101, 0, 0},     {'P', 2, 102, 3, 3},    {'P', 3, 103, 4, 4},     {'P', 4, 904, 5, -1},
      {'C', 0, 205, 0x80, -1}, {'P', 0, 906, '3', -1}, {'F', 1, 907, 0xFF, -1}, {'C', 0, 150, 2, 2},
  };
  writeFolder(v14::BillingOptions());
  for (const char* name : {"axpymt", "axarch"}) {
    v14::CtFileRecipe r;
    r.name = name;
    PymtFileDefObj14 pymt;
    ArchFileDefObj14 arch;
    r.layout = std::string(name) == "axpymt" ? static_cast<FileDefObj*>(&pymt) : &arch;
    r.records = static_cast<int>(std::size(cases));
    r.fill = [&cases](CtRecObj& rec, int n, std::mt19937&) {
      const Case& c = cases[n - 1];
      const FileDefObj& d = *rec.getFileDef();
      // Payments have no record type or archived number.
      if (d.searchFldName("REC_TYPE") != nullptr) {
        rec.buffer()[d.getFldOffset("REC_TYPE")] = static_cast<uint8_t>(c.recType);
        std::memcpy(rec.buffer() + d.getFldOffset("COST_PYMT_SEQNO"), &c.seq, 4);
      }
      std::memcpy(rec.buffer() + d.getFldOffset("TCODE_TYPE"), &c.tcodeType, 2);
      rec.buffer()[d.getFldOffset("GL_RECEIPT_TYPE")] = c.receipt;
      const double amount = (0.1 + 0.2) * n - 0.01;
      std::memcpy(rec.buffer() + d.getFldOffset("AMOUNT"), &amount, sizeof amount);
    };
    v14::writeCtFile(*folder_, r);
  }
  const auto oldPayments = textedRecords("axpymt");
  {
    ConvLog log;
    setConvLog(&log);
    ReceiptManager manager(nullptr, &log);
    manager.convert();
    setConvLog(nullptr);
    EXPECT_EQ(log.messageCount(), 0);
  }
  for (const char* name : {"axpymt", "axarch"}) {
    SCOPED_TRACE(name);
    const auto now = textedRecords(name);
    ASSERT_EQ(now.size(), std::size(cases));
    size_t i = 0;
    for (const auto& [seq, r] : now) {
      int16_t v = 0;
      ASSERT_EQ(r.at("GL_RECEIPT_TYPE").size(), 2u);
      std::memcpy(&v, r.at("GL_RECEIPT_TYPE").data(), 2);
      EXPECT_EQ(v, cases[i].expected) << "record " << seq;
      EXPECT_EQ(r.at("AMOUNT"), oldPayments.at(seq).at("AMOUNT"));
      ++i;
    }
  }
  // Archived costs and payments (tcode types 1 to 3) only; the payment
  // file itself notes nothing.
  EXPECT_EQ(costSeqNoMap()[0], 205);
  EXPECT_EQ(paymentSeqNoMap()[0], 103);
  EXPECT_EQ(archiveSeqNoMap().count(0), 0u);
}

TEST_F(BillingConvTest, LinksTakeTheClientOfTheirTransactionAndRaiseTheCounters) {
  writeFolder(v14::BillingOptions());
  // The writer's costs and archived transactions, given clients other than
  // the links name (cost n: client 20 + n, archive n: client 30 + n).
  for (const auto& [name, first] : {std::pair<const char*, int>{"axcost", 20}, {"axarch", 30}}) {
    auto f = openStored(name);
    ASSERT_TRUE(f->isOpen());
    f->setIndex(-1);
    f->setAlwaysValid(1);
    f->clearRecord();
    while (f->stepRecord(CT_NEXT) == 1) {
      f->record()
          ->fldRef("CLIENT_ID")
          .setFromStr(v14::billingClientIds(40)[static_cast<size_t>(first + f->record()->seqNo())].c_str());
      ASSERT_EQ(f->updateRecord(), 1);
    }
  }
  {
    auto links = openStored("p8axcost");
    ASSERT_TRUE(links->isOpen());
    links->setIndex(-1);
    links->setAlwaysValid(1);
    links->clearRecord();
    CtRecObj& rec = *links->record();
    const FileDefObj& d = *links->definition();
    // Link 2 ('C') to cost 3, link 3 ('A') to archive 2, link 5 to the
    // letter 'X' and archive 1; the others point nowhere.
    while (links->stepRecord(CT_NEXT) == 1) {
      int32_t target = 0;
      char letter = static_cast<char>(rec.buffer()[d.getFldOffset("AX_FILE")]);
      const int seq = rec.seqNo();
      if (seq == 2) target = 3;
      if (seq == 3) target = 2;
      if (seq == 5) {
        target = 1;
        letter = 'X';
      }
      if (target == 0) continue;
      std::memcpy(rec.buffer() + d.getFldOffset("AX_SEQNO"), &target, 4);
      rec.buffer()[d.getFldOffset("AX_FILE")] = static_cast<uint8_t>(letter);
      ASSERT_EQ(links->updateRecord(), 1);
    }
  }
  const auto old = textedRecords("p8axcost");
  ui_.answerReport(IDIGNORE);  // the letter 'X'
  const std::vector<std::string> lines = runStep();
  EXPECT_EQ(reportsOf(2005), 1);
  const auto now = textedRecords(kAPCostFileName);
  ASSERT_EQ(now.size(), old.size());
  const std::vector<std::string> ids = v14::billingClientIds(40);
  for (const auto& [seq, r] : now) {
    SCOPED_TRACE(seq);
    std::string expected = old.at(seq).at("CLIENT_ID");
    if (seq == 2) expected = storedForm(ids[20 + 3]);
    if (seq == 3) expected = storedForm(ids[30 + 2]);
    if (seq == 5) expected = storedForm(ids[30 + 1]);
    EXPECT_EQ(r.at("CLIENT_ID"), expected);
  }
  // The highest numbers the links name raise the counters, logged.
  int32_t cost = 0, archive = 0;
  for (const auto& [seq, r] : now) {
    int32_t n = 0;
    std::memcpy(&n, r.at("AX_SEQNO").data(), 4);
    int32_t& slot = r.at("AX_FILE")[0] == 'C' ? cost : archive;
    slot = std::max(slot, n);
  }
  // Archived costs name cost numbers too.
  for (const v14::ArchiveKind& k : v14::archiveKinds()) {
    if (k.recType == 'C') cost = std::max(cost, k.seq);
  }
  EXPECT_EQ(costSeqNoMap()[0], cost);
  EXPECT_EQ(archiveSeqNoMap()[0], archive);
  for (const auto& [name, label, highest, count] :
       {std::tuple<const char*, const char*, int32_t, int>{"axcost", "Cost", cost, 8},
        {"axarch", "Archive", archive, static_cast<int>(v14::archiveKinds().size())}}) {
    auto f = openStored(name);
    ASSERT_TRUE(f->isOpen());
    EXPECT_EQ(f->serialCounter(), highest) << name;
    const std::string line = std::string(label) + " File sequence number updated from " +
                             std::to_string(count) + " to " + std::to_string(highest);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

// The sample folder of the sample programs: the ledger step first, then
// billing with the ledger integration on, so that the account map is
// converted with the converted ledger's settings.
TEST_F(BillingConvTest, TheSampleFolderConvertsWithItsAccountMap) {
  v14::registerLedgerWriter();
  v14::registerBillingWriter();
  folder_ = std::make_unique<v14::Folder>(v14::Folder::make(data_.file("sample"), 15));
  fs::current_path(folder_->path());
  v14::writeProduct(*folder_, PROD_LEDGER);
  v14::writeProduct(*folder_, PROD_BILLING);
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
  registerGLConversion();
  registerXBConversion();
  ui_.answerBox(IDOK);  // the changed effective dates
  int messages = -1;
  {
    ConvLog log;
    setConvLog(&log);
    EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
    EXPECT_TRUE(runProductStep(PROD_BILLING, nullptr, &log));
    setConvLog(nullptr);
    messages = log.messageCount();
  }
  EXPECT_EQ(messages, 0);
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_EQ(checkArdoxVersionString(nullptr), 0);
  // Every map entry in its version-15 map.
  auto map = textedRecords(kGLAcctMapFile);
  ASSERT_EQ(map.size(), 7u);
  std::vector<int16_t> numbers;
  for (const auto& [seq, r] : map) {
    int16_t n = 0;
    std::memcpy(&n, r.at("MAP_NO").data(), 2);
    numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int16_t>{10, 11, 12, 13, 15, 18, 19}));
  for (const std::string& f : v14::billingCtFiles())
    EXPECT_EQ(openStored(newName(f))->definition()->getVersion(), kDefVersion) << f;
}

// A billing step stopped after its transaction rows, before it raised the
// counters, and run again by a new process (the ledger step, ended before,
// does not run again): the counters end as after an uninterrupted run.
class StoppedXBManager : public XBConvManager {
 public:
  using XBConvManager::XBConvManager;
  void buildFileTable() override {
    XBConvManager::buildFileTable();
    auto last = std::find_if(fileTable.begin(), fileTable.end(),
                             [](const std::unique_ptr<ConvTableRec>& r) { return r->fileName == "axpymt"; });
    ASSERT_NE(last, fileTable.end());
    fileTable.erase(last + 1, fileTable.end());
  }
  void cleanup() override {}
};

TEST_F(BillingConvTest, AResumedStepRaisesTheCountersAsAnUninterruptedOne) {
  v14::registerLedgerWriter();
  v14::registerBillingWriter();
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
  auto counters = [] {
    std::vector<int32_t> out;
    for (const char* f : {"axarch", "axcost", "axpymt"}) out.push_back(openStored(f)->serialCounter());
    return out;
  };
  auto newProcess = [] {
    archiveSeqNoMap().clear();
    costSeqNoMap().clear();
    paymentSeqNoMap().clear();
    ratesDateChangeLogged() = 0;
  };
  std::vector<int32_t> expected, resumed;
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped and resumed" : "uninterrupted");
    newProcess();
    folder_ = std::make_unique<v14::Folder>(v14::Folder::make(data_.file(stopped ? "b" : "a"), 15));
    fs::current_path(folder_->path());
    v14::writeProduct(*folder_, PROD_LEDGER);
    v14::writeProduct(*folder_, PROD_BILLING);
    registerGLConversion();
    registerXBConversion();
    ConvLog log;
    setConvLog(&log);
    EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
    if (stopped) {
      {
        // The step as the run begins it: the settings, then the files.
        cvtAXCustom();
        StoppedXBManager manager(nullptr, &log);
        manager.convert();
        EXPECT_FALSE(manager.resumed);
      }
      EXPECT_TRUE(fs::exists(fs::path("backup") / "vrconvax.run"));
      newProcess();
    } else {
      ui_.answerBox(IDOK);  // the changed effective dates
    }
    EXPECT_TRUE(runProductStep(PROD_BILLING, nullptr, &log));
    setConvLog(nullptr);
    EXPECT_EQ(log.messageCount(), 0);
    EXPECT_FALSE(fs::exists(fs::path("backup") / "vrconvax.run"));
    (stopped ? resumed : expected) = counters();
    clearConvProducts();
    fs::current_path(data_.path());
  }
  EXPECT_EQ(resumed, expected);
  // Raised beyond the files' own numbers by what others refer to.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_GT(expected[i], 8) << i;
}

// A folder copied from another system may hold every name in capitals: the
// step converts it as it converts the lower-case folder, the firm's prompts
// from the settings file included (the log's date lines name the matter by
// the firm's word). The capitals run goes first, so that nothing it reads
// can come from the other run.
TEST_F(BillingConvTest, NamesInCapitalsConvertAsInLowerCase) {
  v14::BillingOptions options;
  options.clients = 4;
  std::vector<std::string> sections[2];
  std::string settings[2];
  std::map<std::string, std::string> descriptions[2];
  for (int capitals = 1; capitals >= 0; --capitals) {
    SCOPED_TRACE(capitals != 0 ? "capitals" : "lower case");
    axSettings() = AXSettings();
    ratesDateChangeLogged() = 0;
    archiveSeqNoMap().clear();
    costSeqNoMap().clear();
    paymentSeqNoMap().clear();
    folder_ = std::make_unique<v14::Folder>(v14::Folder::make(data_.file(capitals != 0 ? "caps" : "lower"), 22));
    fs::current_path(folder_->path());
    v14::writeBillingFiles(*folder_, options);
    if (capitals != 0) {
      std::vector<fs::path> names;
      for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
      for (const fs::path& n : names) {
        std::string upper = n.string();
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        fs::rename(n, upper);
      }
      ASSERT_TRUE(fs::exists("AXCUSTOM.DAT"));
    }
    int messages = -1;
    const std::vector<std::string> lines = runStep(&messages);
    EXPECT_EQ(messages, 0);
    EXPECT_EQ(reportsOf(2005), 0);
    sections[capitals] = sectionOf(lines, "Ardox Conversion");
    settings[capitals] = fileBytes(capitals != 0 ? "AXCUSTOM.DAT" : "axcustom.dat");
    for (const std::string& file : v14::billingCtFiles()) {
      std::string stored = newName(file);
      if (capitals != 0)
        for (char& ch : stored) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      auto f = openStored(stored);
      ASSERT_TRUE(f->isOpen()) << stored;
      descriptions[capitals][file] = f->definition()->getDescription();
    }
  }
  EXPECT_EQ(sections[1], sections[0]);
  EXPECT_EQ(settings[1], settings[0]);
  EXPECT_EQ(descriptions[1], descriptions[0]);
  // The firm's word is there at all.
  bool matter = false;
  for (const std::string& l : sections[1]) matter |= l.find(" for Matter ") != std::string::npos;
  EXPECT_TRUE(matter) << ::testing::PrintToString(sections[1]);
}

// Bytes appended past a data file's end of file are neither cut nor passed
// over in silence: the old file kept in the holding folder is the file as
// found, and the conversion log names the file and the byte count.
TEST_F(BillingConvTest, BytesPastADataFilesEndAreKeptAndLogged) {
  writeFolder(v14::BillingOptions());
  std::string tail(300 * 1024, '\0');
  for (size_t i = 4096; i < tail.size(); ++i) tail[i] = static_cast<char>('a' + i % 19);
  {
    std::ofstream out("axarch.dat", std::ios::binary | std::ios::app);
    out << tail;
  }
  const std::string found = fileBytes("axarch.dat");
  int messages = -1;
  const std::vector<std::string> lines = runStep(&messages);
  const fs::path kept = fs::path(kHoldingFolder) / "axarch_14.dat";
  ASSERT_TRUE(fs::exists(kept));
  const std::string keptBytes = fileBytes(kept.string());
  EXPECT_EQ(keptBytes.size(), found.size());
  EXPECT_TRUE(keptBytes == found);
  EXPECT_GE(messages, 1);
  const std::string count = std::to_string(tail.size()) + " bytes past its end of file kept";
  bool named = false;
  for (const std::string& l : lines) named |= l.find("axarch") != std::string::npos && l.find(count) != std::string::npos;
  EXPECT_TRUE(named) << "no log line names axarch and " << count;
}

// A data file a writer was killed in (not marked clean, an add's bytes
// past its end of file): the repairing open cuts them, and they are kept
// beside the file and named in the conversion log with their byte count.
TEST_F(BillingConvTest, BytesARepairCutsAreKeptAndLogged) {
  writeFolder(v14::BillingOptions());
  std::string bytes = fileBytes("axarch.dat");
  const std::string unfinished(200, '\x6B');
  bytes += unfinished + std::string(4096, '\0');
  bytes[28] = 0;  // not closed cleanly
  {
    std::ofstream out("axarch.dat", std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  int messages = -1;
  const std::vector<std::string> lines = runStep(&messages);
  const fs::path kept = fs::path(kHoldingFolder) / "axarch_14.dat";
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_GE(messages, 1);
  bool named = false;
  for (const std::string& l : lines)
    named |= l.find("axarch") != std::string::npos && l.find("200 bytes cut off at its end (copied to ") != std::string::npos;
  EXPECT_TRUE(named) << "no log line names axarch and the 200 bytes cut off: " << ::testing::PrintToString(lines);
  bool copied = false;
  for (const auto& e : fs::directory_iterator(fs::current_path()))
    copied |= e.path().filename().string().find(".cut") != std::string::npos && fileBytes(e.path().string()) == unfinished;
  EXPECT_TRUE(copied) << "the cut bytes are not kept beside the file";
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// The positions of a data file's record slots whose payload ends with a
// non-empty text and its terminator (engine/FORMAT.md 1.2).
std::vector<size_t> slotsEndingInAText(const std::string& bytes) {
  std::vector<size_t> out;
  uint64_t end = 0;
  std::memcpy(&end, bytes.data() + 32, 8);
  for (size_t pos = 512; pos + 16 <= end && pos + 16 <= bytes.size();) {
    uint32_t capacity = 0, length = 0;
    std::memcpy(&capacity, bytes.data() + pos + 4, 4);
    std::memcpy(&length, bytes.data() + pos + 8, 4);
    if (static_cast<uint8_t>(bytes[pos]) == 0xA1 && length >= 2 && bytes[pos + 16 + length - 1] == '\0' &&
        bytes[pos + 16 + length - 2] != '\0')
      out.push_back(pos);
    pos += 16 + capacity;
  }
  return out;
}

// A record whose stored length stops short of its last text's terminator
// (a changed byte in its slot's length): the text comes through whole and a
// counted line names the file and the record's position.
TEST_F(BillingConvTest, ATextWithoutItsTerminatorKeepsItsBytesAndIsNamed) {
  for (const std::string file : {"axfund", "axfee"}) {
    SCOPED_TRACE(file);
    writeFolder(v14::BillingOptions());
    const auto before = textedRecords(file);
    std::string bytes = fileBytes(file + ".dat");
    const std::vector<size_t> slots = slotsEndingInAText(bytes);
    ASSERT_FALSE(slots.empty());
    const size_t slot = slots[slots.size() / 2];
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + slot + 8, 4);
    --length;
    std::memcpy(bytes.data() + slot + 8, &length, 4);
    {
      std::ofstream out(file + ".dat", std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    int messages = -1;
    const std::vector<std::string> lines = runStep(&messages);
    EXPECT_GE(messages, 1);
    const std::string named = file + ".dat: the record at position " + std::to_string(slot) +
                              " ends inside a text that has no terminator; the text was kept as stored.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), named), lines.end()) << ::testing::PrintToString(lines);
    const auto after = textedRecords(file);
    ASSERT_EQ(after.size(), before.size());
    std::unique_ptr<FileDefObj> layout = newLayout(file);
    layout->staticFileInit();
    int texts = 0;
    for (const auto& [seq, was] : before) {
      ASSERT_EQ(after.count(seq), 1u) << seq;
      for (int i = 1; i <= layout->getFldCount(); ++i) {
        FldDefObj* fd = layout->getFldPhy(i);
        if (!fd->isVariableLength() || was.count(fd->name) == 0) continue;
        EXPECT_EQ(after.at(seq).at(fd->name), was.at(fd->name)) << "record " << seq << " " << fd->name;
        texts += was.at(fd->name).empty() ? 0 : 1;
      }
    }
    EXPECT_GT(texts, 0);
    clearConvProducts();
    fs::current_path(data_.path());
    fs::remove_all(folder_->path());
  }
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// Damage in a data file, closed cleanly or left open by a killed writer: a
// record slot's header changed, or the last record cut short. The step
// converts every other record; the damaged bytes are kept beside the file
// ("<file>.dat.cut") and named in a counted line; nothing stops the run.
TEST_F(BillingConvTest, ADamagedRecordOrACutLastRecordIsSetAsideAndTheRestConverts) {
  struct Case {
    const char* what;
    const char* file;
    bool cut;    // the last record cut short, else a slot header changed
    bool clean;  // closed cleanly, else left open
  } cases[] = {{"damaged header, closed cleanly", "axfund", false, true},
               {"damaged header, left open", "axfund", false, false},
               {"last record cut, closed cleanly", "axcat", true, true},
               {"last record cut, left open", "axcat", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.file;
    writeFolder(v14::BillingOptions());
    const auto before = textedRecords(file);
    ASSERT_GT(before.size(), 3u);
    std::string bytes = fileBytes(file + ".dat");
    ASSERT_EQ(bytes[28], 1);  // closed cleanly
    // Records the damage takes out of the file: the damaged one, or the last
    // slot when it is a record (a resource may come last).
    size_t takenOut = 1;
    if (c.cut) {
      uint64_t last = 0;
      std::memcpy(&last, bytes.data() + 72, 8);
      ASSERT_GE(last, 512u);
      takenOut = static_cast<uint8_t>(bytes[last]) == 0xA1 ? 1 : 0;
      bytes.resize(bytes.size() - 7);
    } else {
      const std::vector<size_t> slots = slotsEndingInAText(bytes);
      ASSERT_GT(slots.size(), 2u);
      const size_t slot = slots[slots.size() / 2];
      bytes[slot + 2] = static_cast<char>(bytes[slot + 2] ^ 0x5A);  // its check word
    }
    if (!c.clean) bytes[28] = 0;
    {
      std::ofstream out(file + ".dat", std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    int messages = -1;
    const std::vector<std::string> lines = runStep(&messages);
    EXPECT_EQ(reportsOf(1310), 0);
    EXPECT_GE(messages, 1);
    const std::string said = c.cut ? " bytes cut off at its end (copied to " : " bytes of damaged records set aside (copied to ";
    bool named = false;
    for (const std::string& l : lines) named |= l.find(file) != std::string::npos && l.find(said) != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(lines);
    // The bytes kept beside the file.
    bool kept = false;
    for (const auto& e : fs::directory_iterator(fs::current_path())) {
      const std::string n = e.path().filename().string();
      kept |= n.rfind(file + ".dat.cut", 0) == 0 && fs::file_size(e.path()) > 0;
    }
    EXPECT_TRUE(kept);
    // Every other record converted.
    const auto after = textedRecords(file);
    EXPECT_EQ(after.size(), before.size() - takenOut);
    for (const auto& [seq, rec] : after) EXPECT_EQ(before.count(seq), 1u) << seq;
    auto stored = openStored(newName(file));
    ASSERT_TRUE(stored->isOpen());
    EXPECT_EQ(stored->definition()->getVersion(), kDefVersion);
    stored.reset();
    clearConvProducts();
    fs::current_path(data_.path());
    fs::remove_all(folder_->path());
  }
}

}  // namespace
}  // namespace vr::test
