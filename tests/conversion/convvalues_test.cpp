// Values carried into a field of another type or width: nothing the new
// field can hold is lost on the way through the text form; a narrower field
// cuts texts and never wraps numbers, after one report per file.
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "convtest.h"
#include "data/vrfldnum.h"
#include "data/vrfldtext.h"

namespace vr::test {
namespace {

struct Carry {
  const char* what;
  FieldPlan from;
  FieldPlan to;
  std::function<void(BaseFldObj&)> set;       // sets the old value
  std::function<void(BaseFldObj&)> check;     // checks the new value
};

double number(BaseFldObj& f) { return f.cvtToDouble(); }

TEST_F(ConvTest, ChangedFieldsKeepWhatTheNewFieldCanHold) {
  const std::vector<Carry> cases = {
      {"amount into a number keeps every digit", {"", FT_MONEY}, {"", FT_NUMBER},
       [](BaseFldObj& f) { f.setFromStr("98765432109.87"); },
       [](BaseFldObj& f) { EXPECT_DOUBLE_EQ(number(f), 98765432109.87); }},
      {"number with more digits than shown into an amount", {"", FT_NUMBER, 0, 2}, {"", FT_MONEY},
       [](BaseFldObj& f) {
         const double v = 1234.5678;
         std::memcpy(f.getDataPtr(), &v, sizeof v);
       },
       [](BaseFldObj& f) { EXPECT_DOUBLE_EQ(number(f), 1234.57); }},
      {"small number keeps its digits", {"", FT_NUMBER, 0, 2}, {"", FT_ALPHA, 30},
       [](BaseFldObj& f) {
         const double v = 0.000125;
         std::memcpy(f.getDataPtr(), &v, sizeof v);
       },
       [](BaseFldObj& f) { EXPECT_STREQ(f.cvtToStr(), "0.000125"); }},
      {"time into text keeps its milliseconds", {"", FT_TIME}, {"", FT_ALPHA, 20},
       [](BaseFldObj& f) { static_cast<Time&>(f).setTimeValue(49512345); },
       [](BaseFldObj& f) { EXPECT_NE(std::string(f.cvtToStr()).find(".345"), std::string::npos) << f.cvtToStr(); }},
      {"client id into text stays as stored", {"", FT_CLIENT_ID}, {"", FT_ALPHA, 20},
       [](BaseFldObj& f) { std::memcpy(f.getDataPtr(), "  1234.0001", 12); },
       [](BaseFldObj& f) { EXPECT_STREQ(f.cvtToStr(), "  1234.0001"); }},
      {"id text the client format refuses is kept", {"", FT_ALPHA, 13}, {"", FT_CLIENT_ID},
       [](BaseFldObj& f) { f.setFromStr("AB-77"); },
       [](BaseFldObj& f) { EXPECT_STREQ(f.cvtToStr(), "AB-77"); }},
      {"long into short never wraps up", {"", FT_LONG}, {"", FT_SHORT},
       [](BaseFldObj& f) { f.setFromStr("40000"); }, [](BaseFldObj& f) { EXPECT_STREQ(f.cvtToStr(), "32767"); }},
      {"long into short never wraps down", {"", FT_LONG}, {"", FT_SHORT},
       [](BaseFldObj& f) { f.setFromStr("-40000"); }, [](BaseFldObj& f) { EXPECT_STREQ(f.cvtToStr(), "-32768"); }},
      {"number into long never wraps", {"", FT_NUMBER}, {"", FT_LONG},
       [](BaseFldObj& f) { f.setFromStr("1000000000000"); },
       [](BaseFldObj& f) { EXPECT_STREQ(f.cvtToStr(), "2147483647"); }},
      {"short into long keeps its value", {"", FT_SHORT}, {"", FT_LONG},
       [](BaseFldObj& f) { f.setFromStr("-1234"); }, [](BaseFldObj& f) { EXPECT_STREQ(f.cvtToStr(), "-1234"); }},
      {"narrower text is cut", {"", FT_ALPHA, 20}, {"", FT_ALPHA, 6},
       [](BaseFldObj& f) { f.setFromStr("ABCDEFGHIJ"); }, [](BaseFldObj& f) { EXPECT_STREQ(f.cvtToStr(), "ABCDE"); }},
      {"text into memo", {"", FT_ALPHA, 20}, {"", FT_MEMO},
       [](BaseFldObj& f) { f.setFromStr("to the memo"); },
       [](BaseFldObj& f) { EXPECT_STREQ(f.cvtToStr(), "to the memo"); }},
  };
  LayoutPlan oldL, newL;
  for (size_t i = 0; i < cases.size(); ++i) {
    FieldPlan a = cases[i].from, b = cases[i].to;
    a.name = b.name = "F" + std::to_string(i);
    oldL.fields.push_back(a);
    newL.fields.push_back(b);
  }
  oldL.fields.push_back({"Key", FT_LONG});
  newL.fields.push_back({"Key", FT_LONG});
  oldL.indexes = newL.indexes = {{false, {"Key"}}};
  // Three records: the narrower fields are reported once for the file.
  writeOldFile({"vals", oldL, 3,
                [&](CtRecObj& r, int n) {
                  r.fldRef("Key").setFromStr(std::to_string(n).c_str());
                  for (size_t i = 0; i < cases.size(); ++i) cases[i].set(r.fldRef(("F" + std::to_string(i)).c_str()));
                },
                false, true, -1, {}});
  ui_.answerReport(IDIGNORE);
  ASSERT_EQ(convertPairs({{"Values", "vals", oldL, newL}}), std::vector<int>{3});
  EXPECT_EQ(reportsOf(2005), 1);

  PlanLayout def(newL);
  def.staticFileInit();
  PlanFile f(&def, "vals");
  ASSERT_TRUE(f.opened);
  f.setIndex(-1);
  f.clearRecord();
  int n = 0;
  while (f.stepRecord(CT_NEXT) == 1) {
    ++n;
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].what);
      cases[i].check(f.record()->fldRef(("F" + std::to_string(i)).c_str()));
    }
  }
  EXPECT_EQ(n, 3);
}

// A field of the same type and width is copied byte for byte, also bytes
// its text form would not give back.
TEST_F(ConvTest, UnchangedFieldsAreCopiedByteForByte) {
  LayoutPlan oldL;
  oldL.fields = {{"Key", FT_LONG}, {"Rate", FT_NUMBER, 0, 2}, {"Gone", FT_SHORT}};
  oldL.indexes = {{false, {"Key"}}};
  LayoutPlan newL = oldL;
  newL.fields.pop_back();
  const double odd = 1.0 / 3.0;
  writeOldFile({"bytes", oldL, 1,
                [&](CtRecObj& r, int) {
                  r.fldRef("Key").setFromStr("1");
                  std::memcpy(r.fldRef("Rate").getDataPtr(), &odd, sizeof odd);
                },
                false, true, -1, {}});
  ASSERT_EQ(convertPairs({{"Bytes", "bytes", oldL, newL}}), std::vector<int>{3});
  PlanLayout def(newL);
  def.staticFileInit();
  PlanFile f(&def, "bytes");
  ASSERT_TRUE(f.opened);
  f.setIndex(-1);
  f.clearRecord();
  ASSERT_EQ(f.stepRecord(CT_NEXT), 1);
  double v = 0;
  std::memcpy(&v, f.record()->fldRef("Rate").getDataPtr(), sizeof v);
  EXPECT_EQ(v, odd);
}

// An amount or a number carried into a number field of another width or
// precision holds what the exact text form of the old value gives a number
// field, byte for byte: zero without its sign, the extremes and the values a
// decimal text only nearly names included; what is no number reads as zero.
TEST_F(ConvTest, NumbersCarriedIntoANumberFieldHoldWhatTheirTextGives) {
  LayoutPlan plan;
  plan.fields = {{"Amount", FT_MONEY}, {"Rate", FT_NUMBER, 0, 4}, {"To", FT_NUMBER, 0, 2}, {"Text", FT_NUMBER, 0, 2}};
  PlanLayout def(plan);
  def.staticFileInit();
  CtRecObj rec(&def);
  const double values[] = {1.5,
                           -2.25,
                           0.1,
                           1.0 / 3.0,
                           98765432109.87,
                           0.0,
                           -0.0,
                           1e-300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  auto bytesOf = [&](const char* field) {
    return std::string(rec.fldRef(field).getDataPtr(), sizeof(double));
  };
  for (const char* from : {"Amount", "Rate"}) {
    for (double v : values) {
      SCOPED_TRACE(std::string(from) + " " + std::to_string(v));
      std::memcpy(rec.fldRef(from).getDataPtr(), &v, sizeof v);
      // The text way: the shortest text that reads back as the value.
      char text[400];
      const auto r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed);
      ASSERT_EQ(r.ec, std::errc());
      *r.ptr = '\0';
      rec.fldRef("To").setFromStr("7");
      rec.fldRef("Text").clear();
      if (rec.fldRef(from).isBlank()) {
        rec.fldRef("Text").clear();
      } else {
        rec.fldRef("Text").setFromStr(text);
      }
      ConvRecObj::carryValue(&rec.fldRef(from), &rec.fldRef("To"));
      EXPECT_EQ(bytesOf("To"), bytesOf("Text")) << text;
    }
  }
}

// The records come over in the old file's physical order (holes of deleted
// records and records put into them included) with every memo text as a
// memo field keeps it (trailing blanks removed), also when the new layout
// orders its memo fields differently, drops one and adds one, and for texts
// longer than the pieces the old file is read in.
TEST_F(ConvTest, MemoTextsComeOverInTheOldFilesOrder) {
  LayoutPlan oldL;
  oldL.fields = {{"Key", FT_LONG}, {"Name", FT_ALPHA, 20}, {"Notes", FT_MEMO}, {"Body", FT_MEMO}, {"Gone", FT_MEMO}};
  oldL.indexes = {{false, {"Key"}}};
  LayoutPlan newL;
  newL.fields = {{"Key", FT_LONG}, {"Name", FT_ALPHA, 30}, {"Body", FT_MEMO}, {"Notes", FT_MEMO}, {"Added", FT_MEMO}};
  newL.indexes = oldL.indexes;
  auto setRaw = [](CtRecObj& r, const char* field, const std::string& text) {
    auto* m = dynamic_cast<Memo*>(&r.fldRef(field));
    ASSERT_NE(m, nullptr);
    m->MemoObj::setFromStr(text.c_str(), 0);  // stored as it is, trailing blanks too
  };
  auto fill = [&](CtRecObj& r, int n) {
    r.fldRef("Key").setFromStr(std::to_string(n).c_str());
    r.fldRef("Name").setFromStr(("name " + std::to_string(n)).c_str());
    const size_t len = n % 61 == 7 ? 300000 + static_cast<size_t>(n) : static_cast<size_t>(n * 37 % 1500);
    setRaw(r, "Notes", std::string(len, static_cast<char>('a' + n % 26)) + (n % 3 == 0 ? "   " : ""));
    setRaw(r, "Body", n % 4 == 0 ? std::string() : n % 5 == 0 ? std::string("  ") : "body " + std::to_string(n) + " ");
    setRaw(r, "Gone", "gone");
  };
  writeOldFile({"memos", oldL, 240, fill, false, true, -1, {}});
  {
    // Holes: every fourth record deleted, then new records put into some.
    PlanLayout def(oldL);
    def.staticFileInit();
    PlanFile f(&def, "memos", CTF_EXCLUSIVE);
    ASSERT_TRUE(f.opened);
    f.setIndex(-1);
    f.clearRecord();
    int n = 0;
    while (f.stepRecord(CT_NEXT) == 1) {
      if (++n % 4 == 0) ASSERT_EQ(f.deleteRecord(), 1);
    }
    for (int k = 241; k <= 270; ++k) {
      f.record()->initializeRecord();
      fill(*f.record(), k);
      ASSERT_EQ(f.addRecordPF(), 1);
    }
    f.flush();
  }
  // What the copy must give, from the old file in its physical order.
  std::vector<Record> expected;
  auto trimmed = [](std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  ASSERT_TRUE(eachStoredRecord("memos", [&](FileDefObj&, CtRecObj& r) {
    const auto text = [&](const char* f) { return std::string(r.fldRef(f).cvtToStr()); };
    expected.push_back({{"Key", text("Key")}, {"Name", text("Name")}, {"Body", trimmed(text("Body"))},
                        {"Notes", trimmed(text("Notes"))}, {"Added", ""}, {"#seq", std::to_string(r.seqNo())}});
  }));
  ASSERT_EQ(expected.size(), 210u);
  ASSERT_EQ(convertPairs({{"Memos", "memos", oldL, newL}}), std::vector<int>{3});
  const std::vector<Record> got = readRecords("memos");
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), expected[i].size()) << "record " << i;
    for (const auto& [field, value] : expected[i]) {
      const auto it = got[i].find(field);
      ASSERT_NE(it, got[i].end()) << field;
      ASSERT_TRUE(it->second == value) << "record " << i << " field " << field << ": " << it->second.size()
                                       << " bytes, expected " << value.size();
    }
  }
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
