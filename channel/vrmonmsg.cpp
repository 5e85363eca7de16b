/*
 * Gives the monitor's messages their wire form, their diagnostic text and the cleanup of the
 * objects they own. A Serialize serves both directions: the archive's mode decides whether fields
 * are written or read, so the order of the calls is the wire format and has to stay the same for
 * both peers. Derived messages handle their base part first, then their own fields. Owned pointers
 * go through ioOwned, or the similar loop in VersionInfo, which frees the held object once its
 * replacement has been read.
 */
#include "channel/vrmonmsg.h"

#include "channel/vrchannel.h"
#include "core/vrdate.h"
#include "core/vrtrace.h"

namespace vr {

VR_IMPLEMENT_SERIAL(BroadcastFilter, VrObject, 1)
VR_IMPLEMENT_SERIAL(BroadcastMsgBase, VrObject, 1)
VR_IMPLEMENT_SERIAL(SimpleBroadcastMsg, BroadcastMsgBase, 1)
VR_IMPLEMENT_SERIAL(NetSharedTableChangeMsg, BroadcastMsgBase, 1)
VR_IMPLEMENT_SERIAL(BeginBroadcastObjectMsg, VrObject, 1)
VR_IMPLEMENT_SERIAL(BeginBroadcastNetSharedTableMsg, BeginBroadcastObjectMsg, 1)
VR_IMPLEMENT_SERIAL(BroadcastAckMsg, VrObject, 1)
VR_IMPLEMENT_SERIAL(ReqLumisaveMsg, VrObject, 1)
VR_IMPLEMENT_SERIAL(ICMBaseMsg, VrObject, 1)
VR_IMPLEMENT_SERIAL(TPBaseMsg, ICMBaseMsg, 1)
VR_IMPLEMENT_SERIAL(TPReqMsg, TPBaseMsg, 1)
VR_IMPLEMENT_SERIAL(TPEndMsg, TPBaseMsg, 1)
VR_IMPLEMENT_SERIAL(TPAbortReqMsg, TPBaseMsg, 1)
VR_IMPLEMENT_SERIAL(CPBaseMsg, ICMBaseMsg, 1)
VR_IMPLEMENT_SERIAL(CPBegCritProcMsg, CPBaseMsg, 1)
VR_IMPLEMENT_SERIAL(CPEndMsg, CPBaseMsg, 1)
VR_IMPLEMENT_SERIAL(TPAckMsg, VrObject, 1)
VR_IMPLEMENT_SERIAL(VersionInfo, VrObject, 1)

namespace {

// A flag as a 32-bit 1 or 0; true only when the number read is exactly 1.
void ioFlag(VrArchive& ar, bool& f) {
  if (ar.IsStoring()) {
    ar << static_cast<int32_t>(f ? 1 : 0);
  } else {
    int32_t v = 0;
    ar >> v;
    // A stored 2 or -1 reads as false, and the flag then goes out as 0 when it is written again.
    f = v == 1;
  }
}

template <class T>
void ioOwned(VrArchive& ar, T*& object) {
  if (ar.IsStoring()) {
    ar.WriteObject(object);
    return;
  }
  // The read comes before the delete: should readOwned throw, object still points to a live
  // instance, which its owner frees once.
  T* read = readOwned<T>(ar);
  delete object;
  object = read;
}

}  // namespace

// There is no state to carry; a derived filter with fields needs an override of its own.
void BroadcastFilter::Serialize(VrArchive&) {}
bool BroadcastFilter::accept(const void*) const { return true; }

void BroadcastMsgBase::Serialize(VrArchive& ar) {
  archiveIo(ar, broadcastId);
  archiveIo(ar, broadcastAux);
}

void SimpleBroadcastMsg::Serialize(VrArchive& ar) {
  BroadcastMsgBase::Serialize(ar);
  archiveIo(ar, sender);
  archiveIo(ar, text);
}

// The row is duplicated because both messages delete theirs, and a shared pointer would be freed
// twice. A null row stays null.
NetSharedTableChangeMsg::NetSharedTableChangeMsg(const NetSharedTableChangeMsg& other)
    : BroadcastMsgBase(),
      row(other.row != nullptr ? new NetSharedTableRow(*other.row) : nullptr),
      action(other.action) {}

NetSharedTableChangeMsg::~NetSharedTableChangeMsg() { delete row; }

void NetSharedTableChangeMsg::Serialize(VrArchive& ar) {
  BroadcastMsgBase::Serialize(ar);
  archiveIo(ar, action);
  ioOwned(ar, row);
}

BeginBroadcastObjectMsg::~BeginBroadcastObjectMsg() {
  delete message;
  delete filter;
}

// On the wire the filter precedes the message, the reverse of their order in the class.
void BeginBroadcastObjectMsg::Serialize(VrArchive& ar) {
  VR_TRACE("BeginBroadcastObjectMsg::Serialize");
  ioFlag(ar, broadcastFlag1);
  ioFlag(ar, broadcastFlag2);
  archiveIo(ar, targetChannel);
  ioOwned(ar, filter);
  ioOwned(ar, message);
}

void BroadcastAckMsg::Serialize(VrArchive& ar) { archiveIo(ar, broadcastId); }

// The text goes first, although the value is declared first.
void ReqLumisaveMsg::Serialize(VrArchive& ar) {
  archiveIo(ar, lumisaveText);
  archiveIo(ar, lumisaveValue);
}

// Called directly rather than through WriteObject, so the fields of debugInfo stand in line at the
// head of the message.
void ICMBaseMsg::Serialize(VrArchive& ar) { debugInfo.Serialize(ar); }
void ICMBaseMsg::Dump(std::ostream&) const {}

void TPReqMsg::Dump(std::ostream& dc) const {
  dc << "a TPReqMsg ";
  debugInfo.Dump(dc);
}

void TPEndMsg::Serialize(VrArchive& ar) {
  // TPBaseMsg has no Serialize of its own; one added there would be bypassed by this call.
  ICMBaseMsg::Serialize(ar);
  archiveIo(ar, m_transactionId);
}

void TPEndMsg::Dump(std::ostream& dc) const {
  dc << " a TPEndMsg m_transactionId:" << m_transactionId;
  debugInfo.Dump(dc);
}

void TPAbortReqMsg::Serialize(VrArchive& ar) {
  ICMBaseMsg::Serialize(ar);
  archiveIo(ar, m_transactionId);
}

void TPAbortReqMsg::Dump(std::ostream& dc) const {
  dc << " a TPAbortReqMsg m_transactionId:" << m_transactionId;
  debugInfo.Dump(dc);
}

void CPBegCritProcMsg::Serialize(VrArchive& ar) {
  ICMBaseMsg::Serialize(ar);
  archiveIo(ar, processName);
}

void CPBegCritProcMsg::Dump(std::ostream& dc) const {
  dc << " a CPBegCritProcMsg processName:" << processName;
  debugInfo.Dump(dc);
}

void CPEndMsg::Serialize(VrArchive& ar) {
  ICMBaseMsg::Serialize(ar);
  archiveIo(ar, m_critProcId);
}

void CPEndMsg::Dump(std::ostream& dc) const {
  dc << " a CPEndMsg m_critProcId:" << m_critProcId;
  debugInfo.Dump(dc);
}

void TPAckMsg::Serialize(VrArchive& ar) {
  archiveIo(ar, tranId);
  archiveIo(ar, m_rc);
}

void TPAckMsg::Dump(std::ostream& dc) const {
  dc << "TPAckMsg(tranId=" << tranId << ", m_rc=" << m_rc << ") ";
}

VersionInfo::VersionInfo() {
  DateObject today(0);
  versionDate = today.value();
}

VersionInfo::~VersionInfo() {
  for (VrObject*& o : versionObjects) {
    delete o;
    o = nullptr;
  }
}

// Wire order is date, number, four objects, four texts, four values: 14 items.
void VersionInfo::Serialize(VrArchive& ar) {
  VR_TRACE("VersionInfo::Serialize");
  archiveIo(ar, versionDate);
  archiveIo(ar, versionNumber);
  for (VrObject*& o : versionObjects) {
    if (ar.IsStoring()) {
      ar.WriteObject(o);
    } else {
      VrObject* read = readOwnedObject(ar, nullptr);
      delete o;
      o = read;
    }
  }
  for (std::string& t : versionTexts) archiveIo(ar, t);
  for (int32_t& v : versionValues) archiveIo(ar, v);
}

}  // namespace vr
