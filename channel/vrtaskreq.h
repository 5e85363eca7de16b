// The task channel's request and acknowledgement: the message bases shared
// by every task command and every acknowledgement, and the channel client
// whose request sends one command on the task channel and waits for the
// acknowledgement that carries its message id.
//
// The twelve commands and the acknowledgements that carry task-table rows
// live with the task rows (channel/taskremote/vrtaskcmd.h); this layer needs only
// the bases to send, match and answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "channel/vrchannel.h"

namespace vr {

class BaseTaskTrackMessageObj : public VrObject {
  VR_DECLARE_SERIAL(BaseTaskTrackMessageObj)
 public:
  void Serialize(VrArchive& ar) override;
  int32_t messageId = -1;
};

// The base of the twelve commands. Every command made (also an empty one
// made to be read) takes the next id of one process-wide counter from 1.
class TaskCmd : public BaseTaskTrackMessageObj {
  VR_DECLARE_SERIAL(TaskCmd)
 public:
  TaskCmd();
  virtual void execute(void*) {}
  virtual bool isCommand() { return true; }
  // Kept in memory only: neither is written.
  int32_t reserved = -1;
  InstallationId installationId;
};

// The base of the replies. Its class record names the root class as its
// base, so a test for BaseTaskTrackMessageObj fails on acknowledgements.
class TaskCmdAck : public BaseTaskTrackMessageObj {
  VR_DECLARE_SERIAL(TaskCmdAck)
};

// The director gave no answer (made by request itself when not connected or
// after a time-out).
class NullTaskCmdAck : public TaskCmdAck {
  VR_DECLARE_SERIAL(NullTaskCmdAck)
 public:
  NullTaskCmdAck() = default;
  explicit NullTaskCmdAck(int32_t id) { messageId = id; }
};

class TaskCmdError : public NullTaskCmdAck {
  VR_DECLARE_SERIAL(TaskCmdError)
 public:
  void Serialize(VrArchive& ar) override;
  std::string errorText;
};

// Matches an acknowledgement with one message id.
class TaskMsgFilter : public ChannelMsgFilter {
 public:
  explicit TaskMsgFilter(int32_t id) : id_(id) {}
  bool isMatch(const VrObject* object) override;

 private:
  int32_t id_;
};

// What a request shows while it waits; tests replace the clock and the
// pause between polls.
struct TaskRequestTiming {
  int showAfterSeconds = 10;
  int timeoutSeconds = 60;
  // Polls run without a pause for this long, then pause 1 ms each (0: a
  // pause from the first poll on).
  uint64_t busyPollMs = 50;
  std::function<void(uint32_t ms)> pause;  // null: a real sleep
};

class TaskTrackingChannelClient : public ChannelClientEndpoint {
 public:
  TaskTrackingChannelClient();
  ~TaskTrackingChannelClient() override;

  int32_t openTaskChannel();
  void closeTaskChannel();

  // Sends command on the task channel (consumed) followed by a 1500-letter
  // filler, and waits for its acknowledgement (owned by the caller). Not
  // connected: a NullTaskCmdAck with the command's id, nothing sent. No
  // answer within the time-out, or the connection closed while waiting:
  // error 5203 "Task tracking timeout" (with the reason the connection
  // closed), the client counts as disconnected from then on, and the
  // answer is a NullTaskCmdAck.
  TaskCmdAck* request(TaskCmd* command);

  bool isTaskConnected() const { return taskConnected_; }
  int32_t taskChannel() const { return taskChannel_; }
  TaskRequestTiming& requestTiming() { return timing_; }

 protected:
  void setTaskConnected(bool on) { taskConnected_ = on; }

 private:
  bool taskConnected_ = false;
  int32_t taskChannel_ = -1;
  TaskRequestTiming timing_;
};

}  // namespace vr
