// The merge of a stored case-management definition into its version-15
// definition: every rule as one table of cases, each with the log lines it
// must write, and the faults the merge must not make.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../conversion/convtest.h"
#include "conversion/vlconv/vlnameconv.h"
#include "conversion/vrconvlog.h"
#include "data/vrfiledef.h"

namespace vr::test {
namespace {

// One field of a test definition, listed in the order name, type, length, flags. The trailing
// defaults let a table row stop after the length, which makes it a plain field of the firm's own;
// adding B as the fourth value makes it a built-in one.
struct F {
  std::string name;
  int32_t type;
  int32_t length;
  uint32_t flags = 0;
  // Name of the field that a virtual field shows. When the merge renames that field this name has
  // to change with it: Shown starts with "Email" here and must end with "Email_1".
  std::string virtFld = "";
  int32_t lookup = 0;
  // A non-zero mark turns an Alpha field into E-Mail in the merge. Email_Address carries 1 and
  // changes type, while Plain, with the same type and length but no mark, stays Alpha.
  uint8_t emailMark = 0;
};
struct X {
  std::string name;
  int32_t flags;
  // Segments are given by field name alone. "Entry Order" is accepted although no definition here
  // has a field of that name, whereas a name such as "Ghost", which matches nothing, gets its
  // whole index removed.
  std::vector<std::string> segments;
};

// A definition built straight from its fields and indexes (no layout is
// computed: an index may name a field the definition lacks).
std::unique_ptr<FileDefObj> def(const std::vector<F>& fields, const std::vector<X>& indexes = {}) {
  // Position -1 appends, so fields and indexes keep the order of the lists passed in. Segments
  // start with mode 0; a non-zero mode in a result therefore comes from the merge.
  auto d = std::make_unique<FileDefObj>();
  for (const F& f : fields) {
    FldDefObj t;
    t.name = f.name;
    t.type = f.type;
    t.length = f.length;
    t.flags = f.flags;
    t.virtFldName = f.virtFld;
    t.lookupFile = f.lookup;
    t.emailMark = f.emailMark;
    d->addNewField(t, -1, 0);
  }
  for (const X& x : indexes) {
    IndexDefObj i;
    i.name = x.name;
    i.flags = x.flags;
    for (const std::string& s : x.segments) i.segments.emplace_back(s, 0, 0);
    d->addNewIndex(i);
  }
  return d;
}

// Short names keep the case table readable. In the expected strings a field flagged B ends in "/2"
// and an index flagged BI shows "(3)"; a field or index without the built-in flag belongs to the
// firm.
constexpr uint32_t B = FLD_SYSTEM;
constexpr int32_t BI = IDX_SYSTEM | IDX_ALLOW_DUPS;

// One merge with its expected outcome. The log and the message count are compared in full, but
// only the fields named in the row are looked up, and an empty index list means the resulting
// indexes are not compared.
struct MergeCase {
  const char* title;
  std::vector<F> oldFields;
  std::vector<X> oldIndexes;
  std::vector<F> newFields;
  std::vector<X> newIndexes;
  // Field name -> "type/length/flags" expected in the result; "-" absent.
  std::vector<std::pair<std::string, std::string>> fields;
  // Index names of the result in order, each with its segments as
  // "field:mode".
  std::vector<std::string> indexes;
  std::vector<std::string> log;
  // Counts what the log holds as messages, not its lines: renames, changes and the ">>>Note" lines
  // leave it at 0, and only the index removed for its lacking field raises it to 1.
  int messages = 0;
};

// The lookup ignores case, so "DESC" finds "Desc". The text shows the numbers but not the stored
// spelling, and a virtual field gets the name it shows as a fourth part, as in
// "15/30/32768/Email_1".
std::string describe(const FileDefObj& d, const std::string& name) {
  const FldDefObj* f = d.searchFldName(name);
  if (f == nullptr) return "-";
  return std::to_string(f->type) + "/" + std::to_string(f->length) + "/" + std::to_string(f->flags) +
         (f->virtFldName.empty() ? "" : "/" + f->virtFldName);
}

std::vector<std::string> indexList(FileDefObj& d) {
  std::vector<std::string> out;
  // Indexes are numbered from 1, so the loop runs up to and including the count; starting at 0
  // would ask for an index that has no number.
  for (int i = 1; i <= d.getIndexCount(); ++i) {
    const IndexDefObj* x = d.getIndDef(i);
    std::string s = x->name + "(" + std::to_string(x->flags) + ")";
    for (const IndexSegment& seg : x->segments) s += " " + seg.fieldName + ":" + std::to_string(seg.segLen);
    out.push_back(s);
  }
  return out;
}

class NameConvTest : public ::testing::Test {
 protected:
  // The log is opened by the bare name "merge.log", so the working directory must be the temporary
  // folder for the file to land where it is read back. TearDown leaves the folder again before the
  // member dir_ is destroyed.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  // Merges o into n with a fresh log; returns the log's lines.
  std::vector<std::string> merge(const FileDefObj& o, const FileDefObj& n, FileDefObj& out, bool mergeMode,
                                 NameConvField* fields = nullptr, int* messages = nullptr) {
    std::vector<std::string> lines;
    {
      // The inner scope ends the log object's life before its file is read. The message count has
      // to be fetched inside it, while the object still exists.
      ConvLog log("merge.log");
      NameConvField own;
      // A caller may hand in its own field converter, for instance a subclass with a changed
      // rename step; otherwise a fresh one is used, so no renames carry over from one merge to the
      // next.
      NameConvField& fc = fields != nullptr ? *fields : own;
      NameConvIndex ic;
      fc.setMergeMode(mergeMode);
      ic.setMergeMode(mergeMode);
      // Fields go first because the index step receives the same field converter and must name
      // segments by the fields' final names: once Email has become Email_1, an index over Email
      // has to point at Email_1.
      fc.convertFields(&o, &n, &out, &log);
      ic.convertIndexes(&o, &n, &out, &log, &fc);
      if (messages != nullptr) *messages = log.messageCount();
    }
    return logLines(dir_.file("merge.log"));
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(NameConvTest, EveryRuleWithItsLogLines) {
  // Result spelling follows the old definition where a built-in field exists in both (Desc, not
  // DESC). A firm's field that collides gives way instead: Name tries Name_1, finds it taken by
  // another old field, and becomes Name_2. A dropped built-in field loses its flags and changes
  // type, so Old_Char goes from length 1 to an Alpha of length 2.
  const std::vector<MergeCase> cases = {
      {"a user field meeting a new built-in name moves aside",
       {{"Client_ID", FT_ALPHA, 13, B}, {"Email", FT_ALPHA, 40}},
       {},
       {{"Client_ID", FT_ALPHA, 13, B}, {"EMAIL", FT_EMAIL, 101, B}},
       {},
       {{"Email_1", "15/40/0"}, {"EMAIL", "20/101/2"}},
       {},
       {"  Renaming field ID from \"Email\" to \"Email_1\".", "  Add Field \"EMAIL\""}},
      {"numbers count from the original name",
       {{"Name", FT_ALPHA, 20}, {"Name_1", FT_ALPHA, 20}},
       {},
       {{"NAME", FT_ALPHA, 51, B}},
       {},
       {{"Name_2", "15/20/0"}, {"Name_1", "15/20/0"}, {"NAME", "15/51/2"}},
       {},
       {"  Renaming field ID from \"Name\" to \"Name_2\".", "  Add Field \"NAME\""}},
      {"a virtual field follows the field it shows",
       {{"Email", FT_ALPHA, 40}, {"Shown", FT_ALPHA, 30, FLD_VIRTUAL, "Email"}},
       {},
       {{"EMAIL", FT_EMAIL, 101, B}},
       {},
       {{"Shown", "15/30/32768/Email_1"}},
       {},
       {"  Renaming field ID from \"Email\" to \"Email_1\".",
        "  Renaming \"Shown\" virtFldName from \"Email\" to \"Email_1\".", "  Add Field \"EMAIL\""}},
      {"a built-in field version 15 dropped is unlocked",
       {{"Old_Long", FT_LONG, 4, B | FLD_MIRRORED}, {"Old_Short", FT_SHORT, 2, B}, {"Old_Char", FT_CHARACTER, 1, B}},
       {},
       {},
       {},
       {{"Old_Long", "18/0/0"}, {"Old_Short", "18/0/0"}, {"Old_Char", "15/2/0"}},
       {},
       {"  Unlocking \"Old_Long\" field.", "  Changing \"Old_Long\" field type from \"Long Integer\" to \"Number\".",
        "  Unlocking \"Old_Short\" field.",
        "  Changing \"Old_Short\" field type from \"Short Integer\" to \"Number\".", "  Unlocking \"Old_Char\" field.",
        "  Changing \"Old_Char\" field type from \"Character\" to \"Alpha\"."}},
      {"lengths: never reduced, a memo of length 0 takes it",
       {{"Desc", FT_ALPHA, 60, B}, {"Notes", FT_MEMO, 2000, B}, {"Code", FT_ALPHA, 8, B}},
       {},
       {{"DESC", FT_ALPHA, 40, B}, {"NOTES", FT_MEMO, 0, B}, {"CODE", FT_ALPHA, 12, B}},
       {},
       {{"Desc", "15/60/2"}, {"Notes", "16/0/2"}, {"Code", "15/12/2"}},
       {},
       {"  Changing \"Desc\" field length from \"60\" to \"40\".", "  >>>Note: Did not reduce length of existing field.",
        "  Changing \"Code\" field length from \"8\" to \"12\".",
        "  Changing \"Notes\" field length from \"2000\" to \"0\"."}},
      {"an Alpha marked as e-mail becomes E-Mail; the firm's own takes the E-Mail length",
       {{"Client_ID", FT_ALPHA, 13, B},
        {"Email_Address", FT_ALPHA, 101, 0, "", 0, 1},
        {"Email_To", FT_ALPHA, 101, B, "", 0, 1},
        {"Plain", FT_ALPHA, 101}},
       {},
       {{"Client_ID", FT_ALPHA, 13, B}, {"EMAIL_TO", FT_EMAIL, 45001, B}},
       {},
       {{"Email_Address", "20/45001/0"}, {"Email_To", "20/45001/2"}, {"Plain", "15/101/0"}},
       {},
       {"  Changing \"Email_Address\" field type from \"Alpha\" to \"E-Mail\".",
        "  Changing \"Email_Address\" field length from \"101\" to \"45001\".",
        "  Changing \"Email_To\" field type from \"Alpha\" to \"E-Mail\".",
        "  Changing \"Email_To\" field length from \"101\" to \"45001\"."}},
      {"a type change is logged and taken",
       {{"Phone", FT_ALPHA, 26, B}},
       {},
       {{"PHONE", FT_PHONE, 26, B}},
       {},
       {{"Phone", "19/26/2"}},
       {},
       {"  Changing \"Phone\" field type from \"Alpha\" to \"Phone\"."}},
      {"a user index follows its renamed field and is numbered on",
       {{"Email", FT_ALPHA, 40}, {"Code", FT_ALPHA, 8, B}},
       {{"ByEmail", IDX_ALLOW_DUPS, {"Email", "Entry Order"}}, {"Old_Builtin", BI, {"Code"}}},
       {{"EMAIL", FT_EMAIL, 101, B}, {"CODE", FT_ALPHA, 12, B}},
       {{"ByEmail", BI, {"EMAIL"}}},
       {{"Email_1", "15/40/0"}},
       {"ByEmail(3) EMAIL:0", "ByEmail_1(1) Email_1:32 Entry Order:0"},
       {"  Renaming field ID from \"Email\" to \"Email_1\".", "  Changing \"Code\" field length from \"8\" to \"12\".",
        "  Add Field \"EMAIL\"", "  Renaming index ID from \"ByEmail\" to \"ByEmail_1\".",
        "  Renaming segment 1 in \"ByEmail_1\" index from \"Email\" to \"Email_1\"."}},
      {"index flag 4 follows the last segment's field; a new built-in index is added",
       {{"Short_Text", FT_ALPHA, 9}, {"Long_Text", FT_ALPHA, 10}},
       {{"ByShort", 0, {"Long_Text", "Short_Text"}}, {"ByLong", IDX_KEY_TYPE_8, {"Short_Text", "Long_Text"}}},
       {{"KEY", FT_ALPHA, 10, B}},
       {{"Key_Index", BI, {"KEY"}}},
       {{"KEY", "15/10/2"}},
       {"Key_Index(3) KEY:0", "ByShort(0) Long_Text:0 Short_Text:0", "ByLong(4) Short_Text:0 Long_Text:0"},
       {"  Add Field \"KEY\"", "  Add Index \"Key_Index\""}},
      // Faults the merge must not make.
      {"a memo field keeps its memo type",
       {{"Notes", FT_MEMO, 2000, B}},
       {},
       {{"NOTES", FT_ALPHA, 60, B}},
       {},
       {{"Notes", "16/2000/2"}},
       {},
       {"  >>>Note: Did not change \"Notes\" field type from \"Memo\" to \"Alpha\"."}},
      {"a user index over a field the file lacks is left out, counted",
       {{"Code", FT_ALPHA, 8}},
       {{"ByGhost", IDX_ALLOW_DUPS, {"Code", "Ghost"}}, {"ByCode", IDX_ALLOW_DUPS, {"Code"}}},
       {},
       {},
       {{"Code", "15/8/0"}},
       {"ByCode(1) Code:0"},
       {"  Index \"ByGhost\" was removed: its field \"Ghost\" is not in the file."},
       1},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.title);
    auto o = def(c.oldFields, c.oldIndexes);
    auto n = def(c.newFields, c.newIndexes);
    FileDefObj out;
    // Starting at -1 means a row expecting 0 can pass only if the merge really delivered a count.
    int messages = -1;
    const std::vector<std::string> lines = merge(*o, *n, out, true, nullptr, &messages);
    // The order of lines matters too. In the lengths case the line for Notes comes after the one
    // for Code although Notes is declared first, in step with the physical order, where memo
    // fields stand last.
    EXPECT_EQ(lines, c.log);
    EXPECT_EQ(messages, c.messages);
    for (const auto& [name, want] : c.fields) EXPECT_EQ(describe(out, name), want) << name;
    // Every field of old and every built-in of new is there.
    EXPECT_EQ(out.getFldCount(), static_cast<int>(c.oldFields.size()) +
                                     static_cast<int>(std::count_if(c.newFields.begin(), c.newFields.end(),
                                                                    [&](const F& f) {
                                                                      // A new field adds to the count unless the old file
                                                                      // already has it as a built-in. In the first case
                                                                      // Client_ID matches a built-in and adds nothing,
                                                                      // while EMAIL meets only the firm's own Email and
                                                                      // adds one: 2 + 1 = 3 fields.
                                                                      return o->searchFldName(f.name) == nullptr ||
                                                                             (o->searchFldName(f.name)->flags & B) == 0;
                                                                    })));
    if (!c.indexes.empty()) {
      // Built-in indexes of the new definition come first, then the firm's. An old built-in index
      // that is missing from the new definition, such as Old_Builtin, vanishes without a log line.
      // Flag 4 depends on the last segment: ByLong ends on a field of length 10 and has it,
      // ByShort ends on length 9 and does not.
      EXPECT_EQ(indexList(out), c.indexes);
    }
    EXPECT_TRUE(out.hdrFlag(HDR_USER_DEFINED));
  }
}

TEST_F(NameConvTest, DefinitionOrderFollowsTheOldOneAndExtendedHeaderComesFromNew) {
  auto o = def({{"A", FT_ALPHA, 5}, {"Memo", FT_MEMO, 100}, {"B", FT_ALPHA, 5}});
  // Declared order of the old file: B, A, Memo.
  auto reordered = std::make_unique<FileDefObj>();
  {
    FldDefObj a, m, b;
    a.name = "A", a.type = FT_ALPHA, a.length = 5;
    m.name = "Memo", m.type = FT_MEMO, m.length = 100;
    b.name = "B", b.type = FT_ALPHA, b.length = 5;
    reordered->addNewField(a, -1, 0);
    reordered->addNewField(m, -1, 0);
    // Position 0 puts B first in the declared order although it is added last, so declared and
    // physical order differ and the test can tell which one the merge follows.
    reordered->addNewField(b, 0, 0);
  }
  ASSERT_EQ(reordered->defOrder(), (std::vector<std::string>{"B", "A", "Memo"}));
  auto n = def({{"NEWF", FT_ALPHA, 5, B}});
  n->setHdrFlag(HDR_EXTENDED, true);
  n->setHdrFlag(HDR_LARGE_FILE, true);
  n->setDescription("Client Related");
  FileDefObj out;
  merge(*reordered, *n, out, true);
  EXPECT_EQ(out.defOrder(), (std::vector<std::string>{"B", "A", "Memo", "NEWF"}));
  // Physical order is separate: A stays ahead of B as they were added, and the new field goes in
  // before Memo, because memo fields come after all others.
  EXPECT_EQ(out.physOrder(), (std::vector<std::string>{"A", "B", "NEWF", "Memo"}));
  EXPECT_TRUE(out.hdrFlag(HDR_EXTENDED));
  EXPECT_TRUE(out.hdrFlag(HDR_LARGE_FILE));
  EXPECT_EQ(out.getDescription(), "Client Related");
}

// With merge mode off the firm's field Own and its index ByOwn are dropped, nothing is logged, and
// the user-defined header flag stays clear.
TEST_F(NameConvTest, WithoutMergeModeTheResultIsExactlyTheNewDefinition) {
  auto o = def({{"Email", FT_ALPHA, 40}, {"Own", FT_ALPHA, 8}}, {{"ByOwn", 1, {"Own"}}});
  auto n = def({{"EMAIL", FT_EMAIL, 101, B}}, {{"Key_Index", BI, {"EMAIL"}}});
  n->setDescription("Rel. Party Category");
  FileDefObj out;
  const auto lines = merge(*o, *n, out, false);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(out.physOrder(), n->physOrder());
  EXPECT_EQ(indexList(out), indexList(*n));
  EXPECT_EQ(out.getDescription(), "Rel. Party Category");
  EXPECT_FALSE(out.hdrFlag(HDR_USER_DEFINED));
}

TEST_F(NameConvTest, NullArgumentsDoNothing) {
  auto n = def({{"EMAIL", FT_EMAIL, 101, B}});
  FileDefObj out;
  ConvLog log("merge.log");
  NameConvField fc;
  fc.setMergeMode(true);
  fc.convertFields(nullptr, n.get(), &out, &log);
  // Each of the three calls lacks exactly one argument: the old definition, the log, or the field
  // converter. The others are valid, so an empty result can only come from the check on the
  // missing one.
  fc.convertFields(n.get(), n.get(), &out, nullptr);
  NameConvIndex ic;
  ic.setMergeMode(true);
  ic.convertIndexes(n.get(), n.get(), &out, &log, nullptr);
  EXPECT_EQ(out.getFldCount(), 0);
  EXPECT_EQ(out.getIndexCount(), 0);
}

TEST_F(NameConvTest, NextNamesAndIndexRenamesCountFromTheOriginalName) {
  NameConvField fc;
  EXPECT_EQ(fc.getNextName("Name", 0), "Name_1");
  EXPECT_EQ(fc.getNextName("Name", 1), "Name_2");
  // A name that already ends in a number gets a second suffix. Counting on therefore means passing
  // the original name with a higher number, not the previous result.
  EXPECT_EQ(fc.getNextName("Name_1", 0), "Name_1_1");
  // Two user indexes whose names are taken by built-in ones, one of them
  // also by a built-in "_1".
  auto o = def({{"A", FT_ALPHA, 5}}, {{"Idx", 1, {"A"}}, {"Other", 1, {"A"}}});
  auto n = def({}, {{"IDX", BI, {"Entry Order"}}, {"IDX_1", BI, {"Entry Order"}}, {"OTHER", BI, {"Entry Order"}}});
  NameConvIndex ic;
  ic.setMergeMode(true);
  // The map alone is built here, without converting. Idx finds IDX_1 taken by a built-in index and
  // moves on to Idx_2; Other finds Other_1 free. Lookup ignores case, but the new name keeps the
  // old spelling.
  ic.buildTransMap(*o, *n);
  std::string t;
  ASSERT_TRUE(ic.transName("idx", t));
  EXPECT_EQ(t, "Idx_2");
  ASSERT_TRUE(ic.transName("OTHER", t));
  EXPECT_EQ(t, "Other_1");
  // A is a field and no index was renamed from it, so the lookup reports false.
  EXPECT_FALSE(ic.transName("A", t));
}

// A field converter whose rename map is never filled: the firm's field then
// still meets the built-in one of the same name.
class NoMapField : public NameConvField {
 public:
  // With the maps emptied no rename is planned in advance, so the collision has to be caught while
  // the fields themselves are being merged.
  void buildTransMap(const FileDefObj&, const FileDefObj&) override { clearMaps(); }
};

TEST_F(NameConvTest, AFieldStillMeetingABuiltInNameIsNumberedOnNeverDuplicated) {
  auto o = def({{"Email", FT_ALPHA, 40}, {"Email_1", FT_ALPHA, 10}}, {{"ByEmail", 1, {"Email"}}});
  auto n = def({{"EMAIL", FT_EMAIL, 101, B}});
  FileDefObj out;
  NoMapField fc;
  const auto lines = merge(*o, *n, out, true, &fc);
  // Email_1 is already one of the firm's fields, hence Email_2. The index segment must follow this
  // late rename as well, while ByEmail keeps its name because no built-in index claims it.
  EXPECT_EQ(lines, (std::vector<std::string>{"  Renaming field ID from \"Email\" to \"Email_2\".", "  Add Field \"EMAIL\"",
                                             "  Renaming segment 1 in \"ByEmail\" index from \"Email\" to \"Email_2\"."}));
  EXPECT_EQ(describe(out, "Email_2"), "15/40/0");
  EXPECT_EQ(describe(out, "Email_1"), "15/10/0");
  EXPECT_EQ(describe(out, "EMAIL"), "20/101/2");
  EXPECT_EQ(out.getFldCount(), 3);
  // The merged definition can be laid out.
  out.staticFileInit();
  EXPECT_TRUE(out.hasEngineIndexes());
}

}  // namespace
}  // namespace vr::test
