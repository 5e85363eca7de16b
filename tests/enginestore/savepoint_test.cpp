// Save points as the data layer sets them (one before every change): what a
// transaction holds for them grows with the bytes each change replaces, not
// with the pages it touched before, and rolling back to any of them leaves
// exactly the files that never saw the changes after it.
#include "enginestore/storetestutil.h"
#include "support/tempdir.h"

#include <map>

namespace vr::store::test {
namespace {

class EngineStoreSavePointTest : public FlagsAndVariableTest {
 protected:

  // One file pair with 40 records, made the same way every time.
  struct Pair {
    std::string data, index;
    DataFile df;
    IndexFile ix;
    std::map<uint32_t, Pos> live;  // record number -> position
  };

  void Make(Pair& p, const std::string& name) {
    p.data = dir_.file(name + ".DAT");
    p.index = dir_.file(name + ".IDX");
    DataFileShape shape;
    shape.recordLength = kRecLen;
    shape.variableLength = Variable();
    ASSERT_OK(DataFile::create(p.data, shape));
    ASSERT_OK(IndexFile::create(p.index, threeKeys()));
    ASSERT_OK(p.df.open(p.data, Flags()));
    ASSERT_OK(p.ix.open(p.index, Flags()));
    ASSERT_OK(p.df.addResource(1, 1, "", "description"));
    for (uint32_t i = 0; i < 40; ++i) {
      Pos pos = 0;
      ASSERT_OK(addWithKeys(p.df, p.ix, Rec(i), pos));
      p.live[i] = pos;
    }
  }

  // Change number i; what it does depends only on i and on the records
  // live, so two pairs in the same state make the same change.
  void Change(Pair& p, uint32_t i) {
    switch (i % 6) {
      case 3: {  // rewrite the lowest-numbered record
        if (p.live.empty()) break;
        auto it = p.live.begin();
        std::string old, rec = Rec(it->first + 100000, i);
        ASSERT_OK(p.df.read(it->second, old));
        Pos np = 0;
        ASSERT_OK(p.df.rewrite(it->second, rec, np));
        for (uint32_t k = 0; k < 3; ++k) {
          ASSERT_OK(p.ix.remove(k, keyOf(k, old), it->second));
          ASSERT_OK(p.ix.add(k, keyOf(k, rec), np));
        }
        it->second = np;
        break;
      }
      case 4: {  // remove the highest-numbered record
        if (p.live.empty()) break;
        auto it = std::prev(p.live.end());
        std::string rec;
        ASSERT_OK(p.df.read(it->second, rec));
        for (uint32_t k = 0; k < 3; ++k) ASSERT_OK(p.ix.remove(k, keyOf(k, rec), it->second));
        ASSERT_OK(p.df.remove(it->second));
        p.live.erase(it);
        break;
      }
      case 5: {  // serial number and a resource that grows and shrinks
        uint64_t s = 0;
        ASSERT_OK(p.df.nextSerial(s));
        ASSERT_OK(p.df.updateResource(1, 1, "", std::string(i % 700, char('a' + i % 26))));
        break;
      }
      default: {
        Pos pos = 0;
        ASSERT_OK(addWithKeys(p.df, p.ix, Rec(1000 + i), pos));
        p.live[1000 + i] = pos;
        break;
      }
    }
  }

  void Join(Pair& p, Transaction& t) {
    p.df.setTransaction(&t);
    p.ix.setTransaction(&t);
  }

  void CloseBoth(Pair& p) {
    p.df.setTransaction(nullptr);
    p.ix.setTransaction(nullptr);
    ASSERT_OK(p.ix.close());
    ASSERT_OK(p.df.close());
  }

  vr::test::TempDir dir_;
};

TEST_P(EngineStoreSavePointTest, HeldBytesFollowTheBytesChangedNotThePagesSaved) {
  Pair p;
  ASSERT_NO_FATAL_FAILURE(Make(p, "HELD"));
  Transaction t;
  Join(p, t);
  ASSERT_OK(t.begin());
  EXPECT_EQ(0u, t.savePointBytes());
  // A save point before every change, as the data layer's add does. A
  // change replaces at most a record (with its slot header), its three keys
  // and a few header words: it may hold a few hundred bytes, never the two
  // or more 4 KiB pages it touches.
  const uint64_t perChange = 2 * (kRecLen + 300) + 1024;
  const uint32_t n = 3000;
  std::vector<uint64_t> held{0};
  for (uint32_t i = 0; i < n; ++i) {
    int sp = 0;
    ASSERT_OK(t.setSavePoint(sp));
    ASSERT_EQ(int(i + 1), sp);
    ASSERT_NO_FATAL_FAILURE(Change(p, i));
    held.push_back(t.savePointBytes());
    ASSERT_LE(held[i + 1] - held[i], perChange) << "change " << i;
  }
  // The cost of a save point does not grow with what was saved before it.
  uint64_t firstThousand = held[1000] - held[0];
  uint64_t lastThousand = held[n] - held[n - 1000];
  EXPECT_LE(lastThousand, firstThousand + firstThousand / 4 + 4096);
  EXPECT_LE(held[n], uint64_t(n) * perChange / 2);
  // Rolling back gives the bytes back.
  ASSERT_OK(t.rollbackTo(int(n / 2) + 1));
  EXPECT_EQ(held[n / 2], t.savePointBytes());
  ASSERT_OK(t.rollbackTo(1));
  EXPECT_EQ(0u, t.savePointBytes());
  ASSERT_OK(t.abort());
  EXPECT_EQ(0u, t.savePointBytes());
  CloseBoth(p);
}

// A script: n > 0 makes n changes, 0 sets a save point, -k rolls back to
// save point k.
struct Script {
  const char* name;
  std::vector<int> steps;
};

std::vector<int> savePointPerChange(int changes, std::vector<int> tail) {
  std::vector<int> s;
  for (int i = 0; i < changes; ++i) {
    s.push_back(0);
    s.push_back(1);
  }
  s.insert(s.end(), tail.begin(), tail.end());
  return s;
}

TEST_P(EngineStoreSavePointTest, RollbackLeavesExactlyTheFilesWithoutTheLaterChanges) {
  const std::vector<Script> scripts = {
      {"latest", {0, 50, 0, 50, -2, 30}},
      {"first of three", {0, 40, 0, 40, 0, 40, -1, 20}},
      {"nothing after it", {12, 0, -1, 0, 7, -2, 5}},
      {"twice to one", savePointPerChange(120, {-60, 10, -60, 5})},
      {"older after newer", {0, 30, 0, 30, -2, 0, 30, -1, 10}},
      {"every other", savePointPerChange(80, {-80, -70, -60, -10, 25})},
      // Thousands of undo entries: rollbacks reach back over many of them.
      {"long", savePointPerChange(700, {-350, 10, -100, 20, -2, 5})},
      // Hundreds of adds given back before the commit.
      {"many undone", {0, 10, 0, 700, -2}},
  };
  int round = 0;
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    // A takes the script with its save points and rollbacks; B makes only
    // the changes that survive, in the same order, without save points.
    Pair a, b;
    ASSERT_NO_FATAL_FAILURE(Make(a, "A" + std::to_string(round)));
    ASSERT_NO_FATAL_FAILURE(Make(b, "B" + std::to_string(round)));
    ++round;
    struct Mark {
      std::map<uint32_t, Pos> live;
      size_t kept = 0;
    };
    std::vector<Mark> marks;
    std::vector<uint32_t> kept;
    Transaction ta, tb;
    Join(a, ta);
    Join(b, tb);
    ASSERT_OK(ta.begin());
    ASSERT_OK(tb.begin());
    uint32_t next = 0;
    for (int step : s.steps) {
      if (step > 0) {
        for (int j = 0; j < step; ++j, ++next) {
          ASSERT_NO_FATAL_FAILURE(Change(a, next));
          kept.push_back(next);
        }
      } else if (step == 0) {
        int id = 0;
        ASSERT_OK(ta.setSavePoint(id));
        ASSERT_EQ(marks.size() + 1, size_t(id));
        marks.push_back(Mark{a.live, kept.size()});
      } else {
        size_t k = size_t(-step);
        ASSERT_LE(k, marks.size());
        ASSERT_OK(ta.rollbackTo(int(k)));
        a.live = marks[k - 1].live;
        kept.resize(marks[k - 1].kept);
        marks.resize(k);
        // What the transaction sees is what it saw at the save point.
        EXPECT_EQ(a.live.size(), a.df.recordCount());
        for (auto& [num, pos] : a.live) {
          std::string rec;
          ASSERT_OK(a.df.read(pos, rec)) << num;
        }
      }
    }
    for (uint32_t i : kept) ASSERT_NO_FATAL_FAILURE(Change(b, i));
    ASSERT_EQ(a.live, b.live);
    ASSERT_OK(ta.commit());
    ASSERT_OK(tb.commit());
    ASSERT_NO_FATAL_FAILURE(CloseBoth(a));
    ASSERT_NO_FATAL_FAILURE(CloseBoth(b));
    std::string da = fileBytes(a.data), db = fileBytes(b.data);
    EXPECT_EQ(da.size(), db.size());
    EXPECT_TRUE(da == db) << "the data files differ";
    IndexFile ia, ib;
    ASSERT_OK(ia.open(a.index, kExclusive));
    ASSERT_OK(ib.open(b.index, kExclusive));
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(allEntries(ia, k), allEntries(ib, k)) << "key " << k;
    ASSERT_OK(ia.close());
    ASSERT_OK(ib.close());
  }
}

// Keys added to two index files in turn, a few to one and then a few to the
// other, with save points between adds to the same file and removals among
// them: a rollback takes back exactly the keys of each file added after the
// save point, in that file, and nothing before it.
TEST_P(EngineStoreSavePointTest, AddsToTwoIndexFilesInTurnAreTakenBackEachInItsOwnFile) {
  const std::string px = dir_.file("TURNX.IDX"), py = dir_.file("TURNY.IDX");
  ASSERT_OK(IndexFile::create(px, threeKeys()));
  ASSERT_OK(IndexFile::create(py, threeKeys()));
  IndexFile ix, iy;
  ASSERT_OK(ix.open(px, Flags()));
  ASSERT_OK(iy.open(py, Flags()));
  using Entries = std::vector<std::vector<std::pair<std::string, Pos>>>;
  auto both = [&] {
    Entries e;
    for (IndexFile* f : {&ix, &iy})
      for (uint32_t k = 0; k < 3; ++k) e.push_back(allEntries(*f, k));
    return e;
  };
  Transaction t;
  ix.setTransaction(&t);
  iy.setTransaction(&t);
  ASSERT_OK(t.begin());
  std::vector<Entries> atSavePoint;
  for (uint32_t i = 0; i < 240; ++i) {
    if (i >= 10 && i % 7 == 0) {
      int id = 0;
      ASSERT_OK(t.setSavePoint(id));
      atSavePoint.push_back(both());
      ASSERT_EQ(atSavePoint.size(), size_t(id));
    }
    IndexFile& f = (i / 3) % 2 == 0 ? ix : iy;
    const uint32_t k = i % 3;
    const std::string rec = Rec(i);
    ASSERT_OK(f.add(k, keyOf(k, rec), Pos(4096 + i)));
    if (i % 11 == 5) {
      // Take back the key just added to this file before this one.
      const uint32_t j = i - 1, kj = j % 3;
      IndexFile& g = (j / 3) % 2 == 0 ? ix : iy;
      ASSERT_OK(g.remove(kj, keyOf(kj, Rec(j)), Pos(4096 + j)));
    }
  }
  const Entries all = both();
  ASSERT_GE(atSavePoint.size(), 30u);
  for (size_t id : {size_t(25), size_t(24), size_t(9), size_t(1)}) {
    SCOPED_TRACE(id);
    ASSERT_OK(t.rollbackTo(int(id)));
    EXPECT_TRUE(both() == atSavePoint[id - 1]) << "not the keys of the save point";
  }
  EXPECT_TRUE(both() != all);
  ASSERT_OK(iy.add(0, keyOf(0, Rec(5000)), Pos(9000)));
  const Entries committed = both();
  ASSERT_OK(t.commit());
  ix.setTransaction(nullptr);
  iy.setTransaction(nullptr);
  ASSERT_OK(ix.close());
  ASSERT_OK(iy.close());
  ASSERT_OK(ix.open(px, kExclusive));
  ASSERT_OK(iy.open(py, kExclusive));
  EXPECT_TRUE(both() == committed) << "the committed keys differ";
  ASSERT_OK(ix.close());
  ASSERT_OK(iy.close());
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineStoreSavePointTest,
                         ::testing::Combine(::testing::Values(kExclusive, kShared), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == kExclusive ? "Exclusive" : "Shared") +
                                  (std::get<1>(info.param) ? "Variable" : "Fixed");
                         });

// In a shared open, a transaction that takes index pages and gives them
// back before its commit (hundreds of changes rolled back to a save point)
// counts them in the index's last page number but never writes them; the
// commit extends the file to that page afterwards. A process killed in
// between leaves the file ending before it: the next open takes the index
// as it is, every record is found, and later changes write past the old end.
class EngineStoreSharedSavePointTest : public EngineStoreSavePointTest {};

TEST_P(EngineStoreSharedSavePointTest, AnIndexEndingBeforePagesItNeverWroteOpensWhole) {
  Pair a;
  ASSERT_NO_FATAL_FAILURE(Make(a, "A"));
  Transaction t;
  Join(a, t);
  ASSERT_OK(t.begin());
  int first = 0, second = 0;
  uint32_t next = 0;
  ASSERT_OK(t.setSavePoint(first));
  for (; next < 10; ++next) ASSERT_NO_FATAL_FAILURE(Change(a, next));
  const std::map<uint32_t, Pos> kept = a.live;
  ASSERT_OK(t.setSavePoint(second));
  for (; next < 710; ++next) ASSERT_NO_FATAL_FAILURE(Change(a, next));
  ASSERT_OK(t.rollbackTo(second));
  a.live = kept;
  ASSERT_OK(t.commit());
  ASSERT_NO_FATAL_FAILURE(CloseBoth(a));

  // What the kill leaves: the file ends after the last page written.
  const std::string bytes = fileBytes(a.index);
  const size_t page = 4096;
  size_t end = bytes.size();
  while (end >= page && bytes.find_first_not_of('\0', end - page) >= end) end -= page;
  ASSERT_LT(end, bytes.size()) << "the commit wrote every page it counted";
  ASSERT_EQ(0, ::truncate(a.index.c_str(), off_t(end)));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after the kill" : "after later changes");
    ASSERT_OK(a.df.open(a.data, Flags()));
    ASSERT_OK(a.ix.open(a.index, Flags()));
    ASSERT_NO_FATAL_FAILURE(expectIndexMatchesData(a.df, a.ix));
    for (const auto& [num, pos] : a.live) {
      std::string rec;
      ASSERT_OK(a.df.read(pos, rec));
      IndexEntry e;
      ASSERT_OK(a.ix.find(0, FindMode::Equal, keyOf(0, rec), e)) << num;
      EXPECT_EQ(pos, e.pos) << num;
    }
    for (uint32_t j = 0; j < 300; ++j, ++next) ASSERT_NO_FATAL_FAILURE(Change(a, next));
    ASSERT_NO_FATAL_FAILURE(CloseBoth(a));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineStoreSharedSavePointTest,
                         ::testing::Combine(::testing::Values(kShared), ::testing::Bool()),
                         [](const auto& info) { return std::string(std::get<1>(info.param) ? "Variable" : "Fixed"); });

}  // namespace
}  // namespace vr::store::test
