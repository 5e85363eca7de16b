// The backup and restore dialogs offscreen: hidden rows, auto-start and
// self-close, Abort, the restore's closing texts.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "backup/dialogs/bkdialogs.h"
#include "core/arq/arqengine.h"
#include "bkrestore/bkfixture.h"
#include "support/faultio.h"
#include "ui/controls/vrdlgunits.h"
#include "ui/uitestutil.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// Adds a byte to each file of the data folder that the archive at path
// holds by a name inside it: a restore must write every one of them again
// (one found as the archive has it is kept as it is).
void changeArchivedFiles(const std::string& path) {
  arqInit();
  ArqEntryInfo e;
  e.archiveHandle = arqFileOpen(path.c_str(), kArqRead);
  ASSERT_GE(e.archiveHandle, 0) << path;
  for (int r = arqReadFirstEntry(&e); r == kArqOk; r = arqReadNextEntry(&e)) {
    std::string name = e.name;
    if (name.empty() || name[0] == '\\' || name[0] == '/' || (name.size() > 1 && name[1] == ':')) continue;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!fs::is_regular_file(name)) continue;
    std::FILE* f = std::fopen(name.c_str(), "ab");
    ASSERT_NE(f, nullptr) << name;
    std::fputc('\n', f);
    std::fclose(f);
  }
  arqFileClose(e.archiveHandle);
}

QString textOf(BackupDialogBase& d, int id) { return static_cast<QLabel*>(d.control(id))->text(); }

class BkDialogTest : public BkTest {
 protected:
  BkDialogTest() { ensureApp(); }
};

TEST_F(BkDialogTest, OnlySystemConfigurationHidesFiveRowsAndTheProgressBoxButKeepsTheButtons) {
  installedProducts() = {};
  BackupDialog d(false);
  const DialogUnits du(d.font());
  EXPECT_EQ(d.control(1802)->geometry(), du.rect(195, 7, 50, 14));
  EXPECT_EQ(d.control(2)->geometry(), du.rect(195, 26, 50, 14));
  EXPECT_FALSE(d.control(1825)->isHidden());
  for (int id = 1826; id <= 1830; ++id) EXPECT_TRUE(d.control(id)->isHidden()) << id;
  for (int id = 1832; id <= 1836; ++id) EXPECT_TRUE(d.control(id)->isHidden()) << id;
  EXPECT_TRUE(d.control(1848)->isHidden());
  EXPECT_TRUE(d.control(1811)->isHidden());
  EXPECT_LT(d.height(), du.y(273) - du.y(5 * 12));
  // The System Configuration row takes part: its "N/A" is blanked.
  EXPECT_EQ(textOf(d, 1831), QString());
  // No archive yet.
  EXPECT_EQ(textOf(d, 1801), QStringLiteral("Backup file has not been created yet."));
}

TEST_F(BkDialogTest, SomeProductsHideTheirRowsAndShortenTheProgressBox) {
  installedProducts() = {6};
  BackupDialog d(false);
  const DialogUnits du(d.font());
  EXPECT_FALSE(d.control(1830)->isHidden());
  EXPECT_TRUE(d.control(1826)->isHidden());
  EXPECT_FALSE(d.control(1848)->isHidden());
  EXPECT_EQ(d.control(1848)->height(), du.rect(7, 83, 238, 151).height() - (du.y(168) - du.y(120)));
  // The Accounts Payable row moved up under System Configuration.
  EXPECT_EQ(d.control(1830)->y() - d.control(1825)->y(), du.y(120) - du.y(108));
}

TEST_F(BkDialogTest, HidingTheNoteMovesTheProgressBoxUpByTheFrameAndShrinksTheDialog) {
  BackupDialog d(false);
  const int boxTop = d.control(1848)->y();
  const int height = d.height();
  const int frame = d.control(1837)->height();
  d.hideNote();
  for (int id : {1837, 1805, 1806}) EXPECT_TRUE(d.control(id)->isHidden()) << id;
  EXPECT_EQ(d.control(1848)->y(), boxTop - frame);
  EXPECT_EQ(d.height(), height - frame);
  EXPECT_EQ(d.control(1802)->y(), DialogUnits(d.font()).y(7));
}

TEST_F(BkDialogTest, AutoStartBacksUpAndClosesItselfWithTicks) {
  makeDataFolder();
  BackupDialog d(true);
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  EXPECT_TRUE(fs::exists("backup/VRBACK.arq"));
  EXPECT_EQ(textOf(d, 1824), QStringLiteral("Backup Successful."));
  EXPECT_FALSE(static_cast<QPushButton*>(d.control(1802))->isEnabled());
  EXPECT_TRUE(d.control(1810)->isHidden());
  for (int p : {0, 4, 6}) EXPECT_NE(d.findChild<QLabel*>(QStringLiteral("check%1").arg(p * 2)), nullptr) << p;
  EXPECT_TRUE(d.control(1834)->isHidden());  // replaced by its tick
  EXPECT_EQ(static_cast<QProgressBar*>(d.control(1823))->value(), 100);
  EXPECT_EQ(textOf(d, 1801).toStdString(), formatBackupDate(d.operation().existingHeader()->created));
  EXPECT_EQ(textOf(d, 1807), QStringLiteral("VRCONV15"));
}

// Presses OK (reading "Abort") while the first ledger file is packed.
class AbortingBackupDialog : public BackupDialog {
 public:
  AbortingBackupDialog() : BackupDialog(true) {}
  void setCurrentLabel(const std::string& text) override {
    BackupDialog::setCurrentLabel(text);
    if (text.find("K5MSTR") != std::string::npos) static_cast<QPushButton*>(control(1802))->click();
  }
};

TEST_F(BkDialogTest, AbortStopsTheBackupAndTheDialogClosesAsCancelled) {
  makeDataFolder();
  AbortingBackupDialog d;
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_EQ(textOf(d, 1824), QStringLiteral("Backup Aborted (data was not backed up)."));
  EXPECT_FALSE(fs::exists("backup/VRBACK.arq"));
  EXPECT_FALSE(fs::exists("backup/VRBACK.tmp"));
}

TEST_F(BkDialogTest, RestoreWithoutArchiveKeepsOkDisabled) {
  RestoreDialog d(false);
  EXPECT_FALSE(d.control(1802)->isEnabled());
  EXPECT_EQ(textOf(d, 1801), QStringLiteral("Backup file has not been created yet."));
  EXPECT_TRUE(static_cast<QCheckBox*>(d.control(1800))->isChecked());
  RestoreDialog hidden(true);
  EXPECT_TRUE(hidden.control(1800)->isHidden());
  EXPECT_LT(hidden.control(1848)->y(), d.control(1848)->y());
}

TEST_F(BkDialogTest, RestoreWithSecondaryBackupLeavesSndAndClosesWithCancel) {
  makeDataFolder();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  fs::remove("VRCFG.DAT");
  ui_.answerBox(IDNO);  // the outside client folder
  ui_.answerBox(IDOK);  // its files named
  ui_.answerBox(IDOK);  // "Restore Successful."
  RestoreDialog d(false);
  QTimer::singleShot(0, &d, [&] { static_cast<QPushButton*>(d.control(1802))->click(); });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_TRUE(fs::exists("backup/VRBACK.snd"));
  EXPECT_TRUE(fs::exists("VRCFG.DAT"));
  EXPECT_EQ(textOf(d, 1824), QStringLiteral("Restore Successful."));
  ASSERT_EQ(ui_.boxes.size(), 3u);
  EXPECT_EQ(ui_.boxes[2].caption, "Restore Data Files");
  EXPECT_EQ(ui_.boxes[2].style, MB_ICONINFORMATION);
  EXPECT_NE(d.findChild<QLabel*>(QStringLiteral("check%1").arg(0 * 2 + 1)), nullptr);
  EXPECT_NE(d.findChild<QLabel*>(QStringLiteral("check%1").arg(6 * 2)), nullptr);
}

TEST_F(BkDialogTest, RestoreWithoutSecondaryBackupAsksAndNoChangesNothing) {
  makeDataFolder();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  fs::remove("VRCFG.DAT");
  ui_.answerBox(IDNO);
  RestoreDialog d(false);
  static_cast<QCheckBox*>(d.control(1800))->setChecked(false);
  static_cast<QPushButton*>(d.control(1802))->click();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Warning");
  EXPECT_FALSE(fs::exists("VRCFG.DAT"));
  EXPECT_TRUE(d.control(2)->isEnabled());
}

// Aborted while it checks the backup (the only time Abort is offered).
class AbortingRestoreDialog : public RestoreDialog {
 public:
  AbortingRestoreDialog() : RestoreDialog(true) {}
  void setCurrentLabel(const std::string& text) override {
    RestoreDialog::setCurrentLabel(text);
    if (clicked_ || text.find("Checking Backup Integrity") == std::string::npos) return;
    clicked_ = true;
    static_cast<QPushButton*>(control(1802))->click();
  }

 private:
  bool clicked_ = false;
};

// A restore stopped part way closes with the state it left the data in:
// nothing replaced when it was aborted while the backup was checked; partly
// restored, to be restored again, when the disk had no inode left for the
// next file half way through (the new names counted in a whole restore).
TEST_F(BkDialogTest, AStoppedRestoreSaysWhatStateTheDataIsIn) {
  makeDataFolder();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  const std::string folder = fs::canonical(fs::current_path()).string();
  auto restoreWith = [&](int newNames, bool abortWhileChecking) {
    changeArchivedFiles("backup\\VRBACK.arq");
    faultio::Plan plan;
    plan.under = folder;
    plan.newNames = newNames;
    std::unique_ptr<RestoreDialog> d;
    if (abortWhileChecking)
      d = std::make_unique<AbortingRestoreDialog>();
    else
      d = std::make_unique<RestoreDialog>(true);
    QTimer::singleShot(0, d.get(), [&] { static_cast<QPushButton*>(d->control(1802))->click(); });
    faultio::arm(plan);
    EXPECT_EQ(d->exec(), QDialog::Rejected);
    const std::vector<faultio::Call> calls = faultio::disarm();
    return std::make_pair(textOf(*d, 1824).toStdString(), calls);
  };
  int made = 0;
  {
    ScriptedUi ui;
    ui.answerBox(IDNO);  // the outside client folder
    ui.answerBox(IDOK);  // its files named as not restored
    ui.answerBox(IDOK);  // "Restore Successful."
    const auto [label, calls] = restoreWith(1 << 30, false);
    ASSERT_EQ(label, "Restore Successful.");
    for (const faultio::Call& c : calls) made += c.op == faultio::Op::Create ? 1 : 0;
    ASSERT_GE(made, 6);
  }
  struct Case {
    bool abortWhileChecking;
    int newNames;
    const char* label;
    const char* said;
  };
  for (const Case& c : {Case{true, 1 << 30, "Restoration Aborted (data was not restored).", "data was not restored"},
                        Case{false, made / 2, "Restoration Aborted (data partly restored).", "partly restored"}}) {
    SCOPED_TRACE(c.label);
    ScriptedUi ui;
    if (!c.abortWhileChecking) {
      ui.answerBox(IDNO);  // the outside client folder
      ui.answerBox(IDOK);  // the full disk
      ui.answerBox(IDOK);  // the outside files named as not restored
    }
    ui.answerBox(IDOK);  // the closing box
    const auto [label, calls] = restoreWith(c.newNames, c.abortWhileChecking);
    EXPECT_EQ(label, c.label);
    ASSERT_FALSE(ui.boxes.empty());
    const std::string closing = ui.boxes.back().text;
    EXPECT_EQ(ui.boxes.back().caption, "Restore Data Files");
    EXPECT_NE(closing.find(c.said), std::string::npos) << closing;
    // What the words say is what the folder holds: the restore's marker
    // stands once it began to replace files.
    EXPECT_EQ(fs::exists("backup/VRBACK.rst"), !c.abortWhileChecking);
    if (!c.abortWhileChecking) EXPECT_NE(closing.find("Restore the backup again"), std::string::npos) << closing;
  }
}

// Every text of the three dialogs shows whole in this face ("System
// Configuration", not "System Configuratior"), inside the dialog, and a
// product's name ends before its row's first column.
TEST_F(BkDialogTest, EveryTextShowsWholeWithEveryProductInstalled) {
  installedProducts() = {1, 2, 4, 5, 6};
  BackupDialog backup(false);
  RestoreDialog restore(false);
  BackupMsgDlg warning;
  for (BackupDialogBase* d : std::initializer_list<BackupDialogBase*>{&backup, &restore, &warning}) {
    SCOPED_TRACE(d->windowTitle().toStdString());
    const QRect inside = d->rect();
    for (QWidget* w : d->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(d)) continue;
      const std::string what = w->objectName().toStdString();
      EXPECT_TRUE(inside.contains(w->geometry())) << what;
      auto* label = qobject_cast<QLabel*>(w);
      if (label != nullptr && label->wordWrap()) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << what;
      } else if (label != nullptr || qobject_cast<QAbstractButton*>(w) != nullptr) {
        EXPECT_GE(w->width(), w->sizeHint().width()) << what;
      }
    }
    if (d == &warning) continue;
    int rows = 0;
    for (int row = 0; row < 6; ++row) {
      if (d->control(1825 + row)->isHidden()) continue;
      ++rows;
      EXPECT_LT(d->control(1825 + row)->geometry().right(), d->control(1831 + row)->x()) << row;
    }
    EXPECT_GE(rows, 4);
  }
  EXPECT_EQ(textOf(backup, 1825), QStringLiteral("System Configuration"));
}

TEST_F(BkDialogTest, WarningDialogShowsTheLastBackupAndEndsWithYesOrNo) {
  {
    BackupMsgDlg none;
    EXPECT_EQ(textOf(none, 1801), QStringLiteral("Backup file has not been created yet."));
    QTimer::singleShot(0, &none, [&] { static_cast<QPushButton*>(none.control(7))->click(); });
    EXPECT_EQ(none.exec(), 7);
  }
  makeDataFolder();
  {
    Backup b(nullptr);
    b.start();
    ASSERT_TRUE(b.backup(false));
  }
  BackupMsgDlg d;
  EXPECT_EQ(textOf(d, 1807), QStringLiteral("VRCONV15"));
  EXPECT_EQ(textOf(d, 1803), QStringLiteral("All Systems"));
  EXPECT_TRUE(d.control(1868)->isHidden());
  QTimer::singleShot(0, &d, [&] { static_cast<QPushButton*>(d.control(6))->click(); });
  EXPECT_EQ(d.exec(), 6);
}

}  // namespace
}  // namespace vr::test
