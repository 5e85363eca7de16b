// The date lookups the date edits offer: the calendar pop-up and the date
// calculator. The date library registers its implementation at start-up;
// until one is registered the edits' lookup buttons stay disabled and the
// calculator keys beep. Registration lives with the edit controls.
#pragma once

#include <cstdint>
#include <optional>

class QWidget;

namespace vr {

class DateLookups {
 public:
  virtual ~DateLookups() = default;
  // The calendar pop-up on start (a Julian day number) over parent; the
  // chosen date, or none when the user cancelled.
  virtual std::optional<int32_t> runCalendar(int32_t start, QWidget* parent) = 0;
  // The date calculator on date (no parent); the computed date when it
  // ended with OK, else none.
  virtual std::optional<int32_t> runCalculator(int32_t date) = 0;
};

// The registered lookups (not owned), or null. setDateLookups returns the
// previous one.
DateLookups* dateLookups();
DateLookups* setDateLookups(DateLookups* lookups);

}  // namespace vr
