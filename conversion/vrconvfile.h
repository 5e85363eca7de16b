// The generic conversion engine: ConvManager converts the data files of one
// product from their old layouts to the version-15 layouts; ConvFileObj
// brings one file to its new definition; ConvRecObj carries one record over.
//
// Every product derives its manager from ConvManager (buildFileTable, and
// where needed createOldFile, convertFile, cleanup) and its record
// converters from ConvRecObj.
//
// Classification of a file (ConvTableRec::result): 0 unchanged, 1
// definition changed, 2 index changed, 3 data changed; tpChanged when the
// file's transaction mark differs from what the new definition wants.
//
// No file is ever left half converted:
// - Result 3: the old pair stays in place while the new pair is built under
//   the file name + "_15" (records, resources, serial counter, indexes,
//   flushed to disk). Then the old pair becomes "_14", the new index and
//   last the new data file (the commit point) take the file's name, and the
//   "_14" pair is retired into the holding folder (vrRemoveConv).
// - Results 1 and 2 and a transaction change: the indexes are rebuilt
//   against the new definition first (the engine replaces the index file
//   whole), then the transaction mode is switched, and the definition
//   stamped with kDefVersion is written last; until then the file still
//   reads as unconverted and a later run does the work again.
// - addTableRec first mends what a killed run left behind: "_15" alone is
//   deleted (the run's own output; the old pair is whole), "_14" with "_15"
//   completes the swap, "_14" alone is retired into the holding folder.
// A pair with more than one name (a copy of the data folder made with hard
// links) is given a copy of its own before the manager opens it for
// writing (unshareOnOpen, data/vrctfile.h): whatever the classification,
// the file's other names keep it as it was.
// Records the new file refuses (a failed add, or a key the rebuild left
// out as a duplicate or damaged) are not kept in it: the old pair (with
// every record) goes into the holding folder and the log gets one counted
// line with the count.
//
// Records are added with CtFileObj::addRecordPF on the new file opened with
// 0x14400: exclusive, data file only (no index maintenance; the rebuild
// builds the indexes in one pass) and the converter's record headers kept.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/vrctrec.h"
#include "data/vrfiledef.h"
#include "data/vrgenfile.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrworkpairname.h"

namespace vr {

class ConvLog;
class ConvFileObj;

// Open flags of the conversion: an old file, a new file (exclusive, data
// file only, the caller's headers), and the rebuild's data-file-only open.
inline constexpr int kConvOldOpen = 0x10400;
inline constexpr int kConvNewOpen = 0x14400;
inline constexpr int kConvRebuildOpen = 0x1000;

// The record of the work files a step makes (core/vrworkrecord.h): before
// a step builds a new pair it writes down the new pair's names and the old
// pair's names at the swap (with the old files' identities, which a rename
// keeps), the new pair's identities once it is whole (the rebuild makes the
// index anew), and drops the names once the old pair is retired (a step's
// finished files all at its end) or the new pair removed again. A later start mends only what it names.
// The record changes a step makes itself (reported when the record cannot
// be written; false then, and the step makes nothing more): names about to
// be made (an identity given where the file that takes the name by a
// rename is known), the identities of files just made, and names dropped
// once finished or removed again.
bool recordWorkNames(const std::vector<std::pair<std::string, std::string>>& named);
bool recordWorkMade(const std::vector<std::string>& names);
bool forgetWorkNames(const std::vector<std::string>& names);
// Where anything stands at name (a work name about to be made, which no
// record claims): names it in a plain box, as in the way of a file the
// conversion makes, and true; it stays as it is.
bool stopIfTaken(const std::string& name);
// The identity of the file at name now (platform/vrfileid.h), never
// through a link; empty when none.
std::string workIdentityAt(const std::string& name);

// The suffixes of a file's moved-aside old pair and of its new pair while
// it is built.
inline constexpr const char* kOldPairSuffix = "_14";
inline constexpr const char* kNewPairSuffix = "_15";


// Moves the file at from (the very entry found there now: a stopped run's
// leftover, or the firm's file as the step finds it) to to by its
// identity, never over anything there, and makes the move durable. True
// when moved or when nothing is at from; false when something another user
// put at either name stood in the way (named in a plain box, left as it
// is). With replace, a file found at to (an earlier copy) is removed first,
// by its identity, and the file then moved there.
bool moveFoundFile(const std::string& from, const std::string& to, bool replace = false);

// Puts the regular file found at from now in the place of to with one
// rename, by its identity (checked at the act and again after it): an
// existing file at to is replaced without a moment when neither name holds
// it, and the change is made durable. 0; ENOENT when nothing is at from;
// another errno when the rename failed. A link, a fifo, a folder or another
// user's file at either name stops the step in a plain box (EEXIST).
int replaceByFoundFile(const std::string& from, const std::string& to);

// As moveFoundFile, without a box or a report: 0 when moved or when nothing
// is at from, else the Windows error (a link, a fifo, a folder or another
// user's file at either name: the file-exists error; nothing moves then).
uint32_t moveFoundFileQuietly(const std::string& from, const std::string& to);

// Removes the regular file found at name now (a stopped run's leftover or
// the step's own work file), by its identity: another user's entry put
// there meanwhile stays. True when removed or when nothing is at name;
// false when a link, a fifo, a folder or another file stood in the way
// (named in a plain box, left as it is; with quiet, left as it is without
// a box).
bool removeFoundFile(const std::string& name, bool quiet = false);

// The application resource types carried over to a new file.
inline constexpr uint32_t kFirstAppResType = 0x10010;
inline constexpr uint32_t kLastAppResType = 0x10018;

struct ConvTableRec {
  int32_t group = -1;
  int32_t index = -1;
  std::string displayName;
  std::string fileName;  // lower case, no extension
  // The moved-aside old pair ("<fileName>_14") once the new pair took the
  // file's place; empty otherwise. The manager retires it after the row.
  std::string tempName;
  // Before convertFile: the product's layouts (owned through ownedOld /
  // ownedNew). During convertFile: the working old and new definitions.
  FileDefObj* oldDef = nullptr;
  FileDefObj* newDef = nullptr;
  int32_t result = 0;
  uint8_t tpChanged = 0;

  // Records the new file did not keep (failed adds, keys the rebuild left
  // out); set by a result-3 conversion.
  int64_t refused = 0;
  // The conversion of the file did not happen (no new file could be made);
  // the old pair is untouched.
  bool stopped = false;

  std::unique_ptr<FileDefObj> ownedOld;
  std::unique_ptr<FileDefObj> ownedNew;

  // The name the new pair is built under.
  std::string newPairName() const { return fileName + kNewPairSuffix; }
};

// Record converter: maps old fields to new fields of the same name (built
// on the first record, then reused) and carries each value over.
class ConvRecObj : public CtRecObj {
 public:
  explicit ConvRecObj(FileDefObj* oldDef);
  ~ConvRecObj() override;

  // Fills target (a record of the new definition) from this record; false
  // only when there is no target. Products override it, call it first and
  // then fill their own fields; false from an override skips the record.
  virtual bool convert(CtRecObj* target);

  // Old physical field number -> new physical field number.
  const std::map<int, int>& fieldMap() const { return fieldMap_; }

  // Fields the new layout holds under another name (old name, new name;
  // names without regard to case): each old field is paired with the field
  // of its new name, never with a field of the new layout that took its old
  // name. Set before the first convert.
  void setFieldRenames(const std::vector<std::pair<std::string, std::string>>& renames);

  // Carries one value from src to dst when their types or lengths differ:
  // through a text form that keeps what dst can hold (all digits of an
  // amount, the milliseconds of a time, an id as stored); a text is cut to
  // dst's width, a number that dst cannot hold is brought to dst's nearest
  // value (never wrapped).
  static void carryValue(BaseFldObj* src, BaseFldObj* dst);

 private:
  enum class Copy { Bytes, Text, Memo };
  struct Mapping {
    int oldPhys;
    int newPhys;
    Copy how;
    int oldOffset, newOffset, length;
  };
  bool buildMap(CtRecObj* target);
  void planMemoTexts(CtRecObj* target);

  std::map<int, int> fieldMap_;
  std::map<std::string, std::string> renamedTo_;  // upper-cased old name -> new name
  std::vector<Mapping> plan_;
  bool built_ = false;
  // Memo texts carried in one pass (CtRecObj::setVarTexts): for each memo
  // field of the new layout the old physical field number it takes its
  // text from (0: none); empty when the texts go field by field.
  std::vector<int> memoFrom_;
  // The old record's memo objects memoFrom_ names (null: none).
  std::vector<Memo*> memoSources_;
  std::vector<const char*> memoTexts_;
};

class ConvFileObj : public GenericCtFileObj {
 public:
  // Opens fileName with def (a product's old layout, usually on the row's
  // fileName: the old pair stays in place while the new one is built).
  ConvFileObj(ConvTableRec* row, const std::string& fileName, FileDefObj* def, int flags);
  // useNewDef: the row's new pair ("<fileName>_15") with its newDef;
  // otherwise the row's fileName with its oldDef.
  ConvFileObj(ConvTableRec* row, bool useNewDef, int flags);
  ~ConvFileObj() override;

  // The new file of a data copy: ConvFileObj(row, true, kConvNewOpen). The
  // data layer creates the pair from the new definition. Null stops the
  // file's conversion (the old pair stays as it is).
  virtual ConvFileObj* createNewFile(ConvTableRec* row);
  // Brings the file to the row's new definition (see the file comment).
  virtual void convert();
  // Closes the file so that its indexes can be rebuilt from newDef (the
  // rebuild opens the data file alone with its own copy of newDef). The
  // index file is not deleted: the rebuild replaces it whole.
  void modifyIndex(FileDefObj* newDef);

  ConvRecObj* convRec() const { return static_cast<ConvRecObj*>(recObj); }
  ConvTableRec* row() const { return row_; }

 protected:
  void convertData();
  void convertInPlace();
  void stampOnly();

  ConvTableRec* row_;
};

// Lets what the engine's opens report (bytes kept past a data file's end of
// file) reach the conversion log as counted messages; a rebuild restores it.
void reportEngineOpens();

// Rebuilds the indexes of the named data file (closed) from def, with the
// running page's phases and messages; result: 0, or the engine's 650/652
// with the refused records' positions and counts; -1 when the rebuild
// failed (reported).
struct RebuildOutcome {
  int result = 0;
  std::vector<int64_t> duplicatePositions;
  int64_t duplicates = 0;
  int64_t damaged = 0;
};
RebuildOutcome rebuildWithProgress(const std::string& fileName, FileDefObj* def, const std::string& displayName);

// The process-wide sequence-number maps of the billing archive, cost and
// payment files: a general-ledger client number (0: the billing files
// themselves) -> the highest sequence number in use.
using SeqNoMap = std::map<int32_t, int32_t>;
SeqNoMap& archiveSeqNoMap();
SeqNoMap& costSeqNoMap();
SeqNoMap& paymentSeqNoMap();

class ConvManager {
 public:
  // fileList: the run's list of data-file names still to be handled (lower
  // case, no extension), may be null. log may be null for writeLogHeader,
  // cleanup and fixSequenceNumbers; convert needs it.
  ConvManager(std::vector<std::string>* fileList, ConvLog* log);

  // ---- virtual operations, in slot order ----
  virtual int convertFile(ConvTableRec& row);
  // Takes the definitions (heap objects). Mends a killed run's leftovers of
  // the file first; no row when the data file does not exist.
  virtual void addTableRec(const std::string& displayName, const std::string& fileName, FileDefObj* oldDef,
                           FileDefObj* newDef, int group = -1, int index = -1);
  virtual void buildFileTable() = 0;
  virtual void getFileDefs(ConvTableRec& row, FileDefObj* oldOut, FileDefObj* newOut, FileDefObj* copyOut);
  // ext: null for ".dat".
  virtual void checkTPStatus(ConvTableRec& row, const char* ext = nullptr);
  virtual ConvFileObj* createOldFile(ConvTableRec& row);
  virtual void cleanup();
  virtual ~ConvManager();
  virtual void convert();

  // ---- non-virtual operations ----
  // True once convert left a file as it was (no new file could be made, or
  // a damaged record stayed damaged): the product is not converted whole.
  bool leftFilesUnconverted() const { return leftFilesUnconverted_; }
  void writeLogHeader(const std::string& productName);
  static std::string getTempFileName(const std::string& fileName);
  // Moves the data file, then the index file, to the temp name (replacing);
  // returns the temp name. A missing source is skipped.
  std::string moveToTempFile(const std::string& fileName);
  void removeVerifFile(const std::string& name);
  void removeFileFromList(const std::string& name);
  // Raises file's serial counter to the highest number of map in use
  // (key 0, or the general-ledger client's when the integration is on);
  // destroys the file object in every case.
  void fixSequenceNumbers(CtFileObj* file, const SeqNoMap& map, const char* label);

  // Mends what a killed conversion of fileName left: see the file comment.
  // Only names the record of the work files (kConvWorkRecordPath) holds are
  // touched, each only where it holds the very file recorded; the names go
  // from the record once mended. retire moves an old file set aside out of
  // the way (null: into the holding folder); false stops the mending.
  static void mendInterrupted(const std::string& fileName);
  static void mendInterrupted(const std::string& fileName, const std::function<bool(const std::string&)>& retire);

  std::vector<std::unique_ptr<ConvTableRec>> fileTable;
  std::vector<std::string>* fileList;
  ConvLog* log;

 private:
  // While the manager lives, a data file closed cleanly that the engine
  // finds damaged is repaired at its open (data/vrctfile.h
  // repairDamagedOnOpen), what it sets aside kept and logged.
  bool repairedBefore_ = false;
  bool leftFilesUnconverted_ = false;
  // While the manager lives, a pair it opens for writing whose file has
  // more than one name is given a copy of its own first (data/vrctfile.h
  // unshareOnOpen): the conversion never writes through a file's other
  // names, whatever it does with the file. The log names each such file,
  // and each work file such a copy of a killed run left.
  std::function<void(const std::string&, UnshareEvent, int)> unshareBefore_;
};

// The log line of a file given a copy of its own, or of the work file of
// such a copy that a killed run left beside it, removed or not (with the
// errno; counted as a message then) (unshareOnOpen); none without a log.
void noteUnshared(ConvLog* log, const std::string& fileName, UnshareEvent event, int error);

// True when a stored definition's version text is one the conversion
// writes or a later one (its leading number 15 or more); the earlier
// versions stored none (an empty text).
bool isConvertedDefVersion(const std::string& version);

// True when the data file (its name with ".dat") holds the definition of an
// earlier version, as the conversion finds it: the stored definition's
// version text is not a converted one. Reads the definition alone (the
// file's header and its definition resource), never the records, and
// changes nothing. False when the file cannot be opened so (missing,
// unreadable, damaged): other checks name those.
bool holdsOlderDefinition(const std::string& dataFile);

}  // namespace vr
