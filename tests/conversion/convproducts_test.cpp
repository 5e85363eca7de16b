// The product registry and one product step of the run: the run marker
// names the product from before its step until its work after convert
// ended; the log header, the steps before and the work after in order.
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "convtest.h"

namespace vr::test {
namespace {

// Runs product steps over one small file named step and checks what each leaves behind. The
// manager and the registered callbacks append to one event list in the fixture, and the convert
// and after entries also say whether the run marker was set then, so a single comparison checks
// both the order and the marker. Tests that convert write the old file first, then register the
// product and call runProductStep, and read back the events, marker, log or stored version.
LayoutPlan layout(bool added) {
  LayoutPlan s;
  s.fields = {{"Name", FT_ALPHA, 20}};
  // The extra field makes the old and new layouts differ, which gives the step a change to
  // convert.
  if (added) s.fields.push_back({"More", FT_LONG});
  // The index takes no duplicates, so a test that writes several records must give each its own
  // Name.
  s.indexes = {{false, {"Name"}}};
  return s;
}

class StepManager : public PairManager {
 public:
  StepManager(std::vector<std::string>* list, ConvLog* log, std::vector<std::string>* events)
      : PairManager({{"Step", "step", layout(false), layout(true)}}, list, log), events_(events) {}
  // Notes the marker before the base class adds the row, so the entry shows the state at the start
  // of convert.
  void buildFileTable() override {
    events_->push_back(productInProgress(PROD_LEDGER) ? "convert, marked" : "convert, not marked");
    PairManager::buildFileTable();
  }
  // Lets a test see that the manager is gone before the work after convert begins.
  ~StepManager() override { events_->push_back("destroyed"); }

 private:
  // Points at the fixture's list, not owned; it must outlive the manager, whose destructor still
  // writes to it.
  std::vector<std::string>* events_;
};

class ProductsTest : public ConvTest {
 protected:
  void TearDown() override {
    // The registered callbacks hold this fixture's address, and the registry outlasts the test:
    // left in place they would dangle, and the registry test, which expects an empty start, could
    // fail.
    clearConvProducts();
    ConvTest::TearDown();
  }
  // beforeGoesOn is what the work before convert returns; false stops the step there.
  void registerLedger(bool beforeGoesOn) {
    registerConvProduct({PROD_LEDGER, "KLD",
                         [this](std::vector<std::string>* list, ConvLog* log) {
                           return std::make_unique<StepManager>(list, log, &events);
                         },
                         [this, beforeGoesOn](ConvManager&) {
                           events.push_back("before");
                           return beforeGoesOn;
                         },
                         [this] {
                           events.push_back(productInProgress(PROD_LEDGER) ? "after, marked" : "after, not marked");
                         }});
  }
  std::vector<std::string> events;
};

TEST_F(ProductsTest, RegistryKnowsWhatThisBuildConverts) {
  EXPECT_TRUE(convProductCodes().empty());
  EXPECT_EQ(convProduct(PROD_LEDGER), nullptr);
  registerLedger(true);
  registerConvProduct({PROD_BILLING, "Ardox", nullptr, nullptr, nullptr});
  registerLedger(true);  // replaces, keeps its place
  EXPECT_EQ(convProductCodes(), (std::vector<int>{PROD_LEDGER, PROD_BILLING}));
  ASSERT_NE(convProduct(PROD_LEDGER), nullptr);
  EXPECT_EQ(convProduct(PROD_LEDGER)->logName, "KLD");
  ConvLog log;
  EXPECT_FALSE(runProductStep(PROD_TRUST, nullptr, &log));    // not registered
  EXPECT_FALSE(runProductStep(PROD_BILLING, nullptr, &log));  // no manager
  // A step refused for want of a manager must not leave the product marked as in progress.
  EXPECT_FALSE(productInProgress(PROD_BILLING));
}

TEST_F(ProductsTest, StepIsMarkedUntilItsWorkAfterEnded) {
  // Names become "1", "2" and "3", distinct as the index demands; the file is left unstamped, so
  // it counts as not yet converted.
  writeOldFile({"step", layout(false), 3, [](CtRecObj& r, int n) { r.fldRef("Name").setFromStr(std::to_string(n).c_str()); },
                false, true, -1, {}});
  registerLedger(true);
  {
    // The inner block ends the log's life before its file is read back below.
    ConvLog log;
    ASSERT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"before", "convert, marked", "destroyed", "after, marked"}));
  EXPECT_FALSE(productInProgress(PROD_LEDGER));
  EXPECT_EQ(logLines(path(kConvLogName)),
            (std::vector<std::string>{"", "KLD Conversion", "-------------------", "Step (step):",
                                      "   *** Data changed ***", "Complete"}));
  EXPECT_EQ(page_.status, "Converting KLD files...");
}

TEST_F(ProductsTest, StepStoppedBeforeConvertStaysMarked) {
  writeOldFile({"step", layout(false), 1, nullptr, false, true, -1, {}});
  registerLedger(false);
  ConvLog log;
  EXPECT_FALSE(runProductStep(PROD_LEDGER, nullptr, &log));
  // Neither a convert nor an after entry: the refusal skips both, yet the manager is still
  // destroyed.
  EXPECT_EQ(events, (std::vector<std::string>{"before", "destroyed"}));
  EXPECT_TRUE(productInProgress(PROD_LEDGER));
  // Empty means the file opens and is still unstamped; one that would not open gives "<not open>".
  EXPECT_EQ(storedVersion("step"), "");
}

// A file the step had to leave as it was (no new file could be made): the
// product's data counts as left, before its work after convert (which
// leaves the settings unstamped then), and the file keeps its layout.
class LeavingManager : public StepManager {
 public:
  using StepManager::StepManager;
  ConvFileObj* createOldFile(ConvTableRec& row) override { return openOldWithoutNewFile(row); }
};

TEST_F(ProductsTest, AFileLeftAsItWasLeavesTheProductsDataUnconverted) {
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "a file left" : "every file converted");
    // The first pass leaves a converted pair, so both files go and the second pass starts from an
    // old one; removing a missing file is no error.
    for (const char* ext : {".dat", ".idx"}) std::filesystem::remove(path(std::string("step") + ext));
    writeOldFile({"step", layout(false), 2,
                  [](CtRecObj& r, int n) { r.fldRef("Name").setFromStr(std::to_string(n).c_str()); }, false, true,
                  -1, {}});
    // The flag outlives a step, so it is reset for each pass to show only what this step did.
    productDataLeft(PROD_LEDGER) = false;
    bool leftSeenAfter = false;
    registerConvProduct({PROD_LEDGER, "KLD",
                         [this, leaves](std::vector<std::string>* list, ConvLog* log) -> std::unique_ptr<ConvManager> {
                           if (leaves) return std::make_unique<LeavingManager>(list, log, &events);
                           return std::make_unique<StepManager>(list, log, &events);
                         },
                         nullptr, [&leftSeenAfter] { leftSeenAfter = productDataLeft(PROD_LEDGER); }});
    ConvLog log;
    // A file left as it was does not fail the step: it returns true in both passes, and only the
    // flag tells them apart.
    EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
    EXPECT_EQ(productDataLeft(PROD_LEDGER), leaves);
    EXPECT_EQ(leftSeenAfter, leaves);
    EXPECT_EQ(storedVersion("step") == "", leaves);
  }
  // The last pass sets the flag and TearDown does not reset it, so it is cleared here for later
  // tests.
  productDataLeft(PROD_LEDGER) = false;
}

}  // namespace
}  // namespace vr::test
