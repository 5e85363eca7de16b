/*
 * Sends one task command at a time and polls the task channel for the acknowledgement that carries
 * its message id. A command draws its id when it is constructed, and TaskMsgFilter later picks the
 * reply by class and id. The client must be marked connected and have its task channel open before
 * request can send. A wait that ends without a reply clears the connected mark, so later requests
 * answer at once until setTaskConnected sets it again.
 */
#include "channel/vrtaskreq.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "channel/vrchanbase.h"
#include "channel/vrsvcproc.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrwaitdlg.h"

namespace vr {

VR_IMPLEMENT_SERIAL(BaseTaskTrackMessageObj, VrObject, 1)
VR_IMPLEMENT_SERIAL(TaskCmd, BaseTaskTrackMessageObj, 1)
// The acknowledgements' record names the root class as the base.
VR_IMPLEMENT_SERIAL(TaskCmdAck, VrObject, 1)
VR_IMPLEMENT_SERIAL(NullTaskCmdAck, TaskCmdAck, 1)
VR_IMPLEMENT_SERIAL(TaskCmdError, NullTaskCmdAck, 1)

namespace {

// Atomic, so commands made on different threads get different ids. A command made to be read uses
// up a number too, and Serialize then replaces it with the stored id.
std::atomic<int32_t> nextMessageId{1};

void reportChannelFault(int code, const std::string& text) {
  setErrorSourceFile("vrchannel");
  errorHandlerBase(code, 0, text.c_str(), true);
}

}  // namespace

void BaseTaskTrackMessageObj::Serialize(VrArchive& ar) {
  if (ar.IsStoring())
    ar << messageId;
  else
    ar >> messageId;
}

TaskCmd::TaskCmd() { messageId = nextMessageId.fetch_add(1); }

// The id goes first and the text second, and reading must keep that order.
void TaskCmdError::Serialize(VrArchive& ar) {
  BaseTaskTrackMessageObj::Serialize(ar);
  if (ar.IsStoring())
    ar << errorText;
  else
    ar >> errorText;
}

bool TaskMsgFilter::isMatch(const VrObject* object) {
  // The class test comes before the cast, so a command that happens to carry the same id is not
  // taken for its own acknowledgement.
  if (object == nullptr || !object->IsKindOf(VR_RUNTIME_CLASS(TaskCmdAck))) return false;
  return static_cast<const TaskCmdAck*>(object)->messageId == id_;
}

TaskTrackingChannelClient::TaskTrackingChannelClient() = default;
TaskTrackingChannelClient::~TaskTrackingChannelClient() = default;

int32_t TaskTrackingChannelClient::openTaskChannel() {
  VR_TRACE("TaskTrackingChannelClient::openTaskChannel");
  taskChannel_ = openChannel(new TaskTrackProc);
  return taskChannel_;
}

void TaskTrackingChannelClient::closeTaskChannel() {
  VR_TRACE("TaskTrackingChannelClient::closeTaskChannel");
  // -1 stands for no channel, which makes a repeated close harmless.
  if (taskChannel_ == -1) return;
  closeChannel(static_cast<uint32_t>(taskChannel_));
  taskChannel_ = -1;
}

TaskCmdAck* TaskTrackingChannelClient::request(TaskCmd* command) {
  VR_TRACE("TaskTrackingChannelClient::request");
  // Frees the command on the early returns below. The id is copied out as well, because the
  // command is no longer ours once it is released to the channel.
  std::unique_ptr<TaskCmd> owned(command);
  const int32_t id = command != nullptr ? command->messageId : -1;
  if (!taskConnected_ || command == nullptr) return new NullTaskCmdAck(id);
  if (taskChannel_ == -1) {
    reportChannelFault(2005, "request: no task channel");
    return new NullTaskCmdAck(id);
  }
  TaskMsgFilter filter(id);
  const auto channel = static_cast<uint32_t>(taskChannel_);
  sendOnChannel(channel, owned.release());
  sendFiller(1500);

  WaitDlgParms parms(std::string(getCurrentProductName()) +
                         " is attempting to communicate with the task tracking system.",
                     false);
  parms.showAfter = timing_.showAfterSeconds;
  parms.timeout = timing_.timeoutSeconds;
  parms.passLength = 0;  // the loop below paces itself
  auto pause = timing_.pause ? timing_.pause : [](uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  // The box and the time-out run on the channel's steady clock.
  WaitDlg wait(parms, [] { return static_cast<uint32_t>(channelNowMs()); }, pause);
  const uint64_t start = channelNowMs();
  VrObject* reply = nullptr;
  bool closed = false;
  for (;;) {
    reply = getMsgFiltered(channel, filter);
    // The queue is looked at before the connection, so a reply already filed wins over a close.
    if (reply != nullptr) break;
    if (connectionClosed()) {
      // A reply that came just before the close is still ours: the receive
      // thread files what arrived first, then ends (real time, bounded).
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!receiveEnded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      reply = getMsgFiltered(channel, filter);
      if (reply == nullptr) closed = true;
      break;
    }
    // Leaving here keeps closed false, so the error text gives no connection reason.
    if (wait.sleep()) break;
    if (channelNowMs() - start >= timing_.busyPollMs) pause(1);
  }
  if (reply == nullptr) {
    taskConnected_ = false;
    std::string text = "Task tracking timeout";
    if (closed) {
      const std::string reason = connectionFault();
      text += reason.empty() ? " (the connection to the director closed)"
                             : " (the connection to the director closed: " + reason + ")";
    }
    setErrorSourceFile("vrchannel");
    errorHandlerBase(5203, 0, text.c_str(), true);
    return new NullTaskCmdAck(id);
  }
  // Guards the cast below. Each way out of request returns a non-null object that the caller must
  // delete.
  if (!reply->IsKindOf(VR_RUNTIME_CLASS(TaskCmdAck))) {
    delete reply;
    reportChannelFault(2005, "request: a reply that is not an acknowledgement");
    return new NullTaskCmdAck(id);
  }
  return static_cast<TaskCmdAck*>(reply);
}

}  // namespace vr
