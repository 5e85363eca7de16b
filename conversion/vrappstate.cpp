#include "conversion/vrappstate.h"

namespace vr {

AppState& appState() {
  static AppState state;
  return state;
}

}  // namespace vr
