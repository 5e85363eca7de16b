// A real backup's archive spliced, cut, damaged, made read-only or empty;
// the restore marker as a killed restore leaves it and as anything else
// that may stand at its name.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bkfixture.h"
#include "platform/vrfileid.h"
#include "support/childwait.h"
#include "support/superuser.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArchive = "backup/VRBACK.arq";
constexpr const char* kMarker = "backup/VRBACK.rst";
constexpr const char* kBase = "backup\\VRBACK";

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// An archive's entries as byte ranges, by name.
struct Span {
  std::string name;
  size_t start = 0, end = 0;
  uint32_t crc = 0;
};
std::vector<Span> entries(const std::string& arc) {
  std::vector<Span> out;
  size_t at = 0;
  while (at + 41 <= arc.size()) {
    const size_t n = static_cast<uint8_t>(arc[at + 6]) | (static_cast<size_t>(static_cast<uint8_t>(arc[at + 7])) << 8);
    if (n == 0) break;
    const size_t fixed = at + 8 + n;
    const size_t e = static_cast<uint8_t>(arc[fixed + 31]) | (static_cast<size_t>(static_cast<uint8_t>(arc[fixed + 32])) << 8);
    const size_t end = fixed + 33 + e + le32(arc, fixed + 10);
    out.push_back(Span{arc.substr(at + 8, n), at, end, le32(arc, fixed + 18)});
    at = end;
  }
  return out;
}

// Sets or clears a file's immutable flag; false where the file system or
// the process cannot.
bool setImmutable(const char* path, bool on) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Clears the flag again whatever the test's end.
struct Immutable {
  explicit Immutable(const char* p) : path(p), on(setImmutable(p, true)) {}
  ~Immutable() {
    if (on) setImmutable(path, false);
  }
  const char* path;
  bool on;
};

class ArchiveAndMarkerTest : public BkTest {
 protected:
  void SetUp() override {
    makeDataFolder();
    backedUp_ = snapshot(dir_.path());
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
    archive_ = readAll(kArchive);
    // The folder changed since.
    writeAll("vruser.dat", "converted user file");
    writeAll("VRCFG.DAT", "converted configuration");
    changed_ = snapshot(dir_.path());
  }

  // The marker of an interrupted restore of the archive, as the restore
  // writes it, with the lines given after its own.
  void writeMarker(const std::string& more) {
    const std::vector<Span> e = entries(archive_);
    ASSERT_FALSE(e.empty());
    ASSERT_EQ(e.front().name, "ARQ.TMP");
    char identity[64];
    std::snprintf(identity, sizeof identity, "identity %zu %08x\n", archive_.size(), e.front().crc);
    writeAll(kMarker, std::string("VRX restore marker 1\narchive backup\\VRBACK.arq\n") + identity + more);
  }

  // A folder's identity as the restore records it.
  static std::string folderId(const fs::path& p) {
    const std::string id = fileIdentityAt(AT_FDCWD, p.string());
    EXPECT_FALSE(id.empty()) << p;
    return id;
  }

  // As earlier builds recorded it: "<device> <inode>", here with a device
  // number the folder no longer has (a reboot or a remount gave it another).
  static std::string earlierFolderId(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return std::to_string(st.st_dev + 1) + " " + std::to_string(st.st_ino);
  }

  Snapshot backedUp_, changed_;
  std::string archive_;
};

// A real backup with the user file spliced out, or cut after a few entries
// (with a terminator), is refused before anything is replaced.
TEST_F(ArchiveAndMarkerTest, ARealArchiveLackingListedFilesIsRefusedBeforeAnyChange) {
  const std::vector<Span> e = entries(archive_);
  const std::string terminator = archive_.substr(e.back().end);
  ASSERT_EQ(terminator.size(), 41u);
  std::string spliced;
  for (const Span& s : e)
    if (s.name != "vruser.dat") spliced += archive_.substr(s.start, s.end - s.start);
  ASSERT_LT(spliced.size() + terminator.size(), archive_.size());
  ASSERT_GT(e.size(), 4u);
  const std::string cut = archive_.substr(0, e[3].end) + terminator;
  for (const std::string& arc : {spliced + terminator, cut}) {
    writeAll(kArchive, arc);
    ui_.boxes.clear();
    ui_.answerBox(IDOK);
    Restore r(nullptr);
    r.start();
    ASSERT_NE(r.existingHeader(), nullptr);
    EXPECT_FALSE(r.restore());
    EXPECT_EQ(snapshot(dir_.path()), changed_);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].text.find("of the files its list names"), std::string::npos) << ui_.boxes[0].text;
    EXPECT_FALSE(fs::exists(kMarker));
  }
}

// Reading an archive never writes it: an immutable archive is described and
// restored; an empty one stays where it is, empty.
TEST_F(ArchiveAndMarkerTest, AReadOnlyArchiveRestoresAndAnEmptyOneIsNotRemovedByReadingIt) {
  {
    Immutable locked(kArchive);
    if (!locked.on) VR_CANNOT_RUN("the immutable flag cannot be set here");
    std::string error;
    EXPECT_NE(BackupRestore::getBackupInfo(kBase + std::string(".arq"), &error), nullptr) << error;
    HeadlessView view;
    Restore r(&view);
    r.start();
    ASSERT_NE(r.existingHeader(), nullptr);
    ui_.answerBox(IDYES);  // the client folder outside
    EXPECT_TRUE(r.restore()) << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
    EXPECT_EQ(snapshot(dir_.path()), backedUp_);
  }
  EXPECT_EQ(readAll(kArchive), archive_);

  writeAll(kArchive, "");
  std::string error;
  EXPECT_EQ(BackupRestore::getBackupInfo(kBase + std::string(".arq"), &error), nullptr);
  {
    Restore r(nullptr);
    r.start();
    EXPECT_EQ(r.existingHeader(), nullptr);
  }
  ASSERT_TRUE(fs::exists(kArchive));
  EXPECT_EQ(fs::file_size(kArchive), 0u);
}

// Whatever else stands at the marker's name is no interrupted restore: a
// backup goes ahead beside it, a restore refuses to replace it, and it is
// left as it is.
TEST_F(ArchiveAndMarkerTest, AnythingButOurMarkerAtItsNameIsNoInterruptedRestore) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"empty", [] { writeAll(kMarker, ""); }, "an empty file"},
      {"garbage", [] { writeAll(kMarker, std::string("\x01\x02garbage\n", 10)); }, "not a restore marker"},
      {"a folder", [] { fs::create_directories(fs::path(kMarker) / "inside"); }, "a folder"},
      {"another archive's",
       [] { writeAll(kMarker, "VRX restore marker 1\narchive backup\\OTHER.arq\nidentity 1 0\n"); },
       "marker of another backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(kMarker);
    c.plant();
    const Snapshot planted = snapshot(dir_.path() / "backup");
    const BackupRestore::InterruptedRestore ir = BackupRestore::interruptedRestore(kBase, true);
    EXPECT_EQ(ir.state, BackupRestore::MarkerState::kForeign);
    EXPECT_NE(ir.foreign.find(c.why), std::string::npos) << ir.foreign;
    EXPECT_FALSE(BackupRestore::restoreInterrupted(kBase));
    ui_.boxes.clear();
    ui_.answerBox(IDOK);
    {
      Restore r(nullptr);
      r.start();
      EXPECT_FALSE(r.restore());
    }
    EXPECT_EQ(snapshot(dir_.path()), changed_);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].text.find("in the place of the restore's own marker"), std::string::npos)
        << ui_.boxes[0].text;
    {
      Backup b(nullptr);
      b.start();
      EXPECT_TRUE(b.backup(false));
    }
    EXPECT_EQ(snapshot(dir_.path() / "backup").count("VRBACK.rst"), planted.count("VRBACK.rst"));
    if (planted.count("VRBACK.rst")) {
      EXPECT_EQ(readAll(kMarker), planted.at("VRBACK.rst").bytes);
    }
    EXPECT_EQ(fs::is_directory(kMarker), std::string(c.what) == "a folder");
    BackupRestore::removeLeftovers(kBase);
    EXPECT_TRUE(fs::exists(kMarker));
    fs::remove_all("backup/VRBACK.bak");
    writeAll(kArchive, archive_);
  }
}

// A marker this user cannot read (another user's, or one the disk cannot
// give back) may be an interrupted restore's: no backup replaces the archive
// that would finish it, no restore goes ahead, and it is left as it is.
TEST_F(ArchiveAndMarkerTest, AMarkerThatCannotBeReadStopsBackupAndRestore) {
  writeMarker("");
  const std::string marker = readAll(kMarker);
  ASSERT_EQ(::chmod(kMarker, 0), 0);
  const bool root = ::geteuid() == 0;
  // The other user may change every folder and file the backup touches,
  // not read the marker.
  auto own = [&](uid_t who) {
    for (const fs::path& top : {dir_.path(), drive_.path(), config_->path()}) {
      ASSERT_EQ(::chown(top.c_str(), who, who), 0);
      for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.path().filename() != "VRBACK.rst") ASSERT_EQ(::lchown(e.path().c_str(), who, who), 0);
    }
  };
  if (root) own(65534);
  if (HasFatalFailure()) return;
  const Snapshot before = snapshot(dir_.path());
  ui_.answerBox(IDOK);
  ui_.answerBox(IDOK);
  const int failed = runAsNobody([&] {
    const BackupRestore::InterruptedRestore ir = BackupRestore::interruptedRestore(kBase, true);
    if (ir.state != BackupRestore::MarkerState::kUnreadable || ir.foreign != "it cannot be read") return 1;
    {
      Backup b(nullptr);
      b.start();
      if (b.backup(false)) return 2;
    }
    {
      Restore r(nullptr);
      r.start();
      if (r.restore()) return 3;
    }
    return 0;
  });
  if (root) own(0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(snapshot(dir_.path()), before);
  ASSERT_EQ(::chmod(kMarker, 0644), 0);
  EXPECT_EQ(readAll(kMarker), marker);
  EXPECT_EQ(readAll(kArchive), archive_);
}

// This program's marker saved again by an editor (a byte-order mark, CR LF
// line ends, blanks around its lines, an empty last line) is still the
// marker of the interrupted restore: no backup replaces the archive and the
// restore finishes it. Something that names this archive in another form
// (its first line changed) may be that marker changed: taken as one that
// cannot be read, it stops backup and restore and is left as it is. Put
// back in this program's form, the restore finishes it.
TEST_F(ArchiveAndMarkerTest, AnEditedMarkerOfThisArchiveStopsBackupAndRestore) {
  writeMarker("");
  const std::string marker = readAll(kMarker);
  auto crlf = [](std::string t) {
    std::string out;
    for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
    BackupRestore::MarkerState state;
    bool finish;  // the restore is run (each case's refusals are cheap; a restore is not)
  } cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF" + marker, BackupRestore::MarkerState::kOurs, false},
      {"CR LF", crlf(marker), BackupRestore::MarkerState::kOurs, false},
      {"all three and blank lines", "\xEF\xBB\xBF  " + crlf(marker) + " \r\n\r\n", BackupRestore::MarkerState::kOurs,
       true},
      {"blanks around each line",
       "VRX restore marker 1 \n\tarchive backup\\VRBACK.arq\n" + marker.substr(marker.find("identity")),
       BackupRestore::MarkerState::kOurs, false},
      {"first line changed", "VRX restore marker 2\n" + marker.substr(marker.find('\n') + 1),
       BackupRestore::MarkerState::kUnreadable, true},
      {"the archive named in a note", "restore of vrback.arq not finished\n", BackupRestore::MarkerState::kUnreadable,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll(kMarker, c.bytes);
    const BackupRestore::InterruptedRestore ir = BackupRestore::interruptedRestore(kBase, true);
    EXPECT_EQ(ir.state, c.state) << ir.foreign;
    if (c.state == BackupRestore::MarkerState::kOurs) EXPECT_EQ(ir.archive, BackupRestore::MarkedArchive::kWhole);
    {
      Backup b(nullptr);
      b.start();
      ui_.answerBox(IDOK);
      EXPECT_FALSE(b.backup(false));
    }
    EXPECT_EQ(readAll(kArchive), archive_);
    if (c.state == BackupRestore::MarkerState::kUnreadable && c.finish) {
      ui_.boxes.clear();
      ui_.answerBox(IDOK);
      {
        Restore r(nullptr);
        r.start();
        EXPECT_FALSE(r.restore());
      }
      ASSERT_FALSE(ui_.boxes.empty());
      EXPECT_NE(ui_.boxes.back().text.find("names the backup 'backup\\VRBACK.arq'"), std::string::npos)
          << ui_.boxes.back().text;
      EXPECT_EQ(readAll(kMarker), c.bytes);
      // Put back in this program's form.
      writeAll(kMarker, marker);
    }
    if (!c.finish) continue;
    {
      Restore r(nullptr);
      r.start();
      ui_.answerBox(IDYES);  // the client folder outside
      EXPECT_TRUE(r.restore()) << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
    }
    EXPECT_FALSE(fs::exists(kMarker));
    EXPECT_EQ(snapshot(dir_.path()), backedUp_);
    if (HasFatalFailure()) return;
    writeMarker("");
  }
}

// The staging folders an interrupted restore's marker names stay until the
// restore that finishes it is complete, and then only the folder it made
// (the same folder, not one of its name) goes, whatever device number its
// file system has now.
TEST_F(ArchiveAndMarkerTest, StagingFoldersGoOnlyOnceTheRestoreIsFinishedAndOnlyTheRestoresOwn) {
  writeAll("backup/RSTq7Z0aB/GL/CL1/K5LOG.DAT", "staged");
  writeAll("backup/RSTold001/x.dat", "staged");
  writeAll("backup/RST2024Q1/x.dat", "the firm's");
  writeAll("backup/RSTabc123/x.dat", "the firm's");
  writeAll("backup/RSTnew001/x.dat", "the firm's");
  writeMarker("staging backup\\RSTq7Z0aB " + folderId("backup/RSTq7Z0aB") + "\nstaging backup\\RSTold001 " +
              earlierFolderId("backup/RSTold001") +
              "\nstaging backup\\RST2024Q1\nstaging backup\\RSTabc123 1 2\nstaging backup\\RSTnew001 " +
              folderId("backup/RST2024Q1") + "\n");
  EXPECT_TRUE(BackupRestore::restoreInterrupted(kBase));
  const BackupRestore::InterruptedRestore ir = BackupRestore::interruptedRestore(kBase, true);
  EXPECT_EQ(ir.state, BackupRestore::MarkerState::kOurs);
  EXPECT_EQ(ir.archive, BackupRestore::MarkedArchive::kWhole) << ir.damage;
  // The start, before anything is asked.
  BackupRestore::removeLeftovers(kBase);
  EXPECT_EQ(readAll("backup/RSTq7Z0aB/GL/CL1/K5LOG.DAT"), "staged");
  // The interrupted restore is not finished (No): everything stays.
  {
    Backup b(nullptr);
    b.start();
    ui_.answerBox(IDOK);
    EXPECT_FALSE(b.backup(false));
  }
  EXPECT_EQ(readAll(kArchive), archive_);
  EXPECT_TRUE(fs::exists("backup/RSTq7Z0aB"));
  // Finished.
  {
    Restore r(nullptr);
    r.start();
    ui_.answerBox(IDYES);  // the client folder outside
    EXPECT_TRUE(r.restore()) << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
  }
  EXPECT_EQ(snapshot(dir_.path()), backedUp_);
  EXPECT_FALSE(fs::exists(kMarker));
  EXPECT_FALSE(fs::exists("backup/RSTq7Z0aB"));
  EXPECT_FALSE(fs::exists("backup/RSTold001"));
  EXPECT_EQ(readAll("backup/RST2024Q1/x.dat"), "the firm's");
  EXPECT_EQ(readAll("backup/RSTabc123/x.dat"), "the firm's");
  EXPECT_EQ(readAll("backup/RSTnew001/x.dat"), "the firm's");
}

// An interrupted restore whose archive is gone, cut, damaged or another
// file says which, and that the folder is partly restored; one whose
// archive is read-only finishes.
TEST_F(ArchiveAndMarkerTest, AnInterruptedRestoreSaysWhenItsArchiveCannotFinishIt) {
  writeMarker("");
  std::string flipped = archive_;
  flipped[flipped.size() / 2] ^= 0x20;
  struct Case {
    const char* what;
    std::function<void()> prepare;
    BackupRestore::MarkedArchive state;
  };
  const std::vector<Case> cases = {
      {"removed", [] { fs::remove(kArchive); }, BackupRestore::MarkedArchive::kMissing},
      {"cut", [&] { writeAll(kArchive, archive_.substr(0, archive_.size() / 2)); },
       BackupRestore::MarkedArchive::kDamaged},
      {"damaged", [&] { writeAll(kArchive, flipped); }, BackupRestore::MarkedArchive::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    const BackupRestore::InterruptedRestore ir = BackupRestore::interruptedRestore(kBase, true);
    EXPECT_EQ(ir.state, BackupRestore::MarkerState::kOurs);
    EXPECT_EQ(ir.archive, c.state);
    if (c.state == BackupRestore::MarkedArchive::kDamaged) EXPECT_FALSE(ir.damage.empty());
  }
  // Damaged data the description does not show: the restore finds it and
  // says the folder is still partly restored, never that every file is as
  // it was.
  ui_.boxes.clear();
  ui_.answerBox(IDOK);
  {
    Restore r(nullptr);
    r.start();
    ASSERT_NE(r.existingHeader(), nullptr);
    EXPECT_FALSE(r.restore());
  }
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find("is damaged"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_NE(ui_.boxes[0].text.find("still partly restored"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_NE(ui_.boxes[0].text.find("your own backup"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_EQ(ui_.boxes[0].text.find("every file is as it was"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_TRUE(fs::exists(kMarker));

  // Put back, read-only: whole, and the restore finishes.
  writeAll(kArchive, archive_);
  Immutable locked(kArchive);
  if (!locked.on) VR_CANNOT_RUN("the immutable flag cannot be set here");
  EXPECT_EQ(BackupRestore::interruptedRestore(kBase, true).archive, BackupRestore::MarkedArchive::kWhole);
  Restore r(nullptr);
  r.start();
  ui_.answerBox(IDYES);  // the client folder outside
  EXPECT_TRUE(r.restore()) << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
  EXPECT_EQ(snapshot(dir_.path()), backedUp_);
  EXPECT_FALSE(fs::exists(kMarker));
}

}  // namespace
}  // namespace vr::test
