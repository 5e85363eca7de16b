#include "ui/lists/vrhandlebag.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace vr {
namespace {

std::vector<int32_t> contents(const HandleBag& b) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < b.count(); ++i) out.push_back(b.handleAt(i));
  return out;
}

TEST(HandleBag, EdgeCases) {
  {  // nothing allocated until the first add
    HandleBag b(4096);
    EXPECT_EQ(b.count(), 0);
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_EQ(b.search(0), 0);
    b.add(5);
    EXPECT_EQ(b.capacity(), 4096);
  }
  {  // adds outside a batch merge at once, duplicates dropped
    HandleBag b;
    for (int32_t h : {5, 3, 9, 3}) b.add(h);
    EXPECT_EQ(contents(b), (std::vector<int32_t>{3, 5, 9}));
  }
  {  // inside a batch nothing is found until the batch ends
    HandleBag b;
    b.beginBatch();
    b.add(7);
    b.add(7);
    EXPECT_EQ(b.search(7), 0);
    EXPECT_EQ(b.pendingCount(), 2);
    b.endBatch();
    EXPECT_EQ(b.search(7), 1);
    EXPECT_EQ(contents(b), (std::vector<int32_t>{7}));
  }
  {  // del then add revives in place, without a merge
    HandleBag b;
    for (int32_t h : {1, 2, 3}) b.add(h);
    b.del(2);
    EXPECT_EQ(b.count(), 2);
    EXPECT_EQ(b.deletedCount(), 1);
    EXPECT_EQ(b.sortedCount(), 3);
    b.add(2);
    EXPECT_EQ(b.count(), 3);
    EXPECT_EQ(b.deletedCount(), 0);
    EXPECT_EQ(b.sortedCount(), 3);
  }
  {  // toggle twice leaves the set as it was
    HandleBag b;
    b.add(4);
    b.toggle(8);
    EXPECT_EQ(b.search(8), 1);
    b.toggle(8);
    EXPECT_EQ(b.search(8), 0);
    EXPECT_EQ(b.search(4), 1);
  }
  {  // handle 0 has no deleted form: it leaves the sorted part
    HandleBag b;
    for (int32_t h : {0, 1, 2, 6}) b.add(h);
    EXPECT_EQ(b.search(0), 1);
    b.del(0);
    EXPECT_EQ(b.search(0), 0);
    EXPECT_EQ(b.sortedCount(), 3);
    for (int32_t h : {1, 2, 6}) EXPECT_EQ(b.search(h), 1) << h;
  }
  {  // 5000 adds outside a batch grow 4096 to 8192
    HandleBag b(4096);
    for (int32_t h = 0; h < 5000; ++h) b.add(h * 3);
    EXPECT_EQ(b.capacity(), 8192);
    EXPECT_EQ(b.count(), 5000);
    for (int32_t h = 0; h < 5000; ++h) ASSERT_EQ(b.search(h * 3), 1) << h;
  }
  {  // nested batches merge only at the outermost end
    HandleBag b;
    b.beginBatch();
    b.beginBatch();
    b.add(3);
    b.endBatch();
    EXPECT_EQ(b.search(3), 0);
    b.endBatch();
    EXPECT_EQ(b.search(3), 1);
  }
  {  // clear returns to the constructed state, batch depth included
    HandleBag b;
    b.beginBatch();
    b.add(1);
    b.clear();
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_EQ(b.batchDepth(), 0);
    b.add(2);
    EXPECT_EQ(b.search(2), 1);
  }
}

// A negative handle would be stored as a deleted entry, the largest one as
// the merge's end marker, which would stop the merge early and drop the
// pending handles behind it.
TEST(HandleBag, RefusesHandlesItCannotStore) {
  HandleBag b;
  b.beginBatch();
  EXPECT_TRUE(b.add(10));
  EXPECT_FALSE(b.add(HandleBag::kEndMarker));
  EXPECT_FALSE(b.add(-5));
  EXPECT_TRUE(b.add(20));
  b.endBatch();
  EXPECT_EQ(contents(b), (std::vector<int32_t>{10, 20}));
  EXPECT_EQ(b.search(5), 0);
  EXPECT_EQ(b.search(-5), 0);
}

// Random adds, deletes, toggles and batches against std::set, with a small
// first allocation so that merges and growth happen often.
TEST(HandleBag, MatchesASetUnderRandomOperations) {
  std::mt19937 rng(1234);
  HandleBag b(8);
  std::set<int32_t> model;
  // Added inside the current batch. A batch may merge early when the array
  // fills, so deletes are only tried outside batches.
  std::set<int32_t> pending;
  int depth = 0;
  for (int step = 0; step < 40000; ++step) {
    const int32_t h = static_cast<int32_t>(rng() % 600);
    const unsigned op = rng() % 100;
    if (op < 45) {
      b.add(h);
      (depth ? pending : model).insert(h);
    } else if (op < 65 && depth == 0) {
      b.del(h);
      model.erase(h);
    } else if (op < 80 && depth == 0) {
      b.toggle(h);
      if (!model.erase(h)) model.insert(h);
    } else if (op < 88 && depth < 3) {
      b.beginBatch();
      ++depth;
    } else if (op < 96 && depth > 0) {
      b.endBatch();
      if (--depth == 0) {
        model.insert(pending.begin(), pending.end());
        pending.clear();
      }
    }
    if (depth == 0) {
      ASSERT_EQ(b.count(), static_cast<int32_t>(model.size())) << step;
      ASSERT_EQ(b.search(h), model.count(h) ? 1 : 0) << step;
    }
  }
  while (depth-- > 0) b.endBatch();
  model.insert(pending.begin(), pending.end());
  EXPECT_EQ(contents(b), std::vector<int32_t>(model.begin(), model.end()));
}

}  // namespace
}  // namespace vr
