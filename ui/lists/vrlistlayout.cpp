/*
 * Turns a column-width string and header titles into pixel widths, and derives rectangles, hit
 * tests and row counts from them. computeBaseWidths fills the widths and the column count, and
 * assignWidths and getMinSize both run it first. The geometry methods read only that stored
 * result, so they see no columns until one of these has run. The string itself is split anew
 * wherever it is needed, so a new string reaches the pixel widths only at the next computation.
 */
#include "ui/lists/vrlistlayout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vr {

// Empty tokens are kept so that positions still match columns: "T8||X35" gives three tokens, the
// middle one empty, and a trailing bar adds an empty last one.
std::vector<std::string> splitBars(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t bar = s.find('|', start);
    out.push_back(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

namespace {

// The count after a token's unit letter, within 0 .. kMaxUnitCount.
int tokenCount(const std::string& token) {
  // A bare letter counts 0, as does one followed by no number; such a column gets its width from
  // its titles alone.
  if (token.size() < 2) return 0;
  const long v = std::strtol(token.c_str() + 1, nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, 0, ListLayout::kMaxUnitCount));
}

}  // namespace

char ListLayout::columnWidthType(int column) const {
  const auto tokens = splitBars(colWidths_);
  if (column < 0 || column >= static_cast<int>(tokens.size()) || tokens[static_cast<size_t>(column)].empty())
    return 0;
  return tokens[static_cast<size_t>(column)][0];
}

// A count above 2 changes nothing and a negative one is stored as 0, yet n comes back unaltered in
// both cases.
int ListLayout::hdrCount(int n) {
  if (n <= 2) {
    if (n != hdrLines_) layoutPending = true;
    hdrLines_ = n < 0 ? 0 : n;
  }
  return n;
}

void ListLayout::addStaticHdr(int line, const std::string& text) {
  if (line >= 0 && line < hdrLines_) hdrText_[static_cast<size_t>(line)] = text;
}

std::string ListLayout::title(int line, int column) const {
  if (line < 0 || line >= 2) return {};
  const auto titles = splitBars(hdrText_[static_cast<size_t>(line)]);
  if (column < 0 || column >= static_cast<int>(titles.size())) return {};
  return titles[static_cast<size_t>(column)];
}

int ListLayout::unitPixels(char letter, const ListMetrics& m) {
  switch (letter) {
    case 'D':
    case 'N':
      return m.maxNumCharWidth();
    case 'P':
      return 1;
    case 'T':
      return m.maxCharWidth();
    default:
      return m.aveCharWidth();
  }
}

void ListLayout::computeBaseWidths(const ListMetrics& m, bool minSizeRule) {
  const auto tokens = splitBars(colWidths_);
  colCount_ = 0;
  for (size_t i = 0; i < tokens.size() && i < static_cast<size_t>(kMaxColumns); ++i) {
    const std::string& t = tokens[i];
    // Later tokens are ignored even when they are filled, so "T8||X35" lays out one column.
    if (t.empty()) break;  // the first missing token ends the columns
    int count = tokenCount(t);
    if (minSizeRule && t[0] == 'D' && count < 10) count = 10;
    widths_[i] = t[0] == 'P' ? count : count * unitPixels(t[0], m);
    colCount_ = static_cast<int>(i) + 1;
  }
  for (int i = 0; i < colCount_; ++i) {
    for (int line = 0; line < hdrLines_; ++line) {
      std::string t = title(line, i).substr(0, 128);
      // The alignment markers are not drawn, so they must not widen the column.
      if (!t.empty() && t[0] == '{') t.erase(0, 1);
      if (!t.empty() && t.back() == '}') t.pop_back();
      const bool image = !t.empty() && t[0] == '~';
      int w = m.textWidth(t);
      if (image && w < headerImageWidth) w = headerImageWidth;
      widths_[static_cast<size_t>(i)] = std::max(widths_[static_cast<size_t>(i)], w);
    }
  }
}

int ListLayout::stretchColumn() const {
  const auto tokens = splitBars(colWidths_);
  // The string may have been replaced since the widths were computed, hence the smaller of the two
  // counts. Without columns the result is -1.
  for (int i = std::min<int>(colCount_, static_cast<int>(tokens.size())) - 1; i >= 0; --i)
    if (tokens[static_cast<size_t>(i)][0] == 'X') return i;
  return colCount_ - 1;
}

int ListLayout::columnsExtent() const {
  int x = 0;
  for (int i = 0; i < colCount_; ++i) x += columnPitch(i);
  // Each pitch includes a divider, but none follows the last column. Widths 40 and 60 with
  // dividers on give 45 + 65 - 1 = 109.
  return colCount_ > 0 ? x - vertDividerWidth() : 0;
}

void ListLayout::assignWidths(const ListMetrics& m, int insideWidth) {
  computeBaseWidths(m, false);
  const int stretch = stretchColumn();
  const int spare = insideWidth - columnsExtent();
  // Columns wider than the window keep their base widths; nothing is shrunk.
  if (stretch >= 0 && spare > 0) widths_[static_cast<size_t>(stretch)] += spare;
}

int ListLayout::hdrHeight(const ListMetrics& m) const {
  int h = hdrLines_ * hdrTextHeight(m);
  // Divider and margins are added once for the whole header, not per line, and not at all without
  // header lines.
  if (h > 0) h += horizDividerHeight() + 2 * kCellMarginY;
  return h;
}

// Overwrites the stored widths with unstretched ones, so assignWidths has to run again before
// cells are placed by them.
ListSize ListLayout::getMinSize(const ListMetrics& m, int rows, int vScrollWidth) {
  computeBaseWidths(m, true);
  ListSize s;
  int sum = 0;
  for (int i = 0; i < colCount_; ++i) sum += widths_[static_cast<size_t>(i)];
  s.width = sum + (colCount_ > 0 ? colCount_ - 1 : 0) * vertDividerWidth() + colCount_ * 2 * kCellMarginX +
            vScrollWidth + 2 + 2 * borderWidth();
  s.height = 2 * borderWidth() + hdrHeight(m) + rows * rowPitch(m);
  return s;
}

std::string ListLayout::testCW(const std::string& def, const std::string& stored) {
  const auto d = splitBars(def);
  const auto s = splitBars(stored);
  for (size_t i = 0; i < d.size(); ++i) {
    // Counts are not compared, and extra stored tokens are accepted: for "T8|X35", "T12|X20|A5"
    // passes.
    if (i >= s.size() || s[i].empty() || d[i].empty() || s[i][0] != d[i][0]) return def;
  }
  return stored;
}

// Rewrites only the string; the pixel widths stay as they are until recomputed.
int ListLayout::adjustColumnWidth(int column, int change, const ListMetrics& m) {
  auto tokens = splitBars(colWidths_);
  if (column < 0 || column >= static_cast<int>(tokens.size()) || tokens[static_cast<size_t>(column)].empty())
    return 0;
  std::string& t = tokens[static_cast<size_t>(column)];
  const char letter = t[0];
  const int px = std::max(1, columnWidth(column) + change);
  int count;
  if (letter == 'P') {
    count = std::max(px, m.aveCharWidth());
  } else {
    const int unit = std::max(1, unitPixels(letter, m));
    // Rounds down to whole units: 70 pixels plus 10 at 7 per unit gives 11, so a small drag may
    // leave the string unchanged.
    count = px / unit;
  }
  count = std::clamp(count, 1, kMaxUnitCount);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%d", letter, count);
  t = buf;
  std::string joined;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i) joined += '|';
    joined += tokens[i];
  }
  const bool changed = joined != colWidths_;
  setColWidths(joined);
  return changed ? 1 : 0;
}

int ListLayout::visibleRowCount(const ListMetrics& m, int clientHeight, int hScrollReserve) const {
  const int pitch = rowPitch(m);
  if (pitch <= 0) return 0;
  const int h = clientHeight - 2 * borderWidth() - hdrHeight(m) - hScrollReserve;
  return h > 0 ? h / pitch : 0;
}

ListRect ListLayout::fullRect(const ListMetrics& m, int column, int row) const {
  ListRect r;
  for (int i = 0; i < column; ++i) r.left += columnPitch(i);
  // Rows count from 1; row 0 gets the same top as row 1, just below the header.
  r.top = hdrHeight(m) + (row > 1 ? (row - 1) * rowPitch(m) : 0);
  r.right = r.left + columnWidth(column) + 2 * kCellMarginX;
  r.bottom = r.top + rowHeight(m);
  return r;
}

ListRect ListLayout::printRect(const ListMetrics& m, int column, int row) const {
  ListRect r = fullRect(m, column, row);
  r.left += kCellMarginX;
  r.right -= kCellMarginX;
  r.top += kCellMarginY;
  r.bottom -= kCellMarginY;
  return r;
}

int ListLayout::leftDividerX(int column) const {
  int x = 0;
  for (int i = 0; i < column; ++i) x += columnPitch(i);
  return x - vertDividerWidth();
}

int ListLayout::colNoFromX(int x) const {
  if (colCount_ == 0 || x < 0 || x >= columnsExtent()) return -1;
  // A divider's pixel belongs to the column on its right: with the divider at 44, x 43 is column 0
  // and x 44 column 1.
  for (int n = 0; n < colCount_; ++n)
    if (leftDividerX(n + 1) > x) return n;
  return colCount_ - 1;
}

int ListLayout::inColumnSizerHotspot(int x, int hotZone) const {
  // Starts at the divider after column 0 and leaves out the last column's right edge. A zone of 5
  // reaches 2 pixels to either side.
  for (int i = 1; i < colCount_; ++i)
    if (std::abs(x - leftDividerX(i)) <= hotZone / 2) return i - 1;
  return -1;
}

}  // namespace vr
