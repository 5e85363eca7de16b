// What a restore does to the process's own open objects: the configuration
// file and the case-management catalogue are closed while the archive
// replaces their files and opened again on the restored files, also when the
// extraction failed; the firm's name is read again from the restored firm
// file.
#include <filesystem>

#include "bkfixture.h"
#include "casemgmt/vlfilelist.h"
#include "core/vrcfg.h"
#include "data/vrcfgfile.h"
#include "sysconfig/vrfirm.h"
#include "support/testengine.h"

namespace vr::test {
namespace {

// The program installs the file under its configuration file at start-up.
[[maybe_unused]] const bool kCfgFileOpener = (installCfgFileOpener(), true);

namespace fs = std::filesystem;

class RestoreProcessObjectsTest : public BkTest {
 protected:
  void SetUp() override {
    installedProducts() = {};
    cfg_.create("vrcfg.dat", false);
    setValue("at backup");
    setFirmName("Smith & Jones");
    setVrCfg(&cfg_);
    setVLFileList(std::make_unique<VLFileListObj>());
    ASSERT_NE(vlFileList(), nullptr);
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
    // Changed after the backup.
    setValue("after backup");
    setFirmName("Other Firm");
    appState().firmName = "Other Firm";
  }
  void TearDown() override {
    setVrCfg(nullptr);
    setVLFileList(nullptr);
    appState().firmName.clear();
  }

  void setValue(const std::string& v) {
    cfg_.lock("TEST", "RESTORE");
    cfg_.set("Value", v);
    cfg_.unlock();
  }
  std::string value() {
    std::string v;
    cfg_.lock("TEST", "RESTORE");
    EXPECT_TRUE(cfg_.get("Value", &v));
    cfg_.unlock();
    return v;
  }
  static void setFirmName(const std::string& name) {
    FirmFileObj firm(0);
    firm.firmRec()->fldRef("FIRM_NAME").setFromStr(name.c_str());
    firm.writeRecord();
  }

  VrCfg cfg_;
};

TEST_F(RestoreProcessObjectsTest, ConfigCatalogueAndFirmNameComeFromTheRestoredFiles) {
  // Another workstation adds a file to the catalogue after the backup; the
  // open object does not see it until it is opened again. Case management
  // is not installed here, so the archive leaves the catalogue as it is.
  const int stale = vlFileList()->fileCount();
  {
    VLFileListObj other;
    AopFileRec extra;
    extra.name = "vlextra";
    extra.title = "Extra";
    ASSERT_TRUE(other.addAopFile(0, extra));
  }
  ASSERT_EQ(vlFileList()->fileCount(), stale);
  Restore r(nullptr);
  r.start();
  ASSERT_TRUE(r.systemRestoreCheck());
  ASSERT_TRUE(r.restore());
  EXPECT_EQ(value(), "at backup");
  EXPECT_EQ(appState().firmName, "Smith & Jones");
  ASSERT_NE(vlFileList(), nullptr);
  EXPECT_EQ(vlFileList()->fileCount(), stale + 1);  // opened again on the catalogue on disk
  EXPECT_TRUE(vlFileList()->isOpen());
  EXPECT_EQ(getVrCfg(), &cfg_);
}

// Case management installed with its catalogue file empty (a conversion
// holds the product for it): neither a backup nor a restore writes the
// default list there, not the backup's list pass, not the restore's check,
// not the catalogue the restore opens again after the extraction. The file
// stays empty, and the process is left without a catalogue.
TEST_F(RestoreProcessObjectsTest, AnEmptyCatalogueFileStaysEmptyThroughABackupAndARestore) {
  ASSERT_NE(vlFileList(), nullptr);  // held open by the process since before
  fs::resize_file(kVLFileListName, 0);
  installedProducts() = {2};
  // The search settings the restore keeps with case management installed.
  startTestEngine();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  EXPECT_EQ(fs::file_size(kVLFileListName), 0u);
  Restore r(nullptr);
  r.start();
  ASSERT_TRUE(r.systemRestoreCheck());
  EXPECT_EQ(fs::file_size(kVLFileListName), 0u);
  ASSERT_TRUE(r.restore());
  EXPECT_EQ(fs::file_size(kVLFileListName), 0u);
  EXPECT_EQ(vlFileList(), nullptr);
  stopTestEngine();
}

TEST_F(RestoreProcessObjectsTest, AFailedExtractionStillLeavesUsableObjects) {
  // A folder where the configuration file goes back, made once every entry
  // was checked: the extraction fails part-way.
  HeadlessView view;
  view.onType = [](const std::string& t) {
    if (t != "Restoring Data") return;
    fs::remove("vrcfg.dat");
    fs::create_directories("vrcfg.dat/in-the-way");
  };
  ui_.answerReport(IDIGNORE);  // the restore error
  ui_.answerBox(IDOK);         // its message
  ui_.answerReport(IDIGNORE);  // the configuration file cannot be opened again
  appState().firmName = "stale";
  Restore r(&view);
  r.start();
  EXPECT_FALSE(r.restore());
  EXPECT_NE(vlFileList(), nullptr);
  EXPECT_TRUE(vlFileList()->isOpen());
  // Whether or not the extraction reached the firm file, the name is read
  // again from it.
  FirmFileObj firm(0);
  firm.readRecord();
  EXPECT_EQ(appState().firmName, firm.firmRec()->fldRef("FIRM_NAME").cvtToStr());
  EXPECT_NE(appState().firmName, "stale");
  fs::remove_all("vrcfg.dat");
  // Once the file can be made again the configuration works.
  cfg_.create(cfg_.path(), false);
  setValue("again");
  EXPECT_EQ(value(), "again");
}

}  // namespace
}  // namespace vr::test
