// A restore with case management installed: the question before clearing
// checked-out systems, and the search indexes whose content no longer
// matches the restored data switched off.
#include <ctime>
#include <filesystem>

#include "bkfixture.h"
#include "casemgmt/vlconchk.h"
#include "casemgmt/vlsearchset.h"
#include "core/vrdbhooks.h"
#include "support/testengine.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

struct Types {
  int32_t coi, email, linked;
  bool operator==(const Types& o) const { return coi == o.coi && email == o.email && linked == o.linked; }
};

class RestoreSearchTest : public BkTest {
 protected:
  void SetUp() override {
    installedProducts() = {2};
    writeAll("vrsrvr.kld", "");
    startTestEngine();
    ASSERT_TRUE(databaseInitialised());
    vlSearchUpdateTypes() = VLSearchUpdateTypes();
  }
  void TearDown() override {
    stopTestEngine();
    dbHooks() = DbHooks();
    vlSearchUpdateTypes() = VLSearchUpdateTypes();
  }

  static void setTypes(const Types& t) {
    SearchUpdateTypes f(0x3f);
    f.conflict = t.coi;
    f.emailAttachments = t.email;
    f.linkedDocuments = t.linked;
  }
  static Types types() {
    SearchUpdateTypes f(0x7);
    return {f.conflict.get(), f.emailAttachments.get(), f.linkedDocuments.get()};
  }
  static void setRebuilt(int32_t coi, int32_t email, int32_t linked) {
    RebuildDates d(0x3f);
    d.coiRebuild = coi;
    d.emailRebuild = email;
    d.linkedRebuild = linked;
  }
  static int32_t linkedRebuilt() {
    RebuildDates d(0x7);
    return d.linkedRebuild.get();
  }
  void backup() {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  // Restores the archive; the texts of the boxes it showed.
  std::vector<std::string> restore() {
    const size_t before = ui_.boxes.size();
    Restore r(nullptr);
    r.start();
    EXPECT_TRUE(r.systemRestoreCheck());
    EXPECT_TRUE(r.restore());
    std::vector<std::string> texts;
    for (size_t i = before; i < ui_.boxes.size(); ++i) texts.push_back(ui_.boxes[i].text);
    return texts;
  }
  static constexpr const char* kWarning =
      "Veltrano Search settings have changed.  You may need to rebuild the search indexes.";
};

TEST_F(RestoreSearchTest, IndexesMatchingTheRestoredDataAreLeftAlone) {
  setTypes({0, 0, 0});
  setRebuilt(1000, 1000, 50);
  writeAll("VLSYSTEM/COIMAIN.IDX", "words");
  backup();
  // Changed after the backup, still before the archive was made.
  setRebuilt(1000, 1000, 60);
  EXPECT_TRUE(restore().empty());
  EXPECT_EQ(types(), (Types{0, 0, 0}));
  EXPECT_TRUE(fs::exists("VLSYSTEM/COIMAIN.IDX"));
  // The dates noted before the restore are not written over the restored ones.
  EXPECT_EQ(linkedRebuilt(), 50);
}

TEST_F(RestoreSearchTest, IndexRebuiltSinceTheArchiveIsSwitchedOffWithTheWarning) {
  setTypes({0, 0, 0});
  writeAll("VLSYSTEM/COIMAIN.IDX", "words");
  writeAll("VLSYSTEM/ATTIDX/part1", "attachments");
  backup();
  // Rebuilt over the data the restore takes away.
  setRebuilt(static_cast<int32_t>(std::time(nullptr)) + 3600, 0, 0);
  ui_.answerBox(IDOK);
  EXPECT_EQ(restore(), (std::vector<std::string>{kWarning}));
  EXPECT_EQ(types(), (Types{2, 0, 0}));
  EXPECT_FALSE(fs::exists("VLSYSTEM/COIMAIN.IDX"));
  EXPECT_TRUE(fs::exists("VLSYSTEM/ATTIDX/part1"));  // its kind was not selected
  EXPECT_EQ(vlSearchUpdateTypes().conflict, 2);
  EXPECT_EQ(vlSearchUpdateTypes().emailAttachments, 0);
}

TEST_F(RestoreSearchTest, OffInTheArchiveOrBeforeStaysOff) {
  // Off in the archive only: switched off, and the user told (it was on).
  setTypes({0, 2, 0});
  backup();
  setTypes({0, 0, 0});
  ui_.answerBox(IDOK);
  EXPECT_EQ(restore(), (std::vector<std::string>{kWarning}));
  EXPECT_EQ(types(), (Types{0, 2, 0}));
  // Off before the restore, on in the archive: switched off again, with
  // the warning, as the restored settings say it is kept up to date.
  setTypes({0, 0, 0});
  backup();
  setTypes({0, 0, 2});
  ui_.answerBox(IDOK);
  EXPECT_EQ(restore(), (std::vector<std::string>{kWarning}));
  EXPECT_EQ(types(), (Types{0, 0, 2}));
  // Off before and in the archive: kept off, nothing to tell.
  setTypes({2, 0, 0});
  backup();
  EXPECT_TRUE(restore().empty());
  EXPECT_EQ(types(), (Types{2, 0, 0}));
}

TEST_F(RestoreSearchTest, CheckedOutSystemsAskBeforeTheirStatusIsCleared) {
  backup();
  writeAll("vlbr.dat", "OUT12");  // longer than 4 bytes: systems are out
  ui_.answerBox(IDNO);
  Restore r(nullptr);
  r.start();
  EXPECT_FALSE(r.systemRestoreCheck());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Veltrano Warning");
  EXPECT_EQ(ui_.boxes[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  // Exactly 4 bytes: nothing is out, nothing asked.
  writeAll("vlbr.dat", "1234");
  Restore again(nullptr);
  again.start();
  EXPECT_TRUE(again.systemRestoreCheck());
  EXPECT_EQ(ui_.boxes.size(), 1u);
}

}  // namespace
}  // namespace vr::test
