// The user file "vruser": one record per user and per user group of the
// suite, and a small version resource that tells for which program version
// the data was last converted.
//
// UserFileDefObj is the layout (two shared instances: one for files opened
// without a folder, one for files opened in a given folder), UserRecObj the
// record, UserFileObj the file.
//
// Version resource: type 65554, number 1, empty name; its data holds at
// offset 4 the last verification id (16-bit), at 6 the version id "VRXV15"
// (6 characters, no terminator) and at 12 the build word 1999 (32-bit).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kUserFileName = "vruser";
inline constexpr uint32_t kUserVersionRes = 65554;
inline constexpr uint32_t kUserVersionResNo = 1;
inline constexpr const char* kUserVersionId = "VRXV15";
inline constexpr int32_t kUserBuildWord = 1999;
// Always added to the caller's open flags.
inline constexpr int kUserOpenFlag = 0x100000;

class UserFileDefObj : public FileDefObj {
 public:
  // Description "User", the extended record header.
  UserFileDefObj();
  void addFieldsIndexes() override;
};

// The shared definitions: for files opened without a folder, and in a folder.
UserFileDefObj& userFileDef();
UserFileDefObj& userFileDefInFolder();

class UserRecObj : public CtRecObj {
 public:
  explicit UserRecObj(FileDefObj* def) : CtRecObj(def) {}
  // The empty record, then TXT_COLOR 0 and BK_COLOR 0xFFFFFF (white).
  void initializeRecord() override;
};

class UserFileObj : public CtFileObj {
 public:
  // Opens "vruser" (folder null or empty) or folder + "vruser" (folder ends
  // in a backslash) with openFlags | 0x100000. The record object is made
  // unless the flags hold CTF_DEF_ONLY, or CTF_QUIET and the open failed.
  explicit UserFileObj(int openFlags, const char* folder = nullptr);
  // Destroys the record; unless opened definition-only, flushes the file.
  ~UserFileObj() override;

  bool opened() const { return opened_; }
  UserRecObj* userRec() const { return static_cast<UserRecObj*>(recObj); }

  // True when the version resource names this version ("VRXV15", build
  // 1999). Otherwise false, and message (when given) becomes "User file not
  // found.  Access Denied." (no resource) or "The versions of the user file
  // and program do not match.  A data conversion may need to be run.".
  bool signatureCheck(std::string* message = nullptr);
  // Stamps the version resource with "VRXV15" and 1999, leaving its other
  // bytes. A file without the resource gets one (the other bytes zero).
  // False when it could not be written (reported by the data layer).
  bool setSignatureCheck();

 private:
  bool opened_ = false;
};

// The version check on any open file that carries the user file's version
// resource (the user file opened through another class).
bool userSignatureCheck(CtFileObj& file, std::string* message);
// The version id in the user file's version resource when its build word is
// 1999, else empty.
std::string userVersionId(CtFileObj& file);

}  // namespace vr
