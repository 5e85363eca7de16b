// Field classes for amounts, numbers, small integers, flags, single
// characters, dates and times of day (see data/vrfldobj.h for the common
// interface).
//
// Stored forms (little-endian, any offset):
//   Money, Number  8-byte IEEE double; blank = negative zero (bytes
//                  00 00 00 00 00 00 00 80), which differs from 0.0
//   Short (+ Tkpr, Cat, Tcode)  signed 16-bit; Tkpr/Cat/Tcode blank at 0
//   LongInt        signed 32-bit
//   Boolean        one byte 0 / 1
//   Character      one byte; blank = 0
//   Date           signed 32-bit Julian day number; blank = 0
//   Time           signed 32-bit milliseconds since midnight; blank = -1
//
// A text that does not parse never raises an error: the field takes what
// the text's prefix gives (0, no date, blank time); validate reports it.
#pragma once

#include <cstdint>

#include "core/vrdate.h"
#include "core/vrmoney.h"
#include "data/vrfldobj.h"

namespace vr {

class Money : public BaseFldObj, public MoneyObject {
 public:
  explicit Money(FldDefObj* def);
  void bindToRecord(FldRecord* rec) override;
  const char* cvtToStr() override;      // "" when blank, else "%.2f"
  void setFromStr(const char* text) override;  // "$" and commas skipped; rounded to cents
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  int isBlank() override;
  void clear() override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;
  double cvtToDouble() override;
  double storedValue() const;

 private:
  double num_ = 0.0;
};

class Number : public BaseFldObj, public RndDbl {
 public:
  explicit Number(FldDefObj* def);
  void bindToRecord(FldRecord* rec) override;
  const char* cvtToStr() override;  // "" when blank; "%.*f" (definition's decimals) or "%f"
  void setFromStr(const char* text) override;
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  int isBlank() override;
  void clear() override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;
  double cvtToDouble() override;
  double storedValue() const;

 private:
  double num_ = 0.0;
};

class Short : public BaseFldObj {
 public:
  explicit Short(FldDefObj* def);
  const char* cvtToStr() override;
  void setFromStr(const char* text) override;  // the text's integer, kept in 16 bits
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;
  double cvtToDouble() override;
  int16_t storedValue() const;

 protected:
  int shortChecks(const char* text);
  void storeValue(int16_t v);

 private:
  int16_t num_ = 0;
};

// Short codes kept in lookup files (1..999; 0 is blank).
class Tkpr : public Short {
 public:
  explicit Tkpr(FldDefObj* def) : Short(def) {}
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  int isBlank() override;
  void clear() override;
};
class Cat : public Tkpr {
 public:
  explicit Cat(FldDefObj* def) : Tkpr(def) {}
  BaseFldObj* clone() override;
};
class Tcode : public Tkpr {
 public:
  explicit Tcode(FldDefObj* def) : Tkpr(def) {}
  BaseFldObj* clone() override;
};

class LongInt : public BaseFldObj {
 public:
  explicit LongInt(FldDefObj* def);
  const char* cvtToStr() override;
  void setFromStr(const char* text) override;
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;
  double cvtToDouble() override;
  int32_t storedValue() const;

 private:
  int32_t num_ = 0;
};

class Boolean : public BaseFldObj {
 public:
  explicit Boolean(FldDefObj* def);
  const char* cvtToStr() override;  // "Y" / "N"
  void setFromStr(const char* text) override;
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  void clear() override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;

 private:
  unsigned char flag_ = 0;
};

class Character : public BaseFldObj {
 public:
  explicit Character(FldDefObj* def);
  const char* cvtToStr() override;
  void setFromStr(const char* text) override;
  int validate(const char* text) override;
  int isBlank() override;
  void clear() override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;

 private:
  char ch_ = 0;  // used only while unbound
};

class Date : public BaseFldObj, public DateObject {
 public:
  explicit Date(FldDefObj* def);
  void bindToRecord(FldRecord* rec) override;
  const char* cvtToStr() override;  // mm/dd/yyyy; "mm/dd/yyyy" for no date
  void setFromStr(const char* text) override;
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  int isBlank() override;
  void clear() override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;
  double cvtToDouble() override;
  void setToCurrent();
  int32_t storedValue() const;

 private:
  int32_t num_ = 0;
};

class Time : public BaseFldObj {
 public:
  // Display flags.
  enum : int32_t { kShowSeconds = 0x1, kShowMillis = 0x2, kTwelveHour = 0x4, kBlankEmpty = 0x8 };
  static constexpr int32_t kInvalidTime = 86400000;

  explicit Time(FldDefObj* def);
  const char* cvtToStr() override;
  void setFromStr(const char* text) override;
  int validate(const char* text) override;
  int isBlank() override;
  void clear() override;
  BuildKeyObject& appendBko(BuildKeyObject& bko) override;
  double cvtToDouble() override;
  // A new unbound Time for the same definition with the same value and flags.
  virtual Time* copyTime();

  std::string formatTime() const;
  static int32_t str_to_time(const char* text);
  void setToCurrent();
  int32_t getTimeValue() const;
  void setTimeValue(int32_t ms);
  int32_t getDispFlags() const { return flags_; }
  void setDispFlags(int32_t flags) { flags_ = flags; }

 private:
  int32_t num_ = -1;
  int32_t flags_ = kShowSeconds | kTwelveHour;
};

}  // namespace vr
