// The installation-monitor client and the task channel's request against the
// stand-in director: the set-up's conversation, the close order, the version
// check, transactions, the live-backup question, the shared table and the
// broadcasts, the bounded waits (on a fake clock) and the connection holder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channel/vrchanbase.h"
#include "channel/vrinstmon.h"
#include "channel/vrmonmsg.h"
#include "channel/vrnetcom.h"
#include "core/vrappstate.h"
#include "core/vrworkerbee.h"
#include "support/director.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"
#include "testpeer.h"

namespace vr::test {
namespace {

constexpr int kIgnore = 5;  // IDIGNORE: a report that lets the test go on

// A fake channel clock that only the test moves.
std::atomic<uint64_t> fakeNow{0};
uint64_t fakeClock() { return fakeNow.load(); }

class FakeClock {
 public:
  FakeClock() {
    fakeNow = 1000000;
    setChannelClock(&fakeClock);
  }
  ~FakeClock() { setChannelClock(nullptr); }
  uint64_t seconds() const { return (fakeNow.load() - 1000000) / 1000; }
};

// The director's lines with code c (rx), in order: "channel=<n> class=<name>".
std::vector<std::string> received(const std::string& seen, int code) {
  std::vector<std::string> out;
  std::istringstream in(seen);
  std::string line;
  const std::string key = " code=" + std::to_string(code) + " ";
  while (std::getline(in, line)) {
    if (line.rfind("rx ", 0) != 0 || line.find(key) == std::string::npos) continue;
    const size_t ch = line.find("channel=");
    const size_t seq = line.find(" seq=");
    out.push_back(line.substr(ch, seq - ch));
  }
  return out;
}

class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(dir_.port(), 0) << "vrdirector did not start";
    appState().currentUserId = "VRCONV15";
    appState().currentProductId = 20;
    mgr_.start();
  }
  void TearDown() override {
    if (client_) client_->destroy(false);
    client_.reset();
    EXPECT_EQ(mgr_.stop(), 1);
  }
  VrConnector* connect() {
    ConnectorAddress a;
    a.host = "127.0.0.1";
    a.port = dir_.port();
    a.connectTimeoutMs = 3000;
    VrConnector* c = mgr_.createClientConnector(&a);
    mgr_.connectToService(c, "InstMonChannelService_V0.1");
    EXPECT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == 1; }));
    return c;
  }
  // A client set up against the director; false when create failed.
  bool attach() {
    client_ = std::make_unique<InstallationMonitorClient>();
    return client_->create(connect()) == 1;
  }
  // Waits for the director's line containing text.
  bool director(const std::string& text) { return !dir_.waitLine(text).empty(); }

  TempRegistry registry_;
  ScriptedUi ui_;
  StandInDirector dir_;
  VrConnectionManager mgr_;
  std::unique_ptr<InstallationMonitorClient> client_;
};

TEST_F(Monitor, SetUpOpensEveryChannelInOrderAndDestroyClosesInCloseOrder) {
  ASSERT_TRUE(dir_.command("share add Docs 3 three"));
  ASSERT_TRUE(attach());
  EXPECT_TRUE(client_->isConnected());
  ASSERT_TRUE(director("class=ChannelLongObj"));  // the download request
  client_->destroy(true);
  ASSERT_TRUE(director("closed client=1"));
  const std::string seen = dir_.seen();

  const auto hello = received(seen, 6103);
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_EQ(hello[0], "channel=0 class=InstallationId");
  std::vector<std::string> expectedOpens;
  for (int p = 0; p < kProcCount; ++p)
    expectedOpens.push_back("channel=" + std::to_string(p) + " class=" + kProcClassNames[p]);
  for (const char* fixed : {"2000000001", "2000000004", "2000000002"})
    expectedOpens.push_back(std::string("channel=") + fixed + " class=NullProc");
  EXPECT_EQ(received(seen, 6100), expectedOpens);
  // The version request on channel 0, the download on channel 14.
  const auto objects = received(seen, 6102);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0], "channel=0 class=ChannelLongObj");
  EXPECT_EQ(objects[1], "channel=14 class=ChannelLongObj");
  EXPECT_EQ(received(seen, 6105).size(), 1u);
  std::vector<std::string> expectedCloses;
  for (InstMonProc p : kProcCloseOrder) expectedCloses.push_back("channel=" + std::to_string(p) + " class=-");
  EXPECT_EQ(received(seen, 6101), expectedCloses);
  // The downloaded row is in the client's table.
  EXPECT_EQ(client_->sharedTable().find("Docs", 3), "three");
  for (int p = 0; p < kProcCount; ++p) EXPECT_EQ(client_->channelId(static_cast<InstMonProc>(p)), -1);
  client_.reset();
}

TEST_F(Monitor, AnotherVersionIsReportedAndLeavesTheClientUnconnected) {
  ASSERT_TRUE(dir_.command("version 206"));
  ui_.answerReport(kIgnore);
  ASSERT_TRUE(attach());
  EXPECT_FALSE(client_->isConnected());
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("5206"), std::string::npos) << ui_.reports[0].errorNumber;
  EXPECT_NE(ui_.reports[0].message.find(
                "Version 206 was found for the VRX Director Service when version 207 was expected."),
            std::string::npos)
      << ui_.reports[0].message;
  // Unconnected: transactions are granted without asking.
  EXPECT_EQ(client_->checkTransactionAck(), 1);
  EXPECT_EQ(client_->channelId(kProcTPMonitor), 1);  // the channels stay open
}

int awaitAck(InstallationMonitorClient& c) {
  int r = 2;
  waitUntil([&] { return (r = c.checkTransactionAck()) != 2; }, 3000);
  return r;
}

TEST_F(Monitor, Transactions) {
  ASSERT_TRUE(attach());
  ASSERT_TRUE(client_->isConnected());
  // Nothing asked: 0.
  EXPECT_EQ(client_->checkTransactionAck(), 0);
  // Granted.
  client_->beginTransaction();
  EXPECT_EQ(awaitAck(*client_), 1);
  EXPECT_GT(client_->transactionId(), 0);
  EXPECT_EQ(client_->checkTransactionAck(), 0);  // again after the grant: nothing new
  const int32_t id = client_->transactionId();
  client_->endTransaction();
  EXPECT_TRUE(director("tp end client=1 id=" + std::to_string(id)));
  EXPECT_EQ(client_->transactionId(), -1);
  // Refused.
  ASSERT_TRUE(dir_.command("tp refuse"));
  client_->beginTransaction();
  EXPECT_EQ(awaitAck(*client_), 0);
  EXPECT_EQ(client_->transactionId(), -1);
  // Held: still waiting; an end while unanswered sends nothing.
  ASSERT_TRUE(dir_.command("tp hold"));
  client_->beginTransaction();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client_->checkTransactionAck(), 2);
  client_->endTransaction();
  EXPECT_EQ(client_->transactionId(), 0);
  ASSERT_TRUE(dir_.command("table"));  // a round trip: anything sent has arrived
  EXPECT_EQ(dir_.seen().find("tp end client=1 id=0"), std::string::npos);
  EXPECT_EQ(received(dir_.seen(), 6102).size(), 2u + 3u + 1u);  // version, download, 3 requests, 1 end
}

TEST_F(Monitor, LiveBackupState) {
  ASSERT_TRUE(attach());
  EXPECT_FALSE(client_->isBackupActive(7));
  ASSERT_TRUE(dir_.command("backup LMProgressSaving"));
  EXPECT_TRUE(client_->isBackupActive(7));
  ASSERT_TRUE(dir_.command("backup inactive"));
  EXPECT_FALSE(client_->isBackupActive(0));
  InstallationMonitorClient unconnected;
  EXPECT_FALSE(unconnected.isBackupActive(0));
}

// A bee that keeps what the client forwards to it.
class Subscriber : public VrWorkerBeeMT {
 public:
  void run() override {
    for (;;) {
      waitForObjEx(kBeeWaitInfinite);
      std::unique_ptr<VrObject> o = getObj();
      if (!o) {
        if (isAborted()) break;
        continue;
      }
      auto* m = static_cast<NetSharedTableChangeMsg*>(o.get());
      std::lock_guard<std::mutex> l(mu);
      got.push_back(std::to_string(m->action) + ":" + m->row->groupName + ":" +
                    std::to_string(m->row->serialNo) + ":" + m->row->dataStr);
    }
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> l(mu);
    return got;
  }
  std::mutex mu;
  std::vector<std::string> got;
};

TEST_F(Monitor, SharedTableChangesAreAppliedForwardedAndAcknowledged) {
  ASSERT_TRUE(dir_.command("share add Docs 1 one"));
  ASSERT_TRUE(dir_.command("share add Docs 2 two"));
  ASSERT_TRUE(dir_.command("share add Mail 2 mail-two"));
  ASSERT_TRUE(attach());
  auto* sub = new Subscriber;
  const uint32_t beeId = client_->subscriberHive()->addBee(sub);
  client_->subscribe("Docs", beeId);
  client_->subscribe("Mail", beeId);

  ASSERT_TRUE(dir_.command("share add Docs 4 four"));
  EXPECT_TRUE(director("broadcast ack client=1 id=1"));
  // Removal of a row held: forwarded with the data text the client held;
  // of a row not held: with an empty data text.
  ASSERT_TRUE(dir_.command("share remove Docs 1"));
  EXPECT_TRUE(director("broadcast ack client=1 id=2"));
  ASSERT_TRUE(dir_.command("share remove Docs 99"));
  EXPECT_TRUE(director("broadcast ack client=1 id=3"));
  // Kind 2: only the rows of that serial number go, and only they are
  // forwarded as removals.
  ASSERT_TRUE(dir_.command("share clear 2"));
  EXPECT_TRUE(director("broadcast ack client=1 id=4"));
  const std::vector<std::string> expected = {"0:Docs:4:four",     "1:Docs:1:one", "1:Docs:99:",
                                             "1:Docs:2:two",      "1:Mail:2:mail-two"};
  ASSERT_TRUE(waitUntil([&] { return sub->taken().size() >= expected.size(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sub->taken(), expected);
  NetSharedTable& t = client_->sharedTable();
  std::lock_guard<NetSharedTable> lock(t);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.row(0).toString().find("Docs"), t.row(0).toString().find("Docs"));
  EXPECT_EQ(t.find("Docs", 4), "four");
}

TEST_F(Monitor, LockoutNoticesReachTheSinkOrAreDiscardedAndAlwaysAcknowledged) {
  ASSERT_TRUE(attach());
  // Without a sink: acknowledged all the same.
  InstallationMonitorClient::setLockoutSink(nullptr);
  ASSERT_TRUE(dir_.command("lockout first notice"));
  EXPECT_TRUE(director("broadcast ack client=1 id=1"));
  std::mutex mu;
  std::vector<std::string> shown;
  InstallationMonitorClient::setLockoutSink([&](const std::string& text) {
    std::lock_guard<std::mutex> l(mu);
    shown.push_back(text);
  });
  // Our own notice goes round through the director to every client.
  client_->notifyLockout("Version 15 Conversion");
  EXPECT_TRUE(director("broadcast ack client=1 id=2"));
  InstallationMonitorClient::setLockoutSink(nullptr);
  std::lock_guard<std::mutex> l(mu);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            "VRCONV15 has initiated a lockout while trying to start Version 15 Conversion.\n\n"
            "Please finish your current task and exit the software.");
  // Plain texts are acknowledged by their bee.
  ASSERT_TRUE(dir_.command("text hello"));
  EXPECT_TRUE(director("broadcast ack client=1 id=3"));
}

// ---- the task channel's request

TEST_F(Monitor, RequestNotConnectedSendsNothing) {
  InstallationMonitorClient unconnected;
  auto* cmd = new TaskCmd;
  const int32_t id = cmd->messageId;
  std::unique_ptr<TaskCmdAck> ack(unconnected.request(cmd));
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->GetRuntimeClass(), VR_RUNTIME_CLASS(NullTaskCmdAck));
  EXPECT_EQ(ack->messageId, id);
}

TEST_F(Monitor, RequestTakesOnlyItsOwnAcknowledgement) {
  ASSERT_TRUE(attach());
  ASSERT_TRUE(dir_.command("reply TaskTrackProc TaskCmdAck"));
  // An acknowledgement of an earlier command waits on the channel.
  auto* older = new TaskCmd;
  const int32_t olderId = older->messageId;
  client_->sendOnChannel(static_cast<uint32_t>(client_->taskChannel()), older);
  ASSERT_TRUE(director("forced client=1 proc=TaskTrackProc"));
  auto* cmd = new TaskCmd;
  const int32_t id = cmd->messageId;
  std::unique_ptr<TaskCmdAck> ack(client_->request(cmd));
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->GetRuntimeClass(), VR_RUNTIME_CLASS(TaskCmdAck));
  EXPECT_EQ(ack->messageId, id);
  std::unique_ptr<VrObject> left(client_->getMsg(static_cast<uint32_t>(client_->taskChannel())));
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(static_cast<TaskCmdAck*>(left.get())->messageId, olderId);
  // Every command is followed by a filler.
  EXPECT_TRUE(director("type=1035"));
}

// The director answers and closes in one write: the answer that came
// before the close is the request's answer, not a closed-connection error.
TEST_F(Monitor, AnAnswerThatComesWithTheCloseIsStillTheAnswer) {
  ASSERT_TRUE(attach());
  ASSERT_TRUE(dir_.command("reply TaskTrackProc TaskCmdAck"));
  ASSERT_TRUE(dir_.command("closeafter TaskTrackProc"));
  ui_.answerReport(kIgnore);
  auto* cmd = new TaskCmd;
  const int32_t id = cmd->messageId;
  std::unique_ptr<TaskCmdAck> ack(client_->request(cmd));
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->GetRuntimeClass(), VR_RUNTIME_CLASS(TaskCmdAck));
  EXPECT_EQ(ack->messageId, id);
  EXPECT_TRUE(ui_.reports.empty()) << ui_.reports[0].message;
  EXPECT_TRUE(waitUntil([&] { return client_->connectionClosed(); }));
}

TEST_F(Monitor, SilentDirectorShowsTheBoxAtTenSecondsAndTimesOutAtSixty) {
  ASSERT_TRUE(attach());
  ASSERT_TRUE(dir_.command("silence TaskTrackProc"));
  FakeClock clock;
  uint64_t shownAt = 0;
  // The fake clock moves only in the pauses: they start at once.
  client_->requestTiming().busyPollMs = 0;
  client_->requestTiming().pause = [&](uint32_t ms) {
    if (ui_.waitShown && shownAt == 0) shownAt = clock.seconds();
    fakeNow += ms * 250;  // a quarter second per 1 ms pause
  };
  ui_.answerReport(kIgnore);
  auto* cmd = new TaskCmd;
  const int32_t id = cmd->messageId;
  std::unique_ptr<TaskCmdAck> ack(client_->request(cmd));
  EXPECT_EQ(shownAt, 10u);
  ASSERT_EQ(ui_.waitTexts.size(), 1u);
  EXPECT_EQ(ui_.waitTexts[0].find("is attempting to communicate with the task tracking system."),
            ui_.waitTexts[0].size() - 59);
  EXPECT_GE(clock.seconds(), 60u);
  EXPECT_LT(clock.seconds(), 62u);
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("5203"), std::string::npos);
  EXPECT_NE(ui_.reports[0].message.find("Task tracking timeout"), std::string::npos);
  EXPECT_EQ(ack->GetRuntimeClass(), VR_RUNTIME_CLASS(NullTaskCmdAck));
  EXPECT_EQ(ack->messageId, id);
  // Disconnected for the rest of the run: the next request sends nothing.
  EXPECT_FALSE(client_->isTaskConnected());
  std::unique_ptr<TaskCmdAck> next(client_->request(new TaskCmd));
  EXPECT_EQ(next->GetRuntimeClass(), VR_RUNTIME_CLASS(NullTaskCmdAck));
  EXPECT_EQ(ui_.reports.size(), 1u);
}

TEST_F(Monitor, ClosedConnectionEndsTheWaitAtOnceWithItsReason) {
  ASSERT_TRUE(attach());
  ASSERT_TRUE(dir_.command("silence TaskTrackProc"));
  ASSERT_TRUE(dir_.command("close"));
  ASSERT_TRUE(waitUntil([&] { return client_->connectionClosed(); }));
  EXPECT_TRUE(waitUntil([&] { return client_->connectionLostSignalled(); }));
  FakeClock clock;
  client_->requestTiming().busyPollMs = 0;
  client_->requestTiming().pause = [&](uint32_t ms) { fakeNow += ms; };
  ui_.answerReport(kIgnore);
  std::unique_ptr<TaskCmdAck> ack(client_->request(new TaskCmd));
  EXPECT_LT(clock.seconds(), 1u);  // no waiting for the time-out
  EXPECT_TRUE(ui_.waitTexts.empty());
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("5203"), std::string::npos);
  EXPECT_NE(ui_.reports[0].message.find("Task tracking timeout (the connection to the director closed"),
            std::string::npos)
      << ui_.reports[0].message;
  EXPECT_EQ(ack->GetRuntimeClass(), VR_RUNTIME_CLASS(NullTaskCmdAck));
}

TEST_F(Monitor, SilentVersionServiceIsReportedAfterSixtySecondsNamingIt) {
  ASSERT_TRUE(dir_.command("silence VersionInfoProc"));
  FakeClock clock;
  client_ = std::make_unique<InstallationMonitorClient>();
  client_->requestTiming().pause = [&](uint32_t ms) {
    // The later answers come in real time: each pause lets a little pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    fakeNow += ms * 20;
    // A wait without a limit would never end: stop the program instead.
    if (clock.seconds() > 600) {
      std::fprintf(stderr, "the version wait has no limit\n");
      std::abort();
    }
  };
  ui_.answerReport(kIgnore);
  ASSERT_EQ(client_->create(connect()), 1);
  EXPECT_FALSE(client_->isConnected());
  ASSERT_GE(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("5203"), std::string::npos);
  EXPECT_NE(ui_.reports[0].message.find("VersionInfoProc"), std::string::npos) << ui_.reports[0].message;
  EXPECT_GE(clock.seconds(), 60u);
  EXPECT_LT(clock.seconds(), 70u);
}

// ---- the connection holder

class Holder : public Monitor {
 protected:
  void SetUp() override {
    Monitor::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    Monitor::TearDown();
  }
  void config(const std::string& director) {
    std::ofstream("vrsrvr.cfg") << "SERVER1\r\n" << director << "\r\n";
  }
  TempDir folder_;
  std::filesystem::path previous_;
};

TEST_F(Holder, ConnectsSignsOnAndOff) {
  config("127.0.0.1:" + std::to_string(dir_.port()));
  InstallationMonitorClient client;
  {
    ZLRClientUtil util(client);
    util.connectToDirector();
    EXPECT_TRUE(util.isConnected());
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(util.directorAddress(), "127.0.0.1:" + std::to_string(dir_.port()));
    util.sendUserId();
    EXPECT_TRUE(director("code=6104 channel=0"));
    util.disconnect(true);
    EXPECT_FALSE(util.isConnected());
    EXPECT_TRUE(director("code=6105"));
  }
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(Holder, PortsNoSocketCanHaveAreNeverTried) {
  for (const char* address : {"127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:-5", "127.0.0.1:"}) {
    SCOPED_TRACE(address);
    config(address);
    ui_.reports.clear();
    ui_.answerReport(kIgnore);
    InstallationMonitorClient client;
    ZLRClientUtil util(client);
    util.connectToDirector();
    EXPECT_FALSE(util.isConnected());
    ASSERT_EQ(ui_.reports.size(), 1u);
    EXPECT_NE(ui_.reports[0].errorNumber.find("5204"), std::string::npos);
    EXPECT_EQ(VrNetComUsers::manager(), nullptr);  // the transport was never started
  }
  EXPECT_EQ(dir_.seen().find("accepted"), std::string::npos);
}

TEST_F(Holder, NoConfigurationFileIsReported) {
  InstallationMonitorClient client;
  ZLRClientUtil util(client);
  ui_.answerReport(kIgnore);
  util.connectToDirector();
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("2060"), std::string::npos);
  EXPECT_FALSE(util.isConnected());
}

// A client whose set-up fails after the connection was made.
class FailingClient : public InstallationMonitorClient {
 public:
  int create(VrConnector*) override { return 0; }
};

TEST_F(Holder, ConnectedOnlyWhenTheSetUpSucceeded) {
  config("127.0.0.1:" + std::to_string(dir_.port()));
  FailingClient client;
  ZLRClientUtil util(client);
  util.connectToDirector();
  EXPECT_FALSE(util.isConnected());
  // The connector and the transport were let go.
  EXPECT_EQ(VrNetComUsers::manager(), nullptr);
  EXPECT_TRUE(director("closed client=1"));
}

TEST_F(Holder, TheConnectWaitEndsAtSixtySecondsHoweverSlowEachPass) {
  config("127.0.0.1:" + std::to_string(dir_.port()));
  ASSERT_TRUE(dir_.command("silence handshake"));
  FakeClock clock;
  InstallationMonitorClient client;
  int passes = 0;
  client.requestTiming().pause = [&](uint32_t) {
    ++passes;
    fakeNow += 1000;  // each pass (pumping included) takes a second
  };
  ZLRClientUtil util(client);
  ui_.answerReport(kIgnore);
  util.connectToDirector();
  EXPECT_FALSE(util.isConnected());
  EXPECT_LE(passes, 61);
  EXPECT_LE(clock.seconds(), 61u);
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].errorNumber.find("5203"), std::string::npos);
  EXPECT_NE(ui_.reports[0].message.find("Service Name = InstMonChannelService_V0.1"), std::string::npos);
  EXPECT_EQ(VrNetComUsers::manager(), nullptr);
}

}  // namespace
}  // namespace vr::test
