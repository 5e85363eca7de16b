// IndexFileObj (source "VRCTFILE"): a stand-alone c-tree index file without a
// data file, used as a persistent map from fixed-length keys to 32-bit
// values (the value the engine keeps in a key entry's position slot).
//
// A value of 0 means "no entry": entries are stored with non-zero values.
// Keys are built from the first keyLength() bytes of the caller's key; bytes
// inside the two upper-case ranges (inclusive byte positions) have bit 0x20
// cleared, so letters there compare without regard to case.
//
// Updates run inside the current transaction behind a save point, so a
// failed add or delete leaves no partial change. Every report names the
// index file in lastErrorFileName.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/vrrval.h"

namespace vr {

class IndexFileObj {
 public:
  IndexFileObj() = default;
  // Closes the file when it is open.
  virtual ~IndexFileObj();
  IndexFileObj(const IndexFileObj&) = delete;
  IndexFileObj& operator=(const IndexFileObj&) = delete;

  // TRUE when the key exists (its value, non-zero, in *value; 0 otherwise).
  virtual bool getIndex(const void* key, int32_t* value);
  // TRUE when the key now carries the value. A value of 0 is refused
  // (reported, nothing written): it would read back as "no entry".
  virtual bool setIndex(const void* key, int32_t value);
  // 0 added, 2 the key is already present (or rejected as a duplicate),
  // 1 failure (reported; also for the value 0).
  virtual int addIndex(const void* key, int32_t value);
  // TRUE when an entry was deleted.
  virtual bool delIndex(const void* key);
  // TRUE when a smaller key exists: found (keyLength bytes) receives it.
  virtual bool findIndexLT(const void* key, void* found, int32_t* value);
  // TRUE when the file has an entry: keyBuf (keyLength bytes) receives the
  // first key; otherwise keyBuf is left all zero.
  virtual bool getStartIndex(void* keyBuf, int32_t* value);
  // Success when a key greater than the one in keyBuf exists; keyBuf then
  // receives it. Otherwise keyBuf is left unchanged.
  virtual RVal getNextIndex(void* keyBuf, int32_t* value);
  virtual int keyLength() const = 0;

  // Opens the index file named by path, creating it when it does not exist
  // (exclusive: not shared with other users). isOpen() tells the outcome.
  void openFile(bool exclusive);
  void closeFile();

  // which 0 or 1; -1, -1 for none.
  void setUpperRange(int which, int start, int end);
  // The key as it is stored: keyLength bytes, upper-case ranges applied.
  std::vector<uint8_t> buildKey(const void* key) const;

  bool isOpen() const { return open_; }
  int16_t fileNumber() const { return fileNo_; }
  const std::string& path() const { return path_; }
  void setPath(const std::string& path) { path_ = path; }

 protected:
  // The source name the reports carry ("VRCTFILE" unless a subclass names
  // its own).
  void setErrorSource(const char* source) { errorSource_ = source; }
  void reportError(int code, int16_t location, const char* text);
  // Sets a save point (0 when none: also outside a transaction); a failure
  // other than "no transaction" reports code at location.
  int32_t setSavePoint(int code, int16_t location);
  // Rolls back to a save point; a failure reports code at location.
  void restoreSavePoint(int32_t savePoint, int code, int16_t location);
  // The engine's add of a key with its value; its result.
  int32_t engineAdd(const std::vector<uint8_t>& key, int32_t value);
  // Equal-key lookup of a built key; its value, 0 when missing.
  int32_t lookup(std::vector<uint8_t>& key);

 private:
  const char* errorSource_ = "VRCTFILE";
  int ranges_[2][2] = {{-1, -1}, {-1, -1}};
  bool open_ = false;
  std::string path_;
  int16_t fileNo_ = -1;
};

// The object store's index-entry file: 45-byte keys.
class StoreIndexFileObj : public IndexFileObj {
 public:
  static constexpr int kKeyLength = 45;
  ~StoreIndexFileObj() override = default;
  int keyLength() const override { return kKeyLength; }
};

}  // namespace vr
