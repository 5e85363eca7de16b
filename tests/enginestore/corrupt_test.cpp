// Damaged and foreign files give error results, never a crash.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

#include <lmdb.h>
#include <unistd.h>

#include <fstream>

namespace vr::store::test {
namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Walks everything reachable; returns the number of records seen.
// A repair keeps what it takes out of the records beside the file: the
// copy holds the bytes as they were in the file before the repair (bad),
// from the end the repair settled on (a cut) or as set-aside stretches.
// Removed again, so that each round starts with the folder as it was.
void expectKeptAndForget(const DataCheckReport& rep, const std::string& bad, uint64_t eof) {
  if (rep.keptCutPath.empty()) return;
  const std::string kept = fileBytes(rep.keptCutPath);
  EXPECT_EQ(rep.keptAsideBytes + rep.keptCutBytes, kept.size());
  if (rep.keptAsideBytes == 0 && eof <= bad.size())
    EXPECT_TRUE(kept == bad.substr(size_t(eof), kept.size())) << "the bytes cut off were not kept";
  ::unlink(rep.keptCutPath.c_str());
}

size_t walkAll(DataFile& df) {
  size_t seen = 0;
  Pos p = 0;
  std::string rec;
  for (Result r = df.first(p); r == Result::Ok && seen < 100000; r = df.next(p, p)) {
    df.read(p, rec);
    ++seen;
  }
  size_t back = 0;
  for (Result r = df.last(p); r == Result::Ok && back < 100000; r = df.prev(p, p)) ++back;
  std::vector<ResourceInfo> res;
  if (df.listResources(res) == Result::Ok)
    for (const ResourceInfo& info : res) df.readResource(info.type, info.number, rec);
  df.scan([](Pos, std::string_view) { return true; });
  df.check(false);
  return seen;
}

class EngineStoreCorruptTest : public ::testing::Test {
 protected:
  std::string GoodImage(bool variable) {
    std::string path = dir_.file("good.dat");
    ::unlink(path.c_str());
    DataFileShape shape;
    shape.recordLength = 40;
    shape.variableLength = variable;
    EXPECT_OK(DataFile::create(path, shape));
    DataFile df;
    EXPECT_OK(df.open(path, kExclusive));
    std::vector<Pos> pos;
    for (uint32_t i = 0; i < 12; ++i) {
      Pos p = 0;
      std::string rec = makeRecord(i).substr(0, 40);
      if (variable) rec += std::string(i * 5, 'v');
      EXPECT_OK(df.add(rec, p));
      pos.push_back(p);
    }
    EXPECT_OK(df.remove(pos[3]));
    EXPECT_OK(df.addResource(1, 2, "nm", "resource data"));
    EXPECT_OK(df.close());
    return fileBytes(path);
  }
  vr::test::TempDir dir_;
};

TEST_F(EngineStoreCorruptTest, ForeignAndShortFilesAreRefused) {
  std::string good = GoodImage(false);
  std::string badVersion = good;
  badVersion[8] = 2;
  std::string zeroLength = good;
  zeroLength.replace(16, 4, std::string(4, '\0'));
  std::string eofBeyond = good;
  eofBeyond[37] = 0x7F;
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "hello, world"},
      {"zeros", std::string(4096, '\0')},
      {"short header", good.substr(0, 300)},
      {"other version", badVersion},
      {"record length 0", zeroLength},
      {"end beyond file", eofBeyond},
  };
  for (auto& [name, bytes] : cases) {
    std::string path = dir_.file("bad.dat");
    writeBytes(path, bytes);
    for (unsigned flags : {unsigned(kReadOnly), unsigned(kShared), unsigned(kExclusive)}) {
      DataFile df;
      Result r = df.open(path, flags);
      EXPECT_TRUE(r == Result::NotOurFile || r == Result::Corrupt) << name << ": " << resultName(r);
    }
  }
}

TEST_F(EngineStoreCorruptTest, EveryFlippedByteGivesResultsNotCrashes) {
  for (bool variable : {false, true}) {
    std::string good = GoodImage(variable);
    std::string path = dir_.file("flip.dat");
    size_t opened = 0;
    for (size_t at = 0; at < good.size(); ++at) {
      std::string bad = good;
      bad[at] = char(bad[at] ^ 0x5A);
      // Read-only opens for every byte; repairs (each closing with an
      // fdatasync) for the header and every 17th byte after it.
      bool repairToo = at < 128 || at % 17 == 0;
      for (unsigned flags : {unsigned(kReadOnly), unsigned(kExclusive)}) {
        if (flags == kExclusive && !repairToo) continue;
        writeBytes(path, bad);
        DataFile df;
        if (df.open(path, flags) != Result::Ok) continue;
        ++opened;
        walkAll(df);
        Pos p = 0;
        df.add(std::string(40, 'n'), p);
        if (flags == kExclusive) {
          DataCheckReport rep;
          df.check(true, &rep);
          expectKeptAndForget(rep, bad, df.fileSize());
          EXPECT_OK(df.check(false)) << "repair must leave a consistent file, byte " << at;
          walkAll(df);
        }
      }
    }
    EXPECT_GT(opened, good.size() / 2);
  }
}

TEST_F(EngineStoreCorruptTest, TruncatedFilesAreCutBackToTheLastWholeSlot) {
  std::string good = GoodImage(true);
  std::string path = dir_.file("cut.dat");
  for (size_t len = 512; len < good.size(); len += 13) {
    writeBytes(path, good.substr(0, len));
    DataFile df;
    Result r = df.open(path, kReadOnly);
    EXPECT_EQ(Result::Corrupt, r) << len;  // closed cleanly, yet shorter than its end
    // Marked unclean, as after a crash: the first writer repairs it.
    std::string unclean = good.substr(0, len);
    unclean[28] = 0;
    writeBytes(path, unclean);
    ASSERT_OK(df.open(path, kExclusive)) << len;
    EXPECT_TRUE(df.recoveredAfterCrash());
    expectKeptAndForget(df.repairedAtOpen(), unclean, df.fileSize());
    EXPECT_OK(df.check(false));
    EXPECT_LE(walkAll(df), 11u);
  }
}

TEST_F(EngineStoreCorruptTest, DamagedEndOfFileDoesNotCostTheRecords) {
  std::string image = GoodImage(true);
  image[28] = 0;                                         // not closed cleanly
  image.replace(32, 8, std::string("\x00\x02\0\0\0\0\0\0", 8));  // end of file 512
  std::string path = dir_.file("eof.dat");
  writeBytes(path, image);
  DataFile df;
  ASSERT_OK(df.open(path, kExclusive));
  EXPECT_TRUE(df.recoveredAfterCrash());
  EXPECT_EQ(11u, walkAll(df));
  ASSERT_OK(df.close());
  EXPECT_EQ(image.size(), fileBytes(path).size());
}

TEST_F(EngineStoreCorruptTest, ForeignIndexFilesAreRefused) {
  std::string path = dir_.file("bad.idx");
  IndexFile ix;
  writeBytes(path, "");
  EXPECT_EQ(Result::NotOurFile, ix.open(path));
  writeBytes(path, std::string(20000, 'x'));
  EXPECT_EQ(Result::NotOurFile, ix.open(path));
  // A real LMDB environment that is not one of our index files.
  ::unlink(path.c_str());
  MDB_env* env = nullptr;
  ASSERT_EQ(0, mdb_env_create(&env));
  ASSERT_EQ(0, mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644));
  MDB_txn* txn = nullptr;
  MDB_dbi dbi;
  ASSERT_EQ(0, mdb_txn_begin(env, nullptr, 0, &txn));
  ASSERT_EQ(0, mdb_dbi_open(txn, nullptr, 0, &dbi));
  MDB_val k{1, const_cast<char*>("a")}, v{1, const_cast<char*>("b")};
  ASSERT_EQ(0, mdb_put(txn, dbi, &k, &v, 0));
  ASSERT_EQ(0, mdb_txn_commit(txn));
  mdb_env_close(env);
  EXPECT_EQ(Result::NotOurFile, ix.open(path));
}

}  // namespace
}  // namespace vr::store::test
