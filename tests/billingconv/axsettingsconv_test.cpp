// The billing settings conversion and the general-ledger account map: the
// translation tables, key values, the map's key types in the settings tree,
// the version-14 map entries converted (with and without version-15 entries
// beside them), and the settings file in each state a run can find it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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
#include "billing/xbapcost.h"
#include "billing/xbcustom.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrholding.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrstatus.h"
#include "filelists/vrfilelists.h"
#include "ledgers/glsettings.h"
#include "support/faultio.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14data.h"
#include "support/v14/v14ledger.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

TEST(AllocCodes, TranslateIntoKeyTypes) {
  struct Case {
    int16_t code;
    int16_t fee, cost;
  };
  const Case cases[] = {{0, 0, 0}, {1, 2, 2}, {2, 4, 4}, {3, 5, 5}, {4, 9, 3}, {-1, -1, -1}, {7, 7, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(translateAllocCode(c.code, true), c.fee) << c.code;
    EXPECT_EQ(translateAllocCode(c.code, false), c.cost) << c.code;
  }
}

TEST(AllocCodes, MapNumbersOfVersion14Entries) {
  struct Case {
    int oldMap, key, newMap;
  };
  const Case cases[] = {{0, 1023, 13}, {0, 1024, 15}, {0, 1025, 17}, {0, 1026, 16}, {0, 1027, 10},
                        {0, 1028, -1}, {0, 0, -1},    {1, 0, 19},    {2, 5, 11},    {3, 0, 12},
                        {4, 99, 18},   {5, 0, -1},    {-1, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(newMapNumber(c.oldMap, c.key), c.newMap) << c.oldMap << " " << c.key;
}

TEST(AccountMapKeys, SetKeyBufByKeyType) {
  struct Case {
    int type;
    const char* text;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {0, "42", true, std::string(9, '\0')},
      {4, "ABCDEFGHIJKL", true, std::string("ABCDEFGH\0", 9)},
      {4, "AB", true, std::string("AB\0\0\0\0\0\0\0", 9)},
      {2, "42", true, std::string("00000042\0", 9)},
      {1, "99999999", true, std::string("99999999\0", 9)},
      {1, "", true, std::string(9, '\0')},
      {3, nullptr, true, std::string(9, '\0')},
      // Numbers that need more than eight digits, or a sign, make no key.
      {2, "123456789", false, std::string(9, '\0')},
      {2, "-5", false, std::string(9, '\0')},
      {10, "2147483647", false, std::string(9, '\0')},
  };
  for (const Case& c : cases) {
    // A guard byte after the nine: nothing is written beyond the key.
    uint8_t buf[10];
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(GLAcctMap::setKeyBuf(c.type, buf, c.text), c.ok) << c.type << " " << (c.text ? c.text : "null");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 9), c.bytes)
        << c.type << " " << (c.text ? c.text : "null");
    EXPECT_EQ(buf[9], 0x5A);
  }
  EXPECT_TRUE(GLAcctMap::setKeyBuf(2, nullptr, "42"));
}

class AXSettingsConvTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    glContext() = GLContext();
  }
  void TearDown() override {
    setConvLog(nullptr);
    CtFileTest::TearDown();
  }
  void writeFolder(const v14::BillingOptions& options) {
    folder_ = std::make_unique<v14::Folder>(v14::Folder::make(data_.file("v14"), 23));
    fs::current_path(folder_->path());
    v14::writeBillingFiles(*folder_, options);
  }
  struct Entry {
    int16_t map, pri, sec;
    std::string pk, sk;
    int16_t journal;
    bool operator==(const Entry& o) const {
      return map == o.map && pri == o.pri && sec == o.sec && pk == o.pk && sk == o.sk && journal == o.journal;
    }
  };
  std::vector<Entry> entries() {
    std::vector<Entry> out;
    if (!fs::exists(std::string(kGLAcctMapFile) + ".dat")) return out;
    auto f = openStored(kGLAcctMapFile);
    if (!f->isOpen()) return out;
    f->setIndex(-1);
    f->setAlwaysValid(1);
    f->clearRecord();
    CtRecObj& r = *f->record();
    const FileDefObj& d = *f->definition();
    auto i16 = [&](const char* n) {
      int16_t v = 0;
      std::memcpy(&v, r.buffer() + d.getFldOffset(n), 2);
      return v;
    };
    auto key = [&](const char* n) {
      return std::string(reinterpret_cast<const char*>(r.buffer() + d.getFldOffset(n)), 9);
    };
    while (f->stepRecord(CT_NEXT) == 1)
      out.push_back({i16("MAP_NO"), i16("PRIMARY_KEY_TYPE"), i16("SECONDARY_KEY_TYPE"), key("PRIMARY_KEY"),
                     key("SECONDARY_KEY"), i16("JOURNAL")});
    // In key order.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.map, a.pri, a.sec, a.pk, a.sk) < std::tie(b.map, b.pri, b.sec, b.pk, b.sk);
    });
    return out;
  }
  static std::string key(const char* text) {
    std::string k(9, '\0');
    std::memcpy(k.data(), text, std::strlen(text));
    return k;
  }
  void copySettingsForMap() { std::filesystem::copy_file("axcustom.dat", kCustom14FileName); }

  std::unique_ptr<v14::Folder> folder_;
};

TEST_F(AXSettingsConvTest, KeyTypesFromTheSettingsTree) {
  writeFolder(v14::BillingOptions());
  GLAcctMap map;
  const int16_t expected[][2] = {{1, 0}, {9, 0}, {3, 0}, {1, 0}, {1, 0},
                                 {1, 0}, {1, 0}, {1, 0}, {5, 0}, {10, 6}};
  for (int m = 10; m <= 19; ++m) {
    EXPECT_EQ(map.getKeyType(m, true), expected[m - 10][0]) << m;
    EXPECT_EQ(map.getKeyType(m, false), expected[m - 10][1]) << m;
  }
  for (int m : {9, 20, -1}) {
    EXPECT_EQ(map.getKeyType(m, true), -1);
    EXPECT_EQ(map.getKeyType(m, false), -1);
  }
  // Refused: the fixed maps, types outside 0 to 10.
  map.setMap(18, 1, 1);
  map.setMap(11, 11, 0);
  map.setMap(12, 3, -1);
  EXPECT_EQ(map.getKeyType(18, true), 5);
  EXPECT_EQ(map.getKeyType(11, true), 9);
  EXPECT_EQ(map.getKeyType(12, false), 0);
  // Kept in the settings tree: a new map reads it back.
  map.setMap(14, 4, 2);
  GLAcctMap again;
  EXPECT_EQ(again.getKeyType(14, true), 4);
  EXPECT_EQ(again.getKeyType(14, false), 2);
  EXPECT_EQ(again.defaultKeyValue(12, true, 'E'), "1001");
  EXPECT_EQ(again.defaultKeyValue(12, true, 'A'), "1002");
  EXPECT_EQ(again.defaultKeyValue(12, false, 'E'), "");
  EXPECT_EQ(again.defaultKeyValue(11, true, 'E'), "");
}

TEST_F(AXSettingsConvTest, SetAtReplacesAnEntryAndRefusesKeysThatDoNotFit) {
  writeFolder(v14::BillingOptions());
  const size_t before = entries().size();
  {
    GLAcctMap map;
    EXPECT_EQ(map.setAt(14, "7", "", 3, 1000.25, 2000.5, "first"), 1);
    EXPECT_EQ(map.setAt(14, "7", "", 4, 1000.25, 2000.5, "second"), 1);
    EXPECT_EQ(map.searchRec(14, "7", ""), 1);
    EXPECT_EQ(map.setAt(14, "123456789", "", 4, 0, 0, "too long"), 0);
    EXPECT_EQ(map.setAt(9, "7", "", 4, 0, 0, "no map"), 0);
  }
  const std::vector<Entry> now = entries();
  ASSERT_EQ(now.size(), before + 1);
  EXPECT_EQ(now.back(), (Entry{14, 1, 0, key("00000007"), key(""), 4}));
}

TEST_F(AXSettingsConvTest, Version14EntriesMoveToTheirMaps) {
  v14::BillingOptions options;
  writeFolder(options);
  copySettingsForMap();
  {
    GLAcctMap map;
    EXPECT_FALSE(map.isVersionOk());
    ASSERT_TRUE(map.convertMap());
  }
  const std::vector<Entry> expected = {
      {10, 1, 0, key(""), key(""), 3},
      {11, 9, 2, key("00000011"), key("00000003"), 5},
      {12, 3, 0, key("00000021"), key(""), 6},
      {13, 1, 0, key(""), key(""), 1},
      {15, 1, 0, key(""), key(""), 2},
      {18, 5, 0, key("00000005"), key("00000000"), 7},
      {19, 10, 6, key("00000007"), key("00000002"), 4},
  };
  EXPECT_EQ(entries(), expected);
  // The allocation codes became the key types of maps 11 and 12.
  GLAcctMap after;
  EXPECT_EQ(after.getKeyType(11, true), 9);
  EXPECT_EQ(after.getKeyType(11, false), 2);
  EXPECT_EQ(after.getKeyType(12, true), 3);
  EXPECT_EQ(after.getKeyType(12, false), 0);
  EXPECT_TRUE(after.isVersionOk());
}

TEST_F(AXSettingsConvTest, EntriesThatDoNotFitBesideVersion15OnesAreLogged) {
  v14::BillingOptions options;
  options.feeSecAlloc = 0;  // map 11 becomes 9 / 0; its old entry has 9 / 2
  writeFolder(options);
  copySettingsForMap();
  ConvLog log;
  setConvLog(&log);
  {
    GLAcctMap map;
    ASSERT_EQ(map.setAt(19, "1", "2", 9, 1.0, 2.0, "already"), 1);
    ASSERT_TRUE(map.convertMap());
  }
  std::vector<int16_t> maps;
  for (const Entry& e : entries()) maps.push_back(e.map);
  // Map 19 keeps the version-15 entry and gains the version-14 one; the
  // map-2 entry does not fit map 11 and is dropped, with a message.
  EXPECT_EQ(maps, (std::vector<int16_t>{10, 12, 13, 15, 18, 19, 19}));
  EXPECT_EQ(log.messageCount(), 1);
  const std::vector<std::string> lines = logLines(kConvLogName);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("map 2"), std::string::npos) << lines[0];
}

TEST_F(AXSettingsConvTest, AnUnknownEntryStopsTheMapConversion) {
  writeFolder(v14::BillingOptions());
  copySettingsForMap();
  {
    GLAcctMap map;
    // A map-0 entry of a number without a map.
    CtRecObj& r = *map.file()->recObj;
    map.file()->clearRecord();
    const FileDefObj& d = *map.file()->definition();
    const int16_t zero = 0;
    std::memcpy(r.buffer() + d.getFldOffset("MAP_NO"), &zero, 2);
    std::memcpy(r.buffer() + d.getFldOffset("PRIMARY_KEY"), "00000001", 8);
    ASSERT_EQ(map.file()->addRecordPF(), 1);
    EXPECT_FALSE(map.convertMap());
    EXPECT_FALSE(map.isVersionOk());
  }
}

TEST_F(AXSettingsConvTest, SettingsConvertedWithoutTouchingTheMapWhenItIsNotInUse) {
  struct Case {
    const char* what;
    int16_t feePri;
    bool map;
    bool ledger;
  };
  const Case cases[] = {
      {"codes not used", -1, true, true},
      {"no map file", 4, false, true},
      {"ledger integration off", 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v14::BillingOptions options;
    options.feePriAlloc = c.feePri;
    options.withAccountMap = c.map;
    options.kldIntegration = c.ledger;
    writeFolder(options);
    const std::vector<Entry> before = entries();
    glContext().ledgerFactor = 2.5;
    cvtAXCustom();
    EXPECT_EQ(reportsOf(2005), 0);
    EXPECT_EQ(fileBytes("axcustom.dat").size(), static_cast<size_t>(kCustomRecordLength));
    EXPECT_EQ(checkArdoxVersionString(nullptr), 0);
    EXPECT_EQ(entries(), before);
    EXPECT_FALSE(fs::exists(kCustom14FileName));
    // The scale factor is reset only where the map would be converted.
    EXPECT_EQ(glContext().ledgerFactor, c.feePri != -1 && c.map ? 1.0 : 2.5);
    EXPECT_EQ(axClientIdSettings().keyType, 'N');
    EXPECT_EQ(axClientIdSettings().matterLength, 3);
  }
}

// A ledger the run left in part (a client left over keeps the ledger's
// settings version 14, the client billing posts to is converted): the
// settings step reads the ledger quietly and shows no box in the middle of
// the run, whose end tells what was left; the settings are converted.
TEST_F(AXSettingsConvTest, ALedgerLeftInPartShowsNoBoxMidRun) {
  v14::BillingOptions options;
  options.kldIntegration = true;
  writeFolder(options);
  v14::writeLedgerFiles(*folder_, {v14::GLClientEntry{"Main office", "", nullptr, "", false, true, 0}});
  std::string log = v14::glLogBytes(23, 1);
  log.replace(0, 6, "VRXV15");
  v14::writeFile(*folder_, "k5log.dat", log);
  cvtAXCustom();
  EXPECT_TRUE(ui_.boxes.empty()) << (ui_.boxes.empty() ? "" : ui_.boxes[0].text);
  EXPECT_EQ(reportsOf(2005), 0);
  EXPECT_EQ(checkArdoxVersionString(nullptr), 0);
}

// The converted settings, and the copy of the old ones, are as open as the
// settings were (never more, never less), whatever the umask; the holding
// folder the copy goes to is shared as the data folder is.
TEST_F(AXSettingsConvTest, TheSettingsKeepTheirModeWhateverTheUmask) {
  struct Case {
    mode_t folder, file, umask;
  } cases[] = {
      {0755, 0600, 022}, {0755, 0600, 000}, {02775, 0664, 022}, {02770, 0660, 027}, {02775, 0664, 077}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << "folder " << c.folder << " file " << c.file << " umask " << c.umask);
    writeFolder(v14::BillingOptions());
    ASSERT_EQ(::chmod("axcustom.dat", c.file), 0);
    ASSERT_EQ(::chmod(".", c.folder), 0);
    const mode_t old = ::umask(c.umask);
    cvtAXCustom();
    ::umask(old);
    EXPECT_EQ(reportsOf(2005), 0);
    EXPECT_EQ(fileBytes("axcustom.dat").size(), static_cast<size_t>(kCustomRecordLength));
    struct stat st;
    ASSERT_EQ(::stat("axcustom.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file);
    const std::string copy = std::string(kHoldingFolder) + "/" + kCustom14FileName;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file);
    ASSERT_EQ(::stat(kHoldingFolder, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.folder);
    ::chmod(".", 0755);
  }
}

TEST_F(AXSettingsConvTest, ConvertedSettingsStayAsTheyAre) {
  writeFolder(v14::BillingOptions());
  cvtAXCustom();
  const std::string once = fileBytes("axcustom.dat");
  cvtAXCustom();
  EXPECT_EQ(fileBytes("axcustom.dat"), once);
  EXPECT_EQ(reportsOf(2005), 0);
}

TEST_F(AXSettingsConvTest, SettingsOfAnotherSizeOrUntaggedAreReported) {
  writeFolder(v14::BillingOptions());
  const std::string v14 = fileBytes("axcustom.dat");
  struct Case {
    const char* what;
    std::string bytes;
    bool present;
  };
  std::string untagged(static_cast<size_t>(kCustomRecordLength), '\0');
  untagged.replace(0, 6, "ARDX14");
  const Case cases[] = {
      {"missing", "", false},
      {"empty", "", true},
      {"short", v14.substr(0, 100), true},
      {"version-15 size without the tag", untagged, true},
  };
  int reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("axcustom.dat");
    if (c.present) v14::writeFile(*folder_, "axcustom.dat", c.bytes);
    ui_.answerReport(IDIGNORE);
    cvtAXCustom();
    EXPECT_EQ(reportsOf(2005), ++reports);
    EXPECT_EQ(fs::exists("axcustom.dat"), c.present);
    if (c.present) {
      EXPECT_EQ(fileBytes("axcustom.dat"), c.bytes);
    }
  }
}

TEST_F(AXSettingsConvTest, AFailedWriteKeepsTheVersion14Settings) {
  writeFolder(v14::BillingOptions());
  const std::string v14 = fileBytes("axcustom.dat");
  // The copy for the map goes through; the new record's write fails half
  // way, as on a full disk.
  faultio::Plan plan;
  plan.under = folder_->path();
  plan.failAfterBytes = static_cast<int64_t>(v14.size()) + 1000;
  ui_.answerReport(IDIGNORE);
  faultio::arm(plan);
  cvtAXCustom();
  faultio::disarm();
  EXPECT_TRUE(faultio::injected());
  EXPECT_EQ(reportsOf(2005), 1);
  EXPECT_EQ(fileBytes("axcustom.dat"), v14);
  EXPECT_FALSE(fs::exists(kCustomNewFileName));

  // The run again: converted.
  cvtAXCustom();
  EXPECT_EQ(reportsOf(2005), 1);
  EXPECT_EQ(checkArdoxVersionString(nullptr), 0);
  EXPECT_TRUE(fs::exists(fs::path(kHoldingFolder) / kCustom14FileName));
}

TEST_F(AXSettingsConvTest, ARunStoppedAfterTheNewSettingsFinishesOnTheNextRun) {
  writeFolder(v14::BillingOptions());
  cvtAXCustom();
  const std::string converted = fileBytes("axcustom.dat");
  // As left by a run stopped after the rename: the copy still there.
  v14::writeFile(*folder_, kCustom14FileName, "left over");
  fs::remove(fs::path(kHoldingFolder) / kCustom14FileName);
  cvtAXCustom();
  EXPECT_EQ(fileBytes("axcustom.dat"), converted);
  EXPECT_FALSE(fs::exists(kCustom14FileName));
  EXPECT_TRUE(fs::exists(fs::path(kHoldingFolder) / kCustom14FileName));
  EXPECT_EQ(reportsOf(2005), 0);
}

// The new record takes the settings' name in one rename: when that rename
// fails (as when the run dies there), the version-14 settings are still in
// place, never missing.
TEST_F(AXSettingsConvTest, AFailedRenameKeepsTheVersion14Settings) {
  writeFolder(v14::BillingOptions());
  const std::string v14 = fileBytes("axcustom.dat");
  faultio::Plan plan;
  plan.under = folder_->path();
  plan.failRename = 0;
  ui_.answerReport(IDIGNORE);
  faultio::arm(plan);
  cvtAXCustom();
  const std::vector<faultio::Call> calls = faultio::disarm();
  EXPECT_TRUE(faultio::injected()) << faultio::describe(calls);
  EXPECT_EQ(reportsOf(2005), 1);
  EXPECT_EQ(fileBytes("axcustom.dat"), v14);
  for (const faultio::Call& c : calls)
    EXPECT_FALSE(c.op == faultio::Op::Unlink && c.path.find("axcustom.dat") != std::string::npos) << c.path;

  cvtAXCustom();
  EXPECT_EQ(reportsOf(2005), 1);
  EXPECT_EQ(checkArdoxVersionString(nullptr), 0);
}

// Where a rewrite stopped by a kill left the settings missing or empty, the
// next run resumes from what it left whole: the version-14 copy, else the
// whole new record. Both the run's status detection and the conversion
// take the same file; the result is the uninterrupted conversion's.
TEST_F(AXSettingsConvTest, ARewriteStoppedHalfWayResumes) {
  writeFolder(v14::BillingOptions());
  const std::string v14 = fileBytes("axcustom.dat");
  cvtAXCustom();
  const std::string converted = fileBytes("axcustom.dat");
  ASSERT_EQ(converted.size(), static_cast<size_t>(kCustomRecordLength));
  // The data files as a step that converted them leaves them: the settings
  // alone then decide.
  {
    FileNameList pairs;
    XBCtreeFiles(pairs);
    pairs.push_back(std::string(kOldAPCostFileName) + ".dat");  // the link file under its old name
    stampEachAsConverted(folder_->path(), pairs);
  }
  struct Case {
    const char* what;
    const char* settings;  // null: no "axcustom.dat"
    bool copy;             // the whole version-14 copy
    const char* newRecord;  // "whole", "short" or null
    std::string source;
  } cases[] = {
      {"no settings, the copy and the new record", nullptr, true, "whole", kCustom14FileName},
      {"no settings, the copy and a short new record", nullptr, true, "short", kCustom14FileName},
      {"empty settings beside the copy", "", true, nullptr, kCustom14FileName},
      {"a short settings file beside the copy", "ARDX14", true, nullptr, kCustom14FileName},
      {"no settings, the new record alone", nullptr, false, "whole", kCustomNewFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(kHoldingFolder);
    for (const char* f : {"axcustom.dat", kCustom14FileName, kCustomNewFileName}) fs::remove(f);
    if (c.settings != nullptr) v14::writeFile(*folder_, "axcustom.dat", c.settings);
    if (c.copy) v14::writeFile(*folder_, kCustom14FileName, v14);
    if (c.newRecord != nullptr)
      v14::writeFile(*folder_, kCustomNewFileName,
                     std::string(c.newRecord) == "whole" ? converted : converted.substr(0, 4000));
    EXPECT_EQ(billingSettingsFile(), c.source);
    int status = -1;
    setSystemStats(PROD_BILLING, &status, "axcustom.dat", "xbmain.exe", "XBNEW.EXE", "ARDX14", "VRXV15");
    // Without programs: the data is there, not later than version 15.
    EXPECT_EQ(status, c.copy ? STAT_NO_V15 : STAT_CONVERTED);
    cvtAXCustom();
    EXPECT_EQ(reportsOf(2005), 0);
    EXPECT_EQ(fileBytes("axcustom.dat"), converted);
    EXPECT_FALSE(fs::exists(kCustom14FileName));
    EXPECT_FALSE(fs::exists(kCustomNewFileName));
  }
}

// ---- layouts ------------------------------------------------------------------------

TEST(BillingConvLayouts, RecordLengthsAndDescriptions) {
  customFileDef().staticFileInit();
  customFileDef14().staticFileInit();
  EXPECT_EQ(customFileDef14().getRecLen(), kCustomRecordLength14);
  EXPECT_EQ(customFileDef().getRecLen(), kCustomRecordLength);

  const std::string prompt = axSettings().timekeeperPrompt;
  struct Case {
    const char* prompt;
    std::vector<std::string> descriptions;
  };
  const Case cases[] = {
      {"",
       {"Category Productivity", "Timekeeper Productivity", "Timekeeper by Category Productivity",
        "Timekeeper by Tcode Productivity"}},
      {"Attorney",
       {"Category Productivity", "Attorney Productivity", "Attorney by Category Productivity",
        "Attorney by Tcode Productivity"}},
  };
  for (const Case& c : cases) {
    axSettings().timekeeperPrompt = c.prompt;
    ProdFileDefObj cat(true), tk(false);
    OptProdFileDefObj ocat(true), otc(false);
    std::vector<std::string> got;
    for (FileDefObj* d : std::vector<FileDefObj*>{&cat, &tk, &ocat, &otc}) {
      d->staticFileInit();
      got.push_back(d->getDescription());
    }
    EXPECT_EQ(got, c.descriptions);
    // The variants share fields and indexes: only the description differs.
    tk.setDescription(cat.getDescription());
    otc.setDescription(ocat.getDescription());
    EXPECT_EQ(cat.compareToNew(tk), 0);
    EXPECT_EQ(ocat.compareToNew(otc), 0);
  }
  axSettings().timekeeperPrompt = prompt;

  EXPECT_EQ(BillFreqFileDefObj().getDescription(), "Billing Frequency");
  EXPECT_EQ(GlobalNoteFileDefObj().getDescription(), "Statement Notes");
  EXPECT_EQ(QBPymtFileDefObj().getDescription(), "QuickBooks Pymt G/L");
  const std::vector<std::string> verif = {
      updStmtVerFileDef(0).getDescription(), updStmtVerFileDef(1).getDescription(),
      wrtOffVerFileDef(0).getDescription(),  wrtOffVerFileDef(1).getDescription(),
      wrtUpDnVerFileDef().getDescription(),  flatFeeVerFileDef().getDescription(),
      splitFeeVerFileDef().getDescription(), transfVerFileDef().getDescription()};
  EXPECT_EQ(verif,
            (std::vector<std::string>{
                "Update Statements Verification", "Undo Updated Statements Verification",
                "Write Off Verification", "Reverse Write Off Verification", "Write-Up/Down Verification",
                "Flat Fee Verification", "Split Fee Verification", "Transfer Transactions Verification"}));
  splitFeeVerFileDef().staticFileInit();
  EXPECT_EQ(splitFeeVerFileDef().getFldLen("TEXT"), 161);
  flatFeeVerFileDef().staticFileInit();
  EXPECT_EQ(flatFeeVerFileDef().getFldLen("TEXT"), 133);
}

TEST(BillingConvLayouts, Version14LayoutsDifferAsTheyDid) {
  ClientFileDefObj14 c14;
  ClientFileDefObj c15;
  c14.staticFileInit();
  c15.staticFileInit();
  EXPECT_EQ(c14.hdrLen(), 10);
  EXPECT_EQ(c15.hdrLen(), 48);
  EXPECT_EQ(c14.getFldPhyNo("FEE_DATE"), c14.getFldPhyNo("BUDGET_WARNING") + 1);
  EXPECT_EQ(c14.getFldPhyNo("COST_DATE"), c14.getFldPhyNo("BUDGET_WARNING") + 2);
  EXPECT_EQ(c14.getFldLen("PHONE_EXT"), 5);
  EXPECT_EQ(c14.getFldDef("EMAIL_ADDRESS")->type, FT_ALPHA);
  EXPECT_EQ(c14.getFldPhyNo("_SKIP_LEDG_DFIC_SW"), c14.getFldCount());
  EXPECT_EQ(c14.getFldPhyNo("EMAIL_ADDRESS"), c14.getFldCount() - 8);
  EXPECT_EQ(c14.compareToNew(c15), 3);

  LedgerFileDefObj14 l14;
  l14.staticFileInit();
  EXPECT_EQ(l14.searchFldName("_LAST_PYMT_DATE"), nullptr);
  ASSERT_NE(l14.searchFldName("LAST_PYMT_AMOUNT"), nullptr);
  EXPECT_EQ(l14.getFldDef("LAST_PYMT_AMOUNT")->type, FT_MONEY);

  CatFileDefObj14 cat;
  cat.staticFileInit();
  EXPECT_EQ(cat.getFldDef("CODE_SET")->type, FT_CHARACTER);
  ClntRateFileDefObj14 rate;
  rate.staticFileInit();
  EXPECT_EQ(rate.searchFldName("FEE_DATE"), nullptr);
}

// What a version-14 layout has differently from its version-15 layout:
// "-NAME" a field it lacks, "NAME len N" / "NAME type T" a field it keeps
// otherwise; fields keep the version-15 order.
std::vector<std::string> differences(FileDefObj& v14, FileDefObj& v15) {
  v14.staticFileInit();
  v15.staticFileInit();
  std::vector<std::string> out;
  for (int i = 1; i <= v15.getFldCount(); ++i) {
    const FldDefObj* n = v15.getFldPhy(i);
    const FldDefObj* o = v14.searchFldName(n->name);
    if (o == nullptr) {
      out.push_back("-" + n->name);
      continue;
    }
    if (o->type != n->type) out.push_back(n->name + " type " + std::to_string(o->type));
    if (o->length != n->length) out.push_back(n->name + " len " + std::to_string(o->length));
  }
  if (v14.getFldCount() !=
      v15.getFldCount() - static_cast<int>(std::count_if(out.begin(), out.end(),
                                                         [](const std::string& d) { return d[0] == '-'; })))
    out.push_back("extra fields");
  return out;
}

TEST(BillingConvLayouts, TransactionLayoutsOfVersion14) {
  FeeFileDefObj14 fee14;
  FeeFileDefObj fee;
  CostFileDefObj14 cost14;
  CostFileDefObj cost;
  PymtFileDefObj14 pymt14;
  PymtFileDefObj pymt;
  ArchFileDefObj14 arch14;
  ArchFileDefObj arch;
  FundFileDefObj14 fund14;
  FundFileDefObj fund;
  const std::string character = " type " + std::to_string(FT_CHARACTER);
  struct Case {
    const char* what;
    FileDefObj* v14;
    FileDefObj* v15;
    int hdr14, hdr15;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"fee", &fee14, &fee, 10, 48, {"PHASE_TASK len 5", "ACTIVITY len 5"}},
      {"cost", &cost14, &cost, 10, 48, {"PHASE_TASK len 5", "ACTIVITY len 5"}},
      {"payment",
       &pymt14,
       &pymt,
       10,
       48,
       {"GL_RECEIPT_TYPE" + character, "GL_RECEIPT_TYPE len 1", "-CC_TRANS_ID"}},
      {"archive",
       &arch14,
       &arch,
       10,
       10,
       {"PHASE_TASK len 5", "ACTIVITY len 5", "GL_RECEIPT_TYPE" + character, "GL_RECEIPT_TYPE len 1",
        "-CC_TRANS_ID"}},
      {"fund", &fund14, &fund, 10, 48, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(differences(*c.v14, *c.v15), c.changes);
    EXPECT_EQ(c.v14->hdrLen(), c.hdr14);
    EXPECT_EQ(c.v15->hdrLen(), c.hdr15);
    EXPECT_EQ(c.v14->getDescription(), c.v15->getDescription());
    // Every one of them is converted record by record.
    EXPECT_EQ(c.v14->compareToNew(*c.v15), 3);
  }
  // The process-wide instances the payment and archive converters open
  // their files with.
  EXPECT_EQ(differences(pymtFileDef14(), pymt), cases[2].changes);
  EXPECT_EQ(differences(archFileDef14(), arch), cases[3].changes);
}

}  // namespace
}  // namespace vr::test
