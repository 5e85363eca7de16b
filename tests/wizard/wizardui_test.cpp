// The wizard's windows under the offscreen platform: one pass through Qt on
// a generated folder (Next, the backup dialog starting by itself, Convert)
// ending in a converted folder, the lines and buttons the user sees before,
// during and after the run, the skip box, and the bad ledger-path dialog's
// link.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeySequence>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <set>
#include <stdlib.h>

#include "backup/dialogs/bkdialogs.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrstatus.h"
#include "conversion/wizard/vrconvbackup.h"
#include "conversion/wizardui/vrconvwizardui.h"
#include "conversion/wizardui/vrdlganswer.h"
#include "platform/vrregistry.h"
#include "ui/controls/vrlabel.h"
#include "ui/controls/vrqtui.h"
#include "ui/uitestutil.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

QString text(QWidget* w, const char* name) {
  auto* l = child<QLabel>(w, name);
  return l != nullptr ? l->text() : QStringLiteral("<none>");
}

class WizardUiTest : public WizardTest {
 public:
  void SetUp() override {
    ensureApp();
    WizardTest::SetUp();
  }
};

// A snapshot of the sheet taken in the middle of a run. The defaults are the reverse of what the
// test expects, so a field the hook did not fill makes a check fail rather than pass by chance.
struct DuringRun {
  bool seen = false;
  bool back = true, finish = true, cancel = true, help = true, next = true;
  QString heading, status;
  bool backupFrameVisible = true;
};

// Goes through the sheet in one modal callback while run() blocks, samples it from a product hook
// during the conversion, and reads the folder and the last page once run() has returned.
TEST_F(WizardUiTest, OnePassThroughTheWizardConvertsTheFolder) {
  makeFolder(true);
  QtWizardDialogs dialogs;
  ConvWizard wizard(dialogs);
  // What the sheet shows while System Configuration converts.
  DuringRun during;
  ConvProduct sc = *convProduct(PROD_SYSCONFIG);
  // The lambda keeps its own copy of the old hook, because sc.before is overwritten by this very
  // assignment. The old hook is called last, so its work and its return value still reach the
  // manager.
  sc.before = [before = sc.before, &wizard, &during](ConvManager& m) {
    during.seen = true;
    during.back = wizard.button(QWizard::BackButton)->isEnabled();
    during.next = wizard.button(QWizard::NextButton)->isEnabled();
    during.finish = wizard.button(QWizard::FinishButton)->isEnabled();
    during.cancel = wizard.button(QWizard::CancelButton)->isEnabled();
    during.help = wizard.button(QWizard::HelpButton)->isEnabled();
    during.heading = text(wizard.lastPage(), "heading");
    during.status = text(wizard.lastPage(), "status");
    during.backupFrameVisible = child<QWidget>(wizard.lastPage(), "backupFrame")->isVisible();
    return before(m);
  };
  registerConvProduct(sc);

  std::vector<std::string> problems;
  // A check inside the callback just notes its failure; the notes become test failures after run()
  // returns. The callback thus goes on to click Convert even when a text is wrong.
  auto expect = [&problems](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };
  whenModal("ConvPropSheet", [&](QDialog* d) {
    auto* w = static_cast<ConvWizard*>(d);
    FirstPageWidget* first = w->firstPage();
    expect(text(first, "line1016") == "System Configuration files will be converted to Version 15.", "line 1016");
    expect(child<QLabel>(first, "line1016")->isEnabled(), "line 1016 enabled");
    for (const char* n : {"line1017", "line1018", "line1019", "line1020", "line1021"})
      expect(!child<QLabel>(first, n)->isEnabled(), std::string(n) + " greyed");
    expect(text(first, "line1018") == "Ardox is not installed.", "line 1018");
    expect(child<QAbstractButton>(w, "next")->isEnabled(), "next enabled");
    child<QAbstractButton>(w, "next")->click();
    LastPageWidget* last = w->lastPage();
    expect(w->currentPage() == last, "on the last page");
    expect(text(last, "heading") == "Before You Convert", "heading before");
    expect(child<QAbstractButton>(w, "finish")->text() == "&Convert", "finish reads Convert");
    expect(child<QAbstractButton>(w, "back")->isEnabled(), "back enabled");
    expect(child<QCheckBox>(last, "skipBackup")->isVisible(), "skip box shown");
    expect(!child<QCheckBox>(last, "skipBackup")->isChecked(), "skip box clear");
    expect(!child<QProgressBar>(last, "fileBar")->isVisible(), "file bar hidden");
    child<QAbstractButton>(w, "finish")->click();
  });
  // The answer is queued ahead of run(), since the closing box comes up while run() is still
  // blocking.
  ui_.answerBox(IDOK);  // completed
  const int result = wizard.run();
  for (const std::string& p : problems) ADD_FAILURE() << p;
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Data conversion completed."}));

  // Stops here if the hook did not run: the fields below would then hold their defaults and the
  // failures would say nothing about the sheet.
  ASSERT_TRUE(during.seen);
  EXPECT_FALSE(during.back);
  EXPECT_FALSE(during.next);
  EXPECT_FALSE(during.finish);
  EXPECT_FALSE(during.cancel);
  EXPECT_FALSE(during.help);
  EXPECT_EQ(during.heading, "Converting");
  EXPECT_EQ(during.status, "Converting System Configuration files...");
  EXPECT_FALSE(during.backupFrameVisible);

  LastPageWidget* last = wizard.lastPage();
  EXPECT_EQ(text(last, "heading"), "Conversion Done");
  EXPECT_EQ(text(last, "status"), "");
  EXPECT_FALSE(child<QProgressBar>(last, "fileBar")->isVisible());
  EXPECT_TRUE(wizard.isEnabled());

  // The backup was made through its dialog and retired after the run; the
  // folder is converted.
  EXPECT_TRUE(has("VRV14OLD/backup/vrconv15.arq"));
  EXPECT_NE(read("VRConv15.log").find("System Configuration Conversion\r\n"), std::string::npos);
  EXPECT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_CONVERTED);
  tearDownAfterWizard(result);
  EXPECT_TRUE(has("VRV14OLD/vrtask.dat"));
}

// Ticking the skip box and pressing Convert brings up a question; answering No must leave the
// sheet open, untick the box and convert nothing.
TEST_F(WizardUiTest, SkipBoxAnsweredNoStaysOnThePage) {
  makeFolder(true);
  QtWizardDialogs dialogs;
  ConvWizard wizard(dialogs);
  std::vector<std::string> problems;
  whenModal("ConvPropSheet", [&](QDialog* d) {
    auto* w = static_cast<ConvWizard*>(d);
    child<QAbstractButton>(w, "next")->click();
    auto* skip = child<QCheckBox>(w->lastPage(), "skipBackup");
    // Convert and the skip box have keys of their own, as the other
    // buttons of the page do.
    std::set<QString> keys;
    // The element type is spelled out because the list mixes QCheckBox* and QAbstractButton*, from
    // which the compiler could not deduce a single type.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             skip, child<QAbstractButton>(w, "finish"), child<QAbstractButton>(w, "back")}) {
      // The mnemonic is the letter after the ampersand: "&Convert" gives Alt+C, and a text without
      // an ampersand gives an empty sequence.
      const QString key = QKeySequence::mnemonic(b->text()).toString();
      if (key.isEmpty()) problems.push_back(b->text().toStdString() + " has no key");
      if (!keys.insert(key).second) problems.push_back(b->text().toStdString() + " shares its key");
    }
    skip->setChecked(true);
    child<QAbstractButton>(w, "finish")->click();  // asked; No
    // The click returns after the question has been answered, so the state after No can be checked
    // right here. The user must be able to go on: same page, box clear, Convert enabled.
    if (w->currentPage() != w->lastPage() || !w->isVisible()) problems.push_back("left the page");
    if (skip->isChecked()) problems.push_back("box still ticked");
    if (!child<QAbstractButton>(w, "finish")->isEnabled()) problems.push_back("Convert disabled");
    w->reject();  // Cancel
  });
  ui_.answerBox(IDNO);
  const int result = wizard.run();
  for (const std::string& p : problems) ADD_FAILURE() << p;
  EXPECT_EQ(result, QDialog::Rejected);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Backup Recommended");
  EXPECT_FALSE(has("backup/vrconv15.arq"));
  EXPECT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_CONVERT);
  tearDownAfterWizard(result);
}

TEST_F(WizardUiTest, NothingToConvertCancelsTheWizard) {
  makeFolder(false);
  QtWizardDialogs dialogs;
  ConvWizard wizard(dialogs);
  whenModal("ConvPropSheet", [](QDialog* d) { child<QAbstractButton>(d, "next")->click(); });
  ui_.answerBox(IDOK);
  EXPECT_EQ(wizard.run(), QDialog::Rejected);
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"There is no data that requires conversion."}));
  tearDownAfterWizard(QDialog::Rejected);
}

// Builds the dialog twice, before and after the address is in the registry. The link type is read
// straight after construction, so the value has to be written before the second dialog is built.
TEST_F(WizardUiTest, BadPathDialogLinksOnlyWithAnAddress) {
  {
    GLBadPathDlg plain;
    auto* link = child<CLabel>(&plain, "kbLink");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->linkType(), 0);
    EXPECT_EQ(plain.windowTitle(), "VRCONV15 - Error");
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\VRX\\VRCONV15", KEY_ALL_ACCESS, &key, nullptr),
            ERROR_SUCCESS);
  const char address[] = "https://support.example.com/kb/1501";
  // sizeof counts the closing NUL as well, which belongs to the data of a REG_SZ value.
  ASSERT_EQ(RegSetValueEx(key, "KnowledgeBaseAddress", REG_SZ, reinterpret_cast<const uint8_t*>(address),
                          sizeof address),
            ERROR_SUCCESS);
  RegCloseKey(key);
  GLBadPathDlg linked;
  auto* link = child<CLabel>(&linked, "kbLink");
  EXPECT_NE(link->linkType(), 0);
  EXPECT_EQ(link->textColor(), QColor(0, 150, 0));
}

TEST_F(WizardUiTest, BadPathDialogNamesTheLogInTheDataFolderInWholeLines) {
  GLBadPathDlg d;
  // The sizes checked below are set by the layout, which is applied when the dialog is shown.
  d.show();
  auto* text = child<QLabel>(&d, "text");
  const QString body = text->text();
  EXPECT_TRUE(body.contains(QStringLiteral("Please review the %1 file located in the data folder to determine which")
                                .arg(QString::fromLatin1(kConvLogName))))
      << body.toStdString();
  EXPECT_FALSE(body.contains(QStringLiteral("program directory")));
  // Paragraphs are broken by the dialog, never inside a sentence.
  for (const QString& paragraph : body.split(QStringLiteral("\n\n"))) EXPECT_FALSE(paragraph.contains(QLatin1Char('\n')));
  EXPECT_GE(text->height(), text->heightForWidth(text->width()));
  // The pointer to the article and its number: one line, side by side.
  auto* kbText = child<QLabel>(&d, "kbText");
  auto* link = child<CLabel>(&d, "kbLink");
  for (QLabel* l : {kbText, static_cast<QLabel*>(link)}) {
    // A width of at least the size hint means nothing is cut, and a height under two font lines
    // means nothing wrapped: with a 16-pixel font the label must stay below 32.
    EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    EXPECT_LT(l->height(), 2 * l->fontMetrics().height()) << l->text().toStdString();
  }
  // right() is the last pixel inside the rectangle: a label at x 10 and 100 wide ends at 109, so
  // the link may start at 110.
  EXPECT_GT(link->x(), kbText->geometry().right());
  EXPECT_LT(std::abs(link->geometry().center().y() - kbText->geometry().center().y()), kbText->fontMetrics().height());
  d.hide();
}

// The conversion's backup and restore dialogs show the archive on disk in
// their "Last Backup" box as soon as they show.
TEST_F(WizardUiTest, BackupAndRestoreDialogsShowTheArchivesHeader) {
  makeFolder(true);
  ASSERT_EQ(initStats(), 1);
  {
    Conv_Backup op(nullptr);
    op.start();
    ASSERT_TRUE(op.backup(false));
  }
  std::string error;
  // The expected texts come from the archive itself, so the test holds no fixed date or user name.
  const std::unique_ptr<ARQMetaData> header = BackupRestore::getBackupInfo(kConvArchive, &error);
  ASSERT_NE(header, nullptr) << error;
  const QString date = QString::fromStdString(formatBackupDate(header->created));
  const QString creator = QString::fromStdString(header->creator);
  // An empty creator would also match a label that was not filled in, so it is ruled out first.
  ASSERT_FALSE(creator.isEmpty());
  auto fields = [](BackupDialogBase* d) {
    std::vector<std::string> out;
    for (int id : {1801, 1807, 1803}) out.push_back(static_cast<QLabel*>(d->control(id))->text().toStdString());
    return out;
  };
  const std::vector<std::string> expected{date.toStdString(), creator.toStdString(), "All Systems"};
  EXPECT_EQ(fields(QtWizardDialogs::backupDialog().get()), expected);

  // The restore as the start offers it, beside the sheet: the archive's
  // header and the program's icon.
  QtWizardDialogs dialogs;
  ConvWizard wizard(dialogs);
  std::vector<std::string> shown;
  bool okEnabled = false;
  QImage icon;
  // What the test needs is copied out while the dialog is open; the last click closes it, which
  // lets runRestore() return.
  whenModal("ConvRestore", [&](QDialog* d) {
    auto* restore = static_cast<BackupDialogBase*>(d);
    shown = fields(restore);
    okEnabled = restore->control(1802)->isEnabled();
    icon = d->windowIcon().pixmap(32, 32).toImage();
    static_cast<QPushButton*>(restore->control(2))->click();
  });
  dialogs.runRestore();
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(okEnabled);
  EXPECT_FALSE(icon.isNull());
  EXPECT_EQ(icon, programIcon().pixmap(32, 32).toImage());
}

// Windows without an owner (the restore offer, the Conflicting Activities
// list, the boxes at the end) show the program's icon once the sheet is
// there.
TEST_F(WizardUiTest, WindowsWithoutAnOwnerShowTheProgramIcon) {
  makeFolder(false);
  QtWizardDialogs dialogs;
  // Building the wizard is what makes the icon the default for windows without an owner, so it
  // comes before the dialog and the box below; the wizard is not run.
  ConvWizard wizard(dialogs);
  const QImage expected = programIcon().pixmap(32, 32).toImage();
  ASSERT_FALSE(expected.isNull());
  QDialog list;  // stands for any parentless dialog
  EXPECT_EQ(list.windowIcon().pixmap(32, 32).toImage(), expected);
  QtUi qt;
  // Puts the real message boxes in place of the test's recording ones. The old service must be put
  // back before qt goes out of scope, or the program would be left with a pointer to a dead
  // object.
  UiService* previous = setUi(&qt);
  QImage boxIcon;
  whenModal("systemMsgBox", [&](QDialog* d) {
    boxIcon = d->windowIcon().pixmap(32, 32).toImage();
    d->done(IDNO);
  });
  MessageBoxRequest offer;
  offer.text = "A backup of data to be converted has been found.\nDo you want to restore it?";
  offer.style = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
  ui().messageBox(offer);
  setUi(previous);
  EXPECT_EQ(boxIcon, expected);
}

// Closes every visible dialog with -99 after a minute, so that a dialog
// nobody answers fails the test instead of hanging it.
class HangGuard {
 public:
  // The minute runs from construction and covers the whole test. The timer dies with the guard, so
  // it cannot fire in a later test.
  HangGuard() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] {
      // Closing is by done(), which ends the exec() that is waiting; -99 is a result none of the
      // tests that use the guard expects.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) d->done(-99);
    });
    timer_.start(60000);
  }

 private:
  QTimer timer_;
};

TEST_F(WizardUiTest, UnattendedRunAnswersEveryDialogItDoesNotDrive) {
  HangGuard guard;
  std::vector<std::string> lines;
  std::string expired;
  // Ten minutes, far beyond the guard's one, so the limit must play no part and expired must stay
  // empty.
  DialogAnswerer answerer(std::chrono::seconds(600), [&](const std::string& why) { expired = why; });
  answerer.leaveAlone({QStringLiteral("ConvPropSheet")});
  answerer.onAnswer([&](const std::string& line) { lines.push_back(line); });
  answerer.start();

  GLBadPathDlg badPath;  // its default button is OK
  EXPECT_EQ(badPath.exec(), QDialog::Accepted);
  QDialog plain;  // no default button at all
  plain.setWindowTitle(QStringLiteral("Choose"));
  EXPECT_EQ(plain.exec(), QDialog::Rejected);
  QDialog stubborn;  // a default button that does not close it
  stubborn.setWindowTitle(QStringLiteral("Stubborn"));
  auto* stay = new QPushButton(QStringLiteral("&Stay"), &stubborn);
  stay->setDefault(true);
  // The default button is pressed first; as the dialog stays open, it is then cancelled, which
  // gives two log lines for this one dialog.
  EXPECT_EQ(stubborn.exec(), QDialog::Rejected);
  // The dialog the caller drives is left to it.
  QDialog sheet;
  sheet.setObjectName(QStringLiteral("ConvPropSheet"));
  QTimer::singleShot(700, &sheet, [&sheet] { sheet.done(7); });
  EXPECT_EQ(sheet.exec(), 7);

  EXPECT_EQ(lines, (std::vector<std::string>{"VRCONV15 - Error: OK", "Choose: Cancel", "Stubborn: Stay",
                                             "Stubborn: Cancel"}));
  EXPECT_EQ(answerer.answered(), 4);
  EXPECT_EQ(expired, "");
}

TEST_F(WizardUiTest, UnattendedRunEndsAfterItsLimitNamingTheOpenDialog) {
  HangGuard guard;
  QDialog sheet;
  sheet.setObjectName(QStringLiteral("ConvPropSheet"));
  sheet.setWindowTitle(QStringLiteral("Version 15 Conversion"));
  std::string expired;
  // Declared after sheet and expired, which its callback uses by reference. The callback has to
  // close the sheet itself, as exec() would otherwise not return.
  DialogAnswerer answerer(std::chrono::seconds(1), [&](const std::string& why) {
    expired = why;
    sheet.done(5);
  });
  answerer.leaveAlone({QStringLiteral("ConvPropSheet")});
  answerer.start();
  EXPECT_EQ(sheet.exec(), 5);
  // The message names the window by its title, not by the object name used in leaveAlone(), and a
  // dialog left alone is named too.
  EXPECT_EQ(expired, "the run did not finish within 1 s (the dialog \"Version 15 Conversion\" was open)");
  EXPECT_EQ(answerer.answered(), 0);

  // The limit from the environment: a positive number of seconds, else the
  // fallback.
  for (const auto& [value, seconds] : std::vector<std::pair<const char*, int>>{
           {"30", 30}, {"0", 240}, {"-5", 240}, {"12x", 240}, {"", 240}}) {
    ::setenv("VR_TEST_LIMIT", value, 1);
    // "12x" must give 240 and not 12: a number followed by other characters does not count.
    EXPECT_EQ(unattendedLimit("VR_TEST_LIMIT", 240), std::chrono::seconds(seconds)) << value;
  }
  ::unsetenv("VR_TEST_LIMIT");
  EXPECT_EQ(unattendedLimit("VR_TEST_LIMIT", 240), std::chrono::seconds(240));
}

}  // namespace
}  // namespace vr::test
