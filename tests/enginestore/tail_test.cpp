// Bytes past a data file's end of file: the file's own zero room is cut at
// the last close, anything else is kept (never cut, copied beside the file
// before a writing open may write over it) and reported by the open.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

namespace vr::store::test {
namespace {

struct TailCase {
  const char* name;
  unsigned flags;
  bool foreign;  // the appended bytes hold data (else zeros only)
  bool add;      // a record added while the file is open
};

class EngineStoreTailTest : public ::testing::TestWithParam<TailCase> {};

// 96 KiB: zeros first (like room a writer left), then data.
std::string foreignTail() {
  std::string t(96 * 1024, '\0');
  for (size_t i = 40 * 1024; i < t.size(); ++i) t[i] = static_cast<char>('A' + i % 23);
  return t;
}

TEST_P(EngineStoreTailTest, BytesPastTheEndAreKeptAndReported) {
  const TailCase& c = GetParam();
  vr::test::TempDir dir;
  const std::string path = dir.file("AXARCH.DAT");
  DataFileShape shape;
  shape.recordLength = kRecLen;
  ASSERT_OK(DataFile::create(path, shape));
  {
    DataFile df;
    ASSERT_OK(df.open(path, kExclusive));
    Pos pos = 0;
    for (uint32_t n = 0; n < 50; ++n) ASSERT_OK(df.add(makeRecord(n), pos));
    ASSERT_OK(df.close());
  }
  const std::string tail = c.foreign ? foreignTail() : std::string(96 * 1024, '\0');
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << tail;
  }
  const std::string found = fileBytes(path);

  DataFile df;
  ASSERT_OK(df.open(path, c.flags));
  const bool writing = (c.flags & kReadOnly) == 0;
  EXPECT_EQ(c.foreign ? tail.size() : 0u, df.repairedAtOpen().keptTailBytes);
  if (c.foreign && writing) {
    EXPECT_EQ(path + ".tail", df.repairedAtOpen().keptTailPath);
    EXPECT_TRUE(tail == fileBytes(path + ".tail"));
  } else {
    EXPECT_EQ("", df.repairedAtOpen().keptTailPath);
    EXPECT_FALSE(std::ifstream(path + ".tail").good());
  }
  if (c.add) {
    Pos pos = 0;
    ASSERT_OK(df.add(makeRecord(50), pos));
  }
  ASSERT_OK(df.close());

  const std::string after = fileBytes(path);
  if (!c.foreign && writing) {
    // Zeros only: the file's own room, cut by the last writer as before.
    EXPECT_GE(after.size(), found.size() - tail.size());
    EXPECT_LT(after.size(), found.size() - tail.size() + (c.add ? 1024u : 1u));
    if (!c.add) EXPECT_TRUE(found.substr(0, found.size() - tail.size()) == after);
  } else if (!c.add) {
    // Nothing written past the end: the file stays as it was found.
    EXPECT_EQ(found.size(), after.size());
    EXPECT_TRUE(found == after);
  } else {
    // The add wrote over the tail's first bytes: the copy beside the file
    // still has all of them, and the file keeps the rest.
    EXPECT_TRUE(tail == fileBytes(path + ".tail"));
    EXPECT_EQ(found.size(), after.size());
    EXPECT_TRUE(found.substr(found.size() - 1024) == after.substr(after.size() - 1024));
  }

  // Every record still there; a second writing open reuses the same copy.
  DataFile again;
  ASSERT_OK(again.open(path, kShared));
  EXPECT_EQ(c.add ? 51u : 50u, again.recordCount());
  EXPECT_FALSE(std::ifstream(path + ".tail2").good());
  ASSERT_OK(again.close());
  if (c.foreign) EXPECT_TRUE(tail == fileBytes(path + ".tail"));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineStoreTailTest,
                         ::testing::Values(TailCase{"ExclusiveData", kExclusive, true, false},
                                           TailCase{"SharedData", kShared, true, false},
                                           TailCase{"ReadOnlyData", kReadOnly, true, false},
                                           TailCase{"SharedDataAdd", kShared, true, true},
                                           TailCase{"ExclusiveDataAdd", kExclusive, true, true},
                                           TailCase{"SharedZeros", kShared, false, false},
                                           TailCase{"ReadOnlyZeros", kReadOnly, false, false},
                                           TailCase{"ExclusiveZerosAdd", kExclusive, false, true}),
                         [](const ::testing::TestParamInfo<TailCase>& i) {
                           return std::string(i.param.name);
                         });

// Bytes a repair cuts off at the end of a file left unclean: a killed
// writer's unfinished add past the end of file, or a damaged end behind an
// end of file that cannot be right. They are copied beside the file before
// the cut ("<data file>.cut", never over a file holding other bytes; the
// same bytes are kept once), and the zeros of the file's own room are not.
struct CutCase {
  const char* name;
  bool eofDamaged;      // the header's end of file points past the file
  bool otherCopyFirst;  // "<data file>.cut" already holds other bytes
  bool zerosOnly;       // nothing but zeros past the last record
};

class EngineStoreCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(EngineStoreCutTest, BytesARepairCutsAreKeptAndReported) {
  const CutCase& c = GetParam();
  vr::test::TempDir dir;
  const std::string path = dir.file("AXARCH.DAT");
  DataFileShape shape;
  shape.recordLength = kRecLen;
  ASSERT_OK(DataFile::create(path, shape));
  {
    DataFile df;
    ASSERT_OK(df.open(path, kExclusive));
    Pos pos = 0;
    for (uint32_t n = 0; n < 50; ++n) ASSERT_OK(df.add(makeRecord(n), pos));
    ASSERT_OK(df.close());
  }
  const std::string sound = fileBytes(path);
  // An add that never finished: part of a slot past the end of file, then
  // the zero room it was written into; the file not marked clean.
  std::string unfinished(300, '\0');
  if (!c.zerosOnly)
    for (size_t i = 0; i < 140; ++i) unfinished[i] = static_cast<char>(0xA1 + i % 7);
  std::string found = sound + unfinished + std::string(8192, '\0');
  found[28] = 0;
  if (c.eofDamaged) found[32 + 6] = 0x7F;  // far past the file's end
  const std::string other = "bytes of the firm's own";
  if (c.otherCopyFirst) {
    std::ofstream out(path + ".cut", std::ios::binary);
    out << other;
  }
  const std::string keptName = path + (c.otherCopyFirst ? ".cut2" : ".cut");
  const uint64_t dataEnd = sound.size() + (c.zerosOnly ? 0 : 140);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first repair" : "the same bytes repaired again");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << found;
    }
    DataFile df;
    ASSERT_OK(df.open(path, kShared));
    EXPECT_TRUE(df.recoveredAfterCrash());
    const DataCheckReport rep = df.repairedAtOpen();
    const uint64_t records = df.recordCount();
    ASSERT_OK(df.close());
    // The file is cut where the walk ended: after every record when the end
    // of file was right; an end of file that cannot be right makes the walk
    // distrust the record the unfinished bytes follow as well.
    const std::string after = fileBytes(path);
    if (c.eofDamaged) {
      EXPECT_GE(records, 49u);
    } else {
      EXPECT_EQ(50u, records);
      EXPECT_EQ(sound.size(), after.size());
    }
    ASSERT_LE(after.size(), sound.size());
    const size_t head = DataFile::kHeaderSize;  // counts and end of file set right
    EXPECT_TRUE(after.compare(head, std::string::npos, sound, head, after.size() - head) == 0);
    // Every byte cut off that is not the file's own zero room is kept.
    const std::string kept = found.substr(after.size(), dataEnd - after.size());
    EXPECT_EQ(kept.size(), rep.keptCutBytes);
    EXPECT_EQ(0u, rep.keptAsideBytes);
    EXPECT_EQ(kept.empty() ? std::string() : keptName, rep.keptCutPath);
    if (kept.empty()) {
      EXPECT_FALSE(!c.otherCopyFirst && std::ifstream(path + ".cut").good());
    } else {
      EXPECT_TRUE(kept == fileBytes(keptName)) << "the kept bytes differ";
    }
    EXPECT_FALSE(std::ifstream(path + (c.otherCopyFirst ? ".cut3" : ".cut2")).good()) << "kept twice";
    if (c.otherCopyFirst) EXPECT_EQ(other, fileBytes(path + ".cut")) << "a file beside it was overwritten";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineStoreCutTest,
                         ::testing::Values(CutCase{"UnfinishedAdd", false, false, false},
                                           CutCase{"DamagedEndOfFile", true, false, false},
                                           CutCase{"NameTaken", false, true, false},
                                           CutCase{"ZerosOnly", false, false, true}),
                         [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });


// What another user of the shared folder put at a kept-bytes name (a pipe,
// a link to a file or a folder elsewhere) is neither waited on, followed nor
// written through: the bytes go to the next name, the thing put there and
// what a link names stay as they were. A kept copy takes the data file's
// own mode and group, whatever the umask: it is exactly as open as the file
// its bytes came from.
TEST(EngineStoreKeptNamesTest, WhatOthersPutThereIsNeitherWaitedOnNorFollowed) {
  enum class Plant { kNothing, kPipe, kFileLink, kFolderLink };
  const struct {
    const char* name;
    Plant plant;
    bool cut;  // a repair's cut (else the bytes past the end at open)
    mode_t mode;
  } cases[] = {
      {"tail, nothing there", Plant::kNothing, false, 0640},  {"tail, a pipe", Plant::kPipe, false, 0600},
      {"tail, a file link", Plant::kFileLink, false, 0664},   {"tail, a folder link", Plant::kFolderLink, false, 0644},
      {"cut, nothing there", Plant::kNothing, true, 0664},    {"cut, a pipe", Plant::kPipe, true, 0600},
      {"cut, a file link", Plant::kFileLink, true, 0640},     {"cut, a folder link", Plant::kFolderLink, true, 0644},
  };
  const mode_t umaskBefore = ::umask(077);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vr::test::TempDir dir;
    const std::string path = dir.file("AXARCH.DAT");
    const std::string outside = dir.file("theirs");
    std::filesystem::create_directories(outside);
    const std::string theirs = outside + "/letter.doc";
    {
      std::ofstream(theirs) << "their letter";
    }
    DataFileShape shape;
    shape.recordLength = kRecLen;
    ASSERT_OK(DataFile::create(path, shape));
    {
      DataFile df;
      ASSERT_OK(df.open(path, kExclusive));
      Pos pos = 0;
      for (uint32_t n = 0; n < 20; ++n) ASSERT_OK(df.add(makeRecord(n), pos));
      ASSERT_OK(df.close());
    }
    std::string found = fileBytes(path);
    std::string kept;
    if (c.cut) {
      // An add a killed writer never finished, the file not marked clean.
      std::string unfinished(300, '\0');
      for (size_t i = 0; i < 140; ++i) unfinished[i] = static_cast<char>(0xA1 + i % 7);
      kept = unfinished.substr(0, 140);
      found += unfinished + std::string(8192, '\0');
      found[28] = 0;
    } else {
      kept = foreignTail();
      found += kept;
    }
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << found;
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (::geteuid() == 0) ASSERT_EQ(::chown(path.c_str(), 0, 65534), 0);
    const std::string planted = path + (c.cut ? ".cut" : ".tail");
    switch (c.plant) {
      case Plant::kNothing: break;
      case Plant::kPipe: ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0); break;
      case Plant::kFileLink: std::filesystem::create_symlink(theirs, planted); break;
      case Plant::kFolderLink: std::filesystem::create_directory_symlink(outside, planted); break;
    }
    DataFile df;
    ::alarm(60);  // a pipe waited on fails the test instead of hanging it
    ASSERT_OK(df.open(path, kShared));
    ::alarm(0);
    const DataCheckReport rep = df.repairedAtOpen();
    ASSERT_OK(df.close());
    const std::string keptName = c.plant == Plant::kNothing ? planted : planted + "2";
    EXPECT_EQ(keptName, c.cut ? rep.keptCutPath : rep.keptTailPath);
    EXPECT_TRUE(kept == fileBytes(keptName)) << "the kept bytes differ";
    struct stat data, copy, there;
    ASSERT_EQ(::stat(path.c_str(), &data), 0);
    ASSERT_EQ(::lstat(keptName.c_str(), &copy), 0);
    EXPECT_TRUE(S_ISREG(copy.st_mode));
    EXPECT_EQ(c.mode, copy.st_mode & 07777) << std::oct << copy.st_mode;
    EXPECT_EQ(data.st_gid, copy.st_gid);
    ASSERT_EQ(::lstat(planted.c_str(), &there), 0);
    if (c.plant == Plant::kPipe) EXPECT_TRUE(S_ISFIFO(there.st_mode));
    if (c.plant == Plant::kFileLink || c.plant == Plant::kFolderLink) EXPECT_TRUE(S_ISLNK(there.st_mode));
    EXPECT_EQ("their letter", fileBytes(theirs));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(outside)) ++entries;
    EXPECT_EQ(1u, entries) << "something was made through the link";
  }
  ::umask(umaskBefore);
}

}  // namespace
}  // namespace vr::store::test
