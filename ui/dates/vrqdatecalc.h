// The date dialogs: the calculator's settings base (DateCalculator_Base),
// the "Tempolink Calculator" (DateCalculatorDlg, dialog 361), the
// "Tempolink Properties" of one saved formula (TempolinkPropsDlg, 370), the
// "Calendar" pop-up (CDateCalend, 304), the saved-formula name edit
// (TempolinkLookupEdit) and the date lookups the date edits use.
//
// Controls sit at their dialog-unit places and carry their ids as object
// names ("1385"); item(id) finds them. The rules are in vrdatecalc.h.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <optional>

#include "ui/controls/vrtypededit.h"
#include "ui/dates/vrdatecalc.h"
#include "ui/controls/ctlcore/vrdatelookups.h"
#include "ui/dates/vrpickercore.h"
#include "ui/dates/vrtempolink.h"

class QComboBox;
class QLabel;

namespace vr {

class CCalendar;
class DatePicker_Wnd;
class HolidayCollection;
class DialogUnits;

// Control ids of the date dialogs.
enum : int {
  IDC_CALC_UPDOWN = 1365, IDC_CALC_DAYS = 1366, IDC_CALC_WEEKS = 1367, IDC_CALC_MONTHS = 1368,
  IDC_CALC_YEARS = 1369, IDC_CALC_WEEKENDS = 1370, IDC_CALC_HOLIDAYS = 1371, IDC_CALC_MAIL = 1372,
  IDC_CALC_MAILDAYS = 1373, IDC_CALC_MAILUPDOWN = 1374, IDC_CALC_WORKDAY = 1375, IDC_CALC_WORKDAYMODE = 1376,
  IDC_CALC_MAILONLY = 1377, IDC_CALC_OFFSET = 1385, IDC_CALC_VENUE = 1388,
  IDC_CALC_FROM = 1364, IDC_CALC_TO = 1386, IDC_CALC_PLACEHOLDER = 1383, IDC_CALC_TOLABEL = 1382,
  IDC_CALC_FROMTEXT = 1391, IDC_CALC_TOTEXT = 1390, IDC_CALC_TEMPOLINK = 1395, IDC_CALC_CREATE = 1396,
  IDC_CALC_EDIT = 1393, IDC_PROPS_NAME = 1396, IDC_CALENDAR_CALC = 1428, IDC_HELP = 57670,
};
constexpr uint32_t kHelpTopicBase = 0x20000;  // the framework's dialog topics

// Two small arrow buttons beside a numeric edit, stepping its integer within
// a range (the edit's Up and Down keys step it too).
class CalcUpDown : public QWidget {
  Q_OBJECT
 public:
  CalcUpDown(QWidget* parent, CNumEdit* buddy, int minValue, int maxValue);
  void step(int delta);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CNumEdit* buddy_;
  int min_, max_;
};

class DateCalculator_Base : public QDialog {
  Q_OBJECT
 public:
  DateCalculator_Base(int dialogId, QWidget* parent);
  ~DateCalculator_Base() override;

  QWidget* item(int id) const;
  DateCalcSettings settings;
  HolidayCollection* holidays() const { return holidays_.get(); }
  CNumEdit* offsetEdit() const { return offsetEdit_; }
  CNumEdit* mailEdit() const { return mailEdit_; }

  // Controls to settings (save) or settings to controls.
  void UpdateData(bool save);
  void enableControls(std::initializer_list<int> ids, bool on);
  std::unique_ptr<DateFormula> createFormula();
  void initFromFormula(const DateFormula& formula);

 protected:
  // Builds the shared controls with their top-left moved by (dx, dy) dialog
  // units from the calculator's places.
  void buildControls(const DialogUnits& du, int dx, int dy);
  // Venues, edit ranges, the controls from the settings, the groups.
  void OnInitDialog();
  void enableGroups();
  void onType();
  void onWorkdayAdjust();
  void onFinalAdjust();
  void showHelp();
  int dialogId() const { return dialogId_; }

 private:
  int dialogId_;
  std::unique_ptr<HolidayCollection> holidays_;
  CNumEdit* offsetEdit_ = nullptr;
  CNumEdit* mailEdit_ = nullptr;
};

// The saved-formula name edit of the calculator: Tab on a name that is not
// a saved formula opens the selector; a chosen formula emits formulaChosen
// (the parent's message 1278) and the focus moves on.
class TempolinkLookupEdit : public GenericLookupEdit {
  Q_OBJECT
 public:
  explicit TempolinkLookupEdit(QWidget* parent);
  ~TempolinkLookupEdit() override;
  int isValid();
  int getFormula(TempolinkFormula& out);
  int doCustomClick() override;
  TempolinkCollection& collection() { return *collection_; }
  const std::string& errorText() const { return errorText_; }

 signals:
  void formulaChosen();

 protected:
  bool event(QEvent* event) override;

 private:
  std::string errorText_;
  std::unique_ptr<TempolinkCollection> collection_;
};

class DateCalculatorDlg : public DateCalculator_Base, public DatePickerOwner {
  Q_OBJECT
 public:
  explicit DateCalculatorDlg(QWidget* parent = nullptr);
  ~DateCalculatorDlg() override;

  // Runs the dialog on date (0: today); on OK date becomes the calculated
  // day within the limits. Returns 1 (OK) or 2 (Cancel).
  int doModal(int32_t& date);
  int32_t lowestDate = -1, highestDate = -1;

  DatePicker_Wnd* fromPicker() const { return from_; }
  DatePicker_Wnd* toPicker() const { return to_; }
  TempolinkLookupEdit* tempolinkEdit() const { return edit_; }
  DateFormula* formula() const { return formula_.get(); }
  // Set up by doModal's first show; tests may call it to build the dialog
  // without running it.
  void initDialog(int32_t originalDate);

  void calcToDate(int32_t date);
  void calcOffset(int32_t date);
  void setFromDate(int32_t date);
  void setToDate(int32_t date);

  int datePickerNotify(const DatePickerNotify& n) override;

  // Message 1278: load the named saved formula's settings.
  void onTempolinkChange();
  void onTempolinkCreate();
  void onTempolinkSetup();

 private:
  void createCalcFormula();
  void offsetControls(std::initializer_list<int> ids, int dx, int dy);
  void doWorkdayAdjustChange();
  void doVenueChange(bool force);
  void doAdjustChange();
  void doFinalAdjustChange();
  void refreshPickers();
  bool eventFilter(QObject* watched, QEvent* event) override;

  DatePicker_Wnd* to_ = nullptr;
  DatePicker_Wnd* from_ = nullptr;
  TempolinkLookupEdit* edit_ = nullptr;
  std::unique_ptr<DateFormula> formula_;
  int32_t originalDate_ = 0;
  int32_t lastType_ = 0;
  std::string lastVenue_;
  bool initialized_ = false;
};

// "Tempolink Properties": one saved formula's name and rule.
class TempolinkPropsDlg : public DateCalculator_Base {
  Q_OBJECT
 public:
  explicit TempolinkPropsDlg(QWidget* parent = nullptr);
  // Runs on formula (held or to be held by folder); on OK the formula gets
  // the name and a new rule from the controls. Returns the dialog result.
  int doModal(TempolinkFormula* formula, TempolinkFolder* folder);
  void initDialog();
  std::string name;

 public slots:
  void accept() override;

 private:
  TempolinkFormula* formula_ = nullptr;
  TempolinkFolder* folder_ = nullptr;
};

// "Calendar": the month calendar on a date, and the calculator.
class CDateCalend : public QDialog {
  Q_OBJECT
 public:
  // start 0: today.
  CDateCalend(int32_t start, QWidget* parent);
  ~CDateCalend() override;
  int32_t getDateObject() const;
  CCalendar* calendar() const { return calendar_; }
  int32_t openingDate() const { return date_; }
  void onTempolinkCalc();

 private:
  CCalendar* calendar_ = nullptr;
  int32_t date_;
};

// The date lookups of the date edits: the calendar pop-up and the calculator.
class QtDateLookups : public DateLookups {
 public:
  std::optional<int32_t> runCalendar(int32_t start, QWidget* parent) override;
  std::optional<int32_t> runCalculator(int32_t date) override;
};

// Installs the Qt date lookups (once; the program calls it at start-up).
void registerDateLookups();

}  // namespace vr
