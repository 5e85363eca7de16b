// Deleting a billing client on real files: each refusal with its text, the
// warning texts with their separators, the question and the automation
// word, the removal of the client from every billing file (other clients
// untouched, card authorisations voided).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "billing/xbapcost.h"
#include "billing/xbarch.h"
#include "billing/xbccauth.h"
#include "billing/xbclient.h"
#include "billing/xbdep.h"
#include "billing/xbfund.h"
#include "billing/xbnote.h"
#include "billing/xbtran.h"
#include "billing_fixture.h"
#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrerrlog.h"
#include "core/vrstring.h"
#include "data/vrcttrans.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrfsync.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

uint8_t* at(CtRecObj& r, const char* f) { return r.buffer() + r.getFileDef()->getFldOffset(f); }
void setText(CtRecObj& r, const char* f, const std::string& v) { r.fldRef(f).setFromStr(v.c_str()); }
// The stored id may carry padding, so it is trimmed before it is compared with plain text such as
// "100.01".
std::string id(CtRecObj& r, const char* f = "CLIENT_ID") { return trimWhite(reinterpret_cast<const char*>(at(r, f))); }

std::string g_trustClient;
// The hook serves the whole refusal table but answers 1 just for the client that the trust
// accounts case names, so the other cases get past this check.
int trustFor(const std::string& clientId) { return trimWhite(clientId) == g_trustClient ? 1 : 0; }

// The client file stays open for the length of a test. A test makes a client current with on(),
// queues the user's answers in ui_ and then calls deleteRecordPF, which works on the current
// client. The members are public because the set-up functions in the refusal table reach client_
// and on() from outside the class.
class ClientDelTest : public BillingTest {
 public:
  void SetUp() override {
    BillingTest::SetUp();
    // The messages take their word for a client from this setting, and the expected texts below
    // contain it.
    axSettings().clientPrompt = "Client";
    client_ = std::make_unique<ClientFileObj>(0);
    // Most tests delete the first client, and the second shows whether the removal stayed within
    // its own client.
    for (const char* c : {"100.01", "200.02"}) {
      ClientRecObj& r = *client_->clientRec();
      r.initializeRecord();
      setText(r, "CLIENT_ID", c);
      setText(r, "NAME", std::string("Client ") + c);
      ASSERT_EQ(client_->CtFileObj::addRecordPF(), 1);
    }
  }
  void TearDown() override {
    // Closed before the base class takes the engine down, so no file object outlives the engine it
    // was opened on.
    client_.reset();
    ::unsetenv("wvrxOpt");
    // The trust hook and the ledger switch are process-wide and would otherwise change the
    // refusals of later tests.
    setTrustAccountCheck(nullptr);
    setKldIntegration(false);
    BillingTest::TearDown();
  }
  // Besides checking that the client exists, the search makes it the current record, which the
  // deletion and the transaction files opened on client_ work from.
  void on(const char* c) { ASSERT_EQ(client_->searchMain(c), 1); }
  template <class F>
  static void addTo(F& f, const char* client, void (*fill)(CtRecObj&) = nullptr, const char* idField = "CLIENT_ID") {
    // The optional fill runs after the id is set and before the add, so it can set a code that the
    // test needs. The add is the base class's version, without the file's own extra work.
    f.recObj->initializeRecord();
    setText(*f.recObj, idField, client);
    if (fill != nullptr) fill(*f.recObj);
    ASSERT_EQ(f.CtFileObj::addRecordPF(), 1);
  }
  // Adds one transaction of each kind and other records for a client.
  void history(const char* c) {
    // The client must be current before the transaction files are opened on it, since their
    // records copy its id below.
    on(c);
    FeeFileObj fees(client_.get(), 0);
    CostFileObj costs(client_.get(), 0);
    PymtFileObj pymts(client_.get(), 0);
    for (TranFileObj* f : {static_cast<TranFileObj*>(&fees), static_cast<TranFileObj*>(&costs),
                           static_cast<TranFileObj*>(&pymts)}) {
      f->recObj->initializeRecord();
      // The id is copied as its full kIdLen raw bytes, so it matches the client's stored form
      // exactly, without a trip through text.
      std::memcpy(at(*f->recObj, "CLIENT_ID"), at(*client_->recObj, "CLIENT_ID"), ClientIdObject::kIdLen);
      *at(*f->recObj, "HOLD") = 'U';  // billed: deleted all the same
      // This goes through the transaction file's own add, unlike addTo, which names the base
      // class's version.
      ASSERT_EQ(f->addRecordPF(), 1);
    }
    ClntRateFileObj rates(nullptr, 0);
    addTo(rates, c);
    ArchFileObj arch(nullptr, 0);
    addTo(arch, c, [](CtRecObj& r) { *at(r, "REC_TYPE") = 'F'; });
    FundFileObj funds(client_.get(), 0);
    addTo(funds, c, [](CtRecObj& r) { *at(r, "STATUS") = 'U'; });
    BilltoFileObj billto(nullptr, 0);
    addTo(billto, c);
    NoteFileObj notes(nullptr, 0);
    addTo(notes, c, [](CtRecObj& r) { *at(r, "RECORD_TYPE") = 'N'; });
    CCAuthFileObj cards(0);
    // One card of each status, so that voiding can be seen to work from either. The transaction
    // object ends with each pass, giving each card a transaction of its own.
    for (char status : {'A', 'D'}) {
      CtTransProc tran;
      cards.recObj->initializeRecord();
      setText(*cards.recObj, "CLIENT_ID", c);
      setText(*cards.recObj, "CC_TRANS_ID", std::string(c) + status);
      *at(*cards.recObj, "STATUS") = static_cast<uint8_t>(status);
      ASSERT_EQ(cards.CtFileObj::addRecordPF(), 1);
    }
  }
  // Client ids left in a file (all records, index 0).
  template <class F>
  static std::vector<std::string> ids(F& f, const char* field = "CLIENT_ID") {
    std::vector<std::string> out;
    // A file object can come back without a record object, as the card file does on a version
    // mismatch. It then counts as having no ids.
    if (f.recObj == nullptr) return out;
    f.setIndex(0);
    for (int s = f.stepRecord(CT_FIRST); s == 1; s = f.stepRecord(CT_NEXT)) out.push_back(id(*f.recObj, field));
    return out;
  }
  std::unique_ptr<ClientFileObj> client_;
};

TEST_F(ClientDelTest, RefusalsInOrder) {
  // Each case on a client of its own ("3n0.01"), the earlier cases' records
  // left in place: a refusal names only its own client's reason.
  const struct {
    const char* what;
    void (*setUp)(ClientDelTest&, const std::string&);
    const char* text;
  } cases[] = {
      {"shared fee rates",
       [](ClientDelTest&, const std::string& me) {
         // The record belongs to client 200.02 and merely names this client as the one whose table
         // it shares, so the check has to look through other clients' records.
         ClntRateFileObj r(nullptr, 0);
         r.recObj->initializeRecord();
         setText(*r.recObj, "CLIENT_ID", "200.02");
         setText(*r.recObj, "SHARED_CLIENT_ID", me);
         ASSERT_EQ(r.CtFileObj::addRecordPF(), 1);
       },
       "This Client is currently sharing its fee rate table and cannot be deleted."},
      {"shared rules",
       [](ClientDelTest&, const std::string& me) {
         RATkRuleFileObj r(nullptr, 0);
         r.recObj->initializeRecord();
         setText(*r.recObj, "CLIENT_ID", "200.02");
         setText(*r.recObj, "SHARED_CLIENT_ID", me);
         ASSERT_EQ(r.CtFileObj::addRecordPF(), 1);
       },
       "This Client is currently sharing its fee compensation rules table and cannot be deleted."},
      {"shared cost rates",
       [](ClientDelTest&, const std::string& me) {
         CostRateFileObj r(nullptr, 0);
         r.recObj->initializeRecord();
         setText(*r.recObj, "CLIENT_ID", "200.02");
         setText(*r.recObj, "SHARED_CLIENT_ID", me);
         ASSERT_EQ(r.CtFileObj::addRecordPF(), 1);
       },
       "This Client is currently sharing its cost rate table and cannot be deleted."},
      {"trust accounts",
       [](ClientDelTest&, const std::string& me) {
         // Product 5 stays installed for the later cases, but the hook still answers for this
         // client alone.
         install(5);
         g_trustClient = me;
       },
       "Trust accounts exist for this Client.  It cannot be deleted."},
      {"costs under ledger integration",
       [](ClientDelTest& t, const std::string& me) {
         // The ledger switch stays on for the next case too, which has no costs and so is not
         // caught by it.
         setKldIntegration(true);
         t.on(me.c_str());
         CostFileObj k(t.client_.get(), 0);
         k.recObj->initializeRecord();
         // The cost has to carry the id of the client being deleted, taken in stored form from the
         // current client record.
         std::memcpy(at(*k.recObj, "CLIENT_ID"), at(*t.client_->recObj, "CLIENT_ID"), ClientIdObject::kIdLen);
         ASSERT_EQ(k.addRecordPF(), 1);
       },
       "WIP Cost transactions exist for this Client.  This Client must be deleted via Ardox."},
      {"split client",
       [](ClientDelTest&, const std::string& me) {
         SplitFileObj s(nullptr, 0);
         s.recObj->initializeRecord();
         // The client is the receiving side of another client's split. The message must name the
         // main client, 100.10, which is checked after the loop.
         setText(*s.recObj, "MAIN_CLIENT_ID", "100.10");
         setText(*s.recObj, "SPLIT_CLIENT_ID", me);
         ASSERT_EQ(s.CtFileObj::addRecordPF(), 1);
       },
       "Client is specified as a split fee client for client "},
  };
  setTrustAccountCheck(trustFor);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter gives each case its own number: 300.01 for the first, 310.01 for the second and
    // 350.01 for the last.
    const std::string me = "3" + std::to_string(n++) + "0.01";
    client_->clientRec()->initializeRecord();
    setText(*client_->recObj, "CLIENT_ID", me);
    ASSERT_EQ(client_->CtFileObj::addRecordPF(), 1);
    c.setUp(*this, me);
    on(me.c_str());
    // Boxes pile up over the cases, so each case is measured from the count before its own
    // deletion.
    const size_t boxes = ui_.boxes.size();
    ui_.answerBox(IDOK);
    EXPECT_EQ(client_->deleteRecordPF(), 0);
    ASSERT_EQ(ui_.boxes.size(), boxes + 1);
    // rfind with position 0 tests for a beginning, because the split client message goes on with a
    // number that the table leaves out.
    EXPECT_EQ(ui_.boxes.back().text.rfind(c.text, 0), 0u) << ui_.boxes.back().text;
    EXPECT_EQ(client_->searchMain(me.c_str()), 1);  // still there
  }
  // This still looks at the last case's box, so the split client case has to stay at the end of
  // the table.
  EXPECT_NE(ui_.boxes.back().text.find("100.10. Client cannot be deleted."), std::string::npos)
      << ui_.boxes.back().text;
}

// Under ledger integration an unbilled cost refuses the deletion outright, while a fee merely
// brings up the question. Declining it answers 0 and keeps the client.
TEST_F(ClientDelTest, FeesAloneDoNotRefuseUnderLedgerIntegration) {
  setKldIntegration(true);
  on("100.01");
  FeeFileObj f(client_.get(), 0);
  f.recObj->initializeRecord();
  std::memcpy(at(*f.recObj, "CLIENT_ID"), at(*client_->recObj, "CLIENT_ID"), ClientIdObject::kIdLen);
  ASSERT_EQ(f.addRecordPF(), 1);
  on("100.01");
  ui_.answerBox(IDNO);  // the warning's question, declined
  EXPECT_EQ(client_->deleteRecordPF(), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  // The low four bits of a message box style hold the button set. The mask drops the icon and
  // default-button bits, which do not matter here.
  EXPECT_EQ(ui_.boxes.back().style & 0xF, static_cast<uint32_t>(MB_YESNO));
  EXPECT_EQ(client_->searchMain("100.01"), 1);
}

TEST_F(ClientDelTest, WarningTexts) {
  const std::string tail =
      " information for Client 100.20 will be lost.\nRefer to 'Deleting a Client' in Ardox Help for details.\n\n"
      "Are you sure you want to delete the Client?";
  // The five flags add their words in a fixed order: ledger, work-in-process, split, archive,
  // funds. Two kinds are joined by "and", three by a comma and then "and". So work-in-process,
  // split and archive give "work-in-process, split fee billing and archived".
  const struct {
    bool ledger, wip, split, archive, funds;
    const char* kinds;
  } cases[] = {
      {true, true, false, false, false, " certain billing and productivity and work-in-process"},
      {false, true, true, true, false, " work-in-process, split fee billing and archived"},
      {false, true, false, true, false, " work-in-process and archived"},
      {true, true, true, false, false, " certain billing and productivity, work-in-process and split fee billing"},
      {false, false, true, false, true, " split fee billing and fund balance"},
      {true, false, false, false, false, " certain billing and productivity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientFileObj::deletionWarning("Client", "Client", "100.20", c.ledger, c.wip, c.split, c.archive,
                                             c.funds),
              std::string("Warning: If you delete this Ardox Client,") + c.kinds + tail);
  }
  // With no kind of history the text is empty, and then the deletion has nothing to ask.
  EXPECT_EQ(ClientFileObj::deletionWarning("Client", "Client", "100.20", false, false, false, false, false), "");
}

TEST_F(ClientDelTest, DeletesEverythingOfTheClientOnly) {
  install(6);
  // Both clients get the same set of records, so whatever is left afterwards shows exactly how far
  // the deletion reached.
  history("100.01");
  history("200.02");
  on("100.01");
  ui_.answerBox(IDYES);
  ASSERT_EQ(client_->deleteRecordPF(), 1);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  // The transactions account for "work-in-process" and the archive record for "archived".
  EXPECT_NE(ui_.boxes[0].text.find(" work-in-process and archived information for Client"), std::string::npos)
      << ui_.boxes[0].text;
  EXPECT_EQ(client_->searchMain("100.01"), 0);
  EXPECT_EQ(client_->searchMain("200.02"), 1);
  using V = std::vector<std::string>;
  // Opened without a client file and walked from first to last, so a leftover record of the
  // deleted client would show up.
  FeeFileObj fees(nullptr, 0);
  CostFileObj costs(nullptr, 0);
  PymtFileObj pymts(nullptr, 0);
  EXPECT_EQ(ids(fees), V{"200.02"});
  EXPECT_EQ(ids(costs), V{"200.02"});
  EXPECT_EQ(ids(pymts), V{"200.02"});
  ClntRateFileObj rates(nullptr, 0);
  EXPECT_EQ(ids(rates), V{"200.02"});
  ArchFileObj arch(nullptr, 0);
  EXPECT_EQ(ids(arch), V{"200.02"});
  FundFileObj funds(nullptr, 0);
  EXPECT_EQ(ids(funds), V{"200.02"});
  BilltoFileObj billto(nullptr, 0);
  EXPECT_EQ(ids(billto), V{"200.02"});
  NoteFileObj notes(nullptr, 0);
  EXPECT_EQ(ids(notes), V{"200.02"});
  CCAuthFileObj cards(0);
  V statuses;
  cards.setIndex(0);
  for (int s = cards.stepRecord(CT_FIRST); s == 1; s = cards.stepRecord(CT_NEXT))
    statuses.push_back(id(*cards.recObj) + ":" + std::string(1, static_cast<char>(*at(*cards.recObj, "STATUS"))));
  // Cards are kept and marked instead of removed. Both cards of the deleted client end as X,
  // whether they were A or D before, and the other client's keep their status.
  EXPECT_EQ(statuses, (V{"100.01:X", "100.01:X", "200.02:A", "200.02:D"}));
}

// The automation word stands between two other words in the variable, so it is found inside a
// longer value. No answer is queued, and the empty box list proves that nobody was asked.
TEST_F(ClientDelTest, AutomationWordSkipsTheQuestionAndLogsIt) {
  history("100.01");
  ::setenv("wvrxOpt", "abc EYOXNDSKHVLWDKR xyz", 1);
  const std::string savedId = dataFolderId();
  setDataFolderId("deletetest");  // reports reach the log of a known data folder
  on("100.01");
  EXPECT_EQ(client_->deleteRecordPF(), 1);
  // Restored at once, so that later reports do not go to this test's log.
  setDataFolderId(savedId);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(client_->searchMain("100.01"), 0);
  std::ifstream log(errorLogPath(), std::ios::binary);
  // The whole log is read into one string, since the confirmation and the skipped question may
  // stand on different lines.
  const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logText.find("Client deletion confirmed without asking"), std::string::npos);
  EXPECT_NE(logText.find("work-in-process"), std::string::npos);  // the question that was skipped
}

TEST_F(ClientDelTest, NoQuestionWithoutHistoryAndCaseManagementsDelete) {
  on("200.02");
  EXPECT_EQ(client_->deleteRecordPF(), 1);
  EXPECT_TRUE(ui_.boxes.empty());
  // This entry takes the client by number instead of using the current record. It also answers 1
  // when there is nothing to delete, so a case that has no billing client is not held up.
  EXPECT_EQ(deleteClientForCase("100.01"), 1);
  EXPECT_EQ(client_->searchMain("100.01"), 0);
  EXPECT_EQ(deleteClientForCase("300.03"), 1);  // no billing client
}

// Another process holds the client record and the user ends the wait for
// it: the deletion answers 0 (the program goes on) and nothing of the client
// has changed; once the other process lets go the deletion goes through.
TEST_F(ClientDelTest, AClientThatCannotBeLockedChangesNothing) {
  // The file is closed before the engine it is open on, and opened again after the restart.
  client_.reset();
  closeDatabase(true);
  startEngine(true);
  client_ = std::make_unique<ClientFileObj>(0);
  history("100.01");
  client_.reset();  // no file open across the fork
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t child = link.fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the database for itself and shares no open file with the parent.
    initializeDatabase(true, -1);
    // The exit code tells the parent what went wrong: 10 means the client was not found or not
    // locked, 11 that the exchange of signals failed. Leaving by _exit skips the exit handlers and
    // static destructors inherited from the parent.
    int code = 0;
    {
      ClientFileObj other(0);
      int result = 0;
      // Without waiting, a lock that can't be had fails at once instead of hanging both processes.
      if (other.searchMain("100.01") != 1 || other.lockRecord(LOCKF_NO_WAIT, &result, 0) != 1) code = 10;
      // The child sends L once it holds the lock, or F on failure, and then keeps the lock until
      // the parent sends U.
      if (!link.send(code == 0 ? 'L' : 'F') || !link.expect('U')) code = code == 0 ? 11 : code;
      other.unlockRecord(0);
    }
    closeDatabase(true);
    ::_exit(code);
  }
  // Waiting for L guarantees that the lock is held before the deletion starts. Without it the
  // parent might get there first and delete the client.
  ASSERT_TRUE(link.expect('L')) << "the other process did not lock the client";
  client_ = std::make_unique<ClientFileObj>(0);
  uint32_t now = 1000;
  // Sleeping just moves the counter forward, so the wait for the lock takes no real time. Both
  // functions refer to the local variable, which is why the clock is put back further down.
  setCtWaitClock([&] { return now; }, [&](uint32_t ms) { now += ms; });
  on("100.01");
  ui_.answerBox(IDYES);
  ui_.answerReport(IDIGNORE);  // the user goes on after the report of the ended wait
  // Makes the test's user end the wait, and is switched off straight after so that the second
  // deletion is not affected.
  ui_.cancelWait = true;
  EXPECT_EQ(client_->deleteRecordPF(), 0);
  ui_.cancelWait = false;
  EXPECT_EQ(reportsOf(1385), 1);  // the data layer's report of the ended wait
  // A deletion that gives up must not leave its transaction open, or later work would run inside
  // it.
  EXPECT_FALSE(isTransOpen());
  ASSERT_TRUE(link.send('U'));
  // The child has unlocked and exited by now, so the second deletion meets no lock. An exit code
  // of 0 confirms that its side went as planned.
  EXPECT_EQ(link.wait(), 0);
  setCtWaitClock(nullptr, nullptr);

  using V = std::vector<std::string>;
  EXPECT_EQ(client_->searchMain("100.01"), 1);
  // These files were opened after the refused deletion. The fee file stays open and is walked
  // again after the successful one.
  FeeFileObj fees(nullptr, 0);
  CostFileObj costs(nullptr, 0);
  PymtFileObj pymts(nullptr, 0);
  ArchFileObj arch(nullptr, 0);
  NoteFileObj notes(nullptr, 0);
  ClntRateFileObj rates(nullptr, 0);
  EXPECT_EQ(ids(fees), V{"100.01"});
  EXPECT_EQ(ids(costs), V{"100.01"});
  EXPECT_EQ(ids(pymts), V{"100.01"});
  EXPECT_EQ(ids(arch), V{"100.01"});
  EXPECT_EQ(ids(notes), V{"100.01"});
  EXPECT_EQ(ids(rates), V{"100.01"});
  CCAuthFileObj cards(0);
  V statuses;
  cards.setIndex(0);
  for (int st = cards.stepRecord(CT_FIRST); st == 1; st = cards.stepRecord(CT_NEXT))
    statuses.push_back(std::string(1, static_cast<char>(*at(*cards.recObj, "STATUS"))));
  // The cards still have their first statuses, so the voiding was either not begun or undone as
  // well.
  EXPECT_EQ(statuses, (V{"A", "D"}));

  on("100.01");
  ui_.answerBox(IDYES);
  EXPECT_EQ(client_->deleteRecordPF(), 1);
  EXPECT_EQ(client_->searchMain("100.01"), 0);
  // The file object opened earlier sees the removal on a fresh walk.
  EXPECT_EQ(ids(fees), V{});
}

}  // namespace
}  // namespace vr::test
