#include "core/vrworkrecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <sstream>

#include "core/vrbeneath.h"
#include "core/vrdurable.h"
#include "core/vrtrace.h"
#include "platform/vrfileid.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

constexpr const char* kHeader = "VRWORK 1";
// A record larger than this is no record of ours.
constexpr size_t kMaxRecord = 16u << 20;

// A work file of this writer's own beside the record: no other writer
// deletes it or renames it into place.
std::string workFileName(const std::string& native) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char tail[48];
  std::snprintf(tail, sizeof tail, ".%ld-%016llx.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random()));
  return native + tail;
}

bool parse(const std::string& text, std::vector<WorkRecord::Entry>* out) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // "W <identity> <name>": the name is the rest of the line (it may hold
    // spaces).
    if (line.size() < 5 || line.compare(0, 2, "W ") != 0) return false;
    const size_t gap = line.find(' ', 2);
    if (gap == std::string::npos || gap == 2 || gap + 1 >= line.size()) return false;
    WorkRecord::Entry e;
    e.identity = line.substr(2, gap - 2);
    if (e.identity == "-") e.identity.clear();
    e.name = line.substr(gap + 1);
    out->push_back(std::move(e));
  }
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
  if (text.size() > kMaxRecord || !parse(text, &read)) return EINVAL;
  entries_ = std::move(read);
  return 0;
}

const WorkRecord::Entry* WorkRecord::find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (sameNameNoCase(e.name, name)) return &e;
  return nullptr;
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
  for (const Entry& n : named) {
    Entry* at = nullptr;
    for (Entry& e : entries_)
      if (sameNameNoCase(e.name, n.name)) at = &e;
    if (at == nullptr) {
      entries_.push_back(n);
      changed = true;
    } else if (!n.identity.empty() && at->identity != n.identity) {
      at->identity = n.identity;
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
  for (const std::string& name : names) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (sameNameNoCase(it->name, name)) {
        entries_.erase(it);
        break;
      }
    }
  }
  return entries_.size() == before.size() ? 0 : writeOrKeep(before);
}

int WorkRecord::clear() {
  const std::vector<Entry> before = entries_;
  entries_.clear();
  return writeOrKeep(before);
}

int WorkRecord::writeOrKeep(const std::vector<Entry>& before) {
  const int e = write();
  // What the disk holds is what the object keeps.
  if (e != 0) entries_ = before;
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

int WorkRecord::write() {
  VR_TRACE("WorkRecord::write");
  const std::string native = resolvePath(path_);
  if (native.empty()) return ENOENT;
  if (entries_.empty()) return durable::removeFile(native);
  std::string text = std::string(kHeader) + "\n";
  for (const Entry& e : entries_)
    text += "W " + (e.identity.empty() ? std::string("-") : e.identity) + " " + e.name + "\n";
  return durable::replaceFile(native, text, newFileMode(), workFileName(native));
}

}  // namespace vr
