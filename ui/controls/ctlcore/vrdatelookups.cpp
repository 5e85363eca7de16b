/*
 * Keeps one pointer to the registered lookups and returns the old one when replaced.
 */
#include "ui/controls/ctlcore/vrdatelookups.h"

#include <utility>

namespace vr {

namespace {
DateLookups* g_lookups = nullptr;
}

DateLookups* dateLookups() { return g_lookups; }
DateLookups* setDateLookups(DateLookups* lookups) { return std::exchange(g_lookups, lookups); }

}  // namespace vr
