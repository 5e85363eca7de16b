// The run marker "backup\vrconv15.run": names each product whose conversion
// step began, until its step and the work after it ended. A run that was
// killed leaves the names behind; the next status detection then treats
// those products as still to be converted, whatever their stored ids say
// (a product's id may already read version 15 while some of its files do
// not). The backup folder is never touched by the clean-up of old files.
//
// Every change is durable before the call returns.
#pragma once

#include <vector>

namespace vr {

inline constexpr const char* kRunMarkerPath = "backup\\vrconv15.run";

// Adds / removes a product code; false when the marker could not be written.
bool markProductBegun(int productCode);
bool markProductEnded(int productCode);
// The product codes named, in the order they were added.
std::vector<int> productsInProgress();
bool productInProgress(int productCode);

}  // namespace vr
