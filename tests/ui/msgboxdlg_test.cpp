// The message-box dialogs themselves, driven by object name through the Qt
// user-interface service.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vrappstate.h"
#include "support/scriptedui.h"
#include "ui/controls/vrpump.h"
#include "core/vrerr.h"
#include "ui/controls/vrdlgunits.h"
#include "ui/controls/vrmsgbox.h"
#include "ui/controls/vrmsgboxdlg.h"
#include "ui/controls/vrqtui.h"
#include "uitestutil.h"

namespace vr {
namespace {

using test::child;
using test::whenModal;

class MsgBoxDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    previous_ = setUi(&qt_);
    setMsgBoxTickSource([this] { return now_; });
    appState().currentProductId = 20;
  }
  void TearDown() override {
    setMsgBoxTickSource(nullptr);
    setUi(previous_);
    lockRegistry().globalLockCount = 0;
  }
  QtUi qt_;
  UiService* previous_ = nullptr;
  uint32_t now_ = 5000;
};

TEST_F(MsgBoxDialogTest, OwnDialogReturnsTheCodeOfTheButtonPressed) {
  QString text;
  QString caption;
  whenModal("msgBoxDialog", [&](QDialog* d) {
    text = child<QLabel>(d, "messageText")->text();
    caption = d->windowTitle();
    EXPECT_EQ(child<QPushButton>(d, "button3")->text(), "Yes To &All");
    EXPECT_TRUE(child<QPushButton>(d, "button1")->isDefault());
    EXPECT_FALSE(child<QCheckBox>(d, "hideCheck")->isVisibleTo(d));
    child<QPushButton>(d, "button4")->click();
  });
  EXPECT_EQ(MsgBox(MsgBoxParms(2, "Replace all?", 12, "")), IDNOTOALL);
  EXPECT_EQ(text, "Replace all?");
  EXPECT_EQ(caption, "Version 15 Conversion");  // empty caption: the application's name
}

TEST_F(MsgBoxDialogTest, EscapeIsRefusedWithoutCancelAndGivesCancelOtherwise) {
  for (uint32_t set : {uint32_t{MB_ABORTRETRYIGNORE}, uint32_t{MB_YESNO}}) {
    bool stillOpen = false;
    whenModal("msgBoxDialog", [&](QDialog* d) {
      test::pressKey(d, Qt::Key_Escape);
      d->close();  // the close box too
      stillOpen = d->isVisible();
      child<QPushButton>(d, "button2")->click();
    });
    EXPECT_EQ(MsgBox(MsgBoxParms(2, "no cancel", set, "")), set == MB_YESNO ? IDNO : IDRETRY);
    EXPECT_TRUE(stillOpen) << set;
  }
  whenModal("msgBoxDialog", [](QDialog* d) { test::pressKey(d, Qt::Key_Escape); });
  EXPECT_EQ(MsgBox(MsgBoxParms(2, "ok only", MB_OK, "")), IDCANCEL);
}

TEST_F(MsgBoxDialogTest, DefaultFromStyleBitsIsMarked) {
  whenModal("msgBoxDialog", [](QDialog* d) {
    EXPECT_TRUE(child<QPushButton>(d, "button3")->isDefault());
    EXPECT_FALSE(child<QPushButton>(d, "button1")->isDefault());
    child<QPushButton>(d, "button3")->click();
  });
  EXPECT_EQ(MsgBox(MsgBoxParms(2, "x", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, "")), IDIGNORE);
}

TEST_F(MsgBoxDialogTest, TickedHideChoiceHidesTheNextBoxForThisRun) {
  QString checkText;
  whenModal("msgBoxDialog", [&](QDialog* d) {
    QCheckBox* check = child<QCheckBox>(d, "hideCheck");
    checkText = check->text();
    check->setChecked(true);
    child<QPushButton>(d, "button1")->click();
  });
  MsgBoxParms p("DlgGroup", "DlgName", true, "Once is enough", MB_OK, "");
  EXPECT_EQ(MsgBox(p), IDOK);
  EXPECT_EQ(checkText, "&Do not show again this session.");
  EXPECT_EQ(MsgBox(p), -1);  // no dialog: whenModal would have nothing to press
}

TEST_F(MsgBoxDialogTest, UntickedHideChoiceShowsAgain) {
  MsgBoxParms p("DlgGroup2", "DlgName2", true, "Again", MB_OK, "");
  for (int i = 0; i < 2; ++i) {
    whenModal("msgBoxDialog", [](QDialog* d) { child<QPushButton>(d, "button1")->click(); });
    EXPECT_EQ(MsgBox(p), IDOK);
  }
}

TEST_F(MsgBoxDialogTest, TimedBoxCountsDownWhileLocksAreHeldAndPressesItsDefault) {
  lockRegistry().globalLockCount = 1;
  QString at5;
  QString at4;
  whenModal("msgBoxDialog", [&](QDialog* d) {
    auto* box = qobject_cast<TimeoutMsgBox*>(d);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->countingDown());
    now_ += 4999;
    box->timerTick();
    at4 = child<QPushButton>(d, "button1")->text();
    now_ += 1;
    box->timerTick();
    at5 = child<QPushButton>(d, "button1")->text();
    now_ += 25000;
    box->timerTick();  // 30 s: presses OK
  });
  MsgBoxParms p(3, "Waiting for you", MB_OK, "");
  p.countdownStart = 5;
  p.timeoutSeconds = 30;
  EXPECT_EQ(MsgBox(p), IDOK);
  EXPECT_EQ(at4, "&OK");
  EXPECT_EQ(at5, "&OK (25)");
}

TEST_F(MsgBoxDialogTest, TimedBoxSurvivesAWrappedTickCounter) {
  lockRegistry().globalLockCount = 1;
  now_ = 0xFFFFFC00u;  // the counter wraps one second into the box
  bool openAfterWrap = false;
  whenModal("msgBoxDialog", [&](QDialog* d) {
    auto* box = qobject_cast<TimeoutMsgBox*>(d);
    now_ += 2000;
    box->timerTick();
    openAfterWrap = d->isVisible() && d->result() == 0;
    child<QPushButton>(d, "button2")->click();  // the user answers No
  });
  MsgBoxParms p(3, "Keep going?", MB_YESNO, "");
  p.countdownStart = 0;
  p.timeoutSeconds = 30;
  EXPECT_EQ(MsgBox(p), IDNO);
  EXPECT_TRUE(openAfterWrap);
}

TEST_F(MsgBoxDialogTest, TimedBoxWithoutLocksWaitsForTheUser) {
  bool counting = true;
  QString label;
  whenModal("msgBoxDialog", [&](QDialog* d) {
    auto* box = qobject_cast<TimeoutMsgBox*>(d);
    counting = box->countingDown();
    now_ += 60000;
    box->timerTick();
    label = child<QPushButton>(d, "button1")->text();
    child<QPushButton>(d, "button2")->click();
  });
  MsgBoxParms p(3, "No locks", MB_OKCANCEL, "");
  EXPECT_EQ(MsgBox(p), IDCANCEL);
  EXPECT_FALSE(counting);
  EXPECT_EQ(label, "&OK");
}

TEST_F(MsgBoxDialogTest, EscapeStopsTheCountdown) {
  lockRegistry().globalLockCount = 1;
  whenModal("msgBoxDialog", [&](QDialog* d) {
    auto* box = qobject_cast<TimeoutMsgBox*>(d);
    test::pressKey(d, Qt::Key_Escape);  // refused: Yes/No has no Cancel, but the countdown stops
    EXPECT_FALSE(box->countingDown());
    now_ += 60000;
    box->timerTick();
    EXPECT_TRUE(d->isVisible());
    child<QPushButton>(d, "button1")->click();
  });
  MsgBoxParms p(3, "Stop?", MB_YESNO, "");
  EXPECT_EQ(MsgBox(p), IDYES);
}

TEST_F(MsgBoxDialogTest, PlainSystemBoxAnswersWithTheButtonPressed) {
  whenModal("systemMsgBox", [](QDialog* d) {
    auto* box = qobject_cast<QMessageBox*>(d);
    EXPECT_EQ(box->defaultButton()->objectName(), "button2");
    child<QPushButton>(d, "button2")->click();
  });
  EXPECT_EQ(MsgBox("Really?", MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_ICONQUESTION, "Q"), IDNO);
  whenModal("systemMsgBox", [](QDialog* d) { test::pressKey(d, Qt::Key_Escape); });
  EXPECT_EQ(MsgBox("Fine.", MB_OK, ""), IDOK);
}

// Escape answers a question with its safe button: No on a Yes/No question
// (as the question whether to skip the backup, or to finish an interrupted
// restore), Cancel where there is one.
TEST_F(MsgBoxDialogTest, EscapeAnswersAQuestionWithItsSafeButton) {
  struct Case {
    const char* text;
    uint32_t style;
    int answer;
  };
  const Case cases[] = {
      {"Are you sure you want to skip the backup?", MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, IDNO},
      {"Do you want to finish the restore now?", MB_YESNO | MB_ICONEXCLAMATION, IDNO},
      {"Save the changes?", MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL},
      {"Try again?", MB_RETRYCANCEL, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool closed = false;
    whenModal("systemMsgBox", [&](QDialog* d) {
      test::pressKey(d, Qt::Key_Escape);
      closed = !d->isVisible();
      if (!closed) d->done(0);
    });
    EXPECT_EQ(MsgBox(c.text, c.style, "Q"), c.answer);
    EXPECT_TRUE(closed);
  }
}

// The own box is as wide as its text needs up to the widest box (480
// units): a sentence of a hundred characters stays one line, a longer text
// wraps at that width; every line shows whole, in the dialog's own font.
TEST_F(MsgBoxDialogTest, TextsWrapOnlyAtTheWidestBoxAndAreShownWhole) {
  struct Case {
    std::string text;
    bool wraps;
  };
  const Case cases[] = {
      {"The program file XBMAIN.EXE is in use. To complete the conversion, close Ardox on all workstations.",
       false},
      {"The Veltrano Outlook VN Link file (VNLINKOL.DLL) is in use. To complete the conversion, close Outlook on all "
       "workstations that have VN Link installed.",
       true},
      {"The run marker \"backup\\vrconv15.run\" cannot be used: it is a folder.\nA conversion may have been "
       "interrupted, and what it did cannot be told without the marker, so nothing was converted. Put the marker the "
       "interrupted run left back in the place of what is there now and start the program again; or delete "
       "\"backup\\vrconv15.run\" and restore the data as it was before the conversion (the backup of the data to be "
       "converted, offered at the next start when there is one, or your own backup) before converting again.",
       true},
      {std::string(60, 'W') + " " + std::string(60, 'W'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int width = 0, widest = 0, needed = 0, shown = 0, line = 0, frame = 0;
    bool inside = false;
    whenModal("msgBoxDialog", [&](QDialog* d) {
      auto* label = child<QLabel>(d, "messageText");
      width = d->width();
      // The widest box, or the screen's width where that is less (the
      // test's screen is 800 pixels wide).
      widest = std::min(DialogUnits(d->font()).x(480), d->screen()->availableGeometry().width());
      frame = 2 * QFontMetrics(d->font()).height() + 4;
      needed = label->heightForWidth(label->width());
      shown = label->height();
      line = label->fontMetrics().lineSpacing();
      inside = d->rect().contains(label->geometry()) &&
               d->rect().contains(child<QPushButton>(d, "button1")->geometry());
      child<QPushButton>(d, "button1")->click();
    });
    MsgBoxParms p(2, c.text, MB_RETRYCANCEL | MB_ICONEXCLAMATION, "");
    EXPECT_EQ(MsgBox(p), IDRETRY);
    EXPECT_LE(width, widest);
    if (c.wraps)
      EXPECT_GE(width, widest - frame);
    else
      EXPECT_LT(needed, 2 * line);
    EXPECT_LE(needed, shown);
    EXPECT_TRUE(inside);
  }
}

// The own box is as wide as its text is in the dialog's font, not as the
// measure of four units a character makes it: at 144 dpi (the font half as
// large again) a line of an in-use box is far narrower than that measure,
// and the box is no wider than the line, its icon and its margins.
TEST_F(MsgBoxDialogTest, AOneLineBoxIsAsWideAsItsLine) {
  const QFont was = QApplication::font();
  QFont large = was;
  large.setPointSizeF((was.pointSizeF() > 0 ? was.pointSizeF() : 9.0) * 1.5);
  QApplication::setFont(large);
  const std::string text = "The program file XBMAIN.EXE is in use. To complete the conversion, close Ardox.";
  int width = 0, line = 0, icon = 0, spare = 0, lines = 0;
  whenModal("msgBoxDialog", [&](QDialog* d) {
    auto* label = child<QLabel>(d, "messageText");
    const DialogUnits du(d->font());
    width = d->width();
    line = label->fontMetrics().horizontalAdvance(label->text());
    icon = child<QLabel>(d, "icon")->width();
    // The margins of the layout (8 units each side, 16 between the icon
    // and the text) and a unit or two of rounding.
    spare = du.x(8 + 16 + 8 + 3);
    lines = label->height() / label->fontMetrics().lineSpacing();
    child<QPushButton>(d, "button1")->click();
  });
  EXPECT_EQ(MsgBox(MsgBoxParms(2, text, MB_RETRYCANCEL | MB_ICONEXCLAMATION, "")), IDRETRY);
  QApplication::setFont(was);
  EXPECT_GT(line, 0);
  EXPECT_LE(width, line + icon + spare) << "the line is " << line << " pixels, the icon " << icon;
  EXPECT_EQ(lines, 1);
}

TEST_F(MsgBoxDialogTest, RequestsFromLowerLayersShowTheOwnTimedBox) {
  MessageBoxRequest r;
  r.kind = 3;
  r.text = "Server busy";
  r.style = MB_RETRYCANCEL;
  r.timeout = 5;
  whenModal("msgBoxDialog", [](QDialog* d) { child<QPushButton>(d, "button1")->click(); });
  EXPECT_EQ(ui().messageBox(r), IDRETRY);
}

// A short text makes a narrow box; the box stays wide enough for the whole
// caption in its title bar: window managers draw the caption bold and a
// point larger than the dialogs' face, beside the window's icon and three
// buttons with gaps between (together some six lines high).
TEST_F(MsgBoxDialogTest, ShortBoxesKeepTheirWholeCaption) {
  const QString caption = QStringLiteral("Version 15 Conversion");
  QFont title = QApplication::font();
  title.setBold(true);
  title.setPointSizeF(title.pointSizeF() + 1);
  const QFontMetrics fm(title);
  const int least = fm.horizontalAdvance(caption) + 6 * fm.height();
  int systemWidth = 0;
  int ownWidth = 0;
  whenModal("systemMsgBox", [&](QDialog* d) {
    systemWidth = d->width();
    child<QPushButton>(d, "button1")->click();
  });
  EXPECT_EQ(MsgBox("Data conversion completed.", MB_OK, "Version 15 Conversion"), IDOK);
  whenModal("msgBoxDialog", [&](QDialog* d) {
    ownWidth = d->width();
    const QRect inside = d->rect();
    EXPECT_TRUE(inside.contains(child<QPushButton>(d, "button1")->geometry()));
    child<QPushButton>(d, "button1")->click();
  });
  EXPECT_EQ(MsgBox(MsgBoxParms(2, "Done.", MB_OK, "Version 15 Conversion")), IDOK);
  EXPECT_GE(systemWidth, least);
  EXPECT_GE(ownWidth, least);
}

TEST_F(MsgBoxDialogTest, WidgetsLieInsideTheDialog) {
  whenModal("msgBoxDialog", [](QDialog* d) {
    const QRect inside = d->rect();
    for (const char* name : {"button1", "button7", "messageText", "hideCheck"}) {
      QWidget* w = child<QWidget>(d, name);
      ASSERT_NE(w, nullptr) << name;
      EXPECT_TRUE(inside.contains(w->geometry())) << name;
    }
    child<QPushButton>(d, "button7")->click();
  });
  MsgBoxParms p("LayoutG", "LayoutN", true, std::string(60, 'w') + "\nsecond line", 15, "");
  EXPECT_EQ(MsgBox(p), IDCREATENEWALL);
}

// A box that names many long file names, at 144 dpi (the dialogs' font half
// as large again), still fits the screen: the names scroll in a list of
// their own, the advice after them and the OK button stay on the screen.
// Names of the file system (UTF-8) show as written, beside the program's
// own Windows-1252 text.
TEST_F(MsgBoxDialogTest, AListOfNamesScrollsSoTheBoxFitsTheScreenAndShowsItsNamesAsWritten) {
  const QFont was = QApplication::font();
  QFont large = was;
  large.setPointSizeF((was.pointSizeF() > 0 ? was.pointSizeF() : 9.0) * 1.5);
  QApplication::setFont(large);
  const std::string name = "\xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9-\xC3\xA9.pdf";  // "ünïcödé-é.pdf"
  // The links box of 20 long names, then one of 80 names (which must scroll).
  for (const int count : {20, 80}) {
    SCOPED_TRACE(count);
    std::string text =
        "The conversion cannot start: these names in the data folder are links, which the conversion never "
        "opens, writes or moves through:\n";
    for (int i = 0; i < count; ++i)
      text += "\nDocuments\\Clients and Matters " + std::to_string(i) + "\\Correspondence with opposing counsel\\" +
              name + "  (a symbolic link)";
    text += "\n\nAnother user of the data folder may have made them.  Put the real folder or file in the place of "
            "each (or remove it), then run the conversion again.  Nothing has been converted.";
    QString listed, after;
    int boxBottom = 0, okBottom = 0, screenHeight = 0, scrolls = 0;
    bool afterShown = false;
    whenModal("systemMsgBox", [&](QDialog* d) {
      screenHeight = d->screen()->availableGeometry().height();
      boxBottom = d->frameGeometry().height();
      auto* ok = child<QPushButton>(d, "button1");
      if (ok != nullptr) okBottom = ok->mapTo(d, QPoint(0, ok->height())).y();
      if (auto* list = child<QPlainTextEdit>(d, "messageList")) {
        listed = list->toPlainText();
        scrolls = list->verticalScrollBar()->maximum();
      }
      if (auto* label = child<QLabel>(d, "messageAfter")) {
        after = label->text();
        afterShown = label->isVisibleTo(d) && d->rect().contains(label->geometry().translated(label->parentWidget()->mapTo(d, QPoint(0, 0))));
      }
      if (ok != nullptr) ok->click();
    });
    EXPECT_EQ(MsgBox(MsgBoxParms(0, text, MB_OK | MB_ICONSTOP, "")), IDOK);
    EXPECT_GT(screenHeight, 0);
    EXPECT_LE(boxBottom, screenHeight);
    EXPECT_LE(okBottom, boxBottom);
    EXPECT_EQ(listed.count(QString::fromUtf8(name.c_str())), count);
    if (count > 20) EXPECT_GT(scrolls, 0);
    EXPECT_TRUE(afterShown);
    EXPECT_TRUE(after.endsWith(QStringLiteral("Nothing has been converted."))) << after.toStdString();
  }
  QApplication::setFont(was);

  // A short box keeps its one text; a name as written beside the
  // program's own text ("caf\xE9" is "café" in Windows-1252).
  QString shown, own;
  whenModal("systemMsgBox", [&](QDialog* d) {
    if (auto* label = d->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) shown = label->text();
    EXPECT_EQ(child<QPlainTextEdit>(d, "messageList"), nullptr);
    child<QPushButton>(d, "button1")->click();
  });
  MsgBox(MsgBoxParms(0, "caf\xE9: Docs\\" + name + "  (a symbolic link)", MB_OK, ""));
  EXPECT_EQ(shown, QString::fromUtf8("caf\xC3\xA9: Docs\\") + QString::fromUtf8(name.c_str()) +
                       QStringLiteral("  (a symbolic link)"));
  whenModal("msgBoxDialog", [&](QDialog* d) {
    own = child<QLabel>(d, "messageText")->text();
    child<QPushButton>(d, "button1")->click();
  });
  MsgBox(MsgBoxParms(2, "Docs\\" + name, MB_OK, ""));
  EXPECT_EQ(own, QStringLiteral("Docs\\") + QString::fromUtf8(name.c_str()));
}

// The task file's refusals of a start: the folder copied since a run was
// stopped, and another computer's run.
std::vector<std::string> taskRefusalTexts() {
  const std::string held =
      "Version 15 Conversion is accessing files using\nVersion 15 Conversion.\n\nThe data is held by Version 15 "
      "Conversion (user VRCONV15, login 4).";
  const std::string moveOut =
      "have every user close the programs of the suite on every computer, then move \"vrtask.dat\" out of the "
      "data folder (the next program started makes a new one) and start the conversion again.";
  return {
      held + "\n\nThe task file does not name the computer it runs on.\n\nThe run marker names it a login of this "
             "computer (office-pc.example.org) in another task file: the folder was copied, or \"vrtask.dat\" "
             "replaced, since that run, so no computer can prove it a stopped run of its own.  When no Version 15 "
             "Conversion runs on any computer, " + moveOut,
      held + "\n\nIt runs on the computer front-desk.example.org.\n\nThe run marker names the computer "
             "front-desk.example.org as the one it runs on.  When no Version 15 Conversion runs there, it was "
             "stopped before its end: start Version 15 Conversion again on the computer front-desk.example.org, "
             "which clears it and finishes its run.  Should the computer front-desk.example.org no longer be able "
             "to start the program (it is broken, renamed or gone), when no Version 15 Conversion runs on any "
             "computer, " + moveOut};
}

// The task file's refusals of a start (the folder copied since a run was
// stopped, another computer's run) at a large text size on a small screen
// (800 by 600 at 144 dpi: the font half as large again, and as much larger
// again as the test's screen is higher than 600 pixels): long, but not too
// long for the screen. The system box grows to their height, with the
// whole text and its advice in the box's own label: no field that
// scrolls, no line cut.
TEST_F(MsgBoxDialogTest, ALongRefusalThatFitsTheScreenIsShownWholeWithoutAScrollingField) {
  const QFont was = QApplication::font();
  QFont large = was;
  // Half as large again on a screen 600 pixels high: as much larger again
  // as the test's screen is higher.
  const int screenHigh = QApplication::primaryScreen()->availableGeometry().height();
  large.setPointSizeF((was.pointSizeF() > 0 ? was.pointSizeF() : 9.0) * 1.5 * screenHigh / 600);
  QApplication::setFont(large);
  for (const std::string& text : taskRefusalTexts()) {
    SCOPED_TRACE(text);
    bool field = true, whole = false;
    int height = 0, screenHeight = 0;
    whenModal("systemMsgBox", [&](QDialog* d) {
      QApplication::processEvents();
      field = d->findChild<QPlainTextEdit*>() != nullptr;
      auto* label = d->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      whole = label != nullptr && label->isVisible() && label->text().endsWith(QStringLiteral("start the conversion again.")) &&
              label->heightForWidth(label->width()) <= label->height();
      height = d->frameGeometry().height();
      screenHeight = d->screen()->availableGeometry().height();
      child<QPushButton>(d, "button1")->click();
    });
    EXPECT_EQ(MsgBox(MsgBoxParms(0, text, MB_OK | MB_ICONSTOP, "")), IDOK);
    EXPECT_FALSE(field);
    EXPECT_TRUE(whole);
    EXPECT_LE(height, screenHeight);
  }
  QApplication::setFont(was);
}

// The same refusals at larger text sizes on the same screen (168 dpi and
// more: the font 1.75 times as large and larger), in the system box and in
// the program's own: too long for the screen, they grow to its height
// before their text scrolls, as every other long box does, and stay on it.
TEST_F(MsgBoxDialogTest, ALongRefusalTooTallForTheScreenFillsItBeforeItScrolls) {
  const QFont was = QApplication::font();
  const int screenHigh = QApplication::primaryScreen()->availableGeometry().height();
  const struct {
    int kind;
    const char* name;
  } boxes[] = {{0, "systemMsgBox"}, {2, "msgBoxDialog"}};
  int scrolled = 0;
  for (const double size : {1.5, 1.75, 2.0, 2.5}) {
    QFont large = was;
    large.setPointSizeF((was.pointSizeF() > 0 ? was.pointSizeF() : 9.0) * size * screenHigh / 600);
    QApplication::setFont(large);
    for (const auto& box : boxes) {
      for (const std::string& text : taskRefusalTexts()) {
        SCOPED_TRACE(testing::Message() << "font x" << size << " " << box.name << ": " << text.substr(200, 60));
        int scrolls = -1, height = 0, screenHeight = 0;
        whenModal(QString::fromLatin1(box.name), [&](QDialog* d) {
          QApplication::processEvents();
          scrolls = 0;
          if (auto* field = d->findChild<QPlainTextEdit*>()) scrolls = field->verticalScrollBar()->maximum();
          if (auto* field = d->findChild<QScrollArea*>()) scrolls = field->verticalScrollBar()->maximum();
          height = d->frameGeometry().height();
          screenHeight = d->screen()->availableGeometry().height();
          child<QPushButton>(d, "button1")->click();
        });
        EXPECT_EQ(MsgBox(MsgBoxParms(box.kind, text, MB_OK | MB_ICONSTOP, "")), IDOK);
        EXPECT_GE(scrolls, 0) << "the box did not come up";
        EXPECT_LE(height, screenHeight);
        if (scrolls > 0) EXPECT_GE(height, screenHeight * 3 / 4) << "scrolls " << scrolls << " pixels";
        scrolled += scrolls > 0 ? 1 : 0;
      }
    }
  }
  // The largest sizes are too tall for the screen whole.
  EXPECT_GT(scrolled, 0);
  QApplication::setFont(was);
}

// One paragraph whose wrapped lines are more than the screen holds: the
// box grows to the screen's height before its text scrolls, not to the
// three lines of a field sized by the text's line breaks.
TEST_F(MsgBoxDialogTest, ATextTallerThanTheScreenFillsItBeforeItScrolls) {
  std::string text = "The conversion stopped.";
  for (int i = 1; i <= 400; ++i) text += "  Sentence " + std::to_string(i) + " of a long explanation.";
  int height = 0, screenHeight = 0, scrolls = 0;
  whenModal("systemMsgBox", [&](QDialog* d) {
    QApplication::processEvents();
    if (auto* field = d->findChild<QPlainTextEdit*>()) scrolls = field->verticalScrollBar()->maximum();
    height = d->frameGeometry().height();
    screenHeight = d->screen()->availableGeometry().height();
    child<QPushButton>(d, "button1")->click();
  });
  EXPECT_EQ(MsgBox(MsgBoxParms(0, text, MB_OK | MB_ICONSTOP, "")), IDOK);
  EXPECT_GT(scrolls, 0);
  EXPECT_LE(height, screenHeight);
  EXPECT_GE(height, screenHeight * 3 / 4);
}

}  // namespace
}  // namespace vr

namespace vr {
namespace {

TEST(PostMessageBoxTest, QueuedBoxIsShownFromTheTargetsEventLoop) {
  test::ensureApp();
  test::ScriptedUi scripted;
  setMainWindow(nullptr);
  PostMessageBox(nullptr, MsgBoxParms(2, "nobody to show it", MB_OK, ""));
  QObject target;
  PostMessageBox(&target, MsgBoxParms(2, "later", MB_OK, ""));
  EXPECT_TRUE(scripted.boxes.empty());  // not shown yet
  scripted.answerBox(IDOK);
  QCoreApplication::processEvents();
  ASSERT_EQ(scripted.boxes.size(), 1u);
  EXPECT_EQ(scripted.boxes[0].text, "later");
}

}  // namespace
}  // namespace vr

namespace vr {
namespace {

// The links box as the wizard shows it, with one name of 244 characters (a
// path without spaces), and with a few names: the box stays on the screen,
// its first sentence wraps within it, and the long name is shown whole in a
// list that scrolls across.
TEST(LinksBoxTest, LongNamesAndTheFirstLineStayWithinTheScreen) {
  test::ensureApp();
  QtUi qt;
  UiService* previous = setUi(&qt);
  std::string longName = "Documents";
  while (longName.size() < 244) longName += "\\Correspondence_1998";
  longName = longName.substr(0, 244 - 4) + ".pdf";
  ASSERT_EQ(longName.size(), 244u);
  for (const int count : {1, 3}) {
    SCOPED_TRACE(count);
    std::string text =
        "The conversion cannot start: these names in the data folder are links, which the conversion never "
        "opens, writes or moves through:\n";
    for (int i = 0; i < count; ++i) text += "\n" + (i == 0 ? longName : "Docs\\link" + std::to_string(i)) + "  (a symbolic link)";
    text += "\n\nAnother user of the data folder may have made them.  Put the real folder or file in the place of "
            "each (or remove it), then run the conversion again.  Links elsewhere in the data folder do not stop "
            "the conversion.  Nothing has been converted.";
    QRect frame, screen;
    int firstLine = 0, labelWidth = 0;
    QString listed;
    whenModal("systemMsgBox", [&](QDialog* d) {
      screen = d->screen()->availableGeometry();
      frame = d->frameGeometry();
      auto* label = d->findChild<QLabel*>(QStringLiteral("messageBefore"));
      if (label != nullptr) {
        firstLine = label->fontMetrics().horizontalAdvance(label->text().section(QLatin1Char('\n'), 0, 0));
        labelWidth = label->width();
      }
      if (auto* list = child<QPlainTextEdit>(d, "messageList")) listed = list->toPlainText();
      child<QPushButton>(d, "button1")->click();
    });
    EXPECT_EQ(MsgBox(MsgBoxParms(0, text, MB_OK | MB_ICONSTOP, "")), IDOK);
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height() << " on " << screen.width() << "x" << screen.height();
    EXPECT_LT(labelWidth, firstLine);
    EXPECT_TRUE(listed.contains(QString::fromStdString(longName))) << listed.toStdString();
  }
  setUi(previous);
}

}  // namespace
}  // namespace vr
