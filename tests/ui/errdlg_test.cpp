// The error report and details dialogs: their flows and the share key.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "platform/vrregistry.h"
#include "support/tempdir.h"
#include "ui/controls/vrerrdlg.h"
#include "ui/controls/vrlabel.h"
#include "ui/controls/vrqtui.h"
#include "uitestutil.h"

namespace vr {
namespace {

using test::child;
using test::whenModal;

// Drives the error report dialog and the details dialog opened from it, and checks the code
// errorReport returns for the ways out. The call is modal, so the clicks must be arranged
// beforehand: whenModal takes a dialog's name and the steps to run once it is open, and a nested
// whenModal does the same for the details before the link is clicked. sampleReport fills one
// report in which only the flags vary. The fixture puts its own QtUi behind ui() and afterwards
// restores the earlier service and folder id.
ErrorReportInfo sampleReport(uint16_t flags) {
  ErrorReportInfo r;
  r.caption = "Version 15 Conversion Fatal Error";
  r.errorNumber = "1020-7";
  r.flags = flags;
  r.function = "CtFileObj::open";
  r.sourceFile = "VRCTFILE";
  r.fileName = "ardx.dat";
  r.message = "Cannot open\r\nthe file";
  r.traceback = "CtFileObj::open\r\nmain\r\n";
  return r;
}

// Opens the key for reading and does not create it, so the check itself cannot make a later check
// succeed. The handle is closed only when the open succeeded.
bool keyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class ErrorDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    // setUi hands back the service it replaces. It is kept because qt_ ends with the fixture and
    // must not stay installed after it.
    previous_ = setUi(&qt_);
    savedId_ = dataFolderId();
  }
  void TearDown() override {
    setDataFolderId(savedId_);
    setUi(previous_);
  }
  QtUi qt_;
  UiService* previous_ = nullptr;
  std::string savedId_;
};

TEST_F(ErrorDialogTest, ReportShowsTheNoticeAndCloseEndsWithOne) {
  QString headline;
  QString title;
  bool bandHidden = false;
  whenModal("errorReportDialog", [&](QDialog* d) {
    headline = child<QLabel>(d, "headline")->text();
    title = d->windowTitle();
    // isVisibleTo asks whether the band would show along with its dialog, so the answer concerns
    // the band's own hidden state.
    bandHidden = !child<QLabel>(d, "whiteBand")->isVisibleTo(d);
    EXPECT_TRUE(child<QPushButton>(d, "shareButton")->isDefault());
    EXPECT_EQ(child<CLabel>(d, "detailsLink")->textColor(), QColor(0, 0, 150));
    EXPECT_TRUE(child<CLabel>(d, "detailsLink")->font().underline());
    child<QPushButton>(d, "closeButton")->click();
  });
  EXPECT_EQ(ui().errorReport(sampleReport(0)), IDOK);
  EXPECT_EQ(headline, "Version 15 Conversion has encountered a problem and needs to close.");
  EXPECT_EQ(title, "Version 15 Conversion Fatal Error");
  EXPECT_TRUE(bandHidden);

  // Escape must end the report with the same code as the close button.
  whenModal("errorReportDialog", [](QDialog* d) { test::pressKey(d, Qt::Key_Escape); });
  EXPECT_EQ(ui().errorReport(sampleReport(0)), IDOK);
}

TEST_F(ErrorDialogTest, ClosedDetailsReturnToTheReportAndRetryEndsBoth) {
  bool reportOpenAfterClose = false;
  bool retryShown = false;
  QString message;
  whenModal("errorReportDialog", [&](QDialog* report) {
    auto* link = child<CLabel>(report, "detailsLink");
    // Set up before the link is clicked, because that click does not return until the details
    // dialog has closed.
    whenModal("errorDetailsDialog", [&](QDialog* d) {
      message = child<QPlainTextEdit>(d, "messageEdit")->toPlainText();
      EXPECT_EQ(child<QLineEdit>(d, "errorNumberEdit")->text(), "1020-7");
      EXPECT_TRUE(child<QLineEdit>(d, "functionEdit")->isReadOnly());
      child<QPushButton>(d, "closeButton")->click();
    });
    link->click();
    // The details are closed by now, so this shows that their close button left the report open.
    reportOpenAfterClose = report->isVisible();
    // The link is used a second time, so its dialog needs a new handler.
    whenModal("errorDetailsDialog", [&](QDialog* d) {
      retryShown = child<QPushButton>(d, "retryButton")->isVisibleTo(d) &&
                   child<QPushButton>(d, "retryButton")->isEnabled();
      child<QPushButton>(d, "retryButton")->click();
    });
    link->click();
  });
  // Nothing in the handler closes the report itself; Retry in the details has to end both dialogs
  // and pass its code on. The flag 0x400 is what makes Retry available here.
  EXPECT_EQ(ui().errorReport(sampleReport(0x400)), IDRETRY);
  EXPECT_TRUE(reportOpenAfterClose);
  EXPECT_TRUE(retryShown);
  // The text box turns the CR LF of the message into a single line break.
  EXPECT_EQ(message, "Cannot open\nthe file");
}

TEST_F(ErrorDialogTest, DetailsWithoutRetryFlagOfferOnlyClose) {
  // Both flags start at the opposite of what is expected, so the test fails if the handler does
  // not run.
  bool retryVisible = true;
  bool ignoreEnabled = true;
  QString closeText;
  whenModal("errorReportDialog", [&](QDialog* report) {
    whenModal("errorDetailsDialog", [&](QDialog* d) {
      retryVisible = child<QPushButton>(d, "retryButton")->isVisibleTo(d);
      ignoreEnabled = child<QPushButton>(d, "ignoreButton")->isEnabled();
      closeText = child<QPushButton>(d, "closeButton")->text();
      test::pressKey(d, Qt::Key_Escape);
    });
    child<CLabel>(report, "detailsLink")->click();
    // Escape ended only the details, so the report still has to be closed, and IDOK comes from
    // this click.
    child<QPushButton>(report, "closeButton")->click();
  });
  EXPECT_EQ(ui().errorReport(sampleReport(0x4000)), IDOK);
  EXPECT_FALSE(retryVisible);
  EXPECT_FALSE(ignoreEnabled);
  EXPECT_EQ(closeText, "&Terminate");
}

TEST_F(ErrorDialogTest, IgnoreInDetailsEndsTheReportWithFive) {
  whenModal("errorReportDialog", [&](QDialog* report) {
    whenModal("errorDetailsDialog",
              [](QDialog* d) { child<QPushButton>(d, "ignoreButton")->click(); });
    child<CLabel>(report, "detailsLink")->click();
  });
  // IDIGNORE is 5. As with Retry, the choice made in the details closes the report too.
  EXPECT_EQ(ui().errorReport(sampleReport(0x400)), IDIGNORE);
}

// Every paragraph shows all its lines in this face, and the buttons come
// below the last one.
TEST_F(ErrorDialogTest, ReportShowsEveryLineOfItsParagraphs) {
  // Built directly and not run, so the positions checked are those the constructor has set.
  ErrorReportDialog d(sampleReport(0));
  const QRect inside = d.rect();
  for (const char* name : {"headline", "adviceText", "shareText", "reportText"}) {
    auto* l = child<QLabel>(&d, name);
    ASSERT_NE(l, nullptr) << name;
    // heightForWidth gives the height the wrapped text needs at the label's present width; a lower
    // label would cut off lines.
    EXPECT_GE(l->height(), l->heightForWidth(l->width())) << name;
    EXPECT_TRUE(inside.contains(l->geometry())) << name;
  }
  const QRect advice = child<QLabel>(&d, "adviceText")->geometry();
  const QRect link = child<CLabel>(&d, "detailsLink")->geometry();
  const QRect report = child<QLabel>(&d, "reportText")->geometry();
  // The link has to sit between the advice and the share paragraph, below whatever height the
  // advice came to.
  EXPECT_LE(advice.bottom(), link.top());
  EXPECT_LE(link.bottom(), child<QLabel>(&d, "shareText")->geometry().top());
  for (const char* name : {"shareButton", "closeButton"}) {
    const QRect button = child<QPushButton>(&d, name)->geometry();
    EXPECT_LT(report.bottom(), button.top()) << name;
    EXPECT_TRUE(inside.contains(button)) << name;
  }
  EXPECT_TRUE(child<QLabel>(&d, "reportText")->text().endsWith("We will not contact you about the error report."));
}

TEST_F(ErrorDialogTest, ShareCreatesTheSubmitKeyAlsoWithAnEmptyFolderId) {
  test::TempRegistry registry;
  for (const std::string id : {"DF12345", ""}) {
    setDataFolderId(id);
    const std::string path = "Software\\VRX\\QETempDir\\" + id + "\\Errors\\submit";
    EXPECT_EQ(errorSubmitKeyPath(), path);
    // The key must be absent first, or finding it after the click would prove nothing.
    ASSERT_FALSE(keyExists(path));
    whenModal("errorReportDialog",
              [](QDialog* d) { child<QPushButton>(d, "shareButton")->click(); });
    // Sharing ends the report with the same code as closing it; the created key is what tells them
    // apart.
    EXPECT_EQ(ui().errorReport(sampleReport(0)), IDOK) << id;
    EXPECT_TRUE(keyExists(path)) << id;
  }
}

}  // namespace
}  // namespace vr
