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
