#include "conversion/axconv/axcvtcustom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "billing/axsettings.h"
#include "conversion/axconv/axconvlayouts.h"
#include "conversion/axconv/axglamap.h"
#include "conversion/vrconvfile.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrholding.h"
#include "core/vrbeneath.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "ledgers/glclient.h"
#include "ledgers/glsettings.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

void report2005(const char* text) {
  setErrorSourceFile("xbconvfile");
  errorHandlerBase(2005, 0, text, true);
}

// The whole file, or false when it cannot be read.
bool readWhole(const char* path, std::string& out) {
  std::FILE* f = fopenBeneath(path, "rb");
  if (f == nullptr) return false;
  out.clear();
  char piece[4096];
  size_t n = 0;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) out.append(piece, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Writes bytes as path (replacing it) and makes them durable. The file takes
// the mode and group of the settings file it stands for (before any byte is
// written): a copy of the settings is never more open than they are.
bool writeDurably(const char* path, const std::string& bytes) {
  struct stat like;
  const int model = openBeneath(kCustomFileName, O_RDONLY | O_CLOEXEC);
  const bool modelled = model >= 0 && ::fstat(model, &like) == 0 && S_ISREG(like.st_mode);
  if (model >= 0) ::close(model);
  const int fd = openBeneath(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = !modelled || keepMode(fd, like);
  ok = ok && durable::writeAll(fd, bytes.data(), bytes.size()) == 0 && durable::syncFile(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // A new file's name durable as well.
  return ok && syncFolderOf(resolvePath(path)) == 0;
}

// The field's stored characters up to the first NUL, unconverted.
std::string storedChars(CtRecObj& rec, const char* field) {
  const FileDefObj& d = *rec.getFileDef();
  const int len = d.getFldLen(field);
  if (len <= 0) return std::string();
  const char* p = reinterpret_cast<const char*>(rec.buffer() + d.getFldOffset(field));
  return std::string(p, strnlen(p, static_cast<size_t>(len)));
}

int16_t fieldI16(CtRecObj& rec, const char* field) {
  int16_t v = 0;
  std::memcpy(&v, rec.buffer() + rec.getFileDef()->getFldOffset(field), sizeof v);
  return v;
}

// Puts the very file found at from in the place of to with one rename, by
// its identity, which replaces an existing to without a moment when neither
// name holds the settings, and makes the change durable.
bool replaceInOneStep(const char* from, const char* to) {
  return replaceByFoundFile(from, to) == 0;
}

void retireLeftoverCopy() {
  if (vrFileExists(kCustom14FileName) && !vrRemoveConv(kCustom14FileName, 0, false)) {
    if (ConvLog* log = convLog())
      log->writeMessage(std::string("The file ") + kCustom14FileName + " could not be moved into " +
                        kHoldingFolder + ".");
  }
}

}  // namespace

CustomFileObj14::CustomFileObj14(int openFlags) : DataFileObj(kCustom14FileName, openFlags) {
  VR_TRACE("CustomFileObj14::CustomFileObj14");
  customFileDef14().staticFileInit();
  setRecordObj(new CustomRecObj(&customFileDef14()));
  setIndex(kPhysicalIndex);
}

void CustomFileObj14::readRecord() {
  VR_TRACE("CustomFileObj14::readRecord");
  if (fileSize() > 9) MainFileObj::readRecord(1);
}

int CustomFileObj14::stepRecord(int type) {
  (void)type;
  return 0;
}

void copyFieldsWithSameName(CtRecObj& src, CtRecObj& dst) {
  VR_TRACE("copyFieldsWithSameName");
  const FileDefObj& sd = *src.getFileDef();
  const FileDefObj& dd = *dst.getFileDef();
  for (int i = 1; i <= sd.getFldCount(); ++i) {
    const FldDefObj* sf = sd.getFldPhy(i);
    if (sf == nullptr || sf->isVirtual()) continue;
    const FldDefObj* df = dd.searchFldName(sf->name);
    if (df == nullptr || df->isVirtual()) continue;
    if (sf->type == df->type && sf->length == df->length && !sf->isVariableLength()) {
      std::memcpy(dst.buffer() + df->offset, src.buffer() + sf->offset, static_cast<size_t>(sf->length));
      continue;
    }
    if (sf->type == FT_ALPHA && df->type == FT_ALPHA) {
      // A text of another width: its characters up to the terminator, cut
      // to leave the destination's terminator, zeros after.
      const char* p = reinterpret_cast<const char*>(src.buffer() + sf->offset);
      const size_t n = std::min(strnlen(p, static_cast<size_t>(sf->length)),
                                static_cast<size_t>(std::max(df->length - 1, 0)));
      std::memset(dst.buffer() + df->offset, 0, static_cast<size_t>(df->length));
      std::memcpy(dst.buffer() + df->offset, p, n);
      continue;
    }
    BaseFldObj* from = src.fldPtr(sf->name.c_str());
    BaseFldObj* to = dst.fldPtr(df->name.c_str());
    if (from != nullptr && to != nullptr) ConvRecObj::carryValue(from, to);
  }
}

void cvtAXCustom() {
  VR_TRACE("cvtAXCustom");
  customFileDef().staticFileInit();
  customFileDef14().staticFileInit();
  // A rewrite stopped by a kill may have left the settings missing or cut
  // short: it resumes from what it left whole.
  const std::string source = billingSettingsFile();
  if (source == kCustomNewFileName && !replaceInOneStep(kCustomNewFileName, kCustomFileName)) {
    report2005("The converted billing settings axcust15.tmp could not be put in the place of axcustom.dat");
    return;
  }
  const bool fromCopy = source == kCustom14FileName;
  const int size = fromCopy ? kCustomRecordLength14 : static_cast<int>(fileSizeNoOpen(kCustomFileName));

  if (!fromCopy && size == customFileDef().getRecLen()) {
    {
      CustomFileObj file(0x800);
      file.readRecord();
      if (storedChars(*file.customRec(), "SYSTEM_ID") != kBillingVersionId)
        report2005("The billing settings are not tagged as version 15");
    }
    // A copy left by a run stopped after its settings were written.
    retireLeftoverCopy();
    return;
  }
  if (size != customFileDef14().getRecLen()) {
    report2005("The billing settings file has neither the version-14 nor the version-15 size");
    return;
  }

  // The version-14 settings stay in place; the conversion reads a copy (the
  // one a stopped rewrite left, when the settings are not whole).
  std::string oldBytes;
  if (!fromCopy && (!readWhole(kCustomFileName, oldBytes) || !writeDurably(kCustom14FileName, oldBytes))) {
    report2005("The billing settings could not be copied to axcust14.dat");
    return;
  }
  bool written = false;
  {
    CustomFileObj14 oldFile(0x800);
    oldFile.readRecord();
    CustomRecObj& oldRec = *oldFile.customRec();
    applyClientIdSettings(static_cast<char>(oldRec.buffer()[customFileDef14().getFldOffset("KEY_TYPE")]),
                          fieldI16(oldRec, "MATTER_LENGTH"));

    CustomRecObj newRec(&customFileDef());
    newRec.initializeRecord();
    copyFieldsWithSameName(oldRec, newRec);
    const int idOffset = customFileDef().getFldOffset("SYSTEM_ID");
    const int idLength = customFileDef().getFldLen("SYSTEM_ID");
    std::memset(newRec.buffer() + idOffset, 0, static_cast<size_t>(idLength));
    std::memcpy(newRec.buffer() + idOffset, kBillingVersionId, std::strlen(kBillingVersionId));

    if (fieldI16(oldRec, "KLD_FEE_PRI_ALLOC") != -1 && vrAccess("axglamap.dat", 0) == 0) {
      glContext().ledgerFactor = 1.0;
      if (newRec.buffer()[customFileDef().getFldOffset("KLD_INTEGRATION")] != 0) {
        currentGLClient() = fieldI16(newRec, "KLD_CLIENT");
        // Mid-run: a ledger the run left in part is told at the run's end.
        readGLGlobals(true);
        GLAcctMap map;
        if (!map.isVersionOk() && !map.convertMap())
          report2005("The general-ledger account map could not be converted");
      }
    }
    const std::string newBytes(reinterpret_cast<const char*>(newRec.buffer()),
                               static_cast<size_t>(customFileDef().getRecLen()));
    written =
        writeDurably(kCustomNewFileName, newBytes) && replaceInOneStep(kCustomNewFileName, kCustomFileName);
  }
  if (!written) {
    vrRemove(kCustomNewFileName, VRREMOVE_QUIET);
    report2005(fmt("The converted billing settings could not be written; %s keeps the version-14 settings",
                   fromCopy ? kCustom14FileName : kCustomFileName)
                   .c_str());
    return;
  }
  retireLeftoverCopy();
}

}  // namespace vr
