// What the core runtime asks of the database layer while it reports a fatal
// error: abort an open transaction, close the database, read the engine's
// last error numbers. The database layer installs the real operations when
// the engine starts; until then no database is open and no transaction runs,
// so every hook does nothing and the engine numbers are unknown.
#pragma once

#include <cstdint>

namespace vr {

struct DbHooks {
  // True while a database transaction is open.
  bool (*transactionOpen)() = nullptr;
  // True while the open transaction runs under a database server's
  // transaction processing (watched by the director's transaction monitor);
  // false for a local transaction.
  bool (*serverTransactionOpen)() = nullptr;
  // Aborts the open transaction in its reporting form.
  void (*abortTransaction)() = nullptr;
  // Closes the database; quiet: no reports.
  void (*closeDatabase)(bool quiet) = nullptr;
  // The engine instance's last user error, ISAM error and system I/O code;
  // false when no engine instance exists.
  bool (*engineErrors)(int16_t* uerr, int16_t* isam, int16_t* sysiocod) = nullptr;
  // True while the process holds exclusive record locks.
  bool (*holdsRecordLocks)() = nullptr;
};

DbHooks& dbHooks();

// Convenience wrappers that answer as "no database" when a hook is unset.
bool dbTransactionOpen();
bool dbServerTransactionOpen();
// Open, but not under a server's transaction processing.
bool dbLocalTransactionOpen();
void dbAbortTransaction();
void dbCloseDatabase(bool quiet);
bool dbEngineErrors(int16_t* uerr, int16_t* isam, int16_t* sysiocod);
bool dbHoldsRecordLocks();

}  // namespace vr
