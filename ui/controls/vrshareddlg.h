// The lookup edits that carry a folder, a reminder offset or a preset date
// range, and the small shared dialogs: progress with an abort button, the
// start-time countdown, the newsletter reminder, a dialog base with its own
// help topic, the folder chooser, the expression pickers and the spelling
// options' handlers.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPixmap>
#include <QRadioButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "core/vrdate.h"
#include "ui/controls/ctlcore/vrdirlist.h"
#include "ui/controls/ctlcore/vrshared.h"
#include "ui/controls/vrtypededit.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace vr {

// A folder field with its button: the button opens the folder chooser
// (CGetDirectory), or the desktop's folder browser
// (QFileDialog::getExistingDirectory) with useShellBrowser.
class CDirEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit CDirEdit(QWidget* parent);
  DirFieldRules rules;
  std::string validChars;  // characters the user may type; empty: any below 127
  bool useShellBrowser = false;
  std::string lastValid;
  // Validates (and rewrites) the text; message gets a refusal's reason.
  bool validate(std::string* message);
  // The chooser the button runs (tests replace it): the picked folder or "".
  std::function<std::string(const std::string& start)> chooseFolder;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void lookup() override;

 private:
  class Filter;
  std::unique_ptr<EditEngine> filter_;
  bool picked_ = false;
};

// The reminder offset field with its calendar button.
class ReminderDateEdit : public TypedLineEdit {
  Q_OBJECT

 public:
  explicit ReminderDateEdit(QWidget* parent);
  ReminderDateCore core;
  bool advanceAfterLookup = false;
  int validate();
  void setValue(int32_t date);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void lookup() override;

 private:
  EditEngine plain_;
  bool lookedUp_ = false;
};

// A combo box of preset date ranges that fills a from-date and a to-date
// edit. Each item's data is a range kind (0 to 17).
class DateRangeCB : public QComboBox {
  Q_OBJECT

 public:
  DateRangeCB(CDateEdit* from, CDateEdit* to, QWidget* parent);
  // The combo that follows this one's selection (this one by default).
  DateRangeCB* rangeTarget = this;
  DateRange range;
  void onSelectionChange();
  void refresh();

 private:
  CDateEdit* from_;
  CDateEdit* to_;
};

// A dialog with its own help topic (F1, and the help command).
class PowerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PowerDialog(QWidget* parent = nullptr) : QDialog(parent) {}
  // The help context id; below 1 means none.
  virtual int32_t helpContextId() const { return 0; }
  // True when the dialog showed its topic.
  bool OnCommandHelp();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A progress dialog with an abort button (id 1146); the host polls
// abortRequested. Closing requests the abort only while the button is
// enabled, and never closes the dialog.
class CProgressDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CProgressDlg(const QString& title, QWidget* parent = nullptr);
  bool abortRequested = false;
  QPushButton* abortButton() const { return abort_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}

 private:
  QPushButton* abort_;
};

// "Start Time Countdown": counts down to the start time once a second and
// ends as OK when it is reached (or on "&Start Now").
class StartTimeDlg : public QDialog {
  Q_OBJECT

 public:
  StartTimeDlg(int startHour, int startMinute, QWidget* parent = nullptr);
  StartTimeCountdown countdown;
  // One timer tick at local time now.
  void OnTimer(const SystemTime& now);
  QLabel* leftLabel() const { return left_; }

 private:
  QTimer timer_;
  QLabel* now_;
  QLabel* start_;
  QLabel* left_;
};

// "Newsletter Reminder": the site's user name and password (masked) over a
// stretched background bitmap.
class NewsletterReminderDlg : public QDialog {
  Q_OBJECT

 public:
  NewsletterReminderDlg(const std::string& user, const std::string& password, const QPixmap& background,
                        QWidget* parent = nullptr);
  QLabel* passwordLabel() const { return password_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The title bar's context-help button opens the dialog's help topic.
  bool event(QEvent* event) override;

 private:
  QPixmap background_;
  QLabel* password_;
};

// A radio button drawn over a dialog's own background (the newsletter
// reminder's bitmap): it paints no background, and on focus in and out the
// parent repaints the button's rectangle enlarged by 3 pixels on every side,
// so the focus rectangle is drawn or removed cleanly over that background.
class TransparentRadio : public QRadioButton {
  Q_OBJECT

 public:
  explicit TransparentRadio(const QString& text, QWidget* parent = nullptr);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void repaintAround();
};

// "Field Mapping": the source fields (1434) and their target fields (1435)
// side by side, kept on the same selection and top row. Double-clicking a
// target row edits it in place with a drop-down list (1437) of the default
// mapping's names; "&Default" (1436) restores the default rows.
class FieldMapDlg : public QDialog {
  Q_OBJECT

 public:
  // defaultNames: the default mapping's "|"-separated target names;
  // rowCount: the number of rows each list shows.
  FieldMapDlg(std::string defaultNames, int rowCount, QWidget* parent = nullptr);
  ~FieldMapDlg() override;

  // Empties list and adds the first row-count names of names.
  void loadList(QListWidget* list, const std::string& names);
  void onDefault();
  void onSrcListSelChange();
  void onMapListSelChange();
  void onMapListDblClk();
  // Selects row in the mapping list and aligns the source list.
  void setCurSel(int row);
  // Opens the in-place editor on row.
  void beginEdit(int row);
  // Ends the edit; the choice replaces the selected row unless cancel.
  void endEdit(bool cancel);
  // The mapping list scrolled: keeps the choice, aligns the source list.
  int onListBoxScroll();

  QListWidget* sourceList() const { return src_; }
  QListWidget* mapList() const { return map_; }
  QComboBox* editor() const { return editor_; }
  // The mapping list's rows.
  std::vector<std::string> mapping() const;

  void accept() override;

 private:
  void alignSel(QListWidget* from, QListWidget* to);

  std::string defaultNames_;
  int rowCount_;
  QListWidget* src_;
  QListWidget* map_;
  QComboBox* editor_ = nullptr;
  bool aligning_ = false;
};

// The folder chooser: "Choose a directory"; the folder ends in a separator.
class CGetDirectory {
 public:
  explicit CGetDirectory(QWidget* parent = nullptr) : parent_(parent) {}
  // Runs the dialog from start; true with folder() set on OK.
  bool doModal(const std::string& start);
  const std::string& folder() const { return folder_; }

 private:
  QWidget* parent_;
  std::string folder_;
};

// "Available Functions" / "Available Operators": the list of a filter button.
class ExpressionPickerDlg : public QDialog {
  Q_OBJECT

 public:
  // functions: the host's catalogue; operators when false.
  ExpressionPickerDlg(bool functions, std::vector<ExprFunction> catalogue, QWidget* parent = nullptr);
  void filter(int button);
  QListWidget* list() const { return list_; }
  std::string chosen() const;

 private:
  bool functions_;
  std::vector<ExprFunction> catalogue_;
  QListWidget* list_;
};

// The spelling options' handlers: the speed choices follow the suggestion
// boxes; help opens topic 200 of "VRSSCE".
class SpellOptionsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit SpellOptionsDlg(QWidget* parent = nullptr);
  void onSuggestChk();
  bool onCommandHelp();
  QCheckBox* suggest(int i) const { return suggest_[size_t(i)]; }
  QRadioButton* speed(int i) const { return speed_[size_t(i)]; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<QCheckBox*> suggest_;
  std::vector<QRadioButton*> speed_;
};

}  // namespace vr
