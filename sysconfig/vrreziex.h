// The settings tree: folders (ReziExFolder) and typed values (ReziExData<T>)
// addressed by a scope and a "|"-separated path.
//
//   scope 0-6  the settings database "vrconfig": one record per folder (its
//              VALUE is the child-token list) and one per value;
//   scope 7,8  "VRX.INI": section = the folder's path (a root folder only),
//              key = the value's name;
//   scope 9    the registry: "default" is HKLM "Software\VRX"; otherwise the
//              first path part names the root (HKCR, HKCU, HKLM, HKU or the
//              long names) and the rest, "|" turned into "\", the key;
//   scope -1   nowhere: every read and write fails.
//
// Child-token list: lines joined by a line feed, each "type|id|name" (the
// record's sequence number as id). Token lines only grow.
//
// Names: at most 31 characters, no "|", no line feed, no trailing blank, not
// empty. A node with any other name is refused (a folder of such a name is
// not valid, addChild refuses such a child, nothing of it is written): it
// would split a token line or a path, or be stored under a name it can never
// be found by.
//
// Ownership (through the VrObjLink links): a folder owns its linked child
// nodes and deletes them when it lets go of them (its destructor lets go of
// all); a node whose parent chain it built itself (createParent) deletes
// that parent when it lets go of it. Settings variables linked to a folder
// are unlinked, never deleted.
//
// Folder flags: 1 read at construction, 2 with children (and read each child
// added later at once), 4 recursively; 8 write back at destruction (inside
// one database transaction), 16 with children, 32 recursively.
//
// Main thread only.
#pragma once

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "core/vrtrace.h"
#include "data/vrobjlink.h"
#include "sysconfig/vrconfigdb.h"
#include "sysconfig/vrsetwrap.h"

namespace vr {

class ReziExFolder;

// True for a name the tree can store and find again (see above).
bool reziExNameUsable(const std::string& name);

class ReziExNode : public VrObjLink {
  VR_DECLARE_DYNAMIC(ReziExNode)

 public:
  ReziExNode(const std::string& name, int valueType);
  ~ReziExNode() override;

  // Builds the node's own parent chain from a path whose last part is the
  // node's name. 0 for fewer than two parts or a node with a parent.
  int createParent(int scope, const std::string& path);
  static int checkPath(ReziExRecObj* rec, int scope, const std::string& path, const std::string& folderName,
                       const std::string& name);

  virtual int searchRec(ReziExFileObj* file);
  virtual int readRec(ReziExRecObj* rec);
  virtual int writeRec(ReziExRecObj* rec);
  virtual int read(ReziExFileObj* file);
  virtual int write(ReziExFileObj* file);
  virtual ReziExFolder* getRoot();

  ReziExFolder* parent() const { return parent_; }
  const std::string& name() const { return name_; }
  int32_t id() const { return id_; }
  void setId(int32_t id) { id_ = id; }
  int valueType() const { return valueType_; }
  bool ownsParent() const { return ownsParent_; }

 protected:
  void onPostBreakLink(VrObjLink* partner, bool passive) override;
  // The scope a value's storage uses: its parent's (-1 without a valid
  // parent).
  int storageScope() const;
  // Stores the node's record found by searchRec (update under a lock) or
  // adds it; then takes the sequence number as id.
  int storeRecord(ReziExFileObj* file);

  ReziExFolder* parent_ = nullptr;
  std::string name_;
  int32_t id_ = -1;
  int valueType_;
  bool ownsParent_ = false;

  friend class ReziExFolder;
};

class ReziExFolder : public ReziExNode {
 public:
  // Opens the folder of scope and path with the given flags.
  ReziExFolder(int scope, const std::string& path, uint32_t flags);
  // Rebuilds a child folder of parent from its token (flags 0).
  ReziExFolder(ReziExFolder* parent, const std::string& name, int32_t id);
  ~ReziExFolder() override;

  std::string childPath() const;
  static std::string getChildToken(int valueType, int32_t id, const std::string& name);
  ReziExNode* findChild(const std::string& name, bool create);
  ReziExNode* getChild(const std::string& name) { return findChild(name, true); }
  int addChild(ReziExNode* node);
  ReziExNode* readChild(ReziExFileObj* file, const std::string& name, bool recursive);
  int writeChild(ReziExFileObj* file, ReziExNode* child, bool recursive);
  int readFolder(ReziExFileObj* file, bool withChildren, bool recursive);
  int writeFolder(ReziExFileObj* file, bool withChildren, bool recursive);
  void clearFlags(uint32_t bits);
  int isValid() const;
  int isRoot() const;

  int searchRec(ReziExFileObj* file) override;
  int readRec(ReziExRecObj* rec) override;
  int writeRec(ReziExRecObj* rec) override;
  ReziExFolder* getRoot() override;

  int scope() const { return scope_; }
  uint32_t flags() const { return flags_; }
  const std::string& parentPath() const { return parentPath_; }
  const std::string& childTokens() const { return childTokens_; }

 protected:
  void onPostBreakLink(VrObjLink* partner, bool passive) override;

 private:
  void commonCtor();
  // The linked child nodes (not the parent), in partner order.
  std::vector<ReziExNode*> children() const;
  void addToken(const std::string& token);

  int scope_ = -1;
  std::string parentPath_;
  std::string childTokens_;
  uint32_t flags_ = 0;
};

// Makes a file object for one operation when none is given and the scope
// is a database scope.
class ReziExFileScope {
 public:
  ReziExFileScope(ReziExFileObj*& file, int scope) {
    if (file == nullptr && scope >= 0 && scope <= 6) {
      own_ = std::make_unique<ReziExFileObj>(0);
      file = own_.get();
    }
  }

 private:
  std::unique_ptr<ReziExFileObj> own_;
};

namespace reziex_detail {

template <class T>
constexpr int typeCode() {
  if constexpr (std::is_same_v<T, std::string>)
    return RZ_STRING;
  else if constexpr (std::is_same_v<T, bool>)
    return RZ_BOOL;
  else if constexpr (std::is_same_v<T, int32_t>)
    return RZ_INT;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return RZ_DWORD;
  else if constexpr (std::is_same_v<T, char>)
    return RZ_CHAR;
  else {
    static_assert(std::is_same_v<T, int16_t>, "settings values are text, bool, int, DWORD, char or short");
    return RZ_SHORT;
  }
}

template <class T>
std::string dbText(const T& v) {
  char buf[32];
  if constexpr (std::is_same_v<T, std::string>)
    return v;
  else if constexpr (std::is_same_v<T, bool>)
    return v ? "1" : "0";
  else if constexpr (std::is_same_v<T, int32_t>)
    std::snprintf(buf, sizeof buf, "%d", v);
  else if constexpr (std::is_same_v<T, uint32_t>)
    std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(v));
  else if constexpr (std::is_same_v<T, char>)
    std::snprintf(buf, sizeof buf, "%c", v);
  else
    std::snprintf(buf, sizeof buf, "%hd", v);
  return buf;
}

// The registry root and key of a scope-9 folder path; false when the path
// names no root or no key.
bool registryPlace(const std::string& path, HKEY& root, std::string& key);

}  // namespace reziex_detail

template <class T>
class ReziExData : public ReziExNode {
 public:
  static constexpr int kCode = reziex_detail::typeCode<T>();

  // Rebuilt from a token: added to parent, value not set.
  ReziExData(ReziExFolder* parent, const std::string& name, int32_t id) : ReziExNode(name, kCode) {
    VR_TRACE("ReziExData::ReziExData.1");
    id_ = id;
    if (parent != nullptr) parent->addChild(this);
  }
  // For a variable that adds its node to a folder.
  ReziExData(const std::string& name, const T& value) : ReziExNode(name, kCode), value_(value) {
    VR_TRACE("ReziExData::ReziExData.2");
  }
  // With its own parent chain built from scope and path.
  ReziExData(int scope, const std::string& path, const T& value) : ReziExNode("", kCode), value_(value) {
    VR_TRACE("ReziExData::ReziExData.3");
    createParent(scope, path);
  }
  ~ReziExData() override { VR_TRACE("ReziExData::~ReziExData"); }

  const T& value() const { return value_; }
  void setValue(const T& v) { value_ = v; }

  int readRec(ReziExRecObj* rec) override {
    VR_TRACE("ReziExData::readRec");
    if (!ReziExNode::readRec(rec)) return 0;
    return rec->getVal(value_);
  }
  int writeRec(ReziExRecObj* rec) override {
    VR_TRACE("ReziExData::writeRec");
    if (!ReziExNode::writeRec(rec)) return 0;
    rec->putValType(static_cast<int16_t>(kCode));
    rec->putValue(reziex_detail::dbText(value_));
    return 1;
  }
  int read(ReziExFileObj* file) override {
    VR_TRACE("ReziExData::read");
    return transfer(file, false);
  }
  int write(ReziExFileObj* file) override {
    VR_TRACE("ReziExData::write");
    return transfer(file, true);
  }

 private:
  int transfer(ReziExFileObj* file, bool writing);
  template <class Var>
  int through(Var& var, bool writing) {
    if (writing) {
      var = value_;
      return var.write() ? 1 : 0;
    }
    if (!var.read()) return 0;
    value_ = var.get();
    return 1;
  }

  T value_{};
};

template <class T>
int ReziExData<T>::transfer(ReziExFileObj* file, bool writing) {
  const int scope = storageScope();
  if (scope < 0 || !reziExNameUsable(name_)) return 0;
  const std::string path = parent_->childPath();
  if (scope == 7 || scope == 8) {
    if (path.find('|') != std::string::npos) return 0;
    VrIniWrap<T, T> var(name_, value_, "VRX.INI", path);
    return through(var, writing);
  }
  if (scope == 9) {
    HKEY root = nullptr;
    std::string key;
    if (!reziex_detail::registryPlace(path, root, key)) return 0;
    VrRegWrap<T, T> var(name_, value_, root, key);
    return through(var, writing);
  }
  return writing ? ReziExNode::write(file) : ReziExNode::read(file);
}

}  // namespace vr
