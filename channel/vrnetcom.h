// The TCP transport to the director: one connection per service, framed
// messages (channel/vrframe.h) with typed-field bodies
// (channel/vrfieldmsg.h), two prioritised queues per connection, a receive
// and a send thread per connection, a connect thread per connect request,
// and one process-wide connection manager that ticks the statistics and
// deletes closed connections after a grace period.
//
// Client only. Connecting is non-blocking with a deadline, so that a stop
// ends it. The peer is not trusted (see vrframe.h): a body length of 0 or
// above the cap, a body too short for its type's fields, or more than
// kMaxUnreadBytes waiting unread close the connection at once, with the
// reason kept on it (lastReason()). No thread of this file reports through
// the error handler.
//
// Threads and locks: the manager lock is taken before a connection's lock;
// no connection thread takes the manager lock. send/recv run without the
// connection lock; only the send thread writes the socket, only the receive
// thread reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/vrchanbase.h"
#include "channel/vrfieldmsg.h"
#include "channel/vrframe.h"

namespace vr {

class VrObject;
class VrConnectionManager;

// Connection states.
enum : int {
  kConnCreated = 0,
  kConnConnected = 3,
  kConnDisconnecting = 4,
  kConnClosed = 5,
};

// Send-queue limits that only report (sending never blocks).
inline constexpr uint64_t kThrottleLimitBytes = 1000000;
inline constexpr uint32_t kSendRoomMessages = 1000;
// A closed connection whose count reached 0 is deleted after this long.
inline constexpr uint64_t kClosedGraceMs = 29000;

// Throughput samples: {tick, byte total}.
struct TPSample {
  uint64_t tick = 0;
  double bytes = 0;
};

// A ring of samples.
class TPQue {
 public:
  explicit TPQue(size_t capacity = 60) : samples_(capacity) {}
  void addQue(const TPSample& s);
  // The sample n places older than the newest (n limited to the count - 1).
  const TPSample& getNode(size_t n) const;
  size_t count() const { return count_; }

 private:
  std::vector<TPSample> samples_;
  size_t count_ = 0;
  size_t newest_ = 0;
};

struct MsgQueNode {
  uint8_t header[kFrameHeaderSize] = {};
  std::vector<uint8_t> body;
};

// Queue of frames by priority level (0 first), FIFO within a level.
class NetMsgQue {
 public:
  explicit NetMsgQue(int levels, uint32_t sampleIntervalMs = 1000);
  void add(std::unique_ptr<MsgQueNode> node);
  // The next node (lowest level first), or null.
  std::unique_ptr<MsgQueNode> take();
  size_t count() const { return count_; }
  uint64_t bytes() const { return bytes_; }
  int levels() const { return static_cast<int>(levels_.size()); }
  void queTick();
  // Differences between the newest sample and the one n places older.
  void getTPStats(bool inbound, size_t n, double* bytes, double* ms) const;

 private:
  std::vector<std::deque<std::unique_ptr<MsgQueNode>>> levels_;
  size_t count_ = 0;
  uint64_t bytes_ = 0;
  uint32_t interval_;
  TPSample in_, out_;
  TPQue inRing_, outRing_;
};

// Seven values: bytes, messages, queued messages, queued bytes, thread
// starts, throughput over the last sample, over the last ten (bytes/s).
struct ConnStats {
  double bytes = 0, messages = 0, queuedMessages = 0, queuedBytes = 0, threadStarts = 0,
         tpLast = 0, tpLast10 = 0;
};

struct ConnectorInfo {
  uint32_t serialNo = 0;
  int32_t clientFlag = 999;
  int32_t state = 999;
  int64_t stateTime = 0;
  int32_t refCount = 0;
  ConnStats rx, tx;
};

// Parameters of a new connection.
struct ConnectorAddress {
  virtual ~ConnectorAddress() = default;
  virtual bool isServer() const { return false; }
  int levels = 10;
  std::string host;
  uint16_t port = 0;
  // How long the socket connect may take (real milliseconds).
  int64_t connectTimeoutMs = 30000;
};

// A named service of the manager's table.
class VrService {
 public:
  virtual ~VrService() = default;
  virtual std::string name() const { return "none"; }
  // Sends the handshake reply (code 11, the service's number as sequence
  // number) and marks the connection connected.
  virtual void grantServiceConnect(class VrConnector* conn);
  virtual int32_t serviceNumber() const { return 0; }
  virtual int replyPriority() const { return 0; }
  // Waits (100 ms steps) while connected until the send queue is empty
  // (1), then sends a soDisconnectMsg; 0 when the wait ended otherwise.
  int runDry(class VrConnector* conn);
};

class InvalidService : public VrService {
 public:
  std::string name() const override { return "InvalidService"; }
};

class VrConnector {
 public:
  VrConnector(VrConnectionManager* manager, int levels);
  virtual ~VrConnector();
  VrConnector(const VrConnector&) = delete;
  VrConnector& operator=(const VrConnector&) = delete;

  uint32_t serialNo() const { return serialNo_; }
  int state() const;
  void setConnState(int state);
  uint64_t stateTimeMs() const;
  int32_t refCount() const { return refCount_; }
  std::string lastReason() const;

  // Ends the connection's threads at once (state 5).
  virtual void stopStopStop() {}
  virtual bool asyncConnect() { return false; }
  // Starts the disconnect once; reason goes to "adisconn.log" (when that
  // file exists) and is kept (lastReason).
  virtual void asyncDisconnect(const std::string& reason);
  // Queues a frame (never blocks, never drops).
  void sendFrame(int priority, uint32_t type, std::vector<uint8_t> body);

  // The next received message: the connection's prototype of its type (or
  // its WrapperMsg), valid until the next getMsg. Null when nothing waits.
  FieldMsg* getMsg();
  // Serialises the message and queues it (priority -1: 1).
  void sendMsg(const FieldMsg& msg, int priority = -1);
  // A ProtocolMsg with code, number 0, text 0 (when given) and memory
  // blocks from objects (each written and deleted; null: block not set).
  void sendProtocolMsg(int priority, int32_t code, int32_t num0, const char* text0,
                       VrObject* obj0 = nullptr, VrObject* obj1 = nullptr,
                       VrObject* obj2 = nullptr, VrObject* obj3 = nullptr);
  void sendFillerMsg(uint32_t count);

  // Waits without limit for the manager's stop, the closed event or a
  // received message; 1 only for a received message.
  int waitForRead();
  // As waitForRead with a limit (real ms): 1 message, 0 time-out, -1 closed
  // or stopping.
  int waitForReadFor(int64_t timeoutMs);
  // -1 manager stopping or closed/disconnecting; 1 connected; 0 connecting.
  int polledWaitForConnect();
  static bool isProtocolMatch(const FieldMsg* msg, int32_t code);
  static bool isProtocolReply(const ProtocolMsg& request, const FieldMsg* reply, int32_t code);
  bool isAborted() const;
  void getConnectorInfo(ConnectorInfo* info);
  void queTick();
  bool okToSend();
  bool okToTx();

  VrEvent& closedEvent() { return closed_; }
  VrEvent& connectedEvent() { return connected_; }
  // Bytes of this connection's received data held outside its receive
  // queue (the channel queues add and remove theirs); counted against
  // kMaxUnreadBytes.
  void addHeldBytes(int64_t delta) { heldBytes_ += delta; }
  size_t receiveQueueCount();
  uint64_t receiveQueueBytes();
  VrConnectionManager* manager() const { return manager_; }
  size_t sendQueueCount();
  // Every frame queued so far has been written to the socket.
  bool allSent();
  uint32_t throttleCount() const { return throttled_; }

 protected:
  friend class VrConnectionManager;
  void signalQueEvents();  // REQUIRES: lock_ held
  // Handles one complete received frame (receive thread).
  void frameReceived(FrameSplitter::Frame frame);
  // For the receive thread: type check of a body against its class.
  bool validateBody(uint32_t type, const std::vector<uint8_t>& body, std::string* fault);

  VrConnectionManager* manager_;
  uint32_t serialNo_;
  std::atomic<uint32_t> seq_{1};
  int32_t clientFlag_ = 0;
  int state_ = kConnCreated;
  int64_t stateTime_ = 0;
  uint64_t stateTimeMs_ = 0;
  std::atomic<int32_t> refCount_{1};
  bool disconnectPending_ = false;
  uint32_t lastRxType_ = 0;
  mutable std::recursive_mutex lock_;
  NetMsgQue rxQue_, txQue_;
  ConnStats rxStats_, txStats_;
  VrEvent closed_, connectComplete_, connected_, rxNotEmpty_, txRoom_, txNotEmpty_;
  bool throttleBypass_ = false;
  uint32_t throttled_ = 0;
  uint64_t framesQueued_ = 0;
  std::atomic<int64_t> heldBytes_{0};
  std::string reason_;
  // Handed-out message support (getMsg's caller thread).
  std::vector<uint8_t> lastBody_;
  MsgProtoMap protos_;
  // The receive thread's own prototypes for checking bodies.
  MsgProtoMap checkProtos_;
};

class VrTcpSocket : public VrConnector {
 public:
  VrTcpSocket(VrConnectionManager* manager, const ConnectorAddress& address);
  ~VrTcpSocket() override;

  void stopStopStop() override;
  bool asyncConnect() override { return true; }
  void asyncDisconnect(const std::string& reason) override;
  // Starts the connect thread: socket connect, receive and send threads,
  // handshake for service.
  void startConnect(const std::string& service);

 private:
  bool waitForConnect();  // socket connect with the deadline
  void connectThread(std::string service);
  void rxThread();
  void txThread();
  bool sendAll(const uint8_t* data, size_t n);
  void joinThreads();

  std::string host_;
  uint16_t port_;
  int64_t connectTimeoutMs_;
  std::atomic<int> fd_{-1};
  std::thread connectThread_, rxThread_, txThread_;
  std::atomic<bool> rxRunning_{false};
  std::string sendFault_;  // the first failed send's error, under the lock
  std::mutex joinMu_;     // guards the thread objects
  std::mutex joiningMu_;  // one joinThreads at a time
};

class VrConnectionManager {
 public:
  VrConnectionManager();
  ~VrConnectionManager();
  VrConnectionManager(const VrConnectionManager&) = delete;
  VrConnectionManager& operator=(const VrConnectionManager&) = delete;

  void add(std::unique_ptr<VrService> service);
  VrService* findService(const std::string& name);
  // A new client connection (state 0, count 1), or null.
  VrConnector* createClientConnector(const ConnectorAddress* address);
  int connectToService(VrConnector* conn, const std::string& service);
  void releaseConnector(VrConnector* conn, const std::string& reason);
  size_t getConnectorCount();
  bool hasConnector(const VrConnector* conn);
  void start();
  // 1 when the manager thread ended.
  int stop();
  int runState() const { return runState_.load(); }
  VrEvent& stopEvent() { return stopEvent_; }

 private:
  void run();

  std::recursive_mutex lock_;
  std::map<std::string, std::unique_ptr<VrService>> services_;
  std::list<VrConnector*> conns_;
  std::atomic<int> runState_{0};
  VrEvent stopEvent_;
  std::thread thread_;
};

// The process-wide use count of the manager.
class VrNetComUsers {
 public:
  // The first call creates and starts the manager.
  static bool acquire();
  // At 0: stops the manager and deletes it when it stopped.
  static void release();
  static VrConnectionManager* manager();
};

// A name with exactly three dots unchanged; otherwise the first IPv4 address
// it resolves to, or the name unchanged when the lookup fails.
std::string hostNameToIP4(const std::string& name);

// Appends one line for reason to "adisconn.log" in the working folder when
// that file exists; never creates it.
void appendDisconnectLog(const std::string& reason);

}  // namespace vr
