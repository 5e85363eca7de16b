// The values of the running program that task tracking reads: the current
// user id (the application state's), the current user name, the computer
// name, and the access-rights questions of System Configuration.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

// The current user id (at most 8 characters) and user name (at most 30),
// recorded by the application at start-up.
std::string& currentUserId();
std::string& currentUserName();

// This workstation's name as the task table records it ("\\" and the name,
// empty when it cannot be read). A name set here replaces the machine's
// (empty optional: the machine's again); tests let a process pose as
// another workstation.
std::string taskComputerName();
void setTaskComputerName(const std::string* name);
// This computer's full host name (empty when it cannot be read); a name set
// here replaces it as above.
std::string taskHostName();
void setTaskHostName(const std::string* name);
// This computer's own id, which tells it from every other computer, also
// one with the same host name (a cloned machine, a distribution's default
// name): the machine id of /etc/machine-id, else of
// /var/lib/dbus/machine-id (32 hexadecimal digits, not all zero). Empty
// when there is none: nothing then proves a record this computer's own. An
// id set here replaces it as above.
std::string taskMachineId();
void setTaskMachineId(const std::string* id);
// The id of this computer's present boot (/proc/sys/kernel/random/boot_id,
// new and random at every start of the system): two computers of one host
// name and machine id (one disk imaged onto both) never share it, nor does
// this computer before and after a restart. Empty when it cannot be read.
// An id set here replaces it as above.
std::string taskBootId();
void setTaskBootId(const std::string* id);
// The wall clock a run's proof of life is stamped and judged by, in seconds
// since 1970 (UTC). A test poses another clock here (null: the system's).
// Any thread may read it.
int64_t taskClockNow();
void setTaskClock(int64_t (*now)());

// The access-rights questions task tracking asks. System Configuration
// installs them; while it has not, the installation keeps no access rights
// and every user counts as holding them.
struct TaskAccessHooks {
  bool (*anySystemRights)(int system) = nullptr;
  bool (*manager)() = nullptr;
};
TaskAccessHooks& taskAccessHooks();
bool userHasAnySystemRights(int system);
bool userIsManager();

}  // namespace vr
