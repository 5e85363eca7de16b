/*
 * Holds one process-wide page pointer; replacing it deletes nothing.
 */
#include "conversion/vrconvprogress.h"

namespace vr {

namespace {
ConvProgress* g_page = nullptr;
}

ConvProgress* runningPage() { return g_page; }
void setRunningPage(ConvProgress* page) { g_page = page; }

}  // namespace vr
