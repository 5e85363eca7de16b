// The stored definition: layout, round trip, damaged resources, and the
// change classification that decides how a file is converted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/vrmemio.h"
#include "data/vrdefres.h"
#include "data/vrfiledef.h"
#include "defs_fixture.h"
#include "platform/vrle.h"

namespace vr {
namespace {

using test::addField;
using Bytes = std::vector<uint8_t>;

// The variations of one layout that the change classification tells apart.
struct Variant {
  // The defaults are the reference layout. Each case of the classification test changes one or two
  // of these members and leaves the rest, so the result can be put down to that change alone.
  std::string clientField = "Client_ID";
  std::string nameField = "Name";
  int nameLen = 30;
  std::string nameLabel = "Name";
  int amountType = FT_MONEY;
  std::string description = "Fees";
  std::string indexDescription = "Client/Entry Order";
  bool transaction = true;
  bool extended = false;
  bool large = false;
  bool userDefined = false;
  bool extraField = false;
  bool extraIndex = false;
  bool conditionalIndex = false;
};

// Fills def with five fields and one index, plus whatever v switches on, and then computes the
// offsets. Declared order is client, name, Notes, Amount, Client_Name. Notes is a Memo and so goes
// last in physical order, which makes the two orders differ; NoStoredOrderMeansPhysicalOrder
// relies on that.
void build(FileDefObj& def, const Variant& v = Variant()) {
  def.setDescription(v.description);
  def.setHdrFlag(HDR_TRANSACTION, v.transaction);
  def.setHdrFlag(HDR_EXTENDED, v.extended);
  def.setHdrFlag(HDR_LARGE_FILE, v.large);
  def.setHdrFlag(HDR_USER_DEFINED, v.userDefined);
  // One template serves all the fields. addNewField clears its name but keeps its type, so each
  // block below sets its own type before adding; a forgotten type would silently repeat the
  // previous one.
  FldDefObj f;
  f.type = FT_CLIENT_ID;
  f.name = v.clientField;
  f.label = "Client ID";
  f.setFlagBit1(1);
  f.setRequired(1);
  def.addNewField(f, -1, 0);
  f.type = FT_ALPHA;
  f.name = v.nameField;
  f.length = v.nameLen;
  f.label = v.nameLabel;
  f.setFlagBit10(1);
  f.validValues = {"Dr.", "Miss", "Mr."};
  def.addNewField(f, -1, 0);
  f.type = FT_MEMO;
  f.name = "Notes";
  f.length = 2000;
  def.addNewField(f, -1, 0);
  f.type = v.amountType;
  f.name = "Amount";
  f.minValue = "-999.99";
  f.maxValue = "9999.99";
  f.setAudited(1);
  def.addNewField(f, -1, 0);
  f.type = FT_ALPHA;
  f.name = "Client_Name";
  f.length = 40;
  // The virtual field refers to the client field by name, so it has to follow v.clientField.
  // Otherwise the "indexed field renamed" case would leave this reference on the old name.
  f.virtFldName = v.clientField;
  f.srcFldName = "Name";
  f.lookupFile = 0;
  f.setVirtual(1);
  def.addNewField(f, -1, 0);
  if (v.extraField) addField(def, "Extra", FT_SHORT);
  IndexDefObj idx;
  idx.setAllowDups(1);
  idx.setFlagBit1(1);
  idx.name = "Client/Seq";
  idx.description = v.indexDescription;
  def.addNewIndex(idx);
  def.addNewIndexSegment(v.clientField.c_str(), 0, 0);
  // No field here is called "Entry Order", yet setOffsetsIFIL accepts the segment. Compare the
  // segment "Missing" in the quiet read test, which makes the read fail.
  def.addNewIndexSegment("Entry Order", 0, 0);
  if (v.extraIndex) {
    def.addNewIndex(0, "Amount");
    def.addNewIndexSegment("Amount", 0, 1);
  }
  // Added last, so this is index 3 when extraIndex is set too and index 2 otherwise. The round
  // trip test sets both and fetches the condition by number 3.
  if (v.conditionalIndex) {
    idx.setFlagBit3(1);
    idx.name = "Open";
    idx.condition = "Amount > 0";
    def.addNewIndex(idx);
    def.addNewIndexSegment("Notes", 20, 0);
  }
  // A failed ASSERT returns from build only, and the calling test goes on with a definition that
  // has no computed layout. When several checks fail in one test, look at this one first.
  ASSERT_TRUE(def.setOffsetsIFIL());
}

// A file object's definition resource, kept in memory.
class MemResFile : public DefResourceFile {
 public:
  // A failing read leaves data as the caller passed it and returns readResult unchanged. The
  // attempt is counted either way.
  int readDefResource(Bytes& data) override {
    ++reads;
    if (readResult != 0) return readResult;
    data = stored;
    return 0;
  }
  // The bytes are kept and the write is counted even when writeOk makes the call report failure.
  bool writeDefResource(const Bytes& data) override {
    ++writes;
    stored = data;
    return writeOk;
  }
  // The name has to turn up in the report of an unreadable resource, where the test looks for
  // "FileName: axfee.dat".
  std::string defFileName() const override { return "axfee.dat"; }
  bool defQuiet() const override { return quiet; }
  bool defReadOnly() const override { return readOnly; }
  void setDefStatus(int s) override { status = s; }

  Bytes stored;
  // 0 hands out the stored bytes. The tests also use 408 for a file that has no resource yet,
  // which resFileInit accepts, and 35 for a read error, which it does not.
  int readResult = 0;
  bool writeOk = true;
  bool quiet = false;
  bool readOnly = false;
  // Last value passed to setDefStatus. It stays 0 unless the definition code marks the file, so a
  // test can tell a marked file from a reported one.
  int status = 0;
  int reads = 0;
  int writes = 0;
};

class DefResTest : public test::DefsTest {
 protected:
  // Reads bytes into a fresh definition; expects exactly `reports` new
  // 2005 reports.
  bool readBack(FileDefObj& def, const Bytes& b, int reports = 0) {
    // The count runs over the whole test, so only the difference belongs to this read.
    const int before = corruptReports();
    allowReports(reports);
    const bool ok = def.readDefFromMem(b.data(), b.size());
    // Checks the exact number, so a missing report fails as well as an extra one. It is an EXPECT
    // because gtest's ASSERT macros return without a value and cannot be used in a function that
    // returns bool.
    EXPECT_EQ(corruptReports() - before, reports);
    return ok;
  }
};

// The 57 bytes are the marker (4), format (4), header length (4), version text (4 + 15), two empty
// texts (5 each), the flags (4), and the field, index and order counts (4 each).
TEST_F(DefResTest, EmptyDefinitionTakesOneBlock) {
  FileDefObj def;
  const Bytes b = def.writeDefToMem();
  EXPECT_EQ(b.size(), 57u);
  // The stored length is a multiple of 2048 and greater than the data, not merely equal to it:
  // 2047 bytes still fit one block, while exactly 2048 take a second.
  EXPECT_EQ(defResLength(57), 2048);
  EXPECT_EQ(defResLength(2047), 2048);
  EXPECT_EQ(defResLength(2048), 4096);
  EXPECT_EQ(le::getI32(b.data() + 0), -1);
  EXPECT_EQ(le::getI32(b.data() + 4), 1);
  // The header length counts from offset 4, itself included, up to the end of the flags: 4 + 4 +
  // 19 + 5 + 5 + 4 = 41, of which 14 are the characters of the version text.
  EXPECT_EQ(le::getI32(b.data() + 8), 27 + 14);

  MemResFile file;
  ASSERT_TRUE(def.writeDefToFile(file));
  EXPECT_TRUE(def.isStored());
  ASSERT_EQ(file.stored.size(), 2048u);
  EXPECT_EQ(Bytes(file.stored.begin(), file.stored.begin() + 57), b);
  // The rest of the block must be zeros, not leftover memory. ASSERT stops at the first wrong byte
  // instead of printing up to 1991 failures.
  for (size_t i = 57; i < 2048; ++i) ASSERT_EQ(file.stored[i], 0) << i;
}

// Pins the byte offsets, since files already written depend on them. Each text is a 4-byte length
// that counts the closing NUL, followed by the characters and the NUL.
TEST_F(DefResTest, HeaderLayoutOfTheSupportLogExample) {
  FileDefObj def;
  def.setDescription("Support Log");
  def.setHdrFlag(HDR_EXTENDED, true);
  def.setHdrFlag(HDR_USER_DEFINED, true);
  const Bytes b = def.writeDefToMem();
  // The 41 bytes of an empty definition's header plus the 11 characters of "Support Log".
  EXPECT_EQ(le::getI32(b.data() + 8), 52);
  EXPECT_EQ(le::getI32(b.data() + 12), 15);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[16])), kDefVersion);
  EXPECT_EQ(le::getI32(b.data() + 31), 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[35])), "Support Log");
  EXPECT_EQ(le::getI32(b.data() + 47), 1);  // the reserved text
  EXPECT_EQ(b[51], 0);
  // HDR_TRANSACTION is expected although the test does not set it: a new definition starts with
  // that flag on.
  EXPECT_EQ(le::getI32(b.data() + 52),
            static_cast<int32_t>(HDR_EXTENDED | HDR_TRANSACTION | HDR_USER_DEFINED));
  EXPECT_EQ(le::getI32(b.data() + 56), 0);  // field count
}

TEST_F(DefResTest, RoundTripKeepsEveryStoredAttribute) {
  // Both header forms are tried, because the extended one adds header fields and moves the offsets
  // of the record's own fields.
  for (bool extended : {false, true}) {
    FileDefObj def;
    Variant v;
    v.extended = extended;
    v.large = true;
    v.conditionalIndex = true;
    v.extraIndex = true;
    build(def, v);
    FileDefObj back;
    ASSERT_TRUE(readBack(back, def.writeDefToMem()));
    // Compared in both directions, since compareToNew is not symmetric: adding a conditional index
    // counts as 3 but removing one as 2.
    EXPECT_EQ(back.compareToNew(def), 0);
    EXPECT_EQ(def.compareToNew(back), 0);
    EXPECT_EQ(back.getVersion(), kDefVersion);
    EXPECT_EQ(back.getDescription(), "Fees");
    EXPECT_EQ(back.hdrFlags(), def.hdrFlags());
    EXPECT_EQ(back.physOrder(), def.physOrder());
    EXPECT_EQ(back.defOrder(), def.defOrder());
    EXPECT_TRUE(back.isStored());
    EXPECT_EQ(back.getRecLen(), def.getRecLen());
    EXPECT_EQ(back.getVarLenCount(), 1);
    // Header field objects exist after the read just for the extended form; the reader has to
    // create them itself, as they are not among the stored fields counted here.
    EXPECT_EQ(back.hdrFld(0) != nullptr, extended);
    for (int i = 1; i <= def.getFldCount(); ++i) {
      const FldDefObj* a = def.getFldPhy(i);
      const FldDefObj* c = back.getFldPhy(i);
      EXPECT_EQ(a->compare(*c), 0) << a->name;
      EXPECT_EQ(c->offset, a->offset) << a->name;
      EXPECT_EQ(c->physNo, i);
      // Fields must point to the definition that read them. A pointer to def would dangle once def
      // is gone.
      EXPECT_EQ(c->owner, &back);
    }
    // Starts at 0 because the engine description has an entry before that of index 1, so
    // getIndexCount() + 1 entries are compared.
    for (int n = 0; n <= def.getIndexCount(); ++n) {
      EXPECT_EQ(back.ctIndex(n).ikeylen, def.ctIndex(n).ikeylen) << n;
      EXPECT_EQ(back.ctIndex(n).inumseg, def.ctIndex(n).inumseg) << n;
    }
    EXPECT_EQ(back.getIndDef(3)->condition, "Amount > 0");
    // Written again, the bytes are the same.
    EXPECT_EQ(back.writeDefToMem(), def.writeDefToMem());
  }
}

TEST_F(DefResTest, UnstampedResources) {
  FileDefObj def;
  build(def);
  // These two types are read differently from an unstamped file, which is what the test is about;
  // build has neither of them.
  addField(def, "Mail", FT_EMAIL, 80);
  addField(def, "Task", FT_TASK_CODE);
  ASSERT_TRUE(def.setOffsetsIFIL());
  const Bytes stamped = def.writeDefToMem();
  FileDefObj fromStamped;
  ASSERT_TRUE(readBack(fromStamped, stamped));
  EXPECT_EQ(fromStamped.getFldDef("Mail")->type, FT_EMAIL);
  EXPECT_EQ(fromStamped.getFldLen("Task"), 7);

  // Without the header the field count comes first.
  const size_t countAt = 4 + static_cast<size_t>(le::getI32(stamped.data() + 8));
  // Cutting off marker and header makes the first word the field count, here 7, where a stamped
  // resource has -1. The reader tells the two forms apart by that word.
  const Bytes unstamped(stamped.begin() + static_cast<std::ptrdiff_t>(countAt), stamped.end());
  FileDefObj old;
  // Both values differ from a new definition's defaults. An unstamped resource has no header to
  // supply them, so the read must leave them alone.
  old.setDescription("Kept");
  old.setHdrFlag(HDR_TRANSACTION, false);
  ASSERT_TRUE(readBack(old, unstamped));
  EXPECT_EQ(old.getVersion(), "");
  EXPECT_EQ(old.getDescription(), "Kept");
  EXPECT_FALSE(old.hdrFlag(HDR_TRANSACTION));
  EXPECT_EQ(old.getFldDef("Mail")->type, FT_ALPHA);  // old files keep addresses as fixed text
  EXPECT_EQ(old.getFldLen("Task"), 5);               // and 5-byte Task Codes
  EXPECT_TRUE(old.isUnstamped());
  EXPECT_EQ(old.getFldCount(), def.getFldCount());
  // A copy of an old definition describes the same old file.
  FileDefObj copy;
  // Computing the layout again must not widen Task to 7 bytes, so the assignment has to carry over
  // the unstamped state and not just the empty version text.
  copy = old;
  ASSERT_TRUE(copy.setOffsetsIFIL());
  EXPECT_EQ(copy.getFldLen("Task"), 5);

  // Marker 0: an empty unstamped definition.
  const Bytes zero(16, 0);
  FileDefObj empty;
  ASSERT_TRUE(readBack(empty, zero));
  EXPECT_EQ(empty.getFldCount(), 0);
  EXPECT_EQ(empty.getVersion(), "");
}

TEST_F(DefResTest, LaterHeaderFormatsAreSteppedOver) {
  FileDefObj def;
  def.setDescription("Fees");
  Bytes b = def.writeDefToMem();
  // Format 2 with six more header bytes after the flags word.
  le::put32(b.data() + 4, 2);
  // The header length goes from 45 to 51, which moves the expected field count from offset 49 to
  // 55. The reader must find it through this length, not by adding up the parts it knows.
  le::put32(b.data() + 8, le::getI32(b.data() + 8) + 6);
  const size_t flagsEnd = 4 + 27 + 14 + 4;
  // The bytes are nonzero on purpose: a reader that ignored the header length would take 9, 9, 9,
  // 9 for the field count and fail.
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(flagsEnd), {9, 9, 9, 9, 9, 9});
  FileDefObj back;
  ASSERT_TRUE(readBack(back, b));
  EXPECT_EQ(back.getDescription(), "Fees");
  EXPECT_EQ(back.getFldCount(), 0);
}

TEST_F(DefResTest, NoStoredOrderMeansPhysicalOrder) {
  FileDefObj def;
  build(def);
  Bytes b = def.writeDefToMem();
  size_t names = 0;
  // Each name in the stored order takes a 4-byte length, its characters and a NUL, hence 5 + size.
  // The names end the resource, so the order count is found by going back from the end.
  for (const std::string& n : def.defOrder()) names += 5 + n.size();
  const size_t orderAt = b.size() - names - 4;
  // Guards the arithmetic above. If the format gained anything after the order, the test would
  // stop here instead of overwriting some other number.
  ASSERT_EQ(le::getI32(b.data() + orderAt), def.getFldCount());
  le::put32(b.data() + orderAt, 0);
  b.resize(orderAt + 4);
  FileDefObj back;
  ASSERT_TRUE(readBack(back, b));
  EXPECT_EQ(back.defOrder(), back.physOrder());
  // Shows that the fixture can tell the two apart: Notes is third in declared order and last in
  // physical order.
  EXPECT_NE(back.defOrder(), def.defOrder());
}

TEST_F(DefResTest, EveryTruncationIsReportedOnceAndLeavesTheDefinitionEmpty) {
  FileDefObj def;
  Variant v;
  v.conditionalIndex = true;
  build(def, v);
  const Bytes whole = def.writeDefToMem();
  // Length 0 is included. The data() of an empty vector may be null, so the reader has to check
  // the size before it looks at the first word.
  for (size_t len = 0; len < whole.size(); ++len) {
    // Exactly as long as the stored bytes: a reader that goes past them
    // reads past this buffer.
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
    FileDefObj back;
    // The stored description is "Fees". Finding "Before" afterwards shows that header values are
    // not taken over from a resource that fails later on, even when the header itself was whole.
    back.setDescription("Before");
    ASSERT_FALSE(readBack(back, cut, 1)) << len;
    EXPECT_EQ(back.getFldCount(), 0) << len;
    EXPECT_EQ(back.getIndexCount(), 0) << len;
    EXPECT_TRUE(back.physOrder().empty()) << len;
    EXPECT_EQ(back.getDescription(), "Before") << len;
    EXPECT_FALSE(back.isStored()) << len;
  }
}

TEST_F(DefResTest, DamagedCountsAndLengthsAreReported) {
  FileDefObj def;
  build(def);
  const Bytes whole = def.writeDefToMem();
  // The header length counts from offset 4, so this is the offset of the field count.
  const size_t hdrEnd = 4 + static_cast<size_t>(le::getI32(whole.data() + 8));
  // Where the first field's name text starts: six numbers after the count.
  const size_t firstNameAt = hdrEnd + 4 + 24;
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  const Case cases[] = {
      {"field count too large", hdrEnd, 0x7FFFFFFF},
      {"field count a little too large", hdrEnd, 100},
      {"negative field count", hdrEnd, -7},
      {"header length past the end", 8, 100000},
      {"header length negative", 8, -20},
      {"text length past the end", firstNameAt, 5000},
      {"text length negative", firstNameAt, -2},
      {"text length zero", firstNameAt, 0},
      {"version text length past the end", 12, 0x40000000},
  };
  // The count 0x7FFFFFFF would overflow a size computed from it, while 100 is harmless in
  // arithmetic but more than the bytes can hold. A text length of 0 is damage too, because even an
  // empty text is stored with length 1 for its NUL.
  for (const Case& c : cases) {
    Bytes b = whole;
    le::put32(b.data() + c.at, c.value);
    FileDefObj back;
    EXPECT_FALSE(readBack(back, b, 1)) << c.what;
    EXPECT_EQ(back.getFldCount(), 0) << c.what;
  }

  // Index and order counts at the end of the resource.
  size_t names = 0;
  for (const std::string& n : def.defOrder()) names += 5 + n.size();
  const size_t orderAt = whole.size() - names - 4;
  Bytes b = whole;
  le::put32(b.data() + orderAt, 1000);
  FileDefObj back;
  EXPECT_FALSE(readBack(back, b, 1));
  // The message must name the count, which shows that 1000 was rejected as a number and not
  // discovered by running out of bytes.
  EXPECT_NE(lastMessage().find("Field order count 1000"), std::string::npos) << lastMessage();
}

TEST_F(DefResTest, EveryDamagedByteIsReadSafelyOrReported) {
  FileDefObj def;
  Variant v;
  v.conditionalIndex = true;
  v.extended = true;
  build(def, v);
  const Bytes whole = def.writeDefToMem();
  for (size_t at = 0; at < whole.size(); ++at) {
    // Flipping the top bit turns small numbers negative or very large, depending on the byte's
    // place; 0xFF gives extreme values and, in all four bytes, the header marker.
    for (uint8_t value : {static_cast<uint8_t>(whole[at] ^ 0x80), static_cast<uint8_t>(0xFF)}) {
      // Skips bytes that are 0xFF already, such as the four of the marker, as they would leave the
      // resource undamaged and prove nothing.
      if (value == whole[at]) continue;
      Bytes b = whole;
      b[at] = value;
      FileDefObj back;
      const int before = corruptReports();
      allowReports(1);  // at most one report: the reader stops at the first fault
      if (back.readDefFromMem(b.data(), b.size())) {
        EXPECT_EQ(corruptReports(), before) << at;
        // What was accepted describes records that fit their length.
        for (const std::string& name : back.physOrder()) {
          const FldDefObj* f = back.searchFldName(name);
          ASSERT_NE(f, nullptr) << at;
          // Virtual and variable-length fields are left out, because they are not held to the
          // fixed part of the record that getRecLen measures.
          if (!f->isVirtual() && !f->isVariableLength()) {
            EXPECT_LE(f->offset + f->length, back.getRecLen()) << at << " " << name;
          }
        }
      } else {
        EXPECT_EQ(corruptReports(), before + 1) << at;
        EXPECT_EQ(back.getFldCount(), 0) << at;
      }
    }
  }
}

// The result is the heaviest change found: 0 none, 1 texts or the user-definable flag, 2 indexes
// or the transaction flag, 3 record layout, file form or a new conditional index. A label change
// together with a new index therefore gives 2, and a rename together with a longer field gives 3.
TEST_F(DefResTest, ChangeClassification) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*change)(Variant&);
    int expected;
  };
  const Case cases[] = {
      {"nothing", [](Variant&) {}, 0},
      {"description only", [](Variant& v) { v.description = "Fee Transactions"; }, 1},
      {"label only", [](Variant& v) { v.nameLabel = "Full Name"; }, 1},
      {"field nobody indexes renamed", [](Variant& v) { v.nameField = "Full_Name"; }, 1},
      {"index description only", [](Variant& v) { v.indexDescription = "Client"; }, 1},
      {"user-definable flag", [](Variant& v) { v.userDefined = true; }, 1},
      {"indexed field renamed", [](Variant& v) { v.clientField = "Client_No"; }, 2},
      {"ordinary index added", [](Variant& v) { v.extraIndex = true; }, 2},
      {"label changed and index added", [](Variant& v) { v.nameLabel = "x"; v.extraIndex = true; }, 2},
      {"transaction flag only", [](Variant& v) { v.transaction = false; }, 2},
      {"conditional index added", [](Variant& v) { v.conditionalIndex = true; }, 3},
      {"renamed and longer", [](Variant& v) { v.nameField = "Full_Name"; v.nameLen = 40; }, 3},
      {"longer", [](Variant& v) { v.nameLen = 31; }, 3},
      {"type changed", [](Variant& v) { v.amountType = FT_NUMBER; }, 3},
      {"field added", [](Variant& v) { v.extraField = true; }, 3},
      {"extended header", [](Variant& v) { v.extended = true; }, 3},
      {"large file", [](Variant& v) { v.large = true; }, 3},
  };
  FileDefObj oldDef;
  build(oldDef);
  // The old definition as the conversion sees it: read from the file.
  FileDefObj stored;
  ASSERT_TRUE(readBack(stored, oldDef.writeDefToMem()));
  for (const Case& c : cases) {
    // A fresh Variant for each case, so changes do not add up from one case to the next.
    Variant v;
    c.change(v);
    FileDefObj newDef;
    build(newDef, v);
    EXPECT_EQ(stored.compareToNew(newDef), c.expected) << c.what;
  }
  // Removing an index is an index change; removing a conditional one too.
  Variant more;
  more.extraIndex = true;
  more.conditionalIndex = true;
  FileDefObj richer;
  build(richer, more);
  // Two indexes disappear, one of them conditional, and the answer is 2. Adding the same
  // conditional index gives 3 in the table above, so the order of the operands matters.
  EXPECT_EQ(richer.compareToNew(oldDef), 2);
}

TEST_F(DefResTest, FileInitStoresStaticLayoutsAndReadsStoredOnes) {
  class FeeDef : public FileDefObj {
   public:
    void addFieldsIndexes() override {
      Variant v;
      build(*this, v);
    }
  };
  MemResFile file;
  // A new file: no resource yet (408) gives the compiled layout.
  file.readResult = 408;
  FileDefObj fromOld;
  // A missing resource is not an error: the call succeeds and the definition keeps the layout its
  // class declares.
  ASSERT_TRUE(fromOld.resFileInit(file));
  EXPECT_EQ(fromOld.getFldCount(), 0);  // the base layout has no fields

  FeeDef layout;
  // Prepares the engine indexes and empties the version text. fileInit then stores this layout,
  // although readResult is still 408, and sets the version.
  layout.staticFileInit();
  ASSERT_TRUE(layout.hasEngineIndexes());
  EXPECT_EQ(layout.getVersion(), "");
  ASSERT_TRUE(layout.fileInit(file));
  EXPECT_EQ(file.writes, 1);
  EXPECT_EQ(layout.getVersion(), kDefVersion);
  EXPECT_TRUE(layout.isStored());
  ASSERT_TRUE(layout.fileInit(file));
  EXPECT_EQ(file.writes, 1);  // stored once per process

  file.readResult = 0;
  FileDefObj opened;
  // A plain FileDefObj declares no fields, so whatever it holds after this call came from the
  // bytes that layout stored.
  ASSERT_TRUE(opened.fileInit(file));
  EXPECT_EQ(opened.compareToNew(layout), 0);
  EXPECT_EQ(opened.getVersion(), kDefVersion);
  EXPECT_TRUE(opened.isStored());
  EXPECT_TRUE(ui.reports.empty());
}

// A file opened for reading its definition only is never written: a
// prepared layout that is not stored yet stays unstored, with its version
// text still empty, until a full open stamps and stores it.
TEST_F(DefResTest, DefinitionOnlyFileIsNeverWritten) {
  class FeeDef : public FileDefObj {
   public:
    void addFieldsIndexes() override { build(*this); }
  };
  MemResFile file;
  file.readOnly = true;
  FeeDef layout;
  layout.staticFileInit();
  ASSERT_TRUE(layout.hasEngineIndexes());
  // Success without a write: the layout can be used, and the empty version with isStored() false
  // leaves the storing to a later open.
  EXPECT_TRUE(layout.fileInit(file));
  EXPECT_EQ(file.writes, 0);
  EXPECT_FALSE(layout.isStored());
  EXPECT_EQ(layout.getVersion(), "");

  file.readOnly = false;
  // The same object is initialised again. Had the first call marked it as stored, this one would
  // skip the write and the file would never get its definition.
  ASSERT_TRUE(layout.fileInit(file));
  EXPECT_EQ(file.writes, 1);
  EXPECT_TRUE(layout.isStored());
  EXPECT_EQ(layout.getVersion(), kDefVersion);
  EXPECT_TRUE(ui.reports.empty());
}

TEST_F(DefResTest, UnreadableResourceIsReportedOrQuietlyMarked) {
  MemResFile file;
  file.readResult = 35;  // a read error the file object reported already
  FileDefObj def;
  allowReports(1);
  EXPECT_FALSE(def.resFileInit(file));
  ASSERT_EQ(corruptReports(), 1);
  EXPECT_NE(lastMessage().find("FileName: axfee.dat"), std::string::npos) << lastMessage();

  file.quiet = true;
  FileDefObj quiet;
  // A quiet file gets status 53 in place of a report, and the call still fails, so the caller
  // learns of the fault both ways.
  EXPECT_FALSE(quiet.resFileInit(file));
  EXPECT_EQ(file.status, 53);
  EXPECT_EQ(corruptReports(), 1);

  // Damaged bytes: reported; a quiet file is only marked.
  FileDefObj src;
  build(src);
  file.readResult = 0;
  file.stored = src.writeDefToMem();
  file.stored.resize(file.stored.size() / 2);
  file.quiet = false;
  // Reset, as the quiet read above left 53 here. Only then does the 0 checked below show that a
  // reported fault does not mark the file.
  file.status = 0;
  FileDefObj damaged;
  allowReports(1);
  EXPECT_FALSE(damaged.resFileInit(file));
  EXPECT_EQ(corruptReports(), 2);
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(damaged.getFldCount(), 0);

  file.quiet = true;
  FileDefObj quietDamaged;
  allowReports(1);  // should it report anyway, the test goes on to count it
  EXPECT_FALSE(quietDamaged.resFileInit(file));
  EXPECT_EQ(corruptReports(), 2);
  EXPECT_EQ(file.status, 53);
  EXPECT_EQ(quietDamaged.getFldCount(), 0);
}

// A file object opened to report no errors reads its stored definition
// quietly: the read fails wherever a reported read fails, leaves the
// definition empty and reports nothing, whether the fault is in the bytes
// or in the layout they describe.
TEST_F(DefResTest, QuietReadFailsWhereAReportedOneDoesAndReportsNothing) {
  struct Damaged {
    std::string what;
    Bytes bytes;
    // False for single changed bytes, since some of them, such as a letter in a label, still give
    // a readable definition. For those the test only asks that both reads agree.
    bool mustFail;
  };
  std::vector<Damaged> damaged;
  FileDefObj def;
  Variant v;
  v.conditionalIndex = true;
  v.extended = true;
  build(def, v);
  const Bytes whole = def.writeDefToMem();
  for (size_t at = 0; at < whole.size(); ++at) {
    for (uint8_t value : {static_cast<uint8_t>(whole[at] ^ 0x80), static_cast<uint8_t>(0xFF)}) {
      if (value == whole[at]) continue;
      Bytes b = whole;
      b[at] = value;
      damaged.push_back({"byte " + std::to_string(at) + " = " + std::to_string(value), b, false});
    }
  }
  damaged.push_back({"cut short",
                     Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)),
                     true});
  {
    // The bytes of these two are well formed. setOffsetsIFIL is not called on them, so the fault
    // first shows when the reader computes the layout, after all the bytes were accepted.
    FileDefObj missingField;
    addField(missingField, "A", FT_SHORT);
    missingField.addNewIndex(0, "X");
    missingField.addNewIndexSegment("Missing", 0, 0);
    damaged.push_back({"index segment names no field", missingField.writeDefToMem(), true});
    FileDefObj unknownType;
    addField(unknownType, "A", 39, 4);
    unknownType.addNewIndex(0, "X");
    unknownType.addNewIndexSegment("A", 0, 0);
    damaged.push_back({"indexed field of an unknown type", unknownType.writeDefToMem(), true});
  }
  for (const auto& [what, b, mustFail] : damaged) {
    // This read is the reference. It runs first, and the count is taken after it, so its report is
    // not charged to the quiet read.
    FileDefObj reported;
    allowReports(1);
    const bool reportedOk = reported.readDefFromMem(b.data(), b.size());
    if (mustFail) {
      EXPECT_FALSE(reportedOk) << what;
    }
    const int before = corruptReports();
    FileDefObj quiet;
    allowReports(1);  // should it report anyway, the test goes on to count it
    // The third argument asks for the quiet read; readBack leaves it out and gets the reporting
    // one.
    const bool quietOk = quiet.readDefFromMem(b.data(), b.size(), true);
    EXPECT_EQ(quietOk, reportedOk) << what;
    EXPECT_EQ(corruptReports(), before) << what;
    if (!quietOk) {
      EXPECT_EQ(quiet.getFldCount(), 0) << what;
      EXPECT_FALSE(quiet.isStored()) << what;
    }
  }
}

}  // namespace
}  // namespace vr
