#include "data/vrgenfile.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

void assertion(int16_t location, const char* text) {
  setErrorSourceFile("VRCTFILE");
  errorHandlerBase(2005, location, text, true);
}

int32_t mapEngineType(uint16_t type) {
  switch (type) {
    case 8: return FT_BOOLEAN;
    case 16: return FT_CHARACTER;
    case 33: return FT_SHORT;
    case 51: return FT_LONG;
    case 75: return FT_DATE;
    case 83: return FT_TIME;
    case 103: return FT_NUMBER;
    case 144: return FT_ALPHA;
    case 146: return FT_MEMO;
    default: return FT_ALPHA;
  }
}

bool isHeaderName(const char* name) {
  static const char* const kNames[] = {"_DELETE_FLAG",   "_SEQUENCE_NO", "_VRX_INTERNAL",
                                       "_CREATION_DATE", "_CREATION_TIME", "_UPDATE_USER",
                                       "_UPDATE_DATE",   "_UPDATE_TIME", "_VRX_FLAGS"};
  for (const char* n : kNames) {
    if (std::strcmp(n, name) == 0) return true;
  }
  return false;
}

constexpr uint32_t kUserVersionResType = 65554;

// The record schema (the engine's field entries) of the open data file
// datno into buf: 0 when read, 1 when the file has none, 2 when it cannot
// be read.
int readRecordSchema(int datno, std::vector<uint8_t>& buf) {
  CtArgs a{};
  a.i[0] = datno;
  a.i[2] = 4;
  const int32_t size = ctGate(engine::FN_GET_SCHEMA, &a);
  if (size < 1) return 1;
  buf.assign(static_cast<size_t>(size), 0);
  a = CtArgs{};
  a.i[0] = datno;
  a.p[0] = buf.data();
  a.i[1] = size;
  a.i[2] = 4;
  return ctGate(engine::FN_GET_SCHEMA, &a) < 1 ? 2 : 0;
}

// The record header the record schema of the open data file datno
// describes: extended when it names the creation user. False when the file
// has no readable schema.
bool schemaRecordHeader(int datno, bool* extended) {
  std::vector<uint8_t> buf;
  if (readRecordSchema(datno, buf) != 0) return false;
  bool sawHeader = false;
  *extended = false;
  for (size_t at = 0; at + CT_DODA_ENTRY_SIZE <= buf.size(); at += CT_DODA_ENTRY_SIZE) {
    const char* name = nullptr;
    std::memcpy(&name, buf.data() + at, sizeof name);
    if (name == nullptr || *name == '\0') break;
    if (std::strcmp(name, "_CREATION_USER") == 0) *extended = true;
    if (std::strcmp(name, "_DELETE_FLAG") == 0) sawHeader = true;
  }
  // A schema that does not begin with the record header is not ours to
  // judge by.
  return sawHeader;
}

}  // namespace

// ---- GenericFileDefObj --------------------------------------------------------------

bool GenericFileDefObj::resFileInit(DefResourceFile& file) {
  VR_TRACE("GenericFileDefObj::resFileInit");
  auto* ct = dynamic_cast<CtFileObj*>(&file);
  if (ct == nullptr) {
    assertion(1, "resFileInit: no file object");
    return false;
  }
  if (getFldCount() == 0 && ct->readResRec(kDefResType, kDefResNumber) == 1) {
    setHdrFlag(HDR_EXTENDED, true);
    // A definition stored in the older form, without its header, keeps no
    // header flags: the record header is the one the data file's schema
    // describes (its fields would otherwise be read 38 bytes off).
    int len = 0;
    const uint8_t* data = ct->getResBuffer(&len);
    bool extended = true;
    if (data != nullptr && len >= 4 && loadI32(data) != -1 && schemaRecordHeader(ifil().tfilno, &extended))
      setHdrFlag(HDR_EXTENDED, extended);
  }
  // A file without the resource is built from the schema (staticFileInit).
  return FileDefObj::resFileInit(file);
}

void GenericFileDefObj::addFieldsIndexes() {
  VR_TRACE("GenericFileDefObj::addFieldsIndexes");
  const int datno = ifil().tfilno;
  if (getFldCount() == 0) {
    std::vector<uint8_t> buf;
    const int schema = readRecordSchema(datno, buf);
    if (schema == 1) {
      assertion(2, "addFieldsIndexes: no record schema");
      return;
    }
    if (schema == 2) {
      assertion(3, "addFieldsIndexes: record schema unreadable");
      return;
    }
    for (size_t at = 0; at + CT_DODA_ENTRY_SIZE <= buf.size(); at += CT_DODA_ENTRY_SIZE) {
      const char* name = nullptr;
      std::memcpy(&name, buf.data() + at, sizeof name);
      if (name == nullptr || *name == '\0') break;
      const uint16_t type = static_cast<uint16_t>(loadI16(buf.data() + at + 8));
      const uint16_t length = static_cast<uint16_t>(loadI16(buf.data() + at + 10));
      if (std::strcmp(name, "_CREATION_USER") == 0) {
        setHdrFlag(HDR_EXTENDED, true);
        makeExtHdrObjs();
        continue;
      }
      if (isHeaderName(name)) continue;
      FldDefObj f;
      f.name = name;
      f.type = mapEngineType(type);
      f.length = length;
      addNewField(f, -1, 0);
    }
  }
  setOffsetsIFIL();
  ifil().tfilno = static_cast<int16_t>(datno);

  if (getIndexCount() != 0) return;
  CtArgs a{};
  a.i[0] = datno;
  const int32_t size = ctGate(engine::FN_GET_DESC, &a);
  if (size == 0) {
    assertion(5, "addFieldsIndexes: no stored file description");
    return;
  }
  std::vector<uint8_t> buf(static_cast<size_t>(size), 0);
  a = CtArgs{};
  a.i[0] = datno;
  a.p[0] = buf.data();
  a.i[1] = size;
  if (ctGate(engine::FN_GET_DESC, &a) == 0) {
    assertion(6, "addFieldsIndexes: stored file description unreadable");
    return;
  }
  CtIfil stored;
  std::memcpy(&stored, buf.data(), sizeof stored);
  if (stored.ix == nullptr) {
    assertion(7, "addFieldsIndexes: stored file description has no indexes");
    return;
  }
  // Every stored index after the sequence-number index, with all of its
  // segments. Field offsets count from the end of the record header.
  bool added = false;
  for (int n = 1; n < stored.dnumidx && n <= kMaxIndexes; ++n) {
    CtIdx x;
    std::memcpy(&x, reinterpret_cast<const uint8_t*>(stored.ix) + n * sizeof(CtIdx), sizeof x);
    IndexDefObj idx;
    idx.setAllowDups(x.ikeydup != 0 ? 1 : 0);
    if (x.ikeytyp == 8) idx.setFlagBit2(1);
    const int keyNo = datno + n + 1;
    CtArgs c{};
    c.i[0] = keyNo;
    const int32_t condLen = ctGate(engine::FN_GET_CONDITION, &c);
    CtGlobals* g = ctGlobals();
    if (condLen > 0 && (g == nullptr || g->isam_err == 0)) {
      std::vector<char> text(static_cast<size_t>(condLen) + 1, '\0');
      c = CtArgs{};
      c.i[0] = keyNo;
      c.p[0] = text.data();
      c.i[1] = condLen;
      ctGate(engine::FN_GET_CONDITION, &c);
      idx.condition = text.data();
      if (!idx.condition.empty()) idx.setFlagBit3(1);
    }
    addNewIndex(idx);
    added = true;
    const int segs = x.inumseg < kMaxSegments ? x.inumseg : kMaxSegments;
    for (int s = 0; s < segs; ++s) {
      CtSeg seg;
      std::memcpy(&seg, reinterpret_cast<const uint8_t*>(x.seg) + s * sizeof(CtSeg), sizeof seg);
      std::string fieldName;
      const int mode = seg.segmode & 0x0F;
      if (seg.soffset == 2 && mode != SEG_UPPER_VAR) {
        fieldName = kEntryOrder;
      } else {
        int varOrdinal = 0;
        for (const std::string& name : physOrder()) {
          FldDefObj* f = searchFldName(name);
          if (f == nullptr) continue;
          if (mode == SEG_UPPER_VAR) {
            if (f->isVariableLength() && varOrdinal++ == seg.soffset) fieldName = f->name;
          } else if (!f->isVariableLength() && f->offset + hdrLen() == seg.soffset) {
            fieldName = f->name;
          }
          if (!fieldName.empty()) break;
        }
      }
      if (fieldName.empty()) {
        assertion(8, "addFieldsIndexes: index segment matches no field");
        setOffsetsIFIL();
        ifil().tfilno = static_cast<int16_t>(datno);
        return;
      }
      addNewIndexSegment(fieldName.c_str(), 0, (seg.segmode & SEG_DESCENDING) != 0 ? 1 : 0);
    }
  }
  if (added) {
    setOffsetsIFIL();
    ifil().tfilno = static_cast<int16_t>(datno);
  }
}

// ---- GenericFileDefMap ----------------------------------------------------------------

GenericFileDefMap& GenericFileDefMap::instance() {
  static GenericFileDefMap map;
  return map;
}

GenericFileDefObj* GenericFileDefMap::find(const std::string& name) const {
  auto it = defs_.find(name);
  return it != defs_.end() ? it->second.get() : nullptr;
}

GenericFileDefObj* GenericFileDefMap::add(const std::string& name, std::unique_ptr<GenericFileDefObj> def) {
  GenericFileDefObj* raw = def.get();
  defs_[name] = std::move(def);
  return raw;
}

bool GenericFileDefMap::replace(const std::string& name, std::unique_ptr<GenericFileDefObj> def) {
  auto it = defs_.find(name);
  // A file object that holds the definition (open or not) still points
  // into it, up to its own destructor.
  if (it != defs_.end() && (it->second->openCount > 0 || it->second->holders > 0)) return false;
  defs_[name] = std::move(def);
  return true;
}

// ---- GenericCtFileObj ---------------------------------------------------------------------

GenericCtFileObj::GenericCtFileObj(const char* name, FileDefObj* def, int flags) {
  VR_TRACE("GenericCtFileObj::GenericCtFileObj");
  GenericFileDefMap& map = GenericFileDefMap::instance();
  const std::string key = name != nullptr ? name : "";
  GenericFileDefObj* registered = map.find(key);
  if (registered != nullptr && def == nullptr && registered->holders == 0 &&
      (registered->getFldCount() > 0 || registered->getIndexCount() > 0)) {
    // A registered definition no file object holds describes the file as it
    // was when the definition was read or given, and the file may have been
    // replaced since (a conversion writes a file anew under its old name,
    // often in another record layout and with another record header):
    // without a layout of the caller's, the file is read with the
    // definition it stores now.
    auto fresh = std::make_unique<GenericFileDefObj>();
    GenericFileDefObj* raw = fresh.get();
    if (map.replace(key, std::move(fresh))) registered = raw;
  }
  if (registered == nullptr) {
    auto fresh = std::make_unique<GenericFileDefObj>();
    if (def != nullptr) static_cast<FileDefObj&>(*fresh) = *def;
    registered = map.add(key, std::move(fresh));
  } else if (def != nullptr && registered->compareToNew(*def) != 0) {
    auto fresh = std::make_unique<GenericFileDefObj>();
    static_cast<FileDefObj&>(*fresh) = *def;
    GenericFileDefObj* raw = fresh.get();
    // A definition still open through another object stays registered.
    if (map.replace(key, std::move(fresh))) registered = raw;
  }
  fileDef = registered;
  held_ = registered;
  ++held_->holders;
  openFile(key.c_str(), flags);
}

GenericCtFileObj::~GenericCtFileObj() {
  VR_TRACE("GenericCtFileObj::~GenericCtFileObj");
  delete recObj;
  recObj = nullptr;
  // The definition stays registered (the file object's own destructor still
  // uses it); only a definition no file object holds is ever read afresh.
  --held_->holders;
}

std::string GenericCtFileObj::getUserFileVers() {
  VR_TRACE("GenericCtFileObj::getUserFileVers");
  const char* engineName = fileDef->ifil().pfilnam;
  const std::string base = pathFileName(engineName != nullptr ? engineName : fileName);
  // The version-14 user file itself, by its stem or its full name.
  if (strcasecmp(base.c_str(), "vruser14") != 0 && strcasecmp(base.c_str(), "vruser14.dat") != 0) return "";
  if (readResRec(kUserVersionResType, 1) != 1) return "";
  int len = 0;
  const uint8_t* data = getResBuffer(&len);
  if (data == nullptr || len < 16) return "";
  if (loadI32(data + 12) != 1999) return "";
  return std::string(reinterpret_cast<const char*>(data + 6), strnlen(reinterpret_cast<const char*>(data + 6), 6));
}

}  // namespace vr
