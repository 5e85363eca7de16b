// Small shared records and the plain rules of the shared dialogs: the
// printer profile, the system-tray class record, the process-wide keeper of
// objects, the reminder offset field, the start-time countdown and the
// expression pickers' lists.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/vrenv.h"
#include "core/vrobject.h"

namespace vr {

// Sixteen print settings, stored as sixteen little-endian 32-bit values.
class PrinterProfile : public VrObject {
  VR_DECLARE_SERIAL(PrinterProfile)

 public:
  PrinterProfile() { reset(); }
  void reset();
  void Serialize(VrArchive& ar) override;
  std::array<int32_t, 16> settings{};
};

// The system-tray class: its run-time record only.
class VRSysTray : public VrObject {
  VR_DECLARE_DYNAMIC(VRSysTray)
};

// Keeps objects until the program ends, then deletes them in key order.
class Demodalizer : public VrObject {
 public:
  Demodalizer() = default;
  ~Demodalizer() override;
  void keep(uint32_t key, std::unique_ptr<VrObject> object);
  size_t size() const { return objects_.size(); }

 private:
  std::map<uint32_t, std::unique_ptr<VrObject>> objects_;
};
// The process-wide instance, made at start and deleted at exit.
Demodalizer& theDemodalizer();

// The reminder offset field's rules: an offset such as "3", "-2w", "1 mo"
// from a base date, shown as "3 Days", "-2 Weeks", "1 Month".
class ReminderDateCore {
 public:
  int32_t baseDate = 0;
  int32_t reminderDate = 0;
  std::string errorText;
  // Reads text; on success rewrites it in the normal form (1), else 0 with
  // errorText set and text unchanged.
  int validate(std::string& text);
  // The text for date, which becomes the reminder date; "" for no date.
  std::string setValue(int32_t date);
};

// The start-time countdown of dialog 343 on one local time.
class StartTimeCountdown {
 public:
  int32_t startHour = 0, startMinute = 0;
  int32_t state = 0;  // 0 counting, 2 start time reached
  std::string curHour, curMinute, curAmPm, startHour12, startMinuteText, startAmPm, hoursLeft,
      minutesLeft, secondsLeft;
  std::string dateMonth, dateDay, dateYear;
  // One timer tick at local time now; true when the dialog should end (OK).
  bool tick(const SystemTime& now);

 private:
  int64_t lastLeft_ = -1;
};

// The expression pickers' rows.
struct ExprFunction {
  std::string name;
  int group;  // 1 numeric, 2 string, 3 time, 4 date
};
// The names of a filter button (1356 all, 1350, 1348, 1352, 1354), without a
// name that an earlier row begins with (ignoring case).
std::vector<std::string> expressionFunctionRows(const std::vector<ExprFunction>& catalogue, int button);
// The operator rows of a filter button (1357 all, 1349, 1351, 1353, 1355).
std::vector<std::string> expressionOperatorRows(int button);

// The field-mapping dialog's plain rules. Row i of the mapping list is the
// target field of source row i.
namespace fieldmap {
// The rows a list gets from a "|"-separated list of names: the first
// rowCount names, one per row; an empty field between two bars is an empty
// row, an empty list gives no rows, fewer names give fewer rows.
std::vector<std::string> loadRows(const std::string& names, int rowCount);
// The in-place editor's items: an empty first item, then every name of the
// default mapping.
std::vector<std::string> editorItems(const std::string& defaultNames);
// The item the editor starts on: the first that equals rowText (letters
// compared without case), else 0 (the empty item).
int editorSelection(const std::vector<std::string>& items, const std::string& rowText);
// The mapping rows after an edit of row ends: the editor's text replaces
// the row unless cancelled; rows outside the list are left alone.
void commitEdit(std::vector<std::string>& rows, int row, const std::string& editorText, bool cancel);
}  // namespace fieldmap

// The progress dialog's abort rule: WM_CLOSE requests the abort only while
// the abort button exists and is enabled.
inline bool progressCloseAborts(bool hasAbortButton, bool abortEnabled) {
  return hasAbortButton && abortEnabled;
}

}  // namespace vr
