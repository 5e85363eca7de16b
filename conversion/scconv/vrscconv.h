// The System Configuration conversion: SCConvManager lists the shared system
// files (user data, users, access, support log) with their version-14 and
// version-15 layouts and copies each old-format file record by record
// through its own converter:
// - users: navigator command ids translated, the case-management file
//   folder given its "vlsystem,vlejot" entry, calendar-rights lists
//   cleaned, access ids carried byte for byte, and (while case management
//   is converted in the same run) the addresses added to the re-created
//   e-mail cross-reference file;
// - access: four new case-management rights granted and two denied, billing
//   right 138 set from right 94;
// - user data: store-type-1 entries widened from 37 to 38 bytes;
// - support log: client numbers as plain text, and the backup and restore
//   entries each product wrote for one moment merged into one.
//
// New files are built beside the old pair under "_15" and swapped in by the
// conversion engine (conversion/vrconvfile.h).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversion/vrconvfile.h"
#include "data/vrsupport.h"
#include "conversion/wizard/vrconvident.h"
#include "sysconfig/vremxref.h"
#include "sysconfig/vruser.h"

namespace vr {

class ConvLog;

inline constexpr int kSysConfigProduct = 0;
// The conversion's own user (kConvUserId), added after the files are
// converted, is the conversion's identity.

// ---- version-14 layouts ----------------------------------------------------------

// The version-15 user layout with EMAIL_ADDRESS as Alpha 101.
class UserFileDefObj14 : public UserFileDefObj {
 public:
  void addFieldsIndexes() override;
};

// The version-15 support-log layout with CLIENT_1 and CLIENT_2 as Client ID.
class VRSupportFileDefObj14 : public VRSupportFileDefObj {
 public:
  void addFieldsIndexes() override;
};

// One System Configuration file of the conversion: its display name, base
// name and the makers of its version-14 and version-15 layouts (no
// version-15 maker: the one layout serves both). The same list feeds the
// manager's file table and the version-14 writer of the tests.
struct SCFileRow {
  const char* displayName;
  const char* fileName;
  std::function<FileDefObj*()> makeOld;
  std::function<FileDefObj*()> makeNew;
};
const std::vector<SCFileRow>& sysConfigFiles();

// ---- record converters -------------------------------------------------------------

class UserRecObj14 : public ConvRecObj {
 public:
  explicit UserRecObj14(FileDefObj* oldDef);
  bool convert(CtRecObj* target) override;
  // The new user file: the source of the cross-reference request.
  void setNewFilePtr(CtFileObj* newFile);

  // The "key" entry of section in this record's preference memo; value
  // unchanged when absent.
  void readNavigProfile(const std::string& section, std::string& value, const std::string& key);
  // Replaces an existing entry of record's preference memo; never creates a
  // section or an entry.
  static void writeNavigProfile(const std::string& section, const std::string& value, const std::string& key,
                                CtRecObj* record);
  // Translates a ','-list of command ids with the product's table (0 billing,
  // 1 case management, 2 accounts payable, 3 general ledger, 4 trust).
  static std::string convertNavigProfile(const std::string& value, int product);
  // Keeps the tokens of at least 4 characters ending in three 'Y'/'N';
  // true when any other token was dropped.
  static bool fixCalRightsUserIdList(const std::string& list, std::string& cleaned);
  // The file-folder entry with "vlsystem,vlejot" in its first empty token,
  // or appended when there is none and fewer than 12 tokens.
  static std::string addEjotFolder(const std::string& folder);

  const EmailXRefRequest& request() const { return request_; }

 private:
  EmailXRefRequest request_;
};

class AccessRecObj14 : public ConvRecObj {
 public:
  using ConvRecObj::ConvRecObj;
  bool convert(CtRecObj* target) override;
};

class UserDataRecObj : public ConvRecObj {
 public:
  using ConvRecObj::ConvRecObj;
  bool convert(CtRecObj* target) override;
};

// A backup or restore entry already written: Julian day, time in seconds,
// user, and whether it was a backup.
struct MergedSupportEntry {
  int32_t date;
  uint32_t time;
  std::string user;
  bool backup;
};

class VRSupportRecObj14 : public ConvRecObj {
 public:
  explicit VRSupportRecObj14(FileDefObj* oldDef, std::vector<MergedSupportEntry>* merged);
  bool convert(CtRecObj* target) override;
  static bool isBackupRec(CtRecObj* record);
  static bool isRestoreRec(CtRecObj* record);

 private:
  std::vector<MergedSupportEntry>* merged_;
};

// ---- file converters ------------------------------------------------------------------

// Each opens the row's file (the old pair, in place) with the row's working
// old definition and puts its own record converter in; createNewFile makes
// the new pair under "_15" with the row's new definition.
class UserFileObj14 : public ConvFileObj {
 public:
  explicit UserFileObj14(ConvTableRec* row);
  ConvFileObj* createNewFile(ConvTableRec* row) override;
};

class AccessFileObj14 : public ConvFileObj {
 public:
  explicit AccessFileObj14(ConvTableRec* row);
};

class UserDataFileObj14 : public ConvFileObj {
 public:
  explicit UserDataFileObj14(ConvTableRec* row);
};

class VRSupportFileObj14 : public ConvFileObj {
 public:
  explicit VRSupportFileObj14(ConvTableRec* row);

 private:
  // The backup and restore entries kept so far; one list per file.
  std::vector<MergedSupportEntry> merged_;
};

// ---- the manager -----------------------------------------------------------------------

class SCConvManager : public ConvManager {
 public:
  SCConvManager(std::vector<std::string>* fileList, ConvLog* log);
  int convertFile(ConvTableRec& row) override;
  void buildFileTable() override;
  ConvFileObj* createOldFile(ConvTableRec& row) override;

 private:
  // A killed run of this conversion began the cross-reference rebuild (the
  // run marker still names it when the step starts): a user file it already
  // converted keeps the rebuild going into the case-management step.
  bool rebuildBegun_ = false;
};

// The work after the manager: the user file stamped with this version and
// the conversion's own user added (kept inactive, not a login user, with a
// random password no one knows). False when either failed (reported).
bool finishSysConfigConversion(ConvLog* log);

// Begins the e-mail cross-reference rebuild in a run that converts case
// management after an earlier run converted System Configuration: the old
// pair goes into the holding folder (a pair a killed attempt left, whose
// original the holding folder already keeps, is removed), a new file takes
// its place and gets the addresses of the converted users, and the
// case-management step goes on with its own records as in a run of both.
// False, with the reason in log, when the file could not be made anew (the
// case-management step then converts the old one as it is).
bool beginEmailXRefRebuildAfterUsers(ConvLog* log);

// Registers product 0 with the conversion engine. caseMgmtConverted tells,
// when the step begins, whether case management is converted in the run.
void registerSysConfigConversion(std::function<bool()> caseMgmtConverted);

}  // namespace vr
