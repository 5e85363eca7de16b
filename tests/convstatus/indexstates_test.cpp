// The index beside each product's c-tree data file, in every state the
// step's open would stop on (missing, a folder, empty, cut short, not an
// index of the engine, cut inside a page, a page past its header damaged):
// the detection holds the product (and the products that work on it) with
// both files named and what to do, never an error report; the sound pair
// converts. A half-renamed pair a
// stopped billing step left is the resumed step's own; any other damaged
// pair beside it is still named.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "clientlist.h"
#include "casemgmt/vlfilelist.h"
#include "conversion/aptrconv/apconv.h"
#include "conversion/aptrconv/trconv.h"
#include "conversion/axconv/xbconv.h"
#include "conversion/glconv/glconv.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "data/vrgenfile.h"
#include "support/childwait.h"
#include "support/filebytes.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14data.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using v14::Folder;

// A pair's index as a state leaves it.
struct IndexState {
  const char* name;
  std::function<void(const fs::path& idx)> apply;
  const char* said;  // what the note says of the index
};

const std::vector<IndexState>& indexStates() {
  static const std::vector<IndexState> states = {
      {"missing", [](const fs::path& p) { fs::remove(p); }, "is missing"},
      {"a folder",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "is not a file"},
      {"empty", [](const fs::path& p) { fs::resize_file(p, 0); }, "is empty"},
      {"cut to two bytes", [](const fs::path& p) { fs::resize_file(p, 2); }, "is cut short"},
      {"8 KiB of zeros",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(8192, '\0'); },
       "is not an index of the database engine"},
      {"its header overwritten",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(0);
         f << std::string(64, 'x');
       },
       "is not an index of the database engine"},
      {"cut inside a page", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 100); }, "is cut short"},
      {"cut to its meta pages", [](const fs::path& p) { fs::resize_file(p, 8192); }, "is cut short"},
      {"its pages past the header damaged",
       [](const fs::path& p) { ASSERT_TRUE(damageIndexPagesPastHeader(p.string())) << p; },
       "is damaged (a page past its header)"},
  };
  return states;
}

// Writes the version-14 billing settings in a child process: this process
// keeps the billing layouts as a program has them at its start.
void writeBillingSettings(const Folder& f) {
  ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  if (pid == 0) {
    v14::writeFile(f, "axcustom.dat", v14::billingSettingsBytes(v14::BillingOptions()));
    ::_exit(0);
  }
  ASSERT_EQ(link.wait(), 0);
}

class IndexStatesTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    // A pair as the engine makes it, copied to each data file's name.
    FeeDef def;
    def.staticFileInit();
    {
      TestFile f(&def, "pairbytes");
      ASSERT_TRUE(f.opened);
      ASSERT_EQ(f.add("C1", 1.0, 1), 1);
    }
    data_bytes_ = readAll("pairbytes.dat");
    index_bytes_ = readAll("pairbytes.idx");
    fs::remove("pairbytes.dat");
    fs::remove("pairbytes.idx");
    ASSERT_GT(index_bytes_.size(), 8192u);
  }
  void TearDown() override {
    fs::current_path(data_.path());
    setVLFileList(nullptr);
    GenericFileDefMap::instance().clearAll();
    resetProductStatuses();
    CtFileTest::TearDown();
  }
  static std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // A new version-14 folder as the working folder.
  Folder fresh() {
    fs::current_path(data_.path());
    setVLFileList(nullptr);
    GenericFileDefMap::instance().clearAll();
    const Folder f = Folder::make((root_.path() / ("f" + std::to_string(++made_))).string(), 11);
    fs::current_path(f.path());
    return f;
  }
  void pair(const Folder& f, const std::string& base) {
    v14::writeFile(f, base + ".dat", data_bytes_);
    v14::writeFile(f, base + ".idx", index_bytes_);
  }

  TempDir root_;
  int made_ = 0;
  std::string data_bytes_, index_bytes_;
};

// One product's folder and the pair whose index the table damages.
struct ProductFolder {
  const char* what;
  int product;
  std::vector<int> needing;  // the products that work on its data
  std::string pairBase;      // relative, "/" between folders
  std::string named;         // the data file as the note names it
  std::function<void(const Folder&)> write;
};

TEST_F(IndexStatesTest, EachProductsPairWithADamagedIndexHoldsItNamingBothFiles) {
  auto ledgerList = [](const Folder& f) {
    writeTwoClientList(f);
  };
  const std::vector<ProductFolder> products = {
      {"the ledger, in a client's folder", PROD_LEDGER, {PROD_PAYABLES}, "GL/ONE/k5mstr", "GL\\ONE\\k5mstr.dat",
       [&](const Folder& f) {
         v14::writeConfigFile(f, "k5config.dat", "OLDKLD14");
         v14::writeConfigFile(f, "p8config.dat", "OLDPVX14");
         for (const char* p : {"glmain.exe", "apmain.exe"}) v14::writeProgramFile(f, p, 14);
         for (const char* p : {"GLNEW.EXE", "APNEW.EXE"}) v14::writeProgramFile(f, p, 15);
         ledgerList(f);
       }},
      {"accounts payable, in the data folder", PROD_PAYABLES, {}, "p8vendor", "p8vendor.dat",
       [](const Folder& f) {
         v14::writeConfigFile(f, "p8config.dat", "OLDPVX14");
         v14::writeProgramFile(f, "apmain.exe", 14);
         v14::writeProgramFile(f, "APNEW.EXE", 15);
       }},
      {"trust accounting", PROD_TRUST, {}, "f6mstr", "f6mstr.dat",
       [](const Folder& f) {
         v14::writeConfigFile(f, "f6config.dat", "OLDFDX14");
         v14::writeProgramFile(f, "trmain.exe", 14);
         v14::writeProgramFile(f, "TANEW.EXE", 15);
       }},
      {"case management, a listed file", PROD_CASEMGMT, {}, "VLSYSTEM/vlclient", "VLSYSTEM\\vlclient.dat",
       [](const Folder& f) {
         v14::writeFile(f, "vlo3lst.dat", v14::vlSystemListBytes());
         v14::writeProgramFile(f, "vlmain.exe", 14);
         v14::writeProgramFile(f, "VLNEW.EXE", 15);
       }},
      {"billing", PROD_BILLING, {PROD_TRUST}, "axclient", "axclient.dat",
       [](const Folder& f) {
         ASSERT_NO_FATAL_FAILURE(writeBillingSettings(f));
         v14::writeProgramFile(f, "xbmain.exe", 14);
         v14::writeProgramFile(f, "XBNEW.EXE", 15);
         v14::writeConfigFile(f, "f6config.dat", "OLDFDX14");
         v14::writeProgramFile(f, "trmain.exe", 14);
         v14::writeProgramFile(f, "TANEW.EXE", 15);
       }},
  };
  for (const ProductFolder& p : products) {
    SCOPED_TRACE(p.what);
    // The sound pair converts.
    {
      const Folder f = fresh();
      ASSERT_NO_FATAL_FAILURE(p.write(f));
      pair(f, p.pairBase);
      ASSERT_EQ(initStats(), 1);
      ASSERT_EQ(productStatus(p.product), STAT_CONVERT) << productStatusNote(p.product);
    }
    for (const IndexState& s : indexStates()) {
      SCOPED_TRACE(s.name);
      const Folder f = fresh();
      ASSERT_NO_FATAL_FAILURE(p.write(f));
      pair(f, p.pairBase);
      const fs::path idx = f.path() + "/" + p.pairBase + ".idx";
      s.apply(idx);
      ui_.reports.clear();
      ASSERT_EQ(initStats(), 1);
      EXPECT_TRUE(ui_.reports.empty());
      EXPECT_EQ(productStatus(p.product), STAT_NEWER);
      const std::string& note = productStatusNote(p.product);
      const std::string index = p.named.substr(0, p.named.size() - 4) + ".idx";
      const std::string expected =
          " will not be converted. Its data file " + p.named + " cannot be opened: its index " + index + " " + s.said;
      EXPECT_EQ(strncasecmp(note.c_str(), expected.c_str(), expected.size()), 0) << note;
      EXPECT_NE(note.find("Restore both from your backup and run the conversion again."), std::string::npos) << note;
      for (int other : p.needing) EXPECT_NE(productStatus(other), STAT_CONVERT) << other;
    }
  }
}

// The verification journals are never opened by the steps: each is only set
// aside where either of its files is there. A data file without its index,
// an index without its data file, or both cut short, as independent report
// generators leave them, never holds the product.
TEST_F(IndexStatesTest, APairTheStepsOnlySetAsideNeverHoldsItsProduct) {
  registerGLConversion();
  registerXBConversion();
  registerPayablesConversion();
  registerTrustConversion();
  struct Journal {
    const char* what;
    int product;
    std::string soundPair;  // a pair the step converts, sound
    std::vector<std::string> journals;
    std::function<void(const Folder&)> write;
  };
  const std::vector<Journal> journals = {
      {"the ledger", PROD_LEDGER, "GL/ONE/k5mstr", {"GL/ONE/k5verif", "k5verif"},
       [](const Folder& f) {
         v14::writeConfigFile(f, "k5config.dat", "OLDKLD14");
         v14::writeProgramFile(f, "glmain.exe", 14);
         v14::writeProgramFile(f, "GLNEW.EXE", 15);
         writeTwoClientList(f);
       }},
      {"accounts payable", PROD_PAYABLES, "p8vendor", {"p8verif"},
       [](const Folder& f) {
         v14::writeConfigFile(f, "p8config.dat", "OLDPVX14");
         v14::writeProgramFile(f, "apmain.exe", 14);
         v14::writeProgramFile(f, "APNEW.EXE", 15);
       }},
      {"trust accounting", PROD_TRUST, "f6mstr", {"f6verif"},
       [](const Folder& f) {
         v14::writeConfigFile(f, "f6config.dat", "OLDFDX14");
         v14::writeProgramFile(f, "trmain.exe", 14);
         v14::writeProgramFile(f, "TANEW.EXE", 15);
       }},
      {"billing", PROD_BILLING, "axclient", {"axcstver", "axfeever", "axpytver"},
       [](const Folder& f) {
         ASSERT_NO_FATAL_FAILURE(writeBillingSettings(f));
         v14::writeProgramFile(f, "xbmain.exe", 14);
         v14::writeProgramFile(f, "XBNEW.EXE", 15);
       }},
  };
  struct State {
    const char* name;
    std::function<void(const Folder& f, const std::string& base)> apply;
  };
  const std::vector<State> states = {
      {"a data file without its index", [&](const Folder& f, const std::string& b) { v14::writeFile(f, b + ".dat", data_bytes_); }},
      {"an index without its data file", [&](const Folder& f, const std::string& b) { v14::writeFile(f, b + ".idx", "short"); }},
      {"both cut short",
       [&](const Folder& f, const std::string& b) {
         v14::writeFile(f, b + ".dat", data_bytes_.substr(0, 100));
         v14::writeFile(f, b + ".idx", index_bytes_.substr(0, 2));
       }},
      {"an empty index beside its data file",
       [&](const Folder& f, const std::string& b) {
         v14::writeFile(f, b + ".dat", data_bytes_);
         v14::writeFile(f, b + ".idx", "");
       }},
  };
  for (const Journal& j : journals) {
    SCOPED_TRACE(j.what);
    for (const State& st : states) {
      SCOPED_TRACE(st.name);
      const Folder f = fresh();
      ASSERT_NO_FATAL_FAILURE(j.write(f));
      pair(f, j.soundPair);
      for (const std::string& journal : j.journals) st.apply(f, journal);
      ui_.reports.clear();
      ASSERT_EQ(initStats(), 1);
      EXPECT_TRUE(ui_.reports.empty());
      EXPECT_EQ(productStatus(j.product), STAT_CONVERT) << productStatusNote(j.product);
    }
  }
  clearConvProducts();
}

// A client folder the account may enter but not list: whether its files are
// there, and what they hold, cannot be told. The ledger is held saying so and
// what rights the folder needs; never that a file is empty or missing, never
// advice to restore over current data.
TEST_F(IndexStatesTest, AFolderThatCannotBeListedIsSaidSoNeverEmptyOrMissing) {
  const Folder f = fresh();
  v14::writeConfigFile(f, "k5config.dat", "OLDKLD14");
  v14::writeProgramFile(f, "glmain.exe", 14);
  v14::writeProgramFile(f, "GLNEW.EXE", 15);
  writeTwoClientList(f);
  for (const char* base : {"GL/ONE/k5accrul", "GL/ONE/k5mstr", "k5mstr"}) pair(f, base);
  const fs::path one = fs::path(f.path()) / "GL" / "ONE";
  if (::geteuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(f.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(::chown(f.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(one.c_str(), 0311), 0);
  // The child loads the engine's libraries before it drops its rights
  // (becomeUser): it runs wherever the build folder sits, one the user
  // "nobody" cannot reach included.
  const int failed = runAsNobody([&] {
    if (initStats() != 1) return 1;
    if (!ui_.reports.empty()) return 2;
    if (productStatus(PROD_LEDGER) != STAT_NEWER) return 3;
    const std::string& note = productStatusNote(PROD_LEDGER);
    std::fprintf(stderr, "%s\n", note.c_str());
    if (note.find("GL\\ONE cannot be looked into") == std::string::npos) return 4;
    if (note.find("permission to read, write and enter the folder GL\\ONE") == std::string::npos) return 5;
    for (const char* wrong : {"empty", "missing", "Restore", "damaged"})
      if (note.find(wrong) != std::string::npos) return 6;
    return 0;
  });
  ::chmod(one.c_str(), 0755);
  EXPECT_EQ(failed, 0);
}

// A stopped billing step that had begun renaming the cost link file
// ("p8axcost" to "axp8cost": the data file moved, its index not yet) is
// resumed: that pair is the step's own to finish. Any other pair whose index
// is missing still holds billing.
TEST_F(IndexStatesTest, AResumedBillingStepFinishesItsOwnRenameButADamagedPairIsNamed) {
  for (const bool otherDamaged : {false, true}) {
    SCOPED_TRACE(otherDamaged ? "with axclient.idx missing" : "the rename alone");
    const Folder f = fresh();
    ASSERT_NO_FATAL_FAILURE(writeBillingSettings(f));
    v14::writeProgramFile(f, "xbmain.exe", 14);
    v14::writeProgramFile(f, "XBNEW.EXE", 15);
    pair(f, "axclient");
    v14::writeFile(f, "axp8cost.dat", data_bytes_);
    v14::writeFile(f, "p8axcost.idx", index_bytes_);
    if (otherDamaged) fs::remove("axclient.idx");
    ASSERT_TRUE(markProductBegun(PROD_BILLING));
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(PROD_BILLING), otherDamaged ? STAT_NEWER : STAT_CONVERT)
        << productStatusNote(PROD_BILLING);
    if (otherDamaged)
      EXPECT_NE(productStatusNote(PROD_BILLING).find("axclient.idx is missing"), std::string::npos)
          << productStatusNote(PROD_BILLING);
    EXPECT_TRUE(ui_.reports.empty());
  }
  // Without a stopped run the same pair is damaged: its index is missing.
  const Folder f = fresh();
  ASSERT_NO_FATAL_FAILURE(writeBillingSettings(f));
  v14::writeProgramFile(f, "xbmain.exe", 14);
  v14::writeProgramFile(f, "XBNEW.EXE", 15);
  v14::writeFile(f, "axp8cost.dat", data_bytes_);
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_BILLING), STAT_NEWER);
  EXPECT_NE(productStatusNote(PROD_BILLING).find("axp8cost.idx is missing"), std::string::npos)
      << productStatusNote(PROD_BILLING);
}

}  // namespace
}  // namespace vr::test
