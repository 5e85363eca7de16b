/*
 * Tests the file helpers against real folders: access checks, creating, moving and removing,
 * unique names, path texts, volume figures and folder rights. A typical test creates a file in one
 * letter case, passes the helper a backslash path in another, and then looks at the disk directly.
 * Failures show in the return value, in the last-error number and in the reports gathered by ui_.
 * An answer must be queued before a call that reports, and an empty report list proves that a call
 * stayed silent. Hooks and injected faults outlive a call, so they are taken out again in the test
 * that set them.
 */
#include "core/vrfileutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/vrerrtab.h"
#include "corefs_fixture.h"
#include "support/faultio.h"
#include "support/tempdir.h"
#include "platform/vrwinerr.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class FileUtilTest : public test::CoreFsTest {};

TEST_F(FileUtilTest, AccessFollowsTheRuntimeRules) {
  put(at("Data/File.DAT"), "x");
  EXPECT_EQ(vrAccess("data\\file.dat", 0), 0);
  EXPECT_EQ(vrAccess("data\\file.dat", 6), 0);
  EXPECT_EQ(vrAccess("DATA\\", 0), 0);  // a folder with its trailing separator
  EXPECT_EQ(vrAccess("data\\none.dat", 0), -1);
  EXPECT_EQ(vrAccess("C:", 0), 0);       // the drive's current folder
  // A digit before the colon is no drive letter.
  EXPECT_EQ(vrAccess("1:", 0), -1);
  EXPECT_EQ(vrAccess("", 0), -1);
  EXPECT_EQ(vrAccess(static_cast<const char*>(nullptr), 0), -1);
  EXPECT_EQ(vrAccess("data\\file.dat", 3), -1);  // no such mode
  EXPECT_TRUE(vrFileExists("DATA\\FILE.DAT"));
  EXPECT_FALSE(vrFileExists("DATA\\FILE.IDX"));

  // 259 characters are tested; 260 are refused even though the file exists.
  const std::string folder(200, 'f');
  fs::create_directory(at(folder));
  // 200 for the folder, 1 for the separator and 58 for the name make 259. The length is split over
  // two names because Linux allows at most 255 bytes in a single one.
  const std::string p259 = folder + "/" + std::string(58, 'n');
  const std::string p260 = folder + "/" + std::string(59, 'n');
  ASSERT_EQ(p259.size(), 259u);
  put(at(p259), "");
  put(at(p260), "");
  EXPECT_EQ(vrAccess(p259.c_str(), 0), 0);
  EXPECT_EQ(vrAccess(p260.c_str(), 0), -1);
}

TEST_F(FileUtilTest, AccessWithRightsAsksTheKernel) {
  put(at("own.dat"), "x");
  EXPECT_EQ(vrAccess("OWN.DAT", GENERIC_READ | GENERIC_WRITE), 0);
  // The uint32_t zero selects the overload that takes access rights; a plain 0 would select the
  // one with the runtime's mode numbers. With no rights asked for, the call still tells whether
  // the file exists.
  EXPECT_EQ(vrAccess("own.dat", uint32_t{0}), 0);
  EXPECT_EQ(vrAccess("missing.dat", GENERIC_READ | GENERIC_WRITE), -1);
  EXPECT_EQ(vrAccess("missing.dat", uint32_t{0}), -1);
  // Run without root's rights, because root may write to a file of mode 0400 and the refusals
  // would not appear.
  const int failed = asUnprivileged([] {
    test::put("mine.dat", "x");
    ::chmod("mine.dat", 0400);
    if (vrAccess("mine.dat", GENERIC_READ) != 0) return 1;
    if (vrAccess("mine.dat", GENERIC_READ | GENERIC_WRITE) != -1) return 2;
    // In the mode numbers 4 asks for reading and 6 for reading and writing, so the same read-only
    // file passes one and fails the other.
    if (vrAccess("mine.dat", 6) != -1 || vrAccess("mine.dat", 4) != 0) return 3;
    return 0;
  });
  EXPECT_EQ(failed, 0);
}

TEST_F(FileUtilTest, MakeDirCreatesEveryLevel) {
  fs::create_directory(at("Top"));
  EXPECT_EQ(vrMakeDir("top\\a\\b\\"), 0);
  EXPECT_TRUE(fs::is_directory(at("Top/a/b")));  // the existing level keeps its case
  EXPECT_EQ(vrMakeDir((dir_.str() + "\\abs\\x").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(at("abs/x")));
  // An empty or null path leaves nothing to make and counts as success.
  EXPECT_EQ(vrMakeDir(""), 0);
  EXPECT_EQ(vrMakeDir(nullptr), 0);
  put(at("plain.txt"), "x");
  // A plain file in the place of a folder stops the call with -1.
  EXPECT_EQ(vrMakeDir("plain.txt\\sub"), -1);
}

TEST_F(FileUtilTest, RemoveSucceedsForGoneFilesAndReportsFailures) {
  put(at("Gone.dat"), "x");
  ::chmod(at("Gone.dat").c_str(), 0444);  // read-only files go too
  EXPECT_TRUE(vrRemove("gone.DAT"));
  EXPECT_FALSE(fs::exists(at("Gone.dat")));
  EXPECT_TRUE(vrRemove("never.dat"));  // not there: nothing to report
  EXPECT_TRUE(ui_.reports.empty());

  ui_.answerReport(IDIGNORE);
  EXPECT_FALSE(vrRemove("nofolder\\x.dat"));  // a missing folder is a failure
  EXPECT_EQ(reportCode(0), "1150-0");
  // Error 3 is Windows' "path not found". It separates a missing folder, which is reported, from a
  // missing file in an existing folder, which counts as removed.
  EXPECT_NE(ui_.reports[0].message.find("filename nofolder\\x.dat, errCode=3"), std::string::npos);
  EXPECT_STREQ(lastErrorFileName, "nofolder\\x.dat");

  fs::create_directory(at("afolder"));
  ui_.answerReport(IDIGNORE);
  EXPECT_FALSE(vrRemove("afolder"));  // refused like an access violation
  EXPECT_EQ(reportCode(1), "1030-0");
  // Quiet mode drops the report but not the failure: the result is still false, the last error is
  // set, and the report count stays at 2.
  EXPECT_FALSE(vrRemove("afolder", VRREMOVE_QUIET));
  EXPECT_EQ(ui_.reports.size(), 2u);
  EXPECT_EQ(getLastError(), uint32_t(WIN_ERROR_ACCESS_DENIED));
}

TEST_F(FileUtilTest, MoveNeverOverwritesUnlessAsked) {
  put(at("old.dat"), "new data");
  put(at("TARGET.DAT"), "precious");
  // 80 is the Windows error for a file that exists. The target is found although its case differs,
  // and both files must keep their contents.
  EXPECT_EQ(vrMoveFile("old.dat", "target.dat", VRMOVE_QUIET), 80);
  EXPECT_EQ(slurp(at("TARGET.DAT")), "precious");
  EXPECT_EQ(slurp(at("old.dat")), "new data");

  // Reported: the move is still tried, fails without replacing, and is
  // reported again; going on after the report does not make it a success.
  ui_.answerReport(IDIGNORE);
  // A second answer is queued because this one call reports twice, first as 1050-1 and then as
  // 1050-2.
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(vrMoveFile("old.dat", "target.dat", 0), 80);
  ASSERT_EQ(ui_.reports.size(), 2u);
  EXPECT_EQ(reportCode(0), "1050-1");
  EXPECT_EQ(reportCode(1), "1050-2");
  EXPECT_NE(ui_.reports[0].message.find("oldFile:\"old.dat\", newFile:\"target.dat\", flags:0"),
            std::string::npos);
  EXPECT_EQ(slurp(at("TARGET.DAT")), "precious");
  EXPECT_TRUE(fs::exists(at("old.dat")));

  // Replacing also takes over the new spelling: target.dat stays on disk and TARGET.DAT is gone,
  // so two names differing in case never stand side by side.
  EXPECT_EQ(vrMoveFile("old.dat", "target.dat", VRMOVE_REPLACE | VRMOVE_QUIET), 0);
  EXPECT_EQ(slurp(at("target.dat")), "new data");
  EXPECT_FALSE(fs::exists(at("TARGET.DAT")));
  EXPECT_FALSE(fs::exists(at("old.dat")));
}

// A move that meets a link (a holding folder another user made a symbolic
// link) is refused with a Windows error of its own, reported with that
// number and its text; an errno with the customer bit is no error number a
// person can look up.
TEST_F(FileUtilTest, AMoveThroughALinkIsRefusedWithItsOwnErrorNumber) {
  // The link's target lies in a separate temporary folder, so anything written through the link
  // would show there.
  test::TempDir outside;
  put(at("vrtask.dat"), "tasks");
  fs::create_directory_symlink(outside.path(), at("VRV14OLD"));
  EXPECT_EQ(vrMoveFile("vrtask.dat", "VRV14OLD\\vrtask.dat", VRMOVE_QUIET),
            static_cast<int>(WIN_ERROR_CANT_RESOLVE_FILENAME));
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(vrMoveFile("vrtask.dat", "VRV14OLD\\vrtask.dat", 0), static_cast<int>(WIN_ERROR_CANT_RESOLVE_FILENAME));
  ASSERT_EQ(ui_.reports.size(), 1u);
  // The system error number is appended to the report code, here 1921 for a name that cannot be
  // resolved.
  EXPECT_EQ(ui_.reports[0].errorNumber, "1050-2-1921");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(slurp(at("vrtask.dat")), "tasks");
  // Each number the mapping gives for the failures of links has its text.
  const std::pair<int, uint32_t> links[] = {{ELOOP, WIN_ERROR_CANT_RESOLVE_FILENAME},
                                            {EMLINK, WIN_ERROR_TOO_MANY_LINKS},
                                            {EIO, WIN_ERROR_IO_DEVICE}};
  for (const auto& [err, win] : links) {
    EXPECT_EQ(winErrorFromErrno(err), win) << err;
    EXPECT_EQ(getErrorString(static_cast<int>(win), false, true).empty(), false) << win;
  }
}

TEST_F(FileUtilTest, MoveOfMissingSourceAndCaseOnlyRename) {
  // A missing source counts as nothing to do and gives 0. With VRMOVE_MISSING_IS_2 the caller gets
  // 2 instead, the Windows number for a file not found.
  EXPECT_EQ(vrMoveFile("none.dat", "x.dat", 0), 0);
  EXPECT_EQ(vrMoveFile("none.dat", "x.dat", VRMOVE_MISSING_IS_2), 2);
  EXPECT_STREQ(lastErrorFileName, "none.dat");
  put(at("sub/lower.dat"), "v");
  // Looked up without regard to case, the target already exists, but it is the source itself. The
  // move has to recognise this and rename instead of refusing with 80.
  EXPECT_EQ(vrMoveFile("SUB\\lower.dat", "sub\\LOWER.DAT", VRMOVE_QUIET), 0);
  EXPECT_TRUE(fs::exists(at("sub/LOWER.DAT")));
  EXPECT_FALSE(fs::exists(at("sub/lower.dat")));
  EXPECT_EQ(vrMoveFile("sub\\lower.dat", "other\\x.dat", VRMOVE_QUIET), 3);  // no such folder
  EXPECT_TRUE(fs::exists(at("sub/LOWER.DAT")));
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(FileUtilTest, MoveAcrossFileSystemsCopiesThenRemoves) {
  struct stat a, b;
  // Differing device numbers prove that the two folders are on separate file systems. On one file
  // system a plain rename would do and the copying would go untested.
  if (::stat("/dev/shm", &a) != 0 || ::stat(dir_.str().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move to";
  test::TempDir here;
  // The process number in the name keeps test runs at the same time from meeting in the shared
  // folder.
  const std::string target = "/dev/shm/vrmove-" + std::to_string(::getpid()) + ".dat";
  ::unlink(target.c_str());
  // 3 << 20 is 3 MiB, or 3,145,728 bytes, and the copy is checked for exactly that size.
  put(at("big.dat"), std::string(3 << 20, 'z'));
  EXPECT_EQ(vrMoveFile("big.dat", target.c_str(), VRMOVE_QUIET), 0);
  EXPECT_EQ(slurp(target).size(), size_t(3 << 20));
  EXPECT_FALSE(fs::exists(at("big.dat")));
  put(at("again.dat"), "x");
  EXPECT_EQ(vrMoveFile("again.dat", target.c_str(), VRMOVE_QUIET), 80);  // still no overwrite
  ::unlink(target.c_str());
}

TEST_F(FileUtilTest, CreateFileDispositionsAndEngineRetry) {
  put(at("Exists.dat"), "x");
  // CREATE_NEW has to fail on a name that differs in case alone, which Linux itself would let
  // through as a new file.
  EXPECT_EQ(vrCreateFile("exists.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, 0), -1);
  EXPECT_EQ(getLastError(), uint32_t(WIN_ERROR_FILE_EXISTS));
  // OPEN_ALWAYS succeeds on an existing file and still sets "already exists", as on Windows. The
  // last error is therefore no sign of failure here; the descriptor is.
  int fd = vrCreateFile("EXISTS.DAT", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(getLastError(), uint32_t(WIN_ERROR_ALREADY_EXISTS));
  ::close(fd);
  fs::create_directory(at("dir"));
  // Linux can open a folder for reading, so the refusal has to come from the helper.
  EXPECT_EQ(vrCreateFile("dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), -1);
  EXPECT_EQ(getLastError(), uint32_t(WIN_ERROR_ACCESS_DENIED));

  // While the engine holds handles, a failed open gives them back and tries
  // once more.
  static int releases = 0;
  // Static because the hook below captures nothing, and reset because a repeated run in the same
  // process would keep the old count.
  releases = 0;
  // The hook creates the file that is being opened. The first try cannot find it, so a valid
  // descriptor proves that there was a second one, and the count of 1 that the hook ran once.
  setEngineHandleRelease([] {
    ++releases;
    put("late.dat", "made by the release");
  });
  fd = vrCreateFile("late.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
  setEngineHandleRelease(nullptr);
  EXPECT_EQ(releases, 1);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(vrCreateFile("never.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), -1);
  EXPECT_EQ(releases, 1);  // not installed: no retry
  EXPECT_EQ(getLastError(), uint32_t(WIN_ERROR_FILE_NOT_FOUND));
}

TEST_F(FileUtilTest, MakeUniqueTakesTheFirstFreeName) {
  char name[kVrMaxPath] = {};
  // The call returns an open descriptor and puts the chosen name in the buffer. The file then
  // exists on disk, so the next call has to pass over its number.
  int fd = vrMakeUnique("cv%d.tmp", name, false);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(name, "cv0.tmp");
  ::close(fd);
  fd = vrMakeUnique("CV%d.TMP", name, false);  // cv0.tmp exists whatever the case
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(name, "CV1.TMP");
  ::close(fd);
  // A pattern with %s or with two %d is refused before any name is tried, since it could not be
  // filled from a single number.
  EXPECT_EQ(vrMakeUnique("bad%s.tmp", name, true), -1);
  EXPECT_EQ(vrMakeUnique("two%d%d.tmp", name, true), -1);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(FileUtilTest, MakeUniqueReportsWhenAllNamesAreTaken) {
  fs::create_directory(at("full"));
  // t0 to t999 fill the whole range of numbers tried. The last name attempted, t999.tmp, is the
  // one kept for the error report.
  for (int i = 0; i < 1000; ++i) put(at("full/t" + std::to_string(i) + ".tmp"), "");
  char name[kVrMaxPath] = {};
  EXPECT_EQ(vrMakeUnique("full\\t%d.tmp", name, true), -1);
  EXPECT_TRUE(ui_.reports.empty());
  ui_.answerReport(IDIGNORE);
  // The last argument switches the report and not the result: true above stayed silent, false here
  // reports 1040, and both return -1.
  EXPECT_EQ(vrMakeUnique("full\\t%d.tmp", name, false), -1);
  EXPECT_EQ(reportCode(0), "1040-0");
  EXPECT_STREQ(lastErrorFileName, "full\\t999.tmp");
}

TEST_F(FileUtilTest, EmptyDirectoryStaysInsideTemporaryFolders) {
  put(at("VRXTemp1/a.tmp"), "1");
  put(at("VRXTemp1/b.tmp"), "2");
  put(at("VRXTemp1/Keep/inner.tmp"), "3");
  // The second argument asks for the folder itself to go too, which works once nothing is left in
  // it.
  emptyDirectory("vrxtemp1", true);
  EXPECT_FALSE(fs::exists(at("VRXTemp1/a.tmp")));
  EXPECT_FALSE(fs::exists(at("VRXTemp1/b.tmp")));
  EXPECT_TRUE(fs::exists(at("VRXTemp1/Keep/inner.tmp")));  // subfolders are left alone
  EXPECT_TRUE(fs::exists(at("VRXTemp1")));                 // so the folder stays
  fs::remove_all(at("VRXTemp1/Keep"));
  emptyDirectory("VRXTemp1\\", true);
  EXPECT_FALSE(fs::exists(at("VRXTemp1")));

  // The name of this folder does not start like the temporary ones, yet it is accepted for
  // emptying as well.
  put(at("VLSYSTEM/ATTIDX/x.idx"), "x");
  emptyDirectory("VLSYSTEM\\ATTIDX", false);
  EXPECT_FALSE(fs::exists(at("VLSYSTEM/ATTIDX/x.idx")));
  EXPECT_TRUE(ui_.reports.empty());

  put(at("data/client.dat"), "precious");
  // This file is the check for the path with ".." below: it begins with an allowed name but leads
  // to data, and neither folder may lose anything.
  put(at("VRXTemp2/x"), "x");
  ui_.answerReport(IDIGNORE);
  emptyDirectory("data", true);
  EXPECT_EQ(reportCode(0), "1180-0");
  EXPECT_NE(ui_.reports[0].message.find("Path=\"data\""), std::string::npos);
  // These paths name nothing, the root, the current folder or a way back out through "..". Each is
  // refused with 2005 and not with the 1180 that a plain wrong folder gets, so with the one above
  // there are 7 reports.
  for (const char* bad : {"", "\\", "/", ".\\", "./", "VRXTemp2\\..\\data"}) {
    ui_.answerReport(IDIGNORE);
    emptyDirectory(bad, true);
  }
  ASSERT_EQ(ui_.reports.size(), 7u);
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(reportCode(i), "2005-0") << i;
  EXPECT_EQ(slurp(at("data/client.dat")), "precious");
  EXPECT_TRUE(fs::exists(at("VRXTemp2/x")));
}

TEST_F(FileUtilTest, PathTextHelpers) {
  // The flag says whether the path shall end in a separator. An added one follows the style of the
  // path, and an empty path stays empty, because a lone separator would mean the root.
  EXPECT_EQ(fixPath("c:\\data/", false), "c:\\data");
  EXPECT_EQ(fixPath("c:\\data", true), "c:\\data\\");
  EXPECT_EQ(fixPath("/srv/data", true), "/srv/data/");
  EXPECT_EQ(fixPath("c:\\data\\", true), "c:\\data\\");
  EXPECT_EQ(fixPath("", true), "");

  // Selector 3 gives the drive, 2 the folder with its separators, 1 the name and 0 the extension
  // with its dot; 7 gives an empty text. The extension starts at the last dot, so x.tar.gz yields
  // .gz.
  struct Case {
    const char* path;
    int selector;
    const char* part;
  } cases[] = {
      {"c:\\a\\b.txt", 2, "\\a\\"}, {"c:\\a\\b.txt", 3, "c:"}, {"c:\\a\\b.txt", 1, "b"},
      {"c:\\a\\b.txt", 0, ".txt"},  {"c:\\a\\b.txt", 7, ""},   {"x.tar.gz", 0, ".gz"},
      {"/srv/d/f", 2, "/srv/d/"},   {"noext", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getNameComponent(c.path, c.selector), c.part) << c.path;
  EXPECT_EQ(filename("c:\\a\\b.txt"), "b.txt");
  EXPECT_EQ(dirname("c:\\a\\b.txt"), "c:\\a\\");
  EXPECT_EQ(extension("c:\\a\\b.txt"), ".txt");

  // The limit is eight characters: ABCDEFG8 just fits and NINECHARS is one too long. An empty name
  // passes, so callers that need a name have to check for that themselves.
  for (const char* good : {"ABCDEFG8", "a1", ""}) EXPECT_TRUE(validShortFname(good)) << good;
  for (const char* bad : {"has space", "dot.ted", "NINECHARS", "a*", "a-b", "a'b", "a`b", "a@b"})
    EXPECT_FALSE(validShortFname(bad)) << bad;
}

TEST_F(FileUtilTest, FullPathsUseTheNamesOnDisk) {
  fs::create_directories(at("Data/Sub/Doc"));
  // The text is changed in place to the full path, in the spelling found on disk and with a
  // closing separator.
  std::string p = "data\\SUB";
  fixLocalPath(p);
  EXPECT_EQ(p, dir_.str() + "/Data/Sub/");
  std::string empty;
  fixLocalPath(empty);
  EXPECT_EQ(empty, "");

  std::string out;
  const int length = getLongPathName("DATA\\sub\\", out);
  EXPECT_EQ(length, static_cast<int>(out.size()));
  EXPECT_EQ(out, dir_.str() + "/Data/Sub/");
  // Failure gives 0, and the output then holds the path as it was passed in, so the length has to
  // be checked before the text is taken for a full path.
  EXPECT_EQ(getLongPathName("data\\nothere", out), 0);
  EXPECT_EQ(out, "data\\nothere");

  // Both paths are brought to their form on disk before they are compared, so differing case does
  // not hide that one lies inside the other.
  std::string rel = "DATA\\Sub\\DOC";
  EXPECT_TRUE(makeSubdirRelative(rel, "data\\"));
  EXPECT_EQ(rel, "Sub/Doc/");
  // A path outside the base folder is left unchanged.
  std::string outside = "/usr";
  EXPECT_FALSE(makeSubdirRelative(outside, "data\\"));
  EXPECT_EQ(outside, "/usr");
}

TEST_F(FileUtilTest, CurrentFolderSaveAndRestore) {
  fs::create_directory(at("Inner"));
  EXPECT_EQ(vrGetCWD(), dir_.str() + "/");
  // setCWD remembers the folder it leaves, and restoreCWD goes back there.
  setCWD("inner\\");
  EXPECT_EQ(vrGetCWD(), dir_.str() + "/Inner/");
  restoreCWD();
  EXPECT_EQ(vrGetCWD(), dir_.str() + "/");
}

TEST_F(FileUtilTest, DiskInfoIsOfTheAskedVolumeOnly) {
  DiskInfo here;
  ASSERT_TRUE(vrGetDiskInfo(".", &here));  // one character: the current folder's volume
  EXPECT_GT(here.totalBytes, 0u);
  EXPECT_LE(here.freeBytes, here.totalBytes);
  DiskInfo nested;
  ASSERT_TRUE(vrGetDiskInfo("not\\yet\\made", &nested));  // the volume that would hold it
  EXPECT_EQ(nested.totalBytes, here.totalBytes);
  EXPECT_GT(getDiskSpaceRemaining(dir_.str()), 0.0);

  // A drive whose folder is missing cannot be read: failure, never the
  // current folder's volume in its place.
  env_.set("VRX_DRIVE_Q", std::string("/nonexistent-vr-drive"));
  DiskInfo q;
  // A non-zero start value shows that a failed call clears the structure and does not leave old
  // figures behind.
  q.totalBytes = 7;
  EXPECT_FALSE(vrGetDiskInfo("Q:\\", &q));
  EXPECT_EQ(q.totalBytes, 0u);
  EXPECT_EQ(getDiskSpaceRemaining("Q:"), -1.0);

  // A drive without a folder of its own is not the root volume either, be
  // it the drive, a folder on it or a file to be made there.
  env_.set("VRX_DRIVE_Q", std::nullopt);
  for (const char* path : {"Q:\\", "Q:", "q:\\data\\", "Q:\\not\\yet\\made"}) {
    DiskInfo none;
    none.totalBytes = 7;
    // Cleared so that the error checked below must come from this call and not from the previous
    // path.
    setLastError(0);
    EXPECT_FALSE(vrGetDiskInfo(path, &none)) << path;
    EXPECT_EQ(none.totalBytes, 0u) << path;
    EXPECT_EQ(getLastError(), WIN_ERROR_PATH_NOT_FOUND) << path;
    EXPECT_EQ(getDiskSpaceRemaining(path), -1.0) << path;
  }
  std::string unmapped = "Q:\\data";
  fixLocalPath(unmapped);
  EXPECT_EQ(unmapped, "Q:\\data");  // not the current folder in its place

  struct statvfs shm;
  struct stat a, b;
  if (::statvfs("/dev/shm", &shm) == 0 && ::stat("/dev/shm", &a) == 0 && ::stat(".", &b) == 0 &&
      a.st_dev != b.st_dev) {
    DiskInfo other;
    ASSERT_TRUE(vrGetDiskInfo("/dev/shm/not-there", &other));
    // The expected size comes straight from the system: the block count times the fragment size,
    // widened to 64 bits before multiplying.
    EXPECT_EQ(other.totalBytes, uint64_t(shm.f_blocks) * shm.f_frsize);
  }
}

TEST_F(FileUtilTest, FileSizeFromTheDirectoryEntry) {
  int fd = ::open(at("huge.big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 5,000,000,000 is above 4,294,967,295, the most that 32 bits hold; a size cut to 32 bits would
  // come back as 705,032,704.
  ASSERT_EQ(::ftruncate(fd, 5000000000LL), 0);  // sparse: no real space used
  ::close(fd);
  EXPECT_EQ(fileSizeNoOpen("HUGE.BIG"), 5000000000.0);
  // A pattern is accepted too and gives the size of the file it matches; without a match the
  // result is -1.
  EXPECT_EQ(fileSizeNoOpen("*.big"), 5000000000.0);
  EXPECT_EQ(fileSizeNoOpen("*.none"), -1.0);
  EXPECT_EQ(fileSizeNoOpen(""), -1.0);
}

TEST_F(FileUtilTest, ValidPathProbesAndCleansUp) {
  fs::create_directory(at("Writable"));
  std::string message;
  // With 1 the folder is tested by creating a file in it, and that file must be gone afterwards.
  // With 0, as further down, even a folder that does not exist passes.
  EXPECT_TRUE(ValidPath("writable\\", 1, message));
  EXPECT_TRUE(message.empty());
  EXPECT_FALSE(fs::exists(at("Writable/vrx.$$$")));
  EXPECT_FALSE(ValidPath("nowhere\\", 1, message));
  EXPECT_EQ(message, "Path entered does not exist or insufficient privileges.");
  std::string untouched;
  EXPECT_TRUE(ValidPath("nowhere\\", 0, untouched));
  EXPECT_TRUE(untouched.empty());
}

// A folder whose disk has no inode left for the probe is not called an
// invalid path: the probe's failure says that the disk is full, names the
// folder and what to free, and leaves the disk-full error for the caller.
TEST_F(FileUtilTest, AProbeWithoutRoomSaysTheDiskIsFull) {
  fs::create_directory(at("Full"));
  test::faultio::Plan plan;
  plan.under = at("Full");
  // Zero new names allows no file to be created under the folder, like a disk without free inodes.
  plan.newNames = 0;
  test::faultio::arm(plan);
  std::string message;
  const bool valid = ValidPath("full\\", 1, message);
  // Read at once, before disarming and the checks can make system calls that change it.
  const uint32_t error = getLastError();
  test::faultio::disarm();
  EXPECT_FALSE(valid);
  EXPECT_EQ(error, WIN_ERROR_DISK_FULL);
  // The message names the folder by its real path on disk, with the capital letter, although the
  // call was given "full".
  EXPECT_EQ(message, "The disk that holds " + fs::canonical(at("Full")).string() +
                         " is full: there is no room on it for more data or for more files.  Free space on that "
                         "disk: delete or move files you no longer need from it, then try again.");
  EXPECT_FALSE(fs::exists(at("Full/vrx.$$$")));
  // What the probe met (no inode left) and a quota used up are what the
  // program takes for a full disk everywhere it looks at a system error; a
  // refused permission is not.
  EXPECT_TRUE(isDiskFullError(ENOSPC));
  // EDQUOT is a used-up quota: the disk may have room, but this user cannot write more.
  EXPECT_TRUE(isDiskFullError(EDQUOT));
  EXPECT_FALSE(isDiskFullError(EACCES));
  EXPECT_FALSE(isDiskFullError(0));
}

TEST_F(FileUtilTest, ValidPathLeavesAnExistingProbeNameAlone) {
  // Both the first probe name and its first substitute are taken, so the probe has to move on to
  // vrx1.$$$ without touching either file.
  put(at("Busy/vrx.$$$"), "someone's file");
  put(at("Busy/vrx0.$$$"), "another");
  std::string message;
  EXPECT_TRUE(ValidPath("busy\\", 1, message));
  EXPECT_EQ(slurp(at("Busy/vrx.$$$")), "someone's file");
  EXPECT_EQ(slurp(at("Busy/vrx0.$$$")), "another");
  EXPECT_FALSE(fs::exists(at("Busy/vrx1.$$$")));  // the stand-in probe is gone again
  EXPECT_FALSE(ValidPath("nowhere\\", 1, message));
}

TEST_F(FileUtilTest, ResourceIsWrittenByteForByte) {
  ASSERT_TRUE(writeResourceToFile(466, "vrerror.xsl", "XSL"));
  EXPECT_EQ(slurp(at("vrerror.xsl")), slurp(std::string(vrTestCurrentSourceDir()) + "/testdata/stylesheet.xsl"));
  EXPECT_NE(slurp(at("vrerror.xsl")).find("\r\n"), std::string::npos);  // CR LF kept
  // An unknown resource number fails before the output file is created, so no empty file is left
  // behind.
  EXPECT_FALSE(writeResourceToFile(999, "x.xsl", "XSL"));
  EXPECT_FALSE(fs::exists(at("x.xsl")));
  EXPECT_FALSE(writeResourceToFile(466, "no\\such\\folder\\vrerror.xsl", "XSL"));
}

TEST_F(FileUtilTest, AppDataAccessNeverOpensTheFolderToOthers) {
  // Both levels of the path are created by this one call.
  EXPECT_EQ(setAppDataAccess("made\\Ardox", 0), 0);
  ASSERT_TRUE(fs::is_directory(at("made/Ardox")));
  ::chmod(at("made/Ardox").c_str(), 0500);
  EXPECT_EQ(setAppDataAccess("made\\Ardox", 0), 0);
  struct stat st;
  ASSERT_EQ(::stat(at("made/Ardox").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the owner's rights back, nobody else's
  EXPECT_EQ(setAppDataAccess("made\\Ardox", 1), 0);
  ASSERT_EQ(::stat(at("made/Ardox").c_str(), &st), 0);
  // The mask 0077 covers the rights of group and others, all of which must be off for access kind
  // 1 as well.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // 0 and 1 are accepted as access kinds; 2 is refused.
  EXPECT_EQ(setAppDataAccess("made\\Ardox", 2), -1);
  put(at("file"), "x");
  EXPECT_EQ(setAppDataAccess("file\\sub", 0), -1);
}

}  // namespace
}  // namespace vr
