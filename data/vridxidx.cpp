// The index-of-indexes file: a stand-alone index file as a key -> value map.
#include "data/vridxidx.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"
#include "data/vrcttrans.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

constexpr int32_t kKeyTypeFixed = 12;
constexpr int32_t kExtensionSize = 32768;
// A value of 0 reads back as "no entry": such an entry could be neither found
// nor replaced, so it is never written.
constexpr const char* kZeroValueText = "Index value 0 cannot be stored";

// Missing engine globals count as no error, so callers that get a 0 result then treat it as a real
// answer.
int16_t engineError() {
  const CtGlobals* g = ctGlobals();
  return g != nullptr ? g->uerr_cod : 0;
}

// A "no transaction" answer matters only while transaction processing runs
// against a server.
bool saveProblem(int32_t err) {
  return err != 0 && (err != engine::CT_TRNA || isTPActive(1));
}

}  // namespace

// closeFile calls no virtual method, so it can still run here, after the subclass that supplies
// keyLength() is already gone.
IndexFileObj::~IndexFileObj() {
  VR_TRACE("IndexFileObj::~IndexFileObj");
  closeFile();
}

// Both ends are inclusive: 0, 3 covers four bytes. A negative start switches the range off in
// buildKey, and any other value of which is ignored. Stored keys depend on the ranges, so they
// must be the same whenever a given file is read or written.
void IndexFileObj::setUpperRange(int which, int start, int end) {
  VR_TRACE("IndexFileObj::setUpperRange");
  if (which < 0 || which > 1) return;
  ranges_[which][0] = start;
  ranges_[which][1] = end;
}

std::vector<uint8_t> IndexFileObj::buildKey(const void* key) const {
  VR_TRACE("IndexFileObj::buildKey");
  const int len = keyLength();
  std::vector<uint8_t> out(static_cast<size_t>(len), 0);
  // Exactly keyLength() bytes are read, so a shorter key must be padded by the caller. A null key
  // leaves the zero fill.
  if (key != nullptr) std::memcpy(out.data(), key, out.size());
  for (int pos = 0; pos < len; ++pos) {
    for (const auto& r : ranges_) {
      if (r[0] >= 0 && pos >= r[0] && pos <= r[1]) {
        // This clears a bit rather than testing for letters: 'a' (0x61) becomes 'A' (0x41), but
        // '1' (0x31) also becomes 0x11. Applying it twice changes nothing more, so a key that is
        // already built may pass through buildKey again.
        out[static_cast<size_t>(pos)] = static_cast<uint8_t>(out[static_cast<size_t>(pos)] & ~0x20);
        break;
      }
    }
  }
  return out;
}

// The file and source names are set first because errorHandlerBase is not given them as arguments.
void IndexFileObj::reportError(int code, int16_t location, const char* text) {
  VR_TRACE("IndexFileObj::reportError");
  setLastErrorFileName(path_);
  setErrorSourceFile(errorSource_);
  errorHandlerBase(code, location, text != nullptr ? text : "", true);
}

void IndexFileObj::openFile(bool exclusive) {
  VR_TRACE("IndexFileObj::openFile");
  // Reopening starts from the closed state, so any failure below leaves isOpen() false.
  if (open_) closeFile();
  char text[64];
  const int16_t transMode = transactionMode();
  int32_t mode = transMode;
  if (transMode == engine::MODE_TRAN_LOG) mode += engine::MODE_INDEX_TRAN;

  GlobalLockFile shared;
  // The lock spans both the existence test and the creation, so that cooperating processes do not
  // both try to create the file. Every early return in this block has to release it before
  // reporting.
  shared.lockRecord();
  if (!pathExists(path_)) {
    const int32_t newNo = ctCall(engine::FN_FREE_FILE_NO, {1});
    if (newNo < 0) {
      std::snprintf(text, sizeof text, "keyNo = %d", newNo);
      shared.unlockRecord();
      reportError(1660, 0, text);
      return;
    }
    blockServerFile(path_, false);
    std::string name = path_;
    if (ctCall(engine::FN_CREATE_INDEX, {newNo, keyLength(), kKeyTypeFixed, 0, 0, kExtensionSize, mode},
               {name.data()}) != 0) {
      shared.unlockRecord();
      reportError(1620, 0, "");
      return;
    }
    const int32_t marks = transMode == 16 ? 1024 : 512;
    if (ctCall(engine::FN_SET_HEADER, {newNo, marks, engine::ITEM_SET_MARKS}) != 0) reportError(2005, 0, "");
    // A new file is closed again so that new and existing files go through the same open below,
    // where the sharing mode is added.
    if (ctCall(engine::FN_LOW_CLOSE, {newNo, 0}) != 0) {
      shared.unlockRecord();
      reportError(1630, 0, "");
      return;
    }
  }
  shared.unlockRecord();

  const int32_t no = ctCall(engine::FN_FREE_FILE_NO, {1});
  if (no < 0) {
    std::snprintf(text, sizeof text, "keyNo = %d", no);
    reportError(1660, 1, text);
    return;
  }
  std::string name = path_;
  const int32_t openMode = exclusive ? mode : mode + engine::MODE_SHARED;
  if (ctCall(engine::FN_LOW_OPEN, {no, openMode}, {name.data()}) != 0) {
    reportError(1610, 0, "");
    return;
  }
  // The number and the open flag are set only once the engine has accepted the open; the key
  // methods rely on the pair.
  fileNo_ = static_cast<int16_t>(no);
  open_ = true;
}

void IndexFileObj::closeFile() {
  VR_TRACE("IndexFileObj::closeFile");
  if (!open_) return;
  ctCall(engine::FN_LOW_CLOSE, {fileNo_, 0});
  open_ = false;
  fileNo_ = -1;
}

int32_t IndexFileObj::lookup(std::vector<uint8_t>& key) {
  VR_TRACE("IndexFileObj::lookup");
  return ctCall(engine::FN_KEY_VALUE, {fileNo_}, {key.data()});
}

int32_t IndexFileObj::engineAdd(const std::vector<uint8_t>& key, int32_t value) {
  VR_TRACE("IndexFileObj::engineAdd");
  // The copy gives the engine call a writable buffer while the caller's key stays const.
  std::vector<uint8_t> k = key;
  return ctCall(engine::FN_KEY_ADD, {fileNo_, value}, {k.data()});
}

int32_t IndexFileObj::setSavePoint(int code, int16_t location) {
  VR_TRACE("IndexFileObj::setSavePoint");
  // A result of 0 or less may be an error or just the lack of a transaction; saveProblem tells
  // them apart. Both come back as 0, which restoreSavePoint takes as nothing to roll back.
  const int32_t sp = ctCall(engine::FN_SAVE_POINT);
  if (sp <= 0 && saveProblem(engineError())) {
    reportError(code, location, "Unable to set transaction save point");
    return 0;
  }
  return sp > 0 ? sp : 0;
}

void IndexFileObj::restoreSavePoint(int32_t savePoint, int code, int16_t location) {
  VR_TRACE("IndexFileObj::restoreSavePoint");
  if (savePoint <= 0) return;
  const int32_t r = ctCall(engine::FN_ROLLBACK, {savePoint});
  if (saveProblem(r)) reportError(code, location, "Unable to restore transaction save point");
}

bool IndexFileObj::getIndex(const void* key, int32_t* value) {
  VR_TRACE("IndexFileObj::getIndex");
  if (value != nullptr) *value = 0;
  if (!open_) return false;
  std::vector<uint8_t> k = buildKey(key);
  const int32_t v = lookup(k);
  if (value != nullptr) *value = v;
  return v != 0;
}

bool IndexFileObj::setIndex(const void* key, int32_t value) {
  VR_TRACE("IndexFileObj::setIndex");
  if (!open_) return false;
  if (value == 0) {
    reportError(1340, 3, kZeroValueText);
    return false;
  }
  std::vector<uint8_t> k = buildKey(key);
  const int32_t current = lookup(k);
  // The save point must come before the delete. To change a key from 7 to 9, the entry with 7 is
  // deleted and one with 9 added; if the add fails, rolling back to this point also undoes the
  // delete.
  const int32_t sp = setSavePoint(1340, 3);
  if (current != 0) {
    if (current == value) return true;
    if (!delIndex(k.data())) return false;
  }
  const int32_t r = engineAdd(k, value);
  if (r == 0) return true;
  // Nothing of this change may stay behind: the old entry comes back.
  restoreSavePoint(sp, 1340, 3);
  // Duplicate and pending results are ordinary refusals: the caller gets false without a report.
  if (r != engine::CT_KDUP && r != engine::CT_PEND) reportError(1340, 3, "");
  return false;
}

int IndexFileObj::addIndex(const void* key, int32_t value) {
  VR_TRACE("IndexFileObj::addIndex");
  if (!open_) return 1;
  if (value == 0) {
    reportError(1340, 4, kZeroValueText);
    return 1;
  }
  std::vector<uint8_t> k = buildKey(key);
  // An existing key is answered before a save point is set, so this path leaves the transaction
  // untouched.
  if (lookup(k) != 0) return 2;
  const int32_t sp = setSavePoint(1340, 4);
  const int32_t r = engineAdd(k, value);
  if (r == 0) return 0;
  // The engine can still refuse the key although the lookup found none, for instance when another
  // user adds it in between. The caller gets the same 2 as for a key found at once.
  if (r == engine::CT_KDUP || r == engine::CT_PEND) {
    restoreSavePoint(sp, 1340, 3);
    return 2;
  }
  reportError(1340, 4, "");
  return 1;
}

bool IndexFileObj::delIndex(const void* key) {
  VR_TRACE("IndexFileObj::delIndex");
  if (!open_) return false;
  std::vector<uint8_t> k = buildKey(key);
  const int32_t current = lookup(k);
  const int32_t sp = setSavePoint(1370, 4);
  if (current == 0) return false;
  // The engine is given the value just looked up along with the key, so the lookup has to come
  // first.
  const int32_t r = ctCall(engine::FN_KEY_DELETE, {fileNo_, current}, {k.data()});
  if (r == 0) return true;
  if (r == engine::CT_PEND || r == engine::CT_KNOT_DEL) {
    restoreSavePoint(sp, 1370, 4);
    return false;
  }
  reportError(1370, 4, "");
  return false;
}

bool IndexFileObj::findIndexLT(const void* key, void* found, int32_t* value) {
  VR_TRACE("IndexFileObj::findIndexLT");
  if (value != nullptr) *value = 0;
  if (!open_) return false;
  std::vector<uint8_t> k = buildKey(key);
  std::vector<uint8_t> out(k.size(), 0);
  const int32_t v = ctCall(engine::FN_KEY_LESS, {fileNo_}, {k.data(), out.data()});
  // A 0 result alone does not mean failure; only together with an engine error does it mean that
  // no smaller key was found. The caller's found buffer is then left as it was.
  if (v == 0 && engineError() != 0) return false;
  if (found != nullptr) std::memcpy(found, out.data(), out.size());
  if (value != nullptr) *value = v;
  return true;
}

bool IndexFileObj::getStartIndex(void* keyBuf, int32_t* value) {
  VR_TRACE("IndexFileObj::getStartIndex");
  if (value != nullptr) *value = 0;
  const size_t len = static_cast<size_t>(keyLength());
  if (keyBuf != nullptr) std::memset(keyBuf, 0, len);
  if (!open_) return false;
  // The search starts from a zeroed key with the same engine call as getNextIndex. Calling
  // getStartIndex once and then getNextIndex on the same buffer until it fails walks the file in
  // ascending key order.
  std::vector<uint8_t> zero(len, 0);
  std::vector<uint8_t> out(len, 0);
  const int32_t v = ctCall(engine::FN_KEY_GREATER, {fileNo_}, {zero.data(), out.data()});
  if (v == 0 && engineError() != 0) return false;
  if (keyBuf != nullptr) std::memcpy(keyBuf, out.data(), len);
  if (value != nullptr) *value = v;
  return true;
}

RVal IndexFileObj::getNextIndex(void* keyBuf, int32_t* value) {
  VR_TRACE("IndexFileObj::getNextIndex");
  if (value != nullptr) *value = 0;
  if (!open_ || keyBuf == nullptr) return RVal(false, "Index file is not open");
  std::vector<uint8_t> k = buildKey(keyBuf);
  // The engine writes into a separate buffer, and keyBuf is overwritten only on success, so after
  // the last entry it still holds the last key reached.
  std::vector<uint8_t> out(k.size(), 0);
  const int32_t v = ctCall(engine::FN_KEY_GREATER, {fileNo_}, {k.data(), out.data()});
  if (v == 0 && engineError() != 0) return RVal(false, "No further index entry");
  std::memcpy(keyBuf, out.data(), out.size());
  if (value != nullptr) *value = v;
  return RVal(true, "");
}

}  // namespace vr
