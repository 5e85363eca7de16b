// The version-14 trust accounting: "f6config.dat" tagged "OLDFDX14", the
// log "f6log.dat" (128 bytes and a tail the conversion keeps), and the six
// c-tree files in the version-15 layouts with definitions stored without a
// version, so the transaction file is copied record by record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr::v14 {

class Folder;

struct TrustPlan {
  int accounts = 6;
  int transactions = 21;
  bool glInterface = false;
  int glClient = 1;
  bool withVerif = true;
};

// The RECON bytes the transactions take in turn.
const std::vector<uint8_t>& trReconBytes();
// A 179-character description in Windows-1252.
std::string trLongDescription();

std::string trConfigText14(const TrustPlan& plan);
std::string trLogBytes14();

void writeTrustFiles(const Folder& folder, const TrustPlan& plan);
void writeSampleTrust(const Folder& folder);
void registerTrustWriter();

}  // namespace vr::v14
