// Virtual fields (resolved through a lookup file, never written), the
// field-object array of a file definition, the copy operations and the key
// segments.
#include <cstring>

#include "data/vrbuildkey.h"
#include "data/vrfiledef.h"
#include "support/scriptedui.h"
#include "fieldstest.h"

namespace vr::test {
namespace {

// Runs the writing operations of a virtual field of each usable type code against a record filled
// with one byte value, then checks that every byte is unchanged.
TEST(FieldsVirtual, NoOperationWritesIntoTheRecordHeader) {
  applyClientIdSettings('N', 2);
  applyGLAccountFormat(6.2);
  applyAPVendorFormat(6.2);
  for (int type = 0; type < kFldTypeCount; ++type) {
    // The body dereferences the created object, and unused codes such as 30 and 31 get none (see
    // FieldsArray).
    if (type >= 30 && type <= 33) continue;
    SCOPED_TRACE(fldTypeNames[type]);
    FldDefObj def = makeDef(type, 20, 0);
    def.setVirtual(1);
    // At offset 0 a stray write would land on the record's first bytes.
    def.offset = 0;
    def.defaultValue = "1";
    TestRecord rec(64);
    // A nonzero fill, so that clearing to zeros would show as well as written text.
    std::memset(rec.bytes.data(), 0xAB, rec.bytes.size());
    std::unique_ptr<BaseFldObj> f(createFldObj(&def));
    f->bindToRecord(&rec);
    f->setFromStr("12345");
    f->clear();
    f->setDefault();
    Alpha src(nullptr);
    src.setFromStr("9");
    f->copyFromAsText(&src);
    f->copyFrom(&src);
    if (auto* d = dynamic_cast<Date*>(f.get())) d->setToCurrent();
    if (auto* t = dynamic_cast<Time*>(f.get())) t->setToCurrent();
    f->validate("123");  // a client id stores what it validates
    for (size_t i = 0; i < rec.bytes.size(); ++i) {
      // Without the cast, a signed char would hold 0xAB as -85 and never equal 171.
      ASSERT_EQ(static_cast<unsigned char>(rec.bytes[i]), 0xAB) << "byte " << i;
    }
  }
}

// A virtual field finds its link field in rec by name, the link's text is searched in the lookup
// file, and the answer is read from the named field of the source record.
class FieldsVirtualLookup : public ::testing::Test {
 protected:
  FieldsVirtualLookup()
      : linkDef(makeDef(FT_CLIENT_ID, 0, 10)),
        nameDef(makeDef(FT_ALPHA, 30, 10)),
        feeDef(makeDef(FT_MONEY, 0, 40)),
        link(&linkDef),
        srcName(&nameDef),
        srcFee(&feeDef) {
    applyClientIdSettings('N', 2);
    linkDef.name = "Client_ID";
    rec.add("Client_ID", &link);
    source.add("Name", &srcName);
    source.add("Fee", &srcFee);
    srcName.setFromStr("Smith");
    srcFee.setFromStr("12.50");
    // The key is the id as the link field formats it: two decimals, right-aligned in 12
    // characters, so "123" finds this record.
    file.records["      123.00"] = &source;
    // The link gets the address of slot, not the file, so a test can attach the file later by
    // assigning slot.
    link.setLookupRef(&slot);
  }
  // The definition is kept in defs because the field refers to it. Each one is allocated
  // separately, so its address holds when the vector grows.
  std::unique_ptr<BaseFldObj> virtualOf(int32_t type, const char* sourceName) {
    defs.push_back(std::make_unique<FldDefObj>(makeDef(type, 30, 0)));
    FldDefObj* d = defs.back().get();
    d->setVirtual(1);
    d->virtFldName = "Client_ID";
    d->srcFldName = sourceName;
    std::unique_ptr<BaseFldObj> f(createFldObj(d));
    f->bindToRecord(&rec);
    return f;
  }

  TestRecord rec, source;
  TestLookupFile file;
  FldLookupFile* slot = nullptr;
  // Declared before the fields, since members are built in this order and the fields' constructors
  // take these addresses.
  FldDefObj linkDef, nameDef, feeDef;
  CaseID link;
  Alpha srcName;
  Money srcFee;
  std::vector<std::unique_ptr<FldDefObj>> defs;
};

TEST_F(FieldsVirtualLookup, ReadsTheSourceFieldOfTheFoundRecord) {
  slot = &file;
  link.setFromStr("123");
  auto name = virtualOf(FT_ALPHA, "Name");
  auto fee = virtualOf(FT_MONEY, "Fee");
  EXPECT_STREQ(name->cvtToStr(), "Smith");
  EXPECT_EQ(name->isBlank(), 0);
  EXPECT_STREQ(fee->cvtToStr(), "12.50");
  EXPECT_DOUBLE_EQ(fee->cvtToDouble(), 12.5);
  EXPECT_EQ(file.searches.back(), "      123.00");
  // A source name the found record lacks reads as empty text, not as an error.
  auto missing = virtualOf(FT_ALPHA, "NoSuchField");
  EXPECT_STREQ(missing->cvtToStr(), "");
}

TEST_F(FieldsVirtualLookup, NothingFoundOrNoLookupFileReadsEmpty) {
  link.setFromStr("124");
  auto name = virtualOf(FT_ALPHA, "Name");
  auto fee = virtualOf(FT_MONEY, "Fee");
  auto date = virtualOf(FT_DATE, "Name");
  // No lookup file attached at all (case management absent).
  EXPECT_STREQ(name->cvtToStr(), "");
  EXPECT_EQ(name->isBlank(), 1);
  EXPECT_EQ(fee->cvtToDouble(), 0.0);
  EXPECT_EQ(link.lookUp(nullptr), 0);
  // The fields made above see the file now, because slot is consulted at each read.
  slot = &file;  // a lookup file that has no record for the id
  EXPECT_STREQ(name->cvtToStr(), "");
  EXPECT_EQ(fee->isBlank(), 1);
  EXPECT_EQ(date->isBlank(), 0);  // "" does not begin with "mm"
}

// The link name leads back to the field itself, so following it without a stop would never end.
TEST_F(FieldsVirtualLookup, AFieldThatNamesItselfDoesNotRecurse) {
  defs.push_back(std::make_unique<FldDefObj>(makeDef(FT_ALPHA, 30, 0)));
  FldDefObj* d = defs.back().get();
  d->setVirtual(1);
  d->virtFldName = "Self";
  d->srcFldName = "Name";
  Alpha self(d);
  rec.add("Self", &self);
  // A file is attached so that the empty result cannot come from a missing one.
  FldLookupFile* selfSlot = &file;
  self.setLookupRef(&selfSlot);
  EXPECT_STREQ(self.cvtToStr(), "");
}

TEST(FieldsArray, OneEntryPerStoredFieldNullForUnusedCodes) {
  FileDefObj def;
  int n = 0;
  // Codes 30 and 40 get a null entry but keep their place, so positions still match the
  // definition's fields.
  for (int32_t type : {0, 15, 17, 30, 12, 26, 34, 35, 40}) {
    FldDefObj t = makeDef(type, 10);
    t.type = type;
    t.name = "F" + std::to_string(n++);
    def.addNewField(t);
  }
  int count = -1;
  BaseFldObj** objs = allocFldObjArray(def, &count);
  ASSERT_NE(objs, nullptr);
  ASSERT_EQ(count, 9);
  for (int i = 0; i < count; ++i) {
    // Physical field numbers start at 1, array positions at 0.
    int32_t type = def.getFldPhy(i + 1)->type;
    SCOPED_TRACE(type);
    if (type == 30 || type == 40) {
      EXPECT_EQ(objs[i], nullptr);
    } else {
      ASSERT_NE(objs[i], nullptr);
      EXPECT_EQ(objs[i]->getFldDef(), def.getFldPhy(i + 1));
    }
  }
  freeFldObjArray(objs, count);

  // The extended header adds four objects after the nine stored fields: date, time, date, time,
  // hence 13.
  def.setHdrFlag(HDR_EXTENDED, true);
  def.makeExtHdrObjs();
  objs = allocFldObjArray(def, &count);
  ASSERT_EQ(count, 13);
  EXPECT_NE(dynamic_cast<Date*>(objs[9]), nullptr);
  EXPECT_NE(dynamic_cast<Time*>(objs[10]), nullptr);
  EXPECT_NE(dynamic_cast<Date*>(objs[11]), nullptr);
  EXPECT_NE(dynamic_cast<Time*>(objs[12]), nullptr);
  EXPECT_EQ(objs[12]->getFldDef(), def.hdrFld(3));
  freeFldObjArray(objs, count);

  // When no field yields an object there is no array at all, and count is reset from 13 to 0.
  FileDefObj unused;
  FldDefObj t = makeDef(31, 4);
  t.name = "Only";
  unused.addNewField(t);
  EXPECT_EQ(allocFldObjArray(unused, &count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST(FieldsCopy, BytesForTheSameTypeTextOtherwise) {
  FldDefObj a10 = makeDef(FT_ALPHA, 10), a10b = makeDef(FT_ALPHA, 10, 30), a4 = makeDef(FT_ALPHA, 4, 50);
  TestRecord rec;
  Alpha src(&a10), same(&a10b), shorter(&a4);
  rec.add("src", &src);
  rec.add("same", &same);
  rec.add("shorter", &shorter);
  src.setFromStr("ABCDEFGHI");
  same.copyFrom(&src);
  // Compares all ten bytes, not just the text up to the terminator.
  EXPECT_EQ(std::memcmp(same.getDataPtr(), src.getDataPtr(), 10), 0);
  shorter.copyFrom(&src);
  // Four bytes hold three characters and the terminator.
  EXPECT_STREQ(shorter.cvtToStr(), "ABC");

  // A longer target never reads past the shorter source's bytes.
  FldDefObj big = makeDef(FT_ALPHA, 20, 60);
  Alpha longer(&big);
  rec.add("longer", &longer);
  std::memset(shorter.getDataPtr(), 'Z', 4);  // no terminator in the source
  longer.copyFrom(&shorter);
  EXPECT_STREQ(longer.cvtToStr(), "ZZZZ");

  FldDefObj memoDef = makeDef(FT_MEMO), dateDef = makeDef(FT_DATE, 0, 80);
  Memo memo(&memoDef);
  Date date(&dateDef);
  rec.add("memo", &memo);
  rec.add("date", &date);
  memo.copyFrom(&src);
  EXPECT_STREQ(memo.cvtToStr(), "ABCDEFGHI");
  longer.setFromStr("02/03/2004");
  // The types differ, so the date is parsed from the source's text.
  date.copyFrom(&longer);
  EXPECT_STREQ(date.cvtToStr(), "02/03/2004");
  EXPECT_EQ(date.sameText(&longer), 1);
  std::unique_ptr<BaseFldObj> c(date.clone());
  EXPECT_EQ(c->sameText(&date), 1);
  // A clone carries the value but is not bound to the original's record.
  EXPECT_EQ(c->getRecord(), nullptr);
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

TEST(FieldsKeys, EachClassAppendsItsSegment) {
  ScriptedUi ui;  // any error report fails the test
  applyClientIdSettings('N', 2);
  FileDefObj def;
  const struct {
    const char* name;
    int32_t type;
  } fields[] = {{"Client_ID", FT_CLIENT_ID}, {"Amount", FT_MONEY}, {"When", FT_DATE},
                {"Flag", FT_BOOLEAN},        {"Start", FT_TIME},  {"Code", FT_TIMEKEEPER}};
  for (auto& f : fields) {
    FldDefObj t = makeDef(f.type);
    t.name = f.name;
    def.addNewField(t);
  }
  def.addNewIndex(0, "Key");
  // Segments follow the order of fields, and the appendBko calls below must keep that order.
  for (auto& f : fields) def.addNewIndexSegment(f.name, 0, 0);
  ASSERT_TRUE(def.setOffsetsIFIL());
  int indexNo = 1;
  BuildKeyObject bko;
  bko.setIndexStruct(&def, &indexNo);
  bko.reset();

  CaseID id(def.searchFldName("Client_ID"));
  Money amount(def.searchFldName("Amount"));
  Date when(def.searchFldName("When"));
  Boolean flag(def.searchFldName("Flag"));
  Time start(def.searchFldName("Start"));
  Tkpr code(def.searchFldName("Code"));
  id.setFromStr("123");
  amount.setFromStr("1.5");
  when.setFromStr("01/15/2020");
  flag.setFromStr("Y");
  start.setFromStr("930");
  code.setFromStr("12");
  for (BaseFldObj* f : std::initializer_list<BaseFldObj*>{&id, &amount, &when, &flag, &start, &code}) {
    f->appendBko(bko);
  }
  // The segments start at 0, 13, 21, 25, 26 and 30, and the key is 32 bytes long.
  ASSERT_EQ(bko.keyLength(), 13 + 8 + 4 + 1 + 4 + 2);
  const char* k = reinterpret_cast<const char*>(bko.key());
  // Twelve characters and a terminator fill the 13-byte segment, so the string ends there.
  EXPECT_EQ(std::string(k), "      123.00");
  EXPECT_EQ(loadDoubleLE(k + 13), 1.5);
  // Dates are stored as Julian day numbers; this is 15 January 2020.
  EXPECT_EQ(loadI32(k + 21), 2458864);
  EXPECT_EQ(k[25], 1);
  // Times are milliseconds since midnight: 9:30 is 34,200 seconds, times 1000.
  EXPECT_EQ(loadI32(k + 26), 34200000);
  EXPECT_EQ(loadI16(k + 30), 12);
}

}  // namespace
}  // namespace vr::test
