// Formatted identifiers: the client number (ClientIdObject), the
// general-ledger account number (KLDAccountObject) and the accounts-payable
// vendor number (VendorObject).
//
// Each class keeps its format in process-wide static variables, zero until
// the product's settings reader calls setStaticVars, and shared by every
// instance:
//   client number: kind ('N' numeric with the matter as decimal places, 'A'
//     alphanumeric, 'M' alphanumeric client part with a numeric matter part;
//     any other kind checks as 'M' and stores text unchanged) and matter
//     length P (characters after the point);
//   account / vendor: format number F (integer part = width of the number's
//     text including its point, first decimal digit = decimal places D).
//
// A value object works on its own zeroed storage until bound; the field
// classes (data/vrfldobj.h) bind it to the bytes of a record field: 13 bytes
// of text for a client number, an 8-byte little-endian IEEE double for the
// account and vendor numbers (read and written byte-wise, so any offset in
// a record buffer is fine).
//
// Nothing here reports errors: checks answer 0, the client-number storing
// form leaves 13 zero bytes, a non-numeric vendor text reads -1.0.
// Main thread only: the format variables are set before a product's files
// are used and unguarded.
#pragma once

#include <cstdint>
#include <string>

#include "core/vrdate.h"

namespace vr {

class ClientIdObject : public BaseValueObject {
 public:
  static constexpr int kIdLen = 13;  // 12 characters and a NUL

  ClientIdObject();
  ClientIdObject(const ClientIdObject& other);             // unbound copy of the text
  ClientIdObject& operator=(const ClientIdObject& other);  // copies the text, keeps the binding
  ~ClientIdObject() override;

  static void setStaticVars(char kind, int matterLength);
  static char getKind() { return kind_; }
  static int getMatterLen() { return matterLen_; }
  static double getMatterScale() { return matterScale_; }

  // From now on the 13 stored bytes are at where. REQUIRES: where holds 13
  // bytes and outlives the object or the next bindId.
  void bindId(char* where) { value_ = where; }
  const char* idBytes() const { return value_; }

  virtual int getLen() const;
  virtual std::string getStr() const;

  // Check form: 1 when text (the stored text when null) suits the format.
  int isValidClntStr(const char* text) const;
  // Storing form: checks, normalises and stores text; 13 zero bytes when the
  // text is empty or refused.
  enum StoreForm { kStore };
  void isValidClntStr(const char* text, StoreForm);
  // The check for a new client's number: refuses empty, malformed and zero
  // numbers; stores the normalised text whenever the format check passes.
  int isValidNewClntStr(const char* text);

  std::string getEditStr() const;    // stored text without leading blanks
  std::string getClientOnly() const; // stored text up to its first point
  int getClientOnlySetLen() const;
  void setToMin();
  int isMin() const;
  void copyId(char* destination) const;  // 13 bytes

 private:
  static std::string minText();
  void storeText(const std::string& text);

  static char kind_;
  static int matterLen_;
  static double matterScale_;

  char own_[kIdLen];
  char* value_;
};

// Shared part of the two numbers held as doubles with a width.decimals
// format number.
struct NumberFormat {
  double format = 0.0;     // F
  int decimals = 0;        // D
  double scale = 0.0;      // 10^D
  double tolerance = 0.0;  // 10^-(D + 2)

  void set(double f);
  // 1 when v * 10^D lies between minimum and the largest number of the width
  // (within 0.00001) and has at most D decimals.
  int isValid(double v, double minimum) const;
  std::string text9(double v) const;  // "%9.*f" with D decimals
};

class KLDAccountObject : public BaseValueObject {
 public:
  KLDAccountObject();
  KLDAccountObject(const KLDAccountObject& other);
  KLDAccountObject& operator=(const KLDAccountObject& other);
  ~KLDAccountObject() override;

  static void setStaticVars(double formatNo);
  static const NumberFormat& staticFormat() { return fmt_; }

  // From now on the value is the 8 bytes at where (little-endian IEEE).
  void bindValue(void* where) { value_ = static_cast<unsigned char*>(where); }
  double value() const;
  void setValue(double v);

  virtual double getFormat() const;
  virtual std::string getStr() const;

  // value := the text's number (leading blanks skipped, longest numeric
  // prefix, 0.0 when none).
  void setFromStr(const char* text);
  std::string getEditStr() const;          // "%.*f" with D decimals
  void formatValue(char* destination, int size) const;  // "%9.*f", cut to size - 1
  void copyValue(void* destination) const;  // the 8 bytes
  int isValidAcct() const;

 private:
  static NumberFormat fmt_;
  double own_;
  unsigned char* value_;
};

class VendorObject : public BaseValueObject {
 public:
  VendorObject();
  VendorObject(const VendorObject& other);
  VendorObject& operator=(const VendorObject& other);
  ~VendorObject() override;

  static void setStaticVars(double formatNo);
  static const NumberFormat& staticFormat() { return fmt_; }
  // 1 when a - b exceeds the vendor tolerance, -1 when below its negative.
  static int compareVendorNos(double a, double b);

  void bindValue(void* where) { value_ = static_cast<unsigned char*>(where); }
  double value() const;
  void setValue(double v);

  virtual double getFormat() const;
  virtual std::string getStr() const;

  // Trimmed; any character other than 0-9 and '.' gives -1.0, else the
  // text's number.
  void setFromStr(const char* text);
  std::string getEditStr() const;
  void formatValue(char* destination, int size) const;
  void copyValue(void* destination) const;
  int isValidVendor() const;

 private:
  static NumberFormat fmt_;
  double own_;
  unsigned char* value_;
};

// Number texts independent of the process locale (the user interface sets
// the C locale from the environment, and stored texts always use '.').
// The number at the start of text: leading blanks skipped, the longest
// prefix that forms a decimal number, 0.0 when there is none (null too).
double leadingNumber(const char* text);
// The integer at the start of text (leading blanks, optional sign, digits);
// 0 when none. Saturates at the 64-bit limits.
int64_t leadingInt(const char* text);
// printf "%.*f" of v.
std::string fmtFixed(double v, int decimals);
// printf "%*.*f": right-aligned in width.
std::string fmtFixedWidth(double v, int width, int decimals);
// Trims blanks, tabs and line ends on both sides.
std::string trimWhite(const std::string& text);
// Unaligned little-endian doubles in record buffers.
double loadDoubleLE(const void* where);
void storeDoubleLE(void* where, double v);

}  // namespace vr
