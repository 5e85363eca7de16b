// ObjectStore: objects of raw bytes kept in numbered c-tree data files
// (base name + file number 1..255, e.g. "VLArc1" .. "VLArc255") that share
// one index-entry file (base name + "0.idx", e.g. "VLArc0.idx").
//
// A 32-bit object id names where an object lives: bits 24..31 the data file
// number (1..255), bits 0..23 the sequence number of its record in that
// file. Ids with file number 0, and the id -2, name no object.
//
// The index-entry file maps 45-byte keys (KeyObj) to 32-bit values and also
// holds the store's configuration records: system id 255, empty texts,
// first number 0 and the configuration number last (1..255 the size of data
// file n; 1001 the store's last error). A value of 0 is stored as -1.
//
// This system only opens data files by object id and writes configuration
// records; objects themselves are not written or read here.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "data/vrctfile.h"
#include "data/vrfiledef.h"
#include "data/vridxidx.h"

namespace vr {

// The 45-byte index-entry key: system id (1 byte), two texts of 8 bytes,
// a big-endian 32-bit number, a text of 20 bytes, a big-endian 32-bit number.
class KeyObj {
 public:
  static constexpr int kKeyLength = 45;
  KeyObj(uint8_t systemId, const std::string& text1, const std::string& text2, int32_t number1,
         const std::string& text3, int32_t number2);

  // Builds the key (also kept as the last built key).
  const uint8_t* buf();
  const uint8_t* lastKey() const { return last_; }
  // text cut to at most limit characters.
  static std::string limitLength(const std::string& text, size_t limit);

  uint8_t systemId;
  std::string text1;
  std::string text2;
  int32_t number1;
  std::string text3;
  int32_t number2;

 private:
  uint8_t key_[kKeyLength] = {};
  uint8_t last_[kKeyLength] = {};
};

// The layout of every data file of a store.
class EmailAttachmentsDef : public FileDefObj {
 public:
  EmailAttachmentsDef();
  void addFieldsIndexes() override;
};

// One open data file of a store with its record buffer.
class StoreDataFileObj : public CtFileObj {
 public:
  StoreDataFileObj(const std::string& name, FileDefObj* def, int openOptions);
  ~StoreDataFileObj() override;
  bool opened() const { return opened_; }

 private:
  bool opened_ = false;
};

class ObjectStore {
 public:
  // Option bits.
  enum : int32_t {
    OPT_CLOSE_DATA_FILES = 0x2,
    OPT_DROP_INDEX_FILE = 0x4,
    OPT_OPEN_0x8000 = 0x20,
    OPT_OPEN_0x4000 = 0x40,
    OPT_OPEN_0x1000 = 0x80,
    OPT_ONE_DATA_FILE = 0x100,
  };
  static constexpr int kFirstFileNo = 1;
  static constexpr int kLastFileNo = 255;
  static constexpr int kFileNoBound = kFirstFileNo + kLastFileNo;
  static constexpr int32_t kConfigLastError = 1001;
  static constexpr uint8_t kConfigSystemId = 255;

  ObjectStore(const std::string& baseName, int32_t options);
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  // The data file of an object, with the object's record read into its
  // buffer when the id's position is above 0; none when the id names no
  // object or (without create) the data file does not exist.
  StoreDataFileObj* datafile(uint32_t objectId, bool create);
  // Writes the size of every existing data file into its configuration
  // record.
  void updateFileSizes();
  // Stores one configuration record (0 stored as -1). TRUE when stored.
  bool setConfig(int32_t number, int32_t value);
  void setLastError(int32_t code);
  int32_t lastError() const { return lastError_; }
  IndexFileObj* indexfile();
  void transformIndex(uint32_t objectId, std::string* name, int32_t* position) const;
  std::string fmtDataFilename(int fileNumber) const;
  void closeFiles(bool all, bool keepIndex);
  // True when no "TmpArc*.*" file is in the data folder.
  static bool noCompressFilesTest();

  const std::string& baseName() const { return baseName_; }
  const std::string& indexBaseName() const { return indexBaseName_; }
  int32_t options() const { return options_; }
  bool noCompress() const { return noCompress_ != 0; }
  size_t openDataFileCount() const { return dataFiles_.size(); }
  bool hasIndexFile() const { return indexFile_ != nullptr; }

 private:
  struct Entry {
    // The definition outlives the file object that uses it.
    std::unique_ptr<FileDefObj> def;
    std::unique_ptr<StoreDataFileObj> file;
  };
  int openOptions() const;

  std::string indexBaseName_;
  std::string baseName_;
  int32_t options_;
  int32_t lastError_ = -1;
  std::unique_ptr<StoreIndexFileObj> indexFile_;
  std::map<std::string, Entry> dataFiles_;
  uint8_t noCompress_ = 0;
};

}  // namespace vr
