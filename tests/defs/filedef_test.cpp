// File definition: field order and numbering, lookups, copies, clearing.
#include "data/vrfiledef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "defs_fixture.h"

namespace vr {
namespace {

using test::addField;
using FileDefTest = test::DefsTest;
using Names = std::vector<std::string>;

// A (fixed), M (Memo), B (fixed), V (virtual), in that order.
void amBv(FileDefObj& def) {
  addField(def, "A", FT_SHORT);
  addField(def, "M", FT_MEMO, 100);
  addField(def, "B", FT_LONG);
  addField(def, "V", FT_ALPHA, 20, FLD_VIRTUAL);
}

// Returns the stored numbers in physical order, so a correct definition gives 1, 2, 3 and so on
// without gaps. Each number is also looked up by name, which checks that both ways agree.
std::vector<int> physNumbers(const FileDefObj& def) {
  std::vector<int> out;
  for (const std::string& n : def.physOrder()) {
    out.push_back(def.searchFldName(n)->physNo);
    EXPECT_EQ(def.getFldPhyNo(n), out.back()) << n;
  }
  return out;
}

TEST_F(FileDefTest, PhysicalOrderPutsVariableLengthFieldsLast) {
  FileDefObj def;
  amBv(def);
  EXPECT_EQ(def.physOrder(), (Names{"A", "B", "V", "M"}));
  EXPECT_EQ(def.defOrder(), (Names{"A", "M", "B", "V"}));
  EXPECT_EQ(physNumbers(def), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(def.getVarLenCount(), 1);
  // getFldDef counts in declared order and getFldPhy in physical order, both from 1, so the same
  // number 2 means M in one and B in the other.
  EXPECT_EQ(def.getFldDef(2)->name, "M");
  EXPECT_EQ(def.getFldPhy(2)->name, "B");
  EXPECT_EQ(def.searchFldNo(4)->name, "M");
  // Names are matched without regard to case.
  EXPECT_EQ(def.getFldDefNo("v"), 4);
  EXPECT_EQ(def.getFldDef("b")->owner, &def);

  // Deleting must close the gap in both orders and renumber what follows: V goes from 3 to 2 and M
  // from 4 to 3.
  def.delField("B");
  EXPECT_EQ(def.physOrder(), (Names{"A", "V", "M"}));
  EXPECT_EQ(def.defOrder(), (Names{"A", "M", "V"}));
  EXPECT_EQ(physNumbers(def), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(def.searchFldName("B"), nullptr);
  EXPECT_TRUE(ui.reports.empty());
}

TEST_F(FileDefTest, InsertAfterAndPositionedAdd) {
  FileDefObj def;
  amBv(def);
  FldDefObj tmpl = test::makeField("C", FT_DATE);
  // C is placed right after A in both orders, and the fields behind it move up by one.
  def.insertFieldAfter("a", &tmpl);
  EXPECT_TRUE(tmpl.name.empty());  // the template is cleared
  EXPECT_EQ(tmpl.type, FT_DATE);   // but keeps its type
  EXPECT_EQ(def.physOrder(), (Names{"A", "C", "B", "V", "M"}));
  EXPECT_EQ(def.defOrder(), (Names{"A", "C", "M", "B", "V"}));
  EXPECT_EQ(physNumbers(def), (std::vector<int>{1, 2, 3, 4, 5}));

  FldDefObj first = test::makeField("First", FT_SHORT);
  // Position 0 applies to the declared order only. Physically the field is appended to the fixed
  // ones, so First becomes number 5, just before M. Position -1 appends in the declared order.
  def.addNewField(first, 0, 0);
  EXPECT_EQ(def.defOrder().front(), "First");
  EXPECT_EQ(def.physOrder(), (Names{"A", "C", "B", "V", "First", "M"}));
  EXPECT_EQ(physNumbers(def), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(FileDefTest, ClearedTemplateReusesTheTypeOfThePreviousField) {
  FileDefObj def;
  FldDefObj tmpl;
  tmpl.type = FT_DATE;
  tmpl.name = "Opened";
  def.addNewField(tmpl, -1, 0);
  tmpl.name = "Closed";  // no type set: the previous declaration's stays
  def.addNewField(tmpl, -1, 0);
  EXPECT_EQ(def.getFldDef("Closed")->type, FT_DATE);
}

TEST_F(FileDefTest, FailedLookupsAreFatalReports) {
  FileDefObj def;
  amBv(def);
  // One answer for each of the seven failing calls below. Numbers start at 1, so 0 is out of
  // range, and so is 5 with four fields.
  allowReports(7);
  EXPECT_EQ(def.getFldPhy(0), nullptr);
  EXPECT_EQ(def.getFldDef(5), nullptr);
  EXPECT_EQ(def.getFldDef("Nope"), nullptr);
  EXPECT_EQ(def.getFldOffset("Nope"), 0);
  EXPECT_EQ(def.getIndDef(0), nullptr);
  EXPECT_EQ(def.getFldDefNo("Nope"), 0);
  def.delField("V");  // virtual fields cannot be deleted
  EXPECT_EQ(corruptReports(), 7);
  EXPECT_NE(def.searchFldName("V"), nullptr);
  for (const ErrorReportInfo& r : ui.reports) {
    EXPECT_EQ(r.caption.find("Fatal Error") != std::string::npos, true);
    EXPECT_EQ(r.sourceFile, "VRCTFILE");
  }
  // Searches answer without a report.
  EXPECT_EQ(def.searchFldName("Nope"), nullptr);
  EXPECT_EQ(def.searchFldNo(9), nullptr);
  // 0 can stand for "not found" because index numbers start at 1.
  EXPECT_EQ(def.searchIndName("Nope"), 0);
  EXPECT_EQ(corruptReports(), 7);
}

TEST_F(FileDefTest, MissingPhysicalNameIsNamedInTheTraceback) {
  FileDefObj def;
  amBv(def);
  allowReports(1);
  {
    // A name built at run time: the frame's text must outlive nothing but
    // the frame itself.
    std::string name = "Gone";
    name += "_Field";
    // The string is destroyed at the closing brace, before the traceback is checked, so the report
    // must have taken its own copy of the text while the call was running.
    EXPECT_EQ(def.getFldPhyNo(name), 0);
  }
  ASSERT_EQ(ui.reports.size(), 1u);
  EXPECT_NE(ui.reports[0].traceback.find("FileDefObj::getFldPhyNo: fldName = \"Gone_Field\""), std::string::npos)
      << ui.reports[0].traceback;
  // The frame is gone again.
  EXPECT_EQ(currentFrame(), nullptr);
}

TEST_F(FileDefTest, IndexesByNumberAndName) {
  FileDefObj def;
  amBv(def);
  def.addNewIndex(1, "Client/Seq");
  // A segment goes to the index added last, so each index must be followed by its own segments
  // before the next one is added.
  def.addNewIndexSegment("A", 0, 0);
  IndexDefObj tmpl;
  tmpl.flags = IDX_CONDITIONAL;
  tmpl.name = "Open";
  tmpl.condition = "B > 0";
  def.addNewIndex(tmpl);
  def.addNewIndexSegment("B", 0, 1);
  EXPECT_TRUE(tmpl.name.empty());
  EXPECT_EQ(def.getIndexCount(), 2);
  EXPECT_EQ(def.searchIndName("client/seq"), 1);
  EXPECT_EQ(def.searchIndName("OPEN"), 2);
  // The first argument of addNewIndex(1, ...) is what set this flag.
  EXPECT_EQ(def.getIndDef(1)->flags, IDX_ALLOW_DUPS);
  EXPECT_EQ(def.getIndDef(2)->segments, (std::vector<IndexSegment>{IndexSegment("B", 0, 1)}));
}

TEST_F(FileDefTest, DeepCopyOwnsItsFieldsAndRecomputesItsLayout) {
  FileDefObj def;
  def.setHdrFlag(HDR_EXTENDED, true);
  def.setDescription("Fees");
  amBv(def);
  def.addNewIndex(0, "A");
  def.addNewIndexSegment("A", 0, 0);
  def.utilUpdPfilnam("vlfee");
  ASSERT_TRUE(def.setOffsetsIFIL());
  def.makeExtHdrObjs();
  def.setStored(true);

  FileDefObj copy;
  // Assigns to an existing object, so this goes through the assignment operator and not the copy
  // constructor.
  copy = def;
  EXPECT_EQ(copy.getDescription(), "Fees");
  EXPECT_EQ(copy.physOrder(), def.physOrder());
  EXPECT_EQ(copy.defOrder(), def.defOrder());
  // Field objects are duplicated, not shared, and each copy points to its new owner. Sharing them
  // would leave one definition with dangling pointers when the other is cleared.
  EXPECT_NE(copy.searchFldName("A"), def.searchFldName("A"));
  EXPECT_EQ(copy.searchFldName("A")->owner, &copy);
  // A is the first field, so the extended header takes up the first 48 bytes of the record.
  EXPECT_EQ(copy.getFldOffset("A"), 48);
  ASSERT_NE(copy.hdrFld(0), nullptr);
  EXPECT_NE(copy.hdrFld(0), def.hdrFld(0));
  EXPECT_EQ(copy.hdrFld(2)->offset, 36);
  EXPECT_EQ(copy.hdrFld(3)->type, FT_TIME);
  EXPECT_STREQ(copy.ifil().pfilnam, "vlfee");
  // Equal text at a different address: the copy has its own file name, so changing or destroying
  // def does not affect it.
  EXPECT_NE(copy.ifil().pfilnam, def.ifil().pfilnam);
  EXPECT_FALSE(copy.isStored());
  // The engine description is not copied. Field offsets are already there, but setOffsetsIFIL must
  // run on the copy before ctIndex can be used.
  EXPECT_FALSE(copy.hasEngineIndexes());
  EXPECT_EQ(copy.compareToNew(def), 0);
  ASSERT_TRUE(copy.setOffsetsIFIL());
  EXPECT_EQ(copy.ctIndex(1).seg[0].soffset, 48);
}

TEST_F(FileDefTest, ClearKeepsOrdinaryFieldsButDropsRunTimeIndexes) {
  FileDefObj def;
  amBv(def);
  def.addNewIndex(0, "A");
  def.addNewIndexSegment("A", 0, 0);
  IndexDefObj runtime;
  runtime.flags = IDX_RUNTIME;
  def.addNewIndex(runtime);
  ASSERT_TRUE(def.setOffsetsIFIL());
  def.setStored(true);
  // With 0 the declared fields and indexes stay for the next open. What belongs to the open file
  // goes: the run-time index, the engine description and the stored mark.
  def.clear(0);
  EXPECT_EQ(def.getFldCount(), 4);
  EXPECT_EQ(def.getIndexCount(), 1);
  EXPECT_FALSE(def.hasEngineIndexes());
  EXPECT_FALSE(def.isStored());

  def.clear(1);
  EXPECT_EQ(def.getFldCount(), 0);
  EXPECT_EQ(def.getIndexCount(), 0);
  EXPECT_TRUE(def.physOrder().empty());

  // A user-definable layout is always emptied.
  FileDefObj user;
  // The flag alone makes clear(0) act like clear(1), with no difference in how the fields were
  // added.
  user.setHdrFlag(HDR_USER_DEFINED, true);
  amBv(user);
  user.clear(0);
  EXPECT_EQ(user.getFldCount(), 0);
}

// A layout as the products write them.
class SupportLogDef : public FileDefObj {
 public:
  SupportLogDef() { setDescription("Support Log"); }
  void addFieldsIndexes() override {
    FldDefObj f;
    f.type = FT_DATE;
    f.name = "Log_Date";
    f.setFlagBit1(1);
    addNewField(f, -1, 0);
    f.type = FT_TASK_CODE;
    f.name = "Task";
    addNewField(f, -1, 0);
    addNewIndex(1, "Date");
    addNewIndexSegment("Log_Date", 0, 0);
    // Counts how often the layout is declared, so the test can show that a second staticFileInit
    // does not declare it again.
    ++calls;
  }
  int calls = 0;
};

TEST_F(FileDefTest, StaticInitComputesTheLayoutOnceAndEmptiesTheVersion) {
  SupportLogDef def;
  EXPECT_EQ(def.getVersion(), kDefVersion);
  def.staticFileInit();
  def.staticFileInit();
  EXPECT_EQ(def.calls, 1);
  EXPECT_TRUE(def.hasEngineIndexes());
  EXPECT_EQ(def.getVersion(), "");
  // A stamped file has 7-byte Task Codes. The width must be settled before the version text is
  // emptied, or the layout would come out with the 5 bytes of an unstamped one.
  EXPECT_EQ(def.getFldLen("Task"), 7);  // computed while the version was set
  EXPECT_EQ(def.getRecLen(), 10 + 4 + 7);
}

// staticFileInit empties the version text; the definition still describes a
// stamped file, so computing its layout again (a copy, a reopened file, the
// conversion laying out the static layouts it stores) keeps Task Codes at 7
// bytes. Only an unstamped definition has 5-byte Task Codes.
TEST_F(FileDefTest, TaskCodeKeepsItsWidthWhenTheLayoutIsComputedAgain) {
  struct Case {
    const char* what;
    // Returns void so that the lambdas can use ASSERT. A failure there leaves the lambda only, and
    // the checks after the call still run.
    void (*relayout)(SupportLogDef& def, FileDefObj& copy);
    int width;
  };
  const Case cases[] = {
      {"layout computed again", [](SupportLogDef& def, FileDefObj&) { ASSERT_TRUE(def.setOffsetsIFIL()); },
       7},
      {"closed and initialised again",
       [](SupportLogDef& def, FileDefObj&) {
         def.clear(0);  // the last file object closed: the engine description goes
         ASSERT_FALSE(def.hasEngineIndexes());
         def.staticFileInit();
       },
       7},
      {"deep copy laid out",
       [](SupportLogDef& def, FileDefObj& copy) {
         copy = def;
         ASSERT_TRUE(copy.setOffsetsIFIL());
       },
       7},
      {"marked unstamped",
       [](SupportLogDef& def, FileDefObj&) {
         // An explicit empty version marks the definition as unstamped, unlike the emptying done
         // by staticFileInit, which leaves the same text but keeps the width at 7.
         def.setVersion("");
         ASSERT_TRUE(def.setOffsetsIFIL());
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SupportLogDef def;
    def.staticFileInit();
    ASSERT_EQ(def.getVersion(), "");
    ASSERT_EQ(def.getFldLen("Task"), 7);
    FileDefObj copy;
    c.relayout(def, copy);
    // Only the deep copy case fills copy; in the others it has no fields and def is checked.
    const FileDefObj& laidOut = copy.getFldCount() > 0 ? copy : def;
    EXPECT_EQ(laidOut.getFldLen("Task"), c.width);
    // Gives 21 bytes with a 7-byte Task Code and 19 with a 5-byte one; the 4 is the date.
    EXPECT_EQ(laidOut.getRecLen(), 10 + 4 + c.width);
  }
}

}  // namespace
}  // namespace vr
