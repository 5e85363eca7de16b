#include "conversion/vrcleanup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <string_view>

#include "conversion/vrconvfile.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvprogress.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrexevers.h"
#include "conversion/vrholding.h"
#include "core/vrerr.h"
#include "core/vrfileiter.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "ledgers/glclient.h"
#include "platform/vrfind.h"
#include "platform/vrresource.h"

namespace vr {

namespace {

// How often the clean-up lets the window handle its messages.
constexpr auto kPumpInterval = std::chrono::milliseconds(300);

std::map<int, std::vector<std::string>>& lists() {
  static std::map<int, std::vector<std::string>> all;
  return all;
}

void append(int productCode, const std::vector<std::string>& entries) {
  std::vector<std::string>& list = fileDeleteList(productCode);
  list.insert(list.end(), entries.begin(), entries.end());
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == lower(prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && lower(text.substr(text.size() - suffix.size())) == lower(suffix);
}

// Files in the data folder that the clean-up never moves although a table
// takes them: the run's own log, open for the summary still to come, and
// the live lock file of the System Configuration.
bool keptInPlace(const std::string& relative) {
  const std::string name = lower(relative);
  return name == "vrconv15.log" || name == "vrxlock.dat";
}

// Lets the window handle its messages when the interval has passed.
class Breather {
 public:
  void operator()() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kPumpInterval) return;
    last_ = now;
    if (ConvProgress* page = runningPage()) page->pumpMessages();
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The entries of the tables of products, in table order; kept: left in the
// process-wide lists as well (the clean-up), else the lists stay as they were.
std::vector<std::string> tableEntries(const std::vector<int>& products, bool kept) {
  struct Table {
    int product;
    void (*fill)();
  };
  static const Table kTables[] = {
      {PROD_SYSCONFIG, fillSCFileDeleteList}, {PROD_BILLING, fillXBFileDeleteList},
      {PROD_CASEMGMT, fillVLFileDeleteList},  {PROD_LEDGER, fillGLFileDeleteList},
      {PROD_TRUST, fillTRFileDeleteList},     {PROD_PAYABLES, fillAPFileDeleteList},
  };
  std::vector<std::string> entries;
  for (const Table& t : kTables) {
    if (std::find(products.begin(), products.end(), t.product) == products.end()) continue;
    std::vector<std::string>& list = fileDeleteList(t.product);
    const size_t before = list.size();
    t.fill();
    entries.insert(entries.end(), list.begin(), list.end());
    if (!kept) list.resize(before);
  }
  return entries;
}

}  // namespace

std::vector<std::string> cleanupListResource(const char* name) {
  VR_TRACE("cleanupListResource");
  std::vector<std::string> entries;
  const EmbeddedResource* res = findResourceByName(name, kCleanupResourceType);
  if (res == nullptr) {
    setErrorSourceFile("vrcleanup");
    errorHandlerBase(kDataCorrupt, 0,
                     fmt("The clean-up list %s is not built into the program.", name).c_str(), true);
    return entries;
  }
  const std::string_view text(reinterpret_cast<const char*>(res->data), res->size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty() && line.front() != '#') entries.emplace_back(line);
    start = end + 1;
  }
  return entries;
}

std::vector<std::string>& fileDeleteList(int productCode) {
  return lists()[productCode];
}

void clearFileDeleteLists() {
  lists().clear();
}

void fillSCFileDeleteList() {
  VR_TRACE("fillSCFileDeleteList");
  // The e-mail cross-reference belongs to case management's own file table
  // as soon as case management has data; only without it is it obsolete.
  const int caseStatus = productStatus(PROD_CASEMGMT);
  if (caseStatus == STAT_NOT_INSTALLED || caseStatus == STAT_NO_DATA || caseStatus == STAT_OLD_PROGRAMS)
    append(PROD_SYSCONFIG, {"vremxref.dat", "vremxref.idx"});
  append(PROD_SYSCONFIG, cleanupListResource("sc.lst"));
}

void fillXBFileDeleteList() {
  VR_TRACE("fillXBFileDeleteList");
  append(PROD_BILLING, cleanupListResource("xb.lst"));
}

void fillVLFileDeleteList() {
  VR_TRACE("fillVLFileDeleteList");
  append(PROD_CASEMGMT, cleanupListResource("vl.lst"));
}

void glSubfolderFileDeleteList(const std::string& folder) {
  VR_TRACE("glSubfolderFileDeleteList");
  std::vector<std::string> entries = cleanupListResource("glclient.lst");
  for (std::string& e : entries) e = folder + e;
  append(PROD_LEDGER, entries);
}

void fillGLFileDeleteList() {
  VR_TRACE("fillGLFileDeleteList");
  // Each ledger client keeps its files in a folder of its own; the list is
  // only read (opening it would create a missing one), and opened so: an
  // account that may only read it still walks it.
  if (GLClientFileObj::exists()) {
    GLClientFileObj clients(kGLClientReadFlags);
    const int count = clients.recordCount();
    for (int n = 1; n <= count; ++n) {
      if (!clients.readClient(n)) continue;
      const GLClientRecObj* rec = clients.client();
      if (rec->isDeleted()) continue;
      glSubfolderFileDeleteList(fixPath(rec->clientFolder, true));
    }
  }
  glSubfolderFileDeleteList("");
  append(PROD_LEDGER, cleanupListResource("gl.lst"));
}

void fillTRFileDeleteList() {
  VR_TRACE("fillTRFileDeleteList");
  append(PROD_TRUST, cleanupListResource("tr.lst"));
}

void fillAPFileDeleteList() {
  VR_TRACE("fillAPFileDeleteList");
  append(PROD_PAYABLES, cleanupListResource("ap.lst"));
}

const std::vector<std::string>& moveBackNames() {
  static const std::vector<std::string> names = {
      "W7CUSTOM.DAT", "W7TERM.DAT",    "VRCONV14.LOG",  "VRCONV15.LOG", "VRCNVRPT14.HLP", "VRCNVRPT14.CNT",
      "CT11BSNG.DLL", "CT11BSNGD.DLL", "CT11BSNGD.PDB", "FCACTVAT.HLP", "FCACTVAT.CNT",
  };
  return names;
}

void delOldSnapshotFiles() {
  VR_TRACE("LastPage::delOldSnapshotFiles");
  const std::string folder = "snapshot\\html\\";
  std::vector<FindData> found;
  // No page, no folder or an unreadable folder: nothing to move.
  if (!findFiles(fmt("%s_temp*.htm", folder.c_str()), &found)) return;
  for (const FindData& entry : found) {
    const std::string name = entry.fileName;
    if (entry.isDirectory() || !startsWithNoCase(name, "_temp") || !endsWithNoCase(name, ".htm")) continue;
    vrRemoveConv(folder + name, RMCONV_QUIET, false);  // a page left behind does no harm
  }
}

std::vector<CleanupLeft> cleanupOldFiles() {
  std::vector<int> products;
  for (int code : {PROD_SYSCONFIG, PROD_BILLING, PROD_CASEMGMT, PROD_LEDGER, PROD_TRUST, PROD_PAYABLES})
    if (productStatus(code) == STAT_CONVERT) products.push_back(code);
  return cleanupOldFiles(products);
}

std::vector<CleanupLeft> cleanupOldFiles(const std::vector<int>& products) {
  std::vector<CleanupLeft> left;
  VR_TRACE("LastPage::cleanupOldFiles");
  if (ConvProgress* page = runningPage()) {
    page->showProgress(false);
    page->setStatusText("Deleting Old Files...");
  }
  delOldSnapshotFiles();

  const std::vector<std::string> entries = tableEntries(products, true);

  Breather breathe;
  VRFileIterEx files;
  for (const std::string& entry : entries) {
    breathe();
    files.addFiles(entry.c_str(), false);
  }

  std::string dataFolder = vrGetCWD();
  fixLocalPath(dataFolder);
  const std::string dataFolderLower = lower(dataFolder);
  files.rewind();
  while (files.getNext()) {
    breathe();
    const std::string path = files.getPathName(-1);
    if (lower(path).compare(0, dataFolderLower.size(), dataFolderLower) != 0) {
      setErrorSourceFile("vrcleanup");
      errorHandlerBase(kDataCorrupt, 0, "", true);
      continue;
    }
    // The name as it is on disk, so that the holding folder keeps it.
    const std::string relative = path.substr(dataFolder.size());
    if (keptInPlace(relative)) continue;
    if (!vrRemoveConv(relative, RMCONV_QUIET, false)) {
      left.push_back({relative, errno != 0 ? errno : EIO});
      if (ConvLog* log = convLog()) log->writeMessage("Unable to delete file: " + lower(relative));
    }
  }

  // Old utility programs of the billing product, unless a later version has
  // taken their names.
  for (const std::string& name : cleanupListResource("xbutil.lst")) {
    if (vrFileExists(name.c_str()) && getExeVers(name) < 14) vrRemoveConv(name, 0, false);
  }
  if (vrFileExists("WORKINST")) vrRemoveConv("WORKINST", 0, false);

  // Back into the data folder: files a pattern took that must stay. A file
  // of the same name in the data folder is the current one (its product was
  // not converted, or it was never moved) and is not replaced by an older
  // copy.
  for (const std::string& name : moveBackNames()) {
    const std::string held = holdingPath(name, false);
    // The very file found there, by its identity, never over anything put
    // at the name meanwhile (named in a plain box, left as it is).
    if (vrFileExists(held.c_str()) && !vrFileExists(name.c_str())) moveFoundFile(held, name);
  }
  return left;
}

std::vector<std::string> cleanupFilesFound(const std::vector<int>& products) {
  VR_TRACE("cleanupFilesFound");
  std::vector<std::string> found;
  std::vector<FindData> pages;
  if (findFiles("snapshot\\html\\_temp*.htm", &pages)) {
    for (const FindData& entry : pages)
      if (!entry.isDirectory() && startsWithNoCase(entry.fileName, "_temp") && endsWithNoCase(entry.fileName, ".htm"))
        found.push_back(std::string("snapshot\\html\\") + entry.fileName);
  }
  VRFileIterEx files;
  for (const std::string& entry : tableEntries(products, false)) files.addFiles(entry.c_str(), false);
  std::string dataFolder = vrGetCWD();
  fixLocalPath(dataFolder);
  const std::string dataFolderLower = lower(dataFolder);
  files.rewind();
  while (files.getNext()) {
    const std::string path = files.getPathName(-1);
    if (lower(path).compare(0, dataFolderLower.size(), dataFolderLower) != 0) continue;
    const std::string relative = path.substr(dataFolder.size());
    if (!keptInPlace(relative)) found.push_back(relative);
  }
  for (const std::string& name : cleanupListResource("xbutil.lst"))
    if (vrFileExists(name.c_str()) && getExeVers(name) < 14) found.push_back(nameOnDisk(name));
  if (vrFileExists("WORKINST")) found.push_back(nameOnDisk("WORKINST"));
  return found;
}

}  // namespace vr
