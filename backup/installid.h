// The installation identifier: the id text of one installation of the suite
// (one shared data folder), sent to the director service and used in the
// registry paths of the live-backup settings; and a growable array of them.
// Both are serializable objects (schema 1).
#pragma once

#include <string>
#include <vector>

#include "core/vrobject.h"

namespace vr {

class InstallationId : public VrObject {
  VR_DECLARE_SERIAL(InstallationId)

 public:
  InstallationId();
  explicit InstallationId(const char* id);  // null counts as empty
  InstallationId(const InstallationId& other);
  InstallationId& operator=(const InstallationId& other);

  // The id text alone, in the archive's text form.
  void Serialize(VrArchive& ar) override;
  // The id text itself (not a copy).
  const std::string& toString() const;

 private:
  std::string id_;
};

class InstallationIdAry : public VrObject {
  VR_DECLARE_SERIAL(InstallationIdAry)

 public:
  // Storing: the number of elements as a 4-byte signed integer, then each
  // element. Loading reads the number, then appends that many elements
  // after those already held.
  void Serialize(VrArchive& ar) override;

  std::vector<InstallationId> ids;
};

}  // namespace vr
