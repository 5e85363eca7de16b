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

// The transaction-log file-mode bits (engine::MODE_TRAN_LOG).
int16_t transactionMode();
int transactionDepth();
bool isTransOpen();
inline bool isInTransaction() { return isTransOpen(); }
// Frees the locks the named process-wide locks hold back for the
// transaction (none are held by this system's named locks today).
void freeGlobalTransactionLocks();
// Installs the transaction and record-lock hooks the error handler uses.
void installTransactionHooks();

// The installation monitor's part in a transaction run through a database
// server: leave is asked before the transaction and given back after it.
// The channel layer's installation-monitor client installs these at
// start-up; until it does, leave is granted at once (as by a monitor that is
// not connected to a director).
struct TransactionMonitor {
  void (*beginTransaction)() = nullptr;
  // 1 granted, 2 still waiting, 0 refused or no request.
  int (*checkTransactionAck)() = nullptr;
  void (*endTransaction)() = nullptr;
};
void setTransactionMonitor(const TransactionMonitor& monitor);

}  // namespace vr
