// Channels over a connection to a scripted peer: opening, filing objects by
// channel, filters, worker bees, dropped objects, the director's commands.
#include <gtest/gtest.h>

#include <mutex>

#include "channel/vrchannel.h"
#include "channel/vrmonmsg.h"
#include "channel/vrnetcom.h"
#include "channel/vrsvcproc.h"
#include "core/vrmainpost.h"
#include "core/vrworkerbee.h"
#include "testpeer.h"

namespace vr::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes ownership of o and deletes it, so the caller must not touch the object afterwards.
// WriteObject puts a class header before the fields, so the result can serve directly as the
// object block of a channel message.
Bytes archived(VrObject* o) {
  Bytes b;
  {
    VrArchive ar(VrArchive::store, b);
    ar.WriteObject(o);
  }
  delete o;
  return b;
}

// Number 0 carries the channel and memory block 0 the archived object. An empty block is not set
// at all, which leaves the field absent rather than present with length zero; the director's
// commands below are sent that way.
Bytes channelFrame(int32_t code, int32_t channel, const Bytes& block) {
  ProtocolMsg m;
  m.finalise();
  m.setCode(code);
  m.setNum(0, channel);
  if (!block.empty()) m.setMem(0, block);
  return buildFrame(1, kMsgProtocol, m.serialize());
}

ChannelLongObj* longObj(int32_t v) { return new ChannelLongObj(v); }

// The sink holds a pointer to this object, so the destructor has to remove it before the members
// go. Lines can arrive from another thread while a test polls, so both sides lock and text()
// returns a copy.
class LogCapture {
 public:
  LogCapture() {
    setChannelLogSink([this](const std::string& l) {
      std::lock_guard<std::mutex> g(mu_);
      lines_ += l + "\n";
    });
  }
  ~LogCapture() { setChannelLogSink(nullptr); }
  std::string text() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::string lines_;
};

class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the transport runs before a connector is made, the scripted peer answers
    // the handshake, and the endpoint is created only once the connector reports 1, connected.
    mgr_.start();
    ConnectorAddress a;
    a.host = "127.0.0.1";
    a.port = peer_.port();
    conn_ = mgr_.createClientConnector(&a);
    mgr_.connectToService(conn_, "InstMonChannelService_V0.1");
    ASSERT_TRUE(peer_.handshake());
    ASSERT_TRUE(waitUntil([&] { return conn_->polledWaitForConnect() == 1; }));
    ASSERT_EQ(ep_.create(conn_), 1);
  }
  void TearDown() override {
    // The endpoint works on a connector made by the manager, so it is stopped first.
    ep_.stopRun();
    EXPECT_EQ(mgr_.stop(), 1);
  }
  // The next frame the peer reads, parsed as a ProtocolMsg.
  std::unique_ptr<ProtocolMsg> next(Bytes* body) {
    // The parsed message can refer to the bytes in *body instead of copying them. The body must
    // therefore outlive the message, and another call with the same body spoils the earlier one. A
    // missing frame and a failed parse both give null.
    auto f = peer_.readFrame();
    if (!f) return nullptr;
    *body = f->body;
    auto m = std::make_unique<ProtocolMsg>();
    m->finalise();
    if (!m->parse(body->data(), body->size(), nullptr)) return nullptr;
    return m;
  }

  TestPeer peer_;
  VrConnectionManager mgr_;
  VrConnector* conn_ = nullptr;
  ChannelClientEndpoint ep_;
};

TEST_F(Endpoint, OpenSendsTheProcClassAndNumbersCountFromZero) {
  EXPECT_EQ(ep_.openChannel(new TaskTrackProc), 0);
  EXPECT_EQ(ep_.openChannel(new NullProc), 1);
  // A number named by the caller comes back as given, however far it lies from the counted 0 and
  // 1.
  EXPECT_EQ(ep_.openChannel(2000000001u, new NullProc), 2000000001);
  ep_.sendOnChannel(1, longObj(5));
  ep_.closeChannel(1);
  Bytes body;
  auto m = next(&body);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->getCode(), kChanOpen);
  EXPECT_EQ(m->getNum(0), 0);
  // The class header is little-endian: FF FF announces a class new to this archive, 01 00 is its
  // schema, and 0D 00 is 13, the length of the name TaskTrackProc that follows.
  Bytes want = {0xFF, 0xFF, 0x01, 0x00, 0x0D, 0x00};
  for (char c : std::string("TaskTrackProc")) want.push_back(uint8_t(c));
  EXPECT_EQ(Bytes(m->getMemData(0), m->getMemData(0) + m->getMemLength(0)), want);
  m = next(&body);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->getNum(0), 1);
  m = next(&body);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->getNum(0), 2000000001);
  m = next(&body);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->getCode(), kChanObject);
  // getMem builds an object from the block and the caller owns it.
  std::unique_ptr<VrObject> o(m->getMem(0));
  ASSERT_TRUE(o && o->IsKindOf(ChannelLongObj::GetThisClass()));
  EXPECT_EQ(static_cast<ChannelLongObj*>(o.get())->m_long, 5);
  m = next(&body);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->getCode(), kChanClose);
  // The number has to be written out even on a close: an absent number 0 reads as its default 0,
  // which would name channel 0 instead of 1.
  EXPECT_FALSE(m->isAbsent(ProtocolMsg::kNum0));
}

TEST_F(Endpoint, ObjectsAreFiledByChannelAndFiltered) {
  LogCapture log;
  ASSERT_EQ(ep_.openChannel(new TaskTrackProc), 0);
  Bytes s;
  auto add = [&](const Bytes& f) { s.insert(s.end(), f.begin(), f.end()); };
  add(channelFrame(kChanObject, 7, archived(longObj(70))));  // not open: dropped
  add(channelFrame(kChanHello, 0, archived(longObj(1))));   // other code: ignored
  // The value 12 occurs twice so that the filter has more than one match: it must take one and
  // leave 11 and the other 12 queued in order.
  for (int v : {11, 12, 12}) add(channelFrame(kChanObject, 0, archived(longObj(v))));
  peer_.write(s);
  ASSERT_TRUE(waitUntil([&] { return ep_.queuedBytes() > 0 && conn_->receiveQueueCount() == 0; }));
  ASSERT_TRUE(waitUntil([&] { return log.text().find("channel 7") != std::string::npos; }));
  EXPECT_EQ(ep_.getMsg(7), nullptr);

  struct Id12 : ChannelMsgFilter {
    bool isMatch(const VrObject* o) override {
      // The cast is unchecked and relies on only ChannelLongObj objects being filed on this
      // channel.
      return static_cast<const ChannelLongObj*>(o)->m_long == 12;
    }
  } f;
  // An archived ChannelLongObj takes 24 bytes: 6 of header, 14 of class name and 4 of number.
  // Waiting for 3 * 24 = 72 makes sure both 12s are filed before the filter is tried.
  ASSERT_TRUE(waitUntil([&] { return ep_.queuedBytes() == 3 * 24u; }));
  std::unique_ptr<VrObject> a(ep_.getMsgFiltered(0, f));
  ASSERT_TRUE(a);
  EXPECT_EQ(static_cast<ChannelLongObj*>(a.get())->m_long, 12);
  std::unique_ptr<VrObject> b(ep_.getMsg(0));
  std::unique_ptr<VrObject> c(ep_.getMsg(0));
  ASSERT_TRUE(b && c);
  EXPECT_EQ(static_cast<ChannelLongObj*>(b.get())->m_long, 11);
  EXPECT_EQ(static_cast<ChannelLongObj*>(c.get())->m_long, 12);
  EXPECT_EQ(ep_.getMsg(0), nullptr);
  EXPECT_EQ(ep_.queuedBytes(), 0u);
}

// Objects that cannot be read are dropped with a line naming the cause;
// no text of a dropped object reaches the log.
TEST_F(Endpoint, UnreadableObjectsAreDroppedWithoutTheirTexts) {
  LogCapture log;
  ASSERT_EQ(ep_.openChannel(new NullProc), 0);
  auto* t = new ChannelTextObj;
  t->m_text = "MARKER-secret-42";
  Bytes good = archived(t);
  // The class header stays whole, so the class is recognised and the bytes run out only while its
  // fields are being read.
  Bytes truncated(good.begin(), good.end() - 3);
  Bytes unknown = {0xFF, 0xFF, 1, 0, 7, 0, 'N', 'o', 'C', 'l', 'a', 's', 's'};
  Bytes badSchema = good;
  // Byte 2 is the low byte of the schema, so schema 1 becomes 9 while the class name remains
  // valid.
  badSchema[2] = 9;
  auto* t2 = new ChannelTextObj;
  t2->m_text = "MARKER-secret-42";
  Bytes s;
  for (const Bytes& f : {channelFrame(kChanObject, 0, truncated), channelFrame(kChanObject, 0, unknown),
                         channelFrame(kChanObject, 0, badSchema), channelFrame(kChanObject, 5, archived(t2)),
                         channelFrame(kChanObject, 0, archived(longObj(3)))})
    s.insert(s.end(), f.begin(), f.end());
  peer_.write(s);
  // The frames are handled in the order written and only the last one can be filed, so queued
  // bytes mean that the four bad ones have already been dealt with.
  ASSERT_TRUE(waitUntil([&] { return ep_.queuedBytes() > 0; }));
  std::unique_ptr<VrObject> o(ep_.getMsg(0));
  ASSERT_TRUE(o);
  EXPECT_EQ(static_cast<ChannelLongObj*>(o.get())->m_long, 3);
  EXPECT_EQ(ep_.getMsg(0), nullptr);
  const std::string text = log.text();
  EXPECT_NE(text.find("ends"), std::string::npos) << text;
  EXPECT_NE(text.find("unknown class \"NoClass\""), std::string::npos) << text;
  EXPECT_NE(text.find("schema"), std::string::npos) << text;
  EXPECT_NE(text.find("ChannelTextObj dropped"), std::string::npos) << text;
  // MARKER stands at the start of the text, so even a partly read text, as in the truncated
  // object, would be noticed here.
  EXPECT_EQ(text.find("MARKER"), std::string::npos) << text;
  EXPECT_FALSE(ep_.connectionClosed());
}

// A VersionInfo whose first object field holds another one, `depth` deep,
// in the byte form the writer makes (every other field empty).
Bytes nestedVersionInfo(size_t depth) {
  // Depth must be at least 1, since the outermost header is written regardless. The 11 is the
  // length of the name VersionInfo.
  Bytes b = {0xFF, 0xFF, 0x01, 0x00, 11, 0x00};
  const std::string name = "VersionInfo";
  b.insert(b.end(), name.begin(), name.end());
  const Bytes dateAndNumber(8, 0);
  b.insert(b.end(), dateAndNumber.begin(), dateAndNumber.end());
  for (size_t i = 1; i < depth; ++i) {
    // An inner object names its class by the two-byte tag 0x8001, a reference back to the first
    // class in the archive, so each further level costs 2 + 8 bytes here instead of repeating the
    // name.
    b.push_back(0x01);
    b.push_back(0x80);
    b.insert(b.end(), dateAndNumber.begin(), dateAndNumber.end());
  }
  // The innermost first object, then for every level its three other
  // objects, four texts and four values.
  b.push_back(0);
  b.push_back(0);
  for (size_t i = 0; i < depth; ++i) {
    // Three absent objects take two zero bytes each; the next line adds one zero length byte for
    // each of four texts and four bytes for each of four values. All levels end alike, so closing
    // them from the inside out needs no bookkeeping. Depth 3 gives 25 + 2 * 10 + 2 + 3 * 26 = 125
    // bytes.
    b.insert(b.end(), 6, 0);
    b.insert(b.end(), 4 + 16, 0);
  }
  return b;
}

// One object on any channel, nested deep enough to exhaust a receiving
// thread's stack, is dropped like any other unreadable object; the
// connection and the objects after it carry on.
TEST_F(Endpoint, DeeplyNestedObjectsAreDroppedAndTheConnectionCarriesOn) {
  {
    auto* outer = new VersionInfo;
    outer->versionDate = 0;
    auto* inner = new VersionInfo;
    inner->versionDate = 0;
    auto* innermost = new VersionInfo;
    innermost->versionDate = 0;
    inner->versionObjects[0] = innermost;
    outer->versionObjects[0] = inner;
    // The handmade bytes are first compared with the writer's own at depth 3, so that a drop
    // further down is due to the depth and not to a malformed block.
    ASSERT_EQ(archived(outer), nestedVersionInfo(3));
  }
  LogCapture log;
  ASSERT_EQ(ep_.openChannel(new NullProc), 0);
  Bytes s;
  // Channel 9 is not open, yet its object of about 1.8 million bytes must still be survived. The
  // next two frames sit on either side of the limit: 101 levels are refused and 100 are loaded.
  for (const Bytes& f : {channelFrame(kChanObject, 9, nestedVersionInfo(50000)),
                         channelFrame(kChanObject, 0, nestedVersionInfo(VrArchive::kMaxLoadDepth + 1)),
                         channelFrame(kChanObject, 0, nestedVersionInfo(VrArchive::kMaxLoadDepth)),
                         channelFrame(kChanObject, 0, archived(longObj(4)))})
    s.insert(s.end(), f.begin(), f.end());
  peer_.write(s);
  // The readable ones arrive in order: the deepest allowed, then the number.
  std::vector<std::unique_ptr<VrObject>> got;
  // The condition also collects, because getMsg removes what it returns; each poll keeps its
  // objects in got until two have come.
  ASSERT_TRUE(waitUntil([&] {
    while (VrObject* o = ep_.getMsg(0)) got.emplace_back(o);
    return got.size() >= 2;
  }));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0]->IsKindOf(VR_RUNTIME_CLASS(VersionInfo)));
  ASSERT_TRUE(got[1]->IsKindOf(VR_RUNTIME_CLASS(ChannelLongObj)));
  EXPECT_EQ(static_cast<ChannelLongObj*>(got[1].get())->m_long, 4);
  const std::string text = log.text();
  EXPECT_NE(text.find("channel 9: object of"), std::string::npos) << text;
  EXPECT_NE(text.find("channel 0: object of"), std::string::npos) << text;
  EXPECT_NE(text.find("nested deeper than 100 levels"), std::string::npos) << text;
  EXPECT_FALSE(ep_.connectionClosed());
}

// The bee's thread appends to got while the test reads it through snapshot(), so both lock mu and
// the test compares a copy.
class CollectBee : public VrWorkerBeeMT {
 public:
  void run() override {
    while (!isAborted()) {
      // The wait is limited to 50 ms so that an abort is noticed even when no object comes; the
      // inner loop then empties the queue before waiting again.
      if (!waitForObjEx(50)) continue;
      while (auto o = getObj()) {
        std::lock_guard<std::mutex> g(mu);
        got.push_back(static_cast<ChannelLongObj*>(o.get())->m_long);
      }
    }
  }
  std::vector<int> snapshot() {
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
  std::mutex mu;
  std::vector<int> got;
};

TEST_F(Endpoint, AttachBeeHandsQueuedAndLaterObjects) {
  ASSERT_EQ(ep_.openChannel(new NullProc), 0);
  Bytes s;
  for (int v : {1, 2, 3}) {
    Bytes f = channelFrame(kChanObject, 0, archived(longObj(v)));
    s.insert(s.end(), f.begin(), f.end());
  }
  peer_.write(s);
  ASSERT_TRUE(waitUntil([&] { return ep_.queuedBytes() == 3 * 24u; }));
  auto* bee = new CollectBee;
  const uint32_t id = ep_.hive()->addBee(bee);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(ep_.attachBee(9, id), 0);  // no such channel
  EXPECT_EQ(ep_.attachBee(0, id), 1);
  // Attaching hands over the 72 bytes already queued before attachBee returns, so nothing is left
  // for getMsg.
  EXPECT_EQ(ep_.queuedBytes(), 0u);
  peer_.write(channelFrame(kChanObject, 0, archived(longObj(4))));
  EXPECT_TRUE(waitUntil([&] { return bee->snapshot().size() == 4; }));
  // The late object 4 must come after the three queued ones: attaching may neither reorder nor
  // repeat objects.
  EXPECT_EQ(bee->snapshot(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ep_.getMsg(0), nullptr);
}

class LostEndpoint : public ChannelClientEndpoint {
 public:
  void onConnectionLost() override { lost = true; }
  // Atomic because the test polls it while the callback may run on another thread.
  std::atomic<bool> lost{false};
};

TEST(EndpointLost, PeerCloseCallsOnConnectionLostAndKeepsQueued) {
  TestPeer peer;
  VrConnectionManager mgr;
  mgr.start();
  ConnectorAddress a;
  a.host = "127.0.0.1";
  a.port = peer.port();
  VrConnector* conn = mgr.createClientConnector(&a);
  mgr.connectToService(conn, "s");
  ASSERT_TRUE(peer.handshake());
  ASSERT_TRUE(waitUntil([&] { return conn->polledWaitForConnect() == 1; }));
  LostEndpoint ep;
  ASSERT_EQ(ep.create(conn), 1);
  ASSERT_EQ(ep.openChannel(new NullProc), 0);
  peer.write(channelFrame(kChanObject, 0, archived(longObj(8))));
  // The object has to be filed before the peer closes, or the later check that queued objects
  // survive a lost connection would depend on timing.
  ASSERT_TRUE(waitUntil([&] { return ep.queuedBytes() > 0; }));
  peer.closeClient();
  EXPECT_TRUE(waitUntil([&] { return ep.lost.load(); }));
  EXPECT_TRUE(ep.connectionClosed());
  EXPECT_NE(ep.connectionFault().find("rxThread exited"), std::string::npos);
  std::unique_ptr<VrObject> o(ep.getMsg(0));
  EXPECT_TRUE(o);
  ep.stopRun();
  EXPECT_FALSE(ep.lost.load() == false);
  EXPECT_EQ(mgr.stop(), 1);
}

TEST(MainThreadPosts, RunOnPumpUnlessDeferred) {
  int ran = 0;
  // The post comes from another thread, and joining it first makes the count of 1 certain. The
  // function itself runs later on this thread, so ran needs no lock.
  std::thread([&] { postToMainThread([&] { ++ran; }); }).join();
  EXPECT_EQ(pendingMainThreadPosts(), 1u);
  {
    MainPostDeferral hold;
    // While this guard lives the pump runs nothing and returns 0, but the post stays queued and
    // runs after the block.
    EXPECT_EQ(runMainThreadPosts(), 0u);
    EXPECT_EQ(ran, 0);
  }
  EXPECT_EQ(runMainThreadPosts(), 1u);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(pendingMainThreadPosts(), 0u);

  // Inside a stretch with safe points only those run the posts, and never
  // beneath the engine.
  postToMainThread([&] { ++ran; });
  {
    MainPostSafePointDeferral step;
    EXPECT_EQ(runMainThreadPosts(), 0u);
    {
      // The inner guard wins over the safe point: the post is held until this block ends, then the
      // same call runs it.
      MainPostDeferral engine;
      EXPECT_EQ(runMainThreadPostsAtSafePoint(), 0u);
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(runMainThreadPostsAtSafePoint(), 1u);
    EXPECT_EQ(ran, 2);
  }
}

// The director's commands are carried out by the main thread at its next
// pump: while it does not pump, the process lives on.
void directorCommandChild(int32_t code) {
  TestPeer peer;
  VrConnectionManager mgr;
  mgr.start();
  ConnectorAddress a;
  a.host = "127.0.0.1";
  a.port = peer.port();
  VrConnector* conn = mgr.createClientConnector(&a);
  mgr.connectToService(conn, "s");
  if (!peer.handshake()) std::_Exit(10);
  if (!waitUntil([&] { return conn->polledWaitForConnect() == 1; })) std::_Exit(11);
  ChannelClientEndpoint ep;
  ep.create(conn);
  bool endingHookRan = false;
  addEndingHook([&] { endingHookRan = true; std::fprintf(stderr, "ending hook\n"); });
  peer.write(channelFrame(code, 0, {}));
  peer.write(channelFrame(code, 0, {}));  // a second command posts nothing more
  if (!waitUntil([&] { return pendingMainThreadPosts() == 1; })) std::_Exit(12);
  // Gives the second command time to arrive; the count must still be 1 afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (pendingMainThreadPosts() != 1) std::_Exit(13);
  // Carrying out the command ends the process inside this call, so reaching the next line is
  // itself a failure.
  runMainThreadPosts();
  std::_Exit(14);
}

TEST(DirectorCommandsDeathTest, TerminateExits666ByTheMainThread) {
  // The threadsafe style starts the test program afresh for the child instead of only forking a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The system keeps only the low eight bits of an exit code, so 666 is seen as 666 - 2 * 256 =
  // 154.
  EXPECT_EXIT(directorCommandChild(kChanTerminate), ::testing::ExitedWithCode(666 & 0xFF), "ending hook");
}

TEST(DirectorCommandsDeathTest, TransactionTimeOutExits2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(directorCommandChild(kChanTransTimeout), ::testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace vr::test
