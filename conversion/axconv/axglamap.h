// The general-ledger account map "axglamap": which ledger journal and
// accounts each kind of billing amount posts to. Map numbers 10 to 19 each
// stand for one kind of amount; each map has a primary and a secondary key
// type (what its entries are keyed by), kept in the settings tree, folder
// "Integration|KLD|Mappings" of scope 1 (maps 18 and 19 are fixed).
//
// Key values are 9 bytes: key type 0 gives nine zero bytes, type 4 the text
// (at most 8 characters), every other type the text's number as eight
// zero-padded digits; a number outside 0 to 99999999 makes no key (setAt
// answers 0 for it).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kGLAcctMapFile = "axglamap";
inline constexpr const char* kGLAcctMapFolder = "Integration|KLD|Mappings";
inline constexpr int kGLAcctMapScope = 1;
inline constexpr int kGLAcctKeyLength = 9;

class GLAcctMapFileDefObj : public FileDefObj {
 public:
  GLAcctMapFileDefObj() { setDescription("KLD Integration Setup"); }
  void addFieldsIndexes() override;
};
GLAcctMapFileDefObj& glAcctMapFileDef();

class GLAcctMapFileObj : public CtFileObj {
 public:
  // Opens "axglamap" with the shared layout; the record is made unless a
  // quiet open (0x2000) failed.
  explicit GLAcctMapFileObj(int openFlags);
  ~GLAcctMapFileObj() override;
};

class GLAcctMap {
 public:
  // Opens the map file (flags 0) and loads the key types.
  GLAcctMap();
  ~GLAcctMap();
  GLAcctMap(const GLAcctMap&) = delete;
  GLAcctMap& operator=(const GLAcctMap&) = delete;

  void initMaps();
  void configureMap(int map, int16_t primary, int16_t secondary);
  // -1 for a map outside 10 to 19 or one not configured.
  int16_t getKeyType(int map, bool primary) const;
  // Maps 10 to 17 with both types 0 to 10: the settings and the table.
  void setMap(int map, int16_t primary, int16_t secondary);
  // Builds a key value into buf (9 bytes). False, with buf left as nine
  // zero bytes, for a number outside 0 to 99999999.
  static bool setKeyBuf(int keyType, uint8_t* buf, const char* text);
  // 1 found (the current record).
  int searchRec(int map, const char* primary, const char* secondary);
  void deleteAt(int map, const char* primary, const char* secondary);
  // Replaces the entry of that key; 1 added, 0 refused.
  int setAt(int map, const char* primary, const char* secondary, int16_t journal, double debit, double credit,
            const char* desc);
  std::string defaultKeyValue(int map, bool primary, char kind) const;

  // True when no entry with a map number below 5 (version 14) is left.
  bool isVersionOk();
  // Converts the version-14 entries and allocation codes (from the
  // version-14 settings file "axcust14.dat"); true when none is left after.
  // Unfit entries are logged to the conversion log and dropped.
  bool convertMap();

  GLAcctMapFileObj* file() const { return file_.get(); }

 private:
  void buildKey(int16_t mapNo);

  std::unique_ptr<GLAcctMapFileObj> file_;
  int16_t primary_[10];
  int16_t secondary_[10];
  bool versionOk_ = false;
};

// The translation of a version-14 allocation code into a key type (fee: the
// fee codes, where 4 becomes 9; otherwise 4 becomes 3).
int16_t translateAllocCode(int16_t code, bool fee);
// The new map number of a version-14 map entry: map 0 by its primary key's
// number; -1 when there is none.
int newMapNumber(int oldMap, int primaryKeyNumber);

}  // namespace vr
