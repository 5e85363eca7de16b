// An invoice delete with the billing link: the invoice's cost links go, and
// with them the linked costs that are not billed yet; a link whose client
// is missing or locked by another user stays, and so does its cost; links
// of other invoices and other kinds of transaction keep their records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "billing/xbapcost.h"
#include "billing/xbclient.h"
#include "billing/xbtran.h"
#include "core/vrappstate.h"
#include "data/vrfmtid.h"
#include "payables/apfiles.h"
#include "payables/apsettings.h"
#include "support/childwait.h"
#include "support/testengine.h"

namespace vr::test {
namespace {

class APBillingLinkTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    appState().currentUserId = "CLERK";
    VendorObject::setStaticVars(8.2);
    ClientIdObject::setStaticVars('A', 0);
    apSettings() = APSettings();
  }

  static void put(CtRecObj& rec, const char* field, const void* bytes, size_t n) {
    std::memcpy(rec.buffer() + rec.getFileDef()->getFldOffset(field), bytes, n);
  }
  static void addClient(const char* id) {
    ClientFileObj f(0);
    f.clientRec()->initializeRecord();
    char stored[ClientIdObject::kIdLen] = {};
    std::strncpy(stored, id, sizeof stored - 1);
    put(*f.clientRec(), "CLIENT_ID", stored, sizeof stored);
    ASSERT_EQ(f.CtFileObj::addRecordPF(), 1);
  }
  // A cost written directly (no rules); its sequence number.
  static int32_t addCost(const char* client, char hold) {
    ClientFileObj clients(0);
    CostFileObj f(&clients, 0);
    f.costRec()->initializeRecord();
    char stored[ClientIdObject::kIdLen] = {};
    std::strncpy(stored, client, sizeof stored - 1);
    put(*f.costRec(), "CLIENT_ID", stored, sizeof stored);
    put(*f.costRec(), "HOLD", &hold, 1);
    // A reference number of its own: the client's costs are keyed by it.
    static int32_t ref = 0;
    ++ref;
    put(*f.costRec(), "REF_NUM", &ref, sizeof ref);
    EXPECT_EQ(f.CtFileObj::addRecordPF(), 1);
    return f.getCurrSeqNo();
  }
  // A link written directly; its sequence number.
  static int32_t addLink(const char* client, int32_t invoiceSeq, char kind, int32_t tranSeq) {
    ClientFileObj clients(0);
    APCostFileObj f(&clients, 0);
    f.recObj->initializeRecord();
    char stored[ClientIdObject::kIdLen] = {};
    std::strncpy(stored, client, sizeof stored - 1);
    put(*f.recObj, "CLIENT_ID", stored, sizeof stored);
    put(*f.recObj, "INV_SEQNO", &invoiceSeq, sizeof invoiceSeq);
    put(*f.recObj, "AX_FILE", &kind, 1);
    put(*f.recObj, "AX_SEQNO", &tranSeq, sizeof tranSeq);
    EXPECT_EQ(f.CtFileObj::addRecordPF(), 1);
    return f.getCurrSeqNo();
  }
  static int32_t addInvoice(double vendor, int32_t ref) {
    InvoiceFileObj f(nullptr, 0);
    f.invoiceRec()->initializeRecord();
    f.invoiceRec()->dbl("VENDOR", vendor);
    f.invoiceRec()->i32("REF_NUM", ref);
    EXPECT_EQ(f.CtFileObj::addRecordPF(), 1);
    return f.getCurrSeqNo();
  }
  static void addVendor(double vendor) {
    VendorFileObj f(0);
    f.vendorRec()->initializeRecord();
    f.vendorRec()->dbl("VENDOR", vendor);
    ASSERT_EQ(f.CtFileObj::addRecordPF(), 1);
  }
  static bool exists(CtFileObj& f, int32_t seq) { return f.readSeqNo(seq) == 1; }
  static bool linkExists(int32_t seq) {
    ClientFileObj clients(0);
    APCostFileObj f(&clients, 0);
    return exists(f, seq);
  }
  static bool costExists(int32_t seq) {
    ClientFileObj clients(0);
    CostFileObj f(&clients, 0);
    return exists(f, seq);
  }
  static void deleteInvoice(double vendor, int32_t seq, ClientFileObj* clients = nullptr) {
    VendorFileObj v(0);
    ASSERT_EQ(v.searchVendor(vendor), 1);
    InvoiceFileObj f(&v, 0);
    f.billingClients = clients;
    ASSERT_EQ(f.lockRecord(0, nullptr, seq), 1);
    EXPECT_EQ(f.deleteRecord(), 1);
    f.unlockRecord(0);
    InvoiceFileObj check(nullptr, 0);
    EXPECT_FALSE(exists(check, seq));
  }
};

// Each link of the deleted invoice, with the cost it names, and what the
// delete leaves of both.
TEST_F(APBillingLinkTest, DeletingAnInvoiceTakesItsLinksAndTheUnbilledCosts) {
  addVendor(1000.0);
  addClient("C1");
  addClient("C2");
  const int32_t invoice = addInvoice(1000.0, 1);
  const int32_t otherInvoice = addInvoice(1000.0, 2);
  struct Case {
    const char* name;
    const char* client;
    int32_t invoice;
    char kind;
    char hold;  // of the named cost
    bool linkStays, costStays;
    int32_t link = 0, cost = 0;
  };
  std::vector<Case> cases = {
      {"unbilled cost", "C1", invoice, 'C', 'P', false, false},
      {"cost billed 'U'", "C1", invoice, 'C', 'U', false, true},
      {"cost billed 's'", "C2", invoice, 'C', 's', false, true},
      {"cost held 'S'", "C2", invoice, 'C', 'S', false, false},
      {"another kind of transaction", "C1", invoice, 'F', 'P', false, true},
      {"client missing", "GONE", invoice, 'C', 'P', true, true},
      {"another invoice's link", "C1", otherInvoice, 'C', 'P', true, true},
  };
  for (Case& c : cases) {
    c.cost = addCost(c.client, c.hold);
    c.link = addLink(c.client, c.invoice, c.kind, c.cost);
  }
  apSettings().billingLink = true;
  deleteInvoice(1000.0, invoice);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linkExists(c.link), c.linkStays);
    EXPECT_EQ(costExists(c.cost), c.costStays);
  }
  // Nothing of the clients is left locked, whichever client file was used.
  ClientFileObj clients(0);
  ASSERT_EQ(clients.searchClient("C1"), 1);
  EXPECT_EQ(clients.lockRecord(0, nullptr, 0), 1);
  clients.unlockRecord(0);
}

// Without the billing link the links and costs are not touched; the
// caller's client file is used when given and left open.
TEST_F(APBillingLinkTest, TheLinksStayWithoutTheBillingLinkAndTheCallersClientFileServes) {
  addVendor(1000.0);
  addClient("C1");
  const int32_t first = addInvoice(1000.0, 1);
  const int32_t second = addInvoice(1000.0, 2);
  const int32_t cost1 = addCost("C1", 'P'), cost2 = addCost("C1", 'P');
  const int32_t link1 = addLink("C1", first, 'C', cost1), link2 = addLink("C1", second, 'C', cost2);
  apSettings().billingLink = false;
  deleteInvoice(1000.0, first);
  EXPECT_TRUE(linkExists(link1));
  EXPECT_TRUE(costExists(cost1));
  apSettings().billingLink = true;
  ClientFileObj clients(0);
  deleteInvoice(1000.0, second, &clients);
  EXPECT_FALSE(linkExists(link2));
  EXPECT_FALSE(costExists(cost2));
  EXPECT_NE(clients.recObj, nullptr);
  EXPECT_EQ(clients.searchClient("C1"), 1);
}

// A link whose client another user holds locked (the user ending the wait)
// stays with its cost; the invoice is deleted all the same.
TEST_F(APBillingLinkTest, ALinkOfALockedClientStays) {
  addVendor(1000.0);
  addClient("C1");
  addClient("C3");
  const int32_t invoice = addInvoice(1000.0, 1);
  const int32_t freeCost = addCost("C1", 'P'), heldCost = addCost("C3", 'P');
  const int32_t freeLink = addLink("C1", invoice, 'C', freeCost);
  const int32_t heldLink = addLink("C3", invoice, 'C', heldCost);
  closeDatabase(true);
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  if (pid == 0) {
    startTestEngine();
    bool ok = false;
    {
      ClientFileObj clients(0);
      ok = clients.searchClient("C3") == 1 && clients.lockRecord(0, nullptr, 0) == 1;
      link.send(ok ? 'g' : 'x');
      link.expect('q');
      clients.unlockRecord(0);
    }
    closeDatabase(true);
    ::_exit(ok ? 0 : 3);
  }
  startEngine(false);
  ASSERT_TRUE(link.expect('g'));
  // The engine's retries take no real time here.
  uint32_t now = 0;
  setCtWaitClock([&now] { return now += 1000; }, [](uint32_t) {});
  // The user ends the wait for the other user's client; the cancelled wait
  // is reported and the delete goes on.
  ui_.cancelWait = true;
  ui_.answerReport(2);
  apSettings().billingLink = true;
  deleteInvoice(1000.0, invoice);
  ui_.cancelWait = false;
  EXPECT_EQ(reportsOf(1385), 1);
  link.send('q');
  EXPECT_EQ(link.wait(), 0);
  EXPECT_FALSE(linkExists(freeLink));
  EXPECT_FALSE(costExists(freeCost));
  EXPECT_TRUE(linkExists(heldLink));
  EXPECT_TRUE(costExists(heldCost));
}

}  // namespace
}  // namespace vr::test
