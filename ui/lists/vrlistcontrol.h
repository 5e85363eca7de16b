// The rules of the owner-drawn list control, without a window: layout,
// row buffer and cursor (RowNavigator), the three selection models, the
// keyboard, scroll-bar, wheel and mouse moves, beeps, the vertical thumb,
// row colours and the cell output a subclass's drawRow produces.
//
// A view (the Qt widget) shows this state and hands every key, click, drag
// and wheel step here; it overrides the view hooks to repaint, set its
// scroll bar, beep and show messages. Coordinates given to the mouse
// operations are relative to the inside-border rectangle's top left, before
// the horizontal offset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/lists/vrhandlebag.h"
#include "ui/lists/vrlistdraw.h"
#include "ui/lists/vrlistlayout.h"
#include "ui/lists/vrlistprefs.h"
#include "ui/lists/vrrownav.h"

namespace vr {

// Milliseconds of a 32-bit tick counter (wrapping), for the beeps.
using ListClock = std::function<uint32_t()>;
uint32_t listMonotonicTicks();

// Scroll-bar request codes.
enum : int {
  kSbLineUp = 0,
  kSbLineDown = 1,
  kSbPageUp = 2,
  kSbPageDown = 3,
  kSbThumbPosition = 4,
  kSbThumbTrack = 5,
  kSbTop = 6,
  kSbBottom = 7,
  kSbEndScroll = 8,
};

enum class ListKey { kSpace, kPageUp, kPageDown, kEnd, kHome, kUp, kDown, kLeft, kRight, kOther };

// Beep kinds: moves past the ends of the list.
enum : int {
  kBeepAlways = 0,
  kBeepMoved = 1,
  kBeepThumbNoRow = 101,
  kBeepLineDownEnd = 102,
  kBeepLineUpTop = 103,
  kBeepPageDownEnd = 104,
  kBeepRealPageDown = 105,
  kBeepPageUpTop = 106,
  kBeepRealPageUp = 107,
};

// Modifier values handed to clickSel: the mouse passes 3 for a pressed key,
// the keyboard 0x8000, a drag 1 for Shift and 8 for Ctrl.
enum : int { kModMouse = 3, kModKey = 0x8000, kModDrag = 1, kModDragCtrl = 8 };

// The colours of the platform the rows use when selected or disabled.
struct ListSystemColors {
  ColorRef highlight = rgb(0, 120, 215);
  ColorRef highlightText = rgb(255, 255, 255);
  ColorRef grayText = rgb(109, 109, 109);
  ColorRef buttonText = rgb(0, 0, 0);
};

// One cell of a row as drawRow printed it.
struct ListCell {
  enum Kind { kText, kGraphic, kImage };
  Kind kind = kText;
  int column = 0;
  int align = kAlignLeft;
  std::string text;
  int graphic = 0;           // kGraphic: 0 thick check, 1 circle, 2 thin check, 3 dash
  const void* images = nullptr;  // kImage: the image list
  int image = -1;
  bool noCentring = false;
};

class ListControl : public RowNavigator {
 public:
  ListControl();
  ~ListControl() override;

  // ---- set-up ----
  ListLayout& listLayout() { return layout_; }
  const ListLayout& listLayout() const { return layout_; }
  std::string getColWidths() const { return layout_.getColWidths(); }
  std::string setColWidths(const std::string& s) { return layout_.setColWidths(s); }
  char columnWidthType(int column) const { return layout_.columnWidthType(column); }
  int hdrCount(int n) { return layout_.hdrCount(n); }
  void addStaticHdr(int line, const std::string& text) { layout_.addStaticHdr(line, text); }
  // Made by createListPreferences at the first use (never while the
  // control is being constructed), owned by the control.
  ListPreferences& listPreferences();
  virtual std::unique_ptr<ListPreferences> createListPreferences();
  void setMetrics(const ListMetrics* m) { metrics_ = m; }
  const ListMetrics* metrics() const { return metrics_; }
  void setClock(ListClock clock) { clock_ = std::move(clock); }
  ListSystemColors systemColors;
  int vScrollWidth = 16;   // of the platform's vertical scroll bar
  int hScrollHeight = 16;  // of its horizontal one
  bool hasVScrollBar = true;

  // The layout work of a paint while the layout is pending: widths, scroll
  // unit, sizer zone, horizontal scrolling, rows shown, the buffer and the
  // thumb. clientWidth and clientHeight are the whole control's.
  void setClientSize(int clientWidth, int clientHeight);
  void doLayout();
  void ensureLayout() {
    if (layout_.layoutPending) doLayout();
  }

  // ---- the subclass's part ----
  virtual void drawRow(ListHandle h, int row, bool selected);
  virtual int thumbLimits(int* minimum, int* maximum);
  int thumbVal(ListHandle h) override;
  virtual void rowClick(ListHandle, int /*button*/) {}
  virtual void rowClick(ListHandle h, int button, int /*column*/, int /*shift*/, int /*ctrl*/) {
    rowClick(h, button);
  }
  virtual void rowDblClick(ListHandle, int /*button*/) {}
  virtual void rowDblClick(ListHandle h, int button, int /*column*/, int /*shift*/, int /*ctrl*/) {
    rowDblClick(h, button);
  }
  virtual bool allowsHorzScroll() { return true; }
  virtual bool usesPageButtons() { return false; }
  virtual bool showsPartialRow() { return false; }
  virtual int cmpH(ListHandle, ListHandle) { return 0; }
  virtual bool isMultiSelect() { return false; }
  virtual bool isSelectable(ListHandle) { return true; }
  virtual bool isMarkSelect() { return false; }
  virtual bool columnsSizable() { return false; }
  virtual bool hidesVScrollBar() { return false; }
  virtual bool alternatesRowColors() { return true; }
  virtual bool paintsCursorOnFocus() { return false; }
  virtual bool redFollowsSelection() { return true; }
  virtual ColorRef redTextColor() { return rgb(255, 0, 0); }
  virtual ColorRef hdrTextColor() { return systemColors.buttonText; }
  virtual ColorRef rowBkColor(int row, int column, bool selected, bool enabled, bool focused);
  virtual ColorRef rowTextColor(int row, int column, bool selected, bool enabled, bool focused);
  ColorRef textColor(bool selected, bool enabled) { return rowTextColor(0, 0, selected, enabled, false); }
  // 3 plain; 8 or 9 up triangle, 10 or 11 down, 6 or 7 nothing drawn.
  virtual int hdrCellState(int) { return 3; }
  virtual int sortIndicatorWidth() { return 8; }
  // The sort triangle of a header state: 0 none (6 and 7), 1 up (8, 9), 2
  // down (10, 11). Any other state is reported as data corruption and drawn
  // down.
  virtual int sortIndicatorShape(int state);
  virtual void columnHeaderClick(int) {}
  virtual void visibleRowsChanged(int) {}
  virtual void getVisibleColumns(int* first, int* last);
  // 0 when the row's printed text holds pattern (give it in upper case), -1
  // when not; 0 for the null handle.
  virtual int findString(ListHandle h, const std::string& pattern);
  void showSearchResult() { setCursor(searchResult, true); }
  ListHandle searchResult = kNullHandle;

  // ---- cell output (inside drawRow) ----
  virtual void print0(int align, int column, const std::string& text);
  void printLeft(int column, const std::string& text) { print0(kAlignLeft, column, text); }
  virtual void printGraphic(int column, int kind, int unused = 0);
  virtual void printImage(int column, const void* images, int index, bool noCentring);
  // The cells drawRow prints for a row, with the paint context set.
  std::vector<ListCell> collectRow(ListHandle h, int row);
  // The paint context of the row being printed.
  ListHandle paintHandle_ = kNullHandle;
  int paintRow_ = 0;
  bool paintSelected_ = false;
  bool paintEnabled_ = true;
  bool paintFocused_ = false;

  // ---- selection ----
  bool isSelected(ListHandle h);
  bool isInRange(ListHandle h, ListHandle anchor, ListHandle end);
  int getSelRange(ListHandle* first, ListHandle* last);
  void clickSel(ListHandle oldCursor, ListHandle newCursor, int shift, int ctrl);
  void clearSel(bool repaint);
  // A new set of the selected rows, owned by the caller.
  std::unique_ptr<HandleBag> getSelectionBag(bool clear);
  const HandleBag& selectionBag() const { return bag_; }
  ListHandle selectionAnchor() const { return anchor_; }
  ListHandle selectionEnd() const { return end_; }
  void setCursorToFirst(bool scroll);

  // ---- moves ----
  virtual void vertLineUp(bool moveCursor);
  virtual void vertLineDown(bool moveCursor);
  virtual void vertPageUp(bool moveCursor);
  virtual void vertPageDown(bool moveCursor);
  virtual void vertRealPageUp(bool moveCursor);
  virtual void vertRealPageDown(bool moveCursor);
  virtual void vertTop(bool moveCursor);
  virtual void vertBottom(bool moveCursor);
  virtual void vertThumbPos(int position);
  virtual void horzLeft();
  virtual void horzRight();
  void onKeyDown(ListKey key, bool shift, bool ctrl);
  void onVScroll(int code, int position);
  void onHScroll(int code, int position);
  int onMouseWheel(int delta);
  void updateThumb(bool newRange) override;
  void resetHorzThumb() override;
  int thumbMin() const { return thumbMin_; }
  int thumbMax() const { return thumbMax_; }
  int thumbPos() const { return thumbPos_; }
  // kind 0 always beeps; 1 ends a run of failures; the others beep at most
  // once a second while they repeat.
  void beep(int kind);

  // ---- mouse ----
  void onButtonDown(int x, int y, int button, bool doubleClick, bool shift, bool ctrl);
  void onMouseMove(int x, int y, bool ctrl);
  void onButtonUp(int x, int y, bool shift, bool ctrl);
  void onTimer(bool ctrl);
  void onKillFocus();
  int mouseRowNo(int y) const;
  bool inColumnHeader(int x, int y) const;
  int colNoFromPoint(int x, int y) const;
  int inColumnSizerHotspot(int x, int y) const;
  int mouseMode() const { return mouseMode_; }
  int sizingColumn() const { return sizingColumn_; }
  int sizerBarX() const { return sizerBarX_; }

  // ---- state the view reads ----
  bool active = true;
  bool enabled = true;
  int holdHorzPosition = 0;
  bool horzScrollOn() const { return hScrollOn_; }
  int horzOffset() const { return hOffset_; }
  int horzRange() const { return hRange_; }
  int scrollUnit() const { return scrollUnit_; }
  int sizerHotZone() const { return sizerHotZone_; }
  int insideWidth() const { return insideWidth_; }
  int rowsAreaBottom() const { return rowsBottom_; }

  // ---- view hooks ----
  void invalidateListData() override { invalidate(); }
  void paintHandle(ListHandle h) override {
    if (!isNullHandle(h)) repaintHandle(h);
  }
  virtual void invalidate() {}
  virtual void invalidateHeader() {}
  virtual void repaintHandle(ListHandle) { invalidate(); }
  virtual void thumbChanged() {}
  virtual void horzChanged() {}
  // kind -1 the simple beep, 0 the MB_OK sound.
  virtual void soundBeep(int) {}
  virtual void startAutoScroll() {}
  virtual void stopAutoScroll() {}
  virtual bool hasFocus() { return false; }
  virtual void takeFocus() {}

 protected:
  // Adds the rows first .. last (in display order) to bag within one batch;
  // false when the walk did not reach last.
  bool walkInto(HandleBag& bag, ListHandle first, ListHandle last);
  void moveCursorTo(ListHandle h);
  int capturing() const { return captureCap_; }

  ListLayout layout_;
  std::unique_ptr<ListPreferences> prefs_;
  HandleBag bag_{4096};
  ListHandle anchor_ = kNullHandle;
  ListHandle end_ = kNullHandle;
  const ListMetrics* metrics_ = nullptr;
  ListClock clock_;

 private:
  void showFrom(ListHandle h, int fillMode, bool moveCursor, bool beepMoved);
  void horzScrollSetup();
  void setHorzOffset(int offset);

  int clientWidth_ = 0;
  int clientHeight_ = 0;
  int insideWidth_ = 0;
  int rowsBottom_ = 0;
  int thumbMin_ = 0;
  int thumbMax_ = 0;
  int thumbPos_ = 0;
  uint32_t lastBeepTime_ = 0;
  int lastBeepKind_ = 0;
  int mouseMode_ = 0;
  int sizingColumn_ = -1;
  int sizingStartX_ = 0;
  int sizerBarX_ = 32767;
  int lastDragX_ = 0;
  int lastDragY_ = 0;
  int pressedRow_ = 0;
  int pressedButton_ = 0;
  int pressedHdrColumn_ = -1;
  int scrollUnit_ = 5;
  int sizerHotZone_ = 5;
  bool hScrollOn_ = false;
  int hOffset_ = 0;
  int hRange_ = 0;
  std::string capture_;
  int captureCap_ = 0;
  std::vector<ListCell>* sink_ = nullptr;
};

}  // namespace vr
