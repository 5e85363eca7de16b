// The task-list dialogs offscreen over a real task file: what the lists show,
// resetting other logins, and the Conflicting Activities wait.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/vrenv.h"
#include "data/vrtaskstate.h"
#include "support/tempini.h"
#include "ui/taskdlg/vrtasklistdlg.h"
#include "tasks/tasktest.h"
#include "tasks/vrtasktracking.h"
#include "ui/uitestutil.h"

namespace vr {
namespace {

using test::HandRecord;
using test::kV15Header;

void fixedTime(SystemTime* t) {
  *t = SystemTime{};
  t->wYear = 2026;
  t->wMonth = 3;
  t->wDay = 7;
  t->wHour = 9;
  t->wMinute = 5;
  t->wSecond = 4;
}

class TaskDlgTest : public test::TaskFolderTest {
 protected:
  void SetUp() override {
    TaskFolderTest::SetUp();
    test::ensureApp();
    unsetenv("wvrxOpt");
    setLocalTimeSource(&fixedTime);
    // Bob runs two tasks of billing on another workstation; Carol sits in
    // the general ledger's menu (no description).
    writeAll("vrtask.dat", kV15Header + HandRecord::counter(3).bytes + bob(100, "Billing Entry").bytes +
                               bob(101, "Reports").bytes + carol().bytes);
    tracker_ = std::make_unique<TaskTracking>(20, nullptr);
    ASSERT_TRUE(tracker_->taskRecordWritten());
    ASSERT_EQ(getTaskTracking(), tracker_.get());
    own_ = taskUserNumber;
    ASSERT_GT(own_, 3);
  }
  void TearDown() override {
    tracker_.reset();
    setLocalTimeSource(nullptr);
    unsetenv("wvrxOpt");
    TaskFolderTest::TearDown();
  }
  static HandRecord bob(int32_t task, const std::string& description) {
    HandRecord r;
    r.system(1).active(1).userId("BOB").userName("Bob").computer("\\\\OTHERPC").description(description)
        .taskId(task).mode('M').access('W').login(2);
    return r;
  }
  static HandRecord carol() {
    HandRecord r;
    r.system(4).active(1).userId("CAROL").userName("Carol").computer("\\\\LEDGERPC").login(3);
    return r;
  }
  static int indexOfLogin(CTaskListBox* list, int32_t login) {
    for (int i = 0; i < list->arrayCount(); ++i)
      if (list->getRecNo(i).login == login) return i;
    return -1;
  }
  static std::vector<int32_t> logins(CTaskListBox* list) {
    std::vector<int32_t> v;
    for (int i = 0; i < list->arrayCount(); ++i) v.push_back(list->getRecNo(i).login);
    return v;
  }
  static bool loginInFile(int32_t login) {
    const std::string bytes = taskFile();
    for (size_t off = 4; off + 157 <= bytes.size(); off += 157) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + off);
      const int32_t l = static_cast<int32_t>(p[153] | p[154] << 8 | p[155] << 16 | static_cast<uint32_t>(p[156]) << 24);
      if (p[2] == 1 && l == login) return true;
    }
    return false;
  }
  // Puts the list's cursor on the first row and marks every row of logins.
  static void select(CTaskListBox* list, const std::vector<int32_t>& wanted) {
    std::vector<ListHandle> rows;
    for (int32_t login : wanted) rows.push_back(indexOfLogin(list, login));
    list->setCursor(rows[0], true);
    for (size_t i = 1; i < rows.size(); ++i) {
      list->clickSel(list->getCursor(), rows[i], 0, kModMouse);
      list->setCursor(rows[i], true);
    }
  }
  static std::string resetLog() { return readAll("reset.log"); }

  test::TempIni ini_;
  std::unique_ptr<TaskTracking> tracker_;
  int32_t own_ = 0;
};

TEST_F(TaskDlgTest, SummaryShowsOneLinePerLoginAndTheDetailEveryTask) {
  QDialog parent;
  CTaskListBox list(&parent, nullptr, -1);
  EXPECT_TRUE(list.summary());
  ASSERT_EQ(logins(&list), (std::vector<int32_t>{2, 3, own_}));  // by system: 1, 4, 20
  const std::vector<std::string> bobLine = list.rowTexts(0);
  EXPECT_EQ(bobLine, (std::vector<std::string>{"BOB", "Bob", getProductName(1), "\\\\OTHERPC", "Multiple Tasks"}));
  // No description: the system's menu.
  EXPECT_EQ(list.rowTexts(1)[4], std::string(getProductName(4)) + " System Menu");
  // This program's own login is starred.
  EXPECT_EQ(list.rowTexts(2)[0], "*VRCONV15");

  EXPECT_EQ(list.listChanged(true, false, -1), 1);
  ASSERT_EQ(logins(&list), (std::vector<int32_t>{2, 2, 3, own_}));
  EXPECT_EQ(list.rowTexts(0)[4], "Billing Entry");
  EXPECT_EQ(list.rowTexts(1)[4], "Reports");

  // A system filter keeps that system's rows.
  EXPECT_EQ(list.listChanged(true, false, 4), 1);
  EXPECT_EQ(logins(&list), (std::vector<int32_t>{3}));
  EXPECT_EQ(list.getRecNo(5).login, TaskTableElement().login);  // out of range: the default row
}

TEST_F(TaskDlgTest, ARefreshKeepsTheCursorOnItsRowAndMovesItWhenTheRowHasGone) {
  QDialog parent;
  parent.resize(600, 300);
  auto* list = new CTaskListBox(&parent, nullptr, 0);
  list->setGeometry(0, 0, 600, 300);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  ASSERT_EQ(list->arrayCount(), 4);
  list->setCursor(1, true);
  list->clickSel(1, 2, 0, kModMouse);
  list->setCursor(2, true);
  EXPECT_EQ(list->listChanged(false, false, -1), 1);
  EXPECT_EQ(list->getCursor(), 2);
  // Nothing changed: the marks stay.
  EXPECT_EQ(list->selectionBag().count(), 2);
  EXPECT_TRUE(list->isSelected(1));
  EXPECT_TRUE(list->isSelected(2));
  // Bob's and Carol's logins end: the cursor's row has gone.
  tracker_->resetUserByLogin(2, true);
  tracker_->resetUserByLogin(3, true);
  list->listChanged(false, false, -1);
  ASSERT_EQ(list->arrayCount(), 1);
  // The rows changed: marks by place would name other rows.
  EXPECT_EQ(list->selectionBag().count(), 0);
  EXPECT_EQ(list->getCursor(), 0);
  EXPECT_EQ(list->topHandle(), 0);
}

TEST_F(TaskDlgTest, ARefreshKeepsTheFirstVisibleRowOrTakesTheOneAboveIt) {
  // Thirty more logins of billing, "U10" to "U39", listed before this one.
  tracker_.reset();
  std::string file = kV15Header + HandRecord::counter(39).bytes;
  for (int32_t login = 10; login < 40; ++login) {
    HandRecord r;
    r.system(1).active(1).userId("U" + std::to_string(login)).userName("User").computer("\\OTHERPC")
        .description("Billing Entry").taskId(100).mode('M').access('W').login(login);
    file += r.bytes;
  }
  writeAll("vrtask.dat", file);
  tracker_ = std::make_unique<TaskTracking>(20, nullptr);
  ASSERT_TRUE(tracker_->taskRecordWritten());
  QDialog parent;
  parent.resize(600, 140);
  auto* list = new CTaskListBox(&parent, nullptr, 1);
  list->setGeometry(0, 0, 600, 140);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  ASSERT_EQ(list->arrayCount(), 30);
  ASSERT_GE(list->rowsShown(), 2);
  ASSERT_LT(list->rowsShown(), 12);
  list->reload(20, 22, false);
  ASSERT_EQ(list->topHandle(), 20);
  EXPECT_EQ(list->listChanged(false, false, -1), 1);
  EXPECT_EQ(list->topHandle(), 20);  // the same rows again
  EXPECT_EQ(list->getCursor(), 22);
  // Logins from U30 on end: the first visible row has gone, the one above
  // its place is used, and the cursor's row has gone too.
  for (int32_t login = 30; login < 40; ++login) tracker_->resetUserByLogin(login, true);
  list->listChanged(false, false, -1);
  ASSERT_EQ(list->arrayCount(), 20);
  EXPECT_EQ(list->getCursor(), 19);
  // All rows fit: the list starts at its first row.
  for (int32_t login = 12; login < 30; ++login) tracker_->resetUserByLogin(login, true);
  list->listChanged(false, false, -1);
  ASSERT_EQ(list->arrayCount(), 2);
  EXPECT_EQ(list->topHandle(), 0);
}

TEST_F(TaskDlgTest, OwnLoginAloneCannotBeReset) {
  ui_.answerBox(IDOK);
  CTaskListDlg dialog(-1);
  test::whenModal("taskListDialog", [&](QDialog* d) {
    select(dialog.list(), {own_});
    dialog.OnReset();
    d->done(IDCANCEL);
  });
  EXPECT_EQ(dialog.doModal(), IDCANCEL);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Can't reset a current task.");
  EXPECT_EQ(ui_.boxes[0].style, MB_ICONEXCLAMATION);
  EXPECT_EQ(resetLog(), "");
  EXPECT_TRUE(loginInFile(own_));
}

TEST_F(TaskDlgTest, ACancelledConfirmationResetsAndLogsNothing) {
  const std::string before = taskFile();
  CTaskListDlg dialog(-1);
  bool confirmSeen = false;
  test::whenModal("taskListDialog", [&](QDialog* d) {
    select(dialog.list(), {2});
    test::whenModal("resetDialog", [&](QDialog* confirm) {
      confirmSeen = true;
      auto* resetNow = test::child<QPushButton>(confirm, "resetNowButton");
      const char* boxes[3] = {"verifiedBox", "closedBox", "consequencesBox"};
      EXPECT_FALSE(resetNow->isEnabled());
      // Every combination of the three boxes: only all three enable it.
      for (int ticks = 0; ticks < 8; ++ticks) {
        for (int b = 0; b < 3; ++b) test::child<QCheckBox>(confirm, boxes[b])->setChecked((ticks >> b) & 1);
        EXPECT_EQ(resetNow->isEnabled(), ticks == 7) << ticks;
      }
      test::child<QPushButton>(confirm, "cancelButton")->click();
    });
    dialog.OnReset();
    d->done(IDCANCEL);
  });
  dialog.doModal();
  EXPECT_TRUE(confirmSeen);
  EXPECT_EQ(taskFile(), before);
  EXPECT_EQ(resetLog(), "");
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(TaskDlgTest, ResetNowResetsTheOthersAndSkipsTheOwnLogin) {
  CTaskListDlg dialog(-1);
  test::whenModal("taskListDialog", [&](QDialog* d) {
    select(dialog.list(), {2, own_});
    test::whenModal("resetDialog", [](QDialog* confirm) {
      for (const char* name : {"verifiedBox", "closedBox", "consequencesBox"})
        test::child<QCheckBox>(confirm, name)->setChecked(true);
      test::child<QPushButton>(confirm, "resetNowButton")->click();
    });
    dialog.OnReset();
    // The list was filled again.
    EXPECT_EQ(logins(dialog.list()), (std::vector<int32_t>{3, own_}));
    d->done(IDCANCEL);
  });
  dialog.doModal();
  EXPECT_FALSE(loginInFile(2));
  EXPECT_TRUE(loginInFile(3));
  EXPECT_TRUE(loginInFile(own_));
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(resetLog(), std::string("  System: ") + getProductCode(20) +
                            " Date: 03-07-2026  Time: 09:05:04  User \"VRCONV15\"  Computer: \\\\TESTPC       "
                            "  Reset User \"BOB\" in " + getProductCode(1) + ".\r\n");
}

TEST_F(TaskDlgTest, WithNoResetPromptNothingIsAsked) {
  setenv("wvrxOpt", "xyz NORESETPROMPT", 1);
  CTaskListDlg dialog(-1);
  test::whenModal("taskListDialog", [&](QDialog* d) {
    select(dialog.list(), {2, 3});
    dialog.OnReset();  // a confirmation would hang here until the helper gives up
    d->done(IDCANCEL);
  });
  dialog.doModal();
  EXPECT_FALSE(loginInFile(2));
  EXPECT_FALSE(loginInFile(3));
  const std::string log = resetLog();
  EXPECT_NE(log.find("Reset User \"BOB\""), std::string::npos);
  EXPECT_NE(log.find("Reset User \"CAROL\""), std::string::npos);
}

TEST_F(TaskDlgTest, AUserWithoutAnIdMayNotReset) {
  for (const char* id : {"", "COMPUTER"}) {
    currentUserId() = id;
    ui_.answerBox(IDOK);
    CTaskListDlg dialog(-1);
    test::whenModal("taskListDialog", [&](QDialog* d) {
      select(dialog.list(), {2});
      dialog.OnReset();
      d->done(IDCANCEL);
    });
    dialog.doModal();
    ASSERT_EQ(ui_.boxes.size(), 1u) << id;
    EXPECT_EQ(ui_.boxes[0].text, "Access Denied.  You do not have rights to reset this user.");
    ui_.boxes.clear();
    EXPECT_TRUE(loginInFile(2));
  }
}

TaskRequest conversionRequest() {
  TaskRequest r;
  r.taskId = kConversionTaskId;
  r.mode = 'O';
  r.access = 'W';
  return r;
}

TEST_F(TaskDlgTest, TheConflictListClosesItselfWhenTheConflictsEnd) {
  const TaskRequest request = conversionRequest();
  XListDlg dialog(tracker_.get(), &request, 20, true);
  int helpTopic = 0;
  setTaskListHelpHandler([&](int32_t topic) { helpTopic = topic; });
  test::whenModal("conflictListDialog", [&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Conflicting Activities - Starting Version 15 Conversion");
    EXPECT_EQ(test::child<QLabel>(d, "titleText")->text(), "Activities Must Be Closed Before Proceeding");
    EXPECT_TRUE(test::child<QLabel>(d, "noteText")->text().startsWith("You have initiated a Lock Out."));
    EXPECT_EQ(dialog.cancelButton()->text(), "&Cancel");
    EXPECT_FALSE(test::child<QPushButton>(d, "helpButton")->isVisible());
    // The conflicting rows, task by task.
    EXPECT_EQ(logins(dialog.list()), (std::vector<int32_t>{2, 2, 3}));
    test::pressKey(d, Qt::Key_F1);
    EXPECT_EQ(helpTopic, kConflictListHelpTopic);
    // One conflict ends: the list stays.
    tracker_->resetUserByLogin(3, true);
    dialog.OnTimer();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(logins(dialog.list()), (std::vector<int32_t>{2, 2}));
    tracker_->resetUserByLogin(2, true);
    dialog.OnTimer();
  });
  EXPECT_EQ(dialog.doModal(), IDCANCEL);
  EXPECT_FALSE(dialog.timerRunning());
  setTaskListHelpHandler(nullptr);
}

TEST_F(TaskDlgTest, TheConflictListCancelledOrWithNothingToWaitFor) {
  const TaskRequest request = conversionRequest();
  {
    XListDlg dialog(tracker_.get(), &request, 20, false);
    test::whenModal("conflictListDialog", [&](QDialog* d) {
      EXPECT_TRUE(test::child<QLabel>(d, "noteText")->text().startsWith("You will automatically continue"));
      // The layout: title 24 pixels high, note lines of 15 pixels, the
      // list, Cancel below it; a smaller window is laid out as 400 by 200.
      // Where the title's or the note's lines need more (the title wraps
      // in a narrow window), they take it and the list begins lower.
      struct Size {
        int width, height, laidWidth, laidHeight;
      };
      auto* title = test::child<QLabel>(d, "titleText");
      auto* note = test::child<QLabel>(d, "noteText");
      for (const Size& z : {Size{600, 400, 600, 400}, Size{300, 150, 400, 200}}) {
        SCOPED_TRACE(z.width);
        d->resize(z.width, z.height);
        QApplication::processEvents();
        ASSERT_EQ(d->size(), QSize(z.width, z.height));
        const int w = z.laidWidth, h = z.laidHeight;
        const int titleHeight = std::max(24, title->heightForWidth(w - 22));
        if (z.width == 600) EXPECT_EQ(titleHeight, 24);
        EXPECT_EQ(title->geometry(), QRect(11, 6, w - 22, titleHeight));
        const int lines = (dialog.noteWidth() + w - 23) / (w - 22);
        const int noteTop = 6 + titleHeight + 6;
        const int noteHeight = std::max(15 * lines, note->heightForWidth(w - 22));
        if (z.width == 600) EXPECT_EQ(noteHeight, 15 * lines);
        EXPECT_EQ(note->geometry(), QRect(11, noteTop, w - 22, noteHeight));
        EXPECT_EQ(dialog.list()->geometry(),
                  QRect(11, noteTop + noteHeight + 6, w - 22, h - 33 - (noteTop + noteHeight + 6)));
        EXPECT_EQ(dialog.cancelButton()->geometry(), QRect(w / 2 - 37, h - 27, 75, 21));
      }
      dialog.cancelButton()->click();
    });
    EXPECT_EQ(dialog.doModal(), IDCANCEL);
  }
  tracker_->resetUserByLogin(2, true);
  tracker_->resetUserByLogin(3, true);
  XListDlg dialog(tracker_.get(), &request, 20, true);
  EXPECT_EQ(dialog.doModal(), IDOK);  // at once, never shown
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.timerRunning());
}

// At the size it opens with, the list's columns fit: no horizontal scroll
// bar. One that is too narrow for them gets it.
TEST_F(TaskDlgTest, TheConflictListShowsNoScrollBarItsColumnsDoNotNeed) {
  vrWriteProfile("VIRUD Window Size", "Conflict List Size", "", "VRX.INI");
  const TaskRequest request = conversionRequest();
  XListDlg dialog(tracker_.get(), &request, 20, false);
  bool atFirst = true, narrowed = false;
  test::whenModal("conflictListDialog", [&](QDialog* d) {
    QApplication::processEvents();
    atFirst = dialog.list()->hScroll()->isVisible();
    d->resize(d->width() - 100, d->height());
    QApplication::processEvents();
    narrowed = dialog.list()->hScroll()->isVisible();
    dialog.cancelButton()->click();
  });
  EXPECT_EQ(dialog.doModal(), IDCANCEL);
  EXPECT_FALSE(atFirst);
  EXPECT_TRUE(narrowed);
}

TEST_F(TaskDlgTest, TheConversionWaitsInTheListAndStartsOnceTheOthersHaveGone) {
  QtTaskListUi listUi;
  TaskListUi* previous = setTaskListUi(&listUi);
  const TaskRequest request = conversionRequest();
  bool shown = false;
  test::whenModal("conflictListDialog", [&](QDialog* d) {
    shown = true;
    auto* dialog = static_cast<XListDlg*>(d);
    tracker_->resetUserByLogin(2, true);
    tracker_->resetUserByLogin(3, true);
    dialog->OnTimer();
  });
  EXPECT_EQ(tracker_->startTask(&request, false, nullptr, false, nullptr), 0);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(tracker_->isExclusiveActive());
  EXPECT_FALSE(tracker_->isLockoutActive());  // the lock-out ended again
  EXPECT_TRUE(ui_.boxes.empty());
  tracker_->endTask(kConversionTaskId, true, 0);
  setTaskListUi(previous);
}

TEST_F(TaskDlgTest, ASavedPlacementIsUsedUnlessItIsBad) {
  vrWriteProfile("VIRUD Window Size", "Active User List", "-30000,-30000,-29000,-29500", "VRX.INI");
  {
    CTaskListDlg dialog(-1);
    test::whenModal("taskListDialog", [&](QDialog* d) {
      // Centred at the default size instead.
      const QRect screen = QApplication::primaryScreen()->availableGeometry();
      EXPECT_LE(std::abs(d->geometry().center().x() - screen.center().x()), 1);
      EXPECT_LE(std::abs(d->geometry().center().y() - screen.center().y()), 1);
      EXPECT_EQ(d->size(), dialog.defaultSize());
      d->move(40, 50);
      d->resize(500, 300);
      d->done(IDCANCEL);
    });
    dialog.doModal();
  }
  char value[64] = {};
  vrGetProfile("VIRUD Window Size", "Active User List", "", value, sizeof value, "VRX.INI");
  WinRect saved;
  ASSERT_EQ(std::sscanf(value, "%d,%d,%d,%d", &saved.left, &saved.top, &saved.right, &saved.bottom), 4);
  EXPECT_EQ(saved.right - saved.left, 500);
  EXPECT_EQ(saved.bottom - saved.top, 300);
  CTaskListDlg again(-1);
  test::whenModal("taskListDialog", [&](QDialog* d) {
    EXPECT_EQ(d->size(), QSize(500, 300));
    d->done(IDCANCEL);
  });
  again.doModal();
}

// A size saved on a larger screen (wider and higher than this screen's
// available area, yet a usable place) is not taken up: the list opens at
// its own size within the screen, every column in view. A saved size
// that fits is kept (ASavedPlacementIsUsedUnlessItIsBad).
TEST_F(TaskDlgTest, ASavedSizeLargerThanTheScreenIsNotTakenUp) {
  const QRect work = QApplication::primaryScreen()->availableGeometry();
  const QRect larger(work.x() - work.width() / 4, work.y(), work.width() * 3 / 2, work.height() * 5 / 4);
  const WinRect saved{larger.left(), larger.top(), larger.right() + 1, larger.bottom() + 1};
  ASSERT_FALSE(isBadWindowPos(saved));
  vrWriteProfile("VIRUD Window Size", "Conflict List Size",
                 (std::to_string(saved.left) + "," + std::to_string(saved.top) + "," + std::to_string(saved.right) +
                  "," + std::to_string(saved.bottom))
                     .c_str(),
                 "VRX.INI");
  const TaskRequest request = conversionRequest();
  XListDlg dialog(tracker_.get(), &request, 20, false);
  QSize shown;
  bool scrollsAcross = true;
  test::whenModal("conflictListDialog", [&](QDialog* d) {
    QApplication::processEvents();
    shown = d->size();
    scrollsAcross = dialog.list()->hScroll()->isVisible();
    dialog.cancelButton()->click();
  });
  EXPECT_EQ(dialog.doModal(), IDCANCEL);
  EXPECT_LT(shown.width(), work.width());
  EXPECT_LT(shown.height(), work.height());
  EXPECT_FALSE(scrollsAcross);
}

// Columns too wide for the screen narrow by what they lack, each by its
// share of its width beyond its heading's, none below its heading.
TEST_F(TaskDlgTest, ColumnsNarrowToTheScreenButNotBelowTheirHeadings) {
  QWidget parent;
  const QRect area(0, 0, 600, 300);
  CTaskListBox list(&parent, &area, -1);
  QSize before, after;
  list.getMinSize(&before, 11);
  ASSERT_GT(before.width(), 200);
  EXPECT_EQ(list.narrowColumns(100), 100);
  list.getMinSize(&after, 11);
  EXPECT_EQ(after.width(), before.width() - 100);
  EXPECT_EQ(after.height(), before.height());
  // Asked for more than the columns can give: each is as wide as its heading.
  EXPECT_LT(list.narrowColumns(100000), 100000);
  ListLayout& layout = list.listLayout();
  layout.computeBaseWidths(list.listMetrics(), true);
  for (int i = 0; i < layout.columnCount(); ++i)
    EXPECT_EQ(layout.columnWidth(i), list.listMetrics().textWidth(layout.title(0, i))) << layout.title(0, i);
  EXPECT_EQ(list.narrowColumns(10), 0);
}

}  // namespace
}  // namespace vr
