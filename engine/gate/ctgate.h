// The database engine as the program sees it: the call gate `ctree`, the
// instance exports and the structures handed through them.
//
// The engine is built as shared libraries that the database start-up loads by
// name ("libct827Sng.so" single-user, "libct827Mul.so" multi-user; see
// engine/GATE.md). The program never links them: it resolves the exports with
// dlsym and calls through the function-pointer types below. The structures
// here are plain C-compatible layout; the numbers passed through the gate are
// named in ctnums.h. Every function and its arguments are described in
// engine/GATE.md.
//
// Threads: one instance is used by one thread at a time (the program calls
// it from its main thread only). Instances do not share state except the
// files on disk.
#pragma once

#include <cstdint>

#include "engine/gate/ctnums.h"

extern "C" {

// ---------------------------------------------------------------------------
// The instance's global block. GetCtreeGV returns a pointer to it; the first
// three 16-bit values are read and cleared by the program directly.
struct CtGlobals {
  int16_t uerr_cod;   // error value of the last call (0 = none)
  int16_t isam_err;   // ISAM error value of the last call (0 = none)
  int16_t sysiocod;   // operating-system error (errno) behind the last failure
  int16_t reserved;
  // Folder for the engine's temporary files (rebuilds). Set by the program;
  // the engine copies nothing, the text must live while the instance does.
  // Null or empty: the data file's own folder.
  const char* tmpPath;
};
static_assert(sizeof(int16_t) == 2);

// ---------------------------------------------------------------------------
// Arguments of one gate call. Each function takes its integer arguments from
// i[0..] and its pointers from p[0..] in the order GATE.md lists them; unused
// slots are ignored. Zero-initialise the block before filling it.
struct CtArgs {
  int32_t i[8];
  void* p[6];
};

// Key segment description (engine layout: offset, length, mode).
struct CtSeg {
  int16_t soffset;   // byte offset in the record (mode 5: 0-based ordinal of
                     // the variable-length field)
  int16_t slength;   // bytes of the key this segment fills
  int16_t segmode;   // 0 regular, 1 unsigned int, 2 upper-case text,
                     // 3 serial number, 5 upper-case variable-length text,
                     // 8 signed int, 9 floating point; +0x10 descending
};

// Index description.
struct CtIdx {
  int16_t ikeylen;   // key length (includes the position suffix of a
                     // duplicates index: 4 bytes, 8 in a large file)
  int16_t ikeytyp;   // key type (stored, not interpreted beyond that)
  int16_t ikeydup;   // 1 duplicates allowed
  int16_t inulkey;   // 0
  int16_t iempchr;   // 0
  int16_t inumseg;   // number of segments, 1..7
  CtSeg* seg;        // inumseg segment descriptions
  char* ridxnam;     // unused (null)
  char* aidxnam;     // unused (null)
  char* altseq;      // unused (null)
  char* pvbyte;      // unused (null)
};

// File description: a data file with its index file (name + ".idx").
struct CtIfil {
  char* pfilnam;     // file name without extension
  int16_t dfilno;    // data file number; -1: the engine assigns it
  uint16_t dreclen;  // fixed record length
  uint16_t dxtdsiz;  // data file extension size
  int16_t dfilmod;   // data file mode (see GATE.md: 1 shared, 4 variable,
                     // 0x10/0x20 transaction marks)
  int16_t dnumidx;   // number of indexes (0: data file alone)
  uint16_t ixtdsiz;  // index file extension size
  int16_t ifilmod;   // index file mode
  CtIdx* ix;         // dnumidx index descriptions
  char* rfstfld;     // unused (null)
  char* rlstfld;     // unused (null)
  int16_t tfilno;    // assigned data file number, filled by the engine;
                     // -99 / -200 select the rebuild kind (gate 8542)
};

// One schema entry as the program hands it to gate 565.
struct CtDodaEntry {
  const char* fsymb;  // field name
  void* fadr;         // 0
  uint16_t ftype;     // engine field type (0x90 text, 0x92 variable text, ...)
  uint16_t flen;      // field length
};

// Extended creation blocks of large files: two blocks of 64 bytes (data file,
// then index file); mode word at byte 0 (0x40 = 8-byte record positions),
// 32-bit extension size at byte 20.
enum { CT_XCREBLK_SIZE = 64 };

// Schema entries as gate 3767 (mode 4) returns them: 28 bytes each, the name
// pointer (host pointer into the same buffer) at byte 0, the engine type
// (16-bit) at byte 8, the length (16-bit) at byte 10; a last entry with a
// null name ends the list.
enum { CT_DODA_ENTRY_SIZE = 28 };

// Rebuild progress callback (registered through gate 28): counter, event
// ('c', 'd', 'i', 'l', 'm', 'p'), message. Return 0 to go on.
typedef int32_t (*CtRebuildCallback)(uint32_t counter, char event, const char* message);

// ---------------------------------------------------------------------------
// Exports. Names are unmangled; the program resolves them by these names.
typedef int32_t (*CtreeFn)(int32_t function, CtArgs* args);
typedef CtGlobals* (*InitCtreeGVFn)(const char* instanceName);
typedef int32_t (*FreeCtreeGVFn)(CtGlobals* instance);
typedef int32_t (*SetCtreeGVFn)(CtGlobals* instance);
typedef CtGlobals* (*GetCtreeGVFn)(void);
typedef int32_t (*VtcloseFn)(void);
typedef void* (*TfrmkeyFn)(int16_t keyNumber, void* key);
typedef int32_t (*CtGetHghFn)(void);
typedef void (*CtSetHghFn)(int32_t high);
typedef void (*GetCtCompileVersFn)(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision);
// The program's answer whether it may still change its folder: nonzero yes.
typedef int32_t (*CtFolderCheckFn)(void);
typedef void (*CtSetFolderCheckFn)(CtFolderCheckFn check);

}  // extern "C"
