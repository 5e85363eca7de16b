#include "conversion/glconv/glconv.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrprecheck.h"
#include "conversion/vrconvprogress.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrholding.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "filelists/vrfilelists.h"
#include "ledgers/glclient.h"
#include "ledgers/glfiles.h"
#include "ledgers/gllayouts.h"
#include "ledgers/glsettings.h"
#include "platform/vrpath.h"
#include <memory>

namespace vr {

namespace {

void boundary(const char* step, const std::string& file) {
  if (ConvProgress* page = runningPage()) page->stepBoundary(step, file);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string withSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder;
  return folder + '\\';
}

std::string fileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mending of a killed conversion for a folder outside the data folder:
// what the record of the work files names there is finished or removed as
// in the data folder (ConvManager::mendInterrupted), the old pair retired
// into the folder's holding folder; anything else is the firm's.
void mendInFolder(const std::string& folder, const std::string& fileName) {
  ConvManager::mendInterrupted(fileName, [&folder](const std::string& path) { return retireIntoFolder(folder, path); });
}

// The settings were read whole in the step's start: its end stamps them.
bool& configToStamp() {
  static bool stamp = false;
  return stamp;
}

}  // namespace

bool isAbsoluteProgramPath(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '\\' || path[0] == '/') return true;
  return path.size() >= 2 && path[1] == ':';
}

bool retireIntoFolder(const std::string& folder, const std::string& path) {
  VR_TRACE("retireIntoFolder");
  if (!vrFileExists(path.c_str())) return true;
  const std::string holding = withSeparator(folder) + kHoldingFolder;
  vrMakeDir(holding.c_str());
  const std::string target = holding + "\\" + fileNamePart(path);
  // The very file found at path, by its identity; an earlier copy kept
  // there under the name is replaced.
  return moveFoundFile(path, target, true);
}

void noteBillingSeqNo(char axFile, int32_t client, int32_t seqNo) {
  SeqNoMap* map = nullptr;
  if (axFile == 'U') map = &archiveSeqNoMap();
  if (axFile == 'C') map = &costSeqNoMap();
  if (axFile == 'P') map = &paymentSeqNoMap();
  if (map == nullptr) return;
  auto it = map->find(client);
  const int32_t current = it == map->end() ? 0 : it->second;
  if (seqNo > current) (*map)[client] = seqNo;
}

// ---- JournalFileObj14 / JournalRecObj14 ------------------------------------------

JournalFileObj14::JournalFileObj14(ConvTableRec* row, int flags)
    : ConvFileObj(row, row->fileName, &journalFileDef14(), flags) {
  if (recObj == nullptr) return;
  delete recObj;
  recObj = new JournalRecObj14(fileDef);
}

bool JournalRecObj14::convert(CtRecObj* target) {
  if (target == nullptr) return false;
  if (!ConvRecObj::convert(target)) return false;
  if (oldReceipt_ < 0) {
    oldReceipt_ = getFileDef()->getFldOffset("RECEIPT_TYPE");
    FileDefObj* nd = target->getFileDef();
    newReceipt_ = nd->getFldOffset("RECEIPT_TYPE");
    axFile_ = nd->getFldOffset("AX_FILE");
    axSeqNo_ = nd->getFldOffset("AX_SEQNO");
  }
  int v = static_cast<int8_t>(buffer()[oldReceipt_]);
  if (v < 0 || v > 4) v = -1;
  const int16_t stored = static_cast<int16_t>(v);
  std::memcpy(target->buffer() + newReceipt_, &stored, sizeof stored);
  int32_t seq = 0;
  std::memcpy(&seq, target->buffer() + axSeqNo_, sizeof seq);
  noteBillingSeqNo(static_cast<char>(target->buffer()[axFile_]), currentGLClient(), seq);
  return true;
}

// ---- GLConvManager ------------------------------------------------------------------

void GLConvManager::addTableRec(const std::string& displayName, const std::string& fileName, FileDefObj* oldDef,
                                FileDefObj* newDef, int group, int index) {
  const std::string name = glClientPath() + fileName;
  if (isAbsoluteProgramPath(glClientPath())) mendInFolder(glClientPath(), lower(name));
  ConvManager::addTableRec(displayName, name, oldDef, newDef, group, index);
}

void GLConvManager::buildFileTable() {
  VR_TRACE("GLConvManager::buildFileTable");
  auto titled = [](FileDefObj* def, const char* title) {
    def->setDescription(title);
    return def;
  };
  addTableRec("Accrual", kGLAccrualFile, titled(new GLAccrualFileDefObj, "Accrual Posting"), nullptr, -1, -1);
  addTableRec("Department", kGLDeptFile, titled(new DeptFileDefObj, "Department"), nullptr, -1, -1);
  addTableRec("Deposit", kGLDepositFile, titled(new JrnlDepFileDefObj, "Deposit"), nullptr, -1, -1);
  addTableRec("Journal Name", kGLJrnlNameFile, titled(new JrnlNameFileDefObj, "Journal Master"), nullptr, -1, -1);
  addTableRec("Account", kGLAccountFile, titled(new AccountFileDefObj, "KLD Account"), nullptr, -1, -1);
  addTableRec("Recurring Entry", kGLRecurFile, titled(new RecurFileDefObj, "Recurring Entry"), nullptr, -1, -1);
  addTableRec("Journal", kGLJournalFile, titled(new JournalFileDefObj14, "Journal"),
              titled(new JournalFileDefObj, "Journal"), -1, -1);
}

int GLConvManager::convertFile(ConvTableRec& row) {
  const int result = ConvManager::convertFile(row);
  if (!row.tempName.empty() && isAbsoluteProgramPath(glClientPath())) {
    boundary("retire", row.fileName);
    retireIntoFolder(glClientPath(), row.tempName + ".dat");
    retireIntoFolder(glClientPath(), row.tempName + ".idx");
    row.tempName.clear();
  }
  return result;
}

ConvFileObj* GLConvManager::createOldFile(ConvTableRec& row) {
  VR_TRACE("GLConvManager::createOldFile");
  if (row.result != 3 || strcasecmp(row.fileName.c_str(), (glClientPath() + kGLJournalFile).c_str()) != 0) {
    return ConvManager::createOldFile(row);
  }
  journalFileDef14().staticFileInit();
  // Opened and read as the engine reads every other old file: in physical
  // order, every record taken. A damaged record then ends the copy without
  // a report, and the engine has the file repaired and converts it again
  // (ConvManager::convertFile), as it does for every product's files.
  auto* f = new JournalFileObj14(&row, kConvOldOpen);
  f->setIndex(-1);
  f->setAlwaysValid(1);
  return f;
}

void GLConvManager::retireClientVerif() {
  const std::string name = glClientPath() + kGLVerifFile;
  if (!isAbsoluteProgramPath(glClientPath())) {
    removeVerifFile(name);
    return;
  }
  if (!vrFileExists((name + ".dat").c_str()) && !vrFileExists((name + ".idx").c_str())) return;
  retireIntoFolder(glClientPath(), name + ".dat");
  retireIntoFolder(glClientPath(), name + ".idx");
  removeFileFromList(lower(name));
}

void GLConvManager::readJournalIntoMaps(int32_t client) {
  VR_TRACE("GLConvManager::readJournalIntoMaps");
  if (!vrFileExists((glClientPath() + kGLJournalFile + ".dat").c_str())) return;
  JournalFileObj journal(CTF_QUIET);
  if (!journal.opened() || journal.recObj == nullptr) return;
  const FileDefObj& d = *journal.fileDef;
  const int axFile = d.getFldOffset("AX_FILE");
  const int axSeqNo = d.getFldOffset("AX_SEQNO");
  journal.setIndex(1);
  for (int r = journal.stepRecord(CT_FIRST); r == 1; r = journal.stepRecord(CT_NEXT)) {
    int32_t seq = 0;
    std::memcpy(&seq, journal.recObj->buffer() + axSeqNo, sizeof seq);
    noteBillingSeqNo(static_cast<char>(journal.recObj->buffer()[axFile]), client, seq);
  }
}

void GLConvManager::convert() {
  VR_TRACE("GLConvManager::convert");
  if (log == nullptr || holdClients) return;
  const std::map<int32_t, char> earlier = readGLClientMarker();
  // The step ended in an earlier run of this conversion (stopped later).
  const auto ended = earlier.find(kGLStepEntry);
  const bool stepEnded = ended != earlier.end() && ended->second == kGLStepEnded;
  // A missing list is not made here: it holds no clients. The list is only
  // read.
  std::unique_ptr<GLClientFileObj> clients;
  if (GLClientFileObj::exists()) clients = std::make_unique<GLClientFileObj>(kGLClientReadFlags);
  GLClientRecObj none;
  int count = clients ? clients->recordCount() : 0;
  if (apOnly && count == 0) count = 1;
  // One whole record is a client: a list of exactly one record is read too.
  const bool listHasClients = clients && clients->fileSize() >= kGLClientRecordLength;
  for (int n = 1; n <= count; ++n) {
    GLClientRecObj* rec = clients ? clients->client() : &none;
    if (clients && (!apOnly || listHasClients)) {
      if (!clients->readClient(n)) {
        // The count promises a record the list does not hold.
        if (!apOnly) {
          log->writeMessage(fmt("KLD Client %d could not be read from the client list.", n));
          continue;
        }
      }
    }
    // A folder written into the list after the check before the run passed
    // it is never used: the client waits, with the ledger, for a run that
    // checks it.
    if (std::string listed; clients && glClientChangedSinceCheck(n, &listed)) {
      log->writeMessage(fmt("KLD client %d was not converted: %s now names the folder \"%s\" for it, which is not "
                            "what the conversion checked before it began (another user may have changed the client "
                            "list during the conversion).  Nothing was read or changed in that folder.  Put the "
                            "client's own folder back in the client list and run the conversion again.",
                            n, kGLClientFileName, listed.c_str()));
      productDataLeft(PROD_LEDGER) = true;
      continue;
    }
    // A deleted client is left alone by every pass: the accounts-payable
    // pass of a later run too, when nothing is left to tell that the ledger's
    // own pass passed it over (its files stay as the firm left them).
    if (rec->isDeleted()) continue;
    glClientPath() = withSeparator(rec->clientFolder);

    const bool logExists = GLLogFileObj::exists(glClientPath());
    std::unique_ptr<GLLogFileObj> clientLog;
    if (logExists) {
      clientLog = std::make_unique<GLLogFileObj>(glClientPath(), 0x800);
      clientLog->readRecord();
    } else if (!apOnly) {
      // Not made up: a missing log stays missing and is not stamped.
      log->writeMessage(fmt("KLD Log file is missing. (%sk5log.dat)", glClientPath().c_str()));
    }
    const bool stamped = clientLog && strcasecmp(clientLog->log()->versionTag.c_str(), kGLVersionTag) == 0;
    auto state = earlier.find(n);
    const char before = state == earlier.end() ? 0 : state->second;
    // A stamped log (and a marker that calls the client finished) says
    // nothing of a file the step left as it was: the client is converted
    // again, its converted files left as they are, until none is left.
    const std::string left = stamped && before != 'B' ? glClientFileLeft(glClientPath()) : std::string();
    if (!left.empty()) {
      log->writeLine(fmt("KLD data for KLD client %ld was converted in part: %s and the files left with it are "
                         "converted now.",
                         static_cast<long>(n), left.c_str()));
    }
    const bool resumed = before == 'B' || !left.empty();
    if (stamped && !resumed) {
      // Converted before (by the interrupted run this one resumes, or by an
      // earlier run): told, but not a message, for nothing is wrong.
      log->writeLine(fmt("KLD data for KLD client %ld has already been converted.", static_cast<long>(n)));
      // Finished in a step that was stopped later: its journal is
      // converted; the sequence maps still need what it refers to. (After
      // a step that ended, the billing step reads what it needs itself.)
      if (before == 'F' && !stepEnded) readJournalIntoMaps(n);
      continue;
    }
    if (!noteGLClient('B', n)) {
      log->writeMessage(fmt("KLD client %d could not be noted in %s; it was not converted.", n, kGLClientMarkerPath));
      continue;
    }
    boundary("client", glClientPath() + kGLLogFileName);
    if (clientLog) clientLog->writeRecord();
    clientLog.reset();
    currentGLClient() = n;
    if (!apOnly || listHasClients) readGLClientFile();
    // The client list reader may move to another client when this one
    // cannot be read; the files converted are this client's.
    glClientPath() = withSeparator(rec->clientFolder);
    currentGLClient() = n;
    if (!apOnly || logExists) readGLLogFile(false);
    ConvManager::convert();
    // A client begun before: a journal converted then is not read by the
    // converter now.
    if (resumed) readJournalIntoMaps(n);
    // Finished only with each of its files converted: a file left as it
    // was keeps the client begun (and the ledger's settings and programs
    // as they are), so that the next run converts it.
    bool whole = glClientFileLeft(glClientPath()).empty();
    for (const auto& row : fileTable) whole = whole && !row->stopped;
    retireClientVerif();
    if (whole) {
      log->writeLineF("Client %d Complete", n);
    } else {
      productDataLeft(PROD_LEDGER) = true;
      log->writeMessage(fmt("KLD client %d was not converted whole: a file of it was left as it was.  Run the "
                            "conversion again to convert it.",
                            n));
    }
    if (n < count) log->writeLine("");
    if (whole) noteGLClient('F', n);
    boundary("client done", glClientPath());
    fileTable.clear();
  }
  // Clients the list holds after those its count gives (a count cut short)
  // are reached by no pass: named in one counted line, and the ledger's
  // programs stay as they are.
  if (clients && !apOnly) {
    const int64_t held = clients->fileSize() / kGLClientRecordLength;
    int64_t uncounted = 0;
    for (int64_t n = std::max<int64_t>(count, 0) + 1; n <= held; ++n) {
      GLClientRecObj extra;
      clients->readRecord(static_cast<int>(n), &extra);
      if (!extra.isDeleted()) ++uncounted;
    }
    if (uncounted > 0) {
      log->writeMessage(fmt("The KLD client list %s holds %lld client(s) after the %d its count in %s gives; they "
                            "were not converted.  Put the right client count into %s (or restore both files from "
                            "your backup) and run the conversion again.",
                            kGLClientFileName, static_cast<long long>(uncounted), count, kGLClientIndexName,
                            kGLClientIndexName));
      productDataLeft(PROD_LEDGER) = true;
    }
  }
}

// ---- registration ------------------------------------------------------------------

void registerGLConversion() {
  ConvProduct p;
  p.code = PROD_LEDGER;
  p.logName = "KLD";
  p.makeManager = [](std::vector<std::string>* fileList, ConvLog* log) -> std::unique_ptr<ConvManager> {
    return std::make_unique<GLConvManager>(fileList, log);
  };
  p.before = [](ConvManager& manager) {
    auto& gl = static_cast<GLConvManager&>(manager);
    gl.apOnly = productStatus(PROD_LEDGER) != STAT_CONVERT && productStatus(PROD_PAYABLES) == STAT_CONVERT;
    // Settings the first page found damaged (or of a later version) are not
    // read: the run's end names them.
    bool whole = productStatus(PROD_LEDGER) != STAT_NEWER;
    configToStamp() = false;
    if (whole && (!gl.apOnly || vrFileExists(kGLConfigFileName))) {
      {
        GLCustomFileObj config(0x800);
        config.readRecord();
        whole = config.readWhole();
        // The settings keep their version-14 id until every client is
        // converted (the step's end stamps them): a client left over keeps
        // the ledger a product to convert, so that the next run finishes
        // it. A file cut short is kept as it is: what it lacks is not made
        // up.
        if (whole) {
          const GLCustomRecObj* rec = config.config();
          GLContext& c = glContext();
          c.glSwitch1 = rec->glSwitch1;
          c.glSwitch2 = rec->glSwitch2;
          c.glSwitch3 = rec->glSwitch3;
          configToStamp() = true;
        }
      }
      if (!whole) productDataLeft(PROD_LEDGER) = true;
      if (!whole && gl.log != nullptr) {
        gl.log->writeMessage(fmt("The KLD settings file %s is empty or cut short and was not converted.  "
                                 "Restore it from your backup and run the conversion again.",
                                 kGLConfigFileName));
      }
    }
    // Without the ledger's settings no client of the ledger is converted,
    // not by the accounts-payable pass either: a client converted now would
    // never again pass as version-14 data once the settings are restored.
    // Accounts payable, which works on the ledger's clients, waits with it.
    if (!whole) {
      gl.holdClients = true;
      if (gl.log != nullptr) gl.log->writeLine("No KLD client was converted.");
      if (productStatus(PROD_PAYABLES) == STAT_CONVERT) {
        productStatus(PROD_PAYABLES) = STAT_OTHERS_FIRST;
        productDataLeft(PROD_PAYABLES) = true;
        productStatusNote(PROD_PAYABLES) =
            fmt(" will not be converted. Its KLD clients cannot be converted while the KLD settings file %s is "
                "damaged.",
                kGLConfigFileName);
      }
    }
    return true;
  };
  // The marker stays (see conversion/vrglmarker.h); the run removes it
  // once every product step ended.
  p.after = [] {
    // Every client converted: the settings take the version-15 id. With
    // some left they keep their own, and the ledger its programs.
    if (configToStamp() && !productDataLeft(PROD_LEDGER)) {
      GLCustomFileObj config(0x800);
      config.readRecord();
      if (config.readWhole()) config.writeRecord();
    }
    configToStamp() = false;
    if (!noteGLClient(kGLStepEnded, kGLStepEntry)) {
      if (ConvLog* log = convLog())
        log->writeMessage(fmt("The end of the KLD step could not be noted in %s.", kGLClientMarkerPath));
    }
  };
  registerConvProduct(std::move(p));
  // Each client's verification pair is only set aside (retireClientVerif).
  registerSetAsidePairs(PROD_LEDGER, {kGLVerifFile});
  // Written in place: the settings (stamped at the step's end), the log the
  // step stamps in each live client's folder, and the client list, whose
  // folders the check of the ledger's paths before the run writes in their
  // relative form.
  registerRewrittenFiles(PROD_LEDGER, [] {
    std::vector<RewrittenFile> files = {{kGLConfigFileName, false}};
    // The list only where a client's folder is made relative.
    if (glClientListRewritten()) {
      files.push_back({kGLClientFileName, false});
      files.push_back({kGLClientIndexName, false});
    }
    if (!GLClientFileObj::exists() || !glClientListDamage().empty()) return files;
    GLClientFileObj clients(kGLClientReadFlags);
    const int count = clients.recordCount();
    for (int n = 1; n <= count; ++n) {
      if (!clients.readClient(n) || clients.client()->isDeleted()) continue;
      files.push_back({withSeparator(clients.client()->clientFolder) + kGLLogFileName, false});
    }
    return files;
  });
  // The client folders the step converts: every live client's of the list,
  // for accounts payable too whatever the ledger's own settings and
  // programs, and the data folder where the list holds no whole client
  // (the accounts-payable pass takes it for its one client).
  registerStepFiles(PROD_LEDGER, [] {
    std::vector<std::string> files;
    bool listed = false;
    if (GLClientFileObj::exists() && glClientListDamage().empty()) {
      GLClientFileObj clients(kGLClientReadFlags);
      listed = clients.fileSize() >= kGLClientRecordLength;
      const int count = listed ? clients.recordCount() : 0;
      for (int n = 1; n <= count; ++n) {
        if (!clients.readClient(n) || clients.client()->isDeleted()) continue;
        addGLBackupClientFiles(withSeparator(clients.client()->clientFolder), files);
      }
    }
    if (!listed) addGLBackupClientFiles("", files);
    return files;
  });
}

}  // namespace vr
