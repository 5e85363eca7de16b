// Channels: numbered streams of serialized objects multiplexed over one
// director connection. Every channel message is a ProtocolMsg at priority 1
// whose code says what it is:
//   6100 open (number 0 = channel, block 0 = the service proc object)
//   6101 close, 6102 an object on a channel (both ways),
//   6103 hello, 6104 user id notice, 6105 sign-off (sent by the monitor client),
//   7100 terminate (exit 666), 7101 transaction time-out (error 5220).
// The endpoint's receive thread files incoming objects under their channel
// (or hands them to the channel's worker bee). It never reports through the
// error handler and never ends the process itself: 7100 and 7101 are
// carried out by the main thread through a post (core/vrmainpost.h), and a
// fault closes the connection with its reason kept on it.
//
// Locks: the queue map's lock, then the bee manager's maps.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backup/installid.h"
#include "core/vrobject.h"

namespace vr {

class VrConnector;
class VrBeeHive;

enum : int32_t {
  kChanOpen = 6100,
  kChanClose = 6101,
  kChanObject = 6102,
  kChanHello = 6103,
  kChanUserId = 6104,
  kChanSignOff = 6105,
  kChanTerminate = 7100,
  kChanTransTimeout = 7101,
};

// Reads an object that the reader will own: a new object of class
// requested (or derived), or null. A reference to an object read earlier in
// the archive is refused (badIndex): it has an owner already, and two owners
// would delete it twice.
VrObject* readOwnedObject(VrArchive& ar, const VrRuntimeClass* requested);
template <class T>
T* readOwned(VrArchive& ar) {
  return static_cast<T*>(readOwnedObject(ar, T::GetThisClass()));
}

class NullMsg : public VrObject {
  VR_DECLARE_SERIAL(NullMsg)
 public:
  void Serialize(VrArchive& ar) override;
};

class ChannelLongObj : public VrObject {
  VR_DECLARE_SERIAL(ChannelLongObj)
 public:
  ChannelLongObj() = default;
  explicit ChannelLongObj(int32_t v) : m_long(v) {}
  void Serialize(VrArchive& ar) override;
  void Dump(std::ostream& dc) const override;
  int32_t m_long = 0;
};

class ChannelTextObj : public VrObject {
  VR_DECLARE_SERIAL(ChannelTextObj)
 public:
  void Serialize(VrArchive& ar) override;
  void Dump(std::ostream& dc) const override;
  std::string m_text;
};

class GenericChannelMsg : public VrObject {
  VR_DECLARE_SERIAL(GenericChannelMsg)
 public:
  GenericChannelMsg();
  ~GenericChannelMsg() override;
  GenericChannelMsg(const GenericChannelMsg&) = delete;
  GenericChannelMsg& operator=(const GenericChannelMsg&) = delete;
  void Serialize(VrArchive& ar) override;
  // Replaces slot i's object (the old one is deleted).
  void setObject(int i, VrObject* object);

  int32_t type = 0;
  int32_t values[8] = {};
  std::string texts[8];
  VrObject* objects[8] = {};  // owned
};

// A text-to-text map written in the framework map's bucket order.
class CmdLineObj : public VrObject {
  VR_DECLARE_SERIAL(CmdLineObj)
 public:
  void Serialize(VrArchive& ar) override;
  // Adds or replaces (a replaced key keeps its place).
  void setAt(const std::string& key, const std::string& value);
  bool lookup(const std::string& key, std::string* value) const;
  size_t size() const { return entries_.size(); }
  // The entries in the order they are written.
  std::vector<std::pair<std::string, std::string>> orderedEntries() const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // in insertion order
};

// The base of the service procs: only its class travels on the wire.
class ChannelServiceProc : public VrObject {
  VR_DECLARE_SERIAL(ChannelServiceProc)
 public:
  // The object that sends a proc's answers on its channel.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void sendAnswer(int32_t channel, VrObject* answer) = 0;
  };
  void Serialize(VrArchive& ar) override;
  virtual void onOpen() {}
  // A message arriving on the proc's channel (serving side).
  virtual void handle(VrObject* message);

  int32_t channelNo = -1;
  Owner* owner = nullptr;

 protected:
  // Hands answer to the owner; without one it is discarded.
  void answer(VrObject* answer);
};

// A filter for getMsgFiltered: the base lets everything through.
class ChannelMsgFilter {
 public:
  virtual ~ChannelMsgFilter() = default;
  virtual bool isMatch(const VrObject* object) { return object != nullptr; }
};

// The queue of one channel.
struct ChannelQueue {
  std::deque<std::pair<std::unique_ptr<VrObject>, size_t>> items;  // object, wire bytes
  uint32_t bee = 0;
};

class ChannelQueueMap {
 public:
  std::mutex lock;
  uint32_t nextChannel = 0;
  std::map<uint32_t, ChannelQueue> queues;
};

class ChannelClientEndpoint : public VrObject {
 public:
  ChannelClientEndpoint();
  ~ChannelClientEndpoint() override;
  ChannelClientEndpoint(const ChannelClientEndpoint&) = delete;
  ChannelClientEndpoint& operator=(const ChannelClientEndpoint&) = delete;

  // Called on the receive thread when the connection ends while the
  // endpoint is not stopping.
  virtual void onConnectionLost() {}
  // Attaches conn (the endpoint holds its reference from now on) and
  // starts the receive thread; 0 when there is no connection or no thread.
  virtual int create(VrConnector* conn);
  // Stops the receive thread and releases the connection.
  void stopRun();

  int32_t openChannel(ChannelServiceProc* proc) { return openChannel(0, proc); }
  // channel 0: the next automatic number. -1 without a connection.
  int32_t openChannel(uint32_t channel, ChannelServiceProc* proc);
  void closeChannel(uint32_t channel);
  void sendOnChannel(uint32_t channel, VrObject* object);
  // The oldest object of the channel (the caller owns it), or null.
  VrObject* getMsg(uint32_t channel);
  VrObject* getMsgFiltered(uint32_t channel, ChannelMsgFilter& filter);
  // A filler message of count letters on the connection (nothing without one).
  void sendFiller(uint32_t count);
  // A protocol message at priority 1 (nothing without a connection); the
  // objects are written and deleted.
  void sendProtocol(int32_t code, int32_t num0, const char* text0, VrObject* obj0 = nullptr);
  bool hasConnection() const { return conn_ != nullptr && !released_; }
  // Waits (at most limitMs, real time) until everything sent so far has
  // been written, while the connection is open: closing messages reach the
  // peer before the connection is let go.
  void drainSends(int64_t limitMs);
  // Objects of the channel go to the bee from now on (queued ones first).
  int attachBee(uint32_t channel, uint32_t beeId);
  VrBeeHive* hive() const { return hive_.get(); }

  // The reason the connection closed, empty while it is open.
  std::string connectionFault() const;
  bool connectionClosed() const;
  // The receive thread has ended: every object that arrived before the
  // connection closed is in its channel's queue.
  bool receiveEnded() const { return receiveEnded_.load(); }
  // Bytes of the objects waiting in the channel queues.
  uint64_t queuedBytes() const { return queuedBytes_.load(); }

 private:
  void run();
  void fileObject(uint32_t channel, std::unique_ptr<VrObject> object, size_t bytes);

  VrConnector* conn_ = nullptr;
  ChannelQueueMap map_;
  std::unique_ptr<VrBeeHive> hive_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> receiveEnded_{false};
  std::atomic<uint64_t> queuedBytes_{0};
  std::thread thread_;
  bool terminatePosted_ = false;
  bool timeoutPosted_ = false;
};

// What the main thread does for the director's two commands; posted by the
// endpoint's receive thread.
void directorTerminate();        // ending hooks, quiet database close, locks, exit 666
void directorTransTimeout();     // error 5220 (which ends the process with 2)

}  // namespace vr
