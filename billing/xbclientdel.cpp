// Deleting a billing client: the checks that refuse it, the warning of what
// is lost, and the removal of the client's records from every billing file.
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "billing/axsettings.h"
#include "billing/xbapcost.h"
#include "billing/xbarch.h"
#include "billing/xbccauth.h"
#include "billing/xbclient.h"
#include "billing/xbcodes.h"
#include "billing/xbdep.h"
#include "billing/xbfund.h"
#include "billing/xbnote.h"
#include "billing/xbtran.h"
#include "core/vrappstate.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrmoney.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrcttrans.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrfsync.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"

namespace vr {

namespace {

// The pointer leads into the record's own buffer, so it shows whatever record is current and a
// write through it changes that record. Callers that go on to delete or step copy the id out
// first.
uint8_t* at(CtRecObj& r, const char* f) { return r.buffer() + r.getFileDef()->getFldOffset(f); }
// Case is ignored. The id buffers passed in end in a zero byte within kIdLen, so the comparison
// covers the terminator too, and an id that merely begins with the other does not match.
bool sameId(CtRecObj& r, const char* field, const char* id) {
  return strncasecmp(reinterpret_cast<const char*>(at(r, field)), id, ClientIdObject::kIdLen) == 0;
}

// Shows the reason with an OK button only; the caller must still return 0 itself.
void refuse(const std::string& text) {
  MessageBoxRequest box;
  box.text = text;
  box.style = MB_OK;
  ui().messageBox(box);
}

// The format must hold exactly one %s. The result is cut at 511 characters, which matters for long
// prompts in the warning texts.
std::string fmt1(const char* f, const std::string& a) {
  char b[512];
  std::snprintf(b, sizeof b, f, a.c_str());
  return b;
}
std::string fmt2(const char* f, const std::string& a, const std::string& c) {
  char b[512];
  std::snprintf(b, sizeof b, f, a.c_str(), c.c_str());
  return b;
}

// Is the client the shared client of another client's table (index n)?
bool sharedBy(XBDepFileObj& f, int index, const char* id) {
  // A file without a record object counts as not sharing, so it does not block the deletion.
  if (f.recObj == nullptr) return false;
  f.setIndex(index);
  f.keyObj.reset();
  f.keyObj.addBuffer(id);
  // SRCH_GE lands on the first record at or after the key, which may belong to a later client, so
  // the id of the record found has to be compared before the answer counts.
  return f.searchRecord(SRCH_GE) == 1 && sameId(*f.recObj, "SHARED_CLIENT_ID", id);
}

// Turns a stored id into the form shown to the user. One byte less than kIdLen is copied into a
// zeroed buffer, so the bound text is terminated whatever the record holds.
std::string editId(const char* stored) {
  ClientIdObject id;
  char buf[ClientIdObject::kIdLen] = {};
  std::memcpy(buf, stored, ClientIdObject::kIdLen - 1);
  id.bindId(buf);
  return id.getEditStr();
}

// With every record valid around work; the earlier setting afterwards.
template <class F, class W>
void allValid(F& f, W work) {
  // The test comes before the setting is touched, so callers may pass a file whose record object
  // was not made. The work then does not run at all.
  if (f.recObj == nullptr) return;
  const int old = f.setAlwaysValid(1);
  work();
  f.setAlwaysValid(old);
}

// Deletes the records whose key on the current index begins with id.
void deleteByPrefix(CtFileObj& f, const char* id) {
  // The caller selects the index first, and its key must begin with the client id. Clearing the
  // record makes the first CT_NEXT start at the beginning of the client's set instead of after an
  // earlier record.
  if (f.recObj == nullptr) return;
  f.changeSet(0);
  f.clearRecord();
  while (f.stepSet(id, ClientIdObject::kIdLen, CT_NEXT) == 1) {
    // A delete that does not return 1 ends the walk. Nothing is returned, so the caller carries on
    // with its next file.
    if (f.deleteRecord() != 1) break;
  }
}

// The counterpart of deleteByPrefix for files that have their own stepByClient, which is why no id
// is passed. The index chosen by the caller decides which records are met: the rate tables run it
// once on their own index and once on the shared one.
template <class F>
void deleteByClient(F& f) {
  if (f.recObj == nullptr) return;
  f.clearRecord();
  while (f.stepByClient(CT_NEXT) == 1) {
    if (f.deleteRecord() != 1) break;
  }
}

}  // namespace

namespace {
// Deleting runs inside a transaction, in which no file may be created: a
// file that is not there holds no record of the client and is left out.
bool present(const char* name) { return pathExists(std::string(name) + ".DAT"); }
// The result is null when the .DAT file is absent, so each user of the pointer has to test it. The
// arguments go to the file's constructor unchanged.
template <class F, class... A>
std::unique_ptr<F> openIfPresent(const char* name, A... args) {
  return present(name) ? std::make_unique<F>(args...) : nullptr;
}
}  // namespace

// The files a client deletion works on; a file that is not there is left
// out (no file may be created inside the deletion's transaction).
struct ClientDeletionFiles {
  // Members are built in the order they are declared, not in the order of this list. The ledger
  // must therefore stay declared ahead of ledgerAlloc, detail and detailAlloc, which take its
  // pointer; that pointer is null when the ledger file is absent.
  explicit ClientDeletionFiles(ClientFileObj* c)
      : feeRates(openIfPresent<ClntRateFileObj>("axclrate", c, 0)),
        costRates(openIfPresent<CostRateFileObj>("axcostrt", c, 0)),
        rules(openIfPresent<RATkRuleFileObj>("axemplra", c, 0)),
        fees(openIfPresent<FeeFileObj>(kFeeFileName, c, 0)),
        costs(openIfPresent<CostFileObj>(kCostFileName, c, 0)),
        pymts(openIfPresent<PymtFileObj>(kPymtFileName, c, 0)),
        funds(openIfPresent<FundFileObj>("axfund", c, 0)),
        arch(openIfPresent<ArchFileObj>(kArchFileName, c, 0)),
        split(openIfPresent<SplitFileObj>("axsplit", c, 0)),
        billto(openIfPresent<BilltoFileObj>("axbillto", c, 0)),
        custom(openIfPresent<ClntCustFileObj>("axclntct", c, 0)),
        ledger(openIfPresent<LedgerFileObj>("axledger", c, 0)),
        ledgerAlloc(openIfPresent<LedgerAllocFileObj>("axldgal", ledger.get(), 0)),
        detail(openIfPresent<StmtDetailFileObj>("axstmtdt", ledger.get(), 0)),
        detailAlloc(openIfPresent<StmtDetailAllocFileObj>("axstdtal", ledger.get(), 0)),
        budgets(openIfPresent<TaskBudgetFileObj>("axtbbudg", c, 0)),
        apLinks(productInstalled(6) ? openIfPresent<APCostFileObj>(kAPCostFileName, c, 0) : nullptr),
        tracking(openIfPresent<StmtTrackFileObj>("axstrack", c, 0)),
        cards(openIfPresent<CCAuthFileObj>(kCCAuthFileName, 0, nullptr)) {}
  std::unique_ptr<ClntRateFileObj> feeRates;
  std::unique_ptr<CostRateFileObj> costRates;
  std::unique_ptr<RATkRuleFileObj> rules;
  std::unique_ptr<FeeFileObj> fees;
  std::unique_ptr<CostFileObj> costs;
  std::unique_ptr<PymtFileObj> pymts;
  std::unique_ptr<FundFileObj> funds;
  std::unique_ptr<ArchFileObj> arch;
  std::unique_ptr<SplitFileObj> split;
  std::unique_ptr<BilltoFileObj> billto;
  std::unique_ptr<ClntCustFileObj> custom;
  // Destruction runs in reverse order, so the three files built on this pointer are gone before
  // the ledger itself closes.
  std::unique_ptr<LedgerFileObj> ledger;
  std::unique_ptr<LedgerAllocFileObj> ledgerAlloc;
  std::unique_ptr<StmtDetailFileObj> detail;
  std::unique_ptr<StmtDetailAllocFileObj> detailAlloc;
  std::unique_ptr<TaskBudgetFileObj> budgets;
  std::unique_ptr<APCostFileObj> apLinks;
  std::unique_ptr<StmtTrackFileObj> tracking;
  std::unique_ptr<CCAuthFileObj> cards;
};

std::string ClientFileObj::deletionWarning(const std::string& prompt, const std::string& word,
                                           const std::string& client, bool ledger, bool wip, bool split,
                                           bool archive, bool funds) {
  // Works from its arguments alone and opens no file. An empty result tells deleteRecordPF to
  // delete without asking.
  if (!ledger && !wip && !split && !archive && !funds) return std::string();
  std::string t = fmt1("Warning: If you delete this Ardox %s,", prompt);
  bool first = true;
  // Appends one kind of loss and drops the separator for the first one. With ledger, wip and
  // archive set, the middle of the sentence reads " certain billing and productivity,
  // work-in-process and archived".
  auto kind = [&](const char* separator, const char* text) {
    if (!first) t += separator;
    t += text;
    first = false;
  };
  if (ledger) kind("", " certain billing and productivity");
  // The separator looks ahead: a comma when split or archive follows, otherwise " and". Funds are
  // not considered, because that part brings its own " and".
  if (wip) kind(split || archive ? "," : " and", " work-in-process");
  if (split) kind(archive ? "," : " and", " split fee billing");
  if (archive) kind(" and", " archived");
  if (funds) kind(" and", " fund balance");
  t += fmt2(" information for %s %s will be lost.", prompt, client);
  t += fmt1("\nRefer to 'Deleting a Client' in Ardox Help for details.\n\nAre you sure you want to delete the %s?",
            word);
  return t;
}

// The order matters: all refusals come first, then the question, then opening the files, the lock
// and the transaction. Up to the lock nothing has been changed, so each early return leaves the
// client intact.
int ClientFileObj::deleteRecordPF() {
  VR_TRACE("ClientFileObj::deleteRecordPF");
  if (recObj == nullptr) return 0;
  ClientRecObj& c = *clientRec();
  const std::string P = axSettings().clientPrompt;
  // Case management (product 2) names the client "Client" in its question.
  const std::string W = appState().currentProductId == 2 ? std::string("Client") : P;
  char id[ClientIdObject::kIdLen] = {};
  std::memcpy(id, at(c, "CLIENT_ID"), ClientIdObject::kIdLen - 1);
  {
    // Each check opens its file in a block of its own, so it is closed again before the deletion
    // bundle opens the same file.
    ClntRateFileObj rates(this, 0);
    if (sharedBy(rates, 2, id)) {
      refuse(fmt1("This %s is currently sharing its fee rate table and cannot be deleted.", P));
      return 0;
    }
  }
  {
    RATkRuleFileObj rules(this, 0);
    if (sharedBy(rules, 2, id)) {
      refuse(fmt1("This %s is currently sharing its fee compensation rules table and cannot be deleted.", P));
      return 0;
    }
  }
  {
    CostRateFileObj costRates(this, 0);
    // In the cost rate file the shared client is on index 3; in the fee rate and rule files it is
    // on index 2. The deletion passes the same numbers to its tables step.
    if (sharedBy(costRates, 3, id)) {
      refuse(fmt1("This %s is currently sharing its cost rate table and cannot be deleted.", P));
      return 0;
    }
  }
  if (productInstalled(5) && clientHasTrustAccounts(id) == 1) {
    refuse(fmt1("Trust accounts exist for this %s.  It cannot be deleted.", P));
    return 0;
  }
  bool fees = false, costs = false, pymts = false;
  {
    FeeFileObj f(this, 0);
    CostFileObj k(this, 0);
    PymtFileObj p(this, 0);
    // One step per file is enough, since only the existence of a record matters here. A file
    // without a record object leaves its flag false.
    for (auto [file, found] : {std::pair<TranFileObj*, bool*>{&f, &fees}, {&k, &costs}, {&p, &pymts}}) {
      if (file->recObj == nullptr) continue;
      file->clearRecord();
      *found = file->stepByClient(CT_NEXT) == 1;
    }
  }
  // Unbilled fees alone do not refuse the deletion; they only add work-in-process to the warning.
  // With costs but no payments the text begins "WIP Cost transactions exist for this".
  if (kldIntegration() && (costs || pymts)) {
    const char* kind = costs && pymts ? "WIP Cost and Payment" : costs ? "WIP Cost" : "WIP Payment";
    refuse(std::string(kind) +
           fmt2(" transactions exist for this %s.  This %s must be deleted via Ardox.", P, P));
    return 0;
  }
  bool archived = false;
  {
    // Opened without a client object, so the key is built by hand from the id, and the record
    // found must be compared with it.
    ArchFileObj arch(nullptr, 0);
    if (arch.recObj != nullptr) {
      arch.setIndex(1);
      arch.keyObj.reset();
      arch.keyObj.addBuffer(id);
      archived = arch.searchRecord(SRCH_GE) == 1 && sameId(*arch.recObj, "CLIENT_ID", id);
    }
  }
  bool mainSplit = false;
  {
    SplitFileObj split(nullptr, 0);
    if (split.recObj != nullptr) {
      split.changeSet(0);
      split.setIndex(2);
      split.keyObj.reset();
      split.keyObj.addBuffer(id);
      // Index 2 holds the client as a receiver of another client's split fees. That refuses the
      // deletion and names the main client; being the main client itself, looked up next on index
      // 1, only adds to the warning.
      if (split.searchRecord(SRCH_EQ) == 1) {
        refuse(fmt1("Client is specified as a split fee client for client %s. Client cannot be deleted.",
                    editId(reinterpret_cast<const char*>(at(*split.recObj, "MAIN_CLIENT_ID")))));
        return 0;
      }
      split.setIndex(1);
      split.keyObj.reset();
      split.keyObj.addBuffer(id);
      split.clearRecord();
      mainSplit = split.stepSet(CT_FIRST) == 1;
    }
  }
  // Absolute values make a negative balance count, and amounts under amountEpsilon count as zero.
  // REPLENISH_BELOW matters only with the one-time flag: 500.00 there, with the flag off and the
  // other two amounts zero, gives no fund warning.
  const bool fund = std::fabs(loadDoubleLE(at(c, "FUND_BALANCE"))) >= amountEpsilon ||
                    std::fabs(loadDoubleLE(at(c, "REPLENISH_TO"))) >= amountEpsilon ||
                    (*at(c, "ONE_TIME_FUND_BILL") != 0 && std::fabs(loadDoubleLE(at(c, "REPLENISH_BELOW"))) >= amountEpsilon);
  const std::string warning =
      deletionWarning(P, W, editId(id), c.hasLedgerRec(), fees || costs || pymts, mainSplit, archived, fund);
  if (!warning.empty()) {
    if (wvrxOptVarExists("eyOxnDskhVlwdkr", false)) {
      // Automation answers the question; the log keeps what was not asked.
      setErrorSourceFile("XBCLIENT");
      errorHandlerBase(2014, 1, ("Client deletion confirmed without asking (wvrxOpt): " + warning).c_str(), false);
    } else {
      MessageBoxRequest box;
      box.text = warning;
      box.style = MB_YESNO;
      if (ui().messageBox(box) != IDYES) return 0;
    }
  }
  // The side files and the bundle are opened first: files changed inside
  // the transaction stay open until it ends.
  if (noteFile_ == nullptr && present("axnote")) noteFile();
  // These side files live in members, not in the bundle, so they stay open after this call and
  // deleteRecord finds them ready.
  if (secClntFile_ == nullptr && present("axseccas")) secClntFile_ = new SecClntFileObj(this, 0);
  if (trustFile_ == nullptr && present("axf6clnt")) trustFile_ = new ClientTrustFileObj(this, 0);
  ClientDeletionFiles files(this);
  // The client is locked before the transaction begins: a wait for the lock
  // that the user ends is reported by the data layer and, inside a
  // transaction, would end the program. A client that cannot be locked is
  // left as it is.
  int result = 0;
  if (lockRecord(0, &result, 0) != 1) return 0;
  {
    // The transaction object sits in an inner block and the bundle outside it, so the transaction
    // has ended before the bundle's files close.
    CtTransProc tran;
    // Lends the local bundle to deleteRecord. The pointer must be cleared again before this
    // function returns, or a later delete would use a destroyed object.
    deletionFiles_ = &files;
    deleteRecord();
    deletionFiles_ = nullptr;
    unlockRecord(0);
    tran.commit();
  }
  return 1;
}

// Also works when called directly: side files not yet open are opened here, and a bundle is made
// if none was lent. The client's own record goes last, because deleteAssocRecs still reads
// CLIENT_ID from it.
int ClientFileObj::deleteRecord() {
  VR_TRACE("ClientFileObj::deleteRecord");
  if (recObj == nullptr) return 0;
  char id[ClientIdObject::kIdLen] = {};
  std::memcpy(id, at(*recObj, "CLIENT_ID"), ClientIdObject::kIdLen - 1);
  const bool otherProducts = productInstalled(5) || productInstalled(2);
  if (noteFile_ != nullptr || present("axnote")) {
    NoteFileObj* n = noteFile();
    // The marker is off for the length of the delete. What is put back afterwards follows from the
    // installed products, not from the value it had before.
    n->partnerMarkers[0] = 0;
    deleteByPrefix(*n, id);
    n->partnerMarkers[0] = otherProducts ? 1 : 0;
  }
  if (secClntFile_ != nullptr || present("axseccas")) {
    if (secClntFile_ == nullptr) secClntFile_ = new SecClntFileObj(this, 0);
    SecClntFileObj* s = secClntFile_;
    s->partnerMarkers[0] = 0;
    deleteByPrefix(*s, id);
    s->partnerMarkers[0] = otherProducts ? 1 : 0;
  }
  if (trustFile_ != nullptr || present("axf6clnt")) {
    if (trustFile_ == nullptr) trustFile_ = new ClientTrustFileObj(this, 0);
    // trustFile_ is held as the base type, so this cast relies on whoever fills the member storing
    // a ClientTrustFileObj, as the line above does.
    auto* t = static_cast<ClientTrustFileObj*>(trustFile_);
    t->changeSet(0);
    t->setIndex(1);
    deleteByClient(*t);
  }
  // With associatedRecords at 0 the notes, secure-client and trust records above are still
  // deleted; only the bundle's files are left alone.
  if (associatedRecords != 0) {
    // A bundle made here closes at the end of this block, before the client record itself is
    // deleted.
    std::unique_ptr<ClientDeletionFiles> own;
    ClientDeletionFiles* files = deletionFiles_;
    if (files == nullptr) {
      own = std::make_unique<ClientDeletionFiles>(this);
      files = own.get();
    }
    deleteAssocRecs(*files);
  }
  return SyncFileObj::deleteRecord();
}

void ClientFileObj::deleteAssocRecs(ClientDeletionFiles& b) {
  VR_TRACE("ClientFileObj::deleteAssocRecs");
  char id[ClientIdObject::kIdLen] = {};
  std::memcpy(id, at(*recObj, "CLIENT_ID"), ClientIdObject::kIdLen - 1);
  // These are references to the bundle's pointers, so ownership stays there, and any of them may
  // be null.
  auto& feeRates = b.feeRates;
  auto& costRates = b.costRates;
  auto& rules = b.rules;
  auto& fees = b.fees;
  auto& costs = b.costs;
  auto& pymts = b.pymts;
  auto& funds = b.funds;
  auto& arch = b.arch;
  auto& split = b.split;
  auto& billto = b.billto;
  auto& custom = b.custom;
  auto& ledger = b.ledger;
  LedgerFileObj* lp = ledger.get();
  auto& ledgerAlloc = b.ledgerAlloc;
  auto& detail = b.detail;
  auto& detailAlloc = b.detailAlloc;
  auto& budgets = b.budgets;
  auto& tracking = b.tracking;
  CCAuthFileObj* cards = b.cards.get();
  {
    // 1. The follow-ups of single deletes: everything goes by client below.
    if (pymts) pymts->allocations = 0;
    if (ledger) ledger->dependents = 0;
    // 2. Transactions, unmirrored and unjournalled.
    for (TranFileObj* f : {static_cast<TranFileObj*>(fees.get()), static_cast<TranFileObj*>(costs.get()),
                           static_cast<TranFileObj*>(pymts.get())}) {
      if (f == nullptr) continue;
      // Mirroring and verification are saved before disableSync and the zero below, and written
      // back once this file is done. The index is not put back.
      const int32_t mirrors = f->mirrorCount;
      const int verify = f->verification;
      f->disableSync();
      f->verification = 0;
      f->setIndex(1);
      allValid(*f, [f] { deleteByClient(*f); });
      f->verification = verify;
      f->mirrorCount = mirrors;
    }
    // 3, 4. Allocations and statement details by key prefix.
    if (ledgerAlloc) {
      ledgerAlloc->setIndex(1);
      deleteByPrefix(*ledgerAlloc, id);
    }
    // Detail allocations go before the details, and both before the ledger they were opened on.
    // The casts give the two types a common base for the loop.
    for (XBDepFileObj* f : {static_cast<XBDepFileObj*>(detailAlloc.get()), static_cast<XBDepFileObj*>(detail.get())}) {
      if (f == nullptr) continue;
      f->setIndex(1);
      allValid(*f, [f, &id] { deleteByPrefix(*f, id); });
    }
    // 5. Ledger.
    if (ledger) {
      ledger->setIndex(1);
      allValid(*ledger, [lp] { deleteByClient(*lp); });
    }
    // 6. Funds.
    if (funds) {
      FundFileObj* f = funds.get();
      f->verification = 0;
      f->setIndex(1);
      allValid(*f, [f] { deleteByClient(*f); });
    }
    // 7. Bill-to.
    if (billto) {
      // Inside this block b means the bill-to file and hides the bundle of the same name.
      BilltoFileObj* b = billto.get();
      allValid(*b, [b, &id] {
        if (b->searchBillto(id) == 1) b->deleteRecord();
      });
    }
    // 8. Split fees: as main client, then the one record as split client.
    if (split) {
      SplitFileObj* sp = split.get();
      allValid(*sp, [sp, &id] {
        sp->setIndex(1);
        deleteByClient(*sp);
        // deleteRecordPF has already refused a client that receives split fees, so this part finds
        // something only when deleteRecord is called directly.
        const int previous = sp->setIndex(2);
        sp->clearRecord();
        sp->keyObj.reset();
        sp->keyObj.addBuffer(id);
        if (sp->searchRecord(SRCH_EQ) == 1) sp->deleteRecord();
        sp->setIndex(previous);
      });
    }
    // 9-11. Rate and rule tables: the client's own, then those that share it.
    auto tables = [](XBDepFileObj* f, int sharedIndex) {
      if (f == nullptr) return;
      allValid(*f, [f, sharedIndex] {
        f->setIndex(1);
        deleteByClient(*f);
        // On the shared index the same walk meets the rows of other clients that point to this
        // one. If client 200 uses the fee rates of client 100, deleting 100 here removes that row
        // of 200. Through deleteRecordPF such a client was refused earlier.
        const int previous = f->setIndex(sharedIndex);
        deleteByClient(*f);
        f->setIndex(previous);
      });
    };
    tables(feeRates.get(), 2);
    tables(rules.get(), 2);
    tables(costRates.get(), 3);
    // 12. Custom fields and task budgets.
    for (XBDepFileObj* f : {static_cast<XBDepFileObj*>(custom.get()), static_cast<XBDepFileObj*>(budgets.get())}) {
      if (f == nullptr) continue;
      f->setIndex(1);
      allValid(*f, [f] { deleteByClient(*f); });
    }
    // 13. Archive; deleteRecord (1) takes a cost's payable links ('A' +
    // sequence number) with it.
    if (arch && arch->recObj != nullptr) {
      ArchFileObj* a = arch.get();
      const int32_t mirrors = a->mirrorCount;
      a->disableSync();
      allValid(*a, [a, &id] {
        const int previous = a->setIndex(1);
        a->clearRecord();
        a->keyObj.reset();
        a->keyObj.addBuffer(id);
        // The loop has no step in its header because the body deletes and then steps. The id test
        // ends it at the first record of the next client; without it the walk would run on into
        // other clients' archives.
        for (int s = a->searchRecord(SRCH_GE); s == 1 && sameId(*a->recObj, "CLIENT_ID", id);) {
          a->deleteRecord(1);
          s = a->stepRecord(CT_NEXT);
        }
        a->setIndex(previous);
      });
      a->mirrorCount = mirrors;
    }
    // 14. Statement tracking, not for the numeric client 0.
    const bool zero = ClientIdObject::getKind() == 'N' && std::atof(id) == 0.0;
    // atof also gives 0.0 for an id such as "ABC", so the test for kind 'N' is what keeps clients
    // with letter ids from being skipped.
    if (tracking && !zero) {
      StmtTrackFileObj* t = tracking.get();
      allValid(*t, [t, &id] {
        if (t->searchClient(id) == 1) t->deleteRecord();
      });
    }
    // 15. Card authorisations are voided, never deleted.
    if (cards != nullptr && cards->recObj != nullptr) {
      CCAuthFileObj& c = *cards;
      const int previous = c.setIndex(1);
      c.changeSet(0);
      c.clearRecord();
      // Nothing is removed from this set, so each continue below simply moves on to the client's
      // next card record.
      while (c.stepSet(id, ClientIdObject::kIdLen, CT_NEXT) == 1) {
        if (*at(*c.recObj, "STATUS") == 'X') continue;
        // The client lock does not cover card records, so each is locked for its own update. One
        // that cannot be locked keeps its status, and the walk goes on.
        if (c.lockRecord(0, nullptr, 0) != 1) continue;
        *at(*c.recObj, "STATUS") = 'X';
        c.updateRecord();
        c.unlockRecord(0);
      }
      c.setIndex(previous);
    }
  }
}

// The three outcomes fold into two: 0 tells the case delete that billing objects or the file did
// not open, 1 that nothing of billing remains in the way.
int deleteClientForCase(const std::string& clientId) {
  VR_TRACE("deleteClientForCase");
  // A separate file object is used, so a client file open elsewhere keeps its current record.
  ClientFileObj client(0);
  if (client.recObj == nullptr) return 0;
  // No billing client: nothing of billing stands in the way.
  if (client.searchMain(trimWhite(clientId).c_str()) != 1) return 1;
  // The search above made the client the current record, which is what deleteRecordPF works on.
  return client.deleteRecordPF();
}

}  // namespace vr
