// The case-management step of the conversion: VLConvManager converts every
// file of the case-management file list (the system files and the firm's
// own files of each area of practice), the document archive, the import
// wizard's definitions, the related-party cross-references and, unless the
// System Configuration step rebuilds it, the e-mail cross-reference file.
//
// - Listed files (except the related-party category and record-history
//   files) have their stored definition merged with the version-15 one
//   (conversion/vlconv/vlnameconv.h), so no field or index of the firm is lost;
//   lookup numbers from position 17 on move up by one when this reading of
//   a version-14 list inserted the instant-message file "VLEJOT" and the
//   file is not yet stamped as version 15.
// - Every record goes through VLConvRecObj, which re-stamps the field
//   number of its related-party cross-references; the calendar, document
//   and (while the e-mail cross-references are rebuilt) client and
//   related-party files have converters of their own that fill the fields
//   version 15 added. Records go into the new file with the data layer's
//   plain add (conversion/vrconvfile.h); no mirror, link, history or
//   conflict-of-interest write happens.
// - The archive index "VLArc0.idx" is copied into "VLArc0_15.idx" and
//   swapped in; a killed copy is mended at the next run.
// - The clean-up switches the search indexes off after a version-14 list,
//   rebuilds the e-mail cross-reference file of this run and recomputes the
//   archive's file sizes.
//
// The e-mail cross-reference rebuild spans the System Configuration step
// and this one: kEmailXRefRebuildMark stays in the run marker until this
// step's clean-up reindexed "vremxref". A resumed step takes out the
// entries a killed run added for the client and related-party files and
// adds those of every converted record again, numbered above the file's
// highest. Where an earlier run converted case management, no case-management
// step follows System Configuration's: that step begins the rebuild with
// the converted users and finishes it with the converted client and
// related-party files (finishEmailXRefFromConvertedCaseFiles).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conversion/vrconvfile.h"
#include "sysconfig/vremxref.h"

namespace vr {

class VLFileListObj;
class VLRPXrefFileObj;

// The display name and file of the archive index row.
inline constexpr const char* kVLArchiveIndexFile = "VLArc0";
// The display-key lists of the client and related-party files.
inline constexpr const char* kVLCaseEmailKeys = "Name||Contact";
inline constexpr const char* kVLRelPtyEmailKeys = "RP_Key|Name|Organization";

// Whether the step left the case-management search indexes switched off
// (the run tells the user at its end).
bool& vlSearchDisabled();
// The step's name for that notice in the kept messages (ConvLog::keepNotice):
// kept before the indexes are switched off, so that the run that finishes a
// killed one tells it.
inline constexpr const char* kSearchDisabledNotice = "search disabled";

class VLConvManager : public ConvManager {
 public:
  VLConvManager(std::vector<std::string>* fileList, ConvLog* log);
  ~VLConvManager() override;

  int convertFile(ConvTableRec& row) override;
  void buildFileTable() override;
  void getFileDefs(ConvTableRec& row, FileDefObj* oldOut, FileDefObj* newOut, FileDefObj* copyOut) override;
  ConvFileObj* createOldFile(ConvTableRec& row) override;
  void cleanup() override;

  // A new definition of system file k (0 .. 17), null for other numbers.
  static FileDefObj* getSFD(int k);
  // Moves every lookup number from 17 to 1023 up by one.
  static void updateLUFields(FileDefObj* def);
  // The archive index row.
  int convertIdxFile(ConvTableRec& row);

  // Set by cleanup when the search indexes were left switched on.
  uint8_t searchNotice = 0;
  // Where the destructor copies searchNotice (the run's flag), or null.
  bool* noticeOut = nullptr;

 private:
  // Adds the cross-reference entries of every record of a converted client
  // or related-party file (a resumed rebuild).
  void addXRefEntriesOf(ConvTableRec& row);

  // Rows whose converter added the cross-reference entries of this run.
  std::vector<std::string> xrefDone_;
  // Finds the case-management data the list does not reach: an area whose
  // folder is not there (marked in suspect_), a data file (a pair) in an
  // area's folder or the system folder that the list does not name. Each is
  // a counted line of left_.
  void findUnlistedData(VLFileListObj& list);

  // One log line per file the list names that has no data file, with its
  // area: the clean-up writes them, so every listed file is converted or
  // named. A file a version-14 folder may lack is made new by version 15;
  // in an area whose folder is not there the line is a message of the run.
  std::vector<std::pair<std::string, int>> notFound_;
  std::vector<std::string> left_;
  std::set<int> suspect_;
  // Per file: the fields its merge renamed.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> renames_;
};

// Takes up an e-mail cross-reference rebuild a killed run left in the run
// marker: the process-wide file of the rebuild is opened on "vremxref", the
// entries of the client and related-party files are taken out and the
// running number set above the highest left. False when there was nothing
// to take up (or the file could not be opened; the rebuild then stays off).
bool resumeEmailXRefRebuild();

// Finishes an e-mail cross-reference rebuild begun with the users' entries
// when case management was converted in an earlier run: the entries of
// every record of the converted client and related-party files follow, and
// the file is reindexed as the case-management step's clean-up does. False
// when no rebuild was under way or any part of it failed (the log says which).
bool finishEmailXRefFromConvertedCaseFiles(ConvLog* log);

// ---- converters --------------------------------------------------------------------

// One record of a listed file: the generic copy, then its related-party
// cross-references re-stamped with the field's number in the new layout.
class VLConvRecObj : public ConvRecObj {
 public:
  VLConvRecObj(FileDefObj* def, const std::vector<std::string>* rpNames, VLRPXrefFileObj* xref);
  bool convert(CtRecObj* target) override;

  // The fields the merge renamed (old name, new name): their values go to
  // the new names, and the built-in fields that took the old names start
  // as in a new record.
  void setRenames(const std::vector<std::pair<std::string, std::string>>& renames) { setFieldRenames(renames); }

  // Where the records kept with a cross-reference number that could not be
  // re-stamped (no cross-reference file) are counted; null: not counted.
  void setKeptCounter(int64_t* counter) { kept_ = counter; }

 protected:
  // Sets the secure and inactive marks of a record whose old file had the
  // short header (the target's are then clear).
  virtual void markFromCase(CtRecObj* target);

  const std::vector<std::string>* rpNames_;
  VLRPXrefFileObj* xref_;

 private:
  int64_t* kept_ = nullptr;
};

class VLConvFileObj : public ConvFileObj {
 public:
  // side 0: the existing file with the row's old definition; 1: the new
  // pair with the new definition.
  VLConvFileObj(ConvTableRec* row, int side, int mode);
  ~VLConvFileObj() override;
  ConvFileObj* createNewFile(ConvTableRec* row) override;

  const std::vector<std::string>& rpNames() const { return rpNames_; }
  VLRPXrefFileObj* xrefFile() const { return xref_.get(); }
  VLConvRecObj* vlRec() const { return static_cast<VLConvRecObj*>(recObj); }

 protected:
  // Puts rec in place of the file's record object.
  void replaceRecord(VLConvRecObj* rec);

  std::vector<std::string> rpNames_;
  std::unique_ptr<VLRPXrefFileObj> xref_;
  int xrefError_ = 0;
  // Records kept without their cross-references re-stamped.
  int64_t kept_ = 0;
};

// Calendar: CLActive from CLMisc.
class VLCalRecObj14 : public VLConvRecObj {
 public:
  using VLConvRecObj::VLConvRecObj;
  bool convert(CtRecObj* target) override;
};
class VLCalFileObj14 : public VLConvFileObj {
 public:
  VLCalFileObj14(ConvTableRec* row, int mode);
};

// Document management: the file-name parts of the coded and assembled
// documents.
class VLDocHistRecObj14 : public VLConvRecObj {
 public:
  using VLConvRecObj::VLConvRecObj;
  bool convert(CtRecObj* target) override;
};
class VLDocHistFileObj14 : public VLConvFileObj {
 public:
  VLDocHistFileObj14(ConvTableRec* row, int mode);
};

// Client and related party: the e-mail cross-reference entries of each
// converted record, while the cross-reference file is rebuilt.
class VLXRefRecObj14 : public VLConvRecObj {
 public:
  VLXRefRecObj14(FileDefObj* def, const std::vector<std::string>* rpNames, VLRPXrefFileObj* xref,
                 const std::string& fileName, const char* keyList, const char* keyField);
  bool convert(CtRecObj* target) override;
  void setNewFilePtr(CtFileObj* newFile);
  const EmailXRefRequest& request() const { return request_; }

 private:
  EmailXRefRequest request_;
  const char* keyField_;
};
class VLCaseRecObj14 : public VLXRefRecObj14 {
 public:
  VLCaseRecObj14(FileDefObj* def, const std::vector<std::string>* rpNames, VLRPXrefFileObj* xref);

 protected:
  void markFromCase(CtRecObj* target) override;
};
class VLRelPtyRecObj14 : public VLXRefRecObj14 {
 public:
  VLRelPtyRecObj14(FileDefObj* def, const std::vector<std::string>* rpNames, VLRPXrefFileObj* xref);
};
class VLCaseFileObj14 : public VLConvFileObj {
 public:
  VLCaseFileObj14(ConvTableRec* row, int mode);
  ConvFileObj* createNewFile(ConvTableRec* row) override;
};
class VLRelPtyFileObj14 : public VLConvFileObj {
 public:
  VLRelPtyFileObj14(ConvTableRec* row, int mode);
  ConvFileObj* createNewFile(ConvTableRec* row) override;
};

// The file-name part of a stored document path: after the last "\" or "/",
// or after a drive letter.
std::string documentNamePart(const std::string& path);

// Registers the case-management step (product 2) with the conversion.
void registerVLConversion();

}  // namespace vr
