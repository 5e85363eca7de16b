// The billing master files, the client record and file, the note and
// secure-client files, the file manager and the first-code lookups, on real
// files in a fresh data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbempl.h"
#include "billing/xbnote.h"
#include "billing/xbpso.h"
#include "billing/xbsync.h"
#include "billing_fixture.h"
#include "core/vrdate.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrseccache.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

// Exercises the billing files end to end: helpers add single records through short-lived file
// objects, and the tests then open their own objects to search, change, copy or lock them. Client
// ids are compared in their stored form, which the function below produces from typed text. Order
// matters in several places: products are installed before files are opened, since that decides
// the partner markers, and master records are added before the lookups that keep the first code
// they find. The closing test needs no files and checks the byte form of the rule records.
std::string storedId(const char* text) {
  ClientIdObject id;
  id.isValidClntStr(text, ClientIdObject::kStore);
  char out[ClientIdObject::kIdLen] = {};
  id.copyId(out);
  return std::string(out);
}

// Reads through the field type's conversion to text, whereas the readers below take the bytes at
// the field's offset as they are.
std::string text(CtRecObj& r, const char* field) { return r.fldRef(field).cvtToStr(); }
void set(CtRecObj& r, const char* field, const std::string& value) { r.fldRef(field).setFromStr(value.c_str()); }
int16_t i16(CtRecObj& r, const char* field) { return loadI16(r.buffer() + r.getFileDef()->getFldOffset(field)); }
int32_t i32(CtRecObj& r, const char* field) { return loadI32(r.buffer() + r.getFileDef()->getFldOffset(field)); }
double dbl(CtRecObj& r, const char* field) { return loadDoubleLE(r.buffer() + r.getFileDef()->getFldOffset(field)); }
char chr(CtRecObj& r, const char* field) {
  return static_cast<char>(r.buffer()[r.getFileDef()->getFldOffset(field)]);
}
// Stops at the first zero byte, so bytes after the terminator go unseen.
std::string str(CtRecObj& r, const char* field) {
  return std::string(reinterpret_cast<const char*>(r.buffer() + r.getFileDef()->getFldOffset(field)));
}

// Returns the result of the add, 1 on success. The file object is local, so it is gone before the
// caller opens its own.
int addEmpl(int16_t n, const char* name) {
  EmplFileObj f(0);
  f.recObj->initializeRecord();
  storeI16(f.recObj->buffer() + f.fileDef->getFldOffset("EMPL"), n);
  set(*f.recObj, "NAME", name);
  set(*f.recObj, "INITIALS", "AB");
  return f.addRecordPF();
}

// Sets just the three fields that the first-code lookup tests vary; the rest keep the defaults of
// a new record.
int addTcode(int16_t code, int16_t type, char expAdvFee) {
  TcodeFileObj f(0);
  f.recObj->initializeRecord();
  storeI16(f.recObj->buffer() + f.fileDef->getFldOffset("TCODE"), code);
  storeI16(f.recObj->buffer() + f.fileDef->getFldOffset("TCODE_TYPE"), type);
  f.recObj->buffer()[f.fileDef->getFldOffset("EXP_ADV_FEE_TYPE")] = static_cast<uint8_t>(expAdvFee);
  return f.addRecordPF();
}

int addCategory(int16_t n) {
  CatFileObj f(0);
  f.recObj->initializeRecord();
  storeI16(f.recObj->buffer() + f.fileDef->getFldOffset("CATEGORY_NUMBER"), n);
  return f.addRecordPF();
}

// The user id is written with putStringEnc and so lands scrambled in the record, while the client
// id takes the normal text conversion.
int addSecure(const char* client, const char* user) {
  SecClntFileObj f(nullptr, 0);
  f.recObj->initializeRecord();
  set(*f.recObj, "CLIENT_ID", client);
  const FileDefObj& d = *f.fileDef;
  f.recObj->putStringEnc(d.getFldOffset("USER_ID"), user, d.getFldLen("USER_ID"));
  return f.addRecordPF();
}

// Works on the caller's open file, so the new client is still in its record buffer afterwards;
// some tests use it from there. The qualified call runs the base class's add and bypasses any
// override in ClientFileObj.
int addClient(ClientFileObj& f, const char* id, const char* name) {
  f.clientRec()->initializeRecord();
  set(*f.recObj, "CLIENT_ID", id);
  set(*f.recObj, "NAME", name);
  return f.CtFileObj::addRecordPF();
}

class BillingFilesTest : public BillingTest {};

// ---- timekeepers ----------------------------------------------------------------------

TEST_F(BillingFilesTest, TimekeeperSearches) {
  ASSERT_EQ(addEmpl(12, "Twelve"), 1);
  // 4464 is what 70000 becomes when cut to 16 bits (70000 - 65536). With this timekeeper on file,
  // a search for "70000" that wrapped would find a record, and the table below expects none.
  ASSERT_EQ(addEmpl(4464, "Wraps"), 1);
  EmplFileObj f(0);
  // Leading digits are enough, so "12ab" finds 12. Text without leading digits, an empty key and a
  // negative number find nothing.
  const struct {
    const char* key;
    int found;
    int16_t empl;
  } cases[] = {{"12ab", 1, 12}, {"12", 1, 12}, {"4464", 1, 4464}, {"70000", 0, 0},
               {"", 0, 0},      {"x12", 0, 0}, {"-5", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Set anew for each key, because the search has to put back the caller's index whether or not
    // it finds a record.
    f.setIndex(3);
    EXPECT_EQ(f.searchMain(c.key), c.found);
    EXPECT_EQ(f.getIndex(), 3);
    if (c.found == 1) {
      EXPECT_EQ(f.empl(), c.empl);
    } else {
      // After a miss the record does not keep the previous timekeeper: it holds the placeholder
      // name and initials, which callers can show as they are.
      EXPECT_EQ(text(*f.recObj, "NAME"), kDeletedTimekeeperName);
      EXPECT_EQ(text(*f.recObj, "INITIALS"), "***");
    }
  }
  ASSERT_EQ(f.searchEmpl(12), 1);
  EXPECT_EQ(f.mainKeyDesc(), "Timekeeper Number: 12");
  EXPECT_EQ(f.mirSrchKey(), "12");
}

TEST_F(BillingFilesTest, NewTimekeeperDefaults) {
  emplFileDef().staticFileInit();
  EmplRecObj r(&emplFileDef());
  // Filling the buffer with 0x7F first exposes any checked field that initializeRecord() leaves
  // untouched; on a zeroed buffer the zero defaults would pass by accident.
  std::memset(r.buffer(), 0x7F, static_cast<size_t>(r.recordLength()));
  r.initializeRecord();
  EXPECT_EQ(i16(r, "LEVEL"), 1);
  for (const char* f : {"RATE1", "RATE6", "NEW_RATE3", "MONTHLY_COST1", "MONTHLY_COST12", "CALCULATED_RA12"})
    EXPECT_EQ(dbl(r, f), 0.0) << f;
  EXPECT_EQ(i32(r, "FEE_DATE"), 0);
  EXPECT_EQ(str(r, "NAME"), "");
}

// With these flags the constructors still complete, but recObj stays null, as does the client's
// before-image. Code that opens files this way has to test the pointer before using the record.
TEST_F(BillingFilesTest, QuietOpenThatFailsLeavesNoRecord) {
  EmplFileObj e(CTF_QUIET | CTF_DEF_ONLY);
  EXPECT_EQ(e.recObj, nullptr);
  ClientFileObj c(CTF_QUIET | CTF_DEF_ONLY);
  EXPECT_EQ(c.recObj, nullptr);
  EXPECT_EQ(c.beforeImage(), nullptr);
  TcodeFileObj t(CTF_QUIET | CTF_DEF_ONLY);
  EXPECT_EQ(t.recObj, nullptr);
  NoteFileObj n(nullptr, CTF_QUIET | CTF_DEF_ONLY);
  EXPECT_EQ(n.recObj, nullptr);
  SecClntFileObj s(nullptr, CTF_QUIET | CTF_DEF_ONLY);
  EXPECT_EQ(s.recObj, nullptr);
}

TEST_F(BillingFilesTest, TimekeeperChangeIsPendingForCaseManagement) {
  // The same change is made without and then with case management installed, and only the second
  // round may leave a journal.
  for (bool caseMgmt : {false, true}) {
    SCOPED_TRACE(caseMgmt);
    std::filesystem::remove("axsyncvl.dat");
    std::filesystem::remove("axsyncvl.idx");
    install(2, caseMgmt);
    // Each round uses its own number, 30 and then 31, so the add does not meet the timekeeper left
    // by the round before.
    ASSERT_EQ(addEmpl(caseMgmt ? 31 : 30, "Before"), 1);
    std::filesystem::remove("axsyncvl.dat");  // only the change counts below
    std::filesystem::remove("axsyncvl.idx");
    {
      // This object lives in an inner block, so its file is closed before the change is read back
      // and the journal is looked for.
      EmplFileObj f(0);
      EXPECT_EQ(f.partnerMarkers[0], caseMgmt ? 1 : 0);
      ASSERT_EQ(f.searchEmpl(caseMgmt ? 31 : 30), 1);
      int result = 0;
      // The record is locked before the change and released only after the update has been
      // written.
      ASSERT_EQ(f.lockRecord(0, &result, 0), 1);
      set(*f.recObj, "NAME", "After");
      EXPECT_EQ(f.updateRecord(), 1);
      f.unlockRecord(0);
      EXPECT_EQ(f.mirrorFile(0), nullptr);  // no case-management partner here
    }
    EmplFileObj g(0);
    ASSERT_EQ(g.searchEmpl(caseMgmt ? 31 : 30), 1);
    EXPECT_EQ(text(*g.recObj, "NAME"), "After");
    // Accepts the journal's name in either case, since file names may be case-sensitive here.
    const bool pending = std::filesystem::exists("axsyncvl.dat") || std::filesystem::exists("AXSYNCVL.DAT");
    ASSERT_EQ(pending, caseMgmt);
    if (caseMgmt) {
      AuditFileObj audit("axsyncvl", axFileManager().auditFileDef(0), 0);
      ASSERT_TRUE(audit.opened());
      // One entry for the update alone. The entry made by adding the timekeeper went away with the
      // files removed above.
      EXPECT_EQ(audit.recordCount(), 1);
    }
  }
  // Neither round may have raised a report to the user.
  EXPECT_TRUE(ui_.reports.empty());
}

// ---- code files -------------------------------------------------------------------------

TEST_F(BillingFilesTest, NewTransactionCodeDefaults) {
  tcodeFileDef().staticFileInit();
  TcodeRecObj r(&tcodeFileDef());
  // The same 0x7F fill as for the timekeeper, so that the zeros found below were really written.
  std::memset(r.buffer(), 0x7F, static_cast<size_t>(r.recordLength()));
  r.initializeRecord();
  EXPECT_EQ(chr(r, "EXP_ADV_FEE_TYPE"), 'E');
  EXPECT_EQ(chr(r, "TAXABLE"), 0);
  EXPECT_EQ(dbl(r, "RATE"), 0.0);
  EXPECT_EQ(dbl(r, "AMOUNT"), 0.0);
  // Compares all 32 bytes. Reading the field as a string would stop at the first zero and miss
  // leftover fill behind it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.buffer() + tcodeFileDef().getFldOffset("QB_DB_ACCT")), 32),
            std::string(32, '\0'));
}

TEST_F(BillingFilesTest, CodeSearchesAndKeys) {
  ASSERT_EQ(addTcode(5, 0, 'E'), 1);
  TcodeFileObj t(0);
  EXPECT_EQ(t.searchMain("5"), 1);
  EXPECT_EQ(t.mainKeyDesc(), "Transaction Code Number: 5");
  // The key lies beyond the 16-bit range of the code field, so it must find nothing.
  EXPECT_EQ(t.searchMain("70005"), 0);
  TextMacroFileObj m(0);
  m.recObj->initializeRecord();
  set(*m.recObj, "MACRO_TEXT", "abbr");
  ASSERT_EQ(m.addRecordPF(), 1);
  EXPECT_EQ(m.searchMain("abbr"), 0);  // not searched through the field types
  EXPECT_EQ(m.searchMacro("abbr"), 1);
  EXPECT_EQ(m.mainKeyDesc(), "Macro ID: abbr");
  EXPECT_EQ(m.mirSrchKey(), "abbr");

  TaskCodeFileObj tb(0);
  tb.recObj->initializeRecord();
  set(*tb.recObj, "TYPE", "P");
  set(*tb.recObj, "PHASE_ACTIVITY_ID", "L100");
  ASSERT_EQ(tb.addRecordPF(), 1);
  set(*tb.recObj, "TYPE", "A");
  // The buffer still holds L100 from the first add, and only the type was changed, so the id alone
  // causes the refusal.
  EXPECT_EQ(tb.addRecordPF(), 0);  // the id is unique across both types
  EXPECT_EQ(tb.searchMain("L100"), 1);
  EXPECT_EQ(tb.mainKeyDesc(), "Task Code ID: L100");
  LocationFileObj loc(0);
  loc.recObj->initializeRecord();
  set(*loc.recObj, "LOCATION_ID", "NYC");
  ASSERT_EQ(loc.addRecordPF(), 1);
  EXPECT_EQ(loc.searchLocation("NYC"), 1);
  EXPECT_EQ(loc.mainKeyDesc(), "Location: NYC");
  ASSERT_EQ(addCategory(9), 1);
  CatFileObj cat(0);
  EXPECT_EQ(cat.searchMain("9"), 1);
  EXPECT_EQ(cat.mainKeyDesc(), "Category Number: 9");
}

// Tries every combination of the two products. The code, note and secure-client files carry a
// partner marker just when both are installed.
TEST_F(BillingFilesTest, CodeFilesMirrorOnlyWithBothProducts) {
  const struct {
    bool billing, caseMgmt;
    int marker;
  } cases[] = {{false, false, 0}, {true, false, 0}, {false, true, 0}, {true, true, 1}};
  for (const auto& c : cases) {
    install(1, c.billing);
    install(2, c.caseMgmt);
    // Opened inside the loop, after install(), so that the markers reflect this round's products.
    TcodeFileObj t(0);
    NoteFileObj n(nullptr, 0);
    SecClntFileObj s(nullptr, 0);
    EmplFileObj e(0);
    EXPECT_EQ(t.partnerMarkers[0], c.marker);
    EXPECT_EQ(n.partnerMarkers[0], c.marker);
    EXPECT_EQ(s.partnerMarkers[0], c.marker);
    EXPECT_EQ(e.partnerMarkers[0], c.caseMgmt ? 1 : 0);  // the timekeeper file needs case management only
    EXPECT_EQ(t.fileManager, &axFileManager());
  }
}

TEST_F(BillingFilesTest, FirstTransactionCodePerKind) {
  // In code order: 1 fee-type 0 marked 'F', 2 type 0 'E', 3 type 1, 4 type 4,
  // 5 type 7, 6 type 6.
  ASSERT_EQ(addTcode(6, 6, 'E'), 1);
  ASSERT_EQ(addTcode(1, 0, 'F'), 1);
  ASSERT_EQ(addTcode(2, 0, 'E'), 1);
  ASSERT_EQ(addTcode(3, 1, 'E'), 1);
  ASSERT_EQ(addTcode(4, 4, 'E'), 1);
  ASSERT_EQ(addTcode(5, 7, 'E'), 1);
  // The records were added with code 6 first, so the answers show code order and not order of
  // entry. 'E' and 'C' both lead to code 2, the unmarked type 0, while the kinds 'X' and '1' give
  // code 1, the same as 'F'.
  const struct {
    char kind;
    int16_t code;
  } cases[] = {{'F', 1}, {'E', 2}, {'P', 3}, {'C', 2}, {'D', 4}, {'R', 5}, {'X', 1}, {'1', 1}};
  for (const auto& c : cases) EXPECT_EQ(get1stTcode(c.kind), c.code) << c.kind;
}

TEST_F(BillingFilesTest, FirstCodesCacheOnlyWhatTheyFound) {
  // Nothing is on file yet, and 0 is the answer for "none found". That result must not be kept, or
  // the codes added next would stay invisible.
  EXPECT_EQ(get1stCategory(), 0);
  EXPECT_EQ(get1stTimekeeper(), 0);
  EXPECT_EQ(get1stTcode('R'), 0);
  ASSERT_EQ(addCategory(7), 1);
  ASSERT_EQ(addEmpl(8, "Eight"), 1);
  ASSERT_EQ(addTcode(9, 7, 'E'), 1);
  EXPECT_EQ(get1stCategory(), 7);  // looked again after finding nothing
  EXPECT_EQ(get1stTimekeeper(), 8);
  EXPECT_EQ(get1stTcode('R'), 9);
  // Category 3 and timekeeper 2 sort before the ones already found, so a fresh lookup would return
  // them. The unchanged answers prove that the kept values are used.
  ASSERT_EQ(addCategory(3), 1);
  ASSERT_EQ(addEmpl(2, "Two"), 1);
  EXPECT_EQ(get1stCategory(), 7);  // kept once found
  EXPECT_EQ(get1stTimekeeper(), 8);
}

TEST_F(BillingFilesTest, FirstTimekeeperTheUserMayUse) {
  ASSERT_EQ(addEmpl(3, "Three"), 1);
  ASSERT_EQ(addEmpl(5, "Five"), 1);
  ThreadDiagBlock& r = threadDiag();
  r.timekeeperFilterOn = 1;
  // The allowed number sits in slot 19, so the check has to look beyond the first slots of the
  // list.
  r.allowedTimekeepers[19] = 5;
  // Number 0 is allowed even while the filter is on.
  EXPECT_EQ(timekeeperAccess(0), 1);
  EXPECT_EQ(timekeeperAccess(3), 0);
  EXPECT_EQ(timekeeperAccess(5), 1);
  // Timekeeper 3 comes first on file but is not allowed, so the lookup moves on to 5.
  EXPECT_EQ(get1stTimekeeper(), 5);
  // The block belongs to the thread and not to the test, so the filter and its slot are put back.
  r.timekeeperFilterOn = 0;
  r.allowedTimekeepers[19] = 0;
  EXPECT_EQ(timekeeperAccess(3), 1);
}

// ---- secure clients ------------------------------------------------------------------------

TEST_F(BillingFilesTest, SecureClientSearchAndTheLoader) {
  // Client a is listed for VRCONV15, b for OTHER only, and c for both VRCONV15 and AB. The checks
  // below rest on these differences.
  const std::string a = storedId("100.01"), b = storedId("200.02"), c = storedId("300.03");
  ASSERT_EQ(addSecure("100.01", "VRCONV15"), 1);
  ASSERT_EQ(addSecure("200.02", "OTHER"), 1);
  ASSERT_EQ(addSecure("300.03", "VRCONV15"), 1);
  ASSERT_EQ(addSecure("300.03", "AB"), 1);
  SecClntFileObj f(nullptr, 0);
  // Without a user argument the search goes by the current user, here VRCONV15. It therefore finds
  // a, but not b until OTHER is named.
  ASSERT_EQ(f.searchClient(a.c_str()), 1);
  EXPECT_EQ(f.plainUserId(), "VRCONV15");
  // Stored scrambled, in the record as in the key.
  const int ofs = f.fileDef->getFldOffset("USER_ID");
  EXPECT_NE(std::string(reinterpret_cast<const char*>(f.recObj->buffer() + ofs), 8), "VRCONV15");
  // The nine bytes in the record equal the scrambled form used for the key, so a search can match
  // them without unscrambling.
  EXPECT_EQ(std::vector<uint8_t>(f.recObj->buffer() + ofs, f.recObj->buffer() + ofs + 9), f.scrambledUserId());
  EXPECT_EQ(f.mainKeyDesc(), "Client: " + a + "  User: VRCONV15");
  EXPECT_EQ(f.mirSrchKey(), a + ",VRCONV15");
  EXPECT_EQ(f.searchClient(b.c_str()), 0);
  EXPECT_EQ(f.searchClient(b.c_str(), "OTHER"), 1);
  EXPECT_EQ(f.searchClient(c.c_str(), "AB"), 1);  // a short id is padded like the stored one
  EXPECT_EQ(f.plainUserId(), "AB");
  // The padded id must match in full: the stored "AB" is no answer to "ABX".
  EXPECT_EQ(f.searchClient(c.c_str(), "ABX"), 0);

  ASSERT_TRUE(static_cast<bool>(secureClientLoader()));  // installed at start-up
  // A new cache fills itself through the installed loader, which reads the records added above.
  SecureClientCache cache;
  EXPECT_TRUE(cache.isValid(a.c_str(), "VRCONV15"));
  EXPECT_FALSE(cache.isValid(b.c_str(), "VRCONV15"));
  EXPECT_TRUE(cache.isValid(c.c_str(), "VRCONV15"));
  const UserSecureClientCache* mine = cache.find("VRCONV15");
  ASSERT_NE(mine, nullptr);
  // Just the user's own clients, in id order; b belongs to someone else and is missing.
  EXPECT_EQ(mine->ids(), (std::vector<std::string>{a, c}));
}

// ---- the file manager -------------------------------------------------------------------

TEST_F(BillingFilesTest, FileManagerOpensByExactName) {
  AXFileManager& m = axFileManager();
  EXPECT_EQ(m.systemName, "Ardox");
  EXPECT_EQ(m.systemCode, 1);
  EXPECT_EQ(m.partnerSystemCodes[0], 2);
  EXPECT_EQ(m.partnerSystemCodes[1], 0);
  EXPECT_EQ(m.ownAuditNames[0], "axsyncvl");
  EXPECT_EQ(m.partnerAuditNames[0], "vlsystem\\vlsyncax");
  ASSERT_NE(m.auditFileDef(0), nullptr);
  const std::vector<std::string> list = m.getFileList();
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list.back(), "VLTIMER");
  // Matching is exact, so lower case, a trailing blank and an unknown name all return null.
  for (const char* none : {"vlclient", "VLJRNL", "", "VLEMPL ", "vlfee", "VLCOST "})
    EXPECT_EQ(std::unique_ptr<SyncFileObj>(m.openFile(none)), nullptr) << none;
  EXPECT_EQ(m.openFile(nullptr), nullptr);
  // Pairs the name asked for with the file that is really opened. The two need not resemble each
  // other: VLTIMER opens axnote.
  const struct {
    const char* name;
    const char* file;
  } opens[] = {{"VLCLIENT", "axclient"}, {"VLEMPL", "axempl"},  {"VLTCODE", "axtcode"}, {"VLCAT", "axcat"},
               {"VLTBCODE", "axtbcode"}, {"VLLOC", "axloc"},    {"VLMACRO", "axmacro"}, {"VLSECCAS", "axseccas"},
               {"VLTIMER", "axnote"},   {"VLFEE", "axfee"},      {"VLCOST", "axcost"}};
  for (const auto& o : opens) {
    // The caller owns the object that openFile() returns, so each one is held in a unique_ptr and
    // closed before the next is opened.
    std::unique_ptr<SyncFileObj> f(m.openFile(o.name));
    ASSERT_NE(f, nullptr) << o.name;
    // The object keeps the partner's name as its fileId, while fileName points to the billing
    // file.
    EXPECT_EQ(f->fileId, o.name);
    EXPECT_NE(f->fileName.find(o.file), std::string::npos) << f->fileName;
    EXPECT_NE(f->recObj, nullptr);
  }
}

// ---- the client record ----------------------------------------------------------------------

TEST_F(BillingFilesTest, NewClientDefaults) {
  // A new client takes its three timekeepers and its category from what is on file, so these
  // records have to exist before initializeRecord() runs. The values 7 and 4 below come from here.
  ASSERT_EQ(addEmpl(7, "Seven"), 1);
  ASSERT_EQ(addCategory(4), 1);
  ClientFileObj f(0);
  ClientRecObj& r = *f.clientRec();
  // These values are members of the record object and not bytes of its buffer, so clearing the
  // buffer alone would leave them behind for the next client.
  r.noteText[0] = "old";
  r.billTo[3] = "old";
  r.shareRateClient = "old";
  r.trustAmount[99] = 5.0;
  r.arDue[ClientRecObj::AR_FEES] = MoneyObject(3.0);
  r.statementNumber = 9;
  r.initializeRecord();
  DateObject today;
  today.setToCurrent();
  EXPECT_EQ(i32(r, "DATE_OPEN"), today.value());
  EXPECT_EQ(i32(r, "CLOSE_DATE"), 0);
  EXPECT_EQ(i16(r, "BILLING_RATE_CODE"), 1);
  EXPECT_EQ(i16(r, "PRIM_TKPR"), 7);
  EXPECT_EQ(i16(r, "SEC_TKPR"), 7);
  EXPECT_EQ(i16(r, "ORIG_TKPR"), 7);
  EXPECT_EQ(i16(r, "CATEGORY"), 4);
  const struct {
    const char* field;
    char value;
  } chars[] = {{"LEVEL_TYPE_CODE", 'N'}, {"DISCOUNT_TYPE", 'N'}, {"FUND_APPLICATION", 'M'},
               {"FUND_STMT_FORMAT", 'D'}, {"THRESHOLD_BILLING", 'I'}, {"BILL_TO_CODE", 'N'},
               {"BUDGET_WARNING", 1},    {"QB_INTEGRATION", 1},     {"INACTIVE", 0},
               {"SECURE_CLIENT", 0},     {"TASK_BASED_BILLING", 0}};
  for (const auto& c : chars) EXPECT_EQ(chr(r, c.field), c.value) << c.field;
  EXPECT_EQ(str(r, "CLIENT_ID"), "");
  EXPECT_FALSE(r.hasLedgerRec());
  EXPECT_EQ(r.noteText[0], "");
  EXPECT_EQ(r.billTo[3], "");
  EXPECT_EQ(r.shareRateClient, "");
  EXPECT_EQ(r.trustAmount[99], 0.0);
  EXPECT_EQ(static_cast<double>(r.arDue[ClientRecObj::AR_FEES]), 0.0);
  EXPECT_EQ(r.statementNumber, 0);
  // A nonzero ledger reference is what makes a client count as having ledger records; in a new
  // record it is 0.
  storeI32(r.buffer() + f.fileDef->getFldOffset("LEDG_REFERENCE_NUM"), 2);
  EXPECT_TRUE(r.hasLedgerRec());
}

TEST_F(BillingFilesTest, StatementResetLeavesTheFundDues) {
  ClientFileObj f(0);
  ClientRecObj& r = *f.clientRec();
  r.initializeRecord();
  // Everything is given a nonzero value first, both what the reset must clear and what it must
  // leave, so each check below can tell the two apart.
  for (const char* fld : {"_FEE_TAX_AMT", "_PASTDUE_AMT6", "_FUND_FEES_DUE", "_FUND_FIN_CHG_DUE"})
    storeDoubleLE(r.buffer() + f.fileDef->getFldOffset(fld), 4.5);
  for (const char* fld : {"_FIN_STMT_DATE", "_PYMT_END_DATE"}) storeI32(r.buffer() + f.fileDef->getFldOffset(fld), 800);
  for (const char* fld : {"_FIN_STMT_CHANGED", "_SKIP_LEDG_DFIC_SW"}) r.buffer()[f.fileDef->getFldOffset(fld)] = 1;
  r.trustAmount[0] = r.trustAmount[1] = r.trustAmount[99] = 2.0;
  // Clears the statement and tax work fields, the statement dates and the trust amounts, but not
  // the fund dues or _SKIP_LEDG_DFIC_SW. Code that needs those cleared cannot rely on this call.
  r.initStmtAndAR();
  EXPECT_EQ(dbl(r, "_FEE_TAX_AMT"), 0.0);
  EXPECT_EQ(dbl(r, "_PASTDUE_AMT6"), 0.0);
  EXPECT_EQ(i32(r, "_FIN_STMT_DATE"), 0);
  EXPECT_EQ(i32(r, "_PYMT_END_DATE"), 0);
  EXPECT_EQ(chr(r, "_FIN_STMT_CHANGED"), 0);
  EXPECT_EQ(dbl(r, "_FUND_FEES_DUE"), 4.5);
  EXPECT_EQ(dbl(r, "_FUND_FIN_CHG_DUE"), 4.5);
  EXPECT_EQ(chr(r, "_SKIP_LEDG_DFIC_SW"), 1);
  for (int b : {0, 1, 99}) EXPECT_EQ(r.trustAmount[b], 0.0) << b;  // every bank, 0 to 99
}

TEST_F(BillingFilesTest, StatementOptionsFromSettingsAndFromAnotherClient) {
  customFileDef().staticFileInit();
  CustomRecObj s(&customFileDef());
  s.initializeRecord();
  s.buffer()[customFileDef().getFldOffset("BILL_TO_CODE")] = 'Y';
  putText(s, "BILL_FREQ_CODE", "ABCDEFGHIJ");
  storeI16(s.buffer() + customFileDef().getFldOffset("EXP_SALES_TAX_CODE"), 3);
  s.buffer()[customFileDef().getFldOffset("CLIENT_FINANCE_CHARG")] = 1;
  s.buffer()[customFileDef().getFldOffset("COVER_STATMENT")] = 'Y';
  putText(s, "FINAL_STMT_CODE", "FIN");

  ClientFileObj f(0);
  ClientRecObj& r = *f.clientRec();
  r.initializeRecord();
  // The record starts with 'Y' and the settings also say 'Y', yet 'N' is expected below: taking
  // options from the settings always ends without a bill-to.
  r.buffer()[f.fileDef->getFldOffset("BILL_TO_CODE")] = 'Y';
  r.assignStmtFields(s);
  EXPECT_EQ(chr(r, "BILL_TO_CODE"), 'N');
  // The target field holds eight characters, so the ten from the settings are cut after H.
  EXPECT_EQ(str(r, "BILLING_FREQUENCY"), "ABCDEFGH");
  EXPECT_EQ(r.expSalesTaxCode(), 3);
  EXPECT_EQ(r.feeSalesTaxCode(), 0);
  EXPECT_EQ(chr(r, "FINANCE_CHARGE"), 1);
  EXPECT_EQ(chr(r, "COVER_STATMENT"), 'Y');
  EXPECT_EQ(chr(r, "RELEASE_TO_BILL"), 1);
  EXPECT_EQ(i16(r, "PYMT_ALLOC_METHOD"), 1);
  EXPECT_EQ(str(r, "FINAL_STMT_CODES"), "FIN");
  // The test gives the settings a final statement code but no draft code, and the draft field ends
  // up as VRX.
  EXPECT_EQ(str(r, "DRAFT_STMT_CODES"), "VRX");

  ClientRecObj other(f.fileDef);
  other.initializeRecord();
  other.buffer()[f.fileDef->getFldOffset("BILL_TO_CODE")] = 'Y';
  storeI16(other.buffer() + f.fileDef->getFldOffset("ADV_SALES_TAX_CODE"), 6);
  set(other, "BILLING_FREQUENCY", "MONTHLY");
  set(other, "NAME", "not an option");
  // Taking options from another client is a plain copy of them. The bill-to code comes over as
  // 'Y', and the source's zero replaces the expense tax code 3 set earlier. NAME is not an option
  // and stays empty.
  r.assignStmtFields(other);
  EXPECT_EQ(chr(r, "BILL_TO_CODE"), 'Y');
  EXPECT_EQ(r.advSalesTaxCode(), 6);
  EXPECT_EQ(r.expSalesTaxCode(), 0);
  EXPECT_EQ(str(r, "BILLING_FREQUENCY"), "MONTHLY");
  EXPECT_EQ(str(r, "NAME"), "");
}

TEST_F(BillingFilesTest, CopyTakesFieldsTextsAndLinksButNotTrustOrHeader) {
  ClientFileObj f(0);
  ASSERT_EQ(addClient(f, "100.01", "Source"), 1);
  ClientRecObj& src = *f.clientRec();
  src.noteText[2] = "begin";
  src.billTo[7] = "10001";
  src.shareRuleClient = "50.00";
  src.shareCostClient = "60.00";
  ClientRecObj copy(f.fileDef);
  copy.initializeRecord();
  // The target gets its own sequence number, trust amounts and statement number before the
  // assignment, so that the checks can tell what is copied, cleared or kept.
  copy.seqNo(77);
  for (double& a : copy.trustAmount) a = 1.0;
  copy.statementNumber = 5;
  copy = src;
  EXPECT_EQ(text(copy, "NAME"), "Source");
  EXPECT_EQ(str(copy, "CLIENT_ID"), storedId("100.01"));
  EXPECT_EQ(copy.noteText[2], "begin");
  EXPECT_EQ(copy.billTo[7], "10001");
  EXPECT_EQ(copy.shareRuleClient, "50.00");
  EXPECT_EQ(copy.shareCostClient, "60.00");
  EXPECT_EQ(copy.seqNo(), 77);  // its own header
  // The trust amounts are neither kept nor left alone: the 1.0 in every bank becomes 0 with the
  // assignment.
  for (int b : {0, 50, 98, 99}) EXPECT_EQ(copy.trustAmount[b], 0.0) << b;
  EXPECT_EQ(copy.statementNumber, 5);  // work values are not copied
}

// Three of the setters turn tiny amounts of either sign into zero: -0.000009 is stored as 0, while
// -0.00002 is kept. The fee threshold is the exception and stores 0.000004 unchanged.
TEST_F(BillingFilesTest, ThresholdSetters) {
  ClientFileObj f(0);
  ClientRecObj& r = *f.clientRec();
  r.initializeRecord();
  const struct {
    // A pointer to a member function lets a single loop drive all four setters and read back the
    // field named beside each.
    void (ClientRecObj::*set)(double);
    const char* field;
    double in, out;
  } cases[] = {{&ClientRecObj::setTotalThreshold, "TOTAL_THRESHOLD", 0.000004, 0.0},
               {&ClientRecObj::setTotalThreshold, "TOTAL_THRESHOLD", -0.00002, -0.00002},
               {&ClientRecObj::setExpThreshold, "EXP_THRESHOLD", -0.000009, 0.0},
               {&ClientRecObj::setAdvThreshold, "ADV_THRESHOLD", 0.000001, 0.0},
               {&ClientRecObj::setAdvThreshold, "ADV_THRESHOLD", 12.5, 12.5},
               {&ClientRecObj::setFeeThreshold, "FEE_THRESHOLD", 0.000004, 0.000004}};
  for (const auto& c : cases) {
    (r.*c.set)(c.in);
    EXPECT_EQ(dbl(r, c.field), c.out) << c.field << " " << c.in;
  }
}

// ---- the client file ---------------------------------------------------------------------------

TEST_F(BillingFilesTest, ClientSearches) {
  ClientFileObj f(0);
  ASSERT_EQ(addClient(f, "100.01", "Adams"), 1);
  ASSERT_EQ(addClient(f, "200.00", "Baker"), 1);
  f.setIndex(2);
  EXPECT_EQ(f.searchClient(storedId("200.00").c_str()), 1);
  EXPECT_EQ(text(*f.recObj, "NAME"), "Baker");
  // The search uses the index it needs and then returns to the caller's, here 2. The same holds
  // after the miss further down.
  EXPECT_EQ(f.getIndex(), 2);
  EXPECT_EQ(f.searchMain("100.01"), 1);
  EXPECT_EQ(text(*f.recObj, "NAME"), "Adams");
  EXPECT_EQ(f.searchMain("300.00"), 0);
  EXPECT_EQ(f.getIndex(), 2);
  std::unique_ptr<CtFileObj> c(f.clone());
  // clone() must give back the derived class and not a bare CtFileObj. The caller owns the copy.
  ASSERT_NE(dynamic_cast<ClientFileObj*>(c.get()), nullptr);
  EXPECT_EQ(f.associatedRecords, 1);
  EXPECT_EQ(f.validity, 0);
  EXPECT_EQ(f.fileId, "VLCLIENT");
  EXPECT_EQ(f.title, "Client File");
  EXPECT_EQ(f.isRecordLockedNow(), 0);
}

// ---- notes -----------------------------------------------------------------------------------------

TEST_F(BillingFilesTest, NotesPerClientAndType) {
  ClientFileObj client(0);
  ASSERT_EQ(addClient(client, "100.01", "Adams"), 1);
  // Linked to the client file, so the one-argument searches below use the client in that file's
  // current record, 100.01.
  NoteFileObj notes(&client, 0);
  for (const char* type : {"B", "N"}) {
    notes.recObj->initializeRecord();
    set(*notes.recObj, "CLIENT_ID", "100.01");
    set(*notes.recObj, "RECORD_TYPE", type);
    set(*notes.recObj, "DESC", std::string("note ") + type);
    ASSERT_EQ(notes.CtFileObj::addRecordPF(), 1) << type;
  }
  set(*notes.recObj, "DESC", "again");
  EXPECT_EQ(notes.CtFileObj::addRecordPF(), 0);  // one note per client and type
  notes.setIndex(2);
  // The client has notes of types B and N only, so E is a miss, and the index chosen above must
  // survive it.
  EXPECT_EQ(notes.searchType('E'), 0);
  EXPECT_EQ(notes.getIndex(), 2);
  EXPECT_EQ(notes.searchType('N'), 1);
  EXPECT_EQ(text(*notes.recObj, "DESC"), "note N");
  EXPECT_EQ(notes.syncFilter(), 1);
  EXPECT_EQ(notes.mainKeyDesc(), "Notes for Client ID: " + storedId("100.01"));
  // This form names the client itself instead of taking it from the linked file.
  EXPECT_EQ(notes.searchType(storedId("100.01").c_str(), 'B'), 1);
  EXPECT_EQ(notes.syncFilter(), 0);  // only 'N' notes reach the journal
}

TEST_F(BillingFilesTest, NoteBadDataCheck) {
  NoteFileObj notes(nullptr, 0);
  // Kind 'N' needs exactly the set number of decimals: with 2 places "100.01" is good and "100.1"
  // is bad. Kind 'M' also accepts an id with no point at all, such as "ABCD", but with a point the
  // 3 places must be there. Empty and "0" count as bad.
  const struct {
    char kind;
    int places;
    const char* id;  // stored as given
    int bad;
  } cases[] = {{'N', 2, "100.01", 0}, {'N', 2, "100.1", 1}, {'N', 2, "", 1},     {'N', 4, "123.45", 1},
               {'N', 4, "123.4500", 0}, {'M', 3, "ABC.123", 0}, {'M', 3, "ABC.12", 1}, {'M', 3, "ABCD", 0},
               {'M', 3, "0", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << c.places << " '" << c.id << "'");
    applyClientIdSettings(c.kind, static_cast<int16_t>(c.places));
    notes.recObj->initializeRecord();
    // Copies the raw characters, because the normal conversion would tidy the id and hide the
    // defect under test.
    std::memcpy(notes.recObj->buffer() + notes.fileDef->getFldOffset("CLIENT_ID"), c.id, std::strlen(c.id));
    EXPECT_EQ(notes.delBadData(2, nullptr), c.bad);
  }
  // The record still holds the bad "0" from the last case. Called with 1 the check reports it as
  // bad, and called with 4 it returns 0 for the same record.
  EXPECT_EQ(notes.delBadData(1, nullptr), 1);
  EXPECT_EQ(notes.delBadData(4, nullptr), 0);
  applyClientIdSettings('N', 2);
  notes.recObj->initializeRecord();
  set(*notes.recObj, "CLIENT_ID", "12.5");
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  // Called with 3 it writes a line to the log and returns 0. The id "12.5" went through the field
  // conversion, which is why the line shows 12.50.
  EXPECT_EQ(notes.delBadData(3, log), 0);
  // A stream that was written to must be repositioned before it is read; this also goes back to
  // the line's start.
  std::rewind(log);
  char line[200] = {};
  ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
  EXPECT_STREQ(line, "Note File: Invalid Record has been deleted.  Client ID =         12.50\n");
  EXPECT_EQ(std::fgets(line, sizeof line, log), nullptr);  // exactly one line
  std::fclose(log);
}

// A note locked through its client holds the client record against another
// process.
TEST_F(BillingFilesTest, NoteLockHoldsTheClientAgainstAnotherProcess) {
  // The engine is restarted before any file is opened, so that a second process can work on the
  // same data folder.
  closeDatabase(true);
  startEngine(true);
  {
    // These objects live in an inner block, so both files are closed before the fork and the child
    // does not inherit them open.
    ClientFileObj client(0);
    ASSERT_EQ(addClient(client, "100.01", "Adams"), 1);
    NoteFileObj notes(&client, 0);
    notes.recObj->initializeRecord();
    set(*notes.recObj, "CLIENT_ID", "100.01");
    set(*notes.recObj, "RECORD_TYPE", "I");
    ASSERT_EQ(notes.CtFileObj::addRecordPF(), 1);
  }
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t child = link.fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child sets up its own database session before it opens any file.
    initializeDatabase(true, -1);
    int code = 0;
    {
      ClientFileObj client(0);
      NoteFileObj notes(&client, 0);
      int result = 0;
      // The lock is requested on the note, yet the next check expects the linked client file to be
      // locked as well. Exit code 10 means the search or the lock failed, 12 that the lock does
      // not show, and 11 that the exchange with the parent broke down.
      if (notes.searchType(storedId("100.01").c_str(), 'I') != 1 || notes.lockRecord(0, &result, 0) != 1) code = 10;
      if (code == 0 && (client.isRecordLockedNow() != 1 || notes.isRecordLocked(1) != 1)) code = 12;
      // 'L' tells the parent that the lock is held. The child then keeps it until 'U' arrives, so
      // the parent's attempt is sure to fall within that time.
      if (!link.send(code == 0 ? 'L' : 'F') || !link.expect('U')) code = code == 0 ? 11 : code;
      notes.unlockRecord(0);
    }
    // Closed by hand, because ::_exit() runs no exit handlers or static destructors, which also
    // keeps the child out of the parent's test run.
    closeDatabase(true);
    ::_exit(code);
  }
  ASSERT_TRUE(link.expect('L')) << "the other process did not lock the note";
  uint32_t now = 1000;
  // Waiting advances a counter instead of sleeping, so lock retries take no real time.
  setCtWaitClock([&] { return now; }, [&](uint32_t ms) { now += ms; });
  ClientFileObj client(0);
  ASSERT_EQ(client.searchMain("100.01"), 1);
  int result = 0;
  // The parent asks for the client and not the note. Being refused with LOCK_BUSY shows that
  // locking the note holds the client record too.
  EXPECT_EQ(client.lockRecord(LOCKF_NO_WAIT, &result, 0), 0);
  EXPECT_EQ(result, LOCK_BUSY);
  ASSERT_TRUE(link.send('U'));
  // Waits until the child has unlocked and ended; only then is the second attempt certain to find
  // the client free.
  EXPECT_EQ(link.wait(), 0);
  EXPECT_EQ(client.lockRecord(LOCKF_NO_WAIT, &result, 0), 1);
  client.unlockRecord(0);
}

// ---- rule records -------------------------------------------------------------------------------

TEST(BillingRuleRecords, ArchiveForm) {
  // The classes have to be linked in before they can be created by name.
  linkBillingRuleClasses();
  std::unique_ptr<VrObject> made(VrRuntimeClass::CreateObject("PsoRule"));
  ASSERT_NE(dynamic_cast<PsoRule*>(made.get()), nullptr);
  std::unique_ptr<VrObject> paidMade(VrRuntimeClass::CreateObject("PsoPaid"));
  ASSERT_NE(dynamic_cast<PsoPaid*>(paidMade.get()), nullptr);

  PsoPaid paid;
  paid.rule.text = "abc";
  // Four different bytes, so that the stored order is visible: 0x01020304 must appear as 4, 3, 2,
  // 1.
  paid.rule.intValue = 0x01020304;
  paid.rule.numberValue.setRaw(1.5);
  paid.rule.date1.setValue(7);
  paid.rule.amount2.setRaw(-2.25);
  paid.rule.shortValue = 9;
  paid.rule.byteValue = 3;
  paid.paidAmount.setRaw(10.0);
  std::vector<uint8_t> buf;
  {
    // The archive lives in its own block and is gone before the buffer is compared.
    VrArchive ar(VrArchive::store, buf);
    paid.Serialize(ar);
  }
  // A length byte of 3 comes before the text, followed by the integer with its low byte first.
  std::vector<uint8_t> want = {3, 'a', 'b', 'c', 4, 3, 2, 1};
  auto addDouble = [&want](double v) {
    uint8_t b[8];
    storeDoubleLE(b, v);
    want.insert(want.end(), b, b + 8);
  };
  auto addInt = [&want](int32_t v) {
    uint8_t b[4];
    storeI32(b, v);
    want.insert(want.end(), b, b + 4);
  };
  // The rest follows in a fixed order: the number 1.5, date1 as 7, the unset date2 as 0, an unset
  // amount, amount2 as -2.25 and last the paid amount. Swapping two members in Serialize() breaks
  // this comparison even if reading back still works.
  addDouble(1.5);
  addInt(7);
  addInt(0);
  addDouble(0.0);
  addDouble(-2.25);
  addDouble(10.0);
  EXPECT_EQ(buf, want);

  // Reads the same bytes into a fresh object, so every value checked below comes from the archive
  // or from the defaults.
  PsoPaid back;
  VrArchive in(buf.data(), buf.size());
  back.Serialize(in);
  EXPECT_EQ(back.rule.text, "abc");
  EXPECT_EQ(back.rule.intValue, 0x01020304);
  EXPECT_EQ(back.rule.numberValue.raw(), 1.5);
  EXPECT_EQ(back.rule.date1.value(), 7);
  EXPECT_EQ(back.rule.date2.value(), 0);
  EXPECT_EQ(back.rule.amount2.raw(), -2.25);
  EXPECT_EQ(back.paidAmount.raw(), 10.0);
  EXPECT_EQ(back.rule.shortValue, 0);  // not part of the archive form
  EXPECT_EQ(back.rule.byteValue, 0);
}

}  // namespace
}  // namespace vr::test
