/*
 * Runs worker objects, the bees, on detached threads and passes objects to and from them through
 * queues. A hive hands a bee to the one manager, which starts its thread and enters it in the
 * maps; WorkerBee_ThreadMain runs it and reports back through notifyRunFinished, which may delete
 * it. The map mutex guards the maps, the queues and the bees' lifetime, and it is taken again by
 * nested calls on the same thread. Bees that are not multi-threaded also share the serial run
 * lock, so one of them runs at a time. Where both locks are needed, the serial run lock comes
 * first.
 */
#include "core/vrworkerbee.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/vrerr.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

uint32_t realTickCount() {
  using namespace std::chrono;
  // Keeps the low 32 bits of the milliseconds, so the count wraps after about 49.7 days. Intervals
  // must be taken as unsigned 32-bit differences: from 4294967290 to 10 is 16.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::atomic<BeeTickSource> tickSource{nullptr};

bool startRealThread(std::function<void()> fn) {
  try {
    // Nobody joins a detached thread; its end is known only through notifyRunFinished. A thread
    // that cannot be started throws, and the false returned here lets addBee dispose of the bee.
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void reportCorrupt(const char* text) {
  setErrorSourceFile("vrworkerbee");
  errorHandlerBase(kDataCorrupt, 0, text, true);
}

// Holds the manager's map mutex for a scope.
class MapLock {
 public:
  explicit MapLock(VrBeeManager& m) : m_(m) { m_.lockMaps(); }
  ~MapLock() { m_.unlockMaps(); }
  MapLock(const MapLock&) = delete;
  MapLock& operator=(const MapLock&) = delete;

 private:
  VrBeeManager& m_;
};

}  // namespace

void setBeeTickSource(BeeTickSource source) { tickSource.store(source); }

uint32_t beeTickCount() {
  // Loaded once, so that a concurrent setBeeTickSource cannot change the pointer between the test
  // and the call.
  BeeTickSource s = tickSource.load();
  return s != nullptr ? s() : realTickCount();
}

// ---------------------------------------------------------------------------
// VrWorkerBee

VR_IMPLEMENT_SERIAL(VrWorkerBee, VrObject, 1)
VR_IMPLEMENT_SERIAL(VrWorkerBeeMT, VrWorkerBee, 1)

VrWorkerBee::VrWorkerBee() {
  VR_TRACE("VrWorkerBee::VrWorkerBee");
  // The events are plain members here; creating them cannot fail.
}

VrWorkerBee::~VrWorkerBee() {
  VR_TRACE("VrWorkerBee::~VrWorkerBee");
  // Comes first, while beeId_ still tells beginChangeQueue whether the map mutex is needed.
  flushQues();
  setEvent(kDataEvent);
  setEvent(kOutputEvent);
  setEvent(kStopEvent);
  thread_ = false;
  manager_ = nullptr;
  owner_ = nullptr;
}

void VrWorkerBee::setEvent(EventId id) {
  {
    std::lock_guard l(eventMu_);
    events_[id] = true;
    // The first of the waited-for events to be set ends the wait, as with a
    // wait for several events: what is set after it does not change the
    // answer.
    if (waiting_ && waitResult_ < 0) {
      if (id == waitFirst_) waitResult_ = 0;
      else if (id == waitSecond_) waitResult_ = 1;
    }
  }
  eventCv_.notify_all();
}

void VrWorkerBee::resetEvent(EventId id) {
  std::lock_guard l(eventMu_);
  events_[id] = false;
}

bool VrWorkerBee::eventSet(EventId id) const {
  std::lock_guard l(eventMu_);
  return events_[id];
}

// Returns 0 for first, 1 for second and -1 on timeout; when both are already set, first wins. The
// wait is recorded in single fields, so only one thread at a time may wait on a bee.
int VrWorkerBee::waitAnyEvent(EventId first, EventId second, uint32_t timeoutMs) {
  std::unique_lock l(eventMu_);
  if (events_[first]) return 0;
  if (events_[second]) return 1;
  waiting_ = true;
  waitFirst_ = first;
  waitSecond_ = second;
  waitResult_ = -1;
  // Tests the recorded result and not the event flags: checkDataEvent may clear an event again
  // before this thread wakes, and the wake-up would then be lost.
  auto fired = [this] { return waitResult_ >= 0; };
  if (timeoutMs == kBeeWaitInfinite) {
    eventCv_.wait(l, fired);
  } else {
    eventCv_.wait_for(l, std::chrono::milliseconds(timeoutMs), fired);
  }
  int result = waitResult_;
  waiting_ = false;
  waitFirst_ = waitSecond_ = -1;
  return result;
}

bool VrWorkerBee::dataEventSet() const { return eventSet(kDataEvent); }
bool VrWorkerBee::stopEventSet() const { return eventSet(kStopEvent); }

bool VrWorkerBee::hasThread() const {
  VrBeeManager& m = VrBeeManager::instance();
  MapLock l(m);
  return thread_;
}

void VrWorkerBee::beginChangeQueue() {
  VR_TRACE("VrWorkerBee::beginChangeQueue");
  // The manager field itself is guarded by the map mutex, and every bee
  // belongs to the one manager: take it whenever the bee was ever started.
  if (beeId_ != 0) VrBeeManager::instance().lockMaps();
}

void VrWorkerBee::endChangeQueue() {
  VR_TRACE("VrWorkerBee::endChangeQueue");
  if (beeId_ != 0) VrBeeManager::instance().unlockMaps();
}

std::unique_ptr<VrBeeObject> VrWorkerBee::getObj() {
  VR_TRACE("VrWorkerBee::getObj");
  std::unique_ptr<VrBeeObject> object;
  beginChangeQueue();
  if (!inQueue_.empty()) {
    // The event is cleared even when more objects remain. With two queued, one is left behind a
    // cleared event until checkDataEvent, which waitForObjEx calls first, sets it again.
    resetEvent(kDataEvent);
    object = std::move(inQueue_.front());
    inQueue_.pop_front();
  }
  endChangeQueue();
  return object;
}

void VrWorkerBee::putOutput(std::unique_ptr<VrBeeObject> object) {
  VR_TRACE("VrWorkerBee::putOutput");
  if (!object) return;
  beginChangeQueue();
  outQueue_.push_back(std::move(object));
  endChangeQueue();
  checkDataEvent();
}

bool VrWorkerBee::isAborted() const {
  VR_TRACE("VrWorkerBee::isAborted");
  return eventSet(kAbortEvent);
}

void VrWorkerBee::flushQues() {
  VR_TRACE("VrWorkerBee::flushQues");
  resetEvent(kDataEvent);
  resetEvent(kOutputEvent);
  beginChangeQueue();
  // The queues are swapped into locals so that the objects are destroyed after this call has given
  // up its hold on the map mutex. A caller such as removeBee still has its own hold.
  std::deque<std::unique_ptr<VrBeeObject>> out;
  std::deque<std::unique_ptr<VrBeeObject>> in;
  out.swap(outQueue_);
  in.swap(inQueue_);
  endChangeQueue();
  while (!out.empty()) out.pop_front();
  while (!in.empty()) in.pop_front();
}

void VrWorkerBee::checkDataEvent() {
  VR_TRACE("VrWorkerBee::checkDataEvent");
  // After an abort the events are set whatever the queues hold, so that a later wait on any of
  // them ends at once.
  if (isAborted()) {
    setEvent(kDataEvent);
    setEvent(kOutputEvent);
    setEvent(kStopEvent);
    return;
  }
  // The queue sizes are read under the map mutex (a sender appends under it
  // and then calls this), so no wake-up is lost.
  beginChangeQueue();
  bool haveOut = !outQueue_.empty();
  bool haveIn = !inQueue_.empty();
  resetEvent(kOutputEvent);
  resetEvent(kDataEvent);
  if (haveOut) setEvent(kOutputEvent);
  if (haveIn) setEvent(kDataEvent);
  endChangeQueue();
}

void VrWorkerBee::yield(bool force) {
  VR_TRACE("VrWorkerBee::yield");
  // The notification goes out before the interval test, so a yield that returns early still
  // delivers it.
  if (notifyPending_ && owner_ != nullptr) {
    owner_->postBeeMessage(kBeeNotifyMessage, beeId_, 0);
  }
  notifyPending_ = false;
  uint32_t now = beeTickCount();
  if (!force && now - lastYield_ <= yieldInterval) return;
  if (!isMultiThreaded()) {
    VrBeeManager& m = VrBeeManager::instance();
    // Letting go of the serial run lock gives another serial bee its turn. A caller must not hold
    // the map mutex here: a bee that is finishing holds the serial lock while it waits for that
    // mutex, and both would block.
    m.unlockSerialRun();
    m.lockSerialRun();
  } else {
    std::this_thread::yield();
  }
  // Read again after the lock is regained, so that time spent waiting for the turn does not count
  // towards the next interval.
  lastYield_ = beeTickCount();
}

// True does not promise an object: once the bee is aborted, checkDataEvent sets the data event
// even for an empty queue, and getObj then returns null. An abort that arrives during the wait
// gives false, because abortBee sets the abort event first.
bool VrWorkerBeeMT::waitForObjEx(uint32_t timeoutMs) {
  VR_TRACE("VrWorkerBeeMT::waitForObjEx");
  checkDataEvent();
  return waitAnyEvent(kDataEvent, kAbortEvent, timeoutMs) == 0;
}

int WorkerBee_ThreadMain(VrWorkerBee* bee) {
  VR_TRACE("WorkerBee_ThreadMain");
  if (bee == nullptr) return 1;
  VrBeeManager& m = VrBeeManager::instance();
  // A started thread waits here until addBee has put the bee into the maps
  // (the thread is created "suspended" in effect).
  m.lockMaps();
  m.unlockMaps();
  // The bee is still alive here without the mutex: addBee set thread_ before releasing it, and
  // abortBee removes a bee only when thread_ is false.
  setThreadName(bee->getName().c_str());
  if (bee->isMultiThreaded()) {
    bee->lastYield_ = beeTickCount();
    bee->run();
    m.notifyRunFinished(bee);  // may delete the bee
    return 0;
  }
  m.lockSerialRun();
  bee->lastYield_ = beeTickCount();
  // A serial bee can wait long for its turn; one aborted meanwhile is not run but still goes
  // through notifyRunFinished, which cleans it up.
  if (!bee->isAborted()) bee->run();
  m.notifyRunFinished(bee);  // may delete the bee
  m.unlockSerialRun();
  return 0;
}

// ---------------------------------------------------------------------------
// VrBeeManager

VrBeeManager& VrBeeManager::instance() {
  // Never destroyed: detached bee threads may still run at process exit.
  static VrBeeManager* manager = new VrBeeManager();
  return *manager;
}

VrBeeManager::VrBeeManager() : starter_(startRealThread) {}

VrBeeManager::~VrBeeManager() {
  VR_TRACE("VrBeeManager::~VrBeeManager");
  MapLock l(*this);
  for (auto& [id, rec] : hives_) {
    // Tells a hive that outlives the manager not to unregister itself in its destructor.
    if (rec->hive != nullptr) rec->hive->registered_ = false;
  }
  hives_.clear();
}

void VrBeeManager::setThreadStarter(ThreadStarter starter) {
  MapLock l(*this);
  // An empty starter restores the real threads. The change is made under the map mutex because
  // addBee calls the starter while holding it.
  starter_ = starter ? std::move(starter) : ThreadStarter(startRealThread);
}

void VrBeeManager::lockMaps() {
  maps_.lock();
  // The depth is changed only while the mutex is held: raised after locking, lowered before
  // unlocking.
  ++mapDepth_;
}

void VrBeeManager::unlockMaps() {
  --mapDepth_;
  maps_.unlock();
}

void VrBeeManager::lockSerialRun() {
  VR_TRACE("VrBeeManager::lockSerialRun");
  serialRun_.lock();
  ++serialRunDepth_;
}

void VrBeeManager::unlockSerialRun() {
  VR_TRACE("VrBeeManager::unlockSerialRun");
  // An unlock without a matching lock is ignored.
  if (serialRunDepth_ > 0) {
    --serialRunDepth_;
    serialRun_.unlock();
  }
}

size_t VrBeeManager::beeCount() {
  MapLock l(*this);
  return bees_.size();
}

size_t VrBeeManager::hiveCount() {
  MapLock l(*this);
  return hives_.size();
}

void VrBeeManager::registerBeeHive(VrBeeHive* hive) {
  VR_TRACE("VrBeeManager::registerBeeHive");
  if (hive == nullptr) return;
  MapLock l(*this);
  hive->hiveId_ = nextHiveId_++;
  auto* rec = new VrBeeHiveRec;
  rec->hiveId = hive->hiveId_;
  rec->hive = hive;
  hives_[rec->hiveId] = rec;
  hive->registered_ = true;
}

void VrBeeManager::unregisterBeeHive(VrBeeHive* hive) {
  VR_TRACE("VrBeeManager::unregisterBeeHive");
  if (hive == nullptr) return;
  MapLock l(*this);
  // Bees without a thread are deleted here. Running ones are only told to stop and may outlive the
  // hive; they leave the bee map in notifyRunFinished, so the hive record can go now.
  abortAllBees(static_cast<int32_t>(hive->hiveId_), true);
  auto it = hives_.find(hive->hiveId_);
  if (it != hives_.end()) {
    delete it->second;
    hives_.erase(it);
  }
  hive->registered_ = false;
}

// Takes no lock: the caller must hold the map mutex, and keep it for as long as it uses the
// pointer, since a finishing bee is deleted under it.
VrWorkerBee* VrBeeManager::getBee(uint32_t beeId) {
  auto it = bees_.find(beeId);
  return it == bees_.end() ? nullptr : it->second;
}

VrBeeHiveRec* VrBeeManager::getHiveRec(uint32_t hiveId, bool quiet) {
  VR_TRACE("VrBeeManager::getHiveRec");
  auto it = hives_.find(hiveId);
  if (it != hives_.end()) return it->second;
  if (!quiet) reportCorrupt("");
  return nullptr;
}

void VrBeeManager::addBeeToHiveMap(uint32_t hiveId, uint32_t beeId) {
  VR_TRACE("VrBeeManager::addBeeToHiveMap");
  VrBeeHiveRec* rec = getHiveRec(hiveId, true);
  if (rec != nullptr) rec->beeIds.insert(beeId);
}

// Takes ownership of the bee in every case where both pointers are given. The caller should go on
// with the returned id: the thread may finish and delete the bee before the caller looks at its
// pointer again. 0 means no bee was started.
uint32_t VrBeeManager::addBee(VrBeeHive* hive, VrWorkerBee* bee) {
  VR_TRACE("VrBeeManager::addBee");
  if (hive == nullptr || bee == nullptr) return 0;
  MapLock l(*this);
  bee->beeId_ = nextBeeId_++;
  bee->hiveId_ = hive->hiveId_;
  bee->manager_ = this;
  bool started = starter_([bee] { WorkerBee_ThreadMain(bee); });
  if (!started) {
    // Nothing will ever run or delete this bee, and the caller gave it to
    // the pool: delete it and answer "no bee".
    bee->manager_ = nullptr;
    // With id 0 the destructor's flushQues treats the bee as never started and leaves the map
    // mutex alone. The number itself is used up.
    bee->beeId_ = 0;
    delete bee;
    return 0;
  }
  // The new thread waits for the map mutex until this call returns.
  bees_[bee->beeId_] = bee;
  addBeeToHiveMap(bee->hiveId_, bee->beeId_);
  bee->thread_ = true;
  // The id is read before MapLock releases the mutex, while the new thread cannot yet run or
  // delete the bee.
  return bee->beeId_;
}

void VrBeeManager::sendObjToBee(uint32_t beeId, std::unique_ptr<VrBeeObject> object) {
  VR_TRACE("VrBeeManager::sendObjToBee");
  if (!object) return;
  MapLock l(*this);
  VrWorkerBee* bee = getBee(beeId);
  if (bee == nullptr) return;  // object deleted on return
  bee->inQueue_.push_back(std::move(object));
  // Still under the map mutex, so the bee cannot finish and be deleted between the append and the
  // wake-up.
  bee->checkDataEvent();
}

void VrBeeManager::abortBee(uint32_t beeId, bool removeWhenDone) {
  VR_TRACE("VrBeeManager::abortBee");
  MapLock l(*this);
  VrWorkerBee* bee = getBee(beeId);
  if (bee == nullptr) return;
  bee->aborted_ = true;
  // Must come before checkDataEvent, which looks at this event to decide whether to wake every
  // wait.
  bee->setEvent(VrWorkerBee::kAbortEvent);
  bee->checkDataEvent();
  // The flag is only ever raised here; a later call with false does not take it back. A bee whose
  // thread has already ended is removed at once by the last step, together with its unread output.
  if (removeWhenDone) bee->removeWhenDone_ = true;
  // Raising the thread's priority has no portable equivalent for normal
  // Linux threads; the abort event wakes the bee all the same.
  if (!bee->thread_) removeBee(beeId);
}

void VrBeeManager::abortBeeHive(VrBeeHiveRec* rec, bool removeWhenDone) {
  VR_TRACE("VrBeeManager::abortBeeHive");
  if (rec == nullptr) return;
  auto it = rec->beeIds.begin();
  while (it != rec->beeIds.end()) {
    uint32_t id = *it;
    ++it;  // aborting may remove id from the set
    abortBee(id, removeWhenDone);
  }
}

void VrBeeManager::abortAllBees(int32_t hiveId, bool removeWhenDone) {
  VR_TRACE("VrBeeManager::abortAllBees");
  MapLock l(*this);
  // -1 stands for the bees of all hives. For another value that matches no hive, getHiveRec
  // reports the error and abortBeeHive ignores the null record.
  if (hiveId == -1) {
    auto it = hives_.begin();
    while (it != hives_.end()) {
      VrBeeHiveRec* rec = it->second;
      ++it;
      abortBeeHive(rec, removeWhenDone);
    }
    return;
  }
  abortBeeHive(getHiveRec(static_cast<uint32_t>(hiveId), false), removeWhenDone);
}

void VrBeeManager::notifyRunFinished(VrWorkerBee* bee) {
  VR_TRACE("VrBeeManager::notifyRunFinished");
  if (bee == nullptr) return;
  MapLock l(*this);
  bee->thread_ = false;
  bee->manager_ = nullptr;
  // A bee with output left stays in the maps without a thread so that its results remain
  // reachable; a later abortBee removes it. With an empty output queue there is nothing to keep,
  // and it is deleted now.
  if (bee->removeWhenDone_ || bee->outQueue_.empty()) removeBee(bee->beeId_);
}

void VrBeeManager::removeBee(uint32_t beeId) {
  VR_TRACE("VrBeeManager::removeBee");
  MapLock l(*this);
  VrWorkerBee* bee = getBee(beeId);
  if (bee == nullptr) return;
  bee->flushQues();
  // The lookup is quiet because the hive may have been unregistered while its bee was still
  // running. Both map entries go before the delete, so no lookup can find a dead bee.
  if (VrBeeHiveRec* rec = getHiveRec(bee->hiveId_, true)) rec->beeIds.erase(beeId);
  bees_.erase(beeId);
  delete bee;
}

// ---------------------------------------------------------------------------
// VrBeeHive

VrBeeHive::VrBeeHive() {
  VR_TRACE("VrBeeHive::VrBeeHive");
  VrBeeManager::instance().registerBeeHive(this);
}

VrBeeHive::~VrBeeHive() {
  VR_TRACE("VrBeeHive::~VrBeeHive");
  if (registered_) VrBeeManager::instance().unregisterBeeHive(this);
}

uint32_t VrBeeHive::addBee(VrWorkerBee* bee, VrBeeOwner* owner) {
  VR_TRACE("VrBeeHive::addBee");
  if (bee == nullptr) return 0;
  // Set before the thread is started, since the bee may post to its owner from its first yield. A
  // null owner leaves an earlier one in place.
  if (owner != nullptr) bee->owner_ = owner;
  return VrBeeManager::instance().addBee(this, bee);
}

void VrBeeHive::sendObj(uint32_t beeId, std::unique_ptr<VrBeeObject> object) {
  VR_TRACE("VrBeeHive::sendObj");
  VrBeeManager::instance().sendObjToBee(beeId, std::move(object));
}

}  // namespace vr
