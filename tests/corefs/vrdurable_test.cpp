// The durable writes: each change is followed by the syncs that make it
// survive a power cut (the file's own before it is renamed or counts as
// written, then the folder of every name made, changed or removed), and a
// failure leaves the old file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/vrdurable.h"
#include "core/vrfileutil.h"
#include "corefs_fixture.h"
#include "support/faultio.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
namespace fio = test::faultio;
using test::put;
using test::slurp;

class DurableTest : public test::CoreFsTest {
 protected:
  void SetUp() override {
    CoreFsTest::SetUp();
    root_ = fs::canonical(dir_.path()).string();
    fs::create_directories(at("a"));
    fs::create_directories(at("b"));
  }
  std::string native(const std::string& rel) const { return root_ + "/" + rel; }
  // The recorded calls of body, as "op path[ -> path2]" relative to the
  // test folder ("." for the folder itself).
  std::vector<std::string> callsOf(const std::function<void()>& body, fio::Plan plan = fio::Plan{}) {
    plan.under = root_;
    fio::arm(plan);
    body();
    std::vector<std::string> out;
    for (const fio::Call& c : fio::disarm()) {
      std::string line = std::string(fio::opName(c.op)) + " " + rel(c.path);
      if (!c.path2.empty()) line += " -> " + rel(c.path2);
      out.push_back(line);
    }
    return out;
  }
  std::string rel(const std::string& path) const {
    if (path == root_) return ".";
    return path.rfind(root_ + "/", 0) == 0 ? path.substr(root_.size() + 1) : path;
  }
  std::string root_;
};

using Calls = std::vector<std::string>;

TEST_F(DurableTest, EachChangeIsFollowedByItsSyncs) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<int()> change;
    Calls calls;
  };
  const Case cases[] = {
      {"a file replaced: written beside, synced, renamed, its folder synced",
       [this] { put(at("a/f.dat"), "old"); },
       [this] { return durable::replaceFile(native("a/f.dat"), "new content"); },
       {"write a/f.dat.vrtmp", "fsync a/f.dat.vrtmp", "rename a/f.dat.vrtmp -> a/f.dat", "dirfsync a"}},
      {"a file moved into another folder: both folders synced, the target's first",
       [this] { put(at("a/f.dat"), "data"); },
       [this] { return durable::moveFile(native("a/f.dat"), native("b/f.dat"), false); },
       {"rename a/f.dat -> b/f.dat", "dirfsync b", "dirfsync a"}},
      {"a file renamed in its folder: the folder synced once",
       [this] { put(at("a/f.dat"), "data"); },
       [this] { return durable::moveFile(native("a/f.dat"), native("a/g.dat"), true); },
       {"rename a/f.dat -> a/g.dat", "dirfsync a"}},
      {"a file removed: its folder synced",
       [this] { put(at("a/f.dat"), "data"); },
       [this] { return durable::removeFile(native("a/f.dat")); },
       {"unlink a/f.dat", "dirfsync a"}},
      {"the program's move into a folder: both folders synced",
       [this] { put(at("a/f.dat"), "data"); },
       [] { return vrMoveFile("a/f.dat", "b/f.dat", VRMOVE_QUIET); },
       {"rename a/f.dat -> b/f.dat", "dirfsync b", "dirfsync a"}},
      {"the program's move over a file: the folder synced",
       [this] {
         put(at("a/f.dat"), "new");
         put(at("a/g.dat"), "old");
       },
       [] { return vrMoveFile("a/f.dat", "a/g.dat", VRMOVE_REPLACE | VRMOVE_QUIET); },
       {"rename a/f.dat -> a/g.dat", "dirfsync a"}},
      {"the program's removal: its folder synced",
       [this] { put(at("a/f.dat"), "data"); },
       [] { return vrRemove("a/f.dat", VRREMOVE_QUIET) ? 0 : 1; },
       {"unlink a/f.dat", "dirfsync a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("a"));
    fs::remove_all(at("b"));
    fs::create_directories(at("a"));
    fs::create_directories(at("b"));
    c.prepare();
    int result = -1;
    const Calls calls = callsOf([&] { result = c.change(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(DurableTest, AReplacedFileKeepsItsModeAndAFailureKeepsTheOldFile) {
  put(at("a/f.dat"), "old");
  ASSERT_EQ(::chmod(at("a/f.dat").c_str(), 0640), 0);
  ASSERT_EQ(durable::replaceFile(native("a/f.dat"), "new"), 0);
  EXPECT_EQ(slurp(at("a/f.dat")), "new");
  struct stat st {};
  ASSERT_EQ(::stat(at("a/f.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A sync of the work file or a rename that fails: the old file whole, no
  // work file left beside it.
  for (int which : {0, 1}) {
    SCOPED_TRACE(which == 0 ? "the sync fails" : "the rename fails");
    fio::Plan plan;
    if (which == 0) plan.failSync = 0;
    else plan.failRename = 0;
    int result = 0;
    callsOf([&] { result = durable::replaceFile(native("a/f.dat"), "newer and longer"); }, plan);
    EXPECT_EQ(result, EIO);
    EXPECT_EQ(slurp(at("a/f.dat")), "new");
    EXPECT_FALSE(fs::exists(at("a/f.dat.vrtmp")));
  }
}

TEST_F(DurableTest, AMoveNeverReplacesUnlessAsked) {
  put(at("a/f.dat"), "source");
  put(at("b/f.dat"), "target");
  EXPECT_EQ(durable::moveFile(native("a/f.dat"), native("b/f.dat"), false), EEXIST);
  EXPECT_EQ(slurp(at("a/f.dat")), "source");
  EXPECT_EQ(slurp(at("b/f.dat")), "target");
  EXPECT_EQ(durable::moveFile(native("a/f.dat"), native("b/f.dat"), true), 0);
  EXPECT_FALSE(fs::exists(at("a/f.dat")));
  EXPECT_EQ(slurp(at("b/f.dat")), "source");
  // A file already gone is removed.
  EXPECT_EQ(durable::removeFile(native("a/f.dat")), 0);
}

TEST_F(DurableTest, ARewriteInPlaceIsCutToItsSizeAndSynced) {
  put(at("a/f.dat"), "a much longer old content");
  const int fd = ::open(at("a/f.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fio::Plan plan;
  plan.under = root_;
  fio::arm(plan);
  const int result = durable::rewriteInPlace(fd, "short");
  const std::vector<fio::Call> calls = fio::disarm();
  ::close(fd);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(slurp(at("a/f.dat")), "short");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, fio::Op::Fsync);
  EXPECT_EQ(calls.back().size, 5) << "synced before it was cut";
}

// A writer killed between making its work file and the rename leaves the
// work file behind (the default ".vrtmp", or the name a caller gives, as
// the restore marker's ".rst.new"): the next replace of that file takes
// its place instead of failing on it for good.
TEST_F(DurableTest, AReplaceGoesOnOverTheWorkFileAKilledWriterLeft) {
  struct Case {
    const char* work;  // the work file's name, empty for the default
    const char* left;  // the file the killed writer left
  };
  const Case cases[] = {{"", "a/f.dat.vrtmp"}, {"a/f.rst.new", "a/f.rst.new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    put(at("a/f.dat"), "old");
    put(at(c.left), "half written by a killed writer");
    const std::string work = *c.work == '\0' ? std::string() : native(c.work);
    EXPECT_EQ(durable::replaceFile(native("a/f.dat"), "new content", 0600, work), 0);
    EXPECT_EQ(slurp(at("a/f.dat")), "new content");
    EXPECT_FALSE(fs::exists(at(c.left)));
    // And again: nothing is left to stand in the way of the next.
    EXPECT_EQ(durable::replaceFile(native("a/f.dat"), "newer", 0600, work), 0);
    EXPECT_EQ(slurp(at("a/f.dat")), "newer");
  }
}

// A file with a second name (a snapshot made with hard links) is given a
// copy of its own: its name then holds a file of one name with the same
// bytes and mode, and the other name keeps the file as it was, whatever is
// written under the first. A file of one name, or none, is left as it is;
// a failure leaves the file shared as it was, no work file beside it.
TEST_F(DurableTest, AFileOfMoreThanOneNameIsGivenACopyOfItsOwn) {
  put(at("a/f.dat"), "shared bytes");
  ASSERT_EQ(::chmod(at("a/f.dat").c_str(), 0640), 0);
  ASSERT_EQ(::link(at("a/f.dat").c_str(), at("b/f.dat").c_str()), 0);
  struct stat other {};
  ASSERT_EQ(::stat(at("b/f.dat").c_str(), &other), 0);
  // A failed sync or rename: still one file of two names.
  for (int which : {0, 1}) {
    SCOPED_TRACE(which == 0 ? "the sync fails" : "the rename fails");
    fio::Plan plan;
    if (which == 0) plan.failSync = 0;
    else plan.failRename = 0;
    int result = 0;
    callsOf([&] { result = durable::unshareFile(native("a/f.dat")); }, plan);
    EXPECT_EQ(result, EIO);
    EXPECT_EQ(fs::hard_link_count(at("a/f.dat")), 2u);
    EXPECT_FALSE(fs::exists(at("a/f.dat.vrtmp")));
  }
  int result = -1;
  const Calls calls = callsOf([&] { result = durable::unshareFile(native("a/f.dat")); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(calls, (Calls{"write a/f.dat.vrtmp", "fsync a/f.dat.vrtmp", "rename a/f.dat.vrtmp -> a/f.dat",
                          "dirfsync a"}));
  struct stat own {};
  ASSERT_EQ(::stat(at("a/f.dat").c_str(), &own), 0);
  EXPECT_EQ(own.st_nlink, 1u);
  EXPECT_NE(own.st_ino, other.st_ino);
  EXPECT_EQ(own.st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(at("a/f.dat")), "shared bytes");
  put(at("a/f.dat"), "changed under the first name");
  EXPECT_EQ(slurp(at("b/f.dat")), "shared bytes");
  EXPECT_EQ(fs::hard_link_count(at("b/f.dat")), 1u);
  // One name, or none: nothing is done.
  EXPECT_EQ(callsOf([&] { result = durable::unshareFile(native("a/f.dat")); }), Calls{});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(durable::unshareFile(native("a/none.dat")), 0);
}

// The work file a killed copy of its own left ("<file>.vrtmp") is removed,
// its folder synced, only where it is a regular file of exactly that name:
// whatever else stands there (a folder, a link, the name in capitals) is no
// copy of this program's and stays as it is, and a copy of its own is then
// refused rather than made over it.
TEST_F(DurableTest, ALeftCopyIsRemovedOnlyWhereItIsARegularFileOfThatName) {
  enum Left { kNone, kFile, kFolder, kLink, kCapitals };
  struct Case {
    const char* what;
    Left left;
    bool removed;
  } cases[] = {
      {"none", kNone, false},          {"a regular file", kFile, true}, {"a folder", kFolder, false},
      {"a symbolic link", kLink, false}, {"in capitals", kCapitals, false},
  };
  put(at("b/theirs"), "another user's file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("a"));
    fs::create_directories(at("a"));
    put(at("a/f.dat"), "the data");
    const std::string place = c.left == kCapitals ? "a/F.DAT.VRTMP" : "a/f.dat.vrtmp";
    switch (c.left) {
      case kNone: break;
      case kFile:
      case kCapitals: put(at(place), "half a copy"); break;
      case kFolder: fs::create_directories(at(place)); break;
      case kLink: fs::create_symlink(at("b/theirs"), at(place)); break;
    }
    bool removed = !c.removed;
    int result = -1;
    const Calls calls = callsOf([&] { result = durable::removeLeftCopy(native("a/f.dat"), &removed); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(calls, c.removed ? (Calls{"unlink a/f.dat.vrtmp", "dirfsync a"}) : Calls{});
    EXPECT_EQ(fs::exists(fs::symlink_status(at(place))), c.left != kNone && !c.removed);
    EXPECT_EQ(slurp(at("a/f.dat")), "the data");
    EXPECT_EQ(slurp(at("b/theirs")), "another user's file");
    // Where something else stands at the work file's name, a copy of its
    // own is refused and the file stays shared as it was.
    if (c.left == kFolder || c.left == kLink) {
      ASSERT_EQ(::link(at("a/f.dat").c_str(), at("b/f.dat").c_str()), 0);
      EXPECT_EQ(durable::unshareFile(native("a/f.dat")), c.left == kLink ? ELOOP : EEXIST);
      EXPECT_EQ(fs::hard_link_count(at("a/f.dat")), 2u);
      EXPECT_TRUE(fs::exists(fs::symlink_status(at(place))));
      fs::remove(at("b/f.dat"));
    }
  }
}

// What another user of the folder does to a work file between its sync and
// its rename into place: renames it aside and puts something of their own
// at its name.
std::function<void(const std::string&)> gAtRename;
void atRenameHook(const char* use, const std::string& path) {
  if (std::string(use) == "rename" && gAtRename) gAtRename(path);
}

// Only the file written is renamed into place: whatever stands at the work
// file's name by then (a link to a file outside, a fifo, a folder, a link to
// a folder, another file) is named, never put in place and never removed;
// the target keeps its bytes (and, for a copy of its own, its two names).
// With the entry gone, the next try puts the file in place.
TEST_F(DurableTest, OnlyTheWorkFileWrittenIsRenamedIntoPlace) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  put(at("b/theirs"), "another user's file");
  fs::create_directories(at("b/folder"));
  const Case cases[] = {
      {"a symbolic link", [&](const std::string& p) { fs::create_symlink(at("b/theirs"), p); }},
      {"a fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }},
      {"a link to a folder", [&](const std::string& p) { fs::create_directory_symlink(at("b/folder"), p); }},
      {"another file", [](const std::string& p) { put(p, "their own bytes"); }},
  };
  setUseHook(atRenameHook);
  for (const Case& c : cases) {
    for (const bool unshare : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (unshare ? ", a copy of its own" : ", a replace"));
      fs::remove_all(at("a"));
      fs::create_directories(at("a"));
      put(at("a/f.dat"), "the data");
      if (unshare) ASSERT_EQ(::link(at("a/f.dat").c_str(), at("b/f.dat").c_str()), 0);
      const std::string work = at("a/f.dat.vrtmp").string();
      gAtRename = [&](const std::string& path) {
        EXPECT_EQ(path, native("a/f.dat.vrtmp"));
        fs::rename(path, at("a/aside"));
        c.plant(path);
      };
      InTheWay met;
      const int result = unshare ? durable::unshareFile(native("a/f.dat"), &met)
                                 : durable::replaceFile(native("a/f.dat"), "new bytes", 0600, std::string(), &met);
      gAtRename = nullptr;
      EXPECT_EQ(result, EEXIST);
      EXPECT_EQ(met.place, "a\\f.dat.vrtmp");
      EXPECT_EQ(met.what, c.what);
      EXPECT_EQ(slurp(at("a/f.dat")), "the data");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("a/f.dat"))));
      if (unshare) EXPECT_EQ(fs::hard_link_count(at("a/f.dat")), 2u);
      EXPECT_TRUE(fs::exists(fs::symlink_status(work))) << "what stood there was removed";
      EXPECT_EQ(slurp(at("b/theirs")), "another user's file");
      EXPECT_TRUE(fs::is_empty(at("b/folder")));
      // Moved out of the way: the next try puts the file written in place.
      fs::remove(work);
      EXPECT_EQ(unshare ? durable::unshareFile(native("a/f.dat")) : durable::replaceFile(native("a/f.dat"), "new bytes"),
                0);
      EXPECT_EQ(slurp(at("a/f.dat")), unshare ? "the data" : "new bytes");
      EXPECT_EQ(fs::hard_link_count(at("a/f.dat")), 1u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
      fs::remove(at("b/f.dat"));
    }
  }
  setUseHook(nullptr);
}

// What another user put at a name the program uses is told by place and
// kind, never followed: at the name, or on its way.
TEST_F(DurableTest, WhatStandsInTheWayIsToldByPlaceAndKind) {
  put(at("b/theirs"), "x");
  fs::create_directories(at("b/folder"));
  fs::create_symlink(at("b/theirs"), at("a/link"));
  fs::create_directory_symlink(at("b/folder"), at("a/folderlink"));
  ASSERT_EQ(::mkfifo(at("a/fifo").c_str(), 0644), 0);
  fs::create_directories(at("a/folder"));
  put(at("a/file"), "the data");
  struct Case {
    const char* path;
    bool folderWanted;
    const char* place;
    const char* what;
  } cases[] = {
      {"a\\link", false, "a\\link", "a symbolic link"},
      {"a\\folderlink", false, "a\\folderlink", "a link to a folder"},
      {"a\\folderlink\\f.dat", false, "a\\folderlink", "a link to a folder"},
      {"a\\fifo", false, "a\\fifo", "a fifo"},
      {"a\\fifo\\f.dat", false, "a\\fifo", "a fifo"},
      {"a\\folder", false, "a\\folder", "a folder"},
      {"a\\folder", true, "", ""},
      {"a\\file", false, "", ""},
      {"a\\missing", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const InTheWay met = inTheWayAt(c.path, c.folderWanted);
    EXPECT_EQ(met.place, c.place);
    EXPECT_EQ(met.what, c.what);
  }
  // Noted, it is taken once.
  EXPECT_FALSE(noteInTheWayAt({"a\\file"}));
  EXPECT_FALSE(takeInTheWay().found());
  EXPECT_TRUE(noteInTheWayAt({"a\\file", "a\\link"}));
  EXPECT_EQ(takeInTheWay().place, "a\\link");
  EXPECT_FALSE(takeInTheWay().found());
}

TEST_F(DurableTest, WriteAllGoesOnAfterAShortWriteAndTellsWhatItWrote) {
  const int fd = ::open(at("a/f.dat").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string text(10000, 'x');
  fio::Plan plan;
  plan.under = root_;
  plan.failAfterBytes = 4000;  // a short write, then a full file system
  fio::arm(plan);
  size_t written = 0;
  const int e = durable::writeAll(fd, text.data(), text.size(), &written);
  fio::disarm();
  ::close(fd);
  EXPECT_EQ(e, ENOSPC);
  EXPECT_EQ(written, 4000u);
  EXPECT_EQ(slurp(at("a/f.dat")).size(), 4000u);
}

}  // namespace
}  // namespace vr
