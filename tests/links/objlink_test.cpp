// The hash set of 4-byte keys and the two-way object links: bucket order,
// block recycling, the stored form, the hook order on both sides of a change,
// and unlinking on destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/vrobjlink.h"

namespace vr::test {
namespace {

using IntSet = VrHashList<uint32_t>;

std::vector<uint32_t> keysOf(const IntSet& s) {
  std::vector<uint32_t> out;
  VrPosition pos = s.GetStartPosition();
  while (pos != 0) out.push_back(s.GetNextAssoc(pos));
  return out;
}

TEST(VrHashListTest, IteratesByBucketThenNewestFirst) {
  IntSet s;
  EXPECT_EQ(s.GetHashTableSize(), 17u);
  EXPECT_FALSE(s.HasHashTable());
  EXPECT_EQ(s.GetStartPosition(), 0u);
  // 0x10 and 0x1F share bucket 1; 0x20 is bucket 2; 17 << 4 wraps to 0.
  for (uint32_t k : {0x20u, 0x10u, 0x1Fu, 17u << 4}) s.SetAt(k);
  s.SetAt(0x10);  // already present
  EXPECT_EQ(s.GetCount(), 4);
  EXPECT_EQ(keysOf(s), (std::vector<uint32_t>{17u << 4, 0x1F, 0x10, 0x20}));
  EXPECT_TRUE(s.Lookup(0x1F));
  EXPECT_FALSE(s.Lookup(0x11));
  uint32_t bucket = 0;
  EXPECT_NE(s.GetAssocAt(0x1F, bucket), nullptr);
  EXPECT_EQ(bucket, 1u);

  EXPECT_TRUE(s.RemoveKey(0x1F));
  EXPECT_FALSE(s.RemoveKey(0x1F));
  EXPECT_EQ(keysOf(s), (std::vector<uint32_t>{17u << 4, 0x10, 0x20}));
}

TEST(VrHashListTest, BlocksOfTenAreRecycledAndTheLastRemovalFreesEverything) {
  IntSet s;
  for (uint32_t k = 1; k <= 10; ++k) s.SetAt(k << 4);
  EXPECT_EQ(s.GetBlockCount(), 1);
  s.SetAt(11u << 4);
  EXPECT_EQ(s.GetBlockCount(), 2);
  // Freed entries are handed out again before a new block is taken.
  EXPECT_TRUE(s.RemoveKey(3u << 4));
  EXPECT_TRUE(s.RemoveKey(4u << 4));
  for (uint32_t k = 12; k <= 20; ++k) s.SetAt(k << 4);
  EXPECT_EQ(s.GetCount(), 18);
  EXPECT_EQ(s.GetBlockCount(), 2);
  EXPECT_EQ(keysOf(s).size(), 18u);

  for (uint32_t k : keysOf(s)) ASSERT_TRUE(s.RemoveKey(k));
  EXPECT_EQ(s.GetCount(), 0);
  EXPECT_FALSE(s.HasHashTable());
  EXPECT_EQ(s.GetBlockCount(), 0);
  EXPECT_EQ(s.GetHashTableSize(), 17u);
  s.SetAt(5);
  EXPECT_TRUE(s.HasHashTable());
  EXPECT_EQ(keysOf(s), (std::vector<uint32_t>{5}));
}

TEST(VrHashListTest, InitHashTableResizesOnlyAnEmptySet) {
  IntSet s;
  s.InitHashTable(0);
  EXPECT_EQ(s.GetHashTableSize(), 17u);
  s.InitHashTable(4);
  EXPECT_EQ(s.GetHashTableSize(), 4u);
  s.SetAt(0x10);
  s.SetAt(0x50);  // (5 % 4) = bucket 1 as well
  EXPECT_EQ(keysOf(s), (std::vector<uint32_t>{0x50, 0x10}));
  // A new table would lose the entries in use: refused.
  s.InitHashTable(31);
  EXPECT_EQ(s.GetHashTableSize(), 4u);
  EXPECT_TRUE(s.Lookup(0x10));
  EXPECT_TRUE(s.Lookup(0x50));
}

TEST(VrHashListTest, ARoundTripReversesEachBucketsChain) {
  IntSet s;
  for (uint32_t k : {0x10u, 0x1Fu, 0x20u}) s.SetAt(k);
  EXPECT_EQ(keysOf(s), (std::vector<uint32_t>{0x1F, 0x10, 0x20}));
  std::vector<uint8_t> bytes;
  {
    VrArchive out(VrArchive::store, bytes);
    s.Serialize(out);
  }
  IntSet back;
  {
    VrArchive in(VrArchive::load, bytes);
    back.Serialize(in);
  }
  EXPECT_EQ(keysOf(back), (std::vector<uint32_t>{0x10, 0x1F, 0x20}));
}

TEST(VrHashListTest, StoredFormIsCountThenKeysAndLoadingAdds) {
  IntSet s;
  s.SetAt(0x20);
  s.SetAt(0x01020304);
  std::vector<uint8_t> bytes;
  {
    VrArchive out(VrArchive::store, bytes);
    s.Serialize(out);
  }
  // 0x01020304 >> 4 = 0x102030, % 17 = 4; 0x20 is bucket 2.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 0, 0x20, 0, 0, 0, 4, 3, 2, 1}));

  bytes[0] = 3;  // three keys, the last one repeated
  bytes.insert(bytes.end(), {0x20, 0, 0, 0});
  IntSet t;
  t.SetAt(7);
  {
    VrArchive in(VrArchive::load, bytes);
    t.Serialize(in);
  }
  EXPECT_EQ(t.GetCount(), 3);
  EXPECT_TRUE(t.Lookup(7));
  EXPECT_TRUE(t.Lookup(0x20));
  EXPECT_TRUE(t.Lookup(0x01020304));

  // Large counts take the escaped 32-bit form; short data is an archive
  // error that keeps the keys read before it.
  std::vector<uint8_t> big = {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 9, 0, 0, 0};
  IntSet u;
  {
    VrArchive in(VrArchive::load, big);
    EXPECT_THROW(u.Serialize(in), VrArchiveException);
  }
  EXPECT_EQ(keysOf(u), (std::vector<uint32_t>{9}));
  IntSet many;
  for (uint32_t k = 0; k < 0xFFFF; ++k) many.SetAt(k);
  std::vector<uint8_t> out;
  {
    VrArchive ar(VrArchive::store, out);
    many.Serialize(ar);
  }
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(out.size(), 6u + 4u * 0xFFFF);

  // A set of pointers is not stored.
  VrHashList<int*> pointers;
  std::vector<uint8_t> none;
  VrArchive ar(VrArchive::store, none);
  EXPECT_THROW(pointers.Serialize(ar), VrArchiveException);
}

TEST(VrObjLinkTest, HasItsOwnClassRecordAndIsNotStored) {
  const VrRuntimeClass* cls = VrRuntimeClass::FromName("VrObjLink");
  ASSERT_NE(cls, nullptr);
  EXPECT_FALSE(cls->IsSerializable());
  EXPECT_EQ(cls->CreateObject(), nullptr);
  VrObjLink link;
  EXPECT_EQ(link.GetRuntimeClass(), cls);
  EXPECT_TRUE(link.IsKindOf(VR_RUNTIME_CLASS(VrObject)));
}

// Records every hook as "<self>:<hook>(<partner>,<passive>)".
class Probe : public VrObjLink {
 public:
  Probe(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  const std::string& name() const { return name_; }

 protected:
  void onPreAddLink(VrObjLink* p, bool passive) override { note("preAdd", p, passive); }
  void onPostAddLink(VrObjLink* p, bool passive) override { note("postAdd", p, passive); }
  void onPreBreakLink(VrObjLink* p, bool passive) override { note("preBreak", p, passive); }
  void onPostBreakLink(VrObjLink* p, bool passive) override { note("postBreak", p, passive); }

 private:
  void note(const char* hook, VrObjLink* p, bool passive) {
    // The partner may be mid-destruction: only its address is used.
    log_->push_back(name_ + ":" + hook + "(" + nameOf(p) + "," + (passive ? "1" : "0") + ")");
  }
  std::string nameOf(VrObjLink* p) const {
    for (const auto& [addr, n] : names) {
      if (addr == p) return n;
    }
    return "?";
  }

 public:
  std::vector<std::pair<VrObjLink*, std::string>> names;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

struct Trio {
  std::vector<std::string> log;
  std::unique_ptr<Probe> a = std::make_unique<Probe>("A", &log);
  std::unique_ptr<Probe> b = std::make_unique<Probe>("B", &log);
  std::unique_ptr<Probe> c = std::make_unique<Probe>("C", &log);
  std::unique_ptr<Probe> d = std::make_unique<Probe>("D", &log);
  Trio() {
    for (Probe* p : {a.get(), b.get(), c.get(), d.get()}) {
      for (Probe* q : {a.get(), b.get(), c.get(), d.get()}) p->names.emplace_back(q, q->name());
    }
  }
};

TEST(VrObjLinkTest, LinkingAndUnlinkingRunBothSidesHooksInOrderOnce) {
  Trio t;
  t.a->addLink(t.b.get());
  t.a->addLink(t.b.get());  // repeated: nothing
  t.b->addLink(t.a.get());  // from the other side: nothing either
  t.a->addLink(nullptr);
  EXPECT_EQ(t.log, (std::vector<std::string>{"A:preAdd(B,0)", "B:preAdd(A,1)", "B:postAdd(A,1)", "A:postAdd(B,0)"}));
  EXPECT_TRUE(t.a->isLinked(t.b.get()));
  EXPECT_TRUE(t.b->isLinked(t.a.get()));
  EXPECT_EQ(t.a->linkCount(), 1);
  EXPECT_EQ(t.b->linkCount(), 1);

  t.log.clear();
  t.a->breakLink(t.c.get());  // a stranger: nothing
  t.b->breakLink(t.a.get());
  t.b->breakLink(t.a.get());
  EXPECT_EQ(t.log,
            (std::vector<std::string>{"B:preBreak(A,0)", "A:preBreak(B,1)", "A:postBreak(B,1)", "B:postBreak(A,0)"}));
  EXPECT_EQ(t.a->linkCount(), 0);
  EXPECT_EQ(t.b->linkCount(), 0);
  // The last link gone, the partner set holds no storage; the next link
  // takes a fresh table of 17 buckets.
  EXPECT_FALSE(t.a->partners().HasHashTable());
  EXPECT_EQ(t.a->partners().GetBlockCount(), 0);
  t.a->addLink(t.c.get());
  EXPECT_TRUE(t.a->partners().HasHashTable());
  EXPECT_EQ(t.a->partners().GetHashTableSize(), 17u);
}

TEST(VrObjLinkTest, SelfLinkHoldsItselfOnceAndRunsOnlyActiveHooks) {
  Trio t;
  t.a->addLink(t.a.get());
  EXPECT_EQ(t.a->linkCount(), 1);
  EXPECT_EQ(t.log, (std::vector<std::string>{"A:preAdd(A,0)", "A:postAdd(A,0)"}));
  t.log.clear();
  t.a->breakLink(t.a.get());
  EXPECT_EQ(t.a->linkCount(), 0);
  EXPECT_EQ(t.log, (std::vector<std::string>{"A:preBreak(A,0)", "A:postBreak(A,0)"}));
}

TEST(VrObjLinkTest, DestroyingAnObjectUnlinksItFromEveryPartner) {
  Trio t;
  for (Probe* p : {t.b.get(), t.c.get(), t.d.get()}) t.a->addLink(p);
  t.b->addLink(t.c.get());
  EXPECT_EQ(t.a->linkCount(), 3);
  VrPosition pos = 0;
  int seen = 0;
  for (VrObjLink* p = t.a->getFirstPtr(pos); p != nullptr; p = t.a->getNextPtr(pos)) ++seen;
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(t.a->getNextPtr(pos), nullptr);

  t.log.clear();
  t.a.reset();
  // A's own hooks are gone with its subclass part; each partner is told.
  ASSERT_EQ(t.log.size(), 6u);
  for (const char* who : {"B", "C", "D"}) {
    const std::string pre = std::string(who) + ":preBreak(A,1)";
    const std::string post = std::string(who) + ":postBreak(A,1)";
    auto at = std::find(t.log.begin(), t.log.end(), pre);
    ASSERT_NE(at, t.log.end()) << who;
    ASSERT_NE(at + 1, t.log.end());
    EXPECT_EQ(*(at + 1), post);
  }
  EXPECT_EQ(t.b->linkCount(), 1);  // still linked to C
  EXPECT_TRUE(t.b->isLinked(t.c.get()));
  EXPECT_EQ(t.c->linkCount(), 1);
  EXPECT_EQ(t.d->linkCount(), 0);
}

// A subclass that breaks its links in its own destructor sees its own hooks,
// and a hook that unlinks another partner mid-walk does not upset the walk.
class Greedy : public VrObjLink {
 public:
  ~Greedy() override { breakAllLinks(); }
  std::vector<VrObjLink*> also;
  int ownBreaks = 0;

 protected:
  void onPostBreakLink(VrObjLink* p, bool passive) override {
    (void)p;
    if (passive) return;
    ++ownBreaks;
    std::vector<VrObjLink*> rest;
    rest.swap(also);
    for (VrObjLink* o : rest) breakLink(o);
  }
};

TEST(VrObjLinkTest, HooksThatUnlinkOthersDuringBreakAllLinksAreSafe) {
  std::vector<std::unique_ptr<VrObjLink>> partners;
  auto g = std::make_unique<Greedy>();
  for (int i = 0; i < 25; ++i) {
    partners.push_back(std::make_unique<VrObjLink>());
    g->addLink(partners.back().get());
  }
  for (auto& p : partners) g->also.push_back(p.get());
  g->breakAllLinks();
  EXPECT_EQ(g->linkCount(), 0);
  EXPECT_EQ(g->ownBreaks, 25);
  for (auto& p : partners) EXPECT_EQ(p->linkCount(), 0);

  g->addLink(partners[0].get());
  g.reset();
  EXPECT_EQ(partners[0]->linkCount(), 0);
}

}  // namespace
}  // namespace vr::test
