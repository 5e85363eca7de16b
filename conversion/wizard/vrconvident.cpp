/*
 * Overwrites the process-wide identity in place, so code that reads it before this call misses the
 * conversion's values.
 */
#include "conversion/wizard/vrconvident.h"

#include "conversion/wizard/vrconvsheet.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "tasks/vrtaskenv.h"

namespace vr {

void recordConversionIdentity() {
  VR_TRACE("VRConvApp::recordConversionIdentity");
  AppState& app = appState();
  app.currentProductId = kConvSystemNumber;
  app.currentUserId = kConvUserId;
  app.allRecordAccess = 1;
  // Set through its own accessor's result, not through app.
  currentUserName() = kConvUserName;
}

}  // namespace vr
