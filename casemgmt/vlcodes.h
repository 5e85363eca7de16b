// The code files of case management (area 0): timekeepers (8, "VLEMPL"),
// categories (9, "VLCAT"), transaction codes (10, "VLTCODE"), task codes
// (11, "VLTBCODE"), locations (12, "VLLOC"), text macros (13, "VLMACRO"),
// and the secure-client file (14, "VLSECCAS").
//
// Each is the mirror partner of billing's file of the same table. Billing
// is the master of timekeepers, categories, transaction codes, task codes
// and locations: changes made here are not pushed (mirror count 0), except
// timekeepers when trust accounting is installed and billing is not. Text
// macros and secure clients go both ways.
//
// Number keys are 16-bit: a key text outside -32768 .. 32767 finds nothing.
// The secure-client file keys user ids in their scrambled form, sized from
// the User_ID field (a short id is padded, a long one cut).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "casemgmt/vlfile.h"

namespace vr {

class ErrListObj;

// The record checks while the QuickBooks rules apply (link kind 2 with a
// name, the case-management program running).
class VLTkprRecObj : public VLRecObj {
 public:
  using VLRecObj::VLRecObj;
  int validateRec(ErrListObj& errors) override;
};
class VLCatRecObj : public VLRecObj {
 public:
  using VLRecObj::VLRecObj;
  int validateRec(ErrListObj& errors) override;
};
class VLTcodeRecObj : public VLRecObj {
 public:
  using VLRecObj::VLRecObj;
  int validateRec(ErrListObj& errors) override;
};

// The common code-file class: area 0, file `file`, its own record, its
// mirror settings, its key field and billing's name of the pair.
class VLCodeFileObj : public VLFileObj {
 public:
  ~VLCodeFileObj() override;
  // A number file converts the text as the C library does and searches
  // the 16-bit number (out of range: 0); a text file searches the text.
  int searchMain(const char* key) override;
  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  // Index 1, an exact key; the previous index is kept. 1 found.
  int searchNumber(int16_t number);
  int searchText(const char* text);

 protected:
  VLCodeFileObj(int file, int openFlags, const char* keyField, bool numberKey);
  // Makes the record (unless the flags ask for none or a quiet open failed).
  template <typename Rec>
  void makeRecord(int openFlags);

 private:
  const char* keyField_;
  bool numberKey_;
};

class VLTkprFileObj : public VLCodeFileObj {
 public:
  explicit VLTkprFileObj(int openFlags);
  int searchTkpr(int16_t number) { return searchNumber(number); }
};
class VLCatFileObj : public VLCodeFileObj {
 public:
  explicit VLCatFileObj(int openFlags);
  int searchCat(int16_t number) { return searchNumber(number); }
  int newRecord(CtRecObj* source) override { return SyncFileObj::newRecord(source); }
};
class VLTcodeFileObj : public VLCodeFileObj {
 public:
  explicit VLTcodeFileObj(int openFlags);
  int searchTcode(int16_t number) { return searchNumber(number); }
};
class VLTaskCodeFileObj : public VLCodeFileObj {
 public:
  explicit VLTaskCodeFileObj(int openFlags);
  int searchTaskCode(const char* id) { return searchText(id); }
};
class VLLocFileObj : public VLCodeFileObj {
 public:
  explicit VLLocFileObj(int openFlags);
  int searchLocation(const char* id) { return searchText(id); }
};
class VLTextMacroFileObj : public VLCodeFileObj {
 public:
  explicit VLTextMacroFileObj(int openFlags);
  int searchMacro(const char* id) { return searchText(id); }
};

// Parses a key text as the C library's decimal conversion does (leading
// blanks, a sign, digits; anything after ignored); false when the number
// does not fit 16 bits.
bool vlKeyTextToShort(const char* key, int16_t* out);

class VLSecCaseFileObj : public VLFileObj {
 public:
  explicit VLSecCaseFileObj(int openFlags);
  ~VLSecCaseFileObj() override;

  // Index 1: the client id (any format, stored form) and the scrambled user
  // id (userId, or the current user for null). 1 found.
  int searchCase(const char* clientId, const char* userId = nullptr);
  // "client id,user id": split at the first comma.
  int searchMain(const char* key) override;
  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  std::string mainKeyDesc() override;
  std::string mirSrchKey() override;

  // The scrambled current user id, the User_ID field's length of bytes.
  const std::vector<char>& scrambledUser() const { return currentUser_; }

 private:
  std::vector<char> scramble(const char* userId);
  int userLen_ = 0;
  std::vector<char> currentUser_;
  std::vector<char> otherUser_;
};

}  // namespace vr
