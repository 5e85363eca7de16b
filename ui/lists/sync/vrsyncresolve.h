// The rules of the exception resolution dialog over the synchronisation
// data, without widgets: which buttons show, what each choice writes into
// the entries' takes A/B and the field exceptions' use A, and the texts of
// the current record. The dialog (vrsyncviewdlg.h) shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "data/vrcatchup.h"

namespace vr {

class SyncResolution {
 public:
  explicit SyncResolution(SyncData& data) : data_(data) {}

  SyncData& data() { return data_; }
  // Mode 1 forbids cancelling (Cancel hidden, Escape ignored); modes 0 and
  // 1 hide "&Latest".
  bool cancelAllowed() const { return data_.mode != 1; }
  bool latestShown() const { return data_.mode != 0 && data_.mode != 1; }

  int entryCount() const { return static_cast<int>(data_.entries.size()); }
  bool validEntry(int entry) const { return entry >= 0 && entry < entryCount(); }
  bool isFileEntry(int entry) const { return validEntry(entry) && data_.entries[size_t(entry)].kind == 1; }
  bool isRecord(int entry) const { return validEntry(entry) && data_.entries[size_t(entry)].kind != 1; }
  // The field exceptions of an entry (none for a file entry).
  int fieldCount(int entry) const;
  // Field exception row (from 0) of an entry; null past its fields.
  SyncFieldExcp* field(int entry, int row);

  // A record row's check box: takes A := takesA, takes B := not takesA, and
  // every field of the record follows.
  void setRecordTakesA(int entry, bool takesA);
  // A field row's check box (system A's value wins or not); the record's
  // takes A/B follow.
  void setFieldUseA(int entry, int row, bool useA);
  // Takes A/B from the fields: A when any field uses A, B when any does not.
  void summarise(int entry);
  // "&Latest": each record takes the side changed last, all its fields too.
  void useLatest();
  // "System A" / "System B": every entry, file entries included.
  void useSystem(bool systemA);
  // "&Latest" is enabled for a record whose two last changes are known.
  bool latestEnabled(int entry) const;
  // "Last Modification:  %s" of a side of an entry.
  std::string lastModification(int entry, bool systemA) const;

 private:
  SyncData& data_;
};

// When the progress display may show a new count: more than interval
// milliseconds after the last update (the clock wraps as a 32-bit count).
class SyncProgressThrottle {
 public:
  SyncProgressThrottle(uint32_t intervalMs, uint32_t now) : interval_(intervalMs), last_(now) {}
  bool due(uint32_t now) {
    if (now - last_ <= interval_) return false;
    last_ = now;
    return true;
  }

 private:
  uint32_t interval_;
  uint32_t last_;
};
// The bar position of a count: count / maximum x 100 in floating point,
// truncated and kept within 0 .. 100; 0 for a maximum of 0 or less.
int syncProgressPercent(int32_t count, int32_t maximum);

}  // namespace vr
