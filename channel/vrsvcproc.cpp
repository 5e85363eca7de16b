/*
 * Gives each service proc its run-time class record and, where a proc takes over its message, the
 * body of handle. The records chain from a proc to InstallationMonitorChannelServiceProc and from
 * there to ChannelServiceProc. Two procs send an answer after deleting the message; the other
 * bodies here just delete it.
 */
#include "channel/vrsvcproc.h"

#include <memory>

namespace vr {

VR_IMPLEMENT_SERIAL(InstallationMonitorChannelServiceProc, ChannelServiceProc, 1)

void InstallationMonitorChannelServiceProc::Serialize(VrArchive&) {}

// The base is fixed here, so it has to agree with the base the header's class macros use.
#define VR_IMPLEMENT_PROC(name) VR_IMPLEMENT_SERIAL(name, InstallationMonitorChannelServiceProc, 1)
// Deleting null does nothing in C++, so a null message is accepted.
#define VR_DELETING_HANDLE(name) \
  void name::handle(VrObject* message) { delete message; }

VR_IMPLEMENT_PROC(NullProc)
VR_IMPLEMENT_PROC(PingProc)
VR_IMPLEMENT_PROC(VersionInfoProc)
VR_IMPLEMENT_PROC(CtreeProtocolInfoProc)
VR_IMPLEMENT_PROC(InstMonComCheck)
VR_IMPLEMENT_PROC(TPMonitorProc)
VR_IMPLEMENT_PROC(CPMonitorProc)
VR_IMPLEMENT_PROC(DeleteBackupProc)
VR_IMPLEMENT_PROC(ConfigUpdateProc)
VR_IMPLEMENT_PROC(LmConfigTransferProc)
VR_IMPLEMENT_PROC(RequestBackupProc)
VR_IMPLEMENT_PROC(backupMonitorProc)
VR_IMPLEMENT_PROC(GetLmProgressProc)
VR_IMPLEMENT_PROC(ReqAbortBackupProc)
VR_IMPLEMENT_PROC(TaskTrackProc)
VR_IMPLEMENT_PROC(BroadcastProc)
VR_IMPLEMENT_PROC(BroadcastAckProc)
VR_IMPLEMENT_PROC(NetSharedTableDownloadProc)
VR_IMPLEMENT_PROC(ImRxChannelProc)
VR_IMPLEMENT_PROC(ImTxChannelProc)
VR_IMPLEMENT_PROC(TestingProc)

VR_DELETING_HANDLE(VersionInfoProc)
VR_DELETING_HANDLE(CtreeProtocolInfoProc)
VR_DELETING_HANDLE(InstMonComCheck)
VR_DELETING_HANDLE(TPMonitorProc)
VR_DELETING_HANDLE(CPMonitorProc)
VR_DELETING_HANDLE(LmConfigTransferProc)
VR_DELETING_HANDLE(RequestBackupProc)
VR_DELETING_HANDLE(backupMonitorProc)
VR_DELETING_HANDLE(GetLmProgressProc)
VR_DELETING_HANDLE(ReqAbortBackupProc)
VR_DELETING_HANDLE(TestingProc)

void DeleteBackupProc::handle(VrObject* message) {
  // The message is gone before the answer is made, so an answer that needs its contents must copy
  // them first.
  delete message;
  answer(new ChannelLongObj(0));
}

void ConfigUpdateProc::handle(VrObject* message) {
  delete message;
  answer(new ChannelLongObj(0));
}

// Entries must be spelled like the classes, since the class name identifies the service. With
// fewer than 21 entries the rest would be null pointers; more would not compile.
const char* const kServiceProcNames[21] = {
    "NullProc",          "PingProc",           "VersionInfoProc",       "CtreeProtocolInfoProc",
    "InstMonComCheck",   "TPMonitorProc",      "CPMonitorProc",         "DeleteBackupProc",
    "ConfigUpdateProc",  "LmConfigTransferProc", "RequestBackupProc",   "backupMonitorProc",
    "GetLmProgressProc", "ReqAbortBackupProc", "TaskTrackProc",         "BroadcastProc",
    "BroadcastAckProc",  "NetSharedTableDownloadProc", "ImRxChannelProc", "ImTxChannelProc",
    "TestingProc"};

}  // namespace vr
