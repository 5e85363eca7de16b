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
    EXPECT_TRUE(ui_.reports.empty());  // nothing changed: no error report
    EXPECT_EQ(text.rfind("The backup 'backup\\VRBACK.arq' is damaged:\n", 0), 0u) << text;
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


// Any box's text holding the part, for the failures' messages.
bool shown(const ScriptedUi& ui, const std::string& part) {
  for (const auto& b : ui.boxes)
    if (b.text.find(part) != std::string::npos) return true;
  return false;
}

// The archive renamed over by another between the check and the
// extraction: the extraction reads only the file that was checked, so the
// other is refused before anything changes.
TEST_F(DamagedArchiveTest, AnArchiveReplacedAfterItsCheckIsNotExtracted) {
  // Another archive of the same folder, made after the data changed.
  Backup other(nullptr);
  other.start();
  ASSERT_TRUE(other.backup(false));
  fs::rename("backup/VRBACK.arq", "backup/other.arq");
  fs::remove("backup/VRBACK.bak");
  writeAll("backup/VRBACK.arq", archive_);
  writeAll("p8vendor.dat", records(2000, 79));
  const Snapshot before = snapshot(dir_.path());
  ui_.answerBox(IDNO);         // the ledger client's files outside
  ui_.answerReport(IDIGNORE);  // the restore error report
  ui_.answerBox(IDOK);         // its message
  ui_.answerBox(IDOK);         // the files outside not restored
  HeadlessView view;
  view.onType = [](const std::string& t) {
    if (t == "Restoring Data") fs::rename("backup/other.arq", "backup/VRBACK.arq");
  };
  Restore r(&view);
  r.start();
  EXPECT_FALSE(r.restore());
  EXPECT_EQ(snapshot(dir_.path()), before);
  EXPECT_TRUE(shown(ui_, "'backup\\VRBACK.arq' was replaced or changed after it was checked.\nNothing was restored"));
  EXPECT_FALSE(BackupRestore::restoreInterrupted("backup\\VRBACK"));
  // Nothing written beside the archive.
  for (const auto& e : fs::directory_iterator("backup")) EXPECT_EQ(e.path().filename(), "VRBACK.arq");
  EXPECT_FALSE(fs::exists("ARQ.TMP"));
}

// A folder swapped for a link once the extraction began: the entry whose
// way leads through it is refused, the refusal names it, and no entry after
// it is written; the restore stays marked as unfinished.
TEST_F(DamagedArchiveTest, AFolderSwappedForALinkStopsTheRestoreAtThatEntry) {
  TempDir outside;
  writeAll("p8vendor.dat", records(2000, 79));  // restored after the ledger's files
  const std::string changed = readAll("p8vendor.dat");
  ui_.answerBox(IDNO);
  ui_.answerReport(IDIGNORE);
  ui_.answerBox(IDOK);
  ui_.answerBox(IDOK);
  HeadlessView view;
  bool extracting = false, swapped = false;
  view.onType = [&](const std::string& t) { extracting = t == "Restoring Data"; };
  view.onLabel = [&](const std::string& l) {
    if (!extracting || swapped || l.find("VRCFG.DAT") == std::string::npos) return;
    swapped = true;
    fs::rename("CL2", "CL2.moved");
    fs::create_directory_symlink(outside.path(), "CL2");
  };
  Restore r(&view);
  r.start();
  EXPECT_FALSE(r.restore());
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(readAll("p8vendor.dat"), changed);
  EXPECT_TRUE(shown(ui_, "'CL2\\")) << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
  EXPECT_TRUE(shown(ui_, "was not restored: its place in the data folder changed during the restore"));
  EXPECT_TRUE(BackupRestore::restoreInterrupted("backup\\VRBACK"));
}

}  // namespace
}  // namespace vr::test
