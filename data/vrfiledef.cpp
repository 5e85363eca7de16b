/*
 * Builds, edits and searches the in-memory description of a data file. A map under uppercased
 * names owns the fields, while a physical order, a declared order and a map of 1-based physical
 * positions refer to them by name, so an edit has to keep all four in step. A layout supplies its
 * fields and indexes, staticFileInit has the record layout computed from them, and fileInit then
 * reads or stores the definition in the file. An engine index count of 0 means there is no engine
 * description yet. The get lookups report a miss as a fault, the search ones just return null or
 * 0.
 */
#include "data/vrfiledef.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrdefres.h"

namespace vr {

namespace {

// Reports a definition lookup or layout fault: error 2005, fatal.
void reportCorrupt(int16_t location, const std::string& text) {
  // The location tells the call sites apart: 1 to 9 are in use here, one each. The report is
  // fatal, but it can return when answered with Ignore, so each caller still needs a path that
  // leaves the definition unchanged or returns null or 0.
  VR_TRACE("FileDefObj::reportCorrupt");
  setErrorSourceFile("VRCTFILE");
  errorHandlerBase(2005, location, text.c_str(), true);
}

}  // namespace

FileDefObj::FileDefObj() : version_(kDefVersion) {
  VR_TRACE("FileDefObj::FileDefObj");
  std::memset(xcreblk_, 0, sizeof xcreblk_);
  initializeIFIL();
}

FileDefObj::~FileDefObj() {
  VR_TRACE("FileDefObj::~FileDefObj");
  clear(0);
  // The maps, orders, index array and header field definitions go with
  // their owners.
}

std::string FileDefObj::keyOf(const std::string& name) {
  VR_TRACE("FileDefObj::keyOf");
  std::string key = name;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

FileDefObj& FileDefObj::operator=(const FileDefObj& other) {
  VR_TRACE("FileDefObj::operator=");
  // Without this test the clear below would empty the source as well.
  if (this == &other) return *this;
  clear(1);
  recLen_ = other.recLen_;
  varLenCount_ = other.varLenCount_;
  version_ = other.version_;
  unstamped_ = other.unstamped_;
  description_ = other.description_;
  // The name is copied into this object's own string, so the engine description never points into
  // the other definition's text.
  utilUpdPfilnam(other.hasFileName_ ? other.fileName_.c_str() : nullptr);
  ifil_.dfilmod = other.ifil_.dfilmod;
  ifil_.ifilmod = other.ifil_.ifilmod;
  // Only these four bits (mask 0x87) come from the source. With 0x19 there and 0x02 here the
  // result is 0x01: the related-party and audited bits 0x08 and 0x10 stay behind.
  const uint32_t copied = HDR_EXTENDED | HDR_TRANSACTION | HDR_LARGE_FILE | HDR_USER_DEFINED;
  hdrFlags_ = (hdrFlags_ & ~copied) | (other.hdrFlags_ & copied);
  for (const auto& [key, fld] : other.fields_) {
    auto copy = std::make_unique<FldDefObj>(*fld);
    // The copied field still names the source definition as its owner, so the owner must be set
    // again.
    copy->owner = this;
    fields_[key] = std::move(copy);
  }
  positions_ = other.positions_;
  if (other.hdrFlag(HDR_EXTENDED)) {
    for (int i = 0; i < 4; ++i) {
      hdrFlds_[i] = other.hdrFlds_[i] ? std::make_unique<FldDefObj>(*other.hdrFlds_[i]) : nullptr;
      if (hdrFlds_[i]) hdrFlds_[i]->owner = this;
    }
  }
  physOrder_ = other.physOrder_;
  defOrder_ = other.defOrder_;
  indexes_ = other.indexes_;
  std::memcpy(xcreblk_, other.xcreblk_, sizeof xcreblk_);
  return *this;
}

// The engine description holds a raw pointer into fileName_, so the name must be changed only
// through here. The separate flag keeps a null name distinct from an empty one, which operator=
// relies on.
void FileDefObj::utilUpdPfilnam(const char* name) {
  VR_TRACE("FileDefObj::utilUpdPfilnam");
  if (name == nullptr) {
    fileName_.clear();
    hasFileName_ = false;
    ifil_.pfilnam = nullptr;
  } else {
    fileName_ = name;
    hasFileName_ = true;
    ifil_.pfilnam = fileName_.data();
  }
}

void FileDefObj::clear(BOOL full) {
  VR_TRACE("FileDefObj::clear");
  utilUpdPfilnam(nullptr);
  // Alternative index files belong to run-time indexes, which this system
  // never creates: no description names one, so there is nothing to delete.
  for (CtIdx& idx : ctIdx_) idx.aidxnam = nullptr;
  stored_ = false;
  // An ordinary definition keeps its fields and its permanent indexes, so it need not be declared
  // again.
  if (!hdrFlag(HDR_USER_DEFINED) && !full) {
    indexes_.erase(std::remove_if(indexes_.begin(), indexes_.end(),
                                  [](const IndexDefObj& i) { return (i.flags & IDX_RUNTIME) != 0; }),
                   indexes_.end());
    // With the count at 0, hasEngineIndexes is false and staticFileInit computes the layout again.
    ifil_.dnumidx = 0;
    return;
  }
  setHdrFlag(HDR_RELATED_PARTY | HDR_AUDITED | HDR_EMAIL, false);
  varLenCount_ = 0;
  fields_.clear();
  positions_.clear();
  physOrder_.clear();
  defOrder_.clear();
  indexes_.clear();
  initializeIFIL();
}

void FileDefObj::staticFileInit() {
  VR_TRACE("FileDefObj::staticFileInit");
  // Both tests let this run again on the same definition: fields are added only once, and a built
  // engine description is kept.
  if (fields_.empty()) addFieldsIndexes();
  if (!hasEngineIndexes()) setOffsetsIFIL();
  makeExtHdrObjs();
  // The text is stamped again when the definition is stored (fileInit); the
  // definition stays a stamped one, so its Task Codes keep their width.
  version_.clear();
}

bool FileDefObj::fileInit(DefResourceFile& file) {
  VR_TRACE("FileDefObj::fileInit");
  if (fields_.empty() || !hasEngineIndexes()) return resFileInit(file);
  // A file open for reading the definition only is never written: the
  // definition stays unstored until a full open stores it.
  if (!stored_ && !file.defReadOnly()) {
    // Stamping comes before writing because staticFileInit has emptied the version text. A
    // non-empty text also makes the definition count as stamped.
    setVersion(kDefVersion);
    return writeDefToFile(file);
  }
  return true;
}

void FileDefObj::makeExtHdrObjs() {
  VR_TRACE("FileDefObj::makeExtHdrObjs");
  if (!hdrFlag(HDR_EXTENDED)) return;
  static const struct {
    int32_t type;
    int32_t offset;
  } kHdr[4] = {{FT_DATE, 19}, {FT_TIME, 23}, {FT_DATE, 36}, {FT_TIME, 40}};
  for (int i = 0; i < 4; ++i) {
    // Entries already present, such as those copied by operator=, are kept.
    if (hdrFlds_[i]) continue;
    hdrFlds_[i] = std::make_unique<FldDefObj>();
    hdrFlds_[i]->type = kHdr[i].type;
    hdrFlds_[i]->offset = kHdr[i].offset;
  }
}

// ---- adding and removing ------------------------------------------------------

void FileDefObj::renumberFrom(size_t first, BOOL keepNumbers) {
  VR_TRACE("FileDefObj::renumberFrom");
  for (size_t j = first; j < physOrder_.size(); ++j) {
    const std::string key = keyOf(physOrder_[j]);
    positions_[key] = static_cast<int>(j + 1);
    if (!keepNumbers) {
      auto it = fields_.find(key);
      if (it != fields_.end()) it->second->physNo = static_cast<int32_t>(j + 1);
    }
  }
}

void FileDefObj::addField(const char* name, const char* label, int32_t type, int32_t length, uint32_t flags) {
  FldDefObj f;
  f.name = name;
  if (label != nullptr && *label != '\0') f.label = label;
  f.type = type;
  f.length = length;
  f.flags = flags;
  addNewField(f, -1, 0);
}

// Moves the template's content into a new field and leaves the template empty for reuse. Position
// is a 0-based place in the declared order only; a negative one, or one at or past the end,
// appends.
void FileDefObj::addNewField(FldDefObj& tmpl, int position, BOOL keepNumbers) {
  VR_TRACE("FileDefObj::addNewField");
  auto fld = std::make_unique<FldDefObj>(tmpl);
  tmpl.clear();
  const std::string key = keyOf(fld->name);
  // Stored variable-length fields go to the physical end and are counted, which lets the other
  // branch find where they begin. A virtual field takes the other branch even when its length
  // varies.
  if (fld->isVariableLength() && !fld->isVirtual()) {
    physOrder_.push_back(fld->name);
    const int count = static_cast<int>(physOrder_.size());
    positions_[key] = count;
    if (!keepNumbers) fld->physNo = count;
    ++varLenCount_;
  } else {
    // Inserts before the variable-length tail. With five fields, two of them variable, the index
    // is 3: the new field becomes number 4 and the tail moves to 5 and 6. The min keeps the
    // unsigned subtraction from wrapping.
    const size_t at = physOrder_.size() - std::min<size_t>(physOrder_.size(), static_cast<size_t>(varLenCount_));
    physOrder_.insert(physOrder_.begin() + static_cast<std::ptrdiff_t>(at), fld->name);
    positions_[key] = static_cast<int>(at + 1);
    // Starts behind the new field, which is not in the map yet and gets its number on the next
    // line.
    renumberFrom(at + 1, keepNumbers);
    if (!keepNumbers) fld->physNo = static_cast<int32_t>(at + 1);
  }
  if (position < 0 || static_cast<size_t>(position) >= defOrder_.size()) {
    defOrder_.push_back(fld->name);
  } else {
    defOrder_.insert(defOrder_.begin() + position, fld->name);
  }
  fld->owner = this;
  fields_[key] = std::move(fld);
}

void FileDefObj::insertFieldAfter(const char* afterName, FldDefObj* tmpl) {
  VR_TRACE("FileDefObj::insertFieldAfter");
  if (tmpl == nullptr) return;
  if (tmpl->isVirtual()) {
    reportCorrupt(1, "insertFieldAfter: virtual field \"" + tmpl->name + "\"");
    return;
  }
  const std::string after = afterName != nullptr ? afterName : "";
  const int phys = getFldPhyNo(after);
  const int decl = getFldDefNo(after);
  // Both lookups have reported a miss by now, and the template is still intact for the caller.
  if (phys < 1 || decl < 1) return;
  auto fld = std::make_unique<FldDefObj>(*tmpl);
  tmpl->clear();
  const std::string key = keyOf(fld->name);
  // A 1-based number used as an index points just behind the named field: after field 2, the new
  // one goes to index 2 and becomes number 3.
  physOrder_.insert(physOrder_.begin() + phys, fld->name);
  defOrder_.insert(defOrder_.begin() + decl, fld->name);
  if (fld->isVariableLength()) ++varLenCount_;
  fld->owner = this;
  fields_[key] = std::move(fld);
  // Must follow the map entry above, because this call also gives the new field its physNo.
  renumberFrom(static_cast<size_t>(phys), 0);
}

void FileDefObj::delField(const char* name) {
  VR_TRACE("FileDefObj::delField");
  if (name == nullptr || *name == '\0') return;
  const int phys = getFldPhyNo(name);
  const int decl = getFldDefNo(name);
  if (phys < 1 || decl < 1) return;
  const std::string key = keyOf(name);
  auto it = fields_.find(key);
  if (it == fields_.end()) return;
  if (it->second->isVirtual()) {
    reportCorrupt(2, std::string("delField: virtual field \"") + name + "\"");
    return;
  }
  physOrder_.erase(physOrder_.begin() + (phys - 1));
  positions_.erase(key);
  defOrder_.erase(defOrder_.begin() + (decl - 1));
  // The count has to be taken from the field before the erase below destroys it.
  if (it->second->isVariableLength()) --varLenCount_;
  fields_.erase(it);
  // The next field has moved into the freed slot, so numbering restarts there: deleting field 2
  // renumbers from index 1.
  renumberFrom(static_cast<size_t>(phys - 1), 0);
}

void FileDefObj::addNewIndex(BOOL allowDups, const char* name) {
  VR_TRACE("FileDefObj::addNewIndex");
  IndexDefObj idx;
  idx.setAllowDups(allowDups);
  if (name != nullptr) idx.name = name;
  indexes_.push_back(idx);
}

void FileDefObj::addIndexOver(bool allowDups, std::initializer_list<const char*> fields) {
  addNewIndex(allowDups ? 1 : 0, nullptr);
  for (const char* f : fields) addNewIndexSegment(f, 0, 0);
}

void FileDefObj::addNewIndex(IndexDefObj& tmpl) {
  VR_TRACE("FileDefObj::addNewIndex.2");
  indexes_.push_back(tmpl);
  tmpl.clear();
}

void FileDefObj::addNewIndexSegment(const char* fieldName, int segLen, int descending) {
  VR_TRACE("FileDefObj::addNewIndexSegment");
  if (indexes_.empty()) {
    reportCorrupt(3, "addNewIndexSegment: no index to add the segment to");
    return;
  }
  // Segments go to the index added last, so an index must be completed before the next one is
  // added.
  indexes_.back().segments.emplace_back(fieldName != nullptr ? fieldName : "", segLen, descending);
}

// ---- lookups ----------------------------------------------------------------

FldDefObj* FileDefObj::searchFldName(const std::string& name) const {
  VR_TRACE("FileDefObj::searchFldName");
  auto it = fields_.find(keyOf(name));
  return it == fields_.end() ? nullptr : it->second.get();
}

// Matches the number kept in the field, whereas getFldPhy goes by the current place in the
// physical order. The two can differ after an insertion with keepNumbers.
FldDefObj* FileDefObj::searchFldNo(int n) const {
  VR_TRACE("FileDefObj::searchFldNo");
  for (const auto& [key, fld] : fields_) {
    if (fld->physNo == n) return fld.get();
  }
  return nullptr;
}

FldDefObj* FileDefObj::getFldPhy(int n) const {
  VR_TRACE("FileDefObj::getFldPhy");
  FldDefObj* fld = nullptr;
  if (n >= 1 && static_cast<size_t>(n) <= physOrder_.size()) fld = searchFldName(physOrder_[n - 1]);
  if (fld == nullptr) reportCorrupt(4, "getFldPhy: no field at physical position " + std::to_string(n));
  return fld;
}

FldDefObj* FileDefObj::getFldDef(int n) const {
  VR_TRACE("FileDefObj::getFldDef");
  FldDefObj* fld = nullptr;
  if (n >= 1 && static_cast<size_t>(n) <= defOrder_.size()) fld = searchFldName(defOrder_[n - 1]);
  if (fld == nullptr) reportCorrupt(5, "getFldDef: no field at declared position " + std::to_string(n));
  return fld;
}

FldDefObj* FileDefObj::getFldDef(const std::string& name) const {
  VR_TRACE("FileDefObj::getFldDef.2");
  FldDefObj* fld = searchFldName(name);
  if (fld == nullptr) reportCorrupt(6, "getFldDef: fldName = \"" + name + "\"");
  return fld;
}

int FileDefObj::getFldPhyNo(const std::string& name) const {
  VR_TRACE("FileDefObj::getFldPhyNo");
  auto it = positions_.find(keyOf(name));
  if (it != positions_.end()) return it->second;
  // The missing name goes into the traceback as a frame of its own; its
  // text lives as long as the frame does.
  const std::string frameName = "FileDefObj::getFldPhyNo: fldName = \"" + name + "\"";
  TraceFrame nameFrame(frameName.c_str());
  reportCorrupt(7, "");
  return 0;
}

int FileDefObj::getFldDefNo(const std::string& name) const {
  VR_TRACE("FileDefObj::getFldDefNo");
  const std::string key = keyOf(name);
  // The declared order has no position map, so it is scanned with both names uppercased.
  for (size_t i = 0; i < defOrder_.size(); ++i) {
    if (keyOf(defOrder_[i]) == key) return static_cast<int>(i + 1);
  }
  reportCorrupt(8, "getFldDefNo: fldName = \"" + name + "\"");
  return 0;
}

int FileDefObj::getFldOffset(const std::string& name) const {
  VR_TRACE("FileDefObj::getFldOffset");
  const FldDefObj* fld = getFldDef(name);
  return fld != nullptr ? fld->offset : 0;
}

int FileDefObj::getFldLen(const std::string& name) const {
  VR_TRACE("FileDefObj::getFldLen");
  const FldDefObj* fld = getFldDef(name);
  return fld != nullptr ? fld->length : 0;
}

IndexDefObj* FileDefObj::getIndDef(int n) {
  VR_TRACE("FileDefObj::getIndDef");
  // The pointer goes into a vector: adding or clearing indexes can invalidate it.
  if (n >= 1 && static_cast<size_t>(n) <= indexes_.size()) return &indexes_[n - 1];
  reportCorrupt(9, "getIndDef: no index number " + std::to_string(n));
  return nullptr;
}

// Returns the 1-based number of the first match, the form getIndDef takes, or 0 without a report.
int FileDefObj::searchIndName(const std::string& name) const {
  VR_TRACE("FileDefObj::searchIndName");
  const std::string key = keyOf(name);
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (keyOf(indexes_[i].name) == key) return static_cast<int>(i + 1);
  }
  return 0;
}

}  // namespace vr
