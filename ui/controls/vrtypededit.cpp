/*
 * Runs line edits whose text and selection are worked out by an engine object rather than by
 * QLineEdit. A handler typically calls pull() to load the widget's text and selection into the
 * engine, lets the engine act, then calls push() to write the result back, remember the previous
 * text for undo and queue changed(). Acting on the engine without a pull() first would use stale
 * text, and leaving out push() would leave the widget behind. The subclasses own their engines and
 * add what needs a window: focus rules, menus, the calendar, the dial and address callbacks and
 * the pop-up calculator. The calculator works on its number field's engine and hands its result
 * back once, when it closes.
 */
#include "ui/controls/vrtypededit.h"

#include <QApplication>
#include <QBitmap>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPolygon>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include "core/vrdate.h"
#include "platform/vrcodepage.h"
#include "ui/controls/vrbitmap.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/controls/vrmsgbox.h"
#include "ui/controls/ctlcore/vrdatelookups.h"

namespace vr {

namespace {

// Engine positions count bytes while widget positions count UTF-16 units. The two agree as long as
// a character converts to one byte, and pull() and push() pass positions across unconverted on
// that basis.
std::string toBytes(const QString& s) { return utf8ToCp1252(s.toStdString()); }
QString fromBytes(const std::string& s) { return QString::fromStdString(cp1252ToUtf8(s)); }

// The engine's code of one typed character.
int charCode(char32_t cp) {
  unsigned char b;
  return codePointToCp1252(cp, &b) ? b : kNoByteChar;
}

// Returns 0 for keys not listed here, which sends keyPressEvent on to its Backspace,
// control-letter and text branches.
int virtualKey(int key) {
  switch (key) {
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Insert: return VK_INSERT;
    default: return 0;
  }
}

uint32_t modifiers(Qt::KeyboardModifiers m) {
  uint32_t r = 0;
  if (m & Qt::ShiftModifier) r |= KEY_SHIFT;
  if (m & Qt::ControlModifier) r |= KEY_CTRL;
  if (m & Qt::AltModifier) r |= KEY_ALT;
  return r;
}

}  // namespace

// ---- CStdLookupButton ----

namespace {
// A face with its light grey made transparent.
QPixmap masked(const QPixmap& face) {
  QPixmap p = face;
  // The mask takes out exact matches of the colour; a slightly different grey stays opaque.
  p.setMask(face.createMaskFromColor(QColor(CStdLookupButton::kMaskColor), Qt::MaskInColor));
  return p;
}
}  // namespace

CStdLookupButton::CStdLookupButton(QWidget* edit, const QPixmap& face, const QPixmap& disabledFace)
    : QToolButton(edit->parentWidget()), edit_(edit) {
  init(face, disabledFace);
}

CStdLookupButton::CStdLookupButton(QWidget* edit, uint32_t bitmapId, uint32_t disabledBitmapId)
    : QToolButton(edit->parentWidget()), edit_(edit) {
  const QPixmap face = bitmapId != 0 ? loadBitmap(bitmapId, 0, nullptr) : QPixmap();
  // The disabled face is loaded only when the face itself did, because it serves only as the
  // second of two images.
  const QPixmap disabled =
      !face.isNull() && disabledBitmapId != 0 && disabledBitmapId != bitmapId ? loadBitmap(disabledBitmapId, 0, nullptr)
                                                                             : QPixmap();
  init(face, disabled);
}

void CStdLookupButton::init(const QPixmap& face, const QPixmap& disabledFace) {
  setObjectName(QStringLiteral("lookupButton"));
  // The button is the edit's: it does not stay behind when the edit is
  // deleted on its own.
  connect(edit_.data(), &QObject::destroyed, this, [this] { editGone(); });
  // A click leaves the keyboard focus where it is, so pressing the button does not by itself run
  // the edit's focus-out handling.
  setFocusPolicy(Qt::NoFocus);
  if (!face.isNull()) {
    // A width of 0 tells calcRect that there is no face, so this has to be set before the geometry
    // is worked out below.
    bitmapWidth_ = face.width();
    images_.push_back(masked(face));
    if (!disabledFace.isNull()) images_.push_back(masked(disabledFace));
  } else {
    setArrowType(Qt::DownArrow);
  }
  setGeometry(calcRect());
  setEnabled(edit_->isEnabled());
  // An edit still hidden in its parent leaves the button hidden too; TypedLineEdit::showEvent
  // shows it later.
  if (edit_->isVisible() || edit_->parentWidget() == nullptr || !edit_->isHidden()) show();
}

void CStdLookupButton::paintEvent(QPaintEvent* ev) {
  if (images_.empty()) {
    QToolButton::paintEvent(ev);
    return;
  }
  // A push-button frame in the button's state, the face centred on it; the
  // face does not shift while the button is held down, and no focus frame.
  QPainter p(this);
  QStyleOptionButton opt;
  opt.initFrom(this);
  opt.state &= ~QStyle::State_HasFocus;
  if (isEnabled() && isDown()) opt.state |= QStyle::State_Sunken;
  else opt.state |= QStyle::State_Raised;
  style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
  // With a single image the normal face is drawn for a disabled button as well.
  const QPixmap& img = !isEnabled() && images_.size() > 1 ? images_[1] : images_[0];
  // For a face 16 wide the button is 22 wide, so x is 11 - 8 = 3, which leaves 3 pixels on both
  // sides.
  const int x = width() / 2 - img.width() / 2;
  const int y = height() / 2 - img.height() / 2;
  p.drawPixmap(x, y, img);
}

void CStdLookupButton::editGone() {
  edit_ = nullptr;
  hide();
  // Later, not at once: the edit may be deleted from this button's own
  // click.
  deleteLater();
}

QRect CStdLookupButton::calcRect() const {
  // Once the edit is gone the button keeps its place until its deferred deletion.
  if (edit_ == nullptr) return geometry();
  const QRect e = edit_->geometry();
  const int width =
      bitmapWidth_ != 0 ? bitmapWidth_ + 6 : style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // QRect::right() is the last column inside the rectangle, hence the extra 1. An edit at x 10 and
  // 100 wide has right() 109, and the button starts at 112, two clear pixels after it.
  return QRect(e.right() + 1 + 2, e.top(), width, e.height());
}

void CStdLookupButton::reposition() {
  setGeometry(calcRect());
  update();
}

void CStdLookupButton::setPassThrough(bool on) { setAttribute(Qt::WA_TransparentForMouseEvents, on); }

// ---- TypedLineEdit ----

TypedLineEdit::TypedLineEdit(EditEngine* engine, QWidget* parent) : QLineEdit(parent), engine_(engine) {
  // Subclasses such as CNumEdit pass the address of an engine member that is not constructed yet
  // at this point. This constructor may store the pointer but must not call through it; the same
  // holds for the destructor, which runs after those members are destroyed.
  setAcceptDrops(false);
}

TypedLineEdit::~TypedLineEdit() {
  // Gone at once from the screen; the button also follows the edit's
  // destroyed signal, which comes too late for that.
  if (button_ != nullptr) button_->hide();
}

void TypedLineEdit::makeButton(const QPixmap& face, const QPixmap& disabledFace) {
  // The button is a sibling of the edit, so an edit without a parent gets none. Code that uses
  // button_ has to allow for null.
  if (button_ != nullptr || parentWidget() == nullptr) return;
  button_ = new CStdLookupButton(this, face, disabledFace);
  // lookup() is resolved when the click comes, so the subclass's override runs although the
  // connection is made during construction.
  connect(button_, &QToolButton::clicked, this, [this] { lookup(); });
}

// Passes the selection as an ordered start and end, or the caret twice when nothing is selected:
// "cd" selected in "abcd" gives 2 and 4. Which end the caret was on is not kept.
void TypedLineEdit::pull() {
  const std::string t = toBytes(text());
  int s = cursorPosition(), e = s;
  if (hasSelectedText()) {
    s = selectionStart();
    e = s + static_cast<int>(selectedText().size());
  }
  engine_->assign(t, s, e);
}

void TypedLineEdit::push() {
  const std::string& t = engine_->text();
  // The text shown before becomes the undo text only when the text really changed, so a push that
  // just moves the caret leaves undo alone.
  if (t != shown_) {
    undoText_ = shown_;
    shown_ = t;
  }
  // The selection is set after this because QLineEdit::setText moves the caret and drops the
  // selection.
  if (toBytes(text()) != t) QLineEdit::setText(fromBytes(t));
  const int s = engine_->selStart(), e = engine_->selEnd();
  if (s == e)
    setCursorPosition(s);
  else
    setSelection(s, e - s);
  // One queued signal covers however many changes the engine counted. Being queued, it reaches its
  // listeners after the current handler has returned.
  if (engine_->takeChanges() > 0) QMetaObject::invokeMethod(this, &TypedLineEdit::changed, Qt::QueuedConnection);
}

void TypedLineEdit::setWindowText(const std::string& t) {
  engine_->setWindowText(t);
  shown_ = engine_->text();
  QLineEdit::setText(fromBytes(shown_));
  setCursorPosition(0);
  // The count is taken and dropped so that the next push() does not report a text set from code as
  // the user's edit.
  engine_->takeChanges();
}

std::string TypedLineEdit::plainText() const {
  // Although const, this overwrites the engine's text and selection. The engine's selection is
  // therefore 0, 0 afterwards, until the next pull().
  engine_->assign(toBytes(text()), 0, 0);
  return engine_->windowText();
}

// Codes below 32, Backspace included, and characters without a byte change the text only if the
// engine itself acts on them; the default typing below leaves them out.
void TypedLineEdit::feedChar(int c) {
  pull();
  // What the engine leaves to the edit control: a printable character is
  // typed over the selection.
  if (engine_->onChar(c) == KeyResult::Default && c >= 32 && c < kNoByteChar && !isReadOnly())
    engine_->typeDefault(c);
  push();
}

void TypedLineEdit::keyPressEvent(QKeyEvent* ev) {
  const uint32_t mods = modifiers(ev->modifiers());
  const int key = ev->key();
  if ((mods & KEY_ALT) && (key == Qt::Key_Down || key == Qt::Key_Up) && button_ != nullptr) {
    // The key is used up even when the button is disabled, so Alt+Down and Alt+Up do not move the
    // caret instead.
    if (button_->isEnabled()) lookup();
    return;
  }
  if (const int vk = virtualKey(key)) {
    pull();
    const KeyResult r = engine_->onKeyDown(vk, mods);
    push();
    // The engine has the first say. Default handling follows push(), so it starts from the text
    // and selection the engine left.
    if (r == KeyResult::Handled) return;
    if (vk == VK_DELETE && (mods & KEY_SHIFT)) {
      cutText();
      return;
    }
    // Without a selection the base clearSelectionText does nothing, so deleting the character
    // after the caret is up to the engine's onKeyDown.
    if (vk == VK_DELETE) {
      clearSelectionText();
      return;
    }
    QLineEdit::keyPressEvent(ev);
    return;
  }
  if (key == Qt::Key_Backspace) {
    feedChar(VK_BACK);
    return;
  }
  // These keys skip the engine. QLineEdit leaves Escape unaccepted, which lets it travel on to the
  // parent; the calculator depends on that to be cancelled from its entry line.
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
      key == Qt::Key_Escape) {
    QLineEdit::keyPressEvent(ev);
    return;
  }
  // Letters map to the control codes 1 to 26, so Ctrl+C is 3 and Ctrl+V is 22. Letters with no
  // case below do nothing and are not passed on to the parent.
  if ((mods & KEY_CTRL) && key >= Qt::Key_A && key <= Qt::Key_Z) {
    // The control character goes through the edit's filter first, as the
    // system's edit control would see it.
    const int code = key - Qt::Key_A + 1;
    pull();
    const KeyResult r = engine_->onChar(code);
    push();
    if (r == KeyResult::Handled) return;
    switch (key) {
      case Qt::Key_C: copyText(); break;
      case Qt::Key_V: pasteText(toBytes(QApplication::clipboard()->text())); break;
      case Qt::Key_X: cutText(); break;
      case Qt::Key_Z: undoEdit(); break;
      case Qt::Key_A: selectAll(); break;
      default: break;
    }
    return;
  }
  const QString t = ev->text();
  if (t.isEmpty() || (mods & (KEY_CTRL | KEY_ALT))) {
    QLineEdit::keyPressEvent(ev);
    return;
  }
  // One key event can carry several characters. They are fed singly, with a pull and push around
  // each, so the engine sees the result of the one before. Going through UCS-4 keeps a surrogate
  // pair as one character.
  for (char32_t cp : t.toUcs4()) feedChar(charCode(cp));
}

void TypedLineEdit::inputMethodEvent(QInputMethodEvent* ev) {
  // Only committed text is used. The base handler is not called, since it would insert the text
  // itself and bypass the engine.
  for (char32_t cp : ev->commitString().toUcs4()) feedChar(charCode(cp));
  ev->accept();
}

void TypedLineEdit::pasteText(const std::string& clip) {
  if (isReadOnly()) return;
  pull();
  std::string t = engine_->text();
  const int s = engine_->selStart();
  t.replace(size_t(s), size_t(engine_->selEnd() - s), clip);
  // The caret ends up after the pasted text: "XYZ" over positions 1 to 3 of "abcd" gives "aXYZd"
  // with the caret at 4.
  engine_->assign(t, s + static_cast<int>(clip.size()), s + static_cast<int>(clip.size()));
  push();
  // Sent whatever push() found, so pasting text identical to the selection still signals a change.
  QMetaObject::invokeMethod(this, &TypedLineEdit::changed, Qt::QueuedConnection);
}

void TypedLineEdit::clearSelectionText() {
  if (isReadOnly() || !hasSelectedText()) return;
  pull();
  std::string t = engine_->text();
  const int s = engine_->selStart();
  t.erase(size_t(s), size_t(engine_->selEnd() - s));
  engine_->assign(t, s, s);
  push();
  QMetaObject::invokeMethod(this, &TypedLineEdit::changed, Qt::QueuedConnection);
}

// There is one level of undo, and a second undo is a redo. With "123" shown and "12" as undo text,
// push() shows "12" and keeps "123" for the next call.
void TypedLineEdit::undoEdit() {
  if (isReadOnly()) return;
  engine_->assign(undoText_, 0, 0);
  push();
  QMetaObject::invokeMethod(this, &TypedLineEdit::changed, Qt::QueuedConnection);
}

void TypedLineEdit::copyText() {
  // Text hidden by a password echo mode is not put on the clipboard.
  if (hasSelectedText() && echoMode() == QLineEdit::Normal) QApplication::clipboard()->setText(selectedText());
}

void TypedLineEdit::cutText() {
  if (isReadOnly() || !hasSelectedText()) return;
  copyText();
  // This is a virtual call, so a number field removes the selection by its own engine's rule.
  clearSelectionText();
}

// The enabled states are those at the moment the menu is built, which contextMenuEvent does anew
// for every opening. The clipboard is read later, when Paste is chosen.
void TypedLineEdit::fillMenu(QMenu* menu) {
  menu->addAction(QStringLiteral("&Undo"), this, [this] { undoEdit(); })->setEnabled(!isReadOnly());
  menu->addSeparator();
  menu->addAction(QStringLiteral("Cu&t"), this, [this] { cutText(); })->setEnabled(hasSelectedText() && !isReadOnly());
  menu->addAction(QStringLiteral("&Copy"), this, [this] { copyText(); })->setEnabled(hasSelectedText());
  menu->addAction(QStringLiteral("&Paste"), this, [this] {
    pasteText(toBytes(QApplication::clipboard()->text()));
  })->setEnabled(!isReadOnly());
  menu->addAction(QStringLiteral("&Delete"), this, [this] { clearSelectionText(); })
      ->setEnabled(hasSelectedText() && !isReadOnly());
  menu->addSeparator();
  menu->addAction(QStringLiteral("Select &All"), this, [this] { selectAll(); });
}

void TypedLineEdit::contextMenuEvent(QContextMenuEvent* ev) {
  QMenu menu(this);
  fillMenu(&menu);
  QPoint at = ev->globalPos();
  if (ev->reason() == QContextMenuEvent::Keyboard) at = mapToGlobal(rect().center());
  setFocus();
  menu.exec(at);
}

void TypedLineEdit::dragEnterEvent(QDragEnterEvent* ev) { ev->ignore(); }
void TypedLineEdit::dragMoveEvent(QDragMoveEvent* ev) { ev->ignore(); }
void TypedLineEdit::dropEvent(QDropEvent* ev) { ev->ignore(); }

bool TypedLineEdit::event(QEvent* ev) {
  // Ctrl+V, Ctrl+X and Ctrl+Z reach keyPressEvent instead of the line
  // edit's own shortcuts.
  if (ev->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(ev);
    // Accepting the override claims the whole Ctrl combination, so a window shortcut such as
    // Ctrl+S does not fire while the edit has the focus.
    if (k->modifiers() & Qt::ControlModifier) {
      ev->accept();
      return true;
    }
  }
  return QLineEdit::event(ev);
}

void TypedLineEdit::changeEvent(QEvent* ev) {
  if (ev->type() == QEvent::EnabledChange && button_ != nullptr) button_->setEnabled(isEnabled());
  QLineEdit::changeEvent(ev);
}

void TypedLineEdit::moveEvent(QMoveEvent* ev) {
  QLineEdit::moveEvent(ev);
  if (button_ != nullptr) button_->reposition();
}

void TypedLineEdit::resizeEvent(QResizeEvent* ev) {
  QLineEdit::resizeEvent(ev);
  if (button_ != nullptr) button_->reposition();
}

void TypedLineEdit::showEvent(QShowEvent* ev) {
  QLineEdit::showEvent(ev);
  if (button_ != nullptr) button_->show();
}

void TypedLineEdit::hideEvent(QHideEvent* ev) {
  QLineEdit::hideEvent(ev);
  // Minimising the window sends hide events while isVisible() stays true; the button is then left
  // alone and disappears with the window.
  if (button_ != nullptr && !isVisible()) button_->hide();
}

// ---- CNumEdit ----

CNumEdit::CNumEdit(QWidget* parent) : TypedLineEdit(&num_, parent) {
  setAlignment(Qt::AlignRight);
  num_.openCalculator = [this](char op) { openCalculator(op); };
}

void CNumEdit::setValue(double v) {
  num_.setValue(v);
  // Going through setWindowText brings the widget and the remembered text into line with the
  // engine, without a changed() signal.
  setWindowText(num_.text());
}

void CNumEdit::pasteText(const std::string& clip) {
  if (isReadOnly()) return;
  pull();
  // The engine decides what the clip does to the number. Unlike the base version, changed()
  // follows only if push() finds that the engine counted a change.
  num_.paste(clip);
  push();
}

void CNumEdit::clearSelectionText() {
  pull();
  num_.clearSelection();
  push();
}

void CNumEdit::undoEdit() {
  pull();
  // The earlier text goes in through the engine's setWindowText rather than assign, so it is
  // treated like a text set from outside.
  num_.setWindowText(undoText_);
  num_.setSel(0, 0);
  push();
  QMetaObject::invokeMethod(this, &TypedLineEdit::changed, Qt::QueuedConnection);
}

void CNumEdit::openCalculator(char op) {
  // One calculator at a time. The pointer turns null when the popup deletes itself, and a new one
  // can then open.
  if (calc_ != nullptr) return;
  // The calculator is built on this field's engine, so the engine has to hold the current text
  // first.
  pull();
  calc_ = new CNumCalc(this, op);
  calc_->show();
  calc_->entryLine()->setFocus();
}

// ---- calculator ----

CalcEditCtrl::CalcEditCtrl(NumCalcCore* core, QWidget* parent) : TypedLineEdit(&core->entry(), parent), core_(core) {
  setFrame(false);
  setAlignment(Qt::AlignRight);
  setWindowText(core->entry().text());
  core->entry().assign(core->entry().text(), 0, -1);
  // setWindowText left the caret at 0; this carries the selection assigned above to the widget.
  push();
}

void CalcEditCtrl::keyPressEvent(QKeyEvent* ev) {
  const QString t = ev->text();
  // Operator keys go to the calculator core instead of being typed into the number. Other keys,
  // digits included, take the normal path.
  if (t.size() == 1 && QStringLiteral("+-*/=mM").contains(t[0]) && !(ev->modifiers() & Qt::ControlModifier)) {
    pull();
    core_->entryChar(t[0].toLatin1());
    push();
    // A calculator step can change the number of tape rows, so the popup is laid out again.
    if (auto* calc = qobject_cast<CNumCalc*>(parentWidget())) calc->resizeWindow();
    return;
  }
  TypedLineEdit::keyPressEvent(ev);
}

CNumCalc::CNumCalc(CNumEdit* source, char op)
    : QWidget(source, Qt::Popup | Qt::FramelessWindowHint), source_(source), core_(&source->num(), op) {
  setObjectName(QStringLiteral("numCalc"));
  // close() is therefore enough to free the popup, which must be allocated with new.
  setAttribute(Qt::WA_DeleteOnClose);
  core_.warn = [this](const std::string& t, const std::string& c) { warn(t, c); };
  entry_ = new CalcEditCtrl(&core_, this);
  entry_->setObjectName(QStringLiteral("calcEntry"));
  // Needs entry_, which it positions, so it comes last.
  resizeWindow();
}

void CNumCalc::warn(const std::string& text, const std::string& caption) {
  // The message box takes the activation away from the popup. Without this flag that would count
  // as leaving the calculator and would write the result back and close it.
  modal_ = true;
  MsgBox(text, MB_OK, caption);
  modal_ = false;
}

void CNumCalc::resizeWindow() {
  const QRect r(source_->mapToGlobal(QPoint(0, 0)), source_->size());
  // The right and bottom edges passed here lie one past the last pixel. A field at x 100 and 80
  // wide gives 180, where QRect::right() would say 179.
  const NumCalcCore::Rect w = core_.windowRect({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
  setGeometry(w.left, w.top, w.width(), w.height());
  const NumCalcCore::Rect e = NumCalcCore::entryRect(w);
  entry_->setGeometry(e.left, e.top, e.width(), e.height());
  // The torn edge depends on the popup's place and width, so it is dropped here and rebuilt by the
  // next paintEvent.
  edge_ = QPixmap();
  refreshTape();
  update();
}

void CNumCalc::refreshTape() {
  const auto& rows = core_.rows();
  // Labels are created as rows appear and reused on later calls, so values_ and ops_ stay the same
  // length, indexed like the rows.
  while (values_.size() < rows.size()) {
    values_.push_back(new QLabel(this));
    values_.back()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ops_.push_back(new QLabel(this));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    // Row 1 has its value at y 2 and its operator at y 17, which is where the value of row 2 goes.
    // An operator thus stands beside the number that follows it.
    values_[i]->setGeometry(15, 15 * row - 15 + 2, width() - 20, 15);
    ops_[i]->setGeometry(5, 15 * row + 2, 10, 15);
    values_[i]->setText(fromBytes(rows[i].text));
    ops_[i]->setText(rows[i].op != 0 ? QString(QChar(rows[i].op)) : QString());
    // A child made after its parent is on screen stays hidden until it is shown explicitly.
    values_[i]->show();
    ops_[i]->show();
  }
}

void CNumCalc::keyPressEvent(QKeyEvent* ev) {
  if (ev->key() == Qt::Key_Escape) {
    // Set before close(), because closing hides the window and hideEvent would otherwise write the
    // result back.
    done_ = true;
    core_.cancel();
    close();
    return;
  }
  if (ev->key() == Qt::Key_F1) {
    // As in warn(): the help window may take the activation without ending the calculation.
    modal_ = true;
    DisplayHelpTopic(source_->window(), kHelpTopic, HELP_CONTEXT, nullptr, false);
    modal_ = false;
    return;
  }
  QWidget::keyPressEvent(ev);
}

void CNumCalc::finishAndClose() {
  // Deactivation and hiding can both lead here for the same closing, and close() below hides the
  // window again. done_ lets the result be written once.
  if (done_ || modal_) return;
  done_ = true;
  core_.finish();
  source_->setWindowText(source_->num().text());
  // setWindowText does not signal, so the change is announced by hand.
  QMetaObject::invokeMethod(source_, &TypedLineEdit::changed, Qt::QueuedConnection);
  close();
}

void CNumCalc::hideEvent(QHideEvent* ev) {
  // A popup hides when the user clicks elsewhere: that is the loss of
  // activation that writes the result back.
  QWidget::hideEvent(ev);
  if (!done_ && !modal_) finishAndClose();
}

bool CNumCalc::event(QEvent* ev) {
  if (ev->type() == QEvent::WindowDeactivate) finishAndClose();
  return QWidget::event(ev);
}

void CNumCalc::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The strip is built once per layout and kept, so ordinary repaints do not grab the owner's
  // pixels again.
  if (edge_.isNull() && source_->window() != nullptr) {
    // The torn top edge: the owner's pixels under a 6-pixel strip with the
    // paper's zig-zag drawn over them.
    QWidget* owner = source_->window();
    const QPoint topLeft = owner->mapFromGlobal(mapToGlobal(QPoint(0, 0)));
    edge_ = owner->grab(QRect(topLeft, QSize(width(), 6)));
    // If the grab has another size, it is drawn onto a strip of the full width filled with the
    // window colour, so edge_ covers the whole top.
    if (edge_.size() != QSize(width(), 6)) {
      QPixmap full(width(), 6);
      full.fill(palette().window().color());
      QPainter fp(&full);
      fp.drawPixmap(0, 0, edge_);
      edge_ = full;
    }
    QPainter ep(&edge_);
    QPolygon poly;
    for (const auto& [x, y] : NumCalcCore::tornEdge(width())) poly << QPoint(x, y);
    ep.setBrush(Qt::white);
    ep.drawPolygon(poly);
  }
  p.fillRect(rect(), Qt::white);
  p.setPen(Qt::black);
  // A one-pixel outline is drawn one pixel beyond the rectangle's width and height; without the
  // adjustment the right and bottom lines would fall outside the window.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.drawLine(5, height() - 5, width() - 5, height() - 5);
  // Drawn last, or the white fill and the frame's top line would cover it.
  if (!edge_.isNull()) p.drawPixmap(0, 0, edge_);
}

// ---- CDateEdit ----

CDateEdit::CDateEdit(QWidget* parent) : TypedLineEdit(&date_, parent) {
  date_.lookupClick = [this] { lookup(); };
  setWindowText(date_.blankText);
  makeButton();
  // The button needs a calendar provider as well as an enabled edit. keyPressEvent repeats this
  // test, so a provider that arrives later is noticed at the next key.
  if (button_ != nullptr) button_->setEnabled(isEnabled() && dateLookups() != nullptr);
}

void CDateEdit::setWeekdayLabel(QLabel* label) {
  weekday_ = label;
  date_.weekdayLabel = [this](const std::string& name) {
    // The label is looked up when the engine reports a name, so replacing or deleting it later is
    // allowed for.
    if (weekday_ != nullptr) weekday_->setText(QString::fromStdString(name));
  };
}

void CDateEdit::setValue(int32_t julian) {
  date_.setValue(julian);
  setWindowText(date_.text());
}

bool CDateEdit::validate(std::string* message) {
  pull();
  const bool ok = date_.validate(message);
  // Pushed whether or not the date is valid, so the widget shows the text as validation left it.
  push();
  return ok;
}

void CDateEdit::keyPressEvent(QKeyEvent* ev) {
  TypedLineEdit::keyPressEvent(ev);
  if (button_ != nullptr) button_->setEnabled(isEnabled() && dateLookups() != nullptr);
}

void CDateEdit::focusInEvent(QFocusEvent* ev) {
  TypedLineEdit::focusInEvent(ev);
  pull();
  const bool advance = date_.onSetFocus();
  push();
  // The move to the next field waits for the event loop, so that it does not start inside the
  // focus change still being handled.
  if (advance) QTimer::singleShot(0, this, [this] { focusNextChild(); });
}

void CDateEdit::focusOutEvent(QFocusEvent* ev) {
  pull();
  // Runs before the base handler, which can emit editingFinished; its listeners then see the text
  // as the engine left it.
  date_.onKillFocus();
  push();
  TypedLineEdit::focusOutEvent(ev);
}

void CDateEdit::mousePressEvent(QMouseEvent* ev) {
  pull();
  // The base handler moves the caret, so the selection from before the click is saved first. On
  // release the engine gets it beside the new one and can compare the two.
  prevStart_ = date_.selStart();
  prevEnd_ = date_.selEnd();
  TypedLineEdit::mousePressEvent(ev);
}

void CDateEdit::mouseReleaseEvent(QMouseEvent* ev) {
  TypedLineEdit::mouseReleaseEvent(ev);
  pull();
  date_.afterClick(prevStart_, prevEnd_);
  push();
}

// Replaces the standard menu: the entries come from kDateMenu, and choosing one does what its
// quick key does.
void CDateEdit::fillMenu(QMenu* menu) {
  for (const DateMenuItem& item : kDateMenu) {
    const char key = item.quickKey;
    QAction* a = menu->addAction(QString::fromLatin1(item.text), this, [this, key] {
      pull();
      date_.processQuickKey(key);
      push();
    });
    a->setData(item.command);
  }
}

void CDateEdit::lookup() {
  DateLookups* lookups = dateLookups();
  if (lookups == nullptr || button_ == nullptr || !button_->isEnabled()) return;
  setFocus();
  pull();
  // An invalid date, or a value below 1, becomes 0, and the calendar then opens at today's date.
  const int32_t start = date_.validate(nullptr) ? (date_.dateValue >= 1 ? date_.dateValue : 0) : 0;
  DateObject today;
  today.setToCurrent();
  const std::optional<int32_t> picked = lookups->runCalendar(start >= 1 ? start : today.value(), this);
  if (picked) {
    // Set before the focus returns to the edit, because focusInEvent asks the engine whether to
    // move on to the next field.
    date_.advanceAfterPick = true;
    // The engine's setValue is used with push(), not CDateEdit::setValue, so the picked date
    // counts as an edit: the old text is kept for undo.
    date_.setValue(*picked);
    date_.setSel(0, 0);
    push();
    QMetaObject::invokeMethod(this, &TypedLineEdit::changed, Qt::QueuedConnection);
  } else {
    // Even a cancelled calendar needs this, since the validation above ran on the engine's text.
    push();
  }
  setFocus();
}

// ---- time, duration, simple edits ----

CTimeEdit::CTimeEdit(QWidget* parent) : TypedLineEdit(&time_, parent) {}

// Selects the whole time; the base handler would select just the word under the mouse.
void CTimeEdit::mouseDoubleClickEvent(QMouseEvent*) { selectAll(); }

CTimeSpanEdit::CTimeSpanEdit(QWidget* parent) : TypedLineEdit(&span_, parent) {}

CBoolEdit::CBoolEdit(QWidget* parent) : TypedLineEdit(&bool_, parent) {}

CCharEdit::CCharEdit(QWidget* parent) : TypedLineEdit(&char_, parent) {}

CStrEdit::CStrEdit(QWidget* parent) : TypedLineEdit(&str_, parent) {}

PhoneEdit::PhoneEdit(QWidget* parent) : TypedLineEdit(&phone_, parent) {
  makeButton();
  // No telephony service exists in this program: the dial button stays off.
  if (button_ != nullptr) button_->setEnabled(phoneDialEnabled(isEnabled()));
}

void PhoneEdit::changeEvent(QEvent* ev) {
  TypedLineEdit::changeEvent(ev);
  // The base handler has just given the button the edit's own state, so this has to come after it.
  if (ev->type() == QEvent::EnabledChange && button_ != nullptr)
    button_->setEnabled(phoneDialEnabled(isEnabled()));
}

void PhoneEdit::fillMenu(QMenu* menu) {
  for (const PhoneMenuItem& item : kPhoneMenu) {
    if (item.command == 0) {
      menu->addSeparator();
      continue;
    }
    const int command = item.command;
    QAction* a = menu->addAction(QString::fromLatin1(item.text), this, [this, command] {
      switch (command) {
        case 57635: cutText(); break;
        case 57634: copyText(); break;
        case 57637: pasteText(toBytes(QApplication::clipboard()->text())); break;
        case 57642: selectAll(); break;
        // Commands other than the four handled here go to routeMenuCommand with this edit's
        // control id.
        default: routeMenuCommand(command, engine_->controlId()); break;
      }
    });
    a->setData(command);
  }
}

void PhoneEdit::lookup() {
  setFocus();
  // The callback gets the text as displayed, not the engine's plain form. With no callback set,
  // the button just moves the focus to the field.
  if (dial) dial(toBytes(text()));
}

EmailEdit::EmailEdit(QWidget* parent) : TypedLineEdit(&email_, parent) { makeButton(); }

void EmailEdit::lookup() {
  setFocus();
  if (address) address(toBytes(text()));
}

// ---- GenericLookupEdit ----

GenericLookupEdit::GenericLookupEdit(QWidget* parent) : TypedLineEdit(&plain_, parent) { makeButton(); }

int GenericLookupEdit::doCustomClick() {
  // Only the direct parent is asked. If the edit sits in a container that is not a
  // GenericLookupHost, the answer is 0, the same as nothing found.
  auto* host = dynamic_cast<GenericLookupHost*>(parentWidget());
  return host != nullptr ? host->onGenericLookup(button_) : 0;
}

void GenericLookupEdit::doClick() {
  const int found = doCustomClick();
  setFocus();
  // The focus first comes back here and moves on in a later event-loop turn; when nothing was
  // found it stays on this field.
  if (found != 0 && advanceAfterLookup) QTimer::singleShot(0, this, [this] { focusNextChild(); });
}

}  // namespace vr
