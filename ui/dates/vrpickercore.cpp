// The month-grid date picker's rules (see vrpickercore.h).
#include "ui/dates/vrpickercore.h"

#include <algorithm>

#include "core/vrdate.h"

namespace vr {

namespace {

// Cells per month grid. The selection code below treats them as six weeks of seven, so cell / 7 is
// the week and cell % 7 the weekday column.
constexpr int kCells = DatePicker_Month::kCells;
// Months are counted as year * 12 + month - 1, so the bounds are 1200 and 119999, and stepping
// across a year end is plain addition.
const int kFirstMonth = 100 * 12;          // January 0100
const int kLastMonth = 9999 * 12 + 11;     // December 9999

// The one re-entrance counter of fitToSize, shared by every picker.
int fitDepth = 0;

bool inRange(int64_t date) { return date >= DatePicker_Core::kFirstDate && date <= DatePicker_Core::kLastDate; }

}  // namespace

// ---- the selection map ----

const DayLocation* DaySelectionMap::find(int32_t date) const {
  // Dates that share a bucket sit in one chain, so the date itself has to be compared.
  for (const Entry& e : chains_[static_cast<size_t>(bucketOf(date))]) {
    if (e.date == date) return &e.where;
  }
  return nullptr;
}

// Overwrites the location of a date that is already present, leaving the count alone. A new date
// goes to the front of its chain.
void DaySelectionMap::set(int32_t date, DayLocation where) {
  auto& chain = chains_[static_cast<size_t>(bucketOf(date))];
  for (Entry& e : chain) {
    if (e.date == date) {
      e.where = where;
      return;
    }
  }
  chain.insert(chain.begin(), Entry{date, where});
  ++count_;
}

// Hands back the stored location through where, which may be null. When the date is absent, where
// is left untouched.
bool DaySelectionMap::remove(int32_t date, DayLocation* where) {
  auto& chain = chains_[static_cast<size_t>(bucketOf(date))];
  for (auto it = chain.begin(); it != chain.end(); ++it) {
    if (it->date == date) {
      if (where != nullptr) *where = it->where;
      chain.erase(it);
      --count_;
      return true;
    }
  }
  return false;
}

// Returns a copy in bucket order, not date order, so callers may change the map while they walk
// the result.
std::vector<DaySelectionMap::Entry> DaySelectionMap::entries() const {
  std::vector<Entry> out;
  for (const auto& chain : chains_) out.insert(out.end(), chain.begin(), chain.end());
  return out;
}

// ---- construction and geometry ----

DatePicker_Core::DatePicker_Core(DatePickerHost* host) : host_(host) {
  today = DateObject(0).value();
  const char* letters[7] = {"S", "M", "T", "W", "T", "F", "S"};
  for (size_t i = 0; i < 7; ++i) dowDays[i] = std::make_unique<DatePicker_Day>(letters[i]);
}

// A timer still running would otherwise go on firing for a picker that no longer exists.
DatePicker_Core::~DatePicker_Core() {
  if (timerId != 0 && host_ != nullptr) host_->killPickerTimer(timerId);
}

// Derives the whole layout of one month from the digit and title text sizes, in coordinates
// relative to that month's corner. Returns false, with the rectangles untouched, when the cell
// size comes out the same as before.
bool DatePicker_Core::doProperties(int dw, int dh, int tw, int th) {
  digitWidth = dw;
  digitHeight = dh;
  const int newCellWidth = dw + 4;
  const int newCellHeight = dh + 2;
  if (newCellWidth == cellWidth && newCellHeight == cellHeight) return false;
  cellWidth = newCellWidth;
  cellHeight = newCellHeight;
  const int h = th + 1;
  // The four title buttons are 13 wide each, which gives the 52. The wider of title and day grid
  // sets the month width.
  const int need = tw + 52;
  const int gw = 7 * cellWidth;
  int gl = 2;
  int bw;
  if (gw < need) {
    // A narrow grid is centred under the title. With dw 14 and tw 80, gw is 7 * 18 = 126 and need
    // is 132, so gl becomes 2 + 3 = 5.
    gl += (need - gw) / 2;
    bw = need;
  } else {
    // A wide grid gives its surplus to the title text. With gw 126 and tw 60, need is 112, so tw
    // grows to 74 and the five title parts again add up to 126.
    tw += gw - need;
    bw = gw;
  }
  // This inset rectangle is for laying out the title parts from left to right. It is replaced
  // below by the full title area with its margin of 2 on each side.
  titleRect = {2, 2, 2 + bw, 2 + h};
  int x = titleRect.left;
  auto part = [&](DpRect& r, int w) {
    r = {x, titleRect.top, x + w, titleRect.bottom};
    x += w;
  };
  part(prevYearRect, 13);
  part(prevMonthRect, 13);
  part(titleTextRect, tw);
  part(nextMonthRect, 13);
  part(nextYearRect, 13);
  titleRect = {0, 0, bw + 4, h + 4};
  // Seven rows: the weekday letters, then six weeks.
  gridRect = {gl, titleRect.bottom, gl + gw, titleRect.bottom + 7 * cellHeight};
  monthRect = titleRect;
  monthRect.bottom = gridRect.bottom;
  for (int i = 0; i < 7; ++i) {
    rowRects[static_cast<size_t>(i)] = {gridRect.left, gridRect.top + i * cellHeight, gridRect.right,
                                        gridRect.top + (i + 1) * cellHeight};
    // Cell rectangles are relative to the start of a row, so one set of seven serves every row.
    // invalidate adds the row's offset.
    cellRects[static_cast<size_t>(i)] = {i * cellWidth, 0, (i + 1) * cellWidth, cellHeight};
    DpRect t = cellRects[static_cast<size_t>(i)];
    t.left += 2;
    t.right -= 2;
    cellTextRects[static_cast<size_t>(i)] = t;
  }
  leftMarginRect = {0, gridRect.top, gridRect.left, gridRect.bottom};
  rightMarginRect = {gridRect.right, gridRect.top, monthRect.right, gridRect.bottom};
  // Widened to the full month width only after the row and margin rectangles have been taken from
  // the narrow grid. Doing it earlier would leave both margins empty and shift the cells.
  gridRect.left = 0;
  gridRect.right = monthRect.right;
  if (host_ != nullptr) host_->toolTipsChanged();
  return true;
}

DatePicker_Core::ToolTipRects DatePicker_Core::toolTipRects() const {
  ToolTipRects t;
  t.active = rows > 0 && cols > 0;
  if (!t.active) return t;
  // The previous buttons belong to the first month and the next buttons to the last month of the
  // top row, so the latter move right by cols - 1 month widths.
  const int dx = (cols - 1) * monthWidth();
  t.prevYear = prevYearRect;
  t.prevMonth = prevMonthRect;
  t.nextYear = nextYearRect.moved(dx, 0);
  t.nextMonth = nextMonthRect.moved(dx, 0);
  return t;
}

// ---- notifications and styles ----

int32_t DatePicker_Core::sendNotify(uint32_t code, int32_t date, int32_t date2) {
  if (notifyWnd == nullptr) return 0;
  DatePickerNotify n;
  n.hwndFrom = host_ != nullptr ? host_->windowHandle() : 0;
  n.idFrom = host_ != nullptr ? host_->controlId() : 0;
  n.code = code;
  n.date = date;
  n.date2 = date2;
  return notifyWnd->datePickerNotify(n);
}

void DatePicker_Core::beep() {
  if (host_ != nullptr) host_->beep();
}

void DatePicker_Core::setOption(uint32_t bits, bool on) {
  if (on) {
    notifyOptions |= bits;
  } else {
    notifyOptions &= ~bits;
  }
}

// Adds style bits but clears none, so it expects a cell that has not been styled yet. A cell that
// isn't filled is null and is skipped.
void DatePicker_Core::styleDay(DatePicker_Day* cell) {
  if (cell == nullptr) return;
  if (cell->dateNum == today) cell->style |= DPD_TODAY;
  if (notifyWnd == nullptr) return;
  if ((notifyOptions & DPO_NO_MARKED) == 0 && sendNotify(DPN_MARKED, cell->dateNum, -1) != 0) {
    cell->style |= DPD_MARKED;
  }
  if ((notifyOptions & DPO_NO_LOOK) != 0) return;
  // The sign of the reply picks the look: positive is bold, negative is dimmed, zero leaves the
  // day plain.
  const int32_t r = sendNotify(DPN_DAYLOOK, cell->dateNum, -1);
  if (r > 0) cell->style |= DPD_BOLD;
  if (r < 0) cell->style |= DPD_DIMMED;
}

void DatePicker_Core::styleDays(DatePicker_Month& m, int from, int to) {
  // The range is half open. An empty one, such as the lead days of a month that starts in cell 0,
  // is simply skipped, as is a negative start.
  if (!(from >= 0 && from < to && to <= kCells)) return;
  for (int i = from; i < to; ++i) styleDay(m.day(i));
}

void DatePicker_Core::styleMonth(DatePicker_Month& m) {
  // Read again for each month styled, so a picker left open past midnight marks the right day the
  // next time months are built.
  today = DateObject(0).value();
  // Lead and trail cells are styled only where the flags say they are shown, so the listener isn't
  // asked about days that don't appear.
  if ((m.flags & DPM_LEAD_DAYS) != 0) styleDays(m, 0, m.begIdx);
  styleDays(m, m.begIdx, m.endIdx + 1);
  if ((m.flags & DPM_TRAIL_DAYS) != 0) styleDays(m, m.endIdx + 1, kCells);
}

// Announces the whole range once, then styles month by month. A listener can therefore load its
// data for the range before the questions about single days arrive.
void DatePicker_Core::initMonthStyle(size_t from, size_t to) {
  if (from >= to) return;
  const int32_t first = months[from]->firstDateNum();
  const int32_t last = months[to - 1]->lastDateNum();
  if ((notifyOptions & DPO_NO_LOOK) == 0 && notifyWnd != nullptr && first > 0 && last > 0) {
    sendNotify(DPN_RANGE, first, last);
  }
  for (size_t i = from; i < to; ++i) styleMonth(*months[i]);
}

// Shows the days before the first of the month and styles just those cells. The flag test keeps a
// month that already has them from being filled and styled twice.
void DatePicker_Core::fillBegDays(DatePicker_Month& m) {
  if ((m.flags & DPM_LEAD_DAYS) != 0) return;
  m.fillBegDays();
  styleDays(m, 0, m.begIdx);
}

void DatePicker_Core::fillEndDays(DatePicker_Month& m) {
  if ((m.flags & DPM_TRAIL_DAYS) != 0) return;
  m.fillEndDays();
  styleDays(m, m.endIdx + 1, kCells);
}

void DatePicker_Core::setButtons(size_t index, uint32_t bits, bool on) {
  // Also catches cols - 1 when cols is 0: the cast to size_t turns -1 into a huge index, which is
  // ignored here.
  if (index >= months.size()) return;
  if (on) {
    months[index]->flags |= bits;
  } else {
    months[index]->flags &= ~bits;
  }
}

// Writes both outputs in every case, 0 for an empty grid, and returns 1 only when both ends are
// real dates.
int DatePicker_Core::getDateRange(int32_t* first, int32_t* last) const {
  *first = months.empty() ? 0 : months.front()->firstDateNum();
  *last = months.empty() ? 0 : months.back()->lastDateNum();
  return !months.empty() && *first > 0 && *last > 0 ? 1 : 0;
}

// ---- the grid ----

int DatePicker_Core::monthNumber(int32_t date) {
  int y = 0, m = 0;
  DateObject(date).dateToInts4(&y, &m, nullptr);
  return y * 12 + m - 1;
}

// The inverse of monthNumber: 24290 % 12 + 1 is month 3 and 24290 / 12 is year 2024.
int32_t DatePicker_Core::firstOfMonthNumber(int number) {
  DateObject d;
  d.setDateFromInts(number % 12 + 1, 1, number / 12);
  return d.value();
}

// Appends rows * cols months to the array, so callers clear it first when they want a fresh grid.
// The month holding first becomes the first one, unless centring or the calendar's ends shift it.
void DatePicker_Core::initMonthAry(int32_t first, bool centre) {
  const int n = rows * cols;
  if (n <= 0 || first <= 0) return;
  int number = monthNumber(first);
  // With six months the start moves back (6 - 1) / 2 = 2, which puts the wanted month third. One
  // or two months aren't shifted.
  if (centre && n > 2) number -= (n - 1) / 2;
  // The grid stays within the calendar's months.
  number = std::min(number, kLastMonth - (n - 1));
  // Applied after the upper limit, so the lower bound wins if the grid holds more months than the
  // calendar has.
  number = std::max(number, kFirstMonth);
  const size_t from = months.size();
  for (int i = 1; i <= n; ++i, ++number) {
    uint32_t flags = 0;
    // The first month carries the previous buttons and the lead days, the last one the trail days,
    // and the end of the top row the next buttons. In a grid of one month, that month gets them
    // all.
    if (i == 1) flags |= DPM_PREV_YEAR | DPM_PREV_MONTH | DPM_LEAD_DAYS;
    if (i == n) flags |= DPM_TRAIL_DAYS;
    if (i == cols) flags |= DPM_NEXT_YEAR | DPM_NEXT_MONTH;
    auto m = std::make_unique<DatePicker_Month>();
    if (number <= kLastMonth) m->init(DateObject(firstOfMonthNumber(number)), flags);
    months.push_back(std::move(m));
  }
  initMonthStyle(from, months.size());
}

// Rebuilds the grid so that it starts with, or is centred on, the month of date. The selection has
// to come off before the months go, because the map stores cell positions and the style bits are
// toggled; a stale position would later flip the bit of a wrong cell.
void DatePicker_Core::setBegDate(int32_t date, bool select, bool centre) {
  const std::vector<int32_t> saved = saveSelection();
  unselectAll();
  clearMonthAry();
  if (rows > 0 && cols > 0 && inRange(date)) initMonthAry(firstOfMonthNumber(monthNumber(date)), centre);
  // With select set, the old selection is dropped in favour of date. Otherwise it is put back, and
  // dates that are now off the grid stay in the map.
  if (select) {
    selectDay(date, false, false);
  } else {
    restoreSelection(saved);
  }
}

void DatePicker_Core::setEndDate(int32_t date, bool select, bool centre) {
  const std::vector<int32_t> saved = saveSelection();
  unselectAll();
  clearMonthAry();
  if (rows > 0 && cols > 0 && inRange(date)) {
    int number = monthNumber(date);
    // Steps back so that the date's month comes last: in a grid of 12, December 2024 (24299) gives
    // a start at 24288, January 2024.
    if (!centre) number -= rows * cols - 1;
    number = std::max(number, kFirstMonth);
    initMonthAry(firstOfMonthNumber(number), centre);
  }
  if (select) {
    selectDay(date, false, false);
  } else {
    restoreSelection(saved);
  }
}

// Keeps the months already built where it can: shrinking drops months from the end and growing
// appends them, while the first month stays put. A grid that was empty is built afresh around the
// earliest selected day, or around today, which is then selected.
void DatePicker_Core::resizeGrid(int newRows, int newCols) {
  const std::vector<int32_t> saved = saveSelection();
  unselectAll();
  if (rows != 0 && cols != 0 && !months.empty()) {
    const bool colsChange = newCols != cols;
    // The next buttons sit at the end of the top row, so they leave the old column before the
    // array changes and are set at the new one afterwards.
    if (colsChange) setButtons(static_cast<size_t>(cols - 1), DPM_NEXT_YEAR | DPM_NEXT_MONTH, false);
    const int delta = newRows * newCols - rows * cols;
    if (delta < 0) {
      months.resize(static_cast<size_t>(std::max(0, newRows * newCols)));
      // The month that is now last has to show its trail days.
      if (!months.empty()) fillEndDays(*months.back());
    } else if (delta > 0) {
      const int lastNumber = monthNumber(months.back()->begDateNum());
      if (lastNumber + delta > kLastMonth) {
        // No room after the last month: the grid ends with December 9999.
        const int32_t first = months.front()->begDateNum();
        clearMonthAry();
        rows = newRows;
        cols = newCols;
        initMonthAry(first, false);
      } else {
        // The old last month now has a successor, so its trail days would repeat that month's
        // first days.
        months.back()->clearEndDays();
        const size_t from = months.size();
        for (int i = 1; i <= delta; ++i) {
          auto m = std::make_unique<DatePicker_Month>();
          m->init(DateObject(firstOfMonthNumber(lastNumber + i)), 0);
          months.push_back(std::move(m));
        }
        // The new range is announced before any of its days is asked about.
        months.back()->fillEndDays();
        initMonthStyle(from, months.size());
      }
    }
    rows = newRows;
    cols = newCols;
    if (colsChange) {
      if (cols > 0 && months.size() >= static_cast<size_t>(cols)) {
        setButtons(static_cast<size_t>(cols - 1), DPM_NEXT_YEAR | DPM_NEXT_MONTH, true);
      }
      if (host_ != nullptr) host_->toolTipsChanged();
    }
  } else {
    rows = newRows;
    cols = newCols;
    if (!saved.empty()) {
      initMonthAry(firstOfMonthNumber(monthNumber(saved.front())), true);
    } else {
      setBegDate(DateObject(0).value(), true, true);
    }
    if (host_ != nullptr) host_->toolTipsChanged();
  }
  restoreSelection(saved);
}

DpSize DatePicker_Core::setRowCol(int r, int c) {
  resizeGrid(r, c);
  return {cols * monthWidth(), rows * monthHeight()};
}

// Fits as many whole months as the area holds and returns the size they take up: a width of 400
// with months 130 wide gives 3 columns and 390. A call made while a resize is running, for example
// from a host callback, changes nothing and just reports the size.
DpSize DatePicker_Core::fitToSize(int cx, int cy) {
  if (fitDepth == 0 && monthWidth() > 0 && monthHeight() > 0) {
    ++fitDepth;
    const int c = cx / monthWidth();
    const int r = cy / monthHeight();
    if (c != cols || r != rows) resizeGrid(std::max(r, 0), std::max(c, 0));
    --fitDepth;
  }
  return {cols * monthWidth(), rows * monthHeight()};
}

// Rebuilds the same months, which asks the listener for every mark and look again. The selection
// is kept.
void DatePicker_Core::refresh() {
  if (rows > 0 && cols > 0 && !months.empty() && months.front()->begDateNum() > 0) {
    setBegDate(months.front()->begDateNum(), false, false);
    if (host_ != nullptr) host_->invalidateAll();
  }
}

// Scrolls by one month, reusing all months but the last. The selection comes off first because
// every remaining month moves up one index, which would make the stored positions wrong.
void DatePicker_Core::onPrevMonth() {
  if (months.empty()) return;
  const int number = monthNumber(months.front()->begDateNum()) - 1;
  if (number < kFirstMonth) {
    beep();
    return;
  }
  const std::vector<int32_t> saved = saveSelection();
  unselectAll();
  // This month becomes the second, or goes away in a grid of one, so it gives up what belongs to
  // the first place.
  months.front()->clearBegDays();
  months.front()->flags &= ~static_cast<uint32_t>(DPM_PREV_YEAR | DPM_PREV_MONTH);
  // Taken off before the shift, while the month that has the next buttons is still at cols - 1.
  setButtons(static_cast<size_t>(cols - 1), DPM_NEXT_YEAR | DPM_NEXT_MONTH, false);
  months.pop_back();
  auto m = std::make_unique<DatePicker_Month>();
  m->init(DateObject(firstOfMonthNumber(number)), DPM_PREV_YEAR | DPM_PREV_MONTH | DPM_LEAD_DAYS);
  if ((notifyOptions & DPO_NO_LOOK) == 0) sendNotify(DPN_RANGE, m->firstDateNum(), m->lastDateNum());
  styleMonth(*m);
  months.insert(months.begin(), std::move(m));
  setButtons(static_cast<size_t>(cols - 1), DPM_NEXT_YEAR | DPM_NEXT_MONTH, true);
  // Does nothing if the last month already shows its trail days. Here it serves the month that has
  // just become last, or the new one in a grid of one.
  fillEndDays(*months.back());
  restoreSelection(saved);
}

// The mirror of onPrevMonth: the first month goes, a new one is added at the end, and the new
// first month gets lead days and previous buttons.
void DatePicker_Core::onNextMonth() {
  if (months.empty()) return;
  const int number = monthNumber(months.back()->begDateNum()) + 1;
  if (number > kLastMonth) {
    beep();
    return;
  }
  const std::vector<int32_t> saved = saveSelection();
  unselectAll();
  months.back()->clearEndDays();
  setButtons(static_cast<size_t>(cols - 1), DPM_NEXT_YEAR | DPM_NEXT_MONTH, false);
  months.erase(months.begin());
  auto m = std::make_unique<DatePicker_Month>();
  m->init(DateObject(firstOfMonthNumber(number)), DPM_TRAIL_DAYS);
  if ((notifyOptions & DPO_NO_LOOK) == 0) sendNotify(DPN_RANGE, m->firstDateNum(), m->lastDateNum());
  styleMonth(*m);
  months.push_back(std::move(m));
  fillBegDays(*months.front());
  months.front()->flags |= DPM_PREV_YEAR | DPM_PREV_MONTH;
  setButtons(static_cast<size_t>(cols - 1), DPM_NEXT_YEAR | DPM_NEXT_MONTH, true);
  restoreSelection(saved);
}

void DatePicker_Core::onPrevYear() {
  if (months.empty()) return;
  // Twelve months back is tested as a whole. From June 0100 the step is refused with a beep
  // instead of stopping at January.
  const int number = monthNumber(months.front()->begDateNum()) - 12;
  if (number < kFirstMonth) {
    beep();
    return;
  }
  const std::vector<int32_t> saved = saveSelection();
  unselectAll();
  clearMonthAry();
  initMonthAry(firstOfMonthNumber(number), false);
  restoreSelection(saved);
}

void DatePicker_Core::onNextYear() {
  if (months.empty()) return;
  const int number = monthNumber(months.front()->begDateNum()) + 12;
  // The last month of the grid must fit too. Refusing here keeps initMonthAry from pulling the
  // start back, which would make the step shorter than a year.
  if (number + rows * cols - 1 > kLastMonth) {
    beep();
    return;
  }
  const std::vector<int32_t> saved = saveSelection();
  unselectAll();
  clearMonthAry();
  initMonthAry(firstOfMonthNumber(number), false);
  restoreSelection(saved);
}

// A negative cell repaints the title text and the six weeks but not the weekday letters. Positions
// of days that aren't on the grid have a month out of range and are dropped here.
void DatePicker_Core::invalidate(int month, int cell) {
  if (host_ == nullptr || rows <= 0 || cols <= 0 || month < 0 || month >= rows * cols) return;
  const int row = month / cols;
  const int column = month - row * cols;
  const int ox = column * monthWidth();
  const int oy = row * monthHeight();
  if (cell < 0) {
    host_->invalidateRect(titleTextRect.moved(ox, oy), true);
    host_->invalidateRect(
        DpRect{leftMarginRect.right, gridRect.top + cellHeight, rightMarginRect.left, gridRect.bottom}.moved(ox, oy),
        false);
    return;
  }
  // The + 1 skips the weekday row: cell 9 is in row rectangle 2, column 2.
  const DpRect& rowRect = rowRects[static_cast<size_t>(cell / 7 + 1)];
  host_->invalidateRect(cellRects[static_cast<size_t>(cell % 7)].moved(rowRect.left + ox, rowRect.top + oy), false);
}

// ---- selection ----

std::vector<int32_t> DatePicker_Core::saveSelection() const {
  std::vector<int32_t> out;
  for (const auto& e : selection.entries()) out.push_back(e.date);
  // findDate's binary search and callers that take the first entry as the earliest day both need
  // ascending order.
  std::sort(out.begin(), out.end());
  return out;
}

// Dates go in ascending order and selectDay sets curDate at the first one, so after a restore
// curDate is the earliest day. The result counts the dates given, whether or not they are on the
// grid.
int DatePicker_Core::restoreSelection(const std::vector<int32_t>& dates) {
  for (int32_t d : dates) selectDay(d, false, false);
  return static_cast<int>(dates.size());
}

// Returns -1 when nothing is selected. With several days the result follows the map's bucket
// order, not the calendar.
int32_t DatePicker_Core::getSelect() const {
  const auto entries = selection.entries();
  return entries.empty() ? -1 : entries.front().date;
}

void DatePicker_Core::selectOnly(int32_t date, bool scroll) {
  unselectAll();
  selectDay(date, scroll, false);
}

void DatePicker_Core::selectDay(int32_t date, bool scroll, bool notify) {
  // curDate follows only a day that ends up as the sole selection. DPN_SELCHANGE is held back
  // while a mouse action runs, since endMouseSelection reports the result itself.
  if (addStyle(&selection, date, DPD_SELECTED, scroll) != 0 && selection.size() == 1 && date != curDate) {
    curDate = date;
    if (notify && notifyWnd != nullptr && singleSelect && mouseState == 0) sendNotify(DPN_SELCHANGE, date, -1);
  }
}

void DatePicker_Core::unselectDay(int32_t date) {
  removeStyle(&selection, date, DPD_SELECTED);
  if (date == curDate) curDate = -1;
}

void DatePicker_Core::unselectAll() {
  removeAll(selection, DPD_SELECTED);
  curDate = -1;
}

// Finds the cell that shows a date. With scroll set, only a day inside its own month counts, and
// the grid is rebuilt to bring that month in; without it, lead and trail cells are accepted too. A
// date that isn't found leaves the default location.
void DatePicker_Core::locateDay(int32_t date, DayLocation* where, bool scroll) {
  *where = DayLocation{};
  if (scroll && !inRange(date)) scroll = false;
  for (size_t i = 0; i < months.size(); ++i) {
    const DatePicker_Month& m = *months[i];
    if (m.begIdx < 0) continue;
    // The cell index the date would have in this month: if the 1st is in cell 3, the 10th gives 9
    // + 3 = 12. The 64-bit sum keeps distant dates from overflowing.
    const int64_t c = static_cast<int64_t>(date) - m.begDateNum() + m.begIdx;
    // Months run in ascending order, so a date before this one cannot be in a later month and the
    // search ends here.
    if (c < m.begIdx) {
      if (scroll) {
        // This destroys the month that m refers to, so the method must return without using it
        // again. The second call has scroll off, which ends the recursion.
        setBegDate(date, false, false);
        if (host_ != nullptr) host_->invalidateAll();
        locateDay(date, where, false);
        return;
      }
      if (c >= 0 && (m.flags & DPM_LEAD_DAYS) != 0 && m.day(static_cast<int>(c)) != nullptr) {
        *where = {static_cast<int>(i), static_cast<int>(c)};
      }
      return;
    }
    if (c <= m.endIdx) {
      *where = {static_cast<int>(i), static_cast<int>(c)};
      return;
    }
    if (c < kCells && (m.flags & DPM_TRAIL_DAYS) != 0 && m.day(static_cast<int>(c)) != nullptr) {
      if (!scroll) *where = {static_cast<int>(i), static_cast<int>(c)};
      if (!scroll) return;
      // The day shows only as a trail day, so leave the loop and let setEndDate make its month the
      // last one.
      break;
    }
  }
  if (scroll) {
    setEndDate(date, false, false);
    if (host_ != nullptr) host_->invalidateAll();
    locateDay(date, where, false);
  }
}

// Flips the bits and repaints the cell. Returns -1 if the location has no cell, otherwise those of
// the bits that are now set. Since it flips, each call that sets a bit must be matched by one that
// clears it; the selection map keeps that balance.
int DatePicker_Core::toggleStyle(int32_t date, DayLocation where, uint32_t bits) {
  (void)date;
  if (where.month < 0 || where.month >= static_cast<int>(months.size()) || where.cell < 0 || where.cell >= kCells) {
    return -1;
  }
  DatePicker_Day* cell = months[static_cast<size_t>(where.month)]->day(where.cell);
  if (cell == nullptr) return -1;
  cell->style ^= bits;
  invalidate(where.month, where.cell);
  return static_cast<int>(bits & cell->style);
}

int DatePicker_Core::addStyle(DaySelectionMap* map, int32_t date, uint32_t bits, bool scroll) {
  // A date already in the map must not be toggled again, or its style would go off while it stays
  // selected.
  if (map != nullptr && map->contains(date)) return 0;
  DayLocation where;
  locateDay(date, &where, scroll);
  // Stored after locateDay, because scrolling rebuilds the grid and restores the selection as it
  // stood before this date. A date without a cell is stored as well.
  if (map != nullptr) map->set(date, where);
  toggleStyle(date, where, bits);
  return 1;
}

void DatePicker_Core::removeStyle(DaySelectionMap* map, int32_t date, uint32_t bits) {
  DayLocation where;
  if (map != nullptr) {
    // Uses the location stored when the style was set, so the same cell is flipped back without a
    // search.
    if (!map->remove(date, &where)) return;
  } else {
    locateDay(date, &where, false);
  }
  toggleStyle(date, where, bits);
}

void DatePicker_Core::removeAll(DaySelectionMap& map, uint32_t bits) {
  for (const auto& e : map.entries()) {
    DayLocation where;
    map.remove(e.date, &where);
    toggleStyle(e.date, where, bits);
  }
}

void DatePicker_Core::invalidateSelection() {
  if (rows <= 0 || cols <= 0) return;
  for (const auto& e : selection.entries()) invalidate(e.where.month, e.where.cell);
}

// Returns the index of date or -1. The vector must be in ascending order.
int DatePicker_Core::findDate(const std::vector<int32_t>& sorted, int32_t date) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), date);
  return it != sorted.end() && *it == date ? static_cast<int>(it - sorted.begin()) : -1;
}

// ---- mouse selection ----

int DatePicker_Core::clampedHitCell() const {
  const DatePicker_Month& m = *months[static_cast<size_t>(hitMonth)];
  int c = hitCell;
  if (c >= m.begIdx) {
    if (c > m.endIdx && m.day(c) == nullptr) c = m.endIdx;
  } else if (m.day(c) == nullptr) {
    c = m.begIdx;
  }
  return c;
}

void DatePicker_Core::doClick() {
  if ((hitCode & DPH_DAY) != 0) {
    // Taken before anything changes, so that a cancelled drag can be undone and a Ctrl drag knows
    // which days were selected before it.
    dragSnapshot = saveSelection();
    if (hitMonth < 0 || hitMonth >= static_cast<int>(months.size()) || months[static_cast<size_t>(hitMonth)]->begIdx < 0) {
      beep();
      return;
    }
    const int c = clampedHitCell();
    const DatePicker_Day* cell = c >= 0 && c < kCells ? months[static_cast<size_t>(hitMonth)]->day(c) : nullptr;
    if (cell != nullptr) beginMouseSelection(*cell);
    return;
  }
  if (beginButtonClick(hitCode & DPH_BUTTONS)) {
    // The first step happens at the press itself; the timer started in beginButtonClick adds the
    // repeats.
    doButtonClick();
  } else {
    beep();
  }
}

// Starts a drag at the pressed day. mouseState 2 means the drag selects days and 3 means it
// unselects them, which happens on a Ctrl press on a selected day.
void DatePicker_Core::beginMouseSelection(const DatePicker_Day& cell) {
  anchorDate = cell.dateNum;
  const uint32_t cellStyle = cell.style;
  if (endDate < 0) endDate = anchorDate;
  // A new press or arrow key sets endDate to -1, so this is met by a double click whose second
  // press lands on a different day from the first.
  if (anchorDate != endDate) {
    beep();
    return;
  }
  mouseState = 2;
  if (singleSelect || (pressKeys & DP_MK_CONTROL) == 0) {
    unselectAll();
  } else if ((cellStyle & DPD_SELECTED) != 0) {
    // The only selected day can't be switched off, so the selection doesn't become empty this way.
    if (dragSnapshot.size() == 1) {
      mouseState = 0;
      beep();
    } else {
      mouseState = 3;
      unselectDay(anchorDate);
      if (host_ != nullptr) host_->setCapture(true);
    }
  }
  if (mouseState == 2) {
    selectDay(anchorDate, false, false);
    if (host_ != nullptr) host_->setCapture(true);
  }
}

// Moves the end of the drag to day d. In single selection the one day just moves; otherwise
// endDate walks to d one day at a time, so days the mouse jumped over are handled too.
void DatePicker_Core::doMouseSelection(int32_t d) {
  if (d == endDate) return;
  if (singleSelect) {
    if (endDate == -1) {
      unselectAll();
    } else {
      unselectDay(endDate);
    }
    selectDay(d, false, false);
    endDate = d;
    return;
  }
  // The pointer had left the days and onMouseMove put the snapshot back, so the drag is set up
  // again from its anchor before walking on.
  if (endDate == -1) {
    if (mouseState == 2) {
      if ((pressKeys & DP_MK_CONTROL) == 0) unselectAll();
      selectDay(anchorDate, false, false);
    } else if (mouseState == 3) {
      unselectDay(anchorDate);
    }
    endDate = anchorDate;
  }
  const int step = d >= endDate ? 1 : -1;
  while (endDate != d) {
    // Walking away from the anchor extends the drag, walking towards it undoes it. With anchor 10,
    // endDate 13 and d 8, days 13, 12 and 11 are unselected, then 9 and 8 are selected.
    if (endDate == anchorDate || (step < 0 && endDate < anchorDate) || (step > 0 && endDate > anchorDate)) {
      endDate += step;
      if (mouseState == 2) selectDay(endDate, false, false);
      // Keeps at least one day selected while a drag unselects.
      if (mouseState == 3 && selection.size() > 1) unselectDay(endDate);
    } else {
      // When a Ctrl drag shrinks, a day returns to its state in the snapshot: selected days stay
      // or become selected again, others don't.
      const bool before = (pressKeys & DP_MK_CONTROL) != 0 && findDate(dragSnapshot, endDate) >= 0;
      if (mouseState == 2 && !before) unselectDay(endDate);
      if (mouseState == 3 && before) selectDay(endDate, false, false);
      endDate += step;
    }
  }
}

void DatePicker_Core::endMouseSelection(bool commit) {
  if (host_ != nullptr) host_->setCapture(false);
  if (commit) {
    // In single selection, releasing on the day that was already selected counts as no change and
    // sends nothing.
    const int32_t prev = singleSelect && !dragSnapshot.empty() ? dragSnapshot.front() : -1;
    dragSnapshot = saveSelection();
    if (prev != endDate) {
      unselectAll();
      // Selects again with scroll for the first day only, so a day picked in a lead or trail cell
      // brings its month into the grid. Scrolling for each day could rebuild the grid repeatedly.
      for (size_t i = 0; i < dragSnapshot.size(); ++i) selectDay(dragSnapshot[i], i == 0, false);
      // Set after the loop, which leaves curDate at the earliest day instead of the one where the
      // drag ended.
      curDate = endDate;
      if (singleSelect) sendNotify(DPN_SELCHANGE, curDate, -1);
    }
  } else if (endDate != -1) {
    unselectAll();
    restoreSelection(dragSnapshot);
  }
  dragSnapshot.clear();
  mouseState = 0;
}

// ---- hit test and mouse ----

bool DatePicker_Core::hitTest(int x, int y) {
  hitCode = DPH_START;
  if (x < 0) {
    hitCode |= DPH_LEFT;
    return false;
  }
  if (y < 0) {
    hitCode |= DPH_ABOVE;
    return false;
  }
  if (monthWidth() <= 0 || monthHeight() <= 0) {
    hitCode |= DPH_RIGHT;
    return false;
  }
  const int column = x / monthWidth();
  const int row = y / monthHeight();
  if (column >= cols) {
    hitCode |= DPH_RIGHT;
    return false;
  }
  if (row >= rows) {
    hitCode |= DPH_BELOW;
    return false;
  }
  hitCode = DPH_MONTH;
  hitMonth = row * cols + column;
  hitCell = -1;
  const int px = x - column * monthWidth();
  const int py = y - row * monthHeight();
  const uint32_t flags = hitMonth < static_cast<int>(months.size()) ? months[static_cast<size_t>(hitMonth)]->flags : 0;
  if (titleRect.contains(px, py)) {
    if (prevYearRect.contains(px, py)) {
      // A button counts only in a month whose flags give it one; elsewhere the hit is just
      // DPH_MONTH.
      if ((flags & DPM_PREV_YEAR) != 0) hitCode |= DPH_PREV_YEAR;
    } else if (prevMonthRect.contains(px, py)) {
      if ((flags & DPM_PREV_MONTH) != 0) hitCode |= DPH_PREV_MONTH;
    } else if (titleTextRect.contains(px, py)) {
      hitCode |= DPH_TITLE;
    } else if (nextMonthRect.contains(px, py)) {
      if ((flags & DPM_NEXT_MONTH) != 0) hitCode |= DPH_NEXT_MONTH;
    } else if (nextYearRect.contains(px, py)) {
      if ((flags & DPM_NEXT_YEAR) != 0) hitCode |= DPH_NEXT_YEAR;
    }
  } else if (gridRect.contains(px, py)) {
    // Measured from below the weekday letters, so a hit on those gives no day.
    const int yy = py - gridRect.top - cellHeight;
    if (yy >= 0) {
      hitCode |= DPH_DAY;
      const int week = std::min(yy / cellHeight, 5);
      // The clamp makes the side margins part of the outer columns. With cells 18 wide and 14
      // high, an offset of 40 across and 30 down gives column 2, week 2 and hitCell 16.
      const int column7 = std::clamp((px - leftMarginRect.right) / cellWidth, 0, 6);
      hitCell = week * 7 + column7;
    }
  }
  return true;
}

void DatePicker_Core::onLButtonDown(uint32_t keys, int x, int y) {
  if (host_ != nullptr) host_->takeFocus();
  if (hitTest(x, y)) {
    // State 1 stands for a press that has started nothing yet. doClick may turn it into 2 or 3 for
    // a drag or 4 for a held button.
    mouseState = 1;
    lastX = x;
    lastY = y;
    pressKeys = keys;
    endDate = -1;
    doClick();
  } else {
    mouseState = 0;
    beep();
  }
}

bool DatePicker_Core::beginButtonClick(uint32_t bits) {
  if (bits == 0) return false;
  mouseState = 4;
  pressedButton = bits;
  if (host_ != nullptr) host_->setCapture(true);
  startButtonTimer(DP_TIMER_DELAY);
  return true;
}

void DatePicker_Core::doButtonClick() {
  switch (pressedButton) {
    case DPH_PREV_YEAR: onPrevYear(); break;
    case DPH_PREV_MONTH: onPrevMonth(); break;
    case DPH_NEXT_MONTH: onNextMonth(); break;
    case DPH_NEXT_YEAR: onNextYear(); break;
    default: return;
  }
  if (host_ != nullptr) host_->invalidateAll();
}

void DatePicker_Core::startButtonTimer(int id) {
  const int period = id == DP_TIMER_DELAY ? DP_DELAY_MS : DP_REPEAT_MS;
  // Without a host no timer runs, but timerId is still set, so onTimer can be called directly.
  timerId = host_ != nullptr ? host_->startPickerTimer(id, period) : id;
}

void DatePicker_Core::killButtonTimer() {
  if (timerId == 0) return;
  if (host_ != nullptr) host_->killPickerTimer(timerId);
  timerId = 0;
}

void DatePicker_Core::endButtonClick() {
  killButtonTimer();
  if (host_ != nullptr) host_->setCapture(false);
  pressedButton = 0;
  mouseState = 0;
}

void DatePicker_Core::onTimer(int id) {
  // Drops a late tick of a timer that has been stopped or replaced, since timerId no longer
  // matches.
  if (id != timerId || id == 0) return;
  if (id == DP_TIMER_REPEAT) {
    doButtonClick();
  } else if (id == DP_TIMER_DELAY) {
    // The longer first wait is over; from here the shorter repeat period applies.
    killButtonTimer();
    startButtonTimer(DP_TIMER_REPEAT);
  }
}

void DatePicker_Core::onMouseMove(uint32_t, int x, int y) {
  // A move message without a change of position would needlessly restart the repeat timer.
  if (x == lastX && y == lastY) return;
  if (mouseState == 4) {
    // Repeating pauses while the pointer is off the held button and resumes at the repeat rate,
    // without the first delay, once it is back.
    killButtonTimer();
    if (hitTest(x, y) && (hitCode & pressedButton) != 0) startButtonTimer(DP_TIMER_REPEAT);
  } else if (mouseState == 2 || mouseState == 3) {
    if (hitTest(x, y) && (hitCode & DPH_DAY) != 0 && hitMonth < static_cast<int>(months.size()) &&
        months[static_cast<size_t>(hitMonth)]->begIdx >= 0) {
      const int c = clampedHitCell();
      const DatePicker_Day* cell = months[static_cast<size_t>(hitMonth)]->day(c);
      if (cell != nullptr) doMouseSelection(cell->dateNum);
    } else if (endDate != -1) {
      unselectAll();
      restoreSelection(dragSnapshot);
      // Marks the drag as suspended: the old selection shows while the pointer is off the days,
      // and doMouseSelection starts again from the anchor when it returns.
      endDate = -1;
    }
  }
  lastX = x;
  lastY = y;
}

void DatePicker_Core::onLButtonUp(uint32_t, int x, int y) {
  switch (mouseState) {
    case 1:
      mouseState = 0;
      break;
    case 4:
      endButtonClick();
      break;
    case 2:
    case 3:
      // Releasing over a day commits the drag; anywhere else cancels it.
      endMouseSelection(hitTest(x, y) && (hitCode & DPH_DAY) != 0);
      break;
    default:
      break;
  }
}

void DatePicker_Core::doDblClick() {
  doClick();
  // Both clicks must have hit the same day. A double click on a button fails this test, because
  // its first press set endDate to -1.
  if (anchorDate > 0 && anchorDate == endDate) sendNotify(DPN_CHOSEN, anchorDate, -1);
}

// Unlike onLButtonDown, this leaves endDate alone, so the day of the first click can be compared
// with that of the second.
void DatePicker_Core::onLButtonDblClk(uint32_t keys, int x, int y) {
  if (host_ != nullptr) host_->takeFocus();
  mouseState = 0;
  if (hitTest(x, y)) {
    pressKeys = keys;
    doDblClick();
  } else {
    beep();
  }
}

void DatePicker_Core::onRButtonDown(uint32_t, int, int) {
  if (host_ != nullptr) host_->takeFocus();
  if (mouseState == 4) {
    endButtonClick();
  } else if (mouseState == 2 || mouseState == 3) {
    if (host_ != nullptr) host_->setCapture(false);
    dragSnapshot.clear();
  }
  mouseState = 0;
}

// ---- keyboard and focus ----

void DatePicker_Core::doArrow(int direction, int step, bool extend) {
  if (extend || mouseState != 0) return;
  pressKeys = 0;
  endDate = -1;
  if (curDate <= 0) return;
  const int32_t d = curDate + direction * step;
  if (!inRange(d)) {
    beep();
    return;
  }
  DayLocation where;
  // Scrolls if needed, and that rebuilds the months, so the cell is fetched only afterwards.
  locateDay(d, &where, true);
  if (where.month < 0) return;
  const DatePicker_Day* cell = months[static_cast<size_t>(where.month)]->day(where.cell);
  if (cell == nullptr) return;
  dragSnapshot = saveSelection();
  beginMouseSelection(*cell);
  endMouseSelection(true);
}

// unselectAll resets curDate, so selectDay sees a change and can send DPN_SELCHANGE even if today
// was already selected.
void DatePicker_Core::onHome() {
  unselectAll();
  selectDay(DateObject(0).value(), true, true);
}

void DatePicker_Core::onSpacebar() {
  if (curDate > 0) sendNotify(DPN_CHOSEN, curDate, -1);
}

// The result says whether the id is a picker command, not whether it had any effect.
bool DatePicker_Core::onCommand(int id) {
  switch (id) {
    case DPC_LEFT: doArrow(-1, 1, false); break;
    case DPC_RIGHT: doArrow(1, 1, false); break;
    case DPC_UP: doArrow(-1, 7, false); break;
    case DPC_DOWN: doArrow(1, 7, false); break;
    case DPC_SHIFT_LEFT: doArrow(-1, 1, true); break;
    case DPC_SHIFT_RIGHT: doArrow(1, 1, true); break;
    case DPC_SHIFT_UP: doArrow(-1, 7, true); break;
    case DPC_SHIFT_DOWN: doArrow(1, 7, true); break;
    case DPC_HOME: onHome(); break;
    case DPC_SPACE: onSpacebar(); break;
    default: return false;
  }
  return true;
}

// Focus affects the selected days, so only those are repainted, and a repeated message does
// nothing.
void DatePicker_Core::onSetFocus() {
  if (hasFocus) return;
  hasFocus = true;
  invalidateSelection();
}

void DatePicker_Core::onKillFocus() {
  if (!hasFocus) return;
  hasFocus = false;
  invalidateSelection();
}

}  // namespace vr
