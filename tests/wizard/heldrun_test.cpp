// Whole runs over a folder of every product in which some products' own
// settings or list files are missing or empty, each group of states one
// run: the held products are named on the first page and in the closing
// box, which never says the conversion completed without messages, their
// settings and programs stay as they were and no error report is shown.
// Put right, the next run completes and the folder ends as one run over the
// sound folder leaves it. (The start of a run over every file of each
// product in every state is the status tests' table; here a few groups of
// them run whole.)
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "../conversion/convtest.h"
#include "casemgmt/vlfilelist.h"
#include "conversion/aptrconv/apconv.h"
#include "conversion/aptrconv/trconv.h"
#include "conversion/axconv/xbconv.h"
#include "conversion/glconv/glconv.h"
#include "conversion/vlconv/vlconv.h"
#include "conversion/vrstatus.h"
#include "support/filebytes.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

// A settings folder's child list ("type|id|name" a line) as its children's
// types and names: the ids the settings tree gives children as they are
// added (a product converted in a later run adds its settings later) left
// out.
std::string childNames(const std::string& tokens) {
  std::vector<std::string> names;
  std::istringstream in(tokens);
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find('|');
    const size_t second = first == std::string::npos ? first : line.find('|', first + 1);
    names.push_back(second == std::string::npos ? line : line.substr(0, first) + line.substr(second));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + "\n";
  return out;
}

// What the firm's data folder holds after a run, for comparing two runs,
// by lower-case name: the conversion's own record of the run (its logs, the
// holding folder with the old programs and logs it moved aside, the task
// file) and the lock files are not data. A pair of the database engine
// is its layout's version and its records, whatever their order in the
// file and their sequence numbers, with the settings folders' child lists
// as childNames gives them and without the conversion's own user's
// password (made anew by each run that converts System Configuration; no
// one may log in with it); every other file is its bytes. Needs the engine
// started.
std::map<std::string, std::string> dataOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::map<std::string, std::string> all;
  for (auto& [name, bytes] : contentOf(root)) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    all.emplace(lower, std::move(bytes));
  }
  for (auto& [name, bytes] : all) {
    const std::string leaf = name.substr(name.find_last_of('/') + 1);
    if (name.rfind("vrv14old", 0) == 0 || leaf == "vrconv15.log" || leaf == "cvreorg.log" ||
        leaf == "vrtask.dat" || leaf == "vrxlock.dat" ||
        (leaf.size() > 5 && leaf.compare(leaf.size() - 5, 5, "-lock") == 0))
      continue;
    const std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
    const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if (ext == ".idx" && all.count(stem + ".dat")) continue;
    if (ext != ".dat" || !all.count(stem + ".idx")) {
      out.emplace(name, std::move(bytes));
      continue;
    }
    std::vector<std::string> records;
    for (RawRecord& r : rawRecords(stem)) {
      r.erase("#seq");
      if (r.count("USER_ID") && r.count("PASSWORD") && r["USER_ID"].rfind(kConvUserId, 0) == 0)
        r.erase("PASSWORD");
      if (leaf == "vrconfig.dat" && r.count("VAL_TYPE") && r["VAL_TYPE"] == std::string(2, '\0'))
        r["VALUE"] = childNames(r["VALUE"]);
      std::string text;
      for (const auto& [field, value] : r) text += field + "=" + value + ";";
      records.push_back(std::move(text));
    }
    std::sort(records.begin(), records.end());
    std::string text = storedVersion(stem);
    for (const std::string& r : records) text += "\n" + r;
    out.emplace(name, std::move(text));
  }
  return out;
}

// A product's file in the state a group puts it in: missing, empty, or (an
// index) its header sound but every page past it damaged.
enum class Put { kMissing, kEmpty, kDamagedPages };

struct HeldFile {
  int product;       // the product it holds
  const char* file;  // its name in the data folder
  Put state;
};

// The firm's shape: billing integrated with a ledger client (the
// sample's), or trust accounting integrated with one and billing not.
enum class Shape { kBillingOnLedger, kTrustOnLedger };

// A group of files, each in its state, in one run; the products held with
// them besides their own (the products that work on their data).
struct HeldGroup {
  const char* what;
  std::vector<HeldFile> files;
  std::vector<int> heldWith;
  Shape shape = Shape::kBillingOnLedger;
};

class HeldRunTest : public WizardTest {
 protected:
  void makeEveryProduct(Shape shape) {
    makeFolder(true);
    writeEveryProduct();
    if (shape == Shape::kTrustOnLedger) {
      v14::writeFile(*folder_, "axcustom.dat", v14::billingSettingsBytes(v14::BillingOptions()));
      v14::TrustPlan plan;
      plan.glInterface = true;
      v14::writeFile(*folder_, "f6config.dat", v14::trConfigText14(plan));
    }
  }
  // What the folder holds now (dataOf), the engine started for it; the
  // layouts read from the files are forgotten again.
  std::map<std::string, std::string> snapshot() {
    restartEngine();
    std::map<std::string, std::string> data = dataOf(folder_->path());
    GenericFileDefMap::instance().clearAll();
    return data;
  }
  // The last box shown.
  std::string closingBox() const { return ui_.boxes.empty() ? std::string() : ui_.boxes.back().text; }
  // A run as the user drives it, the backup skipped: the boxes it shows
  // answered (the billing step's notice of the shared rate tables'
  // effective dates, and the closing box).
  bool run() { return runSkippingBackup(productStatus(PROD_BILLING) == STAT_CONVERT ? 2 : 1); }
  const std::map<std::string, std::string>& sound(Shape shape);
  void runGroup(const HeldGroup& group);
};

// One run over the sound folder of the shape: what every group's second run
// must leave (made once for the tests of this process).
const std::map<std::string, std::string>& HeldRunTest::sound(Shape shape) {
  static std::map<Shape, std::map<std::string, std::string>> runs;
  std::map<std::string, std::string>& made = runs[shape];
  if (!made.empty()) return made;
  makeEveryProduct(shape);
  EXPECT_EQ(startSheet(), 0);
  EXPECT_TRUE(run()) << ::testing::PrintToString(boxTexts());
  EXPECT_EQ(closingBox(), "Data conversion completed.");
  tearDownAfterWizard(1);
  made = snapshot();
  // A start after it finds every product converted: each data file the
  // run leaves stores the version-15 definition.
  resetProductStatuses();
  EXPECT_EQ(initStats(), 1);
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
    EXPECT_EQ(productStatus(code), STAT_CONVERTED) << code << productStatusNote(code);
  setVLFileList(nullptr);
  ui_.boxes.clear();
  return made;
}

// The run with the group's files so, then put right.
void HeldRunTest::runGroup(const HeldGroup& group) {
  SCOPED_TRACE(group.what);
  const std::map<std::string, std::string>& sound = this->sound(group.shape);
  ASSERT_FALSE(sound.empty());
  makeEveryProduct(group.shape);
  ui_.boxes.clear();
  ui_.reports.clear();
  // The files as the firm keeps them.
  std::map<std::string, std::string> kept;
  for (const HeldFile& h : group.files) kept[h.file] = read(h.file);
  std::vector<int> held;
  for (const HeldFile& h : group.files) {
    held.push_back(h.product);
    if (h.state == Put::kDamagedPages) {
      ASSERT_TRUE(damageIndexPagesPastHeader(folder_->file(h.file))) << h.file;
      continue;
    }
    fs::remove(folder_->file(h.file));
    if (h.state == Put::kEmpty) std::ofstream(folder_->file(h.file), std::ios::binary).flush();
  }
  held.insert(held.end(), group.heldWith.begin(), group.heldWith.end());
  const auto before = snapshot();
  ASSERT_EQ(startSheet(), 0);
  for (const HeldFile& h : group.files) {
    EXPECT_NE(productStatus(h.product), STAT_CONVERT) << h.file;
    EXPECT_NE(productStatusNote(h.product).find(h.file), std::string::npos)
        << h.file << ": " << productStatusNote(h.product);
  }
  for (int code : group.heldWith) EXPECT_NE(productStatus(code), STAT_CONVERT) << code;
  const size_t runBoxes = productStatus(PROD_BILLING) == STAT_CONVERT ? 3 : 2;
  ASSERT_TRUE(run()) << ::testing::PrintToString(boxTexts());
  // No box mid-run: the question to skip the backup, the billing step's
  // notice and the closing box alone.
  EXPECT_EQ(ui_.boxes.size(), runBoxes) << ::testing::PrintToString(boxTexts());
  EXPECT_TRUE(ui_.reports.empty()) << ui_.reports[0].message;
  const std::string closing = closingBox();
  EXPECT_EQ(closing.rfind("Data conversion completed with ", 0), 0u) << closing;
  for (const HeldFile& h : group.files)
    EXPECT_NE(closing.find(h.file), std::string::npos) << h.file << ": " << closing;
  tearDownAfterWizard(1);
  // Nothing the detection reads of a held product changed: its settings
  // or list as the group left them, its programs (the delivered one still
  // waiting under its delivered name).
  const auto after = snapshot();
  for (int code : held) {
    for (const StatusFile& file : productStatusFiles(code)) {
      std::string lower = file.name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto was = before.find(lower);
      const auto is = after.find(lower);
      EXPECT_TRUE((was == before.end()) == (is == after.end()) &&
                  (was == before.end() || was->second == is->second))
          << file.name << " of held product " << code << " changed";
    }
  }

  // Put right: the files back as the firm keeps them.
  for (const auto& [name, bytes] : kept)
    std::ofstream(folder_->file(name), std::ios::binary | std::ios::trunc) << bytes;
  restartEngine();
  ui_.boxes.clear();
  ASSERT_EQ(startSheet(), 0);
  for (int code : held) EXPECT_EQ(productStatus(code), STAT_CONVERT) << code << productStatusNote(code);
  ASSERT_TRUE(run()) << ::testing::PrintToString(boxTexts());
  EXPECT_EQ(closingBox(), "Data conversion completed.");
  EXPECT_TRUE(ui_.reports.empty());
  tearDownAfterWizard(1);
  EXPECT_EQ(changedNames(sound, snapshot()), "");
}

// Billing is integrated with a ledger client: its step reads the ledger's
// settings, and waits with the ledger.
TEST_F(HeldRunTest, TheLedgerHeldHoldsBillingAndTrustAndAllConvertOncePutRight) {
  runGroup({"the case-management list empty, the payables and ledger settings missing",
            {{PROD_CASEMGMT, "vlo3lst.dat", Put::kEmpty},
             {PROD_PAYABLES, "p8config.dat", Put::kMissing},
             {PROD_LEDGER, "k5config.dat", Put::kMissing}},
            {PROD_BILLING, PROD_TRUST}});
}

// Trust accounting is integrated with a ledger client, billing is not: the
// trust step reads the ledger's settings and that client's log, and waits
// with the ledger (never stopping mid-run on a log still of version 14).
TEST_F(HeldRunTest, TheLedgerHeldHoldsTrustOnItsClientAndAllConvertOncePutRight) {
  runGroup({"the KLD client list missing, trust on a KLD client",
            {{PROD_LEDGER, "k5client.dat", Put::kMissing}},
            {PROD_PAYABLES, PROD_TRUST},
            Shape::kTrustOnLedger});
}

TEST_F(HeldRunTest, SystemConfigurationCaseManagementBillingAndTrustHeldConvertOncePutRight) {
  runGroup(
      {"the user file and the case-management list missing, the billing settings missing, the trust settings "
       "empty",
       {{PROD_SYSCONFIG, "vruser.dat", Put::kMissing},
        {PROD_CASEMGMT, "vlo3lst.dat", Put::kMissing},
        {PROD_BILLING, "axcustom.dat", Put::kMissing},
        {PROD_TRUST, "f6config.dat", Put::kEmpty}},
       {}});
}

// A billing index of more than its header, damaged past it: billing is
// held before its step (which would stop on the index with the engine's
// report), and trust accounting, which works on the billing data, with it.
TEST_F(HeldRunTest, AnIndexDamagedPastItsHeaderHoldsBillingAndTrustAndBothConvertOncePutRight) {
  runGroup({"a billing index damaged past its header", {{PROD_BILLING, "axfee.idx", Put::kDamagedPages}},
            {PROD_TRUST}});
}

// A step writing its files as it does, but the first file it converts left
// as it was, as when no new file can be made for it.
template <class Manager>
class Leaving : public Manager {
 public:
  using Manager::Manager;
  ConvFileObj* createOldFile(ConvTableRec& row) override {
    if (left_) return Manager::createOldFile(row);
    left_ = true;
    row.stopped = true;
    return nullptr;
  }

 private:
  bool left_ = false;
};

template <class Manager>
std::unique_ptr<ConvManager> leaving(std::vector<std::string>* fileList, ConvLog* log) {
  return std::make_unique<Leaving<Manager>>(fileList, log);
}

// Billing, payables and trust write their settings before they convert
// their files. A file the step left as it was keeps the product's programs;
// the next start offers the product for conversion again (its settings say
// converted, the file still holds a version-14 definition), and that run
// finishes what was left and leaves the folder as one run over the sound
// folder does.
TEST_F(HeldRunTest, AFileAStepLeftIsConvertedByTheNextRun) {
  const std::map<std::string, std::string>& sound = this->sound(Shape::kBillingOnLedger);
  ASSERT_FALSE(sound.empty());
  struct Step {
    int product;
    const char* newProgram;
    std::unique_ptr<ConvManager> (*make)(std::vector<std::string>*, ConvLog*);
  };
  for (const Step& step : {Step{PROD_TRUST, "TANEW.EXE", &leaving<TRConvManager>},
                           Step{PROD_PAYABLES, "APNEW.EXE", &leaving<APConvManager>},
                           Step{PROD_BILLING, "XBNEW.EXE", &leaving<XBConvManager>},
                           Step{PROD_LEDGER, "GLNEW.EXE", &leaving<GLConvManager>},
                           Step{PROD_CASEMGMT, "VLNEW.EXE", &leaving<VLConvManager>}}) {
    SCOPED_TRACE(step.product);
    makeEveryProduct(Shape::kBillingOnLedger);
    ui_.boxes.clear();
    ui_.reports.clear();
    // A run whose product steps show fewer boxes than run() answers leaves
    // answers over.
    ui_.clearAnswers();
    ConvProduct product = *convProduct(step.product);
    const ConvProduct original = product;
    product.makeManager = step.make;
    registerConvProduct(product);
    ASSERT_EQ(startSheet(), 0);
    ASSERT_EQ(productStatus(step.product), STAT_CONVERT);
    ASSERT_TRUE(run()) << ::testing::PrintToString(boxTexts());
    EXPECT_TRUE(ui_.reports.empty()) << ui_.reports[0].message;
    EXPECT_EQ(closingBox().rfind("Data conversion completed with ", 0), 0u) << closingBox();
    EXPECT_TRUE(has(step.newProgram));
    tearDownAfterWizard(1);

    // The next start offers the product again, and its run ends as the
    // sound folder's.
    registerConvProduct(original);
    restartEngine();
    ui_.boxes.clear();
    ui_.clearAnswers();
    ASSERT_EQ(startSheet(), 0);
    EXPECT_EQ(productStatus(step.product), STAT_CONVERT) << productStatusNote(step.product);
    ASSERT_TRUE(run()) << ::testing::PrintToString(boxTexts());
    EXPECT_EQ(closingBox(), "Data conversion completed.");
    EXPECT_TRUE(ui_.reports.empty());
    tearDownAfterWizard(1);
    EXPECT_EQ(changedNames(sound, snapshot()), "");
    // A start after it finds the product converted.
    resetProductStatuses();
    EXPECT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(step.product), STAT_CONVERTED) << productStatusNote(step.product);
    setVLFileList(nullptr);
  }
}

// The name on disk (relative to root, with "/") of the file whose name is
// name without regard to case; empty when there is none.
std::string nameOnDiskIn(const fs::path& root, const std::string& name) {
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (lower(rel) == lower(name)) return rel;
  }
  return std::string();
}

// A folder converted whole, then a data pair of a client the ledger's marker
// calls finished (the ledger's settings and its client marker as a run that
// left the ledger in part keeps them, or both as a whole run leaves them),
// or of case management with its list stamped, put back as version 14: the
// next start offers the product again and its run ends as one run over the
// sound folder, never "completed" with the file left, and the start after
// it finds the product converted (no client refused for a log the step
// stamped).
TEST_F(HeldRunTest, AFileLeftAtVersion14BesideAFinishedMarkIsConvertedByTheNextStart) {
  const std::map<std::string, std::string>& sound = this->sound(Shape::kBillingOnLedger);
  ASSERT_FALSE(sound.empty());
  struct Case {
    const char* what;
    int product;
    const char* pair;       // without its extension
    bool ledgerMarkerKept;  // the settings' version-14 id and the client marker kept
  } cases[] = {{"a ledger client's journal, the marker kept", PROD_LEDGER, "gl/one/k5trans", true},
               {"a ledger client's journal, the settings stamped", PROD_LEDGER, "gl/one/k5trans", false},
               {"a ledger client's accounts in the data folder, the marker kept", PROD_LEDGER, "k5mstr", true},
               {"a case-management file, its list stamped", PROD_CASEMGMT, "vlsystem/vljrnl", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeEveryProduct(Shape::kBillingOnLedger);
    ui_.boxes.clear();
    ui_.reports.clear();
    ui_.clearAnswers();
    std::map<std::string, std::string> kept;
    for (const char* ext : {".dat", ".idx"}) {
      const std::string name = nameOnDiskIn(folder_->path(), std::string(c.pair) + ext);
      ASSERT_FALSE(name.empty()) << c.pair << ext;
      kept[name] = read(name);
    }
    if (c.ledgerMarkerKept) kept["k5config.dat"] = read("k5config.dat");
    ASSERT_EQ(startSheet(), 0);
    ASSERT_TRUE(run()) << ::testing::PrintToString(boxTexts());
    EXPECT_EQ(closingBox(), "Data conversion completed.");
    tearDownAfterWizard(1);

    for (const auto& [name, bytes] : kept)
      std::ofstream(folder_->file(name), std::ios::binary | std::ios::trunc) << bytes;
    if (c.ledgerMarkerKept) {
      fs::create_directories(folder_->file("backup"));
      std::ofstream(folder_->file("backup/vrconvgl.run"), std::ios::binary | std::ios::trunc)
          << "B 1\nF 1\nB 2\nF 2\nE 0\n";
    }
    restartEngine();
    ui_.boxes.clear();
    ui_.clearAnswers();
    ASSERT_EQ(startSheet(), 0);
    EXPECT_EQ(productStatus(c.product), STAT_CONVERT) << productStatusNote(c.product);
    ASSERT_TRUE(run()) << ::testing::PrintToString(boxTexts());
    EXPECT_EQ(closingBox(), "Data conversion completed.");
    EXPECT_TRUE(ui_.reports.empty());
    tearDownAfterWizard(1);
    EXPECT_EQ(changedNames(sound, snapshot()), "");
    resetProductStatuses();
    EXPECT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(c.product), STAT_CONVERTED) << productStatusNote(c.product);
    setVLFileList(nullptr);
  }
}

}  // namespace
}  // namespace vr::test
