/*
 * Collects pointers to the class records of the channel's serializable classes in one list, which
 * is built on first use and shared by later callers.
 */
#include "channel/vrchanreg.h"

#include "channel/vrchannel.h"
#include "channel/vrlmprogress.h"
#include "channel/vrmondata.h"
#include "channel/vrmonmsg.h"
#include "channel/vrsvcproc.h"

namespace vr {

// What counts at start-up is the call itself: evaluating GetThisClass refers to the record, and
// through it to the code that defines the class, so a caller may ignore the returned list. A new
// class that is to arrive by name needs an entry here, with its header included above.
const std::vector<const VrRuntimeClass*>& registerChannelClasses() {
  // Built during the first call; when several threads arrive together, C++ lets one of them build
  // the list while the others wait. The vector holds plain pointers and does not own the records.
  // No entry depends on another and nothing in this function reads the order, so a new class can
  // join whichever group it fits.
  static const std::vector<const VrRuntimeClass*> classes = {
      // channels
      NullMsg::GetThisClass(), GenericChannelMsg::GetThisClass(), ChannelLongObj::GetThisClass(),
      ChannelTextObj::GetThisClass(), ChannelServiceProc::GetThisClass(),
      CmdLineObj::GetThisClass(),
      // service procs
      InstallationMonitorChannelServiceProc::GetThisClass(), NullProc::GetThisClass(),
      PingProc::GetThisClass(), VersionInfoProc::GetThisClass(),
      CtreeProtocolInfoProc::GetThisClass(), InstMonComCheck::GetThisClass(),
      TPMonitorProc::GetThisClass(), CPMonitorProc::GetThisClass(),
      DeleteBackupProc::GetThisClass(), ConfigUpdateProc::GetThisClass(),
      LmConfigTransferProc::GetThisClass(), RequestBackupProc::GetThisClass(),
      backupMonitorProc::GetThisClass(), GetLmProgressProc::GetThisClass(),
      ReqAbortBackupProc::GetThisClass(), TaskTrackProc::GetThisClass(),
      BroadcastProc::GetThisClass(), BroadcastAckProc::GetThisClass(),
      NetSharedTableDownloadProc::GetThisClass(), ImRxChannelProc::GetThisClass(),
      ImTxChannelProc::GetThisClass(), TestingProc::GetThisClass(),
      // live-backup progress
      LMProgress::GetThisClass(), LMProgressPending::GetThisClass(),
      LMProgressSaving::GetThisClass(), LMProgressCleanup::GetThisClass(),
      LMProgressValidate::GetThisClass(), LMProgressDFIC::GetThisClass(),
      LMProgressInactive::GetThisClass(), LMProgressCoolDown::GetThisClass(),
      // broadcasts
      BroadcastFilter::GetThisClass(), BeginBroadcastObjectMsg::GetThisClass(),
      BeginBroadcastNetSharedTableMsg::GetThisClass(), BroadcastAckMsg::GetThisClass(),
      BroadcastMsgBase::GetThisClass(), SimpleBroadcastMsg::GetThisClass(),
      NetSharedTableChangeMsg::GetThisClass(), ReqLumisaveMsg::GetThisClass(),
      // transaction and critical-process messages
      ICMBaseMsg::GetThisClass(), TPBaseMsg::GetThisClass(), TPReqMsg::GetThisClass(),
      TPEndMsg::GetThisClass(), TPAbortReqMsg::GetThisClass(), CPBaseMsg::GetThisClass(),
      CPBegCritProcMsg::GetThisClass(), CPEndMsg::GetThisClass(), TPAckMsg::GetThisClass(),
      VersionInfo::GetThisClass(),
      // monitor data
      BackupHistory::GetThisClass(), AsyncAckData::GetThisClass(),
      AsyncAckMapData::GetThisClass(), ClientDebugInfo::GetThisClass(),
      RunTolkStatusNode::GetThisClass(), TransactionMonitorNode::GetThisClass(),
      CriticalProcessMonitorNode::GetThisClass(), InstMonState::GetThisClass(),
      // shared tables and instant messages
      NetSharedTableRow::GetThisClass(), NetSharedTable::GetThisClass(),
      ImObject::GetThisClass(), ImStatus::GetThisClass(), ImAutoReplyRec::GetThisClass(),
      SendMessageResult::GetThisClass(), ImSetPrimary::GetThisClass(),
      ImClientRec::GetThisClass(), ImClientRequest::GetThisClass(),
      ImUserInfo::GetThisClass(), ImUploadObj::GetThisClass(),
      ImTakeoverMachine::GetThisClass(), ImViewerDisplayState::GetThisClass(),
      ImHandOffMsg::GetThisClass(),
      // the installation id travels in hellos and monitor states
      InstallationId::GetThisClass(),
  };
  // The reference stays good until the program's static objects are destroyed, so callers need no
  // copy of the list.
  return classes;
}

}  // namespace vr
