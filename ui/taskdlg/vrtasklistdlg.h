// The task-list dialogs on Qt: the Active User List (CTaskListDlg, dialog
// 302) over its list of task-table rows (CTaskListBox), the reset
// confirmation (ResetDlg, dialog 458) that guards resetting other users'
// logins, and the Conflicting Activities list (XListDlg) that waits until
// the tasks in conflict with a task being started have ended. QtTaskListUi
// offers them to the trackers through TaskListUi (tasks/vrtaskui.h).
//
// The lists read the task table through the process's tracker
// (getTaskTracking) and refresh it every 5 seconds.
//
// Object names for tests: "resetDialog" with "warningText", "verifiedBox",
// "closedBox", "consequencesBox", "resetNowButton", "cancelButton",
// "questionIcon"; "taskListDialog" and "conflictListDialog" with "taskList",
// "allSystemsBox", "titleText", "noteText", "detailRadio", "summaryRadio",
// "resetButton", "closeButton", "helpButton".
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tasks/vrtaskelem.h"
#include "tasks/vrtaskui.h"
#include "ui/controls/vrpump.h"
#include "ui/lists/vrxlist.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace vr {

class TaskTrackingClient;

// The help topic of the Conflicting Activities list.
inline constexpr int32_t kConflictListHelpTopic = 131372;
// Where the lists' help requests go (tests record them); while none is
// installed they open the program's help (DisplayHelpTopic).
void setTaskListHelpHandler(std::function<void(int32_t topic)> handler);

// Dialog 458. doModal answers 4 when "Reset Now" was pressed, IDCANCEL
// otherwise.
class ResetDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kResetNow = 4;
  explicit ResetDlg(QWidget* parent = nullptr);
  int doModal();
  // "Reset Now" is enabled exactly when all three boxes are ticked.
  void onCheck();
  void onReset() { done(kResetNow); }

 protected:
  void reject() override { done(IDCANCEL); }

 private:
  QCheckBox* boxes_[3] = {nullptr, nullptr, nullptr};
  QPushButton* resetNow_ = nullptr;
};

// The list of task-table rows (control 1058): marked multiple selection,
// sizable columns, sorting on.
class CTaskListBox : public EZList_Array {
 public:
  static constexpr int kControlId = 1058;
  // systemFilter: the system whose rows are listed (> 0), 0 for all, -1 or
  // -2 as the caller passes (one line per login then).
  CTaskListBox(QWidget* parent, const QRect* rect, int systemFilter);

  int32_t arrayCount() override { return static_cast<int32_t>(rows_.size()); }
  void drawRow(ListHandle h, int row, bool selected) override;
  bool isMultiSelect() override { return true; }
  bool isMarkSelect() override { return true; }
  bool columnsSizable() override { return true; }

  // Refills the rows from the tracker: 0 when there was no table or rows
  // in conflict remain, else 1.
  int fillArray();
  // A refresh: refill from the top, or keep the first visible row and the
  // cursor on the rows they were on. A system of 0 or more replaces the
  // filter. Answers fillArray's result.
  int listChanged(bool refill, bool summary, int system);
  // A copy of row index (the default row when out of range).
  TaskTableElement getRecNo(int index) const;

  int systemFilter() const { return systemFilter_; }
  bool summary() const { return summary_; }
  bool managerView() const { return managerView_; }
  bool conflictsOnly() const { return conflictsOnly_; }
  void setConflictsOnly(bool on) { conflictsOnly_ = on; }
  // The cells row index prints, as text (tests, accessibility).
  std::vector<std::string> rowTexts(int index);
  // Narrows the columns so that the list's least width is excess pixels
  // less, each in proportion to its width beyond its heading's, none
  // narrower than its heading: a screen too narrow for the columns keeps
  // every one of them in view. Answers the pixels taken.
  int narrowColumns(int excess);

 private:
  int systemFilter_;
  bool summary_;
  std::vector<std::unique_ptr<TaskTableElement>> rows_;
  bool managerView_;
  bool conflictsOnly_ = false;
};

// Dialog 302: the Active User List.
class CTaskListDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTimerPeriodMs = 5000;
  CTaskListDlg(int systemFilter, QWidget* parent = nullptr);
  ~CTaskListDlg() override;

  // Runs the dialog; IDCANCEL when closed.
  virtual int doModal();

  // ---- handlers ----
  void OnReset();
  void onAllSystem();
  // The refresh timer's tick.
  virtual void OnTimer();

  // ---- layout ----
  QRect pbRect(int index) const;
  QRect listRect() const;
  QRect xbRect() const;
  // The client size the window gets when no usable placement is saved.
  virtual QSize defaultSize();
  // Places the window from the saved rectangle or centres it at its
  // default size. Either stays within the room the screen's available area
  // leaves a window: a rectangle saved larger (on a larger screen) is not
  // taken up, and a default size wider than the room narrows the list's
  // columns.
  void setInitialPlacement();
  // The size a window's inside can take on its screen: the available area
  // less the window's frame.
  QSize roomOnScreen() const;
  // The saved rectangle (left, top, right, bottom); false when there is
  // none.
  bool readProfile(WinRect* rect) const;
  void writeProfile() const;
  const WinRect& placement() const { return placement_; }

  CTaskListBox* list() const { return list_; }
  bool timerRunning() const { return timer_.isActive(); }
  int buttonCount() const { return buttonCount_; }
  const std::string& profileKey() const { return profileKey_; }

 protected:
  // Builds the run-time controls, starts the timer and places the window.
  virtual void OnInitDialog();
  virtual void OnSize();
  void placementTrack();
  void stopTimer() { timer_.stop(); }
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override { done(IDCANCEL); }

  int systemFilter_;
  CTaskListBox* list_ = nullptr;
  QTimer timer_;
  std::string profileKey_ = "Active User List";
  WinRect placement_;
  int buttonWidth_ = 0, buttonHeight_ = 0, buttonGap_ = 0, buttonCount_ = 2, margin_ = 0;
  std::unique_ptr<QFont> dialogFont_;
  int charWidth_ = 0, charHeight_ = 0;
  int viewMode_ = 0;  // 0 Detail, 1 Summary
  QPushButton* closeButton_ = nullptr;
  QPushButton* helpButton_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QCheckBox* allSystemsBox_ = nullptr;
  QRadioButton* detailRadio_ = nullptr;
  QRadioButton* summaryRadio_ = nullptr;
  QLabel* titleText_ = nullptr;
  QLabel* noteText_ = nullptr;
  int checkBoxWidth_ = 0;
  bool refreshing_ = false;
  bool initialised_ = false;
};

// The Conflicting Activities list: ends with IDOK at once, never shown,
// when nothing conflicts with the request; otherwise with IDCANCEL, when
// the user cancelled or when the conflicts ended and it closed itself.
class XListDlg : public CTaskListDlg {
  Q_OBJECT

 public:
  XListDlg(TaskTrackingClient* tracker, const TaskRequest* request, int system, bool lockOut,
           QWidget* parent = nullptr);
  ~XListDlg() override;

  int doModal() override;
  void OnTimer() override;
  QSize defaultSize() override;
  void OnCommandHelp();
  // The conflicts have ended: the timer stops and the dialog closes.
  void noConflicts();
  int noteWidth() const { return noteWidth_; }
  // The heading's and the sentence's heights at a text width: as high as
  // their lines need in their fonts, at least the heading's 24 pixels and
  // 15 a line of the sentence.
  struct TextHeights {
    int title;
    int note;
  };
  TextHeights textHeights(int textWidth) const;
  QPushButton* cancelButton() const { return closeButton_; }

 protected:
  void OnInitDialog() override;
  void OnSize() override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  TaskTrackingClient* tracker_;
  TaskRequest request_;
  std::unique_ptr<QFont> titleFont_;
  bool laidOut_ = false;
  bool lockOut_;
  int noteWidth_ = 0;
  bool endedAtStart_ = false;
};

// The dialogs as the trackers reach them; the program installs one beside
// its user-interface service.
class QtTaskListUi : public TaskListUi {
 public:
  void showActiveUserList(int systemFilter, TaskWindow owner) override;
  int showConflictList(TaskTrackingClient* tracker, const TaskRequest& request, int system,
                       bool lockOut, TaskWindow parent) override;
  TaskWindow mainWindow() override;
  void requestClose(TaskWindow window) override;
};

}  // namespace vr
