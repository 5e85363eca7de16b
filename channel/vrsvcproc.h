// The service procs: a proc names one service of the director. The client
// opens a channel by sending a proc object (code 6100); only its class
// record travels, so the class name is the service's name. handle belongs
// to the serving side: no code of the client calls it.
#pragma once

#include "backup/installid.h"
#include "channel/vrchannel.h"

namespace vr {

class InstallationMonitorChannelServiceProc : public ChannelServiceProc {
  VR_DECLARE_SERIAL(InstallationMonitorChannelServiceProc)
 public:
  // Writes nothing (the installation id is never written).
  void Serialize(VrArchive& ar) override;
  InstallationId installationId;
};

// Procs whose handle does nothing (the caller keeps the message).
#define VR_PASSIVE_PROC(name)                               \
  class name : public InstallationMonitorChannelServiceProc { \
    VR_DECLARE_SERIAL(name)                                 \
  };
// Procs whose handle deletes the message.
#define VR_CONSUMING_PROC(name)                             \
  class name : public InstallationMonitorChannelServiceProc { \
    VR_DECLARE_SERIAL(name)                                 \
   public:                                                  \
    void handle(VrObject* message) override;                \
  };

VR_PASSIVE_PROC(NullProc)
VR_PASSIVE_PROC(PingProc)
VR_CONSUMING_PROC(VersionInfoProc)
VR_CONSUMING_PROC(CtreeProtocolInfoProc)
VR_CONSUMING_PROC(InstMonComCheck)
VR_CONSUMING_PROC(TPMonitorProc)
VR_CONSUMING_PROC(CPMonitorProc)
// These two answer with a ChannelLongObj holding 0.
VR_CONSUMING_PROC(DeleteBackupProc)
VR_CONSUMING_PROC(ConfigUpdateProc)
VR_CONSUMING_PROC(LmConfigTransferProc)
VR_CONSUMING_PROC(RequestBackupProc)
VR_CONSUMING_PROC(backupMonitorProc)
VR_CONSUMING_PROC(GetLmProgressProc)
VR_CONSUMING_PROC(ReqAbortBackupProc)
VR_PASSIVE_PROC(TaskTrackProc)
VR_PASSIVE_PROC(BroadcastProc)
VR_PASSIVE_PROC(BroadcastAckProc)
VR_PASSIVE_PROC(NetSharedTableDownloadProc)
VR_PASSIVE_PROC(ImRxChannelProc)
VR_PASSIVE_PROC(ImTxChannelProc)
VR_CONSUMING_PROC(TestingProc)

#undef VR_PASSIVE_PROC
#undef VR_CONSUMING_PROC

// The names of the 21 procs, in the order above.
extern const char* const kServiceProcNames[21];

}  // namespace vr
