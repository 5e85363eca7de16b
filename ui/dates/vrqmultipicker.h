// The multi-month date picker's windows: DatePickerWnd, a child window that
// tells its owner before (MP_DATE_CHANGING, synchronously) and after
// (MP_DATE_CHANGED, through the event loop) each change of the selected
// date, and DatePickerView, a view that tells nobody. Both are created by
// name through the view factory ("DatePickerWnd", "DatePickerView").
//
// The rules live in DatePickerCore (vrmultipicker.h). The window lays out
// one painted block per month (the month text in the fixed-pitch system
// font, each character in a fixed cell, so that a point maps to a text
// position), a title above each, and four arrow buttons with tool tips;
// a held arrow button steps through an injectable timer.
#pragma once

#include <QAbstractButton>
#include <QBasicTimer>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <array>
#include <map>

#include "ui/dates/vrmultipicker.h"

namespace vr {

class MultiPickerWidget;

// Starts and stops the arrow buttons' timers; tests install one that only
// records and fire the ticks through DatePickerCore::onTimer.
class MultiPickerTimers {
 public:
  virtual ~MultiPickerTimers() = default;
  virtual void start(int id, int periodMs) = 0;
  virtual void stop(int id) = 0;
};

// One month block, painted from the core's text and formats.
class MultiPickerMonthBlock : public QWidget {
  Q_OBJECT
 public:
  MultiPickerMonthBlock(MultiPickerWidget* host, int index);
  // The text position nearest to a point (an edit control's caret rule:
  // the nearer boundary between two characters of the line).
  int positionAt(const QPoint& point) const;
  // The top-left corner of the character cell at a text position.
  QPoint pointOf(int position) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  MultiPickerWidget* host_;
  int index_;
};

class MultiPickerArrowButton : public QAbstractButton {
  Q_OBJECT
 public:
  MultiPickerArrowButton(QWidget* parent, int id);
  int id() const { return id_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A double click is a second press.
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  int id_;
};

// The part both hosts share: children, painting, input and timers.
class MultiPickerWidget : public QWidget, public DatePickerCore {
  Q_OBJECT
 public:
  explicit MultiPickerWidget(QWidget* parent);
  ~MultiPickerWidget() override;

  const QFont& monthFont() const { return monthFont_; }
  MultiPickerMonthBlock* monthBlock(int k) const { return blocks_[static_cast<size_t>(k)]; }
  QLabel* titleLabel(int k) const { return titles_[static_cast<size_t>(k)]; }
  MultiPickerArrowButton* arrowButton(int id) const { return buttons_[static_cast<size_t>(id - MP_PREV_MONTH)]; }
  void setTimers(MultiPickerTimers* timers) { timers_ = timers; }
  int beeps() const { return beeps_; }
  int charWidth() const;
  int lineHeight() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

  // DatePickerCore hooks
  void measureMonthFont(int* height, int* aveWidth) override;
  void monthChanged(int k) override;
  void layoutChanged() override;
  void beep() override;
  void takeFocus() override { setFocus(Qt::OtherFocusReason); }
  bool startRepeatTimer(int id, int periodMs) override;
  void killRepeatTimer(int id) override;
  bool buttonPushed(int id) const override;
  void postSelectAtCaret(int k, bool toggle) override;
  void postEscapeToParent() override;

 private:
  QFont monthFont_;
  QFont titleFont_;
  std::array<MultiPickerMonthBlock*, kMaxPickerMonths> blocks_{};
  std::array<QLabel*, kMaxPickerMonths> titles_{};
  std::array<MultiPickerArrowButton*, 4> buttons_{};
  MultiPickerTimers* timers_ = nullptr;
  std::map<int, QBasicTimer> ownTimers_;
  int beeps_ = 0;
};

// Hears DatePickerWnd's messages: msg MP_DATE_CHANGING or MP_DATE_CHANGED,
// wParam the base id, lParam the Julian day (the old date before, the new
// one after).
class DatePickerWndOwner {
 public:
  virtual ~DatePickerWndOwner() = default;
  virtual void datePickerMessage(uint32_t msg, int wParam, int32_t lParam) = 0;
};

class DatePickerWnd : public MultiPickerWidget {
  Q_OBJECT
 public:
  explicit DatePickerWnd(QWidget* parent = nullptr) : MultiPickerWidget(parent) {}
  void setOwner(DatePickerWndOwner* owner) { owner_ = owner; }

 protected:
  void preNotifyDateChg() override;
  void postNotifyDateChg() override;

 private:
  DatePickerWndOwner* owner_ = nullptr;
};

class DatePickerView : public MultiPickerWidget {
  Q_OBJECT
 public:
  explicit DatePickerView(QWidget* parent = nullptr) : MultiPickerWidget(parent) {}

 protected:
  // The first show initializes the picker (base id 1, no venue).
  void showEvent(QShowEvent* event) override;
};

// Registers "DatePickerWnd" and "DatePickerView" with the view factory.
void registerMultiPickerViews();

}  // namespace vr
