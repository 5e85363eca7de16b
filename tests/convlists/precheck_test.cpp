// The pre-conversion checks: the ledger client paths (relative rewrite,
// bad paths, the ledger log's version, the parked server configuration) and
// the disk-space estimate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "conversion/axconv/xbconv.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvprogress.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrprecheck.h"
#include "conversion/vrrunmarker.h"
#include "convlists_fixture.h"
#include "core/vrworkrecord.h"
#include "ledgers/glclient.h"
#include "support/childwait.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// The data folder is "data" inside a folder that is drive C:, so that full
// paths like c:\data\gl1\ name real folders.
class PrecheckTest : public ConvListsTest {
 protected:
  void SetUp() override {
    const char* old = std::getenv("VRX_DRIVE_C");
    if (old != nullptr) oldDrive_ = old;
    ::setenv("VRX_DRIVE_C", dir_.str().c_str(), 1);
    fs::create_directory(dir_.path() / "data");
    fs::current_path(dir_.path() / "data");
    resetProductStatuses();
    log_.emplace();
    setConvLog(&*log_);
    glClientPath().clear();
    // The billing step tells the write check which of its files it
    // replaces.
    registerXBConversion();
  }
  void TearDown() override {
    clearConvProducts();
    setConvLog(nullptr);
    log_.reset();
    setGLBadPathDialog(nullptr);
    setFreeSpaceSource(nullptr);
    resetProductStatuses();
    if (oldDrive_)
      ::setenv("VRX_DRIVE_C", oldDrive_->c_str(), 1);
    else
      ::unsetenv("VRX_DRIVE_C");
  }

  // The log's lines without their CR LF.
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::istringstream in(readAll("VRConv15.log"));
    for (std::string line; std::getline(in, line);) {
      EXPECT_FALSE(line.empty() || line.back() != '\r') << line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  static void ledgerFolder(const std::string& folder, const std::string& logStart = "GLLOG141") {
    fs::create_directories(folder.empty() ? "." : folder);
    writeAll((folder.empty() ? "" : folder + "/") + "k5log.dat", logStart + std::string(44, ' '));
  }
  std::string clientFolder(int n) {
    GLClientFileObj file;
    EXPECT_TRUE(file.readClient(n));
    return file.client()->clientFolder;
  }

  std::optional<ConvLog> log_;
  std::optional<std::string> oldDrive_;
};

TEST_F(PrecheckTest, NothingIsCheckedUnlessTheLedgerIsConverted) {
  writeClients({{"Bad", "c:\\nowhere\\"}});
  writeAll("vrsrvr.kld", "parked");
  bool shown = false;
  setGLBadPathDialog([&] { shown = true; });
  for (int status : {STAT_NOT_INSTALLED, STAT_CONVERTED, STAT_NO_DATA}) {
    productStatus(PROD_LEDGER) = status;
    EXPECT_TRUE(checkGLPaths());
  }
  EXPECT_FALSE(shown);
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(exists("vrsrvr.kld"));
  EXPECT_FALSE(exists("vrsrvr.cfg"));
}

// Paths that pass: a full path inside the data folder that ends in a
// separator is rewritten in its relative form and logged; the same path
// without the separator, a relative path and the empty path stay as they
// are without a line.
TEST_F(PrecheckTest, FullPathsInsideTheDataFolderBecomeRelative) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  ledgerFolder("gl1");
  ledgerFolder("GL2");
  ledgerFolder("sub/gl3");
  ledgerFolder("");
  writeClients({{"Full", "c:\\data\\gl1\\"},
                {"No separator", "c:\\data\\gl1"},
                {"Relative", "gl1\\"},
                {"Other case", "C:\\DATA\\gl2\\"},
                {"Deeper", "c:\\data\\sub\\gl3\\"},
                {"Data folder", ""},
                {"Deleted bad", "c:\\nowhere\\", true}});
  writeAll("vrsrvr.kld", "parked config");
  bool shown = false;
  setGLBadPathDialog([&] { shown = true; });

  EXPECT_TRUE(checkGLPaths());
  EXPECT_FALSE(shown);
  const std::vector<std::string> expected = {
      "Path Is Not Relative for KLD Client 1", "\tPath=c:\\data\\gl1\\",      "\tChanged To=gl1\\",
      "Path Is Not Relative for KLD Client 4", "\tPath=C:\\DATA\\gl2\\",      "\tChanged To=GL2\\",
      "Path Is Not Relative for KLD Client 5", "\tPath=c:\\data\\sub\\gl3\\", "\tChanged To=sub\\gl3\\"};
  EXPECT_EQ(logLines(), expected);
  EXPECT_EQ(log_->messageCount(), 3);  // one per client, not per line
  const char* folders[] = {"gl1\\", "c:\\data\\gl1", "gl1\\", "GL2\\", "sub\\gl3\\", ""};
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(clientFolder(n), folders[n - 1]) << n;
  // The last client's folder is the current one; the parked server
  // configuration is back.
  EXPECT_EQ(glClientPath(), "");
  EXPECT_EQ(readAll("vrsrvr.cfg"), "parked config");
  EXPECT_FALSE(exists("vrsrvr.kld"));
  // Probes leave nothing behind.
  EXPECT_FALSE(exists("gl1/vrx.$$$"));
  EXPECT_FALSE(exists("vrx.$$$"));
}

TEST_F(PrecheckTest, BadClientsStopTheRunShowTheDialogAndParkTheServerConfiguration) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  fs::create_directories(dir_.path() / "other");
  ledgerFolder("gl1");
  ledgerFolder("nolog");
  fs::remove("nolog/k5log.dat");
  ledgerFolder("old", std::string("GLLOG13\x01\x7f"
                                  "ABC\0\0zzzzzzzzz",
                                  20));
  ledgerFolder("lower", "gllog141");
  writeClients({{"Outside", "c:\\other\\"},
                {"Missing", "c:\\data\\missing\\"},
                {"No separator, missing", "c:\\data\\gl1x"},
                {"No log", "nolog\\"},
                {"Old data", "old\\"},
                {"Fine", "c:\\data\\gl1\\"},
                {"Lower-case id", "lower"}});
  writeAll("vrsrvr.cfg", "server config");
  int shown = 0;
  setGLBadPathDialog([&] { ++shown; });

  EXPECT_FALSE(checkGLPaths());
  EXPECT_EQ(shown, 1);
  const std::vector<std::string> expected = {
      "Path Is Not Relative for KLD Client 1",
      "\tPath=c:\\other\\",
      "KLD data not found for KLD client 1 in path: c:\\other\\.",
      "Invalid Path for KLD Client 2",
      "\tPath=c:\\data\\missing\\",
      "KLD data not found for KLD client 2 in path: c:\\data\\missing\\.",
      "Invalid Path for KLD Client 3",
      "\tPath=c:\\data\\gl1x",
      "KLD data not found for KLD client 3 in path: c:\\data\\gl1x\\.",
      "KLD data not found for KLD client 4 in path: nolog\\.",
      "KLD data for KLD client 5 is not version 14 data. Version ID = GLLOG13..ABC.",
      // A record made relative is rewritten also when the check fails.
      "Path Is Not Relative for KLD Client 6",
      "\tPath=c:\\data\\gl1\\",
      "\tChanged To=gl1\\",
  };
  EXPECT_EQ(logLines(), expected);
  EXPECT_EQ(log_->messageCount(), 9);
  EXPECT_EQ(clientFolder(6), "gl1\\");
  EXPECT_EQ(clientFolder(1), "c:\\other\\");
  EXPECT_EQ(readAll("vrsrvr.kld"), "server config");
  EXPECT_FALSE(exists("vrsrvr.cfg"));
}

// A client folder whose disk has no inode left for the probe is not an
// invalid path: the run stops with the disk named full and what to free,
// without the bad-path dialog, and the server configuration stays. Where
// the run was to finish an interrupted one, the box says what that run had
// converted instead of "nothing".
TEST_F(PrecheckTest, AProbeWithoutRoomStopsTheRunAsAFullDisk) {
  const struct {
    bool interrupted;
    std::string last;
  } cases[] = {
      {false, "Nothing has been converted."},
      {true, "Nothing more has been converted: the interrupted run this run finishes had converted " +
                 productDisplayName(PROD_SYSCONFIG) +
                 ".  Those data stay as that run left them until the conversion is run again and finishes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interrupted ? "finishing an interrupted run" : "a fresh run");
    productStatus(PROD_LEDGER) = STAT_CONVERT;
    productStatus(PROD_SYSCONFIG) = c.interrupted ? STAT_CONVERTED : STAT_NOT_INSTALLED;
    if (c.interrupted) {
      fs::create_directories("backup");
      ASSERT_TRUE(markRunPlan({PROD_SYSCONFIG, PROD_LEDGER}));
    }
    ledgerFolder("gl1");
    writeClients({{"Fine", "gl1\\"}});
    writeAll("vrsrvr.cfg", "server config");
    bool shown = false;
    setGLBadPathDialog([&] { shown = true; });
    ui_.boxes.clear();
    ui_.answerBox(IDOK);
    faultio::Plan plan;
    plan.under = (dir_.path() / "data" / "gl1").string();
    plan.newNames = 0;
    faultio::arm(plan);
    const bool passed = checkGLPaths();
    faultio::disarm();
    EXPECT_FALSE(passed);
    EXPECT_FALSE(shown);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    const std::string expected =
        "The KLD client folders could not be checked.  The disk that holds " +
        fs::canonical(dir_.path() / "data" / "gl1").string() +
        " is full: there is no room on it for more data or for more files.  Free space on that disk: delete or "
        "move files you no longer need from it, then run the conversion again.  " +
        c.last;
    EXPECT_EQ(ui_.boxes[0].text, expected);
    for (const std::string& line : logLines()) EXPECT_EQ(line.find("Invalid Path"), std::string::npos) << line;
    EXPECT_EQ(readAll("vrsrvr.cfg"), "server config");
    EXPECT_FALSE(exists("vrsrvr.kld"));
  }
}

// A log stamped "VRXV15" is a stopped run's work only where that run's
// ledger client marker names the client (begun or finished): it passes;
// any other stamped log is no version-14 data.
TEST_F(PrecheckTest, ALogAStoppedRunStampedPassesOnlyForTheClientsItNoted) {
  struct Case {
    const char* what;
    const char* marker;  // null: no marker
    bool passes;
  } cases[] = {{"no marker", nullptr, false},
               {"client 1 begun", "B 1\n", true},
               {"client 1 finished, the step ended", "B 1\nF 1\nE 0\n", true},
               {"another client noted", "B 2\nF 2\n", false},
               {"only the step's end", "E 0\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("backup");
    fs::remove("VRConv15.log");
    log_.emplace();
    setConvLog(&*log_);
    productStatus(PROD_LEDGER) = STAT_CONVERT;
    ledgerFolder("gl1", "VRXV1541");
    writeClients({{"Stamped", "gl1\\"}});
    if (c.marker != nullptr) {
      fs::create_directories("backup");
      writeAll("backup/vrconvgl.run", c.marker);
    }
    bool shown = false;
    setGLBadPathDialog([&] { shown = true; });
    EXPECT_EQ(checkGLPaths(), c.passes);
    EXPECT_EQ(shown, !c.passes);
    const std::vector<std::string> refused = {
        "KLD data for KLD client 1 is not version 14 data. Version ID = VRXV1541" + std::string(12, ' ') + "."};
    EXPECT_EQ(logLines(), c.passes ? std::vector<std::string>{} : refused);
  }
}

// A folder outside the data folder, named as such or reached through a
// link inside it, is refused without anything being made there: its
// entries and its times stay as they were.
TEST_F(PrecheckTest, OutsideFoldersAreRefusedWithoutAProbe) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  const fs::path other = dir_.path() / "other";
  ledgerFolder(other.string());
  fs::create_directories("GL");
  fs::create_directory_symlink(other, "GL/ONE");
  fs::create_directory_symlink(other, "gl2");
  writeClients({{"Outside", "c:\\other\\"}, {"Linked", "GL\\ONE\\"}, {"Linked folder", "gl2"}});
  struct stat before;
  ASSERT_EQ(::stat(other.c_str(), &before), 0);
  ::usleep(20000);  // a probe made and removed would move the folder's times
  EXPECT_FALSE(checkGLPaths());
  struct stat after;
  ASSERT_EQ(::stat(other.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  const std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Path Is Not Relative for KLD Client 1");
  EXPECT_EQ(lines[2], "Invalid Path for KLD Client 2");
  EXPECT_EQ(lines[4], "Invalid Path for KLD Client 3");
}

TEST_F(PrecheckTest, UnreadableClientRecordIsReportedAndStopsTheRun) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  ledgerFolder("gl1");
  writeClients({{"Fine", "gl1\\"}}, 2);
  EXPECT_FALSE(checkGLPaths());
  EXPECT_EQ(logLines(), std::vector<std::string>{"KLD Client 2 could not be read from k5client.dat."});
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(PrecheckTest, LogVersionTextIsBoundedAndPrintable) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"OLDKLD12", "OLDKLD12"},
      {std::string("AB\0CD", 5), "AB"},
      {std::string("A\tB\r\n\xff", 6), "A.B..."},
      {std::string(30, 'x'), std::string(20, 'x')},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(logVersionText(c.bytes.data(), c.bytes.size()), c.text);
}

TEST_F(PrecheckTest, ProbeLeavesAnExistingVrxFileAlone) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  ledgerFolder("gl1");
  ledgerFolder("");
  writeAll("gl1/vrx.$$$", "the user's own file");
  writeAll("vrx.$$$", "another one");
  writeClients({{"A", "gl1\\"}, {"B", ""}});
  EXPECT_TRUE(checkGLPaths());
  EXPECT_EQ(readAll("gl1/vrx.$$$"), "the user's own file");
  EXPECT_EQ(readAll("vrx.$$$"), "another one");
  EXPECT_FALSE(exists("gl1/vrx0.$$$"));
  EXPECT_TRUE(logLines().empty());
}

// The server configuration is parked by its identity: a link another user
// put at its name (to a file of its own outside) is never moved to the
// parked name; it stays, the file it points at is untouched, and the log
// says the file could not be moved.
TEST_F(PrecheckTest, ALinkAtTheServerConfigurationIsNotParked) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  writeClients({{"Missing", "c:\\data\\missing\\"}});
  const fs::path theirs = dir_.path() / "theirs.cfg";
  std::ofstream(theirs) << "another member's configuration";
  fs::create_symlink(theirs, "vrsrvr.cfg");
  setGLBadPathDialog([] {});
  EXPECT_FALSE(checkGLPaths());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status("vrsrvr.cfg")));
  EXPECT_FALSE(fs::exists(fs::symlink_status("vrsrvr.kld")));
  EXPECT_EQ(readAll(theirs.string()), "another member's configuration");
  const std::vector<std::string> lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines.back().rfind("The server configuration file vrsrvr.cfg could not be moved to vrsrvr.kld", 0), 0u)
      << lines.back();
}

TEST_F(PrecheckTest, ParkedServerConfigurationNeverReplacesOneThatExists) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  ledgerFolder("gl1");
  writeClients({{"A", "gl1\\"}});
  writeAll("vrsrvr.kld", "parked");
  writeAll("vrsrvr.cfg", "new");
  EXPECT_TRUE(checkGLPaths());
  EXPECT_EQ(readAll("vrsrvr.cfg"), "new");
  EXPECT_EQ(readAll("vrsrvr.kld"), "parked");
  EXPECT_EQ(logLines(),
            std::vector<std::string>{"The server configuration file vrsrvr.kld was not moved back to "
                                     "vrsrvr.cfg because vrsrvr.cfg exists. Both files are kept."});
  EXPECT_EQ(log_->messageCount(), 1);

  // A failing check parks the new one; the earlier parked one goes into the
  // holding folder instead of being overwritten.
  writeClients({{"A", "gl9\\"}});
  EXPECT_FALSE(checkGLPaths());
  EXPECT_EQ(readAll("vrsrvr.kld"), "new");
  EXPECT_FALSE(exists("vrsrvr.cfg"));
  EXPECT_EQ(readAll("VRV14OLD/vrsrvr.kld"), "parked");
  EXPECT_EQ(logLines().back(), "The earlier server configuration file vrsrvr.kld was moved into VRV14OLD.");
}

// The suite's empty marker file of the same name names no server: a
// passing check leaves it, so that no empty "vrsrvr.cfg" appears.
TEST_F(PrecheckTest, AMarkerThatNamesNoServerIsNotMovedBack) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  ledgerFolder("gl1");
  writeClients({{"A", "gl1\\"}});
  for (const char* marker : {"", "\r\n", "  \r\nsecond line\r\n"}) {
    writeAll("vrsrvr.kld", marker);
    EXPECT_TRUE(checkGLPaths());
    EXPECT_FALSE(exists("vrsrvr.cfg"));
    EXPECT_EQ(readAll("vrsrvr.kld"), marker);
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(PrecheckTest, WithoutClientListNothingFailsAndNothingIsCreated) {
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  EXPECT_TRUE(checkGLPaths());
  EXPECT_FALSE(exists("k5client.dat"));
  EXPECT_FALSE(exists("k5client.idx"));
}

// ---------------------------------------------------------------------------
// Disk space

constexpr int64_t kMB = 1048576;

void sparse(const std::string& path, int64_t size) {
  const fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);  // no real space used
  ::close(fd);
}

class StatusLine : public ConvProgress {
 public:
  void setStatusText(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

std::string question(long available, long needed) {
  return "According to our calculations, there is not enough available disk space to do the "
         "conversion.  The disk space available is " +
         std::to_string(available) + " MB and you need " + std::to_string(needed) +
         " MB. You will need to free " + std::to_string(needed - available) +
         " MB before continuing. If you select 'Yes' to proceed, the conversion may not complete "
         "properly.\n\nDo you want to continue with the conversion?";
}

// Runs body as an ordinary user, for whom a read-only file is read-only:
// directly when the test is not the superuser, else in a child process that
// has dropped to the user "nobody" (65534), who is then given folder and
// the files in it. Its result (0 = passed).
int asOrdinaryUser(const fs::path& folder, const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  if (::chown(folder.c_str(), 65534, 65534) != 0) return -2;
  for (const auto& e : fs::directory_iterator(folder))
    if (::chown(e.path().c_str(), 65534, 65534) != 0) return -2;
  return runAsNobody(body);
}

// Before anything is changed, every file the run will change must be
// writable, and so must its folder: one box names each one that is not and
// what to do, the log counts one line, and the run stops. Files of products
// the run does not convert are not looked at.
TEST_F(PrecheckTest, FilesTheRunCannotWriteAreNamedBeforeAnythingStarts) {
  struct Case {
    const char* name;
    std::vector<std::string> readOnly;  // made read-only ("." the folder)
    std::vector<std::string> named;     // the box's lines of names
  } cases[] = {
      {"all writable", {}, {}},
      {"a client file and its index", {"axclient.dat", "axclient.idx"}, {"axclient.dat", "axclient.idx"}},
      {"the settings file", {"AXCUSTOM.DAT"}, {"AXCUSTOM.DAT"}},
      {"not converted: not looked at", {"p8vendor.dat"}, {}},
      {"the folder", {"."}, {"AXCUSTOM.DAT", "axclient.dat", "axclient.idx", "vrudata.dat"}},
      // What the run retires is moved into the holding folder.
      {"the holding folder", {"VRV14OLD"}, {"VRV14OLD"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / ("w" + std::to_string(n++));
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    fs::current_path(folder);
    for (const char* f : {"AXCUSTOM.DAT", "axclient.dat", "axclient.idx", "vrudata.dat", "p8vendor.dat"})
      writeAll(f, "data");
    const bool holding = std::find(c.readOnly.begin(), c.readOnly.end(), "VRV14OLD") != c.readOnly.end();
    if (holding) fs::create_directory("VRV14OLD");
    auto folderMode = [](const std::string& f) { return f == "." || f == "VRV14OLD"; };
    productStatus(PROD_BILLING) = STAT_CONVERT;
    productStatus(PROD_PAYABLES) = STAT_CONVERTED;
    const bool refuses = !c.named.empty();
    const int failed = asOrdinaryUser(folder, [&] {
      for (const std::string& f : c.readOnly) ::chmod(f.c_str(), folderMode(f) ? 0555 : 0444);
      if (refuses) ui_.answerBox(IDOK);
      const int before = log_->messageCount();
      const bool passed = checkWriteAccess();
      for (const std::string& f : c.readOnly) ::chmod(f.c_str(), folderMode(f) ? 0755 : 0644);
      if (passed == refuses) return 1;
      if (!refuses) return ui_.boxes.empty() && log_->messageCount() == before ? 0 : 2;
      if (ui_.boxes.size() != 1 || log_->messageCount() != before + 1) return 3;
      const std::string& text = ui_.boxes[0].text;
      // Each name on a line of its own, and nothing else named.
      size_t lines = 0;
      for (size_t at = text.find("\n    "); at != std::string::npos; at = text.find("\n    ", at + 1)) ++lines;
      if (lines != c.named.size()) return 4;
      for (const std::string& f : c.named)
        if (text.find("\n    " + f + "\n") == std::string::npos) return 5;
      if (text.find("permission") == std::string::npos || text.find("Nothing was changed.") == std::string::npos)
        return 6;
      if (ui_.boxes[0].style != (MB_OK | MB_ICONSTOP)) return 7;
      return 0;
    });
    EXPECT_EQ(failed, 0);
    // Nothing was written beside the files.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(".")) entries += e.path().filename() != "VRConv15.log";
    EXPECT_EQ(entries, holding ? 6u : 5u);
    fs::current_path(dir_.path() / "data");
  }
}

// A data folder the account may not change (where the program keeps its
// configuration and its task record from its first step) is named in one
// plain box before anything is opened there; a folder it may change passes
// without a word.
TEST_F(PrecheckTest, ADataFolderTheAccountMayNotChangeStopsTheStartInAPlainBox) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    const fs::path folder = dir_.path() / (readOnly ? "ro" : "rw");
    fs::create_directory(folder);
    fs::current_path(folder);
    const int failed = asOrdinaryUser(folder, [&] {
      if (readOnly) ::chmod(".", 0555);
      ui_.answerBox(IDOK);
      const bool passed = checkStartFolder();
      ::chmod(".", 0755);
      if (passed == readOnly) return 1;
      if (!ui_.reports.empty()) return 2;
      if (!readOnly) return ui_.boxes.empty() ? 0 : 3;
      if (ui_.boxes.size() != 1) return 4;
      const std::string& text = ui_.boxes[0].text;
      if (text.find("may not make or change files in the data folder " + folder.string()) == std::string::npos)
        return 5;
      if (text.find("permission") == std::string::npos || text.find("Nothing was changed.") == std::string::npos)
        return 6;
      return ui_.boxes[0].style == (MB_OK | MB_ICONSTOP) ? 0 : 7;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(fs::is_empty(folder));
    fs::current_path(dir_.path() / "data");
  }
}

// Gives the folder and everything below it to the user "nobody" (65534)
// whom runAsNobody becomes, when the test runs as root; else they are the
// test's own user's already. Either way the folder's modes refuse that user
// as they would anyone.
bool giveToNobody(const fs::path& root) {
  if (::geteuid() != 0) return true;
  if (::chown(root.c_str(), 65534, 65534) != 0) return false;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (::lchown(e.path().c_str(), 65534, 65534) != 0) return false;
  return true;
}

// A data folder this account may not list (whose files it can then find
// only by their exact names, and never tell missing), or may not enter, and
// so the folders in it where the program keeps its own files (the run
// marker and the backup in "backup", the holding folder): the start names
// the folder so, with the rights it needs, in one plain box before anything
// is opened there; never a file in it that cannot be read.
TEST_F(PrecheckTest, ADataFolderThatCannotBeListedOrEnteredIsNamedAtTheStart) {
  struct Case {
    const char* level;  // "": the data folder
    mode_t mode;
    const char* said;  // after the folder's name
    const char* rights;
  } cases[] = {
      {"", 0333, " cannot be looked into: your user account may not list what it holds",
       "permission to read, write and enter the data folder"},
      {"", 0666, " cannot be entered: your user account may not open anything in it",
       "permission to read, write and enter the data folder"},
      {"", 0222,
       " cannot be looked into or entered: your user account may neither list what it holds nor open anything in "
       "it",
       "permission to read, write and enter the data folder"},
      {"backup", 0311, "the folder backup in the data folder cannot be looked into",
       "permission to read, write and enter the folder backup,"},
      {"VRV14OLD", 0644, "the folder VRV14OLD in the data folder cannot be entered",
       "permission to read, write and enter the folder VRV14OLD,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " at " + std::to_string(c.mode));
    const fs::path folder = dir_.path() / ("data" + std::string(c.level) + std::to_string(c.mode));
    fs::create_directory(folder);
    fs::current_path(folder);
    writeAll("vrcfg.dat", "");
    if (*c.level != '\0') {
      fs::create_directory(c.level);
      writeAll(std::string(c.level) + "/kept.dat", "");
    }
    // Each name with its bytes ("<dir>" for a folder).
    auto contents = [&] {
      std::map<std::string, std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(folder))
        names[e.path().string()] = e.is_directory() ? "<dir>" : readAll(e.path());
      return names;
    };
    const std::map<std::string, std::string> before = contents();
    ASSERT_TRUE(giveToNobody(folder));
    const std::string reach = fs::canonical(folder).string();
    const int failed = runAsNobody([&] {
      // Through a descriptor: without the right to enter it, "." is not
      // reached to give the right back.
      const int self = ::open(*c.level == '\0' ? "." : c.level, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (self < 0 || ::fchmod(self, c.mode) != 0) return 8;
      ui_.answerBox(IDOK);
      const bool passed = checkStartFolder() && checkStartFiles({"vrcfg.dat"});
      ::fchmod(self, 0755);
      ::close(self);
      if (passed) return 1;
      if (!ui_.reports.empty()) return 2;
      if (ui_.boxes.size() != 1) return 3;
      const std::string& text = ui_.boxes[0].text;
      if (text.find(*c.level == '\0' ? "the data folder " + reach + c.said : std::string(c.said)) ==
          std::string::npos)
        return 4;
      if (text.find(c.rights) == std::string::npos) return 5;
      if (text.find("vrcfg.dat") != std::string::npos || text.find("Nothing was changed.") == std::string::npos)
        return 6;
      return ui_.boxes[0].style == (MB_OK | MB_ICONSTOP) ? 0 : 7;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(contents(), before);
    fs::current_path(dir_.path() / "data");
  }
}

// A folder on the way to a ledger client's folder, at any level, that the
// account may not list or enter: what the client's folder holds cannot be
// told, so the check names that folder, what the account may not do and
// the rights it needs, in one plain box; never a bad path (no bad-path
// dialog, the server configuration stays), never data of another version.
// So whether the ledger is converted or only read for billing.
TEST_F(PrecheckTest, AFolderOnTheWayToAClientThatCannotBeLookedIntoIsNamedNeverABadPath) {
  struct Case {
    const char* level;
    mode_t mode;
    const char* shown;  // its line in the box
    const char* rights;
  } cases[] = {
      {"GL", 0311, "\n    GL  (cannot be looked into)\n", "read and enter that folder"},
      {"GL", 0644, "\n    GL  (cannot be entered)\n", "read and enter that folder"},
      {"GL", 0200, "\n    GL  (cannot be looked into or entered)\n", "read and enter that folder"},
      {"GL/ONE", 0311, "\n    GL\\ONE  (cannot be looked into)\n", "read and enter that folder"},
      {"GL/ONE", 0644, "\n    GL\\ONE  (cannot be entered)\n", "read and enter that folder"},
  };
  for (const bool ledger : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ledger ? "the ledger converted, " : "billing alone, ") + c.level + " at " +
                   std::to_string(c.mode));
      resetProductStatuses();
      productStatus(ledger ? PROD_LEDGER : PROD_BILLING) = STAT_CONVERT;
      fs::remove_all("GL");
      fs::remove("VRConv15.log");
      log_.emplace();
      setConvLog(&*log_);
      ledgerFolder("GL/ONE");
      writeClients({{"Main", "GL\\ONE\\"}});
      writeAll("vrsrvr.cfg", "server config");
      const fs::path data = dir_.path() / "data";
      ASSERT_TRUE(giveToNobody(data));
      bool shown = false;
      setGLBadPathDialog([&] { shown = true; });
      ui_.boxes.clear();
      const int failed = runAsNobody([&] {
        ::chmod(c.level, c.mode);
        ui_.answerBox(IDOK);
        const bool passed = checkGLPaths();
        ::chmod(c.level, 0755);
        if (passed) return 1;
        if (shown) return 2;
        if (ui_.boxes.size() != 1 || !ui_.reports.empty()) return 3;
        const std::string& text = ui_.boxes[0].text;
        if (text.find(c.shown) == std::string::npos) return 4;
        if (text.find(std::string("permission to ") + c.rights) == std::string::npos) return 5;
        if (text.find("Nothing has been converted.") == std::string::npos) return 6;
        return 0;
      });
      EXPECT_EQ(failed, 0);
      const std::vector<std::string> lines = logLines();
      ASSERT_FALSE(lines.empty());
      for (const std::string& line : lines)
        for (const char* wrong : {"Invalid Path", "not version 14", "not found", "Not Relative"})
          EXPECT_EQ(line.find(wrong), std::string::npos) << line;
      EXPECT_EQ(lines[0].find("The folder of KLD client 1 cannot be checked: "), 0u) << lines[0];
      EXPECT_EQ(readAll("vrsrvr.cfg"), "server config");
      EXPECT_FALSE(exists("vrsrvr.kld"));
    }
  }
  resetProductStatuses();
}

// The check asks what the run will do with each file: a file the run only
// backs up (a report, a file of the firm's own matching a product's
// pattern, the firm's settings, the date links) needs reading only, so
// read-only ones pass and an unreadable one is named; in a folder with the
// sticky bit a file the run replaces must be the user's own or the folder
// must be, else it is named as a permission the user lacks before anything
// starts (the replacing rename would fail after the backup).
TEST_F(PrecheckTest, EachFileNeedsThePermissionTheRunUsesOnIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  struct Case {
    const char* name;
    unsigned folderMode;
    bool othersFiles;                    // the files stay the superuser's (else the ordinary user's)
    std::vector<std::string> readOnly;   // made 0444
    std::vector<std::string> unreadable; // made 0000
    std::vector<std::string> named;      // the box's lines of names
    const char* why;                     // in the box
  } cases[] = {
      {"backup-only files read-only", 0755, false, {"MONTHLY.AXR", "AX2019.DAT", "vrfirm.dat", "TEMPOLNK.DAT"},
       {}, {}, ""},
      {"a backup-only file unreadable", 0755, false, {}, {"MONTHLY.AXR"}, {"MONTHLY.AXR"}, "may not read"},
      {"sticky folder, another user's files", 01777, true, {}, {},
       {"AXCUSTOM.DAT", "axclient.dat", "axclient.idx", "vrudata.dat"}, "sticky bit"},
      {"sticky folder, the user's own files", 01777, false, {}, {}, {}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / ("p" + std::to_string(n++));
    fs::create_directory(folder);
    fs::current_path(folder);
    for (const char* f : {"AXCUSTOM.DAT", "axclient.dat", "axclient.idx", "vrudata.dat", "MONTHLY.AXR", "AX2019.DAT",
                          "vrfirm.dat", "TEMPOLNK.DAT"}) {
      writeAll(f, "data");
      ::chmod(f, 0666);
      if (!c.othersFiles) ASSERT_EQ(::chown(f, 65534, 65534), 0);
    }
    for (const std::string& f : c.readOnly) ::chmod(f.c_str(), 0444);
    for (const std::string& f : c.unreadable) ::chmod(f.c_str(), 0);
    if (c.folderMode != 01777) ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ::chmod(folder.c_str(), c.folderMode);
    productStatus(PROD_BILLING) = STAT_CONVERT;
    productStatus(PROD_SYSCONFIG) = STAT_CONVERT;
    const bool refuses = !c.named.empty();
    const int failed = runAsNobody([&] {
      if (refuses) ui_.answerBox(IDOK);
      const bool passed = checkWriteAccess();
      if (passed == refuses) return 1;
      if (!refuses) return ui_.boxes.empty() ? 0 : 2;
      if (ui_.boxes.size() != 1) return 3;
      const std::string& text = ui_.boxes[0].text;
      size_t lines = 0;
      for (size_t at = text.find("\n    "); at != std::string::npos; at = text.find("\n    ", at + 1)) ++lines;
      if (lines != c.named.size()) return 4;
      for (const std::string& f : c.named)
        if (text.find("\n    " + f + "\n") == std::string::npos) return 5;
      if (text.find(c.why) == std::string::npos || text.find("permission") == std::string::npos ||
          text.find("lock") != std::string::npos || text.find("Nothing was changed.") == std::string::npos)
        return 6;
      return 0;
    });
    EXPECT_EQ(failed, 0);
    ::chmod(folder.c_str(), 0755);
    fs::current_path(dir_.path() / "data");
    resetProductStatuses();
  }
}

// Writes names down in the record of the conversion's work files, as a
// step does before it makes them.
void recordWork(const std::vector<std::string>& names) {
  std::filesystem::create_directories("backup");
  WorkRecord record(kConvWorkRecordPath);
  ASSERT_EQ(record.load(), 0);
  ASSERT_EQ(record.add(names), 0);
}

// Each name a step makes beside a billing pair it converts (its new and old
// pairs at the swap, the copy of its own a file of several names is given)
// against what may stand there: only a stopped run's own file, which the
// account may remove, lets the run start; everything else is named in one
// box before anything changes, and nothing there is removed or moved. A pair
// the step only sets aside (a verification journal) has no such names.
TEST_F(PrecheckTest, EachWorkNameOfTheStepsIsNamedWhenSomethingStandsThere) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    int begun;                    // the product a stopped run's marker names as begun (-1: no marker)
    bool anotherMembers;          // the file is another member's, the folder sticky
    std::vector<std::string> named;
  } cases[] = {
      {"nothing there", [] {}, -1, false, {}},
      {"a folder at the new pair", [] { fs::create_directory("axfee_15.dat"); }, -1, false,
       {"axfee_15.dat  (a folder)"}},
      {"a link at the old index", [] { fs::create_symlink("axfee.dat", "axfee_14.idx"); }, -1, false,
       {"axfee_14.idx  (a symbolic link)"}},
      {"a fifo at the data file's copy", [] { ::mkfifo("axfee.dat.vrtmp", 0644); }, -1, false,
       {"axfee.dat.vrtmp  (not a file)"}},
      {"a folder at the index's copy", [] { fs::create_directory("axfee.idx.vrtmp"); }, -1, false,
       {"axfee.idx.vrtmp  (a folder)"}},
      {"a link at the copy", [] { fs::create_symlink("/nowhere", "axfee.dat.vrtmp"); }, -1, false,
       {"axfee.dat.vrtmp  (a symbolic link)"}},
      {"the firm's file, no stopped run", [] { writeAll("axfee_15.dat", "the firm's"); }, -1, false,
       {"axfee_15.dat  (a file no interrupted conversion left)"}},
      {"the firm's copy, no stopped run", [] { writeAll("axfee.dat.vrtmp", "the firm's"); }, -1, false,
       {"axfee.dat.vrtmp  (a file no interrupted conversion left)"}},
      {"a stopped run of another product", [] { writeAll("axfee_14.dat", "the firm's"); }, PROD_LEDGER, false,
       {"axfee_14.dat  (a file no interrupted conversion left)"}},
      {"a stopped billing step's new pair",
       [] {
         writeAll("axfee_15.dat", "new");
         recordWork({"axfee_15.dat", "axfee_15.idx"});
       },
       PROD_BILLING, false, {}},
      // The marker alone claims nothing: only what the step wrote down.
      {"a new pair no stopped step wrote down", [] { writeAll("axfee_15.dat", "the firm's"); }, PROD_BILLING, false,
       {"axfee_15.dat  (a file no interrupted conversion left)"}},
      {"an old file the record names with another file's identity",
       [] {
         writeAll("axfee_14.dat", "the firm's");
         writeAll("other", "x");
         fs::create_directories("backup");
         WorkRecord record(kConvWorkRecordPath);
         ASSERT_EQ(record.addEntries({{"axfee_14.dat", WorkRecord::identityAt("other")}}), 0);
         fs::remove("other");
       },
       PROD_BILLING, false, {"axfee_14.dat  (a file no interrupted conversion left)"}},
      {"a stopped billing step's copy", [] { writeAll("axfee.dat.vrtmp", "copy"); }, PROD_BILLING, false, {}},
      // Any step gives a file of several names a copy of its own when it
      // opens it (a settings database, another product's file).
      {"a stopped run's copy, another product begun", [] { writeAll("axfee.dat.vrtmp", "copy"); }, PROD_LEDGER,
       false, {}},
      {"a set-aside pair", [] { fs::create_directory("axcstver_15.dat"); writeAll("axcstver.dat.vrtmp", "x"); },
       -1, false, {}},
      // Names beginning with a name of the new pair: the engine's own
      // files beside it are a stopped run's like the pair where its record
      // names the pair, and in the way otherwise; everything else is the
      // firm's and in nobody's way (the step removes only the engine's
      // exact names): not named, and kept.
      {"the firm's files beside the new pair",
       [] {
         writeAll("axfee_15.dat.bak", "the firm's");
         writeAll("AXFEE_15.IDX-old", "the firm's");
         writeAll("axfee_15.dat~", "the firm's");
         writeAll("AXFEE_15.DAT 2", "the firm's");
         writeAll("axfee_15.txt", "notes");
       },
       PROD_BILLING, false, {}},
      {"a stopped billing step's journal and lock file",
       [] {
         writeAll("axfee_15.dat.vjl", "journal");
         writeAll("axfee_15.idx-lock", "");
         recordWork({"axfee_15.dat", "axfee_15.idx"});
       },
       PROD_BILLING, false, {}},
      {"the engine's names with no stopped run", [] { writeAll("axfee_15.dat.vjl", "the firm's"); }, -1, false,
       {"axfee_15.dat.vjl  (a file no interrupted conversion left)"}},
      {"the engine's names no stopped step wrote down", [] { writeAll("axfee_15.idx-lock", "the firm's"); },
       PROD_BILLING, false, {"axfee_15.idx-lock  (a file no interrupted conversion left)"}},
      {"another member's leftover in a sticky folder",
       [] {
         writeAll("axfee_15.dat", "new");
         recordWork({"axfee_15.dat", "axfee_15.idx"});
       },
       PROD_BILLING, true, {"axfee_15.dat  (left by the interrupted conversion; your user account may not remove it)"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.anotherMembers && ::geteuid() != 0) {
      std::fprintf(stderr, "skipped \"%s\": needs a second user (run as root)\n", c.name);
      continue;
    }
    const fs::path folder = dir_.path() / ("n" + std::to_string(n++));
    fs::create_directory(folder);
    fs::current_path(folder);
    for (const char* f : {"AXCUSTOM.DAT", "axfee.dat", "axfee.idx", "axcstver.dat", "axcstver.idx"})
      writeAll(f, "data");
    if (c.begun >= 0) ASSERT_TRUE(markProductBegun(c.begun));
    c.plant();
    const auto before = [] {
      std::map<std::string, std::string> names;
      for (const auto& e : fs::directory_iterator(".")) {
        std::error_code ec;
        const auto st = fs::symlink_status(e.path(), ec);
        names[e.path().filename().string()] =
            fs::is_regular_file(st) ? readAll(e.path().string()) : std::to_string(static_cast<int>(st.type()));
      }
      return names;
    };
    const auto was = before();
    productStatus(PROD_BILLING) = STAT_CONVERT;
    const bool refuses = !c.named.empty();
    auto body = [&] {
      if (refuses) ui_.answerBox(IDOK);
      const bool passed = checkPairWorkNames();
      if (passed == refuses) return 1;
      if (!refuses) return ui_.boxes.empty() ? 0 : 2;
      if (ui_.boxes.size() != 1) return 3;
      const std::string& text = ui_.boxes[0].text;
      size_t lines = 0;
      for (size_t at = text.find("\n    "); at != std::string::npos; at = text.find("\n    ", at + 1)) ++lines;
      if (lines != c.named.size()) return 4;
      for (const std::string& f : c.named)
        if (text.find("\n    " + f + "\n") == std::string::npos) return 5;
      return text.find("Nothing has been converted.") == std::string::npos ? 6 : 0;
    };
    int failed = 0;
    if (c.anotherMembers) {
      ::chmod(folder.c_str(), 01777);
      failed = runAsNobody(body);
      ::chmod(folder.c_str(), 0755);
    } else {
      failed = body();
    }
    EXPECT_EQ(failed, 0) << (ui_.boxes.empty() ? std::string() : ui_.boxes[0].text);
    EXPECT_EQ(before(), was);
    ui_.boxes.clear();
    fs::current_path(dir_.path() / "data");
    resetProductStatuses();
  }
}

// A disk with no room left at all: the start's first write (the task file's
// record) would fail. The start says the disk is full in a plain box before
// it writes anything; a figure that cannot be read, or room enough, passes.
TEST_F(PrecheckTest, NoRoomAtAllStopsTheStartInTheSpaceBox) {
  struct Case {
    double free;
    bool passes;
  } cases[] = {{0.0, false}, {512.0, false}, {-1.0, true}, {1e9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    setFreeSpaceSource([&](const std::string&) { return c.free; });
    ui_.boxes.clear();
    if (!c.passes) ui_.answerBox(IDOK);
    EXPECT_EQ(checkStartFolder(), c.passes);
    if (c.passes) {
      EXPECT_TRUE(ui_.boxes.empty());
      continue;
    }
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].text.find("is full: there is no room on it"), std::string::npos) << ui_.boxes[0].text;
    EXPECT_NE(ui_.boxes[0].text.find("Nothing was changed."), std::string::npos) << ui_.boxes[0].text;
    EXPECT_TRUE(ui_.reports.empty());
  }
  setFreeSpaceSource(nullptr);
}

TEST_F(PrecheckTest, TooLittleSpaceAsksAndNoStopsTheRun) {
  // Case management alone: largest file 600 MB, 700 MB in all, weight 1.1:
  // trunc((1,200 + 770) MB) + 100 = 2,070 MB needed, 2,000 MB free.
  sparse("VLSYSTEM/VLBIG.DAT", 600 * kMB);
  sparse("VLSYSTEM/vlsmall.idx", 100 * kMB);
  sparse("VLSYSTEM/other.dat", 900 * kMB);    // not "vl*"
  sparse("VLSYSTEM/sub/vlx.dat", 900 * kMB);  // no subfolders
  sparse("vlmain.dat", 900 * kMB);            // not in "vlsystem"
  productStatus(PROD_CASEMGMT) = STAT_CONVERT;
  productStatus(PROD_BILLING) = STAT_CONVERTED;
  sparse("axbig.dat", 900 * kMB);  // billing is not converted
  std::string asked;
  setFreeSpaceSource([&](const std::string& folder) {
    asked = folder;
    return 2000.0 * kMB;
  });
  StatusLine page;
  setRunningPage(&page);

  ui_.answerBox(IDYES);
  EXPECT_TRUE(CheckAvailableDiskSpace());
  ui_.answerBox(IDNO);
  EXPECT_FALSE(CheckAvailableDiskSpace());
  setRunningPage(nullptr);

  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text, question(2000, 2070));
  EXPECT_EQ(ui_.boxes[0].style, MB_YESNO | MB_DEFBUTTON2);
  EXPECT_EQ(asked, (dir_.path() / "data").string() + "/");
  EXPECT_EQ(page.texts, (std::vector<std::string>{"Checking available disk space...", "",
                                                  "Checking available disk space...", ""}));
}

TEST_F(PrecheckTest, DiskSpaceEstimateTable) {
  sparse("ax1.dat", 300 * kMB);
  sparse("AX2.IDX", 50 * kMB);
  sparse("k5mstr.dat", 400 * kMB);
  sparse("p8x.dat", 10 * kMB);
  sparse("f6x.dat", 20 * kMB);
  sparse("vruser.dat", 5 * kMB + 1);
  struct Case {
    const char* what;
    std::vector<int> converted;
    double freeBytes;
    long needed;  // 0: not asked
    long available;
  };
  const Case cases[] = {
      {"nothing to convert", {}, 100.0 * kMB, 0, 0},
      {"nothing, 1 byte short", {}, 100.0 * kMB - 1, 100, 99},
      {"unreadable free space", {}, -1.0, 100, 0},
      // 2 x 400 + 350 + 400 = 1,550 + 100
      {"billing and ledger", {PROD_BILLING, PROD_LEDGER}, 1649.0 * kMB, 1650, 1649},
      {"billing and ledger, enough", {PROD_BILLING, PROD_LEDGER}, 1650.0 * kMB, 0, 0},
      // 2 x 20 + 10 + 20 + 5 (and a byte) = 75.x + 100
      {"payables, trust, system", {PROD_PAYABLES, PROD_TRUST, PROD_SYSCONFIG}, 10.0 * kMB, 175, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetProductStatuses();
    for (int p : c.converted) productStatus(p) = STAT_CONVERT;
    setFreeSpaceSource([&](const std::string&) { return c.freeBytes; });
    ui_.boxes.clear();
    if (c.needed != 0) ui_.answerBox(IDYES);
    EXPECT_TRUE(CheckAvailableDiskSpace());
    if (c.needed == 0) {
      EXPECT_TRUE(ui_.boxes.empty());
    } else {
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].text, question(c.available, c.needed));
    }
  }
}

// A c-tree pair the run converts whose data or index file has a second
// name (a snapshot made with hard links) is given a copy of its own before
// it is changed: the estimate counts that file's size once more. A folder
// whose free space suffices without the copies but not with them is asked
// about in the usual words, and answered No, the run does not go on.
TEST_F(PrecheckTest, DiskSpaceEstimateCountsTheCopiesOfFilesOfSeveralNames) {
  sparse("axclient.dat", 300 * kMB);
  sparse("axclient.idx", 200 * kMB);
  sparse("axnote.dat", 50 * kMB);
  const fs::path snapshot = dir_.path() / "snapshot";
  fs::create_directories(snapshot);
  productStatus(PROD_BILLING) = STAT_CONVERT;
  setFreeSpaceSource([](const std::string&) { return 1300.0 * kMB; });
  // 2 x 300 + 550 + 100 = 1,250 MB without a copy.
  struct Case {
    const char* what;
    std::vector<const char*> linked;
    long needed;  // 0: enough, not asked
  } cases[] = {
      {"one name each", {}, 0},
      {"the data file of two names", {"axclient.dat"}, 1550},
      {"the index of two names", {"axclient.idx"}, 1450},
      {"both", {"axclient.dat", "axclient.idx"}, 1750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(snapshot)) fs::remove(e.path());
    for (const char* name : c.linked) fs::create_hard_link(name, snapshot / name);
    ui_.boxes.clear();
    if (c.needed != 0) ui_.answerBox(IDNO);
    EXPECT_EQ(CheckAvailableDiskSpace(), c.needed == 0);
    if (c.needed == 0) {
      EXPECT_TRUE(ui_.boxes.empty());
    } else {
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].text, question(1300, c.needed));
    }
  }
}

TEST_F(PrecheckTest, FreeSpaceComesFromTheFileSystemByDefault) {
  // Nothing to convert needs 100 MB; a test machine has that much free.
  EXPECT_TRUE(CheckAvailableDiskSpace());
  EXPECT_TRUE(ui_.boxes.empty());
}

}  // namespace
}  // namespace vr::test
