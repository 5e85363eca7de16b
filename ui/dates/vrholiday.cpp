// Holiday venues: the day bits of "VLHDAY.DAT" and the descriptions of
// "VLHDAYD.DAT" (see vrholiday.h).
#include "ui/dates/vrholiday.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "data/vrfile.h"
#include "platform/vrui.h"

namespace vr {

namespace {

constexpr int kFileFlags = 2048;  // shared reading and writing, created when absent

void reportCorrupt() {
  setErrorSourceFile(__FILE__);
  errorHandlerBase(kDataCorrupt, 0, "", true);
}

// The characters up to the first NUL of field[0..n), trailing blanks removed.
std::string fieldText(const uint8_t* field, size_t n) {
  size_t len = 0;
  while (len < n && field[len] != 0) ++len;
  while (len > 0 && field[len - 1] == ' ') --len;
  return std::string(reinterpret_cast<const char*>(field), len);
}

bool fileExists(const char* name) { return vrAccess(name, 0) == 0; }

}  // namespace

// The days covered are half-open: 01/01/1980 is the first one held and 01/01/2100 is already
// outside. locateDay and createStandardVenue both rely on this.
HolidayCollection::HolidayCollection(bool editable)
    : editable_(editable),
      firstDay_(DateObject("01/01/1980").value()),
      endDay_(DateObject("01/01/2100").value()) {}

// An editable collection saves both files here, changed or not, and shows at most one box for the
// two. errorText_ is copied after write() because writeDesc() clears it on entry. The data is
// released last, since both writers still need it.
HolidayCollection::~HolidayCollection() {
  VR_TRACE("HolidayCollection::~HolidayCollection");
  if (editable_) {
    std::string failed;
    if (write() == 0) failed = errorText_;
    if (writeDesc() == 0 && !errorText_.empty()) {
      failed += failed.empty() ? errorText_ : "\r\n" + errorText_;
    }
    if (!failed.empty()) {
      MessageBoxRequest box;
      box.text = failed;
      box.style = MB_ICONEXCLAMATION;
      ui().messageBox(box);
    }
  }
  freeHList();
  clearVenueMap();
}

// Gives a name the form in which a record can hold it: at most kNameChars characters and nothing
// from a NUL on. Lookups and the keys of venues_ use the same cut, so an overlong name still finds
// its venue.
std::string HolidayCollection::cutName(const std::string& name) {
  std::string cut = name.substr(0, std::min(name.size(), static_cast<size_t>(kNameChars)));
  size_t nul = cut.find('\0');
  if (nul != std::string::npos) cut.resize(nul);
  return cut;
}

// The offset is that of a name field, not of its record. A field that does not lie wholly inside
// the data reads as an empty name.
std::string HolidayCollection::nameAt(int offset) const {
  if (offset < 0 || offset + kNameChars > dataLength_) return std::string();
  return fieldText(data_.data() + offset, kNameChars);
}

// Loads the day bits once and returns 1 in each case; trouble shows in dayFileBad_, which later
// keeps write() from replacing the file. A missing or empty file is no trouble: the standard venue
// is built and may be saved.
int HolidayCollection::read() {
  VR_TRACE("HolidayCollection::read");
  if (readTried_ || dataLength_ > 0) return 1;
  // Set before the file is touched, so the many methods that call read() first do not repeat a
  // failed load and its message.
  readTried_ = true;
  if (fileExists(kDayFile)) {
    MainFileObj file(kDayFile, kFileFlags);
    if (file.isOpen()) {
      // Under the file lock, so that a writer on another workstation is
      // never seen half-way.
      file.vrLockFile();
      const int64_t size = file.fileSize();
      if (size > 0) {
        // Two layouts are accepted: a single unnamed venue of bare day bits (kDayBytes), or whole
        // records of day bits followed by a name.
        if (size == kDayBytes || size % kRecordBytes == 0) {
          std::vector<uint8_t> buffer(static_cast<size_t>(size));
          file.vrSeekEx(0, SEEK_SET);
          const uint32_t got = file.vrRead(buffer.data(), static_cast<uint32_t>(size));
          if (got == static_cast<uint32_t>(size)) {
            // The members change only after a complete read, so a short one leaves dataLength_ at
            // 0 and falls through to the standard venue.
            data_ = std::move(buffer);
            dataLength_ = static_cast<int>(size);
          } else {
            dayFileBad_ = true;
            reportCorrupt();
          }
        } else {
          dayFileBad_ = true;
          MessageBoxRequest box;
          box.text = "File VLHDAY.DAT is corrupt.  Loading blank venue instead.";
          box.style = MB_ICONEXCLAMATION;
          ui().messageBox(box);
        }
      }
      file.vrUnlockFile();
    } else {
      dayFileBad_ = true;
    }
  }
  if (dataLength_ == 0) createStandardVenue();
  return 1;
}

// Fills venues_ from the fixed-length records. A missing file returns 0 without setting
// descFileBad_, so writeDesc() may still create it; a file of odd length or a short read sets the
// flag and blocks that.
int HolidayCollection::readDesc() {
  VR_TRACE("HolidayCollection::readDesc");
  if (descLoaded_) return 1;
  descLoaded_ = true;  // a missing or bad file is not tried again
  if (!fileExists(kDescFile)) return 0;
  MainFileObj file(kDescFile, kFileFlags);
  if (!file.isOpen()) {
    descFileBad_ = true;
    return 0;
  }
  file.vrLockFile();
  const int64_t size = file.fileSize();
  std::vector<uint8_t> buffer;
  bool ok = size % kDescRecordBytes == 0;
  if (ok && size > 0) {
    buffer.resize(static_cast<size_t>(size));
    file.vrSeekEx(0, SEEK_SET);
    if (file.vrRead(buffer.data(), static_cast<uint32_t>(size)) != static_cast<uint32_t>(size)) {
      ok = false;
      file.vrUnlockFile();
      descFileBad_ = true;
      reportCorrupt();
      return 0;
    }
  }
  file.vrUnlockFile();
  if (!ok) {
    descFileBad_ = true;
    return 0;
  }
  for (size_t at = 0; at + kDescRecordBytes <= buffer.size(); at += kDescRecordBytes) {
    const uint8_t* rec = buffer.data() + at;
    std::string name = fieldText(rec, kNameChars);
    // Descriptions of a venue the day data does not have are not loaded. With the unnamed venue,
    // getVenueOffset gives 0 for any name that is not empty, so all named records are kept.
    if (getVenueOffset(name) < 0) continue;
    // The eleventh byte stays 0 and ends the text for strtol, which also skips the blanks that pad
    // the number on the left. If a venue and day occur twice, the later record wins.
    char dayText[11] = {};
    std::memcpy(dayText, rec + 41, 10);
    const int32_t day = static_cast<int32_t>(std::strtol(dayText, nullptr, 10));
    venues_[name][day] = fieldText(rec + 52, kDescChars);
  }
  return 1;
}

// Returns the offset of the venue's first day byte, or -1. The name follows the day bits, hence
// the comparison at off + kDayBytes. Unnamed data has nothing to compare, so any name but an empty
// one gives 0.
int HolidayCollection::getVenueOffset(const std::string& name) {
  VR_TRACE("HolidayCollection::getVenueOffset");
  read();
  if (name.empty()) return -1;
  if (dataLength_ == kDayBytes) return 0;
  const std::string want = cutName(name);
  for (int off = 0; off + kRecordBytes <= dataLength_; off += kRecordBytes) {
    if (nameAt(off + kDayBytes) == want) return off;
  }
  return -1;
}

// Makes a venue current for the day and description methods. An unknown name falls back to the
// first record: the caller's string is overwritten with that venue's name and the result is 0.
int HolidayCollection::setVenue(std::string& name) {
  VR_TRACE("HolidayCollection::setVenue");
  if (read() != 1) reportCorrupt();
  int result = 1;
  if (dataLength_ > kRecordBytes - 1) {
    venueOffset_ = getVenueOffset(name);
    if (venueOffset_ < 0) {
      name = nameAt(kDayBytes);
      venueOffset_ = 0;
      result = 0;
    }
  } else if (dataLength_ == kDayBytes) {
    name = kStandardName;
    venueOffset_ = 0;
  }
  readDesc();
  // Indexing creates an empty map for a venue without descriptions, so setHolidayDesc has a place
  // to store the first one.
  currentDesc_ = &venues_[cutName(name)];
  return result;
}

std::string HolidayCollection::getVenue() {
  read();
  if (dataLength_ < kRecordBytes || venueOffset_ < 0) return kStandardName;
  return nameAt(venueOffset_ + kDayBytes);
}

// Turns a day into a byte and a bit within the current venue, lowest bit first. For 01/10/1980, n
// is 9, so the byte is 1 past the venue's start and the mask is 2. A false result leaves index and
// mask at 0.
bool HolidayCollection::locateDay(int32_t day, int* byteIndex, uint8_t* mask) const {
  *byteIndex = 0;
  *mask = 0;
  if (day < firstDay_ || day >= endDay_) return false;
  if (venueOffset_ < 0 || venueOffset_ % kRecordBytes != 0) return false;
  const int32_t n = day - firstDay_;
  const int index = n / 8 + venueOffset_;
  if (index >= dataLength_) return false;
  *byteIndex = index;
  *mask = static_cast<uint8_t>(1u << (n % 8));
  return true;
}

bool HolidayCollection::isHoliday(int32_t day) const {
  int index = 0;
  uint8_t mask = 0;
  return locateDay(day, &index, &mask) && (data_[static_cast<size_t>(index)] & mask) != 0;
}

// Positions point at name fields, so the walk starts kDayBytes into the first record. Position 0
// can be no name field and stands for the unnamed venue.
int HolidayCollection::getFirstVenuePosition() {
  if (read() != 1) reportCorrupt();
  return dataLength_ == kDayBytes ? 0 : kDayBytes;
}

// Steps from one name field to the next and sets position to -1 after the last. With two records
// the positions are kDayBytes, kDayBytes + kRecordBytes, then -1.
void HolidayCollection::getNextVenue(int& position, std::string& name) {
  name = position == 0 ? std::string(kStandardName) : nameAt(position);
  position += kRecordBytes;
  if (position >= dataLength_) position = -1;
}

// Returns 1 when the day became a holiday, 0 when it stopped being one, and -1 when the collection
// is read-only or the day cannot be located. Clearing a day also drops its description.
int HolidayCollection::toggleHoliday(int32_t day) {
  int index = 0;
  uint8_t mask = 0;
  if (!editable_ || !locateDay(day, &index, &mask)) return -1;
  uint8_t& byte = data_[static_cast<size_t>(index)];
  byte ^= mask;
  changed_ = true;
  if ((byte & mask) != 0) return 1;
  if (currentDesc_ != nullptr) currentDesc_->erase(day);
  return 0;
}

int HolidayCollection::setHolidayDesc(int32_t day, const std::string& text) {
  if (!editable_ || currentDesc_ == nullptr) return 0;
  auto it = currentDesc_->find(day);
  // An unchanged text, or an empty one where none is stored, returns before changed_ is set. Past
  // this line an empty text therefore implies that the entry exists, which makes the erase below
  // valid.
  if (it != currentDesc_->end() ? it->second == text : text.empty()) return 0;
  if (text.empty()) {
    currentDesc_->erase(it);
  } else {
    (*currentDesc_)[day] = text;
  }
  changed_ = true;
  return 1;
}

std::string HolidayCollection::getHolidayDesc(int32_t day) const {
  if (currentDesc_ == nullptr) return std::string();
  auto it = currentDesc_->find(day);
  return it == currentDesc_->end() ? std::string() : it->second;
}

// Appends a record, with the source's day bits if the source is found and blank otherwise. A
// read-only collection is refused once it holds data. Existing records keep their offsets, so
// venueOffset_ stays right.
int HolidayCollection::createCopyVenue(const std::string& rawName, const std::string& source) {
  VR_TRACE("HolidayCollection::createCopyVenue");
  // The file is loaded first: a venue made before would keep it from ever
  // being loaded, and the destructor would write the one venue over all.
  read();
  if (dataLength_ > 0 && !editable_) return 0;
  const std::string name = cutName(rawName);
  if (name.empty()) return 0;
  if (dataLength_ > 0) {
    // Any venue's name is refused, the unnamed venue's "Standard Holidays" too.
    for (int pos = getFirstVenuePosition(); pos >= 0;) {
      std::string existing;
      getNextVenue(pos, existing);
      if (existing == name) return 0;
    }
  }
  const int sourceOffset = source.empty() ? -1 : getVenueOffset(source);
  std::vector<uint8_t> next;
  // Unnamed data has no room for a name, so adding a second venue turns it into two full records:
  // the old bits under kStandardName, then the new venue.
  if (dataLength_ == kDayBytes) {
    next.assign(static_cast<size_t>(2 * kRecordBytes), 0);
    std::copy(data_.begin(), data_.end(), next.begin());
    std::memcpy(next.data() + kDayBytes, kStandardName, std::strlen(kStandardName));
  } else {
    next.assign(static_cast<size_t>(dataLength_ + kRecordBytes), 0);
    std::copy(data_.begin(), data_.end(), next.begin());
  }
  uint8_t* record = next.data() + next.size() - kRecordBytes;
  // data_ must still be the old buffer here, as sourceOffset refers to it; it is replaced only
  // after the copy.
  if (sourceOffset >= 0) std::memcpy(record, data_.data() + sourceOffset, kDayBytes);
  std::memcpy(record + kDayBytes, name.data(), name.size());
  data_ = std::move(next);
  dataLength_ = static_cast<int>(data_.size());
  if (descLoaded_) {
    // The source's map is copied first: inserting the new one may not
    // disturb it, and currentDesc_ stays valid (std::map nodes are stable).
    DescMap copy;
    const std::string sourceName = sourceOffset < 0 ? std::string() : cutName(source);
    auto src = sourceName.empty() ? venues_.end() : venues_.find(sourceName);
    if (src != venues_.end()) copy = src->second;
    venues_[name] = std::move(copy);
  }
  changed_ = true;
  return 1;
}

// Names the holiday on a day, or gives null. Fixed dates are marked themselves and also on the
// Monday after a Sunday or the Friday before a Saturday: 07/04/2021 was a Sunday, so 07/05/2021 is
// marked too.
const char* HolidayCollection::standardHoliday(int month, int dom, int weekday) {
  constexpr int kMonday = 1, kThursday = 4, kFriday = 5;
  switch (month) {
    case 1:
      if (dom == 1 || (dom == 2 && weekday == kMonday)) return "New Year's Day";
      break;
    case 5:
      // May has 31 days, so a Monday from the 25th on is the last one of the month.
      if (dom >= 25 && weekday == kMonday) return "Memorial Day";
      break;
    case 7:
      if (dom == 4 || (dom == 3 && weekday == kFriday) || (dom == 5 && weekday == kMonday)) {
        return "Independence Day";
      }
      break;
    case 9:
      if (dom <= 7 && weekday == kMonday) return "Labor Day";
      break;
    case 11:
      // The 22nd to the 28th hold exactly one Thursday, the fourth of the month.
      if (dom >= 22 && dom <= 28 && weekday == kThursday) return "Thanksgiving Day";
      break;
    case 12:
      if (dom == 25 || (dom == 26 && weekday == kMonday)) return "Christmas Day";
      if (dom == 24 && weekday == kFriday) return "Christmas Eve";
      // A New Year's Day on a Saturday is observed in the old year: 12/31/2021 was a Friday and is
      // marked under this name.
      if (dom == 31 && weekday == kFriday) return "New Year's Eve";
      break;
    default:
      break;
  }
  return nullptr;
}

int HolidayCollection::createStandardVenue() {
  VR_TRACE("HolidayCollection::createStandardVenue");
  const bool wasEditable = editable_;
  const bool wasChanged = changed_;
  // toggleHoliday and setHolidayDesc refuse a read-only collection, so editing is switched on
  // while the venue is filled. Both flags are put back at the end, so the generated days do not
  // count as a change.
  editable_ = true;
  if (createBlankVenue(kStandardName) == 0) {
    editable_ = wasEditable;
    return 0;
  }
  std::string name = kStandardName;
  setVenue(name);
  DateObject date;
  for (int32_t day = firstDay_; day < endDay_; ++day) {
    date.setValue(day);
    int year = 0, month = 0, dom = 0;
    date.dateToInts4(&year, &month, &dom);
    const char* text = standardHoliday(month, dom, date.dayOfWeek());
    if (text == nullptr) continue;
    // Toggling sets the bit because the venue has just been created blank. The description comes
    // second, once the day is a holiday.
    toggleHoliday(day);
    setHolidayDesc(day, text);
  }
  editable_ = wasEditable;
  changed_ = wasChanged;
  return 1;
}

// Returns 0 with an empty errorText_ when there is nothing to tell the user, as for a read-only
// collection or an unreadable file without changes; the destructor then shows no message.
int HolidayCollection::write() {
  VR_TRACE("HolidayCollection::write");
  errorText_.clear();
  if (!editable_) return 0;
  if (dayFileBad_) {
    if (changed_) errorText_ = "File VLHDAY.DAT could not be read, so the holiday changes were not saved.";
    return 0;
  }
  if (!(dataLength_ == kDayBytes || (dataLength_ > 0 && dataLength_ % kRecordBytes == 0))) {
    return 0;
  }
  MainFileObj file(kDayFile, kFileFlags);
  if (!file.isOpen()) {
    errorText_ = "File VLHDAY.DAT could not be opened, so the holiday changes were not saved.";
    return 0;
  }
  // One comparison of the failure count covers locking, writing, setting the end and unlocking
  // together.
  const int before = file.failureCount();
  file.vrLockFile();
  file.vrWrite(data_.data(), static_cast<uint32_t>(dataLength_));
  file.vrSetEOF();
  file.vrUnlockFile();
  if (file.failureCount() != before) {
    errorText_ = "File VLHDAY.DAT could not be written completely.";
    return 0;
  }
  return 1;
}

int HolidayCollection::writeDesc() {
  VR_TRACE("HolidayCollection::writeDesc");
  errorText_.clear();
  // Without loaded descriptions venues_ does not reflect the file, so nothing is written over it.
  if (!editable_ || !descLoaded_) return 0;
  if (descFileBad_) {
    if (changed_) {
      errorText_ = "File VLHDAYD.DAT could not be read, so the holiday descriptions were not saved.";
    }
    return 0;
  }
  std::vector<uint8_t> out;
  for (const auto& [venue, descs] : venues_) {
    for (const auto& [day, text] : descs) {
      // The record starts zeroed, so short names and texts end in NULs, where fieldText stops. Day
      // 2451545 is stored as three blanks and seven digits at offset 41; readDesc uses the same
      // offsets.
      uint8_t rec[kDescRecordBytes] = {};
      const std::string name = cutName(venue);
      std::memcpy(rec, name.data(), name.size());
      rec[40] = '|';
      char dayText[16];
      std::snprintf(dayText, sizeof dayText, "%10d", day);
      std::memcpy(rec + 41, dayText, 10);
      rec[51] = '|';
      std::memcpy(rec + 52, text.data(), std::min(text.size(), static_cast<size_t>(kDescChars)));
      rec[72] = '|';
      out.insert(out.end(), rec, rec + kDescRecordBytes);
    }
  }
  MainFileObj file(kDescFile, kFileFlags);
  if (!file.isOpen()) {
    errorText_ = "File VLHDAYD.DAT could not be opened, so the holiday descriptions were not saved.";
    return 0;
  }
  const int before = file.failureCount();
  file.vrLockFile();
  if (!out.empty()) file.vrWrite(out.data(), static_cast<uint32_t>(out.size()));
  file.vrSetEOF();
  file.vrUnlockFile();
  if (file.failureCount() != before) {
    errorText_ = "File VLHDAYD.DAT could not be written completely.";
    return 0;
  }
  return 1;
}

// With venueOffset_ at -1 locateDay refuses each day until setVenue chooses a venue again.
void HolidayCollection::freeHList() {
  data_.clear();
  dataLength_ = 0;
  venueOffset_ = -1;
}

// currentDesc_ points into venues_, so it must be reset along with the map. Clearing descLoaded_
// lets readDesc load the file again.
void HolidayCollection::clearVenueMap() {
  venues_.clear();
  descLoaded_ = false;
  currentDesc_ = nullptr;
}

}  // namespace vr
