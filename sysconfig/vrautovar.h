// Typed settings variables persisted in the registry.
//
// VrRegWrap<ExtT, IntT, ValidateT> binds a 4-byte value to a registry hive,
// key path and value name. read() loads it; the validator decides whether a
// loaded value is accepted (NoValidate accepts everything). A variable is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/vrerrtab.h"
#include "core/vrrval.h"
#include "core/vrtrace.h"
#include "platform/vrregistry.h"

namespace vr {

// The validator without a rule.
struct NoValidate {
  template <class T>
  static RVal validate(const T& /*value*/) {
    return RVal(true, nullptr);
  }
};

template <class ExtT, class IntT, class ValidateT = NoValidate>
class VrRegWrap {
  static_assert(sizeof(IntT) == 4, "registry-backed settings hold a 4-byte value");

 public:
  VrRegWrap(HKEY hive, std::string keyPath, std::string valueName, IntT initial = IntT())
      : hive_(hive), keyPath_(std::move(keyPath)), valueName_(std::move(valueName)), value_(initial) {}

  // Opens the key for reading and loads the value. Success (kind 0) when it
  // was loaded (code 0) or when the key or value does not exist (code 2: the
  // value keeps what it held). A value the validator refuses is not taken:
  // the validator's RVal is returned and the old value stays.
  RVal read();

  ExtT get() const { return static_cast<ExtT>(value_); }
  IntT value() const { return value_; }
  void setValue(IntT v) { value_ = v; }
  HKEY hive() const { return hive_; }
  const std::string& keyPath() const { return keyPath_; }
  const std::string& valueName() const { return valueName_; }

 private:
  static std::string loadFailure(const std::string& name, const char* what, long err) {
    std::string text = "Unable to load " + name + ".\n";
    if (what != nullptr) text += std::string(what) + " failed.\nReason: " + getErrorString(static_cast<int>(err), false);
    else text += "Reason: Out of memory";
    return text;
  }

  HKEY hive_;
  std::string keyPath_;
  std::string valueName_;
  IntT value_;
  ValidateT validator_;
};

template <class ExtT, class IntT, class ValidateT>
RVal VrRegWrap<ExtT, IntT, ValidateT>::read() {
  VR_TRACE("VrRegWrap::read");
  HKEY key = nullptr;
  long err = RegOpenKeyEx(hive_, keyPath_.c_str(), KEY_READ, &key);
  if (err == ERROR_FILE_NOT_FOUND) return RVal(RVal::kSuccess, 2, nullptr);
  ResRegistryKey keyGuard(&key, "vrautovar", 653);
  if (err != ERROR_SUCCESS) {
    return RVal(RVal::kSysError, static_cast<int>(err), loadFailure(valueName_, "RegOpenKeyEx()", err).c_str());
  }
  uint32_t type = 0;
  uint32_t size = 0;
  err = RegQueryValueEx(key, valueName_.c_str(), &type, nullptr, &size);
  if (err == ERROR_FILE_NOT_FOUND) return RVal(RVal::kSuccess, 2, nullptr);
  if (err != ERROR_SUCCESS) {
    return RVal(RVal::kSysError, static_cast<int>(err), loadFailure(valueName_, "RegQueryValueEx()", err).c_str());
  }
  // At least 4 zeroed bytes, so a shorter stored value never reads past the
  // block.
  void* block = std::calloc(size < 4 ? 4 : size, 1);
  ResMalloc blockGuard(&block, "vrautovar", 672);
  if (block == nullptr) {
    return RVal(RVal::kSysError, 8, loadFailure(valueName_, nullptr, 0).c_str());
  }
  err = RegQueryValueEx(key, valueName_.c_str(), &type, static_cast<uint8_t*>(block), &size);
  if (err != ERROR_SUCCESS) {
    return RVal(RVal::kSysError, static_cast<int>(err), loadFailure(valueName_, "RegQueryValueEx()", err).c_str());
  }
  const IntT old = value_;
  std::memcpy(&value_, block, 4);
  RVal check = validator_.validate(value_);
  if (check) return RVal(RVal::kSuccess, 0, nullptr);
  value_ = old;
  return check;
}

}  // namespace vr
