#include "engine/gate/ctengine.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/gate/ctresult.h"
#include "platform/vrle.h"

namespace vr::engine {

namespace {

// Engine-reserved resource types inside a data file.
constexpr uint32_t kResDesc = 0xFFFF0001u;    // the file description
constexpr uint32_t kResSchema = 0xFFFF0002u;  // the record schema
constexpr uint32_t kResCond = 0xFFFF0003u;    // condition of member n (number n)

constexpr int kModeShared = 0x1;
constexpr int kModeReadOnly = 0x2;
constexpr int kModeVariable = 0x4;
constexpr int kModeTran = 0x30;
constexpr int kModeDefOnly = 0x4000;  // low-level open: the definition (data) or the page check (index) alone

// Header items of gate 728 with a meaning of their own.
constexpr int kItemSerial = 6;
constexpr int kItemTranSet = 20;
constexpr int kItemTranClear = 21;
constexpr int kItemGatherAppends = 40;
constexpr uint8_t kMarkLogged = 0x02;   // value 512
constexpr uint8_t kMarkPreImage = 0x04; // value 1024

uint8_t marksOf(uint32_t value) {
  uint8_t m = 0;
  if (value & 512) m |= kMarkLogged;
  if (value & 1024) m |= kMarkPreImage;
  return m;
}

KeyLayout layoutOf(const IndexDesc& d, bool large) {
  KeyLayout k;
  k.duplicates = d.dup;
  k.suffixLen = d.dup ? (large ? 8 : 4) : 0;
  k.keyLen = d.keyLen;
  k.segs = d.segs;
  return k;
}

bool hasSerial(const KeyLayout& k) {
  for (const KeySegment& s : k.segs)
    if ((s.mode & ~SEG_DESCENDING) == SEG_SERIAL) return true;
  return false;
}

// The serial segments of a description's indexes.
std::vector<KeySegment> serialSegments(const FileDesc& d) {
  std::vector<KeySegment> out;
  for (const IndexDesc& x : d.indexes)
    for (const KeySegment& g : x.segs)
      if ((g.mode & ~SEG_DESCENDING) == SEG_SERIAL) out.push_back(g);
  return out;
}

}  // namespace

uint64_t recordSerial(const std::vector<KeySegment>& segs, const uint8_t* rec, size_t len) {
  for (const KeySegment& g : segs) {
    if (g.length <= 0 || static_cast<size_t>(g.offset) + static_cast<size_t>(g.length) > len) continue;
    int n = std::min(g.length, 8);
    uint64_t v = 0;
    for (int b = 0; b < n; ++b) v |= static_cast<uint64_t>(rec[g.offset + b]) << (8 * b);
    if (n < 8 && ((v >> (8 * n - 1)) & 1)) return 0;  // negative: no number
    return static_cast<int64_t>(v) > 0 ? v : 0;
  }
  return 0;
}

namespace {

// Reads the program's description structures defensively.
bool descFromIfil(const CtIfil* f, const uint8_t* xcreblk, FileDesc& d) {
  if (f == nullptr || f->pfilnam == nullptr || f->pfilnam[0] == '\0') return false;
  if (f->dnumidx < 0 || f->dnumidx > 64 || (f->dnumidx > 0 && f->ix == nullptr)) return false;
  d = FileDesc{};
  d.name = f->pfilnam;
  d.recLen = f->dreclen;
  d.dataExt = f->dxtdsiz;
  d.dataMode = f->dfilmod;
  d.indexExt = f->ixtdsiz;
  d.indexMode = f->ifilmod;
  if (xcreblk != nullptr) d.large = (le::get32(xcreblk) & 0x40) != 0;
  for (int i = 0; i < f->dnumidx; ++i) {
    const CtIdx& x = f->ix[i];
    if (x.inumseg < 1 || x.inumseg > 7 || x.seg == nullptr) return false;
    IndexDesc id;
    id.keyLen = x.ikeylen;
    id.keyType = x.ikeytyp;
    id.dup = x.ikeydup != 0;
    for (int s = 0; s < x.inumseg; ++s) id.segs.push_back({x.seg[s].soffset, x.seg[s].slength, x.seg[s].segmode});
    if (!layoutOf(id, d.large).valid()) return false;
    d.indexes.push_back(std::move(id));
  }
  return true;
}

bool endsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

}  // namespace

// ---------------------------------------------------------------- FileDesc

std::string FileDesc::serialize() const {
  std::string s = "VRFD";
  le::append32(s, 1);
  le::append16(s, static_cast<uint16_t>(name.size()));
  s += name;
  le::append32(s, recLen);
  le::append32(s, dataExt);
  le::append32(s, static_cast<uint32_t>(dataMode));
  le::append32(s, indexExt);
  le::append32(s, static_cast<uint32_t>(indexMode));
  s.push_back(large ? 1 : 0);
  le::append16(s, static_cast<uint16_t>(indexes.size()));
  for (const IndexDesc& x : indexes) {
    le::append16(s, static_cast<uint16_t>(x.keyLen));
    le::append16(s, static_cast<uint16_t>(x.keyType));
    s.push_back(x.dup ? 1 : 0);
    s.push_back(static_cast<char>(x.segs.size()));
    for (const KeySegment& g : x.segs) {
      le::append16(s, static_cast<uint16_t>(g.offset));
      le::append16(s, static_cast<uint16_t>(g.length));
      le::append16(s, static_cast<uint16_t>(g.mode));
    }
  }
  return s;
}

bool FileDesc::parse(const std::string& bytes, FileDesc& out) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size(), pos = 0;
  auto need = [&](size_t k) { return n - pos >= k; };
  auto g16 = [&]() {
    uint16_t v = le::get16(p + pos);
    pos += 2;
    return v;
  };
  auto g32 = [&]() {
    uint32_t v = le::get32(p + pos);
    pos += 4;
    return v;
  };
  if (!need(10) || std::memcmp(p, "VRFD", 4) != 0) return false;
  pos = 4;
  if (g32() != 1) return false;
  uint16_t nameLen = g16();
  if (!need(nameLen + 21u)) return false;
  FileDesc d;
  d.name.assign(reinterpret_cast<const char*>(p + pos), nameLen);
  pos += nameLen;
  d.recLen = g32();
  d.dataExt = g32();
  d.dataMode = static_cast<int>(g32());
  d.indexExt = g32();
  d.indexMode = static_cast<int>(g32());
  d.large = p[pos++] != 0;
  if (!need(2)) return false;
  uint16_t count = g16();
  if (count > 64 || d.recLen == 0 || d.recLen > store::DataFile::kMaxRecordLength) return false;
  for (uint16_t i = 0; i < count; ++i) {
    if (!need(6)) return false;
    IndexDesc x;
    x.keyLen = g16();
    x.keyType = g16();
    x.dup = p[pos++] != 0;
    int segs = p[pos++];
    if (segs < 1 || segs > 7 || !need(static_cast<size_t>(segs) * 6)) return false;
    for (int s = 0; s < segs; ++s) {
      KeySegment g;
      g.offset = static_cast<int16_t>(g16());
      g.length = static_cast<int16_t>(g16());
      g.mode = static_cast<int16_t>(g16());
      x.segs.push_back(g);
    }
    if (!layoutOf(x, d.large).valid()) return false;
    d.indexes.push_back(std::move(x));
  }
  if (pos != n) return false;
  out = std::move(d);
  return true;
}

// ---------------------------------------------------------------- Instance

Instance::Instance(std::string name) : name_(std::move(name)) {}

Instance::~Instance() { closeAll(); }

int32_t Instance::fail(int code) {
  g.uerr_cod = static_cast<int16_t>(code);
  g.isam_err = static_cast<int16_t>(code);
  if (code == CT_IO || code == CT_NOSPACE) g.sysiocod = static_cast<int16_t>(store::lastSystemCode());
  return code;
}

void Instance::setPos(uint64_t pos) { high_ = static_cast<int32_t>(pos >> 32); }

uint64_t Instance::posArg(int32_t low) const {
  return (static_cast<uint64_t>(static_cast<uint32_t>(high_)) << 32) | static_cast<uint32_t>(low);
}

Slot* Instance::dataSlot(int datno) {
  if (datno < 0 || datno >= static_cast<int>(slots_.size())) return nullptr;
  Slot& s = slots_[static_cast<size_t>(datno)];
  return s.kind == Slot::Data && s.data ? &s : nullptr;
}

Slot* Instance::memberSlot(int keyno, Slot** owner) {
  if (keyno < 0 || keyno >= static_cast<int>(slots_.size())) return nullptr;
  Slot& s = slots_[static_cast<size_t>(keyno)];
  if (s.kind != Slot::Member || !s.idx) return nullptr;
  if (owner) *owner = s.owner >= 0 ? dataSlot(s.owner) : nullptr;
  return &s;
}

Context& Instance::ctx(int datno) {
  auto it = activeCtx_.find(datno);
  if (it != activeCtx_.end()) {
    auto c = contexts_.find(it->second);
    if (c != contexts_.end()) return c->second;
  }
  Context& c = contexts_[-(datno + 1)];
  c.datno = datno;
  return c;
}

int Instance::freeRun(int count, int start) const {
  if (count < 1) count = 1;
  for (int n = std::max(start, 1); n + count <= maxFiles_; ++n) {
    bool ok = true;
    for (int k = 0; k < count && ok; ++k) {
      size_t i = static_cast<size_t>(n + k);
      ok = i >= slots_.size() || slots_[i].kind == Slot::None;
    }
    if (ok) return n;
  }
  return -1;
}

void Instance::joinTransaction(Slot& s) {
  if (!txn_ || !txn_->active()) return;
  if (s.data && (s.mode & kModeTran)) s.data->setTransaction(txn_.get());
  if (s.idx && s.idx->file && (s.idx->mode & kModeTran || s.mode & kModeTran)) s.idx->file->setTransaction(txn_.get());
}

std::string Instance::resolve(const std::string& name, const char* ext) const {
  std::string p = name;
  std::replace(p.begin(), p.end(), '\\', '/');
  // A drive letter names the folder its VRX_DRIVE_<letter> variable maps it
  // to, as every other file access of the program does; an unmapped drive
  // has no path (the open fails as not found).
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])) != 0) {
    char var[] = "VRX_DRIVE_X";
    var[10] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    const char* root = std::getenv(var);
    if (root == nullptr || *root == '\0') return std::string();
    std::string rest = p.substr(2);
    if (!rest.empty() && rest[0] != '/') rest.insert(rest.begin(), '/');
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    p = r + rest;
  }
  if (ext != nullptr && !endsWithNoCase(p, ext)) p += ext;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return p;
  // Find each component whatever the case of its name.
  std::string out;
  size_t pos = 0;
  if (!p.empty() && p[0] == '/') {
    out = "/";
    pos = 1;
  }
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    std::string comp = p.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    std::string dir = out.empty() ? "." : out;
    std::string found = comp;
    std::string probe = (out.empty() ? "" : (out == "/" ? "/" : out + "/")) + comp;
    if (!comp.empty() && ::stat(probe.c_str(), &st) != 0) {
      if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
          if (strcasecmp(e->d_name, comp.c_str()) == 0) {
            found = e->d_name;
            break;
          }
        }
        ::closedir(d);
      }
    }
    if (out.empty()) out = found;
    else if (out == "/") out += found;
    else out += "/" + found;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return out;
}

std::string Instance::indexPathBeside(const std::string& dataPath) const {
  std::string stem = dataPath;
  if (endsWithNoCase(stem, ".dat")) stem.resize(stem.size() - 4);
  return resolve(stem, ".idx");
}

// ---------------------------------------------------------------- dispatch

// A gate call runs in three phases: the error values are cleared and the
// arguments made safe to read, an uninitialised engine refuses everything
// but start-up, and the function number is handed to the group of
// functions it belongs to (the groups follow GATE.md's tables). Exceptions
// from below become result numbers here, never leave the gate.
int32_t Instance::call(int32_t fn, CtArgs* a) {
  g.uerr_cod = 0;
  g.isam_err = 0;
  g.sysiocod = 0;
  static CtArgs none{};
  if (a == nullptr) a = &none;
  if (!initialised_ && fn != 12655 && fn != 28) return fail(CT_NOINST);
  try {
    return dispatch(fn, *a);
  } catch (const std::bad_alloc&) {
    return fail(CT_NOMEM);
  } catch (...) {
    return fail(CT_INTERNAL);
  }
}

int32_t Instance::dispatch(int32_t fn, CtArgs& a) {
  using Group = std::optional<int32_t> (Instance::*)(int32_t, CtArgs&);
  static constexpr Group groups[] = {&Instance::callStartup, &Instance::callFiles,    &Instance::callContexts,
                                     &Instance::callRecords, &Instance::callSearches, &Instance::callKeys,
                                     &Instance::callItems,   &Instance::callTransactions};
  for (Group group : groups) {
    if (std::optional<int32_t> r = (this->*group)(fn, a)) return *r;
  }
  return fail(CT_BADFUNC);
}

std::optional<int32_t> Instance::callStartup(int32_t fn, CtArgs& a) {
  const int32_t* i = a.i;
  switch (fn) {
    case 12655: return init(&a);
    case 8457: return closeAll();
    case 9864: stateBits_ = i[1] == 2 ? (stateBits_ | static_cast<uint32_t>(i[0])) : static_cast<uint32_t>(i[0]); return 0;
    case 28: return registerCallback(reinterpret_cast<CtRebuildCallback>(a.p[0]), i[0]);
    // server-only operations: there is no server
    case 9899: case 8307: case 10263: case 10264: case 8217: case 10455: return fail(CT_NOSRV);
    case 8221: return flush(i[0]);
    default: return std::nullopt;
  }
}

std::optional<int32_t> Instance::callFiles(int32_t fn, CtArgs& a) {
  const int32_t* i = a.i;
  void* const* p = a.p;
  switch (fn) {
    case 8543: return createPair(static_cast<CtIfil*>(p[0]), static_cast<const uint8_t*>(p[1]), true);
    case 8548: return storeDesc(static_cast<CtIfil*>(p[0]), static_cast<const uint8_t*>(p[1]));
    case 8545: {  // 0 with the number in tfilno, or the result number
      auto* f = static_cast<CtIfil*>(p[0]);
      if (f == nullptr || f->pfilnam == nullptr) return fail(CT_KMIN);
      return openPair(f->pfilnam, f->dfilno, f->dfilmod, f, static_cast<const uint8_t*>(p[1])) < 0 ? g.uerr_cod : 0;
    }
    case 9156:
      if (p[0] == nullptr) {
        fail(CT_KMIN);
        return -1;
      }
      return openPair(static_cast<const char*>(p[0]), i[0], i[1], nullptr, nullptr);
    case 352: return closePair(i[0]);
    case 8394: return p[0] ? lowOpen(i[0], static_cast<const char*>(p[0]), i[1]) : fail(CT_KMIN);
    case 12: return lowClose(i[0]);
    case 8393: {
      int n = freeRun(i[0]);
      if (n < 0) {
        fail(CT_FNUM);
        return -1;
      }
      return n;
    }
    case 8333: return createIndexFile(&a);
    case 8542: return rebuild(static_cast<CtIfil*>(p[0]), static_cast<const uint8_t*>(p[1]));
    default: return std::nullopt;
  }
}

std::optional<int32_t> Instance::callContexts(int32_t fn, CtArgs& a) {
  const int32_t* i = a.i;
  switch (fn) {
    case 982: return openContext(i[0]);
    case 8475: return switchContext(i[0]);
    case 8476: return closeContext(i[0]);
    case 8455:
      if (i[0] < 1 || i[0] > 1000) return fail(CT_NSET);
      curSet_ = i[0];
      return 0;
    default: return std::nullopt;
  }
}

std::optional<int32_t> Instance::callRecords(int32_t fn, CtArgs& a) {
  const int32_t* i = a.i;
  void* const* p = a.p;
  switch (fn) {
    case 296: return addRecord(i[0], static_cast<const uint8_t*>(p[0]), 0);
    case 1400: return addRecord(i[0], static_cast<const uint8_t*>(p[0]), static_cast<uint32_t>(i[1]));
    case 297: return rewriteRecord(i[0], static_cast<const uint8_t*>(p[0]), 0);
    case 1401: return rewriteRecord(i[0], static_cast<const uint8_t*>(p[0]), static_cast<uint32_t>(i[1]));
    case 261: case 264: return deleteRecord(i[0]);
    case 2350: return reread(i[0], static_cast<uint8_t*>(p[0]), nullptr, false);
    case 1461: return currentLength(i[0]);
    case 3450: {
      int32_t len = i[1];
      return reread(i[0], static_cast<uint8_t*>(p[0]), &len, true);
    }
    case 258: return dataSlot(i[0]) ? 0 : fail(CT_FNOTOPEN);
    default: return std::nullopt;
  }
}

std::optional<int32_t> Instance::callSearches(int32_t fn, CtArgs& a) {
  const int32_t* i = a.i;
  void* const* p = a.p;
  auto* key = static_cast<const uint8_t*>(p[0]);
  switch (fn) {
    case 338: case 339: case 340: case 341: case 342:
      return search(i[0], fn - 338, key, static_cast<uint8_t*>(p[1]), nullptr, false);
    case 325: case 326: case 327: case 328: case 329:
      return search(i[0], fn - 325, key, static_cast<uint8_t*>(p[1]), static_cast<int32_t*>(p[2]), true);
    case 2348: return step(i[0], 0, static_cast<uint8_t*>(p[0]), nullptr, false);
    case 2349: return step(i[0], 1, static_cast<uint8_t*>(p[0]), nullptr, false);
    case 2346: return step(i[0], 2, static_cast<uint8_t*>(p[0]), nullptr, false);
    case 2347: return step(i[0], 3, static_cast<uint8_t*>(p[0]), nullptr, false);
    case 2410: return step(i[0], 0, static_cast<uint8_t*>(p[0]), static_cast<int32_t*>(p[1]), true);
    case 2411: return step(i[0], 1, static_cast<uint8_t*>(p[0]), static_cast<int32_t*>(p[1]), true);
    case 2408: return step(i[0], 2, static_cast<uint8_t*>(p[0]), static_cast<int32_t*>(p[1]), true);
    case 2409: return step(i[0], 3, static_cast<uint8_t*>(p[0]), static_cast<int32_t*>(p[1]), true);
    case 2420: return nextRun(i[0], i[1] != 0, static_cast<uint8_t*>(p[0]), static_cast<int32_t*>(p[1]));
    case 336: case 337:
      return setStep(i[0], fn - 336, key, i[1], static_cast<uint8_t*>(p[1]), nullptr, false);
    case 311: case 312:
      return setStep(i[0], fn - 311, key, i[1], static_cast<uint8_t*>(p[1]), static_cast<int32_t*>(p[2]), true);
    case 2351: return setStep(i[0], 2, nullptr, 0, static_cast<uint8_t*>(p[0]), nullptr, false);
    case 2352: return setStep(i[0], 3, nullptr, 0, static_cast<uint8_t*>(p[0]), nullptr, false);
    case 2412: return setStep(i[0], 2, nullptr, 0, static_cast<uint8_t*>(p[0]), static_cast<int32_t*>(p[1]), true);
    case 2413: return setStep(i[0], 3, nullptr, 0, static_cast<uint8_t*>(p[0]), static_cast<int32_t*>(p[1]), true);
    default: return std::nullopt;
  }
}

std::optional<int32_t> Instance::callKeys(int32_t fn, CtArgs& a) {
  const int32_t* i = a.i;
  void* const* p = a.p;
  switch (fn) {
    case 667: return keyLookup(i[0], 0, static_cast<const uint8_t*>(p[0]), static_cast<uint8_t*>(p[1]));
    case 17047: return keyLookup(i[0], 3, static_cast<const uint8_t*>(p[0]), static_cast<uint8_t*>(p[1]));
    case 17048: return keyLookup(i[0], 4, static_cast<const uint8_t*>(p[0]), static_cast<uint8_t*>(p[1]));
    case 642: return indexAdd(i[0], static_cast<const uint8_t*>(p[0]), i[1]);
    case 644: return indexDelete(i[0], static_cast<const uint8_t*>(p[0]), i[1]);
    case 3517: return formKeyGate(i[0], static_cast<const uint8_t*>(p[0]), i[1], static_cast<uint8_t*>(p[1]));
    case 926: return currentPosition(i[0]);
    case 716: return lockAt(i[0], i[1], i[2]);
    case 672: return activeRecords(i[0]);
    case 673: return indexEntries(i[0]);
    case 724: return countRange(i[0], static_cast<const uint8_t*>(p[0]), static_cast<const uint8_t*>(p[1]));
    case 674: return lastSerial(i[0]);
    default: return std::nullopt;
  }
}

std::optional<int32_t> Instance::callItems(int32_t fn, CtArgs& a) {
  const int32_t* i = a.i;
  void* const* p = a.p;
  switch (fn) {
    case 682: return fileItem(i[0], i[1]);
    case 728: return setHeader(i[0], i[1], i[2]);
    case 1: return setMode(i[0], i[1]);
    case 565: return putSchema(i[0], static_cast<const CtDodaEntry*>(p[0]), i[1]);
    case 3767: return getSchema(i[0], static_cast<uint8_t*>(p[0]), i[1]);
    case 4022: return getDesc(i[0], static_cast<uint8_t*>(p[0]), i[1]);
    case 293: return putCondition(i[0], static_cast<const char*>(p[0]));
    case 4025: return getCondition(i[0], static_cast<char*>(p[0]), i[1]);
    case 1702: return readResource(i[0], i[1], static_cast<uint8_t*>(p[0]), i[4], i[5]);
    case 1150: return writeResource(i[0], static_cast<const uint8_t*>(p[0]), i[1], false);
    case 1149: return writeResource(i[0], static_cast<const uint8_t*>(p[0]), i[1], true);
    default: return std::nullopt;
  }
}

std::optional<int32_t> Instance::callTransactions(int32_t fn, CtArgs& a) {
  switch (fn) {
    case 8867: return begin();
    case 8205: return commit(false);
    case 8223: return commit(true);
    case 8399: return savePoint();
    case 8206: return rollback(a.i[0]);
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------- contexts, counts

int32_t Instance::openContext(int datno) {
  if (!dataSlot(datno)) {
    fail(CT_FNOTOPEN);
    return -1;
  }
  int n = nextCtx_++;
  Context c;
  c.datno = datno;
  contexts_[n] = c;
  return n;
}

int32_t Instance::switchContext(int number) {
  auto it = contexts_.find(number);
  if (number <= 0 || it == contexts_.end()) return fail(CT_NCTX);
  activeCtx_[it->second.datno] = number;
  return 0;
}

int32_t Instance::closeContext(int number) {
  auto it = contexts_.find(number);
  if (number <= 0 || it == contexts_.end()) return fail(CT_NCTX);
  auto active = activeCtx_.find(it->second.datno);
  if (active != activeCtx_.end() && active->second == number) activeCtx_.erase(active);
  contexts_.erase(it);
  return 0;
}

int32_t Instance::currentLength(int datno) {
  Slot* s = dataSlot(datno);
  if (!s) {
    fail(CT_FNOTOPEN);
    return 0;
  }
  Context& c = ctx(datno);
  if (c.cur == 0) {
    fail(CT_NCUR);
    return 0;
  }
  uint32_t len = 0;
  store::Result r = s->data->recordLengthAt(c.cur, len);
  if (r != store::Result::Ok) {
    fail(mapResult(r));
    return 0;
  }
  return static_cast<int32_t>(len);
}

int32_t Instance::currentPosition(int datno) {
  if (!dataSlot(datno)) {
    fail(CT_FNOTOPEN);
    return 0;
  }
  Context& c = ctx(datno);
  if (c.cur == 0) {
    fail(CT_ICUR);
    return 0;
  }
  setPos(c.cur);
  return static_cast<int32_t>(static_cast<uint32_t>(c.cur));
}

int32_t Instance::activeRecords(int datno) {
  Slot* s = dataSlot(datno);
  if (!s) {
    fail(CT_FNOTOPEN);
    return 0;
  }
  return static_cast<int32_t>(s->data->recordCount());
}

int32_t Instance::indexEntries(int keyno) {
  Slot* s = memberSlot(keyno, nullptr);
  if (!s) {
    fail(CT_BADKEY);
    return 0;
  }
  uint64_t n = 0;
  store::Result r = s->idx->file->count(static_cast<uint32_t>(s->member), n);
  if (r != store::Result::Ok) {
    fail(mapResult(r));
    return 0;
  }
  return static_cast<int32_t>(n);
}

int32_t Instance::lastSerial(int datno) {
  Slot* s = dataSlot(datno);
  if (!s) {
    fail(CT_FNOTOPEN);
    return 0;
  }
  return static_cast<int32_t>(s->data->serial());
}

// ---------------------------------------------------------------- start-up

int32_t Instance::init(CtArgs* a) {
  if (initialised_) return fail(CT_INITED);
  const char* server = static_cast<const char*>(a->p[2]);
  if (server != nullptr && server[0] != '\0') return fail(CT_NOSRV);
  int files = a->i[1];
  if (files < 1 || files > 32767) files = 1019;
  maxFiles_ = files;
  slots_.clear();
  slots_.resize(static_cast<size_t>(maxFiles_));
  initialised_ = true;
  return 0;
}

int32_t Instance::closeAll() {
  if (txn_) {
    if (txn_->active()) txn_->abort();
    for (Slot& s : slots_) {
      if (s.data) s.data->setTransaction(nullptr);
      if (s.idx && s.idx->file) s.idx->file->setTransaction(nullptr);
    }
    txn_.reset();
  }
  int result = 0;
  for (size_t n = 0; n < slots_.size(); ++n) {
    Slot& s = slots_[n];
    if (s.kind == Slot::Data) {
      s.data->unlockAll();
      store::Result r = s.data->close();
      if (r != store::Result::Ok && result == 0) result = mapResult(r);
    }
    if (s.idx && s.idx->file && s.idx->file->isOpen()) {
      store::Result r = s.idx->file->close();
      if (r != store::Result::Ok && result == 0) result = mapResult(r);
    }
  }
  slots_.clear();
  contexts_.clear();
  activeCtx_.clear();
  resourceLocks_.clear();
  sets_ = {};
  curSet_ = 0;
  initialised_ = false;
  return result ? fail(result) : 0;
}

int32_t Instance::releaseHandles() {
  // The engine keeps no handles beyond the open files; nothing to give back.
  return 0;
}

int32_t Instance::registerCallback(CtRebuildCallback cb, int step) {
  callback_ = cb;
  callbackStep_ = step > 0 ? step : 100;
  return 0;
}

void Instance::report(uint32_t counter, char event, const std::string& msg) {
  if (callback_) callback_(counter, event, msg.c_str());
}

void Instance::reportKeptTail(const store::DataFile& df) {
  const store::DataCheckReport& at = df.repairedAtOpen();
  if (at.keptTailBytes != 0) {
    std::string text = "Data file " + df.path() + ": " + std::to_string(at.keptTailBytes) +
                       " bytes past its end of file kept, not cut off";
    text += at.keptTailPath.empty() ? "." : " (copied to " + at.keptTailPath + ").";
    report(1, 'l', text + "\r\n");
  }
  reportKeptCut(df.path(), at);
}

void Instance::reportKeptCut(const std::string& path, const store::DataCheckReport& rep) {
  if (rep.keptAsideBytes != 0)
    report(1, 'l', "Data file " + path + ": " + std::to_string(rep.keptAsideBytes) +
                       " bytes of damaged records set aside (copied to " + rep.keptCutPath + ").\r\n");
  if (rep.keptCutBytes != 0)
    report(1, 'l', "Data file " + path + ": " + std::to_string(rep.keptCutBytes) +
                       " bytes cut off at its end (copied to " + rep.keptCutPath + ").\r\n");
  if (!rep.takenOut.empty())
    report(static_cast<uint32_t>(rep.takenOut.size()), 'l',
           "Data file " + path + ": " + std::to_string(rep.takenOut.size()) +
               " records whose add was never answered taken out, their unique key held by answered ones (" +
               std::to_string(rep.keptTakenOutBytes) + " bytes copied to " + rep.keptCutPath + ").\r\n");
  if (rep.marksRepaired != 0)
    report(1, 'l', "Data file " + path + ": " + std::to_string(rep.marksRepaired) +
                       " records with an unknown mark byte kept, their keys put right.\r\n");
}

void Instance::reportLeftOut(const std::string& indexPath, const store::RebuildReport& rep) {
  std::vector<uint64_t> listed(rep.duplicatesRejected.size(), 0);
  for (auto [m, pos] : rep.rejected) {
    if (m < listed.size()) ++listed[m];
    report(1, 'l', "Index file " + indexPath + ": index #" + std::to_string(m + 1) +
                       ": duplicate key, record at position " + std::to_string(pos) + " left out.\r\n");
  }
  for (size_t m = 0; m < rep.duplicatesRejected.size(); ++m)
    if (rep.duplicatesRejected[m] > listed[m])
      report(static_cast<uint32_t>(rep.duplicatesRejected[m] - listed[m]), 'l',
             "Index file " + indexPath + ": index #" + std::to_string(m + 1) + ": " +
                 std::to_string(rep.duplicatesRejected[m]) + " records with duplicate keys left out in all.\r\n");
}

int32_t Instance::flush(int fileno) {
  if (fileno == -1) {
    // Every file is flushed; the first failure is the answer.
    store::Result first = store::Result::Ok;
    auto keep = [&](store::Result r) {
      if (first == store::Result::Ok) first = r;
    };
    for (Slot& s : slots_) {
      if (s.data) keep(s.data->flush());
      if (s.idx && s.idx->file && s.kind == Slot::Data) keep(s.idx->file->flush());
      if (s.kind == Slot::Member && s.owner < 0 && s.member == 0) keep(s.idx->file->flush());
    }
    return first == store::Result::Ok ? 0 : fail(mapResult(first));
  }
  if (fileno < 0 || fileno >= static_cast<int>(slots_.size())) return fail(CT_FNUM);
  Slot& s = slots_[static_cast<size_t>(fileno)];
  store::Result r = store::Result::Ok;
  if (s.kind == Slot::Data) r = s.data->flush();
  else if (s.kind == Slot::Member) r = s.idx->file->flush();
  else return fail(CT_FNOTOPEN);
  return r == store::Result::Ok ? 0 : fail(mapResult(r));
}

// ---------------------------------------------------------------- files

int32_t Instance::createPair(CtIfil* ifil, const uint8_t* xcreblk, bool keepOpen) {
  FileDesc d;
  if (!descFromIfil(ifil, xcreblk, d)) return fail(CT_KMIN);
  if (d.recLen == 0) return fail(CT_RLEN);
  std::string dataPath = resolve(d.name, ".dat");
  std::string idxPath = resolve(d.name, ".idx");
  store::DataFileShape shape;
  shape.recordLength = d.recLen;
  shape.variableLength = (d.dataMode & kModeVariable) != 0;
  shape.largeFile = d.large;
  shape.extensionSize = d.dataExt;
  shape.fileMode = static_cast<uint16_t>(d.dataMode);
  // A create that fails at a later step (the folder check among them)
  // takes back the very files it made, by their identity, and leaves
  // nothing half made: no data file without its description, no index
  // without its data file. Another's file put at either name is kept.
  store::FileId madeData, madeIndex;
  auto undo = [&] {
    // The index's lock file goes only with the index this call made.
    if (madeIndex.known() && store::removeMadeFile(idxPath, madeIndex) == store::Result::Ok)
      store::removeIndexFile(idxPath);
    store::removeMadeFile(dataPath, madeData);
  };
  store::Result r = store::DataFile::create(dataPath, shape, &madeData);
  if (r != store::Result::Ok) return fail(mapResult(r));
  if (!d.indexes.empty()) {
    std::vector<store::KeyShape> keys;
    for (const IndexDesc& x : d.indexes) {
      KeyLayout k = layoutOf(x, d.large);
      keys.push_back({static_cast<uint16_t>(k.partLen()), k.duplicates, static_cast<uint8_t>(d.large ? 8 : 4)});
    }
    r = store::IndexFile::create(idxPath, keys, &madeIndex);
    if (r != store::Result::Ok) {
      madeIndex = {};  // a failed create has taken back what it made
      undo();
      return fail(mapResult(r));
    }
  }
  {
    // Keep the description inside the data file at once.
    store::DataFile df;
    r = df.open(dataPath, store::kExclusive);
    if (r == store::Result::Ok) r = df.addResource(kResDesc, 1, "", d.serialize());
    if (r == store::Result::Ok) r = df.close();
    else df.close();
    if (r != store::Result::Ok) {
      undo();
      return fail(mapResult(r));
    }
  }
  if (!keepOpen) return 0;
  if (openPair(d.name, ifil->dfilno, d.dataMode, ifil, xcreblk) >= 0) return 0;
  const int32_t failed = g.uerr_cod;
  undo();
  return fail(failed);
}

int32_t Instance::storeDesc(CtIfil* ifil, const uint8_t* xcreblk) {
  FileDesc d;
  if (!descFromIfil(ifil, xcreblk, d)) return fail(CT_KMIN);
  std::string dataPath = resolve(d.name, ".dat");
  std::string bytes = d.serialize();
  for (Slot& s : slots_) {
    if (s.kind == Slot::Data && s.data->path() == dataPath) {
      store::Result r = s.data->updateResource(kResDesc, 1, "", bytes);
      if (r == store::Result::NotFound) r = s.data->addResource(kResDesc, 1, "", bytes);
      return r == store::Result::Ok ? 0 : fail(mapResult(r));
    }
  }
  store::DataFile df;
  store::Result r = df.open(dataPath, store::kExclusive);
  if (r == store::Result::Ok) {
    r = df.updateResource(kResDesc, 1, "", bytes);
    if (r == store::Result::NotFound) r = df.addResource(kResDesc, 1, "", bytes);
    store::Result c = df.close();
    if (r == store::Result::Ok) r = c;
  }
  return r == store::Result::Ok ? 0 : fail(mapResult(r));
}

// Opens a data file with its indexes. With ifil the description given is
// used (and ifil->tfilno set); without, the description stored in the file.
// Returns the data file number, or -1 with the error values set.
int32_t Instance::openPair(const std::string& name, int wantNo, int mode, CtIfil* ifil, const uint8_t* xcreblk) {
  bool recover = false;
  int32_t datno = openPairOnce(name, wantNo, mode, ifil, xcreblk, &recover);
  if (!recover) return datno;
  // A read-only open cannot repair: a writing open repairs the data file and
  // rebuilds the indexes (or answers why it cannot), then the read-only open
  // is made again.
  int32_t w = openPairOnce(name, wantNo, (mode & ~kModeReadOnly) | kModeShared, ifil, xcreblk, nullptr);
  if (w < 0) {
    // The answer stays the writing open's; the log says why a read-only
    // open needed one.
    const int err = g.uerr_cod;
    report(1, 'l', "Data file " + resolve(name, ".dat") +
                       ": a writer left it unfinished (killed, or its indexes behind their data); it needs a "
                       "repair that only a user who may write it can make, and the open to repair it was "
                       "refused (" + std::to_string(err) + ": " + ctResultText(err) + ").\r\n");
    return -1;
  }
  if (closePair(w) != 0) return -1;
  return openPairOnce(name, wantNo, mode, ifil, xcreblk, nullptr);
}

int32_t Instance::openPairOnce(const std::string& name, int wantNo, int mode, CtIfil* ifil,
                               const uint8_t* xcreblk, bool* recover) {
  FileDesc given;
  if (ifil != nullptr && !descFromIfil(ifil, xcreblk, given)) { fail(CT_KMIN); return -1; }
  std::string dataPath = resolve(name, ".dat");
  for (const Slot& s : slots_) {
    if (s.kind == Slot::Data && s.data->path() == dataPath) { fail(CT_FUSE); return -1; }
  }
  auto df = std::make_unique<store::DataFile>();
  unsigned flags = (mode & (kModeShared | kModeReadOnly)) ? store::kShared : store::kExclusive;
  if (mode & kModeReadOnly) flags |= store::kReadOnly;
  // The first writer keeps others out until its indexes are checked (and
  // rebuilt after a crash), so nobody joins an index about to be replaced.
  else flags |= store::kHoldNewUsers;
  store::Result r = df->open(dataPath, flags);
  if (r != store::Result::Ok) { fail(mapResult(r)); return -1; }
  reportKeptTail(*df);
  if (recover != nullptr && df->needsRecovery()) {
    df->close();
    *recover = true;
    return -1;
  }
  FileDesc d;
  if (ifil != nullptr) {
    d = given;
  } else {
    std::string bytes;
    r = df->readResource(kResDesc, 1, bytes);
    if (r == store::Result::NotFound) { fail(CT_FCRP); return -1; }
    if (r != store::Result::Ok) { fail(mapResult(r)); return -1; }
    if (!FileDesc::parse(bytes, d)) { fail(CT_FCRP); return -1; }
  }
  if (d.recLen != df->recordLength()) { fail(CT_FCRP); return -1; }
  int members = static_cast<int>(d.indexes.size());
  int datno = wantNo;
  if (datno < 0) datno = freeRun(members + 1);
  if (datno < 0 || datno + members >= maxFiles_) { fail(CT_FNUM); return -1; }
  for (int k = 0; k <= members; ++k) {
    if (slots_[static_cast<size_t>(datno + k)].kind != Slot::None) { fail(CT_FOPN); return -1; }
  }
  Slot& s = slots_[static_cast<size_t>(datno)];
  s = Slot{};
  s.kind = Slot::Data;
  s.data = std::move(df);
  s.desc = d;
  s.mode = mode;
  s.firstMember = datno + 1;
  s.memberCount = members;
  {
    std::string schema;
    if (s.data->readResource(kResSchema, 1, schema) == store::Result::Ok) {
      auto parsed = Schema::parse(reinterpret_cast<const uint8_t*>(schema.data()), schema.size());
      if (!parsed) {
        s = Slot{};
        fail(CT_SCHEMA);
        return -1;
      }
      s.schema = *parsed;
      s.hasSchema = true;
    }
  }
  if (members == 0 && ifil != nullptr) {
    // Opened alone: the stored description says where the serial numbers lie.
    std::string bytes;
    FileDesc stored;
    if (s.data->readResource(kResDesc, 1, bytes) == store::Result::Ok && FileDesc::parse(bytes, stored))
      s.serialSegs = serialSegments(stored);
  }
  if (members > 0) {
    // The index file lies beside the data file under the data file's own
    // name, whatever name the description was stored with (a file pair
    // renamed together keeps opening).
    int32_t rc = openIndexes(s, datno, indexPathBeside(dataPath));
    bool recovering = false;
    if (rc == 0 && (mode & kModeReadOnly) && recover != nullptr && s.idx->file->needsRebuild()) {
      recovering = true;
      rc = CT_FCRP;
    }
    if (rc == 0 && !(mode & kModeReadOnly) && (s.data->recoveredAfterCrash() || s.idx->file->needsRebuild()))
      rc = rebuildAtOpen(s);
    if (rc == 0 && !(mode & kModeReadOnly) && s.data->firstUser()) rc = checkEntryCounts(s);
    if (rc == 0 && !(mode & kModeReadOnly)) rc = relistWaiting(s);
    if (rc != 0) {
      if (s.idx && s.idx->file) s.idx->file->close();
      for (int m = 0; m < members; ++m) slots_[static_cast<size_t>(datno + 1 + m)] = Slot{};
      s.data->close();
      s = Slot{};
      if (recovering) {
        *recover = true;
        return -1;
      }
      fail(rc);
      return -1;
    }
  }
  s.data->admitOthers();
  joinTransaction(s);
  if (ifil != nullptr) ifil->tfilno = static_cast<int16_t>(datno);
  return datno;
}

int32_t Instance::openIndexes(Slot& s, int datno, const std::string& idxPath) {
  auto set = std::make_shared<IndexSet>();
  set->file = std::make_unique<store::IndexFile>();
  set->mode = s.desc.indexMode;
  // A read-only open is always shared, and only reads the index.
  unsigned flags = (s.mode & (kModeShared | kModeReadOnly)) ? store::kShared : store::kExclusive;
  if (s.mode & kModeReadOnly) flags |= store::kReadOnly;
  store::Result r = set->file->open(idxPath, flags);
  if (r != store::Result::Ok) return mapResult(r);
  int members = static_cast<int>(s.desc.indexes.size());
  if (static_cast<int>(set->file->keyCount()) < members) return CT_FCRP;
  for (int m = 0; m < members; ++m) {
    KeyLayout k = layoutOf(s.desc.indexes[static_cast<size_t>(m)], s.desc.large);
    store::KeyShape ks = set->file->keyShape(static_cast<uint32_t>(m));
    if (ks.keyLength != k.partLen() || ks.duplicates != k.duplicates) return CT_FCRP;
    set->layouts.push_back(k);
    std::string text;
    std::unique_ptr<CondExpr> cond;
    if (s.data->readResource(kResCond, static_cast<uint32_t>(m), text) == store::Result::Ok && !text.empty()) {
      int err = 0;
      cond = CondExpr::compile(text, s.schema, &err);
      if (!cond) return CT_FCRP;
    }
    set->conds.push_back(std::move(cond));
    set->condTexts.push_back(text);
  }
  s.idx = set;
  for (int m = 0; m < members; ++m) {
    Slot& ms = slots_[static_cast<size_t>(datno + 1 + m)];
    ms = Slot{};
    ms.kind = Slot::Member;
    ms.idx = set;
    ms.owner = datno;
    ms.member = m;
    ms.mode = s.desc.indexMode;
  }
  return 0;
}

// The data file was not closed cleanly (a crash outside a transaction may
// have left records without their keys), or the index knows it is behind
// (a lost batch): the indexes are rebuilt before the open returns, so that
// no search misses a record the data file holds. The index is marked first,
// so that a rebuild cut short is done again by the next open.
int32_t Instance::rebuildAtOpen(Slot& s, bool behind) {
  store::IndexFile& f = *s.idx->file;
  store::Result r = !behind || f.needsRebuild() ? store::Result::Ok : f.markNeedsRebuild();
  if (r != store::Result::Ok) return mapResult(r);
  std::vector<store::KeyShape> keys;
  for (uint32_t m = 0; m < f.keyCount(); ++m) keys.push_back(f.keyShape(m));
  std::string idxPath = f.path();
  unsigned flags = (s.mode & kModeShared) ? store::kShared : store::kExclusive;
  r = f.close();
  if (r != store::Result::Ok && r != store::Result::NoSpace && r != store::Result::Corrupt &&
      r != store::Result::IoError)
    return mapResult(r);
  const IndexSet& set = *s.idx;
  const size_t fixedLen = s.desc.recLen;
  store::RecordKeyFormer former = [&](store::Pos, std::string_view rec, const bool* wanted, uint8_t* const* out,
                                      bool* inIndex) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
    for (uint32_t m = 0; m < keys.size(); ++m) {
      if (!wanted[m]) continue;
      inIndex[m] = false;
      if (m >= set.layouts.size()) continue;
      if (set.conds[m] && !set.conds[m]->matches(p, rec.size(), fixedLen)) continue;
      const KeyLayout& k = set.layouts[m];
      if (!formKey(k, p, rec.size(), fixedLen, out[m])) continue;
      toEngineForm(k, out[m]);
      inIndex[m] = true;
    }
    return store::Result::Ok;
  };
  store::RebuildReport rebuilt;
  r = store::rebuildIndexFile(*s.data, idxPath, keys, former, {}, &rebuilt);
  reportKeptCut(s.data->path(), rebuilt.data);
  if (r == store::Result::Ok) reportLeftOut(idxPath, rebuilt);
  store::Result o = f.open(idxPath, flags);
  if (!behind && (r == store::Result::NoSpace || r == store::Result::FileFull) && o == store::Result::Ok) {
    // Only a put-back was due: the index as it was serves as before.
    reportNotPutBack(f);
    return 0;
  }
  if (r == store::Result::Ok) r = o;
  return r == store::Result::Ok ? 0 : mapResult(r);
}

// The first writing user writes such an index anew, which lists them all;
// one that joins others (a read-only user first, who cannot) or finds no
// room for it lists them in place, so that no add takes a key an unlisted
// one carries. A waiting record is one that a unique key number it forms a
// key for does not hold (its key is another's, or free until the next
// first writer puts it back). A record another user is adding meanwhile
// may be taken for one: that blocks nothing its own key does not.
int32_t Instance::relistWaiting(Slot& s) {
  store::IndexFile& f = *s.idx->file;
  uint64_t waiting = 0;
  if (f.recordsWaiting(waiting).size() >= waiting) return 0;
  std::vector<store::Pos> found;
  store::Result failed = store::Result::Ok;
  std::string rec;
  std::vector<std::string> keys;
  std::vector<bool> in;
  store::Result r = s.data->scan([&](store::Pos p, std::string_view bytes) {
    rec.assign(bytes);
    if (!recordKeys(s, rec, p, keys, in)) return true;
    for (size_t m = 0; m < keys.size(); ++m) {
      if (!in[m] || s.idx->layouts[m].duplicates) continue;
      store::IndexEntry e;
      const store::Result fr = f.find(static_cast<uint32_t>(m), store::FindMode::Equal, keys[m], e);
      if (fr == store::Result::NotFound || (fr == store::Result::Ok && e.pos != p)) {
        found.push_back(p);
        break;
      }
      if (fr != store::Result::Ok) {
        failed = fr;
        return false;
      }
    }
    return true;
  });
  if (r == store::Result::Ok) r = failed;
  if (r != store::Result::Ok) return mapResult(r);
  // Listed for this open whatever the index takes; one that could not be
  // written is found again by the next writing open.
  r = f.listWaiting(found);
  if (r != store::Result::Ok)
    report(1, 'l', "Index file " + f.path() + ": the " + std::to_string(found.size()) +
                       " records found waiting for a unique key could not be listed in it (" +
                       store::resultName(r) + "); each writing open finds them again.\r\n");
  return 0;
}

void Instance::reportNotPutBack(const store::IndexFile& f) {
  uint64_t waiting = 0;
  f.recordsWaiting(waiting);
  report(1, 'l', "Index file " + f.path() + ": " + std::to_string(waiting) +
                     " records waiting for a unique key not put back for want of room on the disk; a later "
                     "writing open puts them back.\r\n");
}

// A look for an index out of step with its data file (damage LMDB cannot
// see, keys lost outside the engine): the entry counts against the record
// count the data file keeps in its header, then every entry's position
// against the records a walk of the data file finds (a changed byte of a
// stored position would name no record, or another one).
int32_t Instance::checkEntryCounts(Slot& s) {
  store::IndexFile& f = *s.idx->file;
  const uint64_t records = s.data->recordCount();
  for (uint32_t m = 0; m < s.idx->layouts.size(); ++m) {
    if (s.idx->conds[m]) continue;
    uint64_t n = 0;
    store::Result r = f.count(m, n);
    if (r != store::Result::Ok) return mapResult(r);
    if (n + f.recordsLeftOut(m) != records) return rebuildAtOpen(s);
  }
  // A record left out of a unique key number for another's key goes back
  // in once the key is free: the rebuild then puts it in. An index that
  // lists fewer of them than wait (written by an earlier build) is written
  // anew too, which lists them all. Nothing is behind: without room for it
  // the index serves as it is, and a later writing open does it.
  uint64_t waiting = 0;
  const std::vector<store::Pos>& listed = f.recordsWaiting(waiting);
  bool putBack = waiting > listed.size();
  for (size_t w = 0; w < listed.size() && !putBack; ++w) {
    const store::Pos p = listed[w];
    std::string rec;
    std::vector<std::string> keys;
    std::vector<bool> in;
    if (s.data->read(p, rec) != store::Result::Ok || !recordKeys(s, rec, p, keys, in)) continue;
    for (size_t m = 0; m < keys.size() && !putBack; ++m) {
      if (!in[m] || s.idx->layouts[m].duplicates) continue;
      store::IndexEntry e;
      store::Result r = f.find(static_cast<uint32_t>(m), store::FindMode::Equal, keys[m], e);
      if (r == store::Result::NotFound) putBack = true;
      else if (r != store::Result::Ok) return mapResult(r);
    }
  }
  if (putBack) {
    if (f.roomForRebuild()) return rebuildAtOpen(s, false);
    reportNotPutBack(f);
  }
  bool sound = true;
  // A data file whose walk meets a damaged slot opens as before: its reads
  // answer the damage, and its repair is a rebuild's (8542).
  if (f.checkPositions(*s.data, sound) == store::Result::Ok && !sound) return rebuildAtOpen(s);
  return 0;
}

int32_t Instance::closePair(int datno) {
  Slot* s = dataSlot(datno);
  if (!s) return fail(CT_FNOTOPEN);
  int result = 0;
  for (auto it = resourceLocks_.begin(); it != resourceLocks_.end();) {
    if (it->second == datno) it = resourceLocks_.erase(it);
    else ++it;
  }
  s->data->unlockAll();
  if (s->idx) {
    store::Result r = s->idx->file->close();
    if (r != store::Result::Ok) result = mapResult(r);
  }
  store::Result r = s->data->close();
  if (r != store::Result::Ok && result == 0) result = mapResult(r);
  if (result != 0) return fail(result);
  for (int m = 0; m < s->memberCount; ++m) slots_[static_cast<size_t>(datno + 1 + m)] = Slot{};
  *s = Slot{};
  for (auto it = contexts_.begin(); it != contexts_.end();) {
    if (it->second.datno == datno) it = contexts_.erase(it);
    else ++it;
  }
  activeCtx_.erase(datno);
  return 0;
}

int32_t Instance::lowOpen(int fileno, const std::string& name, int mode) {
  if (fileno < 0 || fileno >= maxFiles_) return fail(CT_FNUM);
  if (slots_[static_cast<size_t>(fileno)].kind != Slot::None) return fail(CT_FOPN);
  std::string path = resolve(name, nullptr);
  // A read-only open never keeps other users out.
  unsigned flags = (mode & (kModeShared | kModeReadOnly)) ? store::kShared : store::kExclusive;
  if (mode & kModeReadOnly) flags |= store::kReadOnly;
  auto df = std::make_unique<store::DataFile>();
  store::Result r = df->open(path, flags);
  if (r == store::Result::Ok) {
    Slot& s = slots_[static_cast<size_t>(fileno)];
    s = Slot{};
    s.kind = Slot::Data;
    s.lowLevel = true;
    s.mode = mode;
    s.data = std::move(df);
    std::string bytes;
    if (s.data->readResource(kResDesc, 1, bytes) == store::Result::Ok) FileDesc::parse(bytes, s.desc);
    std::string schema;
    if (s.data->readResource(kResSchema, 1, schema) == store::Result::Ok) {
      auto parsed = Schema::parse(reinterpret_cast<const uint8_t*>(schema.data()), schema.size());
      if (parsed) {
        s.schema = *parsed;
        s.hasSchema = true;
      }
    }
    joinTransaction(s);
    return 0;
  }
  if (r != store::Result::NotOurFile) return fail(mapResult(r));
  // Not a data file: a stand-alone index file. Definition-only, its pages
  // are checked and nothing stays open.
  if (mode & kModeDefOnly) {
    r = store::IndexFile::check(path);
    return r == store::Result::Ok ? 0 : fail(mapResult(r));
  }
  auto set = std::make_shared<IndexSet>();
  set->file = std::make_unique<store::IndexFile>();
  r = set->file->open(path, flags);
  if (r != store::Result::Ok) return fail(mapResult(r));
  set->mode = mode;
  uint32_t keys = set->file->keyCount();
  if (keys == 0) return fail(CT_FCRP);
  for (uint32_t m = 0; m < keys; ++m) {
    store::KeyShape ks = set->file->keyShape(m);
    KeyLayout k;
    k.duplicates = ks.duplicates;
    k.suffixLen = ks.duplicates ? ks.suffixLength : 0;
    k.segs.push_back({0, ks.keyLength, SEG_REGULAR});
    k.keyLen = ks.keyLength + k.suffixLen;
    set->layouts.push_back(k);
    set->conds.push_back(nullptr);
    set->condTexts.emplace_back();
  }
  if (fileno + static_cast<int>(keys) > maxFiles_) return fail(CT_FNUM);
  for (uint32_t m = 0; m < keys; ++m) {
    if (slots_[static_cast<size_t>(fileno) + m].kind != Slot::None) return fail(CT_FOPN);
  }
  for (uint32_t m = 0; m < keys; ++m) {
    Slot& ms = slots_[static_cast<size_t>(fileno) + m];
    ms = Slot{};
    ms.kind = Slot::Member;
    ms.idx = set;
    ms.owner = -1;
    ms.member = static_cast<int>(m);
    ms.mode = mode;
    ms.lowLevel = true;
  }
  if ((mode & kModeTran) && txn_ && txn_->active()) set->file->setTransaction(txn_.get());
  return 0;
}

int32_t Instance::lowClose(int fileno) {
  if (fileno < 0 || fileno >= static_cast<int>(slots_.size())) return fail(CT_FNUM);
  Slot& s = slots_[static_cast<size_t>(fileno)];
  if (s.kind == Slot::Data) {
    if (!s.lowLevel) return closePair(fileno);
    s.data->unlockAll();
    store::Result r = s.data->close();
    if (r != store::Result::Ok) return fail(mapResult(r));
    s = Slot{};
    return 0;
  }
  if (s.kind == Slot::Member && s.owner < 0) {
    std::shared_ptr<IndexSet> set = s.idx;
    store::Result r = set->file->close();
    if (r != store::Result::Ok) return fail(mapResult(r));
    for (Slot& o : slots_)
      if (o.kind == Slot::Member && o.idx == set) o = Slot{};
    return 0;
  }
  return fail(CT_FNOTOPEN);
}

// 8333: file number, name, key length, key type, duplicates, members,
// extension size, mode. Leaves the new file open under the number.
int32_t Instance::createIndexFile(CtArgs* a) {
  const char* name = static_cast<const char*>(a->p[0]);
  int fileno = a->i[0], keyLen = a->i[1], dup = a->i[3], members = a->i[4], mode = a->i[6];
  if (name == nullptr || keyLen < 1 || keyLen > static_cast<int>(store::IndexFile::kMaxKeyLength) ||
      members < 0 || members > 32)
    return fail(CT_KMIN);
  if (fileno < 0 || fileno >= maxFiles_) return fail(CT_FNUM);
  std::string path = resolve(name, nullptr);
  std::vector<store::KeyShape> keys;
  keys.push_back({static_cast<uint16_t>(keyLen), dup != 0, 4});
  for (int m = 0; m < members; ++m) keys.push_back({static_cast<uint16_t>(keyLen), dup != 0, 4});
  store::Result r = store::IndexFile::create(path, keys);
  if (r != store::Result::Ok) return fail(mapResult(r));
  return lowOpen(fileno, path, mode & ~kModeShared);
}

// ---------------------------------------------------------------- keys

bool Instance::recordKeys(Slot& s, const std::string& rec, uint64_t pos, std::vector<std::string>& keys,
                          std::vector<bool>& in) {
  keys.clear();
  in.clear();
  if (!s.idx) return true;
  const uint8_t* r = reinterpret_cast<const uint8_t*>(rec.data());
  for (size_t m = 0; m < s.idx->layouts.size(); ++m) {
    const KeyLayout& k = s.idx->layouts[m];
    bool member = !s.idx->conds[m] || s.idx->conds[m]->matches(r, rec.size(), s.desc.recLen);
    std::string key(static_cast<size_t>(k.partLen()), '\0');
    if (member) {
      if (!formKey(k, r, rec.size(), s.desc.recLen, reinterpret_cast<uint8_t*>(key.data()))) return false;
      toEngineForm(k, reinterpret_cast<uint8_t*>(key.data()));
    }
    (void)pos;
    keys.push_back(std::move(key));
    in.push_back(member);
  }
  return true;
}

bool Instance::keyWaiting(Slot& s, size_t m, const std::string& key, uint64_t self) {
  uint64_t count = 0;
  for (store::Pos p : s.idx->file->recordsWaiting(count)) {
    std::string rec;
    std::vector<std::string> keys;
    std::vector<bool> in;
    if (p == self || s.data->read(p, rec) != store::Result::Ok || !recordKeys(s, rec, p, keys, in)) continue;
    if (m < keys.size() && in[m] && keys[m] == key) return true;
  }
  return false;
}

void* Instance::transformKey(int16_t keyno, void* key) {
  if (key == nullptr) return nullptr;
  Slot* m = memberSlot(keyno, nullptr);
  if (!m) {
    fail(CT_BADKEY);
    return nullptr;
  }
  toEngineForm(m->idx->layouts[static_cast<size_t>(m->member)], static_cast<uint8_t*>(key));
  return key;
}

int32_t Instance::formKeyGate(int keyno, const uint8_t* rec, int32_t recLen, uint8_t* out) {
  Slot* owner = nullptr;
  Slot* m = memberSlot(keyno, &owner);
  if (!m || !owner) { fail(CT_BADKEY); return 0; }
  if (rec == nullptr || out == nullptr) { fail(CT_KMIN); return 0; }
  const KeyLayout& k = m->idx->layouts[static_cast<size_t>(m->member)];
  size_t len = recLen > 0 ? static_cast<size_t>(recLen) : owner->desc.recLen;
  if (!formKey(k, rec, len, owner->desc.recLen, out)) { fail(CT_RLEN); return 0; }
  return k.partLen();
}

// ---------------------------------------------------------------- records

int32_t Instance::addRecord(int datno, const uint8_t* buf, uint32_t len) {
  Slot* s = dataSlot(datno);
  if (!s) return fail(CT_FNOTOPEN);
  if (buf == nullptr) return fail(CT_KMIN);
  if (len == 0 || !s->data->variableLength()) len = s->desc.recLen ? s->desc.recLen : s->data->recordLength();
  if (len < s->data->recordLength()) return fail(CT_RLEN);
  std::string rec(reinterpret_cast<const char*>(buf), len);
  uint64_t serial = 0;
  bool serialTaken = false;
  // The serial number and the record that carries it are written under one
  // hold of the data file's header lock (shared opens): taken once, and no
  // other user's add comes between them. Given back before the keys go in.
  struct Hold {
    store::DataFile* f;
    explicit Hold(store::DataFile* d) : f(d) { f->hold(); }
    ~Hold() { release(); }
    void release() {
      if (f != nullptr) f->endHold();
      f = nullptr;
    }
  } held(s->data.get());
  if (s->idx) {
    for (size_t m = 0; m < s->idx->layouts.size() && !serialTaken; ++m) {
      const KeyLayout& k = s->idx->layouts[m];
      if (!hasSerial(k)) continue;
      store::Result r = s->data->nextSerial(serial);
      if (r != store::Result::Ok) return fail(mapResult(r));
      serialTaken = true;
    }
    if (serialTaken) {
      for (const KeyLayout& k : s->idx->layouts) {
        for (const KeySegment& g : k.segs) {
          if ((g.mode & ~SEG_DESCENDING) != SEG_SERIAL || static_cast<size_t>(g.offset + g.length) > rec.size()) continue;
          for (int b = 0; b < g.length; ++b)
            rec[static_cast<size_t>(g.offset + b)] = b < 8 ? static_cast<char>((serial >> (8 * b)) & 0xFF) : 0;
        }
      }
    }
  }
  auto giveBackSerial = [&]() {
    if (serialTaken && s->data->serial() == serial) s->data->setSerial(serial - 1);
  };
  // A key holding the serial number just taken can only clash when the
  // counter is behind the records: not the caller's duplicate.
  auto duplicateOf = [&](size_t m) {
    return serialTaken && hasSerial(s->idx->layouts[m]) ? CT_SERIAL_USED : CT_KDUP;
  };
  std::vector<std::string> keys;
  std::vector<bool> in;
  if (!recordKeys(*s, rec, 0, keys, in)) {
    giveBackSerial();
    return fail(CT_RLEN);
  }
  // A duplicate is refused before anything is written. Where the record
  // will go is known beforehand (exclusive opens outside transactions): the
  // unique keys go in first, each refused by the index itself when it is
  // there already, and the ones put before it are taken out again, so that
  // a refused add changes nothing; elsewhere each is looked for first.
  store::Pos planned = 0;
  bool keysFirst = s->idx && s->data->nextAddPosition(rec.size(), planned) == store::Result::Ok;
  std::vector<bool> early(keys.size(), false);
  auto takeBackEarly = [&](store::Pos at) {
    for (size_t u = 0; u < keys.size(); ++u)
      if (early[u]) s->idx->file->remove(static_cast<uint32_t>(u), keys[u], at);
  };
  for (size_t m = 0; m < keys.size(); ++m) {
    if (!in[m] || s->idx->layouts[m].duplicates) continue;
    if (keysFirst) {
      store::Result r = s->idx->file->add(static_cast<uint32_t>(m), keys[m], planned);
      if (r != store::Result::Ok) {
        takeBackEarly(planned);
        giveBackSerial();
        return fail(r == store::Result::Duplicate ? duplicateOf(m) : mapResult(r));
      }
      early[m] = true;
    } else {
      store::IndexEntry e;
      store::Result r = s->idx->file->find(static_cast<uint32_t>(m), store::FindMode::Equal, keys[m], e);
      if (r == store::Result::Ok) {
        giveBackSerial();
        return fail(duplicateOf(m));
      }
      if (r != store::Result::NotFound) {
        giveBackSerial();
        return fail(mapResult(r));
      }
    }
    // A record left out for another's key keeps its own: it goes back in
    // once the key is free, and no other record takes the key meanwhile.
    if (keyWaiting(*s, m, keys[m], 0)) {
      takeBackEarly(planned);
      giveBackSerial();
      return fail(CT_KDUP);
    }
  }
  store::Pos pos = 0;
  // Other users see the record before its keys (shared opens): it carries
  // a mark until they are in, so that a kill in between never makes it win
  // a unique key over a record whose add was answered.
  store::Result r = s->data->add(rec, pos, s->idx != nullptr);
  if (r != store::Result::Ok) {
    takeBackEarly(planned);
    giveBackSerial();
    return fail(mapResult(r));
  }
  held.release();
  if (keysFirst && pos != planned) {
    // The record went elsewhere after all: its keys follow it.
    for (size_t m = 0; m < keys.size() && r == store::Result::Ok; ++m) {
      if (!early[m]) continue;
      r = s->idx->file->remove(static_cast<uint32_t>(m), keys[m], planned);
      if (r == store::Result::Ok) r = s->idx->file->add(static_cast<uint32_t>(m), keys[m], pos);
      if (r != store::Result::Ok) {
        for (size_t u = 0; u < m; ++u)
          if (early[u]) s->idx->file->remove(static_cast<uint32_t>(u), keys[u], pos);
        for (size_t u = m + 1; u < keys.size(); ++u)
          if (early[u]) s->idx->file->remove(static_cast<uint32_t>(u), keys[u], planned);
        s->data->remove(pos);
        giveBackSerial();
        return fail(mapResult(r));
      }
    }
  }
  // The record's keys reach other users together (shared opens).
  if (s->idx) s->idx->file->beginChanges();
  for (size_t m = 0; m < keys.size(); ++m) {
    if (!in[m] || early[m]) continue;
    r = s->idx->file->add(static_cast<uint32_t>(m), keys[m], pos);
    if (r != store::Result::Ok) {
      for (size_t u = 0; u < keys.size(); ++u)
        if (in[u] && (u < m || early[u])) s->idx->file->remove(static_cast<uint32_t>(u), keys[u], pos);
      s->idx->file->endChanges();
      s->data->remove(pos);
      giveBackSerial();
      return fail(r == store::Result::Duplicate ? duplicateOf(m) : mapResult(r));
    }
  }
  if (!s->idx && !s->serialSegs.empty()) {
    // Numbered by the caller: the counter follows, so that the adds after
    // a rebuild take numbers no record has.
    uint64_t number = recordSerial(s->serialSegs, reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
    if (number > s->data->serial()) {
      r = s->data->raiseSerial(number);
      if (r != store::Result::Ok) {
        s->data->remove(pos);
        return fail(mapResult(r));
      }
    }
  }
  if (s->idx) {
    r = s->idx->file->endChanges();
    if (r != store::Result::Ok) {
      // None of the keys was stored: take the record back.
      s->data->remove(pos);
      giveBackSerial();
      return fail(mapResult(r));
    }
    s->data->confirm(pos);
  }
  Context& c = ctx(datno);
  c.cur = pos;
  c.deleted = false;
  c.lastKey = -1;
  c.lastKeyBytes.clear();
  setPos(pos);
  return 0;
}

int32_t Instance::rewriteRecord(int datno, const uint8_t* buf, uint32_t len) {
  Slot* s = dataSlot(datno);
  if (!s) return fail(CT_FNOTOPEN);
  if (buf == nullptr) return fail(CT_KMIN);
  Context& c = ctx(datno);
  if (c.cur == 0 || c.deleted) return fail(CT_ICUR);
  bool locked = false;
  if (s->data->isLockedByOther(c.cur, locked) == store::Result::Ok && locked) return fail(CT_DLOK);
  if (len == 0 || !s->data->variableLength()) len = s->data->recordLength();
  if (len < s->data->recordLength()) return fail(CT_RLEN);
  std::string rec(reinterpret_cast<const char*>(buf), len);
  std::string old;
  store::Result r = s->data->read(c.cur, old);
  if (r != store::Result::Ok) return fail(mapResult(r));
  std::vector<std::string> oldKeys, newKeys;
  std::vector<bool> oldIn, newIn;
  if (!recordKeys(*s, old, c.cur, oldKeys, oldIn) || !recordKeys(*s, rec, c.cur, newKeys, newIn)) return fail(CT_RLEN);
  for (size_t m = 0; m < newKeys.size(); ++m) {
    if (!newIn[m] || s->idx->layouts[m].duplicates) continue;
    if (oldIn[m] && oldKeys[m] == newKeys[m]) continue;
    store::IndexEntry e;
    r = s->idx->file->find(static_cast<uint32_t>(m), store::FindMode::Equal, newKeys[m], e);
    if (r == store::Result::Ok && e.pos != c.cur) return fail(CT_KDUP);
    if (r != store::Result::Ok && r != store::Result::NotFound) return fail(mapResult(r));
    if (keyWaiting(*s, m, newKeys[m], c.cur)) return fail(CT_KDUP);
  }
  store::Pos newPos = c.cur;
  // Marked until its keys follow, as an added record is (see addRecord).
  r = s->data->rewrite(c.cur, rec, newPos, s->idx != nullptr);
  if (r != store::Result::Ok) return fail(mapResult(r));
  auto unchanged = [&](size_t m) { return oldIn[m] == newIn[m] && oldKeys[m] == newKeys[m] && newPos == c.cur; };
  // A key refused after the check (another user added it in between) puts
  // the record and the keys changed so far back: a refused rewrite changes
  // nothing. A record that moved stays at its new place with its old keys.
  auto putBack = [&](size_t failed) {
    store::Pos backPos = newPos;
    s->data->rewrite(newPos, old, backPos);
    for (size_t u = 0; u < newKeys.size(); ++u) {
      auto kn = static_cast<uint32_t>(u);
      if (u <= failed && !unchanged(u)) {
        if (u < failed && newIn[u]) s->idx->file->remove(kn, newKeys[u], newPos);
        if (oldIn[u]) s->idx->file->add(kn, oldKeys[u], backPos);
      } else if (oldIn[u] && backPos != c.cur) {
        s->idx->file->remove(kn, oldKeys[u], c.cur);
        s->idx->file->add(kn, oldKeys[u], backPos);
      }
    }
    s->data->confirm(backPos);
    if (backPos != c.cur) {
      if (s->data->unlockRecord(c.cur) == store::Result::Ok) s->data->lockRecord(backPos);
      c.cur = backPos;
      c.lastKey = -1;
      c.lastKeyBytes.clear();
    }
  };
  for (size_t m = 0; m < newKeys.size(); ++m) {
    if (unchanged(m)) continue;
    if (oldIn[m]) s->idx->file->remove(static_cast<uint32_t>(m), oldKeys[m], c.cur);
    if (newIn[m]) {
      r = s->idx->file->add(static_cast<uint32_t>(m), newKeys[m], newPos);
      if (r != store::Result::Ok) {
        putBack(m);
        return fail(r == store::Result::Duplicate ? CT_KDUP : mapResult(r));
      }
    }
  }
  if (s->idx) s->data->confirm(newPos);
  if (newPos != c.cur) {
    // A moved record keeps its lock.
    if (s->data->unlockRecord(c.cur) == store::Result::Ok) s->data->lockRecord(newPos);
  }
  c.cur = newPos;
  c.lastKey = -1;
  c.lastKeyBytes.clear();
  setPos(newPos);
  return 0;
}

int32_t Instance::deleteRecord(int datno) {
  Slot* s = dataSlot(datno);
  if (!s) return fail(CT_FNOTOPEN);
  Context& c = ctx(datno);
  if (c.cur == 0 || c.deleted) return fail(CT_ICUR);
  bool locked = false;
  if (s->data->isLockedByOther(c.cur, locked) == store::Result::Ok && locked) return fail(CT_DLOK);
  std::string old;
  store::Result r = s->data->read(c.cur, old);
  if (r != store::Result::Ok) return fail(mapResult(r));
  std::vector<std::string> keys;
  std::vector<bool> in;
  if (!recordKeys(*s, old, c.cur, keys, in)) return fail(CT_RLEN);
  // Every key the record should have must be there; otherwise nothing is
  // deleted and the caller learns that the index is out of step.
  for (size_t m = 0; m < keys.size(); ++m) {
    if (!in[m]) continue;
    store::IndexEntry e;
    std::string stored = s->idx->file->storedKey(static_cast<uint32_t>(m), keys[m], c.cur);
    r = s->idx->file->find(static_cast<uint32_t>(m), store::FindMode::Equal, stored, e);
    if (r == store::Result::NotFound || (r == store::Result::Ok && e.pos != c.cur)) return fail(CT_KNOT_DEL);
    if (r != store::Result::Ok) return fail(mapResult(r));
  }
  for (size_t m = 0; m < keys.size(); ++m) {
    if (!in[m]) continue;
    r = s->idx->file->remove(static_cast<uint32_t>(m), keys[m], c.cur);
    if (r != store::Result::Ok) {
      for (size_t u = 0; u < m; ++u)
        if (in[u]) s->idx->file->add(static_cast<uint32_t>(u), keys[u], c.cur);
      return fail(r == store::Result::NotFound ? CT_KNOT_DEL : mapResult(r));
    }
  }
  r = s->data->remove(c.cur);
  if (r != store::Result::Ok) {
    for (size_t u = 0; u < keys.size(); ++u)
      if (in[u]) s->idx->file->add(static_cast<uint32_t>(u), keys[u], c.cur);
    return fail(mapResult(r));
  }
  s->data->unlockRecord(c.cur);
  c.deleted = true;
  return 0;
}

// Copies the record at pos into buf: the fixed part only, or (variable)
// the whole record when *varLen (buffer size) holds it; *varLen gets the
// whole length. 598 when it does not fit: nothing is copied.
int32_t Instance::deliver(Slot& s, uint64_t pos, uint8_t* buf, int32_t* varLen, bool variable) {
  if (buf == nullptr) return CT_KMIN;
  std::string rec;
  store::Result r;
  if (variable) {
    if (varLen == nullptr) return CT_KMIN;
    uint32_t total = 0;
    r = s.data->recordLengthAt(pos, total);
    if (r != store::Result::Ok) return mapResult(r);
    int32_t room = *varLen;
    *varLen = static_cast<int32_t>(total);
    if (room < 0 || static_cast<uint32_t>(room) < total) return CT_VBSZ;
    r = s.data->read(pos, rec);
  } else {
    uint32_t total = 0;
    r = s.data->readPrefix(pos, s.data->recordLength(), rec, &total);
  }
  if (r != store::Result::Ok) return mapResult(r);
  std::memcpy(buf, rec.data(), rec.size());
  return 0;
}

int32_t Instance::reread(int datno, uint8_t* buf, int32_t* varLen, bool variable) {
  Slot* s = dataSlot(datno);
  if (!s) return fail(CT_FNOTOPEN);
  Context& c = ctx(datno);
  if (c.cur == 0) return fail(CT_NCUR);
  if (c.deleted) return fail(CT_DDEL);
  int rc = deliver(*s, c.cur, buf, varLen, variable);
  return rc ? fail(rc) : 0;
}

namespace {
// Search key bounds for a key part against stored keys with a suffix.
std::string withSuffix(const std::string& part, const KeyLayout& k, uint8_t fill) {
  std::string s = part;
  if (k.duplicates) s.append(static_cast<size_t>(k.suffixLen), static_cast<char>(fill));
  return s;
}
}  // namespace

int32_t Instance::search(int keyno, int mode, const uint8_t* key, uint8_t* buf, int32_t* varLen, bool variable) {
  Slot* owner = nullptr;
  Slot* m = memberSlot(keyno, &owner);
  if (!m || !owner) return fail(CT_BADKEY);
  if (key == nullptr) return fail(CT_KMIN);
  const KeyLayout& k = m->idx->layouts[static_cast<size_t>(m->member)];
  std::string part(reinterpret_cast<const char*>(key), static_cast<size_t>(k.partLen()));
  store::IndexEntry e;
  store::Result r;
  uint32_t kn = static_cast<uint32_t>(m->member);
  switch (mode) {
    case 0: r = m->idx->file->find(kn, store::FindMode::Equal, part, e); break;
    case 1: r = m->idx->file->find(kn, store::FindMode::GreaterEqual, part, e); break;
    case 2: r = m->idx->file->find(kn, store::FindMode::LessEqual, withSuffix(part, k, 0xFF), e); break;
    case 3: r = m->idx->file->find(kn, store::FindMode::Greater, withSuffix(part, k, 0xFF), e); break;
    default: r = m->idx->file->find(kn, store::FindMode::Less, part, e); break;
  }
  if (r != store::Result::Ok) return fail(mapResult(r));
  int rc = deliver(*owner, e.pos, buf, varLen, variable);
  if (rc) return fail(rc);
  Context& c = ctx(m->owner);
  c.cur = e.pos;
  c.deleted = false;
  c.lastKey = keyno;
  c.lastKeyBytes = e.key;
  setPos(e.pos);
  return 0;
}

int32_t Instance::step(int keyno, int type, uint8_t* buf, int32_t* varLen, bool variable) {
  Slot* data = dataSlot(keyno);
  if (data) {
    // Physical order.
    Context& c = ctx(keyno);
    store::Pos pos = 0;
    store::Result r;
    switch (type) {
      case 0: r = data->data->first(pos); break;
      case 1: r = data->data->last(pos); break;
      case 2: if (c.cur == 0) return fail(CT_ICUR); r = data->data->next(c.cur, pos); break;
      default: if (c.cur == 0) return fail(CT_ICUR); r = data->data->prev(c.cur, pos); break;
    }
    if (r != store::Result::Ok) return fail(mapResult(r));
    int rc = deliver(*data, pos, buf, varLen, variable);
    if (rc) return fail(rc);
    c.cur = pos;
    c.deleted = false;
    c.lastKey = -1;
    c.lastKeyBytes.clear();
    setPos(pos);
    return 0;
  }
  Slot* owner = nullptr;
  Slot* m = memberSlot(keyno, &owner);
  if (!m || !owner) return fail(CT_BADKEY);
  uint32_t kn = static_cast<uint32_t>(m->member);
  Context& c = ctx(m->owner);
  store::IndexEntry e;
  store::Result r;
  if (type == 0 || type == 1) {
    r = m->idx->file->find(kn, type == 0 ? store::FindMode::First : store::FindMode::Last, "", e);
  } else {
    std::string from;
    if (c.lastKey == keyno && !c.lastKeyBytes.empty()) {
      from = c.lastKeyBytes;
    } else if (c.cur != 0 && !c.deleted) {
      std::string rec;
      r = owner->data->read(c.cur, rec);
      if (r != store::Result::Ok) return fail(mapResult(r));
      std::vector<std::string> keys;
      std::vector<bool> in;
      if (!recordKeys(*owner, rec, c.cur, keys, in)) return fail(CT_RLEN);
      from = m->idx->file->storedKey(kn, keys[kn], c.cur);
    } else {
      return fail(CT_ICUR);
    }
    r = m->idx->file->find(kn, type == 2 ? store::FindMode::Greater : store::FindMode::Less, from, e);
  }
  if (r != store::Result::Ok) return fail(mapResult(r));
  int rc = deliver(*owner, e.pos, buf, varLen, variable);
  if (rc) return fail(rc);
  c.cur = e.pos;
  c.deleted = false;
  c.lastKey = keyno;
  c.lastKeyBytes = e.key;
  setPos(e.pos);
  return 0;
}

// 2420: whole records in physical order from the first one (fromFirst) or
// after the context's current record, as many as the buffer holds, each as
// {position (8 bytes), length (4), 0 (4), the record's bytes}; *size: in,
// the buffer's size; out, the bytes filled, or with 598 the bytes the next
// record needs (nothing read, the position unchanged). The run's last
// record becomes the current one.
int32_t Instance::nextRun(int datno, bool fromFirst, uint8_t* buf, int32_t* size) {
  Slot* data = dataSlot(datno);
  if (!data) return fail(CT_FNOTOPEN);
  if (buf == nullptr || size == nullptr || *size < RUN_ENTRY_HEAD) return fail(CT_KMIN);
  Context& c = ctx(datno);
  store::Pos from = store::DataFile::kHeaderSize;
  store::Result r;
  if (!fromFirst) {
    if (c.cur == 0) return fail(CT_ICUR);
    r = data->data->next(c.cur, from);
    if (r != store::Result::Ok) return fail(mapResult(r));
  }
  const size_t room = static_cast<size_t>(*size);
  size_t used = 0, needed = 0;
  store::Pos last = 0;
  auto put = [&](store::Pos pos, std::string_view rec) {
    const size_t entry = RUN_ENTRY_HEAD + rec.size();
    if (used + entry > room) {
      if (used == 0) needed = entry;
      return false;
    }
    uint8_t* e = buf + used;
    const uint64_t p64 = pos;
    const uint32_t len = static_cast<uint32_t>(rec.size()), zero = 0;
    std::memcpy(e, &p64, 8);
    std::memcpy(e + 8, &len, 4);
    std::memcpy(e + 12, &zero, 4);
    std::memcpy(e + RUN_ENTRY_HEAD, rec.data(), rec.size());
    used += entry;
    last = pos;
    return true;
  };
  // Runs of deleted slots give no record: read on until one is found.
  while (used == 0 && needed == 0) {
    store::Pos next = from;
    r = data->data->readSlots(from, room, put, next);
    if (r != store::Result::Ok) return fail(mapResult(r));
    if (used > 0 || needed > 0) break;
    if (next <= from) return fail(CT_INOT);
    from = next;
  }
  if (needed > 0) {
    *size = needed > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(needed);
    return fail(CT_VBSZ);
  }
  *size = static_cast<int32_t>(used);
  c.cur = last;
  c.deleted = false;
  c.lastKey = -1;
  c.lastKeyBytes.clear();
  setPos(last);
  return 0;
}

int32_t Instance::setStep(int keyno, int type, const uint8_t* prefix, int prefixLen, uint8_t* buf,
                          int32_t* varLen, bool variable) {
  if (curSet_ < 1 || curSet_ > 1000) return fail(CT_NSET);
  SetState& st = sets_[static_cast<size_t>(curSet_)];
  Slot* owner = nullptr;
  Slot* m = memberSlot(keyno, &owner);
  if (!m || !owner) return fail(CT_BADKEY);
  const KeyLayout& k = m->idx->layouts[static_cast<size_t>(m->member)];
  uint32_t kn = static_cast<uint32_t>(m->member);
  store::IndexEntry e;
  store::Result r;
  if (type == 0 || type == 1) {
    if (prefix == nullptr || prefixLen < 0 || prefixLen > k.partLen()) return fail(CT_KMIN);
    st.started = true;
    st.keyno = keyno;
    st.prefix.assign(reinterpret_cast<const char*>(prefix), static_cast<size_t>(prefixLen));
    st.current.clear();
    if (type == 0) r = m->idx->file->find(kn, store::FindMode::GreaterEqual, st.prefix, e);
    else if (prefixLen == 0) r = m->idx->file->find(kn, store::FindMode::Last, "", e);
    else r = m->idx->file->find(kn, store::FindMode::LastWithPrefix, st.prefix, e);
  } else {
    if (!st.started || st.keyno != keyno || st.current.empty()) return fail(CT_NSET);
    r = m->idx->file->find(kn, type == 2 ? store::FindMode::Greater : store::FindMode::Less, st.current, e);
  }
  if (r == store::Result::Ok && e.key.compare(0, st.prefix.size(), st.prefix) != 0) r = store::Result::NotFound;
  if (r != store::Result::Ok) return fail(mapResult(r));
  int rc = deliver(*owner, e.pos, buf, varLen, variable);
  if (rc) return fail(rc);
  st.current = e.key;
  Context& c = ctx(m->owner);
  c.cur = e.pos;
  c.deleted = false;
  c.lastKey = keyno;
  c.lastKeyBytes = e.key;
  setPos(e.pos);
  return 0;
}

// 667 / 17047 / 17048: the position (value) of the equal, next greater or
// next smaller key; keyOut (optional) gets the key found. 0 when none.
int32_t Instance::keyLookup(int keyno, int mode, const uint8_t* key, uint8_t* keyOut) {
  Slot* m = memberSlot(keyno, nullptr);
  if (!m) { fail(CT_BADKEY); return 0; }
  if (key == nullptr) { fail(CT_KMIN); return 0; }
  const KeyLayout& k = m->idx->layouts[static_cast<size_t>(m->member)];
  std::string part(reinterpret_cast<const char*>(key), static_cast<size_t>(k.partLen()));
  store::IndexEntry e;
  uint32_t kn = static_cast<uint32_t>(m->member);
  store::Result r;
  if (mode == 0) r = m->idx->file->find(kn, store::FindMode::Equal, part, e);
  else if (mode == 3) r = m->idx->file->find(kn, store::FindMode::Greater, withSuffix(part, k, 0xFF), e);
  else r = m->idx->file->find(kn, store::FindMode::Less, part, e);
  if (r != store::Result::Ok) { fail(mapResult(r)); return 0; }
  if (keyOut != nullptr) std::memcpy(keyOut, e.key.data(), std::min(e.key.size(), static_cast<size_t>(k.partLen())));
  setPos(e.pos);
  return static_cast<int32_t>(static_cast<uint32_t>(e.pos));
}

int32_t Instance::countRange(int keyno, const uint8_t* lo, const uint8_t* hi) {
  Slot* m = memberSlot(keyno, nullptr);
  if (!m) { fail(CT_BADKEY); return 0; }
  if (lo == nullptr || hi == nullptr) { fail(CT_KMIN); return 0; }
  const KeyLayout& k = m->idx->layouts[static_cast<size_t>(m->member)];
  std::string l(reinterpret_cast<const char*>(lo), static_cast<size_t>(k.partLen()));
  std::string h(reinterpret_cast<const char*>(hi), static_cast<size_t>(k.partLen()));
  uint64_t n = 0;
  store::Result r = m->idx->file->countRange(static_cast<uint32_t>(m->member), l, h, n);
  if (r != store::Result::Ok) { fail(mapResult(r)); return 0; }
  return static_cast<int32_t>(n);
}

int32_t Instance::indexAdd(int keyno, const uint8_t* key, int32_t value) {
  Slot* m = memberSlot(keyno, nullptr);
  if (!m) return fail(CT_BADKEY);
  if (key == nullptr) return fail(CT_KMIN);
  const KeyLayout& k = m->idx->layouts[static_cast<size_t>(m->member)];
  std::string part(reinterpret_cast<const char*>(key), static_cast<size_t>(k.partLen()));
  store::Result r = m->idx->file->add(static_cast<uint32_t>(m->member), part,
                                      static_cast<uint64_t>(static_cast<uint32_t>(value)));
  return r == store::Result::Ok ? 0 : fail(mapResult(r));
}

int32_t Instance::indexDelete(int keyno, const uint8_t* key, int32_t value) {
  Slot* m = memberSlot(keyno, nullptr);
  if (!m) return fail(CT_BADKEY);
  if (key == nullptr) return fail(CT_KMIN);
  const KeyLayout& k = m->idx->layouts[static_cast<size_t>(m->member)];
  std::string part(reinterpret_cast<const char*>(key), static_cast<size_t>(k.partLen()));
  uint64_t pos = static_cast<uint64_t>(static_cast<uint32_t>(value));
  uint32_t kn = static_cast<uint32_t>(m->member);
  store::IndexEntry e;
  store::Result r = m->idx->file->find(kn, store::FindMode::Equal, m->idx->file->storedKey(kn, part, pos), e);
  if (r == store::Result::NotFound || (r == store::Result::Ok && e.pos != pos)) return fail(CT_KNOT_DEL);
  if (r != store::Result::Ok) return fail(mapResult(r));
  r = m->idx->file->remove(kn, part, pos);
  if (r == store::Result::NotFound) return fail(CT_KNOT_DEL);
  return r == store::Result::Ok ? 0 : fail(mapResult(r));
}

int32_t Instance::lockAt(int datno, int32_t posLow, int mode) {
  Slot* s = dataSlot(datno);
  if (!s) return fail(CT_FNOTOPEN);
  uint64_t pos = posArg(posLow);
  if (pos == 0) return fail(CT_KMIN);
  store::Result r;
  if (mode == 0) r = s->data->unlockRecord(pos);
  else r = s->data->lockRecord(pos, mode == 1 ? store::LockKind::Read : store::LockKind::Write);
  return r == store::Result::Ok ? 0 : fail(mapResult(r));
}

// ---------------------------------------------------------------- items

int32_t Instance::fileItem(int fileno, int item) {
  if (fileno < 0 || fileno >= static_cast<int>(slots_.size())) { fail(CT_FNUM); return 0; }
  Slot& s = slots_[static_cast<size_t>(fileno)];
  if (s.kind == Slot::None) { fail(CT_FNOTOPEN); return 0; }
  if (s.kind == Slot::Data) {
    if (item == 3) return s.data->fileMode();
    if (item == 11) return static_cast<int32_t>(s.data->fileSize());
    if (item == kItemSerial) return static_cast<int32_t>(s.data->serial());
    if (item >= 0 && item < static_cast<int>(store::DataFile::kHeaderItems))
      return static_cast<int32_t>(s.data->headerItem(static_cast<uint32_t>(item)));
    fail(CT_KMIN);
    return 0;
  }
  if (item == 3) return s.idx->mode;
  if (item == 11) {
    struct stat st {};
    if (::stat(s.idx->file->path().c_str(), &st) != 0) { fail(CT_IO); return 0; }
    return static_cast<int32_t>(st.st_size);
  }
  auto it = s.idx->headerItems.find(item);
  return it == s.idx->headerItems.end() ? 0 : static_cast<int32_t>(it->second);
}

int32_t Instance::setHeader(int fileno, int32_t value, int item) {
  if (fileno < 0 || fileno >= static_cast<int>(slots_.size())) return fail(CT_FNUM);
  Slot& s = slots_[static_cast<size_t>(fileno)];
  if (s.kind == Slot::None) return fail(CT_FNOTOPEN);
  if (s.kind == Slot::Member) {
    // Transaction marks go into byte 99 of the index file as into the data
    // file's; other items are kept in memory only.
    store::IndexFile& f = *s.idx->file;
    store::Result r = store::Result::Ok;
    if (item == kItemTranSet) r = f.setTransactionMark(static_cast<uint8_t>(f.transactionMark() | marksOf(static_cast<uint32_t>(value))));
    if (item == kItemTranClear)
      r = f.setTransactionMark(static_cast<uint8_t>(f.transactionMark() & ~marksOf(static_cast<uint32_t>(value))));
    if (r != store::Result::Ok) return fail(mapResult(r));
    s.idx->headerItems[item] = static_cast<uint32_t>(value);
    return 0;
  }
  store::Result r = store::Result::Ok;
  if (item == kItemSerial) {
    r = s.data->setSerial(static_cast<uint64_t>(static_cast<uint32_t>(value)));
  } else if (item == kItemGatherAppends) {
    r = s.data->setGatherAppends(value != 0);
  } else if (item < 0 || item >= static_cast<int>(store::DataFile::kHeaderItems)) {
    return fail(CT_KMIN);
  } else {
    if (item == kItemTranSet) r = s.data->setTransactionMark(static_cast<uint8_t>(s.data->transactionMark() | marksOf(static_cast<uint32_t>(value))));
    if (item == kItemTranClear && r == store::Result::Ok)
      r = s.data->setTransactionMark(static_cast<uint8_t>(s.data->transactionMark() & ~marksOf(static_cast<uint32_t>(value))));
    if (r == store::Result::Ok) r = s.data->setHeaderItem(static_cast<uint32_t>(item), static_cast<uint32_t>(value));
  }
  return r == store::Result::Ok ? 0 : fail(mapResult(r));
}

int32_t Instance::setMode(int fileno, int mode) {
  Slot* s = dataSlot(fileno);
  if (!s) return fail(CT_FNOTOPEN);
  store::Result r = s->data->setFileMode(static_cast<uint16_t>(mode));
  if (r != store::Result::Ok) return fail(mapResult(r));
  s->mode = (s->mode & kModeShared) | (mode & ~kModeShared);
  s->desc.dataMode = mode;
  joinTransaction(*s);
  return 0;
}

int32_t Instance::putSchema(int datno, const CtDodaEntry* e, int count) {
  Slot* s = dataSlot(datno);
  if (!s) return fail(CT_FNOTOPEN);
  if (e == nullptr || count < 1 || count > 4096) return fail(CT_KMIN);
  Schema sc;
  for (int n = 0; n < count; ++n) {
    if (e[n].fsymb == nullptr || e[n].fsymb[0] == '\0') break;
    if (std::strlen(e[n].fsymb) > 255) return fail(CT_KMIN);
    sc.add(e[n].fsymb, e[n].ftype, e[n].flen);
  }
  std::vector<uint8_t> bytes = sc.serialize();
  std::string_view v(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  store::Result r = s->data->updateResource(kResSchema, 1, "", v);
  if (r == store::Result::NotFound) r = s->data->addResource(kResSchema, 1, "", v);
  if (r != store::Result::Ok) return fail(mapResult(r));
  s->schema = sc;
  s->hasSchema = true;
  return 0;
}

// 28-byte entries, a terminating entry with a null name, then the names.
int32_t Instance::getSchema(int datno, uint8_t* buf, int32_t size) {
  Slot* s = dataSlot(datno);
  if (!s) { fail(CT_FNOTOPEN); return 0; }
  if (!s->hasSchema) { fail(CT_NODODA); return 0; }
  const auto& f = s->schema.fields();
  size_t table = (f.size() + 1) * CT_DODA_ENTRY_SIZE;
  size_t total = table;
  for (const SchemaField& x : f) total += x.name.size() + 1;
  if (buf == nullptr || size < static_cast<int32_t>(total)) return static_cast<int32_t>(total);
  std::memset(buf, 0, total);
  size_t names = table;
  for (size_t n = 0; n < f.size(); ++n) {
    uint8_t* entry = buf + n * CT_DODA_ENTRY_SIZE;
    char* name = reinterpret_cast<char*>(buf + names);
    std::memcpy(name, f[n].name.c_str(), f[n].name.size() + 1);
    names += f[n].name.size() + 1;
    std::memcpy(entry, &name, sizeof(name));
    std::memcpy(entry + 8, &f[n].type, 2);
    std::memcpy(entry + 10, &f[n].length, 2);
  }
  return static_cast<int32_t>(total);
}

// A CtIfil at the start, its index and segment descriptions and the name
// after it, every pointer pointing into the buffer.
int32_t Instance::getDesc(int datno, uint8_t* buf, int32_t size) {
  Slot* s = dataSlot(datno);
  if (!s) { fail(CT_FNOTOPEN); return 0; }
  if (s->desc.recLen == 0) { fail(CT_FCRP); return 0; }
  const FileDesc& d = s->desc;
  auto align = [](size_t n) { return (n + 7) & ~size_t{7}; };
  size_t offIdx = align(sizeof(CtIfil));
  size_t offSeg = align(offIdx + d.indexes.size() * sizeof(CtIdx));
  size_t segs = 0;
  for (const IndexDesc& x : d.indexes) segs += x.segs.size();
  size_t offName = offSeg + segs * sizeof(CtSeg);
  size_t total = offName + d.name.size() + 1;
  if (buf == nullptr || size < static_cast<int32_t>(total)) return static_cast<int32_t>(total);
  std::memset(buf, 0, total);
  auto* f = reinterpret_cast<CtIfil*>(buf);
  auto* ix = reinterpret_cast<CtIdx*>(buf + offIdx);
  auto* sg = reinterpret_cast<CtSeg*>(buf + offSeg);
  char* name = reinterpret_cast<char*>(buf + offName);
  std::memcpy(name, d.name.c_str(), d.name.size() + 1);
  f->pfilnam = name;
  f->dfilno = static_cast<int16_t>(datno);
  f->dreclen = static_cast<uint16_t>(d.recLen);
  f->dxtdsiz = static_cast<uint16_t>(d.dataExt);
  f->dfilmod = static_cast<int16_t>(d.dataMode);
  f->dnumidx = static_cast<int16_t>(d.indexes.size());
  f->ixtdsiz = static_cast<uint16_t>(d.indexExt);
  f->ifilmod = static_cast<int16_t>(d.indexMode);
  f->ix = d.indexes.empty() ? nullptr : ix;
  f->tfilno = static_cast<int16_t>(datno);
  size_t sgn = 0;
  for (size_t n = 0; n < d.indexes.size(); ++n) {
    const IndexDesc& x = d.indexes[n];
    ix[n].ikeylen = static_cast<int16_t>(x.keyLen);
    ix[n].ikeytyp = static_cast<int16_t>(x.keyType);
    ix[n].ikeydup = x.dup ? 1 : 0;
    ix[n].inumseg = static_cast<int16_t>(x.segs.size());
    ix[n].seg = sg + sgn;
    for (const KeySegment& g2 : x.segs) {
      sg[sgn].soffset = static_cast<int16_t>(g2.offset);
      sg[sgn].slength = static_cast<int16_t>(g2.length);
      sg[sgn].segmode = static_cast<int16_t>(g2.mode);
      ++sgn;
    }
  }
  return static_cast<int32_t>(total);
}

int32_t Instance::putCondition(int keyno, const char* text) {
  Slot* owner = nullptr;
  Slot* m = memberSlot(keyno, &owner);
  if (!m || !owner) return fail(CT_BADKEY);
  std::string t = text ? text : "";
  std::unique_ptr<CondExpr> cond;
  if (!t.empty()) {
    if (!owner->hasSchema) return fail(CT_NODODA);
    int err = 0;
    cond = CondExpr::compile(t, owner->schema, &err);
    if (!cond) return fail(err);
  }
  uint32_t number = static_cast<uint32_t>(m->member);
  store::Result r;
  if (t.empty()) {
    r = owner->data->deleteResource(kResCond, number);
    if (r == store::Result::NotFound) r = store::Result::Ok;
  } else {
    r = owner->data->updateResource(kResCond, number, "", t);
    if (r == store::Result::NotFound) r = owner->data->addResource(kResCond, number, "", t);
  }
  if (r != store::Result::Ok) return fail(mapResult(r));
  m->idx->conds[number] = std::move(cond);
  m->idx->condTexts[number] = t;
  return 0;
}

// Returns the expression's length with its NUL (0 when none); copies it
// when the buffer holds it.
int32_t Instance::getCondition(int keyno, char* buf, int32_t size) {
  Slot* owner = nullptr;
  Slot* m = memberSlot(keyno, &owner);
  if (!m) { fail(CT_BADKEY); return 0; }
  const std::string& t = m->idx->condTexts[static_cast<size_t>(m->member)];
  if (t.empty()) return 0;
  int32_t need = static_cast<int32_t>(t.size() + 1);
  if (buf != nullptr && size >= need) std::memcpy(buf, t.c_str(), t.size() + 1);
  return need;
}

// ---------------------------------------------------------------- resources

// Modes: 2 find by type and number; 32 read at the given position; 1 lock
// it (with 32); 64 return only the 12-byte head {type, number, record
// length}. The record is {type, number, name, NUL, data}.
int32_t Instance::readResource(int datno, int32_t posLow, uint8_t* buf, int32_t size, int mode) {
  Slot* s = dataSlot(datno);
  if (!s) { fail(CT_FNOTOPEN); return 0; }
  if (buf == nullptr || size < 12) { fail(CT_KMIN); return 0; }
  std::string data;
  store::ResourceInfo info;
  store::Result r;
  if (mode & 32) {
    uint64_t pos = posArg(posLow);
    r = s->data->readResourceAt(pos, (mode & 1) != 0, data, &info);
    if (r == store::Result::Ok && (mode & 1)) resourceLocks_[info.pos] = datno;
  } else {
    uint32_t type = 0, number = 0;
    std::memcpy(&type, buf, 4);
    std::memcpy(&number, buf + 4, 4);
    r = s->data->readResource(type, number, data, &info);
  }
  if (r == store::Result::NotFound) { fail(CT_RNOT); return 0; }
  if (r != store::Result::Ok) { fail(mapResult(r)); return 0; }
  if (info.type >= 0xFFFF0000u) { fail(CT_RNOT); return 0; }  // engine-reserved
  uint32_t total = 8 + static_cast<uint32_t>(info.name.size()) + 1 + static_cast<uint32_t>(data.size());
  std::memcpy(buf, &info.type, 4);
  std::memcpy(buf + 4, &info.number, 4);
  if (mode & 64) {
    std::memcpy(buf + 8, &total, 4);
  } else {
    if (static_cast<uint32_t>(size) < total) { fail(CT_VBSZ); return 0; }
    std::memcpy(buf + 8, info.name.c_str(), info.name.size() + 1);
    std::memcpy(buf + 9 + info.name.size(), data.data(), data.size());
  }
  setPos(info.pos);
  return static_cast<int32_t>(static_cast<uint32_t>(info.pos));
}

int32_t Instance::writeResource(int datno, const uint8_t* buf, int32_t len, bool add) {
  Slot* s = dataSlot(datno);
  if (!s) return fail(CT_FNOTOPEN);
  if (buf == nullptr || len < 9) return fail(CT_KMIN);
  uint32_t type = 0, number = 0;
  std::memcpy(&type, buf, 4);
  std::memcpy(&number, buf + 4, 4);
  if (type >= 0xFFFF0000u) return fail(CT_KMIN);
  const void* z = std::memchr(buf + 8, 0, static_cast<size_t>(len - 8));
  if (z == nullptr) return fail(CT_KMIN);
  size_t nameLen = static_cast<size_t>(static_cast<const uint8_t*>(z) - (buf + 8));
  std::string_view name(reinterpret_cast<const char*>(buf + 8), nameLen);
  std::string_view data(reinterpret_cast<const char*>(buf + 9 + nameLen), static_cast<size_t>(len) - 9 - nameLen);
  store::ResourceInfo before;
  std::string old;
  bool existed = s->data->readResource(type, number, old, &before) == store::Result::Ok;
  store::Result r;
  if (add) {
    r = s->data->addResource(type, number, name, data);
    if (r == store::Result::Duplicate) return fail(CT_RDUP);
  } else {
    if (existed) {
      bool locked = false;
      if (s->data->isLockedByOther(before.pos, locked) == store::Result::Ok && locked) return fail(CT_DLOK);
    }
    r = s->data->updateResource(type, number, name, data);
    if (r == store::Result::NotFound) return fail(CT_RNOT_UPD);
  }
  if (r != store::Result::Ok) return fail(mapResult(r));
  if (existed) {
    auto it = resourceLocks_.find(before.pos);
    if (it != resourceLocks_.end()) {
      s->data->unlockRecord(before.pos);
      resourceLocks_.erase(it);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- transactions

int32_t Instance::begin() {
  if (txn_ && txn_->active()) {
    fail(CT_TACT);
    return 0;
  }
  if (!txn_) txn_ = std::make_unique<store::Transaction>();
  store::Result r = txn_->begin();
  if (r != store::Result::Ok) {
    fail(mapResult(r));
    return 0;
  }
  for (Slot& s : slots_) {
    if (s.kind == Slot::Data) joinTransaction(s);
    else if (s.kind == Slot::Member && s.owner < 0 && (s.idx->mode & kModeTran) && s.member == 0)
      s.idx->file->setTransaction(txn_.get());
  }
  return 1;
}

int32_t Instance::commit(bool abort) {
  if (!txn_ || !txn_->active()) return fail(CT_TRNA);
  store::Result r = abort ? txn_->abort() : txn_->commit();
  for (Slot& s : slots_) {
    if (s.kind == Slot::Data) s.data->setTransaction(nullptr);
    if (s.kind == Slot::Member && s.idx->file) s.idx->file->setTransaction(nullptr);
  }
  for (auto& [pos, datno] : resourceLocks_) {
    if (Slot* s = dataSlot(datno)) s->data->unlockRecord(pos);
  }
  resourceLocks_.clear();
  if (abort) {
    // Positions taken inside the transaction may name records that no
    // longer exist.
    for (auto& [n, c] : contexts_) {
      (void)n;
      c.lastKey = -1;
      c.lastKeyBytes.clear();
    }
  }
  return r == store::Result::Ok ? 0 : fail(mapResult(r));
}

int32_t Instance::savePoint() {
  if (!txn_ || !txn_->active()) {
    fail(CT_TRNA);
    return 0;
  }
  int id = 0;
  store::Result r = txn_->setSavePoint(id);
  if (r != store::Result::Ok) {
    fail(mapResult(r));
    return 0;
  }
  return id;
}

int32_t Instance::rollback(int id) {
  if (!txn_ || !txn_->active()) return fail(CT_TRNA);
  store::Result r = txn_->rollbackTo(id);
  return r == store::Result::Ok ? 0 : fail(mapResult(r));
}

}  // namespace vr::engine
