// Named process-wide locks: one whole-file lock over a lock-information file
// shared by every object of the process that guards the same group of files
// (the general-ledger files "gllock.dat", the billing files "xblock.dat", the
// mirror-synchronisation audit file "synclock.dat").
//
// File objects add a reference while they exist, take and release the lock
// around their updates and ask whether it is held. Across processes the lock
// is the lock file's byte-range lock (MainFileObj::vrLockFile), so another
// user waiting on it sees the holder in the wait box. Within the process
// takes only count.
//
// While a database transaction runs against a database server, the last
// release is held back until the transaction ends (the lock file stays
// locked); the transaction layer frees such held-back locks at commit and
// abort by asking each of the three process-wide locks below
// (freeTransactionLocks).
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "data/vrfile.h"

namespace vr {

class GlobalLockObj {
 public:
  // No file, no references, not held.
  explicit GlobalLockObj(const std::string& name);
  virtual ~GlobalLockObj();
  GlobalLockObj(const GlobalLockObj&) = delete;
  GlobalLockObj& operator=(const GlobalLockObj&) = delete;

  // One more user of the lock file.
  void addRef();
  // One user less; the last one closes the lock file.
  void release();
  // addRef, open the lock file when it is not open, take the whole-file lock
  // (waiting for other processes).
  void lock();
  // Undoes one lock: unless keep is set, a last release inside a server
  // transaction is held back first (checkTransactionPend); then one count of
  // the whole-file lock is released and the reference with it.
  void unlock(bool keep = false);
  // True while this process's lock counts hold the name above 0.
  bool isLocked() const;
  // Holds the lock back for the open server transaction when the release
  // about to happen is the last one.
  void checkTransactionPend();
  // Releases a lock held back for a transaction once no server transaction
  // is open any more.
  void freeTransactionLocks();

  const std::string& name() const { return name_; }
  int references() const { return references_; }
  bool heldForTransaction() const { return heldForTransaction_; }
  bool fileOpen() const { return lockFile_ != nullptr; }

 private:
  // This process's lock count of the lock file.
  int lockCount() const;

  std::string name_;
  std::unique_ptr<MainFileObj> lockFile_;
  int references_ = 0;
  bool heldForTransaction_ = false;
};

// The three process-wide named locks.
GlobalLockObj& glGlobalLock();    // "gllock.dat"
GlobalLockObj& syncGlobalLock();  // "synclock.dat"
GlobalLockObj& xbGlobalLock();    // "xblock.dat"

// Whether a database transaction is open and transaction processing runs
// against a database server. The transaction layer installs its own test
// (an open transaction and its server test); until then the answer is: a transaction is open (core/vrdbhooks.h) and the
// engine runs multi-user as a client of a named server. Null restores that.
using ServerTransactionProbe = bool (*)();
void setServerTransactionProbe(ServerTransactionProbe probe);
bool serverTransactionOpen();

}  // namespace vr
