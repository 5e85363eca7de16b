/*
 * Keeps typed values under upper-case keys in memory and in one binary file that several processes
 * may share. The outermost lock takes the file lock and reads the file, set changes the values in
 * memory, and the matching last unlock writes the whole image back before it releases the file. A
 * change counter in the header lets a reader skip parsing when nothing changed. VrCfg checks the
 * whole file when it is opened and takes the data folder's id from it; once damage is noted,
 * writeFile leaves the file as it is.
 */
#include "core/vrcfg.h"

#include <cstdio>
#include <cstring>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "platform/vrle.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

// The installed opener of the file under a configuration file.
CfgFileOpener& cfgFileOpener() {
  // A local static is set up on first use, so an opener may be installed even while other files'
  // globals are being constructed.
  static CfgFileOpener opener = nullptr;
  return opener;
}

constexpr int32_t kMaxKeyLength = 512;
// A value's size counts its own four bytes and the type byte, so an empty value has size 5.
constexpr int32_t kMinValueSize = 5;
constexpr int32_t kCounterLimit = 0x40000000;

// A plain pointer that setVrCfg neither copies nor deletes; its owner must reset it before the
// object goes away.
VrCfg* processCfg = nullptr;

// Changes ASCII letters alone, whatever the locale, so a key reads the same in every process.
std::string upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void reportCorrupt(const std::string& path, const std::string& text) {
  if (!path.empty()) setLastErrorFileName(path);
  setErrorSourceFile("vrcfg");
  errorHandlerBase(kDataCorrupt, 0, text.c_str(), true);
}

// Parses the records of a whole file image. Returns an empty string when the
// image is sound, else what is wrong (the records before it are in *values).
std::string parseRecords(const std::vector<uint8_t>& image, Cfg::ValueMap* values) {
  const size_t size = image.size();
  // Skips the format and the change counter, four bytes each. A 4-byte integer under key "A" then
  // has its key length 2 at 8, the key and its zero at 12, value size 9 at 14, the type at 18 and
  // the data at 19; the next record starts at 23.
  size_t pos = 8;
  for (;;) {
    if (pos + 4 > size) return "end of records missing at offset " + std::to_string(pos);
    int32_t keyLength = le::getI32(&image[pos]);
    // A key length of 0 or less ends the records (a reader stops there).
    if (keyLength <= 0) return std::string();
    if (keyLength > kMaxKeyLength) {
      return "key length " + std::to_string(keyLength) + " at offset " + std::to_string(pos);
    }
    size_t keyAt = pos + 4;
    // Makes sure the key and the size field behind it lie in the image before either is read.
    if (keyAt + static_cast<size_t>(keyLength) + 4 > size) {
      return "record at offset " + std::to_string(pos) + " runs past the end of the file";
    }
    // The key ends at its zero (or at its length).
    const char* keyText = reinterpret_cast<const char*>(&image[keyAt]);
    std::string key(keyText, strnlen(keyText, static_cast<size_t>(keyLength)));
    size_t sizeAt = keyAt + static_cast<size_t>(keyLength);
    int32_t valueSize = le::getI32(&image[sizeAt]);
    // A size of at least 5 keeps the casts below from turning a negative number into a huge one,
    // and makes each pass move forward.
    if (valueSize < kMinValueSize) {
      return "value size " + std::to_string(valueSize) + " at offset " + std::to_string(sizeAt);
    }
    if (sizeAt + static_cast<size_t>(valueSize) > size) {
      return "record at offset " + std::to_string(pos) + " runs past the end of the file";
    }
    // A 4-byte integer always has a value size of 9; any other size would
    // hand a reader more (or fewer) bytes than its integer holds.
    if (image[sizeAt + 4] == CFG_INT32 && valueSize != kMinValueSize + 4) {
      return "value size " + std::to_string(valueSize) + " of a 4-byte integer at offset " +
             std::to_string(sizeAt);
    }
    // The block keeps its size and type bytes in front, so writeFile can copy it out unchanged,
    // even for a type this code does not know.
    Cfg::Block block(image.begin() + static_cast<std::ptrdiff_t>(sizeAt),
                     image.begin() + static_cast<std::ptrdiff_t>(sizeAt + valueSize));
    (*values)[key] = std::move(block);
    pos = sizeAt + static_cast<size_t>(valueSize);
  }
}

// The key of the data-folder id.
constexpr const char* kIdKey = "VR|QETEMPDIR|DATADIRID";

}  // namespace

std::string cfgImageDamage(const std::vector<uint8_t>& image, Cfg::ValueMap* values) {
  Cfg::ValueMap own;
  Cfg::ValueMap* into = values != nullptr ? values : &own;
  // Shorter than the empty contents: a new file (create gives it them).
  if (image.size() < 12) return std::string();
  // The second pass below reads without bounds checks of its own, which holds because parseRecords
  // has already walked the same records to their end.
  std::string fault = parseRecords(image, into);
  if (!fault.empty()) return fault;
  // Each key as the store writes it: its zero at its end, capitals.
  size_t pos = 8;
  for (;;) {
    const int32_t keyLength = le::getI32(&image[pos]);
    if (keyLength <= 0) break;
    const size_t keyAt = pos + 4;
    const uint8_t* key = &image[keyAt];
    for (int32_t i = 0; i + 1 < keyLength; ++i) {
      // Lookups go through upper, so a key with small letters could never be found. A zero inside
      // the key is refused here too, as it is below 0x20.
      if (key[i] < 0x20 || key[i] == 0x7F || (key[i] >= 'a' && key[i] <= 'z'))
        return "the key at offset " + std::to_string(keyAt) + " is not a key this file holds";
    }
    if (key[keyLength - 1] != 0) return "the key at offset " + std::to_string(keyAt) + " does not end at its length";
    const size_t sizeAt = keyAt + static_cast<size_t>(keyLength);
    pos = sizeAt + static_cast<size_t>(le::getI32(&image[sizeAt]));
  }
  return std::string();
}

// Returns the opener replaced, so a caller can put it back afterwards.
CfgFileOpener setCfgFileOpener(CfgFileOpener opener) {
  CfgFileOpener previous = cfgFileOpener();
  cfgFileOpener() = opener;
  return previous;
}

VrCfg* getVrCfg() { return processCfg; }
void setVrCfg(VrCfg* cfg) { processCfg = cfg; }

Cfg::Cfg() { VR_TRACE("Cfg::Cfg"); }

Cfg::~Cfg() {
  VR_TRACE("Cfg::~Cfg");
  freeMap(values_);
  freeMap(defaults_);
  file_.reset();
  lockStack_.clear();
}

void Cfg::create(const std::string& path, bool truncate) {
  VR_TRACE("Cfg::create");
  path_ = path;
  readOnce_ = false;
  setInitialValues();
  // Whatever setInitialValues left in values_ becomes the defaults, which get falls back on and
  // writeFile does not store.
  values_.swap(defaults_);
  CfgFileOpener opener = cfgFileOpener();
  file_ = opener != nullptr ? opener(path, truncate) : nullptr;
  // Without an open file the object still works in memory: lock and unlock then just keep the key
  // prefixes.
  if (!file_ || !file_->isOpen()) return;
  if (file_->fileSize() < 12) {
    file_->lock();
    // The size is asked again under the lock, because another process may have written the header
    // in the meantime.
    if (file_->fileSize() < 12) {
      std::vector<uint8_t> empty;
      le::append32(empty, 1);
      le::append32(empty, 1);
      le::append32(empty, 0);
      file_->writeAtStart(empty.data(), static_cast<uint32_t>(empty.size()));
      // Matches the counter just written, so the next readFile does not parse the empty file.
      changeCounter_ = 1;
      readOnce_ = true;
    }
    file_->unlock();
  }
}

// Changes that no unlock has written are lost here. path_ and damage_ stay, so damageMessage still
// works after a close.
void Cfg::close() {
  VR_TRACE("Cfg::close");
  if (file_ && !lockStack_.empty()) file_->unlock();
  file_.reset();
  lockStack_.clear();
  freeMap(values_);
  freeMap(defaults_);
  dirty_ = 0;
  changeCounter_ = 0;
  readOnce_ = false;
}

void Cfg::lock(const std::string& prefix, const std::string& name) {
  VR_TRACE("Cfg::lock");
  // Only the outermost lock touches the file; an inner one just adds a prefix.
  if (file_ && file_->isOpen() && lockStack_.empty()) {
    file_->lock();
    readFile();
  }
  lockStack_.push_back(prefix.empty() ? name : prefix + "|" + name);
}

void Cfg::unlock() {
  VR_TRACE("Cfg::unlock");
  if (lockStack_.empty()) {
    reportCorrupt(std::string(), "");
    return;
  }
  lockStack_.pop_back();
  if (file_ && file_->isOpen() && lockStack_.empty()) {
    // Written while the file is still locked, so the next process to lock it reads the new values.
    if (dirty_) writeFile();
    file_->unlock();
  }
}

std::string Cfg::makeFullPath(const std::string& key) const {
  VR_TRACE("Cfg::makeFullPath");
  // Just the innermost prefix counts; outer ones are not joined to it. After lock("VR",
  // "QETEMPDIR") the key "DataDirId" becomes "VR|QETEMPDIR|DataDirId".
  std::string top = lockStack_.empty() ? std::string() : lockStack_.back();
  if (!top.empty()) top += "|";
  return top + key;
}

// Takes the full key, without the lock prefix. Call it under a lock when a file is open: the
// outermost lock's readFile clears dirty_, so a change made before it is no longer marked for
// writing. A negative length counts as 0, and a null value is stored as zeros.
void Cfg::set(const std::string& fullKey, uint8_t type, const void* value, int length) {
  VR_TRACE("Cfg::set");
  if (length < 0) length = 0;
  Block block;
  block.reserve(static_cast<size_t>(length) + 5);
  le::append32(block, length + 5);
  block.push_back(type);
  const uint8_t* bytes = static_cast<const uint8_t*>(value);
  if (bytes != nullptr) block.insert(block.end(), bytes, bytes + length);
  else block.resize(static_cast<size_t>(length) + 5, 0);
  values_[upper(fullKey)] = std::move(block);
  dirty_ = 1;
}

bool Cfg::get(const std::string& fullKey, uint8_t type, const uint8_t** value, int* length) const {
  VR_TRACE("Cfg::get");
  std::string key = upper(fullKey);
  auto it = values_.find(key);
  if (it == values_.end()) {
    it = defaults_.find(key);
    if (it == defaults_.end()) return false;
  }
  const Block& block = it->second;
  // A stored value of another type fails the call; the defaults are not tried for it.
  if (block.size() < 5 || block[4] != type) return false;
  // Points into the stored block, so it holds only until the key is set again or the values are
  // reread or freed.
  if (value != nullptr) *value = block.data() + 5;
  if (length != nullptr) *length = static_cast<int>(block.size()) - 5;
  return true;
}

bool Cfg::getValue(const std::string& fullKey, uint8_t type, void* destination,
                   size_t destinationSize) const {
  VR_TRACE("Cfg::getValue");
  const uint8_t* value = nullptr;
  int length = 0;
  if (!get(fullKey, type, &value, &length)) return false;
  const size_t stored = static_cast<size_t>(length);
  // A shorter value is accepted and leaves the rest of the destination untouched, but an integer
  // must have exactly 4 bytes.
  const bool fits = stored <= destinationSize && (type != CFG_INT32 || stored == 4);
  if (!fits) {
    reportCorrupt(file_ ? file_->path() : std::string(),
                  "value of " + upper(fullKey) + ": " + std::to_string(stored) +
                      " bytes stored, " + std::to_string(destinationSize) + " bytes expected");
    return false;
  }
  if (stored > 0) std::memcpy(destination, value, stored);
  return true;
}

// Stores the text up to its first zero, and that zero with it: "ABC" takes 4 bytes and gives a
// block of size 9.
void Cfg::set(const std::string& key, const std::string& value) {
  VR_TRACE("Cfg::set.3");
  set(makeFullPath(key), CFG_STRING, value.c_str(), static_cast<int>(std::strlen(value.c_str())) + 1);
}

bool Cfg::get(const std::string& key, std::string* value) const {
  VR_TRACE("Cfg::get.3");
  const uint8_t* bytes = nullptr;
  int length = 0;
  if (!get(makeFullPath(key), CFG_STRING, &bytes, &length)) return false;
  const char* text = reinterpret_cast<const char*>(bytes);
  if (value != nullptr) *value = std::string(text, strnlen(text, static_cast<size_t>(length)));
  return true;
}

void Cfg::setInt(const std::string& key, int32_t value) {
  VR_TRACE("Cfg::setInt");
  uint8_t bytes[4];
  uint32_t u = static_cast<uint32_t>(value);
  // Lowest byte first on any machine, as le::getI32 reads it back: 258 is stored as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(u >> (8 * i));
  set(makeFullPath(key), CFG_INT32, bytes, 4);
}

bool Cfg::getInt(const std::string& key, int32_t* value) const {
  VR_TRACE("Cfg::getInt");
  const uint8_t* bytes = nullptr;
  int length = 0;
  if (!get(makeFullPath(key), CFG_INT32, &bytes, &length) || length != 4) return false;
  if (value != nullptr) *value = le::getI32(bytes);
  return true;
}

void Cfg::readFile() {
  VR_TRACE("Cfg::readFile");
  if (!file_ || !file_->isOpen()) return;
  for (;;) {
    int64_t size = file_->fileSize();
    std::vector<uint8_t> image(static_cast<size_t>(size > 0 ? size : 0));
    uint32_t got = image.empty() ? 0 : file_->readFromStart(image.data(), static_cast<uint32_t>(image.size()));
    image.resize(got);
    if (image.size() < 8) {
      damage_ = "header missing";
      reportCorrupt(file_->path(), file_->path() + ": header missing");
      dirty_ = 0;
      return;
    }
    int32_t counter = le::getI32(&image[4]);
    // An unchanged counter means the values in memory are still those of the file.
    if (readOnce_ && counter == changeCounter_) break;
    readOnce_ = true;
    freeMap(values_);
    std::string fault = parseRecords(image, &values_);
    // Noted even when the parse failed, so a damaged file whose counter stays the same is not
    // parsed and reported at every lock.
    changeCounter_ = counter;
    if (fault.empty()) break;
    damage_ = fault;
    reportCorrupt(file_->path(), file_->path() + ": " + fault);
    break;
  }
  dirty_ = 0;
}

void Cfg::writeFile() {
  VR_TRACE("Cfg::writeFile");
  if (!file_ || !file_->isOpen()) return;
  // What the damaged file holds past its damage stays there.
  if (!damage_.empty()) {
    dirty_ = 0;
    return;
  }
  std::vector<uint8_t> image;
  le::append32(image, format_);
  // A new counter tells other processes to parse again. Past 0x40000000, or when the file held a
  // negative one, it starts again at 1.
  ++changeCounter_;
  if (changeCounter_ > kCounterLimit || changeCounter_ <= 0) changeCounter_ = 1;
  le::append32(image, changeCounter_);
  for (const auto& [key, block] : values_) {
    le::append32(image, static_cast<int32_t>(key.size()) + 1);
    image.insert(image.end(), key.begin(), key.end());
    image.push_back(0);
    image.insert(image.end(), block.begin(), block.end());
  }
  // The zero key length ends the records; parseRecords stops there, whatever bytes follow.
  le::append32(image, 0);
  file_->writeAtStart(image.data(), static_cast<uint32_t>(image.size()));
  dirty_ = 0;
}

void VrCfg::create(const std::string& path, bool truncate) {
  VR_TRACE("VrCfg::create");
  damage_.clear();
  Cfg::create(path, truncate);
  if (file() == nullptr || !file()->isOpen()) return;
  {
    // The whole file, looked at before anything is read or written.
    file()->lock();
    // Read under the lock, so a write in progress by another process that locks the file is not
    // taken for damage.
    const int64_t size = file()->fileSize();
    std::vector<uint8_t> image(static_cast<size_t>(size > 0 ? size : 0));
    image.resize(image.empty() ? 0 : file()->readFromStart(image.data(), static_cast<uint32_t>(image.size())));
    file()->unlock();
    ValueMap before;
    const std::string fault = cfgImageDamage(image, &before);
    if (!fault.empty()) {
      // The id the records before the damage hold, when it is one.
      const auto id = before.find(kIdKey);
      // Five header bytes and five characters make 10; the closing zero may be missing, but the
      // text must be exactly five long.
      const bool idWhole = id != before.end() && id->second.size() >= 10 && id->second[4] == CFG_STRING &&
                           strnlen(reinterpret_cast<const char*>(id->second.data() + 5), id->second.size() - 5) == 5;
      damage_ = fault;
      // Into the error log, keyed by the id the file still names (the log
      // needs one); no report box: the program says it in its own words.
      const bool standIn = dataFolderId().empty();
      if (standIn)
        setDataFolderId(idWhole ? std::string(reinterpret_cast<const char*>(id->second.data() + 5), 5) : "VRCFG");
      setLastErrorFileName(path);
      setErrorSourceFile("vrcfg");
      errorHandlerBase(kDataCorrupt, 0, (path + ": " + fault).c_str(), false);
      // The id set for the log entry is taken away again, so it does not pass for the folder's
      // real one.
      if (standIn) setDataFolderId("");
      close();
      return;
    }
  }
  if (dataFolderId().empty() && sameNameNoCase(path, "vrcfg.dat")) {
    // An id that is not 5 characters (or not text) counts as missing: the
    // temporary folder's naming makes a new one (setTempPath).
    lock("VR", "QETEMPDIR");
    std::string id;
    if (get("DataDirId", &id) && id.size() == 5) setDataFolderId(id);
    unlock();
  }
}

std::string VrCfg::damageMessage() const {
  return "The configuration file " + (resolvePath(path()).empty() ? path() : resolvePath(path())) +
         " of the data folder is damaged: " + damage_ +
         ".\n\nIt holds the data folder's id and the settings every workstation shares; the conversion does not "
         "start while it is damaged and has changed nothing.  Restore vrcfg.dat from your backup of the data "
         "folder, then start the conversion again.  The error is recorded in vrerror.xml.";
}

}  // namespace vr
