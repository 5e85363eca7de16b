/*
 * Keeps the handles of the rows on screen and moves that window, its top row and the cursor.
 * Neighbours come from the subclass through itemMove1, which stops a row that is its own
 * neighbour, and itemMove0, which also passes hidden rows. fillBuffer builds the window round one
 * handle and scroll_buffer shifts it by a row; setCursor, reload and the delete and insert methods
 * choose the handles and then tell the view to repaint. A preDelete call must run while the row
 * still exists, and its record goes to the matching postDelete call afterwards.
 */
#include "ui/lists/vrrownav.h"

#include <algorithm>

namespace vr {

RowNavigator::RowNavigator() : buffer_(22, kNullHandle) {}

int RowNavigator::itemMove(int, ListHandle, ListHandle*) { return 0; }

void RowNavigator::fail(const char* message) {
  navFailed_ = true;
  showMessage(message);
}

// The first failure sets navFailed_ and nothing clears it, so each later move answers 0 without
// asking the subclass. *out counts only when the result is 1.
int RowNavigator::itemMove1(int code, ListHandle h, ListHandle* out) {
  if (navFailed_) return 0;
  if (!itemMove(code, h, out)) return 0;
  if ((code == kMoveNext || code == kMovePrev) && *out == h) {
    // A subclass that answers a row's neighbour with the row itself would
    // have every walk loop for ever.
    fail("ListBox Recursion Error (2) - Operation Aborted.");
    return 0;
  }
  return 1;
}

int RowNavigator::itemMove0(int code, ListHandle h, ListHandle* out) {
  if (!itemMove1(code, h, out)) return 0;
  // Hidden rows are passed in the direction of the request: with rows 5 and 6 hidden, kMoveNext
  // from 4 gives 7. From kMoveLast the search must go backwards, as nothing follows the last row.
  const int step = (code == kMoveLast || code == kMovePrev) ? kMovePrev : kMoveNext;
  int steps = 0;
  while (isHiddenHandle(*out)) {
    if (++steps > kMaxHiddenSteps) {
      fail("ListBox Recursion Error (1) - Operation Aborted.");
      return 0;
    }
    const ListHandle from = *out;
    if (!itemMove1(step, from, out)) return 0;
  }
  return 1;
}

void RowNavigator::setRowsShown(int rows) {
  rowsShown_ = std::max(0, rows);
  if (static_cast<int>(buffer_.size()) < rowsShown_ + 2) {
    buffer_.assign(static_cast<size_t>(rowsShown_ + 2), kNullHandle);
    rowsLoaded_ = 0;
  }
  rowsLoaded_ = std::min(rowsLoaded_, rowsShown_);
}

// Mode 0 leaves h in row 1. Mode 1 scrolls up until h is in the last row or the rows above run
// out: with R = 5, h = 9 and consecutive handles, rows 1 to 5 hold 5 to 9.
void RowNavigator::fillBuffer(ListHandle h, int mode) {
  const int R = rowsShown_;
  for (int i = 0; i <= R + 1; ++i) setEntry(i, kNullHandle);
  bandParity_ = 0;
  rowsLoaded_ = 0;
  if (isNullHandle(h)) return;
  rowsLoaded_ = 1;
  setEntry(1, h);
  bandParity_ = static_cast<int>(static_cast<uint32_t>(h) % 2);
  ListHandle x;
  if (itemMove0(kMovePrev, h, &x)) setEntry(0, x);
  if (mode == 1) {
    while (rowsLoaded_ < R && scroll_buffer(0)) {
    }
  }
  // Runs one step past R so that entry R + 1 is filled too; the count is then cut back to R.
  while (rowsLoaded_ <= R) {
    if (!itemMove0(kMoveNext, entry(rowsLoaded_), &x)) break;
    ++rowsLoaded_;
    setEntry(rowsLoaded_, x);
  }
  rowsLoaded_ = std::min(rowsLoaded_, R);
  if (mode == 2) {
    int n = rowsLoaded_ < R ? R - rowsLoaded_ - 1 : (R > 2 ? R / 2 : 0);
    while (n-- > 0 && scroll_buffer(0)) {
    }
  }
}

int RowNavigator::scroll_buffer(int direction) {
  const int R = rowsShown_;
  ListHandle x;
  if (direction == 0) {
    if (isNullHandle(entry(0))) return 0;
    for (int i = R + 1; i >= 1; --i) setEntry(i, entry(i - 1));
    setEntry(0, itemMove0(kMovePrev, entry(1), &x) ? x : kNullHandle);
    if (rowsLoaded_ < R) ++rowsLoaded_;
  } else {
    if (isNullHandle(entry(R + 1))) return 0;
    for (int i = 0; i <= R; ++i) setEntry(i, entry(i + 1));
    setEntry(R + 1, itemMove0(kMoveNext, entry(R), &x) ? x : kNullHandle);
  }
  // The band flips with each one-row shift, so a row keeps its shade while it changes place.
  bandParity_ ^= 1;
  return 1;
}

int RowNavigator::handleRowNo(ListHandle h) const {
  if (isNullHandle(h)) return 0;
  for (int i = 1; i <= rowsLoaded_; ++i)
    if (entry(i) == h) return i;
  return 0;
}

int RowNavigator::handleArrayIdx(ListHandle h) const {
  for (int i = 0; i <= rowsShown_ + 1; ++i)
    if (entry(i) == h) return i;
  return -1;
}

ListHandle RowNavigator::bottomMostVisibleH() const {
  for (int i = rowsShown_; i >= 1; --i)
    if (!isNullHandle(entry(i))) return entry(i);
  return kNullHandle;
}

// Brings h on screen and makes it the cursor. A row with a smaller thumb value than the top goes
// to row 1, other rows towards the bottom. The result is the row number before the move, 0 when h
// was off screen.
int RowNavigator::normalize(ListHandle h) {
  const int before = handleRowNo(h);
  if (!isNullHandle(h) && before == 0) {
    if (isNullHandle(entry(1))) {
      fillBuffer(h, 0);
    } else if (thumbVal(h) < thumbVal(entry(1))) {
      fillBuffer(h, 0);
    } else {
      fillBuffer(h, 1);
    }
    updateThumb(false);
  }
  change_cursor_h(h);
  return before;
}

void RowNavigator::change_cursor_h(ListHandle h) {
  if (isCursorLocked()) return;
  const bool changed = cursor_ != h;
  cursor_ = h;
  if (changed && notifyCursorChanges) cursorChanged(h);
}

ListHandle RowNavigator::wriggle(ListHandle h) {
  ListHandle x;
  if (itemMove0(kMoveNext, h, &x)) return x;
  if (itemMove0(kMovePrev, h, &x)) return x;
  if (itemMove0(kMoveFirst, h, &x) && x != h) return x;
  return kNullHandle;
}

void RowNavigator::setCursor(ListHandle h, bool scroll) {
  if (!isNullHandle(h) && isHiddenHandle(h)) {
    h = wriggle(h);
    if (!isNullHandle(h) && isHiddenHandle(h)) h = kNullHandle;
  }
  // A locked cursor refuses the change, so the steps below use cursor_ and not h.
  const ListHandle old = cursor_;
  change_cursor_h(h);
  paintHandle(old);
  if (!scroll || handleRowNo(cursor_) != 0) {
    paintHandle(cursor_);
  } else {
    normalize(cursor_);
    invalidateListData();
  }
}

void RowNavigator::reload(ListHandle top, ListHandle cursor, bool scroll) {
  ListHandle x;
  if (isNullHandle(top)) {
    top = itemMove0(kMoveFirst, kNullHandle, &x) ? x : kNullHandle;
  } else if (isHiddenHandle(top)) {
    top = wriggle(top);
    if (!isNullHandle(top) && isHiddenHandle(top)) top = kNullHandle;
  }
  if (isNullHandle(cursor)) {
    cursor = top;
  } else if (isHiddenHandle(cursor)) {
    cursor = wriggle(cursor);
    if (!isNullHandle(cursor) && isHiddenHandle(cursor)) cursor = kNullHandle;
  }
  resetHorzThumb();
  fillBuffer(top, 0);
  change_cursor_h(cursor);
  if (scroll) normalize(cursor_);
  invalidateListData();
  updateThumb(true);
}

// wriggle asks the subclass for the neighbours of h, so this must precede the deletion. The next
// row is preferred, then the previous one.
RowNavigator::DeleteRecord RowNavigator::preDelete_static(ListHandle h) {
  DeleteRecord r;
  r.newCursor = cursor_;
  r.newTop = entry(1);
  r.bufferTouched = handleArrayIdx(h) >= 0;
  if (h == cursor_) r.newCursor = wriggle(cursor_);
  if (h == entry(1)) r.newTop = wriggle(entry(1));
  return r;
}

void RowNavigator::postDelete_static(const DeleteRecord& r, bool scroll) {
  if (r.bufferTouched) fillBuffer(r.newTop, 0);
  change_cursor_h(r.newCursor);
  if (scroll && handleRowNo(cursor_) == 0) normalize(cursor_);
  invalidateListData();
  updateThumb(true);
}

RowNavigator::DeleteRecord RowNavigator::preDelete_array(ListHandle h) {
  DeleteRecord r = preDelete_static(h);
  r.bufferTouched = true;
  // Handles are array positions: every later row moves down by one.
  if (!isNullHandle(r.newTop) && r.newTop >= h) --r.newTop;
  // Deleting 3 with the cursor on it: wriggle gives 4, which becomes 3. If 3 was the last row,
  // wriggle gives 2, which stays.
  if (!isNullHandle(r.newCursor) && r.newCursor >= h) --r.newCursor;
  return r;
}

void RowNavigator::postInsert_array(const InsertRecord&, ListHandle inserted, bool cursorToNew, bool scroll) {
  ListHandle top = entry(1);
  ListHandle cursor = cursor_;
  const auto u = [](ListHandle v) { return static_cast<uint32_t>(v); };
  // Keeps the same rows in view: with top 5, an insertion at 5 makes the old top row 6.
  if (!isNullHandle(top) && u(inserted) <= u(top)) ++top;
  if (!isNullHandle(cursor) && u(inserted) <= u(cursor)) ++cursor;
  if (cursorToNew) cursor = inserted;
  reload(top, cursor, scroll);
}

}  // namespace vr
