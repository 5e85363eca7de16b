#include "conversion/vrstatus.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <set>

#include "billing/xbapcost.h"
#include "billing/xbcustom.h"
#include "casemgmt/vlfilelist.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvfile.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrexevers.h"
#include "conversion/vrholding.h"
#include "conversion/vrrunmarker.h"
#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "core/vrdbhooks.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrctfile.h"
#include "data/vrfile.h"
#include "data/vrgenfile.h"
#include "data/vrobjstore.h"
#include "filelists/vrfilelists.h"
#include "ledgers/glclient.h"
#include "ledgers/glsettings.h"
#include "platform/vrkeptlisting.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "sysconfig/vruser.h"

namespace vr {

namespace {

struct ProductRow {
  int code;
  const char* configFile;
  const char* mainProgram;
  const char* newProgram;
  const char* id14;
  const char* id15;
};

// In the order they are evaluated.
constexpr ProductRow kRows[] = {
    {PROD_CASEMGMT, "vlo3lst.dat", "vlmain.exe", "VLNEW.EXE", "VL14", "VRXV15A"},
    {PROD_BILLING, "axcustom.dat", "xbmain.exe", "XBNEW.EXE", "ARDX14", "VRXV15"},
    {PROD_LEDGER, "k5config.dat", "glmain.exe", "GLNEW.EXE", "OLDKLD14", "VRXV15"},
    {PROD_PAYABLES, "p8config.dat", "apmain.exe", "APNEW.EXE", "OLDPVX14", "VRXV15"},
    {PROD_TRUST, "f6config.dat", "trmain.exe", "TANEW.EXE", "OLDFDX14", "VRXV15"},
};

std::vector<std::string> olderLayoutFiles(int code) {
  switch (code) {
    case PROD_CASEMGMT: return {"vlconfig.dat", "za3.lst"};
    case PROD_BILLING: return {"xbcustom.dta"};
    case PROD_LEDGER: return {"k5config.dta", "glconfig.dta", "k4config.dta"};
    case PROD_PAYABLES: return {"p8config.dta", "apconfig.dta", "p7config.dta"};
    case PROD_TRUST: return {"f6config.dta", "trconfig.dat"};
    default: return {};
  }
}

std::vector<std::string> olderIds(int code) {
  switch (code) {
    case PROD_BILLING: return {"ARDX9", "ARDX10", "ARDX11", "ARDX12"};
    case PROD_CASEMGMT: return {"VL310", "VL10b", "VL10c", "VL10d", "VL11", "VL12"};
    case PROD_LEDGER: return {"OLDKLD11", "OLDKLD12"};
    case PROD_TRUST: return {"OLDFDX10", "OLDFDX11", "OLDFDX12"};
    case PROD_PAYABLES: return {"OLDPVX11", "OLDPVX12"};
    default: return {};
  }
}

constexpr const char* kSysMainProgram = "scmain.exe";
constexpr const char* kSysNewProgram = "SCNEW.EXE";
constexpr const char* kOldestUserFile = "vrxuser.dat";
constexpr const char* kUserData = "vruser.dat";

// Case-insensitive: text begins with prefix.
bool beginsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The first 20 bytes of the file up to the first zero byte.
std::string storedConfigId(const std::string& name) {
  std::FILE* f = fopenBeneath(name, "rb");
  if (f == nullptr) return std::string();
  char bytes[20] = {};
  const size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  size_t len = 0;
  while (len < n && bytes[len] != '\0') ++len;
  return std::string(bytes, len);
}

// A folder on the way to the file (inside the data folder) that the
// account may not list or enter: what the product's files there hold, or
// whether they are there, cannot be told. Said so as the end of a sentence,
// with the rights it needs (the file's own folder read, written and
// entered, a folder above it read and entered), never taken for an empty,
// missing or unreadable file; empty when every level can be looked into.
std::string blockedFolderNote(const std::string& file) {
  const size_t cut = file.find_last_of("\\/");
  if (cut == std::string::npos || leavesDataFolder(file)) return std::string();
  const std::string folder = file.substr(0, cut);
  const BlockedFolder blocked = blockedFolderOnWay(folder);
  if (!blocked.found()) return std::string();
  auto levels = [](const std::string& path) {
    size_t n = 0;
    for (size_t i = 0; i < path.size(); ++i)
      n += path[i] != '\\' && path[i] != '/' && (i == 0 || path[i - 1] == '\\' || path[i - 1] == '/');
    return n;
  };
  const bool itsOwn = levels(blocked.place) == levels(folder);
  return fmt(
      " Its folder %s %s, so its data files cannot be checked.  Have your System Administrator give your "
      "user account permission to %s the folder %s, then run the conversion again.",
      blocked.place.c_str(), blockedFolderText(blocked).c_str(),
      itsOwn ? "read, write and enter" : "read and enter", blocked.place.c_str());
}

// Why a file the detection reads cannot be read, as the end of a sentence
// with what to do; empty when it can be.
std::string unreadableFileFault(const std::string& name) {
  std::string native;
  if (!resolveExisting(name, &native)) return std::string();
  // A link is named as a link: the conversion never reads or writes
  // through one, whatever it leads to.
  if (struct stat st; ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return "is a symbolic link, which the conversion never reads or writes through.  Put the real file in its "
           "place (or remove the link) and run the conversion again.";
  if (!isRegularFile(name))
    return "is not a file.  Put the real file in its place (restore it from your backup) and run the conversion "
           "again.";
  if (::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) != 0)
    return "cannot be read by your user account.  Have your System Administrator give your user account "
           "permission to read and change it, and run the conversion again.";
  return std::string();
}

// The leading digits of a version text as a number; 0 without digits.
int leadingNumber(const std::string& text) {
  int n = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) break;
    n = n * 10 + (c - '0');
    if (n > 100000) break;
  }
  return n;
}

// An id of a later version: the version-15 id's letters (id15 without its
// number, "VRXV") followed by a number above 15.
bool isLaterId(const std::string& stored, const std::string& id15) {
  size_t letters = 0;
  while (letters < id15.size() && std::isdigit(static_cast<unsigned char>(id15[letters])) == 0) ++letters;
  if (!beginsWith(stored, id15.substr(0, letters))) return false;
  const std::string rest = stored.substr(letters);
  if (rest.empty() || std::isdigit(static_cast<unsigned char>(rest[0])) == 0) return false;
  return leadingNumber(rest) > 15;
}

bool eitherIsNew(const std::string& mainProgram, const std::string& newProgram) {
  return isNewExe(mainProgram) || isNewExe(newProgram);
}

// Statuses that say the product's data is there.
bool hasData(int status) {
  return status == STAT_NO_V15 || status == STAT_CONVERTED || status == STAT_CONVERT ||
         status == STAT_OTHERS_FIRST || status == STAT_NEWER;
}

// A product whose step a stopped run began is converted again: the step may
// have stamped its id before every file was converted. Without a version-15
// program it cannot be, and says so.
void applyRunMarker(int code, int* status, const std::string& mainProgram, const std::string& newProgram) {
  if (!hasData(*status) || !productInProgress(code)) return;
  *status = eitherIsNew(mainProgram, newProgram) ? STAT_CONVERT : STAT_NO_V15;
}

bool installedByStatus(int productCode) { return hasData(productStatus(productCode)); }

// The product's own data files (data halves of its c-tree pairs) in the
// data folder. System Configuration goes by its access file, which no other
// product makes; case management by the system files its list always holds.
std::vector<std::string> ownDataFiles(int code) {
  FileNameList pairs;
  switch (code) {
    case PROD_BILLING: XBCtreeFiles(pairs); break;
    case PROD_LEDGER:
      GLCtreeFiles(pairs);
      pairs.emplace_back(kGLClientFileName);
      break;
    case PROD_PAYABLES: APCtreeFiles(pairs); break;
    case PROD_TRUST: TRCtreeFiles(pairs); break;
    case PROD_CASEMGMT:
      // In the system files' folder, where the default list keeps them.
      for (const std::string& base : vlSystemFileNames()) pairs.push_back("VLSYSTEM\\" + base + ".dat");
      break;
    case PROD_SYSCONFIG: pairs.emplace_back("vraccess.dat"); break;
    default: break;
  }
  std::vector<std::string> data;
  for (const std::string& name : pairs)
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dat") == 0) data.push_back(name);
  return data;
}

// The first of the product's data files found, as named on disk; empty when
// none is there.
std::string dataFileFound(int code) {
  for (const std::string& name : ownDataFiles(code))
    if (vrFileExists(name.c_str())) return nameOnDisk(name);
  return std::string();
}

// A product whose settings or list file is missing (or empty, for the list)
// while its data is here: its data cannot be converted without the file,
// and taken for "not found" its new programs would replace the ones that
// read that data. Held, with the file named.
void holdWithoutFile(int code, int* status, const char* kind, const std::string& file, const char* state) {
  if (*status != STAT_NO_DATA && *status != STAT_OLD_PROGRAMS) return;
  if (dataFileFound(code).empty()) return;
  *status = STAT_NEWER;
  productStatusNote(code) = fmt(" will not be converted. Its %s %s is %s.  Restore it from your backup and run the "
                                "conversion again.",
                                kind, file.c_str(), state);
}

// The data files (".dat") of the c-tree pairs the product's step opens with
// their indexes (not those it only sets aside), relative to the data folder: the ledger's and accounts
// payable's in each live client's folder (accounts payable's in the data
// folder where the list holds no client), case management's as its file
// list names them, with the system files its step converts besides and the
// document archives.
std::vector<std::string> pairedDataFiles(int code) {
  FileNameList pairs;
  auto inEachClientFolder = [&](void (*files)(FileNameList&), bool dataFolderWithoutClients) {
    FileNameList names;
    files(names);
    bool anyClient = false;
    eachStoredGLClientFolder(kGLClientReadFlags, [&](long, const std::string& folder) {
      anyClient = true;
      std::string prefix = folder;
      if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
      for (const std::string& name : names) pairs.push_back(prefix + name);
      return true;
    });
    if (!anyClient && dataFolderWithoutClients) pairs.insert(pairs.end(), names.begin(), names.end());
  };
  switch (code) {
    case PROD_SYSCONFIG: SCCtreeFiles(pairs); break;
    case PROD_BILLING:
      XBCtreeFiles(pairs);
      // The cost link file under its old name: the step renames the pair.
      pairs.push_back(std::string(kOldAPCostFileName) + ".dat");
      break;
    case PROD_LEDGER: inEachClientFolder(&GLCtreeFiles, false); break;
    case PROD_PAYABLES: inEachClientFolder(&APCtreeFiles, true); break;
    case PROD_TRUST: TRCtreeFiles(pairs); break;
    case PROD_CASEMGMT:
      if (const VLFileListObj* list = vlFileList()) {
        for (int j = 0; j < list->aopCount(); ++j) {
          for (int k = 0; k < list->aopFileCnt(j); ++k) {
            const std::string name = list->aopFullName(j, k);
            if (!name.empty() && !leavesDataFolder(name)) pairs.push_back(name + ".dat");
          }
        }
      }
      for (const char* base : {"vlxref", "vlimptfm", "vlimpdfn"}) pairs.push_back(std::string("vlsystem\\") + base + ".dat");
      for (int n = 1; n <= ObjectStore::kLastFileNo; ++n) pairs.push_back(fmt("%s%d.dat", kVLArchiveStem, n));
      break;
    default: break;
  }
  // A pair the step only sets aside (a verification journal) is never
  // opened: whatever it holds, or lacks, it is no reason to hold the product.
  std::vector<std::string> data;
  for (const std::string& name : pairs)
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dat") == 0 && !setAsideOnly(name))
      data.push_back(name);
  return data;
}

// A product whose settings (or list, or user file) say it is converted
// while one of its data files still holds an earlier version's definition:
// a step that stamps its settings before it converts its files left that
// file as it was (no new file could be made). The product is converted
// again: its step leaves what it converted alone and finishes the rest.
// Without a version-15 program it cannot be, and says so. Reads each data
// file's stored definition alone (its header and definition resource).
void applyOlderDataFiles(int code, int* status, const std::string& mainProgram, const std::string& newProgram) {
  if (*status != STAT_CONVERTED) return;
  for (const std::string& data : pairedDataFiles(code)) {
    // A client folder outside the data folder is the run's to refuse; what
    // it holds is never read here.
    if (leavesDataFolder(data) || !pathExists(data) || !isRegularFile(data) || !holdsOlderDefinition(data))
      continue;
    *status = eitherIsNew(mainProgram, newProgram) ? STAT_CONVERT : STAT_NO_V15;
    return;
  }
}

// True when the pair of data (with its index missing) is one a file swap
// or a rename of the product's step left half done, which the step itself
// completes: a "_14" or "_15" pair still beside it, or the cost link file
// whose rename a stopped billing step began ("axp8cost.dat" moved, its
// index still under the old name).
bool halfRenamedPair(int code, const std::string& data) {
  const std::string base = data.substr(0, data.size() - 4);
  for (const char* suffix : {kOldPairSuffix, kNewPairSuffix})
    for (const char* ext : {".dat", ".idx"})
      if (pathExists(base + suffix + ext)) return true;
  return code == PROD_BILLING && productInProgress(PROD_BILLING) && sameNameNoCase(base, kAPCostFileName) &&
         pathExists(std::string(kOldAPCostFileName) + ".idx");
}

// The first data file of the product whose index beside it is missing, no
// file, empty, cut short, damaged in its header or in a page past it, as a
// sentence with what to do; empty when every data file present has a sound
// index.
std::string damagedIndexPair(int code) {
  std::set<std::string> listable;
  for (const std::string& data : pairedDataFiles(code)) {
    const size_t cut = data.find_last_of("\\/");
    if (cut != std::string::npos && listable.count(data.substr(0, cut)) == 0) {
      const std::string why = blockedFolderNote(data);
      if (!why.empty()) return why;
      listable.insert(data.substr(0, cut));
    }
    if (!pathExists(data) || !isRegularFile(data)) continue;
    const std::string index = data.substr(0, data.size() - 4) + ".idx";
    std::string state;
    struct stat indexStat {};
    std::string indexNative;
    const bool indexSeen = resolveExisting(index, &indexNative) && ::stat(indexNative.c_str(), &indexStat) == 0;
    if (!pathExists(index)) {
      if (halfRenamedPair(code, data)) continue;
      state = "is missing";
    } else if (!isRegularFile(index)) {
      state = "is not a file";
    } else if (!indexSeen) {
      // Not looked at: the write check names what the account may not do.
      continue;
    } else if (indexStat.st_size <= 0) {
      state = "is empty";
    } else {
      std::string native;
      // One the account may not read is the write check's to name.
      if (resolveExisting(index, &native) && ::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) != 0) continue;
      state = ctIndexHeaderFault(index);
      // Its header sound, a page further in may still be damaged: the
      // engine's open would stop the step there. An index outside the data
      // folder is the run's to refuse, never opened here.
      if (state.empty() && !leavesDataFolder(index)) state = ctIndexPagesFault(index);
      if (state.empty()) continue;
    }
    return fmt(" Its data file %s cannot be opened: its index %s %s.  Restore both from your backup and run the "
               "conversion again.",
               nameOnDisk(data).c_str(), pathExists(index) ? nameOnDisk(index).c_str() : index.c_str(), state.c_str());
  }
  return std::string();
}

struct UserFileLook {
  bool opened = false;
  int error = 0;
  int sysiocod = 0;  // the system's error of a failed open
  bool version14 = false;
  bool converted = false;
  std::string defVersion;
};

// The engine's answer to a write or a new file that did not fit.
constexpr int kEngineNoSpace = 36;

// Why the user file could not be opened, with what to do, from the
// system's error of the failed open (0: the engine's own refusal).
std::string userFileOpenCause(int sysiocod) {
  // The engine reaches its index files through the process's own file
  // descriptors as the system lists them under /proc.
  if (::access("/proc/self/fd", F_OK) != 0)
    return "  The system's process file system (/proc) is not mounted here, and the database engine needs it to "
           "open its files.  Run the conversion on a system where /proc is mounted.";
  // A folder (or anything else) in the place of either file: named, not
  // left to the system's words.
  for (const char* name : {"vruser.dat", "vruser.idx"})
    if (pathExists(name) && !isRegularFile(name))
      return fmt("  %s is not a file.  Put the real file in its place (restore vruser.dat and vruser.idx from your "
                 "backup) and start the conversion again.",
                 nameOnDisk(name).c_str());
  for (const char* name : {"vruser.dat", "vruser.idx"}) {
    std::string native;
    if (resolveExisting(name, &native) && ::faccessat(AT_FDCWD, native.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
      sysiocod = EACCES;
  }
  if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) sysiocod = EACCES;
  switch (sysiocod) {
    case 0:
      return "  The user file vruser.dat or its index vruser.idx is damaged.  Restore both from your backup and "
             "start the conversion again.";
    case EACCES:
    case EPERM:
    case EROFS:
      return "  Your user account may not read and change the user file vruser.dat and its index vruser.idx, or "
             "may not make files in the data folder.  Have your System Administrator give your user account that "
             "permission, then start the conversion again.";
    default:
      return fmt("  The system refused to open it: %s (system error %d).", std::strerror(sysiocod), sysiocod);
  }
}

// Reads the user file's version without changing the file: opened through
// the definition it stores, never through the compiled layout (which would
// store itself into a file whose version is not yet known).
UserFileLook lookAtUserFile() {
  UserFileLook look;
  {
    GenericCtFileObj file(kUserFileName, nullptr, CTF_QUIET);
    look.opened = file.isOpen();
    look.error = file.ctErr;
    int16_t uerr = 0, isam = 0, sysiocod = 0;
    if (!look.opened && dbEngineErrors(&uerr, &isam, &sysiocod)) look.sysiocod = sysiocod;
    if (look.opened) {
      // Version-14 data: the id is "VRXV14" exactly (case counts).
      look.version14 = userVersionId(file) == "VRXV14";
      if (!look.version14) {
        look.converted = userSignatureCheck(file, nullptr);
        look.defVersion = file.definition()->getVersion();
      }
    }
  }
  // The next generic open of the user file reads its definition afresh: the
  // conversion is about to change it.
  GenericFileDefMap::instance().replace(kUserFileName, std::make_unique<GenericFileDefObj>());
  return look;
}

// Products whose data this run must not convert although their statuses
// say it would: a product whose delivered program file is not a version-15
// one, and the ledger whose client list cannot be walked (missing, damaged
// or unreadable). Accounts payable works on the ledger's clients and waits
// with them.
void holdWhatCannotConvert() {
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST}) {
    int& status = productStatus(code);
    if (status != STAT_CONVERT && status != STAT_NO_V15) continue;
    const std::string why = unfitNewProgram(code);
    if (why.empty()) continue;
    status = STAT_NO_V15;
    productStatusNote(code) = " will not be converted." + why;
  }
  const bool ledgerToConvert = productStatus(PROD_LEDGER) == STAT_CONVERT;
  // A settings or log file the product's step rewrites that is no file or
  // cannot be read would stop the step half way: named now instead.
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST}) {
    int& status = productStatus(code);
    if (status != STAT_CONVERT) continue;
    for (const RewrittenFile& file : rewrittenFiles(code)) {
      const std::string& name = file.name;
      if (const std::string blocked = blockedFolderNote(name); !blocked.empty()) {
        status = STAT_NEWER;
        productStatusNote(code) = " will not be converted." + blocked;
        break;
      }
      const std::string fault = unreadableFileFault(name);
      if (fault.empty()) continue;
      status = STAT_NEWER;
      productStatusNote(code) = " will not be converted. Its file " + nameOnDisk(name) + " " + fault;
      break;
    }
  }
  // Each step opens the product's data files with their indexes: a data
  // file whose index is missing, empty, cut short, no file, damaged in its
  // header or in a page past it stops the open. The pair is damaged; named
  // now instead.
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST}) {
    int& status = productStatus(code);
    if (status != STAT_CONVERT) continue;
    const std::string why = damagedIndexPair(code);
    if (why.empty()) continue;
    status = STAT_NEWER;
    productStatusNote(code) = " will not be converted." + why;
  }
  GLClientListFault fault = GLClientListFault::kNone;
  std::string damage = glClientListDamage(&fault);
  int& ledger = productStatus(PROD_LEDGER);
  // The ledger's programs and client list without its settings: the
  // settings are missing, not the ledger.
  if ((ledger == STAT_NO_DATA || ledger == STAT_OLD_PROGRAMS) && pathExists(kGLClientFileName) &&
      !pathExists(kGLConfigFileName)) {
    ledger = STAT_NEWER;
    productStatusNote(PROD_LEDGER) = fmt(" will not be converted. Its settings file %s is missing.  Restore it from "
                                         "your backup and run the conversion again.",
                                         kGLConfigFileName);
  }
  const bool ledgerData = ledger == STAT_CONVERT || ledger == STAT_NO_V15;
  // The ledger's own data is walked through its client list alone: without
  // one not a client (the data folder's own included) would be converted.
  // (The accounts-payable pass of a ledger converted before takes the data
  // folder for its one client.)
  if (damage.empty() && ledgerData && !pathExists(kGLClientFileName)) {
    damage = fmt(" %s is missing.", kGLClientFileName);
    fault = GLClientListFault::kDamaged;
  }
  if (!damage.empty() && ledgerData) {
    ledger = STAT_NEWER;
    const std::string advice =
        fault == GLClientListFault::kUnreadable
            ? fmt("  Have your System Administrator give your user account permission to read and change %s and "
                  "%s, and run the conversion again.",
                  kGLClientFileName, kGLClientIndexName)
        : !pathExists(kGLClientFileName)
            ? fmt("  Restore %s and %s from your backup, and run the conversion again.", kGLClientFileName,
                  kGLClientIndexName)
            : fmt("  Put the right client count into %s or restore %s and %s from your backup, and run the "
                  "conversion again.",
                  kGLClientIndexName, kGLClientFileName, kGLClientIndexName);
    productStatusNote(PROD_LEDGER) = std::string(" will not be converted. Its client list ") +
                                     (fault == GLClientListFault::kUnreadable ? "cannot be read:" : "is damaged:") +
                                     damage + advice;
  }
  // Billing integrated with a ledger client finds that client's journal
  // through the list: converted without it, its counters could not pass
  // what the journal refers to.
  int& billing = productStatus(PROD_BILLING);
  if (!damage.empty() && billing == STAT_CONVERT && usesLedgerClients(PROD_BILLING)) {
    billing = STAT_OTHERS_FIRST;
    productStatusNote(PROD_BILLING) =
        " will not be converted. It is integrated with a KLD client, whose data cannot be found while the KLD "
        "client list is " +
        std::string(fault == GLClientListFault::kUnreadable ? "unreadable:" : "damaged:") + damage +
        "  Once the KLD client list is put right, run the conversion again.";
  }
  // Billing integrated with a ledger client reads the ledger's settings and
  // that client's log (its account format) in its step, which in a whole
  // run follows the ledger's: while the ledger's own data is held, they are
  // missing or of version 14, and the step would stop on them mid-run.
  if (billing == STAT_CONVERT && (leftUnconverted(ledger) || ledger == STAT_NO_V15) &&
      usesLedgerClients(PROD_BILLING)) {
    billing = STAT_OTHERS_FIRST;
    productStatusNote(PROD_BILLING) =
        " will not be converted. It is integrated with a KLD client, whose data cannot be converted now (see the "
        "KLD line).  Once KLD is put right, run the conversion again.";
  }
  // Trust accounting's step is preceded by the billing step, which
  // converts the billing data: while billing is held for its own files or
  // its programs (its data here, its version-15 program not), that step
  // would convert (or stop on) what billing holds.
  int& trust = productStatus(PROD_TRUST);
  if (trust == STAT_CONVERT && (leftUnconverted(billing) || billing == STAT_NO_V15)) {
    trust = STAT_OTHERS_FIRST;
    productStatusNote(PROD_TRUST) =
        " will not be converted. It works on the Ardox data, which cannot be converted now (see the Ardox line).  "
        "Once Ardox is put right, run the conversion again.";
  }
  // Trust accounting integrated with a ledger client reads the ledger's
  // settings and that client's log (found through the client list) in
  // their version-15 form in its step: while the ledger's data is held or
  // its list cannot be walked, they are of version 14 or missing, and the
  // step would stop on them mid-run.
  if (trust == STAT_CONVERT && (!damage.empty() || leftUnconverted(ledger) || ledger == STAT_NO_V15) &&
      usesLedgerClients(PROD_TRUST)) {
    trust = STAT_OTHERS_FIRST;
    // (A ledger converted before is not on the first page: its list is
    // named here.)
    productStatusNote(PROD_TRUST) =
        damage.empty() || ledgerData
            ? " will not be converted. It is integrated with a KLD client, whose data cannot be converted now "
              "(see the KLD line).  Once KLD is put right, run the conversion again."
            : std::string(" will not be converted. It is integrated with a KLD client, whose data cannot be "
                          "found while the KLD client list is ") +
                  (fault == GLClientListFault::kUnreadable ? "unreadable:" : "damaged:") + damage +
                  "  Once the KLD client list is put right, run the conversion again.";
  }
  int& payables = productStatus(PROD_PAYABLES);
  if (payables != STAT_CONVERT) return;
  std::string held;
  if (!damage.empty()) {
    held = " will not be converted. Its KLD clients cannot be converted while the KLD client list is " +
           std::string(fault == GLClientListFault::kUnreadable ? "unreadable:" : "damaged:") + damage +
           "  Once KLD is converted, run the conversion again.";
  } else if (ledger == STAT_NO_V15 && !unfitNewProgram(PROD_LEDGER).empty()) {
    held = " will not be converted. Its KLD clients cannot be converted while KLD is not." +
           unfitNewProgram(PROD_LEDGER);
  } else if ((ledgerToConvert && ledger != STAT_CONVERT) || ledger == STAT_NEWER || ledger == STAT_NO_V15) {
    // A pass over the ledger's clients would stamp their logs: the ledger's
    // own conversion would later take them for converted.
    held = " will not be converted. Its KLD clients cannot be converted while KLD is not.  Once KLD is converted, "
           "run the conversion again.";
  }
  if (held.empty()) return;
  payables = STAT_OTHERS_FIRST;
  productStatusNote(PROD_PAYABLES) = held;
}

}  // namespace

bool isOldData(int productCode, const std::string& storedId) {
  for (const std::string& id : olderIds(productCode)) {
    if (beginsWith(storedId, id)) return true;
  }
  return false;
}

bool hasOldFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!name.empty() && vrFileExists(name.c_str())) return true;
  }
  return false;
}

std::vector<StatusFile> productStatusFiles(int productCode) {
  std::vector<StatusFile> files;
  for (const ProductRow& row : kRows) {
    if (row.code != productCode) continue;
    files.push_back({row.configFile, StatusFileRole::kSettings});
    files.push_back({row.mainProgram, StatusFileRole::kMainProgram});
    files.push_back({row.newProgram, StatusFileRole::kNewProgram});
  }
  if (productCode == PROD_SYSCONFIG) {
    files.push_back({kUserData, StatusFileRole::kSettings});
    files.push_back({kSysMainProgram, StatusFileRole::kMainProgram});
    files.push_back({kSysNewProgram, StatusFileRole::kNewProgram});
  }
  if (productCode == PROD_LEDGER) {
    files.push_back({kGLClientFileName, StatusFileRole::kList});
    files.push_back({kGLClientIndexName, StatusFileRole::kList});
  }
  return files;
}

void setSystemStats(int productCode, int* status, const std::string& configFile, const std::string& mainProgram,
                    const std::string& newProgram, const std::string& id14, const std::string& id15) {
  VR_TRACE("setSystemStats");
  if (status == nullptr || configFile.empty() || mainProgram.empty() || newProgram.empty() || id14.empty() ||
      id15.empty()) {
    return;
  }
  if (productCode != PROD_BILLING && productCode != PROD_CASEMGMT && productCode != PROD_LEDGER &&
      productCode != PROD_TRUST && productCode != PROD_PAYABLES) {
    return;
  }
  const std::vector<std::string> older = olderLayoutFiles(productCode);
  // The billing settings as a rewrite stopped by a kill left them: the file
  // that holds them whole carries the id, so that the rewrite is resumed.
  const std::string config = productCode == PROD_BILLING && sameNameNoCase(configFile, kCustomFileName)
                                 ? billingSettingsFile()
                                 : configFile;
  if (vrFileExists(config.c_str())) {
    std::string stored;
    if (productCode == PROD_CASEMGMT) {
      // A list that is no file or that the account may not read is named
      // for what it is; one it may not change, only where this run's step
      // stamps it (below).
      const std::string fault = unreadableFileFault(config);
      std::string native;
      const bool unchangeable = fault.empty() && resolveExisting(config, &native) &&
                                ::faccessat(AT_FDCWD, native.c_str(), W_OK, AT_EACCESS) != 0;
      if (!fault.empty()) {
        *status = STAT_NEWER;
        productStatusNote(productCode) = " will not be converted. Its file list " + nameOnDisk(config) + " " + fault;
        return;
      }
      // An empty list holds no id: the list's reader would write the
      // default version-15 list in its place, and the data it left behind
      // would be taken for converted. Without case-management data it is
      // as if there were no list.
      if (fileSizeNoOpen(config.c_str()) == 0) {
        if (hasOldFiles(older)) {
          *status = STAT_OTHERS_FIRST;
        } else if (!vrFileExists(mainProgram.c_str()) && !vrFileExists(newProgram.c_str())) {
          *status = STAT_NOT_INSTALLED;
        } else {
          *status = eitherIsNew(mainProgram, newProgram) ? STAT_NO_DATA : STAT_OLD_PROGRAMS;
        }
        holdWithoutFile(productCode, status, "file list", nameOnDisk(config), "empty");
        return;
      }
      // The catalogue stays for the case-management step of the run. Its
      // id follows the one rule the list's reader applies: what the reader
      // does not take whole is never converted (nor written back).
      // A damaged list is told on the first page and at the run's end (the
      // note below), not by an error report that would end the program
      // before anything else is converted.
      auto list = std::make_unique<VLFileListObj>(std::string(), false);
      stored = list->versionId();
      const bool valid = list->isValid();
      const bool damaged = list->isDamaged();
      setVLFileList(std::move(list));
      if (valid) {
        if (VLFileListObj::versionOfId(stored) == 15) {
          *status = STAT_CONVERTED;
        } else {
          *status = eitherIsNew(mainProgram, newProgram) ? STAT_CONVERT : STAT_NO_V15;
        }
        applyOlderDataFiles(productCode, status, mainProgram, newProgram);
        applyRunMarker(productCode, status, mainProgram, newProgram);
        if (*status == STAT_CONVERT && unchangeable) {
          *status = STAT_NEWER;
          productStatusNote(productCode) =
              " will not be converted. Its file list " + nameOnDisk(config) +
              " cannot be changed by your user account.  Have your System Administrator give your user account "
              "permission to read and change it, and run the conversion again.";
        }
        return;
      }
      if (!damaged && isOldData(productCode, stored)) {
        *status = STAT_OTHERS_FIRST;
        return;
      }
      *status = STAT_NEWER;
      productStatusNote(productCode) =
          damaged ? fmt(" will not be converted. Its file list %s is damaged.", configFile.c_str())
                  : fmt(" will not be converted. Its file list %s has the version id \"%s\", which is neither a "
                        "Version 14 nor a Version 15 id.",
                        configFile.c_str(), stored.c_str());
      return;
    }
    // A settings file that is no file or that the account may not read has
    // no id to go by: named for what it is, not as damaged data.
    if (const std::string fault = unreadableFileFault(config); !fault.empty()) {
      *status = STAT_NEWER;
      productStatusNote(productCode) = " will not be converted. Its settings file " + configFile + " " + fault;
      return;
    }
    stored = storedConfigId(config);
    if (beginsWith(stored, id15)) {
      *status = STAT_CONVERTED;
    } else if (beginsWith(stored, id14) && productCode == PROD_BILLING &&
               fileSizeNoOpen(config.c_str()) != kCustomRecordLength14) {
      // The version-14 settings are one record of a fixed size: one cut
      // short or grown cannot be converted.
      *status = STAT_NEWER;
      productStatusNote(productCode) =
          fmt(" will not be converted. Its settings file %s is damaged: it holds %.0f bytes where Version 14 keeps "
              "%d.  Restore it from your backup and run the conversion again.",
              configFile.c_str(), fileSizeNoOpen(config.c_str()), kCustomRecordLength14);
      return;
    } else if (beginsWith(stored, id14)) {
      *status = eitherIsNew(mainProgram, newProgram) ? STAT_CONVERT : STAT_NO_V15;
    } else if (isOldData(productCode, stored)) {
      *status = STAT_OTHERS_FIRST;
    } else {
      *status = STAT_NEWER;
      // Only an id of the version-15 form with a higher number is a later
      // version; no id, a cut or changed one, or one of no known form is a
      // damaged settings file, named as such.
      if (!isLaterId(stored, id15))
        productStatusNote(productCode) =
            " will not be converted. Its settings file " + configFile + " is empty or damaged.";
    }
  } else if (hasOldFiles(older)) {
    *status = STAT_OTHERS_FIRST;
  } else if (!vrFileExists(mainProgram.c_str()) && !vrFileExists(newProgram.c_str())) {
    *status = STAT_NOT_INSTALLED;
  } else {
    *status = eitherIsNew(mainProgram, newProgram) ? STAT_NO_DATA : STAT_OLD_PROGRAMS;
  }
  applyOlderDataFiles(productCode, status, mainProgram, newProgram);
  applyRunMarker(productCode, status, mainProgram, newProgram);
  if (!vrFileExists(config.c_str()))
    holdWithoutFile(productCode, status, productCode == PROD_CASEMGMT ? "file list" : "settings file", configFile,
                    "missing");
}

int initStats() {
  VR_TRACE("initStats");
  // Every product's files are looked for, most of them in the data folder:
  // a folder of many files is read once for the names missing in it, not
  // once per name (read again where it changed).
  const FolderListingScope listings;
  resetProductStatuses();
  int& sys = productStatus(PROD_SYSCONFIG);
  sys = STAT_NOT_INSTALLED;

  if (vrFileExists(kOldestUserFile)) {
    int64_t size = 0;
    {
      MainFileObj plain(kOldestUserFile, FF_SHARED | FF_READ_ONLY);
      size = plain.isOpen() ? plain.fileSize() : 0;
    }
    if (size > 10) {
      sys = STAT_OTHERS_FIRST;
    } else {
      vrRemoveConv(kOldestUserFile, 0, false);
    }
  }

  if (sys == STAT_NOT_INSTALLED) {
    if (vrFileExists(kUserData)) {
      const UserFileLook look = lookAtUserFile();
      if (!look.opened) {
        char text[128];
        std::snprintf(text, sizeof text, "Error opening vruser14.dat (%d). The conversion can't proceed.",
                      look.error);
        MessageBoxRequest box;
        box.kind = 0;
        box.text = text;
        // No room for what the open makes: the disk is named, not the file.
        if (look.error == kEngineNoSpace || isDiskFullError(look.sysiocod))
          box.text = "vruser14.dat could not be opened, so the conversion can't proceed.  " +
                     diskFullText("", "start the conversion again") + "  Nothing was converted.";
        else
          box.text += userFileOpenCause(look.sysiocod);
        box.style = MB_OK;
        ui().messageBox(box);
        return 0;
      }
      if (look.version14) {
        sys = eitherIsNew(kSysMainProgram, kSysNewProgram) ? STAT_CONVERT : STAT_NO_V15;
      } else if (look.converted) {
        sys = STAT_CONVERTED;
      } else {
        sys = leadingNumber(look.defVersion) > 15 ? STAT_NEWER : STAT_OTHERS_FIRST;
      }
    } else if (!vrFileExists(kSysMainProgram) && !vrFileExists(kSysNewProgram)) {
      sys = STAT_NOT_INSTALLED;
    } else {
      sys = eitherIsNew(kSysMainProgram, kSysNewProgram) ? STAT_NO_DATA : STAT_OLD_PROGRAMS;
    }
  }
  applyOlderDataFiles(PROD_SYSCONFIG, &sys, kSysMainProgram, kSysNewProgram);
  applyRunMarker(PROD_SYSCONFIG, &sys, kSysMainProgram, kSysNewProgram);
  if (!vrFileExists(kUserData)) holdWithoutFile(PROD_SYSCONFIG, &sys, "user file", kUserData, "missing");

  for (const ProductRow& row : kRows) {
    setSystemStats(row.code, &productStatus(row.code), row.configFile, row.mainProgram, row.newProgram, row.id14,
                   row.id15);
  }
  holdWhatCannotConvert();
  setProductInstalled(&installedByStatus);
  return 1;
}

void noteInstalledProducts() {
  VR_TRACE("noteInstalledProducts");
  const FolderListingScope listings;
  // The products' rows alone: System Configuration always takes part in a
  // backup, and its row may tell the user things the restore may mend.
  for (const ProductRow& row : kRows) {
    setSystemStats(row.code, &productStatus(row.code), row.configFile, row.mainProgram, row.newProgram, row.id14,
                   row.id15);
  }
  holdWhatCannotConvert();
  // The catalogue read for the decision is not kept: the restore may replace
  // its file, and the status detection after it reads the file again.
  setVLFileList(nullptr);
  setProductInstalled(&installedByStatus);
}

}  // namespace vr
