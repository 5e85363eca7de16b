// Bytes past a data file's end of file: the file's own zero room is cut at
// the last close, anything else is kept (never cut, copied beside the file
// before a writing open may write over it) and reported by the open.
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

}  // namespace
}  // namespace vr::store::test
