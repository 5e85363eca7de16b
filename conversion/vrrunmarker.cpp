#include "conversion/vrrunmarker.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "conversion/vrconvlog.h"
#include "core/vrdurable.h"
#include "core/vrworkrecord.h"
#include "core/vrbeneath.h"
#include "core/vrfileutil.h"
#include "core/vrfirmguard.h"
#include "core/vrtrace.h"
#include "data/vrctfile.h"
#include "platform/vrlock.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "tasks/vrtaskenv.h"
#include "tasks/vrtaskfile.h"

namespace vr {

namespace {

struct Marker {
  std::vector<int> begun;  // product steps begun ("<code>")
  std::vector<int> plan;   // products of the run's plan ("P<code>")
  std::vector<int> ends;   // end steps still to do ("E<step>")
  std::vector<RunLogin> logins;  // the run's own logins ("I<login> <task> <host> <file> <user id>")
  // Something stands at the marker's name that cannot be read as one: what
  // it recorded is unknown, so it is never replaced or removed.
  bool unreadable = false;
  std::string why;
  // The marker's own file is there but cannot be opened or read (rather
  // than something else standing at its name).
  bool itsOwn = false;
};

// Far more than a run's lines ever take.
constexpr off_t kMarkerMaxBytes = 1 << 20;

// "I<login> <task> <host>[/<machine id>] <file> <user id>"; false for a
// damaged line. Earlier builds wrote no machine id (a host name holds no
// "/").
bool parseLogin(const std::string& line, RunLogin* out) {
  std::istringstream in(line.substr(1));
  RunLogin l;
  if (!(in >> l.login >> l.taskId >> l.host >> l.file)) return false;
  std::getline(in, l.userId);
  if (!l.userId.empty() && l.userId[0] == ' ') l.userId.erase(0, 1);
  if (const size_t slash = l.host.find('/'); slash != std::string::npos) {
    l.machine = l.host.substr(slash + 1);
    l.host.erase(slash);
    if (l.machine.empty()) return false;
  }
  if (l.host.empty() || l.userId.empty()) return false;
  *out = l;
  return true;
}

// "A<seconds> <boot id> <process id>" (the boot id "-" where none was
// read): the proof of life of the login line before it. False for a
// damaged line (the login then has none).
bool parseAlive(const std::string& line, RunLogin* l) {
  std::istringstream in(line.substr(1));
  int64_t at = 0;
  int64_t pid = 0;
  std::string boot;
  std::string more;
  if (!(in >> at >> boot >> pid) || (in >> more) || at <= 0 || pid < 0) return false;
  l->alive = {at, boot == "-" ? std::string() : boot, pid};
  return true;
}

// "B<beat>" (ten digits): the beat of the proof of life before it. False
// for a damaged line (the beat then stays 0).
bool parseBeat(std::string line, RunLogin* l) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() != 11 || line.find_first_not_of("0123456789", 1) != std::string::npos) return false;
  l->alive.beat = std::stoll(line.substr(1));
  return true;
}

// The proof of life's lines: "A<seconds> <boot id> <process id>" as
// earlier builds wrote and read it, and the beat "B<ten digits>" after it,
// which earlier builds read as no product code.
std::string aliveLines(const RunProofOfLife& a) {
  char beat[24];
  std::snprintf(beat, sizeof beat, "B%010lld\n", static_cast<long long>(a.beat % 10000000000LL));
  return "A" + std::to_string(a.at) + " " + (a.boot.empty() ? std::string("-") : a.boot) + " " +
         std::to_string(a.pid) + "\n" + beat;
}

// Whether two lines name the same login (their proof of life aside).
bool sameLogin(const RunLogin& a, const RunLogin& b) {
  return a.login == b.login && a.taskId == b.taskId && a.host == b.host && a.machine == b.machine &&
         a.file == b.file && a.userId == b.userId;
}

// Whether a line of the marker is the run's own: the login's line with the
// run's own boot and process (or, written by an earlier build, none).
bool ownLine(const RunLogin& l, const RunLogin& mine) {
  return sameLogin(l, mine) && (l.alive.at <= 0 || (l.alive.boot == mine.alive.boot && l.alive.pid == mine.alive.pid));
}

OwnLogin asOwnLogin(const RunLogin& l) { return {l.login, l.taskId, l.host, l.userId, l.file, l.machine, l.alive}; }

// Every change of the marker (its reading, the new marker written and put
// in place) is made under the global lock of the data folder, the lock
// under which every program of the suite registers in the task file: a
// start, refused or not, never changes the marker between another's read
// and write. Re-entrant: a registration records its login holding it.
class MarkerLock {
 public:
  MarkerLock() { lock_.lockRecord(); }
  ~MarkerLock() { lock_.unlockRecord(); }
  MarkerLock(const MarkerLock&) = delete;
  MarkerLock& operator=(const MarkerLock&) = delete;

 private:
  GlobalLockFile lock_;
};

RunMarkerWriteHook writeHook = nullptr;

}  // namespace

// Whether every claim this process holds still stands: one taken from it
// (it stood still through another start's watch while this process was held
// up) makes each change it was about to make under it another start's.
bool claimsHeldStand();

namespace {

// Whom a write is made for: the main thread's changes, or the keeper of
// the run's proof of life (another thread: it leaves the run's log and the
// test's write hook alone).
enum class Writer { Run, Keeper };

// The work file of one write: a name of this write's own beside the marker
// ("vrconv15.run.<process>-<random>.tmp"), never one another writer (a
// program of another computer) may be writing, delete or rename into place.
std::string workFileName(const std::string& nativeMarker) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char tail[48];
  std::snprintf(tail, sizeof tail, ".%ld-%016llx.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random()));
  return nativeMarker + tail;
}

// True when programPath names, without a link, the very file written
// (device and inode); else false with errno the open's (0: another file).
bool isFileWritten(const std::string& programPath, const struct stat& written) {
  const int fd = openBeneath(programPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool same = ::fstat(fd, &st) == 0 && st.st_dev == written.st_dev && st.st_ino == written.st_ino;
  ::close(fd);
  errno = 0;
  return same;
}

// Writes text as the marker: to a work file of its own, synced, renamed
// over the marker, the folder synced. The new marker keeps the rights and
// group of the one it replaces. 0 or an errno; on a failure the work file
// is gone and the marker as it was.
int writeMarker(const std::string& native, const std::string& text, Writer writer) {
  const std::string work = workFileName(native);
  const int fd = openBeneath(work, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int e = 0;
  const int old = openBeneath(native, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (old >= 0 && ::fstat(old, &st) == 0 && S_ISREG(st.st_mode) && !keepMode(fd, st)) e = errno;
  if (old >= 0) ::close(old);
  if (e == 0) e = durable::writeAll(fd, text.data(), text.size());
  if (e == 0) e = durable::syncFile(fd);
  struct stat written;
  if (e == 0 && ::fstat(fd, &written) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && writeHook != nullptr && writer == Writer::Run) writeHook(work);
  // A change made under a claim is made only while the claim stands: a
  // start held up here whose claim another start took since changes
  // nothing.
  if (e == 0 && writer == Writer::Run && !claimsHeldStand()) e = EBUSY;
  // Only the file written here becomes the marker: another user of the
  // folder may have renamed it aside and put something else at its name,
  // which is then neither put in place nor removed.
  InTheWay other;
  if (e == 0) e = renameWrittenBeneath(work, native, written, 0, &other);
  if (e == 0) e = durable::syncRenamed(work, native);
  if (other.found()) return e;
  // And it is the file the marker's name holds now; anything else put
  // there in between is no marker of this run.
  // (A marker that cannot be opened for another cause stays: it is the
  // one renamed in.)
  if (e == 0 && !isFileWritten(native, written) && (errno == 0 || errno == ELOOP)) {
    e = errno != 0 ? errno : EEXIST;
    unlinkBeneath(native);
  }
  if (e != 0) unlinkBeneath(work);
  return e;
}

void addOnce(std::vector<int>& list, int value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Reads what stands at the marker's name into m. Without following a link
// and without waiting on a pipe another user of the folder may have put
// there: anything but a file this program can read is no marker, and m is
// marked unreadable with why.
bool readMarker(Marker* m, std::string* text) {
  const std::string native = resolvePath(kRunMarkerPath);
  const int fd = openBeneath(kRunMarkerPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st;
    if (native.empty() || ::lstat(native.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return true;  // none
      m->why = "it cannot be examined (" + std::string(std::strerror(errno)) + ")";
      m->itsOwn = true;
    } else if (S_ISLNK(st.st_mode)) {
      m->why = "it is a symbolic link";
    } else if (!S_ISREG(st.st_mode)) {
      m->why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a file";
    } else if (e == ELOOP) {
      m->why = "a folder on its way is a link";
    } else {
      m->why = "it cannot be opened (" + std::string(std::strerror(e)) + ")";
      m->itsOwn = true;
    }
    m->unreadable = true;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    m->why = "it cannot be examined (" + std::string(std::strerror(errno)) + ")";
    m->itsOwn = true;
  } else if (!S_ISREG(st.st_mode)) {
    m->why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a file";
  } else if (st.st_size > kMarkerMaxBytes) {
    m->why = "it is too large to be a run marker";
  } else {
    if (const int e = readToEnd(fd, text, static_cast<size_t>(kMarkerMaxBytes)); e != 0) {
      m->why = "it cannot be read (" + std::string(std::strerror(e)) + ")";
      m->itsOwn = true;
    } else if (text->size() > static_cast<size_t>(kMarkerMaxBytes))
      m->why = "it is too large to be a run marker";
  }
  ::close(fd);
  m->unreadable = !m->why.empty();
  return !m->unreadable;
}

Marker load() {
  Marker m;
  // The backup folder and the marker are found whatever the case of their
  // names (a folder copied from another system may hold "BACKUP").
  std::string text;
  if (!readMarker(&m, &text)) return m;
  std::istringstream in(text);
  std::string line;
  // Whether the line before was a login's (its proof of life may follow).
  bool afterLogin = false;
  bool afterAlive = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == 'I') {
      RunLogin l;
      afterLogin = parseLogin(line, &l);
      afterAlive = false;
      if (afterLogin) m.logins.push_back(l);
      continue;
    }
    if (!line.empty() && line[0] == 'A') {
      afterAlive = afterLogin && parseAlive(line, &m.logins.back());
      afterLogin = false;
      continue;
    }
    if (!line.empty() && line[0] == 'B') {
      if (afterAlive) parseBeat(line, &m.logins.back());
      afterAlive = false;
      continue;
    }
    afterLogin = false;
    afterAlive = false;
    std::vector<int>* list = &m.begun;
    size_t at = 0;
    if (!line.empty() && line[0] == 'P') {
      list = &m.plan;
      at = 1;
    } else if (!line.empty() && line[0] == 'E') {
      list = &m.ends;
      at = 1;
    }
    try {
      size_t used = 0;
      const int value = std::stoi(line.substr(at), &used);
      if (used > 0) addOnce(*list, value);
    } catch (...) {
      // a damaged line names nothing
    }
  }
  return m;
}

// Replaces the marker by m (removed when no product step, no end step and
// no login is left: the plan alone owes nothing).
bool store(const Marker& m, Writer writer = Writer::Run) {
  // What the run's log says of the steps so far reaches the disk before the
  // marker says they ended: a power cut loses at most the step it came in.
  if (writer == Writer::Run)
    if (ConvLog* log = convLog()) log->sync();
  if (m.unreadable) return false;
  if (m.begun.empty() && m.ends.empty() && m.logins.empty()) {
    // The record of work files goes with it where it names none.
    WorkRecord(kConvWorkRecordPath).removeIfEmpty();
    return durable::removeFile(resolvePath(kRunMarkerPath)) == 0;
  }
  if (vrMakeDir("backup") != 0) return false;
  const std::string native = resolvePath(kRunMarkerPath);
  std::string text;
  for (int c : m.begun) text += std::to_string(c) + "\n";
  // The plan alone owes nothing: with no step left it goes, and the marker
  // holds only the logins.
  if (!m.begun.empty() || !m.ends.empty())
    for (int c : m.plan) text += "P" + std::to_string(c) + "\n";
  for (int e : m.ends) text += "E" + std::to_string(e) + "\n";
  for (const RunLogin& l : m.logins) {
    text += "I" + std::to_string(l.login) + " " + std::to_string(l.taskId) + " " + l.host +
            (l.machine.empty() ? std::string() : "/" + l.machine) + " " + l.file + " " + l.userId + "\n";
    if (l.alive.at > 0) text += aliveLines(l.alive);
  }
  // The content reaches the disk before the name does: after a power cut
  // the marker is the old one or the new one, never an empty file.
  // A failure leaves its cause in errno (a full disk is said as such).
  const int e = writeMarker(native, text, writer);
  if (e != 0) errno = e;
  return e == 0;
}

}  // namespace

std::vector<int> productsInProgress() { return load().begun; }

bool productInProgress(int productCode) { return contains(load().begun, productCode); }

bool markProductBegun(int productCode) {
  VR_TRACE("markProductBegun");
  stopIfRunLineTaken();
  MarkerLock lock;
  Marker m = load();
  if (contains(m.begun, productCode)) return true;
  m.begun.push_back(productCode);
  return store(m);
}

bool markProductEnded(int productCode) {
  VR_TRACE("markProductEnded");
  stopIfRunLineTaken();
  MarkerLock lock;
  Marker m = load();
  m.begun.erase(std::remove(m.begun.begin(), m.begun.end(), productCode), m.begun.end());
  return store(m);
}

// A marker that holds only the run's logins was written by a start that
// had not begun to change the folder.
bool runMarkerExists() {
  if (!pathExists(kRunMarkerPath)) return false;
  const Marker m = load();
  return m.unreadable || !m.begun.empty() || !m.plan.empty() || !m.ends.empty() || m.logins.empty();
}

bool runMarkerUnreadable(std::string* why, bool* itsOwn) {
  const Marker m = load();
  if (why != nullptr) *why = m.why;
  if (itsOwn != nullptr) *itsOwn = m.itsOwn;
  return m.unreadable;
}

bool markRunPlan(const std::vector<int>& products) {
  VR_TRACE("markRunPlan");
  stopIfRunLineTaken();
  MarkerLock lock;
  Marker m = load();
  for (int p : products) addOnce(m.plan, p);
  for (int e : {kEndProgramFiles, kEndCleanup, kEndArchive, kEndTaskFile}) addOnce(m.ends, e);
  std::sort(m.ends.begin(), m.ends.end());
  return store(m);
}

std::vector<int> runPlanProducts() { return load().plan; }

std::vector<int> runEndStepsPending() { return load().ends; }

bool runEndStepPending(int step) { return contains(load().ends, step); }

bool markRunEndStepDone(int step) {
  VR_TRACE("markRunEndStepDone");
  stopIfRunLineTaken();
  MarkerLock lock;
  Marker m = load();
  if (!contains(m.ends, step)) return true;
  m.ends.erase(std::remove(m.ends.begin(), m.ends.end(), step), m.ends.end());
  return store(m);
}

namespace {
// The folder "backup" made for the logins by this process: removed again
// with them while it is empty.
bool madeBackupFolder = false;

// ---- claims ------------------------------------------------------------------
//
// Taking a line another run left (or registering a login) is one act that
// two starts must not both win, on a share that carries no locks too: the
// start makes a claim file of a name both would make, "vrconv15.run.<key
// hash>.take" beside the marker, with O_EXCL (the share's server lets one
// create win), writes its own proof of life in it and reads it back; only
// then does it change the marker, reads the marker back, and removes the
// claim. A start that finds the claim made is refused. A claim whose maker
// is proven gone (a process of this boot that no longer runs) is passed
// over: the next name of the row ("...take2", "...take3") decides then. One
// of another computer that stands through a whole watch refuses the start
// in words that name it (its maker may be frozen in the middle of its act,
// and would finish it when it wakes).

struct ClaimSeen {
  std::string name;  // program path
  dev_t dev = 0;
  ino_t ino = 0;
};
std::vector<ClaimSeen> claimsNoted;  // there before the watch
std::chrono::steady_clock::time_point claimsNotedAt;

uint64_t fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string claimName(const std::string& key, int n) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(key)));
  return std::string(kRunMarkerPath) + "." + hex + ".take" + (n > 1 ? std::to_string(n) : std::string());
}

// The claim files beside the marker now.
std::vector<ClaimSeen> claimsThere() {
  std::vector<ClaimSeen> out;
  const std::string native = resolvePath(kRunMarkerPath);
  const size_t slash = native.rfind('/');
  if (native.empty() || slash == std::string::npos) return out;
  const std::string leaf = native.substr(slash + 1) + ".";
  DIR* dir = ::opendir(native.substr(0, slash).c_str());
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= leaf.size() || strncasecmp(name.c_str(), leaf.c_str(), leaf.size()) != 0 ||
        name.find(".take", leaf.size()) == std::string::npos)
      continue;
    struct stat st {};
    if (::lstat((native.substr(0, slash + 1) + name).c_str(), &st) != 0) continue;
    const std::string marker = kRunMarkerPath;
    out.push_back({marker.substr(0, marker.find_last_of('\\') + 1) + name, st.st_dev, st.st_ino});
  }
  ::closedir(dir);
  return out;
}

// Whether the claim's maker is proven gone: a process of this very boot
// that no longer runs. (An earlier boot of this computer cannot be told
// from a computer imaged from its disk: such a claim stands, and the start
// that meets it through a whole watch names it.)
bool claimerGone(const std::string& programPath) {
  const int fd = openBeneath(programPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  const bool read = readToEnd(fd, &text, 4096) == 0;
  ::close(fd);
  RunLogin maker;
  if (!read || text.empty() || text[0] != 'A') return false;
  const size_t end = text.find('\n');
  if (!parseAlive(text.substr(0, end), &maker) || maker.alive.boot.empty()) return false;
  return maker.alive.boot == taskBootId() && maker.alive.pid > 0 &&
         ::kill(static_cast<pid_t>(maker.alive.pid), 0) != 0 && errno == ESRCH;
}

// This process's proof of life, as its claims carry it.
std::string claimText() {
  return "A" + std::to_string(taskClockNow()) + " " + (taskBootId().empty() ? std::string("-") : taskBootId()) +
         " " + std::to_string(::getpid()) + "\n";
}

enum class Claim { Won, Lost, Failed };

RunClaimStepHook claimStepHook = nullptr;
void claimStep(const char* step) {
  if (claimStepHook != nullptr) claimStepHook(step);
}

// A claim this process made: its program path and identity.
struct ClaimMade {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
};
// The claims this process holds now, and the process that made them.
std::vector<ClaimMade> claimsHeld;
pid_t claimsHeldBy = 0;

// Whether the claim's name still holds the very file made.
bool claimStands(const ClaimMade& c) {
  const std::string native = resolvePath(c.name);
  struct stat st {};
  return !native.empty() && ::lstat(native.c_str(), &st) == 0 && st.st_dev == c.dev && st.st_ino == c.ino;
}

}  // namespace

bool claimsHeldStand() {
  if (claimsHeldBy != ::getpid()) return true;  // a forked process holds none of its parent's
  return std::all_of(claimsHeld.begin(), claimsHeld.end(), [](const ClaimMade& c) { return claimStands(c); });
}

namespace {

// Gives the work file written the claim's name, never over another's: a
// second name where the file system has them, else a rename that replaces
// nothing (renameBeneath falls back to an exclusive create where even that
// is refused: only there can the name stand empty for a moment). 0 or the
// errno (EEXIST: the name is taken); *linked: the work file keeps its own
// name too.
int nameClaim(const std::string& work, const std::string& claimNative, bool* linked) {
  *linked = false;
  int e = linkBeneath(work, claimNative);
  if (e == 0) {
    *linked = true;
    return 0;
  }
  if (e == EEXIST || e == ENOENT || e == ENOSPC || e == EDQUOT || e == EROFS || e == EACCES || e == ELOOP) return e;
  return renameBeneath(work, claimNative, RENAME_NOREPLACE);
}

// Claims key; on Won *made is the claim (for releaseClaim). The claim is
// whole from its first instant: its maker's proof of life is written and
// synced under a name of this process's own (a marker work file, removed
// with the others should the process be stopped before it names it), and
// only then given the claim's name. Whoever finds the claim there can tell
// whose it is, and a start killed at any point of it leaves no claim that
// names nobody.
// A claim's removal cut short by a kill or a power cut leaves the claim
// under the name removeWrittenBeneath set it aside at
// (".vrgone-<pid>-<n>-vrconv15.run.<hash>.take"): a claim nobody can take
// back any more, since only its remover knew it. A start that holds a
// claim of its own removes those whose remover no longer runs on this
// computer, each by its identity. (One whose remover runs elsewhere and
// meant to put it back finds it gone: its start is refused, changing
// nothing.)
void removeCutClaimRemovals() {
  const std::string native = resolvePath(kRunMarkerPath);
  const size_t slash = native.rfind('/');
  if (native.empty() || slash == std::string::npos) return;
  const std::string folder = native.substr(0, slash + 1);
  const std::string claimLeaf = native.substr(slash + 1) + ".";
  const std::string prefix = ".vrgone-";
  std::vector<std::string> cut;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      // "<pid>-<n>-" after the prefix, then a claim's own name.
      size_t at = prefix.size(), digits = 0;
      long long pid = 0;
      while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])) != 0 && digits < 12) {
        pid = pid * 10 + (name[at++] - '0');
        ++digits;
      }
      if (digits == 0 || at >= name.size() || name[at++] != '-') continue;
      const size_t counter = at;
      while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])) != 0) ++at;
      if (at == counter || at >= name.size() || name[at++] != '-') continue;
      const std::string leaf = name.substr(at);
      if (leaf.size() <= claimLeaf.size() || strncasecmp(leaf.c_str(), claimLeaf.c_str(), claimLeaf.size()) != 0 ||
          leaf.find(".take", claimLeaf.size()) == std::string::npos)
        continue;
      if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      cut.push_back(folder + name);
    }
    ::closedir(dir);
  }
  for (const std::string& path : cut) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) removeWrittenBeneath(path, st);
  }
}

Claim makeClaim(const std::string& key, ClaimMade* made) {
  if (!pathExists("backup")) {
    if (vrMakeDir("backup") != 0) return Claim::Failed;
    madeBackupFolder = true;
  }
  const std::string mine = claimText();
  const std::string marker = resolvePath(kRunMarkerPath);
  if (marker.empty()) return Claim::Failed;
  for (int n = 1; n <= 64; ++n) {
    const std::string name = claimName(key, n);
    const std::string native = resolvePath(name);
    const std::string work = workFileName(marker);
    const int fd = openBeneath(work, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return Claim::Failed;
    claimStep("made");
    int e = durable::writeAll(fd, mine.data(), mine.size());
    // Durable before it takes the claim's name, as everything the run
    // writes before a change of the marker is.
    if (e == 0) e = durable::syncFile(fd);
    struct stat written {};
    if (e == 0 && ::fstat(fd, &written) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
      unlinkBeneath(work);
      errno = e;
      return Claim::Failed;
    }
    claimStep("written");
    bool linked = false;
    e = nameClaim(work, native, &linked);
    if (linked) unlinkBeneath(work);
    if (e == 0) {
      if (const int s = durable::syncRenamed(work, native); s != 0) {
        unlinkBeneath(name);
        errno = s;
        return Claim::Failed;
      }
    }
    if (e != 0) {
      if (!linked) unlinkBeneath(work);
      // ENOENT: the work file was taken for a stopped writer's meanwhile.
      if (e == ENOENT) return Claim::Lost;
      if (e != EEXIST) {
        errno = e;
        return Claim::Failed;
      }
      if (claimerGone(name)) continue;
      return Claim::Lost;
    }
    claimStep("named");
    // Read back: the claim is this process's only when its name holds the
    // file written, with its words.
    std::string back;
    const int rd = openBeneath(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat there {};
    const bool read = rd >= 0 && ::fstat(rd, &there) == 0 && readToEnd(rd, &back, 4096) == 0;
    if (rd >= 0) ::close(rd);
    if (!read || back != mine || there.st_dev != written.st_dev || there.st_ino != written.st_ino)
      return Claim::Lost;
    *made = {name, written.st_dev, written.st_ino};
    if (claimsHeldBy != ::getpid()) claimsHeld.clear();
    claimsHeldBy = ::getpid();
    claimsHeld.push_back(*made);
    removeCutClaimRemovals();
    return Claim::Won;
  }
  return Claim::Lost;
}

// Removes the claim made, by its identity: a claim another start took from
// this one (it stood still through that start's watch) and another start's
// claim since made at its name stay. False when the name no longer held it.
bool releaseClaim(ClaimMade* made) {
  if (made->name.empty()) return true;
  claimsHeld.erase(std::remove_if(claimsHeld.begin(), claimsHeld.end(),
                                  [&](const ClaimMade& c) { return c.name == made->name && c.ino == made->ino; }),
                   claimsHeld.end());
  const std::string native = resolvePath(made->name);
  struct stat own {};
  own.st_dev = made->dev;
  own.st_ino = made->ino;
  const bool stood = claimStands(*made);
  if (stood && !native.empty()) removeWrittenBeneath(native, own);
  *made = ClaimMade{};
  return stood;
}

// The claim of the login a registration of this process records, held
// from the line written until the registration ends (its record written or
// refused), and the process that made it (a process forked meanwhile holds
// no claim of its own).
ClaimMade loginClaim;
pid_t loginClaimOwner = 0;

// False when the claim no longer stood: another start took it.
bool releaseLoginClaim() {
  bool stood = true;
  if (loginClaimOwner == ::getpid()) stood = releaseClaim(&loginClaim);
  loginClaim = ClaimMade{};
  loginClaimOwner = 0;
  return stood;
}

// The lines this process found standing still and could not take: another
// start took them at the same moment.
std::vector<RunLogin> linesLost;
// How many lines this process took since the start began.
int linesTakenHere = 0;

// Whatever task file issued it: two starts over a share without locks may
// each have made a task file of their own at the same moment, each giving
// the same number.
std::string loginKey(const RunLogin& l) { return "login " + std::to_string(l.login) + " " + std::to_string(l.taskId); }

std::string lineKey(const RunLogin& l) {
  return "line " + std::to_string(l.login) + " " + std::to_string(l.taskId) + " " + l.host + "/" + l.machine +
         " " + l.file + " " + l.userId + " " + std::to_string(l.alive.at) + " " + l.alive.boot + " " +
         std::to_string(l.alive.pid) + " " + std::to_string(l.alive.beat);
}

bool sameProofOfLife(const RunLogin& a, const RunLogin& b) {
  return a.alive.at == b.alive.at && a.alive.boot == b.alive.boot && a.alive.pid == b.alive.pid &&
         a.alive.beat == b.alive.beat;
}

}  // namespace

void noteRunClaims() {
  claimsNoted = claimsThere();
  claimsNotedAt = std::chrono::steady_clock::now();
}

std::string runClaimWatchText(const std::vector<std::string>& claims, int64_t secondsLeft) {
  std::string names;
  for (const std::string& c : claims) names += (names.empty() ? "\"" : ", \"") + c + "\"";
  return "Looking whether another start of Version 15 Conversion is still taking over or registering in the data "
         "folder: its claim " + names + " stands beside the run marker, where a start keeps its claim for a "
         "moment only.  Waiting up to " +
         agoText((kRunWatchPeriods * runAlivePeriodMs() + 999) / 1000) + " for it to go: " + agoText(secondsLeft) +
         " left; one that stands still all that time is taken over.\n\nCancel ends this start; nothing is "
         "changed.";
}

std::vector<std::string> settleRunClaims(bool* cancelled) {
  if (cancelled != nullptr) *cancelled = false;
  std::vector<std::string> out;
  if (claimsNoted.empty()) return out;
  // A live start holds its claim for a moment only: one that stands as it
  // was through a whole watch is a frozen or killed start's (a start cut
  // off by a power cut included: its claim names a boot that is over).
  const auto until = claimsNotedAt + std::chrono::milliseconds(kRunWatchPeriods * runAlivePeriodMs());
  const auto pass = std::chrono::milliseconds(std::clamp<int64_t>(runAlivePeriodMs() / 10, 5, 250));
  const auto standing = [] {
    std::vector<ClaimSeen> left;
    for (const ClaimSeen& now : claimsThere())
      for (const ClaimSeen& was : claimsNoted)
        if (now.dev == was.dev && now.ino == was.ino && !claimerGone(now.name)) left.push_back(now);
    return left;
  };
  std::vector<ClaimSeen> left = standing();
  // The same wait box as the wait for a line, saying how long is left, in
  // whole seconds (rounded up), anew whenever that changes.
  int64_t shownLeft = -1;
  bool stopped = false;
  while (!left.empty()) {
    const auto leftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (leftMs <= 0) break;
    if (const int64_t seconds = (leftMs + 999) / 1000; seconds != shownLeft) {
      std::vector<std::string> names;
      for (const ClaimSeen& c : left) names.push_back(c.name);
      const std::string text = runClaimWatchText(names, seconds);
      if (shownLeft < 0)
        ui().showWait(text);
      else
        ui().setWaitText(text);
      shownLeft = seconds;
    }
    ui().breatheWait();
    // Cancel ends the start: nothing is taken.
    if (ui().waitCancelled()) {
      stopped = true;
      break;
    }
    std::this_thread::sleep_for(pass);
    left = standing();
  }
  if (shownLeft >= 0) ui().hideWait();
  if (stopped) {
    if (cancelled != nullptr) *cancelled = true;
    return out;
  }
  // Each claim that stood still through the whole watch is taken, as a
  // line that stood still is: removed by its identity (another claim since
  // made at its name stays), so that its maker, should it wake, finds it
  // gone and changes nothing. One that cannot be removed is named.
  for (const ClaimSeen& c : left) {
    struct stat own {};
    own.st_dev = c.dev;
    own.st_ino = c.ino;
    const std::string native = resolvePath(c.name);
    if (native.empty() || removeWrittenBeneath(native, own) != 0) out.push_back(c.name);
  }
  claimsNoted.clear();
  return out;
}

bool claimRunLogin(const RunLogin& login) {
  VR_TRACE("claimRunLogin");
  releaseLoginClaim();
  ClaimMade made;
  const Claim c = makeClaim(loginKey(login), &made);
  if (c == Claim::Lost) errno = EBUSY;
  if (c != Claim::Won) return false;
  loginClaim = made;
  loginClaimOwner = ::getpid();
  // Another start that claimed the same login a moment ago and recorded it
  // (its claim already released; its line was not there when this start
  // watched the marker): the login is that start's. A line this start
  // watched is judged by its rules as before (a run seen alive refuses the
  // start after its registration, in its own words).
  for (const RunLogin& l : runLogins())
    if (l.login == login.login && l.taskId == login.taskId && !ownLine(l, login) && l.alive.at > 0 &&
        !runLineWatched(asOwnLogin(l))) {
      releaseLoginClaim();
      errno = EBUSY;
      return false;
    }
  if (!markRunLogin(login)) {
    const int e = errno;
    releaseLoginClaim();
    errno = e;
    return false;
  }
  // Read back: the line stands as written (no other writer's change put
  // another marker in place meanwhile).
  const std::vector<RunLogin> back = runLogins();
  if (std::none_of(back.begin(), back.end(), [&](const RunLogin& l) { return ownLine(l, login); })) {
    releaseLoginClaim();
    errno = EBUSY;
    return false;
  }
  return true;
}

bool releaseRunLoginClaim() {
  return releaseLoginClaim();
}

bool takeRunLine(const RunLogin& stale, const RunLogin& taker) {
  VR_TRACE("takeRunLine");
  ClaimMade made;
  const Claim c = makeClaim(lineKey(stale), &made);
  if (c == Claim::Lost) linesLost.push_back(stale);
  if (c != Claim::Won) return false;
  bool taken = false;
  {
    MarkerLock lock;
    Marker m = load();
    // The line must stand as it was watched: another start that took it a
    // moment ago (its claim already released) changed or removed it.
    auto it = std::find_if(m.logins.begin(), m.logins.end(), [&](const RunLogin& l) {
      return sameLogin(l, stale) && sameProofOfLife(l, stale);
    });
    // A claim taken from this start while it was held up (it stood still
    // through another start's watch): the act is that start's now.
    if (it == m.logins.end() || !claimStands(made)) {
      linesLost.push_back(stale);
    } else if (!m.unreadable) {
      it->alive = taker.alive;
      it->alive.beat = 0;
      taken = store(m);
      if (!taken && errno == EBUSY) linesLost.push_back(stale);
      if (taken) {
        const std::vector<RunLogin> back = runLogins();
        RunLogin mine = stale;
        mine.alive = taker.alive;
        taken = std::any_of(back.begin(), back.end(), [&](const RunLogin& l) { return ownLine(l, mine); });
        if (!taken) linesLost.push_back(stale);
      }
    }
  }
  if (!releaseClaim(&made) && taken) {
    taken = false;
    linesLost.push_back(stale);
  }
  if (taken) ++linesTakenHere;
  return taken;
}

bool dropTakenRunLine(const RunLogin& stale, const RunLogin& taker) {
  VR_TRACE("dropTakenRunLine");
  MarkerLock lock;
  RunLogin mine = stale;
  mine.alive = taker.alive;
  std::vector<RunLogin> kept;
  for (const RunLogin& l : runLogins())
    if (!ownLine(l, mine)) kept.push_back(l);
  return keepRunLogins(kept);
}

bool takeStoppedRunLines() {
  VR_TRACE("takeStoppedRunLines");
  const RunProofOfLife mine{taskClockNow(), taskBootId(), ::getpid()};
  for (const RunLogin& l : runLogins()) {
    const OwnLogin o = asOwnLogin(l);
    // Only a line the watch saw: this process's own lines, and those whose
    // process is proven gone, need no taking (no run of theirs can wake).
    if (l.alive.at <= 0 || !runLineWatched(o)) continue;
    // Moved since the start judged it: its run woke meanwhile.
    if (runSeenAlive(o)) {
      errno = EBUSY;
      return false;
    }
    RunLogin taker = l;
    taker.alive = mine;
    if (!takeRunLine(l, taker)) {
      if (errno == 0) errno = EBUSY;
      return false;
    }
  }
  // A run that woke a moment before its line was taken read the marker
  // then, and reads it again only once a quarter of a period has passed:
  // whatever this start took, it lets that quarter pass (twice over, for
  // two computers' clocks) before it changes anything.
  if (linesTakenHere > 0) std::this_thread::sleep_for(std::chrono::milliseconds(runAlivePeriodMs() / 2));
  return true;
}

void setRunClaimStepHook(RunClaimStepHook hook) { claimStepHook = hook; }

std::vector<RunLogin> runLinesLostToAnotherStart() {
  return linesLost;
}

void clearRunLinesLost() {
  linesLost.clear();
  linesTakenHere = 0;
}

bool markRunLogin(const RunLogin& login) {
  VR_TRACE("markRunLogin");
  if (login.host.empty() || login.host.find_first_of(" \t\r\n") != std::string::npos || login.file.empty() ||
      login.file.find_first_of(" \t\r\n") != std::string::npos || login.userId.empty() ||
      login.userId.find_first_of("\r\n") != std::string::npos ||
      login.host.find('/') != std::string::npos || login.machine.find_first_of("/ \t\r\n") != std::string::npos ||
      login.alive.boot.find_first_of(" \t\r\n") != std::string::npos || login.alive.boot == "-")
    return false;
  MarkerLock lock;
  Marker m = load();
  for (const RunLogin& l : m.logins)
    if (ownLine(l, login)) return true;
  m.logins.push_back(login);
  const bool hadFolder = pathExists("backup");
  const bool ok = store(m);
  if (ok && !hadFolder) madeBackupFolder = true;
  return ok;
}

std::vector<RunLogin> runLogins() { return load().logins; }

bool sameRunLogin(const RunLogin& a, const RunLogin& b) { return sameLogin(a, b); }

bool forgetRunLogin(const RunLogin& login) {
  MarkerLock lock;
  std::vector<RunLogin> kept;
  for (const RunLogin& l : runLogins())
    if (!sameLogin(l, login)) kept.push_back(l);
  return keepRunLogins(kept);
}

bool forgetOtherComputersLogin(int32_t login, const std::string& host, const std::string& machine) {
  MarkerLock lock;
  std::vector<RunLogin> kept;
  for (const RunLogin& l : runLogins())
    if (l.login != login || (l.host == host && l.machine == machine)) kept.push_back(l);
  return keepRunLogins(kept);
}

bool keepRunLogins(const std::vector<RunLogin>& logins) {
  VR_TRACE("keepRunLogins");
  MarkerLock lock;
  Marker m = load();
  if (m.unreadable) return false;
  // Every line the caller does not keep goes only where the one judge of
  // lines (runLineMayGo) lets it: a line whose run is seen alive stays,
  // whatever the caller took it for. The lines kept are the marker's own,
  // as they stand now (their proof of life as last stamped).
  std::vector<RunLogin> next;
  std::vector<ClaimMade> claims;
  for (const RunLogin& l : m.logins) {
    const bool kept = std::any_of(logins.begin(), logins.end(), [&](const RunLogin& k) {
      return sameLogin(k, l) && k.alive.boot == l.alive.boot && k.alive.pid == l.alive.pid;
    });
    if (kept || !runLineMayGo(asOwnLogin(l))) {
      next.push_back(l);
      continue;
    }
    // Another run's line is taken from it under a claim: of two starts
    // that found it standing still at the same moment, one takes it, and
    // the other keeps it and is refused.
    const bool ofThisProcess =
        !l.alive.boot.empty() && l.alive.boot == taskBootId() && l.alive.pid == ::getpid();
    if (l.alive.at <= 0 || ofThisProcess) continue;
    ClaimMade made;
    const Claim c = makeClaim(lineKey(l), &made);
    if (c == Claim::Won) {
      claims.push_back(made);
      continue;
    }
    if (c == Claim::Lost) linesLost.push_back(l);
    next.push_back(l);
  }
  if (next.size() == m.logins.size()) {
    for (ClaimMade& c : claims) releaseClaim(&c);
    return true;
  }
  m.logins = next;
  const bool ok = store(m);
  for (ClaimMade& c : claims) releaseClaim(&c);
  if (ok && madeBackupFolder && !pathExists(kRunMarkerPath)) {
    madeBackupFolder = false;
    (void)removeDirBeneath("backup");  // fails, and stays, when anything is in it
  }
  return ok;
}

namespace {

// The keeper's descriptor of "vrxlock.dat" while it has one. A process
// forked meanwhile (the tests fork without exec; the program's children
// exec, and the descriptor closes then) closes its copy at once: the copy
// shares the open file description, and with it the global lock the keeper
// takes on it, which it would otherwise hold for as long as it lives.
std::mutex keeperForkMutex;
int keeperLockFd = -1;  // guarded by keeperForkMutex

// This process's id once the handlers below are in place (a forked child
// sets its own): the firm guard asks whether the keeper is this process's
// before every change of the folder, without a call into the kernel each
// time.
std::atomic<pid_t> keeperPid{0};

pid_t processId() {
  const pid_t known = keeperPid.load(std::memory_order_relaxed);
  return known != 0 ? known : ::getpid();
}

void registerKeeperForkHandlers() {
  static const bool registered = [] {
    const bool ok = ::pthread_atfork([] { keeperForkMutex.lock(); },
                                     [] { keeperForkMutex.unlock(); },
                                     [] {
                                       keeperPid.store(::getpid(), std::memory_order_relaxed);
                                       if (keeperLockFd >= 0) ::close(keeperLockFd);
                                       keeperLockFd = -1;
                                       keeperForkMutex.unlock();
                                     }) == 0;
    if (ok) keeperPid.store(::getpid(), std::memory_order_relaxed);
    return ok;
  }();
  (void)registered;
}

// The global lock on "vrxlock.dat" for the keeper's thread: on a
// descriptor of its own (an open-file-description lock, so that it
// excludes the main thread's lock as it does another process's), taken
// without waiting, again and again until had, until given up or until
// giveUpAt: another process may hold it for as long as it likes (a start
// frozen in its registration), and the beat must not wait for it.
class KeeperLock {
 public:
  KeeperLock(const std::function<bool()>& givenUp, std::chrono::steady_clock::time_point giveUpAt) {
    {
      std::lock_guard<std::mutex> g(keeperForkMutex);
      fd_ = openBeneath("vrxlock.dat", O_RDWR | O_CLOEXEC);
      keeperLockFd = fd_;
    }
    if (fd_ < 0) return;
    for (;;) {
      const int e = lockRange(fd_, 0, 4, LockMode::Exclusive, false);
      if (e == 0) {
        held_ = true;
        return;
      }
      if (e != EAGAIN || givenUp() || std::chrono::steady_clock::now() >= giveUpAt) return;
    }
  }
  ~KeeperLock() {
    std::lock_guard<std::mutex> g(keeperForkMutex);
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the description
    keeperLockFd = -1;
  }
  KeeperLock(const KeeperLock&) = delete;
  KeeperLock& operator=(const KeeperLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Rewrite: the proof of life is not where stampInPlace can write it.
// Taken: the login's line carries another run's proof of life (another
// start wrote it anew): it is no longer this run's.
enum class Stamped { Yes, NoLine, Failed, Rewrite, Taken };

// Writes the login's new proof of life in place over the old one, synced:
// the same number of characters at the same place, nothing else of the
// marker touched (no work file, no rename, so that a refresh never stands
// for a change of the run's steps, and a write cut short can spoil no more
// than the proof of life). The caller holds the global lock.
Stamped stampInPlace(const RunLogin& login, const RunProofOfLife& alive) {
  const int fd = openBeneath(kRunMarkerPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Stamped::NoLine : Stamped::Failed;
  struct stat st {};
  std::string text;
  Stamped out = Stamped::NoLine;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMarkerMaxBytes ||
      readToEnd(fd, &text, static_cast<size_t>(kMarkerMaxBytes)) != 0) {
    ::close(fd);
    return Stamped::Failed;
  }
  const std::string lines = aliveLines(alive);
  bool taken = false;
  for (size_t at = 0; at < text.size() && out == Stamped::NoLine;) {
    const size_t end = std::min(text.find('\n', at), text.size());
    RunLogin l;
    if (text[at] == 'I' && parseLogin(text.substr(at, end - at), &l) && sameLogin(l, login)) {
      const size_t next = end + 1;
      const size_t nextEnd = next < text.size() ? text.find('\n', next) : std::string::npos;
      const size_t beatEnd = nextEnd != std::string::npos && nextEnd + 1 < text.size() ? text.find('\n', nextEnd + 1)
                                                                                        : std::string::npos;
      RunLogin seen;
      const bool stamped =
          nextEnd != std::string::npos && text[next] == 'A' && parseAlive(text.substr(next, nextEnd - next), &seen);
      if (stamped && (seen.alive.boot != login.alive.boot || seen.alive.pid != login.alive.pid)) {
        taken = true;  // another run's line of the same login
      } else if (stamped && beatEnd != std::string::npos && text[nextEnd + 1] == 'B' &&
                 beatEnd + 1 - next == lines.size()) {
        out = ::pwrite(fd, lines.data(), lines.size(), static_cast<off_t>(next)) ==
                          static_cast<ssize_t>(lines.size()) &&
                      durable::syncFile(fd) == 0
                  ? Stamped::Yes
                  : Stamped::Failed;
      } else {
        out = Stamped::Rewrite;
      }
    }
    at = end + 1;
  }
  if (out == Stamped::NoLine && taken) out = Stamped::Taken;
  ::close(fd);
  return out;
}

// Stamps the login's line; the caller holds the global lock.
Stamped stampAlive(const RunLogin& login, const RunProofOfLife& alive, Writer writer) {
  Marker m = load();
  if (m.unreadable) return Stamped::Failed;
  bool found = false;
  bool taken = false;
  for (RunLogin& l : m.logins) {
    if (!sameLogin(l, login)) continue;
    if (!ownLine(l, login)) {
      taken = true;
      continue;
    }
    l.alive = alive;
    found = true;
  }
  if (!found) return taken ? Stamped::Taken : Stamped::NoLine;
  return store(m, writer) ? Stamped::Yes : Stamped::Failed;
}

// The thread that keeps the run's proof of life fresh.
class AliveKeeper {
 public:
  explicit AliveKeeper(const RunLogin& login) : login_(login), owner_(::getpid()) {
    registerKeeperForkHandlers();
    thread_ = std::thread([this] { run(); });
  }
  ~AliveKeeper() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  AliveKeeper(const AliveKeeper&) = delete;
  AliveKeeper& operator=(const AliveKeeper&) = delete;
  // A process forked from the one that started it has no such thread.
  bool ownedHere() const { return owner_ == processId(); }
  bool lost() const { return lost_.load(); }
  const RunLogin& login() const { return login_; }

 private:
  bool stopAsked() {
    std::lock_guard<std::mutex> g(mutex_);
    return stop_;
  }
  // Waits up to ms for the stop; true when stopped.
  bool stopWithin(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> g(mutex_);
    return wake_.wait_for(g, ms, [this] { return stop_; });
  }
  void run() {
    const auto stopped = [this] { return stopWithin(std::chrono::milliseconds(20)); };
    RunProofOfLife alive = login_.alive;
    while (!stopWithin(std::chrono::milliseconds(runAlivePeriodMs()))) {
      // The lock is waited for a quarter of a period at most: whoever
      // holds it longer (a start frozen while it registers, a share that
      // answers slowly) does not hold the beat back. Without it the beat
      // is written in place all the same: the same characters at the same
      // place, which a change of the marker under the lock either reads
      // before or after, or replaces with a new file (that beat is then
      // lost, and the next one is written).
      const auto giveUpAt = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(std::min<int64_t>(runAlivePeriodMs() / 4, 1000));
      KeeperLock lock(stopped, giveUpAt);
      if (stopAsked()) return;
      alive.at = taskClockNow();
      ++alive.beat;
      Stamped done = stampInPlace(login_, alive);
      if (done == Stamped::Rewrite)
        done = lock.held() ? stampAlive(login_, alive, Writer::Keeper) : Stamped::Failed;
      // A line no longer there, or another run's: another start took the
      // folder (it found the line standing still), and the run stops at
      // its next safe point (stopIfRunLineTaken).
      if (done == Stamped::NoLine || done == Stamped::Taken) {
        lost_.store(true);
        return;
      }
    }
  }

  const RunLogin login_;
  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> lost_{false};
  std::thread thread_;
};

// Set and cleared by the main thread; read by whichever thread asks
// whether the run still holds the folder (a move of a worker thread).
std::atomic<AliveKeeper*> keeper{nullptr};

RunTakenStop takenStop = nullptr;

// When a read of the marker last found the run's line its own (taken
// before that read), on the clock that counts a suspended computer's sleep
// and a frozen process's stop too; 0: none since the keeper started.
std::atomic<int64_t> heldSeenAt{0};

int64_t bootClockNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The firm guard's hooks while a keeper runs: the folder is held while the
// run's line is its own (with no stop installed, as before: always). Asked
// before every write of the engine, so cheap: the marker is read again only
// once a quarter of a refresh period has passed since a read found the line
// the run's own. No other start takes a line in less than kRunWatchPeriods
// periods of its standing still, and the keeper moves it every period while
// the process runs: a process held up (frozen, its computer suspended, a
// call that hung) for longer than the quarter reads the marker at its next
// change, before it makes it.
bool folderStillHeld() {
  if (takenStop == nullptr) return true;
  AliveKeeper* const k = keeper.load();
  if (k == nullptr || !k->ownedHere()) return true;
  if (k->lost()) return false;
  const int64_t now = bootClockNs();
  const int64_t seen = heldSeenAt.load();
  if (seen != 0 && now >= seen && now - seen < runAlivePeriodMs() * 1000000 / 4) return true;
  if (runLineTaken()) return false;
  heldSeenAt.store(now);
  return true;
}
void stopFolderTaken() {
  if (takenStop != nullptr) takenStop();
}

}  // namespace

bool markRunLoginAlive(const RunLogin& login, int64_t aliveAt) {
  VR_TRACE("markRunLoginAlive");
  MarkerLock lock;
  RunProofOfLife alive = login.alive;
  alive.at = aliveAt;
  Stamped done = stampInPlace(login, alive);
  if (done == Stamped::Rewrite) done = stampAlive(login, alive, Writer::Run);
  return done == Stamped::Yes;
}

void startRunAliveKeeper(const RunLogin& login) {
  stopRunAliveKeeper();
  heldSeenAt.store(0);
  keeper.store(new AliveKeeper(login));
  // From now on every change of the folder asks first whether the line is
  // still the run's own.
  setFirmGuardHooks({folderStillHeld, stopFolderTaken});
}

void stopRunAliveKeeper() {
  AliveKeeper* k = keeper.exchange(nullptr);
  if (k == nullptr) return;
  clearFirmGuardHooks();
  heldSeenAt.store(0);
  // In a forked process the thread is the parent's: nothing to stop, and
  // nothing to join (the object is left as it is).
  if (k->ownedHere()) delete k;
}

bool runLineTaken() {
  AliveKeeper* const k = keeper.load();
  if (k == nullptr || !k->ownedHere()) return false;
  if (k->lost()) return true;
  const Marker m = load();
  // A marker that cannot be read stops the run by its own rules.
  if (m.unreadable) return false;
  // No line at all is another start's doing only where the marker's folder
  // is still the run's own: a folder swapped for a link (or gone) is met by
  // the run's next change, which names it.
  if (m.logins.empty()) {
    const std::string marker = kRunMarkerPath;
    const int dir = openBeneath(marker.substr(0, marker.find_last_of('\\')), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    ::close(dir);
  }
  return std::none_of(m.logins.begin(), m.logins.end(),
                      [k](const RunLogin& l) { return ownLine(l, k->login()); });
}

void setRunTakenStop(RunTakenStop stop) {
  takenStop = stop;
}

void stopIfRunLineTaken() {
  requireFirm();
}

void setRunMarkerWriteHook(RunMarkerWriteHook hook) { writeHook = hook; }

int removeRunMarkerLeftovers() {
  VR_TRACE("removeRunMarkerLeftovers");
  const std::string native = resolvePath(kRunMarkerPath);
  if (native.empty()) return 0;
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? native : native.substr(slash + 1)) + ".";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> left;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // The marker's name as it is on disk ("BACKUP\VRCONV15.RUN" in a
    // folder copied from another system): compared whatever its case.
    // The name every change once shared ("vrconv15.run.tmp") among them.
    if (name.size() >= prefix.size() + 3 && strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0 &&
        strcasecmp(name.c_str() + name.size() - 3, "tmp") == 0 &&
        (name.size() == prefix.size() + 3 || name[name.size() - 4] == '.'))
      left.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& path : left)
    if (durable::removeFile(path) == 0) ++removed;
  // The claims of starts proven gone.
  for (const ClaimSeen& c : claimsThere())
    if (claimerGone(c.name) && unlinkBeneath(c.name) == 0) ++removed;
  return removed;
}

}  // namespace vr
