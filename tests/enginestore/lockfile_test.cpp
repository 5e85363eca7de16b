// LMDB's lock file of an index where the file system makes no file without
// a name (O_TMPFILE): as on a FUSE file system or a network share. Users
// who may only read the index open it many times at once from several
// processes; every open joins, and the last close leaves no lock file.
#include <gtest/gtest.h>

#include "enginestore/storetestutil.h"
#include "engine/store/storeinternal.h"
#include "support/childwait.h"
#include "support/superuser.h"
#include "support/tempdir.h"

#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vr::store::test {
namespace {

// The folder the pair lies in: a folder of its own (the engine told the
// system has no unnamed files there), or the same seen through a FUSE
// mount (bindfs), where it has none. A mount that cannot be made skips.
class ShareWithoutUnnamedFiles {
 public:
  explicit ShareWithoutUnnamedFiles(bool fuse) {
    if (!fuse) {
      detail::g_noUnnamedFiles = true;
      folder_ = backing_.str();
      return;
    }
    const std::string mount = mountPoint_.str();
    const std::string command = "command -v bindfs >/dev/null 2>&1 && bindfs '" + backing_.str() + "' '" + mount +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      mounted_ = true;
      folder_ = mount;
    }
  }
  ~ShareWithoutUnnamedFiles() {
    detail::g_noUnnamedFiles = false;
    if (mounted_) {
      const std::string command = "fusermount3 -u '" + mountPoint_.str() + "' >/dev/null 2>&1 || umount -l '" +
                                  mountPoint_.str() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << "the FUSE mount stays: " << mountPoint_.str();
    }
  }
  // Empty: no such share here.
  const std::string& folder() const { return folder_; }
  std::string file(const std::string& leaf) const { return folder_ + "/" + leaf; }
  // What the folder holds (the share's hidden names of removed files that
  // are still open excepted).
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".fuse_hidden", 0) != 0) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  bool mounted_ = false;
  vr::test::TempDir backing_, mountPoint_;
  std::string folder_;
};

class EngineStoreLockFileShare : public ::testing::TestWithParam<bool> {};

// Readers (each a user of its own, in the index's group, who may only read
// the pair) open, read and close the index over and over, all at once:
// every open joins the others (never refused, as the lock file is being
// made, given its name or removed), and once all have left, the lock file
// is gone, and so is every name its making took. A reader alone, first and
// last, removes it too.
TEST_P(EngineStoreLockFileShare, ReadersWhoMayNotWriteJoinEveryTimeAndTheLastCloseRemovesTheLockFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs users who may only read the index";
  ShareWithoutUnnamedFiles share(GetParam());
  if (share.folder().empty())
    VR_CANNOT_RUN("no FUSE mount could be made here (bindfs, scripts/setup.sh installs it)");
  const gid_t shared = 60740;
  const std::string dat = share.file("READERS.DAT"), idx = share.file("READERS.IDX");
  ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
  ASSERT_EQ(::chown(share.folder().c_str(), 0, shared), 0);
  ASSERT_EQ(::chmod(share.folder().c_str(), 0775), 0);
  for (const std::string& f : {dat, idx}) {
    ASSERT_EQ(::chown(f.c_str(), 0, shared), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  }
  const std::vector<std::string> pair = {"READERS.DAT", "READERS.IDX"};
  // Each reader: opens so many times; its exit code is the number of opens
  // refused (the first refusal's result on its error output).
  auto reader = [&](int n, int opens) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    alarm(120);
    const gid_t groups[1] = {shared};
    if (::setgroups(1, groups) != 0 || ::setgid(gid_t(60750 + n)) != 0 || ::setuid(uid_t(60760 + n)) != 0)
      _exit(250);
    int refused = 0;
    for (int i = 0; i < opens; ++i) {
      IndexFile ix;
      const Result r = ix.open(idx, kReadOnly);
      IndexEntry e;
      Result found = r == Result::Ok ? ix.find(0, FindMode::First, {}, e) : r;
      const Result closed = r == Result::Ok ? ix.close() : Result::Ok;
      if (found == Result::Ok) found = closed;
      if (found != Result::Ok && refused++ == 0)
        std::fprintf(stderr, "reader %d, open %d: %s (system code %d)\n", n, i, resultName(found), lastSystemCode());
    }
    _exit(std::min(refused, 249));
  };
  // One reader alone.
  {
    const pid_t pid = reader(0, 1);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(vr::test::waitExitWithin(pid), 0) << "the reader alone was refused";
    EXPECT_EQ(share.names(), pair) << "a reader alone, last to leave, left names behind";
  }
  // Six readers at once.
  std::vector<pid_t> pids;
  for (int n = 0; n < 6; ++n) {
    const pid_t pid = reader(n, 150);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (size_t n = 0; n < pids.size(); ++n)
    EXPECT_EQ(vr::test::waitExitWithin(pids[n], 120000), 0) << "opens refused to reader " << n;
  EXPECT_EQ(share.names(), pair) << "the last reader to leave left names behind";
  ::chmod(share.folder().c_str(), 0700);
}

// A reader making the lock file is killed once it has claimed it and made
// it under its own name, before LMDB set it up: the claim stays, held by
// nobody. The next reader takes it for a killed maker's, removes it and
// makes the lock file itself: it joins, and leaves no lock file, claim or
// name the killed maker made.
TEST_P(EngineStoreLockFileShare, AClaimLeftByAKilledMakerIsRemovedByTheNextOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs users who may only read the index";
  ShareWithoutUnnamedFiles share(GetParam());
  if (share.folder().empty())
    VR_CANNOT_RUN("no FUSE mount could be made here (bindfs, scripts/setup.sh installs it)");
  const std::string dat = share.file("KILLED.DAT"), idx = share.file("KILLED.IDX");
  ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
  ASSERT_EQ(::chmod(share.folder().c_str(), 0777), 0);
  for (const std::string& f : {dat, idx}) ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  // Both as a user who may only read the pair; the first dies where LMDB
  // is about to open the names made for it.
  auto reader = [&](bool dies) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    alarm(60);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(20);
    if (dies) detail::g_envNamesReadyHook = [](const std::string&) { _exit(0); };
    IndexFile ix;
    const Result r = ix.open(idx, kReadOnly);
    if (r != Result::Ok) {
      std::fprintf(stderr, "open: %s (system code %d)\n", resultName(r), lastSystemCode());
      _exit(21);
    }
    IndexEntry e;
    if (ix.find(0, FindMode::First, {}, e) != Result::Ok) _exit(22);
    _exit(dies ? 23 : ix.close() == Result::Ok ? 0 : 24);
  };
  const pid_t killed = reader(true);
  ASSERT_GT(killed, 0);
  ASSERT_EQ(vr::test::waitExitWithin(killed), 0);
  struct stat st;
  ASSERT_EQ(::stat((idx + "-lock.making").c_str(), &st), 0) << "the killed maker left no claim";
  const pid_t next = reader(false);
  ASSERT_GT(next, 0);
  EXPECT_EQ(vr::test::waitExitWithin(next), 0) << "(21: the open after the killed maker was refused)";
  EXPECT_EQ(share.names(), (std::vector<std::string>{"KILLED.DAT", "KILLED.IDX"}));
  ::chmod(share.folder().c_str(), 0700);
}

// The step of making the lock file at which the maker below dies.
const char* g_dieAt = "";
void dieAtStep(const char* step) {
  if (std::strcmp(step, g_dieAt) == 0) _exit(0);
}
void dieWhereLmdbOpens(const std::string&) {
  if (std::strcmp("names ready", g_dieAt) == 0) _exit(0);
}

// A reader making the lock file, a user of its own group (the folder's
// group one of its others), is killed after each step of its claim to make
// it and of giving it its name. Another reader, a user of the folder's
// group, opens next: it joins (after a wait no longer than an open's), and
// once it has left nothing is left beside the pair. In a folder all may
// read with a pair all may read, and in one only the group may enter with
// a pair only the group may read.
TEST_P(EngineStoreLockFileShare, AMakerKilledAtAnyStepOfItsClaimStopsNoOtherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs users of other groups";
  ShareWithoutUnnamedFiles share(GetParam());
  if (share.folder().empty())
    VR_CANNOT_RUN("no FUSE mount could be made here (bindfs, scripts/setup.sh installs it)");
  const gid_t shared = 60741;
  ASSERT_EQ(::chown(share.folder().c_str(), 0, shared), 0);
  const struct {
    unsigned folder, pair;
  } modes[] = {{0775, 0644}, {0770, 0640}};
  const char* const steps[] = {"made",   "mode set",         "linked",      "opened",
                               "locked", "own name removed", "names ready", "published"};
  int n = 0;
  for (const auto& mode : modes) {
    for (const char* step : steps) {
      SCOPED_TRACE(std::string("killed after: ") + step + ", folder mode " + std::to_string(mode.folder));
      const std::string stem = "K" + std::to_string(n++);
      const std::string dat = share.file(stem + ".DAT"), idx = share.file(stem + ".IDX");
      ASSERT_EQ(::chmod(share.folder().c_str(), 0775), 0);
      ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
      for (const std::string& f : {dat, idx}) {
        ASSERT_EQ(::chown(f.c_str(), 0, shared), 0);
        ASSERT_EQ(::chmod(f.c_str(), mode.pair), 0);
      }
      ASSERT_EQ(::chmod(share.folder().c_str(), mode.folder), 0);
      // dies: the maker (its own group); else the next reader (the
      // folder's group). Exit 0: died at the step, or opened, read and
      // closed.
      auto reader = [&](bool dies) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        alarm(60);
        const gid_t groups[1] = {shared};
        if (::setgroups(1, groups) != 0 || ::setgid(dies ? 60770 : shared) != 0 ||
            ::setuid(dies ? 60780 : 60781) != 0)
          _exit(20);
        if (dies) {
          g_dieAt = step;
          detail::g_claimStepHook = dieAtStep;
          detail::g_envNamesReadyHook = dieWhereLmdbOpens;
        }
        IndexFile ix;
        const Result r = ix.open(idx, kReadOnly);
        if (r != Result::Ok) {
          std::fprintf(stderr, "open: %s (system code %d)\n", resultName(r), lastSystemCode());
          _exit(21);
        }
        IndexEntry e;
        if (ix.find(0, FindMode::First, {}, e) != Result::Ok) _exit(22);
        _exit(dies ? 23 : ix.close() == Result::Ok ? 0 : 24);
      };
      const pid_t killed = reader(true);
      ASSERT_GT(killed, 0);
      const int died = vr::test::waitExitWithin(killed);
      EXPECT_EQ(died, 0) << "(23: the maker never got to the step)";
      if (died != 0) continue;
      const pid_t next = reader(false);
      ASSERT_GT(next, 0);
      EXPECT_EQ(vr::test::waitExitWithin(next), 0) << "(21: the open after the killed maker was refused)";
      std::vector<std::string> left;
      for (const std::string& name : share.names())
        if (name.rfind(stem + ".", 0) == 0) left.push_back(name);
      EXPECT_EQ(left, (std::vector<std::string>{stem + ".DAT", stem + ".IDX"}));
    }
  }
  ::chmod(share.folder().c_str(), 0700);
}

// Users of one index, each in a process of its own, run step by step: each
// tells every step of its claim through a pipe and stops itself (SIGSTOP)
// at the steps chosen for it; once open it tells the lock files it holds
// and stops until it may close.
int g_stepFd = -1;
std::set<std::string> g_stopAt;
void tellStep(const char* step) {
  const std::string line = std::string(step) + "\n";
  if (::write(g_stepFd, line.data(), line.size()) != ssize_t(line.size())) _exit(30);
  if (g_stopAt.count(step) != 0) ::raise(SIGSTOP);
}
void tellNamesReady(const std::string&) {
  tellStep("names ready");
}

// The lock files this process holds open (a removed one still open
// included: the system's "(deleted)" or the share's hidden name), as
// "device:inode".
std::string heldLockFiles() {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec ||
        (target.find(".IDX-lock") == std::string::npos && target.find(".fuse_hidden") == std::string::npos) ||
        target.find(".making") != std::string::npos)
      continue;
    struct stat st;
    if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      out.insert(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  }
  std::string all;
  for (const std::string& id : out) all += (all.empty() ? "" : " ") + id;
  return all;
}

class SteppedUsers {
 public:
  enum class State { Running, Stopped, Waiting, Open, Gone };
  struct User {
    pid_t pid = -1;
    int from = -1;
    std::set<std::string> stops;
    State state = State::Running;
    std::string pending, locks;
    int exit = -1;
  };
  explicit SteppedUsers(std::string idx) : idx_(std::move(idx)) {}
  ~SteppedUsers() {
    for (User& u : users_) {
      if (u.state != State::Gone) {
        ::kill(u.pid, SIGKILL);
        ::waitpid(u.pid, nullptr, 0);
      }
      if (u.from >= 0) ::close(u.from);
    }
  }
  // Starts a user (a reader who may not write the pair) stopping at stops,
  // and runs every user until none can go on by itself.
  size_t start(std::set<std::string> stops) {
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      alarm(60);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(20);
      g_stepFd = fds[1];
      g_stopAt = std::move(stops);
      detail::g_claimStepHook = tellStep;
      detail::g_envNamesReadyHook = tellNamesReady;
      IndexFile ix;
      const Result r = ix.open(idx_, kReadOnly);
      if (r != Result::Ok) {
        std::fprintf(stderr, "open: %s (system code %d)\n", resultName(r), lastSystemCode());
        _exit(21);
      }
      const std::string line = "holding " + heldLockFiles() + "\n";
      if (::write(g_stepFd, line.data(), line.size()) != ssize_t(line.size())) _exit(30);
      ::raise(SIGSTOP);
      IndexEntry e;
      if (ix.find(0, FindMode::First, {}, e) != Result::Ok) _exit(22);
      _exit(ix.close() == Result::Ok ? 0 : 24);
    }
    ::close(fds[1]);
    User u;
    u.pid = pid;
    u.from = fds[0];
    u.stops = std::move(stops);
    users_.push_back(u);
    settle();
    return users_.size() - 1;
  }
  // Lets a user stopped at a step go on (one that is open, or waits for
  // another, is left as it is), and runs every user until none can go on.
  void resume(size_t i) {
    if (users_[i].state != State::Stopped) return;
    users_[i].state = State::Running;
    ::kill(users_[i].pid, SIGCONT);
    settle();
  }
  // Lets an open user close (and leave).
  void close(size_t i) {
    if (users_[i].state != State::Open) return;
    users_[i].state = State::Running;
    ::kill(users_[i].pid, SIGCONT);
    settle();
  }
  // Runs the users until every one is open or gone.
  void untilAllOpen() {
    for (int rounds = 0; rounds < 1000; ++rounds) {
      bool stopped = false;
      for (size_t i = 0; i < users_.size(); ++i)
        if (users_[i].state == State::Stopped) {
          stopped = true;
          resume(i);
        }
      bool waiting = false;
      for (const User& u : users_) waiting |= u.state == State::Waiting;
      if (!stopped && !waiting) return;
      if (!stopped && !readSome()) return;
    }
    ADD_FAILURE() << "the users never all got their open";
  }
  // Lets every user close and leave (going on past any step it stops at).
  void untilAllGone() {
    for (int rounds = 0; rounds < 1000; ++rounds) {
      bool left = false;
      for (size_t i = 0; i < users_.size(); ++i) {
        close(i);
        resume(i);
        left |= users_[i].state != State::Gone;
      }
      if (!left) return;
      bool waiting = false;
      for (const User& u : users_) waiting |= u.state == State::Waiting;
      if (waiting && !readSome()) return;
    }
    ADD_FAILURE() << "the users never all left";
  }
  const std::vector<User>& users() const { return users_; }
  // Every step told, in order, for a failure's message.
  std::string steps() const {
    std::string all;
    for (const std::string& s : steps_) all += s + "\n";
    return all;
  }

 private:
  // Reads what the users tell until none is running; false when nothing
  // came for far longer than any step takes (a hang, not a slow machine).
  void settle() {
    for (;;) {
      bool running = false;
      for (const User& u : users_) running |= u.state == State::Running;
      if (!running || !readSome()) return;
    }
  }
  bool readSome() {
    std::vector<pollfd> fds;
    std::vector<size_t> who;
    for (size_t i = 0; i < users_.size(); ++i)
      if (users_[i].state == State::Running || users_[i].state == State::Waiting) {
        fds.push_back({users_[i].from, POLLIN, 0});
        who.push_back(i);
      }
    if (fds.empty()) return false;
    if (::poll(fds.data(), fds.size(), 60000) <= 0) {
      ADD_FAILURE() << "no user told anything for a minute";
      return false;
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      User& u = users_[who[k]];
      char buf[512];
      const ssize_t n = ::read(u.from, buf, sizeof buf);
      if (n <= 0) {
        int status = 0;
        ::waitpid(u.pid, &status, 0);
        u.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        u.state = State::Gone;
        continue;
      }
      u.pending.append(buf, size_t(n));
      for (size_t nl; (nl = u.pending.find('\n')) != std::string::npos;) {
        const std::string line = u.pending.substr(0, nl);
        u.pending.erase(0, nl + 1);
        steps_.push_back(std::to_string(who[k]) + ": " + line);
        if (line.rfind("holding", 0) == 0 || u.stops.count(line) != 0) {
          int status = 0;
          ::waitpid(u.pid, &status, WUNTRACED);
          if (line.rfind("holding", 0) == 0) {
            u.locks = line.size() > 8 ? line.substr(8) : "";
            u.state = State::Open;
          } else {
            u.state = State::Stopped;
          }
        } else {
          u.state = line == "gate wait" || line == "claim wait" ? State::Waiting : State::Running;
        }
      }
    }
    return true;
  }

  std::string idx_;
  std::vector<User> users_;
  std::vector<std::string> steps_;
};

// A maker killed at a step (see dieAtStep) as a reader who may not write.
void killMakerAt(const std::string& idx, const char* step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    alarm(60);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(20);
    g_dieAt = step;
    detail::g_claimStepHook = dieAtStep;
    IndexFile ix;
    ix.open(idx, kReadOnly);
    _exit(23);
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(vr::test::waitExitWithin(pid), 0) << "(23: the maker never got to " << step << ")";
}

// Whoever judges a claim or a lock file and removes it, stopped between any
// two of its steps while two makers go on beside it, on a share where the
// lock file can only be renamed to its name once the name is seen free:
// every user holds the one lock file that has the name (never one of its
// own that lost it), and once all have left nothing is left beside the
// pair. The judge is a waiting maker that finds a killed maker's claim, or
// the last user leaving with such a claim left after the lock file got its
// name.
TEST_P(EngineStoreLockFileShare, AJudgedClaimIsTheOneRemovedWhoeverGoesOnMeanwhile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user who may only read the index";
  ShareWithoutUnnamedFiles share(GetParam());
  if (share.folder().empty())
    VR_CANNOT_RUN("no FUSE mount could be made here (bindfs, scripts/setup.sh installs it)");
  ASSERT_EQ(::chmod(share.folder().c_str(), 0777), 0);
  const std::set<std::string> maker = {"locked", "name free"};
  struct Case {
    const char* judge;  // a waiting maker's steps, else the last user's
    const char* stop;
  };
  const Case cases[] = {
      {"waiter", "claim read-locked"}, {"waiter", "claim judged"}, {"last user", "left claim judged"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.judge) + " stopped at " + c.stop);
    const std::string stem = "J" + std::to_string(n++);
    const std::string dat = share.file(stem + ".DAT"), idx = share.file(stem + ".IDX");
    ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
    for (const std::string& f : {dat, idx}) ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
    SteppedUsers users(idx);
    std::set<std::string> judge = maker;
    judge.insert(c.stop);
    if (std::string(c.judge) == "waiter") {
      // A claim its maker left when killed; the waiter judges it, a maker
      // comes next.
      ASSERT_NO_FATAL_FAILURE(killMakerAt(idx, "locked"));
      const size_t w = users.start(judge);
      const size_t m = users.start(maker);
      users.resume(w);
      users.resume(m);
      users.resume(w);
      users.resume(m);
      users.resume(w);
    } else {
      // A claim left beside a named lock file by a maker killed once it
      // had published it; the last user to leave judges both, two makers
      // come next.
      ASSERT_NO_FATAL_FAILURE(killMakerAt(idx, "published"));
      const size_t last = users.start(judge);
      users.close(last);
      const size_t m1 = users.start(maker);
      users.resume(last);
      const size_t m2 = users.start(maker);
      for (int round = 0; round < 2; ++round) {
        users.resume(m1);
        users.resume(m2);
      }
    }
    users.untilAllOpen();
    struct stat st;
    const bool named = ::stat((idx + "-lock").c_str(), &st) == 0;
    const std::string lockId = named ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : "";
    for (size_t i = 0; i < users.users().size(); ++i) {
      const auto& u = users.users()[i];
      if (u.state != SteppedUsers::State::Open) continue;
      EXPECT_EQ(u.locks, lockId) << "user " << i << " holds another lock file than the one named\n"
                                 << users.steps();
    }
    users.untilAllGone();
    for (size_t i = 0; i < users.users().size(); ++i)
      EXPECT_EQ(users.users()[i].exit, 0) << "user " << i << "\n" << users.steps();
    std::vector<std::string> left;
    for (const std::string& name : share.names())
      if (name.rfind(stem + ".", 0) == 0) left.push_back(name);
    EXPECT_EQ(left, (std::vector<std::string>{stem + ".DAT", stem + ".IDX"})) << users.steps();
  }
  ::chmod(share.folder().c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(NoUnnamedFiles, EngineStoreLockFileShare, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "OnAFuseMount" : "TheSystemSaysSo");
                         });

// Two users close at once. The first to decide finds the other still a user
// and leaves the lock file; the other, deciding while the first has given
// back the users lock but not yet closed its descriptor, is the last and
// removes it: the first no longer counts as a user of the environment.
TEST(EngineStoreLastClose, TheLastOfTwoUsersClosingAtOnceRemovesTheLockFile) {
  vr::test::TempDir dir;
  const std::string dat = dir.file("PAIR.DAT"), idx = dir.file("PAIR.IDX");
  ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    alarm(60);
    IndexFile ix;
    if (ix.open(idx, kShared) != Result::Ok) _exit(21);
    ::raise(SIGSTOP);
    g_stepFd = fds[1];
    g_stopAt = {"users given back"};
    detail::g_claimStepHook = tellStep;
    _exit(ix.close() == Result::Ok ? 0 : 24);
  }
  ::close(fds[1]);
  ASSERT_GT(pid, 0);
  int status = 0;
  auto stopped = [&] { return ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status); };
  ASSERT_TRUE(stopped()) << "the first user did not open";
  IndexFile ix;
  ASSERT_EQ(ix.open(idx, kShared), Result::Ok);
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(stopped()) << "the first user's close did not reach the step";
  EXPECT_EQ(ix.close(), Result::Ok);
  ::kill(pid, SIGCONT);
  EXPECT_EQ(vr::test::waitExitWithin(pid), 0);
  ::close(fds[0]);
  EXPECT_FALSE(std::filesystem::exists(idx + "-lock")) << "both users left, and the lock file stays";
}

}  // namespace
}  // namespace vr::store::test
