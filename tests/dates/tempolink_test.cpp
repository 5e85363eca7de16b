// Saved formulas: the file's bytes, the change counter, versions, paths,
// names, the editing lock, and damaged files that must leave the contents
// alone.
#include "ui/dates/vrtempolink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <functional>

#include "core/vrmemio.h"
#include "data/vrlockfile.h"
#include "dates_fixture.h"
#include "platform/vrlock.h"
#include "ui/dates/vrholiday.h"

namespace vr::test {
namespace {

// Builds small trees of folders and formulas for the tests below. The data files are named without
// a folder, so each test works on the files in its current folder.
class TempolinkTest : public DataFolderTest {
 protected:
  // The caller owns the result, and the formula in turn owns its rule. The interval is set after
  // the rule is made because the factory takes only the kind.
  static std::unique_ptr<TempolinkFormula> formula(const std::string& name, int kind, int interval = 1) {
    auto f = std::make_unique<TempolinkFormula>();
    f->name = name;
    f->rule = DateFormula::newDateFormula(kind);
    f->rule->setInterval(interval);
    return f;
  }
  static std::unique_ptr<TempolinkFolder> folder(const std::string& name) {
    auto f = std::make_unique<TempolinkFolder>();
    f->name = name;
    return f;
  }
  // Root: formula "F" (kind 6); folder "A" holding formula "F" (kind 2) and
  // folder "B" holding formula "Deadline" (kind 7).
  static void fill(TempolinkFolder& root) {
    // The name "F" is used at two levels with different kinds and intervals, so a lookup or a copy
    // that lands on the wrong level shows up.
    root.formulas.push_back(formula("F", 6, 3));
    auto a = folder("A");
    a->formulas.push_back(formula("F", 2, 10));
    auto b = folder("B");
    b->formulas.push_back(formula("Deadline", 7));
    // Each folder is filled before it is moved into its parent, because the local pointer is null
    // after the move.
    a->subFolders.push_back(std::move(b));
    root.subFolders.push_back(std::move(a));
  }
};

TEST_F(TempolinkTest, AnEmptyCollectionWritesTheSeventySevenByteFile) {
  TempolinkCollection c;
  // Constructing a collection is enough to create the file, before anything is written. The new
  // collection also counts as up to date.
  EXPECT_TRUE(exists("TEMPOLNK.DAT"));
  EXPECT_FALSE(c.checkForUpdate());
  EXPECT_EQ(c.name, "Tempolinks");
  ASSERT_EQ(c.write(), 1);
  const std::string bytes = readAll("TEMPOLNK.DAT");
  // The text is 31 characters, then carriage return, line feed and 0x1a, which makes 34. The
  // version digits therefore start at offset 27, where later tests overwrite them.
  std::string want = "VRX Tempolink File version 10.6\r\n\x1a";
  ASSERT_EQ(want.size(), 34u);
  // Sixteen zero bytes fill the header up to offset 50, and the four-byte change counter follows,
  // low byte first. Lengths are given explicitly because a string built from a bare literal would
  // stop at its first zero byte.
  want += std::string(16, '\0');
  want += std::string("\x01\0\0\0", 4);
  // A name is stored as a four-byte length that counts the closing zero, then the characters: 10 +
  // 1 = 11 = 0x0b.
  want += std::string("\x0b\0\0\0", 4) + std::string("Tempolinks\0", 11);
  // Two zero counts end an empty folder. The sum is 34 + 16 + 4 + 4 + 11 + 8 = 77.
  want += std::string(8, '\0');
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(bytes.size(), 77u);
  EXPECT_EQ(c.counter(), 1);
}

TEST_F(TempolinkTest, TheCounterTellsAnOlderCollectionToReadAgain) {
  TempolinkCollection a;
  TempolinkCollection b;
  fill(a);
  ASSERT_EQ(a.write(), 1);
  EXPECT_FALSE(a.checkForUpdate());
  // b was made before a wrote, so it still holds counter 0 while the file holds 1. That difference
  // is what tells it to read again.
  EXPECT_TRUE(b.checkForUpdate());
  ASSERT_EQ(b.read(), 1) << b.getErrorText();
  EXPECT_FALSE(b.checkForUpdate());
  EXPECT_EQ(b.counter(), 1);
  // The casts choose the folder comparison, which looks at the tree and is the part two
  // collections should share after a read.
  EXPECT_TRUE(static_cast<TempolinkFolder&>(a) == static_cast<TempolinkFolder&>(b));
  // A write raises the counter from the value last read, 1 to 2, which in turn makes a out of
  // date.
  ASSERT_EQ(b.write(), 1);
  EXPECT_EQ(b.counter(), 2);
  EXPECT_TRUE(a.checkForUpdate());
}

TEST_F(TempolinkTest, OtherVersionsAndShortFilesAreRefusedWithContentsKept) {
  {
    // The writer goes out of scope before its file is replaced by the damaged versions.
    TempolinkCollection w;
    fill(w);
    ASSERT_EQ(w.write(), 1);
  }
  const std::string good = readAll("TEMPOLNK.DAT");
  struct Bad {
    std::string bytes;
    const char* message;
  };
  std::string v105 = good;
  // Four characters at offset 27 are exchanged for four others, so the rest of the file keeps its
  // place.
  v105.replace(27, 4, "10.5");
  std::string v116 = good;
  v116.replace(27, 4, "11.6");
  std::string other = good;
  other.replace(0, 3, "XYZ");
  std::string huge = good;  // a major version whose product overflows 32 bits
  // The replacement is 12 characters in place of 4, which shifts the rest by 8. The table below
  // cuts this header at 50 bytes, dropping 8 of the padding zeros, and joins the unshifted
  // remainder, so only the version is wrong.
  huge.replace(27, 4, "2147483647.6");
  const Bad bads[] = {
      {v105, "File 'TEMPOLNK.DAT' is not compatible with this version of Veltrano."},
      {v116, "File 'TEMPOLNK.DAT' is not compatible with this version of Veltrano."},
      {other, "File 'TEMPOLNK.DAT' is not compatible with this version of Veltrano."},
      {huge.substr(0, 50) + good.substr(50), "File 'TEMPOLNK.DAT' is not compatible with this version of Veltrano."},
      {good.substr(0, 49), "Error \\([0-9]+\\) occurred while attempting to read from file 'TEMPOLNK\\.DAT'\\."},
      {good.substr(0, good.size() - 1), "File 'TEMPOLNK.DAT' is damaged."},
      {good + "x", "File 'TEMPOLNK.DAT' is damaged."},
  };
  TempolinkCollection c;
  // Something of its own is put in the collection, and a copy kept, so that a refused read which
  // clears or half fills the tree is noticed.
  c.formulas.push_back(formula("Mine", 0));
  TempolinkFolder before;
  before = c;
  for (const Bad& b : bads) {
    writeAll("TEMPOLNK.DAT", b.bytes);
    EXPECT_EQ(c.read(), 0);
    // Only the read error begins with "E". Its text holds an error number that may differ between
    // systems, so it is matched as a pattern; the other messages are compared exactly.
    if (b.message[0] == 'E') {
      EXPECT_THAT(c.getErrorText(), ::testing::MatchesRegex(b.message));
    } else {
      EXPECT_EQ(c.getErrorText(), b.message);
    }
    EXPECT_TRUE(static_cast<TempolinkFolder&>(c) == before);
  }
  // The files carried counter 1 from the writer. A refused read must not take that over, or the
  // collection would look up to date with contents it never loaded.
  EXPECT_EQ(c.counter(), 0);
}

TEST_F(TempolinkTest, EveryTruncationAndManyByteFlipsAreRefusedOrReadWhole) {
  TempolinkCollection w;
  fill(w);
  ASSERT_EQ(w.write(), 1);
  const std::string good = readAll("TEMPOLNK.DAT");
  TempolinkCollection c;
  c.formulas.push_back(formula("Mine", 0));
  TempolinkFolder before;
  before = c;
  // Each shorter length from 0 to one byte less than the whole is tried on the same collection, so
  // the contents must survive the full run of refusals.
  for (size_t n = 0; n < good.size(); ++n) {
    ASSERT_EQ(c.readFromBytes(reinterpret_cast<const uint8_t*>(good.data()), n), 0) << n;
    ASSERT_TRUE(static_cast<TempolinkFolder&>(c) == before) << n;
  }
  // A flipped byte either makes the file unreadable (contents kept) or reads
  // a whole tree whose own stored form reads back equal.
  int refused = 0;
  // The tree begins at 54, after the 50-byte header and the four-byte counter, so the flips hit
  // names, counts and rules and leave the version alone.
  for (size_t at = 54; at < good.size(); ++at) {
    for (int bit : {0, 3, 7}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ (1 << bit));
      TempolinkCollection probe;
      probe.formulas.push_back(formula("Mine", 0));
      if (probe.readFromBytes(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()) == 0) {
        ++refused;
        EXPECT_EQ(probe.getErrorText(), "File 'TEMPOLNK.DAT' is damaged.");
        ASSERT_TRUE(static_cast<TempolinkFolder&>(probe) == before) << at;
      } else {
        MemIoObj mem;
        // Written out and read back from the start, an accepted tree must equal itself. This
        // catches values that were let in but cannot be stored again.
        probe.writeMem(mem);
        mem.seek(0);
        TempolinkFolder again;
        ASSERT_TRUE(again.readMem(mem)) << at;
        EXPECT_TRUE(again == probe) << at;
      }
    }
  }
  // Keeps the loop honest: if nearly all flips were accepted, the refusal branch would hardly have
  // been tested.
  EXPECT_GT(refused, 20);
  // A huge count and an unknown kind.
  std::string hugeCount = good;
  // The root's name takes 4 + 11 = 15 bytes, so its formula count stands at 69. It becomes
  // 2147483647, far more formulas than the file has bytes for.
  hugeCount.replace(54 + 15, 4, std::string("\xff\xff\xff\x7f", 4));
  EXPECT_EQ(c.readFromBytes(reinterpret_cast<const uint8_t*>(hugeCount.data()), hugeCount.size()), 0);
  std::string badKind = good;
  // Past the count (4) and the name "F" with its length (4 + 2) lies the kind, at offset 79.
  badKind.replace(54 + 15 + 4 + 6, 4, std::string("\x0c\0\0\0", 4));  // root formula "F": kind 12
  EXPECT_EQ(c.readFromBytes(reinterpret_cast<const uint8_t*>(badKind.data()), badKind.size()), 0);
  EXPECT_EQ(corruptReports(), 0);  // refused quietly, reported by the caller's message
}

TEST_F(TempolinkTest, CopiesAndEquality) {
  TempolinkFolder a;
  fill(a);
  a.name = "Root";
  TempolinkFolder b;
  b = a;
  EXPECT_EQ(b.name, "Root");
  EXPECT_TRUE(a == b);
  // The copy must own its folders. Sharing them would let the change on the next line reach a as
  // well, and the two would still compare equal.
  EXPECT_NE(a.subFolders[0].get(), b.subFolders[0].get());
  b.subFolders[0]->formulas[0]->name = "G";
  EXPECT_FALSE(a == b);
  TempolinkFormula copy;
  copy = *a.formulas[0];
  EXPECT_EQ(copy.name, "F");
  ASSERT_TRUE(copy.rule);
  EXPECT_EQ(copy.rule->getKind(), 6);
  EXPECT_EQ(copy.rule->interval, 3);
  // The rule is cloned with its kind and interval, not shared between the two formulas.
  EXPECT_NE(copy.rule.get(), a.formulas[0]->rule.get());
}

TEST_F(TempolinkTest, PathsFindFormulas) {
  TempolinkFolder root;
  fill(root);
  // The cases show the path rules: names match without regard to case, one leading backslash is
  // optional, and a second one makes an empty folder name that matches nothing.
  TempolinkFormula* inA = root.subFolders[0]->formulas[0].get();
  const struct {
    const char* path;
    TempolinkFormula* want;
  } cases[] = {
      {"A\\F", inA},
      {"\\A\\F", inA},
      {"a\\f", inA},
      {"F", root.formulas[0].get()},
      {"\\F", root.formulas[0].get()},
      {"X\\F", nullptr},
      {"A\\B\\Deadline", root.subFolders[0]->subFolders[0]->formulas[0].get()},
      {"A\\B", nullptr},  // a folder is not a formula
      {"\\\\A\\F", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(root.findFormulaByPath(c.path), c.want) << c.path;
  EXPECT_EQ(root.getFolderFromPath("A\\B"), root.subFolders[0].get());  // B itself is never looked up
  EXPECT_EQ(root.getFolderFromPath("A\\Nothing"), root.subFolders[0].get());
  // The last part is taken as a formula name and dropped. With no folder part left, the answer is
  // the folder asked; a folder that does not exist gives null.
  EXPECT_EQ(root.getFolderFromPath("Name"), &root);
  EXPECT_EQ(root.getFolderFromPath("Z\\Name"), nullptr);
}

TEST_F(TempolinkTest, UniqueNamesAndValidation) {
  TempolinkFolder f;
  f.subFolders.push_back(folder("New Folder"));
  f.formulas.push_back(formula("new folder (2)", 0));
  std::string name = "New Folder";
  // "New Folder" is taken by a folder and "(2)" by a formula in other letter case. Both lists
  // count and case is ignored, so the first free number is 3.
  f.makeUniqueName(name);
  EXPECT_EQ(name, "New Folder (3)");
  std::string free = "Other";
  f.makeUniqueName(free);
  EXPECT_EQ(free, "Other");

  TempolinkFormula* own = f.formulas[0].get();
  const struct {
    bool formula;
    // The formula being renamed, or null for a new one. It is left out of the duplicate check, so
    // a name may be changed in letter case only.
    const TempolinkFormula* self;
    const char* name;
    int ok;
    const char* message;
  } cases[] = {
      {true, nullptr, "", 0, "Please enter a name for this Tempolink."},
      {true, nullptr, "a\"b", 0, "Tempolink name 'a\"b' contains an invalid character"},
      {true, nullptr, "a\\b", 0, "Tempolink name 'a\\b' contains an invalid character"},
      {true, nullptr, "new FOLDER", 0, "'new FOLDER' is already used as a Folder name."},
      {true, nullptr, "NEW folder (2)", 0, "Tempolink name 'NEW folder (2)' is already used within this Folder."},
      {true, own, "NEW FOLDER (2)", 1, ""},
      {true, nullptr, "Fresh", 1, ""},
      {false, nullptr, "", 0, "Please enter a Folder name."},
      {false, nullptr, "x\\", 0, "Folder name 'x\\' contains an invalid character"},
      {false, nullptr, "New Folder (2)", 0, "'New Folder (2)' is already used as a Tempolink name."},
      {false, nullptr, "new folder", 0, "Folder name 'new folder' is already used within this Folder."},
      {false, nullptr, "Fresh", 1, ""},
  };
  for (const auto& c : cases) {
    TempolinkFolder probe;
    probe = f;  // a fresh message each time
    // The probe holds copies, so the pointer into f would match nothing there. It is exchanged for
    // the probe's own formula at the same place.
    const TempolinkFormula* self = c.self == own ? probe.formulas[0].get() : nullptr;
    const int got = c.formula ? probe.validateFormulaName(self, c.name)
                              : probe.validateSubFolderName(nullptr, c.name);
    EXPECT_EQ(got, c.ok) << c.name;
    EXPECT_EQ(probe.getMessage(), c.message) << c.name;
  }
  EXPECT_EQ(f.validateSubFolderName(f.subFolders[0].get(), "NEW FOLDER"), 1);
}

TEST_F(TempolinkTest, TwoCollectionsExcludeEachOtherAndTheLockGoesWithTheCollection) {
  auto a = std::make_unique<TempolinkCollection>();
  TempolinkCollection b;
  ASSERT_EQ(a->lock(), 1);
  // Locks nest: after two calls one unlock leaves the file held, and the other collection is still
  // refused without its count moving.
  ASSERT_EQ(a->lock(), 1);
  EXPECT_EQ(b.lock(), 0);
  a->unlock();
  EXPECT_EQ(b.lock(), 0);  // still held once
  EXPECT_EQ(b.lockCount(), 0);
  a.reset();  // destroyed while locked
  EXPECT_EQ(b.lock(), 1);
  // Another open of the lock file sees bytes 0-3 taken.
  const int fd = ::open("TEMPOLNK.LOC", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lockRange(fd, 0, 4, LockMode::Exclusive, false), EAGAIN);
  b.unlock();
  EXPECT_EQ(lockRange(fd, 0, 4, LockMode::Exclusive, false), 0);
  ::close(fd);
}

TEST_F(TempolinkTest, AFileThatCannotBeOpenedIsReportedNotWritten) {
  // A folder with the data file's name makes opening it fail. The answer is queued before the
  // collection is made, because the constructor already opens the file.
  std::filesystem::create_directory("TEMPOLNK.DAT");
  ui.answerReport(IDIGNORE);  // the file object's report of the failed open
  TempolinkCollection c;
  EXPECT_EQ(ui.reports.size(), 1u);
  EXPECT_EQ(c.write(), 0);
  EXPECT_THAT(c.getErrorText(),
              ::testing::MatchesRegex("Error \\([0-9]+\\) occurred while attempting to write to file 'TEMPOLNK\\.DAT'\\."));
  // The counter must not move on a failed write, and with no readable file there is no newer
  // version to announce.
  EXPECT_EQ(c.counter(), 0);
  EXPECT_EQ(c.read(), 0);
  EXPECT_FALSE(c.checkForUpdate());
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// Each whole-file read takes the file's lock: while another open of the file
// holds bytes 0-3, the read waits (the lock's wait loop sleeps) until that
// holder lets go, and so never sees half a write.
class LockedReadTest : public DataFolderTest {};

TEST_F(LockedReadTest, WholeFileReadsWaitForTheFileLock) {
  {
    // Each block creates a file that the cases below read, and its objects are gone before the
    // test takes the locks.
    HolidayCollection h(true);
    std::string name = "Standard Holidays";
    h.setVenue(name);
    h.setHolidayDesc(jdn(2015, 7, 4), "Parade");
  }
  {
    TempolinkCollection t;
    ASSERT_EQ(t.write(), 1);
  }
  const struct {
    const char* file;
    std::function<void()> read;
  } cases[] = {
      {"VLHDAY.DAT", [] { HolidayCollection h(false); h.read(); }},
      {"VLHDAYD.DAT", [] { HolidayCollection h(false); h.readDesc(); }},
      {"TEMPOLNK.DAT", [] { TempolinkCollection t; EXPECT_EQ(t.read(), 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const int fd = ::open(c.file, O_RDWR);
    ASSERT_GE(fd, 0);
    // Taken without waiting, so a lock still held by the set-up would fail here rather than hang.
    ASSERT_EQ(lockRange(fd, 0, 4, LockMode::Exclusive, false), 0);
    int sleeps = 0;
    // The clock stands still at 0, so no time seems to pass however long the read waits.
    // Everything runs on one thread: the holder can only let go from inside the sleep call, and
    // without that the read would wait on.
    setLockWaitClock([] { return 0u; }, [&](uint32_t) {
      if (++sleeps == 2) unlockRange(fd, 0, 4);  // the holder lets go after a while
    });
    c.read();
    // The sleep function refers to fd and sleeps, so it must be taken out before those go out of
    // scope.
    setLockWaitClock(nullptr, nullptr);
    ::close(fd);
    // A read that ignored the lock would finish with no sleeps at all.
    EXPECT_GE(sleeps, 2);
  }
}

}  // namespace
}  // namespace vr::test
