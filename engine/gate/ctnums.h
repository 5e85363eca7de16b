// The numbers passed through the call gate, named once: function numbers,
// file-mode bits, header items and the mode words of the calls that take
// one. engine/GATE.md describes every function and its arguments; result
// numbers are in ctresult.h (included here).
#pragma once

#include <cstdint>

#include "engine/gate/ctresult.h"

namespace vr::engine {

// ---------------------------------------------------------------------------
// Function numbers of `ctree`.
enum CtFunction : int32_t {
  // Start-up, close, server.
  FN_INIT = 12655,           // initialise the engine
  FN_CLOSE_ENGINE = 8457,    // close every file (an open transaction is aborted)
  FN_STATE_BITS = 9864,      // set operation-state bits
  FN_REBUILD_CALLBACK = 28,  // register the rebuild progress callback
  FN_SRV_FILE_BLOCK = 9899,  // server operations: no server exists, each answers 133
  FN_SRV_NODE_NAME = 8307,
  FN_SRV_CONN_LIST = 10263,
  FN_SRV_CONN_INFO = 10264,
  FN_SRV_END_CONN = 8217,
  FN_SRV_CONFIG = 10455,
  FN_FLUSH = 8221,  // make a file (or every open file) durable

  // Files.
  FN_CREATE_PAIR = 8543,    // create the data file with its index file
  FN_STORE_DESC = 8548,     // store the file description in the data file
  FN_OPEN_STORED = 9156,    // open through the description stored in the data file
  FN_OPEN_GIVEN = 8545,     // open through a given description
  FN_CLOSE_PAIR = 352,      // close a data file with its indexes
  FN_LOW_OPEN = 8394,       // open one file under a given number
  FN_LOW_CLOSE = 12,        // close one file
  FN_FREE_FILE_NO = 8393,   // first number of a free run of file numbers
  FN_CREATE_INDEX = 8333,   // create a stand-alone index file
  FN_REBUILD = 8542,        // rebuild the indexes of a data file
  FN_SET_MODE = 1,          // replace the stored file mode word
  FN_FILE_ITEM = 682,       // read a file item (ITEM_*)
  FN_SET_HEADER = 728,      // set a header value (ITEM_*)
  FN_PUT_SCHEMA = 565,      // store the record schema
  FN_GET_SCHEMA = 3767,     // read the record schema
  FN_GET_DESC = 4022,       // read the stored file description
  FN_PUT_CONDITION = 293,   // store (or remove) an index's condition expression
  FN_GET_CONDITION = 4025,  // read an index's condition expression

  // Contexts and sets.
  FN_OPEN_CONTEXT = 982,
  FN_SWITCH_CONTEXT = 8475,
  FN_CLOSE_CONTEXT = 8476,
  FN_SELECT_SET = 8455,  // make a set current

  // Records (fixed-length / variable-length forms).
  FN_ADD = 296,
  FN_ADD_VAR = 1400,
  FN_REWRITE = 297,  // rewrite the current record
  FN_REWRITE_VAR = 1401,
  FN_DELETE = 261,  // delete the current record
  FN_DELETE_VAR = 264,
  FN_REREAD = 2350,      // re-read the current record's fixed part
  FN_VAR_LENGTH = 1461,  // whole length of the current record
  FN_REREAD_VAR = 3450,  // re-read the current variable-length record
  FN_PREPARE_READ = 258,

  // Searches by key (fixed / variable length).
  FN_EQUAL = 338,
  FN_GREATER_EQUAL = 339,
  FN_LESS_EQUAL = 340,
  FN_GREATER = 341,
  FN_LESS = 342,
  FN_EQUAL_VAR = 325,
  FN_GREATER_EQUAL_VAR = 326,
  FN_LESS_EQUAL_VAR = 327,
  FN_GREATER_VAR = 328,
  FN_LESS_VAR = 329,

  // Steps by key number or in physical order (fixed / variable length).
  FN_FIRST = 2348,
  FN_LAST = 2349,
  FN_NEXT = 2346,
  FN_PREV = 2347,
  FN_FIRST_VAR = 2410,
  FN_LAST_VAR = 2411,
  FN_NEXT_VAR = 2408,
  FN_PREV_VAR = 2409,
  FN_NEXT_RUN = 2420,  // a run of whole records in physical order (reading a whole file)

  // Steps in the current set (fixed / variable length).
  FN_SET_FIRST = 336,
  FN_SET_LAST = 337,
  FN_SET_NEXT = 2351,
  FN_SET_PREV = 2352,
  FN_SET_FIRST_VAR = 311,
  FN_SET_LAST_VAR = 312,
  FN_SET_NEXT_VAR = 2412,
  FN_SET_PREV_VAR = 2413,

  // Keys, counts and positions.
  FN_KEY_VALUE = 667,      // equal-key lookup: the position or stored value
  FN_KEY_GREATER = 17047,  // next greater key
  FN_KEY_LESS = 17048,     // next smaller key
  FN_KEY_ADD = 642,        // add a key to a stand-alone index
  FN_KEY_DELETE = 644,     // delete a key from a stand-alone index
  FN_FORM_KEY = 3517,      // form a key from a record
  FN_CURRENT_POS = 926,    // position of the current record
  FN_LOCK = 716,           // lock or unlock a record (RECLOCK_*)
  FN_COUNT_RECORDS = 672,  // active records of a data file
  FN_COUNT_KEYS = 673,     // entries of an index
  FN_COUNT_RANGE = 724,    // entries between two keys
  FN_LAST_SERIAL = 674,    // the file's serial counter

  // Resources.
  FN_READ_RES = 1702,  // read a resource record (RES_*)
  FN_UPDATE_RES = 1150,
  FN_ADD_RES = 1149,

  // Transactions.
  FN_BEGIN = 8867,
  FN_COMMIT = 8205,
  FN_ABORT = 8223,
  FN_SAVE_POINT = 8399,
  FN_ROLLBACK = 8206,  // roll back to a save point
};

// ---------------------------------------------------------------------------
// File-mode bits (data and index file modes, the stored mode word).
enum CtFileMode : int32_t {
  MODE_SHARED = 0x1,  // without it the open is exclusive
  MODE_READ_ONLY = 0x2,
  MODE_VAR_LEN = 0x4,          // variable-length records
  MODE_TRAN_PRE_IMAGE = 0x10,  // transaction processing with pre-images only
  MODE_TRAN_LOG = 0x30,        // full transaction logging (both bits); either bit makes
                               // the file join transactions
  MODE_STALE = 0x80,           // stored and given back only; a file whose stored word has it
                               // is reopened by the data layer after it cleared the bit on disk
  MODE_DEF_ONLY = 0x4000,      // low-level open that only reads the definition
  MODE_INDEX_TRAN = 0x8000,    // set on the index file of a logged pair; kept
};

// Items of FN_FILE_ITEM and FN_SET_HEADER.
enum CtHeaderItem : int32_t {
  ITEM_CREATED = 1,          // set to 3 once a new pair is complete (stored only)
  ITEM_MODE = 3,             // the stored file mode word
  ITEM_SERIAL = 6,           // the serial counter: the next add takes value + 1
  ITEM_FILE_SIZE = 11,       // file size in bytes
  ITEM_SCHEMA_STORED = 17,   // set to 1 once the schema is stored (stored only)
  ITEM_SET_MARKS = 20,       // set transaction marks (MARK_*)
  ITEM_CLEAR_MARKS = 21,     // clear transaction marks (MARK_*)
  ITEM_DATA_ONLY_OPEN = 23,  // 1 while a large file is open without its indexes (stored only)
  ITEM_GATHER_APPENDS = 40,  // 728 only: 1 gathers appends in memory (exclusive opens), 0 ends it
};

// Transaction marks of ITEM_SET_MARKS / ITEM_CLEAR_MARKS (byte 99 of the file).
enum CtMark : int32_t {
  MARK_FULL_LOG = 512,
  MARK_PRE_IMAGE = 1024,
};

// Mode words of the transaction calls.
enum CtTranMode : int32_t {
  TRAN_BEGIN_FLAG = 0x0800,                      // added to the logging mode for FN_BEGIN
  TRAN_BEGIN = TRAN_BEGIN_FLAG | MODE_TRAN_LOG,  // FN_BEGIN with full logging (2096)
  TRAN_END = 44,                                 // FN_COMMIT and FN_ABORT
};

// Lock modes of FN_LOCK.
enum CtLockMode : int32_t {
  RECLOCK_FREE = 0,
  RECLOCK_READ = 1,
  RECLOCK_WRITE = 2,
};

// Mode bits of FN_READ_RES.
enum CtResMode : int32_t {
  RES_LOCK = 1,        // lock the resource as well
  RES_BY_TYPE = 2,     // find it by the type and number at the buffer's start
  RES_AT_POS = 32,     // read at the given position
  RES_HEAD_ONLY = 64,  // only the 12-byte head {type, number, whole length}
};

// Further argument values.
enum : int32_t {
  FILE_NO_ANY = -1,      // FN_OPEN_STORED: the engine chooses the file number
  FLUSH_ALL = -1,        // FN_FLUSH: every open file
  STATE_ADD_BITS = 2,    // FN_STATE_BITS: add the bits instead of replacing them
  SCHEMA_READ_MODE = 4,  // FN_GET_SCHEMA's mode
  REBUILD_FULL = -99,    // `tfilno` of FN_REBUILD's description
  REBUILD_KIND1 = -200,  // the same rebuild, asked for as kind 1
  RUN_ENTRY_HEAD = 16,   // FN_NEXT_RUN: bytes before each record (position 8, length 4, 0 4)
};

// The room one open index file takes beside it on the disk: LMDB's lock
// file "<index file>-lock" with its reader table for 1024 readers, reserved
// whole when the first open makes it (engine/FORMAT.md, section 2). A
// program that must know its room before it opens anything counts it.
inline constexpr int64_t kIndexLockFileBytes = 65664;

}  // namespace vr::engine
