// A damaged slot in the middle of a data file: the repair at open and the
// rebuild skip it, set its bytes aside and keep every record after it.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace vr::store::test {
namespace {

constexpr uint32_t kRecords = 3000;

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

struct Damage {
  const char* name;
  std::vector<uint32_t> records;  // record numbers whose slot header is hit
  uint32_t offset;                // byte of the slot header
  uint8_t mask;                   // xor
  int setTo = -1;                 // else: the byte is set to this value
  bool kept = false;              // the records survive: the field is set right
  int spanTo = -1;                // else: the capacity reaches this record's slot
  bool zeroed = false;            // the whole slot header is zeroed
  bool wholeSlot = false;         // header and payload zeroed
};

const Damage kDamage[] = {
    {"kind byte", {100}, 0, 0x5A},
    {"check word", {100}, 2, 0x01},
    {"capacity (far beyond the file)", {100}, 7, 0x40},
    {"capacity (below its length)", {100}, 4, 0xF0},
    {"length (beyond its capacity)", {100}, 11, 0x01},
    {"two slots in a row", {100, 101}, 0, 0xFF},
    {"two slots apart", {100, 2000}, 3, 0x80},
    {"the last slot", {kRecords - 1}, 0, 0x33},
    {"the first slot", {0}, 0, 0x01},  // (a changed mark byte alone keeps the record: marks_test)
    {"capacity low byte 0xFF", {2000}, 4, 0, 0xFF},
    {"capacity low byte 0x05", {2000}, 4, 0, 0x05},
    {"capacity low byte 0x0A", {2000}, 4, 0, 0x0A},
    {"capacity one bit more", {2000}, 4, 0x10},
    {"capacity over the next slot", {100}, 4, 0, -1, false, 102},
    {"record marked deleted", {100}, 0, 0xA1 ^ 0xD1},
    {"record marked a resource", {100}, 0, 0xA1 ^ 0xB1},
    {"record marked set aside", {100}, 0, 0xA1 ^ 0xE1},
    {"previous size", {100}, 12, 0x08, -1, true},
    {"previous size high byte", {100}, 15, 0x01, -1, true},
    {"previous size of the last slot", {kRecords - 1}, 13, 0x02, -1, true},
    {"header zeroed", {100}, 0, 0, -1, false, -1, true},
    {"headers zeroed apart", {100, 2000}, 0, 0, -1, false, -1, true},
    {"header of the last record zeroed", {kRecords - 1}, 0, 0, -1, false, -1, true},
};

class EngineStoreDamageTest : public ::testing::TestWithParam<bool> {
 protected:
  // A file of kRecords records (variable-length ones of several lengths),
  // with a deleted record and a resource; positions by record number.
  void Build() {
    DataFileShape shape{kRecLen};
    shape.variableLength = GetParam();
    ASSERT_OK(DataFile::create(dataPath_, shape));
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive));
    Pos gone = 0;
    for (uint32_t i = 0; i < kRecords; ++i) {
      Pos p = 0;
      ASSERT_OK(df.add(record(i), p));
      pos_[i] = p;
      if (i == 50) {
        ASSERT_OK(df.add(record(999999), gone));
      }
    }
    ASSERT_OK(df.remove(gone));
    ASSERT_OK(df.addResource(7, 1, "res", "resource data"));
    ASSERT_OK(df.close());
    image_ = fileBytes(dataPath_);
  }
  std::string record(uint32_t n) const {
    std::string r = makeRecord(n);
    if (GetParam()) r += std::string(n % 5 * 7, char('A' + n % 26));
    return r;
  }
  std::string damaged(const Damage& dm) const {
    std::string bad = image_;
    for (uint32_t n : dm.records) {
      if (dm.zeroed || dm.wholeSlot) {
        const uint64_t size = dm.wholeSlot ? slotSize(n) : 16;
        std::fill_n(bad.begin() + std::ptrdiff_t(pos_.at(n)), size, '\0');
        continue;
      }
      char& c = bad[pos_.at(n) + dm.offset];
      c = dm.setTo >= 0 ? char(dm.setTo) : char(uint8_t(c) ^ dm.mask);
      if (dm.spanTo >= 0) {
        uint32_t cap = uint32_t(pos_.at(uint32_t(dm.spanTo)) - pos_.at(n) - 16);
        for (int i = 0; i < 4; ++i) bad[pos_.at(n) + 4 + i] = char(cap >> (8 * i));
      }
    }
    return bad;
  }
  // The bytes of record n's slot, header included.
  uint64_t slotSize(uint32_t n) const {
    uint32_t cap = 0;
    for (int i = 0; i < 4; ++i) cap |= uint32_t(uint8_t(image_[pos_.at(n) + 4 + uint64_t(i)])) << (8 * i);
    return 16 + uint64_t(cap);
  }
  // Every record but the damaged ones is there, whole, at its position.
  static size_t lost(const Damage& dm) { return dm.kept ? 0 : dm.records.size(); }
  void ExpectAllBut(DataFile& df, const Damage& dm) {
    std::map<Pos, std::string> seen;
    ASSERT_OK(df.scan([&](Pos p, std::string_view rec) {
      seen.emplace(p, std::string(rec));
      return true;
    }));
    EXPECT_EQ(kRecords - lost(dm), seen.size()) << dm.name;
    EXPECT_EQ(seen.size(), df.recordCount()) << dm.name;
    for (uint32_t i = 0; i < kRecords; ++i) {
      bool hit = !dm.kept && std::find(dm.records.begin(), dm.records.end(), i) != dm.records.end();
      auto it = seen.find(pos_.at(i));
      if (hit) {
        EXPECT_TRUE(it == seen.end()) << dm.name << ": record " << i;
        std::string rec;
        EXPECT_NE(Result::Ok, df.read(pos_.at(i), rec)) << dm.name;
      } else if (it == seen.end()) {
        ADD_FAILURE() << dm.name << ": record " << i << " lost";
      } else {
        EXPECT_EQ(record(i), it->second) << dm.name << ": record " << i;
      }
    }
    std::string res;
    EXPECT_OK(df.readResource(7, 1, res));
    EXPECT_EQ("resource data", res);
    EXPECT_EQ(image_.size(), df.fileSize()) << dm.name << ": the file was cut";
  }
  // Damaged slots next to each other are one stretch, counted once.
  std::vector<Pos> stretches(const Damage& dm) const {
    std::vector<Pos> out;
    if (dm.kept) return out;
    for (uint32_t n : dm.records)
      if (n == 0 || std::find(dm.records.begin(), dm.records.end(), n - 1) == dm.records.end())
        out.push_back(pos_.at(n));
    return out;
  }
  void ExpectReport(const DataCheckReport& rep, const Damage& dm) {
    EXPECT_EQ(stretches(dm).size(), rep.damagedSlots) << dm.name;
    EXPECT_EQ(stretches(dm), rep.damaged) << dm.name;
    EXPECT_GE(rep.damagedBytes, lost(dm) * (16 + kRecLen)) << dm.name;
    EXPECT_EQ(0u, rep.truncatedBytes) << dm.name;
    std::vector<Pos> fixed;
    if (dm.kept)
      for (uint32_t n : dm.records) fixed.push_back(pos_.at(n));
    EXPECT_EQ(fixed, rep.prevSizeRepaired) << dm.name;
    EXPECT_EQ(fixed.size(), rep.prevSizesRepaired) << dm.name;
  }
  // After the repair the file is consistent, the set-aside bytes are never
  // reused, and the file goes on.
  void ExpectUsable(DataFile& df, const Damage& dm) {
    DataCheckReport again;
    EXPECT_OK(df.check(false, &again)) << dm.name;
    EXPECT_EQ(0u, again.damagedSlots);
    EXPECT_EQ(stretches(dm).size(), again.setAsideSlots) << dm.name;
    for (uint32_t i = 0; i < 20; ++i) {
      Pos p = 0;
      ASSERT_OK(df.add(record(kRecords + i), p));
      if (!dm.kept)
        for (uint32_t n : dm.records) EXPECT_NE(pos_.at(n), p) << dm.name;
      ASSERT_OK(df.remove(p));
    }
  }

  // The bytes of every stretch the repair set aside, as they were found
  // (bad), are kept in order in one file beside the data file; nothing else
  // is kept, and no other copy is made.
  void ExpectKept(const DataCheckReport& rep, const std::string& bad, const Damage& dm) {
    const std::string now = fileBytes(dataPath_);
    std::string want;
    for (Pos p : rep.damaged) {
      ASSERT_LT(p + 16, now.size()) << dm.name;
      uint32_t cap = 0;
      for (int i = 0; i < 4; ++i) cap |= uint32_t(uint8_t(now[p + 4 + uint64_t(i)])) << (8 * i);
      std::string stretch = bad.substr(p, 16 + uint64_t(cap));
      if (stretch.find_first_not_of('\0') != std::string::npos) want += stretch;
    }
    EXPECT_EQ(want.size(), rep.keptAsideBytes) << dm.name;
    EXPECT_EQ(0u, rep.keptCutBytes) << dm.name;
    if (want.empty()) {
      EXPECT_EQ("", rep.keptCutPath) << dm.name;
      EXPECT_FALSE(std::filesystem::exists(dataPath_ + ".cut")) << dm.name;
    } else {
      EXPECT_EQ(dataPath_ + ".cut", rep.keptCutPath) << dm.name;
      EXPECT_TRUE(want == fileBytes(dataPath_ + ".cut")) << dm.name << ": the kept bytes differ";
    }
    EXPECT_FALSE(std::filesystem::exists(dataPath_ + ".cut2")) << dm.name;
  }
  void ForgetKept() {
    std::filesystem::remove(dataPath_ + ".cut");
    std::filesystem::remove(dataPath_ + ".cut2");
  }

  vr::test::TempDir dir_;
  std::string dataPath_ = dir_.file("DAMAGE.DAT");
  std::string indexPath_ = dir_.file("DAMAGE.IDX");
  std::string image_;
  std::map<uint32_t, Pos> pos_;
};

TEST_P(EngineStoreDamageTest, RepairAtOpenKeepsEveryRecordAfterADamagedSlot) {
  Build();
  for (const Damage& dm : kDamage) {
    std::string bad = damaged(dm);
    bad[28] = 0;  // not closed cleanly: the first writer repairs it
    ForgetKept();
    writeBytes(dataPath_, bad);
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive)) << dm.name;
    EXPECT_TRUE(df.recoveredAfterCrash());
    ExpectKept(df.repairedAtOpen(), bad, dm);
    ExpectAllBut(df, dm);
    ExpectUsable(df, dm);
    ASSERT_OK(df.close());
    ASSERT_OK(df.open(dataPath_, kReadOnly)) << dm.name;
    EXPECT_EQ(kRecords - lost(dm), df.recordCount()) << dm.name;
    ASSERT_OK(df.close());
  }
}

TEST_P(EngineStoreDamageTest, RebuildSkipsADamagedSlotAndCountsIt) {
  Build();
  for (const Damage& dm : kDamage) {
    ForgetKept();
    writeBytes(dataPath_, damaged(dm));  // closed cleanly: only the rebuild's check sees it
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive)) << dm.name;
    DataCheckReport seen;
    EXPECT_EQ(Result::Corrupt, df.check(false, &seen)) << dm.name;
    ExpectReport(seen, dm);
    RebuildReport rep;
    uint64_t checked = 0;
    ASSERT_OK(rebuildIndexFile(df, indexPath_, threeKeys(), threeKeyFormer(),
                               [&](RebuildPhase phase, uint64_t n) {
                                 if (phase == RebuildPhase::DamagedSlots) checked = n;
                               },
                               &rep))
        << dm.name;
    ExpectReport(rep.data, dm);
    ExpectKept(rep.data, damaged(dm), dm);
    EXPECT_EQ(stretches(dm).size(), checked) << dm.name << ": the progress callback names the damaged slots";
    ExpectAllBut(df, dm);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(kRecords - lost(dm), rep.keysWritten[k]) << dm.name;
    IndexFile ix;
    ASSERT_OK(ix.open(indexPath_, kShared));
    expectIndexMatchesData(df, ix);
    ASSERT_OK(ix.close());
    ExpectUsable(df, dm);
    ASSERT_OK(df.close());
  }
}

// Two or three damaged slots only a few good slots apart (one to five), at
// the file's start, in its middle and at its end, each with a field of its
// header hit or its header zeroed: the repair at open and the rebuild of
// the pair set aside exactly the damaged slots, each on its own, and keep
// every record between them.
TEST_P(EngineStoreDamageTest, DamagedSlotsAFewApartCostOnlyThemselves) {
  Build();
  struct Hit {
    const char* name;
    uint32_t offset;
    uint8_t mask;
    bool zeroed;
  };
  const Hit hits[] = {{"check word", 2, 0x5A, false}, {"kind byte", 0, 0x33, false}, {"header", 0, 0, true}};
  std::deque<std::string> names;
  std::vector<Damage> cases;
  for (const std::string place : {"start", "middle", "end"}) {
    for (uint32_t apart = 1; apart <= 5; ++apart) {
      for (uint32_t count = 2; count <= (apart <= 2 ? 3u : 2u); ++count) {
        const uint32_t span = (count - 1) * (apart + 1);
        const uint32_t first = place == "start" ? 0 : place == "middle" ? kRecords / 2 : kRecords - 1 - span;
        // The kinds of damage take turns (each meets every place, and
        // slots one apart).
        const Hit& hit = hits[cases.size() % 3];
        Damage dm{nullptr, {}, hit.offset, hit.mask};
        dm.zeroed = hit.zeroed;
        for (uint32_t i = 0; i < count; ++i) dm.records.push_back(first + i * (apart + 1));
        names.push_back(std::to_string(count) + " slots " + std::to_string(apart) + " apart at the " + place +
                        ", " + hit.name + (hit.zeroed ? " zeroed" : " hit"));
        dm.name = names.back().c_str();
        cases.push_back(dm);
      }
    }
  }
  for (const Damage& dm : cases) {
    std::string bad = damaged(dm);
    bad[28] = 0;  // not closed cleanly: the first writer repairs it
    ForgetKept();
    writeBytes(dataPath_, bad);
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive)) << dm.name;
    ExpectReport(df.repairedAtOpen(), dm);
    ExpectKept(df.repairedAtOpen(), bad, dm);
    ExpectAllBut(df, dm);
    ASSERT_OK(df.close());
  }
  // The rebuild of the pair (the file closed cleanly: only its check sees
  // the damage), for slots one apart.
  for (const Damage& dm : cases) {
    if (dm.records[1] - dm.records[0] > 2) continue;
    ForgetKept();
    writeBytes(dataPath_, damaged(dm));
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive)) << dm.name;
    RebuildReport rep;
    ASSERT_OK(rebuildIndexFile(df, indexPath_, threeKeys(), threeKeyFormer(), {}, &rep)) << dm.name;
    ExpectReport(rep.data, dm);
    ExpectAllBut(df, dm);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(kRecords - lost(dm), rep.keysWritten[k]) << dm.name;
    IndexFile ix;
    ASSERT_OK(ix.open(indexPath_, kShared));
    expectIndexMatchesData(df, ix);
    ASSERT_OK(ix.close());
    ExpectUsable(df, dm);
    ASSERT_OK(df.close());
  }
}

// Runs of two to six damaged slots next to each other (headers zeroed,
// whole slots zeroed, kind bytes and check words hit), at the file's
// start, in its middle and at its end: each run is set aside as one
// stretch, and the sound slot right before it and right after it are
// kept, whatever the run's length.
TEST_P(EngineStoreDamageTest, RunsOfAdjacentDamagedSlotsCostOnlyThemselves) {
  Build();
  struct Hit {
    const char* name;
    uint32_t offset;
    uint8_t mask;
    bool zeroed, wholeSlot;
  };
  const Hit hits[] = {{"headers zeroed", 0, 0, true, false},
                      {"whole slots zeroed", 0, 0, false, true},
                      {"check words hit", 2, 0x5A, false, false},
                      {"kind bytes hit", 0, 0x33, false, false}};
  std::deque<std::string> names;
  std::vector<Damage> cases;
  const std::string places[] = {"first slot", "start", "middle", "end"};
  for (uint32_t pi = 0; pi < 4; ++pi) {
    const std::string& place = places[pi];
    for (uint32_t run = 2; run <= 6; ++run) {
      // Two kinds of damage per place and length, taking turns: each kind
      // meets every place and every length of run.
      for (const Hit& hit : {hits[(pi + run) % 4], hits[(pi + run + 2) % 4]}) {
        const uint32_t first = place == "first slot" ? 0
                               : place == "start"    ? 1
                               : place == "middle"   ? kRecords / 2
                                                     : kRecords - run;
        Damage dm{nullptr, {}, hit.offset, hit.mask};
        dm.zeroed = hit.zeroed;
        dm.wholeSlot = hit.wholeSlot;
        for (uint32_t i = 0; i < run; ++i) dm.records.push_back(first + i);
        names.push_back(std::to_string(run) + " slots in a row at the " + place + ", " + hit.name);
        dm.name = names.back().c_str();
        cases.push_back(dm);
      }
    }
  }
  for (const Damage& dm : cases) {
    std::string bad = damaged(dm);
    bad[28] = 0;  // not closed cleanly: the first writer repairs it
    ForgetKept();
    writeBytes(dataPath_, bad);
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive)) << dm.name;
    ExpectReport(df.repairedAtOpen(), dm);
    ExpectKept(df.repairedAtOpen(), bad, dm);
    ExpectAllBut(df, dm);
    ExpectUsable(df, dm);
    ASSERT_OK(df.close());
  }
  // The rebuild of the pair (closed cleanly: only its check sees them).
  for (const Damage& dm : cases) {
    if (dm.records.size() % 2 != 0) continue;
    ForgetKept();
    writeBytes(dataPath_, damaged(dm));
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive)) << dm.name;
    RebuildReport rep;
    ASSERT_OK(rebuildIndexFile(df, indexPath_, threeKeys(), threeKeyFormer(), {}, &rep)) << dm.name;
    ExpectReport(rep.data, dm);
    ExpectAllBut(df, dm);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(kRecords - lost(dm), rep.keysWritten[k]) << dm.name;
    ASSERT_OK(df.close());
  }
}

// One byte of one record's slot header flipped at random, many times: the
// repair keeps every other record, and the hit record is either kept whole
// (only a field it can set right was hit) or set aside and counted. A
// variable-length record's length field is the exception: a length that
// still fits its slot cannot be told from the real one.
TEST_P(EngineStoreDamageTest, RandomOneByteFlipsCostAtMostTheHitRecord) {
  Build();
  std::mt19937 rng(GetParam() ? 4242 : 42);
  for (int round = 0; round < 60; ++round) {
    const uint32_t n = rng() % kRecords;
    const uint32_t off = rng() % 16;
    const uint8_t mask = uint8_t(1 + rng() % 255);
    std::string bad = image_;
    bad[pos_.at(n) + off] = char(uint8_t(bad[pos_.at(n) + off]) ^ mask);
    bad[28] = 0;
    writeBytes(dataPath_, bad);
    DataFile df;
    ASSERT_OK(df.open(dataPath_, kExclusive)) << "round " << round;
    std::map<Pos, std::string> seen;
    ASSERT_OK(df.scan([&](Pos p, std::string_view rec) {
      seen.emplace(p, std::string(rec));
      return true;
    }));
    const bool lengthOfVariable = GetParam() && off >= 8 && off < 12;
    for (uint32_t i = 0; i < kRecords; ++i) {
      auto it = seen.find(pos_.at(i));
      if (i == n) {
        if (it == seen.end())
          EXPECT_GE(df.repairedAtOpen().damagedSlots, 1u) << "round " << round << ": the hit record went uncounted";
        else if (!lengthOfVariable)
          EXPECT_EQ(record(i), it->second) << "round " << round;
        continue;
      }
      ASSERT_TRUE(it != seen.end()) << "round " << round << ": byte " << off << " of record " << n << " ^ "
                                    << int(mask) << " lost record " << i;
      EXPECT_EQ(record(i), it->second) << "round " << round;
    }
    EXPECT_LE(df.repairedAtOpen().damagedSlots, 1u) << "round " << round;
    ASSERT_OK(df.close());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EngineStoreDamageTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Variable" : "Fixed"; });

}  // namespace
}  // namespace vr::store::test
