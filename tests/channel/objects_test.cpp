// The wire's object classes: golden bytes, class records, round trips,
// shared tables, live-backup progress.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "channel/vrchannel.h"
#include "channel/vrchanreg.h"
#include "channel/vrlmprogress.h"
#include "channel/vrmondata.h"
#include "channel/vrmonmsg.h"
#include "channel/vrsvcproc.h"

namespace vr::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes through WriteObject with the object's dynamic type, so the result begins with the class
// record that load needs to choose a class.
Bytes store(const VrObject* o) {
  Bytes b;
  VrArchive ar(VrArchive::store, b);
  ar.WriteObject(o);
  return b;
}

// Passing nullptr names no expected class, so the bytes alone decide what is created. The caller
// owns the result and casts it down itself.
std::unique_ptr<VrObject> load(const Bytes& b) {
  VrArchive ar(b.data(), b.size());
  return std::unique_ptr<VrObject>(ar.ReadObject(nullptr));
}

struct W {  // little builder of expected bytes
  Bytes b;
  W& u8(uint8_t v) { b.push_back(v); return *this; }
  // Low byte first: 5 becomes 05 00 00 00. The cast to unsigned keeps the shift well defined for
  // negatives, so -1 gives four FF bytes.
  W& i32(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  W& u16(uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); return *this; }
  // The length takes one byte and no terminator follows, so this form suits only short texts; an
  // empty one is a single zero byte.
  W& str(const std::string& s) {
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Record of a class met for the first time: the tag FFFF, the schema, the name's length, then
  // its letters. "NullProc" gives FF FF 01 00 08 00 and 8 letters, 14 bytes in all.
  W& cls(const std::string& name, uint16_t schema = 1) {
    u16(0xFFFF).u16(schema).u16(uint16_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    return *this;
  }
  W& raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
};

// Must stay in step with dbgBytes: a value changed here has to change there too. The fields not
// set here keep their defaults, an empty text and a zero.
ClientDebugInfo sampleDbg() {
  ClientDebugInfo d;
  d.sysId = 20;
  d.userId = "VRCONV15";
  d.tb = "a";
  d.thread = 3;
  d.time = 100;
  return d;
}
// The third text and the second number are the fields sampleDbg leaves alone. It works on the
// caller's builder, so the class record must already be in it.
W& dbgBytes(W& w) { return w.i32(20).str("VRCONV15").str("a").str("").i32(0).i32(3).i32(100); }

// Checks the writing side against bytes built by hand. A round trip cannot notice a layout change
// made alike in reading and writing, but these cases do.
TEST(ChannelObjects, GoldenBytes) {
  struct Case {
    const char* name;
    std::unique_ptr<VrObject> object;
    Bytes want;
  };
  std::vector<Case> cases;
  cases.push_back({"ChannelLongObj 5", std::make_unique<ChannelLongObj>(5),
                   W().cls("ChannelLongObj").i32(5).b});
  cases.push_back({"TaskTrackProc", std::make_unique<TaskTrackProc>(), W().cls("TaskTrackProc").b});
  cases.push_back({"NullProc", std::make_unique<NullProc>(), W().cls("NullProc").b});
  // The number written out byte by byte, so this case does not lean on the builder's i32: 17 is 11
  // 00 00 00.
  cases.push_back({"BroadcastAckMsg 17", std::make_unique<BroadcastAckMsg>(17),
                   W().cls("BroadcastAckMsg").u8(17).u8(0).u8(0).u8(0).b});
  // The number is the first constructor argument but is written after the two flags. 2000000004 is
  // 0x77359404, hence 04 94 35 77. The filter adds no bytes after its class record, so the
  // message's record follows at once.
  cases.push_back({"lock-out broadcast",
                   std::make_unique<BeginBroadcastObjectMsg>(2000000004, false, true, new BroadcastFilter,
                                                             new SimpleBroadcastMsg("s", "t")),
                   W().cls("BeginBroadcastObjectMsg").i32(0).i32(1).u8(0x04).u8(0x94).u8(0x35).u8(0x77)
                       .cls("BroadcastFilter").cls("SimpleBroadcastMsg").i32(0).i32(0).str("s").str("t").b});
  // The debug info goes out before the transaction number, the reverse of the constructor's
  // arguments.
  cases.push_back({"TPEndMsg 12", std::make_unique<TPEndMsg>(12, sampleDbg()),
                   dbgBytes(W().cls("TPEndMsg")).i32(12).b});
  // A default message carries -1 as its transaction number, not 0.
  cases.push_back({"TPEndMsg default", std::make_unique<TPEndMsg>(),
                   W().cls("TPEndMsg").i32(0).str("").str("").str("").i32(0).i32(0).i32(0).i32(-1).b});
  {
    // After the two numbers set here, the untouched fields come in groups of four: 8 bytes of
    // 16-bit zeros, 4 empty texts and 16 bytes of 32-bit zeros.
    auto v = std::make_unique<VersionInfo>();
    v->versionDate = 730000;
    v->versionNumber = 207;
    W w;
    w.cls("VersionInfo").i32(730000).i32(207);
    for (int i = 0; i < 4; ++i) w.u16(0);
    for (int i = 0; i < 4; ++i) w.str("");
    for (int i = 0; i < 4; ++i) w.i32(0);
    cases.push_back({"VersionInfo", std::move(v), w.b});
  }
  {
    // The first five numbers default to 1 and the last two to 0; the next case shows which field
    // stands where.
    W w;
    w.cls("InstMonState").i32(1).i32(1).i32(1).i32(1).i32(1).i32(0).i32(0);
    w.str("").str("").str("").str("");  // history
    w.str("");                           // installation id
    w.u16(0).u16(0).u16(0);              // maps D, B, C
    w.i32(0);                            // shared table
    w.i32(0);                            // acknowledgements
    cases.push_back({"empty InstMonState", std::make_unique<InstMonState>(), w.b});
  }
  {
    // Different values make the field order visible: number3 (33) is written before number2 (22),
    // and number6 follows number4 directly. Swapping two fields in the writer would fail here.
    auto s = std::make_unique<InstMonState>();
    s->switch1 = 2;  // written as 1
    s->switch2 = 0;
    s->number1 = 11;
    s->number2 = 22;
    s->number3 = 33;
    s->number4 = 44;
    s->number6 = 66;
    W w;
    w.cls("InstMonState").i32(1).i32(0).i32(11).i32(33).i32(22).i32(44).i32(66);
    w.str("").str("").str("").str("").str("").u16(0).u16(0).u16(0).i32(0).i32(0);
    cases.push_back({"InstMonState numbers", std::move(s), w.b});
  }
  {
    // The number after the text was not set, so its default of -1 is expected.
    auto r = std::make_unique<ReqLumisaveMsg>();
    r->lumisaveText = "go";
    cases.push_back({"ReqLumisaveMsg text first", std::move(r), W().cls("ReqLumisaveMsg").str("go").i32(-1).b});
  }
  {
    auto r = std::make_unique<SendMessageResult>();
    r->ok = true;
    cases.push_back({"SendMessageResult", std::move(r),
                     W().cls("SendMessageResult").u8('P').str("").u16(0).i32(0).b});
  }
  {
    // The flag shrinks to one letter on the wire: any trace of the 5 is lost and 'T' remains.
    auto r = std::make_unique<ImClientRequest>();
    r->flag = 5;
    cases.push_back({"ImClientRequest", std::move(r),
                     W().cls("ImClientRequest").str("").str("").str("").u8('T').b});
  }
  cases.push_back({"CriticalProcessMonitorNode", std::make_unique<CriticalProcessMonitorNode>(),
                   W().cls("CriticalProcessMonitorNode").i32(0).str("").str("").str("").i32(0).i32(0).i32(0)
                       .i32(0).i32(0).i32(0).i32(0).str("unknown").b});
  cases.push_back({"RunTolkStatusNode", std::make_unique<RunTolkStatusNode>(),
                   W().cls("RunTolkStatusNode").i32(-1).i32(-1).b});
  {
    // Rows go in as B, A and come out sorted, A first. Classes and objects share one running
    // index: table class 1, table 2, row class 3. The second row therefore names its class as
    // 0x8000 + 3 instead of repeating the record.
    auto t = std::make_unique<NetSharedTable>();
    t->insertRow(new NetSharedTableRow("B", 2, "x"));
    t->insertRow(new NetSharedTableRow("A", 5, "y"));
    cases.push_back({"NetSharedTable", std::move(t),
                     W().cls("NetSharedTable").i32(2).cls("NetSharedTableRow").str("A").i32(5).str("y")
                         .u16(0x8003).str("B").i32(2).str("x").b});
  }
  for (const Case& c : cases) EXPECT_EQ(store(c.object.get()), c.want) << c.name;
}

TEST(ChannelObjects, EveryClassFoundByNameWithItsSchema) {
  // Registration has to come first, since the lookups and creation by name below depend on it. A
  // newly registered class changes the count and must be added to the sum.
  const auto& classes = registerChannelClasses();
  EXPECT_EQ(classes.size(), 77u);  // 6 + 22 procs + 8 + 8 + 10 + 8 + 14 + the installation id
  for (const VrRuntimeClass* c : classes) {
    EXPECT_EQ(VrRuntimeClass::FromName(c->className), c) << c->className;
    // The schema is part of each class record, so changing one changes the stored bytes.
    // CmdLineObj is the exception with schema 0.
    const uint32_t want = std::string(c->className) == "CmdLineObj" ? 0 : 1;
    EXPECT_EQ(c->schema, want) << c->className;
  }
  for (const char* name : kServiceProcNames) {
    std::unique_ptr<VrObject> o(VrRuntimeClass::CreateObject(name));
    ASSERT_TRUE(o) << name;
    auto* p = static_cast<ChannelServiceProc*>(o.get());
    EXPECT_TRUE(o->IsKindOf(InstallationMonitorChannelServiceProc::GetThisClass())) << name;
    // A service proc stores nothing but its class record. Its channelNo does not travel, which is
    // why the copy read back has -1.
    EXPECT_EQ(store(o.get()), W().cls(name).b);
    auto back = load(store(o.get()));
    EXPECT_EQ(static_cast<ChannelServiceProc*>(back.get())->channelNo, -1);
    EXPECT_EQ(p->owner, nullptr);
  }
}

// A default object of every class, written, read back and written again,
// gives the same bytes; so does a filled-in sample of the nested ones.
TEST(ChannelObjects, EveryClassRoundTrips) {
  // Comparing bytes avoids the need for an equality test per class. The ASSERT forms stop before a
  // null object would be used.
  for (const VrRuntimeClass* c : registerChannelClasses()) {
    std::unique_ptr<VrObject> o(c->CreateObject());
    ASSERT_TRUE(o) << c->className;
    const Bytes first = store(o.get());
    std::unique_ptr<VrObject> back;
    ASSERT_NO_THROW(back = load(first)) << c->className;
    EXPECT_EQ(store(back.get()), first) << c->className;
  }
  auto m = std::make_unique<InstMonState>();
  m->mapB.setAt(0x10, 7);
  // Four different bytes, so a value read in the wrong byte order would show in the lookup below.
  m->mapD.setAt(3, 0x12345678);
  m->sharedTable.insertRow(new NetSharedTableRow("g", 1, "d"));
  auto* ack = new AsyncAckMapData;
  ack->table.setAt(5, 6);
  ack->extra = 9;
  m->acks.emplace_back(40, ack);
  m->acks.emplace_back(1, new AsyncAckMapData);
  auto u = std::make_unique<ImUploadObj>();
  u->object = new ImObject;
  // A non-zero switch reads back as 1, so the byte comparison holds only if 200 is written in the
  // same form as 1.
  u->object->switches[2] = 200;
  u->users.push_back(new ImUserInfo);
  auto h = std::make_unique<ImHandOffMsg>();
  h->objects.push_back(new ImObject);
  h->objects.push_back(new ImObject);
  auto g = std::make_unique<GenericChannelMsg>();
  g->setObject(3, new ChannelTextObj);
  // An explicit null in a slot has to survive the round trip as well.
  g->setObject(4, nullptr);
  // The list only borrows the pointers; the unique_ptrs above keep ownership.
  for (VrObject* o : std::initializer_list<VrObject*>{m.get(), u.get(), h.get(), g.get()}) {
    const Bytes first = store(o);
    auto back = load(first);
    EXPECT_EQ(store(back.get()), first) << o->GetRuntimeClass()->className;
  }
  auto back = load(store(m.get()));
  auto* s = static_cast<InstMonState*>(back.get());
  int32_t v = 0;
  EXPECT_TRUE(s->mapD.lookup(3, &v));
  EXPECT_EQ(v, 0x12345678);  // kept as the number it was
  ASSERT_EQ(s->acks.size(), 2u);
}

// The bytes are mostly built by hand because the writer would not produce them: it turns flags
// into 0 or 1 and uses capital letters.
TEST(ChannelObjects, ReadingRules) {
  // A flag of 2 loads as false; only 1 is true.
  Bytes b = W().cls("BeginBroadcastObjectMsg").i32(2).i32(1).i32(0).u16(0).u16(0).b;
  // The two 16-bit zeros stand where the filter and message would be, so the object arrives
  // without either.
  auto o = load(b);
  auto* bb = static_cast<BeginBroadcastObjectMsg*>(o.get());
  EXPECT_FALSE(bb->broadcastFlag1);
  EXPECT_TRUE(bb->broadcastFlag2);
  // Any byte but 'P' is false; 'T' alone sets the request's switch.
  auto r = load(W().cls("SendMessageResult").u8('p').str("").u16(0).i32(0).b);
  EXPECT_FALSE(static_cast<SendMessageResult*>(r.get())->ok);
  auto q = load(W().cls("ImClientRequest").str("").str("").str("").u8('t').b);
  EXPECT_EQ(static_cast<ImClientRequest*>(q.get())->flag, 0);
  // An ImObject switch of any non-zero number reads back as set.
  ImObject im;
  im.switches[0] = 77;
  auto imb = load(store(&im));
  EXPECT_EQ(static_cast<ImObject*>(imb.get())->switches[0], 1);
  // An acknowledgement entry of another class is refused.
  W w;
  // Same layout as the empty InstMonState of GoldenBytes up to the shared table's zero. Then come
  // one acknowledgement, its key 7, and an AsyncAckData where AsyncAckMapData belongs.
  w.cls("InstMonState").i32(1).i32(1).i32(1).i32(1).i32(1).i32(0).i32(0);
  w.str("").str("").str("").str("").str("").u16(0).u16(0).u16(0).i32(0);
  w.i32(1).i32(7).cls("AsyncAckData").i32(0).i32(0).i32(0).i32(0).u16(0);
  EXPECT_THROW(load(w.b), VrArchiveException);
  // The row of a change message must be a NetSharedTableRow.
  Bytes wrongRow = W().cls("NetSharedTableChangeMsg").i32(0).i32(0).i32(0).cls("ChannelLongObj").i32(1).b;
  EXPECT_THROW(load(wrongRow), VrArchiveException);
  // One object may not fill two owned slots.
  W two;
  two.cls("GenericChannelMsg").i32(0);
  two.i32(0).str("").cls("ChannelLongObj").i32(4);
  two.i32(0).str("").u16(2);  // reference to the first slot's object
  EXPECT_THROW(load(two.b), VrArchiveException);
}

TEST(ChannelObjects, CopiesAndDumps) {
  auto* a = new NetSharedTableChangeMsg(new NetSharedTableRow("g", 1, "d"), 2);
  a->broadcastId = 5;
  NetSharedTableChangeMsg b(*a);
  // The source goes away before the copy is read, so the copy must hold its own row and not share
  // the pointer.
  delete a;
  ASSERT_NE(b.row, nullptr);
  EXPECT_EQ(b.row->dataStr, "d");
  EXPECT_EQ(b.action, 2);
  // The copy does not take over the broadcast id: 5 in the source, 0 here.
  EXPECT_EQ(b.broadcastId, 0);
  std::ostringstream out;
  TPAckMsg ack;
  ack.tranId = 5;
  ack.m_rc = 1;
  ack.Dump(out);
  EXPECT_EQ(out.str(), "TPAckMsg(tranId=5, m_rc=1) ");
  std::ostringstream out2;
  TPEndMsg e(12, sampleDbg());
  e.Dump(out2);
  // The dump runs "12" and "dbg" together and leaves out thread and time; the text is compared
  // exactly, spaces included.
  EXPECT_EQ(out2.str(), " a TPEndMsg m_transactionId:12dbg sysId:20 userId:VRCONV15 tb:a");
  std::ostringstream out3;
  ChannelLongObj(5).Dump(out3);
  EXPECT_EQ(out3.str(), "a ChannelLongObj m_long=5");
  // Same debug info, different tags, same bytes after them.
  TPReqMsg req(sampleDbg());
  CPBaseMsg cp;
  cp.debugInfo = sampleDbg();
  const Bytes r = store(&req), c = store(&cp);
  // Skips each class record: 6 bytes of tag, schema and length, then the name, 8 letters for
  // TPReqMsg and 9 for CPBaseMsg.
  EXPECT_EQ(Bytes(r.begin() + 6 + 8, r.end()), Bytes(c.begin() + 6 + 9, c.end()));
}

TEST(NetSharedTableTest, OrderGroupsAndFind) {
  NetSharedTable t;
  t.insertRow(new NetSharedTableRow("B", 2, "b2"));
  t.insertRow(new NetSharedTableRow("A", 5, "a5"));
  t.insertRow(new NetSharedTableRow("B", 1, "b1"));
  t.insertRow(new NetSharedTableRow("b", 1, "lower"));
  // Same group and serial number as an earlier row, so it replaces that row's data and the table
  // stays at four rows.
  t.insertRow(new NetSharedTableRow("B", 1, "b1 again"));
  std::vector<std::string> order;
  t.resetIteration();
  while (NetSharedTableRow* r = t.next()) order.push_back(r->groupName + std::to_string(r->serialNo) + "=" + r->dataStr);
  // Sorted by group, then by serial number. Groups compare by character code, so "b" is a group of
  // its own after "B".
  EXPECT_EQ(order, (std::vector<std::string>{"A5=a5", "B1=b1 again", "B2=b2", "b1=lower"}));
  struct F {
    const char* group;
    int32_t serial;
    const char* want;
  };
  // A miss on either the group or the serial number gives an empty text, not an error.
  for (const F& f : {F{"B", 2, "b2"}, F{"B", 1, "b1 again"}, F{"b", 1, "lower"}, F{"B", 9, ""}, F{"C", 1, ""},
                     F{"", 0, ""}})
    EXPECT_EQ(t.find(f.group, f.serial), f.want) << f.group << f.serial;
  // Selects the group that nextInGroup then walks until it returns null. The lower-case "b" row is
  // not counted.
  t.startGroup("B");
  int n = 0;
  while (t.nextInGroup() != nullptr) ++n;
  EXPECT_EQ(n, 2);
  // Works across groups: B1 and b1 both go, taking the table from four rows to two.
  EXPECT_TRUE(t.removeBySerialNo(1));
  EXPECT_EQ(t.size(), 2u);
  EXPECT_FALSE(t.removeRow("A", 4));
  EXPECT_TRUE(t.removeRow("A", 5));
  auto back = load(store(&t));
  auto* tb = static_cast<NetSharedTable*>(back.get());
  ASSERT_EQ(tb->size(), 1u);
  EXPECT_EQ(tb->row(0).toString(), "GroupName: B, serialNo: 2, dataStr: b2");
}

TEST(HashOrder, FrameworkMapOrder) {
  // Number keys: buckets of key >> 4, newest first within a bucket.
  HashOrderMap m;
  // 0x10 and 0x11 share bucket 1, 0x20 and 0x21 bucket 2. Since 0x10 was added after 0x11, it
  // comes first; likewise 0x21 before 0x20.
  for (int32_t k : {0x20, 0x11, 0x10, 0x21}) m.setAt(k, k);
  // Had this removed and added the key again, 0x11 would be the newest in its bucket and come
  // before 0x10.
  m.setAt(0x11, 99);  // replaced in place
  std::vector<int32_t> keys;
  for (auto& e : m.ordered()) keys.push_back(e.first);
  EXPECT_EQ(keys, (std::vector<int32_t>{0x10, 0x11, 0x21, 0x20}));
  // Text keys: the framework's string hash, 17 buckets.
  CmdLineObj c;
  c.setAt("b", "1");  // 98 % 17 = 13
  c.setAt("a", "2");  // 97 % 17 = 12
  c.setAt("r", "3");  // 114 % 17 = 12, newer than "a"
  std::vector<std::string> texts;
  for (auto& e : c.orderedEntries()) texts.push_back(e.first);
  EXPECT_EQ(texts, (std::vector<std::string>{"r", "a", "b"}));
  // The entries are written in the map's walking order after a 16-bit count, so the hash and
  // bucket count shape the wire bytes.
  EXPECT_EQ(store(&c), W().cls("CmdLineObj", 0).u16(3).str("r").str("3").str("a").str("2").str("b").str("1").b);
}

TEST(LmProgressTest, ExpandTimeAndPhases) {
  struct T {
    const char* in;
    const char* out;
  };
  // Zero parts are dropped and 1 takes the singular. Hours and minutes bring their own trailing
  // space, so it stays when nothing follows. A lone number counts as hours.
  for (const T& t : {T{"2:05:30", "2 hours 5 minutes 30 seconds"}, T{"0:01:00", "1 minute "},
                     T{"0:0:0", ""}, T{"1:1:1", "1 hour 1 minute 1 second"}, T{"", ""}, T{"5", "5 hours "}})
    EXPECT_EQ(LMProgress::expandTime(t.in), t.out) << t.in;
  LMProgress p;
  p.setPhase(16);
  p.setPhaseProgress(0.5);
  // Progress within a phase is scaled into the whole: halfway through phase 16 is 0.6 overall, not
  // 0.5.
  EXPECT_DOUBLE_EQ(p.overallProgress, 0.6);
  EXPECT_EQ(p.value[1], "Streaming Files");
  p.setPhase(20);
  p.setPhase(-1);
  // Neither 20 nor -1 is accepted; the phase stays at the last valid one.
  EXPECT_EQ(p.phase, 16);
  struct S {
    VrObject* o;
    bool pending, active, streaming, cooling;
  };
  // For a saving state the streaming answer depends on the phase: a fresh one says no in the table
  // below, this one at phase 16 says yes.
  LMProgressSaving saving16("x");
  saving16.phase = 16;
  const std::vector<S> states = {
      {new LMProgress, false, true, false, false},       {new LMProgressPending, true, true, false, false},
      {new LMProgressSaving, false, true, false, false}, {new LMProgressCleanup, false, true, true, false},
      {new LMProgressValidate, false, true, true, false}, {new LMProgressDFIC, false, true, false, false},
      {new LMProgressInactive, false, false, false, false}, {new LMProgressCoolDown, false, true, true, true}};
  for (const S& s : states) {
    auto* l = static_cast<LMProgress*>(s.o);
    EXPECT_EQ(l->isPending(), s.pending) << s.o->GetRuntimeClass()->className;
    EXPECT_EQ(l->isActive(), s.active) << s.o->GetRuntimeClass()->className;
    EXPECT_EQ(l->isStreamingOrLater(), s.streaming) << s.o->GetRuntimeClass()->className;
    EXPECT_EQ(l->isCoolingDown(), s.cooling) << s.o->GetRuntimeClass()->className;
    // The table holds plain pointers, so each object is freed here after its checks.
    delete s.o;
  }
  EXPECT_TRUE(saving16.isStreamingOrLater());
  LMProgressSaving saving("Locking");
  saving.value[1] = "Archived";
  auto back = load(store(&saving));
  EXPECT_EQ(static_cast<LMProgress*>(back.get())->value[1], "Archived");
  LMProgressInactive inactive;
  EXPECT_EQ(inactive.label[1], "Next Lumisave:");
  EXPECT_EQ(inactive.actionEnabled, 1);
}

// Keeps what showInDialog sends to each control in maps, so the test can read it back. Control
// 18031 is reported as absent to exercise the skipping of missing controls.
class FakeDialog : public LmProgressDialog {
 public:
  bool hasControl(int id) const override { return id != 18031; }
  std::string text(int id) const override {
    auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
  void setText(int id, const std::string& t) override {
    texts[id] = t;
    // Counts every call, even one with an unchanged text, which is what makes needless updates
    // visible.
    ++sets;
  }
  void setBarPosition(int id, int pos) override { bars[id] = pos; }
  void enable(int id, bool on) override { enabled[id] = on; }
  std::map<int, std::string> texts;
  std::map<int, int> bars;
  std::map<int, bool> enabled;
  int sets = 0;
};

TEST(LmProgressTest, ShowInDialog) {
  LMProgressPending p;
  // Out of range on purpose: the bar position is held to 0..100, so 1.7 shows as 100 and -0.5
  // further down as 0.
  p.overallProgress = 1.7;
  // Not a time, so it appears unchanged in 18032, whereas "0:01:00" later becomes "1 minute ".
  p.history.texts[2] = "n/a";
  p.history.texts[0] = "12/01/2026";
  FakeDialog d;
  p.showInDialog(d);
  EXPECT_EQ(d.bars[18019], 100);
  EXPECT_EQ(d.texts[18009], "Status:");
  EXPECT_EQ(d.texts[18012], "Pending");
  EXPECT_EQ(d.texts[18032], "n/a");
  // Uses count because operator[] would create the entry it is looking for.
  EXPECT_EQ(d.texts.count(18031), 0u);
  EXPECT_EQ(d.texts[18030], "12/01/2026");
  EXPECT_NE(d.texts[18023].find("\nHistory Process Time: n/a\n"), std::string::npos);
  EXPECT_FALSE(d.enabled[18022]);
  const int before = d.sets;
  p.overallProgress = -0.5;
  p.history.texts[2] = "0:01:00";
  p.showInDialog(d);
  EXPECT_EQ(d.bars[18019], 0);
  EXPECT_EQ(d.texts[18032], "1 minute ");
  // Rows whose text did not change are not set again: only 18023 and
  // 18030..18033 (three present) are.
  EXPECT_EQ(d.sets - before, 4);
}

}  // namespace
}  // namespace vr::test
