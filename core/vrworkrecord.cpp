#include "core/vrworkrecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "core/vrbeneath.h"
#include "core/vrdurable.h"
#include "core/vrfirmguard.h"
#include "core/vrtrace.h"
#include "platform/vrfileid.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

constexpr const char* kHeader = "VRWORK 1";
// A record larger than this is no record of ours.
constexpr size_t kMaxRecord = 16u << 20;

// Removes the file this process just made at programPath, st its
// descriptor's fstat, by its identity (takeBackMadeAt): never what another
// user put at the name.
void takeBackMade(const std::string& programPath, const struct stat& st) {
  const std::string parent = pathParent(programPath);
  const int dir = parent.empty() ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : openBeneath(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const std::string native = resolvePath(programPath);
  const std::string leaf = native.substr(native.find_last_of('/') + 1);
  if (takeBackMadeAt(dir, leaf, programPath, st) == 0) ::fsync(dir);
  ::close(dir);
}

// A name as sameNameNoCase compares it: ASCII letters folded.
std::string foldedName(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Reads text into *out; *valid is the length of its whole lines (a last
// line without its end is a change a power cut cut short: never made).
// False when the text is no record. Each name is found by its folded form:
// a record of many names is read in one pass over its lines.
bool parse(const std::string& text, std::vector<WorkRecord::Entry>* out, size_t* valid) {
  const std::string header = std::string(kHeader) + "\n";
  if (text.compare(0, header.size(), header) != 0) return false;
  std::unordered_map<std::string, size_t> index;
  std::vector<bool> dropped(out->size(), false);
  for (size_t i = 0; i < out->size(); ++i) index.emplace(foldedName((*out)[i].name), i);
  // A dropped name leaves a gap, closed once the lines are read.
  const auto close = [&] {
    size_t kept = 0;
    for (size_t i = 0; i < out->size(); ++i) {
      if (dropped[i]) continue;
      if (kept != i) (*out)[kept] = std::move((*out)[i]);
      ++kept;
    }
    out->resize(kept);
  };
  const auto apply = [&](WorkRecord::Entry e, bool drop) {
    const std::string key = foldedName(e.name);
    const auto it = index.find(key);
    if (it != index.end()) {
      if (drop) {
        dropped[it->second] = true;
        index.erase(it);
      } else if (!e.identity.empty()) {
        (*out)[it->second].identity = std::move(e.identity);
      }
      return;
    }
    if (drop) return;
    index.emplace(key, out->size());
    out->push_back(std::move(e));
    dropped.push_back(false);
  };
  size_t at = header.size();
  *valid = at;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 2, "D ") == 0 && line.size() > 2) {
      apply(WorkRecord::Entry{line.substr(2), std::string()}, true);
    } else {
      // "W <identity> <name>": the name is the rest of the line (it may
      // hold spaces).
      const size_t gap = line.size() < 5 || line.compare(0, 2, "W ") != 0 ? std::string::npos : line.find(' ', 2);
      if (gap == std::string::npos || gap == 2 || gap + 1 >= line.size()) {
        close();
        return false;
      }
      WorkRecord::Entry e;
      e.identity = line.substr(2, gap - 2);
      if (e.identity == "-") e.identity.clear();
      e.name = line.substr(gap + 1);
      apply(std::move(e), false);
    }
    *valid = at;
  }
  close();
  return true;
}

}  // namespace

WorkRecord::WorkRecord(std::string programPath) : path_(std::move(programPath)) {}

int WorkRecord::load() {
  VR_TRACE("WorkRecord::load");
  entries_.clear();
  const int fd = openBeneath(path_, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return 0;
    return e == ELOOP || e == ENXIO || e == EISDIR ? EINVAL : e;
  }
  struct stat st;
  std::string text;
  int e = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (e == 0) e = readToEnd(fd, &text, kMaxRecord);
  ::close(fd);
  if (e != 0) return e;
  std::vector<Entry> read;
  size_t valid = 0;
  if (text.size() > kMaxRecord || !parse(text, &read, &valid)) return EINVAL;
  entries_ = std::move(read);
  indexed_ = false;
  known_.valid = false;
  if (valid == text.size() && static_cast<off_t>(text.size()) == st.st_size) remember(st);
  return 0;
}

void WorkRecord::remember(const struct stat& st) {
  known_ = Known{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool WorkRecord::stillKnown(const struct stat& st) const {
  return known_.valid && st.st_dev == known_.device && st.st_ino == known_.inode && st.st_size == known_.size &&
         st.st_mtim.tv_sec == known_.changed.tv_sec && st.st_mtim.tv_nsec == known_.changed.tv_nsec;
}

void WorkRecord::buildIndex() const {
  if (indexed_) return;
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(foldedName(entries_[i].name), i);
  indexed_ = true;
}

const WorkRecord::Entry* WorkRecord::find(std::string_view name) const {
  buildIndex();
  const auto it = index_.find(foldedName(name));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

int WorkRecord::add(const std::vector<std::string>& names) {
  std::vector<Entry> named;
  for (const std::string& name : names) named.push_back(Entry{name, std::string()});
  return addEntries(named);
}

int WorkRecord::addEntries(const std::vector<Entry>& named) {
  for (const Entry& n : named) {
    if (n.name.empty() || n.name.find('\n') != std::string::npos ||
        n.identity.find_first_of(" \n") != std::string::npos)
      return EINVAL;
  }
  const std::vector<Entry> before = entries_;
  bool changed = false;
  buildIndex();
  for (const Entry& n : named) {
    const auto [it, added] = index_.try_emplace(foldedName(n.name), entries_.size());
    if (added) {
      entries_.push_back(n);
      changed = true;
    } else if (Entry& at = entries_[it->second]; !n.identity.empty() && at.identity != n.identity) {
      at.identity = n.identity;
      changed = true;
    }
  }
  return changed ? writeOrKeep(before) : 0;
}

int WorkRecord::setMade(const std::vector<std::string>& names) {
  std::vector<Entry> named;
  for (const std::string& name : names) {
    std::string id = identityAt(name);
    if (id.empty()) return ENOENT;
    named.push_back(Entry{name, std::move(id)});
  }
  return setIdentities(named);
}

int WorkRecord::setIdentities(const std::vector<Entry>& named) {
  for (const Entry& n : named)
    if (n.identity.empty()) return EINVAL;
  return addEntries(named);
}

int WorkRecord::remove(const std::vector<std::string>& names) {
  const std::vector<Entry> before = entries_;
  std::unordered_set<std::string> gone;
  for (const std::string& name : names) gone.insert(foldedName(name));
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return gone.count(foldedName(e.name)) != 0; }),
                 entries_.end());
  indexed_ = false;
  return entries_.size() == before.size() ? 0 : writeOrKeep(before);
}

int WorkRecord::clear() {
  const std::vector<Entry> before = entries_;
  entries_.clear();
  indexed_ = false;
  return writeOrKeep(before);
}

int WorkRecord::removeIfEmpty() {
  VR_TRACE("WorkRecord::removeIfEmpty");
  if (const int e = load(); e != 0) return e;
  if (!entries_.empty()) return 0;
  const int fd = openBeneath(path_, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat st;
  const int e = ::fstat(fd, &st) != 0 ? errno : 0;
  ::close(fd);
  if (e != 0) return e;
  const std::string native = resolvePath(path_);
  const int r = removeWrittenBeneath(native, st);
  if (r != 0) return r == ENOENT ? 0 : r;
  return durable::syncFolderOf(native);
}

int WorkRecord::writeOrKeep(const std::vector<Entry>& before) {
  const int e = write(before);
  // What the disk holds is what the object keeps.
  if (e != 0) {
    entries_ = before;
    indexed_ = false;
  }
  return e;
}

bool WorkRecord::holds(std::string_view name) const {
  const Entry* e = find(name);
  if (e == nullptr || e->identity.empty()) return false;
  return sameFileIdentity(e->identity, identityAt(name));
}

std::string WorkRecord::identityAt(std::string_view programPath) {
  const std::string native = resolvePath(programPath);
  if (native.empty()) return std::string();
  const std::string parent = pathParent(programPath);
  const size_t slash = native.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? native : native.substr(slash + 1);
  // The folder reached through real folders only; the name itself looked
  // at without following a link.
  const int dir = parent.empty() ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : openBeneath(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::string();
  struct stat st;
  std::string id;
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    id = fileIdentityAt(dir, leaf);
  ::close(dir);
  return id;
}

int WorkRecord::write(const std::vector<Entry>& before) {
  VR_TRACE("WorkRecord::write");
  const std::string native = resolvePath(path_);
  if (native.empty()) return ENOENT;
  // The change as lines appended: a name added or given its identity, a
  // name dropped; with no name left, the record is cut back to its header.
  const bool none = entries_.empty();
  std::string lines;
  std::unordered_map<std::string, const Entry*> was;
  for (const Entry& b : before) was.emplace(foldedName(b.name), &b);
  std::unordered_set<std::string> now;
  for (const Entry& e : entries_) {
    const std::string key = foldedName(e.name);
    now.insert(key);
    const auto it = was.find(key);
    if (it == was.end() || it->second->identity != e.identity)
      lines += "W " + (e.identity.empty() ? std::string("-") : e.identity) + " " + e.name + "\n";
  }
  for (const Entry& b : before) {
    if (!now.count(foldedName(b.name))) lines += "D " + b.name + "\n";
  }
  if (lines.empty()) return 0;
  if (none) lines.clear();
  // Asked before the record is made or written, and again after (a run
  // held up in between): what was written after the folder was taken is
  // taken back, and the run stops.
  requireFirm();
  bool created = false;
  int fd = openBeneath(path_, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = openBeneath(path_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) return errno;
  struct stat st;
  std::string text;
  int e = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  // The record as this object last left it is not read again: the change's
  // lines go after it. Otherwise it is read whole (and checked) first.
  const bool known = e == 0 && !none && stillKnown(st);
  known_.valid = false;
  size_t valid = 0, size = 0;
  if (known) {
    valid = size = static_cast<size_t>(st.st_size);
  } else {
    if (e == 0) e = readToEnd(fd, &text, kMaxRecord);
    std::vector<Entry> onDisk;
    if (e == 0 && !text.empty() && !parse(text, &onDisk, &valid)) e = EINVAL;
    size = text.size();
  }
  if (e == 0) {
    // A line a power cut cut short is dropped before the change is added.
    const std::string header = std::string(kHeader) + "\n";
    if (size == 0 || none) valid = 0;
    const std::string out = (valid == 0 ? header : std::string()) + lines;
    if (valid != size && ::ftruncate(fd, static_cast<off_t>(valid)) != 0) e = errno;
    if (e == 0) e = durable::pwriteAll(fd, out.data(), out.size(), static_cast<off_t>(valid));
    if (e == 0 && none && ::ftruncate(fd, static_cast<off_t>(out.size())) != 0) e = errno;
    if (e == 0) e = durable::syncFile(fd);
    struct stat now;
    if (e == 0 && ::fstat(fd, &now) == 0) remember(now);
    if (!mayChangeFirm()) {
      known_.valid = false;
      if (created) {
        // Made after the folder was taken: it goes again. Only the very
        // file made here (its descriptor's identity), and without asking
        // the guard, which refuses every change now: this takes one back.
        ::close(fd);
        takeBackMade(path_, st);
      } else {
        (void)::ftruncate(fd, static_cast<off_t>(valid));
        if (text.size() > valid)
          (void)durable::pwriteAll(fd, text.data() + valid, text.size() - valid, static_cast<off_t>(valid));
        durable::syncFile(fd);
        ::close(fd);
      }
      stopFirmTaken();
    }
  }
  ::close(fd);
  if (e == 0 && created) e = durable::syncFolderOf(native);
  return e;
}

}  // namespace vr
