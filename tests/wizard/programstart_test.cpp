// The program's start and the start of the tool that runs its wizard where
// nobody sits at it (vrconv15shots) are one: on the same full disk and on
// the same folder copied whole with hard links, both show the same plain
// box and change nothing. The program's start runs here in a forked child
// with scripted boxes; the tool runs as a program of its own under the
// offscreen platform and says each box it shows on a line "box: <text>".
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "conversion/wizardui/vrconvstart.h"
#include "support/childwait.h"
#include "support/superuser.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

// A box's text on one line, as the tool prints it.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += " | ";
    else out += c;
  }
  return out;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every name below root with its bytes (a folder: "<folder>").
std::map<std::string, std::string> contentOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    out[rel] = e.is_directory() ? std::string("<folder>") : readAll(e.path());
  }
  return out;
}

// What differs between two contents, one name a line.
std::string changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end()) out += "  gone " + name + "\n";
    else if (it->second != bytes) out += "  changed " + name + "\n";
  }
  for (const auto& [name, bytes] : after)
    if (before.count(name) == 0) out += "  new " + name + "\n";
  return out;
}

// Scripted boxes, each said in a file as it comes (a fatal report ends the
// process), on a line as the tool says it.
class TellingUi : public ScriptedUi {
 public:
  explicit TellingUi(const fs::path& file) : out_(file) {}
  int messageBox(const MessageBoxRequest& r) override {
    out_ << "box: " << oneLine(r.text) << "\n" << std::flush;
    return ScriptedUi::messageBox(r);
  }
  int errorReport(const ErrorReportInfo& r) override {
    out_ << "report: " << r.errorNumber << " " << r.function << ": " << oneLine(r.message) << "\n" << std::flush;
    return ScriptedUi::errorReport(r);
  }

 private:
  std::ofstream out_;
};

// What one start showed and changed.
struct StartSeen {
  std::string boxes;    // "box: <text>" and "report: <number>" lines
  std::string changed;  // changes() of the folder
  int end = -1;         // the exit code: 1 for a start that ended
};

// The program's start (and, past it, the sheet's) in folder, in a forked
// child whose first box is answered restoreAnswer and every other OK; the
// disk's free bytes as the file system reports them.
StartSeen programStart(const fs::path& folder, const fs::path& scratch, int restoreAnswer = IDOK) {
  StartSeen seen;
  const auto before = contentOf(folder);
  const fs::path told = scratch / "program-boxes.txt";
  fs::remove(told);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int end = 2;
    {
      TellingUi ui(told);
      ui.answerBox(restoreAnswer);
      for (int i = 0; i < 10; ++i) ui.answerBox(IDOK);
      for (int i = 0; i < 10; ++i) ui.answerReport(1);
      setFreeSpaceSource(nullptr);
      if (::chdir(folder.c_str()) == 0) {
        recordConversionProcess();
        end = 1;
        if (openConversionStart()) {
          WizardDialogs dialogs;
          ConvSheet sheet(dialogs);
          const int started = sheet.start();
          end = started == 0 ? 0 : 1;
          tearDownAfterWizard(started == 0 ? 2 : started);
        }
      }
    }
    std::_Exit(end);
  }
  seen.end = waitExitWithin(pid, 120000);
  seen.boxes = readAll(told);
  seen.changed = changes(before, contentOf(folder));
  return seen;
}

// The tool on folder, under the offscreen platform: its "box:" and
// "report:" lines.
StartSeen runnerStart(const fs::path& folder, const fs::path& scratch) {
  StartSeen seen;
  const auto before = contentOf(folder);
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path() / "vrconv15shots";
  const fs::path out = scratch / "runner-out.txt";
  const std::string command = "QT_QPA_PLATFORM=offscreen VRCONV15SHOTS_LIMIT=120 '" + bin.string() + "' '" +
                              folder.string() + "' '" + (scratch / "pictures").string() + "' > '" + out.string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  seen.end = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(readAll(out));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("box: ", 0) == 0 || line.rfind("report: ", 0) == 0) seen.boxes += line + "\n";
  // The report's number alone, as the program's child writes it.
  seen.changed = changes(before, contentOf(folder));
  if (seen.boxes.empty()) seen.boxes = "(no box; the tool said:)\n" + readAll(out);
  return seen;
}

class ProgramStartTest : public WizardTest {
 protected:
  // The sample folder, the engine stopped: the starts open it themselves.
  void SetUp() override {
    WizardTest::SetUp();
    makeFolder(true);
    stopTestEngine();
    fs::current_path(dir_.path());
  }

  // Both starts on the same folder: the same box, a start that ended,
  // nothing changed.
  void expectOneStart(const StartSeen& program, const StartSeen& runner, const std::string& boxBegins) {
    EXPECT_EQ(program.end, 1) << program.boxes;
    EXPECT_EQ(runner.end, 1) << runner.boxes;
    EXPECT_EQ(program.boxes.rfind("box: " + boxBegins, 0), 0u) << program.boxes;
    EXPECT_EQ(std::count(program.boxes.begin(), program.boxes.end(), '\n'), 1) << program.boxes;
    EXPECT_EQ(runner.boxes, program.boxes);
    EXPECT_EQ(program.changed, "");
    EXPECT_EQ(runner.changed, "");
  }
};

// A disk with no room, and with less than the start writes before it can
// say a full disk in a box: the tool used to end in an error report and
// leave an empty configuration file, or retire the task file and write the
// configuration file before any box.
TEST_F(ProgramStartTest, OnAFullDiskTheToolAndTheProgramShowTheSameBoxAndChangeNothing) {
  for (const int freeKiB : {0, 32}) {
    SCOPED_TRACE(std::to_string(freeKiB) + " KiB free");
    const fs::path scratch = dir_.file("scratch-" + std::to_string(freeKiB));
    fs::create_directories(scratch);
    // In a child of its own mount namespace: a small tmpfs holding a copy of
    // the folder, filled to freeKiB; the program's start, then the tool's.
    const pid_t pid = ::fork();
    if (pid == 0) {
      const fs::path disk = scratch / "disk";
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mkdir(disk.c_str(), 0755) != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m") != 0)
        std::_Exit(77);
      fs::copy(folder_->path(), disk / "data", fs::copy_options::recursive);
      const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      std::vector<char> page(4096, 'x');
      while (::write(fd, page.data(), page.size()) > 0) {
      }
      const off_t full = ::lseek(fd, 0, SEEK_END);
      if (freeKiB > 0 && ::ftruncate(fd, full - freeKiB * 1024) != 0) std::_Exit(78);
      ::close(fd);
      const StartSeen program = programStart(disk / "data", scratch);
      const StartSeen runner = runnerStart(disk / "data", scratch);
      std::ofstream(scratch / "seen.txt") << program.end << "\n" << runner.end << "\n--\n" << program.boxes << "--\n"
                                          << runner.boxes << "--\n" << program.changed << "--\n" << runner.changed;
      std::_Exit(0);
    }
    const int code = waitExitWithin(pid, 300000);
    if (code == 77) VR_CANNOT_RUN("a tmpfs cannot be mounted here (needs root and a mount namespace)");
    ASSERT_EQ(code, 0);
    std::vector<std::string> parts;
    const std::string all = readAll(scratch / "seen.txt");
    size_t at = 0;
    for (size_t sep; (sep = all.find("--\n", at)) != std::string::npos; at = sep + 3) parts.push_back(all.substr(at, sep - at));
    parts.push_back(all.substr(at));
    ASSERT_EQ(parts.size(), 5u) << all;
    StartSeen program, runner;
    std::istringstream ends(parts[0]);
    ends >> program.end >> runner.end;
    program.boxes = parts[1];
    runner.boxes = parts[2];
    program.changed = parts[3];
    runner.changed = parts[4];
    expectOneStart(program, runner, "The conversion cannot start.  ");
    EXPECT_NE(program.boxes.find("disk"), std::string::npos) << program.boxes;
  }
}

// A folder copied whole with hard links (as "cp -al" or a snapshot tool
// makes): every file has a second name. The tool used to end in an error
// report where the program shows a plain box.
TEST_F(ProgramStartTest, OnAHardLinkedFolderTheToolAndTheProgramShowTheSameBoxAndChangeNothing) {
  const fs::path scratch = dir_.file("scratch");
  fs::create_directories(scratch);
  // A copy of the folder, and its copy made with hard links: the program's
  // start, then the tool's.
  const fs::path firm = dir_.file("firm"), linked = dir_.file("linked");
  fs::copy(folder_->path(), firm, fs::copy_options::recursive);
  fs::copy(firm, linked, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  const StartSeen program = programStart(linked, scratch);
  const StartSeen runner = runnerStart(linked, scratch);
  expectOneStart(program, runner, "The conversion cannot start: ");
  EXPECT_NE(program.boxes.find("more than one name"), std::string::npos) << program.boxes;
  // Nothing was changed under the files' other names either.
  EXPECT_EQ(changes(contentOf(folder_->path()), contentOf(firm)), "");
}

// After a backup was taken (a restore offered at every start), the folder
// copied whole with hard links: the first start names in one box every
// file with a second name that a check of that start would meet (the
// start's own files and the files the restore puts back), and following
// its advice leads to the restore at the next start. Each start used to
// name one group at a time.
TEST_F(ProgramStartTest, AHardLinkedFolderIsNamedWholeAtTheFirstStartAndItsAdviceLeadsToTheRestore) {
  fs::current_path(folder_->path());
  restartEngine();
  ASSERT_EQ(initStats(), 1);
  ASSERT_TRUE(dialogs_.runBackup().made);
  stopTestEngine();
  fs::current_path(dir_.path());
  const fs::path firm = dir_.file("firm"), linked = dir_.file("linked"), scratch = dir_.file("scratch");
  fs::create_directories(scratch);
  fs::copy(folder_->path(), firm, fs::copy_options::recursive);
  fs::copy(firm, linked, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  const auto before = contentOf(firm);

  const StartSeen first = programStart(linked, scratch);
  EXPECT_EQ(first.end, 1) << first.boxes;
  EXPECT_EQ(first.changed, "");
  ASSERT_EQ(std::count(first.boxes.begin(), first.boxes.end(), '\n'), 1) << first.boxes;
  EXPECT_EQ(first.boxes.rfind("box: The conversion cannot start: these files in the data folder have more than one name", 0),
            0u) << first.boxes;
  // Each name of the list, as the box gives it: the files the start opens
  // to change and every data file the backup holds.
  std::vector<std::string> named;
  for (size_t at = first.boxes.find(" |     "); at != std::string::npos; at = first.boxes.find(" |     ", at + 1)) {
    const size_t from = at + 7, to = first.boxes.find(" |", from);
    named.push_back(first.boxes.substr(from, to - from));
  }
  for (const char* start : {"vruser.dat", "vruser.idx"})
    EXPECT_NE(std::find(named.begin(), named.end(), start), named.end()) << start << "\n" << first.boxes;
  size_t dataFiles = 0;
  for (const auto& [name, bytes] : before)
    dataFiles += name.find('/') == std::string::npos && (name.ends_with(".dat") || name.ends_with(".idx"));
  EXPECT_GE(named.size(), dataFiles) << first.boxes;

  // The advice followed: each named file given a copy of its own, the task
  // file moved out of the folder instead.
  EXPECT_NE(std::find(named.begin(), named.end(), "vrtask.dat"), named.end()) << first.boxes;
  for (std::string name : named) {
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path at = linked / name, copy = linked / (name + ".own");
    ASSERT_TRUE(fs::is_regular_file(at)) << name;
    if (name == "vrtask.dat") {
      fs::rename(at, scratch / name);
      continue;
    }
    fs::copy_file(at, copy);
    fs::rename(copy, at);
  }
  const StartSeen next = programStart(linked, scratch, IDYES);
  EXPECT_EQ(next.end, 0) << next.boxes;
  EXPECT_EQ(next.boxes.rfind("box: A backup of data to be converted has been found", 0), 0u) << next.boxes;
  EXPECT_EQ(next.boxes.find("cannot start"), std::string::npos) << next.boxes;
  EXPECT_EQ(next.boxes.find("report: "), std::string::npos) << next.boxes;
  // The files' other names kept what they held.
  EXPECT_EQ(changes(before, contentOf(firm)), "");
}

}  // namespace
}  // namespace vr::test
