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
  // The data layer's check; a USER_ID must further hold only letters,
  // digits, '(', ')' and '_' (else code 4 and its message).
  int validateFld(const char* name, const char* value, std::string* message, int* result,
                  BaseFldObj* fld) override;
  // ACCESS1..ACCESS5 are kept scrambled in unflagged fields: these read and
  // write them byte for byte through the record's scrambler (n = 1..5; any
  // other n reads "" and writes nothing).
  std::string access(int n);
  void access(int n, const std::string& value);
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

  // The last verification id handed out (0 when the file has no version
  // resource), and its store (false when it could not be written).
  int16_t getLastVerifId();
  bool setLastVerifId(int16_t id);

  // Gives the record its verification id (the last id plus 1, 1 again after
  // 9999, used up even when the add fails) and adds it.
  int addRecordPF() override;
  int updateRecord(CtRecObj* rec = nullptr) override;
  int deleteRecord() override;
  // addRecordPF, reporting a refused add as error 1340 "Duplicate Key".
  int addRecordChecked();
  // User records get cross-reference entries only from the conversion.
  void updateEmailXRefFile(int kind) { (void)kind; }
  int searchMain(const char* key) override { return searchUser(key != nullptr ? key : ""); }

  // Equal search on index 1; the previous index stays selected. 1 found
  // (then the current record).
  int searchUser(const std::string& userId);

  // The preference memo of the current record: sections "[name]" of
  // "key=value" lines separated by CR LF. A write refuses (false) texts too
  // long, and any section, key or value holding '[', ']', CR or LF, which
  // would forge or split sections.
  bool writeUserProfileStr(const std::string& section, const std::string& key, const std::string& value);
  // The value, or null when the section or key is absent. Valid until the
  // next call.
  const char* getUserProfileStrST(const std::string& section, const std::string& key);
  // At most length characters of the value and a zero into buf (length + 1).
  bool getUserProfileStr(const std::string& section, const std::string& key, char* buf, int length);
  // The text after the block header "[product:key]" of the integration memo
  // up to the next '[' (at most length characters and a zero).
  bool getIntegrationStr(const std::string& product, const std::string& key, char* buf, int length);
  // The key fields under which the cross-reference lists a user's address.
  static std::string getEmailKeyList() { return "USER_ID|USER_NAME"; }

  // Adds or removes sequence number n in the current user's timer list
  // ("VLTimer" / "seqNoList", "n|n|...|"). 1 unless a write failed.
  int updateTimerTaskList(int32_t n, bool remove, bool add);

  // "ALL", a group (its members) or a user (the name) as a '|' list; with
  // activeOnly only users neither inactive nor without the login switch.
  std::string expandGroup(const std::string& name, bool activeOnly);
  std::string expandTokenStr(const std::string& list, bool activeOnly);

 private:
  bool isActiveUser();
  bool writeVerifId(int16_t id);

  bool opened_ = false;
  std::string profileValue_;
};

// The version check on any open file that carries the user file's version
// resource (the user file opened through another class).
bool userSignatureCheck(CtFileObj& file, std::string* message);
// The version id in the user file's version resource when its build word is
// 1999, else empty.
std::string userVersionId(CtFileObj& file);

}  // namespace vr
