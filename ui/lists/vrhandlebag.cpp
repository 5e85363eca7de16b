/*
 * Keeps a set of non-negative row handles in one array, sorted at the front, with additions
 * waiting at the back until sort merges the two. An add outside a batch merges at once; inside a
 * batch the merge waits for the outermost endBatch or a full array. Lookups read the sorted part
 * alone, so they do not see pending handles. Deleting a non-zero handle only negates its entry,
 * and the next merge drops it.
 */
#include "ui/lists/vrhandlebag.h"

#include <cstdlib>
#include <cstring>

namespace vr {

namespace {
int32_t absOf(int32_t v) { return v < 0 ? -v : v; }
}  // namespace

HandleBag::HandleBag(int32_t initialCapacity)
    : initialCapacity_(initialCapacity < 4 ? 4 : initialCapacity) {}

HandleBag::~HandleBag() = default;

void HandleBag::clear() {
  handles_.reset();
  scratch_.reset();
  capacity_ = sorted_ = pending_ = deleted_ = batchDepth_ = 0;
}

// Compares absolute values because deleted entries stay in place negated: 3, -5, 9 still counts as
// ordered, and a search for 5 returns index 1.
int32_t HandleBag::searchSorted(int32_t h) const {
  int32_t lo = 0;
  int32_t hi = sorted_ - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t v = absOf(handles_[mid]);
    if (v < h) {
      lo = mid + 1;
    } else if (v > h) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  return -1;
}

int HandleBag::search(int32_t h) const {
  const int32_t i = searchSorted(h);
  return i >= 0 && handles_[i] >= 0 ? 1 : 0;
}

bool HandleBag::add(int32_t h) {
  if (h < 0 || h == kEndMarker) return false;
  if (capacity_ == 0) expand();
  const int32_t i = searchSorted(h);
  if (i >= 0) {
    if (handles_[i] < 0) --deleted_;
    handles_[i] = h;
    return true;
  }
  if (sorted_ + pending_ >= capacity_ - 2) sort();
  // The sort just above has emptied the pending part, which matters because expand copies entries
  // to the same indexes and would strand pending ones. The two spare entries leave room for both
  // end markers.
  if (sorted_ + pending_ >= capacity_ - 2) expand();
  if (sorted_ + pending_ < capacity_) {
    ++pending_;
    handles_[capacity_ - pending_ - 1] = h;
  }
  if (batchDepth_ == 0) sort();
  return true;
}

void HandleBag::del(int32_t h) {
  const int32_t i = searchSorted(h);
  if (i < 0) return;
  if (handles_[i] != 0) {
    if (handles_[i] > 0) ++deleted_;
    handles_[i] = -absOf(handles_[i]);
    return;
  }
  // Handle 0 has no deleted form: it leaves the sorted part physically.
  std::memmove(&handles_[i], &handles_[i + 1], sizeof(int32_t) * static_cast<size_t>(sorted_ - i - 1));
  --sorted_;
}

void HandleBag::toggle(int32_t h) {
  if (search(h)) {
    del(h);
  } else {
    add(h);
  }
}

void HandleBag::endBatch() {
  if (batchDepth_ > 0) --batchDepth_;
  if (batchDepth_ == 0) sort();
}

int HandleBag::cmpFn(const void* a, const void* b) {
  const int32_t x = *static_cast<const int32_t*>(a);
  const int32_t y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void HandleBag::sort() {
  if (capacity_ == 0) return;
  const int32_t C = capacity_;
  const int32_t firstPending = C - 1 - pending_;
  std::qsort(&handles_[firstPending], static_cast<size_t>(pending_), sizeof(int32_t), cmpFn);
  handles_[sorted_] = kEndMarker;
  handles_[C - 1] = kEndMarker;
  int32_t j = 0;
  int32_t k = firstPending;
  int32_t o = 0;
  // A side that is used up shows its end marker, which is greater than any stored handle, so the
  // other side drains. Sorted 3, -5, 9 with pending 4, 4 gives 3, 4, 9.
  while (j != sorted_ || k != C - 1) {
    const int32_t x = handles_[j];
    if (x < 0) {
      ++j;
      continue;
    }
    const int32_t y = handles_[k];
    if (y < 0) {
      ++k;
      continue;
    }
    int32_t candidate;
    if (x < y) {
      candidate = x;
      ++j;
    } else {
      candidate = y;
      ++k;
    }
    if (o == 0 || scratch_[o - 1] != candidate) scratch_[o++] = candidate;
  }
  handles_.swap(scratch_);
  sorted_ = o;
  pending_ = 0;
  deleted_ = 0;
}

void HandleBag::expand() {
  if (capacity_ == 0) {
    capacity_ = initialCapacity_;
    handles_ = std::make_unique<int32_t[]>(static_cast<size_t>(capacity_));
    scratch_ = std::make_unique<int32_t[]>(static_cast<size_t>(capacity_));
    return;
  }
  const int32_t grown = capacity_ * 2;
  auto bigger = std::make_unique<int32_t[]>(static_cast<size_t>(grown));
  std::memcpy(bigger.get(), handles_.get(), sizeof(int32_t) * static_cast<size_t>(capacity_));
  handles_ = std::move(bigger);
  scratch_ = std::make_unique<int32_t[]>(static_cast<size_t>(grown));
  capacity_ = grown;
}

int32_t HandleBag::handleAt(int32_t index) const {
  if (index < 0 || index >= sorted_) return -1;
  return handles_[index];
}

}  // namespace vr
