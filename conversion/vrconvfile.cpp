#include "conversion/vrconvfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <filesystem>
#include <set>
#include <strings.h>
#include <typeinfo>

#include "billing/axsettings.h"
#include "conversion/vrconvadvice.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvprogress.h"
#include "conversion/vrholding.h"
#include "conversion/vrrunmarker.h"
#include "core/vrbeneath.h"
#include "core/vrdurable.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrmainpost.h"
#include "core/vrtrace.h"
#include "core/vrworkrecord.h"
#include "data/vrctinit.h"
#include "data/vrfldnum.h"
#include "data/vrfldtext.h"
#include "data/vrfmtid.h"
#include "platform/vrfileid.h"
#include "platform/vrpath.h"
#include "platform/vrwinerr.h"

namespace vr {

namespace {

void reportCorrupt(const char* text) {
  setErrorSourceFile("vrConvFile");
  errorHandlerBase(kDataCorrupt, 0, text, true);
}

void boundary(const char* step, const std::string& file) {
  if (ConvProgress* page = runningPage()) page->stepBoundary(step, file);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool exists(const std::string& name) { return pathExists(name); }

// Makes the named file's content durable (the engine closed it already).
void syncFile(const std::string& name) {
  const int fd = openBeneath(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  durable::syncFile(fd);
  ::close(fd);
}

void syncFolder(const std::string& name) { durable::syncFolderOf(resolvePath(name)); }

// The regular file at name as it is now: its identity in *st, looked at
// without following a link; false for anything else (or nothing).
bool regularAt(const std::string& name, struct stat* st) {
  const std::string native = resolvePath(name);
  return !native.empty() && ::lstat(native.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// Stops the step where name stands in the way of a removal or a move of
// the conversion's own file: what stands there is named in a plain box and
// stays.
void stopInTheWay(const std::string& name, const InTheWay& met, int e) {
  if (met.found())
    noteInTheWay(met);
  else if (!noteInTheWayAt({name}))
    noteInTheWay(InTheWay{nameOnDisk(name), "not the file the conversion made"});
  setLastErrorFileName(name);
  setLastError(winErrorFromErrno(e));
  setErrorSourceFile("VRCONVFILE");
  errorHandlerBase(1050, 2, fmt("the work file \"%s\"", name.c_str()).c_str(), true);
}

}  // namespace

namespace {

// Removes the conversion's own work pair base (".dat", ".idx") with the
// files the engine keeps beside them (isWorkPairName: journals, commit
// records, the index's lock file, a killed rebuild's runs), so that a later
// pair of that name meets no journal of this one. Only those exact names,
// and at each only the regular file found there, removed by its identity
// (a file another user put there meanwhile stays): made identities the pair
// this run made, where it took them. What stands in the way (a link, a
// fifo, a folder, another file at a pair name) stops the step in a plain
// box; false then. Without foundIsOwn a pair name is removed only with the
// identity given for it (the engine's names beside it go as found).
bool removeWorkPair(const std::string& base, const struct stat* madeDat = nullptr,
                    const struct stat* madeIdx = nullptr, bool foundIsOwn = true) {
  const std::string native = resolvePath(base + ".dat");
  const size_t slash = native.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? native : native.substr(slash + 1);
  const std::string stem = leaf.substr(0, leaf.size() - 4);
  const size_t cut = base.find_last_of("\\/");
  const std::string shownFolder = cut == std::string::npos ? std::string() : base.substr(0, cut + 1);
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator e(folder, ec), last; !ec && e != last; e.increment(ec)) {
    const std::string name = e->path().filename().string();
    if (isWorkPairName(name, stem)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  bool removed = false;
  for (const std::string& name : names) {
    const std::string shown = shownFolder + name;
    struct stat st;
    if (!regularAt(shown, &st)) {
      stopInTheWay(shown, InTheWay(), EEXIST);
      return false;
    }
    const std::string tail = name.substr(stem.size());
    const bool pairName = strcasecmp(tail.c_str(), ".dat") == 0 || strcasecmp(tail.c_str(), ".idx") == 0;
    const struct stat* made = strcasecmp(tail.c_str(), ".dat") == 0   ? madeDat
                              : strcasecmp(tail.c_str(), ".idx") == 0 ? madeIdx
                                                                      : nullptr;
    // A pair file whose identity is not the run's own is not removed.
    if (pairName && made == nullptr && !foundIsOwn) continue;
    InTheWay met;
    const int e = removeWrittenBeneath(folder + "/" + name, made != nullptr ? *made : st, &met);
    if (e == ENOENT) continue;
    if (e != 0) {
      stopInTheWay(shown, met, e);
      return false;
    }
    removed = true;
  }
  if (removed) syncFolderOf(native);
  return true;
}

// path with suffix put before the extension of its last component
// ("VLSYSTEM\VLCAL.dat", "_14" -> "VLSYSTEM\VLCAL_14.dat").
std::string withSuffix(const std::string& path, const char* suffix) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// The other way: the suffix (any case) taken from before the extension;
// path as it is when it does not carry it there.
std::string withoutSuffix(const std::string& path, const char* suffix) {
  const size_t slash = path.find_last_of("\\/");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  const size_t n = std::strlen(suffix);
  if (dot < n || strncasecmp(path.c_str() + dot - n, suffix, n) != 0) return path;
  return path.substr(0, dot - n) + path.substr(dot);
}

// The file beside path with the extension ext, its case following the case
// of path's extension ("VLCAL.DAT" -> "VLCAL.IDX", "vlcal.dat" -> "vlcal.idx").
std::string sibling(const std::string& path, const std::string& ext) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExt ? path.substr(0, dot) : path;
  bool upperExt = hasExt && dot + 1 < path.size();
  for (size_t i = hasExt ? dot + 1 : path.size(); i < path.size(); ++i) {
    if (std::islower(static_cast<unsigned char>(path[i])) != 0) upperExt = false;
  }
  std::string e = ext;
  if (upperExt) {
    for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return stem + e;
}

// What stands at a name the run is about to move: nothing, the file whose
// identity was taken, or something whose identity cannot be taken (a link,
// a fifo, a folder, a file the run may not open).
enum class Taken { kNothing, kTaken, kNotTaken };

// The identity of the work file name as it is now (opened without
// following a link); false when it cannot be opened.
bool identityOf(const std::string& name, struct stat* st) {
  const int fd = openBeneath(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fstat(fd, st) == 0 && S_ISREG(st->st_mode);
  ::close(fd);
  return ok;
}

// Moves the file from, the very file own names (its identity, taken when
// the run read or wrote it), to to, never over anything there, and makes
// the move durable; true when moved. There is no move by name alone: where
// the identity could not be taken (own null) nothing moves. Anything else at
// from or at to (a link, a fifo, a folder, another file put there, also in
// the moment of the move) stays as it is and is named in a plain box. With
// replace, a file found at to is removed first by its identity (a link, a
// fifo or a folder there is still refused).
bool moveDurably(const std::string& from, const std::string& to, const struct stat* own,
                 bool replace = false) {
  const auto refused = [&](int e) {
    setLastErrorFileName(from);
    setLastError(winErrorFromErrno(e));
    setErrorSourceFile("VRCONVFILE");
    errorHandlerBase(1050, 2, fmt("oldFile:\"%s\", newFile:\"%s\"", from.c_str(), to.c_str()).c_str(), true);
    return false;
  };
  if (noteInTheWayAt({to})) return refused(EEXIST);
  if (own == nullptr) {
    if (!noteInTheWayAt({from})) noteInTheWay(InTheWay{nameOnDisk(from), "not the file the conversion read"});
    return refused(EEXIST);
  }
  const std::string src = resolvePath(from);
  const std::string dst = resolvePath(to);
  InTheWay met;
  if (replace) {
    // The file found at to now goes first, by its identity (set aside under
    // a name of this process's own, then removed): another user's entry put
    // there meanwhile stays, and the move below then refuses the taken name.
    struct stat old;
    if (identityOf(to, &old)) {
      if (const int e = removeWrittenBeneath(dst, old, &met); e != 0 && e != ENOENT) {
        if (met.found()) noteInTheWay(met);
        return refused(e);
      }
    }
  }
  if (const int e = renameWrittenBeneath(src, dst, *own, RENAME_NOREPLACE, &met); e != 0) {
    if (met.found())
      noteInTheWay(met);
    else if (e == EEXIST && !noteInTheWayAt({to}))
      noteInTheWay(InTheWay{nameOnDisk(to), "a file the conversion did not make"});
    else if (e != EEXIST)
      noteInTheWayAt({from});
    return refused(e);
  }
  durable::syncRenamed(src, dst);
  return true;
}

Taken takeIdentity(const std::string& name, struct stat* st) {
  if (identityOf(name, st)) return Taken::kTaken;
  struct stat any;
  const std::string native = resolvePath(name);
  return native.empty() || ::lstat(native.c_str(), &any) != 0 ? Taken::kNothing : Taken::kNotTaken;
}

// The work names of the swap of fileName: the new pair ("_15"), then the
// old pair set aside ("_14"), data file before index.
std::vector<std::string> swapNames(const std::string& fileName) {
  const std::string fresh = fileName + kNewPairSuffix;
  const std::string old = ConvManager::getTempFileName(fileName);
  return {fresh + ".dat", fresh + ".idx", old + ".dat", old + ".idx"};
}

// Reports that the record of the work files could not be written: the step
// makes nothing it has not written down.
void reportRecordFailure(int e) {
  setLastErrorFileName(kConvWorkRecordPath);
  setLastError(winErrorFromErrno(e));
  setErrorSourceFile("VRCONVFILE");
  errorHandlerBase(1130, 1, fmt("the record of the conversion's work files \"%s\"", kConvWorkRecordPath).c_str(),
                   true);
}

// Changes the record of the work files (read first; its folder made where
// missing). 0 or an errno, reported.
int changeWorkRecord(const std::function<int(WorkRecord&)>& change) {
  WorkRecord record(kConvWorkRecordPath);
  int e = record.load();
  if (e == 0 && !pathExists(pathParent(kConvWorkRecordPath)) && vrMakeDir(pathParent(kConvWorkRecordPath).c_str()) != 0)
    e = errno != 0 ? errno : EACCES;
  if (e == 0) e = change(record);
  if (e != 0) reportRecordFailure(e);
  return e;
}

// The regular file at a new-pair name the record claims, its identity in
// *st: the one recorded there, or, where the record names it without one
// (the run was killed between writing the name down and taking the
// identity of what it made, the name found free just before), the file
// found there.
bool claimedNewFile(const WorkRecord& record, const std::string& name, struct stat* st) {
  const WorkRecord::Entry* entry = record.find(name);
  if (entry == nullptr || !regularAt(name, st)) return false;
  if (entry->identity.empty()) return true;
  return sameFileIdentity(entry->identity, WorkRecord::identityAt(name));
}

// The regular file at a name the record holds with its identity (the old
// pair set aside), its identity in *st.
bool heldFile(const WorkRecord& record, const std::string& name, struct stat* st) {
  return regularAt(name, st) && record.holds(name);
}

}  // namespace

bool recordWorkNames(const std::vector<std::pair<std::string, std::string>>& named) {
  std::vector<WorkRecord::Entry> entries;
  for (const auto& [name, identity] : named) entries.push_back({name, identity});
  return changeWorkRecord([&](WorkRecord& r) { return r.addEntries(entries); }) == 0;
}

bool recordWorkMade(const std::vector<std::string>& names) {
  return changeWorkRecord([&](WorkRecord& r) { return r.setMade(names); }) == 0;
}

bool forgetWorkNames(const std::vector<std::string>& names) {
  return changeWorkRecord([&](WorkRecord& r) { return r.remove(names); }) == 0;
}

bool stopIfTaken(const std::string& name) {
  struct stat st;
  const std::string native = resolvePath(name);
  if (native.empty() || ::lstat(native.c_str(), &st) != 0) return false;
  stopInTheWay(name, InTheWay(), EEXIST);
  return true;
}

std::string workIdentityAt(const std::string& name) { return WorkRecord::identityAt(name); }

int replaceByFoundFile(const std::string& from, const std::string& to) {
  struct stat id;
  const Taken taken = takeIdentity(from, &id);
  if (taken == Taken::kNothing) return ENOENT;
  if (taken == Taken::kNotTaken || noteInTheWayAt({to})) {
    stopInTheWay(taken == Taken::kNotTaken ? from : to, InTheWay(), EEXIST);
    return EEXIST;
  }
  const std::string src = resolvePath(from);
  const std::string dst = resolvePath(to);
  if (src.empty() || dst.empty()) return ENOENT;
  InTheWay met;
  if (const int e = renameWrittenBeneath(src, dst, id, 0, &met); e != 0) {
    if (met.found() || e == EEXIST) stopInTheWay(from, met, e);
    return e;
  }
  return durable::syncRenamed(src, dst);
}

uint32_t moveFoundFileQuietly(const std::string& from, const std::string& to) {
  struct stat id;
  const Taken taken = takeIdentity(from, &id);
  if (taken == Taken::kNothing) return 0;
  if (taken == Taken::kNotTaken || inTheWayAt(to).found()) return winErrorFromErrno(EEXIST);
  const std::string src = resolvePath(from);
  const std::string dst = resolvePath(to);
  if (src.empty() || dst.empty()) return winErrorFromErrno(ENOENT);
  int e = renameWrittenBeneath(src, dst, id, RENAME_NOREPLACE);
  if (e == 0) e = durable::syncRenamed(src, dst);
  return e == 0 ? 0 : winErrorFromErrno(e);
}

bool removeFoundFile(const std::string& name, bool quiet) {
  const std::string native = resolvePath(name);
  struct stat st;
  if (native.empty() || ::lstat(native.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) {
    if (!quiet) stopInTheWay(name, InTheWay(), EEXIST);
    return false;
  }
  InTheWay met;
  const int e = removeWrittenBeneath(native, st, &met);
  if (e == ENOENT) return true;
  if (e != 0) {
    if (!quiet) stopInTheWay(name, met, e);
    return false;
  }
  syncFolderOf(native);
  return true;
}

bool moveFoundFile(const std::string& from, const std::string& to, bool replace) {
  struct stat id;
  const Taken taken = takeIdentity(from, &id);
  if (taken == Taken::kNothing) return true;
  return moveDurably(from, to, taken == Taken::kTaken ? &id : nullptr, replace);
}

namespace {

// A fresh process-wide generic definition for name: a copy of def (or an
// empty one, to be read from the file). Opening a file through a copy never
// writes the copy into the file; a copy without a file name takes the name
// it is opened under.
const char* freshGenericDef(const std::string& name, const FileDefObj* def) {
  auto fresh = std::make_unique<GenericFileDefObj>();
  if (def != nullptr) {
    static_cast<FileDefObj&>(*fresh) = *def;
    fresh->utilUpdPfilnam(nullptr);
  }
  GenericFileDefMap& map = GenericFileDefMap::instance();
  if (map.find(name) == nullptr) {
    map.add(name, std::move(fresh));
  } else {
    map.replace(name, std::move(fresh));
  }
  return name.c_str();
}

// A file object over its own copy of a definition, outside the process-wide
// table of generic definitions (which a converter's file object may still
// point into).
class OwnDefFile : public CtFileObj {
 public:
  OwnDefFile(const std::string& name, const FileDefObj& def, int flags, bool withRecord) {
    def_ = def;
    def_.utilUpdPfilnam(nullptr);
    fileDef = &def_;
    openFile(name.c_str(), flags);
    if (withRecord && isOpen()) recObj = new CtRecObj(fileDef);
  }
  ~OwnDefFile() override {
    delete recObj;
    recObj = nullptr;
    releaseCtSets(this);
    if (counted_ && def_.openCount > 0) {
      --openCtreeFileCount();
      if (iconNo >= 0) gate(engine::FN_CLOSE_CONTEXT, {iconNo});
      iconNo = -1;
      if (--def_.openCount == 0) gate(engine::FN_CLOSE_PAIR, {dataFileNo()});
      counted_ = false;
    }
    fileDef = nullptr;
  }

 private:
  FileDefObj def_;
};



bool isIntegerType(int32_t type) {
  switch (type) {
    case FT_TIMEKEEPER:
    case FT_CATEGORY:
    case FT_TCODE:
    case FT_SHORT:
    case FT_LONG:
      return true;
    default:
      return false;
  }
}

bool isDecimalType(int32_t type) {
  return type == FT_MONEY || type == FT_NUMBER || type == FT_KLD_ACCOUNT || type == FT_PVX_VENDOR;
}

// The shortest text that reads back as exactly v, without an exponent.
std::string exactDecimal(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::to_string(v);
  return std::string(buf, r.ptr);
}

// The value of a numeric field without the rounding of its display form.
bool numericValue(BaseFldObj* f, double* out) {
  const FldDefObj* d = f->getFldDef();
  if (d == nullptr || f->getDataPtr() == nullptr) return false;
  const char* p = f->getDataPtr();
  switch (d->type) {
    case FT_MONEY:
    case FT_NUMBER: {
      double v;
      std::memcpy(&v, p, sizeof v);
      *out = v;
      return true;
    }
    case FT_TIMEKEEPER:
    case FT_CATEGORY:
    case FT_TCODE:
    case FT_SHORT:
      *out = loadI16(p);
      return true;
    case FT_LONG:
      *out = loadI32(p);
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- sequence-number maps ---------------------------------------------------

SeqNoMap& archiveSeqNoMap() {
  static SeqNoMap map;
  return map;
}
SeqNoMap& costSeqNoMap() {
  static SeqNoMap map;
  return map;
}
SeqNoMap& paymentSeqNoMap() {
  static SeqNoMap map;
  return map;
}

// ---- ConvRecObj ---------------------------------------------------------------

ConvRecObj::ConvRecObj(FileDefObj* oldDef) : CtRecObj(oldDef) {}

ConvRecObj::~ConvRecObj() = default;

void ConvRecObj::setFieldRenames(const std::vector<std::pair<std::string, std::string>>& renames) {
  renamedTo_.clear();
  for (const auto& [from, to] : renames) {
    std::string key = from;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    renamedTo_[key] = to;
  }
  built_ = false;
  fieldMap_.clear();
  plan_.clear();
}

void ConvRecObj::carryValue(BaseFldObj* src, BaseFldObj* dst) {
  const FldDefObj* sd = src->getFldDef();
  const FldDefObj* dd = dst->getFldDef();
  if (sd == nullptr || dd == nullptr) return;
  if (src->isBlank() && !isIntegerType(sd->type)) {
    dst->clear();
    return;
  }
  double v = 0;
  const bool numeric = numericValue(src, &v);
  if (isIntegerType(dd->type)) {
    // Never wrapped: a value the field cannot hold becomes its nearest.
    if (!numeric) {
      const char* t = src->cvtToStr();
      char* end = nullptr;
      v = std::strtod(t, &end);
      if (end == t) v = 0;
    }
    const double lo = dd->type == FT_LONG ? double(std::numeric_limits<int32_t>::min()) : -32768.0;
    const double hi = dd->type == FT_LONG ? double(std::numeric_limits<int32_t>::max()) : 32767.0;
    v = std::trunc(v);
    if (std::isnan(v)) v = 0;
    v = std::clamp(v, lo, hi);
    dst->setFromStr(std::to_string(static_cast<int64_t>(v)).c_str());
    return;
  }
  if (numeric && (isDecimalType(dd->type) || !isMemoType(dd->type))) {
    if (dd->type == FT_NUMBER && std::isfinite(v) && typeid(*dst) == typeid(Number) && !dd->isVirtual() &&
        dst->getDataPtr() != nullptr) {
      // What the exact text form gives back to a number field: the value
      // itself (the shortest text and its reading round-trip), a zero
      // without its sign.
      storeDoubleLE(dst->getDataPtr(), v == 0.0 ? 0.0 : v);
      return;
    }
    if (dd->type == FT_MONEY || dd->type == FT_NUMBER) {
      dst->setFromStr(exactDecimal(v).c_str());
      return;
    }
    if (dd->type != FT_TIME && dd->type != FT_DATE && dd->type != FT_BOOLEAN && dd->type != FT_CHARACTER) {
      std::string text = isIntegerType(sd->type) ? std::to_string(static_cast<int64_t>(v)) : exactDecimal(v);
      dst->setFromStr(text.c_str());
      return;
    }
  }
  if (sd->type == FT_TIME) {
    auto* t = static_cast<Time*>(src);
    if (dd->type == FT_TIME) {
      static_cast<Time*>(dst)->setTimeValue(t->getTimeValue());
      return;
    }
    // The display form with seconds and milliseconds, 24-hour.
    const int32_t flags = t->getDispFlags();
    t->setDispFlags(Time::kShowSeconds | Time::kShowMillis);
    const std::string text = t->cvtToStr();
    t->setDispFlags(flags);
    dst->setFromStr(text.c_str());
    return;
  }
  const std::string text = src->cvtToStr();
  dst->setFromStr(text.c_str());
  if (dd->type == FT_CLIENT_ID && !text.empty() && dst->isBlank()) {
    // An id the client-number format does not take is kept as stored.
    char* p = dst->getDataPtr();
    if (p != nullptr) {
      const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(std::max(dd->length, 1) - 1));
      std::memset(p, 0, static_cast<size_t>(dd->length));
      std::memcpy(p, text.data(), n);
    }
  }
}

bool ConvRecObj::buildMap(CtRecObj* target) {
  FileDefObj* od = getFileDef();
  FileDefObj* nd = target->getFileDef();
  bool narrowReported = false;
  for (int i = 1; i <= od->getFldCount(); ++i) {
    FldDefObj* o = od->getFldPhy(i);
    if (o == nullptr || o->isVirtual()) continue;
    if (o->name.empty()) {
      reportCorrupt("Field without a name in the old layout");
      continue;
    }
    std::string target = o->name;
    if (!renamedTo_.empty()) {
      std::string key = o->name;
      for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      auto it = renamedTo_.find(key);
      if (it != renamedTo_.end()) target = it->second;
    }
    FldDefObj* n = nd->searchFldName(target);
    if (n == nullptr) continue;  // dropped
    const int oldLen = od->getFldLen(o->name);
    const int newLen = nd->getFldLen(n->name);
    if (newLen < oldLen && !(isMemoType(n->type) && n->length == 0) && !narrowReported) {
      narrowReported = true;
      const std::string text = fmt("Field %s is narrower in the new layout (%d < %d)", o->name.c_str(), newLen, oldLen);
      reportCorrupt(text.c_str());
    }
    if (o->isVirtual() != n->isVirtual()) {
      const std::string text = fmt("Field %s: stored in one layout, virtual in the other", o->name.c_str());
      reportCorrupt(text.c_str());
      continue;
    }
    fieldMap_[i] = n->physNo;
    Mapping m{i, n->physNo, Copy::Text, 0, 0, 0};
    if (o->type == n->type && oldLen == newLen && !isMemoType(o->type) &&
        (o->flags & FLD_SCRAMBLED) == (n->flags & FLD_SCRAMBLED)) {
      m.how = Copy::Bytes;
      m.oldOffset = od->getFldOffset(o->name);
      m.newOffset = nd->getFldOffset(n->name);
      m.length = oldLen;
    } else if (isMemoType(o->type) && isMemoType(n->type)) {
      m.how = Copy::Text;
    }
    plan_.push_back(m);
  }
  planMemoTexts(target);
  built_ = true;
  return true;
}

namespace {

// A memo field whose text setFromStr keeps as it is (trailing blanks
// removed) and cvtToStr gives back as stored: no virtual field, no time span
// (its text sets other fields), no scrambled text, no memo class of its own.
bool plainMemo(BaseFldObj* f) {
  if (f == nullptr) return false;
  const FldDefObj* d = f->getFldDef();
  if (d == nullptr || d->isVirtual() || d->type == FT_TIME_SPAN || (d->flags & FLD_SCRAMBLED) != 0 ||
      !isMemoType(d->type))
    return false;
  return typeid(*f) == typeid(Memo) || typeid(*f) == typeid(EMail);
}

}  // namespace

// The memo texts go in one pass when every field the new layout's memo
// fields take a value from is a plain memo field of the old layout's
// variable part, and every memo field on either side is plain.
void ConvRecObj::planMemoTexts(CtRecObj* target) {
  memoFrom_.clear();
  memoSources_.clear();
  FileDefObj* od = getFileDef();
  FileDefObj* nd = target->getFileDef();
  const int oldVars = varFldCount(), newVars = target->varFldCount();
  if (newVars <= 0) return;
  const int oldFirst = static_cast<int>(od->physOrder().size()) - oldVars;
  const int newFirst = static_cast<int>(nd->physOrder().size()) - newVars;
  for (int i = 0; i < oldVars; ++i) {
    if (!plainMemo(fldObj(oldFirst + i + 1)) || varFld(i) != fldObj(oldFirst + i + 1)) return;
  }
  for (int i = 0; i < newVars; ++i) {
    if (!plainMemo(target->fldObj(newFirst + i + 1)) || target->varFld(i) != target->fldObj(newFirst + i + 1)) return;
  }
  std::vector<int> from(static_cast<size_t>(newVars), 0);
  for (const Mapping& m : plan_) {
    const bool oldVar = m.oldPhys > oldFirst && m.oldPhys <= oldFirst + oldVars;
    const bool newVar = m.newPhys > newFirst && m.newPhys <= newFirst + newVars;
    if (!oldVar && !newVar) continue;
    if (!oldVar || !newVar || m.how != Copy::Text) return;
    from[static_cast<size_t>(m.newPhys - newFirst - 1)] = m.oldPhys;
  }
  for (Mapping& m : plan_) {
    if (m.newPhys > newFirst && m.newPhys <= newFirst + newVars) m.how = Copy::Memo;
  }
  memoFrom_ = std::move(from);
  for (int phys : memoFrom_) memoSources_.push_back(phys != 0 ? dynamic_cast<Memo*>(fldObj(phys)) : nullptr);
}

bool ConvRecObj::convert(CtRecObj* target) {
  if (target == nullptr) return false;
  if (!built_) buildMap(target);
  target->initializeRecord();
  FileDefObj* od = getFileDef();
  FileDefObj* nd = target->getFileDef();
  const bool oldExt = od->hdrFlag(HDR_EXTENDED);
  const bool newExt = nd->hdrFlag(HDR_EXTENDED);
  if (oldExt == newExt) {
    std::memcpy(target->buffer(), buffer(), static_cast<size_t>(od->hdrLen()));
  } else if (!oldExt && newExt) {
    target->crtHeader();
  }
  uint8_t* to = target->buffer();
  const uint8_t* from = buffer();
  for (const Mapping& m : plan_) {
    if (m.how == Copy::Bytes) {
      std::memcpy(to + m.newOffset, from + m.oldOffset, static_cast<size_t>(m.length));
      continue;
    }
    if (m.how == Copy::Memo) continue;
    BaseFldObj* src = fldObj(m.oldPhys);
    BaseFldObj* dst = target->fldObj(m.newPhys);
    if (src == nullptr || dst == nullptr) continue;
    const FldDefObj* sd = src->getFldDef();
    const FldDefObj* dd = dst->getFldDef();
    if (sd != nullptr && dd != nullptr && isMemoType(sd->type) && isMemoType(dd->type)) {
      const std::string text = src->cvtToStr();
      dst->setFromStr(text.c_str());
    } else {
      carryValue(src, dst);
    }
  }
  if (!memoFrom_.empty()) {
    // The texts as cvtToStr gives them (none: empty), set as setFromStr
    // sets them.
    memoTexts_.assign(memoFrom_.size(), nullptr);
    for (size_t i = 0; i < memoSources_.size(); ++i) {
      if (Memo* m = memoSources_[i]) memoTexts_[i] = m->getText();
    }
    target->setVarTexts(memoTexts_.data(), static_cast<int>(memoTexts_.size()));
  }
  target->seqNo(seqNo());
  return true;
}

// ---- rebuild with progress ------------------------------------------------------

namespace {

struct RebuildState {
  RebuildOutcome* out = nullptr;
};
RebuildState g_rebuild;

int32_t rebuildCallback(uint32_t counter, char event, const char* message) {
  ConvProgress* page = runningPage();
  // A page that takes the reports whole gets no calls of its own.
  if (page != nullptr && page->rebuildReport(counter, event, message)) page = nullptr;
  const std::string text = message != nullptr ? message : "";
  switch (event) {
    case 'c':
      if (page != nullptr) page->setRecordTotal(counter);
      break;
    case 'm':
      if (page != nullptr) {
        if (text.rfind("Rebuilding data file", 0) == 0 || text.rfind("Checking space", 0) == 0 ||
            text.rfind("Building index #", 0) == 0) {
          static int phase = 0;
          if (text.rfind("Rebuilding data file", 0) == 0) phase = 0;
          page->setPhase(++phase);
        }
      }
      break;
    case 'd':
    case 'i':
      if (page != nullptr) page->stepConvProg(counter);
      break;
    case 'l': {
      if (page != nullptr) {
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        page->rebuildMessage(line);
      }
      if (g_rebuild.out == nullptr) break;
      unsigned long long a = 0, b = 0;
      if (std::sscanf(text.c_str(), "Index #%llu: duplicate key, record at position %llu left out.", &a, &b) == 2) {
        g_rebuild.out->duplicatePositions.push_back(static_cast<int64_t>(b));
      } else if (std::sscanf(text.c_str(), "Index #%llu: %llu records with duplicate keys left out.", &a, &b) == 2) {
        g_rebuild.out->duplicates += static_cast<int64_t>(b);
      } else if (std::sscanf(text.c_str(), "Damaged records skipped: %llu", &a) == 1) {
        g_rebuild.out->damaged += static_cast<int64_t>(a);
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

// Outside a rebuild the engine reports what an open found and kept (bytes
// past a data file's end of file, damaged records it set aside): a counted
// message of the conversion log, kept with the run's other messages so that
// a run that finishes this one after a kill still tells it (the repair is
// not done again).
int32_t openReportCallback(uint32_t counter, char event, const char* message) {
  (void)counter;
  if (event != 'l' || message == nullptr) return 0;
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ConvLog* log = convLog();
  if (text.empty() || log == nullptr) return 0;
  log->writeMessage("   *** " + text + " ***");
  return 0;
}

}  // namespace

void reportEngineOpens() {
  ctCall(engine::FN_REBUILD_CALLBACK, {100}, {reinterpret_cast<void*>(&openReportCallback)});
}

RebuildOutcome rebuildWithProgress(const std::string& fileName, FileDefObj* def, const std::string& displayName) {
  VR_TRACE("rebuildWithProgress");
  RebuildOutcome out;
  OwnDefFile file(fileName, *def, kConvRebuildOpen, false);
  FileDefObj* d = file.definition();
  if (ConvProgress* page = runningPage()) {
    const bool var = (d->ifil().dfilmod & engine::MODE_VAR_LEN) != 0 || d->getVarLenCount() > 0;
    page->setFilePhases(d->getIndexCount() + (var ? 3 : 2));
    page->setFileName(fmt("Reindexing %s File", displayName.c_str()));
  }
  g_rebuild.out = &out;
  ctCall(engine::FN_REBUILD_CALLBACK, {100}, {reinterpret_cast<void*>(&rebuildCallback)});
  const int ok = file.rebuild(0);
  reportEngineOpens();
  g_rebuild.out = nullptr;
  out.result = ok ? file.ctErr : -1;
  return out;
}

// ---- ConvFileObj ------------------------------------------------------------------

ConvFileObj::ConvFileObj(ConvTableRec* row, const std::string& fileName, FileDefObj* def, int flags)
    : GenericCtFileObj(freshGenericDef(fileName, def), def, flags), row_(row) {
  if (isOpen()) recObj = new ConvRecObj(fileDef);
}

ConvFileObj::ConvFileObj(ConvTableRec* row, bool useNewDef, int flags)
    : ConvFileObj(row, useNewDef ? row->newPairName() : row->fileName, useNewDef ? row->newDef : row->oldDef,
                  flags) {}

ConvFileObj::~ConvFileObj() { row_ = nullptr; }

ConvFileObj* ConvFileObj::createNewFile(ConvTableRec* row) {
  VR_TRACE("ConvFileObj::createNewFile");
  auto* f = new ConvFileObj(row, true, kConvNewOpen);
  if (!f->isOpen()) {
    delete f;
    return nullptr;
  }
  return f;
}

void ConvFileObj::modifyIndex(FileDefObj* newDef) {
  VR_TRACE("ConvFileObj::modifyIndex");
  if (newDef == nullptr) return;
  // Closing the file object (its context, then the pair when it was the
  // last user) lets the rebuild open the data file alone.
  releaseCtSets(this);
  if (counted_ && fileDef->openCount > 0) {
    --openCtreeFileCount();
    if (iconNo >= 0 && gate(engine::FN_CLOSE_CONTEXT, {iconNo}) != 0) fileError(1330, 2, "");
    iconNo = -1;
    fileDef->currentContext = -1;
    if (--fileDef->openCount == 0 && gate(engine::FN_CLOSE_PAIR, {dataFileNo()}) != 0) fileError(1330, 1, "");
    counted_ = false;
  }
  delete recObj;
  recObj = nullptr;
}

void ConvFileObj::convert() {
  VR_TRACE("ConvFileObj::convert");
  if (row_ == nullptr) return;
  if (row_->result == 3) {
    convertData();
  } else if (row_->result == 1 || row_->result == 2 || row_->tpChanged) {
    convertInPlace();
  } else {
    stampOnly();
  }
}

void ConvFileObj::convertData() {
  ConvTableRec& row = *row_;
  const std::string newName = row.newPairName();
  ConvProgress* page = runningPage();
  // The old pair as the run opened it: only these very files are set aside
  // at the swap.
  struct stat oldDat, oldIdx;
  const Taken oldDatTaken = takeIdentity(row.fileName + ".dat", &oldDat);
  const Taken oldIdxTaken = takeIdentity(row.fileName + ".idx", &oldIdx);
  // A stopped run's new pair was cleared before (mendInterrupted): a file
  // at the new pair's names now is not the conversion's; the engine's files
  // an earlier attempt left beside them are.
  for (const char* ext : {".dat", ".idx"}) {
    if (stopIfTaken(newName + ext)) {
      row.stopped = true;
      return;
    }
  }
  // Nor is a file at a name the engine makes beside them: the engine would
  // take it for its own (a journal it replays). A stopped run's were
  // cleared before, by its record.
  {
    const std::string native = resolvePath(newName + ".dat");
    const size_t slash = native.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? native : native.substr(slash + 1);
    const std::string stem = leaf.substr(0, leaf.size() - 4);
    const size_t cut = newName.find_last_of("\\/");
    const std::string shownFolder = cut == std::string::npos ? std::string() : newName.substr(0, cut + 1);
    std::error_code ec;
    for (std::filesystem::directory_iterator e(slash == std::string::npos ? std::string(".") : native.substr(0, slash), ec), last;
         !ec && e != last; e.increment(ec)) {
      const std::string name = e->path().filename().string();
      if (!isWorkPairName(name, stem)) continue;
      stopInTheWay(shownFolder + name, InTheWay{shownFolder + name, "a file the conversion did not make"}, EEXIST);
      row.stopped = true;
      return;
    }
  }
  // Written down before anything is made: the new pair's names, and the
  // names the old pair takes at the swap with the old files' identities (a
  // rename keeps them).
  const std::string temp = ConvManager::getTempFileName(row.fileName);
  const std::vector<std::string> workNames = swapNames(row.fileName);
  {
    std::vector<WorkRecord::Entry> planned{{newName + ".dat", ""}, {newName + ".idx", ""}};
    planned.push_back({temp + ".dat", WorkRecord::identityAt(row.fileName + ".dat")});
    if (oldIdxTaken == Taken::kTaken) planned.push_back({temp + ".idx", WorkRecord::identityAt(row.fileName + ".idx")});
    if (changeWorkRecord([&](WorkRecord& r) { return r.addEntries(planned); }) != 0) {
      row.stopped = true;
      return;
    }
  }
  // The names go from the record again once nothing is left at them.
  const auto forget = [&] { changeWorkRecord([&](WorkRecord& r) { return r.remove(workNames); }); };

  boundary("copy", row.fileName);
  std::unique_ptr<ConvFileObj> out(createNewFile(&row));
  // The pair this run made: only these very files are removed again.
  struct stat madeDat, madeIdx;
  const bool madeDatOk = identityOf(newName + ".dat", &madeDat);
  const bool madeIdxOk = identityOf(newName + ".idx", &madeIdx);
  // (The rebuild makes the index anew: after it, the index is the one
  // found at its name.)
  bool rebuilt = false;
  const auto removeMade = [&] {
    if (removeWorkPair(newName, madeDatOk ? &madeDat : nullptr, madeIdxOk && !rebuilt ? &madeIdx : nullptr))
      forget();
  };
  // The new pair's identities are written down once it is whole, before
  // the swap (the rebuild makes the index anew): until then its names hold
  // what this step made there, names it found free before it wrote them
  // down.
  if (!out) {
    row.stopped = true;
    removeMade();
    return;
  }
  if (out->recObj == nullptr) out->recObj = new CtRecObj(out->fileDef);
  // The new file is the conversion's own until the swap (a killed run
  // removes it): its records are written in large pieces, not one by one.
  const bool gathering = gate(engine::FN_SET_HEADER, {out->dataFileNo(), 1, engine::ITEM_GATHER_APPENDS}) == 0;
  if (page != nullptr) {
    page->setFilePhases(1);
    page->setRecordTotal(recordCount());
  }
  // The application resources, under the numbers the old file gives them.
  for (uint32_t type = kFirstAppResType; type <= kLastAppResType; ++type) {
    if (readResRec(type, 1) != 1) continue;
    int len = 0;
    const uint8_t* data = getResBuffer(&len);
    const std::vector<uint8_t> bytes(data, data + std::max(len, 0));
    out->setResBufferSize(len);
    int outLen = 0;
    uint8_t* dest = out->getResBuffer(&outLen);
    if (len > 0) std::memcpy(dest, bytes.data(), static_cast<size_t>(len));
    out->updateResRec(type, static_cast<uint32_t>(getResNo()));
  }

  if (page != nullptr) page->setPhase(1);
  clearRecord();
  int64_t n = 0;
  // In physical order the records come from the engine in runs.
  const bool physical = getIndex() == -1;
  // A damaged record ends the copy without a report: the manager has the
  // file repaired and converts it again (see ConvManager::convertFile).
  quietOnDamage = true;
  damageFound = false;
  while ((physical ? stepPhysical(CT_NEXT) : stepRecord(CT_NEXT)) == 1) {
    ++n;
    if (page != nullptr) page->stepConvProg(n);
    // A variable part the record's fields do not take whole is named.
    if (const CtRecObj::VarPartFault fault = convRec()->varPartFault();
        fault != CtRecObj::VarPartWhole && convLog() != nullptr) {
      const long long at = static_cast<long long>(currentPosition());
      convLog()->writeMessage(
          fault == CtRecObj::VarPartUnterminated
              ? fmt("%s.dat: the record at position %lld ends inside a text that has no terminator; the text was "
                    "kept as stored.",
                    row.fileName.c_str(), at)
              : fmt("%s.dat: the record at position %lld holds text after its last field's text that no field "
                    "takes; it was not carried over (the old file is kept in %s).",
                    row.fileName.c_str(), at, kHoldingFolder));
    }
    if (!convRec()->convert(out->recObj)) continue;
    if (out->addRecordPF() != 1) {
      // Refused: not kept. A refusal the data layer did not report itself
      // (a duplicate key) is reported here.
      ++row.refused;
      if (out->ctErr == engine::CT_KDUP || out->ctErr == engine::CT_PEND) out->fileError(1340, 0, "Duplicate Key");
    }
  }
  quietOnDamage = false;
  if (damageFound) {
    // The work pair goes; the old pair stays as it is for the repair.
    if (gathering) gate(engine::FN_SET_HEADER, {out->dataFileNo(), 0, engine::ITEM_GATHER_APPENDS});
    out.reset();
    removeMade();
    return;
  }
  // The gathered records written: a piece that could not be written stops
  // this file (the old pair stays as it is), never a silent loss.
  const int32_t written = gathering ? gate(engine::FN_SET_HEADER, {out->dataFileNo(), 0, engine::ITEM_GATHER_APPENDS}) : 0;
  if (written != 0) {
    out->ctErr = written;
    out->fileError(1340, 1, fmt("ctErr = %d: the new file could not be written", written).c_str());
    out.reset();
    row.stopped = true;
    removeMade();
    return;
  }
  // The new file's counter never below the old one's.
  const int32_t oldCounter = serialCounter();
  if (out->serialCounter() < oldCounter) out->setSerialCounter(oldCounter);
  out.reset();

  boundary("rebuild", row.fileName);
  rebuilt = true;
  RebuildOutcome rb = rebuildWithProgress(newName, row.newDef, row.displayName);
  // Records the rebuild left out of an index are not kept: they go from the
  // data file, and the indexes are built again without them.
  for (int pass = 0; rb.result == engine::CT_REBUILD_DUP && pass < 1000; ++pass) {
    const std::set<int64_t> drop(rb.duplicatePositions.begin(), rb.duplicatePositions.end());
    int64_t removed = 0;
    if (!drop.empty()) {
      boundary("refuse", row.fileName);
      OwnDefFile alone(newName, *row.newDef, CTF_DATA_ONLY | CTF_EXCLUSIVE, true);
      if (!alone.isOpen()) break;
      alone.setIndex(-1);
      alone.clearRecord();
      while (alone.stepRecord(CT_NEXT) == 1) {
        if (drop.count(alone.getCurrOffset()) != 0 && alone.deleteRecord() == 1) ++removed;
      }
    }
    row.refused += removed;
    if (removed == 0) {
      // Positions not named: nothing can be taken out; the count is what
      // the rebuild reported.
      row.refused += rb.duplicates;
      break;
    }
    boundary("rebuild", row.fileName);
    rb = rebuildWithProgress(newName, row.newDef, row.displayName);
  }
  if (rb.result == engine::CT_REBUILD_BAD) row.refused += rb.damaged;
  if (rb.result < 0) {
    // The rebuild failed (reported): the old pair stays as it is.
    row.stopped = true;
    removeMade();
    return;
  }
  boundary("sync", row.fileName);
  syncFile(newName + ".dat");
  syncFile(newName + ".idx");
  syncFolder(newName + ".dat");
  // The pair written: only these very files are put in place at the swap
  // (the rebuild made the index anew: its identity is taken again, and
  // written down).
  struct stat newDat, newIdx;
  const bool newDatOk = identityOf(newName + ".dat", &newDat);
  const bool newIdxOk = identityOf(newName + ".idx", &newIdx);
  if (newDatOk && newIdxOk &&
      changeWorkRecord([&](WorkRecord& r) { return r.setMade({newName + ".dat", newName + ".idx"}); }) != 0) {
    row.stopped = true;
    removeMade();
    return;
  }
  // What the copy wrote into other files (the e-mail cross-references the
  // users' and cases' copies fill) is durable before the swap makes the
  // copy the data: a resumed run builds on it and does not write it again.
  flushAllCtreeFiles();

  // The swap: the old pair aside, the new index, the new data file last.
  // The new files take the names the old ones have on disk, and the old
  // pair keeps them (with the suffix) so that a killed swap can still tell.
  modifyIndex(fileDef);
  const std::string datName = nameOnDisk(row.fileName + ".dat");
  const std::string idxName = exists(row.fileName + ".idx") ? nameOnDisk(row.fileName + ".idx") : sibling(datName, ".idx");
  // Each move goes by the identity of the file it moves. Where one of the
  // four cannot be taken (another user put something at its name), the run
  // stops in a plain box before the first move: the old pair stays whole.
  if (oldDatTaken != Taken::kTaken) {
    moveDurably(row.fileName + ".dat", withSuffix(datName, kOldPairSuffix), nullptr);
    return;
  }
  if (oldIdxTaken == Taken::kNotTaken) {
    moveDurably(row.fileName + ".idx", withSuffix(idxName, kOldPairSuffix), nullptr);
    return;
  }
  if (!newIdxOk) {
    moveDurably(newName + ".idx", idxName, nullptr);
    return;
  }
  if (!newDatOk) {
    moveDurably(newName + ".dat", datName, nullptr);
    return;
  }
  boundary("move", row.fileName + ".dat");
  if (!moveDurably(row.fileName + ".dat", withSuffix(datName, kOldPairSuffix),
                   oldDatTaken == Taken::kTaken ? &oldDat : nullptr))
    return;
  boundary("move", row.fileName + ".idx");
  if (oldIdxTaken != Taken::kNothing &&
      !moveDurably(row.fileName + ".idx", withSuffix(idxName, kOldPairSuffix),
                   oldIdxTaken == Taken::kTaken ? &oldIdx : nullptr))
    return;
  boundary("move", newName + ".idx");
  if (!moveDurably(newName + ".idx", idxName, newIdxOk ? &newIdx : nullptr)) return;
  boundary("move", newName + ".dat");
  if (!moveDurably(newName + ".dat", datName, newDatOk ? &newDat : nullptr)) return;
  row.tempName = temp;
}

void ConvFileObj::convertInPlace() {
  ConvTableRec& row = *row_;
  FileDefObj* nd = row.newDef;
  if (row.tpChanged || row.result == 2) {
    ConvProgress* page = runningPage();
    if (page != nullptr) {
      page->setFileName(fmt("Reindexing %s File", row.displayName.c_str()));
      page->setRecordTotal(recordCount());
    }
    modifyIndex(nd);
    boundary("rebuild", row.fileName);
    const RebuildOutcome rb = rebuildWithProgress(row.fileName, nd, row.displayName);
    if (rb.result < 0) {
      row.stopped = true;
      return;
    }
    row.refused += rb.duplicates + rb.damaged;
  } else {
    modifyIndex(nd);
  }
  // The definition is written last: until then the file reads as not yet
  // converted.
  OwnDefFile file(row.fileName, *nd, CTF_EXCLUSIVE, false);
  if (!file.isOpen()) {
    row.stopped = true;
    return;
  }
  if (row.tpChanged) {
    boundary("tp", row.fileName);
    if (nd->hdrFlag(HDR_TRANSACTION)) {
      file.setTransProcMode(0, 2);
    } else {
      file.setTransProcMode(2, 0);
    }
  }
  boundary("stamp", row.fileName);
  FileDefObj* fd = file.definition();
  file.putDODA(fd);
  fd->setVersion(kDefVersion);
  fd->writeDefToFile(file);
  file.flush();
}

void ConvFileObj::stampOnly() {
  ConvTableRec& row = *row_;
  // A definition stamped by an earlier version is stamped anew as well:
  // the file reads as converted from then on.
  if (isConvertedDefVersion(row.oldDef->getVersion())) return;
  boundary("stamp", row.fileName);
  row.newDef->setVersion(kDefVersion);
  row.newDef->writeDefToFile(*this);
  flush();
}

// ---- ConvManager -------------------------------------------------------------------

ConvManager::ConvManager(std::vector<std::string>* list, ConvLog* convLogFile)
    : fileList(list), log(convLogFile), repairedBefore_(repairDamagedOnOpen()), unshareBefore_(unshareOnOpen()) {
  reportEngineOpens();
  repairDamagedOnOpen() = true;
  unshareOnOpen() = [this](const std::string& fileName, UnshareEvent event, int error) {
    noteUnshared(log, fileName, event, error);
  };
}

ConvManager::~ConvManager() {
  repairDamagedOnOpen() = repairedBefore_;
  unshareOnOpen() = std::move(unshareBefore_);
}

bool isConvertedDefVersion(const std::string& version) {
  int major = 0;
  for (char c : version) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) break;
    major = major * 10 + (c - '0');
    if (major >= 15) return true;
  }
  return false;
}

bool holdsOlderDefinition(const std::string& dataFile) {
  if (dataFile.size() <= 4) return false;
  const std::string name = dataFile.substr(0, dataFile.size() - 4);
  // An empty definition of its own, filled from the file: the process-wide
  // table of generic definitions is left as it is.
  OwnDefFile file(name, FileDefObj(), CTF_DEF_ONLY | CTF_QUIET, false);
  const FileDefObj* stored = file.definition();
  if (file.ctErr != 0 || stored == nullptr || !stored->isStored()) return false;
  return !isConvertedDefVersion(stored->getVersion());
}

void noteUnshared(ConvLog* log, const std::string& fileName, UnshareEvent event, int error) {
  if (log == nullptr) return;
  switch (event) {
    case UnshareEvent::kCopied:
      log->writeLine("   " + fileName +
                     " had another name (a copy made with hard links): it was given a copy of its own before the "
                     "conversion opened it to change it; its other names keep the file as it was.");
      break;
    case UnshareEvent::kLeftCopyRemoved:
      log->writeLine("   " + fileName + ".vrtmp, the unfinished copy of " + fileName +
                     " that an interrupted run was making, was removed; " + fileName +
                     " itself is as that run found it.");
      break;
    case UnshareEvent::kLeftCopyKept:
      log->writeMessage(fmt("%s.vrtmp, the unfinished copy of %s that an interrupted run was making, could "
                            "not be removed: %s.  It holds nothing the conversion needs; remove it.",
                            fileName.c_str(), fileName.c_str(), std::strerror(error)));
      break;
  }
}

void ConvManager::writeLogHeader(const std::string& productName) {
  if (log == nullptr) return;
  if (ConvProgress* page = runningPage()) page->setStatusText("Converting " + productName + " files...");
  log->writeLine("");
  log->writeLine(productName + " Conversion");
  log->writeLine("-------------------");
}

void ConvManager::mendInterrupted(const std::string& fileName) { mendInterrupted(fileName, nullptr); }

void ConvManager::mendInterrupted(const std::string& fileName,
                                  const std::function<bool(const std::string&)>& retire) {
  VR_TRACE("ConvManager::mendInterrupted");
  // Only what the record of the work files names, and only the very file
  // it names: anything else at these names is the firm's and stays.
  WorkRecord record(kConvWorkRecordPath);
  if (record.load() != 0) return;
  const std::vector<std::string> names = swapNames(fileName);
  std::vector<std::string> recorded;
  for (const std::string& name : names)
    if (record.find(name) != nullptr) recorded.push_back(name);
  if (recorded.empty()) return;
  const std::string oldPair = getTempFileName(fileName);
  const std::string newPair = fileName + kNewPairSuffix;
  // Only files are a pair a run left: a link, a fifo or a folder another
  // user put at one of these names is in the way, named in a plain box;
  // nothing is moved over it or told from it.
  for (const std::string& name : recorded) {
    if (noteInTheWayAt({name})) {
      setLastErrorFileName(fileName);
      setErrorSourceFile("VRCONVFILE");
      errorHandlerBase(1050, 2, fmt("the work pair of \"%s\"", fileName.c_str()).c_str(), true);
      return;
    }
  }
  struct stat newDat, newIdx, st;
  const bool hasNewDat = claimedNewFile(record, newPair + ".dat", &newDat);
  const bool hasNewIdx = claimedNewFile(record, newPair + ".idx", &newIdx);
  const bool has14 = heldFile(record, oldPair + ".dat", &st) || heldFile(record, oldPair + ".idx", &st);
  if (!has14) {
    // The new pair was still being built (the swap had not begun): the old
    // pair is whole. The run's new pair goes, with the engine's files
    // beside it; a file at a pair name that is not the one made stays.
    if (!removeWorkPair(newPair, hasNewDat ? &newDat : nullptr, hasNewIdx ? &newIdx : nullptr, false)) return;
  } else {
    // The swap had begun: the new pair is complete; finish it. Each new
    // file takes the name its old one had on disk; an old file still at
    // its name is moved aside only when it is the one recorded for it.
    for (const char* ext : {".idx", ".dat"}) {
      const std::string from = newPair + ext;
      struct stat fromId;
      if (!claimedNewFile(record, from, &fromId)) continue;
      const std::string cur = fileName + ext;
      std::string target = cur;
      struct stat old;
      if (heldFile(record, oldPair + ext, &old)) {
        target = withoutSuffix(nameOnDisk(oldPair + ext), kOldPairSuffix);
      } else if (exists(cur)) {
        const WorkRecord::Entry* aside = record.find(oldPair + ext);
        struct stat curId;
        if (aside == nullptr || aside->identity.empty() || !regularAt(cur, &curId) ||
            !sameFileIdentity(aside->identity, WorkRecord::identityAt(cur))) {
          // Not the old file the run set out to set aside: nothing more is
          // moved; the record stays for a later start.
          noteInTheWay(InTheWay{nameOnDisk(cur), "not the file the conversion read"});
          setLastErrorFileName(cur);
          setErrorSourceFile("VRCONVFILE");
          errorHandlerBase(1050, 2, fmt("the work pair of \"%s\"", fileName.c_str()).c_str(), true);
          return;
        }
        target = nameOnDisk(cur);
        if (!moveDurably(cur, withSuffix(target, kOldPairSuffix), &curId)) return;
      }
      if (!moveDurably(from, target, &fromId)) return;
    }
  }
  for (const char* ext : {".dat", ".idx"}) {
    struct stat old;
    if (!heldFile(record, oldPair + ext, &old)) continue;
    const bool retired = retire ? retire(oldPair + ext) : vrRemoveConv(oldPair + ext, 0, false);
    if (!retired) return;
  }
  // Done: the names go from the record.
  changeWorkRecord([&](WorkRecord& r) { return r.remove(names); });
}

void ConvManager::addTableRec(const std::string& displayName, const std::string& fileName, FileDefObj* oldDef,
                              FileDefObj* newDef, int group, int index) {
  VR_TRACE("ConvManager::addTableRec");
  std::unique_ptr<FileDefObj> o(oldDef), nw(newDef);
  const std::string name = lower(fileName);
  mendInterrupted(name);
  if (!vrFileExists((name + ".dat").c_str())) return;
  if (o) o->staticFileInit();
  if (nw) nw->staticFileInit();
  auto row = std::make_unique<ConvTableRec>();
  row->group = group;
  row->index = index;
  row->displayName = displayName;
  row->fileName = name;
  row->oldDef = o.get();
  row->newDef = nw.get();
  row->ownedOld = std::move(o);
  row->ownedNew = std::move(nw);
  fileTable.push_back(std::move(row));
}

void ConvManager::getFileDefs(ConvTableRec& row, FileDefObj* oldOut, FileDefObj* newOut, FileDefObj* copyOut) {
  VR_TRACE("ConvManager::getFileDefs");
  if (oldOut == nullptr || newOut == nullptr) return;
  auto takeStored = [&](FileDefObj* stored) {
    if (stored->getVersion().empty() && row.oldDef != nullptr) {
      row.oldDef->staticFileInit();
      *oldOut = *row.oldDef;
      oldOut->setVersion("");
    } else {
      *oldOut = *stored;
    }
  };
  bool taken = false;
  {
    // The stored definition, read from the data file alone: the pair is
    // opened once, by the file object that converts it. A file whose
    // definition cannot be read so (a data file an open must repair first,
    // one without a stored definition, whose layout the open pair gives) is
    // opened whole, as the conversion opens it, reporting what it finds.
    GenericCtFileObj file(freshGenericDef(row.fileName, nullptr), nullptr, CTF_DEF_ONLY | CTF_QUIET);
    FileDefObj* stored = file.definition();
    if (file.ctErr == 0 && stored->isStored()) {
      takeStored(stored);
      taken = true;
    }
  }
  if (!taken) {
    GenericCtFileObj file(freshGenericDef(row.fileName, nullptr), nullptr, CTF_EXCLUSIVE);
    takeStored(file.definition());
  }
  if (row.newDef != nullptr) {
    row.newDef->staticFileInit();
    *newOut = *row.newDef;
  } else if (row.oldDef != nullptr) {
    *newOut = *row.oldDef;
  }
  if (copyOut != nullptr) *copyOut = *newOut;
}

void ConvManager::checkTPStatus(ConvTableRec& row, const char* ext) {
  VR_TRACE("ConvManager::checkTPStatus");
  const std::string name = row.fileName + (ext != nullptr ? ext : ".dat");
  uint8_t byte = 0;
  const int fd = openBeneath(name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::pread(fd, &byte, 1, 99) != 1) byte = 0;
    ::close(fd);
  }
  const bool wanted = row.newDef == nullptr || row.newDef->hdrFlag(HDR_TRANSACTION);
  const bool marked = (byte & 0x02) != 0;
  row.tpChanged = wanted ? !marked : marked;
}

ConvFileObj* ConvManager::createOldFile(ConvTableRec& row) {
  VR_TRACE("ConvManager::createOldFile");
  auto* f = new ConvFileObj(&row, false, kConvOldOpen);
  f->setIndex(-1);
  f->setAlwaysValid(1);
  return f;
}

int ConvManager::convertFile(ConvTableRec& row) {
  VR_TRACE("ConvManager::convertFile");
  FileDefObj oldW, newW, finalW;
  getFileDefs(row, &oldW, &newW, &finalW);
  // staticFileInit empties the version text; the old one's tells whether
  // the file was stamped.
  const std::string oldVersion = oldW.getVersion();
  finalW.staticFileInit();
  finalW.setVersion(kDefVersion);
  oldW.staticFileInit();
  oldW.setVersion(oldVersion);
  row.result = oldW.compareToNew(finalW);
  row.ownedOld.reset();
  row.ownedNew.reset();
  row.oldDef = &oldW;
  row.newDef = &finalW;
  checkTPStatus(row, nullptr);
  bool damaged = false;
  {
    std::unique_ptr<ConvFileObj> conv(createOldFile(row));
    if (conv) conv->convert();
    damaged = conv && conv->damageFound;
  }
  // A record found damaged in a file closed cleanly: the file is opened
  // again as one left open is, so that the engine repairs it (the damaged
  // bytes set aside, kept beside the file and logged), and converted again.
  if (damaged && markDataFileLeftOpen(row.fileName + ".dat")) {
    if (log != nullptr)
      log->writeLine(fmt("   %s.dat holds a damaged record: it was repaired and converted again.",
                         row.fileName.c_str()));
    std::unique_ptr<ConvFileObj> conv(createOldFile(row));
    if (conv) conv->convert();
    damaged = conv && conv->damageFound;
  }
  // Still damaged: the file is left as it was, and the log says so.
  if (damaged) row.stopped = true;
  row.oldDef = nullptr;
  row.newDef = nullptr;
  return row.result;
}

void ConvManager::cleanup() {
  if (log != nullptr) log->writeLine("Complete");
}

void ConvManager::convert() {
  VR_TRACE("ConvManager::convert");
  buildFileTable();
  // The work names of the files whose swaps ended: dropped from the record
  // at once after the last file (a start after a kill before that finds
  // none of them holding what was recorded, and drops them then).
  std::vector<std::string> finished;
  for (size_t i = 0; i < fileTable.size(); ++i) {
    ConvTableRec& row = *fileTable[i];
    // Between two files: the director's commands, held back during the
    // step, are carried out here.
    runMainThreadPostsAtSafePoint();
    // Nor does a run go on whose folder another start took meanwhile.
    stopIfRunLineTaken();
    if (log != nullptr) log->writeLineF("%s (%s):", row.displayName.c_str(), row.fileName.c_str());
    if (ConvProgress* page = runningPage()) {
      page->setFileName(fmt("Converting %s File", row.displayName.c_str()));
      page->stepFile();
      page->pumpMessages();
    }
    setConvCurrentFile(row.fileName);
    const int result = convertFile(row);
    setConvCurrentFile("");
    removeFileFromList(row.fileName);
    if (!row.tempName.empty()) {
      // The new pair keeps the sharing of the pair it replaces: the other
      // users of the suite go on writing it, nobody else gains access.
      for (const char* ext : {".dat", ".idx"}) keepModeOfFile(row.tempName + ext, row.fileName + ext);
      // The old pair is never deleted: it goes into the holding folder.
      boundary("retire", row.fileName);
      const bool retired = vrRemoveConv(row.tempName + ".dat", 0, false);
      if (vrRemoveConv(row.tempName + ".idx", 0, false) && retired)
        for (const std::string& name : swapNames(row.fileName)) finished.push_back(name);
    }
    if (row.stopped) leftFilesUnconverted_ = true;
    if (log == nullptr) continue;
    if (row.stopped) {
      log->writeMessage("   *** The file could not be converted; it was left as it was ***");
      continue;
    }
    if (row.refused > 0) {
      log->writeMessage(fmt("   *** %lld records could not be carried over; the old file is kept in %s ***",
                            static_cast<long long>(row.refused), kHoldingFolder));
    }
    if (result == 1) log->writeLine("   *** File definition changed ***");
    if (result == 2) log->writeLine("   *** Index changed ***");
    if (result == 3) log->writeLine("   *** Data changed ***");
    if (result == 0 && row.tpChanged) log->writeLine("   *** TP changed ***");
  }
  if (!finished.empty()) changeWorkRecord([&](WorkRecord& r) { return r.remove(finished); });
  if (ConvProgress* page = runningPage()) page->setFileName("");
  cleanup();
}

std::string ConvManager::getTempFileName(const std::string& fileName) { return fileName + kOldPairSuffix; }

std::string ConvManager::moveToTempFile(const std::string& fileName) {
  const std::string temp = getTempFileName(fileName);
  for (const char* ext : {".dat", ".idx"}) {
    const std::string from = fileName + ext;
    if (!exists(from)) continue;
    struct stat id;
    const Taken taken = takeIdentity(from, &id);
    if (!moveDurably(from, withSuffix(nameOnDisk(from), kOldPairSuffix),
                     taken == Taken::kTaken ? &id : nullptr))
      break;
  }
  return temp;
}

void ConvManager::removeVerifFile(const std::string& name) {
  if (!vrFileExists((name + ".dat").c_str()) && !vrFileExists((name + ".idx").c_str())) return;
  vrRemoveConv(name + ".dat", 0, false);
  vrRemoveConv(name + ".idx", 0, false);
  removeFileFromList(name);
}

void ConvManager::removeFileFromList(const std::string& name) {
  if (fileList == nullptr) return;
  const std::string key = lower(name);
  fileList->erase(std::remove(fileList->begin(), fileList->end(), key), fileList->end());
}

void ConvManager::fixSequenceNumbers(CtFileObj* file, const SeqNoMap& map, const char* label) {
  VR_TRACE("ConvManager::fixSequenceNumbers");
  std::unique_ptr<CtFileObj> owned(file);
  if (!owned) return;
  const int32_t current = owned->serialCounter();
  int32_t highest = 0;
  if (auto it = map.find(0); it != map.end()) highest = it->second;
  if (kldIntegration() && kldClient() > 0) {
    if (auto it = map.find(kldClient()); it != map.end() && it->second > highest) highest = it->second;
  }
  if (highest > current) {
    owned->setSerialCounter(highest);
    if (log != nullptr) {
      log->writeLineF("%s File sequence number updated from %ld to %ld", label != nullptr ? label : "",
                      static_cast<long>(current), static_cast<long>(highest));
    }
  }
}

}  // namespace vr
