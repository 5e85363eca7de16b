// The record layout and the engine's description of a file definition:
// field offsets and the fixed record length, the file and index
// descriptions (33 indexes of up to 7 segments), the extended creation
// blocks of large files and the record schema.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrfiledef.h"
#include "platform/vrle.h"

namespace vr {

namespace {

bool iequals(const std::string& a, const char* b) {
  VR_TRACE("iequals");
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

bool FileDefObj::layoutFailed(const std::string& text) {
  VR_TRACE("FileDefObj::layoutFailed");
  ifil_.dnumidx = 0;
  if (!text.empty() && !quietLayout_) {
    setErrorSourceFile("VRCTFILE");
    errorHandlerBase(2005, 20, text.c_str(), true);
  }
  return false;
}

void FileDefObj::initializeIFIL() {
  VR_TRACE("FileDefObj::initializeIFIL");
  utilUpdPfilnam(nullptr);
  ifil_.dfilno = -1;
  ifil_.dreclen = 0;
  ifil_.dxtdsiz = 0;
  ifil_.dfilmod = 1;
  ifil_.dnumidx = 0;
  ifil_.ixtdsiz = 0;
  ifil_.ifilmod = 1;
  ifil_.ix = ctIdx_;
  ifil_.rfstfld = nullptr;
  ifil_.rlstfld = nullptr;
  ifil_.tfilno = 0;
  for (int i = 0; i < kIndexTableSize; ++i) {
    ctIdx_[i] = CtIdx{};
    ctIdx_[i].seg = ctSeg_[i];
    for (int s = 0; s < kMaxSegments; ++s) ctSeg_[i][s] = CtSeg{};
  }
}

namespace {

// The engine's field type of a field type code; -1 for a code outside the
// table.
int engineType(int32_t type) {
  switch (type) {
    case 0: case 1: case 2: case 6: case 7: case 8: case 9: case 10: case 11: case 15: case 19: case 33:
      return 0x90;
    case 16: case 20: case 23: case 24: case 25: case 26: case 27: case 34: case 36: case 37: case 38:
      return 0x92;
    case 3: case 4: case 5: case 21: case 30:
      return 0x21;
    case 22: case 31:
      return 0x33;
    case 12: case 18: case 29: case 35:
      return 0x67;
    case 13:
      return 0x53;
    case 14: case 32:
      return 8;
    case 17:
      return 0x4b;
    case 28:
      return 0x10;
    default:
      return -1;
  }
}

}  // namespace

int FileDefObj::translateType(const FldDefObj& fld) const {
  VR_TRACE("FileDefObj::translateType");
  const int et = engineType(fld.type);
  if (et >= 0) return et;
  setErrorSourceFile("VRCTFILE");
  const std::string text = "translateType: field \"" + fld.name + "\" has type " + std::to_string(fld.type);
  errorHandlerBase(2005, 21, text.c_str(), true);
  return -1;
}

bool FileDefObj::setOffsetsIFIL() {
  VR_TRACE("FileDefObj::setOffsetsIFIL");
  // The record layout: fixed fields one after the other behind the record
  // header (from 0 without indexes), variable-length fields numbered 1, 2,
  // ... in physical order, virtual fields at offset 0.
  // Positions are kept in an int and checked against the engine's 16-bit
  // record length instead of wrapping.
  int position = indexes_.empty() ? 0 : hdrLen();
  varLenCount_ = 0;
  for (const std::string& name : physOrder_) {
    FldDefObj* fld = searchFldName(name);
    if (fld == nullptr) return layoutFailed("setOffsetsIFIL: field \"" + name + "\" is not defined");
    fld->setConstFldAttribs();
    if (fld->isVirtual()) {
      fld->offset = 0;
    } else if (fld->isVariableLength()) {
      fld->offset = ++varLenCount_;
    } else {
      if (fld->length < 0 || position + fld->length > 0xFFFF) {
        return layoutFailed("setOffsetsIFIL: field \"" + name + "\" of length " + std::to_string(fld->length) +
                            " does not fit a record of at most 65535 bytes");
      }
      fld->offset = position;
      position += fld->length;
    }
    if (fld->type == FT_RELATED_PARTY) setHdrFlag(HDR_RELATED_PARTY, true);
    if ((fld->flags & FLD_AUDITED) != 0) setHdrFlag(HDR_AUDITED, true);
    if (fld->type == FT_EMAIL) setHdrFlag(HDR_EMAIL, true);
    if (fld->type == FT_ARCHIVE_EDIT) setHdrFlag(HDR_ARCHIVE_EDIT, true);
  }
  recLen_ = position;

  // Without indexes there is no engine description.
  if (indexes_.empty()) return true;

  // The engine's tables hold 32 indexes of 7 segments each; a definition
  // with more is refused before anything is written into them.
  if (indexes_.size() > static_cast<size_t>(kMaxIndexes)) {
    return layoutFailed("setOffsetsIFIL: " + std::to_string(indexes_.size()) +
                        " indexes; a file can have at most " + std::to_string(kMaxIndexes));
  }
  for (size_t n = 0; n < indexes_.size(); ++n) {
    if (indexes_[n].segments.size() > static_cast<size_t>(kMaxSegments)) {
      return layoutFailed("setOffsetsIFIL: index " + std::to_string(n + 1) + " has " +
                          std::to_string(indexes_[n].segments.size()) + " segments; an index can have at most " +
                          std::to_string(kMaxSegments));
    }
  }

  for (int i = 0; i < kIndexTableSize; ++i) {
    ctIdx_[i] = CtIdx{};
    ctIdx_[i].seg = ctSeg_[i];
    for (int s = 0; s < kMaxSegments; ++s) ctSeg_[i][s] = CtSeg{};
  }

  // Index 0 of the engine description: the sequence number.
  ctIdx_[0].ikeylen = 4;
  ctIdx_[0].inumseg = 1;
  ctSeg_[0][0] = CtSeg{2, 4, SEG_SERIAL};

  // The definition's indexes, one engine index each.
  int longest = 0;
  for (size_t n = 0; n < indexes_.size(); ++n) {
    const IndexDefObj& def = indexes_[n];
    CtIdx& idx = ctIdx_[n + 1];
    int keyLen = 0;
    if ((def.flags & IDX_ALLOW_DUPS) != 0) {
      idx.ikeydup = 1;
      keyLen += 4;
      if (hdrFlag(HDR_LARGE_FILE)) keyLen += 4;
    }
    if ((def.flags & IDX_KEY_TYPE_8) != 0) idx.ikeytyp = 8;
    int count = 0;
    for (const IndexSegment& seg : def.segments) {
      int off = 0, len = 0, mode = 0;
      if (iequals(seg.fieldName, kEntryOrder)) {
        off = 2;
        len = 4;
        mode = SEG_SERIAL;
      } else {
        // Every fault of the layout is reported through layoutFailed, which a
        // quiet read of a stored definition keeps silent.
        const FldDefObj* fld = searchFldName(seg.fieldName);
        if (fld == nullptr) {
          return layoutFailed("setOffsetsIFIL: index " + std::to_string(n + 1) + " names the field \"" +
                              seg.fieldName + "\", which is not defined");
        }
        if (fld->isVariableLength()) {
          off = fld->offset - 1;
          len = seg.segLen < 1 ? 32 : seg.segLen;
          mode = SEG_UPPER_VAR;
        } else {
          off = fld->offset;
          len = seg.segLen < 1 ? fld->length : std::min(seg.segLen, fld->length);
          const int et = engineType(fld->type);
          if (et < 0) {
            return layoutFailed("setOffsetsIFIL: field \"" + fld->name + "\" has type " +
                                std::to_string(fld->type));
          }
          switch (et) {
            case 8: case 0x10: mode = SEG_REGULAR; break;
            case 0x21: case 0x33: case 0x4b: mode = SEG_SIGNED; break;
            case 0x53: mode = SEG_UNSIGNED; break;
            case 0x67: mode = SEG_FLOAT; break;
            case 0x90: case 0x92: mode = SEG_UPPER; break;
            default:
              return layoutFailed("setOffsetsIFIL: field \"" + fld->name + "\" cannot be a key segment");
          }
          if (seg.descending == 1) mode += SEG_DESCENDING;
        }
      }
      // A segment longer than any key is caught here, before it is
      // narrowed into the engine's 16-bit fields.
      if (len > kMaxKeyLength) {
        return layoutFailed("setOffsetsIFIL: index " + std::to_string(n + 1) + " key longer than " +
                            std::to_string(kMaxKeyLength) + " bytes");
      }
      ctSeg_[n + 1][count] = CtSeg{static_cast<int16_t>(off), static_cast<int16_t>(len), static_cast<int16_t>(mode)};
      keyLen += len;
      ++count;
    }
    idx.ikeylen = static_cast<int16_t>(std::min(keyLen, 0x7FFF));
    idx.inumseg = static_cast<int16_t>(count);
    longest = std::max(longest, keyLen);
  }

  // No key may be longer than the engine takes.
  if (longest > kMaxKeyLength) {
    return layoutFailed("setOffsetsIFIL: key length " + std::to_string(longest) + " exceeds " +
                        std::to_string(kMaxKeyLength) + " bytes");
  }

  // The file description: index count, record length and the growth steps
  // of the data and index files (large files carry them in their extended
  // create blocks as well).
  ifil_.dnumidx = static_cast<int16_t>(indexes_.size() + 1);
  ifil_.dreclen = static_cast<uint16_t>(recLen_);
  const uint16_t ext = static_cast<uint16_t>((static_cast<uint32_t>(recLen_) + 10u) * 50u);
  ifil_.dxtdsiz = std::max<uint16_t>(ext, 16384);
  ifil_.ixtdsiz = kIndexExtSize;
  std::memset(xcreblk_, 0, sizeof xcreblk_);
  if (hdrFlag(HDR_LARGE_FILE)) {
    le::put32(xcreblk_, 0x40000240u);
    le::put32(xcreblk_ + 20, ifil_.dxtdsiz);
    le::put32(xcreblk_ + kXCreateBlockSize, 0x40000240u);
    le::put32(xcreblk_ + kXCreateBlockSize + 20, ifil_.ixtdsiz);
  }
  return true;
}

std::vector<CtDodaEntry> FileDefObj::createDODA(int* count) const {
  VR_TRACE("FileDefObj::createDODA");
  std::vector<CtDodaEntry> doda;
  doda.push_back({"_DELETE_FLAG", nullptr, 0x29, 2});
  doda.push_back({"_SEQUENCE_NO", nullptr, 0x3b, 4});
  doda.push_back({"_VRX_INTERNAL", nullptr, 0x3b, 4});
  if (hdrFlag(HDR_EXTENDED)) {
    doda.push_back({"_CREATION_USER", nullptr, 0x90, 9});
    doda.push_back({"_CREATION_DATE", nullptr, 0x4b, 4});
    doda.push_back({"_CREATION_TIME", nullptr, 0x3b, 4});
    doda.push_back({"_UPDATE_USER", nullptr, 0x90, 9});
    doda.push_back({"_UPDATE_DATE", nullptr, 0x4b, 4});
    doda.push_back({"_UPDATE_TIME", nullptr, 0x3b, 4});
    doda.push_back({"_VRX_FLAGS", nullptr, 0x3b, 4});
  }
  for (const std::string& name : physOrder_) {
    const FldDefObj* fld = searchFldName(name);
    if (fld == nullptr || fld->isVirtual()) continue;
    const int et = translateType(*fld);
    if (et < 0) {
      if (count != nullptr) *count = 0;
      return {};
    }
    doda.push_back({fld->name.c_str(), nullptr, static_cast<uint16_t>(et), static_cast<uint16_t>(fld->length)});
  }
  if (count != nullptr) *count = static_cast<int>(doda.size());
  return doda;
}

int FileDefObj::getCtKeyNo(int n) const {
  VR_TRACE("FileDefObj::getCtKeyNo");
  if (n >= 0 && n <= ifil_.dnumidx - 1) return ifil_.tfilno + 1 + n;
  if (n >= 1 && static_cast<size_t>(n) <= indexes_.size() && (indexes_[n - 1].flags & IDX_RUNTIME) != 0) {
    return indexes_[n - 1].ctKeyNo;
  }
  setErrorSourceFile("VRCTFILE");
  const std::string text = "getCtKeyNo: index " + std::to_string(n) + " is not in the file description";
  errorHandlerBase(2005, 22, text.c_str(), true);
  return -1;
}

int FileDefObj::segmentLen(int index, int segment) const {
  VR_TRACE("FileDefObj::segmentLen");
  if (index < 0 || index >= kIndexTableSize || segment < 1 || segment > ctIdx_[index].inumseg ||
      segment > kMaxSegments) {
    return 0;
  }
  return ctSeg_[index][segment - 1].slength;
}

int FileDefObj::segmentTextLen(int index, int segment) const {
  VR_TRACE("FileDefObj::segmentTextLen");
  const int len = segmentLen(index, segment);
  if (len <= 0) return 0;
  const CtSeg& seg = ctSeg_[index][segment - 1];
  if ((seg.segmode & ~SEG_DESCENDING) == SEG_UPPER_VAR) return len;
  for (const std::string& name : physOrder_) {
    const FldDefObj* fld = searchFldName(name);
    if (fld == nullptr || fld->isVirtual() || fld->isVariableLength() || fld->offset != seg.soffset) continue;
    return fld->length > len ? len : len - 1;
  }
  return len - 1;
}

int16_t FileDefObj::segmentMode(int index, int segment) const {
  VR_TRACE("FileDefObj::segmentMode");
  if (index < 0 || index >= kIndexTableSize || segment < 1 || segment > ctIdx_[index].inumseg ||
      segment > kMaxSegments) {
    return -1;
  }
  return ctSeg_[index][segment - 1].segmode;
}

}  // namespace vr
