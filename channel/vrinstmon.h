// The installation-monitor client: the process's one client of the director
// service ("InstMonChannelService_V0.1"), which runs the installation's task
// tracking, grants database transactions, knows whether a live backup runs
// and carries broadcasts between the programs of the installation.
//
// ZLRClientUtil holds the connection: connect (when "vrsrvr.cfg" names both
// a database server and a director), sendUserId, disconnect. The client
// opens one channel per director service, checks the director's version
// (207), runs three receiver bees (plain-text broadcasts, lock-out notices,
// shared-table changes) and answers the requests of the rest of the
// program. Unconnected, every request answers as without a director:
// transactions are granted, no live backup runs, nothing is sent.
//
// Every wait for a director's answer is bounded (60 s on the channel's
// clock, vrchanbase.h); a director that stays silent is reported as error
// 5203 naming the service, never waited on for ever. There is no reconnect:
// a new connection would hold none of this program's registrations.
//
// Main thread, except the bees (their own threads) and the lock-out sink
// (called on the lock-out bee's thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "channel/vrchanbase.h"
#include "channel/vrmondata.h"
#include "channel/vrmonmsg.h"
#include "channel/vrtaskreq.h"

namespace vr {

class VersionInfo;
class VrBeeHive;

// The version of the director this program speaks with.
inline constexpr int32_t kDirectorVersion = 207;
// The fixed channels of the receiver bees.
inline constexpr uint32_t kSimpleTextChannel = 2000000001;
inline constexpr uint32_t kSharedTableChannel = 2000000002;
inline constexpr uint32_t kLockoutChannel = 2000000004;

// The service procs, in the order the channels are opened.
enum InstMonProc : int {
  kProcVersionInfo = 0, kProcTPMonitor, kProcCPMonitor, kProcRequestBackup, kProcBackupMonitor,
  kProcGetLmProgress, kProcReqAbortBackup, kProcDeleteBackup, kProcConfigUpdate,
  kProcLmConfigTransfer, kProcCtreeProtocolInfo, kProcTesting, kProcTaskTrack,
  kProcBroadcastAck, kProcNetSharedTableDownload, kProcCount
};
// The order destroy closes them in.
extern const InstMonProc kProcCloseOrder[kProcCount];
extern const char* const kProcClassNames[kProcCount];

class InstallationMonitorClient : public TaskTrackingChannelClient {
 public:
  // The process-wide client.
  static InstallationMonitorClient& instance();
  // A client of its own (tests); the program uses instance().
  InstallationMonitorClient();
  ~InstallationMonitorClient() override;

  // True while attached to a director of the expected version.
  bool isConnected() const { return isTaskConnected(); }

  void onConnectionLost() override;
  // No connector: unconnected, 1. Otherwise attaches (the endpoint's
  // create), says hello, checks the version, opens the channels, starts the
  // bees and downloads the shared table: 1, or the endpoint's failure.
  int create(VrConnector* conn) override;
  // Sign-off (when asked), every channel closed in close order, the bees and
  // the endpoint stopped.
  void destroy(bool signOff);

  bool checkVRDirectVersion();
  // The director's version object (the caller owns it), or null when it did
  // not answer in time (reported).
  VersionInfo* getVersion_vrdirect();
  void sendUserId();
  void getClientDebugInfo(ClientDebugInfo* info);
  void downloadNetSharedTable();
  void notifyLockout(const std::string& taskName);

  // Asks the director for leave to run a database transaction.
  void beginTransaction();
  // 1 granted (or not connected), 2 still waiting, 0 refused or no request.
  int checkTransactionAck();
  // Tells the director that the granted transaction ended.
  void endTransaction();

  // Whether the director runs a live backup (value is passed on to the
  // director). Not connected: false, no live backup is known to run.
  bool isBackupActive(int32_t value = 0);
  void ackBroadcast(int32_t broadcastId);

  // Makes the database layer's transactions ask this client for leave and
  // registers the channel's classes (called once at start-up).
  static void installTransactionMonitor();

  // Where the text of a lock-out notice goes (the program posts it to the
  // main thread and shows it there). Called on the lock-out bee's thread;
  // without a sink the notice is acknowledged and discarded.
  using LockoutSink = std::function<void(const std::string& text)>;
  static void setLockoutSink(LockoutSink sink);

  // The client's copy of the director's shared table (lock it around use).
  NetSharedTable& sharedTable() { return table_; }
  // Forwards the changes of group to beeId of the subscriber hive.
  void subscribe(const std::string& group, uint32_t beeId);
  VrBeeHive* subscriberHive() const { return subscribers_.get(); }

  int32_t transactionId() const { return transactionId_; }
  int32_t channelId(InstMonProc proc) const { return channels_[proc].load(); }
  // Has the lost-connection event been signalled.
  bool connectionLostSignalled() const { return lost_.isSet(); }

  // For the receiver bees (their threads).
  void applySharedTableChange(const NetSharedTableChangeMsg& change);
  static void deliverLockout(const std::string& text);

 private:
  // The next object of proc's channel, polling every pauseMs (only after
  // empty polls when onlyWhenEmpty), for at most the reply limit; null
  // after reporting 5203 naming the proc when nothing came or the
  // connection closed.
  VrObject* awaitReply(InstMonProc proc, uint32_t pauseMs, bool onlyWhenEmpty);
  void forward(const NetSharedTableRow& row, int32_t kind);
  void pause(uint32_t ms);

  int32_t transactionId_ = -1;
  std::atomic<int32_t> channels_[kProcCount];
  NetSharedTable table_;
  std::unique_ptr<VrBeeHive> subscribers_;
  std::map<std::string, uint32_t> subscriberMap_;  // guarded by the table's lock
  VrEvent lost_;
};

// The connection holder: reads the director's address and connects.
class ZLRClientUtil {
 public:
  static ZLRClientUtil& instance();
  explicit ZLRClientUtil(InstallationMonitorClient& client);
  // Runs disconnect without the sign-off while connected.
  ~ZLRClientUtil();
  ZLRClientUtil(const ZLRClientUtil&) = delete;
  ZLRClientUtil& operator=(const ZLRClientUtil&) = delete;

  // Connects when the database start-up found a server name and a director
  // line; otherwise leaves the client unconnected. Failures are reported
  // (2060, 5201-5204).
  void connect();
  // The connection itself: reads the director's address from the server
  // configuration file and connects (connect calls it when both lines are
  // there).
  void connectToDirector();
  void sendUserId();
  void disconnect(bool signOff);

  bool isConnected() const { return connected_; }
  const std::string& directorAddress() const { return address_; }
  // The longest the connect may take (channel clock).
  uint64_t connectLimitMs = 60000;

 private:
  InstallationMonitorClient& client_;
  bool connected_ = false;
  std::string configFile_ = "vrsrvr.cfg";
  std::string address_;
};

}  // namespace vr
