// The month-grid date picker as a Qt widget, and the view that shows one.
//
// DatePicker_Wnd measures its fonts, paints the months of its
// DatePicker_Core and forwards mouse, keyboard, focus, timer and tool-tip
// events to it; every rule lives in the core (vrpickercore.h). Colours come
// from the widget's palette: Base for the window colour, Text for window
// text, Button for the button face, Dark for the button shadow, Highlight
// and HighlightedText for the selection.
//
// DatePicker_View fills its area with whole months of one picker, centred,
// and paints the rest in the button face. It is registered with the view
// factory (ui/controls/vrviewfactory.h) as "DatePicker_View".
#pragma once

#include <QBasicTimer>
#include <QFont>
#include <QWidget>
#include <functional>
#include <map>

#include "ui/dates/vrpickercore.h"

class QPainter;

namespace vr {

// Starts and stops the picker's arrow-button timers; tests install one that
// only records, and fire the timers through DatePicker_Core::onTimer.
class PickerTimers {
 public:
  virtual ~PickerTimers() = default;
  virtual void start(int id, int periodMs) = 0;
  virtual void stop(int id) = 0;
};

class DatePicker_Wnd : public QWidget, public DatePickerHost {
  Q_OBJECT
 public:
  // clientEdge: a sunken two-pixel border around the months.
  explicit DatePicker_Wnd(QWidget* parent = nullptr, uint32_t controlId = 0, bool clientEdge = false);
  ~DatePicker_Wnd() override;

  DatePicker_Core& core() { return core_; }
  const DatePicker_Core& core() const { return core_; }

  // Measures "88" in the bold form and "September 8888 " in the normal form
  // of the font (the application font when null) and lays out a month.
  void setPickerFont(const QFont* font);
  // The grid; the sizes include the client edge.
  QSize setRowCol(int rows, int cols);
  QSize fitToSize(int cx, int cy);
  int edge() const { return edge_; }

  // The tool tip of the arrow button at a point ("" when none, or while the
  // picker has no months).
  QString toolTipTextAt(const QPoint& pos) const;
  // Replaces the timers (not owned; null restores the widget's own).
  void setTimers(PickerTimers* timers) { timers_ = timers; }
  int beeps() const { return beeps_; }

  // DatePickerHost
  void invalidateRect(const DpRect& r, bool erase) override;
  void invalidateAll() override;
  void beep() override;
  void takeFocus() override;
  int startPickerTimer(int id, int periodMs) override;
  void killPickerTimer(int id) override;
  uintptr_t windowHandle() const override { return static_cast<uintptr_t>(winId_); }
  uint32_t controlId() const override { return controlId_; }

  // drawArrow's pixels: count triangles of size columns, the tip (one pixel
  // high) pointing in direction (-1 left, +1 right).
  static void drawArrow(QPainter& p, const DpRect& r, int direction, int count, int size = 4);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void paintMonth(QPainter& p, int ox, int oy, const DatePicker_Month& m);
  void paintRow(QPainter& p, const DpRect& row, DatePicker_Day* const* cells);
  QRect toQt(const DpRect& r, int ox = 0, int oy = 0) const;

  DatePicker_Core core_;
  uint32_t controlId_;
  int edge_;
  QFont normalFont_;
  QFont boldFont_;
  PickerTimers* timers_ = nullptr;
  std::map<int, QBasicTimer> ownTimers_;
  int beeps_ = 0;
  quintptr winId_ = 0;
};

class DatePicker_View : public QWidget {
  Q_OBJECT
 public:
  static constexpr uint32_t kPickerId = 1364;
  explicit DatePicker_View(QWidget* parent = nullptr);
  ~DatePicker_View() override;

  DatePicker_Wnd* picker() const { return picker_; }
  // Sizes and centres the picker for a client area of cx x cy.
  void fitPicker(int cx, int cy);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  DatePicker_Wnd* picker_;
};

// Registers "DatePicker_View" with the view factory (idempotent).
void registerDatePickerView();

}  // namespace vr
