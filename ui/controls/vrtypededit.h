// The typed edits on Qt. Each is a QLineEdit that builds every keystroke
// through its engine (ui/controls/ctlcore): it takes key presses and
// input-method commits itself, refuses drops, runs paste, cut, clear and
// undo through its own handlers and menu, and emits a queued changed()
// (EN_CHANGE) after each change the engine made. Engines see Windows-1252
// bytes; a character without one counts as above 126.
//
// The lookup button (CStdLookupButton) is a sibling QToolButton that the
// edit keeps beside itself: moved, resized, shown, hidden, enabled and
// disabled with it, never a tab stop.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls/ctlcore/vrdateedit.h"
#include "ui/controls/ctlcore/vrnumedit.h"
#include "ui/controls/ctlcore/vrsimpleedit.h"
#include "ui/controls/ctlcore/vrtimeedit.h"

class QLabel;
class QMenu;

namespace vr {

// ---- the lookup button ----

class CStdLookupButton : public QToolButton {
  Q_OBJECT

 public:
  static constexpr int kControlId = 117;
  // Light grey on a face bitmap is transparent.
  static constexpr QRgb kMaskColor = 0xFFC0C0C0;
  // Made beside edit (which must have its parent already). Without a face
  // the button shows a down arrow and is as wide as a vertical scroll bar;
  // with one, a push button as wide as the face + 6 with the face centred,
  // the disabled face (when not null) while disabled.
  explicit CStdLookupButton(QWidget* edit, const QPixmap& face = QPixmap(),
                            const QPixmap& disabledFace = QPixmap());
  // The same with the faces from the program's bitmap resources (0: none);
  // a disabled id equal to the face's adds no second image, and a face
  // that cannot be loaded leaves the arrow.
  CStdLookupButton(QWidget* edit, uint32_t bitmapId, uint32_t disabledBitmapId);
  // Left = edit's right + 2, same top and height; width = bitmap + 6, or
  // the scroll bar's width. In the parent's coordinates.
  QRect calcRect() const;
  // The images of the face: 0 (arrow), 1 (face) or 2 (face and disabled).
  int imageCount() const { return static_cast<int>(images_.size()); }
  void reposition();
  // The edit the button serves; null once the edit is gone.
  QWidget* editWindow() const { return edit_; }
  // Mouse input passes to the window beneath while set.
  void setPassThrough(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void init(const QPixmap& face, const QPixmap& disabledFace);
  // The edit is going: the button leaves with it.
  void editGone();

  QPointer<QWidget> edit_;
  int bitmapWidth_ = 0;
  std::vector<QPixmap> images_;  // face, then the disabled face; masked
};

// ---- the typed edit base ----

class TypedLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  TypedLineEdit(EditEngine* engine, QWidget* parent);
  ~TypedLineEdit() override;

  // WM_SETTEXT: the engine's form (reformatted where the edit does so).
  void setWindowText(const std::string& text);
  // WM_GETTEXT: the engine's plain form.
  std::string plainText() const;
  EditEngine* engine() const { return engine_; }
  // The lookup button beside the edit, or null. Owned by the parent.
  CStdLookupButton* lookupButton() const { return button_.data(); }

 signals:
  // Posted (queued) after each change the edit made itself.
  void changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

  // The clipboard and undo handlers; the engine's rules apply.
  virtual void pasteText(const std::string& clip);
  virtual void clearSelectionText();
  virtual void undoEdit();
  void cutText();
  void copyText();
  // The edit's own context menu; the default has Undo, Cut, Copy, Paste,
  // Delete and Select All.
  virtual void fillMenu(QMenu* menu);
  // Alt+Down / Alt+Up and the button: the edit's lookup. Nothing here.
  virtual void lookup() {}

  void makeButton(const QPixmap& face = QPixmap(), const QPixmap& disabledFace = QPixmap());
  // Engine state from the widget, and back (with the queued changed()).
  void pull();
  void push();
  // One typed character through the engine.
  void feedChar(int c);

  EditEngine* engine_;
  // Removed with the edit; null when there is none or it was deleted.
  QPointer<CStdLookupButton> button_;
  std::string undoText_;

 private:
  std::string shown_;  // the text as last pushed
};

// ---- the edits ----

class CNumCalc;

class CNumEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit CNumEdit(QWidget* parent = nullptr);
  NumEditEngine& num() { return num_; }
  // The pop-up calculator while it is open.
  CNumCalc* calculator() const { return calc_.data(); }
  void setValue(double v);
  double getDblValue() const { return num_.getDblValue(); }

 protected:
  void pasteText(const std::string& clip) override;
  void clearSelectionText() override;
  void undoEdit() override;

 private:
  void openCalculator(char op);
  NumEditEngine num_;
  QPointer<CNumCalc> calc_;
};

// The calculator's entry line: operator keys are calculator steps.
class CalcEditCtrl : public TypedLineEdit {
  Q_OBJECT

 public:
  CalcEditCtrl(NumCalcCore* core, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  NumCalcCore* core_;
};

// The pop-up calculator: a frameless popup over its field with a paper tape;
// it writes its result back when it loses activation (a click elsewhere),
// unless its own box or help is up; Esc discards it. It deletes itself.
class CNumCalc : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHelpTopic = 132210;
  CNumCalc(CNumEdit* source, char op);
  NumCalcCore& core() { return core_; }
  CalcEditCtrl* entryLine() const { return entry_; }
  // Lays the window out for the rows in use.
  void resizeWindow();
  // Activation lost: the result goes to the field, the window closes.
  void finishAndClose();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void refreshTape();
  void warn(const std::string& text, const std::string& caption);
  CNumEdit* source_;
  NumCalcCore core_;
  CalcEditCtrl* entry_ = nullptr;
  std::vector<QLabel*> values_;
  std::vector<QLabel*> ops_;
  QPixmap edge_;
  bool modal_ = false;
  bool done_ = false;
};

class CDateEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit CDateEdit(QWidget* parent = nullptr);
  DateEditEngine& date() { return date_; }
  // The weekday label (not owned), or null.
  void setWeekdayLabel(QLabel* label);
  void setValue(int32_t julian);
  bool validate(std::string* message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void fillMenu(QMenu* menu) override;
  void lookup() override;

 private:
  DateEditEngine date_;
  QPointer<QLabel> weekday_;
  int prevStart_ = 0, prevEnd_ = 0;
};

class CTimeEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit CTimeEdit(QWidget* parent = nullptr);
  TimeEditEngine& time() { return time_; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  TimeEditEngine time_;
};

class CTimeSpanEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit CTimeSpanEdit(QWidget* parent = nullptr);
  TimeSpanEditEngine& span() { return span_; }

 private:
  TimeSpanEditEngine span_;
};

class CBoolEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit CBoolEdit(QWidget* parent = nullptr);
  BoolEditEngine& boolean() { return bool_; }

 private:
  BoolEditEngine bool_;
};

class CCharEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit CCharEdit(QWidget* parent = nullptr);
  CharEditEngine& character() { return char_; }

 private:
  CharEditEngine char_;
};

class CStrEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit CStrEdit(QWidget* parent = nullptr);

 private:
  FilteredEditEngine str_{SimpleKind::Str};
};

// Phone and e-mail fields with their buttons; the action is the host's.
class PhoneEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit PhoneEdit(QWidget* parent = nullptr);
  std::function<void(const std::string& number)> dial;

 protected:
  void changeEvent(QEvent* event) override;
  void fillMenu(QMenu* menu) override;
  void lookup() override;

 private:
  FilteredEditEngine phone_{SimpleKind::Phone};
};

class EmailEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit EmailEdit(QWidget* parent = nullptr);
  std::function<void(const std::string& address)> address;

 protected:
  void lookup() override;

 private:
  FilteredEditEngine email_{SimpleKind::Email};
};

// ---- lookup edits ----

// The parent of a GenericLookupEdit answers its lookups (the stand-in of
// WM_USER + 252): non-zero when a value was looked up.
class GenericLookupHost {
 public:
  virtual ~GenericLookupHost() = default;
  virtual int onGenericLookup(QWidget* button) = 0;
};

class GenericLookupEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit GenericLookupEdit(QWidget* parent);
  bool advanceAfterLookup = false;
  void doClick();
  // The lookup itself; the parent's answer here. Subclasses replace it.
  virtual int doCustomClick();

 protected:
  void lookup() override { doClick(); }

 private:
  EditEngine plain_;
};

}  // namespace vr
