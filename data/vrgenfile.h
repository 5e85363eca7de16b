// Generic files: c-tree data files opened without a compiled-in layout. The
// definition is read from the file itself: its definition header resource
// when it has one, otherwise the record schema and the file description the
// engine keeps in the data file.
//
// GenericFileDefMap: the process-wide registry of generic definitions by
// file name (owns them). GenericFileDefObj: the definition that reads itself
// from the file. GenericCtFileObj: the file object that opens a file through
// such a definition.
//
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "data/vrctfile.h"
#include "data/vrfiledef.h"

namespace vr {

class GenericFileDefObj : public FileDefObj {
 public:
  // Rebuilds fields (from the record schema) and indexes (from the stored
  // file description) of the open data file.
  void addFieldsIndexes() override;
  bool resFileInit(DefResourceFile& file) override;

  // Generic file objects constructed over this definition and not yet
  // destroyed (open, definition-only or failed to open alike).
  int32_t holders = 0;
};

class GenericFileDefMap {
 public:
  static GenericFileDefMap& instance();
  // The definition registered for name (exact), null when none.
  GenericFileDefObj* find(const std::string& name) const;
  GenericFileDefObj* add(const std::string& name, std::unique_ptr<GenericFileDefObj> def);
  // Replaces the registered definition; false (nothing replaced) while a
  // file object still holds the registered one, open or not.
  bool replace(const std::string& name, std::unique_ptr<GenericFileDefObj> def);
  int count() const { return static_cast<int>(defs_.size()); }
  // Deletes every definition; only while no file object has one open.
  void clearAll() { defs_.clear(); }

 private:
  std::map<std::string, std::unique_ptr<GenericFileDefObj>> defs_;
};

class GenericCtFileObj : public CtFileObj {
 public:
  // def: the layout to open the file with (copied), or null to take it from
  // the file: the definition registered under name when another generic
  // file object holds it, else read from the file as it is now (a file may
  // have been replaced under its name since its definition was registered).
  // Check isOpen() / ctErr afterwards.
  GenericCtFileObj(const char* name, FileDefObj* def, int flags);
  // Deletes the current record object when one was given to it.
  ~GenericCtFileObj() override;

  int isRecordLocked(int mode) override { return CtFileObj::isRecordLocked(mode); }
  int rebuild(int kind) { return CtFileObj::rebuild(kind); }
  // The version id of the version-14 user file ("vruser14"): its version
  // resource's id when the build word is 1999, else empty.
  std::string getUserFileVers();

 private:
  GenericFileDefObj* held_ = nullptr;  // the registered definition, counted in its holders
};

}  // namespace vr
