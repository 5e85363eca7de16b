// The multi-month date picker's windows (see vrqmultipicker.h).
#include "ui/dates/vrqmultipicker.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimerEvent>
#include <qdrawutil.h>

#include "ui/controls/vrviewfactory.h"
#include "ui/dates/vrqdatepicker.h"

namespace vr {

namespace {

// Builds the visible part of a multi-month picker whose rules and month texts come from an
// inherited core. The shared widget creates month blocks, titles and arrow buttons at zero size
// and places them when the core reports a new layout. Blocks turn clicks into text positions for
// the core, and keys, arrow presses, resizes and timer ticks go to it as well. The core calls back
// through virtual hooks to repaint, beep, run timers or queue work. Of the two thin subclasses,
// one reports date changes to an owner and the other initializes itself when first shown.
QColor colorOf(int32_t rgb, const QColor& fallback) {
  if (rgb == kColorDefault) return fallback;
  // Red sits in the low byte and blue in the third: 0xFF0000 is pure blue here, not red.
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

QRect toQt(const DpRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

// Line starts of a month text (lines end in CR LF) and each line's length
// without its end.
void splitLines(const std::string& text, std::vector<int>* starts, std::vector<int>* lengths) {
  int start = 0;
  const int len = static_cast<int>(text.size());
  // The test includes start == len, so a text ending in CR LF gets a last empty line and an empty
  // text gets one line of length 0. The callers rely on at least one line. For "ab\r\ncd" the
  // starts are 0 and 4 and both lengths are 2.
  while (start <= len) {
    const size_t crlf = text.find("\r\n", static_cast<size_t>(start));
    const int end = crlf == std::string::npos ? len : static_cast<int>(crlf);
    starts->push_back(start);
    lengths->push_back(end - start);
    if (crlf == std::string::npos) break;
    start = end + 2;
  }
}

}  // namespace

// ---- month blocks ----

MultiPickerMonthBlock::MultiPickerMonthBlock(MultiPickerWidget* host, int index)
    : QWidget(host), host_(host), index_(index) {
  setObjectName(QStringLiteral("month%1").arg(index));
  // Blocks never hold the focus; a click passes it to the host, where the keys are handled.
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
}

// Inverse of pointOf for points on the text. Points outside are clamped to the nearest line and
// column, so the result never falls between a CR and its LF.
int MultiPickerMonthBlock::positionAt(const QPoint& point) const {
  std::vector<int> starts, lengths;
  splitLines(host_->month(index_).text, &starts, &lengths);
  const int cw = std::max(1, host_->charWidth());
  const int lh = std::max(1, host_->lineHeight());
  const int line = std::clamp(point.y() / lh, 0, static_cast<int>(starts.size()) - 1);
  // Adding half a cell rounds to the nearer boundary: with cells 8 wide, x = 11 gives column 1 and
  // x = 12 gives column 2. The line's length itself is allowed, meaning the place after its last
  // character.
  const int column = std::clamp((point.x() + cw / 2) / cw, 0, lengths[static_cast<size_t>(line)]);
  return starts[static_cast<size_t>(line)] + column;
}

QPoint MultiPickerMonthBlock::pointOf(int position) const {
  std::vector<int> starts, lengths;
  splitLines(host_->month(index_).text, &starts, &lengths);
  int line = 0;
  while (line + 1 < static_cast<int>(starts.size()) && starts[static_cast<size_t>(line + 1)] <= position) ++line;
  return QPoint((position - starts[static_cast<size_t>(line)]) * host_->charWidth(), line * host_->lineHeight());
}

void MultiPickerMonthBlock::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const MpMonth& m = host_->month(index_);
  std::vector<int> starts, lengths;
  splitLines(m.text, &starts, &lengths);
  const int cw = host_->charWidth();
  const int lh = host_->lineHeight();
  const QFontMetrics fm(host_->monthFont());
  const QColor text = palette().color(QPalette::Text);
  for (size_t line = 0; line < starts.size(); ++line) {
    for (int c = 0; c < lengths[line]; ++c) {
      // The line ends are not part of the lengths, so they are never painted, but pos still counts
      // them and indexes the text and the formats alike.
      const int pos = starts[line] + c;
      const char ch = m.text[static_cast<size_t>(pos)];
      // Formats may be shorter than the text; characters beyond their end get a default format.
      const MpCharFormat& f = m.formats.size() > static_cast<size_t>(pos) ? m.formats[static_cast<size_t>(pos)]
                                                                           : MpCharFormat{};
      const QRect cell(c * cw, static_cast<int>(line) * lh, cw, lh);
      // The selection is half open: selStart is highlighted and selEnd is not, so equal values
      // select nothing.
      const bool selected = !m.selectionHidden && pos >= m.selStart && pos < m.selEnd;
      if (selected) p.fillRect(cell, palette().color(QPalette::Highlight));
      // Skipped only after the highlight is filled, so selected spaces still show as part of a
      // continuous bar.
      if (ch == ' ') continue;
      QFont font = host_->monthFont();
      font.setBold(f.bold);
      font.setUnderline(f.underline);
      p.setFont(font);
      p.setPen(selected ? palette().color(QPalette::HighlightedText) : colorOf(f.color, text));
      // The baseline comes from the plain month font for every character, which keeps bold and
      // plain ones on one line.
      p.drawText(cell.left(), cell.top() + fm.ascent(), QString(QLatin1Char(ch)));
    }
  }
}

void MultiPickerMonthBlock::mousePressEvent(QMouseEvent* event) {
  host_->setFocus(Qt::MouseFocusReason);
  host_->onMonthPress(index_, positionAt(event->position().toPoint()), false);
}

void MultiPickerMonthBlock::mouseDoubleClickEvent(QMouseEvent* event) {
  host_->setFocus(Qt::MouseFocusReason);
  // The last argument marks a double click, and only the left button counts as one; others are
  // passed on as a plain press.
  host_->onMonthPress(index_, positionAt(event->position().toPoint()),
                      event->button() == Qt::LeftButton);
}

// ---- arrow buttons ----

MultiPickerArrowButton::MultiPickerArrowButton(QWidget* parent, int id) : QAbstractButton(parent), id_(id) {
  setObjectName(QStringLiteral("button%1").arg(id));
  setFocusPolicy(Qt::NoFocus);
  static const char* const kTips[] = {"Previous Month", "Next Month", "Previous Year", "Next Year"};
  // The id indexes the tips directly, so it has to lie between MP_PREV_MONTH and MP_NEXT_YEAR and
  // the texts must follow the order of the id values.
  setToolTip(QString::fromLatin1(kTips[id - MP_PREV_MONTH]));
}

void MultiPickerArrowButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  qDrawWinButton(&p, rect(), palette(), isDown(), &palette().brush(QPalette::Button));
  const int direction = id_ == MP_PREV_MONTH || id_ == MP_PREV_YEAR ? -1 : 1;
  const int count = id_ == MP_PREV_YEAR || id_ == MP_NEXT_YEAR ? 2 : 1;
  const int shift = isDown() ? 1 : 0;
  // Both corners move by the same amount, so a pressed button's arrow keeps its shape and shifts
  // one pixel right and down.
  DatePicker_Wnd::drawArrow(p, DpRect{shift, shift, width() + shift, height() + shift}, direction, count);
}

void MultiPickerArrowButton::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractButton::mouseDoubleClickEvent(event);
    return;
  }
  // Set before the signal, because buttonPushed reads isDown() and has to find the button held
  // while the press is handled.
  setDown(true);
  emit pressed();
  event->accept();
}

// ---- the shared host ----

MultiPickerWidget::MultiPickerWidget(QWidget* parent)
    : QWidget(parent),
      monthFont_(QFontDatabase::systemFont(QFontDatabase::FixedFont)),
      titleFont_(QApplication::font()) {
  setFocusPolicy(Qt::StrongFocus);
  titleFont_.setBold(true);
  for (int k = 0; k < kMaxPickerMonths; ++k) {
    // Blocks, titles and buttons are children of this widget, so Qt deletes them; the arrays only
    // refer to them.
    blocks_[static_cast<size_t>(k)] = new MultiPickerMonthBlock(this, k);
    blocks_[static_cast<size_t>(k)]->setGeometry(0, 0, 0, 0);
    QLabel* title = new QLabel(this);
    title->setObjectName(QStringLiteral("title%1").arg(k));
    title->setFont(titleFont_);
    title->setAlignment(Qt::AlignCenter);
    title->setFrameStyle(QFrame::Panel | QFrame::Raised);
    title->setGeometry(0, 0, 0, 0);
    titles_[static_cast<size_t>(k)] = title;
  }
  for (int id = MP_PREV_MONTH; id <= MP_NEXT_YEAR; ++id) {
    MultiPickerArrowButton* b = new MultiPickerArrowButton(this, id);
    b->setGeometry(0, 0, 0, 0);
    // Uses pressed rather than clicked, which would come only on release, too late for stepping
    // while the button is held.
    connect(b, &QAbstractButton::pressed, this, [this, id] { onButtonPress(id); });
    buttons_[static_cast<size_t>(id - MP_PREV_MONTH)] = b;
  }
}

MultiPickerWidget::~MultiPickerWidget() = default;

// Kept at 1 or more, like the line height, so neither can collapse the character grid.
int MultiPickerWidget::charWidth() const { return std::max(1, QFontMetrics(monthFont_).horizontalAdvance(QLatin1Char('0'))); }
int MultiPickerWidget::lineHeight() const { return std::max(1, QFontMetrics(monthFont_).height()); }

void MultiPickerWidget::measureMonthFont(int* height, int* aveWidth) {
  const QFontMetrics fm(monthFont_);
  *height = fm.height();
  *aveWidth = std::max(1, fm.averageCharWidth());
}

void MultiPickerWidget::resizeEvent(QResizeEvent* event) {
  // The core recomputes the layout from the new size and places the children through
  // layoutChanged.
  doOnSize(event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

void MultiPickerWidget::monthChanged(int k) {
  titles_[static_cast<size_t>(k)]->setText(QString::fromLatin1(month(k).title.c_str()));
  blocks_[static_cast<size_t>(k)]->update();
}

// Copies the core's rectangles to the child widgets. Every slot is visited, not just those in use,
// so a month that drops out takes over its current rectangle too.
void MultiPickerWidget::layoutChanged() {
  for (int k = 0; k < kMaxPickerMonths; ++k) {
    blocks_[static_cast<size_t>(k)]->setGeometry(toQt(month(k).rect));
    titles_[static_cast<size_t>(k)]->setGeometry(toQt(month(k).titleRect));
    titles_[static_cast<size_t>(k)]->setEnabled(month(k).titleEnabled);
  }
  for (int id = MP_PREV_MONTH; id <= MP_NEXT_YEAR; ++id) arrowButton(id)->setGeometry(toQt(buttonRect(id)));
  update();
}

void MultiPickerWidget::beep() {
  ++beeps_;
  QApplication::beep();
}

bool MultiPickerWidget::startRepeatTimer(int id, int periodMs) {
  if (timers_ != nullptr) {
    timers_->start(id, periodMs);
  } else {
    // The first start for an id creates its entry; starting it again restarts the same timer with
    // the new period.
    ownTimers_[id].start(periodMs, this);
  }
  return true;
}

void MultiPickerWidget::killRepeatTimer(int id) {
  if (timers_ != nullptr) {
    timers_->stop(id);
  } else {
    ownTimers_[id].stop();
  }
}

bool MultiPickerWidget::buttonPushed(int id) const { return arrowButton(id)->isDown(); }

void MultiPickerWidget::timerEvent(QTimerEvent* event) {
  // Events carry Qt's timer id while the core expects its own, so the map is searched by value and
  // its key is passed on.
  for (auto& [id, timer] : ownTimers_) {
    if (timer.timerId() == event->timerId()) {
      onTimer(id);
      return;
    }
  }
  QWidget::timerEvent(event);
}

void MultiPickerWidget::postSelectAtCaret(int k, bool toggle) {
  // Queued, so the selection runs after the current event has been handled. With this as context
  // object, Qt drops the call if the widget is destroyed first.
  QMetaObject::invokeMethod(this, [this, k, toggle] { selectAtCaret(k, toggle); }, Qt::QueuedConnection);
}

void MultiPickerWidget::postEscapeToParent() {
  if (parentWidget() != nullptr) {
    // postEvent takes ownership of the event, which is why it is allocated on the heap and not
    // deleted here.
    QCoreApplication::postEvent(parentWidget(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  }
}

void MultiPickerWidget::keyPressEvent(QKeyEvent* event) {
  int vk = 0;
  switch (event->key()) {
    case Qt::Key_Escape: vk = MP_VK_ESCAPE; break;
    case Qt::Key_Space: vk = MP_VK_SPACE; break;
    case Qt::Key_PageUp: vk = MP_VK_PRIOR; break;
    case Qt::Key_PageDown: vk = MP_VK_NEXT; break;
    case Qt::Key_Home: vk = MP_VK_HOME; break;
    case Qt::Key_Left: vk = MP_VK_LEFT; break;
    case Qt::Key_Up: vk = MP_VK_UP; break;
    case Qt::Key_Right: vk = MP_VK_RIGHT; break;
    case Qt::Key_Down: vk = MP_VK_DOWN; break;
    case Qt::Key_Comma: vk = MP_VK_COMMA; break;
    case Qt::Key_Period: vk = MP_VK_PERIOD; break;
    // Unmapped keys go to the base class, which lets them travel on to the parent. Mapped ones are
    // accepted whatever the core does with them.
    default: QWidget::keyPressEvent(event); return;
  }
  onKeyDown(vk);
  event->accept();
}

// ---- hosts ----

void DatePickerWnd::preNotifyDateChg() {
  // A direct call: the owner has handled the message before this returns, and it must not assume
  // the new date is in place.
  if (owner_ != nullptr) owner_->datePickerMessage(MP_DATE_CHANGING, baseId(), selectedJulian());
}

void DatePickerWnd::postNotifyDateChg() {
  // Id and day are captured now, so two quick changes report two different days even though both
  // messages arrive later. The owner is read at delivery, so one cleared in the meantime is not
  // called.
  const int id = baseId();
  const int32_t day = selectedJulian();
  QMetaObject::invokeMethod(
      this, [this, id, day] { if (owner_ != nullptr) owner_->datePickerMessage(MP_DATE_CHANGED, id, day); },
      Qt::QueuedConnection);
}

void DatePickerView::showEvent(QShowEvent* event) {
  // Hiding and showing again must not reset the picker, hence the check. Waiting for the first
  // show lets it start from the widget's size at that moment.
  if (!initialized()) initialize(width(), height(), 1, nullptr);
  QWidget::showEvent(event);
}

void registerMultiPickerViews() {
  // The names are the keys by which the factory finds these creators, so they have to match what
  // callers ask for.
  registerView("DatePickerWnd", [](QWidget* parent) -> QWidget* { return new DatePickerWnd(parent); });
  registerView("DatePickerView", [](QWidget* parent) -> QWidget* { return new DatePickerView(parent); });
}

}  // namespace vr
