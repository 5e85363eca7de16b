// The archive engine: archives round-trip files byte for byte, damaged
// archives give clear errors, extraction stays inside its folder, and
// archives and files are replaced in one step.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/arq/arqcoder.h"
#include "core/arq/arqengine.h"
#include "tests/backup/arqtestdata.h"
#include "tests/support/scriptedui.h"
#include "tests/support/tempdir.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

// One callback as the engine made it. The name is copied into a string, so an event stays readable
// after the callback returns, whatever later happens to the entry it came from.
struct Event {
  int event;
  int64_t value;
  std::string name;
};
// The engine takes a plain function as its callback, so what the callback sees has to travel
// through globals. SetUp empties the list for each test; a test that runs several steps clears it
// itself when only the later step's events count.
std::vector<Event> g_events;
int g_skipExtract = 0;

// The entry may be null, which is recorded as an empty name. Only the before-extract event answers
// with g_skipExtract; the other events answer 0.
int record(ArqEntryInfo* e, int event, int64_t value) {
  g_events.push_back({event, value, e ? e->name : ""});
  return event == kArqEvBeforeExtract ? g_skipExtract : 0;
}

using test::readFile;
using test::writeFile;
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Searches everything recorded since the list was last cleared, so a hit may stem from an earlier
// step of the same test.
bool hasEvent(int ev) {
  for (const Event& e : g_events)
    if (e.event == ev) return true;
  return false;
}

// The engine functions take no object: the open archive, the requests and the callbacks are shared
// state of the process. Each test therefore starts the engine, installs the recorder and takes
// both down again, so that nothing reaches the next test. The helpers run whole sessions in the
// order the engine needs: open, add requests, process, close.
class ArqEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_skipExtract = 0;
    ASSERT_EQ(arqInit(), 0);
    ASSERT_EQ(arqSetCallback(kArqCallbackEvent, record), 0);
  }
  void TearDown() override {
    // An archive can still be open here, because pack returns at once when arqAddFile fails and a
    // failed ASSERT leaves a test midway. The close comes before the callbacks are taken off and
    // its result does not matter.
    arqCloseArchive();
    arqSetCallback(kArqCallbackEvent, nullptr);
    arqSetCallback(kArqCallbackExists, nullptr);
    arqExit();
  }

  // Adds each pattern into the archive and closes it.
  int pack(const std::string& archive, const std::vector<std::string>& patterns, int flags = 0) {
    int r = arqOpenArchive(archive.c_str(), flags);
    if (r != 0) return r;
    for (const auto& p : patterns) {
      r = arqAddFile(p.c_str());
      if (r != 0) return r;
    }
    // Processing does the work that arqAddFile only asked for. The archive is closed even when
    // processing failed, and the processing error wins over the result of the close, so a test
    // sees the first cause: kArqCancelled followed by a close that returns 0 gives kArqCancelled.
    const int pr = arqProcess();
    const int cr = arqCloseArchive();
    return pr != 0 ? pr : cr;
  }
  int unpack(const std::string& archive, const std::string& pattern, const std::string& folder, int flags = 0) {
    int r = arqOpenArchive(archive.c_str(), flags);
    if (r != 0) return r;
    r = arqAddExtract(pattern.c_str(), folder.c_str());
    if (r != 0) {
      // A refused request must not leave the archive open, since the next arqOpenArchive would
      // then return kArqBusy.
      arqCloseArchive();
      return r;
    }
    const int pr = arqProcess();
    const int cr = arqCloseArchive();
    return pr != 0 ? pr : cr;
  }

  // Headers of the archive: name, method, packed, unpacked.
  std::vector<ArqEntryInfo> list(const std::string& archive, int* end) {
    // Walks the headers over a file handle of its own, without opening an archive session. The
    // code that ended the walk goes to end: kArqEndOfArchive when the terminator was reached,
    // otherwise the error of the header that could not be read, with the entries before it still
    // returned.
    std::vector<ArqEntryInfo> out;
    ArqEntryInfo e;
    e.archiveHandle = arqFileOpen(archive.c_str(), kArqRead);
    EXPECT_GE(e.archiveHandle, 0);
    int r = arqReadFirstEntry(&e);
    while (r == 0) {
      // The check reads the entry's data between two header reads, so it also shows that the walk
      // finds the next header afterwards.
      EXPECT_EQ(arqCheckEntryCrc(&e), 0) << e.name;
      out.push_back(e);
      r = arqReadNextEntry(&e);
    }
    *end = r;
    arqFileClose(e.archiveHandle);
    return out;
  }

  test::TempDir dir;
};

// A file to be added that another user replaced by a link (to a file only
// this account may read) is never read through: the add stops with
// kArqLinked and names the file in event 55, and no archive is made.
TEST_F(ArqEngine, AMemberThatIsALinkIsNeverReadThrough) {
  const fs::path data = dir.path() / "data";
  fs::create_directories(data / "backup");
  writeFile((data / "A.DAT").string(), bytes("firm data"));
  writeFile(dir.file("secret.txt"), bytes("PRIVATE TEXT"));
  fs::create_symlink(dir.file("secret.txt"), data / "B.DAT");
  // The pattern is relative and the event is expected to name plain B.DAT, so the pack runs with
  // data as the working folder. The result is kept and checked only after the old folder is back,
  // as a failed ASSERT in between would leave the later tests in the wrong place.
  const fs::path previous = fs::current_path();
  fs::current_path(data);
  const int r = pack("backup/test.arq", {"*.DAT"});
  fs::current_path(previous);
  EXPECT_EQ(r, kArqLinked);
  bool named = false;
  for (const Event& e : g_events) named = named || (e.event == kArqEvLinked && e.name == "B.DAT");
  EXPECT_TRUE(named);
  EXPECT_FALSE(fs::exists(data / "backup/test.arq"));
  // Looks at each regular file left below data, not just at the archive's path, so a work file
  // holding the linked text would be found too. Links are skipped because reading B.DAT here would
  // itself go through the link and find the text.
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    const std::vector<uint8_t> got = readFile(e.path().string());
    EXPECT_EQ(std::search(got.begin(), got.end(), std::begin("PRIVATE"), std::end("PRIVATE") - 1), got.end())
        << e.path();
  }
}

TEST_F(ArqEngine, FilesRoundTripByteForByte) {
  // The sizes lie on both sides of 1 << 20: RECORDS.DAT has exactly that many bytes, BIGRECS.DAT
  // one more and BIGRANDOM.DAT seven more. So the way through the work file is taken once with
  // data that shrinks and once with data that does not.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"src/EMPTY.DAT", {}},
      {"src/ONE.DAT", {0x7F}},
      {"src/TEXT.DAT", test::textData(120000)},
      {"src/RANDOM.DAT", test::randomBytes(70000, 4)},
      {"src/RECORDS.DAT", test::recordData(1 << 20, 5)},
      {"src/BLANKS.DAT", std::vector<uint8_t>(30000, ' ')},
      // Just over the size packed in memory: through the work file.
      {"src/BIGRECS.DAT", test::recordData((1 << 20) + 1, 6)},
      {"src/BIGRANDOM.DAT", test::randomBytes((1 << 20) + 7, 7)},
  };
  for (const auto& [name, data] : files) writeFile(dir.file(name), data);
  const std::string arc = dir.file("backup/test.arq");
  fs::create_directories(dir.file("backup"));
  ASSERT_EQ(pack(arc, {dir.file("src") + "/*.DAT"}), 0);

  int end = 0;
  const auto entries = list(arc, &end);
  EXPECT_EQ(end, kArqEndOfArchive);
  ASSERT_EQ(entries.size(), files.size());
  for (const auto& e : entries) {
    const std::string n(e.name);
    // An empty file is stored rather than packed, with no data behind its header; the CRC of no
    // bytes is 0.
    if (n == "EMPTY.DAT") {
      EXPECT_EQ(e.method, 1u);
      EXPECT_EQ(e.packedSize, 0u);
      EXPECT_EQ(e.crc, 0u);
    }
    // Random data and a single byte cannot be made smaller, so the engine falls back to method 1,
    // the bytes as they are.
    if (n == "RANDOM.DAT" || n == "ONE.DAT" || n == "BIGRANDOM.DAT") {
      EXPECT_EQ(e.method, 1u) << n;
    }
    // Method 2 is the packed form, and it is kept only when it is smaller than the file.
    if (n == "RECORDS.DAT" || n == "TEXT.DAT" || n == "BLANKS.DAT" || n == "BIGRECS.DAT") {
      EXPECT_EQ(e.method, 2u) << n;
      EXPECT_LT(e.packedSize, e.unpackedSize) << n;
    }
    // The same header values that rawEntry writes further down, so the entries built by hand there
    // look like the engine's own.
    EXPECT_EQ(e.madeBy, 0x31u);
    EXPECT_EQ(e.needed, 0x12u);
    EXPECT_EQ(e.hostCode, 16u);
  }

  // The files were added without kArqStoreNames, so the entries carry bare file names and land
  // directly in out, not in out/src.
  ASSERT_EQ(unpack(arc, "*.*", dir.file("out")), 0);
  for (const auto& [name, data] : files)
    EXPECT_EQ(readFile(dir.file("out/" + fs::path(name).filename().string())), data) << name;
  EXPECT_TRUE(hasEvent(kArqEvProcessBegin));
  EXPECT_TRUE(hasEvent(kArqEvExtracted));
  // No work files are left behind.
  for (const auto& d : {dir.file("backup"), dir.file("out")})
    for (const auto& f : fs::directory_iterator(d))
      EXPECT_NE(f.path().filename().string().substr(0, 2), "CX") << f.path();
}

TEST_F(ArqEngine, EmptyArchivesAndAlreadyPackedKinds) {
  // Nothing added: the archive file is removed again.
  const std::string none = dir.file("none.arq");
  ASSERT_EQ(arqOpenArchive(none.c_str(), 0), 0);
  ASSERT_EQ(arqCloseArchive(), 0);
  EXPECT_FALSE(fs::exists(none));
  // An add that matches nothing leaves only the terminator.
  const std::string empty = dir.file("empty.arq");
  ASSERT_EQ(pack(empty, {dir.file("nothing*.xyz")}), 0);
  // 41 bytes is one header with an empty name, the size rawTerminator builds.
  EXPECT_EQ(fs::file_size(empty), 41u);
  // Name without extension gets ".arq".
  writeFile(dir.file("in/X.ZIP"), test::textData(5000));
  writeFile(dir.file("in/y.zip"), test::textData(5000));
  ASSERT_EQ(pack(dir.file("kinds"), {dir.file("in") + "/*.zip"}), 0);
  int end = 0;
  const auto entries = list(dir.file("kinds.arq"), &end);
  ASSERT_EQ(entries.size(), 2u);
  // Both files hold the same text, which would shrink. X.ZIP is stored because its upper-case
  // extension counts as already packed, while y.zip is compressed. Both were found by the pattern
  // *.zip, so matching ignores the letter case although this choice does not.
  for (const auto& e : entries) EXPECT_EQ(e.method, std::string(e.name) == "X.ZIP" ? 1u : 2u) << e.name;
}

TEST_F(ArqEngine, AddingReplacesEntriesOfTheSameNameAndKeepsOthers) {
  writeFile(dir.file("a/ONE.DAT"), bytes("first one"));
  writeFile(dir.file("a/TWO.DAT"), bytes("second"));
  const std::string arc = dir.file("x.arq");
  ASSERT_EQ(pack(arc, {dir.file("a") + "/*.DAT"}), 0);
  struct stat before;
  ASSERT_EQ(::stat(arc.c_str(), &before), 0);
  writeFile(dir.file("a/ONE.DAT"), bytes("first one, changed"));
  g_events.clear();
  // Only ONE.DAT is named this time. TWO.DAT has to be carried over from the old archive into the
  // new one, which the extraction below proves.
  ASSERT_EQ(pack(arc, {dir.file("a") + "/ONE.DAT"}), 0);
  EXPECT_TRUE(hasEvent(kArqEvReplace));
  struct stat after;
  ASSERT_EQ(::stat(arc.c_str(), &after), 0);
  // A file rewritten in place keeps its inode number; a new file renamed over the old one has
  // another, because both exist at the time of the rename.
  EXPECT_NE(before.st_ino, after.st_ino) << "the archive is replaced by a new file, not rewritten";
  ASSERT_EQ(unpack(arc, "*", dir.file("out")), 0);
  EXPECT_EQ(readFile(dir.file("out/ONE.DAT")), bytes("first one, changed"));
  EXPECT_EQ(readFile(dir.file("out/TWO.DAT")), bytes("second"));
}

TEST_F(ArqEngine, OnlyRegularFilesAreAddedAndNothingWaitsOnAPipe) {
  // A pipe, a folder and the archive itself match the pattern beside one
  // file; the pipe, opened for reading, would wait for a writer for ever.
  writeFile(dir.file("a/ONE.DAT"), bytes("one"));
  ASSERT_EQ(::mkfifo(dir.file("a/PIPE.DAT").c_str(), 0600), 0);
  fs::create_directories(dir.file("a/SUB.DAT"));
  // The archive lies in the folder being packed and has the extension asked for, so the pattern
  // finds the archive itself.
  const std::string arc = dir.file("a/SELF.DAT");
  ::alarm(60);
  // Were the add to wait on the pipe, SIGALRM would end the program after 60 seconds instead of
  // leaving the run hanging. The alarm is switched off once the pack has succeeded.
  ASSERT_EQ(pack(arc, {dir.file("a") + "/*.DAT"}), 0);
  ::alarm(0);
  int end = 0;
  const auto entries = list(arc, &end);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_STREQ(entries[0].name, "ONE.DAT");
  // Only what was added counts, and only it is announced.
  int64_t added = -1;
  // The count starts at -1, so a missing kArqEvAddDone fails the check below just as a wrong count
  // does. Four names match the pattern, but the event must carry 1.
  for (const Event& e : g_events) {
    if (e.event == kArqEvAddDone) added = e.value;
    if (e.event == kArqEvCompress || e.event == kArqEvReplace) EXPECT_EQ(e.name, "ONE.DAT");
  }
  EXPECT_EQ(added, 1);
}

// A restore reads every entry whole before it replaces a file; the
// extraction that follows from the same archive writes what that check
// decoded instead of decoding it again.
TEST_F(ArqEngine, AnEntryCheckedBeforeItsExtractionIsDecodedOnce) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"a/ONE.DAT", test::recordData(200000, 1)},
      {"a/TWO.DAT", test::textData(70000)},
      {"a/THREE.DAT", test::recordData(300, 2)},
  };
  uint64_t total = 0;
  for (const auto& [name, data] : files) {
    writeFile(dir.file(name), data);
    total += data.size();
  }
  const std::string arc = dir.file("x.arq");
  ASSERT_EQ(pack(arc, {dir.file("a") + "/*.DAT"}), 0);
  // The counter runs on over the life of the process, so the test compares differences from here
  // and not its absolute value.
  const uint64_t before = arq::lh4DecodedBytes();
  ArqEntryInfo e;
  e.archiveHandle = arqFileOpen(arc.c_str(), kArqRead);
  ASSERT_GE(e.archiveHandle, 0);
  int checked = 0;
  for (int r = arqReadFirstEntry(&e); r == 0; r = arqReadNextEntry(&e)) {
    // Each entry must be a packed one: a stored entry needs no decoding, would add nothing to the
    // counter and would make the comparison with total meaningless.
    EXPECT_EQ(e.method, 2u) << e.name;
    EXPECT_EQ(arqVerifyEntry(&e), 0) << e.name;
    ++checked;
  }
  arqFileClose(e.archiveHandle);
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(arq::lh4DecodedBytes() - before, total);
  // The handle the check used is closed by now and the archive is opened again by its name, so
  // what the check decoded has to outlive the handle and be recognised as belonging to the same
  // entries. Had the three entries been decoded again, the difference would be twice total.
  ASSERT_EQ(unpack(arc, "*", dir.file("out")), 0);
  EXPECT_EQ(arq::lh4DecodedBytes() - before, total) << "the extraction decoded again";
  for (const auto& [name, data] : files)
    EXPECT_EQ(readFile(dir.file("out/" + fs::path(name).filename().string())), data) << name;
}

// A callback asks for a stop by setting cancel in the entry it is given; its return value stays 0.
// The event is recorded first, so the test can still see it.
int cancelOnCopy(ArqEntryInfo* e, int event, int64_t value) {
  record(e, event, value);
  if (event == kArqEvCopyProgress) e->cancel = 30;
  return 0;
}

TEST_F(ArqEngine, AFailedUpdateKeepsTheOldArchiveWhole) {
  writeFile(dir.file("a/ONE.DAT"), test::textData(20000));
  writeFile(dir.file("a/TWO.DAT"), test::recordData(30000, 3));
  const std::string arc = dir.file("keep.arq");
  ASSERT_EQ(pack(arc, {dir.file("a") + "/*.DAT"}), 0);
  const std::vector<uint8_t> original = readFile(arc);
  writeFile(dir.file("b/NEW.DAT"), bytes("new file"));

  // Stopped while the kept entries are copied: the old archive stays.
  arqSetCallback(kArqCallbackEvent, cancelOnCopy);
  // NEW.DAT replaces nothing, so both old entries have to be copied into the new archive, and the
  // copying is what raises the progress event that stops it.
  EXPECT_EQ(pack(arc, {dir.file("b") + "/NEW.DAT"}), kArqCancelled);
  EXPECT_TRUE(hasEvent(kArqEvStopped));
  EXPECT_EQ(readFile(arc), original);
  arqSetCallback(kArqCallbackEvent, record);

  // An old archive damaged behind its first entry cannot be carried over
  // whole: the update fails and the archive is left as it was.
  std::vector<uint8_t> damaged = original;
  // Offset of the second header: 41 fixed header bytes, 7 letters of name and the packed data of
  // the first entry. With a packed size of 1000 that is 1048. It does not matter which file came
  // first, since ONE.DAT and TWO.DAT both have 7 letters.
  const size_t second = 41 + 7 + [&] {
    ArqEntryInfo e;
    e.archiveHandle = arqFileOpen(arc.c_str(), kArqRead);
    arqReadFirstEntry(&e);
    arqFileClose(e.archiveHandle);
    return static_cast<size_t>(e.packedSize);
  }();
  damaged[second] = 0;  // magic of the second header
  writeFile(arc, damaged);
  // Only the sign is checked, since the point is the archive: it must keep its damaged bytes
  // exactly, without a half-made update in its place.
  EXPECT_LT(pack(arc, {dir.file("b") + "/NEW.DAT"}), 0);
  EXPECT_EQ(readFile(arc), damaged);
  for (const auto& f : fs::directory_iterator(dir.path()))
    EXPECT_NE(f.path().filename().string().substr(0, 2), "CX") << f.path();
}

// Where a stop request is made while files are added.
struct StopPoint {
  int event;
  // Tells apart events that share one number by their value: kStart means the event with value 0,
  // kProgress one with another value, kAny either of them.
  enum { kAny, kStart, kProgress } when;
};
StopPoint g_stopAt{};
int stopWhileAdding(ArqEntryInfo* e, int event, int64_t value) {
  record(e, event, value);
  // The comparison covers two cases in one. For kStart it is true when value is 0. For kProgress
  // its left side is false, so it is true when value is not 0: a compress event with value 4096
  // stops a kProgress case, the announcing one with value 0 does not.
  const bool when = g_stopAt.when == StopPoint::kAny || (g_stopAt.when == StopPoint::kStart) == (value == 0);
  if (event == g_stopAt.event && when) e->cancel = 30;
  return 0;
}

TEST_F(ArqEngine, AStopWhileAddingKeepsTheOldArchive) {
  writeFile(dir.file("a/ONE.DAT"), bytes("first"));
  writeFile(dir.file("a/TWO.DAT"), bytes("second"));
  writeFile(dir.file("a/BIG.DAT"), test::textData(300000));
  writeFile(dir.file("a/PACKED.ZIP"), test::randomBytes(40000, 7));
  const std::string arc = dir.file("keep.arq");
  ASSERT_EQ(pack(arc, {dir.file("a") + "/*"}), 0);
  const std::vector<uint8_t> original = readFile(arc);
  // Every file changes, and one is new: a finished update would differ.
  writeFile(dir.file("a/ONE.DAT"), bytes("first, changed"));
  writeFile(dir.file("a/TWO.DAT"), bytes("second, changed"));
  writeFile(dir.file("a/BIG.DAT"), test::textData(310000));
  writeFile(dir.file("a/PACKED.ZIP"), test::randomBytes(40000, 8));
  writeFile(dir.file("a/NEW.DAT"), bytes("new"));

  struct Case {
    const char* what;
    const char* pattern;  // in folder a
    StopPoint stop;
  };
  // Each case stops at another stage of an add: before any data of a replaced or a new file, in
  // the middle of packing, in the middle of storing, and between two files. In the last one a
  // whole entry is already finished when the stop comes, and it must be dropped as well.
  const std::vector<Case> cases = {
      {"a replaced file is announced", "ONE.DAT", {kArqEvReplace, StopPoint::kAny}},
      {"a new file is announced", "NEW.DAT", {kArqEvCompress, StopPoint::kStart}},
      {"while a file is compressed", "BIG.DAT", {kArqEvCompress, StopPoint::kProgress}},
      {"while a packed kind is stored", "PACKED.ZIP", {kArqEvCompress, StopPoint::kProgress}},
      {"once the first of several files was added", "*", {kArqEvAdded, StopPoint::kAny}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same archive, so a case that fails and changes it does not spoil
    // the ones after it.
    writeFile(arc, original);
    g_events.clear();
    g_stopAt = c.stop;
    arqSetCallback(kArqCallbackEvent, stopWhileAdding);
    EXPECT_EQ(pack(arc, {dir.file("a") + "/" + c.pattern}), kArqCancelled);
    arqSetCallback(kArqCallbackEvent, record);
    EXPECT_TRUE(hasEvent(kArqEvStopped));
    // The files on disk differ from what the archive holds, so an update that went through, even
    // for one entry, would show in this comparison.
    EXPECT_EQ(readFile(arc), original) << "the entries the stopped update matched are still there";
    for (const auto& f : fs::directory_iterator(dir.path()))
      EXPECT_NE(f.path().filename().string().substr(0, 2), "CX") << f.path();
  }
}

TEST_F(ArqEngine, DamagedArchivesGiveClearErrors) {
  writeFile(dir.file("a/DATA.DAT"), test::recordData(200000, 8));
  const std::string arc = dir.file("d.arq");
  ASSERT_EQ(pack(arc, {dir.file("a") + "/DATA.DAT"}), 0);
  const std::vector<uint8_t> good = readFile(arc);

  struct Case {
    const char* what;
    size_t offset;  // byte to change
    uint8_t value;
    int first;  // result of arqReadFirstEntry
    int crc;    // result of arqCheckEntryCrc when the header reads
  };
  const size_t nameLen = 8;  // "DATA.DAT"
  // The offsets follow the header layout: the magic starts at 0, the needed version is byte 5, and
  // byte 7 is the high byte of the name length. Setting that to 1 turns the length 8 into 256 + 8
  // = 264, which is too long. The data begins at 41 + 8 = 49, so the last case changes byte 149 of
  // the file.
  const std::vector<Case> cases = {
      {"wrong magic", 0, 0x00, kArqBadHeader, 0},
      {"newer version", 5, 0x32, kArqNewerVersion, 0},
      {"name too long", 7, 0x01, kArqBadHeader, 0},
      {"data byte flipped", 41 + nameLen + 100, 0x5A, 0, kArqCrcError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.value;
    writeFile(arc, bad);
    ArqEntryInfo e;
    e.archiveHandle = arqFileOpen(arc.c_str(), kArqRead);
    ASSERT_GE(e.archiveHandle, 0);
    EXPECT_EQ(arqReadFirstEntry(&e), c.first);
    // The data can only be checked when the header was read; for the other cases the crc column is
    // not looked at.
    if (c.first == 0) {
      EXPECT_EQ(arqCheckEntryCrc(&e), c.crc);
    }
    arqFileClose(e.archiveHandle);
  }
  // A damaged entry is not extracted and leaves the destination alone.
  std::vector<uint8_t> bad = good;
  // The XOR with a value other than 0 changes the byte whatever it held.
  bad[41 + nameLen + 100] ^= 0x5A;
  writeFile(arc, bad);
  writeFile(dir.file("out/DATA.DAT"), bytes("keep me"));
  g_events.clear();
  // The run as a whole returns kArqError, while the cause is told by an event whose number is the
  // result code kArqCrcError itself. The file in the destination keeps its old content, so the
  // entry must be checked before anything takes the file's place.
  EXPECT_EQ(unpack(arc, "*", dir.file("out")), kArqError);
  EXPECT_TRUE(hasEvent(kArqCrcError));
  EXPECT_EQ(readFile(dir.file("out/DATA.DAT")), bytes("keep me"));
  // Not an archive at all, and an empty file.
  writeFile(dir.file("text.arq"), bytes("this is not an archive at all"));
  writeFile(dir.file("zero.arq"), {});
  // Two different answers: bytes that do not form a header give kArqBadHeader, a file with nothing
  // in it gives kArqNotArchive.
  for (const auto& [path, want] : {std::pair{dir.file("text.arq"), kArqBadHeader}, {dir.file("zero.arq"), kArqNotArchive}}) {
    ArqEntryInfo e;
    e.archiveHandle = arqFileOpen(path.c_str(), kArqRead);
    EXPECT_EQ(arqReadFirstEntry(&e), want) << path;
    arqFileClose(e.archiveHandle);
  }
}

// One stored entry as the engine writes it, with the given header fields.
std::vector<uint8_t> rawEntry(const std::string& name, const std::string& content, uint16_t mode = 0104755,
                              uint8_t needed = 0x12) {
  std::vector<uint8_t> a;
  // Appends the lowest n bytes of v, lowest first: le(264, 2) appends 0x08 and then 0x01.
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) a.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The fixed part of the header adds up to 41 bytes: 6 here, 2 for the name length, 4 for the
  // time, 2 for the mode, two zero fields of 2, two sizes of 4, 4 for the CRC and 11 at the end.
  // The name stands between the length and the time, the content follows the header. Tests that
  // compute offsets into an archive depend on this layout.
  a.insert(a.end(), {0x67, 0x57, 0x04, 0x01, 0x31, needed});
  le(static_cast<uint32_t>(name.size()), 2);
  a.insert(a.end(), name.begin(), name.end());
  le(1600000000, 4);
  le(mode, 2);
  le(0, 2);
  le(0, 2);
  // Packed and unpacked size are equal because the content is stored as it is.
  le(static_cast<uint32_t>(content.size()), 4);
  le(static_cast<uint32_t>(content.size()), 4);
  le(arqCrc32(0, content.data(), content.size()), 4);
  // Method 1 (stored) and host code 16, followed by nine zero bytes.
  a.insert(a.end(), {1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  a.insert(a.end(), content.begin(), content.end());
  return a;
}

std::vector<uint8_t> rawTerminator() {
  // The terminator starts like any header, but everything after the first six bytes is zero,
  // including the name length.
  std::vector<uint8_t> t = {0x67, 0x57, 0x04, 0x01, 0x31, 0x12};
  t.resize(41, 0);
  return t;
}

// Writes an archive holding one stored entry under the given name (by
// default a regular file with the set-user-id bit and 0755).
void writeRawArchive(const std::string& path, const std::string& name, const std::string& content,
                     uint16_t mode = 0104755) {
  std::vector<uint8_t> a = rawEntry(name, content, mode);
  const std::vector<uint8_t> t = rawTerminator();
  a.insert(a.end(), t.begin(), t.end());
  writeFile(path, a);
}

TEST_F(ArqEngine, ExtractionNeverLeavesTheDestinationFolder) {
  struct Case {
    const char* stored;
    const char* landsAt;  // relative to the destination, or null when refused
  };
  // A name that holds a parent folder is refused outright, even where part of the path would stay
  // inside. A leading slash or a drive prefix is only dropped, and the rest is placed below the
  // destination.
  const std::vector<Case> cases = {
      {"../escape.txt", nullptr},
      {"sub/../../escape.txt", nullptr},
      {"..", nullptr},
      {"/abs/file.txt", "abs/file.txt"},
      {"C:/DATA/drive.txt", "DATA/drive.txt"},
      {"ok/inside.txt", "ok/inside.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    test::TempDir root;
    const std::string arc = root.file("t.arq");
    writeRawArchive(arc, c.stored, "payload");
    // The destination lies two levels down in a folder made for this case alone. A file escaping
    // by one level, as ../escape.txt would, lands in root/dest, where the search below still finds
    // it.
    const std::string dest = root.file("dest/inner");
    fs::create_directories(dest);
    g_events.clear();
    // With kArqStoreNames the extraction recreates the folders in the stored names, which the
    // cases need in order to have a path that could escape.
    const int r = unpack(arc, "*", dest, kArqStoreNames);
    if (c.landsAt) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(readFile(dest + "/" + c.landsAt), bytes("payload"));
    } else {
      EXPECT_EQ(r, kArqBadName);
      EXPECT_TRUE(hasEvent(kArqEvBadName));
    }
    // Nothing appears outside the destination.
    for (const auto& f : fs::recursive_directory_iterator(root.path())) {
      const std::string p = f.path().string();
      if (f.is_regular_file() && p != arc) {
        // rfind with start position 0 can only match at the beginning, so this asks whether the
        // path starts with dest.
        EXPECT_EQ(p.rfind(dest, 0), 0u) << p;
      }
    }
  }
}

TEST_F(ArqEngine, ExtractionNeverFollowsALinkBelowTheDestination) {
  struct Case {
    const char* what;
    const char* stored;
    const char* link;    // planted in the destination, relative to it
    bool refused;        // event 54 (a folder on the way is a link)
  };
  // The first three have a link as a folder on the way and are refused. The second shows that
  // existing folders are found without regard to letter case, so link/ leads to LINK. In the last
  // one the file itself is a link: no refusal and result 0, but the link and its target must both
  // stay as they were.
  const std::vector<Case> cases = {
      {"a link to a folder outside", "LINK/ESCAPE.DAT", "LINK", true},
      {"the link under another letter case", "link/escape.dat", "LINK", true},
      {"a link further down", "sub/LINK/deep/ESCAPE.DAT", "sub/LINK", true},
      {"a link in the file's own place", "ESCAPE.DAT", "ESCAPE.DAT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    const std::string outside = root.file("outside");
    fs::create_directories(outside);
    const bool linkIsFile = std::string(c.link) == "ESCAPE.DAT";
    if (linkIsFile) writeFile(outside + "/ESCAPE.DAT", bytes("outside"));
    const std::string dest = root.file("dest");
    const std::string link = dest + "/" + c.link;
    fs::create_directories(fs::path(link).parent_path());
    ASSERT_EQ(::symlink(linkIsFile ? (outside + "/ESCAPE.DAT").c_str() : outside.c_str(), link.c_str()), 0);

    std::vector<uint8_t> a = rawEntry(c.stored, "payload");
    // OK.DAT comes after the entry that meets the link, so it shows that a refusal skips one entry
    // and does not end the run, even though the run then returns kArqBadName.
    for (const auto& part : {rawEntry("OK.DAT", "fine"), rawTerminator()}) a.insert(a.end(), part.begin(), part.end());
    const std::string arc = root.file("t.arq");
    writeFile(arc, a);
    g_events.clear();
    EXPECT_EQ(unpack(arc, "*", dest, kArqStoreNames), c.refused ? kArqBadName : 0);
    EXPECT_EQ(hasEvent(kArqEvBadName), c.refused);
    // Nothing was written through the link, the link is still there, and
    // the other entry was extracted.
    std::vector<std::string> outsideNow;
    for (const auto& f : fs::recursive_directory_iterator(outside)) outsideNow.push_back(f.path().filename().string());
    // The list is compared as a whole, so an extra file under any name would be noticed, not just
    // ESCAPE.DAT.
    EXPECT_EQ(outsideNow, linkIsFile ? std::vector<std::string>{"ESCAPE.DAT"} : std::vector<std::string>{});
    if (linkIsFile) {
      EXPECT_EQ(readFile(outside + "/ESCAPE.DAT"), bytes("outside"));
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(dest + "/OK.DAT"), bytes("fine"));
  }
}

// Sets the process umask for the object's lifetime.
class UmaskScope {
 public:
  // umask returns the mask it replaces, which is what the destructor puts back.
  explicit UmaskScope(mode_t m) : old_(::umask(m)) {}
  ~UmaskScope() { ::umask(old_); }
  // A copy would set the old mask a second time when it is destroyed, possibly in the middle of
  // another scope.
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

// Makes folder the working folder (the data folder) for the object's
// lifetime.
class WorkingFolderScope {
 public:
  // The old folder has to be read before the change. The destructor brings it back even when a
  // failed ASSERT leaves the test early, which matters because the working folder belongs to the
  // whole process.
  explicit WorkingFolderScope(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolderScope() { fs::current_path(old_); }
  WorkingFolderScope(const WorkingFolderScope&) = delete;
  WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;

 private:
  fs::path old_;
};

// Whatever the umask, a restored file gets its stored permission bits
// (never set-id or sticky) no more open than its folder shares them, and is
// always its owner's to read and write; the folders a restore makes get the
// folder's own mode. Below the data folder that is the data folder's
// sharing, elsewhere the destination folder's.
TEST_F(ArqEngine, RestoredFilesTakeTheirFoldersSharingWhateverTheUmask) {
  const std::vector<mode_t> folders = {02775, 02770, 0755};
  struct Stored {
    uint16_t mode;
    mode_t expect[3];  // in each of the folders above
  };
  // Each expected value is the stored mode limited to the folder's permission bits, with read and
  // write for the owner added: (mode & folder & 0777) | 0600. For 0444 in a 02770 folder, 0444 &
  // 0770 is 0440, and with 0600 that gives 0640. For 0070 in a 0755 folder, 0050 becomes 0650.
  const std::vector<Stored> stored = {
      {0100664, {0664, 0660, 0644}},  // the shared data files
      {0100660, {0660, 0660, 0640}},
      {0100666, {0664, 0660, 0644}},  // written elsewhere: never more open than the folder
      {0100600, {0600, 0600, 0600}},  // private stays private
      {0100000, {0600, 0600, 0600}},  // no bits at all: still the owner's
      {0100444, {0644, 0640, 0644}},  // read-only: the owner may still write
      {0104755, {0755, 0750, 0755}},  // never set-user-id
      {0107777, {0775, 0770, 0755}},  // never set-id or sticky
      {0100070, {0670, 0670, 0650}},
  };
  std::vector<uint8_t> a;
  for (size_t i = 0; i < stored.size(); ++i) {
    const std::vector<uint8_t> entry =
        rawEntry("SUB/DEEP/F" + std::to_string(i) + ".DAT", "content", stored[i].mode);
    a.insert(a.end(), entry.begin(), entry.end());
  }
  const std::vector<uint8_t> t = rawTerminator();
  a.insert(a.end(), t.begin(), t.end());
  const std::string arc = dir.file("modes.arq");
  writeFile(arc, a);
  const std::string outside = dir.file("outside");
  fs::create_directories(dir.file("data"));
  WorkingFolderScope working(dir.file("data"));
  for (size_t f = 0; f < folders.size(); ++f) {
    // The destination outside the data folder shares as another folder does.
    const size_t g = (f + 1) % folders.size();
    for (const mode_t umask : {022, 027, 077, 002, 000, 0277}) {
      SCOPED_TRACE(::testing::Message() << std::oct << "data folder " << folders[f] << " outside "
                                        << folders[g] << " umask " << umask);
      // Both destinations are made afresh, because the folder modes below are only telling when
      // the restore itself makes SUB and DEEP.
      fs::remove_all("out");
      fs::remove_all(outside);
      fs::create_directories(outside);
      ASSERT_EQ(::chmod(".", folders[f]), 0);
      ASSERT_EQ(::chmod(outside.c_str(), folders[g]), 0);
      {
        // Only the two restores run under the mask being tried; the folders and modes of the test
        // itself are set up outside it. The mask 0277 even takes the owner's write permission from
        // newly created files.
        UmaskScope scope(umask);
        EXPECT_EQ(unpack(arc, "*", "out", kArqStoreNames), 0);
        EXPECT_EQ(unpack(arc, "*", outside, kArqStoreNames), 0);
      }
      // Pairs each destination with the index of the folder mode it must follow: out lies in the
      // data folder and follows f, the outside folder follows g.
      for (const auto& [dest, k] : {std::pair<std::string, size_t>{"out", f}, {outside, g}}) {
        struct stat st;
        for (const std::string& folder : {dest + "/SUB", dest + "/SUB/DEEP"}) {
          ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
          // The mask 07777 keeps the set-group-id bit in the comparison, so folders made below a
          // 02775 folder must carry that bit too, while restored files must not.
          EXPECT_EQ(st.st_mode & 07777, folders[k]) << folder;
        }
        for (size_t i = 0; i < stored.size(); ++i) {
          const std::string file = dest + "/SUB/DEEP/F" + std::to_string(i) + ".DAT";
          ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
          EXPECT_EQ(st.st_mode & 07777, stored[i].expect[k])
              << file << std::oct << " stored " << stored[i].mode;
        }
      }
      // The request's own folder, made in the data folder, as the data folder.
      struct stat st;
      ASSERT_EQ(::stat("out", &st), 0);
      EXPECT_EQ(st.st_mode & 07777, folders[f]);
    }
  }
}

// In a data folder (the working folder), whatever the umask: the archive is
// never more open than the most private file it holds, the files added and
// the entries an update carries over alike, nor more open than the folder
// gives its files.
TEST_F(ArqEngine, TheArchiveIsNoMoreOpenThanTheFilesItHolds) {
  struct Case {
    mode_t folder, umask;
    std::vector<mode_t> files;
    mode_t archive;
  };
  // The expected archive mode is what all the files and the folder have in common. In the fifth
  // case 0664 & 0664 & 0775 is 0664, although the umask 022 would take the group's write
  // permission away; in the last, 0664 & 0644 gives 0644 despite the umask 077.
  const std::vector<Case> cases = {
      {02770, 000, {0660, 0660}, 0660}, {02770, 000, {0660, 0600}, 0600}, {0755, 022, {0644, 0600}, 0600},
      {0755, 000, {0666, 0666}, 0644},  {02775, 022, {0664, 0664}, 0664}, {02775, 077, {0664, 0644}, 0644},
  };
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "folder " << c.folder << " umask " << c.umask);
    fs::remove_all("src");
    fs::remove_all("backup");
    fs::create_directories("backup");
    for (size_t i = 0; i < c.files.size(); ++i) {
      const std::string name = "src/F" + std::to_string(i) + ".DAT";
      writeFile(name, test::textData(5000 + i));
      ::chmod(name.c_str(), c.files[i]);
    }
    ::chmod(".", c.folder);
    {
      UmaskScope scope(c.umask);
      EXPECT_EQ(pack("backup/t.arq", {"src/*.DAT"}), 0);
    }
    struct stat st;
    ASSERT_EQ(::stat("backup/t.arq", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.archive);
    // An update adding a more open file: the entries carried over keep the
    // archive as private as they are, even when the archive was opened up.
    ::chmod("backup/t.arq", 0666);
    writeFile("src/OPEN.DAT", bytes("open"));
    ::chmod("src/OPEN.DAT", 0666);
    {
      UmaskScope scope(c.umask);
      // Neither the new file nor the archive's own mode, now both 0666, limits anything here. The
      // result must therefore come from the modes stored in the entries carried over: with files
      // of 0660 and 0600 the archive goes back to 0600.
      EXPECT_EQ(pack("backup/t.arq", {"src/OPEN.DAT"}), 0);
    }
    ASSERT_EQ(::stat("backup/t.arq", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.archive);
    ::chmod(".", 0700);
  }
  fs::current_path(previous);
}

TEST_F(ArqEngine, ExtractionFromADamagedArchiveReportsTheHeaderError) {
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> one = rawEntry("ONE.DAT", "first");
  const std::vector<uint8_t> two = rawEntry("TWO.DAT", "second");
  const std::vector<uint8_t> good = cat({one, two, rawTerminator()});
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    int result;
    std::vector<std::string> extracted;
  };
  // Entries are extracted as the walk reaches them, so those before the damage are restored and
  // the result still names the header error. Cutting 10 bytes leaves 31 of the terminator's 41,
  // which is an error and not an early end. The missing terminator is reported in the same way, so
  // a cut-off archive cannot pass for a complete one.
  const std::vector<Case> cases = {
      {"a clean archive", good, 0, {"ONE.DAT", "TWO.DAT"}},
      {"not an archive", bytes("this is not an archive at all, only text"), kArqBadHeader, {}},
      {"an empty file", {}, kArqNotArchive, {}},
      {"a truncated first header", std::vector<uint8_t>(good.begin(), good.begin() + 20), kArqBadHeader, {}},
      {"a truncated terminator", std::vector<uint8_t>(good.begin(), good.end() - 10), kArqBadHeader,
       {"ONE.DAT", "TWO.DAT"}},
      {"no terminator", cat({one, two}), kArqBadHeader, {"ONE.DAT", "TWO.DAT"}},
      {"an entry of a newer version", cat({one, rawEntry("TWO.DAT", "second", 0100644, 0x32), rawTerminator()}),
       kArqNewerVersion, {"ONE.DAT"}},
      {"garbage after the entries", cat({one, two, std::vector<uint8_t>(60, 'x')}), kArqBadHeader,
       {"ONE.DAT", "TWO.DAT"}},
  };
  // Opened read-only or not, a damaged archive must give the same result and the same files.
  for (const int flags : {kArqReadOnly, 0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (flags ? " (read only)" : ""));
      const std::string arc = dir.file("d.arq");
      writeFile(arc, c.archive);
      fs::remove_all(dir.file("out"));
      EXPECT_EQ(unpack(arc, "*", dir.file("out"), flags), c.result);
      std::vector<std::string> got;
      // When no entry could be read the destination folder may not have been made at all, and
      // iterating over a missing folder would throw.
      if (fs::exists(dir.file("out")))
        for (const auto& f : fs::directory_iterator(dir.file("out"))) got.push_back(f.path().filename().string());
      // The order in which a folder lists its files is not defined, so the names are sorted before
      // the comparison.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.extracted);
    }
  }
}

TEST_F(ArqEngine, ExtractionReplacesInOneStepWithPermissionBitsOnly) {
  const std::string arc = dir.file("m.arq");
  writeRawArchive(arc, "PROG.DAT", "new content");
  fs::create_directories(dir.file("out"));
  writeFile(dir.file("out/PROG.DAT"), bytes("old content"));
  // A second hard link to the old file. Writing into the existing file would change what both
  // names show, while putting a new file in its place changes only the one in out.
  ASSERT_EQ(::link(dir.file("out/PROG.DAT").c_str(), dir.file("keep.lnk").c_str()), 0);
  ASSERT_EQ(unpack(arc, "PROG.DAT", dir.file("out")), 0);
  EXPECT_EQ(readFile(dir.file("out/PROG.DAT")), bytes("new content"));
  // The old file was not rewritten in place: its other link still holds it.
  EXPECT_EQ(readFile(dir.file("keep.lnk")), bytes("old content"));
  struct stat st;
  ASSERT_EQ(::stat(dir.file("out/PROG.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-id bits are never applied";
  // The modification time is the one rawEntry writes into the header, not the time of the
  // extraction.
  EXPECT_EQ(st.st_mtime, 1600000000);
}

int g_overwrite = 0;
std::string g_askedAbout;
// Stands in for the user who is asked whether to replace a file: 0 keeps the file on disk, 1 lets
// the entry overwrite it. The name is kept so the test can tell that the question was asked at
// all.
int askExists(ArqEntryInfo* e, int event, int64_t) {
  EXPECT_EQ(event, kArqCallbackExists);
  g_askedAbout = e->name;
  return g_overwrite;
}

TEST_F(ArqEngine, TheExistingFileQueryDecidesOverwriting) {
  const std::string arc = dir.file("q.arq");
  writeRawArchive(arc, "ASK.DAT", "archived");
  arqSetCallback(kArqCallbackExists, askExists);
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    writeFile(dir.file("out/ASK.DAT"), bytes("on disk"));
    g_overwrite = answer;
    g_askedAbout.clear();
    // Keeping the file is a valid answer and not a failure, so both answers give the result 0.
    EXPECT_EQ(unpack(arc, "*", dir.file("out")), 0);
    EXPECT_NE(g_askedAbout.find("ASK.DAT"), std::string::npos);
    EXPECT_EQ(readFile(dir.file("out/ASK.DAT")), bytes(answer ? "archived" : "on disk"));
  }
}

TEST_F(ArqEngine, UnwritableDestinationIsLeftAlone) {
  const std::string arc = dir.file("r.arq");
  writeRawArchive(arc, "LOCKED.DAT", "new");
  // A folder in the file's place can never be written as the file (also not
  // by root); a read-only file cannot be written by anyone else.
  fs::create_directories(dir.file("out/LOCKED.DAT"));
  std::vector<std::string> dests = {dir.file("out")};
  // Permission bits do not stop root from writing, so the read-only file is tried only under
  // another account.
  if (::geteuid() != 0) {
    writeFile(dir.file("ro/LOCKED.DAT"), bytes("old"));
    ::chmod(dir.file("ro/LOCKED.DAT").c_str(), 0444);
    dests.push_back(dir.file("ro"));
  }
  for (const std::string& d : dests) {
    SCOPED_TRACE(d);
    g_events.clear();
    EXPECT_EQ(unpack(arc, "*", d), 0);
    std::vector<int64_t> values;
    for (const Event& e : g_events)
      if (e.event == kArqEvLocked) values.push_back(e.value);
    // The event comes exactly twice for the file, first with value 0 and then with 1, and the run
    // still returns 0: a file that cannot be written is skipped and reported through the event
    // alone.
    EXPECT_EQ(values, (std::vector<int64_t>{0, 1}));
    EXPECT_FALSE(hasEvent(kArqEvExtracted));
  }
  EXPECT_TRUE(fs::is_directory(dir.file("out/LOCKED.DAT")));
  if (dests.size() > 1) {
    EXPECT_EQ(readFile(dir.file("ro/LOCKED.DAT")), bytes("old"));
  }
}

TEST_F(ArqEngine, OverlongNamesAreRefusedWhenAdded) {
  // 251 letters and the 4 of .DAT make 255 bytes. Linux still accepts that as a file name, so the
  // file can be created, but the archive refuses it.
  const std::string longName(251, 'L');  // 255 bytes with ".DAT"
  writeFile(dir.file("n/" + longName + ".DAT"), bytes("long"));
  writeFile(dir.file("n/SHORT.DAT"), bytes("short"));
  const std::string arc = dir.file("n.arq");
  // The result tells of the refused name although the other file was added. The archive is
  // finished normally, so the refused name must leave no partial header that would break the walk
  // below.
  EXPECT_EQ(pack(arc, {dir.file("n") + "/*.DAT"}), kArqBadName);
  EXPECT_TRUE(hasEvent(kArqEvBadName));
  int end = 0;
  const auto entries = list(arc, &end);
  EXPECT_EQ(end, kArqEndOfArchive) << "the archive stays readable to its end";
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_STREQ(entries[0].name, "SHORT.DAT");
}

TEST_F(ArqEngine, NamesWithParentFoldersAreRefusedWhenAdded) {
  // A Linux file name may hold the program's separator.
  writeFile(dir.file("p/sub\\..\\X.DAT"), bytes("escape"));
  writeFile(dir.file("p/GOOD.DAT"), bytes("good"));
  struct Case {
    const char* what;
    std::string pattern;
    int flags;
    std::vector<std::string> stored;
  };
  // In the first case the engine takes the backslash for a separator and so sees a parent folder
  // inside a single file name; the good file beside it is still added. In the second the .. stands
  // in the folder of the pattern, which becomes part of the name only because of kArqStoreNames,
  // and the archive ends up with no entries.
  const std::vector<Case> cases = {
      {"a file name holding \\..\\", dir.file("p") + "/*", 0, {"GOOD.DAT"}},
      {"a stored folder holding ..", dir.file("p") + "/../p/GOOD.DAT", kArqStoreNames, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string arc = dir.file("dots.arq");
    // Without this the second case would update the first one's archive and find GOOD.DAT carried
    // over.
    fs::remove(arc);
    g_events.clear();
    EXPECT_EQ(pack(arc, {c.pattern}, c.flags), kArqBadName);
    EXPECT_TRUE(hasEvent(kArqEvBadName));
    int end = 0;
    std::vector<std::string> stored;
    for (const auto& e : list(arc, &end)) stored.emplace_back(e.name);
    EXPECT_EQ(end, kArqEndOfArchive);
    EXPECT_EQ(stored, c.stored);
  }
}

TEST_F(ArqEngine, StateAndArgumentErrors) {
  EXPECT_EQ(arqSetCallback(102, record), kArqBadArgument);
  // Requests and processing need an open archive; without one they are refused instead of being
  // kept for later.
  EXPECT_EQ(arqAddFile("X.DAT"), kArqNotArchive);
  EXPECT_EQ(arqProcess(), kArqNotArchive);
  EXPECT_EQ(arqOpenArchive(nullptr, 0), kArqBadArgument);
  EXPECT_EQ(arqFileClose(7), kArqBadHandle);
  EXPECT_EQ(arqFileOpen(nullptr, kArqRead), kArqBadArgument);
  EXPECT_EQ(arqFileOpen(dir.file("x").c_str(), 0), kArqBadArgument);
  // Memory mode and an archive exclude each other.
  ASSERT_EQ(arqBeginMemory(), 0);
  // Only one session can exist at a time, of either kind. The refused calls must leave the running
  // one untouched, as the arqEndMemory that follows still succeeds.
  EXPECT_EQ(arqOpenArchive(dir.file("m.arq").c_str(), 0), kArqBusy);
  EXPECT_EQ(arqBeginMemory(), kArqBusy);
  EXPECT_EQ(arqEndMemory(), 0);
  // The session was ended by the line before, so there is nothing left to end.
  EXPECT_EQ(arqEndMemory(), kArqError);
  ASSERT_EQ(arqOpenArchive(dir.file("m.arq").c_str(), 0), 0);
  EXPECT_EQ(arqBeginMemory(), kArqBusy);
  EXPECT_EQ(arqOpenArchive(dir.file("m2.arq").c_str(), 0), kArqBusy);
  // A set without its closing bracket is refused when the request is made, before any folder is
  // searched.
  EXPECT_EQ(arqAddFile("[AB"), kArqBadArgument);
  EXPECT_EQ(arqAddExtract("*", nullptr), kArqBadArgument);
  EXPECT_EQ(arqCloseArchive(), 0);
}

TEST(ArqMatch, PatternsFollowTheEngineRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Letter case is ignored. *.* also matches a name without a dot, while the star in *.DAT does
  // not reach past the first dot, so A.B.DAT fails. A question mark needs exactly one character
  // and a plus at least one, which is why +.DAT does not match .DAT. A ! at the start of a set
  // reverses it.
  const std::vector<Case> cases = {
      {"*.*", "NODOT", true},       {"*.*", "A.DAT", true},      {"P8*.DAT", "p8bank.dat", true},
      {"P8*.DAT", "P8BANK.DAT", true}, {"*.DAT", "A.B.DAT", false}, {"*.DAT", "X.DAT", true},
      {"?X.DAT", "AX.DAT", true},   {"?X.DAT", "X.DAT", false},  {"+.DAT", ".DAT", false},
      {"+.DAT", "AB.DAT", true},    {"[AB]*", "B1", true},       {"[!AB]*", "B1", false},
      {"[A-C]X", "CX", true},       {"ARQ.TMP", "arq.tmp", true}, {"*", "", true},
  };
  for (const Case& c : cases) {
    bool m = false;
    ASSERT_TRUE(arqMatchName(c.pattern, c.name, &m)) << c.pattern;
    EXPECT_EQ(m, c.match) << c.pattern << " vs " << c.name;
  }
  bool m = false;
  // A malformed pattern makes the function itself return false, unlike a name that does not match,
  // which returns true and sets m to false.
  for (const char* bad : {"[AB", "[A-]", "[A-", "X\\"}) EXPECT_FALSE(arqMatchName(bad, "A", &m)) << bad;
}

TEST(ArqMemory, BuffersRoundTripAndIncompressibleDataIsCopied) {
  ASSERT_EQ(arqInit(), 0);
  ASSERT_EQ(arqBeginMemory(), 0);
  for (const auto& [what, data] : test::sampleInputs()) {
    // A length of 0 is a bad argument to arqCompressBuffer, as checked further down, so the empty
    // sample is left out.
    if (data.empty()) continue;
    SCOPED_TRACE(what);
    std::vector<uint8_t> packed(data.size());
    const int32_t n = arqCompressBuffer(data.data(), packed.data(), static_cast<int32_t>(data.size()));
    // The destination is only as large as the input. Data that does not shrink is copied there
    // unchanged and reported with kArqNoShrink, so the caller has to keep that fact: such a buffer
    // must not be given to arqDecompressBuffer.
    if (n == kArqNoShrink) {
      EXPECT_EQ(packed, data);
      continue;
    }
    ASSERT_GT(n, 0);
    std::vector<uint8_t> out(data.size());
    EXPECT_EQ(arqDecompressBuffer(packed.data(), out.data(), static_cast<int32_t>(out.size()), n), 0);
    EXPECT_EQ(out, data);
    // One byte short or a damaged stream: an error, never a wrong success.
    std::vector<uint8_t> shorter(data.size() + 1);
    // Asks for one byte more than was packed. The stream cannot supply it, so the call must fail
    // rather than return a buffer that is not filled.
    EXPECT_EQ(arqDecompressBuffer(packed.data(), shorter.data(), static_cast<int32_t>(shorter.size()), n), -1);
  }
  const auto random = test::randomBytes(5000, 12);
  std::vector<uint8_t> dst(random.size());
  EXPECT_EQ(arqCompressBuffer(random.data(), dst.data(), static_cast<int32_t>(random.size())), kArqNoShrink);
  EXPECT_EQ(dst, random);
  EXPECT_EQ(arqCompressBuffer(nullptr, dst.data(), 10), kArqBadArgument);
  EXPECT_EQ(arqCompressBuffer(random.data(), dst.data(), 0), kArqBadArgument);
  EXPECT_EQ(arqDecompressBuffer(random.data(), dst.data(), -1, 10), kArqBadArgument);
  EXPECT_EQ(arqEndMemory(), 0);
  // The same buffers worked while memory mode was on; after arqEndMemory the call is refused.
  EXPECT_EQ(arqCompressBuffer(random.data(), dst.data(), 10), kArqError);
  arqExit();
}

TEST(ArqCrc, MatchesTheStandardCheckValue) {
  // The widely published check value of CRC-32: the checksum of the nine digits 1 to 9 as text.
  EXPECT_EQ(arqCrc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(arqCrc32(0, "", 0), 0u);
  const auto data = test::randomBytes(1000, 3);
  // The first argument carries the checksum so far, so data can be summed in pieces: 333 bytes and
  // then the other 667 must give the same value as all 1000 at once.
  EXPECT_EQ(arqCrc32(arqCrc32(0, data.data(), 333), data.data() + 333, 667), arqCrc32(0, data.data(), 1000));
}

}  // namespace
}  // namespace vr
