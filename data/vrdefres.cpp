#include "data/vrdefres.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/vrerr.h"
#include "core/vrmemio.h"
#include "core/vrtrace.h"
#include "data/vrfiledef.h"

namespace vr {

namespace {

// Smallest stored field record: six numbers, nine empty texts, a count.
constexpr size_t kMinFieldBytes = 6 * 4 + 9 * 5 + 4;
// Smallest stored index record: flags, two empty texts, a segment count.
constexpr size_t kMinIndexBytes = 4 + 5 + 5 + 4;
// Smallest stored text: its count and a NUL.
constexpr size_t kMinTextBytes = 5;

void reportDamaged(int16_t location, const std::string& text) {
  VR_TRACE("reportDamaged");
  setErrorSourceFile("VRCTFILE");
  errorHandlerBase(2005, location, text.c_str(), true);
}

}  // namespace

void FileDefObj::writeResHeader(MemIoObj& s) const {
  VR_TRACE("FileDefObj::writeResHeader");
  const int32_t marker = -1;
  const int32_t format = 1;
  const int32_t length = static_cast<int32_t>(27 + version_.size() + description_.size());
  const int32_t flags = static_cast<int32_t>(hdrFlags_ & 0xFF);
  s.write(&marker);
  s.write(&format);
  s.write(&length);
  s.write(version_);
  s.write(description_);
  s.write("");
  s.write(&flags);
}

int FileDefObj::readResHeader(MemIoObj& s) {
  VR_TRACE("FileDefObj::readResHeader");
  const size_t start = s.getPosition();
  int32_t m = 0;
  if (!s.read(&m)) return -1;
  if (m != -1) {
    setVersion("");
    return m;
  }
  int32_t format = 0, hdrLength = 0;
  if (!s.read(&format) || !s.read(&hdrLength)) return -1;
  // The header ends at start + 4 + H; a header that claims to end past the
  // resource, or before what it must hold, is damaged.
  if (hdrLength < 4 || static_cast<size_t>(hdrLength) + 4 > s.getLength() - start) {
    if (s.quiet()) return -1;
    reportDamaged(30, "Definition header length " + std::to_string(hdrLength) + " does not fit the " +
                          std::to_string(s.getLength() - start) + " bytes stored");
    return -1;
  }
  if (format > 0) {
    std::string reserved;
    int32_t flags = 0;
    std::string version;
    if (!s.read(version) || !s.read(description_) || !s.read(reserved) || !s.read(&flags)) return -1;
    setVersion(version);
    hdrFlags_ = static_cast<uint32_t>(flags) & 0xFF;
  }
  const size_t hdrEnd = start + 4 + static_cast<size_t>(hdrLength);
  if (format != 1 && s.getPosition() < hdrEnd) s.seek(hdrEnd);
  int32_t fieldCount = 0;
  if (!s.read(&fieldCount)) return -1;
  return fieldCount;
}

std::vector<uint8_t> FileDefObj::writeDefToMem() const {
  VR_TRACE("FileDefObj::writeDefToMem");
  MemIoObj s;
  writeResHeader(s);
  const int32_t fieldCount = static_cast<int32_t>(fields_.size());
  s.write(&fieldCount);
  for (int i = 1; i <= fieldCount; ++i) {
    const FldDefObj* fld = getFldPhy(i);
    if (fld != nullptr) fld->writeMem(s);
  }
  const int32_t indexCount = static_cast<int32_t>(indexes_.size());
  s.write(&indexCount);
  for (const IndexDefObj& idx : indexes_) idx.writeMem(s);
  const int32_t orderCount = static_cast<int32_t>(defOrder_.size());
  s.write(&orderCount);
  for (const std::string& name : defOrder_) s.write(name);
  int length = 0;
  uint8_t* raw = s.detachBuffer(&length);
  std::vector<uint8_t> bytes(raw, raw + length);
  std::free(raw);
  return bytes;
}

bool FileDefObj::readDefFromMem(const uint8_t* data, size_t length, bool quiet) {
  VR_TRACE("FileDefObj::readDefFromMem");
  // What a failed read puts back.
  const std::string oldVersion = version_;
  const bool oldUnstamped = unstamped_;
  const std::string oldDescription = description_;
  const uint32_t oldFlags = hdrFlags_;
  auto fail = [&]() {
    fields_.clear();
    positions_.clear();
    physOrder_.clear();
    defOrder_.clear();
    indexes_.clear();
    varLenCount_ = 0;
    recLen_ = 0;
    ifil_.dnumidx = 0;
    version_ = oldVersion;
    unstamped_ = oldUnstamped;
    description_ = oldDescription;
    hdrFlags_ = oldFlags;
    stored_ = false;
    return false;
  };

  std::vector<uint8_t> copy(data, data + length);  // MemIoObj takes a mutable buffer
  MemIoObj s(copy.data(), static_cast<int>(copy.size()));
  s.setQuiet(quiet);
  const int fieldCount = readResHeader(s);
  if (fieldCount == -1) return fail();  // already reported (unless quiet)
  if (!defCountFits(s, fieldCount, kMinFieldBytes, "Field")) return fail();
  for (int i = 1; i <= fieldCount; ++i) {
    auto fld = std::make_unique<FldDefObj>();
    if (!fld->readMem(s)) return fail();
    fld->physNo = i;
    fld->owner = this;
    if (fld->type == FT_EMAIL && unstamped_) {
      fld->type = FT_ALPHA;
      fld->emailMark = 1;
    }
    const std::string key = keyOf(fld->name);
    physOrder_.push_back(fld->name);
    positions_[key] = i;
    fields_[key] = std::move(fld);
  }
  int32_t indexCount = 0;
  if (!s.read(&indexCount)) return fail();
  if (!defCountFits(s, indexCount, kMinIndexBytes, "Index")) return fail();
  for (int i = 0; i < indexCount; ++i) {
    IndexDefObj idx;
    if (!idx.readMem(s)) return fail();
    indexes_.push_back(idx);
  }
  int32_t orderCount = 0;
  if (!s.read(&orderCount)) return fail();
  if (orderCount < 1) {
    defOrder_ = physOrder_;
  } else {
    if (!defCountFits(s, orderCount, kMinTextBytes, "Field order")) return fail();
    for (int i = 0; i < orderCount; ++i) {
      std::string name;
      if (!s.read(name)) return fail();
      defOrder_.push_back(name);
    }
  }
  quietLayout_ = quiet;
  const bool laidOut = setOffsetsIFIL();
  quietLayout_ = false;
  if (!laidOut) return fail();
  stored_ = true;
  makeExtHdrObjs();
  return true;
}

bool FileDefObj::resFileInit(DefResourceFile& file) {
  VR_TRACE("FileDefObj::resFileInit");
  if (!fields_.empty()) {
    bool ok = true;
    if (!hasEngineIndexes()) ok = setOffsetsIFIL();
    makeExtHdrObjs();
    return ok;
  }
  std::vector<uint8_t> data;
  const int rc = file.readDefResource(data);
  if (rc != 0) {
    if (rc == engine::CT_RNOT) {
      staticFileInit();
      return true;
    }
    if (file.defQuiet()) {
      file.setDefStatus(53);
      return false;
    }
    const std::string text = "FileName: " + file.defFileName();
    reportDamaged(31, text);
    return false;
  }
  if (!readDefFromMem(data.data(), data.size(), file.defQuiet())) {
    if (file.defQuiet()) file.setDefStatus(53);
    return false;
  }
  return true;
}

bool FileDefObj::writeDefToFile(DefResourceFile& file) {
  VR_TRACE("FileDefObj::writeDefToFile");
  std::vector<uint8_t> bytes = writeDefToMem();
  bytes.resize(static_cast<size_t>(defResLength(static_cast<int>(bytes.size()))), 0);
  if (!file.writeDefResource(bytes)) return false;
  stored_ = true;
  return true;
}

int FileDefObj::compareToNew(const FileDefObj& nw) const {
  VR_TRACE("FileDefObj::compareToNew");
  // A different record header, record position size or field count
  // changes the record layout.
  if (hdrFlag(HDR_EXTENDED) != nw.hdrFlag(HDR_EXTENDED) || hdrFlag(HDR_LARGE_FILE) != nw.hdrFlag(HDR_LARGE_FILE) ||
      getFldCount() != nw.getFldCount()) {
    return 3;
  }
  // Fields in declared order; a renamed field is matched by its physical
  // position. A layout difference of any field changes the record layout,
  // any other difference is a definition attribute.
  int r = 0;
  for (int i = 1; i <= getFldCount(); ++i) {
    const FldDefObj* o = getFldDef(i);
    const FldDefObj* n = nw.getFldDef(i);
    if (o == nullptr || n == nullptr) return 3;
    if (o->name != n->name) {
      r = 1;
      n = nw.searchFldNo(o->physNo);
      if (n == nullptr) return 3;
    }
    const int c = n->compare(*o);
    if (c == 1) return 3;
    if (c == 2) r = 1;
  }
  // A different index count is an index change; an added conditional index
  // changes the record layout.
  const int oldCount = getIndexCount();
  const int newCount = nw.getIndexCount();
  if (oldCount != newCount) {
    r = 2;
    for (int i = oldCount; i < newCount; ++i) {
      if ((nw.indexes_[static_cast<size_t>(i)].flags & IDX_CONDITIONAL) != 0) return 3;
    }
  }
  // The indexes both definitions have, compared one by one.
  for (int i = 0; i < std::min(oldCount, newCount); ++i) {
    const int c = indexes_[static_cast<size_t>(i)].compare(nw.indexes_[static_cast<size_t>(i)]);
    if (c == 3) return 3;
    if (c == 1) r = 2;
    if (c == 2 && r != 2) r = 1;
  }
  // A change of transaction processing counts as an index change.
  if (hdrFlag(HDR_TRANSACTION) != nw.hdrFlag(HDR_TRANSACTION)) return 2;
  // Unless an index changed, a new description or user-definable flag is a
  // definition attribute change.
  if (r != 2) {
    if (description_ != nw.description_) return 1;
    if (hdrFlag(HDR_USER_DEFINED) != nw.hdrFlag(HDR_USER_DEFINED)) return 1;
  }
  return r;
}

}  // namespace vr
