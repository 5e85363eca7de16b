// The billing client file "axclient": one record per client (and matter),
// the owner of every billing file whose records belong to a client, and the
// mirror partner of the case-management client/case file ("VLCLIENT").
//
// ClientFileDefObj is the layout (131 fields, 35 of them mirrored, five
// unique indexes, the extended record header; description: the firm's word
// for a client). ClientRecObj is the record with its in-memory companions
// (note texts, bill-to texts, sharing links, trust amounts and the statement
// work values), which the file class keeps in other files. ClientFileObj is
// the file: opening, searching and the lock test; adding, changing and
// deleting clients with their side files are not part of this library yet.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "billing/xbsync.h"
#include "core/vrdate.h"
#include "core/vrmoney.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

class BilltoFileObj;
struct ClientDeletionFiles;
class ClientTrustFileObj;
class ClntRateFileObj;
class CostRateFileObj;
class CustomRecObj;
class NoteFileObj;
class SecClntFileObj;
class SecureClientCache;

// The process-wide secure-client cache the client validity test asks
// (initially billing's own instance, loaded by its loader); null: secure
// clients are invisible.
SecureClientCache*& xbSecureClientCache();

inline constexpr const char* kClientFileName = "axclient";
// Trust amounts are kept per trust bank number 0..99.
inline constexpr int kTrustBanks = 100;

class ClientFileDefObj : public FileDefObj {
 public:
  ClientFileDefObj() { setHdrFlag(HDR_EXTENDED, true); }
  // Description: the client prompt of the billing settings, or "Client".
  void addFieldsIndexes() override;
};
ClientFileDefObj& clientFileDef();

class ClientRecObj : public CtRecObj {
 public:
  // Note types in the order of noteText.
  enum NoteType { NOTE_N = 0, NOTE_I = 1, NOTE_B = 2, NOTE_E = 3 };
  static constexpr char kNoteTypes[4] = {'N', 'I', 'B', 'E'};
  // Bill-to texts: NAME, ADDRESS1, ADDRESS2, ADDRESS3, CITY, STATE, COUNTRY,
  // ZIPCODE.
  static constexpr int kBillToTexts = 8;

  explicit ClientRecObj(FileDefObj* def);
  // Copies another client record: the fields (not the header), the texts
  // and sharing links; the trust amounts are zeroed, the statement work
  // values are not copied.
  ClientRecObj& operator=(const ClientRecObj& other);

  // The empty record with the defaults of a new client; texts and links
  // emptied; initStmtAndAR.
  void initializeRecord() override;
  // Resets the statement fields and work values and the trust amounts.
  void initStmtAndAR();
  bool hasLedgerRec();
  // The statement and billing options of a new client from the billing
  // settings (BILL_TO_CODE always "N") or from another client.
  void assignStmtFields(CustomRecObj& settings);
  void assignStmtFields(ClientRecObj& other);

  int16_t feeSalesTaxCode();
  int16_t expSalesTaxCode();
  int16_t advSalesTaxCode();
  // Threshold setters; the EXP, ADV and TOTAL ones store 0.00 for an amount
  // below the money tolerance.
  void setFeeThreshold(double v);
  void setExpThreshold(double v);
  void setAdvThreshold(double v);
  void setTotalThreshold(double v);

  std::string clientId();

  std::string noteText[4];
  std::string billTo[kBillToTexts];
  std::string shareRuleClient;  // timekeeper allocation rules ("axemplra")
  std::string shareRateClient;  // fee rates ("axclrate")
  std::string shareCostClient;  // cost rates ("axcostrt")
  double trustAmount[kTrustBanks] = {};

  // Statement and receivable work values.
  enum { AR_FEES, AR_EXPENSES, AR_ADVANCES, AR_FINCHG, AR_FEE_TAX, AR_EXP_TAX, AR_ADV_TAX, AR_LAST_FEES,
         AR_LAST_FEE_TAX, AR_AMOUNTS };
  MoneyObject arDue[AR_AMOUNTS];
  MoneyObject unappliedPayment;
  MoneyObject lastPaymentAmount;
  DateObject statementDate;
  DateObject lastPaymentDate;
  int32_t statementNumber = 0;
  int16_t feeTimekeeper = 0;
};

class ClientFileObj : public XBSyncFileObj {
 public:
  // Opens "axclient" with openFlags; the record and the before-image are
  // made unless a quiet open (0x2000) failed.
  explicit ClientFileObj(int openFlags);
  ~ClientFileObj() override;

  CtFileObj* clone() override { return new ClientFileObj(openFlags); }
  ClientRecObj* clientRec() const { return static_cast<ClientRecObj*>(recObj); }
  ClientRecObj* beforeImage() const { return beforeImage_; }

  // Exact search on index 1 for a client number in its stored form; the
  // previous index is selected again. 1 found (the current record).
  int searchClient(const char* clientId);
  // The text normalised to the client-number format first.
  int searchMain(const char* key) override;
  int isRecordLocked(int mode) override { return CtFileObj::isRecordLocked(mode); }
  // The extra slot: isRecordLocked in mode 0.
  virtual int isRecordLockedNow() { return isRecordLocked(0); }
  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  std::string mainKeyDesc() override;
  std::string mirSrchKey() override;
  // A new client from a case-management case: the last matter of the same
  // client (its defaults and rate records) or the settings' defaults, then
  // the mirrored fields.
  int newRecord(CtRecObj* source) override;
  // Mirrored fields only: STATE upper case into a client, an e-mail address
  // equal in its first 100 characters is not copied out of a client,
  // task-based billing stays off for progress billing, and a client that
  // takes part in split fees does not become inactive.
  void moveMirrorFlds(CtRecObj* dest, CtRecObj* source) override;
  // Opened for synchronisation, checks off or always valid: 1. Otherwise a
  // secure client only for a user the secure-client cache lets see it.
  int isValidRecord() override;
  // 1: takes part; 2: 1 when the client id is bad; 3: the log line, 1.
  int delBadData(int kind, std::FILE* log);
  using CtFileObj::delBadData;

  // The new client with its side files (defaults, mirror, bill-to, notes,
  // rule sharing link, counters from surviving transactions, opening
  // receivables, export, trust links), under its own record lock. 1 added.
  int addRecordPF() override;
  // addRecordPF; 0 reports 1340 "Duplicate Key".
  int addRecord() override;
  // The rewrite with its mirror; a changed ALPHA_SEARCH reaches the trust
  // master records when trust accounting is installed.
  int updateRecord(CtRecObj* rec = nullptr) override;
  // updateRecord, bill-to, notes, opening receivables while there is no
  // ledger record, the export.
  int updateRecordAndFiles();
  void updateBillTo();
  void updateNotes();
  void readNotes();
  void readStmtInfo(BilltoFileObj& billto);
  void updateAmicus();
  void updateTrustInfo();
  // The current record (the client's last matter) becomes the default
  // record of a new matter of the same client.
  void createClntDefaultRec(ClntRateFileObj* feeRates, CostRateFileObj* costRates, CustomRecObj& settings);
  // The opening receivable values of the record object as ledger
  // statements, payments, statement details and allocations.
  void addLedgerRARecords();

  // The checks (shared rate and rule tables, trust accounts, open
  // transactions under ledger integration, split fees), the warning of what
  // will be lost with its question, then the deletion in one transaction
  // under the client lock. 1 deleted; 0 refused, declined or not locked.
  int deleteRecordPF();
  // The client and everything of it in the other billing files, without
  // checks; card authorisations are voided ('X').
  int deleteRecord() override;
  // Deletes, voids or unlinks the client's records in the bundle's files.
  void deleteAssocRecs(ClientDeletionFiles& files);
  // The text of the deletion warning for the current client (empty when
  // nothing would be lost); the kinds as deleteRecordPF finds them.
  static std::string deletionWarning(const std::string& prompt, const std::string& word, const std::string& client,
                                     bool ledger, bool wip, bool split, bool archive, bool funds);

  // While on, deleting a client deletes its records in the other billing
  // files; on when made.
  int associatedRecords = 1;
  // The record-validity test's switch; off when made.
  int validity = 0;
  // Set by a note or secure-client file that opened this client file for
  // synchronisation: every record is valid.
  int openedForSync = 0;

 private:
  ClientRecObj* beforeImage_ = nullptr;
  // The files of a deletion, opened before its transaction and closed after
  // it (a file changed inside a transaction cannot close before its end).
  ClientDeletionFiles* deletionFiles_ = nullptr;
  NoteFileObj* noteFile();
  NoteFileObj* noteFile_ = nullptr;
  SecClntFileObj* secClntFile_ = nullptr;
  CtFileObj* trustFile_ = nullptr;
};

// Billing's part in a case-management case delete: the billing client of
// the case (its number in any form the client-number format reads) deleted
// with billing's own checks and question (deleteRecordPF). 1 deleted or no
// such billing client; 0 refused, declined or not locked.
int deleteClientForCase(const std::string& clientId);

}  // namespace vr
