// The conversion's identity: what the data layer stamps into records, what
// other users see of it in their task lists and what it tells the director.
#pragma once

namespace vr {

inline constexpr char kConvUserId[] = "VRCONV15";
inline constexpr char kConvUserName[] = "Version 15 Conversion";

// Sets the process-wide product number, user id and user name of the
// conversion, and its access to every record. Called at start-up before
// anything else reads them.
void recordConversionIdentity();

}  // namespace vr
