// Engine transactions as nested scopes: the outermost CtTransProc begins and
// ends the engine transaction, inner ones only count. An error reported
// while a transaction is open aborts it whatever the depth (the error
// handler calls CtTransProc::abort through the database hooks).
//
// Record locks (CtFileObj::lockRecord and friends) are in vrcttrans.cpp too.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace vr {

class CtTransProc {
 public:
  CtTransProc();
  ~CtTransProc();
  CtTransProc(const CtTransProc&) = delete;
  CtTransProc& operator=(const CtTransProc&) = delete;

  // Ends this scope now (the outermost one ends the engine transaction).
  void commit();
  int id() const { return id_; }

  static int begin();
  static void commit(int id);
  static void abort();

 private:
  int id_;
};

// The transaction-log file-mode bits (48).
int16_t transactionMode();
int transactionDepth();
bool isTransOpen();
inline bool isInTransaction() { return isTransOpen(); }
// Frees the locks the named process-wide locks hold back for the
// transaction (none are held by this system's named locks today).
void freeGlobalTransactionLocks();
// Installs the transaction and record-lock hooks the error handler uses.
void installTransactionHooks();

}  // namespace vr
