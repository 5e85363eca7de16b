// The date dialogs (see vrqdatecalc.h).
#include "ui/dates/vrqdatecalc.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include "core/vrdate.h"
#include "platform/vrui.h"
#include "ui/controls/ctlcore/vrhelp.h"
#include "ui/controls/vrdlgunits.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/dates/vrholiday.h"
#include "ui/dates/vrqcalendar.h"
#include "ui/dates/vrqdatepicker.h"
#include "ui/dates/vrqtempotree.h"

namespace vr {

namespace {

// Builds and runs the date dialogs: the calculator with its two month pickers, the properties
// dialog for a saved formula, and the plain calendar. Controls carry their numeric id as object
// name, and item() finds them by it. The calculator's shared state is settings, which UpdateData()
// moves to and from the controls, and formula_, which is built from settings. A change on the From
// side or in the adjustments recomputes the To date, while a day picked on the To side recomputes
// the offset. Handlers must therefore read the controls before they touch the formula.
QString idName(int id) { return QString::number(id); }

// Names the control after its id and places it in dialog units. Without the name item() could not
// find the control, and many callers use its result unchecked.
template <typename T>
T* place(T* w, int id, const DialogUnits& du, int x, int y, int cx, int cy) {
  w->setObjectName(idName(id));
  w->setGeometry(du.rect(x, y, cx, cy));
  return w;
}

QLabel* label(QWidget* parent, int id, const char* text, const DialogUnits& du, int x, int y, int cx, int cy) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  // -1 marks a text nobody looks up. It gets no object name, so several such labels can exist in
  // one dialog.
  if (id == -1) {
    l->setGeometry(du.rect(x, y, cx, cy));
    return l;
  }
  return place(l, id, du, x, y, cx, cy);
}

QGroupBox* group(QWidget* parent, int id, const char* text, const DialogUnits& du, int x, int y, int cx, int cy) {
  auto* g = new QGroupBox(QString::fromLatin1(text), parent);
  // The group box is a sibling of the controls it frames, not their parent. Sending it to the back
  // keeps it from covering them.
  g->lower();
  return place(g, id, du, x, y, cx, cy);
}

QPushButton* button(QWidget* parent, int id, const char* text, const DialogUnits& du, int x, int y, int cx, int cy) {
  return place(new QPushButton(QString::fromLatin1(text), parent), id, du, x, y, cx, cy);
}

QCheckBox* check(QWidget* parent, int id, const char* text, const DialogUnits& du, int x, int y, int cx, int cy) {
  return place(new QCheckBox(QString::fromLatin1(text), parent), id, du, x, y, cx, cy);
}

void setupNumEdit(CNumEdit* e, int length, int minValue, int maxValue) {
  // The limits take effect through the checkMin and checkMax switches, so each bound is set
  // together with its switch.
  e->num().setLength(length);
  e->num().checkMin = true;
  e->num().minValue = minValue;
  e->num().checkMax = true;
  e->num().maxValue = maxValue;
}

std::string dateText(int32_t julian) { return DateObject(julian).getDateStr4(); }

int showBox(const std::string& text, uint32_t style) {
  MessageBoxRequest box;
  box.text = text;
  box.style = style;
  return ui().messageBox(box);
}

}  // namespace

// ---- CalcUpDown ----

CalcUpDown::CalcUpDown(QWidget* parent, CNumEdit* buddy, int minValue, int maxValue)
    : QWidget(parent), buddy_(buddy), min_(minValue), max_(maxValue) {
  auto* up = new QToolButton(this);
  auto* down = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  down->setArrowType(Qt::DownArrow);
  up->setObjectName(QStringLiteral("up"));
  down->setObjectName(QStringLiteral("down"));
  // The buttons must leave the focus in the edit: DateCalculatorDlg ignores a changed() signal
  // from an edit that does not have it.
  up->setFocusPolicy(Qt::NoFocus);
  down->setFocusPolicy(Qt::NoFocus);
  up->setAutoRepeat(true);
  down->setAutoRepeat(true);
  connect(up, &QToolButton::clicked, this, [this] { step(1); });
  connect(down, &QToolButton::clicked, this, [this] { step(-1); });
  buddy_->installEventFilter(this);
  // Aligned right: beside the buddy, as high as it.
  const QRect b = buddy_->geometry();
  // QRect::right() is the last pixel inside, so one more is the first pixel beside the buddy. A
  // buddy 20 high gives a width of 15, and one under 16 high gets the minimum of 12. The geometry
  // is read once, so whoever moves the edit later must move this control too.
  setGeometry(b.right() + 1, b.top(), std::max(12, b.height() * 3 / 4), b.height());
  up->setGeometry(0, 0, width(), height() / 2);
  // The lower button takes the odd pixel: a height of 21 splits into 10 and 11.
  down->setGeometry(0, height() / 2, width(), height() - height() / 2);
}

// Moves the buddy's number by delta within the limits. At a limit nothing changes and no signal is
// sent; a number beyond a limit is pulled back to it, so with a maximum of 99 a step up from 120
// gives 99.
void CalcUpDown::step(int delta) {
  const long v = buddy_->num().getLongValue();
  const long next = std::clamp<long>(v + delta, min_, max_);
  if (next == v) return;
  buddy_->setValue(static_cast<double>(next));
  // The signal is raised on the buddy itself, so listeners of the edit handle a step like a typed
  // change.
  emit buddy_->changed();
}

bool CalcUpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == buddy_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
      step(key->key() == Qt::Key_Up ? 1 : -1);
      // Consumes the key, so the edit does not act on the arrow as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- DateCalculator_Base ----

DateCalculator_Base::DateCalculator_Base(int dialogId, QWidget* parent) : QDialog(parent), dialogId_(dialogId) {
  // The derived constructors build their DialogUnits from font(), so the dialog font has to be in
  // place before they run.
  setFont(dialogFont());
}

DateCalculator_Base::~DateCalculator_Base() = default;

// Returns null for an id without a control. The unchecked casts elsewhere rely on buildControls()
// or the derived constructor having created the control first.
QWidget* DateCalculator_Base::item(int id) const { return findChild<QWidget*>(idName(id)); }

// Creates the controls both calculator dialogs share. dx and dy are in dialog units, not pixels,
// and shift the whole block.
void DateCalculator_Base::buildControls(const DialogUnits& du, int dx, int dy) {
  group(this, 1380, "Adjustment", du, 105 + dx, 69 + dy, 186, 72);
  label(this, 1384, "&Adjust Original Date by", du, 113 + dx, 82 + dy, 72, 8);
  offsetEdit_ = place(new CNumEdit(this), IDC_CALC_OFFSET, du, 189 + dx, 80 + dy, 35, 13);
  static const char* const kTypes[] = {"&Days", "&Weeks", "&Months", "&Years"};
  static const int kTypeX[] = {113, 153, 200, 247};
  auto* types = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    // The loop index doubles as the value of settings.type, so the four radio ids must stay
    // consecutive and in this order.
    auto* r = place(new QRadioButton(QString::fromLatin1(kTypes[i]), this), IDC_CALC_DAYS + i, du, kTypeX[i] + dx,
                    98 + dy, 40, 10);
    types->addButton(r, i);
    // Connected here, ahead of the derived dialog's own slots. Qt runs slots in connection order,
    // so settings is already up to date when those run.
    connect(r, &QRadioButton::clicked, this, [this] { onType(); });
  }
  check(this, IDC_CALC_WEEKENDS, "Count Wee&kend Days", du, 125 + dx, 112 + dy, 86, 10);
  check(this, IDC_CALC_HOLIDAYS, "Cou&nt Holidays", du, 125 + dx, 125 + dy, 63, 10);
  group(this, 1381, "Final Adjustments", du, 105 + dx, 145 + dy, 186, 56);
  check(this, IDC_CALC_WORKDAY, "Move &to", du, 113 + dx, 157 + dy, 42, 10);
  auto* mode = place(new QComboBox(this), IDC_CALC_WORKDAYMODE, du, 159 + dx, 155 + dy, 84, 12);
  mode->addItems({QStringLiteral("Next Workday"), QStringLiteral("Previous Workday"), QStringLiteral("Closest Workday")});
  check(this, IDC_CALC_MAIL, "Adjust &by", du, 113 + dx, 171 + dy, 45, 10);
  mailEdit_ = place(new CNumEdit(this), IDC_CALC_MAILDAYS, du, 159 + dx, 170 + dy, 30, 13);
  label(this, 1378, "days for Mail Delivery", du, 193 + dx, 172 + dy, 68, 8);
  check(this, IDC_CALC_MAILONLY, "Count Mai&l Days Only", du, 125 + dx, 185 + dy, 83, 10);
  group(this, 1389, "Holidays", du, 105 + dx, 205 + dy, 186, 31);
  label(this, 1387, "Select &Venue:", du, 113 + dx, 218 + dy, 46, 8);
  place(new QComboBox(this), IDC_CALC_VENUE, du, 162 + dx, 216 + dy, 120, 12);
  auto* ok = button(this, IDOK, "OK", du, 115 + dx, 242 + dy, 50, 15);
  ok->setDefault(true);
  auto* cancel = button(this, IDCANCEL, "Cancel", du, 173 + dx, 242 + dy, 50, 15);
  auto* help = button(this, IDC_HELP, "&Help", du, 231 + dx, 242 + dy, 50, 15);
  // accept() is virtual, so this connection also reaches the override in TempolinkPropsDlg, which
  // checks the name before closing.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { showHelp(); });
  connect(static_cast<QCheckBox*>(item(IDC_CALC_WORKDAY)), &QCheckBox::clicked, this, [this] { onWorkdayAdjust(); });
  connect(static_cast<QCheckBox*>(item(IDC_CALC_MAIL)), &QCheckBox::clicked, this, [this] { onFinalAdjust(); });
}

void DateCalculator_Base::showHelp() {
  DisplayHelpTopic(this, kHelpTopicBase + static_cast<uint32_t>(dialogId_), HELP_CONTEXT, nullptr, false);
}

// Loads the venues, sets the number limits, adds the up-down controls and shows the settings. It
// needs the controls from buildControls() and must come before initFromFormula(), which reads the
// venue list filled here.
void DateCalculator_Base::OnInitDialog() {
  holidays_ = std::make_unique<HolidayCollection>(false);
  auto* venues = static_cast<QComboBox*>(item(IDC_CALC_VENUE));
  std::string name;
  int pos = holidays_->getFirstVenuePosition();
  bool first = true;
  while (pos >= 0) {
    holidays_->getNextVenue(pos, name);
    venues->addItem(QString::fromLatin1(name.c_str()));
    // The first venue becomes the preset, in settings as well as in the collection. With no venues
    // both stay as they were.
    if (first) {
      settings.venue = name;
      std::string current = name;
      holidays_->setVenue(current);
      first = false;
    }
  }
  setupNumEdit(offsetEdit_, 4, kCalcOffsetMin, kCalcOffsetMax);
  new CalcUpDown(this, offsetEdit_, kCalcOffsetMin, kCalcOffsetMax);
  // A new child goes to the end of the child list, so the last match is the control just created.
  // The name lets enableControls() and offsetControls() reach it.
  findChildren<CalcUpDown*>().back()->setObjectName(idName(IDC_CALC_UPDOWN));
  setupNumEdit(mailEdit_, 3, kCalcMailMin, kCalcMailMax);
  new CalcUpDown(this, mailEdit_, kCalcMailMin, kCalcMailMax);
  findChildren<CalcUpDown*>().back()->setObjectName(idName(IDC_CALC_MAILUPDOWN));
  UpdateData(false);
  enableGroups();
}

// Enables the dependent controls from settings, not from the check boxes, so a handler must call
// UpdateData(true) first. The weekend and holiday boxes apply to counting in days alone.
void DateCalculator_Base::enableGroups() {
  enableControls({IDC_CALC_WEEKENDS, IDC_CALC_HOLIDAYS}, settings.type == CALC_DAYS);
  enableControls({IDC_CALC_WORKDAYMODE}, settings.moveToWorkday);
  enableControls({IDC_CALC_MAILDAYS, IDC_CALC_MAILUPDOWN, IDC_CALC_MAILONLY}, settings.adjustForMail);
}

void DateCalculator_Base::enableControls(std::initializer_list<int> ids, bool on) {
  for (int id : ids) {
    if (QWidget* w = item(id)) w->setEnabled(on);
  }
}

// Moves all values at once: true reads the controls into settings, false writes settings to the
// controls. Setting a check state in code does not emit clicked(), so the write does not start the
// click handlers.
void DateCalculator_Base::UpdateData(bool save) {
  auto box = [this](int id) { return static_cast<QCheckBox*>(item(id)); };
  auto* mode = static_cast<QComboBox*>(item(IDC_CALC_WORKDAYMODE));
  auto* venue = static_cast<QComboBox*>(item(IDC_CALC_VENUE));
  if (save) {
    for (int i = 0; i < 4; ++i) {
      if (static_cast<QRadioButton*>(item(IDC_CALC_DAYS + i))->isChecked()) settings.type = i;
    }
    settings.countWeekends = box(IDC_CALC_WEEKENDS)->isChecked();
    settings.countHolidays = box(IDC_CALC_HOLIDAYS)->isChecked();
    settings.moveToWorkday = box(IDC_CALC_WORKDAY)->isChecked();
    settings.adjustForMail = box(IDC_CALC_MAIL)->isChecked();
    settings.mailDaysOnly = box(IDC_CALC_MAILONLY)->isChecked();
    // An empty combo box reports index -1, which is stored as 0.
    settings.workdayMode = std::max(0, mode->currentIndex());
    settings.venue = venue->currentText().toLatin1().toStdString();
    settings.offset = static_cast<int32_t>(offsetEdit_->num().getLongValue());
    settings.mailDays = static_cast<int32_t>(mailEdit_->num().getLongValue());
  } else {
    static_cast<QRadioButton*>(item(IDC_CALC_DAYS + std::clamp(settings.type, 0, 3)))->setChecked(true);
    box(IDC_CALC_WEEKENDS)->setChecked(settings.countWeekends);
    box(IDC_CALC_HOLIDAYS)->setChecked(settings.countHolidays);
    box(IDC_CALC_WORKDAY)->setChecked(settings.moveToWorkday);
    box(IDC_CALC_MAIL)->setChecked(settings.adjustForMail);
    box(IDC_CALC_MAILONLY)->setChecked(settings.mailDaysOnly);
    mode->setCurrentIndex(std::clamp(settings.workdayMode, 0, 2));
    const int at = venue->findText(QString::fromLatin1(settings.venue.c_str()), Qt::MatchExactly);
    // A venue missing from the list leaves the shown entry alone, and the next UpdateData(true)
    // then stores that shown entry in settings.
    if (at >= 0) venue->setCurrentIndex(at);
    offsetEdit_->setValue(settings.offset);
    mailEdit_->setValue(settings.mailDays);
  }
}

std::unique_ptr<DateFormula> DateCalculator_Base::createFormula() {
  bool replaced = false;
  std::unique_ptr<DateFormula> f = createCalcFormula(settings, holidays_.get(), &replaced);
  // When the builder reports a replacement through the flag, the controls are written again so
  // that they agree with settings.
  if (replaced) UpdateData(false);
  return f;
}

// Turns a formula back into settings and controls. The venue names are taken from the combo box,
// so OnInitDialog() has to have filled it.
void DateCalculator_Base::initFromFormula(const DateFormula& formula) {
  std::vector<std::string> venues;
  auto* combo = static_cast<QComboBox*>(item(IDC_CALC_VENUE));
  for (int i = 0; i < combo->count(); ++i) venues.push_back(combo->itemText(i).toLatin1().toStdString());
  initCalcSettings(settings, formula, venues);
  UpdateData(false);
  enableGroups();
}

void DateCalculator_Base::onType() {
  // Settings are read first, because enableGroups() decides from them and the derived dialog's
  // slots for the same click use them.
  UpdateData(true);
  enableGroups();
}

void DateCalculator_Base::onWorkdayAdjust() {
  UpdateData(true);
  enableGroups();
}

void DateCalculator_Base::onFinalAdjust() {
  UpdateData(true);
  enableGroups();
}

// ---- TempolinkLookupEdit ----

TempolinkLookupEdit::TempolinkLookupEdit(QWidget* parent)
    : GenericLookupEdit(parent), collection_(std::make_unique<TempolinkCollection>()) {
  advanceAfterLookup = true;
}

TempolinkLookupEdit::~TempolinkLookupEdit() = default;

// Returns 1 for an empty field or a path that names a saved formula. The collection is read again
// if it reports an update; a failed read stores the error text and counts as invalid.
int TempolinkLookupEdit::isValid() {
  const std::string name = text().toLatin1().toStdString();
  if (name.empty()) return 1;
  if (collection_->checkForUpdate() && collection_->read() == 0) {
    errorText_ = collection_->getErrorText();
    return 0;
  }
  return collection_->findFormulaByPath(name) != nullptr ? 1 : 0;
}

// Searches the collection as last loaded, without checking for an update. In the calculator its
// call follows isValid() or doCustomClick(), and both refresh the collection first. The result is
// copied out, and out stays untouched when nothing is found.
int TempolinkLookupEdit::getFormula(TempolinkFormula& out) {
  TempolinkFormula* found = collection_->findFormulaByPath(text().toLatin1().toStdString());
  if (found == nullptr) return 0;
  out = *found;
  return 1;
}

// Opens the selector on the current path. The field changes and formulaChosen() is sent on OK
// alone; a failed read or a cancel returns 0 and leaves the text as it was.
int TempolinkLookupEdit::doCustomClick() {
  if (collection_->checkForUpdate() && collection_->read() == 0) {
    showBox(collection_->getErrorText(), MB_ICONSTOP);
    return 0;
  }
  TempolinkSelector selector(*collection_, false, this);
  std::string path = text().toLatin1().toStdString();
  if (selector.doModal(path) != IDOK) return 0;
  setText(QString::fromLatin1(path.c_str()));
  emit formulaChosen();
  return 1;
}

bool TempolinkLookupEdit::event(QEvent* e) {
  // Tab either way (Shift+Tab is the same key).
  if (e->type() == QEvent::KeyPress &&
      (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab || static_cast<QKeyEvent*>(e)->key() == Qt::Key_Backtab) &&
      isValid() == 0) {
    // Not a saved formula: the lookup opens instead of leaving the field.
    QTimer::singleShot(0, this, [this] { doClick(); });
    // Swallowing the key keeps the focus in the field until the delayed lookup opens.
    return true;
  }
  return GenericLookupEdit::event(e);
}

// ---- DateCalculatorDlg ----

DateCalculatorDlg::DateCalculatorDlg(QWidget* parent) : DateCalculator_Base(361, parent) {
  setObjectName(QStringLiteral("dialog361"));
  setWindowTitle(QStringLiteral("Tempolink Calculator"));
  const DialogUnits du(font());
  resize(du.x(396), du.y(263));
  label(this, -1, "&Original Date:", du, 7, 7, 44, 8);
  label(this, IDC_CALC_FROMTEXT, "mm/dd/yyyy", du, 54, 7, 40, 8);
  // This hidden label is never seen: it reserves the place from which initDialog() takes the
  // position and planned size of the pickers.
  auto* holder = label(this, IDC_CALC_PLACEHOLDER, "", du, 7, 17, 90, 239);
  holder->hide();
  holder->setEnabled(false);
  group(this, 1394, "&Tempolink", du, 105, 14, 186, 51);
  edit_ = place(new TempolinkLookupEdit(this), IDC_CALC_TEMPOLINK, du, 113, 25, 155, 14);
  auto* create = button(this, IDC_CALC_CREATE, "C&reate", du, 115, 43, 50, 14);
  auto* editButton = button(this, IDC_CALC_EDIT, "&Edit", du, 173, 43, 50, 14);
  // Must come before the connections below. The base class handlers for the same clicks are
  // connected in here and therefore run first, so several lambdas can use settings without reading
  // the controls themselves.
  buildControls(du, 0, 0);
  label(this, IDC_CALC_TOLABEL, "&Calculated Date:", du, 299, 7, 54, 8);
  label(this, IDC_CALC_TOTEXT, "mm/dd/yyyy", du, 356, 7, 40, 8);

  connect(create, &QPushButton::clicked, this, [this] { onTempolinkCreate(); });
  connect(editButton, &QPushButton::clicked, this, [this] { onTempolinkSetup(); });
  connect(edit_, &TempolinkLookupEdit::formulaChosen, this, [this] { onTempolinkChange(); });
  edit_->installEventFilter(this);
  offsetEdit()->installEventFilter(this);
  mailEdit()->installEventFilter(this);
  connect(offsetEdit(), &TypedLineEdit::changed, this, [this] {
    // Changes made while the field lacks the focus are ignored. When calcOffset() writes a new
    // offset after a pick in the To picker, this keeps the write from starting a recalculation of
    // that same date.
    if (offsetEdit()->hasFocus()) doAdjustChange();
  });
  connect(mailEdit(), &TypedLineEdit::changed, this, [this] {
    if (mailEdit()->hasFocus()) doFinalAdjustChange();
  });
  auto checkbox = [this](int id) { return static_cast<QCheckBox*>(item(id)); };
  connect(checkbox(IDC_CALC_WEEKENDS), &QCheckBox::clicked, this, [this] {
    UpdateData(true);
    // Just the daily formula has the weekend and holiday switches. For another type, or with no
    // formula, the cast gives null and the setting alone is kept.
    if (auto* daily = dynamic_cast<DateFormula_DailyCalc*>(formula_.get())) daily->countWeekends = settings.countWeekends;
    calcToDate(0);
  });
  connect(checkbox(IDC_CALC_HOLIDAYS), &QCheckBox::clicked, this, [this] {
    UpdateData(true);
    if (auto* daily = dynamic_cast<DateFormula_DailyCalc*>(formula_.get())) daily->countHolidays = settings.countHolidays;
    calcToDate(0);
  });
  connect(checkbox(IDC_CALC_WORKDAY), &QCheckBox::clicked, this, [this] {
    // kLeave switches the workday move off in the formula, while settings.workdayMode keeps the
    // chosen mode for when the box is checked again.
    if (formula_) formula_->setWorkdayAdjust(settings.moveToWorkday ? settings.workdayMode : DateFormula::kLeave);
    calcToDate(0);
  });
  connect(checkbox(IDC_CALC_MAIL), &QCheckBox::clicked, this, [this] {
    if (formula_) {
      // Unchecking puts 0 into the formula but leaves settings.mailDays alone. With 3 in the
      // field, unchecking gives the formula 0 and checking again gives it 3.
      formula_->mailDays = settings.adjustForMail ? settings.mailDays : 0;
      formula_->mailDaysOnly = settings.adjustForMail && settings.mailDaysOnly ? 1 : 0;
    }
    calcToDate(0);
  });
  connect(checkbox(IDC_CALC_MAILONLY), &QCheckBox::clicked, this, [this] { doFinalAdjustChange(); });
  // activated() comes from a choice by the user, not from setCurrentIndex(), so UpdateData(false)
  // does not trigger these handlers.
  connect(static_cast<QComboBox*>(item(IDC_CALC_WORKDAYMODE)), &QComboBox::activated, this,
          [this] { doWorkdayAdjustChange(); });
  connect(static_cast<QComboBox*>(item(IDC_CALC_VENUE)), &QComboBox::activated, this, [this] { doVenueChange(false); });
  for (int i = 0; i < 4; ++i) {
    connect(static_cast<QRadioButton*>(item(IDC_CALC_DAYS + i)), &QRadioButton::clicked, this, [this] {
      // A click on the type already in use changes nothing, so the formula is rebuilt just when
      // the type differs from the last one.
      if (settings.type != lastType_) {
        lastType_ = settings.type;
        createCalcFormula();
      }
    });
  }
}

DateCalculatorDlg::~DateCalculatorDlg() {
  // The pickers outlive this part of the dialog while Qt deletes the
  // children: they must not call back into it.
  if (from_ != nullptr) from_->core().notifyWnd = nullptr;
  if (to_ != nullptr) to_->core().notifyWnd = nullptr;
  // The edits still exist here, since Qt deletes child widgets in the base class destructors.
  // After this body the object can no longer act as their DateCalculatorDlg filter.
  if (edit_ != nullptr) edit_->removeEventFilter(this);
  offsetEdit()->removeEventFilter(this);
  mailEdit()->removeEventFilter(this);
}

// Creates the pickers, fills the controls and computes the first result. It runs once per dialog
// object, so a later call does not change the original date.
void DateCalculatorDlg::initDialog(int32_t originalDate) {
  if (initialized_) return;
  initialized_ = true;
  originalDate_ = originalDate;
  QWidget* holder = item(IDC_CALC_PLACEHOLDER);
  // The hidden label's pixel rectangle gives the left picker its position and both pickers their
  // top; it is also the measure for the growth below.
  const QRect place = holder->geometry();
  from_ = new DatePicker_Wnd(this, IDC_CALC_FROM, true);
  from_->setObjectName(idName(IDC_CALC_FROM));
  from_->setWindowTitle(QStringLiteral("From Date Picker"));
  from_->core().singleSelect = true;
  from_->core().setOption(DPO_NO_LOOK, true);
  from_->core().notifyWnd = this;
  from_->move(place.topLeft());
  to_ = new DatePicker_Wnd(this, IDC_CALC_TO, true);
  to_->setObjectName(idName(IDC_CALC_TO));
  to_->setWindowTitle(QStringLiteral("To Date Picker"));
  to_->core().singleSelect = true;
  to_->core().setOption(DPO_NO_LOOK, true);
  to_->core().notifyWnd = this;
  to_->move(item(IDC_CALC_TOLABEL)->x(), place.top());
  OnInitDialog();
  // Remembers what OnInitDialog() chose, so that choosing the same type or venue again is
  // recognised as no change.
  lastType_ = settings.type;
  lastVenue_ = settings.venue;
  const QSize size = from_->setRowCol(3, 1);  // the client edge included
  from_->resize(size);
  to_->resize(to_->setRowCol(3, 1));
  from_->stackUnder(holder);
  from_->show();
  to_->show();
  // Works out how much larger a picker of three months is than its reserved place. With 160 pixels
  // reserved and 180 needed, dx is 20: the dialog widens by 40, the middle column moves by 20 and
  // the right picker by 40. A smaller picker gives 0 and moves nothing.
  const int dx = std::max(0, size.width() - place.width());
  const int dy = std::max(0, size.height() - place.height());
  if (dx > 0 || dy > 0) {
    resize(width() + 2 * dx, height() + dy);
    offsetControls({IDOK, IDCANCEL, IDC_HELP}, dx, dy);
    offsetControls({IDC_CALC_WEEKENDS, IDC_CALC_HOLIDAYS, IDC_CALC_WORKDAYMODE, IDC_CALC_MAILDAYS, IDC_CALC_MAILUPDOWN,
                    IDC_CALC_MAILONLY, 1394, IDC_CALC_TEMPOLINK, IDC_CALC_CREATE, IDC_CALC_EDIT, 1384, IDC_CALC_OFFSET,
                    IDC_CALC_UPDOWN, 1380},
                   dx, 0);
    // The rest of the middle column follows, and the right picker with its
    // labels keeps its distance from it.
    offsetControls({IDC_CALC_DAYS, IDC_CALC_WEEKS, IDC_CALC_MONTHS, IDC_CALC_YEARS, IDC_CALC_WORKDAY, IDC_CALC_MAIL,
                    1378, 1387, IDC_CALC_VENUE, 1381, 1389},
                   dx, 0);
    offsetControls({IDC_CALC_TOLABEL, IDC_CALC_TOTEXT}, 2 * dx, 0);
    to_->move(to_->x() + 2 * dx, to_->y());
  }
  // The From date must be selected before the formula is created, because createCalcFormula()
  // computes the To date from that selection.
  setFromDate(originalDate_ != 0 ? originalDate_ : DateObject(0).value());
  createCalcFormula();
}

void DateCalculatorDlg::offsetControls(std::initializer_list<int> ids, int dx, int dy) {
  for (int id : ids) {
    if (QWidget* w = item(id)) w->move(w->x() + dx, w->y() + dy);
  }
}

// date is the original date on entry and the picked To date on OK; a cancel leaves it unchanged.
// Limits of 0 or less are off. With lowestDate 2451545, a picked 2451540 comes back as 2451545.
int DateCalculatorDlg::doModal(int32_t& date) {
  initDialog(date);
  const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
  if (result == IDOK) {
    int32_t picked = to_->core().getSelect();
    if (lowestDate > 0 && picked < lowestDate) picked = lowestDate;
    if (highestDate > 0 && picked > highestDate) picked = highestDate;
    date = picked;
  }
  return result;
}

// Makes both pickers rebuild and repaint. Their marked days are answered from the current holiday
// collection, so this has to follow a change of venue.
void DateCalculatorDlg::refreshPickers() {
  if (from_ != nullptr) from_->core().refresh();
  if (to_ != nullptr) to_->core().refresh();
  if (from_ != nullptr) from_->update();
  if (to_ != nullptr) to_->update();
}

// Replaces formula_ with one built from the current settings, then recomputes the To date.
// settings must be up to date before the call.
void DateCalculatorDlg::createCalcFormula() {
  formula_ = createFormula();
  refreshPickers();
  calcToDate(0);
}

// Computes the To date from the given From date; 0 or less means the day selected in the left
// picker. Before the right picker or the formula exists it does nothing, which lets calls arrive
// during set-up.
void DateCalculatorDlg::calcToDate(int32_t date) {
  if (to_ == nullptr || !formula_) return;
  if (date <= 0) date = from_->core().getSelect();
  // The vr:: prefix is needed: inside the class the plain name finds this member function, which
  // hides the free one.
  const std::optional<int32_t> result = vr::calcToDate(*formula_, date);
  // No result leaves the previous To date and its text in place.
  if (result) setToDate(*result);
}

// The reverse of calcToDate(): finds the offset that leads from the From date to the given To
// date, 0 or less meaning the selected one.
void DateCalculatorDlg::calcOffset(int32_t date) {
  int32_t count = 0;
  if (from_ != nullptr) {
    if (date <= 0) date = to_->core().getSelect();
    count = vr::calcOffset(settings, from_->core().getSelect(), date, holidays());
  }
  settings.offset = count;
  UpdateData(false);
  // Keeps the existing formula in step with the new offset. The To date is not computed again
  // here, so the day the user picked stands.
  if (formula_) formula_->setInterval(settings.offset);
}

// Keeps the picker and the text above it together. It needs the picker to exist, so it can be
// called once initDialog() has created it.
void DateCalculatorDlg::setFromDate(int32_t date) {
  from_->core().selectOnly(date, true);
  from_->update();
  static_cast<QLabel*>(item(IDC_CALC_FROMTEXT))->setText(QString::fromLatin1(dateText(date).c_str()));
}

void DateCalculatorDlg::setToDate(int32_t date) {
  to_->core().selectOnly(date, true);
  to_->update();
  static_cast<QLabel*>(item(IDC_CALC_TOTEXT))->setText(QString::fromLatin1(dateText(date).c_str()));
}

void DateCalculatorDlg::doAdjustChange() {
  UpdateData(true);
  // A new offset needs no new formula object; the interval of the present one is changed and the
  // To date follows.
  if (formula_) formula_->setInterval(settings.offset);
  calcToDate(0);
}

void DateCalculatorDlg::doWorkdayAdjustChange() {
  UpdateData(true);
  // The mode is passed on without looking at the check box, because the combo box is enabled only
  // while that box is checked.
  if (formula_) formula_->setWorkdayAdjust(settings.workdayMode);
  calcToDate(0);
}

void DateCalculatorDlg::doFinalAdjustChange() {
  UpdateData(true);
  if (formula_) {
    // Both mail controls that lead here are enabled only while the mail box is checked, so their
    // values go into the formula as they are.
    formula_->mailDays = settings.mailDays;
    formula_->mailDaysOnly = settings.mailDaysOnly ? 1 : 0;
  }
  calcToDate(0);
}

// Switches the holiday collection to the chosen venue. Choosing the same venue again just
// recomputes, unless force is set. The collection changes first, then the pickers repaint their
// marks, and last the formula gets the collection and the To date is computed.
void DateCalculatorDlg::doVenueChange(bool force) {
  if (holidays() == nullptr) return;
  UpdateData(true);
  if (!force && settings.venue == lastVenue_) {
    calcToDate(0);
    return;
  }
  lastVenue_ = settings.venue;
  std::string name = settings.venue;
  holidays()->setVenue(name);
  refreshPickers();
  if (formula_) formula_->setHolidayCollection(holidays());
  calcToDate(0);
}

// Commits a field when it loses the focus, which also covers an edit whose changes were not picked
// up while typing. The event is then passed on, so normal focus handling still takes place.
bool DateCalculatorDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    if (watched == offsetEdit()) doAdjustChange();
    if (watched == mailEdit()) doFinalAdjustChange();
    if (watched == edit_ && edit_->isValid() != 0) {
      // Queued, so the focus change is finished before the saved formula rewrites the controls and
      // repaints the pickers.
      QMetaObject::invokeMethod(this, [this] { onTempolinkChange(); }, Qt::QueuedConnection);
    }
  }
  return DateCalculator_Base::eventFilter(watched, event);
}

// Answers both pickers, told apart by idFrom. A new From day drives the calculation forward to the
// To date; a new To day drives it back to the offset. The codes not listed get 0, the plain
// answer.
int DateCalculatorDlg::datePickerNotify(const DatePickerNotify& n) {
  switch (n.code) {
    case DPN_SELCHANGE:
      if (n.idFrom == IDC_CALC_FROM) {
        calcToDate(n.date);
        static_cast<QLabel*>(item(IDC_CALC_FROMTEXT))->setText(QString::fromLatin1(dateText(n.date).c_str()));
      } else {
        calcOffset(n.date);
        static_cast<QLabel*>(item(IDC_CALC_TOTEXT))->setText(QString::fromLatin1(dateText(n.date).c_str()));
      }
      return 0;
    case DPN_MARKED:
      // The collection is created in OnInitDialog(), after the pickers, so a question asked before
      // that is answered with 0.
      return holidays() != nullptr && holidays()->isHoliday(n.date) ? 1 : 0;
    case DPN_CHOSEN:
      // A day chosen in either picker becomes the To date, since doModal() reads its result there.
      setToDate(n.date);
      // Queued, so the picker gets back from its own notification before the dialog closes.
      QMetaObject::invokeMethod(this, [this] { accept(); }, Qt::QueuedConnection);
      return 0;
    default:
      return 0;
  }
}

// Loads the saved formula named in the field into settings and controls, then rebuilds formula_
// from them. A name that is not found, or a formula without a rule, changes nothing.
void DateCalculatorDlg::onTempolinkChange() {
  TempolinkFormula saved;
  if (edit_->getFormula(saved) != 0 && saved.rule) {
    initFromFormula(*saved.rule);
    // Follows the loaded type, so a later click on that same radio button is not mistaken for a
    // change.
    lastType_ = settings.type;
    createCalcFormula();
  }
}

// Hands a new formula built from the current settings to the save routine, which calls the lambda
// to let the user name it. The dialog's own formula_ is left alone, and without a resulting name
// the field stays as it is.
void DateCalculatorDlg::onTempolinkCreate() {
  const std::optional<std::string> name = createSavedFormula(
      edit_->text().toLatin1().toStdString(), createFormula(),
      [this](TempolinkFormula& formula, TempolinkCollection& collection) {
        TempolinkPropsDlg props(this);
        return props.doModal(&formula, &collection) == IDOK;
      });
  if (name) {
    edit_->setText(QString::fromLatin1(name->c_str()));
    edit_->setFocus();
  }
}

void DateCalculatorDlg::onTempolinkSetup() {
  std::string path = edit_->text().toLatin1().toStdString();
  const int result = editSavedFormulas(path, [this](TempolinkCollection& collection, std::string& p) {
    TempolinkSelector selector(collection, true, this);
    return selector.doModal(p);
  });
  // A result of -1 leaves both text and focus alone. OK takes over the path, and results other
  // than cancel put the focus back in the field.
  if (result == -1) return;
  if (result == IDOK) edit_->setText(QString::fromLatin1(path.c_str()));
  if (result != IDCANCEL) edit_->setFocus();
}

// ---- TempolinkPropsDlg ----

TempolinkPropsDlg::TempolinkPropsDlg(QWidget* parent) : DateCalculator_Base(370, parent) {
  setObjectName(QStringLiteral("dialog370"));
  setWindowTitle(QStringLiteral("Tempolink Properties"));
  const DialogUnits du(font());
  resize(du.x(200), du.y(263));
  group(this, 1394, "Tempolink", du, 7, 14, 186, 51);
  label(this, -1, "Nam&e:", du, 15, 32, 25, 8);
  place(new QLineEdit(this), IDC_PROPS_NAME, du, 42, 30, 140, 14);
  // Shifts the shared block left: its group boxes at 105 land at 7, in line with the name group
  // above.
  buildControls(du, -98, 0);
}

// Expects formula_ and folder_ to be set by doModal(). The base set-up has to run before
// initFromFormula(), which needs the filled venue list and would otherwise have its values
// overwritten by the preset venue.
void TempolinkPropsDlg::initDialog() {
  auto* nameEdit = static_cast<QLineEdit*>(item(IDC_PROPS_NAME));
  nameEdit->setMaxLength(kFolderNameMax);
  if (formula_ != nullptr) name = formula_->name;
  OnInitDialog();
  nameEdit->setText(QString::fromLatin1(name.c_str()));
  if (formula_ != nullptr && formula_->rule) initFromFormula(*formula_->rule);
  nameEdit->setFocus();
}

// Edits the formula in place, on OK alone. By then accept() has stored the name and read the
// controls into settings, so createFormula() builds the rule from what the user last saw. The
// formula and folder stay the caller's.
int TempolinkPropsDlg::doModal(TempolinkFormula* formula, TempolinkFolder* folder) {
  formula_ = formula;
  folder_ = folder;
  initDialog();
  const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
  if (result == IDOK && formula_ != nullptr) {
    formula_->name = name;
    formula_->rule = createFormula();
  }
  return result;
}

// Closes the dialog only if the folder accepts the name; without a folder there is no check. A
// refused name shows the folder's message and puts the focus back on the name, and the dialog
// stays open.
void TempolinkPropsDlg::accept() {
  UpdateData(true);
  auto* nameEdit = static_cast<QLineEdit*>(item(IDC_PROPS_NAME));
  name = nameEdit->text().toLatin1().toStdString();
  if (folder_ == nullptr || folder_->validateFormulaName(formula_, name) != 0) {
    QDialog::accept();
    return;
  }
  showBox(folder_->getMessage(), MB_ICONEXCLAMATION);
  nameEdit->setFocus();
}

// ---- CDateCalend ----

CDateCalend::CDateCalend(int32_t start, QWidget* parent)
    : QDialog(parent), date_(start != 0 ? start : DateObject(0).value()) {
  setObjectName(QStringLiteral("dialog304"));
  setWindowTitle(QStringLiteral("Calendar"));
  setFont(dialogFont());
  const DialogUnits du(font());
  resize(du.x(233), du.y(126));
  auto* ok = button(this, IDOK, "OK", du, 176, 7, 50, 14);
  ok->setDefault(true);
  auto* cancel = button(this, IDCANCEL, "Cancel", du, 176, 26, 50, 14);
  auto* help = button(this, IDC_HELP, "Help", du, 176, 45, 50, 14);
  auto* calc = button(this, IDC_CALENDAR_CALC, "&Tempolink\nCalculator", du, 176, 91, 50, 28);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this,
          [this] { DisplayHelpTopic(this, kHelpTopicBase + 304, HELP_CONTEXT, nullptr, false); });
  connect(calc, &QPushButton::clicked, this, [this] { onTempolinkCalc(); });
  // This position is in pixels, unlike the buttons, which are placed in dialog units.
  calendar_ = new CCalendar(this, QPoint(10, 10), date_);
  connect(calendar_, &CCalendar::command, this, [this](quint32 id) {
    // CAL_CHANGED is ignored here, because the date is read from the calendar after the dialog
    // closes.
    if (id == CAL_CHOSEN) accept();
  });
  // Bottoms lined up with the calendar's.
  const int bottom = calendar_->geometry().bottom();
  // Moves the button by the difference of the two bottoms: with the calendar ending at 200 and the
  // button at 190, it goes down 10.
  calc->move(calc->x(), calc->y() + bottom - calc->geometry().bottom());
  calendar_->setFocus();
}

CDateCalend::~CDateCalend() = default;

int32_t CDateCalend::getDateObject() const { return calendar_->GetCurrentDateObj(); }

void CDateCalend::onTempolinkCalc() {
  DateCalculatorDlg calculator(this);
  int32_t date = date_;
  if (calculator.doModal(date) == IDOK) {
    // The result goes into the calendar before accept(), because getDateObject() reads the date
    // from there.
    calendar_->SetCurrentDate(date);
    accept();
  }
}

// ---- the lookups ----

std::optional<int32_t> QtDateLookups::runCalendar(int32_t start, QWidget* parent) {
  CDateCalend dialog(start, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.getDateObject();
}

std::optional<int32_t> QtDateLookups::runCalculator(int32_t date) {
  DateCalculatorDlg dialog(nullptr);
  int32_t d = date;
  if (dialog.doModal(d) != IDOK) return std::nullopt;
  return d;
}

void registerDateLookups() {
  // Only the address is handed over, so the object is static and outlives this call. Calling again
  // registers the same object.
  static QtDateLookups lookups;
  setDateLookups(&lookups);
}

}  // namespace vr
