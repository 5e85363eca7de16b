// Storage core of the ISAM engine: data files, index files, transactions,
// record locks and index rebuilding. The call gate sits on top of this API;
// nothing here knows function numbers, key transforms or file descriptions.
//
// The on-disk formats are described in engine/FORMAT.md.
//
// Threads: a DataFile, IndexFile or Transaction is used by one thread at a
// time. Different objects may be used by different threads, except that
// the IndexFile objects of one index file in one process share its LMDB
// environment (and its batch and transaction state): use them from one
// thread at a time, and a Transaction with the files joined to it too.
// Processes: several processes may open the same files in shared mode;
// record locks and header updates are then serialised with Linux
// open-file-description locks (never classic POSIX record locks).
//
// Every call returns a Result. NotFound and Duplicate are ordinary answers,
// not failures. A structure read from disk that fails its checks gives
// Corrupt (or NotOurFile for a foreign file), never a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vr::store {

// ---------------------------------------------------------------- results

enum class Result : int {
  Ok = 0,
  NotFound,           // no such record, key or resource; end of index or file
  Duplicate,          // key already in a unique index; resource already there
  LockedByOther,      // a record or file lock is held by another open file
  NotLocked,          // unlock of a lock this file does not hold
  NoTransaction,      // save point or commit without an active transaction
  TransactionActive,  // begin while active; close with uncommitted changes
  BadSavePoint,       // unknown save point id
  FileNotFound,
  FileExists,
  FileInUse,          // exclusive open refused, or opened exclusively elsewhere
  ReadOnly,           // write to a file opened read-only
  BadArgument,        // a caller's argument is out of range
  BadPosition,        // the position does not hold a record of this file
  RecordDeleted,      // the position holds a deleted record
  TooLong,            // record or key longer than the file allows
  FileFull,           // a small (32-bit position) data file would pass 4 GiB
  Corrupt,            // a structure read from disk failed its checks
  NotOurFile,         // not a file of this engine (magic or version)
  IoError,
  NoSpace,            // the disk is full
  IndexFull,          // the index map could not grow
  Busy,               // a header lock could not be had within the wait limit
  OutOfMemory,
  NotOpen,
  Internal,
};

// Stable name of a result ("Ok", "NotFound", ...), for logs and tests.
const char* resultName(Result r);

// The one place where system and library codes become results: a positive
// value is an errno, a negative value in LMDB's band is an LMDB code, 0 is Ok.
Result resultFromSystem(int code);

// The errno or LMDB code behind the last IoError/NoSpace/... of this thread
// (0 when the last failure had no system cause).
int lastSystemCode();

using Pos = uint64_t;  // byte position of a record in its data file; 0 = none

class Transaction;

// ---------------------------------------------------------------- data files

// Open flags (combine with |). Default: shared, read-write.
enum OpenFlags : unsigned {
  kShared = 0,
  kExclusive = 1,  // no other open of the file (any process) while open
  kReadOnly = 2,
  // The first user of a data file keeps later opens waiting (the users
  // lock, FORMAT.md 5) until admitOthers() or close: for a caller that
  // finishes its own recovery (rebuilding the indexes) before anyone joins.
  kHoldNewUsers = 4,
};

// Which file a call made (device and inode), so that its undo removes that
// very file and never another one put at its name since.
struct FileId {
  uint64_t dev = 0, ino = 0;
  bool known() const { return ino != 0; }
};

// Removes the file made (made) at path, and only that file: another file
// found at the name is kept (FileExists). Ok when it is gone.
Result removeMadeFile(const std::string& path, const FileId& made);

struct DataFileShape {
  uint32_t recordLength = 0;    // fixed part, bytes; 1 .. 1 MiB
  bool variableLength = false;  // records are fixed part + variable part
  bool largeFile = false;       // 64-bit positions; else the file stays < 4 GiB
  uint32_t extensionSize = 0;   // growth step in bytes; 0 = 64 KiB
  uint16_t fileMode = 0;        // stored mode word (byte 50 of the header)
  uint8_t transactionMark = 0;  // byte 99 of the header (bit 0x02: logged)
};

enum class LockKind { Read, Write };

struct ResourceInfo {
  uint32_t type = 0;
  uint32_t number = 0;
  std::string name;     // may be empty
  uint32_t length = 0;  // bytes of data
  Pos pos = 0;
};

// What a data-file check found (and, with repair, set right).
struct DataCheckReport {
  uint64_t activeRecords = 0;
  uint64_t deletedSlots = 0;
  uint64_t resources = 0;
  bool headerRepaired = false;  // counts, chains or end of file were wrong
  uint64_t truncatedBytes = 0;  // damaged tail cut off at the last good slot
  // Slots that failed their checks: the walk goes on at the next sound slot
  // after them, and a repair sets the damaged bytes aside (kept in the file,
  // never a record, never reused) instead of cutting the file there.
  uint64_t damagedSlots = 0;
  uint64_t damagedBytes = 0;
  static constexpr size_t kListedDamage = 1000;
  std::vector<Pos> damaged;     // their positions (the first kListedDamage)
  uint64_t setAsideSlots = 0;   // set aside by an earlier repair
  // Slots whose previous-size field disagreed with the slot before them
  // while both slots were sound: the field is set right, the record kept.
  uint64_t prevSizesRepaired = 0;
  std::vector<Pos> prevSizeRepaired;  // their positions (the first kListedDamage)
  // Records still marked as added without their keys (DataFile::add with
  // keysPending): their writer was killed before its keys went in.
  std::vector<Pos> unconfirmed;
  // Records still marked as rewritten without their new keys (rewrite with
  // keysPending): acknowledged by their add, their rewrite never answered.
  // A repair counts here too a record whose mark byte held something
  // unknown (marksRepaired) and marks it so.
  std::vector<Pos> rewritesUnconfirmed;
  uint64_t marksRepaired = 0;
  // Records whose add was never answered (still marked as added) and whose
  // unique key an acknowledged record holds: taken out of the file by the
  // rebuild (their slots freed) after their bytes were copied beside the
  // file as keptCutPath names, keptTakenOutBytes of them.
  std::vector<Pos> takenOut;
  uint64_t keptTakenOutBytes = 0;
  // Bytes past the header's end of file that are not the file's own zero
  // room (appended from outside, or left by a killed writer): found by the
  // first user's open, never cut off by a close. A writing open, which may
  // write over them, first copies them to a file beside the data file
  // ("<data file>.tail", "<data file>.tail2", ...; one holding the same
  // bytes is used again), named in keptTailPath.
  uint64_t keptTailBytes = 0;
  std::string keptTailPath;
  // What a repair took out of the file's records: the damaged stretches it
  // set aside (their slot headers are overwritten) and the bytes it cut off
  // at the end (a damaged end, a killed writer's unfinished add). Before
  // the first change they are copied, in file order, to a file beside the
  // data file ("<data file>.cut", "<data file>.cut2", ...; never one that
  // exists with other bytes; one holding the same bytes is used again),
  // named in keptCutPath. Zeros only are the file's own room: not kept.
  uint64_t keptAsideBytes = 0;
  uint64_t keptCutBytes = 0;
  std::string keptCutPath;
};

// One data file: a header followed by record slots. Records are addressed
// by the 64-bit byte position of their slot; a position stays valid until
// the record is deleted (or, variable-length, rewritten longer).
class DataFile {
 public:
  DataFile();
  ~DataFile();  // closes; uncommitted transaction changes are abandoned
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  static constexpr uint32_t kHeaderSize = 512;
  static constexpr uint32_t kUserAreaOffset = 256;  // user header area
  static constexpr uint32_t kUserAreaSize = 256;
  static constexpr uint32_t kHeaderItems = 32;      // numbered 0..31
  static constexpr uint32_t kMaxRecordLength = 1u << 20;    // fixed part
  static constexpr uint32_t kMaxVariableRecord = 64u << 20; // whole record

  // Creates a new, empty file. FileExists when the path exists. made, when
  // given, gets the file's identity (for an undo of the caller's).
  static Result create(const std::string& path, const DataFileShape& shape, FileId* made = nullptr);

  // Opens an existing file. Replays or discards a transaction journal left
  // by a crash, and after an unclean close by the last user repairs the
  // header from the slots (counts, free chains, end of file).
  Result open(const std::string& path, unsigned flags = kShared);
  // TransactionActive while the file has changes in an active transaction.
  Result close();
  bool isOpen() const;
  const std::string& path() const;
  unsigned openFlags() const;
  // True when open found the file not closed cleanly by its last user (a
  // writer was killed, also one killed while other users went on; or a
  // transaction journal to replay) and repaired it; indexes may then be
  // behind the data and want a rebuild.
  bool recoveredAfterCrash() const;
  // What the repair at open found and set right (all zero without one):
  // damaged slots skipped and set aside, a damaged tail cut off.
  const DataCheckReport& repairedAtOpen() const;
  // A read-only open cannot repair: true when it found the file not closed
  // cleanly and nobody else had it open (a writer was killed), so the
  // records may be ahead of the indexes. The caller repairs through a
  // writing open first, or refuses.
  bool needsRecovery() const;
  // Lets the opens wait for by kHoldNewUsers in (no effect otherwise).
  void admitOthers();
  // True when this open was the file's first user (nobody else had it open).
  bool firstUser() const;

  uint32_t recordLength() const;  // fixed part
  bool variableLength() const;
  bool largeFile() const;

  // ---- records
  // Fixed-length file: record.size() == recordLength(). Variable-length:
  // recordLength() <= record.size() <= kMaxVariableRecord.
  // keysPending (shared opens outside transactions): the record is marked
  // as having no keys in the indexes yet until confirm(pos); a writer
  // killed in between leaves the mark, and the repair and the rebuild then
  // know the record was never acknowledged (see rebuildIndexFile).
  Result add(std::string_view record, Pos& pos, bool keysPending = false);
  // Clears the mark of the record this open added or rewrote last with
  // keysPending (nothing for any other position). From that add or rewrite
  // until its confirm (or the record's removal, or the close) the open
  // keeps the header lock, so no other user frees or reuses the slot
  // meanwhile and confirm never clears another user's mark.
  Result confirm(Pos pos);
  // True when no other user can have the file open: a writing exclusive
  // open, or the first user holding new users out (kHoldNewUsers, until
  // admitOthers).
  bool alone() const;
  // For a rebuild that holds the file alone (alone()): clears the mark of
  // the record at pos, whoever set it.
  Result clearMark(Pos pos);
  // For a rebuild that holds the file alone: frees the slots of those of
  // the records at positions still marked as added without their keys,
  // after copying their bytes beside the file (DataCheckReport::takenOut,
  // keptTakenOutBytes, keptCutPath); a failed copy changes nothing.
  Result takeOutUnacknowledged(const std::vector<Pos>& positions, DataCheckReport& rep);
  // Exclusive writing opens outside transactions: the position the next
  // add of a record of length bytes takes when nothing changes the file
  // before it (what add answers may still differ: the caller checks).
  // FileInUse on shared opens, TransactionActive inside a transaction, Busy
  // while a commit is pending; add's answers for a length it refuses.
  Result nextAddPosition(size_t length, Pos& pos);
  // The whole record (fixed part, plus variable part when variable-length).
  Result read(Pos pos, std::string& record);
  // At most maxBytes of the record; *totalLength gets the whole length.
  Result readPrefix(Pos pos, size_t maxBytes, std::string& out, uint32_t* totalLength);
  Result recordLengthAt(Pos pos, uint32_t& length);
  // Rewrites in place; a longer variable-length record may move: newPos
  // gets the position it now has (equal to pos when it stayed).
  // keysPending: marked as add marks it, until confirm(newPos).
  Result rewrite(Pos pos, std::string_view record, Pos& newPos, bool keysPending = false);
  // Marks the slot deleted and chains it for reuse.
  Result remove(Pos pos);

  // Physical order over active records (resources and deleted slots are
  // skipped). NotFound at either end.
  Result first(Pos& pos);
  Result last(Pos& pos);
  Result next(Pos cur, Pos& pos);
  Result prev(Pos cur, Pos& pos);

  uint64_t recordCount();  // active records
  uint64_t fileSize();     // logical size in bytes (header + slots)

  // ---- header items
  uint16_t fileMode();                 // byte 50
  Result setFileMode(uint16_t mode);
  uint8_t transactionMark();           // byte 99
  Result setTransactionMark(uint8_t mark);
  uint32_t headerItem(uint32_t n);     // n < kHeaderItems, else 0
  Result setHeaderItem(uint32_t n, uint32_t value);
  uint64_t serial();                   // last serial number handed out
  // Shared opens outside transactions: the header lock taken by the next
  // change is kept until endHold, so that changes that belong together (a
  // serial number and the record carrying it) take it once and no other
  // user's change comes between them. Holds nest; no effect otherwise.
  void hold();
  void endHold();
  Result nextSerial(uint64_t& value);  // counts up and returns the new value
  Result setSerial(uint64_t value);
  Result raiseSerial(uint64_t atLeast);  // the counter becomes at least atLeast
  Result readUserArea(uint32_t offset, uint32_t length, std::string& out);
  Result writeUserArea(uint32_t offset, std::string_view bytes);

  // ---- resources: records identified by (type, number), with a name.
  Result addResource(uint32_t type, uint32_t number, std::string_view name,
                     std::string_view data, Pos* pos = nullptr);  // Duplicate
  Result readResource(uint32_t type, uint32_t number, std::string& data,
                      ResourceInfo* info = nullptr);              // NotFound
  // Replaces data (and name) of an existing resource; may move it.
  Result updateResource(uint32_t type, uint32_t number, std::string_view name,
                        std::string_view data, Pos* pos = nullptr);
  Result deleteResource(uint32_t type, uint32_t number);
  Result listResources(std::vector<ResourceInfo>& out);
  // Re-reads the resource at pos; with lock, takes its write lock first
  // (LockedByOther when another holds it; the caller unlocks with
  // unlockRecord(pos)).
  Result readResourceAt(Pos pos, bool lock, std::string& data, ResourceInfo* info = nullptr);

  // ---- record locks (by position, between open files and processes).
  // Never waits: LockedByOther when another open file holds a conflicting
  // lock. Locks of this object on the same position do not nest; a second
  // lock changes the kind.
  Result lockRecord(Pos pos, LockKind kind = LockKind::Write);
  Result unlockRecord(Pos pos);  // NotLocked when this object holds none
  Result unlockAll();
  // True when another open file holds a lock conflicting with a write lock.
  Result isLockedByOther(Pos pos, bool& locked);

  // Makes the data durable (msync + fdatasync).
  Result flush();

  // Appends gathered in memory (exclusive, writing opens only): new records
  // at the end of the file are written in large pieces instead of one write
  // each; reads of this open see them at once. A process killed before the
  // pieces are written loses those records (the next open finds their slots
  // unwritten and sets them aside as damage): for a file its caller builds
  // whole and throws away when it did not finish. Written by flush, close, off, and
  // before anything else reads or changes that part of the file. A piece
  // that could not be written loses its records (the header is set back to
  // the file before them) and answers its error at that call and at every
  // later add, flush, close and setGatherAppends. FileInUse on a shared open.
  Result setGatherAppends(bool on);

  // Checks the slots and, with repair, rebuilds counts, free chains, the
  // resource chain and the end of file from them. Needs the file open
  // exclusive (or read-only for a check without repair).
  Result check(bool repair, DataCheckReport* report = nullptr);

  // Visits every active record in physical order with large sequential
  // reads; the visitor returns false to stop (the scan then returns Ok).
  using RecordVisitor = std::function<bool(Pos pos, std::string_view record)>;
  Result scan(const RecordVisitor& visit);
  // One run of a walk in physical order: reads the span of the file from
  // the slot at from (kHeaderSize, or a position next gave back) with one
  // read and visits the active records that lie in it whole (a first
  // record longer than the span is read alone). next: the first slot not
  // visited (the end of file when the walk is done; from when the visitor
  // stopped at from's record). Sees this open's transaction pages.
  Result readSlots(Pos from, size_t span, const RecordVisitor& visit, Pos& next);

  // Joins the file to a transaction (nullptr leaves it). While the
  // transaction is active, every change goes through it: nothing reaches
  // the file before commit, and abort leaves the file byte for byte as it
  // was. A file not joined is written directly, also during a transaction.
  void setTransaction(Transaction* txn);
  Transaction* transaction() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
  friend class Transaction;
};

// ---------------------------------------------------------------- index files

// One key number of an index file.
struct KeyShape {
  uint16_t keyLength = 0;    // bytes the caller forms, without suffix; 1..200
  bool duplicates = false;   // duplicates allowed: the engine appends a suffix
  uint8_t suffixLength = 4;  // 4 or 8 (large files); used only with duplicates
};

// One index entry as stored. For duplicate-allowed keys, key ends with the
// big-endian position suffix (suffixLength bytes), so equal keys are in
// position order.
struct IndexEntry {
  std::string key;
  Pos pos = 0;
};

enum class FindMode {
  Equal,           // first entry whose first key.size() bytes equal key
  GreaterEqual,    // first entry >= key (memcmp order, shorter sorts first)
  Greater,         // first entry > key
  LessEqual,       // last entry <= key
  Less,            // last entry < key
  First,           // key ignored
  Last,            // key ignored
  LastWithPrefix,  // last entry whose first key.size() bytes equal key
};

// An index file: one LMDB environment (no sub-folder, lock file
// "<path>-lock"), one named database per key number. Keys are byte strings
// in memcmp order; the caller forms keys whose byte order is the order it
// wants. Exclusive opens collect changes outside transactions into batches
// (committed at flush, close, transaction begin and every few thousand
// changes, more while the batch's page copies stay within 64 MiB); a crash may then leave the index behind its data file, which
// rebuildIndexFile makes whole. A batch that cannot be committed (disk
// full) loses its changes: the file is marked (needsRebuild, also after
// the next open), flush and close answer the failure, and every later call
// on that index answers Corrupt until it is rebuilt.
class IndexFile {
 public:
  IndexFile();
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  static constexpr uint32_t kMaxKeyLength = 200;
  static constexpr uint32_t kMaxKeys = 64;

  // FileExists when the path exists. made as DataFile::create gives it.
  static Result create(const std::string& path, const std::vector<KeyShape>& keys, FileId* made = nullptr);

  Result open(const std::string& path, unsigned flags = kShared);
  // Checks the index file's pages as the first user's open does (every page
  // reachable from its meta pages), read only and without opening the
  // environment: no lock file is made, nothing is written, nothing stays
  // open. Ok when the pages are sound, or when another user has the file
  // open (its first user checked it then); Corrupt, NotOurFile (small or
  // foreign), or the system's error of the open.
  static Result check(const std::string& path);
  Result close();  // TransactionActive while changes are uncommitted
  bool isOpen() const;
  const std::string& path() const;

  uint32_t keyCount() const;
  KeyShape keyShape(uint32_t keyNo) const;  // zeros when out of range
  // Adds one more key number at the end (keyNo gets its number).
  Result addKeyNumber(const KeyShape& shape, uint32_t& keyNo);

  // key.size() must equal keyLength. Duplicate in a unique key number (or
  // the same key and position twice in a duplicate-allowed one).
  Result add(uint32_t keyNo, std::string_view key, Pos pos);
  // Shared opens outside transactions: the changes between beginChanges and
  // endChanges (one record's keys) go into one LMDB write transaction under
  // one hold of the header lock, so that other users see all of them or
  // none, with one commit instead of one per change. endChanges commits
  // them and answers the commit's result; after a change failed with
  // anything but Duplicate or NotFound it drops them all and answers that
  // failure. Elsewhere (exclusive opens, transactions) both change nothing.
  void beginChanges();
  Result endChanges();
  // Removes the entry of key (and pos, for duplicates). NotFound when absent.
  Result remove(uint32_t keyNo, std::string_view key, Pos pos);

  // Positions by key; out gets the stored key (with suffix) and position.
  // Stepping: next = Greater with the current stored key, previous = Less.
  Result find(uint32_t keyNo, FindMode mode, std::string_view key, IndexEntry& out);

  Result count(uint32_t keyNo, uint64_t& n);
  // Entries with low <= stored key <= high (whole stored keys compared,
  // high padded with 0xFF over the suffix for duplicates).
  Result countRange(uint32_t keyNo, std::string_view low, std::string_view high, uint64_t& n);

  // Commits a pending batch and syncs the environment to disk. A batch
  // that could not be committed is answered here (and by close) with the
  // reason it failed.
  Result flush();

  // True when the index is known to be behind its data file: a batch of
  // changes was lost (disk full), now or before this open (the mark is
  // kept in the file), or markNeedsRebuild was called. Only a rebuild
  // (rebuildIndexFile writes a new file) clears it.
  bool needsRebuild() const;
  Result markNeedsRebuild();
  // Records of the data file that the last rebuild left out of key number
  // keyNo (duplicates of a unique key, no key formed); 0 for a file never
  // rebuilt. Without conditions, entries + this = the data file's records.
  uint64_t recordsLeftOut(uint32_t keyNo) const;
  // Records the last rebuild left out of a unique key number for another
  // record's key although their add was answered (a rewrite of theirs was
  // not): they go back in once their key is free, and meanwhile no other
  // record may take a key they carry. count: how many; their positions, as
  // the file was opened: all of them (an index written by an earlier build
  // with more than 32 lists only the first 32, fewer than count: a rebuild
  // lists them all).
  const std::vector<Pos>& recordsWaiting(uint64_t& count) const;
  // For a writing open of an index that lists fewer waiting records than
  // its count, which it cannot write anew (others have it open, or the disk
  // has no room): the caller found them all (a walk of the data file).
  // They join this open's list at once, and are then listed in the index
  // for later opens; the answer is that listing's (a failure leaves the
  // index listing them as before, and this open's list whole).
  Result listWaiting(const std::vector<Pos>& positions);
  // Whether the index's file system has room for writing the index anew
  // beside it (a rebuild): about the index's size and LMDB's lock file,
  // with some to spare. False when it cannot be told.
  bool roomForRebuild() const;

  // For the first user of a data file and this index (nobody changes either
  // meanwhile): sound is false when an entry names a position that holds no
  // record of data, or two entries of one key number name the same record
  // (a damaged position an open cannot see otherwise; a rebuild mends it).
  // One walk over the data file and one pass over each key number per
  // window of 8 Mi records (memory bounded whatever the record count).
  Result checkPositions(DataFile& data, bool& sound);

  // Byte 99 of the file (the program reads it raw): bit 0x02 transaction
  // logged. Kept in LMDB's meta pages; see engine/FORMAT.md section 2.
  uint8_t transactionMark();
  Result setTransactionMark(uint8_t mark);

  // As DataFile::setTransaction.
  void setTransaction(Transaction* txn);
  Transaction* transaction() const;

  // Builds the stored form of a key (adds the suffix for duplicates).
  std::string storedKey(uint32_t keyNo, std::string_view key, Pos pos) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
  friend class Transaction;
};

// ---------------------------------------------------------------- transactions

// A transaction over any number of data and index files joined to it with
// setTransaction. Changes are kept in memory (data pages) and in an LMDB
// write transaction (indexes) until commit. Commit writes a journal beside
// every changed file and fsyncs it; the journal (or, for several files, a
// commit record naming all journals) is the single commit point; the
// changes are then applied and the journals removed. A crash before the
// commit point leaves every file as before; after it, the journal is
// replayed by the next user that changes the file (before its change) or
// the next open. A failure after the commit point still answers Ok (the
// commit is durable): the part not applied stays pending and is finished
// by the next call on that file (which answers the failure meanwhile) or
// the next open. Save points nest; rolling back to one undoes every change
// made after it (the save point itself stays).
class Transaction {
 public:
  Transaction();
  ~Transaction();  // aborts when active; leaves every joined file
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Result begin();   // TransactionActive when already active
  Result commit();  // NoTransaction when not active
  Result abort();   // NoTransaction when not active
  bool active() const;

  // Save point ids count from 1 in each transaction.
  Result setSavePoint(int& id);
  Result rollbackTo(int id);  // BadSavePoint when unknown

  // Bytes held to roll back to the save points: the undo entries and the
  // bytes they saved. It grows with the bytes changed after the oldest save
  // point (a run of zero bytes costs one entry), never with whole pages.
  uint64_t savePointBytes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
  friend class DataFile;
  friend class IndexFile;
};

// ---------------------------------------------------------------- rebuild

// DamagedSlots (after CheckData, only when the check found damage): the
// counter is the number of damaged slots skipped and set aside.
// WriteKeyNumber: writing of key number counter starts. WriteIndex: keys
// written so far (now and then, and when each key number is done).
enum class RebuildPhase { CheckData, ScanRecords, SortKeys, WriteIndex, Done, DamagedSlots, WriteKeyNumber };

// Forms the key of keyNo for a record. Set inIndex = false when the record
// has no entry in that key number (conditional index). A result other than
// Ok stops the rebuild with that result.
using KeyFormer = std::function<Result(uint32_t keyNo, std::string_view record,
                                       std::string& key, bool& inIndex)>;
// Forms the keys of one record for the key numbers asked for, with no
// allocation per key: for each key number i with wanted[i], its
// keyLength bytes into keys[i] (room for IndexFile::kMaxKeyLength bytes),
// or inIndex[i] = false when the record has no entry there. The rebuild
// reads the records once per group of key numbers whose keys fit its
// memory budget, so a record may be visited more than once; wanted[0] is
// set in the first visit of each record. A result other than Ok stops the
// rebuild with that result.
using RecordKeyFormer = std::function<Result(Pos pos, std::string_view record, const bool* wanted,
                                             uint8_t* const* keys, bool* inIndex)>;
// Called now and then with the phase and a running counter (records
// scanned, keys written); may be empty.
using RebuildProgress = std::function<void(RebuildPhase phase, uint64_t counter)>;

struct RebuildReport {
  DataCheckReport data;
  std::vector<uint64_t> keysWritten;         // per key number
  std::vector<uint64_t> duplicatesRejected;  // per key number (unique keys)
  // The records left out, as (key number, position): the first kListed.
  static constexpr size_t kListed = 1000;
  std::vector<std::pair<uint32_t, Pos>> rejected;
};

// Rebuilds the index file at indexPath from the data file (open exclusive):
// checks and repairs the data file's chains first, then forms every key of
// every record, sorts them in memory-bounded runs and writes a new LMDB
// environment in key order, which replaces the old index file when
// complete. A later record whose key duplicates an earlier one in a unique
// key number is left out of that key number and counted; a record whose
// keys were never confirmed (a writer killed during its add) is the one left
// out when the other is not, and keeps its mark, so every later rebuild
// decides alike. The marks of the other unconfirmed records are cleared once
// the new index holds them.
Result rebuildIndexFile(DataFile& data, const std::string& indexPath,
                        const std::vector<KeyShape>& keys, const KeyFormer& former,
                        const RebuildProgress& progress = {},
                        RebuildReport* report = nullptr);
Result rebuildIndexFile(DataFile& data, const std::string& indexPath,
                        const std::vector<KeyShape>& keys, const RecordKeyFormer& former,
                        const RebuildProgress& progress = {},
                        RebuildReport* report = nullptr);

// Removes an index file and its lock file (no error when absent).
Result removeIndexFile(const std::string& indexPath);

// The program's say on whether this process may still change the folder it
// works in (another process may have taken it over while this one was held
// up). An open for writing asks once it holds the file's descriptor, before
// it writes anything or makes its lock file, and a create asks once it made
// the file: what it opened was then still the folder's own, and whatever is
// written after goes to that file, not to one put at its name since. When
// the answer is no, the open gives back the file untouched, the create
// removes what it made, and both answer FileInUse. Null (the default):
// always yes.
void setMayChangeFolderCheck(bool (*check)());
// The check's answer; true when none is set.
bool mayChangeFolder();

}  // namespace vr::store
