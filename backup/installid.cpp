#include "backup/installid.h"

namespace vr {

VR_IMPLEMENT_SERIAL(InstallationId, VrObject, 1)
VR_IMPLEMENT_SERIAL(InstallationIdAry, VrObject, 1)

InstallationId::InstallationId() { VR_TRACE("InstallationId::InstallationId"); }

InstallationId::InstallationId(const char* id) : id_(id ? id : "") {
  VR_TRACE("InstallationId::InstallationId");
}

InstallationId::InstallationId(const InstallationId& other) : VrObject(other), id_(other.id_) {
  VR_TRACE("InstallationId::InstallationId");
}

InstallationId& InstallationId::operator=(const InstallationId& other) {
  if (this != &other) id_ = other.id_;
  return *this;
}

void InstallationId::Serialize(VrArchive& ar) {
  if (ar.IsStoring())
    ar << id_;
  else
    ar >> id_;
}

const std::string& InstallationId::toString() const {
  VR_TRACE("InstallationId::&toString");
  return id_;
}

void InstallationIdAry::Serialize(VrArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<int32_t>(ids.size());
    for (auto& id : ids) id.Serialize(ar);
    return;
  }
  int32_t count = 0;
  ar >> count;
  // Elements are read one by one: a count beyond the data ends in the
  // archive's end-of-data error, never in a large allocation.
  for (int32_t i = 0; i < count; ++i) {
    InstallationId id;
    id.Serialize(ar);
    ids.push_back(id);
  }
}

}  // namespace vr
