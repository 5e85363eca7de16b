// Messages of the director's monitor: broadcasts (request, filter,
// payloads, acknowledgement, live-backup request) and the transaction and
// critical-process messages with the director's answers (TPAckMsg,
// VersionInfo). All serializable, schema 1; execute does nothing here.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "channel/vrmondata.h"
#include "core/vrobject.h"

namespace vr {

// ---- broadcasts

class BroadcastFilter : public VrObject {
  VR_DECLARE_SERIAL(BroadcastFilter)
 public:
  void Serialize(VrArchive& ar) override;
  // Lets every receiver through.
  virtual bool accept(const void* receiver) const;
};

// SimpleBroadcastMsg and NetSharedTableChangeMsg write these two fields ahead of their own, so a
// change here shifts the wire form of both.
class BroadcastMsgBase : public VrObject {
  VR_DECLARE_SERIAL(BroadcastMsgBase)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t broadcastId = 0;
  int32_t broadcastAux = 0;
};

class SimpleBroadcastMsg : public BroadcastMsgBase {
  VR_DECLARE_SERIAL(SimpleBroadcastMsg)
 public:
  SimpleBroadcastMsg() = default;
  SimpleBroadcastMsg(const std::string& s, const std::string& t) : sender(s), text(t) {}
  void Serialize(VrArchive& ar) override;
  std::string sender;
  std::string text;
};

class NetSharedTableChangeMsg : public BroadcastMsgBase {
  VR_DECLARE_SERIAL(NetSharedTableChangeMsg)
 public:
  // These numbers travel in action and so have to stay fixed. A default-made message has action 0,
  // the same as ADD_ROW.
  enum : int32_t { ADD_ROW = 0, REMOVE_ROW = 1 };
  NetSharedTableChangeMsg() = default;
  // Takes ownership of row.
  NetSharedTableChangeMsg(NetSharedTableRow* r, int32_t a) : row(r), action(a) {}
  // A row of its own copied from other's; the base fields stay 0.
  NetSharedTableChangeMsg(const NetSharedTableChangeMsg& other);
  // Deleted because a memberwise copy would leave two messages owning one row.
  NetSharedTableChangeMsg& operator=(const NetSharedTableChangeMsg&) = delete;
  ~NetSharedTableChangeMsg() override;
  void Serialize(VrArchive& ar) override;
  NetSharedTableRow* row = nullptr;  // owned
  int32_t action = 0;
};

// Envelope that joins a payload with the filter and the channel number for its delivery. Both
// pointers are null in a default-made object, which the destructor accepts.
class BeginBroadcastObjectMsg : public VrObject {
  VR_DECLARE_SERIAL(BeginBroadcastObjectMsg)
 public:
  BeginBroadcastObjectMsg() = default;
  // Takes ownership of filter and message.
  BeginBroadcastObjectMsg(int32_t target, bool flag1, bool flag2, BroadcastFilter* f,
                          BroadcastMsgBase* m)
      : broadcastFlag1(flag1), broadcastFlag2(flag2), targetChannel(target), message(m), filter(f) {}
  ~BeginBroadcastObjectMsg() override;
  BeginBroadcastObjectMsg(const BeginBroadcastObjectMsg&) = delete;
  BeginBroadcastObjectMsg& operator=(const BeginBroadcastObjectMsg&) = delete;
  void Serialize(VrArchive& ar) override;
  virtual void execute(void*, void*, void*) {}
  bool broadcastFlag1 = false;
  bool broadcastFlag2 = false;
  int32_t targetChannel = 0;
  // Held by its base type; the virtual destructor inherited from VrObject lets the envelope delete
  // a derived payload correctly.
  BroadcastMsgBase* message = nullptr;  // owned
  BroadcastFilter* filter = nullptr;    // owned
};

// Inherits the fields, wire layout and ownership of its base. The distinct serial class is what
// lets a receiver tell the two apart.
class BeginBroadcastNetSharedTableMsg : public BeginBroadcastObjectMsg {
  VR_DECLARE_SERIAL(BeginBroadcastNetSharedTableMsg)
 public:
  using BeginBroadcastObjectMsg::BeginBroadcastObjectMsg;
};

class BroadcastAckMsg : public VrObject {
  VR_DECLARE_SERIAL(BroadcastAckMsg)
 public:
  BroadcastAckMsg() = default;
  explicit BroadcastAckMsg(int32_t id) : broadcastId(id) {}
  void Serialize(VrArchive& ar) override;
  int32_t broadcastId = 0;
};

class ReqLumisaveMsg : public VrObject {
  VR_DECLARE_SERIAL(ReqLumisaveMsg)
 public:
  void Serialize(VrArchive& ar) override;
  // Stays -1 until a value is set or read.
  int32_t lumisaveValue = -1;
  std::string lumisaveText;
};

// ---- transaction and critical-process messages

class ICMBaseMsg : public VrObject {
  VR_DECLARE_SERIAL(ICMBaseMsg)
 public:
  ICMBaseMsg() = default;
  explicit ICMBaseMsg(const ClientDebugInfo& info) : debugInfo(info) {}
  void Serialize(VrArchive& ar) override;
  // Prints nothing. TPBaseMsg and CPBaseMsg inherit that, while the concrete messages override it
  // and append debugInfo.
  void Dump(std::ostream& dc) const override;
  // Held by value, so a message keeps its own copy of the identity it was built with.
  ClientDebugInfo debugInfo;
};

// Root of the transaction messages. Its execute is a separate virtual from that of CPBaseMsg, so
// it can't be called through a common ICMBaseMsg pointer.
class TPBaseMsg : public ICMBaseMsg {
  VR_DECLARE_SERIAL(TPBaseMsg)
 public:
  using ICMBaseMsg::ICMBaseMsg;
  virtual void execute(void*, void*) {}
};

// Carries nothing beyond debugInfo, so the inherited Serialize is enough.
class TPReqMsg : public TPBaseMsg {
  VR_DECLARE_SERIAL(TPReqMsg)
 public:
  using TPBaseMsg::TPBaseMsg;
  void Dump(std::ostream& dc) const override;
};

class TPEndMsg : public TPBaseMsg {
  VR_DECLARE_SERIAL(TPEndMsg)
 public:
  TPEndMsg() = default;
  TPEndMsg(int32_t id, const ClientDebugInfo& info) : TPBaseMsg(info), m_transactionId(id) {}
  void Serialize(VrArchive& ar) override;
  void Dump(std::ostream& dc) const override;
  int32_t m_transactionId = -1;
};

// Unlike TPReqMsg, it does not inherit the constructor taking a ClientDebugInfo: the object is
// default-made and its fields are filled in afterwards.
class TPAbortReqMsg : public TPBaseMsg {
  VR_DECLARE_SERIAL(TPAbortReqMsg)
 public:
  void Serialize(VrArchive& ar) override;
  void Dump(std::ostream& dc) const override;
  int32_t m_transactionId = -1;
};

// Root of the critical-process messages. The constructors of ICMBaseMsg are not inherited here, so
// debugInfo is assigned after construction.
class CPBaseMsg : public ICMBaseMsg {
  VR_DECLARE_SERIAL(CPBaseMsg)
 public:
  virtual void execute(void*, void*) {}
};

class CPBegCritProcMsg : public CPBaseMsg {
  VR_DECLARE_SERIAL(CPBegCritProcMsg)
 public:
  void Serialize(VrArchive& ar) override;
  void Dump(std::ostream& dc) const override;
  std::string processName;
};

class CPEndMsg : public CPBaseMsg {
  VR_DECLARE_SERIAL(CPEndMsg)
 public:
  void Serialize(VrArchive& ar) override;
  void Dump(std::ostream& dc) const override;
  int32_t m_critProcId = -1;
};

// Derives from VrObject directly and so carries no debugInfo, unlike the messages it answers.
class TPAckMsg : public VrObject {
  VR_DECLARE_SERIAL(TPAckMsg)
 public:
  void Serialize(VrArchive& ar) override;
  void Dump(std::ostream& dc) const override;
  int32_t tranId = -1;
  int32_t m_rc = 0;
};

// The array sizes are part of the wire form: no counts are written, so both peers have to agree on
// four of each.
class VersionInfo : public VrObject {
  VR_DECLARE_SERIAL(VersionInfo)
 public:
  // versionDate today.
  VersionInfo();
  ~VersionInfo() override;
  // Copying is off because a memberwise copy would leave the same versionObjects to two
  // destructors.
  VersionInfo(const VersionInfo&) = delete;
  VersionInfo& operator=(const VersionInfo&) = delete;
  void Serialize(VrArchive& ar) override;
  int32_t versionDate = 0;  // day number
  int32_t versionNumber = 0;
  VrObject* versionObjects[4] = {};  // owned
  std::string versionTexts[4];
  int32_t versionValues[4] = {};
};

}  // namespace vr
