// Column layout of the list control: the column-width string ("T8|A18|X35",
// one unit letter and a count per column), the header lines, the pixel width
// of each column, and the metrics and rectangles derived from them.
//
// Unit letters: D and N count the widest digit, P pixels, T the font's
// maximum character width, X and every other letter the average character
// width. The stretch column (the last X column, else the last column) takes
// the spare width of the window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/lists/vrlistprefs.h"

namespace vr {

// Font measures the layout needs, in pixels. A variant is one of the 16
// attribute combinations of the cell font (bit 1 bold, 2 italic, 4 underline).
class ListMetrics {
 public:
  virtual ~ListMetrics() = default;
  virtual int aveCharWidth() const = 0;
  virtual int maxCharWidth() const = 0;
  // The widest of the single characters "0" to "8".
  virtual int maxNumCharWidth() const = 0;
  virtual int textWidth(const std::string& text, int variant = 0) const = 0;
  virtual int textHeight() const = 0;
};

struct ListRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct ListSize {
  int width = 0;
  int height = 0;
};

class ListLayout {
 public:
  static constexpr int kMaxColumns = 357;
  // Counts read from a column-width string are clamped to this: the string
  // comes from an INI file users can edit.
  static constexpr int kMaxUnitCount = 9999;
  static constexpr int kCellMarginX = 2;
  static constexpr int kCellMarginY = 1;

  // Where the preferences come from: asked once, at their first use, so
  // that an owner's subclass can make them (its override is not reachable
  // while the owner is being constructed).
  using PreferencesSource = std::function<const ListPreferences*()>;

  explicit ListLayout(const ListPreferences* prefs) : prefs_(prefs) {}
  explicit ListLayout(PreferencesSource source) : source_(std::move(source)) {}
  const ListPreferences* preferences() const {
    if (!prefs_ && source_) prefs_ = source_();
    return prefs_;
  }

  // ---- column-width string and header lines ----
  const std::string& getColWidths() const { return colWidths_; }
  std::string setColWidths(const std::string& s) {
    colWidths_ = s;
    return colWidths_;
  }
  // The unit letter of a column's token; 0 when there is none.
  char columnWidthType(int column) const;
  // Sets the header line count when n is at most 2; marks the layout pending
  // when it changes. Returns n.
  int hdrCount(int n);
  int hdrLineCount() const { return hdrLines_; }
  void addStaticHdr(int line, const std::string& text);
  const std::string& staticHdr(int line) const { return hdrText_[line & 1]; }
  // Title n of a header line ("" when absent).
  std::string title(int line, int column) const;

  // ---- widths ----
  // Steps 1 and 2 of the width rule (tokens, titles); with minSizeRule the D
  // columns count at least 10 units.
  void computeBaseWidths(const ListMetrics& m, bool minSizeRule);
  // The whole width rule, the stretch column taking the spare width of a
  // window whose inside-scroll-bar rectangle is `insideRight` wide from the
  // inside-border left.
  void assignWidths(const ListMetrics& m, int insideWidth);
  int columnCount() const { return colCount_; }
  int columnWidth(int column) const {
    return column >= 0 && column < colCount_ ? widths_[static_cast<size_t>(column)] : 0;
  }
  void setColumnWidth(int column, int px) {
    if (column >= 0 && column < kMaxColumns) widths_[static_cast<size_t>(column)] = px;
  }
  int stretchColumn() const;
  // Pixels per unit of a letter.
  static int unitPixels(char letter, const ListMetrics& m);

  // The smallest window showing every column and `rows` rows.
  ListSize getMinSize(const ListMetrics& m, int rows, int vScrollWidth);
  // The stored string when each token of the default has a token with the
  // same unit letter at its place in it, else the default.
  static std::string testCW(const std::string& def, const std::string& stored);
  // Rebuilds the token of a column sized by `change` pixels; 1 when the
  // column-width string changed.
  int adjustColumnWidth(int column, int change, const ListMetrics& m);

  // ---- metrics ----
  int vertDividerWidth() const {
    const ListPreferences* p = preferences();
    return p && p->dividerLines ? 1 : 0;
  }
  int horizDividerHeight() const { return vertDividerWidth(); }
  int linesPerRow() const {
    const ListPreferences* p = preferences();
    return p ? p->linesPerRow : 1;
  }
  int rowHeight(const ListMetrics& m) const {
    return (m.textHeight() + 2 * kCellMarginY) * linesPerRow();
  }
  int hdrTextHeight(const ListMetrics& m) const {
    return m.textHeight() > headerImageHeight ? m.textHeight() : headerImageHeight;
  }
  int hdrHeight(const ListMetrics& m) const;
  int rowPitch(const ListMetrics& m) const { return rowHeight(m) + horizDividerHeight(); }
  int columnPitch(int column) const {
    return columnWidth(column) + vertDividerWidth() + 2 * kCellMarginX;
  }
  int borderWidth() const { return borderStyle == 1 ? 1 : (borderStyle == 2 ? 4 : 0); }
  // Total extent of the columns (from column 0's left to the last's right).
  int columnsExtent() const;
  // Whole rows that fit a client area of that height (none when it is
  // shorter than the header).
  int visibleRowCount(const ListMetrics& m, int clientHeight, int hScrollReserve) const;

  // Cell rectangles relative to the inside-border rectangle's top left,
  // unscrolled: fullRect of (column, row) and its text area.
  ListRect fullRect(const ListMetrics& m, int column, int row) const;
  ListRect printRect(const ListMetrics& m, int column, int row) const;
  int leftDividerX(int column) const;
  // The column under x (inside-border coordinates, scroll offset included);
  // -1 outside the columns.
  int colNoFromX(int x) const;
  // The column whose right divider lies within half the hot zone of x; -1.
  int inColumnSizerHotspot(int x, int hotZone) const;

  int borderStyle = 0;
  int headerImageWidth = 0;
  int headerImageHeight = 0;
  bool layoutPending = true;

 private:
  mutable const ListPreferences* prefs_ = nullptr;
  PreferencesSource source_;
  std::string colWidths_;
  int hdrLines_ = 0;
  std::array<std::string, 2> hdrText_;
  int colCount_ = 0;
  std::array<int, kMaxColumns> widths_{};
};

// The tokens of a "|"-separated string, in order (an empty string has none).
std::vector<std::string> splitBars(const std::string& s);

}  // namespace vr
