// Saved formulas and their shared file (see vrtempolink.h).
#include "ui/dates/vrtempolink.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/vrerr.h"
#include "core/vrmemio.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrfile.h"
#include "platform/vrlock.h"
#include "platform/vrwinerr.h"

namespace vr {

namespace {

// Keeps named formulas in nested folders and stores the whole structure in one shared file.
// Folders write themselves recursively into a memory stream, and that byte form also serves to
// copy and compare them. Reading fills a fresh object and swaps it in after success, so a failure
// leaves the old content. The collection puts a version header and a counter in front; write
// raises the counter, and checkForUpdate compares it with the file's. The nested lock and unlock
// pair holds a second file and is independent of the short locks taken around reading and writing.
constexpr int kFileFlags = 2048;  // shared reading and writing, created when absent
constexpr const char* kPrefix = "VRX Tempolink File version";
// The smallest records: a formula with an empty name and the base values,
// a folder with an empty name and no children.
constexpr size_t kMinFormulaBytes = 5 + 4 + 7 * 4 + 5;
// A 5-byte empty name and two 4-byte counts, 13 in all; the formula minimum comes to 42. readCount
// divides by these, so they must not exceed what a real record can take.
constexpr size_t kMinFolderBytes = 5 + 4 + 4;
// Bounds the recursion of parse, so deeply nested data cannot use up the stack. The root has depth
// 0.
constexpr int kMaxDepth = 256;

// Names that differ only in letter case count as the same throughout the lookups and checks.
bool sameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

size_t bytesLeft(const MemIoObj& mem) { return mem.getLength() - mem.getPosition(); }

// A count read from the stream that the bytes left can hold.
bool readCount(MemIoObj& mem, size_t minRecord, int32_t* n) {
  if (!mem.read(n)) return false;
  // With 84 bytes left and 42 per formula a count of 2 passes and 3 fails. A damaged count is thus
  // refused before the loop starts.
  return *n >= 0 && static_cast<size_t>(*n) <= bytesLeft(mem) / minRecord;
}

}  // namespace

// ---- formulas ----

TempolinkFormula::~TempolinkFormula() = default;

// The rule is held through its base class, so it is copied by writing it out and reading it back,
// which creates a new object of the same kind.
TempolinkFormula& TempolinkFormula::operator=(const TempolinkFormula& source) {
  if (this == &source) return *this;
  // writeMem needs a rule, so a formula without one is copied by hand.
  if (!source.rule) {
    name = source.name;
    rule.reset();
    return *this;
  }
  MemIoObj mem;
  source.writeMem(mem);
  mem.seek(0);
  readMem(mem);
  return *this;
}

// The rule must be set, as it is used without a test. The kind goes before the rule's own data
// because readMem needs it to create the right object.
bool TempolinkFormula::writeMem(MemIoObj& mem) const {
  const int32_t kind = rule->getKind();
  return mem.write(name) && mem.write(&kind) && rule->writeMem(mem);
}

// All or nothing: on failure the stream returns to where it was, and name and rule keep their old
// values.
bool TempolinkFormula::readMem(MemIoObj& mem) {
  const size_t start = mem.getPosition();
  std::string newName;
  int32_t kind = -1;
  if (!mem.read(newName) || !mem.read(&kind) || kind < 0 || kind > DateFormula::kYearlyCalc) {
    mem.seek(start);
    return false;
  }
  std::unique_ptr<DateFormula> newRule = DateFormula::newDateFormula(kind);
  if (!newRule || !newRule->readMem(mem)) {
    mem.seek(start);
    return false;
  }
  name = std::move(newName);
  rule = std::move(newRule);
  return true;
}

// ---- folders ----

TempolinkFolder::~TempolinkFolder() = default;

// A deep copy through the byte form. It covers name, formulas and subfolders but not message_, nor
// the members a derived class adds.
TempolinkFolder& TempolinkFolder::operator=(const TempolinkFolder& source) {
  if (this == &source) return *this;
  MemIoObj mem;
  source.writeMem(mem);
  mem.seek(0);
  readMem(mem);
  return *this;
}

// Compares the written bytes, so order and letter case count here, although name lookups ignore
// case.
bool TempolinkFolder::operator==(const TempolinkFolder& other) const {
  MemIoObj a;
  MemIoObj b;
  writeMem(a);
  other.writeMem(b);
  return a.getLength() == b.getLength() &&
         (a.getLength() == 0 || std::memcmp(a.data(), b.data(), a.getLength()) == 0);
}

// Layout: name, number of formulas, the formulas, number of subfolders, the subfolders. parse must
// follow the same order. After a failed write the rest is skipped.
bool TempolinkFolder::writeMem(MemIoObj& mem) const {
  bool ok = mem.write(name);
  const int32_t nf = static_cast<int32_t>(formulas.size());
  ok = ok && mem.write(&nf);
  for (const auto& f : formulas) ok = ok && f->writeMem(mem);
  const int32_t ns = static_cast<int32_t>(subFolders.size());
  ok = ok && mem.write(&ns);
  for (const auto& s : subFolders) ok = ok && s->writeMem(mem);
  return ok;
}

// Appends to this folder and leaves partial content behind on failure, so it is meant for a fresh
// object, as in readMem.
bool TempolinkFolder::parse(MemIoObj& mem, int depth) {
  if (depth > kMaxDepth || !mem.read(name)) return false;
  int32_t n = 0;
  if (!readCount(mem, kMinFormulaBytes, &n)) return false;
  for (int32_t i = 0; i < n; ++i) {
    auto f = std::make_unique<TempolinkFormula>();
    if (!f->readMem(mem)) return false;
    formulas.push_back(std::move(f));
  }
  if (!readCount(mem, kMinFolderBytes, &n)) return false;
  for (int32_t i = 0; i < n; ++i) {
    auto s = std::make_unique<TempolinkFolder>();
    if (!s->parse(mem, depth + 1)) return false;
    subFolders.push_back(std::move(s));
  }
  return true;
}

void TempolinkFolder::swapContents(TempolinkFolder& other) {
  name.swap(other.name);
  formulas.swap(other.formulas);
  subFolders.swap(other.subFolders);
}

bool TempolinkFolder::readMem(MemIoObj& mem) {
  const size_t start = mem.getPosition();
  const bool wasQuiet = mem.quiet();
  mem.setQuiet(true);
  TempolinkFolder fresh;
  const bool ok = fresh.parse(mem, 0);
  mem.setQuiet(wasQuiet);
  if (!ok) {
    mem.seek(start);
    return false;
  }
  // The old content moves into the local object and is destroyed on return, so pointers to former
  // formulas and subfolders become invalid.
  swapContents(fresh);
  return true;
}

// A negative start counts as 0, and one past the end finds nothing.
int TempolinkFolder::findFormula(const std::string& what, int start) const {
  for (size_t i = static_cast<size_t>(std::max(start, 0)); i < formulas.size(); ++i) {
    if (sameName(formulas[i]->name, what)) return static_cast<int>(i);
  }
  return -1;
}

int TempolinkFolder::findSubFolder(const std::string& what, int start) const {
  for (size_t i = static_cast<size_t>(std::max(start, 0)); i < subFolders.size(); ++i) {
    if (sameName(subFolders[i]->name, what)) return static_cast<int>(i);
  }
  return -1;
}

// Compares addresses, not names, so the result is that very object's position.
int TempolinkFolder::findFormulaIndex(const TempolinkFormula* formula) const {
  for (size_t i = 0; i < formulas.size(); ++i) {
    if (formulas[i].get() == formula) return static_cast<int>(i);
  }
  return -1;
}

int TempolinkFolder::findSubFolderIndex(const TempolinkFolder* folder) const {
  for (size_t i = 0; i < subFolders.size(); ++i) {
    if (subFolders[i].get() == folder) return static_cast<int>(i);
  }
  return -1;
}

// Formulas and subfolders share one set of names. With Due and "Due (2)" present, Due becomes "Due
// (3)": the number is put behind the original candidate at every try.
void TempolinkFolder::makeUniqueName(std::string& candidate) const {
  auto taken = [this](const std::string& n) { return findSubFolder(n) >= 0 || findFormula(n) >= 0; };
  if (!taken(candidate)) return;
  for (int n = 2;; ++n) {
    const std::string next = fmt("%s (%d)", candidate.c_str(), n);
    if (!taken(next)) {
      candidate = next;
      return;
    }
  }
}

// Returns 1, or 0 with the reason in message_. A backslash is refused because it separates the
// parts of a path. After success message_ may still hold an earlier text.
int TempolinkFolder::validateFormulaName(const TempolinkFormula* formula, const std::string& what) {
  if (what.empty()) {
    message_ = "Please enter a name for this Tempolink.";
  } else if (what.find_first_of("\"\\") != std::string::npos) {
    message_ = fmt("Tempolink name '%s' contains an invalid character", what.c_str());
  } else if (findSubFolder(what) >= 0) {
    message_ = fmt("'%s' is already used as a Folder name.", what.c_str());
  } else {
    for (const auto& f : formulas) {
      // The formula itself is left out, so it may keep its name or change just the letter case.
      if (f.get() != formula && sameName(f->name, what)) {
        message_ = fmt("Tempolink name '%s' is already used within this Folder.", what.c_str());
        return 0;
      }
    }
    return 1;
  }
  return 0;
}

// The mirror image of validateFormulaName: here a formula's name is the foreign clash, and the
// folder itself is left out of the search for duplicates.
int TempolinkFolder::validateSubFolderName(const TempolinkFolder* folder, const std::string& what) {
  if (what.empty()) {
    message_ = "Please enter a Folder name.";
  } else if (what.find_first_of("\"\\") != std::string::npos) {
    message_ = fmt("Folder name '%s' contains an invalid character", what.c_str());
  } else if (findFormula(what) >= 0) {
    message_ = fmt("'%s' is already used as a Tempolink name.", what.c_str());
  } else {
    for (const auto& s : subFolders) {
      if (s.get() != folder && sameName(s->name, what)) {
        message_ = fmt("Folder name '%s' is already used within this Folder.", what.c_str());
        return 0;
      }
    }
    return 1;
  }
  return 0;
}

// Follows the parts that end in a backslash and ignores the rest: "Tax\Due" gives the folder Tax,
// and "Due" gives this folder. Null when a part is missing.
TempolinkFolder* TempolinkFolder::getFolderFromPath(const std::string& path) {
  TempolinkFolder* folder = this;
  std::string rest = path;
  for (size_t slash = rest.find('\\'); slash != std::string::npos; slash = rest.find('\\')) {
    const int at = folder->findSubFolder(rest.substr(0, slash));
    if (at < 0) return nullptr;
    folder = folder->subFolders[static_cast<size_t>(at)].get();
    rest.erase(0, slash + 1);
  }
  return folder;
}

TempolinkFormula* TempolinkFolder::findFormulaByPath(const std::string& rawPath) {
  // A leading backslash would make getFolderFromPath look for a folder with an empty name, so it
  // is dropped. "\Tax\Due" and "Tax\Due" find the same formula.
  const std::string path = !rawPath.empty() && rawPath[0] == '\\' ? rawPath.substr(1) : rawPath;
  TempolinkFolder* folder = getFolderFromPath(path);
  if (folder == nullptr) return nullptr;
  const size_t slash = path.rfind('\\');
  const int at = folder->findFormula(slash == std::string::npos ? path : path.substr(slash + 1));
  return at < 0 ? nullptr : folder->formulas[static_cast<size_t>(at)].get();
}

// ---- the collection ----

TempolinkCollection::TempolinkCollection() : dataFile_(std::make_unique<MainFileObj>(kDataFile, kFileFlags)) {
  // The root's name until a successful read replaces it with the one in the file.
  name = "Tempolinks";
}

TempolinkCollection::~TempolinkCollection() {
  // A lock still held goes with the collection, whatever its nesting.
  if (lockCount_ > 0) {
    lockCount_ = 1;
    unlock();
  }
}

std::string TempolinkCollection::header() {
  // The zeroed buffer pads the text, so the header has a fixed length and the counter a fixed
  // place behind it.
  char buffer[128] = {};
  std::snprintf(buffer, sizeof buffer, "%s %d.%d\r\n\x1a", kPrefix, kMajor, kMinor);
  return std::string(buffer, kHeaderBytes);
}

bool TempolinkCollection::checkForUpdate() {
  VR_TRACE("TempolinkCollection::checkForUpdate");
  if (!dataFile_->isOpen()) return false;
  uint8_t bytes[4] = {};
  dataFile_->vrLockFile();
  // The counter stands right behind the header, so these 4 bytes suffice to notice another
  // writer's change without reading the whole file.
  dataFile_->vrSeekEx(kHeaderBytes, SEEK_SET);
  dataFile_->vrRead(bytes, 4);
  dataFile_->vrUnlockFile();
  int32_t onFile = 0;
  std::memcpy(&onFile, bytes, 4);
  return onFile != counter_;
}

int TempolinkCollection::readFromBytes(const uint8_t* data, size_t size) {
  if (size < static_cast<size_t>(kHeaderBytes)) {
    errorText_ = fmt("Error (%d) occurred while attempting to read from file '%s'.", 0, kDataFile);
    return 0;
  }
  // The extra zero byte ends the text for strncmp and sscanf, whatever the data holds.
  char head[kHeaderBytes + 1] = {};
  std::memcpy(head, data, kHeaderBytes);
  int major = 0, minor = 0;
  int64_t version = -1;
  const size_t prefixLen = std::strlen(kPrefix);
  if (std::strncmp(head, kPrefix, prefixLen) == 0 && std::sscanf(head + prefixLen, " %d.%d", &major, &minor) == 2) {
    // Version 2.5 would give 2005. The comparison below asks for equality, so a higher version is
    // refused like a lower one.
    version = static_cast<int64_t>(major) * 1000 + minor;
  }
  if (version != kMajor * 1000 + kMinor) {
    errorText_ = fmt("File '%s' is not compatible with this version of Veltrano.", kDataFile);
    return 0;
  }
  MemIoObj mem(const_cast<uint8_t*>(data), static_cast<int>(size));
  mem.setQuiet(true);
  mem.seek(kHeaderBytes);
  int32_t counter = 0;
  TempolinkFolder fresh;
  // The root record must take up the rest of the file exactly.
  if (!mem.read(&counter) || !fresh.readMem(mem) || mem.getPosition() != size) {
    errorText_ = fmt("File '%s' is damaged.", kDataFile);
    return 0;
  }
  // Members change from here on, after all checks have passed; a refused file leaves content and
  // counter as they were.
  major_ = major;
  minor_ = minor;
  counter_ = counter;
  swapContents(fresh);
  return 1;
}

int TempolinkCollection::read() {
  VR_TRACE("TempolinkCollection::read");
  errorText_.clear();
  auto readError = [this] {
    errorText_ = fmt("Error (%d) occurred while attempting to read from file '%s'.",
                     static_cast<int>(getLastError()), kDataFile);
    return 0;
  };
  if (!dataFile_->isOpen()) return readError();
  // The whole file under its lock: a writer elsewhere is never seen half-way.
  dataFile_->vrLockFile();
  const int64_t size = dataFile_->fileSize();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
  dataFile_->vrSeekEx(0, SEEK_SET);
  const uint32_t got = bytes.empty() ? 0 : dataFile_->vrRead(bytes.data(), static_cast<uint32_t>(bytes.size()));
  dataFile_->vrUnlockFile();
  // A short read counts as an error too, so a partial file is not parsed.
  if (got < static_cast<uint32_t>(kHeaderBytes) || got != bytes.size()) return readError();
  return readFromBytes(bytes.data(), bytes.size());
}

int TempolinkCollection::write() {
  VR_TRACE("TempolinkCollection::write");
  errorText_.clear();
  if (!dataFile_->isOpen()) {
    errorText_ = fmt("Error (%d) occurred while attempting to write to file '%s'.",
                     static_cast<int>(getLastError()), kDataFile);
    return 0;
  }
  MemIoObj mem;
  const std::string head = header();
  // Becomes the collection's counter after a successful write; on failure the old value stays.
  const int32_t next = counter_ + 1;
  mem.writeBytes(head.data(), head.size());
  mem.write(&next);
  writeMem(mem);
  // The single calls below are not tested; a changed failure count shows that one of them failed.
  const int before = dataFile_->failureCount();
  dataFile_->vrLockFile();  // also positions the file at its start
  dataFile_->vrSeekEx(0, SEEK_SET);
  dataFile_->vrWrite(mem.data(), static_cast<uint32_t>(mem.getLength()));
  // Cuts off what remains of a longer earlier file. readFromBytes would refuse leftover bytes as
  // damage.
  dataFile_->vrSetEOF();
  dataFile_->vrUnlockFile();
  if (dataFile_->failureCount() != before) {
    errorText_ = fmt("Error (%d) occurred while attempting to write to file '%s'.",
                     static_cast<int>(getLastError()), kDataFile);
    return 0;
  }
  counter_ = next;
  return 1;
}

int TempolinkCollection::lock() {
  VR_TRACE("TempolinkCollection::lock");
  // The first call alone takes the file lock; further calls just raise the count and need as many
  // unlock calls.
  if (lockCount_ == 0) {
    auto file = std::make_unique<MainFileObj>(kLockFile, kFileFlags);
    if (!file->isOpen()) return 0;
    file->vrSeekEx(0, SEEK_SET);
    if (lockRange(file->fd(), 0, 4, LockMode::Exclusive, false) != 0) return 0;
    // The open file is kept after the lock has been obtained; on failure it is closed on return
    // and the count stays 0.
    lockFile_ = std::move(file);
  }
  ++lockCount_;
  return 1;
}

void TempolinkCollection::unlock() {
  VR_TRACE("TempolinkCollection::unlock");
  // A call without a held lock does nothing, and inner calls merely lower the count; the last one
  // releases the range and closes the file.
  if (lockCount_ <= 0) return;
  if (--lockCount_ > 0) return;
  lockFile_->vrSeekEx(0, SEEK_SET);
  if (unlockRange(lockFile_->fd(), 0, 4) != 0) {
    setErrorSourceFile(__FILE__);
    errorHandlerBase(kDataCorrupt, 0, "", true);
  }
  lockFile_.reset();
}

}  // namespace vr
