/*
 * Carries framed messages over TCP connections. VrConnectionManager owns connections and services,
 * and its thread samples traffic and deletes released connections. A VrTcpSocket has a connect
 * thread, which opens the socket, starts the receive and send threads and then makes the protocol
 * handshake. Outgoing messages pass from sendMsg through txQue_ to txThread; incoming frames pass
 * from rxThread through rxQue_ to getMsg. Queues, statistics and state share the connector's
 * lock_, and events wake the waiting threads. VrNetComUsers starts the manager for its first user
 * and stops it after the last.
 */
#include "channel/vrnetcom.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/vrbeneath.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrobject.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

// Starts at 1 and rises by one per VrConnector; the atomic add gives connectors different numbers
// without a lock until the counter wraps.
std::atomic<uint32_t> g_serialNo{1};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string fmtHex8(uint32_t v) {
  // Eight digits and the terminator take 9 bytes. The value 31 gives 0000001F.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

// ---- TPQue, NetMsgQue

void TPQue::addQue(const TPSample& s) {
  // An empty ring would make the modulo below divide by zero. In a full ring of 4 slots with
  // newest_ at 3, the next sample goes to (3 + 1) % 4 = 0 and overwrites the oldest.
  if (samples_.empty()) return;
  newest_ = (newest_ + 1) % samples_.size();
  samples_[newest_] = s;
  if (count_ < samples_.size()) ++count_;
}

const TPSample& TPQue::getNode(size_t n) const {
  if (count_ == 0) return samples_[0];
  // n counts back from the newest sample and is held to the oldest one kept. Adding the ring size
  // before subtracting keeps the unsigned result from wrapping: with 4 full slots, newest_ 1 and n
  // 3, the slot is (1 + 4 - 3) % 4 = 2.
  n = std::min(n, count_ - 1);
  return samples_[(newest_ + samples_.size() - n) % samples_.size()];
}

NetMsgQue::NetMsgQue(int levels, uint32_t sampleIntervalMs)
    : levels_(static_cast<size_t>(std::max(levels, 1))), interval_(sampleIntervalMs) {
  const uint64_t now = channelNowMs();
  in_ = out_ = TPSample{now, 0};
  // Two equal samples are filed so that a rate can be asked for at once: they lie 0 ms apart,
  // which getConnectorInfo reports as a rate of 0.
  inRing_.addQue(in_);
  inRing_.addQue(in_);
  outRing_.addQue(out_);
  outRing_.addQue(out_);
}

void NetMsgQue::add(std::unique_ptr<MsgQueNode> node) {
  // The level comes from the first header byte and is capped at the last one: with 3 levels, a
  // byte of 5 files the node in level 2.
  const int level = std::min<int>(node->header[0], levels() - 1);
  // The length is read before the node is moved away. It counts the body alone, without the
  // header.
  const size_t len = node->body.size();
  levels_[static_cast<size_t>(level)].push_back(std::move(node));
  ++count_;
  bytes_ += len;
  // A running total that take() does not lower; rates are differences between two samples of it.
  in_.bytes += static_cast<double>(len);
}

std::unique_ptr<MsgQueNode> NetMsgQue::take() {
  // The lowest level goes first, and within a level the oldest node. A steady flow at level 0
  // therefore holds back the levels after it.
  for (auto& level : levels_) {
    if (level.empty()) continue;
    std::unique_ptr<MsgQueNode> node = std::move(level.front());
    level.pop_front();
    --count_;
    bytes_ -= node->body.size();
    out_.bytes += static_cast<double>(node->body.size());
    return node;
  }
  return nullptr;
}

void NetMsgQue::queTick() {
  const uint64_t now = channelNowMs();
  in_.tick = out_.tick = now;
  // Both rings get their samples together, so the tick of the inbound ring decides for the two.
  // Calls that come sooner than interval_ add no sample.
  if (now - inRing_.getNode(0).tick >= interval_) {
    inRing_.addQue(in_);
    outRing_.addQue(out_);
  }
}

void NetMsgQue::getTPStats(bool inbound, size_t n, double* bytes, double* ms) const {
  const TPQue& ring = inbound ? inRing_ : outRing_;
  // The oldest sample reachable is count - 1 steps back: with the 2 samples of a new queue, a
  // request for 10 steps uses 1.
  const size_t limit = ring.count() > 0 ? ring.count() - 1 : 0;
  n = std::min(n, limit);
  const TPSample& newest = ring.getNode(0);
  const TPSample& older = ring.getNode(n);
  *bytes = newest.bytes - older.bytes;
  *ms = static_cast<double>(newest.tick - older.tick);
}

// ---- VrService

void VrService::grantServiceConnect(VrConnector* conn) {
  VR_TRACE("VrService::grantServiceConnect");
  ProtocolReplyMsg reply;
  reply.finalise();
  // Code 11 is what connectThread on the initiating side waits for. It compares the code and not
  // the sequence number, which leaves that field free for the service number.
  reply.setCode(11);
  reply.setSeq(static_cast<uint32_t>(serviceNumber()));
  conn->sendMsg(reply, replyPriority());
  conn->setConnState(kConnConnected);
}

int VrService::runDry(VrConnector* conn) {
  VR_TRACE("VrService::runDry");
  // Stays 0 when the manager stops or the connection leaves the connected state before the queue
  // was seen empty.
  int result = 0;
  while (!conn->isAborted() && conn->state() == kConnConnected) {
    ConnectorInfo info;
    conn->getConnectorInfo(&info);
    if (info.tx.queuedMessages == 0) {
      result = 1;
      break;
    }
    sleepMs(100);
  }
  // Also reached when a stop ended the loop, so a peer still connected is told in that case too.
  // The pause gives the send thread time to write the message.
  if (conn->state() == kConnConnected) {
    soDisconnectMsg bye;
    bye.finalise();
    conn->sendMsg(bye, 1);
    sleepMs(100);
  }
  return result;
}

// ---- VrConnector

VrConnector::VrConnector(VrConnectionManager* manager, int levels)
    : manager_(manager), serialNo_(g_serialNo.fetch_add(1)), rxQue_(levels), txQue_(levels) {
  // Two registries, because getMsg parses into the objects of protos_ and hands them out, while
  // the receive thread checks bodies with checkProtos_. With one registry, an arriving frame could
  // overwrite a message the caller is still reading.
  protos_.registerConnectionProtos();
  checkProtos_.registerConnectionProtos();
  stateTime_ = static_cast<int64_t>(std::time(nullptr));
  stateTimeMs_ = channelNowMs();
  // The send queue starts empty, so there is room from the beginning.
  txRoom_.set();
}

VrConnector::~VrConnector() = default;

int VrConnector::state() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return state_;
}

void VrConnector::setConnState(int state) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  state_ = state;
  // The times restart on each call, even when the state is unchanged. run() measures the grace
  // period of a closed connection from here.
  stateTime_ = static_cast<int64_t>(std::time(nullptr));
  stateTimeMs_ = channelNowMs();
}

uint64_t VrConnector::stateTimeMs() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return stateTimeMs_;
}

std::string VrConnector::lastReason() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return reason_;
}

void VrConnector::asyncDisconnect(const std::string& reason) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The first reason is kept; later calls change nothing.
  if (state_ == kConnDisconnecting || state_ == kConnClosed) return;
  reason_ = reason;
  setConnState(kConnClosed);
}

void VrConnector::signalQueEvents() {
  // Brings the three events in line with the queue counts. Call it with lock_ held after a change
  // to either queue, or a waiter may sleep beside a filled queue or wake for an empty one.
  rxNotEmpty_.assign(rxQue_.count() > 0);
  txNotEmpty_.assign(txQue_.count() > 0);
  txRoom_.assign(txQue_.count() < kSendRoomMessages);
}

bool VrConnector::okToSend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Exactly kThrottleLimitBytes still passes; counting starts with the first byte above it.
  if (!throttleBypass_ && txQue_.bytes() > kThrottleLimitBytes) {
    ++throttled_;
    return false;
  }
  return true;
}

bool VrConnector::okToTx() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return txQue_.bytes() >= 1;
}

void VrConnector::sendFrame(int priority, uint32_t type, std::vector<uint8_t> body) {
  VR_TRACE("VrConnector::sendFrame");
  okToSend();  // counts a send above the throttle; the message goes all the same
  auto node = std::make_unique<MsgQueNode>();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Out-of-range priorities are moved to the nearest level: with 3 levels, 9 becomes 2 and -1
  // becomes 0. The header is built before the body is moved, since it needs the body's size.
  const int level = std::clamp(priority, 0, txQue_.levels() - 1);
  encodeFrameHeader({static_cast<uint8_t>(level), type, static_cast<uint32_t>(body.size())},
                    node->header);
  node->body = std::move(body);
  txQue_.add(std::move(node));
  ++framesQueued_;
  signalQueEvents();
}

bool VrConnector::allSent() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // framesQueued_ rises when a frame is queued, txStats_.messages once its header and body are
  // written. A frame taken from the queue but still being sent therefore counts as unsent, which
  // an empty queue would not show.
  return txStats_.messages >= static_cast<double>(framesQueued_);
}

void VrConnector::sendMsg(const FieldMsg& msg, int priority) {
  // Negative means the default, priority 1; left as it was, sendFrame would clamp it to 0, the
  // most urgent level.
  if (priority < 0) priority = 1;
  sendFrame(priority, msg.getType(), msg.serialize());
}

void VrConnector::sendProtocolMsg(int priority, int32_t code, int32_t num0, const char* text0,
                                  VrObject* obj0, VrObject* obj1, VrObject* obj2, VrObject* obj3) {
  VR_TRACE("VrConnector::sendProtocolMsg");
  ProtocolMsg msg;
  msg.finalise();
  msg.setCode(code);
  msg.setNum(0, num0);
  // A null text or object leaves its field unset, whereas number 0 is set in every case.
  if (text0 != nullptr) msg.setStr(0, text0);
  VrObject* objs[4] = {obj0, obj1, obj2, obj3};
  for (int i = 0; i < 4; ++i)
    if (objs[i] != nullptr) msg.setMem(i, objs[i]);
  // Numbers the request so that isProtocolReply can match a reply by its sequence.
  msg.setSeq(seq_.fetch_add(1));
  sendMsg(msg, priority);
}

void VrConnector::sendFillerMsg(uint32_t count) {
  FillerMsg filler;
  filler.finalise();
  filler.setLetters(count);
  sendMsg(filler, 1);
}

bool VrConnector::validateBody(uint32_t type, const std::vector<uint8_t>& body, std::string* fault) {
  FieldMsg* proto = checkProtos_.lookup(static_cast<uint16_t>(type));
  if (proto == nullptr) return true;  // handed out wrapped, as it came
  if (proto->parse(body.data(), body.size(), fault)) return true;
  *fault = "frame type " + std::to_string(type) + ": " + *fault;
  return false;
}

void VrConnector::frameReceived(FrameSplitter::Frame frame) {
  VR_TRACE("VrConnector::frameReceived");
  const uint32_t type = frame.header.type;
  std::string fault;
  // These three types are not queued for a reader, so their bodies are not checked. The check runs
  // before lock_ is taken, so a long parse does not hold up senders.
  if (type != kMsgDropped && type != kMsgSoDisconnect && type != kMsgFiller &&
      !validateBody(type, frame.body, &fault)) {
    asyncDisconnect(fault);
    return;
  }
  bool disconnectNow = false;
  bool overLimit = false;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    lastRxType_ = type;
    rxStats_.messages += 1;
    if (type == kMsgSoDisconnect) {
      // With nothing left to read the connection can end now. Otherwise getMsg ends it when it
      // takes the last message: with 2 queued, the second getMsg does so.
      if (rxQue_.count() == 0)
        disconnectNow = true;
      else
        disconnectPending_ = true;
    } else if (type != kMsgFiller && type != kMsgDropped) {
      auto node = std::make_unique<MsgQueNode>();
      // The peer's priority is kept in the header, so the receive queue also hands out urgent
      // messages first.
      encodeFrameHeader(frame.header, node->header);
      node->body = std::move(frame.body);
      rxQue_.add(std::move(node));
      // Counts bodies still queued plus heldBytes_, with a negative held count taken as 0, so that
      // a reader that falls behind can't let memory grow without bound.
      overLimit = rxQue_.bytes() + static_cast<uint64_t>(std::max<int64_t>(heldBytes_.load(), 0)) >
                  kMaxUnreadBytes;
    }
    signalQueEvents();
  }
  // Disconnecting waits until lock_ is released, because the socket version writes a log file.
  if (disconnectNow)
    asyncDisconnect("Called because soDisconnectMsg Received and receive buffer empty. rxHdrBuf=" +
                    fmtHex8(type));
  if (overLimit) asyncDisconnect("more than 64 MiB received and not yet read");
}

FieldMsg* VrConnector::getMsg() {
  VR_TRACE("VrConnector::getMsg");
  std::unique_ptr<MsgQueNode> node;
  bool disconnect = false;
  uint32_t lastType = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    node = rxQue_.take();
    signalQueEvents();
    // True when this call took the last message after the peer's soDisconnectMsg. That message is
    // still parsed and returned below.
    disconnect = node && disconnectPending_ && rxQue_.count() == 0;
    lastType = lastRxType_;
  }
  lastBody_.clear();
  // Null stands for an empty queue here and for a body that fails to parse further down; the
  // second case also disconnects.
  if (!node) return nullptr;
  if (disconnect)
    asyncDisconnect(
        "Called because soDisconnectMsg Received but receive buffer not yet empty. rxHdrBuf=" +
        fmtHex8(lastType));
  const FrameHeader h = decodeFrameHeader(node->header);
  lastBody_ = std::move(node->body);
  FieldMsg* proto = protos_.lookup(static_cast<uint16_t>(h.type));
  // A known type leaves its raw bytes in lastBody_. The result is the registry's own object, so it
  // is not for the caller to delete.
  if (proto != nullptr) {
    std::string fault;
    if (!proto->parse(lastBody_.data(), lastBody_.size(), &fault)) {
      asyncDisconnect("frame type " + std::to_string(h.type) + ": " + fault);
      return nullptr;
    }
    return proto;
  }
  // Unknown types go out inside the wrapper, which takes over the bytes and leaves lastBody_
  // empty. The prototype for kMsgWrapper has to be registered, since the result is used without a
  // test.
  auto* wrapper = static_cast<WrapperMsg*>(protos_.lookup(static_cast<uint16_t>(kMsgWrapper)));
  wrapper->setWrapped(h.type, std::move(lastBody_));
  lastBody_.clear();
  return wrapper;
}

// A message that arrived before the peer closed is still delivered: the
// queue is listed before the close, and the first event set wins.
int VrConnector::waitForRead() {
  // Waits without a time limit; a stop and a closed connection both give 0.
  const int hit = VrEvent::waitAny({&manager_->stopEvent(), &rxNotEmpty_, &closed_}, -1);
  return hit == 1 ? 1 : 0;
}

int VrConnector::waitForReadFor(int64_t timeoutMs) {
  const int hit = VrEvent::waitAny({&manager_->stopEvent(), &rxNotEmpty_, &closed_}, timeoutMs);
  if (hit == 1) return 1;
  // A timeout gives 0 and a stop or close gives -1, so 0 means something else here than in
  // waitForRead.
  return hit < 0 ? 0 : -1;
}

int VrConnector::polledWaitForConnect() {
  if (isAborted()) return -1;
  const int s = state();
  if (s == kConnConnected) return 1;
  // States 0 to 2 count as still connecting. The result is 1 for connected and -1 when the manager
  // stops or the state is another one.
  if (s >= 0 && s <= 2) return 0;
  return -1;
}

bool VrConnector::isProtocolMatch(const FieldMsg* msg, int32_t code) {
  if (msg == nullptr || msg->getType() != kMsgProtocol) return false;
  // A code of 0 or less accepts a protocol message with whatever code it has.
  return code <= 0 || static_cast<const ProtocolMsg*>(msg)->getCode() == code;
}

bool VrConnector::isProtocolReply(const ProtocolMsg& request, const FieldMsg* reply, int32_t code) {
  if (reply == nullptr || reply->getType() != kMsgProtocolReply) return false;
  const auto* r = static_cast<const ProtocolReplyMsg*>(reply);
  // A code of 0 or more is compared alone; a negative one asks for the reply whose sequence number
  // equals the request's.
  if (code >= 0) return r->getCode() == code;
  return r->getSeq() == request.getSeq();
}

// Run state 2 is set by stop() and 3 by the manager's thread as it ends, so both count as aborted.
bool VrConnector::isAborted() const { return manager_->runState() >= 2; }

void VrConnector::getConnectorInfo(ConnectorInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  info->serialNo = serialNo_;
  info->clientFlag = clientFlag_;
  info->state = state_;
  info->stateTime = stateTime_;
  info->refCount = refCount_;
  // The statistics are copied whole first; the queue figures and rates below would be overwritten
  // if they were set earlier.
  info->rx = rxStats_;
  info->tx = txStats_;
  info->rx.queuedMessages = static_cast<double>(rxQue_.count());
  info->rx.queuedBytes = static_cast<double>(rxQue_.bytes());
  info->tx.queuedMessages = static_cast<double>(txQue_.count());
  info->tx.queuedBytes = static_cast<double>(txQue_.bytes());
  auto tp = [](const NetMsgQue& q, bool inbound, size_t n) {
    double bytes = 0, ms = 0;
    q.getTPStats(inbound, n, &bytes, &ms);
    // Bytes per second: 5000 bytes over 250 ms give 5000 * 1000 / 250 = 20000. Two samples with
    // the same tick give 0 instead of a division by zero.
    return ms == 0 ? 0.0 : bytes * 1000.0 / ms;
  };
  info->rx.tpLast = tp(rxQue_, true, 1);
  info->rx.tpLast10 = tp(rxQue_, true, 10);
  info->tx.tpLast = tp(txQue_, false, 1);
  info->tx.tpLast10 = tp(txQue_, false, 10);
}

void VrConnector::queTick() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  rxQue_.queTick();
  txQue_.queTick();
}

size_t VrConnector::receiveQueueCount() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return rxQue_.count();
}

uint64_t VrConnector::receiveQueueBytes() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return rxQue_.bytes();
}

size_t VrConnector::sendQueueCount() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return txQue_.count();
}

// ---- VrTcpSocket

VrTcpSocket::VrTcpSocket(VrConnectionManager* manager, const ConnectorAddress& address)
    : VrConnector(manager, address.levels),
      host_(address.host),
      port_(address.port),
      connectTimeoutMs_(address.connectTimeoutMs) {}

VrTcpSocket::~VrTcpSocket() {
  // The threads have to end before the descriptor is closed and the members they use are
  // destroyed.
  stopStopStop();
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void VrTcpSocket::joinThreads() {
  // One caller at a time: each returns only once the threads ended. The
  // threads themselves never come here.
  std::lock_guard<std::mutex> joining(joiningMu_);
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::thread> ending;
  {
    // Taken out under joinMu_ and joined outside it: a connect thread that
    // has just reached the peer takes joinMu_ to start the receive and
    // send threads (finding the connection closed, it starts none).
    std::lock_guard<std::mutex> guard(joinMu_);
    for (std::thread* t : {&connectThread_, &rxThread_, &txThread_})
      if (t->joinable() && t->get_id() != self) ending.push_back(std::move(*t));
  }
  for (std::thread& t : ending) t.join();
}

void VrTcpSocket::stopStopStop() {
  VR_TRACE("VrTcpSocket::stopStopStop");
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The state changes before joinThreads runs, so a connect thread that gets through late finds
    // it and starts no further threads. An already closed state is left alone to keep its time.
    if (state_ != kConnClosed) setConnState(kConnClosed);
  }
  const int fd = fd_.load();
  // The shutdown wakes a receive or send blocked in the kernel, and closed_ wakes the threads
  // waiting on events. Without both, the join could wait forever.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  closed_.set();
  joinThreads();
}

void VrTcpSocket::asyncDisconnect(const std::string& reason) {
  VR_TRACE("VrTcpSocket::asyncDisconnect");
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ == kConnDisconnecting || state_ == kConnClosed) return;
    // The in-between state makes a second caller return above, so one reason is logged, and the
    // log is written without holding lock_.
    setConnState(kConnDisconnecting);
    reason_ = reason;
  }
  appendDisconnectLog(reason);
  channelLog("connection " + std::to_string(serialNo_) + " closed: " + reason);
  const int fd = fd_.load();
  // The socket itself is closed when the connection is deleted, after its
  // threads ended: closing it here could hand its number to another file
  // while the receive thread still reads it.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  setConnState(kConnClosed);
}

void VrTcpSocket::startConnect(const std::string& service) {
  std::lock_guard<std::mutex> guard(joinMu_);
  // The name is captured by value, since the caller's string may be gone when the thread runs.
  // Call this once per connection: assigning over a joinable std::thread terminates the program.
  connectThread_ = std::thread([this, service] { connectThread(service); });
}

bool VrTcpSocket::waitForConnect() {
  VR_TRACE("VrTcpSocket::waitForConnect");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Stored at once so that a disconnect from another thread can shut the socket down. The failure
  // returns below leave closing it to the destructor.
  fd_.store(fd);
  // TCP_NODELAY matters because txThread sends header and body separately: otherwise a small body
  // could wait for the acknowledgement of its header.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string ip = hostNameToIP4(host_);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  // A name that could not be resolved comes back unchanged from hostNameToIP4 and ends here.
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return false;
  // Non-blocking for the connect only, so that the wait can notice a stop. The old mode is put
  // back on success: rxThread would take a recv with no data ready for the end of the connection.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return false;
    // The limit starts here, so the time spent on the name lookup is not part of it.
    const uint64_t deadline = channelNowMs() + static_cast<uint64_t>(connectTimeoutMs_);
    for (;;) {
      if (isAborted() || closed_.isSet() || state() >= kConnDisconnecting) return false;
      pollfd p{fd, POLLOUT, 0};
      // Slices of 50 ms bound how long a stop or disconnect goes unnoticed.
      const int r = ::poll(&p, 1, 50);
      if (r > 0) break;
      if (r < 0 && errno != EINTR) return false;
      if (channelNowMs() >= deadline) return false;
    }
    // poll also reports a refused connection as ready; SO_ERROR tells success from failure.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

void VrTcpSocket::connectThread(std::string service) {
  VR_TRACE("VrTcpSocket::connectThread");
  ProtocolMsg request;
  request.finalise();
  if (!waitForConnect()) {
    setConnState(kConnClosed);
    closed_.set();
    return;
  }
  {
    // Holding joinMu_ from the state check to the thread starts leaves two outcomes for a stop:
    // this check sees the closed state, or joinThreads finds both threads.
    std::lock_guard<std::mutex> guard(joinMu_);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ >= kConnDisconnecting) {
      closed_.set();
      return;
    }
    // Set before the send thread starts, as that thread leaves at once when it finds this false.
    rxRunning_ = true;
    rxThread_ = std::thread([this] { rxThread(); });
    txThread_ = std::thread([this] { txThread(); });
  }
  request.setAllPresent();
  request.setCode(10);
  request.setSeq(0);
  request.setStr(0, service);
  request.setNum(0, getCurrentProductId());
  sendFrame(0, kMsgProtocol, request.serialize());
  // On a stop or close this thread adds no reason of its own; the receive thread gives one as it
  // ends.
  if (waitForRead() != 1) return;
  FieldMsg* reply = getMsg();
  if (reply != nullptr && isProtocolReply(request, reply, 11)) {
    // The state changes before the event is set, so a waiter woken by connected_ finds the
    // connection connected.
    setConnState(kConnConnected);
    connected_.set();
    return;
  }
  // When getMsg returned null over a bad body it has already disconnected, and this call then
  // changes nothing.
  asyncDisconnect(std::string("Called from connection initiator because ") +
                  (reply == nullptr ? "No reply received." : "Bad protocol reply."));
}

void VrTcpSocket::rxThread() {
  VR_TRACE("VrTcpSocket::rxThread");
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    rxStats_.threadStarts += 1;
  }
  std::vector<uint8_t> buf(32000);
  FrameSplitter splitter;
  long lastRc = 0;
  int lastErr = 0;
  bool stop = false;
  while (!stop) {
    const ssize_t n = ::recv(fd_.load(), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // 0: the peer closed the connection (or our shutdown); below 0: error.
      lastRc = static_cast<long>(n);
      lastErr = n < 0 ? errno : 0;
      break;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      rxStats_.bytes += static_cast<double>(n);
    }
    size_t off = 0;
    while (off < static_cast<size_t>(n)) {
      // feed says how many bytes it used, so one recv can yield several frames and a frame can
      // span several recv calls. What follows a finished frame goes in on the next turn.
      off += splitter.feed(buf.data() + off, static_cast<size_t>(n) - off);
      if (splitter.failed()) {
        asyncDisconnect(splitter.fault());
        stop = true;
        break;
      }
      if (splitter.ready()) {
        frameReceived(splitter.take());
        // frameReceived may have disconnected over a bad body, a full queue or a soDisconnectMsg;
        // the remaining bytes are then dropped.
        if (state() >= kConnDisconnecting) {
          stop = true;
          break;
        }
      }
    }
  }
  std::string reason = !stop && splitter.midFrame()
                           ? std::string("connection closed by the peer inside a frame")
                           : "Called because rxThread exited with code " + std::to_string(lastRc) + ", subcode " +
                                 std::to_string(lastErr);
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!sendFault_.empty()) reason += "; a send had failed: " + sendFault_;
  }
  // Has no effect when the connection was already disconnecting, so an earlier reason stands.
  asyncDisconnect(reason);
  rxRunning_ = false;
  // Set last, after all received frames are queued, so that readers can still collect them.
  closed_.set();
}

bool VrTcpSocket::sendAll(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    // May send part of the data, hence the loop. MSG_NOSIGNAL turns the signal for a broken
    // connection into an error return.
    const ssize_t r = ::send(fd_.load(), data + done, n - done, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    // Returns straight away so that errno still holds the send's error when txThread reads it.
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
    // Taken after the send, so a slow peer does not block others on lock_.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    txStats_.bytes += static_cast<double>(r);
  }
  return true;
}

void VrTcpSocket::txThread() {
  VR_TRACE("VrTcpSocket::txThread");
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    txStats_.threadStarts += 1;
  }
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      if (!rxRunning_ || state_ >= kConnDisconnecting) break;
      signalQueEvents();
    }
    // Index 2 is txNotEmpty_. Stop and close are listed first and win, so frames still queued at
    // that point are not sent.
    if (VrEvent::waitAny({&manager_->stopEvent(), &closed_, &txNotEmpty_}, -1) != 2) break;
    for (;;) {
      std::unique_ptr<MsgQueNode> node;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (state_ >= kConnDisconnecting) break;
        // The node leaves the queue before it is sent, so the blocking send runs without lock_ and
        // new frames can be queued meanwhile.
        node = txQue_.take();
        signalQueEvents();
      }
      if (!node) break;
      if (!sendAll(node->header, kFrameHeaderSize) ||
          (!node->body.empty() && !sendAll(node->body.data(), node->body.size()))) {
        // A send fails when the connection is gone (the peer closed or
        // reset it): the receive thread says why once it has filed what
        // came before, whichever of the two threads notices first. The
        // send's error goes with that reason; the socket is shut so that
        // the receive thread ends even where only the send failed.
        const int err = errno;
        {
          std::lock_guard<std::recursive_mutex> lock(lock_);
          if (sendFault_.empty()) sendFault_ = std::strerror(err);
        }
        const int fd = fd_.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        return;
      }
      std::lock_guard<std::recursive_mutex> lock(lock_);
      txStats_.messages += 1;
    }
  }
}

// ---- VrConnectionManager

VrConnectionManager::VrConnectionManager() {
  add(std::make_unique<InvalidService>());
}

VrConnectionManager::~VrConnectionManager() {
  // Destroying a std::thread that is still joinable would terminate the program, so it is detached
  // if stop() did not join it.
  if (thread_.joinable()) {
    if (runState_ < 3) stop();
    if (thread_.joinable()) thread_.detach();
  }
  for (VrConnector* c : conns_) delete c;
}

void VrConnectionManager::add(std::unique_ptr<VrService> service) {
  std::string key = service->name();
  // Names are stored in upper case, so Mail and MAIL are one service and the later one replaces
  // the earlier. The unsigned char parameter matters because toupper is undefined for negative
  // values.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
  std::lock_guard<std::recursive_mutex> lock(lock_);
  services_[key] = std::move(service);
}

VrService* VrConnectionManager::findService(const std::string& name) {
  std::string key = name;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = services_.find(key);
  // The manager keeps ownership; the pointer ends when add() replaces the service of that name.
  return it == services_.end() ? nullptr : it->second.get();
}

VrConnector* VrConnectionManager::createClientConnector(const ConnectorAddress* address) {
  VR_TRACE("VrConnectionManager::createClientConnector");
  if (address == nullptr || address->isServer()) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto* conn = new VrTcpSocket(this, *address);
  conn->clientFlag_ = 1;
  // From here run() looks after the connection and deletes it once it is closed and unreferenced.
  conns_.push_back(conn);
  return conn;
}

int VrConnectionManager::connectToService(VrConnector* conn, const std::string& service) {
  VR_TRACE("VrConnectionManager::connectToService");
  // The cast relies on asyncConnect() being true for VrTcpSocket objects alone. The result is 1
  // whatever happens; the outcome shows later through polledWaitForConnect.
  if (conn->asyncConnect()) static_cast<VrTcpSocket*>(conn)->startConnect(service);
  return 1;
}

void VrConnectionManager::releaseConnector(VrConnector* conn, const std::string& reason) {
  VR_TRACE("VrConnectionManager::releaseConnector");
  // The manager's lock guards refCount_ and is taken before the connector's, the same order as in
  // run(); the reverse order could deadlock.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (conn->refCount_ <= 0) return;
  // The last release only disconnects. Deleting is left to run(), and extra releases are ignored
  // above.
  if (--conn->refCount_ == 0) {
    const int s = conn->state();
    if (s != kConnDisconnecting && s != kConnClosed)
      conn->asyncDisconnect("Called from releaseConnector: " + reason);
  }
}

size_t VrConnectionManager::getConnectorCount() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return conns_.size();
}

bool VrConnectionManager::hasConnector(const VrConnector* conn) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Compares addresses without touching the object, so it also works for a pointer whose
  // connection has been deleted.
  return std::find(conns_.begin(), conns_.end(), conn) != conns_.end();
}

void VrConnectionManager::start() {
  if (thread_.joinable()) return;
  // Running from here on: a stop that comes before the thread's first step
  // must not be undone by it.
  int created = 0;
  runState_.compare_exchange_strong(created, 1);
  thread_ = std::thread([this] { run(); });
}

void VrConnectionManager::run() {
  VR_TRACE("VrConnectionManager::run");
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      // Ends once a stop was asked for and no connection is left. One that is still referenced is
      // not deleted below and keeps the loop going.
      if (conns_.empty() && runState_ >= 2) break;
    }
    // During a stop the event is already set, so a plain sleep keeps the loop from spinning.
    if (runState_ < 2)
      VrEvent::waitAny({&stopEvent_}, 250);
    else
      sleepMs(50);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const bool stopping = runState_ >= 2;
    for (auto it = conns_.begin(); it != conns_.end();) {
      VrConnector* c = *it;
      c->queTick();
      if (c->refCount_ <= 0) {
        const int s = c->state();
        if (s != kConnDisconnecting && s != kConnClosed)
          c->asyncDisconnect(
              "Called because connection reference count reached 0 and not already "
              "closed/disconnecting");
        // s is the state from before the disconnect above, so a connection closed in this pass is
        // deleted in a later one. The grace period is skipped during a stop.
        if (s == kConnClosed && (stopping || channelNowMs() - c->stateTimeMs() > kClosedGraceMs)) {
          it = conns_.erase(it);
          delete c;
          continue;
        }
      }
      ++it;
    }
  }
  runState_ = 3;
}

int VrConnectionManager::stop() {
  VR_TRACE("VrConnectionManager::stop");
  if (runState_ < 2) runState_ = 2;
  // Allows up to about 5 seconds for connections to be released and deleted before the rest are
  // closed by force.
  for (int i = 0; i < 50 && getConnectorCount() > 0; ++i) {
    stopEvent_.set();
    sleepMs(100);
  }
  stopEvent_.set();
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (VrConnector* c : conns_) c->stopStopStop();
  }
  // Waits up to about 5 seconds more for run(). The result is 0 when it has not ended, for example
  // because a connection is still referenced, and the manager must then not be deleted.
  for (int i = 0; i < 50 && runState_ != 3; ++i) sleepMs(100);
  if (runState_ != 3) return 0;
  if (thread_.joinable()) thread_.join();
  return 1;
}

// ---- VrNetComUsers

namespace {
std::mutex g_usersMu;
int g_users = 0;
VrConnectionManager* g_manager = nullptr;
}  // namespace

bool VrNetComUsers::acquire() {
  std::lock_guard<std::mutex> lock(g_usersMu);
  ++g_users;
  if (g_manager == nullptr) {
    // The first user creates the manager and starts its thread; later users share it.
    g_manager = new VrConnectionManager();
    g_manager->start();
  }
  return true;
}

void VrNetComUsers::release() {
  std::unique_lock<std::mutex> lock(g_usersMu);
  if (g_users <= 0) {
    // Unlocked first because the mutex is not recursive: an error handler that came back into this
    // class would block on it.
    lock.unlock();
    setErrorSourceFile("vrnetcom");
    errorHandlerBase(2005, 0, "VrNetComUsers::release below zero", false);
    return;
  }
  if (--g_users == 0 && g_manager != nullptr) {
    // The mutex stays held while stop() waits, so acquire() and manager() block for that time. On
    // failure the manager is kept, since its thread may still be using it.
    if (g_manager->stop() == 1) {
      delete g_manager;
      g_manager = nullptr;
    }
  }
}

VrConnectionManager* VrNetComUsers::manager() {
  std::lock_guard<std::mutex> lock(g_usersMu);
  // Null before the first acquire and after a last release whose stop succeeded.
  return g_manager;
}

// ---- helpers

std::string hostNameToIP4(const std::string& name) {
  VR_TRACE("hostNameToIP4");
  if (std::count(name.begin(), name.end(), '.') == 3) return name;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return name;
  std::string out = name;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    const auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
    char buf[32];
    // The address bytes lie in network order, so printing them from first to last is right on
    // every machine. The first IPv4 result is used.
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    out = buf;
    break;
  }
  ::freeaddrinfo(res);
  return out;
}

void appendDisconnectLog(const std::string& reason) {
  // Never created here; never written through a link or waited on as a
  // pipe another user of the data folder put at the name.
  const int fd = openBeneath("adisconn.log", O_WRONLY | O_APPEND | O_CLOEXEC);
  // Without an existing log file the line is dropped and the disconnect goes on.
  if (fd < 0) return;
  std::string host, user;
  if (const char* v = std::getenv("COMPUTERNAME")) {
    host = v;
  } else {
    char buf[256] = {};
    // The last byte stays zero, since a truncated name need not be terminated.
    if (::gethostname(buf, sizeof buf - 1) == 0) host = buf;
  }
  if (const char* v = std::getenv("USERNAME")) {
    user = v;
  } else {
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
      user = found->pw_name;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%m/%d/%Y %H:%M:%S", &tm);
  const std::string line =
      "CLIENT," + host + "," + user + "," + when + ",asyncDisconnect::" + reason + "\r\n";
  // The line goes out in a single write in append mode, so that each entry is placed at the end of
  // the file.
  const ssize_t w = ::write(fd, line.data(), line.size());
  (void)w;
  ::close(fd);
}

}  // namespace vr
