// The lookup edits with folders, reminders and date ranges, and the small
// shared dialogs, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "core/vrfileutil.h"
#include "support/tempdir.h"
#include "tests/controls/ctltest.h"
#include "ui/controls/vrshareddlg.h"
#include "ui/uitestutil.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

// Drives the small shared dialogs and the lookup edits by calling their methods, sending events
// and clicking their buttons in code, without running a modal loop. Each test creates the
// application first, since no widget can exist without it, and then checks labels, results and
// enabled states. The clock is an input too: one test hands the time to the dialog, another fixes
// today's date. The folder test changes the working folder of the whole process, so it must put
// the old one back.
TEST(QtDialogs, NewsletterPasswordIsMasked) {
  test::ensureApp();
  NewsletterReminderDlg d("jsmith", "s3cret!", QPixmap());
  const QString shown = d.passwordLabel()->text();
  // The password has seven characters, so the mask shows one for each. The next check looks for
  // the first six only, to catch a partly masked text too.
  EXPECT_EQ(shown.size(), 7);
  EXPECT_FALSE(shown.contains(QStringLiteral("s3cret")));
  EXPECT_EQ(test::child<QLabel>(&d, "userName")->text(), "jsmith");
}

TEST(QtDialogs, ProgressCloseRequestsAbortOnlyWhileTheButtonIsEnabled) {
  test::ensureApp();
  CProgressDlg d(QStringLiteral("Progress Dialog"));
  d.show();
  d.abortButton()->setEnabled(false);
  QCloseEvent c1;
  QApplication::sendEvent(&d, &c1);
  EXPECT_FALSE(d.abortRequested);
  // Closing never hides the dialog, whether the button is enabled or not; an accepted close only
  // sets the abort flag.
  EXPECT_TRUE(d.isVisible());
  d.abortButton()->setEnabled(true);
  QCloseEvent c2;
  QApplication::sendEvent(&d, &c2);
  EXPECT_TRUE(d.abortRequested);
  EXPECT_TRUE(d.isVisible());
}

TEST(QtDialogs, StartTimeEndsAsOkWhenTheStartPasses) {
  test::ensureApp();
  StartTimeDlg d(14, 30);
  SystemTime t;
  t.wYear = 2009, t.wMonth = 6, t.wDay = 10, t.wHour = 14, t.wMinute = 29, t.wSecond = 30;
  d.OnTimer(t);
  // From 14:29:30 to the start at 14:30:00 leaves 30 seconds.
  EXPECT_EQ(d.leftLabel()->text(), " 0:00:30");
  EXPECT_EQ(d.result(), 0);
  t.wMinute = 30;
  t.wSecond = 2;  // the tick skipped the start second
  d.OnTimer(t);
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(QtDialogs, DirEditTakesAPickRelativeToTheWorkingFolder) {
  test::ensureApp();
  test::TempDir dir;
  fs::create_directories(dir.path() / "Sub");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  {
    QWidget host;
    host.resize(300, 200);
    auto* e = new CDirEdit(&host);
    auto* next = new QLineEdit(&host);
    e->setGeometry(10, 10, 150, 22);
    next->setGeometry(10, 50, 150, 22);
    e->rules.insideWorkingFolder = true;
    std::string offered;
    e->chooseFolder = [&](const std::string& start) {
      offered = start;
      // The pick is absolute and ends in a slash; validate turns it into the relative "Sub\" with
      // a backslash.
      return (dir.path() / "Sub").string() + "/";
    };
    host.show();
    e->setWindowText("");
    e->lookupButton()->click();
    // An empty edit offers the working folder as the place to start.
    EXPECT_EQ(offered, vrGetCWD());
    std::string msg;
    EXPECT_TRUE(e->validate(&msg)) << msg;
    EXPECT_EQ(e->text(), "Sub\\");
    // This path climbs out of the working folder to a sibling "x", which insideWorkingFolder
    // refuses.
    e->setWindowText((dir.path() / ".." ).string() + "/x");
    EXPECT_FALSE(e->validate(&msg));
    EXPECT_NE(msg.find("at or below"), std::string::npos);
  }
  fs::current_path(old);
}

TEST(QtDialogs, DateRangeFillsBothDates) {
  test::ensureApp();
  test::FixedToday today(2009, 6, 10);
  QWidget host;
  auto* from = new CDateEdit(&host);
  auto* to = new CDateEdit(&host);
  DateRangeCB combo(from, to, &host);
  // Kind 3 is left out, so an index is not always its kind: index 1 is kind 1, but index 3 is kind
  // 4.
  for (int kind : {0, 1, 2, 4, 5}) combo.addItem(QString::number(kind), kind);
  combo.setCurrentIndex(1);
  DateRange want;
  want.setRange(1);
  EXPECT_EQ(from->date().dateValue, want.getBeginningDate().value());
  EXPECT_EQ(to->date().dateValue, want.getEndDate().value());
  // Without a target, choosing another range leaves the dates as they were.
  combo.rangeTarget = nullptr;
  combo.setCurrentIndex(3);
  EXPECT_EQ(from->date().dateValue, want.getBeginningDate().value());
}

TEST(QtDialogs, PickersAndSpellingOptions) {
  test::ensureApp();
  ExpressionPickerDlg ops(false, {});
  ops.filter(1357);
  EXPECT_EQ(ops.list()->count(), 17);
  SpellOptionsDlg spell;
  EXPECT_FALSE(spell.speed(0)->isEnabled());
  spell.suggest(1)->click();
  EXPECT_TRUE(spell.speed(2)->isEnabled());
}

}  // namespace
}  // namespace vr
