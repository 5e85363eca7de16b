// Numeric conversions and fixed-width field helpers shared by the record
// classes: the 8-byte Microsoft Binary Format (MBF) double of the older flat
// files to and from the IEEE double, the two roundings (declared with the
// amount values in core/vrmoney.h, which need them), and fixed-width text and
// integer fields of the ledgers' flat files.
//
// MBF double, byte 0 first: bytes 0..5 and bits 0..6 of byte 6 hold the
// 55-bit fraction (least significant byte first), bit 7 of byte 6 the sign,
// byte 7 the exponent with bias 129: value = (1 + fraction / 2^55) *
// 2^(exponent - 129); exponent 0 is zero. IEEE exponent = MBF exponent + 894.
#pragma once

#include <cstdint>

#include "core/vrmoney.h"

namespace vr {

// 8 MBF bytes -> 8 IEEE bytes (little-endian). Returns 1 when one of the
// three lowest fraction bits, which the IEEE double cannot hold, was set
// (the value is truncated), else 0.
int mbfToDouble(const void* source, void* destination);
// 8 IEEE bytes -> 8 MBF bytes. Exact for magnitudes from 1 up to below
// 2^127 and for +0.0 (result 0); any other value gives 1 and a destination
// that holds only the sign bit (it reads as zero).
int doubleToMbf(const void* source, void* destination);

// Sets count 32-bit integers to zero.
void zeroFillInts(int32_t* array, int count);
// The value taken as a signed 16-bit integer, "%0.*d" with width as the
// precision, exactly width bytes of that text (cut on the right), no NUL.
void intToZeroPadded(char* destination, int value, int width);
// Copies at most width characters of source and fills the rest of width with
// blanks; no NUL. width 0: the signed byte stored just before source.
void padCopy(char* destination, const char* source, int width);
// Copies length bytes, adds a NUL (destination holds length + 1 bytes) and
// removes trailing blanks. length 0: the signed byte stored just before
// destination.
void trimCopy(char* destination, const char* source, int length);

}  // namespace vr
