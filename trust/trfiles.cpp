/*
 * Keeps trust accounts, banks and transactions in keyed record files and holds the balances in
 * step with the transactions. Changing or deleting a transaction locks the account, then the bank,
 * writes the transaction and then carries the amount into both. A transaction file works through
 * the account file that owns it, and an account file can carry a client file placed on the same
 * client. Searches leave the found record in a buffer shared by the later steps, so a value needed
 * after another search or a delete is copied first. Two hooks set at program start answer
 * questions about a client's accounts.
 */
#include "trust/trfiles.h"

#include <strings.h>

#include <cstring>

#include "billing/axsettings.h"
#include "billing/xbclient.h"
#include "billing/xbdep.h"
#include "billing/xbempl.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrmoney.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrfmtid.h"
#include "data/vrfsync.h"
#include "trust/trlayouts.h"

namespace vr {

namespace {

// Numbers for productInstalled(): the trust one gates the two hooks, the other two decide whether
// a client left without accounts may be deleted with the last one.
constexpr int kTrustProduct = 5;
constexpr int kBillingProduct = 1;
constexpr int kCaseMgmtProduct = 2;

int off(const CtRecObj& rec, const char* name) { return rec.getFileDef()->getFldOffset(name); }

// Money is added and subtracted through MoneyObject, not as plain doubles, where 0.1 + 0.2 gives
// 0.30000000000000004.
double plusCents(double a, double b) { return (MoneyObject(a) + MoneyObject(b)).raw(); }
double minusCents(double a, double b) { return (MoneyObject(a) - MoneyObject(b)).raw(); }

void raise(int code, const char* text) {
  setErrorSourceFile("TRFILESH");
  errorHandlerBase(code, 0, text, true);
}

// The client id in its stored 13-byte form, as the key takes it.
void addIdSegment(BuildKeyObject& key, const std::string& id) {
  // Zeroed first and filled with at most kIdLen - 1 bytes, so the last byte stays NUL. "ABC"
  // becomes three letters and ten zero bytes; a longer id is cut to twelve.
  char stored[ClientIdObject::kIdLen] = {};
  std::memcpy(stored, id.data(), std::min(id.size(), static_cast<size_t>(ClientIdObject::kIdLen - 1)));
  key.addBuffer(stored);
}

std::string clientText(ClientRecObj* rec, const char* field) {
  if (rec == nullptr) return std::string();
  BaseFldObj* f = rec->fldPtr(field);
  return f != nullptr ? f->cvtToStr() : std::string();
}

// The bad-record check's answers for a record of the client caseId: kind 1,
// the file takes part; kind 2, the client number is not valid; kind 3, line
// written to log with the client number.
int badClientData(const std::string& caseId, int kind, std::FILE* log, const char* line) {
  ClientIdObject id;
  std::string stored = caseId;
  // id is bound to this buffer and not to a copy, so the string is brought to the full stored
  // length first and must outlive id.
  stored.resize(ClientIdObject::kIdLen, '\0');
  id.bindId(stored.data());
  switch (kind) {
    case 1:
      return 1;
    case 2:
      return id.isValidClntStr(nullptr) ? 0 : 1;
    case 3:
      if (log != nullptr) std::fprintf(log, line, id.getEditStr().c_str());
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// ---- records ------------------------------------------------------------------------

void MasterRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  text("CASE_ID", "");
  DateObject today;
  today.setToCurrent();
  i32("DATE_OPEN", today.value());
  i16("RESP_ATTY", get1stTimekeeper());
  for (const char* f : {"CURR_BAL", "MIN_BAL", "AX_BILL_AMT", "AX_TARGET_BAL"}) money(f, 0.0);
  if (linkedClient != nullptr) linkedClient->initializeRecord();
}

void ChkDepRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  text("CASE_ID", "");
  // Today is taken once and used for both DATE and CREATE_DATE, so the two cannot differ when
  // midnight passes in between.
  DateObject today;
  today.setToCurrent();
  i32("DATE", today.value());
  ch("REC_TYPE", 'C');
  money("AMOUNT", 0.0);
  ch("SAVE_PURGE", 'S');
  ch("INTEGRATE", 'N');
  ch("1099_BOX", 'N');
  ch("RECON", 'N');
  for (const char* f : {"STATE_TAX", "GL_REG_PYMT", "GL_FEE_PYMT", "GL_EXP_PYMT", "GL_ADV_PYMT", "AX_REG_PYMT",
                        "AX_FEE_PYMT", "AX_EXP_PYMT", "AX_ADV_PYMT"}) {
    money(f, 0.0);
  }
  // The name is cut or padded with blanks to one byte less than the field, leaving the last byte
  // as the base initialization set it. With an 11-byte field, "AB" becomes AB and eight blanks.
  std::string user = appState().currentUserId;
  user.resize(static_cast<size_t>(getFileDef()->getFldLen("USER_ID") - 1), ' ');
  std::memcpy(buffer() + off(*this, "USER_ID"), user.data(), user.size());
  i32("CREATE_DATE", today.value());
  i32("CREATE_TIME", -1);
}

std::string ChkDepRecObj::getDescription() {
  BaseFldObj* f = fldPtr("DESCRIPTION");
  return f != nullptr ? f->cvtToStr() : std::string();
}

ChkDepVerRecObj& ChkDepVerRecObj::operator=(CtRecObj& other) {
  // Clears the record first: fields the other record does not have, such as MODE or CLIENT_NAME,
  // would otherwise keep values from the entry before.
  initializeRecord();
  copyFieldsWithSameName(other);
  return *this;
}

// ---- BankFileObj ------------------------------------------------------------------------

BankFileObj::BankFileObj(int openFlags) {
  fileDef = &trBankFileDef();
  opened_ = openFile(kTRBankFile, openFlags);
  // After a failed quiet open recObj stays null, which is why the search tests it. Without
  // CTF_QUIET the record is created even if the file did not open.
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new BankRecObj(fileDef);
}

BankFileObj::~BankFileObj() {
  delete recObj;
  recObj = nullptr;
}

int BankFileObj::searchBank(int16_t bank) {
  VR_TRACE("BankFileObj::searchBank");
  if (recObj == nullptr) return 0;
  // The caller's index is put back after the search, so a search in the middle of a walk does not
  // change the order of that walk.
  const int old = setIndex(1);
  keyObj.reset();
  keyObj + bank;
  const int r = searchRecord(SRCH_EQ);
  setIndex(old);
  if (r == 1) cachedBalance = bankRec()->money("CURR_BAL");
  return r;
}

// ---- MasterFileObj ----------------------------------------------------------------------

MasterFileObj::MasterFileObj(int openFlags) {
  fileDef = &masterFileDef();
  opened_ = openFile(kTRMasterFile, openFlags & ~kMasterNoClientFile);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new MasterRecObj(fileDef);
  if ((openFlags & kMasterNoClientFile) == 0) {
    clientFile_ = std::make_unique<ClientFileObj>(0);
    // Borrowed: the client record belongs to clientFile_. The destructor frees the account record
    // in its body, before the members go, so the pointer does not outlive its target.
    masterRec()->linkedClient = clientFile_->clientRec();
  }
}

MasterFileObj::~MasterFileObj() {
  delete recObj;
  recObj = nullptr;
}

void MasterFileObj::positionClient() {
  if (!clientFile_ || clientFile_->clientRec() == nullptr) return;
  const std::string id = masterRec()->caseId();
  if (!clientFile_->hasCurrentRecord() || strcasecmp(clientFile_->clientRec()->clientId().c_str(), id.c_str()) != 0) {
    clientFile_->searchClient(id.c_str());
  }
}

int MasterFileObj::searchTrust(const std::string& clientId) {
  VR_TRACE("MasterFileObj::searchTrust");
  if (recObj == nullptr) return 0;
  const int old = setIndex(2);
  keyObj.reset();
  addIdSegment(keyObj, clientId);
  // The key is the client id alone, so the search takes the first account at or after it and the
  // id must be compared afterwards. Asking for B where there are just A and C lands on C and
  // returns 0. The current record may then be that other client's account.
  int r = searchRecord(SRCH_GE);
  setIndex(old);
  if (r == 1 && strcasecmp(masterRec()->caseId().c_str(), clientId.c_str()) != 0) r = 0;
  if (r == 1) {
    positionClient();
    cachedBalance = masterRec()->money("CURR_BAL");
  }
  return r;
}

int MasterFileObj::searchTrustBank(const std::string& clientId, int16_t bank) {
  VR_TRACE("MasterFileObj::searchTrustBank");
  if (recObj == nullptr) return 0;
  const int old = setIndex(1);
  keyObj.reset();
  addIdSegment(keyObj, clientId);
  keyObj + bank;
  int r = searchRecord(SRCH_EQ);
  setIndex(old);
  if (r == 1 && strcasecmp(masterRec()->caseId().c_str(), clientId.c_str()) != 0) r = 0;
  if (r == 1) {
    positionClient();
    cachedBalance = masterRec()->money("CURR_BAL");
  }
  return r;
}

int MasterFileObj::searchMain(const char* key) {
  ClientIdObject id;
  char stored[ClientIdObject::kIdLen] = {};
  // The id object writes into stored: the check below, called with kStore, leaves the key there in
  // its stored form, and that is what searchTrust() gets. A null key counts as an empty one.
  id.bindId(stored);
  id.isValidClntStr(key != nullptr ? key : "", ClientIdObject::kStore);
  return searchTrust(std::string(stored, strnlen(stored, sizeof stored - 1)));
}

int MasterFileObj::addRecordPF() {
  VR_TRACE("MasterFileObj::addRecordPF");
  if (recObj == nullptr) return 0;
  MasterRecObj& m = *masterRec();
  ClientFileObj* cf = clientFile_.get();
  bool clientLocked = false;
  if (cf != nullptr && cf->clientRec() != nullptr) {
    // The client record holds what was entered for the new account, and searchClient() overwrites
    // it. The copy is the source for a new client as well as for the fields changed in an existing
    // one.
    ClientRecObj kept(cf->clientRec()->getFileDef());
    kept = *cf->clientRec();
    ClientRecObj& c = *cf->clientRec();
    const std::string id = m.caseId();
    const std::string alpha = m.text("ALPHA_SEARCH");
    if (cf->searchClient(id.c_str()) != 1) {
      c = kept;
      // The account's client number as stored (both are client-id fields).
      std::memcpy(c.buffer() + off(c, "Client_ID"), m.buffer() + off(m, "CASE_ID"), ClientIdObject::kIdLen);
      c.fldRef("Alpha_Search").setFromStr(alpha.c_str());
      const std::string attorney = std::to_string(m.i16("RESP_ATTY"));
      for (const char* f : {"Prim_Tkpr", "Sec_Tkpr", "Orig_Tkpr"}) c.fldRef(f).setFromStr(attorney.c_str());
      int16_t category = get1stCategory();
      if (category < 1) category = 1;
      c.fldRef("Category").setFromStr(std::to_string(category).c_str());
      DateObject open(m.i32("DATE_OPEN") > 0 ? m.i32("DATE_OPEN") : 0);
      c.fldRef("Date_Open").setFromStr(open.getDateStr4().c_str());
      if (cf->addRecordPF() != 1) return 0;
      // The client stays locked from here until the account has been written and given its last
      // reference number; the later exits release it through releaseClient().
      if (!cf->lockRecord(0, nullptr, 0)) return 0;
    } else {
      if (!cf->lockRecord(0, nullptr, 0)) return 0;
      for (const char* f : {"Name", "Addr1", "Addr2", "Addr3", "City", "State", "Zip", "Contact", "Phone", "Desc"}) {
        c.fldRef(f).setFromStr(clientText(&kept, f).c_str());
      }
      c.fldRef("Alpha_Search").setFromStr(alpha.c_str());
      // The client's statement texts and notes are read so that the rewrite
      // of the client with its side files keeps them.
      {
        BilltoFileObj billto(cf, 0);
        cf->readStmtInfo(billto);
      }
      cf->readNotes();
      cf->updateRecordAndFiles();
    }
    clientLocked = true;
  }
  auto releaseClient = [&] {
    if (clientLocked) cf->unlockRecord(0);
  };
  if (CtFileObj::addRecordPF() != 1) {
    releaseClient();
    return 0;
  }
  cachedBalance = m.money("CURR_BAL");
  // The account is in the file by now, so a failed lock is reported but the result stays 1.
  const bool locked = lockRecord(0, nullptr, 0) == 1;
  if (!locked) {
    releaseClient();
    clientLocked = false;
    raise(1080, "The new trust account could not be locked.");
  }
  {
    ChkDepFileObj trans(this, 0);
    // Transactions for this client and bank may already be in the file. The last one, voided or
    // not, supplies LAST_REF_NUM, so that the numbering goes on from it.
    trans.skipVoided = false;
    if (trans.opened() && trans.stepByTrust(CT_LAST) == 1) {
      m.i32("LAST_REF_NUM", trans.transRec()->i32("REF_NUM"));
      updateRecord();
    }
  }
  if (locked) unlockRecord(0);
  releaseClient();
  return 1;
}

int MasterFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

int MasterFileObj::deleteRecord() {
  VR_TRACE("MasterFileObj::deleteRecord");
  if (recObj == nullptr) return 0;
  // The transactions go first, while the account is still the current record: stepByTrust() takes
  // the client and the bank from it.
  if (deleteTransactions) {
    ChkDepFileObj trans(this, 0);
    trans.writeVerification = false;
    trans.skipVoided = false;
    if (trans.opened()) {
      while (trans.stepByTrust(CT_NEXT) == 1) trans.deleteRecord();
    }
  }
  const std::string id = masterRec()->caseId();
  const int r = CtFileObj::deleteRecord();
  if (r == 1 && clientFile_ && !productInstalled(kBillingProduct) && !productInstalled(kCaseMgmtProduct)) {
    // A second file object does the search, so this one keeps its place. The client is deleted if
    // neither other product is installed and no other account of the client is left.
    MasterFileObj other(kMasterNoClientFile);
    if (other.opened() && other.searchTrust(id) != 1 && clientFile_->searchClient(id.c_str()) == 1) {
      clientFile_->deleteRecord();
    }
  }
  return r;
}

int MasterFileObj::isValidRecord() {
  if (!clientFile_) return 1;
  positionClient();
  int valid = clientFile_->isValidRecord();
  // A user limited to a list of timekeepers sees only accounts whose
  // responsible attorney billing knows.
  if (valid == 1 && !skipAttorneyCheck && threadDiag().timekeeperFilterOn == 1) {
    EmplFileObj empl(0);
    if (empl.searchEmpl(masterRec()->i16("RESP_ATTY")) != 1) valid = 0;
  }
  return valid;
}

int MasterFileObj::delBadData(int kind, std::FILE* log) {
  if (recObj == nullptr) return 0;
  return badClientData(masterRec()->caseId(), kind, log,
                       "Trust Master File: Invalid Record has been deleted.  Client ID = %13s\n");
}

// ---- ChkDepFileObj ----------------------------------------------------------------------

struct ChkDepFileObj::Balances {
  char op = 'C';
  // Signed: the full amount for an addition, the negated amount for a deletion, the difference for
  // a change.
  double amount = 0.0;
  bool masterLocked = false;
  std::unique_ptr<BankFileObj> bank;
  // False also when the bank was not found; applyBalances() then posts to the account alone.
  bool bankLocked = false;
};

ChkDepFileObj::ChkDepFileObj(MasterFileObj* master, int openFlags) : OwnedFileObj(master) {
  fileDef = &chkDepFileDef();
  opened_ = openFile(kTRTransFile, openFlags | CTF_VARLEN);
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new ChkDepRecObj(fileDef);
  // A second record for the version on disk. updateRecord() fills it, and the balance methods
  // compare the edited record with it.
  stored_ = std::make_unique<ChkDepRecObj>(fileDef);
}

ChkDepFileObj::~ChkDepFileObj() {
  delete recObj;
  recObj = nullptr;
}

int ChkDepFileObj::stepByTrust(int direction) {
  VR_TRACE("ChkDepFileObj::stepByTrust");
  if (recObj == nullptr || owner_ == nullptr || !owner_->hasCurrentRecord()) return 0;
  changeSet(0);
  setIndex(1);
  keyObj.reset();
  addIdSegment(keyObj, owner_->masterRec()->caseId());
  keyObj + owner_->masterRec()->i16("BANK");
  return stepPassingVoided(direction);
}

int ChkDepFileObj::lockRecord(int flags, int* result, int32_t seqNo) {
  VR_TRACE("ChkDepFileObj::lockRecord");
  // Without an account there is nothing to lock the transaction through.
  if (owner_ == nullptr || recObj == nullptr) return 0;
  if (seqNo != 0) {
    if (readSeqNo(seqNo) != 1) return 0;
    // The account is dropped so that the one belonging to the transaction just read is searched
    // below, rather than the former one failing the comparison.
    owner_->clearRecord();
  }
  const std::string id = transRec()->caseId();
  const int16_t bank = transRec()->i16("BANK");
  if (!owner_->hasCurrentRecord() && owner_->searchTrustBank(id, bank) != 1) return 0;
  // If the owner stands on another account the lock is refused and the owner is not moved, unlike
  // in lockBalances(), which searches the right account.
  if (strcasecmp(owner_->masterRec()->caseId().c_str(), id.c_str()) != 0 ||
      owner_->masterRec()->i16("BANK") != bank) {
    return 0;
  }
  return dependent_lockRecord(owner_, flags, result);
}

bool ChkDepFileObj::lockBalances(Balances& b, char op) {
  const ChkDepRecObj& t = *transRec();
  b.op = op;
  b.amount = t.money("AMOUNT");
  if (op == 'D') b.amount = (MoneyObject(b.amount) * -1.0).raw();
  // For a change the difference counts: from 100 to 130 gives 30. A deletion of 100 gives -100,
  // and taking that off the account puts the 100 back.
  if (op == 'C') b.amount = minusCents(t.money("AMOUNT"), stored_->money("AMOUNT"));
  if (owner_ != nullptr && owner_->recObj != nullptr) {
    const std::string id = t.caseId();
    const int16_t bank = t.i16("BANK");
    const bool current = owner_->hasCurrentRecord() &&
                         strcasecmp(owner_->masterRec()->caseId().c_str(), id.c_str()) == 0 &&
                         owner_->masterRec()->i16("BANK") == bank;
    if (!current && owner_->searchTrustBank(id, bank) != 1) return false;
    if (owner_->lockRecord(0, nullptr, 0) != 1) return false;
    b.masterLocked = true;
  }
  // The account is locked before the bank. If the bank's lock fails, the account is released
  // again, so a false result leaves nothing locked.
  b.bank = std::make_unique<BankFileObj>(0);
  if (b.bank->opened() && b.bank->searchBank(t.i16("BANK")) == 1) {
    if (b.bank->lockRecord(0, nullptr, 0) != 1) {
      releaseBalances(b);
      return false;
    }
    b.bankLocked = true;
  } else {
    // The account's balance still follows; the bank's cannot.
    raise(2005, fmt("Trust bank %d was not found; its balance was not changed.", t.i16("BANK")).c_str());
  }
  return true;
}

void ChkDepFileObj::applyBalances(Balances& b) {
  const ChkDepRecObj& t = *transRec();
  const char type = t.ch("REC_TYPE");
  const int32_t check = t.i32("CHECK_NUM");
  if (b.masterLocked) {
    MasterRecObj& m = *owner_->masterRec();
    const double bal = m.money("CURR_BAL");
    // A deposit adds, the other types take off. With a balance of 500, a withdrawal raised by 30
    // leaves 470, and a deleted withdrawal of 100 leaves 600.
    m.money("CURR_BAL", type == 'D' ? plusCents(bal, b.amount) : minusCents(bal, b.amount));
    owner_->updateRecord();
    owner_->cachedBalance = m.money("CURR_BAL");
  }
  if (b.bankLocked) {
    BankRecObj& k = *b.bank->bankRec();
    double amount = b.amount;
    // A check without a number has not touched the bank yet. When it gets its number, the bank
    // takes the full amount and not the difference: from 100 without a number to 130 with number
    // 7, the account drops by 30 and the bank by 130.
    if (type == 'C' && check > 0 && stored_->i32("CHECK_NUM") == 0 && b.op == 'C') amount = t.money("AMOUNT");
    const double bal = k.money("CURR_BAL");
    if ((type == 'C' && check > 0) || type == 'E' || type == 'V') {
      k.money("CURR_BAL", minusCents(bal, amount));
    } else if (type == 'D') {
      k.money("CURR_BAL", plusCents(bal, amount));
    }
    if (b.op != 'D' && (type == 'C' || type == 'V')) {
      const int32_t last = k.i32("LAST_CHECK");
      // The last check number moves forward and not back: after 120, check 115 leaves it at 120.
      // The exception is the wrap from 99999999 to 1.
      if ((last == 99999999 && check == 1) || last < check) k.i32("LAST_CHECK", check);
    }
    b.bank->updateRecord();
    b.bank->cachedBalance = k.money("CURR_BAL");
  }
  releaseBalances(b);
}

// Undoes lockBalances() in reverse order, the bank before the account. The flags tell what is
// held, so it also works when just the account was locked.
void ChkDepFileObj::releaseBalances(Balances& b) {
  if (b.bankLocked) b.bank->unlockRecord(0);
  b.bankLocked = false;
  b.bank.reset();
  if (b.masterLocked) owner_->unlockRecord(0);
  b.masterLocked = false;
}

// Posts the balances without writing the transaction. With 'C' the amount is measured against
// stored_ as it stands, so that must hold the earlier version before the call.
int ChkDepFileObj::updateBalances(char op) {
  VR_TRACE("ChkDepFileObj::updateBalances");
  Balances b;
  if (!lockBalances(b, op)) return 0;
  applyBalances(b);
  return 1;
}

int ChkDepFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("ChkDepFileObj::updateRecord");
  // A foreign record is handed to the base class as it is; the balances follow changes made in the
  // file's own record.
  if (recObj == nullptr || (rec != nullptr && rec != recObj)) return CtFileObj::updateRecord(rec);
  // The stored version, read without losing the current record's place.
  if (CtFileObj::readSeqNo(getCurrSeqNo(), stored_.get()) != 1) {
    // Without it the change cannot be carried into the balances.
    raise(2005, "The stored transaction was not found; it was not changed.");
    return 0;
  }
  const int32_t oldCheck = stored_->i32("CHECK_NUM");
  // A number can be assigned once: 0 to 7 passes, while 7 to 8 and 7 back to 0 are refused.
  if (transRec()->i32("CHECK_NUM") != oldCheck && oldCheck > 0) {
    raise(2005, "A check number once assigned cannot change.");
    return 0;
  }
  Balances b;
  // Both locks are taken before the write, so a failure here leaves the transaction as well as the
  // balances unchanged.
  if (!lockBalances(b, 'C')) return 0;
  if (CtFileObj::updateRecord() != 1) {
    releaseBalances(b);
    return 0;
  }
  applyBalances(b);
  return 1;
}

int ChkDepFileObj::deleteRecord() {
  VR_TRACE("ChkDepFileObj::deleteRecord");
  if (recObj == nullptr) return 0;
  const ChkDepRecObj& t = *transRec();
  // Reconciled transactions and checks with a number are refused before anything is locked.
  if (t.ch("RECON") == 'Y') return 0;
  if (t.ch("REC_TYPE") == 'C' && t.i32("CHECK_NUM") > 0) return 0;
  Balances b;
  if (!lockBalances(b, 'D')) return 0;
  // The copy is made before the delete, with its header, because the balances and the verification
  // entry are worked out from it afterwards.
  ChkDepRecObj gone(fileDef);
  gone.copyHdrOnAssign = 1;
  gone = *transRec();
  if (CtFileObj::deleteRecord() != 1) {
    releaseBalances(b);
    return 0;
  }
  // The record is gone from the file; the balances follow it from the copy.
  *transRec() = gone;
  applyBalances(b);
  if (writeVerification) {
    ChkDepVerFileObj verif(0);
    if (verif.opened()) verif.addRecord('D', gone, owner_);
  }
  return 1;
}

int ChkDepFileObj::delBadData(int kind, std::FILE* log) {
  if (recObj == nullptr) return 0;
  return badClientData(transRec()->caseId(), kind, log,
                       "Trust Transaction File: Invalid Record has been deleted.  Client ID = %13s\n");
}

// ---- ChkDepVerFileObj -------------------------------------------------------------------

ChkDepVerFileObj::ChkDepVerFileObj(int openFlags)
    : TrailFileObj(chkDepVerFileDef(), kTRVerifFile, openFlags | CTF_VARLEN, "ChkDepVerFileObj::addRecord") {}

int ChkDepVerFileObj::addRecord(char mode, ChkDepRecObj& trans, MasterFileObj* master) {
  VR_TRACE("ChkDepVerFileObj::addRecord.2");
  if (recObj == nullptr) return 0;
  ChkDepVerRecObj& v = *verRec();
  v = trans;
  std::string user = appState().currentUserId;
  user.resize(static_cast<size_t>(fileDef->getFldLen("USER_ID") - 1), ' ');
  std::memcpy(v.buffer() + off(v, "USER_ID"), user.data(), user.size());
  v.ch("MODE", mode);
  ClientRecObj* client = master != nullptr ? master->masterRec()->linkedClient : nullptr;
  v.text("CLIENT_NAME", clientText(client, "Name"));
  v.text("WORK_DESCRIPTION", clientText(client, "Desc"));
  // An 'O' entry is stored with mode 'C' and an empty description, while addEntry() still receives
  // the 'O'.
  if (mode == 'O') {
    v.ch("MODE", 'C');
    v.fldRef("DESCRIPTION").setFromStr("");
  }
  return addEntry(mode);
}

void ChkDepVerFileObj::addEntryKey(const ChkDepVerRecObj& v) {
  addIdSegment(keyObj, v.text("CASE_ID"));
  keyObj + v.i16("BANK");
}

bool ChkDepVerFileObj::sameEntry(const ChkDepVerRecObj& a, const ChkDepVerRecObj& b) const {
  return strcasecmp(a.text("CASE_ID").c_str(), b.text("CASE_ID").c_str()) == 0 && a.i16("BANK") == b.i16("BANK");
}

void ChkDepVerFileObj::markDeleted(ChkDepVerRecObj& addRec) {
  addRec.ch("SAVE_PURGE", 'D');
  addRec.money("AMOUNT", 0.0);
}

// ---- the hooks -------------------------------------------------------------------------

int trustFixAlphaSearch(const std::string& clientId, const std::string& alphaSearch) {
  VR_TRACE("trustFixAlphaSearch");
  if (!productInstalled(kTrustProduct)) return 0;
  MasterFileObj master(kMasterNoClientFile | CTF_QUIET);
  if (!master.opened() || master.recObj == nullptr) return 0;
  master.changeSet(0);
  master.setIndex(1);
  master.keyObj.reset();
  addIdSegment(master.keyObj, clientId);
  const int length = master.keyObj.keyLength();
  // The client's part of the key is copied out and its length kept, so each step is matched
  // against the same prefix whatever happens to keyObj.
  const std::vector<uint8_t> prefix(master.keyObj.key(), master.keyObj.key() + length);
  int changed = 0;
  // With no current record, the first step starts at the beginning of the client's accounts.
  master.clearRecord();
  for (int r = master.stepSet(prefix.data(), length, CT_NEXT); r == 1;
       r = master.stepSet(prefix.data(), length, CT_NEXT)) {
    // An account in use elsewhere is passed over without waiting and is not counted, so the result
    // can be lower than the number of accounts.
    if (master.lockRecord(LOCKF_NO_WAIT, nullptr, 0) != 1) continue;
    master.masterRec()->text("ALPHA_SEARCH", alphaSearch);
    if (master.CtFileObj::updateRecord() == 1) ++changed;
    master.unlockRecord(0);
  }
  return changed;
}

int trustClientHasAccounts(const std::string& clientId) {
  VR_TRACE("trustClientHasAccounts");
  if (!productInstalled(kTrustProduct)) return 0;
  MasterFileObj master(kMasterNoClientFile | CTF_QUIET);
  if (!master.opened()) return 0;
  return master.searchTrust(clientId) == 1 ? 1 : 0;
}

void startTrustLibrary() {
  setTrustAlphaSearchFix(trustFixAlphaSearch);
  setTrustAccountCheck(trustClientHasAccounts);
}

namespace {
// Runs during static initialization, so the hooks are registered without a call from the program;
// the comma expression merely gives the constant a value.
const bool g_trustStarted = (startTrustLibrary(), true);
}  // namespace

}  // namespace vr
