#include "conversion/vrprecheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "conversion/vrconvfile.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrcleanup.h"
#include "conversion/vrconvprogress.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrglmarker.h"
#include "conversion/vrholding.h"
#include "conversion/vrrecover.h"
#include "conversion/vrrunmarker.h"
#include "core/vrbeneath.h"
#include "core/vrfileiter.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "core/vrworkrecord.h"
#include "engine/gate/ctnums.h"
#include "casemgmt/vlfilelist.h"
#include "filelists/vrfilelists.h"
#include "ledgers/glclient.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "platform/vrwinerr.h"

namespace vr {

namespace {

std::function<void()>& badPathDialog() {
  static std::function<void()> show;
  return show;
}

// The room the start writes in the data folder before it can say a full
// disk in a box, on a disk of blocks of blockSize bytes (each new file or
// folder, and each file that grows, takes whole blocks):
//  - the lock file beside the user file's index, which the status detection
//    opens through the engine: its reader table is reserved whole where no
//    lock file holds it yet (engine::kIndexLockFileBytes);
//  - the run marker, written anew with this start's login line beside the
//    one it replaces, and the backup folder that holds it where missing;
//  - the task file with this start's record, its lock file and the keyed
//    configuration file, a block each at most.
double startRoomNeeded(double blockSize) {
  auto blocks = [&](double bytes) { return std::ceil(bytes / blockSize) * blockSize; };
  // What the file takes on the disk now (0: missing).
  auto held = [](const std::string& name) {
    std::string native;
    struct stat st;
    return resolveExisting(name, &native) && ::lstat(native.c_str(), &st) == 0
               ? static_cast<double>(st.st_blocks) * 512.0
               : 0.0;
  };
  auto size = [](const std::string& name) {
    std::string native;
    struct stat st;
    return resolveExisting(name, &native) && ::lstat(native.c_str(), &st) == 0
               ? static_cast<double>(st.st_size)
               : 0.0;
  };
  double room = 0.0;
  if (pathExists("vruser.idx"))
    room += std::max(0.0, blocks(static_cast<double>(engine::kIndexLockFileBytes)) - held("vruser.idx-lock"));
  // A login line is well under a block; the marker's other lines are kept.
  room += blocks(size(kRunMarkerPath) + 512.0);
  if (!pathExists("backup")) room += blockSize;
  room += 3 * blockSize;
  return room;
}

std::function<double(const std::string&)>& freeSpaceSource() {
  static std::function<double(const std::string&)> source;
  return source;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

// A counted line of the run's log.
void logProblem(const std::string& text) {
  if (ConvLog* log = convLog()) log->writeMessage(text);
}

bool endsInSeparator(const std::string& s) {
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

// Paths compared as the file system compares them: ASCII letters folded,
// "\" and "/" the same.
bool samePathText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool sepA = a[i] == '\\' || a[i] == '/';
    const bool sepB = b[i] == '\\' || b[i] == '/';
    if (sepA != sepB) return false;
    if (!sepA && !sameNameNoCase(std::string_view(&a[i], 1), std::string_view(&b[i], 1))) return false;
  }
  return true;
}

// The first bytes of a client's "k5log.dat" (at most 20), read through real
// folders only; *linked set when a link stands on the way (the folder was
// named for it already).
std::string readLogStart(const std::string& path, bool* linked = nullptr) {
  char bytes[20] = {};
  size_t n = 0;
  std::FILE* f = fopenBeneath(path, "rb");
  if (linked != nullptr) *linked = f == nullptr && errno == ELOOP;
  if (f != nullptr) {
    n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
  }
  return std::string(bytes, n);
}

// Puts the parked server configuration back, never over one that exists.
// A file of that name that names no server on its first line (the suite's
// empty marker that silences the warning about a missing "vrsrvr.cfg") is
// left where it is: moved, it would make every program warn that the
// configuration names no server.
void restoreServerConfig() {
  if (!pathExists(kParkedServerConfigFile)) return;
  const std::string start = readLogStart(kParkedServerConfigFile);
  const std::string firstLine = start.substr(0, start.find_first_of("\r\n"));
  if (firstLine.find_first_not_of(" \t") == std::string::npos) return;
  if (pathExists(kServerConfigFile)) {
    logProblem(
        format("The server configuration file %s was not moved back to %s because %s exists. "
               "Both files are kept.",
               kParkedServerConfigFile, kServerConfigFile, kServerConfigFile));
    return;
  }
  // The very file found at the name, by its identity.
  const int e = static_cast<int>(moveFoundFileQuietly(kParkedServerConfigFile, kServerConfigFile));
  if (e != 0) {
    logProblem(format("The server configuration file %s could not be moved to %s (error %d).",
                      kParkedServerConfigFile, kServerConfigFile, e));
  }
}

// Parks the server configuration. A parked copy from an earlier run goes
// into the holding folder first instead of being overwritten.
void parkServerConfig() {
  if (!pathExists(kServerConfigFile)) return;
  if (pathExists(kParkedServerConfigFile)) {
    if (!vrRemoveConv(kParkedServerConfigFile, RMCONV_QUIET, false)) {
      logProblem(
          format("The server configuration file %s could not be moved to %s: the earlier %s "
                 "could not be moved into %s.",
                 kServerConfigFile, kParkedServerConfigFile, kParkedServerConfigFile, kHoldingFolder));
      return;
    }
    logProblem(format("The earlier server configuration file %s was moved into %s.", kParkedServerConfigFile,
                      kHoldingFolder));
  }
  // The very file found at the name, by its identity.
  const int e = static_cast<int>(moveFoundFileQuietly(kServerConfigFile, kParkedServerConfigFile));
  if (e != 0) {
    logProblem(format("The server configuration file %s could not be moved to %s (error %d).",
                      kServerConfigFile, kParkedServerConfigFile, e));
  }
}

}  // namespace

void setGLBadPathDialog(std::function<void()> show) {
  badPathDialog() = std::move(show);
}

void setFreeSpaceSource(std::function<double(const std::string&)> source) {
  freeSpaceSource() = std::move(source);
}

std::string logVersionText(const char* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && i < 20 && bytes[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
  }
  return text;
}

namespace {

// The product steps the run takes: the step of each product it converts,
// and the one each of those needs of another product (the ledger's for
// accounts payable, billing's for trust accounting), whatever the first
// page found of that product.
std::vector<int> stepsThatRun() {
  std::vector<int> steps;
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
    if (productStatus(code) == STAT_CONVERT) steps.push_back(code);
  for (const auto& [product, needs] : {std::pair{PROD_PAYABLES, PROD_LEDGER}, std::pair{PROD_TRUST, PROD_BILLING}})
    if (std::find(steps.begin(), steps.end(), product) != steps.end() &&
        std::find(steps.begin(), steps.end(), needs) == steps.end())
      steps.push_back(needs);
  return steps;
}

}  // namespace

std::vector<std::string> conversionFilePatterns() {
  VR_TRACE("conversionFilePatterns");
  // Every step that runs, for whichever product: its product's lists and
  // the files it registers beyond them, whatever the first page found of
  // that product (the ledger's step converts the ledger's clients for
  // accounts payable, its own settings and programs gone or not).
  FileNameList patterns;
  for (int code : stepsThatRun()) {
    switch (code) {
      case PROD_SYSCONFIG:
        addSCBackupFileList(patterns);
        // Case management converted by an earlier run: the System
        // Configuration step makes the e-mail cross-reference file anew.
        if (productStatus(PROD_CASEMGMT) == STAT_CONVERTED) {
          patterns.push_back(std::string(kEmailXRefBase) + ".DAT");
          patterns.push_back(std::string(kEmailXRefBase) + ".IDX");
        }
        break;
      case PROD_LEDGER:
        // A list that cannot be walked is the status detection's to name.
        if (glClientListDamage().empty())
          addGLBackupFileList(patterns);
        else
          addGLBackupCommonFiles(patterns, true);
        break;
      case PROD_BILLING:
        addXBBackupFileList(patterns);
        break;
      case PROD_CASEMGMT:
        addVLBackupFileList(patterns, vlFileList(), false);
        addVLNonBackupFileList(patterns);
        break;
      case PROD_PAYABLES:
        addAPBackupFileList(patterns);
        break;
      case PROD_TRUST:
        addTRBackupFileList(patterns, productStatus(PROD_BILLING) == STAT_NOT_INSTALLED);
        break;
      default:
        break;
    }
    for (std::string& name : stepFiles(code)) patterns.push_back(std::move(name));
  }
  patterns.push_back("vrudata.dat");
  return patterns;
}

namespace {

// What the run does with a file of its lists, as its steps say: each
// c-tree file the engine converts is replaced by a rename of the new file
// (and its old one moved into the holding folder) or changed where it is,
// as its stored layout makes the step decide, and never through a second
// name (unshareOnOpen); the other files a step changes are written in place
// or replaced by a rename, as the step registered them (rewrittenFiles);
// every other file is only read for the backup. The steps' registers are
// asked once for a whole pass over the lists, when the first file that is
// no c-tree file is met (a step's list of what it rewrites may read the
// firm's own files, the ledger's client list among them), each file's name
// then looked up in them.
class ListedFileUses {
 public:
  ListedFileUses() {
    for (const std::string& entry : ctreeFileList()) ctree_.insert(folded(entry));
  }

  RunFileUse operator()(const std::string& path) {
    RunFileUse use;
    use.path = path;
    use.reads = true;
    use.backedUp = true;
    const std::string name = folded(pathFileName(path));
    // A pair the step only sets aside is moved whole into the holding
    // folder, never opened, given a copy or swapped.
    if (setAsideOnly(name)) {
      use.moves = true;
      return use;
    }
    if (ctree_.count(name) != 0) {
      use.writes = use.moves = use.ctreePair = true;
      return use;
    }
    if (!asked_) {
      asked_ = true;
      for (int code : convProductCodes()) {
        for (const RewrittenFile& f : rewrittenFiles(code)) {
          Rewritten& r = rewritten_[folded(pathFileName(f.name))];
          r.moves = r.moves || f.replaced;
          r.inPlace = r.inPlace || !f.replaced;
        }
      }
    }
    if (const auto it = rewritten_.find(name); it != rewritten_.end()) {
      use.writes = true;
      use.moves = it->second.moves;
      use.inPlace = it->second.inPlace;
    }
    return use;
  }

 private:
  struct Rewritten {
    bool moves = false;
    bool inPlace = false;
  };
  // A name with its ASCII letters in lower case, as sameNameNoCase compares.
  static std::string folded(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
  std::unordered_set<std::string> ctree_;
  bool asked_ = false;
  std::unordered_map<std::string, Rewritten> rewritten_;
};

// What the run does with a file: reads it (the backup), writes it (in
// place or anew), moves it (renamed in its folder, replaced by a rename or
// moved into the holding folder).
constexpr unsigned kReads = 1;
constexpr unsigned kWrites = 2;
constexpr unsigned kMoves = 4;

// What the run cannot do with one file.
enum class Refusal { kNone, kWrite, kRead, kRename, kMove };

// The kernel's answer for this process, as the run's own opens, renames and
// moves will get it: read access to a file it reads, write access to a file
// it writes (in place or anew), write access to the folder of a file it
// moves or replaces, and in a folder with the sticky bit, where only the
// owner of the file or of the folder may rename, replace or move it, that
// ownership too (a file written in place needs none of the folder's).
Refusal refusalOf(const std::string& native, unsigned use) {
  auto allowed = [](const std::string& n, int how) { return ::faccessat(AT_FDCWD, n.c_str(), how, AT_EACCESS) == 0; };
  const size_t end = native.find_last_of('/');
  const std::string holder = end == std::string::npos ? "." : end == 0 ? "/" : native.substr(0, end);
  if ((use & kWrites) != 0 &&
      (!allowed(native, R_OK | W_OK) || ((use & kMoves) != 0 && !allowed(holder, W_OK | X_OK))))
    return Refusal::kWrite;
  if ((use & kReads) != 0 && !allowed(native, R_OK)) return Refusal::kRead;
  if ((use & kMoves) == 0) return Refusal::kNone;
  if (!allowed(holder, W_OK | X_OK)) return Refusal::kMove;
  struct stat file, folder;
  const uid_t me = ::geteuid();
  if (me != 0 && ::stat(holder.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
      ::lstat(native.c_str(), &file) == 0 && file.st_uid != me && folder.st_uid != me)
    return Refusal::kRename;
  return Refusal::kNone;
}

// The products the run's end cleans up after: those it converts, and those
// an interrupted run it finishes had planned.
std::vector<int> productsCleanedUp() {
  std::vector<int> products = runPlanProducts();
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
    if (productStatus(code) == STAT_CONVERT && std::find(products.begin(), products.end(), code) == products.end())
      products.push_back(code);
  return products;
}

// The products whose steps the run takes: those above, and the step each
// needs of another product (the ledger's for accounts payable, billing's
// for trust accounting), which changes that product's files too.
std::vector<int> productsStepped() {
  std::vector<int> products = productsCleanedUp();
  for (const auto& [product, needs] : {std::pair{PROD_PAYABLES, PROD_LEDGER}, std::pair{PROD_TRUST, PROD_BILLING}})
    if (std::find(products.begin(), products.end(), product) != products.end() &&
        std::find(products.begin(), products.end(), needs) == products.end())
      products.push_back(needs);
  return products;
}

}  // namespace

std::vector<RunFileUse> runFileUses() {
  VR_TRACE("runFileUses");
  const std::vector<std::string> patterns = conversionFilePatterns();
  // The c-tree names the run converts.
  getCtreeFileList();
  ListedFileUses listedFileUse;
  const std::string cwd = vrGetCWD();
  // Each file once, with all the run does with it, in the order met.
  std::map<std::string, size_t> at;
  std::vector<RunFileUse> uses;
  auto note = [&](RunFileUse use) {
    std::string& path = use.path;
    if (path.size() > cwd.size() && path.compare(0, cwd.size(), cwd) == 0) path.erase(0, cwd.size());
    std::string native;
    if (!resolveExisting(path, &native)) return;
    const auto [it, added] = at.emplace(native, uses.size());
    if (added) {
      use.native = native;
      uses.push_back(std::move(use));
    } else {
      RunFileUse& was = uses[it->second];
      was.reads = was.reads || use.reads;
      was.writes = was.writes || use.writes;
      was.moves = was.moves || use.moves;
      was.inPlace = was.inPlace || use.inPlace;
      was.tidiedOnly = was.tidiedOnly && use.tidiedOnly;
      was.backedUp = was.backedUp || use.backedUp;
      was.ctreePair = was.ctreePair || use.ctreePair;
    }
  };
  auto moved = [](const std::string& path) {
    RunFileUse use;
    use.path = path;
    use.moves = true;
    return use;
  };
  auto written = [](const std::string& path) {
    RunFileUse use;
    use.path = path;
    use.writes = true;
    return use;
  };
  for (const std::string& pattern : patterns) {
    const size_t slash = pattern.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    VRFileIter found;
    found.findFiles(folder.c_str(), name.c_str(), false);
    for (int i = 0; i < found.getCount(); ++i) note(listedFileUse(found.getPathName(i)));
  }
  // What the run's steps and its end move: the files each product step
  // retires, the clean-up's, the program files put in place and the ones
  // they replace, the task file, and the run marker the start wrote (the
  // run replaces it by a rename at each step).
  const std::vector<int> products = productsCleanedUp();
  const std::vector<int> stepped = productsStepped();
  for (int code : stepped) {
    for (const std::string& name : retiredFiles(code)) {
      RunFileUse use = moved(name);
      use.backedUp = true;
      note(std::move(use));
    }
  }
  // The files each step changes besides the engine's pairs, where they are
  // (a ledger client's log lies in its folder, not on the lists).
  for (int code : stepped) {
    for (const RewrittenFile& f : rewrittenFiles(code)) {
      RunFileUse use = written(f.name);
      use.reads = true;
      use.moves = f.replaced;
      use.inPlace = !f.replaced;
      use.backedUp = true;
      note(std::move(use));
    }
  }
  for (const std::string& name : cleanupFilesFound(products)) {
    RunFileUse use = moved(name);
    use.tidiedOnly = true;
    note(std::move(use));
  }
  for (const std::string& name : programFilesReplaced()) note(moved(name));
  // The task file, written in place whenever the task changes, and the run
  // marker, whose login stamp is written in place (its steps replace it by
  // a rename).
  for (const char* own : {"vrtask.dat", kRunMarkerPath}) {
    RunFileUse use = moved(own);
    use.inPlace = true;
    note(std::move(use));
  }
  // The task file's global lock file, written in place whenever the task
  // is changed (the run's end ends it).
  RunFileUse lock = written("vrxlock.dat");
  lock.inPlace = true;
  note(std::move(lock));
  return uses;
}

// The last words of a box that stops a run before it changed anything:
// nothing converted, or, where it was to finish an interrupted run, what
// that run had converted (it stays so; the run again finishes the rest).
std::string nothingConvertedText() {
  const std::string none = "Nothing has been converted.";
  if (!runMarkerExists()) return none;
  std::string converted, begun;
  const auto add = [](std::string& list, int code) { list += (list.empty() ? "" : ", ") + productDisplayName(code); };
  for (int code : runPlanProducts()) {
    if (productInProgress(code))
      add(begun, code);
    else if (productStatus(code) == STAT_CONVERTED)
      add(converted, code);
  }
  if (converted.empty() && begun.empty()) return none;
  std::string text = "Nothing more has been converted: the interrupted run this run finishes";
  if (!converted.empty()) text += " had converted " + converted;
  if (!begun.empty()) text += std::string(converted.empty() ? "" : " and") + " had begun to convert " + begun;
  return text + ".  Those data stay as that run left them until the conversion is run again and finishes.";
}

std::vector<std::string> pairWorkNamesInTheWay(std::vector<std::string>* unlisted) {
  VR_TRACE("pairWorkNamesInTheWay");
  auto lowered = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Each folder's names once, lower-cased, with their case on disk; a
  // folder that cannot be listed is noted once.
  std::map<std::string, std::map<std::string, std::string>> listings;
  std::set<std::string> unlistedNative;
  auto listing = [&](const std::string& folder, const std::string& shown) -> const std::map<std::string, std::string>& {
    auto it = listings.find(folder);
    if (it != listings.end()) return it->second;
    std::map<std::string, std::string>& names = listings[folder];
    std::error_code ec;
    for (std::filesystem::directory_iterator e(folder, ec), last; !ec && e != last; e.increment(ec))
      names.emplace(lowered(e->path().filename().string()), e->path().filename().string());
    if (ec && unlistedNative.insert(folder).second && unlisted != nullptr)
      unlisted->push_back(shown.empty() ? std::string("the data folder") : shown);
    return names;
  };
  // What a stopped run's record of its work files claims: an old file set
  // aside only where it is the very file recorded; the new pair's names and
  // the engine's beside them where the new pair was written down.
  WorkRecord record(kConvWorkRecordPath);
  const bool recordRead = record.load() == 0;
  const auto claimed = [&](const std::string& shownFolder, const std::string& stem, const std::string& name,
                           const std::string& onDisk) {
    if (!recordRead) return false;
    const std::string old = stem + kOldPairSuffix;
    if (name == old + ".dat" || name == old + ".idx") return record.holds(shownFolder + onDisk);
    const std::string fresh = shownFolder + stem + kNewPairSuffix;
    return record.find(fresh + ".dat") != nullptr || record.find(fresh + ".idx") != nullptr;
  };
  std::vector<std::string> inTheWay;
  std::set<std::string> seen;
  for (const RunFileUse& use : runFileUses()) {
    if (!use.ctreePair) continue;
    const size_t slash = use.native.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : use.native.substr(0, slash);
    const std::string onDisk = slash == std::string::npos ? use.native : use.native.substr(slash + 1);
    const std::string leaf = lowered(onDisk);
    if (leaf.size() <= 4 || (leaf.compare(leaf.size() - 4, 4, ".dat") != 0 && leaf.compare(leaf.size() - 4, 4, ".idx") != 0))
      continue;
    const std::string stem = leaf.substr(0, leaf.size() - 4);
    const size_t cut = use.path.find_last_of("\\/");
    const std::string shownFolder = cut == std::string::npos ? std::string() : use.path.substr(0, cut + 1);
    const std::map<std::string, std::string>& names = listing(folder, shownFolder);
    // The names the step makes beside the file: its new and old pairs at the
    // swap, and the copy of its own a file of several names is given
    // (durable::unshareFile), which also clears such a copy a killed run
    // left whatever the file's names.
    std::vector<std::string> work;
    for (const char* suffix : {kNewPairSuffix, kOldPairSuffix})
      for (const char* ext : {".dat", ".idx"}) work.push_back(stem + suffix + ext);
    work.push_back(leaf + ".vrtmp");
    // The names the engine makes beside the new pair (journals, lock
    // file, a rebuild's work files) are in the way too, unless a stopped
    // run's record claims the pair (the step clears them with it). Any
    // other name beginning so is the firm's: in nobody's way, kept.
    const std::string workBase = stem + kNewPairSuffix;
    for (const char* ext : {".dat", ".idx"}) {
      const std::string head = workBase + ext;
      for (auto it = names.lower_bound(head);
           it != names.end() && it->first.compare(0, head.size(), head) == 0; ++it) {
        if (it->first.size() == head.size()) continue;
        if (isWorkPairName(it->first, workBase)) work.push_back(it->first);
      }
    }
    const std::string copyName = leaf + ".vrtmp";
    for (const std::string& name : work) {
      const auto found = names.find(name);
      if (found == names.end()) continue;
      const std::string native = folder + "/" + found->second;
      if (!seen.insert(native).second) continue;
      struct stat st;
      if (::lstat(native.c_str(), &st) != 0) continue;
      const std::string shown = shownFolder + found->second;
      if (S_ISDIR(st.st_mode)) {
        inTheWay.push_back(shown + "  (a folder)");
      } else if (S_ISLNK(st.st_mode)) {
        inTheWay.push_back(shown + "  (a symbolic link)");
      } else if (!S_ISREG(st.st_mode)) {
        inTheWay.push_back(shown + "  (not a file)");
      } else if (name == copyName ? !leftCopyOfStoppedRun() : !claimed(shownFolder, stem, name, found->second)) {
        // No stopped run's record claims it: the firm's own file, which the
        // step would remove or move in its swap.
        inTheWay.push_back(shown + "  (a file no interrupted conversion left)");
      } else if (refusalOf(native, kMoves) != Refusal::kNone) {
        // The step clears what its stopped run left: here it could not.
        inTheWay.push_back(shown + "  (left by the interrupted conversion; your user account may not remove it)");
      }
    }
  }
  return inTheWay;
}

bool checkPairWorkNames() {
  VR_TRACE("checkPairWorkNames");
  std::vector<std::string> unlisted;
  const std::vector<std::string> inTheWay = pairWorkNamesInTheWay(&unlisted);
  if (inTheWay.empty() && unlisted.empty()) return true;
  std::string text, logText;
  if (!inTheWay.empty()) {
    text = inTheWay.size() == 1
               ? "The conversion cannot start: this name in the data folder is in the way of a file the "
                 "conversion makes:\n\n"
               : "The conversion cannot start: these names in the data folder are in the way of files the "
                 "conversion makes:\n\n";
    std::string logNames;
    for (const std::string& name : inTheWay) {
      text += "    " + name + "\n";
      logNames += (logNames.empty() ? "" : ", ") + name;
    }
    text += std::string("\nMove ") + (inTheWay.size() == 1 ? "it" : "each") +
            " out of the data folder, then run the conversion again.";
    logText = "these names are in the way of files the conversion makes: " + logNames + ".";
  }
  if (!unlisted.empty()) {
    // What stands in them cannot be told: neither "empty" nor "missing".
    text += std::string(text.empty() ? "The conversion cannot start: " : "\n\nAlso, ") +
            (unlisted.size() == 1 ? "this folder cannot be looked into" : "these folders cannot be looked into") +
            ": your user account may not list what " + (unlisted.size() == 1 ? "it holds" : "they hold") +
            ", so the conversion cannot tell what stands at the names it makes there:\n\n";
    std::string logNames;
    for (const std::string& name : unlisted) {
      text += "    " + name + "\n";
      logNames += (logNames.empty() ? "" : ", ") + name;
    }
    text += std::string("\nHave your System Administrator give your user account permission to read, write and "
                        "enter ") +
            (unlisted.size() == 1 ? "that folder" : "each") + ", then run the conversion again.";
    logText += std::string(logText.empty() ? "" : "  ") + "These folders cannot be listed: " + logNames + ".";
  }
  logProblem("The conversion could not start: " + logText + "  Nothing was changed.");
  MessageBoxRequest box;
  box.text = text + "  " + nothingConvertedText();
  box.style = MB_OK | MB_ICONSTOP;
  ui().messageBox(box);
  return false;
}

bool checkWriteAccess() {
  VR_TRACE("checkWriteAccess");
  const std::vector<RunFileUse> uses = runFileUses();
  std::vector<std::string> refused[5];
  for (const RunFileUse& use : uses) {
    if (use.tidiedOnly) continue;
    const Refusal r = refusalOf(use.native, (use.reads ? kReads : 0u) | (use.writes ? kWrites : 0u) |
                                                (use.moves ? kMoves : 0u));
    if (r != Refusal::kNone) refused[static_cast<int>(r)].push_back(use.path);
  }
  // The holding folder takes what is moved: it must be writable.
  if (std::string held; resolveExisting(kHoldingFolder, &held) && ::faccessat(AT_FDCWD, held.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    refused[static_cast<int>(Refusal::kWrite)].push_back(toProgramPath(held));
  const size_t count = refused[1].size() + refused[2].size() + refused[3].size() + refused[4].size();
  if (count == 0) return true;
  constexpr size_t kShown = 20;
  size_t shown = 0;
  std::string text;
  std::string logText;
  auto group = [&](const std::vector<std::string>& names, const std::string& one, const std::string& many,
                   const std::string& logWhy) {
    if (names.empty()) return;
    text += (text.empty() ? "" : "\n") + (names.size() == 1 ? one : many) + "\n\n";
    std::string logNames;
    size_t here = 0;
    for (const std::string& n : names) {
      if (shown < kShown) {
        text += "    " + n + "\n";
        ++shown;
        ++here;
      }
      logNames += (logNames.empty() ? "" : ", ") + n;
    }
    if (here < names.size()) text += format("    and %zu more\n", names.size() - here);
    logText += (logText.empty() ? "" : "; ") + logWhy + logNames;
  };
  group(refused[static_cast<int>(Refusal::kWrite)],
        "This file needs to be changed by the conversion, but it cannot be written (read-only, or your user "
        "account may not write to it or to the folder that holds it):",
        "These files need to be changed by the conversion, but they cannot be written (read-only, or your user "
        "account may not write to them or to the folder that holds them):",
        "these files, or the folders that hold them, cannot be written: ");
  group(refused[static_cast<int>(Refusal::kRead)],
        "This file needs to be read for the backup, but your user account may not read it:",
        "These files need to be read for the backup, but your user account may not read them:",
        "these files cannot be read for the backup: ");
  group(refused[static_cast<int>(Refusal::kMove)],
        std::string("This file needs to be moved by the conversion (renamed, or moved into ") + kHoldingFolder +
            "), but your user account may not write to the folder that holds it:",
        std::string("These files need to be moved by the conversion (renamed, or moved into ") + kHoldingFolder +
            "), but your user account may not write to the folders that hold them:",
        "these files cannot be moved, as their folders cannot be written: ");
  group(refused[static_cast<int>(Refusal::kRename)],
        "This file needs to be replaced or moved by the conversion, but your user account has no permission to: "
        "its folder lets only the owner of a file or of the folder replace, rename or move it (the folder's "
        "sticky bit), and your user account owns neither:",
        "These files need to be replaced or moved by the conversion, but your user account has no permission "
        "to: their folder lets only the owner of a file or of the folder replace, rename or move it (the "
        "folder's sticky bit), and your user account owns neither:",
        "these files cannot be replaced or moved, as their folder lets only the owner of a file or of the "
        "folder rename it: ");
  logProblem("The conversion could not start: " + logText + ".  Nothing was changed.");
  MessageBoxRequest box;
  box.text = text +
             "\nHave your System Administrator give your user account permission to " +
             (count == refused[static_cast<int>(Refusal::kRead)].size() ? "read" : "change") +
             " them, then start the conversion again.  Nothing was changed.";
  box.style = MB_OK | MB_ICONSTOP;
  ui().messageBox(box);
  return false;
}
bool checkStartFiles(const std::vector<std::string>& names) {
  VR_TRACE("checkStartFiles");
  // Each name with why it cannot be opened to be changed.
  std::vector<std::pair<std::string, std::string>> refused;
  bool permission = false;
  bool shared = false;
  constexpr const char* kShared =
      "a file with more than one name, which the conversion opens to change in place, so its other names would "
      "change with it";
  for (const std::string& name : names) {
    // A second name elsewhere (a snapshot made with hard links) makes it no
    // less the firm's data: named for what it is.
    struct stat own;
    if (std::string native; resolveExisting(name, &native) && ::lstat(native.c_str(), &own) == 0 &&
                            S_ISREG(own.st_mode) && own.st_nlink > 1) {
      refused.emplace_back(name, kShared);
      shared = true;
      continue;
    }
    if (checkBeneath(name, true) != 0) {
      const std::string place = linkRefusedPlace();
      refused.emplace_back(name, place.empty() || sameNameNoCase(place, name)
                                     ? "a link, which the conversion never opens through"
                                     : "reached through the link " + place + ", which the conversion never opens through");
      continue;
    }
    const int fd = openBeneath(name, O_RDONLY);
    if (fd < 0) {
      if (errno == ENXIO) refused.emplace_back(name, "not a file");
      else if (errno == EACCES) {
        refused.emplace_back(name, "your user account may not read it");
        permission = true;
      }
      continue;  // missing: made by the start itself
    }
    struct stat st;
    const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!file) {
      refused.emplace_back(name, "not a file");
    } else if (std::string native; resolveExisting(name, &native) &&
                                    ::faccessat(AT_FDCWD, native.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
      refused.emplace_back(toProgramPath(native), "your user account may not change it");
      permission = true;
    }
  }
  if (refused.empty()) return true;
  std::string text = refused.size() == 1
                         ? "The conversion cannot start: it opens this file to change it before anything else, and "
                           "cannot:\n\n"
                         : "The conversion cannot start: it opens these files to change them before anything "
                           "else, and cannot:\n\n";
  for (const auto& [name, why] : refused) text += "    " + name + "  (" + why + ")\n";
  text += "\n";
  if (permission)
    text += "Have your System Administrator give your user account permission to read and change each file "
            "named so. ";
  if (shared)
    text += "Give each file with more than one name a copy of its own: copy it under another name, then move the "
            "copy over it (its other names keep what it holds now). ";
  const bool other = std::any_of(refused.begin(), refused.end(), [&](const auto& r) {
    return r.second.rfind("your user account", 0) != 0 && r.second != kShared;
  });
  if (other)
    text += "Another user of the data folder may have put something in the place of a file: put the real file "
            "in its place. ";
  text += "Then start the conversion again.  Nothing was changed.";
  MessageBoxRequest box;
  box.text = text;
  box.style = MB_OK | MB_ICONSTOP;
  ui().messageBox(box);
  return false;
}

bool checkStartFolder() {
  VR_TRACE("checkStartFolder");
  // The program finds every file of the data folder whatever the case of
  // its name, which needs the folder listed, and opens them in it: a data
  // folder it may not list or enter is said so, never met as a file that
  // cannot be read. Its own rights are asked of it through the process's
  // link to its working folder ("." is reached only by entering it).
  const char* self = ::access("/proc/self/cwd", F_OK) == 0 ? "/proc/self/cwd" : ".";
  BlockedFolder dataFolder;
  dataFolder.list = ::faccessat(AT_FDCWD, self, R_OK, AT_EACCESS) != 0;
  dataFolder.enter = ::faccessat(AT_FDCWD, self, X_OK, AT_EACCESS) != 0;
  if (dataFolder.list || dataFolder.enter) {
    std::string folder = vrGetCWD();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    MessageBoxRequest box;
    box.text =
        "The conversion cannot start: the data folder " + folder + " " + blockedFolderText(dataFolder) +
        ", and the conversion keeps its settings, its task record and its backup there and converts the "
        "files it holds.\n\nHave your System Administrator give your user account permission to read, "
        "write and enter the data folder, then start the conversion again.  Nothing was changed.";
    box.style = MB_OK | MB_ICONSTOP;
    ui().messageBox(box);
    return false;
  }
  // The same of the folders the start and the run keep their own files in:
  // the run marker and the backup in "backup", what the run sets aside in
  // the holding folder.
  for (const char* own : {"backup", kHoldingFolder}) {
    const BlockedFolder blocked = blockedFolderOnWay(own);
    if (!blocked.found()) continue;
    MessageBoxRequest box;
    box.text = "The conversion cannot start: the folder " + blocked.place + " in the data folder " +
               blockedFolderText(blocked) + ", and the conversion keeps " +
               (sameNameNoCase(own, "backup") ? "its run marker and its backup" : "the files it sets aside") +
               " there.\n\nHave your System Administrator give your user account permission to read, write and "
               "enter the folder " +
               blocked.place + ", then start the conversion again.  Nothing was changed.";
    box.style = MB_OK | MB_ICONSTOP;
    ui().messageBox(box);
    return false;
  }
  if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0) {
    // What the start writes before it can say a full disk in a box (the
    // task file's record, the run marker, the lock file of the user file's
    // index) needs room: on a disk without that much it is said so here,
    // before anything is written, never as a failed write.
    const std::string folder = vrGetCWD();
    const double freeBytes = freeSpaceSource() ? freeSpaceSource()(folder) : getDiskSpaceRemaining(folder);
    struct statvfs disk;
    const double blockSize =
        ::statvfs(".", &disk) == 0 && disk.f_frsize > 0 ? static_cast<double>(disk.f_frsize) : 4096.0;
    if (freeBytes < 0.0 || freeBytes >= startRoomNeeded(blockSize)) return true;
    MessageBoxRequest box;
    box.text = "The conversion cannot start.  " + diskFullText("", "start the conversion again") +
               "  Nothing was changed.";
    box.style = MB_OK | MB_ICONSTOP;
    ui().messageBox(box);
    return false;
  }
  MessageBoxRequest box;
  box.text = "The conversion cannot start: your user account may not make or change files in the data folder " +
             vrGetCWD() +
             ", and the conversion keeps its settings, its task record and its backup there.\n\nHave your System "
             "Administrator give your user account permission to change the data folder and the files in it, then "
             "start the conversion again.  Nothing was changed.";
  box.style = MB_OK | MB_ICONSTOP;
  ui().messageBox(box);
  return false;
}

namespace {

// True when the folder is reached from the data folder through real
// folders only (the data folder itself when empty).
bool reachedWithoutLinks(const std::string& folder) {
  if (folder.empty()) return true;
  const int fd = openBeneath(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool glClientListRewritten() {
  const std::string workingFolder = vrGetCWD();
  bool rewritten = false;
  eachStoredGLClientFolder(FF_SHARED | FF_READ_ONLY | FF_QUIET_OPEN, [&](long, const std::string& stored) {
    std::string relative = stored;
    rewritten = makeSubdirRelative(relative, workingFolder) && !samePathText(toProgramPath(relative), stored) &&
                endsInSeparator(stored);
    return !rewritten;
  });
  return rewritten;
}

namespace {

// The folders on the ways to the ledger clients' folders (inside the data
// folder) that the account may not list or enter, each once, with what it
// may not do: what a client's folder holds cannot be told, so it is said so
// and never taken for a bad path or for data of another version.
class BlockedClientFolders {
 public:
  // True when a level of the client's folder (relative form) is blocked;
  // logged for client i.
  bool note(long i, const std::string& relative) {
    const BlockedFolder blocked = blockedFolderOnWay(relative);
    if (!blocked.found()) return false;
    if (ConvLog* log = convLog()) {
      log->writeMessage(format("The folder of KLD client %ld cannot be checked: %s %s.", i,
                               blocked.place.c_str(), blockedFolderText(blocked).c_str()));
      log->writeLine("\tPath=" + relative);
    }
    for (const BlockedFolder& b : folders_)
      if (b.place == blocked.place) return true;
    folders_.push_back(blocked);
    return true;
  }
  // Shows them in one stop box; false when there were any.
  bool passed() const {
    if (folders_.empty()) return true;
    std::string text = std::string(
                           "The KLD client folders could not be checked: your user account may not list "
                           "or enter ") +
                       (folders_.size() == 1 ? "this folder" : "these folders") +
                       " on their way, so what they hold cannot be told:\n\n";
    for (const BlockedFolder& b : folders_) {
      const std::string what = blockedFolderText(b);
      text += "    " + b.place + "  (" + what.substr(0, what.find(':')) + ")\n";
    }
    text += "\nHave your System Administrator give your user account permission to read and enter " +
            std::string(folders_.size() == 1 ? "that folder" : "each") +
            " (and to read, write and enter a client's own folder), then run the conversion again.  " +
            nothingConvertedText();
    MessageBoxRequest box;
    box.text = text;
    box.style = MB_OK | MB_ICONSTOP;
    ui().messageBox(box);
    return false;
  }

 private:
  std::vector<BlockedFolder> folders_;
};

// A run that converts accounts payable or billing but not the ledger reads
// the ledger's client list all the same: the ledger's step passes over each
// client's folder for accounts payable, billing reads the journal of the
// client it posts to. Their folders are checked by name as the ledger's own
// check does (not made relative, not probed, their data's version not
// asked), and the run uses only what passed: a folder outside the data
// folder, or reached through a link, stops the run before anything starts.
bool checkGLClientFoldersOnly() {
  if (productStatus(PROD_PAYABLES) != STAT_CONVERT && productStatus(PROD_BILLING) != STAT_CONVERT) return true;
  // (A list that cannot be walked: the detection names it.)
  if (!GLClientFileObj::exists() || !glClientListDamage().empty()) return true;
  const std::string workingFolder = vrGetCWD();
  bool bad = false;
  std::map<int, std::string> passed;
  BlockedClientFolders blocked;
  eachStoredGLClientFolder(kGLClientReadFlags, [&](long i, const std::string& stored) {
    std::string relative = stored;
    const std::string folder = fixPath(stored, true);
    std::string problem;
    const bool inside = makeSubdirRelative(relative, workingFolder);
    if (inside && blocked.note(i, relative)) return true;
    if (!inside)
      problem = isDirectory(folder) ? "Path Is Not Relative" : "Invalid Path";
    else if (isDirectory(folder) && !reachedWithoutLinks(stored))
      problem = "Invalid Path";
    if (problem.empty()) {
      passed[static_cast<int>(i)] = stored;
      return true;
    }
    if (ConvLog* log = convLog()) {
      log->writeMessage(format("%s for KLD Client %ld", problem.c_str(), i));
      log->writeLine("\tPath=" + stored);
    }
    bad = true;
    return true;
  });
  if (!blocked.passed()) return false;
  if (bad) {
    if (badPathDialog()) badPathDialog()();
    return false;
  }
  setGLCheckedClients(std::move(passed));
  return true;
}

}  // namespace

bool checkGLPaths() {
  // The list is read as it stands now; what this check passes is what the
  // run uses.
  clearGLCheckedClients();
  if (productStatus(PROD_LEDGER) != STAT_CONVERT) return checkGLClientFoldersOnly();
  const std::string workingFolder = vrGetCWD();
  bool bad = false;
  std::map<int, std::string> passed;  // client number -> its folder as left in the list
  std::string fullFolder;  // a client folder whose probe found its disk full
  BlockedClientFolders blocked;
  // A client of the list holds a file left at an earlier definition (the
  // list read before it is opened here).
  const bool ledgerLeft = !glFileLeftInAnyClient().empty();
  // Opening creates a missing client list; without one there is no client.
  // Opened to write only where a stored folder is made relative: a list
  // the account may only read is read.
  if (GLClientFileObj::exists()) {
    GLClientFileObj clients(glClientListRewritten() ? 0x800 : FF_SHARED | FF_READ_ONLY);
    const long count = clients.isOpen() ? clients.recordCount() : 0;
    for (long i = 1; i <= count; ++i) {
      if (!clients.readClient(static_cast<int>(i))) {
        logProblem(format("KLD Client %ld could not be read from %s.", i, kGLClientFileName));
        bad = true;
        continue;
      }
      GLClientRecObj* rec = clients.client();
      if (rec->isDeleted()) continue;

      const std::string stored = rec->clientFolder;
      std::string problem;
      std::string relative = stored;
      bool changed = false;
      std::string probeMessage;
      const bool inside = makeSubdirRelative(relative, workingFolder);
      if (inside && blocked.note(i, relative)) continue;
      if (!inside) {
        // Refused on its name: nothing is made in a folder outside the data
        // folder, not even the probe.
        problem = isDirectory(fixPath(stored, true)) ? "Path Is Not Relative" : "Invalid Path";
        bad = true;
      } else if (!reachedWithoutLinks(stored) || !ValidPath(fixPath(stored, true).c_str(), 1, probeMessage)) {
        // The probe file goes inside the folder, also when the stored path
        // lacks its trailing separator; never through a link. A probe that
        // found no room says nothing about the path.
        if (probeMessage.empty() || getLastError() != WIN_ERROR_DISK_FULL) {
          problem = "Invalid Path";
          bad = true;
        } else if (fullFolder.empty()) {
          fullFolder = fixPath(stored, true);
        }
      } else {
        relative = toProgramPath(relative);
        if (!samePathText(relative, stored) && endsInSeparator(stored)) {
          problem = "Path Is Not Relative";
          rec->clientFolder = relative.substr(0, kGLClientTextLength);
          clients.updateRecord();
          changed = true;
        }
      }
      if (!problem.empty()) {
        if (ConvLog* log = convLog()) {
          log->writeMessage(format("%s for KLD Client %ld", problem.c_str(), i));
          log->writeLine("\tPath=" + stored);
          if (changed) log->writeLine("\tChanged To=" + relative);
        }
      }

      const std::string folder = fixPath(rec->clientFolder, true);
      glClientPath() = folder;
      const std::string logFile = folder + "k5log.dat";
      bool linked = false;
      const std::string start = pathExists(logFile) ? readLogStart(logFile, &linked) : std::string();
      if (linked) {
        // Reached through a link: named above when the folder is; a link at
        // the log itself is named here.
        if (problem.empty())
          logProblem(format("The KLD log of KLD client %ld, %s, is a link, which the conversion never reads "
                            "through.",
                            i, toProgramPath(resolvePath(logFile)).c_str()));
        bad = true;
      } else if (pathExists(logFile)) {
        // A log a stopped run of this conversion stamped when it began the
        // client (its client marker says so) is that run's work, resumed by
        // the ledger step; so is every stamped log of a ledger one of whose
        // clients still holds a file the step left at an earlier
        // definition: this run finishes that conversion.
        const bool stamped = start.size() >= 6 && sameNameNoCase(std::string_view(start).substr(0, 6), "VRXV15");
        const bool stampedByStoppedRun = stamped && (glClientNoted(static_cast<int32_t>(i)) || ledgerLeft);
        if (!stampedByStoppedRun &&
            (start.size() < 8 || !sameNameNoCase(std::string_view(start).substr(0, 8), "GLLOG141"))) {
          logProblem(format("KLD data for KLD client %ld is not version 14 data. Version ID = %s.", i,
                            logVersionText(start.data(), start.size()).c_str()));
          bad = true;
        }
      } else {
        logProblem(format("KLD data not found for KLD client %ld in path: %s.", i, folder.c_str()));
        bad = true;
      }
      passed[static_cast<int>(i)] = rec->clientFolder;
    }
  }

  if (!blocked.passed()) return false;
  if (!fullFolder.empty()) {
    const std::string text = "The KLD client folders could not be checked.  " +
                             diskFullText(fullFolder, "run the conversion again") + "  " + nothingConvertedText();
    logProblem(text);
    MessageBoxRequest box;
    box.text = text;
    box.style = MB_OK | MB_ICONSTOP;
    ui().messageBox(box);
    return false;
  }
  if (bad) {
    if (badPathDialog()) badPathDialog()();
    parkServerConfig();
    return false;
  }
  restoreServerConfig();
  setGLCheckedClients(std::move(passed));
  return true;
}

namespace {

struct SpaceRow {
  int product;
  const char* subfolder;
  const char* pattern;
  double weight;
};

constexpr SpaceRow kSpaceRows[] = {
    {PROD_BILLING, "", "ax*", 1.0}, {PROD_CASEMGMT, "vlsystem", "vl*", 1.1},
    {PROD_LEDGER, "", "k5*", 1.0},  {PROD_PAYABLES, "", "p8*", 1.0},
    {PROD_TRUST, "", "f6*", 1.0},   {PROD_SYSCONFIG, "", "vr*", 1.0},
};

constexpr double kMegabyte = 1048576.0;

}  // namespace

bool CheckAvailableDiskSpace() {
  if (ConvProgress* page = runningPage()) page->setStatusText("Checking available disk space...");
  const std::string workingFolder = vrGetCWD();
  const double freeBytes =
      freeSpaceSource() ? freeSpaceSource()(workingFolder) : getDiskSpaceRemaining(workingFolder);
  const int64_t available = static_cast<int64_t>(std::trunc(freeBytes / kMegabyte));

  double largest = 0.0;
  double sum = 0.0;
  for (const SpaceRow& row : kSpaceRows) {
    if (productStatus(row.product) != STAT_CONVERT) continue;
    VRFileIter files;
    files.findFiles((workingFolder + row.subfolder).c_str(), row.pattern, false);
    const double biggest = files.getMaxFileSize();
    if (biggest > largest) largest = biggest;
    sum += row.weight * files.totalSize;
  }
  // A c-tree file of more than one name (a snapshot made with hard links)
  // is given a copy of its own before a step changes it: the copy takes its
  // size again while the other names keep the old bytes.
  double copies = 0.0;
  for (const RunFileUse& use : runFileUses()) {
    struct stat st;
    if (use.ctreePair && ::lstat(use.native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
      copies += static_cast<double>(st.st_size);
  }
  if (ConvProgress* page = runningPage()) page->setStatusText("");

  const int64_t needed = static_cast<int64_t>(std::trunc((2.0 * largest + sum + copies) / kMegabyte)) + 100;
  if (needed <= available) return true;

  MessageBoxRequest box;
  box.text = format(
      "According to our calculations, there is not enough available disk space to do the "
      "conversion.  The disk space available is %lld MB and you need %lld MB. You will need to "
      "free %lld MB before continuing. If you select 'Yes' to proceed, the conversion may not "
      "complete properly.\n\nDo you want to continue with the conversion?",
      static_cast<long long>(available), static_cast<long long>(needed),
      static_cast<long long>(needed - available));
  box.style = MB_YESNO | MB_DEFBUTTON2;
  return ui().messageBox(box) != IDNO;
}

}  // namespace vr
