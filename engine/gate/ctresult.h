// Every result number the engine gives, in one place. GATE.md explains each
// one and which calls give it. 0 is success everywhere.
#pragma once

namespace vr::engine {

enum CtResult : int {
  CT_OK = 0,
  CT_KDUP = 2,          // key already in a unique index: nothing was changed
  CT_KNOT_DEL = 4,      // delete: a key of the record (or the key itself) is not
                        // in its index: nothing was deleted
  CT_FNOP = 12,         // file not found / cannot be opened
  CT_FCRP = 14,         // file damaged: its header or stored description fails the checks
  CT_KMIN = 20,         // key or record buffer too short / bad argument
  CT_FNUM = 22,         // file number out of range or not in use
  CT_FOPN = 46,         // file number already in use
  CT_DCRAT = 17,        // file cannot be created
  CT_FEXIST = 18,       // file to create exists already
  CT_FUSE = 24,         // file is open elsewhere in a mode that excludes this open
  CT_NOLK = 41,         // unlock: no lock held at this position
  CT_DLOK = 42,         // record locked by another user
  CT_BADKEY = 39,       // key number is not an index of an open file
  CT_TRNA = 71,         // no transaction active
  CT_INOT = 101,        // no record found / end of index or set
  CT_ICUR = 100,        // no current record in this context
  CT_NCUR = 114,        // re-read: there is no current record
  CT_RVHD = 154,        // re-read: the position holds no active record
  CT_DDEL = 160,        // re-read: the current record was deleted
  CT_BUSY = 158,        // busy: another user holds the file's update lock; try again
  CT_SAVP = 180,        // save point number unknown
  CT_NCTX = 190,        // context number unknown
  CT_NSET = 191,        // set number unknown or set never started
  CT_RNOT_UPD = 405,    // resource to update does not exist
  CT_RDUP = 406,        // resource to add exists already
  CT_RNOT = 408,        // no such resource
  CT_PEND = 420,        // conflict with another user's open transaction: nothing changed
  CT_VBSZ = 598,        // variable-length buffer too small: length returned, position unchanged
  CT_BADEXPR = 591,     // condition expression does not parse
  CT_EXPRFLD = 592,     // condition expression names a field the schema does not have
  CT_NODODA = 593,      // conditional index needs the schema, the file has none
  CT_SCHEMA = 594,      // stored schema damaged
  CT_REBUILD_DUP = 650, // rebuild done; records with duplicate keys were left out (logged)
  CT_REBUILD_BAD = 652, // rebuild done; damaged records were skipped (logged)
  CT_SERIAL_USED = 653, // add: the serial number the file's counter gives is taken by a
                        // record already (the counter is behind): nothing was changed
  CT_NOSRV = 133,       // server operation: no server
  CT_IO = 35,           // operating-system read/write error (sysiocod holds errno)
  CT_NOMEM = 10,        // out of memory
  CT_NOINST = 500,      // no engine instance / not initialised
  CT_BADFUNC = 501,     // unknown function number
  CT_INITED = 502,      // engine already initialised
  CT_INTERNAL = 503,    // internal fault of the engine
  CT_TACT = 72,         // transaction already active
  CT_RONLY = 33,        // write to a file opened read-only
  CT_RLEN = 149,        // record longer than the file allows / length wrong
  CT_FULL = 37,         // data file full (4 GiB without large-file mode)
  CT_FBAD = 13,         // not a file of this engine
  CT_NOSPACE = 36,      // disk full
  CT_IFULL = 38,        // index map full
  CT_FNOTOPEN = 26,     // file number not open
};

// Short text of a result number (for log lines and tests).
const char* ctResultText(int code);

}  // namespace vr::engine
