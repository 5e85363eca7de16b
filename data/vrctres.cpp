// Resource records and file services of CtFileObj.
#include <cstdio>
#include <cstring>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"

namespace vr {

namespace {

int16_t userError() {
  CtGlobals* g = ctGlobals();
  return g != nullptr ? g->uerr_cod : 0;
}

void clearIsam() {
  if (CtGlobals* g = ctGlobals()) g->isam_err = 0;
}

}  // namespace

// Counts the keys between two bounds when both are given, otherwise the whole file. The bounds
// must be readable for the full length of the current index's key.
int CtFileObj::recordCount(const void* low, const void* high) {
  VR_TRACE("CtFileObj::recordCount");
  int32_t count = 0;
  if (low != nullptr && high != nullptr) {
    const int keyNo = fileDef->getCtKeyNo(curIndex);
    const int keyLen = fileDef->ctIndex(curIndex).ikeylen;
    const size_t n = static_cast<size_t>(keyLen > 0 && keyLen <= kCtKeyBuf ? keyLen : kCtKeyBuf);
    // The bounds are copied into zeroed buffers, then padded and transformed, so that the caller's
    // keys stay unchanged.
    uint8_t lw[kCtKeyBuf] = {}, hw[kCtKeyBuf] = {}, lk[kCtKeyBuf] = {}, hk[kCtKeyBuf] = {};
    std::memcpy(lw, low, n);
    std::memcpy(hw, high, n);
    fileDef->padKey(curIndex, lk, lw);
    fileDef->padKey(curIndex, hk, hw);
    ctTransformKey(static_cast<int16_t>(keyNo), lk);
    ctTransformKey(static_cast<int16_t>(keyNo), hk);
    count = ctCall(engine::FN_COUNT_RANGE, {keyNo}, {lk, hk});
  } else if (variableFile()) {
    count = ctCall(engine::FN_COUNT_KEYS, {dataFileNo() + 1});
  } else {
    count = ctCall(engine::FN_COUNT_RECORDS, {dataFileNo()});
  }
  // A count of zero is also what a failed call gives; only the user error code tells an empty
  // range from a failure.
  if (count == 0 && userError() != 0) {
    clearIsam();
    fileError(1410, 0, "");
  }
  return count;
}

int64_t CtFileObj::fileSize(int dataOnly) {
  VR_TRACE("CtFileObj::fileSize");
  // The cast to unsigned keeps a size above 2147483647 from turning negative before it is widened
  // to 64 bits.
  int64_t size = static_cast<uint32_t>(ctCall(engine::FN_FILE_ITEM, {dataFileNo(), engine::ITEM_FILE_SIZE}));
  if (!dataOnly && (openFlags & (CTF_DATA_ONLY | CTF_DATA_ONLY_NUMBERED)) == 0) {
    size += static_cast<uint32_t>(ctCall(engine::FN_FILE_ITEM, {dataFileNo() + 1, engine::ITEM_FILE_SIZE}));
  }
  return size;
}

void CtFileObj::flush() {
  VR_TRACE("CtFileObj::flush");
  if (dataFileNo() < 0) return;
  ctCall(engine::FN_FLUSH, {dataFileNo()});
  if ((openFlags & CTF_DATA_ONLY) == 0) ctCall(engine::FN_FLUSH, {dataFileNo() + 1});
}

// Without rec the file's own record is used. keyOut needs room for a whole key of that index, and
// a result of 0 is both reported and returned.
int CtFileObj::getKeyValue(int index, CtRecObj* rec, void* keyOut) {
  VR_TRACE("CtFileObj::getKeyValue");
  setContext();
  clearIsam();
  CtRecObj* r = rec != nullptr ? rec : recObj;
  const int32_t n =
      ctCall(engine::FN_FORM_KEY, {fileDef->getCtKeyNo(index), r->getDataLen()}, {r->buffer(), keyOut});
  if (n == 0) fileError(1430, 0, "");
  return n;
}

uint8_t* CtFileObj::getResBuffer(int* length) {
  if (length != nullptr) *length = resDataLen;
  // The raw buffer starts with nine bytes: type at 0, number at 4 and a single byte at 8; the data
  // follows. The pointer is good only until the buffer grows.
  return resRaw.size() >= 9 ? resRaw.data() + 9 : nullptr;
}

// Growing zeroes the whole buffer, earlier data included, while a size that fits keeps the bytes.
// For n = 100 at least 109 bytes are held.
void CtFileObj::setResBufferSize(int n) {
  VR_TRACE("CtFileObj::setResBufferSize");
  if (n < 0) n = 0;
  if (resRaw.size() < static_cast<size_t>(n) + 9) resRaw.assign(static_cast<size_t>(n) + 9, 0);
  resDataLen = n;
}

int CtFileObj::getResNo() const { return resRaw.size() >= 8 ? loadI32(resRaw.data() + 4) : 0; }

// Reads twice: first the head, to learn the length, then the whole resource into a buffer of that
// size. A resource that does not exist returns 0 without an error report; other failures are
// reported with location 1 or 2, by step.
int CtFileObj::readResRec(uint32_t type, uint32_t number) {
  VR_TRACE("CtFileObj::readResRec");
  setContext();
  char text[64];
  std::snprintf(text, sizeof text, "resType = %d, resNo = %d", static_cast<int>(type), static_cast<int>(number));
  uint8_t head[12] = {};
  storeI32(head, static_cast<int32_t>(type));
  storeI32(head + 4, static_cast<int32_t>(number));
  if (ctReadResource(dataFileNo(), head, 12, engine::RES_BY_TYPE | engine::RES_HEAD_ONLY) == 0) {
    if (userError() == engine::CT_RNOT) return 0;
    fileError(1470, 1, text);
    return 0;
  }
  // The length counts the nine leading bytes, so 109 means 100 bytes of data.
  const int whole = loadI32(head + 8);
  setResBufferSize(whole - 9);
  if (resRaw.size() < static_cast<size_t>(whole)) resRaw.resize(static_cast<size_t>(whole));
  storeI32(resRaw.data(), static_cast<int32_t>(type));
  storeI32(resRaw.data() + 4, static_cast<int32_t>(number));
  const int64_t pos = ctReadResource(dataFileNo(), resRaw.data(), whole, engine::RES_BY_TYPE);
  if (pos == 0) {
    if (userError() == engine::CT_RNOT) return 0;
    fileError(1470, 2, text);
    return 0;
  }
  // Kept for lockRereadResRec, which goes by position and not by type and number.
  resPos = pos;
  return 1;
}

// Writes the data placed through getResBuffer, resDataLen bytes of it. The update is tried first,
// and only the answer that there is nothing to update leads to an add, so callers need not know
// whether the resource exists.
int CtFileObj::updateResRec(uint32_t type, uint32_t number) {
  VR_TRACE("CtFileObj::updateResRec");
  setContext();
  if (resRaw.size() < 9) setResBufferSize(0);
  // Type and number are written each time, since a grown buffer has lost them.
  storeI32(resRaw.data(), static_cast<int32_t>(type));
  storeI32(resRaw.data() + 4, static_cast<int32_t>(number));
  resRaw[8] = 0;
  int32_t r = ctCall(engine::FN_UPDATE_RES, {dataFileNo(), resDataLen + 9}, {resRaw.data()});
  ctErr = r;
  if (r == engine::CT_RNOT_UPD) {
    r = ctCall(engine::FN_ADD_RES, {dataFileNo(), resDataLen + 9}, {resRaw.data()});
    ctErr = r;
    if (r == engine::CT_PEND) {
      fileError(1375, 0, "");
      return 0;
    }
    if (r != 0) {
      fileError(1480, 1, "");
      return 0;
    }
    return 1;
  }
  if (r == engine::CT_PEND) {
    fileError(1375, 0, "");
    return 0;
  }
  if (r != 0) {
    fileError(1480, 2, "");
    return 0;
  }
  return 1;
}

// Needs a successful readResRec before it, for both the position and the buffer size. A resource
// that is gone or locked by another gives 0 without a report, so the caller can try again.
int CtFileObj::lockRereadResRec() {
  VR_TRACE("CtFileObj::lockRereadResRec");
  setContext();
  const int64_t pos = ctReadResourceAt(dataFileNo(), resPos, resRaw.data(),
                                       static_cast<int32_t>(resRaw.size()), engine::RES_LOCK);
  if (pos == 0) {
    const int16_t e = userError();
    if (e == engine::CT_RNOT || e == engine::CT_DLOK) return 0;
    fileError(1470, 2, "");
    return 0;
  }
  resPos = pos;
  return 1;
}

// Takes the file from one transaction mode to another, 0 for none, 1 for pre-image and 2 for full
// logging, in the definition's modes and in the file itself. from has to name the present mode:
// its bits are cleared first, and the new ones are added arithmetically, which is right only while
// they are clear.
int CtFileObj::setTransProcMode(int from, int to) {
  VR_TRACE("CtFileObj::setTransProcMode");
  CtIfil& f = fileDef->ifil();
  int32_t value = 0;
  if (from == 1) {
    value = engine::MARK_PRE_IMAGE;
    f.dfilmod = static_cast<int16_t>(f.dfilmod & ~engine::MODE_TRAN_PRE_IMAGE);
    f.ifilmod = static_cast<int16_t>(f.ifilmod & ~engine::MODE_TRAN_PRE_IMAGE);
  } else if (from == 2) {
    value = engine::MARK_FULL_LOG;
    f.dfilmod = static_cast<int16_t>(f.dfilmod & ~engine::MODE_TRAN_LOG);
    f.ifilmod = static_cast<int16_t>(f.ifilmod & ~(engine::MODE_TRAN_LOG | engine::MODE_INDEX_TRAN));
  }
  ctCall(engine::FN_SET_HEADER, {dataFileNo(), value, engine::ITEM_CLEAR_MARKS});
  int32_t mode = ctCall(engine::FN_FILE_ITEM, {dataFileNo(), engine::ITEM_MODE}) & ~engine::MODE_TRAN_LOG;
  if (to == 1) {
    mode |= engine::MODE_TRAN_PRE_IMAGE;
    value = engine::MARK_PRE_IMAGE;
    f.dfilmod = static_cast<int16_t>(f.dfilmod + engine::MODE_TRAN_PRE_IMAGE);
    f.ifilmod = static_cast<int16_t>(f.ifilmod + engine::MODE_TRAN_PRE_IMAGE);
  } else if (to == 2) {
    mode |= engine::MODE_TRAN_LOG;
    value = engine::MARK_FULL_LOG;
    f.dfilmod = static_cast<int16_t>(f.dfilmod + engine::MODE_TRAN_LOG);
    f.ifilmod = static_cast<int16_t>((f.ifilmod + engine::MODE_TRAN_LOG) | engine::MODE_INDEX_TRAN);
  } else if (to == 0) {
    value = 0;
  } else {
    fileError(1460, 3, "");
    return 0;
  }
  ctCall(engine::FN_SET_HEADER, {dataFileNo(), value, engine::ITEM_SET_MARKS});
  const int32_t r = ctCall(engine::FN_SET_MODE, {dataFileNo(), mode});
  if (r != 0) {
    ctErr = r;
    fileError(1460, 4, "");
    return 0;
  }
  return 1;
}

int32_t CtFileObj::serialCounter() {
  VR_TRACE("CtFileObj::serialCounter");
  return ctCall(engine::FN_FILE_ITEM, {dataFileNo(), engine::ITEM_SERIAL});
}

// Failure is only returned and kept in ctErr; no error is reported here, so the caller has to
// check.
bool CtFileObj::setSerialCounter(int32_t value) {
  VR_TRACE("CtFileObj::setSerialCounter");
  const int32_t r = ctCall(engine::FN_SET_HEADER, {dataFileNo(), value, engine::ITEM_SERIAL});
  if (r != 0) ctErr = r;
  return r == 0;
}

int CtFileObj::rebuild(int kind) {
  VR_TRACE("CtFileObj::rebuild");
  if (dataFileExisted != 1) return 1;
  CtIfil& f = fileDef->ifil();
  // The structure belongs to the file definition, so the number is changed just for the rebuild
  // call and put back before the result is looked at.
  const int16_t saved = f.tfilno;
  f.tfilno = static_cast<int16_t>(kind == 1 ? -200 : -99);
  void* blocks = fileDef->hdrFlag(HDR_LARGE_FILE) ? const_cast<uint8_t*>(fileDef->xCreateBlocks()) : nullptr;
  const int32_t r = ctCall(engine::FN_REBUILD, {}, {&f, blocks});
  f.tfilno = saved;
  ctErr = r;
  // These two results count as success, though ctErr still holds them; a caller that cares must
  // look there after a return of 1.
  if (r != 0 && r != engine::CT_REBUILD_DUP && r != engine::CT_REBUILD_BAD) {
    char text[64];
    std::snprintf(text, sizeof text, "ctErr = %d", r);
    fileError(1460, 0, text);
    return 0;
  }
  return 1;
}

}  // namespace vr
