/*
 * Tests the worker bee pool through its public calls: a test makes a hive, hands it a bee created
 * with new, and then sends objects, aborts the bee or destroys the hive. The bee's run goes on
 * beside the test thread, so the two meet through latches and atomics. Because the pool deletes
 * its bees, results are kept in locals outside the bee, and a destructor that opens a latch tells
 * the test the bee is gone. Those locals must outlive the bee. The object count is shared by the
 * tests, which expect it back at zero.
 */
#include "core/vrworkerbee.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vr {
namespace {

using namespace std::chrono_literals;

// Atomic because items can be destroyed in a bee's run while the test thread polls the count.
std::atomic<int> liveObjects{0};
std::atomic<int> liveBees{0};

struct Item : VrBeeObject {
  explicit Item(int v) : value(v) { ++liveObjects; }
  ~Item() override { --liveObjects; }
  int value;
};

// A one-shot signal between threads; waits are bounded so that a broken
// pool fails the test instead of hanging it.
class Latch {
 public:
  void open() {
    // Notifying under the mutex keeps a waiter from returning, and perhaps destroying the latch,
    // before notify_all is done.
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock l(mu_);
    // The predicate covers spurious wake-ups and an open() that came before the wait. The result
    // is false if the limit passes with the latch still closed.
    return cv_.wait_for(l, limit, [this] { return open_; });
  }
  bool isOpen() {
    std::lock_guard l(mu_);
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits (bounded) until pred holds.
template <class Pred>
bool eventually(Pred pred) {
  // 2000 sleeps of 5 ms bound the wait at a little over 10 s; the last look comes after the last
  // sleep.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// A receiver like the installation monitor's: waits, takes, handles,
// returns once aborted and drained.
class Receiver : public VrWorkerBeeMT {
 public:
  // The bee keeps these raw pointers, so their targets must outlive it. started and finished may
  // be null, seen may not.
  Receiver(std::vector<int>* seen, Latch* started, Latch* finished)
      : seen_(seen), started_(started), finished_(finished) {
    ++liveBees;
  }
  ~Receiver() override {
    // The count falls before the latch opens, so a test released by finished already sees the
    // lower count.
    --liveBees;
    if (finished_ != nullptr) finished_->open();
  }
  std::string getName() const override { return "Receiver"; }
  void run() override {
    if (started_ != nullptr) started_->open();
    for (;;) {
      bool got = waitForObjEx(kBeeWaitInfinite);
      std::unique_ptr<VrBeeObject> obj = getObj();
      if (obj) {
        // The cast is unchecked: a Receiver must be sent nothing but Items.
        seen_->push_back(static_cast<Item*>(obj.get())->value);
        // Goes round without looking at the abort, so objects still queued are handled before the
        // bee returns.
        continue;
      }
      // obj is null here, so isAborted() decides: waking to an empty queue without an abort just
      // waits again.
      if ((!got || !obj) && isAborted()) return;
    }
  }

 private:
  std::vector<int>* seen_;
  Latch* started_;
  Latch* finished_;
};

TEST(WorkerBeeTest, IdsRiseAcrossHivesAndNeverRepeat) {
  std::vector<int> seen;
  Latch done1, done2;
  {
    VrBeeHive first;
    VrBeeHive second;
    EXPECT_GT(first.hiveId(), 0u);
    EXPECT_EQ(second.hiveId(), first.hiveId() + 1);
    EXPECT_TRUE(first.registered());
    uint32_t a = first.addBee(new Receiver(&seen, nullptr, &done1));
    uint32_t b = second.addBee(new Receiver(&seen, nullptr, &done2));
    EXPECT_GT(a, 0u);
    // Bee ids run on across hives: b follows a although another hive gave it out.
    EXPECT_EQ(b, a + 1);
  }
  // The bees write to seen and to the latches, so the test waits for both destructors before these
  // locals go.
  EXPECT_TRUE(done1.wait());
  EXPECT_TRUE(done2.wait());
}

TEST(WorkerBeeTest, QueuedObjectsReachTheBeeInOrderAndTheHiveEndsIt) {
  std::vector<int> seen;
  Latch started, finished;
  {
    VrBeeHive hive;
    uint32_t id = hive.addBee(new Receiver(&seen, &started, &finished));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(started.wait());
    for (int i = 1; i <= 5; ++i) hive.sendObj(id, std::make_unique<Item>(i));
    // A Receiver stores the value before its Item is destroyed, so zero live items after the five
    // sends means five values stored.
    ASSERT_TRUE(eventually([&] { return liveObjects.load() == 0; }));
    EXPECT_FALSE(finished.isOpen());
  }  // destroying the hive wakes the bee blocked in its infinite wait
  // Besides proving the end of the bee, the latch orders its writes to seen before the read below.
  ASSERT_TRUE(finished.wait());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(eventually([] { return liveBees.load() == 0; }));
}

TEST(WorkerBeeTest, ObjectForAnUnknownBeeIsDeleted) {
  size_t bees = VrBeeManager::instance().beeCount();
  VrBeeManager::instance().sendObjToBee(999999, std::make_unique<Item>(1));
  // Read without polling: the object must be destroyed before sendObjToBee returns.
  EXPECT_EQ(liveObjects.load(), 0);
  EXPECT_EQ(VrBeeManager::instance().beeCount(), bees);
}

// A bee that is never started: its waits run on the test's thread.
class IdleBee : public VrWorkerBeeMT {};

TEST(WorkerBeeTest, ZeroTimeoutWithNothingQueuedGivesFalse) {
  // Can live on the stack because it is never given to a hive, so the pool does not delete it.
  IdleBee bee;
  EXPECT_FALSE(bee.waitForObjEx(0));
  EXPECT_EQ(bee.getObj(), nullptr);
}

// What a bee found, kept outside the bee (which the pool deletes).
struct Findings {
  Latch go, done, finish, gone;
  // waits and taken have no lock: the bee fills them, and the test reads them after a latch has
  // opened.
  std::vector<bool> waits;
  std::vector<int> taken;
  // -1 means no answer yet; the bee stores 1 for true and 0 for false.
  std::atomic<int> answer{-1};
  std::atomic<pid_t> tid{0};
};

// True once the thread tid is asleep (state S in /proc): a thread that has
// nothing left to do but its wait is blocked in it then. Bounded.
bool asleep(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path);
    std::string stat;
    if (!std::getline(in, stat)) return false;  // the thread has ended
    // The thread's name stands in parentheses and may contain some itself, so the last one is
    // sought. In "12 (a) b) S 1" the state follows the second ')'.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close, 3, ") S") == 0) return true;
    std::this_thread::yield();
  }
  return false;
}

// Signals gone when the pool deletes it.
class TrackedBee : public VrWorkerBeeMT {
 public:
  explicit TrackedBee(Findings* f) : f_(f) {}
  ~TrackedBee() override { f_->gone.open(); }

 protected:
  Findings* f_;
};

TEST(WorkerBeeTest, AbortedBeeDrainsItsQueueThenGetsNothing) {
  struct Drainer : TrackedBee {
    using TrackedBee::TrackedBee;
    void run() override {
      // Holds the bee until both objects are queued and the abort is made, so the rounds below do
      // not race with the test.
      f_->go.wait();
      // Two rounds for the two objects and two for the empty queue, where a null object is noted
      // as 0.
      for (int i = 0; i < 4; ++i) {
        f_->waits.push_back(waitForObjEx(0));
        auto obj = getObj();
        f_->taken.push_back(obj ? static_cast<Item*>(obj.get())->value : 0);
      }
      f_->done.open();
    }
  };
  Findings f;
  {
    VrBeeHive hive;
    uint32_t id = hive.addBee(new Drainer(&f));
    hive.sendObj(id, std::make_unique<Item>(7));
    hive.sendObj(id, std::make_unique<Item>(8));
    // The bee is still held at its latch, so this call has to return without waiting for run to
    // end.
    VrBeeManager::instance().abortBee(id, false);
    f.go.open();
    ASSERT_TRUE(f.done.wait());
  }
  // done opens inside run, but the destructor still uses f, so the test must also wait for gone.
  ASSERT_TRUE(f.gone.wait());
  // A wait after the abort returns true at once; the queued objects still
  // come out one by one, then nothing.
  EXPECT_EQ(f.waits, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(f.taken, (std::vector<int>{7, 8, 0, 0}));
}

TEST(WorkerBeeTest, AbortDuringAnInfiniteWaitEndsItWithFalse) {
  struct Waiter : TrackedBee {
    using TrackedBee::TrackedBee;
    void run() override {
      // Stored before go opens, so the test never looks up thread 0.
      f_->tid = static_cast<pid_t>(::gettid());
      f_->go.open();
      // An abort that breaks into a wait gives false, whereas a wait begun after the abort gives
      // true, as the drain test shows.
      f_->answer = waitForObjEx(kBeeWaitInfinite) ? 1 : 0;
    }
  };
  Findings f;
  VrBeeHive hive;
  uint32_t id = hive.addBee(new Waiter(&f));
  ASSERT_TRUE(f.go.wait());
  // Past the latch the bee's only blocking call is the wait.
  EXPECT_TRUE(asleep(f.tid.load())) << "the bee did not block in its wait";
  EXPECT_EQ(f.answer.load(), -1);
  VrBeeManager::instance().abortBee(id, true);
  ASSERT_TRUE(f.gone.wait());
  EXPECT_EQ(f.answer.load(), 0);
}

TEST(WorkerBeeTest, BeeWhoseThreadCannotStartIsDeletedAndGetsNoId) {
  VrBeeManager& m = VrBeeManager::instance();
  VrBeeHive hive;
  size_t bees = m.beeCount();
  m.setThreadStarter([](std::function<void()>) { return false; });
  std::vector<int> seen;
  Latch finished;
  uint32_t id = hive.addBee(new Receiver(&seen, nullptr, &finished));
  // The manager is shared by the tests, so the failing starter is removed before the checks and
  // before later tests need threads.
  m.setThreadStarter(nullptr);
  EXPECT_EQ(id, 0u);
  EXPECT_TRUE(finished.isOpen());  // deleted at once
  EXPECT_EQ(m.beeCount(), bees);
  // Nothing sent to "no bee" survives.
  hive.sendObj(id, std::make_unique<Item>(3));
  EXPECT_EQ(liveObjects.load(), 0);
}

// Plain bees run one at a time.
class SerialBee : public VrWorkerBee {
 public:
  SerialBee(std::atomic<int>* running, std::atomic<int>* overlap, Latch* release, Latch* started,
            std::atomic<int>* finished)
      : running_(running), overlap_(overlap), release_(release), started_(started), finished_(finished) {}
  void run() override {
    // fetch_add gives the old value: 0 when the bee runs alone, 1 when another is still inside
    // run, which counts as an overlap.
    if (running_->fetch_add(1) != 0) ++*overlap_;
    started_->open();
    if (release_ != nullptr) release_->wait();
    --*running_;
    // Raised last: once the test reads 2, neither run touches the test's locals again.
    ++*finished_;
  }

 private:
  std::atomic<int>* running_;
  std::atomic<int>* overlap_;
  Latch* release_;
  Latch* started_;
  std::atomic<int>* finished_;
};

TEST(WorkerBeeTest, PlainBeesNeverRunTogether) {
  std::atomic<int> running{0}, overlap{0}, finished{0};
  Latch release, startedA, startedB;
  VrBeeHive hive;
  hive.addBee(new SerialBee(&running, &overlap, &release, &startedA, &finished));
  // A must be inside run before B is added, or B could go first and the check below would fail.
  ASSERT_TRUE(startedA.wait());
  hive.addBee(new SerialBee(&running, &overlap, nullptr, &startedB, &finished));
  // B waits for the serial-run mutex while A runs.
  EXPECT_FALSE(startedB.wait(50ms));
  release.open();
  ASSERT_TRUE(startedB.wait());
  ASSERT_TRUE(eventually([&] { return finished.load() == 2; }));
  EXPECT_EQ(overlap.load(), 0);
}

uint32_t fakeTicks = 0;

class Owner : public VrBeeOwner {
 public:
  void postBeeMessage(uint32_t message, uint32_t wParam, intptr_t lParam) override {
    std::lock_guard l(mu);
    posted.push_back({message, wParam, lParam});
  }
  struct Msg {
    uint32_t message;
    uint32_t wParam;
    intptr_t lParam;
  };
  std::mutex mu;
  std::vector<Msg> posted;
};

TEST(WorkerBeeTest, PendingNotificationIsPostedToTheOwnerAtTheNextYield) {
  struct Notifier : VrWorkerBee {
    Latch* gone;
    explicit Notifier(Latch* g) : gone(g) {}
    ~Notifier() override { gone->open(); }
    void run() override {
      yield(false);  // nothing pending: nothing posted
      setNotifyPending();
      yield(false);
      yield(false);  // cleared after posting
    }
  };
  // A clock fixed at 0 keeps elapsed time out of the result.
  setBeeTickSource([] { return fakeTicks; });
  Owner owner;
  Latch gone;
  VrBeeHive hive;
  uint32_t id = hive.addBee(new Notifier(&gone), &owner);
  ASSERT_TRUE(gone.wait());
  // Reset once the bee is gone, so none of its yields can see the source change.
  setBeeTickSource(nullptr);
  std::lock_guard l(owner.mu);
  // Three yields with one pending mark between them give exactly one message.
  ASSERT_EQ(owner.posted.size(), 1u);
  EXPECT_EQ(owner.posted[0].message, 0xDDDu);
  EXPECT_EQ(owner.posted[0].wParam, id);
  EXPECT_EQ(owner.posted[0].lParam, 0);
}

TEST(WorkerBeeTest, FinishedBeeWithOutputStaysUntilAborted) {
  struct Producer : VrWorkerBeeMT {
    Latch* gone;
    explicit Producer(Latch* g) : gone(g) {}
    ~Producer() override { gone->open(); }
    void run() override { putOutput(std::make_unique<Item>(1)); }
  };
  Latch gone;
  VrBeeHive hive;
  auto* bee = new Producer(&gone);
  uint32_t id = hive.addBee(bee);
  ASSERT_TRUE(eventually([&] {
    VrBeeManager& m = VrBeeManager::instance();
    // The pointer from getBee is used only while the maps are locked, since the pool may delete
    // the bee otherwise.
    m.lockMaps();
    VrWorkerBee* b = m.getBee(id);
    bool finishedRun = b != nullptr && !b->hasThread();
    m.unlockMaps();
    return finishedRun;
  }));
  EXPECT_FALSE(gone.isOpen());
  EXPECT_EQ(liveObjects.load(), 1);
  VrBeeManager::instance().abortBee(id, false);  // no thread: removed at once
  EXPECT_TRUE(gone.isOpen());
  EXPECT_EQ(liveObjects.load(), 0);
}

TEST(WorkerBeeTest, AbortAllStopsTheBeesOfEveryHive) {
  struct Stayer : TrackedBee {
    using TrackedBee::TrackedBee;
    void run() override {
      while (!isAborted()) waitForObjEx(kBeeWaitInfinite);
      f_->done.open();
    }
  };
  // Declared before the hives, so the findings are destroyed after them.
  Findings fa, fb;
  VrBeeHive h1, h2;
  h1.addBee(new Stayer(&fa));
  h2.addBee(new Stayer(&fb));
  // -1 reaches the bees of both hives. The abort may come before a Stayer starts its loop, which
  // then ends without waiting.
  VrBeeManager::instance().abortAllBees(-1, false);
  EXPECT_TRUE(fa.done.wait());
  EXPECT_TRUE(fb.done.wait());
  // Their runs ended with empty output queues: deleted.
  EXPECT_TRUE(fa.gone.wait());
  EXPECT_TRUE(fb.gone.wait());
}

}  // namespace
}  // namespace vr
