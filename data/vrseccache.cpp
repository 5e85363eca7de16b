/*
 * Answers whether a user may see a client, from one list of client ids per user. A check finds or
 * creates the user's list, which fills itself on first use by calling back through loadCache to
 * the installed loader; the loader in turn adds ids through addValidClient. The loader is shared
 * by all caches, while the lists and the clock belong to each cache.
 */
#include "data/vrseccache.h"

#include <chrono>
#include <utility>

#include "core/vrtrace.h"

namespace vr {

namespace {

// The static is built on first use, so a loader can be installed even during static initialization
// of another source file.
SecureClientCache::Loader& loaderSlot() {
  static SecureClientCache::Loader loader;
  return loader;
}

uint64_t steadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Used both when storing and when looking up, so the two sides compare in the same form; a null id
// becomes an empty one.
std::string clip(const char* clientId) {
  std::string id = clientId != nullptr ? clientId : "";
  if (id.size() > static_cast<size_t>(UserSecureClientCache::kMaxIdLength)) {
    id.resize(UserSecureClientCache::kMaxIdLength);
  }
  return id;
}

}  // namespace

void setSecureClientLoader(SecureClientCache::Loader loader) {
  VR_TRACE("setSecureClientLoader");
  loaderSlot() = std::move(loader);
}

const SecureClientCache::Loader& secureClientLoader() {
  VR_TRACE("secureClientLoader");
  return loaderSlot();
}

// ---- UserSecureClientCache ---------------------------------------------------

bool UserSecureClientCache::isValid(const char* clientId) {
  VR_TRACE("UserSecureClientCache::isValid");
  if (capacity_ == 0) {
    // A nonzero capacity is the mark for "loaded", even when the list stays empty. Without a
    // loader the check therefore fails without asking again until freeCache clears the mark. The
    // loader must not free this user's list, as this call is still using it.
    capacity_ = kGrowBy;
    ids_.reserve(static_cast<size_t>(capacity_));
    owner_.loadCache();
  }
  const std::string id = clip(clientId);
  int low = 0;
  int high = count() - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int c = ids_[static_cast<size_t>(middle)].compare(id);  // byte-wise
    if (c == 0) return true;
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return false;
}

void UserSecureClientCache::addValidClient(const char* clientId) {
  VR_TRACE("UserSecureClientCache::addValidClient");
  // Growth happens one entry early: at 99 ids with capacity 100 the new capacity is 199. An id
  // added to an unallocated list also sets the capacity, so the next check will not load.
  if (count() + 1 >= capacity_) {
    capacity_ = count() + kGrowBy;
    ids_.reserve(static_cast<size_t>(capacity_));
  }
  ids_.push_back(clip(clientId));
}

void UserSecureClientCache::reset() {
  VR_TRACE("UserSecureClientCache::reset");
  freeCache();
}

void UserSecureClientCache::freeCache() {
  VR_TRACE("UserSecureClientCache::freeCache");
  ids_.clear();
  ids_.shrink_to_fit();
  // Zero is what makes the next isValid load again.
  capacity_ = 0;
}

// ---- SecureClientCache -------------------------------------------------------------

SecureClientCache::SecureClientCache(Ticks ticks) : ticks_(ticks ? std::move(ticks) : Ticks(steadyMs)) {
  VR_TRACE("SecureClientCache::SecureClientCache");
}

SecureClientCache::~SecureClientCache() {
  VR_TRACE("SecureClientCache::~SecureClientCache");
  users_.clear();
}

int SecureClientCache::loadCache() {
  VR_TRACE("SecureClientCache::loadCache");
  const Loader& loader = loaderSlot();
  if (!loader) return 0;
  return loader(*this);
}

UserSecureClientCache* SecureClientCache::find(const std::string& userId) const {
  VR_TRACE("SecureClientCache::find");
  auto it = users_.find(userId);
  return it == users_.end() ? nullptr : it->second.get();
}

UserSecureClientCache& SecureClientCache::entry(const std::string& userId) {
  VR_TRACE("SecureClientCache::entry");
  std::unique_ptr<UserSecureClientCache>& slot = users_[userId];
  if (!slot) slot = std::make_unique<UserSecureClientCache>(*this, ticks_());
  return *slot;
}

bool SecureClientCache::isValid(const char* clientId, const char* userId) {
  VR_TRACE("SecureClientCache::isValid");
  if (userId == nullptr || *userId == '\0') return false;
  if (UserSecureClientCache* user = find(userId)) {
    // The limit itself still counts as fresh: an age of 1800000 ms keeps the list, 1800001 resets
    // it.
    if (ticks_() - user->created() > kMaxAgeMs) user->reset();
    return user->isValid(clientId);
  }
  return entry(userId).isValid(clientId);
}

void SecureClientCache::addValidClient(const char* clientId, const char* userId) {
  VR_TRACE("SecureClientCache::addValidClient");
  if (userId == nullptr || *userId == '\0') return;
  entry(userId).addValidClient(clientId);
}

void SecureClientCache::freeCache(const char* userId) {
  VR_TRACE("SecureClientCache::freeCache");
  if (userId == nullptr || *userId == '\0') {
    users_.clear();
    return;
  }
  users_.erase(userId);
}

}  // namespace vr
