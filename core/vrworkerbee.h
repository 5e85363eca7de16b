// The worker-thread pool: jobs ("bees") that run on threads of their own and
// are fed objects through queues.
//
// A bee is a VrWorkerBee whose virtual run() does the work on the bee's own
// thread, taking input objects from its queue. Bees belong to a VrBeeHive that
// the caller owns; destroying the hive aborts all its bees, which are deleted
// once their run() returns. The one process-wide VrBeeManager keeps every hive
// and bee in two maps behind one (recursive) map mutex, starts the threads,
// hands objects to bees, aborts and deletes them.
//
// Two kinds of bee:
//   - a plain VrWorkerBee runs one at a time with every other plain bee: its
//     thread holds the manager's serial-run mutex while it runs and hands it
//     over only in yield(), no more often than once in 250 ms unless forced;
//   - a VrWorkerBeeMT runs concurrently with everything and waits for input
//     with waitForObjEx().
//
// Owner notification: where the bee would post window message 0xDDD to its
// owner window, it calls VrBeeOwner::postBeeMessage(0xDDD, bee id, 0) on the
// bee's own thread. The owner must only queue the notification (for example
// with a queued Qt call) and handle it on its own thread later, as a posted
// window message would be; it must not call back into the pool from inside.
//
// Threads: the hive's owner thread, one thread per bee and any thread that
// calls sendObjToBee. Lock order: the serial-run mutex before the map mutex;
// a bee's event mutex is always the innermost.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/vrobject.h"

namespace vr {

// Message number of a bee's notification to its owner.
inline constexpr uint32_t kBeeNotifyMessage = 0xDDD;
// The infinite wait of waitForObjEx.
inline constexpr uint32_t kBeeWaitInfinite = 0xFFFFFFFFu;

// Every object sent to a bee is a framework object; the queue that holds it
// owns it.
using VrBeeObject = VrObject;

// The owner of a bee: receives the bee's notifications (see above).
class VrBeeOwner {
 public:
  virtual ~VrBeeOwner() = default;
  // Called on the bee's thread with (0xDDD, bee id, 0). Must only queue.
  virtual void postBeeMessage(uint32_t message, uint32_t wParam, intptr_t lParam) = 0;
};

class VrBeeManager;
class VrBeeHive;

// The millisecond tick counter of the pool (wraps at 2^32). Tests replace it
// with a fake clock; null restores the real one.
using BeeTickSource = uint32_t (*)();
void setBeeTickSource(BeeTickSource source);
uint32_t beeTickCount();

// Run-time class record "VrWorkerBee", schema 1, creatable through it; its
// serialization writes nothing.
class VrWorkerBee : public VrObject {
  VR_DECLARE_SERIAL(VrWorkerBee)

 public:
  VrWorkerBee();
  // Flushes both queues and wakes every waiter.
  virtual ~VrWorkerBee();
  VrWorkerBee(const VrWorkerBee&) = delete;
  VrWorkerBee& operator=(const VrWorkerBee&) = delete;

  virtual bool isMultiThreaded() const { return false; }
  // Hands the serial-run mutex over (plain bee) or the time slice (MT bee)
  // when forced or when more than the yield interval passed since the last
  // yield; first sends a pending owner notification.
  virtual void yield(bool force);
  // The job; runs on the bee's own thread. Does nothing here.
  virtual void run() {}
  // The thread's diagnostic name; empty here.
  virtual std::string getName() const { return std::string(); }

  // For run(): the oldest input object (the caller owns it), or null.
  std::unique_ptr<VrBeeObject> getObj();
  bool isAborted() const;
  // Deletes every queued object (output queue first, then input queue).
  void flushQues();
  // Brings the events in line with the queues and the aborted flag.
  void checkDataEvent();
  // Take and release the manager's map mutex around a queue change; nothing
  // when the bee has no manager.
  void beginChangeQueue();
  void endChangeQueue();

  uint32_t beeId() const { return beeId_; }
  uint32_t hiveId() const { return hiveId_; }
  bool hasThread() const;
  // The data event's state (set while input is waiting, and after an abort).
  bool dataEventSet() const;
  bool stopEventSet() const;

  // Notification for the owner at the next yield (no bee of the program
  // sets it). Adds an object to the output queue, which keeps a finished
  // bee in the maps until it is aborted or removed.
  void setNotifyPending() { notifyPending_ = true; }
  void putOutput(std::unique_ptr<VrBeeObject> object);

  uint32_t yieldInterval = 250;  // milliseconds

 protected:
  enum EventId { kAbortEvent = 0, kDataEvent, kOutputEvent, kStopEvent, kEventCount };
  // Waits until first or second is set or timeoutMs passed; 0 when first
  // ended the wait, 1 second, -1 time-out. first wins when both are already
  // set at the call; during the wait the one set first ends it. One waiter
  // at a time.
  int waitAnyEvent(EventId first, EventId second, uint32_t timeoutMs);
  void setEvent(EventId id);
  void resetEvent(EventId id);
  bool eventSet(EventId id) const;

 private:
  friend class VrBeeManager;
  friend class VrBeeHive;
  friend int WorkerBee_ThreadMain(VrWorkerBee* bee);

  uint32_t beeId_ = 0;
  uint32_t hiveId_ = 0;
  bool thread_ = false;             // a thread runs the bee (GUARDED_BY map mutex)
  VrBeeManager* manager_ = nullptr;  // GUARDED_BY map mutex
  bool aborted_ = false;
  bool removeWhenDone_ = false;
  std::deque<std::unique_ptr<VrBeeObject>> inQueue_;   // GUARDED_BY map mutex
  std::deque<std::unique_ptr<VrBeeObject>> outQueue_;  // GUARDED_BY map mutex
  bool notifyPending_ = false;
  VrBeeOwner* owner_ = nullptr;
  uint32_t lastYield_ = 0;

  mutable std::mutex eventMu_;
  std::condition_variable eventCv_;
  bool events_[kEventCount] = {};  // manual-reset events (GUARDED_BY eventMu_)
  // The one wait in progress (only the bee's own thread waits).
  bool waiting_ = false;
  int waitFirst_ = -1;
  int waitSecond_ = -1;
  int waitResult_ = -1;
};

// Run-time class record "VrWorkerBeeMT", schema 1, creatable through it.
class VrWorkerBeeMT : public VrWorkerBee {
  VR_DECLARE_SERIAL(VrWorkerBeeMT)

 public:
  bool isMultiThreaded() const override { return true; }
  // True when input is waiting (or the bee was already aborted when the call
  // began); false when an abort arrives during the wait or the time runs out.
  bool waitForObjEx(uint32_t timeoutMs);
};

// The thread entry of every bee; returns the thread's exit code.
int WorkerBee_ThreadMain(VrWorkerBee* bee);

// The manager's record of one registered hive.
struct VrBeeHiveRec {
  uint32_t hiveId = 0;
  VrBeeHive* hive = nullptr;
  std::set<uint32_t> beeIds;
};

class VrBeeManager {
 public:
  // The process's one manager. It lives until the process ends: bee threads
  // still running at exit must never meet a destroyed manager.
  static VrBeeManager& instance();

  VrBeeManager();
  // Clears every hive's registered flag and forgets the hives; bees and
  // records are not deleted (threads end with the process).
  ~VrBeeManager();
  VrBeeManager(const VrBeeManager&) = delete;
  VrBeeManager& operator=(const VrBeeManager&) = delete;

  void registerBeeHive(VrBeeHive* hive);
  void unregisterBeeHive(VrBeeHive* hive);
  // Gives the bee an id and starts its thread. From the call on the pool owns
  // the bee. Returns 0 for a null hive or bee, and 0 (with the bee deleted)
  // when its thread cannot be started.
  uint32_t addBee(VrBeeHive* hive, VrWorkerBee* bee);
  // Queues object for the bee; deletes it when no such bee exists.
  void sendObjToBee(uint32_t beeId, std::unique_ptr<VrBeeObject> object);
  void abortBee(uint32_t beeId, bool removeWhenDone);
  void abortBeeHive(VrBeeHiveRec* rec, bool removeWhenDone);
  // hiveId -1: every hive.
  void abortAllBees(int32_t hiveId, bool removeWhenDone);
  void removeBee(uint32_t beeId);
  void notifyRunFinished(VrWorkerBee* bee);

  // REQUIRES: the map mutex is held.
  VrWorkerBee* getBee(uint32_t beeId);
  VrBeeHiveRec* getHiveRec(uint32_t hiveId, bool quiet);
  void addBeeToHiveMap(uint32_t hiveId, uint32_t beeId);

  void lockMaps();
  void unlockMaps();
  void lockSerialRun();
  void unlockSerialRun();

  // Starts fn on a new thread; false when no thread could be created. Tests
  // replace it to make thread creation fail; null restores the real one.
  using ThreadStarter = std::function<bool(std::function<void()> fn)>;
  void setThreadStarter(ThreadStarter starter);

  size_t beeCount();
  size_t hiveCount();

 private:
  uint32_t nextHiveId_ = 1;
  uint32_t nextBeeId_ = 1;
  std::map<uint32_t, VrWorkerBee*> bees_;
  std::map<uint32_t, VrBeeHiveRec*> hives_;
  std::recursive_mutex serialRun_;
  int serialRunDepth_ = 0;
  std::recursive_mutex maps_;
  int mapDepth_ = 0;
  ThreadStarter starter_;
};

// A framework object without a run-time class record of its own.
class VrBeeHive : public VrObject {
 public:
  // Registers itself with the manager.
  VrBeeHive();
  // Aborts every bee of the hive (each is deleted when its run ends).
  virtual ~VrBeeHive();
  VrBeeHive(const VrBeeHive&) = delete;
  VrBeeHive& operator=(const VrBeeHive&) = delete;

  // Hands bee to the pool (see VrBeeManager::addBee); owner, when given,
  // receives its notifications.
  uint32_t addBee(VrWorkerBee* bee, VrBeeOwner* owner = nullptr);
  void sendObj(uint32_t beeId, std::unique_ptr<VrBeeObject> object);

  uint32_t hiveId() const { return hiveId_; }
  bool registered() const { return registered_; }

 private:
  friend class VrBeeManager;
  uint32_t hiveId_ = 0;
  bool registered_ = false;
};

}  // namespace vr
