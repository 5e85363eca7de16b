#include "core/vrbeneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/vrdurable.h"
#include "core/vrfileutil.h"
#include "corefs_fixture.h"
#include "platform/vrpath.h"
#include "support/childwait.h"
#include "support/tempdir.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;

// A data folder (the working folder) and a folder outside it that another
// user's links point to; nothing outside may change.
class BeneathTest : public test::CoreFsTest {
 protected:
  void SetUp() override {
    CoreFsTest::SetUp();
    put(outside_.path() / "victim.dat", "the other user's file");
    fs::create_directories(outside_.path() / "dir");
    put(outside_.path() / "dir" / "x.dat", "outside x");
  }
  std::string victim() const { return (outside_.path() / "victim.dat").string(); }
  bool outsideUnchanged() const {
    return slurp(outside_.path() / "victim.dat") == "the other user's file" &&
           slurp(outside_.path() / "dir" / "x.dat") == "outside x" &&
           std::distance(fs::directory_iterator(outside_.path() / "dir"), fs::directory_iterator()) == 1;
  }
  static int writeThrough(const char* path, int flags) {
    const int fd = openBeneath(path, flags, 0666);
    if (fd >= 0) {
      const bool wrote = ::write(fd, "ours", 4) == 4;
      ::close(fd);
      if (!wrote) return -2;
    }
    return fd;
  }

  test::TempDir outside_;
};

// A name missing from the data folder, made, removed or opened there, and
// a file made anew where it was: the folder's listing is read at most once
// for each (a folder of many files makes every further reading costly), and
// the name made is the one given.
TEST_F(BeneathTest, AMissingNameIsLookedForInItsFolderOnce) {
  for (int i = 0; i < 20; ++i) put(at("member" + std::to_string(i) + ".dat"), "x");
  fs::create_directories(at("Sub"));
  struct Case {
    const char* what;
    std::function<bool()> act;
    uint64_t listings;
  };
  const std::vector<Case> cases = {
      {"a new file",
       [] {
         const int fd = openBeneath("NEW.TMP", O_WRONLY | O_CREAT | O_EXCL);
         return fd >= 0 && ::close(fd) == 0;
       },
       1},
      {"a new file below a folder",
       [] {
         const int fd = openBeneath("Sub\\NEW.TMP", O_WRONLY | O_CREAT | O_EXCL);
         return fd >= 0 && ::close(fd) == 0;
       },
       1},
      {"a missing file opened", [] { return openBeneath("GONE.DAT", O_RDONLY) < 0 && errno == ENOENT; }, 1},
      {"a missing file removed", [] { return unlinkBeneath("GONE.DAT") == ENOENT; }, 1},
      {"a new folder", [] { return makeDirBeneath("NEWDIR") == 0; }, 1},
      {"a file made anew where it is",
       [] {
         const int fd = createAnewBeneath("NEW.TMP", O_WRONLY);
         return fd >= 0 && ::close(fd) == 0;
       },
       0},
      {"a file made anew where it is not",
       [] {
         const int fd = createAnewBeneath("OTHER.TMP", O_WRONLY);
         return fd >= 0 && ::close(fd) == 0;
       },
       1},
  };
  for (const Case& c : cases) {
    const uint64_t before = caseListingsRead();
    EXPECT_TRUE(c.act()) << c.what;
    EXPECT_EQ(caseListingsRead() - before, c.listings) << c.what;
  }
  EXPECT_TRUE(fs::is_regular_file(at("NEW.TMP")));
  EXPECT_TRUE(fs::is_regular_file(at("Sub/NEW.TMP")));
  EXPECT_TRUE(fs::is_regular_file(at("OTHER.TMP")));
  EXPECT_TRUE(fs::is_directory(at("NEWDIR")));
}

// Every way of opening for writing, at a file link, a hard link and a
// folder link, in the case planted and another: refused, naming the place.
TEST_F(BeneathTest, WritesNeverGoThroughALink) {
  fs::create_directories(at("GL"));
  fs::create_symlink(victim(), at("Vrerror.XSL"));
  fs::create_hard_link(victim(), at("vrconfig.dat"));
  fs::create_directory_symlink(outside_.path() / "dir", at("GL/ONE"));
  fs::create_symlink(outside_.path() / "dir" / "gone.dat", at("dangling.dat"));
  struct Case {
    const char* path;
    int err;
    const char* place;
  } cases[] = {
      {"vrerror.xsl", ELOOP, "Vrerror.XSL"},
      {"VRERROR.XSL", ELOOP, "Vrerror.XSL"},
      {"vrconfig.dat", EMLINK, "vrconfig.dat"},
      {"VRCONFIG.DAT", EMLINK, "vrconfig.dat"},
      {"GL\\ONE\\x.dat", ELOOP, "GL\\ONE"},
      {"gl\\one\\new.dat", ELOOP, "GL\\ONE"},
      {"dangling.dat", ELOOP, "dangling.dat"},
  };
  for (const int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_RDWR, O_WRONLY | O_APPEND | O_CREAT,
                          O_RDWR | O_CREAT | O_EXCL}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(flags));
      if ((flags & O_CREAT) == 0 && std::string(c.path).find("new") != std::string::npos) continue;
      errno = 0;
      EXPECT_EQ(writeThrough(c.path, flags), -1);
      if ((flags & O_EXCL) != 0 && c.err == EMLINK) {
        EXPECT_EQ(errno, EEXIST);  // an existing file is never created over
      } else {
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(linkRefusedPlace(), c.place);
      }
    }
  }
  // A read of a hard-linked file is allowed; a read through a link is not.
  const int fd = openBeneath("vrconfig.dat", O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(openBeneath("vrerror.xsl", O_RDONLY), -1);
  EXPECT_EQ(fopenBeneath("GL\\ONE\\x.dat", "r"), nullptr);
  std::FILE* made = fopenBeneath("cvreorg.log", "w+");  // a real new file is made
  EXPECT_NE(made, nullptr);
  if (made != nullptr) std::fclose(made);
  EXPECT_TRUE(outsideUnchanged());
}

// A pipe another user put at a name the program reads, appends to or
// rewrites (a log, a marker, a settings file), in the data folder or below:
// refused at once with ENXIO, never waited on, left as it is. A folder still
// opens as before, and a file opened keeps the blocking its caller asked.
TEST_F(BeneathTest, APipeAtANameIsRefusedAndNeverWaitedOn) {
  fs::create_directories(at("GL/ONE"));
  ASSERT_EQ(::mkfifo(at("reset.log").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo(at("GL/ONE/K5LOG.DAT").c_str(), 0666), 0);
  ::alarm(60);  // a pipe waited on fails the test instead of hanging it
  for (const char* path : {"reset.log", "RESET.LOG", "gl\\one\\k5log.dat"}) {
    for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT,
                            O_WRONLY}) {
      SCOPED_TRACE(std::string(path) + " flags " + std::to_string(flags));
      errno = 0;
      EXPECT_EQ(openBeneath(path, flags, 0666), -1);
      EXPECT_EQ(errno, ENXIO);
      EXPECT_TRUE(linkRefusedPlace().empty());
    }
    for (const char* mode : {"ab", "r", "w+", "a+"}) {
      SCOPED_TRACE(std::string(path) + " " + mode);
      errno = 0;
      EXPECT_EQ(fopenBeneath(path, mode), nullptr);
      EXPECT_EQ(errno, ENXIO);
    }
  }
  ::alarm(0);
  for (const char* name : {"reset.log", "GL/ONE/K5LOG.DAT"}) {
    struct stat st;
    ASSERT_EQ(::lstat(at(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
  }
  const int folder = openBeneath("GL\\ONE", O_RDONLY | O_DIRECTORY);
  EXPECT_GE(folder, 0);
  if (folder >= 0) ::close(folder);
  const int file = openBeneath("made.log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_GE(file, 0);
  EXPECT_EQ(::fcntl(file, F_GETFL) & O_NONBLOCK, 0);
  ::close(file);
  const int asked = openBeneath("made.log", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(asked, 0);
  EXPECT_NE(::fcntl(asked, F_GETFL) & O_NONBLOCK, 0);
  ::close(asked);
}

TEST_F(BeneathTest, RealFilesOpenAsThePathLayerFindsThem) {
  put(at("GL/One/K5Config.DAT"), "old text");
  const int fd = openBeneath("gl\\ONE\\k5config.dat", O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(slurp(at("GL/One/K5Config.DAT")), "new");
  std::FILE* f = fopenBeneath(at("GL/One/made.log").string(), "ab");  // full path inside
  ASSERT_NE(f, nullptr);
  std::fputs("line", f);
  std::fclose(f);
  EXPECT_EQ(slurp(at("GL/One/made.log")), "line");
  EXPECT_EQ(openBeneath("GL\\missing\\x.dat", O_WRONLY | O_CREAT), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(linkRefusedPlace().empty());
}

TEST_F(BeneathTest, RenamesAndFoldersRefuseALinkedFolder) {
  put(at("axclient.dat"), "firm data");
  fs::create_directory_symlink(outside_.path() / "dir", at("VRV14OLD"));
  EXPECT_EQ(renameBeneath("axclient.dat", "VRV14OLD/axclient.dat"), ELOOP);
  EXPECT_EQ(linkRefusedPlace(), "VRV14OLD");
  EXPECT_EQ(linkBeneath("axclient.dat", "VRV14OLD/axclient.dat"), ELOOP);
  EXPECT_NE(vrMoveFile("axclient.dat", "vrv14old\\axclient.dat", VRMOVE_REPLACE | VRMOVE_QUIET), 0);
  EXPECT_NE(vrMoveFile("axclient.dat", "VRV14OLD\\axclient.dat", VRMOVE_QUIET), 0);
  EXPECT_EQ(makeDirBeneath("vrv14old"), ELOOP);
  EXPECT_EQ(slurp(at("axclient.dat")), "firm data");
  EXPECT_TRUE(outsideUnchanged());
  // Real folders: moved.
  fs::remove(at("VRV14OLD"));
  ASSERT_EQ(makeDirBeneath("VRV14OLD"), 0);
  EXPECT_EQ(linkBeneath("axclient.dat", "VRV14OLD/axclient.dat"), 0);
  EXPECT_EQ(linkBeneath("axclient.dat", "VRV14OLD/axclient.dat"), EEXIST);
  EXPECT_EQ(unlinkBeneath("VRV14OLD/axclient.dat"), 0);
  EXPECT_EQ(vrMoveFile("axclient.dat", "VRV14OLD\\axclient.dat", VRMOVE_REPLACE), 0);
  EXPECT_EQ(slurp(at("VRV14OLD/axclient.dat")), "firm data");
}

TEST_F(BeneathTest, ResourceIsNeverWrittenThroughALink) {
  fs::create_symlink(victim(), at("VRERROR.xsl"));
  EXPECT_FALSE(writeResourceToFile(466, "vrerror.xsl", "XSL"));
  fs::remove(at("VRERROR.xsl"));
  fs::create_hard_link(victim(), at("vrerror.xsl"));
  EXPECT_FALSE(writeResourceToFile(466, "vrerror.xsl", "XSL"));
  EXPECT_TRUE(outsideUnchanged());
}

// Created files and folders are never more open than the data folder lets
// its files be, whatever the umask; a folder made in a sticky data folder is
// sticky too, so that what the run keeps there is as safe from the other
// members of the group as in the data folder.
TEST_F(BeneathTest, NewFilesAreNoMoreOpenThanTheFolder) {
  struct Case {
    mode_t folder, umask, file, dir;
  } cases[] = {
      {02775, 002, 0664, 02775}, {02770, 002, 0660, 02770}, {02770, 000, 0660, 02770},
      {0755, 000, 0644, 0755},   {0775, 022, 0664, 0775},   {03775, 002, 0664, 03775},
      {03770, 027, 0660, 03770}, {01777, 022, 0666, 01777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.folder) + " umask " + std::to_string(c.umask));
    fs::remove_all(at("new.xsl"));
    fs::remove_all(at("HOLD"));
    ASSERT_EQ(::chmod(at("").c_str(), c.folder), 0);
    const mode_t old = ::umask(c.umask);
    EXPECT_TRUE(writeResourceToFile(466, "new.xsl", "XSL"));
    EXPECT_EQ(makeDirBeneath("HOLD"), 0);
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(at("new.xsl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file);
    ASSERT_EQ(::stat(at("HOLD").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.dir);
  }
  ::chmod(at("").c_str(), 0700);
  // A replaced file's mode is kept by whoever asks for it.
  put(at("old.dat"), "x");
  ::chmod(at("old.dat").c_str(), 0660);
  struct stat oldSt;
  ASSERT_EQ(::stat(at("old.dat").c_str(), &oldSt), 0);
  const int fd = openBeneath("new.dat", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(keepMode(fd, oldSt));
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat(at("new.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, oldSt.st_gid);
}

// The folder's sharing, never the umask's: under every umask a file made
// here has exactly the mode the data folder gives its files, a folder made
// here the data folder's own (its set-group-ID bit kept), and a replaced or
// reopened file keeps its mode. A second member of the folder's group (the
// user "nobody", when the test runs as the superuser) can then write every
// one of them exactly where the folder gives the group write access.
TEST_F(BeneathTest, SharingComesFromTheFolderWhateverTheUmask) {
  struct Modes {
    mode_t folder, file;
  } modes[] = {{02775, 0664}, {02770, 0660}, {0755, 0600}};
  const bool root = ::geteuid() == 0;
  const gid_t group = root ? 65534 : ::getegid();
  for (const Modes& m : modes) {
    for (const mode_t mask : {022, 027, 077, 002, 000}) {
      SCOPED_TRACE(::testing::Message() << std::oct << "folder " << m.folder << " umask " << mask);
      for (const char* n : {"made.dat", "MADE.LOG", "HOLD", "old.dat", "kept.dat", "old.dat.new"})
        fs::remove_all(at(n));
      put(at("old.dat"), "firm data");
      put(at("kept.dat"), "firm data");
      ASSERT_EQ(::chmod(at("old.dat").c_str(), m.file), 0);
      ASSERT_EQ(::chmod(at("kept.dat").c_str(), m.file), 0);
      if (root) {
        ASSERT_EQ(::chown(at("").c_str(), 0, group), 0);
        ASSERT_EQ(::chown(at("old.dat").c_str(), 0, group), 0);
        ASSERT_EQ(::chown(at("kept.dat").c_str(), 0, group), 0);
      }
      ASSERT_EQ(::chmod(at("").c_str(), m.folder), 0);
      const mode_t old = ::umask(mask);
      const int made = openBeneath("made.dat", O_RDWR | O_CREAT, 0666);
      std::FILE* log = fopenBeneath("MADE.LOG", "a");
      const int kept = openBeneath("kept.dat", O_WRONLY | O_CREAT | O_APPEND, 0666);
      const int replaced =
          durable::replaceFile(at("old.dat").string(), "converted", 0666, at("old.dat.new").string());
      const int dir = makeDirBeneath("HOLD");
      ::umask(old);
      EXPECT_GE(made, 0);
      EXPECT_NE(log, nullptr);
      EXPECT_GE(kept, 0);
      if (made >= 0) ::close(made);
      if (log != nullptr) std::fclose(log);
      if (kept >= 0) ::close(kept);
      EXPECT_EQ(replaced, 0);
      EXPECT_EQ(dir, 0);
      const mode_t fileShare = m.folder & 0666;
      const struct {
        const char* name;
        mode_t mode;
      } want[] = {{"made.dat", fileShare},
                  {"MADE.LOG", fileShare},
                  {"kept.dat", m.file},
                  {"old.dat", m.file},
                  {"HOLD", m.folder}};
      for (const auto& w : want) {
        struct stat st;
        ASSERT_EQ(::lstat(at(w.name).c_str(), &st), 0) << w.name;
        EXPECT_EQ(st.st_mode & 07777, w.mode) << w.name;
        EXPECT_EQ(st.st_gid, group) << w.name;
      }
      if (!root) continue;
      // The second user of the group, afterwards.
      const bool groupWrites = (m.folder & S_IWGRP) != 0;
      const int result = test::runAsNobody([&] {
        int wrong = 0;
        for (const char* name : {"made.dat", "MADE.LOG", "kept.dat", "old.dat"}) {
          const int fd = ::open(name, O_RDWR | O_CLOEXEC);
          if ((fd >= 0) != groupWrites) wrong |= 1;
          if (fd >= 0) ::close(fd);
        }
        const int fd = ::open("HOLD/theirs.dat", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if ((fd >= 0) != groupWrites) wrong |= 2;
        if (fd >= 0) ::close(fd);
        return wrong;
      });
      EXPECT_EQ(result, 0) << "1: a file, 2: the folder is not shared as the folder says";
    }
  }
  ::chmod(at("").c_str(), 0700);
}

TEST_F(BeneathTest, FindLinksNamesEachLinkWithoutFollowing) {
  put(at("GL/ONE/k5config.dat"), "x");
  put(at("plain.dat"), "x");
  fs::create_directory_symlink(outside_.path() / "dir", at("GL/TWO"));
  fs::create_directory_symlink(outside_.path() / "dir", at("backup"));
  fs::create_hard_link(victim(), at("GL/ONE/k5log.dat"));
  fs::create_symlink(victim(), at("cvreorg.log"));
  const std::vector<LinkFound> found = findLinksBeneath();
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].place, "GL\\ONE\\k5log.dat");
  EXPECT_FALSE(found[0].symbolic);
  EXPECT_EQ(found[1].place, "GL\\TWO");
  EXPECT_TRUE(found[1].symbolic);
  EXPECT_EQ(found[2].place, "backup");
  EXPECT_EQ(found[3].place, "cvreorg.log");
  fs::remove(at("GL/TWO"));
  fs::remove(at("backup"));
  fs::remove(at("GL/ONE/k5log.dat"));
  fs::remove(at("cvreorg.log"));
  EXPECT_TRUE(findLinksBeneath().empty());
}

// Only the links on the paths a run uses are found: a link among the
// firm's own documents, a folder link to another disk or a hard-linked
// document of its own is passed over; a link at a listed file (in any
// case), at a folder on a listed file's way, in a folder the run moves into,
// or a file of the data folder itself is named; a pattern that leaves the
// data folder looks at nothing there.
TEST_F(BeneathTest, FindLinksOnPathsNamesOnlyTheRunsOwnPaths) {
  put(at("GL/ONE/k5mstr.dat"), "x");
  put(at("GL/ONE/k5trans.dat"), "x");
  put(at("VLSYSTEM/vlclient.dat"), "x");
  put(at("Documents/C/2026/letter.doc"), "x");
  put(at("Docs/brief.pdf"), "x");
  put(at("VRV14OLD/GL/old.dat"), "x");
  // The firm's own links, off the run's paths.
  fs::create_directory_symlink("2026", at("Documents/C/latest"));
  fs::create_directory_symlink(outside_.path() / "dir", at("Scans"));
  fs::create_hard_link(at("Docs/brief.pdf"), at("Docs/brief-copy.pdf"));
  fs::create_symlink(victim(), at("Documents/C/templ.doc"));
  fs::create_symlink(victim(), at("GL/ONE/notes.txt"));  // not a listed name
  // On the run's paths.
  fs::create_hard_link(victim(), at("GL/ONE/K5VERIF.DAT"));
  fs::create_directory_symlink(outside_.path() / "dir", at("PI"));
  fs::create_symlink(victim(), at("vrerror.xsl"));
  fs::create_symlink(victim(), at("VRV14OLD/GL/k5log.dat"));
  const std::vector<std::string> patterns = {"GL\\ONE\\K5*.DAT", "vlsystem\\VLCLIENT.DAT", "PI\\PICASE.DAT", "*",
                                             "..\\" + fs::path(outside_.path()).filename().string() + "\\*",
                                             outside_.path().string() + "/*"};
  const std::vector<LinkFound> found = findLinksOnPaths(patterns, {"VRV14OLD", "backup"});
  std::vector<std::string> places;
  for (const LinkFound& l : found) places.push_back(l.place + (l.symbolic ? " symbolic" : " hard"));
  EXPECT_EQ(places, (std::vector<std::string>{"GL\\ONE\\K5VERIF.DAT hard", "PI symbolic",
                                              "VRV14OLD\\GL\\k5log.dat symbolic", "vrerror.xsl symbolic"}));
  // Everything, for the log line of the links left alone.
  EXPECT_EQ(findLinksBeneath().size(), 10u);
  // A folder the run moves into that is itself a link.
  fs::remove_all(at("VRV14OLD"));
  fs::create_directory_symlink(outside_.path() / "dir", at("VRV14OLD"));
  const std::vector<LinkFound> holding = findLinksOnPaths({}, {"VRV14OLD"});
  ASSERT_EQ(holding.size(), 1u);
  EXPECT_EQ(holding[0].place, "VRV14OLD");
  EXPECT_TRUE(holding[0].symbolic);
  EXPECT_TRUE(outsideUnchanged());
}

// An empty folder is removed through real folders only: one with anything
// in it stays, and a link at the name or on the way is neither followed nor
// removed.
TEST_F(BeneathTest, OnlyAnEmptyRealFolderIsRemoved) {
  fs::create_directories(outside_.path() / "far" / "HOLD");
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* name;
    int result;
    std::function<bool()> after;
  };
  const std::vector<Case> cases = {
      {"an empty folder", [this] { fs::create_directory(at("VRV14OLD")); }, "VRV14OLD", 0,
       [this] { return !fs::exists(fs::symlink_status(at("VRV14OLD"))); }},
      {"an empty folder in another case", [this] { fs::create_directory(at("vrv14old")); }, "VRV14OLD", 0,
       [this] { return !fs::exists(fs::symlink_status(at("vrv14old"))); }},
      {"a folder holding a file", [this] { put(at("VRV14OLD/axfee.dat"), "kept"); }, "VRV14OLD", ENOTEMPTY,
       [this] { return slurp(at("VRV14OLD/axfee.dat")) == "kept"; }},
      {"a link to an empty folder",
       [this] { fs::create_directory_symlink(outside_.path() / "far" / "HOLD", at("VRV14OLD")); }, "VRV14OLD",
       ENOTDIR, [this] { return fs::is_symlink(at("VRV14OLD")); }},
      {"a folder below a linked folder",
       [this] { fs::create_directory_symlink(outside_.path() / "far", at("GL")); }, "GL\\HOLD", ELOOP,
       [this] { return fs::is_symlink(at("GL")); }},
      {"the data folder itself", [] {}, ".", EBUSY, [this] { return fs::is_directory(dir_.path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    c.plant();
    EXPECT_EQ(removeDirBeneath(c.name), c.result);
    EXPECT_TRUE(c.after());
    EXPECT_TRUE(fs::is_directory(outside_.path() / "far" / "HOLD"));
    EXPECT_TRUE(outsideUnchanged());
  }
}

}  // namespace
}  // namespace vr
