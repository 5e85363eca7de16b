// Internal helpers shared by the storage core's source files: byte order
// helpers, open-file-description locks, journals and the Impl structures.
// Not part of the engine's API.
#pragma once

#include "engine/store/ctstore.h"
#include "platform/vrle.h"

#include <lmdb.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vr::store::detail {

struct Env;

// ---------------------------------------------------------------- bytes

// A buffer for copying or scanning a span of a file a chunk at a time: no
// larger than the span, at most 1 MiB, and left unfilled (every use reads
// into it first). Files are opened and closed by the thousand; a zeroed
// megabyte at each was most of a conversion's time.
class ChunkBuffer {
 public:
  explicit ChunkBuffer(uint64_t span, size_t most = size_t(1) << 20)
      : size_(size_t(span < most ? span : most)), bytes_(std::make_unique_for_overwrite<uint8_t[]>(size_)) {}
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};


using vr::le::get16;
using vr::le::get32;
using vr::le::get64;
using vr::le::put16;
using vr::le::put32;
using vr::le::put64;
inline void putBE(uint8_t* p, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
using vr::le::append16;
using vr::le::append32;
using vr::le::append64;
inline void appendBytes(std::string& s, std::string_view b) { s.append(b.data(), b.size()); }

// ---------------------------------------------------------------- transaction memory

// A long transaction (a save point before each of many adds) grows its
// overlay pages, undo entries and journal bytes to many megabytes. Taken
// page by page from the heap, every fresh page costs a fault of its own;
// blocks of a megabyte and more are mapped apart and offered huge pages,
// so that one fault brings in two megabytes.
void* takeTxnMemory(size_t bytes);
void giveTxnMemory(void* p, size_t bytes) noexcept;

template <typename T>
struct TxnAlloc {
  using value_type = T;
  TxnAlloc() = default;
  template <typename U>
  TxnAlloc(const TxnAlloc<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(takeTxnMemory(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { giveTxnMemory(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const TxnAlloc<U>&) const noexcept {
    return true;
  }
};
using TxnBytes = std::vector<char, TxnAlloc<char>>;

// Hands out pieces of chunks that grow from 64 KiB to 2 MiB (taken with
// takeTxnMemory); clear gives every chunk back.
class TxnArena {
 public:
  TxnArena() = default;
  TxnArena(const TxnArena&) = delete;
  TxnArena& operator=(const TxnArena&) = delete;
  ~TxnArena() { clear(); }
  // n bytes, aligned to 16, valid until clear.
  void* take(size_t n);
  void clear() noexcept;

 private:
  struct Chunk {
    char* p;
    size_t size;
  };
  std::vector<Chunk> chunks_;
  size_t used_ = 0;  // bytes taken from the last chunk
};

// Bounded reader over a byte string: every read checks the remaining length.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool u8(uint8_t& v) { if (n_ < 1) return false; v = *p_; p_ += 1; n_ -= 1; return true; }
  bool u16(uint16_t& v) { if (n_ < 2) return false; v = get16(p_); p_ += 2; n_ -= 2; return true; }
  bool u32(uint32_t& v) { if (n_ < 4) return false; v = get32(p_); p_ += 4; n_ -= 4; return true; }
  bool u64(uint64_t& v) { if (n_ < 8) return false; v = get64(p_); p_ += 8; n_ -= 8; return true; }
  bool bytes(size_t k, std::string& out) {
    if (n_ < k) return false;
    out.assign(reinterpret_cast<const char*>(p_), k);
    p_ += k; n_ -= k;
    return true;
  }
  bool skip(size_t k) {
    if (n_ < k) return false;
    p_ += k; n_ -= k;
    return true;
  }
  size_t left() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
};

// ---------------------------------------------------------------- system

// Records the system code for lastSystemCode() and maps it.
Result fail(int code);
// The current errno through fail().
Result failErrno();
// Answers a failure again (one kept from an earlier call) with the system
// code it had, so that the code reported is that failure's, not whatever a
// later call recorded.
Result failAgain(Result r, int code);
// Writes all n bytes at off (short writes and interruptions gone on with);
// a write that makes no progress is EIO.
Result pwriteAll(int fd, const void* src, size_t n, uint64_t off);

// Lock region far beyond any real file offset; record locks sit at
// kLockBase + kRecordLockOffset + position.
constexpr uint64_t kLockBase = 1ULL << 62;
constexpr uint64_t kOpenLockByte = kLockBase;        // shared: read; exclusive: write
constexpr uint64_t kHeaderLockByte = kLockBase + 1;  // header updates between processes
constexpr uint64_t kExclusiveByte = kLockBase + 2;   // write-locked by exclusive opens
// Users lock: every open and every close of a writer takes it (write lock)
// while it decides whether it is the first or the last user, so the clean
// mark and the last user's close never race a join.
constexpr uint64_t kUsersByte = kLockBase + 3;
// Writer lock: read-locked by every writing open until it closes. The
// writers word counts writing opens not closed; when it is above 0 while
// nobody holds this lock, a writer was killed and the file needs its repair.
constexpr uint64_t kWriterByte = kLockBase + 4;
// How long an open or close waits for the users lock: a first user may hold
// it while it repairs the file and rebuilds its indexes.
constexpr int kUsersLockWaitMs = 600000;
constexpr uint64_t kRecordLockOffset = kLockBase + 16;

// F_OFD_SETLK: type F_RDLCK, F_WRLCK or F_UNLCK. LockedByOther on conflict.
Result ofdLock(int fd, uint64_t off, uint64_t len, short type);
// Waits up to waitMs for the lock (Busy after that).
Result ofdLockWait(int fd, uint64_t off, uint64_t len, short type, int waitMs);
// conflict = another open file description holds a lock conflicting with type.
Result ofdTest(int fd, uint64_t off, uint64_t len, short type, bool& conflict);

// Places. The engine's files (data, index, LMDB's lock, journals, commit
// records, a rebuild's work files) lie in folders other users may write to,
// and any of them may plant a symbolic or a hard link at a name the engine
// is about to open. Every name is therefore reached through real folders
// only, each one opened from its parent's descriptor without following a
// link, and the last component is never followed either: a link met is
// ELOOP. A file opened for writing must be a regular file with one name
// (else EMLINK), so a hard link to a file elsewhere is never written. The
// folders of an absolute path are resolved once per process (a data folder
// reached through a link above it keeps working); from then on a folder
// swapped for a link is refused. These return -1 with errno set.
//
// The folder holding path (an O_PATH descriptor); leaf its last component.
int openFolderOf(const std::string& path, std::string& leaf);
// open(2) of path as described above (O_CLOEXEC added). With O_CREAT a file
// that exists is opened, checked and then (O_TRUNC) emptied; a file made
// here gets the mode its folder gives (newFileModeAt) limited by mode, set
// with fchmod whatever the umask, and *made tells so.
int openBeneath(const std::string& path, int flags, unsigned mode = 0666, bool* made = nullptr);
// The same beneath the folder descriptor dir.
int openAtBeneath(int dir, const std::string& leaf, int flags, unsigned mode = 0666, bool* made = nullptr);
// A new, empty file at leaf beneath dir, open for writing: whatever has
// the name is removed first (a link there is the entry removed), and the
// file is made with O_EXCL, so what is written is never an older file
// (of whatever name) another user put there. Mode as openBeneath gives it.
int createFreshAt(int dir, const std::string& leaf, int flags, unsigned mode = 0666);
// The same at path.
int createFreshBeneath(const std::string& path, int flags, unsigned mode = 0666);
// unlink(2) of path's last component (a link there is removed, not followed).
int unlinkBeneath(const std::string& path);
// Undo by identity: removes the file made (made: its fstat) at leaf beneath
// dir, and only that file. It is first set aside under a name of this
// process's own in the same folder, looked at there and removed only when
// it is the file made; anything else found is put back (never over a name
// taken meanwhile: kept under the aside name then, never removed). 0 when
// the file made is gone (ENOENT counts as gone), else the errno (EEXIST:
// another file had the name).
int removeMadeAt(int dir, const std::string& leaf, const struct stat& made);
// The same at path.
int removeMadeBeneath(const std::string& path, const struct stat& made);
// Renames from to to beneath dir without replacing anything at to: where
// the file system refuses the flag, through a second name (linkat, which
// never replaces) and the removal of the first. 0 or the errno.
int renameNoReplaceIn(int dir, const std::string& from, const std::string& to);
// Whether anything (a link too) has the name path.
bool existsBeneath(const std::string& path);
// fsync of the folder holding path (makes created or removed names durable).
Result syncParentDir(const std::string& path);
// The mode of a new file at path: the permission bits its folder gives its
// files (a 2770 folder 0660, a 2775 one 0664), so the other users of a
// shared folder keep their access and nobody else gains any. The group
// comes from the folder as the system gives it.
unsigned newFileModeAt(const std::string& path);
// The same for the folder descriptor dir.
unsigned newFileModeIn(int dir);
// Gives the open file fd the mode and, where the process may, the group of
// the file old described; false when the mode could not be set.
bool keepMode(int fd, const struct stat& old);
// Writes a whole new file (createFreshBeneath) and fsyncs it.
Result writeFileSynced(const std::string& path, const std::string& bytes);
struct JournalPiece;
// The same from pieces written in order (one writev per IOV_MAX pieces).
Result writePiecesSynced(const std::string& path, const std::vector<JournalPiece>& pieces);
// Reads a whole file; FileNotFound when absent.
Result readWholeFile(const std::string& path, std::string& out, size_t limit);
// Reads up to n bytes at off, again after a short read or EINTR; the bytes
// read (fewer at the end of the file or on an error, which sets *failed).
size_t preadFull(int fd, void* buf, size_t n, uint64_t off, bool* failed = nullptr);
// Whether anything (a link too) has the name path.
bool fileExists(const std::string& path);
// Absolute path of the file at path: its folder without symbolic links
// (the path itself when that fails), the last component as given (a link
// there is never followed).
std::string canonicalPath(const std::string& path);

uint32_t crc32Of(const void* p, size_t n);

// ---------------------------------------------------------------- journals

// Journal beside a file: "<path>.vjl". Commit record of a transaction over
// several files: "<first path>.<id>.vjm".
std::string journalPath(const std::string& path);
// Removes (durably) a journal left at the name of a file just created: it
// belongs to a file of that name that is gone (a killed commit's journal,
// the file then deleted), and replayed it would write that file's pages
// into the new one.
Result dropJournalOfNewFile(const std::string& path);
std::string masterPath(const std::string& firstPath, uint64_t txnId);

enum class JournalKind : uint8_t { Data = 1, Index = 2 };

struct JournalHeader {
  uint64_t txnId = 0;
  std::string master;  // empty: the journal commits itself
  JournalKind kind = JournalKind::Data;
};

// Frames payload (the kind's entries) into a journal image with its CRC.
std::string buildJournal(const JournalHeader& h, uint32_t entries, const std::string& payload);
// Writes the journal that buildJournal would frame around the payload made
// of the pieces (in order), without copying them into one image, and fsyncs
// it.
struct JournalPiece {
  const void* data;
  size_t size;
};
Result writeJournalSynced(const std::string& path, const JournalHeader& h, uint32_t entries,
                          const std::vector<JournalPiece>& payload);
// Parses and checks a journal image. Corrupt when torn or foreign.
Result parseJournal(const std::string& image, JournalHeader& h, uint32_t& entries,
                    std::string& payload);
// True when the journal's transaction reached its commit point.
bool journalCommitted(const JournalHeader& h);
// Loads the journal at jpath for replay. Ok with present false when there is
// nothing to replay: no journal, or one of another kind, torn, or that never
// reached its commit point (the file was not touched; the journal is removed).
Result loadCommittedJournal(const std::string& jpath, JournalKind kind, JournalHeader& h,
                            uint32_t& entries, std::string& payload, bool& present);
// Builds a commit record naming the journals.
std::string buildMaster(uint64_t txnId, const std::vector<std::string>& journals);
// After a replay: removes the commit record once none of its journals is left.
void retireMaster(const std::string& master);
// Removes the commit records in the folder of path that no journal needs
// any more: a kill after the last journal went and before its commit record
// did leaves one, and the file it is named after may since have been
// renamed or replaced. The folder is looked through once per process, and
// again whenever crashSeen (the file opened shows a kill or a failed
// commit: not marked clean, a journal beside it, its pending word set), as
// another process killed since may have left one.
void retireLeftMasters(const std::string& path, bool crashSeen);

// Fault injection for tests: called at points of a commit (0: pages past
// the committed end written in place, no journal yet; 1: the commit point
// is reached, nothing applied yet; 2: applied, journals still there; 3:
// the journals are durable, the commit record of a transaction over several
// files is not written yet).
// Null in normal use.
extern void (*g_commitHook)(int stage);
// Fault injection for tests: called by the last user's close of a data
// file (0: once it knows it is the last, before it marks the file clean;
// 1: after it gave back the users lock, before its descriptor is closed).
// Null in normal use.
extern void (*g_lastCloseHook)(int stage);
// Fault injection for tests: called by an open that joined other users of
// a data file not marked clean, once it has mapped the file and before it
// looks whether the others have gone (and it repairs as the first user).
// Null in normal use.
extern void (*g_joinedUncleanHook)();
// Fault injection for tests: called by a read-only open that may not write
// the data file (it cannot take the users lock for writing) once it has
// looked at the other users, before it joins them. Null in normal use.
extern void (*g_readerLookedHook)();
// Fault injection for tests: called by a read-only open of a data file not
// marked clean that found writers counted, before it looks whether any of
// them still holds the writer lock. Null in normal use.
extern void (*g_readerCountedHook)();
// For tests: files made without a name (O_TMPFILE) taken as unsupported,
// as on a file system without them. False in normal use.
extern bool g_noUnnamedFiles;
// This computer's part of the names of the private folders of LMDB's opens
// ("m" and 16 hex digits, from the machine id and the host name): a sweep
// of folders left by killed processes takes only this computer's.
std::string machineTag();
// The system's temporary folder, where the private folders of LMDB's opens
// go when TMPDIR cannot have them ("/tmp"; tests change it).
extern const char* g_systemTempFolder;
// Fault injection for tests: called by an open of an index's environment
// once its lock file is open and the names LMDB is to open are ready,
// before LMDB opens them. Null in normal use.
extern void (*g_envNamesReadyHook)(const std::string& indexPath);
// Fault injection for tests: called after each step of making the claim to
// make an index's lock file under a name of its own ("made", "mode set",
// "linked", "opened", "locked", "own name removed"), and once the lock file
// has its name, before the claim is given back ("published"). Null in
// normal use.
extern void (*g_claimStepHook)(const char* step);

// Header word of a data file (offset 228) set while a committed journal
// beside it may not be applied yet: every writer that gets the header lock
// (or, exclusive, starts a change) while it is set replays the journal
// first, so that recovery never lands on changes made after it.
constexpr uint32_t kDataOffPending = 228;
// Header word of a data file (offset 232): writing opens that have not
// closed. Changed atomically in the shared map; commits and replays leave
// it as it is. A last user that finds it above 0 (a writer was killed)
// leaves the file unclean, so the next open repairs it and reports it.
constexpr uint32_t kDataOffWriters = 232;

// Replays the committed data journal beside the file (canon = its absolute
// path) with pwrite on fd, clears the pending word, syncs and removes the
// journal. replayed tells whether there was one to apply.
Result replayDataJournal(const std::string& canon, int fd, bool& replayed);

// The result of a failed write of an LMDB environment: LMDB answers a short
// write (a full disk) with EIO; when the file cannot grow by one more page
// either, the answer is NoSpace.
Result lmdbWriteFailure(int rc, int fd);

// Applies the operations of an index journal's payload in one LMDB write
// transaction and syncs the environment.
Result applyIndexJournal(Env* env, uint32_t entries, std::string_view payload);

// Byte 99 of an index file (and of its second meta page) carries the
// transaction mark; byte 512 of its first page is 1 while the index is
// known to be behind its data file (rebuild needed). See FORMAT.md 2.
constexpr uint64_t kIndexMarkOffset = 99;
constexpr uint64_t kIndexStaleOffset = 512;
// Bytes 520 + 4 n of an index file: the records its last rebuild left out
// of key number n (duplicates, no key), so that an open can compare the
// entry counts with the data file's record count. Zero in a new file.
constexpr uint64_t kIndexLeftOutOffset = 520;
// Bytes 776 ..: the records still marked as rewritten that the last rebuild
// left out of a unique key number because an unmarked record held the key
// (32-bit count at 776, then the positions of the first kIndexWaitingListed
// of them, 64-bit each, from 784). Zero in a new file. Every one of them,
// however many, is also an entry of the main database: the key
// kIndexWaitingKey followed by the position (8 bytes, big-endian, so they
// are in position order), the position as value (8 bytes).
constexpr uint64_t kIndexWaitingOffset = 776;
constexpr uint32_t kIndexWaitingListed = 32;
constexpr char kIndexWaitingKey[] = "vrx.wait";
constexpr size_t kIndexWaitingKeyLength = sizeof kIndexWaitingKey - 1 + 8;
// Puts the main database's entry listing the waiting record at pos.
int putWaitingEntry(MDB_txn* txn, MDB_dbi main, Pos pos);
// Byte 516 of an index file is 1 from just before a commit writes the
// index's journal until the journal is gone (applied, replayed or found
// torn), so that a shared user's change looks at one byte of LMDB's map
// instead of looking for the journal file each time.
constexpr uint64_t kIndexJournalOffset = 516;
bool indexJournalMarked(const Env* e);
void markIndexJournal(Env* e, bool on);
Result writeIndexMark(int fd, uint8_t mark);
Result readIndexByte(int fd, uint64_t off, uint8_t& value);
Result writeIndexStale(int fd, bool stale);

// Bytes of keys a rebuild keeps in memory before it spills sorted chunks
// to files beside the index (160 MiB; tests change it).
extern uint64_t g_rebuildMemoryLimit;
// Keys of one key number a rebuild sorts per thread at least (the run is
// sorted in up to four parts, merged as it is written; tests lower it).
extern size_t g_rebuildPartMin;

// ---------------------------------------------------------------- data files

constexpr uint32_t kPage = 4096;

struct TxnState;  // a transaction's private part

}  // namespace vr::store::detail

namespace vr::store {

struct DataFile::Impl {
  std::string path;
  std::string canon;  // absolute path; journals are named from it
  unsigned flags = 0;
  int fd = -1;
  bool readOnly = false;
  bool exclusive = false;
  uint8_t* map = nullptr;
  uint64_t mapLen = 0;  // bytes mapped = physical file size when mapped
  size_t reserved = 0;  // address range reserved for the map
  uint32_t recLen = 0;
  bool varLen = false;
  bool large = false;
  uint32_t extension = 65536;

  // Transaction membership.
  Transaction* txn = nullptr;
  bool participant = false;  // has changes in the active transaction
  bool headerLockHeld = false;
  int holds = 0;  // DataFile::hold depth: endWrite keeps the header lock
  // The record this open marked last (add or rewrite with keysPending) and
  // not yet confirmed: the header lock is held from its write until its
  // confirm, so no other user frees or reuses its slot in between.
  Pos pendingPos = 0;
  uint8_t pendingMark = 0;
  bool pendingOwn = false;  // confirm clears the mark (this open set it)
  // The overlay: the transaction's copy of each page it changed, in
  // pageArena; pages a rollback dropped wait in freePages for reuse.
  struct OverlayPage {
    uint8_t* bytes = nullptr;
    uint8_t* data() const { return bytes; }
  };
  std::unordered_map<uint64_t, OverlayPage> pages;
  detail::TxnArena pageArena;
  std::vector<uint8_t*> freePages;

  std::map<Pos, LockKind> locks;
  bool recovered = false;
  bool needsRecovery = false;  // read-only, alone, not closed cleanly
  bool first = false;          // first user of the file
  bool holdingUsers = false;   // users lock held (kHoldNewUsers) until admitOthers

  bool inTxn() const;
  // A read-only close: under the users lock, when it is the last user, it
  // marks the file clean if every writer closed normally (close, 1.6).
  Result closeReader();
  // Bytes of the file as this object sees them (overlay inside a transaction).
  bool readBytes(uint64_t off, void* dst, size_t n);
  Result writeBytes(uint64_t off, const void* src, size_t n);
  // Mapped pointer for [off, off+n) outside a transaction, or null.
  const uint8_t* mapped(uint64_t off, size_t n);
  Result remap();
  void unmap();
  Result ensurePhysical(uint64_t end);
  uint64_t physicalSize();
  // The map's pages stay in the page cache, but only a window of them in
  // this process: appends map the pages ahead of them in one call and drop
  // the ones far behind (their bytes stay in the page cache, dirty ones
  // included), so a long run of adds neither faults page by page nor holds
  // the whole file in its memory, and a sync later has no mapped pages to
  // write-protect again.
  uint64_t appendMapped = 0;   // mapped for appends up to here
  uint64_t appendDropped = 0;  // dropped below here
  void appendWindow(uint64_t end);
  // Drops every page of the map from this process before a sync, when the
  // file grew by kUnmapBeforeSync since the last time (syncedEnd).
  void unmapWritten();
  uint64_t syncedEnd = 0;
  // Gives back the mapped pages more than the kept span below from.
  void dropBehind(uint64_t from, uint64_t& dropped);
  // A new slot of 512 bytes or more at the end of the file, outside
  // transactions: written with one pwrite, not through the map (a first
  // write to each new page of the map costs a fault, and each written page
  // a write-protect again at the next sync). The map sees the bytes: both
  // are the page cache.
  std::string appendBuf;
  Result writeAppended(uint64_t off, const void* src, size_t n);
  // Appends gathered (DataFile::setGatherAppends): the bytes from gatherAt
  // on, not yet in the file; gatherFailed is the error of a piece that
  // could not be written (answered until the close).
  bool gatherOn = false;
  std::string gather;
  uint64_t gatherAt = 0;
  // While bytes are gathered: the end of file, last slot and record count
  // the file's header takes once they are written (h64/setH64 use these).
  uint64_t gatherHead[3] = {};
  uint64_t* gatheredHeader(uint32_t off);
  Result gatherFailed = Result::Ok;
  int gatherCode = 0;  // the system code of gatherFailed
  Result flushGather();
  // gatherFailed, with its system code.
  Result gatherResult() { return detail::failAgain(gatherFailed, gatherCode); }
  // The same for a walk over the file in position order (check, scan).
  struct WalkWindow {
    uint64_t mapped = 0, dropped = 0;
  };
  void walkWindow(WalkWindow& w, uint64_t at);
  // The end of file as the file holds it (not the transaction's view); 0
  // when it cannot be read.
  uint64_t committedEnd();

  uint64_t h64(uint32_t off);
  uint32_t h32(uint32_t off);
  Result setH64(uint32_t off, uint64_t v);
  Result setH32(uint32_t off, uint32_t v);

  Result beginWrite();  // header lock / transaction enlisting
  // Applies a committed journal left pending by a failed or killed commit
  // (the pending word is set); the caller holds the header lock or the
  // file exclusively.
  Result settlePending();
  void endWrite();      // releases the header lock outside transactions
  void beginPending(Pos pos, uint8_t mark, bool own);
  void endPending();

  // Slots.
  struct Slot {
    uint8_t kind = 0;
    uint8_t mark = 0;  // byte 1: a record's keys-pending mark
    uint32_t capacity = 0;
    uint32_t length = 0;
    uint32_t prevSize = 0;
  };
  Result slotAt(Pos pos, Slot& s);  // validated slot header
  Result slotFrom(Pos pos, uint64_t eof, const uint8_t* header, Slot& s);  // the same, from its bytes
  Result scanRead(uint64_t eof, const DataFile::RecordVisitor& visit);
  Result writeSlotHeader(Pos pos, const Slot& s);
  // plan: only where the slot would go (nothing written).
  Result allocate(uint32_t need, Pos& pos, Slot& s, bool plan = false);
  Result freeSlot(Pos pos, Slot& s);
  Result activeAt(Pos pos, Slot& s);
  Result findResource(uint32_t type, uint32_t number, Pos& pos, Pos& prevInChain);

  // cutToEnd: the caller (the repairing open) cuts the file at the end
  // the walk settles on, so the bytes kept reach to the physical end.
  Result checkImpl(bool repair, DataCheckReport* report, bool cutToEnd = false);
  // An exclusive open's last check found the file sound (or repaired it)
  // and nothing was written since: the next check answers this report (what
  // a walk would find now) without walking the file again.
  bool checkedSound = false;
  DataCheckReport soundReport;
  DataCheckReport openRepair;  // what the repair at open found
  // Whether [from, to) holds a byte that is not zero (the room the file
  // grows into is zeros; anything else was not written by a finished add).
  bool tailHasData(uint64_t from, uint64_t to);
  // Copies [from, to) durably to a file beside the data file (see
  // DataCheckReport::keptTailPath).
  Result keepTail(uint64_t from, uint64_t to, std::string& keptPath);
  // Before a repair sets the stretches aside or cuts the file at
  // cut.first: copies the bytes durably to a file beside the data file
  // (see DataCheckReport::keptCutPath) and counts them in rep. Stretches of
  // zeros only, and the zeros that end the cut, are the file's own room.
  Result keepRepaired(const std::vector<std::pair<uint64_t, uint64_t>>& aside, std::pair<uint64_t, uint64_t> cut,
                      DataCheckReport& rep);
  void dropTxnState();
};

}  // namespace vr::store

namespace vr::store::detail {

// Process-wide LMDB environment of one index file (one per file per process).
struct Env {
  MDB_env* env = nullptr;
  std::string path;
  pid_t pid = 0;
  int users = 0;
  std::vector<KeyShape> shapes;
  std::vector<MDB_dbi> dbis;
  MDB_dbi metaDbi = 0;
  MDB_txn* batch = nullptr;      // exclusive-mode batch outside transactions
  uint32_t batchOps = 0;
  bool batchLost = false;        // a failed batch was abandoned: rebuild needed
  Result lostResult = Result::Ok;  // why it failed (given back by flush and close)
  bool pending = false;          // a commit of this process left its journal unapplied
  uint8_t* mapBase = nullptr;    // shared map of the file's first page (the journal byte)
  bool mapWritable = false;
  bool readOnly = false;         // opened MDB_RDONLY: the process may not write the file
  MDB_txn* wtxn = nullptr;       // write transaction of an active Transaction
  const void* wtxnOwner = nullptr;
  int headerFd = -1;             // descriptor holding the header lock for wtxn
  // Changes of wtxn for the journal, already in its entry format (op: 1 put,
  // 2 delete; key number; key length, key; value length, value). The entries
  // lie one after another in chunks that never move (an entry never spans
  // two; each chunk is a piece of the journal), and where each one starts is
  // listed, so that a rollback can drop the last ones.
  class Redo {
   public:
    void push_back(uint8_t op, uint32_t keyNo, std::string_view key, std::string_view val);
    const char* last() const { return start(count_ - 1); }  // the last entry
    void pop_back();
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    void clear();
    std::vector<JournalPiece> pieces() const;
    std::string joined() const;

   private:
    static constexpr size_t kStarts = 4096;
    struct Chunk {
      char* p;
      size_t used;
      size_t cap;
    };
    const char* start(size_t i) const { return starts_[i / kStarts][i % kStarts]; }
    std::vector<Chunk> chunks_;  // entries in chunks_[0 .. cur_]; later ones are spare
    size_t cur_ = 0;
    std::vector<const char**> starts_;  // blocks of kStarts entry starts
    size_t count_ = 0;
    TxnArena arena_;
  };
  Redo redo;                     // changes of wtxn, for the journal
};

// Opens (or shares) the environment of path. The caller holds the result
// until it calls releaseEnv. indexFd: a descriptor of the index the caller
// opened (checked as openBeneath checks), or -1; first: nobody has the
// index open (LMDB's lock file is made anew). readOnly: the caller only
// reads; when the process may not write the file either, the environment
// is opened read-only (MDB_RDONLY).
Result acquireEnv(const std::string& path, Env*& env, int indexFd = -1, bool first = false, bool readOnly = false);
void releaseEnv(Env* env);
Result loadMeta(Env* env, MDB_txn* txn);
std::string metaImage(const std::vector<KeyShape>& shapes);
std::string dbName(uint32_t keyNo);
bool validShape(const KeyShape& k);
// A fresh environment handle on path, not shared. indexFd: the index as
// the caller opened it (-1: opened here; with fresh, made here anew, as
// its lock file is; without, created when absent). extraFlags: LMDB's
// flags beyond kEnvFlags (MDB_RDONLY).
Result openRawEnv(const std::string& path, MDB_env*& env, int indexFd = -1, bool fresh = false,
                  unsigned extraFlags = 0);
constexpr size_t kEnvMapSize = size_t(32) << 30;
constexpr unsigned kEnvFlags = MDB_NOSUBDIR | MDB_NOTLS | MDB_NOSYNC | MDB_NORDAHEAD;

}  // namespace vr::store::detail

namespace vr::store {

struct IndexFile::Impl {
  std::string path;
  std::string canon;
  unsigned flags = 0;
  int fd = -1;  // own descriptor of the index file, for open and header locks
  bool exclusive = false;
  // A transaction mark set while a transaction held the file (-1: none);
  // written when the file is closed.
  int pendingMark = -1;
  bool readOnly = false;
  // Records left out for another's unique key, as the file was opened
  // (IndexFile::recordsWaiting).
  std::vector<Pos> waiting;
  uint64_t waitingCount = 0;
  detail::Env* env = nullptr;
  MDB_txn* rtxn = nullptr;  // this object's read transaction, reset between uses

  Transaction* txn = nullptr;
  // beginChanges .. endChanges of a shared open: the one LMDB write
  // transaction of the group (null until its first change) and the first
  // failure that made it unusable.
  bool grouping = false;
  MDB_txn* group = nullptr;
  Result groupFailure = Result::Ok;

  bool inTxn() const;
  // Writes the transaction mark into both LMDB meta pages (no transaction
  // of this environment may be open).
  Result writeMark(uint8_t mark);
  bool participant() const;  // its environment has changes in txn
  Result readTxn(MDB_txn*& t, bool& release);
  void doneRead(bool release);
  Result writeTxn(MDB_txn*& t);  // batch, transaction or single-op
  Result finishWrite(MDB_txn* t, Result r);
  Result commitBatch();
  // A write transaction of the environment under the header lock (given
  // back by the caller after the commit), for the main database's entries;
  // TransactionActive while this file's transaction or batch holds LMDB's
  // writer.
  Result beginMainWrite(MDB_txn*& txn);
  // Applies a committed index journal left by a failed or killed commit;
  // haveLock: the caller holds the header lock (or the file exclusively).
  Result settle(bool haveLock);
  // Marks the index as behind its data file (a batch was lost).
  void markLost(Result why);
  bool stale = false;  // found marked as behind its data file at open
};

}  // namespace vr::store

namespace vr::store::detail {

// One step back to a save point. Saved bytes live in the transaction's
// undo arena, one entry's after the previous one's, so that rolling back
// (last entry first) takes them from the arena's end.
struct Undo {
  enum Kind : uint8_t {
    DataBytes,    // [off, off + len) of df held the saved bytes (or zeros)
    DataNewPage,  // overlay page off of df did not exist: drop it
    IndexOp,      // the key of the environment's last journal entry (its
                  // key number and key): delete it, or with had put back
                  // the saved value (valLen bytes); without had, the keys
                  // of the last adds entries, added one after another in
                  // one save point, are deleted
  };
  explicit Undo(Kind k) : kind(k) {}
  Kind kind;
  bool had = false;
  bool zero = false;  // DataBytes: the range held zeros; nothing saved
  uint32_t keyNo = 0;
  uint32_t len = 0;
  uint32_t valLen = 0;
  union {
    uint64_t off = 0;  // DataBytes, DataNewPage
    uint64_t adds;     // IndexOp without had
  };
  union {
    DataFile::Impl* df = nullptr;  // DataBytes, DataNewPage
    Env* env;                      // IndexOp
  };
  // Arena bytes this entry owns.
  size_t savedBytes() const {
    if (kind == IndexOp) return valLen;
    return kind == DataBytes && !zero ? len : 0;
  }
};

// A transaction's undo entries, in blocks that never move: a long
// transaction (a save point before each of many adds) neither copies its
// entries as it grows nor asks the allocator for a little memory every few
// entries. The blocks come from the log's arena and are kept when entries
// are taken back.
class UndoLog {
 public:
  static constexpr size_t kBlock = 2048;
  void push_back(const Undo& u) {
    const size_t b = size_ / kBlock;
    if (b == blocks_.size()) blocks_.push_back(static_cast<Undo*>(arena_.take(kBlock * sizeof(Undo))));
    new (blocks_[b] + size_ % kBlock) Undo(u);
    ++size_;
  }
  Undo& back() { return at(size_ - 1); }
  void pop_back() { --size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    blocks_.clear();
    arena_.clear();
    size_ = 0;
  }
  class iterator {
   public:
    iterator(UndoLog* log, size_t at) : log_(log), at_(at) {}
    Undo& operator*() const { return log_->at(at_); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return at_ != o.at_; }

   private:
    UndoLog* log_;
    size_t at_;
  };
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }

 private:
  static_assert(std::is_trivially_copyable_v<Undo> && std::is_trivially_destructible_v<Undo>);
  Undo& at(size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  std::vector<Undo*> blocks_;
  TxnArena arena_;
  size_t size_ = 0;
};

}  // namespace vr::store::detail

namespace vr::store {

struct Transaction::Impl {
  bool active = false;
  std::set<DataFile::Impl*> dataJoined;
  std::set<IndexFile::Impl*> indexJoined;
  std::vector<DataFile::Impl*> dataParts;  // in order of first change
  std::vector<detail::Env*> envParts;
  detail::UndoLog undo;
  detail::TxnBytes undoBytes;      // bytes saved by the undo entries, in order
  std::vector<size_t, detail::TxnAlloc<size_t>> savePoints;  // undo length at each save point
  bool broken = false;
  bool recordUndo() const { return !savePoints.empty(); }
  void endAll(bool commit);
  // Saves [off, off + n) of df as the transaction sees it now (every page of
  // the range in df's overlay), merging with the last entry when it is the
  // range just before in the same save point.
  void saveDataBytes(DataFile::Impl* df, uint64_t off, size_t n);
  // Saves an index change made right after its journal entry was listed:
  // when had, the value it replaced (the key is the entry's).
  void saveIndexOp(detail::Env* env, uint32_t keyNo, std::string_view key, bool had,
                   std::string_view oldVal);
};

}  // namespace vr::store
