/*
 * Decides whether a new task may run beside one active row, and words the refusal when it may not.
 * conflictCheck goes from the broad rules to the narrow ones: super-exclusive rows, Reindex,
 * lock-outs, the same task or login, then the two rows system by system, and last the task pair
 * table. The first rule that refuses ends the check and leaves its text in message and its reason
 * in conflictKind, which the next call overwrites. One call sees a single pair of rows, so a
 * caller has to repeat it for the other active rows.
 */
#include "tasks/vrtaskbase.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "core/vrappstate.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"

namespace vr {

VR_IMPLEMENT_DYNAMIC(BaseTaskTracking, VrObject)

const TaskPairRow kTaskPairTable[41] = {
    {0, 6, 33215, 6, 33216}, {0, 6, 33215, 6, 33217}, {0, 6, 33215, 6, 33218},
    {0, 6, 33216, 6, 33215}, {0, 6, 33216, 6, 33217}, {0, 6, 33216, 6, 33218},
    {0, 6, 33217, 6, 33215}, {0, 6, 33217, 6, 33216}, {0, 6, 33217, 6, 33218},
    {0, 6, 33218, 6, 33215}, {0, 6, 33218, 6, 33216}, {0, 6, 33218, 6, 33217},
    {0, 6, 32817, 6, 32818}, {0, 6, 32818, 6, 32817},
    {0, 1, 33219, 1, 33220}, {0, 1, 33219, 1, 33221}, {0, 1, 33220, 1, 33219},
    {0, 1, 33220, 1, 33221}, {0, 1, 33221, 1, 33219}, {0, 1, 33221, 1, 33220},
    {0, 1, 33034, 2, 33034}, {0, 2, 33034, 1, 33034},
    {0, 2, 33222, 2, 33223}, {0, 2, 33223, 2, 33222},
    {0, 10, 33228, 10, 33229}, {0, 10, 33229, 10, 33228},
    {1, 1, 33224, 0, 0}, {1, 1, 33225, 0, 0}, {1, 1, 33226, 0, 0}, {1, 1, 33227, 0, 0},
    {1, 1, 33045, 0, 0}, {1, 2, 33227, 0, 0}, {1, 2, 33045, 0, 0}, {1, 2, 33226, 0, 0},
    {1, 2, 33225, 0, 0}, {1, 2, 33224, 0, 0},
    {0, 1, 33045, 2, 35049}, {0, 2, 33045, 2, 35049}, {0, 2, 35049, 1, 33045},
    {0, 2, 35049, 2, 33045},
    {0, 0, 0, 0, 0},
};

namespace {

bool containsNoCase(const std::string& text, const char* word) {
  std::string a = text;
  std::string b = word;
  auto lower = [](std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  };
  lower(a);
  lower(b);
  return a.find(b) != std::string::npos;
}

bool sameIdNoCase(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string nameOf(const TaskTableElement& row) {
  return row.userName.empty() ? row.userId : row.userName;
}

// The combinations the rules never hand to a lock-out check.
void reportImpossible(const char* what) {
  setErrorSourceFile("TASKTRACK");
  errorHandlerBase(2005, 1, what, true);
}

}  // namespace

BaseTaskTracking::BaseTaskTracking() {
  installed[0] = 1;
  installed[1] = productInstalled(1) ? 1 : 0;
  installed[2] = productInstalled(2) ? 1 : 0;
  installed[3] = 0;
  installed[4] = productInstalled(4) ? 1 : 0;
  installed[5] = productInstalled(5) ? 1 : 0;
  installed[6] = productInstalled(6) ? 1 : 0;
  installed[7] = 1;
}

BaseTaskTracking::~BaseTaskTracking() = default;

// Builds both rows' four-byte entries for one system: mode, letter of use, access and fast flag.
// Position 2, for example, stands for system 4, so the letter comes from interSystem[2]. A
// position outside 0 to 5 leaves the arrays as the caller set them.
void BaseTaskTracking::getSysTaskEntries(const TaskTableElement& n, const TaskTableElement& o,
                                         int position, char ne[4], char oe[4]) {
  static const int kSystems[6] = {1, 2, 4, 5, 6, 0};
  if (position < 0 || position > 5) return;
  const int sys = kSystems[position];
  auto fill = [&](const TaskTableElement& row, char e[4]) {
    e[0] = row.mode;
    e[1] = row.interSystem[position];
    e[2] = row.access;
    e[3] = row.fastMode ? 1 : 0;
    // A task always uses its own system single.
    if (sys == row.system && row.mode != ' ') e[1] = 'S';
  };
  if (ne != nullptr) fill(n, ne);
  if (oe != nullptr) fill(o, oe);
}

int BaseTaskTracking::sysConflictCheck(const char* ne, const char* oe, bool sameLogin,
                                       ConflictInfo* info, int32_t* kind) {
  if (ne == nullptr || oe == nullptr || info == nullptr) return 0;
  // A zero letter means that the row does not use this system, so nothing can clash here.
  if (ne[1] == 0 || oe[1] == 0) return 1;
  // Fast access clashes between different logins when at least one side writes; two readers pass.
  const bool eitherWrites = ne[2] == 'W' || oe[2] == 'W';
  const bool neitherShared = ne[1] != 'M' && oe[1] != 'M';
  // An 'E' or 'K' row on either side clashes when one side uses the system 'S' and the other does
  // not use it 'M'. A new 'E' row with 'S' beside a row with 'S' gives kind 4; beside a row with
  // 'M' it passes.
  if ((ne[0] == 'E' || ne[0] == 'K' || oe[0] == 'E' || oe[0] == 'K') &&
      ((ne[1] == 'S' && oe[1] != 'M') || (oe[1] == 'S' && ne[1] != 'M'))) {
    info->conflict = true;
    if (kind != nullptr) *kind = 4;
  } else if (!sameLogin && (ne[0] == 'F' || ne[3] != 0) && eitherWrites && neitherShared) {
    info->newFast = true;
    info->conflict = true;
    if (kind != nullptr) *kind = 5;
  } else if (!sameLogin && (oe[0] == 'F' || oe[3] != 0) && eitherWrites && neitherShared) {
    info->otherFast = true;
    info->conflict = true;
    if (kind != nullptr) *kind = 5;
  }
  return info->conflict ? 0 : 1;
}

int BaseTaskTracking::conflictCheck(const TaskTableElement& n, const TaskTableElement& o) {
  VR_TRACE("BaseTaskTracking::conflictCheck");
  message.clear();
  // Set ahead of the rules so that the early refusals need not set it. It is also set after an
  // allowed start, so it has a meaning only when the result is 0.
  conflictKind = 4;
  ConflictInfo info;
  info.system = n.system;

  if (o.system == -1 && o.login == -1) return 1;
  // Refuses the super-exclusive task's own login too, because it stands before the login
  // comparison.
  if (o.mode == 'O') {
    message = "No other tasks can start while a super-exclusive task is active.";
    return 0;
  }
  if (n.mode == 'O' && n.login != o.login) {
    message = "All other users must exit before this task can be run.";
    return 0;
  }
  if (containsNoCase(n.description, "Reindex") && containsNoCase(o.description, "Reindex") &&
      !isLockoutMode(n.mode) && !isLockoutMode(o.mode)) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%s is running Reindex in %s. Only one Reindex task can be run at a time.",
                  nameOf(o).c_str(), getProductShortName(o.system));
    message = buf;
    return 0;
  }

  // Login numbers are compared within one system: login 3 of system 1 and login 3 of system 2 are
  // different logins here.
  const bool sameLogin = n.system == o.system && n.login == o.login;

  // Stays -1 when neither row is a lock-out or has a blank mode. 'L' is looked at before 'K', so a
  // pair of the two goes to the super check. An allowed answer still has to pass the pair table,
  // but the same-login and per-system rules below are skipped.
  int result = -1;
  if (n.mode == 'L' || o.mode == 'L') result = lockoutSuperConflictCheck(n, o);
  else if (n.mode == 'K' || o.mode == 'K') result = lockoutSelectiveConflictCheck(n, o, sameLogin);
  else if (n.mode == ' ' || o.mode == ' ') result = 1;
  if (result >= 0) {
    if (result == 1) result = conflictCheckXtd(n, o);
    return result;
  }

  // One side having the letter is enough, and the login does not matter: another user's copy of
  // the task is refused as well.
  if ((n.mode == 'S' || n.mode == 'C' || o.mode == 'S' || o.mode == 'C') && n.taskId == o.taskId &&
      n.system == o.system) {
    info.conflict = true;
    conflictKind = 5;
  }
  if (sameLogin) {
    if (isExclusiveLikeMode(n.mode)) {
      info.conflict = true;
      conflictKind = 3;
    }
    // Tested second, so when both rows have such a mode the kind is 2, not 3.
    if (isExclusiveLikeMode(o.mode)) {
      info.conflict = true;
      conflictKind = 2;
    }
  }
  if (!info.conflict) {
    for (int pos = 0; pos < 6; ++pos) {
      char ne[4] = {};
      char oe[4] = {};
      getSysTaskEntries(n, o, pos, ne, oe);
      if (sysConflictCheck(ne, oe, sameLogin, &info, &conflictKind) == 0) break;
    }
  }
  // conflictCheckXtd writes its own message, so getErrMsg must not run after its refusal; the kind
  // stays 4.
  if (!info.conflict && conflictCheckXtd(n, o) == 0) return 0;
  if (info.conflict) {
    message = getErrMsg(info, o);
    return 0;
  }
  return 1;
}

// An 'L' row in the table stops other users unless isCopyActive lets the new row through, and
// stops its own user just from locking again. When the new row is the 'L', ordinary running tasks
// do not stop it, but an existing 'K' does, whoever owns it.
int BaseTaskTracking::lockoutSuperConflictCheck(const TaskTableElement& n,
                                                const TaskTableElement& o) {
  VR_TRACE("BaseTaskTracking::lockoutSuperConflictCheck");
  if (n.mode != 'L' && o.mode != 'L') {
    reportImpossible("lockoutSuperConflictCheck: neither row is a lock-out row");
    return 0;
  }
  if (o.mode == 'L') {
    if (!sameIdNoCase(n.userId, o.userId)) {
      if (isCopyActive(&n)) return 1;
      message = nameOf(o) + " has locked the system.  Please exit the program.";
      return 0;
    }
    if (n.mode == 'L') {
      char buf[256];
      std::snprintf(buf, sizeof buf, "You have already locked the system from %s.  Access Denied.",
                    getProductShortName(o.system));
      message = buf;
      return 0;
    }
    return 1;
  }
  if (o.mode == 'O' || o.mode == 'L') {
    reportImpossible("lockoutSuperConflictCheck: a lock-out row beside a super-exclusive row");
  }
  if (o.mode == 'K') {
    message = nameOf(o) + " has locked the system.  Access Denied.";
    return 0;
  }
  return 1;
}

// A 'K' row holds off other users in the systems where the entries clash. If it uses system 4 as
// 'S', another user's task of system 4 is refused, while a task of another system that uses system
// 4 as 'M' passes at that position. A new 'K' beside ordinary rows is allowed at once, so it can
// be taken while their tasks still run.
int BaseTaskTracking::lockoutSelectiveConflictCheck(const TaskTableElement& n,
                                                    const TaskTableElement& o, bool sameLogin) {
  VR_TRACE("BaseTaskTracking::lockoutSelectiveConflictCheck");
  if (n.mode != 'K' && o.mode != 'K') {
    reportImpossible("lockoutSelectiveConflictCheck: neither row is a selective lock-out row");
    return 0;
  }
  if (o.mode == 'K') {
    if (sameIdNoCase(n.userId, o.userId)) {
      if (n.mode == 'K') {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "You have already locked the system from %s.  Access Denied.",
                      getProductShortName(o.system));
        message = buf;
        return 0;
      }
      return 1;
    }
    if (n.mode == 'O' || n.mode == 'L') {
      reportImpossible("lockoutSelectiveConflictCheck: a lock-out beside another user's lock-out");
    }
    ConflictInfo info;
    info.system = n.system;
    for (int pos = 0; pos < 6; ++pos) {
      char ne[4] = {};
      char oe[4] = {};
      getSysTaskEntries(n, o, pos, ne, oe);
      if (sysConflictCheck(ne, oe, sameLogin, &info, &conflictKind) == 0) {
        if (isCopyActive(&n)) return 1;
        message = getErrMsg(info, o);
        return 0;
      }
    }
    return 1;
  }
  if (o.mode == 'O' || o.mode == 'L') {
    reportImpossible("lockoutSelectiveConflictCheck: a selective lock-out beside a lock-out");
  }
  return 1;
}

int BaseTaskTracking::conflictCheckXtd(const TaskTableElement& n, const TaskTableElement& o) {
  VR_TRACE("BaseTaskTracking::conflictCheckXtd");
  // The walk ends at the row whose taskId is 0, so that row must stay last. Rows are matched on
  // the new task's side alone, which is why the table holds each pair both ways round, such as
  // 33215 beside 33216 and 33216 beside 33215. A pair added one way would be refused in one
  // starting order and allowed in the other.
  for (const TaskPairRow* r = kTaskPairTable; r->taskId != 0; ++r) {
    if (r->system != n.system || r->taskId != n.taskId) continue;
    if (r->sync == 1) {
      // A synchronisation row needs systems 1 and 2 both installed. The other task plays no part
      // in this refusal.
      if ((n.system == 1 && installed[2] == 0) || (n.system == 2 && installed[1] == 0)) continue;
      if (vrFileExists("axsyncvl.dat") || vrFileExists("vlsystem\\vlsyncax.dat")) {
        message = "Ardox/Veltrano synchronization pending, " + n.description +
                  " cannot be started.";
        return 0;
      }
      continue;
    }
    if (r->otherSystem == o.system && r->otherTaskId == o.taskId) {
      char buf[512];
      if (n.userId == o.userId) {
        std::snprintf(buf, sizeof buf, "\"%s\" must be closed before running \"%s\".",
                      o.description.c_str(), n.description.c_str());
      } else {
        std::snprintf(buf, sizeof buf, "Can't start \"%s\" while user %s is running \"%s\".",
                      n.description.c_str(), o.userId.c_str(), o.description.c_str());
      }
      message = buf;
      return 0;
    }
  }
  return 1;
}

// When info.system is 4 and the row's system is 6, the text is the name, ", an ", the product
// name, " user, is currently using", a new line, the description and a full stop.
std::string BaseTaskTracking::getErrMsg(const ConflictInfo& info,
                                        const TaskTableElement& o) {
  std::string text = nameOf(o);
  if (info.system == o.system) {
    text += " is accessing files using\n";
  } else {
    text += o.system == 6 ? ", an " : ", a ";
    text += getProductShortName(o.system);
    text += " user, is currently using\n";
  }
  text += info.otherFast ? std::string("Fast Access Mode") : o.description;
  if (info.newFast) text += "\nFast access mode cannot be used";
  text += ".";
  return text;
}

// The first option that applies decides alone: byLogin beats system, and a system above 0 beats
// conflictsOnly. In the conflict test the filter plays the new task, and the call overwrites this
// object's message and conflictKind.
bool BaseTaskTracking::filterTableRec(const TaskTableElement& row, const TaskTableElement& filter,
                                      int system, bool otherUsers, bool conflictsOnly,
                                      bool byLogin) {
  if (byLogin) return row.login == filter.login;
  if (system == -1 && !otherUsers) return row.userId == filter.userId;
  if (system > 0) return row.system == system;
  if (conflictsOnly) return conflictCheck(filter, row) == 0;
  return true;
}

void BaseTaskTracking::Serialize(VrArchive& ar) {
  VR_TRACE("BaseTaskTracking::Serialize");
  if (ar.IsStoring()) {
    ar << message << conflictKind;
  } else {
    ar >> message >> conflictKind;
  }
}

}  // namespace vr
