/*
 * Carries out the tracker's operations as round trips to the director. Each operation builds a
 * command, ask sends it and sorts the reply into a Verdict, and the operation turns that into the
 * acknowledged values or its own fallback. Output parameters take the director's values only after
 * an Expected verdict; otherwise at most the message text is changed. The inherited registered
 * flag links addNewUser to the destructor, which uses it to decide whether a reset is due.
 */
#include "channel/taskremote/vrtaskremote.h"

#include <memory>

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrtaskstate.h"
#include "channel/taskremote/vrtaskcmd.h"
#include "tasks/vrtaskserver.h"

namespace vr {

namespace {

constexpr const char* kNoConnection = "Missing connection to the director.";
constexpr const char* kGone = "Network connection may have been lost.";
constexpr const char* kBadAck = "Bad acknowledgement from the director.";

enum class Verdict { NoConnection, NoReply, Gone, Expected, Other };

// The request's answer, judged.
template <class Ack>
struct Judged {
  // This default is the answer ask returns when there is no channel.
  Verdict verdict = Verdict::NoConnection;
  std::unique_ptr<TaskCmdAck> reply;
  // The cast is unchecked, so use the result only after an Expected verdict. It points into reply
  // and is gone when this object is.
  Ack* ack() const { return static_cast<Ack*>(reply.get()); }
};

// Callers pass a freshly allocated command and never touch it again: without a channel it is
// deleted here, otherwise it is handed to request.
template <class Ack>
Judged<Ack> ask(TaskTrackingChannelClient* channel, TaskCmd* command) {
  Judged<Ack> j;
  if (channel == nullptr) {
    delete command;
    return j;
  }
  j.reply.reset(channel->request(command));
  // The NullTaskCmdAck test must precede the general one because IsKindOf also accepts base
  // classes: for ask<TaskCmdAck>, used by setSystems and changeUserNameID, every reply object
  // would otherwise count as Expected.
  if (!j.reply)
    j.verdict = Verdict::NoReply;
  else if (j.reply->IsKindOf(VR_RUNTIME_CLASS(NullTaskCmdAck)))
    j.verdict = Verdict::Gone;
  else if (j.reply->IsKindOf(Ack::GetThisClass()))
    j.verdict = Verdict::Expected;
  else
    j.verdict = Verdict::Other;
  return j;
}

// The text of a failed add, update or registration.
const char* failureText(Verdict v) {
  // Called only once the verdict is known not to be Expected; Gone and Other share the default.
  switch (v) {
    case Verdict::NoConnection: return kNoConnection;
    case Verdict::NoReply: return kBadAck;
    default: return kGone;
  }
}

}  // namespace

DirectorTaskTracking::DirectorTaskTracking(int16_t system, TaskWindow owner,
                                           TaskTrackingChannelClient* ch)
    : TaskTrackingClient(system, owner, ch) {
  if (getTaskTracking() == nullptr) setTaskTracking(this);
  installTaskTableHook(this);
}

DirectorTaskTracking::~DirectorTaskTracking() {
  // The reset needs this class's operations: it runs before they go.
  if (registered && !errorHandlerActive) resetUserByLogin(taskUserNumber, true);
  // The base destructor still sees this inherited flag, at a point where virtual calls no longer
  // reach this class.
  registered = false;
  // Another tracker may hold the place, since the constructor does not replace an existing one.
  if (getTaskTracking() == this) setTaskTracking(nullptr);
}

bool DirectorTaskTracking::isUserTaskActive(int32_t login, int32_t taskId) {
  VR_TRACE("TaskTrackingClient::isUserTaskActive");
  auto j = ask<TaskCmdAck_Bool>(channel, new TaskCmd_IsTaskActive(login, taskId));
  // False also stands for a failed request. The verdict is tested first because ack() may be null
  // or of another class.
  return j.verdict == Verdict::Expected && j.ack()->value;
}

void DirectorTaskTracking::setSystems(const uint8_t systems[7]) {
  VR_TRACE("TaskTrackingClient::setSystems");
  // The verdict is dropped, so the caller does not learn of a failure; the temporary frees the
  // reply.
  ask<TaskCmdAck>(channel, new TaskCmd_SetSystems(systems));
}

int DirectorTaskTracking::addNewUser(TaskTableElement* row, bool force, int32_t count,
                                     std::string* message) {
  VR_TRACE("TaskTrackingClient::addNewUser");
  // The message is input as well as output: its text goes out with the command and is then
  // replaced by the reply's text or a failure text. Hence null is refused before sending.
  if (message == nullptr) return -1;
  if (row == nullptr) {
    *message = "User info not provided.";
    return -1;
  }
  auto j = ask<TaskCmdAck_AddUpdNewUser>(channel, new TaskCmd_AddNewUser(*row, force, count, *message));
  if (j.verdict != Verdict::Expected) {
    *message = failureText(j.verdict);
    return -1;
  }
  // Set when the expected acknowledgement arrives, whatever its result; from here on the
  // destructor sends a reset.
  registered = true;
  *message = j.ack()->messageText;
  *row = j.ack()->row;
  return j.ack()->result;
}

int DirectorTaskTracking::updNewUser(TaskTableElement* row, int32_t count, bool force,
                                     std::string* message) {
  VR_TRACE("TaskTrackingClient::updNewUser");
  if (message == nullptr) return -1;
  // A null row travels as a default element, as in the other operations that make a local copy.
  const TaskTableElement sent = row != nullptr ? *row : TaskTableElement();
  auto j = ask<TaskCmdAck_AddUpdNewUser>(channel, new TaskCmd_UpdNewUser(sent, count, force, *message));
  if (j.verdict != Verdict::Expected) {
    *message = failureText(j.verdict);
    return -1;
  }
  *message = j.ack()->messageText;
  // Unlike addNewUser, this leaves the caller's row as it was.
  return j.ack()->result;
}

TaskTableElement DirectorTaskTracking::resetUser(const TaskTableElement* row, bool lookOnly,
                                                 bool force) {
  VR_TRACE("TaskTrackingClient::resetUser");
  const TaskTableElement sent = row != nullptr ? *row : TaskTableElement();
  auto j = ask<TaskCmdAck_ResetUser>(channel, new TaskCmd_ResetUser(sent, lookOnly, force));
  // A failed request gives a default element, so the caller can judge only by its contents.
  if (j.verdict != Verdict::Expected) return TaskTableElement();
  return j.ack()->row;
}

int DirectorTaskTracking::addTableRec(const TaskTableElement* row, bool missingOk,
                                      std::string* message) {
  VR_TRACE("TaskTrackingClient::addTableRec");
  const TaskTableElement sent = row != nullptr ? *row : TaskTableElement();
  auto j = ask<TaskCmdAck_AddTableRec>(channel, new TaskCmd_AddTableRec(sent, missingOk));
  if (j.verdict != Verdict::Expected) {
    // The message is optional here and is purely an output.
    if (message != nullptr) *message = failureText(j.verdict);
    return -1;
  }
  if (message != nullptr) *message = j.ack()->messageText;
  return j.ack()->result;
}

int DirectorTaskTracking::delTableRec(TaskTableElement* row, bool missingOk, bool lookOnly,
                                      bool* lastRow) {
  VR_TRACE("TaskTrackingClient::delTableRec");
  if (row == nullptr || lastRow == nullptr) return -1;
  auto j = ask<TaskCmdAck_DelTableRec>(channel, new TaskCmd_DelTableRec(*row, missingOk, lookOnly));
  // On failure both row and lastRow keep the caller's values.
  if (j.verdict != Verdict::Expected) return -1;
  *lastRow = j.ack()->lastRow;
  *row = j.ack()->row;
  return j.ack()->result;
}

int DirectorTaskTracking::getUserCount(int system) {
  VR_TRACE("TaskTrackingClient::getUserCount");
  // The command holds 16 bits, so system must fit: 65536 would be sent as 0.
  auto j = ask<TaskCmdAck_GetInt>(channel, new TaskCmd_GetUserCount(static_cast<int16_t>(system)));
  // A failed request counts as 0, the same as an answer of no users.
  return j.verdict == Verdict::Expected ? j.ack()->value : 0;
}

int DirectorTaskTracking::getUserIDCount(int system, const std::string& userId) {
  VR_TRACE("TaskTrackingClient::getUserIDCount");
  auto j = ask<TaskCmdAck_GetInt>(channel,
                                  new TaskCmd_GetIDCount(static_cast<int16_t>(system), userId));
  // Unlike getUserCount, this separates failure from zero: no channel, no reply or a lost
  // connection gives -1, while an unexpected object gives 0.
  if (j.verdict == Verdict::Expected) return j.ack()->value;
  return j.verdict == Verdict::Other ? 0 : -1;
}

bool DirectorTaskTracking::isSysTaskActive(int system, int32_t taskId) {
  VR_TRACE("TaskTrackingClient::isSysTaskActive");
  auto j = ask<TaskCmdAck_Bool>(channel,
                                new TaskCmd_IsSysTaskActive(static_cast<int16_t>(system), taskId));
  return j.verdict == Verdict::Expected && j.ack()->value;
}

TaskTrackingServer* DirectorTaskTracking::getFilteredTaskTable(int system, bool otherUsers,
                                                               bool conflictsOnly, bool byLogin,
                                                               const TaskTableElement* filter) {
  VR_TRACE("TaskTrackingClient::getFilteredTaskTable");
  const TaskTableElement sent = filter != nullptr ? *filter : TaskTableElement();
  auto j = ask<TaskCmdAck_TaskTrackingServerPtr>(
      channel, new TaskCmd_GetFilteredTaskTable(system, otherUsers, conflictsOnly, byLogin, sent));
  if (j.verdict != Verdict::Expected) return nullptr;
  // The table must be taken before j goes out of scope, because the acknowledgement deletes a
  // table it still holds. The caller owns the result.
  return j.ack()->takeTable();
}

void DirectorTaskTracking::changeUserNameID(const TaskTableElement* row) {
  VR_TRACE("TaskTrackingClient::changeUserNameID");
  const TaskTableElement sent = row != nullptr ? *row : TaskTableElement();
  ask<TaskCmdAck>(channel, new TaskCmd_ChangeUserNameID(sent));
}

}  // namespace vr
