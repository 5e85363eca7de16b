// The definition header resource: every data file this system writes carries
// its own file definition as engine resource 65540 (0x10004), number 1, with
// an empty resource name. FileDefObj writes it (writeDefToFile), reads it
// back (resFileInit) and compares an old definition with a new one
// (compareToNew: 0 no change, 1 definition attributes only, 2 index or
// transaction-processing change, 3 record layout change).
//
// Resource data (integers 32-bit little-endian, texts as int32 n = length + 1
// then the text and a NUL):
//   int32 -1 marker, int32 header format 1, int32 header length H
//   (27 + the three text lengths: the bytes from offset 4 to the end of the
//   flags word), text version, text description, text reserved (empty),
//   int32 header flags; then int32 field count and the field records in
//   physical order, int32 index count and the index records, int32 order
//   count and the field names in declared order; zero filler up to
//   ((length / 2048) + 1) * 2048 bytes.
// A resource whose first int32 is not -1 predates the header: that int32 is
// the field count, and the definition's version text is empty.
//
// Every count and length read back is checked against the bytes there are:
// a damaged resource is reported as error 2005 and leaves the definition
// empty; it is never read past its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr {

inline constexpr uint32_t kDefResType = 65540;
inline constexpr uint32_t kDefResNumber = 1;
inline constexpr int kDefResRound = 2048;

// Length of the stored resource for length bytes of definition: always at
// least one byte more, rounded up to whole 2,048-byte blocks.
inline int defResLength(int length) { return ((length / kDefResRound) + 1) * kDefResRound; }

// What the definition needs of the file it is stored in: the c-tree file
// object's resource operations for resource 65540 number 1.
class DefResourceFile {
 public:
  virtual ~DefResourceFile() = default;
  // Reads the resource's data bytes (after its type, number and name) into
  // data. 0 on success; 408 when the file has no such resource; any other
  // failure is another nonzero number (the engine's result, -1 when the
  // engine gave none) and never 408: only a missing resource lets the
  // definition fall back to the compiled layout. The file object reports
  // every other failure itself (error 1470) unless it was opened to report
  // none.
  virtual int readDefResource(std::vector<uint8_t>& data) = 0;
  // Stores data as the resource (adding it when the file has none) inside a
  // transaction of its own; true when committed. Failures are reported by
  // the file object.
  virtual bool writeDefResource(const std::vector<uint8_t>& data) = 0;
  // The data file's name, for reports.
  virtual std::string defFileName() const = 0;
  // True when the file object was opened with flag 0x2000 (report no errors).
  virtual bool defQuiet() const = 0;
  // True when the file is open for reading the definition only (a
  // definition-only open): nothing may be written into it.
  virtual bool defReadOnly() const { return false; }
  // Sets the file object's status (53: the stored definition is unreadable).
  virtual void setDefStatus(int status) = 0;
};

}  // namespace vr
