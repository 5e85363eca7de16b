/*
 * Holds and stores the header record of a backup archive. Product indexes run from 0 to 6 without
 * 3 and are packed into six version slots, so callers go through the accessors and not the array.
 * Saving and loading share one routine, whose two halves must name the same fields in the same
 * order.
 */
#include "backup/arqmetadata.h"

#include <ctime>

#include "core/vrappstate.h"

namespace vr {

VR_IMPLEMENT_SERIAL(ARQMetaData, VrObject, 1)

namespace {

// The version slot of a product index, or -1 (index 3 and out of range).
int versionSlot(int index) {
  if (index < 0 || index > 6 || index == 3) return -1;
  return index < 3 ? index : index - 1;
}

}  // namespace

ARQMetaData::ARQMetaData() : created(static_cast<int64_t>(std::time(nullptr))), creator(appState().currentUserId) {
  VR_TRACE("ARQMetaData::ARQMetaData");
}

ARQMetaData::ARQMetaData(const ARQMetaData& other) = default;

// Fields are copied by name, so a new one must be added here, while the defaulted copy constructor
// picks it up by itself.
ARQMetaData& ARQMetaData::operator=(const ARQMetaData& other) {
  if (this == &other) return *this;
  scope = other.scope;
  created = other.created;
  creator = other.creator;
  versions_ = other.versions_;
  clientNumbers = other.clientNumbers;
  clientNames = other.clientNames;
  clientFolders = other.clientFolders;
  return *this;
}

std::string ARQMetaData::progVers(int index) const {
  const int slot = versionSlot(index);
  return slot < 0 ? std::string() : versions_[static_cast<size_t>(slot)];
}

void ARQMetaData::progVers(int index, const std::string& text) {
  const int slot = versionSlot(index);
  if (slot >= 0) versions_[static_cast<size_t>(slot)] = text;
}

bool ARQMetaData::operator==(const ARQMetaData& other) const {
  return scope == other.scope && versions_ == other.versions_ && clientNumbers == other.clientNumbers &&
         clientNames == other.clientNames && clientFolders == other.clientFolders;
}

void ARQMetaData::Serialize(VrArchive& ar) {
  VR_TRACE("ARQMetaData::Serialize");
  static constexpr int kProducts[] = {0, 1, 2, 4, 5, 6};
  if (ar.IsStoring()) {
    // The time is cut to 32 unsigned bits, which holds seconds until the year 2106.
    ar << scope << static_cast<uint32_t>(created) << creator;
    for (int p : kProducts) ar << progVers(p);
    // Empty slots are written too, so no count is stored and kArqClientSlots is part of the
    // format.
    for (int i = 0; i < kArqClientSlots; ++i) ar << clientNumbers[i] << clientNames[i] << clientFolders[i];
    return;
  }
  uint32_t when = 0;
  ar >> scope >> when >> creator;
  created = when;
  for (int p : kProducts) {
    // The getter returns a copy, so loading goes through a local string and the setter.
    std::string v;
    ar >> v;
    progVers(p, v);
  }
  for (int i = 0; i < kArqClientSlots; ++i) ar >> clientNumbers[i] >> clientNames[i] >> clientFolders[i];
}

}  // namespace vr
