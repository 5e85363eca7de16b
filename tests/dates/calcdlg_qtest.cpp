// The date dialogs offscreen: the calculator's edge cases through its
// controls and pickers, its growth around the pickers, the calendar pop-up
// with the calculator, the lookups the date edits use, the saved-formula
// edit, and the folder tree with the selector and setup dialogs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "core/vrenv.h"
#include "dates_fixture.h"
#include "ui/controls/ctlcore/vreditcore.h"
#include "ui/dates/vrqcalendar.h"
#include "ui/dates/vrqdatecalc.h"
#include "ui/dates/vrqdatepicker.h"
#include "ui/dates/vrqtempotree.h"
#include "ui/uitestutil.h"

namespace vr::test {
namespace {

// Fixes the program's idea of today at 03/13/2009, so that date 0 and the expected days do not
// depend on when the tests run. The destructor switches the fixed date off again.
class DateDialogTest : public DataFolderTest {
 protected:
  DateDialogTest() {
    ensureApp();
    setWorkingDate(true, 2009, 3, 5, 13);  // Friday 03/13/2009
  }
  ~DateDialogTest() override { setWorkingDate(false, 0, 0, 0, 0); }

  template <typename T>
  static T* ctl(QWidget* dlg, int id) {
    // Controls carry their numeric id as object name. A wrong id or type gives null, which the
    // callers use without a check.
    return dlg->findChild<T*>(QString::number(id));
  }
  static std::string text(QWidget* dlg, int id) { return ctl<QLabel>(dlg, id)->text().toStdString(); }
  // Stands in for typing: focus first, then the value, then the change signal the dialog listens
  // to. Results may need a turn of the event loop before they show.
  static void setOffset(DateCalculatorDlg& d, int value) {
    d.offsetEdit()->setFocus();
    d.offsetEdit()->setValue(value);
    emit d.offsetEdit()->changed();
  }
  // Does what a click in a picker does. The picker's own selection moves first and the dialog is
  // then notified with the same day, so the two agree whichever one the dialog reads. Any id other
  // than IDC_CALC_FROM means the "to" picker.
  static void pick(DateCalculatorDlg& d, int id, int32_t day) {
    DatePickerNotify n;
    n.idFrom = static_cast<uint32_t>(id);
    n.code = DPN_SELCHANGE;
    n.date = day;
    (id == IDC_CALC_FROM ? d.fromPicker() : d.toPicker())->core().selectOnly(day, true);
    d.datePickerNotify(n);
  }
  // A saved-formula file with folder A holding formula F (and G at the root).
  static void writeFormulas() {
    // The objects are handed over with std::move, so the names a, f and g are empty afterwards.
    // Tests later look for the weekly rule with offset 2 under A\F.
    TempolinkCollection c;
    auto a = std::make_unique<TempolinkFolder>();
    a->name = "A";
    auto f = std::make_unique<TempolinkFormula>();
    f->name = "F";
    DateCalcSettings s;
    s.type = CALC_WEEKS;
    s.offset = 2;
    f->rule = createCalcFormula(s, nullptr);
    a->formulas.push_back(std::move(f));
    c.subFolders.push_back(std::move(a));
    auto g = std::make_unique<TempolinkFormula>();
    g->name = "G";
    g->rule = DateFormula::newDateFormula(DateFormula::kDailyCalc);
    c.formulas.push_back(std::move(g));
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(c.write(), 1);
  }
};

// One dialog runs through the whole test, so each step starts from the settings left by the one
// before. The window must be active because setOffset() moves the focus.
TEST_F(DateDialogTest, CalculatorEdgeCasesThroughItsControls) {
  DateCalculatorDlg d;
  d.initDialog(jdn(2009, 3, 13));
  d.show();
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  EXPECT_EQ(text(&d, IDC_CALC_FROMTEXT), "03/13/2009");
  EXPECT_EQ(text(&d, IDC_CALC_TOTEXT), "03/13/2009");  // offset 0
  setOffset(d, 1);
  QApplication::processEvents();
  EXPECT_EQ(d.toPicker()->core().getSelect(), jdn(2009, 3, 14));
  ctl<QCheckBox>(&d, IDC_CALC_WEEKENDS)->click();  // weekends no longer counted
  // One day after Friday the 13th is Saturday the 14th; with weekends left out it becomes Monday
  // the 16th.
  EXPECT_EQ(d.toPicker()->core().getSelect(), jdn(2009, 3, 16));
  EXPECT_EQ(text(&d, IDC_CALC_TOTEXT), "03/16/2009");

  // Picking a "to" day works backwards to the offset. From Friday the 13th to Friday the 20th
  // there are five days without the weekend, and the 6th gives -5 the same way.
  pick(d, IDC_CALC_TO, jdn(2009, 3, 20));
  EXPECT_EQ(d.offsetEdit()->text().trimmed().toStdString(), "5");
  pick(d, IDC_CALC_TO, jdn(2009, 3, 6));
  EXPECT_EQ(d.settings.offset, -5);
  EXPECT_EQ(d.formula()->interval, -5);

  // Weeks: the days group goes off and the formula is rebuilt.
  ctl<QRadioButton>(&d, IDC_CALC_WEEKS)->click();
  EXPECT_FALSE(ctl<QCheckBox>(&d, IDC_CALC_WEEKENDS)->isEnabled());
  EXPECT_FALSE(ctl<QCheckBox>(&d, IDC_CALC_HOLIDAYS)->isEnabled());
  EXPECT_EQ(d.formula()->getKind(), DateFormula::kWeeklyCalc);
  // The 26th is 13 days after the 13th, which holds one whole week.
  pick(d, IDC_CALC_TO, jdn(2009, 3, 26));
  EXPECT_EQ(d.settings.offset, 1);
  // The address is compared to show that the formula object was kept and not built again.
  const DateFormula* before = d.formula();
  ctl<QRadioButton>(&d, IDC_CALC_WEEKS)->click();  // already selected: nothing
  EXPECT_EQ(d.formula(), before);
  ctl<QRadioButton>(&d, IDC_CALC_DAYS)->click();
  EXPECT_TRUE(ctl<QCheckBox>(&d, IDC_CALC_WEEKENDS)->isEnabled());

  // Move to: checked takes the combo's mode, unchecked leaves the date.
  ctl<QCheckBox>(&d, IDC_CALC_WORKDAY)->click();
  EXPECT_TRUE(ctl<QComboBox>(&d, IDC_CALC_WORKDAYMODE)->isEnabled());
  // The combo stands at its first entry, which is the next-workday mode.
  EXPECT_EQ(d.formula()->workdayAdjust, DateFormula::kNextWorkday);
  ctl<QCheckBox>(&d, IDC_CALC_WORKDAY)->click();
  EXPECT_EQ(d.formula()->workdayAdjust, DateFormula::kLeave);
  // Unchecking also puts the combo back to its first entry.
  EXPECT_EQ(ctl<QComboBox>(&d, IDC_CALC_WORKDAYMODE)->currentIndex(), 0);

  // Months and years from the from picker.
  ctl<QRadioButton>(&d, IDC_CALC_MONTHS)->click();
  // The "from" day is set first because the offset is worked out when the "to" day is picked.
  // January 31 to March 1 is 29 days, yet it counts as 2 months.
  pick(d, IDC_CALC_FROM, jdn(2009, 1, 31));
  pick(d, IDC_CALC_TO, jdn(2009, 3, 1));
  EXPECT_EQ(d.settings.offset, 2);
  ctl<QRadioButton>(&d, IDC_CALC_YEARS)->click();
  // December 31 to January 1 crosses into a new year, but the offset stays 0 because no full year
  // has passed.
  pick(d, IDC_CALC_FROM, jdn(2008, 12, 31));
  pick(d, IDC_CALC_TO, jdn(2009, 1, 1));
  EXPECT_EQ(d.settings.offset, 0);

  // The up-down buttons keep their edits in range: -999..999 and -30..30.
  struct Case {
    int updown, start, delta, expect;
  };
  // Both ends are tried from inside and from the limit itself: 998 + 1 reaches 999, and 999 + 1
  // stays there.
  for (const Case& c : {Case{IDC_CALC_UPDOWN, 998, 1, 999}, Case{IDC_CALC_UPDOWN, 999, 1, 999},
                        Case{IDC_CALC_UPDOWN, -999, -1, -999}, Case{IDC_CALC_MAILUPDOWN, 30, 1, 30},
                        Case{IDC_CALC_MAILUPDOWN, -29, -1, -30}, Case{IDC_CALC_MAILUPDOWN, -30, -1, -30}}) {
    CNumEdit* edit = c.updown == IDC_CALC_UPDOWN ? d.offsetEdit() : d.mailEdit();
    edit->setValue(c.start);
    ctl<CalcUpDown>(&d, c.updown)->step(c.delta);
    EXPECT_EQ(edit->num().getLongValue(), c.expect) << c.updown << " " << c.start;
  }
}

// Positions are taken before initDialog(), which puts the pickers in place and moves the other
// controls.
TEST_F(DateDialogTest, CalculatorGrowsAroundItsPickers) {
  DateCalculatorDlg d;
  const QSize before = d.size();
  const QPoint ok = ctl<QPushButton>(&d, IDOK)->pos();
  const QPoint create = ctl<QPushButton>(&d, IDC_CALC_CREATE)->pos();
  const QRect holder = d.item(IDC_CALC_PLACEHOLDER)->geometry();
  d.initDialog(jdn(2009, 3, 13));
  // The growth is the picker's size beyond the placeholder. The lower limit of 0 keeps a small
  // picker from shrinking the dialog.
  const int dx = std::max(0, d.fromPicker()->width() - holder.width());
  const int dy = std::max(0, d.fromPicker()->height() - holder.height());
  EXPECT_EQ(d.fromPicker()->pos(), holder.topLeft());
  // Two pickers stand side by side, so the width grows by dx twice and the height by dy once.
  EXPECT_EQ(d.size(), QSize(before.width() + 2 * dx, before.height() + dy));
  EXPECT_EQ(ctl<QPushButton>(&d, IDOK)->pos(), ok + QPoint(dx, dy));
  // This button moves sideways and not down, while OK moves both ways.
  EXPECT_EQ(ctl<QPushButton>(&d, IDC_CALC_CREATE)->pos(), create + QPoint(dx, 0));
  EXPECT_EQ(d.fromPicker()->core().rows, 3);
  EXPECT_EQ(d.fromPicker()->core().cols, 1);
  EXPECT_TRUE(d.fromPicker()->core().singleSelect);
  EXPECT_EQ(d.windowTitle(), "Tempolink Calculator");
}

// A double click (or Space) in a picker ends the calculator with that day;
// doModal keeps the caller's date on Cancel and applies the limits.
TEST_F(DateDialogTest, ChosenDayEndsTheCalculator) {
  {
    DateCalculatorDlg d;
    // The limit lies after the day chosen below, so the result shows that it is applied to a
    // picked day as well.
    d.lowestDate = jdn(2009, 4, 1);
    // The handler must be registered before doModal(), which does not return until the dialog
    // ends. The cast is valid because "dialog361" is the calculator's object name.
    whenModal(QStringLiteral("dialog361"), [](QDialog* dlg) {
      auto* calc = static_cast<DateCalculatorDlg*>(dlg);
      DatePickerNotify n;
      n.idFrom = IDC_CALC_FROM;
      n.code = DPN_CHOSEN;
      n.date = jdn(2009, 3, 20);
      calc->datePickerNotify(n);
    });
    int32_t date = jdn(2009, 3, 13);
    EXPECT_EQ(d.doModal(date), IDOK);
    EXPECT_EQ(date, jdn(2009, 4, 1));  // raised to the lowest date
  }
  {
    DateCalculatorDlg d;
    whenModal(QStringLiteral("dialog361"), [](QDialog* dlg) { dlg->reject(); });
    int32_t date = jdn(2009, 3, 13);
    EXPECT_EQ(d.doModal(date), IDCANCEL);
    EXPECT_EQ(date, jdn(2009, 3, 13));
  }
  {
    DateCalculatorDlg d;
    whenModal(QStringLiteral("dialog361"), [](QDialog* dlg) { dlg->accept(); });
    // Date 0 stands for today, which the fixture has fixed at 03/13/2009.
    int32_t date = 0;  // today
    EXPECT_EQ(d.doModal(date), IDOK);
    EXPECT_EQ(date, jdn(2009, 3, 13));
  }
}

TEST_F(DateDialogTest, CalendarPopUp) {
  {
    CDateCalend cal(0, nullptr);
    EXPECT_EQ(cal.getDateObject(), jdn(2009, 3, 13));
    const QRect c = cal.calendar()->geometry();
    EXPECT_EQ(c.topLeft(), QPoint(10, 10));
    // The button's lower edge is lined up with the calendar's.
    EXPECT_EQ(ctl<QPushButton>(&cal, IDC_CALENDAR_CALC)->geometry().bottom(), c.bottom());
  }
  {
    // The calculator computes from the opening date, not the day shown.
    CDateCalend cal(jdn(2009, 3, 13), nullptr);
    // The day shown and the opening date now differ, so the two can be told apart in what the
    // calculator receives.
    cal.calendar()->SetCurrentDate(jdn(2009, 3, 2));
    int32_t seen = 0;
    whenModal(QStringLiteral("dialog361"), [&seen](QDialog* dlg) {
      auto* calc = static_cast<DateCalculatorDlg*>(dlg);
      seen = calc->fromPicker()->core().getSelect();
      calc->offsetEdit()->setValue(3);
      calc->offsetEdit()->setFocus();
      emit calc->offsetEdit()->changed();
      // The accept is queued so that work posted by the change signal is done before the dialog
      // closes.
      QMetaObject::invokeMethod(dlg, [dlg] { dlg->accept(); }, Qt::QueuedConnection);
    });
    bool accepted = false;
    // The calendar is not run with exec() here, so its end is seen through the signal.
    QObject::connect(&cal, &QDialog::accepted, [&accepted] { accepted = true; });
    cal.onTempolinkCalc();
    EXPECT_EQ(seen, jdn(2009, 3, 13));
    EXPECT_TRUE(accepted);
    // March 13 plus 3 days, weekends counted, is March 16. The result replaces the day shown and
    // ends the calendar too.
    EXPECT_EQ(cal.getDateObject(), jdn(2009, 3, 16));
  }
  {
    CDateCalend cal(jdn(2009, 3, 13), nullptr);
    cal.calendar()->SetCurrentDate(jdn(2009, 3, 2));
    whenModal(QStringLiteral("dialog361"), [](QDialog* dlg) { dlg->reject(); });
    bool ended = false;
    QObject::connect(&cal, &QDialog::finished, [&ended] { ended = true; });
    cal.onTempolinkCalc();
    // A cancelled calculator leaves the calendar open with the day it was showing.
    EXPECT_FALSE(ended);
    EXPECT_EQ(cal.getDateObject(), jdn(2009, 3, 2));
  }
  {
    // A double click on a day ends the dialog with OK and that day.
    CDateCalend cal(jdn(2009, 3, 13), nullptr);
    whenModal(QStringLiteral("dialog304"), [](QDialog* dlg) {
      auto* c = dlg->findChild<CCalendar*>();
      // The middle of day 20's cell is clicked, which holds for any cell size.
      const DpRect r = c->core().getRect(20);
      const QPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, at);
      QTest::mouseDClick(c, Qt::LeftButton, Qt::NoModifier, at);
    });
    EXPECT_EQ(cal.exec(), QDialog::Accepted);
    EXPECT_EQ(cal.getDateObject(), jdn(2009, 3, 20));
  }
}

TEST_F(DateDialogTest, RegisteredLookupsRunTheDialogs) {
  // The lookups are global, so the earlier ones are kept and put back at the end for the tests
  // that follow.
  DateLookups* previous = dateLookups();
  registerDateLookups();
  ASSERT_NE(dateLookups(), nullptr);
  whenModal(QStringLiteral("dialog304"), [](QDialog* dlg) {
    dlg->findChild<CCalendar*>()->SetCurrentDate(jdn(2009, 3, 1));
    dlg->accept();
  });
  EXPECT_EQ(dateLookups()->runCalendar(jdn(2009, 3, 13), nullptr), jdn(2009, 3, 1));
  whenModal(QStringLiteral("dialog361"), [](QDialog* dlg) { dlg->reject(); });
  // An empty optional tells a cancelled calculator apart from a chosen date.
  EXPECT_EQ(dateLookups()->runCalculator(jdn(2009, 3, 13)), std::nullopt);
  // A date edit's lookup button is live once the lookups are registered.
  QWidget host;
  // The edits belong to host, which deletes them.
  auto* live = new CDateEdit(&host);
  ASSERT_NE(live->lookupButton(), nullptr);
  EXPECT_TRUE(live->lookupButton()->isEnabled());
  // Its "Q" key opens the calculator on the field's date.
  host.show();
  live->setValue(jdn(2009, 3, 13));
  live->setFocus();
  int32_t opened = 0;
  whenModal(QStringLiteral("dialog361"), [&opened](QDialog* dlg) {
    auto* calc = static_cast<DateCalculatorDlg*>(dlg);
    opened = calc->fromPicker()->core().getSelect();
    DatePickerNotify n;
    n.idFrom = IDC_CALC_TO;
    n.code = DPN_CHOSEN;
    n.date = jdn(2009, 3, 20);
    calc->datePickerNotify(n);
  });
  QTest::keyClick(live, Qt::Key_Q);
  EXPECT_EQ(opened, jdn(2009, 3, 13));
  EXPECT_EQ(live->text().toStdString(), "03/20/2009");
  // An edit built with no lookups registered still has its button, but disabled.
  setDateLookups(nullptr);
  auto* dead = new CDateEdit(&host);
  ASSERT_NE(dead->lookupButton(), nullptr);
  EXPECT_FALSE(dead->lookupButton()->isEnabled());
  setDateLookups(previous);
}

// The saved-formula edit: an empty name or a saved formula passes; another
// name opens the selector on Tab; a pick sets the text and emits the change.
TEST_F(DateDialogTest, SavedFormulaEdit) {
  writeFormulas();
  QWidget host;
  auto* edit = new TempolinkLookupEdit(&host);
  auto* next = new QLineEdit(&host);
  host.show();
  EXPECT_EQ(edit->isValid(), 1);
  // The path is matched without regard to case, so this finds A\F.
  edit->setText(QStringLiteral("a\\f"));
  EXPECT_EQ(edit->isValid(), 1);
  TempolinkFormula got;
  EXPECT_EQ(edit->getFormula(got), 1);
  // This is the offset of 2 weeks written by writeFormulas().
  EXPECT_EQ(got.rule->interval, 2);
  edit->setText(QStringLiteral("nothing"));
  EXPECT_EQ(edit->isValid(), 0);
  int chosen = 0;
  QObject::connect(edit, &TempolinkLookupEdit::formulaChosen, [&chosen] { ++chosen; });
  whenModal(QStringLiteral("dialog371"), [](QDialog* dlg) {
    auto* tree = dlg->findChild<TempolinkTreeCtrl*>();
    // Paths in the tree start with a backslash; the text put into the field does not.
    tree->selectItemFromPath("\\A\\F");
    dlg->accept();
  });
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Tab);
  // The choice may arrive through the event loop after the key press. The limit of five rounds
  // keeps a missing signal from hanging the test.
  for (int i = 0; i < 5 && chosen == 0; ++i) QApplication::processEvents();
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(edit->text().toStdString(), "A\\F");
  (void)next;
}

// Create and Edit: refused while another collection holds the lock (Retry,
// then Cancel), then Create names and saves the calculator's formula and
// Edit puts the setup's choice into the field.
TEST_F(DateDialogTest, CreateAndEditButtons) {
  // The steps build on each other: refusal under a foreign lock, then Create, then Edit, then
  // loading the chosen formula into the calculator.
  writeFormulas();
  DateCalculatorDlg d;
  d.initDialog(jdn(2009, 3, 13));
  d.show();
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  {
    // The lock lasts until the end of this block, so the later clicks meet a free file.
    TempolinkCollection other;
    ASSERT_EQ(other.lock(), 1);
    // Each of the two buttons uses one Retry and one Cancel, which makes four boxes.
    for (int i = 0; i < 2; ++i) {
      ui.answerBox(IDRETRY);
      ui.answerBox(IDCANCEL);
    }
    ctl<QPushButton>(&d, IDC_CALC_CREATE)->click();
    ctl<QPushButton>(&d, IDC_CALC_EDIT)->click();
    ASSERT_EQ(ui.boxes.size(), 4u);
    for (const MessageBoxRequest& box : ui.boxes) EXPECT_EQ(box.style, 53u);
    // Cleared so that the last check of the test covers the unlocked part alone.
    ui.boxes.clear();
  }
  setOffset(d, 9);
  whenModal(QStringLiteral("dialog370"), [](QDialog* dlg) {
    EXPECT_EQ(dlg->findChild<QLineEdit*>(QString::number(IDC_PROPS_NAME))->text(), "New Tempolink");
    // The offset typed into the calculator must reach the properties dialog, and from there the
    // interval on disk.
    EXPECT_EQ(static_cast<TempolinkPropsDlg*>(dlg)->settings.offset, 9);
    dlg->accept();
  });
  ctl<QPushButton>(&d, IDC_CALC_CREATE)->click();
  EXPECT_EQ(d.tempolinkEdit()->text(), "New Tempolink");
  {
    // A fresh collection reads the file, so the check does not depend on what the dialog keeps in
    // memory.
    TempolinkCollection disk;
    ASSERT_EQ(disk.read(), 1);
    ASSERT_NE(disk.findFormulaByPath("New Tempolink"), nullptr);
    EXPECT_EQ(disk.findFormulaByPath("New Tempolink")->rule->interval, 9);
  }
  whenModal(QStringLiteral("dialog366"), [](QDialog* dlg) {
    dlg->findChild<TempolinkTreeCtrl*>()->selectItemFromPath("\\A\\F");
    dlg->accept();
  });
  ctl<QPushButton>(&d, IDC_CALC_EDIT)->click();
  EXPECT_EQ(d.tempolinkEdit()->text(), "A\\F");
  // The chosen formula's settings reach the calculator (message 1278, posted
  // when the field loses the focus with a valid name).
  ASSERT_EQ(d.tempolinkEdit()->isValid(), 1);
  // Called directly in place of waiting for the posted message. It replaces the offset of 9 with
  // the formula's 2 weeks, and March 13 plus 14 days is March 27.
  d.onTempolinkChange();
  EXPECT_EQ(d.settings.type, CALC_WEEKS);
  EXPECT_EQ(d.settings.offset, 2);
  EXPECT_EQ(d.toPicker()->core().getSelect(), jdn(2009, 3, 27));
  EXPECT_TRUE(ui.boxes.empty());
}

// A saved-formula file that changed and cannot be read: the error text
// (stop icon) instead of the selector, and the text stays.
TEST_F(DateDialogTest, SavedFormulaEditWithADamagedFile) {
  writeFormulas();
  QWidget host;
  auto* edit = new TempolinkLookupEdit(&host);
  edit->setText(QStringLiteral("A\\F"));
  // The good file is read once first, so the later failure comes from the change on disk.
  EXPECT_EQ(edit->isValid(), 1);
  std::string bytes = readAll("TEMPOLNK.DAT");
  bytes[50] = static_cast<char>(bytes[50] + 7);  // another counter
  bytes.resize(bytes.size() - 5);                // and a cut record
  writeAll("TEMPOLNK.DAT", bytes);
  EXPECT_EQ(edit->isValid(), 0);
  EXPECT_FALSE(edit->errorText().empty());
  ui.answerBox(IDOK);
  // No handler for the selector is registered, so the box must be all that opens. A selector would
  // wait here with nobody to close it.
  EXPECT_EQ(edit->doCustomClick(), 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].style, 16u);
  EXPECT_EQ(edit->text().toStdString(), "A\\F");
}

// ---- the folder tree ----

class TempolinkTreeTest : public DateDialogTest {
 protected:
  // Builds the root "Tempolinks" with folder A, which holds formula F and folder Sub, and a folder
  // named Empty. The tests reach these by child index, so their order matters.
  TempolinkTreeTest() {
    folder.name = "Tempolinks";
    auto a = std::make_unique<TempolinkFolder>();
    a->name = "A";
    auto f = std::make_unique<TempolinkFormula>();
    f->name = "F";
    f->rule = DateFormula::newDateFormula(DateFormula::kDailyCalc);
    a->formulas.push_back(std::move(f));
    auto sub = std::make_unique<TempolinkFolder>();
    sub->name = "Sub";
    a->subFolders.push_back(std::move(sub));
    folder.subFolders.push_back(std::move(a));
    auto e = std::make_unique<TempolinkFolder>();
    e->name = "Empty";
    folder.subFolders.push_back(std::move(e));
  }
  std::unique_ptr<TempolinkTreeCtrl> makeTree(bool edit) {
    auto t = std::make_unique<TempolinkTreeCtrl>(edit);
    // The tree works on the fixture's folder itself. Commands therefore show up both in the items
    // and in folder, and folder must outlive the tree.
    t->loadFolder(&folder, nullptr, TempolinkTreeCtrl::kLast);
    t->setCurrentItem(t->topLevelItem(0));
    t->show();
    return t;
  }
  // Gives the labels of the direct children, from top to bottom and without deeper levels.
  static std::vector<std::string> children(QTreeWidgetItem* item) {
    std::vector<std::string> out;
    for (int i = 0; i < item->childCount(); ++i) out.push_back(item->child(i)->text(0).toStdString());
    return out;
  }
  TempolinkFolder folder;
};

TEST_F(TempolinkTreeTest, ItemsPathsAndImages) {
  auto t = makeTree(true);
  QTreeWidgetItem* root = t->topLevelItem(0);
  QTreeWidgetItem* a = root->child(0);
  // Formulas are listed before subfolders.
  EXPECT_EQ(children(a), (std::vector<std::string>{"F", "Sub"}));
  EXPECT_EQ(TempolinkTreeCtrl::imageOf(a), TT_IMAGE_FOLDER_OPEN);  // expanded: it has contents
  EXPECT_EQ(TempolinkTreeCtrl::imageOf(root->child(1)), TT_IMAGE_FOLDER);
  EXPECT_EQ(TempolinkTreeCtrl::imageOf(a->child(0)), TT_IMAGE_FORMULA);
  a->setExpanded(false);
  EXPECT_EQ(TempolinkTreeCtrl::imageOf(a), TT_IMAGE_FOLDER);
  // A folder's path ends with a backslash and a formula's does not, so the path alone tells which
  // one it names.
  EXPECT_EQ(t->getItemPath(root), "\\");
  EXPECT_EQ(t->getItemPath(a), "\\A\\");
  EXPECT_EQ(t->getItemPath(a->child(0)), "\\A\\F");
  EXPECT_EQ(t->findItemFromPath("\\a\\f"), a->child(0));
  EXPECT_EQ(t->findItemFromPath("\\A\\Nope"), a);  // the folder before it
  t->setCurrentItem(root->child(1));
  EXPECT_EQ(t->findItemFromPath("X\\F"), root->child(1));  // no X: the selection stays
  t->setCurrentItem(a);
  // Without a leading backslash the search starts at the selected folder, here A.
  EXPECT_EQ(t->findItemFromPath("F"), a->child(0));
  EXPECT_EQ(t->getLastFormulaItem(a), a->child(0));
  // The root has no formulas of its own, so the answer is the position before its first child.
  EXPECT_EQ(t->getLastFormulaItem(root), TempolinkTreeCtrl::kFirst);
}

// The first paste puts F (2) after F. F is then selected again, so F (3) goes between them and
// pushes F (2) down.
TEST_F(TempolinkTreeTest, CopyAndPasteMakeUniqueNames) {
  auto t = makeTree(true);
  QTreeWidgetItem* a = t->topLevelItem(0)->child(0);
  t->setCurrentItem(a->child(0));
  t->runCommand(TTC_COPY);
  t->runCommand(TTC_PASTE);
  t->setCurrentItem(a->child(0));
  t->runCommand(TTC_PASTE);
  // Each copy goes right after the selected formula.
  EXPECT_EQ(children(a), (std::vector<std::string>{"F", "F (3)", "F (2)", "Sub"}));
  // The folder's own list must have the same order as the items on screen.
  EXPECT_EQ(folder.subFolders[0]->formulas.size(), 3u);
  EXPECT_EQ(folder.subFolders[0]->formulas[1]->name, "F (3)");
  // With a folder selected: the folder's first formula.
  QTreeWidgetItem* empty = t->topLevelItem(0)->child(1);
  t->setCurrentItem(empty);
  t->runCommand(TTC_PASTE);
  // Names need to be unique within one folder only, so the copy keeps the plain name here.
  EXPECT_EQ(children(empty), std::vector<std::string>{"F"});
  EXPECT_EQ(folder.subFolders[1]->formulas.size(), 1u);
}

TEST_F(TempolinkTreeTest, CutAndPasteAFolderWithItsSubtree) {
  auto t = makeTree(true);
  QTreeWidgetItem* root = t->topLevelItem(0);
  t->setCurrentItem(root->child(0));
  t->runCommand(TTC_CUT);
  // The cut takes the folder out of both the tree and the data at once, which makes Empty the
  // first child.
  EXPECT_EQ(children(root), std::vector<std::string>{"Empty"});
  EXPECT_EQ(folder.subFolders.size(), 1u);
  t->setCurrentItem(root->child(0));
  t->runCommand(TTC_PASTE);
  // The target is selected again so that the second paste does not depend on what the first one
  // left selected.
  t->setCurrentItem(root->child(0));
  t->runCommand(TTC_PASTE);
  QTreeWidgetItem* empty = root->child(0);
  EXPECT_EQ(children(empty), (std::vector<std::string>{"A", "A (2)"}));
  // The second paste brings the whole subtree too, so the clipboard still holds it after the
  // first.
  EXPECT_EQ(children(empty->child(1)), (std::vector<std::string>{"F", "Sub"}));
  EXPECT_EQ(folder.subFolders[0]->subFolders[1]->name, "A (2)");
}

TEST_F(TempolinkTreeTest, DeleteAsksOnlyForAFolderWithContents) {
  auto t = makeTree(true);
  QTreeWidgetItem* root = t->topLevelItem(0);
  // makeTree() selects the root, which cannot be deleted; the command does nothing even when run
  // directly.
  t->runCommand(TTC_DELETE);  // the root: nothing
  EXPECT_EQ(t->topLevelItemCount(), 1);
  EXPECT_FALSE(t->commandEnabled(TTC_DELETE));
  t->setCurrentItem(root->child(1));  // empty
  t->runCommand(TTC_DELETE);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(children(root), std::vector<std::string>{"A"});
  t->setCurrentItem(root->child(0));
  // The answer is queued beforehand because the question comes up while runCommand() is running.
  ui.answerBox(IDNO);
  t->runCommand(TTC_DELETE);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Are you sure you want to remove this folder and all of its contents?");
  EXPECT_EQ(ui.boxes[0].style, 36u);
  EXPECT_EQ(children(root), std::vector<std::string>{"A"});
  ui.answerBox(IDYES);
  t->setCurrentItem(root->child(0));
  t->runCommand(TTC_DELETE);
  EXPECT_EQ(root->childCount(), 0);
  EXPECT_TRUE(folder.subFolders.empty());
}

// The parts share one tree: the folder added by Ctrl+F is renamed further down and appears again
// in the second tree.
TEST_F(TempolinkTreeTest, CommandsTextsShortcutsAndSelectionMode) {
  auto t = makeTree(true);
  struct Case {
    int id;
    const char* text;
    QKeySequence key;
  };
  for (const Case& c : {Case{TTC_NEW_FORMULA, "Add Tempolink\tCtrl+Q", QKeySequence(Qt::CTRL | Qt::Key_Q)},
                        Case{TTC_NEW_FOLDER, "Add Folder\tCtrl+F", QKeySequence(Qt::CTRL | Qt::Key_F)},
                        Case{TTC_EDIT, "Edit", QKeySequence()},
                        Case{TTC_DELETE, "Delete\tDelete", QKeySequence(Qt::Key_Delete)},
                        Case{TTC_CUT, "Cut\tCtrl+X", QKeySequence(Qt::CTRL | Qt::Key_X)},
                        Case{TTC_COPY, "Copy\tCtrl+C", QKeySequence(Qt::CTRL | Qt::Key_C)},
                        Case{TTC_PASTE, "Paste\tCtrl+V", QKeySequence(Qt::CTRL | Qt::Key_V)}}) {
    ASSERT_NE(t->commandAction(c.id), nullptr);
    EXPECT_EQ(t->commandAction(c.id)->text().toStdString(), c.text);
    EXPECT_EQ(t->commandAction(c.id)->shortcut(), c.key);
  }
  // The caller owns the menu. Its ten entries are three more than the commands checked above.
  std::unique_ptr<QMenu> menu(t->buildContextMenu());
  EXPECT_EQ(menu->actions().size(), 10);
  EXPECT_FALSE(t->commandAction(TTC_PASTE)->isEnabled());  // no clipboard yet

  // Ctrl+F on the tree adds "New Folder" and starts its label edit.
  t->activateWindow();
  // Key presses reach the tree and its shortcuts only in an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(t.get()));
  t->setFocus();
  QTest::keyClick(t.get(), Qt::Key_F, Qt::ControlModifier);
  QTreeWidgetItem* root = t->topLevelItem(0);
  EXPECT_EQ(children(root), (std::vector<std::string>{"A", "Empty", "New Folder"}));
  ASSERT_TRUE(t->isEditingLabel());
  // Keys in the label editor stay its own: Ctrl+F adds nothing.
  QTest::keyClick(t->labelEditor(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(root->childCount(), 3);
  // A duplicate name beeps and the edit stays open; Escape ends only it.
  t->labelEditor()->setText(QStringLiteral("a"));
  int beeps = 0;
  // The handler refers to a local counter, so it is removed right after the one key press it is
  // meant for.
  setMessageBeepHandler([&beeps](uint32_t) { ++beeps; });
  // "a" clashes with the existing folder "A", because names are compared without case.
  QTest::keyClick(t->labelEditor(), Qt::Key_Return);
  setMessageBeepHandler(nullptr);
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(t->isEditingLabel());
  t->labelEditor()->setText(QStringLiteral("Renamed"));
  QTest::keyClick(t->labelEditor(), Qt::Key_Return);
  EXPECT_FALSE(t->isEditingLabel());
  // The new folder is the third one, behind A and Empty.
  EXPECT_EQ(folder.subFolders[2]->name, "Renamed");
  // Escape ends only the edit: the name stays.
  t->editFolder(root->child(2));
  ASSERT_TRUE(t->isEditingLabel());
  t->labelEditor()->setText(QStringLiteral("Other"));
  QTest::keyClick(t->labelEditor(), Qt::Key_Escape);
  EXPECT_FALSE(t->isEditingLabel());
  EXPECT_EQ(folder.subFolders[2]->name, "Renamed");
  EXPECT_EQ(root->child(2)->text(0), "Renamed");
  // A right press selects the item under it.
  QTreeWidgetItem* empty = root->child(1);
  QTest::mousePress(t->viewport(), Qt::RightButton, Qt::NoModifier, t->visualItemRect(empty).center());
  EXPECT_EQ(t->currentItem(), empty);

  // A tree made for choosing, not for editing. A is selected, which the other mode would let the
  // user cut or delete, so the unchanged count shows that both the key and the direct command are
  // refused.
  auto s = makeTree(false);
  s->setCurrentItem(s->topLevelItem(0)->child(0));
  s->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s.get()));
  s->setFocus();
  QTest::keyClick(s.get(), Qt::Key_X, Qt::ControlModifier);
  s->runCommand(TTC_DELETE);
  EXPECT_EQ(s->topLevelItem(0)->childCount(), 3);  // "Renamed" came with the folder tree
  EXPECT_FALSE(s->commandEnabled(TTC_COPY));
  int chosen = 0;
  QObject::connect(s.get(), &TempolinkTreeCtrl::chooseRequested, [&chosen] { ++chosen; });
  QTreeWidgetItem* f = s->topLevelItem(0)->child(0)->child(0);
  s->setCurrentItem(f);
  // The item has a place on screen because A is expanded, as it has contents.
  const QPoint at = s->visualItemRect(f).center();
  QTest::mouseDClick(s->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(chosen, 1);
}

// ---- the selector and setup dialogs ----

TEST_F(DateDialogTest, SelectorEndsWithSevenOnAFolder) {
  writeFormulas();
  TempolinkCollection c;
  ASSERT_EQ(c.read(), 1);
  {
    // The second argument picks the mode: false gives the selector, "dialog371", and true gives
    // the setup, "dialog366".
    TempolinkSelector sel(c, false, nullptr);
    whenModal(QStringLiteral("dialog371"), [](QDialog* dlg) {
      EXPECT_EQ(dlg->findChild<TempolinkTreeCtrl*>()->currentItem()->text(0), "F");  // preselected
      dlg->findChild<TempolinkTreeCtrl*>()->selectItemFromPath("\\A\\");
      dlg->accept();
    });
    std::string path = "A\\F";
    // IDNO is 7. The path passed in selects the starting item and stays as it was when a folder is
    // chosen.
    EXPECT_EQ(sel.doModal(path), IDNO);
    EXPECT_EQ(path, "A\\F");
  }
  {
    TempolinkSelector sel(c, false, nullptr);
    whenModal(QStringLiteral("dialog371"), [](QDialog* dlg) {
      dlg->findChild<TempolinkTreeCtrl*>()->selectItemFromPath("\\G");
      dlg->accept();
    });
    std::string path;
    EXPECT_EQ(sel.doModal(path), IDOK);
    EXPECT_EQ(path, "G");
  }
}

// Setup: a renamed folder and Cancel asks the question; Cancel stays, No
// discards, Yes writes the file (checked on disk) and ends with OK.
TEST_F(DateDialogTest, SetupSaveQuestion) {
  writeFormulas();
  // The order matters: No leaves the file alone, while Yes renames A to B on disk, after which A\F
  // could no longer be found.
  for (int answer : {IDNO, IDYES}) {
    TempolinkCollection c;
    ASSERT_EQ(c.read(), 1);
    TempolinkSelector sel(c, true, nullptr);
    // The two answers serve the two reject() calls in turn.
    ui.answerBox(IDCANCEL);
    ui.answerBox(answer);
    int stayed = 0;
    whenModal(QStringLiteral("dialog366"), [&stayed](QDialog* dlg) {
      auto* s = static_cast<TempolinkSelector*>(dlg);
      // The change goes straight into the dialog's working copy and not into c, so that Cancel
      // finds unsaved data.
      s->workingCopy()->subFolders[0]->name = "B";
      dlg->reject();  // the question: Cancel keeps the dialog open
      stayed = dlg->isVisible() ? 1 : 0;
      dlg->reject();
    });
    std::string path = "A\\F";
    const int result = sel.doModal(path);
    EXPECT_EQ(stayed, 1);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "Data has been changed.  Do you want to save?");
    EXPECT_EQ(ui.boxes[0].style, 51u);
    ui.boxes.clear();
    TempolinkCollection disk;
    ASSERT_EQ(disk.read(), 1);
    if (answer == IDNO) {
      EXPECT_EQ(result, IDCANCEL);
      // A is still there because the renamed working copy was thrown away.
      EXPECT_NE(disk.findFormulaByPath("A\\F"), nullptr);
    } else {
      EXPECT_EQ(result, IDOK);
      // The path keeps the old folder name, although the file now has the formula under B.
      EXPECT_EQ(path, "A\\F");
      EXPECT_NE(disk.findFormulaByPath("B\\F"), nullptr);
    }
  }
  // No change: Cancel ends at once.
  TempolinkCollection c;
  c.read();
  TempolinkSelector sel(c, true, nullptr);
  whenModal(QStringLiteral("dialog366"), [](QDialog* dlg) { dlg->reject(); });
  std::string path;
  EXPECT_EQ(sel.doModal(path), IDCANCEL);
  EXPECT_TRUE(ui.boxes.empty());
}

// Formulas and subfolders of one folder share their names. The first accept meets the existing
// folder "Court" and is refused with a box; the second, with a free name, ends the dialog.
TEST_F(DateDialogTest, PropertiesRefuseASubfolderName) {
  TempolinkFolder f;
  auto sub = std::make_unique<TempolinkFolder>();
  sub->name = "Court";
  f.subFolders.push_back(std::move(sub));
  TempolinkFormula formula;
  formula.name = "New Tempolink";
  // Answers the box of the refused attempt; without it the handler below would have no reply
  // waiting.
  ui.answerBox(IDOK);
  whenModal(QStringLiteral("dialog370"), [](QDialog* dlg) {
    auto* name = dlg->findChild<QLineEdit*>(QString::number(IDC_PROPS_NAME));
    EXPECT_EQ(name->text(), "New Tempolink");
    EXPECT_EQ(name->maxLength(), 128);
    name->setText(QStringLiteral("Court"));
    dlg->accept();  // refused: stays open
    EXPECT_TRUE(dlg->isVisible());
    name->setText(QStringLiteral("Due"));
    dlg->accept();
  });
  TempolinkPropsDlg props;
  EXPECT_EQ(props.doModal(&formula, &f), IDOK);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "'Court' is already used as a Folder name.");
  EXPECT_EQ(ui.boxes[0].style, 48u);
  EXPECT_EQ(formula.name, "Due");
  // The formula came in without a rule, and OK gives it a daily one from the dialog's starting
  // settings.
  ASSERT_NE(formula.rule, nullptr);
  EXPECT_EQ(formula.rule->getKind(), DateFormula::kDailyCalc);
}

}  // namespace
}  // namespace vr::test
