/*
 * Turns failures into the numbers and words the call gate uses. A store result goes through
 * mapResult to become a gate number, and ctResultText turns such a number into text. Both are
 * plain switches without state, so they can be called in any order and from any thread. Gate
 * numbers with no store counterpart, such as CT_NCTX, have a text here but no path through
 * mapResult.
 */
#include "engine/gate/ctresult.h"

#include "engine/gate/ctengine.h"

namespace vr::engine {

// The parameter is a plain int, so any number may be passed, and one without a case gets the
// default text. The compiler therefore can't point out a CtResult value that lacks a case: add the
// text together with the value. The returned strings are literals, which the caller must not free.
const char* ctResultText(int code) {
  switch (code) {
    case CT_OK: return "success";
    case CT_KDUP: return "duplicate key";
    case CT_KNOT_DEL: return "key to delete not found; nothing deleted";
    case CT_NOMEM: return "out of memory";
    case CT_FNOP: return "file not found";
    case CT_FBAD: return "not a file of this engine";
    case CT_FCRP: return "file damaged";
    case CT_DCRAT: return "file cannot be created";
    case CT_FEXIST: return "file exists";
    case CT_KMIN: return "bad argument";
    case CT_FNUM: return "bad file number";
    case CT_FUSE: return "file in use";
    case CT_FNOTOPEN: return "file not open";
    case CT_RONLY: return "file opened read-only";
    case CT_IO: return "read/write error";
    case CT_NOSPACE: return "disk full";
    case CT_FULL: return "data file full";
    case CT_IFULL: return "index full";
    case CT_BADKEY: return "bad key number";
    case CT_NOLK: return "no lock to release";
    case CT_DLOK: return "record locked by another user";
    case CT_FOPN: return "file number in use";
    case CT_TRNA: return "no transaction active";
    case CT_TACT: return "transaction already active";
    case CT_ICUR: return "no current record";
    case CT_INOT: return "no record found";
    case CT_NCUR: return "no current record to re-read";
    case CT_RLEN: return "record length wrong";
    case CT_NOSRV: return "no server";
    case CT_RVHD: return "no record at the position";
    case CT_BUSY: return "busy, try again";
    case CT_DDEL: return "current record deleted";
    case CT_SAVP: return "unknown save point";
    case CT_NCTX: return "unknown context";
    case CT_NSET: return "unknown set";
    case CT_RNOT_UPD: return "resource to update does not exist";
    case CT_RDUP: return "resource exists";
    case CT_RNOT: return "no such resource";
    case CT_PEND: return "held by another user's open transaction";
    case CT_BADEXPR: return "condition expression does not parse";
    case CT_EXPRFLD: return "condition names an unknown field";
    case CT_NODODA: return "no schema stored";
    case CT_SCHEMA: return "stored schema damaged";
    case CT_VBSZ: return "buffer too small";
    // This and the next number are nonzero although the rebuild finished, so a test against CT_OK
    // alone counts them as failures.
    case CT_REBUILD_DUP: return "rebuilt; duplicate keys left out";
    case CT_REBUILD_BAD: return "rebuilt; damaged records skipped";
    case CT_SERIAL_USED: return "serial number in use; the serial counter is behind the records";
    case CT_NOINST: return "no engine instance";
    case CT_BADFUNC: return "unknown function";
    case CT_INITED: return "already initialised";
    case CT_INTERNAL: return "internal fault";
    default: return "unknown result";
  }
}

// The two enums number their values independently, so a cast can't replace this switch:
// Result::NotLocked is 4, which as a gate number would read as CT_KNOT_DEL, while the switch gives
// 41.
int mapResult(store::Result r) {
  using store::Result;
  switch (r) {
    case Result::Ok: return CT_OK;
    // The mapping sees only the result, not the call behind it: a missing resource also comes out
    // as 101 here, never as CT_RNOT.
    case Result::NotFound: return CT_INOT;
    case Result::Duplicate: return CT_KDUP;
    case Result::LockedByOther: return CT_DLOK;
    case Result::NotLocked: return CT_NOLK;
    case Result::NoTransaction: return CT_TRNA;
    case Result::TransactionActive: return CT_TACT;
    case Result::BadSavePoint: return CT_SAVP;
    case Result::FileNotFound: return CT_FNOP;
    case Result::FileExists: return CT_FEXIST;
    case Result::FileInUse: return CT_FUSE;
    case Result::ReadOnly: return CT_RONLY;
    case Result::BadArgument: return CT_KMIN;
    case Result::BadPosition: return CT_RVHD;
    case Result::RecordDeleted: return CT_DDEL;
    case Result::TooLong: return CT_RLEN;
    case Result::FileFull: return CT_FULL;
    case Result::Corrupt: return CT_FCRP;
    case Result::NotOurFile: return CT_FBAD;
    case Result::IoError: return CT_IO;
    case Result::NoSpace: return CT_NOSPACE;
    case Result::IndexFull: return CT_IFULL;
    case Result::Busy: return CT_BUSY;
    case Result::OutOfMemory: return CT_NOMEM;
    case Result::NotOpen: return CT_FNOTOPEN;
    case Result::Internal: return CT_INTERNAL;
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new Result has no case.
  return CT_INTERNAL;
}

}  // namespace vr::engine
