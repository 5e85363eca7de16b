// Memo values, time lists and record validation error lists.
//
// MemoObj: the value of a variable-length (memo) field: a text that the
// value owns, or a text inside the record's variable part that the record
// buffer points it at, or no text (null).
//
// Time list: the text of a "Time Span" field: items joined by '|'; item 0 is
// not used, then groups of four items: first date, first time, last date,
// last time (Julian day numbers and milliseconds since midnight in decimal
// digits, an empty item reads 0). Valid with more than 4 items and
// (items - 1) divisible by 4.
//
// The time-list functions share one process-wide work text: a text they
// return stays valid until the next call of any of them. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/vrdate.h"

namespace vr {

class FldRecord;
class Time;

class MemoObj : public BaseValueObject {
 public:
  MemoObj();
  MemoObj(const MemoObj&) = delete;
  ~MemoObj() override;

  // With a text: copies it into the owned buffer (grown to exactly
  // length + 1 bytes when smaller), with trim removing trailing blanks of the
  // copy; the text pointer becomes the buffer. Null frees the buffer and
  // leaves no text.
  virtual void setFromStr(const char* text, int trim);

  // setFromStr(text, 1) through the virtual slot.
  MemoObj& operator=(const char* text);
  MemoObj& operator=(const MemoObj& other);

  // The current text, null when there is none.
  const char* getText() const { return text_; }
  // True when the text is the value's own copy (set since the last pointAt).
  bool ownsText() const { return text_ != nullptr && text_ == buffer_; }
  int getCapacity() const { return capacity_; }
  // Used by the record buffer: the text inside its variable part (the
  // record keeps it alive), or null for no text. The owned buffer stays.
  void pointAt(const char* recordText) { text_ = recordText; }

  FldRecord* getRecord() const { return memoRecord_; }
  void setRecord(FldRecord* record) { memoRecord_ = record; }

 private:
  const char* text_ = nullptr;
  char* buffer_ = nullptr;
  int capacity_ = 0;
  FldRecord* memoRecord_ = nullptr;
};

// The failures of a whole-record validation: entry i of the three lists
// belongs together.
class ErrListObj {
 public:
  void clear();
  void add(const char* fieldName, const char* message);
  void add(const char* message);  // a failure of the record as a whole

  int getCount() const { return static_cast<int>(messages_.size()); }
  const std::vector<std::string>& fieldNames() const { return fieldNames_; }
  const std::vector<std::string>& messages() const { return messages_; }
  const std::vector<std::string>& extraTexts() const { return extraTexts_; }

 private:
  std::vector<std::string> fieldNames_;
  std::vector<std::string> messages_;
  std::vector<std::string> extraTexts_;
};

// Time-list functions.
int itemsPerElementTM();
// Reads group `group` (-1: the last group) of text (null: the work text of
// the previous call) into the given outputs (each may be null). 0, outputs
// untouched, when the text is not a time list.
int getDateTimeTM(int group, DateObject* firstDate, Time* firstTime, DateObject* lastDate,
                  Time* lastTime, const char* text);
// Local calendar time in whole seconds of the date at the time of day
// (milliseconds dropped); 0 for no date. isDst as mktime's tm_isdst.
time_t dateTimeToCTimeTM(const DateObject& date, const Time& time, int isDst);
// Seconds from the first moment to the last.
long calcTimeSpanTM(const DateObject& firstDate, const Time& firstTime, const DateObject& lastDate,
                    const Time& lastTime);
// "h:mm:ss" of the list's total duration; a text that is not a time list
// (or is empty) comes back unchanged.
const char* getDateTimeSpanTM(const char* text);

}  // namespace vr
