// Saved formulas: named date formulas kept in folders that all users of a
// data folder share through "TEMPOLNK.DAT".
//
// File layout (integers 32-bit little-endian):
//   0   50  header "VRX Tempolink File version 10.6\r\n\x1a", NUL-padded
//   50  4   change counter (raised by every write)
//   54      root folder record
// Folder record: name (string), formula count, formula records, subfolder
// count, folder records. Formula record: name (string), kind 0..11, the
// formula's stored form. String: int32 n (characters + 1), n bytes ending
// in NUL.
//
// Reading checks every count and length against the bytes left and parses
// into a new tree; the collection's contents change only when the whole
// file was read. Reads, writes and the counter probe run under the data
// file's lock. Editors also take the cooperative lock on "TEMPOLNK.LOC": a
// non-waiting lock of its first four bytes that belongs to the collection's
// own open of the file, so two collections exclude each other even within
// one process; a destroyed collection releases it.
//
// A path names a formula relative to the root: folder names and the
// formula's name joined by backslashes (A\B\F). Names compare without case.
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/dates/vrdateformula.h"

namespace vr {

class MainFileObj;
class MemIoObj;

class TempolinkFormula {
 public:
  TempolinkFormula() = default;
  virtual ~TempolinkFormula();
  TempolinkFormula(const TempolinkFormula&) = delete;
  // A deep copy through the stored form.
  TempolinkFormula& operator=(const TempolinkFormula& source);

  // The formula record. REQUIRES: rule is set.
  bool writeMem(MemIoObj& mem) const;
  // Replaces name and rule from a record; false (nothing changed) when the
  // record is short or its kind is not 0..11.
  bool readMem(MemIoObj& mem);

  std::string name;
  std::unique_ptr<DateFormula> rule;
};

class TempolinkFolder {
 public:
  TempolinkFolder() = default;
  virtual ~TempolinkFolder();
  TempolinkFolder(const TempolinkFolder&) = delete;
  // A deep copy through the stored form, the name included.
  TempolinkFolder& operator=(const TempolinkFolder& source);
  // Equal when both stored forms have the same bytes.
  bool operator==(const TempolinkFolder& other) const;

  bool writeMem(MemIoObj& mem) const;
  // Replaces name, formulas and subfolders from a folder record; false
  // (nothing changed) when the record is damaged.
  bool readMem(MemIoObj& mem);

  // Index of the first formula (subfolder) at or after start with the name
  // (without case), or -1.
  int findFormula(const std::string& name, int start = 0) const;
  int findSubFolder(const std::string& name, int start = 0) const;
  int findFormulaIndex(const TempolinkFormula* formula) const;
  int findSubFolderIndex(const TempolinkFolder* folder) const;

  // "name", or "name (n)" with the first n = 2, 3, ... that no formula and
  // no subfolder of this folder has.
  void makeUniqueName(std::string& name) const;
  // 1 when the name may be given to that formula (subfolder; null for a new
  // one), else 0 with the reason in getMessage().
  int validateFormulaName(const TempolinkFormula* formula, const std::string& name);
  int validateSubFolderName(const TempolinkFolder* folder, const std::string& name);

  // The folder that should hold the path's last element (this folder when
  // the path has no backslash), or null when a folder on the way is missing.
  TempolinkFolder* getFolderFromPath(const std::string& path);
  // The formula the path names (one leading backslash allowed), or null.
  TempolinkFormula* findFormulaByPath(const std::string& path);

  void removeAllFormulas() { formulas.clear(); }
  void removeAllSubFolders() { subFolders.clear(); }
  std::string getMessage() const { return message_; }

  std::string name;
  std::vector<std::unique_ptr<TempolinkFormula>> formulas;
  std::vector<std::unique_ptr<TempolinkFolder>> subFolders;

 protected:
  // Parses a folder record into this (empty) folder; depth guards nesting.
  bool parse(MemIoObj& mem, int depth);
  void swapContents(TempolinkFolder& other);

 private:
  std::string message_;
};

class TempolinkCollection : public TempolinkFolder {
 public:
  static constexpr const char* kDataFile = "TEMPOLNK.DAT";
  static constexpr const char* kLockFile = "TEMPOLNK.LOC";
  static constexpr int kHeaderBytes = 50;
  static constexpr int kMajor = 10;
  static constexpr int kMinor = 6;

  // Opens (creates when absent) "TEMPOLNK.DAT" of the working folder; reads
  // nothing. The root's name is "Tempolinks".
  TempolinkCollection();
  // Releases a lock still held and closes the files.
  ~TempolinkCollection() override;

  // True when the file's change counter differs from the collection's.
  bool checkForUpdate();
  // 1 when the file was loaded; 0 with getErrorText() set, contents kept.
  int read();
  // 1 when written; 0 with getErrorText() set.
  int write();
  // 1 when the editing lock is held (now or already), 0 when another holder
  // has it. Never waits.
  int lock();
  void unlock();
  std::string getErrorText() const { return errorText_; }

  // Loads a whole file image: header, counter and root record. 1 or 0 as
  // read() answers.
  int readFromBytes(const uint8_t* data, size_t size);
  // The header's 50 bytes.
  static std::string header();

  int32_t counter() const { return counter_; }
  int majorVersion() const { return major_; }
  int minorVersion() const { return minor_; }
  int lockCount() const { return lockCount_; }

 private:
  int major_ = 0;
  int minor_ = 0;
  int32_t counter_ = 0;
  std::unique_ptr<MainFileObj> dataFile_;
  std::string errorText_;
  std::unique_ptr<MainFileObj> lockFile_;
  int lockCount_ = 0;
};

}  // namespace vr
