// The case-management catalogue "vlo3lst.dat": the default list, reading
// every field, the optional part, the instant-message record, damaged files,
// the area and file lookups and reloading after another writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vllayouts.h"
#include "casemgmt/vlsettings.h"
#include "data/vrctrec.h"
#include "data/vrfmtid.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

// The bytes of a list, laid out independently of the class under test.
struct ListBytes {
  std::vector<uint8_t> b;
  ListBytes& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  ListBytes& i32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  ListBytes& byte(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  ListBytes& area(const std::string& name, const std::string& title, const std::string& docs,
                  const std::vector<std::pair<std::string, int32_t>>& files) {
    str(name).str(title).str(docs).i32(static_cast<int32_t>(files.size()));
    for (const auto& [fname, flags] : files) str(fname).str(fname + " title").i32(flags);
    return *this;
  }
  // Fields 4 to 11.
  ListBytes& settings(char letter, int32_t decimals, const std::string& reserved = "") {
    return byte(static_cast<uint8_t>(letter))
        .i32(decimals)
        .str("Matter")
        .str("Attorney")
        .i32(1)
        .i32(1)
        .i32(777)
        .str(reserved);
  }
  // Fields 12 and 13.
  ListBytes& optional(int32_t kind, const std::string& link, int32_t option, int32_t w2, int32_t w3) {
    i32(kind);
    const size_t start = b.size();
    str(link).i32(option).i32(w2).i32(w3);
    b.resize(start + kVLOptionalBlockSize, 0);
    return *this;
  }
};

std::vector<std::pair<std::string, int32_t>> systemFiles(int count) {
  static const char* names[] = {"VLCLIENT", "VLJRNL",   "VLCAL",   "VLDOCMGT", "VLFEE",    "VLCOST",
                                "VLRELATE", "VLCALCOD", "VLEMPL",  "VLCAT",    "VLTCODE",  "VLTBCODE",
                                "VLLOC",    "VLMACRO",  "VLSECCAS", "VLRELLNK", "VLAUDIT", "VLEJOT"};
  std::vector<std::pair<std::string, int32_t>> files;
  for (int i = 0; i < count; ++i) files.emplace_back(i < 18 ? names[i] : "VLX" + std::to_string(i), 0x41 + i);
  return files;
}

// A complete version-15 list: the system area and a user area.
ListBytes fullList(const std::string& id = "VRXV15A", int systemCount = 18) {
  ListBytes l;
  l.str(id).i32(2);
  l.area("VLSYSTEM", "System Files", "VLSYSTEM\\DOCS\\", systemFiles(systemCount));
  l.area("LITIG", "Litigation", "LITIG\\DOCS\\", {{"VLCLAIMS", 0x12345678}, {"VLWITNES", 9}});
  l.settings('A', 3, "kept text");
  l.optional(2, "Books", 7, -1, 42);
  return l;
}

class VLFileListTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    vlSettings() = VLSettings();
  }
  void TearDown() override {
    setVLFileList(nullptr);
    ClientIdObject::setStaticVars(0, 0);  // as before any settings were published
    vlSettings() = VLSettings();
    CtFileTest::TearDown();
  }
  static void put(const std::vector<uint8_t>& bytes, const char* name = "vlo3lst.dat") {
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<uint8_t> bytesOf(const char* name = "vlo3lst.dat") {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// A missing and an empty file both become the default list, written at once,
// with the system folder made.
TEST_F(VLFileListTest, MissingOrEmptyFileGetsTheDefaultList) {
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty file" : "missing file");
    std::filesystem::remove("vlo3lst.dat");
    std::filesystem::remove_all("VLSYSTEM");
    if (empty) put({});
    {
      VLFileListObj list;
      EXPECT_TRUE(list.isValid());
      EXPECT_FALSE(list.upgradePending());
      EXPECT_EQ(list.versionId(), "VRXV15A");
      ASSERT_EQ(list.aopCount(), 1);
      EXPECT_EQ(list.aopName(0), "VLSYSTEM");
      EXPECT_EQ(list.aop(0)->title, "System Files");
      EXPECT_EQ(list.aop(0)->docFolder, "VLSYSTEM\\DOCS\\");
      ASSERT_EQ(list.aopFileCnt(0), 18);
      EXPECT_EQ(list.aopFileName(0, 0), "VLCLIENT");
      EXPECT_EQ(list.aopFile(0, 0)->flags, 67);
      EXPECT_EQ(list.aopFileTitle(0, 15), "Rel. Party Category");
      EXPECT_EQ(list.aopFile(0, 8)->flags, 3273);
      EXPECT_EQ(list.aopFileName(0, 17), "VLEJOT");
      EXPECT_EQ(list.aopFile(0, 17)->flags, 4289);
      EXPECT_EQ(list.formatLetter(), 'N');
      EXPECT_EQ(list.decimals(), 2);
      EXPECT_EQ(list.clientLabel(), "Client");
      EXPECT_EQ(list.timekeeperLabel(), "Timekeeper");
      EXPECT_EQ(list.maxHistorySize(), 5242880);
      EXPECT_EQ(list.optionWord(), 1);
    }
    EXPECT_TRUE(std::filesystem::is_directory("VLSYSTEM"));
    // What was written reads back as the same list.
    const std::vector<uint8_t> written = bytesOf();
    ASSERT_GT(written.size(), 400u);
    VLFileListObj again;
    EXPECT_TRUE(again.isValid());
    EXPECT_EQ(again.aopFileCnt(0), 18);
    EXPECT_EQ(again.optionWord(), 1);
    EXPECT_EQ(bytesOf(), written);
  }
  EXPECT_TRUE(ui_.reports.empty());
}

// Every field is read, and writing the list back gives the same bytes: flag
// bits nobody interprets, the reserved text and the optional words survive.
TEST_F(VLFileListTest, ReadsEveryFieldAndWritesItBackUnchanged) {
  const ListBytes l = fullList();
  put(l.b);
  VLFileListObj list;
  ASSERT_TRUE(list.isValid());
  EXPECT_FALSE(list.upgradePending());
  ASSERT_EQ(list.aopCount(), 2);
  EXPECT_EQ(list.fileCount(), 20);
  EXPECT_EQ(list.startFilePos(0), 0);
  EXPECT_EQ(list.startFilePos(1), 18);
  EXPECT_EQ(list.startFilePos(2), 20);
  EXPECT_EQ(list.aopFileCnt(1), 2);
  EXPECT_EQ(list.aopName(1), "LITIG");
  EXPECT_EQ(list.aopFileName(1, 0), "VLCLAIMS");
  EXPECT_EQ(list.aopFileTitle(1, 1), "VLWITNES title");
  EXPECT_EQ(list.aopFile(1, 0)->flags, 0x12345678);
  EXPECT_EQ(list.formatLetter(), 'A');
  EXPECT_EQ(list.decimals(), 3);
  EXPECT_EQ(list.clientLabel(), "Matter");
  EXPECT_EQ(list.timekeeperLabel(), "Attorney");
  EXPECT_EQ(list.archiveDeleteSw(), 1);
  EXPECT_EQ(list.recordHistorySw(), 1);
  EXPECT_EQ(list.maxHistorySize(), 777);
  EXPECT_EQ(list.reservedText(), "kept text");
  EXPECT_EQ(list.linkKind(), 2);
  EXPECT_EQ(list.linkName(), "Books");
  EXPECT_EQ(list.optionWord(), 7);
  EXPECT_EQ(list.word2(), -1);
  EXPECT_EQ(list.word3(), 42);
  ASSERT_TRUE(list.writeLists());
  EXPECT_EQ(bytesOf(), l.b);
  EXPECT_TRUE(ui_.reports.empty());
}

// The ids: "VL14" is read and marks the upgrade; both version-15 ids are
// read as they are; any other id (case counts) gives an invalid, empty list
// without a report, and keeps the id for the status detection.
TEST_F(VLFileListTest, VersionIds) {
  const struct {
    const char* id;
    bool valid;
    bool pending;
  } cases[] = {
      {"VL14", true, true},     {"VRXV15", true, false}, {"VRXV15A", true, false},
      {"VRXV14", false, false}, {"vrxv15a", false, false}, {"VL12", false, false},
      {"vl14", false, false},   {"VL14b", false, false},  {"VRXV15AB", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    put(fullList(c.id).b);
    VLFileListObj list;
    EXPECT_EQ(list.versionId(), c.id);
    EXPECT_EQ(list.isValid(), c.valid);
    EXPECT_FALSE(list.isDamaged());
    EXPECT_EQ(VLFileListObj::versionOfId(c.id), !c.valid ? 0 : c.pending ? 14 : 15);
    if (!c.valid) {
      // A list not read whole is never written back.
      EXPECT_FALSE(list.updateVersion());
      EXPECT_FALSE(list.writeLists());
      EXPECT_EQ(list.versionId(), c.id);
      EXPECT_EQ(bytesOf(), fullList(c.id).b);
    }
    EXPECT_EQ(list.upgradePending(), c.pending);
    EXPECT_EQ(list.aopCount(), c.valid ? 2 : 0);
    EXPECT_EQ(list.fileCount(), c.valid ? 20 : 0);
    if (!c.valid) {
      EXPECT_EQ(list.formatLetter(), 0);
    }
  }
  EXPECT_TRUE(ui_.reports.empty());
}

// A system area without the instant-message file gets it at position 17 and
// the upgrade mark; the file on disk changes only with updateVersion. A file
// 17 of that name in other letters is the instant-message file: no second
// one is inserted and nothing later moves.
TEST_F(VLFileListTest, InstantMessageRecordIsInsertedAndStoredByUpdateVersion) {
  const struct {
    const char* what;
    int systemCount;
    const char* at17;  // name of file 17 written, or null
    int expectCount;
    bool inserted;
  } cases[] = {
      {"17 system files", 17, nullptr, 18, true},
      {"file 17 in small letters", 18, "vlejot", 18, false},
      {"file 17 another file", 18, "VLOTHER", 19, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ListBytes l;
    auto files = systemFiles(c.systemCount);
    if (c.at17 != nullptr) files[17].first = c.at17;
    l.str("VRXV15").i32(2).area("VLSYSTEM", "System Files", "VLSYSTEM\\DOCS\\", files);
    l.area("LITIG", "Litigation", "LITIG\\DOCS\\", {{"VLCLAIMS", 1}});
    l.settings('N', 2).optional(0, "", 1, 0, 0);
    put(l.b);
    const char* name17 = c.inserted ? "VLEJOT" : c.at17;
    {
      VLFileListObj list;
      ASSERT_TRUE(list.isValid());
      EXPECT_EQ(list.upgradePending(), c.inserted);
      ASSERT_EQ(list.aopFileCnt(0), c.expectCount);
      EXPECT_EQ(list.aopFileName(0, 17), name17);
      if (c.inserted) {
        EXPECT_EQ(list.aopFile(0, 17)->flags, 4289);
        EXPECT_EQ(list.aopFileTitle(0, 17), "eJot");
      }
      if (c.inserted && c.at17 != nullptr) {
        EXPECT_EQ(list.aopFileName(0, 18), c.at17);
      }
      // The user area's files follow the system area and stay its own.
      EXPECT_EQ(list.startFilePos(1), c.expectCount);
      EXPECT_EQ(list.aopFileName(1, 0), "VLCLAIMS");
      EXPECT_EQ(bytesOf(), l.b);
      ASSERT_TRUE(list.updateVersion());
      EXPECT_FALSE(list.upgradePending());
      EXPECT_EQ(list.versionId(), "VRXV15A");
    }
    VLFileListObj again;
    EXPECT_EQ(again.versionId(), "VRXV15A");
    EXPECT_FALSE(again.upgradePending());
    EXPECT_EQ(again.aopFileCnt(0), c.expectCount);
    EXPECT_EQ(again.aopFileName(0, 17), name17);
    EXPECT_EQ(again.aopFileName(1, 0), "VLCLAIMS");
  }
}

// The optional part: absent (the file ends after the reserved text), cut
// inside the block, or whole.
TEST_F(VLFileListTest, OptionalPart) {
  ListBytes base;
  base.str("VRXV15A").i32(1).area("VLSYSTEM", "System Files", "VLSYSTEM\\DOCS\\", systemFiles(18));
  base.settings('N', 2, "r");
  const size_t settingsEnd = base.b.size();
  ListBytes whole = base;
  whole.optional(2, "QuickBooks", 5, 6, 7);

  {
    SCOPED_TRACE("absent");
    put(base.b);
    VLFileListObj list;
    ASSERT_TRUE(list.isValid());
    EXPECT_EQ(list.linkKind(), 0);
    EXPECT_EQ(list.linkName(), "");
    EXPECT_EQ(list.optionWord(), 0);
    EXPECT_EQ(list.reservedText(), "r");
    ASSERT_TRUE(list.writeLists());
    const std::vector<uint8_t> written = bytesOf();
    ASSERT_EQ(written.size(), settingsEnd + 396);
    EXPECT_TRUE(std::equal(base.b.begin(), base.b.end(), written.begin()));
  }
  {
    SCOPED_TRACE("three bytes left: not enough for the kind");
    std::vector<uint8_t> b = whole.b;
    b.resize(settingsEnd + 3);
    put(b);
    VLFileListObj list;
    EXPECT_TRUE(list.isValid());
    EXPECT_EQ(list.linkKind(), 0);
  }
  {
    SCOPED_TRACE("cut inside the link name");
    std::vector<uint8_t> b = whole.b;
    b.resize(settingsEnd + 4 + 5);
    put(b);
    VLFileListObj list;
    EXPECT_TRUE(list.isValid());
    EXPECT_EQ(list.linkKind(), 2);
    EXPECT_EQ(list.linkName(), "Quick");
    EXPECT_EQ(list.optionWord(), 0);
    EXPECT_EQ(list.word2(), 0);
  }
  {
    SCOPED_TRACE("cut after the option word");
    std::vector<uint8_t> b = whole.b;
    b.resize(settingsEnd + 4 + 11 + 4 + 2);
    put(b);
    VLFileListObj list;
    EXPECT_EQ(list.linkName(), "QuickBooks");
    EXPECT_EQ(list.optionWord(), 5);
    EXPECT_EQ(list.word2(), 0);
    EXPECT_EQ(list.word3(), 0);
  }
  EXPECT_TRUE(ui_.reports.empty());
}

// A file cut anywhere between the id and the end of the reserved text is
// damaged: one 2005 report, an empty invalid list, and no read past the
// bytes (the sanitizer build checks that). So are negative and huge counts,
// and a negative record-history size.
TEST_F(VLFileListTest, DamagedFilesAreReportedAndLeaveAnEmptyList) {
  ListBytes l;
  l.str("VRXV15A").i32(2).area("VLSYSTEM", "System Files", "VLSYSTEM\\DOCS\\", systemFiles(3));
  l.area("A", "B", "C", {{"F", 1}});
  l.settings('N', 2, "res");
  const size_t idEnd = 8;
  std::vector<std::vector<uint8_t>> damaged;
  for (size_t cut = idEnd; cut < l.b.size(); ++cut) damaged.emplace_back(l.b.begin(), l.b.begin() + cut);
  ListBytes negative;
  negative.str("VRXV15").i32(-1).settings('N', 2);
  damaged.push_back(negative.b);
  ListBytes hugeAreas;
  hugeAreas.str("VRXV15").i32(0x7FFFFFFF).area("X", "Y", "Z", {});
  damaged.push_back(hugeAreas.b);
  ListBytes hugeFiles;
  hugeFiles.str("VL14").i32(1).str("X").str("Y").str("Z").i32(0x7FFFFFFF).str("F").str("T").i32(1);
  damaged.push_back(hugeFiles.b);
  ListBytes negativeFiles;
  negativeFiles.str("VL14").i32(1).str("X").str("Y").str("Z").i32(-5).settings('N', 2);
  damaged.push_back(negativeFiles.b);
  // Whole, every count right, only the record history's size below 0.
  ListBytes negativeHistory;
  negativeHistory.str("VRXV15A").i32(1).area("LITIG", "Litigation", "LITIG\\DOCS\\", {{"vlcase", 1}});
  negativeHistory.byte('N').i32(2).str("Matter").str("Attorney").i32(1).i32(1).i32(-1).str("");
  damaged.push_back(negativeHistory.b);

  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ", " + std::to_string(damaged[i].size()) + " bytes");
    put(damaged[i]);
    ui_.reports.clear();
    ui_.answerReport(IDIGNORE);
    VLFileListObj list;
    EXPECT_EQ(reportsOf(2005), 1);
    EXPECT_FALSE(list.isValid());
    EXPECT_TRUE(list.isDamaged());
    EXPECT_FALSE(list.updateVersion());
    EXPECT_FALSE(list.upgradePending());
    EXPECT_EQ(list.aopCount(), 0);
    EXPECT_EQ(list.fileCount(), 0);
    EXPECT_EQ(list.aopFileCnt(0), 0);
    EXPECT_EQ(list.aopFullName(0, 0), "");
    // Nothing was written over the damaged file.
    EXPECT_EQ(bytesOf(), damaged[i]);
  }
}

// A file or area count that runs past the areas (into the settings and the
// optional block) or falls short of them reads entries as settings or
// settings as entries: the list is damaged, reported once, read as empty and
// never written over. A list whose settings lie where the counts say reads.
TEST_F(VLFileListTest, CountsThatMissTheAreasMakeTheListDamaged) {
  const std::vector<uint8_t> whole = fullList().b;
  // The LITIG area's file count and the area count, as fullList lays them.
  const size_t areaCountAt = 8;
  size_t litigCountAt = 0;
  {
    const std::string text(whole.begin(), whole.end());
    litigCountAt = text.find(std::string("LITIG\\DOCS\\") + '\0') + 12;
  }
  ASSERT_EQ(whole[litigCountAt], 2);
  put(whole);
  {
    VLFileListObj list;
    ASSERT_TRUE(list.isValid());
    ASSERT_EQ(list.aopFileCnt(1), 2);
  }
  struct Case {
    const char* what;
    size_t at;
    int32_t count;
  } cases[] = {{"one file more", litigCountAt, 3},     {"two files more", litigCountAt, 4},
               {"three files more", litigCountAt, 5},  {"one file less", litigCountAt, 1},
               {"no file", litigCountAt, 0},           {"one area more", areaCountAt, 3},
               {"one area less", areaCountAt, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = whole;
    const auto u = static_cast<uint32_t>(c.count);
    for (int i = 0; i < 4; ++i) b[c.at + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
    put(b);
    ui_.reports.clear();
    ui_.answerReport(IDIGNORE);
    VLFileListObj list;
    EXPECT_EQ(reportsOf(2005), 1);
    EXPECT_FALSE(list.isValid());
    EXPECT_TRUE(list.isDamaged());
    EXPECT_FALSE(list.updateVersion());
    EXPECT_EQ(bytesOf(), b);
  }
}

// Settings the format allows are never taken for damage: either switch
// holds any value (on when it is not zero) and the client-number kind any
// byte (a kind other than 'N' and 'A' follows the 'M' rules). Such a list
// reads, publishes its switches as on and writes them back unchanged.
TEST_F(VLFileListTest, EverySwitchValueAndKindTheFormatAllowsReads) {
  struct Case {
    const char* what;
    char letter;
    int32_t archiveDelete;
    int32_t recordHistory;
  } cases[] = {{"switches 2", 'N', 2, 2},           {"switches -1", 'M', -1, -1},
               {"archive-delete 256", 'A', 256, 0}, {"kind X", 'X', 1, 0},
               {"kind zero", '\0', 0, 1},           {"kind 0xFF", '\xff', 7, 9},
               {"kind blank", ' ', 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListBytes l;
    l.str("VRXV15A").i32(1).area("LITIG", "Litigation", "LITIG\\DOCS\\", {{"vlcase", 1}});
    l.byte(static_cast<uint8_t>(c.letter))
        .i32(2)
        .str("Matter")
        .str("Attorney")
        .i32(c.archiveDelete)
        .i32(c.recordHistory)
        .i32(777)
        .str("");
    put(l.b);
    ui_.reports.clear();
    {
      VLFileListObj list;
      EXPECT_TRUE(list.isValid());
      EXPECT_FALSE(list.isDamaged());
      list.publishSettings();
      EXPECT_EQ(vlSettings().archiveDelete != 0, c.archiveDelete != 0);
      EXPECT_EQ(vlSettings().recordHistory != 0, c.recordHistory != 0);
      EXPECT_EQ(vlSettings().formatLetter, c.letter);
      EXPECT_TRUE(list.updateVersion());
    }
    const std::vector<uint8_t> written = bytesOf();
    VLFileListObj again;
    EXPECT_TRUE(again.isValid());
    again.publishSettings();
    EXPECT_EQ(vlSettings().archiveDelete, c.archiveDelete);
    EXPECT_EQ(vlSettings().recordHistory, c.recordHistory);
    EXPECT_EQ(reportsOf(2005), 0);
  }
}

// A list far longer than 250 bytes per area and 100 per file is written
// whole and reads back the same; it is never cut.
TEST_F(VLFileListTest, LongListIsWrittenWhole) {
  ListBytes l;
  auto files = systemFiles(18);
  for (size_t i = 0; i < 17; ++i) files[i].first += std::string(200, 'F');
  l.str("VL14").i32(1).area(std::string(3000, 'L'), std::string(500, 'T'), "L\\", files);
  l.settings('N', 2, std::string(1000, 'r')).optional(0, "", 1, 0, 0);
  put(l.b);
  {
    VLFileListObj list;
    ASSERT_TRUE(list.isValid());
    ASSERT_TRUE(list.upgradePending());
    ASSERT_TRUE(list.updateVersion());
    EXPECT_FALSE(list.upgradePending());
  }
  VLFileListObj again;
  ASSERT_TRUE(again.isValid());
  EXPECT_EQ(again.aopName(0), std::string(3000, 'L'));
  ASSERT_EQ(again.aopFileCnt(0), 18);
  EXPECT_EQ(again.aopFileName(0, 16), files[16].first);
  EXPECT_EQ(again.aopFileName(0, 17), "VLEJOT");
  EXPECT_EQ(again.reservedText(), std::string(1000, 'r'));
  EXPECT_EQ(again.optionWord(), 1);
  EXPECT_TRUE(ui_.reports.empty());
}

// A link name longer than the optional block holds is refused with 2005 and
// nothing is written; the longest that fits is written and read back.
TEST_F(VLFileListTest, LinkNameMustFitTheOptionalBlock) {
  for (const size_t length : {size_t{379}, size_t{380}}) {
    SCOPED_TRACE(length);
    ListBytes l = fullList();
    l.b.resize(l.b.size() - kVLOptionalBlockSize - 4);
    l.i32(2);
    const size_t blockStart = l.b.size();
    l.str(std::string(length, 'N'));
    l.b.resize(blockStart + kVLOptionalBlockSize, 0);  // a longer name has no room for the words
    put(l.b);
    ui_.reports.clear();
    ui_.answerReport(IDIGNORE);
    VLFileListObj list;
    ASSERT_TRUE(list.isValid());
    const bool fits = length <= 379;
    if (fits) {
      ASSERT_EQ(list.linkName().size(), length);
    }
    const std::vector<uint8_t> before = bytesOf();
    EXPECT_EQ(list.writeLists(), fits);
    EXPECT_EQ(reportsOf(2005), fits ? 0 : 1);
    if (fits) {
      VLFileListObj again;
      EXPECT_EQ(again.linkName(), std::string(length, 'N'));
      EXPECT_EQ(bytesOf().size(), before.size());
    } else {
      EXPECT_EQ(bytesOf(), before);
    }
  }
}

// A list the account may read but not change is read whole, without a
// report; a change is not written and is reported as the refused open, the
// file left as it was.
TEST_F(VLFileListTest, AListOnlyReadableIsReadAndNeverWritten) {
  put(fullList().b);
  const std::vector<uint8_t> before = bytesOf();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(".", 65534, 65534), 0);
    ASSERT_EQ(::chown("vlo3lst.dat", 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod("vlo3lst.dat", 0444), 0);
  ui_.reports.clear();
  ui_.answerReport(IDIGNORE);  // the program goes on
  const int failed = runAsNobody([this]() -> int {
    VLFileListObj list(std::string(), false);
    if (!list.isValid() || !ui_.reports.empty()) return 1;
    if (list.updateVersion()) return 2;
    if (reportsOf(1020) != 1 || ui_.reports.size() != 1) return 3;
    return 0;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(bytesOf(), before);
}

// Area and file lookups, the user file number 1024 and the full names.
TEST_F(VLFileListTest, LookupsAndFullNames) {
  std::filesystem::create_directory("DATA");
  put(fullList().b, "DATA/vlo3lst.dat");
  VLFileListObj list("DATA\\");
  ASSERT_TRUE(list.isValid());
  EXPECT_EQ(list.dataFolder(), "DATA\\");
  EXPECT_EQ(list.aopNo("litig"), 1);
  EXPECT_EQ(list.aopNo("VLSYSTEM"), 0);
  EXPECT_EQ(list.aopNo("NONE"), -1);
  EXPECT_EQ(list.aopFileNo(1, "vlwitnes"), 1);
  EXPECT_EQ(list.aopFileNo(0, "VLCLAIMS"), -1);  // not in that area
  EXPECT_EQ(list.aopFileNo(0, "vlclient"), 0);
  EXPECT_EQ(list.aopFileNo(1, "vruser"), 1024);
  EXPECT_EQ(list.aopFileNo(0, "VRUSER"), 1024);
  EXPECT_EQ(list.aopFileNo(-1, "vruser"), -1);
  EXPECT_EQ(list.aopFileNo(2, "vruser"), -1);
  EXPECT_EQ(list.aopFileName(1, 1024), "VRUSER");
  EXPECT_EQ(list.aopFileTitle(1, 1024), "User");
  EXPECT_NE(list.aopFile(0, 1024), nullptr);
  EXPECT_EQ(list.aopFile(1, 1024), nullptr);
  EXPECT_EQ(list.aopFile(1, 2), nullptr);
  EXPECT_EQ(list.aopFile(2, 0), nullptr);
  EXPECT_EQ(list.aopFile(-1, 0), nullptr);
  EXPECT_EQ(list.aopFullName(1, 0), "DATA\\LITIG\\VLCLAIMS");
  EXPECT_EQ(list.aopFullName(0, 2), "DATA\\VLSYSTEM\\VLCAL");
  EXPECT_EQ(list.aopFullName(1, 1024), "DATA\\VRUSER");
  EXPECT_EQ(list.aopFullName(1, 5), "");
  EXPECT_EQ(list.aopName(7), "");
  EXPECT_EQ(list.aopFileCnt(-1), 0);
  EXPECT_EQ(list.startFilePos(99), 20);
  EXPECT_FALSE(std::filesystem::exists("vlo3lst.dat"));  // the folder's list was used
}

// refreshList reads again only when another writer changed the file, then
// publishes the settings and sets the layout-changed flag.
TEST_F(VLFileListTest, RefreshReadsAgainAfterAnotherWriter) {
  put(fullList().b);
  VLFileListObj list;
  fieldLookupRefresh = false;
  EXPECT_FALSE(list.refreshList());
  EXPECT_FALSE(fieldLookupRefresh);

  ListBytes changed;
  changed.str("VRXV15A").i32(1).area("VLSYSTEM", "System Files", "VLSYSTEM\\DOCS\\", systemFiles(18));
  changed.byte('M').i32(4).str("Client").str("Timekeeper").i32(0).i32(0).i32(123456).str("");
  changed.optional(0, "", 1, 0, 0);
  put(changed.b);
  ASSERT_TRUE(list.refreshList());
  EXPECT_TRUE(fieldLookupRefresh);
  EXPECT_EQ(list.aopCount(), 1);
  EXPECT_EQ(list.formatLetter(), 'M');
  EXPECT_EQ(ClientIdObject::getKind(), 'M');
  EXPECT_EQ(ClientIdObject::getMatterLen(), 4);
  EXPECT_EQ(vlSettings().maxHistorySize, 123456);
  // Read once; the same file is not read again.
  EXPECT_FALSE(list.refreshList());
  // A list written by this object does not count as another writer's.
  ASSERT_TRUE(list.updateVersion());
  EXPECT_FALSE(list.refreshList());
}

// The default list's bytes, laid out field by field.
TEST_F(VLFileListTest, DefaultListBytes) {
  { VLFileListObj list; }
  const struct {
    const char* name;
    const char* title;
    int32_t flags;
  } files[] = {
      {"VLCLIENT", "Client", 67},           {"VLJRNL", "Journal", 81},
      {"VLCAL", "Calendar", 69},            {"VLDOCMGT", "Document Management", 81},
      {"VLFEE", "Fee", 81},                 {"VLCOST", "Cost", 81},
      {"VLRELATE", "Related Party", 73},    {"VLCALCOD", "Calendar Code", 73},
      {"VLEMPL", "Timekeeper", 3273},       {"VLCAT", "Category", 3273},
      {"VLTCODE", "Transaction Code", 3273}, {"VLTBCODE", "Task Code", 3273},
      {"VLLOC", "Location", 3273},          {"VLMACRO", "Text Macro", 449},
      {"VLSECCAS", "Secure Client", 449},   {"VLRELLNK", "Rel. Party Category", 449},
      {"VLAUDIT", "Record History", 449},   {"VLEJOT", "eJot", 4289},
  };
  ListBytes l;
  l.str("VRXV15A").i32(1).str("VLSYSTEM").str("System Files").str("VLSYSTEM\\DOCS\\").i32(18);
  for (const auto& f : files) l.str(f.name).str(f.title).i32(f.flags);
  l.byte('N').i32(2).str("Client").str("Timekeeper").i32(0).i32(0).i32(5242880).str("");
  l.optional(0, "", 1, 0, 0);
  EXPECT_EQ(bytesOf(), l.b);
}

// Every listed file and the user file get their definition: the system
// files by position, later files of area 0 with flag word 9 a system lookup
// layout that looks up in itself, every other file a client-related layout.
TEST_F(VLFileListTest, DefinitionsOfEveryListedFile) {
  auto files = systemFiles(18);
  files.emplace_back("VLLOOKUP", 9);
  files.emplace_back("VLFEEO", 17);
  ListBytes l;
  l.str("VRXV15A").i32(2).area("VLSYSTEM", "System Files", "VLSYSTEM\\DOCS\\", files);
  l.area("LITIG", "Litigation", "LITIG\\DOCS\\", {{"VLCLAIMS", 0x41}, {"VLWITNES", 11}});
  l.settings('N', 2).optional(0, "", 1, 0, 0);
  put(l.b);
  VLFileListObj list;
  const struct {
    int j, k;
    const char* description;
  } cases[] = {
      {0, 0, "Client"},         {0, 1, "Journal"},         {0, 15, "Rel. Party Category"},
      {0, 16, "Record History"}, {0, 17, "Instant Messaging"}, {0, 18, "System Loookup"},
      {0, 19, "Client Related"}, {1, 0, "Client Related"},  {1, 1, "Client Related"},
      {0, 1024, "User"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.j) + "/" + std::to_string(c.k));
    FileDefObj* def = list.aopFileDef(c.j, c.k);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->getDescription(), c.description);
  }
  EXPECT_TRUE(list.aopFileDef(0, 1024)->hdrFlag(HDR_EXTENDED));
  EXPECT_TRUE(list.aopFileDef(0, 1)->hdrFlag(HDR_LARGE_FILE));
  EXPECT_EQ(list.aopFileDef(1, 1024), nullptr);
  EXPECT_EQ(list.aopFileDef(1, 2), nullptr);
  FileDefObj* lookup = list.aopFileDef(0, 18);
  lookup->staticFileInit();
  EXPECT_EQ(lookup->getFldDef(std::string("Lookup_ID"))->lookupFile, 18);
  // Each list owns definitions of its own.
  VLFileListObj other;
  EXPECT_NE(other.aopFileDef(0, 0), list.aopFileDef(0, 0));
}

// The lookup-file cache: a slot is empty, being opened (taken, but a lookup
// through it finds nothing) or open; the files close once no other file is
// open on a listed definition.
TEST_F(VLFileListTest, LookupFileCache) {
  VLFileListObj list;
  EXPECT_EQ(list.luState(4), VLLookupSlot::State::Empty);
  EXPECT_FALSE(list.isLUFileOpen(4));  // the caller opens it
  EXPECT_EQ(list.luState(4), VLLookupSlot::State::Opening);
  EXPECT_TRUE(list.isLUFileOpen(4));   // a recursive request sees it taken
  EXPECT_EQ(list.getLUFilePtr(4), nullptr);
  for (const int bad : {-1, 18, 1023}) {
    EXPECT_FALSE(list.isLUFileOpen(bad));
    EXPECT_EQ(list.getLUFilePtr(bad), nullptr);
  }

  FileDefObj* feeDef = list.aopFileDef(0, 4);
  auto fee = std::make_unique<TestFile>(feeDef, list.aopFullName(0, 4));
  ASSERT_TRUE(fee->opened);
  CtFileObj* feeRaw = fee.get();
  list.setLUFile(4, std::move(fee));
  EXPECT_EQ(list.getLUFilePtr(4), feeRaw);
  EXPECT_EQ(list.luState(4), VLLookupSlot::State::Open);
  // An open that failed gives the slot back.
  EXPECT_FALSE(list.isLUFileOpen(5));
  list.setLUFile(5, nullptr);
  EXPECT_EQ(list.luState(5), VLLookupSlot::State::Empty);
  EXPECT_EQ(feeDef->openCount, 1);

  {
    // Another file open on the fee definition keeps the cache.
    TestFile second(feeDef, list.aopFullName(0, 4));
    ASSERT_TRUE(second.opened);
    list.checkCloseLUFiles(nullptr);
    EXPECT_EQ(list.getLUFilePtr(4), feeRaw);
    // The closing file's own share does not count.
    list.checkCloseLUFiles(feeDef);
    EXPECT_EQ(list.getLUFilePtr(4), nullptr);
  }
  EXPECT_EQ(feeDef->openCount, 0);
  EXPECT_EQ(list.luState(4), VLLookupSlot::State::Empty);
  EXPECT_TRUE(ui_.reports.empty());
}

// addAopFile inserts a copy into the area, moves later areas' files up,
// writes the list and gives the record a definition unless it has one.
TEST_F(VLFileListTest, AddAopFile) {
  put(fullList().b);
  VLFileListObj list;
  AopFileRec rec;
  rec.name = "VLFEEO";
  rec.title = "Previous Time File";
  rec.flags = 17;
  EXPECT_FALSE(list.addAopFile(2, rec));
  EXPECT_FALSE(list.addAopFile(-1, rec));
  EXPECT_FALSE(list.addAopFile(0, rec, 19));
  ASSERT_TRUE(list.addAopFile(0, rec));
  EXPECT_EQ(list.aopFileCnt(0), 19);
  EXPECT_EQ(list.aopFileName(0, 18), "VLFEEO");
  EXPECT_EQ(list.startFilePos(1), 19);
  EXPECT_EQ(list.aopFileName(1, 0), "VLCLAIMS");
  ASSERT_NE(list.aopFileDef(0, 18), nullptr);
  EXPECT_EQ(list.aopFileDef(0, 18)->getDescription(), "Client Related");

  AopFileRec withDef;
  withDef.name = "VLCOSTO";
  withDef.title = "Previous Cost File";
  withDef.flags = 17;
  withDef.def = std::make_shared<VLPrevCostFileDefObj>();
  ASSERT_TRUE(list.addAopFile(1, withDef, 0));
  EXPECT_EQ(list.aopFileDef(1, 0), withDef.def.get());
  EXPECT_EQ(list.aopFileName(1, 1), "VLCLAIMS");

  VLFileListObj again;
  EXPECT_EQ(again.aopFileCnt(0), 19);
  EXPECT_EQ(again.aopFileName(0, 18), "VLFEEO");
  EXPECT_EQ(again.aopFileTitle(0, 18), "Previous Time File");
  EXPECT_EQ(again.aopFile(0, 18)->flags, 17);
  EXPECT_EQ(again.aopFileCnt(1), 3);
  EXPECT_EQ(again.aopFileName(1, 0), "VLCOSTO");
  EXPECT_TRUE(ui_.reports.empty());
}

// The marker of a checked-out data folder counts from 5 bytes on.
TEST_F(VLFileListTest, RemoteOutMarker) {
  EXPECT_FALSE(VLFileListObj::isRemoteOut());
  for (const auto& [size, out] : {std::pair{0, false}, std::pair{4, false}, std::pair{5, true}}) {
    SCOPED_TRACE(size);
    put(std::vector<uint8_t>(static_cast<size_t>(size), 'x'), "vlbr.dat");
    EXPECT_EQ(VLFileListObj::isRemoteOut(), out);
  }
}

// A reload while a file is open on one of the list's definitions: the file
// keeps its definition (the sanitizer build checks it is not freed), the
// list gets new ones, and cached lookup files are closed first.
TEST_F(VLFileListTest, RefreshWhileAFileIsOpen) {
  VLFileListObj list;
  std::shared_ptr<FileDefObj> held = list.aopFileDefShared(0, 4);
  ASSERT_NE(held, nullptr);
  TestFile fee(held.get(), list.aopFullName(0, 4));
  ASSERT_TRUE(fee.opened);
  ASSERT_FALSE(list.isLUFileOpen(8));
  list.setLUFile(8, std::make_unique<TestFile>(list.aopFileDef(0, 8), list.aopFullName(0, 8)));
  ASSERT_NE(list.getLUFilePtr(8), nullptr);

  {
    VLFileListObj writer;
    AopFileRec rec;
    rec.name = "VLFEEO";
    rec.title = "Previous Time File";
    rec.flags = 17;
    ASSERT_TRUE(writer.addAopFile(0, rec));
  }
  ASSERT_TRUE(list.refreshList());
  EXPECT_EQ(list.aopFileCnt(0), 19);
  EXPECT_NE(list.aopFileDef(0, 4), held.get());
  EXPECT_EQ(list.getLUFilePtr(8), nullptr);
  EXPECT_EQ(held->getDescription(), "Fee");
  fee.rec().initializeRecord();
  fee.rec().fldRef("Description").setFromStr("still open");
  EXPECT_EQ(fee.addRecordPF(), 1);
  EXPECT_TRUE(ui_.reports.empty());
}

// A reload publishes the list's settings; the labels are always the
// product's own.
TEST_F(VLFileListTest, RefreshPublishesTheSettings) {
  VLFileListObj list;
  put(fullList().b);
  ASSERT_TRUE(list.refreshList());
  const VLSettings& s = vlSettings();
  EXPECT_EQ(s.formatLetter, 'A');
  EXPECT_EQ(s.decimals, 3);
  EXPECT_EQ(s.archiveDelete, 1);
  EXPECT_EQ(s.recordHistory, 1);
  EXPECT_EQ(s.maxHistorySize, 777);
  EXPECT_EQ(s.linkKind, 2);
  EXPECT_EQ(s.linkName, "Books");
  EXPECT_TRUE(s.quickBooksLink());
  EXPECT_EQ(s.word2, -1);
  EXPECT_EQ(s.word3, 42);
  EXPECT_EQ(s.clientLabel, "Client");
  EXPECT_EQ(s.timekeeperLabel, "Timekeeper");
  EXPECT_EQ(list.clientLabel(), "Matter");
}

// The process-wide catalogue owns what it is given.
TEST_F(VLFileListTest, ProcessWideCatalogue) {
  EXPECT_EQ(vlFileList(), nullptr);
  auto first = std::make_unique<VLFileListObj>();
  VLFileListObj* raw = first.get();
  setVLFileList(std::move(first));
  EXPECT_EQ(vlFileList(), raw);
  EXPECT_EQ(vlFileList()->versionId(), "VRXV15A");
  setVLFileList(nullptr);
  EXPECT_EQ(vlFileList(), nullptr);
}

}  // namespace
}  // namespace vr::test
