/*
 * Converts between texts and numbers, and keeps client ids as fixed-size character blocks and
 * account and vendor numbers as 8-byte little-endian doubles. The value objects read and write
 * through value_, which starts out pointing at the object's own storage, so assignment changes the
 * bytes it points to and not the pointer. The layout settings are static and shared by all objects
 * of a class; setStaticVars has to run before texts are checked or formatted. Client ids are
 * validated first and then brought into one padded form, on which the later comparisons and splits
 * rely.
 */
#include "data/vrfmtid.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/vrmoney.h"
#include "core/vrtrace.h"
#include "platform/vrle.h"

namespace vr {

// ---- number texts ----

double leadingNumber(const char* text) {
  // Reads the number at the start of the text and ignores what follows: " -12.5abc" gives -12.5,
  // and null or a text without a number gives 0. White space and the sign are handled by hand
  // because std::from_chars skips no white space and takes no plus sign.
  VR_TRACE("leadingNumber");
  if (text == nullptr) return 0.0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  // A decimal number starts with a digit or with a point and a digit. The
  // texts "inf", "nan" and "infinity", which the number parser would take,
  // are no decimal number, nor is a second sign.
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (!isDigit(p[0]) && !(p[0] == '.' && isDigit(p[1]))) return 0.0;
  const char* end = p + std::strlen(p);
  double v = 0.0;
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  // from_chars leaves v unchanged in this case, so the result has to be chosen here.
  if (r.ec == std::errc::result_out_of_range) {
    // Magnitude beyond the double's range: the nearest representable value.
    double big = std::numeric_limits<double>::infinity();
    // An underflow is told apart by the exponent's sign.
    const char* e = p;
    while (e < r.ptr && *e != 'e' && *e != 'E') ++e;
    // "1e400" becomes infinity and "1e-400" becomes 0; the sign is applied at the end.
    v = (e < r.ptr && e + 1 < r.ptr && e[1] == '-') ? 0.0 : big;
  } else if (r.ec != std::errc()) {
    return 0.0;
  }
  return negative ? -v : v;
}

int64_t leadingInt(const char* text) {
  VR_TRACE("leadingInt");
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  uint64_t v = 0;
  // The negative range reaches one further than the positive, so the limit depends on the sign.
  const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  while (*p >= '0' && *p <= '9') {
    uint64_t next = v * 10 + uint64_t(*p - '0');
    // Testing v against limit / 10 catches the cases where the multiplication could have wrapped.
    // Values out of range stick at the limit: "9223372036854775808" gives 9223372036854775807.
    if (v > limit / 10 || next > limit) {
      v = limit;
      break;
    }
    v = next;
    ++p;
  }
  // 2^63 has no positive int64_t counterpart to negate, so the minimum is returned directly.
  if (negative) return v == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min() : -int64_t(v);
  return int64_t(v);
}

std::string fmtFixed(double v, int decimals) {
  VR_TRACE("fmtFixed");
  if (decimals < 0) decimals = 0;
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point, so the buffer leaves room for some 80
  // decimals beside it. If a request still does not fit, the result is an empty string.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return std::string();
  return std::string(buf, r.ptr);
}

// Pads on the left and does not cut: 12.5 with width 8 and 2 decimals gives three blanks and
// "12.50", while a longer number keeps its full length.
std::string fmtFixedWidth(double v, int width, int decimals) {
  VR_TRACE("fmtFixedWidth");
  std::string s = fmtFixed(v, decimals);
  if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), ' ');
  return s;
}

std::string trimWhite(const std::string& text) {
  VR_TRACE("trimWhite");
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = text.size();
  while (b < e && white(text[b])) ++b;
  while (e > b && white(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Moves the bit pattern unchanged, so the stored bytes have the same order on any host.
double loadDoubleLE(const void* where) {
  return std::bit_cast<double>(le::get64(where));
}

void storeDoubleLE(void* where, double v) {
  le::put64(where, std::bit_cast<uint64_t>(v));
}

// ---- ClientIdObject ----

char ClientIdObject::kind_ = 0;
// Number of characters after the point in a full id. The examples below use 4.
int ClientIdObject::matterLen_ = 0;
double ClientIdObject::matterScale_ = 0.0;

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "has a '.' after its first character with exactly p characters after it"
bool hasFullMatter(const std::string& t, int p) {
  size_t dot = t.find('.');
  return dot != std::string::npos && dot > 0 && t.size() - dot - 1 == size_t(p);
}

// Keeps the right end, where the digits of a right-justified id stand, so surplus padding on the
// left is what goes first.
std::string last12(const std::string& t) { return t.size() > 12 ? t.substr(t.size() - 12) : t; }

}  // namespace

ClientIdObject::ClientIdObject() : own_{}, value_(own_) { VR_TRACE("ClientIdObject::ClientIdObject"); }

// value_ must point at this object's own bytes; copying the pointer would tie the copy to the
// storage of the other object.
ClientIdObject::ClientIdObject(const ClientIdObject& other) : BaseValueObject(other), own_{}, value_(own_) {
  VR_TRACE("ClientIdObject::ClientIdObject.2");
  std::memcpy(own_, other.value_, kIdLen);
}

ClientIdObject& ClientIdObject::operator=(const ClientIdObject& other) {
  VR_TRACE("ClientIdObject::operator=");
  // Writes into the storage value_ points at. memmove allows for two objects whose storage
  // overlaps.
  if (this != &other) std::memmove(value_, other.value_, kIdLen);
  return *this;
}

ClientIdObject::~ClientIdObject() { VR_TRACE("ClientIdObject::~ClientIdObject"); }

void ClientIdObject::setStaticVars(char kind, int matterLength) {
  VR_TRACE("ClientIdObject::setStaticVars");
  kind_ = kind;
  matterLen_ = matterLength;
  matterScale_ = std::pow(10.0, matterLength);
}

int ClientIdObject::getLen() const {
  VR_TRACE("ClientIdObject::getLen");
  return kIdLen;
}

std::string ClientIdObject::getStr() const {
  VR_TRACE("ClientIdObject::getStr");
  // strnlen bounds the read if the stored bytes have no NUL.
  return std::string(value_, strnlen(value_, kIdLen));
}

// Null means the stored id is checked. Surrounding white space is ignored; then at most 12 letters
// and digits remain with at most one point, which may not come first. The rest depends on the
// kind. An empty text counts as valid.
int ClientIdObject::isValidClntStr(const char* text) const {
  VR_TRACE("ClientIdObject::isValidClntStr");
  std::string raw = text != nullptr ? std::string(text) : getStr();
  if (raw.empty()) return 1;
  std::string t = trimWhite(raw);
  if (t.size() > 12) return 0;
  int dots = 0;
  for (char c : t) {
    if (c == '.') {
      ++dots;
    } else if (!isAsciiLetter(c) && !isDigit(c)) {
      return 0;
    }
  }
  if (dots > 1) return 0;
  if (!t.empty() && t[0] == '.') return 0;
  const int p = matterLen_;
  const size_t dot = t.find('.');
  // A point at index 11 would be the twelfth and last character, with no room for anything behind
  // it.
  if (kind_ == 'A') return (dot == 11) ? 0 : 1;
  if (kind_ == 'N') {
    for (char c : t) {
      if (!isDigit(c) && c != '.') return 0;
    }
    if (p == 0 && dot != std::string::npos) return 0;
    size_t before = dot == std::string::npos ? t.size() : dot;
    size_t after = dot == std::string::npos ? 0 : t.size() - dot - 1;
    if (before == 0 && after == 0) return 0;  // not a number (empty or a lone point)
    if (after > size_t(p)) return 0;
    // Twelve characters are shared by client, point and matter: with length 4, at most 12 - 5 = 7
    // digits stand before the point. Without a matter all 12 are free.
    size_t maxBefore = p == 0 ? 12 : size_t(12 - (p + 1));
    // For lengths above 11 the subtraction goes negative and turns into a huge size_t, so the
    // limit is set to 0 here.
    if (p > 11) maxBefore = 0;
    if (before > maxBefore) return 0;
    return 1;
  }
  // The remaining kinds allow letters before the point but need a matter length above 0. With
  // length 4, "AB12.0034" passes, "AB12.00345" does not.
  if (p <= 0) return 0;
  if (dot != std::string::npos) {
    std::string matter = t.substr(dot + 1);
    for (char c : matter) {
      if (!isDigit(c) && c != '.') return 0;
    }
    if (int(matter.size()) > p) return 0;
    if (int(dot) > 11 - p) return 0;
    return 1;
  }
  // Space for the point and the matter is reserved even when they are absent, because storing adds
  // them.
  return int(t.size()) > 11 - p ? 0 : 1;
}

// Clearing first means ids with the same text have the same bytes in full, and the last byte stays
// zero as terminator.
void ClientIdObject::storeText(const std::string& text) {
  std::memset(value_, 0, kIdLen);
  std::memcpy(value_, text.data(), std::min<size_t>(text.size(), kIdLen - 1));
}

// The StoreForm tag selects the storing overload. An empty or invalid text leaves the id all zero,
// so the old value is lost in either case.
void ClientIdObject::isValidClntStr(const char* source, StoreForm) {
  VR_TRACE("ClientIdObject::isValidClntStr.2");
  const std::string text = source != nullptr ? source : "";  // source may be the stored bytes
  std::memset(value_, 0, kIdLen);
  if (text.empty() || !isValidClntStr(text.c_str())) return;
  std::string t = trimWhite(text);
  const int p = matterLen_;
  if (kind_ == 'N') {
    // A complete number is only right-justified, so its digits are kept as typed: "123.0001" gets
    // four blanks in front. Others are reformatted: "00123.5" becomes four blanks and "123.5000".
    if (hasFullMatter(t, p) && t[0] != '0') {
      t = last12(std::string(12, ' ') + t);
    } else {
      t = last12(fmtFixedWidth(leadingNumber(t.c_str()), 12, p));
    }
  } else if (kind_ == 'M' && t.size() != 12) {
    if (!hasFullMatter(t, p)) {
      size_t dot = t.find('.');
      std::string client = dot == std::string::npos ? t : t.substr(0, dot);
      std::string matter = dot == std::string::npos ? std::string() : t.substr(dot + 1);
      matter += "0000000000";
      matter.resize(size_t(std::max(p, 0)));
      t = last12(client + "." + matter);
    }
  } else if (kind_ == 'A' && t.size() < 11 && t.find('.') == std::string::npos) {
    t += ".";
  }
  storeText(t);
}

// Also stores the id: once the text is valid the object has changed, even when the result is 0. An
// invalid or empty text leaves it as it was.
int ClientIdObject::isValidNewClntStr(const char* text) {
  VR_TRACE("ClientIdObject::isValidNewClntStr");
  std::string t = trimWhite(text != nullptr ? text : "");
  if (t.empty()) return 0;
  if (!isValidClntStr(t.c_str())) return 0;
  isValidClntStr(t.c_str(), kStore);
  // An id of zeros alone is refused. Numeric ids are judged as a whole, so "0.0001" is accepted;
  // for the others the client part alone counts, so "000.0001" is not.
  std::string part = kind_ == 'N' ? getEditStr() : getClientOnly();
  for (char c : part) {
    if (c != '0' && c != '.') return 1;
  }
  return 0;
}

// Removes the blanks that right-justify a stored numeric id; an id of blanks gives an empty text.
std::string ClientIdObject::getEditStr() const {
  VR_TRACE("ClientIdObject::getEditStr");
  std::string s = getStr();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

std::string ClientIdObject::getClientOnly() const {
  VR_TRACE("ClientIdObject::getClientOnly");
  std::string s = getStr();
  size_t dot = s.find('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

// Counts the leading characters up to and including the point: 12 - 4 = 8 for a numeric id, 5 for
// "AB12.0000". Without a point in a non-numeric id it is the whole length.
int ClientIdObject::getClientOnlySetLen() const {
  VR_TRACE("ClientIdObject::getClientOnlySetLen");
  if (kind_ == 'N') return 12 - matterLen_;
  std::string s = getStr();
  size_t dot = s.find('.');
  return dot == std::string::npos ? int(s.size()) : int(dot) + 1;
}

// Must have the same form as stored ids, since isMin compares texts: numeric zero is padded to 12
// characters, the other kinds are not.
std::string ClientIdObject::minText() {
  if (kind_ == 'N') return last12(fmtFixedWidth(0.0, 12, matterLen_));
  if (kind_ == 'A') return "0.";
  return last12(fmtFixed(0.0, matterLen_));
}

void ClientIdObject::setToMin() {
  VR_TRACE("ClientIdObject::setToMin");
  storeText(minText());
}

int ClientIdObject::isMin() const {
  VR_TRACE("ClientIdObject::isMin");
  return strcasecmp(getStr().c_str(), minText().c_str()) == 0 ? 1 : 0;
}

// The destination needs room for kIdLen bytes; the zero fill is copied too.
void ClientIdObject::copyId(char* destination) const {
  VR_TRACE("ClientIdObject::copyId");
  std::memcpy(destination, value_, kIdLen);
}

// ---- account and vendor numbers ----

void NumberFormat::set(double f) {
  VR_TRACE("NumberFormat::set");
  format = f;
  decimals = int(f * 10.0 - std::trunc(f) * 10.0 + 0.5);
  scale = std::pow(10.0, decimals);
  tolerance = std::pow(10.0, -(decimals + 2));
}

int NumberFormat::isValid(double v, double minimum) const {
  VR_TRACE("NumberFormat::isValid");
  int width = int(format);
  if (decimals > 0) --width;
  double largest = 0.0;
  for (int i = 0; i < width; ++i) largest = largest * 10.0 + 9.0;
  double u = v * scale;
  // Comparisons with NaN are false, so it would slip through all the tests below.
  if (std::isnan(u)) return 0;
  if (u < minimum - 0.00001) return 0;
  if (u > largest + 0.00001) return 0;
  if (std::fabs(u - roundToWhole(u)) >= 0.00001) return 0;
  return 1;
}

std::string NumberFormat::text9(double v) const { return fmtFixedWidth(v, 9, decimals); }

// Accounts and vendors have separate formats, so setting one leaves the other as it is.
NumberFormat KLDAccountObject::fmt_;
NumberFormat VendorObject::fmt_;

namespace {
// Copies text into destination of size bytes, cut to fit, always terminated.
void copyBounded(const std::string& text, char* destination, int size) {
  // With no room even for the terminator, nothing is written.
  if (size <= 0) return;
  const size_t n = std::min(text.size(), size_t(size - 1));
  std::memcpy(destination, text.data(), n);
  destination[n] = '\0';
}
}  // namespace

KLDAccountObject::KLDAccountObject() : own_(0.0), value_(reinterpret_cast<unsigned char*>(&own_)) {
  VR_TRACE("KLDAccountObject::KLDAccountObject");
}
// The pointer is set to this object's own number and the other's value is read through its
// pointer, so the copy is independent.
KLDAccountObject::KLDAccountObject(const KLDAccountObject& other)
    : BaseValueObject(other), own_(other.value()), value_(reinterpret_cast<unsigned char*>(&own_)) {
  VR_TRACE("KLDAccountObject::KLDAccountObject.2");
}
KLDAccountObject& KLDAccountObject::operator=(const KLDAccountObject& other) {
  VR_TRACE("KLDAccountObject::operator=");
  setValue(other.value());
  return *this;
}
KLDAccountObject::~KLDAccountObject() { VR_TRACE("KLDAccountObject::~KLDAccountObject"); }

void KLDAccountObject::setStaticVars(double formatNo) {
  VR_TRACE("KLDAccountObject::setStaticVars");
  fmt_.set(formatNo);
}
double KLDAccountObject::value() const { return loadDoubleLE(value_); }
void KLDAccountObject::setValue(double v) { storeDoubleLE(value_, v); }
double KLDAccountObject::getFormat() const {
  VR_TRACE("KLDAccountObject::getFormat");
  return fmt_.format;
}
std::string KLDAccountObject::getStr() const {
  VR_TRACE("KLDAccountObject::getStr");
  return fmt_.text9(value());
}
// Takes the leading number and ignores the rest: "12AB" gives 12. VendorObject::setFromStr is
// stricter.
void KLDAccountObject::setFromStr(const char* text) {
  VR_TRACE("KLDAccountObject::setFromStr");
  setValue(leadingNumber(text));
}
std::string KLDAccountObject::getEditStr() const {
  VR_TRACE("KLDAccountObject::getEditStr");
  return fmtFixed(value(), fmt_.decimals);
}
void KLDAccountObject::formatValue(char* destination, int size) const {
  VR_TRACE("KLDAccountObject::formatValue");
  copyBounded(getStr(), destination, size);
}
void KLDAccountObject::copyValue(void* destination) const {
  VR_TRACE("KLDAccountObject::copyValue");
  std::memcpy(destination, value_, 8);
}
int KLDAccountObject::isValidAcct() const {
  VR_TRACE("KLDAccountObject::isValidAcct");
  // The minimum is one unit of the last decimal place, so account 0 is invalid.
  return fmt_.isValid(value(), 1.0);
}

VendorObject::VendorObject() : own_(0.0), value_(reinterpret_cast<unsigned char*>(&own_)) {
  VR_TRACE("VendorObject::VendorObject");
}
VendorObject::VendorObject(const VendorObject& other)
    : BaseValueObject(other), own_(other.value()), value_(reinterpret_cast<unsigned char*>(&own_)) {
  VR_TRACE("VendorObject::VendorObject.2");
}
VendorObject& VendorObject::operator=(const VendorObject& other) {
  VR_TRACE("VendorObject::operator=");
  setValue(other.value());
  return *this;
}
VendorObject::~VendorObject() { VR_TRACE("VendorObject::~VendorObject"); }

void VendorObject::setStaticVars(double formatNo) {
  VR_TRACE("VendorObject::setStaticVars");
  fmt_.set(formatNo);
}
// Differences up to a hundredth of the last decimal place count as equal, which absorbs binary
// rounding; the format must be set for the tolerance to fit.
int VendorObject::compareVendorNos(double a, double b) {
  VR_TRACE("VendorObject::compareVendorNos");
  double d = a - b;
  if (d > fmt_.tolerance) return 1;
  if (d < -fmt_.tolerance) return -1;
  return 0;
}
double VendorObject::value() const { return loadDoubleLE(value_); }
void VendorObject::setValue(double v) { storeDoubleLE(value_, v); }
double VendorObject::getFormat() const {
  VR_TRACE("VendorObject::getFormat");
  return fmt_.format;
}
std::string VendorObject::getStr() const {
  VR_TRACE("VendorObject::getStr");
  return fmt_.text9(value());
}
void VendorObject::setFromStr(const char* text) {
  VR_TRACE("VendorObject::setFromStr");
  std::string t = trimWhite(text != nullptr ? text : "");
  for (char c : t) {
    if (!isDigit(c) && c != '.') {
      // Any character but digits and points, a sign included, stores -1, which isValidVendor
      // rejects. An empty text gets past the loop and gives 0.
      setValue(-1.0);
      return;
    }
  }
  setValue(leadingNumber(t.c_str()));
}
std::string VendorObject::getEditStr() const {
  VR_TRACE("VendorObject::getEditStr");
  return fmtFixed(value(), fmt_.decimals);
}
void VendorObject::formatValue(char* destination, int size) const {
  VR_TRACE("VendorObject::formatValue");
  copyBounded(getStr(), destination, size);
}
void VendorObject::copyValue(void* destination) const {
  VR_TRACE("VendorObject::copyValue");
  // Hands out the 8 bytes in their stored little-endian order, without conversion.
  std::memcpy(destination, value_, 8);
}
int VendorObject::isValidVendor() const {
  VR_TRACE("VendorObject::isValidVendor");
  // Unlike accounts, vendor number 0 is valid.
  return fmt_.isValid(value(), 0.0);
}

}  // namespace vr
