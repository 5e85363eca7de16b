#include "filelists/vrfilelists.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "casemgmt/vlfilelist.h"
#include "core/vrfileutil.h"
#include "ledgers/glclient.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

void append(FileNameList& list, std::initializer_list<const char*> names) {
  for (const char* n : names) list.emplace_back(n);
}

// Each base name with ".dat", then with ".idx".
void appendPairs(FileNameList& list, std::initializer_list<const char*> bases) {
  for (const char* b : bases) {
    list.push_back(std::string(b) + ".dat");
    list.push_back(std::string(b) + ".idx");
  }
}

bool endsInSeparator(const std::string& s) {
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The files of one ledger client's folder in the backup.
constexpr std::initializer_list<const char*> kGLClientBackupFiles = {
    "K5ACCRUL.DAT", "K5ACCRUL.IDX", "K5ASCCFG.DAT",       "K5TOLK.DAT",   "K5DEPT.DAT",   "K5DEPT.IDX",
    "K5DFIC76.LOG", "K5GRTPLN.DAT", "K5LOG.DAT",          "K5JNLDEP.DAT", "K5JNLDEP.IDX", "K5JRMSTR.DAT",
    "K5JRMSTR.IDX", "K5MSTR.DAT",   "K5MSTR.IDX",         "K5PENCFG.DAT", "K5RECACT.DAT", "K5RECUR.DAT",
    "K5RECUR.IDX",  "K5TRANS.DAT",  "K5TRANS.IDX",        "K5VERIF.DAT",  "K5VERIF.IDX",  "KLDASCII.DAT",
    "KLDPAY.DTA",   "KLDPEN.DTA",   kGLPayrollImportFile, "*.GLD"};

// The files of one ledger client's folder that a restore removes first. The
// payroll work files end in ".DAT" here, in ".DTA" in the backup.
constexpr std::initializer_list<const char*> kGLClientRestoreFiles = {
    "K5ACCRUL.DAT", "K5ACCRUL.IDX", "K5ASCCFG.DAT", "K5TOLK.DAT",  "K5GRTPLN.DAT",
    "K5PENCFG.DAT", "K5RECACT.DAT", "K5RECUR.DAT",  "K5RECUR.IDX", "K5VERIF.DAT",
    "K5VERIF.IDX",  "KLDASCII.DAT", "KLDPAY.DAT",   "KLDPEN.DAT",  kGLPayrollImportFile};

}  // namespace

// ---------------------------------------------------------------------------
// Backup lists

void addSCBackupFileList(FileNameList& list) {
  append(list, {"VRACCESS.DAT", "VRACCESS.IDX", "VRCFG.DAT", "VRCONFIG.DAT", "VRCONFIG.IDX", "VRFIRM.DAT",
                "VRSUPPRT.DAT", "VRSUPPRT.IDX", "VRUSER.DAT", "VRUSER.IDX", "TEMPOLNK.DAT"});
  // The System Configuration step rewrites the user-data file too, also
  // where case management (whose list names it as well) is not installed.
  append(list, {"VRUDATA.DAT", "VRUDATA.IDX"});
}

void addXBBackupFileList(FileNameList& list) {
  append(list, {"AX*.DAT", "AX*.IDX", "*.AXD", "*.AXL", "*.AXR", "*.TLX", "ARDX_ZA3.DTA", "*.PC"});
}

void addVLBackupFileList(FileNameList& list, VLFileListObj* catalogue, bool withoutReports) {
  if (catalogue == nullptr) return;
  list.push_back(std::string(kVLArchiveStem) + "*.DAT");
  list.push_back(std::string(kVLArchiveStem) + "*.IDX");
  append(list, {"VLBR.DAT", "VLHDAY.DAT", "VLHDAYD.DAT", "VLSYSTEM\\VLIMPDFN.DAT", "VLSYSTEM\\VLIMPDFN.IDX",
                "VLSYSTEM\\VLIMPTFM.DAT", "VLSYSTEM\\VLIMPTFM.IDX", "VLSYSTEM\\VLSYNCAX.DAT",
                "VLSYSTEM\\VLSYNCAX.IDX", "VLSYSTEM\\VLXREF.DAT", "VLSYSTEM\\VLXREF.IDX",
                "VLSYSTEM\\COIEXCLD.TXT"});
  if (!withoutReports) append(list, {"VLREPORT\\VLRW.TOC", "VLREPORT\\*.RW"});
  append(list, {"VLO3LST.DAT"});
  for (int j = 0; j < catalogue->aopCount(); ++j) {
    // An area or file whose name leaves the data folder is not backed up
    // (the conversion names it and leaves it).
    if (leavesDataFolder(catalogue->aopName(j))) continue;
    for (int k = 0; k < catalogue->aopFileCnt(j); ++k) {
      if (leavesDataFolder(catalogue->aopName(j) + "\\" + catalogue->aopFileName(j, k))) continue;
      const std::string full = catalogue->aopFullName(j, k);
      list.push_back(full + ".DAT");
      list.push_back(full + ".IDX");
    }
  }
  list.push_back(std::string(kEmailXRefBase) + ".DAT");
  list.push_back(std::string(kEmailXRefBase) + ".IDX");
  append(list, {"VRUDATA.DAT", "VRUDATA.IDX", "*.TLX"});
}

void addVLNonBackupFileList(FileNameList& list) {
  append(list, {"VLSYSTEM\\COIMAIN.IDX", "VLSYSTEM\\COIPHON.IDX", "VLSYSTEM\\COIMAINW.IDX",
                "VLSYSTEM\\COIPHONW.IDX", "VLSYSTEM\\COIEXCLD.TXT", "VLSYSTEM\\COIALPHA.DAT",
                "VLSYSTEM\\COISTEM.DAT"});
}

void addGLBackupCommonFiles(FileNameList& list, bool withClientList) {
  if (withClientList) append(list, {"K5CLIENT.DAT", "K5CLIENT.IDX", "K5CONFIG.DAT"});
  append(list, {"GLRWDEF.TOC", "*.GRW"});
}

void addGLBackupClientFiles(const std::string& folder, FileNameList& list) {
  // Either separator ends a folder here; a bare folder gets a backslash.
  std::string prefix = folder;
  if (!prefix.empty() && !endsInSeparator(prefix)) prefix.push_back('\\');
  for (const char* n : kGLClientBackupFiles) list.push_back(prefix + n);
}

void addGLBackupFileList(FileNameList& list) {
  addGLBackupCommonFiles(list, true);
  // Opening would create an empty client list; without one there are no
  // client folders to add.
  if (!GLClientFileObj::exists()) return;
  GLClientFileObj clients(FF_SHARED | FF_SKIP_DELETED | FF_READ_ONLY);
  if (!clients.isOpen()) return;
  // The count is taken only as far as the list holds whole records: a
  // count above them names records that are not there.
  const int count = clients.recordCount();
  for (int n = 1; n <= count; ++n) {
    if (!clients.readClient(n)) break;
    const GLClientRecObj* rec = clients.client();
    if (rec->isDeleted()) continue;
    const std::string folder = fixPath(rec->clientFolder, true);
    if (vrFileExists((folder + "k5log.dat").c_str())) addGLBackupClientFiles(folder, list);
  }
}

void addTRBackupFileList(FileNameList& list, bool withBilling) {
  append(list, {"F6*.DAT", "F6*.IDX"});
  if (withBilling) append(list, {"AX*.DAT", "AX*.IDX"});
  append(list, {"*.TRD"});
}

void addAPBackupFileList(FileNameList& list) {
  append(list, {"P8*.DAT", "P8*.IDX", "*.APD"});
}

// ---------------------------------------------------------------------------
// C-tree name lists

void SCCtreeFiles(FileNameList& list) {
  // "vrudata" is rewritten by the System Configuration step, so it counts as
  // one of its c-tree files.
  appendPairs(list, {"vraccess", "vrconfig", "vruser", "vrsupprt", "vrudata"});
}

void XBCtreeFiles(FileNameList& list) {
  appendPairs(list,
              {"axp8cost", "axarch",   "axaverif", "axbfreq",  "axbillto", "axcat",    "axcatpr",  "axccauth",
               "axclient", "axclntct", "axclrate", "axcost",   "axcostrt", "axcprod",  "axcstver", "axempl",
               "axemplpr", "axemplra", "axfee",    "axfeever", "axfndver", "axfund",   "axglamap", "axldgal",
               "axledger", "axloc",    "axmacro",  "axmrchnt", "axnote",   "axpymt",   "axpytver", "axqbpymt",
               "axrverif", "axoverif", "axseccas", "axsplit",  "axstcode", "axstdtal", "axstmtdt", "axstnote",
               "axstrack", "axsverif", "axsyncvl", "axf6clnt", "axf6ledg", "axtbbudg", "axtbcode", "axtcode",
               "axtprod",  "axtverif", "axuverif", "axvverif", "axwverif"});
}

void GLCtreeFiles(FileNameList& list) {
  appendPairs(list,
              {"k5accrul", "k5dept", "k5jnldep", "k5jrmstr", "k5mstr", "k5recur", "k5trans", "k5verif"});
}

void TRCtreeFiles(FileNameList& list) {
  appendPairs(list, {"f6bank", "f6chkvod", "f6mstr", "f6payee", "f6trans", "f6verif"});
}

void APCtreeFiles(FileNameList& list) {
  appendPairs(list, {"p8bank", "p8chkvod", "p8invgl", "p8invoic", "p8mscvnd", "p8recgl", "p8recur",
                     "p8vendor", "p8verif"});
}

void VLCtreeFiles(FileNameList& list, VLFileListObj* catalogue) {
  // Document archive 0 has an index only.
  list.push_back(std::string(kVLArchiveStem) + "0.idx");
  char name[32];
  for (int n = 1; n <= 255; ++n) {
    for (const char* ext : {".dat", ".idx"}) {
      std::snprintf(name, sizeof name, "%s%d%s", kVLArchiveStem, n, ext);
      list.emplace_back(name);
    }
  }
  appendPairs(list, {"vlimpdfn", "vlimptfm", "vlsyncax", "vlxref"});
  if (catalogue != nullptr) {
    for (int j = 0; j < catalogue->aopCount(); ++j) {
      for (int k = 0; k < catalogue->aopFileCnt(j); ++k) {
        const std::string base = catalogue->aopFileName(j, k);
        list.push_back(base + ".dat");
        list.push_back(base + ".idx");
      }
    }
  }
  appendPairs(list, {kEmailXRefBase});
  append(list, {"vrudata.dat", "vrudata.idx", "coimain.idx", "coiphon.idx", "coimainw.idx", "coiphonw.idx"});
}

FileNameList& ctreeFileList() {
  static FileNameList list;
  return list;
}

void getCtreeFileList() {
  FileNameList& list = ctreeFileList();
  list.clear();
  // Case management is installed when its catalogue file is there; the
  // program's catalogue is used when it has one, else one made for this call.
  VLFileListObj* catalogue = nullptr;
  std::unique_ptr<VLFileListObj> temporary;
  // An empty list file is as good as none: a catalogue made from it would
  // write the default list in its place.
  if (vrFileExists(kVLFileListName) && fileSizeNoOpen(kVLFileListName) > 0) {
    catalogue = vlFileList();
    if (catalogue != nullptr) {
      catalogue->refreshList();
    } else {
      temporary = std::make_unique<VLFileListObj>();
      catalogue = temporary.get();
    }
  }
  APCtreeFiles(list);
  VLCtreeFiles(list, catalogue);
  GLCtreeFiles(list);
  SCCtreeFiles(list);
  XBCtreeFiles(list);
  TRCtreeFiles(list);
}

bool FileIterFilter_Ctree::isMatch(const std::string& folder, const char* fileName, const FindData& data) {
  (void)folder;
  return matches(fileName != nullptr ? fileName : "", &data);
}

bool FileIterFilter_Ctree::matches(const std::string& name, const FindData* data) {
  if (data == nullptr) return false;
  if (data->attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  const std::string file = lower(pathFileName(name));
  const size_t dot = file.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
  if (ext.find(".dat") == std::string::npos && ext.find(".idx") == std::string::npos) return false;
  for (const std::string& entry : ctreeFileList()) {
    if (sameNameNoCase(file, entry)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Restore-removal lists

void addSCRestoreFileList(FileNameList& list) {
  append(list, {"VRCONFIG.DAT", "VRCONFIG.IDX"});
}

void addXBRestoreFileList(FileNameList& list) {
  append(list, {"AXARCH.DAT", "AXARCH.IDX", "AXCPROD.DAT", "AXCPROD.IDX", "AXSYNCVL.DAT", "AXSYNCVL.IDX",
                "AXTPROD.DAT", "AXTPROD.IDX", "WAXREP.TOC", "WAXRWDEF.TOC"});
}

void addVLRestoreFileList(FileNameList& list) {
  // A catalogue of its own, only when case management is installed: made
  // without its file it would write a default one.
  std::unique_ptr<VLFileListObj> catalogue;
  if (vrFileExists(kVLFileListName) && fileSizeNoOpen(kVLFileListName) > 0)
    catalogue = std::make_unique<VLFileListObj>();
  for (const char* ext : {"*.dat", "*.idx"}) {
    VRFileIter archives;
    archives.findFiles("", (std::string(kVLArchiveStem) + ext).c_str(), false);
    for (int i = 0; i < archives.getCount(); ++i) list.push_back(archives.getPathName(i));
  }
  append(list, {"VLBR.DAT", "VLHDAY.DAT", "VLHDAYD.DAT", "VLSYSTEM\\COIEXCLD.TXT", "VLREPORT\\VLRW.TOC",
                "VLSYSTEM\\VLSYNCAX.DAT", "VLSYSTEM\\VLSYNCAX.IDX"});
  // Without a system area name these would name files at the root.
  const std::string system = catalogue ? catalogue->aopName(0) : std::string();
  if (!system.empty() && !leavesDataFolder(system)) {
    for (const char* f : {"\\VLAUDIT.DAT", "\\VLAUDIT.IDX", "\\VLSECCAS.DAT", "\\VLSECCAS.IDX"})
      list.push_back(system + f);
  }
  list.push_back(std::string(kEmailXRefBase) + ".DAT");
  list.push_back(std::string(kEmailXRefBase) + ".IDX");
  append(list, {"VRUDATA.DAT", "VRUDATA.IDX"});
}

void addGLRestoreCommonFiles(FileNameList& list, bool skip) {
  if (skip) return;
  append(list, {"GLRWDEF.TOC", "WGLREP.TOC"});
}

void addGLRestoreClientFiles(FileNameList& list, const std::string& folder) {
  std::string prefix = folder;
  if (endsInSeparator(prefix)) prefix.pop_back();
  if (!prefix.empty()) prefix.push_back('\\');
  for (const char* n : kGLClientRestoreFiles) list.push_back(prefix + n);
}

void addTRRestoreFileList(FileNameList& list) {
  append(list, {"F6RECON.DAT", "F6IMPORT.DAT", "F6AP1099.DAT", "WTRREP.TOC"});
}

void addAPRestoreFileList(FileNameList& list) {
  append(list, {"WAPREP.TOC"});
}

}  // namespace vr
