/*
 * Keeps two levels of choice in step inside the shared SyncData: a choice for a whole record is
 * copied down to its fields, and a choice for one field is summed up again into the record's
 * flags. The fields of all records lie in one vector, and a record entry names its own run there
 * by first index and count, which fieldCount and field keep inside the vector. The progress
 * percentage at the end stands apart from this.
 */
#include "ui/lists/sync/vrsyncresolve.h"

#include <cctype>

#include "core/vrstring.h"

namespace vr {

int SyncResolution::fieldCount(int entry) const {
  if (!isRecord(entry)) return 0;
  const SyncExcpRecObj& e = data_.entries[size_t(entry)];
  const int total = static_cast<int>(data_.fields.size());
  if (e.firstField < 0 || e.firstField >= total) return 0;
  // Cuts the run off at the end of the vector: with 10 fields, a first index of 8 and a count of
  // 5, 2 rows remain. Comparing with the difference avoids adding two stored numbers that could
  // overflow.
  return e.fieldCount < total - e.firstField ? e.fieldCount : total - e.firstField;
}

SyncFieldExcp* SyncResolution::field(int entry, int row) {
  if (row < 0 || row >= fieldCount(entry)) return nullptr;
  return &data_.fields[size_t(data_.entries[size_t(entry)].firstField + row)];
}

void SyncResolution::setRecordTakesA(int entry, bool takesA) {
  if (!isRecord(entry)) return;
  SyncExcpRecObj& e = data_.entries[size_t(entry)];
  e.useA = takesA ? 1 : 0;
  e.useB = takesA ? 0 : 1;
  for (int r = 0; r < fieldCount(entry); ++r) field(entry, r)->useA = e.useA;
}

void SyncResolution::setFieldUseA(int entry, int row, bool useA) {
  if (SyncFieldExcp* f = field(entry, row)) f->useA = useA ? 1 : 0;
  summarise(entry);
}

void SyncResolution::summarise(int entry) {
  if (!isRecord(entry)) return;
  SyncExcpRecObj& e = data_.entries[size_t(entry)];
  // Both flags start at 0 and are raised by the fields, so fields of 1, 0, 1 leave a split record
  // with useA and useB both 1.
  e.useA = 0;
  e.useB = 0;
  for (int r = 0; r < fieldCount(entry); ++r) {
    if (field(entry, r)->useA == 1) e.useA = 1;
    else e.useB = 1;
  }
}

void SyncResolution::useLatest() {
  for (int i = 0; i < entryCount(); ++i)
    if (isRecord(i)) setRecordTakesA(i, data_.entries[size_t(i)].isALater());
}

void SyncResolution::useSystem(bool systemA) {
  for (SyncExcpRecObj& e : data_.entries) {
    e.useA = systemA ? 1 : 0;
    e.useB = systemA ? 0 : 1;
  }
  for (SyncFieldExcp& f : data_.fields) f.useA = systemA ? 1 : 0;
}

namespace {
bool sameNoCase(const std::string& a, const char* b) {
  const std::string lb(b);
  if (a.size() != lb.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(lb[i])))
      return false;
  return true;
}
}  // namespace

bool SyncResolution::latestEnabled(int entry) const {
  if (!isRecord(entry)) return false;
  const SyncExcpRecObj& e = data_.entries[size_t(entry)];
  return !sameNoCase(e.a.lastChange, "Not Available") && !sameNoCase(e.b.lastChange, "Not Available");
}

std::string SyncResolution::lastModification(int entry, bool systemA) const {
  if (!isRecord(entry)) return {};
  const SyncExcpRecObj& e = data_.entries[size_t(entry)];
  return fmt("Last Modification:  %s", (systemA ? e.a.lastChange : e.b.lastChange).c_str());
}

int syncProgressPercent(int32_t count, int32_t maximum) {
  if (maximum <= 0) return 0;
  // The bar runs from 0 to 100: a count past the maximum (records added
  // while the run goes on) or below 0 stays at its end, as the platform's
  // progress bar keeps its position inside its range.
  const double percent = static_cast<double>(count) / static_cast<double>(maximum) * 100.0;
  if (!(percent > 0.0)) return 0;
  if (percent >= 100.0) return 100;
  // 2 of 3 gives 66.67 and shows 66, so 100 appears only once the count reaches the maximum.
  return static_cast<int>(percent);
}

}  // namespace vr
