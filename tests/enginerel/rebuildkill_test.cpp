// A rebuild (FN_REBUILD) killed at random moments: the index file is then
// either the old one, whole, or the new one, whole; never a partial index
// that opens without error. A later rebuild gives every record.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "engine/gate/ctresult.h"
#include "engine/store/ctstore.h"
#include "enginerel/relfixture.h"

namespace vr::test {
namespace {

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Waits for the child at most the given time, then kills it; its exit code
// (or 128 + signal), -1 when it had to be killed.
int waitBounded(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Every entry of the index, or a note why it cannot be read.
std::string readIndex(const std::string& path, std::vector<IndexEntryRow>& out) {
  out.clear();
  store::IndexFile idx;
  store::Result r = idx.open(path, store::kShared);
  if (r != store::Result::Ok) return std::string("the index does not open: ") + store::resultName(r);
  for (uint32_t k = 0; k < idx.keyCount(); ++k) {
    store::IndexEntry e;
    r = idx.find(k, store::FindMode::First, "", e);
    while (r == store::Result::Ok) {
      out.push_back({k, e.key, e.pos});
      r = idx.find(k, store::FindMode::Greater, e.key, e);
    }
    if (r != store::Result::NotFound) return std::string("reading the index: ") + store::resultName(r);
  }
  idx.close();
  return "";
}

std::vector<std::pair<char, std::string>> g_events;

int32_t recordEvent(uint32_t, char event, const char* message) {
  g_events.emplace_back(event, message ? message : "");
  return 0;
}

class EngineRelRebuildKill : public RelTest {};

TEST_F(EngineRelRebuildKill, AKilledRebuildLeavesTheOldIndexOrTheNewOneWhole) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addFive(datno, false);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  const std::string dataPath = base() + ".dat";
  const std::string idxPath = base() + ".idx";
  // Records written to the data file alone: the index is behind them, so
  // the old index and the rebuilt one differ.
  constexpr int kAdded = 30000;
  {
    store::DataFile df;
    ASSERT_EQ(df.open(dataPath, store::kExclusive), store::Result::Ok);
    for (int i = 0; i < kAdded; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "d%07d", i);
      SampleRec r;
      r.name(name).amount(i % 1000).type(i % 3 ? "F" : "E").due(i);
      int32_t seq = 1000 + i;
      std::memcpy(r.b + 2, &seq, 4);
      std::vector<uint8_t> bytes = r.bytes();
      store::Pos pos = 0;
      ASSERT_EQ(df.add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), pos),
                store::Result::Ok);
    }
    ASSERT_EQ(df.close(), store::Result::Ok);
  }
  std::vector<IndexEntryRow> oldIndex;
  ASSERT_EQ(readIndex(idxPath, oldIndex), "");
  const std::vector<uint8_t> dataBytes = fileBytes(dataPath);
  const std::vector<uint8_t> idxBytes = fileBytes(idxPath);

  auto rebuildChild = [&] {
    return child([&] {
      SampleDesc d(base());
      d.ifil.tfilno = -99;
      // The killed rebuild's files (and so its locks) are released by the
      // kernel a moment after it is reaped (a mapped file's last reference
      // goes on a delayed work queue): "in use" is tried again for a while.
      // A failed rebuild exits with 20 + its result (below 100).
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int32_t r = gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr});
      while (r == engine::CT_FUSE && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r = gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr});
      }
      return r == 0 ? 0 : 20 + (r > 0 && r < 100 ? r : 99);
    });
  };
  // One whole rebuild gives the new index and how long a rebuild takes.
  auto started = std::chrono::steady_clock::now();
  pid_t pid = rebuildChild();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(waitBounded(pid, std::chrono::seconds(60)), 0);
  const auto took = std::chrono::steady_clock::now() - started;
  std::vector<IndexEntryRow> newIndex;
  ASSERT_EQ(readIndex(idxPath, newIndex), "");
  ASSERT_EQ(newIndex.size(), oldIndex.size() + 5u * kAdded - kAdded * 2 / 3)  // index 3 takes type "E" only
      << "the rebuild did not index the added records";

  std::mt19937 random(12);
  std::uniform_int_distribution<int64_t> delay(
      0, std::chrono::duration_cast<std::chrono::microseconds>(took).count() * 6 / 5);
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 16; ++round) {
    writeFile(dataPath, dataBytes);
    writeFile(idxPath, idxBytes);
    pid = rebuildChild();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(pid, SIGKILL);
    int code = waitExit(pid);
    ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << code;
    std::vector<IndexEntryRow> have;
    std::string problem = readIndex(idxPath, have);
    ASSERT_EQ(problem, "") << "round " << round;
    if (have == oldIndex) {
      ++sawOld;
    } else if (have == newIndex) {
      ++sawNew;
    } else {
      ADD_FAILURE() << "round " << round << ": the index holds " << have.size() << " entries, neither the old "
                    << oldIndex.size() << " nor the new " << newIndex.size();
    }
  }
  EXPECT_EQ(sawOld + sawNew, 16);

  // After the last kill a rebuild gives every record.
  SampleDesc d(base());
  d.ifil.tfilno = -99;
  ASSERT_EQ(gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr}), 0) << uerr();
  expectIndexesAgreeWithData("client");
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 5 + kAdded);
  EXPECT_EQ(count(datno + 2), 5 + kAdded);
  // No work files of the killed rebuilds are left beside the index.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().string().find(".rebuild"), std::string::npos) << e.path();
}

// A damaged slot in the middle of the data file (one byte of record 100's
// slot header): the rebuild skips it, says so, and indexes every other
// record, the ones after it too; the file keeps its length. A previous-size
// field that disagrees with the slot before is set right and the record
// kept (answer 0, logged).
TEST_F(EngineRelRebuildKill, ARebuildSkipsADamagedRecordAndKeepsEveryOtherOne) {
  struct Hit {
    const char* what;
    size_t offset;  // byte of the slot header
    int setTo;      // the byte's new value, or -1: xor with mask
    uint8_t mask;
    bool kept;      // the record survives (the field is set right)
  };
  const Hit hits[] = {
      {"kind byte", 0, -1, 0x5A, false},
      {"kind: record marked deleted", 0, -1, 0xA1 ^ 0xD1, false},
      {"capacity low byte 0xFF", 4, 0xFF, 0, false},
      {"capacity low byte 0x05", 4, 0x05, 0, false},
      {"previous size", 12, -1, 0x08, true},
  };
  int n = 0;
  for (const Hit& h : hits) {
    const std::string name = "damage" + std::to_string(n++);
    int datno = createSample(name);
    ASSERT_GE(datno, 0);
    for (int i = 0; i < 300; ++i) {
      char rn[16];
      std::snprintf(rn, sizeof rn, "r%05d", i);
      ASSERT_EQ(add(datno, SampleRec().name(rn).amount(i).type(i % 2 ? "F" : "E").due(i)), 0);
    }
    auto recs = records(datno);
    ASSERT_EQ(recs.size(), 300u);
    const uint64_t hit = recs[100].first;
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
    std::vector<uint8_t> bytes = fileBytes(base(name) + ".dat");
    const size_t size = bytes.size();
    uint8_t& b = bytes[hit + h.offset];
    b = h.setTo >= 0 ? uint8_t(h.setTo) : uint8_t(b ^ h.mask);
    writeFile(base(name) + ".dat", bytes);

    g_events.clear();
    ASSERT_EQ(gate(engine::FN_REBUILD_CALLBACK, {100}, {reinterpret_cast<void*>(&recordEvent)}), 0);
    SampleDesc d(base(name));
    d.ifil.tfilno = -99;
    EXPECT_EQ(gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr}), h.kept ? 0 : engine::CT_REBUILD_BAD) << h.what;
    int logged = 0;
    const std::string said = h.kept ? "position " + std::to_string(hit) + ": previous size set right"
                                    : "position " + std::to_string(hit) + " skipped";
    for (const auto& [e, text] : g_events) logged += e == 'l' && text.find(said) != std::string::npos;
    EXPECT_EQ(logged, 1) << h.what;
    expectIndexesAgreeWithData(name);
    datno = open(name, 0x31);
    ASSERT_GE(datno, 0);
    const int want = h.kept ? 300 : 299;
    EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), want) << h.what;
    for (int m = 1; m < 5; ++m) EXPECT_EQ(count(datno + 1 + m), m == 3 ? 149 + (h.kept ? 1 : 0) : want) << m;
    std::set<std::string> names;
    for (auto& [pos, rec] : records(datno)) names.insert(rec.nameOf());
    EXPECT_EQ(names.size(), size_t(want)) << h.what;
    EXPECT_EQ(names.count("r00100"), h.kept ? 1u : 0u) << h.what;
    EXPECT_EQ(names.count("r00101"), 1u) << h.what;
    EXPECT_EQ(names.count("r00299"), 1u) << h.what;
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
    EXPECT_GE(fileBytes(base(name) + ".dat").size(), size) << h.what;
  }
}

}  // namespace
}  // namespace vr::test
