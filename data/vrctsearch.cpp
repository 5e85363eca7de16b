// Searching, stepping and sets of CtFileObj.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"

namespace vr {

namespace {

// The first attempt runs without a pause, so a call that stays busy asks for at most ten pauses,
// 10 x 50 = 500 ms, before the result is handed back.
constexpr int kAttempts = 11;
constexpr int kPauseMs = 50;

// Which engine set numbers are taken, for the whole process. Slot i stands for engine set i + 1,
// which leaves 0 free to mean "no set" both here and in setNos.
struct SetTable {
  bool inUse[kCtEngineSets] = {};
  int current = 0;  // the engine's current set, 0 = none made current yet
};

SetTable& sets() {
  static SetTable t;
  return t;
}

// Gate numbers by search mode (0..4) and step type (0..3): fixed, variable.
constexpr int kSearchGate[5][2] = {{engine::FN_EQUAL, engine::FN_EQUAL_VAR},
                                   {engine::FN_GREATER_EQUAL, engine::FN_GREATER_EQUAL_VAR},
                                   {engine::FN_LESS_EQUAL, engine::FN_LESS_EQUAL_VAR},
                                   {engine::FN_GREATER, engine::FN_GREATER_VAR},
                                   {engine::FN_LESS, engine::FN_LESS_VAR}};
constexpr int kStepGate[4][2] = {{engine::FN_FIRST, engine::FN_FIRST_VAR},
                                 {engine::FN_LAST, engine::FN_LAST_VAR},
                                 {engine::FN_NEXT, engine::FN_NEXT_VAR},
                                 {engine::FN_PREV, engine::FN_PREV_VAR}};
constexpr int kSetGate[4][2] = {{engine::FN_SET_FIRST, engine::FN_SET_FIRST_VAR},
                                {engine::FN_SET_LAST, engine::FN_SET_LAST_VAR},
                                {engine::FN_SET_NEXT, engine::FN_SET_NEXT_VAR},
                                {engine::FN_SET_PREV, engine::FN_SET_PREV_VAR}};

}  // namespace

// Gives back the engine sets a file holds. Only the table changes; the engine is not called.
// Clearing setNos makes a second call harmless and lets changeSet assign a new number later.
void releaseCtSets(CtFileObj* file) {
  for (int& n : file->setNos) {
    if (n <= 0) continue;
    sets().inUse[n - 1] = false;
    // Without this, the next file to get the same number would look as if it were already
    // selected, and changeSet would skip the engine call.
    if (sets().current == n) sets().current = 0;
    n = 0;
  }
}

// For variable-length reads varLen works in both directions: it goes in as the room in the buffer
// and comes back as the length of the record, which postVarRecRead then uses.
void CtFileObj::preVarRecRead(CtRecObj* rec) {
  if (varLenReads && variableFile()) varLen = rec->getAllocLen();
}

void CtFileObj::postVarRecRead(CtRecObj* rec) {
  if (!(varLenReads && variableFile())) return;
  if (rec->getAllocLen() < varLen) getVariableBuffer(rec);
  rec->setDataLen(varLen);
}

// Runs one engine read and repeats it while the engine is busy or the buffer is too small. argKind
// decides how the arguments are laid out; the last result goes to ctErr and to the caller, who
// does the error reporting.
int32_t CtFileObj::attemptLoop(int fn, int keyNo, const void* target, int prefixLen, int argKind, CtRecObj* rec,
                               bool varForm, bool prepareAfterGrow) {
  int32_t result = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) pauseCtRetry(kPauseMs);
    CtArgs a{};
    a.i[0] = keyNo;
    void* lenPtr = varForm ? &varLen : nullptr;
    // Set again on each attempt, because the attempt before may have left the needed length here
    // instead of the room available.
    if (varForm) varLen = rec->getAllocLen();
    switch (argKind) {
      case 0:  // search: key, buffer [, length]
        a.p[0] = const_cast<void*>(target);
        a.p[1] = rec->buffer();
        a.p[2] = lenPtr;
        break;
      case 1:  // step: buffer [, length]
        a.p[0] = rec->buffer();
        a.p[1] = lenPtr;
        break;
      default:  // first or last of a set: prefix, buffer, prefix length [, length]
        a.p[0] = const_cast<void*>(target);
        a.p[1] = rec->buffer();
        a.i[1] = prefixLen;
        a.p[2] = lenPtr;
        break;
    }
    result = ctGate(fn, &a);
    ctErr = result;
    if (result == engine::CT_VBSZ) {
      // The engine has put the needed length in varLen. checkVarLen takes the part beyond the
      // fixed record: with 200 bytes allocated, a fixed part of 120 and varLen 500, it is asked
      // for 380. The repeat counts as one of the attempts and is paused like any other. If there
      // is nothing to grow, the size error goes back to the caller.
      if (varForm && rec->getAllocLen() < varLen) {
        rec->checkVarLen(varLen - rec->recordLength());
        if (prepareAfterGrow && ctCall(engine::FN_PREPARE_READ, {dataFileNo(), 1}) != 0)
          fileError(1420, 0, "");
        continue;
      }
      break;
    }
    if (result == engine::CT_BUSY) continue;
    break;
  }
  return result;
}

int CtFileObj::searchRecord(int mode) {
  VR_TRACE("CtFileObj::searchRecord");
  return searchRecord(keyObj.key(), keyObj.keyLength(), mode, nullptr);
}

// Finds a record by key on the current index. A null rec means the file's own record buffer.
// Returns 1 when a record was found and 0 for no match, a bad mode or an engine error; only the
// engine error is reported.
int CtFileObj::searchRecord(const void* key, int length, int mode, CtRecObj* rec) {
  VR_TRACE("CtFileObj::searchRecord.2");
  CtRecObj* r = rec != nullptr ? rec : recObj;
  setContext();
  uint8_t work[kCtKeyBuf] = {};
  uint8_t target[kCtKeyBuf] = {};
  const int keyNo = fileDef->getCtKeyNo(curIndex);
  // Both key buffers hold kCtKeyBuf bytes, so a longer key is cut and a negative length counts as
  // empty.
  const int len = length < 0 ? 0 : (length > kCtKeyBuf ? kCtKeyBuf : length);
  // Raw modes are the five plain modes shifted up by SRCH_RAW. Their key is used byte for byte,
  // while a plain key is first padded for the index and then transformed into the engine's form.
  const bool raw = mode >= SRCH_RAW;
  const int base = raw ? mode - SRCH_RAW : mode;
  if (base < 0 || base > 4) return 0;
  if (raw) {
    std::memcpy(target, key, static_cast<size_t>(len));
  } else {
    std::memcpy(work, key, static_cast<size_t>(len));
    fileDef->padKey(curIndex, target, work);
    ctTransformKey(static_cast<int16_t>(keyNo), target);
  }
  preVarRecRead(r);
  if (ctCall(engine::FN_PREPARE_READ, {dataFileNo(), 0}) != 0) fileError(1420, 0, "");
  const bool varForm = varLenReads && variableFile();
  const int32_t result = attemptLoop(kSearchGate[base][varForm ? 1 : 0], keyNo, target, 0, 0, r, varForm, false);
  if (result == engine::CT_INOT) {
    clearRecord();
    clearCtErrs();
    return 0;
  }
  if (result != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "ctErr = %d", result);
    fileError(1390, 0, text);
    clearRecord();
    return 0;
  }
  if (alwaysValid == 0) {
    const int valid = isValidRecord();
    if (valid != 1) {
      if (valid == 0) skippedInvalid = 1;
      // An equal search has no neighbour to fall back on, so an invalid hit counts as not found.
      // The other modes move on to the next valid record.
      if (base == SRCH_EQ) {
        clearRecord();
        return 0;
      }
      // Must be 0 before the step: stepRecord would otherwise turn CT_NEXT into CT_FIRST and start
      // at the end of the index instead of at the hit.
      noCurRec = 0;
      // Stepping away from the bound keeps the condition true: "less" modes go down, "greater"
      // modes go up. stepRecord also does the work after the read, hence the plain return below.
      const bool backward = base == SRCH_LE || base == SRCH_LT;
      if (!stepRecord(backward ? CT_PREV : CT_NEXT)) {
        clearRecord();
        return 0;
      }
      return 1;
    }
  }
  // With a caller's buffer the file's own record was not filled, so its "no current record" state
  // stays as it was.
  if (rec == nullptr) noCurRec = 0;
  curPos = getCurrOffset();
  postVarRecRead(r);
  postRead(r);
  return 1;
}

// Moves to the first, last, next or previous valid record. Without a current record, next means
// first and previous means last.
int CtFileObj::stepRecord(int type) {
  VR_TRACE("CtFileObj::stepRecord");
  if (type < CT_FIRST || type > CT_PREV) return 0;
  if (noCurRec == 1) {
    if (type == CT_NEXT) type = CT_FIRST;
    if (type == CT_PREV) type = CT_LAST;
  }
  int keyNo;
  if (curIndex != -1) {
    keyNo = fileDef->getCtKeyNo(curIndex);
  } else {
    // Without an index, forward steps run over the data file itself and backward steps over the
    // key numbered one higher: for data file 10, forward uses 10 and backward 11.
    keyNo = (type == CT_FIRST || type == CT_NEXT) ? dataFileNo() : dataFileNo() + 1;
  }
  const int32_t startSeq = noCurRec == 0 ? getCurrSeqNo() : 0;
  const bool hadStart = noCurRec == 0;
  if (ctCall(engine::FN_PREPARE_READ, {dataFileNo(), 0}) != 0) fileError(1420, 0, "");
  const bool varForm = varLenReads && variableFile();
  bool passedOver = false;
  for (;;) {
    setContext();
    preVarRecRead(recObj);
    const int32_t result = attemptLoop(kStepGate[type][varForm ? 1 : 0], keyNo, nullptr, 0, 1, recObj, varForm, true);
    if (result == engine::CT_INOT) {
      if (type == CT_FIRST || type == CT_LAST) {
        clearRecord();
      } else if (passedOver && hadStart) {
        if (!readSeqNo(startSeq)) clearRecord();
      }
      clearCtErrs();
      return 0;
    }
    // With quietOnDamage the caller learns of damage from damageFound, and no error is raised.
    if (result == engine::CT_FCRP && quietOnDamage) {
      damageFound = true;
      return 0;
    }
    if (result != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "ctErr = %d", result);
      fileError(1400, 0, text);
      return 0;
    }
    if (alwaysValid == 0) {
      const int valid = isValidRecord();
      if (valid != 1) {
        if (valid == 0) skippedInvalid = 1;
        passedOver = true;
        // After an invalid first or last record the search has to move on; repeating the same step
        // would return that record forever.
        if (type == CT_FIRST) type = CT_NEXT;
        if (type == CT_LAST) type = CT_PREV;
        if (curIndex == -1) keyNo = (type == CT_NEXT) ? dataFileNo() : dataFileNo() + 1;
        continue;
      }
    }
    break;
  }
  noCurRec = 0;
  curPos = getCurrOffset();
  postVarRecRead(recObj);
  postRead(recObj);
  return 1;
}

namespace {
// The run buffer: records longer than this come alone (it grows for them).
constexpr size_t kRunBytes = size_t(256) << 10;
}  // namespace

// Fills run_ with the next stretch of records in file order. Returns 1 with data, 0 at the end of
// the file and -1 on damage or an error.
int CtFileObj::fetchRun(bool fromFirst) {
  setContext();
  if (ctCall(engine::FN_PREPARE_READ, {dataFileNo(), 0}) != 0) fileError(1420, 0, "");
  if (run_.size() < kRunBytes) run_.resize(kRunBytes);
  int32_t result = 0;
  int32_t size = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    size = static_cast<int32_t>(std::min<size_t>(run_.size(), INT32_MAX));
    result = gate(engine::FN_NEXT_RUN, {dataFileNo(), fromFirst ? 1 : 0}, {run_.data(), &size});
    // size goes in as the capacity and comes back as the length used or needed. If a record needs
    // 300000 bytes and the buffer has 262144, the buffer grows to 300000 and the call is repeated,
    // with three calls at most.
    if (result != engine::CT_VBSZ || size <= 0 || static_cast<size_t>(size) <= run_.size()) break;
    run_.resize(static_cast<size_t>(size));
  }
  ctErr = result;
  // Reset before the result is looked at, so a failed fetch leaves an empty run and no old entries
  // are handed out.
  runAt_ = runUsed_ = 0;
  if (result == engine::CT_INOT) {
    clearCtErrs();
    return 0;
  }
  if (result == engine::CT_FCRP && quietOnDamage) {
    damageFound = true;
    return -1;
  }
  if (result != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "ctErr = %d", result);
    fileError(1400, 0, text);
    return -1;
  }
  runUsed_ = static_cast<size_t>(size);
  return 1;
}

// Steps forward through the file in physical order, taking records from the run buffer and calling
// the engine only when it is used up. Backward steps are refused.
int CtFileObj::stepPhysical(int type) {
  VR_TRACE("CtFileObj::stepPhysical");
  if (type != CT_FIRST && type != CT_NEXT) return 0;
  if (noCurRec == 1) type = CT_FIRST;
  const int32_t startSeq = noCurRec == 0 ? getCurrSeqNo() : 0;
  const bool hadStart = noCurRec == 0;
  bool passedOver = false;
  if (type == CT_FIRST) runAt_ = runUsed_ = 0;
  bool fromFirst = type == CT_FIRST;
  for (;;) {
    // Less than an entry head is left, so the run is finished. This test also keeps the
    // subtraction in the length check below from going under zero.
    if (runAt_ + engine::RUN_ENTRY_HEAD > runUsed_) {
      const int fetched = fetchRun(fromFirst);
      if (fetched != 1) {
        if (fetched < 0) return 0;
        if (fromFirst) {
          clearRecord();
        } else if (passedOver && hadStart) {
          if (!readSeqNo(startSeq)) clearRecord();
        }
        return 0;
      }
      fromFirst = false;
    }
    const uint8_t* e = run_.data() + runAt_;
    uint64_t pos = 0;
    uint32_t len = 0;
    // An entry starts with an 8-byte position and a 4-byte length; the data follows after
    // RUN_ENTRY_HEAD bytes. Entries can start at odd addresses, so the numbers are copied out and
    // not read through a cast pointer.
    std::memcpy(&pos, e, 8);
    std::memcpy(&len, e + 8, 4);
    if (len > runUsed_ - runAt_ - engine::RUN_ENTRY_HEAD) {
      fileError(1400, 0, "ctErr = 20");
      runAt_ = runUsed_ = 0;
      return 0;
    }
    // Advanced before the validity check, so that passing over an invalid record goes on with the
    // next entry.
    runAt_ += engine::RUN_ENTRY_HEAD + len;
    // The record as the engine's step gives it: whole for a variable-length
    // read, else its fixed part.
    const bool varForm = varLenReads && variableFile();
    uint32_t n = len;
    if (varForm) {
      preVarRecRead(recObj);
      if (recObj->getAllocLen() < static_cast<int>(len)) recObj->checkVarLen(static_cast<int>(len) - recObj->recordLength());
      varLen = static_cast<int32_t>(len);
    } else {
      // A fixed-length read takes no more than the record buffer's fixed part: of an entry of 300
      // bytes with a record length of 120, 120 are copied.
      n = std::min<uint32_t>(len, static_cast<uint32_t>(std::max(recObj->recordLength(), 0)));
    }
    std::memcpy(recObj->buffer(), e + engine::RUN_ENTRY_HEAD, n);
    if (alwaysValid == 0) {
      const int valid = isValidRecord();
      if (valid != 1) {
        if (valid == 0) skippedInvalid = 1;
        passedOver = true;
        continue;
      }
    }
    noCurRec = 0;
    curPos = static_cast<int64_t>(pos);
    postVarRecRead(recObj);
    postRead(recObj);
    return 1;
  }
}

int CtFileObj::stepSet(int type) {
  VR_TRACE("CtFileObj::stepSet");
  return stepSet(keyObj.key(), keyObj.keyLength(), type);
}

// Steps within the records whose key starts with the prefix. Only first and last use the prefix;
// next and previous continue in the set the engine already has open.
int CtFileObj::stepSet(const void* prefix, int length, int type) {
  VR_TRACE("CtFileObj::stepSet.2");
  if (type < CT_FIRST || type > CT_PREV) return 0;
  if (noCurRec == 1) {
    if (type == CT_NEXT) type = CT_FIRST;
    if (type == CT_PREV) type = CT_LAST;
  }
  const int keyNo = fileDef->getCtKeyNo(curIndex);
  uint8_t work[kCtKeyBuf] = {};
  uint8_t target[kCtKeyBuf] = {};
  const int len = length < 0 ? 0 : (length > kCtKeyBuf ? kCtKeyBuf : length);
  if (type == CT_FIRST || type == CT_LAST) {
    if (len > 0) std::memcpy(work, prefix, static_cast<size_t>(len));
    fileDef->padKey(curIndex, target, work);
    ctTransformKey(static_cast<int16_t>(keyNo), target);
  }
  const int32_t startSeq = noCurRec == 0 ? getCurrSeqNo() : 0;
  const bool hadStart = noCurRec == 0;
  if (ctCall(engine::FN_PREPARE_READ, {dataFileNo(), 0}) != 0) fileError(1420, 0, "");
  const bool varForm = varLenReads && variableFile();
  bool passedOver = false;
  for (;;) {
    // The engine has one current set, shared by all files, so this file's set is selected before
    // each read. When it is already current, this costs no engine call.
    changeSet(curSet);
    setContext();
    preVarRecRead(recObj);
    const bool ends = type == CT_FIRST || type == CT_LAST;
    const int32_t result = attemptLoop(kSetGate[type][varForm ? 1 : 0], keyNo, ends ? target : nullptr, len,
                                       ends ? 2 : 1, recObj, varForm, false);
    if (result == engine::CT_INOT) {
      if (ends) {
        clearRecord();
      } else if (passedOver && hadStart) {
        if (!readSeqNo(startSeq)) clearRecord();
      }
      clearCtErrs();
      return 0;
    }
    if (result == engine::CT_FCRP && quietOnDamage) {
      damageFound = true;
      return 0;
    }
    if (result != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "ctErr = %d", result);
      fileError(1400, 0, text);
      return 0;
    }
    if (alwaysValid == 0) {
      const int valid = isValidRecord();
      if (valid != 1) {
        if (valid == 0) skippedInvalid = 1;
        passedOver = true;
        if (type == CT_FIRST) type = CT_NEXT;
        if (type == CT_LAST) type = CT_PREV;
        continue;
      }
    }
    break;
  }
  noCurRec = 0;
  curPos = getCurrOffset();
  postVarRecRead(recObj);
  postRead(recObj);
  return 1;
}

// Makes n the file's current set. The number n is local to the file; the engine number behind it
// is assigned on first use and kept until releaseCtSets.
void CtFileObj::changeSet(int n) {
  VR_TRACE("CtFileObj::changeSet");
  if (n < 0 || n >= kCtSets) {
    setErrorSourceFile("VRCTFILE");
    errorHandlerBase(2005, 0, "changeSet: set number out of range", true);
    return;
  }
  if (setNos[n] == 0) {
    // Takes the lowest free slot: with slots 0 and 1 in use, slot 2 is taken and the file gets
    // engine set 3. If none is free, setNos[n] stays 0 and the error below is raised.
    for (int i = 0; i < kCtEngineSets; ++i) {
      if (!sets().inUse[i]) {
        sets().inUse[i] = true;
        setNos[n] = i + 1;
        break;
      }
    }
  }
  curSet = n;
  if (setNos[n] == 0) {
    fileError(1440, 0, "no engine set is free");
    return;
  }
  if (sets().current == setNos[n]) return;
  if (ctCall(engine::FN_SELECT_SET, {setNos[n]}) != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "setNo:%d", n);
    fileError(1440, 0, text);
    return;
  }
  sets().current = setNos[n];
}

}  // namespace vr
