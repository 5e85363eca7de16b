// Every file a product's status detection reads and its step rewrites (its
// settings, program files, client list and logs, as the detection and the
// product's registration name them), found missing, empty, as a folder,
// unreadable or read-only, as an ordinary user meets it at the start of a
// run: the detection and the checks before the run either let the product
// convert (only where the run does not need the file as it is), or hold it
// (and the products that work on it) with the file named, or refuse the run
// in a plain box that names it. Never an error report. Put right, the same
// folder converts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "clientlist.h"
#include "casemgmt/vlfilelist.h"
#include "conversion/vlconv/vlconv.h"
#include "conversion/aptrconv/apconv.h"
#include "conversion/aptrconv/trconv.h"
#include "conversion/axconv/xbconv.h"
#include "conversion/glconv/glconv.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrprecheck.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "core/vrstring.h"
#include "data/vrgenfile.h"
#include "ledgers/glclient.h"
#include "support/childwait.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14data.h"
#include "support/v14/v14sysconfig.h"
#include "support/v14/v14trust.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using v14::Folder;

enum class State { kMissing, kEmpty, kShort, kFolder, kUnreadable, kReadOnly };

const char* stateName(State s) {
  switch (s) {
    case State::kMissing: return "missing";
    case State::kEmpty: return "empty";
    case State::kShort: return "cut short";
    case State::kFolder: return "a folder";
    case State::kUnreadable: return "unreadable";
    case State::kReadOnly: return "read-only";
  }
  return "";
}

// A file of the table: what the detection takes it for, or a file the
// product's step rewrites (its settings are both).
struct TableFile {
  std::string name;  // program path in the data folder
  bool detection = false;
  StatusFileRole role = StatusFileRole::kSettings;
  bool rewritten = false;
  bool index = false;  // the index of a data file the step opens with it
};

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string nativeOf(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Gives every entry below folder (and folder) to the user "nobody".
void giveToNobody(const fs::path& folder) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
  for (const auto& e : fs::recursive_directory_iterator(folder))
    ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
}

// The table over one product, in a fixture of its own: sound() writes the
// version-14 folder as the firm keeps it.
class ProductFilesTable : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    indexBytes_ = engineIndexBytes();
    ASSERT_GT(indexBytes_.size(), 8192u);
    registerGLConversion();
    registerXBConversion();
    registerPayablesConversion();
    registerTrustConversion();
    registerVLConversion();
    // The folders are reached by their full paths (the database engine
    // opens its files so): the account the runs drop to may pass through
    // the folder that holds them.
    fs::permissions(root_.path(), fs::perms::others_exec, fs::perm_options::add);
  }
  void TearDown() override {
    fs::current_path(data_.path());
    setVLFileList(nullptr);
    GenericFileDefMap::instance().clearAll();
    clearConvProducts();
    resetProductStatuses();
    CtFileTest::TearDown();
  }

  virtual void sound(const Folder& f) = 0;
  virtual int product() const = 0;
  // The products that work on this product's data.
  virtual std::vector<int> needing() const { return {}; }
  // The products beside it that convert whatever state its files are in.
  virtual std::vector<int> unaffected() const { return {}; }
  // Whether the product's step takes its settings file cut short as it is
  // (a file of values it reads as far as they go and stamps).
  virtual bool takesShortSettings() const { return true; }
  // The rows of the table (all by default).
  virtual bool inTable(const TableFile&) const { return true; }
  // Indexes of the product's data files the table takes in as well.
  virtual std::vector<std::string> indexes() const { return {}; }

  Folder fresh() {
    fs::current_path(data_.path());
    setVLFileList(nullptr);
    GenericFileDefMap::instance().clearAll();
    const Folder f = Folder::make((root_.path() / ("f" + std::to_string(++made_))).string(), 11);
    sound(f);
    fs::current_path(f.path());
    return f;
  }

  // The detection's files and the step's, each once, from a sound folder.
  std::vector<TableFile> files() {
    fresh();
    std::vector<TableFile> all;
    auto find = [&](const std::string& name) {
      return std::find_if(all.begin(), all.end(), [&](const TableFile& t) { return lowered(t.name) == lowered(name); });
    };
    for (const StatusFile& s : productStatusFiles(product())) all.push_back({s.name, true, s.role, false});
    for (const RewrittenFile& file : rewrittenFiles(product())) {
      const std::string& name = file.name;
      auto it = find(name);
      if (it == all.end()) all.push_back({name, false, StatusFileRole::kSettings, true});
      else it->rewritten = true;
    }
    // The settings file is stamped by every step.
    for (TableFile& t : all) t.rewritten = t.rewritten || (t.detection && t.role == StatusFileRole::kSettings);
    for (const std::string& name : indexes()) all.push_back({name, false, StatusFileRole::kSettings, true, true});
    return all;
  }

  // The file as the state has it (in the working folder).
  static void apply(const TableFile& t, State s) {
    const std::string path = nativeOf(std::string(nameOnDiskOrAsIs(t.name)));
    switch (s) {
      case State::kMissing: fs::remove(path); break;
      case State::kEmpty:
        fs::remove(path);
        std::ofstream(path, std::ios::binary).flush();
        break;
      case State::kShort:
        // Its first two bytes (a key file's count cut, an id cut).
        fs::resize_file(path, std::min<uintmax_t>(fs::file_size(path), 2));
        break;
      case State::kFolder:
        fs::remove(path);
        fs::create_directory(path);
        break;
      case State::kUnreadable: ASSERT_EQ(::chmod(path.c_str(), 0), 0); break;
      case State::kReadOnly: ASSERT_EQ(::chmod(path.c_str(), 0444), 0); break;
    }
  }
  static std::string nameOnDiskOrAsIs(const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(".")) {
      std::string rel = e.path().lexically_relative(".").string();
      if (lowered(rel) == lowered(nativeOf(name))) return rel;
    }
    return name;
  }

  // Whether the run may go on with the product with the file so: only the
  // programs the run moves aside (the installed one in any state, the new
  // one read-only), and a log the step makes or fills itself.
  bool mayPass(const TableFile& t, State s) const {
    // The step opens the data file with its index, and writes both.
    if (t.index) return false;
    if (t.detection && t.role == StatusFileRole::kMainProgram) return true;
    if (t.detection && t.role == StatusFileRole::kSettings && s == State::kShort) return takesShortSettings();
    // The client list is written only where a client's folder is made
    // relative, which no sound folder of the table needs.
    if (t.detection && t.role == StatusFileRole::kList && s == State::kReadOnly) return true;
    if (t.detection && t.role == StatusFileRole::kNewProgram) return s == State::kReadOnly;
    if (!t.detection && (s == State::kMissing || s == State::kEmpty || s == State::kShort)) return true;
    return false;
  }

  // The start of a run as the ordinary user, in a child process; 0 when
  // what it came to is as the table says (else why, on stderr).
  int start(const TableFile& t, State s, bool putRight) {
    ScriptedUi& ui = ui_;
    const int code = product();
    const std::vector<int> needs = needing();
    const std::vector<int> others = unaffected();
    return runAsNobody([&]() -> int {
      resetProductStatuses();
      ConvLog log;
      setConvLog(&log);
      for (int i = 0; i < 4; ++i) ui.answerBox(IDOK);
      const int counted = log.messageCount();
      bool refused = false;
      if (initStats() != 1) {
        // Stopped at once in a plain box: only for the file it names.
        setConvLog(nullptr);
        if (!ui.reports.empty()) return fail("an error report: " + ui.reports[0].message);
        std::string shown;
        for (const MessageBoxRequest& b : ui.boxes) shown += "\n" + b.text;
        const std::string base = lowered(nativeOf(t.name).substr(nativeOf(t.name).find_last_of('/') + 1));
        if (!putRight && lowered(shown).find(base) != std::string::npos) return 0;
        return fail("the detection stopped:" + shown);
      }
      const bool converts = productStatus(code) == STAT_CONVERT;
      if (converts) refused = !checkWriteAccess() || (code == PROD_LEDGER && !checkGLPaths());
      std::string told = productStatusNote(code);
      for (const MessageBoxRequest& b : ui.boxes) told += "\n" + b.text;
      const bool countedLine = log.messageCount() > counted;
      setConvLog(nullptr);
      if (!ui.reports.empty()) return fail("an error report: " + ui.reports[0].message);
      const bool passes = converts && !refused;
      if (!refused)
        for (int other : others)
          if (productStatus(other) != STAT_CONVERT)
            return fail("a product beside it is held: " + std::to_string(other) + productStatusNote(other));
      if (putRight) return passes ? 0 : fail("the sound folder does not convert: " + told);
      if (passes) {
        if (!mayPass(t, s)) return fail("the product converts with the file so");
        return 0;
      }
      // Held or refused: the products that work on it do not convert.
      if (!refused)
        for (int other : needs)
          if (productStatus(other) == STAT_CONVERT)
            return fail("a product that needs it still converts; status " + std::to_string(productStatus(code)) +
                        ": " + told);
      // Named: the file, or for a missing new program file the product's
      // own status (its version-15 program not found), or for a client's log
      // the path check's counted line. A settings or list file missing
      // beside the product's data is named, never "data not found".
      const std::string base = lowered(nativeOf(t.name).substr(nativeOf(t.name).find_last_of('/') + 1));
      if (lowered(told).find(base) != std::string::npos) return 0;
      if (s == State::kMissing && t.detection && t.role != StatusFileRole::kList &&
          t.role != StatusFileRole::kSettings)
        return 0;
      if (!t.detection && !t.index && countedLine) return 0;
      return fail("not named: " + told);
    });
  }
  static int fail(const std::string& why) {
    std::fprintf(stderr, "  %s\n", why.c_str());
    return 1;
  }

  // The whole table of the product.
  void runTable() {
    const std::vector<TableFile> all = files();
    ASSERT_GE(all.size(), 3u);
    for (const TableFile& t : all) {
      if (!inTable(t)) continue;
      for (State s :
           {State::kMissing, State::kEmpty, State::kShort, State::kFolder, State::kUnreadable, State::kReadOnly}) {
        SCOPED_TRACE(t.name + " " + stateName(s));
        const Folder f = fresh();
        if (!fs::exists(nativeOf(nameOnDiskOrAsIs(t.name)))) continue;  // not in this folder (a log made later)
        ASSERT_NO_FATAL_FAILURE(giveToNobody(f.path()));
        ASSERT_NO_FATAL_FAILURE(apply(t, s));
        if (s == State::kFolder || s == State::kEmpty) ASSERT_NO_FATAL_FAILURE(giveToNobody(f.path()));
        ui_.boxes.clear();
        ui_.reports.clear();
        EXPECT_EQ(start(t, s, false), 0);
        // Put right as told: the file back, the right given.
        fs::current_path(data_.path());
        fs::remove_all(f.path());
        fresh();
        ASSERT_NO_FATAL_FAILURE(giveToNobody(fs::current_path()));
        EXPECT_EQ(start(t, s, true), 0) << "put right";
      }
    }
  }

  TempDir root_;
  int made_ = 0;
  static inline std::string indexBytes_;  // a sound index file's bytes (set up by each test)
};

// The ledger: two clients (one in a sub-folder, one the data folder's own)
// and accounts payable, which works on its clients.
class LedgerFilesTable : public ProductFilesTable {
 protected:
  int product() const override { return PROD_LEDGER; }
  std::vector<int> needing() const override { return {PROD_PAYABLES}; }
  void sound(const Folder& f) override {
    v14::writeConfigFile(f, "k5config.dat", "OLDKLD14");
    v14::writeConfigFile(f, "p8config.dat", "OLDPVX14");
    v14::writeProgramFile(f, "glmain.exe", 14);
    v14::writeProgramFile(f, "GLNEW.EXE", 15);
    v14::writeProgramFile(f, "apmain.exe", 14);
    v14::writeProgramFile(f, "APNEW.EXE", 15);
    writeTwoClientList(f);
    const std::string logStart = "GLLOG141" + std::string(44, ' ');
    v14::writeFile(f, "GL/ONE/k5log.dat", logStart);
    v14::writeFile(f, "k5log.dat", logStart);
  }
};

// A client list the account may only read: refused only where the check
// of the ledger's paths will write it (a client's folder stored in another
// form than its relative one), with the list named.
TEST_F(LedgerFilesTable, AReadOnlyClientListIsRefusedOnlyWhereTheRunWritesIt) {
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "a folder stored in full" : "relative folders");
    const Folder f = fresh();
    if (absolute) {
      std::string r = "Main";
      r.resize(60, ' ');
      std::string d = (fs::current_path() / "GL" / "ONE").string() + "/";
      d.resize(60, ' ');
      v14::writeFile(f, "k5client.dat", r + d + "YN01");
      v14::writeFile(f, "k5client.idx", "   1" + std::string(252, '\0'));
    }
    ASSERT_NO_FATAL_FAILURE(giveToNobody(f.path()));
    ASSERT_EQ(::chmod("k5client.dat", 0444), 0);
    ScriptedUi& ui = ui_;
    ui.boxes.clear();
    const int failed = runAsNobody([&]() -> int {
      resetProductStatuses();
      ui.answerBox(IDOK);
      if (initStats() != 1 || productStatus(PROD_LEDGER) != STAT_CONVERT) return fail("not to be converted");
      const bool passes = checkWriteAccess();
      if (!ui.reports.empty()) return fail("an error report: " + ui.reports[0].message);
      if (passes == absolute) return fail(absolute ? "the list the run writes is not refused" : "refused");
      if (!absolute && !checkGLPaths()) return fail("the path check stopped");
      if (absolute && (ui.boxes.empty() || ui.boxes[0].text.find("k5client.dat") == std::string::npos))
        return fail("the list is not named");
      return 0;
    });
    EXPECT_EQ(failed, 0);
  }
}

class PayablesFilesTable : public ProductFilesTable {
 public:
  static void writePayables(const Folder& f) {
    v14::writeConfigFile(f, "p8config.dat", "OLDPVX14");
    v14::writeFile(f, "p8log.dat", std::string(64, ' '));
    v14::writeFile(f, "p8vendor.dat", std::string(128, '\0'));
    v14::writeFile(f, "p8vendor.idx", indexBytes_);
    v14::writeProgramFile(f, "apmain.exe", 14);
    v14::writeProgramFile(f, "APNEW.EXE", 15);
  }

 protected:
  int product() const override { return PROD_PAYABLES; }
  void sound(const Folder& f) override { writePayables(f); }
};

class TrustFilesTable : public ProductFilesTable {
 public:
  static void writeTrust(const Folder& f) {
    v14::writeConfigFile(f, "f6config.dat", "OLDFDX14");
    v14::writeFile(f, "f6log.dat", std::string(64, ' '));
    v14::writeFile(f, "f6mstr.dat", std::string(128, '\0'));
    v14::writeFile(f, "f6mstr.idx", indexBytes_);
    v14::writeProgramFile(f, "trmain.exe", 14);
    v14::writeProgramFile(f, "TANEW.EXE", 15);
  }

 protected:
  int product() const override { return PROD_TRUST; }
  void sound(const Folder& f) override { writeTrust(f); }
};

// Writes the version-14 billing settings (integrated with ledger client 1
// when integrated) in a child process: this process keeps the billing
// layouts as a program has them at its start, not yet set up.
void writeBillingSettings(const Folder& f, bool integrated) {
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  if (pid == 0) {
    v14::BillingOptions options;
    options.kldIntegration = integrated;
    v14::writeFile(f, "axcustom.dat", v14::billingSettingsBytes(options));
    ::_exit(0);
  }
  ASSERT_EQ(link.wait(), 0);
}

class BillingFilesTable : public ProductFilesTable {
 public:
  // Billing's settings (integrated with ledger client 1 or not), programs
  // and client file.
  static void writeBilling(const Folder& f, bool integrated) {
    ASSERT_NO_FATAL_FAILURE(writeBillingSettings(f, integrated));
    v14::writeProgramFile(f, "xbmain.exe", 14);
    v14::writeProgramFile(f, "XBNEW.EXE", 15);
    v14::writeFile(f, "axclient.dat", std::string(128, '\0'));
    v14::writeFile(f, "axclient.idx", indexBytes_);
  }

 protected:
  int product() const override { return PROD_BILLING; }
  // The settings are one record of a fixed size.
  bool takesShortSettings() const override { return false; }
  std::vector<std::string> indexes() const override { return {"axclient.idx"}; }
  void sound(const Folder& f) override { writeBilling(f, false); }
};

// Billing integrated with a ledger client, beside the ledger: each of the
// ledger's files that holds the ledger holds billing too (its step reads
// the client's journal through the client list, and the ledger's settings
// and the client's log in their version-15 form), and nothing at the start
// reads the billing settings before their layout is set up.
class BillingWithLedgerFilesTable : public LedgerFilesTable {
 protected:
  std::vector<int> needing() const override { return {PROD_PAYABLES, PROD_BILLING}; }
  // (The installed program never holds the ledger.)
  bool inTable(const TableFile& t) const override { return t.detection && t.role != StatusFileRole::kMainProgram; }
  void sound(const Folder& f) override {
    LedgerFilesTable::sound(f);
    BillingFilesTable::writeBilling(f, true);
  }
};

// Trust accounting beside billing: its step is preceded by the billing
// step, so every file that holds billing holds trust as well.
class BillingWithTrustFilesTable : public BillingFilesTable {
 protected:
  std::vector<int> needing() const override { return {PROD_TRUST}; }
  void sound(const Folder& f) override {
    BillingFilesTable::sound(f);
    TrustFilesTable::writeTrust(f);
  }
};

// Trust accounting integrated with a ledger client, beside the ledger (and
// billing, not integrated): its step reads the ledger's settings and that
// client's log in their version-15 form, so each of the ledger's files that
// holds the ledger holds trust too, never converted against a ledger left
// at version 14.
class TrustWithLedgerFilesTable : public LedgerFilesTable {
 protected:
  std::vector<int> needing() const override { return {PROD_PAYABLES, PROD_TRUST}; }
  std::vector<int> unaffected() const override { return {PROD_BILLING}; }
  // (The installed program never holds the ledger.)
  bool inTable(const TableFile& t) const override { return t.detection && t.role != StatusFileRole::kMainProgram; }
  void sound(const Folder& f) override {
    LedgerFilesTable::sound(f);
    BillingFilesTable::writeBilling(f, false);
    TrustFilesTable::writeTrust(f);
    v14::TrustPlan plan;
    plan.glInterface = true;
    v14::writeFile(f, "f6config.dat", v14::trConfigText14(plan));
  }
};

// Accounts payable beside the ledger it works on (the ledger's files
// sound, at version 14): its own files in each state.
class PayablesWithLedgerFilesTable : public LedgerFilesTable {
 protected:
  int product() const override { return PROD_PAYABLES; }
  std::vector<int> needing() const override { return {}; }
  std::vector<int> unaffected() const override { return {PROD_LEDGER}; }
  void sound(const Folder& f) override {
    LedgerFilesTable::sound(f);
    PayablesFilesTable::writePayables(f);
  }
};

// Case management: its file list (version 14) with its client file beside
// it.
class CaseMgmtFilesTable : public ProductFilesTable {
 protected:
  int product() const override { return PROD_CASEMGMT; }
  // A list cut short is damaged.
  bool takesShortSettings() const override { return false; }
  void sound(const Folder& f) override {
    v14::writeFile(f, "vlo3lst.dat", v14::vlSystemListBytes());
    v14::writeProgramFile(f, "vlmain.exe", 14);
    v14::writeProgramFile(f, "VLNEW.EXE", 15);
    v14::writeFile(f, "VLSYSTEM/vlclient.dat", std::string(128, '\0'));
    v14::writeFile(f, "VLSYSTEM/vlclient.idx", indexBytes_);
  }
};

// System Configuration: its user file (with its index) beside its access
// file, and its programs.
class SysConfigFilesTable : public ProductFilesTable {
 protected:
  int product() const override { return PROD_SYSCONFIG; }
  // The user file is a data file of the database engine.
  bool takesShortSettings() const override { return false; }
  std::vector<std::string> indexes() const override { return {"vruser.idx"}; }
  // Written once through the database engine, copied for each row.
  void sound(const Folder& f) override {
    if (template_.empty()) {
      const Folder once = Folder::make((root_.path() / "sound").string(), 11);
      v14::writeSysConfigFiles(once);
      v14::writeProgramFile(once, "scmain.exe", 14);
      v14::writeProgramFile(once, "SCNEW.EXE", 15);
      template_ = once.path();
    }
    for (const auto& e : fs::directory_iterator(template_))
      if (e.path().filename() != "vrv14gen.id") fs::copy_file(e.path(), fs::path(f.path()) / e.path().filename());
  }
  fs::path template_;
};


TEST_F(LedgerFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }
TEST_F(PayablesFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }
TEST_F(TrustFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }
TEST_F(BillingFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }
TEST_F(BillingWithLedgerFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }
TEST_F(BillingWithTrustFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }
TEST_F(PayablesWithLedgerFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }
TEST_F(TrustWithLedgerFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }
TEST_F(CaseMgmtFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }
TEST_F(SysConfigFilesTable, EachFileInEachStateIsNamedOrHarmless) { runTable(); }

// A ledger an earlier run converted, whose client list is damaged now: the
// first page does not hold it, so trust, which finds its client through the
// list, is held with the list named.
TEST_F(TrustWithLedgerFilesTable, AConvertedLedgersDamagedListHoldsIntegratedTrustWithTheListNamed) {
  const Folder f = fresh();
  v14::writeConfigFile(f, "k5config.dat", "VRXV15");
  v14::writeProgramFile(f, "glmain.exe", 15);
  fs::remove("GLNEW.EXE");
  v14::writeFile(f, "k5client.idx", "   9" + std::string(252, '\0'));
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_LEDGER), STAT_CONVERTED);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_CONVERT);
  EXPECT_EQ(productStatus(PROD_TRUST), STAT_OTHERS_FIRST);
  const std::string note = productStatusNote(PROD_TRUST);
  EXPECT_NE(note.find("the KLD client list is damaged:"), std::string::npos) << note;
  EXPECT_NE(note.find("k5client.idx"), std::string::npos) << note;
  EXPECT_TRUE(ui_.reports.empty());
}

// A list the account may only read, of case management that an earlier run
// converted: nothing of this run writes it, so it holds nothing, and the
// checks before a run of payables beside it pass. Where a stopped run had
// begun the case-management step, this run stamps the list again: held,
// with the list named.
TEST_F(CaseMgmtFilesTable, AReadOnlyListHoldsCaseManagementOnlyWhereTheRunWritesIt) {
  for (const bool begun : {false, true}) {
    SCOPED_TRACE(begun ? "a stopped run began the step" : "converted");
    const Folder f = fresh();
    {
      VLFileListObj list(std::string(), false);
      ASSERT_TRUE(list.updateVersion());
    }
    v14::writeConfigFile(f, "p8config.dat", "OLDPVX14");
    v14::writeFile(f, "p8vendor.dat", std::string(128, '\0'));
    v14::writeFile(f, "p8vendor.idx", indexBytes_);
    v14::writeProgramFile(f, "apmain.exe", 14);
    v14::writeProgramFile(f, "APNEW.EXE", 15);
    if (begun) ASSERT_TRUE(markProductBegun(PROD_CASEMGMT));
    ASSERT_NO_FATAL_FAILURE(giveToNobody(f.path()));
    ASSERT_EQ(::chmod("vlo3lst.dat", 0444), 0);
    ScriptedUi& ui = ui_;
    ui.boxes.clear();
    const int failed = runAsNobody([&]() -> int {
      resetProductStatuses();
      ui.answerBox(IDOK);
      if (initStats() != 1) return fail("the detection stopped");
      const int status = productStatus(PROD_CASEMGMT);
      const std::string note = productStatusNote(PROD_CASEMGMT);
      if (begun) {
        if (status == STAT_CONVERT || status == STAT_CONVERTED) return fail("not held: " + std::to_string(status));
        if (note.find("vlo3lst.dat") == std::string::npos) return fail("the list is not named: " + note);
      } else {
        if (status != STAT_CONVERTED) return fail("held: " + note);
        if (productStatus(PROD_PAYABLES) != STAT_CONVERT) return fail("payables not to be converted");
        if (!checkWriteAccess()) return fail("refused");
      }
      if (!ui.reports.empty()) return fail("an error report: " + ui.reports[0].message);
      return 0;
    });
    EXPECT_EQ(failed, 0);
  }
}

// A settings or list file missing beside the product's data: the product is
// held with the file named (never "data not found"), and so is trust
// accounting while billing is held (the billing step comes first).
// System Configuration's user file likewise, beside its access file.
TEST_F(BillingFilesTable, AMissingSettingsFileBesideTheDataHoldsTheProductAndTrust) {
  const Folder f = fresh();
  v14::writeConfigFile(f, "f6config.dat", "OLDFDX14");
  v14::writeProgramFile(f, "trmain.exe", 14);
  v14::writeProgramFile(f, "TANEW.EXE", 15);
  fs::remove("axcustom.dat");
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_NEWER);
  EXPECT_EQ(productStatusNote(PROD_BILLING),
            " will not be converted. Its settings file axcustom.dat is missing.  Restore it from your backup and "
            "run the conversion again.");
  EXPECT_EQ(productStatus(PROD_TRUST), STAT_OTHERS_FIRST);
  EXPECT_NE(productStatusNote(PROD_TRUST).find("Ardox"), std::string::npos);
  // Without billing data it is as before: not found, and trust converts.
  fs::remove("axclient.dat");
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_NO_DATA);
  EXPECT_EQ(productStatus(PROD_TRUST), STAT_CONVERT);
  // The settings whole but for their size: named with both sizes.
  fresh();
  fs::resize_file("axcustom.dat", 4481);
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_NEWER);
  EXPECT_NE(productStatusNote(PROD_BILLING).find("axcustom.dat is damaged: it holds 4481 bytes where Version 14 "
                                                 "keeps 8962."),
            std::string::npos)
      << productStatusNote(PROD_BILLING);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(BillingFilesTable, AMissingUserFileBesideTheAccessFileHoldsSystemConfiguration) {
  const Folder f = fresh();
  v14::writeFile(f, "vraccess.dat", std::string(128, '\0'));
  for (const auto& [name, major] : {std::pair{"scmain.exe", 14}, std::pair{"SCNEW.EXE", 15}})
    v14::writeProgramFile(f, name, major);
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_NEWER);
  EXPECT_EQ(productStatusNote(PROD_SYSCONFIG),
            " will not be converted. Its user file vruser.dat is missing.  Restore it from your backup and run the "
            "conversion again.");
  fs::remove("vraccess.dat");
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_NO_DATA);
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
