/*
 * Carries serialized objects over a director connection in numbered channels, and lets the
 * channel's own classes read and write themselves. create starts a receive thread, which decodes
 * incoming objects and, under the map's lock, queues them for their channel or passes them to the
 * channel's bee. Other threads take queued objects with getMsg or turn a channel over with
 * attachBee. queuedBytes_ and the connection's held-byte count follow the queues and bound what
 * may wait unread. stopRun lets the connection go; conn_ keeps its value after that, so released_
 * tells whether it may still be used.
 */
#include "channel/vrchannel.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <ostream>

#include "channel/vrchanbase.h"
#include "channel/vrnetcom.h"
#include "core/vrerr.h"
#include "core/vrmainpost.h"
#include "core/vrtrace.h"
#include "core/vrworkerbee.h"
#include "core/vrdbhooks.h"

namespace vr {

VrObject* readOwnedObject(VrArchive& ar, const VrRuntimeClass* requested) {
  VrObject* o = ar.ReadObject(requested);
  if (o != nullptr && !ar.DisownLastRead(o))
    throw VrArchiveException(VrArchiveException::badIndex, "an owned object referenced twice");
  return o;
}

// ---- classes

VR_IMPLEMENT_SERIAL(NullMsg, VrObject, 1)
VR_IMPLEMENT_SERIAL(ChannelLongObj, VrObject, 1)
VR_IMPLEMENT_SERIAL(ChannelTextObj, VrObject, 1)
VR_IMPLEMENT_SERIAL(GenericChannelMsg, VrObject, 1)
VR_IMPLEMENT_SERIAL(CmdLineObj, VrObject, 0)
VR_IMPLEMENT_SERIAL(ChannelServiceProc, VrObject, 1)

void NullMsg::Serialize(VrArchive&) {}

void ChannelLongObj::Serialize(VrArchive& ar) {
  if (ar.IsStoring())
    ar << m_long;
  else
    ar >> m_long;
}

void ChannelLongObj::Dump(std::ostream& dc) const { dc << "a ChannelLongObj m_long=" << m_long; }

void ChannelTextObj::Serialize(VrArchive& ar) {
  if (ar.IsStoring())
    ar << m_text;
  else
    ar >> m_text;
}

void ChannelTextObj::Dump(std::ostream& dc) const { dc << "a ChannelTextObj m_text=" << m_text; }

GenericChannelMsg::GenericChannelMsg() {
  for (VrObject*& o : objects) o = new ChannelLongObj(0);
}

GenericChannelMsg::~GenericChannelMsg() {
  for (VrObject*& o : objects) {
    delete o;
    o = nullptr;
  }
}

void GenericChannelMsg::setObject(int i, VrObject* object) {
  // Setting the object a slot already holds must not delete it, or the slot would keep a dangling
  // pointer. The message owns whatever is passed in, and i has to be 0 to 7.
  if (objects[i] != object) delete objects[i];
  objects[i] = object;
}

void GenericChannelMsg::Serialize(VrArchive& ar) {
  VR_TRACE("GenericChannelMsg::Serialize");
  if (ar.IsStoring()) {
    ar << type;
    for (int i = 0; i < 8; ++i) {
      ar << values[i] << texts[i];
      ar.WriteObject(objects[i]);
    }
    return;
  }
  ar >> type;
  for (int i = 0; i < 8; ++i) {
    ar >> values[i] >> texts[i];
    // setObject frees what the slot held, such as the constructor's zero. If the read throws at
    // slot i, earlier slots hold new objects and the rest their old ones, so the destructor still
    // frees each once.
    setObject(i, readOwnedObject(ar, nullptr));
  }
}

namespace {

// The framework's string hash and its 17 buckets.
uint32_t stringBucket(const std::string& key) {
  uint32_t h = 0;
  for (char c : key) {
    if (c == 0) break;
    // Multiplies by 33 and adds the character, wrapping at 32 bits: "ab" gives 97 * 33 + 98 =
    // 3299, and 3299 % 17 is bucket 1. The cast through signed char makes bytes from 0x80 up count
    // as negative even where plain char is unsigned; otherwise such keys could change buckets.
    h = (h << 5) + h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  return h % 17;
}

}  // namespace

void CmdLineObj::setAt(const std::string& key, const std::string& value) {
  for (auto& e : entries_)
    if (e.first == key) {
      e.second = value;
      return;
    }
  entries_.emplace_back(key, value);
}

bool CmdLineObj::lookup(const std::string& key, std::string* value) const {
  for (const auto& e : entries_)
    if (e.first == key) {
      if (value != nullptr) *value = e.second;
      return true;
    }
  return false;
}

std::vector<std::pair<std::string, std::string>> CmdLineObj::orderedEntries() const {
  // Buckets in order; within a bucket the newest entry first (new entries
  // go to the head of their bucket's chain).
  std::vector<std::pair<std::string, std::string>> out;
  // With "a", "r" and "ab" added in that order, "ab" comes first from bucket 1, then "r" and "a"
  // from bucket 12, where "r" is the newer.
  for (uint32_t b = 0; b < 17; ++b)
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (stringBucket(it->first) == b) out.push_back(*it);
  return out;
}

void CmdLineObj::Serialize(VrArchive& ar) {
  VR_TRACE("CmdLineObj::Serialize");
  if (ar.IsStoring()) {
    const auto ordered = orderedEntries();
    ar.WriteCount(static_cast<uint32_t>(ordered.size()));
    for (const auto& e : ordered) ar << e.first << e.second;
    return;
  }
  const uint32_t count = ar.ReadCount();
  // Loading merges: entries already here stay, and a key that is read again takes the later value.
  for (uint32_t i = 0; i < count; ++i) {
    std::string k, v;
    ar >> k >> v;
    setAt(k, v);
  }
}

void ChannelServiceProc::Serialize(VrArchive&) {}

void ChannelServiceProc::handle(VrObject*) {}

void ChannelServiceProc::answer(VrObject* answer) {
  if (owner != nullptr)
    owner->sendAnswer(channelNo, answer);
  else
    delete answer;
}

// ---- the director's commands, on the main thread

void directorTerminate() {
  VR_TRACE("directorTerminate");
  // The hooks run while the database is still open, and the locks are let go only once it is
  // closed.
  runEndingHooks();
  dbCloseDatabase(true);
  releaseGlobalLocks();
  endProcess(666);
}

void directorTransTimeout() {
  VR_TRACE("directorTransTimeout");
  setErrorSourceFile("vrchannel");
  errorHandlerBase(5220, 0, "", true);
}

// ---- endpoint

ChannelClientEndpoint::ChannelClientEndpoint() = default;

ChannelClientEndpoint::~ChannelClientEndpoint() {
  stopRun();
  uint64_t held = 0;
  for (auto& [ch, q] : map_.queues)
    for (auto& item : q.items) held += item.second;
  queuedBytes_ -= held;
}

int ChannelClientEndpoint::create(VrConnector* conn) {
  VR_TRACE("ChannelClientEndpoint::create");
  if (conn == nullptr) {
    channelLog("endpoint created without a connection");
    return 0;
  }
  // A receive thread that has finished stays joinable until stopRun joins it, so after a lost
  // connection stopRun has to come before create can succeed.
  if (thread_.joinable()) return 0;  // attached already
  // A stopped endpoint starts afresh: nothing of the old connection stays.
  {
    std::lock_guard<std::mutex> lock(map_.lock);
    map_.queues.clear();
    map_.nextChannel = 0;
  }
  queuedBytes_ = 0;
  stopping_ = false;
  released_ = false;
  // Set before the thread starts, because run reads conn_ and stopping_ at once.
  conn_ = conn;
  hive_ = std::make_unique<VrBeeHive>();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // The connection is forgotten without being released, so on failure its reference stays with
    // the caller.
    conn_ = nullptr;
    hive_.reset();
    return 0;
  }
  return 1;
}

void ChannelClientEndpoint::stopRun() {
  VR_TRACE("ChannelClientEndpoint::stopRun");
  // Raised before the connection's closed event, so that run, on leaving its loop, does not take
  // the stop for a lost connection.
  stopping_ = true;
  if (conn_ != nullptr && !released_) conn_->closedEvent().set();
  // The receive thread ends before the connection is released: once its
  // count is 0 the manager may delete it.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // exchange lets one call release the connection however often stopRun runs; the destructor calls
  // it again. The queued bytes leave the connection's count here, but the objects stay readable
  // through getMsg, and released_ keeps their bytes from being subtracted from the connection
  // twice.
  if (conn_ != nullptr && !released_.exchange(true)) {
    conn_->addHeldBytes(-static_cast<int64_t>(queuedBytes_.load()));
    if (VrConnectionManager* m = conn_->manager())
      m->releaseConnector(conn_, "stopRun of ChannelClientEndPoint");
  }
  hive_.reset();
}

std::string ChannelClientEndpoint::connectionFault() const {
  if (conn_ == nullptr || released_) return std::string();
  return conn_->lastReason();
}

bool ChannelClientEndpoint::connectionClosed() const {
  return conn_ == nullptr || released_ || conn_->state() >= kConnDisconnecting;
}

int32_t ChannelClientEndpoint::openChannel(uint32_t channel, ChannelServiceProc* proc) {
  VR_TRACE("ChannelClientEndpoint::openChannel");
  std::unique_ptr<ChannelServiceProc> owned(proc);
  if (conn_ == nullptr || released_) return -1;
  {
    std::lock_guard<std::mutex> lock(map_.lock);
    // The counter starts at 0, so three calls with channel 0 on a fresh endpoint open channels 0,
    // 1 and 2. The queue is made before the open message goes out, since an answer may come at
    // once and fileObject drops objects whose channel has no queue.
    if (channel == 0) channel = map_.nextChannel++;
    map_.queues.try_emplace(channel);
  }
  conn_->sendProtocolMsg(1, kChanOpen, static_cast<int32_t>(channel), nullptr, owned.release());
  return static_cast<int32_t>(channel);
}

// Only the peer is told: the queue stays, so objects that have arrived can still be read and later
// ones are still filed.
void ChannelClientEndpoint::closeChannel(uint32_t channel) {
  if (conn_ == nullptr || released_) return;
  conn_->sendProtocolMsg(1, kChanClose, static_cast<int32_t>(channel), nullptr);
}

void ChannelClientEndpoint::sendOnChannel(uint32_t channel, VrObject* object) {
  std::unique_ptr<VrObject> owned(object);
  if (conn_ == nullptr || released_) return;
  conn_->sendProtocolMsg(1, kChanObject, static_cast<int32_t>(channel), nullptr, owned.release());
}

void ChannelClientEndpoint::sendFiller(uint32_t count) {
  if (conn_ == nullptr || released_) return;
  conn_->sendFillerMsg(count);
}

void ChannelClientEndpoint::drainSends(int64_t limitMs) {
  if (conn_ == nullptr || released_) return;
  // Reads the real clock and not channelNowMs: with a test clock that stands still the loop might
  // never reach its limit.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (conn_->state() == kConnConnected && !conn_->allSent() &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void ChannelClientEndpoint::sendProtocol(int32_t code, int32_t num0, const char* text0,
                                         VrObject* obj0) {
  std::unique_ptr<VrObject> owned(obj0);
  if (conn_ == nullptr || released_) return;
  conn_->sendProtocolMsg(1, code, num0, text0, owned.release());
}

VrObject* ChannelClientEndpoint::getMsg(uint32_t channel) {
  ChannelMsgFilter all;
  return getMsgFiltered(channel, all);
}

VrObject* ChannelClientEndpoint::getMsgFiltered(uint32_t channel, ChannelMsgFilter& filter) {
  VR_TRACE("ChannelClientEndpoint::getMsgFiltered");
  // The filter runs with the map's lock held, so isMatch must not call back into methods that take
  // it, such as getMsg; the mutex is not recursive. Objects it turns down keep their place in the
  // queue.
  std::lock_guard<std::mutex> lock(map_.lock);
  auto it = map_.queues.find(channel);
  if (it == map_.queues.end()) return nullptr;
  auto& items = it->second.items;
  for (auto q = items.begin(); q != items.end(); ++q) {
    if (!filter.isMatch(q->first.get())) continue;
    VrObject* out = q->first.release();
    const size_t bytes = q->second;
    items.erase(q);
    queuedBytes_ -= bytes;
    if (!released_ && conn_ != nullptr) conn_->addHeldBytes(-static_cast<int64_t>(bytes));
    return out;
  }
  return nullptr;
}

int ChannelClientEndpoint::attachBee(uint32_t channel, uint32_t beeId) {
  VR_TRACE("ChannelClientEndpoint::attachBee");
  // Held over the whole hand-over, so the receive thread cannot slip a newer object to the bee
  // ahead of the queued ones. beeId has to be nonzero, as fileObject reads 0 as no bee.
  std::lock_guard<std::mutex> lock(map_.lock);
  auto it = map_.queues.find(channel);
  if (it == map_.queues.end()) return 0;
  it->second.bee = beeId;
  while (!it->second.items.empty()) {
    auto item = std::move(it->second.items.front());
    it->second.items.pop_front();
    queuedBytes_ -= item.second;
    if (!released_ && conn_ != nullptr) conn_->addHeldBytes(-static_cast<int64_t>(item.second));
    VrBeeManager::instance().sendObjToBee(beeId, std::move(item.first));
  }
  return 1;
}

void ChannelClientEndpoint::fileObject(uint32_t channel, std::unique_ptr<VrObject> object,
                                       size_t bytes) {
  std::lock_guard<std::mutex> lock(map_.lock);
  auto it = map_.queues.find(channel);
  if (it == map_.queues.end()) {
    channelLog("channel " + std::to_string(channel) + ": not open here, " +
               object->GetRuntimeClass()->className + " dropped");
    return;
  }
  if (it->second.bee != 0) {
    VrBeeManager::instance().sendObjToBee(it->second.bee, std::move(object));
    return;
  }
  // Only objects that wait here count, by their wire size; those given to a bee do not. The object
  // that passes the limit stays queued, and a total exactly at the limit is still accepted.
  it->second.items.emplace_back(std::move(object), bytes);
  queuedBytes_ += bytes;
  conn_->addHeldBytes(static_cast<int64_t>(bytes));
  if (queuedBytes_.load() + conn_->receiveQueueBytes() > kMaxUnreadBytes)
    conn_->asyncDisconnect("more than 64 MiB received and not yet read");
}

void ChannelClientEndpoint::run() {
  VR_TRACE("ChannelClientEndpoint::run");
  std::snprintf(threadDiag().threadName, sizeof threadDiag().threadName, "ChnlClEnd");
  while (conn_ != nullptr && !stopping_ && conn_->waitForRead() == 1) {
    FieldMsg* msg = conn_->getMsg();
    if (msg == nullptr) continue;
    if (VrConnector::isProtocolMatch(msg, kChanObject)) {
      auto* pm = static_cast<ProtocolMsg*>(msg);
      const uint32_t channel = static_cast<uint32_t>(pm->getNum(0));
      const uint32_t bytes = pm->getMemLength(0);
      std::unique_ptr<VrObject> object;
      // A block that cannot be decoded costs only that object, and the loop goes on with the next
      // message. An empty block gives null and is not filed.
      try {
        object.reset(pm->getMem(0));
      } catch (const VrArchiveException& e) {
        channelLog("channel " + std::to_string(channel) + ": object of " + std::to_string(bytes) +
                   " bytes dropped: " + e.what());
        continue;
      }
      if (object) fileObject(channel, std::move(object), bytes);
    } else if (VrConnector::isProtocolMatch(msg, kChanTerminate)) {
      channelLog("director: terminate (7100)");
      // The flag is used by this thread alone, so a plain bool will do; a command that the
      // director repeats is posted once.
      if (!terminatePosted_) postToMainThread(directorTerminate);
      terminatePosted_ = true;
    } else if (VrConnector::isProtocolMatch(msg, kChanTransTimeout)) {
      channelLog("director: transaction time-out (7101)");
      if (!timeoutPosted_) postToMainThread(directorTransTimeout);
      timeoutPosted_ = true;
    }
  }
  // Everything that arrived before the close is filed by now.
  receiveEnded_ = true;
  // Comes after receiveEnded_ is set, so an override of onConnectionLost already finds the queues
  // complete.
  if (!stopping_) onConnectionLost();
}

}  // namespace vr
