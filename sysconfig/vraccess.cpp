/*
 * Defines the access file's record layout and turns the current user's access records into arrays
 * of 0 and 1 that answer rights questions. Loading is lazy: the first question runs
 * InitAccessArray, which looks up the user, gives a manager everything, and otherwise merges up to
 * five access records. The static arrays then serve later questions until reset() clears them. A
 * table with one row per product drives filling, merging and record initialization, so field
 * names, array sizes and flag positions have to agree there.
 */
#include "sysconfig/vraccess.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrcttrans.h"
#include "sysconfig/vruser.h"
#include "tasks/vrtaskenv.h"

namespace vr {

namespace {

constexpr int kAccessOpenFlag = 0x100000;

// One row per product: its flags field, its array, how many rights the
// field grants, and the positions of the backup and restore rights.
struct Product {
  const char* field;
  int32_t* rights;
  int count;
  // Number of leading flag positions a load copies into the array, at most count. With SM at 17 of
  // 20, smRights[17] to [19] stay 0 for a non-manager, while a manager gets all 20.
  int read;
  int backup;
  int restore;
};

// The row count is kept separately in kProducts, which the loops use as their bound; a new product
// needs both changed.
const Product* products() {
  static const Product table[] = {
      {"SM_ACCESS_FLAGS", AccessRights::smRights, AccessRights::kSmCount, 17, 12, 13},
      {"AX_ACCESS_FLAGS", AccessRights::axRights, AccessRights::kAxCount, 158, 39, 40},
      {"VL_ACCESS_FLAGS", AccessRights::vlRights, AccessRights::kVlCount, 99, 48, 49},
      {"GL_ACCESS_FLAGS", AccessRights::glRights, AccessRights::kGlCount, 49, 14, 15},
      {"AP_ACCESS_FLAGS", AccessRights::apRights, AccessRights::kApCount, 50, 12, 13},
      {"TR_ACCESS_FLAGS", AccessRights::trRights, AccessRights::kTrCount, 43, 14, 15},
  };
  return table;
}
constexpr int kProducts = 6;

// The billing right 138 that earlier versions left out of step with 94.
constexpr int kBillingRight = 138;
constexpr int kBillingSource = 94;


std::string text(CtRecObj& rec, const char* field) {
  return rec.fldRef(field).cvtToStr();
}

void setAll(int32_t value) {
  for (int p = 0; p < kProducts; ++p) std::fill_n(products()[p].rights, products()[p].count, value);
}

}  // namespace

// ---- the file ---------------------------------------------------------------

AccessFileDefObj& accessFileDef() {
  static AccessFileDefObj def;
  return def;
}

AccessFileDefObj::AccessFileDefObj() {
  setDescription("Access");
}

// Each flags field is one longer than its product's count of rights, such as 251 for the 250 AX
// rights.
void AccessFileDefObj::addFieldsIndexes() {
  VR_TRACE("AccessFileDefObj::addFieldsIndexes");
  addField("ACCESS_ID", "", FT_ALPHA, 9);
  addField("ACCESS_NAME", "", FT_ALPHA, 31);
  addField("SM_ACCESS_FLAGS", "", FT_ALPHA, 21);
  addField("AX_ACCESS_FLAGS", "", FT_ALPHA, 251);
  addField("VL_ACCESS_FLAGS", "", FT_ALPHA, 111);
  addField("GL_ACCESS_FLAGS", "", FT_ALPHA, 71);
  addField("TR_ACCESS_FLAGS", "", FT_ALPHA, 71);
  addField("AP_ACCESS_FLAGS", "", FT_ALPHA, 71);
  addNewIndex(0, "");
  addNewIndexSegment("ACCESS_ID", 0, 0);
}

void AccessRecObj::initializeRecord() {
  VR_TRACE("AccessRecObj::initializeRecord");
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  // Clears the allocated length when there is one, which may differ from the record length, and
  // only then writes the flags, since the clearing would wipe them.
  std::memset(buffer(), 0, static_cast<size_t>(getAllocLen() > 0 ? getAllocLen() : recordLength()));
  for (int p = 0; p < kProducts; ++p) {
    const Product& pr = products()[p];
    newPutStrPad(fileDef->getFldOffset(pr.field), std::string(static_cast<size_t>(pr.count), 'N').c_str(),
                 fileDef->getFldLen(pr.field));
  }
}

AccessFileObj::AccessFileObj(int openFlags) {
  VR_TRACE("AccessFileObj::AccessFileObj");
  fileDef = &accessFileDef();
  opened_ = openFile(kAccessFileName, openFlags | kAccessOpenFlag);
  // A quiet open that fails leaves the object without a record, so such callers check opened()
  // before using it. Without CTF_QUIET the record is created whatever openFile returned.
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new AccessRecObj(fileDef);
}

AccessFileObj::~AccessFileObj() {
  VR_TRACE("AccessFileObj::~AccessFileObj");
  delete recObj;
  recObj = nullptr;
}

// ---- the rights ---------------------------------------------------------------

int32_t AccessRights::smRights[kSmCount] = {};
int32_t AccessRights::axRights[kAxCount] = {};
int32_t AccessRights::vlRights[kVlCount] = {};
int32_t AccessRights::glRights[kGlCount] = {};
int32_t AccessRights::apRights[kApCount] = {};
int32_t AccessRights::trRights[kTrCount] = {};
int AccessRights::isManager = 0;
bool AccessRights::rightsLoaded = false;

void AccessRights::reset() {
  setAll(0);
  isManager = 0;
  rightsLoaded = false;
}

int AccessRights::Manager() {
  if (!rightsLoaded) InitAccessArray();
  return isManager;
}

int AccessRights::AccessSys(int index) {
  if (!rightsLoaded) InitAccessArray();
  // 16 is the last SM position a load copies; an index outside 0 to 16 yields 0 even for a
  // manager.
  return index >= 0 && index <= 16 ? smRights[index] : 0;
}

int AccessRights::AnySystemRights(int system) {
  switch (system) {
    case 0:
      // This case reads smRights directly instead of through AccessSys, so it has to trigger the
      // load itself.
      if (!rightsLoaded) InitAccessArray();
      for (int i = 6; i <= 16; ++i) {
        if (smRights[i] != 0) return 1;
      }
      return 0;
    case 1:
    case 10:
    case 13:
      return AccessSys(0);
    case 2:
      return AccessSys(1);
    case 4:
      return AccessSys(3);
    case 5:
      return AccessSys(4);
    case 6:
      return AccessSys(5);
    default:
      return 0;
  }
}

bool AccessRights::ChkIsManager(UserRecObj& user) {
  for (int n = 1; n <= 5; ++n) {
    if (user.access(n) == kManagerAccessId) return true;
  }
  return false;
}

// Flag strings shorter than the wanted position count as not granted.
bool AccessRights::BackupRestore(CtRecObj* access, bool backup) {
  if (access == nullptr) return false;
  for (int p = 0; p < kProducts; ++p) {
    const Product& pr = products()[p];
    const std::string flags = text(*access, pr.field);
    const size_t at = static_cast<size_t>(backup ? pr.backup : pr.restore);
    if (at < flags.size() && flags[at] == 'Y') return true;
  }
  return false;
}

void AccessRights::InitAccessArray() {
  VR_TRACE("AccessRights::InitAccessArray");
  const std::string user = appState().currentUserId;
  // Returns with rightsLoaded still false, so the next question tries again once a user is set.
  if (user.empty() || user == "COMPUTER") return;
  GlobalLockFile lock;
  lock.lockRecord();
  {
    UserFileObj users(0);
    UserRecObj* rec = users.userRec();
    // A user who is not found gets an initialized record, so the checks below don't read leftovers
    // of an earlier one.
    if (rec != nullptr && users.searchUser(user) != 1) rec->initializeRecord();
    if (rec != nullptr && ChkIsManager(*rec)) {
      isManager = 1;
      setAll(1);
    } else {
      isManager = 0;
      setAll(0);
      AccessFileObj access(0);
      bool backup = false;
      bool restore = false;
      for (int n = 1; rec != nullptr && access.record() != nullptr && n <= 5; ++n) {
        access.setIndex(1);
        access.key().reset();
        access.key() + rec->access(n).c_str();
        if (access.searchRecord(SRCH_EQ) != 1) continue;
        CtRecObj& ar = *access.record();
        // Billing right 138 follows right 94 where an earlier version left
        // it out of step.
        std::string ax = text(ar, "AX_ACCESS_FLAGS");
        // The length test for 138 also covers 94. A source flag other than 'Y' or 'N' is not
        // copied.
        if (ax.size() > kBillingRight && (ax[kBillingSource] == 'Y' || ax[kBillingSource] == 'N') &&
            ax[kBillingRight] != ax[kBillingSource]) {
          CtTransProc trans;
          // If the record can't be locked, the stored flag stays as it is and the load goes on
          // with it. After a successful change, the merge below reads the corrected flag from the
          // same record buffer.
          if (access.lockRecord(0, nullptr, 0) == 1) {
            ax[kBillingRight] = ax[kBillingSource];
            ar.newPutStrPad(accessFileDef().getFldOffset("AX_ACCESS_FLAGS"), ax.c_str(),
                            accessFileDef().getFldLen("AX_ACCESS_FLAGS"));
            access.updateRecord();
            access.unlockRecord(0);
          }
          trans.commit();
        }
        if (!backup) backup = BackupRestore(&ar, true);
        if (!restore) restore = BackupRestore(&ar, false);
        for (int p = 0; p < kProducts; ++p) {
          const Product& pr = products()[p];
          const std::string flags = text(ar, pr.field);
          for (int i = 0; i < pr.read; ++i) {
            // Rights are only ever added, so an 'N' in a later record can't take away what an
            // earlier one granted.
            if (pr.rights[i] == 0 && static_cast<size_t>(i) < flags.size() &&
                flags[static_cast<size_t>(i)] == 'Y') {
              pr.rights[i] = 1;
            }
          }
        }
      }
      for (int p = 0; p < kProducts; ++p) {
        const Product& pr = products()[p];
        // Backup and restore carry over between products: a 'Y' at position 39 of AX_ACCESS_FLAGS
        // also sets smRights[12], vlRights[48] and the backup right of the other products.
        if (backup) pr.rights[pr.backup] = 1;
        if (restore) pr.rights[pr.restore] = 1;
      }
    }
  }
  lock.unlockRecord();
  // Set even when no access record was found, so a user without rights isn't looked up again at
  // every question; changed records take effect only after reset().
  rightsLoaded = true;
}

// Installing loads nothing; the rights are read when a hook is first asked.
void installAccessRightsHooks() {
  TaskAccessHooks& hooks = taskAccessHooks();
  hooks.anySystemRights = [](int system) { return AccessRights::AnySystemRights(system) != 0; };
  hooks.manager = [] { return AccessRights::Manager() != 0; };
}

}  // namespace vr
