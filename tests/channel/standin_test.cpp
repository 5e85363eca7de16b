// The client against the stand-in director: handshake variants, several
// clients, echoes of every class, hostile frames through "raw", the
// director's commands reaching the endpoint.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "channel/vrchannel.h"
#include "channel/vrchanreg.h"
#include "channel/vrmonmsg.h"
#include "channel/vrnetcom.h"
#include "channel/vrsvcproc.h"
#include "core/vrmainpost.h"
#include "support/director.h"
#include "testpeer.h"

namespace vr::test {
namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& b) {
  std::ostringstream o;
  // The width lasts for one insertion, so it is set again for each byte; int(v) is needed because
  // a uint8_t would print as a character. {0x0A, 0xFF} gives "0aff".
  for (uint8_t v : b) o << std::hex << std::setw(2) << std::setfill('0') << int(v);
  return o.str();
}

Bytes store(const VrObject* o) {
  Bytes b;
  VrArchive ar(VrArchive::store, b);
  ar.WriteObject(o);
  return b;
}

// Each test gets its own director and manager. dir_ is declared first so that it is destroyed
// last, after the manager.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(dir_.port(), 0) << "vrdirector did not start";
    mgr_.start();
  }
  void TearDown() override { EXPECT_EQ(mgr_.stop(), 1); }
  // Returns while the connection is still being made; callers poll polledWaitForConnect, which
  // gives 0 while pending, 1 once connected and -1 after a failure. The tests never delete the
  // connector: they release it or give it to an endpoint.
  VrConnector* connect() {
    ConnectorAddress a;
    a.host = "127.0.0.1";
    a.port = dir_.port();
    a.connectTimeoutMs = 3000;
    VrConnector* c = mgr_.createClientConnector(&a);
    mgr_.connectToService(c, "InstMonChannelService_V0.1");
    return c;
  }

  StandInDirector dir_;
  VrConnectionManager mgr_;
};

// Each command is given before the connect it is meant for, so one director serves three clients
// with different outcomes: a good reply, the wrong code 12, and no reply.
TEST_F(StandIn, HandshakeVariants) {
  VrConnector* ok = connect();
  EXPECT_TRUE(waitUntil([&] { return ok->polledWaitForConnect() == 1; }));
  EXPECT_FALSE(dir_.waitLine("rx client=1 type=1026 code=10").empty());
  ASSERT_TRUE(dir_.command("handshake 12"));
  VrConnector* wrong = connect();
  EXPECT_TRUE(waitUntil([&] { return wrong->state() == kConnClosed; }));
  EXPECT_NE(wrong->lastReason().find("Bad protocol reply"), std::string::npos);
  ASSERT_TRUE(dir_.command("silence handshake"));
  VrConnector* silent = connect();
  // Waiting for the accept first makes the 200 ms measure a missing reply, not a slow connect.
  EXPECT_FALSE(dir_.waitLine("accepted client=3").empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(silent->polledWaitForConnect(), 0);
  EXPECT_EQ(ok->polledWaitForConnect(), 1);  // several clients at once
  for (VrConnector* c : {ok, wrong, silent}) mgr_.releaseConnector(c, "test end");
  EXPECT_TRUE(waitUntil([&] { return silent->state() == kConnClosed; }));
}

TEST_F(StandIn, TestingProcEchoesEveryClassByteEqual) {
  VrConnector* c = connect();
  ASSERT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == 1; }));
  ChannelClientEndpoint ep;
  ASSERT_EQ(ep.create(c), 1);
  const int32_t ch = ep.openChannel(new TestingProc);
  ASSERT_EQ(ch, 0);
  for (const VrRuntimeClass* cls : registerChannelClasses()) {
    std::unique_ptr<VrObject> o(cls->CreateObject());
    // The bytes are taken before the send, because release() gives the object away and it must not
    // be read afterwards.
    const Bytes sent = store(o.get());
    ep.sendOnChannel(static_cast<uint32_t>(ch), o.release());
    VrObject* back = nullptr;
    // getMsg gives null while nothing has arrived. The predicate stores the first object it gets
    // and ends the wait, so no second one is taken and lost.
    ASSERT_TRUE(waitUntil([&] { return (back = ep.getMsg(static_cast<uint32_t>(ch))) != nullptr; }))
        << cls->className;
    std::unique_ptr<VrObject> owned(back);
    // The class descriptors are compared by address, so an equal class name alone would not pass.
    EXPECT_EQ(back->GetRuntimeClass(), cls);
    EXPECT_EQ(store(back), sent) << cls->className;
  }
  EXPECT_FALSE(dir_.waitLine("tx client=1 type=1026 code=6102 channel=0 class=InstallationId").empty());
  ep.stopRun();
}

TEST_F(StandIn, DelayedAndSilencedProcs) {
  VrConnector* c = connect();
  ASSERT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == 1; }));
  ChannelClientEndpoint ep;
  ASSERT_EQ(ep.create(c), 1);
  ASSERT_TRUE(dir_.command("delay TestingProc 300"));
  const uint32_t ch = static_cast<uint32_t>(ep.openChannel(new TestingProc));
  ep.sendOnChannel(ch, new ChannelLongObj(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ep.getMsg(ch), nullptr);
  VrObject* back = nullptr;
  EXPECT_TRUE(waitUntil([&] { return (back = ep.getMsg(ch)) != nullptr; }));
  delete back;
  ASSERT_TRUE(dir_.command("silence TestingProc"));
  ep.sendOnChannel(ch, new ChannelLongObj(2));
  EXPECT_FALSE(dir_.waitLine("rx client=1 type=1026 code=6102 channel=0 class=ChannelLongObj").empty());
  // 400 ms is longer than the 300 ms delay set above, so an echo that was merely late would have
  // shown up.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ep.getMsg(ch), nullptr);
  ep.stopRun();
}

// Hostile frames from the director, one connection each: closed with the
// reason or the object dropped; the next connection works.
TEST_F(StandIn, HostileFramesThroughRaw) {
  // buildFrame writes the true body length; bytes 17 to 20, the header's little-endian length
  // field, are then overwritten. An announced 50 over a body of 3 leaves the client waiting for 47
  // more bytes.
  auto frame = [](uint32_t type, const Bytes& body, uint32_t announced) {
    Bytes f = buildFrame(0, type, body);
    f[17] = uint8_t(announced);
    f[18] = uint8_t(announced >> 8);
    f[19] = uint8_t(announced >> 16);
    f[20] = uint8_t(announced >> 24);
    return f;
  };
  // The frame and the protocol message for channel 0 are sound; the fault lies in the archive
  // block inside. That is why the object is dropped while the connection stays.
  auto chan = [](const Bytes& block) {
    ProtocolMsg m;
    m.finalise();
    m.setCode(6102);
    m.setNum(0, 0);
    m.setMem(0, block);
    return buildFrame(1, kMsgProtocol, m.serialize());
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;  // null: dropped, connection stays
    bool closeAfter;
    const char* closeCommand = "close";
  };
  // The parser wants 12 bytes of numbers and then a two-byte mask: 8 bytes end within the numbers,
  // 12 end before the mask, and 15 leave one byte where a four-byte length prefix is due. The cut
  // frames stop after 9 of the header's 21 bytes or 3 of 50 body bytes.
  const std::vector<Case> cases = {
      {"zero length", frame(1026, {}, 0), "is empty", false},
      {"huge length", frame(1026, {}, 0x7FFFFFFF), "above the limit", false},
      {"short body", frame(1026, Bytes(8, 0), 8), "ends in the value", false},
      {"mask past end", frame(1026, Bytes(12, 0), 12), "presence mask", false},
      {"prefix past end", frame(1026, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0x0F, 1}, 15),
       "length prefix", false},
      {"garbage archive", chan(Bytes{0xFF, 0xFF, 1, 0, 0xF0, 0x00, 'x'}), nullptr, false},
      {"unknown class", chan(Bytes{0xFF, 0xFF, 1, 0, 3, 0, 'Z', 'z', 'z'}), nullptr, false},
      {"close mid-header", Bytes(9, 1), "inside a frame", true},
      {"close mid-body", frame(1034, Bytes(3, 0), 50), "inside a frame", true},
      {"reset mid-body", frame(1034, Bytes(3, 0), 50), "inside a frame", true, "rst"},
  };
  for (const Case& k : cases) {
    VrConnector* c = connect();
    ASSERT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == 1; })) << k.name;
    ChannelClientEndpoint ep;
    ASSERT_EQ(ep.create(c), 1);
    ASSERT_EQ(ep.openChannel(new TestingProc), 0);
    // Everything the client sent is read before the director misbehaves:
    // a close with unread data would reset the connection under the
    // client's send instead.
    ASSERT_FALSE(dir_.waitLine("code=6100").empty()) << k.name;
    ASSERT_TRUE(dir_.command("raw " + hex(k.bytes))) << k.name;
    // Only the cut frames need the director to hang up. For a bad length or body the client has to
    // close by itself.
    if (k.closeAfter) {
      ASSERT_TRUE(dir_.command(k.closeCommand));
    }
    if (k.reason != nullptr) {
      EXPECT_TRUE(waitUntil([&] { return ep.connectionClosed(); })) << k.name;
      EXPECT_NE(ep.connectionFault().find(k.reason), std::string::npos) << k.name << ": " << ep.connectionFault();
    } else {
      // The bad object is dropped; the next one arrives on the same connection.
      ep.sendOnChannel(0, new ChannelLongObj(3));
      VrObject* back = nullptr;
      EXPECT_TRUE(waitUntil([&] { return (back = ep.getMsg(0)) != nullptr; })) << k.name;
      ASSERT_NE(back, nullptr);
      // The value tells the objects apart: had the bad one been queued, it would have come out
      // before this 3.
      EXPECT_EQ(static_cast<ChannelLongObj*>(back)->m_long, 3) << k.name;
      delete back;
      EXPECT_FALSE(ep.connectionClosed()) << k.name;
    }
    ep.stopRun();
    if (!k.closeAfter && k.reason == nullptr) {
      ASSERT_TRUE(dir_.command("close"));
    }
  }
  VrConnector* c = connect();
  EXPECT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == 1; }));
  mgr_.releaseConnector(c, "test end");
}

TEST_F(StandIn, SoDisconnectCloses) {
  VrConnector* c = connect();
  ASSERT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == 1; }));
  ChannelClientEndpoint ep;
  ASSERT_EQ(ep.create(c), 1);
  // No message is waiting here, so the close takes effect without a call of getMsg; with messages
  // queued it waits until the last is taken.
  ASSERT_TRUE(dir_.command("sodisconnect"));
  EXPECT_TRUE(waitUntil([&] { return ep.connectionClosed(); }));
  EXPECT_NE(ep.connectionFault().find("soDisconnectMsg Received"), std::string::npos);
  ep.stopRun();
}

// The stand-in's "send 7100" and "send 7101" end the client process by
// its main thread: 666 and 2.
void standInCommandChild(const char* cmd) {
  StandInDirector dir;
  // Each exit code from 10 to 14 names the step that failed, and none equals the expected 154 or
  // 2. _Exit skips the destructors, so no thread is waited for.
  if (dir.port() == 0) std::_Exit(10);
  VrConnectionManager mgr;
  mgr.start();
  ConnectorAddress a;
  a.host = "127.0.0.1";
  a.port = dir.port();
  VrConnector* c = mgr.createClientConnector(&a);
  mgr.connectToService(c, "InstMonChannelService_V0.1");
  if (!waitUntil([&] { return c->polledWaitForConnect() == 1; })) std::_Exit(11);
  ChannelClientEndpoint ep;
  ep.create(c);
  if (!dir.command(cmd)) std::_Exit(12);
  // The command does not end the process where it is received: it leaves one post for the main
  // thread, and running that post does. Exit code 14 means that the post returned.
  if (!waitUntil([&] { return pendingMainThreadPosts() == 1; })) std::_Exit(13);
  runMainThreadPosts();
  std::_Exit(14);
}

TEST(StandInCommandsDeathTest, SendTerminateAndTimeOut) {
  // The threadsafe style runs the test program anew for the child instead of going on from a fork,
  // which matters in a process that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status keeps the low eight bits: 666 is 0x29A, so 0x9A or 154 is seen.
  EXPECT_EXIT(standInCommandChild("send 7100"), ::testing::ExitedWithCode(666 & 0xFF), "");
  EXPECT_EXIT(standInCommandChild("send 7101"), ::testing::ExitedWithCode(2), "");
}

TEST(StandInClosedPort, ConnectFailsAtOnce) {
  TestPeer peer;
  // port() still gives the number after the listener is closed; loopback refuses a connect to it,
  // so the failure does not depend on a timeout.
  peer.stopListening();
  VrConnectionManager mgr;
  mgr.start();
  ConnectorAddress a;
  a.host = "localhost";
  a.port = peer.port();
  VrConnector* c = mgr.createClientConnector(&a);
  mgr.connectToService(c, "x");
  EXPECT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == -1; }, 3000));
  mgr.releaseConnector(c, "test end");
  EXPECT_EQ(mgr.stop(), 1);
}

}  // namespace
}  // namespace vr::test
