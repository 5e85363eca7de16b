// The one-month calendar as a Qt widget.
//
// CCalendar measures w (the application font's average character width) and
// its size (120 x 90 dialog units), paints the month of its CalendarCore,
// and forwards keys, clicks, double clicks, focus changes and its four arrow
// buttons to it; every rule lives in the core (vrcalendarcore.h). The
// commands the core posts (CAL_CHANGED, CAL_CHOSEN) reach the parent as the
// queued signal command(), after the event that caused them has returned.
//
// Tab, Backtab, Enter and Escape are left to the dialog; every other key
// press reaches the core. Colours come from the palette: Button for the
// face, ButtonText for the days, Highlight and HighlightedText for the
// current day while the calendar has the focus.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QWidget>
#include <array>

#include "ui/dates/vrcalendarcore.h"

namespace vr {

// A 20 x 20 arrow button of the header: the arrow points left or right, a
// raised face normally and a sunken one while pressed.
class CalendarArrowButton : public QAbstractButton {
  Q_OBJECT
 public:
  CalendarArrowButton(QWidget* parent, int id, bool right);
  int id() const { return id_; }
  QSize sizeHint() const override { return {kCalendarButtonSize, kCalendarButtonSize}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int id_;
  bool right_;
};

class CCalendar : public QWidget, private CalendarOwner, private CalendarHost {
  Q_OBJECT
 public:
  // date 0: today. The calendar is placed with its top-left corner at
  // topLeft in the parent and shown.
  CCalendar(QWidget* parent, const QPoint& topLeft, int32_t date);
  ~CCalendar() override;

  void SetCurrentDate(int32_t date) { core_.SetCurrentDate(date); }
  int32_t GetCurrentDateObj() const { return core_.GetCurrentDate(); }
  const CalendarCore& core() const { return core_; }
  CalendarArrowButton* button(int id) const;

 signals:
  // CAL_CHANGED or CAL_CHOSEN; always delivered through the event loop.
  void command(quint32 id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // CalendarOwner
  void calendarCommand(uint32_t id) override;
  // CalendarHost
  void redraw() override { update(); }
  void takeFocus() override { setFocus(Qt::OtherFocusReason); }

  CalendarCore core_;
  QFont boldFont_;
  QFont normalFont_;
  std::array<CalendarArrowButton*, 4> buttons_{};
};

}  // namespace vr
