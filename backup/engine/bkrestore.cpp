#include "backup/engine/bkrestore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlsearchset.h"
#include "filelists/vrfilelists.h"
#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "core/vrcfg.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrerradvice.h"
#include "core/vrfileiter.h"
#include "core/vrfileutil.h"
#include "core/vrfirmguard.h"
#include "core/vrworkrecord.h"
#include "ledgers/glclient.h"
#include "platform/vrfileid.h"
#include "platform/vrkeptlisting.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "sysconfig/vrconfigdb.h"
#include "sysconfig/vrfirm.h"
#include "ui/controls/ctlcore/vrdirlist.h"

namespace vr {

namespace {

// Our own error code of the restore, outside the archive engine's codes: a
// file the user's account has no permission to replace (told apart from
// -35, a file another program holds locked).
constexpr int16_t kNoPermission = -100;

// The one dialog whose controls the engine callback updates.
BackupRestore* g_target = nullptr;
// A dialog has initialised the engine.
bool g_engineOwner = false;

constexpr const char* kHeaderMember = "ARQ.TMP";
// The most the header member is read into memory for.
constexpr uint32_t kHeaderMemberLimit = 64u << 20;
// Opens the list of files after the header object in the header member.
constexpr char kFilesTag[] = "VRXFILES";
// Whether the last backup or restore begun was stopped by a full disk.
bool gStoppedByFullDisk = false;

// The case-management file list in folder ("" the data folder, else ending
// in a separator) is there and holds something: a catalogue opened over a
// missing or empty one writes the default list in its place.
bool fileListHoldsData(const std::string& folder) {
  const std::string name = folder + kVLFileListName;
  return vrFileExists(name.c_str()) && fileSizeNoOpen(name.c_str()) > 0;
}

// The engine's answer to an open that found no room for a new file.
constexpr int kEngineNoSpace = 36;
// Closes the message of a restore refused before it replaced anything.
constexpr const char* kNothingChanged = "\nNothing was restored: every file is as it was.";
// Closes it instead when the restore was to finish an interrupted one.
constexpr const char* kStillPartly =
    "\nThe restore was not finished: the data files are still partly restored, as the interrupted restore "
    "left them.";
constexpr int64_t kPumpIntervalMs = 300;
constexpr size_t kMaxProgramPath = 259;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char small[512];
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    out.clear();
  } else if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

bool ieq(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// Program path in the "\" form with no doubled separators.
std::string backslashed(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

bool hasDrive(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

// An entry name that names a place outside the data folder.
bool isAbsoluteName(const std::string& name) { return hasDrive(name) || (!name.empty() && isSep(name[0])); }

bool statNative(const std::string& programPath, struct stat* st) {
  const std::string native = resolvePath(programPath);
  return !native.empty() && ::stat(native.c_str(), st) == 0;
}

// Below the data folder never through a linked folder.
bool removeFile(const std::string& programPath) {
  return unlinkBeneath(programPath) == 0;
}

// The drive ("C:") whose VRX_DRIVE_<letter> root holds the working folder,
// or "" when none does.
std::string currentDrive() {
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return {};
  const std::string here(cwd);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string var = std::string("VRX_DRIVE_") + letter;
    const char* root = std::getenv(var.c_str());
    if (!root || !*root) continue;
    char real[4096];
    if (!::realpath(root, real)) continue;
    std::string r(real);
    if (here == r || (here.size() > r.size() && here.compare(0, r.size(), r) == 0 &&
                      (r == "/" || here[r.size()] == '/')))
      return std::string(1, letter) + ":";
  }
  return {};
}

// Writes the whole buffer; false on a write error.
bool writeAll(int fd, const char* p, size_t n) {
  requireFirm();
  return durable::writeAll(fd, p, n) == 0;
}

bool fsyncFolderOf(const std::string& native) { return durable::syncFolderOf(native) == 0; }

// Copies src to a new file beside dst (same mode), fsyncs it and renames it
// over dst. The copy never replaces dst half-written.
bool copyReplace(const std::string& src, const std::string& dst) {
  const int in = openBeneath(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  const std::string tmp = dst + ".vrtmp";
  unlinkBeneath(tmp);
  requireFirm();
  const int out = openBeneath(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t k = ::read(in, buf.data(), buf.size());
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      ok = false;
      break;
    }
    if (k == 0) break;
    if (!writeAll(out, buf.data(), static_cast<size_t>(k))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  struct stat written;
  ok = ok && ::fchmod(out, st.st_mode & 0777) == 0 && durable::syncFile(out) == 0 && ::fstat(out, &written) == 0;
  ok = (::close(out) == 0) && ok;
  // Put in place by the identity of the copy written, never what another
  // put at the work name meanwhile.
  if (ok) ok = renameWrittenBeneath(tmp, dst, written) == 0;
  if (!ok) unlinkBeneath(tmp);
  return ok && fsyncFolderOf(dst);
}

// Moves src over dst atomically: a rename, or across file systems a copy
// renamed into place. own: where given, src is moved only while its name
// holds that very file (by its identity), and *met names what stood in the
// way otherwise.
bool moveReplace(const std::string& src, const std::string& dst, const struct stat* own = nullptr,
                 InTheWay* met = nullptr) {
  const int e = own != nullptr ? renameWrittenBeneath(src, dst, *own, 0, met) : renameBeneath(src, dst);
  if (e == 0) return durable::syncRenamed(src, dst) == 0;
  if (e != EXDEV) return false;
  if (!copyReplace(src, dst)) return false;
  return durable::removeFile(src) == 0;
}

// Removes the folder name of the folder dir with everything below it,
// each entry through its folder's descriptor: a link inside is removed,
// never followed, and a link at name itself is not removed.
void removeTreeAt(int dir, const std::string& name, int depth = 0) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  const int listed = ::dup(fd);
  if (DIR* d = listed < 0 ? nullptr : ::fdopendir(listed)) {
    std::vector<std::string> names;
    while (dirent* de = ::readdir(d)) {
      const std::string n = de->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
      struct stat st;
      if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode) && depth < 64)
        removeTreeAt(fd, n, depth + 1);
      else if (!S_ISDIR(st.st_mode))
        ::unlinkat(fd, n.c_str(), 0);
    }
  } else if (listed >= 0) {
    ::close(listed);
  }
  ::close(fd);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// Removes a folder tree (the staging folder, program form) below the data
// folder; nothing outside it, and nothing when a link is on its way.
void removeTree(const std::string& programPath) {
  const std::string path = backslashed(programPath);
  const size_t k = path.rfind('\\');
  const std::string folder = k == std::string::npos ? std::string() : path.substr(0, k);
  const int dir = folder.empty() ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : openBeneath(folder, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return;
  removeTreeAt(dir, path.substr(k == std::string::npos ? 0 : k + 1));
  ::close(dir);
}

}  // namespace

std::string formatBackupDate(int64_t created) {
  const std::time_t t = static_cast<std::time_t>(created);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt("%2.2d/%2.2d/%4d   %d:%2.2d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, hour12, tm.tm_min,
             tm.tm_hour < 12 ? "AM" : "PM");
}

void BackupRestore::updateBKInfoGroupBox(BackupView* view, const ARQMetaData* header) {
  if (!view) return;
  if (header)
    view->setLastBackup(formatBackupDate(header->created), header->creator, "All Systems");
  else
    view->setLastBackup("Backup file has not been created yet.", "", "All Systems");
}

int bkProgressCallback(ArqEntryInfo* info, int event, int64_t value) {
  if (!g_target) return 0;
  return g_target->onEvent(info, event, value);
}

// ---------------------------------------------------------------------------

BackupRestore::BackupRestore(bool isRestore, BackupView* view)
    : isRestore_(isRestore), view_(view), lastPump_(nowMs()) {
  gStoppedByFullDisk = false;
}

BackupRestore::~BackupRestore() {
  VR_TRACE("BackupRestore::~BackupRestore");
  if (engineReady_) {
    g_engineOwner = false;
    arqSetCallback(kArqCallbackEvent, nullptr);
    arqSetWorkRecord(nullptr);
    const int r = arqExit();
    if (r < 0) krimpErr(static_cast<int16_t>(r), kLocEngineExit);
  }
  if (g_target == this) g_target = nullptr;
}

void BackupRestore::setBackupFileName(std::string& base) { base = "backup\\VRBACK"; }

void BackupRestore::start() {
  VR_TRACE("BackupRestore::start");
  setBackupScope();
  setBackupFileName(baseName_);
  setBackupDate();
  g_target = this;
  engineReady_ = true;
  g_engineOwner = true;
  arqSetCallback(kArqCallbackEvent, &bkProgressCallback);
  arqSetWorkRecord(workRecordName(baseName_).c_str());
  const int r = arqInit();
  if (r < 0) krimpErr(static_cast<int16_t>(r), kLocEngineInit);
  if (isRestore_ && view_ && !existingHeader_) view_->setOkButton(false, "OK");
}

bool BackupRestore::productSelected(int index) const { return index == 0 || productInstalled(index); }

double BackupRestore::diskSpaceRemaining(const std::string& folder) const {
  return getDiskSpaceRemaining(folder);
}

std::vector<std::string> BackupRestore::listedNames() const {
  std::vector<std::string> out;
  for (const auto& l : fileList_) out.push_back(l.name);
  return out;
}

// ---- scope and headers ----

bool BackupRestore::backupScope(std::array<uint32_t, kArqClientSlots>& clients) {
  VR_TRACE("BackupRestore::backupScope");
  clients.fill(0);
  // A list that cannot be walked (the account may not read it, its count
  // is wrong) holds the ledger back from the run: none of its clients is
  // changed, so none is backed up, and the list is not opened.
  if (!productInstalled(4) || !GLClientFileObj::exists() || !glClientListDamage().empty()) return false;
  GLClientFileObj file(kGLClientReadFlags);
  const int count = std::min(file.recordCount(), kArqClientSlots);
  size_t next = 0;
  for (int n = 1; n <= count; ++n) {
    if (!file.readClient(n)) continue;
    const GLClientRecObj* c = file.client();
    if (!c->clientName.empty() && c->clientName[0] == '*') continue;
    std::string folder = c->clientFolder;
    if (!folder.empty() && !isSep(folder.back())) folder += '\\';
    struct stat st;
    if (statNative(folder + "k5log.dat", &st)) clients[next++] = static_cast<uint32_t>(n);
  }
  return true;
}

void BackupRestore::setBackupScope() { backupScope(glClients_); }

ARQMetaData& BackupRestore::fillBackupInfo(ARQMetaData& out) {
  VR_TRACE("BackupRestore::fillBackupInfo");
  ARQMetaData h;
  h.clientNumbers = glClients_;
  const bool anyClient = std::any_of(glClients_.begin(), glClients_.end(), [](uint32_t n) { return n != 0; });
  bool clientLeft = false;
  if (anyClient && productInstalled(4) && GLClientFileObj::exists()) {
    GLClientFileObj file(kGLClientReadFlags);
    for (int i = 0; i < kArqClientSlots; ++i) {
      if (glClients_[i] == 0) continue;
      bool keep = file.readClient(static_cast<int>(glClients_[i]));
      std::string folder;
      if (keep) {
        const GLClientRecObj* c = file.client();
        keep = c->clientName.empty() || c->clientName[0] != '*';
        folder = c->clientFolder;
        if (!folder.empty() && !isSep(folder.back())) folder += '\\';
        struct stat st;
        keep = keep && statNative(folder + "k5log.dat", &st);
        if (keep) h.clientNames[i] = c->clientName;
      }
      if (!keep) {
        glClients_[i] = 0;
        h.clientNumbers[i] = 0;
        h.clientNames[i].clear();
        h.clientFolders[i].clear();
      } else {
        h.clientFolders[i] = folder;
        clientLeft = true;
      }
    }
  }
  for (int p : kBkProducts) h.progVers(p, "");
  h.progVers(0, "VRXV15");
  if (productInstalled(1)) h.progVers(1, "VRXV15");
  if (productInstalled(2)) h.progVers(2, "VRXV15A");
  if (productInstalled(5)) h.progVers(5, "VRXV15");
  if (productInstalled(6)) h.progVers(6, "VRXV15");
  if (clientLeft && productInstalled(4)) h.progVers(4, "VRXV15");
  out = h;
  return out;
}

void BackupRestore::readArchiveHeader() {
  std::string error;
  existingHeader_ = getBackupInfo(baseName_ + ".arq", &error, &archiveFiles_);
  archiveExists_ = existingHeader_ != nullptr;
}

void BackupRestore::setBackupDate() {
  existingHeader_.reset();
  currentHeader_ = std::make_unique<ARQMetaData>();
  fillBackupInfo(*currentHeader_);
  std::string error;
  existingHeader_ = getBackupInfo(baseName_ + ".arq", &error, &archiveFiles_);
  archiveExists_ = existingHeader_ != nullptr;
  updateBKInfoGroupBox(view_, existingHeader_.get());
}

std::string BackupRestore::entryKey(const std::string& name) {
  std::string k = lower(backslashed(name));
  size_t i = 0;
  while (i < k.size() && (k[i] == '\\' || k[i] == '.')) ++i;
  return k.substr(i);
}

std::unique_ptr<ARQMetaData> BackupRestore::getBackupInfo(const std::string& path, std::string* error,
                                                          std::optional<std::set<std::string>>* files) {
  VR_TRACE("BackupRestore::getBackupInfo");
  if (files) files->reset();
  std::string local;
  std::string& err = error ? *error : local;
  if (path.empty()) {
    err = getErrMsg(kArqNoFile);
    return nullptr;
  }
  {
    // Never waiting on a pipe another user put at its name (no archive),
    // never read through a link (below the data folder, through real
    // folders only).
    const int probe = openBeneath(path, O_RDONLY);
    if (probe < 0) {
      const int e = errno;
      if (e == ENXIO) err = getErrMsg(kArqNotArchive);
      if (e == ELOOP) {
        const std::string place = linkRefusedPlace();
        err = place.empty() || ieq(backslashed(place), backslashed(path))
                  ? std::string("it is a symbolic link, which is never read through")
                  : "it is reached through the symbolic link " + place + ", which is never read through";
      }
      return nullptr;
    }
    ::close(probe);
  }
  err.clear();
  BackupRestore* savedTarget = g_target;
  g_target = nullptr;
  const bool ownInit = !g_engineOwner;
  if (ownInit) {
    arqSetCallback(kArqCallbackEvent, &bkProgressCallback);
    const int r = arqInit();
    if (r < 0) {
      err = getErrMsg(static_cast<int16_t>(r));
      arqSetCallback(kArqCallbackEvent, nullptr);
      g_target = savedTarget;
      return nullptr;
    }
  }
  // Only read, into memory: the archive is never created, extended or
  // removed by this, and nothing is written (a full disk does not stop it).
  std::vector<uint8_t> bytes;
  int r = 0;
  {
    const int h = arqFileOpen(path.c_str(), kArqRead);
    if (h < 0) err = getErrMsg(static_cast<int16_t>(h == kArqError ? kArqNoFile : h));
    if (h >= 0) {
      ArqEntryInfo e;
      e.archiveHandle = h;
      r = arqReadFirstEntry(&e);
      while (r == kArqOk && !ieq(e.name, kHeaderMember)) r = arqReadNextEntry(&e);
      if (r == kArqOk) r = arqReadEntryData(&e, &bytes, kHeaderMemberLimit);
      // No header member: the archive describes nothing.
      if (r == kArqEndOfArchive) r = kArqReadError;
      if (r == kArqNoMemory && e.unpackedSize > kHeaderMemberLimit)
        // No description takes that much: its header is damaged, whatever
        // memory there is.
        err = fmt("its description \"%s\" claims %u bytes, far more than a description takes, so it is damaged",
                  kHeaderMember, e.unpackedSize);
      else if (r < 0)
        err = getErrMsg(static_cast<int16_t>(r));
      r = arqFileClose(h);
      if (r < 0 && err.empty()) err = getErrMsg(static_cast<int16_t>(r));
    }
  }
  if (ownInit) {
    arqSetCallback(kArqCallbackEvent, nullptr);
    r = arqExit();
    if (r < 0 && err.empty()) err = getErrMsg(static_cast<int16_t>(r));
  }
  g_target = savedTarget;
  std::unique_ptr<ARQMetaData> header;
  if (err.empty()) {
    std::FILE* f = bytes.empty() ? nullptr : ::fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) {
      err = getErrMsg(kArqReadError);
    } else {
      try {
        VrArchive ar(VrArchive::load, f, 4096);
        header.reset(ar.ReadObjectOf<ARQMetaData>());
        // The names of the files the backup wrote, after the header.
        // Nothing after the header: an archive made without the list.
        // Anything else than the list's tag there is damage.
        char tag[sizeof kFilesTag - 1];
        const size_t got = header ? ar.Read(tag, sizeof tag) : 0;
        if (got == sizeof tag && std::memcmp(tag, kFilesTag, sizeof tag) == 0) {
          std::set<std::string> names;
          const uint32_t n = ar.ReadCount();
          for (uint32_t i = 0; i < n; ++i) {
            std::string name;
            ar >> name;
            names.insert(entryKey(name));
          }
          if (files) *files = std::move(names);
        } else if (got != 0) {
          if (files) files->reset();
          err = "the list of the files it holds is damaged";
          header.reset();
        }
      } catch (const VrArchiveException&) {
        if (files) files->reset();
        err = "Exception reading header information";
        header.reset();
      }
      std::fclose(f);
    }
  }
  return header;
}

bool BackupRestore::setBackupInfo() {
  VR_TRACE("BackupRestore::setBackupInfo");
  auto h = std::make_unique<ARQMetaData>();
  fillBackupInfo(*h);
  existingHeader_ = std::move(h);
  return writeHeaderMember(false);
}

mode_t BackupRestore::listedFilesMode() const {
  // Until the list is known: its owner's alone.
  mode_t mode = fileList_.empty() ? 0 : static_cast<mode_t>(newFileMode());
  // The bits the list pass saw; a file made more private since narrows the
  // work file when the archive pass reads it.
  for (const Listed& l : fileList_)
    if (l.regular && !ieq(l.name, kHeaderMember)) mode &= l.mode;
  return mode | S_IRUSR | S_IWUSR;
}

bool BackupRestore::writeHeaderMember(bool withList) {
  // Made anew, in the data folder itself, never through a link planted at its
  // name, and as open as the files it goes into the archive with (the archive
  // takes the mode of the most private of them).
  // The name and its folder are looked up once for the removal and the
  // create: in a data folder of many files each lookup of the missing name
  // reads the folder's whole listing.
  // Made whole in memory first: the file is then written in one write.
  std::vector<uint8_t> bytes;
  bool ok = true;
  try {
    VrArchive ar(VrArchive::store, bytes);
    ar.WriteObject(existingHeader_.get());
    if (withList) {
      // What the restore proves every entry against: a damaged entry header
      // names no file the backup wrote.
      ar.Write(kFilesTag, sizeof kFilesTag - 1);
      // The regular files of the list pass: exactly what the archive pass
      // must put in (integrityCheck holds it to that).
      const auto n = std::count_if(fileList_.begin(), fileList_.end(), [](const Listed& l) { return l.regular; });
      ar.WriteCount(static_cast<uint32_t>(n));
      for (const Listed& l : fileList_)
        if (l.regular) ar << storedName(l.name);
    }
    ar.Close();
  } catch (const VrArchiveException&) {
    return false;
  }
  // Each act asked about right before it: the removal of what is there
  // (unlinkBeneath asks), the create, the write.
  removeFile(kHeaderMember);
  requireFirm();
  const int fd = openBeneath(kHeaderMember, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, listedFilesMode());
  if (fd < 0) {
    sysError_ = errno;
    return false;
  }
  errno = 0;
  recordMade(kHeaderMember);
  ok = writeAll(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    if (errno != 0) sysError_ = errno;
    removeFile(kHeaderMember);
  }
  return ok;
}

// ---- leftovers of a stopped operation ----

namespace {

// The folder (program form, "" for the data folder) opened as the start's
// clean-up acts in it: reached from the data folder through real folders
// only, itself no link; -1 when it is missing or is reached through a link
// (nothing is removed there).
int openLeftoverFolder(const std::string& folder) {
  return folder.empty() ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : openBeneath(folder, O_RDONLY | O_DIRECTORY);
}

// The names a removal by identity sets a file of the folder dir aside
// under before it unlinks it (".vrgone-<pid>-<n>-<leaf>", core/vrbeneath.h),
// by leaf: what a stop between the two left.
std::map<std::string, std::vector<std::string>> setAsideIn(int dir) {
  std::map<std::string, std::vector<std::string>> out;
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
  if (d == nullptr) {
    if (listed >= 0) ::close(listed);
    return out;
  }
  while (dirent* de = ::readdir(d)) {
    const std::string n = de->d_name;
    if (n.rfind(".vrgone-", 0) != 0) continue;
    // ".vrgone-" pid "-" serial "-" leaf
    const size_t a = n.find('-', 8);
    const size_t b = a == std::string::npos ? a : n.find('-', a + 1);
    if (b != std::string::npos && b + 1 < n.size()) out[n.substr(b + 1)].push_back(n);
  }
  ::closedir(d);
  return out;
}

// Whether the file at leaf in dir (its status st) is one a work record's
// entry claims: one of its identities ("a,b"), or a regular file of one
// name of this account (a name recorded before its file was made; a file
// whose removal a power cut took back, which a file system may give back
// under another inode).
bool claimedBy(const WorkRecord::Entry& entry, int dir, const std::string& leaf, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_nlink == 1 && st.st_uid == ::geteuid()) return true;
  const std::string seen = fileIdentityAt(dir, leaf);
  for (size_t at = 0; at <= entry.identity.size();) {
    const size_t comma = std::min(entry.identity.find(',', at), entry.identity.size());
    if (sameFileIdentity(entry.identity.substr(at, comma - at), seen)) return true;
    at = comma + 1;
  }
  return false;
}

// Removes the files the entries of work records name, each while it is
// the very file recorded (claimedBy), at its name or where a removal set
// it aside; looked at and removed through its folder's descriptor, by its
// identity, never through a link.
void removeRecorded(const std::vector<WorkRecord::Entry>& entries, std::vector<std::string>& removed) {
  struct Folder {
    int fd = -1;
    std::map<std::string, std::vector<std::string>> aside;
  };
  std::map<std::string, Folder> folders;
  for (const WorkRecord::Entry& entry : entries) {
    const std::string name = backslashed(entry.name);
    const size_t k = name.rfind('\\');
    const std::string folder = k == std::string::npos ? std::string() : name.substr(0, k);
    const std::string leaf = name.substr(k == std::string::npos ? 0 : k + 1);
    auto [it, added] = folders.try_emplace(lower(folder));
    if (added) {
      it->second.fd = openLeftoverFolder(folder);
      if (it->second.fd >= 0) it->second.aside = setAsideIn(it->second.fd);
    }
    const int dir = it->second.fd;
    if (dir < 0) continue;
    std::vector<std::string> leaves{leaf};
    if (const auto a = it->second.aside.find(leaf); a != it->second.aside.end())
      leaves.insert(leaves.end(), a->second.begin(), a->second.end());
    for (const std::string& at : leaves) {
      struct stat st;
      if (::fstatat(dir, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !claimedBy(entry, dir, at, st)) continue;
      const std::string place = folder.empty() ? at : folder + "\\" + at;
      if (removeWrittenAt(dir, at, place, st) == 0) removed.push_back(place);
    }
  }
  for (auto& [key, f] : folders)
    if (f.fd >= 0) ::close(f.fd);
}

// "RST" + six letters or digits: a restore's staging folder in "backup".
bool isStagingFolder(const std::string& leaf) {
  if (leaf.size() != 9 || leaf.compare(0, 3, "RST") != 0) return false;
  for (size_t i = 3; i < 9; ++i)
    if (!std::isalnum(static_cast<unsigned char>(leaf[i]))) return false;
  return true;
}

constexpr const char* kMarkerFirstLine = "VRX restore marker 1";
constexpr const char* kMarkerStaging = "staging ";
// The restore marker's note of the search indexes' state before the restore.
constexpr const char* kMarkerSearchKey = "search";

constexpr const char* kMarkerArchive = "archive ";
constexpr const char* kMarkerIdentity = "identity ";
// A marker is a few lines: anything larger is not one.
constexpr size_t kMarkerMaxBytes = 64 * 1024;

std::string afterKey(const std::string& line, const char* key) {
  const size_t n = std::strlen(key);
  return line.compare(0, n, key) == 0 ? line.substr(n) : std::string();
}

// What stands at the marker's name: nothing, a marker of this program's
// form naming the archive "<baseName>.arq" (its lines after the first in
// lines), or something else, said in words in why.
BackupRestore::MarkerState readMarker(const std::string& baseName, std::vector<std::string>* lines,
                                      std::string* why) {
  using State = BackupRestore::MarkerState;
  lines->clear();
  // Opened through the data folder's real folders, never following a link,
  // and never waiting on a pipe or a device put at the name.
  const int fd = openBeneath(BackupRestore::restoreMarkerName(baseName), O_RDONLY);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return State::kNone;
    if (e == ELOOP) {
      const std::string place = linkRefusedPlace();
      *why = place.empty() || ieq(backslashed(place), backslashed(BackupRestore::restoreMarkerName(baseName)))
                 ? "it is a symbolic link"
                 : "it is reached through the symbolic link " + place;
      return State::kForeign;
    }
    if (e == ENXIO) {
      *why = "it is not a file";
      return State::kForeign;
    }
    *why = e == EACCES ? "it cannot be read" : "it cannot be examined";
    return State::kUnreadable;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    *why = "it cannot be examined";
    return State::kUnreadable;
  }
  const char* notMarker = S_ISDIR(st.st_mode)                                ? "it is a folder"
                          : !S_ISREG(st.st_mode)                             ? "it is not a file"
                          : st.st_size == 0                                  ? "it is an empty file"
                          : static_cast<uint64_t>(st.st_size) > kMarkerMaxBytes ? "it is too large to be a restore marker"
                                                                             : nullptr;
  if (notMarker != nullptr) {
    ::close(fd);
    *why = notMarker;
    return State::kForeign;
  }
  std::string text;
  const bool readWhole = readToEnd(fd, &text, kMarkerMaxBytes) == 0;
  ::close(fd);
  // A file there that cannot be read may be this program's marker: what it
  // says is unknown, and it is taken as no other file is.
  if (!readWhole) {
    *why = "it cannot be read";
    return State::kUnreadable;
  }
  // Saved again by an editor, the marker may have gained a byte-order mark,
  // blanks around its lines, CR LF line ends and empty lines: it is still
  // this program's marker.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<std::string> all;
  size_t k = 0;
  while (k < text.size()) {
    size_t e = text.find('\n', k);
    if (e == std::string::npos) e = text.size();
    std::string l = text.substr(k, e - k);
    const size_t first = l.find_first_not_of(" \t\r");
    const size_t last = l.find_last_not_of(" \t\r");
    l = first == std::string::npos ? std::string() : l.substr(first, last - first + 1);
    if (!l.empty()) all.push_back(std::move(l));
    k = e + 1;
  }
  const std::string arq = backslashed(baseName + ".arq");
  // Whatever else names this archive may be its marker, changed: it is
  // taken as no other file is, and no backup or restore goes ahead beside it.
  auto namesThisArchive = [&] {
    const std::string name = lower(arq.substr(arq.rfind('\\') == std::string::npos ? 0 : arq.rfind('\\') + 1));
    return lower(backslashed(text)).find(name) != std::string::npos;
  };
  if (all.empty() || all.front() != kMarkerFirstLine) {
    if (namesThisArchive()) {
      *why = "it names the backup '" + arq + "' but is not in the form of this program's restore marker";
      return State::kUnreadable;
    }
    *why = "it is not a restore marker of this program";
    return State::kForeign;
  }
  std::string archive;
  for (const std::string& l : all)
    if (l.compare(0, std::strlen(kMarkerArchive), kMarkerArchive) == 0) archive = afterKey(l, kMarkerArchive);
  if (!ieq(backslashed(archive), arq)) {
    if (archive.empty() && namesThisArchive()) {
      *why = "it names the backup '" + arq + "' but is not in the form of this program's restore marker";
      return State::kUnreadable;
    }
    *why = archive.empty() ? "it is not a restore marker of this program"
                           : "it is the restore marker of another backup, '" + archive + "'";
    return State::kForeign;
  }
  lines->assign(all.begin() + 1, all.end());
  return State::kOurs;
}

// A staging line's folder and the identity it recorded: "backup\RSTxxxxxx
// <identity>" (platform/vrfileid.h), or an earlier build's "backup\RSTxxxxxx
// <device> <inode>", read as the inode alone (a device number a reboot or a
// remount may have changed since). False for any other form.
bool parseStagingLine(const std::string& line, std::string* name, std::string* identity) {
  std::vector<std::string> words;
  for (size_t at = 0; at < line.size() && words.size() <= 3;) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  const auto number = [](const std::string& w) {
    return !w.empty() && w.size() <= 19 && w.find_first_not_of("0123456789") == std::string::npos;
  };
  if (words.size() == 2 && words[1].find('.') != std::string::npos)
    *identity = words[1];
  else if (words.size() == 3 && number(words[1]) && number(words[2]))
    *identity = fmt("%llx.0.0", std::stoull(words[2]));
  else
    return false;
  *name = words[0];
  return name->size() == 16 && name->compare(0, 7, "backup\\") == 0 && isStagingFolder(name->substr(7));
}

// The staging lines of a marker's lines that have that form.
std::vector<std::string> stagingLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    const std::string v = afterKey(l, kMarkerStaging);
    std::string name, identity;
    if (parseStagingLine(v, &name, &identity)) out.push_back(v);
  }
  return out;
}

// Removes the staging folder a staging line names when it is the very
// folder the restore made (the identity it recorded): copies of the
// archive's entries, which the archive still has. Never through a link.
// True when removed.
bool removeStagingFolder(const std::string& line) {
  std::string name, identity;
  if (!parseStagingLine(line, &name, &identity)) return false;
  const std::string path = backslashed(name);
  const size_t k = path.rfind('\\');
  const int dir = openBeneath(path.substr(0, k), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  const std::string leaf = path.substr(k + 1);
  struct stat st;
  bool gone = false;
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      sameFileIdentity(identity, fileIdentityAt(dir, leaf))) {
    removeTreeAt(dir, leaf);
    gone = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
  }
  ::close(dir);
  return gone;
}

}  // namespace

std::vector<std::string> BackupRestore::removeLeftovers(const std::string& baseName) {
  VR_TRACE("BackupRestore::removeLeftovers");
  std::vector<std::string> removed;
  // Only what a stopped operation wrote down: any other file at a work
  // name is the firm's.
  const std::string name = backslashed(workRecordName(baseName));
  const size_t k = name.rfind('\\');
  const std::string folder = k == std::string::npos ? std::string() : name.substr(0, k);
  const std::string leaf = name.substr(k == std::string::npos ? 0 : k + 1);
  WorkRecord record(name);
  const bool loaded = record.load() == 0;
  std::vector<WorkRecord::Entry> entries = loaded ? record.entries() : std::vector<WorkRecord::Entry>();
  // A record being removed when the operation was stopped (set aside) still
  // claims its names.
  std::vector<std::pair<std::string, struct stat>> asideRecords;
  if (const int dir = openLeftoverFolder(folder); dir >= 0) {
    const auto aside = setAsideIn(dir);
    if (const auto it = aside.find(leaf); it != aside.end()) {
      for (const std::string& n : it->second) {
        struct stat st;
        WorkRecord old(folder.empty() ? n : folder + "\\" + n);
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || old.load() != 0)
          continue;
        entries.insert(entries.end(), old.entries().begin(), old.entries().end());
        asideRecords.emplace_back(n, st);
      }
    }
    removeRecorded(entries, removed);
    for (const auto& [n, st] : asideRecords) removeWrittenAt(dir, n, folder.empty() ? n : folder + "\\" + n, st);
    ::close(dir);
  }
  if (loaded && !record.empty()) record.clear();
  record.removeIfEmpty();
  return removed;
}

std::string BackupRestore::workRecordName(const std::string& baseName) { return baseName + ".rwk"; }

bool BackupRestore::recordNames(const std::vector<std::pair<std::string, std::string>>& names) {
  names_ = std::make_unique<WorkRecord>(workRecordName(baseName_));
  names_->load();
  std::vector<WorkRecord::Entry> entries;
  for (const auto& [name, identity] : names) entries.push_back(WorkRecord::Entry{name, identity});
  const int e = names_->addEntries(entries);
  if (e != 0) sysError_ = e;
  return e == 0;
}

void BackupRestore::recordMade(const std::string& name) {
  if (names_ && names_->find(name) != nullptr) names_->setMade({name});
}

void BackupRestore::dropNames() {
  if (names_ && names_->clear() == 0) names_->removeIfEmpty();
  names_.reset();
}

std::string BackupRestore::restoreMarkerName(const std::string& baseName) { return baseName + ".rst"; }

bool BackupRestore::restoreInterrupted(const std::string& baseName) {
  return interruptedRestore(baseName, false).state == MarkerState::kOurs;
}

BackupRestore::InterruptedRestore BackupRestore::interruptedRestore(const std::string& baseName, bool checkArchive) {
  VR_TRACE("BackupRestore::interruptedRestore");
  InterruptedRestore out;
  std::vector<std::string> lines;
  out.state = readMarker(baseName, &lines, &out.foreign);
  if (out.state != MarkerState::kOurs || !checkArchive) return out;
  const std::string archive = baseName + ".arq";
  struct stat st;
  {
    // Looked at through the data folder's real folders, the name itself
    // never followed, without waiting on a pipe.
    const int fd = openBeneath(archive, O_RDONLY);
    const int e = fd < 0 ? errno : 0;
    const bool seen = fd >= 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0) ::close(fd);
    if (!seen && (e == ENOENT || e == ENOTDIR || fd >= 0)) {
      out.archive = MarkedArchive::kMissing;
      return out;
    }
    if (!seen) st.st_mode = S_IFIFO;  // a link or a pipe at the name: no file
  }
  auto damaged = [&](const std::string& why) {
    out.archive = MarkedArchive::kDamaged;
    out.damage = why;
    return out;
  };
  if (!S_ISREG(st.st_mode)) return damaged("it is not a file");
  // The size and header member the interrupted restore recorded.
  unsigned long long size = 0;
  unsigned crc = 0;
  bool identified = false;
  for (const std::string& l : lines)
    if (std::sscanf(afterKey(l, kMarkerIdentity).c_str(), "%llu %x", &size, &crc) == 2) identified = true;
  BackupRestore* savedTarget = g_target;
  g_target = nullptr;
  const int h = arqFileOpen(archive.c_str(), kArqRead);
  std::string why;
  if (h < 0) {
    why = "it cannot be read";
  } else {
    ArqFileId id;
    ArqEntryInfo e;
    e.archiveHandle = h;
    int r = arqReadFirstEntry(&e);
    if (arqFileIdentity(h, &id) != kArqOk)
      why = "it cannot be read";
    else if (identified && (id.size != size || r != kArqOk || !ieq(e.name, kHeaderMember) || e.crc != crc))
      why = "it is not the backup the interrupted restore was reading (another backup, or this one changed "
            "since)";
    while (why.empty() && r == kArqOk) {
      const int c = arqVerifyEntry(&e);
      if (c < 0) {
        why = fmt("it is damaged ('%s': %s)", e.name, getErrMsg(static_cast<int16_t>(c)).c_str());
        break;
      }
      r = arqReadNextEntry(&e);
    }
    if (why.empty() && r != kArqEndOfArchive) why = "it is damaged (" + getErrMsg(static_cast<int16_t>(r)) + ")";
    arqFileClose(h);
  }
  g_target = savedTarget;
  if (!why.empty()) return damaged(why);
  return out;
}

bool BackupRestore::writeRestoreMarker() {
  VR_TRACE("BackupRestore::writeRestoreMarker");
  const std::string native = resolvePath(restoreMarkerName(baseName_));
  if (native.empty()) return false;
  std::string text = std::string(kMarkerFirstLine) + "\n" + kMarkerArchive + baseName_ + ".arq\n" +
                     fmt("%s%llu %08x\n", kMarkerIdentity, static_cast<unsigned long long>(checkedArchive_.size),
                         headerCrc_);
  if (!stageName_.empty()) text += kMarkerStaging + stageName_ + " " + stageId_ + "\n";
  // The staging folders of the interrupted restore this one finishes.
  for (const std::string& l : earlierStaging_) text += kMarkerStaging + l + "\n";
  text += restoreMarkerNotes();
  // Written beside, synced, renamed in by its identity, the folder synced:
  // the marker is whole and durable before the first file is replaced. Each
  // act asked about right before it.
  const std::string work = native + ".new";
  unlinkBeneath(work);  // a work file a killed writer left
  requireFirm();
  const int fd = openBeneath(work, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    sysError_ = errno;
    return false;
  }
  struct stat written;
  int e = writeAll(fd, text.data(), text.size()) ? 0 : (errno != 0 ? errno : EIO);
  if (e == 0) e = durable::syncFile(fd);
  if (e == 0 && ::fstat(fd, &written) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0) e = renameWrittenBeneath(work, native, written);
  if (e == 0) e = durable::syncFolderOf(native);
  if (e != 0) {
    unlinkBeneath(work);
    sysError_ = e;
  }
  return e == 0;
}

std::string BackupRestore::markerNote(const std::string& key) const {
  const std::string native = resolvePath(restoreMarkerName(baseName_));
  std::FILE* f = native.empty() ? nullptr : fopenNoWait(native, "rb");
  if (!f) return std::string();
  std::string found;
  char line[1024];
  bool first = true;
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // Only a marker of this program's form.
    if (first && l != kMarkerFirstLine) break;
    first = false;
    if (l.size() > key.size() && l.compare(0, key.size(), key) == 0 && l[key.size()] == ' ') {
      found = l.substr(key.size() + 1);
      break;
    }
  }
  std::fclose(f);
  return found;
}

bool BackupRestore::syncRestored() {
  VR_TRACE("BackupRestore::syncRestored");
  // The file systems of the data folder and of the folders outside it that
  // took files.
  std::vector<std::string> folders{"."};
  for (const Staged& s : staged_) folders.push_back(s.target.substr(0, s.target.rfind('/') + 1));
  std::set<std::pair<uint64_t, uint64_t>> done;
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 &&
                    (!done.insert({static_cast<uint64_t>(st.st_dev), 0}).second || ::syncfs(fd) == 0);
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

bool BackupRestore::removeRestoreMarker() {
  const std::string native = resolvePath(restoreMarkerName(baseName_));
  if (native.empty()) return false;
  return durable::removeFile(native) == 0;
}

// ---- messages and errors ----

void BackupRestore::message(const std::string& text, uint32_t style) {
  // A run whose folder another start took shows only its own box: what
  // failed here is that start's doing.
  requireFirm();
  MessageBoxRequest req;
  req.text = text;
  req.style = style;
  ui().messageBox(req);
}

std::string BackupRestore::getErrMsg(int16_t code, int16_t location) {
  static const char* const kTexts[] = {
      "general-purpose error return code",  // -1
      nullptr,                              // -2
      "memory allocation error",
      "file does not exist",
      "file is not an archive or is corrupt",
      "archive/file header area is corrupt",
      "CRC-32 error",
      "bad file handle",
      "archive is of newer version",
      "end of archive",
      "another archive is currently open",
      "file read error",
      "file write error",
      "bad argument",
      "unable to create temporary file",
      "buffer is uncompressible",
      "max number of file handles exceeded",
      "floppy is write protected",
      "bad or invalid floppy drive",
      "bad or invalid floppy media",
      "unable to reset disk controller",
      "unable to format track",
      "unable to verify track",
      "floppy drive not responding",
      "error writing boot sector",
      "error writing FAT tables",
      "error writing root directory",
      "error writing system files",
      "file is encrypted",
      "operation canceled by user",
      "disk full",
      "feature not supported or enabled",
      "not enough space on disk to complete operation",
      "path 'backup' could not be created",  // -34 at the "backup" folder
      "File Locked",                         // -35
      "file is a link, never read through",  // -36
  };
  // The engine's own -34 refuses a name: one that would leave the
  // destination folder or is too long to store.
  if (code == kArqBadName && location != kLocBackupFolder)
    return "file name refused (outside the destination folder or too long)";
  if (code == kNoPermission) return "no permission";
  if (code <= -1 && code >= -36) {
    const char* t = kTexts[-code - 1];
    if (t) return t;
  }
  return "Unknown Error";
}

bool BackupRestore::stoppedByFullDisk() { return gStoppedByFullDisk; }

void BackupRestore::refuseRestore(bool damaged, const std::string& why) {
  if (failed_) return;
  std::string end = kNothingChanged;
  if (finishing_) {
    end = kStillPartly;
    if (damaged)
      end += fmt("\nRestore your data from your own backup, or put a whole copy of the backup '%s.arq' back, then "
                 "start the program again.",
                 baseName_.c_str());
  }
  message(fmt("The backup '%s.arq' %s:\n", baseName_.c_str(), damaged ? "is damaged" : "cannot be restored") + why +
              end,
          0x10);
  failed_ = true;
}

bool BackupRestore::diskFull(int16_t code) const {
  if (code == kArqDiskFull || code == kArqNoSpace) return true;
  // The engine names a work archive it could not make a bad handle.
  if (code != kArqError && code != kArqWriteError && code != kArqNoWorkFile && code != kArqBadHandle) return false;
  return isDiskFullError(arqLastSystemError()) || isDiskFullError(sysError_);
}

void BackupRestore::krimpErr(int16_t code, int16_t location, const std::string& extra) {
  VR_TRACE("BackupRestore::krimpErr");
  if (failed_) return;  // one message per operation
  requireFirm();
  if (diskFull(code)) {
    // Said as what it is, with the folder and what to free; never as an
    // engine error.
    gStoppedByFullDisk = true;
    if (!isRestore_) {
      message("Backup NOT successful.  " + diskFullText(pathParent(baseName_), "make the backup again") +
                  (archiveExists_ ? fmt("  The earlier backup '%s.arq' is kept as it was.", baseName_.c_str())
                                  : std::string()),
              0x10);
    } else if (!restoring_ || !replacing_) {
      std::string why = extra;
      const size_t said = why.find(kNothingChanged);
      if (said != std::string::npos) why.erase(said, std::strlen(kNothingChanged));
      while (!why.empty() && why.front() == '\n') why.erase(0, 1);
      refuseRestore(false, diskFullText("", "restore it again") + (why.empty() ? std::string() : "\n" + why));
    } else {
      message(fmt("The restore of '%s.arq' stopped: the data files are partly restored.\n", baseName_.c_str()) +
                  diskFullText("", "start the program again to finish the restore") +
                  "  Do not use the data until the restore is finished.",
              0x10);
    }
    failed_ = true;
    return;
  }
  if (code == kArqLinked && !isRestore_) {
    // Another user put a link in the place of a file being backed up: said
    // as what it is, never as an engine error.
    message(fmt("Backup NOT successful: '%s' in the data folder is a link now, or is reached through one (another "
                "user of the data folder may have put it in the file's place while the backup was made).  Nothing "
                "was read through it or changed outside the data folder, and no backup was made%s.  Put the real "
                "file in its place, then make the backup again.",
                linkedMember_.c_str(),
                archiveExists_ ? fmt("; the earlier backup '%s.arq' is kept as it was", baseName_.c_str()).c_str()
                               : ""),
            0x10);
    failed_ = true;
    return;
  }
  if (restoring_ && !replacing_) {
    // Nothing was changed: no crash-like report, no advice to run the
    // program again (it would meet the same archive).
    std::string why = extra;
    const size_t said = why.find(kNothingChanged);
    if (said != std::string::npos) why.erase(said, std::strlen(kNothingChanged));
    while (!why.empty() && why.front() == '\n') why.erase(0, 1);
    const bool damaged = code == kArqNotArchive || code == kArqBadHeader || code == kArqCrcError ||
                         code == kArqNewerVersion || code == kArqEndOfArchive;
    std::string text = getErrMsg(code, location);
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    refuseRestore(damaged, text + "." + (why.empty() ? std::string() : "\n" + why));
    return;
  }
  if (restoring_) {
    setErrorSourceFile("VRBACKUP");
    // A link, a fifo or a folder another user put at the member's place (or
    // a link in the place of a folder on its way): said as what it is, in
    // the plain box of the program that gives its words for it (the
    // conversion); elsewhere the report stays, and may be gone on with.
    if (!usedPlace_.empty() && reportAdviceHooks().inTheWay != nullptr) noteInTheWayAt({usedPlace_});
    const std::string text =
        fmt("Error %d,%d (%s) occurred while restoring. %s", code, location, getErrMsg(code, location).c_str(),
            extra.c_str()) +
        "\nTry to run the program again to restore your data, AND DO NOT USE ANY OTHER \nFEATURES UNTIL A "
        "SUCCESSFUL RESTORE HAS BEEN COMPLETED!\nIf you made a secondary backup and want to restore it, you "
        "will need to call technical support.";
    errorHandlerBase(1510, 0, text.c_str(), true);
  }
  message(fmt("The data compression utility returned error code %d,%d (%s).  %s aborted.", code, location,
              getErrMsg(code, location).c_str(), isRestore_ ? "Restoration" : "Backup") +
              extra,
          0x10);
  failed_ = true;
}

// ---- the list pass ----

int16_t BackupRestore::fillListDir(const std::string& pattern) {
  VR_TRACE("BackupRestore::fillListDir");
  // The list of the pass, as the shared directory list filler sees it.
  class ListedNames : public DirList {
   public:
    ListedNames(std::vector<Listed>& list, std::unordered_set<std::string>& keys) : list_(list), keys_(keys) {}
    // Whether the name is listed (its place is not asked for).
    int findExact(const std::string& text) const override { return keys_.count(lower(text)) ? 0 : -1; }
    void add(const std::string& text) override {
      if (keys_.insert(lower(text)).second) list_.push_back(Listed{text, 0, false});
    }
    // The listing's own look at the file (a link's target) stands for the
    // file's status.
    void addFound(const std::string& text, const FindData& found) override {
      if (!keys_.insert(lower(text)).second) return;
      Listed l{text, 0, S_ISREG(found.unixMode)};
      l.mode = found.unixMode & 0777;
      l.size = found.size();
      l.seen = true;
      list_.push_back(l);
    }

   private:
    std::vector<Listed>& list_;
    std::unordered_set<std::string>& keys_;
  };
  ListedNames names(fileList_, listedKeys_);
  // A pattern rooted at "\" without a drive to store it under.
  if (!vr::fillListDir(pattern, names, listCache_.get())) {
    // A folder or file of the pass that exists but could not be read: the
    // backup would lack it, so there is none.
    const FindCache::Unreadable& u = listCache_ ? listCache_->unreadable() : FindCache::Unreadable();
    if (u.path.empty()) return kArqBadName;
    std::string where = u.path;
    if (where.compare(0, 2, "./") == 0) where.erase(0, 2);
    char cwd[4096];
    if ((where.empty() || where[0] != '/') && ::getcwd(cwd, sizeof cwd) != nullptr)
      where = std::string(cwd) + (where.empty() || where == "." ? "" : "/" + where);
    listFault_ = fmt("\n'%.200s' could not be read (%s), so it would be missing from the backup.", where.c_str(),
                     std::strerror(u.systemError));
    return kArqReadError;
  }
  return 0;
}

std::string BackupRestore::storedName(const std::string& name) {
  if (name.size() >= 2 && isSep(name[0]) && isSep(name[1])) return "//" + name.substr(2);
  if (!name.empty() && isSep(name[0])) {
    const std::string drive = currentDrive();
    return drive.empty() ? std::string() : drive + name;
  }
  return name;
}

int16_t BackupRestore::addFileName(bool listOnly, const std::string& name) {
  VR_TRACE("BackupRestore::addFileName");
  if (name.empty()) return kArqNoFile;
  if (listOnly) {
    const int16_t r = fillListDir(name);
    if (r < 0) return r;
    for (; listedCount_ < fileList_.size(); ++listedCount_) {
      Listed& l = fileList_[listedCount_];
      struct stat st;
      if (!l.seen && statNative(l.name, &st)) {
        l.regular = S_ISREG(st.st_mode);
        l.mode = st.st_mode & 0777;
        l.size = static_cast<uint64_t>(st.st_size);
        l.seen = true;
      }
      if (l.regular) listedBytes_ += l.size;
    }
    return 0;
  }
  const std::string stored = storedName(name);
  // A name the program could not hold whole is refused, never cut.
  if (stored.empty() || stored.size() > kMaxProgramPath) return kArqBadName;
  const int r = arqAddFile(stored.c_str());
  return r < 0 ? static_cast<int16_t>(r) : 0;
}

int16_t BackupRestore::appendFiles(bool listOnly, std::vector<std::string>& names, uint64_t* productTotal) {
  const uint64_t before = listedBytes_;
  int16_t result = 0;
  for (const std::string& n : names) {
    result = addFileName(listOnly, n);
    if (result < 0) break;
  }
  names.clear();
  if (listOnly && productTotal) *productTotal = listedBytes_ - before;
  return result < 0 ? result : 0;
}

int16_t BackupRestore::addFileNames(bool listOnly) {
  VR_TRACE("BackupRestore::addFileNames");
  if (!listOnly) {
    for (const Listed& l : fileList_) {
      const int16_t r = addFileName(false, l.name);
      if (r < 0) return r;
    }
    return 0;
  }
  FileNameList list{kHeaderMember};
  int16_t r = appendFiles(true, list, nullptr);
  if (r < 0) return r;
  addSCBackupFileList(list);
  if ((r = appendFiles(true, list, &productBytes_[0])) < 0) return r;
  if (productSelected(1)) {
    addXBBackupFileList(list);
    if ((r = appendFiles(true, list, &productBytes_[1])) < 0) return r;
  }
  // A list that is missing or empty lists nothing of case management: a
  // catalogue opened over it would write the default list (also in the
  // secondary backup a restore makes first).
  if (productSelected(2) && fileListHoldsData(std::string())) {
    VLFileListObj catalogue;
    if (!catalogue.isValid()) {
      message("The case-management file list could not be read; the backup was not made.", 0x10);
      return kArqReadError;
    }
    addVLBackupFileList(list, &catalogue, false);
    if ((r = appendFiles(true, list, &productBytes_[2])) < 0) return r;
  }
  if (productSelected(4) && GLClientFileObj::exists()) {
    GLClientFileObj file(kGLClientReadFlags);
    bool any = false;
    for (auto& slot : glClients_) {
      if (slot == 0) continue;
      if (!file.readClient(static_cast<int>(slot)) ||
          (!file.client()->clientName.empty() && file.client()->clientName[0] == '*')) {
        slot = 0;
        continue;
      }
      std::string folder = file.client()->clientFolder;
      if (!folder.empty() && !isSep(folder.back())) folder += '\\';
      struct stat st;
      if (statNative(folder + "k5log.dat", &st)) {
        addGLBackupClientFiles(folder, list);
        any = true;
      } else {
        slot = 0;
      }
    }
    if (any) addGLBackupCommonFiles(list, true);
    if ((r = appendFiles(true, list, &productBytes_[4])) < 0) return r;
  }
  if (productSelected(5)) {
    addTRBackupFileList(list, true);
    if ((r = appendFiles(true, list, &productBytes_[5])) < 0) return r;
  }
  if (productSelected(6)) {
    addAPBackupFileList(list);
    if ((r = appendFiles(true, list, &productBytes_[6])) < 0) return r;
  }
  return 0;
}

std::vector<std::string> BackupRestore::stagedEntries() const {
  std::vector<std::string> out;
  for (const auto& st : staged_) out.push_back(st.entry);
  return out;
}

bool Restore::systemRestoreCheck() {
  VR_TRACE("Restore::systemRestoreCheck");
  if (!existingHeader()) {
    message("Backup missing program setup information (data was not restored).");
    return false;
  }
  ARQMetaData present;
  fillBackupInfo(present);
  if (!(present == *existingHeader())) {
    MessageBoxRequest req;
    req.text =
        "The current integration settings and/or installed programs do not match the integration settings "
        "and/or installed programs for the data in the backup file.  Do you want to continue restoring data?";
    req.caption = "Warning";
    req.style = MB_YESNO | MB_ICONEXCLAMATION;
    if (ui().messageBox(req) != IDYES) return false;
  }
  if (productInstalled(2)) {
    // The settings file is held open through the check: its first open
    // makes the engine's lock file beside it, for which a full disk has no
    // inode. That is said as a full disk before anything is changed, and
    // the reads below then make no new name.
    ReziExFileObj settings(CTF_QUIET);
    if (!settings.opened() &&
        (settings.ctErr == kEngineNoSpace || isDiskFullError(errno) || getLastError() == WIN_ERROR_DISK_FULL)) {
      refuseRestore(false, diskFullText("", "restore it again"));
      gStoppedByFullDisk = true;
      return false;
    }
    // The checked-out systems are read from their own file: no catalogue
    // is opened for them (one opened over a missing or empty list would
    // write the default list in its place, a file no archive held).
    if (VLFileListObj::isRemoteOut()) {
      MessageBoxRequest req;
      req.text =
          "This will clear the status for all Veltrano Rovana systems currently checked out. Once this is done, "
          "the Rovana systems cannot be checked in.\n\nAre you sure this is what you want to do?";
      req.caption = "Veltrano Warning";
      req.style = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
      if (ui().messageBox(req) != IDYES) return false;
    }
    {
      RebuildDates dates(63);
      rebuildDates_ = std::make_unique<RebuildTimes>();
      rebuildDates_->coi = dates.coiRebuild.get();
      rebuildDates_->email = dates.emailRebuild.get();
      rebuildDates_->linked = dates.linkedRebuild.get();
      dates.clearFlags(0x38);  // read only: nothing to write back
    }
    SearchUpdateTypes types(7);
    coiWasOff_ = types.conflict.get() == kSearchIndexOff;
    attachmentsWasOff_ = types.emailAttachments.get() == kSearchIndexOff;
    linkedWasOff_ = types.linkedDocuments.get() == kSearchIndexOff;
    // Finishing an interrupted restore: the settings may be the backup's
    // already, and the indexes' state before the restore is what the
    // interrupted one noted in its marker.
    int off[3] = {};
    long long rebuilt[3] = {};
    if (std::sscanf(markerNote(kMarkerSearchKey).c_str(), "off %d %d %d rebuilt %lld %lld %lld", &off[0], &off[1],
                    &off[2], &rebuilt[0], &rebuilt[1], &rebuilt[2]) == 6) {
      coiWasOff_ = off[0] != 0;
      attachmentsWasOff_ = off[1] != 0;
      linkedWasOff_ = off[2] != 0;
      rebuildDates_->coi = rebuilt[0];
      rebuildDates_->email = rebuilt[1];
      rebuildDates_->linked = rebuilt[2];
    }
  }
  return true;
}

std::string Restore::restoreMarkerNotes() const {
  // The search indexes' state before the restore, as noted above.
  if (!rebuildDates_) return std::string();
  return fmt("%s off %d %d %d rebuilt %lld %lld %lld\n", kMarkerSearchKey, coiWasOff_ ? 1 : 0,
             attachmentsWasOff_ ? 1 : 0, linkedWasOff_ ? 1 : 0, static_cast<long long>(rebuildDates_->coi),
             static_cast<long long>(rebuildDates_->email), static_cast<long long>(rebuildDates_->linked));
}

int16_t Restore::cleanUp() {
  VR_TRACE("Restore::cleanUp");
  removed_.clear();
  if (!restoring_) return 0;
  maxProgress();
  // The objects closed for the extraction come back in every case: the
  // program goes on with them whether or not the extraction succeeded.
  reopenProcessObjects();
  if (!failed_ && removeStale_) removeStaleFiles();
  // A restore that stopped has said so, and in what state it left the data
  // files: its search settings are left to the restore that finishes it
  // (its marker keeps their state before the restore), so that nothing
  // more is changed or said here (on a full disk the settings' commit
  // would fail too). One that stopped before it replaced anything changed
  // nothing the indexes were built over.
  if (!failed_ && productInstalled(2)) {
    // The settings file held open through the search settings' work, so
    // that its reads make no new name.
    ReziExFileObj settings(CTF_QUIET);
    switchOffStaleSearchIndexes();
  }
  rebuildDates_.reset();
  refreshFirmName();
  return 0;
}

void Restore::switchOffStaleSearchIndexes() {
  bool marks[3] = {coiWasOff_, attachmentsWasOff_, linkedWasOff_};
  const bool wasOff[3] = {coiWasOff_, attachmentsWasOff_, linkedWasOff_};
  const ARQMetaData* header = existingHeader();
  if (rebuildDates_ && header) {
    // Rebuilt after the archive was made: built over data the restore took away.
    const int64_t times[3] = {rebuildDates_->coi, rebuildDates_->email, rebuildDates_->linked};
    for (int k = 0; k < 3; ++k)
      if (times[k] > header->created) marks[k] = true;
  } else {
    marks[0] = marks[1] = marks[2] = true;
  }
  rebuildDates_.reset();
  bool warn = false;
  {
    SearchUpdateTypes restored(7);
    const int32_t types[3] = {restored.conflict.get(), restored.emailAttachments.get(),
                              restored.linkedDocuments.get()};
    restored.clearFlags(0x38);
    for (int k = 0; k < 3; ++k) {
      if (types[k] == kSearchIndexOff)
        marks[k] = true;
      else if (marks[k])
        warn = true;
      if (marks[k] && !wasOff[k]) warn = true;
    }
  }
  if (!marks[0] && !marks[1] && !marks[2]) return;
  turnOffConflictCheck(false, false, marks[0], marks[1], marks[2], appState().dataFolderPath);
  if (warn) message("Veltrano Search settings have changed.  You may need to rebuild the search indexes.", 0x40);
}

void Restore::reopenProcessObjects() {
  if (reopenConfig_) {
    reopenConfig_ = false;
    // Opened on the restored file, so that it holds the restored values.
    if (VrCfg* cfg = getVrCfg()) cfg->create(cfg->path(), false);
  }
  if (reopenFileList_) {
    reopenFileList_ = false;
    // Only over a list the folder holds after the extraction: a catalogue
    // opened over a missing or empty one would write the default list, a
    // file the archive never held.
    if (fileListHoldsData(fileListFolder_)) setVLFileList(std::make_unique<VLFileListObj>(fileListFolder_));
  }
}

void Restore::refreshFirmName() {
  FirmFileObj firm(2048);
  if (!firm.isOpen()) return;  // reported by the file layer
  if (firm.fileSize() == 0) firm.writeRecord();
  firm.readRecord();
  appState().firmName = firm.firmRec()->fldRef("FIRM_NAME").cvtToStr();
}

void Restore::removeStaleFiles() {
  FileNameList list;
  addSCRestoreFileList(list);
  if (productInstalled(6)) addAPRestoreFileList(list);
  if (productInstalled(2)) addVLRestoreFileList(list);
  if (productInstalled(1)) addXBRestoreFileList(list);
  if (productInstalled(5)) addTRRestoreFileList(list);
  if (productInstalled(4)) {
    addGLRestoreCommonFiles(list, false);
    // Client folders of the list as it was before the extraction that the
    // header also names; one outside the data folder only when its files
    // were put back.
    const std::set<std::string>& present = presentClientFolders();
    std::set<std::string> putBack;
    for (const auto& e : stagedEntries()) {
      const std::string n = backslashed(e);
      putBack.insert(lower(n.substr(0, n.rfind('\\') + 1)));
    }
    const ARQMetaData* h = existingHeader();
    for (int i = 0; h && i < kArqClientSlots; ++i) {
      std::string f = backslashed(h->clientFolders[i]);
      if (h->clientNumbers[i] == 0 || f.empty()) continue;
      if (f.back() != '\\') f += '\\';
      if (!present.count(lower(f))) continue;
      if (isAbsoluteName(f) && !putBack.count(lower(f))) continue;
      addGLRestoreClientFiles(list, f);
    }
  }
  std::set<std::string> inArchive;
  for (const auto& e : entryNames()) inArchive.insert(lower(backslashed(e)));
  for (const auto& name : list) {
    if (inArchive.count(lower(backslashed(name)))) continue;
    struct stat st;
    if (!statNative(name, &st) || !S_ISREG(st.st_mode)) continue;
    if (removeFile(name)) removed_.push_back(name);
  }
}

int16_t Restore::addFileNames(bool listOnly) {
  // A secondary backup lists and packs as the base does.
  if (listOnly || !restoring_) return BackupRestore::addFileNames(listOnly);
  const int r = arqAddExtract("*.*", "");
  if (r < 0) return static_cast<int16_t>(r);
  // The extraction replaces the files these objects hold open.
  if (VrCfg* cfg = getVrCfg()) {
    reopenConfig_ = true;
    cfg->close();
  }
  if (VLFileListObj* list = vlFileList()) {
    reopenFileList_ = true;
    fileListFolder_ = list->dataFolder();
    setVLFileList(nullptr);
  }
  return 0;
}

// ---- size passes ----

void BackupRestore::sumSizeOfFiles(bool crcPass) {
  VR_TRACE("BackupRestore::sumSizeOfFiles");
  progressDone_ = 0;
  progressOther_ = 0;
  if (!crcPass) {
    listedBytes_ = 0;
    listedCount_ = 0;
    fileList_.clear();
    listedKeys_.clear();
    productBytes_.fill(0);
    // Every pattern of the pass is matched against one reading of its
    // folder: a folder of many files is not read again for each pattern.
    // Every other look into a folder (a name whatever its case, a name
    // that is missing, the run's own list of what it changes) reads that
    // folder's names as read once, for as long as the folder is unchanged.
    listCache_ = std::make_unique<FindCache>();
    listFault_.clear();
    int16_t r = 0;
    {
      const FolderListingScope listings;
      r = addFileNames(true);
    }
    listCache_.reset();
    if (r < 0) krimpErr(r, kLocAddNames, listFault_);
    setTotalProgress(listedBytes_);
    progressDone_ = 0;
    bytesNeeded_ = listedBytes_;
    return;
  }
  if (restoring_) productBytes_.fill(0);
  if (view_) view_->setTypeText("CRC Check");
  const std::string archive = baseName_ + (restoring_ ? ".arq" : ".tmp");
  struct stat ast;
  setCRCProgress(statNative(archive, &ast) ? static_cast<uint64_t>(ast.st_size) : 0);
  entryNames_.clear();
  uint64_t sum = 0;
  uint64_t growth = 0;
  uint64_t largest = 0;
  archiveChecked_ = false;
  const int h = arqFileOpen(archive.c_str(), kArqRead);
  if (h < 0) {
    krimpErr(static_cast<int16_t>(h), kLocCrcOpen);
    return;
  }
  ArqFileId opened;
  const bool known = arqFileIdentity(h, &opened) == kArqOk;
  std::set<std::string> destinations;
  // No entry may replace the archive itself: known by the file opened.
  std::pair<uint64_t, uint64_t> archiveIno{0, 0};
  if (known)
    archiveIno = {opened.device, opened.inode};
  else if (statNative(archive, &ast))
    archiveIno = {static_cast<uint64_t>(ast.st_dev), static_cast<uint64_t>(ast.st_ino)};
  // The conversion's archive always lists its files: one without the list
  // was not made whole by this program.
  if (restoring_ && requireFileList_ && !archiveFiles_)
    refuseRestore(true, "It does not carry the list of the files it holds.");
  std::unordered_set<std::string> seen;
  // The data folder, opened once for the whole pass rather than per entry.
  const int dataFolderFd = restoring_ ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  headerCrc_ = 0;
  ArqEntryInfo e;
  e.archiveHandle = h;
  int r = arqReadFirstEntry(&e);
  if (r == kArqOk && ieq(e.name, kHeaderMember)) headerCrc_ = e.crc;
  while (r == kArqOk && !failed_) {
    // A restore reads every entry whole here, before it replaces any file:
    // whatever would stop the extraction half-way stops it now.
    const int c = restoring_ ? arqVerifyEntry(&e) : arqCheckEntryCrc(&e);
    if (c < 0) {
      krimpErr(static_cast<int16_t>(c), kLocCrcEntry,
               fmt("\n'%s'", e.name) + (restoring_ ? entryFault(c) + kNothingChanged : std::string()));
      break;
    }
    uint64_t replaced = 0;
    // The header member (the first entry) is never written into the data
    // folder: only its name is taken, so that no other entry has it.
    if (restoring_ && entryNames_.empty() && ieq(e.name, kHeaderMember))
      destinations.insert(lower(kHeaderMember));
    else if (restoring_ && !checkRestoreEntry(e, archiveIno, destinations, &replaced, dataFolderFd))
      break;
    // Every entry is one the backup wrote, by the names it recorded.
    if (restoring_ && archiveFiles_ && !ieq(e.name, kHeaderMember) && !archiveFiles_->count(entryKey(e.name))) {
      refuseRestore(true, fmt("'%s' is not a file this backup wrote.", e.name));
      break;
    }
    if (restoring_) seen.insert(entryKey(e.name));
    sum += e.unpackedSize;
    entryNames_.emplace_back(e.name);
    // What extracting this entry adds to the disk: its size over the file
    // it replaces.
    if (e.unpackedSize > replaced) growth += e.unpackedSize - replaced;
    largest = std::max<uint64_t>(largest, e.unpackedSize);
    r = arqReadNextEntry(&e);
  }
  // Anything but the terminator after the last entry is damage.
  if (!failed_ && r != kArqEndOfArchive && r != kArqOk)
    krimpErr(static_cast<int16_t>(r), kLocCrcEntry, restoring_ ? kNothingChanged : "");
  // And every file the list names must be in it: an archive that lacks
  // some would leave them as they are beside restored ones.
  if (restoring_ && !failed_ && archiveFiles_) {
    std::vector<std::string> missing;
    for (const std::string& key : *archiveFiles_)
      if (!seen.count(key)) missing.push_back(key);
    if (!missing.empty()) {
      constexpr size_t kShown = 10;
      std::string why = fmt("%zu of the files its list names %s not in it:", missing.size(),
                            missing.size() == 1 ? "is" : "are");
      for (size_t i = 0; i < missing.size() && i < kShown; ++i) why += "\n'" + missing[i] + "'";
      if (missing.size() > kShown) why += fmt("\n... and %zu more", missing.size() - kShown);
      refuseRestore(true, why);
    }
  }
  if (restoring_ && !failed_) {
    // Proved only when it did not change while it was read.
    ArqFileId now;
    archiveChecked_ = known && arqFileIdentity(h, &now) == kArqOk && now == opened;
    if (archiveChecked_)
      checkedArchive_ = opened;
    else
      refuseRestore(false, "It changed while it was being checked.");
  }
  if (dataFolderFd >= 0) ::close(dataFolderFd);
  const int cr = arqFileClose(h);
  if (cr < 0) krimpErr(static_cast<int16_t>(cr), kLocCrcClose);
  if (restoring_) {
    progressOther_ = 0;
    setRestoreTotals(nullptr, sum);
    setTotalProgress(sum);
    restoreMark_ = crcBytes_;
    // The extraction writes each entry beside its file before replacing it.
    bytesNeeded_ = growth + largest;
  } else {
    bytesNeeded_ = sum;
  }
}

std::string BackupRestore::entryFault(int code) {
  switch (code) {
    case kArqBadHeader: return ": its declared size does not match its data.";
    case kArqNotAvailable: return ": stored by a method this program cannot read.";
    case kArqCrcError: return ": its data do not match their checksum.";
    default: return {};
  }
}

bool BackupRestore::checkRestoreEntry(const ArqEntryInfo& e, std::pair<uint64_t, uint64_t> archive,
                                      std::set<std::string>& destinations, uint64_t* replaced,
                                      int dataFolderFd) {
  *replaced = 0;
  const std::string name = e.name;
  auto refuse = [&](int16_t code, const std::string& why) {
    // What no backup writes is damage; a place that cannot take the file is not.
    refuseRestore(code == kArqBadHeader || code == kArqBadName, why);
    return false;
  };
  // Only plain files are restored (a mode word without a type counts as one).
  const unsigned type = static_cast<uint16_t>(e.mode) & S_IFMT;
  if (type != 0 && type != S_IFREG) return refuse(kArqBadHeader, fmt("'%s' is not a file.", name.c_str()));
  std::string key;
  if (isAbsoluteName(name)) {
    // Written only where planAbsoluteEntries accepts it, checked there.
    key = lower(backslashed(name));
    struct stat st;
    if (statNative(name, &st) && S_ISREG(st.st_mode)) *replaced = static_cast<uint64_t>(st.st_size);
  } else {
    const ArqTarget t = arqCheckTarget(name.c_str(), "", storePaths_, dataFolderFd);
    switch (t.check) {
      case ArqTargetCheck::kOk: break;
      case ArqTargetCheck::kBadName:
        return refuse(kArqBadName, fmt("'%s' would be restored outside the data folder.", name.c_str()));
      case ArqTargetCheck::kLinked:
        return refuse(-35,
                      fmt("'%s' would be restored through the symbolic link '%s'.", name.c_str(), t.where.c_str()));
      case ArqTargetCheck::kFileForFolder:
        return refuse(-35, fmt("'%s' needs a folder where the file '%s' is.", name.c_str(), t.where.c_str()));
      case ArqTargetCheck::kNotAFile:
        return refuse(-35, fmt("'%s' would replace '%s', which is not a file.", name.c_str(), t.where.c_str()));
      case ArqTargetCheck::kNotWritable:
        return refuse(kNoPermission,
                      fmt("File '%s' cannot be replaced: your user account has no permission to write it, or to "
                          "write or rename in the folder that holds it.",
                          t.where.c_str()));
    }
    if (t.exists && archive != std::pair<uint64_t, uint64_t>{0, 0} && archive.first == t.device &&
        archive.second == t.inode)
      return refuse(-35, fmt("'%s' would replace the backup being restored.", name.c_str()));
    key = lower(t.path);
    if (t.exists) *replaced = t.size;
  }
  if (!destinations.insert(key).second)
    return refuse(kArqBadName, fmt("'%s' is in the backup more than once.", name.c_str()));
  return true;
}

bool BackupRestore::checkDiskSpace(const std::string& folder) {
  const double free = diskSpaceRemaining(folder);
  if (free >= 0 && free >= static_cast<double>(bytesNeeded_)) return true;
  // The folder as the user knows it: the data folder by its name, not ".".
  std::string where = folder == "." ? vrGetCWD() : folder;
  while (where.size() > 1 && (where.back() == '/' || where.back() == '\\')) where.pop_back();
  message(fmt("Not enough free disk space available. %.1f bytes needed %.1f bytes available on '%s'",
              static_cast<double>(bytesNeeded_), free, where.c_str()) +
          (restoring_ ? std::string("\nNothing was restored.  Free space on that disk, then restore again.")
                      : std::string()));
  return false;
}

// ---- backup ----

void BackupRestore::integrityCheck(const std::string& work) {
  VR_TRACE("BackupRestore::integrityCheck");
  if (view_) {
    view_->setCurrentLabel("Checking Backup Integrity");
    view_->setCurrentBar(0);
  }
  // The archive holds exactly the regular files of the list pass, by the
  // names its header member lists: what the restore holds it to.
  std::unordered_map<std::string, size_t> listed;
  for (size_t i = 0; i < fileList_.size(); ++i) {
    fileList_[i].mark = 0;
    if (fileList_[i].regular) listed.emplace(entryKey(storedName(fileList_[i].name)), i);
  }
  const int h = arqFileOpen(work.c_str(), kArqRead);
  if (h < 0) {
    krimpErr(static_cast<int16_t>(h), kLocIntegrityOpen);
    return;
  }
  std::string unlisted;
  ArqEntryInfo e;
  e.archiveHandle = h;
  int r = arqReadFirstEntry(&e);
  while (r == 0 && !failed_) {
    const auto it = listed.find(entryKey(e.name));
    if (it != listed.end())
      fileList_[it->second].mark = 1;
    else if (unlisted.empty())
      unlisted = e.name;
    r = arqReadNextEntry(&e);
  }
  const int c = arqFileClose(h);
  if (c < 0) krimpErr(static_cast<int16_t>(c), kLocIntegrityClose);
  // Every listed regular file must be in the archive, whatever its name
  // looks like and however large it is (one removed meanwhile too: the
  // list names it).
  for (const auto& l : fileList_) {
    if (failed_) break;
    if (l.mark != 0 || !l.regular) continue;
    message(fmt("Backup NOT successful.  '%.160s' did not get backed up.", l.name.c_str()), 0x10);
    failed_ = true;
  }
  if (!failed_ && !unlisted.empty()) {
    message(fmt("Backup NOT successful.  '%.160s' got into the backup without being listed.", unlisted.c_str()),
            0x10);
    failed_ = true;
  }
}

bool BackupRestore::putArchiveInPlace(const std::string& work, bool secondary) {
  VR_TRACE("BackupRestore::putArchiveInPlace");
  const std::string workN = resolvePath(work);
  if (secondary) {
    const std::string snd = resolvePath(baseName_ + ".snd");
    if (!moveReplace(workN, snd)) {
      message(fmt("Could not move file from '%s' to '%s'.", work.c_str(), (baseName_ + ".snd").c_str()), 0x10);
      krimpErr(kArqWriteError, kLocMove);
      return false;
    }
    return true;
  }
  const std::string arq = resolvePath(baseName_ + ".arq");
  const std::string bak = resolvePath(baseName_ + ".bak");
  // The archive's folder, reached through real folders only: the names
  // below are linked and renamed in it.
  const std::string folder = pathParent(baseName_);
  const int dfd = folder.empty() ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : openBeneath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  const std::string arqLeaf = pathFileName(arq);
  if (dfd >= 0 && ::fstatat(dfd, arqLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    // A pipe, a device, a folder or a link another user put at the
    // archive's name: no backup to keep, and nothing the new one may replace.
    ::close(dfd);
    message(fmt("The backup cannot be put in its place: '%s.arq' is not a file (%s has its name).  Backup "
                "aborted.\nRemove it or give it another name, then back up again.",
                baseName_.c_str(),
                S_ISDIR(st.st_mode) ? "a folder" : S_ISLNK(st.st_mode) ? "a link" : "a pipe or a device"),
            0x10);
    failed_ = true;
    return false;
  }
  if (dfd >= 0 && ::fstatat(dfd, arqLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // The previous archive stays under its own name until the new one
    // replaces it: ".bak" is a second link to it (or a copy).
    const std::string bakTmp = pathFileName(bak) + ".new";
    requireFirm();
    ::unlinkat(dfd, bakTmp.c_str(), 0);
    // Each act asked about right before it.
    bool ok = S_ISREG(st.st_mode) && (requireFirm(), ::linkat(dfd, arqLeaf.c_str(), dfd, bakTmp.c_str(), 0) == 0) &&
              (requireFirm(), ::renameat2(dfd, bakTmp.c_str(), dfd, pathFileName(bak).c_str(), 0) == 0);
    if (!ok) {
      sysError_ = errno;
      ::unlinkat(dfd, bakTmp.c_str(), 0);
      ok = S_ISREG(st.st_mode) && copyReplace(arq, bak);
      if (!ok && errno != 0 && errno != ENOENT) sysError_ = errno;
    }
    if (!ok) ::close(dfd);
    if (!ok) {
      message(fmt("Could not move file from '%s' to '%s'.", (baseName_ + ".arq").c_str(),
                  (baseName_ + ".bak").c_str()),
              0x10);
      krimpErr(kArqWriteError, kLocDelete);
      return false;
    }
  }
  const std::string workLeaf = pathFileName(workN);
  const int fd = dfd >= 0 ? ::openat(dfd, workLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  requireFirm();
  const bool moved = synced && ::renameat2(dfd, workLeaf.c_str(), dfd, arqLeaf.c_str(), 0) == 0 &&
                     (::fsync(dfd) == 0 || errno == EINVAL);
  if (!moved) sysError_ = errno;
  if (dfd >= 0) ::close(dfd);
  if (!moved) {
    message(fmt("Could not move file from '%s' to '%s'.", work.c_str(), (baseName_ + ".arq").c_str()), 0x10);
    krimpErr(kArqWriteError, kLocMove);
    return false;
  }
  return true;
}

bool BackupRestore::backup(bool secondary) {
  VR_TRACE("BackupRestore::backup");
  if (failed_) return false;
  // The archive's folder first, when it is missing: every name looked up in
  // it is then found at once, never searched for in the data folder's whole
  // listing, whatever the case of its name (a failure is met and said where
  // the archive is opened).
  if (const std::string folder = pathParent(baseName_); !folder.empty()) {
    requireFirm();
    makeDirBeneath(folder);
  }
  if (std::vector<std::string> lines; !secondary) {
    std::string why;
    const MarkerState marker = readMarker(baseName_, &lines, &why);
    // The archive of an unfinished restore is the only whole copy of the data.
    if (marker == MarkerState::kOurs) {
      message(fmt("The restore of '%s.arq' was interrupted and has not been finished: the backup was not made, "
                  "so that the backup stays as it is.",
                  baseName_.c_str()),
              0x10);
      failed_ = true;
      return false;
    }
    // Nor when the marker there cannot be read: it may be such a restore's.
    if (marker == MarkerState::kUnreadable) {
      message(fmt("'%s' cannot be read (%s): it may be the marker of an interrupted restore of '%s.arq'. The "
                  "backup was not made, so that the backup stays as it is.",
                  restoreMarkerName(baseName_).c_str(), why.c_str(), baseName_.c_str()),
              0x10);
      failed_ = true;
      return false;
    }
  }
  // Every name the backup makes is written down before it is made: a
  // later start removes what a stopped backup left, and nothing else.
  const std::string work = baseName_ + ".tmp";
  auto done = [this](bool ok) {
    dropNames();
    return ok;
  };
  if (!recordNames({{kHeaderMember, std::string()},
                    {work, std::string()},
                    {baseName_ + ".bak.new", WorkRecord::identityAt(baseName_ + ".arq")}})) {
    krimpErr(kArqNoWorkFile, kLocHeader,
             fmt("\n'%s' could not be written.", workRecordName(baseName_).c_str()));
    return done(false);
  }
  // A link met on the way to the backup's names is named, never followed.
  auto linkMet = [] {
    const std::string place = linkRefusedPlace();
    return place.empty() ? std::string()
                         : fmt("\n'%s' is a link: nothing was written through it.", place.c_str());
  };
  if (!setBackupInfo()) {
    krimpErr(kArqNoWorkFile, kLocHeader, linkMet());
    return done(false);
  }
  sumSizeOfFiles(false);
  if (!failed_ && !writeHeaderMember(true)) {
    krimpErr(kArqNoWorkFile, kLocHeader, linkMet());
    removeFile(kHeaderMember);
    return done(false);
  }
  if (failed_ || !checkDiskSpace(".")) {
    removeFile(kHeaderMember);
    failed_ = true;
    return done(false);
  }
  removeFile(work);
  int r = arqOpenArchive(work.c_str(), storePaths_ ? kArqStoreNames : 0);
  if (r == kArqBadHandle && linkRefusedPlace().empty()) {
    requireFirm();
    const int made = makeDirBeneath("backup");
    if (made != 0 && made != EEXIST) krimpErr(kArqBadName, kLocBackupFolder, linkMet());
    if (!failed_) {
      r = arqOpenArchive(work.c_str(), storePaths_ ? kArqStoreNames : 0);
      if (r < 0) krimpErr(static_cast<int16_t>(r), kLocOpenRetry, linkMet());
    }
  } else if (r < 0) {
    krimpErr(static_cast<int16_t>(r), kLocOpen, linkMet());
  }
  const bool opened = !failed_ && r >= 0;
  if (!failed_) {
    const int16_t a = addFileNames(false);
    if (a < 0) krimpErr(a, kLocAddNames);
  }
  if (!failed_) {
    r = arqProcess();
    if (r < 0) krimpErr(static_cast<int16_t>(r), kLocProcess);
  }
  if (opened) {
    r = arqCloseArchive();
    if (r < 0) krimpErr(static_cast<int16_t>(r), kLocClose);
    recordMade(work);
  }
  if (!failed_) integrityCheck(work);
  removeFile(kHeaderMember);
  const int16_t c = cleanUp();
  if (c < 0) krimpErr(c, kLocCleanUp);
  if (failed_) {
    removeFile(work);
    return done(false);
  }
  sumSizeOfFiles(true);
  if (failed_) {
    removeFile(work);
    return done(false);
  }
  if (!putArchiveInPlace(work, secondary)) {
    removeFile(work);
    return done(false);
  }
  maxProgress();
  updateBKInfoGroupBox(view_, existingHeader_.get());
  return done(true);
}

// ---- restore ----

bool BackupRestore::planAbsoluteEntries() {
  VR_TRACE("BackupRestore::planAbsoluteEntries");
  staged_.clear();
  notRestored_.clear();
  // The client folders of the present list (read before anything is
  // extracted: the archive may hold another list) that the archive's header
  // also names.
  presentFolders_.clear();
  std::set<std::string>& present = presentFolders_;
  if (GLClientFileObj::exists()) {
    GLClientFileObj file(kGLClientReadFlags);
    const int count = std::min(file.recordCount(), kArqClientSlots);
    for (int n = 1; n <= count; ++n) {
      if (!file.readClient(n)) continue;
      const GLClientRecObj* c = file.client();
      if (!c->clientName.empty() && c->clientName[0] == '*') continue;
      std::string folder = backslashed(c->clientFolder);
      if (folder.empty()) continue;
      if (folder.back() != '\\') folder += '\\';
      present.insert(lower(folder));
    }
  }
  std::set<std::string> allowed;
  std::vector<std::string> shown;
  if (existingHeader_) {
    for (int i = 0; i < kArqClientSlots; ++i) {
      std::string folder = backslashed(existingHeader_->clientFolders[i]);
      if (existingHeader_->clientNumbers[i] == 0 || folder.empty()) continue;
      if (folder.back() != '\\') folder += '\\';
      if (isAbsoluteName(folder) && present.count(lower(folder))) allowed.insert(lower(folder));
    }
  }
  std::set<std::string> askFolders;
  for (const std::string& name : entryNames_) {
    if (!isAbsoluteName(name)) continue;
    const std::string n = backslashed(name);
    const size_t k = n.rfind('\\');
    const std::string folder = n.substr(0, k + 1);
    const std::string leaf = n.substr(k + 1);
    const bool bare = !leaf.empty() && leaf != "." && leaf != ".." && leaf.find(':') == std::string::npos &&
                      n.find("\\..\\") == std::string::npos && n.find("\\.\\") == std::string::npos;
    const std::string target = resolvePath(n);
    if (bare && allowed.count(lower(folder)) && !target.empty()) {
      staged_.push_back(Staged{name, target});
      if (askFolders.insert(lower(folder)).second) shown.push_back(folder);
    } else {
      notRestored_.push_back(name);
    }
  }
  if (staged_.empty()) return false;
  // Their places are checked before anything is replaced, as the data
  // folder's are: a file, or nothing yet, but never a link or a folder.
  for (const Staged& s : staged_) {
    struct stat st;
    if (::lstat(s.target.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
      refuseRestore(false, fmt("'%s' would replace something that is not a file.", s.entry.c_str()));
      staged_.clear();
      return false;
    }
  }
  std::string text = "The backup holds ledger client files outside the data folder, in:\n";
  for (const auto& f : shown) text += "\n" + f;
  text += "\n\nDo you want to restore them there?";
  MessageBoxRequest req;
  req.text = text;
  req.style = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
  if (ui().messageBox(req) != IDYES) {
    for (const auto& s : staged_) notRestored_.push_back(s.entry);
    staged_.clear();
    return false;
  }
  return true;
}

bool BackupRestore::openedArchiveIsChecked(bool anythingReplaced) {
  ArqFileId id;
  const int h = arqArchiveHandle();
  if (archiveChecked_ && h >= 0 && arqFileIdentity(h, &id) == kArqOk && id == checkedArchive_) return true;
  const std::string why =
      fmt("The backup '%s.arq' was replaced or changed after it was checked.", baseName_.c_str());
  if (anythingReplaced)
    krimpErr(kArqNotArchive, kLocRestoreProcess, "\n" + why);
  else
    refuseRestore(false, why);
  return false;
}

bool BackupRestore::makeStagingFolder() {
  stageName_.clear();
  if (staged_.empty()) return true;
  // Made in "backup" through real folders, shared as the data folder shares
  // its folders (whoever finishes an interrupted restore removes it), under
  // a name no one else has (as mkdtemp names it), and known from then on by
  // its identity, read from the folder made.
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name, identity;
  int e = EEXIST;
  for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
    name = "backup\\RST";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    requireFirm();
    e = makeDirBeneath(name, &identity);
  }
  if (e == 0 && identity.empty()) {
    e = EIO;
    removeTree(name);
  }
  if (e != 0) {
    sysError_ = e;
    krimpErr(kArqNoWorkFile, kLocRestoreNames, kNothingChanged);
    return false;
  }
  stageName_ = name;
  stageId_ = identity;
  return true;
}

void BackupRestore::restoreStaged() {
  VR_TRACE("BackupRestore::restoreStaged");
  if (stageName_.empty()) return;
  if (failed_) {
    removeTree(stageName_);
    return;
  }
  const std::string stageName = stageName_;
  pass_ = 2;
  int r = arqOpenArchive((baseName_ + ".arq").c_str(), kArqReadOnly | kArqDeferSync | (storePaths_ ? kArqStoreNames : 0));
  if (r < 0) {
    krimpErr(static_cast<int16_t>(r), kLocRestoreOpen);
  } else if (!openedArchiveIsChecked(true)) {
    arqCloseArchive();
  } else {
    r = arqAddExtract("*.*", stageName.c_str());
    if (r >= 0) r = arqProcess();
    if (r < 0) krimpErr(static_cast<int16_t>(r), kLocRestoreProcess);
    r = arqCloseArchive();
    if (r < 0) krimpErr(static_cast<int16_t>(r), kLocRestoreClose);
  }
  pass_ = 1;
  if (!failed_) {
    for (const Staged& s : staged_) {
      std::string rel = backslashed(s.entry);
      rel = hasDrive(rel) ? rel.substr(2) : rel;
      while (!rel.empty() && rel[0] == '\\') rel.erase(0, 1);
      const std::string from = resolvePath(stageName + "\\" + rel);
      // Only the file the extraction made there (this account's, of one
      // name) is moved, by its identity.
      struct stat made;
      InTheWay met;
      const bool own = !from.empty() && ::lstat(from.c_str(), &made) == 0 && S_ISREG(made.st_mode) &&
                       made.st_nlink == 1 && made.st_uid == ::geteuid();
      if (!own || !moveReplace(from, s.target, &made, &met)) {
        notRestored_.push_back(s.entry);
        if (met.found()) noteInTheWay(met);
        usedPlace_ = s.target;
        krimpErr(kArqWriteError, kLocMove, fmt("\nFile '%s' could not be put in place.", s.entry.c_str()));
        usedPlace_.clear();
      }
    }
  }
  removeTree(stageName);
}

bool BackupRestore::restore() {
  VR_TRACE("BackupRestore::restore");
  restoring_ = true;
  partlyRestored_ = false;
  notRestored_.clear();
  // What stands at the marker's name: the marker of an interrupted restore
  // of this archive is finished by this one; anything else there is not
  // this program's and stays as it is, so the restore cannot note itself.
  {
    std::vector<std::string> lines;
    std::string why;
    const MarkerState marker = readMarker(baseName_, &lines, &why);
    finishing_ = marker == MarkerState::kOurs;
    earlierStaging_ = finishing_ ? stagingLines(lines) : std::vector<std::string>();
    if (marker == MarkerState::kForeign || marker == MarkerState::kUnreadable)
      refuseRestore(false, fmt("'%s' is in the place of the restore's own marker (%s); it is left as it is. "
                               "Move it elsewhere, then restore again.",
                               restoreMarkerName(baseName_).c_str(), why.c_str()));
  }
  // An archive whose header member cannot be read (a damaged list of its
  // files among them) is no backup to restore.
  if (!failed_ && !existingHeader_) refuseRestore(true, "Its description (\"ARQ.TMP\") cannot be read.");
  if (!failed_) sumSizeOfFiles(true);
  if (view_) view_->setTypeText("Restoring Data");
  const std::string archive = baseName_ + ".arq";
  if (!failed_ && !checkDiskSpace(".")) {
    // Refused for want of room: said once, nothing changed; the start that
    // offered it ends there, as after any restore a full disk stopped.
    gStoppedByFullDisk = true;
    failed_ = true;
  }
  if (failed_) {
    partlyRestored_ = finishing_;
    restoring_ = false;
    return false;
  }
  planAbsoluteEntries();
  pass_ = 1;
  // Read only: a restore writes nothing beside the archive.
  int r = arqOpenArchive(archive.c_str(), kArqReadOnly | kArqDeferSync | (storePaths_ ? kArqStoreNames : 0));
  if (r < 0)
    krimpErr(static_cast<int16_t>(r), kLocRestoreOpen);
  else
    openedArchiveIsChecked(false);
  if (view_) view_->setOkButton(false, "OK");
  if (failed_) {
    arqCloseArchive();
    partlyRestored_ = finishing_;
    restoring_ = false;
    pass_ = 0;
    return false;
  }
  const int16_t a = addFileNames(false);
  if (a < 0) krimpErr(a, kLocRestoreNames);
  // Every name the restore makes is written down before it is made (the
  // engine's work files by the engine, a batch at a time).
  if (!failed_ && !recordNames({{restoreMarkerName(baseName_) + ".new", std::string()}}))
    krimpErr(kArqWriteError, kLocRestoreNames,
             fmt("\n'%s' could not be written.", workRecordName(baseName_).c_str()) + kNothingChanged);
  // From the first replaced file on, a stop leaves a folder that is neither
  // the backup nor what it replaced: the marker says so to the next start.
  if (!failed_ && makeStagingFolder() && !writeRestoreMarker())
    krimpErr(kArqWriteError, kLocRestoreNames,
             fmt("\n'%s' could not be written.", restoreMarkerName(baseName_).c_str()) + kNothingChanged);
  replacing_ = !failed_;
  if (!failed_) {
    r = arqProcess();
    if (r < 0) krimpErr(static_cast<int16_t>(r), kLocRestoreProcess);
  }
  r = arqCloseArchive();
  if (r < 0) krimpErr(static_cast<int16_t>(r), kLocRestoreClose);
  restoreStaged();
  pass_ = 0;
  const int16_t c = cleanUp();
  if (c < 0) krimpErr(c, kLocRestoreCheck);
  // Every file is in place: made durable together (the engine left that to
  // this step), then the restore is complete.
  if (!failed_ && !syncRestored())
    krimpErr(kArqWriteError, kLocRestoreClose, "\nThe restored files could not be written to the disk.");
  if (!failed_ && !removeRestoreMarker())
    krimpErr(kArqWriteError, kLocRestoreClose,
             fmt("\n'%s' could not be removed.", restoreMarkerName(baseName_).c_str()));
  // Complete: nothing of the restore's own is left to remove (a stopped
  // restore keeps its record for the start that finishes it).
  if (!failed_) dropNames();
  names_.reset();
  // The restore is complete: the staging folders the interrupted one made
  // hold nothing the archive does not.
  if (!failed_)
    for (const std::string& l : earlierStaging_) removeStagingFolder(l);
  earlierStaging_.clear();
  if (!notRestored_.empty()) {
    std::string text = "These files of the backup were not restored:\n";
    for (const auto& n : notRestored_) text += "\n" + n;
    message(text);
  }
  if (!failed_) maxProgress();
  partlyRestored_ = failed_ && (replacing_ || finishing_);
  restoring_ = false;
  replacing_ = false;
  return !failed_;
}

// ---- engine callback and progress ----

int BackupRestore::onEvent(ArqEntryInfo* info, int event, int64_t value) {
  if (!info) return 0;
  int answer = 0;
  // The main pass of a restore writes the members at their own names.
  usedPlace_ = restoring_ && pass_ == 1 ? std::string(info->name) : std::string();
  switch (event) {
    case kArqEvCompress:
    case kArqEvExtractProgress:
      currentFileBytes_ = static_cast<uint64_t>(std::max<int64_t>(value, 0));
      stepProgress(progressDone_ + currentFileBytes_, info->name, progressOther_);
      break;
    case kArqEvAdded:
    case kArqEvExtracted:
      progressOther_ += info->packedSize;
      progressDone_ += info->unpackedSize;
      currentFileBytes_ = 0;
      stepProgress(progressDone_, info->name, progressOther_);
      break;
    case kArqEvCrcDone:
      progressDone_ += info->packedSize;
      if (restoring_) progressOther_ += info->unpackedSize;
      stepProgress(progressDone_, info->name, progressOther_);
      break;
    case kArqEvBeforeExtract:
      // The main pass writes only names inside the data folder; the staging
      // pass only the absolute entries the user accepted.
      if (pass_ == 1) {
        // The header member describes the archive (read from it directly):
        // never written into the data folder, where a file of the firm may
        // have its name.
        answer = isAbsoluteName(info->name) || ieq(info->name, kHeaderMember) ? 1 : 0;
        if (answer == 0 && restoring_ && replacing_) atUse("restore", info->name);
      } else if (pass_ == 2) {
        answer = std::none_of(staged_.begin(), staged_.end(),
                              [&](const Staged& s) { return s.entry == info->name; });
      }
      break;
    case kArqEvLinked:
      linkedMember_ = info->name;
      break;
    case kArqEvBadName:
      // The check pass accepted every place: one refused now changed since
      // (a folder became a link). Nothing more is written.
      if (restoring_)
        krimpErr(kArqBadName, kLocCallback,
                 fmt("\n'%s' was not restored: its place in the data folder changed during the restore "
                     "(a folder on its way is now a link or a file).",
                     info->name));
      break;
    case kArqEvLocked:
    case kArqEvCannotReplace:
      // A permission the user lacks is no lock.
      if (event == kArqEvCannotReplace && (value == EPERM || value == EACCES))
        krimpErr(kNoPermission, kLocCallback,
                 fmt("\nFile '%s' could not be replaced: your user account has no permission to.", info->name));
      // Nor is a disk without room for the new file (value 0: its work
      // file could not be made).
      else if (event == kArqEvCannotReplace &&
               (isDiskFullError(static_cast<int>(value)) || (value == 0 && isDiskFullError(arqLastSystemError()))))
        krimpErr(kArqDiskFull, kLocCallback);
      else
        krimpErr(-35, kLocCallback, fmt("\nFile '%s' is locked and could not be updated.", info->name));
      break;
    default:
      if (event < 0 && event != kArqCancelled) krimpErr(static_cast<int16_t>(event), kLocCallback);
      break;
  }
  usedPlace_.clear();
  if (failed_) info->cancel = 30;
  updateScreen();
  return answer;
}

void BackupRestore::updateScreen() {
  const int64_t now = nowMs();
  if (now - lastPump_ > kPumpIntervalMs) {
    lastPump_ = now;
    ui().pumpMessages();
  }
}

void BackupRestore::setTotalProgress(uint64_t value) {
  if (!restoring_) crcBytes_ = 0;
  listedBytes_ = value;
  if (view_) {
    view_->setCurrentBar(0);
    view_->setTotalBar(0);
  }
  lastCurrent_ = lastTotal_ = 0;
}

void BackupRestore::setCRCProgress(uint64_t size) {
  crcBytes_ = size;
  productBytes_[3] = size;
  if (!view_) return;
  view_->setCurrentBar(0);
  const uint64_t all = size + listedBytes_;
  view_->setTotalBar(restoring_ || all == 0 ? 0 : static_cast<int>(listedBytes_ * 100 / all));
}

void BackupRestore::maxProgress() {
  if (!view_) return;
  view_->setCurrentBar(100);
  view_->setTotalBar(100);
  for (int p : kBkProducts) view_->tick(p, restoring_);
}

void BackupRestore::setRestoreTotals(const std::string* name, uint64_t value) {
  if (!restoring_ || !existingHeader_) return;
  int index = 7;  // past the last product
  if (name) {
    const size_t k = name->find_last_of('\\');
    const std::string leaf = lower(k == std::string::npos ? *name : name->substr(k + 1));
    static const std::pair<const char*, int> kPrefixes[] = {{"vr", 0}, {"ax", 1}, {"vl", 2},
                                                            {"k5", 4}, {"f6", 5}, {"p8", 6}};
    const bool dataFile = leaf.size() >= 3 && (leaf.compare(leaf.size() - 3, 3, "dat") == 0 ||
                                               leaf.compare(leaf.size() - 3, 3, "idx") == 0);
    index = -1;
    if (dataFile)
      for (const auto& [pre, idx] : kPrefixes)
        if (leaf.compare(0, 2, pre) == 0) index = idx;
    if (index < 0) {
      restoreMark_ = value;
      return;
    }
  }
  uint64_t earlier = 0;
  for (int p : kBkProducts) {
    if (p >= index) break;
    if (!existingHeader_->progVers(p).empty() && productBytes_[static_cast<size_t>(p)] == 0)
      productBytes_[static_cast<size_t>(p)] = restoreMark_ > earlier ? restoreMark_ - earlier : 0;
    earlier += productBytes_[static_cast<size_t>(p)];
  }
  restoreMark_ = value;
}

void BackupRestore::stepProgress(uint64_t done, const std::string& name, uint64_t other) {
  const ARQMetaData* header = restoring_ ? existingHeader_.get() : currentHeader_.get();
  if (!header || !view_) return;
  uint64_t limit = listedBytes_ + (restoring_ ? crcBytes_ : other);
  uint64_t rangeStart = 0, rangeEnd = 0;
  std::string label;
  const bool crcPhase = restoring_ ? crcBytes_ != restoreMark_ : crcBytes_ != 0;
  if (crcPhase) {
    label = "Checking Backup Integrity";
    if (restoring_) {
      setRestoreTotals(&name, other);
      rangeStart = 0;
      rangeEnd = crcBytes_;
      limit = done == 0 ? 0 : static_cast<uint64_t>(static_cast<long double>(crcBytes_) * other / done);
    } else {
      for (int p : kBkProducts) view_->tick(p, false);
      rangeStart = listedBytes_;
      rangeEnd = listedBytes_ + crcBytes_;
      done += listedBytes_;
      limit = listedBytes_ + crcBytes_;
    }
  } else {
    const uint64_t shift = restoring_ ? crcBytes_ : 0;
    rangeStart = shift;
    rangeEnd = shift + productBytes_[0];
    label = getProductName(0);
    static const int kNext[] = {1, 2, 4, 5, 6};
    int previous = 0;
    for (int idx : kNext) {
      if (rangeEnd < done) {
        view_->tick(previous, restoring_);
        rangeStart = rangeEnd;
        rangeEnd += productBytes_[static_cast<size_t>(idx)];
        if (!header->progVers(idx).empty()) label = getProductName(idx);
      }
      previous = idx;
    }
    if (!name.empty()) label += " - " + name;
  }
  if (label != lastLabel_) {
    lastLabel_ = label;
    view_->setCurrentLabel(label);
  }
  const uint64_t length = rangeEnd - rangeStart;
  if (length != 0) {
    const uint64_t into = done > rangeStart ? done - rangeStart : 0;
    const int pct = static_cast<int>(std::min<uint64_t>(100, into * 100 / length));
    if (pct != lastCurrent_) view_->setCurrentBar(lastCurrent_ = pct);
  }
  if (limit != 0 && limit >= done) {
    const int pct = static_cast<int>(static_cast<long double>(done) * 100 / limit);
    if (pct != lastTotal_) view_->setTotalBar(lastTotal_ = pct);
  }
}

}  // namespace vr
