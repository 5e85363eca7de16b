// Moves, renames into place and removals of the firm's files by identity:
// another member of the folder's group acting at the very moment of the
// act, the folder taken by another start just before or just after it, and
// a file system that refuses the no-replace rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/vrbeneath.h"
#include "core/vrdurable.h"
#include "core/vrfileutil.h"
#include "core/vrfirmguard.h"
#include "corefs_fixture.h"
#include "support/faultio.h"
#include "support/tempdir.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;

// The stop of a run whose folder was taken: never returns.
struct Stopped {};

// The guard's answers, one a call: the n-th call (1-based) runs act (the
// other user, at the moment the run asks) and answers held.
struct Script {
  int calls = 0;
  int actAt = 0;              // 0: never
  std::function<void()> act;  // at call actAt
  int takenFrom = 0;          // from this call on the folder is taken; 0: never
  int stops = 0;
};
Script* gScript = nullptr;

bool stillHeld() {
  Script& s = *gScript;
  ++s.calls;
  if (s.calls == s.actAt && s.act) s.act();
  return s.takenFrom == 0 || s.calls < s.takenFrom;
}

void stopTaken() {
  ++gScript->stops;
  throw Stopped{};
}

class FirmMoveTest : public test::CoreFsTest {
 protected:
  void SetUp() override {
    CoreFsTest::SetUp();
    put(outside_.path() / "copy.dat", "the other member's copy");
    gScript = &script_;
    FirmGuardHooks hooks;
    hooks.stillHeld = &stillHeld;
    hooks.stopTaken = &stopTaken;
    setFirmGuardHooks(hooks);
  }
  void TearDown() override {
    clearFirmGuardHooks();
    gScript = nullptr;
    CoreFsTest::TearDown();
  }
  struct stat idOf(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(::lstat(at(rel).c_str(), &st), 0) << rel;
    return st;
  }
  std::string outside() const { return (outside_.path() / "copy.dat").string(); }
  bool outsideUnchanged() const {
    return slurp(outside_.path() / "copy.dat") == "the other member's copy" &&
           std::distance(fs::directory_iterator(outside_.path()), fs::directory_iterator()) == 1;
  }
  // The names in the data folder, sorted, with what each holds ("->" for a
  // link).
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string n = e.path().filename().string();
      names.push_back(e.is_symlink() ? n + "->" : n + "=" + slurp(e.path()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Script script_;
  test::TempDir outside_;
};

// What another member of the folder's group does at the moment of the act:
// the file renamed aside and something of its own put at its name.
struct Swap {
  const char* what;
  std::function<void(const fs::path&)> plant;
};

std::vector<Swap> swaps(const std::string& outsideCopy) {
  return {
      {"a file of its own", [](const fs::path& p) { put(p, "the member's file"); }},
      {"a symbolic link to an outside copy",
       [outsideCopy](const fs::path& p) { fs::create_symlink(outsideCopy, p); }},
      {"a fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
}

// A work file swapped for another's entry at the moment it is put in place
// (or a file at the moment it is removed): the other's entry is neither put
// in place nor removed; it stands where it was put, and the run's own file
// lies where the other member put it.
TEST_F(FirmMoveTest, AnEntrySwappedInAtTheActIsNeverMovedOrRemoved) {
  for (const bool removal : {false, true}) {
    for (const Swap& swap : swaps(outside())) {
      SCOPED_TRACE(std::string(swap.what) + (removal ? " (removal)" : " (move)"));
      fs::remove_all(at("w"));
      fs::create_directory(at("w"));
      put(at("w/axfee_15.dat"), "converted");
      const struct stat own = idOf("w/axfee_15.dat");
      script_ = Script{};
      script_.actAt = 1;
      script_.act = [&] {
        fs::rename(at("w/axfee_15.dat"), at("w/aside.dat"));
        swap.plant(at("w/axfee_15.dat"));
      };
      InTheWay met;
      const int r = removal ? removeWrittenBeneath(at("w/axfee_15.dat").string(), own, &met)
                            : renameWrittenBeneath(at("w/axfee_15.dat").string(), at("w/axfee.dat").string(),
                                                   own, RENAME_NOREPLACE, &met);
      EXPECT_EQ(r, EEXIST);
      EXPECT_TRUE(met.found());
      EXPECT_NE(met.place.find("axfee_15.dat"), std::string::npos) << met.place;
      EXPECT_EQ(script_.calls, 1);
      EXPECT_FALSE(fs::exists(fs::symlink_status(at("w/axfee.dat")))) << "another's entry was put in place";
      EXPECT_TRUE(fs::exists(fs::symlink_status(at("w/axfee_15.dat")))) << "another's entry was removed";
      EXPECT_EQ(slurp(at("w/aside.dat")), "converted");
      EXPECT_EQ(std::distance(fs::directory_iterator(at("w")), fs::directory_iterator()), 2);
      EXPECT_TRUE(outsideUnchanged());
    }
  }
}

// The folder taken by another start: asked right before the act, nothing
// moves; asked again right after it, the move is put back at once; either
// way the process stops.
TEST_F(FirmMoveTest, AMoveOrRemovalAfterTheFolderWasTakenChangesNothing) {
  struct Case {
    const char* what;
    std::function<int()> act;
    int takenFrom;
  };
  const auto id = [this] { return idOf("axfee_15.dat"); };
  const std::vector<Case> cases = {
      {"move by identity, taken before",
       [&] {
         return renameWrittenBeneath(at("axfee_15.dat").string(), at("axfee.dat").string(), id(),
                                     RENAME_NOREPLACE);
       },
       1},
      {"move by identity, taken during",
       [&] {
         return renameWrittenBeneath(at("axfee_15.dat").string(), at("axfee.dat").string(), id(),
                                     RENAME_NOREPLACE);
       },
       2},
      {"removal by identity, taken before",
       [&] { return removeWrittenBeneath(at("axfee_15.dat").string(), id()); }, 1},
      {"removal by identity, taken during",
       [&] { return removeWrittenBeneath(at("axfee_15.dat").string(), id()); }, 2},
      {"move, taken before",
       [&] { return renameBeneath(at("axfee_15.dat").string(), at("axfee.dat").string(), RENAME_NOREPLACE); },
       1},
      {"move, taken during",
       [&] { return renameBeneath(at("axfee_15.dat").string(), at("axfee.dat").string(), RENAME_NOREPLACE); },
       2},
      {"durable move, taken during",
       [&] { return durable::moveFile(at("axfee_15.dat").string(), at("axfee.dat").string(), false); }, 2},
      {"file move, taken during", [&] { return vrMoveFile("axfee_15.dat", "axfee.dat", VRMOVE_QUIET); }, 2},
      {"unlink, taken before", [&] { return unlinkBeneath("axfee_15.dat"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    put(at("axfee_15.dat"), "converted");
    script_ = Script{};
    script_.takenFrom = c.takenFrom;
    bool stopped = false;
    try {
      c.act();
    } catch (const Stopped&) {
      stopped = true;
    }
    EXPECT_TRUE(stopped) << "the run went on in a folder another start took";
    EXPECT_EQ(listing(), std::vector<std::string>{"axfee_15.dat=converted"});
  }
}

// An empty folder (the holding folder a start made) is removed only while
// the folder is held.
TEST_F(FirmMoveTest, AnEmptyFolderStaysOnceTheFolderWasTaken) {
  fs::create_directory(at("VRV14OLD"));
  script_.takenFrom = 1;
  bool stopped = false;
  try {
    removeDirBeneath("VRV14OLD");
  } catch (const Stopped&) {
    stopped = true;
  }
  EXPECT_TRUE(stopped) << "the run went on in a folder another start took";
  EXPECT_TRUE(fs::is_directory(at("VRV14OLD")));
  script_ = Script{};
  EXPECT_EQ(removeDirBeneath("VRV14OLD"), 0);
  EXPECT_FALSE(fs::exists(at("VRV14OLD")));
}

// Where the file system refuses the no-replace rename (a FUSE mount, NFS):
// the move is made without ever giving the file a second name, and a name
// taken is never replaced.
TEST_F(FirmMoveTest, WithoutTheNoReplaceRenameAMoveNeverLinksNorReplaces) {
  struct Case {
    const char* what;
    std::function<int()> move;
  };
  const std::vector<Case> cases = {
      {"by identity",
       [&] {
         return renameWrittenBeneath(at("axfee_15.dat").string(), at("axfee.dat").string(),
                                     idOf("axfee_15.dat"), RENAME_NOREPLACE);
       }},
      {"durable move",
       [&] { return durable::moveFile(at("axfee_15.dat").string(), at("axfee.dat").string(), false); }},
      {"file move", [&] { return vrMoveFile("axfee_15.dat", "axfee.dat", VRMOVE_QUIET); }},
      {"removal by identity",
       [&] { return removeWrittenBeneath(at("axfee_15.dat").string(), idOf("axfee_15.dat")); }},
  };
  for (const Case& c : cases) {
    for (const bool taken : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (taken ? ", the name taken" : ""));
      for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
      put(at("axfee_15.dat"), "converted");
      if (taken) put(at("axfee.dat"), "the firm's");
      const bool removal = std::string(c.what) == "removal by identity";
      script_ = Script{};
      fio::Plan plan;
      plan.under = dir_.str();
      plan.refuseNoReplace = true;
      fio::arm(plan);
      const int r = c.move();
      const int links = fio::linksMade();
      fio::disarm();
      EXPECT_EQ(links, 0) << "the file was given a second name";
      if (removal) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(listing(),
                  taken ? std::vector<std::string>{"axfee.dat=the firm's"} : std::vector<std::string>{});
      } else if (taken) {
        EXPECT_NE(r, 0);
        EXPECT_EQ(listing(), (std::vector<std::string>{"axfee.dat=the firm's", "axfee_15.dat=converted"}));
      } else {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(listing(), std::vector<std::string>{"axfee.dat=converted"});
      }
    }
  }
}

}  // namespace
}  // namespace vr
