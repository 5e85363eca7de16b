#include "conversion/aptrconv/trconv.h"

#include <memory>
#include <string>

#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrfmtid.h"
#include "ledgers/glclient.h"
#include "ledgers/glsettings.h"
#include "platform/vrpath.h"
#include "trust/trfiles.h"
#include "trust/trlayouts.h"
#include "trust/trsettings.h"

namespace vr {

namespace {

FileDefObj* titled(FileDefObj* def, const char* title) {
  def->setDescription(title);
  return def;
}

}  // namespace

void TRConvManager::buildFileTable() {
  VR_TRACE("TRConvManager::buildFileTable");
  addTableRec("Bank", kTRBankFile, titled(new BankFileDefObj, "Bank"), nullptr, -1, -1);
  addTableRec("Voided Check", kTRVoidChkFile, titled(new VoidChkFileDefObj, "Voided Check"), nullptr, -1, -1);
  addTableRec("Master", kTRMasterFile, titled(new MasterFileDefObj, "Trust Master"), nullptr, -1, -1);
  addTableRec("Payee", kTRPayeeFile, titled(new PayeeFileDefObj, "Payee"), nullptr, -1, -1);
  addTableRec("Transaction", kTRTransFile, titled(new ChkDepFileDefObj, "Transaction"), nullptr, -1, -1);
}

ConvFileObj* TRConvManager::createOldFile(ConvTableRec& row) {
  VR_TRACE("TRConvManager::createOldFile");
  // The old definition is the version-15 layout (without a version) exactly
  // when the stored one carries no version.
  if (row.fileName != kTRTransFile || row.oldDef == nullptr || !row.oldDef->getVersion().empty()) {
    return ConvManager::createOldFile(row);
  }
  row.result = 3;
  return new ChkDepFileObj14(&row, 0);
}

void TRConvManager::cleanup() {
  removeVerifFile(kTRVerifFile);
  ConvManager::cleanup();
}

ChkDepFileObj14::ChkDepFileObj14(ConvTableRec* row, int flags) : ConvFileObj(row, false, flags) {
  if (recObj == nullptr) return;
  delete recObj;
  recObj = new ChkDepRecObj14(fileDef);
}

ConvFileObj* ChkDepFileObj14::createNewFile(ConvTableRec* row) {
  // The engine's new pair with the row's new definition, the transaction
  // layout; no master file, so nothing is locked or posted while copying.
  return ConvFileObj::createNewFile(row);
}

bool ChkDepRecObj14::convert(CtRecObj* target) {
  if (target == nullptr) return false;
  if (!ConvRecObj::convert(target)) return false;
  if (oldRecon_ < 0) {
    oldRecon_ = getFileDef()->getFldOffset("Recon");
    newRecon_ = target->getFileDef()->getFldOffset("Recon");
  }
  const char recon = static_cast<char>(buffer()[oldRecon_]);
  if (recon != 'N' && recon != 'Y' && recon != '*') target->buffer()[newRecon_] = 'N';
  return true;
}

void registerTrustConversion() {
  // The hooks the data layer and billing call while trust accounting is
  // installed.
  startTrustLibrary();
  ConvProduct p;
  p.code = PROD_TRUST;
  p.logName = "FDX";
  p.makeManager = [](std::vector<std::string>* fileList, ConvLog* log) -> std::unique_ptr<ConvManager> {
    return std::make_unique<TRConvManager>(fileList, log);
  };
  p.before = [](ConvManager& manager) {
    {
      FDXCustomFileObj config(0x800);
      config.readRecord();
      // A file cut short is kept as it is: what it lacks is not made up.
      const bool whole = config.readWhole();
      if (whole) {
        config.writeRecord();
      } else {
        productDataLeft(PROD_TRUST) = true;
      }
      if (!whole && manager.log != nullptr) {
        manager.log->writeMessage(fmt("The FDX settings file %s is empty or cut short and was not converted.  "
                                      "Restore it from your backup and run the conversion again.",
                                      kTRConfigFileName));
      }
      const FDXCustomRecObj* r = config.config();
      glContext().ledgerFactor = 1.0;
      if (whole && r->glInterface) {
        currentGLClient() = r->glClientNumber;
        // Mid-run: a ledger the run left in part is told at the run's end.
        readGLGlobals(true);
      }
      if (whole) ClientIdObject::setStaticVars(r->clientIdKind, r->clientIdDecimals);
    }
    {
      FDXLogFileObj log(0x800);
      log.readRecord();
      log.writeRecord();
    }
    return true;
  };
  registerConvProduct(std::move(p));
  // The verification pair is only set aside (cleanup).
  registerSetAsidePairs(PROD_TRUST, {kTRVerifFile});
  // Settings integrated with a ledger client: the step reads the ledger's
  // settings and that client's log, found through the ledger's client list.
  // Read only, quietly: a file that cannot be read answers "not integrated"
  // (the detection names such a file itself).
  registerLedgerClientUse(PROD_TRUST, [] {
    if (!isRegularFile(kTRConfigFileName)) return false;
    FDXCustomFileObj config(FF_SHARED | FF_READ_ONLY | FF_QUIET_OPEN);
    if (!config.isOpen()) return false;
    config.readRecord();
    return config.readWhole() && config.config()->glInterface && config.config()->glClientNumber > 0;
  });
  // The settings and the log are written in place.
  registerRewrittenFiles(PROD_TRUST, [] {
    return std::vector<RewrittenFile>{{kTRConfigFileName, false}, {kTRLogFileName, false}};
  });
}

}  // namespace vr
