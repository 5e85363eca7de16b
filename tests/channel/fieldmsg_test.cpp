// Message bodies byte for byte, and the bounded parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel/vrfieldmsg.h"
#include "channel/vrframe.h"

namespace vr::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Lowest byte first, whatever the host's byte order: 6101, which is 0x17D5, becomes D5 17 00 00.
void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes u32s(std::initializer_list<uint32_t> vs) {
  Bytes b;
  for (uint32_t v : vs) le32(b, v);
  return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Every message here is finalised before its fields are set, serialised or parsed.
template <class M>
std::unique_ptr<M> fresh() {
  auto m = std::make_unique<M>();
  m->finalise();
  return m;
}

TEST(FieldMsgWire, GoldenBodies) {
  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  std::vector<Case> cases;

  {  // minimal request: code, 0, sequence, mask FF 0F
    auto m = fresh<ProtocolMsg>();
    m->setCode(6101);
    m->setSeq(7);
    // A set mask bit means an absent field. With all twelve optional fields absent the mask is
    // 0x0FFF, stored as FF 0F.
    cases.push_back({"minimal request", m->serialize(), cat({u32s({6101, 0, 7}), {0xFF, 0x0F}})});
  }
  {  // number 0 set to its default 0 is present
    auto m = fresh<ProtocolMsg>();
    m->setCode(6102);
    m->setNum(0, 0);
    // Presence depends on the setting and not on the value: bit 0 is cleared, giving FE, and the
    // four zero bytes are written.
    cases.push_back({"number 0 = 0", m->serialize(), cat({u32s({6102, 0, 0}), {0xFE, 0x0F}, u32s({0})})});
  }
  {  // a present empty memory block: its prefix only
    auto m = fresh<ProtocolMsg>();
    m->setMem(0, Bytes());
    // Memory block 0 follows four numbers and four texts, so it owns bit 8 and the second mask
    // byte drops from 0F to 0E.
    cases.push_back({"empty block", m->serialize(), cat({u32s({0, 0, 0}), {0xFF, 0x0E}, u32s({0})})});
  }
  {  // handshake request: all twelve present
    auto m = fresh<ProtocolMsg>();
    m->setAllPresent();
    m->setCode(10);
    m->setStr(0, "InstMonChannelService_V0.1");
    m->setNum(0, 20);
    // After the empty mask come the four numbers, then the length prefixes of texts and blocks,
    // then the data. The service name has 26 characters and a closing zero, hence 27; the last
    // four zero bytes are that terminator and the three empty texts. The total is 12 + 2 + 48 + 26
    // + 4 = 92.
    Bytes body = cat({u32s({10, 0, 0}), {0x00, 0x00}, u32s({20, 0, 0, 0}), u32s({27, 1, 1, 1}),
                      u32s({0, 0, 0, 0}), text("InstMonChannelService_V0.1"), {0, 0, 0, 0}});
    ASSERT_EQ(body.size(), 92u);
    // The header is 21 bytes: priority, twelve zero bytes, the type 0x0402 and the body length
    // 0x5C, which is 92.
    Bytes frame = cat({{0}, Bytes(12, 0), {0x02, 0x04, 0, 0}, {0x5C, 0, 0, 0}, body});
    cases.push_back({"handshake frame", buildFrame(0, kMsgProtocol, m->serialize()), frame});
  }
  {  // reply: mandatory fixed 0,1,2,15,16,18, then prefix of 17, mask
    auto m = fresh<ProtocolReplyMsg>();
    m->setCode(11);
    m->setSeq(3);
    cases.push_back({"minimal reply", m->serialize(), cat({u32s({11, 0, 3, 0, 0, 0, 0}), {0xFF, 0x0F}})});
  }
  {  // reply with a text and field 17 data: 17's data first
    auto m = fresh<ProtocolReplyMsg>();
    m->setCode(11);
    m->setStr(1, "ab");
    uint8_t v = 9;
    m->setVar(17, &v, 1);
    cases.push_back({"reply with data", m->serialize(),
                     cat({u32s({11, 0, 0, 0, 0, 0, 1}), {0xDF, 0x0F}, u32s({3}), {9}, text("ab"), {0}})});
  }
  {
    auto m = fresh<FillerMsg>();
    m->setLetters(1500);
    Bytes want = u32s({1501});
    want.insert(want.end(), 1500, 'X');
    want.push_back(0);
    cases.push_back({"filler 1500", m->serialize(), want});
  }
  {
    auto m = fresh<soDisconnectMsg>();
    m->setVar(0, Bytes());
    cases.push_back({"soDisconnect", m->serialize(), Bytes(4, 0)});
  }
  // Comparing after all cases are built lets one run report each differing body by name.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FieldMsgWire, LayoutOfClasses) {
  auto p = fresh<ProtocolMsg>();
  auto r = fresh<ProtocolReplyMsg>();
  auto w = fresh<WrapperMsg>();
  EXPECT_EQ(p->getFieldCount(), 15);
  EXPECT_EQ(p->maskSize(), 2u);  // twelve optional fields
  EXPECT_EQ(r->getFieldCount(), 19);
  // Seven 32-bit values and the two mask bytes: 7 * 4 + 2 = 30. For ProtocolMsg below it is 3 * 4
  // + 2 = 14.
  EXPECT_EQ(r->computeLength(), 30u);
  EXPECT_EQ(w->maskSize(), 0u);
  EXPECT_EQ(p->computeLength(), 14u);
}

TEST(FieldMsgWire, ParseRoundTripAndDefaults) {
  auto m = fresh<ProtocolMsg>();
  m->setCode(6102);
  m->setSeq(44);
  m->setNum(0, -5);
  m->setNum(3, 77);
  m->setStr(2, "hello");
  m->setMem(1, Bytes{1, 2, 3});
  m->setMem(2, Bytes());
  const Bytes body = m->serialize();

  auto p = fresh<ProtocolMsg>();
  std::string fault;
  ASSERT_TRUE(p->parse(body.data(), body.size(), &fault)) << fault;
  EXPECT_EQ(p->getCode(), 6102);
  EXPECT_EQ(p->getSeq(), 44u);
  EXPECT_EQ(p->getNum(0), -5);
  EXPECT_EQ(p->getNum(1), 0);
  // An absent number reads as 0 just like one set to 0, so only isAbsent tells them apart.
  EXPECT_TRUE(p->isAbsent(ProtocolMsg::kNum0 + 1));
  EXPECT_EQ(p->getNum(3), 77);
  EXPECT_EQ(p->getStr(2), "hello");
  EXPECT_EQ(p->getStr(0), "");
  EXPECT_EQ(p->getFieldLength(ProtocolMsg::kStr0), 1u);  // default: one zero byte
  EXPECT_EQ(p->getMemLength(1), 3u);
  EXPECT_FALSE(p->isAbsent(ProtocolMsg::kMem0 + 2));
  EXPECT_EQ(p->getMem(2), nullptr);  // present but empty: no object
  // Re-serialising the parsed message gives the same bytes.
  EXPECT_EQ(p->serialize(), body);
  // Changing a parsed message copies its values out of the received body.
  Bytes copy = body;
  auto q = fresh<ProtocolMsg>();
  ASSERT_TRUE(q->parse(copy.data(), copy.size(), &fault));
  q->setNum(1, 8);
  // Overwriting the source shows that setting number 1 also saved the fields that were not
  // touched.
  std::fill(copy.begin(), copy.end(), 0xEE);
  EXPECT_EQ(q->getStr(2), "hello");
  EXPECT_EQ(q->getNum(0), -5);
  EXPECT_EQ(q->getNum(1), 8);
}

TEST(FieldMsgWire, TextEndsAtFirstZero) {
  auto m = fresh<ProtocolMsg>();
  const char raw[] = {'a', 'b', 0, 'c', 'd', 0};
  m->setVar(ProtocolMsg::kStr0, raw, sizeof raw);
  EXPECT_EQ(m->getStr(0), "ab");
  const char unterminated[] = {'x', 'y'};
  // Without a closing zero the text has to end at the field's length of 2, not at whatever follows
  // in memory.
  m->setVar(ProtocolMsg::kStr0 + 1, unterminated, sizeof unterminated);
  EXPECT_EQ(m->getStr(1), "xy");
}

// Every truncation of a valid body is refused without reading past its end
// (the sanitizers watch the reads: the copy is exactly as long as given).
TEST(FieldMsgWire, ShortBodiesAreRefused) {
  auto m = fresh<ProtocolReplyMsg>();
  m->setCode(11);
  m->setStr(0, "service");
  m->setMem(3, Bytes{9, 9, 9, 9});
  const Bytes body = m->serialize();
  auto p = fresh<ProtocolReplyMsg>();
  // The same message object is reused for each length, so the successful parse at the end also
  // shows that failed ones leave it usable.
  for (size_t n = 0; n < body.size(); ++n) {
    Bytes part(body.begin(), body.begin() + static_cast<long>(n));
    std::string fault;
    EXPECT_FALSE(p->parse(part.data(), part.size(), &fault)) << n;
    EXPECT_NE(fault.find("ProtocolReplyMsg"), std::string::npos) << fault;
  }
  // A prefix announcing more data than the body holds.
  const Bytes lying = cat({u32s({1, 0, 0}), {0xEF, 0x0F}, u32s({0xFFFFFFF0u})});  // text 0, huge
  // Mask byte EF leaves only text 0 present, which is field 3 + 4 = 7. Its length is near the top
  // of 32 bits: added to the 18 bytes before the data it would wrap round to 2, so a 32-bit sum
  // could pass for a short field.
  auto q = fresh<ProtocolMsg>();
  std::string fault;
  EXPECT_FALSE(q->parse(lying.data(), lying.size(), &fault));
  EXPECT_NE(fault.find("data of field 7"), std::string::npos) << fault;
  // Bytes after the last field are ignored.
  Bytes longer = body;
  longer.push_back(0x55);
  EXPECT_TRUE(p->parse(longer.data(), longer.size(), &fault)) << fault;
  EXPECT_EQ(p->getStr(0), "service");
}

TEST(MsgProtoMap, ReplacesAndLooksUpByLow16Bits) {
  MsgProtoMap map;
  map.registerConnectionProtos();
  EXPECT_EQ(map.size(), 5u);
  FieldMsg* first = map.lookup(static_cast<uint16_t>(kMsgProtocol));
  ASSERT_NE(first, nullptr);
  // 66562 is 0x10402; cut to 16 bits it is 0x0402, the type of ProtocolMsg, so the same entry is
  // found.
  EXPECT_EQ(map.lookup(static_cast<uint16_t>(66562u)), first);  // 0x10402
  // Registering a type again replaces its entry, so the count stays at 5. The pointer in first is
  // not used beyond this point.
  map.registerProto(std::make_unique<ProtocolMsg>());
  EXPECT_EQ(map.size(), 5u);
  EXPECT_NE(map.lookup(static_cast<uint16_t>(kMsgProtocol)), nullptr);
  EXPECT_EQ(map.lookup(1029), nullptr);
}

TEST(FrameSplitter, SplitsAndRefusesBadLengths) {
  Bytes stream = cat({buildFrame(3, 4001, {1, 2, 3}), buildFrame(200, kMsgBlob, {4})});
  FrameSplitter s;
  std::vector<FrameSplitter::Frame> got;
  // Byte by byte: frames come out whole.
  for (uint8_t b : stream) {
    // feed returns the number of bytes it took. A finished frame is taken out before the next byte
    // goes in.
    EXPECT_EQ(s.feed(&b, 1), 1u);
    if (s.ready()) got.push_back(s.take());
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header.type, 4001u);
  EXPECT_EQ(got[0].body, (Bytes{1, 2, 3}));
  EXPECT_EQ(got[1].header.priority, 200);
  EXPECT_FALSE(s.midFrame());

  struct Bad {
    uint32_t length;
    const char* fault;
  };
  // The refused lengths are zero, one byte above the limit and the largest 32-bit value.
  for (const Bad& b : {Bad{0, "is empty"}, Bad{kMaxFrameBody + 1, "above the limit"},
                       Bad{0xFFFFFFFFu, "above the limit"}}) {
    FrameSplitter t;
    uint8_t h[kFrameHeaderSize];
    encodeFrameHeader({0, 1026, b.length}, h);
    // Only the header is fed, so a bad length has to be refused before any of the body arrives.
    t.feed(h, sizeof h);
    EXPECT_TRUE(t.failed());
    EXPECT_NE(t.fault().find(b.fault), std::string::npos) << t.fault();
    EXPECT_NE(t.fault().find("1026"), std::string::npos);
  }
}

}  // namespace
}  // namespace vr::test
