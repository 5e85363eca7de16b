// The header member "ARQ.TMP" of a backup archive: when and by whom the
// archive was made, each product's data version in it and the ledger
// clients it covers. A serializable object (class "ARQMetaData", schema 1).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/vrobject.h"

namespace vr {

inline constexpr int kArqClientSlots = 999;

class ARQMetaData : public VrObject {
  VR_DECLARE_SERIAL(ARQMetaData)

 public:
  // scope 1, created now, creator the current user id, everything else empty.
  ARQMetaData();
  ARQMetaData(const ARQMetaData& other);
  ARQMetaData& operator=(const ARQMetaData& other);

  // Product index 0, 1, 2, 4, 5 or 6; any other index reads empty and
  // sets nothing.
  std::string progVers(int index) const;
  void progVers(int index, const std::string& text);

  // scope, the six versions and all client slots, exactly (letter case
  // counts); neither the time nor the creator.
  bool operator==(const ARQMetaData& other) const;
  bool operator!=(const ARQMetaData& other) const { return !(*this == other); }

  void Serialize(VrArchive& ar) override;

  uint32_t scope = 1;
  int64_t created = 0;   // seconds since 1970 UTC; stored in 4 bytes
  std::string creator;
  std::array<uint32_t, kArqClientSlots> clientNumbers{};
  std::array<std::string, kArqClientSlots> clientNames;
  std::array<std::string, kArqClientSlots> clientFolders;  // with a trailing "\"

 private:
  // Slots of the products 0, 1, 2, 4, 5, 6.
  std::array<std::string, 6> versions_;
};

}  // namespace vr
