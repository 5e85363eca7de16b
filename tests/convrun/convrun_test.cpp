// The whole program killed and started again. A version-14 folder of the
// writer with all six products is converted once without interruption (the
// reference); then, for each chosen kill point, a fresh copy is converted in
// a child process that kills itself just before that rename, sync or unlink
// (support/faultio), and a second child starts the program again as a user
// does (the wizard's start with status detection and the restore offer
// answered No, Next, Convert, the teardown). Every file the two folders hold
// must then be equal, apart from the few that hold what only one run did
// (see ignored and contentApart).
//
// The kill points in CI are a chosen few (the swaps, the end of the run,
// the marker), run from the optimised tree (scripts/test.sh sets
// VRX_KILL_SWEEP=chosen and VRX_KILL_TWICE=chosen); the folders are
// version-14 ones with the task file such an installation has, so every
// killed run leaves its records in a file that names no computer.
// VRX_KILL_SWEEP=all runs every point of the run,
// VRX_KILL_SWEEP=<shard>/<shards> one shard of them (scripts/killsweep.sh),
// and VRX_KILL_SWEEP=<first>-<last> the points from first to last.
// With VRX_KILL_SWEEP=chosen or all, firms of several shapes are killed at
// two step boundaries each as well (EachFirmShapeEndsAsItsUninterruptedRun).
// VRX_KILL_TWICE=<shard>/<shards> (or "chosen") kills the resumed run
// again, at a spread of its own kill points, for one shard of every
// twentieth first kill point.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../conversion/convtest.h"
#include "../wizard/wizardtest.h"
#include "conversion/axconv/xbconv.h"
#include "conversion/vrcleanup.h"
#include "conversion/vrrunmarker.h"
#include "conversion/wizard/vrstartnames.h"
#include "data/vridxidx.h"
#include "support/childwait.h"
#include "support/faultio.h"
#include "support/filebytes.h"
#include "support/killrun.h"
#include "support/superuser.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14payables.h"
#include "support/v14/v14sample.h"
#include "support/v14/v14trust.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// The answer to the restore offer at a start (IDNO unless a test chooses).
int gRestoreAnswer = IDNO;

// Every box answered as a user who goes on: the restore offer answered as
// gRestoreAnswer says (declined unless a test chooses), every other
// question's default taken, every notice acknowledged.
// Each text is written to the boxes file as it comes, so that a run that
// ends the process in the middle (a fatal report answered OK) still tells
// what it showed.
class AnsweringUi : public ScriptedUi {
 public:
  explicit AnsweringUi(const std::string& boxesFile) : out_(boxesFile) {}
  int messageBox(const MessageBoxRequest& r) override {
    told(r.text);
    if (r.text.rfind("A backup of data to be converted has been found", 0) == 0) return gRestoreAnswer;
    switch (r.style & 0xF) {
      case MB_YESNO:
      case MB_YESNOCANCEL:
        return (r.style & MB_DEFBUTTON2) != 0 ? IDNO : IDYES;
      case MB_RETRYCANCEL:
      case MB_OKCANCEL:
        return IDCANCEL;
      default:
        return IDOK;
    }
  }
  int errorReport(const ErrorReportInfo& r) override {
    told("report " + r.errorNumber + " " + r.function + "\n" + r.message + "\n" + r.traceback);
    return 1;
  }

 private:
  void told(const std::string& text) { out_ << text << "\n--\n" << std::flush; }
  std::ofstream out_;
};

// How a whole start and run of the program ended.
enum RunEnd : int { kRunConverted = 0, kRunNothingToConvert = 10, kRunStartEnded = 11, kRunStopped = 12 };

// The running page's view, telling the test each status text the run shows
// (to change the folder at that moment as another user would).
using StatusHook = std::function<void(const std::string&)>;
class HookedView : public RecordingView {
 public:
  explicit HookedView(StatusHook hook) : hook_(std::move(hook)) {}
  void setStatusText(const std::string& t) override {
    RecordingView::setStatusText(t);
    if (hook_) hook_(t);
  }

 private:
  StatusHook hook_;
};

// The program as the user drives it: the sheet's start, Next, Convert (the
// backup taken), the teardown. The boxes' texts go to boxesFile.
int wholeRun(const std::string& boxesFile, const StatusHook& onStatus = StatusHook()) {
  AnsweringUi ui(boxesFile);
  WizardDialogs dialogs;
  ConvSheet sheet(dialogs);
  int end = kRunConverted;
  const int started = sheet.start();
  if (started != 0) {
    end = kRunStartEnded;
    tearDownAfterWizard(started);
  } else if (!sheet.onWizardNext()) {
    end = kRunNothingToConvert;
    tearDownAfterWizard(2);  // the wizard cancelled
  } else {
    HookedView view(onStatus);
    {
      RunPage page(sheet, view);
      page.init();
      page.setActive();
      page.finish();
      if (!page.converted()) end = kRunStopped;
    }
    tearDownAfterWizard(1);
  }
  return end;
}

// The files that hold what one run did rather than what the data is.
// Names are lower case, relative, with "/".
// Left out of the comparison: the run's log and reindex log (a resumed run's
// log tells of the resume, and showing the last page retires the killed
// run's log), and what a backup killed before the run changed anything left
// (its work files and the archive a new backup rotated; the data they hold
// is unchanged).
bool ignored(const std::string& rel) {
  const std::string name = rel.substr(rel.find_last_of('/') + 1);
  // The task tracker's note that it freed the killed run's task record.
  if (name == "reset.log") return true;
  // The archive: its header holds the time it was made. The test compares
  // the retired archive with the one the first run made.
  if (rel == "vrv14old/backup/vrconv15.arq") return true;
  // The rotated archive is retired with the run's own at the end.
  if (rel == "vrv14old/backup/vrconv15.bak") return true;
  return name == "vrconv15.log" || name == "cvreorg.log" || rel == "backup/vrconv15.bak" || name == "arq.tmp" ||
         (name.size() > 4 && name.compare(name.size() - 4, 4, ".$$$") == 0);
}
// Compared for being there only: the lock files' holder records (a process
// id, a time), the task file's login records, and the indexes of the old
// pairs retired into the holding folder (an index's header records its last
// open, and the killed run opened them before it converted them).
bool contentApart(const std::string& rel) {
  const std::string name = rel.substr(rel.find_last_of('/') + 1);
  const bool retiredIndex = rel.rfind("vrv14old/", 0) == 0 && name.size() > 4 &&
                            name.compare(name.size() - 4, 4, ".idx") == 0;
  return name == "vrtask.dat" || name == "vrxlock.dat" || retiredIndex ||
         (name.size() > 5 && name.compare(name.size() - 5, 5, "-lock") == 0);
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// relative name (lower case) -> bytes ("" for a file listed apart); the
// names as they are on disk go to paths.
std::map<std::string, std::string> folderContent(const fs::path& root, std::map<std::string, fs::path>* paths) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = lowered(fs::relative(e.path(), root).generic_string());
    if (rel == "vrv14gen.id" || ignored(rel)) continue;
    out[rel] = contentApart(rel) ? std::string() : readAll(e.path().string());
    (*paths)[rel] = e.path();
  }
  return out;
}

// Runs read on a copy of the c-tree pair dat (as "f") in scratch, with the
// engine started there, and comes back to the working folder.
template <class Read>
auto onCopyOf(const fs::path& dat, const fs::path& scratch, Read read) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::path idx = fs::path(dat).replace_extension(".idx");
  if (!fs::exists(idx)) idx = fs::path(dat).replace_extension(".IDX");
  fs::copy_file(dat, scratch / "f.dat");
  if (fs::exists(idx)) fs::copy_file(idx, scratch / "f.idx");
  const fs::path before = fs::current_path();
  fs::current_path(scratch);
  std::ofstream("vrsrvr.kld") << "";
  startTestEngine();
  auto out = read();
  stopTestEngine();
  fs::current_path(before);
  return out;
}

// The records of a c-tree file by its stored definition, in sequence-number
// order, each field as stored (see rawRecords).
std::vector<RawRecord> recordsOf(const fs::path& dat, const fs::path& scratch) {
  return onCopyOf(dat, scratch, [] { return rawRecords("f"); });
}

// The fields that hold a value of the run's own, by file: the conversion
// user's password is random; the settings file's records and a folder's
// list of values are numbered in the order the settings were first written,
// which differs when the program was started before (the records and lists
// are compared without the numbers, sorted).
std::vector<RawRecord> withoutFieldsApart(const std::string& rel, std::vector<RawRecord> records) {
  static const std::map<std::string, std::vector<std::string>> apart = {
      {"vruser.dat", {"PASSWORD"}},
      {"vrconfig.dat", {"#seq"}},
  };
  auto it = apart.find(rel);
  if (it == apart.end()) return records;
  for (RawRecord& r : records)
    for (const std::string& f : it->second) r.erase(f);
  if (rel == "vrconfig.dat") {
    // A folder's list of its values ("<type>|<number>|<name>" entries)
    // numbers them in the order they were first written: compared without
    // the numbers, in name order.
    for (RawRecord& r : records) {
      auto value = r.find("VALUE");
      if (value == r.end() || value->second.find('|') == std::string::npos) continue;
      std::vector<std::string> entries;
      std::string entry;
      for (char c : value->second + '\0') {
        if (static_cast<unsigned char>(c) >= 0x20) {
          entry += c;
          continue;
        }
        const size_t bar = entry.find('|');
        const size_t bar2 = bar == std::string::npos ? bar : entry.find('|', bar + 1);
        if (bar2 != std::string::npos) entry.erase(bar, bar2 - bar);
        if (!entry.empty()) entries.push_back(entry);
        entry.clear();
      }
      std::sort(entries.begin(), entries.end());
      value->second.clear();
      for (const std::string& e : entries) value->second += e + "\n";
    }
    std::sort(records.begin(), records.end());
  }
  return records;
}

// A c-tree file's indexes as what they find: for each index, the sequence
// numbers of the records in key order.
std::vector<std::vector<int32_t>> indexOrders(const fs::path& dat, const fs::path& scratch) {
  return onCopyOf(dat, scratch, [] {
    std::vector<std::vector<int32_t>> out;
    auto f = openStored("f");
    if (f->isOpen()) {
      f->setAlwaysValid(1);
      for (int i = 1; i <= f->definition()->getIndexCount(); ++i) {
        std::vector<int32_t> order;
        f->setIndex(i);
        f->clearRecord();
        while (f->stepRecord(CT_NEXT) == 1) order.push_back(f->record()->seqNo());
        out.push_back(std::move(order));
      }
    }
    return out;
  });
}

// The entries of an object store's index-entry file ("VLArc0.idx"): key
// bytes -> value. Its configuration records of the data files' sizes
// (system id 255, number 1..255) hold what the files measure on disk, data
// file and index together; an index's size on disk depends on its history
// (a killed run's repair rebuilt it, then changed it twice where the
// uninterrupted run changed it once), as its bytes do. Those records are
// checked against the files of their own folder and left out; wrong, they
// are a difference of their own.
using StoreEntries = std::map<std::string, int32_t>;
StoreEntries storeEntries(const fs::path& idx, const fs::path& scratch, std::string* wrongSizes) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::copy_file(idx, scratch / "f.idx");
  const fs::path before = fs::current_path();
  fs::current_path(scratch);
  std::ofstream("vrsrvr.kld") << "";
  startTestEngine();
  StoreEntries out;
  {
    StoreIndexFileObj f;
    f.setPath("f.idx");
    f.openFile(true);
    uint8_t key[StoreIndexFileObj::kKeyLength] = {};
    int32_t value = 0;
    if (f.isOpen() && f.getStartIndex(key, &value)) {
      do {
        out[std::string(reinterpret_cast<const char*>(key), sizeof key)] = value;
      } while (static_cast<bool>(f.getNextIndex(key, &value)));
    }
  }
  stopTestEngine();
  fs::current_path(before);
  for (auto it = out.begin(); it != out.end();) {
    const auto* k = reinterpret_cast<const uint8_t*>(it->first.data());
    const int number = (k[41] << 24) | (k[42] << 16) | (k[43] << 8) | k[44];
    if (k[0] != 0xFF || number < 1 || number > 255) {
      ++it;
      continue;
    }
    uintmax_t size = 0;
    for (const char* ext : {".dat", ".idx"}) {
      std::error_code ec;
      const fs::path file = idx.parent_path() / ("VLArc" + std::to_string(number) + ext);
      const uintmax_t n = fs::file_size(file, ec);
      if (!ec) size += n;
    }
    if (static_cast<uint32_t>(it->second) != static_cast<uint32_t>(size))
      *wrongSizes += " file " + std::to_string(number) + " recorded " + std::to_string(it->second) + ", is " +
                     std::to_string(size);
    it = out.erase(it);
  }
  return out;
}

// What differs between two record lists, in a line.
std::string recordDifference(const std::vector<RawRecord>& a, const std::vector<RawRecord>& b) {
  if (a == b) return std::string();
  if (a.size() != b.size()) return std::to_string(a.size()) + " records, " + std::to_string(b.size()) + " now";
  std::set<std::string> fields;
  for (size_t i = 0; i < a.size(); ++i)
    for (const auto& [k, v] : a[i])
      if (b[i].count(k) == 0 || b[i].at(k) != v) fields.insert(k);
  std::string out = "fields";
  for (const std::string& f : fields) out += " " + f;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    for (const std::string& f : fields) {
      auto shown = [&](const RawRecord& r) {
        std::string v = r.count(f) != 0 ? r.at(f) : std::string("-");
        for (char& c : v) c = std::isprint(static_cast<unsigned char>(c)) != 0 ? c : '.';
        return v.substr(0, 60);
      };
      out += "; record " + std::to_string(i) + " " + f + ": '" + shown(a[i]) + "' now '" + shown(b[i]) + "'";
    }
    break;
  }
  return out;
}

// The differences, one line each; a c-tree data file whose bytes differ is
// compared record by record (its free space and header may differ).
std::string differences(const fs::path& want, const fs::path& got, const fs::path& scratch) {
  std::map<std::string, fs::path> pa, pb;
  const auto a = folderContent(want, &pa), b = folderContent(got, &pb);
  std::string out;
  auto recordCompared = [&](const std::string& idx) {
    const std::string dat = idx.substr(0, idx.size() - 4) + ".dat";
    return a.count(dat) != 0 && b.count(dat) != 0 && a.at(dat) != b.at(dat);
  };
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    // An index beside a data file compared by its records: the records
    // decide (the keys of a field apart differ with it). An index whose
    // bytes differ beside an equal data file (built again in another order)
    // must find the same records in the same order.
    const bool index = name.size() > 4 && name.compare(name.size() - 4, 4, ".idx") == 0;
    if (it != b.end() && index && recordCompared(name)) continue;
    const std::string datName = index ? name.substr(0, name.size() - 4) + ".dat" : std::string();
    if (it != b.end() && index && it->second != bytes && a.count(datName) != 0 && b.count(datName) != 0) {
      if (indexOrders(pa.at(datName), scratch) != indexOrders(pb.at(datName), scratch))
        out += "  differs " + name + ": its key order\n";
      continue;
    }
    if (it != b.end() && name == "vlarc0.idx" && it->second != bytes) {
      std::string wrongA, wrongB;
      const bool same = storeEntries(pa.at(name), scratch, &wrongA) == storeEntries(pb.at(name), scratch, &wrongB);
      if (!same) out += "  differs " + name + ": its entries\n";
      if (!wrongA.empty()) out += "  the uninterrupted run's " + name + " records sizes its files do not have:" + wrongA + "\n";
      if (!wrongB.empty()) out += "  " + name + " records sizes its files do not have:" + wrongB + "\n";
      continue;
    }
    if (it == b.end()) {
      out += "  missing " + name + "\n";
    } else if (it->second != bytes) {
      const bool ctree = name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0 && bytes.size() >= 128;
      if (!ctree) {
        out += "  differs " + name + "\n";
        continue;
      }
      const std::string d = recordDifference(withoutFieldsApart(name, recordsOf(pa.at(name), scratch)),
                                             withoutFieldsApart(name, recordsOf(pb.at(name), scratch)));
      if (!d.empty()) out += "  differs " + name + ": " + d + "\n";
    }
  }
  for (const auto& [name, bytes] : b)
    if (a.count(name) == 0) out += "  extra " + name + "\n";
  return out;
}

// The differences of the data: left out are those of the backup folder
// (the archive and its work files) and the files every start of the
// program writes before the run (the task file with the program's
// registration, the error log's style sheet).
std::string dataDifferences(const fs::path& want, const fs::path& got, const fs::path& scratch) {
  std::istringstream all(differences(want, got, scratch));
  std::string out, line;
  while (std::getline(all, line)) {
    const size_t at = line.find(' ', line.find_first_not_of(' ')) + 1;
    const std::string name = line.substr(at, line.find_first_of(" :", at) - at);
    if (name.rfind("backup/", 0) != 0 && name != "vrtask.dat" && name != "vrerror.xsl") out += line + "\n";
  }
  return out;
}

// The differences without the lock files only one folder has: a power cut
// can undo the removal of the engine's lock file of a file the resumed run
// does not open again, and such a file holds no lock.
std::string withoutStaleLocks(const std::string& diff) {
  std::istringstream all(diff);
  std::string out, line;
  while (std::getline(all, line)) {
    const bool staleLock = line.rfind("  extra ", 0) == 0 && line.size() > 5 && line.compare(line.size() - 5, 5, "-lock") == 0;
    if (!staleLock) out += line + "\n";
  }
  return out;
}

// diff without the files only the run's folder holds in its holding folder.
std::string withoutKeptExtras(const std::string& diff) {
  std::istringstream all(diff);
  std::string out, line;
  while (std::getline(all, line))
    if (line.rfind("  extra vrv14old/", 0) != 0) out += line + "\n";
  return out;
}

std::vector<std::string> fileLines(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The lines of a conversion log that count as messages or tell of a step.
std::string logMessages(const fs::path& log) {
  std::string out;
  for (const std::string& line : fileLines(log))
    if (line.find("***") != std::string::npos || line.find("interrupted") != std::string::npos) out += line + "\n";
  return out;
}

// The box that ends a run that converted ("Data conversion completed...").
std::string summaryOf(const std::string& boxes) {
  const size_t at = boxes.find("Data conversion completed");
  return at == std::string::npos ? std::string() : boxes.substr(at, boxes.find("\n--\n", at) - at);
}

// The notices a run tells after its end (the case-management search
// switched off, the rate dates changed) and its closing box, in the order
// shown: one box a line.
std::string noticesOf(const std::string& boxes) {
  const std::set<std::string> notices = {
      kRateDatesChangedMessage,
      "Veltrano search features have been disabled.  Use the Search | Search Settings menu in Veltrano to modify "
      "the Index Properties and rebuild the indexes."};
  std::string out;
  size_t at = 0;
  while (at < boxes.size()) {
    size_t end = boxes.find("\n--\n", at);
    if (end == std::string::npos) end = boxes.size();
    const std::string box = boxes.substr(at, end - at);
    if (notices.count(box) != 0 || box.rfind("Data conversion completed", 0) == 0) out += box + "\n";
    at = end + 4;
  }
  return out;
}

// The lines of a conversion log that a notice refers to (the rate dates
// changed), sorted.
std::vector<std::string> noteLines(const fs::path& log) {
  std::vector<std::string> out;
  for (const std::string& line : fileLines(log))
    if (line.find("Effective date of ") != std::string::npos) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

class KillRunTest : public ::testing::Test {
 public:
  // The original folder and the uninterrupted run's folder are made once
  // for the tests of the suite, with the registry they ran with.
  static void SetUpTestSuite() {
    v14::registerLedgerWriter();
    v14::registerBillingWriter();
    v14::registerPayablesWriter();
    v14::registerTrustWriter();
    v14::registerCaseMgmtWriter();
    registry_ = new TempRegistry;
    dir_ = new TempDir;
    previous_ = fs::current_path();
    setLocalTimeSource(&fixedClock);
    setFreeSpaceSource([](const std::string&) { return 1e12; });
    // A start after a kill proves the killed run its own by the machine id,
    // which the machine the tests run on may lack.
    setTaskMachineId(&kThisMachineId);
    clearConvProducts();
    registerWizardProducts();
  }
  static void TearDownTestSuite() {
    setTaskMachineId(nullptr);
    clearConvProducts();
    setFreeSpaceSource(nullptr);
    setLocalTimeSource(nullptr);
    fs::current_path(previous_);
    delete dir_;
    delete registry_;
    dir_ = nullptr;
    registry_ = nullptr;
  }

  // The sweep runs only when asked (a whole run takes many seconds); the
  // folders are made the first time a test needs them.
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if ((name.rfind("EachKillPoint", 0) == 0 || name.rfind("EachFirmShape", 0) == 0 ||
         name.rfind("EachKillInTheBillingStep", 0) == 0) &&
        std::getenv("VRX_KILL_SWEEP") == nullptr)
      GTEST_SKIP() << "VRX_KILL_SWEEP not set";
    // The firms' table runs once, not in every shard or range of a sweep.
    if (const char* sweep = std::getenv("VRX_KILL_SWEEP");
        name.rfind("EachFirmShape", 0) == 0 && sweep != nullptr && std::string(sweep) != "chosen" &&
        std::string(sweep) != "all")
      GTEST_SKIP() << "VRX_KILL_SWEEP=" << sweep << " runs a part of the suite's folder only";
    if (name.rfind("EachPairOfKills", 0) == 0 && std::getenv("VRX_KILL_TWICE") == nullptr)
      GTEST_SKIP() << "VRX_KILL_TWICE not set";
    if (original_.empty()) {
      makeOriginal();
      makeReference();
    }
    ASSERT_GT(points_.size(), 20u) << "the uninterrupted run failed";
  }
  void TearDown() override {
    faultio::disarm();
    if (databaseInitialised()) stopTestEngine();
  }

  // The version-14 folder with every product and its programs of both
  // versions.
  static void makeOriginal() {
    fs::current_path(dir_->path());
    auto folder = std::make_unique<v14::Folder>(v14::Folder::make(dir_->file("original"), 15));
    fs::current_path(folder->path());
    std::ofstream("vrsrvr.kld") << "";
    startTestEngine();
    v14::writeConversionSample(*folder);
    for (const char* name : {"glmain.exe", "apmain.exe", "trmain.exe", "vlmain.exe", "xbmain.exe"})
      v14::writeProgramFile(*folder, name, 14, 0);
    for (const char* name : {"GLNEW.EXE", "APNEW.EXE", "TANEW.EXE", "VLNEW.EXE", "XBNEW.EXE"})
      v14::writeProgramFile(*folder, name, 15, 1);
    stopTestEngine();
    original_ = folder->path();
  }

  // A whole run in a child in the folder work (the engine started there):
  // killed at killAt (-1: never), its kill points written to pointsFile
  // when given. The child's end (see RunEnd) or 128 + SIGKILL.
  // With powerCutImage the kill at killAt is a power cut whose folder goes
  // there (see faultio::Plan::powerCutImage).
  // With killBeforeRenameFrom the child kills itself just before its first
  // rename of a file whose path ends so.
  static int runChild(const fs::path& work, int killAt, const std::string& pointsFile = std::string(),
                      const std::string& killAtPath = std::string(), const std::string& powerCutImage = std::string(),
                      const StatusHook& onStatus = StatusHook(),
                      const std::string& killBeforeRenameFrom = std::string()) {
    fs::current_path(work);
    const std::string boxes = (dir_->path() / ("boxes" + std::to_string(++children_) + ".txt")).string();
    return runInChild(
        [&] {
          startTestEngine();
          faultio::Plan plan;
          plan.under = work.string();
          plan.killAt = killAt;
          plan.killAtPath = killAtPath;
          plan.powerCutImage = powerCutImage;
          plan.killBeforeRenameFrom = killBeforeRenameFrom;
          faultio::arm(plan);
        },
        [&] {
          const int end = wholeRun(boxes, onStatus);
          const std::vector<faultio::Call> calls = faultio::disarm();
          if (!pointsFile.empty()) {
            std::ofstream out(pointsFile);
            for (const faultio::Call& c : calls) {
              if (!faultio::isKillPoint(c.op)) continue;
              out << faultio::opName(c.op) << ' ' << fs::relative(c.path, work).generic_string();
              if (!c.path2.empty()) out << " -> " << fs::relative(c.path2, work).generic_string();
              out << '\n';
            }
            // Every call that did what it asked, writes too, for the check
            // of what was made durable.
            std::ofstream all(pointsFile + ".all");
            for (const faultio::Call& c : calls) {
              if (!c.failed) all << faultio::opName(c.op) << '\t' << c.path << '\t' << c.path2 << '\n';
            }
          }
          ::_exit(end);
          return true;
        });
  }

  static void makeReference() {
    reference_ = dir_->path() / "reference";
    steps_ = referenceRun(original_, reference_, (dir_->path() / "points.txt").string(), &points_);
    referenceChild_ = children_;
  }

  // The uninterrupted run of original in reference: its kill points into
  // *points; returns each status text the run showed with the number of
  // kill points passed before it ("<n> <text>").
  static std::vector<std::string> referenceRun(const fs::path& original, const fs::path& reference,
                                               const std::string& pointsFile, std::vector<std::string>* points) {
    freshCopy(original, reference);
    const std::string statuses = pointsFile + ".status";
    fs::remove(statuses);
    const StatusHook note = [statuses](const std::string& text) {
      std::ofstream(statuses, std::ios::app) << faultio::killPointsPassed() << ' ' << text << '\n';
    };
    EXPECT_EQ(runChild(reference, -1, pointsFile, std::string(), std::string(), note), kRunConverted);
    *points = fileLines(pointsFile);
    return fileLines(statuses);
  }

  // The kill points at step boundaries of a run (from its status texts and
  // kill points): for each product step (by its name in the log), the run
  // marker's change that ends it (a kill there leaves the step's work done
  // and the step still begun); and the first change of the run's end (the
  // program files put in place, not yet marked done).
  static std::vector<std::pair<std::string, int>> stepEnds(const std::vector<std::string>& statuses,
                                                           const std::vector<std::string>& points, int* endOfRun) {
    std::vector<std::pair<std::string, int>> starts;  // each step's name and the kill point at its start
    int ending = -1;                                  // at the start of the run's end
    const std::string converting = "Converting ", files = " files...";
    for (const std::string& line : statuses) {
      const size_t blank = line.find(' ');
      const int at = std::atoi(line.substr(0, blank).c_str());
      const std::string text = line.substr(blank + 1);
      if (text.rfind(converting, 0) == 0 && text.size() > converting.size() + files.size() &&
          text.compare(text.size() - files.size(), files.size(), files) == 0)
        starts.emplace_back(text.substr(converting.size(), text.size() - converting.size() - files.size()), at);
      if (text == "Renaming program files..." && ending < 0) ending = at;
    }
    const auto markerChanges = [&](int from, int to) {
      std::vector<int> out;
      const std::string tail = " -> backup/vrconv15.run";
      for (int i = std::max(from, 0); i < to && i < static_cast<int>(points.size()); ++i)
        if (points[i].size() > tail.size() && points[i].compare(points[i].size() - tail.size(), tail.size(), tail) == 0)
          out.push_back(i);
      return out;
    };
    std::vector<std::pair<std::string, int>> ends;
    for (size_t s = 0; s < starts.size(); ++s) {
      const bool last = s + 1 == starts.size();
      const std::vector<int> changes = markerChanges(starts[s].second, last ? ending : starts[s + 1].second);
      // The next step's start is marked just before it shows its status.
      const size_t skip = last ? 1 : 2;
      if (changes.size() >= skip) ends.emplace_back(starts[s].first, changes[changes.size() - skip]);
    }
    const std::vector<int> after = markerChanges(ending, static_cast<int>(points.size()));
    *endOfRun = ending >= 0 && !after.empty() ? after.front() : -1;
    return ends;
  }

  // Killed at killAt and started again as in killThenResume: the reindex
  // log retired into the holding folder is the run's, not an empty file.
  void expectReindexLogKept(const fs::path& work) {
    std::string log;
    bool found = false;
    for (const auto& e : fs::directory_iterator(work / "VRV14OLD")) {
      if (lowered(e.path().filename().string()) != "cvreorg.log") continue;
      found = true;
      log = readAll(e.path().string());
    }
    ASSERT_TRUE(found) << "no reindex log in the holding folder";
    EXPECT_EQ(log.rfind("VRCONV15 Reindex Files log begin...\r\n", 0), 0u) << "the reindex log:\n" << log;
  }

  // The first kill point whose description holds every part (after skip
  // earlier ones that do).
  int pointOf(std::initializer_list<const char*> parts, int skip = 0) const {
    for (size_t i = 0; i < points_.size(); ++i) {
      const std::string low = lowered(points_[i]);
      bool all = true;
      for (const char* p : parts) all = all && low.find(lowered(p)) != std::string::npos;
      if (all && skip-- == 0) return static_cast<int>(i);
    }
    return -1;
  }

  std::string boxesOf(int child) const {
    return readAll((dir_->path() / ("boxes" + std::to_string(child) + ".txt")).string());
  }

  // Killed at killAt, started again (first killed again at the first kill
  // point on a path ending rerunKillAt when that is given, or before its
  // own kill point rerunKillIndex when that is 0 or more, then started
  // once more): the folder must equal the reference, and the archive taken
  // before the first change must be the one retired into the holding folder.
  // A resumed run that ends before its point rerunKillIndex was not killed
  // again: it is the run that finishes. False then, true otherwise.
  // With powerCut the first kill is a power cut: what was not durable is
  // lost, and where the run's plan was not durable yet, the data must be as
  // it was.
  bool killThenResume(int killAt, const std::string& rerunKillAt = std::string(), int rerunKillIndex = -1,
                      bool powerCut = false) {
    SCOPED_TRACE(std::string(powerCut ? "power cut" : "killed") + " before point " + std::to_string(killAt) + ": " +
                 (killAt >= 0 && killAt < static_cast<int>(points_.size()) ? points_[killAt] : "?") +
                 (rerunKillIndex >= 0 ? ", the resumed run before its point " + std::to_string(rerunKillIndex)
                                      : std::string()));
    // Failures of this pair only (a sweep runs many in one test).
    const auto failures = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
    const int failuresBefore = failures();
    const fs::path work = dir_->path() / "work";
    freshCopy(original_, work);
    const std::string image = (dir_->path() / "cut").string();
    const int killed = runChild(work, killAt, std::string(), std::string(), powerCut ? image : std::string());
    const int killedChild = children_;
    if (killed != 128 + SIGKILL) {
      ADD_FAILURE() << "the run was not killed: " << killed;
      return false;
    }
    std::string lost;
    if (powerCut) {
      if (!faultio::applyPowerCut(image, work.string(), &lost)) {
        ADD_FAILURE() << "the run was killed without its power cut";
        return false;
      }
      // The folder was replaced under the process's working folder.
      fs::current_path(work);
    }
    // The marker names a step once the run began changing the folder; its
    // login lines (each with its proof of life: stamp and beat) alone are
    // written at the start.
    bool changed = false;
    for (const std::string& line : fileLines(work / "backup" / "vrconv15.run"))
      changed = changed || (!line.empty() && line[0] != 'I' && line[0] != 'A' && line[0] != 'B');
    if (powerCut && !changed)
      EXPECT_EQ(dataDifferences(original_, work, dir_->path() / "scratch"), "")
          << "the power cut left no plan of the run, yet the data changed; it lost:\n" << lost;
    const std::string firstArchive = readAll((work / "backup" / "vrconv15.arq").string());
    const char* keep = std::getenv("VRX_KILL_KEEP");
    const bool keeping = keep != nullptr && *keep != '\0';
    const fs::path killedCopy = dir_->path() / "killed";
    if (keeping) {
      fs::remove_all(killedCopy);
      fs::copy(work, killedCopy, fs::copy_options::recursive);
    }
    if (!rerunKillAt.empty()) {
      EXPECT_EQ(runChild(work, -1, std::string(), rerunKillAt), 128 + SIGKILL);
    }
    const std::string resumedPoints = (dir_->path() / "resumed-points.txt").string();
    fs::remove(resumedPoints);
    const fs::path killedAgainCopy = dir_->path() / "killed-again";
    fs::remove_all(killedAgainCopy);
    int end = -1;
    bool killedAgain = !rerunKillAt.empty();
    if (rerunKillIndex >= 0) {
      const int second = runChild(work, rerunKillIndex, keeping ? resumedPoints : std::string());
      killedAgain = second == 128 + SIGKILL;
      if (!killedAgain) end = second;
      if (killedAgain && keeping) fs::copy(work, killedAgainCopy, fs::copy_options::recursive);
    }
    if (end < 0) end = runChild(work, -1, keeping && !killedAgain ? resumedPoints : std::string());
    const std::string boxes = boxesOf(children_);
    // Never a success over something left undone; always a finished run.
    EXPECT_TRUE(end == kRunConverted || end == kRunNothingToConvert) << end << "\n" << boxes;
    EXPECT_EQ(boxes.find("cannot be finished"), std::string::npos) << boxes;
    EXPECT_EQ(("\n--\n" + boxes).find("\n--\nreport "), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find("stopped before its end"), std::string::npos) << boxes;
    // A restore taken over converted data keeps in the holding folder what
    // the conversion had made under names the backup does not hold (the
    // restore never deletes): files the uninterrupted run does not leave.
    const std::string diff = differences(reference_, work, dir_->path() / "scratch");
    EXPECT_EQ(powerCut ? withoutStaleLocks(diff)
                       : gRestoreAnswer == IDYES ? withoutKeptExtras(diff)
                                                  : diff,
              "")
        << boxes << "\nthe log's messages:\n" << logMessages(work / "VRConv15.log")
        << (powerCut ? "\nwhat the power cut lost:\n" + lost : std::string());
    // A run that converts ends with the uninterrupted run's summary: what
    // the interrupted run did before is no message of its own. A run killed
    // before it showed its summary has it shown by the start that finishes
    // it, with the same count, even with nothing left to convert.
    if (end == kRunConverted) EXPECT_EQ(summaryOf(boxes), summaryOf(boxesOf(referenceChild_))) << boxes;
    if (!summaryOf(boxes).empty())
      EXPECT_EQ(summaryOf(boxes), summaryOf(boxesOf(referenceChild_))) << boxes;
    else
      EXPECT_NE(summaryOf(boxesOf(killedChild)), "") << "the run's messages were never told:\n" << boxes;
    // Each notice of the run told once, before the closing box, as the
    // uninterrupted run tells them: by the killed run where it got that far,
    // else by the run or start that finishes it (after a restore, by the
    // run that converts again). The log holds the lines they refer to, once.
    std::string told;
    for (int child = gRestoreAnswer == IDYES ? children_ : killedChild; child <= children_; ++child)
      told += noticesOf(boxesOf(child));
    EXPECT_EQ(told, noticesOf(boxesOf(referenceChild_))) << boxes;
    EXPECT_EQ(noteLines(work / "VRConv15.log"), noteLines(reference_ / "VRConv15.log"))
        << "the log's lines of changed rate dates";
    // VRX_KILL_KEEP=<folder>: the folders of a point that differs are kept
    // there ("<point>/work", "<point>/reference") with the kill points of
    // the uninterrupted and the resumed run, to be looked at, and the
    // folder as the kill left it ("<point>/killed").
    // Killed twice, "<point>-<second point>" with the folder as the second
    // kill left it ("killed-again"); the resumed run's kill points are then
    // those of the run killed again.
    if (failures() > failuresBefore && keeping) {
      const fs::path to = fs::path(keep) / (std::to_string(killAt) + (rerunKillIndex >= 0
                                                                          ? "-" + std::to_string(rerunKillIndex)
                                                                          : std::string()));
      fs::remove_all(to);
      fs::create_directories(to);
      fs::copy(work, to / "work", fs::copy_options::recursive);
      fs::copy(reference_, to / "reference", fs::copy_options::recursive);
      fs::copy(killedCopy, to / "killed", fs::copy_options::recursive);
      if (fs::exists(killedAgainCopy)) fs::copy(killedAgainCopy, to / "killed-again", fs::copy_options::recursive);
      fs::copy_file(dir_->path() / "points.txt", to / "points.txt");
      // Not there when the resumed run ended the process before its end.
      if (fs::exists(resumedPoints)) fs::copy_file(resumedPoints, to / "resumed-points.txt");
    }
    // Once the run changed anything, its archive is neither replaced nor
    // shadowed. (Killed before that, the next run backs up the unchanged
    // data again, rotating the first archive to ".bak".)
    if (changed) {
      if (!firstArchive.empty()) {
        EXPECT_TRUE(readAll((work / "VRV14OLD" / "backup" / "vrconv15.arq").string()) == firstArchive)
            << "the archive retired is not the one taken before the first change";
      }
      EXPECT_FALSE(fs::exists(work / "backup" / "vrconv15.bak"));
    }
    EXPECT_FALSE(fs::exists(work / "backup" / "vrconv15.run"));
    EXPECT_FALSE(fs::exists(work / "backup" / "vrconv15.arq"));
    return killedAgain;
  }

  static TempRegistry* registry_;
  static TempDir* dir_;
  static fs::path previous_, original_, reference_;
  static std::vector<std::string> points_, steps_;
  static int children_, referenceChild_;
};

TempRegistry* KillRunTest::registry_ = nullptr;
TempDir* KillRunTest::dir_ = nullptr;
fs::path KillRunTest::previous_, KillRunTest::original_, KillRunTest::reference_;
std::vector<std::string> KillRunTest::points_, KillRunTest::steps_;
int KillRunTest::children_ = 0;
int KillRunTest::referenceChild_ = 0;

// Each kill point: the state it leaves, and the second start's result is
// the uninterrupted run's folder. A whole run takes many seconds, so this
// runs only for the sweep (scripts/killsweep.sh): VRX_KILL_SWEEP=chosen runs
// the cases below, "all" or "<shard>/<shards>" every kill point of the run.
TEST_F(KillRunTest, EachKillPointEndsAsTheUninterruptedRun) {
  std::vector<int> points = sweepPoints(static_cast<int>(points_.size()), "VRX_KILL_SWEEP");
  if (points.empty()) {
    struct Case {
      const char* state;  // what the kill leaves
      std::initializer_list<const char*> point;
      int skip = 0;  // earlier kill points that match, passed over
      int after = 0;  // the kill point this many after the one found
    };
    const Case cases[] = {
        // The run's login recorded at its start, its record in the
        // version-14 task file (which names no computer): the next start
        // used to be refused for good by the dead record.
        {"the run's login recorded, nothing changed", {"rename backup/vrconv15.run.", ".tmp -> backup/vrconv15.run"}},
        {"the run's plan written, nothing changed", {"rename backup/vrconv15.run.", ".tmp -> backup/vrconv15.run"}, 1},
        {"the old user data file aside, its index in place, the new pair whole",
         {"rename vruser.idx -> vruser_14.idx"}},
        // Status detection used to find no user file here and convert
        // nothing.
        {"the user file's old and new pairs, no base", {"rename vruser_15.idx -> vruser.idx"}},
        {"the new user file in place, the old pair not retired", {"rename vruser_14.dat -> vrv14old/"}},
        // The link file's old pair half renamed: the resumed billing step
        // used to take the renamed data file for one the firm already had
        // and move it into the holding folder.
        {"the cost link's data file renamed, its index not", {"rename p8axcost.idx -> axp8cost.idx"}},
        // Every product step ended: the next start finished the end of the
        // run but used to leave the ledger's client marker behind.
        {"every product step ended, the ledger's client marker left", {"unlink backup/vrconvgl.run"}},
        // The end of the run: the next start used to say there was nothing
        // to convert and leave it so.
        {"every product converted, no program file replaced", {"rename scmain.exe -> vrv14old/scmain.exe"}},
        {"the old program aside, the new one under its new name", {"rename scnew.exe -> scmain.exe"}},
        {"programs in place, the clean-up begun", {"rename vrerror.log -> vrv14old/"}},
        {"clean-up done, the archive still in backup", {"rename backup/vrconv15.arq -> vrv14old/backup/"}},
        {"everything but the task file", {"rename vrtask.dat -> vrv14old/vrtask.dat"}},
        // The task file retired, the run marker not yet gone: the next start
        // used to make a task file of its own and leave it in the folder.
        {"the task file retired, the run not yet marked done", {"rename vrtask.dat -> vrv14old/vrtask.dat"}, 0, 1},
        // A transaction over several files applied, its journals gone, its
        // commit record still there: no later start used to remove it.
        {"the settings file's commit record left", {"unlink vrconfig.dat.", ".vjm"}},
        {"the ledger account map's commit record left", {"unlink axglamap.dat.", ".vjm"}},
        // Killed between the two syncs of an index's commit while the
        // archive's first data file is converted: the resumed run's index is
        // larger on disk, and the archive's size record says so.
        {"the archive's first index half committed", {"fsync vlarc1.idx"}, 2},
        // The old text error log converted into the XML log, the System
        // Configuration step not yet taken off the marker: the resumed run
        // used to add the converted records a second time.
        {"the error log converted, the step still begun", {"rename vrerror.xml.new -> vrerror.xml"}, 0, 2},
        // The e-mail cross-reference file made anew, a commit on it past its
        // commit point (its journal synced, the folder not yet): the resumed
        // step deletes the half-built file and creates it again, and the
        // engine used to replay the dead file's journal into the new one
        // (the create failed, the program ended half converted).
        {"a commit on the new cross-reference file journaled, not applied", {"fsync vremxref.dat.vjl"}, 0, 1},
    };
    for (const Case& c : cases) {
      const int found = pointOf(c.point, c.skip);
      const int at = found < 0 ? found : found + c.after;
      EXPECT_GE(at, 0) << c.state;
      if (at >= 0) points.push_back(at);
    }
  }
  for (int k : points) {
    killThenResume(k);
    if (HasFatalFailure()) return;
  }
}

// Firms of several shapes (the products each has besides System
// Configuration, which every installation has), each killed at two of its
// run's step boundaries and started again: a product step killed just
// before it is marked done (its work done, the step still begun), the
// restore offer taken; and the run's end killed as its program files are
// put in place, the restore declined. Each ends as that firm's
// uninterrupted run, its summary included. A firm with trust but no
// billing runs the billing step for trust: the start after a kill in it
// used to refuse to finish the run ("Ardox is not installed") at every
// start.
TEST_F(KillRunTest, EachFirmShapeEndsAsItsUninterruptedRun) {
  struct Shape {
    const char* firm;
    std::vector<int> products;  // besides System Configuration
    const char* step;           // the product step killed, by its name in the log
    bool suites = false;        // the suite's own folder (every product)
  };
  // (The suite's folder has its run's end killed, the restore declined, at
  // the chosen points of EachKillPointEndsAsTheUninterruptedRun.)
  const Shape shapes[] = {
      {"ledgers, payables and trust without billing", {PROD_LEDGER, PROD_PAYABLES, PROD_TRUST}, "Ardox"},
      {"billing alone", {PROD_BILLING}, "Ardox"},
      {"case management alone", {PROD_CASEMGMT}, "Veltrano"},
      {"System Configuration alone", {}, "System Configuration"},
      {"every product", {}, "KLD", true},
  };
  // The old and the delivered program of each product, as makeOriginal
  // writes them.
  const std::vector<v14::ProductPrograms>& programs = v14::productPrograms();
  const fs::path suiteOriginal = original_, suiteReference = reference_;
  const std::vector<std::string> suitePoints = points_, suiteSteps = steps_;
  const int suiteChild = referenceChild_;
  const auto restoreSuite = [&] {
    original_ = suiteOriginal;
    reference_ = suiteReference;
    points_ = suitePoints;
    steps_ = suiteSteps;
    referenceChild_ = suiteChild;
    gRestoreAnswer = IDNO;
  };
  int shapeNumber = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.firm);
    restoreSuite();
    if (!shape.suites) {
      const std::string name = "shape" + std::to_string(++shapeNumber);
      fs::current_path(dir_->path());
      fs::remove_all(dir_->file(name));
      {
        const v14::Folder folder = v14::Folder::make(dir_->file(name), 15);
        fs::current_path(folder.path());
        std::ofstream("vrsrvr.kld") << "";
        startTestEngine();
        v14::writeConversionSample(folder, shape.products);
        for (const auto& p : programs) {
          if (std::find(shape.products.begin(), shape.products.end(), p.product) == shape.products.end()) continue;
          v14::writeProgramFile(folder, p.installed, 14, 0);
          v14::writeProgramFile(folder, p.delivered, 15, 1);
        }
        stopTestEngine();
        original_ = folder.path();
      }
      reference_ = dir_->path() / (name + "-reference");
      steps_ = referenceRun(original_, reference_, (dir_->path() / (name + "-points.txt")).string(), &points_);
      referenceChild_ = children_;
      ASSERT_GT(points_.size(), 10u) << "the uninterrupted run failed";
    }
    int endOfRun = -1;
    const std::vector<std::pair<std::string, int>> ends = stepEnds(steps_, points_, &endOfRun);
    int stepEnd = -1;
    for (const auto& [step, at] : ends)
      if (step == shape.step) stepEnd = at;
    ASSERT_GE(stepEnd, 0) << "the run showed no step " << shape.step << ":\n" << ::testing::PrintToString(steps_);
    ASSERT_GE(endOfRun, 0) << "the run showed no end:\n" << ::testing::PrintToString(steps_);
    {
      SCOPED_TRACE(std::string("the ") + shape.step + " step killed, the restore taken");
      gRestoreAnswer = IDYES;
      killThenResume(stepEnd);
      gRestoreAnswer = IDNO;
    }
    if (HasFatalFailure()) break;
    if (!shape.suites) {
      SCOPED_TRACE("the run's end killed, the restore declined");
      killThenResume(endOfRun);
    }
    if (HasFatalFailure()) break;
  }
  restoreSuite();
}

// The billing step killed at each of its stages, the restore declined: the
// run that finishes it tells the notice of the rate dates the step changed
// (and the log's lines of them) once, before its closing box, as the
// uninterrupted run does, whether the client file that changed them was
// converted before the kill, is half in place or is converted again. The
// notice used to live in memory only: a run killed after the client file
// ended "Data conversion completed." without it. Runs with
// VRX_KILL_SWEEP=chosen or all.
TEST_F(KillRunTest, EachKillInTheBillingStepTellsItsNoticesOnce) {
  if (const std::string sweep = std::getenv("VRX_KILL_SWEEP"); sweep != "chosen" && sweep != "all")
    GTEST_SKIP() << "VRX_KILL_SWEEP=" << sweep << " runs the sweep's points only";
  ASSERT_NE(noticesOf(boxesOf(referenceChild_)).find(kRateDatesChangedMessage), std::string::npos)
      << "the uninterrupted run tells no changed rate dates:\n" << boxesOf(referenceChild_);
  int endOfRun = -1;
  int stepEnd = -1;
  for (const auto& [step, at] : stepEnds(steps_, points_, &endOfRun))
    if (step == "Ardox") stepEnd = at;
  struct Case {
    const char* state;  // what the kill leaves
    std::initializer_list<const char*> point;
  };
  const Case cases[] = {
      {"the step begun, its settings converted", {"rename axcust14.dat -> vrv14old/"}},
      {"the client file converted, not yet in place", {"rename axclient_15.idx.rebuild -> axclient_15.idx"}},
      {"the client file's new index in place, its data not", {"rename axclient_15.idx -> axclient.idx"}},
      {"the client file in place, its old pair not retired", {"rename axclient_14.dat -> vrv14old/"}},
      {"the archive file in place", {"rename axarch_15.dat -> axarch.dat"}},
      {"the last file in place", {"rename axtbcode_15.dat -> axtbcode.dat"}},
      {"every file converted, the step's old files being retired", {"rename axfeever.dat -> vrv14old/"}},
  };
  std::vector<int> points;
  for (const Case& c : cases) {
    const int at = pointOf(c.point);
    EXPECT_GE(at, 0) << c.state;
    if (at >= 0) points.push_back(at);
  }
  EXPECT_GE(stepEnd, 0) << "the run showed no billing step:\n" << ::testing::PrintToString(steps_);
  if (stepEnd >= 0) points.push_back(stepEnd);  // its work done, not yet marked done
  for (int k : points) {
    killThenResume(k);
    if (HasFatalFailure()) return;
  }
}

// Each power cut: the run dies at a kill point and every write not yet
// durable is lost (support/faultio); a start as a user would then ends as
// the uninterrupted run, and a cut that came before the run's plan was
// durable leaves the data as it was. VRX_POWER_CUT=chosen runs every chosen
// cut (the optimised kill stage of scripts/test.sh does), "all",
// "<shard>/<shards>" or "<first>-<last>" every point or a part
// (scripts/killsweep.sh power); unset, the sanitized suite runs the first
// two, each cut costing about a whole run there.
TEST_F(KillRunTest, EachPowerCutEndsAsTheUninterruptedRun) {
  std::vector<int> points = sweepPoints(static_cast<int>(points_.size()), "VRX_POWER_CUT");
  if (points.empty()) {
    struct Case {
      const char* state;  // what the cut leaves
      std::initializer_list<const char*> point;
    };
    const Case cases[] = {
        {"the backup taken, the run's plan not yet durable", {"rename backup/vrconv15.run.", ".tmp -> backup/vrconv15.run"}},
        // The ledger's old journals moved into a holding folder the run
        // made: the folder used to vanish with them.
        {"every product step ended, the ledger's settings and logs rewritten", {"unlink backup/vrconvgl.run"}},
        // The users' e-mail cross-references, written as the users were
        // copied, used to be lost while the swap of the user file stayed.
        {"the user file's old and new pairs, no base", {"rename vruser_15.idx -> vruser.idx"}},
        {"everything but the task file", {"rename vrtask.dat -> vrv14old/vrtask.dat"}},
        // The client file that changed rate dates put in place: the notice
        // and the log's lines of them are kept with it.
        {"the client file's new data in place", {"rename axclient_14.dat -> vrv14old/"}},
    };
    const char* which = std::getenv("VRX_POWER_CUT");
    const size_t count = which != nullptr && std::string(which) == "chosen" ? std::size(cases) : 2;
    for (const Case& c : std::vector<Case>(cases, cases + count)) {
      const int at = pointOf(c.point);
      EXPECT_GE(at, 0) << c.state;
      if (at >= 0) points.push_back(at);
    }
  }
  for (int k : points) {
    killThenResume(k, std::string(), -1, true);
    if (HasFatalFailure()) return;
  }
}

// The firm's own files at names that end or begin like the run's work
// names (a pair's "_15"/"_14" names with no pair of the program's, and
// names beside a converted pair's work names, in any case; none a name the
// clean-up lists move, such as "*.OLD"), in the data folder and every
// folder of its data files: through a kill and a power
// cut at chosen points and the start that finishes the run (the restore
// taken after a kill in billing), each stays at its place, byte for byte,
// as in the uninterrupted run, and the run finishes.
TEST_F(KillRunTest, TheFirmsFilesAtWorkNamesAreKeptThroughKillsAndPowerCuts) {
  const fs::path suiteOriginal = original_, suiteReference = reference_;
  const std::vector<std::string> suitePoints = points_, suiteSteps = steps_;
  const int suiteChild = referenceChild_;
  const auto restoreSuite = [&] {
    original_ = suiteOriginal;
    reference_ = suiteReference;
    points_ = suitePoints;
    steps_ = suiteSteps;
    referenceChild_ = suiteChild;
    gRestoreAnswer = IDNO;
  };
  const fs::path firm = dir_->path() / "firmnames";
  fs::remove_all(firm);
  fs::copy(suiteOriginal, firm, fs::copy_options::recursive);
  // Each folder holding data files, and in it a pair to put names beside.
  std::map<fs::path, std::string> folders;
  for (const auto& e : fs::recursive_directory_iterator(firm)) {
    const std::string leaf = e.path().filename().string();
    if (!e.is_regular_file() || lowered(leaf).size() < 5 || lowered(leaf).substr(leaf.size() - 4) != ".dat") continue;
    const fs::path folder = fs::relative(e.path().parent_path(), firm);
    if (lowered(folder.string()).rfind("backup", 0) == 0 || lowered(folder.string()).rfind("vrv14old", 0) == 0) continue;
    if (!fs::exists(e.path().parent_path() / (leaf.substr(0, leaf.size() - 4) + ".idx")) &&
        !fs::exists(e.path().parent_path() / (leaf.substr(0, leaf.size() - 4) + ".IDX")))
      continue;
    folders.emplace(folder, leaf.substr(0, leaf.size() - 4));
  }
  ASSERT_GE(folders.size(), 2u);
  std::map<std::string, std::string> planted;  // relative path -> bytes
  for (const auto& [folder, pair] : folders) {
    std::string upper = pair;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& name :
         {std::string("notes_15.dat"), std::string("Smith_15.idx"), std::string("budget_14.dat"),
          std::string("plan_14.dat"), std::string("plan_15.dat"), std::string("SURVEY_14.IDX"), pair + "_15.dat.bak",
          upper + "_15.IDX-OLD", pair + "_15.dat~", pair + "_15.dat 2", pair + "_14.idx.keep", pair + ".dat.bak"}) {
      const std::string rel = (folder / name).lexically_normal().string();
      planted[rel] = "the firm's " + rel;
      std::ofstream(firm / rel, std::ios::binary) << planted[rel];
    }
  }
  const auto expectKept = [&](const fs::path& root, const std::string& what) {
    for (const auto& [rel, bytes] : planted)
      EXPECT_EQ(fs::exists(root / rel) ? readAll((root / rel).string()) : std::string("<gone>"), bytes)
          << rel << " " << what;
  };
  original_ = firm;
  reference_ = dir_->path() / "firmnames-reference";
  steps_ = referenceRun(original_, reference_, (dir_->path() / "firmnames-points.txt").string(), &points_);
  referenceChild_ = children_;
  ASSERT_GT(points_.size(), 10u) << "the uninterrupted run failed";
  expectKept(reference_, "after the uninterrupted run");
  struct Case {
    const char* state;
    std::initializer_list<const char*> point;
    bool powerCut;
    int restore;  // the answer to the restore offer
  };
  const Case cases[] = {
      {"killed: the user file's old and new pairs, no base", {"rename vruser_15.idx -> vruser.idx"}, false, IDNO},
      {"power cut: the user file's old and new pairs, no base", {"rename vruser_15.idx -> vruser.idx"}, true, IDNO},
      {"killed in billing as the client file's old pair is retired, the restore taken",
       {"rename axclient_14.dat -> vrv14old/"}, false, IDYES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const int at = pointOf(c.point);
    ASSERT_GE(at, 0);
    gRestoreAnswer = c.restore;
    killThenResume(at, std::string(), -1, c.powerCut);
    gRestoreAnswer = IDNO;
    expectKept(dir_->path() / "work", "after the run that finished");
    if (HasFatalFailure()) break;
  }
  restoreSuite();
}

// Two kills in a row, the first while the System Configuration user file
// is swapped (the folder holds its old and new pairs and no "vruser.dat"),
// the second in the run that resumes, as it puts the program files in
// place: the folder still ends as the uninterrupted run's, and the archive
// retired is the one taken before the first change (no new backup replaced
// or shadowed it).
TEST_F(KillRunTest, KilledAsTheClientMarkerGoesTheReindexLogIsKept) {
  // The product steps all ended, the reindex log not yet closed: the next
  // start only finishes the end of the run, which retires the log as the
  // killed run left it.
  const int at = pointOf({"unlink backup/vrconvgl.run"});
  ASSERT_GE(at, 0);
  killThenResume(at);
  expectReindexLogKept(dir_->path() / "work");
}

// What a whole run changes is durable when it ends, and what a step did is
// durable before the run marker changes (a step marked done must never be
// redone over files a power cut took back): no file is renamed while it
// holds writes not yet synced, none is left with such writes, and every
// folder a rename or an unlink changed is synced after it.
TEST_F(KillRunTest, AWholeRunLeavesNothingUnsynced) {
  struct Line {
    std::string op, path, path2;
  };
  std::vector<Line> calls;
  for (const std::string& text : fileLines(dir_->path() / "points.txt.all")) {
    Line l;
    std::istringstream in(text);
    std::getline(in, l.op, '\t');
    std::getline(in, l.path, '\t');
    std::getline(in, l.path2);
    calls.push_back(l);
  }
  ASSERT_GT(calls.size(), points_.size()) << "the run's writes were not recorded";
  const auto folderOf = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
  const auto endsWithText = [](const std::string& text, const std::string& tail) {
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  const auto gone = [&](const std::string& path) { return endsWithText(path, " (deleted)"); };
  std::map<std::string, size_t> unsyncedFiles;    // path -> its first write not yet synced
  std::map<std::string, size_t> unsyncedFolders;  // folder -> its first change not yet synced
  std::set<std::string> faults;  // each told once
  for (size_t i = 0; i < calls.size(); ++i) {
    const Line& c = calls[i];
    // The run marker changes (a step marked done, or the marker gone): what
    // the run did before is durable, the run's log included (a power cut
    // loses at most the lines of the step it came in), but for the global
    // lock's holder record (the run's login is noted in the marker while it
    // holds that lock; the record says who holds a lock that a power cut
    // ends anyway, and is synced when the lock file closes).
    const bool markerChange = (c.op == "rename" && endsWithText(lowered(c.path2), "/backup/vrconv15.run")) ||
                              (c.op == "unlink" && endsWithText(lowered(c.path), "/backup/vrconv15.run"));
    if (markerChange) {
      for (const auto& [path, at] : unsyncedFiles)
        if (!(lowered(path).find("/backup/vrconv15.run.") != std::string::npos && endsWithText(path, ".tmp")) &&
            !endsWithText(lowered(path), "/vrxlock.dat"))
          faults.insert("written, not synced when the marker changed: " + path);
      for (const auto& [folder, at] : unsyncedFolders)
        faults.insert("folder changed, not synced when the marker changed: " + folder + " (" + calls[at].op + " " +
                         calls[at].path + (calls[at].path2.empty() ? "" : " -> " + calls[at].path2) + ")");
    }
    if (c.op == "write") {
      if (!gone(c.path)) unsyncedFiles.emplace(c.path, i);
    } else if (c.op == "fsync") {
      unsyncedFiles.erase(c.path);
    } else if (c.op == "dirfsync") {
      unsyncedFolders.erase(c.path);
    } else if (c.op == "rename") {
      auto held = unsyncedFiles.find(c.path);
      if (held != unsyncedFiles.end()) {
        faults.insert("renamed with writes not synced: " + c.path + " -> " + c.path2);
        unsyncedFiles.erase(held);
      }
      unsyncedFiles.erase(c.path2);  // the file replaced is gone
      unsyncedFolders.emplace(folderOf(c.path), i);
      unsyncedFolders.emplace(folderOf(c.path2), i);
    } else if (c.op == "unlink") {
      unsyncedFiles.erase(c.path);
      // Removed without a folder sync, as nothing depends on their going:
      // the engine's index lock file ("<index>-lock"; one that comes back
      // is what a killed user leaves, and the next last close removes it),
      // and the work and probe files ("*.$$$", "arq.tmp"; one that comes
      // back is passed over, see ignored).
      const std::string name = lowered(c.path.substr(c.path.rfind('/') + 1));
      const bool workFile = name == "arq.tmp" || endsWithText(name, ".$$$");
      if (!endsWithText(c.path, "-lock") && !workFile) unsyncedFolders.emplace(folderOf(c.path), i);
    }
  }
  for (const auto& [path, at] : unsyncedFiles)
    faults.insert("written, never synced after: " + path + " (call " + std::to_string(at) + ")");
  for (const auto& [folder, at] : unsyncedFolders)
    faults.insert("folder changed, never synced after: " + folder + " (" + calls[at].op + " " + calls[at].path +
                     (calls[at].path2.empty() ? "" : " -> " + calls[at].path2) + ")");
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  EXPECT_EQ(all, "");
}

TEST_F(KillRunTest, TwoKillsInARowEndAsTheUninterruptedRun) {
  const int first = pointOf({"rename vruser_15.idx -> vruser.idx"});
  ASSERT_GE(first, 0);
  killThenResume(first, "/SCMAIN.EXE");
}

// Two kills in a row at a spread of points: for each first kill point of
// VRX_KILL_TWICE=<shard>/<shards> (one shard of every twentieth point of the
// run), the resumed run killed again before its own kill point 0, 2, 7, 20,
// 60, 200 and 600 (a resumed run that ends before one was not killed again,
// and the larger ones are left out), then started once more: each ends as
// the uninterrupted run. VRX_KILL_TWICE=chosen runs the pairs below.
TEST_F(KillRunTest, EachPairOfKillsEndsAsTheUninterruptedRun) {
  struct Pair {
    int first;
    int second;
  };
  std::vector<Pair> pairs;
  const std::string twice = std::getenv("VRX_KILL_TWICE");
  const int seconds[] = {0, 2, 7, 20, 60, 200, 600};
  int shard = 0, shards = 1;
  if (twice == "chosen") {
    struct Case {
      const char* state;  // what the two kills leave
      std::initializer_list<const char*> point;
      int second;  // the resumed run's kill point
    };
    const Case cases[] = {
        // The resumed run killed as it completes the half-done swap.
        {"the user file's old and new pairs, no base; the resumed run killed at its first point",
         {"rename vruser_15.idx -> vruser.idx"},
         0},
        // The resumed run killed again in the end of the run it finishes.
        {"every product converted, no program file replaced; the resumed run killed at its third point",
         {"rename scmain.exe -> vrv14old/scmain.exe"},
         2},
        {"every product step ended, the ledger's client marker left; the resumed run killed at its eighth point",
         {"unlink backup/vrconvgl.run"},
         7},
    };
    const char* which = std::getenv("VRX_POWER_CUT");
    const size_t count = which != nullptr && std::string(which) == "chosen" ? std::size(cases) : 2;
    for (const Case& c : std::vector<Case>(cases, cases + count)) {
      const int at = pointOf(c.point);
      EXPECT_GE(at, 0) << c.state;
      if (at >= 0) pairs.push_back({at, c.second});
    }
    for (const Pair& p : pairs) {
      // A pair whose resumed run ends before its point no longer pins two kills.
      EXPECT_TRUE(killThenResume(p.first, std::string(), p.second)) << "the resumed run was not killed again";
      if (HasFatalFailure()) return;
    }
    return;
  }
  ASSERT_EQ(std::sscanf(twice.c_str(), "%d/%d", &shard, &shards), 2) << "VRX_KILL_TWICE=" << twice;
  int n = 0, ran = 0, again = 0;
  for (int first = 0; first < static_cast<int>(points_.size()); first += 20) {
    if (n++ % std::max(shards, 1) != shard) continue;
    for (int second : seconds) {
      ++ran;
      const bool killedAgain = killThenResume(first, std::string(), second);
      if (HasFatalFailure()) return;
      if (!killedAgain) break;
      ++again;
    }
  }
  std::printf("%d pairs of kills, %d of them with the resumed run killed again\n", ran, again);
}

// What a folder outside the data folder holds: relative name -> bytes
// ("<dir>" for a folder), read without following links.
std::map<std::string, std::string> outsideContent(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    out[rel] = e.is_symlink() ? "<link>" : e.is_directory() ? "<dir>" : readAll(e.path().string());
  }
  return out;
}

// Another user of the shared folder planted links before the run: at a file
// the run writes (symbolic, in another letter case, or hard where the run
// writes the file in place), at a folder it backs up into, moves into or
// converts (symbolic), and inside a holding folder an earlier run left. The
// run does not start: the box names the place, no backup is made, and
// nothing outside the data folder changes. A c-tree pair with a second
// name is no reason to stop: the run gives it a copy of its own before it
// opens it to change it, and the other name keeps what it held.
TEST_F(KillRunTest, LinksPlantedBeforeTheRunAreNamedAndNothingStarts) {
  enum Kind { kFileLink, kHardLink, kFolderLink };
  struct Case {
    const char* place;  // as planted (and as the box names it)
    Kind kind;
    bool converts = false;
  } cases[] = {
      {"vrerror.xsl", kFileLink},   {"VRERROR.XSL", kFileLink}, {"vrerror.xsl", kHardLink},
      {"cvreorg.log", kFileLink},   {"cvreorg.log", kHardLink}, {"vrconfig.dat", kHardLink, true},
      {"VRV14OLD", kFolderLink},    {"backup", kFolderLink},    {"GL", kFolderLink},
      {"GL/ONE", kFolderLink},      {"VLSYSTEM", kFolderLink},  {"PI", kFolderLink},
      {"VRV14OLD/GL", kFolderLink}, {"VRV14OLD/backup", kFolderLink},
  };
  const fs::path work = dir_->path() / "work";
  const fs::path outside = dir_->path() / "outside";
  for (const Case& c : cases) {
    const std::string kind = c.kind == kHardLink ? "hard" : "symbolic";
    SCOPED_TRACE(std::string(c.place) + " " + kind);
    freshCopy(original_, work);
    fs::remove_all(outside);
    fs::create_directories(outside);
    const fs::path at = work / c.place;
    fs::create_directories(at.parent_path());
    if (c.kind == kFolderLink) {
      // The folder's content goes to the other user's folder, which the
      // link then names: converted there, it would change.
      const fs::path target = outside / "folder";
      if (fs::exists(at))
        fs::rename(at, target);
      else
        fs::create_directories(target);
      fs::create_directory_symlink(target, at);
    } else {
      const fs::path target = outside / "file";
      if (fs::exists(at))
        fs::rename(at, target);  // the firm's file, now reached through the link
      else
        std::ofstream(target) << "the other user's file";
      if (c.kind == kHardLink)
        fs::create_hard_link(target, at);
      else
        fs::create_symlink(target, at);
    }
    const auto before = outsideContent(outside);
    const int end = runChild(work, -1);
    const std::string boxes = boxesOf(children_);
    if (c.converts) {
      EXPECT_EQ(end, kRunConverted) << boxes;
      EXPECT_NE(boxes.find("Data conversion completed"), std::string::npos) << boxes;
      EXPECT_TRUE(outsideContent(outside) == before) << "something outside the data folder changed";
      EXPECT_EQ(fs::hard_link_count(at), 1u);
      continue;
    }
    // Stopped before anything was converted (the teardown's retirement of
    // the task file into a linked holding folder is refused with a report).
    EXPECT_TRUE(end == kRunStopped || (end == 1 && std::string(c.place).rfind("VRV14OLD", 0) == 0)) << end << boxes;
    std::string shown = c.place;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_NE(boxes.find("The conversion cannot start"), std::string::npos) << boxes;
    const std::string named =
        "\n" + shown + "  (a " + (c.kind == kHardLink ? "file with more than one name" : "symbolic link");
    EXPECT_NE(boxes.find(named), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find("Data conversion completed"), std::string::npos) << boxes;
    EXPECT_TRUE(outsideContent(outside) == before) << "something outside the data folder changed";
    std::error_code ec;
    EXPECT_FALSE(fs::exists(work / "backup" / "vrconv15.arq", ec));
    EXPECT_FALSE(fs::exists(work / "backup" / "vrconv15.run", ec));
    if (HasFatalFailure()) return;
  }
}

// A c-tree pair with a second name (a snapshot made with hard links) is
// given a copy of its own as the run opens it to change it. Killed after
// the copy was written and synced, before it took the file's name, the run
// leaves "<file>.vrtmp" beside the file; the program started again as a
// user does removes it (its log says so) and ends as the uninterrupted
// run, and the other name keeps what it held.
TEST_F(KillRunTest, AKilledCopyOfItsOwnIsRemovedByTheNextRun) {
  const fs::path work = dir_->path() / "work";
  const fs::path outside = dir_->path() / "outside";
  freshCopy(original_, work);
  fs::remove_all(outside);
  fs::create_directories(outside);
  fs::create_hard_link(work / "vrconfig.dat", outside / "vrconfig.dat");
  const std::string theirs = readAll((outside / "vrconfig.dat").string());
  EXPECT_EQ(runChild(work, -1, std::string(), std::string(), std::string(), StatusHook(), "vrconfig.dat.vrtmp"),
            128 + SIGKILL);
  ASSERT_TRUE(fs::is_regular_file(work / "vrconfig.dat.vrtmp")) << "not killed while giving the copy";
  EXPECT_EQ(fs::hard_link_count(work / "vrconfig.dat"), 2u);

  const int end = runChild(work, -1);
  const std::string boxes = boxesOf(children_);
  EXPECT_EQ(end, kRunConverted) << boxes;
  EXPECT_EQ(summaryOf(boxes), summaryOf(boxesOf(referenceChild_))) << boxes;
  std::string left;
  for (const auto& e : fs::recursive_directory_iterator(work))
    if (lowered(e.path().filename().string()).find(".vrtmp") != std::string::npos) left += " " + e.path().string();
  EXPECT_EQ(left, "");
  std::string log;
  for (const auto& e : fs::directory_iterator(work))
    if (lowered(e.path().filename().string()) == "vrconv15.log") log = readAll(e.path().string());
  EXPECT_NE(log.find("vrconfig.dat.vrtmp, the unfinished copy of vrconfig.dat that an interrupted run was making, "
                     "was removed"),
            std::string::npos)
      << log;
  EXPECT_EQ(differences(reference_, work, dir_->path() / "scratch"), "") << boxes;
  EXPECT_EQ(fs::hard_link_count(work / "vrconfig.dat"), 1u);
  EXPECT_EQ(readAll((outside / "vrconfig.dat").string()), theirs);
}

// A run killed in the middle of a product step, its folder then copied
// whole with hard links (as "cp -al" or a snapshot tool makes): the first
// start names in one box every file with a second name that a check of
// that start would meet (it used to take five starts, each naming one
// group); its advice followed (each a copy of its own, the task file moved
// out), the next start finishes the run as the uninterrupted run does, and
// the files' other names keep what they held.
TEST_F(KillRunTest, AHardLinkedCopyOfAKilledRunIsNamedWholeAtItsFirstStart) {
  const fs::path work = dir_->path() / "work", linked = dir_->path() / "linked";
  freshCopy(original_, work);
  const int killAt = pointOf({"rename vruser_15.idx -> vruser.idx"});
  ASSERT_GE(killAt, 0);
  ASSERT_EQ(runChild(work, killAt), 128 + SIGKILL);
  fs::remove_all(linked);
  fs::copy(work, linked, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  std::map<std::string, fs::path> paths;
  const std::map<std::string, std::string> killed = folderContent(work, &paths);

  fs::current_path(linked);
  const std::string first = (dir_->path() / "second-names.txt").string();
  EXPECT_EQ(runInChild([] { startTestEngine(); },
                       [&first] {
                         AnsweringUi ui(first);
                         return !checkStartSecondNames();
                       }),
            0);
  const std::string box = readAll(first);
  ASSERT_EQ(box.rfind("The conversion cannot start: these files in the data folder have more than one name", 0), 0u)
      << box;
  EXPECT_EQ(box.find("\n--\n"), box.size() - 4) << "more than one box:\n" << box;
  std::vector<std::string> named;
  for (size_t at = box.find("\n    "); at != std::string::npos; at = box.find("\n    ", at + 1))
    named.push_back(box.substr(at + 5, box.find('\n', at + 5) - at - 5));
  // The user file is in the middle of its swap: its work files stand at
  // its names' places.
  for (const char* start : {"vrtask.dat", "vrxlock.dat", "vruser_15.dat", "backup\\vrconv15.run"})
    EXPECT_NE(std::find(named.begin(), named.end(), start), named.end()) << start << "\n" << box;
  for (std::string name : named) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name == "vrtask.dat") {
      fs::rename(linked / name, dir_->path() / "vrtask.moved");
      continue;
    }
    fs::copy_file(linked / name, linked / (name + ".own"));
    fs::rename(linked / (name + ".own"), linked / name);
  }
  // The copies at the swap's work names are no longer the files the run
  // recorded making, so the start never finishes the swap with them: it
  // offers the backup, and the restore taken, the run converts.
  gRestoreAnswer = IDYES;
  const int end = runChild(linked, -1);
  gRestoreAnswer = IDNO;
  const std::string boxes = boxesOf(children_);
  EXPECT_EQ(end, kRunConverted) << boxes;
  EXPECT_EQ(boxes.find("cannot start"), std::string::npos) << boxes;
  EXPECT_EQ(withoutKeptExtras(differences(reference_, linked, dir_->path() / "scratch")), "") << boxes;
  std::map<std::string, fs::path> after;
  EXPECT_TRUE(folderContent(work, &after) == killed) << "the killed run's folder changed under its other names";
}

// During the run another user swaps a folder the run uses for a link to a
// folder of their own: the holding folder and "backup" as the first product
// is converted, a ledger client's folder as the ledger is. Nothing reaches
// their folder, and the run is never told as a clean success: the move into
// the linked holding folder is refused with a report naming it, the run
// whose marker cannot be written stops, the ledger client whose folder is
// now a link is named and left out.
TEST_F(KillRunTest, AFolderSwappedForALinkDuringTheRunIsRefused) {
  struct Case {
    const char* folder;
    const char* when;  // the status text at which the swap is made
    const char* told;  // what the person is told
  } cases[] = {
      {"VRV14OLD", "Converting System Configuration files...", "a link at \"VRV14OLD\""},
      {"backup", "Converting System Configuration files...", "The conversion stopped before its end"},
      {"GL/ONE", "Converting KLD files...", "Path: GL\\ONE\\ does not exist"},
  };
  const fs::path work = dir_->path() / "work";
  const fs::path target = dir_->path() / "theirs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    freshCopy(original_, work);
    fs::remove_all(target);
    fs::create_directories(target);
    bool swapped = false;
    const int end = runChild(work, -1, std::string(), std::string(), std::string(), [&](const std::string& status) {
      if (swapped || status != c.when) return;
      swapped = true;
      const fs::path at = work / c.folder;
      if (fs::exists(at)) fs::rename(at, work / (std::string(c.folder) + ".moved"));
      fs::create_directory_symlink(target, at);
      std::ofstream(dir_->path() / "swapped") << "yes";
    });
    const std::string boxes = boxesOf(children_);
    EXPECT_TRUE(fs::exists(dir_->path() / "swapped")) << "the run never showed " << c.when;
    fs::remove(dir_->path() / "swapped");
    EXPECT_TRUE(fs::is_empty(target)) << "the run wrote into the other user's folder";
    EXPECT_NE(boxes.find(c.told), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find("Data conversion completed."), std::string::npos) << boxes;
    EXPECT_TRUE(end != kRunConverted || boxes.find("Data conversion completed with") != std::string::npos) << boxes;
    if (HasFatalFailure()) return;
  }
}

// A folder copied from another system may hold every name in capitals,
// files and folders alike (the ledger clients' folders, the task file, the
// settings files, the programs): a whole run converts it as it converts the
// folder in lower case. The folders end equal name for name whatever the
// case, with no file in two cases, and the conversion log and the closing box
// tell the same lines.
// The ledger's settings file cut short after its id: the run converts
// neither the ledger's clients nor accounts payable, which works on them;
// both keep their programs, the file stays as it was, and the closing box
// names the log and says to restore the file. Restored as advised, the next
// run converts both and puts their programs in place: the data ends as the
// uninterrupted run's. (A damaged id takes the same way: see the ledger
// step's tests.)
TEST_F(KillRunTest, CutLedgerSettingsRestoredAsAdvisedConvertOnTheNextRun) {
  const std::string settings = readAll((original_ / "k5config.dat").string());
  ASSERT_GT(settings.size(), 12u);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"cut after its id", settings.substr(0, 9)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = dir_->path() / "ledgersettings";
    freshCopy(original_, work);
    {
      std::ofstream out(work / "k5config.dat", std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    const std::string oldProgram = readAll((work / "glmain.exe").string());
    const std::string oldPayables = readAll((work / "apmain.exe").string());
    EXPECT_EQ(runChild(work, -1), kRunConverted);
    const std::string first = summaryOf(boxesOf(children_));
    EXPECT_NE(first.find("VRConv15.log"), std::string::npos) << first;
    EXPECT_NE(first.find("PVX was not converted. Its KLD clients cannot be converted while the KLD settings file "
                         "k5config.dat is damaged."),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("Restore"), std::string::npos) << first;
    EXPECT_EQ(readAll((work / "k5config.dat").string()), c.bytes);
    EXPECT_EQ(readAll((work / "glmain.exe").string()), oldProgram);
    EXPECT_EQ(readAll((work / "apmain.exe").string()), oldPayables);
    EXPECT_TRUE(fs::exists(work / "GLNEW.EXE"));
    EXPECT_TRUE(fs::exists(work / "APNEW.EXE"));
    EXPECT_FALSE(fs::exists(work / "XBNEW.EXE"));  // billing converted
    // The ledger's and accounts payable's data files as they were.
    int kept = 0;
    for (const auto& e : fs::recursive_directory_iterator(original_)) {
      const std::string name = lowered(e.path().filename().string());
      // ("p8axcost" is billing's.)
      if (name == "k5config.dat" || name == "p8axcost.dat" || name.size() < 4 ||
          name.compare(name.size() - 4, 4, ".dat") != 0 || (name.rfind("k5", 0) != 0 && name.rfind("p8", 0) != 0))
        continue;
      const fs::path there = work / fs::relative(e.path(), original_);
      EXPECT_EQ(readAll(there.string()), readAll(e.path().string())) << there;
      ++kept;
    }
    EXPECT_GT(kept, 5);

    // The advice followed: the file restored, the conversion run again.
    {
      std::ofstream out(work / "k5config.dat", std::ios::binary | std::ios::trunc);
      out << settings;
    }
    EXPECT_EQ(runChild(work, -1), kRunConverted);
    const std::string boxes = boxesOf(children_);
    EXPECT_EQ(boxes.find("not version 14 data"), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find("was not converted"), std::string::npos) << boxes;
    EXPECT_FALSE(fs::exists(work / "GLNEW.EXE"));
    EXPECT_FALSE(fs::exists(work / "APNEW.EXE"));
    EXPECT_EQ(readAll((work / "glmain.exe").string()), readAll((reference_ / "glmain.exe").string()));
    EXPECT_EQ(readAll((work / "apmain.exe").string()), readAll((reference_ / "apmain.exe").string()));
    // Outside what the two runs set aside, the folder is the uninterrupted run's.
    std::istringstream all(differences(reference_, work, dir_->path() / "scratch"));
    std::string apart, line;
    while (std::getline(all, line)) {
      const size_t at = line.find(' ', line.find_first_not_of(' ')) + 1;
      const std::string name = line.substr(at, line.find_first_of(" :", at) - at);
      if (name.rfind("backup/", 0) != 0 && name.rfind("vrv14old/", 0) != 0 && name != "vrtask.dat") apart += line + "\n";
    }
    EXPECT_EQ(apart, "") << boxes << "\nthe log's messages:\n" << logMessages(work / "VRConv15.log");
  }
}

// The sample firm converted through a FUSE mount (bindfs), which refuses
// the no-replace rename (EINVAL) and keeps the attributes it was last told
// of a file for a moment: no move leaves a file with a second name, nothing
// is refused as a file of two names, and the run ends as the uninterrupted
// run on a local folder. A mount that cannot be made here fails the test
// where it runs as the superuser, as the engine's own test of such a share
// does.
TEST_F(KillRunTest, TheSampleConvertsThroughAMountThatRefusesTheNoReplaceRename) {
  const fs::path backing = dir_->path() / "backing";
  const fs::path mount = dir_->path() / "mount";
  freshCopy(original_, backing);
  fs::create_directories(mount);
  const std::string command = "command -v bindfs >/dev/null 2>&1 && bindfs '" + backing.string() + "' '" +
                              mount.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    VR_CANNOT_RUN("no FUSE mount could be made here (bindfs, scripts/setup.sh installs it)");
  struct Unmount {
    std::string at;
    ~Unmount() {
      const std::string command =
          "fusermount3 -u '" + at + "' >/dev/null 2>&1 || umount -l '" + at + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << "the FUSE mount stays: " << at;
    }
  };
  int end = -1;
  std::string boxes;
  {
    const Unmount unmount{mount.string()};
    end = runChild(mount, -1);
    boxes = boxesOf(children_);
    fs::current_path(dir_->path());
  }
  EXPECT_EQ(end, kRunConverted) << boxes;
  EXPECT_EQ(summaryOf(boxes), summaryOf(boxesOf(referenceChild_))) << boxes;
  EXPECT_EQ(differences(reference_, backing, dir_->path() / "scratch"), "")
      << boxes << "\nthe log's messages:\n"
      << logMessages(backing / "VRConv15.log");
}

TEST_F(KillRunTest, NamesInCapitalsConvertAsInLowerCase) {
  const fs::path work = dir_->path() / "capitals";
  freshCopy(original_, work);
  // The deepest names first: a folder is renamed after its entries.
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(work)) entries.push_back(e.path());
  std::sort(entries.rbegin(), entries.rend());
  int renamed = 0;
  for (const fs::path& from : entries) {
    std::string upper = from.filename().string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == from.filename().string()) continue;
    const fs::path to = from.parent_path() / upper;
    ASSERT_FALSE(fs::exists(to)) << to;
    fs::rename(from, to);
    ++renamed;
  }
  ASSERT_GT(renamed, 50);
  // The backup folder an earlier version's backups left, in capitals too.
  fs::create_directory(work / "BACKUP");
  const int end = runChild(work, -1);
  const std::string boxes = boxesOf(children_);
  EXPECT_EQ(end, kRunConverted) << boxes;
  EXPECT_EQ(summaryOf(boxes), summaryOf(boxesOf(1))) << boxes;
  // No file left beside its other-case twin (the comparison below folds
  // the names).
  std::string twins;
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    const std::string rel = fs::relative(e.path(), work).generic_string();
    auto [it, added] = seen.emplace(lowered(rel), rel);
    if (!added) twins += "  " + it->second + " and " + rel + "\n";
  }
  EXPECT_EQ(twins, "");
  EXPECT_EQ(differences(reference_, work, dir_->path() / "scratch"), "")
      << boxes << "\nthe log's messages:\n" << logMessages(work / "VRConv15.log");
  // Two uninterrupted runs: the bytes are equal too, the files' headers
  // included (their descriptions, their counters), but for the two files
  // whose records hold values of the run's own (compared above without them).
  std::map<std::string, fs::path> referencePaths, workPaths;
  const auto want = folderContent(reference_, &referencePaths), got = folderContent(work, &workPaths);
  std::string unequal;
  for (const auto& [name, bytes] : want) {
    const std::string stem = name.substr(0, name.rfind('.'));
    if (stem == "vruser" || stem == "vrconfig") continue;
    auto it = got.find(name);
    if (it != got.end() && it->second != bytes) unequal += "  " + name + "\n";
  }
  EXPECT_EQ(unequal, "");
  // The conversion log, line for line.
  const auto logOf = [](const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
      if (lowered(e.path().filename().string()) == "vrconv15.log") return readAll(e.path().string());
    return std::string("(no log)");
  };
  EXPECT_EQ(logOf(work), logOf(reference_));
}

}  // namespace
}  // namespace vr::test
