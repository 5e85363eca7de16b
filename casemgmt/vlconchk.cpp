/*
 * Turns the text of a record's flagged fields into keys of the conflict index, and deletes the
 * search-index files on request. updateConflictIndexFiles drives the first job: nextConChkWord
 * cuts the words, the exclusion list drops some, buildConChkKey joins each new word to the
 * record's location, and phoneticKey supplies a second key for a second file. Both files are
 * opened when the first key for them turns up. The size-warning switch, its limit, the update
 * types and the exclusion list are process-wide values handed out by reference, so a caller
 * changes them for everyone.
 */
#include "casemgmt/vlconchk.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <unordered_set>

#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlsettings.h"
#include "core/vrappstate.h"
#include "core/vrfileutil.h"
#include "core/vrmainpost.h"
#include "core/vrtrace.h"
#include "data/vrflddef.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "ui/controls/ctlcore/vrhtmltext.h"

namespace vr {

namespace {

bool isWordChar(char c) {
  // Through unsigned char, because isalnum is undefined for a negative char such as an accented
  // letter in an 8-bit code page.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '\'' || c == '-' || c == '.' || c == '_';
}

// ASCII letters alone, since the phonetic rules deal with A to Z. A character that isalnum accepts
// beyond these stays in the word but ends the phonetic run.
bool isLetter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool isVowel(char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }
bool isFront(char c) { return c == 'E' || c == 'I' || c == 'Y'; }

// Removes trailing periods; true when any were removed.
bool trimPeriods(std::string& w) {
  const size_t before = w.size();
  while (!w.empty() && w.back() == '.') w.pop_back();
  return w.size() != before;
}

// More than two characters are required, so a bare 's is kept and stripping cannot leave an empty
// word.
bool endsPossessive(const std::string& w) {
  return w.size() > 2 && w[w.size() - 2] == '\'' && (w.back() == 's' || w.back() == 'S');
}

}  // namespace

// Area 0, file 2, record 258 gives the bytes 0, 2, 0, 0, 1, 2. The shifts work on the unsigned
// value, and the high byte first makes byte order follow record order within a file.
void buildConChkLocationKey(uint8_t location[kConChkLocationLen], int area, int file, int32_t seqNo) {
  const auto s = static_cast<uint32_t>(seqNo);
  location[0] = static_cast<uint8_t>(area & 0xFF);
  location[1] = static_cast<uint8_t>(file & 0xFF);
  location[2] = static_cast<uint8_t>(s >> 24);
  location[3] = static_cast<uint8_t>(s >> 16);
  location[4] = static_cast<uint8_t>(s >> 8);
  location[5] = static_cast<uint8_t>(s);
}

void buildConChkKey(uint8_t key[kConChkKeyLen], const std::string& word, const uint8_t location[kConChkLocationLen]) {
  std::memset(key, ' ', kConChkKeyLen);
  // The cut keeps the key inside its buffer: 29 characters, the 0 byte and 6 location bytes make
  // exactly 36. For SMITH the 0 is at offset 5, the location at 6 to 11, and blanks fill the rest.
  const size_t n = std::min(word.size(), static_cast<size_t>(kConChkMaxWordLen));
  for (size_t i = 0; i < n; ++i) key[i] = static_cast<uint8_t>(upper(word[i]));
  key[n] = 0;
  std::memcpy(key + n + 1, location, kConChkLocationLen);
}

// The cursor points into the caller's text, which must stay alive and unchanged between calls. A
// run made up of periods trims to nothing and the scan goes on to the next run.
bool nextConChkWord(const char*& cursor, std::string& word) {
  word.clear();
  if (cursor == nullptr) return false;
  while (true) {
    while (*cursor != '\0' && !isWordChar(*cursor)) ++cursor;
    if (*cursor == '\0') return false;
    const char* start = cursor;
    while (*cursor != '\0' && isWordChar(*cursor)) ++cursor;
    word.assign(start, static_cast<size_t>(cursor - start));
    trimPeriods(word);
    // Stripping a possessive can bare more periods, and those another possessive: Jones.'s becomes
    // Jones. and then Jones. When no period was removed the loop stops, so a doubled 's's loses
    // one ending.
    while (endsPossessive(word)) {
      word.resize(word.size() - 2);
      if (!trimPeriods(word)) break;
    }
    if (!word.empty()) return true;
  }
}

// SMITH gives SM0 and KNIGHT gives NT. Letters after the first break are ignored, so O'BRIEN gives
// just O. True means that a letter was found, yet the key can still be empty: a lone H yields
// none.
bool phoneticKey(const std::string& text, std::string& key) {
  key.clear();
  size_t p = 0;
  while (p < text.size() && !isLetter(text[p])) ++p;
  if (p >= text.size()) return false;
  std::string w;
  while (p < text.size() && isLetter(text[p])) w += upper(text[p++]);

  // Silent or odd openings are rewritten before the main loop: X sounds as S, KNIGHT becomes
  // NIGHT, and WHITE becomes WITE.
  if (w[0] == 'X') {
    w[0] = 'S';
  } else if (w.rfind("PN", 0) == 0 || w.rfind("AE", 0) == 0 || w.rfind("KN", 0) == 0 || w.rfind("GN", 0) == 0 ||
             w.rfind("WR", 0) == 0) {
    w.erase(0, 1);
  } else if (w.rfind("WH", 0) == 0) {
    w.erase(1, 1);
  }

  const int last = static_cast<int>(w.size()) - 1;
  // Positions outside the word read as a 0 character, which matches no letter, so the rules may
  // look two ahead without range checks.
  auto at = [&w, last](int i) { return i >= 0 && i <= last ? w[static_cast<size_t>(i)] : '\0'; };
  for (int i = 0; i <= last && key.size() < 5; ++i) {
    const char c = at(i);
    const char prev = at(i - 1);
    const char next = at(i + 1);
    // A doubled letter counts once. C is exempt because the two can sound different: ACCENT gives
    // AKSNT, K from the first C and S from the second.
    if (i > 0 && c == prev && c != 'C') continue;
    if (i == 0 && isVowel(c)) {
      key += c;
      continue;
    }
    switch (c) {
      case 'B':
        if (!(i == last && prev == 'M')) key += 'B';
        break;
      case 'C':
        // The C is silent in SCE, SCI and SCY, the S before it having given the sound.
        if (prev == 'S' && isFront(next)) break;
        if (next == 'I' && at(i + 2) == 'A') {
          key += 'X';
        } else if (isFront(next)) {
          key += 'S';
        } else if (prev == 'S' && next == 'H') {
          key += 'K';
        } else if (next == 'H') {
          key += (i == 0 && isVowel(at(i + 2))) ? 'K' : 'X';
        } else {
          key += 'K';
        }
        break;
      case 'D':
        // In EDGE the D already yields J, and the G case below then skips the G after it, giving
        // EJ.
        key += (next == 'G' && isFront(at(i + 2))) ? 'J' : 'T';
        break;
      case 'F':
      case 'J':
      case 'L':
      case 'M':
      case 'N':
      case 'R':
        key += c;
        break;
      case 'G': {
        // GH is silent before a consonant, as in NIGHT. At the end of the word this test does not
        // apply, so HUGH gives HK.
        if (next == 'H' && i + 2 <= last && !isVowel(at(i + 2))) break;
        const bool finalIgn = prev == 'I' && next == 'N' && (i + 1 == last || w.compare(static_cast<size_t>(i + 1), std::string::npos, "NED") == 0);
        if (finalIgn) break;
        if (prev == 'D' && isFront(next)) break;
        key += (isFront(next) && prev != 'G') ? 'J' : 'K';
        break;
      }
      case 'H':
        // After C, S, P, T or G the H belongs to a pair which that letter's own case has dealt
        // with.
        if (i == last || prev == 'C' || prev == 'S' || prev == 'P' || prev == 'T' || prev == 'G') break;
        if (isVowel(next)) key += 'H';
        break;
      case 'K':
        if (prev != 'C') key += 'K';
        break;
      case 'P':
        key += next == 'H' ? 'F' : 'P';
        break;
      case 'Q':
        key += 'K';
        break;
      case 'S':
        if ((i > 0 && next == 'I' && (at(i + 2) == 'O' || at(i + 2) == 'A')) || next == 'H') {
          key += 'X';
        } else {
          key += 'S';
        }
        break;
      case 'T':
        if (i > 0 && next == 'I' && (at(i + 2) == 'O' || at(i + 2) == 'A')) {
          key += 'X';
        } else if (next == 'H') {
          // TH is written as the digit 0, which no letter rule produces, so it cannot be confused
          // with a plain T.
          if (prev != 'T') key += '0';
        } else if (!(next == 'C' && at(i + 2) == 'H')) {
          key += 'T';
        }
        break;
      case 'V':
        key += 'F';
        break;
      case 'W':
      case 'Y':
        if (isVowel(next)) key += c;
        break;
      case 'X':
        key += "KS";
        break;
      case 'Z':
        key += 'Z';
        break;
      default:
        break;  // vowels after the first position
    }
  }
  return true;
}

// ---- exclusion list ----------------------------------------------------------------

bool VLConChkExcludeList::initExcludeList(const std::string& path) {
  // Cleared before the read, so a failed load leaves an empty list and not the previous one.
  words_.clear();
  // A program path ("VLSYSTEM\COIEXCLD.TXT"), found whatever its case.
  // Never waiting on a pipe at the name.
  std::string all;
  if (!readWholeFile(resolvePath(path), &all)) return false;
  std::istringstream in(all);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line of 600 characters is added as pieces of 255, 255 and 90; an empty line never enters
    // the loop.
    for (size_t at = 0; at < line.size(); at += 255) add(line.substr(at, 255));
  }
  return true;
}

void VLConChkExcludeList::add(const std::string& word) {
  if (word.empty()) return;
  // Inserting at the lower bound keeps the order that the binary search in contains depends on.
  // The text is stored in the case given.
  auto it = std::lower_bound(words_.begin(), words_.end(), word);
  if (it == words_.end() || *it != word) words_.insert(it, word);
}

// The comparison is byte for byte, and eachWord asks with upper-case words of at most 29
// characters, so an entry has to be in that form to match there.
bool VLConChkExcludeList::contains(const std::string& word) const {
  if (std::binary_search(words_.begin(), words_.end(), word)) return true;
  static const char* const operators[] = {"AND", "OR", "NOT", "CONTAINS", "TO", "ANDANY", "XFIRSTWORD", "XLASTWORD"};
  for (const char* op : operators) {
    if (word == op) return true;
  }
  return false;
}

// ---- intermediate index files ----------------------------------------------------------

ConChkFileObj::ConChkFileObj(const std::string& path) {
  setPath(path);
  setErrorSource("vlconchk");
}

int32_t ConChkFileObj::entryCount() {
  if (!isOpen()) return 0;
  // Any result below 1 is reported as no entries, which keeps the size check quiet.
  const int32_t n = ctCall(engine::FN_COUNT_KEYS, {fileNumber()});
  return n > 0 ? n : 0;
}

bool& vlConChkSizeWarning() {
  static bool on = true;
  return on;
}

int32_t& vlConChkWarnEntries() {
  static int32_t limit = kConChkWarnEntries;
  return limit;
}

int ConChkFileObj::addKey(const uint8_t key[kConChkKeyLen], int32_t seqNo) {
  return isOpen() && addIndex(key, seqNo) == 0 ? 1 : 0;
}

VLSearchUpdateTypes& vlSearchUpdateTypes() {
  static VLSearchUpdateTypes types;
  return types;
}

VLConChkExcludeList*& vlConChkExcludeList() {
  static VLConChkExcludeList* list = nullptr;
  return list;
}

namespace {

// A template has a root number of at least 1 and an original-template number of -1 or -2. Records
// lacking either field are not templates.
bool isPlanTemplate(CtRecObj* rec) {
  if (rec == nullptr || rec->fldPtr("Root_SeqNo") == nullptr || rec->fldPtr("Orig_Template_SeqNo") == nullptr) {
    return false;
  }
  const double root = rec->fldRef("Root_SeqNo").cvtToDouble();
  const double tmpl = rec->fldRef("Orig_Template_SeqNo").cvtToDouble();
  return root >= 1 && (tmpl == -1 || tmpl == -2);
}

// Calls take(word) for every word of the conflict fields of rec, upper case,
// at most 29 characters, excluded words left out.
template <typename Take>
void eachWord(CtRecObj& rec, const std::vector<std::string>& fields, Take take) {
  const VLConChkExcludeList* excluded = vlConChkExcludeList();
  for (const std::string& name : fields) {
    BaseFldObj* f = rec.fldPtr(name.c_str());
    if (f == nullptr) continue;
    // An HTML text field is indexed by its plain text.
    const FldDefObj* def = f->getFldDef();
    const std::string text = def != nullptr && def->type == FT_HTML_EDIT ? htmlToText(f->cvtToStr(), 0)
                                                                          : std::string(f->cvtToStr());
    const char* cursor = text.c_str();
    std::string word;
    while (nextConChkWord(cursor, word)) {
      // Cut and upper-cased before the exclusion test and before take, so that two long words with
      // the same first 29 characters count as the same word, as they do in the key.
      word.resize(std::min(word.size(), static_cast<size_t>(kConChkMaxWordLen)));
      for (char& c : word) c = upper(c);
      if (excluded != nullptr && excluded->contains(word)) continue;
      take(word);
    }
  }
}

}  // namespace

void updateConflictIndexFiles(VLFileObj& file, CtRecObj* prev) {
  VR_TRACE("updateConflictIndexFiles");
  if (vlSearchUpdateTypes().conflict != 0) return;
  CtRecObj* rec = file.record();
  FileDefObj* def = file.definition();
  if (rec == nullptr || def == nullptr) return;
  // Either version being a template is enough to skip the record, so a change into or out of a
  // template adds nothing.
  if (file.areaNo == 0 && file.fileNo == 2 && (isPlanTemplate(prev) || isPlanTemplate(rec))) return;
  std::vector<std::string> fields;
  for (const std::string& name : def->defOrder()) {
    const FldDefObj* f = def->searchFldName(name);
    if (f != nullptr && (f->flags & FLD_BIT4) != 0) fields.push_back(name);
  }
  if (fields.empty()) return;
  uint8_t location[kConChkLocationLen];
  const int32_t seqNo = rec->seqNo();
  buildConChkLocationKey(location, file.areaNo, file.fileNo, seqNo);
  std::unordered_set<std::string> words;
  std::unordered_set<std::string> phonetics;
  words.reserve(1009);
  phonetics.reserve(1009);
  // Loading the old words first makes the insert below fail for them, which leaves just the words
  // this change introduced.
  if (prev != nullptr) eachWord(*prev, fields, [&words](const std::string& w) { words.insert(w); });
  // The folder is joined as it stands, so it must be empty or end in a separator.
  const std::string folder =
      (vlFileList() != nullptr ? vlFileList()->dataFolder() : vlSettings().dataFolder) + "VLSYSTEM\\";
  std::unique_ptr<ConChkFileObj> main;
  std::unique_ptr<ConChkFileObj> phon;
  eachWord(*rec, fields, [&](const std::string& w) {
    if (!words.insert(w).second) return;
    if (main == nullptr) {
      main = std::make_unique<ConChkFileObj>(folder + "COIMAINW.IDX");
      main->openFile(false);
    }
    uint8_t key[kConChkKeyLen];
    buildConChkKey(key, w, location);
    // When the word's key was not added, its phonetic key is not tried either.
    if (main->addKey(key, seqNo) != 1) return;
    std::string sound;
    // A key without any sound, as for a lone H, is not indexed.
    if (!phoneticKey(w, sound) || sound.find_first_not_of(' ') == std::string::npos) return;
    // SMITH and SMYTH both sound as SM0, so one phonetic entry serves both. Sounds of the old
    // version are not loaded here; an attempt to add one again is refused by addKey and the result
    // ignored.
    if (!phonetics.insert(sound).second) return;
    if (phon == nullptr) {
      phon = std::make_unique<ConChkFileObj>(folder + "COIPHONW.IDX");
      phon->openFile(false);
    }
    buildConChkKey(key, sound, location);
    phon->addKey(key, seqNo);
  });
  if (vlConChkSizeWarning() && main != nullptr) {
    const int32_t limit = vlConChkWarnEntries();
    if (main->entryCount() > limit || (phon != nullptr && phon->entryCount() > limit)) {
      // Cleared before the box is queued, so later changes made before it appears do not queue
      // another.
      vlConChkSizeWarning() = false;
      // Shown by the main window when it next serves its queue: the record
      // change goes on meanwhile.
      postToMainThread([] {
        MessageBoxRequest box;
        box.kind = 3;
        box.text = kConChkSizeWarningText;
        box.style = MB_ICONINFORMATION;
        ui().messageBox(box);
      });
    }
  }
}

// ---- index files ---------------------------------------------------------------------

namespace {

// True when folder (a program path, empty for the working folder) lies in
// the process's data folder or below it.
bool insideDataFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  const std::string baseText = appState().dataFolderPath;
  fs::path base = baseText.empty() ? cwd : fs::path(toNativePath(baseText));
  if (base.is_relative()) base = cwd / base;
  const std::string native = toNativePath(folder);
  if (!folder.empty() && native.empty()) return false;  // an unmapped drive
  fs::path target = native.empty() ? cwd : fs::path(native);
  if (target.is_relative()) target = cwd / target;
  // Canonical forms settle dot-dot steps and links first, so DATA\..\OTHER is compared as OTHER.
  const fs::path b = fs::weakly_canonical(base, ec);
  const fs::path t = fs::weakly_canonical(target, ec);
  auto bi = b.begin();
  auto ti = t.begin();
  for (; bi != b.end(); ++bi, ++ti) {
    if (bi->empty()) continue;  // a trailing separator
    // Whole path components are compared, so a folder DATA2 does not pass as lying in DATA.
    if (ti == t.end() || *bi != *ti) return false;
  }
  return true;
}

}  // namespace

// True tells that the folder was accepted, not that something was deleted; absent files and
// folders are passed over.
bool deleteConflictFiles(bool conflict, bool email, bool linked, const std::string& dataFolder) {
  VR_TRACE("deleteConflictFiles");
  if (!insideDataFolder(dataFolder)) return false;
  std::string folder = dataFolder;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  if (conflict) {
    for (const char* name : {"COIMAIN.IDX", "COIPHON.IDX", "COIMAINW.IDX", "COIPHONW.IDX"}) {
      const std::string path = folder + "VLSYSTEM\\" + name;
      if (pathExists(path)) vrRemove(path.c_str(), VRREMOVE_QUIET);
    }
  }
  const struct {
    bool on;
    const char* name;
  } folders[] = {{email, "VLSYSTEM\\ATTIDX"}, {linked, "VLSYSTEM\\DOCIDX"}};
  for (const auto& f : folders) {
    if (f.on && isDirectory(folder + f.name)) emptyDirectory(folder + f.name, false);
  }
  return true;
}

}  // namespace vr
