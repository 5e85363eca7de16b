/*
 * Exercises VrArchive and the runtime class records by comparing written bytes with hand-built
 * ones, reading them back, and feeding in damaged input. Small classes derived from VrObject
 * supply the bodies: the archive writes a tag and, for a new class, a record, then hands over to
 * the object's Serialize, which branches on direction. Classes and objects draw their indexes from
 * one sequence starting at 1, so the expected bytes depend on write order. Global counters, raised
 * in constructors and lowered in destructors, let tests prove that failed reads free what they
 * created. They are shared between tests, so each test has to delete what it reads.
 */
#include "core/vrobject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <unordered_map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/vrdate.h"
#include "core/vrworkerbee.h"

namespace vr {
// Named (not anonymous) so that the archive readers the class macros define
// for classes the tests do not read are not unused functions.
namespace objtest {

// Global so that checks can follow objects the archive creates itself. A check against 0 also
// relies on earlier tests in the same process having freed their points.
int livePoints = 0;
int liveLabels = 0;

class Point : public VrObject {
  VR_DECLARE_SERIAL(Point)

 public:
  // The archive and CreateObject build an object without arguments and Serialize fills it
  // afterwards, so a serializable class needs this constructor. Any constructor added here must
  // raise the counter too, because the destructor lowers it in every case.
  Point() { ++livePoints; }
  Point(int32_t x0, int32_t y0) : x(x0), y(y0) { ++livePoints; }
  ~Point() override { --livePoints; }
  // The stream carries no field names or types, so both branches must handle x and y in the same
  // order. The body is two 4-byte values, 8 bytes in total.
  void Serialize(VrArchive& ar) override {
    if (ar.IsStoring())
      ar << x << y;
    else
      ar >> x >> y;
  }
  int32_t x = 0;
  int32_t y = 0;
};
// The 1 is the schema that goes into the class record as the bytes 01 00. A record holding another
// number, such as 2, is refused with badSchema when read.
VR_IMPLEMENT_SERIAL(Point, VrObject, 1)

// A text and a partner it does not own, written as an object.
class Label : public VrObject {
  VR_DECLARE_SERIAL(Label)

 public:
  Label() { ++liveLabels; }
  ~Label() override { --liveLabels; }
  // The text goes first, then the partner as a nested object. A null partner becomes the two-byte
  // tag 00 00, and one already in the archive becomes a reference to its index. Passing nullptr to
  // ReadObject accepts a partner of any class.
  void Serialize(VrArchive& ar) override {
    if (ar.IsStoring()) {
      ar << text;
      ar.WriteObject(partner);
    } else {
      ar >> text;
      partner = ar.ReadObject(nullptr);
    }
  }
  std::string text;
  // The destructor leaves it alone. After a load the partner must therefore be freed through
  // another pointer, as Owned does when the same point was also read on its own.
  VrObject* partner = nullptr;
};
VR_IMPLEMENT_SERIAL(Label, VrObject, 2)

// Reads every stored schema itself.
class Versioned : public VrObject {
  VR_DECLARE_SERIAL(Versioned)

 public:
  // Storing writes nothing, so the body is empty and a stored object ends right after its class
  // record or class reference. Loading just notes the schema found in the record.
  void Serialize(VrArchive& ar) override {
    if (ar.IsLoading()) seenSchema = ar.GetObjectSchema();
  }
  uint32_t seenSchema = 0;
};
// The versionable flag is combined with the current schema 2. It makes the archive pass a
// differing stored schema to Serialize, where Point would be refused.
VR_IMPLEMENT_SERIAL(Versioned, VrObject, kVrVersionableSchema | 2)

// Type information only.
class Plain : public VrObject {
  // A record made this way can be found by name and used with IsKindOf, but CreateObject returns
  // null for it and the archive refuses to write or read the class.
  VR_DECLARE_DYNAMIC(Plain)
};
VR_IMPLEMENT_DYNAMIC(Plain, VrObject)

// Owns the one object it holds: chains of these nest as deep as written.
int liveNests = 0;
class Nest : public VrObject {
  VR_DECLARE_SERIAL(Nest)

 public:
  Nest() { ++liveNests; }
  ~Nest() override {
    // Iteratively, so that a long chain built by a test does not recurse.
    while (child != nullptr) {
      // With A holding B and B holding C, A's destructor takes B, moves its own child on to C,
      // clears B's child and deletes B. B's destructor then finds nothing to walk, so the call
      // depth stays constant for any chain length.
      Nest* c = child;
      child = c->child;
      c->child = nullptr;
      delete c;
    }
    --liveNests;
  }
  void Serialize(VrArchive& ar) override {
    if (ar.IsStoring()) {
      ar.WriteObject(child);
    } else {
      // Asking for Nest's class is what makes the static_cast valid, since an object of an
      // unrelated class is refused. If the inner read throws, child is still null, so deleting
      // this half-read object cannot free an inner one a second time.
      child = static_cast<Nest*>(ar.ReadObject(VR_RUNTIME_CLASS(Nest)));
    }
  }
  Nest* child = nullptr;
};
VR_IMPLEMENT_SERIAL(Nest, VrObject, 1)

}  // namespace objtest

namespace {

using namespace objtest;

// Takes ints so that hex literals and characters can be mixed in one list. Each value is cut to
// its low 8 bits, so entries should lie within 0 to 255.
std::vector<uint8_t> bytesOf(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// Adds the bare characters, with neither length nor terminator. The caller has to put the matching
// length in the bytes before them.
void append(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

// Deletes each distinct object once (a reference returns the same pointer).
struct Owned {
  std::set<VrObject*> objects;
  void add(VrObject* o) {
    if (o != nullptr) objects.insert(o);
  }
  ~Owned() {
    for (VrObject* o : objects) delete o;
  }
};

// Two points, a label, a null object and the first point again; the label's
// partner is the second point, written as a reference.
std::vector<uint8_t> expectedSample() {
  // Tag 0xFFFF announces a new class, then come schema 1 and name length 5, both 16 bits with the
  // low byte first. The record takes index 1 and the point that follows it index 2. The whole
  // sample is 49 bytes: 19 for the first point, 10 for the second, 16 for the label with its
  // record, and 2 each for the null and the last reference.
  std::vector<uint8_t> v = bytesOf({0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00});  // new class 1
  append(v, "Point");
  auto more = bytesOf({0x01, 0, 0, 0, 0x02, 0, 0, 0,         // point 2 (1, 2)
                       0x01, 0x80,                           // class 1 again
                       0x03, 0, 0, 0, 0x04, 0, 0, 0,         // point 3 (3, 4)
                       0xFF, 0xFF, 0x02, 0x00, 0x05, 0x00}); // new class 4
  v.insert(v.end(), more.begin(), more.end());
  append(v, "Label");
  more = bytesOf({0x02, 'h', 'i',  // label 5's text
                  0x03, 0x00,      // its partner: object 3
                  0x00, 0x00,      // null object
                  0x02, 0x00});    // object 2 again
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

TEST(ArchiveObjectsTest, WritesTheFrameworkByteFormAndReadsItBack) {
  Point p1(1, 2), p2(3, 4);
  Label label;
  label.text = "hi";
  label.partner = &p2;
  std::vector<uint8_t> buffer;
  {
    VrArchive ar(VrArchive::store, buffer);
    // Each address is remembered on its first write, which is why p2 inside the label and the
    // second &p1 below become two-byte references instead of new bodies.
    ar << &p1 << &p2 << &label;
    ar.WriteObject(nullptr);
    ar << &p1;
  }
  EXPECT_EQ(buffer, expectedSample());

  VrArchive in(VrArchive::load, buffer);
  Owned owned;
  VrObject* r1 = in.ReadObject(nullptr);
  owned.add(r1);
  Point* r2 = in.ReadObjectOf<Point>();
  owned.add(r2);
  Label* rl = nullptr;
  in >> rl;
  owned.add(rl);
  VrObject* rnull = in.ReadObject(nullptr);
  VrObject* again = in.ReadObject(VR_RUNTIME_CLASS(Point));
  // The new objects are already in owned at this point. A failing ASSERT returns from the test at
  // once, and anything not yet added would leak and upset the counters for later tests.
  ASSERT_NE(r1, nullptr);
  ASSERT_TRUE(r1->IsKindOf(VR_RUNTIME_CLASS(Point)));
  EXPECT_EQ(static_cast<Point*>(r1)->x, 1);
  EXPECT_EQ(static_cast<Point*>(r1)->y, 2);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r2->x, 3);
  EXPECT_EQ(r2->y, 4);
  ASSERT_NE(rl, nullptr);
  EXPECT_EQ(rl->text, "hi");
  EXPECT_EQ(rl->partner, r2);
  EXPECT_EQ(rnull, nullptr);
  EXPECT_EQ(again, r1);
  // p1 and p2 on the stack plus the two points read. A reference that built a fresh point would
  // make this 5 or 6.
  EXPECT_EQ(livePoints, 4);
}

TEST(ArchiveObjectsTest, OnlyTheObjectTheLastReadCreatedCanBeDisowned) {
  // The sample: point A (object 2), point B (3), a label whose partner is B,
  // null, A again.
  std::vector<uint8_t> buffer = expectedSample();
  buffer.insert(buffer.end(), {0x02, 0x00});  // A once more, after it was disowned
  VrArchive in(VrArchive::load, buffer);
  // Held as a raw pointer because it is needed again below for comparisons and further disown
  // attempts. It is deleted by hand at the end of the test.
  Point* a = in.ReadObjectOf<Point>();
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(in.DisownLastRead(nullptr));
  Point* b = in.ReadObjectOf<Point>();
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(in.DisownLastRead(a));  // not the last one read
  Label* label = in.ReadObjectOf<Label>();
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(in.DisownLastRead(b));  // read inside the label, not by this call
  EXPECT_EQ(in.ReadObject(nullptr), nullptr);
  EXPECT_FALSE(in.DisownLastRead(a));  // after a null read
  VrObject* again = in.ReadObject(nullptr);
  EXPECT_EQ(again, a);
  EXPECT_FALSE(in.DisownLastRead(a));  // a reference: its first reader owns it
  delete label;
  delete b;

  // Disowned, an object can be deleted; a later reference to it is an
  // archive error, never the freed object.
  VrArchive in2(VrArchive::load, buffer);
  Point* first = in2.ReadObjectOf<Point>();
  // Succeeds because first is the object the preceding read created. The second call with the same
  // pointer fails, so a disown counts once per read.
  ASSERT_TRUE(in2.DisownLastRead(first));
  EXPECT_FALSE(in2.DisownLastRead(first));
  delete first;
  std::unique_ptr<VrObject> second(in2.ReadObject(nullptr));
  std::unique_ptr<VrObject> label2(in2.ReadObject(nullptr));
  EXPECT_EQ(in2.ReadObject(nullptr), nullptr);
  try {
    // The tag here is 02 00, the index of the disowned point. The slot still counts in the
    // numbering, since the label read just before found its partner at index 3, but it no longer
    // yields an object.
    in2.ReadObject(nullptr);
    ADD_FAILURE() << "a reference to the disowned object was answered";
  } catch (const VrArchiveException& e) {
    EXPECT_EQ(e.cause(), VrArchiveException::badIndex);
  }
  delete a;
}

TEST(ArchiveObjectsTest, IndexesFromTheBigEscapeOnUseFourBytes) {
  // Class Point is index 1, points 2 .. 0x8000; class Label 0x8001.
  std::vector<std::unique_ptr<Point>> points;
  // Point i gets index i + 2, so the last one, i = 0x7FFE, lands on 0x8000. Each x differs, which
  // lets the checks tell the points apart after loading.
  for (int i = 0; i < 0x7FFF; ++i) points.push_back(std::make_unique<Point>(i, -i));
  Label l1, l2;
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  for (auto& p : points) ar << p.get();
  ar << &l1;  // new class 0x8001, object 0x8002
  size_t mark = buffer.size();
  ar << &l2;  // class reference 0x8001 through the escape, object 0x8003
  ar << points.back().get() << &l1 << points.front().get();
  // Just the part after the first label is compared. An index too large for 15 bits is written as
  // the escape 0x7FFF and then a 32-bit value whose top bit marks a class: class 0x8001 becomes
  // 0x80008001, while object 0x8000 stays 0x00008000.
  std::vector<uint8_t> tail(buffer.begin() + mark, buffer.end());
  EXPECT_EQ(tail, bytesOf({0xFF, 0x7F, 0x01, 0x80, 0x00, 0x80,  // escape, 0x80008001
                           0x00,                                // empty text
                           0x00, 0x00,                          // no partner
                           0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00,  // object 0x8000
                           0xFF, 0x7F, 0x02, 0x80, 0x00, 0x00,  // object 0x8002
                           0x02, 0x00}));                       // object 2

  VrArchive in(VrArchive::load, buffer);
  Owned owned;
  std::vector<VrObject*> read;
  // 0x7FFF points, two labels and three references make 0x7FFF + 5 reads. The labels therefore sit
  // at positions 0x7FFF and 0x8000, and the references at 0x8001 to 0x8003.
  for (int i = 0; i < 0x7FFF + 5; ++i) {
    read.push_back(in.ReadObject(nullptr));
    owned.add(read.back());
  }
  EXPECT_EQ(static_cast<Point*>(read[0x7FFE])->x, 0x7FFE);
  EXPECT_TRUE(read[0x7FFF]->IsKindOf(VR_RUNTIME_CLASS(Label)));
  EXPECT_TRUE(read[0x8000]->IsKindOf(VR_RUNTIME_CLASS(Label)));
  EXPECT_NE(read[0x7FFF], read[0x8000]);
  EXPECT_EQ(read[0x8001], read[0x7FFE]);
  EXPECT_EQ(read[0x8002], read[0x7FFF]);
  EXPECT_EQ(read[0x8003], read[0]);
}

struct StringCase {
  size_t length;
  std::vector<uint8_t> prefix;
};

TEST(ArchiveValuesTest, TextLengthPrefixesAndCounts) {
  // The cases sit on the edges between three prefix forms. Up to 254 the length is one byte; up to
  // 65533 it is FF and 16 bits; beyond that it is FF FF FF and 32 bits. 65534 needs the long form
  // because FF FE FF is the Unicode text marker. 70000 is 0x00011170, hence 70 11 01 00.
  const StringCase cases[] = {
      {0, bytesOf({0x00})},
      {254, bytesOf({0xFE})},
      {255, bytesOf({0xFF, 0xFF, 0x00})},
      {65533, bytesOf({0xFF, 0xFD, 0xFF})},
      {65534, bytesOf({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {70000, bytesOf({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const StringCase& c : cases) {
    std::string text(c.length, '\x93');  // a Windows-1252 quote stays one byte
    std::vector<uint8_t> buffer;
    VrArchive ar(VrArchive::store, buffer);
    ar << text;
    ASSERT_EQ(buffer.size(), c.prefix.size() + c.length) << c.length;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.prefix.size()), c.prefix) << c.length;
    VrArchive in(VrArchive::load, buffer);
    std::string back;
    in >> back;
    EXPECT_EQ(back, text);
  }

  // A count takes 16 bits up to 0xFFFE. 0xFFFF itself serves as the escape to a 32-bit count, so
  // it has to be written in the long form as well.
  const std::pair<uint32_t, std::vector<uint8_t>> counts[] = {
      {0, bytesOf({0x00, 0x00})},
      {0xFFFE, bytesOf({0xFE, 0xFF})},
      {0xFFFF, bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
      {0x12345678, bytesOf({0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12})},
  };
  for (const auto& [count, form] : counts) {
    std::vector<uint8_t> buffer;
    VrArchive ar(VrArchive::store, buffer);
    ar.WriteCount(count);
    EXPECT_EQ(buffer, form) << count;
    VrArchive in(VrArchive::load, buffer);
    EXPECT_EQ(in.ReadCount(), count);
  }
}

// A one-value message body as the channel writes it.
class ChannelLongObj : public VrObject {
  VR_DECLARE_SERIAL(ChannelLongObj)

 public:
  void Serialize(VrArchive& ar) override {
    if (ar.IsStoring())
      ar << value;
    else
      ar >> value;
  }
  int32_t value = 0;
};
VR_IMPLEMENT_SERIAL(ChannelLongObj, VrObject, 1)

TEST(ArchiveObjectsTest, ChannelLongObjWithFiveIsItsClassRecordAndFourBytes) {
  ChannelLongObj obj;
  obj.value = 5;
  std::vector<uint8_t> buffer;
  {
    VrArchive ar(VrArchive::store, buffer);
    ar.WriteObject(&obj);
  }
  // New-class tag, schema 1, and 0x0E for the 14 letters of the class name. The name is followed
  // directly by the value 5 in four bytes.
  std::vector<uint8_t> expected = bytesOf({0xFF, 0xFF, 0x01, 0x00, 0x0E, 0x00});
  for (char c : std::string("ChannelLongObj")) expected.push_back(static_cast<uint8_t>(c));
  for (int b : {0x05, 0x00, 0x00, 0x00}) expected.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(buffer, expected);
  VrArchive in(VrArchive::load, buffer);
  ChannelLongObj* raw = nullptr;
  in >> raw;  // the class's own reader
  std::unique_ptr<ChannelLongObj> back(raw);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->value, 5);
}

TEST(ArchiveValuesTest, MapsWriteCountThenKeyValuePairsAndLaterKeysReplace) {
  // Text keys and texts, in the map's own order.
  std::map<std::string, std::string> texts{{"a", "xy"}, {"bc", ""}};
  std::vector<uint8_t> buffer;
  {
    VrArchive ar(VrArchive::store, buffer);
    WriteMap(ar, texts);
  }
  EXPECT_EQ(buffer, bytesOf({0x02, 0x00, 0x01, 'a', 0x02, 'x', 'y', 0x02, 'b', 'c', 0x00}));
  {
    VrArchive in(VrArchive::load, buffer);
    std::map<std::string, std::string> back;
    ReadMap(in, back);
    EXPECT_EQ(back, texts);
  }

  // 32-bit keys and values; the key 7 read twice keeps the later value, and
  // an entry already in the map before reading stays.
  const std::vector<uint8_t> stream = bytesOf({0x03, 0x00,                                   //
                                               0x07, 0, 0, 0, 0x01, 0, 0, 0,                 //
                                               0x09, 0, 0, 0, 0x02, 0, 0, 0,                 //
                                               0x07, 0, 0, 0, 0x03, 0, 0, 0});
  std::unordered_map<uint32_t, uint32_t> numbers{{1, 100}};
  {
    VrArchive in(stream.data(), stream.size());
    ReadMap(in, numbers);
  }
  // Three pairs were read but just two keys are new: 7 goes to 1 and then to 3, 9 goes to 2, and
  // the entry for 1 was there before.
  EXPECT_EQ(numbers, (std::unordered_map<uint32_t, uint32_t>{{1, 100}, {7, 3}, {9, 2}}));

  // A count larger than the data fails as the end of the data, after the
  // entries that were there.
  std::vector<uint8_t> shortStream = bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x07, 0, 0, 0, 0x01, 0, 0, 0});
  std::unordered_map<uint32_t, uint32_t> partial;
  VrArchive in(shortStream.data(), shortStream.size());
  try {
    ReadMap(in, partial);
    ADD_FAILURE() << "a short map read";
  } catch (const VrArchiveException& e) {
    EXPECT_EQ(e.cause(), VrArchiveException::endOfFile);
  }
  EXPECT_EQ(partial.size(), 1u);
}

TEST(ArchiveValuesTest, FixedWidthValuesAreLittleEndianAndRoundTrip) {
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  // The explicit types choose the width of each value, since a plain -2 would be written as an
  // int. The text "c" gets a length byte like a string. 1.5f is 0x3FC00000 and 2.25 is
  // 0x4002000000000000, both stored low byte first.
  ar << int8_t{-2} << uint8_t{0xAB} << 'x' << int16_t{-2} << uint16_t{0x1234} << int32_t{-2}
     << uint32_t{0x89ABCDEF} << int64_t{-3} << uint64_t{0x0102030405060708} << 1.5f << 2.25 << "c";
  EXPECT_EQ(buffer, bytesOf({0xFE, 0xAB, 'x', 0xFE, 0xFF, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xEF, 0xCD, 0xAB,
                             0x89, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04,
                             0x03, 0x02, 0x01, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                             0x40, 0x01, 'c'}));
  VrArchive in(VrArchive::load, buffer);
  int8_t a;
  uint8_t b;
  char c;
  int16_t d;
  uint16_t e;
  int32_t f;
  uint32_t g;
  int64_t h;
  uint64_t i;
  float j;
  double k;
  std::string s;
  in >> a >> b >> c >> d >> e >> f >> g >> h >> i >> j >> k >> s;
  EXPECT_EQ(a, -2);
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(d, -2);
  EXPECT_EQ(e, 0x1234);
  EXPECT_EQ(f, -2);
  EXPECT_EQ(g, 0x89ABCDEFu);
  EXPECT_EQ(h, -3);
  EXPECT_EQ(i, 0x0102030405060708u);
  EXPECT_EQ(j, 1.5f);
  EXPECT_EQ(k, 2.25);
  EXPECT_EQ(s, "c");
  // The 45 bytes are used up, so even a single-byte read has to fail.
  EXPECT_THROW(in >> a, VrArchiveException);
}

TEST(ArchiveValuesTest, ValueObjectsStoreAndLoadThroughTheArchive) {
  DateObject date(2451545);
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  date.serialize(ar);
  // No tag or class record is written for a value object, just the number: 2451545 is 0x00256859.
  EXPECT_EQ(buffer, bytesOf({0x59, 0x68, 0x25, 0x00}));
  // Starts from a different value, so the check below can pass only if the load really replaced
  // it.
  DateObject back(int32_t{-1});
  VrArchive in(VrArchive::load, buffer);
  back.serialize(in);
  EXPECT_EQ(back.value(), 2451545);
  // A short read is the archive's end-of-data error, not a half value.
  buffer.pop_back();
  VrArchive shortIn(VrArchive::load, buffer);
  try {
    back.serialize(shortIn);
    FAIL() << "no error";
  } catch (const VrArchiveException& e) {
    EXPECT_EQ(e.cause(), VrArchiveException::endOfFile);
  }
  // The failed load threw before changing the object, so it keeps the value from the successful
  // load.
  EXPECT_EQ(back.value(), 2451545);
}

TEST(ArchiveFileTest, FileArchiveRoundTripsThroughItsBuffer) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string longText(10000, 'q');
  Point p(7, 8);
  {
    // A 64-byte buffer against 10000 characters forces the archive to empty it partway through one
    // value, and to refill it in the same way on loading.
    VrArchive ar(VrArchive::store, f, 64);
    ar << &p << longText << &p;
    // Closing comes before the rewind, so that bytes still held in the buffer reach the file
    // before it is read from the start.
    ar.Close();
  }
  std::rewind(f);
  {
    VrArchive in(VrArchive::load, f, 64);
    Owned owned;
    Point* r = in.ReadObjectOf<Point>();
    owned.add(r);
    std::string text;
    in >> text;
    // The text in between takes no index, so the point is still object 2 and the reference
    // resolves to the same pointer.
    EXPECT_EQ(in.ReadObject(nullptr), r);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->x, 7);
    EXPECT_EQ(text, longText);
    uint8_t extra;
    // The raw Read reports the end of the data as a count of 0, where the typed operators throw.
    EXPECT_EQ(in.Read(&extra, 1), 0u);
  }
  std::fclose(f);
}

TEST(RuntimeClassTest, RecordsFindAndCreateByName) {
  const VrRuntimeClass* point = VrRuntimeClass::FromName("Point");
  ASSERT_EQ(point, VR_RUNTIME_CLASS(Point));
  EXPECT_EQ(point->schema, 1u);
  EXPECT_EQ(point->objectSize, static_cast<int32_t>(sizeof(Point)));
  EXPECT_EQ(point->baseClass, VR_RUNTIME_CLASS(VrObject));
  std::unique_ptr<VrObject> made(VrRuntimeClass::CreateObject("Point"));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(VR_RUNTIME_CLASS(Point)));
  EXPECT_TRUE(made->IsKindOf(VR_RUNTIME_CLASS(VrObject)));
  EXPECT_FALSE(made->IsKindOf(VR_RUNTIME_CLASS(Label)));
  EXPECT_FALSE(made->IsKindOf(nullptr));
  EXPECT_EQ(VrRuntimeClass::FromName("point"), nullptr);  // case counts
  EXPECT_EQ(VrRuntimeClass::FromName("NoSuchClass"), nullptr);
  EXPECT_EQ(VrRuntimeClass::CreateObject("NoSuchClass"), nullptr);
  // Type information only: found, not creatable, not serializable.
  EXPECT_EQ(VrRuntimeClass::FromName("Plain"), VR_RUNTIME_CLASS(Plain));
  EXPECT_EQ(VrRuntimeClass::CreateObject("Plain"), nullptr);
  EXPECT_EQ(VrRuntimeClass::CreateObject("VrObject"), nullptr);
  Plain plain;
  EXPECT_FALSE(plain.IsSerializable());
  std::ostringstream dump;
  plain.Dump(dump);
  // rfind with position 0 matches just at the start of the string, so the address after the dollar
  // sign may vary.
  EXPECT_EQ(dump.str().rfind("a Plain at $", 0), 0u);
  // A second record under a taken name is refused.
  static const VrRuntimeClass impostor = {"Point", 4, 1, nullptr, nullptr};
  EXPECT_FALSE(VrRuntimeClass::Register(&impostor));
  EXPECT_EQ(VrRuntimeClass::FromName("Point"), VR_RUNTIME_CLASS(Point));
}

TEST(RuntimeClassTest, VersionableClassReadsAnyStoredSchema) {
  // The record carries schema 1 although the class declares 2 with the versionable flag. 09 00 is
  // the length of the name.
  std::vector<uint8_t> buffer = bytesOf({0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00});
  append(buffer, "Versioned");
  VrArchive in(VrArchive::load, buffer);
  std::unique_ptr<Versioned> v(in.ReadObjectOf<Versioned>());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->seenSchema, 1u);
  // The stored schema is available to Serialize during the load. By the time the read has
  // returned, the archive answers with all bits set instead.
  EXPECT_EQ(in.GetObjectSchema(), 0xFFFFFFFFu);
}

struct DamageCase {
  const char* what;
  std::vector<uint8_t> bytes;
  VrArchiveException::Cause cause;
};

// head and tail come in by value, so the caller's vectors are not changed. head has to end with
// the length of the name.
std::vector<uint8_t> withName(std::vector<uint8_t> head, const std::string& name, std::vector<uint8_t> tail = {}) {
  append(head, name);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(ArchiveDamageTest, DamagedArchivesFailWithTheirCause) {
  // The cause shows which check comes first. The overlong name claims 0x03E8 = 1000 characters
  // with one present, yet gives badClass, so its length is judged before the characters are read.
  // The oversized text gives endOfFile. A tag with the top bit set, such as 0x8003, looks up a
  // class; one without it, such as 0x0005, looks up an object.
  const DamageCase cases[] = {
      {"unknown class", withName(bytesOf({0xFF, 0xFF, 0x01, 0x00, 0x04, 0x00}), "Nope"), VrArchiveException::badClass},
      {"wrong schema", withName(bytesOf({0xFF, 0xFF, 0x02, 0x00, 0x05, 0x00}), "Point", bytesOf({1, 0, 0, 0, 2, 0, 0, 0})),
       VrArchiveException::badSchema},
      {"not serializable", withName(bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x00}), "Plain"), VrArchiveException::badClass},
      {"root class", withName(bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x00}), "VrObject"), VrArchiveException::badClass},
      {"empty class name", bytesOf({0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}), VrArchiveException::badClass},
      {"overlong class name", bytesOf({0xFF, 0xFF, 0x01, 0x00, 0xE8, 0x03, 'P'}), VrArchiveException::badClass},
      {"object reference to nothing", bytesOf({0x05, 0x00}), VrArchiveException::badIndex},
      {"big object reference to nothing", bytesOf({0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}), VrArchiveException::badIndex},
      {"class reference to nothing", bytesOf({0x03, 0x80}), VrArchiveException::badIndex},
      {"class reference zero", bytesOf({0x00, 0x80}), VrArchiveException::badIndex},
      {"empty archive", {}, VrArchiveException::endOfFile},
      {"half a tag", bytesOf({0xFF}), VrArchiveException::endOfFile},
      {"text longer than the data", withName(bytesOf({0xFF, 0xFF, 0x02, 0x00, 0x05, 0x00}), "Label",
                                             bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})),
       VrArchiveException::endOfFile},
      {"Unicode text marker", withName(bytesOf({0xFF, 0xFF, 0x02, 0x00, 0x05, 0x00}), "Label",
                                       bytesOf({0xFF, 0xFE, 0xFF, 0x01, 'a'})),
       VrArchiveException::generic},
  };
  for (const DamageCase& c : cases) {
    VrArchive in(c.bytes.data(), c.bytes.size());
    try {
      // Held in a unique_ptr so that a read which wrongly succeeds does not leak and spoil the
      // counts of the following cases.
      std::unique_ptr<VrObject> o(in.ReadObject(nullptr));
      ADD_FAILURE() << c.what << ": no error";
    } catch (const VrArchiveException& e) {
      EXPECT_EQ(e.cause(), c.cause) << c.what << ": " << e.what();
    }
    // Nothing half-read survives, and the archive stays failed.
    EXPECT_EQ(livePoints, 0) << c.what;
    EXPECT_EQ(liveLabels, 0) << c.what;
    // The same archive is used again on purpose: after the first failure its position is
    // unreliable, so a further read must throw rather than interpret leftover bytes.
    EXPECT_THROW(in.ReadObject(nullptr), VrArchiveException) << c.what;
  }
}

TEST(ArchiveDamageTest, ReferencesOfTheWrongKindAndClassAreRefused) {
  // A point (class 1, object 2), then a reference to index 1, which is the
  // class, where an object is expected.
  std::vector<uint8_t> sample = expectedSample();
  // 19 bytes are the class record, 6 plus 5, and the 8-byte body of the first point. The two bytes
  // added next form the tag 0x0001.
  std::vector<uint8_t> bytes(sample.begin(), sample.begin() + 19);
  bytes.push_back(0x01);
  bytes.push_back(0x00);
  {
    VrArchive in(VrArchive::load, bytes);
    std::unique_ptr<VrObject> first(in.ReadObject(nullptr));
    try {
      in.ReadObject(nullptr);
      ADD_FAILURE() << "no error";
    } catch (const VrArchiveException& e) {
      EXPECT_EQ(e.cause(), VrArchiveException::badIndex);
    }
  }
  {
    // A class reference to an object's index.
    bytes[19] = 0x02;
    // Together with the byte before it this makes the tag 0x8002: the top bit asks for a class,
    // but index 2 is the point.
    bytes[20] = 0x80;
    VrArchive in(VrArchive::load, bytes);
    std::unique_ptr<VrObject> first(in.ReadObject(nullptr));
    EXPECT_THROW(in.ReadObject(nullptr), VrArchiveException);
  }
  {
    // The label asked for as a point: refused and not leaked.
    std::vector<uint8_t> buffer;
    Label label;
    VrArchive ar(VrArchive::store, buffer);
    ar << &label;
    VrArchive in(VrArchive::load, buffer);
    try {
      in.ReadObjectOf<Point>();
      ADD_FAILURE() << "no error";
    } catch (const VrArchiveException& e) {
      EXPECT_EQ(e.cause(), VrArchiveException::badClass);
    }
    // The remaining label is the local one. The label built from the archive was deleted when its
    // class turned out not to be a Point.
    EXPECT_EQ(liveLabels, 1);
  }
  EXPECT_EQ(livePoints, 0);
}

TEST(ArchiveDamageTest, EveryTruncationOfTheSampleFailsCleanly) {
  const std::vector<uint8_t> sample = expectedSample();
  // Cuts run from 0 to 48 bytes, so the full sample is never tried. At 19 the first point is read
  // whole and the second fails at its tag; at 47 four reads succeed and the fifth fails.
  for (size_t cut = 0; cut < sample.size(); ++cut) {
    std::vector<uint8_t> bytes(sample.begin(), sample.begin() + cut);
    VrArchive in(VrArchive::load, bytes);
    bool failed = false;
    {
      // Outside the try, so it keeps the objects read before the exception, and in its own block,
      // so they are deleted before the counters are checked. Objects caught halfway never reach
      // it, so the archive has to free those.
      Owned owned;
      try {
        for (int i = 0; i < 5; ++i) owned.add(in.ReadObject(nullptr));
      } catch (const VrArchiveException& e) {
        failed = true;
        EXPECT_EQ(e.cause(), VrArchiveException::endOfFile) << cut;
      }
    }
    EXPECT_TRUE(failed) << cut;
    EXPECT_EQ(livePoints, 0) << cut;
    EXPECT_EQ(liveLabels, 0) << cut;
  }
}

// A chain of `depth` Nest objects in the byte form: the class record, then a
// class reference for each inner one, then the null that ends the chain.
std::vector<uint8_t> nestChain(size_t depth) {
  std::vector<uint8_t> b = bytesOf({0xFF, 0xFF, 0x01, 0x00, 0x04, 0x00});
  append(b, "Nest");
  for (size_t i = 1; i < depth; ++i) {
    b.push_back(0x01);
    b.push_back(0x80);
  }
  b.push_back(0x00);
  b.push_back(0x00);
  return b;
}

// Objects inside objects: the limit holds at any depth and never costs the
// reader its stack; what was half read is freed.
TEST(ArchiveDamageTest, NestingPastTheLimitIsRefusedAtAnyDepth) {
  {
    // The byte form above is what the writer makes.
    Nest outer;
    // Owned by outer, whose destructor deletes the whole chain at the end of the block.
    outer.child = new Nest;
    outer.child->child = new Nest;
    std::vector<uint8_t> written;
    {
      VrArchive ar(VrArchive::store, written);
      ar.WriteObject(&outer);
    }
    EXPECT_EQ(written, nestChain(3));
  }
  struct DepthCase {
    size_t depth;
    bool reads;
  };
  // The limit itself must still read. Its innermost object then asks for one more, but that is the
  // closing null, which creates nothing and does not count as a level. The last case is far past
  // the limit to show that the refusal comes early and not after recursing through the data.
  const DepthCase cases[] = {{1, true},
                             {VrArchive::kMaxLoadDepth, true},
                             {VrArchive::kMaxLoadDepth + 1, false},
                             {VrArchive::kMaxLoadDepth * 2, false},
                             {200000, false}};
  for (const DepthCase& c : cases) {
    const std::vector<uint8_t> bytes = nestChain(c.depth);
    VrArchive in(bytes.data(), bytes.size());
    if (c.reads) {
      std::unique_ptr<VrObject> o(in.ReadObject(nullptr));
      size_t n = 0;
      for (const Nest* x = static_cast<const Nest*>(o.get()); x != nullptr; x = x->child) ++n;
      EXPECT_EQ(n, c.depth);
    } else {
      try {
        std::unique_ptr<VrObject> o(in.ReadObject(nullptr));
        ADD_FAILURE() << c.depth << " levels: no error";
      } catch (const VrArchiveException& e) {
        EXPECT_EQ(e.cause(), VrArchiveException::generic) << c.depth;
        EXPECT_NE(std::string(e.what()).find("nested deeper than 100 levels"), std::string::npos) << e.what();
      }
    }
    // For chains that read, the unique_ptr has deleted the outermost object and with it the rest.
    // For refused ones, the archive must have deleted each level as the exception passed through
    // it.
    EXPECT_EQ(liveNests, 0) << c.depth;
  }
  // Depth is counted per chain, not per archive: objects side by side each
  // start again at the top.
  std::vector<uint8_t> two = nestChain(VrArchive::kMaxLoadDepth);
  // The second chain needs no class record, since Nest already has index 1, so each of its objects
  // starts with a class reference. It is one object shorter than the first. Together they hold
  // almost twice the limit, which a counter that was never lowered would refuse.
  for (size_t i = 0; i < VrArchive::kMaxLoadDepth - 1; ++i) {
    two.push_back(0x01);
    two.push_back(0x80);
  }
  two.push_back(0x00);
  two.push_back(0x00);
  VrArchive in(two.data(), two.size());
  std::unique_ptr<VrObject> first(in.ReadObject(nullptr));
  std::unique_ptr<VrObject> second(in.ReadObject(nullptr));
  EXPECT_NE(second, nullptr);
  first.reset();
  second.reset();
  EXPECT_EQ(liveNests, 0);
}

TEST(ArchiveMisuseTest, WrongDirectionAndUnserializableObjectsAreErrors) {
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  int32_t v = 0;
  try {
    ar >> v;
    ADD_FAILURE() << "no error";
  } catch (const VrArchiveException& e) {
    EXPECT_EQ(e.cause(), VrArchiveException::writeOnly);
  }
  Plain plain;
  try {
    ar << &plain;
    ADD_FAILURE() << "no error";
  } catch (const VrArchiveException& e) {
    EXPECT_EQ(e.cause(), VrArchiveException::badClass);
  }
  // Neither failed call left a byte behind. The class is checked before its record is written, so
  // a refused object does not leave a partial entry in the archive.
  EXPECT_TRUE(buffer.empty());
  // The buffer is still empty here, which does not matter: the direction is checked first, so the
  // error is readOnly.
  VrArchive in(VrArchive::load, buffer);
  try {
    in << v;
    ADD_FAILURE() << "no error";
  } catch (const VrArchiveException& e) {
    EXPECT_EQ(e.cause(), VrArchiveException::readOnly);
  }
}

TEST(WorkerBeeRecordTest, BeesHaveCreatableRecordsAndTheHiveHasNone) {
  const VrRuntimeClass* bee = VrRuntimeClass::FromName("VrWorkerBee");
  const VrRuntimeClass* beeMT = VrRuntimeClass::FromName("VrWorkerBeeMT");
  ASSERT_NE(bee, nullptr);
  ASSERT_NE(beeMT, nullptr);
  EXPECT_EQ(bee->schema, 1u);
  EXPECT_EQ(beeMT->schema, 1u);
  EXPECT_EQ(bee->baseClass, VR_RUNTIME_CLASS(VrObject));
  EXPECT_EQ(beeMT->baseClass, bee);
  // Creating through the record yields a new object of the derived class behind a VrObject
  // pointer, and the caller owns it. The IsKindOf check below confirms the base before the
  // static_cast relies on it.
  std::unique_ptr<VrObject> made(beeMT->CreateObject());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(bee));
  EXPECT_TRUE(static_cast<VrWorkerBee*>(made.get())->isMultiThreaded());

  // Serialized, a bee is its class record alone.
  VrWorkerBee plainBee;
  EXPECT_EQ(plainBee.GetRuntimeClass(), bee);
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  ar << &plainBee;
  // 0x0B is the 11 letters of the name. Nothing follows it, so the body of a bee is empty.
  EXPECT_EQ(buffer, withName(bytesOf({0xFF, 0xFF, 0x01, 0x00, 0x0B, 0x00}), "VrWorkerBee"));
  VrArchive in(VrArchive::load, buffer);
  std::unique_ptr<VrWorkerBee> back(in.ReadObjectOf<VrWorkerBee>());
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->isMultiThreaded());

  VrBeeHive hive;
  // Without a record of its own the hive reports the one inherited from VrObject, so a class check
  // cannot tell it from the root.
  EXPECT_EQ(hive.GetRuntimeClass(), VR_RUNTIME_CLASS(VrObject));
  EXPECT_FALSE(hive.IsSerializable());
}

}  // namespace
}  // namespace vr
