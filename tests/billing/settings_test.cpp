// The billing settings file and its reader: the record's byte layout and
// defaults, the version check, the values read, the GST text file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "billing/axsettings.h"
#include "billing/xbcustom.h"
#include "billing_fixture.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "ledgers/glsettings.h"

namespace vr::test {
namespace {

// Checks the settings record in two ways. Some tests look straight into the record's buffer at
// fixed offsets, after staticFileInit has built the field definition. Others write a settings file
// with writeSettings, run readCustomFile and compare what arrives in axSettings(), ClientIdObject,
// glContext() and the kld functions. Those are shared objects that keep their values between
// calls, so a case can see what the one before it left.
std::string bytes(const CtRecObj& r, int offset, int n) {
  return std::string(reinterpret_cast<const char*>(r.buffer()) + offset, static_cast<size_t>(n));
}

class SettingsTest : public BillingTest {};

TEST_F(SettingsTest, LayoutPutsEveryFieldAtItsOffset) {
  CustomFileDefObj& def = customFileDef();
  def.staticFileInit();
  // The length follows from the last field in the table: CC_ENABLESW starts at 9086 and takes 1
  // byte, which gives 9087.
  EXPECT_EQ(def.getFldCount(), 201);
  EXPECT_EQ(def.getRecLen(), 9087);
  EXPECT_EQ(def.getIndexCount(), 0);
  EXPECT_EQ(def.getDescription(), "");
  // Repeated fields lie at a fixed stride, so the first and last of a run prove the ones between:
  // TAX_RATE9 is 143 + 8 * 8 = 207 and MONTH12 is 8680 + 11 * 11 = 8801. Fields are packed without
  // alignment, so numbers have to go through the load and store helpers instead of a cast pointer.
  const struct {
    const char* name;
    int offset;
    int length;
  } cases[] = {{"SYSTEM_ID", 0, 9},         {"KEY_TYPE", 9, 1},         {"MATTER_LENGTH", 10, 2},
               {"CLIENT_PROMPT", 14, 11},   {"TIMEKEEPER_PROMPT", 25, 11}, {"EMAIL_PROMPT", 88, 13},
               {"ZA3_INTEGRATION", 112, 1}, {"TIMER_MINIMUM", 113, 8},  {"AGE_CATEGORY1", 130, 2},
               {"TAX_RATE1", 143, 8},       {"TAX_RATE9", 207, 8},      {"FINCHG_RATE5", 249, 8},
               {"MIN_FINCHG_AMT", 270, 8},  {"BILL_FREQ_CODE", 304, 9}, {"FUND_BILL_INCREMENT", 346, 2},
               {"HEADING_LINE1", 348, 120}, {"ENDING_MSG", 1428, 500},  {"LINE1", 1928, 40},
               {"LINE17", 3612, 26},        {"LINE35", 5302, 90},       {"LINE65", 8142, 120},
               {"COVER_LINE1", 8262, 120},  {"COVER_LINE9", 8658, 22},  {"MONTH1", 8680, 11},
               {"MONTH12", 8801, 11},       {"QB_INTEGRATION", 8812, 4}, {"QB_COMPANY", 8816, 260},
               {"QB_TIMER", 9076, 4},       {"KLD_INTEGRATION", 9081, 1}, {"KLD_CLIENT", 9082, 2},
               {"ACCRUAL_SW", 9084, 1},     {"CC_ENABLESW", 9086, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(def.getFldOffset(c.name), c.offset);
    EXPECT_EQ(def.getFldLen(c.name), c.length);
  }
}

TEST_F(SettingsTest, NewRecordHoldsTheDefaultsAtTheirOffsets) {
  customFileDef().staticFileInit();
  CustomRecObj r(&customFileDef());
  std::memset(r.buffer(), 0x5A, 9087);  // the initialisation must clear everything
  r.initializeRecord();
  // An ASSERT, because the checks below index the buffer up to byte 9086.
  ASSERT_EQ(r.recordLength(), 9087);
  // The explicit length makes the embedded zero bytes part of the string. Without it the literal
  // would end at the first zero and the padding would not be compared.
  EXPECT_EQ(bytes(r, 0, 9), std::string("VRXV15\0\0\0", 9));
  EXPECT_EQ(r.buffer()[9], 'N');
  EXPECT_EQ(loadI16(r.buffer() + 10), 2);
  EXPECT_EQ(loadI16(r.buffer() + 12), 1);
  EXPECT_EQ(bytes(r, 14, 11), std::string("CLIENT\0\0\0\0\0", 11));
  EXPECT_EQ(bytes(r, 25, 11), std::string("TIMEKEEPER\0", 11));
  EXPECT_EQ(bytes(r, 102, 4), std::string("\1\1\1\1", 4));
  EXPECT_EQ(r.buffer()[106], 0);  // VERIF_DELETE
  EXPECT_DOUBLE_EQ(loadDoubleLE(r.buffer() + 113), 0.1);
  EXPECT_EQ(r.buffer()[129], 'F');
  const int16_t ages[] = {30, 60, 90, 120, 180};
  // Five 16-bit values from offset 130, so the last one, 180, is at 130 + 2 * 4 = 138.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(loadI16(r.buffer() + 130 + 2 * i), ages[i]);
  EXPECT_EQ(bytes(r, 282, 4), std::string("VRX\0", 4));
  EXPECT_EQ(bytes(r, 1928, 12), std::string("Account No:\0", 12));
  // Byte 3 stands on both sides of the word: 1 + 10 + 1, plus the closing zero, makes 13.
  EXPECT_EQ(bytes(r, 3612, 13), std::string("\3Timekeeper\3\0", 13));
  // The escape is octal and stops at the F. A hexadecimal one would swallow the letters F, e and e
  // as further digits.
  EXPECT_EQ(bytes(r, 2652, 7), std::string("\3Fees\3\0", 7));  // LINE9
  EXPECT_EQ(r.buffer()[5302], 0);                                // LINE35
  EXPECT_EQ(r.buffer()[8262], 0);                                // COVER_LINE1
  EXPECT_EQ(r.buffer()[8382], 0);                                // COVER_LINE2
  EXPECT_EQ(bytes(r, 8502, 17), std::string("Previous Balance\0", 17));
  EXPECT_EQ(bytes(r, 8801, 9), std::string("December\0", 9));
  EXPECT_EQ(loadI32(r.buffer() + 8812), 0);
  EXPECT_EQ(r.buffer()[8816], 0);
  // The client number defaults to 1 although its switch, checked next, is off.
  EXPECT_EQ(loadI16(r.buffer() + 9082), 1);
  EXPECT_EQ(r.buffer()[9081], 0);
  EXPECT_EQ(r.buffer()[9086], 0);
}

TEST_F(SettingsTest, StatementTextsAreCutToTheirField) {
  customFileDef().staticFileInit();
  CustomRecObj r(&customFileDef());
  r.initializeRecord();
  // Of 30 characters 19 are kept, since the last of the 20 bytes is the terminating zero. Byte
  // 2532 already belongs to LINE8, so a copy that ran over would show there.
  r.stmtLine(7, std::string(30, 'x'));  // LINE7: 20 bytes at 2512
  EXPECT_EQ(bytes(r, 2512, 20), std::string(19, 'x') + std::string(1, '\0'));
  EXPECT_EQ(bytes(r, 2532, 4), std::string("n/c\0", 4));  // LINE8 untouched
  // Months count from 1, so March is at 8680 + 2 * 11 = 8702. The trailing blanks are dropped and
  // not stored.
  r.monthName(3, "Mar  ");
  EXPECT_EQ(bytes(r, 8702, 5), std::string("Mar\0\0", 5));
  r.coverLine(9, "Total due here");  // COVER_LINE9: 22 bytes
  EXPECT_EQ(bytes(r, 8658, 15), std::string("Total due here\0", 15));
}

// The sizes sit on both sides of the limit: 9 bytes are ignored and 10 are read, although 10 is
// far short of a full record. Stepping to the first record gives 0 in all three cases.
TEST_F(SettingsTest, FileReadsRecordOneOnlyWhenLongerThanNineBytes) {
  for (int size : {0, 9, 10}) {
    SCOPED_TRACE(size);
    std::filesystem::remove(kCustomFileName);
    {
      // The inner block closes the stream, so the bytes are on disk before CustomFileObj opens the
      // file.
      std::ofstream out(kCustomFileName, std::ios::binary);
      out << std::string(static_cast<size_t>(size), 'Q');
    }
    CustomFileObj f(0x800);
    EXPECT_EQ(f.customRec()->buffer()[0], 0);  // made empty, not initialised
    f.readRecord();
    EXPECT_EQ(f.customRec()->buffer()[0], size > 9 ? 'Q' : 0);
    EXPECT_EQ(f.stepRecord(STEP_FIRST), 0);
  }
}

// A missing or empty file gives -1 silently, a short record or another version gives 1 with a
// message box, and only VRXV15 gives 0. VRXV15A shows that the whole identifier counts and not
// just its first six characters.
TEST_F(SettingsTest, ReadCustomFileAnswersByVersionAndLeavesValuesOnFailure) {
  const struct {
    const char* name;
    int size;            // -1: no file; -2: a whole record with systemId
    const char* systemId;
    int result;
    bool message;
  } cases[] = {{"missing", -1, "", -1, false}, {"empty", 0, "", -1, false},  {"five bytes", 5, "", 1, true},
               {"VRXV15A", -2, "VRXV15A", 1, true}, {"VRXV14", -2, "VRXV14", 1, true},
               {"VRXV15", -2, "VRXV15", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(kCustomFileName);
    if (c.size >= 0) {
      std::ofstream out(kCustomFileName, std::ios::binary);
      out << std::string(static_cast<size_t>(c.size), 'V');
    } else if (c.size == -2) {
      // Each whole record carries the same prompt, so the version alone decides whether
      // clientPrompt changes.
      writeSettings([&](CustomRecObj& r) {
        putText(r, "SYSTEM_ID", c.systemId);
        putText(r, "CLIENT_PROMPT", "MATTER");
      });
    }
    if (c.size == -1) {
      ASSERT_FALSE(std::filesystem::exists(kCustomFileName));
    }
    // A marker value: it survives each failing case, which shows that a refused file changes no
    // prompt.
    axSettings().clientPrompt = "unchanged";
    ui_.boxes.clear();
    // The answer is queued before the call and only where a box is due. The size check after the
    // call must stay an ASSERT, as boxes[0] is read next.
    if (c.message) ui_.answerBox(IDOK);
    EXPECT_EQ(readCustomFile(), c.result);
    ASSERT_EQ(ui_.boxes.size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(ui_.boxes[0].text, kNotVersion15Message);
    }
    EXPECT_EQ(axSettings().clientPrompt, c.result == 0 ? "Matter" : "unchanged");
  }
}

TEST_F(SettingsTest, ReadCustomFileSetsTheValues) {
  // Fields not set here keep the defaults of a new record. That is where "Home", "E-mail", the 180
  // days and the 0.1 timer step below come from.
  writeSettings([](CustomRecObj& r) {
    *field(r, "KEY_TYPE") = 'A';
    storeI16(field(r, "MATTER_LENGTH"), 3);
    putText(r, "TIMEKEEPER_PROMPT", "ATTORNEY");
    putText(r, "PHONE1_PROMPT", "MY  BIG  OFF");
    putText(r, "QB_COMPANY", "Firm Books");
    storeDoubleLE(field(r, "TAX_RATE1"), 1.25);
    storeDoubleLE(field(r, "TAX_RATE9"), 7.5);
    storeDoubleLE(field(r, "FINCHG_RATE5"), 2.5);
    storeI16(field(r, "AUTO_ADV_TCODE"), 44);
    *field(r, "KLD_INTEGRATION") = 1;
    storeI16(field(r, "KLD_CLIENT"), 7);
    *field(r, "ACCRUAL_SW") = 1;
    *field(r, "CC_ENABLESW") = 1;
  });
  // A ledger account scale of 0 becomes 1; another one is the ledger's.
  glContext().ledgerFactor = 100.0;
  ASSERT_EQ(readCustomFile(), 0);
  EXPECT_DOUBLE_EQ(glContext().ledgerFactor, 100.0);
  glContext().ledgerFactor = 0.0;
  ASSERT_EQ(readCustomFile(), 0);
  EXPECT_DOUBLE_EQ(glContext().ledgerFactor, 1.0);
  const AXSettings& s = axSettings();
  // One read fills several places. The key type goes both to ClientIdObject and to
  // axClientIdSettings(), and the two have to agree.
  EXPECT_EQ(ClientIdObject::getKind(), 'A');
  EXPECT_EQ(ClientIdObject::getMatterLen(), 3);
  EXPECT_EQ(axClientIdSettings().keyType, 'A');
  EXPECT_EQ(s.timekeeperPrompt, "Attorney");
  EXPECT_EQ(s.phonePrompt[0], "My  Big  off");
  EXPECT_EQ(s.phonePrompt[1], "Home");
  EXPECT_EQ(s.emailPrompt, "E-mail");
  EXPECT_EQ(s.qbCompany, "Firm Books");
  EXPECT_EQ(s.feeVerification, 1);
  // The arrays count from 0 and the field names from 1, so TAX_RATE9 is taxRate[8].
  EXPECT_DOUBLE_EQ(s.taxRate[0], 1.25);
  EXPECT_DOUBLE_EQ(s.taxRate[8], 7.5);
  EXPECT_DOUBLE_EQ(s.finchgRate[4], 2.5);
  EXPECT_EQ(s.ageCategory[4], 180);
  EXPECT_EQ(s.autoAdvTcode, 44);
  EXPECT_DOUBLE_EQ(s.timerIncrement, 0.1);
  EXPECT_EQ(s.numberingLevel, 'F');
  EXPECT_TRUE(kldIntegration());
  EXPECT_EQ(kldClient(), 7);
  EXPECT_EQ(s.accrualSw, 1);
  EXPECT_EQ(s.ccEnableSw, 1);
  // The GST switch follows the text file and not the rate: TAX_RATE9 is 7.5 here, yet the switch
  // stays 0.
  EXPECT_EQ(s.gstSw, 0);
}

// Case management turns the stored ZA3 switch off, and accrual counts only together with KLD. In
// the third row accrual is stored as 1 but read as 0 because KLD is off.
TEST_F(SettingsTest, SwitchesThatDependOnOthers) {
  const struct {
    bool caseMgmt, za3, kld, accrual;
    int wantZa3, wantAccrual;
  } cases[] = {{false, true, true, true, 1, 1},
               {true, true, true, true, 0, 1},
               {false, true, false, true, 1, 0},
               {true, false, false, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.caseMgmt << c.za3 << c.kld << c.accrual);
    // Has to come before readCustomFile, which combines the installed state with the stored
    // switches.
    install(2, c.caseMgmt);
    writeSettings([&](CustomRecObj& r) {
      *field(r, "ZA3_INTEGRATION") = c.za3 ? 1 : 0;
      *field(r, "KLD_INTEGRATION") = c.kld ? 1 : 0;
      *field(r, "ACCRUAL_SW") = c.accrual ? 1 : 0;
    });
    ASSERT_EQ(readCustomFile(), 0);
    EXPECT_EQ(axSettings().za3Integration, c.wantZa3);
    EXPECT_EQ(axSettings().accrualSw, c.wantAccrual);
    EXPECT_EQ(kldIntegration(), c.kld);
  }
}

// The text ends at the first CR or LF and is cut to 60 characters, and the rate is TAX_RATE9 only
// while the file exists. The order of the cases matters: the last one expects the "abc" left by
// the one before it.
TEST_F(SettingsTest, GstTextFile) {
  writeSettings([](CustomRecObj& r) { storeDoubleLE(field(r, "TAX_RATE9"), 5.0); });
  const struct {
    const char* name;
    std::string content;  // "<none>": no file
    int sw;
    std::string text;
  } cases[] = {{"line with CR LF", "GST 5% incl.\r\nsecond line", 1, "GST 5% incl."},
               {"80 characters", std::string(80, 'g'), 1, std::string(60, 'g')},
               {"LF", "abc\ndef", 1, "abc"},
               {"no file keeps the text", "<none>", 0, "abc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("xbgst.dta");
    if (c.content != "<none>") {
      // The temporary stream closes at the end of the statement, so the content is written out
      // before the read. Binary mode keeps the CR LF pair as given.
      std::ofstream("xbgst.dta", std::ios::binary) << c.content;
    }
    ASSERT_EQ(readCustomFile(), 0);
    EXPECT_EQ(axSettings().gstSw, c.sw);
    EXPECT_DOUBLE_EQ(axSettings().gstRate, c.sw != 0 ? 5.0 : 0.0);
    EXPECT_EQ(axSettings().gstText, c.text);
  }
}

// The third word of "MY   BIG  CLIENT" ends up in lower case, and a leading blank leaves the whole
// text in lower case. Runs of blanks and a trailing blank are kept.
TEST(PromptText, Capitalisation) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"CLIENT", "Client"}, {"MY   BIG  CLIENT", "My   Big  client"}, {"", ""},
               {" LEADING BLANK", " leading blank"}, {"e-MAIL", "E-mail"}, {"TWO ", "Two "}};
  for (const auto& c : cases) EXPECT_EQ(convertPromptStr(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vr::test
