/*
 * Keeps a list's column widths in a profile and lets an array-backed list be sorted by a column.
 * To sort, the rows are run through drawRow in a collecting mode in which the print methods record
 * the sort column's text as keys instead of painting. The result is two tables, row by position
 * and position by row, which cursor movement, handle comparison and the scroll thumb consult. The
 * tables stay in ascending order; a descending list is the same tables read backwards. Saved
 * widths are read once, before the first layout, and written back on destruction.
 */
#include "ui/lists/vrezlist.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/vrdate.h"
#include "core/vrenv.h"

namespace vr {

// ---- EZListCore ----

EZListCore::EZListCore(const std::string& colWidths, const std::string& header1, const std::string& header2) {
  layout_.borderStyle = 2;
  layout_.setColWidths(colWidths);
  if (!header1.empty()) {
    layout_.hdrCount(1);
    layout_.addStaticHdr(0, header1);
  }
  if (!header2.empty()) {
    layout_.hdrCount(2);
    layout_.addStaticHdr(1, header2);
  }
}

// A key that is empty or made of spaces also rules the profile out, since find_first_not_of then
// finds nothing.
bool EZListCore::profileAllowed() {
  if (!columnsSizable()) return false;
  const std::string key = profileKey();
  return key.find_first_not_of(' ') != std::string::npos;
}

void EZListCore::writeProfile() {
  if (!profileAllowed()) return;
  vrWriteProfile(profileSection().c_str(), profileKey().c_str(), layout_.getColWidths().c_str(), "VRX.INI");
}

// Takes the first blank-delimited word of the stored text, so " abc def" yields "abc". A missing
// or blank entry leaves the current widths alone.
void EZListCore::readProfile() {
  if (!profileAllowed()) return;
  char buf[161] = {0};
  vrGetProfile(profileSection().c_str(), profileKey().c_str(), "", buf, sizeof buf, "VRX.INI");
  const char* p = buf;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* e = p;
  while (*e && !std::isspace(static_cast<unsigned char>(*e))) ++e;
  if (e == p) return;
  layout_.setColWidths(ListLayout::testCW(layout_.getColWidths(), std::string(p, e)));
}

// Notes the place while it can be asked for, so that writeProfileOnDelete can write later without
// calling profileSection and profileKey again.
void EZListCore::rememberProfilePlace() {
  placeAllowed_ = profileAllowed();
  placeSection_ = profileSection();
  placeKey_ = profileKey();
  placeKnown_ = true;
}

void EZListCore::onDestroy() {
  rememberProfilePlace();
  writeProfile();
}

void EZListCore::writeProfileOnDelete() {
  if (!placeKnown_ || !placeAllowed_) return;
  vrWriteProfile(placeSection_.c_str(), placeKey_.c_str(), layout_.getColWidths().c_str(), "VRX.INI");
}

void EZListCore::prepareDraw() {
  // Done at the first draw and before ensureLayout, so that the layout is worked out from the
  // stored widths. Clearing the flag keeps later draws from overwriting widths changed since.
  if (profilePending_) {
    rememberProfilePlace();
    readProfile();
    profilePending_ = false;
    layout_.layoutPending = true;
  }
  ensureLayout();
}

// ---- EZListArrayCore ----

EZListArrayCore::EZListArrayCore(const std::string& colWidths, const std::string& header1,
                                 const std::string& header2, bool sortable)
    : EZListCore(colWidths, header1, header2), sortable_(sortable) {}

namespace {

// Compares instead of subtracting, because an unsigned difference wraps: 1 - 2 would come out as a
// huge positive number.
int cmpUnsigned(uint32_t a, uint32_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

// Case-insensitive byte comparison of two keys.
int icompare(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The cast matters for bytes above 127, which may be negative as char and are then not valid
    // arguments for tolower.
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one key is the start of the other, the shorter sorts first: "Ab" before "abc".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// Orders by key, then by position in the previous sort, then by handle. Sorting by one column and
// then by a second therefore leaves rows with equal second keys in the order of the first. The
// handle as last resort keeps the order definite, as std::sort does not preserve the order of
// equal items.
int EZListArrayCore::qsortCompare(const SortItem* a, const SortItem* b) {
  if (!a || !b) return 0;
  const int base = cmpUnsigned(a->handle, b->handle);
  if (a->numeric != b->numeric) return base;
  if (a->numeric) {
    if (a->keyNumber > b->keyNumber) return 1;
    if (a->keyNumber < b->keyNumber) return -1;
  } else {
    const int r = icompare(a->keyText, b->keyText);
    if (r != 0) return r;
  }
  if (!a->previousPositions) return base;
  // Unsigned on purpose: a handle below first wraps to a large index and so counts as a row
  // without a previous position.
  const uint32_t ia = a->handle - static_cast<uint32_t>(a->first);
  const uint32_t ib = b->handle - static_cast<uint32_t>(b->first);
  const bool newA = ia >= static_cast<uint32_t>(a->previousCount);
  const bool newB = ib >= static_cast<uint32_t>(b->previousCount);
  // A row the previous sort did not see has no previous position: it goes
  // behind the rows that have one, and such rows go by handle.
  if (newA || newB) return newA == newB ? base : (newA ? 1 : -1);
  const int32_t pa = (*a->previousPositions)[ia];
  const int32_t pb = (*b->previousPositions)[ib];
  if (pa > pb) return 1;
  if (pa < pb) return -1;
  return base;
}

// Sorts ascending by the given column, or sets sortColumn_ to -1 when that is not possible. It
// resets descending_, so a caller that wants to keep the direction must restore it afterwards, as
// reload does.
void EZListArrayCore::sortData(int column) {
  if (!sortable_) {
    sortColumn_ = -1;
    return;
  }
  const int32_t count = arrayCount();
  if (count < 2 || column < 0 || !isColumnSortable(column)) {
    sortColumn_ = -1;
    return;
  }
  descending_ = false;
  sortColumn_ = column;
  // The column's width type picks the comparison: A, P, T and X compare as text, D and N as
  // numbers, and other types are not sorted.
  switch (layout_.columnWidthType(column)) {
    case 'A':
    case 'P':
    case 'T':
    case 'X':
      numericSort_ = false;
      break;
    case 'D':
    case 'N':
      numericSort_ = true;
      break;
    default:
      sortColumn_ = -1;
      return;
  }
  const int32_t first = arrayFirst();
  items_.assign(static_cast<size_t>(count), SortItem{});
  for (int32_t i = 0; i < count; ++i) {
    SortItem& it = items_[static_cast<size_t>(i)];
    it.handle = static_cast<uint32_t>(first + i);
    it.numeric = numericSort_;
    it.first = first;
    // Points into the table of the last sort, which therefore must not be replaced until std::sort
    // has finished.
    it.previousPositions = sortPositions_.empty() ? nullptr : &sortPositions_;
    it.previousCount = sortedCount_;
  }
  // From here drawRow feeds print0, and currentItem_ tells it which item the text belongs to. The
  // loop also stops when printGraphic or printImage resets sortColumn_.
  collecting_ = true;
  keysFound_ = false;
  for (int32_t i = 0; i < count && sortColumn_ != -1; ++i) {
    currentItem_ = i;
    drawRow(first + i, i + 1, false);
  }
  collecting_ = false;
  currentItem_ = -1;
  if (sortColumn_ == -1) {  // a graphic in the sort column abandoned the sort
    items_.clear();
    return;
  }
  // If no row gave a key, the items stay in array order; sorting them would bring back the
  // previous sort's order through the tie-break.
  if (keysFound_) {
    std::sort(items_.begin(), items_.end(),
              [](const SortItem& a, const SortItem& b) { return qsortCompare(&a, &b) < 0; });
  }
  // The two tables are inverses. With first 1 and the rows sorted as 3, 1, 2, handles is {3, 1, 2}
  // and positions is {1, 2, 0}: row 1 stands at position 1, row 2 at 2, row 3 at 0.
  std::vector<int32_t> handles(static_cast<size_t>(count));
  std::vector<int32_t> positions(static_cast<size_t>(count));
  for (int32_t p = 0; p < count; ++p) {
    const int32_t h = static_cast<int32_t>(items_[static_cast<size_t>(p)].handle);
    handles[static_cast<size_t>(p)] = h;
    positions[static_cast<size_t>(h - first)] = p;
  }
  sortedHandles_ = std::move(handles);
  sortPositions_ = std::move(positions);
  sortedCount_ = count;
  items_.clear();
}

// A column is ruled out once a graphic has been printed in it, or when a title in one of its
// header lines starts with '~'. Enclosing braces are taken off first, so "{~Name}" counts too; a
// leading brace without a closing one stays.
bool EZListArrayCore::isColumnSortable(int column) {
  if (column >= 0 && column < static_cast<int>(graphicColumns_.size()) &&
      graphicColumns_[static_cast<size_t>(column)])
    return false;
  for (int line = 0; line < layout_.hdrLineCount(); ++line) {
    std::string t = layout_.title(line, column);
    if (!t.empty() && t.back() == '}') {
      t.pop_back();
      if (!t.empty() && t[0] == '{') t.erase(0, 1);
    }
    if (!t.empty() && t[0] == '~') return false;
  }
  return true;
}

// A click on the sorted column just flips the direction, as the tables serve both ways; another
// column is sorted afresh, ascending.
void EZListArrayCore::columnHeaderClick(int column) {
  if (!sortable_ || !isColumnSortable(column)) return;
  if (column == sortColumn_) {
    descending_ = !descending_;
  } else {
    sortData(column);
  }
  invalidateHeader();
  ++holdHorzPosition;
  // Calls the base reload directly, because this class's own reload would sort the data a second
  // time.
  RowNavigator::reload(kNullHandle, cursor_, true);
  --holdHorzPosition;
}

// 3 is a column that cannot be sorted, 7 one that can, 9 the column sorted ascending and 11
// descending.
int EZListArrayCore::hdrCellState(int column) {
  if (!sortable_) return 3;
  if (column == sortColumn_) return descending_ ? 11 : 9;
  return isColumnSortable(column) ? 7 : 3;
}

// While keys are collected the visible range shrinks to the sort column, whether or not that
// column is scrolled into view.
void EZListArrayCore::getVisibleColumns(int* first, int* last) {
  if (collecting_) {
    *first = *last = sortColumn_;
    return;
  }
  EZListCore::getVisibleColumns(first, last);
}

void EZListArrayCore::print0(int align, int column, const std::string& text) {
  if (!sortable_ || !collecting_) {
    EZListCore::print0(align, column, text);
    return;
  }
  if (column != sortColumn_ || currentItem_ < 0 || currentItem_ >= static_cast<int32_t>(items_.size())) return;
  std::string key;
  // Looks at no more than 100 bytes and stops at a zero byte. Bytes 1 to 5 are left out of the key
  // but still count towards the 100.
  for (size_t i = 0; i < text.size() && i < 100; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 1 && c <= 5) continue;
    if (c == 0) break;
    key.push_back(static_cast<char>(c));
  }
  if (!key.empty()) keysFound_ = true;
  SortItem& it = items_[static_cast<size_t>(currentItem_)];
  if (!it.numeric) {
    it.keyText = key;
    return;
  }
  double v;
  // A slash as second or third character marks a date, as in "3/14" or "03/14". If the date parses
  // to 0 the leading number is used instead, so "3/14" would then give 3. Text without a leading
  // number gives 0.
  if ((key.size() > 1 && key[1] == '/') || (key.size() > 2 && key[2] == '/')) {
    DateObject d;
    d.setDateFromStr(key.c_str());
    v = d.value() != 0 ? d.value() : std::atof(key.c_str());
  } else {
    v = std::atof(key.c_str());
  }
  // A "nan" text would compare neither below nor above anything.
  it.keyNumber = std::isnan(v) ? 0 : v;
}

// The array grows on demand, and columns beyond its end count as not graphic.
void EZListArrayCore::markGraphic(int column) {
  if (column < 0) return;
  if (column >= static_cast<int>(graphicColumns_.size())) graphicColumns_.resize(static_cast<size_t>(column) + 1, 0);
  graphicColumns_[static_cast<size_t>(column)] = 1;
}

void EZListArrayCore::printGraphic(int column, int kind, int unused) {
  markGraphic(column);
  // A picture has no text to sort by, so resetting sortColumn_ abandons the sort; sortData sees
  // this and leaves its tables as they were.
  if (sortable_ && collecting_ && column == sortColumn_) {
    sortColumn_ = -1;
    return;
  }
  // Nothing is painted during collecting, including graphics in other columns.
  if (collecting_) return;
  EZListCore::printGraphic(column, kind, unused);
}

void EZListArrayCore::printImage(int column, const void* images, int index, bool noCentring) {
  markGraphic(column);
  if (sortable_ && collecting_ && column == sortColumn_) {
    sortColumn_ = -1;
    return;
  }
  if (collecting_) return;
  EZListCore::printImage(column, images, index, noCentring);
}

// Reloads twice. The first pass runs with the sort column cleared, since the old tables may not
// match the changed array; then the rows are sorted again, the direction is put back and the
// second pass loads them in sorted order. With fewer than two rows left, sortData drops the sort
// column.
void EZListArrayCore::reload(ListHandle top, ListHandle cursor, bool scroll) {
  const int column = sortColumn_;
  const bool desc = descending_;
  sortColumn_ = -1;
  RowNavigator::reload(top, cursor, scroll);
  sortData(column);
  descending_ = desc;
  invalidateHeader();
  ++holdHorzPosition;
  RowNavigator::reload(top, cursor, scroll);
  --holdHorzPosition;
}

// A deletion makes the sort tables out of date, so a sorted list is reloaded and sorted again.
void EZListArrayCore::postDelete_array(const DeleteRecord& r, bool scroll) {
  if (sorted()) {
    reload(r.newTop, r.newCursor, scroll);
  } else {
    EZListCore::postDelete_array(r, scroll);
  }
}

// code is either a move or a row: a value within the array's range is itself the target handle, so
// with first 1 and five rows the codes 1 to 5 jump straight there. Returns 1 when a row was found,
// 0 otherwise.
int EZListArrayCore::itemMove(int code, ListHandle h, ListHandle* out) {
  const int32_t count = arrayCount();
  if (count == 0 || !out) return 0;
  const int32_t first = arrayFirst();
  if (code >= 0 && code >= first && code - first < count) {
    *out = code;
    return 1;
  }
  return sorted() ? sortedItemMove(code, h, out) : unsortedItemMove(code, h, out);
}

int EZListArrayCore::unsortedItemMove(int code, ListHandle h, ListHandle* out) {
  const int32_t first = arrayFirst();
  const int32_t count = arrayCount();
  switch (code) {
    case kMoveFirst: *out = first; return 1;
    case kMoveLast: *out = first + count - 1; return 1;
    case kMoveNext:
      // h may also be first - 1, from which the next row is the first one.
      if (h + 1 < first + count && h + 1 >= first) {
        *out = h + 1;
        return 1;
      }
      return 0;
    case kMovePrev:
      // h may also lie one past the end: with first 1 and five rows, 6 steps back to 5.
      if (h > first && h - first <= count) {
        *out = h - 1;
        return 1;
      }
      return 0;
    default:
      *out = h;
      return 0;
  }
}

int EZListArrayCore::sortedItemMove(int code, ListHandle h, ListHandle* out) {
  if (sortedHandles_.empty() || sortPositions_.empty() || !out) return 0;
  if (code != kMoveFirst && code != kMoveLast && !inRows(h)) return 0;
  // A descending list walks the ascending tables backwards, so each move is exchanged for its
  // opposite.
  if (descending_) {
    if (code == kMoveFirst) code = kMoveLast;
    else if (code == kMoveLast) code = kMoveFirst;
    else if (code == kMoveNext) code = kMovePrev;
    else if (code == kMovePrev) code = kMoveNext;
  }
  const int32_t idx = h - arrayFirst();
  switch (code) {
    case kMoveFirst: *out = sortedHandles_.front(); return 1;
    case kMoveLast: *out = sortedHandles_[static_cast<size_t>(sortedCount_ - 1)]; return 1;
    case kMoveNext: {
      // A row added since the last sort has no entry in sortPositions_, so there is no neighbour
      // to move to.
      if (idx >= sortedCount_) return 0;
      const int32_t p = sortPositions_[static_cast<size_t>(idx)];
      if (p + 1 >= sortedCount_) return 0;
      *out = sortedHandles_[static_cast<size_t>(p + 1)];
      return 1;
    }
    case kMovePrev: {
      if (idx >= sortedCount_) return 0;
      const int32_t p = sortPositions_[static_cast<size_t>(idx)];
      if (p <= 0) return 0;
      *out = sortedHandles_[static_cast<size_t>(p - 1)];
      return 1;
    }
    default:
      *out = h;
      return 0;
  }
}

// Compares by place in the shown order when both handles are rows of a sorted list, otherwise by
// handle. A row the last sort did not cover compares as equal to whatever it is compared with.
int EZListArrayCore::cmpH(ListHandle a, ListHandle b) {
  if (sorted() && !isNullHandle(a) && !isNullHandle(b) && inRows(a) && inRows(b)) {
    const int32_t ia = a - arrayFirst();
    const int32_t ib = b - arrayFirst();
    if (ia >= sortedCount_ || ib >= sortedCount_) return 0;
    const int32_t pa = sortPositions_[static_cast<size_t>(ia)];
    const int32_t pb = sortPositions_[static_cast<size_t>(ib)];
    const int r = pa < pb ? -1 : (pa > pb ? 1 : 0);
    return descending_ ? -r : r;
  }
  return cmpUnsigned(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
}

int EZListArrayCore::thumbLimits(int* minimum, int* maximum) {
  *minimum = arrayFirst();
  *maximum = std::max(0, arrayCount() + arrayFirst() - rowsShown());
  return 0;
}

// In a sorted list the thumb follows the position in the sort table instead of the array index.
int EZListArrayCore::thumbVal(ListHandle h) {
  int32_t idx = h - arrayFirst();
  if (!sorted()) return idx;
  const int32_t count = arrayCount();
  if (idx >= 0 && idx < count) {
    // Rows the last sort did not cover share the last sorted position, which also keeps the table
    // access below in range.
    if (idx >= sortedCount_) return sortedCount_ - 1;
    idx = sortPositions_[static_cast<size_t>(idx)];
  }
  // Descending: count less the position, one above the mirrored position.
  return descending_ ? count - idx : idx;
}

}  // namespace vr
