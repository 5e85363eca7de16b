// The archive update under failing writes: whichever write, flush or rename
// fails, the old archive stays byte for byte and the failure is reported;
// the finished work file is made durable before it replaces the archive,
// and the folder after.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/arq/arqengine.h"
#include "tests/backup/arqtestdata.h"
#include "tests/support/faultio.h"
#include "tests/support/tempdir.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
namespace fio = test::faultio;

using test::readFile;
using test::writeFile;

int quiet(ArqEntryInfo*, int, int64_t) {
  return 0;
}

// Opens the archive, queues the patterns, processes and closes: 0 or the
// first error.
int update(const std::string& archive, const std::vector<std::string>& patterns) {
  if (arqInit() != 0) return -100;
  arqSetCallback(kArqCallbackEvent, quiet);
  int r = arqOpenArchive(archive.c_str(), 0);
  for (size_t i = 0; r == 0 && i < patterns.size(); ++i) r = arqAddFile(patterns[i].c_str());
  if (r == 0) {
    const int pr = arqProcess();
    const int cr = arqCloseArchive();
    r = pr != 0 ? pr : cr;
  } else {
    arqCloseArchive();
  }
  arqSetCallback(kArqCallbackEvent, nullptr);
  arqExit();
  return r;
}

// Work files ("CXnnnnn.$$$") left in a folder.
std::vector<std::string> workFilesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& f : fs::directory_iterator(folder))
    if (f.path().filename().string().rfind("CX", 0) == 0) out.push_back(f.path().filename().string());
  return out;
}

class ArqFault : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("a/ONE.DAT"), test::textData(6000));
    writeFile(dir.file("a/TWO.DAT"), test::randomBytes(3000, 7));  // stored as it is
    writeFile(dir.file("b/NEW.DAT"), test::recordData(5000, 2));
    fs::create_directories(dir.file("arc"));
    ASSERT_EQ(update(arc, {dir.file("a") + "/*.DAT"}), 0);
    original = readFile(arc);
    ASSERT_FALSE(original.empty());
    writeFile(dir.file("a/ONE.DAT"), test::textData(7000));
    // The update the tests break: replaces ONE.DAT, adds NEW.DAT, copies
    // TWO.DAT over from the old archive.
    patterns = {dir.file("a") + "/ONE.DAT", dir.file("b") + "/NEW.DAT"};
    const std::string ref = dir.file("ref/x.arq");
    writeFile(ref, original);
    ASSERT_EQ(update(ref, patterns), 0);
    updated = readFile(ref);
    ASSERT_NE(updated, original);
  }

  test::TempDir dir;
  std::string arc = dir.file("arc/x.arq");
  std::vector<std::string> patterns;
  std::vector<uint8_t> original, updated;
};

// A full file system at every point of the update (the archive engine
// writes through stdio, so the limit is the process's file size limit).
TEST_F(ArqFault, AFullFileSystemAnywhereKeepsTheOldArchive) {
  const uint64_t size = updated.size();
  std::set<uint64_t> limits;
  // The first bytes one by one, a spread over the rest (stdio writes in
  // blocks, so a finer spread meets the same writes), the last bytes (the
  // terminator) one by one.
  for (uint64_t n = 0; n <= std::min<uint64_t>(size, 4); ++n) limits.insert(n);
  for (uint64_t n = 0; n <= size; n += std::max<uint64_t>(1, size / 32)) limits.insert(n);
  for (uint64_t n = size > 3 ? size - 3 : 0; n <= size + 1; ++n) limits.insert(n);
  int failures = 0;
  for (uint64_t limit : limits) {
    const int rc = fio::runWithFileSizeLimit(limit, [&] { return update(arc, patterns) == 0 ? 0 : 1; });
    ASSERT_TRUE(rc == 0 || rc == 1) << "limit " << limit << ": child ended with " << rc;
    if (rc == 1) {
      ++failures;
      ASSERT_EQ(readFile(arc), original) << "old archive lost with the file size limited to " << limit;
      ASSERT_TRUE(limit < size) << "the update failed with room for all of it (" << limit << ")";
    } else {
      ASSERT_GE(limit, size) << "the update claimed success but cannot have written its archive";
      ASSERT_EQ(readFile(arc), updated) << "limit " << limit;
      writeFile(arc, original);
    }
    ASSERT_EQ(workFilesIn(dir.file("arc")), std::vector<std::string>{}) << "limit " << limit;
  }
  EXPECT_GE(failures, static_cast<int>(limits.size()) - 2);  // only size and size + 1 fit
}

// Each write of the update's work file, made to find no room: the update
// fails, the old archive stays, and the engine keeps the system's error of
// the write that failed (what tells a full disk), also where stdio only
// buffered the bytes and their failure shows at a later seek or flush. The
// writes are the engine's own, recorded in a whole update with where each
// starts; in a child whose files may not grow past the first new byte of
// one, the kernel refuses that write (EFBIG) as a full disk would (ENOSPC).
TEST_F(ArqFault, EveryWriteWithoutRoomKeepsItsSystemError) {
  // Larger than what is packed in memory: written through the work file,
  // its header written again once its data is in.
  writeFile(dir.file("b/BIG.DAT"), test::textData((size_t{1} << 20) + 5000));
  patterns.push_back(dir.file("b") + "/BIG.DAT");
  fio::Plan plan;
  plan.under = dir.file("arc");
  plan.streamWrites = true;
  fio::arm(plan);
  const int counted = update(arc, patterns);
  const auto calls = fio::disarm();
  ASSERT_EQ(counted, 0);
  const uint64_t size = readFile(arc).size();
  writeFile(arc, original);
  // The sizes the work file may not grow past: the first and the last byte
  // each write adds to it (a stream may pass the first on at once and hold
  // the last in its buffer).
  std::set<uint64_t> limits;
  int64_t end = 0;
  for (const fio::Call& c : calls) {
    if (c.op != fio::Op::Write || fs::path(c.path).filename().string().rfind("CX", 0) != 0 || c.size <= 0) continue;
    ASSERT_GE(c.offset, 0) << fio::describe(calls);
    if (c.offset + c.size <= end) continue;  // written over: it takes no room
    limits.insert(static_cast<uint64_t>(std::max(end, c.offset)));
    limits.insert(static_cast<uint64_t>(c.offset + c.size - 1));
    end = c.offset + c.size;
  }
  ASSERT_EQ(static_cast<uint64_t>(end), size);
  ASSERT_GE(limits.size(), 6u) << fio::describe(calls);
  std::vector<uint64_t> lost;
  for (const uint64_t limit : limits) {
    const int rc = fio::runWithFileSizeLimit(limit, [&] {
      if (update(arc, patterns) == 0) return 0;
      return arqLastSystemError() == EFBIG ? 1 : 2;
    });
    ASSERT_TRUE(rc == 1 || rc == 2) << "limit " << limit << ": child ended with " << rc;
    if (rc == 2) lost.push_back(limit);
    ASSERT_EQ(readFile(arc), original) << "limit " << limit;
    ASSERT_EQ(workFilesIn(dir.file("arc")), std::vector<std::string>{}) << "limit " << limit;
  }
  EXPECT_EQ(lost, std::vector<uint64_t>{}) << "writes whose failure lost its system error, of " << limits.size();
}

// The folder fsync after the rename may fail without undoing anything; the
// work file's fsync and the rename itself must be reported.
TEST_F(ArqFault, AFailedSyncOrRenameKeepsTheOldArchive) {
  struct Case {
    const char* what;
    int failSync;
    int failRename;
  };
  for (const Case& c : {Case{"fsync of the work file", 0, -1}, Case{"rename over the archive", -1, 0}}) {
    SCOPED_TRACE(c.what);
    fio::Plan plan;
    plan.under = dir.str();
    plan.failSync = c.failSync;
    plan.failRename = c.failRename;
    fio::arm(plan);
    const int r = update(arc, patterns);
    const auto calls = fio::disarm();
    EXPECT_TRUE(fio::injected()) << fio::describe(calls);
    EXPECT_EQ(r, kArqWriteError);
    EXPECT_EQ(readFile(arc), original);
    EXPECT_EQ(workFilesIn(dir.file("arc")), std::vector<std::string>{});
  }
}

// Work file fsynced at its full length, then renamed over the archive, then
// the archive's folder fsynced: in this order, for a new archive and for an
// update.
TEST_F(ArqFault, TheReplaceIsMadeDurableInOrder) {
  const std::string folder = fs::canonical(dir.file("arc")).string();
  const std::string target = folder + "/x.arq";
  struct Case {
    const char* what;
    bool fresh;
  };
  for (const Case& c : {Case{"update", false}, Case{"new archive", true}}) {
    SCOPED_TRACE(c.what);
    if (c.fresh) fs::remove(arc);
    fio::Plan plan;
    plan.under = dir.str();
    fio::arm(plan);
    ASSERT_EQ(update(arc, c.fresh ? std::vector<std::string>{dir.file("a") + "/*.DAT"} : patterns), 0);
    const auto calls = fio::disarm();
    const int64_t final = static_cast<int64_t>(readFile(arc).size());
    int synced = -1, renamed = -1, dirSynced = -1;
    std::string work;
    for (size_t i = 0; i < calls.size(); ++i) {
      const fio::Call& k = calls[i];
      if (k.op == fio::Op::Fsync && fs::path(k.path).filename().string().rfind("CX", 0) == 0 && synced < 0) {
        synced = static_cast<int>(i);
        work = k.path;
        EXPECT_EQ(k.size, final) << "the work file was synced before it was complete";
      }
      if (k.op == fio::Op::Rename && k.path2 == target) {
        renamed = static_cast<int>(i);
        EXPECT_EQ(k.path, work);
      }
      if (k.op == fio::Op::DirFsync && k.path == folder && renamed >= 0 && dirSynced < 0)
        dirSynced = static_cast<int>(i);
    }
    EXPECT_GE(synced, 0) << "work file never synced\n" << fio::describe(calls);
    EXPECT_GT(renamed, synced) << fio::describe(calls);
    EXPECT_GT(dirSynced, renamed) << "folder not synced after the rename\n" << fio::describe(calls);
  }
}

// Extraction counts the room each entry takes on the destination's file
// system: with room for the first entry but not for both, the second is
// refused (event -33), the call answers disk full, and nothing of it is
// written; with room for both, both come out.
std::vector<std::pair<int, int64_t>> g_spaceEvents;
int recordSpaceEvents(ArqEntryInfo*, int event, int64_t value) {
  if (event < 0) g_spaceEvents.emplace_back(event, value);
  return 0;
}

TEST_F(ArqFault, AnExtractionRefusesTheEntryThereIsNoRoomFor) {
  struct Case {
    int64_t freeBytes;
    size_t extracted;
    int result;
  };
  // ONE.DAT takes 6000 bytes, TWO.DAT 3000: two blocks of 4096 hold either,
  // never both; four hold both.
  for (const Case& c : {Case{8292, 1, kArqDiskFull}, Case{16484, 2, kArqOk}}) {
    SCOPED_TRACE(c.freeBytes);
    const std::string out = dir.file("out" + std::to_string(c.freeBytes));
    fs::create_directories(out);
    ASSERT_EQ(arqInit(), 0);
    g_spaceEvents.clear();
    arqSetCallback(kArqCallbackEvent, recordSpaceEvents);
    fio::Plan plan;
    plan.under = out;
    plan.freeBytes = c.freeBytes;
    fio::arm(plan);
    int r = arqOpenArchive(arc.c_str(), kArqReadOnly);
    if (r == 0) r = arqAddExtract("*.*", out.c_str());
    if (r == 0) r = arqProcess();
    arqCloseArchive();
    fio::disarm();
    arqSetCallback(kArqCallbackEvent, nullptr);
    arqExit();
    EXPECT_EQ(r, c.result);
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(out)) names.push_back(f.path().filename().string());
    ASSERT_EQ(names.size(), c.extracted) << testing::PrintToString(names);
    for (const std::string& n : names)
      EXPECT_EQ(readFile(out + "/" + n), n == "ONE.DAT" ? test::textData(6000) : test::randomBytes(3000, 7)) << n;
    const bool refused = std::count(g_spaceEvents.begin(), g_spaceEvents.end(), std::make_pair(kArqNoSpace, int64_t{2})) == 1;
    EXPECT_EQ(refused, c.result != kArqOk);
  }
}

}  // namespace
}  // namespace vr
