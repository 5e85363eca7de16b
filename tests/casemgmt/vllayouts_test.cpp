// The version-15 case-management layouts: the definition each listed file
// gets, field and index rows as the layouts give them, the previous-time
// layouts, and the files they create on the real engine with conditional
// indexes that hold exactly the records their conditions select.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vllayouts.h"
#include "casemgmt/vlsettings.h"
#include "data/vrctrec.h"

namespace vr::test {
namespace {

// Compares tables of expected values, typed by hand, with the definitions that the layout classes
// build, and then puts those definitions to work on the engine. The table tests make a definition
// per row, or two for the whole test in the previous-time case, call staticFileInit() on it before
// reading fields or indexes, and compare it in memory. Lists such as valid values and index
// segments are flattened to one text with "|" so that a single comparison covers content and
// order. The tests on VLLayoutFileTest open files instead, since a condition compared as text says
// nothing about whether it parses or which records it selects.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  // The separator is left out as long as the result is empty, so F, E, A and a single space give
  // "F|E|A| ". An empty string at the front leaves no trace: "" followed by "a" gives just "a".
  for (const std::string& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

// Joins the field names in segment order, so an index with the right fields in the wrong order
// fails the comparison too.
std::string segmentsOf(const IndexDefObj& idx) {
  std::vector<std::string> names;
  for (const IndexSegment& s : idx.segments) names.push_back(s.fieldName);
  return joined(names);
}

// Definitions by flat index and flag word: class (by description), header
// flags.
TEST(VLLayouts, DefinitionByFlatIndex) {
  // The index alone does not settle the definition: 18 appears twice, with flag word 9 and with 8,
  // and must give two different descriptions. A new listed file needs a row here with the flag
  // word it is listed under.
  const struct {
    int flat;
    int32_t flags;
    const char* description;
    bool vlBase;  // extended header and 0x80
    // Not to be read off the flag word alone: Journal and Document Management both come with 0x51,
    // yet only Journal is expected to be large.
    bool large;
  } cases[] = {
      {0, 0x43, "Client", true, false},
      {1, 0x51, "Journal", true, true},
      {2, 0x45, "Calendar", true, false},
      {3, 0x51, "Document Management", true, false},
      {4, 0x51, "Fee", true, false},
      {5, 0x51, "Cost", true, false},
      {6, 0x49, "Related Party", true, false},
      {7, 0x49, "Calendar Code", true, false},
      {8, 0xCC9, "Timekeeper", true, false},
      {9, 0xCC9, "Category", true, false},
      {10, 0xCC9, "Transaction Code", true, false},
      {11, 0xCC9, "Task Code", true, false},
      {12, 0xCC9, "Location", true, false},
      {13, 0x1C1, "Text Macro", true, false},
      {14, 0x1C1, "Secure Client", true, false},
      {15, 0x1C1, "Rel. Party Category", false, false},
      {16, 0x1C1, "Record History", false, false},
      {17, 0x10C1, "Instant Messaging", true, true},
      {18, 9, "System Loookup", true, false},
      {18, 8, "Client Related", true, false},
      {25, 11, "Client Related", true, false},
      {40, 17, "Client Related", true, false},
  };
  for (const auto& c : cases) {
    // The trace prints the flag word in decimal, so a failure in the Journal row shows as "1 / 81"
    // for 0x51, and the Timekeeper row as "8 / 3273" for 0xCC9.
    SCOPED_TRACE(std::to_string(c.flat) + " / " + std::to_string(c.flags));
    std::unique_ptr<FileDefObj> def = newVLListFileDef(c.flat, c.flags);
    // Stops the test on a null definition, because the checks after it dereference the pointer.
    // Those are EXPECTs, so one wrong property does not hide the others or the remaining rows.
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->getDescription(), c.description);
    EXPECT_EQ(def->hdrFlag(HDR_EXTENDED), c.vlBase);
    EXPECT_EQ(def->hdrFlag(HDR_USER_DEFINED), c.vlBase);
    EXPECT_EQ(def->hdrFlag(HDR_LARGE_FILE), c.large);
    // Ties the class to the header: the definitions with the extended header must be VLFileDefObj,
    // and the two without it, at 15 and 16, must not be. The cast works on the raw pointer and
    // leaves ownership with def.
    EXPECT_EQ(dynamic_cast<VLFileDefObj*>(def.get()) != nullptr, c.vlBase);
  }
  // A system lookup file looks its values up in itself.
  std::unique_ptr<FileDefObj> lookup = newVLListFileDef(23, 9);
  lookup->staticFileInit();
  // The expected 23 is the flat index passed in above, so the number must travel from the factory
  // call into the field definition; a fixed value in the layout would not pass for other indexes.
  EXPECT_EQ(lookup->getFldDef(std::string("Lookup_ID"))->lookupFile, 23);
}

// Field and index counts of every layout.
TEST(VLLayouts, FieldAndIndexCounts) {
  const struct {
    const char* what;
    // The classes are built by name, without going through newVLListFileDef. Wrapping each
    // constructor in a function that returns the base pointer lets one loop handle them all, with
    // a new object for each row.
    std::function<std::unique_ptr<FileDefObj>()> make;
    int fields;
    int indexes;
  } cases[] = {
      {"case", [] { return std::make_unique<VLCaseFileDefObj>(); }, 60, 3},
      {"journal", [] { return std::make_unique<VLTimerFileDefObj>(); }, 31, 8},
      {"calendar", [] { return std::make_unique<VLCalFileDefObj>(); }, 33, 13},
      {"documents", [] { return std::make_unique<VLDocHistFileDefObj>(); }, 12, 6},
      {"fee", [] { return std::make_unique<VLFeeFileDefObj>(); }, 23, 7},
      {"cost", [] { return std::make_unique<VLCostFileDefObj>(); }, 23, 7},
      {"related party", [] { return std::make_unique<VLRelPtyFileDefObj>(); }, 40, 1},
      {"calendar code", [] { return std::make_unique<VLCalRefFileDefObj>(); }, 12, 2},
      {"timekeeper", [] { return std::make_unique<VLTkprFileDefObj>(); }, 4, 3},
      {"category", [] { return std::make_unique<VLCatFileDefObj>(); }, 3, 2},
      {"tcode", [] { return std::make_unique<VLTcodeFileDefObj>(); }, 17, 2},
      {"task code", [] { return std::make_unique<VLTaskCodeFileDefObj>(); }, 3, 1},
      {"location", [] { return std::make_unique<VLLocFileDefObj>(); }, 2, 1},
      {"text macro", [] { return std::make_unique<VLTextMacroFileDefObj>(); }, 2, 1},
      {"secure client", [] { return std::make_unique<VLSecCaseFileDefObj>(); }, 2, 2},
      {"rp link", [] { return std::make_unique<VLRPLinkFileDefObj>(); }, 2, 2},
      {"rp xref", [] { return std::make_unique<VLRPXrefFileDefObj>(); }, 6, 2},
      {"instant messages", [] { return std::make_unique<VLIMFileDefObj>(); }, 21, 7},
      {"client related", [] { return std::make_unique<VLCaseRelFileDefObj>(); }, 1, 1},
      {"previous time", [] { return std::make_unique<VLPrevTimeFileDefObj>(); }, 23, 7},
      {"previous cost", [] { return std::make_unique<VLPrevCostFileDefObj>(); }, 23, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FileDefObj> def = c.make();
    // Has to come before the counts are read. The row tests below keep the same order: make,
    // initialise, then look up.
    def->staticFileInit();
    EXPECT_EQ(def->getFldCount(), c.fields);
    EXPECT_EQ(def->getIndexCount(), c.indexes);
  }
}

// Field rows typed from the layouts (lengths and flags as the data layer
// leaves them after computing the record layout).
TEST(VLLayouts, FieldRows) {
  struct Row {
    const char* what;
    std::function<std::unique_ptr<FileDefObj>()> make;
    const char* field;
    int32_t type;
    int32_t length;
    uint32_t flags;
    // Matches the flat indexes of the first test: Prim_Tkpr expects 8, which is Timekeeper there,
    // Location expects 12, and Activity expects 11 for Task Code. The FT_USER rows expect 1024,
    // which lies outside that table.
    int32_t lookup;
    int32_t decimals;
    const char* def;
    const char* min;
    const char* max;
    // The complete list in its order, joined with "|". The trailing blank in "F|E|A| " is a value
    // of its own, so trimming the text would drop the fourth choice.
    const char* valid;
    // Filled together with src or not at all. In the calendar layout Client_Name expects Client_ID
    // here and Name in src, while Type, Priority and Alarm each pair Calendar_Code with their own
    // name.
    const char* virt;
    const char* src;
  };
  // Factories used by several rows get a name. The loop calls them anew for every row, so no row
  // sees a definition that another row has already initialised.
  auto caseDef = [] { return std::make_unique<VLCaseFileDefObj>(); };
  auto timer = [] { return std::make_unique<VLTimerFileDefObj>(); };
  auto cal = [] { return std::make_unique<VLCalFileDefObj>(); };
  auto fee = [] { return std::make_unique<VLFeeFileDefObj>(); };
  auto cost = [] { return std::make_unique<VLCostFileDefObj>(); };
  auto tcode = [] { return std::make_unique<VLTcodeFileDefObj>(); };
  const Row rows[] = {
      {"case", caseDef, "Client_ID", FT_CLIENT_ID, 13, 0x84003, 0, 0, "", "", "", "", "", ""},
      {"case", caseDef, "Name", FT_ALPHA, 51, 0x104116, 0, 0, "", "", "", "", "", ""},
      {"case", caseDef, "State", FT_ALPHA, 4, 0x4126, 0, 0, "", "", "", "", "", ""},
      {"case", caseDef, "Prim_Tkpr", FT_TIMEKEEPER, 2, 0x84103, 8, 0, "1", "1", "999", "", "", ""},
      {"case", caseDef, "Location", FT_LOCATION, 9, 0x4102, 12, 0, "", "", "", "", "", ""},
      {"case", caseDef, "AX_Integration", FT_BOOLEAN, 1, 0x12002, 0, 0, "", "", "", "", "", ""},
      {"case", caseDef, "Judge", FT_RELATED_PARTY, 55, 0, 6, 0, "", "", "", "", "", ""},
      {"case", caseDef, "Salutation", FT_ALPHA, 21, 0x1400, 0, 0, "", "", "", "Dr.|Miss|Mr.|Mrs.|Ms.|Prof.", "", ""},
      {"case", caseDef, "Comments", FT_MEMO, 45001, 0x1C, 0, 0, "", "", "", "", "", ""},
      {"journal", timer, "Record_Type", FT_ALPHA, 2, 0x80C03, 0, 0, "N", "", "", "B|E|N|P|R|T", "", ""},
      {"journal", timer, "Desc", FT_MEMO, 45001, 0x401E, 0, 0, "", "", "", "", "", ""},
      {"journal", timer, "User_Updating", FT_USER, 9, 0x90002, 1024, 0, "", "", "", "", "", ""},
      {"journal", timer, "Date_Time", FT_TIME_SPAN, 10001, 0x2, 0, 0, "", "", "", "", "", ""},
      {"journal", timer, "Email_Body", FT_HTML_EDIT, 0, 0x20012, 0, 0, "", "", "", "", "", ""},
      {"calendar", cal, "Type", FT_ALPHA, 2, 0x80E03, 0, 0, "T", "", "", "E|T", "Calendar_Code", "Type"},
      {"calendar", cal, "Priority", FT_SHORT, 2, 0x80206, 0, 0, "5", "0", "9", "", "Calendar_Code", "Priority"},
      {"calendar", cal, "Alarm", FT_SHORT, 2, 0x80202, 0, 0, "", "-9999", "9999", "", "Calendar_Code", "Alarm"},
      {"calendar", cal, "Client_Name", FT_ALPHA, 51, 0x8000, 0, 0, "", "", "", "", "Client_ID", "Name"},
      {"calendar", cal, "GroupInfo", FT_MEMO, 1001, 0x80002, 0, 0, "", "", "", "", "", ""},
      {"fee", fee, "Rate", FT_NUMBER, 8, 0x84002, 0, 2, "", "0.00", "", "", "", ""},
      {"fee", fee, "Hours", FT_NUMBER, 8, 0x84006, 0, 2, "", "-999.99", "9999.99", "", "", ""},
      {"fee", fee, "Hold", FT_CHARACTER, 1, 0x24002, 0, 0, "", "", "", "", "", ""},
      {"fee", fee, "Description", FT_MEMO, 5001, 0x8401E, 0, 0, "", "", "", "", "", ""},
      {"fee", fee, "User_ID", FT_USER, 9, 0x24002, 1024, 0, "", "", "", "", "", ""},
      {"cost", cost, "Timekeeper", FT_TIMEKEEPER, 2, 0x84002, 8, 0, "", "1", "999", "", "", ""},
      {"cost", cost, "Activity", FT_TASK_CODE, 7, 0x84002, 11, 0, "", "", "", "", "", ""},
      {"cost", cost, "Rate", FT_NUMBER, 8, 0x84002, 0, 3, "", "", "", "", "", ""},
      {"cost", cost, "QBVendor", FT_ALPHA, 42, 0x4002, 0, 0, "", "", "", "", "", ""},
      {"tcode", tcode, "Exp_Adv_Fee_Type", FT_ALPHA, 2, 0x84C02, 0, 0, "F", "", "", "F|E|A| ", "", ""},
      {"tcode", tcode, "KLD_DEBIT_ACCT", FT_KLD_ACCOUNT, 8, 0x14002, 0, 0, "", "", "", "", "", ""},
      {"tcode", tcode, "Hours", FT_NUMBER, 8, 0x94006, 0, 2, "", "-999.99", "9999.99", "", "", ""},
      {"task code", [] { return std::make_unique<VLTaskCodeFileDefObj>(); }, "Tcode_Translation", FT_TCODE, 2,
       0x4002, 10, 0, "1", "1", "999", "", "", ""},
      {"secure client", [] { return std::make_unique<VLSecCaseFileDefObj>(); }, "User_ID", FT_USER, 9, 0xC4003, 1024,
       0, "", "", "", "", "", ""},
      {"related party", [] { return std::make_unique<VLRelPtyFileDefObj>(); }, "RP_Cat", FT_RPCAT, 200, 0x2, 0, 0,
       "", "", "", "", "", ""},
      {"calendar code", [] { return std::make_unique<VLCalRefFileDefObj>(); }, "Amount", FT_MONEY, 8, 0x2, 0, 2,
       "0.00", "", "", "", "", ""},
      {"instant messages", [] { return std::make_unique<VLIMFileDefObj>(); }, "Message_ID", FT_LONG, 4, 0x10003, 0,
       0, "", "", "", "", "", ""},
      {"rp xref", [] { return std::make_unique<VLRPXrefFileDefObj>(); }, "AOP_ID", FT_AOP_ID, 9, 0, 0, 0, "", "",
       "", "", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " " + r.field);
    std::unique_ptr<FileDefObj> def = r.make();
    def->staticFileInit();
    const FldDefObj* f = def->searchFldName(r.field);
    ASSERT_NE(f, nullptr);
    // Compares the spelling as well, so a search that matched a differently written name would
    // show up here.
    EXPECT_EQ(f->name, r.field);
    EXPECT_EQ(f->type, r.type);
    EXPECT_EQ(f->length, r.length);
    // The message repeats the actual flags in hex, because the assertion itself prints decimal:
    // 0x84003 would appear as 540675, which is hard to compare with the table.
    EXPECT_EQ(f->flags, r.flags) << std::hex << f->flags;
    EXPECT_EQ(f->lookupFile, r.lookup);
    EXPECT_EQ(f->decimals, r.decimals);
    // Default, minimum and maximum are compared as texts, not as numbers. The digits after the
    // point therefore count: a minimum of "0" would fail against the "0.00" of the fee rate.
    EXPECT_EQ(f->defaultValue, r.def);
    EXPECT_EQ(f->minValue, r.min);
    EXPECT_EQ(f->maxValue, r.max);
    EXPECT_EQ(joined(f->validValues), r.valid);
    EXPECT_EQ(f->virtFldName, r.virt);
    EXPECT_EQ(f->srcFldName, r.src);
  }
}

// Index rows typed from the layouts: name, description, flags, condition
// (verbatim) and segments.
TEST(VLLayouts, IndexRows) {
  struct Row {
    const char* what;
    std::function<std::unique_ptr<FileDefObj>()> make;
    // Counts from 1, as getIndDef() takes it: the single related party index is number 1, and
    // calendar number 13 is the last of its 13. Inserting an index in the middle of a layout
    // shifts the numbers after it.
    int number;
    const char* name;
    const char* description;
    // In these rows the bit 8 is set exactly where a condition is given: 10 and 11 contain it,
    // while 0, 1, 2, 6 and 7 do not. A row that gains or loses its condition should be checked
    // against this.
    int32_t flags;
    const char* condition;
    const char* segments;
  };
  auto timer = [] { return std::make_unique<VLTimerFileDefObj>(); };
  auto cal = [] { return std::make_unique<VLCalFileDefObj>(); };
  const Row rows[] = {
      {"case", [] { return std::make_unique<VLCaseFileDefObj>(); }, 3, "AoP ClientID", "Lookup by AoP/ClientID", 2, "",
       "AOP|Client_ID"},
      {"journal", timer, 3, "Internal_1", "For Internal Use", 11, "strlen(User_Updating) > 0", "User_Updating"},
      {"journal", timer, 6, "Timer Only", "For Visual Timer Display", 10,
       "strcmp(Record_Type, \"T\") == 0 || strcmp(Record_Type, \"P\") == 0 || strcmp(Record_Type, \"R\") == 0",
       "User_ID|Last_Date|Entry Order"},
      {"journal", timer, 7, "Status", "Process Timer by Client/Date", 11, "strcmp(Status, \"U\") == 0",
       "Status|Client_ID|Date|Time"},
      {"journal", timer, 8, "ClientType", "Client/Type/Date", 0, "", "Client_ID|Record_Type|Date|Time|Entry Order"},
      {"calendar", cal, 5, "Tasks Only", "Tasks Only - User/Completion Date", 11, "strcmp(Type, \"T\") == 0",
       "User_ID|Complet_Dt|Due_Date|Priority"},
      {"calendar", cal, 9, "Reminder 1", "For Internal Use", 11, "Reminder1 > 0 && Complet_Dt == 0",
       "Type|User_ID|Reminder1|Start_Time"},
      {"calendar", cal, 13, "VavivEre Plans", "For Internal Use", 11, "Root_SeqNo > 0 && CLActive != 0",
       "Root_SeqNo|Due_Date"},
      {"documents", [] { return std::make_unique<VLDocHistFileDefObj>(); }, 6, "Responsible", "Responsible", 1, "",
       "Resp|Date"},
      {"fee", [] { return std::make_unique<VLFeeFileDefObj>(); }, 7, "Tkpr/Date", "Timekeeper/Date", 1, "",
       "Timekeeper|Date"},
      {"cost", [] { return std::make_unique<VLCostFileDefObj>(); }, 2, "Arch/Mirror/SeqNo", "For Internal Use", 2, "",
       "Archived|Mirror_Seq_No|Entry Order"},
      {"related party", [] { return std::make_unique<VLRelPtyFileDefObj>(); }, 1, "RelPty Key", "Related Party Key", 6,
       "", "RP_Key"},
      {"calendar code", [] { return std::make_unique<VLCalRefFileDefObj>(); }, 2, "Type", "Event/Task", 1, "",
       "Type|Cal_Code"},
      {"timekeeper", [] { return std::make_unique<VLTkprFileDefObj>(); }, 2, "Inits/Tmkpr Num", "Timekeeper Initials",
       2, "", "Initials|Empl"},
      {"rp link", [] { return std::make_unique<VLRPLinkFileDefObj>(); }, 2, "Key_Only", "For Internal Use", 7, "",
       "RP_Key"},
      {"instant messages", [] { return std::make_unique<VLIMFileDefObj>(); }, 2, "Owner_Read_Direction",
       "Owner / Read / Direction / ID", 2, "", "Owner|Read|Direction|Message_ID|Entry Order"},
      {"client related", [] { return std::make_unique<VLCaseRelFileDefObj>(); }, 1, "Client ID", "Client/Entry Order",
       2, "", "Client_ID|Entry Order"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " " + r.name);
    std::unique_ptr<FileDefObj> def = r.make();
    def->staticFileInit();
    const IndexDefObj* idx = def->getIndDef(r.number);
    // A number beyond the layout's indexes must end the test here, before idx is dereferenced.
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(idx->name, r.name);
    EXPECT_EQ(idx->description, r.description);
    EXPECT_EQ(idx->flags, r.flags);
    EXPECT_EQ(idx->condition, r.condition);
    EXPECT_EQ(segmentsOf(*idx), r.segments);
  }
}

// The previous-time and previous-cost layouts: code fields plain texts
// without lookup, counters numbers, nothing mirrored but Client_ID, the
// transaction indexes unchanged.
TEST(VLLayouts, PreviousTimeAndCostLayouts) {
  const struct {
    bool cost;
    const char* field;
    int32_t type;
    int32_t length;
    // Set against the regular layouts in FieldRows, this shows the change: the cost Timekeeper is
    // 2 long with lookup 8 there, and 4 long with lookup 0 here. User_ID keeps its type, length
    // and lookup 1024.
    int32_t lookup;
  } rows[] = {
      {false, "Timekeeper", FT_ALPHA, 4, 0}, {false, "Category", FT_ALPHA, 4, 0},
      {false, "Tcode", FT_ALPHA, 4, 0},      {false, "Phase_Task", FT_ALPHA, 7, 0},
      {false, "Activity", FT_ALPHA, 7, 0},   {false, "Hold", FT_ALPHA, 2, 0},
      {false, "Bill_Code", FT_NUMBER, 8, 0}, {false, "Stmt_Num", FT_NUMBER, 8, 0},
      {false, "Mirror_Seq_No", FT_NUMBER, 8, 0}, {false, "User_ID", FT_USER, 9, 1024},
      {true, "Timekeeper", FT_ALPHA, 4, 0},  {true, "Tcode", FT_ALPHA, 4, 0},
      {true, "Activity", FT_ALPHA, 7, 0},    {true, "Hold", FT_ALPHA, 2, 0},
      {true, "Mirror_Seq_No", FT_NUMBER, 8, 0}, {true, "Units", FT_NUMBER, 8, 0},
  };
  VLPrevTimeFileDefObj time;
  VLPrevCostFileDefObj cost;
  time.staticFileInit();
  cost.staticFileInit();
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.cost ? "cost " : "time ") + r.field);
    // The cast gives both branches the base type, so def refers to the object itself and no copy
    // is made.
    FileDefObj& def = r.cost ? static_cast<FileDefObj&>(cost) : time;
    const FldDefObj* f = def.searchFldName(r.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, r.type);
    EXPECT_EQ(f->length, r.length);
    EXPECT_EQ(f->lookupFile, r.lookup);
  }
  // Both pointers are cast because a braced list in a range loop needs elements of one type.
  for (FileDefObj* def : {static_cast<FileDefObj*>(&time), static_cast<FileDefObj*>(&cost)}) {
    // Field numbers run from 1 up to and including the count; starting at 0 would ask for a field
    // that is not there and miss the last one.
    for (int n = 1; n <= def->getFldCount(); ++n) {
      const FldDefObj* f = def->getFldDef(n);
      SCOPED_TRACE(f->name);
      const bool first = f->name == "Client_ID";
      // Checked in both directions: Client_ID must carry the mirrored and the system flag, and
      // every other field must carry neither. A field added to these layouts with one of the flags
      // fails here under its own name.
      EXPECT_EQ((f->flags & FLD_MIRRORED) != 0, first);
      EXPECT_EQ((f->flags & FLD_SYSTEM) != 0, first);
    }
    // The same three segments that IndexRows expects for index 2 of the regular cost layout.
    EXPECT_EQ(segmentsOf(*def->getIndDef(2)), "Archived|Mirror_Seq_No|Entry Order");
    EXPECT_TRUE(def->hdrFlag(HDR_EXTENDED));
  }
}

// Takes the engine and its folder from CtFileTest and adds only the reset of the global settings,
// so that values left by one test do not reach the next.
class VLLayoutFileTest : public CtFileTest {
 protected:
  void TearDown() override {
    // Runs after a failed ASSERT as well, since the framework calls TearDown whenever SetUp has
    // passed. The settings are reset first, while the base fixture is still up.
    vlSettings() = VLSettings();
    CtFileTest::TearDown();
  }
};

// Every definition of the default list creates its file in "VLSYSTEM" on
// the real engine: every condition parses, every segment names a field.
TEST_F(VLLayoutFileTest, EveryListedLayoutCreatesItsFile) {
  VLFileListObj list;
  // The loop below has the fixed bound 18, so another count must stop the test before an entry is
  // asked for that the list does not have. Adding a file to the default list means changing both
  // numbers.
  ASSERT_EQ(list.aopFileCnt(0), 18);
  for (int k = 0; k < 18; ++k) {
    SCOPED_TRACE(list.aopFileName(0, k));
    FileDefObj* def = list.aopFileDef(0, k);
    ASSERT_NE(def, nullptr);
    // Lives for one pass only, so each file object is gone before the next layout opens its own.
    TestFile file(def, list.aopFullName(0, k));
    EXPECT_TRUE(file.opened);
    EXPECT_GT(def->getRecLen(), 0);
    // The header length follows from the header flag: 48 with the extended header and 10 without
    // it.
    EXPECT_EQ(def->hdrLen(), def->hdrFlag(HDR_EXTENDED) ? 48 : 10);
  }
  // Catches a layout that opens but still left a message with the user interface. The trace of the
  // loop has ended by now, so a failure here does not name the layout.
  EXPECT_TRUE(ui_.reports.empty());
}

// A journal's conditional indexes hold exactly the records their conditions
// select.
TEST_F(VLLayoutFileTest, JournalConditionalIndexesHoldWhatTheirConditionsSelect) {
  // Declared before the file that points to it, so it is destroyed after that file.
  VLTimerFileDefObj def;
  // Built directly, the definition has not passed through newVLListFileDef, which yields a large
  // file for the journal, so the flag is set by hand. It must be set before the next line, because
  // TestFile opens the file in its constructor.
  def.setHdrFlag(HDR_LARGE_FILE, true);
  TestFile file(&def, "vljrnl");
  ASSERT_TRUE(file.opened);
  // Every record has a different Record_Type, so a letter identifies one record in the results.
  // The values sit on the edges of the conditions: Fee_SeqNo has 0 and -1 beside positive numbers,
  // and Status has "U", "P" and empty.
  const struct {
    const char* type;
    const char* userUpdating;
    const char* feeSeqNo;
    const char* status;
  } records[] = {
      {"T", "", "0", "U"},  {"P", "ANNA", "3", ""}, {"R", "", "-1", "P"},
      {"N", "BOB", "0", "U"}, {"E", "", "7", ""},   {"B", "CARL", "1", "U"},
  };
  for (const auto& r : records) {
    // The six records go through the same buffer, so it is reset before each one. The four fields
    // are then all set, the empty ones too, so that no default decides whether a condition holds.
    file.rec().initializeRecord();
    file.rec().fldRef("Record_Type").setFromStr(r.type);
    file.rec().fldRef("User_Updating").setFromStr(r.userUpdating);
    file.rec().fldRef("Fee_SeqNo").setFromStr(r.feeSeqNo);
    file.rec().fldRef("Status").setFromStr(r.status);
    ASSERT_EQ(file.addRecordPF(), 1);
  }
  // Walks one index from start to end and returns the types it met. Duplicates stay in the text,
  // so a record entered twice in an index would show as a doubled letter.
  auto typesIn = [&](int index) {
    std::string types;
    file.setIndex(index);
    // Goes on only while the result is 1; the end of the index and an error both end the walk, and
    // an error then shows as missing letters.
    for (int r = file.stepRecord(CT_FIRST); r == 1; r = file.stepRecord(CT_NEXT)) {
      types += file.rec().fldRef("Record_Type").cvtToStr();
    }
    // The walk follows the key order of the index, which differs from index to index. Sorting lets
    // the expected texts depend only on which records are present.
    std::sort(types.begin(), types.end());
    return types;
  };
  // Serves as the control: all six records must be reachable here, so a letter missing further
  // down is the work of a condition and not of a failed add.
  EXPECT_EQ(typesIn(2), "BENPRT");  // no condition
  EXPECT_EQ(typesIn(3), "BNP");     // strlen(User_Updating) > 0
  // Takes P with 3, E with 7 and B with 1. The -1 of R tells "greater than 0" apart from "not 0",
  // and T and N stay out with 0.
  EXPECT_EQ(typesIn(5), "BEP");     // Fee_SeqNo > 0
  EXPECT_EQ(typesIn(6), "PRT");     // timer, phone and research entries
  // T, N and B carry "U". R stays out with "P", and so do P and E with an empty status.
  EXPECT_EQ(typesIn(7), "BNT");     // Status "U"
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
