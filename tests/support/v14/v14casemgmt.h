// The version-14 case management: the file list "vlo3lst.dat" tagged "VL14"
// (the 17 system files of version 14, without the instant-message file; the
// optional part present or absent), the system files and the firm's own
// files of an area of practice, the related-party cross-references, the
// document archive, the import wizard's files and the e-mail
// cross-reference file in its version-14 layout. Every definition is stored
// without a version text.
//
// No version-14 layouts of the system files are known to us. This writer
// derives them from the version-15 tables
// (casemgmt/vllayouts.h): the calendar without CLActive, the document file
// without Coded_Name_Only and Assemb_Name_Only (and the indexes over them),
// the client file with fields and indexes of the firm's own (one of them
// named like a version-15 built-in field, which the merge must move aside),
// and lookup fields of the firm's that point at version-14 positions. They
// are test layouts, not a record of what version 14 stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/v14/v14data.h"

namespace vr {
class FileDefObj;
}

namespace vr::v14 {

// ---- the file list ----

struct VLListFile {
  std::string name;
  std::string title;
  int32_t flags = 0;
};
struct VLListArea {
  std::string name;
  std::string title;
  std::string docFolder;
  std::vector<VLListFile> files;
};
struct VLListContent {
  std::string id = "VL14";
  std::vector<VLListArea> areas;
  char formatLetter = 'N';
  int32_t decimals = 3;
  std::string clientLabel = "Client";
  std::string timekeeperLabel = "Timekeeper";
  int32_t archiveDelete = 0;
  int32_t recordHistory = 1;
  int32_t maxHistorySize = 5242880;
  std::string reserved;
  bool optionalPart = true;
  int32_t linkKind = 0;
  std::string linkName;
  int32_t optionWord = 1;
  int32_t word2 = 0;
  int32_t word3 = 0;
};
// The 17 system files a version-14 list holds.
std::vector<VLListFile> vl14SystemFiles();
// The bytes of "vlo3lst.dat" for content.
std::string vlListBytes(const VLListContent& content);
// A list of the one area "VLSYSTEM" ("System Files", documents in
// "VLSYSTEM\DOCS\") with the version-14 system files.
std::string vlSystemListBytes();

// ---- the sample ----

struct VLSampleOptions {
  bool optionalPart = true;
  // Records of each case-management file written.
  int records = 12;
};

// One c-tree file of the sample: where the list has it (area and file, -1
// outside the list), its recipe and the layout the recipe points at.
struct VLSampleFile {
  int area = -1;
  int file = -1;
  std::shared_ptr<FileDefObj> layout;
  CtFileRecipe recipe;
};

// The area of practice of the firm's own files, and its two files: a system
// lookup file (flags exactly 9) and a client-related file whose flags also
// carry 9 (and more), written with the short record header.
inline constexpr const char* kVLSampleArea = "PI";
inline constexpr const char* kVLSampleLookupFile = "PITYPE";
inline constexpr const char* kVLSampleCaseRelFile = "PICASE";
// The flat position of the lookup file in the version-14 list.
inline constexpr int kVLSampleLookupFlat14 = 17;
// Texts of the firm's own whose names version-15 built-in fields now take,
// each built-in narrower than the firm's field: in the client file (Alpha
// 20 against a Boolean) and in the document file (Alpha 40 against 32).
inline constexpr const char* kVLSampleFirmCaseField = "AX_Integration";
inline constexpr const char* kVLSampleFirmDocField = "Coded_Name_Only";

VLListContent caseMgmtSampleList(const VLSampleOptions& options);
std::vector<VLSampleFile> caseMgmtSampleFiles(const VLSampleOptions& options);
// The archive index's keys and values (45-byte keys).
std::vector<std::pair<std::string, int32_t>> caseMgmtArchiveKeys();
// What client record n holds in Name and Contact: clients 5 ("Smith/John"),
// 7 ("Dup/Dup" with the contact "Dup Dup") and 11 (no name) have an e-mail
// address, as every odd-numbered client has.
std::string vlSampleClientName(int n);
std::string vlSampleClientContact(int n);
// The values of the firm's fields above in record n.
std::string vlSampleFirmCaseValue(int n);
std::string vlSampleFirmDocValue(int n);
// The e-mail address of related party n (even-numbered parties have one);
// its name is "Party <n>", its organisation "Org <n>" but for every fourth.
std::string vlSampleRelPtyEmail(int n);
// The stored document paths the document file's records take in turn.
const std::vector<std::string>& vlSampleDocPaths();
// The 45,000-byte comment of client record 2 (Windows-1252 text).
std::string vlSampleLongComment();

void writeCaseMgmtFiles(const Folder& folder, const VLSampleOptions& options = VLSampleOptions());
void registerCaseMgmtWriter();

}  // namespace vr::v14
