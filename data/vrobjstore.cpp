// The object store: numbered data files of objects and their shared
// index-entry file with the store's configuration records.
#include "data/vrobjstore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/vrfileiter.h"
#include "core/vrtrace.h"
#include "data/vrctrec.h"
#include "data/vrcttrans.h"
#include "data/vrflddef.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

// Shifting the unsigned copy keeps negative numbers well defined: 1001 becomes 00 00 03 E9 and -1
// becomes FF FF FF FF.
void putBigEndian(uint8_t* where, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  where[0] = static_cast<uint8_t>(v >> 24);
  where[1] = static_cast<uint8_t>(v >> 16);
  where[2] = static_cast<uint8_t>(v >> 8);
  where[3] = static_cast<uint8_t>(v);
}

void putText(uint8_t* where, const std::string& text, size_t width) {
  // The zero fill comes first so that a short text leaves no stale bytes behind it; a text of
  // exactly width bytes gets no terminator.
  std::memset(where, 0, width);
  std::memcpy(where, text.data(), std::min(text.size(), width));
}

// The top byte of this id is 255, a valid file number, so datafile has to rule it out by value:
// its test for file number 0 would let it through.
constexpr uint32_t kNoObjectId = 0xFFFFFFFEu;  // -2

}  // namespace

// ---- KeyObj ----------------------------------------------------------------

KeyObj::KeyObj(uint8_t sysId, const std::string& t1, const std::string& t2, int32_t n1,
               const std::string& t3, int32_t n2)
    : systemId(sysId),
      text1(limitLength(t1, 8)),
      text2(limitLength(t2, 8)),
      number1(n1),
      text3(limitLength(t3, 20)),
      number2(n2) {}

std::string KeyObj::limitLength(const std::string& text, size_t limit) {
  VR_TRACE("KeyObj::limitLength");
  return text.size() > limit ? text.substr(0, limit) : text;
}

// Lays the parts out back to back at offsets 0, 1, 9, 17, 21 and 41, which makes 1 + 8 + 8 + 4 +
// 20 + 4 = 45 bytes. The returned pointer leads into this object, so the key must outlive its use,
// and the next call overwrites it.
const uint8_t* KeyObj::buf() {
  VR_TRACE("KeyObj::buf");
  std::memset(key_, 0, sizeof key_);
  key_[0] = systemId;
  putText(key_ + 1, text1, 8);
  putText(key_ + 9, text2, 8);
  putBigEndian(key_ + 17, number1);
  putText(key_ + 21, text3, 20);
  putBigEndian(key_ + 41, number2);
  std::memcpy(last_, key_, sizeof key_);
  return key_;
}

// ---- the data files' layout -------------------------------------------------

EmailAttachmentsDef::EmailAttachmentsDef() {
  VR_TRACE("EmailAttachmentsDef::EmailAttachmentsDef");
  setDescription("Email Attachments");
}

void EmailAttachmentsDef::addFieldsIndexes() {
  VR_TRACE("EmailAttachmentsDef::addFieldsIndexes");
  struct Field {
    const char* name;
    const char* label;
    int32_t type;
    int32_t length;
  };
  // The text lengths 9 and 21 are one more than the 8 and 20 characters that KeyObj keeps.
  static const Field kFields[] = {
      {"SystemID", "System Identifier", FT_SHORT, 0},
      {"AOP_Name", "AOP Name", FT_ALPHA, 9},
      {"AOP_File_Name", "AOP File Name", FT_ALPHA, 9},
      {"AOP_File_SeqNo", "AOP File SeqNo", FT_LONG, 0},
      {"Field_Name", "Field Name", FT_ALPHA, 21},
      {"ItemID", "ItemID", FT_LONG, 0},
      {"Data_Length", "Data Length", FT_LONG, 0},
      {"Raw_Data", "Raw Data", FT_MEMO, 1024},
  };
  for (const Field& f : kFields) {
    FldDefObj fld;
    fld.name = f.name;
    fld.label = f.label;
    fld.type = f.type;
    fld.length = f.length;
    fld.setFlagBit1(1);
    addNewField(fld, -1, 0);
  }
  IndexDefObj index;
  index.name = "Key_Index";
  index.description = "StoreIndexFileObj Key";
  index.setAllowDups(1);
  index.setFlagBit1(1);
  // The segment order matches the first five parts of the KeyObj layout; change one only together
  // with the other.
  for (const char* seg : {"SystemID", "AOP_Name", "AOP_File_Name", "AOP_File_SeqNo", "Field_Name"}) {
    index.segments.emplace_back(seg, 0, 0);
  }
  addNewIndex(index);
}

// ---- StoreDataFileObj --------------------------------------------------------

StoreDataFileObj::StoreDataFileObj(const std::string& name, FileDefObj* def, int openOptions) {
  VR_TRACE("StoreDataFileObj::StoreDataFileObj");
  fileDef = def;
  opened_ = openFile(name.c_str(), openOptions);
  // A quiet open that failed leaves no record object; without CTF_QUIET one is made whatever the
  // open returned.
  if ((openOptions & CTF_QUIET) == 0 || opened_) recObj = new CtRecObj(def);
}

StoreDataFileObj::~StoreDataFileObj() {
  VR_TRACE("StoreDataFileObj::~StoreDataFileObj");
  // The file is closed while its record object still exists; only then is the record freed.
  closeFileEx();
  delete recObj;
  recObj = nullptr;
}

// ---- ObjectStore -------------------------------------------------------------

ObjectStore::ObjectStore(const std::string& baseName, int32_t options)
    : indexBaseName_(baseName + "0"), baseName_(baseName), options_(options) {
  VR_TRACE("ObjectStore::ObjectStore");
  noCompress_ = noCompressFilesTest() ? 1 : 0;
  closeFiles(false, false);
}

ObjectStore::~ObjectStore() {
  VR_TRACE("ObjectStore::~ObjectStore");
  closeFiles(true, false);
  dataFiles_.clear();
}

// Translates store option bits into open flags: options 0x60 hold 0x20 and 0x40 and give 0x8000 |
// 0x4000 = 0xC000.
int ObjectStore::openOptions() const {
  VR_TRACE("ObjectStore::openOptions");
  int flags = 0;
  if ((options_ & OPT_OPEN_0x8000) != 0) flags |= 0x8000;
  if ((options_ & OPT_OPEN_0x4000) != 0) flags |= 0x4000;
  if ((options_ & OPT_OPEN_0x1000) != 0) flags |= 0x1000;
  return flags;
}

std::string ObjectStore::fmtDataFilename(int fileNumber) const {
  VR_TRACE("ObjectStore::fmtDataFilename");
  return baseName_ + std::to_string(fileNumber);
}

// Splits an id without checking it; either output may be null. With base name "VLArc", id
// 0x02000005 gives "VLArc2" and position 5.
void ObjectStore::transformIndex(uint32_t objectId, std::string* name, int32_t* position) const {
  VR_TRACE("ObjectStore::transformIndex");
  if (name != nullptr) *name = fmtDataFilename(static_cast<int>(objectId >> 24));
  if (position != nullptr) *position = static_cast<int32_t>(objectId & 0x00FFFFFFu);
}

StoreDataFileObj* ObjectStore::datafile(uint32_t objectId, bool create) {
  VR_TRACE("ObjectStore::datafile");
  // An id that names no object is an ordinary answer here, as is a missing file without create:
  // both return null and leave the last error alone.
  if ((objectId >> 24) == 0 || objectId == kNoObjectId) return nullptr;
  std::string name;
  int32_t position = 0;
  transformIndex(objectId, &name, &position);

  GlobalLockFile shared;
  bool locked = false;
  if (!pathExists(name + ".dat")) {
    if (!create) return nullptr;
    // Only the creating path takes the global lock. There is no return between here and the unlock
    // below, so a new early exit in that stretch would have to release it.
    shared.lockRecord();
    locked = true;
  }

  StoreDataFileObj* file = nullptr;
  auto it = dataFiles_.find(name);
  if (it != dataFiles_.end()) {
    file = it->second.file.get();
  } else {
    // This destroys the file objects handed out by earlier calls, so under this option a caller
    // must not keep a pointer across a call that opens another file. The index-entry file stays
    // open.
    if ((options_ & OPT_ONE_DATA_FILE) != 0) closeFiles(true, true);
    Entry entry;
    entry.def = std::make_unique<EmailAttachmentsDef>();
    entry.file = std::make_unique<StoreDataFileObj>(name, entry.def.get(), openOptions());
    // A file that did not open is not kept: the next call tries again.
    if (entry.file->opened()) {
      file = entry.file.get();
      dataFiles_.emplace(name, std::move(entry));
    }
  }
  if (locked) shared.unlockRecord();

  if (file == nullptr) {
    // Recording the error goes through setConfig, which may itself open the index-entry file; this
    // happens after the lock is released.
    setLastError(-8);
    return nullptr;
  }
  if (position > 0) file->readSeqNo(position);
  return file;
}

void ObjectStore::updateFileSizes() {
  VR_TRACE("ObjectStore::updateFileSizes");
  // A number shifted into the top byte is an id with position 0, so datafile opens the file but
  // reads no record: 3 gives 0x03000000. Each pointer is used only within its own pass, because
  // under OPT_ONE_DATA_FILE the next open closes that file.
  for (int n = kFirstFileNo; n < kFileNoBound; ++n) {
    StoreDataFileObj* file = datafile(static_cast<uint32_t>(n) << 24, false);
    if (file == nullptr) continue;
    setConfig(n, static_cast<int32_t>(static_cast<uint32_t>(file->fileSize(0))));
  }
}

bool ObjectStore::setConfig(int32_t number, int32_t value) {
  VR_TRACE("ObjectStore::setConfig");
  if (value == 0) value = -1;
  KeyObj key(kConfigSystemId, "", "", 0, "", number);
  IndexFileObj* index = indexfile();
  return index != nullptr && index->setIndex(key.buf(), value);
}

// Code -1 changes neither the stored record nor lastError_, which also starts at -1. For other
// codes lastError_ is set even when setConfig could not store the record.
void ObjectStore::setLastError(int32_t code) {
  VR_TRACE("ObjectStore::setLastError");
  CtTransProc scope;
  if (code == -1) return;
  setConfig(kConfigLastError, code);
  lastError_ = code;
}

IndexFileObj* ObjectStore::indexfile() {
  VR_TRACE("ObjectStore::indexfile");
  if (!indexFile_) {
    indexFile_ = std::make_unique<StoreIndexFileObj>();
    indexFile_->setPath(indexBaseName_ + ".idx");
    // The two ranges cover the text bytes of a KeyObj key: 1 to 16 are the first two texts, 21 to
    // 40 the third. They have to move with the offsets in KeyObj::buf.
    indexFile_->setUpperRange(0, 1, 16);
    indexFile_->setUpperRange(1, 21, 40);
    indexFile_->openFile(false);
  }
  return indexFile_.get();
}

void ObjectStore::closeFiles(bool all, bool keepIndex) {
  VR_TRACE("ObjectStore::closeFiles");
  if ((options_ & OPT_CLOSE_DATA_FILES) != 0 || all) {
    for (auto& [name, entry] : dataFiles_) {
      // The file object goes before the definition, since it was built with a plain pointer to it.
      entry.file.reset();
      entry.def.reset();
    }
    dataFiles_.clear();
  }
  if (!keepIndex && ((options_ & OPT_DROP_INDEX_FILE) != 0 || all)) indexFile_.reset();
}

bool ObjectStore::noCompressFilesTest() {
  VR_TRACE("ObjectStore::noCompressFilesTest");
  VRFileIter files;
  files.findFiles("", "TmpArc*.*", false);
  return files.getCount() == 0;
}

}  // namespace vr
