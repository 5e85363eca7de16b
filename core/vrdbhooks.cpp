/*
 * Routes each database query or action through one process-wide table of function pointers, tested
 * on every call.
 */
#include "core/vrdbhooks.h"

namespace vr {

// Built on first use, so even a static initializer elsewhere can install hooks through the
// returned reference.
DbHooks& dbHooks() {
  static DbHooks hooks;
  return hooks;
}

bool dbTransactionOpen() { return dbHooks().transactionOpen != nullptr && dbHooks().transactionOpen(); }
bool dbServerTransactionOpen() {
  return dbHooks().serverTransactionOpen != nullptr && dbHooks().serverTransactionOpen();
}
// With only transactionOpen set, an open transaction counts as local.
bool dbLocalTransactionOpen() { return dbTransactionOpen() && !dbServerTransactionOpen(); }
void dbAbortTransaction() { if (dbHooks().abortTransaction != nullptr) dbHooks().abortTransaction(); }
void dbCloseDatabase(bool quiet) { if (dbHooks().closeDatabase != nullptr) dbHooks().closeDatabase(quiet); }
// Without a hook the three outputs stay unwritten.
bool dbEngineErrors(int16_t* uerr, int16_t* isam, int16_t* sysiocod) {
  return dbHooks().engineErrors != nullptr && dbHooks().engineErrors(uerr, isam, sysiocod);
}
bool dbHoldsRecordLocks() { return dbHooks().holdsRecordLocks != nullptr && dbHooks().holdsRecordLocks(); }

}  // namespace vr
