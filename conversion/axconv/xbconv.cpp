#include "conversion/axconv/xbconv.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>

#include "billing/axsettings.h"
#include "conversion/axconv/axconvlayouts.h"
#include "conversion/axconv/axcvtcustom.h"
#include "conversion/axconv/axglamap.h"
#include "billing/xbapcost.h"
#include "billing/xbarch.h"
#include "billing/xbclient.h"
#include "billing/xbcustom.h"
#include "billing/xbcodes.h"
#include "billing/xbdep.h"
#include "billing/xbempl.h"
#include "billing/xbnote.h"
#include "billing/xbtran.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrglmarker.h"
#include "conversion/vrholding.h"
#include "core/vrbeneath.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrfirmguard.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vraudit.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"
#include "data/vrgenfile.h"
#include "data/vrrectext.h"
#include "ledgers/glclient.h"
#include "ledgers/glfiles.h"
#include "ledgers/gllayouts.h"
#include "ledgers/glsettings.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"

namespace vr {

bool& stepRateDatesChanged() {
  static bool changed = false;
  return changed;
}

namespace {

std::string fieldBytes(CtRecObj& rec, const char* field) {
  const FileDefObj& d = *rec.getFileDef();
  const int len = d.getFldLen(field);
  if (len <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(rec.buffer() + d.getFldOffset(field)),
                     static_cast<size_t>(len));
}

void putFieldBytes(CtRecObj& rec, const char* field, const std::string& bytes) {
  const FileDefObj& d = *rec.getFileDef();
  const int len = d.getFldLen(field);
  if (len <= 0) return;
  std::memset(rec.buffer() + d.getFldOffset(field), 0, static_cast<size_t>(len));
  std::memcpy(rec.buffer() + d.getFldOffset(field), bytes.data(),
              std::min(bytes.size(), static_cast<size_t>(len)));
}

int32_t fieldI32(CtRecObj& rec, const char* field) {
  int32_t v = 0;
  std::memcpy(&v, rec.buffer() + rec.getFileDef()->getFldOffset(field), sizeof v);
  return v;
}

std::string idEditForm(const std::string& idBytes) {
  char stored[ClientIdObject::kIdLen] = {};
  std::memcpy(stored, idBytes.data(), std::min(idBytes.size(), sizeof stored));
  ClientIdObject id;
  id.bindId(stored);
  return id.getEditStr();
}

std::string storedText(const std::string& bytes) {
  return std::string(bytes.c_str());
}

bool fileExists(const std::string& base) {
  return vrFileExists((base + ".dat").c_str());
}

// A converted transaction file, read with the definition it stores; null
// when it cannot be opened (reported by the data layer).
CtFileObj* openTransactions(const char* name) {
  auto* f = new GenericCtFileObj(name, nullptr, 0);
  if (!f->isOpen()) {
    delete f;
    return nullptr;
  }
  if (f->recObj == nullptr) f->recObj = new CtRecObj(f->definition());
  return f;
}

void raiseCounter(ConvManager& m, const char* file, const SeqNoMap& map, const char* label) {
  if (!fileExists(file)) return;
  auto* f = new GenericCtFileObj(file, nullptr, 0x400);
  if (!f->isOpen()) {
    delete f;
    return;
  }
  m.fixSequenceNumbers(f, map, label);
}

}  // namespace

uint8_t& ratesDateChangeLogged() {
  static uint8_t logged = 0;
  return logged;
}

void noteSeqNo(SeqNoMap& map, int32_t n) {
  auto it = map.find(0);
  const int32_t current = it == map.end() ? 0 : it->second;
  if (n > current) map[0] = n;
}

void refuseRecord(ConvTableRec* row, const char* why) {
  if (row != nullptr) ++row->refused;
  if (ConvLog* log = convLog()) {
    log->writeMessage(
        fmt("   A record of %s was not carried over: %s", row != nullptr ? row->fileName.c_str() : "?", why));
  }
}

// ---- XBConvManager --------------------------------------------------------------------

void XBConvManager::buildFileTable() {
  VR_TRACE("XBConvManager::buildFileTable");
  resumed = vrFileExists(kXBStepMarkerPath);
  if (!resumed) {
    // A run whose folder another start took (it may have ended its run and
    // retired "backup") makes nothing there.
    requireFirm();
    vrMakeDir("backup");
    const int fd = openBeneath(kXBStepMarkerPath, O_WRONLY | O_CREAT | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    // Its name must survive a power cut before the step renames anything:
    // a resumed step tells the pair it half renamed by it.
    ok = ok && syncFolderOf(resolvePath(kXBStepMarkerPath)) == 0;
    if (!ok && log != nullptr)
      log->writeMessage(fmt("The billing step could not note its start in %s.", kXBStepMarkerPath));
  }
  // The firm's prompts name several layouts.
  readCustomFile();

  // The link file's old name. An "axp8cost" pair already there is not
  // overwritten: it goes into the holding folder first. A resumed step may
  // find the pair half renamed: an "axp8cost" file whose "p8axcost" twin is
  // gone is the renamed one and stays.
  const std::string oldName = kOldAPCostFileName;
  if (vrFileExists((oldName + ".dat").c_str()) || vrFileExists((oldName + ".idx").c_str())) {
    for (const char* ext : {".dat", ".idx"}) {
      const std::string current = std::string(kAPCostFileName) + ext;
      if (!vrFileExists(current.c_str())) continue;
      if (resumed && !vrFileExists((oldName + ext).c_str())) continue;
      if (vrRemoveConv(current, 0, false)) {
        if (log != nullptr)
          log->writeMessage("The existing file " + current + " was moved into " + kHoldingFolder +
                            " before p8axcost took its name.");
      }
    }
    // Each the very file found at the old name, by its identity: what
    // another user puts there meanwhile is named in a plain box and stays.
    for (const char* ext : {".dat", ".idx"})
      if (const int e = replaceByFoundFile(oldName + ext, std::string(kAPCostFileName) + ext);
          e != 0 && e != ENOENT)
        break;
  }

  auto titled = [](FileDefObj* def, const char* title) {
    def->setDescription(title);
    return def;
  };
  addTableRec("Fee Rate", "axclrate", new ClntRateFileDefObj14, new ClntRateFileDefObj);
  addTableRec("Cost Rate", "axcostrt", titled(new CostRateFileDefObj14, "Cost Rate"), new CostRateFileDefObj);
  addTableRec("Client", "axclient", new ClientFileDefObj14, new ClientFileDefObj);
  addTableRec("Archive", "axarch", new ArchFileDefObj14, new ArchFileDefObj);
  addTableRec("Cost", "axcost", new CostFileDefObj14, new CostFileDefObj);
  addTableRec("AP Cost Link", kAPCostFileName, new APCostFileDefObj, nullptr);
  addTableRec("Billing Freq.", "axbfreq", new BillFreqFileDefObj, nullptr);
  addTableRec("Bill To", "axbillto", new BilltoFileDefObj, nullptr);
  addTableRec("Category", "axcat", new CatFileDefObj14, new CatFileDefObj);
  addTableRec("Category Prod.", "axcatpr", new ProdFileDefObj(true), nullptr);
  addTableRec("Custom Fields", "axclntct", new ClntCustFileDefObj, nullptr);
  addTableRec("Tkpr. by Cat. Prod.", "axcprod", new OptProdFileDefObj(true), nullptr);
  addTableRec("Timekeeper", "axempl", new EmplFileDefObj, nullptr);
  addTableRec("Timekeeper Prod", "axemplpr", new ProdFileDefObj(false), nullptr);
  addTableRec("Fee Comp. Rule", "axemplra", new RATkRuleFileDefObj, nullptr);
  addTableRec("Fee", "axfee", new FeeFileDefObj14, new FeeFileDefObj);
  addTableRec("Client Fund", "axfund", new FundFileDefObj14, new FundFileDefObj);
  addTableRec("KLD Mapping", kGLAcctMapFile, new GLAcctMapFileDefObj, nullptr);
  addTableRec("Ledger Allocation", "axldgal", new LedgerAllocFileDefObj, nullptr);
  addTableRec("Ledger", "axledger", new LedgerFileDefObj14, new LedgerFileDefObj);
  addTableRec("Location", "axloc", new LocationFileDefObj, nullptr);
  addTableRec("Text Macro", "axmacro", new TextMacroFileDefObj, nullptr);
  addTableRec("Note", "axnote", new NoteFileDefObj, nullptr);
  addTableRec("Payment", "axpymt", new PymtFileDefObj14, new PymtFileDefObj);
  addTableRec("QuickBooks", "axqbpymt", new QBPymtFileDefObj, nullptr);
  addTableRec("Secure Client", "axseccas", new SecClntFileDefObj, nullptr);
  addTableRec("Split Fee", "axsplit", new SplitFileDefObj, nullptr);
  addTableRec("Statement Code", "axstcode", new StmtCodeFileDefObj, nullptr);
  addTableRec("Stmt. Detail Alloc.", "axstdtal", new StmtDetailAllocFileDefObj, nullptr);
  addTableRec("Statement Detail", "axstmtdt", new StmtDetailFileDefObj, nullptr);
  addTableRec("Statement Note", "axstnote", new GlobalNoteFileDefObj, nullptr);
  addTableRec("Pre-Bill Tracking", "axstrack", new StmtTrackFileDefObj, nullptr);
  addTableRec("Real-time Sync.", "axsyncvl", titled(new AuditFileDefObj, "Record History"), nullptr);
  addTableRec("Client Trust", "axf6clnt", new ClientTrustFileDefObj, nullptr);
  addTableRec("Ledger Trust", "axf6ledg", new LedgerTrustFileDefObj, nullptr);
  addTableRec("Budget", "axtbbudg", new TaskBudgetFileDefObj14, new TaskBudgetFileDefObj);
  addTableRec("Task Based Billing", "axtbcode", new TaskCodeFileDefObj14, new TaskCodeFileDefObj);
  addTableRec("Tcode", "axtcode", new TcodeFileDefObj, nullptr);
  addTableRec("Tkpr. by Tcode Prod.", "axtprod", new OptProdFileDefObj(false), nullptr);
}

ConvFileObj* XBConvManager::createOldFile(ConvTableRec& row) {
  VR_TRACE("XBConvManager::createOldFile");
  const bool unstamped = row.oldDef != nullptr && row.oldDef->getVersion().empty();
  if (row.result == 3 && strcasecmp(row.fileName.c_str(), "axclient") == 0) {
    // The version-14 clients date the rate files' records through the
    // version-15 rate layouts: a rate file this step left as it was would
    // be written in a layout it does not have. The clients wait with it
    // for the run that converts it, which dates the rates then.
    for (const char* rates : {"axclrate.dat", "axcostrt.dat"}) {
      if (!vrFileExists(rates) || !holdsOlderDefinition(rates)) continue;
      if (log != nullptr)
        log->writeMessage(fmt("   The client file was left as it was: its rate file %s was not converted.", rates));
      row.stopped = true;
      return nullptr;
    }
    clientFileDef14().staticFileInit();
    return new ClientFileObj14(&row, log);
  }
  if (row.result == 3 && strcasecmp(row.fileName.c_str(), "axpymt") == 0) {
    pymtFileDef14().staticFileInit();
    return new PymtFileObj14(&row, &pymtFileDef14());
  }
  if (row.result == 3 && strcasecmp(row.fileName.c_str(), "axarch") == 0) {
    archConverted_ = true;
    archFileDef14().staticFileInit();
    return new ArchFileObj14(&row, &archFileDef14());
  }
  if (strcasecmp(row.fileName.c_str(), "axledger") == 0 && unstamped) {
    ledgerConverted_ = true;
    row.result = 3;
    ledgerFileDef14().staticFileInit();
    return new LedgerFileObj14(&row);
  }
  if (strcasecmp(row.fileName.c_str(), kAPCostFileName) == 0 && unstamped) {
    linksConverted_ = true;
    row.result = 3;
    return new APCostFileObj14(&row);
  }
  return ConvManager::createOldFile(row);
}

namespace {
// Files of earlier versions, besides the c-tree files, that the step's end
// moves into the holding folder.
constexpr const char* kXBRetiredFiles[] = {"axdverif.dat", "w7feever.dat", "w7feever.idx",
                                           "w7cstver.dat", "w7cstver.idx", "percents.rwr"};
// The verification journals: never opened, each set aside whole by the
// step's end where either of its files is there.
constexpr const char* kXBVerifPairs[] = {"axfeever", "axcstver", "axpytver", "axfndver", "axvverif", "axuverif",
                                         "axrverif", "axoverif", "axwverif", "axaverif", "axsverif", "axtverif"};
}  // namespace

void XBConvManager::cleanup() {
  VR_TRACE("XBConvManager::cleanup");
  rateDatesChanged = ratesDateChangeLogged();
  stepRateDatesChanged() = rateDatesChanged != 0;
  if (resumed) noteConvertedSources();
  noteIntegratedJournal();
  raiseCounter(*this, "axarch", archiveSeqNoMap(), "Archive");
  raiseCounter(*this, "axcost", costSeqNoMap(), "Cost");
  raiseCounter(*this, "axpymt", paymentSeqNoMap(), "Payment");
  for (const char* name : kXBVerifPairs) removeVerifFile(name);
  for (const char* name : kXBRetiredFiles) {
    if (vrFileExists(name)) vrRemoveConv(name, 0, false);
  }
  ConvManager::cleanup();
  if (vrFileExists(kXBStepMarkerPath)) vrRemove(kXBStepMarkerPath);
}

void XBConvManager::noteConvertedSources() {
  VR_TRACE("XBConvManager::noteConvertedSources");
  // Every record, in physical order, whatever the file's validity test.
  auto each = [](CtFileObj* f, const std::function<void(CtRecObj&)>& body) {
    std::unique_ptr<CtFileObj> owned(f);
    if (!f->isOpen() || f->recObj == nullptr) return;
    f->setIndex(-1);
    f->setAlwaysValid(1);
    f->clearRecord();
    while (f->stepRecord(CT_NEXT) == 1) body(*f->recObj);
  };
  if (!archConverted_ && fileExists("axarch")) {
    each(new ArchFileObj(nullptr, 0), [](CtRecObj& r) {
      const char type = static_cast<char>(r.buffer()[r.getFileDef()->getFldOffset("REC_TYPE")]);
      const int32_t seq = fieldI32(r, "COST_PYMT_SEQNO");
      int16_t kind = 0;
      std::memcpy(&kind, r.buffer() + r.getFileDef()->getFldOffset("TCODE_TYPE"), sizeof kind);
      if (type == 'C') noteSeqNo(costSeqNoMap(), seq);
      if (type == 'P' && kind >= 1 && kind <= 3) noteSeqNo(paymentSeqNoMap(), seq);
    });
  }
  if (!ledgerConverted_ && fileExists("axledger")) {
    each(new LedgerFileObj(nullptr, 0), [](CtRecObj& r) {
      if (r.buffer()[r.getFileDef()->getFldOffset("RECORD_TYPE")] == 'P')
        noteSeqNo(paymentSeqNoMap(), fieldI32(r, "WIP_PYMT_SEQNO"));
    });
  }
  if (!linksConverted_ && fileExists(kAPCostFileName)) {
    each(new APCostFileObj(nullptr, 0), [](CtRecObj& r) {
      const char file = static_cast<char>(r.buffer()[r.getFileDef()->getFldOffset("AX_FILE")]);
      noteSeqNo(file == 'C' ? costSeqNoMap() : archiveSeqNoMap(), fieldI32(r, "AX_SEQNO"));
    });
  }
}

void XBConvManager::noteIntegratedJournal() {
  VR_TRACE("XBConvManager::noteIntegratedJournal");
  if (!kldIntegration() || kldClient() <= 0) return;
  const int16_t client = kldClient();
  glContext().currentGLClient = client;
  if (readGLClientFile() == 0) return;
  // Read through the layout the journal stores, never the version-15 one:
  // a journal an earlier run converted, or a version-14 one the ledger's
  // step left as it was (its client held back), whose references the
  // counters must pass all the same. Nothing of the file changes.
  const std::string journal = glClientPath() + kGLJournalFile;
  if (!vrFileExists((journal + ".dat").c_str())) return;
  readJournalReferences(journal, client);
  // The ledger's step of a later run opens the file afresh.
  GenericFileDefMap::instance().replace(journal, std::make_unique<GenericFileDefObj>());
}

void XBConvManager::readJournalReferences(const std::string& journal, int16_t client) {
  GenericCtFileObj f(journal.c_str(), nullptr, CTF_QUIET);
  if (!f.isOpen() || f.definition() == nullptr) return;
  // A record over the stored definition (the file object deletes it).
  if (f.recObj == nullptr) f.recObj = new CtRecObj(f.definition());
  const FileDefObj& d = *f.definition();
  const FldDefObj* axFile = d.getFldDef("AX_FILE");
  const FldDefObj* axSeqNo = d.getFldDef("AX_SEQNO");
  if (axFile == nullptr || axSeqNo == nullptr || axSeqNo->type != FT_LONG) return;
  f.setIndex(-1);
  f.setAlwaysValid(1);
  f.clearRecord();
  while (f.stepRecord(CT_NEXT) == 1) {
    CtRecObj& r = *f.recObj;
    const char file = static_cast<char>(r.buffer()[d.getFldOffset("AX_FILE")]);
    const int32_t seq = fieldI32(r, "AX_SEQNO");
    SeqNoMap* map = file == 'U'   ? &archiveSeqNoMap()
                    : file == 'C' ? &costSeqNoMap()
                    : file == 'P' ? &paymentSeqNoMap()
                                  : nullptr;
    if (map == nullptr) continue;
    auto it = map->find(client);
    if (it == map->end() || seq > it->second) (*map)[client] = seq;
  }
}

// ---- clients ----------------------------------------------------------------------

ClientFileObj14::ClientFileObj14(ConvTableRec* row, ConvLog* log)
    : ConvFileObj(row, row->fileName, &clientFileDef14(), 0), log_(log) {
  if (recObj == nullptr) return;
  setIndex(-1);
  setAlwaysValid(1);
  // Every client's old dates, read once: looking a sharing client up must
  // not move the position the conversion steps from.
  clearRecord();
  while (stepRecord(CT_NEXT) == 1) {
    Dates d;
    d.fee = fieldBytes(*recObj, "FEE_DATE");
    d.cost = fieldBytes(*recObj, "COST_DATE");
    d.feeText = fieldText(*recObj, "FEE_DATE");
    d.costText = fieldText(*recObj, "COST_DATE");
    dates_.emplace(fieldBytes(*recObj, "CLIENT_ID"), d);
  }
  clearRecord();
  delete recObj;
  recObj = new ClientRecObj14(fileDef, this);
  // A rate file that is not there holds no rates: nothing to date.
  if (vrFileExists("axclrate.dat")) feeRates_ = new ClntRateFileObj(nullptr, 0);
  if (vrFileExists("axcostrt.dat")) costRates_ = new CostRateFileObj(nullptr, 0);
}

ClientFileObj14::~ClientFileObj14() {
  delete feeRates_;
  delete costRates_;
}

int ClientFileObj14::searchClient(const std::string& idBytes, Dates* out) const {
  auto it = dates_.find(idBytes);
  if (it == dates_.end()) return 0;
  if (out != nullptr) *out = it->second;
  return 1;
}

void ClientRecObj14::updateRates(CtFileObj* rates, const char* dateField, int ownIndex, int sharedIndex,
                                 const std::string& idBytes, const std::string& date,
                                 const std::string& dateText, bool fee) {
  if (rates == nullptr || !rates->isOpen() || rates->recObj == nullptr) return;
  CtRecObj& r = *rates->recObj;
  const int previous = rates->getIndex();
  rates->changeSet(0);
  // Own records; a record that takes another client's rates is left alone.
  rates->clearRecord();
  rates->setIndex(ownIndex);
  rates->key().reset();
  rates->key().addBuffer(idBytes.data());
  while (rates->stepSet(CT_NEXT) == 1) {
    if (r.buffer()[r.getFileDef()->getFldOffset("SHARED_SWITCH")] != 0) continue;
    putFieldBytes(r, dateField, date);
    rates->updateRecord();
  }
  // The records of clients that share this client's rates.
  rates->clearRecord();
  rates->setIndex(sharedIndex);
  rates->key().reset();
  rates->key().addBuffer(idBytes.data());
  while (rates->stepSet(CT_NEXT) == 1) {
    putFieldBytes(r, dateField, date);
    rates->updateRecord();
    ClientFileObj14::Dates sharing;
    if (owner_->searchClient(fieldBytes(r, "CLIENT_ID"), &sharing) != 1) continue;
    const std::string& old = fee ? sharing.fee : sharing.cost;
    if (old == date) continue;
    if (ConvLog* log = owner_->log()) {
      if (ratesDateChangeLogged() == 0) log->keepNotice(kRateDatesNotice);
      // The texts are data: the line is put together, never used as a format.
      std::string line = "   Effective date of ";
      line += fee ? sharing.feeText : sharing.costText;
      line += fee ? " for Fee Rates changed to " : " for Cost Rates changed to ";
      line += dateText;
      line += " for ";
      line += axSettings().clientPrompt;
      line += " ";
      line += idEditForm(fieldBytes(r, "CLIENT_ID"));
      log->writeNote(line);
    }
    ratesDateChangeLogged() = 1;
  }
  rates->setIndex(previous);
}

bool ClientRecObj14::convert(CtRecObj* target) {
  if (target == nullptr || !ConvRecObj::convert(target)) {
    refuseRecord(owner_->row(), "it could not be copied");
    return false;
  }
  const std::string id = fieldBytes(*this, "CLIENT_ID");
  updateRates(owner_->feeRates(), "FEE_DATE", 1, 2, id, fieldBytes(*this, "FEE_DATE"),
              fieldText(*this, "FEE_DATE"), true);
  updateRates(owner_->costRates(), "COST_DATE", 1, 3, id, fieldBytes(*this, "COST_DATE"),
              fieldText(*this, "COST_DATE"), false);
  return true;
}

// ---- ledger records -----------------------------------------------------------------

LedgerFileObj14::LedgerFileObj14(ConvTableRec* row) : ConvFileObj(row, row->fileName, &ledgerFileDef14(), 0) {
  if (recObj == nullptr) return;
  setIndex(-1);
  setAlwaysValid(1);
  delete recObj;
  recObj = new LedgerRecObj14(fileDef, row);
}

bool LedgerRecObj14::convert(CtRecObj* target) {
  if (target == nullptr || !ConvRecObj::convert(target)) {
    refuseRecord(row_, "it could not be copied");
    return false;
  }
  // The last payment's date and amount, under their version-15 names: the
  // copy by name does not find them.
  putFieldBytes(*target, "_LAST_PYMT_DATE", fieldBytes(*this, "LAST_PYMT_DATE"));
  putFieldBytes(*target, "_LAST_PYMT_AMOUNT", fieldBytes(*this, "LAST_PYMT_AMOUNT"));
  FileDefObj* nd = target->getFileDef();
  if (target->buffer()[nd->getFldOffset("RECORD_TYPE")] == 'P')
    noteSeqNo(paymentSeqNoMap(), fieldI32(*target, "WIP_PYMT_SEQNO"));
  return true;
}

// ---- payments and archived transactions ---------------------------------------------

int16_t receiptType14To15(uint8_t stored) {
  const int v = static_cast<int8_t>(stored);
  return static_cast<int16_t>(v >= 0 && v <= 4 ? v : -1);
}

PymtFileObj14::PymtFileObj14(ConvTableRec* row, FileDefObj* layout)
    : ConvFileObj(row, row->fileName, layout != nullptr ? layout : row->oldDef, 0) {
  if (recObj == nullptr) return;
  setIndex(-1);
  setAlwaysValid(1);
  delete recObj;
  recObj = new PymtRecObj14(fileDef, row);
}

bool PymtRecObj14::convert(CtRecObj* target) {
  if (target == nullptr || !ConvRecObj::convert(target)) {
    refuseRecord(row_, "it could not be copied");
    return false;
  }
  const FileDefObj& od = *getFileDef();
  const FileDefObj& nd = *target->getFileDef();
  const int from = od.getFldOffset("GL_RECEIPT_TYPE");
  const int to = nd.getFldOffset("GL_RECEIPT_TYPE");
  if (from >= 0 && to >= 0 && nd.getFldLen("GL_RECEIPT_TYPE") == 2) {
    const int16_t v = receiptType14To15(buffer()[from]);
    std::memcpy(target->buffer() + to, &v, sizeof v);
  }
  return true;
}

ArchFileObj14::ArchFileObj14(ConvTableRec* row, FileDefObj* layout)
    : ConvFileObj(row, row->fileName, layout != nullptr ? layout : row->oldDef, 0) {
  if (recObj == nullptr) return;
  setIndex(-1);
  setAlwaysValid(1);
  delete recObj;
  recObj = new ArchRecObj14(fileDef, row);
}

bool ArchRecObj14::convert(CtRecObj* target) {
  if (!PymtRecObj14::convert(target)) return false;
  const FileDefObj& nd = *target->getFileDef();
  const char type = static_cast<char>(target->buffer()[nd.getFldOffset("REC_TYPE")]);
  const int32_t seq = fieldI32(*target, "COST_PYMT_SEQNO");
  if (type == 'C') noteSeqNo(costSeqNoMap(), seq);
  if (type == 'P') {
    BaseFldObj* tcodeType = target->fldPtr("TCODE_TYPE");
    const int kind = tcodeType != nullptr ? static_cast<int>(tcodeType->cvtToDouble()) : 0;
    if (kind >= 1 && kind <= 3) noteSeqNo(paymentSeqNoMap(), seq);
  }
  return true;
}

// ---- accounts-payable cost links --------------------------------------------------

APCostFileObj14::APCostFileObj14(ConvTableRec* row) : ConvFileObj(row, row->fileName, row->oldDef, 0) {
  if (recObj == nullptr) return;
  setIndex(-1);
  setAlwaysValid(1);
  delete recObj;
  recObj = new APCostRecObj14(fileDef, this);
  // The transactions the links point to, as they are now (their rows come
  // first).
  if (fileExists("axarch")) archive_ = openTransactions("axarch");
  if (fileExists("axcost")) cost_ = openTransactions("axcost");
}

APCostFileObj14::~APCostFileObj14() {
  delete archive_;
  delete cost_;
}

bool APCostRecObj14::convert(CtRecObj* target) {
  if (target == nullptr || !ConvRecObj::convert(target)) {
    refuseRecord(owner_->row(), "it could not be copied");
    return false;
  }
  const char file = static_cast<char>(target->buffer()[target->getFileDef()->getFldOffset("AX_FILE")]);
  const int32_t seq = fieldI32(*target, "AX_SEQNO");
  CtFileObj* source = nullptr;
  SeqNoMap* map = nullptr;
  if (file == 'C') {
    source = owner_->cost();
    map = &costSeqNoMap();
  } else {
    if (file != 'A') {
      setErrorSourceFile("xbconvfile");
      errorHandlerBase(
          2005, 0, "An accounts-payable cost link names neither a cost nor an archived transaction", true);
    }
    source = owner_->archive();
    map = &archiveSeqNoMap();
  }
  if (source != nullptr && source->isOpen() && source->recObj != nullptr && source->readSeqNo(seq) == 1) {
    const std::string theirs = storedText(fieldBytes(*source->recObj, "CLIENT_ID"));
    const std::string ours = storedText(fieldBytes(*target, "CLIENT_ID"));
    if (strcasecmp(theirs.c_str(), ours.c_str()) != 0)
      putFieldBytes(*target, "CLIENT_ID", fieldBytes(*source->recObj, "CLIENT_ID"));
  }
  noteSeqNo(*map, seq);
  return true;
}

// ---- registration ------------------------------------------------------------------

void registerXBConversion() {
  ConvProduct p;
  p.code = PROD_BILLING;
  p.logName = "Ardox";
  p.makeManager = [](std::vector<std::string>* fileList, ConvLog* log) -> std::unique_ptr<ConvManager> {
    return std::make_unique<XBConvManager>(fileList, log);
  };
  p.before = [](ConvManager&) {
    // What this step finds: a step of an earlier run in this process (a
    // run that converted billing, then one that runs the step for trust
    // accounting alone) changed no date of this one.
    ratesDateChangeLogged() = 0;
    stepRateDatesChanged() = false;
    // Trust accounting may need this step where billing is not installed:
    // there are no billing settings to convert then.
    if (productStatus(PROD_BILLING) != STAT_NOT_INSTALLED || vrFileExists(billingSettingsFile().c_str()))
      cvtAXCustom();
    return true;
  };
  registerConvProduct(std::move(p));
  // Besides those, the settings copy the step retires and the old link pair
  // it renames.
  std::vector<std::string> retires(std::begin(kXBRetiredFiles), std::end(kXBRetiredFiles));
  for (const char* name : {kCustom14FileName, "p8axcost.dat", "p8axcost.idx"}) retires.emplace_back(name);
  registerRetiredFiles(PROD_BILLING, std::move(retires));
  registerSetAsidePairs(PROD_BILLING, std::vector<std::string>(std::begin(kXBVerifPairs), std::end(kXBVerifPairs)));
  // Version-14 settings integrated with a ledger client: the step's end
  // reads that client's journal, found through the ledger's client list.
  registerLedgerClientUse(PROD_BILLING, [] {
    std::string bytes(static_cast<size_t>(kCustomRecordLength14) + 1, '\0');
    std::FILE* f = fopenBeneath(billingSettingsFile(), "rb");
    if (f == nullptr) return false;
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    if (bytes.size() != static_cast<size_t>(kCustomRecordLength14)) return false;
    // The layout is set up on first use; a field it does not have answers
    // "not integrated" here (the step itself names the settings it cannot
    // read), never an error report during the start.
    CustomFileDefObj14& layout = customFileDef14();
    layout.staticFileInit();
    const FldDefObj* integration = layout.searchFldName("KLD_INTEGRATION");
    const FldDefObj* client = layout.searchFldName("KLD_CLIENT");
    if (integration == nullptr || client == nullptr || integration->offset < 0 || client->offset < 0 ||
        static_cast<size_t>(integration->offset) >= bytes.size() ||
        static_cast<size_t>(client->offset) + sizeof(int16_t) > bytes.size())
      return false;
    int16_t number = 0;
    std::memcpy(&number, bytes.data() + client->offset, sizeof number);
    return bytes[static_cast<size_t>(integration->offset)] != 0 && number > 0;
  });
  // The converted settings take the old ones' place by a rename
  // (cvtAXCustom).
  registerRewrittenFiles(PROD_BILLING, [] { return std::vector<RewrittenFile>{{kCustomFileName, true}}; });
}

}  // namespace vr
