// The version-14 writer: what it writes must read back through our own data
// layer as a version-14 file, byte for byte the same for the same seed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"
#include "core/vrdbhooks.h"
#include "data/vrgenfile.h"
#include "platform/vrversion.h"
#include "support/filebytes.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"
#include "support/testengine.h"
#include "support/testpaths.h"
#include "support/v14/v14data.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using v14::CtFileRecipe;
using v14::DefForm;
using v14::Folder;

// A time-entry-like layout: every kind of value the writer seeds, a Task
// Code (5 bytes in an unstamped file, 7 in a stamped one), an index.
class EntryLayout : public FileDefObj {
 public:
  // Sets or clears HDR_EXTENDED on the layout itself, so the read-back test can check that the
  // flag travels into the file's definition.
  explicit EntryLayout(bool extended = true) { setHdrFlag(HDR_EXTENDED, extended); }
  // The order here fixes the physical positions: Task is field 10 and Notes is field 11, and the
  // read-back test asks for them by those numbers.
  void addFieldsIndexes() override {
    add("Client_ID", FT_ALPHA, 13);
    add("Name", FT_ALPHA, 31);
    add("Amount", FT_MONEY, 0);
    add("Rate", FT_NUMBER, 0);
    add("Entry_Date", FT_DATE, 0);
    add("Entry_Time", FT_TIME, 0);
    add("Hours", FT_SHORT, 0);
    add("Units", FT_LONG, 0);
    add("Billed", FT_BOOLEAN, 0);
    add("Task", FT_TASK_CODE, 0);
    add("Notes", FT_MEMO, 20000);
    addNewIndex(1, "Client");
    addNewIndexSegment("Client_ID", 0, 0);
    addNewIndexSegment(kEntryOrder, 0, 0);
  }
  // Must list the same names as addFieldsIndexes. The read-back test compares the fields named
  // here, so one added above and forgotten here would go unchecked.
  static std::vector<std::string> fields() {
    return {"Client_ID", "Name", "Amount", "Rate", "Entry_Date", "Entry_Time",
            "Hours",     "Units", "Billed", "Task", "Notes"};
  }

 private:
  // Fills in name, type and length; the other members of the definition keep what FldDefObj starts
  // them with.
  void add(const char* name, int32_t type, int32_t length) {
    FldDefObj f;
    f.name = name;
    f.type = type;
    f.length = length;
    addNewField(f, -1, 0);
  }
};

// Returns the byte at offset 99 as 0 to 255, or -1 for a file of 99 bytes or fewer. The cast to
// unsigned char keeps a byte such as 0xFF from turning into that same -1.
int byte99(const std::string& path) {
  const std::string bytes = readAll(path);
  return bytes.size() > 99 ? static_cast<unsigned char>(bytes[99]) : -1;
}

// Runs the engine in one temporary folder and keeps the version-14 folders in another. SetUp
// changes state shared by the whole process (current folder, engine, hooks, definition map), so
// TearDown has to undo it before the next test starts.
class V14DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved first, because the current folder belongs to the process and TearDown must be able to
    // return to it.
    previousDir_ = fs::current_path();
    // The engine starts in a folder of its own; the version-14 folders are
    // made beside it.
    fs::current_path(work_.path());
    // Creates an empty file in the folder that has just become current, before the engine is
    // started there.
    std::ofstream("vrsrvr.kld") << "";
    startTestEngine();
    // A fatal failure here makes the framework skip the test body, though TearDown still runs.
    ASSERT_TRUE(databaseInitialised());
  }
  void TearDown() override {
    // Drops the definitions gathered by this test, then closes the database, and leaves the work
    // folder last. The folder is deleted when the fixture's members are destroyed, which happens
    // after TearDown, and Windows will not remove a folder that is still current.
    GenericFileDefMap::instance().clearAll();
    closeDatabase(true);
    fs::current_path(previousDir_);
    // Back to default hooks, so that nothing hooked in during one test acts in the next.
    dbHooks() = DbHooks();
  }
  // Builds the path without creating anything, so a test decides whether the folder is missing,
  // empty or already filled.
  std::string folderPath(const char* name) const { return (root_.path() / name).string(); }

  // Members are built from top to bottom before SetUp and destroyed in reverse after TearDown, so
  // both temporary folders outlast the engine session.
  TempRegistry registry_;
  TempDir work_;
  TempDir root_;
  fs::path previousDir_;
  // Collects the error reports; a test that expects none checks that the list is still empty at
  // its end.
  ScriptedUi ui_;
};

// ---- c-tree files -----------------------------------------------------------------------

TEST_F(V14DataTest, WrittenFilesReadBackAsTheirFormStoresThem) {
  // The rows cover the three definition forms, the transaction mark on and off, and the extended
  // header flag on and off. A serial of -1 leaves the counter to the writer.
  struct Case {
    const char* name;
    DefForm form;
    const char* version;
    bool mark;
    int64_t serial;
    bool extended;
  } cases[] = {
      {"VLSYSTEM\\VLTIME", DefForm::Unstamped, "", true, 500, true},
      {"vruser14", DefForm::PreHeader, "", false, -1, true},
      {"OLDSHORT", DefForm::PreHeader, "", true, -1, false},
      {"XBTIME", DefForm::Stamped, "14, 0, 3, 0100", true, 70000, true},
      {"SHORTHDR", DefForm::Unstamped, "", false, 3, false},
  };
  // The rows share this folder under different names. Its seed, 11, and the recipe's seed both
  // feed the values, which is why seededText is given the folder as well as the recipe.
  const Folder folder = Folder::make(folderPath("v14"), 11);
  for (const Case& c : cases) {
    // The same assertions run for five files, so a failure has to say which row it came from.
    SCOPED_TRACE(c.name);
    EntryLayout layout(c.extended);
    CtFileRecipe recipe;
    recipe.name = c.name;
    recipe.layout = &layout;
    recipe.defForm = c.form;
    recipe.version = c.version;
    recipe.transactionMark = c.mark;
    recipe.records = 60;
    recipe.seed = 3;
    // The length 9 is spelled out because the text has a zero byte in the middle; built from the
    // literal alone, the string would end after "seq".
    recipe.resources = {{0x10010, 1, std::string("seq\0uence", 9)}, v14::userVersionResource()};
    recipe.serialCounter = c.serial;
    v14::writeCtFile(folder, recipe);

    // Has no extension: the data layer opens the file by this base name, while the byte checks add
    // .dat or .idx themselves.
    const std::string base = folder.file(c.name);
    // The mark is bit 0x02 of byte 99, in the data file and in the index file alike. The mask
    // leaves the other bits of that byte out of the comparison.
    EXPECT_EQ(byte99(base + ".dat") & 0x02, c.mark ? 0x02 : 0);
    EXPECT_EQ(byte99(base + ".idx") & 0x02, c.mark ? 0x02 : 0);

    GenericCtFileObj g(base.c_str(), nullptr, CTF_QUIET);
    // Fatal, because the lines below use the definition of the opened file.
    ASSERT_TRUE(g.isOpen()) << g.ctErr;
    FileDefObj* def = g.definition();
    EXPECT_EQ(def->getVersion(), c.version);
    EXPECT_EQ(def->isUnstamped(), c.form != DefForm::Stamped);
    EXPECT_EQ(def->hdrFlag(HDR_EXTENDED), c.extended);
    // Expected in every row, also where the mark is off: the definition's flag and the mark in the
    // file's bytes are separate things.
    EXPECT_TRUE(def->hdrFlag(HDR_TRANSACTION));
    ASSERT_EQ(def->getFldCount(), 11);
    // Physical field numbers start at 1, as do index numbers, while the segments inside an index
    // start at 0.
    EXPECT_EQ(def->getFldPhy(10)->name, "Task");
    EXPECT_EQ(def->getFldPhy(10)->length, c.form == DefForm::Stamped ? 7 : 5);
    EXPECT_EQ(def->getFldPhy(11)->type, FT_MEMO);
    ASSERT_EQ(def->getIndexCount(), 1);
    EXPECT_EQ(def->getIndDef(1)->segments.at(0).fieldName, "Client_ID");

    // Every record, with every field as seeded.
    EXPECT_EQ(g.recordCount(), 60);
    // Stepping fills this record, so it must exist before the first stepRecord. It is built on the
    // definition read from the file, not on the layout that wrote it.
    g.recObj = new CtRecObj(def);
    // The walk follows the Client index, so sequence numbers need not arrive in ascending order;
    // they are gathered in a set instead of being compared with a counter.
    g.setIndex(1);
    std::set<int> seen;
    size_t longestNote = 0;
    for (int ok = g.stepRecord(CT_FIRST); ok; ok = g.stepRecord(CT_NEXT)) {
      const int n = g.recObj->seqNo();
      seen.insert(n);
      for (const std::string& field : EntryLayout::fields()) {
        // seededText works out the expected text again from the two seeds, the record number and
        // the field name. The assertion is fatal because a wrong seed would otherwise report up to
        // 660 mismatches for one file (60 records of 11 fields).
        ASSERT_EQ(g.recObj->fldRef(field.c_str()).cvtToStr(), v14::seededText(folder, recipe, n, field))
            << "record " << n << " field " << field;
      }
      longestNote = std::max(longestNote, std::strlen(g.recObj->fldRef("Notes").cvtToStr()));
    }
    // Sixty different numbers with 1 as the lowest and 60 as the highest can only be 1 to 60
    // without a gap. A record met twice would leave the set short.
    EXPECT_EQ(seen.size(), 60u);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 60);
    // Shows that long memo text really took part in the comparison, not just notes of a few words.
    EXPECT_GT(longestNote, 2000u);

    // The stored form: the header's marker, or the field count first.
    ASSERT_EQ(g.readResRec(kDefResType, kDefResNumber), 1);
    // The pre-header form starts straight away with its field count, 11. The other two forms start
    // with -1, which cannot be a count, so the first number is enough to tell them apart.
    EXPECT_EQ(loadI32(g.getResBuffer(nullptr)), c.form == DefForm::PreHeader ? 11 : -1);

    // The length is checked before the content, and the comparison takes exactly 9 bytes, so the
    // part after the zero byte counts too.
    ASSERT_EQ(g.readResRec(0x10010, 1), 1);
    int len = 0;
    const uint8_t* data = g.getResBuffer(&len);
    ASSERT_EQ(len, 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 9), std::string("seq\0uence", 9));
    // The recipe adds the user version resource to every file, but the version text is asked for
    // in this one.
    if (std::string(c.name) == "vruser14") {
      EXPECT_EQ(g.getUserFileVers(), "VRXV14");
    }
    // A given counter comes back as it was set, even 3 in a file of 60 records; without one the
    // last serial equals the number of records, 60.
    EXPECT_EQ(ctCall(engine::FN_LAST_SERIAL, {g.dataFileNo()}), c.serial >= 0 ? c.serial : 60);
  }
  EXPECT_TRUE(ui_.reports.empty());
}

// The definition and the file disagree here on purpose: the layout asks for transactions while the
// recipe leaves the mark out.
TEST_F(V14DataTest, AFileWithoutItsMarkStillOpens) {
  const Folder folder = Folder::make(folderPath("v14"), 5);
  EntryLayout layout;
  CtFileRecipe recipe;
  recipe.name = "VLTIME";
  recipe.layout = &layout;
  recipe.transactionMark = false;
  recipe.records = 5;
  v14::writeCtFile(folder, recipe);
  // The definition wants transaction processing; the file's mark says it
  // was kept without: what the conversion must notice.
  EXPECT_TRUE(layout.hdrFlag(HDR_TRANSACTION));
  EXPECT_EQ(byte99(folder.file("VLTIME.dat")) & 0x02, 0);
  GenericCtFileObj g(folder.file("VLTIME").c_str(), nullptr, 0);
  ASSERT_TRUE(g.isOpen()) << g.ctErr;
  EXPECT_EQ(g.recordCount(), 5);
  // Asks the engine for the mode it opened the file with. The logging bit must be off, so the mark
  // in the file decides and not the flag in the definition.
  EXPECT_EQ(ctCall(engine::FN_FILE_ITEM, {g.dataFileNo(), engine::ITEM_MODE}) & engine::MODE_TRAN_LOG, 0);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(V14DataTest, TheSameSeedWritesTheSameBytes) {
  // Builds folder, layout and recipe afresh on each call, so two calls share nothing but the path.
  // Making the folder again empties it, so the second run does not write over the files of the
  // first.
  auto write = [&](uint32_t folderSeed) {
    const Folder folder = Folder::make(folderPath("v14"), folderSeed);
    EntryLayout layout;
    CtFileRecipe recipe;
    recipe.name = "VLTIME";
    recipe.layout = &layout;
    recipe.records = 40;
    recipe.seed = 9;
    v14::writeCtFile(folder, recipe);
    // Without this, the next call could find a definition left over from this one and start from a
    // different state.
    GenericFileDefMap::instance().clearAll();
    return std::make_pair(readAll(folder.file("VLTIME.dat")), readAll(folder.file("VLTIME.idx")));
  };
  const auto first = write(21);
  const auto again = write(21);
  // Keeps the equality checks below from passing on data files that are empty or missing.
  ASSERT_GT(first.first.size(), 512u);
  // Compared with == inside EXPECT_TRUE so that a failure prints the short message instead of two
  // whole binary files.
  EXPECT_TRUE(first.first == again.first) << "data files differ";
  EXPECT_TRUE(first.second == again.second) << "index files differ";
  // The recipe's seed stays at 9, so a difference can only come from the folder's seed.
  EXPECT_FALSE(write(22).first == first.first) << "the folder's seed changes nothing";
}

TEST_F(V14DataTest, RecipesItCannotWriteAreRefused) {
  const Folder folder = Folder::make(folderPath("v14"), 1);
  EntryLayout layout;
  CtFileRecipe recipe;
  recipe.layout = &layout;
  // The name climbs out of the folder, and the writer must refuse it instead of following it.
  recipe.name = "..\\outside";
  EXPECT_THROW(v14::writeCtFile(folder, recipe), std::runtime_error);
  recipe.name = "STAMPED";
  recipe.defForm = DefForm::Stamped;  // without its version text
  EXPECT_THROW(v14::writeCtFile(folder, recipe), std::runtime_error);
  // The refusal has to come before the data file is created, or a failed recipe would leave a
  // half-made file behind.
  EXPECT_FALSE(fs::exists(folder.file("STAMPED.dat")));
}

// ---- folders -----------------------------------------------------------------------------

TEST_F(V14DataTest, FoldersItDidNotMakeAreLeftAlone) {
  const std::string foreign = folderPath("real-data");
  fs::create_directories(foreign);
  std::ofstream(foreign + "/VLFEE.DAT") << "live data";
  // The folder has content but lacks the marker file, so make must not empty it and open must not
  // accept it.
  EXPECT_THROW(Folder::make(foreign, 1), std::runtime_error);
  EXPECT_THROW(Folder::open(foreign), std::runtime_error);
  EXPECT_EQ(readAll(foreign + "/VLFEE.DAT"), "live data");
  // Still a single entry: the refused make did not leave a marker behind, which would have let a
  // second make empty the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(foreign), fs::directory_iterator()), 1);

  // Its own folder is emptied and made again; open finds its seed.
  const Folder made = Folder::make(folderPath("mine"), 77);
  v14::writeFile(made, "SUB\\old.txt", "x");
  // The marker from the first make allows this one to clear the folder, subfolders included, and
  // to replace seed 77 with 78.
  const Folder again = Folder::make(made.path(), 78);
  EXPECT_FALSE(fs::exists(made.path() + "/SUB"));
  EXPECT_TRUE(fs::exists(again.file(v14::kMarkerName)));
  EXPECT_EQ(Folder::open(made.path()).seed(), 78u);
  // Backslashes in a program-style name become slashes in the path, while the case of the letters
  // is kept.
  EXPECT_EQ(again.file("VLSYSTEM\\VLXREF.DAT"), again.path() + "/VLSYSTEM/VLXREF.DAT");

  // Empty and missing folders are taken.
  fs::create_directories(folderPath("empty"));
  EXPECT_NO_THROW(Folder::make(folderPath("empty"), 1));
  // The parent folder "new" is missing as well, so make has to create both levels.
  EXPECT_NO_THROW(Folder::make(folderPath("new/deeper"), 1));
}

// ---- flat files --------------------------------------------------------------------------

TEST_F(V14DataTest, ConfigurationFilesStartWithTheirId) {
  const Folder folder = Folder::make(folderPath("v14"), 3);
  v14::writeConfigFile(folder, "k5config.dat", "OLDKLD14", 300);
  const std::string bytes = readAll(folder.file("k5config.dat"));
  ASSERT_EQ(bytes.size(), 300u);
  // The id fills a field of 20 bytes: 8 letters and 12 zero bytes here.
  EXPECT_EQ(bytes.substr(0, 20), std::string("OLDKLD14") + std::string(12, '\0'));
  // One character more than the id field holds; on the next line the file size of 19 is one byte
  // too small for that field. Both are refused rather than cut.
  EXPECT_THROW(v14::writeConfigFile(folder, "x.dat", std::string(21, 'X')), std::runtime_error);
  EXPECT_THROW(v14::writeConfigFile(folder, "x.dat", "ID", 19), std::runtime_error);
}

TEST_F(V14DataTest, ProgramFilesCarryTheirVersionOrNone) {
  const Folder folder = Folder::make(folderPath("v14"), 3);
  // A major number of -1 asks for a program file without version information, so readVersionInfo
  // must find nothing in old.exe.
  struct Case {
    const char* name;
    int major, minor;
  } cases[] = {{"SCNEW.EXE", 15, 1}, {"scmain.exe", 14, 0}, {"old.exe", -1, 0}};
  for (const Case& c : cases) {
    v14::writeProgramFile(folder, c.name, c.major, c.minor);
    ProgramVersionInfo info;
    const bool found = readVersionInfo(folder.file(c.name), &info);
    EXPECT_EQ(found, c.major >= 0) << c.name;
    if (found) {
      EXPECT_EQ(info.fileVersion[0], c.major) << c.name;
      EXPECT_EQ(info.fileVersion[1], c.minor) << c.name;
      // The original file name is stored as it was passed, with its upper and lower case.
      EXPECT_EQ(info.string(kVerOriginalFilename), c.name);
    }
    // A Windows program file either way.
    EXPECT_EQ(readAll(folder.file(c.name)).substr(0, 2), "MZ") << c.name;
  }
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

TEST_F(V14DataTest, TheFillRunsAfterTheSeededValues) {
  const Folder folder = Folder::make(folderPath("v14"), 4);
  EntryLayout layout;
  CtFileRecipe recipe;
  recipe.name = "VLTIME";
  recipe.layout = &layout;
  recipe.records = 10;
  // Changes Name in even records only, so odd ones show that the seeded value survives. Units
  // becomes 1000 times the record number plus 0 to 999: record 7 gets 7000 to 7999.
  recipe.fill = [](CtRecObj& rec, int n, std::mt19937& rng) {
    if (n % 2 == 0) rec.fldRef("Name").setFromStr(("FILLED-" + std::to_string(n)).c_str());
    rec.fldRef("Units").setFromStr(std::to_string(rng() % 1000 + 1000 * n).c_str());
  };
  v14::writeCtFile(folder, recipe);
  // seededText must apply the fill too, or its answer would differ from what the file holds.
  EXPECT_EQ(v14::seededText(folder, recipe, 4, "Name"), "FILLED-4");
  // rfind with position 0 looks at the start of the text only, so this says that the name does not
  // begin with FILLED.
  EXPECT_NE(v14::seededText(folder, recipe, 3, "Name").rfind("FILLED", 0), 0u);
  GenericCtFileObj g(folder.file("VLTIME").c_str(), nullptr, 0);
  ASSERT_TRUE(g.isOpen());
  g.recObj = new CtRecObj(g.definition());
  g.setIndex(1);
  int count = 0;
  for (int ok = g.stepRecord(CT_FIRST); ok; ok = g.stepRecord(CT_NEXT), ++count) {
    const int n = g.recObj->seqNo();
    // Integer division drops the random part, so 7000 to 7999 all give 7, and a value filled into
    // the wrong record shows up.
    EXPECT_EQ(std::atoi(g.recObj->fldRef("Units").cvtToStr()) / 1000, n);
    // Name is filled in half the records, Units in all of them from the generator, and Notes in
    // none. Together they show that the draws repeat and that untouched fields stay as seeded.
    for (const char* field : {"Name", "Units", "Notes"})
      EXPECT_EQ(g.recObj->fldRef(field).cvtToStr(), v14::seededText(folder, recipe, n, field)) << n << field;
  }
  EXPECT_EQ(count, 10);
}

// ---- old text error logs -------------------------------------------------------------------

// The lines of an old text log, each of which must end with CR LF.
std::vector<std::string> crlfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Empty text gives no lines, and two line ends in a row give an empty line, which the caller
  // needs to see where a block ends.
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      // Recorded without stopping, since the fatal assertions cannot be used in a function that
      // returns a value. The lines found so far are still returned.
      ADD_FAILURE() << "text ends without CR LF: " << text.substr(at);
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(V14ErrorLog, EntriesFollowTheOldReportersFormat) {
  const std::vector<v14::ErrorLogEntry> entries = v14::seededErrorLog(8, 40);
  ASSERT_EQ(entries.size(), 40u);
  const std::vector<std::string> lines = crlfLines(v14::errorLogText(entries));
  // The check for an empty line is needed: find_first_not_of also gives npos for empty text, so a
  // blank line would pass as a separator.
  auto isSeparator = [](const std::string& l) { return !l.empty() && l.find_first_not_of('=') == std::string::npos; };

  // Walk the text entry by entry: a separator, keyword lines, then blocks
  // that each end at a blank line.
  size_t at = 0;
  std::set<size_t> numberParts;
  bool blankInFolder = false, escapedStep = false;
  for (const v14::ErrorLogEntry& e : entries) {
    ASSERT_LT(at, lines.size());
    ASSERT_TRUE(isSeparator(lines[at++]));
    EXPECT_EQ(lines[at++], "System: " + e.system + " Date: " + e.date + " Time: " + e.time + " User: " + e.user);
    EXPECT_EQ(e.date.size(), 10u);
    EXPECT_EQ(e.date[2], '/');
    std::map<std::string, std::vector<std::string>> blocks;
    std::vector<std::string> keywordLines;
    // Reads up to the next separator without consuming it, because the next entry, or the check
    // after the loop, expects to find it.
    while (at < lines.size() && !isSeparator(lines[at])) {
      const std::string line = lines[at++];
      if (line.empty()) continue;
      if (line == "Error Message:" || line == "Additional Information:" || line == "Traceback Path:") {
        // Gathered under its heading, so the blocks can be compared below whatever their order in
        // the text.
        std::vector<std::string>& block = blocks[line];
        while (at < lines.size() && !lines[at].empty()) block.push_back(lines[at++]);
        // The inner loop stops on the blank line and leaves it for the next turn to skip. Reaching
        // the end of the text instead means that the block was not closed.
        ASSERT_LT(at, lines.size()) << "block without its blank line";
        continue;
      }
      keywordLines.push_back(line);
    }
    // Searched for rather than expected at a fixed place, so the order of the keyword lines is
    // left open.
    EXPECT_NE(std::find(keywordLines.begin(), keywordLines.end(), "Error Number: " + e.errorNumber), keywordLines.end());
    EXPECT_NE(std::find(keywordLines.begin(), keywordLines.end(),
                        "File Handler: " + e.fileHandler + " Server Name = " + e.serverName),
              keywordLines.end());
    EXPECT_NE(std::find(keywordLines.begin(), keywordLines.end(), "Initial working directory: " + e.initialDir),
              keywordLines.end());
    std::vector<std::string> message = e.messageLines;
    // The writer adds this line to the message block only for an entry that has a uerr value.
    if (!e.uerr.empty()) message.push_back("uerr:" + e.uerr + " sysiocod:" + e.sysiocod);
    // A heading missing from the text gives an empty list here, which matches only if the entry
    // has no lines for it.
    EXPECT_EQ(blocks["Error Message:"], message);
    EXPECT_EQ(blocks["Additional Information:"], e.additionalLines);
    EXPECT_EQ(blocks["Traceback Path:"], e.traceback);
    // An empty message line would look like the blank line that ends the block.
    for (const std::string& line : message) EXPECT_FALSE(line.empty());

    // Counts the parts between dashes: a number with two dashes has three parts.
    numberParts.insert(static_cast<size_t>(std::count(e.errorNumber.begin(), e.errorNumber.end(), '-')) + 1);
    blankInFolder |= e.initialDir.find(' ') != std::string::npos;
    for (const std::string& step : e.traceback) escapedStep |= step.find_first_of("<&") != std::string::npos;
  }
  ASSERT_LT(at, lines.size());
  // After the last entry one more separator closes the log, and nothing may follow it.
  EXPECT_TRUE(isSeparator(lines[at++]));
  EXPECT_EQ(at, lines.size());
  // The seeded log holds the cases a reader must get right.
  EXPECT_EQ(numberParts, (std::set<size_t>{1, 2, 3, 4}));
  EXPECT_TRUE(blankInFolder);
  EXPECT_TRUE(escapedStep);

  EXPECT_EQ(v14::errorLogText(v14::seededErrorLog(8, 40)), v14::errorLogText(entries));
  EXPECT_NE(v14::errorLogText(v14::seededErrorLog(9, 40)), v14::errorLogText(entries));
  // No entries means no text at all, not even the closing separator.
  EXPECT_EQ(v14::errorLogText({}), "");
}

// ---- products ------------------------------------------------------------------------------

TEST_F(V14DataTest, RegisteredProductsWriteIntoTheFolder) {
  const Folder folder = Folder::make(folderPath("v14"), 2);
  // An unknown product code is answered with false, not with an exception.
  EXPECT_FALSE(v14::writeProduct(folder, 9902));
  // The writer is stored under its code and runs when writeProduct is called, with the folder
  // given there. Nothing in the test takes the registration out again.
  v14::registerProduct(9901, "Test product", [](const Folder& f) { v14::writeConfigFile(f, "t9config.dat", "T9V14"); });
  const std::vector<int> codes = v14::registeredProducts();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 9901), codes.end());
  EXPECT_TRUE(v14::writeProduct(folder, 9901));
  EXPECT_EQ(readAll(folder.file("t9config.dat")).substr(0, 5), "T9V14");
  // A missing writer is refused at registration, before anyone can ask for the product.
  EXPECT_THROW(v14::registerProduct(9903, "No writer", nullptr), std::runtime_error);
}

}  // namespace
}  // namespace vr::test
