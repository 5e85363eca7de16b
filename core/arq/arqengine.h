// The archive engine: packs files into one ".arq" archive, lists, checks and
// extracts its entries, and compresses memory buffers with the -lh4- coder.
//
// Archive file (all integers little-endian), see backup/ARCHIVE.md:
//   archive := entry* terminator
//   entry   := header(41 + n + e bytes) data(packed size bytes)
//   terminator := a 41-byte header whose name length is 0
//
// Threads: the engine keeps process-wide state (one archive or memory mode at
// a time, one event callback); every call runs on the caller's thread and
// must come from one thread at a time.
//
// Results: 0 or a positive value on success, a negative code (kArq...) on
// failure. Callers that test 16-bit results see bit 15 set for every error.
//
// The coder, the CRC, the set-up and the memory mode are vr_arqcore's
// (core/arq), below the core's binary-field codec; the archive operations
// are vr_backup's (backup/arqarchive.cpp, backup/arqmatch.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr {

// Result codes.
inline constexpr int kArqOk = 0;
inline constexpr int kArqError = -1;
inline constexpr int kArqNoMemory = -3;
inline constexpr int kArqNoFile = -4;
inline constexpr int kArqNotArchive = -5;
inline constexpr int kArqBadHeader = -6;
inline constexpr int kArqCrcError = -7;
inline constexpr int kArqBadHandle = -8;
inline constexpr int kArqNewerVersion = -9;
inline constexpr int kArqEndOfArchive = -10;
inline constexpr int kArqBusy = -11;
inline constexpr int kArqReadError = -12;
inline constexpr int kArqWriteError = -13;
inline constexpr int kArqBadArgument = -14;
inline constexpr int kArqNoWorkFile = -15;
inline constexpr int kArqNoShrink = -16;
inline constexpr int kArqTableFull = -17;
inline constexpr int kArqEnciphered = -29;
inline constexpr int kArqCancelled = -30;
inline constexpr int kArqDiskFull = -31;
inline constexpr int kArqNotAvailable = -32;
inline constexpr int kArqNoSpace = -33;
// Our own: an entry name that would leave the destination folder (absolute,
// drive letter, ".." component) or is too long to store.
inline constexpr int kArqBadName = -34;
// Our own: a file to be added is a link, or is reached through one (another
// user put it in the file's place): nothing was read through it, and the
// adding stopped.
inline constexpr int kArqLinked = -36;

// Event numbers passed to the event callback.
inline constexpr int kArqEvCompress = 1;
inline constexpr int kArqEvExtractProgress = 3;
inline constexpr int kArqEvReplace = 4;
inline constexpr int kArqEvStoredBegin = 5;
inline constexpr int kArqEvAdded = 6;
inline constexpr int kArqEvExtracted = 7;
inline constexpr int kArqEvUnknownMethod = 8;
inline constexpr int kArqEvCrcProgress = 9;
inline constexpr int kArqEvCrcDone = 10;
inline constexpr int kArqEvStopped = 30;
inline constexpr int kArqEvStoppedOther = 31;
inline constexpr int kArqEvEnciphered = 42;
inline constexpr int kArqEvCopyProgress = 43;
inline constexpr int kArqEvBeforeExtract = 44;
inline constexpr int kArqEvProcessBegin = 46;
inline constexpr int kArqEvProcessEnd = 47;
inline constexpr int kArqEvLocked = 48;
// The extracted file could not take the old one's place; the value is the
// errno of the failed rename (0 when no work file could be made).
inline constexpr int kArqEvCannotReplace = 49;
inline constexpr int kArqEvOpened = 51;
inline constexpr int kArqEvClosed = 52;
inline constexpr int kArqEvAddDone = 53;
// Our own: an entry whose name would leave the destination folder was
// skipped (value 0).
inline constexpr int kArqEvBadName = 54;
// Our own: the file to be added under the entry's name is a link or is
// reached through one; the value is 0. The add then fails with kArqLinked.
inline constexpr int kArqEvLinked = 55;

// Callback ids for arqSetCallback.
inline constexpr int kArqCallbackEvent = 100;
inline constexpr int kArqCallbackExists = 101;

// Open modes for arqFileOpen.
inline constexpr int kArqRead = 1;
inline constexpr int kArqWrite = 2;
inline constexpr int kArqAppend = 4;
inline constexpr int kArqCreate = 8;

// Flags of arqOpenArchive.
inline constexpr int kArqStoreNames = 1;
inline constexpr int kArqReadOnly = 16;
// With kArqReadOnly: the extracted files are put in place in batches, not
// synced one by one: a batch's files are written beside their places, made
// durable together (one syncfs), then each takes its place in one step, by
// its identity (a file it replaces is never written into or used again, and
// is removed by its identity once the batch is in place), then their
// folders are synced. A name never holds bytes a power cut could take; the
// caller still syncs the file system once before it counts them restored.
inline constexpr int kArqDeferSync = 32;

// Entry methods.
inline constexpr int kArqMethodStored = 1;
inline constexpr int kArqMethodLh4 = 2;

inline constexpr int kArqMaxNameLen = 254;     // bytes of a stored name
inline constexpr int kArqHeaderFixed = 41;     // header bytes without name and extra field

// One entry's header as the engine reports it.
struct ArqEntryInfo {
  int32_t archiveHandle = -1;   // set by the caller before arqReadFirstEntry
  int32_t outputHandle = -1;
  uint32_t madeBy = 0;
  uint32_t needed = 0;
  uint32_t nameLength = 0;
  uint32_t modTime = 0;         // seconds since 1970 UTC
  int16_t mode = 0;             // stat mode word
  uint32_t userId = 0;
  uint32_t groupId = 0;
  uint32_t packedSize = 0;
  uint32_t unpackedSize = 0;
  uint32_t crc = 0;             // CRC-32 of the stored bytes
  uint32_t method = 0;
  uint32_t hostCode = 0;
  uint32_t flags = 0;
  uint32_t reserved = 0;
  uint32_t extraLength = 0;
  uint8_t checkData[4] = {};
  uint8_t checkByte = 0;
  int16_t cancel = 0;           // a callback sets 30 to stop the engine
  char name[508] = {};          // stored name, "/" turned into "\"
};

// Event callback: (entry, event, value) -> only used for event 44 (non-zero
// skips the entry). The existing-file query (id 101) has the same form; it
// is called with event 101 and the destination path in entry->name, and a
// non-zero result means "overwrite".
using ArqCallback = int (*)(ArqEntryInfo* entry, int event, int64_t value);

// Set-up.
int arqInit();
int arqExit();
int arqSetCallback(int id, ArqCallback fn);

// Engine file table (20 slots).
int arqFileOpen(const char* path, int mode);
int arqFileClose(int handle);

// Which file an open handle reads, for a caller that must know that a file
// it opens again by name is still the file it read: equal only for the same
// file unchanged since (its place, size and change times).
struct ArqFileId {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const ArqFileId& o) const {
    return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs &&
           changedNs == o.changedNs;
  }
  bool operator!=(const ArqFileId& o) const { return !(*this == o); }
};
// 0, or kArqBadHandle for a handle that is not open (kArqReadError when the
// file cannot be examined).
int arqFileIdentity(int handle, ArqFileId* id);
// The handle of the archive arqOpenArchive opened, or kArqNotArchive.
int arqArchiveHandle();

// Reading entries of an archive opened with arqFileOpen.
int arqReadFirstEntry(ArqEntryInfo* entry);
int arqReadNextEntry(ArqEntryInfo* entry);
int arqCheckEntryCrc(ArqEntryInfo* entry);
// Everything about an entry that can be known before it is extracted, for a
// restore that must change nothing when any entry would fail: the CRC of the
// stored bytes (events 9 and 10 as arqCheckEntryCrc), and that the entry can
// be extracted at all: not enciphered (-29), a known method (-32), and
// declared sizes that are the data's own (-6: a stored entry's two sizes
// differ, or a -lh4- stream does not give exactly the unpacked size and end
// there). 0, -7 on a CRC mismatch, -12 on a short read. The position is
// restored. What it decoded is kept (up to 64 MB in all) for the extraction
// of the same entry from the same, unchanged file until the next
// arqCloseArchive: an entry is decoded once.
int arqVerifyEntry(ArqEntryInfo* entry);
// The entry's bytes (stored or -lh4-), read into memory without writing
// anything: 0, or kArqNoMemory for an entry larger than limit, -6 when its
// declared sizes are not its data's, -7 on a CRC mismatch, -12 on a short
// read, -29, -32 as arqVerifyEntry. The position is not restored.
int arqReadEntryData(ArqEntryInfo* entry, std::vector<uint8_t>* out, uint32_t limit);

// What extracting an entry of this name into folder would meet, found
// without changing anything (the same confinement and walk as extraction).
enum class ArqTargetCheck {
  kOk,
  kBadName,        // empty, or it would leave the folder (a ".." component)
  kLinked,         // a symbolic link on the way or in the file's place
  kFileForFolder,  // something that is not a folder where a folder must be
  kNotAFile,       // a folder (or other non-file) in the file's place
  kNotWritable,    // the file or its folder cannot be written
};
struct ArqTarget {
  ArqTargetCheck check = ArqTargetCheck::kOk;
  std::string path;   // the destination below the folder ("A\B.DAT")
  std::string where;  // the component at fault, or the file as it is on disk
  bool exists = false;             // something is in the file's place now
  uint64_t device = 0, inode = 0;  // and which file it is
  uint64_t size = 0;               // and its size
};
// folderFd, when not negative, is folder already opened by the caller (kept
// open across the entries of one pass instead of opened for each).
ArqTarget arqCheckTarget(const char* entryName, const char* folder, bool storeNames, int folderFd = -1);

// Archive operations.
// The durable record (core/vrworkrecord.h, a program path) in which the
// archives opened from now on write down every work name "CXnnnnn.$$$"
// before its file is made, with the identities of what stands there once
// known; each name is dropped once its file is gone. A later start removes
// only what the record names. Empty or null: none (the default).
int arqSetWorkRecord(const char* programPath);
int arqOpenArchive(const char* name, int flags);
// The system's error (errno) of the last write, or creation of a file or
// folder, that failed since arqOpenArchive; 0 when none did. A full disk is
// ENOSPC or EDQUOT here (an extraction it stops answers kArqDiskFull).
int arqLastSystemError();
int arqAddFile(const char* pattern);
int arqAddExtract(const char* pattern, const char* folder);
int arqProcess();
int arqCloseArchive();

// Memory buffers.
int arqBeginMemory();
int arqEndMemory();
// Packs length bytes of src into dst (room for length bytes). Returns the
// packed length, kArqNoShrink with a plain copy in dst when the data does not
// get smaller, or another error.
int32_t arqCompressBuffer(const void* src, void* dst, int32_t length);
// Unpacks packedLength bytes of src into dst (unpackedLength bytes). 0 on
// success, -1 when the stream is damaged or does not give exactly
// unpackedLength bytes.
int32_t arqDecompressBuffer(const void* src, void* dst, int32_t unpackedLength, int32_t packedLength);

// CRC-32 (ISO 3309) of n bytes, continuing from crc (0 to start).
uint32_t arqCrc32(uint32_t crc, const void* data, uint64_t n);

// Name matching of add and extract requests (see ARCHIVE.md). True when the
// pattern is well-formed; *matched tells whether name matches it.
bool arqMatchName(const char* pattern, const char* name, bool* matched);

}  // namespace vr
