/*
 * Runs a scrolling list without drawing to a window: layout, scroll positions, cursor, selection,
 * beeps and mouse and key handling, with cells handed out as data. Rows are known by handles, and
 * the order among them comes from itemMove0 and cmpH. Input handlers move the cursor or refill the
 * row buffer, then pass the old and new cursor to clickSel. The selection is the cursor, a range
 * from anchor_ to end_, and the marks in bag_, and isSelected combines them according to the
 * list's mode. doLayout must have run with metrics before rows can be hit or scrolled.
 */
#include "ui/lists/vrlistcontrol.h"

#include "core/vrerr.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vr {

// The count is cut to 32 bits and wraps after about 49.7 days, so callers must compare times by
// unsigned subtraction, as beep does.
uint32_t listMonotonicTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The preferences are made at their first use, when the subclass is
// complete, so that its createListPreferences is the one called.
ListControl::ListControl() : layout_([this] { return &listPreferences(); }), clock_(listMonotonicTicks) {}

ListControl::~ListControl() = default;

ListPreferences& ListControl::listPreferences() {
  if (!prefs_) prefs_ = createListPreferences();
  return *prefs_;
}

std::unique_ptr<ListPreferences> ListControl::createListPreferences() {
  return std::make_unique<ListPreferences>();
}

// ---- layout ----

void ListControl::setClientSize(int clientWidth, int clientHeight) {
  if (clientWidth != clientWidth_ || clientHeight != clientHeight_) layout_.layoutPending = true;
  clientWidth_ = clientWidth;
  clientHeight_ = clientHeight;
}

// The steps depend on each other: the inside width feeds the column widths, their extent decides
// whether the horizontal scroll bar is on, and the height reserved for that bar decides how many
// rows fit.
void ListControl::doLayout() {
  layout_.layoutPending = false;
  if (!metrics_) return;
  const int border = layout_.borderWidth();
  insideWidth_ = std::max(0, clientWidth_ - 2 * border - (hidesVScrollBar() ? 0 : vScrollWidth));
  layout_.assignWidths(*metrics_, insideWidth_);
  scrollUnit_ = std::max(1, metrics_->aveCharWidth());
  sizerHotZone_ = metrics_->aveCharWidth() * 15 / 10;
  if (allowsHorzScroll()) horzScrollSetup();
  const int reserve = allowsHorzScroll() && hScrollOn_ ? hScrollHeight : 0;
  const int rows = layout_.visibleRowCount(*metrics_, clientHeight_, reserve);
  rowsBottom_ = layout_.hdrHeight(*metrics_) + rows * layout_.rowPitch(*metrics_);
  // Read before setRowsShown changes the row buffer, so that the refill below can start from the
  // same row.
  const ListHandle top = topHandle();
  setRowsShown(rows);
  visibleRowsChanged(rows);
  // The refill keeps the old top row; an empty window starts at the cursor,
  // centred, or else at the first row.
  ListHandle x;
  if (!isNullHandle(top)) {
    fillBuffer(top, 0);
  } else if (!isNullHandle(cursor_)) {
    fillBuffer(cursor_, 2);
  } else {
    fillBuffer(itemMove0(kMoveFirst, kNullHandle, &x) ? x : kNullHandle, 0);
  }
  updateThumb(true);
}

// An offset survives only if the bar was already on, and is cut to the new range. With an extent
// of 900 and an inside width of 640 the range is 260, so an old offset of 300 becomes 260.
void ListControl::horzScrollSetup() {
  const bool had = hScrollOn_;
  hScrollOn_ = false;
  const int extent = layout_.columnsExtent();
  if (extent > insideWidth_) {
    hScrollOn_ = true;
    hRange_ = extent - insideWidth_;
    hOffset_ = had ? std::min(hOffset_, hRange_) : 0;
  } else {
    hRange_ = 0;
    hOffset_ = 0;
  }
  horzChanged();
}

// Callers may pass a target beyond either end, since the clamp here limits it to 0 through
// hRange_. horzChanged runs even when the offset stays the same.
void ListControl::setHorzOffset(int offset) {
  offset = std::clamp(offset, 0, hRange_);
  if (offset != hOffset_) {
    hOffset_ = offset;
    invalidate();
  }
  horzChanged();
}

// Does nothing while holdHorzPosition is above 0, so a holder can keep the columns where they are.
void ListControl::resetHorzThumb() {
  if (holdHorzPosition > 0 || !hScrollOn_) return;
  hOffset_ = 0;
  horzChanged();
}

void ListControl::getVisibleColumns(int* first, int* last) {
  int x = 0;
  int i = 0;
  const int n = layout_.columnCount();
  *first = 0;
  // Walks the columns that begin left of the offset; the last one met is the first visible. With
  // three columns of pitch 100, an offset of 150 and an inside width of 120, this loop ends with
  // first at 1 and the next one sets last to 2.
  while (i < n && x < hOffset_) {
    x += layout_.columnPitch(i);
    *first = i;
    ++i;
  }
  *last = i;
  while (i < n && x - hOffset_ < insideWidth_) {
    x += layout_.columnPitch(i);
    *last = i;
    ++i;
  }
}

// ---- the subclass's defaults ----

void ListControl::drawRow(ListHandle, int row, bool) {
  printLeft(0, "1234567890123456789012345678901234567890123456789012345678901234567890");
  printLeft(1, "Cruel");
  char buf[32];
  std::snprintf(buf, sizeof buf, "RowNo %d", row);
  printLeft(2, buf);
}

// A subclass with a vertical scroll bar has to override this. The maximum of 0 given here makes
// updateThumb(true) return before it touches the thumb.
int ListControl::thumbLimits(int* minimum, int* maximum) {
  showMessage("VRXList_Base::thumbLimits() unimplemented!");
  *minimum = *maximum = 0;
  return 1;
}

int ListControl::thumbVal(ListHandle) {
  showMessage("VRXList_Base::thumbVal() unimplemented!");
  return 0;
}

// Selection wins over banding. bandParity shifts the bands: with parity 0 the odd rows take the
// alternate colour, with parity 1 the even ones.
ColorRef ListControl::rowBkColor(int row, int, bool selected, bool, bool) {
  if (selected) return systemColors.highlight;
  const ListPreferences& p = listPreferences();
  if (alternatesRowColors() && ((row + bandParity()) & 1)) return p.altBkColor;
  return p.bkColor;
}

// The order of the tests is the priority: a selected row keeps the highlight text colour even when
// it is disabled, and a disabled row shows gray whatever its band.
ColorRef ListControl::rowTextColor(int row, int, bool selected, bool enabledRow, bool) {
  if (selected) return systemColors.highlightText;
  if (!enabledRow) return systemColors.grayText;
  const ListPreferences& p = listPreferences();
  if (alternatesRowColors() && ((row + bandParity()) & 1)) return p.altTextColor;
  return p.textColor;
}

// States come in pairs that share a shape, so 6 and 7 both give 0. A state outside 6 to 11 is
// reported as an error and still gets shape 2, so the caller has something to draw.
int ListControl::sortIndicatorShape(int state) {
  switch (state) {
    case 6:
    case 7:
      return 0;
    case 8:
    case 9:
      return 1;
    case 10:
    case 11:
      return 2;
    default:
      errorHandlerBase(2005, 0, "VRLIST", false);
      return 2;
  }
}

// ---- cell output ----

void ListControl::print0(int align, int column, const std::string& text) {
  // While findString captures, text goes to capture_ and not to the sink. The \xFF after each cell
  // keeps a search from matching across two cells. The separator counts against the limit: with a
  // cap of 256 and 250 bytes held, 6 more fit.
  if (captureCap_ > 0) {
    std::string add = text;
    add.push_back('\xFF');
    const size_t room = static_cast<size_t>(captureCap_) - std::min(capture_.size(), static_cast<size_t>(captureCap_));
    capture_ += add.substr(0, room);
    return;
  }
  if (!sink_) return;
  ListCell c;
  c.kind = ListCell::kText;
  c.column = column;
  c.align = align;
  c.text = text;
  sink_->push_back(std::move(c));
}

void ListControl::printGraphic(int column, int kind, int) {
  // Graphics hold no searchable text, so a capture ignores them.
  if (captureCap_ > 0 || !sink_) return;
  ListCell c;
  c.kind = ListCell::kGraphic;
  c.column = column;
  c.graphic = kind;
  sink_->push_back(std::move(c));
}

void ListControl::printImage(int column, const void* images, int index, bool noCentring) {
  if (captureCap_ > 0 || !sink_) return;
  ListCell c;
  c.kind = ListCell::kImage;
  c.column = column;
  c.images = images;
  c.image = index;
  c.noCentring = noCentring;
  sink_->push_back(std::move(c));
}

// Runs drawRow with the sink pointed at a local vector, so the print calls made by the subclass
// become the returned cells. The paint fields are set first so that they describe this row while
// it is drawn.
std::vector<ListCell> ListControl::collectRow(ListHandle h, int row) {
  std::vector<ListCell> cells;
  if (isNullHandle(h)) return cells;
  paintHandle_ = h;
  paintRow_ = row;
  paintSelected_ = isSelected(h);
  paintEnabled_ = active && enabled;
  paintFocused_ = hasFocus();
  // The previous sink is put back afterwards, so a collectRow called from within another drawRow
  // does not lose the outer row's cells.
  std::vector<ListCell>* saved = sink_;
  sink_ = &cells;
  drawRow(h, row, paintSelected_);
  sink_ = saved;
  return cells;
}

// Returns 0 for a match and -1 for none; a null handle also gives 0. Only the row's text is turned
// to upper case, so the pattern must already be in upper case, and text beyond the first 256
// captured bytes is not searched.
int ListControl::findString(ListHandle h, const std::string& pattern) {
  if (isNullHandle(h)) return 0;
  captureCap_ = 256;
  capture_.clear();
  drawRow(h, 0, false);
  std::string text = capture_;
  captureCap_ = 0;
  capture_.clear();
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text.find(pattern) != std::string::npos ? 0 : -1;
}

// ---- selection ----

bool ListControl::isInRange(ListHandle h, ListHandle anchor, ListHandle end) {
  // The anchor may lie after the end, as when a range is extended upwards, so the two are put in
  // order by cmpH first. The equality tests come before that and settle both ends without
  // comparing.
  if (isNullHandle(anchor)) return false;
  if (h == anchor || h == end) return true;
  if (anchor == end) return false;
  const bool anchorFirst = cmpH(anchor, end) <= 0;
  const ListHandle first = anchorFirst ? anchor : end;
  const ListHandle last = anchorFirst ? end : anchor;
  return cmpH(h, first) >= 0 && cmpH(h, last) <= 0;
}

bool ListControl::isSelected(ListHandle h) {
  if (isNullHandle(h)) return false;
  if (!isMultiSelect()) return h == cursor_;
  if (!isMarkSelect()) return h == cursor_ || isInRange(h, anchor_, end_);
  // With no marks, the cursor row counts as selected by itself. Once a mark exists it does not,
  // and the cursor row must be marked or in the range like any other.
  if (bag_.count() == 0 && h == cursor_) return true;
  if (isInRange(h, anchor_, end_)) return true;
  return bag_.count() > 0 && bag_.search(h);
}

// Gives the range in list order whichever end was the anchor. Without a range it falls back to the
// cursor as a range of one row, and returns 0 when there is no selected cursor either.
int ListControl::getSelRange(ListHandle* first, ListHandle* last) {
  if (!isMultiSelect() || isNullHandle(anchor_)) {
    if (!isNullHandle(cursor_) && isSelected(cursor_)) {
      *first = *last = cursor_;
      return 1;
    }
    return 0;
  }
  if (cmpH(anchor_, end_) <= 0) {
    *first = anchor_;
    *last = end_;
  } else {
    *first = end_;
    *last = anchor_;
  }
  return 1;
}

// Adds every handle from first to last, both included, by stepping with kMoveNext, so first must
// not come after last. False means the rows ran out before last was met; the handles added up to
// then stay in the bag, and the caller has to discard them.
bool ListControl::walkInto(HandleBag& bag, ListHandle first, ListHandle last) {
  bag.beginBatch();
  ListHandle h = first;
  bool reached = !isNullHandle(h);
  if (reached) {
    bag.add(h);
    while (h != last) {
      ListHandle next;
      if (!itemMove0(kMoveNext, h, &next)) {
        reached = false;
        break;
      }
      h = next;
      bag.add(h);
    }
  }
  bag.endBatch();
  return reached;
}

// oldCursor is the cursor before the action, passed in because key handling calls this after the
// move and mouse handling before it. Without multi-selection nothing happens here. Shift extends
// the range, ctrl works on the marks, and neither of them drops both.
void ListControl::clickSel(ListHandle oldCursor, ListHandle newCursor, int shift, int ctrl) {
  if (!isMultiSelect()) return;
  if (!isMarkSelect()) {
    if (shift) {
      // The anchor is set only once, so further shift moves stretch or shrink the same range
      // instead of starting a new one.
      if (isNullHandle(anchor_)) anchor_ = oldCursor;
      end_ = newCursor;
    } else {
      anchor_ = end_ = kNullHandle;
    }
    invalidate();
    return;
  }
  if (shift) {
    if (isNullHandle(anchor_)) anchor_ = oldCursor;
    end_ = newCursor;
    ListHandle x;
    // A shift-click below the last row has no handle, so the range runs to the last row.
    if (isNullHandle(newCursor) && itemMove0(kMoveLast, anchor_, &x)) end_ = x;
    invalidate();
  } else if (ctrl) {
    if (!isNullHandle(anchor_)) {
      // The range becomes marks.
      ListHandle first, last;
      const bool ranged = getSelRange(&first, &last) != 0;
      // The outer batch keeps walkInto from merging by itself, so the marks are merged once at the
      // end.
      bag_.beginBatch();
      const bool reached = ranged && walkInto(bag_, first, last);
      if (!reached) {
        anchor_ = end_ = kNullHandle;
        soundBeep(0);
        // The marks made so far are incomplete, so all of them go. clear also resets the batch
        // depth, and the endBatch that follows accepts a depth of 0 and an empty bag.
        bag_.clear();
      }
      bag_.endBatch();
      anchor_ = end_ = kNullHandle;
      invalidate();
    }
    // The old cursor row was selected only because there were no marks. It becomes a real mark
    // here, or it would drop out with the first new one: with the cursor on 5, a ctrl-click on 9
    // leaves 5 and 9 marked.
    if (bag_.count() == 0 && !isNullHandle(oldCursor)) {
      bag_.add(oldCursor);
      repaintHandle(oldCursor);
      repaintHandle(newCursor);
    }
    // Only kModMouse, passed by onButtonDown, toggles the new row; ctrl with a cursor key moves
    // the cursor and leaves the other marks alone.
    if (ctrl == kModMouse && bag_.count() > 0 && !isNullHandle(newCursor)) {
      bag_.toggle(newCursor);
      repaintHandle(newCursor);
    }
  } else {
    anchor_ = end_ = kNullHandle;
    if (bag_.count() > 0) bag_.clear();
    invalidate();
  }
}

void ListControl::clearSel(bool repaint) {
  anchor_ = end_ = kNullHandle;
  bag_.clear();
  if (repaint) invalidate();
}

// Builds a separate bag that the caller owns, from the range and the marks, or from the cursor
// when there are no marks. If the range can no longer be walked, the result is empty rather than
// partial, and the list's own selection is cleared too. A list without multi-selection yields an
// empty bag.
std::unique_ptr<HandleBag> ListControl::getSelectionBag(bool clear) {
  auto out = std::make_unique<HandleBag>(4096);
  if (isMultiSelect()) {
    bool lost = false;
    if (bag_.count() == 0 && !isNullHandle(cursor_)) out->add(cursor_);
    ListHandle first, last;
    if (!isNullHandle(anchor_) && getSelRange(&first, &last)) {
      if (!walkInto(*out, first, last)) {
        lost = true;
        out->clear();
        clearSel(false);
        showMessage(
            "Error Marking List:\n\nOne or more items not found -- they may have been deleted.\n"
            "All selections have been cleared.");
        invalidate();
      }
    }
    if (!lost && bag_.count() > 0) {
      // Sorting drops deleted entries, so that indexes 0 to count() - 1 hold exactly the live
      // marks.
      bag_.sort();
      out->beginBatch();
      for (int32_t i = 0; i < bag_.count(); ++i) out->add(bag_.handleAt(i));
      out->endBatch();
    }
  }
  if (clear) clearSel(true);
  return out;
}

void ListControl::setCursorToFirst(bool scroll) {
  ListHandle x;
  setCursor(itemMove0(kMoveFirst, kNullHandle, &x) ? x : kNullHandle, scroll);
}

// ---- beeps and the thumb ----

void ListControl::beep(int kind) {
  if (kind == kBeepAlways) {
    soundBeep(-1);
    return;
  }
  // A successful move makes no sound but replaces the remembered kind, so the next beep at an end
  // of the list is heard at once.
  if (kind == kBeepMoved) {
    lastBeepKind_ = kind;
    return;
  }
  const uint32_t now = clock_();
  // Unsigned subtraction stays right across a wrap of the clock. A silenced beep does not renew
  // the time, so a held key at the end of the list sounds about once a second.
  if (kind == lastBeepKind_ && now - lastBeepTime_ <= 1000) return;
  soundBeep(-1);
  lastBeepKind_ = kind;
  lastBeepTime_ = now;
}

void ListControl::updateThumb(bool newRange) {
  if (!hasVScrollBar) return;
  if (newRange) {
    int mn = 0, mx = 0;
    thumbLimits(&mn, &mx);
    if (mx == 0) return;
    if (mn != thumbMin_ || mx != thumbMax_) {
      thumbMin_ = mn;
      thumbMax_ = mx;
      thumbChanged();
    }
  }
  int pos;
  // With no row loaded above the window the thumb sits at its minimum, and with none below at its
  // maximum. Only between the two is thumbVal asked.
  if (!topBufferLoaded()) {
    pos = thumbMin_;
  } else if (bottomBufferLoaded()) {
    pos = thumbVal(topHandle());
  } else {
    pos = thumbMax_;
  }
  // The ends are kept for the true top and the true bottom.
  if (pos == thumbMin_ && topBufferLoaded()) pos = thumbMin_ + 1;
  // vertThumbPos takes the two limits as requests for the first and last row, so a position in
  // between must not equal either. With limits 0 and 100, a thumbVal of 100 becomes 99 while a row
  // is loaded below.
  if (pos == thumbMax_ && bottomBufferLoaded()) pos = thumbMax_ - 1;
  if (pos != thumbPos_) {
    thumbPos_ = pos;
    thumbChanged();
  }
}

// ---- moves ----

void ListControl::moveCursorTo(ListHandle h) {
  const ListHandle old = cursor_;
  change_cursor_h(h);
  repaintHandle(old);
  // Reads cursor_ back instead of using h, so the repaint follows whatever change_cursor_h left
  // there.
  repaintHandle(cursor_);
}

// Without a cursor, or when moveCursor is false, only the window scrolls by a row. Otherwise the
// cursor steps to the next row and the view follows it.
void ListControl::vertLineDown(bool moveCursor) {
  const int R = rowsShown();
  if (isNullHandle(cursor_) || !moveCursor) {
    if (scroll_buffer(1)) {
      invalidate();
      updateThumb(false);
      beep(kBeepMoved);
    } else {
      beep(kBeepLineDownEnd);
    }
    return;
  }
  ListHandle next;
  if (!itemMove0(kMoveNext, cursor_, &next)) {
    // On the last row, a visible cursor can only beep. One that was scrolled out of view is
    // brought back instead, without moving.
    if (handleRowNo(cursor_) != 0) {
      beep(kBeepLineDownEnd);
      return;
    }
    normalize(cursor_);
    invalidate();
    updateThumb(false);
    return;
  }
  // The next row is the one buffered just below the window, so scrolling by a single row is enough
  // to show it. When both rows are already visible, only those two are repainted; any other case
  // rebuilds the view around the new row.
  if (next == entry(R + 1) && R > 0) {
    moveCursorTo(next);
    scroll_buffer(1);
    invalidate();
  } else if (handleRowNo(cursor_) != 0 && handleRowNo(next) != 0) {
    moveCursorTo(next);
  } else {
    normalize(next);
    invalidate();
  }
  updateThumb(false);
  beep(kBeepMoved);
}

// Mirrors vertLineDown: entry(0) is the row buffered just above the window, and scroll_buffer(0)
// scrolls towards the top.
void ListControl::vertLineUp(bool moveCursor) {
  if (isNullHandle(cursor_) || !moveCursor) {
    if (scroll_buffer(0)) {
      invalidate();
      updateThumb(false);
      beep(kBeepMoved);
    } else {
      beep(kBeepLineUpTop);
    }
    return;
  }
  ListHandle prev;
  if (!itemMove0(kMovePrev, cursor_, &prev)) {
    if (handleRowNo(cursor_) != 0) {
      beep(kBeepLineUpTop);
      return;
    }
    normalize(cursor_);
    invalidate();
    updateThumb(false);
    return;
  }
  if (prev == entry(0) && rowsShown() > 0) {
    moveCursorTo(prev);
    scroll_buffer(0);
    invalidate();
  } else if (handleRowNo(cursor_) != 0 && handleRowNo(prev) != 0) {
    moveCursorTo(prev);
  } else {
    normalize(prev);
    invalidate();
  }
  updateThumb(false);
  beep(kBeepMoved);
}

// Shows the rows from h on (fillBuffer mode: 0 h first, 1 h last), moving the
// cursor there when asked; a move that happened beeps its kind.
void ListControl::showFrom(ListHandle h, int fillMode, bool moveCursor, bool beepMoved) {
  if (moveCursor) change_cursor_h(h);
  fillBuffer(h, fillMode);
  updateThumb(false);
  invalidate();
  if (beepMoved) beep(kBeepMoved);
}

// The row buffered below the window becomes the new top row, so successive pages neither overlap
// nor skip a row.
void ListControl::vertPageDown(bool moveCursor) {
  const ListHandle below = entry(rowsShown() + 1);
  if (isNullHandle(below)) {
    beep(kBeepPageDownEnd);
    return;
  }
  showFrom(below, 0, moveCursor, true);
}

void ListControl::vertPageUp(bool moveCursor) {
  const ListHandle above = entry(0);
  if (isNullHandle(above)) {
    beep(kBeepPageUpTop);
    return;
  }
  // Fill mode 1 puts the row from above the window at the bottom, so the page ends right before
  // the old top row.
  showFrom(above, 1, moveCursor, true);
}

// Here the page is whatever kMovePageDown reaches from the top row, not the number of rows shown.
void ListControl::vertRealPageDown(bool moveCursor) {
  ListHandle h;
  if (isNullHandle(topHandle()) || !itemMove0(kMovePageDown, topHandle(), &h)) {
    beep(kBeepRealPageDown);
    return;
  }
  showFrom(h, 0, moveCursor, true);
}

void ListControl::vertRealPageUp(bool moveCursor) {
  ListHandle h;
  if (isNullHandle(topHandle()) || !itemMove0(kMovePageUp, topHandle(), &h)) {
    beep(kBeepRealPageUp);
    return;
  }
  showFrom(h, 0, moveCursor, true);
}

void ListControl::vertTop(bool moveCursor) {
  ListHandle h;
  if (!itemMove0(kMoveFirst, kNullHandle, &h)) return;
  showFrom(h, 0, moveCursor, false);
}

void ListControl::vertBottom(bool moveCursor) {
  ListHandle h;
  if (!itemMove0(kMoveLast, kNullHandle, &h)) return;
  showFrom(h, 1, moveCursor, false);
}

void ListControl::vertThumbPos(int position) {
  if (!hasVScrollBar) return;
  thumbPos_ = position;
  bool ok = true;
  ListHandle h;
  if (position == thumbMin_) {
    fillBuffer(itemMove0(kMoveFirst, kNullHandle, &h) ? h : kNullHandle, 0);
  } else if (position == thumbMax_) {
    fillBuffer(itemMove0(kMoveLast, kNullHandle, &h) ? h : kNullHandle, 1);
    // After a fill from the bottom with nothing beyond either edge, all rows fit in the window,
    // and updateThumb moves the thumb to its minimum.
    if (!topBufferLoaded() && !bottomBufferLoaded()) updateThumb(false);
  } else if (itemMove0(position, kNullHandle, &h)) {
    fillBuffer(h, 0);
    updateThumb(false);
  } else {
    ok = false;
    beep(kBeepThumbNoRow);
  }
  thumbChanged();
  invalidate();
  if (ok) beep(kBeepMoved);
}

void ListControl::horzLeft() {
  if (hScrollOn_ && metrics_) setHorzOffset(hOffset_ - 12 * metrics_->aveCharWidth());
}

void ListControl::horzRight() {
  if (hScrollOn_ && metrics_) setHorzOffset(hOffset_ + 12 * metrics_->aveCharWidth());
}

void ListControl::onHScroll(int code, int position) {
  if (!hScrollOn_ || !metrics_) return;
  const int ave = metrics_->aveCharWidth();
  int target = hOffset_;
  switch (code) {
    case kSbLineUp: target -= ave; break;
    case kSbLineDown: target += ave; break;
    case kSbPageUp: target -= 12 * ave; break;
    case kSbPageDown: target += 12 * ave; break;
    case kSbThumbPosition: target = position; break;
    case kSbTop: target = 0; break;
    case kSbBottom: target = hRange_; break;
    default: return;
  }
  setHorzOffset(target);
}

void ListControl::onKeyDown(ListKey key, bool shift, bool ctrl) {
  // Kept from before the move, because clickSel needs it as the anchor of a new shift range or as
  // the first mark. Space and the horizontal keys return early and so leave the range alone.
  const ListHandle before = cursor_;
  switch (key) {
    case ListKey::kSpace:
      if (isMarkSelect() && ctrl && !isNullHandle(cursor_)) {
        bag_.toggle(cursor_);
        repaintHandle(cursor_);
      }
      return;
    case ListKey::kPageUp:
      if (usesPageButtons() && ctrl) vertRealPageUp(true); else vertPageUp(true);
      break;
    case ListKey::kPageDown:
      if (usesPageButtons() && ctrl) vertRealPageDown(true); else vertPageDown(true);
      break;
    case ListKey::kEnd: vertBottom(true); break;
    case ListKey::kHome: vertTop(true); break;
    case ListKey::kUp: vertLineUp(true); break;
    case ListKey::kDown: vertLineDown(true); break;
    case ListKey::kLeft: horzLeft(); return;
    case ListKey::kRight: horzRight(); return;
    case ListKey::kOther: return;
  }
  clickSel(before, cursor_, shift ? kModKey : 0, ctrl ? kModKey : 0);
}

void ListControl::onVScroll(int code, int position) {
  switch (code) {
    case kSbLineUp: vertLineUp(false); break;
    case kSbLineDown: vertLineDown(false); break;
    case kSbPageUp: vertPageUp(false); break;
    case kSbPageDown: vertPageDown(false); break;
    case kSbThumbPosition: vertThumbPos(position); break;
    case kSbTop: vertTop(false); break;
    case kSbBottom: vertBottom(false); break;
    default: break;  // tracking and the end of a scroll move nothing
  }
}

int ListControl::onMouseWheel(int delta) {
  if (mouseMode_ != 0) return 1;
  // MulDiv (delta, 1, 120): rounded to the nearest, halves away from zero.
  const int mag = (std::abs(delta) + 60) / 120;
  int n = delta < 0 ? -mag : mag;
  // At least three lines are scrolled for a delta that rounds to a notch or more. A delta of -60
  // rounds to -1 and scrolls three lines down, 50 rounds to 0 and scrolls none, and 600 scrolls
  // five up.
  if (n != 0 && std::abs(n) < 3) n = n < 0 ? -3 : 3;
  for (int i = 0; i < std::abs(n); ++i) onVScroll(n < 0 ? kSbLineDown : kSbLineUp, 0);
  onVScroll(kSbEndScroll, 0);
  return 1;
}

// ---- mouse ----

int ListControl::mouseRowNo(int y) const {
  if (!metrics_) return 0;
  for (int row = 1; row <= rowsShown(); ++row) {
    const ListRect r = layout_.fullRect(*metrics_, 0, row);
    if (y >= r.top && y <= r.bottom) return row;
  }
  return 0;
}

bool ListControl::inColumnHeader(int x, int y) const {
  if (!metrics_) return false;
  const int h = layout_.hdrHeight(*metrics_);
  // The columns are drawn shifted left by hOffset_, so with an extent of 500 and an offset of 120
  // the header ends before x 380.
  return y >= 0 && y < h && x >= 0 && x < layout_.columnsExtent() - hOffset_;
}

int ListControl::colNoFromPoint(int x, int) const {
  return layout_.colNoFromX(x + hOffset_);
}

int ListControl::inColumnSizerHotspot(int x, int y) const {
  // Also accepts the header band to the right of the last column, so that the last column's edge
  // can be grabbed from either side.
  if (!inColumnHeader(x, y) && !(metrics_ && y >= 0 && y < layout_.hdrHeight(*metrics_))) return -1;
  return layout_.inColumnSizerHotspot(x + hOffset_, sizerHotZone_);
}

// The press picks the mode that later moves and the release act on: 1 sizes a column, 5 drags over
// rows, 6 is a press on a header. The sizer is tested first because its zone overlaps the headers.
void ListControl::onButtonDown(int x, int y, int button, bool doubleClick, bool shift, bool ctrl) {
  if (mouseMode_ == 0 && button == 1 && columnsSizable()) {
    const int col = inColumnSizerHotspot(x, y);
    if (col >= 0) {
      mouseMode_ = 1;
      sizingColumn_ = col;
      sizingStartX_ = x;
      onMouseMove(x, y, ctrl);
      return;
    }
  }
  const int row = mouseRowNo(y);
  if (mouseMode_ == 0 && button == 1) {
    if (row > 0) {
      mouseMode_ = 5;
      lastDragX_ = x;
      lastDragY_ = y;
      startAutoScroll();
    } else if (inColumnHeader(x, y)) {
      mouseMode_ = 6;
      pressedHdrColumn_ = colNoFromPoint(x, y);
    }
  }
  // A double click counts only if it meets the same row and button as the press before it;
  // otherwise it is handled as a first press. The remembered press is then cleared, so the release
  // that follows fires neither rowClick nor columnHeaderClick.
  const bool dbl = doubleClick && row == pressedRow_ && button == pressedButton_;
  if (dbl) {
    pressedRow_ = pressedButton_ = 0;
    pressedHdrColumn_ = -1;
  } else {
    pressedRow_ = row;
    pressedButton_ = button;
  }
  const ListHandle h = row > 0 ? entry(row) : kNullHandle;
  if (button == 1 && !dbl && row > 0) {
    // Called while cursor_ is still the old row, which clickSel needs as its old cursor.
    clickSel(cursor_, h, shift ? kModMouse : 0, ctrl ? kModMouse : 0);
    takeFocus();
    if (h != cursor_ && !isNullHandle(h) && isSelectable(h)) moveCursorTo(h);
  }
  // h is null when the double click was not on a row, so rowDblClick has to allow for that.
  if (dbl && active) rowDblClick(h, button, colNoFromPoint(x, y), shift ? 1 : 0, ctrl ? 1 : 0);
}

void ListControl::onMouseMove(int x, int y, bool ctrl) {
  if (mouseMode_ == 1) {
    sizerBarX_ = x;
    invalidateHeader();
    return;
  }
  if (mouseMode_ != 5) return;
  const int row = mouseRowNo(y);
  // Stored before the tests below, so that onTimer learns of a pointer that has left the rows and
  // can scroll.
  lastDragX_ = x;
  lastDragY_ = y;
  if (row == 0 || row > rowsShown() || entry(row) == cursor_) return;
  const ListHandle h = entry(row);
  if (isNullHandle(h)) return;
  clickSel(cursor_, h, kModDrag, ctrl ? kModDragCtrl : 0);
  moveCursorTo(h);
}

// Scrolls while a row drag is held outside the rows, extending the range by one row per tick.
// Vertical overshoot is handled first, so a pointer beyond a corner does not scroll sideways.
void ListControl::onTimer(bool ctrl) {
  if (mouseMode_ != 5 || !metrics_) return;
  const int top = layout_.hdrHeight(*metrics_);
  const ListHandle before = cursor_;
  if (lastDragY_ < top) {
    vertLineUp(true);
    clickSel(before, cursor_, 1, ctrl ? kModKey : 0);
  } else if (lastDragY_ >= rowsBottom_) {
    vertLineDown(true);
    clickSel(before, cursor_, 1, ctrl ? kModKey : 0);
  } else if (lastDragX_ >= insideWidth_) {
    horzRight();
  } else if (lastDragX_ < 0) {
    horzLeft();
  }
}

void ListControl::onButtonUp(int x, int y, bool shift, bool ctrl) {
  const int mode = mouseMode_;
  // Reset before the handlers below run, so one that causes a focus change or another press finds
  // no drag in progress.
  mouseMode_ = 0;
  if (mode == 1) {
    sizerBarX_ = 32767;
    if (metrics_ && layout_.adjustColumnWidth(sizingColumn_, x - sizingStartX_, *metrics_)) {
      layout_.layoutPending = true;
      invalidateHeader();
      invalidate();
    }
    sizingColumn_ = -1;
  } else if (mode == 5) {
    stopAutoScroll();
    const int row = mouseRowNo(y);
    // A click needs press and release on the same row, so a drag that ends on another row only
    // selects.
    if (row > 0 && row == pressedRow_ && pressedButton_ == 1 && active)
      rowClick(entry(row), 1, colNoFromPoint(x, y), shift ? 1 : 0, ctrl ? 1 : 0);
  } else if (mode == 6) {
    const int col = colNoFromPoint(x, y);
    if (active && inColumnHeader(x, y) && pressedHdrColumn_ >= 0 && col == pressedHdrColumn_)
      columnHeaderClick(col);
  }
}

// Abandons the action under way: a column being sized keeps its width, and the later release finds
// mode 0 and does nothing.
void ListControl::onKillFocus() {
  if (mouseMode_ == 1) sizerBarX_ = 32767;
  if (mouseMode_ == 5) stopAutoScroll();
  mouseMode_ = 0;
}

}  // namespace vr
