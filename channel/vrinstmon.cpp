/*
 * Runs the client's side of the director connection: it opens a channel per procedure, sends
 * requests, waits or polls for the answers, and keeps a local copy of a shared table.
 * ZLRClientUtil reads the address, connects, and hands the connector to InstallationMonitorClient,
 * whose create says hello, checks the version, opens the channels and downloads the table.
 * Receiver bees take broadcasts from fixed channels, act on them and acknowledge them. The table
 * and the subscriber map share the table's lock, and transactionId_ carries a transaction from
 * beginTransaction through checkTransactionAck to endTransaction.
 */
#include "channel/vrinstmon.h"

#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "channel/vrchanreg.h"
#include "channel/vrlmprogress.h"
#include "channel/vrmonmsg.h"
#include "channel/vrnetcom.h"
#include "channel/vrsvcproc.h"
#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrfileutil.h"
#include "core/vrtemppath.h"
#include "core/vrtrace.h"
#include "core/vrworkerbee.h"
#include "data/vrctinit.h"
#include "data/vrcttrans.h"
#include "data/vrseqfile.h"
#include "platform/vrui.h"

namespace vr {

// destroy walks this list to close the channels, so a procedure missing here would keep its
// channel open.
const InstMonProc kProcCloseOrder[kProcCount] = {
    kProcTPMonitor,       kProcCPMonitor,         kProcRequestBackup,  kProcBackupMonitor,
    kProcGetLmProgress,   kProcReqAbortBackup,    kProcDeleteBackup,   kProcConfigUpdate,
    kProcLmConfigTransfer, kProcVersionInfo,      kProcCtreeProtocolInfo, kProcTesting,
    kProcTaskTrack,       kProcBroadcastAck,      kProcNetSharedTableDownload};

// Indexed by InstMonProc value in awaitReply, so the names must follow the enum's order and not
// the close order above.
const char* const kProcClassNames[kProcCount] = {
    "VersionInfoProc",      "TPMonitorProc",         "CPMonitorProc",      "RequestBackupProc",
    "backupMonitorProc",    "GetLmProgressProc",     "ReqAbortBackupProc", "DeleteBackupProc",
    "ConfigUpdateProc",     "LmConfigTransferProc",  "CtreeProtocolInfoProc", "TestingProc",
    "TaskTrackProc",        "BroadcastAckProc",      "NetSharedTableDownloadProc"};

namespace {

constexpr const char* kServiceName = "InstMonChannelService_V0.1";
// The longest any answer of the director is awaited.
constexpr uint64_t kReplyLimitMs = 60000;

void report(int code, int16_t location, const std::string& text) {
  setErrorSourceFile("vrinstmonclient");
  errorHandlerBase(code, location, text.c_str(), true);
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts the result to 511 characters and a zero byte, so a long host name or fault text
// is shortened instead of running past buf.
std::string fmt(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

const std::string& applicationId() { return appState().currentUserId; }

// Makes a new object on each call, which create hands on to openChannel. The switch has no
// default, so a compiler that warns about enums can point out a new procedure without a case.
ChannelServiceProc* makeProc(InstMonProc proc) {
  switch (proc) {
    case kProcVersionInfo: return new VersionInfoProc;
    case kProcTPMonitor: return new TPMonitorProc;
    case kProcCPMonitor: return new CPMonitorProc;
    case kProcRequestBackup: return new RequestBackupProc;
    case kProcBackupMonitor: return new backupMonitorProc;
    case kProcGetLmProgress: return new GetLmProgressProc;
    case kProcReqAbortBackup: return new ReqAbortBackupProc;
    case kProcDeleteBackup: return new DeleteBackupProc;
    case kProcConfigUpdate: return new ConfigUpdateProc;
    case kProcLmConfigTransfer: return new LmConfigTransferProc;
    case kProcCtreeProtocolInfo: return new CtreeProtocolInfoProc;
    case kProcTesting: return new TestingProc;
    case kProcTaskTrack: return new TaskTrackProc;
    case kProcBroadcastAck: return new BroadcastAckProc;
    case kProcNetSharedTableDownload: return new NetSharedTableDownloadProc;
    case kProcCount: break;
  }
  return nullptr;
}

// Guards the sink both while it is replaced and while it is called. The sink itself is a
// function-local static, built at first use.
std::mutex sinkMu;
InstallationMonitorClient::LockoutSink& lockoutSink() {
  static InstallationMonitorClient::LockoutSink sink;
  return sink;
}

// The receiver bees: each waits for objects on its fixed channel.
class ReceiverBee : public VrWorkerBeeMT {
 public:
  ReceiverBee(InstallationMonitorClient& client, const char* name) : client_(client), name_(name) {}
  std::string getName() const override { return name_; }
  void run() override {
    for (;;) {
      waitForObjEx(kBeeWaitInfinite);
      std::unique_ptr<VrObject> object = getObj();
      // Waking without an object is normal and leads to another wait. The abort flag is looked at
      // only when nothing was fetched, so objects still queued are handled before the thread ends.
      if (!object) {
        if (isAborted()) break;
        continue;
      }
      handle(std::move(object));
    }
  }

 protected:
  virtual void handle(std::unique_ptr<VrObject> object) = 0;
  InstallationMonitorClient& client_;

 private:
  const char* name_;
};

class SimpleTextMessageBee : public ReceiverBee {
 public:
  explicit SimpleTextMessageBee(InstallationMonitorClient& c) : ReceiverBee(c, "SimpleTxt") {}

 protected:
  void handle(std::unique_ptr<VrObject> object) override {
    // An object of another class is dropped without an acknowledgement, since it has no broadcast
    // id to answer with.
    if (!object->IsKindOf(VR_RUNTIME_CLASS(SimpleBroadcastMsg))) return;
    client_.ackBroadcast(static_cast<SimpleBroadcastMsg*>(object.get())->broadcastId);
  }
};

class NotifyLockoutMessageBee : public ReceiverBee {
 public:
  explicit NotifyLockoutMessageBee(InstallationMonitorClient& c) : ReceiverBee(c, "NotifyLockout") {}

 protected:
  void handle(std::unique_ptr<VrObject> object) override {
    if (!object->IsKindOf(VR_RUNTIME_CLASS(SimpleBroadcastMsg))) return;
    auto* msg = static_cast<SimpleBroadcastMsg*>(object.get());
    // The sink gets the text first, so the acknowledgement goes out only after the sink has
    // returned.
    InstallationMonitorClient::deliverLockout(msg->text);
    client_.ackBroadcast(msg->broadcastId);
  }
};

// Acknowledges a change only after the local table has been updated. A change that carries no row
// alters nothing but is still acknowledged.
class NetSharedTableBee : public ReceiverBee {
 public:
  explicit NetSharedTableBee(InstallationMonitorClient& c) : ReceiverBee(c, "NtShrdTbl") {}

 protected:
  void handle(std::unique_ptr<VrObject> object) override {
    if (!object->IsKindOf(VR_RUNTIME_CLASS(NetSharedTableChangeMsg))) return;
    auto* change = static_cast<NetSharedTableChangeMsg*>(object.get());
    client_.applySharedTableChange(*change);
    client_.ackBroadcast(change->broadcastId);
  }
};

}  // namespace

// ---- InstallationMonitorClient ------------------------------------------------

InstallationMonitorClient& InstallationMonitorClient::instance() {
  VR_TRACE("InstallationMonitorClient::instance");
  static InstallationMonitorClient client;
  return client;
}

InstallationMonitorClient::InstallationMonitorClient() {
  // Minus one stands for "no channel". The request methods test for it before they cast the number
  // to unsigned, where it would become a huge channel number.
  for (auto& c : channels_) c = -1;
}

InstallationMonitorClient::~InstallationMonitorClient() {
  // The bees reach this object: they stop before it goes.
  subscribers_.reset();
  stopRun();
}

void InstallationMonitorClient::onConnectionLost() { lost_.set(); }

// A hook in requestTiming replaces the real sleep. The waiting loops measure their limits with
// channelNowMs and not by counting pauses, so a hook may return sooner or later than asked.
void InstallationMonitorClient::pause(uint32_t ms) {
  if (requestTiming().pause)
    requestTiming().pause(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Answers 1 on success, and also for a null connector, which only records that tasks run without a
// director. Any other result comes from the endpoint before a message is sent or a channel opened
// here, and leaves the connector with the caller.
int InstallationMonitorClient::create(VrConnector* conn) {
  VR_TRACE("InstallationMonitorClient::create");
  if (conn == nullptr) {
    setTaskConnected(false);
    return 1;
  }
  const int result = ChannelClientEndpoint::create(conn);
  if (result != 1) return result;
  const std::string id = QETempDirNameGenerator::getDataDirIdStr();
  if (id.empty()) report(2005, 0, "create: no installation id");
  sendProtocol(kChanHello, 0, applicationId().c_str(), new InstallationId(id.c_str()));
  channels_[kProcVersionInfo] = openChannel(makeProc(kProcVersionInfo));
  // A wrong version or a missing answer does not stop create: the task is marked as not connected,
  // but the remaining channels are still opened and the result is 1.
  setTaskConnected(checkVRDirectVersion());
  subscribers_ = std::make_unique<VrBeeHive>();
  // Starts at kProcTPMonitor because the version channel was needed earlier, for the check above.
  for (int p = kProcTPMonitor; p < kProcCount; ++p) {
    if (p == kProcTaskTrack)
      channels_[p] = openTaskChannel();
    else
      channels_[p] = openChannel(makeProc(static_cast<InstMonProc>(p)));
  }
  const std::pair<VrWorkerBee*, uint32_t> bees[] = {
      {new SimpleTextMessageBee(*this), kSimpleTextChannel},
      {new NotifyLockoutMessageBee(*this), kLockoutChannel},
      {new NetSharedTableBee(*this), kSharedTableChannel},
  };
  // The bee joins the hive first because attachBee needs the id that addBee returns, and the
  // channel must be open before a bee can be attached to it.
  for (const auto& [bee, channel] : bees) {
    const uint32_t beeId = hive()->addBee(bee);
    openChannel(channel, new NullProc);
    attachBee(channel, beeId);
  }
  // Comes after the shared-table bee is attached, so a change broadcast during the download
  // already has a receiver.
  downloadNetSharedTable();
  return 1;
}

void InstallationMonitorClient::destroy(bool signOff) {
  VR_TRACE("InstallationMonitorClient::destroy");
  // The sign-off must be sent before the channels close and the run stops.
  if (signOff) sendProtocol(kChanSignOff, 0, nullptr);
  for (InstMonProc p : kProcCloseOrder) {
    if (p == kProcTaskTrack) {
      closeTaskChannel();
      channels_[p] = -1;
      continue;
    }
    // exchange reads the number and marks the channel closed in one atomic step, so a second
    // destroy finds -1 and closes nothing twice.
    const int32_t ch = channels_[p].exchange(-1);
    if (ch != -1) closeChannel(static_cast<uint32_t>(ch));
  }
  subscribers_.reset();
  {
    std::lock_guard<NetSharedTable> lock(table_);
    subscriberMap_.clear();
  }
  // The sign-off and the closes go out before the connection is let go.
  drainSends(2000);
  stopRun();
  setTaskConnected(false);
  // Forgets a pending or granted transaction; otherwise beginTransaction would refuse to start one
  // on the next connection.
  transactionId_ = -1;
}

// Polls the procedure's channel until an object arrives, which the caller then owns. Null means
// the connection closed or the time limit passed, and the error has already been reported. With
// onlyWhenEmpty false one more pause follows the answer: at 50 ms, an answer found on the third
// look takes three pauses, 150 ms, against 100 ms when it is true.
VrObject* InstallationMonitorClient::awaitReply(InstMonProc proc, uint32_t pauseMs,
                                                bool onlyWhenEmpty) {
  const int32_t ch = channels_[proc].load();
  const uint64_t start = channelNowMs();
  for (;;) {
    // The queue is read before the connection is tested, so an answer that arrived just before the
    // close is still returned.
    VrObject* o = ch >= 0 ? getMsg(static_cast<uint32_t>(ch)) : nullptr;
    if (o != nullptr) {
      if (!onlyWhenEmpty) pause(pauseMs);
      return o;
    }
    if (connectionClosed()) {
      const std::string reason = connectionFault();
      report(5203, 0,
             fmt("No answer on %s: the connection to the director closed%s%s", kProcClassNames[proc],
                 reason.empty() ? "" : ": ", reason.c_str()));
      return nullptr;
    }
    // Tested once per round between pauses, so the real wait can exceed the limit by about one
    // pause.
    if (channelNowMs() - start >= kReplyLimitMs) {
      report(5203, 0, fmt("No answer on %s within %llu seconds", kProcClassNames[proc],
                          static_cast<unsigned long long>(kReplyLimitMs / 1000)));
      return nullptr;
    }
    pause(pauseMs);
  }
}

// The caller owns the result. Null covers a missing channel, no answer and a reply of the wrong
// class; the last is freed here, because release is called only after the class test.
VersionInfo* InstallationMonitorClient::getVersion_vrdirect() {
  VR_TRACE("InstallationMonitorClient::getVersion_vrdirect");
  const int32_t ch = channels_[kProcVersionInfo].load();
  if (ch < 0) return nullptr;
  sendOnChannel(static_cast<uint32_t>(ch), new ChannelLongObj(1));
  std::unique_ptr<VrObject> reply(awaitReply(kProcVersionInfo, 50, false));
  if (!reply) return nullptr;
  if (!reply->IsKindOf(VR_RUNTIME_CLASS(VersionInfo))) {
    report(2005, 0, "getVersion_vrdirect: the reply is not a VersionInfo");
    return nullptr;
  }
  return static_cast<VersionInfo*>(reply.release());
}

bool InstallationMonitorClient::checkVRDirectVersion() {
  VR_TRACE("InstallationMonitorClient::checkVRDirectVersion");
  std::unique_ptr<VersionInfo> v(getVersion_vrdirect());
  if (!v) return false;
  // The versions must be equal: a newer director is refused just like an older one.
  if (v->versionNumber != kDirectorVersion) {
    report(5206, 0,
           fmt("Version %d was found for the VRX Director Service when version %d was expected.",
               v->versionNumber, kDirectorVersion));
    return false;
  }
  return true;
}

void InstallationMonitorClient::sendUserId() {
  VR_TRACE("InstallationMonitorClient::sendUserId");
  sendProtocol(kChanUserId, 0, applicationId().c_str());
}

void InstallationMonitorClient::getClientDebugInfo(ClientDebugInfo* info) {
  VR_TRACE("InstallationMonitorClient::getClientDebugInfo");
  info->sysId = appState().currentProductId;
  info->userId = applicationId();
  // The trace stack can be empty, and the traceback is then an empty string.
  const TraceFrame* top = threadDiag().top;
  info->tb = top != nullptr ? top->getTracebackPath(1, 5) : std::string();
  info->text4.clear();
  info->number5 = 0;
  // A hash of the thread id cut to 32 bits: it helps to tell threads apart but is not the system's
  // thread number.
  info->thread = static_cast<int32_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
  info->time = static_cast<int32_t>(std::time(nullptr));
}

void InstallationMonitorClient::downloadNetSharedTable() {
  VR_TRACE("InstallationMonitorClient::downloadNetSharedTable");
  const int32_t ch = channels_[kProcNetSharedTableDownload].load();
  if (ch < 0) return;
  sendOnChannel(static_cast<uint32_t>(ch), new ChannelLongObj(0));
  std::unique_ptr<VrObject> reply(awaitReply(kProcNetSharedTableDownload, 5, true));
  if (!reply) return;
  if (!reply->IsKindOf(VR_RUNTIME_CLASS(NetSharedTable))) {
    report(2005, 0, "downloadNetSharedTable: the reply is not a NetSharedTable");
    return;
  }
  const auto* rows = static_cast<NetSharedTable*>(reply.get());
  // The lock is taken only after the reply is here, so table users are not held up during a wait
  // of up to a minute. Rows are copied because the reply frees its own when it goes.
  std::lock_guard<NetSharedTable> lock(table_);
  for (size_t i = 0; i < rows->size(); ++i) table_.insertRow(new NetSharedTableRow(rows->row(i)));
}

// Uses a channel opened for this one broadcast and closed again at the end. The message names
// kLockoutChannel, the channel on which NotifyLockoutMessageBee listens in a receiving program.
void InstallationMonitorClient::notifyLockout(const std::string& taskName) {
  VR_TRACE("InstallationMonitorClient::notifyLockout");
  const int32_t ch = openChannel(new BroadcastProc);
  const std::string text = fmt(
      "%s has initiated a lockout while trying to start %s.\n\nPlease finish your current task and "
      "exit the software.",
      applicationId().c_str(), taskName.c_str());
  auto* msg = new SimpleBroadcastMsg(applicationId(), text);
  sendOnChannel(static_cast<uint32_t>(ch),
                new BeginBroadcastObjectMsg(static_cast<int32_t>(kLockoutChannel), false, true,
                                            new BroadcastFilter, msg));
  if (ch >= 0) closeChannel(static_cast<uint32_t>(ch));
}

void InstallationMonitorClient::beginTransaction() {
  VR_TRACE("InstallationMonitorClient::beginTransaction");
  // Without a director connection there is nobody to ask.
  if (!isConnected()) return;
  const int32_t ch = channels_[kProcTPMonitor].load();
  // transactionId_ is -1 when nothing is asked for, 0 while a request waits for its answer, and
  // the director's id once granted. Only -1 allows a new request.
  if (ch < 0 || transactionId_ != -1) {
    report(2005, 0, ch < 0 ? "beginTransaction: no transaction channel"
                           : "beginTransaction: a transaction is already asked for");
    return;
  }
  transactionId_ = 0;
  ClientDebugInfo info;
  getClientDebugInfo(&info);
  sendOnChannel(static_cast<uint32_t>(ch), new TPReqMsg(info));
  sendFiller(1500);
}

// Polls once without waiting. It answers 1 when granted or when there is no director, 2 while the
// request is still open, 0 when it was refused, failed or never made, and otherwise the code of
// the acknowledgement. For example, beginTransaction sets 0, an empty queue gives 2, and an
// acknowledgement with m_rc 1 and tranId 7 stores 7 and gives 1; endTransaction then sends 7 and
// goes back to -1.
int InstallationMonitorClient::checkTransactionAck() {
  VR_TRACE("InstallationMonitorClient::checkTransactionAck");
  if (!isConnected()) return 1;
  const int32_t ch = channels_[kProcTPMonitor].load();
  if (ch < 0) {
    report(2005, 0, "checkTransactionAck: no transaction channel");
    return 0;
  }
  if (transactionId_ == -1) return 0;
  std::unique_ptr<VrObject> o(getMsg(static_cast<uint32_t>(ch)));
  if (!o) {
    // With an id already granted, an empty queue answers 0, so a caller must stop polling at the
    // first 1.
    if (transactionId_ != 0) return 0;
    // A request the director can no longer answer is not waited on.
    if (connectionClosed()) {
      transactionId_ = -1;
      const std::string reason = connectionFault();
      report(5203, 0, "No answer on TPMonitorProc: the connection to the director closed" +
                          (reason.empty() ? std::string() : ": " + reason));
      return 0;
    }
    return 2;
  }
  if (!o->IsKindOf(VR_RUNTIME_CLASS(TPAckMsg))) {
    report(2005, 0, "checkTransactionAck: the reply is not a TPAckMsg");
    return 0;
  }
  const auto* ack = static_cast<TPAckMsg*>(o.get());
  // Codes other than 0 and 1 leave the state alone, so a pending request stays pending and can be
  // polled again.
  if (ack->m_rc == 0) transactionId_ = -1;
  if (ack->m_rc == 1) transactionId_ = ack->tranId;
  return ack->m_rc;
}

void InstallationMonitorClient::endTransaction() {
  VR_TRACE("InstallationMonitorClient::endTransaction");
  if (!isConnected()) return;
  const int32_t ch = channels_[kProcTPMonitor].load();
  if (ch < 0) {
    report(2005, 0, "endTransaction: no transaction channel");
    return;
  }
  // Only a granted id is reported as ended; at -1 or 0 nothing is sent and the state stays as it
  // is.
  if (transactionId_ <= 0) return;
  ClientDebugInfo info;
  getClientDebugInfo(&info);
  sendOnChannel(static_cast<uint32_t>(ch), new TPEndMsg(transactionId_, info));
  sendFiller(1500);
  transactionId_ = -1;
}

bool InstallationMonitorClient::isBackupActive(int32_t value) {
  VR_TRACE("InstallationMonitorClient::isBackupActive");
  if (!isConnected()) return false;
  const int32_t ch = channels_[kProcGetLmProgress].load();
  // A missing channel on a live connection also counts as a running backup, the cautious answer.
  if (ch < 0) return true;
  sendOnChannel(static_cast<uint32_t>(ch), new ChannelLongObj(value));
  std::unique_ptr<VrObject> reply(awaitReply(kProcGetLmProgress, 50, false));
  // No answer: a backup that may be running counts as running, so nothing
  // it copies is removed.
  if (!reply) return true;
  // Only an LMProgressInactive object means "no backup"; a reply of any other class counts as
  // active.
  return !reply->IsKindOf(VR_RUNTIME_CLASS(LMProgressInactive));
}

void InstallationMonitorClient::ackBroadcast(int32_t broadcastId) {
  const int32_t ch = channels_[kProcBroadcastAck].load();
  // A bee may finish a broadcast after destroy has closed the channel; its acknowledgement is then
  // dropped silently.
  if (ch < 0) return;
  sendOnChannel(static_cast<uint32_t>(ch), new BroadcastAckMsg(broadcastId));
}

void InstallationMonitorClient::setLockoutSink(LockoutSink sink) {
  std::lock_guard<std::mutex> lock(sinkMu);
  lockoutSink() = std::move(sink);
}

// Runs the sink on the calling bee's thread with sinkMu held, so the sink must not call
// setLockoutSink or deliverLockout, which would lock the same mutex again. Without a sink the text
// is dropped.
void InstallationMonitorClient::deliverLockout(const std::string& text) {
  std::lock_guard<std::mutex> lock(sinkMu);
  if (lockoutSink()) lockoutSink()(text);
}

void InstallationMonitorClient::subscribe(const std::string& group, uint32_t beeId) {
  std::lock_guard<NetSharedTable> lock(table_);
  // One bee per group: a later subscription replaces the earlier one. The id must belong to the
  // subscribers_ hive, because forward sends there.
  subscriberMap_[group] = beeId;
}

void InstallationMonitorClient::forward(const NetSharedTableRow& row, int32_t kind) {
  // REQUIRES: the table's lock held.
  auto it = subscriberMap_.find(row.groupName);
  if (it == subscriberMap_.end() || !subscribers_) return;
  // Each message gets its own copy of the row, so the subscriber can read it after the table has
  // changed and the lock is gone.
  subscribers_->sendObj(it->second, std::make_unique<NetSharedTableChangeMsg>(
                                        new NetSharedTableRow(row), kind));
}

void InstallationMonitorClient::applySharedTableChange(const NetSharedTableChangeMsg& change) {
  if (change.row == nullptr) return;
  // Held over both the table change and the forwarding, so subscribers are sent changes in the
  // order in which the table took them.
  std::lock_guard<NetSharedTable> lock(table_);
  const NetSharedTableRow& row = *change.row;
  switch (change.action) {
    case NetSharedTableChangeMsg::ADD_ROW:
      table_.insertRow(new NetSharedTableRow(row));
      forward(row, NetSharedTableChangeMsg::ADD_ROW);
      break;
    case NetSharedTableChangeMsg::REMOVE_ROW: {
      // Built before the removal, because the value is looked up in the table and would be gone
      // afterwards.
      NetSharedTableRow removed(row.groupName, row.serialNo, table_.find(row.groupName, row.serialNo));
      table_.removeRow(row.groupName, row.serialNo);
      forward(removed, NetSharedTableChangeMsg::REMOVE_ROW);
      break;
    }
    case 2: {
      // Only the rows that go are forwarded as removals.
      std::vector<NetSharedTableRow> going;
      for (size_t i = 0; i < table_.size(); ++i)
        if (table_.row(i).serialNo == row.serialNo) going.push_back(table_.row(i));
      for (const NetSharedTableRow& r : going) forward(r, NetSharedTableChangeMsg::REMOVE_ROW);
      table_.removeBySerialNo(row.serialNo);
      break;
    }
    default:
      break;
  }
}

void InstallationMonitorClient::installTransactionMonitor() {
  // Start-up of the program's director side: every class a director may
  // send must be creatable by its name.
  registerChannelClasses();
  TransactionMonitor monitor;
  // The hooks fetch the client when they run, so installing them does not yet create it.
  monitor.beginTransaction = [] { instance().beginTransaction(); };
  monitor.checkTransactionAck = [] { return instance().checkTransactionAck(); };
  monitor.endTransaction = [] { instance().endTransaction(); };
  setTransactionMonitor(monitor);
}

// ---- ZLRClientUtil ---------------------------------------------------------------

ZLRClientUtil& ZLRClientUtil::instance() {
  // The argument builds the client before this object is complete. Statics are destroyed in
  // reverse order, so the destructor below can still call disconnect on a living client.
  static ZLRClientUtil util(InstallationMonitorClient::instance());
  return util;
}

ZLRClientUtil::ZLRClientUtil(InstallationMonitorClient& client) : client_(client) {}

ZLRClientUtil::~ZLRClientUtil() {
  if (connected_) disconnect(false);
}

void ZLRClientUtil::connect() {
  VR_TRACE("ZLRClientUtil::connect");
  // Without a server name or transaction monitoring, the null connector marks the program as
  // running alone, and no network set-up takes place.
  if (serverName().empty() || !transactionMonitoring()) {
    client_.create(nullptr);
    return;
  }
  connectToDirector();
}

// Once acquire has succeeded, each failing exit must give back the network use, and the connector
// first if there is one. On success both are kept until disconnect.
void ZLRClientUtil::connectToDirector() {
  VR_TRACE("ZLRClientUtil::connectToDirector");
  if (vrAccess(configFile_.c_str(), 0) != 0) {
    report(2060, 2, "");
    return;
  }
  {
    SeqAsciiFileObj cfg(configFile_, 256, 2048);
    // The first line is read past; the address is the first value of the second line.
    if (cfg.readLine()) cfg.getNextValue();
    if (cfg.readLine()) {
      const char* value = cfg.getNextValue();
      address_ = value != nullptr ? value : "";
    }
  }
  std::string ip;
  long port = 0;
  // A text without a colon is a port alone and the host stays empty. "alpha:4000" gives host alpha
  // and port 4000. Text without leading digits makes atol return 0, which the range test refuses.
  const size_t colon = address_.find(':');
  if (colon == std::string::npos) {
    port = std::atol(address_.c_str());
  } else {
    ip = address_.substr(0, colon);
    port = std::atol(address_.c_str() + colon + 1);
  }
  // A port no socket can have is never tried.
  if (port < 1 || port > 65535) {
    report(5204, 0, fmt("ip=%s:%ld, Service Name = %s", ip.c_str(), port, kServiceName));
    return;
  }
  if (!VrNetComUsers::acquire()) {
    report(5201, 0, "");
    return;
  }
  VrConnectionManager* manager = VrNetComUsers::manager();
  ConnectorAddress address;
  address.levels = 10;
  address.host = ip;
  // The range test above keeps this cast from wrapping; 65537 would otherwise become port 1.
  address.port = static_cast<uint16_t>(port);
  address.connectTimeoutMs = static_cast<int64_t>(connectLimitMs);
  VrConnector* conn = manager->createClientConnector(&address);
  if (conn == nullptr) {
    VrNetComUsers::release();
    report(5202, 0, fmt("ip=%s, port=%ld", ip.c_str(), port));
    return;
  }
  manager->connectToService(conn, kServiceName);
  // One deadline for the whole wait, however long the pumping takes.
  const uint64_t start = channelNowMs();
  int answer = 0;
  while (answer == 0) {
    // Keeps the user interface responsive, since this loop holds the calling thread until the
    // connection is decided.
    ui().pumpMessages();
    answer = conn->polledWaitForConnect();
    if (answer != 0) break;
    if (channelNowMs() - start >= connectLimitMs) break;
    client_.requestTiming().pause ? client_.requestTiming().pause(100)
                                  : std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (answer != 1) {
    // An answer still at 0 means the time ran out, reported as 5203; any other value but 1 is a
    // failed connection, reported as 5204.
    const bool timedOut = answer == 0;
    manager->releaseConnector(conn, timedOut ? "ZLRClientUtil::connect AKA 5203"
                                             : "ZLRClientUtil::connect AKA 5204");
    VrNetComUsers::release();
    report(timedOut ? 5203 : 5204, 0,
           fmt("ip=%s:%ld, Service Name = %s", ip.c_str(), port, kServiceName));
    return;
  }
  if (client_.create(conn) != 1) {
    // The endpoint did not take the connector: it is ours to release.
    manager->releaseConnector(conn, "ZLRClientUtil::connect: create failed");
    VrNetComUsers::release();
    return;
  }
  connected_ = true;
}

void ZLRClientUtil::sendUserId() {
  VR_TRACE("ZLRClientUtil::sendUserId");
  if (connected_) client_.sendUserId();
}

void ZLRClientUtil::disconnect(bool signOff) {
  VR_TRACE("ZLRClientUtil::disconnect");
  if (!connected_) return;
  // destroy still sends the closes over the network, so the network use is released only
  // afterwards.
  client_.destroy(signOff);
  VrNetComUsers::release();
  connected_ = false;
}

}  // namespace vr
