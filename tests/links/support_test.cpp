// The support log through the real single-user engine: the layout and its
// stored definition, records kept in product / feature / entry order, the
// conversion's open flags, and a quiet open that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ctfile/ctfile_fixture.h"
#include "data/vrgenfile.h"
#include "data/vrsupport.h"

namespace vr::test {
namespace {

class SupportLogTest : public CtFileTest {
 protected:
  // The definition map is one shared instance, so it is cleared after each test; definitions
  // registered by one open would otherwise still be there when the next test starts.
  void TearDown() override {
    GenericFileDefMap::instance().clearAll();
    CtFileTest::TearDown();
  }
};

// The parts of a record that differ between tests; addEntry() derives the rest from its number n
// or fixes it. The order test uses the comment as a map key and to recognise the record when it is
// read back, so comments within that test must be distinct.
struct Entry {
  int product;
  int feature;
  const char* comment;
};

// Fills every field; returns the texts the record holds before the add.
std::map<std::string, std::string> addEntry(VRSupportFileObj& f, const Entry& e, int n) {
  CtRecObj& r = *f.record();
  r.initializeRecord();
  // BOOL_2 and REC_TIME are not set here and keep what initializeRecord() and the add give them.
  // The numbered values differ per record, so data mixed up between two records shows: with n = 4,
  // CLIENT_1 is CLIENT4, SHORT_1 is -304 and LONG_1 is 1000004.
  const std::map<std::string, std::string> in = {
      {"PRODUCT", std::to_string(e.product)},
      {"FEATURE", std::to_string(e.feature)},
      {"REC_DATE", "03/15/2026"},
      {"REC_USER", "JSMITH"},
      {"CLIENT_1", "CLIENT" + std::to_string(n)},
      {"CLIENT_2", "ABCDEFGHIJKL"},
      {"DATE_1", "01/02/2003"},
      {"DATE_2", "12/31/2099"},
      {"DATE_3", "07/04/1976"},
      {"SHORT_1", std::to_string(-300 - n)},
      {"SHORT_2", "32000"},
      {"LONG_1", std::to_string(1000000 + n)},
      {"LONG_2", "-2000000000"},
      {"MONEY_1", "1234.56"},
      {"MONEY_2", "-0.5"},
      {"COMMENTS", e.comment},
  };
  for (const auto& [name, text] : in) r.fldRef(name.c_str()).setFromStr(text.c_str());
  r.fldRef("BOOL_1").setFromStr("Y");
  // The texts are taken from the record and not from the input table, because cvtToStr() may
  // format a value differently from the string that set it. A later read is then compared with
  // text made by the same conversion.
  std::map<std::string, std::string> held;
  for (const std::string& name : f.definition()->physOrder()) held[name] = r.fldRef(name.c_str()).cvtToStr();
  // This has to be EXPECT and not ASSERT, since a fatal assertion cannot be used in a function
  // that returns a value. The caller still gets the texts after a failed add.
  EXPECT_EQ(f.addRecordPF(), 1) << e.comment;
  return held;
}

TEST_F(SupportLogTest, LayoutAndStoredDefinition) {
  {
    // The inner block closes the log before the next open, which must then find the data file.
    // Here the last argument -2 gives product 20, while the 7 passed below is kept as it is.
    VRSupportFileObj f(path(kSupportFileName).c_str(), "", 0, -2);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(f.dataFileExisted, 0);
    EXPECT_EQ(f.productId(), 20);
    EXPECT_EQ(f.supportFileName(), path("vrsupprt"));
    ASSERT_NE(f.supportRecord(), nullptr);
    EXPECT_EQ(f.record(), f.supportRecord());
    EXPECT_FALSE(f.supportRecord()->flag);
    EXPECT_EQ(f.definition(), &supportFileDef());
    EXPECT_EQ(f.definition()->ctIndex(1).ikeylen, 12);  // 2 + 2 + 4 and the record position
    EXPECT_EQ(f.definition()->ctIndex(1).inumseg, 3);
    EXPECT_TRUE(std::filesystem::exists(path("vrsupprt.dat")) || std::filesystem::exists(path("vrsupprt.DAT")));
  }
  {
    VRSupportFileObj other(path(kSupportFileName).c_str(), "kept", 0, 7);
    EXPECT_EQ(other.dataFileExisted, 1);
    EXPECT_EQ(other.productId(), 7);
    EXPECT_EQ(other.supportText(), "kept");
  }

  const FileDefObj& def = supportFileDef();
  // Each offset is the previous offset plus the previous length, starting at 10, right behind the
  // record header: PRODUCT takes 10 and 11, so FEATURE starts at 12. A changed length therefore
  // moves every later field, and existing logs would no longer match the layout.
  struct Col {
    const char* name;
    const char* label;
    int32_t type;
    int32_t length;
    int32_t offset;
  } cols[] = {
      {"PRODUCT", "Product", FT_SHORT, 2, 10},          {"FEATURE", "Feature", FT_SHORT, 2, 12},
      {"REC_DATE", "Date", FT_DATE, 4, 14},             {"REC_TIME", "Time", FT_TIME, 4, 18},
      {"REC_USER", "User", FT_USER, 9, 22},             {"CLIENT_1", "Client One", FT_ALPHA, 13, 31},
      {"CLIENT_2", "Client Two", FT_ALPHA, 13, 44},     {"DATE_1", "Date One", FT_DATE, 4, 57},
      {"DATE_2", "Date Two", FT_DATE, 4, 61},           {"DATE_3", "Date Three", FT_DATE, 4, 65},
      {"SHORT_1", "Short One", FT_SHORT, 2, 69},        {"SHORT_2", "Short Two", FT_SHORT, 2, 71},
      {"LONG_1", "Long One", FT_LONG, 4, 73},           {"LONG_2", "Long Two", FT_LONG, 4, 77},
      {"MONEY_1", "Money One", FT_MONEY, 8, 81},        {"MONEY_2", "Money Two", FT_MONEY, 8, 89},
      {"BOOL_1", "Boolean One", FT_BOOLEAN, 1, 97},     {"BOOL_2", "Boolean Two", FT_BOOLEAN, 1, 98},
  };
  ASSERT_EQ(def.getFldCount(), 19);
  // getFldPhy() counts from 1, so row i of the table is field i + 1. The loop stops at 18 because
  // the last field, the memo, is checked separately below.
  for (int i = 0; i < 18; ++i) {
    const FldDefObj* f = def.getFldPhy(i + 1);
    ASSERT_NE(f, nullptr) << i;
    EXPECT_EQ(f->name, cols[i].name);
    EXPECT_EQ(f->label, cols[i].label) << cols[i].name;
    EXPECT_EQ(f->type, cols[i].type) << cols[i].name;
    EXPECT_EQ(f->length, cols[i].length) << cols[i].name;
    EXPECT_EQ(f->offset, cols[i].offset) << cols[i].name;
    EXPECT_EQ(f->flags, 0u) << cols[i].name;
  }
  EXPECT_EQ(def.getFldPhy(19)->name, "COMMENTS");
  EXPECT_EQ(def.getFldPhy(19)->type, FT_MEMO);
  EXPECT_EQ(def.getFldPhy(19)->label, "Comments");
  EXPECT_EQ(def.getFldDef("MONEY_1")->decimals, 2);
  // BOOL_2 sits at offset 98 with length 1, so the fixed part ends at 99. The memo adds nothing to
  // that length and is counted as the one variable-length field instead.
  EXPECT_EQ(def.getRecLen(), 99);
  EXPECT_EQ(def.getVarLenCount(), 1);
  EXPECT_EQ(def.hdrLen(), 10);
  EXPECT_TRUE(def.hdrFlag(HDR_TRANSACTION));
  EXPECT_EQ(def.getIndexCount(), 1);

  // The definition stored in the file, read back without the layout.
  GenericCtFileObj g(path(kSupportFileName).c_str(), nullptr, 0);
  ASSERT_TRUE(g.isOpen());
  FileDefObj* stored = g.definition();
  EXPECT_EQ(stored->getVersion(), "15, 1, 5, 0661");
  EXPECT_EQ(stored->getDescription(), "Support Log");
  EXPECT_FALSE(stored->hdrFlag(HDR_EXTENDED));
  EXPECT_EQ(stored->compareToNew(def), 0);
  ASSERT_EQ(stored->getIndexCount(), 1);
  IndexDefObj* idx = stored->getIndDef(1);
  ASSERT_NE(idx, nullptr);
  EXPECT_EQ(idx->name, "");
  // Several records may share a product and feature, so the index must allow duplicates. Its third
  // segment names the entry order instead of a data field and keeps such records in the order they
  // were added.
  EXPECT_EQ(idx->flags & IDX_ALLOW_DUPS, IDX_ALLOW_DUPS);
  ASSERT_EQ(idx->segments.size(), 3u);
  EXPECT_EQ(idx->segments[0].fieldName, "PRODUCT");
  EXPECT_EQ(idx->segments[1].fieldName, "FEATURE");
  EXPECT_EQ(idx->segments[2].fieldName, kEntryOrder);
}

TEST_F(SupportLogTest, RecordsComeBackWholeInProductFeatureEntryOrder) {
  // The entries are added out of key order, and the three records of product 2, feature 1 are
  // separated by others. Neither plain file order nor a sort that ignores entry order gives the
  // expected sequence by accident.
  const Entry entries[] = {{2, 1, "two-one first"}, {1, 5, "one-five"}, {2, 1, "two-one second"},
                           {1, 2, "one-two"},      {2, 1, "two-one third"}};
  std::map<std::string, std::map<std::string, std::string>> written;
  {
    VRSupportFileObj f(path(kSupportFileName).c_str(), "", 0, -2);
    ASSERT_TRUE(f.isOpen());
    int n = 0;
    for (const Entry& e : entries) written[e.comment] = addEntry(f, e, ++n);
    EXPECT_EQ(f.recordCount(), 5);
  }
  // "one-two" is the fourth entry added, so its value is -300 - 4.
  EXPECT_EQ(written["one-two"]["SHORT_1"], "-304");
  EXPECT_NE(written["one-two"]["MONEY_1"], "");
  // Only BOOL_1 was set to Y. If both booleans gave the same text, the comparison below could not
  // tell one from the other.
  EXPECT_NE(written["one-two"]["BOOL_1"], written["one-two"]["BOOL_2"]);

  // The first object is closed by now, so what follows is read from the file and not from the
  // record buffer that was filled for the adds.
  VRSupportFileObj f(path(kSupportFileName).c_str(), "", 0, -2);
  ASSERT_TRUE(f.isOpen());
  EXPECT_EQ(f.dataFileExisted, 1);
  f.setIndex(1);
  std::vector<std::string> order;
  for (int ok = f.stepRecord(CT_FIRST); ok; ok = f.stepRecord(CT_NEXT)) {
    const std::string comment(f.record()->fldRef("COMMENTS").cvtToStr());
    order.push_back(comment);
    // An unknown comment would make operator[] insert an empty map, and this loop would then check
    // nothing. The comparison of the whole order below catches that case, as well as lost or
    // repeated records.
    for (const auto& [name, text] : written[comment]) {
      EXPECT_EQ(std::string(f.record()->fldRef(name.c_str()).cvtToStr()), text) << comment << " " << name;
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"one-two", "one-five", "two-one first", "two-one second",
                                             "two-one third"}));

  // A rewrite goes through the file object's own update.
  ASSERT_EQ(f.stepRecord(CT_FIRST), 1);
  f.record()->fldRef("COMMENTS").setFromStr("one-two changed");
  f.record()->fldRef("LONG_2").setFromStr("77");
  EXPECT_EQ(f.updateRecord(), 1);
  // The rewrite leaves product and feature alone, so the record keeps its place in the index and
  // is still the first one. Stepping to it again reads it back, and the CLIENT_1 check shows that
  // a field not touched survives the update.
  ASSERT_EQ(f.stepRecord(CT_FIRST), 1);
  EXPECT_STREQ(f.record()->fldRef("COMMENTS").cvtToStr(), "one-two changed");
  EXPECT_STREQ(f.record()->fldRef("LONG_2").cvtToStr(), "77");
  EXPECT_EQ(std::string(f.record()->fldRef("CLIENT_1").cvtToStr()), written["one-two"]["CLIENT_1"]);
}

// The system configuration conversion opens the log with its own flags.
TEST_F(SupportLogTest, ConversionOpenFlagsKeepTheLog) {
  {
    VRSupportFileObj f(path(kSupportFileName).c_str(), "", 0, -2);
    ASSERT_TRUE(f.isOpen());
    addEntry(f, {3, 1, "before"}, 1);
  }
  {
    VRSupportFileObj f(path(kSupportFileName).c_str(), "", kSupportConvertFlags, -2);
    ASSERT_TRUE(f.isOpen());
    // The conversion flags may hold further bits, so only the support bit is compared.
    EXPECT_EQ(f.openFlags & kSupportOpenFlag, kSupportOpenFlag);
    ASSERT_NE(f.supportRecord(), nullptr);
    addEntry(f, {1, 1, "during"}, 2);
  }
  // Those flags open the data file without its index: both records are in
  // the data file, in the order they were added.
  VRSupportFileObj f(path(kSupportFileName).c_str(), "", 0, -2);
  ASSERT_TRUE(f.isOpen());
  // The data file is walked without an index. Index order would put "during" (product 1) ahead of
  // "before" (product 3), so the expected order also proves which path was taken.
  f.setIndex(-1);
  std::vector<std::string> order;
  for (int ok = f.stepRecord(CT_FIRST); ok; ok = f.stepRecord(CT_NEXT)) {
    order.emplace_back(f.record()->fldRef("COMMENTS").cvtToStr());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"before", "during"}));
}

TEST_F(SupportLogTest, QuietOpenThatFailsLeavesNoRecordObject) {
  {
    // The stream needs its own block: it must be flushed and closed before the open below.
    std::ofstream junk(path("vrsupprt.dat"), std::ios::binary);
    junk << std::string(4096, 'x');
  }
  // With CTF_QUIET the failure shows only in the object: isOpen() is false, ctErr is set and
  // nothing reaches the user interface. Both record pointers are null, so a caller must check
  // isOpen() before it uses them.
  VRSupportFileObj f(kSupportFileName, "", CTF_QUIET, -2);
  EXPECT_FALSE(f.isOpen());
  EXPECT_NE(f.ctErr, 0);
  EXPECT_EQ(f.supportRecord(), nullptr);
  EXPECT_EQ(f.record(), nullptr);
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
