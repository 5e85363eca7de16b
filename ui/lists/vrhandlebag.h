// A set of 32-bit row handles built for two uses of the list control:
// marking many rows in one sweep (adds are appended and merged in one pass)
// and asking, for every painted row, whether it is marked (binary search).
//
// The handle array holds the sorted part at the front (a deleted handle h > 0
// stored as -h, so it can be revived in place) and the pending additions at
// the back, written from the end towards the front. The merge writes end
// markers (kEndMarker) behind the sorted part and in the last entry.
#pragma once

#include <cstdint>
#include <memory>

namespace vr {

class HandleBag {
 public:
  static constexpr int32_t kEndMarker = 2147483647;

  explicit HandleBag(int32_t initialCapacity = 4096);
  ~HandleBag();
  HandleBag(const HandleBag&) = delete;
  HandleBag& operator=(const HandleBag&) = delete;

  // Frees both arrays; back to the freshly constructed state.
  void clear();
  // Adds h. A negative handle or the end marker is refused (false): stored,
  // either would read as deleted or as the end of the merge.
  bool add(int32_t h);
  void del(int32_t h);
  void toggle(int32_t h);
  // 1 when the sorted part holds h live, else 0.
  int search(int32_t h) const;
  // Index of h in the sorted part (by absolute value), -1 when absent.
  int32_t searchSorted(int32_t h) const;
  void beginBatch() { ++batchDepth_; }
  void endBatch();
  void sort();
  void expand();
  static int cmpFn(const void* a, const void* b);

  // Handles held (read outside a batch).
  int32_t count() const { return sorted_ - deleted_; }
  // The index-th handle in ascending order; valid right after a sort.
  int32_t handleAt(int32_t index) const;

  int32_t capacity() const { return capacity_; }
  int32_t sortedCount() const { return sorted_; }
  int32_t pendingCount() const { return pending_; }
  int32_t deletedCount() const { return deleted_; }
  int32_t batchDepth() const { return batchDepth_; }

 private:
  std::unique_ptr<int32_t[]> handles_;
  std::unique_ptr<int32_t[]> scratch_;
  int32_t capacity_ = 0;
  int32_t sorted_ = 0;
  int32_t pending_ = 0;
  int32_t deleted_ = 0;
  int32_t batchDepth_ = 0;
  int32_t initialCapacity_;
};

}  // namespace vr
