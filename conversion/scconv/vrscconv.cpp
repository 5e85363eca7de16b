/*
 * Brings the five system-configuration files to their version-15 form. The manager pairs each file
 * with its old and new definitions; for an old-format file, createOldFile picks a source object
 * whose record lets the engine copy the fields first and then mends in the target what a plain
 * copy leaves wrong. While users are copied, the e-mail cross-reference file can be rebuilt
 * alongside, through the shared rebuildEmailXRef, convEmailXRefFile and emailXRefSeqNo. The flag
 * must therefore be settled before the user record object is built, which is why the product's
 * before callback sets it. After the step a conversion user that cannot log in is added, and a
 * separate entry point rebuilds the cross-reference from users already converted.
 */
#include "conversion/scconv/vrscconv.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "casemgmt/vlfilelist.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrholding.h"
#include "conversion/vrrunmarker.h"
#include "core/vrcodec.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrbeneath.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrfldtext.h"
#include "sysconfig/vraccess.h"
#include "sysconfig/vrconfigdb.h"
#include "sysconfig/vrfirm.h"

namespace vr {

namespace {

constexpr int kSectorsForUserData = 4;


// Takes off blanks only, so the padding padTo4096 puts behind a profile text goes while its line
// breaks stay.
std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Fills up with blanks to the next multiple of 4096: 5000 bytes become 8192. A length that is
// already a multiple, an empty text included, stays as it is.
void padTo4096(std::string& s) {
  if (s.size() % 4096 != 0) s.append(4096 - s.size() % 4096, ' ');
}

// Stores a memo text as it stands (the plain store drops trailing blanks).
void putMemo(CtRecObj& rec, const char* field, const std::string& text) {
  if (auto* memo = dynamic_cast<Memo*>(&rec.fldRef(field))) {
    memo->setFromStr(text.c_str(), 0);
  } else {
    rec.fldRef(field).setFromStr(text.c_str());
  }
}

// Empty tokens are kept: "a||b" gives three tokens and an empty text gives one empty token.
// Therefore join restores the exact text, and addEjotFolder can find a free slot by its emptiness.
std::vector<std::string> split(const std::string& s, char delim) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    const size_t d = s.find(delim, at);
    out.push_back(s.substr(at, d == std::string::npos ? std::string::npos : d - at));
    if (d == std::string::npos) break;
    at = d + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, char delim) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += delim;
    out += parts[i];
  }
  return out;
}

// Navigator sections and their command-id tables, in product order.
struct NavigTable {
  const char* section;
  // Old command id to new one; an id without an entry is kept by convertNavigProfile.
  std::map<int, int> ids;
};
// The position in this vector is the product number convertNavigProfile takes. The tables cannot
// be merged, because one old id can have different successors: 32821 becomes 33219 in the first
// section and 33218 in the third.
const std::vector<NavigTable>& navigTables() {
  static const std::vector<NavigTable> tables = {
      {"VIRUD Navigator Customization",
       {{32776, 33206},
        {32821, 33219},
        {32827, 33224},
        {32828, 33225},
        {32829, 33226},
        {32845, 33221},
        {32900, 33227},
        {32922, 33220}}},
      {"ZA3 Navigator Customization",
       {{35033, 33206},
        {35043, 33227},
        {35045, 33224},
        {35046, 33225},
        {35047, 33226},
        {35087, 33222},
        {35092, 33223}}},
      {"VEZI Navigator Customization",
       {{32801, 33206}, {32821, 33218}, {32831, 33216}, {32832, 33215}, {32833, 33217}}},
      {"VIDI Navigator Customization", {{32779, 33206}, {32789, 33206}}},
      {"ROZI Navigator Customization", {{32801, 33206}, {32829, 33227}}},
  };
  return tables;
}
constexpr const char* kCaseMgmtSection = "ZA3 Navigator Customization";
// The comma is part of the one entry; the entries of a folder list are parted by "|".
constexpr const char* kEjotFolder = "vlsystem,vlejot";
constexpr size_t kMaxFolderTokens = 12;

// Reads the number from the record's bytes, low byte first whatever the machine's own order,
// without going through the text form. The bytes FF FF give -1.
int16_t shortAt(CtRecObj& rec, const char* field) {
  const uint8_t* p = rec.buffer() + rec.getFileDef()->getFldOffset(field);
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

// The counterpart of shortAt, with the same byte order: -1 is stored as FF FF.
void putShort(CtRecObj& rec, const char* field, int16_t value) {
  uint8_t* p = rec.buffer() + rec.getFileDef()->getFldOffset(field);
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Opens the row's old pair in place, as the engine's own converter does.
void prepareOld(ConvFileObj& f) {
  f.setIndex(-1);
  f.setAlwaysValid(1);
}

}  // namespace

// ---- layouts ------------------------------------------------------------------------

void UserFileDefObj14::addFieldsIndexes() {
  VR_TRACE("UserFileDefObj14::addFieldsIndexes");
  // The base class supplies the current layout. The 18 fields named below are taken out and added
  // again in the order and sizes of the old records, so the order of the addField calls matters,
  // and each name deleted must also be added back.
  UserFileDefObj::addFieldsIndexes();
  static const char* const moved[] = {
      "EMAIL_ADDRESS", "VAVIVERE_SW", "INACTIVE_USER_SW", "ALPHA_1",           "ALPHA_2",   "ALPHA_3",
      "LONGINT_1",     "LONGINT_2",   "LONGINT_3",        "BOOLEAN_1",         "BOOLEAN_2", "BOOLEAN_3",
      "PREFERENCES",   "REGISTRY",    "USER_ID_LIST",     "INTEGRATION_PREFS", "MEMO_2",    "MEMO_3"};
  for (const char* name : moved) delField(name);
  addField("EMAIL_ADDRESS", "", FT_ALPHA, 101);
  addField("VAVIVERE_SW", "", FT_BOOLEAN, 0);
  addField("INACTIVE_USER_SW", "", FT_BOOLEAN, 0);
  for (const char* n : {"ALPHA_1", "ALPHA_2", "ALPHA_3"}) addField(n, "", FT_ALPHA, 36);
  for (const char* n : {"LONGINT_1", "LONGINT_2", "LONGINT_3"}) addField(n, "", FT_LONG, 0);
  for (const char* n : {"BOOLEAN_1", "BOOLEAN_2", "BOOLEAN_3"}) addField(n, "", FT_BOOLEAN, 0);
  for (const char* n : {"PREFERENCES", "REGISTRY", "USER_ID_LIST", "INTEGRATION_PREFS", "MEMO_2", "MEMO_3"}) {
    addField(n, "", FT_MEMO, 0);
  }
}

void VRSupportFileDefObj14::addFieldsIndexes() {
  VR_TRACE("VRSupportFileDefObj14::addFieldsIndexes");
  VRSupportFileDefObj::addFieldsIndexes();
  // Only the type and length of these two fields differ from the current layout; they are changed
  // in place, so their position among the fields stays the same.
  for (const char* n : {"CLIENT_1", "CLIENT_2"}) {
    if (FldDefObj* f = searchFldName(n)) {
      f->type = FT_CLIENT_ID;
      f->length = 13;
    }
  }
}

const std::vector<SCFileRow>& sysConfigFiles() {
  // The table holds factories, not definitions, so each buildFileTable call gets fresh objects.
  // Where the last member is null, the row goes to the engine without a new definition.
  static const std::vector<SCFileRow> files = {
      {"Email Status", "vrudata", [] { return static_cast<FileDefObj*>(new UserDataFileDefObj()); }, nullptr},
      {"User", "vruser", [] { return static_cast<FileDefObj*>(new UserFileDefObj14()); },
       [] { return static_cast<FileDefObj*>(new UserFileDefObj()); }},
      {"Access", "vraccess", [] { return static_cast<FileDefObj*>(new AccessFileDefObj()); }, nullptr},
      {"Config", "vrconfig", [] { return static_cast<FileDefObj*>(new ReziExFileDefObj()); }, nullptr},
      {"Support", "vrsupprt", [] { return static_cast<FileDefObj*>(new VRSupportFileDefObj14()); },
       [] { return static_cast<FileDefObj*>(new VRSupportFileDefObj()); }},
  };
  return files;
}

// ---- users --------------------------------------------------------------------------

UserRecObj14::UserRecObj14(FileDefObj* oldDef) : ConvRecObj(oldDef) {
  // Without a rebuild the request stays unfilled, and convert tests the same flag before it uses
  // it.
  if (!rebuildEmailXRef) return;
  // A damaged list is the status detection's to tell (case management is
  // then not converted), not a report that would end the run here.
  VLFileListObj list(std::string(), false);
  if (!list.isDamaged()) request_.aopName = list.aopName(0);
  request_.aopFileName = "VRUSER";
  request_.keyFields = UserFileObj::getEmailKeyList();
}

// The record object exists before the new file does, so the source file and its e-mail fields are
// filled in later, from createNewFile. Until then convert finds no source file and adds no
// addresses.
void UserRecObj14::setNewFilePtr(CtFileObj* newFile) {
  if (!rebuildEmailXRef || newFile == nullptr) return;
  request_.sourceFile = newFile;
  if (newFile->definition() != nullptr) {
    request_.emailFields = EmailXRefFileObj::getEmailFieldList(*newFile->definition());
  }
}

// Looks up a key in the "[section]" part of the PREFERENCES memo, a text in the manner of an ini
// file. When the section or key is missing, value is left untouched; convert relies on this to
// tell a missing key from an empty one.
void UserRecObj14::readNavigProfile(const std::string& section, std::string& value, const std::string& key) {
  const std::string text = trimRight(fldRef("PREFERENCES").cvtToStr());
  const std::string header = "[" + section + "]";
  const size_t h = text.find(header);
  if (h == std::string::npos) return;
  // The 2 steps over the line break behind the header. A header at the very end of the text puts
  // start past the end, where substr would throw, hence the next test.
  const size_t start = h + header.size() + 2;
  if (start > text.size()) return;
  const size_t end = text.find('[', start);
  const std::string body = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t k = body.find(key + "=");
  // The key must begin the section or follow a line break, so that the tail of a longer key is not
  // taken for it.
  if (k == std::string::npos || (k != 0 && body[k - 1] != '\n')) return;
  const size_t v = k + key.size() + 1;
  const size_t cr = body.find('\r', v);
  value = body.substr(v, cr == std::string::npos ? std::string::npos : cr - v);
}

void UserRecObj14::writeNavigProfile(const std::string& section, const std::string& value,
                                     const std::string& key, CtRecObj* record) {
  // Replaces the value of a key that is already there; a missing section or key is not created and
  // the record stays unchanged.
  if (record == nullptr) return;
  std::string text = trimRight(record->fldRef("PREFERENCES").cvtToStr());
  const std::string header = "[" + section + "]";
  const size_t h = text.find(header);
  if (h == std::string::npos) return;
  // Unlike in readNavigProfile, the body starts with the line break behind the header, so that the
  // first key of the section is also found by the search for a break followed by the key.
  const size_t pos = h + header.size();
  const size_t bodyEnd = text.find('[', pos);
  const std::string body = text.substr(pos, bodyEnd == std::string::npos ? std::string::npos : bodyEnd - pos);
  const size_t e = body.find("\r\n" + key + "=");
  if (e == std::string::npos) return;
  // Searching from e + 2 skips the break in front of the key and finds the one that ends its line.
  // A key on the last line ends with the section.
  size_t end = body.find("\r\n", e + 2);
  if (end == std::string::npos) end = body.size();
  text.erase(pos + e, end - e);
  text.insert(pos + e, "\r\n" + key + "=" + value);
  // The new value may change the length, so the padding trimmed above is laid on afresh, and
  // putMemo stores it because the blanks must survive.
  padTo4096(text);
  putMemo(*record, "PREFERENCES", text);
}

// Maps a comma-separated list of command ids one by one: for product 0, "32776,32821,5" becomes
// "33206,33219,5". A product outside the table returns the value as it came, and a token that is
// no number, an empty one included, is written as 0.
std::string UserRecObj14::convertNavigProfile(const std::string& value, int product) {
  if (product < 0 || product >= static_cast<int>(navigTables().size())) return value;
  const std::map<int, int>& table = navigTables()[static_cast<size_t>(product)].ids;
  std::vector<std::string> out;
  for (const std::string& token : split(value, ',')) {
    const int id = std::atoi(token.c_str());
    const auto it = table.find(id);
    out.push_back(std::to_string(it != table.end() ? it->second : id));
  }
  return join(out, ',');
}

// Keeps the entries that have at least one character followed by exactly three closing flags of Y
// or N: "ANNYNY" stays, "ANN" goes. The result is true when something was dropped, and convert
// stores the cleaned list only then. An empty list counts as unchanged, while an empty entry
// between separators counts as a change.
bool UserRecObj14::fixCalRightsUserIdList(const std::string& list, std::string& cleaned) {
  VRString kept;
  bool changed = false;
  for (const std::string& token : split(list, '|')) {
    bool ok = token.size() >= 4;
    // Starts at the third character from the end; a token that is too short has already failed, so
    // the loop does not run for it.
    for (size_t i = token.size() >= 3 ? token.size() - 3 : 0; ok && i < token.size(); ++i) {
      ok = token[i] == 'Y' || token[i] == 'N';
    }
    if (ok) {
      kept.addToken('|', token);
    } else if (!token.empty() || list.find('|') != std::string::npos) {
      changed = true;
    }
  }
  cleaned = kept;
  return changed;
}

// The first empty slot is used before the list is lengthened: "a||b" becomes "a|vlsystem,vlejot|b"
// and "a|b" becomes "a|b|vlsystem,vlejot". A list of 12 filled entries is returned unchanged.
std::string UserRecObj14::addEjotFolder(const std::string& folder) {
  std::vector<std::string> tokens = split(folder, '|');
  for (std::string& t : tokens) {
    if (t.empty()) {
      t = kEjotFolder;
      return join(tokens, '|');
    }
  }
  if (tokens.size() < kMaxFolderTokens) return folder + "|" + kEjotFolder;
  return folder;
}

bool UserRecObj14::convert(CtRecObj* target) {
  // The engine's copy must come first: the steps below overwrite single values in the target, and
  // writeNavigProfile needs the copied PREFERENCES there to find the section in.
  if (target == nullptr || !ConvRecObj::convert(target)) return false;
  // The access ids are scrambled bytes in unflagged fields, and a scrambled
  // byte may be zero: copied as bytes, never through their text form.
  FileDefObj* od = getFileDef();
  FileDefObj* nd = target->getFileDef();
  for (int n = 1; n <= 5; ++n) {
    const std::string name = "ACCESS" + std::to_string(n);
    // The shorter of the two lengths is copied, so neither the old nor the new field is overrun.
    const int len = std::min(od->getFldLen(name), nd->getFldLen(name));
    if (len > 0) {
      std::memcpy(target->buffer() + nd->getFldOffset(name), buffer() + od->getFldOffset(name),
                  static_cast<size_t>(len));
    }
  }
  for (size_t p = 0; p < navigTables().size(); ++p) {
    std::string value;
    bool present = false;
    {
      // A value of one control character marks "not found": if it is still there after the read,
      // the key is missing and the section is skipped, while a key with an empty value is still
      // converted.
      std::string probe = "\x01";
      readNavigProfile(navigTables()[p].section, probe, "Main Folder");
      present = probe != "\x01";
      value = probe;
    }
    if (!present) continue;
    writeNavigProfile(navigTables()[p].section, convertNavigProfile(value, static_cast<int>(p)),
                      "Main Folder", target);
  }
  std::string folder;
  readNavigProfile(kCaseMgmtSection, folder, "File Folder");
  // The folder is read from the old record and written to the target, so the entry is added once
  // to the stored list. A missing or empty value leaves the target as copied.
  if (!folder.empty()) writeNavigProfile(kCaseMgmtSection, addEjotFolder(folder), "File Folder", target);
  // A record whose GROUP_SW is "Y" keeps its USER_ID_LIST as copied; the form checked here is
  // applied to the other records only.
  if (std::string(target->fldRef("GROUP_SW").cvtToStr()) != "Y") {
    std::string cleaned;
    if (fixCalRightsUserIdList(target->fldRef("USER_ID_LIST").cvtToStr(), cleaned)) {
      target->fldRef("USER_ID_LIST").setFromStr(cleaned.c_str());
    }
  }
  if (rebuildEmailXRef && convEmailXRefFile != nullptr &&
      request_.keyFields.find_first_not_of(' ') != std::string::npos && request_.sourceFile != nullptr) {
    // The lowest header flag of the copied record goes along with its addresses. The sequence
    // number is passed by address so that the numbering can run on from one user to the next.
    request_.secure = target->hdrFlags() & 1;
    convEmailXRefFile->addRecords(request_, &emailXRefSeqNo);
  }
  return true;
}

UserFileObj14::UserFileObj14(ConvTableRec* row) : ConvFileObj(row, false, kConvOldOpen) {
  prepareOld(*this);
  if (recObj == nullptr) return;
  // The engine's constructor has made a general record object; it is replaced by the one with the
  // special convert, on the same definition. Without a record object there is nothing to replace
  // and the file object is left as it is.
  delete recObj;
  recObj = new UserRecObj14(fileDef);
}

ConvFileObj* UserFileObj14::createNewFile(ConvTableRec* row) {
  ConvFileObj* f = ConvFileObj::createNewFile(row);
  if (f == nullptr) return nullptr;
  // The cast fails for a missing or different record object, and the new file is then returned
  // without being linked.
  if (auto* rec = dynamic_cast<UserRecObj14*>(recObj)) rec->setNewFilePtr(f);
  return f;
}

// ---- access ---------------------------------------------------------------------------

bool AccessRecObj14::convert(CtRecObj* target) {
  if (target == nullptr || !ConvRecObj::convert(target)) return false;
  FileDefObj* nd = target->getFileDef();
  std::string vl = target->fldRef("VL_ACCESS_FLAGS").cvtToStr();
  // Positions count from 0 and the highest one written is 97, so the text must have at least 98
  // characters; a shorter one stays as copied. Positions 92 to 95 are granted and 96 and 97 are
  // denied, whatever the old record held there.
  if (vl.size() > 97) {
    for (size_t i = 92; i <= 95; ++i) vl[i] = 'Y';
    vl[96] = 'N';
    vl[97] = 'N';
    target->newPutStrPad(nd->getFldOffset("VL_ACCESS_FLAGS"), vl.c_str(), nd->getFldLen("VL_ACCESS_FLAGS"));
  }
  std::string ax = target->fldRef("AX_ACCESS_FLAGS").cvtToStr();
  if (ax.size() > 138) {
    // Position 138 starts out with the user's own setting at position 94, so whoever had the one
    // gets the other, and nobody else does.
    ax[138] = ax[94];
    target->newPutStrPad(nd->getFldOffset("AX_ACCESS_FLAGS"), ax.c_str(), nd->getFldLen("AX_ACCESS_FLAGS"));
  }
  return true;
}

AccessFileObj14::AccessFileObj14(ConvTableRec* row) : ConvFileObj(row, false, kConvOldOpen) {
  prepareOld(*this);
  if (recObj == nullptr) return;
  delete recObj;
  recObj = new AccessRecObj14(fileDef);
}

// ---- user data ------------------------------------------------------------------------

bool UserDataRecObj::convert(CtRecObj* target) {
  if (target == nullptr || !ConvRecObj::convert(target)) return false;
  // Only data of store type 1 consists of the entries widened below; other types keep the engine's
  // copy.
  if (shortAt(*this, "Store_Type") != 1) return true;
  char* block = nullptr;
  const std::string raw = fldRef("Raw_Data").cvtToStr();
  // The decoded block is released with std::free, on the early way out as well as after the
  // widening. A negative length means the data could not be decoded.
  const int len = decode(raw.c_str(), &block);
  // Data that cannot be read, or that ends inside an entry, is named in the
  // log: the whole entries are widened, the rest is not made up.
  if (ConvLog* log = convLog(); log != nullptr && (len < 0 || len % 37 != 0)) {
    const std::string user = fldRef("USER_ID").cvtToStr();
    if (len < 37) {
      log->writeMessage(fmt("vrudata.dat: the e-mail status data of user %s cannot be read as entries; it was "
                            "kept as stored (the old file is kept in %s).",
                            user.c_str(), kHoldingFolder));
    } else {
      log->writeMessage(fmt("vrudata.dat: the e-mail status data of user %s ends inside an entry; its last %d "
                            "bytes were not carried over (the old file is kept in %s).",
                            user.c_str(), len % 37, kHoldingFolder));
    }
  }
  if (block == nullptr || len < 37) {
    std::free(block);
    return true;
  }
  // Whole entries only: 80 decoded bytes are 2 entries with 6 bytes over, and the new data is 2 *
  // 38 = 76 bytes long.
  const int n = len / 37;
  std::string wide;
  wide.reserve(static_cast<size_t>(n) * 38);
  for (int i = 0; i < n; ++i) {
    const char* e = block + i * 37;
    // The first 17 bytes of an entry stay in place, a zero byte is put in behind them, and the
    // other 20 bytes move up by one, which makes 38 bytes out of 37.
    wide.append(e, 17);
    wide.push_back('\0');
    wide.append(e + 17, 20);
  }
  std::free(block);
  std::string encoded;
  // If encoding fails, the target keeps both the data and the length the engine copied, so the two
  // still belong together.
  if (!encode(wide.data(), static_cast<int>(wide.size()), &encoded, 2, 1)) return true;
  putMemo(*target, "Raw_Data", encoded);
  // The length counts the decoded bytes, not the encoded text, and must be changed along with the
  // data.
  target->fldRef("Data_Length").setFromStr(std::to_string(n * 38).c_str());
  return true;
}

UserDataFileObj14::UserDataFileObj14(ConvTableRec* row) : ConvFileObj(row, false, kConvOldOpen) {
  prepareOld(*this);
  if (recObj == nullptr) return;
  delete recObj;
  recObj = new UserDataRecObj(fileDef);
}

// ---- support log ---------------------------------------------------------------------

VRSupportRecObj14::VRSupportRecObj14(FileDefObj* oldDef, std::vector<MergedSupportEntry>* merged)
    : ConvRecObj(oldDef), merged_(merged) {}

bool VRSupportRecObj14::isBackupRec(CtRecObj* record) {
  if (record == nullptr) return false;
  const int16_t product = shortAt(*record, "PRODUCT");
  const int16_t feature = shortAt(*record, "FEATURE");
  // Indexed by product 0 to 6, each value being the feature number that product uses for a backup.
  // The -1 of product 3 means it has none, and the test for >= 0 keeps a stored feature of -1 from
  // matching it.
  static const int backup[] = {1, 12, 10, -1, 4, 3, 3};
  return product >= 0 && product <= 6 && backup[product] >= 0 && feature == backup[product];
}

bool VRSupportRecObj14::isRestoreRec(CtRecObj* record) {
  if (record == nullptr) return false;
  const int16_t product = shortAt(*record, "PRODUCT");
  const int16_t feature = shortAt(*record, "FEATURE");
  // Each restore number is one above the backup number of the same product, and product 3 again
  // has none.
  static const int restore[] = {2, 13, 11, -1, 5, 4, 4};
  return product >= 0 && product <= 6 && restore[product] >= 0 && feature == restore[product];
}

bool VRSupportRecObj14::convert(CtRecObj* target) {
  if (target == nullptr || !ConvRecObj::convert(target)) return false;
  FileDefObj* od = getFileDef();
  FileDefObj* nd = target->getFileDef();
  for (const char* field : {"CLIENT_1", "CLIENT_2"}) {
    const char* raw = reinterpret_cast<const char*>(buffer() + od->getFldOffset(field));
    // The old field may fill its whole width without a closing zero, so the length is bounded by
    // the field's own.
    std::string text(raw, strnlen(raw, static_cast<size_t>(od->getFldLen(field))));
    text.erase(0,
               text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    // The client is stored without its leading blanks. A field that is empty or all blanks leaves
    // the target as the engine filled it.
    if (!text.empty()) target->newPutStrPad(nd->getFldOffset(field), text.c_str(), nd->getFldLen(field));
  }
  // Both tests read PRODUCT and FEATURE from the target, so they must run before these are
  // overwritten at the end.
  const bool backup = isBackupRec(target);
  if (!backup && !isRestoreRec(target)) return true;
  const uint8_t* d = buffer() + od->getFldOffset("REC_DATE");
  const uint8_t* t = buffer() + od->getFldOffset("REC_TIME");
  const int32_t date =
      static_cast<int32_t>(d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24));
  const uint32_t ms =
      static_cast<uint32_t>(t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint32_t>(t[3]) << 24));
  // Whole seconds are enough for the comparison below; the fraction is cut off, so 5999 ms counts
  // as 5.
  const uint32_t time = ms / 1000;
  const std::string user = fldRef("REC_USER").cvtToStr();
  if (merged_ != nullptr) {
    // One entry per moment, user and kind: a restore made at the moment of
    // a backup is an event of its own. The times are compared as signed
    // differences, so an earlier time never wraps into a match.
    for (const MergedSupportEntry& e : *merged_) {
      // Entries up to one second apart are one event. With the same date, user and kind, times of
      // 100 and 101 merge and convert answers false for the second; 102 is compared with the kept
      // 100, not with the dropped 101, and so stays.
      const int64_t diff = static_cast<int64_t>(time) - static_cast<int64_t>(e.time);
      if (e.date == date && e.backup == backup && diff >= -1 && diff <= 1 && e.user == user) return false;
    }
    merged_->push_back({date, time, user, backup});
  }
  // A merged entry belongs to no single product: -1 stands in PRODUCT, and FEATURE tells a backup
  // (0) from a restore (1). With that product number, isBackupRec and isRestoreRec no longer
  // recognise it.
  putShort(*target, "FEATURE", backup ? 0 : 1);
  putShort(*target, "PRODUCT", -1);
  return true;
}

VRSupportFileObj14::VRSupportFileObj14(ConvTableRec* row) : ConvFileObj(row, false, kConvOldOpen) {
  prepareOld(*this);
  if (recObj == nullptr) return;
  delete recObj;
  // The list of merged entries belongs to the file object, so it lasts over all records of the
  // file; the record holds only a pointer to it.
  recObj = new VRSupportRecObj14(fileDef, &merged_);
}

// ---- the manager -----------------------------------------------------------------------

SCConvManager::SCConvManager(std::vector<std::string>* fileList, ConvLog* log)
    : ConvManager(fileList, log), rebuildBegun_(productInProgress(kEmailXRefRebuildMark)) {}

void SCConvManager::buildFileTable() {
  VR_TRACE("SCConvManager::buildFileTable");
  for (const SCFileRow& f : sysConfigFiles()) {
    addTableRec(f.displayName, f.fileName, f.makeOld(), f.makeNew ? f.makeNew() : nullptr, -1, -1);
  }
}

int SCConvManager::convertFile(ConvTableRec& row) {
  VR_TRACE("SCConvManager::convertFile");
  // The user-data file is converted with the engine opened at another
  // sector count; only while no c-tree file is open can it be reopened.
  const bool reopen = row.fileName == "vrudata" && openCtreeFileCount() == 0;
  if (reopen) {
    closeDatabase(true);
    initializeDatabase(false, kSectorsForUserData);
  }
  const int result = ConvManager::convertFile(row);
  // The choice made before the conversion is used again, so each special opening is undone exactly
  // once, and the result is kept across it.
  if (reopen) {
    closeDatabase(true);
    initializeDatabase(false, -1);
  }
  return result;
}

ConvFileObj* SCConvManager::createOldFile(ConvTableRec& row) {
  VR_TRACE("SCConvManager::createOldFile");
  // An empty version in the stored definition marks the old format; it decides below which files
  // get a converter of their own.
  const bool oldFormat = row.oldDef != nullptr && row.oldDef->getVersion().empty();
  if (row.fileName == "vrudata" && oldFormat) {
    row.result = 3;
    row.tpChanged = 0;
    return new UserDataFileObj14(&row);
  }
  if (row.fileName == "vraccess" && oldFormat) {
    row.result = 3;
    return new AccessFileObj14(&row);
  }
  if (row.fileName == "vruser") {
    if (oldFormat) {
      if (rebuildEmailXRef) {
        // The cross-reference file is made anew and filled as the users are
        // copied; the old pair goes into the holding folder.
        delete convEmailXRefFile;
        // Cleared at once, since the pair may turn out to be immovable below:
        // UserRecObj14::convert then finds no file and adds no addresses.
        convEmailXRefFile = nullptr;
        if (rebuildBegun_) {
          // A killed run already moved the old pair aside: what lies here is
          // that run's half-built file, never the one the holding folder keeps.
          setRetireFileHook([](const std::string& path) {
            // Decided for each file by itself: if the kill came before this one was moved, its
            // copy is not yet in the holding folder and it is still moved there.
            if (!vrFileExists(holdingPath(path, false).c_str())) return vrRemoveConv(path, 0, false);
            return vrRemove(path.c_str());
          });
        } else {
          setRetireFileHook([](const std::string& path) { return vrRemoveConv(path, 0, false); });
        }
        // A cross-reference pair that cannot be moved aside is kept, and the
        // addresses are not written over it (the move reported why).
        if (EmailXRefFileObj::deleteFiles(nullptr)) {
          convEmailXRefFile = new EmailXRefFileObj(kConvNewOpen);
          // The new file's numbers begin afresh.
          emailXRefSeqNo = kFirstEmailXRefSeqNo;
          // The new pair keeps the sharing of the pair it replaces (now in
          // the holding folder): nobody gains access the old one did not give.
          for (const char* ext : {".dat", ".idx"}) {
            const std::string file = std::string(kEmailXRefFileName) + ext;
            keepModeOfFile(holdingPath(file, false), file);
          }
        }
      }
      row.result = 3;
    } else if (!rebuildBegun_) {
      // Converted in an earlier run: nothing of this run is rebuilt.
      rebuildEmailXRef = false;
    }
    // Otherwise a killed run converted the users into the new cross-reference
    // file: the case-management step resumes the rebuild on that file.
    if (row.result != 3) return ConvManager::createOldFile(row);
    // Built only after the branches above have settled rebuildEmailXRef, because the record's
    // constructor reads it. A row already marked 3 also comes here, even if its stored format is
    // no longer the old one.
    return new UserFileObj14(&row);
  }
  if (row.fileName == "vrsupprt") {
    if (oldFormat) row.result = 3;
    if (row.result != 3) return ConvManager::createOldFile(row);
    return new VRSupportFileObj14(&row);
  }
  return ConvManager::createOldFile(row);
}

// ---- the step's work after convert ------------------------------------------------------

namespace {

// A password no one knows: random printable characters, stored through the
// field's scrambler and never shown or logged. No character may scramble to
// a zero byte, which would end the stored text early.
std::string unusablePassword(CtRecObj& rec) {
  constexpr int kLength = 20;
  std::random_device rd;
  // The printable characters without the blank.
  std::uniform_int_distribution<int> pick(33, 126);
  std::string p;
  for (int i = 0; i < kLength; ++i) p.push_back(static_cast<char>(pick(rd)));
  // Replaced characters are scrambled and checked in the next round; the loop ends with a round in
  // which none of the 20 came out as zero.
  for (bool again = true; again;) {
    again = false;
    const char* enc = rec.asciiToEncrypt(p.c_str(), kLength);
    for (int i = 0; i < kLength; ++i) {
      if (enc[i] != '\0') continue;
      p[static_cast<size_t>(i)] = static_cast<char>(pick(rd));
      again = true;
    }
  }
  return p;
}

}  // namespace

bool finishSysConfigConversion(ConvLog* log) {
  VR_TRACE("finishSysConfigConversion");
  (void)log;
  UserFileObj users(0);
  if (!users.opened() || users.userRec() == nullptr) return false;
  bool ok = users.setSignatureCheck();
  // The user is added only when it is not there yet, so the step can be repeated without a second
  // one.
  if (users.searchUser(kConvUserId) != 1) {
    UserRecObj& rec = *users.userRec();
    rec.initializeRecord();
    rec.fldRef("USER_ID").setFromStr(kConvUserId);
    rec.fldRef("USER_NAME").setFromStr("Version 15 Conversion User");
    std::string password = unusablePassword(rec);
    rec.fldRef("PASSWORD").setFromStr(password.c_str());
    // The plain text is overwritten in memory as soon as the field holds the password.
    std::fill(password.begin(), password.end(), '\0');
    rec.access(1, kManagerAccessId);
    rec.fldRef("LOGIN_USER_SW").setFromStr("N");
    rec.fldRef("INACTIVE_USER_SW").setFromStr("Y");
    // The add stands before the &&, so it is carried out even when the signature check has already
    // failed, and that failure still shows in the result.
    ok = users.addRecordChecked() == 1 && ok;
  }
  return ok;
}

bool beginEmailXRefRebuildAfterUsers(ConvLog* log) {
  VR_TRACE("beginEmailXRefRebuildAfterUsers");
  // Does for users that are already converted what createOldFile and UserRecObj14 do during the
  // copy. On failure it returns false with no cross-reference file set, and rebuildEmailXRef is
  // left as it was.
  delete convEmailXRefFile;
  convEmailXRefFile = nullptr;
  // The holding folder keeps the pair as the firm had it: what lies here
  // after a killed attempt is that attempt's half-built file.
  setRetireFileHook([](const std::string& path) {
    if (!vrFileExists(holdingPath(path, false).c_str())) return vrRemoveConv(path, 0, false);
    return vrRemove(path.c_str());
  });
  if (!EmailXRefFileObj::deleteFiles(nullptr)) {
    if (log != nullptr)
      log->writeMessage("   *** The e-mail cross-reference file vremxref could not be moved aside to be made anew ***");
    return false;
  }
  auto* file = new EmailXRefFileObj(kConvNewOpen | CTF_QUIET);
  if (!file->opened() || file->recObj == nullptr) {
    if (log != nullptr)
      log->writeMessage(fmt("   *** The e-mail cross-reference file vremxref could not be made anew (error %d) ***",
                            file->ctErr));
    delete file;
    return false;
  }
  for (const char* ext : {".dat", ".idx"}) {
    const std::string name = std::string(kEmailXRefFileName) + ext;
    keepModeOfFile(holdingPath(name, false), name);
  }
  emailXRefSeqNo = kFirstEmailXRefSeqNo;
  // The users' addresses, as the System Configuration step adds them.
  {
    UserFileObj users(CTF_QUIET);
    if (users.opened() && users.recObj != nullptr) {
      EmailXRefRequest request;
      VLFileListObj list(std::string(), false);
      if (!list.isDamaged()) request.aopName = list.aopName(0);
      request.aopFileName = "VRUSER";
      request.keyFields = UserFileObj::getEmailKeyList();
      request.emailFields = EmailXRefFileObj::getEmailFieldList(*users.definition());
      request.sourceFile = &users;
      // The same two settings prepareOld gives to the source files, before the users are read
      // through from the start.
      users.setIndex(-1);
      users.setAlwaysValid(1);
      users.clearRecord();
      while (users.stepRecord(CT_NEXT) == 1) {
        // Taken anew for every user, since the flag belongs to the record just read; the rest of
        // the request serves them all.
        request.secure = users.recObj->hdrFlags() & 1;
        file->addRecords(request, &emailXRefSeqNo);
      }
    } else if (log != nullptr) {
      log->writeMessage("   *** The user file vruser could not be read for the e-mail cross-reference file ***");
    }
  }
  // Set only after the user pass, together with the flag, so that later work can go on with this
  // file and its running number. The pointer owns the file: the next rebuild deletes it.
  convEmailXRefFile = file;
  rebuildEmailXRef = true;
  return true;
}

void registerSysConfigConversion(std::function<bool()> caseMgmtConverted) {
  ConvProduct p;
  p.code = kSysConfigProduct;
  p.logName = "System Configuration";
  p.makeManager = [](std::vector<std::string>* fileList, ConvLog* log) -> std::unique_ptr<ConvManager> {
    return std::make_unique<SCConvManager>(fileList, log);
  };
  p.before = [caseMgmtConverted](ConvManager&) {
    // Asked when the step begins, not at registration, so the answer reflects the state at that
    // moment. An empty function or a false answer leaves the flag as it was.
    if (caseMgmtConverted && caseMgmtConverted()) rebuildEmailXRef = true;
    return true;
  };
  p.after = [] { finishSysConfigConversion(nullptr); };
  registerConvProduct(std::move(p));
}

}  // namespace vr
