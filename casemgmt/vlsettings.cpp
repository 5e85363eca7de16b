/*
 * Holds the one shared settings object, built on first call.
 */
#include "casemgmt/vlsettings.h"

namespace vr {

VLSettings& vlSettings() {
  static VLSettings s;
  return s;
}

}  // namespace vr
