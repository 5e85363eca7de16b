/*
 * Converts doubles between the MBF and IEEE layouts by moving sign, exponent and fraction bits,
 * and fills fixed-width number and text fields. The conversions work on 64-bit integers and report
 * through their result whether the value was changed. The field helpers write to buffers that the
 * caller must have made large enough.
 */
#include "data/vrnumconv.h"

#include <cstdio>
#include <cstring>

#include "core/vrtrace.h"
#include "platform/vrle.h"

namespace vr {

namespace {

constexpr uint64_t kMbfFractionMask = (uint64_t{1} << 55) - 1;
constexpr uint64_t kIeeeFractionMask = (uint64_t{1} << 52) - 1;
constexpr int kExponentShift = 894;  // IEEE bias 1023 - MBF bias 129

}  // namespace

int mbfToDouble(const void* source, void* destination) {
  VR_TRACE("mbfToDouble");
  // The source is read completely before the destination is cleared, so both may be the same 8
  // bytes.
  uint64_t mbf = le::get64(source);
  le::put64(destination, 0);
  uint64_t exponent = mbf >> 56;
  if (exponent == 0) return 0;
  uint64_t sign = (mbf >> 55) & 1;
  uint64_t fraction = mbf & kMbfFractionMask;
  // For 1.0 the MBF exponent 129 becomes 1023. The largest, 255, becomes 1149, so the 11-bit field
  // cannot overflow. The shift by 3 narrows the fraction from 55 to 52 bits.
  uint64_t ieee = (sign << 63) | ((exponent + kExponentShift) << 52) | (fraction >> 3);
  le::put64(destination, ieee);
  return (fraction & 7) != 0 ? 1 : 0;
}

int doubleToMbf(const void* source, void* destination) {
  VR_TRACE("doubleToMbf");
  uint64_t ieee = le::get64(source);
  le::put64(destination, 0);
  if (ieee == 0) return 0;
  uint64_t sign = ieee >> 63;
  uint64_t mbf = sign << 55;
  uint64_t exponent = (ieee >> 52) & 0x7FF;
  // These limits are MBF exponents 129 and 255; a larger one would not fit the 8-bit field.
  if (exponent < 1023 || exponent > 1149) {
    le::put64(destination, mbf);
    return 1;
  }
  mbf |= (exponent - kExponentShift) << 56;
  mbf |= (ieee & kIeeeFractionMask) << 3;
  le::put64(destination, mbf);
  return 0;
}

void zeroFillInts(int32_t* array, int count) {
  VR_TRACE("zeroFillInts");
  for (int i = 0; i < count; ++i) array[i] = 0;
}

void intToZeroPadded(char* destination, int value, int width) {
  VR_TRACE("intToZeroPadded");
  if (width <= 0) return;
  char text[32];
  // The cast wraps values beyond 16 bits: 40000 becomes -25536. The precision is capped at 16 so
  // that the text fits the buffer; 42 with width 5 gives "00042".
  int n = std::snprintf(text, sizeof text, "%.*d", width > 16 ? 16 : width, static_cast<int>(static_cast<int16_t>(value)));
  // A width beyond the text (only above 16 digits) is filled with zeros in front.
  int pad = width - n;
  if (pad > 0) {
    std::memset(destination, '0', static_cast<size_t>(pad));
    std::memcpy(destination + pad, text, static_cast<size_t>(n));
  } else {
    std::memcpy(destination, text, static_cast<size_t>(width));
  }
}

void padCopy(char* destination, const char* source, int width) {
  VR_TRACE("padCopy");
  if (width == 0) width = static_cast<signed char>(source[-1]);
  if (width <= 0) return;
  // strnlen looks at no more than width bytes, so a source that fills the field needs no zero.
  int n = static_cast<int>(strnlen(source, static_cast<size_t>(width)));
  std::memcpy(destination, source, static_cast<size_t>(n));
  std::memset(destination + n, ' ', static_cast<size_t>(width - n));
}

void trimCopy(char* destination, const char* source, int length) {
  VR_TRACE("trimCopy");
  if (length == 0) length = static_cast<signed char>(destination[-1]);
  // A negative length yields an empty string, whereas padCopy leaves its destination untouched.
  if (length < 0) length = 0;
  std::memcpy(destination, source, static_cast<size_t>(length));
  destination[length] = '\0';
  while (length > 0 && destination[length - 1] == ' ') destination[--length] = '\0';
}

}  // namespace vr
