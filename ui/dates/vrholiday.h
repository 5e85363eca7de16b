// Holiday venues: named sets of days on which a court or office is closed,
// one bit per day from 01/01/1980 up to (not including) 01/01/2100, with an
// optional short description per holiday.
//
// Files of the working (data) folder:
//   "VLHDAY.DAT"   either 5479 bytes (one unnamed venue, shown as
//                  "Standard Holidays") or N records of 5520 bytes: 5479
//                  bytes of day bits, then the venue name in 41 bytes, up to
//                  40 characters and NUL padding. Day d is bit
//                  (d - 2444240) mod 8 of byte (d - 2444240) div 8.
//   "VLHDAYD.DAT"  73-byte description records: name (40, NUL-padded), "|",
//                  day "%10d", "|", text (20, NUL-padded), "|".
//
// Both files are read once, whole, under their file lock, before anything
// is looked at or changed. An editable collection writes both files back
// from its destructor, under the file lock, and cuts each file at its new
// end; it never writes a file that existed but could not be loaded (wrong
// length, short read), so the user's data survives a damaged read.
//
// Venue names are compared on their first 40 characters, with case.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vr {

class HolidayCollection {
 public:
  static constexpr int kDayBytes = 5479;      // day bits of one venue
  static constexpr int kNameBytes = 41;       // name field of a record
  static constexpr int kRecordBytes = 5520;   // one named venue
  static constexpr int kNameChars = 40;       // characters of a name that count
  static constexpr int kDescRecordBytes = 73;
  static constexpr int kDescChars = 20;
  static constexpr const char* kStandardName = "Standard Holidays";
  static constexpr const char* kDayFile = "VLHDAY.DAT";
  static constexpr const char* kDescFile = "VLHDAYD.DAT";

  explicit HolidayCollection(bool editable);
  // An editable collection writes both files; a write that fails is reported.
  virtual ~HolidayCollection();
  HolidayCollection(const HolidayCollection&) = delete;
  HolidayCollection& operator=(const HolidayCollection&) = delete;

  // Loads "VLHDAY.DAT" once (the built-in venue when it is missing or
  // damaged). Returns 1.
  int read();
  // Loads "VLHDAYD.DAT" once: 1 when loaded (and on every later call), 0 when
  // the file is missing or damaged.
  int readDesc();

  // Makes the named venue current: 1 when found; 0 when the first venue was
  // taken instead, and then name receives that venue's name. The unnamed
  // venue answers 1 and rewrites the name to "Standard Holidays".
  int setVenue(std::string& name);
  // The current venue's name ("Standard Holidays" without named records).
  std::string getVenue();
  // Offset of the named venue's record, or -1 (also for ""); the unnamed
  // venue answers 0 for every non-empty name.
  int getVenueOffset(const std::string& name);

  bool isHoliday(int32_t day) const;
  // False (both outputs 0) outside the span or with no venue current.
  bool locateDay(int32_t day, int* byteIndex, uint8_t* mask) const;

  // Iteration in file order: while (pos >= 0) getNextVenue(pos, name).
  int getFirstVenuePosition();
  void getNextVenue(int& position, std::string& name);

  // 1: now a holiday, 0: no longer, -1: refused.
  int toggleHoliday(int32_t day);
  // 1 when something changed.
  int setHolidayDesc(int32_t day, const std::string& text);
  // The current venue's description of a day ("" when none).
  std::string getHolidayDesc(int32_t day) const;

  int createBlankVenue(const std::string& name) { return createCopyVenue(name, std::string()); }
  // Appends a venue with a copy of source's days and descriptions (blank when
  // source is not a venue). 0 when refused: read-only, a name that is empty
  // or that any venue already has (names are cut at 40 characters).
  int createCopyVenue(const std::string& name, const std::string& source);
  // Appends and fills "Standard Holidays"; 0 when a venue of that name
  // exists already.
  int createStandardVenue();

  // 1 when written; 0 when not editable, when the file could not be loaded
  // (it is then left as it is) or when the file object reported a failure.
  // The reason is in getErrorText(); a file left alone because it could not
  // be loaded gives a reason only when changes were made.
  int write();
  int writeDesc();

  void freeHList();
  void clearVenueMap();

  bool editable() const { return editable_; }
  int dataLength() const { return dataLength_; }
  int currentOffset() const { return venueOffset_; }
  int32_t firstDay() const { return firstDay_; }
  int32_t endDay() const { return endDay_; }
  const std::string& getErrorText() const { return errorText_; }

  // The built-in venue's rule for a day: the description, or null when the
  // day is no holiday of it.
  static const char* standardHoliday(int month, int dayOfMonth, int weekday);

 private:
  using DescMap = std::map<int32_t, std::string>;
  std::string nameAt(int offset) const;  // the name field at a byte offset
  static std::string cutName(const std::string& name);

  bool editable_;
  int venueOffset_ = -1;
  int dataLength_ = 0;
  bool descLoaded_ = false;
  std::vector<uint8_t> data_;
  std::map<std::string, DescMap> venues_;
  DescMap* currentDesc_ = nullptr;
  int32_t firstDay_;
  int32_t endDay_;

  bool readTried_ = false;   // read() ran (its result stands for the collection's life)
  bool dayFileBad_ = false;  // "VLHDAY.DAT" exists but could not be loaded
  bool descFileBad_ = false; // "VLHDAYD.DAT" exists but could not be loaded
  bool changed_ = false;     // a change the user asked for (not the built-in venue)
  std::string errorText_;
};

}  // namespace vr
