// The e-mail cross-reference file "vremxref": every e-mail address held in
// an e-mail field of a record of the suite's files, with the record it
// belongs to (area of practice, file, record sequence number) and the values
// by which that record can be found (its key fields and the address).
//
// Only the reference index (6) is used here; indexes 1..5 serve the other
// readers of the file in the suite.
//
// The process-wide values rebuildEmailXRef, convEmailXRefFile and
// emailXRefSeqNo tie the System Configuration conversion to the
// case-management conversion of the same run.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kEmailXRefFileName = "vremxref";

class EmailXRefFileDefObj : public FileDefObj {
 public:
  // Description "Email Cross Ref.", the short record header.
  EmailXRefFileDefObj();
  void addFieldsIndexes() override;
};
EmailXRefFileDefObj& emailXRefFileDef();
EmailXRefFileDefObj& emailXRefFileDefInFolder();

class EmailXRefRecObj : public CtRecObj {
 public:
  explicit EmailXRefRecObj(FileDefObj* def) : CtRecObj(def) {}
  // Empty texts, numbers 0 and AddressBook 'Y'.
  void initializeRecord() override;
  // Key := the text cut to 50 characters, then filtered.
  void key(const std::string& text);
  // The stored address, filtered; the store keeps at most 100 characters.
  std::string emailAddress();
  void emailAddress(const std::string& text);
  // Keeps ASCII letters and digits, '_', ' ', '/', '@', '.', '-' and the
  // character of code 1.
  static std::string filterText(const std::string& text);
};

// One changed source record (the caller builds and owns it).
struct EmailXRefRequest {
  CtFileObj* sourceFile = nullptr;
  std::string aopName;
  std::string aopFileName;
  std::string keyFields;    // '|' separated
  std::string emailFields;  // '|' separated; blank: from the source definition
  int32_t secure = 0;
  std::string clientRpKey;
};

class EmailXRefFileObj : public CtFileObj {
 public:
  enum Kind { kAdd = 0, kUpdate = 1, kDelete = 2 };

  // Opens "vremxref" (no folder) or folder + "vremxref" with openFlags.
  explicit EmailXRefFileObj(int openFlags, const char* folder = nullptr);
  ~EmailXRefFileObj() override;
  bool opened() const { return opened_; }
  EmailXRefRecObj* xrefRec() const { return static_cast<EmailXRefRecObj*>(recObj); }

  int isValidRecord() override { return 1; }

  // The names of def's E-Mail fields in physical order, '|' separated.
  static std::string getEmailFieldList(const FileDefObj& def);
  // The text form of the named field ("Name" when empty) of the source's
  // current record; false when it has no such field.
  static bool getFieldValue(CtFileObj& source, const std::string& fieldName, std::string& value);

  // counter (may be null): each added record takes its value as sequence
  // number and raises it; the file's own counter follows to the last
  // number used.
  void addRecords(EmailXRefRequest& request, int32_t* counter = nullptr);
  void updateRecords(EmailXRefRequest& request);
  void deleteRecords(EmailXRefRequest& request);
  void updateEmailAddressFile(EmailXRefRequest& request, int kind, int32_t* counter);
  void deleteTempRecords(EmailXRefRequest& request);

  // Retires "vremxref.idx" and "vremxref.dat" (in folder, or the data
  // folder) through the retire hook, each when present. False when a file
  // is present and no hook is installed or the hook failed: the file stays.
  static bool deleteFiles(const char* folder = nullptr);

 private:
  bool opened_ = false;
};

// Moves a data file that is no longer used into the holding folder of
// obsolete files (installed by the conversion, which owns that folder).
// Returns false when the file could not be moved.
using RetireFileHook = bool (*)(const std::string& path);
void setRetireFileHook(RetireFileHook hook);

// True while case management is converted in the same run.
extern bool rebuildEmailXRef;
// The re-created cross-reference file of the run (owned; none at start).
extern EmailXRefFileObj* convEmailXRefFile;
// The next sequence number of a cross-reference record the conversion adds.
extern int32_t emailXRefSeqNo;
inline constexpr int32_t kFirstEmailXRefSeqNo = 4;
// The run-marker entry of an e-mail cross-reference rebuild in progress (no
// product has this code): begun with the System Configuration step, ended
// when the case-management step reindexed the file.
inline constexpr int kEmailXRefRebuildMark = 100;

}  // namespace vr
