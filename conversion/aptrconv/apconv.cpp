#include "conversion/aptrconv/apconv.h"

#include <cstring>
#include <memory>
#include <string>

#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "ledgers/glclient.h"
#include "ledgers/glsettings.h"
#include "payables/aplayouts.h"
#include "payables/apsettings.h"

namespace vr {

namespace {

FileDefObj* titled(FileDefObj* def, const char* title) {
  def->setDescription(title);
  return def;
}

}  // namespace

void APConvManager::buildFileTable() {
  VR_TRACE("APConvManager::buildFileTable");
  addTableRec("Bank", kAPBankFile, titled(new APBankFileDefObj, "Bank"), nullptr, -1, -1);
  addTableRec("Voided Checks", kAPVoidChkFile, titled(new APVoidChkFileDefObj, "Voided Check"), nullptr, -1, -1);
  addTableRec("Invoice", kAPInvGLFile, titled(new APInvGLFileDefObj, "Invoice KLD Info"), nullptr, -1, -1);
  addTableRec("Invoice", kAPInvoiceFile, titled(new InvoiceFileDefObj, "Invoice"), nullptr, -1, -1);
  addTableRec("Misc. Vendor", kAPMiscVendorFile, titled(new MiscVendorFileDefObj, "Misc. Vendor"), nullptr, -1,
              -1);
  addTableRec("Recurring Entry", kAPRecurGLFile, titled(new APRecurGLFileDefObj, "Recurring Entry KLD"), nullptr,
              -1, -1);
  addTableRec("Recurring Entry", kAPRecurFile, titled(new APRecurFileDefObj, "Recurring Entry"), nullptr, -1, -1);
  addTableRec("Vendor", kAPVendorFile, nullptr, titled(new VendorFileDefObj, "Vendor"), -1, -1);
}

ConvFileObj* APConvManager::createOldFile(ConvTableRec& row) {
  VR_TRACE("APConvManager::createOldFile");
  if (row.result != 3 || row.fileName != kAPVendorFile) return ConvManager::createOldFile(row);
  vendorFileDef14().staticFileInit();
  return new VendorFileObj14(&row, 0);
}

void APConvManager::cleanup() {
  removeVerifFile(kAPVerifFile);
  ConvManager::cleanup();
}

VendorFileObj14::VendorFileObj14(ConvTableRec* row, int flags)
    : ConvFileObj(row, row->fileName, &vendorFileDef14(), flags) {
  if (recObj == nullptr) return;
  delete recObj;
  recObj = new VendorRecObj14(fileDef);
}

ConvFileObj* VendorFileObj14::createNewFile(ConvTableRec* row) {
  // The engine's new pair: the row's new definition is the version-15
  // vendor layout, and the engine adds with the plain record add, so no
  // invoice is looked up while vendors are copied.
  return ConvFileObj::createNewFile(row);
}

bool VendorRecObj14::convert(CtRecObj* target) {
  if (target == nullptr) return false;
  if (!ConvRecObj::convert(target)) return false;
  if (oldBox_ < 0) {
    oldBox_ = getFileDef()->getFldOffset("1099_Box");
    FileDefObj* nd = target->getFileDef();
    newBox_ = nd->getFldOffset("1099_Box");
    newBoxLen_ = nd->getFldLen("1099_Box");
    checksToPost_ = nd->getFldOffset("Checks_To_Post");
  }
  const char box = static_cast<char>(buffer()[oldBox_]);
  std::string text;
  if (box == 'A') {
    text = "14";
  } else if (box != '\0') {
    text = std::string(1, box);
  }
  target->newPutStrPad(newBox_, text.c_str(), newBoxLen_);
  // The padded store drops trailing blanks; a blank box stays one blank.
  if (box == ' ' && newBoxLen_ > 1) target->buffer()[newBox_] = ' ';
  target->buffer()[checksToPost_] = 1;
  return true;
}

void registerPayablesConversion() {
  ConvProduct p;
  p.code = PROD_PAYABLES;
  p.logName = "PVX";
  p.makeManager = [](std::vector<std::string>* fileList, ConvLog* log) -> std::unique_ptr<ConvManager> {
    return std::make_unique<APConvManager>(fileList, log);
  };
  p.before = [](ConvManager& manager) {
    bool settingsWhole = true;
    {
      APConfigFileObj config(0x800);
      config.readRecord();
      settingsWhole = config.readWhole();
      // A file cut short is kept as it is: what it lacks is not made up.
      if (settingsWhole) {
        config.writeRecord();
      } else {
        productDataLeft(PROD_PAYABLES) = true;
      }
      if (!settingsWhole && manager.log != nullptr) {
        manager.log->writeMessage(fmt("The PVX settings file %s is empty or cut short and was not converted.  "
                                      "Restore it from your backup and run the conversion again.",
                                      kAPConfigFileName));
      }
      glContext().ledgerFactor = 1.0;
      if (settingsWhole && config.config()->glInterface) {
        currentGLClient() = config.config()->glClient;
        // Mid-run: a ledger the run left in part is told at the run's end.
        readGLGlobals(true);
      }
    }
    {
      APLogFileObj log(0x800);
      log.readRecord();
      log.writeRecord();
    }
    // Their results are not looked at: a failure shows its own message and
    // the files are converted all the same.
    if (settingsWhole) readAPConfigFile();
    readAPLogFile();
    return true;
  };
  registerConvProduct(std::move(p));
  // The verification pair is only set aside (cleanup).
  registerSetAsidePairs(PROD_PAYABLES, {kAPVerifFile});
  // The settings and the log are written in place.
  registerRewrittenFiles(PROD_PAYABLES, [] {
    return std::vector<RewrittenFile>{{kAPConfigFileName, false}, {kAPLogFileName, false}};
  });
}

}  // namespace vr
