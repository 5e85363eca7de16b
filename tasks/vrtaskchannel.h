// The task channel of the installation-monitor client, through which the
// director-backed tracker sends its task commands. Declared here for the
// trackers that hold a pointer to it; the channel itself comes with the
// director client.
#pragma once

namespace vr {

class TaskTrackingChannelClient;

}  // namespace vr
