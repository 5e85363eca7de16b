#include "data/vrctfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "core/vrdurable.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrcttrans.h"
#include "platform/vrle.h"
#include "platform/vrpath.h"

namespace vr {

int32_t ctCall(int32_t fn, std::initializer_list<int32_t> ints, std::initializer_list<void*> ptrs) {
  CtArgs a{};
  int n = 0;
  for (int32_t v : ints) a.i[n++] = v;
  n = 0;
  for (void* p : ptrs) a.p[n++] = p;
  return ctGate(fn, &a);
}

int32_t CtFileObj::gate(int32_t fn, std::initializer_list<int32_t> ints, std::initializer_list<void*> ptrs) {
  return ctCall(fn, ints, ptrs);
}

bool CtFileObj::engineErrorSet(int16_t* value) const {
  CtGlobals* g = ctGlobals();
  const int16_t v = g != nullptr ? g->uerr_cod : 0;
  if (value != nullptr) *value = v;
  return v != 0;
}

// Result 71 (no transaction active) counts as no failure unless the program
// is a database-server client with locking in force.
bool CtFileObj::ignorable71(int result) const {
  return result == engine::CT_TRNA && !isTPActive(1);
}

namespace {

// The engine's "cannot be opened", given when the pair is refused before
// the engine is asked.
constexpr int kOpenRefused = 12;

int16_t isamError() {
  CtGlobals* g = ctGlobals();
  return g != nullptr ? g->isam_err : 0;
}

void* xcreate(FileDefObj* def) {
  return def->hdrFlag(HDR_LARGE_FILE) ? const_cast<uint8_t*>(def->xCreateBlocks()) : nullptr;
}

// The data file header's clean word (engine/FORMAT.md 1.1): 1 once the last
// user closed the file.
constexpr int64_t kCleanWordOffset = 28;

}  // namespace

bool markDataFileLeftOpen(const std::string& datName) {
  MainFileObj flat(datName, 2048);
  if (!flat.isOpen()) return false;
  uint8_t word[4] = {};
  flat.vrSeekEx(kCleanWordOffset, 0);
  if (flat.vrRead(word, 4) != 4 || le::get32(word) != 1) return false;
  le::put32(word, 0);
  flat.vrSeekEx(kCleanWordOffset, 0);
  flat.vrWrite(word, 4);
  flat.vrClose();
  return true;
}

std::string ctIndexHeaderFault(const std::string& idxName) {
  // An index file is an LMDB environment: its two first pages are meta
  // pages (page header of 16 bytes, magic 0xBEEFC0DE, version 1, address,
  // map size, the free tree (its first word the page size), the main tree
  // (root page number at 40 in its 48 bytes), last page, transaction id).
  constexpr int64_t kSmallest = 8192;
  constexpr size_t kMetaBytes = 152;
  constexpr size_t kPageSizeAt = 40, kMainRootAt = 128, kTxnAt = 144;
  constexpr uint64_t kNoPage = ~uint64_t{0};
  // A file that cannot be opened (no right to read it, a link at its name)
  // is the check before the run's to name.
  std::FILE* f = fopenBeneath(idxName, "rb");
  if (f == nullptr) return std::string();
  uint8_t meta[2][kMetaBytes] = {};
  std::fseek(f, 0, SEEK_END);
  const int64_t size = std::ftell(f);
  bool whole = size >= kSmallest;
  uint32_t pageSize = 0;
  if (whole) {
    std::fseek(f, 0, SEEK_SET);
    whole = std::fread(meta[0], 1, kMetaBytes, f) == kMetaBytes;
    pageSize = le::get32(meta[0] + kPageSizeAt);
  }
  const bool sane = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
  if (whole && sane) {
    std::fseek(f, static_cast<long>(pageSize), SEEK_SET);
    whole = std::fread(meta[1], 1, kMetaBytes, f) == kMetaBytes;
  }
  std::fclose(f);
  if (size < kSmallest) return "is cut short";
  if (!whole) return "is cut short";
  for (const uint8_t* m : meta)
    if (le::get32(m + 16) != 0xBEEFC0DEu || le::get32(m + 20) != 1)
      return "is not an index of the database engine (its header is damaged)";
  if (!sane || le::get32(meta[1] + kPageSizeAt) != pageSize) return "is damaged (its page size)";
  // The engine writes whole pages only.
  if (size % pageSize != 0) return "is cut short (it ends inside a page)";
  // The newer meta page is the one the engine reads the trees from.
  const uint8_t* current = le::get64(meta[1] + kTxnAt) > le::get64(meta[0] + kTxnAt) ? meta[1] : meta[0];
  const uint64_t root = le::get64(current + kMainRootAt);
  if (root != kNoPage && (root < 2 || root >= static_cast<uint64_t>(size) / pageSize))
    return "is cut short or damaged (its main tree lies beyond its end)";
  return std::string();
}

std::string ctIndexPagesFault(const std::string& idxName) {
  // The definition-only open of an index checks its pages alone: nothing
  // is made or kept open, the number is not taken.
  const int32_t no = ctCall(engine::FN_FREE_FILE_NO, {1});
  if (no < 0) return std::string();
  std::string name = idxName;
  if (ctCall(engine::FN_LOW_OPEN, {no, engine::MODE_DEF_ONLY | engine::MODE_READ_ONLY}, {name.data()}) == 0)
    return std::string();
  const int16_t err = isamError();
  if (err == engine::CT_FCRP || err == engine::CT_FBAD) return "is damaged (a page past its header)";
  return std::string();
}

bool& repairDamagedOnOpen() {
  static bool repair = false;
  return repair;
}

std::function<void(const std::string&, UnshareEvent, int)>& unshareOnOpen() {
  static std::function<void(const std::string&, UnshareEvent, int)> unshare;
  return unshare;
}

// ---------------------------------------------------------------------------

CtFileObj::CtFileObj() { VR_TRACE("CtFileObj::CtFileObj"); }

CtFileObj::~CtFileObj() {
  VR_TRACE("CtFileObj::~CtFileObj");
  releaseCtSets(this);
  if (fileDef != nullptr && counted_ && fileDef->openCount > 0) {
    --openCtreeFileCount();
    if (fileDef->hdrFlag(HDR_LARGE_FILE) && (openFlags & (CTF_DATA_ONLY | CTF_DATA_ONLY_NUMBERED)) != 0) {
      gate(engine::FN_SET_HEADER, {dataFileNo(), 0, engine::ITEM_DATA_ONLY_OPEN});
    }
    if (iconNo >= 0 && gate(engine::FN_CLOSE_CONTEXT, {iconNo}) != 0) fileError(1330, 2, "");
    iconNo = -1;
    fileDef->currentContext = -1;
    if (--fileDef->openCount == 0) {
      if (gate(engine::FN_CLOSE_PAIR, {dataFileNo()}) != 0) fileError(1330, 1, "");
    }
    if (flushCounted_) --fileDef->flushOpenCount;
  }
  // Locks still held by this object go with it.
  if (fileDef != nullptr) {
    for (auto& entry : lockCounts) {
      auto it = fileDef->recordLocks().find(entry.first);
      if (it != fileDef->recordLocks().end() && it->second == this) fileDef->recordLocks().erase(it);
    }
  }
  lockImage.reset();
  if (fileDef != nullptr && fileDef->openCount == 0) fileDef->clear(0);
}

CtFileObj* CtFileObj::clone() {
  VR_TRACE("CtFileObj::clone");
  setErrorSourceFile("vrctfile");
  errorHandlerBase(2005, 0, "", true);
  return nullptr;
}

void CtFileObj::fileError(int code, int16_t location, const char* text) {
  VR_TRACE("CtFileObj::fileError");
  setLastErrorFileName(fileName);
  setErrorSourceFile("VRCTFILE");
  // Another user's link, fifo or folder at the pair's names (or on their
  // way) is the cause, said as what it is.
  if (!fileName.empty()) noteInTheWayAt({fileName + ".DAT", fileName + ".IDX"});
  errorHandlerBase(code, location, text != nullptr ? text : "", true);
}

void CtFileObj::closeFileEx() {
  VR_TRACE("CtFileObj::closeFileEx");
  delete recObj;
  recObj = nullptr;
}

void CtFileObj::setContext() {
  VR_TRACE("CtFileObj::setContext");
  if (iconNo < 0 || fileDef == nullptr || fileDef->currentContext == iconNo) return;
  if (gate(engine::FN_SWITCH_CONTEXT, {iconNo}) != 0) {
    fileError(1350, 0, "");
    return;
  }
  fileDef->currentContext = iconNo;
}

// ---- opening -------------------------------------------------------------

bool CtFileObj::openFile(const char* name, int flags) {
  VR_TRACE("CtFileObj::openFile");
  if ((flags & (CTF_DATA_ONLY | CTF_DATA_ONLY_NUMBERED)) != 0) flags |= CTF_EXCLUSIVE;
  fileName = name != nullptr ? name : "";
  openFlags = flags;
  ctErr = 0;
  const std::string datName = fileName + ".DAT";
  const bool quiet = (flags & CTF_QUIET) != 0;

  if (fileDef->openCount == 0) {
    // The engine opens the pair by its path: below the shared data folder
    // it must be reached through real folders and files of one name only.
    for (const char* ext : {".DAT", ".IDX"}) {
      // A file of more than one name gets a copy of its own first where the
      // conversion asks for it: what this open writes never reaches the
      // file's other names.
      std::string native;
      if ((flags & CTF_DEF_ONLY) == 0 && unshareOnOpen() && resolveExisting(fileName + ext, &native)) {
        // The work file of a copy a killed run began: gone before anything
        // else is written (the file itself was never touched by it).
        bool leftRemoved = false;
        if (const int e = durable::removeLeftCopy(native, &leftRemoved); e != 0)
          unshareOnOpen()(toProgramPath(native), UnshareEvent::kLeftCopyKept, e);
        else if (leftRemoved)
          unshareOnOpen()(toProgramPath(native), UnshareEvent::kLeftCopyRemoved, 0);
        struct stat st;
        if (::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
          InTheWay met;
          if (const int e = durable::unshareFile(native, &met); e != 0) {
            ctErr = kOpenRefused;
            // What stands at the copy's name (put there while it was
            // written) is named; it was not put in place.
            if (!quiet && met.found())
              noteInTheWay(met);
            else if (!quiet)
              noteInTheWayAt({native + ".vrtmp"});
            if (!quiet)
              fileError(1310, 1,
                        fmt("\"%s\" has more than one name and could not be given a copy of its own: %s",
                            toProgramPath(native).c_str(), std::strerror(e))
                            .c_str());
            return false;
          }
          unshareOnOpen()(toProgramPath(native), UnshareEvent::kCopied, 0);
        }
      }
      const int refused = checkBeneath(fileName + ext, (flags & CTF_DEF_ONLY) == 0);
      if (refused == 0) continue;
      ctErr = kOpenRefused;
      if (!quiet) {
        const std::string place = linkRefusedPlace();
        const std::string why =
            refused == ELOOP ? "a link at \"" + place + "\"" : "\"" + place + "\" has more than one name";
        fileError(1310, 1, why.c_str());
      }
      return false;
    }
    int16_t dmode = 0;
    int16_t imode = 0;
    if ((flags & CTF_VARLEN) != 0) dmode |= engine::MODE_VAR_LEN;
    if (fileDef->hdrFlag(HDR_TRANSACTION)) {
      dmode |= engine::MODE_TRAN_LOG;
      imode = static_cast<int16_t>(imode | engine::MODE_TRAN_LOG | engine::MODE_INDEX_TRAN);
    }
    auto applyModes = [&]() {
      if (fileDef->ifil().pfilnam == nullptr) fileDef->utilUpdPfilnam(fileName.c_str());
      if (fileDef->getVarLenCount() > 0) dmode |= engine::MODE_VAR_LEN;
      fileDef->ifil().dfilmod = dmode;
      fileDef->ifil().ifilmod = imode;
    };
    applyModes();

    if (!pathExists(datName)) {
      GlobalLockFile shared;
      shared.lockRecord();
      if (!pathExists(datName)) {
        dataFileExisted = 0;
        if ((flags & CTF_DEF_ONLY) == 0) {
          fileDef->staticFileInit();
          applyModes();
          const std::string idx = fileName + ".IDX";
          // What another user put at the index's name (a folder, a fifo, a
          // link) is in the way: named, never removed or written through.
          if (inTheWayAt(idx).found()) {
            ctErr = kOpenRefused;
            if (!quiet) fileError(1320, 1, "");
          } else {
            if (pathExists(idx)) vrRemove(idx.c_str());
            createFile();
          }
        }
      }
      shared.unlockRecord();
      if (ctErr != 0) return false;
    }
    if ((flags & CTF_EXCLUSIVE) == 0) {
      dmode |= 0x1;
      imode |= 0x1;
      fileDef->ifil().dfilmod = dmode;
      fileDef->ifil().ifilmod = imode;
    }

    if ((flags & CTF_DEF_ONLY) != 0) {
      if (dataFileExisted != 1) return false;
      std::string withExt = datName;
      const int32_t defOnlyMode = engine::MODE_DEF_ONLY | engine::MODE_READ_ONLY;
      if (gate(engine::FN_LOW_OPEN, {50, defOnlyMode}, {withExt.data()}) != 0) {
        ctErr = isamError();
        if (!quiet) fileError(1310, 2, "");
        return false;
      }
      const int16_t saved = fileDef->ifil().tfilno;
      fileDef->ifil().tfilno = 50;
      fileDef->fileInit(*this);
      applyModes();
      fileDef->ifil().tfilno = saved;
      if (gate(engine::FN_LOW_CLOSE, {50, 0}) != 0) fileError(1330, 3, "");
      return ctErr == 0;
    }

    std::string openName = fileName;
    int32_t datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, dmode}, {openName.data()});
    if (datno < 0 && repairDamagedOnOpen() && isamError() == engine::CT_FCRP && markDataFileLeftOpen(datName))
      datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, dmode}, {openName.data()});
    if (datno < 0) {
      ctErr = isamError();
      if (!quiet) fileError(1310, 1, "");
      return false;
    }
    if (serverName().empty() || engineMode() != ENGINE_MULTI_USER) {
      const int32_t stored = gate(engine::FN_FILE_ITEM, {datno, engine::ITEM_MODE});
      if ((stored & 0x80) != 0) {
        if (gate(engine::FN_CLOSE_PAIR, {datno}) != 0) fileError(1330, 1, "");
        {
          MainFileObj flat(datName, 2048);
          uint8_t word[2] = {};
          flat.vrSeekEx(50, 0);
          flat.vrRead(word, 2);
          le::put16(word, static_cast<uint16_t>(le::get16(word) & ~engine::MODE_STALE));
          flat.vrSeekEx(50, 0);
          flat.vrWrite(word, 2);
          flat.vrClose();
        }
        datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, dmode}, {openName.data()});
        if (datno < 0) {
          ctErr = isamError();
          fileError(1310, 7, "");
          return false;
        }
        if ((gate(engine::FN_FILE_ITEM, {datno, engine::ITEM_MODE}) & engine::MODE_STALE) != 0)
          fileError(1310, 8, "");
      }
    }
    fileDef->ifil().tfilno = static_cast<int16_t>(datno);
    fileDef->fileInit(*this);
    applyModes();
    fileDef->ifil().tfilno = static_cast<int16_t>(datno);
    if ((flags & CTF_EXCLUSIVE) == 0) {
      fileDef->ifil().dfilmod = static_cast<int16_t>(fileDef->ifil().dfilmod | engine::MODE_SHARED);
      fileDef->ifil().ifilmod = static_cast<int16_t>(fileDef->ifil().ifilmod | engine::MODE_SHARED);
    }
    if (ctErr == CT_TRAN_MODE_MISMATCH) {
      gate(engine::FN_CLOSE_PAIR, {datno});
      if (!quiet) fileError(1310, 9, "");
      return false;
    }
    if (fileDef->hdrFlag(HDR_TRANSACTION) && taskAllowsTransactions() && isTPActive(1) &&
        (gate(engine::FN_FILE_ITEM, {datno, engine::ITEM_MODE}) & engine::MODE_TRAN_LOG) !=
            engine::MODE_TRAN_LOG) {
      ctErr = CT_TRAN_MODE_MISMATCH;
      if (gate(engine::FN_CLOSE_PAIR, {datno}) != 0) {
        setErrorSourceFile("VRCTFILE");
        errorHandlerBase(2005, 9, "", true);
      }
      if (!quiet) fileError(1310, 9, "");
      return false;
    }

    if ((flags & (CTF_DATA_ONLY | CTF_DATA_ONLY_NUMBERED)) != 0) {
      if (gate(engine::FN_CLOSE_PAIR, {datno}) != 0) fileError(1330, 2, "");
      fileDef->ifil().dnumidx = 0;
      const int32_t r = gate(engine::FN_OPEN_GIVEN, {}, {&fileDef->ifil(), xcreate(fileDef)});
      if (r != 0) {
        ctErr = r;
        fileError(1310, 4, "");
        return false;
      }
      const int32_t alone = fileDef->ifil().tfilno;
      if (fileDef->hdrFlag(HDR_LARGE_FILE))
        gate(engine::FN_SET_HEADER, {alone, 1, engine::ITEM_DATA_ONLY_OPEN});
      lastSerial = gate(engine::FN_LAST_SERIAL, {alone});
    }
  } else if ((flags & CTF_EXCLUSIVE) != 0) {
    fileError(1310, 5, "");
    return false;
  }

  if ((flags & CTF_DEF_ONLY) != 0 || ctErr != 0) return ctErr == 0;
  ++openCtreeFileCount();
  ++fileDef->openCount;
  counted_ = true;
  if ((flags & CTF_FLUSH) != 0) {
    ++fileDef->flushOpenCount;
    flushCounted_ = true;
  }
  const int32_t icon = gate(engine::FN_OPEN_CONTEXT, {dataFileNo(), -1, -1});
  if (icon == -1 || icon <= 0) {
    fileError(1310, 6, "");
    return false;
  }
  iconNo = static_cast<int16_t>(icon);
  // Opening a context does not make it the active one: switch to it, so
  // that the definition's current context is the engine's.
  if (gate(engine::FN_SWITCH_CONTEXT, {iconNo}) != 0) fileError(1350, 0, "");
  fileDef->currentContext = iconNo;
  curIndex = (flags & (CTF_DATA_ONLY | CTF_DATA_ONLY_NUMBERED)) != 0 ? -1 : 1;
  keyObj.setIndexStruct(fileDef, &curIndex);
  return true;
}

bool CtFileObj::createFile() {
  VR_TRACE("CtFileObj::createFile");
  for (const char* ext : {".dat", ".idx"}) {
    const std::string p = fileName + ext;
    if (pathExists(p)) vrRemove(p.c_str());
  }
  const int32_t r = gate(engine::FN_CREATE_PAIR, {}, {&fileDef->ifil(), xcreate(fileDef)});
  if (r != 0) {
    ctErr = r;
    fileError(1320, 1, "");
    return false;
  }
  const int datno = dataFileNo();
  putDODA(nullptr);
  updateConditionalIndexes();
  gate(engine::FN_SET_HEADER, {datno, 3, engine::ITEM_CREATED});
  if ((fileDef->ifil().dfilmod & engine::MODE_TRAN_LOG) == engine::MODE_TRAN_LOG) {
    gate(engine::FN_SET_HEADER, {datno, engine::MARK_FULL_LOG, engine::ITEM_SET_MARKS});
    gate(engine::FN_SET_HEADER, {datno + 1, engine::MARK_FULL_LOG, engine::ITEM_SET_MARKS});
  }
  // The description as the schema and conditions left it. A file outside
  // transactions has it stored while the pair is still open (no second open
  // of the new data file); a transaction file's is stored after the close,
  // outside any transaction that is running.
  const bool logged = (fileDef->ifil().dfilmod & engine::MODE_TRAN_LOG) != 0;
  auto storeDesc = [&] { return gate(engine::FN_STORE_DESC, {}, {&fileDef->ifil(), xcreate(fileDef)}) == 0; };
  bool stored = !logged && storeDesc();
  if (gate(engine::FN_CLOSE_PAIR, {datno}) != 0) fileError(1330, 0, "");
  if (logged) stored = storeDesc();
  if (!stored) {
    fileError(1320, 3, "");
    return false;
  }
  return true;
}

void CtFileObj::updateConditionalIndexes() {
  VR_TRACE("CtFileObj::updateConditionalIndexes");
  for (int n = 1; n <= fileDef->getIndexCount(); ++n) {
    IndexDefObj* idx = fileDef->getIndDef(n);
    if (idx == nullptr) continue;
    const int keyNo = dataFileNo() + n + 1;
    std::string expr;
    if ((idx->flags & IDX_CONDITIONAL) != 0) {
      expr = idx->condition;
    } else if (gate(engine::FN_GET_CONDITION, {keyNo, 0}, {nullptr}) <= 0) {
      continue;
    }
    const int32_t r = gate(engine::FN_PUT_CONDITION, {keyNo}, {expr.data()});
    if (r != 0) {
      char text[512];
      std::snprintf(text, sizeof text, "i= %d, expr = %s", n, expr.c_str());
      fileError(1320, 3, text);
    }
  }
}

void CtFileObj::putDODA(FileDefObj* def) {
  VR_TRACE("CtFileObj::putDODA");
  FileDefObj* d = def != nullptr ? def : fileDef;
  int count = 0;
  std::vector<CtDodaEntry> doda = d->createDODA(&count);
  if (gate(engine::FN_PUT_SCHEMA, {dataFileNo(), count}, {doda.data()}) != 0) fileError(1320, 2, "");
  gate(engine::FN_SET_HEADER, {dataFileNo(), 1, engine::ITEM_SCHEMA_STORED});
}

// ---- records -----------------------------------------------------------------

int64_t CtFileObj::getCurrOffset() {
  VR_TRACE("CtFileObj::getCurrOffset");
  const int64_t pos = ctCurrentPosition(dataFileNo());
  if (pos == 0 && isamError() != 0) fileError(1420, 0, "");
  return pos;
}

int32_t CtFileObj::getCurrSeqNo() const { return recObj != nullptr ? recObj->seqNo() : 0; }

void CtFileObj::clearRecord() {
  VR_TRACE("CtFileObj::clearRecord");
  noCurRec = 1;
  curPos = 0;
}

// Sets a save point; 0 when none could be set (also outside a transaction).
static int32_t setSavePoint(CtFileObj& f, int code) {
  const int32_t sp = ctCall(engine::FN_SAVE_POINT);
  CtGlobals* g = ctGlobals();
  const int16_t err = g != nullptr ? g->uerr_cod : 0;
  if (sp == 0 && err != 0 && (err != engine::CT_TRNA || isTPActive(1)))
    f.fileError(code, 1, "Unable to set transaction save point");
  return sp;
}

static void restoreSavePoint(CtFileObj& f, int32_t sp, int code) {
  if (sp <= 0) return;
  const int32_t r = ctCall(engine::FN_ROLLBACK, {sp});
  if (r != 0 && (r != engine::CT_TRNA || isTPActive(1)))
    f.fileError(code, 1, "Unable to restore transaction save point");
}

int CtFileObj::addRecordPF() {
  VR_TRACE("CtFileObj::addRecordPF");
  setContext();
  recObj->preWrite();
  if ((openFlags & CTF_DATA_ONLY) == 0) recObj->crtHeader();
  if ((openFlags & CTF_DATA_ONLY_NUMBERED) != 0) {
    ++lastSerial;
    recObj->seqNo(lastSerial);
  }
  const int32_t sp = setSavePoint(*this, 1340);
  if (variableFile()) {
    ctErr = gate(engine::FN_ADD_VAR, {dataFileNo(), recObj->getDataLen()}, {recObj->buffer()});
  } else {
    ctErr = gate(engine::FN_ADD, {dataFileNo()}, {recObj->buffer()});
  }
  if (fileDef->flushOpenCount > 0) flush();
  if (ctErr == engine::CT_KDUP || ctErr == engine::CT_PEND) {
    restoreSavePoint(*this, sp, 1340);
    return 0;
  }
  if (ctErr != 0) {
    // 653: the sequence number the engine gave is a record's already (the
    // file's counter is behind its records); the record was not added and
    // no later add can succeed until the file is rebuilt: never a silent
    // duplicate.
    char text[128];
    std::snprintf(text, sizeof text,
                  ctErr == engine::CT_SERIAL_USED
                      ? "ctErr = %d: sequence number in use; the file needs a rebuild"
                      : "ctErr = %d",
                  ctErr);
    fileError(1340, 1, text);
    return 0;
  }
  noCurRec = 0;
  curPos = getCurrOffset();
  if ((openFlags & CTF_DATA_ONLY_NUMBERED) == 0 && fileDef->hasEngineIndexes()) {
    // The engine numbered the record in the file; the record buffer learns
    // its sequence number from the stored header.
    std::vector<uint8_t> stored(static_cast<size_t>(recObj->recordLength()), 0);
    if (gate(engine::FN_REREAD, {dataFileNo()}, {stored.data()}) == 0)
      recObj->seqNo(loadI32(stored.data() + 2));
  }
  return 1;
}

int CtFileObj::deleteRecord() {
  VR_TRACE("CtFileObj::deleteRecord");
  setContext();
  const int32_t sp = setSavePoint(*this, 1370);
  ctErr = gate(variableFile() ? engine::FN_DELETE_VAR : engine::FN_DELETE, {dataFileNo()});
  if (fileDef->flushOpenCount > 0) flush();
  if (ctErr == engine::CT_PEND || ctErr == engine::CT_KNOT_DEL) {
    // Nothing was deleted: held by another user's transaction (420), or a
    // key of the record is missing from its index (4).
    restoreSavePoint(*this, sp, 1370);
    if (ctErr == engine::CT_KNOT_DEL) {
      fileError(1370, 2, "ctErr = 4: the record was not deleted; its index is out of step with the data");
    }
    return 0;
  }
  if (ctErr != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "ctErr = %d", ctErr);
    fileError(1370, 2, text);
    return 0;
  }
  return 1;
}

int CtFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("CtFileObj::updateRecord");
  CtRecObj* r = rec != nullptr ? rec : recObj;
  setContext();
  curPos = getCurrOffset();
  if (variableFile() && fileDef->getVarLenCount() > 0 && !r->varPartLoaded()) {
    // The record was read without its variable part: take the stored texts
    // of the memo fields that were not set, or they would be lost.
    CtRecObj stored(fileDef);
    if (getVariableBuffer(&stored) != 1) {
      fileError(1360, 1, "The variable-length part of the record could not be read; nothing was written");
      return 0;
    }
    stored.postRead(1);
    r->mergeVarPart(stored);
  }
  r->preWrite();
  if (stampUpdates == 1) r->updHeader();
  if (variableFile()) {
    ctErr = gate(engine::FN_REWRITE_VAR, {dataFileNo(), r->getDataLen()}, {r->buffer()});
  } else {
    ctErr = gate(engine::FN_REWRITE, {dataFileNo()}, {r->buffer()});
  }
  if (fileDef->flushOpenCount > 0) flush();
  if (ctErr == engine::CT_PEND) {
    fileError(1375, 0, "");
    return 0;
  }
  if (ctErr != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "ctErr = %d", ctErr);
    fileError(1360, 1, text);
    return 0;
  }
  curPos = getCurrOffset();
  return 1;
}

int CtFileObj::readRecord(CtRecObj* rec) {
  VR_TRACE("CtFileObj::readRecord");
  CtRecObj* r = rec != nullptr ? rec : recObj;
  setContext();
  int32_t result = 0;
  if (varLenReads && variableFile()) {
    if (getVariableBuffer(r) != 1) return 0;
  } else {
    result = gate(engine::FN_REREAD, {dataFileNo()}, {r->buffer()});
    if (result == engine::CT_DDEL || result == engine::CT_NCUR || result == engine::CT_RVHD) return 0;
    if (result != 0) {
      fileError(1350, 2, "");
      return 0;
    }
  }
  noCurRec = 0;
  curPos = getCurrOffset();
  postRead(r);
  return 1;
}

int CtFileObj::getVariableBuffer(CtRecObj* rec) {
  VR_TRACE("CtFileObj::getVariableBuffer");
  CtRecObj* r = rec != nullptr ? rec : recObj;
  setContext();
  const int32_t len = gate(engine::FN_VAR_LENGTH, {dataFileNo()});
  if (len <= 0) {
    const int16_t e = isamError();
    ctErr = e;
    if (e != engine::CT_DDEL && e != engine::CT_RVHD && e != engine::CT_NCUR && e != 0)
      fileError(1350, 0, "");
    return 0;
  }
  r->checkVarLen(len - r->recordLength());
  r->setDataLen(len);
  const int32_t result = gate(engine::FN_REREAD_VAR, {dataFileNo(), r->getAllocLen()}, {r->buffer()});
  ctErr = result;
  if (result == 0) return 1;
  if (result != engine::CT_DDEL && result != engine::CT_RVHD && result != engine::CT_NCUR)
    fileError(1350, 0, "");
  return 0;
}

void CtFileObj::postRead(CtRecObj* rec) {
  VR_TRACE("CtFileObj::postRead");
  CtRecObj* r = rec != nullptr ? rec : recObj;
  r->postRead(varLenReads && variableFile() ? 1 : 0);
  if (!checkPrivateBrowseRights(r)) r->clearPrivateFields();
}

int CtFileObj::checkPrivateBrowseRights(CtRecObj* rec) {
  if (appState().allRecordAccess != 0 || alwaysValid != 0) return 1;
  CtRecObj* r = rec != nullptr ? rec : recObj;
  return r != nullptr ? r->checkPrivateBrowseRights() : 0;
}

int CtFileObj::checkPrivateEditRights(CtRecObj* rec) {
  if (appState().allRecordAccess != 0 || alwaysValid != 0) return 1;
  CtRecObj* r = rec != nullptr ? rec : recObj;
  return r != nullptr ? r->checkPrivateEditRights() : 0;
}

int CtFileObj::readSeqNo(int32_t seqNo, CtRecObj* rec) {
  VR_TRACE("CtFileObj::readSeqNo");
  const int old = setIndex(0);
  uint8_t key[4];
  storeI32(key, seqNo);
  const int found = searchRecord(key, 4, SRCH_EQ, rec);
  setIndex(old);
  return found;
}

// ---- the definition resource -----------------------------------------------

int CtFileObj::readDefResource(std::vector<uint8_t>& data) {
  VR_TRACE("CtFileObj::readDefResource");
  const bool quiet = (openFlags & CTF_QUIET) != 0;
  // A quiet open reports nothing: look at the head first.
  uint8_t head[12] = {};
  storeI32(head, static_cast<int32_t>(kDefResType));
  storeI32(head + 4, static_cast<int32_t>(kDefResNumber));
  // Only a missing resource answers 408; any other failure must not pass for
  // one, or the caller would take the compiled layout for the stored one.
  const auto failure = [this]() -> int {
    int16_t e = 0;
    engineErrorSet(&e);
    return e != 0 ? e : -1;
  };
  if (ctReadResource(dataFileNo(), head, 12, engine::RES_BY_TYPE | engine::RES_HEAD_ONLY) == 0) {
    const int e = failure();
    if (e == engine::CT_RNOT || quiet) return e;
  }
  // readResRec reports every failure but a missing resource (1470).
  if (readResRec(kDefResType, kDefResNumber) != 1) return failure();
  int len = 0;
  const uint8_t* p = getResBuffer(&len);
  data.assign(p, p + len);
  return 0;
}

bool CtFileObj::writeDefResource(const std::vector<uint8_t>& data) {
  VR_TRACE("CtFileObj::writeDefResource");
  CtTransProc tp;
  setResBufferSize(static_cast<int>(data.size()));
  std::memcpy(resRaw.data() + 9, data.data(), data.size());
  const int ok = updateResRec(kDefResType, kDefResNumber);
  tp.commit();
  return ok == 1 && ctErr == 0;
}

// ---- the shared lock file --------------------------------------------------------

namespace {
int globalLockCount = 0;
}

GlobalLockFile::GlobalLockFile() : MainFileObj("vrxlock.dat", 2048) {}

void GlobalLockFile::lockRecord() {
  VR_TRACE("GlobalLockFile::lockRecord");
  if (globalLockCount == 0) vrLockFile();
  ++globalLockCount;
}

void GlobalLockFile::unlockRecord() {
  VR_TRACE("GlobalLockFile::unlockRecord");
  if (globalLockCount <= 0) return;
  if (--globalLockCount == 0) vrUnlockFile();
}

}  // namespace vr
