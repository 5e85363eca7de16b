// The accounts-payable step end to end on folders of the version-14 writer:
// every record read back, the vendor file copied with its version-14
// layout, settings and log rewritten, the verification file retired, the
// log section, the ledger link, a second run, and a child killed at every
// step boundary, then run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../conversion/convtest.h"
#include "../ctfile/ctfile_fixture.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrholding.h"
#include "conversion/vrrunmarker.h"
#include "core/vrfileutil.h"
#include "data/vrfmtid.h"
#include "conversion/aptrconv/apconv.h"
#include "ledgers/glclient.h"
#include "ledgers/glsettings.h"
#include "payables/aplayouts.h"
#include "payables/apsettings.h"
#include "support/killrun.h"
#include "support/v14/v14data.h"
#include "support/v14/v14payables.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

const char* const kFiles[] = {"p8bank", "p8chkvod", "p8invgl", "p8invoic", "p8mscvnd", "p8recgl", "p8recur", "p8vendor"};

using Snapshot = std::map<std::string, std::vector<RawRecord>>;

Snapshot snapshot() {
  Snapshot s;
  for (const char* f : kFiles) s[f] = rawRecords(f);
  return s;
}

// A text field's bytes: the text up to its NUL, zero-filled to width.
std::string padded(const std::string& bytes, size_t width) {
  std::string t = bytes.substr(0, bytes.find('\0'));
  t.resize(width, '\0');
  return t;
}

class APConvTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    glContext() = GLContext();
    apSettings() = APSettings();
  }
  void TearDown() override {
    clearConvProducts();
    CtFileTest::TearDown();
  }

  v14::Folder writeFolder(const std::string& name, const v14::PayablesPlan& plan) {
    const v14::Folder folder = v14::Folder::make(data_.file(name), 61);
    fs::current_path(folder.path());
    v14::writePayablesFiles(folder, plan);
    return folder;
  }

  std::vector<std::string> runStep() {
    productStatus(PROD_PAYABLES) = STAT_CONVERT;
    return runConvStep(PROD_PAYABLES, registerPayablesConversion);
  }

  static std::vector<std::string> section(const std::vector<std::string>& lines) {
    return logSection(lines, "PVX Conversion");
  }

  void killedAtBoundaries(int first);
};

TEST_F(APConvTest, EveryFileConvertedRecordForRecord) {
  v14::PayablesPlan plan;
  const v14::Folder folder = writeFolder("v14", plan);
  // Billing's files beside them are not the step's to touch.
  const std::vector<std::string> billing = {"axclient.dat", "axcost.dat", "axp8cost.dat"};
  for (const std::string& f : billing) v14::writeFile(folder, f, "billing " + f);
  const Snapshot old = snapshot();
  const std::string oldLog = fileBytes("p8log.dat");
  const std::vector<std::string> lines = runStep();
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_FALSE(productInProgress(PROD_PAYABLES));

  const Snapshot now = snapshot();
  for (const char* f : kFiles) {
    SCOPED_TRACE(f);
    EXPECT_EQ(storedVersion(f), kDefVersion);
    ASSERT_EQ(old.at(f).size(), now.at(f).size());
    ASSERT_FALSE(old.at(f).empty());
    if (std::string(f) == "p8vendor") continue;
    EXPECT_EQ(now.at(f), old.at(f));
  }

  // Vendors: every version-15 field from the old record, the 1099 box and
  // the extensions widened, the e-mail in the variable part, checks to post.
  const auto& before = old.at("p8vendor");
  const auto& after = now.at("p8vendor");
  std::map<std::string, int> boxes;
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE("vendor " + std::to_string(i + 1));
    RawRecord want = before[i];
    const char box = want.at("1099_BOX")[0];
    // 'A' becomes "14", a blank stays one blank, a NUL stays empty.
    want["1099_BOX"] = box == 'A' ? std::string("14\0\0", 4) : padded(box == '\0' ? std::string() : want.at("1099_BOX"), 4);
    want["PHONE_EXT"] = padded(want.at("PHONE_EXT"), 6);
    want["FAX_PHONE_EXT"] = padded(want.at("FAX_PHONE_EXT"), 6);
    want["EMAIL_ADDRESS"] = want.at("EMAIL_ADDRESS").substr(0, want.at("EMAIL_ADDRESS").find('\0'));
    want["CHECKS_TO_POST"] = std::string(1, '\1');
    EXPECT_EQ(after[i], want);
    ++boxes[after[i].at("1099_BOX")];
    double number = 0.0;
    std::memcpy(&number, after[i].at("VENDOR").data(), 8);
    EXPECT_EQ(number, v14::apVendorNumber(static_cast<int>(i) + 1));  // bit for bit
  }
  EXPECT_EQ(boxes.size(), 4u);  // "14", "7", a blank, and empty for a NUL
  EXPECT_EQ(boxes.count(std::string(" \0\0\0", 4)), 1u);
  EXPECT_EQ(after[1].at("EMAIL_ADDRESS").size(), 100u);
  EXPECT_TRUE(after[0].at("EMAIL_ADDRESS").empty());

  // Settings and log byte for byte, loaded and published.
  EXPECT_EQ(fileBytes("p8config.dat"),
            "VRXV15\r\n120,90,60,15,-7\r\n82,Y,N,Y,N\r\nN,X\r\nN,1,Y,D,E,1,C,N\r\n3,Y\r\n");
  std::string log = oldLog;
  log.replace(0, 8, "VRXV15  ");
  log.replace(27, 6, "mmddyy");
  DateObject blank;
  blank.setDateFrommmddyy("      ");
  char six[8];
  blank.getmmddyyStr(six);
  log.replace(33, 6, std::string(six, 6));
  EXPECT_EQ(fileBytes("p8log.dat"), log);
  EXPECT_DOUBLE_EQ(apSettings().vendorFormat, 8.2);
  EXPECT_EQ(apSettings().aging[0], 120);
  EXPECT_EQ(apSettings().logSwitch, 1);
  EXPECT_DOUBLE_EQ(VendorObject::staticFormat().format, 8.2);
  EXPECT_DOUBLE_EQ(glContext().ledgerFactor, 1.0);

  // Retired, never deleted.
  for (const char* f : {"p8verif.dat", "p8verif.idx", "p8vendor_14.dat", "p8vendor_14.idx"}) {
    EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(fs::path("VRV14OLD") / f)) << f;
  }
  EXPECT_FALSE(fs::exists("p8vendor_15.dat"));
  for (const std::string& f : billing) EXPECT_EQ(fileBytes(f), "billing " + f);
  EXPECT_FALSE(fs::exists("axsyncvl.dat"));

  const std::vector<std::string> expected = {"PVX Conversion",
                                             "-------------------",
                                             "Bank (p8bank):",
                                             "Voided Checks (p8chkvod):",
                                             "Invoice (p8invgl):",
                                             "Invoice (p8invoic):",
                                             "Misc. Vendor (p8mscvnd):",
                                             "Recurring Entry (p8recgl):",
                                             "Recurring Entry (p8recur):",
                                             "Vendor (p8vendor):",
                                             "   *** Data changed ***",
                                             "Complete"};
  EXPECT_EQ(section(lines), expected);

  // A second run changes nothing.
  const std::string config = fileBytes("p8config.dat");
  const std::string logNow = fileBytes("p8log.dat");
  const std::vector<std::string> again = section(runStep());
  EXPECT_EQ(snapshot(), now);
  EXPECT_EQ(fileBytes("p8config.dat"), config);
  EXPECT_EQ(fileBytes("p8log.dat"), logNow);
  std::vector<std::string> quiet = expected;
  quiet.erase(quiet.begin() + 10);  // the vendor file is unchanged now
  EXPECT_EQ(again, quiet);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(APConvTest, NoFilesOnlyTheVerificationFileRetired) {
  const v14::Folder folder = v14::Folder::make(data_.file("none"), 62);
  fs::current_path(folder.path());
  v14::PayablesPlan plan;
  v14::writePayablesFiles(folder, plan);
  for (const char* f : kFiles) {
    fs::remove(std::string(f) + ".dat");
    fs::remove(std::string(f) + ".idx");
  }
  fs::remove("p8verif.dat");  // the index alone is enough to be retired
  const std::vector<std::string> lines = section(runStep());
  EXPECT_EQ(lines, (std::vector<std::string>{"PVX Conversion", "-------------------", "Complete"}));
  EXPECT_TRUE(fs::exists("VRV14OLD/p8verif.idx"));
  EXPECT_FALSE(fs::exists("p8verif.idx"));
}

// A settings file cut short holds no settings to write back: it is kept as
// it is, the log says so in a counted line, and the files are converted.
// The product keeps its programs, so that a later run, after the file is
// restored, finds the product still to convert.
TEST_F(APConvTest, ASettingsFileCutShortIsReportedAndKept) {
  v14::PayablesPlan plan;
  const std::string whole = v14::apConfigText14(plan);
  const std::string cuts[] = {"", whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 3)};
  int n = 0;
  for (const std::string& cut : cuts) {
    SCOPED_TRACE(cut);
    const v14::Folder folder = writeFolder("cut" + std::to_string(n++), plan);
    v14::writeFile(folder, "p8config.dat", cut);
    v14::writeProgramFile(folder, "APNEW.EXE", 15);
    v14::writeProgramFile(folder, "APMAIN.EXE", 14);
    const std::string oldProgram = fileBytes("APMAIN.EXE");
    int messages = 0;
    resetProductStatuses();
    productStatus(PROD_PAYABLES) = STAT_CONVERT;
    registerPayablesConversion();
    {
      ConvLog log;
      setConvLog(&log);
      EXPECT_TRUE(runProductStep(PROD_PAYABLES, nullptr, &log));
      copyTempNames(false, 0);
      setConvLog(nullptr);
      messages = log.messageCount();
    }
    EXPECT_EQ(fileBytes("p8config.dat"), cut);
    EXPECT_EQ(fileBytes("APMAIN.EXE"), oldProgram);
    EXPECT_TRUE(fs::exists("APNEW.EXE"));
    EXPECT_EQ(messages, 1);
    const std::vector<std::string> lines = logLines(kConvLogName);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The PVX settings file p8config.dat is empty or cut short and was not converted.  "
                        "Restore it from your backup and run the conversion again."),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "  \"APNEW.EXE\" was not put in place of \"APMAIN.EXE\": some of the PVX data was not "
                        "converted."),
              lines.end());
    EXPECT_EQ(storedVersion("p8vendor"), kDefVersion);
    EXPECT_TRUE(ui_.boxes.empty());
  }
  // Only the last line end missing: every value is there, the file converts
  // and the new program takes its place.
  const v14::Folder folder = writeFolder("whole", plan);
  v14::writeFile(folder, "p8config.dat", whole.substr(0, whole.size() - 2));
  v14::writeProgramFile(folder, "APNEW.EXE", 15);
  const std::string newProgram = fileBytes("APNEW.EXE");
  resetProductStatuses();
  runStep();
  EXPECT_FALSE(productDataLeft(PROD_PAYABLES));
  copyTempNames(false, 0);
  EXPECT_EQ(fileBytes("p8config.dat").substr(0, 8), "VRXV15\r\n");
  EXPECT_EQ(fileBytes("APMAIN.EXE"), newProgram);
}

// A ledger client list with the named client converted: the step loads
// that client's ledger; without the link the factor stays 1.0.
TEST_F(APConvTest, LedgerLinkLoadsTheNamedClient) {
  struct Case {
    bool link;
    int client;
    double factor;
    int32_t current;
  } cases[] = {{true, 2, 100.0, 2}, {false, 2, 1.0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link ? "linked" : "not linked");
    glContext() = GLContext();
    v14::PayablesPlan plan;
    plan.glInterface = c.link;
    plan.glClient = c.client;
    plan.vendors = 3;
    plan.invoices = 3;
    const v14::Folder folder = writeFolder("gl" + std::to_string(n++), plan);
    v14::writeFile(folder, "k5config.dat", "VRXV15\r\nY,N,Y\r\n");
    std::string list;
    for (const char* name : {"First", "Second"}) {
      std::string r = name;
      r.resize(60, ' ');
      std::string where = std::string("GL\\") + name + "\\";
      where.resize(60, ' ');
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
    EXPECT_EQ(storedVersion("p8vendor"), kDefVersion);
  }
}

// A child converts and is killed at each step boundary in turn; the next
// run ends equal to an uninterrupted one.
void APConvTest::killedAtBoundaries(int first) {
  v14::PayablesPlan plan;
  plan.vendors = 6;
  plan.invoices = 8;
  plan.otherRecords = 3;
  writeFolder("kill", plan);
  const fs::path templ = fs::current_path();
  const fs::path work = fs::path(data_.str()) / "work";
  auto copyFresh = [&] { freshCopy(templ, work); };
  copyFresh();
  const int boundaries = stepBoundaries([&] { runStep(); });
  ASSERT_GT(boundaries, 8);
  const Snapshot converted = snapshot();
  const std::string config = fileBytes("p8config.dat");
  const std::string log = fileBytes("p8log.dat");

  KillLoop loop;
  loop.fresh = copyFresh;
  stepInChildOf(loop, PROD_PAYABLES, registerPayablesConversion);
  loop.check = [&] {
    EXPECT_TRUE(productInProgress(PROD_PAYABLES));
    runStep();
    EXPECT_FALSE(productInProgress(PROD_PAYABLES));
    EXPECT_EQ(snapshot(), converted);
    EXPECT_EQ(fileBytes("p8config.dat"), config);
    EXPECT_EQ(fileBytes("p8log.dat"), log);
    for (const char* s : {"p8vendor_14.dat", "p8vendor_15.dat", "p8verif.dat", "p8verif.idx"}) {
      EXPECT_FALSE(fs::exists(s)) << s;
    }
    EXPECT_TRUE(fs::exists("VRV14OLD/p8verif.dat"));
  };
  killEachThenCheck(shardKillPoints(first - 1, 3, boundaries), loop);
}

// Kills at boundaries first, first + 3, ... (three tests share the
// boundaries, each well within the test time limit on a loaded machine).
TEST_F(APConvTest, KilledAtBoundaries1Mod3ThenRunAgain) { killedAtBoundaries(1); }
TEST_F(APConvTest, KilledAtBoundaries2Mod3ThenRunAgain) { killedAtBoundaries(2); }
TEST_F(APConvTest, KilledAtBoundaries0Mod3ThenRunAgain) { killedAtBoundaries(3); }

}  // namespace
}  // namespace vr::test
