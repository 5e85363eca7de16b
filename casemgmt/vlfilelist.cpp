#include "casemgmt/vlfilelist.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "casemgmt/vllayouts.h"
#include "casemgmt/vlsettings.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfmtid.h"
#include "platform/vrpath.h"
#include "platform/vrwinerr.h"
#include "sysconfig/vruser.h"

namespace vr {

namespace {

// A catalogue larger than this is not one: the file is treated as damaged
// instead of being read into memory whole.
constexpr int64_t kMaxListBytes = 64 * 1024 * 1024;

constexpr int32_t kDefaultMaxHistory = 5242880;

// How the list is opened: one with a list in it that the account may read
// but not change is opened to read (a program or a run that writes nothing
// in it still reads it); any other as always, to read and write.
int listOpenFlags(const std::string& path) {
  std::string native;
  if (!resolveExisting(path, &native) || fileSizeNoOpen(path.c_str()) <= 0) return 0;
  if (::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) != 0 ||
      ::faccessat(AT_FDCWD, native.c_str(), W_OK, AT_EACCESS) == 0)
    return 0;
  return FF_SHARED | FF_WRITE_THROUGH | FF_SKIP_DELETED | FF_READ_ONLY;
}

struct DefaultFile {
  const char* name;
  const char* title;
  int32_t flags;
};

// The system area of a new list, in system-file order.
constexpr DefaultFile kSystemFiles[] = {
    {"VLCLIENT", "Client", 0x43},
    {"VLJRNL", "Journal", 0x51},
    {"VLCAL", "Calendar", 0x45},
    {"VLDOCMGT", "Document Management", 0x51},
    {"VLFEE", "Fee", 0x51},
    {"VLCOST", "Cost", 0x51},
    {"VLRELATE", "Related Party", 0x49},
    {"VLCALCOD", "Calendar Code", 0x49},
    {"VLEMPL", "Timekeeper", 0xCC9},
    {"VLCAT", "Category", 0xCC9},
    {"VLTCODE", "Transaction Code", 0xCC9},
    {"VLTBCODE", "Task Code", 0xCC9},
    {"VLLOC", "Location", 0xCC9},
    {"VLMACRO", "Text Macro", 0x1C1},
    {"VLSECCAS", "Secure Client", 0x1C1},
    {"VLRELLNK", "Rel. Party Category", 0x1C1},
    {"VLAUDIT", "Record History", 0x1C1},
    {"VLEJOT", "eJot", 0x10C1},
};
constexpr int kEJotPosition = 17;

// Reads the list's fields out of the bytes read from the file. A read that
// would pass the end yields what is there (empty, zero) and marks the
// reader overrun; it never touches memory beyond the bytes.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::string str() {
    if (pos_ >= size_) {
      overrun_ = true;
      return std::string();
    }
    const void* nul = std::memchr(data_ + pos_, 0, size_ - pos_);
    const size_t end = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data_) : size_;
    std::string text(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
    if (nul == nullptr) {
      overrun_ = true;
      pos_ = size_;
    } else {
      pos_ = end + 1;
    }
    return text;
  }
  int32_t i32() {
    if (size_ - std::min(pos_, size_) < 4) {
      overrun_ = true;
      pos_ = size_;
      return 0;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += 4;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
  uint8_t byte() {
    if (pos_ >= size_) {
      overrun_ = true;
      return 0;
    }
    return data_[pos_++];
  }
  bool overrun() const { return overrun_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  void seek(size_t pos) { pos_ = std::min(pos, size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

class Writer {
 public:
  void str(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  void i32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void byte(uint8_t b) { bytes.push_back(b); }
  std::vector<uint8_t> bytes;
};

std::unique_ptr<VLFileListObj>& processList() {
  static std::unique_ptr<VLFileListObj> list;
  return list;
}

}  // namespace

// ---- lookup slots ------------------------------------------------------------

VLLookupCell::~VLLookupCell() { reset(); }

void VLLookupCell::reset() {
  ref = nullptr;
  // The file closes before the definition it was opened on may go.
  file.reset();
  def.reset();
  state = State::Empty;
}

VLLookupSlot::VLLookupSlot() : cell_(std::make_shared<VLLookupCell>()) {}
VLLookupSlot::~VLLookupSlot() {
  if (cell_ != nullptr) cell_->reset();
}
VLLookupSlot::VLLookupSlot(const VLLookupSlot&) : cell_(std::make_shared<VLLookupCell>()) {}
VLLookupSlot& VLLookupSlot::operator=(const VLLookupSlot& other) {
  if (this != &other) reset();
  return *this;
}
VLLookupSlot::VLLookupSlot(VLLookupSlot&& other) noexcept : cell_(std::move(other.cell_)) {
  other.cell_ = std::make_shared<VLLookupCell>();
}
VLLookupSlot& VLLookupSlot::operator=(VLLookupSlot&& other) noexcept {
  if (this != &other) {
    cell_->reset();
    std::swap(cell_, other.cell_);
  }
  return *this;
}

VLFileListObj* vlFileList() { return processList().get(); }

std::vector<std::string> vlSystemFileNames() {
  std::vector<std::string> names;
  for (const DefaultFile& f : kSystemFiles) names.emplace_back(f.name);
  return names;
}

void setVLFileList(std::unique_ptr<VLFileListObj> list) { processList() = std::move(list); }

// ---- construction -----------------------------------------------------------

VLFileListObj::VLFileListObj(const std::string& folder, bool reportDamaged)
    : MainFileObj(folder + kVLFileListName, listOpenFlags(folder + kVLFileListName)), dataFolder_(folder) {
  VR_TRACE("VLFileListObj::VLFileListObj");
  userFile_.name = kVLUserFileName;
  userFile_.title = "User";
  userFile_.flags = 0;
  if (!isOpen()) return;  // reported by the flat-file layer
  // Two programs of the suite must not both create the default list.
  GlobalLockFile shared;
  shared.lockRecord();
  int damage = 0;
  if (fileSize() > 0) {
    damage = load();
  } else {
    buildDefaultList();
    const std::string system = dataFolder_ + "VLSYSTEM";
    if (!isDirectory(system)) vrMakeDir(system.c_str());
    valid_ = true;
    writeLists();
  }
  shared.unlockRecord();
  // Reported once the lock is released: a report made under the lock would
  // end the program.
  if (damage != 0 && reportDamaged) reportDamage(damage);
  allocFileDefs();
}

VLFileListObj::~VLFileListObj() {
  VR_TRACE("VLFileListObj::~VLFileListObj");
  closeLUFiles();
  for (AopFileRec& f : files_) f.lookup.reset();
  userFile_.lookup.reset();
}

void VLFileListObj::buildDefaultList() {
  VR_TRACE("VLFileListObj::buildDefaultList");
  areas_.clear();
  files_.clear();
  AopRec system;
  system.name = "VLSYSTEM";
  system.title = "System Files";
  system.docFolder = "VLSYSTEM\\DOCS\\";
  system.fileCount = static_cast<int32_t>(std::size(kSystemFiles));
  areas_.push_back(system);
  for (const DefaultFile& f : kSystemFiles) {
    AopFileRec rec;
    rec.name = f.name;
    rec.title = f.title;
    rec.flags = f.flags;
    files_.push_back(std::move(rec));
  }
  versionId_ = kVLListId15A;
  formatLetter_ = 'N';
  decimals_ = 2;
  clientLabel_ = "Client";
  timekeeperLabel_ = "Timekeeper";
  archiveDelete_ = 0;
  recordHistory_ = 0;
  maxHistorySize_ = kDefaultMaxHistory;
  reserved_.clear();
  linkKind_ = 0;
  linkName_.clear();
  optionWord_ = 1;
  word2_ = 0;
  word3_ = 0;
  upgradePending_ = false;
}

// ---- reading and writing ----------------------------------------------------

int VLFileListObj::versionOfId(const std::string& id) {
  if (id == kVLListId14) return 14;
  if (id == kVLListId15A || id == kVLListId15) return 15;
  return 0;
}

int VLFileListObj::damaged(int location) {
  areas_.clear();
  files_.clear();
  valid_ = false;
  damaged_ = true;
  upgradePending_ = false;
  // The damaged state is what was read: a later refresh reads again only
  // when the file changes.
  lastWrite_ = currentStamp();
  return location;
}

void VLFileListObj::reportDamage(int location) {
  setLastErrorFileName(path());
  setErrorSourceFile("VLFILELIST");
  errorHandlerBase(2005, static_cast<int16_t>(location), "", true);
}

bool VLFileListObj::readLists() {
  VR_TRACE("VLFileListObj::readLists");
  const int damage = load();
  if (damage == 0) return isOpen();
  reportDamage(damage);
  return false;
}

int VLFileListObj::load() {
  areas_.clear();
  files_.clear();
  valid_ = false;
  damaged_ = false;
  upgradePending_ = false;
  ejotInserted_ = false;
  if (!isOpen()) return 0;

  const int64_t size = fileSize();
  if (size < 0 || size > kMaxListBytes) return damaged(1);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  vrSeekEx(0, 0);
  uint32_t got = 0;
  while (got < buffer.size()) {
    const uint32_t n = vrRead(buffer.data() + got, static_cast<uint32_t>(buffer.size() - got));
    if (n == 0) break;
    got += n;
  }
  if (got != buffer.size()) return damaged(2);

  Reader in(buffer.data(), buffer.size());
  versionId_ = in.str();
  const bool is14 = versionOfId(versionId_) == 14;
  const bool known = versionOfId(versionId_) != 0;
  if (known) {
    const int32_t areaCount = in.i32();
    if (in.overrun() || areaCount < 0) return damaged(3);
    for (int32_t a = 0; a < areaCount; ++a) {
      AopRec area;
      area.name = in.str();
      area.title = in.str();
      area.docFolder = in.str();
      area.fileCount = in.i32();
      if (in.overrun() || area.fileCount < 0) return damaged(4);
      for (int32_t f = 0; f < area.fileCount; ++f) {
        AopFileRec file;
        file.name = in.str();
        file.title = in.str();
        file.flags = in.i32();
        if (in.overrun()) return damaged(5);
        files_.push_back(std::move(file));
      }
      areas_.push_back(std::move(area));
    }
    formatLetter_ = static_cast<char>(in.byte());
    decimals_ = in.i32();
    clientLabel_ = in.str();
    timekeeperLabel_ = in.str();
    archiveDelete_ = in.i32();
    recordHistory_ = in.i32();
    maxHistorySize_ = in.i32();
    reserved_ = in.str();
    if (in.overrun()) return damaged(6);
    // The settings lie right after the last area's files. A count that runs
    // past the areas reads them as file entries and the settings from what
    // follows; one that falls short reads files as settings: either way the
    // values are none a list holds (a matter length no client number has, a
    // negative history size), or more is left than the optional part. Any
    // format letter is one (a kind other than 'N' and 'A' follows the 'M'
    // rules), and either switch is on when it is not zero.
    if (decimals_ < 0 || decimals_ > ClientIdObject::kIdLen - 1 || maxHistorySize_ < 0) return damaged(8);
    if (in.size() - in.pos() > static_cast<size_t>(4 + kVLOptionalBlockSize)) return damaged(9);

    linkKind_ = 0;
    linkName_.clear();
    word2_ = 0;
    word3_ = 0;
    if (in.pos() + 4 <= in.size()) {
      linkKind_ = in.i32();
      // The block's fields that lie beyond the end of the file read as
      // empty or zero.
      const size_t blockStart = in.pos();
      const size_t blockEnd = std::min(in.size(), blockStart + kVLOptionalBlockSize);
      Reader block(buffer.data() + blockStart, blockEnd - blockStart);
      linkName_ = block.str();
      optionWord_ = block.i32();
      word2_ = block.i32();
      word3_ = block.i32();
      in.seek(blockEnd);
    }
    valid_ = true;
    upgradePending_ = is14;
  }
  lastWrite_ = currentStamp();
  if (valid_) insertEJotRecord();
  return 0;
}

void VLFileListObj::insertEJotRecord() {
  if (areas_.empty()) return;
  const int inArea0 = areas_[0].fileCount;
  // Any spelling of the name counts: a list whose file 17 is "vlejot" has
  // its instant-message file and must not get a second one.
  if (inArea0 > kEJotPosition && strcasecmp(files_[kEJotPosition].name.c_str(), "VLEJOT") == 0) return;
  // Within the system area: a list with fewer system files gets it last.
  const int at = std::min(kEJotPosition, inArea0);
  AopFileRec ejot;
  ejot.name = "VLEJOT";
  ejot.title = "eJot";
  ejot.flags = 0x10C1;
  files_.insert(files_.begin() + at, std::move(ejot));
  ++areas_[0].fileCount;
  upgradePending_ = true;
  ejotInserted_ = true;
}

bool VLFileListObj::writeLists() {
  VR_TRACE("VLFileListObj::writeLists");
  // A list that was not read whole (an id not recognised, a damaged file)
  // holds less than the file: writing it would lose the rest.
  if (!isOpen() || !valid_) return false;
  if ((flags() & FF_READ_ONLY) != 0) {
    // Opened to read, as the account may not change it: the change is not
    // made, and told as the open to write would have told it.
    setLastError(winErrorFromErrno(EACCES));
    setLastErrorFileName(path());
    setErrorSourceFile("VLFILELIST");
    errorHandlerBase(FERR_OPEN, 10, "", true);
    return false;
  }
  if (linkName_.size() > static_cast<size_t>(kVLMaxLinkNameLen)) {
    // The name would not fit the optional block: nothing is written, the
    // file keeps the list it holds.
    setLastErrorFileName(path());
    setErrorSourceFile("VLFILELIST");
    errorHandlerBase(2005, 7, "", true);
    return false;
  }
  // The buffer grows with the data: every area and file is laid out whole.
  Writer out;
  out.str(versionId_);
  out.i32(static_cast<int32_t>(areas_.size()));
  size_t next = 0;
  for (const AopRec& area : areas_) {
    out.str(area.name);
    out.str(area.title);
    out.str(area.docFolder);
    out.i32(area.fileCount);
    for (int32_t f = 0; f < area.fileCount && next < files_.size(); ++f, ++next) {
      out.str(files_[next].name);
      out.str(files_[next].title);
      out.i32(files_[next].flags);
    }
  }
  out.byte(static_cast<uint8_t>(formatLetter_));
  out.i32(decimals_);
  out.str(clientLabel_);
  out.str(timekeeperLabel_);
  out.i32(archiveDelete_);
  out.i32(recordHistory_);
  out.i32(maxHistorySize_);
  out.str(reserved_);
  out.i32(linkKind_);
  const size_t blockStart = out.bytes.size();
  out.str(linkName_);
  out.i32(optionWord_);
  out.i32(word2_);
  out.i32(word3_);
  out.bytes.resize(blockStart + kVLOptionalBlockSize, 0);

  vrSeekEx(0, 0);
  vrWrite(out.bytes.data(), static_cast<uint32_t>(out.bytes.size()));
  vrSetEOF();
  fieldLookupRefresh = true;
  lastWrite_ = currentStamp();
  return lastWrite_.size == static_cast<int64_t>(out.bytes.size());
}

VLFileListObj::Stamp VLFileListObj::currentStamp() const {
  Stamp s;
  struct stat st {};
  std::string native;
  if ((resolveExisting(path(), &native) && ::stat(native.c_str(), &st) == 0) ||
      (fd() >= 0 && ::fstat(fd(), &st) == 0)) {
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.size = static_cast<int64_t>(st.st_size);
  }
  return s;
}

bool VLFileListObj::refreshList() {
  VR_TRACE("VLFileListObj::refreshList");
  if (currentStamp() == lastWrite_) return false;
  // The list lets go of its definitions and lookup files; a file object
  // opened on one of the definitions keeps its share.
  closeLUFiles();
  for (AopFileRec& f : files_) f.def.reset();
  userFile_.lookup.reset();
  userFile_.def.reset();
  readLists();
  publishSettings();
  fieldLookupRefresh = true;
  allocFileDefs();
  return true;
}

void VLFileListObj::publishSettings() const {
  VR_TRACE("VLFileListObj::publishSettings");
  ClientIdObject::setStaticVars(formatLetter_, decimals_);
  VLSettings& s = vlSettings();
  s.dataFolder = dataFolder_;
  // The product-wide labels are the literals, whatever the list stores.
  s.clientLabel = "Client";
  s.timekeeperLabel = "Timekeeper";
  s.formatLetter = formatLetter_;
  s.decimals = decimals_;
  s.archiveDelete = archiveDelete_;
  s.recordHistory = recordHistory_;
  s.maxHistorySize = maxHistorySize_;
  s.linkKind = linkKind_;
  s.linkName = linkName_;
  s.word2 = word2_;
  s.word3 = word3_;
}

void VLFileListObj::allocFileDefs() {
  VR_TRACE("VLFileListObj::allocFileDefs");
  for (size_t flat = 0; flat < files_.size(); ++flat) {
    AopFileRec& f = files_[flat];
    if (f.def == nullptr) f.def = newVLListFileDef(static_cast<int>(flat), f.flags);
  }
  if (userFile_.def == nullptr) userFile_.def = std::make_shared<UserFileDefObj>();
}

bool VLFileListObj::addAopFile(int j, const AopFileRec& rec, int position) {
  VR_TRACE("VLFileListObj::addAopFile");
  if (aop(j) == nullptr) return false;
  const int count = aopFileCnt(j);
  if (position == -1) position = count;
  if (position < 0 || position > count) return false;
  files_.insert(files_.begin() + startFilePos(j) + position, rec);
  ++areas_[static_cast<size_t>(j)].fileCount;
  const bool written = writeLists();
  if (rec.def == nullptr) allocFileDefs();
  return written;
}

bool VLFileListObj::updateVersion() {
  VR_TRACE("VLFileListObj::updateVersion");
  if (!valid_) return false;  // not read whole: the file stays as it is
  versionId_ = kVLListId15A;
  if (!writeLists()) return false;
  upgradePending_ = false;
  return true;
}

// ---- areas and files ----------------------------------------------------------

int VLFileListObj::startFilePos(int j) const {
  const int last = std::clamp(j, 0, aopCount());
  int pos = 0;
  for (int a = 0; a < last; ++a) pos += areas_[static_cast<size_t>(a)].fileCount;
  return pos;
}

int VLFileListObj::aopFileCnt(int j) const {
  const AopRec* a = aop(j);
  return a != nullptr ? a->fileCount : 0;
}

std::string VLFileListObj::aopName(int j) const {
  const AopRec* a = aop(j);
  return a != nullptr ? a->name : std::string();
}

const AopRec* VLFileListObj::aop(int j) const {
  if (j < 0 || j >= aopCount()) return nullptr;
  return &areas_[static_cast<size_t>(j)];
}

const AopFileRec* VLFileListObj::aopFile(int j, int k) const {
  if (k == kVLUserFileNo) return j == 0 ? &userFile_ : nullptr;
  if (k < 0 || k >= aopFileCnt(j)) return nullptr;
  const size_t flat = static_cast<size_t>(startFilePos(j) + k);
  return flat < files_.size() ? &files_[flat] : nullptr;
}

int VLFileListObj::aopNo(const std::string& name) const {
  for (int j = 0; j < aopCount(); ++j) {
    if (strcasecmp(areas_[static_cast<size_t>(j)].name.c_str(), name.c_str()) == 0) return j;
  }
  return -1;
}

int VLFileListObj::aopFileNo(int j, const std::string& name) const {
  if (aop(j) == nullptr) return -1;
  if (strcasecmp(name.c_str(), kVLUserFileName) == 0) return kVLUserFileNo;
  for (int k = 0; k < aopFileCnt(j); ++k) {
    const AopFileRec* f = aopFile(j, k);
    if (f != nullptr && strcasecmp(f->name.c_str(), name.c_str()) == 0) return k;
  }
  return -1;
}

std::string VLFileListObj::aopFileName(int j, int k) const {
  if (k == kVLUserFileNo) return userFile_.name;
  const AopFileRec* f = aopFile(j, k);
  return f != nullptr ? f->name : std::string();
}

std::string VLFileListObj::aopFileTitle(int j, int k) const {
  if (k == kVLUserFileNo) return userFile_.title;
  const AopFileRec* f = aopFile(j, k);
  return f != nullptr ? f->title : std::string();
}

FileDefObj* VLFileListObj::aopFileDef(int j, int k) const { return aopFileDefShared(j, k).get(); }

std::shared_ptr<FileDefObj> VLFileListObj::aopFileDefShared(int j, int k) const {
  const AopFileRec* f = aopFile(j, k);
  return f != nullptr ? f->def : nullptr;
}

// ---- lookup-file cache ----------------------------------------------------------

VLLookupSlot* VLFileListObj::slot(int index) {
  if (index == kVLUserFileNo) return &userFile_.lookup;
  if (index < 0 || index >= fileCount()) return nullptr;
  return &files_[static_cast<size_t>(index)].lookup;
}

const VLLookupSlot* VLFileListObj::slot(int index) const {
  return const_cast<VLFileListObj*>(this)->slot(index);
}

bool VLFileListObj::isLUFileOpen(int index) {
  VLLookupSlot* s = slot(index);
  if (s == nullptr) return false;
  if (s->cell().state != VLLookupSlot::State::Empty) return true;
  s->cell().state = VLLookupSlot::State::Opening;
  return false;
}

void VLFileListObj::setLUFile(int index, std::unique_ptr<CtFileObj> file) {
  VLLookupSlot* s = slot(index);
  if (s == nullptr) return;
  s->reset();
  if (file == nullptr) return;
  VLLookupCell& c = s->cell();
  c.def = index == kVLUserFileNo ? userFile_.def : files_[static_cast<size_t>(index)].def;
  c.file = std::move(file);
  c.ref = c.file.get();
  c.state = VLLookupSlot::State::Open;
}

CtFileObj* VLFileListObj::getLUFilePtr(int index) const {
  const VLLookupSlot* s = slot(index);
  return s != nullptr && s->cell().state == VLLookupSlot::State::Open ? s->cell().file.get() : nullptr;
}

VLLookupSlot::State VLFileListObj::luState(int index) const {
  const VLLookupSlot* s = slot(index);
  return s != nullptr ? s->cell().state : VLLookupSlot::State::Empty;
}

std::shared_ptr<VLLookupCell> VLFileListObj::getLUFileCell(int index) const {
  const VLLookupSlot* s = slot(index);
  return s != nullptr ? s->shared() : nullptr;
}

void VLFileListObj::checkCloseLUFiles(const FileDefObj* def) {
  VR_TRACE("VLFileListObj::checkCloseLUFiles");
  if (closing_) return;
  auto stillInUse = [def](const AopFileRec& f) {
    if (f.def == nullptr) return false;
    int n = f.def->openCount;
    if (f.def.get() == def) --n;
    return (n > 0 && f.lookup.cell().state == VLLookupSlot::State::Empty) || n > 1;
  };
  for (const AopFileRec& f : files_) {
    if (stillInUse(f)) return;
  }
  if (stillInUse(userFile_)) return;
  closeLUFiles();
}

void VLFileListObj::closeLUFiles() {
  VR_TRACE("VLFileListObj::closeLUFiles");
  closing_ = true;
  const int system = std::min(aopFileCnt(0), fileCount());
  for (int i = 0; i < system; ++i) files_[static_cast<size_t>(i)].lookup.reset();
  userFile_.lookup.reset();
  closing_ = false;
}

bool VLFileListObj::isRemoteOut() {
  std::string native;
  struct stat st {};
  if (!resolveExisting(kVLRemoteMarkerName, &native) || ::stat(native.c_str(), &st) != 0) return false;
  return st.st_size > 4;
}

std::string VLFileListObj::aopFullName(int j, int k) const {
  if (k == kVLUserFileNo) return dataFolder_ + userFile_.name;
  const AopFileRec* f = aopFile(j, k);
  if (f == nullptr) return std::string();
  return dataFolder_ + aopName(j) + "\\" + f->name;
}

bool leavesDataFolder(const std::string& name) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (!name.empty() && separator(name.front())) return true;
  if (name.find(':') != std::string::npos) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !separator(name[end])) ++end;
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace vr
