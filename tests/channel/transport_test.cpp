// The TCP transport against a scripted peer on loopback: handshake, queues
// and priorities, the orderly disconnect, hostile frames, the manager's
// grace period on a test clock, and the disconnect log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "channel/vrnetcom.h"
#include "core/vrenv.h"
#include "support/tempdir.h"
#include "testpeer.h"

namespace vr::test {
namespace {

using Bytes = std::vector<uint8_t>;

class Transport : public ::testing::Test {
 protected:
  void SetUp() override { mgr_.start(); }
  void TearDown() override { EXPECT_EQ(mgr_.stop(), 1); }

  // Has to return before the handshake is done: the test's own thread plays the peer next, so a
  // connect that waited for the reply would wait in vain.
  VrConnector* connect(uint16_t port) {
    ConnectorAddress a;
    a.host = "127.0.0.1";
    a.port = port;
    a.connectTimeoutMs = 3000;
    VrConnector* c = mgr_.createClientConnector(&a);
    mgr_.connectToService(c, "InstMonChannelService_V0.1");
    return c;
  }
  // Connects through a full handshake.
  VrConnector* connected(TestPeer& peer) {
    VrConnector* c = connect(peer.port());
    // The peer's part runs here, on the calling thread: accept, read the request, reply with 11.
    // EXPECT is used because an ASSERT cannot return from a function with a result; a failed step
    // still hands back the connector.
    EXPECT_TRUE(peer.handshake());
    EXPECT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == 1; }));
    return c;
  }

  VrConnectionManager mgr_;
};

TEST_F(Transport, HandshakeRequestIsExactAndReplyConnects) {
  TestPeer peer;
  VrConnector* c = connect(peer.port());
  ASSERT_TRUE(peer.accept());
  auto f = peer.readFrame();
  ASSERT_TRUE(f);
  // The header takes 21 bytes: the priority, twelve zeros, then the type and the length, both
  // little-endian.
  Bytes want = {0};
  want.resize(13, 0);
  // After type and length this loop also writes the body's first 12 bytes, and two mask bytes
  // follow. The length 92 is those 14 bytes, 12 values of 4 bytes and 30 bytes of text.
  for (uint32_t v : {1026u, 92u, 10u, 0u, 0u}) for (int i = 0; i < 4; ++i) want.push_back(uint8_t(v >> (8 * i)));
  want.push_back(0);
  want.push_back(0);
  // 27 is the service name's 26 characters and its terminator; each 1 is an empty string, a
  // terminator alone. These four terminators are the zeros appended after the name.
  for (uint32_t v : {uint32_t(getCurrentProductId()), 0u, 0u, 0u, 27u, 1u, 1u, 1u, 0u, 0u, 0u, 0u})
    for (int i = 0; i < 4; ++i) want.push_back(uint8_t(v >> (8 * i)));
  for (char ch : std::string("InstMonChannelService_V0.1")) want.push_back(uint8_t(ch));
  want.insert(want.end(), 4, 0);
  EXPECT_EQ(f->raw, want);
  EXPECT_EQ(c->polledWaitForConnect(), 0);
  peer.reply(11);
  EXPECT_TRUE(waitUntil([&] { return c->polledWaitForConnect() == 1; }));
  EXPECT_TRUE(c->connectedEvent().isSet());
  mgr_.releaseConnector(c, "test end");
  EXPECT_TRUE(peer.seesClose());
}

TEST_F(Transport, FailedConnectsEndClosed) {
  struct Case {
    const char* name;
    std::function<void(TestPeer&)> peerSide;
    const char* reason;  // null: no reason (socket connect failed)
  };
  const std::vector<Case> cases = {
      {"closed port", [](TestPeer& p) { p.stopListening(); }, nullptr},
      {"wrong reply code", [](TestPeer& p) { p.handshake(12); }, "Bad protocol reply"},
      {"request type as reply",
       [](TestPeer& p) {
         // The code is the right one, 11, but in a message of the request's type: the client has
         // to check both.
         p.accept();
         p.readFrame();
         ProtocolMsg m;
         m.finalise();
         m.setCode(11);
         p.writeFrame(0, kMsgProtocol, m.serialize());
       },
       "Bad protocol reply"},
      {"peer closes before replying",
       [](TestPeer& p) {
         // The close falls between two frames, so the reason is the receive thread's end and not a
         // frame cut short.
         p.accept();
         p.readFrame();
         p.closeClient();
       },
       "rxThread exited"},
  };
  for (const Case& k : cases) {
    TestPeer peer;
    std::thread server;
    // A closed port has to be closed before the client tries it. The other scripts wait in
    // accept() for the client, so run before the connect they would use up their time limit and
    // fail.
    if (std::string(k.name) == "closed port") k.peerSide(peer);
    VrConnector* c = connect(peer.port());
    if (std::string(k.name) != "closed port") k.peerSide(peer);
    EXPECT_TRUE(waitUntil([&] { return c->state() == kConnClosed; })) << k.name;
    EXPECT_EQ(c->polledWaitForConnect(), -1) << k.name;
    if (k.reason != nullptr) {
      EXPECT_NE(c->lastReason().find(k.reason), std::string::npos) << k.name << ": " << c->lastReason();
    }
    mgr_.releaseConnector(c, "test end");
  }
}

TEST_F(Transport, SilentServerStaysConnectingUntilReleased) {
  TestPeer peer;
  VrConnector* c = connect(peer.port());
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(peer.readFrame());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(c->polledWaitForConnect(), 0);
  // The release ends a connection stuck in the handshake, and its text becomes part of the reason.
  // The connector may still be read afterwards, since a closed one is kept for the grace period.
  mgr_.releaseConnector(c, "gave up");
  EXPECT_TRUE(waitUntil([&] { return c->state() == kConnClosed; }));
  EXPECT_NE(c->lastReason().find("Called from releaseConnector: gave up"), std::string::npos);
  EXPECT_TRUE(peer.seesClose());
}

TEST_F(Transport, ReceivedFramesByTypeAndPriority) {
  TestPeer peer;
  VrConnector* c = connected(peer);
  ProtocolMsg m;
  m.finalise();
  m.setCode(6102);
  m.setNum(0, 5);
  Bytes stream;
  auto add = [&](uint8_t prio, uint32_t type, const Bytes& body) {
    Bytes f = buildFrame(prio, type, body);
    stream.insert(stream.end(), f.begin(), f.end());
  };
  add(200, 4001, {7, 8, 9});               // unknown type, highest priority byte
  add(5, kMsgFiller, {'X', 0});            // dropped
  add(5, kMsgDropped, {1});                // dropped
  // 66562 is 65536 + 1026: the bits above the low 16 do not count when the message class is
  // chosen.
  add(9, 66562, m.serialize());            // low 16 bits: ProtocolMsg
  add(0, kMsgBlob, {1, 0, 0, 0, 0x42});    // served first
  peer.write(stream);
  // All three must be in before the first getMsg: the blob is sent last, so with an earlier call
  // the wrapper could come out first. The filler and the dropped frame never reach the queue.
  ASSERT_TRUE(waitUntil([&] { return c->receiveQueueCount() == 3; }));
  FieldMsg* a = c->getMsg();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getType(), kMsgBlob);
  EXPECT_EQ(a->getFieldData(0)[0], 0x42);
  FieldMsg* b = c->getMsg();
  ASSERT_NE(b, nullptr);
  // Priority 200 and 9 both land on level 9; FIFO within the level.
  ASSERT_EQ(b->getType(), kMsgWrapper);
  // An unknown type is not refused: its number and its unchanged body travel in a WrapperMsg, the
  // body as field 1.
  auto* w = static_cast<WrapperMsg*>(b);
  EXPECT_EQ(w->wrappedType(), 4001u);
  EXPECT_EQ(Bytes(w->getFieldData(1), w->getFieldData(1) + w->getFieldLength(1)), (Bytes{7, 8, 9}));
  FieldMsg* p = c->getMsg();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(VrConnector::isProtocolMatch(p, 6102));
  EXPECT_EQ(static_cast<ProtocolMsg*>(p)->getNum(0), 5);
  EXPECT_EQ(c->getMsg(), nullptr);
  mgr_.releaseConnector(c, "test end");
}

TEST_F(Transport, SoDisconnectWaitsForQueuedMessages) {
  TestPeer peer;
  VrConnector* c = connected(peer);
  Bytes stream;
  for (uint8_t v : {1, 2}) {
    Bytes f = buildFrame(1, kMsgBlob, {1, 0, 0, 0, v});
    stream.insert(stream.end(), f.begin(), f.end());
  }
  Bytes bye = buildFrame(1, kMsgSoDisconnect, {0, 0, 0, 0});
  stream.insert(stream.end(), bye.begin(), bye.end());
  peer.write(stream);
  // The handshake's reply, the two messages and the close are all received.
  ASSERT_TRUE(waitUntil([&] {
    // The queue count can reach 2 before the close arrives, so the total received is what shows
    // that the close is in as well.
    ConnectorInfo info;
    c->getConnectorInfo(&info);
    return info.rx.messages == 4;
  }));
  EXPECT_EQ(c->receiveQueueCount(), 2u);
  EXPECT_EQ(c->state(), kConnConnected);
  ASSERT_NE(c->getMsg(), nullptr);
  EXPECT_EQ(c->state(), kConnConnected);
  // Taking the last message does the closing within getMsg, so the state is checked next without a
  // wait.
  ASSERT_NE(c->getMsg(), nullptr);
  EXPECT_EQ(c->state(), kConnClosed);
  EXPECT_NE(c->lastReason().find("receive buffer not yet empty"), std::string::npos);
  EXPECT_TRUE(peer.seesClose());
  mgr_.releaseConnector(c, "test end");
}

// Hostile frames: each closes the connection with a reason naming the type
// and the fault; nothing is queued.
TEST_F(Transport, HostileFramesCloseWithReason) {
  auto header = [](uint32_t type, uint32_t len) {
    Bytes h(kFrameHeaderSize);
    encodeFrameHeader({0, type, len}, h.data());
    return h;
  };
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool closeAfter;
    const char* reason;
  };
  // A body of 13 zero bytes gets past the 12 bytes of numbers and leaves one of the mask's two; 6
  // bytes end within the numbers. The blob announces 9 data bytes and brings none. The headers
  // with a bad length come without a body, so they must be refused on the header alone.
  const std::vector<Case> cases = {
      {"length zero", header(1026, 0), false, "frame type 1026: body length 0 is empty"},
      {"length huge", header(4001, 0xFFFFFFF0u), false, "above the limit"},
      {"just above the cap", header(1034, kMaxFrameBody + 1), false, "above the limit"},
      {"request shorter than its fields", join(header(1026, 6), Bytes(6, 0)), false,
       "frame type 1026: ProtocolMsg: body of 6 bytes ends in the value"},
      {"mask past the end", join(header(1026, 13), Bytes(13, 0)), false, "presence mask"},
      {"prefix past the end", join(header(1027, 30), Bytes(30, 0)), false, "frame type 1027"},
      {"blob data past the end", join(header(1034, 4), Bytes{9, 0, 0, 0}), false, "data of field 0"},
      {"close mid-header", Bytes(7, 0), true, "inside a frame"},
      {"close mid-body", join(header(1034, 100), Bytes(10, 0)), true, "inside a frame"},
  };
  for (const Case& k : cases) {
    TestPeer peer;
    VrConnector* c = connected(peer);
    peer.write(k.bytes);
    // Only the cut frames need the peer's close. In the other cases the peer stays open, so it is
    // the client that ends the connection.
    if (k.closeAfter) peer.closeClient();
    EXPECT_TRUE(waitUntil([&] { return c->state() == kConnClosed; })) << k.name;
    EXPECT_NE(c->lastReason().find(k.reason), std::string::npos) << k.name << ": " << c->lastReason();
    EXPECT_EQ(c->receiveQueueCount(), 0u) << k.name;
    EXPECT_EQ(c->getMsg(), nullptr) << k.name;
    mgr_.releaseConnector(c, "test end");
  }
  // The next connection works.
  TestPeer peer;
  VrConnector* c = connected(peer);
  EXPECT_EQ(c->polledWaitForConnect(), 1);
  mgr_.releaseConnector(c, "test end");
}

// Nobody reads: once more than 64 MiB wait unread the connection closes.
TEST_F(Transport, UnreadBytesAboveTheLimitClose) {
  TestPeer peer;
  VrConnector* c = connected(peer);
  // The body is 64 bytes below the cap, and its first 4 bytes hold the length of the rest, hence
  // 68 below. Four such bodies stay 256 bytes short of four full ones; the fifth goes over the
  // limit.
  Bytes body(kMaxFrameBody - 64, 0);
  body[0] = uint8_t((kMaxFrameBody - 68) & 0xFF);
  const uint32_t len = kMaxFrameBody - 68;
  for (int i = 0; i < 4; ++i) body[i] = uint8_t(len >> (8 * i));
  const Bytes frame = buildFrame(1, kMsgBlob, body);
  for (int i = 0; i < 4; ++i) peer.write(frame);
  ASSERT_TRUE(waitUntil([&] { return c->receiveQueueCount() == 4; }, 10000));
  EXPECT_EQ(c->state(), kConnConnected);  // just below 64 MiB
  // The client may close while this frame is still being sent; write() simply returns when its
  // send fails.
  peer.write(frame);
  EXPECT_TRUE(waitUntil([&] { return c->state() == kConnClosed; }, 10000));
  EXPECT_NE(c->lastReason().find("more than 64 MiB"), std::string::npos) << c->lastReason();
  mgr_.releaseConnector(c, "test end");
}

// A peer that resets the connection while the receive thread still files
// what came before: a send fails at once, yet the reason recorded is the
// receive thread's, with the send's error beside it, whichever thread
// noticed first.
TEST_F(Transport, FailedSendLeavesTheReasonToTheReceiveThread) {
  TestPeer peer;
  VrConnector* c = connected(peer);
  // 64 frames of 32000 bytes, about 2 MB, give the receive thread work while the reset arrives and
  // the sends below are made.
  const Bytes filler = buildFrame(1, kMsgFiller, Bytes(32000, 'x'));
  for (int i = 0; i < 64; ++i) peer.write(filler);
  peer.resetClient();
  for (int i = 0; i < 4; ++i) c->sendProtocolMsg(1, 20, i, "after the reset");
  ASSERT_TRUE(waitUntil([&] { return c->closedEvent().isSet(); }));
  // The peer's reset may cut a frame short: that is said instead.
  const std::string reason = c->lastReason();
  // rfind with position 0 matches at the start alone, so the reason must begin with one of these
  // texts; the send's error may follow but not lead.
  EXPECT_TRUE(reason.rfind("Called because rxThread exited with code ", 0) == 0 ||
              reason.rfind("connection closed by the peer inside a frame", 0) == 0)
      << reason;
  mgr_.releaseConnector(c, "test end");
}

TEST_F(Transport, SendingNeverBlocksAndReachesThePeerInOrder) {
  ConnectorAddress a;
  a.host = "127.0.0.1";
  a.port = 1;
  VrConnector* idle = mgr_.createClientConnector(&a);  // never connected
  // Nothing takes messages from a connector that was never told to connect, so a send that waited
  // for a connection or for room would hang here.
  for (int i = 0; i < 100; ++i) idle->sendProtocolMsg(1, 6102, i, nullptr);
  EXPECT_EQ(idle->sendQueueCount(), 100u);
  mgr_.releaseConnector(idle, "test end");

  TestPeer peer;
  VrConnector* c = connected(peer);
  c->sendProtocolMsg(1, 6101, 3, nullptr);
  c->sendProtocolMsg(1, 6101, 4, nullptr);
  c->sendFillerMsg(1500);
  for (int expect : {3, 4}) {
    auto f = peer.readFrame();
    ASSERT_TRUE(f);
    ProtocolMsg m;
    m.finalise();
    ASSERT_TRUE(m.parse(f->body.data(), f->body.size(), nullptr));
    EXPECT_EQ(m.getNum(0), expect);
    // Messages 3 and 4 carry the numbers 1 and 2. The 100 sends on the other connector and the
    // handshake request have used none up, so each connection counts for itself.
    EXPECT_EQ(m.getSeq(), static_cast<uint32_t>(expect - 2));  // the counter starts at 1
    EXPECT_EQ(f->header.priority, 1);
  }
  auto filler = peer.readFrame();
  ASSERT_TRUE(filler);
  EXPECT_EQ(filler->header.type, kMsgFiller);
  // The message adds 5 bytes of its own to the 1500 asked for.
  EXPECT_EQ(filler->body.size(), 1505u);
  mgr_.releaseConnector(c, "test end");
}

TEST_F(Transport, RunDrySendsSoDisconnectOnceTheQueueIsEmpty) {
  TestPeer peer;
  VrConnector* c = connected(peer);
  c->sendProtocolMsg(1, 6105, 0, nullptr);
  VrService service;
  // The peer reads nothing more until runDry has returned, so runDry must not wait for the peer to
  // take the messages.
  EXPECT_EQ(service.runDry(c), 1);
  auto first = peer.readFrame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header.type, kMsgProtocol);
  auto bye = peer.readFrame();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->header.type, kMsgSoDisconnect);
  EXPECT_EQ(bye->body, Bytes(4, 0));
  mgr_.releaseConnector(c, "test end");
  // Not connected: nothing is sent and the answer is 0.
  ConnectorAddress a;
  a.host = "127.0.0.1";
  a.port = 1;
  VrConnector* idle = mgr_.createClientConnector(&a);
  EXPECT_EQ(service.runDry(idle), 0);
  EXPECT_EQ(idle->sendQueueCount(), 0u);
  mgr_.releaseConnector(idle, "test end");
}

TEST_F(Transport, ReleaseOnClosedConnectionOnlyDropsTheCount) {
  TestPeer peer;
  peer.stopListening();
  VrConnector* c = connect(peer.port());
  ASSERT_TRUE(waitUntil([&] { return c->state() == kConnClosed; }));
  const std::string before = c->lastReason();
  mgr_.releaseConnector(c, "late");
  EXPECT_EQ(c->refCount(), 0);
  EXPECT_EQ(c->lastReason(), before);
  // A release too many leaves the count at 0 instead of taking it below.
  mgr_.releaseConnector(c, "again");
  EXPECT_EQ(c->refCount(), 0);
}

// The manager's thread reads this clock while the test moves it, hence the atomic. It stands still
// unless a test adds to it.
std::atomic<uint64_t> g_fakeNow{1000000};
uint64_t fakeNow() { return g_fakeNow.load(); }

TEST(TransportManager, ClosedConnectionDeletedAfterGraceOnTheClock) {
  setChannelClock(&fakeNow);
  {
    // The inner block destroys the manager before the real clock is put back.
    VrConnectionManager mgr;
    mgr.start();
    TestPeer peer;
    peer.stopListening();
    ConnectorAddress a;
    a.host = "127.0.0.1";
    a.port = peer.port();
    VrConnector* c = mgr.createClientConnector(&a);
    mgr.connectToService(c, "x");
    ASSERT_TRUE(waitUntil([&] { return c->state() == kConnClosed; }));
    mgr.releaseConnector(c, "done");
    // The sleeps are real time, in which the manager's thread can come round; the grace period is
    // measured on the fake clock, which has not moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(mgr.hasConnector(c));  // within the grace period
    g_fakeNow += kClosedGraceMs;       // exactly 29 s: not yet
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(mgr.hasConnector(c));
    // At kClosedGraceMs exactly the connection is still kept; one tick more ends it. From here on
    // c may be deleted, so it is handed to hasConnector and no longer dereferenced.
    g_fakeNow += 1;
    EXPECT_TRUE(waitUntil([&] { return !mgr.hasConnector(c); }));
    // A closed connection still referenced stays; stop deletes an
    // unreferenced one at once.
    VrConnector* d = mgr.createClientConnector(&a);
    mgr.connectToService(d, "x");
    ASSERT_TRUE(waitUntil([&] { return d->state() == kConnClosed; }));
    mgr.releaseConnector(d, "done");
    // The clock has not moved since d was released, so the grace period cannot be what removes it.
    EXPECT_EQ(mgr.stop(), 1);
    EXPECT_EQ(mgr.getConnectorCount(), 0u);
  }
  setChannelClock(nullptr);
}

// A stop right after the start (before the manager thread's first step)
// still ends the manager thread.
TEST(TransportManager, StopRightAfterStart) {
  for (int i = 0; i < 3; ++i) {
    VrConnectionManager mgr;
    mgr.start();
    EXPECT_EQ(mgr.stop(), 1) << i;
  }
}

// Connections deleted just as their connect threads reached the peer: the
// delete waits for that thread, which then starts nothing more, and ends.
// Several threads at once, so that the connect threads are also
// interrupted at every point of their way.
TEST(TransportManager, ConnectionDeletedAsItsConnectSucceedsEnds) {
  constexpr int kThreads = 6;
  std::atomic<int> finished{0};
  std::vector<std::thread> deleting;
  VrConnectionManager mgr;
  for (int t = 0; t < kThreads; ++t) {
    deleting.emplace_back([&] {
      TestPeer peer;
      ConnectorAddress a;
      a.host = "127.0.0.1";
      a.port = peer.port();
      a.connectTimeoutMs = 3000;
      // The delete comes a little later each time, from at once to well
      // after the connect completed.
      for (int i = 0; i < 200; ++i) {
        // The loop owns this socket: it is made directly, not through createClientConnector, so
        // the delete below is the test's own and runs on this thread.
        auto* socket = new VrTcpSocket(&mgr, a);
        socket->startConnect("InstMonChannelService_V0.1");
        // The delay runs from 0 to 199 microseconds. The wait spins because a sleep can overrun by
        // more than these steps.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i);
        while (std::chrono::steady_clock::now() < until) {
        }
        delete socket;
        while (peer.accept(0)) peer.closeClient();  // the backlog kept short
      }
      ++finished;
    });
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The time limit comes before the joins, as a join on a stuck thread would never return.
  while (finished < kThreads && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (finished < kThreads) {
    // Threads that wait for each other for good: nothing else can end them.
    std::fprintf(stderr, "a deleted connection never ended: its threads wait for each other\n");
    std::fflush(stderr);
    // Returning is no way out either: destroying a std::thread that was not joined calls
    // std::terminate.
    std::_Exit(1);
  }
  for (std::thread& t : deleting) t.join();
}

TEST(TransportLog, DisconnectLogOnlyWhenItExists) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  // The log's name is relative, so the test works in a directory of its own; the old one is set
  // again at the end, before dir is destroyed.
  std::filesystem::current_path(dir.path());
  setenv("COMPUTERNAME", "HOSTX", 1);
  setenv("USERNAME", "userx", 1);
  // Without the file the line is dropped: the call neither creates the log nor keeps the text for
  // later.
  appendDisconnectLog("first");
  EXPECT_FALSE(std::filesystem::exists("adisconn.log"));
  { std::ofstream("adisconn.log"); }
  appendDisconnectLog("second");
  appendDisconnectLog("third");
  std::ifstream in("adisconn.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  EXPECT_EQ(s.rfind("CLIENT,HOSTX,userx,", 0), 0u) << s;
  // What stands between the user and the text is left open; the search shows that the second entry
  // ends with a carriage return and line feed and that the third follows directly.
  EXPECT_NE(s.find(",asyncDisconnect::second\r\nCLIENT,HOSTX,userx,"), std::string::npos) << s;
  EXPECT_TRUE(s.ends_with(",asyncDisconnect::third\r\n")) << s;
  EXPECT_EQ(s.find("first"), std::string::npos);
  unsetenv("COMPUTERNAME");
  unsetenv("USERNAME");
  std::filesystem::current_path(old);
}

TEST(TransportHelpers, HostNameToIP4) {
  EXPECT_EQ(hostNameToIP4("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(hostNameToIP4("not.an.address.really"), "not.an.address.really");  // three dots: kept
  EXPECT_EQ(hostNameToIP4("localhost"), "127.0.0.1");
  // A lookup that fails gives back the name itself.
  EXPECT_EQ(hostNameToIP4("no-such-host.invalid"), "no-such-host.invalid");
}

TEST(TransportQueues, StatisticsRing) {
  // There is room for three, so adding 40 pushes out 10. Index 0 is the newest: 0, 1 and 2 give
  // 40, 30 and 20, and 9 is cut to 2.
  TPQue q(3);
  for (uint64_t t : {10u, 20u, 30u, 40u}) q.addQue({t, double(t) * 2});
  EXPECT_EQ(q.count(), 3u);
  EXPECT_EQ(q.getNode(0).tick, 40u);
  EXPECT_EQ(q.getNode(2).tick, 20u);
  EXPECT_EQ(q.getNode(9).tick, 20u);  // limited to the oldest held
}

}  // namespace
}  // namespace vr::test
