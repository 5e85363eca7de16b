// Settings files and file moves under failing writes, syncs and renames:
// the old bytes stay whenever the change fails, the failure is reported,
// and the new file is durable (file, then folder) before it counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/vrdurable.h"
#include "core/vrenv.h"
#include "core/vrfileutil.h"
#include "corefs_fixture.h"
#include "platform/vrwinerr.h"
#include "support/faultio.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
namespace fio = test::faultio;
using test::put;
using test::slurp;

// Gives calls.size() when nothing matches, so "less than size" means found, and a missing call
// sorts after those that were made.
size_t indexOf(const std::vector<fio::Call>& calls, fio::Op op, const std::string& path, size_t from = 0) {
  for (size_t i = from; i < calls.size(); ++i)
    if (calls[i].op == op && calls[i].path == path) return i;
  return calls.size();
}

// Names in a folder other than the given ones (left-over temporary files).
std::vector<std::string> strays(const fs::path& folder, const std::set<std::string>& expected) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (!expected.count(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

class IniFault : public test::CoreFsTest {
 protected:
  void SetUp() override {
    CoreFsTest::SetUp();
    // Set before the first write, because these variables steer the settings file into the
    // temporary folder, where ini() looks for it.
    env_.set("XDG_CONFIG_HOME", dir_.str() + "/roaming");
    env_.set("VRX_WINDOWS_DIR", dir_.str() + "/windows");
    env_.set("VRX_COMMON_APPDATA", dir_.str() + "/common");
    ASSERT_EQ(vrWriteProfile("Settings", "DataPath", "F:\\DATA", "VRX.INI"), 1);
    ASSERT_EQ(vrWriteProfile("Settings", "Mode", "2", "VRX.INI"), 1);
    // The 300 bytes of filler in another section make the file long enough for a write to break
    // off in data the change does not concern.
    ASSERT_EQ(vrWriteProfile("Other", "x", std::string(300, 'y').c_str(), "VRX.INI"), 1);
    old_ = slurp(ini());
    ASSERT_FALSE(old_.empty());
  }
  fs::path ini() const { return at("roaming/Ardox/VRX.INI"); }
  // Replaces one character by 31, so the new file is longer than the old one and a limit below the
  // old size must stop it.
  int change() { return vrWriteProfile("Settings", "Mode", "a much longer value than before", "VRX.INI"); }
  std::string old_;
};

TEST_F(IniFault, AWriteFailingAtAnyByteKeepsTheOldFile) {
  // The size of the new file, from a change made on a copy.
  const std::string saved = old_;
  // A trial run without faults gives the expected bytes and their number; the old file is then put
  // back.
  ASSERT_EQ(change(), 1);
  const std::string changed = slurp(ini());
  put(ini(), saved);
  const int64_t size = static_cast<int64_t>(changed.size());
  // The bound is inclusive: with a new file of 400 bytes, limits 0 to 399 must fail and 400 must
  // succeed.
  for (int64_t limit = 0; limit <= size; ++limit) {
    for (bool shortWrite : {true, false}) {
      SCOPED_TRACE("writes fail after byte " + std::to_string(limit) +
                   (shortWrite ? " (short)" : " (refused)"));
      fio::Plan plan;
      plan.under = dir_.str();
      plan.failAfterBytes = limit;
      plan.shortWrite = shortWrite;
      fio::arm(plan);
      const int r = change();
      // Disarmed before the checks, so the test's own reads and writes in the folder meet no
      // faults.
      fio::disarm();
      if (limit < size) {
        ASSERT_EQ(r, 0) << "a failed write was not reported";
        ASSERT_EQ(slurp(ini()), old_);
      } else {
        ASSERT_EQ(r, 1);
        ASSERT_EQ(slurp(ini()), changed);
        // The successful change replaced the file, so the old bytes go back for the next round.
        put(ini(), old_);
      }
      // Checked after success as well as failure: the temporary file must be gone either way.
      ASSERT_EQ(strays(ini().parent_path(), {"VRX.INI"}), std::vector<std::string>{});
    }
  }
}

// The same through a full file system: the file size limit of a child.
TEST_F(IniFault, AFullFileSystemKeepsTheOldFile) {
  // Each limit is below the size of the new file, the last being one byte short even of the old
  // one, so no change can fit.
  for (uint64_t limit : {0ul, 1ul, 100ul, old_.size() - 1}) {
    SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
    EXPECT_EQ(fio::runWithFileSizeLimit(limit, [&] { return change(); }), 0);
    EXPECT_EQ(slurp(ini()), old_);
    EXPECT_EQ(strays(ini().parent_path(), {"VRX.INI"}), std::vector<std::string>{});
  }
}

TEST_F(IniFault, AFailedSyncOrRenameKeepsTheOldFile) {
  // The plan counts calls from 0, so a value of 0 fails the first sync or the first rename.
  for (int which : {0, 1}) {
    SCOPED_TRACE(which == 0 ? "fsync fails" : "rename fails");
    fio::Plan plan;
    plan.under = dir_.str();
    (which == 0 ? plan.failSync : plan.failRename) = 0;
    fio::arm(plan);
    const int r = change();
    fio::disarm();
    // Without this, a change that failed for some other reason before reaching the sync or rename
    // would pass too.
    EXPECT_TRUE(fio::injected());
    EXPECT_EQ(r, 0);
    EXPECT_EQ(slurp(ini()), old_);
    EXPECT_EQ(strays(ini().parent_path(), {"VRX.INI"}), std::vector<std::string>{});
  }
}

TEST_F(IniFault, TheNewFileIsDurableBeforeAndAfterItsRename) {
  // Recorded paths are compared as plain strings, so symbolic links in the folder's path are
  // resolved first.
  const std::string target = fs::canonical(ini()).string();
  const std::string folder = fs::canonical(ini().parent_path()).string();
  fio::Plan plan;
  plan.under = dir_.str();
  // The plan names no fault: arming it serves to record the calls.
  fio::arm(plan);
  ASSERT_EQ(change(), 1);
  const auto calls = fio::disarm();
  // Starts as "not found"; if several renames reach the target, the last one counts.
  size_t renamed = calls.size();
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].op == fio::Op::Rename && calls[i].path2 == target) renamed = i;
  ASSERT_LT(renamed, calls.size()) << fio::describe(calls);
  // The source of that rename is the temporary file, whose name the test cannot know beforehand.
  const std::string temp = calls[renamed].path;
  const size_t synced = indexOf(calls, fio::Op::Fsync, temp);
  EXPECT_LT(synced, renamed) << "not synced before the rename\n" << fio::describe(calls);
  // EXPECT_LT does not stop the test, so the index is checked before use. The size at the sync
  // must be that of the finished file; a sync made halfway through writing would show fewer bytes.
  if (synced < calls.size()) {
    EXPECT_EQ(calls[synced].size, static_cast<int64_t>(slurp(ini()).size()));
  }
  // The search starts at the rename, since a folder sync made earlier would not make the new name
  // durable.
  EXPECT_LT(indexOf(calls, fio::Op::DirFsync, folder, renamed), calls.size())
      << "folder not synced after the rename\n"
      << fio::describe(calls);
}

// A move to another file system is a copy and a removal: the source goes
// only once the copy is whole and durable, and a failed copy leaves only the
// source.
class MoveFault : public test::CoreFsTest {
 protected:
  void SetUp() override {
    CoreFsTest::SetUp();
    content_ = std::string(70000, 'm');
    // Breaks the uniform text every 97 bytes, so a lost or displaced block shows in the
    // comparison. Position 0 gets 'a', position 97 gets 't' (97 % 26 = 19).
    for (size_t i = 0; i < content_.size(); i += 97) content_[i] = static_cast<char>('a' + i % 26);
    put(at("src/LEDGER.DAT"), content_);
    fs::create_directories(at("dst"));
  }
  // A move whose rename answers "another file system".
  int move(fio::Plan plan) {
    // These three fields overwrite the caller's, so a case supplies just the extra fault it wants.
    // EXDEV on the first rename forces the copy.
    plan.under = dir_.str();
    plan.failRename = 0;
    plan.renameError = EXDEV;
    fio::arm(plan);
    // The relative paths work because the fixture makes the temporary folder the current one.
    const int r = vrMoveFile("src/LEDGER.DAT", "dst/LEDGER.DAT", VRMOVE_QUIET);
    calls_ = fio::disarm();
    return r;
  }
  std::string content_;
  std::vector<fio::Call> calls_;
};

TEST_F(MoveFault, AFailedCopyKeepsTheSourceAndLeavesNoPartialTarget) {
  const int64_t size = static_cast<int64_t>(content_.size());
  struct Case {
    std::string what;
    fio::Plan plan;
  };
  std::vector<Case> cases;
  // The limits are 0, 1, 35000 and 69999 of 70000 bytes, so each one must break the copy.
  for (int64_t limit : {int64_t{0}, int64_t{1}, size / 2, size - 1}) {
    for (bool shortWrite : {true, false}) {
      fio::Plan p;
      p.failAfterBytes = limit;
      p.shortWrite = shortWrite;
      cases.push_back(
          {"writes fail after byte " + std::to_string(limit) + (shortWrite ? " (short)" : ""), p});
    }
  }
  // Relies on the order of syncs: number 0 is the copied file, number 1 its folder.
  for (int k : {0, 1}) {
    fio::Plan sync;
    sync.failSync = k;
    cases.push_back({k == 0 ? "fsync of the copy fails" : "fsync of the copy's folder fails", sync});
  }
  // Nothing is reset between cases: a correct failure leaves the source whole and the target
  // absent, just as the next case needs them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // vrMoveFile answers 0 for success, while vrWriteProfile above answers 1.
    EXPECT_NE(move(c.plan), 0) << "a failed copy was not reported";
    EXPECT_EQ(slurp(at("src/LEDGER.DAT")), content_);
    EXPECT_FALSE(fs::exists(at("dst/LEDGER.DAT")));
  }
}

// A file system without the no-replace rename (a network share, often): the
// move gives the file its new name and removes the old one, never replacing
// a file there.
TEST_F(MoveFault, WithoutTheNoReplaceRenameTheMoveLinksAndNeverReplaces) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool moved;
  };
  const std::vector<Case> cases = {
      {"a free name", [] {}, true},
      {"the name taken", [&] { put(at("dst/LEDGER.DAT"), "the firm's"); }, false},
  };
  for (const bool durableMove : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (durableMove ? " (durable move)" : " (vrMoveFile)"));
      // Each case starts afresh, since a successful move takes the source away and fills the
      // target; prepare must come after this.
      fs::remove_all(at("dst"));
      fs::create_directories(at("dst"));
      put(at("src/LEDGER.DAT"), content_);
      c.prepare();
      fio::Plan plan;
      plan.under = dir_.str();
      plan.failRename = 0;
      // EINVAL is how Linux reports that a file system does not support the rename flag.
      plan.renameError = EINVAL;
      fio::arm(plan);
      const int r = durableMove ? durable::moveFile(at("src/LEDGER.DAT").string(), at("dst/LEDGER.DAT").string(), false)
                                : vrMoveFile("src/LEDGER.DAT", "dst/LEDGER.DAT", VRMOVE_QUIET);
      const bool asked = fio::injected();
      fio::disarm();
      // Asked only of the free name: with the name taken, a move may refuse before trying any
      // rename.
      if (c.moved) EXPECT_TRUE(asked) << "the no-replace rename was not asked for";
      EXPECT_EQ(r == 0, c.moved) << r;
      EXPECT_EQ(fs::exists(at("src/LEDGER.DAT")), !c.moved);
      EXPECT_EQ(slurp(at("dst/LEDGER.DAT")), c.moved ? content_ : "the firm's");
    }
  }
}

TEST_F(MoveFault, TheSourceGoesOnlyOnceTheCopyIsDurable) {
  // Even an empty plan gets the failing rename from move(), so this is a copy with no further
  // fault.
  ASSERT_EQ(move(fio::Plan{}), 0);
  EXPECT_EQ(slurp(at("dst/LEDGER.DAT")), content_);
  EXPECT_FALSE(fs::exists(at("src/LEDGER.DAT")));
  const std::string copy = fs::canonical(at("dst/LEDGER.DAT")).string();
  const std::string copyFolder = fs::canonical(at("dst")).string();
  // The source is gone by now and canonical() needs an existing path, so the folder is resolved
  // and the name added.
  const std::string source = fs::canonical(at("src")).string() + "/LEDGER.DAT";
  const size_t synced = indexOf(calls_, fio::Op::Fsync, copy);
  // Searched from the file's sync onward. If that sync is missing, this one counts as missing too,
  // and both checks below fail.
  const size_t folderSynced = indexOf(calls_, fio::Op::DirFsync, copyFolder, synced);
  const size_t removed = indexOf(calls_, fio::Op::Unlink, source);
  ASSERT_LT(removed, calls_.size()) << fio::describe(calls_);
  EXPECT_LT(synced, removed) << "copy not synced before the source went\n" << fio::describe(calls_);
  if (synced < calls_.size()) {
    EXPECT_EQ(calls_[synced].size, static_cast<int64_t>(content_.size()));
  }
  EXPECT_LT(folderSynced, removed) << "copy's folder not synced before the source went\n"
                                   << fio::describe(calls_);
}

// Killed at any moment of a move over an existing file, the target's name
// holds a whole file, the old or the new one, and the new one is never lost
// (it was once removed first, then renamed: killed between the two, the
// name was gone).
TEST_F(MoveFault, AKilledReplaceNeverLeavesTheTargetMissing) {
  int killedAt = 0;
  // Each round lets the move get one kill point further, until a child finishes unharmed and the
  // loop ends.
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE("killed before kill point " + std::to_string(k));
    fs::remove_all(at("dst"));
    fs::create_directories(at("dst"));
    put(at("dst/LEDGER.DAT"), "the old ledger");
    put(at("src/LEDGER.DAT"), content_);
    // The kill must hit a child, so that the test survives to inspect the folder.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      fio::Plan plan;
      plan.under = dir_.str();
      plan.killAt = k;
      fio::arm(plan);
      // The target is spelt in another case than the file already there, so the move must replace
      // LEDGER.DAT rather than put a second file beside it. The child then leaves through _exit,
      // which skips the fixture's destructors and cleanup.
      const int r = vrMoveFile("src/LEDGER.DAT", "dst/ledger.dat", VRMOVE_REPLACE | VRMOVE_QUIET);
      ::_exit(r == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(at("dst"))) names.push_back(e.path().filename().string());
    // One entry in either spelling is right: none means the name was lost, two that old and new
    // stand side by side.
    ASSERT_EQ(names.size(), 1u) << "the target's name is missing or doubled";
    const std::string target = slurp(at("dst/" + names[0]));
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(names[0], "ledger.dat");
      EXPECT_EQ(target, content_);
      EXPECT_FALSE(fs::exists(at("src/LEDGER.DAT")));
      // This child never reached kill point k, so higher numbers would only repeat the same full
      // move.
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killedAt;
    // With the new content in place the source may be there or not. Otherwise the target must be
    // the whole old file and the source must still hold the new one.
    if (target != content_) {
      EXPECT_EQ(target, "the old ledger");
      EXPECT_EQ(slurp(at("src/LEDGER.DAT")), content_);
    }
  }
  // If no child was killed, the rounds above proved nothing about an interrupted move.
  EXPECT_GE(killedAt, 1);
}

}  // namespace
}  // namespace vr
