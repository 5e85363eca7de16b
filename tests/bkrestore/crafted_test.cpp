// Archives written byte by byte: whatever names they hold, a restore writes
// nothing outside the data folder except a ledger client's files that the
// user accepted, into a client folder both the archive's header and the
// present client list name.
#include <algorithm>
#include <filesystem>

#include "core/arq/arqcoder.h"
#include "core/arq/arqengine.h"
#include "bkfixture.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One entry in the archive's header layout: the data as stored, its CRC
// always right; by default a stored (method 1) plain file.
struct Member {
  std::string name;
  std::string data;
  uint32_t method = 1;
  uint32_t mode = 0100644;
  uint32_t flags = 0;
  int64_t unpacked = -1;  // the data's size unless given
};

std::string entry(const Member& m) {
  std::string s;
  s.append("\x67\x57\x04\x01\x31\x12", 6);
  put16(s, static_cast<uint32_t>(m.name.size()));
  s += m.name;
  put32(s, 1767323045);  // mtime
  put16(s, m.mode);
  put16(s, 0);
  put16(s, 0);
  put32(s, static_cast<uint32_t>(m.data.size()));
  put32(s, static_cast<uint32_t>(m.unpacked < 0 ? static_cast<int64_t>(m.data.size()) : m.unpacked));
  put32(s, arqCrc32(0, m.data.data(), m.data.size()));
  s += static_cast<char>(m.method);
  s += '\x10';
  s += static_cast<char>(m.flags);
  s += '\0';
  s.append(5, '\0');
  put16(s, 0);
  return s + m.data;
}

std::string entry(const std::string& name, const std::string& data) { return entry(Member{name, data}); }

// A -lh4- stream of the bytes.
std::string packed(const std::string& bytes) {
  const std::vector<uint8_t> p = arq::lh4Compress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return std::string(p.begin(), p.end());
}

std::string terminator() {
  std::string s;
  s.append("\x67\x57\x04\x01\x31\x12", 6);
  s.append(35, '\0');
  return s;
}

std::string headerMember(const std::vector<std::string>& folders) {
  ARQMetaData h;
  h.progVers(0, "VRXV15");
  h.progVers(4, "VRXV15");
  for (size_t i = 0; i < folders.size(); ++i) {
    h.clientNumbers[i] = static_cast<uint32_t>(i + 1);
    h.clientNames[i] = "Client";
    h.clientFolders[i] = folders[i];
  }
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  ar.WriteObject(&h);
  return std::string(buffer.begin(), buffer.end());
}

// A header member that lists files after the header object: the tag, the
// count and the names, as the backup writes them; count given: that count
// declared whatever the names.
std::string listedHeaderMember(const std::vector<std::string>& names, const std::string& tag = "VRXFILES",
                               int64_t count = -1) {
  ARQMetaData h;
  h.progVers(0, "VRXV15");
  h.progVers(4, "VRXV15");
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  ar.WriteObject(&h);
  ar.Write(tag.data(), tag.size());
  ar.WriteCount(static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(names.size()) : count));
  for (const std::string& n : names) ar << n;
  return std::string(buffer.begin(), buffer.end());
}

// A restore whose archive must list its files (the conversion's).
class ListedRestore : public Restore {
 public:
  explicit ListedRestore(BackupView* view) : Restore(view) { requireFileList_ = true; }
};

class CraftedArchiveTest : public BkTest {
 protected:
  void SetUp() override {
    fs::create_directories("backup");
    fs::create_directories(drive_.path() / "GL/CL1");
    fs::create_directories(drive_.path() / "GL/CL3");
    fs::create_directories(drive_.path() / "GL/OTHER");
    writeAll(drive_.path() / "GL/CL1/K5LOG.DAT", "log");
    writeAll(drive_.path() / "GL/CL3/K5LOG.DAT", "log");
    // CL1 is in the present list; CL3 only in the archive's header.
    writeClients({{"One", "G:\\GL\\CL1\\"}});
  }

  // Every file below root, outside the data folder too.
  static std::set<std::string> files(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    return out;
  }
};

TEST_F(CraftedArchiveTest, OnlyAcceptedBareClientFilesLeaveTheDataFolder) {
  std::string arc = entry("ARQ.TMP", headerMember({"G:\\GL\\CL1\\", "G:\\GL\\CL3\\"}));
  arc += entry("inside.dat", "in");
  arc += entry("G:\\GL\\CL1\\K5MSTR.DAT", "accepted");
  arc += entry("G:\\GL\\CL1\\SUB\\K5MSTR.DAT", "below a client folder");
  arc += entry("G:\\GL\\CL3\\K5MSTR.DAT", "header folder not in the list");
  arc += entry("G:\\GL\\OTHER\\K5MSTR.DAT", "not a client folder");
  arc += entry("\\GL\\CL1\\K5MSTR.DAT", "no drive");
  arc += entry("G:\\GL\\CL1\\.\\K5TRANS.DAT", "dot component");
  arc += terminator();
  writeAll("backup/VRBACK.arq", arc);
  const auto driveBefore = files(drive_.path());

  ui_.answerBox(IDYES);  // the one question
  ui_.answerBox(IDOK);   // the closing list
  HeadlessView view;
  Restore r(&view);
  r.start();
  EXPECT_TRUE(r.restore());
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_NE(ui_.boxes[0].text.find("G:\\GL\\CL1\\"), std::string::npos);
  EXPECT_EQ(ui_.boxes[0].text.find("CL3"), std::string::npos);

  EXPECT_EQ(readAll("inside.dat"), "in");
  EXPECT_EQ(readAll(drive_.path() / "GL/CL1/K5MSTR.DAT"), "accepted");
  auto driveAfter = files(drive_.path());
  driveAfter.erase("GL/CL1/K5MSTR.DAT");
  EXPECT_EQ(driveAfter, driveBefore);
  // Nothing in the data folder for the refused ones either.
  EXPECT_FALSE(fs::exists("GL"));
  EXPECT_FALSE(fs::exists("SUB"));
  const std::vector<std::string> refused = {"G:\\GL\\CL1\\SUB\\K5MSTR.DAT", "G:\\GL\\CL3\\K5MSTR.DAT",
                                            "G:\\GL\\OTHER\\K5MSTR.DAT", "\\GL\\CL1\\K5MSTR.DAT",
                                            "G:\\GL\\CL1\\.\\K5TRANS.DAT"};
  for (const auto& n : refused) {
    EXPECT_NE(ui_.boxes[1].text.find(n), std::string::npos) << n;
    EXPECT_NE(std::find(r.notRestored().begin(), r.notRestored().end(), n), r.notRestored().end()) << n;
  }
}

TEST_F(CraftedArchiveTest, DotDotNamesAreRefusedAndNothingLandsOutside) {
  std::string arc = entry("ARQ.TMP", headerMember({"G:\\GL\\CL1\\"}));
  arc += entry("ok.dat", "ok");
  arc += entry("..\\escaped.dat", "up one");
  arc += entry("CL2\\..\\..\\escaped2.dat", "up two");
  arc += entry("G:\\GL\\CL1\\..\\escaped3.dat", "through a client folder");
  arc += terminator();
  writeAll("backup/VRBACK.arq", arc);
  const fs::path parent = dir_.path().parent_path();
  const auto driveBefore = files(drive_.path());

  ui_.answerReport(IDIGNORE);  // the restore error report
  ui_.answerBox(IDOK);         // the engine error message
  ui_.answerBox(IDOK);         // the list of files left out
  HeadlessView view;
  Restore r(&view);
  r.start();
  EXPECT_FALSE(r.restore());
  // Refused before anything changed: one message in plain words, no error
  // report.
  EXPECT_TRUE(ui_.reports.empty());
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_NE(ui_.boxes[0].text.find("The backup 'backup\\VRBACK.arq' is damaged:\n'..\\escaped.dat' would be "
                                   "restored outside the data folder.\nNothing was restored"),
            std::string::npos)
      << ui_.boxes[0].text;
  for (const auto& f : files(parent)) EXPECT_EQ(f.find("escaped"), std::string::npos) << f;
  EXPECT_EQ(files(drive_.path()), driveBefore);
  EXPECT_FALSE(fs::exists(drive_.path() / "GL/escaped3.dat"));
}

TEST_F(CraftedArchiveTest, ADamagedArchiveStopsBeforeItsFirstFile) {
  std::string arc = entry("ARQ.TMP", headerMember({}));
  arc += entry("first.dat", "first");
  std::string bad = entry("second.dat", "second");
  bad.back() ^= 0x01;  // a data byte no longer matches its CRC
  arc += bad + terminator();
  writeAll("backup/VRBACK.arq", arc);
  ui_.answerReport(IDIGNORE);
  ui_.answerBox(IDOK);
  HeadlessView view;
  Restore r(&view);
  r.start();
  EXPECT_FALSE(r.restore());
  EXPECT_FALSE(fs::exists("first.dat"));
  EXPECT_TRUE(ui_.reports.empty());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text,
            "The backup 'backup\\VRBACK.arq' is damaged:\nCRC-32 error.\n'second.dat': its data do not match their "
            "checksum.\nNothing was restored: every "
            "file is as it was.");

  // Cut short: no terminator after the last entry.
  writeAll("backup/VRBACK.arq", entry("ARQ.TMP", headerMember({})) + entry("first.dat", "first"));
  ui_.answerReport(IDIGNORE);
  ui_.answerBox(IDOK);
  Restore again(nullptr);
  again.start();
  ASSERT_NE(again.existingHeader(), nullptr);  // the header shows
  EXPECT_FALSE(again.restore());
  EXPECT_FALSE(fs::exists("first.dat"));
  EXPECT_TRUE(ui_.reports.empty());
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[1].text.rfind("The backup 'backup\\VRBACK.arq' is damaged:\n", 0), 0u) << ui_.boxes[1].text;
  EXPECT_NE(ui_.boxes[1].text.find("Nothing was restored: every file is as it was."), std::string::npos);
}

TEST_F(CraftedArchiveTest, AnArchiveWithoutItsHeaderMemberCountsAsNoArchive) {
  writeAll("backup/VRBACK.arq", entry("first.dat", "first") + terminator());
  HeadlessView view;
  Restore r(&view);
  r.start();
  EXPECT_EQ(r.existingHeader(), nullptr);
  EXPECT_FALSE(view.okEnabled);
  EXPECT_FALSE(fs::exists("ARQ.TMP"));
}

// A header member that claims more bytes than a description ever takes is
// named as a damaged description with its claim, never as memory the
// program lacked; one just inside the most that is read is read.
TEST_F(CraftedArchiveTest, AHeaderMemberClaimingTooMuchIsCalledDamaged) {
  const std::string member = headerMember({});
  struct Case {
    uint32_t claimed;
    bool readable;
  };
  for (const Case& c : {Case{(64u << 20) + 1, false}, Case{0xFFFFFFFFu, false},
                        Case{static_cast<uint32_t>(member.size()), true}}) {
    SCOPED_TRACE(c.claimed);
    Member m{"ARQ.TMP", packed(member), 2};
    m.unpacked = c.claimed;
    writeAll("backup/VRBACK.arq", entry(m) + entry("first.dat", "first") + terminator());
    std::string error;
    const auto header = BackupRestore::getBackupInfo("backup\\VRBACK.arq", &error);
    EXPECT_EQ(header != nullptr, c.readable) << error;
    if (c.readable) continue;
    EXPECT_EQ(error.find("memory"), std::string::npos) << error;
    EXPECT_NE(error.find("\"ARQ.TMP\""), std::string::npos) << error;
    EXPECT_NE(error.find(std::to_string(c.claimed) + " bytes"), std::string::npos) << error;
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  }
}

// Archives whose checksums all hold but which cannot be restored whole:
// each is refused in the pass that reads every entry, before the first file
// is replaced, with its reason; the data folder and the archive stay as
// they were.
TEST_F(CraftedArchiveTest, AnArchiveThatCannotBeRestoredWholeChangesNothingAndSaysWhy) {
  const std::string text = records(20000, 3);
  struct Case {
    const char* what;
    std::vector<Member> members;         // between "first.dat" and "last.dat"
    std::function<void()> prepare;        // the data folder's part
    std::string reason;                   // in the report and the message
  };
  const std::vector<Case> cases = {
      {"a name leading out", {{"..\\escaped.dat", "up"}}, {}, "'..\\escaped.dat' would be restored outside"},
      {"a name leading out below a folder", {{"SUB\\..\\..\\escaped.dat", "up"}}, {}, "outside the data folder"},
      {"a link on the way",
       {{"LINKED\\x.dat", "through"}},
       [&] { fs::create_directory_symlink(drive_.path() / "GL", "LINKED"); },
       "through the symbolic link 'LINKED'"},
      {"a link in the file's place",
       {{"pointer.dat", "over"}},
       [&] { fs::create_symlink(drive_.path() / "GL/CL1/K5LOG.DAT", "pointer.dat"); },
       "symbolic link 'pointer.dat'"},
      {"a file where a folder must be",
       {{"PLAIN\\x.dat", "below"}},
       [] { writeAll("PLAIN", "a file"); },
       "needs a folder where the file 'PLAIN' is"},
      {"a folder where the file must be",
       {{"FOLDER.DAT", "over"}},
       [] { fs::create_directories("FOLDER.DAT/inner"); },
       "would replace 'FOLDER.DAT', which is not a file"},
      {"the archive itself", {{"backup\\VRBACK.arq", "replaced"}}, {}, "would replace the backup being restored"},
      {"the archive itself, in other letters",
       {{"BACKUP\\vrback.ARQ", "replaced"}},
       {},
       "would replace the backup being restored"},
      {"one name twice", {{"twice.dat", "one"}, {"twice.dat", "two"}}, {}, "'twice.dat' is in the backup more than once"},
      {"one place twice", {{"twice.dat", "one"}, {"TWICE.DAT", "two"}}, {}, "'TWICE.DAT' is in the backup more than once"},
      {"the header member twice", {{"ARQ.TMP", "again"}}, {}, "'ARQ.TMP' is in the backup more than once"},
      {"a folder entry", {{"made.dir", "", 1, 040755}}, {}, "'made.dir' is not a file"},
      {"a link entry", {{"made.lnk", "target", 1, 0120777}}, {}, "'made.lnk' is not a file"},
      {"a stored entry declaring more", {{"short.dat", "12345", 1, 0100644, 0, 6}}, {}, "declared size"},
      {"a stored entry declaring less", {{"short.dat", "12345", 1, 0100644, 0, 4}}, {}, "declared size"},
      {"a packed entry declaring more",
       {{"packed.dat", packed(text), 2, 0100644, 0, static_cast<int64_t>(text.size()) + 1}},
       {},
       "declared size"},
      {"a packed entry declaring less",
       {{"packed.dat", packed(text), 2, 0100644, 0, static_cast<int64_t>(text.size()) - 100}},
       {},
       "declared size"},
      {"an unknown method", {{"method.dat", "data", 3}}, {}, "cannot read"},
      {"an enciphered entry", {{"secret.dat", "data", 1, 0100644, 4}}, {}, "File is encrypted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    fs::create_directories("backup");
    writeAll("first.dat", "old first");
    writeAll("last.dat", "old last");
    if (c.prepare) c.prepare();
    std::string arc = entry("ARQ.TMP", headerMember({}));
    arc += entry("first.dat", "new first");
    for (const Member& m : c.members) arc += entry(m);
    arc += entry("last.dat", "new last") + terminator();
    writeAll("backup/VRBACK.arq", arc);
    const Snapshot before = snapshot(dir_.path());
    const auto driveBefore = files(drive_.path());

    ui_.reports.clear();
    ui_.boxes.clear();
    ui_.answerReport(IDIGNORE);  // the restore error report
    ui_.answerBox(IDOK);         // the compression utility's message
    HeadlessView view;
    Restore r(&view);
    r.start();
    ASSERT_NE(r.existingHeader(), nullptr);
    EXPECT_FALSE(r.restore());
    EXPECT_EQ(snapshot(dir_.path()), before);
    EXPECT_EQ(readAll("backup/VRBACK.arq"), arc);
    EXPECT_EQ(files(drive_.path()), driveBefore);
    EXPECT_FALSE(fs::exists("ARQ.TMP"));
    // Nothing changed: one message in plain words, no error report, no
    // advice to try again (a second run meets the same archive).
    EXPECT_TRUE(ui_.reports.empty());
    EXPECT_EQ(ui_.boxes.size(), 1u);
    if (ui_.boxes.size() != 1) continue;
    const std::string& t = ui_.boxes[0].text;
    EXPECT_EQ(t.rfind("The backup 'backup\\VRBACK.arq' ", 0), 0u) << t;
    EXPECT_NE(t.find(c.reason), std::string::npos) << t;
    EXPECT_NE(t.find("Nothing was restored: every file is as it was."), std::string::npos) << t;
    EXPECT_EQ(t.find("Try to run the program again"), std::string::npos) << t;
    EXPECT_EQ(t.find("file name refused"), std::string::npos) << t;
  }
}

// A ledger client's file outside the data folder whose place is a link:
// refused before the question and before any file is replaced.
TEST_F(CraftedArchiveTest, AClientFileWhosePlaceIsALinkChangesNothing) {
  writeAll(drive_.path() / "GL/OTHER/K5MSTR.DAT", "not the client's");
  fs::create_symlink(drive_.path() / "GL/OTHER/K5MSTR.DAT", drive_.path() / "GL/CL1/K5MSTR.DAT");
  writeAll("inside.dat", "old");
  std::string arc = entry("ARQ.TMP", headerMember({"G:\\GL\\CL1\\"}));
  arc += entry("inside.dat", "new");
  arc += entry("G:\\GL\\CL1\\K5MSTR.DAT", "through the link") + terminator();
  writeAll("backup/VRBACK.arq", arc);
  ui_.answerReport(IDIGNORE);
  ui_.answerBox(IDOK);
  Restore r(nullptr);
  r.start();
  EXPECT_FALSE(r.restore());
  EXPECT_EQ(readAll("inside.dat"), "old");
  EXPECT_EQ(readAll(drive_.path() / "GL/OTHER/K5MSTR.DAT"), "not the client's");
  ASSERT_EQ(ui_.boxes.size(), 1u);  // no question about the client folder
  EXPECT_NE(ui_.boxes[0].text.find("would replace something that is not a file"), std::string::npos)
      << ui_.boxes[0].text;
}

// The same archive without its fault restores: the checks refuse only what
// is wrong (a sound packed entry, names that differ only below a folder).
TEST_F(CraftedArchiveTest, ASoundCraftedArchiveStillRestores) {
  const std::string text = records(20000, 3);
  writeAll("first.dat", "old first");
  std::string arc = entry("ARQ.TMP", headerMember({}));
  arc += entry("first.dat", "new first");
  arc += entry(Member{"packed.dat", packed(text), 2, 0100644, 0, static_cast<int64_t>(text.size())});
  arc += entry("SUB\\first.dat", "below");
  arc += entry("empty.dat", "") + terminator();
  writeAll("backup/VRBACK.arq", arc);
  Restore r(nullptr);
  r.start();
  EXPECT_TRUE(r.restore());
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_EQ(readAll("first.dat"), "new first");
  EXPECT_EQ(readAll("packed.dat"), text);
  EXPECT_EQ(readAll("SUB/first.dat"), "below");
  EXPECT_TRUE(fs::exists("empty.dat"));
}

// The archive holds exactly what its list names, both ways, or it is
// refused before anything is replaced: an entry the list lacks, a listed
// file the archive lacks (spliced out, or cut off behind a terminator), a
// list cut short or behind a damaged tag, and, where the archive must carry
// a list, none at all.
TEST_F(CraftedArchiveTest, AnArchiveIsRestoredOnlyWhenItHoldsExactlyWhatItsListNames) {
  const std::vector<std::string> all = {"ARQ.TMP", "first.dat", "second.dat", "third.dat"};
  const std::string body = entry("first.dat", "new first") + entry("second.dat", "new second");
  struct Case {
    const char* what;
    std::string archive;
    bool listRequired;
    std::string reason;  // in the box
  };
  const std::vector<Case> cases = {
      {"a listed file missing", entry("ARQ.TMP", listedHeaderMember(all)) + body + terminator(), false,
       "1 of the files its list names is not in it:\n'third.dat'"},
      {"cut after an entry, with a terminator",
       entry("ARQ.TMP", listedHeaderMember(all)) + entry("first.dat", "new first") + terminator(), false,
       "2 of the files its list names are not in it:\n'second.dat'\n'third.dat'"},
      {"an entry not on the list",
       entry("ARQ.TMP", listedHeaderMember({"ARQ.TMP", "first.dat", "second.dat"})) + body +
           entry("zzextra.dat", "extra") + terminator(),
       false, "'zzextra.dat' is not a file this backup wrote."},
      {"a damaged list tag", entry("ARQ.TMP", listedHeaderMember({"ARQ.TMP", "first.dat"}, "VRXFILEZ")) + body +
                                 entry("zzextra.dat", "extra") + terminator(),
       false, "cannot be read"},
      {"a list cut short", entry("ARQ.TMP", listedHeaderMember({"ARQ.TMP", "first.dat"}, "VRXFILES", 3)) + body +
                               terminator(),
       false, "cannot be read"},
      {"no list where one is required", entry("ARQ.TMP", headerMember({})) + body + terminator(), true,
       "It does not carry the list of the files it holds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll("first.dat", "old first");
    writeAll("second.dat", "old second");
    fs::remove("zzextra.dat");
    writeAll("backup/VRBACK.arq", c.archive);
    ui_.boxes.clear();
    ui_.answerBox(IDOK);
    {
      std::unique_ptr<Restore> r =
          c.listRequired ? std::make_unique<ListedRestore>(nullptr) : std::make_unique<Restore>(nullptr);
      r->start();
      EXPECT_FALSE(r->restore());
    }
    EXPECT_EQ(readAll("first.dat"), "old first");
    EXPECT_EQ(readAll("second.dat"), "old second");
    EXPECT_FALSE(fs::exists("zzextra.dat"));
    EXPECT_FALSE(fs::exists("ARQ.TMP"));
    EXPECT_EQ(readAll("backup/VRBACK.arq"), c.archive);
    EXPECT_TRUE(ui_.reports.empty());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text.rfind("The backup 'backup\\VRBACK.arq' is damaged:\n", 0), 0u) << ui_.boxes[0].text;
    EXPECT_NE(ui_.boxes[0].text.find(c.reason), std::string::npos) << ui_.boxes[0].text;
    EXPECT_NE(ui_.boxes[0].text.find("Nothing was restored: every file is as it was."), std::string::npos);
  }
  // The same archive whole restores, also where the list is required.
  writeAll("backup/VRBACK.arq",
           entry("ARQ.TMP", listedHeaderMember({"ARQ.TMP", "first.dat", "SECOND.DAT"})) + body + terminator());
  ListedRestore r(nullptr);
  r.start();
  EXPECT_TRUE(r.restore());
  EXPECT_EQ(readAll("first.dat"), "new first");
  EXPECT_EQ(readAll("second.dat"), "new second");
}

}  // namespace
}  // namespace vr::test
