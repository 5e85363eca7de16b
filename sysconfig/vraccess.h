// The access file "vraccess": one record per access id with a string of
// right flags per product ('Y' grants the right at that position), and
// AccessRights, the current user's rights loaded once per process.
//
// A user record names up to five access records (ACCESS1..ACCESS5); the user
// holds the union of their rights, and "MANAGER" in any of them gives every
// right.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

class UserRecObj;

inline constexpr const char* kAccessFileName = "vraccess";
inline constexpr const char* kManagerAccessId = "MANAGER";

class AccessFileDefObj : public FileDefObj {
 public:
  // Description "Access", the short record header.
  AccessFileDefObj();
  void addFieldsIndexes() override;
};

AccessFileDefObj& accessFileDef();

class AccessRecObj : public CtRecObj {
 public:
  explicit AccessRecObj(FileDefObj* def) : CtRecObj(def) {}
  // The whole buffer zeroed, then every flags field all 'N'.
  void initializeRecord() override;
};

class AccessFileObj : public CtFileObj {
 public:
  // Opens "vraccess" with openFlags | 0x100000.
  explicit AccessFileObj(int openFlags);
  ~AccessFileObj() override;
  bool opened() const { return opened_; }
  AccessRecObj* accessRec() const { return static_cast<AccessRecObj*>(recObj); }

 private:
  bool opened_ = false;
};

// The current user's rights (process-wide).
class AccessRights {
 public:
  static constexpr int kSmCount = 20, kAxCount = 250, kVlCount = 110, kGlCount = 70, kApCount = 70,
                       kTrCount = 70;

  static int Manager();
  // System Configuration right index (0..16), else 0.
  static int AccessSys(int index);
  // Whether the user may work in the product of the given system number.
  static int AnySystemRights(int system);
  static bool ChkIsManager(UserRecObj& user);
  // Any product's backup (or restore) flag set in the access record.
  static bool BackupRestore(CtRecObj* access, bool backup);
  // Loads the rights of the current user, holding the lock on "vrxlock.dat".
  static void InitAccessArray();

  // The loaded arrays (1 granted, 0 not).
  static int32_t smRights[kSmCount];
  static int32_t axRights[kAxCount];
  static int32_t vlRights[kVlCount];
  static int32_t glRights[kGlCount];
  static int32_t apRights[kApCount];
  static int32_t trRights[kTrCount];
  static int isManager;
  static bool rightsLoaded;

  // Back to the state at start (nothing loaded); for a new current user.
  static void reset();
};

// Installs AccessRights as the task tracking's access-rights questions
// (tasks/vrtaskenv.h); the program calls it at start-up.
void installAccessRightsHooks();

}  // namespace vr
