/*
 * Keeps the account balances in step with the journal. Adding, changing or deleting an entry first
 * finds and locks the accounts it touches, then writes the entry, then posts the amounts and
 * rewrites the accounts; the Posting class carries this through. Entries on income and expense
 * accounts also post to the retained earnings account, whose record number is in the ledger
 * context with the fiscal dates that pick the balance column. Deleting an account deletes its
 * entries the same way, lending its own locked record to the postings. When asked, each change
 * also leaves records in a verification file.
 */
#include "ledgers/glfiles.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrmoney.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrfldnum.h"
#include "data/vrfmtid.h"
#include "data/vrnamedlock.h"
#include "ledgers/glclient.h"
#include "ledgers/gllayouts.h"
#include "ledgers/glsettings.h"
#include "platform/vrui.h"

namespace vr {

namespace {

// Copied byte by byte, since a field offset in a record need not be aligned for a double.
double getDouble(const CtRecObj& rec, int offset) {
  double v = 0.0;
  std::memcpy(&v, rec.buffer() + offset, sizeof v);
  return v;
}

void putDouble(CtRecObj& rec, int offset, double v) { std::memcpy(rec.buffer() + offset, &v, sizeof v); }

int32_t getI32(const CtRecObj& rec, int offset) {
  int32_t v = 0;
  std::memcpy(&v, rec.buffer() + offset, sizeof v);
  return v;
}

void putI32(CtRecObj& rec, int offset, int32_t v) { std::memcpy(rec.buffer() + offset, &v, sizeof v); }

void putI16(CtRecObj& rec, int offset, int16_t v) { std::memcpy(rec.buffer() + offset, &v, sizeof v); }

int off(const CtRecObj& rec, const char* name) { return rec.getFileDef()->getFldOffset(name); }

// Money sums and negations rounded to cents.
double plusCents(double a, double b) { return (MoneyObject(a) + MoneyObject(b)).raw(); }
double negated(double a) { return (MoneyObject(a) * -1.0).raw(); }

int showBox(const std::string& text) {
  MessageBoxRequest box;
  box.text = text;
  box.style = MB_ICONSTOP;
  return ui().messageBox(box);
}

std::string accountText(double account) {
  KLDAccountObject a;
  a.setValue(account);
  return a.getEditStr();
}

}  // namespace

// ---- GLFileObj ------------------------------------------------------------------

GLFileObj::GLFileObj() { glGlobalLock().addRef(); }

// Gives back the reference the constructor took on the shared ledger lock.
GLFileObj::~GLFileObj() { glGlobalLock().release(); }

int GLFileObj::lockEx(int flags, int32_t seqNo) {
  VR_TRACE("GLFileObj::lockEx");
  // The ledger lock comes before the record lock, and each record lock that succeeds keeps one
  // ledger lock until unlockEx. A refused record lock gives it back at once, or the count would
  // never return to zero.
  glGlobalLock().lock();
  const int r = CtFileObj::lockEx(flags, seqNo);
  if (r != LOCK_OK) glGlobalLock().unlock();
  return r;
}

void GLFileObj::unlockEx(int arg) {
  VR_TRACE("GLFileObj::unlockEx");
  // Only a record lock this object holds gives the ledger lock back.
  const bool held = noCurRec == 0 && recObj != nullptr && lockCount(getCurrSeqNo()) > 0;
  // Whether a lock was held had to be read before this call, which may bring the record's lock
  // count down.
  CtFileObj::unlockEx(arg);
  if (held) glGlobalLock().unlock();
}

int GLFileObj::isRecordLocked(int kind) {
  // Record locks are taken under the ledger lock, so without that lock the answer is 0 and the
  // base is not asked, except for kind 2.
  if (kind == 2 || glGlobalLock().isLocked()) return CtFileObj::isRecordLocked(kind);
  return 0;
}

int GLFileObj::delBadData(int kind, std::FILE* log) {
  VR_TRACE("GLFileObj::delBadData");
  if (recObj == nullptr || badDataFileName() == nullptr) return 0;
  BaseFldObj* field = recObj->fldPtr("ACCT");
  const auto* acct = dynamic_cast<const KLDAccountObject*>(field);
  // Kind 2 judges the current record: 1 when ACCT is an account field whose number is not valid.
  // Kind 3 answers 1 with or without a log to write to.
  switch (kind) {
    case 1:
      return 1;
    case 2:
      return acct != nullptr && !acct->isValidAcct() ? 1 : 0;
    case 3:
      if (log != nullptr)
        std::fprintf(log, "KLD %s File: Invalid Record has been deleted.  Account ID = %13s\n", badDataFileName(),
                     field != nullptr ? field->cvtToStr() : "");
      return 1;
    default:
      return 0;
  }
}

// ---- AccountRecObj ------------------------------------------------------------

AccountRecObj& AccountRecObj::operator=(const AccountRecObj& other) {
  if (this == &other) return *this;
  const int header = getFileDef()->hdrLen();
  const int n = std::min(recordLength(), other.recordLength());
  // Bytes before hdrLen stay the target's own, so assigning field values does not replace its
  // record header. The shorter of the two lengths limits the copy.
  if (n > header) std::memcpy(buffer() + header, other.buffer() + header, static_cast<size_t>(n - header));
  return *this;
}

void AccountRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  acct(0.0);
  charField("TYPE", 'A');
  charField("PRINT_TYPE", 'D');
  charField("BAL_TYPE", 'D');
  buffer()[off(*this, "PRINT")] = 1;
  charField("REPORT_OPT", 'B');
  charField("UNDERSCORE", 'N');
  charField("PAGE_CTRL", '0');
  // Three years of twelve months, in the order columnOf counts them: 1-12 current, 13-24 prior,
  // 25-36 the year before that.
  for (int i = 1; i <= 36; ++i) balance(i, 0.0);
  for (int i = 1; i <= 24; ++i) money(("BUDGET" + std::to_string(i)).c_str(), 0.0);
}

double AccountRecObj::acct() const { return getDouble(*this, off(*this, "ACCT")); }
void AccountRecObj::acct(double v) { putDouble(*this, off(*this, "ACCT"), v); }
char AccountRecObj::charField(const char* name) const { return static_cast<char>(buffer()[off(*this, name)]); }
void AccountRecObj::charField(const char* name, char c) { buffer()[off(*this, name)] = static_cast<uint8_t>(c); }
// n counts from 1 and the balances lie 8 bytes apart, so balance 13 starts 96 bytes after
// BALANCE1. The caller keeps n within 1 to 36.
double AccountRecObj::balance(int n) const { return getDouble(*this, off(*this, "BALANCE1") + 8 * (n - 1)); }
void AccountRecObj::balance(int n, double v) { putDouble(*this, off(*this, "BALANCE1") + 8 * (n - 1), v); }
double AccountRecObj::money(const char* name) const { return getDouble(*this, off(*this, name)); }
void AccountRecObj::money(const char* name, double v) { putDouble(*this, off(*this, name), v); }

// ---- the posting rule --------------------------------------------------------------

namespace {

struct Column {
  int year = 0;  // 0 current fiscal year, 1 prior, 2 the one before
  // Month within the fiscal year, from 0 to 11.
  int column = 0;
  // Last column of the entry's own year that a running total reaches: the current period for this
  // year, 11 for the earlier ones.
  int last = 0;
};

Column columnOf(const GLEntryValues& entry) {
  const GLContext& g = glContext();
  DateObject d;
  d.setValue(entry.date);
  int year = 0, month = 0, day = 0;
  d.dateToInts(&year, &month, &day);
  int m = month;
  // Months before the first fiscal month belong to the end of the fiscal year. With July (7)
  // first, March gives 15 - 7 = 8 and July gives 0.
  if (m < g.firstFiscalMonth) m += 12;
  Column c;
  c.column = m - g.firstFiscalMonth;
  // Holds the column within its year even when the month and the first fiscal month do not fit
  // together, so that no other year's balance is touched.
  if (c.column < 0 || c.column > 11) c.column = c.column < 0 ? 0 : 11;
  c.last = g.currentPeriodIndex;
  if (entry.date < g.fiscalYearStart) {
    c.year = 1;
    c.last = 11;
  }
  // Comes second because such a date also passes the test above and must end as year 2. Still
  // older dates stay at 2, which keeps the balance number at 36 or less.
  if (entry.date < g.priorYearStart) {
    c.year = 2;
    c.last = 11;
  }
  return c;
}

// The month's balance, and with carry the running totals after it: the
// rest of its year, every month of the years after it, the current year up
// to the current period.
void addToBalances(AccountRecObj& rec, Column c, double a, bool carry) {
  // Example with carry: prior year, column 8, current period 3. Balance 21 takes the amount, then
  // 22 to 24 finish that year, and 1 to 4 follow in the current one.
  rec.balance(12 * c.year + c.column + 1, plusCents(rec.balance(12 * c.year + c.column + 1), a));
  if (!carry) return;
  int col = c.column;
  int last = c.last;
  for (int u = c.year; u >= 0; --u) {
    // Runs zero times when the entry's column is at or past last: an entry in column 5 with
    // current period 3 changes balance 6 alone.
    for (int v = col + 1; v <= last; ++v) rec.balance(12 * u + v + 1, plusCents(rec.balance(12 * u + v + 1), a));
    col = -1;
    // The next turn is the current year, which stops at the current period. Coming from year 2,
    // last stays 11 so that the prior year is filled whole.
    if (u == 1) last = glContext().currentPeriodIndex;
  }
}

bool isIncomeOrExpense(const AccountRecObj& rec) {
  const char t = rec.charField("TYPE");
  return t == 'I' || t == 'E';
}

}  // namespace

void AccountFileObj::updateAcctBals(AccountRecObj& rec, const GLEntryValues& entry, bool add) {
  double a = entry.amt;
  if (!add) a = negated(a);
  // An amount on the account's own side raises the balance and one on the other side lowers it. A
  // credit of 50 to a debit account posts -50, and taking it back posts +50. Income and expense
  // accounts take the month's amount without running totals.
  if (entry.dbcr != rec.charField("BAL_TYPE")) a = negated(a);
  addToBalances(rec, columnOf(entry), a, !isIncomeOrExpense(rec));
}

void postToRetained(AccountRecObj& rec, const GLEntryValues& entry, bool add) {
  double a = entry.amt;
  if (!add) a = negated(a);
  // A debit lowers retained earnings and a credit raises them; the next line turns the sign for an
  // account kept as a debit balance. An expense debit of 100 posts -100 to a credit-type account.
  // Running totals are carried here though the entry's own account has none.
  if (entry.dbcr == 'D') a = negated(a);
  if (rec.charField("BAL_TYPE") == 'D') a = negated(a);
  addToBalances(rec, columnOf(entry), a, true);
}

namespace {

// The accounts one journal change posts to, found and locked before the
// entry is written; posted and rewritten after it. Unlocks what it holds.
class Posting {
 public:
  explicit Posting(AccountFileObj* held) : held_(held) {}
  // Covers the early returns of the callers, which leave without calling release.
  ~Posting() { release(); }

  // Adds a posting of entry (add or take back). False, with a message, when
  // an account it needs is missing or cannot be locked.
  bool need(const GLEntryValues& entry, bool add) {
    AccountFileObj* account = lockByNumber(entry.acct);
    if (account == nullptr) return false;
    AccountFileObj* retained = nullptr;
    // Locked now rather than in apply, so that a missing retained account is found while the entry
    // can still be refused.
    if (isIncomeOrExpense(*account->acctRec())) {
      retained = lockRetained();
      if (retained == nullptr) return false;
    }
    // The entry is stored by value, so later changes to the journal record do not alter what is
    // posted.
    items_.push_back({entry, add, account, retained});
    return true;
  }

  // Posts every entry and rewrites the accounts.
  void apply() {
    // Postings are added up in memory before any account is rewritten. When an amount goes from
    // 100 to 120 on one account, both items point to the same record, which takes -100 and +120
    // and is written once.
    for (const Item& i : items_) {
      AccountFileObj::updateAcctBals(*i.account->acctRec(), i.entry, i.add);
      if (i.retained != nullptr) postToRetained(*i.retained->acctRec(), i.entry, i.add);
    }
    for (auto& [seq, file] : locked_) {
      (void)seq;
      file->CtFileObj::updateRecord();
    }
    // The lent account is not in locked_, so it is rewritten here, and just when a posting used
    // it.
    if (heldUsed_) held_->CtFileObj::updateRecord();
  }

  void release() {
    // Unlocking must come before owned_ is cleared, as locked_ points into it. The lent account
    // stays locked for its owner. A second call finds the maps empty and does nothing.
    for (auto& [seq, file] : locked_) {
      (void)seq;
      file->unlockRecord(0);
    }
    locked_.clear();
    owned_.clear();
    items_.clear();
  }

 private:
  struct Item {
    GLEntryValues entry;
    bool add;
    AccountFileObj* account;
    AccountFileObj* retained;
  };

  AccountFileObj* heldFor(int32_t seq) {
    // The lent record is tried first, since its owner already holds the lock on it.
    if (held_ != nullptr && held_->hasCurrentRecord() && held_->getCurrSeqNo() == seq) {
      heldUsed_ = true;
      return held_;
    }
    auto it = locked_.find(seq);
    return it == locked_.end() ? nullptr : it->second;
  }

  AccountFileObj* lockFound(std::unique_ptr<AccountFileObj> file, const std::string& what) {
    const int32_t seq = file->getCurrSeqNo();
    // One object per record number: a second object on the same record would hold its own copy of
    // the balances, and the later rewrite would undo the earlier. The file passed in is then
    // closed on return.
    if (AccountFileObj* already = heldFor(seq)) return already;
    int result = 0;
    if (!file->lockRecord(LOCKF_CANCEL_AT_ONCE, &result, 0)) {
      showBox(fmt("%s is in use and cannot be posted to.  Nothing was changed.", what.c_str()));
      return nullptr;
    }
    // Taken before the move below, which empties file.
    AccountFileObj* p = file.get();
    locked_[seq] = p;
    owned_.push_back(std::move(file));
    return p;
  }

  AccountFileObj* lockByNumber(double account) {
    const std::string what = "KLD Account " + accountText(account);
    // An object of its own, so that the search does not move the caller's current record.
    auto file = std::make_unique<AccountFileObj>(0);
    if (!file->opened() || file->searchAcct(account) != 1) {
      showBox(fmt("%s does not exist.  Nothing was changed.", what.c_str()));
      return nullptr;
    }
    return lockFound(std::move(file), what);
  }

  AccountFileObj* lockRetained() {
    const int32_t seq = glContext().retainedAccountSeqNo;
    const std::string what = "The retained earnings account";
    // Record number 0 stands for no retained account and leads to the message below.
    if (seq != 0) {
      if (AccountFileObj* already = heldFor(seq)) return already;
    }
    auto file = std::make_unique<AccountFileObj>(0);
    if (seq == 0 || !file->opened() || file->readSeqNo(seq) != 1) {
      showBox(fmt("%s does not exist.  Nothing was changed.", what.c_str()));
      return nullptr;
    }
    AccountFileObj* p = lockFound(std::move(file), what);
    if (p != nullptr && p->acctRec()->charField("TYPE") != 'R') {
      // The record named as the retained account is not one: the data is
      // damaged. Going on (Ignore) posts to it all the same.
      setErrorSourceFile("GLFILE");
      errorHandlerBase(2005, 0, "The retained earnings account is not of type R", true);
    }
    return p;
  }

  // Borrowed from the caller, who keeps its lock; may be null.
  AccountFileObj* held_;
  bool heldUsed_ = false;
  // Keyed by record number; the objects belong to owned_.
  std::map<int32_t, AccountFileObj*> locked_;
  std::vector<std::unique_ptr<AccountFileObj>> owned_;
  std::vector<Item> items_;
};

}  // namespace

// ---- AccountFileObj -----------------------------------------------------------

AccountFileObj::AccountFileObj(int openFlags) {
  fileDef = &accountFileDef();
  opened_ = openFile((glClientPath() + kGLAccountFile).c_str(), openFlags);
  // After a quiet open that failed there is no record object, so callers test opened() before they
  // touch the record.
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new AccountRecObj(fileDef);
  // The record as last read or saved, the base updateEditRecord measures an edit against.
  before_ = std::make_unique<AccountRecObj>(fileDef);
}

AccountFileObj::~AccountFileObj() {
  delete recObj;
  // The base destructor runs after this one and must not find the deleted record.
  recObj = nullptr;
}

int AccountFileObj::searchAcct(double account) {
  VR_TRACE("AccountFileObj::searchAcct");
  const int old = setIndex(1);
  // The number as the account format shows it, read back: a number with
  // more decimals than the format finds the account it stands for.
  KLDAccountObject a;
  a.setValue(account);
  KLDAccountObject keyed;
  keyed.setFromStr(a.getEditStr().c_str());
  keyObj.reset();
  keyObj + keyed.value();
  // Finds the first account at or above the number, so the hit is compared below: a search for 100
  // that lands on 105 answers 0. The record then holds the neighbour, not the account asked for.
  int r = searchRecord(SRCH_GE);
  setIndex(old);
  if (r == 1 && std::fabs(acctRec()->acct() - keyed.value()) > 1e-9) r = 0;
  if (r == 1) *before_ = *acctRec();
  return r;
}

int AccountFileObj::readSeqNo(int32_t seqNo) {
  const int r = CtFileObj::readSeqNo(seqNo);
  // Each successful read renews the base for a later edit.
  if (r == 1) *before_ = *acctRec();
  return r;
}

int AccountFileObj::addRecordPF() {
  VR_TRACE("AccountFileObj::addRecordPF");
  AccountRecObj& rec = *acctRec();
  if (rec.charField("PRINT_TYPE") != 'T') rec.charField("UNDERSCORE", 'N');
  if (CtFileObj::addRecordPF() != 1) return 0;
  // Stored after the add, because the new record has no number before it. The account added last
  // with type R becomes the retained account.
  if (rec.charField("TYPE") == 'R') storeRetainedAccountSeqNo(getCurrSeqNo());
  return 1;
}

int AccountFileObj::updateEditRecord() {
  VR_TRACE("AccountFileObj::updateEditRecord");
  AccountRecObj edit(fileDef);
  edit.copyHdrOnAssign = 1;
  // The edit is set aside before the lock, since after it the record is taken as the latest stored
  // version.
  edit = *acctRec();
  std::memcpy(edit.buffer(), acctRec()->buffer(), static_cast<size_t>(fileDef->hdrLen()));
  int result = 0;
  if (!lockRecord(0, &result, 0)) return 0;
  AccountRecObj latest(fileDef);
  latest = *acctRec();
  *acctRec() = edit;
  AccountRecObj& rec = *acctRec();
  if (rec.charField("PRINT_TYPE") == 'D') {
    for (int i = 1; i <= 36; ++i) {
      // Keeps postings made while the record was being edited. With 100 when read, 110 in the edit
      // and 130 stored by now, the result is 130 + 110 - 100 = 140.
      const double merged = (MoneyObject(latest.balance(i)) + MoneyObject(edit.balance(i)) -
                             MoneyObject(before_->balance(i))).raw();
      rec.balance(i, merged);
    }
  }
  if (rec.charField("PRINT_TYPE") == 'T') {
    // These totals are taken from the stored record, so an edit does not change them.
    for (const char* f : {"MTD_BAL", "QTD_BAL", "YTD_BAL", "MTD_BUDGET", "QTD_BUDGET", "YTD_BUDGET"}) {
      rec.money(f, latest.money(f));
    }
  } else {
    rec.charField("UNDERSCORE", 'N');
  }
  const int32_t s = getCurrSeqNo();
  const bool isR = rec.charField("TYPE") == 'R';
  const int32_t retained = glContext().retainedAccountSeqNo;
  // Written just when the setting changes: an account newly of type R puts its number there, and
  // the retained account that lost the type leaves 0.
  if ((s != retained && isR) || (s == retained && !isR)) storeRetainedAccountSeqNo(isR ? s : 0);
  const int r = CtFileObj::updateRecord();
  // The saved record becomes the new base. With the old one, a second save would add the same
  // difference again.
  if (r == 1) *before_ = rec;
  unlockRecord(0);
  return r == 1 ? 1 : 0;
}

int AccountFileObj::updateUnchanged() {
  VR_TRACE("AccountFileObj::updateUnchanged");
  AccountRecObj copy(fileDef);
  // Set aside before the lock and put back after it, so the caller's values are written as they
  // are, without the merge updateEditRecord makes.
  copy = *acctRec();
  int result = 0;
  if (!lockRecord(0, &result, 0)) return 0;
  *acctRec() = copy;
  const int r = CtFileObj::updateRecord();
  unlockRecord(0);
  return r == 1 ? 1 : 0;
}

int AccountFileObj::deleteRecord() {
  VR_TRACE("AccountFileObj::deleteRecord");
  GlobalLockObj& ledger = glGlobalLock();
  // Held over the entries and the account together; the locks taken inside nest within it.
  ledger.lock();
  int result = 0;
  if (!lockRecord(0, &result, 0)) {
    ledger.unlock();
    return 0;
  }
  const double account = acctRec()->acct();
  bool entriesGone = true;
  {
    JournalFileObj journal(0);
    if (journal.opened()) {
      // Postings for the deleted entries go to this object's record, which is already locked,
      // instead of locking it again through another object.
      journal.setHeldAccount(this);
      journal.changeSet(0);
      journal.setIndex(2);
      journal.keyObj.reset();
      journal.keyObj + account;
      journal.clearRecord();
      // Starts from the first entry each time, because the one before it was just deleted. The
      // loop ends when the account has none left.
      while (journal.stepSet(CT_FIRST) == 1) {
        if (journal.deleteRecord() != 1) {
          // An entry that cannot be deleted keeps the account, so that the entry does not point to
          // a missing one.
          entriesGone = false;
          break;
        }
        journal.clearRecord();
      }
    }
  }
  int r = 0;
  if (entriesGone) {
    if (acctRec()->charField("TYPE") == 'R') storeRetainedAccountSeqNo(0);
    r = CtFileObj::deleteRecord() == 1 ? 1 : 0;
  }
  unlockRecord(0);
  ledger.unlock();
  return r;
}

// ---- JournalRecObj / JournalFileObj -----------------------------------------------------

void JournalRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  putDouble(*this, off(*this, "ACCT"), 0.0);
  DateObject today;
  today.setToCurrent();
  putI32(*this, off(*this, "DATE"), today.value());
  buffer()[off(*this, "DBCR")] = 'D';
  buffer()[off(*this, "SOURCE")] = 'B';
  putDouble(*this, off(*this, "AMT"), 0.0);
  buffer()[off(*this, "TRANS_TYPE")] = 0;
  putI16(*this, off(*this, "RECEIPT_TYPE"), -1);
  // -1 marks a time not yet set; addRecord replaces it with the current time.
  putI32(*this, off(*this, "CREATE_TIME"), -1);
}

GLEntryValues JournalRecObj::values() const {
  GLEntryValues v;
  v.acct = getDouble(*this, off(*this, "ACCT"));
  v.amt = getDouble(*this, off(*this, "AMT"));
  v.date = getI32(*this, off(*this, "DATE"));
  v.dbcr = static_cast<char>(buffer()[off(*this, "DBCR")]);
  return v;
}

JournalFileObj::JournalFileObj(int openFlags, const std::string& fileName) {
  fileDef = &journalFileDef();
  const std::string name = fileName.empty() ? glClientPath() + kGLJournalFile : fileName;
  opened_ = openFile(name.c_str(), openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new JournalRecObj(fileDef);
}

JournalFileObj::~JournalFileObj() {
  delete recObj;
  recObj = nullptr;
}

int JournalFileObj::addRecord() {
  VR_TRACE("JournalFileObj::addRecord");
  JournalRecObj& rec = *jrnlRec();
  Posting posting(held_);
  // Before anything is written, so a missing or locked account leaves the journal as it was.
  if (!posting.need(rec.values(), true)) return 0;

  const int user = off(rec, "USER_ID");
  bool blank = true;
  // Stops at a NUL, so an empty id counts as blank just like one of spaces.
  for (int i = 0; i < 9 && rec.buffer()[user + i] != 0; ++i) blank = blank && rec.buffer()[user + i] == ' ';
  if (blank) {
    std::string id = appState().currentUserId;
    // Pads or cuts to exactly 8 bytes, the length copied below.
    id.resize(8, ' ');
    rec.newPutStrPad(user, id.c_str(), 9);
    std::memcpy(rec.buffer() + user, id.data(), 8);
  }
  if (getI32(rec, off(rec, "CREATE_DATE")) == 0) {
    DateObject today;
    today.setToCurrent();
    putI32(rec, off(rec, "CREATE_DATE"), today.value());
  }
  if (getI32(rec, off(rec, "CREATE_TIME")) == -1) {
    if (auto* t = dynamic_cast<Time*>(&rec.fldRef("CREATE_TIME"))) t->setToCurrent();
  }
  const int batchOff = off(rec, "BATCH");
  // A negative batchNo leaves the field alone. Otherwise a batch number in the entry is taken over
  // for the following entries, and one without gets the current batch.
  if (batchNo >= 0) {
    const int32_t batch = getI32(rec, batchOff);
    if (batch > 0) {
      batchNo = batch;
    } else if (batchNo > 0) {
      putI32(rec, batchOff, batchNo);
    }
  }
  if (CtFileObj::addRecordPF() != 1) {
    fileError(1340, 0, "Duplicate Key");
    return 0;
  }
  // Balances change after the entry is stored, so a refused add posts nothing.
  posting.apply();
  posting.release();
  // The first entry of a batch lends it its record number, known only after the add. If it is
  // stored as record 57, the batch is 57, and the entry is rewritten to carry it as the next ones
  // will.
  if (batchNo == 0) {
    batchNo = getCurrSeqNo();
    int result = 0;
    if (getI32(rec, batchOff) == 0 && lockRecord(0, &result, 0)) {
      putI32(rec, batchOff, batchNo);
      CtFileObj::updateRecord();
      unlockRecord(0);
    }
  }
  if (writeVerification) {
    JrnlVerifFileObj verif(0);
    if (verif.opened()) verif.addRecord('A', rec);
  }
  return 1;
}

int JournalFileObj::updateEntry() {
  VR_TRACE("JournalFileObj::updateEntry");
  JournalRecObj edit(fileDef);
  edit.copyHdrOnAssign = 1;
  // Set aside because the lock reads the stored entry into the record; that version becomes old,
  // whose posting has to be taken back.
  edit = *jrnlRec();
  int result = 0;
  if (!lockRecord(LOCKF_REREAD, &result, 0)) return 0;
  JournalRecObj old(fileDef);
  old.copyHdrOnAssign = 1;
  old = *jrnlRec();
  jrnlRec()->copyHdrOnAssign = 0;
  *jrnlRec() = edit;
  const GLEntryValues o = old.values();
  const GLEntryValues e = edit.values();
  // A change that leaves date, side, account and amount alone moves no balance, so no account is
  // locked or rewritten for it.
  const bool same = o.date == e.date && o.dbcr == e.dbcr && o.acct == e.acct && std::fabs(o.amt - e.amt) < 0.00001;
  Posting posting(held_);
  // Both the old and the new posting must be possible before the entry is rewritten. Otherwise the
  // stored version goes back into the record and nothing is posted.
  if (!same && (!posting.need(o, false) || !posting.need(e, true))) {
    posting.release();
    *jrnlRec() = old;
    unlockRecord(0);
    return 0;
  }
  if (CtFileObj::updateRecord() != 1) {
    posting.release();
    unlockRecord(0);
    return 0;
  }
  if (!same) posting.apply();
  posting.release();
  if (writeVerification) {
    JrnlVerifFileObj verif(0);
    if (verif.opened()) {
      // The new values go first, as mode C also brings the trail's add record up to date; the old
      // values follow as a plain record.
      verif.addRecord('C', *jrnlRec());
      verif.addRecord('O', old);
    }
  }
  unlockRecord(0);
  return 1;
}

int JournalFileObj::deleteRecord() {
  VR_TRACE("JournalFileObj::deleteRecord");
  int result = 0;
  if (!lockRecord(0, &result, 0)) return 0;
  JournalRecObj entry(fileDef);
  entry.copyHdrOnAssign = 1;
  // The trail below needs the values after the entry is gone.
  entry = *jrnlRec();
  Posting posting(held_);
  // False takes the entry's amount back out of its accounts.
  if (!posting.need(entry.values(), false)) {
    posting.release();
    unlockRecord(0);
    return 0;
  }
  if (CtFileObj::deleteRecord() != 1) {
    posting.release();
    unlockRecord(0);
    return 0;
  }
  posting.apply();
  posting.release();
  if (writeVerification) {
    JrnlVerifFileObj verif(0);
    if (verif.opened()) verif.addRecord('D', entry);
  }
  unlockRecord(0);
  return 1;
}

// ---- verification trail -------------------------------------------------------------------

JrnlVerifRecObj& JrnlVerifRecObj::operator=(JournalRecObj& entry) {
  copyFieldsWithSameName(entry);
  putDouble(*this, off(*this, "ACCT"), getDouble(entry, off(entry, "ACCT")));
  const int nameOff = off(*this, "ACCT_NAME");
  const int nameLen = getFileDef()->getFldLen("ACCT_NAME");
  // Cleared first, so an account that is not found leaves an empty name rather than an earlier
  // one.
  std::memset(buffer() + nameOff, 0, static_cast<size_t>(nameLen));
  AccountFileObj accounts(0);
  if (accounts.opened() && accounts.searchAcct(getDouble(entry, off(entry, "ACCT"))) == 1) {
    const AccountRecObj& a = *accounts.acctRec();
    const int descOff = off(a, "DESC");
    const int descLen = a.getFileDef()->getFldLen("DESC");
    // The description may fill its field without a NUL, so its length is bounded by the field.
    std::string desc(reinterpret_cast<const char*>(a.buffer() + descOff),
                     strnlen(reinterpret_cast<const char*>(a.buffer() + descOff), static_cast<size_t>(descLen)));
    newPutStrPad(nameOff, desc.c_str(), nameLen);
  }
  return *this;
}

JrnlVerifFileObj::JrnlVerifFileObj(int openFlags) {
  fileDef = &jrnlVerifFileDef();
  opened_ = openFile((glClientPath() + kGLVerifFile).c_str(), openFlags);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new JrnlVerifRecObj(fileDef);
  // Holds the last C or D record, since the search for its add record overwrites the current one.
  saved_ = std::make_unique<JrnlVerifRecObj>(fileDef);
}

JrnlVerifFileObj::~JrnlVerifFileObj() {
  delete recObj;
  recObj = nullptr;
}

int JrnlVerifFileObj::addRecord(char mode, JournalRecObj& entry) {
  VR_TRACE("JrnlVerifFileObj::addRecord");
  JrnlVerifRecObj& rec = *verifRec();
  rec.initializeRecord();
  rec = entry;
  std::string id = appState().currentUserId;
  id.resize(8, ' ');
  const int user = off(rec, "USER_ID");
  rec.newPutStrPad(user, id.c_str(), 9);
  std::memcpy(rec.buffer() + user, id.data(), 8);
  // The old values are stored under mode C like the new ones; O only tells addRecord to leave the
  // add record alone.
  rec.buffer()[off(rec, "MODE")] = static_cast<uint8_t>(mode == 'O' ? 'C' : mode);
  // Ties the trail record to its journal entry, and is the key the add record is found by.
  putI32(rec, off(rec, "RECNO"), entry.seqNo());
  if (mode == 'C' || mode == 'D') {
    saved_->copyHdrOnAssign = 1;
    *saved_ = rec;
  }
  return addRecord(mode);
}

int JrnlVerifFileObj::addRecord(char mode) {
  if (CtFileObj::addRecordPF() != 1) {
    fileError(1340, 0, "Duplicate Key");
    return 0;
  }
  if (mode != 'C' && mode != 'D') return 1;
  const int old = setIndex(3);
  buildSrchKey();
  // The search may land on the next key, so isAddRec compares user, record number and mode. An add
  // made by another user does not match and stays as written.
  if (searchRecord(SRCH_GE) == 1 && isAddRec()) {
    int result = 0;
    if (lockRecord(0, &result, 0)) {
      modifyAddRec(mode);
      CtFileObj::updateRecord();
      unlockRecord(0);
    }
  }
  setIndex(old);
  return 1;
}

void JrnlVerifFileObj::buildSrchKey() {
  const JrnlVerifRecObj& rec = *verifRec();
  // One byte longer than the nine copied, so the key text always ends with a NUL.
  char user[10] = {};
  std::memcpy(user, rec.buffer() + off(rec, "USER_ID"), 9);
  keyObj.reset();
  keyObj + static_cast<const char*>(user);
  keyObj + getI32(rec, off(rec, "RECNO"));
  keyObj + 'A';
}

bool JrnlVerifFileObj::isAddRec() {
  const JrnlVerifRecObj& rec = *verifRec();
  const int user = off(rec, "USER_ID");
  return std::memcmp(rec.buffer() + user, saved_->buffer() + user, 9) == 0 &&
         getI32(rec, off(rec, "RECNO")) == getI32(*saved_, off(rec, "RECNO")) &&
         rec.buffer()[off(rec, "MODE")] == 'A';
}

void JrnlVerifFileObj::modifyAddRec(char mode) {
  JrnlVerifRecObj& rec = *verifRec();
  if (mode == 'C') {
    const int header = fileDef->hdrLen();
    // Takes over the changed values whole, including mode C, which the next line sets back to A so
    // that a later change finds this record again.
    std::memcpy(rec.buffer() + header, saved_->buffer() + header, static_cast<size_t>(rec.recordLength() - header));
    rec.buffer()[off(rec, "MODE")] = 'A';
  } else {
    // After a deletion the add record stays in the trail, with its amount set to zero.
    putI32(rec, off(rec, "AX_SEQNO"), -1);
    putDouble(rec, off(rec, "AMT"), 0.0);
  }
}

}  // namespace vr
