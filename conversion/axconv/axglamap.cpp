/*
 * Keeps the general-ledger account map, whose entries lead from a map number and two typed keys to
 * a journal, a debit and a credit account, and converts version-14 entries to version-15
 * numbering. The key types for maps 10 to 17 come from stored settings and are held in memory;
 * lookups and additions build their index key from them, so changing a map's types changes which
 * entries can be found. The conversion first translates the allocation codes in the version-14
 * billing settings into the types for maps 11 and 12, then moves entries out of maps 0 to 4 one at
 * a time. The settings copy must therefore still be in place while it runs.
 */
#include "conversion/axconv/axglamap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conversion/axconv/axconvlayouts.h"
#include "conversion/axconv/axcvtcustom.h"
#include "billing/xbfld.h"
#include "conversion/vrconvlog.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrcttrans.h"
#include "sysconfig/vrautovar.h"

namespace vr {

namespace {

// Setting names and fallback key types for one map; the array position gives the map number, so
// row 1 ("PriFees", default 9) is map 11. Reordering rows would reassign the settings.
struct MapSettings {
  const char* primary;
  int16_t primaryDefault;
  const char* secondary;
  int16_t secondaryDefault;
};
// Maps 10 to 17; 18 and 19 are fixed.
const MapSettings kMapSettings[8] = {
    {"PriUnapplied", 1, "SecUnapplied", 0}, {"PriFees", 9, "SecFees", 0},
    {"PriCosts", 3, "SecCosts", 0},         {"PriFinance", 1, "SecFinance", 0},
    {"PriProgress", 1, "SecProgress", 0},   {"PriFeeTax", 1, "SecFeeTax", 0},
    {"PriAdvTax", 1, "SecAdvTax", 0},       {"PriExpTax", 1, "SecExpTax", 0},
};

XBFld mMapNo("MAP_NO");
XBFld mPriType("PRIMARY_KEY_TYPE");
XBFld mSecType("SECONDARY_KEY_TYPE");
XBFld mPriKey("PRIMARY_KEY");
XBFld mSecKey("SECONDARY_KEY");
XBFld mJournal("JOURNAL");
XBFld mDebit("DEBIT_ACCT");
XBFld mCredit("CREDIT_ACCT");
XBFld mDesc("DESC");

// The length limit keeps the read inside the field even when the key has no terminator.
std::string keyText(CtRecObj& rec, XBFld& f) {
  const char* p = reinterpret_cast<const char*>(f.at(rec));
  return std::string(p, strnlen(p, kGLAcctKeyLength));
}

void logDropped(CtRecObj& rec, int oldMap, const char* why) {
  ConvLog* log = convLog();
  if (log == nullptr) return;
  log->writeMessage(fmt("KLD Mapping entry dropped (%s): map %d, keys \"%s\" / \"%s\", journal %d, \"%s\"",
                        why, oldMap, keyText(rec, mPriKey).c_str(), keyText(rec, mSecKey).c_str(),
                        static_cast<int>(mJournal.getI16(rec)), mDesc.getStr(rec).c_str()));
}

}  // namespace

// The index segments stand in the order in which searchRec adds its key parts. The map number
// comes first, so buildKey can search by map number alone. Journal, accounts and description are
// outside the key.
void GLAcctMapFileDefObj::addFieldsIndexes() {
  VR_TRACE("GLAcctMapFileDefObj::addFieldsIndexes");
  addField("MAP_NO", "Map No", FT_SHORT, 0);
  addField("PRIMARY_KEY_TYPE", "Primary Key Type", FT_SHORT, 0);
  addField("SECONDARY_KEY_TYPE", "Secondary Key Type", FT_SHORT, 0);
  addField("PRIMARY_KEY", "Primary Key", FT_ALPHA, kGLAcctKeyLength);
  addField("SECONDARY_KEY", "Secondary Key", FT_ALPHA, kGLAcctKeyLength);
  addField("JOURNAL", "Journal", FT_SHORT, 0);
  addField("DEBIT_ACCT", "Debit Acct", FT_KLD_ACCOUNT, 0);
  addField("CREDIT_ACCT", "Credit Acct", FT_KLD_ACCOUNT, 0);
  addField("DESC", "Description", FT_ALPHA, 41);
  addNewIndex(0, "");
  for (const char* s : {"MAP_NO", "PRIMARY_KEY_TYPE", "SECONDARY_KEY_TYPE", "PRIMARY_KEY", "SECONDARY_KEY"})
    addNewIndexSegment(s, 0, 0);
}

GLAcctMapFileDefObj& glAcctMapFileDef() {
  static GLAcctMapFileDefObj d;
  return d;
}

GLAcctMapFileObj::GLAcctMapFileObj(int openFlags) {
  VR_TRACE("GLAcctMapFileObj::GLAcctMapFileObj");
  fileDef = &glAcctMapFileDef();
  const bool opened = openFile(kGLAcctMapFile, openFlags);
  // A quiet open that fails leaves no record object, which is why users of this class test recObj.
  // Without CTF_QUIET the record exists even if the file did not open.
  if (opened || (openFlags & CTF_QUIET) == 0) recObj = new CtRecObj(fileDef);
}

// The pointer is cleared because the base class destructor still runs after this one.
GLAcctMapFileObj::~GLAcctMapFileObj() {
  if (isOpen()) closeFileEx();
  delete recObj;
  recObj = nullptr;
}

// Turns a version-14 allocation code into a version-15 key type. Code 4 depends on the side: 9 for
// fees, 3 for costs. Apply it once per value: 1 becomes 2, and a second pass would make that 4.
int16_t translateAllocCode(int16_t code, bool fee) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
      return 4;
    case 3:
      return 5;
    case 4:
      return fee ? 9 : 3;
    default:
      return code;
  }
}

// Old map 0 held several purposes told apart by the number in the primary key, so it splits: key
// 1023 goes to map 13, key 1027 to map 10. A result of -1 means there is no counterpart, and
// convertMap stops on it.
int newMapNumber(int oldMap, int primaryKeyNumber) {
  switch (oldMap) {
    case 0:
      switch (primaryKeyNumber) {
        case 1023:
          return 13;
        case 1024:
          return 15;
        case 1025:
          return 17;
        case 1026:
          return 16;
        case 1027:
          return 10;
        default:
          return -1;
      }
    case 1:
      return 19;
    case 2:
      return 11;
    case 3:
      return 12;
    case 4:
      return 18;
    default:
      return -1;
  }
}

GLAcctMap::GLAcctMap() {
  VR_TRACE("GLAcctMap::GLAcctMap");
  file_ = std::make_unique<GLAcctMapFileObj>(0);
  // -1 marks a map without key types, the same answer getKeyType gives for a number outside 10 to
  // 19.
  for (int i = 0; i < 10; ++i) primary_[i] = secondary_[i] = -1;
  initMaps();
}

GLAcctMap::~GLAcctMap() = default;

void GLAcctMap::initMaps() {
  VR_TRACE("GLAcctMap::initMaps");
  {
    ReziExFolder folder(kGLAcctMapScope, kGLAcctMapFolder, 7);
    for (int m = 0; m < 8; ++m) {
      VrReziExWrap<int16_t, int16_t> pri(&folder, kMapSettings[m].primary, kMapSettings[m].primaryDefault);
      VrReziExWrap<int16_t, int16_t> sec(&folder, kMapSettings[m].secondary,
                                         kMapSettings[m].secondaryDefault);
      configureMap(10 + m, pri.get(), sec.get());
    }
  }
  // Maps 18 and 19 have no stored settings. convertMap writes these same pairs into entries it
  // moves there, so the two places must agree or the entries could not be found.
  configureMap(18, 5, 0);
  configureMap(19, 10, 6);
}

void GLAcctMap::configureMap(int map, int16_t primary, int16_t secondary) {
  if (map < 10 || map > 19) return;
  primary_[map - 10] = primary;
  secondary_[map - 10] = secondary;
}

int16_t GLAcctMap::getKeyType(int map, bool primary) const {
  if (map < 10 || map > 19) return -1;
  return primary ? primary_[map - 10] : secondary_[map - 10];
}

// Stores a map's key types in the settings and then in memory. Types outside 0 to 10 and the fixed
// maps 18 and 19 are ignored, leaving both the old settings and the old types in force.
void GLAcctMap::setMap(int map, int16_t primary, int16_t secondary) {
  VR_TRACE("GLAcctMap::setMap");
  if (map < 10 || map > 19 || primary < 0 || primary > 10 || secondary < 0 || secondary > 10) return;
  if (map > 17) return;
  {
    ReziExFolder folder(kGLAcctMapScope, kGLAcctMapFolder, 63);
    const MapSettings& s = kMapSettings[map - 10];
    VrReziExWrap<int16_t, int16_t> pri(&folder, s.primary, s.primaryDefault);
    VrReziExWrap<int16_t, int16_t> sec(&folder, s.secondary, s.secondaryDefault);
    pri = primary;
    sec = secondary;
  }
  configureMap(map, primary, secondary);
}

// Builds the fixed-width key for one key type; false means the text does not fit. Type 0 or empty
// text gives an all-zero key, type 4 keeps up to 8 characters, and other types are numbers padded
// to eight digits: "1001" becomes "00001001", while "123456789" is refused.
bool GLAcctMap::setKeyBuf(int keyType, uint8_t* buf, const char* text) {
  if (buf == nullptr) return true;
  // Zeroing the whole buffer matters because all its bytes go into the index key; leftovers after
  // a short text would prevent a match.
  std::memset(buf, 0, kGLAcctKeyLength);
  if (text == nullptr || *text == '\0' || keyType == 0) return true;
  if (keyType == 4) {
    std::strncpy(reinterpret_cast<char*>(buf), text, 8);
    return true;
  }
  // Eight digits and the terminator: a number that needs more (or a sign)
  // does not fit the key.
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  if (n < 0 || n > 99999999) return false;
  std::snprintf(reinterpret_cast<char*>(buf), kGLAcctKeyLength, "%8.8lld", n);
  return true;
}

// Prepares a search by map number alone, with no other key parts added. It clears the record
// buffer, so values still needed must be copied out first.
void GLAcctMap::buildKey(int16_t mapNo) {
  file_->clearRecord();
  file_->setIndex(1);
  file_->key().reset();
  file_->key() + mapNo;
}

// Looks for an exact match using the map's current key types, so an entry stored under other types
// is not found. It also returns 0 for an unknown map, a closed file or a key that does not fit.
int GLAcctMap::searchRec(int map, const char* primary, const char* secondary) {
  VR_TRACE("GLAcctMap::searchRec");
  const int16_t pt = getKeyType(map, true);
  if (pt == -1 || !file_->isOpen()) return 0;
  const int16_t st = getKeyType(map, false);
  uint8_t pk[kGLAcctKeyLength];
  uint8_t sk[kGLAcctKeyLength];
  if (!setKeyBuf(pt, pk, primary) || !setKeyBuf(st, sk, secondary)) return 0;
  file_->setIndex(1);
  BuildKeyObject& k = file_->key();
  k.reset();
  k + static_cast<int16_t>(map);
  k + pt;
  k + st;
  k.addBuffer(pk);
  k.addBuffer(sk);
  return file_->searchRecord(SRCH_EQ);
}

void GLAcctMap::deleteAt(int map, const char* primary, const char* secondary) {
  VR_TRACE("GLAcctMap::deleteAt");
  if (map < 10 || map > 19) return;
  if (searchRec(map, primary, secondary) != 1) return;
  int result = 0;
  if (file_->lockRecord(0, &result, 0) == 0) return;
  file_->deleteRecord();
  file_->unlockRecord(0);
}

// Adds an entry, replacing one that has the same map, key types and keys. Returns 1 on success and
// 0 otherwise.
int GLAcctMap::setAt(int map, const char* primary, const char* secondary, int16_t journal, double debit,
                     double credit, const char* desc) {
  VR_TRACE("GLAcctMap::setAt");
  if (map < 10 || map > 19) return 0;
  const int16_t pt = getKeyType(map, true);
  const int16_t st = getKeyType(map, false);
  if (pt == -1 || st == -1 || file_->recObj == nullptr) return 0;
  uint8_t pk[kGLAcctKeyLength];
  uint8_t sk[kGLAcctKeyLength];
  // Both keys are checked before deleteAt runs, so a key that does not fit leaves the existing
  // entry alone.
  if (!setKeyBuf(pt, pk, primary) || !setKeyBuf(st, sk, secondary)) return 0;
  deleteAt(map, primary, secondary);
  CtRecObj& r = *file_->recObj;
  // The search inside deleteAt uses the same record buffer, so it is cleared before the new values
  // go in.
  file_->clearRecord();
  mMapNo.putI16(r, static_cast<int16_t>(map));
  mPriType.putI16(r, pt);
  mSecType.putI16(r, st);
  std::memcpy(mPriKey.at(r), pk, kGLAcctKeyLength);
  std::memcpy(mSecKey.at(r), sk, kGLAcctKeyLength);
  mJournal.putI16(r, journal);
  mDebit.putDbl(r, debit);
  mCredit.putDbl(r, credit);
  mDesc.putStr(r, desc != nullptr ? desc : "");
  if (file_->addRecordPF() != 1) {
    file_->fileError(1340, 0, "Duplicate Key");
    return 0;
  }
  return 1;
}

// Key type 3 has preset values, "1001" for kind 'E' and "1002" for 'A'. Other combinations give
// empty text, which setKeyBuf turns into a zeroed key.
std::string GLAcctMap::defaultKeyValue(int map, bool primary, char kind) const {
  if (getKeyType(map, primary) != 3) return std::string();
  if (kind == 'E') return "1001";
  if (kind == 'A') return "1002";
  return std::string();
}

// The map counts as version 15 when no entry lies below map 5, so an empty map passes. A positive
// answer is remembered; a negative one is searched for again on the next call.
bool GLAcctMap::isVersionOk() {
  VR_TRACE("GLAcctMap::isVersionOk");
  if (!file_ || !file_->isOpen() || file_->recObj == nullptr) return false;
  if (versionOk_) return true;
  buildKey(5);
  if (file_->searchRecord(SRCH_LT) == 1) return false;
  versionOk_ = true;
  return true;
}

// Returns true when no version-14 entries remain. It also returns false when there was nothing to
// convert, so call isVersionOk first, as cvtAXCustom does.
bool GLAcctMap::convertMap() {
  VR_TRACE("GLAcctMap::convertMap");
  if (isVersionOk() || !file_ || !file_->isOpen() || file_->recObj == nullptr) return false;
  CustomFileObj14 old(0x800);
  old.readRecord();
  CustomRecObj* oldRec = old.customRec();
  if (oldRec == nullptr) return false;
  // Reads the raw 16-bit value at its version-14 offset; the copy avoids an unaligned access.
  auto code = [&](const char* field) {
    int16_t v = 0;
    std::memcpy(&v, oldRec->buffer() + customFileDef14().getFldOffset(field), sizeof v);
    return v;
  };
  const int16_t feePri = translateAllocCode(code("KLD_FEE_PRI_ALLOC"), true);
  const int16_t feeSec = translateAllocCode(code("KLD_FEE_SEC_ALLOC"), true);
  const int16_t costPri = translateAllocCode(code("KLD_COST_PRI_ALLOC"), false);
  const int16_t costSec = translateAllocCode(code("KLD_COST_SEC_ALLOC"), false);
  // Set before the loop because the fit test below compares entries with these types. A code
  // outside 0 to 10, such as -1, leaves that map's settings unchanged.
  setMap(11, feePri, feeSec);
  setMap(12, costPri, costSec);

  buildKey(10);
  // Tested once, before the loop: the loop itself creates entries from map 10 up, so a later test
  // would take those for entries that were already there.
  const bool newExists = file_->searchRecord(SRCH_GE) == 1;
  file_->setIndex(1);
  CtTransProc trans;
  CtRecObj& r = *file_->recObj;
  // Each completed pass moves an entry to map 10 or above or deletes it, so the search from the
  // start finds a different one until none is left. The failure exits commit too, keeping the
  // entries already done.
  for (;;) {
    buildKey(5);
    if (file_->searchRecord(SRCH_LT) != 1) break;
    int lockResult = 0;
    if (file_->lockRecord(0, &lockResult, 0) == 0) {
      trans.commit();
      return false;
    }
    const int oldMap = mMapNo.getI16(r);
    // Must be worked out before the switch, which overwrites the primary key that identifies a map
    // 0 entry.
    const int newMap = newMapNumber(oldMap, std::atoi(keyText(r, mPriKey).c_str()));
    if (newMap < 0) {
      file_->unlockRecord(0);
      trans.commit();
      return false;
    }
    switch (oldMap) {
      case 0: {
        // The old number now lives in the map number, so the keys are rebuilt. With the default
        // key types, an entry with key 1023 ends in map 13 with types 1 and 0 and both keys
        // zeroed.
        mPriType.putI16(r, 1);
        uint8_t pk[kGLAcctKeyLength];
        setKeyBuf(1, pk, defaultKeyValue(newMap, true, 'E').c_str());
        std::memcpy(mPriKey.at(r), pk, kGLAcctKeyLength);
        mSecType.putI16(r, 0);
        std::memset(mSecKey.at(r), 0, kGLAcctKeyLength);
        const std::string sec = defaultKeyValue(newMap, false, 'E');
        std::memcpy(mSecKey.at(r), sec.data(), std::min<size_t>(sec.size(), kGLAcctKeyLength - 1));
        break;
      }
      case 1:
        mPriType.putI16(r, 10);
        mSecType.putI16(r, 6);
        break;
      case 2:
      case 3:
        // The keys stay and the types are translated as the settings were: a fee entry of type 4
        // becomes type 9, matching map 11 if the fee primary code was also 4.
        mPriType.putI16(r, translateAllocCode(mPriType.getI16(r), oldMap == 2));
        mSecType.putI16(r, translateAllocCode(mSecType.getI16(r), oldMap == 2));
        break;
      case 4:
        mPriType.putI16(r, 5);
        mSecType.putI16(r, 0);
        break;
      default:
        break;
    }
    mMapNo.putI16(r, static_cast<int16_t>(newMap));
    if (!newExists) {
      const int updated = file_->updateRecord();
      file_->unlockRecord(0);
      if (updated != 1) {
        trans.commit();
        return false;
      }
      continue;
    }
    // Version-15 entries exist already: an entry whose key types fit its new
    // map joins them; one that does not is dropped, and said so.
    const bool fits =
        mPriType.getI16(r) == getKeyType(newMap, true) && mSecType.getI16(r) == getKeyType(newMap, false);
    // Copied out because setAt clears the shared record buffer before filling it.
    const std::string pk = keyText(r, mPriKey);
    const std::string sk = keyText(r, mSecKey);
    const int16_t journal = mJournal.getI16(r);
    const double debit = mDebit.getDbl(r);
    const double credit = mCredit.getDbl(r);
    const std::string desc = mDesc.getStr(r);
    // A separate record keeps the entry's contents for the log, since the original is deleted
    // before it is known whether the entry can be added.
    CtRecObj kept(file_->fileDef);
    std::memcpy(kept.buffer(), r.buffer(), static_cast<size_t>(file_->fileDef->getRecLen()));
    const int deleted = file_->deleteRecord();
    file_->unlockRecord(0);
    if (deleted != 1) {
      trans.commit();
      return false;
    }
    if (!fits) {
      mMapNo.putI16(kept, static_cast<int16_t>(oldMap));
      logDropped(kept, oldMap, "its key types do not fit the version-15 map");
      continue;
    }
    // setAt replaces a version-15 entry with the same keys, so here the converted entry wins. A
    // failed addition is logged and the loop goes on.
    if (setAt(newMap, pk.c_str(), sk.c_str(), journal, debit, credit, desc.c_str()) != 1) {
      mMapNo.putI16(kept, static_cast<int16_t>(oldMap));
      logDropped(kept, oldMap, "it could not be added to the version-15 map");
    }
  }
  trans.commit();
  // Forces a fresh search, so the result reflects what is in the file now.
  versionOk_ = false;
  return isVersionOk();
}

}  // namespace vr
