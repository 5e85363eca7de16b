// The merge of a case-management file's stored definition (with the firm's
// own fields and indexes) into its version-15 definition.
//
// A built-in (locked) field carries FLD_SYSTEM, a built-in index
// IDX_SYSTEM; everything else was added by the firm. In merge mode every
// field and index of the firm survives, every built-in field and index of
// version 15 is present, and a firm's field or index whose name a new
// built-in one now takes moves aside under a numbered name ("Email" becomes
// "Email_1"; numbers always count from the name the field had before).
// Without merge mode the result is exactly the new definition.
//
// Every decision is written to the conversion log. A merge never yields a
// definition that cannot be written: a memo field keeps its memo type, a
// firm's field still meeting a built-in name is numbered on, and a firm's
// index naming a field the result lacks is left out with a counted line.
//
// Names are compared without regard to case. Main thread only.
#pragma once

#include <map>
#include <string>

namespace vr {

class ConvLog;
class FileDefObj;
class FldDefObj;
class IndexDefObj;

class NameConvBase {
 public:
  NameConvBase() = default;
  virtual ~NameConvBase() = default;
  NameConvBase(const NameConvBase&) = delete;
  NameConvBase& operator=(const NameConvBase&) = delete;

  // "<base>_<n + 1>".
  virtual std::string getNextName(const std::string& base, int n) const;
  // True, with the new name, when the translation map has an entry for the
  // name (any case).
  bool transName(const std::string& name, std::string& newName) const;

  // Fills the translation map from the two definitions (merge mode only;
  // otherwise the map stays empty).
  virtual void buildTransMap(const FileDefObj& oldDef, const FileDefObj& newDef) = 0;

  void setMergeMode(bool on) { merge_ = on; }
  bool mergeMode() const { return merge_; }
  const std::map<std::string, std::string>& translations() const { return trans_; }

 protected:
  static std::string upper(const std::string& s);
  void clearMaps() {
    holders_.clear();
    trans_.clear();
  }

  // Upper-cased name -> the definition that holds it while the map is built
  // (null: a name that must not be used).
  std::map<std::string, const void*> holders_;
  // Upper-cased old name -> new name.
  std::map<std::string, std::string> trans_;
  bool merge_ = false;
};

class NameConvField : public NameConvBase {
 public:
  // Records that the field named oldName is to be called newName; n is the
  // attempt number (see the .cpp).
  void rename(const std::string& oldName, const std::string& newName, const FldDefObj* field, int n);
  void buildTransMap(const FileDefObj& oldDef, const FileDefObj& newDef) override;
  // out receives the merged fields (merge mode) or a copy of newDef. Does
  // nothing when a definition or the log is null.
  void convertFields(const FileDefObj* oldDef, const FileDefObj* newDef, FileDefObj* out, ConvLog* log);
};

class NameConvIndex : public NameConvBase {
 public:
  void rename(const std::string& oldName, const std::string& newName, const IndexDefObj* index, int n);
  void buildTransMap(const FileDefObj& oldDef, const FileDefObj& newDef) override;
  // Merge mode only: out (after convertFields) receives the built-in
  // indexes of newDef and the firm's indexes of oldDef. Does nothing when a
  // definition, the log or the field converter is null.
  void convertIndexes(const FileDefObj* oldDef, const FileDefObj* newDef, FileDefObj* out, ConvLog* log,
                      const NameConvField* fields);
};

}  // namespace vr
