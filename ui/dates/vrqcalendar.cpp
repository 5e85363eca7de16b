// The one-month calendar widget (see vrqcalendar.h).
#include "ui/dates/vrqcalendar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include "ui/controls/vrdlgunits.h"

namespace vr {

namespace {

// Paints the month held by the calendar core and turns Qt events into core calls. The constructor
// sizes the widget, gives the core its unit and then places the four arrow buttons where the core
// says. Keys, clicks and focus changes go straight to the core, which asks for repaints through
// redraw(). Commands travel the other way: calendarCommand() queues them and the command() signal
// is emitted later from the event loop.
const QColor kGray(128, 128, 128);
const QColor kWhite(255, 255, 255);

}  // namespace

CalendarArrowButton::CalendarArrowButton(QWidget* parent, int id, bool right)
    : QAbstractButton(parent), id_(id), right_(right) {
  // Clicking an arrow must not take the keyboard focus, because the calendar highlights its
  // current day only while it has the focus.
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(kCalendarButtonSize, kCalendarButtonSize);
}

void CalendarArrowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const int s = kCalendarButtonSize;
  p.fillRect(rect(), pal.color(QPalette::Button));
  const bool down = isDown();
  // Raised face: white top and left, black and gray bottom and right;
  // pressed: the other way round and the arrow one pixel lower right.
  p.setPen(down ? QColor(Qt::black) : kWhite);
  p.drawLine(0, 0, s - 2, 0);
  p.drawLine(0, 0, 0, s - 2);
  p.setPen(down ? kWhite : QColor(Qt::black));
  p.drawLine(0, s - 1, s - 1, s - 1);
  p.drawLine(s - 1, 0, s - 1, s - 1);
  p.setPen(kGray);
  if (down) {
    p.drawLine(1, 1, s - 3, 1);
    p.drawLine(1, 1, 1, s - 3);
  } else {
    p.drawLine(1, s - 2, s - 2, s - 2);
    p.drawLine(s - 2, 1, s - 2, s - 2);
  }
  const int shift = down ? 1 : 0;
  // With a 20-pixel button cy is 9. The right arrow then runs from its tip (12, 9) to its base at
  // (8, 5) and (8, 13); pressed, all three points move by one pixel in both directions.
  const int cy = s / 2 - 1 + shift;
  const int tip = (right_ ? 12 : 7) + shift;
  const int base = (right_ ? 8 : 11) + shift;
  QPolygon arrow;
  arrow << QPoint(tip, cy) << QPoint(base, cy - 4) << QPoint(base, cy + 4);
  p.setPen(Qt::black);
  p.setBrush(Qt::black);
  p.drawPolygon(arrow);
}

CCalendar::CCalendar(QWidget* parent, const QPoint& topLeft, int32_t date)
    : QWidget(parent), core_(this, date, this) {
  setWindowTitle(QStringLiteral("calendar"));
  setObjectName(QStringLiteral("calendar"));
  setProperty("controlId", kCalendarId);
  setFocusPolicy(Qt::StrongFocus);
  // Size and unit come from the application font, while the texts are painted in the dialog font
  // set up below.
  const QFont system = QApplication::font();
  const DialogUnits units(system);
  const DpSize size = CalendarCore::windowSize(units.baseX(), units.baseY());
  setGeometry(topLeft.x(), topLeft.y(), size.cx, size.cy);

  boldFont_ = dialogFont();
  boldFont_.setWeight(QFont::Bold);
  normalFont_ = dialogFont();
  normalFont_.setWeight(QFont::Normal);

  const int w = QFontMetrics(system).averageCharWidth();
  // The fallback keeps the unit positive when the font reports no width. The unit is set before
  // the button rectangles are read in the loop below.
  core_.setUnit(w > 0 ? w : 1);

  const int ids[4] = {CAL_MONTH_BACK, CAL_MONTH_FORWARD, CAL_YEAR_BACK, CAL_YEAR_FORWARD};
  for (size_t i = 0; i < 4; ++i) {
    auto* b = new CalendarArrowButton(this, ids[i], ids[i] == CAL_MONTH_FORWARD || ids[i] == CAL_YEAR_FORWARD);
    b->setObjectName(QStringLiteral("calendarButton%1").arg(ids[i]));
    const DpRect r = core_.buttonRect(ids[i]);
    b->move(r.left, r.top);
    // The id is copied into the lambda, because the local array is gone by the time a button is
    // clicked.
    connect(b, &QAbstractButton::clicked, this, [this, id = ids[i]] { core_.onButton(id); });
    buttons_[i] = b;
  }
  show();
}

CCalendar::~CCalendar() = default;

CalendarArrowButton* CCalendar::button(int id) const {
  for (CalendarArrowButton* b : buttons_) {
    if (b->id() == id) return b;
  }
  return nullptr;
}

void CCalendar::calendarCommand(uint32_t id) {
  // The calendar is the context object, so a call still waiting when it is destroyed is dropped.
  // Queuing lets a receiver close the parent dialog without pulling the widget from under the core
  // call that posted the command.
  QMetaObject::invokeMethod(this, [this, id] { emit command(id); }, Qt::QueuedConnection);
}

void CCalendar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QColor face = pal.color(QPalette::Button);
  const QColor faceText = pal.color(QPalette::ButtonText);
  // Opaque text: every text paints its own background.
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(face);
  p.fillRect(rect(), face);

  // Takes the centre and the top of the text. drawText() wants the left end of the baseline, hence
  // half the advance is subtracted and the ascent added: a text 14 wide centred on 50 starts at
  // 43.
  auto drawText = [&p](const QFont& font, int centre, int top, const QString& text, const QColor& colour) {
    p.setFont(font);
    const QFontMetrics fm(font);
    p.setPen(colour);
    p.drawText(centre - fm.horizontalAdvance(text) / 2, top + fm.ascent(), text);
  };

  char name[16];
  monthName(core_.month(), name, false);
  drawText(boldFont_, core_.monthNameCentre(), core_.headerTop(), QString::fromLatin1(name), faceText);
  drawText(boldFont_, core_.yearCentre(), core_.headerTop(), QString::number(core_.year()), faceText);

  // Raised frame.
  const int right = width();
  const int bottom = height();
  p.setPen(kGray);
  p.drawLine(0, bottom - 1, right - 1, bottom - 1);
  p.drawLine(right - 1, bottom - 1, right - 1, 0);
  // White is drawn after gray, so the two corners the colours share, top right and bottom left,
  // end up white.
  p.setPen(kWhite);
  p.drawLine(right - 1, 0, 0, 0);
  p.drawLine(0, 0, 0, bottom - 1);

  static const char* const kDays[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
  for (int c = 1; c <= 7; ++c) {
    drawText(boldFont_, core_.colCentre(c), core_.weekdayTop(), QString::fromLatin1(kDays[c - 1]), faceText);
  }
  p.setPen(kGray);
  p.drawLine(core_.ruleLeft(), core_.ruleY(), core_.ruleRight(), core_.ruleY());

  const DpRect cur = core_.getRect(core_.day());
  const bool focus = core_.hasFocus();
  for (int d = 1; d <= core_.daysInShownMonth(); ++d) {
    const bool current = d == core_.day();
    QColor text = faceText;
    if (current && focus) {
      p.setPen(Qt::black);
      p.setBrush(pal.color(QPalette::Highlight));
      // The pen adds one pixel to the given size, so the box stays inside the edge lines drawn
      // later. For a cell from 0 to 20 it covers pixels 1 to 18, and the edge takes 0 and 19.
      p.drawRect(cur.left + 1, cur.top + 1, cur.width() - 3, cur.height() - 3);
      p.setBrush(Qt::NoBrush);
      // Text is opaque here, so without this change the number would sit on a face-coloured patch
      // inside the highlight. The face colour is put back once the current day is done.
      p.setBackground(pal.color(QPalette::Highlight));
      text = pal.color(QPalette::HighlightedText);
    }
    drawText(current ? boldFont_ : normalFont_, core_.colCentre(core_.getCol(d)), core_.rowTop(core_.getRow(d)),
             QString::number(d), text);
    if (current) {
      // Sunken edge around the current cell.
      p.setPen(kGray);
      p.drawLine(cur.right - 1, cur.top, cur.left, cur.top);
      p.drawLine(cur.left, cur.top, cur.left, cur.bottom - 1);
      p.setPen(kWhite);
      p.drawLine(cur.left, cur.bottom - 1, cur.right - 1, cur.bottom - 1);
      p.drawLine(cur.right - 1, cur.bottom - 1, cur.right - 1, cur.top);
      if (focus) p.setBackground(face);
    }
  }
}

void CCalendar::keyPressEvent(QKeyEvent* event) {
  int key = 0;
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      QWidget::keyPressEvent(event);  // the dialog's
      return;
    case Qt::Key_Left: key = CAL_VK_LEFT; break;
    case Qt::Key_Right: key = CAL_VK_RIGHT; break;
    case Qt::Key_Up: key = CAL_VK_UP; break;
    case Qt::Key_Down: key = CAL_VK_DOWN; break;
    case Qt::Key_PageUp: key = CAL_VK_PRIOR; break;
    case Qt::Key_PageDown: key = CAL_VK_NEXT; break;
    default: break;  // reaches the core as a key it does not handle
  }
  // An unmapped key arrives as 0. The event is accepted afterwards, so keys sent to the core do
  // not travel on to the parent.
  core_.onKeyDown(key, (event->modifiers() & Qt::ControlModifier) != 0);
  event->accept();
}

void CCalendar::mousePressEvent(QMouseEvent* event) {
  // Presses of the other buttons are accepted too, which keeps them from reaching the parent
  // widget.
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  core_.onLButtonDown(pos.x(), pos.y());
}

void CCalendar::mouseDoubleClickEvent(QMouseEvent* event) {
  // Not the default handler: that would take the second press as another
  // click on a day.
  event->accept();
  if (event->button() == Qt::LeftButton) core_.onLButtonDblClk();
}

void CCalendar::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  core_.onSetFocus();
}

void CCalendar::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  core_.onKillFocus();
}

}  // namespace vr
