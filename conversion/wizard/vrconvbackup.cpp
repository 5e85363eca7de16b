#include "conversion/wizard/vrconvbackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>

#include "casemgmt/vlfilelist.h"
#include "conversion/vrconvfile.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrholding.h"
#include "conversion/vrprecheck.h"
#include "core/arq/arqengine.h"
#include "core/vrbeneath.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "filelists/vrfilelists.h"
#include "ledgers/glclient.h"
#include "platform/vrpath.h"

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
      GLClientFileObj clients(kGLClientReadFlags);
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
  // Every other file of the firm's that a step of this run writes,
  // replaces, renames, moves or removes, as the run's own list of what it
  // touches says (a step that runs for another product among them: billing's
  // renames payables' cost link for trust accounting): no step changes a
  // file the backup left out. Counted in no product's slot.
  for (const RunFileUse& use : runFileUses()) {
    if (!use.backedUp || (!use.writes && !use.moves)) continue;
    std::string name = use.path;
    std::replace(name.begin(), name.end(), '/', '\\');
    list.push_back(std::move(name));
  }
  // (Nothing to convert: the header member alone.)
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

int16_t Conv_Restore::cleanUp() {
  const int16_t r = Restore::cleanUp();
  if (restoring() && !failed_) {
    setAsideRunFiles();
    // The messages an interrupted run kept describe the data the restore
    // has just replaced: the run that converts the restored data tells its
    // own.
    removeRunMessages();
  }
  return r;
}

namespace {

std::string lowerName(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isRegularFile(const std::string& name) {
  const std::string native = resolvePath(name);
  struct stat st;
  return !native.empty() && ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Files the conversion renames: the name before and the name after.
struct RunRename {
  const char* before;
  const char* after;
};
constexpr RunRename kRunRenames[] = {{"p8axcost", "axp8cost"}};

// A folder's files by their names in lower case, and the folder as it is
// named on disk (with its separator, "" for the data folder).
struct FolderNames {
  std::string prefix;
  std::unordered_map<std::string, std::string> leaves;
};

FolderNames listFolder(const std::string& folder) {
  FolderNames out;
  std::string native = ".";
  if (!folder.empty()) {
    out.prefix = nameOnDisk(folder);
    native = resolvePath(out.prefix);
    out.prefix += '\\';
  }
  if (DIR* d = native.empty() ? nullptr : ::opendir(native.c_str())) {
    while (dirent* de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n == "." || n == "..") continue;
      // The names looked up are in lower case: that name itself where it
      // is there, else the first in byte order of the names alike.
      const std::string key = lowerName(n);
      auto [it, added] = out.leaves.emplace(key, n);
      if (!added && it->second != key && (n == key || n < it->second)) it->second = n;
    }
    ::closedir(d);
  }
  return out;
}

}  // namespace

void Conv_Restore::setAsideRunFiles() {
  VR_TRACE("Conv_Restore::setAsideRunFiles");
  std::set<std::string> inArchive;
  for (const std::string& e : entryNames()) inArchive.insert(lowerName(e));
  // Each folder of the entries is read once: every name is looked up in
  // its listing, never by a search of the folder per name.
  std::map<std::string, FolderNames> folders;
  std::vector<std::string> aside;
  std::set<std::string> seen;
  auto consider = [&](const std::string& name) {
    const std::string key = lowerName(name);
    if (inArchive.count(key) || !seen.insert(key).second) return;
    const size_t k = key.rfind('\\');
    const std::string folder = k == std::string::npos ? std::string() : key.substr(0, k);
    auto it = folders.find(folder);
    if (it == folders.end()) it = folders.emplace(folder, listFolder(folder)).first;
    const auto leaf = it->second.leaves.find(key.substr(k == std::string::npos ? 0 : k + 1));
    if (leaf == it->second.leaves.end()) return;
    const std::string onDisk = it->second.prefix + leaf->second;
    if (isRegularFile(onDisk)) aside.push_back(onDisk);
  };
  for (const std::string& e : entryNames()) {
    const std::string n = lowerName(e);
    if (n.empty() || n[0] == '\\' || (n.size() > 1 && n[1] == ':')) continue;  // outside the data folder
    if (n.size() <= 4 || (n.compare(n.size() - 4, 4, ".dat") != 0 && n.compare(n.size() - 4, 4, ".idx") != 0))
      continue;
    const std::string base = n.substr(0, n.size() - 4);
    for (const char* suffix : {kNewPairSuffix, kOldPairSuffix})
      for (const char* ext : {".dat", ".idx"}) consider(base + suffix + ext);
  }
  for (const RunRename& r : kRunRenames) {
    const std::string before(r.before), after(r.after);
    if (!inArchive.count(before + ".dat") && !inArchive.count(before + ".idx")) continue;
    for (const char* ext : {".dat", ".idx"}) consider(after + ext);
  }
  if (aside.empty()) return;
  ConvLog log(kConvLogName, true);
  log.writeLine("");
  log.writeLine("Made by a conversion after the backup was taken, set aside into " + std::string(kHoldingFolder) +
                " by the restore:");
  for (const std::string& name : aside) {
    if (vrRemoveConv(name, RMCONV_QUIET, false))
      log.writeLine("  " + name);
    else
      log.writeMessage("  " + name + " could not be moved into " + kHoldingFolder + ".");
  }
}

namespace {

// A member's name that lies plainly below the data folder: no drive, no
// leading separator, no empty, "." or ".." component; *folder its folder
// (program form, "" for the data folder).
bool plainRelative(const std::string& name, std::string* folder) {
  if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos) return false;
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '\\' && name[i] != '/') {
      part += name[i];
      continue;
    }
    if (part.empty() || part == "." || part == "..") return false;
    part.clear();
  }
  const size_t k = name.find_last_of("\\/");
  *folder = k == std::string::npos ? std::string() : name.substr(0, k);
  return true;
}

size_t componentsOf(const std::string& programPath) {
  return 1 + static_cast<size_t>(std::count_if(programPath.begin(), programPath.end(),
                                               [](char c) { return c == '\\' || c == '/'; }));
}

// A folder of the members, opened and listed once: every spelling of each
// name by its lower-case form.
struct MembersFolder {
  int fd = -1;  // -1: each member is looked at by itself
  std::unordered_map<std::string, std::vector<std::string>> names;
  MembersFolder() = default;
  MembersFolder(const MembersFolder&) = delete;
  MembersFolder& operator=(const MembersFolder&) = delete;
  ~MembersFolder() {
    if (fd >= 0) ::close(fd);
  }

  void open(const std::string& folder) {
    fd = folder.empty() ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : openBeneath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int listed = fd < 0 ? -1 : ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
    if (d == nullptr) {
      if (listed >= 0) ::close(listed);
      if (fd >= 0) ::close(fd);
      fd = -1;
      return;
    }
    while (dirent* de = ::readdir(d)) {
      const std::string n = de->d_name;
      if (n != "." && n != "..") names[lowerName(n)].push_back(n);
    }
    ::closedir(d);
  }

  // The name on disk of leaf, as the path layer finds it: leaf itself, else
  // the first in byte order of the names alike; empty when there is none.
  std::string onDisk(const std::string& leaf) const {
    const auto it = names.find(lowerName(leaf));
    if (it == names.end()) return std::string();
    if (std::find(it->second.begin(), it->second.end(), leaf) != it->second.end()) return leaf;
    return *std::min_element(it->second.begin(), it->second.end());
  }
};

}  // namespace

std::vector<std::string> restoreNamesInTheWay(const std::string& archive) {
  VR_TRACE("restoreNamesInTheWay");
  std::vector<std::string> names;
  const int h = arqFileOpen(archive.c_str(), kArqRead);
  if (h < 0) return {};  // the restore itself says why it cannot read it
  ArqEntryInfo e;
  e.archiveHandle = h;
  // (The header member "ARQ.TMP" describes the archive: the restore never
  // writes it into the data folder.)
  for (int r = arqReadFirstEntry(&e); r == kArqOk; r = arqReadNextEntry(&e))
    if (strcasecmp(e.name, "ARQ.TMP") != 0) names.emplace_back(e.name);
  arqFileClose(h);
  // The files the restore and its clean-up write besides its members.
  for (const char* own : {"vrerror.xml", kConvLogName}) names.emplace_back(own);
  std::vector<std::string> inTheWay;
  std::set<std::string> seen;
  // What stands at one name and on its way, each place said once.
  const auto lookAt = [&](const std::string& name) {
    const InTheWay met = inTheWayAt(name);
    if (met.found()) {
      if (seen.insert("\n" + met.place).second) inTheWay.push_back(met.place + "  (" + met.what + ")");
      return met;
    }
    std::string native;
    struct stat st;
    if (resolveExisting(name, &native) && ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink > 1)
      inTheWay.push_back(toProgramPath(native) + "  (a file with more than one name)");
    return met;
  };
  // The first member of each folder is looked at by itself, its way from
  // the data folder too; a place on that way stands in the way of every
  // member of the folder and is said once. Otherwise the folder is listed
  // once, and a member that is missing there or is a file of one name
  // needs no further look: only what is something else is looked at by
  // itself, for its words.
  std::map<std::string, MembersFolder> folders;
  for (const std::string& name : names) {
    if (!seen.insert(lowerName(name)).second) continue;
    std::string folder;
    if (!plainRelative(name, &folder)) {
      lookAt(name);
      continue;
    }
    const std::string key = lowerName(folder);
    auto it = folders.find(key);
    if (it == folders.end()) {
      it = folders.try_emplace(key).first;
      const InTheWay met = lookAt(name);
      if (!met.found() || componentsOf(met.place) >= componentsOf(name)) it->second.open(folder);
      continue;
    }
    const MembersFolder& listed = it->second;
    if (listed.fd < 0) {
      lookAt(name);
      continue;
    }
    const std::string leaf = name.substr(folder.empty() ? 0 : folder.size() + 1);
    const std::string there = listed.onDisk(leaf);
    if (there.empty()) continue;
    struct stat st;
    if (::fstatat(listed.fd, there.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink == 1)
      continue;
    lookAt(name);
  }
  return inTheWay;
}

ConvBackupOutcome backupOutcome(const BackupRestore& op) {
  ConvBackupOutcome out;
  out.aborted = op.failed();
  std::string error;
  out.made = !out.aborted && BackupRestore::getBackupInfo(op.baseName() + ".arq", &error) != nullptr;
  return out;
}

}  // namespace vr
