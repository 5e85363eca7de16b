// The month-grid date picker widget and its view (see vrqdatepicker.h).
#include "ui/dates/vrqdatepicker.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimerEvent>
#include <QToolTip>
#include <qdrawutil.h>

#include "ui/controls/vrviewfactory.h"

namespace vr {

namespace {

// Shows a grid of calendar months by translating between Qt and a core that holds the dates, the
// layout and the selection. Mouse points are shifted out of the border's coordinates and passed to
// the core, and keys become command ids. The core answers through the host interface to
// invalidate, beep, take focus or run timers. Painting goes from grid to month to week row to day
// cell, taking rectangles, flags and styles from the core. The constructor measures the fonts, so
// the core has those sizes before a grid is requested. A surrounding view fits the picker to its
// area and paints what is left over.
uint32_t keysOf(const QMouseEvent* e) {
  return (e->modifiers() & Qt::ControlModifier) != 0 ? DP_MK_CONTROL : 0u;
}

}  // namespace

DatePicker_Wnd::DatePicker_Wnd(QWidget* parent, uint32_t controlId, bool clientEdge)
    : QWidget(parent), core_(this), controlId_(controlId), edge_(clientEdge ? 2 : 0) {
  setObjectName(QStringLiteral("DatePicker_Wnd"));
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt sends move events only while a button is held, and the core would not see
  // plain hovering.
  setMouseTracking(true);
  // Qt does not clear the background for an opaque widget, so the paint code has to fill every
  // cell itself, including those without a day.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setPickerFont(nullptr);
}

DatePicker_Wnd::~DatePicker_Wnd() {
  // The core stops its timer through the host while this object is whole.
  if (core_.timerId != 0) killPickerTimer(core_.timerId);
  // Members are destroyed after this body has run, core_ among them. Clearing the id and the host
  // keeps the core from calling back into a widget that is already partly gone.
  core_.timerId = 0;
  core_.setHost(nullptr);
}

void DatePicker_Wnd::setPickerFont(const QFont* font) {
  normalFont_ = font != nullptr ? *font : QApplication::font();
  // The weight is reset first, so a bold font from the caller still gives plain days that differ
  // from the bold ones.
  normalFont_.setWeight(QFont::Normal);
  boldFont_ = normalFont_;
  boldFont_.setWeight(QFont::Bold);
  const QFontMetrics bold(boldFont_);
  const QFontMetrics normal(normalFont_);
  // Day cells are measured in the bold form because a day may be painted in either weight, while
  // the title is painted in the normal font only.
  core_.doProperties(bold.horizontalAdvance(QStringLiteral("88")), bold.height(),
                     normal.horizontalAdvance(QStringLiteral("September 8888 ")), normal.height());
  update();
}

// The core knows nothing of the border, so both edges are added to its answer: with an edge of 2,
// a 200 x 150 grid is returned as 204 x 154.
QSize DatePicker_Wnd::setRowCol(int rows, int cols) {
  const DpSize s = core_.setRowCol(rows, cols);
  update();
  return {s.cx + 2 * edge_, s.cy + 2 * edge_};
}

// The border is taken off before the core fits whole months and put back afterwards. With an edge
// of 2, a width of 304 offers the core 300, and if it uses 280 the result is 284.
QSize DatePicker_Wnd::fitToSize(int cx, int cy) {
  const DpSize s = core_.fitToSize(cx - 2 * edge_, cy - 2 * edge_);
  update();
  return {s.cx + 2 * edge_, s.cy + 2 * edge_};
}

// Moves a core rectangle into widget coordinates: month offset first, then the border. A left of
// 10 in a month at offset 150 with an edge of 2 gives 162. The mouse handlers undo the border
// part.
QRect DatePicker_Wnd::toQt(const DpRect& r, int ox, int oy) const {
  return QRect(r.left + ox + edge_, r.top + oy + edge_, r.width(), r.height());
}

void DatePicker_Wnd::invalidateRect(const DpRect& r, bool) { update(toQt(r)); }
void DatePicker_Wnd::invalidateAll() { update(); }

void DatePicker_Wnd::beep() {
  ++beeps_;
  QApplication::beep();
}

void DatePicker_Wnd::takeFocus() { setFocus(Qt::MouseFocusReason); }

// The id is the core's own, not Qt's. It is returned unchanged whichever timer source is used, and
// timerEvent maps Qt's id back to it.
int DatePicker_Wnd::startPickerTimer(int id, int periodMs) {
  if (timers_ != nullptr) {
    timers_->start(id, periodMs);
  } else {
    ownTimers_[id].start(periodMs, this);
  }
  return id;
}

void DatePicker_Wnd::killPickerTimer(int id) {
  if (timers_ != nullptr) {
    timers_->stop(id);
    return;
  }
  auto it = ownTimers_.find(id);
  // Looking the id up with find avoids adding an entry for a timer that was never started.
  if (it != ownTimers_.end()) it->second.stop();
}

void DatePicker_Wnd::timerEvent(QTimerEvent* event) {
  for (auto& [id, timer] : ownTimers_) {
    // A stopped QBasicTimer has id 0, which no timer event carries, so only running entries can
    // match.
    if (timer.timerId() == event->timerId()) {
      core_.onTimer(id);
      return;
    }
  }
  QWidget::timerEvent(event);
}

// ---- painting ----

void DatePicker_Wnd::drawArrow(QPainter& p, const DpRect& r, int direction, int count, int size) {
  const int cx = (r.left + r.right - 1) / 2;
  const int cy = (r.top + r.bottom - 1) / 2;
  // Starts at the outermost tip and works back against the direction. For a 16 x 16 rectangle,
  // direction -1, count 2 and size 4, cx is 7 and x starts at 3; the triangles take columns 3 to 6
  // and 7 to 10.
  int x = cx + direction * (count * size / 2);
  p.save();
  // A pen of width 0 is cosmetic, one device pixel wide under any scaling transform.
  p.setPen(QPen(Qt::black, 0));
  for (int t = 0; t < count; ++t) {
    for (int i = 0; i < size; ++i) {
      p.drawLine(x, cy - i, x, cy + i);  // 2i + 1 pixels
      x -= direction;
    }
  }
  p.restore();
}

void DatePicker_Wnd::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  if (edge_ > 0) {
    qDrawWinPanel(&p, rect(), palette(), true);
  }
  if (core_.rows <= 0 || core_.cols <= 0) return;
  const int mw = core_.monthWidth();
  const int mh = core_.monthHeight();
  for (int r = 0; r < core_.rows; ++r) {
    for (int c = 0; c < core_.cols; ++c) {
      // Months are stored row by row: in a grid of 3 columns, row 1 and column 2 give index 5. A
      // list shorter than the grid leaves the remaining places unpainted.
      const size_t index = static_cast<size_t>(r * core_.cols + c);
      if (index >= core_.months.size()) continue;
      // Months outside the damaged region are skipped, so a change to one day does not repaint the
      // whole grid.
      if (!event->region().intersects(toQt(core_.monthRect, c * mw, r * mh))) continue;
      paintMonth(p, c * mw, r * mh, *core_.months[index]);
    }
  }
}

void DatePicker_Wnd::paintMonth(QPainter& p, int ox, int oy, const DatePicker_Month& m) {
  const QPalette& pal = palette();
  p.save();
  // The core keeps one set of rectangles for all months, relative to a month's corner. Moving the
  // origin lets each month reuse them.
  p.translate(ox + edge_, oy + edge_);
  // Title bar: a raised push-button face with the month between its arrows.
  const DpRect& t = core_.titleRect;
  const QRect title(t.left, t.top, t.width(), t.height());
  qDrawWinButton(&p, title, pal, false, &pal.brush(QPalette::Button));
  p.setFont(normalFont_);
  p.setPen(pal.color(QPalette::Text));
  const DpRect& tt = core_.titleTextRect;
  p.drawText(QRect(tt.left, tt.top, tt.width(), tt.height()), Qt::AlignCenter | Qt::TextSingleLine,
             QString::fromLatin1(m.title));
  // The flags belong to the single month, so arrows can appear on some titles of the grid and not
  // on others.
  if ((m.flags & DPM_PREV_YEAR) != 0) drawArrow(p, core_.prevYearRect, -1, 2);
  if ((m.flags & DPM_PREV_MONTH) != 0) drawArrow(p, core_.prevMonthRect, -1, 1);
  if ((m.flags & DPM_NEXT_MONTH) != 0) drawArrow(p, core_.nextMonthRect, 1, 1);
  if ((m.flags & DPM_NEXT_YEAR) != 0) drawArrow(p, core_.nextYearRect, 1, 2);
  // Margins beside the days.
  for (const DpRect& r : {core_.leftMarginRect, core_.rightMarginRect}) {
    p.fillRect(QRect(r.left, r.top, r.width(), r.height()), pal.brush(QPalette::Base));
  }
  // Heading row and its shadow line, then the six weeks.
  DatePicker_Day* heading[7];
  for (size_t j = 0; j < 7; ++j) heading[j] = core_.dowDays[j].get();
  const DpRect& h = core_.rowRects[0];
  paintRow(p, h, heading);
  p.setPen(QPen(pal.color(QPalette::Dark), 0));
  // Drawn after the heading cells, whose fills would cover it. Bottom and right are exclusive, so
  // bottom - 2 is the second pixel row from the end.
  p.drawLine(h.left, h.bottom - 2, h.right - 1, h.bottom - 2);
  for (int i = 1; i <= 6; ++i) {
    DatePicker_Day* cells[7];
    // Row 0 is the heading, so week rows start at 1: i = 2 and j = 3 fetch day 10. A null day is
    // allowed and paintRow leaves its cell blank.
    for (int j = 0; j < 7; ++j) cells[j] = m.day((i - 1) * 7 + j);
    paintRow(p, core_.rowRects[static_cast<size_t>(i)], cells);
  }
  p.restore();
}

void DatePicker_Wnd::paintRow(QPainter& p, const DpRect& row, DatePicker_Day* const* cells) {
  const QPalette& pal = palette();
  p.save();
  p.translate(row.left, row.top);
  for (size_t j = 0; j < 7; ++j) {
    const DpRect& c = core_.cellRects[j];
    const QRect cell(c.left, c.top, c.width(), c.height());
    const DatePicker_Day* day = cells[j];
    if (day == nullptr) {
      p.fillRect(cell, pal.brush(QPalette::Base));
      continue;
    }
    QColor text = pal.color(QPalette::Text);
    QColor back = pal.color(QPalette::Base);
    // The first rule that applies decides the colours.
    if ((day->style & DPD_SELECTED) != 0) {
      // Selection outranks dimming, and dimming outranks marking. Without focus the selection
      // stays visible, but in button colours instead of the highlight.
      text = core_.hasFocus ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Base);
      back = core_.hasFocus ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button);
    } else if ((day->style & DPD_DIMMED) != 0) {
      text = pal.color(QPalette::Button);
    } else if ((day->style & DPD_MARKED) != 0) {
      text = QColor(255, 0, 0);
    }
    p.fillRect(cell, back);
    p.setFont((day->style & DPD_BOLD) != 0 ? boldFont_ : normalFont_);
    p.setPen(text);
    const DpRect& tr = core_.cellTextRects[j];
    p.drawText(QRect(tr.left, tr.top, tr.width(), tr.height()),
               Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromLatin1(day->text));
    // Today's frame is independent of the colour rules and comes last, so a selected or dimmed
    // today keeps it.
    if ((day->style & DPD_TODAY) != 0) {
      p.setPen(QPen(QColor(0, 0, 255), 0));
      p.setBrush(Qt::NoBrush);
      // With a one-pixel pen drawRect covers one pixel more than the rectangle's size each way, so
      // a 20 x 16 cell needs a 19 x 15 rectangle.
      p.drawRect(cell.adjusted(0, 0, -1, -1));  // a one-pixel frame inside the cell
    }
  }
  p.restore();
}

// ---- input ----

void DatePicker_Wnd::mousePressEvent(QMouseEvent* e) {
  // Takes the border off, since the core's coordinates start inside it: with an edge of 2, widget
  // point (12, 7) becomes (10, 5).
  const QPoint pt = e->position().toPoint() - QPoint(edge_, edge_);
  if (e->button() == Qt::LeftButton) {
    core_.onLButtonDown(keysOf(e), pt.x(), pt.y());
  } else if (e->button() == Qt::RightButton) {
    core_.onRButtonDown(keysOf(e), pt.x(), pt.y());
  }
  update();
}

void DatePicker_Wnd::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint() - QPoint(edge_, edge_);
  if (e->button() == Qt::LeftButton) core_.onLButtonUp(keysOf(e), pt.x(), pt.y());
  update();
}

void DatePicker_Wnd::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint() - QPoint(edge_, edge_);
  if (e->button() == Qt::LeftButton) core_.onLButtonDblClk(keysOf(e), pt.x(), pt.y());
  update();
}

// Unlike the button handlers this one does not repaint everything; what changes during a move is
// left to the core's invalidate calls.
void DatePicker_Wnd::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint() - QPoint(edge_, edge_);
  core_.onMouseMove(keysOf(e), pt.x(), pt.y());
}

void DatePicker_Wnd::keyPressEvent(QKeyEvent* e) {
  const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
  int id = 0;
  switch (e->key()) {
    case Qt::Key_Left: id = shift ? DPC_SHIFT_LEFT : DPC_LEFT; break;
    case Qt::Key_Right: id = shift ? DPC_SHIFT_RIGHT : DPC_RIGHT; break;
    case Qt::Key_Up: id = shift ? DPC_SHIFT_UP : DPC_UP; break;
    case Qt::Key_Down: id = shift ? DPC_SHIFT_DOWN : DPC_DOWN; break;
    // Shift with Home or Space has no command. The id stays 0 and the key goes on to the base
    // class, as does a command the core declines.
    case Qt::Key_Home: id = shift ? 0 : DPC_HOME; break;
    case Qt::Key_Space: id = shift ? 0 : DPC_SPACE; break;
    default: break;
  }
  if (id != 0 && core_.onCommand(id)) {
    update();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void DatePicker_Wnd::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  core_.onSetFocus();
}

void DatePicker_Wnd::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  core_.onKillFocus();
}

QString DatePicker_Wnd::toolTipTextAt(const QPoint& pos) const {
  const DatePicker_Core::ToolTipRects t = core_.toolTipRects();
  if (!t.active) return QString();
  const QPoint pt = pos - QPoint(edge_, edge_);
  // The table points into the local copy t, so it must not outlive this call. The first rectangle
  // containing the point wins.
  const struct { const DpRect* r; const char* text; } tools[] = {
      {&t.prevYear, "Previous Year"}, {&t.prevMonth, "Previous Month"},
      {&t.nextYear, "Next Year"}, {&t.nextMonth, "Next Month"}};
  for (const auto& tool : tools) {
    if (tool.r->contains(pt.x(), pt.y())) return QString::fromLatin1(tool.text);
  }
  return QString();
}

bool DatePicker_Wnd::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QString text = toolTipTextAt(help->pos());
    if (!text.isEmpty()) {
      QToolTip::showText(help->globalPos(), text, this);
      return true;
    }
    QToolTip::hideText();
    // Returning true skips QWidget's own tool-tip handling, while ignoring the event lets Qt offer
    // it to the parent widget.
    e->ignore();
    return true;
  }
  return QWidget::event(e);
}

// ---- the view ----

DatePicker_View::DatePicker_View(QWidget* parent)
    : QWidget(parent), picker_(new DatePicker_Wnd(this, kPickerId, true)) {
  setObjectName(QStringLiteral("DatePicker_View"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  picker_->setWindowTitle(QStringLiteral("Date Picker"));
  // No notification window: the picker asks nothing, so its days are plain
  // apart from today's frame and the neighbouring months' dimmed days.
  picker_->core().singleSelect = true;
  fitPicker(width(), height());
}

DatePicker_View::~DatePicker_View() = default;

void DatePicker_View::fitPicker(int cx, int cy) {
  if (picker_ == nullptr) return;
  const QSize s = picker_->fitToSize(cx, cy);
  const int w = s.width();
  const int h = s.height();
  // Centres the picker: an area of 500 and a picker of 420 give x = 40. The y of -2 equals the
  // border width, so the top border lies above the view and is clipped.
  const int x = cx == w ? 0 : (cx - w) / 2;
  picker_->setGeometry(x, -2, w, h);
  picker_->update();
  update();
}

void DatePicker_View::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fitPicker(e->size().width(), e->size().height());
}

void DatePicker_View::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect c = rect();
  const QRect pr = picker_->geometry();
  const QBrush face = palette().brush(QPalette::Button);
  const int right = pr.x() + pr.width();
  const int bottom = pr.y() + pr.height();
  // Fills only the strips the picker leaves free, as the view is opaque too. With the picker at
  // (40, -2), 420 x 300, in a 500 x 400 view, the side strips are 40 wide and 298 high, and the
  // bottom strip starts at 298 over the full width.
  if (pr.x() > 0) p.fillRect(QRect(0, 0, pr.x(), bottom), face);
  if (right < c.width()) p.fillRect(QRect(right, 0, c.width() - right, bottom), face);
  if (bottom < c.height()) p.fillRect(QRect(0, bottom, c.width(), c.height() - bottom), face);
}

void DatePicker_View::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // The view has no use for focus itself, so it hands it to the picker together with the original
  // reason.
  picker_->setFocus(e->reason());
}

void registerDatePickerView() {
  registerView("DatePicker_View", [](QWidget* parent) -> QWidget* { return new DatePicker_View(parent); });
}

}  // namespace vr
