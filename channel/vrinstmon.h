// The installation-monitor client: the process's one client of the director
// service, which grants database transactions when the server configuration
// names a director. Until the client is connected to the director (the
// connection is made by the director channel, not present yet), every
// request answers as if the director had granted it: beginTransaction and
// endTransaction do nothing and checkTransactionAck answers 1.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace vr {

class InstallationMonitorClient {
 public:
  // The process-wide client.
  static InstallationMonitorClient& instance();

  InstallationMonitorClient(const InstallationMonitorClient&) = delete;
  InstallationMonitorClient& operator=(const InstallationMonitorClient&) = delete;

  // True while attached to a director of the expected version.
  bool isConnected() const { return connected_; }

  // Asks the director for leave to run a database transaction.
  void beginTransaction();
  // 1 granted (or not connected), 2 still waiting, 0 refused or no request.
  int checkTransactionAck();
  // Tells the director that the granted transaction ended.
  void endTransaction();

  // Whether the director runs a live backup (value is passed on to the
  // director). Not connected: false, no live backup is known to run.
  bool isBackupActive(int32_t value = 0);

  // Makes the database layer's transactions ask this client for leave and
  // registers the channel's classes (called once at start-up).
  static void installTransactionMonitor();

 private:
  InstallationMonitorClient() = default;

  bool connected_ = false;
};

}  // namespace vr
