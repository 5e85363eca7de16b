// The words of the conflict-of-interest index: how a field's text is cut
// into words, the phonetic key of a word (a Metaphone variant), the 36-byte
// index key of a word at a record's location, and the exclusion list of
// words that are never indexed.
//
// Key (36 bytes): the word or phonetic key in upper case (1 to 29
// characters), a 0 byte, the 6-byte location (area number and file number,
// low byte each, then the record's sequence number most significant byte
// first), blanks up to the end.
//
// Pure functions and a plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/vridxidx.h"

namespace vr {

class VLFileObj;
class CtRecObj;

inline constexpr int kConChkKeyLen = 36;
inline constexpr int kConChkLocationLen = 6;
inline constexpr int kConChkMaxWordLen = 29;
// The longest phonetic key: five steps, the last of which may emit "KS".
inline constexpr int kConChkMaxPhoneticLen = 6;

void buildConChkLocationKey(uint8_t location[kConChkLocationLen], int area, int file, int32_t seqNo);
// word: its first kConChkMaxWordLen characters are used, in upper case.
void buildConChkKey(uint8_t key[kConChkKeyLen], const std::string& word, const uint8_t location[kConChkLocationLen]);

// The next word of the text at cursor (letters, digits, ' - . _), with
// trailing periods and possessive endings ('s) trimmed; the cursor moves
// behind it. False when no word is left. The word is returned as it stands
// (the caller keeps 29 characters and converts to upper case).
bool nextConChkWord(const char*& cursor, std::string& word);

// The phonetic key of the word's first run of letters (after any leading
// characters that are not letters); false (key empty) when it has no letter.
bool phoneticKey(const std::string& word, std::string& key);

// Words that are never indexed: the lines of an exclusion file, kept in
// ascending byte order without duplicates; the search operators count as
// excluded always.
class VLConChkExcludeList {
 public:
  // Loads the file's non-empty lines (lines over 255 characters come in
  // pieces). False when the file cannot be read (the list is then empty).
  bool initExcludeList(const std::string& path);
  void add(const std::string& word);
  bool contains(const std::string& word) const;
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
};

// An intermediate conflict index file: 36-byte keys whose value is the
// indexed record's sequence number. Reports carry the source "vlconchk".
class ConChkFileObj : public IndexFileObj {
 public:
  explicit ConChkFileObj(const std::string& path);
  int keyLength() const override { return kConChkKeyLen; }
  // 1 when the key was added, 0 when not (already there, or an engine
  // failure).
  int addKey(const uint8_t key[kConChkKeyLen], int32_t seqNo);
  // The number of entries the open file holds (0 when not open).
  int32_t entryCount();
};

// The size warning of the intermediate files: the switch (on at start,
// cleared once the warning was queued, so it shows at most once per
// process) and the entry count above which it is queued.
bool& vlConChkSizeWarning();
inline constexpr int32_t kConChkWarnEntries = 5000000;
int32_t& vlConChkWarnEntries();
// The warning's text, queued to the main thread as an information box that
// times out.
inline constexpr const char* kConChkSizeWarningText =
    "Your intermediate Conflict/Contact index files are getting too large to maintain and may affect your "
    "system's performance.  You should rebuild your Veltrano Conflict/Contact index files as soon as possible.";

// Update types of the search indexes: 0 kept up to date as records change,
// 2 switched off until rebuilt.
struct VLSearchUpdateTypes {
  int conflict = 0;
  int emailAttachments = 0;
  int linkedDocuments = 0;
};
VLSearchUpdateTypes& vlSearchUpdateTypes();
// The process-wide exclusion list; null (no word excluded) unless some part
// of the suite installs one.
VLConChkExcludeList*& vlConChkExcludeList();

// Appends the new words of file's current record (those the previous
// version prev did not have; every word when prev is null) and their
// phonetic keys to "VLSYSTEM\COIMAINW.IDX" and "VLSYSTEM\COIPHONW.IDX" in
// the file list's data folder, while the conflict update type is 0.
// Calendar plan templates are not indexed.
void updateConflictIndexFiles(VLFileObj& file, CtRecObj* prev);

// Deletes the search-index files of the selected features under dataFolder
// (empty: the working folder; otherwise with or without a trailing
// backslash): the conflict index files "VLSYSTEM\COIMAIN.IDX",
// "COIPHON.IDX", "COIMAINW.IDX", "COIPHONW.IDX"; the files of the e-mail
// attachment index folder "VLSYSTEM\ATTIDX"; those of the linked-documents
// index folder "VLSYSTEM\DOCIDX". A folder that lies outside the process's
// data folder (the application's data folder, or the working folder while
// none is set) is refused: false, nothing deleted.
bool deleteConflictFiles(bool conflict, bool email, bool linked, const std::string& dataFolder);

}  // namespace vr
