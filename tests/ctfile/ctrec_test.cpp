// The record buffer: layout, variable part, header stamps, copies and the
// field scrambler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctfile_fixture.h"
#include "data/vrfldtext.h"
#include "data/vrmemo.h"

namespace vr::test {
namespace {

class CtRecTest : public FeeRecTest {};

TEST_F(CtRecTest, EmptyDefinitionHasNoBuffer) {
  FileDefObj empty;
  CtRecObj rec(&empty);
  EXPECT_EQ(rec.buffer(), nullptr);
  EXPECT_EQ(rec.fldObjCount(), 0);
}

TEST_F(CtRecTest, VariablePartIsBuiltFromTheMemoTexts) {
  CtRecObj rec(&def);
  const int L = def.getRecLen();
  EXPECT_EQ(L, 48 + 13 + 8 + 2);
  EXPECT_EQ(rec.getDataLen(), L + 2);
  EXPECT_GE(rec.getAllocLen(), L + 4096);
  EXPECT_STREQ(rec.fldRef("Notes").cvtToStr(), "");

  rec.preWrite();  // nothing changed: the part stays as it is
  EXPECT_EQ(rec.getDataLen(), L + 2);

  rec.fldRef("Notes").setFromStr("abc");
  EXPECT_TRUE(rec.variableChanged());
  rec.preWrite();
  EXPECT_EQ(rec.getDataLen(), L + 5);
  EXPECT_EQ(std::memcmp(rec.buffer() + L, "abc\0\0", 5), 0);
  EXPECT_FALSE(rec.variableChanged());
  EXPECT_STREQ(rec.fldRef("Notes").cvtToStr(), "abc");

  // Growing past the reserve keeps the fixed part and re-binds the fields.
  rec.fldRef("Client_ID").setFromStr("SMITH");
  const std::string big(9000, 'x');
  rec.fldRef("Extra").setFromStr(big.c_str());
  rec.preWrite();
  EXPECT_EQ(rec.getDataLen(), L + 4 + 9001);
  EXPECT_STREQ(rec.fldRef("Client_ID").cvtToStr(), "SMITH");
  EXPECT_EQ(std::string(rec.fldRef("Extra").cvtToStr()), big);
  EXPECT_STREQ(rec.fldRef("Notes").cvtToStr(), "abc");
  const int alloc = rec.getAllocLen();
  rec.checkVarLen(10);  // fits: nothing changes
  EXPECT_EQ(rec.getAllocLen(), alloc);
}

// A variable part as read (its stored length set, then placed): a last
// text without its terminator keeps its bytes up to the stored length, text
// after the last memo field's is told, and nothing past the stored length
// (a buffer left from a longer record) is taken for a text.
TEST_F(CtRecTest, VariablePartIsPlacedWithinItsStoredLength) {
  const int L = def.getRecLen();
  const std::string longText(5000, 'x');  // longer than the buffer's reserve
  struct Case {
    const char* name;
    std::string part;   // the stored variable part
    std::string after;  // bytes in the buffer past it
    int allocExtra;     // the buffer's room past the fixed part (0: exactly the part)
    const char* notes;
    const char* extra;
    CtRecObj::VarPartFault fault;
  } cases[] = {
      {"whole", std::string("ab\0cd\0", 6), "", 4096, "ab", "cd", CtRecObj::VarPartWhole},
      {"last terminator missing", std::string("ab\0cd", 5), "", 4096, "ab", "cd", CtRecObj::VarPartUnterminated},
      {"last terminator missing, buffer exactly the part", std::string("ab\0", 3) + longText, "", 0, "ab",
       longText.c_str(), CtRecObj::VarPartUnterminated},
      {"only text missing its terminator", std::string("abc", 3), "", 4096, "abc", "", CtRecObj::VarPartUnterminated},
      {"a longer record's bytes past the part", std::string("ab\0cd", 5), std::string("XYZ\0", 4), 4096, "ab",
       "cd", CtRecObj::VarPartUnterminated},
      {"a text past the last memo's", std::string("ab\0cd\0more\0", 11), "", 4096, "ab", "cd",
       CtRecObj::VarPartExtra},
      {"zeros past the last memo's", std::string("ab\0cd\0\0\0", 8), "", 4096, "ab", "cd",
       CtRecObj::VarPartWhole},
      {"fewer texts than memos", std::string("ab\0", 3), std::string("old\0", 4), 4096, "ab", "",
       CtRecObj::VarPartWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtRecObj rec(&def);
    // allocExtra 0: the buffer grown to exactly the stored record, as a
    // read of a record longer than the reserve grows it.
    const int room = c.allocExtra > 0 ? c.allocExtra : static_cast<int>(c.part.size());
    rec.checkVarLen(room);
    if (c.allocExtra == 0) ASSERT_EQ(rec.getAllocLen(), L + room);
    std::memcpy(rec.buffer() + L, c.part.data(), c.part.size());
    std::memcpy(rec.buffer() + L + c.part.size(), c.after.data(), c.after.size());
    rec.setDataLen(L + static_cast<int>(c.part.size()));
    rec.postRead(1);
    EXPECT_EQ(std::string(rec.fldRef("Notes").cvtToStr()), c.notes);
    EXPECT_EQ(std::string(rec.fldRef("Extra").cvtToStr()), c.extra);
    EXPECT_EQ(rec.varPartFault(), c.fault);
    // The stored length is kept: a rewrite writes the part as it was read.
    EXPECT_EQ(rec.getDataLen(), L + static_cast<int>(c.part.size()));
  }
}

// The variable part set from texts in one pass: trailing blanks removed, a
// missing text empty, texts past the reserve growing the buffer, a text that
// is a memo's own value taken before that value goes; every memo field then
// reads its text from the record's buffer, where the part holds them one after
// the other.
TEST_F(CtRecTest, VariablePartSetFromTextsPointsEveryMemoAtItsText) {
  const int L = def.getRecLen();
  const std::string big(6000, 'y');
  struct Case {
    const char* name;
    std::vector<const char*> texts;  // for Notes, Extra (fewer: the rest empty)
    const char* notes;
    std::string extra;
  } cases[] = {
      {"two texts", {"first", "second"}, "first", "second"},
      {"trailing blanks", {"ab  ", "  c "}, "ab", "  c"},
      {"a missing one", {nullptr, "only"}, "", "only"},
      {"fewer than the memos", {"alone"}, "alone", ""},
      {"none", {}, "", ""},
      {"past the reserve", {"n", big.c_str()}, "n", big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtRecObj rec(&def);
    // Values set before: one of them owned by its memo field.
    rec.fldRef("Extra").setFromStr("the memo's own value");
    rec.setVarTexts(c.texts.data(), static_cast<int>(c.texts.size()));
    const std::string expected = std::string(c.notes) + '\0' + c.extra + '\0';
    ASSERT_EQ(rec.getDataLen(), L + static_cast<int>(expected.size()));
    ASSERT_GE(rec.getAllocLen(), rec.getDataLen());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.buffer()) + L, expected.size()), expected);
    const char* part = reinterpret_cast<const char*>(rec.buffer()) + L;
    auto* notes = dynamic_cast<Memo*>(&rec.fldRef("Notes"));
    auto* extra = dynamic_cast<Memo*>(&rec.fldRef("Extra"));
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(notes->getText(), part);
    EXPECT_EQ(extra->getText(), part + std::strlen(c.notes) + 1);
    EXPECT_FALSE(notes->ownsText());
    EXPECT_FALSE(extra->ownsText());
    EXPECT_EQ(std::string(rec.fldRef("Notes").cvtToStr()), c.notes);
    EXPECT_EQ(std::string(rec.fldRef("Extra").cvtToStr()), c.extra);
    EXPECT_FALSE(rec.variableChanged());
    // Written as it stands: nothing is rebuilt over it.
    rec.preWrite();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.buffer()) + L, expected.size()), expected);
  }
  // A memo's own value given as its text is copied before the value goes.
  CtRecObj rec(&def);
  rec.fldRef("Notes").setFromStr("kept through the call");
  auto* notes = dynamic_cast<Memo*>(&rec.fldRef("Notes"));
  ASSERT_NE(notes, nullptr);
  const char* own[] = {notes->getText(), notes->getText()};
  rec.setVarTexts(own, 2);
  EXPECT_STREQ(rec.fldRef("Notes").cvtToStr(), "kept through the call");
  EXPECT_STREQ(rec.fldRef("Extra").cvtToStr(), "kept through the call");
}

TEST_F(CtRecTest, HeaderStampsKeepTheFlagWord) {
  CtRecObj rec(&def);
  rec.hdrFlags(0x1234);
  rec.seqNo(77);
  rec.crtHeader();
  EXPECT_EQ(rec.hdrFlags(), 0x1234);
  EXPECT_EQ(rec.seqNo(), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.buffer()) + HDR_OFS_CREATION_USER, "VRCONV15");
  EXPECT_STREQ(rec.updUser(), "VRCONV15");
  EXPECT_NE(loadI32(rec.buffer() + HDR_OFS_CREATION_DATE), 0);
  EXPECT_EQ(loadI32(rec.buffer() + HDR_OFS_UPDATE_DATE), loadI32(rec.buffer() + HDR_OFS_CREATION_DATE));

  // The short header has no stamps.
  FeeDef shortDef;
  shortDef.setHdrFlag(HDR_EXTENDED, false);
  shortDef.staticFileInit();
  CtRecObj plain(&shortDef);
  EXPECT_EQ(shortDef.getRecLen(), 10 + 13 + 8 + 2);
  plain.fldRef("Client_ID").setFromStr("KEEP");
  plain.crtHeader();
  plain.updHeader();
  EXPECT_STREQ(plain.fldRef("Client_ID").cvtToStr(), "KEEP");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(plain.buffer()[i], 0);
}

TEST_F(CtRecTest, AssignmentCopiesTheHeaderOnlyWhenAsked) {
  CtRecObj a(&def);
  CtRecObj b(&def);
  a.seqNo(5);
  a.fldRef("Client_ID").setFromStr("JONES");
  a.fldRef("Notes").setFromStr("own text");
  b.seqNo(9);
  b = a;
  EXPECT_EQ(b.seqNo(), 9);
  EXPECT_STREQ(b.fldRef("Client_ID").cvtToStr(), "JONES");
  EXPECT_STREQ(b.fldRef("Notes").cvtToStr(), "own text");
  b.copyHdrOnAssign = 1;
  b = a;
  EXPECT_EQ(b.seqNo(), 5);
}

TEST_F(CtRecTest, ExcludeCopySkipsNamesInPhysicalOrder) {
  CtRecObj src(&def);
  src.fldRef("Client_ID").setFromStr("ADAMS");
  src.fldRef("Amount").setFromStr("12.5");
  src.fldRef("Tkpr_No").setFromStr("3");
  struct Case {
    const char* names;
    bool clientCopied, amountCopied;
  } cases[] = {{"client_id|Amount", false, false}, {"Amount|Client_ID", true, false}, {"", true, true}};
  for (const Case& c : cases) {
    CtRecObj dst(&def);
    dst.excludeCopy(c.names, src);
    EXPECT_EQ(std::string(dst.fldRef("Client_ID").cvtToStr()) == "ADAMS", c.clientCopied) << c.names;
    EXPECT_EQ(dst.fldRef("Amount").cvtToDouble() == 12.5, c.amountCopied) << c.names;
    EXPECT_STREQ(dst.fldRef("Tkpr_No").cvtToStr(), "3") << c.names;
  }
}

TEST_F(CtRecTest, CopyByFieldNameAcrossLayouts) {
  FeeDef other;
  other.setHdrFlag(HDR_EXTENDED, false);
  other.staticFileInit();
  CtRecObj src(&other);
  src.fldRef("Client_ID").setFromStr("BAKER");
  src.fldRef("Notes").setFromStr("carried over");
  CtRecObj dst(&def);
  dst.fldRef("Tkpr_No").setFromStr("9");
  dst.copyFieldsWithSameName(src);
  EXPECT_STREQ(dst.fldRef("Client_ID").cvtToStr(), "BAKER");
  EXPECT_STREQ(dst.fldRef("Notes").cvtToStr(), "carried over");
  EXPECT_STREQ(dst.fldRef("Tkpr_No").cvtToStr(), "0");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtRecTest, ScramblerRoundTripAndValidation) {
  CtRecObj rec(&def);
  rec.putStringEnc(HDR_OFS_CREATION_USER, "abc", 10);
  EXPECT_NE(std::memcmp(rec.buffer() + HDR_OFS_CREATION_USER, "abc", 3), 0);
  EXPECT_EQ(rec.buffer()[HDR_OFS_CREATION_USER + 9], 0);
  EXPECT_STREQ(rec.getStringEnc(HDR_OFS_CREATION_USER, 10), "abc");

  std::string msg;
  int result = 0;
  EXPECT_EQ(rec.validateFld("No_Such", "x", &msg, &result, nullptr), 0);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(msg.empty());
  EXPECT_EQ(rec.validateFld("Client_ID", std::string(40, 'x').c_str(), &msg, &result, nullptr), 0);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(rec.validateFld("Client_ID", "OK", &msg, &result, nullptr), 1);

  FeeDef req;
  req.staticFileInit();
  req.getFldDef(std::string("Client_ID"))->flags |= FLD_REQUIRED;
  CtRecObj r2(&req);
  ErrListObj errors;
  EXPECT_EQ(r2.validateRec(errors), 0);
  ASSERT_EQ(errors.getCount(), 1);
  EXPECT_EQ(errors.fieldNames()[0], "Client_ID");
  EXPECT_EQ(errors.messages()[0], "Field is required.");
  r2.fldRef("Client_ID").setFromStr("X");
  EXPECT_EQ(r2.validateRec(errors), 1);
}

}  // namespace
}  // namespace vr::test
