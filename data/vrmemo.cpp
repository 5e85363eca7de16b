/*
 * Stores memo texts, collects validation failures and adds up the durations in time lists. Both
 * MemoObj assignments go through setFromStr, which keeps a private copy of the text. For a total
 * duration, getDateTimeSpanTM loads the shared work text, getDateTimeTM picks each group out of
 * it, and calcTimeSpanTM subtracts the two moments after dateTimeToCTimeTM has turned them into
 * seconds. The work text must stay unchanged until the last group has been read.
 */
#include "data/vrmemo.h"

#include <cstdlib>
#include <cstring>

#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrfldnum.h"
#include "data/vrfmtid.h"

namespace vr {

// ---- MemoObj ----

MemoObj::MemoObj() { VR_TRACE("MemoObj::MemoObj"); }

MemoObj::~MemoObj() {
  VR_TRACE("MemoObj::~MemoObj");
  // Frees the owned buffer and not text_, which may point into a record's memory.
  std::free(buffer_);
}

void MemoObj::setFromStr(const char* text, int trim) {
  VR_TRACE("MemoObj::setFromStr");
  if (text == nullptr) {
    std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    text_ = nullptr;
    return;
  }
  // The text may be this value's own buffer (or lie in it): copy it first.
  std::string copy(text);
  const size_t need = copy.size() + 1;
  // The buffer grows but does not shrink here, so a text that fits keeps the same address. When
  // allocation fails, the value ends up with no text.
  if (size_t(capacity_) < need) {
    std::free(buffer_);
    buffer_ = static_cast<char*>(std::calloc(need, 1));
    if (buffer_ == nullptr) {
      capacity_ = 0;
      text_ = nullptr;
      return;
    }
    capacity_ = static_cast<int>(need);
  }
  std::memcpy(buffer_, copy.c_str(), need);
  if (trim) trimRight(buffer_);
  text_ = buffer_;
}

MemoObj& MemoObj::operator=(const char* text) {
  VR_TRACE("MemoObj::operator=");
  setFromStr(text, 1);
  return *this;
}

MemoObj& MemoObj::operator=(const MemoObj& other) {
  VR_TRACE("MemoObj::operator=.2");
  // Copies the text even when the other value points into its record, so this value does not
  // depend on that record's lifetime. The record pointer is not taken over.
  if (this != &other) setFromStr(other.text_, 1);
  return *this;
}

// ---- ErrListObj ----

void ErrListObj::clear() {
  VR_TRACE("ErrListObj::clear");
  fieldNames_.clear();
  messages_.clear();
  extraTexts_.clear();
}

void ErrListObj::add(const char* fieldName, const char* message) {
  VR_TRACE("ErrListObj::add");
  fieldNames_.emplace_back(fieldName != nullptr ? fieldName : "");
  messages_.emplace_back(message != nullptr ? message : "");
  // Adds an empty extra text so that the three lists keep equal lengths and index i stays one
  // failure.
  extraTexts_.emplace_back();
}

void ErrListObj::add(const char* message) {
  VR_TRACE("ErrListObj::add.2");
  add("", message);
}

// ---- time lists ----

namespace {

VRString& workText() {
  static VRString text;
  return text;
}

int32_t itemNumber(const VRString& list, int index) {
  return static_cast<int32_t>(leadingInt(list.getToken('|', index).c_str()));
}

}  // namespace

int itemsPerElementTM() {
  VR_TRACE("itemsPerElementTM");
  return 4;
}

int getDateTimeTM(int group, DateObject* firstDate, Time* firstTime, DateObject* lastDate,
                  Time* lastTime, const char* text) {
  VR_TRACE("getDateTimeTM");
  VRString& work = workText();
  // The temporary string is a full copy, so text may point into the work text itself, as an
  // earlier result does.
  if (text != nullptr) work = std::string(text);
  const int n = work.getTokenCount('|');
  if (n <= 4 || (n - 1) % 4 != 0) return 0;
  // Valid counts are 5, 9, 13 and so on. With 9 items, group -1 gives a = 4 and reads items 5 to
  // 8, the same as group 1.
  int a = group == -1 ? n - 5 : group * 4;
  if (a < 0) return 0;  // no such group (item numbers count from 0)
  if (firstDate != nullptr) firstDate->setValue(itemNumber(work, a + 1));
  if (firstTime != nullptr) firstTime->setTimeValue(itemNumber(work, a + 2));
  if (lastDate != nullptr) lastDate->setValue(itemNumber(work, a + 3));
  if (lastTime != nullptr) lastTime->setTimeValue(itemNumber(work, a + 4));
  return 1;
}

time_t dateTimeToCTimeTM(const DateObject& date, const Time& time, int isDst) {
  VR_TRACE("dateTimeToCTimeTM");
  if (!date.isDate()) return 0;
  int year = 0, month = 0, day = 0;
  date.dateToInts4(&year, &month, &day);
  if (month == 0) return 0;  // a day number without a calendar date
  int32_t ms = time.getTimeValue();
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  // Example: 45296000 ms gives hour 12, minute 754 % 60 = 34 and second 45296 % 60 = 56.
  t.tm_hour = ms / 3600000;
  t.tm_min = (ms / 60000) % 60;
  t.tm_sec = (ms / 1000) % 60;
  t.tm_isdst = isDst;
  time_t r = mktime(&t);
  return r == static_cast<time_t>(-1) ? 0 : r;
}

long calcTimeSpanTM(const DateObject& firstDate, const Time& firstTime, const DateObject& lastDate,
                    const Time& lastTime) {
  VR_TRACE("calcTimeSpanTM");
  // With -1 mktime decides about daylight saving for each moment, so a span across a clock change
  // counts the seconds that really passed.
  return static_cast<long>(dateTimeToCTimeTM(lastDate, lastTime, -1) -
                           dateTimeToCTimeTM(firstDate, firstTime, -1));
}

const char* getDateTimeSpanTM(const char* text) {
  VR_TRACE("getDateTimeSpanTM");
  VRString& work = workText();
  work = std::string(text != nullptr ? text : "");
  const int n = work.getTokenCount('|');
  if (n == 0 || (n - 1) % 4 != 0) return work.c_str();
  long total = 0;
  for (int g = 0; g <= n / 4 - 1; ++g) {
    DateObject d1, d2;
    Time t1(nullptr), t2(nullptr);
    // The null text makes getDateTimeTM read the work text loaded above instead of replacing it.
    if (getDateTimeTM(g, &d1, &t1, &d2, &t2, nullptr)) total += calcTimeSpanTM(d1, t1, d2, t2);
  }
  // Example: 3725 seconds give 1 hour, 62 - 60 = 2 minutes and 5 seconds, so "1:02:05".
  work = fmt("%ld:%02ld:%02ld", total / 3600, total / 60 - (total / 3600) * 60, total % 60);
  return work.c_str();
}

}  // namespace vr
