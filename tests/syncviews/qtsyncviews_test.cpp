// The synchronisation forms and the exception dialog offscreen: the dialog's
// start, its paired check boxes and its modes; the full-synchronisation
// options; the progress display; the catch-up form running over the two
// test products until it closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QListWidget>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../sync/sync_fixture.h"
#include "syncsample.h"
#include "support/tempdir.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/controls/vrrichtext.h"
#include "ui/controls/vrviewfactory.h"
#include "ui/lists/sync/vrsyncviewdlg.h"
#include "ui/lists/sync/vrsyncviewforms.h"
#include "ui/uitestutil.h"

namespace vr {
namespace {

using test::ensureApp;

// The shared sample in a mode, with the systems' names and a city marked
// as changed.
SyncData oneFileTwoRecords(int mode) {
  SyncData d = twoRecordSample();
  d.mode = mode;
  d.systemAName = "Ardox";
  d.systemBName = "VN";
  // The literal is split because a hex escape takes in as many hex digits as follow: written in
  // one piece, "\x01Austin" would begin with the single character 0x1A and go on with "ustin".
  d.fields[1].aValue = "\x01" "Austin\x01";
  return d;
}

// Controls carry their decimal id as object name, so id 2 is the child named "2". The result is
// null when no child of type T has that name, and most callers here use it unchecked, so a wrong
// id or type crashes the test.
template <typename T>
T* byId(QWidget* w, int id) {
  return w->findChild<T*>(QString::number(id));
}

TEST(SyncCompDlgTest, OpensOnTheFirstRecordWithItsFields) {
  ensureApp();
  SyncData d = oneFileTwoRecords(2);
  SyncCompDlg dlg(d);
  // The dialog counts its rows from 1, the grid's index from 0: record row 2 is index row 1. Index
  // row 0 holds the file entry, so the dialog skips it on opening.
  EXPECT_EQ(dlg.currentRecordRow(), 2);
  EXPECT_EQ(dlg.currentFieldRow(), 1);
  EXPECT_EQ(dlg.recordGrid()->currentIndex().row(), 1);
  EXPECT_EQ(dlg.fieldModel()->rowCount(), 2);
  EXPECT_TRUE(dlg.recordGrid()->verticalHeader()->isHidden());
  EXPECT_FALSE(dlg.recordGrid()->tabKeyNavigation());
  const int base = dlg.recordGrid()->horizontalHeader()->defaultSectionSize();
  // The product is cut to an int: a default width of 100 gives 80 for both check box columns. The
  // description column stretches over what is left.
  EXPECT_EQ(dlg.recordGrid()->columnWidth(0), int(base * 0.8));
  EXPECT_EQ(dlg.recordGrid()->columnWidth(1), int(base * 0.8));
  EXPECT_EQ(dlg.recordGrid()->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
  EXPECT_EQ(dlg.recordModel()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Ardox");
  EXPECT_EQ(dlg.recordModel()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Description");
  EXPECT_EQ(dlg.fieldModel()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Field Name");
  // The button's caption gets an ampersand for its keyboard mnemonic, which text() returns too;
  // the group box title takes the bare name.
  EXPECT_EQ(byId<QPushButton>(&dlg, IDC_SYNC_SYSTEM_A)->text(), "&Ardox");
  EXPECT_EQ(byId<QGroupBox>(&dlg, IDC_SYNC_GROUP_B)->title(), "VN");
  // The first field: system B wins, on yellow; the values read-only.
  auto* valueA = dlg.findChild<CRichTextEdit*>(QStringLiteral("richText%1").arg(IDC_SYNC_VALUE_A));
  // The rich edits prefix their id with "richText", so byId cannot find them.
  auto* valueB = dlg.findChild<CRichTextEdit*>(QStringLiteral("richText%1").arg(IDC_SYNC_VALUE_B));
  ASSERT_NE(valueA, nullptr);
  ASSERT_NE(valueB, nullptr);
  EXPECT_EQ(valueA->getText(false), "A-name");
  EXPECT_EQ(valueB->getText(false), "B-name");
  EXPECT_TRUE(valueA->isReadOnly());
  EXPECT_EQ(valueB->palette().color(QPalette::Base), QColor(255, 255, 0));
  EXPECT_NE(valueA->palette().color(QPalette::Base), QColor(255, 255, 0));
  EXPECT_FALSE(byId<QCheckBox>(&dlg, IDC_SYNC_USE_A)->isChecked());
  EXPECT_TRUE(byId<QCheckBox>(&dlg, IDC_SYNC_USE_B)->isChecked());
  EXPECT_EQ(byId<QLabel>(&dlg, IDC_SYNC_LASTMOD_A)->text(), "Last Modification:  01/02/2026  10:00 A  ANN");
  // The second field carries its attributes into the rich value.
  dlg.fieldGrid()->setCurrentIndex(dlg.fieldModel()->index(1, 0));
  // Moving the grid's current index is enough: the dialog follows and reloads both value edits.
  EXPECT_EQ(dlg.currentFieldRow(), 2);
  EXPECT_EQ(valueA->getText(false), "\x01" "Austin\x01");
}

TEST(SyncCompDlgTest, PairedCheckBoxesAndMixedRecords) {
  ensureApp();
  SyncData d = oneFileTwoRecords(2);
  // The dialog works on the caller's data and keeps no copy of its own, which is why the checks
  // below can read the choices from d. Declaring d first lets it outlive the dialog.
  SyncCompDlg dlg(d);
  SyncGridModel* rec = dlg.recordModel();
  // System A's box of the record row: B's goes off, every field follows.
  ASSERT_TRUE(rec->setData(rec->index(1, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(rec->data(rec->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(rec->data(rec->index(1, 1), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // With flags of 0 and 1, a sum of 2 means that both fields of the record now take system A.
  EXPECT_EQ(d.fields[0].useA + d.fields[1].useA, 2);
  EXPECT_TRUE(byId<QCheckBox>(&dlg, IDC_SYNC_USE_A)->isChecked());
  // System B's box of the second field: the record is mixed.
  SyncGridModel* fld = dlg.fieldModel();
  ASSERT_TRUE(fld->setData(fld->index(1, 1), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(fld->data(fld->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(d.fields[1].useA, 0);
  // Field 1 still takes A and field 2 takes B, so the record row shows both boxes checked. On a
  // record row the two boxes therefore exclude each other just as long as its fields agree.
  EXPECT_EQ(rec->data(rec->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(rec->data(rec->index(1, 1), Qt::CheckStateRole).toInt(), Qt::Checked);
  // A file row has no check boxes.
  EXPECT_FALSE(rec->setData(rec->index(0, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_FALSE(rec->data(rec->index(0, 0), Qt::CheckStateRole).isValid());
  // The value check box of the dialog writes the current field.
  byId<QCheckBox>(&dlg, IDC_SYNC_USE_B)->click();
  // The first field is still current and stood at A since the record row was set. The click turns
  // B on, and the pairing turns A off and writes 0 to the data.
  EXPECT_FALSE(byId<QCheckBox>(&dlg, IDC_SYNC_USE_A)->isChecked());
  EXPECT_EQ(d.fields[0].useA, 0);
  // "System A" covers the file entry too.
  byId<QPushButton>(&dlg, IDC_SYNC_SYSTEM_A)->click();
  EXPECT_EQ(d.entries[0].useA, 1);
  // This field is not one of the two on show, so the button reaches beyond the current record.
  EXPECT_EQ(d.fields[2].useA, 1);
}

TEST(SyncCompDlgTest, ModesAndLatest) {
  ensureApp();
  // Mode 2 has the "latest" button, and mode 1 has no button 2 and cannot be left by Escape. The
  // dialog must be shown first, since isVisible() is false for children of a hidden window.
  for (int mode : {0, 1, 2}) {
    SyncData d = oneFileTwoRecords(mode);
    SyncCompDlg dlg(d);
    dlg.show();
    EXPECT_EQ(byId<QPushButton>(&dlg, IDC_SYNC_LATEST)->isVisible(), mode == 2) << mode;
    EXPECT_EQ(byId<QPushButton>(&dlg, 2)->isVisible(), mode != 1) << mode;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &esc);
    // Modes 0 and 2 close on Escape; mode 1 stays open, and its result is still the initial 0.
    EXPECT_EQ(dlg.isVisible(), mode == 1) << mode;
    if (mode == 1) {
      EXPECT_EQ(dlg.result(), 0);
    }
    dlg.hide();
  }
  SyncData d = oneFileTwoRecords(2);
  SyncCompDlg dlg(d);
  auto* latest = byId<QPushButton>(&dlg, IDC_SYNC_LATEST);
  EXPECT_TRUE(latest->isEnabled());
  dlg.recordGrid()->setCurrentIndex(dlg.recordModel()->index(2, 0));  // "Not Available"
  EXPECT_FALSE(latest->isEnabled());
  // A click on the header makes row 1 current.
  emit dlg.recordGrid()->horizontalHeader()->sectionClicked(1);
  // The signal is emitted by hand, with no mouse involved. The row goes to the top while the
  // column is that of the clicked section, here 1.
  EXPECT_EQ(dlg.recordGrid()->currentIndex().row(), 0);
  EXPECT_EQ(dlg.recordGrid()->currentIndex().column(), 1);
  EXPECT_EQ(dlg.currentRecordRow(), 1);
  // The header click left the file row current. Going through a record first makes the next step a
  // real change from a row with fields to one without.
  dlg.recordGrid()->setCurrentIndex(dlg.recordModel()->index(1, 0));
  // A file row disables the value controls.
  dlg.recordGrid()->setCurrentIndex(dlg.recordModel()->index(0, 2));
  EXPECT_FALSE(dlg.fieldGrid()->isEnabled());
  EXPECT_EQ(dlg.fieldModel()->rowCount(), 0);
  EXPECT_TRUE(byId<QLabel>(&dlg, IDC_SYNC_LASTMOD_A)->text().isEmpty());
}

// A help backend that keeps the pages it was asked to open.
struct RecordingHelp : HelpBackend {
  std::vector<std::string> opened;
  uintptr_t openPage(const std::string& path) override {
    // Keeping the file name alone leaves the temporary directory's varying path out of the
    // comparison.
    opened.push_back(std::filesystem::path(path).filename().string());
    return 1;
  }
};

TEST(SyncCompDlgTest, HelpButtonAndF1OpenTheDialogsTopic) {
  ensureApp();
  // A program whose help holds a page for this dialog's topic.
  test::TempDir dir;
  // The help directory is the program path with ".help" added: the reader below answers
  // ".../vrconv15", so the pages must lie in ".../vrconv15.help".
  const std::filesystem::path help = std::filesystem::path(dir.path()) / "vrconv15.help";
  std::filesystem::create_directories(help);
  for (const char* page : {"index.html", "keywords.html", "132923.html"}) std::ofstream(help / page) << "page";
  setProgramPathReader([&] { return (std::filesystem::path(dir.path()) / "vrconv15").string(); });
  // The help path is cached, so a new reader has no effect on a path already looked up until the
  // cache is reset.
  resetHelpPathCache();
  RecordingHelp backend;
  HelpBackend* previous = setHelpBackend(&backend);
  {
    // The inner scope destroys the dialog while the recording backend is still installed.
    SyncData d = oneFileTwoRecords(2);
    SyncCompDlg dlg(d);
    byId<QPushButton>(&dlg, IDC_SYNC_HELP)->click();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &f1);
  }
  // The backend and the reader's captured directory are locals of this test, so both hooks must be
  // undone before it returns. The second cache reset keeps later tests from using the removed
  // directory.
  setHelpBackend(previous);
  setProgramPathReader(nullptr);
  resetHelpPathCache();
  EXPECT_EQ(backend.opened, (std::vector<std::string>{"132923.html", "132923.html"}));
}

// The value edit of the side whose box is on is painted on yellow even when
// its background was reset meanwhile; the other side keeps its colour.
TEST(SyncCompDlgTest, TheWinningValueIsYellowWhenItPaints) {
  ensureApp();
  SyncData d = oneFileTwoRecords(2);
  SyncCompDlg dlg(d);
  dlg.show();
  QApplication::processEvents();
  auto* valueA = dlg.findChild<CRichTextEdit*>(QStringLiteral("richText%1").arg(IDC_SYNC_VALUE_A));
  auto* valueB = dlg.findChild<CRichTextEdit*>(QStringLiteral("richText%1").arg(IDC_SYNC_VALUE_B));
  ASSERT_NE(valueA, nullptr);
  ASSERT_NE(valueB, nullptr);
  ASSERT_TRUE(valueA->viewport()->isVisible());
  // The expected plain colour comes from the style, so the test does not depend on white being the
  // default.
  const QColor plain = valueA->style()->standardPalette().color(QPalette::Base);
  auto plainBase = [&](CRichTextEdit* e) {
    QPalette p = e->palette();
    p.setColor(QPalette::Base, plain);
    e->setPalette(p);
  };
  // System A's box on, without the field handler: the paint asks for colours.
  auto* useA = byId<QCheckBox>(&dlg, IDC_SYNC_USE_A);
  auto* useB = byId<QCheckBox>(&dlg, IDC_SYNC_USE_B);
  // setChecked() does not emit clicked(), unlike click(), so both boxes have to be set by hand
  // here.
  useA->setChecked(true);
  useB->setChecked(false);
  plainBase(valueA);
  plainBase(valueB);
  // repaint() paints before it returns, where update() would merely queue the paint; the palette
  // can be checked straight away.
  valueA->viewport()->repaint();
  valueB->viewport()->repaint();
  EXPECT_EQ(valueA->palette().color(QPalette::Base), QColor(255, 255, 0));
  EXPECT_EQ(valueB->palette().color(QPalette::Base), plain);
  // And the other way round.
  useA->setChecked(false);
  useB->setChecked(true);
  // Only A needs resetting: it was left yellow by the first round, while B still has its plain
  // base.
  plainBase(valueA);
  valueA->viewport()->repaint();
  valueB->viewport()->repaint();
  EXPECT_EQ(valueA->palette().color(QPalette::Base), plain);
  EXPECT_EQ(valueB->palette().color(QPalette::Base), QColor(255, 255, 0));
}

// The lists scroll by key without moving the selection; the keyboard flag
// is set while a key scrolls and cleared after.
TEST(SyncAddLookupDlgTest, ValueListsScrollByKey) {
  ensureApp();
  SyncAddLookupDlg dlg;
  auto* list = dlg.findChild<addLuListBox*>(QStringLiteral("6019"));
  ASSERT_NE(list, nullptr);
  // 200 items in a list 100 pixels high give the bar a range longer than a page. Otherwise a page
  // step would be cut off at the end and the expected positions would not hold.
  for (int i = 0; i < 200; ++i) list->addItem(QStringLiteral("value %1").arg(i));
  list->resize(200, 100);
  dlg.show();
  QApplication::processEvents();
  list->setCurrentRow(0);
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_GT(bar->maximum(), bar->pageStep());
  std::vector<bool> flagWhileScrolling;
  // The signal arrives while the key is still being handled, so the lambda sees the flag as it
  // stands during the scroll, not after it.
  QObject::connect(bar, &QScrollBar::valueChanged, list,
                   [&] { flagWhileScrolling.push_back(list->keyboardScroll()); });
  auto press = [&](int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(list, &e);
    return bar->value();
  };
  struct Case { int key; int expected; };
  const int line = bar->singleStep(), page = bar->pageStep(), last = bar->maximum();
  // The cases build on one another, so their order matters: Down gives line, PageDown line + page,
  // Up takes the line off again and leaves page. The letter key comes last and must leave the bar
  // at 0.
  const Case cases[] = {{Qt::Key_Down, line},       {Qt::Key_PageDown, line + page}, {Qt::Key_Up, page},
                        {Qt::Key_End, last},        {Qt::Key_PageUp, last - page},   {Qt::Key_Home, 0},
                        {Qt::Key_A, 0}};
  for (const Case& c : cases) EXPECT_EQ(press(c.key), c.expected) << c.key;
  EXPECT_EQ(list->currentRow(), 0);
  // Seven keys give six entries, because the letter does not move the bar and so emits no change.
  EXPECT_EQ(flagWhileScrolling, std::vector<bool>(6, true));
  EXPECT_FALSE(list->keyboardScroll());
}

TEST(SyncAddLookupDlgTest, NewNameOnlyForDifferentEntities) {
  ensureApp();
  SyncAddLookupDlg dlg;
  EXPECT_FALSE(dlg.newName()->isEnabled());
  dlg.differentButton()->click();
  EXPECT_TRUE(dlg.newName()->isEnabled());
  dlg.sameButton()->click();
  EXPECT_FALSE(dlg.newName()->isEnabled());
}

TEST(FullSyncFVTest, StartsPromptingWithTheSystemChoicesDisabled) {
  ensureApp();
  // The view classes must be registered before createView can build one from its name.
  registerSyncViews();
  std::unique_ptr<QWidget> w(createView("FullSyncFV", nullptr));
  auto* form = qobject_cast<FullSyncFV*>(w.get());
  ASSERT_NE(form, nullptr);
  // The names have to be set before OnInitialUpdate, which puts them into the captions of the
  // radio buttons.
  form->systemAName = "Ardox";
  form->systemBName = "VN";
  form->OnInitialUpdate();
  EXPECT_TRUE(form->radio(1851)->isChecked());
  for (int id : {1869, 1877, 1878}) EXPECT_FALSE(form->check(id)->isChecked()) << id;
  EXPECT_FALSE(form->radio(1854)->isEnabled());
  EXPECT_FALSE(form->radio(1855)->isEnabled());
  EXPECT_EQ(form->radio(1854)->text(), "Use Ardox to resolve conflicts");
  // The form is not shown here, so isVisible() would be false for any child; isHidden() tells that
  // the bar itself was hidden.
  EXPECT_TRUE(form->findChild<QProgressBar*>(QStringLiteral("1860"))->isHidden());
  form->radio(1852)->click();
  EXPECT_TRUE(form->radio(1854)->isEnabled());
  form->radio(1855)->click();
  form->check(1877)->click();
  // With false the exchange runs from the controls to the members. The radio groups come out as
  // positions from 0: 1852 follows 1851 and gives promptChoice 1, 1855 follows 1854 and gives
  // resolvingSystem 1.
  form->DoDataExchange(false);
  EXPECT_EQ(form->promptChoice, 1);
  EXPECT_EQ(form->resolvingSystem, 1);
  EXPECT_EQ(form->saveTime, 1);
  EXPECT_EQ(form->saveCost, 0);
  // The form claims the frame's command just while it is busy.
  EXPECT_FALSE(form->OnCommand(kSyncFrameCommand));
  form->busy = true;
  EXPECT_TRUE(form->OnCommand(kSyncFrameCommand));
}

// A form whose start is recorded.
class RecordingFullSync : public FullSyncFV {
 public:
  int starts = 0;
  // Counting in place of the real start keeps a synchronisation from running in the key test.
  void OnStartBtn() override { ++starts; }
};

// The form's keys as a dialog's: Escape is Cancel wherever the focus is;
// Enter presses the focused push button and nothing else.
TEST(FullSyncFVTest, EscapeCancelsAndEnterPressesTheFocusedButton) {
  ensureApp();
  RecordingFullSync form;
  form.OnInitialUpdate();
  form.show();
  QApplication::processEvents();
  int closes = 0;
  QObject::connect(&form, &FullSyncFV::closed, &form, [&] { ++closes; });
  // The focus is set first because Enter depends on it. sendEvent delivers before it returns, so
  // the event can live on the stack; processEvents then runs whatever the key has queued.
  auto send = [&](QWidget* target, int key) {
    target->setFocus();
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
    QApplication::processEvents();
  };
  auto* start = form.findChild<QPushButton*>(QStringLiteral("1850"));
  auto* cancel = form.findChild<QPushButton*>(QStringLiteral("2"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(cancel, nullptr);
  send(form.check(1869), Qt::Key_Return);  // not a push button
  EXPECT_EQ(form.starts, 0);
  EXPECT_EQ(closes, 0);
  send(start, Qt::Key_Return);
  send(start, Qt::Key_Enter);
  EXPECT_EQ(form.starts, 2);
  EXPECT_EQ(closes, 0);
  send(form.radio(1851), Qt::Key_Escape);
  EXPECT_EQ(closes, 1);
  // A close can leave the form hidden, and a child of a hidden form cannot take the focus for the
  // next key.
  form.show();
  send(cancel, Qt::Key_Return);
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(form.starts, 2);
}

TEST(SyncProgressTest, CountsAreThrottledAndPercentTruncated) {
  ensureApp();
  QWidget form;
  auto* l = new QVBoxLayout(&form);
  addSyncProgressControls(&form, l);
  uint32_t now = 1000;
  // The clock is passed in and reads the local variable by reference, so the test moves time by
  // assigning to it. The interval between two displays is 300 ms.
  SyncProgress p(&form, 300, [&] { return now; });
  p.progMsg("Processing Stored Changes");
  p.initProg("Change File", 3);
  auto* count = form.findChild<QLabel*>(QStringLiteral("1862"));
  auto* bar = form.findChild<QProgressBar*>(QStringLiteral("1860"));
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("1863"))->text(), "3");
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("1872"))->text(), "Processing Stored Changes");
  now = 1200;
  // 200 ms have passed since 1000, less than 300, so the label keeps its 0.
  p.stepProg(1);
  EXPECT_EQ(count->text(), "0");  // within the interval
  now = 1301;
  // 301 ms have passed, so the display is refreshed. The argument is the count reached, not an
  // increment: 1 and then 2 shows 2. The percentage is 2 * 100 / 3 = 66.67, cut to 66.
  p.stepProg(2);
  EXPECT_EQ(count->text(), "2");
  EXPECT_EQ(bar->value(), 66);
  // The clock has not moved since the last refresh, so the final state is shown regardless of the
  // interval.
  p.maxProg();
  EXPECT_EQ(count->text(), "3");
  EXPECT_EQ(bar->value(), 100);
}

class CatchupFormTest : public test::SyncTest {
 protected:
  void SetUp() override {
    // A QApplication must exist before the first widget is created.
    ensureApp();
    SyncTest::SetUp();
  }
};

// A file manager that opens the test products' client file.
class OpeningManager : public test::TestManager {
 public:
  // The two products mirror each other: product 1 gets partner 2 with "tsaudit1" before
  // "tsaudit2", product 2 gets partner 1 with the names swapped.
  explicit OpeningManager(int product)
      : TestManager(product, product == 1 ? 2 : 1, product == 1 ? "tsaudit1" : "tsaudit2",
                    product == 1 ? "tsaudit2" : "tsaudit1"),
        product_(product) {}
  SyncFileObj* openFile(const char* name) override {
    if (std::string(name) != "TSCLIENT") return nullptr;
    // The manager keeps no pointer to the new client, so freeing it is left to whoever opened it.
    auto* c = new test::SyncClient(product_);
    c->fileManager = this;
    return c;
  }

 private:
  int product_;
};

TEST_F(CatchupFormTest, RunsThroughItsQueuedStepsAndTheDialogUntilItCloses) {
  registerSyncViews();
  OpeningManager a(1), b(2);
  test::SyncClient ca(1), cb(2);
  // Both products start with the same C1, so the two names written below are rival changes to one
  // record, which is what brings up the dialog.
  for (test::SyncClient* c : {&ca, &cb}) {
    c->mirrorCount = 0;
    ASSERT_EQ(c->add("C1", "Orig", "Austin"), 1);
    c->mirrorCount = 1;
  }
  for (auto [c, name] : {std::pair{&ca, "A-name"}, std::pair{&cb, "B-name"}}) {
    ASSERT_EQ(c->find("C1"), 1);
    ASSERT_EQ(c->lockRecord(0, nullptr, 0), 1);
    c->set("Name", name);
    ASSERT_EQ(c->updateRecord(), 1);
    c->unlockRecord(0);
  }
  // The data refers to both managers, the view to the data, and the frame owns the view. Locals
  // are destroyed in reverse order, so this order of declaration takes the view down before what
  // it uses.
  SyncData data(&a, &b);
  data.systemAName = "Ardox";
  data.systemBName = "VN";
  QWidget frame;
  auto* view = qobject_cast<CatchupSyncFV*>(createView("CatchupSyncFV", &frame));
  ASSERT_NE(view, nullptr);
  view->setup(&data, std::make_unique<AuditFileObj>("tsaudit1", &test::manager1().auditDef, 0),
              std::make_unique<AuditFileObj>("tsaudit2", &test::manager2().auditDef, 0), 0, 0);
  // Fixed answers replace both questions, so the run needs no live connection. They must be in
  // place before OnInitialUpdate starts the wait.
  view->run()->asyncAllowed = [] { return true; };
  view->run()->backupRunning = [] { return false; };
  bool closed = false;
  QObject::connect(view, &CatchupSyncFV::closed, [&] { closed = true; });
  frame.show();
  view->OnInitialUpdate();
  EXPECT_TRUE(view->waitTimer()->isActive());
  EXPECT_EQ(view->waitTimer()->interval(), 1000);
  EXPECT_TRUE(view->OnCommand(kSyncFrameCommand));
  // The handler is set up before the run starts because the modal dialog holds up the loop below
  // until it is closed. It chooses system A for all entries and accepts.
  test::whenModal(QStringLiteral("SyncCompDlg"), [](QDialog* d) {
    d->findChild<QPushButton*>(QString::number(IDC_SYNC_SYSTEM_A))->click();
    d->accept();
  });
  view->run()->onTimer();  // the tick the timer would give
  EXPECT_FALSE(view->waitTimer()->isActive());
  // The remaining steps are queued in the event loop. The bound of 2000 rounds makes a run that
  // never closes fail at the assertion below instead of looping for ever.
  for (int i = 0; i < 2000 && !closed; ++i) QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(view->OnCommand(kSyncFrameCommand));
  EXPECT_EQ(ca.find("C1"), 1);
  EXPECT_EQ(ca.text("Name"), "A-name");
  // The choice of system A has replaced product 2's own "B-name", so both sides now agree.
  EXPECT_EQ(cb.find("C1"), 1);
  EXPECT_EQ(cb.text("Name"), "A-name");
  // A completed run leaves neither audit file behind.
  EXPECT_FALSE(std::filesystem::exists("tsaudit1.dat"));
  EXPECT_FALSE(std::filesystem::exists("tsaudit2.dat"));
}

}  // namespace
}  // namespace vr
