// The secure client cache: loading on first use through the product's
// loader, binary search, growth, ageing with a fake clock, freeing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/vrseccache.h"

namespace vr::test {
namespace {

// A product cache whose loader adds a fixed list for one current user.
class ListCache : public SecureClientCache {
 public:
  ListCache(std::string user, std::vector<std::string> ids, uint64_t* clock)
      : SecureClientCache([clock] { return *clock; }), user_(std::move(user)), ids_(std::move(ids)) {}
  int loadCache() override {
    ++loads;
    for (const std::string& id : ids_) addValidClient(id.c_str(), user_.c_str());
    return 1;
  }
  int loads = 0;

 private:
  std::string user_;
  std::vector<std::string> ids_;
};

TEST(SecureClientCacheTest, LoadsOnFirstCheckAndFindsByBinarySearch) {
  uint64_t now = 1000;
  std::vector<std::string> ids;
  for (int i = 0; i < 37; ++i) ids.push_back("C" + std::to_string(1000 + i * 3));
  ids.push_back("c0001");  // lower case sorts after upper case, byte-wise
  ListCache cache("JOE", ids, &now);

  for (const std::string& id : ids) EXPECT_TRUE(cache.isValid(id.c_str(), "JOE")) << id;
  for (const char* id : {"C1001", "C0999", "C9999", "", "A", "c0000", "d"}) {
    EXPECT_FALSE(cache.isValid(id, "JOE")) << id;
  }
  EXPECT_EQ(cache.loads, 1);
  // An empty or missing user id is never valid, whatever the lists hold.
  EXPECT_FALSE(cache.isValid("C1000", ""));
  EXPECT_FALSE(cache.isValid("C1000", nullptr));
  cache.addValidClient("C1000", "");
  EXPECT_EQ(cache.userCount(), 1);
  EXPECT_EQ(cache.loads, 1);

  // Ids keep 12 characters.
  cache.freeCache(nullptr);
  ListCache longIds("JOE", {"ABCDEFGHIJKLMNOP"}, &now);
  EXPECT_TRUE(longIds.isValid("ABCDEFGHIJKL", "JOE"));
  EXPECT_TRUE(longIds.isValid("ABCDEFGHIJKLXYZ", "JOE"));
  EXPECT_FALSE(longIds.isValid("ABCDEFGHIJK", "JOE"));
}

TEST(SecureClientCacheTest, OtherUsersAndUsersWithoutClientsSeeNothing) {
  uint64_t now = 0;
  ListCache cache("JOE", {"A1", "B2"}, &now);
  // The loader fills the current user's list, so another user's is empty.
  EXPECT_FALSE(cache.isValid("A1", "ANN"));
  ASSERT_NE(cache.find("ANN"), nullptr);
  EXPECT_EQ(cache.find("ANN")->count(), 0);
  EXPECT_FALSE(cache.isValid("B2", "ANN"));
  EXPECT_EQ(cache.loads, 1);
  // JOE's list was filled by that load and is not loaded again.
  EXPECT_TRUE(cache.isValid("B2", "JOE"));
  EXPECT_EQ(cache.loads, 1);

  ListCache none("JOE", {}, &now);
  EXPECT_FALSE(none.isValid("A1", "JOE"));
  EXPECT_FALSE(none.isValid("A1", "JOE"));
  EXPECT_EQ(none.loads, 1);
  EXPECT_EQ(none.find("JOE")->capacity(), 100);
}

TEST(SecureClientCacheTest, HundredthIdGrowsTheRoom) {
  uint64_t now = 0;
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(std::to_string(100 + i));
  ListCache cache("JOE", ids, &now);
  EXPECT_TRUE(cache.isValid("100", "JOE"));
  UserSecureClientCache* joe = cache.find("JOE");
  ASSERT_NE(joe, nullptr);
  EXPECT_EQ(joe->count(), 100);
  EXPECT_EQ(joe->capacity(), 199);  // loaded with room for 100; the 100th grew it

  UserSecureClientCache fresh(cache, 0);
  fresh.addValidClient("A");
  EXPECT_EQ(fresh.capacity(), 100);
  for (int i = 1; i < 99; ++i) fresh.addValidClient("B");
  EXPECT_EQ(fresh.capacity(), 100);
  fresh.addValidClient("C");  // the 100th
  EXPECT_EQ(fresh.count(), 100);
  EXPECT_EQ(fresh.capacity(), 199);
  fresh.freeCache();
  EXPECT_EQ(fresh.count(), 0);
  EXPECT_EQ(fresh.capacity(), 0);
}

TEST(SecureClientCacheTest, ListsOlderThanThirtyMinutesReloadOnEveryCheck) {
  uint64_t now = 5000;
  ListCache cache("JOE", {"A1"}, &now);
  EXPECT_TRUE(cache.isValid("A1", "JOE"));
  now += SecureClientCache::kMaxAgeMs;  // exactly 30 minutes: still fresh
  EXPECT_TRUE(cache.isValid("A1", "JOE"));
  EXPECT_EQ(cache.loads, 1);
  now += 1;
  EXPECT_TRUE(cache.isValid("A1", "JOE"));
  EXPECT_EQ(cache.loads, 2);
  EXPECT_TRUE(cache.isValid("A1", "JOE"));
  EXPECT_EQ(cache.loads, 3);
  EXPECT_EQ(cache.find("JOE")->count(), 1);  // reloaded, not appended
  EXPECT_EQ(cache.find("JOE")->created(), 5000u);
}

TEST(SecureClientCacheTest, FreeCacheDropsOneUserOrAll) {
  uint64_t now = 0;
  ListCache cache("JOE", {"A1"}, &now);
  cache.addValidClient("X", "ANN");
  EXPECT_TRUE(cache.isValid("A1", "JOE"));
  EXPECT_EQ(cache.userCount(), 2);
  cache.freeCache("NOBODY");
  EXPECT_EQ(cache.userCount(), 2);
  cache.freeCache("ANN");
  EXPECT_EQ(cache.userCount(), 1);
  EXPECT_EQ(cache.find("ANN"), nullptr);
  cache.freeCache("");
  EXPECT_EQ(cache.userCount(), 0);
  // The next check loads again.
  EXPECT_TRUE(cache.isValid("A1", "JOE"));
  EXPECT_EQ(cache.loads, 2);
}

// Without a product loader nothing is loaded and no secured client shows;
// an installed loader is what the base cache calls.
TEST(SecureClientCacheTest, BaseCacheUsesTheInstalledLoaderOnly) {
  SecureClientCache plain;
  EXPECT_EQ(plain.loadCache(), 0);
  EXPECT_FALSE(plain.isValid("A1", "JOE"));

  int calls = 0;
  setSecureClientLoader([&calls](SecureClientCache& c) {
    ++calls;
    c.addValidClient("A1", "JOE");
    c.addValidClient("B2", "JOE");
    return 1;
  });
  SecureClientCache loaded;
  EXPECT_TRUE(loaded.isValid("B2", "JOE"));
  EXPECT_FALSE(loaded.isValid("C3", "JOE"));
  EXPECT_EQ(calls, 1);
  setSecureClientLoader(nullptr);
  EXPECT_FALSE(secureClientLoader());
  EXPECT_EQ(loaded.loadCache(), 0);
}

}  // namespace
}  // namespace vr::test
