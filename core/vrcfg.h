// The keyed configuration file: typed values under hierarchical keys, kept in
// one binary file that every workstation of the data folder shares.
//
// Access is bracketed by lock() and unlock(): the outermost lock takes the
// file's whole-file lock and reads the file the first time, and re-reads it
// when another process changed it (its change counter differs); the outermost unlock writes the file when
// something changed and releases the lock. Locks nest; each one also selects
// a key prefix. Main thread only.
//
// File format (all integers 32-bit little-endian):
//   0  format (1)
//   4  change counter: +1 on every write; 1 in a new file; after 0x40000000
//      the next value is 1, so it is never 0
//   8  records, then a key length of 0
// Record:
//   key length  4            bytes of the key with its zero (1..512)
//   key         key length   upper case, parts joined by "|", zero-terminated
//   value size  4            4 + 1 + value length (at least 5)
//   type        1            20 zero-terminated string (the zero is part of
//                            the value), 32 four-byte integer; other codes are
//                            kept as they are
//   value       size - 5
// Bytes after the terminating 0 are stale and ignored (a write does not
// shorten the file). Example: key "VR|QETEMPDIR|DATADIRID" with the string
// "0A1B2" is 23, the key, 11, 20, "0A1B2\0".
//
// A key length of 0 or less ends the records. A record that breaks these
// rules (a key length above 512, a value size below 5, a 4-byte integer
// whose value size is not 9, a record running past the end of the file, a
// missing end mark) is reported as error 2005; the records before it are kept for
// reading, and the file is never written again by this object: what it
// holds after the damage is not replaced in silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vr {

// The file under a configuration file: opened shared between processes
// (created when missing; emptied when asked), locked as a whole, read and
// written from its start. The data layer, above the core, gives the
// program's flat file with its lock waits and reports: it installs its
// opener at start-up (installCfgFileOpener, data/vrcfgfile.h). Until an
// opener is installed no configuration file opens.
class CfgFile {
 public:
  virtual ~CfgFile() = default;
  virtual bool isOpen() const = 0;
  virtual const std::string& path() const = 0;
  virtual int64_t fileSize() = 0;
  // Whole-file lock, waiting for another process's; nests within a process.
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // Reads up to count bytes from the start; the bytes read.
  virtual uint32_t readFromStart(void* buffer, uint32_t count) = 0;
  // Writes count bytes at the start.
  virtual void writeAtStart(const void* data, uint32_t count) = 0;
};
// Opens path; createNew empties (or creates) the file.
using CfgFileOpener = std::unique_ptr<CfgFile> (*)(const std::string& path, bool createNew);
// Installs the opener; returns the previous one (null: none).
CfgFileOpener setCfgFileOpener(CfgFileOpener opener);

// Value type codes.
enum : uint8_t { CFG_STRING = 20, CFG_INT32 = 32 };

class Cfg {
 public:
  // A value block: the 4-byte size (value length + 5), the type byte and the
  // value bytes.
  using Block = std::vector<uint8_t>;
  using ValueMap = std::map<std::string, Block>;

  Cfg();
  virtual ~Cfg();
  Cfg(const Cfg&) = delete;
  Cfg& operator=(const Cfg&) = delete;

  // Makes the built-in initial values the defaults, then opens (creates;
  // with truncate empties) the file, shared between processes, and gives a
  // file shorter than 12 bytes the empty contents 1, 1, 0.
  virtual void create(const std::string& path, bool truncate);
  // Closes the file and forgets every value (held locks included), so that
  // the file can be replaced; create() opens it again. The path is kept.
  void close();
  // The path of the last create(); empty before.
  const std::string& path() const { return path_; }
  // Stores the built-in initial values with set(); none here.
  virtual void setInitialValues() {}

  // Outermost: takes the file's lock and re-reads it when changed. Pushes
  // "prefix|name" (the name alone when the prefix is empty).
  void lock(const std::string& prefix, const std::string& name);
  // Pops the top prefix; outermost: writes the file when dirty and releases
  // the lock. Without a lock: error 2005.
  void unlock();
  // The top prefix, "|" when it is not empty, then key.
  std::string makeFullPath(const std::string& key) const;

  // Stores a value under the upper-cased key; dirty := 1.
  void set(const std::string& fullKey, uint8_t type, const void* value, int length);
  // Looks the upper-cased key up in the values, then the defaults; false
  // when absent or of another type. *value points at the stored bytes (valid
  // until the next change of the store).
  bool get(const std::string& fullKey, uint8_t type, const uint8_t** value, int* length) const;
  // get(), then copies the whole stored value into destination, which holds
  // destinationSize bytes. A stored value that does not fit (longer than the
  // destination; for CFG_INT32 any length but 4) is damaged: reported as
  // error 2005 naming the key and both lengths, destination left alone, false.
  bool getValue(const std::string& fullKey, uint8_t type, void* destination,
                size_t destinationSize) const;
  // The string value of makeFullPath(key), type 20, with its zero.
  void set(const std::string& key, const std::string& value);
  bool get(const std::string& key, std::string* value) const;
  // The 32-bit value of makeFullPath(key), type 32.
  void setInt(const std::string& key, int32_t value);
  bool getInt(const std::string& key, int32_t* value) const;

  void readFile();
  void writeFile();
  static void freeMap(ValueMap& map) { map.clear(); }

  // What made the file unreadable (error 2005 was reported); empty while
  // it is sound. A damaged file is not written.
  const std::string& damage() const { return damage_; }

  int depth() const { return static_cast<int>(lockStack_.size()); }
  int dirty() const { return dirty_; }
  int changeCounter() const { return changeCounter_; }
  CfgFile* file() const { return file_.get(); }
  const ValueMap& values() const { return values_; }

 private:
  std::vector<std::string> lockStack_;
  std::string path_;
  ValueMap values_;
  ValueMap defaults_;
  std::unique_ptr<CfgFile> file_;
  int dirty_ = 0;
  int changeCounter_ = 0;
  // The file's records were read since create() or close(): until then its
  // counter says nothing (a damaged one may hold 0).
  bool readOnce_ = false;
  int format_ = 1;

 protected:
  std::string damage_;
};

// What is wrong with the whole image of a configuration file as this
// format allows it, as words for the person ("key length 600 at offset
// 26"); empty when it is sound (a file shorter than 12 bytes is a new one,
// given the empty contents). Besides the record rules above, a key must end
// at its length with its zero and hold neither a control character nor a
// small letter (the store writes every key in capitals). *values (when given)
// receives the records before the fault.
std::string cfgImageDamage(const std::vector<uint8_t>& image, Cfg::ValueMap* values = nullptr);

// The suite's configuration file "vrcfg.dat"; yields the data-folder id.
class VrCfg : public Cfg {
 public:
  // Cfg::create; then, for the bare name "vrcfg.dat" while the data-folder
  // id is still empty, reads the id ("VR" | "QETempDir" | "dataDirId").
  // An id that is not 5 characters of text counts as missing (the
  // temporary folder's naming makes a new one). The file is looked at
  // whole first: a damaged one (cfgImageDamage) is closed unread and never
  // written; damage() names what is wrong, and
  // error 2005 goes into the error log (keyed by the id the records before
  // the damage hold, if any), without a report box. The program then shows
  // damageMessage() and ends.
  void create(const std::string& path, bool truncate) override;
  void setInitialValues() override {}
  // The box text for a damaged file: the file, what is wrong, what to do.
  std::string damageMessage() const;
};

// The process's configuration file (owned by the application); null until
// it is created.
VrCfg* getVrCfg();
void setVrCfg(VrCfg* cfg);

}  // namespace vr
