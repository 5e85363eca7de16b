// The billing settings that the shared data layer depends on: the
// client-number key type ("KEY_TYPE": 'N' numeric, 'A' alphanumeric, 'M'
// alphanumeric client with numeric matter) and the matter length
// ("MATTER_LENGTH"). The billing settings reader and the billing settings
// conversion hand the values they read to applyClientIdSettings, which keeps
// them and sets the process-wide client-number format (data/vrfmtid.h) before
// any client number is handled.
//
// Main thread only; the values stay as last set for the rest of the process.
#pragma once

#include <cstdint>

namespace vr {

struct AXClientIdSettings {
  char keyType = 0;          // KEY_TYPE
  int16_t matterLength = 0;  // MATTER_LENGTH
};

// The process-wide values as last applied (zero until then).
const AXClientIdSettings& axClientIdSettings();

// Keeps keyType and matterLength and sets the client-number format from them.
void applyClientIdSettings(char keyType, int16_t matterLength);

// The general-ledger integration switch ("KLD_INTEGRATION") and the
// general-ledger client number ("KLD_CLIENT") of the billing settings, as the
// billing settings reader leaves them; 0 until it sets them.
bool kldIntegration();
int16_t kldClient();
void setKldIntegration(bool on);
void setKldClient(int16_t client);

}  // namespace vr
