/*
 * Serves the small code files that are looked up by one key, and the file of secure clients, whose
 * key is a client and a user. A shared base class turns key text into a number or a text key,
 * searches on index 1 and does the same for the billing mirror; each derived constructor supplies
 * the file number, key field and record type. Records of three of the files add checks for the
 * QuickBooks link. The secure-client file scrambles user ids before it searches.
 */
#include "casemgmt/vlcodes.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "casemgmt/vlsettings.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrfmtid.h"
#include "data/vrmemo.h"
#include "data/vrrectext.h"

namespace vr {

namespace {

bool quickBooksRules() { return vlSettings().quickBooksLink() && appState().currentProductId == 2; }

std::string storedClientId(const char* textIn) {
  ClientIdObject id;
  id.isValidClntStr(textIn != nullptr ? textIn : "", ClientIdObject::kStore);
  char stored[ClientIdObject::kIdLen] = {};
  id.copyId(stored);
  return std::string(stored, strnlen(stored, sizeof stored));
}

}  // namespace

// Text without leading digits, and null, give 0 and count as success; "12AB" gives 12. A value
// outside -32768 to 32767 returns false and leaves out untouched: 70000 would otherwise become
// 4464 and find the wrong record.
bool vlKeyTextToShort(const char* key, int16_t* out) {
  const char* p = key != nullptr ? key : "";
  // strtoll sets errno only on failure, so an older ERANGE would make a good number look too
  // large.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  if (errno == ERANGE || v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) {
    return false;
  }
  *out = static_cast<int16_t>(v);
  return true;
}

// ---- record checks ------------------------------------------------------------------

int VLTkprRecObj::validateRec(ErrListObj& errors) {
  const int base = CtRecObj::validateRec(errors);
  // An empty name gets only the first error, since it has no colon; missing initials are reported
  // separately, so one call can list both problems.
  if (quickBooksRules()) {
    const std::string name = fieldText(this, "Name");
    if (name.empty()) errors.add("Name", "QuickBooks requires Name.");
    if (name.find(':') != std::string::npos) errors.add("Name", "Invalid QuickBooks Name. Colon not allowed.");
    if (fieldText(this, "Initials").empty()) errors.add("Initials", "QuickBooks needs Initials.");
  }
  return errors.getCount() > 0 ? 0 : base;
}

int VLCatRecObj::validateRec(ErrListObj& errors) {
  const int base = CtRecObj::validateRec(errors);
  // Here the description takes the part of the name and follows the same two rules.
  if (quickBooksRules()) {
    const std::string desc = fieldText(this, "Description");
    if (desc.empty()) errors.add("Description", "QuickBooks requires Desc.");
    if (desc.find(':') != std::string::npos) {
      errors.add("Description", "Invalid QuickBooks Name. Colon not allowed in Description.");
    }
  }
  return errors.getCount() > 0 ? 0 : base;
}

int VLTcodeRecObj::validateRec(ErrListObj& errors) {
  const int base = CtRecObj::validateRec(errors);
  // Only presence is checked; a colon is not refused in this field.
  if (quickBooksRules() && fieldText(this, "Alpha_Code").empty()) {
    errors.add("Alpha_Code", "QuickBooks requires Alpha Code.");
  }
  return errors.getCount() > 0 ? 0 : base;
}

// ---- code files ---------------------------------------------------------------------

VLCodeFileObj::VLCodeFileObj(int file, int openFlags, const char* keyField, bool numberKey)
    : VLFileObj(0, file, openFlags | VLF_OWN_RECORD), keyField_(keyField), numberKey_(numberKey) {}

VLCodeFileObj::~VLCodeFileObj() = default;

template <typename Rec>
void VLCodeFileObj::makeRecord(int openFlags) {
  // Called from the derived constructors after the mirror is set up. When there is no definition,
  // a quiet open failed or only the definition was wanted, no record is made, and the searches
  // then return 0 on the null recObj.
  if (fileDef == nullptr) return;
  if ((openFlags & CTF_QUIET) != 0 && !opened()) return;
  if ((openFlags & CTF_DEF_ONLY) != 0) return;
  ownRec = new Rec(fileDef, this);
  recObj = ownRec;
}

// The argument stays a 16-bit number when it is added to the key, unlike searchText, which adds
// characters. The caller's index is restored in both.
int VLCodeFileObj::searchNumber(int16_t number) {
  if (recObj == nullptr) return 0;
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj + number;
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

int VLCodeFileObj::searchText(const char* key) {
  if (recObj == nullptr) return 0;
  const int previous = setIndex(1);
  keyObj.reset();
  // A null key is searched as empty text.
  keyObj + (key != nullptr ? key : "");
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

int VLCodeFileObj::searchMain(const char* key) {
  VR_TRACE("VLCodeFileObj::searchMain");
  if (!numberKey_) return searchText(key);
  int16_t n = 0;
  // A number beyond the key's 16 bits names no record (never its low bits).
  return vlKeyTextToShort(key, &n) ? searchNumber(n) : 0;
}

// The file's own id names the mirror, so one implementation serves all derived code files.
void VLCodeFileObj::openMirrorFile(int index) { openBillingMirror(index, fileId.c_str()); }

int VLCodeFileObj::searchMirrorFile(int index, const char* key) {
  std::string k;
  if (key != nullptr) {
    k = key;
    if (numberKey_) {
      int16_t n = 0;
      if (!vlKeyTextToShort(key, &n)) return 0;
      // Writing the number back as text gives one form for each key: "007" becomes "7". An
      // out-of-range key has already returned 0.
      k = std::to_string(n);
    }
  } else {
    // Without a key the current record supplies it, so recObj must exist here; number keys again
    // go out as plain decimal text.
    k = numberKey_ ? std::to_string(static_cast<int>(recObj->fldRef(keyField_).cvtToDouble()))
                   : fieldText(recObj, keyField_);
  }
  return searchBillingMirror(index, fileId.c_str(), {k});
}

VLTkprFileObj::VLTkprFileObj(int openFlags) : VLCodeFileObj(8, openFlags, "Empl", true) {
  const bool billing = productInstalled(1);
  const bool trust = productInstalled(5);
  // The first argument is 1 only when trust is installed without billing; with billing present it
  // is 0, even if trust is there too. Either product is enough to enable the mirror.
  setupMirror(!billing && trust ? 1 : 0, billing || trust);
  makeRecord<VLTkprRecObj>(openFlags);
}

VLCatFileObj::VLCatFileObj(int openFlags) : VLCodeFileObj(9, openFlags, "Category_Number", true) {
  setupMirror(0, productInstalled(1));
  makeRecord<VLCatRecObj>(openFlags);
}

VLTcodeFileObj::VLTcodeFileObj(int openFlags) : VLCodeFileObj(10, openFlags, "Tcode", true) {
  setupMirror(0, productInstalled(1));
  makeRecord<VLTcodeRecObj>(openFlags);
}

// Keyed by text and given the plain record class, so no QuickBooks checks apply; the location and
// text macro files are built in the same way.
VLTaskCodeFileObj::VLTaskCodeFileObj(int openFlags) : VLCodeFileObj(11, openFlags, "Phase_Activity_ID", false) {
  setupMirror(0, productInstalled(1));
  makeRecord<VLRecObj>(openFlags);
}

VLLocFileObj::VLLocFileObj(int openFlags) : VLCodeFileObj(12, openFlags, "Location_ID", false) {
  setupMirror(0, productInstalled(1));
  makeRecord<VLRecObj>(openFlags);
}

VLTextMacroFileObj::VLTextMacroFileObj(int openFlags) : VLCodeFileObj(13, openFlags, "Macro_Text", false) {
  setupMirror(1, productInstalled(1));
  makeRecord<VLRecObj>(openFlags);
}

// ---- secure clients -----------------------------------------------------------------

VLSecCaseFileObj::VLSecCaseFileObj(int openFlags) : VLFileObj(0, 14, openFlags | VLF_OWN_RECORD) {
  VR_TRACE("VLSecCaseFileObj::VLSecCaseFileObj");
  setupMirror(1, productInstalled(1));
  if (fileDef == nullptr) return;
  if ((openFlags & CTF_QUIET) != 0 && !opened()) return;
  if ((openFlags & CTF_DEF_ONLY) != 0) return;
  ownRec = new VLRecObj(fileDef, this);
  recObj = ownRec;
  // Must come before scramble, which needs both this length and recObj. The current user's id is
  // scrambled once here and reused by every search that names no user.
  userLen_ = fileDef->getFldLen("User_ID");
  currentUser_ = scramble(appState().currentUserId.c_str());
  otherUser_.assign(static_cast<size_t>(std::max(userLen_, 0)), '\0');
}

VLSecCaseFileObj::~VLSecCaseFileObj() = default;

std::vector<char> VLSecCaseFileObj::scramble(const char* userId) {
  // The buffer is the field's length: the scrambled text of at most
  // length - 1 characters (a short id is padded by the scrambler) and a NUL.
  std::vector<char> out(static_cast<size_t>(std::max(userLen_, 0)), '\0');
  // Without room for a character and the NUL there is nothing to scramble, and the zero-filled
  // buffer is returned.
  if (userLen_ <= 1 || recObj == nullptr) return out;
  std::string id = userId != nullptr ? userId : "";
  // An id that is too long is cut to fit: a field length of 9 leaves 8 characters, and the ninth
  // byte keeps the NUL from the initial fill.
  if (id.size() > static_cast<size_t>(userLen_ - 1)) id.resize(static_cast<size_t>(userLen_ - 1));
  std::memcpy(out.data(), recObj->asciiToEncrypt(id.c_str(), userLen_ - 1), static_cast<size_t>(userLen_ - 1));
  return out;
}

// A null userId means the current user, whereas an empty string is scrambled and searched as an id
// of its own.
int VLSecCaseFileObj::searchCase(const char* clientId, const char* userId) {
  VR_TRACE("VLSecCaseFileObj::searchCase");
  if (recObj == nullptr || userLen_ <= 1) return 0;
  const std::vector<char>* user = &currentUser_;
  if (userId != nullptr) {
    otherUser_ = scramble(userId);
    user = &otherUser_;
  }
  const int previous = setIndex(1);
  keyObj.reset();
  // The order of the two parts matters: the client id in stored form, then the scrambled user. The
  // user part is added as a buffer because it is scrambled bytes, not plain text.
  keyObj + storedClientId(clientId).c_str();
  keyObj.addBuffer(user->data());
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

// Splits at the first comma: "100,AB" searches client "100" and user "AB". Without a comma the
// whole text is the client and the user is empty, which does not stand for the current user.
int VLSecCaseFileObj::searchMain(const char* key) {
  const std::string k = key != nullptr ? key : "";
  const size_t comma = k.find(',');
  const std::string client = k.substr(0, comma);
  const std::string user = comma == std::string::npos ? std::string() : k.substr(comma + 1);
  return searchCase(client.c_str(), user.c_str());
}

void VLSecCaseFileObj::openMirrorFile(int index) { openBillingMirror(index, "VLSECCAS"); }

int VLSecCaseFileObj::searchMirrorFile(int index, const char* key) {
  // The record's own fields are the key unless one is given. A given key is split as in
  // searchMain, with only its client part brought into stored form.
  std::string client = fieldText(recObj, "Client_ID");
  std::string user = fieldText(recObj, "User_ID");
  if (key != nullptr) {
    const std::string k = key;
    const size_t comma = k.find(',');
    client = storedClientId(k.substr(0, comma).c_str());
    user = comma == std::string::npos ? std::string() : k.substr(comma + 1);
  }
  return searchBillingMirror(index, "VLSECCAS", {client, user});
}

std::string VLSecCaseFileObj::mainKeyDesc() {
  char buf[200];
  // snprintf cuts the text to the buffer, so long field contents shorten the description instead
  // of overrunning it.
  std::snprintf(buf, sizeof buf, "Client: %s  User: %s", fieldText(recObj, "Client_ID").c_str(),
                fieldText(recObj, "User_ID").c_str());
  return buf;
}

// Builds the "client,user" form that searchMirrorFile and searchMain take apart again, so the
// separator must stay the same in all three.
std::string VLSecCaseFileObj::mirSrchKey() {
  return fieldText(recObj, "Client_ID") + "," + fieldText(recObj, "User_ID");
}

}  // namespace vr
