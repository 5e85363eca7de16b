// Named process-wide locks over the lock-information files.
#include "data/vrnamedlock.h"

#include "core/vrerr.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "core/vrdbhooks.h"

namespace vr {

namespace {

ServerTransactionProbe installedProbe = nullptr;

bool defaultServerTransactionOpen() {
  VR_TRACE("defaultServerTransactionOpen");
  return dbTransactionOpen() && isClientServer() && engineMode() == ENGINE_MULTI_USER;
}

}  // namespace

void setServerTransactionProbe(ServerTransactionProbe probe) { installedProbe = probe; }

bool serverTransactionOpen() {
  VR_TRACE("serverTransactionOpen");
  // Asked afresh on each call, so a probe installed later takes effect at once.
  return installedProbe != nullptr ? installedProbe() : defaultServerTransactionOpen();
}

GlobalLockObj::GlobalLockObj(const std::string& name) : name_(name) {
  VR_TRACE("GlobalLockObj::GlobalLockObj");
  // The lock registry must outlive the process-wide objects, whose lock file
  // may still be open when static objects are destroyed.
  (void)lockRegistry();
}

GlobalLockObj::~GlobalLockObj() { VR_TRACE("GlobalLockObj::~GlobalLockObj"); }

void GlobalLockObj::addRef() {
  VR_TRACE("GlobalLockObj::addRef");
  ++references_;
}

void GlobalLockObj::release() {
  VR_TRACE("GlobalLockObj::release");
  if (references_ <= 0) return;  // nothing to give back
  // Destroying the file object here means that the next lock has to open the file again.
  if (--references_ == 0) lockFile_.reset();
}

void GlobalLockObj::lock() {
  VR_TRACE("GlobalLockObj::lock");
  // Each lock adds one reference and one lock count, and unlock gives back both, so the two must
  // stay paired.
  addRef();
  if (!lockFile_) lockFile_ = std::make_unique<MainFileObj>(name_, 2048);
  lockFile_->vrLockFile();
}

void GlobalLockObj::unlock(bool keep) {
  VR_TRACE("GlobalLockObj::unlock");
  if (!lockFile_) return;  // never locked: nothing to undo
  // Must come before the release: it takes one more lock, raising the count from 1 to 2, so that
  // vrUnlockFile only lowers it to 1 and the file stays locked.
  if (!keep) checkTransactionPend();
  lockFile_->vrUnlockFile();
  // Comes last because it may destroy lockFile_, which the line above still uses.
  release();
}

int GlobalLockObj::lockCount() const {
  VR_TRACE("GlobalLockObj::lockCount");
  // vrLockFile counts under the file object's own path, so that path is the key while the file is
  // open.
  const std::string& key = lockFile_ ? lockFile_->path() : name_;
  const auto& counts = lockRegistry().lockCounts;
  auto found = counts.find(key);
  return found != counts.end() ? found->second : 0;
}

bool GlobalLockObj::isLocked() const {
  VR_TRACE("GlobalLockObj::isLocked");
  return lockCount() > 0;
}

void GlobalLockObj::checkTransactionPend() {
  VR_TRACE("GlobalLockObj::checkTransactionPend");
  // A count above 1 means that this release is not the last, and a lock already held back needs no
  // second hold.
  if (heldForTransaction_ || !serverTransactionOpen() || lockCount() != 1) return;
  lock();
  heldForTransaction_ = true;
}

void GlobalLockObj::freeTransactionLocks() {
  VR_TRACE("GlobalLockObj::freeTransactionLocks");
  // Does nothing unless a lock is held back and the transaction has ended, so it can be called on
  // a lock in any state.
  if (!heldForTransaction_ || serverTransactionOpen()) return;
  heldForTransaction_ = false;
  unlock(false);
}

GlobalLockObj& glGlobalLock() {
  static GlobalLockObj lock("gllock.dat");
  return lock;
}

GlobalLockObj& syncGlobalLock() {
  static GlobalLockObj lock("synclock.dat");
  return lock;
}

GlobalLockObj& xbGlobalLock() {
  static GlobalLockObj lock("xblock.dat");
  return lock;
}

}  // namespace vr
