// The accounts-payable file objects: the first bank, record defaults,
// reference numbers drawn from the vendor, invoices locked through their
// vendor, voided invoices stepped over, the cascades of a vendor and an
// invoice delete, the verification trail, and the faults mended (a refused
// invoice add, a vendor added but not locked, the unlock of an invoice file
// without vendors).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "data/vrfmtid.h"
#include "payables/apfiles.h"
#include "payables/aplayouts.h"
#include "payables/apsettings.h"

namespace vr::test {
namespace {

class APFilesTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    appState().currentUserId = "CLERK";
    VendorObject::setStaticVars(8.2);
    apSettings() = APSettings();
  }

  static void addBank(int16_t bank) {
    APBankFileObj f(0);
    f.bankRec()->initializeRecord();
    f.bankRec()->i16("BANK", bank);
    ASSERT_EQ(f.addRecordPF(), 1);
  }
  static void addVendorPlain(double vendor, int32_t lastRef, bool misc = false) {
    VendorFileObj f(0);
    f.vendorRec()->initializeRecord();
    f.vendorRec()->dbl("VENDOR", vendor);
    f.vendorRec()->text("NAME", "Vendor " + std::to_string(static_cast<int>(vendor)));
    f.vendorRec()->i32("LAST_REF_NUM", lastRef);
    f.vendorRec()->buffer()[vendorFileDef().getFldOffset("MISC_VENDOR")] = misc ? 1 : 0;
    ASSERT_EQ(f.CtFileObj::addRecordPF(), 1);
  }
  // An invoice written directly (no rules); its sequence number.
  static int32_t addInvoicePlain(double vendor, int32_t ref, char savePurge = 'S', int32_t miscSeq = 0) {
    InvoiceFileObj f(nullptr, 0);
    f.invoiceRec()->initializeRecord();
    f.invoiceRec()->dbl("VENDOR", vendor);
    f.invoiceRec()->i32("REF_NUM", ref);
    f.invoiceRec()->ch("SAVE_PURGE", savePurge);
    f.invoiceRec()->i32("MISC_SEQNO", miscSeq);
    EXPECT_EQ(f.CtFileObj::addRecordPF(), 1);
    return f.getCurrSeqNo();
  }
  static void addLine(int32_t invoiceSeq) {
    APInvGLFileObj f(nullptr, 0);
    f.lineRec()->initializeRecord();
    f.lineRec()->i32("INV_SEQNO", invoiceSeq);
    ASSERT_EQ(f.CtFileObj::addRecordPF(), 1);
  }
  template <typename File>
  static int count() {
    File f(nullptr, CTF_QUIET);
    return f.opened() ? f.recordCount() : 0;
  }
  static int countOf(CtFileObj&& f) { return f.isOpen() ? f.recordCount() : 0; }
  static int32_t vendorLastRef(double vendor) {
    VendorFileObj f(0);
    return f.searchVendor(vendor) == 1 ? f.vendorRec()->i32("LAST_REF_NUM") : -1;
  }
  // REF_NUMs of the vendor's invoices in key order.
  static std::vector<int32_t> invoiceRefs(double vendor) {
    VendorFileObj v(0);
    std::vector<int32_t> refs;
    if (v.searchVendor(vendor) != 1) return refs;
    InvoiceFileObj f(&v, 0);
    f.skipVoided = false;
    for (int r = f.stepByVendor(CT_FIRST); r == 1; r = f.stepByVendor(CT_NEXT))
      refs.push_back(f.invoiceRec()->i32("REF_NUM"));
    return refs;
  }
  struct Trail {
    char mode;
    int32_t ref;
    char hold;
    double amount;
  };
  static std::vector<Trail> trail() {
    std::vector<Trail> out;
    APVerifFileObj f(CTF_QUIET);
    if (!f.opened()) return out;
    f.setIndex(1);
    for (int r = f.stepRecord(CT_FIRST); r == 1; r = f.stepRecord(CT_NEXT))
      out.push_back({f.verifRec()->ch("MODE"), f.verifRec()->i32("REF_NUM"), f.verifRec()->ch("HOLD"),
                     f.verifRec()->dbl("INV_AMT")});
    return out;
  }
};

TEST_F(APFilesTest, TheFirstBankAndRecordDefaults) {
  EXPECT_EQ(get1stAPBank(), 1);  // no bank
  addBank(5);
  addBank(3);
  EXPECT_EQ(get1stAPBank(), 3);  // the first in bank order
  InvoiceFileObj f(nullptr, 0);
  InvoiceRecObj& r = *f.invoiceRec();
  r.misc[InvoiceRecObj::MISC_NAME] = "left over";
  r.initializeRecord();
  DateObject today;
  today.setToCurrent();
  EXPECT_EQ(r.i32("INV_DATE"), today.value());
  EXPECT_EQ(r.i32("DUE_DATE"), 0);
  EXPECT_EQ(r.ch("HOLD"), 'P');
  EXPECT_EQ(r.ch("SAVE_PURGE"), 'S');
  EXPECT_EQ(r.ch("AUTO_MANUAL"), 'A');
  EXPECT_EQ(r.i16("BANK"), 3);
  EXPECT_EQ(r.i32("CREATE_TIME"), -1);
  EXPECT_TRUE(r.miscTextsEmpty());
  APRecurFileObj recur(0);
  recur.recurRec()->initializeRecord();
  EXPECT_EQ(recur.recurRec()->ch("HOLD"), 'N');
  EXPECT_EQ(recur.recurRec()->i16("BANK"), 3);
}

TEST_F(APFilesTest, SearchVendorWithinTheTolerance) {
  addVendorPlain(1000.25, 0);
  addVendorPlain(1000.30, 0);
  VendorFileObj f(0);
  struct Case {
    double wanted;
    int found;
  } cases[] = {{1000.25, 1}, {1000.250001, 1}, {1000.26, 0}, {999.0, 0}, {1000.30, 1}, {2000.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(f.searchVendor(c.wanted), c.found);
  }
  EXPECT_EQ(f.searchMain("1000.30"), 1);
  EXPECT_EQ(f.searchMain("x"), 0);
}

TEST_F(APFilesTest, AddingAnInvoiceDrawsItsReferenceNumberFromTheVendor) {
  addVendorPlain(1000.0, 41);
  VendorFileObj v(0);
  InvoiceFileObj f(&v, 0);
  f.invoiceRec()->initializeRecord();
  f.invoiceRec()->dbl("VENDOR", 1000.0);
  f.invoiceRec()->money("INV_AMT", 12.5);
  ASSERT_EQ(f.addRecord(), 1);
  EXPECT_EQ(f.invoiceRec()->i32("REF_NUM"), 42);
  EXPECT_EQ(vendorLastRef(1000.0), 42);
  VendorFileObj check(0);
  ASSERT_EQ(check.searchVendor(1000.0), 1);
  EXPECT_EQ(check.vendorRec()->buffer()[vendorFileDef().getFldOffset("CHECKS_TO_POST")], 1);
  EXPECT_FALSE(v.isRecordLocked(0));
  const auto t = trail();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].mode, 'A');
  EXPECT_EQ(t[0].ref, 42);
  EXPECT_EQ(invoiceRefs(1000.0), (std::vector<int32_t>{42}));
  EXPECT_TRUE(ui_.reports.empty());
}

// The file refuses the invoice (its key exists): 0, "Duplicate Key", no
// trail record; the vendor's counter stays advanced.
TEST_F(APFilesTest, ARefusedInvoiceAddAnswersZeroAndLeavesNoTrail) {
  addVendorPlain(1000.0, 41);
  addInvoicePlain(1000.0, 42);
  VendorFileObj v(0);
  InvoiceFileObj f(&v, 0);
  f.invoiceRec()->initializeRecord();
  f.invoiceRec()->dbl("VENDOR", 1000.0);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(f.addRecord(), 0);
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].message.find("Duplicate Key"), std::string::npos);
  EXPECT_TRUE(trail().empty());
  EXPECT_EQ(vendorLastRef(1000.0), 42);
  EXPECT_EQ(invoiceRefs(1000.0), (std::vector<int32_t>{42}));
  EXPECT_FALSE(v.isRecordLocked(0));
}

// The vendor's record is held by someone else: nothing is written and the
// refusal names the vendor lock.
TEST_F(APFilesTest, AnInvoiceWhoseVendorCannotBeLockedIsNotAdded) {
  addVendorPlain(1000.0, 41);
  VendorFileObj holder(0);
  ASSERT_EQ(holder.searchVendor(1000.0), 1);
  ASSERT_EQ(holder.lockRecord(0, nullptr, 0), 1);
  VendorFileObj v(0);
  InvoiceFileObj f(&v, 0);
  f.invoiceRec()->initializeRecord();
  f.invoiceRec()->dbl("VENDOR", 1000.0);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(f.addRecord(), 0);
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(reportsOf(1340), 1);
  EXPECT_NE(ui_.reports[0].message.find("Unable to lock Vendor Record"), std::string::npos);
  holder.unlockRecord(0);
  EXPECT_EQ(vendorLastRef(1000.0), 41);
  EXPECT_TRUE(invoiceRefs(1000.0).empty());
  EXPECT_TRUE(trail().empty());
}

// A vendor file whose records cannot be locked (another user got there).
class RefusingVendorFile : public VendorFileObj {
 public:
  RefusingVendorFile() : VendorFileObj(0) {}
  int lockRecord(int, int*, int32_t) override { return 0; }
};

TEST_F(APFilesTest, AVendorAddedButNotLockedAnswersAdded) {
  addInvoicePlain(1000.0, 7);
  RefusingVendorFile v;
  v.vendorRec()->initializeRecord();
  v.vendorRec()->dbl("VENDOR", 1000.0);
  EXPECT_EQ(v.addRecord(), 1);
  EXPECT_TRUE(ui_.reports.empty());
  // Added, without the reference-number refresh.
  EXPECT_EQ(vendorLastRef(1000.0), 0);
}

TEST_F(APFilesTest, AddingAVendorTakesTheLastReferenceNumberOfItsInvoices) {
  struct Case {
    const char* name;
    std::vector<char> savePurge;  // REF_NUM 1, 2, ...
    int32_t lastRef;
  } cases[] = {{"none", {}, 0},
               {"all voided", {'V', 'V'}, 0},
               {"the last voided", {'S', 'V', 'V'}, 3},
               {"the first voided", {'V', 'S'}, 2}};
  double vendor = 1000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.savePurge.size(); ++i) addInvoicePlain(vendor, static_cast<int32_t>(i + 1), c.savePurge[i]);
    addInvoicePlain(vendor + 1.0, 99);  // the neighbour's
    VendorFileObj v(0);
    v.vendorRec()->initializeRecord();
    v.vendorRec()->dbl("VENDOR", vendor);
    ASSERT_EQ(v.addRecord(), 1);
    EXPECT_EQ(vendorLastRef(vendor), c.lastRef);
    vendor += 10.0;
  }
}

TEST_F(APFilesTest, StepByVendorPassesVoidedInvoices) {
  struct Case {
    const char* name;
    std::vector<char> savePurge;
    int direction;
    int32_t want;
  } cases[] = {{"first two voided", {'V', 'V', 'S'}, CT_FIRST, 3},
               {"all voided", {'V', 'V'}, CT_FIRST, 0},
               {"last voided", {'S', 'S', 'V'}, CT_LAST, 2}};
  double vendor = 2000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.savePurge.size(); ++i) addInvoicePlain(vendor, static_cast<int32_t>(i + 1), c.savePurge[i]);
    addVendorPlain(vendor, 0);
    VendorFileObj v(0);
    ASSERT_EQ(v.searchVendor(vendor), 1);
    InvoiceFileObj f(&v, 0);
    const int r = f.stepByVendor(c.direction);
    EXPECT_EQ(r == 1 ? f.invoiceRec()->i32("REF_NUM") : 0, c.want);
    vendor += 10.0;
  }
}

TEST_F(APFilesTest, DeletingAVendorDeletesItsInvoicesAndRecurringEntries) {
  apSettings().glInterface = true;
  addVendorPlain(1000.0, 3);
  addVendorPlain(2000.0, 1);
  int32_t miscSeq = 0;
  {
    MiscVendorFileObj m(0);
    m.miscRec()->initializeRecord();
    m.miscRec()->text("NAME", "One time");
    ASSERT_EQ(m.addRecordPF(), 1);
    miscSeq = m.getCurrSeqNo();
  }
  const int32_t first = addInvoicePlain(1000.0, 1, 'S', miscSeq);
  addInvoicePlain(1000.0, 2, 'V');
  addInvoicePlain(1000.0, 3);
  const int32_t other = addInvoicePlain(2000.0, 1);
  addLine(first);
  addLine(other);
  for (double vendor : {1000.0, 1000.0, 2000.0}) {
    APRecurFileObj r(0);
    r.recurRec()->initializeRecord();
    r.recurRec()->dbl("VENDOR", vendor);
    ASSERT_EQ(r.addRecordPF(), 1);
  }
  {
    VendorFileObj v(0);
    ASSERT_EQ(v.searchVendor(1000.0), 1);
    ASSERT_EQ(v.lockRecord(0, nullptr, 0), 1);
    EXPECT_EQ(v.deleteRecord(), 1);
  }
  VendorFileObj v(0);
  EXPECT_EQ(v.searchVendor(1000.0), 0);
  EXPECT_EQ(v.searchVendor(2000.0), 1);
  // The voided invoice stays; the other vendor's records stay.
  InvoiceFileObj all(nullptr, 0);
  EXPECT_EQ(all.recordCount(), 2);
  EXPECT_EQ(countOf(APRecurFileObj(0)), 1);
  EXPECT_EQ(countOf(APInvGLFileObj(nullptr, 0)), 1);
  EXPECT_EQ(countOf(MiscVendorFileObj(0)), 0);
  EXPECT_TRUE(trail().empty());  // a vendor delete writes no trail
}

TEST_F(APFilesTest, DistributionLinesGoOnlyWithTheLedgerLink) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "linked" : "not linked");
    apSettings().glInterface = link;
    const double vendor = link ? 1000.0 : 2000.0;
    addVendorPlain(vendor, 1);
    const int32_t seq = addInvoicePlain(vendor, 1);
    addLine(seq);
    addLine(seq);
    const int before = countOf(APInvGLFileObj(nullptr, 0));
    VendorFileObj v(0);
    ASSERT_EQ(v.searchVendor(vendor), 1);
    InvoiceFileObj f(&v, 0);
    ASSERT_EQ(f.lockRecord(0, nullptr, seq), 1);
    EXPECT_EQ(f.deleteRecord(), 1);
    f.unlockRecord(0);
    EXPECT_EQ(countOf(APInvGLFileObj(nullptr, 0)), link ? before - 2 : before);
  }
}

TEST_F(APFilesTest, MiscellaneousAddressWrittenOnlyWhenGiven) {
  addVendorPlain(1000.0, 0, true);
  VendorFileObj v(0);
  InvoiceFileObj f(&v, 0);
  f.invoiceRec()->initializeRecord();
  f.invoiceRec()->dbl("VENDOR", 1000.0);
  ASSERT_EQ(f.addRecord(), 1);
  EXPECT_EQ(f.invoiceRec()->i32("MISC_SEQNO"), 0);
  EXPECT_EQ(countOf(MiscVendorFileObj(0)), 0);
  f.invoiceRec()->initializeRecord();
  f.invoiceRec()->dbl("VENDOR", 1000.0);
  f.invoiceRec()->misc[InvoiceRecObj::MISC_NAME] = "Acme One Time";
  f.invoiceRec()->misc[InvoiceRecObj::MISC_ZIP] = "12345";
  ASSERT_EQ(f.addRecord(), 1);
  const int32_t miscSeq = f.invoiceRec()->i32("MISC_SEQNO");
  ASSERT_GT(miscSeq, 0);
  MiscVendorFileObj m(0);
  ASSERT_EQ(m.readSeqNo(miscSeq), 1);
  EXPECT_EQ(m.miscRec()->text("NAME"), "Acme One Time");
  EXPECT_EQ(m.miscRec()->text("ZIP"), "12345");
  // The trail names the one-time vendor.
  APVerifFileObj verif(0);
  verif.setIndex(1);
  ASSERT_EQ(verif.stepRecord(CT_LAST), 1);
  EXPECT_EQ(verif.verifRec()->text("NAME"), "Acme One Time");
}

TEST_F(APFilesTest, TheTrailKeepsTheUsersAddRecordUpToDate) {
  addVendorPlain(1000.0, 0);
  VendorFileObj v(0);
  InvoiceFileObj f(&v, 0);
  for (int i = 0; i < 2; ++i) {
    f.invoiceRec()->initializeRecord();
    f.invoiceRec()->dbl("VENDOR", 1000.0);
    f.invoiceRec()->money("INV_AMT", 10.0 * (i + 1));
    ASSERT_EQ(f.addRecord(), 1);
  }
  // A change of invoice 1 by the same user, a delete of invoice 2.
  ASSERT_EQ(v.searchVendor(1000.0), 1);
  ASSERT_EQ(f.stepByVendor(CT_FIRST), 1);
  f.invoiceRec()->money("INV_AMT", 15.0);
  {
    APVerifFileObj verif(0);
    ASSERT_EQ(verif.addRecord('C', *f.invoiceRec(), v.recObj), 1);
  }
  ASSERT_EQ(f.stepByVendor(CT_LAST), 1);
  ASSERT_EQ(f.lockRecord(0, nullptr, 0), 1);
  ASSERT_EQ(f.deleteRecord(), 1);
  f.unlockRecord(0);
  const auto t = trail();
  ASSERT_EQ(t.size(), 4u);
  struct Want {
    char mode;
    int32_t ref;
    char hold;
    double amount;
  } want[] = {{'A', 1, 'P', 15.0}, {'A', 2, 'D', 0.0}, {'C', 1, 'P', 15.0}, {'D', 2, 'P', 20.0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].mode, want[i].mode);
    EXPECT_EQ(t[i].ref, want[i].ref);
    EXPECT_EQ(t[i].hold, want[i].hold);
    EXPECT_DOUBLE_EQ(t[i].amount, want[i].amount);
  }
}

// The old side of a change ('O') is written as a 'C' record without its
// description and leaves the user's 'A' record as it was.
TEST_F(APFilesTest, TheOldSideOfAChangeLeavesTheAddRecord) {
  addVendorPlain(1000.0, 0);
  VendorFileObj v(0);
  InvoiceFileObj f(&v, 0);
  f.invoiceRec()->initializeRecord();
  f.invoiceRec()->dbl("VENDOR", 1000.0);
  f.invoiceRec()->money("INV_AMT", 10.0);
  f.invoiceRec()->text("DESC", "Paper");
  ASSERT_EQ(f.addRecord(), 1);
  f.invoiceRec()->money("INV_AMT", 4.0);
  {
    APVerifFileObj verif(0);
    ASSERT_EQ(verif.addRecord('O', *f.invoiceRec(), v.recObj), 1);
  }
  APVerifFileObj verif(0);
  verif.setIndex(1);
  struct Want {
    char mode;
    double amount;
    const char* desc;
  } want[] = {{'A', 10.0, "Paper"}, {'C', 4.0, ""}};
  size_t i = 0;
  for (int r = verif.stepRecord(CT_FIRST); r == 1; r = verif.stepRecord(CT_NEXT), ++i) {
    SCOPED_TRACE(i);
    ASSERT_LT(i, std::size(want));
    EXPECT_EQ(verif.verifRec()->ch("MODE"), want[i].mode);
    EXPECT_DOUBLE_EQ(verif.verifRec()->dbl("INV_AMT"), want[i].amount);
    EXPECT_EQ(verif.verifRec()->text("DESC"), want[i].desc);
  }
  EXPECT_EQ(i, std::size(want));
}

// A distribution line is locked exactly when its invoice's (or recurring
// entry's) record lock is held.
TEST_F(APFilesTest, DistributionLinesAreLockedThroughTheirOwner) {
  addVendorPlain(1000.0, 1);
  const int32_t seq = addInvoicePlain(1000.0, 1);
  const int32_t otherSeq = addInvoicePlain(1000.0, 2);
  addLine(seq);
  VendorFileObj v(0);
  ASSERT_EQ(v.searchVendor(1000.0), 1);
  InvoiceFileObj inv(&v, 0);
  APInvGLFileObj lines(&inv, 0);
  lines.setIndex(1);
  ASSERT_EQ(lines.stepRecord(CT_FIRST), 1);
  ASSERT_EQ(inv.readSeqNo(seq), 1);
  EXPECT_EQ(lines.isRecordLocked(0), 0);
  ASSERT_EQ(inv.lockRecord(0, nullptr, 0), 1);
  EXPECT_EQ(lines.isRecordLocked(0), 1);
  EXPECT_EQ(inv.isRecordLocked(0), 1);
  ASSERT_EQ(inv.readSeqNo(otherSeq), 1);  // another invoice current: not this line's
  EXPECT_EQ(lines.isRecordLocked(0), 0);
  ASSERT_EQ(inv.readSeqNo(seq), 1);
  inv.unlockRecord(0);
  EXPECT_EQ(lines.isRecordLocked(0), 0);
  APInvGLFileObj orphan(nullptr, 0);
  orphan.setIndex(1);
  ASSERT_EQ(orphan.stepRecord(CT_FIRST), 1);
  EXPECT_EQ(orphan.isRecordLocked(0), 0);

  APRecurFileObj recur(0);
  recur.recurRec()->initializeRecord();
  recur.recurRec()->dbl("VENDOR", 1000.0);
  ASSERT_EQ(recur.addRecordPF(), 1);
  {
    APRecurGLFileObj add(nullptr, 0);
    add.lineRec()->initializeRecord();
    add.lineRec()->i32("RECUR_SEQNO", recur.getCurrSeqNo());
    ASSERT_EQ(add.addRecordPF(), 1);
  }
  APRecurGLFileObj recurLines(&recur, 0);
  recurLines.setIndex(1);
  ASSERT_EQ(recurLines.stepRecord(CT_FIRST), 1);
  EXPECT_EQ(recurLines.isRecordLocked(0), 0);
  ASSERT_EQ(recur.lockRecord(0, nullptr, 0), 1);
  EXPECT_EQ(recurLines.isRecordLocked(0), 1);
  recur.unlockRecord(0);
}

// An invoice file without a vendor file (a conversion's target) locks
// nothing, and its unlock gives back nothing: it once handed the unlock back
// to itself without end.
TEST_F(APFilesTest, AnInvoiceFileWithoutVendorsLocksNothing) {
  const int32_t seq = addInvoicePlain(1000.0, 1);
  InvoiceFileObj f(nullptr, 0);
  const int before = recordLockCount();
  EXPECT_EQ(f.lockRecord(0, nullptr, seq), 0);
  EXPECT_EQ(f.isRecordLocked(0), 0);
  f.unlockRecord(0);
  EXPECT_EQ(recordLockCount(), before);
}

// A held invoice with a paid date marks its vendor's checks to post; any
// other change leaves the vendor alone.
TEST_F(APFilesTest, UpdatingAPaidHeldInvoiceMarksChecksToPost) {
  struct Case {
    const char* name;
    char hold;
    int32_t datePaid;
    uint8_t checksToPost;
  } cases[] = {{"held and paid", 'P', 7000, 1}, {"held, not paid", 'P', 0, 0}, {"not held", 'N', 7000, 0}};
  double vendor = 1000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addVendorPlain(vendor, 1);
    const int32_t seq = addInvoicePlain(vendor, 1);
    VendorFileObj v(0);
    ASSERT_EQ(v.searchVendor(vendor), 1);
    InvoiceFileObj f(&v, 0);
    ASSERT_EQ(f.lockRecord(0, nullptr, seq), 1);
    f.invoiceRec()->ch("HOLD", c.hold);
    f.invoiceRec()->i32("DATE_PAID", c.datePaid);
    EXPECT_EQ(f.updateInvoice(), 1);
    f.unlockRecord(0);
    VendorFileObj check(0);
    ASSERT_EQ(check.searchVendor(vendor), 1);
    EXPECT_EQ(check.vendorRec()->buffer()[vendorFileDef().getFldOffset("CHECKS_TO_POST")], c.checksToPost);
    InvoiceFileObj reread(nullptr, 0);
    ASSERT_EQ(reread.readSeqNo(seq), 1);
    EXPECT_EQ(reread.invoiceRec()->i32("DATE_PAID"), c.datePaid);
    vendor += 10.0;
  }
}

TEST_F(APFilesTest, BadDataLines) {
  addVendorPlain(-5.0, 0);  // not a valid vendor number
  addInvoicePlain(-5.0, 1);
  VendorFileObj v(0);
  v.setIndex(1);
  ASSERT_EQ(v.stepRecord(CT_FIRST), 1);
  InvoiceFileObj inv(nullptr, 0);
  inv.setIndex(1);
  ASSERT_EQ(inv.stepRecord(CT_FIRST), 1);
  char buffer[512] = {};
  std::FILE* log = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(v.delBadData(1, log), 1);
  EXPECT_EQ(v.delBadData(2, log), 1);
  EXPECT_EQ(v.delBadData(3, log), 1);
  EXPECT_EQ(inv.delBadData(3, log), 0);
  EXPECT_EQ(v.delBadData(4, log), 0);
  std::fclose(log);
  VendorObject shown;
  shown.setValue(-5.0);
  char line[160];
  std::snprintf(line, sizeof line, "%13s", shown.getEditStr().c_str());
  EXPECT_EQ(std::string(buffer), std::string("Vendor File: Invalid Record has been deleted.  Vendor = ") + line +
                                     "\nPVX Invoice File: Invalid Record has been deleted.  Vendor = " + line + "\n");
}

}  // namespace
}  // namespace vr::test
