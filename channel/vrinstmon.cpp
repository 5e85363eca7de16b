#include "channel/vrinstmon.h"

#include "channel/vrchanreg.h"
#include "core/vrtrace.h"
#include "data/vrcttrans.h"

namespace vr {

InstallationMonitorClient& InstallationMonitorClient::instance() {
  VR_TRACE("InstallationMonitorClient::instance");
  static InstallationMonitorClient client;
  return client;
}

void InstallationMonitorClient::beginTransaction() {
  VR_TRACE("InstallationMonitorClient::beginTransaction");
  // Without a director connection there is nobody to ask.
  if (!connected_) return;
}

int InstallationMonitorClient::checkTransactionAck() {
  VR_TRACE("InstallationMonitorClient::checkTransactionAck");
  if (!connected_) return 1;
  return 0;
}

void InstallationMonitorClient::endTransaction() {
  VR_TRACE("InstallationMonitorClient::endTransaction");
  if (!connected_) return;
}

bool InstallationMonitorClient::isBackupActive(int32_t value) {
  VR_TRACE("InstallationMonitorClient::isBackupActive");
  (void)value;
  if (!connected_) return false;
  // Connected but not asked: a backup that may be running counts as running,
  // so nothing it copies is removed.
  return true;
}

void InstallationMonitorClient::installTransactionMonitor() {
  // Start-up of the program's director side: every class a director may
  // send must be creatable by its name.
  registerChannelClasses();
  TransactionMonitor monitor;
  monitor.beginTransaction = [] { instance().beginTransaction(); };
  monitor.checkTransactionAck = [] { return instance().checkTransactionAck(); };
  monitor.endTransaction = [] { instance().endTransaction(); };
  setTransactionMonitor(monitor);
}

}  // namespace vr
