// Secure client cache: per user id, the sorted list of client ids that user
// may see. A list is loaded on its first check (through loadCache), answers
// by binary search, and once the list object is more than 30 minutes old
// every check frees and reloads it.
//
// Loading is the product's part: a product subclass overrides loadCache, or
// installs a loader with setSecureClientLoader; the loader calls
// addValidClient (client id, current user id) for each of the current user's
// secure clients, in ascending byte order of the client id (the binary
// search relies on it). With no loader nothing is loaded, so no secured
// client is visible to anyone.
//
// Client ids keep at most 12 characters. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vr {

class SecureClientCache;

class UserSecureClientCache {
 public:
  UserSecureClientCache(SecureClientCache& owner, uint64_t created) : owner_(owner), created_(created) {}
  virtual ~UserSecureClientCache() = default;
  UserSecureClientCache(const UserSecureClientCache&) = delete;
  UserSecureClientCache& operator=(const UserSecureClientCache&) = delete;

  // Loads the list first when none is allocated.
  bool isValid(const char* clientId);
  // Appends (no sorting: the loader adds in ascending order).
  void addValidClient(const char* clientId);
  void reset();
  void freeCache();

  int count() const { return static_cast<int>(ids_.size()); }
  int capacity() const { return capacity_; }
  uint64_t created() const { return created_; }
  const std::vector<std::string>& ids() const { return ids_; }

  static constexpr int kMaxIdLength = 12;
  static constexpr int kGrowBy = 100;

 private:
  std::vector<std::string> ids_;
  int capacity_ = 0;
  SecureClientCache& owner_;
  uint64_t created_;
};

class SecureClientCache {
 public:
  using Ticks = std::function<uint64_t()>;
  // The product's loader: fills the cache for the current user. 1 when it
  // ran.
  using Loader = std::function<int(SecureClientCache&)>;

  // ticks: the millisecond clock (tests pass a fake); empty for the real one.
  explicit SecureClientCache(Ticks ticks = nullptr);
  virtual ~SecureClientCache();
  SecureClientCache(const SecureClientCache&) = delete;
  SecureClientCache& operator=(const SecureClientCache&) = delete;

  // Fills the cache for the current user; 1 when a loader ran, 0 when none
  // is installed (nothing loaded).
  virtual int loadCache();

  bool isValid(const char* clientId, const char* userId);
  void addValidClient(const char* clientId, const char* userId);
  // One user's list, or every list with a null or empty user id.
  void freeCache(const char* userId);

  // The user's list object, null when there is none.
  UserSecureClientCache* find(const std::string& userId) const;
  int userCount() const { return static_cast<int>(users_.size()); }

  static constexpr uint64_t kMaxAgeMs = 1800000;

 private:
  UserSecureClientCache& entry(const std::string& userId);

  Ticks ticks_;
  std::map<std::string, std::unique_ptr<UserSecureClientCache>> users_;
};

// The loader the product installs (billing reads its secure-client file);
// empty removes it.
void setSecureClientLoader(SecureClientCache::Loader loader);
const SecureClientCache::Loader& secureClientLoader();

}  // namespace vr
