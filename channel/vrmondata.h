// Data objects the director's installation monitor exchanges: shared
// tables, instant-message records, the monitor's state of an installation,
// backup history, acknowledgement tables, client identities and monitor
// nodes. All are serializable (schema 1); the program mostly carries them.
//
// Number-keyed maps are written in the framework hash map's order (17
// buckets of key >> 4, newest entry first within a bucket): HashOrderMap.
// Their values are plain 4-byte numbers, never pointers.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "backup/installid.h"
#include "channel/vrchannel.h"
#include "core/vrobject.h"

namespace vr {

// A map from 32-bit numbers to 32-bit numbers in the framework map's
// iteration order.
class HashOrderMap {
 public:
  void setAt(int32_t key, int32_t value);
  bool lookup(int32_t key, int32_t* value) const;
  size_t size() const { return entries_.size(); }
  std::vector<std::pair<int32_t, int32_t>> ordered() const;
  // Count form, then key and value of each entry.
  void write(VrArchive& ar) const;
  void read(VrArchive& ar);

  static uint32_t bucketOf(int32_t key) { return (static_cast<uint32_t>(key) >> 4) % 17; }

 private:
  std::vector<std::pair<int32_t, int32_t>> entries_;  // insertion order
};

// ---- shared tables

class NetSharedTableRow : public VrObject {
  VR_DECLARE_SERIAL(NetSharedTableRow)
 public:
  NetSharedTableRow() = default;
  NetSharedTableRow(const std::string& group, int32_t serial, const std::string& data)
      : groupName(group), serialNo(serial), dataStr(data) {}
  NetSharedTableRow(const NetSharedTableRow& other) = default;
  void Serialize(VrArchive& ar) override;
  std::string toString() const;
  // Group name byte-wise, then serial number.
  int compare(const NetSharedTableRow& other) const;
  std::string getGroupName() const { return groupName; }

  std::string groupName;
  int32_t serialNo = 0;
  std::string dataStr;
};

class NetSharedTable : public VrObject {
  VR_DECLARE_SERIAL(NetSharedTable)
 public:
  NetSharedTable() = default;
  ~NetSharedTable() override;
  NetSharedTable(const NetSharedTable&) = delete;
  NetSharedTable& operator=(const NetSharedTable&) = delete;

  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  // Takes ownership; a row equal to one held replaces it.
  void insertRow(NetSharedTableRow* row);
  bool removeRow(const std::string& group, int32_t serial);
  bool removeBySerialNo(int32_t serial);
  void removeAll();
  std::string find(const std::string& group, int32_t serial);
  void resetIteration() { pos_ = 0; }
  NetSharedTableRow* next();
  void startGroup(const std::string& group);
  NetSharedTableRow* nextInGroup();
  size_t size() const { return rows_.size(); }
  const NetSharedTableRow& row(size_t i) const { return *rows_[i]; }
  void Serialize(VrArchive& ar) override;

 private:
  std::vector<std::unique_ptr<NetSharedTableRow>> rows_;
  std::recursive_mutex mu_;
  size_t pos_ = 0;        // iteration position; size() = none
  std::string group_;
};

// ---- instant messages

class ImObject : public VrObject {
  VR_DECLARE_SERIAL(ImObject)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t f1 = 0;
  std::string f2;
  int32_t f3 = 0, f4 = 0;
  uint8_t f5 = 0;
  std::string f6, f7, f8;
  int32_t f9 = 0, f10 = 0, f11 = 0;
  uint8_t switches[6] = {};
  int32_t f18 = 0, f19 = 0, f20 = 0;
  std::string f21, f22;
  int32_t f23 = 0;
};

class ImStatus : public VrObject {
  VR_DECLARE_SERIAL(ImStatus)
 public:
  void Serialize(VrArchive& ar) override;
  std::string text;
  int32_t value = 1;
};

class ImAutoReplyRec : public VrObject {
  VR_DECLARE_SERIAL(ImAutoReplyRec)
 public:
  void Serialize(VrArchive& ar) override;
  ImStatus status;
  std::string s2, s3;
};

class SendMessageResult : public VrObject {
  VR_DECLARE_SERIAL(SendMessageResult)
 public:
  SendMessageResult() = default;
  ~SendMessageResult() override;
  SendMessageResult(const SendMessageResult&) = delete;
  SendMessageResult& operator=(const SendMessageResult&) = delete;
  void Serialize(VrArchive& ar) override;
  bool ok = false;
  std::string text;
  ImObject* object = nullptr;                  // owned
  std::vector<ImAutoReplyRec*> replies;        // owned
};

class ImSetPrimary : public VrObject {
  VR_DECLARE_SERIAL(ImSetPrimary)
 public:
  void Serialize(VrArchive& ar) override;
};

class ImClientRec : public VrObject {
  VR_DECLARE_SERIAL(ImClientRec)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t f1 = 0, f2 = 0, f3 = 0;
  std::string f4, f5, f6;
  int32_t f7 = 1, f8 = 0;
  ImStatus status;
};

class ImClientRequest : public VrObject {
  VR_DECLARE_SERIAL(ImClientRequest)
 public:
  void Serialize(VrArchive& ar) override;
  std::string s1, s2, s3;
  uint8_t flag = 0;
};

class ImUserInfo : public VrObject {
  VR_DECLARE_SERIAL(ImUserInfo)
 public:
  void Serialize(VrArchive& ar) override;
  std::string name;
  int32_t value = 0;
};

class ImUploadObj : public VrObject {
  VR_DECLARE_SERIAL(ImUploadObj)
 public:
  ImUploadObj() = default;
  ~ImUploadObj() override;
  ImUploadObj(const ImUploadObj&) = delete;
  ImUploadObj& operator=(const ImUploadObj&) = delete;
  void Serialize(VrArchive& ar) override;
  ImObject* object = nullptr;          // owned
  std::vector<ImUserInfo*> users;      // owned
};

// A ChannelTextObj whose text is empty; no fields of its own.
class ImTakeoverMachine : public ChannelTextObj {
  VR_DECLARE_SERIAL(ImTakeoverMachine)
};

class ImViewerDisplayState : public VrObject {
  VR_DECLARE_SERIAL(ImViewerDisplayState)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t f1 = 0;
  int32_t block2[2] = {};
  int32_t block3[2] = {};
};

class ImHandOffMsg : public VrObject {
  VR_DECLARE_SERIAL(ImHandOffMsg)
 public:
  ImHandOffMsg() = default;
  ~ImHandOffMsg() override;
  ImHandOffMsg(const ImHandOffMsg&) = delete;
  ImHandOffMsg& operator=(const ImHandOffMsg&) = delete;
  void Serialize(VrArchive& ar) override;
  std::vector<ImObject*> objects;  // owned
  ImViewerDisplayState display;
  ImStatus status;
  std::string text;
};

// ---- monitor data

class BackupHistory : public VrObject {
  VR_DECLARE_SERIAL(BackupHistory)
 public:
  void Serialize(VrArchive& ar) override;
  // Date, user id, process time, next backup.
  std::string texts[4];
};

class AsyncAckData : public VrObject {
  VR_DECLARE_SERIAL(AsyncAckData)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t numbers[4] = {};
  HashOrderMap table;
};

class AsyncAckMapData : public AsyncAckData {
  VR_DECLARE_SERIAL(AsyncAckMapData)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t extra = 0;
};

class ClientDebugInfo : public VrObject {
  VR_DECLARE_SERIAL(ClientDebugInfo)
 public:
  ClientDebugInfo() = default;
  ClientDebugInfo(const ClientDebugInfo&) = default;
  ClientDebugInfo& operator=(const ClientDebugInfo&) = default;
  void Serialize(VrArchive& ar) override;
  void Dump(std::ostream& dc) const override;
  int32_t sysId = 0;
  std::string userId;
  std::string tb;
  std::string text4;
  int32_t number5 = 0;
  int32_t thread = 0;
  int32_t time = 0;  // seconds since 1970
};

class RunTolkStatusNode : public VrObject {
  VR_DECLARE_SERIAL(RunTolkStatusNode)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t n1 = -1, n2 = -1;
};

class TransactionMonitorNode : public VrObject {
  VR_DECLARE_SERIAL(TransactionMonitorNode)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t n1 = 0, n2 = 0, n3 = 0;
  int32_t time = 0;
  ClientDebugInfo client;
};

class CriticalProcessMonitorNode : public TransactionMonitorNode {
  VR_DECLARE_SERIAL(CriticalProcessMonitorNode)
 public:
  void Serialize(VrArchive& ar) override;
  std::string text = "unknown";
};

class InstMonState : public VrObject {
  VR_DECLARE_SERIAL(InstMonState)
 public:
  InstMonState() = default;
  ~InstMonState() override;
  InstMonState(const InstMonState&) = delete;
  InstMonState& operator=(const InstMonState&) = delete;
  void Serialize(VrArchive& ar) override;

  HashOrderMap mapA;  // not written
  NetSharedTable sharedTable;
  InstallationId installation;
  int32_t number1 = 1, number2 = 1, number3 = 1;
  uint8_t switch1 = 1, switch2 = 1;
  // Maps B to D: their wire form carries each value as 4 bytes; they are
  // kept as those numbers.
  HashOrderMap mapB, mapC, mapD;
  int32_t number4 = 0, number5 = 1;
  // key -> owned AsyncAckMapData, in insertion order; written in the
  // framework map's order.
  std::vector<std::pair<int32_t, AsyncAckMapData*>> acks;
  std::string texts[7];
  uint8_t switch3 = 0;
  BackupHistory history;
  int32_t number6 = 0;
};

}  // namespace vr
