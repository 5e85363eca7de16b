// Typed settings variables over the registry and INI files: the common base
// VrBaseWrap, the validators, VrRegWrap, VrIniWrap, and Enum<E>. Included by
// "vrautovar.h", which adds the settings-tree variables; include that one.
//
// A variable holds one named value of a fixed type (int, DWORD, bool, char,
// short or text). Assigning checks the value with the validator and keeps
// the old one when it is refused; set() assigns and answers success even on
// a refusal. read() and write() move the value to and from the storage; a
// loaded value the validator refuses is not taken (the previous value is
// restored and the validator's failure returned).
//
// Stored forms:
//   type    registry                         INI text
//   int     REG_DWORD, 4 bytes               decimal
//   DWORD   REG_DWORD, 4 bytes               decimal of the value as signed 32-bit
//   char    REG_DWORD, 4 bytes sign-extended signed decimal
//   short   REG_DWORD, 4 bytes sign-extended signed decimal
//   bool    REG_SZ "true"/"false" with NUL   "true"/"false"
//   text    REG_SZ with NUL                  the text
// Registry data shorter than the value's width fills the value's low bytes
// and zeroes the rest; nothing beyond the stored data is read.
//
// A variable is used by one thread at a time.
#pragma once

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "core/vrenv.h"
#include "core/vrerrtab.h"
#include "core/vrrval.h"
#include "core/vrtrace.h"
#include "data/vrobjlink.h"
#include "platform/vrregistry.h"
#include "platform/vrwinerr.h"

namespace vr {

using DWORD = uint32_t;

// Accepts every value.
struct NoValidate {
  template <class T>
  static RVal validate(const T& /*value*/) {
    return RVal(true, nullptr);
  }
};

// Accepts 0, 1 and 2 (signed comparison); anything else fails without text.
struct RangeValidate {
  template <class T>
  static RVal validate(const T& value) {
    const long long v = static_cast<long long>(value);
    return (v < 0 || v > 2) ? RVal(false, nullptr) : RVal(true, nullptr);
  }
};

template <class ExtT, class IntT, class ValidateT = NoValidate>
class VrBaseWrap : public VrObjLink {
 public:
  VrBaseWrap(const std::string& name, const ExtT& initial) : value_(initial), name_(name) {
    VR_TRACE("VrBaseWrap<ExtT, IntT, ValidateT>::VrBaseWrap<ExtT, IntT, ValidateT>");
  }
  ~VrBaseWrap() override = default;

  VrBaseWrap& operator=(const ExtT& v) {
    VR_TRACE("VrBaseWrap<ExtT, IntT, ValidateT>::operator =");
    assign(v);
    return *this;
  }
  // Assigns and reports success, also when the validator refused the value.
  virtual RVal set(const ExtT& v) {
    VR_TRACE("VrBaseWrap<ExtT, IntT, ValidateT>::set");
    assign(v);
    return RVal(true, nullptr);
  }
  virtual const ExtT& get() {
    VR_TRACE("VrBaseWrap<ExtT, IntT, ValidateT>::get");
    return value_;
  }
  operator const ExtT&() {
    VR_TRACE("VrBaseWrap<ExtT, IntT, ValidateT>::operator const ExtT&");
    return get();
  }
  virtual RVal write() = 0;
  virtual RVal read() = 0;

  const std::string& name() const { return name_; }

 protected:
  // The assignment step: the validator decides; a refusal changes nothing.
  virtual void assign(const ExtT& v) {
    if (ValidateT::validate(v)) value_ = v;
  }
  // The loading rule: value_ holds the loaded value; refused, it goes back to
  // previous and the validator's failure is the result.
  RVal acceptLoaded(const ExtT& previous) {
    RVal check = ValidateT::validate(value_);
    if (!check) value_ = previous;
    return check;
  }

  ExtT value_;
  std::string name_;
};

namespace setwrap_detail {

template <class T>
inline constexpr bool kIsText = std::is_same_v<T, std::string>;

// Registry type and bytes of a value.
template <class T>
void regForm(const T& v, uint32_t& type, std::vector<uint8_t>& data) {
  if constexpr (kIsText<T>) {
    type = REG_SZ;
    data.assign(v.begin(), v.end());
    data.push_back(0);
  } else if constexpr (std::is_same_v<T, bool>) {
    const char* t = v ? "true" : "false";
    type = REG_SZ;
    data.assign(t, t + std::strlen(t) + 1);
  } else {
    // Always 4 bytes (char and short sign-extended): the registry refuses a
    // REG_DWORD of another size. Reading takes the low bytes, so data of 1
    // or 2 bytes written elsewhere reads the same.
    type = REG_DWORD;
    const int32_t wide = static_cast<int32_t>(v);
    data.resize(4);
    std::memcpy(data.data(), &wide, 4);
  }
}

// "%NAME%" replaced by the variable's value when it is set; others stay.
inline std::string expandEnvironment(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    const size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += value;
      i = close + 1;
    } else {
      out.append(text, open, close - open);
      i = close;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

// The value from registry data of size bytes.
template <class T>
void regValue(const uint8_t* data, uint32_t size, uint32_t type, T& v) {
  if constexpr (kIsText<T> || std::is_same_v<T, bool>) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const std::string text(reinterpret_cast<const char*>(data),
                           nul != nullptr ? static_cast<size_t>(nul - data) : size);
    if constexpr (std::is_same_v<T, bool>) {
      (void)type;
      v = strcasecmp(text.c_str(), "true") == 0;
    } else {
      v = type == REG_EXPAND_SZ ? expandEnvironment(text) : text;
    }
  } else {
    (void)type;
    // Shorter data fills the low bytes; the rest is zero.
    uint8_t bytes[sizeof(T)] = {};
    std::memcpy(bytes, data, size < sizeof(T) ? size : sizeof(T));
    std::memcpy(&v, bytes, sizeof(T));
  }
}

template <class T>
std::string iniText(const T& v) {
  if constexpr (kIsText<T>)
    return v;
  else if constexpr (std::is_same_v<T, bool>)
    return v ? "true" : "false";
  else if constexpr (std::is_same_v<T, char>)
    return std::to_string(static_cast<int>(static_cast<signed char>(v)));
  else
    return std::to_string(static_cast<int32_t>(v));
}

template <class T>
void iniValue(const char* text, T& v) {
  if constexpr (kIsText<T>)
    v = text;
  else if constexpr (std::is_same_v<T, bool>)
    v = strcasecmp(text, "true") == 0;
  else {
    // The leading decimal number (optional sign; none gives 0), cut to the
    // value's width.
    const long long n = std::strtoll(text, nullptr, 10);
    v = static_cast<T>(static_cast<uint64_t>(n));
  }
}

inline std::string failText(const char* verb, const std::string& name, const char* step, long err) {
  return std::string("Unable to ") + verb + " " + name + ".\n" + step +
         " failed.\nReason: " + getErrorString(static_cast<int>(err), false);
}

}  // namespace setwrap_detail

template <class ExtT, class IntT, class ValidateT = NoValidate>
class VrRegWrap : public VrBaseWrap<ExtT, IntT, ValidateT> {
  using Base = VrBaseWrap<ExtT, IntT, ValidateT>;

 public:
  VrRegWrap(const std::string& name, const ExtT& initial, HKEY rootKey, const std::string& subKey)
      : Base(name, initial), rootKey_(rootKey), subKey_(subKey) {
    VR_TRACE("VrRegWrap<ExtT, IntT, ValidateT>::VrRegWrap<ExtT, IntT, ValidateT>");
  }
  ~VrRegWrap() override { VR_TRACE("VrRegWrap<ExtT, IntT, ValidateT>::~VrRegWrap"); }
  using Base::operator=;

  // Creates the key when missing and stores the value.
  RVal write() override {
    VR_TRACE("VrRegWrap<ExtT, IntT, ValidateT>::write");
    HKEY key = nullptr;
    long err = RegCreateKeyEx(rootKey_, subKey_.c_str(), KEY_ALL_ACCESS, &key);
    ResRegistryKey guard(&key, "vrautovar", __LINE__);
    if (err != ERROR_SUCCESS) {
      return RVal(RVal::kSysError, static_cast<int>(err),
                  setwrap_detail::failText("save", this->name_, "RegCreateKeyEx()", err).c_str());
    }
    err = writeInternal(key);
    if (err != ERROR_SUCCESS) {
      return RVal(RVal::kSysError, static_cast<int>(err),
                  setwrap_detail::failText("save", this->name_, "writeInternal()", err).c_str());
    }
    return RVal(RVal::kSuccess, 0, nullptr);
  }

  // Success with code 2 when the key or the value is missing (the value
  // stays); code 0 when loaded.
  RVal read() override {
    VR_TRACE("VrRegWrap<ExtT, IntT, ValidateT>::read");
    HKEY key = nullptr;
    long err = RegOpenKeyEx(rootKey_, subKey_.c_str(), KEY_READ, &key);
    if (err == ERROR_FILE_NOT_FOUND) return RVal(RVal::kSuccess, 2, nullptr);
    ResRegistryKey guard(&key, "vrautovar", __LINE__);
    if (err != ERROR_SUCCESS) {
      return RVal(RVal::kSysError, static_cast<int>(err),
                  setwrap_detail::failText("load", this->name_, "RegOpenKeyEx()", err).c_str());
    }
    uint32_t size = 0;
    err = RegQueryValueEx(key, this->name_.c_str(), nullptr, nullptr, &size);
    if (err == ERROR_FILE_NOT_FOUND) return RVal(RVal::kSuccess, 2, nullptr);
    if (err != ERROR_SUCCESS) {
      return RVal(RVal::kSysError, static_cast<int>(err),
                  setwrap_detail::failText("load", this->name_, "RegQueryValueEx()", err).c_str());
    }
    // Exactly the stored size (at least one byte, so an empty value has a
    // block).
    void* block = std::malloc(size == 0 ? 1 : size);
    ResMalloc blockGuard(&block, "vrautovar", __LINE__);
    if (block == nullptr)
      return RVal(RVal::kSysError, 8, ("Unable to load " + this->name_ + ".\nReason: Out of memory").c_str());
    uint32_t type = 0;
    err = RegQueryValueEx(key, this->name_.c_str(), &type, static_cast<uint8_t*>(block), &size);
    if (err != ERROR_SUCCESS) {
      return RVal(RVal::kSysError, static_cast<int>(err),
                  setwrap_detail::failText("load", this->name_, "RegQueryValueEx()", err).c_str());
    }
    const ExtT previous = this->value_;
    readInternal(static_cast<const uint8_t*>(block), size, type);
    RVal check = this->acceptLoaded(previous);
    if (!check) return check;
    return RVal(RVal::kSuccess, 0, nullptr);
  }

  HKEY rootKey() const { return rootKey_; }
  const std::string& subKey() const { return subKey_; }

 private:
  long writeInternal(HKEY key) {
    VR_TRACE("VrRegWrap<ExtT, IntT, ValidateT>::writeInternal");
    uint32_t type = 0;
    std::vector<uint8_t> data;
    setwrap_detail::regForm(this->value_, type, data);
    return RegSetValueEx(key, this->name_.c_str(), type, data.data(), static_cast<uint32_t>(data.size()));
  }
  void readInternal(const uint8_t* data, uint32_t size, uint32_t type) {
    VR_TRACE("VrRegWrap<ExtT, IntT, ValidateT>::readInternal");
    setwrap_detail::regValue(data, size, type, this->value_);
  }

  HKEY rootKey_;
  std::string subKey_;
};

template <class ExtT, class IntT, class ValidateT = NoValidate>
class VrIniWrap : public VrBaseWrap<ExtT, IntT, ValidateT> {
  using Base = VrBaseWrap<ExtT, IntT, ValidateT>;

 public:
  // fileName "VRX.INI" is the per-user file; other names go to the profile
  // functions unchanged.
  VrIniWrap(const std::string& name, const ExtT& initial, const std::string& fileName,
            const std::string& section)
      : Base(name, initial), fileName_(fileName), section_(section) {
    VR_TRACE("VrIniWrap<ExtT, IntT, ValidateT>::VrIniWrap<ExtT, IntT, ValidateT>");
  }
  ~VrIniWrap() override { VR_TRACE("VrIniWrap<ExtT, IntT, ValidateT>::~VrIniWrap<ExtT, IntT, ValidateT>"); }
  using Base::operator=;

  RVal write() override {
    VR_TRACE("VrIniWrap<ExtT, IntT, ValidateT>::write");
    RVal r = writeInternal();
    if (r) return RVal(true, nullptr);
    r.prependMsg(("Unable to save " + this->name_ + ".\nwriteInternal() failed.\nReason: ").c_str());
    return r;
  }

  // A missing or empty entry leaves the value as it was; an INI read has no
  // failure of its own (only the validator's).
  RVal read() override {
    VR_TRACE("VrIniWrap<ExtT, IntT, ValidateT>::read");
    const ExtT previous = this->value_;
    readInternal();
    return this->acceptLoaded(previous);
  }

  const std::string& fileName() const { return fileName_; }
  const std::string& section() const { return section_; }

 private:
  RVal writeInternal() {
    VR_TRACE("VrIniWrap<ExtT, IntT, ValidateT>::writeInternal");
    const std::string text = setwrap_detail::iniText(this->value_);
    if (vrWriteProfile(section_.c_str(), this->name_.c_str(), text.c_str(), fileName_.c_str()) != 0) {
      return RVal(true, nullptr);
    }
    return RVal(RVal::kSysError, static_cast<int>(getLastError()), nullptr);
  }
  void readInternal() {
    VR_TRACE("VrIniWrap<ExtT, IntT, ValidateT>::readInternal");
    char buffer[256] = {};
    const int n =
        vrGetProfile(section_.c_str(), this->name_.c_str(), "", buffer, sizeof buffer, fileName_.c_str());
    if (n > 0) setwrap_detail::iniValue(buffer, this->value_);
  }

  std::string fileName_;
  std::string section_;
};

// A table of enumeration values and their texts. A subclass adds its pairs
// in loadPairs, once (it sets filled_).
template <class E>
class Enum {
 public:
  Enum() = default;
  virtual ~Enum() = default;
  Enum(const Enum&) = delete;
  Enum& operator=(const Enum&) = delete;

  virtual void loadPairs() = 0;

  // A null or empty text is ignored; a value added again takes the new text
  // and is listed again.
  void addPair(E value, const char* text) {
    VR_TRACE("Enum<E>::addPair");
    if (text == nullptr || *text == '\0') return;
    textToValue_[text] = std::to_string(static_cast<int>(value));
    valueToText_[value] = text;
    values_.push_back(value);
  }
  // The value's text, or "" when it has none.
  std::string doGetString(E value) {
    VR_TRACE("Enum<E>::doGetString");
    loadPairs();
    auto it = valueToText_.find(value);
    return it == valueToText_.end() ? std::string() : it->second;
  }

  const std::map<std::string, std::string>& textToValue() const { return textToValue_; }
  const std::map<E, std::string>& valueToText() const { return valueToText_; }
  const std::vector<E>& values() const { return values_; }

 protected:
  std::map<std::string, std::string> textToValue_;
  std::map<E, std::string> valueToText_;
  std::vector<E> values_;
  bool filled_ = false;
};

}  // namespace vr
