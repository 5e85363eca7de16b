// One engine instance: its file-number table, ISAM contexts, sets,
// transaction and high-word register, and the dispatcher of the call gate.
//
// The instance's CtGlobals block is its first member, so the pointer the
// program holds (GetCtreeGV) is the instance itself. Not thread-safe: one
// thread uses an instance at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/gate/ctcondexpr.h"
#include "engine/gate/ctgate.h"
#include "engine/gate/ctkeys.h"
#include "engine/gate/ctschema.h"
#include "engine/store/ctstore.h"

namespace vr::engine {

// One index of a data file's description (or of a stand-alone index file).
struct IndexDesc {
  int keyLen = 0;
  int keyType = 0;
  bool dup = false;
  std::vector<KeySegment> segs;
};

// The file description the engine keeps for a data file (stored inside it).
struct FileDesc {
  std::string name;
  uint32_t recLen = 0;
  uint32_t dataExt = 0;
  int dataMode = 0;
  uint32_t indexExt = 0;
  int indexMode = 0;
  bool large = false;
  std::vector<IndexDesc> indexes;

  std::string serialize() const;
  static bool parse(const std::string& bytes, FileDesc& out);
};

// An open index file shared by the key numbers of one data file (or one
// stand-alone index file).
struct IndexSet {
  std::unique_ptr<store::IndexFile> file;
  std::vector<KeyLayout> layouts;              // per member
  std::vector<std::unique_ptr<CondExpr>> conds;  // per member, null = every record
  std::vector<std::string> condTexts;
  int mode = 0;
  std::map<int, uint32_t> headerItems;  // accepted, not stored
};

struct Slot {
  enum Kind { None, Data, Member } kind = None;
  // Data: the data file and, when opened with its indexes, the index set.
  std::unique_ptr<store::DataFile> data;
  std::shared_ptr<IndexSet> idx;
  FileDesc desc;
  Schema schema;
  bool hasSchema = false;
  int mode = 0;
  int firstMember = 0;  // number of member 0 (data file number + 1)
  int memberCount = 0;
  bool lowLevel = false;  // opened alone by number (8394 / 8333)
  // Opened without its indexes: the serial segments of the description
  // stored in the file, so that records numbered by the caller keep the
  // file's serial counter at or above their numbers.
  std::vector<KeySegment> serialSegs;
  // Member: owner data file number (-1 for a stand-alone index file) and
  // member index.
  int owner = -1;
  int member = 0;
};

struct Context {
  int datno = -1;
  uint64_t cur = 0;       // current record, 0 = none
  bool deleted = false;   // the current record was deleted through this context
  int lastKey = -1;       // key number of lastKeyBytes
  std::string lastKeyBytes;  // stored key of the current entry
};

struct SetState {
  bool started = false;
  int keyno = -1;
  std::string prefix;   // engine form
  std::string current;  // stored key of the current entry
};

class Instance {
 public:
  explicit Instance(std::string name);
  ~Instance();

  CtGlobals g{};  // must stay the first member
  const std::string& name() const { return name_; }

  int32_t call(int32_t fn, CtArgs* a);
  void* transformKey(int16_t keyno, void* key);
  int32_t high() const { return high_; }
  void setHigh(int32_t h) { high_ = h; }
  int32_t releaseHandles();

 private:
  // bookkeeping
  int32_t fail(int code);
  void setPos(uint64_t pos);
  uint64_t posArg(int32_t low) const;
  Slot* dataSlot(int datno);
  Slot* memberSlot(int keyno, Slot** owner);
  Context& ctx(int datno);
  int freeRun(int count, int start = 1) const;
  void joinTransaction(Slot& s);
  std::string resolve(const std::string& name, const char* ext) const;
  // The index file beside a data file: the data file's own name with ".idx".
  std::string indexPathBeside(const std::string& dataPath) const;

  // the call gate's dispatch: one group of functions each (nullopt: not
  // a function of that group)
  int32_t dispatch(int32_t fn, CtArgs& a);
  std::optional<int32_t> callStartup(int32_t fn, CtArgs& a);
  std::optional<int32_t> callFiles(int32_t fn, CtArgs& a);
  std::optional<int32_t> callContexts(int32_t fn, CtArgs& a);
  std::optional<int32_t> callRecords(int32_t fn, CtArgs& a);
  std::optional<int32_t> callSearches(int32_t fn, CtArgs& a);
  std::optional<int32_t> callKeys(int32_t fn, CtArgs& a);
  std::optional<int32_t> callItems(int32_t fn, CtArgs& a);
  std::optional<int32_t> callTransactions(int32_t fn, CtArgs& a);

  // contexts and counts
  int32_t openContext(int datno);
  int32_t switchContext(int number);
  int32_t closeContext(int number);
  int32_t currentLength(int datno);
  int32_t currentPosition(int datno);
  int32_t activeRecords(int datno);
  int32_t indexEntries(int keyno);
  int32_t lastSerial(int datno);

  // file operations
  int32_t init(CtArgs* a);
  int32_t closeAll();
  int32_t createPair(CtIfil* ifil, const uint8_t* xcreblk, bool keepOpen);
  int32_t openPair(const std::string& name, int wantNo, int mode, CtIfil* ifil, const uint8_t* xcreblk);
  // One attempt of openPair. With recover, a read-only open that finds the
  // file wanting recovery (not closed cleanly, or its index behind) sets
  // it and returns -1 without an error, having closed everything.
  int32_t openPairOnce(const std::string& name, int wantNo, int mode, CtIfil* ifil, const uint8_t* xcreblk,
                       bool* recover);
  int32_t openIndexes(Slot& s, int datno, const std::string& idxPath);
  // Rebuilds the indexes of a pair being opened. behind: they may miss
  // records (marked first, so that a rebuild cut short is done again);
  // otherwise the rebuild only puts waiting records back, and one that
  // finds no room leaves the index as it was for a later writer.
  int32_t rebuildAtOpen(Slot& s, bool behind = true);
  // First user: every index without a condition holds one entry per record
  // but those its last rebuild left out; otherwise the indexes are rebuilt.
  int32_t checkEntryCounts(Slot& s);
  // A writing open of an index that lists fewer waiting records than wait
  // (written by an earlier build) and that it did not write anew: finds
  // them all by a walk of the data file and lists them.
  int32_t relistWaiting(Slot& s);
  // Log line: the index's waiting records were not put back (no room).
  void reportNotPutBack(const store::IndexFile& f);
  int32_t closePair(int datno);
  int32_t storeDesc(CtIfil* ifil, const uint8_t* xcreblk);
  int32_t lowOpen(int fileno, const std::string& path, int mode);
  int32_t lowClose(int fileno);
  int32_t createIndexFile(CtArgs* a);
  int32_t rebuild(CtIfil* ifil, const uint8_t* xcreblk);
  int32_t flush(int fileno);

  // records
  int32_t addRecord(int datno, const uint8_t* buf, uint32_t len);
  int32_t rewriteRecord(int datno, const uint8_t* buf, uint32_t len);
  int32_t deleteRecord(int datno);
  int32_t reread(int datno, uint8_t* buf, int32_t* varLen, bool variable);
  int32_t deliver(Slot& s, uint64_t pos, uint8_t* buf, int32_t* varLen, bool variable);
  int32_t search(int keyno, int mode, const uint8_t* key, uint8_t* buf, int32_t* varLen, bool variable);
  int32_t step(int keyno, int type, uint8_t* buf, int32_t* varLen, bool variable);
  int32_t nextRun(int datno, bool fromFirst, uint8_t* buf, int32_t* size);
  int32_t setStep(int keyno, int type, const uint8_t* prefix, int prefixLen, uint8_t* buf,
                  int32_t* varLen, bool variable);
  int32_t keyLookup(int keyno, int mode, const uint8_t* key, uint8_t* keyOut);
  int32_t formKeyGate(int keyno, const uint8_t* rec, int32_t recLen, uint8_t* out);
  int32_t countRange(int keyno, const uint8_t* lo, const uint8_t* hi);
  int32_t indexAdd(int keyno, const uint8_t* key, int32_t value);
  int32_t indexDelete(int keyno, const uint8_t* key, int32_t value);

  // keys of a record for every member: stored keys, or empty when the
  // record is not in that member (condition false)
  bool recordKeys(Slot& s, const std::string& rec, uint64_t pos, std::vector<std::string>& keys,
                  std::vector<bool>& in);
  // Whether a record the last rebuild left out of unique key number m for
  // another's key (other than the one at self) carries key.
  bool keyWaiting(Slot& s, size_t m, const std::string& key, uint64_t self);

  // items, schema, resources
  int32_t fileItem(int fileno, int item);
  int32_t setHeader(int fileno, int32_t value, int item);
  int32_t setMode(int fileno, int mode);
  int32_t putSchema(int datno, const CtDodaEntry* e, int count);
  int32_t getSchema(int datno, uint8_t* buf, int32_t size);
  int32_t getDesc(int datno, uint8_t* buf, int32_t size);
  int32_t putCondition(int keyno, const char* text);
  int32_t getCondition(int keyno, char* buf, int32_t size);
  int32_t readResource(int datno, int32_t posLow, uint8_t* buf, int32_t size, int mode);
  int32_t writeResource(int datno, const uint8_t* buf, int32_t len, bool add);
  int32_t lockAt(int datno, int32_t posLow, int mode);

  // transactions
  int32_t begin();
  int32_t commit(bool abort);
  int32_t savePoint();
  int32_t rollback(int id);

  int32_t registerCallback(CtRebuildCallback cb, int step);
  void report(uint32_t counter, char event, const std::string& msg);
  // Bytes past a data file's end of file that its open kept (not its own
  // zero room): one log line naming the file, the byte count and the copy.
  void reportKeptTail(const store::DataFile& df);
  // The bytes a repair set aside or cut off, kept beside the file (rep's
  // keptCutPath), one line each through the rebuild callback.
  void reportKeptCut(const std::string& path, const store::DataCheckReport& rep);
  // One line per record a rebuild at open left out of a unique key number
  // (another record holds its key), and the count past the listed ones.
  void reportLeftOut(const std::string& indexPath, const store::RebuildReport& rep);

  std::string name_;
  bool initialised_ = false;
  int maxFiles_ = 1019;
  std::vector<Slot> slots_;
  std::map<int, Context> contexts_;       // context number -> context
  std::map<int, int> activeCtx_;          // data file number -> context number
  int nextCtx_ = 1;
  std::array<SetState, 1001> sets_{};
  int curSet_ = 0;
  int32_t high_ = 0;
  std::unique_ptr<store::Transaction> txn_;
  uint32_t stateBits_ = 0;
  CtRebuildCallback callback_ = nullptr;
  int callbackStep_ = 100;
  std::map<uint64_t, int> resourceLocks_;  // locked resource positions -> data file
};

// Maps a store result to the engine's result number.
int mapResult(store::Result r);

// The number a record carries at the first of the given serial segments
// (signed little-endian, as an add writes it); 0 when there is none, it is
// not positive, or the segment lies beyond the record.
uint64_t recordSerial(const std::vector<KeySegment>& segs, const uint8_t* rec, size_t len);

}  // namespace vr::engine
