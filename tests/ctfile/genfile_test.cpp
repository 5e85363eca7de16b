// Generic files: opening a data file through what it stores about itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ctfile_fixture.h"
#include "data/vrgenfile.h"

namespace vr::test {
namespace {

// Seven short fields and a name; index 1 uses all seven, then 31 indexes
// of one field and the sequence number each: 32 indexes in all.
class WideDef : public TestLayout {
 public:
  WideDef() { setHdrFlag(HDR_EXTENDED, true); }
  void addFieldsIndexes() override {
    for (int i = 1; i <= 7; ++i) add(("S" + std::to_string(i)).c_str(), FT_SHORT, 0);
    add("Name", FT_ALPHA, 21);
    add("Notes", FT_MEMO, 1000);
    addNewIndex(0, "All");
    // Only the last segment, S7, is marked descending, so the test can tell whether that mark
    // survives for a segment deep in the list.
    for (int i = 1; i <= 7; ++i) addNewIndexSegment(("S" + std::to_string(i)).c_str(), 0, i == 7 ? 1 : 0);
    for (int n = 2; n <= kMaxIndexes; ++n) {
      addNewIndex(1, ("I" + std::to_string(n)).c_str());
      // Even numbers lead with the name and odd ones with S1, so index 32, the last, is sorted by
      // name and can serve the search at the end of the first test.
      addNewIndexSegment(n % 2 == 0 ? "Name" : "S1", 0, 0);
      addNewIndexSegment(kEntryOrder, 0, 0);
    }
  }
};

class GenFileTest : public CtFileTest {
 protected:
  void TearDown() override {
    // Definitions stay in the shared map after their file objects have gone, so without this call
    // the next test would start with entries left by this one.
    GenericFileDefMap::instance().clearAll();
    CtFileTest::TearDown();
  }
  // Creates the file pair with the schema and the stored file description,
  // but without the definition header resource.
  void createBare(FileDefObj& def, const std::string& name) {
    def.staticFileInit();
    def.utilUpdPfilnam(name.c_str());
    def.ifil().dfilmod = 0x4;
    def.ifil().ifilmod = 0;
    CtArgs a{};
    a.p[0] = &def.ifil();
    ASSERT_EQ(ctGate(engine::FN_CREATE_PAIR, &a), 0);
    const int datno = def.ifil().tfilno;
    int count = 0;
    // The vector has to live until the gate call has returned, because the argument block holds a
    // bare pointer into it; the entry count travels separately.
    std::vector<CtDodaEntry> doda = def.createDODA(&count);
    a = CtArgs{};
    a.i[0] = datno;
    a.p[0] = doda.data();
    a.i[1] = count;
    ASSERT_EQ(ctGate(engine::FN_PUT_SCHEMA, &a), 0);
    a = CtArgs{};
    a.i[0] = datno;
    ASSERT_EQ(ctGate(engine::FN_CLOSE_PAIR, &a), 0);
    a = CtArgs{};
    a.p[0] = &def.ifil();
    ASSERT_EQ(ctGate(engine::FN_STORE_DESC, &a), 0);
  }
};

TEST_F(GenFileTest, DefinitionIsRebuiltFromSchemaAndDescription) {
  WideDef wide;
  createBare(wide, path("wide"));
  // No layout is passed, so the definition checked below has to come out of the file itself.
  GenericCtFileObj g(path("wide").c_str(), nullptr, CTF_QUIET);
  ASSERT_TRUE(g.isOpen()) << g.ctErr;
  FileDefObj* def = g.definition();
  EXPECT_TRUE(def->hdrFlag(HDR_EXTENDED));
  // Seven shorts, the name and the notes make nine. Field and index numbers start at 1 while the
  // segment list starts at 0, so segments[6] is S7.
  ASSERT_EQ(def->getFldCount(), 9);
  EXPECT_EQ(def->getFldPhy(1)->name, "S1");
  EXPECT_EQ(def->getFldPhy(1)->type, FT_SHORT);
  EXPECT_EQ(def->getFldPhy(8)->type, FT_ALPHA);
  EXPECT_EQ(def->getFldPhy(8)->length, 21);
  EXPECT_EQ(def->getFldPhy(9)->type, FT_MEMO);
  // Every index, and every segment of the widest.
  ASSERT_EQ(def->getIndexCount(), kMaxIndexes);
  ASSERT_EQ(def->getIndDef(1)->segments.size(), 7u);
  EXPECT_EQ(def->getIndDef(1)->segments[6].fieldName, "S7");
  EXPECT_EQ(def->getIndDef(1)->segments[6].descending, 1);
  EXPECT_EQ(def->getIndDef(kMaxIndexes)->segments[0].fieldName, "Name");
  EXPECT_EQ(def->getIndDef(kMaxIndexes)->segments[1].fieldName, kEntryOrder);
  EXPECT_TRUE(def->getIndDef(2)->flags & IDX_ALLOW_DUPS);
  EXPECT_EQ(def->getRecLen(), wide.getRecLen());

  // Records go in and are found through the rebuilt layout.
  g.recObj = new CtRecObj(def);
  g.recObj->fldRef("Name").setFromStr("ALPHA");
  g.recObj->fldRef("S1").setFromStr("5");
  g.recObj->fldRef("Notes").setFromStr("memo");
  ASSERT_EQ(g.addRecordPF(), 1);
  g.setIndex(kMaxIndexes);
  g.key().reset();
  // The key holds only the name part of name plus sequence number, hence the search for greater or
  // equal. In plain byte order "alpha" sorts after "ALPHA", so finding the record also shows that
  // letter case does not matter here.
  g.key() + "alpha";
  ASSERT_EQ(g.searchRecord(SRCH_GE), 1);
  EXPECT_STREQ(g.recObj->fldRef("Notes").cvtToStr(), "memo");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(GenFileTest, StoredDefinitionIsSharedByNameAndReplacedWhenDifferent) {
  {
    FeeDef fee;
    TestFile f(&fee, path("vlfee"));
    ASSERT_TRUE(f.opened);
    ASSERT_EQ(f.add("SMITH", 1, 1), 1);
  }
  FeeDef layout;
  layout.staticFileInit();
  const std::string name = path("vlfee");
  GenericFileDefObj* first = nullptr;
  {
    GenericCtFileObj a(name.c_str(), nullptr, 0);
    GenericCtFileObj b(name.c_str(), nullptr, 0);
    ASSERT_TRUE(a.isOpen() && b.isOpen());
    EXPECT_EQ(a.definition(), b.definition());
    EXPECT_EQ(a.definition()->compareToNew(layout), 0);
    EXPECT_EQ(a.recordCount(), 1);
    first = GenericFileDefMap::instance().find(name);
  }
  EXPECT_EQ(GenericFileDefMap::instance().count(), 1);
  FeeDef other;
  other.setHdrFlag(HDR_EXTENDED, false);
  other.staticFileInit();
  // Both earlier objects have ended, so nothing holds the registered definition and a differing
  // layout can take its place; first then serves only as an address to compare.
  GenericCtFileObj c(name.c_str(), &other, CTF_DEF_ONLY);
  EXPECT_NE(GenericFileDefMap::instance().find(name), first);
  EXPECT_FALSE(c.definition()->hdrFlag(HDR_EXTENDED));
}

TEST_F(GenFileTest, UserFileVersionIsReadOnlyFromTheVersion14UserFile) {
  struct Case {
    const char* file;
    int32_t build;
    const char* expected;
  } cases[] = {{"vruser14", 1999, "VRXV14"}, {"VRUSER14", 2000, ""}, {"vruser13", 1999, ""}, {"aaa", 1999, ""}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string name = (dir.path() / c.file).string();
    FeeDef layout;
    layout.staticFileInit();
    {
      GenericCtFileObj g(name.c_str(), &layout, 0);
      ASSERT_TRUE(g.isOpen()) << c.file;
      g.setResBufferSize(16);
      uint8_t* data = g.getResBuffer(nullptr);
      // The text in bytes 6 to 11 and the build number in 12 to 15 fill the 16-byte buffer
      // exactly.
      std::memcpy(data + 6, "VRXV14", 6);
      storeI32(data + 12, c.build);
      {
        CtTransProc tp;
        ASSERT_EQ(g.updateResRec(65554, 1), 1);
      }
      EXPECT_EQ(g.getUserFileVers(), c.expected) << c.file;
    }
    // This waits until g has ended, since a file object points into its registered definition for
    // as long as it lives.
    GenericFileDefMap::instance().clearAll();
  }
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
