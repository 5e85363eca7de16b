/*
 * Loads and stores a tree of named folders and typed values in the settings database; values in
 * the INI and registry scopes go through the wrappers that ReziExData picks. A read finds a node's
 * record with searchRec and copies it in with readRec, and a folder then builds its children from
 * its token list through findChild. A write runs the other way: writeFolder stores the children
 * first, gathers their tokens, and stores its own record last through storeRecord. These steps
 * share the one record buffer of the file object, so each search replaces what the step before it
 * had loaded. Node lifetime follows the links: the after-break hooks decide which side is deleted,
 * and the destructors break links while the right hook is still in force.
 */
#include "sysconfig/vrreziex.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "data/vrcttrans.h"

namespace vr {

VR_IMPLEMENT_DYNAMIC(ReziExNode, VrObjLink)

namespace {

// Partners of a node can also be settings variables, so this test has to pass before a partner is
// cast to ReziExNode.
bool isTreeNode(VrObjLink* p) {
  return p != nullptr && p->IsKindOf(VR_RUNTIME_CLASS(ReziExNode));
}

// Empty parts are kept: "a|b|" gives "a", "b" and "", and an empty text gives one empty part.
// Token loops therefore see one blank line for an empty list and drop it by its part count.
std::vector<std::string> splitLines(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool sameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool reziExNameUsable(const std::string& name) {
  return !name.empty() && name.size() <= static_cast<size_t>(kConfigNameMax) &&
         name.find_first_of("|\n") == std::string::npos && name.back() != ' ';
}

namespace reziex_detail {

// "HKCU|Software|Demo" gives the current-user root and the key "Software\Demo". A root name alone
// leaves the key empty and fails, although root has been set by then.
bool registryPlace(const std::string& path, HKEY& root, std::string& key) {
  // The whole path is compared, so "default|X" does not match here and is refused below, as
  // "default" is not a root name.
  if (sameNoCase(path, "default")) {
    root = HKEY_LOCAL_MACHINE;
    key = "Software\\VRX";
    return true;
  }
  const size_t bar = path.find('|');
  const std::string first = path.substr(0, bar);
  if (sameNoCase(first, "HKCR") || sameNoCase(first, "HKEY_CLASSES_ROOT"))
    root = regRoot(HKEY_CLASSES_ROOT_ID);
  else if (sameNoCase(first, "HKCU") || sameNoCase(first, "HKEY_CURRENT_USER"))
    root = HKEY_CURRENT_USER;
  else if (sameNoCase(first, "HKLM") || sameNoCase(first, "HKEY_LOCAL_MACHINE"))
    root = HKEY_LOCAL_MACHINE;
  else if (sameNoCase(first, "HKU") || sameNoCase(first, "HKEY_USERS"))
    root = regRoot(HKEY_USERS_ID);
  else
    return false;
  key = bar == std::string::npos ? std::string() : path.substr(bar + 1);
  std::replace(key.begin(), key.end(), '|', '\\');
  return !key.empty();
}

}  // namespace reziex_detail

// ---- ReziExNode -------------------------------------------------------------

ReziExNode::ReziExNode(const std::string& name, int valueType) : name_(name), valueType_(valueType) {}

ReziExNode::~ReziExNode() {
  // Here, while the node's own hook still runs: lets go of the parent
  // (deleting it when the node built it).
  breakAllLinks();
}

// For "A|B|C" the node is named C and a new folder is opened for "A|B", whose constructor builds A
// in the same way. If addChild refuses the node, the new chain is deleted again and the node stays
// without a parent.
int ReziExNode::createParent(int scope, const std::string& path) {
  if (path.empty() || parent_ != nullptr) return 0;
  const size_t bar = path.rfind('|');
  if (bar == std::string::npos) return 0;
  name_ = path.substr(bar + 1);
  ReziExFolder* folder = new ReziExFolder(scope, path.substr(0, bar), 0);
  if (folder->addChild(this)) {
    ownsParent_ = true;
    return 1;
  }
  delete folder;
  return 0;
}

int ReziExNode::checkPath(ReziExRecObj* rec, int scope, const std::string& path,
                          const std::string& folderName, const std::string& name) {
  // Scopes above 6 have no database record to compare, so they pass even with a null rec.
  if (scope > 6) return 1;
  if (rec == nullptr) return 0;
  return rec->scope() == scope && rec->path() == path && rec->folder() == folderName && rec->name() == name
             ? 1
             : 0;
}

void ReziExNode::onPostBreakLink(VrObjLink* partner, bool passive) {
  VR_TRACE("ReziExNode::onBreakLink");
  // Only the break with the parent matters here; a partner of another kind, or a tree node that is
  // not the parent, changes nothing.
  if (!isTreeNode(partner) || partner != parent_) return;
  ReziExFolder* old = parent_;
  // Cleared before the delete below, so the node does not point at a folder that is being
  // destroyed.
  parent_ = nullptr;
  // The parent letting go of this node leaves nothing to delete here.
  if (!passive && ownsParent_) {
    ownsParent_ = false;
    delete old;
  }
}

// Finds the record of (scope, folderName, name_) whose PATH is path: by id
// first when the node has one, else (or when that record is another node's)
// by key.
static int searchAs(ReziExNode& node, ReziExFileObj* file, int scope, const std::string& folderName,
                    const std::string& path) {
  ReziExRecObj* rec = file->rec();
  if (rec == nullptr) return 0;
  if (node.id() > 0) {
    if (file->readSeqNo(node.id()) == 1 && ReziExNode::checkPath(rec, scope, path, folderName, node.name()))
      return 1;
    // The id led to no record or to another node's, so it is forgotten; the key search below, or
    // storeRecord after an add, sets a new one.
    node.setId(-1);
    file->clearRecord();
  }
  // Records of different branches can share scope, folder name and name: "A|X|Size" and "B|X|Size"
  // both have folder X and name Size. The walk therefore goes through the records of the key and
  // compares PATH, here "A|X" against "B|X", until one fits.
  file->setIndex(1);
  file->changeSet(0);
  file->key().reset();
  file->key() + static_cast<int16_t>(scope);
  file->key() + folderName.c_str();
  file->key() + node.name().c_str();
  for (int ok = file->stepSet(CT_FIRST); ok == 1; ok = file->stepSet(CT_NEXT)) {
    if (ReziExNode::checkPath(rec, scope, path, folderName, node.name())) {
      node.setId(rec->seqNo());
      return 1;
    }
  }
  return 0;
}

int ReziExNode::searchRec(ReziExFileObj* file) {
  if (file == nullptr || parent_ == nullptr || !parent_->isValid()) return 0;
  file->clearRecord();
  return searchAs(*this, file, parent_->scope(), parent_->name(), parent_->childPath());
}

int ReziExNode::readRec(ReziExRecObj* rec) {
  if (rec == nullptr) return 0;
  // A node without an id takes the record's; a node that has one accepts only that record. An
  // empty name is likewise filled from the record, while a set name must match it exactly.
  if (id_ == -1)
    id_ = rec->seqNo();
  else if (rec->seqNo() != id_)
    return 0;
  const int vt = rec->valType();
  if (vt < -1 || vt > 6) return 0;
  valueType_ = vt;
  if (!name_.empty()) {
    if (rec->name() != name_) return 0;
  } else {
    name_ = rec->name();
  }
  return 1;
}

int ReziExNode::writeRec(ReziExRecObj* rec) {
  if (rec == nullptr || !reziExNameUsable(name_)) return 0;
  rec->putName(name_);
  rec->putOffline(false);
  // Without a parent the place fields are left alone; ReziExFolder::writeRec fills them for a root
  // folder.
  if (parent_ != nullptr) {
    rec->putScope(static_cast<int16_t>(parent_->scope()));
    rec->putFolder(parent_->name());
    rec->putPath(parent_->childPath());
  }
  return 1;
}

int ReziExNode::storageScope() const {
  if (const ReziExFolder* self = dynamic_cast<const ReziExFolder*>(this)) return self->scope();
  if (parent_ == nullptr || !parent_->isValid()) return -1;
  return parent_->scope();
}

int ReziExNode::read(ReziExFileObj* file) {
  const int scope = storageScope();
  if (scope < 0 || scope > 6) return 0;
  // Takes file by reference: when the caller passed null, file points from here on to an object
  // that lives until this method returns.
  ReziExFileScope own(file, scope);
  if (!searchRec(file)) return 0;
  return readRec(file->rec());
}

int ReziExNode::write(ReziExFileObj* file) {
  const int scope = storageScope();
  if (scope < 0 || scope > 6) return 0;
  ReziExFileScope own(file, scope);
  return storeRecord(file);
}

int ReziExNode::storeRecord(ReziExFileObj* file) {
  ReziExRecObj* rec = file->rec();
  if (rec == nullptr) return 0;
  if (searchRec(file)) {
    // The lock is held over both filling and updating the record, and is released before the
    // result is looked at, so a refused name does not leave the record locked.
    int lockResult = 0;
    if (!file->lockRecord(0, &lockResult, 0)) return 0;
    const int ok = writeRec(rec) && file->updateRecord() == 1 ? 1 : 0;
    file->unlockRecord(0);
    if (!ok) return 0;
  } else {
    // The failed search may have left another node's record in the shared buffer, so the buffer is
    // reset before the new record is filled.
    rec->initializeRecord();
    if (!writeRec(rec)) return 0;
    if (file->addRecordPF() != 1) {
      file->fileError(1340, 0, "Duplicate Key");
      // Nothing was stored: the caller must not count it as written (nor
      // enter a token for it).
      return 0;
    }
  }
  // A node stored for the first time, or one whose old id was dropped by the search, gets its id
  // here; writeChild needs it for the token.
  if (id_ < 0) id_ = rec->seqNo();
  return id_ == rec->seqNo() ? 1 : 0;
}

ReziExFolder* ReziExNode::getRoot() {
  if (parent_ != nullptr && parent_->isValid()) return parent_->getRoot();
  return nullptr;
}

// ---- ReziExFolder -----------------------------------------------------------

ReziExFolder::ReziExFolder(int scope, const std::string& path, uint32_t flags)
    : ReziExNode("", RZ_FOLDER), scope_(scope), flags_(flags) {
  VR_TRACE("ReziExFolder::ReziExFolder.3");
  // A path without a bar is the name of a root folder. When the chain was refused, as for "A|"
  // with its empty last part, the whole path becomes the name, and its bar makes the folder not
  // valid.
  if (!createParent(scope, path)) name_ = path;
  commonCtor();
}

// When addChild refuses the folder, parent_ stays null, which findChild checks before it keeps the
// object. Scope 3 remains only when there is no valid parent to take one from.
ReziExFolder::ReziExFolder(ReziExFolder* parent, const std::string& name, int32_t id)
    : ReziExNode(name, RZ_FOLDER), scope_(3) {
  VR_TRACE("ReziExFolder::ReziExFolder.1");
  // The parent's scope and path first, so that a parent that reads its new
  // children at once reads this one in the right place.
  if (parent != nullptr && parent->isValid()) {
    scope_ = parent->scope();
    parentPath_ = parent->childPath();
  }
  if (parent != nullptr) parent->addChild(this);
  id_ = id;
  commonCtor();
}

void ReziExFolder::commonCtor() {
  VR_TRACE("ReziExFolder::commonCtor");
  if (parent_ != nullptr && parent_->isValid()) {
    scope_ = parent_->scope();
    parentPath_ = parent_->childPath();
  }
  // With flags 3 the folder and its direct children are read, subfolders only as their own
  // records; with flags 7 the reading goes down through all levels.
  if ((flags_ & 1) != 0) readFolder(nullptr, (flags_ & 2) != 0, (flags_ & 4) != 0);
}

ReziExFolder::~ReziExFolder() {
  VR_TRACE("ReziExFolder::~ReziExFolder");
  // The write-back has to come before the links are broken, since writeFolder reaches the children
  // through them.
  if ((flags_ & 8) != 0) {
    ReziExFileObj* file = nullptr;
    ReziExFileScope own(file, scope_);
    // file is still null for scopes outside the database, where there is nothing to put in a
    // transaction.
    if (file != nullptr) {
      // The whole write-back is one transaction, committed whatever the
      // result (a refused add has already been reported).
      CtTransProc transaction;
      writeFolder(file, (flags_ & 16) != 0, (flags_ & 32) != 0);
      transaction.commit();
    } else {
      writeFolder(file, (flags_ & 16) != 0, (flags_ & 32) != 0);
    }
  }
  // Children die through the after-break hook; other partners are unlinked.
  std::vector<VrObjLink*> others;
  // The partners are collected first because breaking a link changes the list being walked. This
  // cannot be left to the base destructor: by then the folder's own hook is gone and the children
  // would not be deleted. The parent is skipped here and let go of there.
  VrPosition pos = 0;
  for (VrObjLink* p = getFirstPtr(pos); p != nullptr; p = getNextPtr(pos)) {
    if (p != parent_) others.push_back(p);
  }
  for (VrObjLink* p : others) breakLink(p);
}

void ReziExFolder::onPostBreakLink(VrObjLink* partner, bool passive) {
  VR_TRACE("ReziExFolder::onPostBreakLink");
  if (isTreeNode(partner) && partner != parent_) {
    // In a passive break the child itself let go, as its destructor does, so deleting it here
    // would delete it twice.
    if (!passive) delete static_cast<ReziExNode*>(partner);
    return;
  }
  ReziExNode::onPostBreakLink(partner, passive);
}

// Returns a copy of the list, so callers may lose nodes while they loop over it, as readFolder
// does when readChild deletes one.
std::vector<ReziExNode*> ReziExFolder::children() const {
  std::vector<ReziExNode*> out;
  VrPosition pos = 0;
  for (VrObjLink* p = getFirstPtr(pos); p != nullptr; p = getNextPtr(pos)) {
    if (p != parent_ && isTreeNode(p)) out.push_back(static_cast<ReziExNode*>(p));
  }
  return out;
}

// Folder C with parent path "A|B" gives "A|B|C", which is the PATH stored in the records of its
// children; a root folder gives just its name.
std::string ReziExFolder::childPath() const {
  if (parentPath_.empty()) return name_;
  return parentPath_ + "|" + name_;
}

std::string ReziExFolder::getChildToken(int valueType, int32_t id, const std::string& name) {
  // The text for a node that cannot be named by a token has an empty name part, which findChild
  // and readChild refuse.
  if (valueType < -1 || valueType > 6 || id <= 0 || name.empty()) return "-1|-1|";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d|%ld|", valueType, static_cast<long>(id));
  return buf + name;
}

// Linked children are looked at first, so a name gives the same node each time. With create set, a
// node is built from the first token line with that name; its value is not loaded yet, which is
// readChild's part.
ReziExNode* ReziExFolder::findChild(const std::string& name, bool create) {
  if (name.empty()) return nullptr;
  for (ReziExNode* c : children()) {
    if (c->name() == name) return c;
  }
  if (!create || childTokens_.empty()) return nullptr;
  for (const std::string& line : splitLines(childTokens_, '\n')) {
    const std::vector<std::string> parts = splitLines(line, '|');
    if (parts.size() < 3 || parts[2] != name) continue;
    const int vt = std::atoi(parts[0].c_str());
    if (vt < 0 || vt > 6) return nullptr;
    const int32_t id = static_cast<int32_t>(std::strtol(parts[1].c_str(), nullptr, 10));
    ReziExNode* node = nullptr;
    switch (vt) {
      case RZ_FOLDER: {
        ReziExFolder* f = new ReziExFolder(this, name, id);
        // The constructor has no result to return, so a refused link shows only in the missing
        // parent.
        if (f->parent() != this) {
          delete f;
          return nullptr;
        }
        return f;
      }
      case RZ_STRING:
        // Built without a parent, so that the addChild below makes the link and its result decides
        // whether the node is kept.
        node = new ReziExData<std::string>(nullptr, name, id);
        break;
      case RZ_BOOL:
        node = new ReziExData<bool>(nullptr, name, id);
        break;
      case RZ_INT:
        node = new ReziExData<int32_t>(nullptr, name, id);
        break;
      case RZ_DWORD:
        node = new ReziExData<uint32_t>(nullptr, name, id);
        break;
      case RZ_CHAR:
        node = new ReziExData<char>(nullptr, name, id);
        break;
      default:
        node = new ReziExData<int16_t>(nullptr, name, id);
        break;
    }
    if (!addChild(node)) {
      delete node;
      return nullptr;
    }
    return node;
  }
  return nullptr;
}

int ReziExFolder::addChild(ReziExNode* node) {
  if (node == nullptr || !isValid() || node->parent() != nullptr || !reziExNameUsable(node->name())) return 0;
  addLink(node);
  // Set before the read, which takes scope, folder and path from the parent. The result of the
  // read is not passed on: a value that has no record yet still joins the folder and keeps its
  // initial value.
  node->parent_ = this;
  if ((flags_ & 3) == 3) node->read(nullptr);
  return 1;
}

ReziExNode* ReziExFolder::readChild(ReziExFileObj* file, const std::string& name, bool recursive) {
  if (scope_ == -1 || name.empty() || !isValid()) return nullptr;
  ReziExFileScope own(file, scope_);
  ReziExNode* child = findChild(name, true);
  if (child == nullptr) return nullptr;
  int ok = 0;
  if (ReziExFolder* f = dynamic_cast<ReziExFolder*>(child))
    ok = f->readFolder(file, recursive, true);
  else
    ok = child->read(file);
  if (!ok) {
    // The hook deletes the child, so pointers to it that were taken earlier, for example from
    // children(), are no longer usable.
    breakLink(child);  // deletes it
    return nullptr;
  }
  return child;
}

int ReziExFolder::writeChild(ReziExFileObj* file, ReziExNode* child, bool recursive) {
  VR_TRACE("ReziExFolder::writeChild.1");
  if (scope_ == -1 || child == nullptr || !isValid()) return 0;
  ReziExFileScope own(file, scope_);
  int ok = 0;
  if (ReziExFolder* f = dynamic_cast<ReziExFolder*>(child))
    ok = f->writeFolder(file, recursive, recursive);
  else
    ok = child->write(file);
  // Only database nodes have a sequence number to put in a token.
  if (scope_ <= 6 && ok) addToken(getChildToken(child->valueType(), child->id(), child->name()));
  return ok;
}

void ReziExFolder::addToken(const std::string& token) {
  // The whole line is compared, so a child stored again under a new id adds a second line beside
  // the old one.
  for (const std::string& line : splitLines(childTokens_, '\n')) {
    if (sameNoCase(line, token)) return;
  }
  if (!childTokens_.empty()) childTokens_ += '\n';
  childTokens_ += token;
}

int ReziExFolder::readFolder(ReziExFileObj* file, bool withChildren, bool recursive) {
  if (!isValid()) return 0;
  if (scope_ >= 7) {
    if (!withChildren) return 1;
    int result = 1;
    // These scopes store no list of children, so only nodes already linked can be read; one that
    // fails is removed from the folder and makes the result 0, but the others are still read.
    for (ReziExNode* c : children()) {
      if (readChild(file, c->name(), recursive) == nullptr) result = 0;
    }
    return result;
  }
  ReziExFileScope own(file, scope_);
  if (!searchRec(file) || !readRec(file->rec())) return 0;
  if (withChildren) {
    // New tokens are gathered here and added after the loop. They differ from the stored lines
    // when a child was found by key under another id than its token gave.
    std::vector<std::string> taken;
    for (const std::string& line : splitLines(childTokens_, '\n')) {
      const std::vector<std::string> parts = splitLines(line, '|');
      if (parts.size() != 3) continue;
      ReziExNode* c = readChild(file, parts[2], recursive);
      if (c != nullptr) taken.push_back(getChildToken(c->valueType(), c->id(), c->name()));
    }
    for (const std::string& t : taken) addToken(t);
  }
  return 1;
}

int ReziExFolder::writeFolder(ReziExFileObj* file, bool withChildren, bool recursive) {
  if (!isValid()) return 0;
  ReziExFileScope own(file, scope_);
  int result = 1;
  if (withChildren) {
    // Children go first because writeChild adds their tokens to childTokens_, which the folder's
    // own record then stores; in the other order the record would miss children just added. One
    // failure does not stop the rest.
    for (ReziExNode* c : children()) {
      if (!writeChild(file, c, recursive)) result = 0;
    }
  }
  if (scope_ >= 7) return result;
  if (file == nullptr || file->rec() == nullptr) return 0;
  const int own_ok = storeRecord(file);
  return result && own_ok ? 1 : 0;
}

void ReziExFolder::clearFlags(uint32_t bits) {
  uint32_t clear = bits;
  // Giving up reading (1) or writing back (8) also drops the options that depend on it, while 3,
  // 5, 24 and 40 name one option together with its base and drop only the option. From flags 63,
  // clearing 8 leaves 7 and clearing 24 leaves 47.
  switch (bits) {
    case 1:
      clear = 1 | 2 | 4;
      break;
    case 3:
      clear = 2;
      break;
    case 5:
      clear = 4;
      break;
    case 8:
      clear = 8 | 16 | 32;
      break;
    case 24:
      clear = 16;
      break;
    case 40:
      clear = 32;
      break;
    default:
      break;
  }
  flags_ &= ~clear;
}

int ReziExFolder::isValid() const {
  return reziExNameUsable(name_) && valueType_ == RZ_FOLDER && scope_ >= 0 && scope_ <= 9 ? 1 : 0;
}

int ReziExFolder::isRoot() const {
  // The parent path is checked as well, so a subfolder that has lost its parent is not taken for a
  // root and searched for at the top level.
  return isValid() && parent_ == nullptr && parentPath_.empty() ? 1 : 0;
}

ReziExFolder* ReziExFolder::getRoot() {
  if (isRoot()) return this;
  return ReziExNode::getRoot();
}

int ReziExFolder::searchRec(ReziExFileObj* file) {
  if (!isValid() || file == nullptr) return 0;
  file->clearRecord();
  if (!isRoot()) return ReziExNode::searchRec(file);
  // A root folder's record has an empty folder name and an empty PATH, just as writeRec stores it.
  return searchAs(*this, file, scope_, "", "");
}

int ReziExFolder::readRec(ReziExRecObj* rec) {
  if (!isValid()) return 0;
  if (!ReziExNode::readRec(rec)) return 0;
  return rec->getVal(childTokens_);
}

int ReziExFolder::writeRec(ReziExRecObj* rec) {
  if (!isValid() || !ReziExNode::writeRec(rec)) return 0;
  // A root has no parent for the base method to take these from; without them searchRec could not
  // find the record again.
  if (isRoot()) {
    rec->putScope(static_cast<int16_t>(scope_));
    rec->putFolder("");
    rec->putPath("");
  }
  rec->putValType(RZ_FOLDER);
  rec->putValue(childTokens_);
  return 1;
}

}  // namespace vr
