#include "billing/axsettings.h"

#include "core/vrtrace.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {
AXClientIdSettings& settings() {
  static AXClientIdSettings s;
  return s;
}
}  // namespace

const AXClientIdSettings& axClientIdSettings() { return settings(); }

void applyClientIdSettings(char keyType, int16_t matterLength) {
  VR_TRACE("applyClientIdSettings");
  settings().keyType = keyType;
  settings().matterLength = matterLength;
  ClientIdObject::setStaticVars(keyType, matterLength);
}

}  // namespace vr

namespace vr {

namespace {
bool g_kldIntegration = false;
int16_t g_kldClient = 0;
}  // namespace

bool kldIntegration() { return g_kldIntegration; }
int16_t kldClient() { return g_kldClient; }
void setKldIntegration(bool on) { g_kldIntegration = on; }
void setKldClient(int16_t client) { g_kldClient = client; }

}  // namespace vr
