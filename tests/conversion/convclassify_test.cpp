// Each change classification over a small layout pair: the result, the log
// lines, the records and the stored definition afterwards.
#include <fcntl.h>
#include <unistd.h>

#include "convtest.h"
#include "data/vrfldnum.h"
#include "support/v14/v14data.h"

namespace vr::test {
namespace {

LayoutPlan base() {
  LayoutPlan s;
  s.fields = {{"Name", FT_ALPHA, 20}, {"Amount", FT_MONEY}, {"Count", FT_SHORT}, {"Notes", FT_MEMO}};
  s.indexes = {{false, {"Name"}}};
  return s;
}

void fillBase(CtRecObj& r, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "Name%03d", n);
  r.fldRef("Name").setFromStr(name);
  r.fldRef("Amount").setFromStr(std::to_string(n * 1.25).c_str());
  if (r.fldPtr("Count") != nullptr) r.fldRef("Count").setFromStr(std::to_string(n).c_str());
  r.fldRef("Notes").setFromStr(("note " + std::to_string(n)).c_str());
  if (r.fldPtr("Extra") != nullptr) r.fldRef("Extra").setFromStr("gone");
}

struct Case {
  const char* what;
  LayoutPlan oldLayout;
  LayoutPlan newLayout;
  bool stamped;
  bool tpMark;
  int result;
  const char* logTag;  // the line after the name line; null: none
  const char* earlierVersion = "";  // unstamped: the version text an earlier version stored
};

LayoutPlan with(LayoutPlan s, const std::function<void(LayoutPlan&)>& change) {
  change(s);
  return s;
}

uint8_t byte99(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDONLY);
  uint8_t b = 0;
  if (fd >= 0) {
    if (::pread(fd, &b, 1, 99) != 1) b = 0;
    ::close(fd);
  }
  return b;
}

TEST_F(ConvTest, EachClassificationConvertsAndLogs) {
  const std::vector<Case> cases = {
      {"field dropped", with(base(), [](LayoutPlan& s) { s.fields.push_back({"Extra", FT_ALPHA, 10}); }), base(),
       false, true, 3, "   *** Data changed ***"},
      {"field added", base(), with(base(), [](LayoutPlan& s) { s.fields.push_back({"Added", FT_ALPHA, 10}); }),
       false, true, 3, "   *** Data changed ***"},
      {"field widened", base(), with(base(), [](LayoutPlan& s) {
         s.fields[0].length = 40;
         s.fields[2].type = FT_LONG;
       }),
       false, true, 3, "   *** Data changed ***"},
      {"short to extended header", base(), with(base(), [](LayoutPlan& s) { s.extended = true; }), false, true, 3,
       "   *** Data changed ***"},
      {"extended to short header", with(base(), [](LayoutPlan& s) { s.extended = true; }), base(), false, true, 3,
       "   *** Data changed ***"},
      {"index added", base(), with(base(), [](LayoutPlan& s) { s.indexes.push_back({true, {"Count"}}); }), false,
       true, 2, "   *** Index changed ***"},
      {"transaction mark missing", base(), base(), false, false, 0, "   *** TP changed ***"},
      {"attribute only", base(), with(base(), [](LayoutPlan& s) { s.description = "Renamed File"; }), false, true,
       1, "   *** File definition changed ***"},
      {"unchanged, stamped", base(), base(), true, true, 0, nullptr},
      {"unchanged, unstamped", base(), base(), false, true, 0, nullptr},
      {"unchanged, stamped by an earlier version", base(), base(), false, true, 0, nullptr, "14, 0, 3, 0100"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string name = "f" + std::to_string(i);
    writeOldFile({name, c.oldLayout, 5, fillBase, c.stamped, c.tpMark, -1, {}, c.earlierVersion});
    const std::vector<Record> before = readRecords(name);
    ASSERT_EQ(before.size(), 5u);
    const std::string bytesBefore = fileBytes(path(name + ".dat"));

    const std::vector<int> results = convertPairs({{"Test", name, c.oldLayout, c.newLayout}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], c.result);
    EXPECT_EQ(messages_, 0);

    const std::vector<std::string> lines = logLines(path(kConvLogName));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Test (" + name + "):");
    EXPECT_EQ(lines[1], c.logTag != nullptr ? c.logTag : "Complete");

    // The records: every field both layouts have keeps its text; a new
    // field is empty; a dropped one is gone; the sequence number stays.
    const std::vector<Record> after = readRecords(name);
    ASSERT_EQ(after.size(), before.size());
    PlanLayout nl(c.newLayout);
    nl.staticFileInit();
    for (size_t r = 0; r < after.size(); ++r) {
      EXPECT_EQ(after[r].at("#seq"), before[r].at("#seq"));
      for (const auto& [field, text] : after[r]) {
        if (field == "#seq") continue;
        if (before[r].count(field) != 0) {
          EXPECT_EQ(text, before[r].at(field)) << field;
        } else {
          EXPECT_EQ(text, "") << field;
        }
      }
      for (const auto& [field, text] : before[r]) {
        if (field != "#seq" && nl.searchFldName(field) == nullptr) {
          EXPECT_EQ(after[r].count(field), 0u) << field;
        }
      }
    }
    // The definition the file stores afterwards is the new, stamped one.
    EXPECT_EQ(storedVersion(name), kDefVersion);
    {
      auto f = openStored(name);
      ASSERT_TRUE(f->isOpen());
      EXPECT_EQ(f->definition()->compareToNew(nl), 0);
    }
    if (c.result == 0 && c.stamped) {
      EXPECT_EQ(fileBytes(path(name + ".dat")), bytesBefore);
    }
    EXPECT_NE(byte99(path(name + ".dat")) & 0x02, 0);
    // A copied file's old pair is kept in the holding folder; nothing is
    // left under the work names.
    EXPECT_EQ(has(std::string(kHoldingFolder) + "/" + name + "_14.dat"), c.result == 3);
    EXPECT_FALSE(has(name + "_14.dat"));
    EXPECT_FALSE(has(name + "_15.dat"));
    EXPECT_FALSE(has(name + "_15.idx"));

    // A second run finds nothing more to do.
    const std::vector<int> again = convertPairs({{"Test", name, c.oldLayout, c.newLayout}});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], 0);
    EXPECT_EQ(logLines(path(kConvLogName)).at(1), "Complete");
  }
}

// The index a result-2 file gets can be searched; a result-3 file's new
// unique index finds every record.
TEST_F(ConvTest, RebuiltIndexesFindTheRecords) {
  LayoutPlan nw = with(base(), [](LayoutPlan& s) { s.indexes.push_back({true, {"Count"}}); });
  writeOldFile({"idx", base(), 20, fillBase, false, true, -1, {}});
  ASSERT_EQ(convertPairs({{"Idx", "idx", base(), nw}}), std::vector<int>{2});
  PlanLayout def(nw);
  def.staticFileInit();
  PlanFile f(&def, "idx");
  ASSERT_TRUE(f.opened);
  f.setIndex(2);
  f.key().reset();
  f.key() + int16_t(7);
  ASSERT_EQ(f.searchRecord(SRCH_EQ), 1);
  EXPECT_STREQ(f.record()->fldRef("Name").cvtToStr(), "Name007");
  EXPECT_EQ(f.recordCount(), 20);
}

// Short to extended header: the records get creation and update stamps of
// the conversion and keep their sequence numbers; the progress shows the
// copy phase and the rebuild phases.
TEST_F(ConvTest, ExtendedHeaderIsStampedAndProgressShown) {
  LayoutPlan nw = with(base(), [](LayoutPlan& s) { s.extended = true; });
  writeOldFile({"ext", base(), 3, fillBase, false, true, -1, {}});
  ASSERT_EQ(convertPairs({{"Ext", "ext", base(), nw}}), std::vector<int>{3});
  auto f = openStored("ext");
  ASSERT_TRUE(f->isOpen());
  f->setIndex(-1);
  f->clearRecord();
  int n = 0;
  while (f->stepRecord(CT_NEXT) == 1) {
    ++n;
    const char* buf = reinterpret_cast<const char*>(f->record()->buffer());
    EXPECT_STREQ(buf + HDR_OFS_CREATION_USER, "VRCONV15");
    EXPECT_NE(loadI32(buf + HDR_OFS_CREATION_DATE), 0);
    EXPECT_EQ(f->record()->seqNo(), n);
  }
  EXPECT_EQ(n, 3);
  // One copy phase, then index count + 3 for a variable-length file.
  ASSERT_EQ(page_.phases.size(), 2u);
  EXPECT_EQ(page_.phases[0], 1);
  EXPECT_EQ(page_.phases[1], 1 + 3);
  EXPECT_EQ(page_.lastRecord, 3);
  EXPECT_EQ(page_.status, "");
  EXPECT_NE(std::find(page_.fileTexts.begin(), page_.fileTexts.end(), "Reindexing Ext File"), page_.fileTexts.end());
  EXPECT_NE(std::find(page_.fileTexts.begin(), page_.fileTexts.end(), "Converting Ext File"), page_.fileTexts.end());
  EXPECT_EQ(page_.fileTexts.back(), "");
  EXPECT_EQ(page_.filesStepped, 1);
}

// Resources 0x10010..0x10018 come along; the definition resource is the new
// one; the new file's serial counter is never below the old one's.
TEST_F(ConvTest, ResourcesAndSerialCounterCarriedOver) {
  LayoutPlan nw = with(base(), [](LayoutPlan& s) { s.fields.push_back({"Added", FT_ALPHA, 10}); });
  writeOldFile({"res", base(), 4, fillBase, false, true, 500,
                {{0x10010, "first"}, {0x10018, std::string("last\0bytes", 10)}, {0x10019, "not carried"}}});
  ASSERT_EQ(convertPairs({{"Res", "res", base(), nw}}), std::vector<int>{3});
  PlanLayout def(nw);
  def.staticFileInit();
  PlanFile f(&def, "res");
  ASSERT_TRUE(f.opened);
  EXPECT_GE(f.serialCounter(), 500);
  int len = 0;
  ASSERT_EQ(f.readResRec(0x10010, 1), 1);
  const uint8_t* b = f.getResBuffer(&len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len)), "first");
  ASSERT_EQ(f.readResRec(0x10018, 1), 1);
  b = f.getResBuffer(&len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len)), std::string("last\0bytes", 10));
  EXPECT_EQ(f.readResRec(0x10019, 1), 0);
  // A record added now takes a number above the old counter.
  f.record()->initializeRecord();
  f.record()->fldRef("Name").setFromStr("New");
  ASSERT_EQ(f.addRecordPF(), 1);
  EXPECT_EQ(f.record()->seqNo(), 501);
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// Records of a version-14 file with the extended header keep their creation
// and update stamps: the new file takes the converter's headers as built.
TEST_F(ConvTest, ExtendedHeadersOfOldRecordsAreKept) {
  LayoutPlan oldL = base();
  oldL.extended = true;
  LayoutPlan newL = with(oldL, [](LayoutPlan& s) { s.fields.push_back({"Added", FT_ALPHA, 10}); });
  const v14::Folder folder = v14::Folder::make(data_.file("old"), 77);
  PlanLayout layout(oldL);
  v14::CtFileRecipe recipe;
  recipe.name = "ext";
  recipe.layout = &layout;
  recipe.records = 12;
  v14::writeCtFile(folder, recipe);

  auto headers = [](const std::string& name) {
    std::vector<std::string> out;
    auto f = openStored(name);
    f->setIndex(-1);
    f->clearRecord();
    while (f->stepRecord(CT_NEXT) == 1)
      out.emplace_back(reinterpret_cast<const char*>(f->record()->buffer()), kExtendedHeaderLen);
    return out;
  };
  const std::vector<std::string> before = headers("old\\ext");
  ASSERT_EQ(before.size(), 12u);
  EXPECT_NE(before[0].substr(HDR_OFS_CREATION_USER, 8), std::string("VRCONV15"));
  ASSERT_EQ(convertPairs({{"Ext", "old\\ext", oldL, newL}}), std::vector<int>{3});
  EXPECT_EQ(headers("old\\ext"), before);
  EXPECT_TRUE(has("VRV14OLD/old/ext_14.dat"));
}

// The older stored form without the definition header is read through the
// product's old layout; unchanged, it is only stamped.
TEST_F(ConvTest, PreHeaderFormIsReadThroughTheOldLayout) {
  LayoutPlan l = base();
  l.extended = true;
  const v14::Folder folder = v14::Folder::make(data_.file("pre"), 5);
  PlanLayout layout(l);
  v14::CtFileRecipe recipe;
  recipe.name = "pre";
  recipe.layout = &layout;
  recipe.defForm = v14::DefForm::PreHeader;
  recipe.records = 9;
  v14::writeCtFile(folder, recipe);
  const std::vector<Record> before = readRecords("pre\\pre");
  ASSERT_EQ(before.size(), 9u);
  ASSERT_EQ(convertPairs({{"Pre", "pre\\pre", l, l}}), std::vector<int>{0});
  EXPECT_EQ(storedVersion("pre\\pre"), kDefVersion);
  EXPECT_EQ(readRecords("pre\\pre"), before);
  for (int n = 1; n <= 9; ++n) {
    EXPECT_EQ(before[static_cast<size_t>(n - 1)].at("Name"), v14::seededText(folder, recipe, n, "Name"));
  }
}

}  // namespace
}  // namespace vr::test
