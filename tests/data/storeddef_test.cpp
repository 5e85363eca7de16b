// Stored definitions read back through generic file objects: a file opened
// without a layout is read with the record layout it stores, record header
// included (also when the definition is stored in the older form without
// its header), and is read that way again after it was replaced under the
// same name by a file of another layout.
#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ctfile/ctfile_fixture.h"
#include "data/vrdefres.h"
#include "data/vrfldobj.h"
#include "data/vrgenfile.h"

namespace vr::test {
namespace {

// Text, whole-number, decimal and memo fields behind either record header;
// an index on the name.
class ProbeLayout : public TestLayout {
 public:
  explicit ProbeLayout(bool extended) { setHdrFlag(HDR_EXTENDED, extended); }
  void addFieldsIndexes() override {
    add("Name", FT_ALPHA, 21, 0);
    add("Count", FT_LONG, 0, 0);
    add("Rate", FT_NUMBER, 0, 2);
    add("Code", FT_ALPHA, 9, 0);
    add("Notes", FT_MEMO, 1000, 0);
    addNewIndex(0, "ByName");
    addNewIndexSegment("Name", 0, 0);
  }
};

const char* const kFields[] = {"Name", "Count", "Rate", "Code", "Notes"};

// Field values by record; each file of a case gets values of its own.
using Row = std::vector<std::string>;
std::vector<Row> rowsOf(int file) {
  const std::string n = std::to_string(file);
  return {{"SMITH" + n, "4" + n, "1.2" + n, "A" + n, "first note " + n},
          {"JONES" + n, "-7" + n, "30.5" + n, "B" + n, "second note " + n}};
}

class StoredDefTest : public CtFileTest {
 protected:
  void TearDown() override {
    GenericFileDefMap::instance().clearAll();
    CtFileTest::TearDown();
  }

  // Creates the file through its own layout and adds the rows.
  void writeFile(const std::string& name, bool extended, const std::vector<Row>& rows) {
    ProbeLayout layout(extended);
    TestFile f(&layout, name);
    ASSERT_TRUE(f.opened);
    for (const Row& row : rows) {
      f.rec().initializeRecord();
      for (size_t i = 0; i < std::size(kFields); ++i) f.rec().fldRef(kFields[i]).setFromStr(row[i].c_str());
      ASSERT_EQ(f.addRecordPF(), 1);
    }
  }

  // Stores the file's definition again in the older form without its
  // header: the field count first, no version text, no header flags.
  void storeWithoutHeader(const std::string& name, bool extended) {
    ProbeLayout layout(extended);
    TestFile f(&layout, name);
    ASSERT_TRUE(f.opened);
    std::vector<uint8_t> bytes = layout.writeDefToMem();
    ASSERT_GE(bytes.size(), 12u);
    ASSERT_EQ(loadI32(bytes.data()), -1);
    bytes.erase(bytes.begin(), bytes.begin() + 4 + loadI32(bytes.data() + 8));
    bytes.resize(static_cast<size_t>(defResLength(static_cast<int>(bytes.size()))), 0);
    ASSERT_TRUE(f.writeDefResource(bytes));
  }

  // Deletes the data and index file of name, whatever the case of their
  // extensions.
  void removeFile(const std::string& name) {
    const std::filesystem::path base(name);
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(base.parent_path())) {
      const std::filesystem::path& p = entry.path();
      if (strcasecmp(p.stem().c_str(), base.filename().c_str()) != 0) continue;
      if (strcasecmp(p.extension().c_str(), ".dat") != 0 && strcasecmp(p.extension().c_str(), ".idx") != 0)
        continue;
      removed += std::filesystem::remove(p) ? 1 : 0;
    }
    ASSERT_EQ(removed, 2) << name;
  }

  // Opens name without a layout and checks the definition it reads against
  // the layout the file was written with, then every row, stepping and
  // through the index.
  void expectReadsAsWritten(const std::string& name, bool extended, const std::vector<Row>& rows,
                            bool unstamped = false) {
    ProbeLayout layout(extended);
    layout.staticFileInit();
    GenericCtFileObj g(name.c_str(), nullptr, 0);
    ASSERT_TRUE(g.isOpen()) << g.ctErr;
    FileDefObj* def = g.definition();
    EXPECT_EQ(def->hdrFlag(HDR_EXTENDED), extended);
    EXPECT_EQ(def->isUnstamped(), unstamped);
    EXPECT_EQ(def->hdrLen(), extended ? kExtendedHeaderLen : kShortHeaderLen);
    EXPECT_EQ(def->getRecLen(), layout.getRecLen());
    ASSERT_EQ(def->getFldCount(), layout.getFldCount());
    for (const char* field : kFields) {
      EXPECT_EQ(def->getFldOffset(field), layout.getFldOffset(field)) << field;
      EXPECT_EQ(def->getFldLen(field), layout.getFldLen(field)) << field;
    }
    // The index key sits where the name field does.
    ASSERT_EQ(def->getIndexCount(), 1);
    EXPECT_EQ(def->ctIndex(1).seg[0].soffset, layout.ctIndex(1).seg[0].soffset);
    EXPECT_EQ(def->ctIndex(1).seg[0].soffset, layout.hdrLen());

    g.recObj = new CtRecObj(def);
    auto expectRow = [&](const Row& row) {
      for (size_t i = 0; i < std::size(kFields); ++i) {
        EXPECT_STREQ(g.recObj->fldRef(kFields[i]).cvtToStr(), row[i].c_str()) << kFields[i];
      }
    };
    g.setIndex(-1);
    for (size_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE("record " + std::to_string(r + 1));
      ASSERT_EQ(g.stepRecord(r == 0 ? STEP_FIRST : STEP_NEXT), 1);
      expectRow(rows[r]);
    }
    EXPECT_EQ(g.stepRecord(STEP_NEXT), 0);
    for (const Row& row : rows) {
      SCOPED_TRACE("by name " + row[0]);
      g.setIndex(1);
      g.key().reset();
      g.key() + row[0].c_str();
      ASSERT_EQ(g.searchRecord(SRCH_EQ), 1);
      expectRow(row);
    }
  }
};

// Each case writes a file, reads it through its stored definition, then
// (when it names a second header) puts a file of the other header in its
// place under the same name and reads that one the same way.
TEST_F(StoredDefTest, GenericFileReadsTheLayoutTheFileStores) {
  struct Case {
    const char* what;
    bool extended;
    bool replaced;
    bool withoutHeader;  // the definition stored in the older form
  } cases[] = {
      {"extended header", true, false, false},
      {"short header", false, false, false},
      {"short header replaced by an extended one", false, true, false},
      {"extended header replaced by a short one", true, true, false},
      {"short header, definition without its header", false, false, true},
      {"extended header, definition without its header", true, false, true},
      {"older form, short header replaced by an extended one", false, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = path(("probe" + std::to_string(++n)).c_str());
    ASSERT_NO_FATAL_FAILURE(writeFile(name, c.extended, rowsOf(1)));
    if (c.withoutHeader) ASSERT_NO_FATAL_FAILURE(storeWithoutHeader(name, c.extended));
    ASSERT_NO_FATAL_FAILURE(expectReadsAsWritten(name, c.extended, rowsOf(1), c.withoutHeader));
    if (!c.replaced) continue;
    ASSERT_NO_FATAL_FAILURE(removeFile(name));
    ASSERT_NO_FATAL_FAILURE(writeFile(name, !c.extended, rowsOf(2)));
    if (c.withoutHeader) ASSERT_NO_FATAL_FAILURE(storeWithoutHeader(name, !c.extended));
    expectReadsAsWritten(name, !c.extended, rowsOf(2), c.withoutHeader);
  }
  EXPECT_TRUE(ui_.reports.empty());
}

// A definition stays registered while a file object holds it, also when
// that object's file did not open: the object points into it up to its end.
TEST_F(StoredDefTest, HeldDefinitionIsNotReplaced) {
  GenericFileDefMap& map = GenericFileDefMap::instance();
  const std::string name = path("held");
  ASSERT_NO_FATAL_FAILURE(writeFile(name, true, rowsOf(1)));
  auto opened = std::make_unique<GenericCtFileObj>(name.c_str(), nullptr, CTF_EXCLUSIVE);
  ASSERT_TRUE(opened->isOpen()) << opened->ctErr;
  EXPECT_FALSE(map.replace(name, std::make_unique<GenericFileDefObj>()));
  // A second object over the same definition, refused the file (and
  // saying so).
  ui_.answerReport(IDIGNORE);
  auto refused = std::make_unique<GenericCtFileObj>(name.c_str(), nullptr, CTF_EXCLUSIVE);
  ASSERT_FALSE(refused->isOpen());
  ASSERT_EQ(ui_.reports.size(), 1u);
  ASSERT_EQ(refused->definition(), opened->definition());
  opened.reset();
  EXPECT_FALSE(map.replace(name, std::make_unique<GenericFileDefObj>()));
  EXPECT_EQ(map.find(name), refused->definition());
  refused.reset();
  auto fresh = std::make_unique<GenericFileDefObj>();
  GenericFileDefObj* raw = fresh.get();
  EXPECT_TRUE(map.replace(name, std::move(fresh)));
  EXPECT_EQ(map.find(name), raw);
}

}  // namespace
}  // namespace vr::test
