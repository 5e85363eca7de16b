// Two small System Configuration files:
// - the firm file "vrfirm.dat": a flat file of 279-byte records without a
//   header, of which only record 1 is used (the firm's name and address);
// - the user-data file "vrudata" ("Email Status"): per-user data blocks of
//   several kinds, each encoded as text in a memo. Transaction processing
//   off.
//
// Main thread only.
#pragma once

#include <string>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfile.h"
#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kFirmFileName = "vrfirm.dat";
inline constexpr int kFirmRecordLength = 279;
inline constexpr const char* kUserDataFileName = "vrudata";

class FirmFileDefObj : public FileDefObj {
 public:
  // No description, no index: the fields start at record offset 0.
  void addFieldsIndexes() override;
};
FirmFileDefObj& firmFileDef();

class FirmRecObj : public CtRecObj {
 public:
  explicit FirmRecObj(FileDefObj* def) : CtRecObj(def) {}
  // The whole record zeroed.
  void initializeRecord() override;
};

class FirmFileObj : public DataFileObj {
 public:
  explicit FirmFileObj(int openFlags);
  FirmRecObj* firmRec() const { return static_cast<FirmRecObj*>(recordObj()); }
  using MainFileObj::readRecord;
  using MainFileObj::writeRecord;
  // Record 1 when the file is longer than 9 bytes; else the record keeps
  // its defaults.
  void readRecord();
  void writeRecord();
};

class UserDataFileDefObj : public FileDefObj {
 public:
  // Description "Email Status", transaction processing off.
  UserDataFileDefObj();
  void addFieldsIndexes() override;
};
UserDataFileDefObj& userDataFileDef();

class UserDataRecord : public CtRecObj {
 public:
  explicit UserDataRecord(FileDefObj* def) : CtRecObj(def) {}
  std::string text;
};

class UserDataFileObj : public CtFileObj {
 public:
  explicit UserDataFileObj(int openFlags);
  ~UserDataFileObj() override;
  bool opened() const { return opened_; }

 private:
  bool opened_ = false;
};

}  // namespace vr
