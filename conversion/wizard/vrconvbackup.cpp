#include "conversion/wizard/vrconvbackup.h"

#include "core/arq/arqengine.h"
#include "casemgmt/vlfilelist.h"
#include "filelists/vrfilelists.h"
#include "conversion/vrconvstatus.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "ledgers/glclient.h"

namespace vr {

namespace {

constexpr const char* kHeaderEntry = "ARQ.TMP";

bool willConvert(int code) { return productStatus(code) == STAT_CONVERT; }

bool endsInSeparator(const std::string& s) { return !s.empty() && (s.back() == '\\' || s.back() == '/'); }

}  // namespace

void Conv_Backup::setBackupFileName(std::string& base) { base = kConvBackupBase; }

int16_t Conv_Backup::addFileNames(bool listOnly) {
  VR_TRACE("Conv_Backup::addFileNames");
  if (!listOnly) return BackupRestore::addFileNames(false);
  // The header member travels with the first product's list.
  FileNameList list{kHeaderEntry};
  int16_t r = 0;
  if (willConvert(PROD_SYSCONFIG)) {
    addSCBackupFileList(list);
    if ((r = appendFiles(true, list, productTotalSlot(0))) < 0) return r;
  }
  if (willConvert(PROD_BILLING)) {
    addXBBackupFileList(list);
    if ((r = appendFiles(true, list, productTotalSlot(1))) < 0) return r;
  }
  if (willConvert(PROD_CASEMGMT)) {
    addVLBackupFileList(list, vlFileList(), false);
    if ((r = appendFiles(true, list, productTotalSlot(2))) < 0) return r;
    // The support file counts in no product's slot.
    if ((r = addFileName(true, "VLSUPPRT.DAT")) < 0) return r;
  }
  if (willConvert(PROD_LEDGER)) {
    if (GLClientFileObj::exists()) {
      GLClientFileObj clients(2048);
      const int count = clients.recordCount();
      for (int n = 1; n <= count; ++n) {
        if (!clients.readClient(n)) continue;
        const GLClientRecObj* c = clients.client();
        if (!c->clientName.empty() && c->clientName[0] == '*') continue;
        // A folder stored without its separator is the same folder.
        std::string folder = c->clientFolder;
        if (!folder.empty() && !endsInSeparator(folder)) folder += '\\';
        if (vrFileExists((folder + "k5log.dat").c_str())) addGLBackupClientFiles(folder, list);
      }
    }
    addGLBackupCommonFiles(list, true);
    if ((r = appendFiles(true, list, productTotalSlot(4))) < 0) return r;
  }
  if (willConvert(PROD_TRUST)) {
    addTRBackupFileList(list, true);
    if ((r = appendFiles(true, list, productTotalSlot(5))) < 0) return r;
  }
  if (willConvert(PROD_PAYABLES)) {
    addAPBackupFileList(list);
    if ((r = appendFiles(true, list, productTotalSlot(6))) < 0) return r;
  }
  // Nothing to convert: the header member alone.
  if (!list.empty() && (r = appendFiles(true, list, nullptr)) < 0) return r;
  return 0;
}

void Conv_Restore::setBackupFileName(std::string& base) { base = kConvBackupBase; }

int16_t Conv_Restore::addFileNames(bool listOnly) {
  VR_TRACE("Conv_Restore::addFileNames");
  if (listOnly || !restoring()) return Restore::addFileNames(listOnly);
  const std::string archive = baseName() + ".arq";
  const int h = arqFileOpen(archive.c_str(), kArqRead);
  if (h < 0) {
    krimpErr(static_cast<int16_t>(h), kLocRestoreCheck);
    return 0;
  }
  ArqEntryInfo e;
  e.archiveHandle = h;
  for (int r = arqReadFirstEntry(&e); r == kArqOk; r = arqReadNextEntry(&e)) {
  }
  arqFileClose(h);
  const int r = arqAddExtract("*.*", "");
  return r < 0 ? static_cast<int16_t>(r) : 0;
}

ConvBackupOutcome backupOutcome(const BackupRestore& op) {
  ConvBackupOutcome out;
  out.aborted = op.failed();
  std::string error;
  out.made = BackupRestore::getBackupInfo(op.baseName() + ".arq", &error) != nullptr;
  return out;
}

}  // namespace vr
