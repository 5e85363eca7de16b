// The settings database "vrconfig": one record per folder and per value of
// the settings tree's database scopes (0 to 6).
//
// Record image (little-endian): the 10-byte record header (sequence number
// at 2), SCOPE (16-bit) at 10, FOLDER (32 bytes) at 12, NAME (32 bytes) at
// 44, OFFLINE (1 byte) at 76, VAL_TYPE (16-bit) at 77, then the variable
// part: VALUE and PATH, each with its terminating zero byte.
// Index 1 (duplicates allowed): SCOPE, FOLDER, NAME.
//
// Value-type codes: -1 untyped, 0 folder (VALUE is its child-token list),
// 1 text, 2 boolean ("1"/"0"), 3 int ("%d"), 4 DWORD ("%lu"), 5 char ("%c"),
// 6 short ("%hd").
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kConfigFileName = "vrconfig";

enum : int {
  RZ_UNTYPED = -1,
  RZ_FOLDER = 0,
  RZ_STRING = 1,
  RZ_BOOL = 2,
  RZ_INT = 3,
  RZ_DWORD = 4,
  RZ_CHAR = 5,
  RZ_SHORT = 6,
};

// The longest node name the FOLDER and NAME fields hold.
inline constexpr int kConfigNameMax = 31;

class ReziExFileDefObj : public FileDefObj {
 public:
  ReziExFileDefObj();
  void addFieldsIndexes() override;
};

// The definition every ReziExFileObj shares.
ReziExFileDefObj& reziExFileDef();

class ReziExRecObj : public CtRecObj {
 public:
  explicit ReziExRecObj(FileDefObj* def) : CtRecObj(def) {}

  // TRUE and the value when the record holds a value of T's code (text also
  // accepts a folder's token list); FALSE and the output untouched otherwise.
  // A boolean is "1" or "0" exactly; a DWORD is read as unsigned 32-bit
  // decimal, so every value written with "%lu" reads back.
  int getVal(std::string& out);
  int getVal(bool& out);
  int getVal(int32_t& out);
  int getVal(uint32_t& out);
  int getVal(char& out);
  int getVal(int16_t& out);

  // Field access by name.
  int16_t scope();
  int16_t valType();
  std::string folder();
  std::string name();
  std::string value();
  std::string path();
  void putScope(int16_t v);
  void putValType(int16_t v);
  void putFolder(const std::string& v);
  void putName(const std::string& v);
  void putOffline(bool v);
  void putValue(const std::string& v);
  void putPath(const std::string& v);
};

class ReziExFileObj : public CtFileObj {
 public:
  // Opens "vrconfig" in the working folder (created when missing) with the
  // given open flags and makes the record object, except after a failed
  // quiet open.
  explicit ReziExFileObj(int openFlags = 0);
  ~ReziExFileObj() override;

  bool opened() const { return opened_; }
  ReziExRecObj* rec() const { return static_cast<ReziExRecObj*>(recObj); }

 private:
  bool opened_ = false;
};

}  // namespace vr
