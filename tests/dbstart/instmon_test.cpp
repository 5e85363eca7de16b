// The installation-monitor client while it is not connected to a director.
#include <gtest/gtest.h>

#include "channel/vrinstmon.h"

namespace vr::test {
namespace {

TEST(DbStartInstallationMonitor, NotConnectedEveryTransactionIsGranted) {
  InstallationMonitorClient& client = InstallationMonitorClient::instance();
  EXPECT_EQ(&client, &InstallationMonitorClient::instance());
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.checkTransactionAck(), 1);
  // A begin without a director opens no request that could be refused or
  // left waiting, and an end closes nothing.
  client.beginTransaction();
  EXPECT_EQ(client.checkTransactionAck(), 1);
  client.beginTransaction();  // a second begin is no fault either
  EXPECT_EQ(client.checkTransactionAck(), 1);
  client.endTransaction();
  client.endTransaction();
  EXPECT_EQ(client.checkTransactionAck(), 1);
  EXPECT_FALSE(client.isConnected());
}

}  // namespace
}  // namespace vr::test
