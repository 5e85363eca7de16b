// Real backups damaged after they were made: the restore proves every entry
// against what the backup recorded of itself and refuses the whole archive,
// before anything changes, when one does not match.
#include <filesystem>

#include "bkfixture.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

class DamagedArchiveTest : public BkTest {
 protected:
  void SetUp() override {
    makeDataFolder();
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
    archive_ = readAll("backup/VRBACK.arq");
    // The data changed since: a restore would change them back.
    writeAll("p8vendor.dat", records(1000, 77));
    writeAll("CL2/K5MSTR.DAT", records(1000, 78));
  }
  std::string archive_;
};

// The place of a stored entry name in the archive (its header's name field).
size_t namePlace(const std::string& archive, const std::string& stored) {
  for (size_t at = archive.find(stored); at != std::string::npos; at = archive.find(stored, at + 1))
    if (at >= 8 && archive.compare(at - 8, 4, "\x67\x57\x04\x01") == 0) return at;
  return std::string::npos;
}

TEST_F(DamagedArchiveTest, AnEntryWhoseNameChangedRefusesTheWholeArchive) {
  const struct {
    const char* stored;  // as the archive holds it
    size_t offset;       // the byte of the name changed
    char to;
    const char* shown;   // as the refusal names it
  } cases[] = {
      {"p8vendor.dat", 11, '-', "p8vendor.da-"},
      {"CL2/K5MSTR.DAT", 5, 'N', "CL2\\KNMSTR.DAT"},
      {"VRCFG.DAT", 0, 'W', "WRCFG.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string damaged = archive_;
    const size_t at = namePlace(damaged, c.stored);
    ASSERT_NE(at, std::string::npos);
    damaged[at + c.offset] = c.to;
    writeAll("backup/VRBACK.arq", damaged);
    const Snapshot before = snapshot(dir_.path());
    const Snapshot drive = snapshot(drive_.path());
    ui_.boxes.clear();
    ui_.reports.clear();
    ui_.answerBox(IDYES);        // the ledger client's files outside
    ui_.answerReport(IDIGNORE);  // the restore error report
    HeadlessView view;
    Restore r(&view);
    r.start();
    ASSERT_NE(r.existingHeader(), nullptr);
    EXPECT_FALSE(r.restore());
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(snapshot(dir_.path()), before);
    EXPECT_EQ(snapshot(drive_.path()), drive);
    EXPECT_FALSE(fs::exists("ARQ.TMP"));
    EXPECT_FALSE(BackupRestore::restoreInterrupted("backup\\VRBACK"));
    ASSERT_FALSE(ui_.boxes.empty());
    const std::string& text = ui_.boxes.back().text;
    EXPECT_NE(text.find(std::string("'") + c.shown + "' is not a file this backup wrote"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Nothing was restored: every file is as it was."), std::string::npos) << text;
    EXPECT_EQ(ui_.reports.size(), 1u);
  }
  // The archive as it was made restores.
  writeAll("backup/VRBACK.arq", archive_);
  ui_.boxes.clear();
  ui_.answerBox(IDYES);
  Restore r(nullptr);
  r.start();
  EXPECT_TRUE(r.restore()) << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
  EXPECT_NE(readAll("p8vendor.dat"), records(1000, 77));
}

}  // namespace
}  // namespace vr::test
