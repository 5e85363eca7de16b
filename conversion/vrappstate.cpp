/*
 * Holds the process-wide AppState object and a replaceable installed-product check that answers
 * false until a function is set.
 */
#include "conversion/vrappstate.h"

namespace vr {

AppState& appState() {
  static AppState state;
  return state;
}

namespace {
ProductInstalledFn productInstalledFn = nullptr;
}

void setProductInstalled(ProductInstalledFn fn) { productInstalledFn = fn; }
bool productInstalled(int productCode) {
  return productInstalledFn != nullptr && productInstalledFn(productCode);
}

}  // namespace vr
