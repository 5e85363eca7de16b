// Helpers of the storage-core tests: records with three keys, snapshots of
// files and indexes, child processes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/store/ctstore.h"
#include "support/childwait.h"

namespace vr::store {
inline std::ostream& operator<<(std::ostream& os, Result r) { return os << resultName(r); }
}  // namespace vr::store

namespace vr::store::test {

#define ASSERT_OK(expr) ASSERT_EQ(::vr::store::Result::Ok, (expr)) << #expr
#define EXPECT_OK(expr) EXPECT_EQ(::vr::store::Result::Ok, (expr)) << #expr

constexpr uint32_t kRecLen = 200;

// A 200-byte record: three text keys at 0, 20 and 40 (20, 10, 12 bytes),
// filler after them. key2 repeats every 7 records (duplicates allowed).
inline std::string makeRecord(uint32_t n, uint32_t version = 0) {
  std::string r(kRecLen, '\0');
  char buf[64];
  std::snprintf(buf, sizeof buf, "NAME%08u-%06u", (n * 2654435761u) % 100000000u, n);
  r.replace(0, 19, buf, 19);
  std::snprintf(buf, sizeof buf, "GRP%05u", n % 7);
  r.replace(20, 8, buf, 8);
  std::snprintf(buf, sizeof buf, "ID%010u", n);
  r.replace(40, 12, buf, 12);
  for (uint32_t i = 60; i < kRecLen; ++i) r[i] = char('a' + (n + i + version) % 26);
  return r;
}

inline std::vector<KeyShape> threeKeys() {
  return {KeyShape{20, false, 4}, KeyShape{10, true, 4}, KeyShape{12, false, 4}};
}

inline std::string keyOf(uint32_t keyNo, std::string_view rec) {
  static const uint32_t off[] = {0, 20, 40};
  static const uint32_t len[] = {20, 10, 12};
  return std::string(rec.substr(off[keyNo], len[keyNo]));
}

inline KeyFormer threeKeyFormer() {
  return [](uint32_t keyNo, std::string_view rec, std::string& key, bool& inIndex) {
    if (keyNo > 2 || rec.size() < kRecLen) return Result::BadArgument;
    key = keyOf(keyNo, rec);
    inIndex = true;
    return Result::Ok;
  };
}

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry of a key number in order, found by stepping.
inline std::vector<std::pair<std::string, Pos>> allEntries(IndexFile& ix, uint32_t keyNo) {
  std::vector<std::pair<std::string, Pos>> out;
  IndexEntry e;
  Result r = ix.find(keyNo, FindMode::First, {}, e);
  while (r == Result::Ok) {
    out.emplace_back(e.key, e.pos);
    r = ix.find(keyNo, FindMode::Greater, e.key, e);
  }
  EXPECT_EQ(Result::NotFound, r);
  return out;
}

// Adds a record with its three keys.
inline Result addWithKeys(DataFile& df, IndexFile& ix, const std::string& rec, Pos& pos) {
  Result r = df.add(rec, pos);
  for (uint32_t k = 0; r == Result::Ok && k < 3; ++k) r = ix.add(k, keyOf(k, rec), pos);
  return r;
}

// Every index entry points at a record whose key it is, and every record
// has its three entries.
// Tests run over open flags and records with or without a variable part.
class FlagsAndVariableTest : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {
 protected:
  unsigned Flags() const { return std::get<0>(GetParam()); }
  bool Variable() const { return std::get<1>(GetParam()); }

  std::string Rec(uint32_t n, uint32_t version = 0) const {
    std::string r = makeRecord(n, version);
    if (Variable()) r += std::string((n * 37 + version * 11) % 300, char('A' + version % 26));
    return r;
  }
};

// Creates a data file and its three-key index holding makeRecord(0 ..
// count - 1), both closed again.
inline void makeSamplePair(const std::string& dataPath, const std::string& indexPath, uint32_t count) {
  ASSERT_EQ(Result::Ok, DataFile::create(dataPath, DataFileShape{kRecLen}));
  ASSERT_EQ(Result::Ok, IndexFile::create(indexPath, threeKeys()));
  DataFile df;
  IndexFile ix;
  ASSERT_EQ(Result::Ok, df.open(dataPath, kExclusive));
  ASSERT_EQ(Result::Ok, ix.open(indexPath, kExclusive));
  for (uint32_t i = 0; i < count; ++i) {
    Pos p = 0;
    ASSERT_EQ(Result::Ok, addWithKeys(df, ix, makeRecord(i), p));
  }
}

inline void expectIndexMatchesData(DataFile& df, IndexFile& ix) {
  std::vector<std::pair<Pos, std::string>> records;
  ASSERT_OK(df.scan([&](Pos p, std::string_view rec) {
    records.emplace_back(p, std::string(rec));
    return true;
  }));
  ASSERT_EQ(df.recordCount(), records.size());
  for (uint32_t k = 0; k < 3; ++k) {
    uint64_t n = 0;
    ASSERT_OK(ix.count(k, n));
    EXPECT_EQ(records.size(), n) << "key " << k;
    auto entries = allEntries(ix, k);
    ASSERT_EQ(records.size(), entries.size()) << "key " << k;
    for (auto& [key, pos] : entries) {
      std::string rec;
      ASSERT_OK(df.read(pos, rec));
      EXPECT_EQ(ix.storedKey(k, keyOf(k, rec), pos), key);
    }
  }
}

// Runs fn in a child process; returns its exit status as waitpid gives it,
// or that of an exit with 124 when the child did not end within
// vr::test::kChildWaitMs (it is killed then).
template <typename Fn>
int runChild(Fn fn, int waitMs = vr::test::kChildWaitMs) {
  pid_t pid = fork();
  if (pid == 0) {
    int code = fn();
    _exit(code);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 || std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return 124 << 8;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vr::store::test
