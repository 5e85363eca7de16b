// The end step's live-backup question against the stand-in director: the
// director's answer, and a director that stays silent, which counts as a
// running backup after the client's bounded wait. The question is asked on
// the calling thread, where the client's pauses and its report belong.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "channel/vrchanbase.h"
#include "channel/vrinstmon.h"
#include "channel/vrnetcom.h"
#include "core/vrappstate.h"
#include "support/director.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"
#include "ui/lists/sync/vrcatchuprun.h"

namespace vr::test {
namespace {

std::atomic<uint64_t> fakeNow{0};
uint64_t fakeClock() { return fakeNow.load(); }

// Polls pred for up to ms milliseconds; its last answer.
bool waitUntil(const std::function<bool()>& pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class LiveBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(dir_.port(), 0) << "vrdirector did not start";
    appState().currentUserId = "VRCONV15";
    appState().currentProductId = 20;
    mgr_.start();
    ConnectorAddress a;
    a.host = "127.0.0.1";
    a.port = dir_.port();
    a.connectTimeoutMs = 3000;
    VrConnector* c = mgr_.createClientConnector(&a);
    mgr_.connectToService(c, "InstMonChannelService_V0.1");
    ASSERT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == 1; }));
    client_ = std::make_unique<InstallationMonitorClient>();
    ASSERT_EQ(client_->create(c), 1);
    ASSERT_TRUE(client_->isConnected());
    // Every pause of the client is seen here: on which thread it ran.
    client_->requestTiming().pause = [this](uint32_t ms) {
      if (std::this_thread::get_id() != caller_) offThread_ = true;
      fakeNow += ms * 100;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  void TearDown() override {
    setChannelClock(nullptr);
    if (client_) client_->destroy(false);
    client_.reset();
    EXPECT_EQ(mgr_.stop(), 1);
  }

  TempRegistry registry_;
  ScriptedUi ui_;
  StandInDirector dir_;
  VrConnectionManager mgr_;
  std::unique_ptr<InstallationMonitorClient> client_;
  std::thread::id caller_ = std::this_thread::get_id();
  std::atomic<bool> offThread_{false};
};

TEST_F(LiveBackup, TheDirectorsStateDecidesOnTheCallingThread) {
  EXPECT_FALSE(liveBackupRunning(*client_));
  ASSERT_TRUE(dir_.command("backup LMProgressSaving"));
  EXPECT_TRUE(liveBackupRunning(*client_));
  ASSERT_TRUE(dir_.command("backup inactive"));
  EXPECT_FALSE(liveBackupRunning(*client_));
  EXPECT_FALSE(offThread_);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(LiveBackup, ASilentDirectorCountsAsARunningBackupReportedOnTheCallingThread) {
  ASSERT_TRUE(dir_.command("silence GetLmProgressProc"));
  fakeNow = 1000000;
  setChannelClock(&fakeClock);
  ui_.answerReport(5);  // IDIGNORE
  EXPECT_TRUE(liveBackupRunning(*client_));
  EXPECT_FALSE(offThread_);
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("5203"), std::string::npos);
  EXPECT_GE(fakeNow.load() - 1000000, 60000u);  // the client's whole bounded wait
}

}  // namespace
}  // namespace vr::test
