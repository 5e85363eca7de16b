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

int CtFileObj::recordCount(const void* low, const void* high) {
  VR_TRACE("CtFileObj::recordCount");
  int32_t count = 0;
  if (low != nullptr && high != nullptr) {
    const int keyNo = fileDef->getCtKeyNo(curIndex);
    const int keyLen = fileDef->ctIndex(curIndex).ikeylen;
    const size_t n = static_cast<size_t>(keyLen > 0 && keyLen <= kCtKeyBuf ? keyLen : kCtKeyBuf);
    uint8_t lw[kCtKeyBuf] = {}, hw[kCtKeyBuf] = {}, lk[kCtKeyBuf] = {}, hk[kCtKeyBuf] = {};
    std::memcpy(lw, low, n);
    std::memcpy(hw, high, n);
    fileDef->padKey(curIndex, lk, lw);
    fileDef->padKey(curIndex, hk, hw);
    ctTransformKey(static_cast<int16_t>(keyNo), lk);
    ctTransformKey(static_cast<int16_t>(keyNo), hk);
    count = ctCall(724, {keyNo}, {lk, hk});
  } else if (variableFile()) {
    count = ctCall(673, {dataFileNo() + 1});
  } else {
    count = ctCall(672, {dataFileNo()});
  }
  if (count == 0 && userError() != 0) {
    clearIsam();
    fileError(1410, 0, "");
  }
  return count;
}

int64_t CtFileObj::fileSize(int dataOnly) {
  VR_TRACE("CtFileObj::fileSize");
  int64_t size = static_cast<uint32_t>(ctCall(682, {dataFileNo(), 11}));
  if (!dataOnly && (openFlags & (CTF_DATA_ONLY | CTF_DATA_ONLY_NUMBERED)) == 0) {
    size += static_cast<uint32_t>(ctCall(682, {dataFileNo() + 1, 11}));
  }
  return size;
}

void CtFileObj::flush() {
  VR_TRACE("CtFileObj::flush");
  if (dataFileNo() < 0) return;
  ctCall(8221, {dataFileNo()});
  if ((openFlags & CTF_DATA_ONLY) == 0) ctCall(8221, {dataFileNo() + 1});
}

int CtFileObj::getKeyValue(int index, CtRecObj* rec, void* keyOut) {
  VR_TRACE("CtFileObj::getKeyValue");
  setContext();
  clearIsam();
  CtRecObj* r = rec != nullptr ? rec : recObj;
  const int32_t n = ctCall(3517, {fileDef->getCtKeyNo(index), r->getDataLen()}, {r->buffer(), keyOut});
  if (n == 0) fileError(1430, 0, "");
  return n;
}

uint8_t* CtFileObj::getResBuffer(int* length) {
  if (length != nullptr) *length = resDataLen;
  return resRaw.size() >= 9 ? resRaw.data() + 9 : nullptr;
}

void CtFileObj::setResBufferSize(int n) {
  VR_TRACE("CtFileObj::setResBufferSize");
  if (n < 0) n = 0;
  if (resRaw.size() < static_cast<size_t>(n) + 9) resRaw.assign(static_cast<size_t>(n) + 9, 0);
  resDataLen = n;
}

int CtFileObj::getResNo() const { return resRaw.size() >= 8 ? loadI32(resRaw.data() + 4) : 0; }

int CtFileObj::readResRec(uint32_t type, uint32_t number) {
  VR_TRACE("CtFileObj::readResRec");
  setContext();
  char text[64];
  std::snprintf(text, sizeof text, "resType = %d, resNo = %d", static_cast<int>(type), static_cast<int>(number));
  uint8_t head[12] = {};
  storeI32(head, static_cast<int32_t>(type));
  storeI32(head + 4, static_cast<int32_t>(number));
  if (ctReadResource(dataFileNo(), head, 12, 66) == 0) {
    if (userError() == 408) return 0;
    fileError(1470, 1, text);
    return 0;
  }
  const int whole = loadI32(head + 8);
  setResBufferSize(whole - 9);
  if (resRaw.size() < static_cast<size_t>(whole)) resRaw.resize(static_cast<size_t>(whole));
  storeI32(resRaw.data(), static_cast<int32_t>(type));
  storeI32(resRaw.data() + 4, static_cast<int32_t>(number));
  const int64_t pos = ctReadResource(dataFileNo(), resRaw.data(), whole, 2);
  if (pos == 0) {
    if (userError() == 408) return 0;
    fileError(1470, 2, text);
    return 0;
  }
  resPos = pos;
  return 1;
}

int CtFileObj::updateResRec(uint32_t type, uint32_t number) {
  VR_TRACE("CtFileObj::updateResRec");
  setContext();
  if (resRaw.size() < 9) setResBufferSize(0);
  storeI32(resRaw.data(), static_cast<int32_t>(type));
  storeI32(resRaw.data() + 4, static_cast<int32_t>(number));
  resRaw[8] = 0;
  int32_t r = ctCall(1150, {dataFileNo(), resDataLen + 9}, {resRaw.data()});
  ctErr = r;
  if (r == 405) {
    r = ctCall(1149, {dataFileNo(), resDataLen + 9}, {resRaw.data()});
    ctErr = r;
    if (r == 420) {
      fileError(1375, 0, "");
      return 0;
    }
    if (r != 0) {
      fileError(1480, 1, "");
      return 0;
    }
    return 1;
  }
  if (r == 420) {
    fileError(1375, 0, "");
    return 0;
  }
  if (r != 0) {
    fileError(1480, 2, "");
    return 0;
  }
  return 1;
}

int CtFileObj::lockRereadResRec() {
  VR_TRACE("CtFileObj::lockRereadResRec");
  setContext();
  const int64_t pos = ctReadResourceAt(dataFileNo(), resPos, resRaw.data(), static_cast<int32_t>(resRaw.size()), 1);
  if (pos == 0) {
    const int16_t e = userError();
    if (e == 408 || e == 42) return 0;
    fileError(1470, 2, "");
    return 0;
  }
  resPos = pos;
  return 1;
}

int CtFileObj::setTransProcMode(int from, int to) {
  VR_TRACE("CtFileObj::setTransProcMode");
  CtIfil& f = fileDef->ifil();
  int32_t value = 0;
  if (from == 1) {
    value = 1024;
    f.dfilmod = static_cast<int16_t>(f.dfilmod & ~0x10);
    f.ifilmod = static_cast<int16_t>(f.ifilmod & ~0x10);
  } else if (from == 2) {
    value = 512;
    f.dfilmod = static_cast<int16_t>(f.dfilmod & ~0x30);
    f.ifilmod = static_cast<int16_t>(f.ifilmod & ~(0x30 | 0x8000));
  }
  ctCall(728, {dataFileNo(), value, 21});
  int32_t mode = ctCall(682, {dataFileNo(), 3}) & ~0x30;
  if (to == 1) {
    mode |= 0x10;
    value = 1024;
    f.dfilmod = static_cast<int16_t>(f.dfilmod + 16);
    f.ifilmod = static_cast<int16_t>(f.ifilmod + 16);
  } else if (to == 2) {
    mode |= 0x30;
    value = 512;
    f.dfilmod = static_cast<int16_t>(f.dfilmod + 48);
    f.ifilmod = static_cast<int16_t>((f.ifilmod + 48) | 0x8000);
  } else if (to == 0) {
    value = 0;
  } else {
    fileError(1460, 3, "");
    return 0;
  }
  ctCall(728, {dataFileNo(), value, 20});
  const int32_t r = ctCall(1, {dataFileNo(), mode});
  if (r != 0) {
    ctErr = r;
    fileError(1460, 4, "");
    return 0;
  }
  return 1;
}

int CtFileObj::rebuild(int kind) {
  VR_TRACE("CtFileObj::rebuild");
  if (dataFileExisted != 1) return 1;
  CtIfil& f = fileDef->ifil();
  const int16_t saved = f.tfilno;
  f.tfilno = static_cast<int16_t>(kind == 1 ? -200 : -99);
  void* blocks = fileDef->hdrFlag(HDR_LARGE_FILE) ? const_cast<uint8_t*>(fileDef->xCreateBlocks()) : nullptr;
  const int32_t r = ctCall(8542, {}, {&f, blocks});
  f.tfilno = saved;
  ctErr = r;
  if (r != 0 && r != 650 && r != 652) {
    char text[64];
    std::snprintf(text, sizeof text, "ctErr = %d", r);
    fileError(1460, 0, text);
    return 0;
  }
  return 1;
}

}  // namespace vr
