/*
 * Opens the user database file, checks and stamps its version resource, and reads and writes the
 * settings kept inside each user's record. Opening binds the file to one of two shared layouts and
 * normally creates one record object. Most methods work on that record, so searchUser must first
 * make the wanted user current before a profile is read or written. Profile writes go through the
 * preference memo text and then updateRecord. The resource holds both the version stamp and the
 * verification id counter, and a single read-edit-write helper changes either without disturbing
 * the other.
 */
#include "sysconfig/vruser.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "data/vrcttrans.h"
#include "data/vrfldobj.h"
#include "data/vrfldtext.h"

namespace vr {

namespace {

// Resource data offsets.
constexpr int kOfsVerif = 4;
constexpr int kOfsId = 6;
constexpr int kIdLen = 6;
constexpr int kOfsBuild = 12;
// 12 + 4 = 16 bytes. The edit callbacks write at fixed offsets up to byte 15 without checking
// sizes, so they depend on this minimum.
constexpr int kMinData = kOfsBuild + 4;

constexpr const char* kNoResource = "User file not found.  Access Denied.";
constexpr const char* kMismatch =
    "The versions of the user file and program do not match.  A data conversion may need to be run.";
constexpr const char* kBadUserId = "Only letters, numbers and underscores allowed.";

// Verification ids run 1..9999: VERIF_ID holds four digits.
constexpr int kMaxVerifId = 9999;

constexpr const char* kTimerSection = "VLTimer";
constexpr const char* kTimerKey = "seqNoList";

// Reads the version resource (locked), lets edit change its data (grown to
// at least the build word) and writes it back. A file without the resource
// gets one, its other bytes zero.
bool editVersionResource(CtFileObj& file, const std::function<void(std::vector<uint8_t>&)>& edit) {
  std::vector<uint8_t> data;
  if (file.readResRec(kUserVersionRes, kUserVersionResNo) == 1) {
    // The locked reread comes before the copy, so the edit starts from the data as it stands under
    // the lock and not from the first, unlocked read.
    if (file.lockRereadResRec() != 1) return false;
    int len = 0;
    const uint8_t* p = file.getResBuffer(&len);
    if (p != nullptr && len > 0) data.assign(p, p + len);
  }
  // Only ever grows the data. A longer resource keeps its extra bytes, and a missing one starts as
  // 16 zero bytes.
  if (data.size() < static_cast<size_t>(kMinData)) data.resize(kMinData, 0);
  edit(data);
  file.setResBufferSize(static_cast<int>(data.size()));
  int len = 0;
  // The buffer pointer is fetched anew after the size was set; the one read earlier belongs to the
  // old size.
  std::memcpy(file.getResBuffer(&len), data.data(), data.size());
  return file.updateResRec(kUserVersionRes, kUserVersionResNo) == 1;
}

// Strips only spaces, which removes the block padding that writeUserProfileStr adds. CR LF at the
// end stays.
std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Sections are found by searching for a bare '[' and lines by their CR LF, with no escaping, so
// these characters must never get into a name or value.
bool holdsSectionBreak(const std::string& s) {
  return s.find_first_of("[]\r\n") != std::string::npos;
}


}  // namespace

// Built on first use and kept until the program ends; callers share the object and must not delete
// it.
UserFileDefObj& userFileDef() {
  static UserFileDefObj def;
  return def;
}

UserFileDefObj& userFileDefInFolder() {
  static UserFileDefObj def;
  return def;
}

// ---- UserFileDefObj ---------------------------------------------------------

UserFileDefObj::UserFileDefObj() {
  setDescription("User");
  setHdrFlag(HDR_EXTENDED, true);
}

// Other code here looks fields up by these exact names, so a renamed field must be changed there
// too.
void UserFileDefObj::addFieldsIndexes() {
  VR_TRACE("UserFileDefObj::addFieldsIndexes");
  // Length 0: the type's own length; memo fields live in the variable part.
  addField("USER_ID", "", FT_USER, 0);
  addField("USER_INIT", "", FT_ALPHA, 4);
  addField("USER_NAME", "", FT_ALPHA, 31);
  addField("PASSWORD", "", FT_ALPHA, 21, FLD_SCRAMBLED);
  addField("VERIF_ID", "", FT_ALPHA, 5);
  // Numbered from 1, so the names match those built by UserRecObj::access: n = 3 gives ACCESS3.
  for (int i = 1; i <= 5; ++i) addField(("ACCESS" + std::to_string(i)).c_str(), "", FT_ALPHA, 9);
  addField("USE_TIMEKEEPERS", "", FT_BOOLEAN, 1);
  for (int i = 1; i <= 20; ++i) addField(("TIMEKEEPER" + std::to_string(i)).c_str(), "", FT_SHORT, 2);
  addField("MSG_COUNT", "", FT_SHORT, 2);
  addField("GROUP_SW", "", FT_BOOLEAN, 1);
  addField("LOGIN_USER_SW", "", FT_BOOLEAN, 1);
  addField("OUTLOOK_SW", "", FT_BOOLEAN, 1);
  addField("GROUPWISE_SW", "", FT_BOOLEAN, 1);
  addField("TXT_COLOR", "", FT_LONG, 0);
  addField("BK_COLOR", "", FT_LONG, 0);
  addField("REMOTE_USER_ID", "", FT_ALPHA, 9);
  addField("REMOTE_DATE", "", FT_LONG, 0);
  addField("REMOTE_TIME", "", FT_LONG, 0);
  addField("REMOTE_TYPE", "", FT_LONG, 0);
  addField("EMAIL_ADDRESS", "", FT_EMAIL, 101);
  addField("VAVIVERE_SW", "", FT_BOOLEAN, 0);
  addField("INACTIVE_USER_SW", "", FT_BOOLEAN, 0);
  addField("ALPHA_1", "", FT_ALPHA, 36);
  addField("ALPHA_2", "", FT_ALPHA, 36);
  addField("ALPHA_3", "", FT_ALPHA, 36);
  addField("LONGINT_1", "", FT_LONG, 0);
  addField("LONGINT_2", "", FT_LONG, 0);
  addField("LONGINT_3", "", FT_LONG, 0);
  addField("BOOLEAN_1", "", FT_BOOLEAN, 0);
  addField("BOOLEAN_2", "", FT_BOOLEAN, 0);
  addField("BOOLEAN_3", "", FT_BOOLEAN, 0);
  addField("PREFERENCES", "", FT_MEMO, 0);
  addField("REGISTRY", "", FT_MEMO, 0);
  addField("USER_ID_LIST", "", FT_MEMO, 0);
  addField("INTEGRATION_PREFS", "", FT_MEMO, 0);
  addField("MEMO_2", "", FT_MEMO, 0);
  addField("MEMO_3", "", FT_MEMO, 0);
  addNewIndex(0, "");
  // USER_ID is the sole segment, which is why searchUser builds its key from the user id alone.
  addNewIndexSegment("USER_ID", 0, 0);
}

// ---- UserRecObj -----------------------------------------------------------------

void UserRecObj::initializeRecord() {
  VR_TRACE("UserRecObj::initializeRecord");
  // The base call comes first, since it sets up the empty record and the two colors must be
  // written on top of it.
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  storeI32(buffer() + fileDef->getFldOffset("TXT_COLOR"), 0);
  storeI32(buffer() + fileDef->getFldOffset("BK_COLOR"), 0xFFFFFF);
}

// The base check decides first, and any result other than 1 is returned unchanged. The extra rule
// applies only to USER_ID with a non-null value; an empty string passes it, since the loop finds
// no character to refuse.
int UserRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                            BaseFldObj* fld) {
  VR_TRACE("UserRecObj::validateFld");
  const int r = CtRecObj::validateFld(name, value, message, result, fld);
  if (r != 1) return r;
  const char* fieldName = name;
  // The name in the field's own definition wins over the name argument, which may then even be
  // null.
  if (fld != nullptr && fld->getFldDef() != nullptr) fieldName = fld->getFldDef()->name.c_str();
  if (fieldName == nullptr || strcasecmp(fieldName, "USER_ID") != 0 || value == nullptr) return r;
  for (const char* p = value; *p != '\0'; ++p) {
    // isalnum is undefined for negative values, which a plain char above 127 can be, hence the
    // unsigned cast.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c) || c == '(' || c == ')' || c == '_') continue;
    if (message != nullptr) *message = kBadUserId;
    if (result != nullptr) *result = 4;
    return 0;
  }
  return r;
}

std::string UserRecObj::access(int n) {
  if (n < 1 || n > 5) return std::string();
  const std::string name = "ACCESS" + std::to_string(n);
  return getStringEnc(fileDef->getFldOffset(name.c_str()), fileDef->getFldLen(name.c_str()));
}

void UserRecObj::access(int n, const std::string& value) {
  if (n < 1 || n > 5) return;
  const std::string name = "ACCESS" + std::to_string(n);
  putStringEnc(fileDef->getFldOffset(name.c_str()), value.c_str(), fileDef->getFldLen(name.c_str()));
}

// ---- UserFileObj ------------------------------------------------------------------

UserFileObj::UserFileObj(int openFlags, const char* folder) {
  VR_TRACE("UserFileObj::UserFileObj");
  const bool inFolder = folder != nullptr && folder[0] != '\0';
  // The folder decides which shared definition the file is opened with, but not the one behind its
  // record, so both definitions must keep the same field offsets.
  fileDef = inFolder ? &userFileDefInFolder() : &userFileDef();
  const std::string name = inFolder ? std::string(folder) + kUserFileName : std::string(kUserFileName);
  opened_ = openFile(name.c_str(), openFlags | kUserOpenFlag);
  const bool defOnly = (openFlags & CTF_DEF_ONLY) != 0;
  // A failed open without CTF_QUIET still gets a record object. Without a record recObj stays as
  // the base class left it, and most methods test it for null before use.
  const bool quietFailed = (openFlags & CTF_QUIET) != 0 && !opened_;
  // Every user file's record is built over the first shared definition.
  if (!defOnly && !quietFailed) recObj = new UserRecObj(&userFileDef());
}

UserFileObj::~UserFileObj() {
  VR_TRACE("UserFileObj::~UserFileObj");
  // Cleared after the delete so that nothing later in the destruction can reach the freed record.
  delete recObj;
  recObj = nullptr;
  if ((openFlags & CTF_DEF_ONLY) == 0 && isOpen()) flush();
}

bool UserFileObj::signatureCheck(std::string* message) {
  return userSignatureCheck(*this, message);
}

bool UserFileObj::setSignatureCheck() {
  VR_TRACE("UserFileObj::setSignatureCheck");
  return editVersionResource(*this, [](std::vector<uint8_t>& data) {
    // Copies exactly six characters and no terminator: the id fills bytes 6 to 11 and the build
    // word starts at 12.
    std::memcpy(data.data() + kOfsId, kUserVersionId, kIdLen);
    storeI32(data.data() + kOfsBuild, kUserBuildWord);
  });
}

int16_t UserFileObj::getLastVerifId() {
  VR_TRACE("UserFileObj::getLastVerifId");
  if (readResRec(kUserVersionRes, kUserVersionResNo) != 1) return 0;
  int len = 0;
  const uint8_t* p = getResBuffer(&len);
  if (p == nullptr || len < kOfsVerif + 2) return 0;
  // Low byte first, the order writeVerifId stores: bytes 0x0F, 0x27 give 0x270F = 9999.
  return static_cast<int16_t>(p[kOfsVerif] | (p[kOfsVerif + 1] << 8));
}

bool UserFileObj::setLastVerifId(int16_t id) {
  return writeVerifId(id);
}

bool UserFileObj::writeVerifId(int16_t id) {
  VR_TRACE("UserFileObj::setLastVerifId");
  return editVersionResource(*this, [id](std::vector<uint8_t>& data) {
    data[kOfsVerif] = static_cast<uint8_t>(id & 0xFF);
    data[kOfsVerif + 1] = static_cast<uint8_t>((id >> 8) & 0xFF);
  });
}

int UserFileObj::addRecordPF() {
  VR_TRACE("UserFileObj::addRecordPF");
  if (recObj == nullptr) return 0;
  // A file without the resource reads as 0, so its first record gets "0001". A stored 41 gives
  // "0042", while 9999 gives 10000 and wraps to "0001".
  int next = getLastVerifId() + 1;
  // Four digits fit the field: after 9999 (or from a damaged counter) the
  // ids start again at 1 rather than store a cut "1000".
  if (next > kMaxVerifId || next < 1) next = 1;
  char text[16];
  std::snprintf(text, sizeof text, "%04d", next);
  recObj->fldRef("VERIF_ID").setFromStr(text);
  // Used up even when the add fails.
  writeVerifId(static_cast<int16_t>(next));
  const int r = CtFileObj::addRecordPF();
  if (r == 1) updateEmailXRefFile(1);
  return r;
}

int UserFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("UserFileObj::updateRecord");
  const int r = CtFileObj::updateRecord(rec);
  // Runs whatever the result was, but its body is empty, so the caller sees just the data layer's
  // result.
  updateEmailXRefFile(2);
  return r;
}

int UserFileObj::deleteRecord() {
  VR_TRACE("UserFileObj::deleteRecord");
  const int r = CtFileObj::deleteRecord();
  updateEmailXRefFile(3);
  return r;
}

int UserFileObj::addRecordChecked() {
  VR_TRACE("UserFileObj::addRecordChecked");
  const int r = addRecordPF();
  // Only a result of 0 is reported; any other code goes back to the caller without a message.
  if (r == 0) fileError(1340, 0, "Duplicate Key");
  return r;
}

// Moves the file's current record, so a caller that still needs fields of the earlier one must
// copy them first.
int UserFileObj::searchUser(const std::string& userId) {
  VR_TRACE("UserFileObj::searchUser");
  const int previous = setIndex(1);
  keyObj.reset();
  // The operator is used for its effect on keyObj: it appends the id as the key's segment, so the
  // reset must come before it.
  keyObj + userId.c_str();
  const int r = searchRecord(SRCH_EQ);
  setIndex(previous);
  return r;
}

bool UserFileObj::writeUserProfileStr(const std::string& section, const std::string& key,
                                      const std::string& value) {
  VR_TRACE("UserFileObj::writeUserProfileStr");
  if (recObj == nullptr) return false;
  // The 7 counts the characters a new section adds around the three texts: two CR LF pairs, two
  // brackets and one '='. Together the texts may thus hold at most 247 characters.
  if (section.size() + key.size() + value.size() + 7 > 254 || value.size() > 210) return false;
  if (holdsSectionBreak(section) || holdsSectionBreak(key) || holdsSectionBreak(value)) return false;
  CtTransProc trans;
  if (lockEx(0, 0) != 1) return false;
  std::string text = trimRight(recObj->fldRef("PREFERENCES").cvtToStr());
  const std::string header = "[" + section + "]";
  const size_t h = text.find(header);
  const std::string line = "\r\n" + key + "=" + value;
  if (h == std::string::npos) {
    // A missing section goes to the end of the text, after the old padding was trimmed, so no run
    // of spaces is left in the middle.
    text += "\r\n" + header + line;
  } else {
    const size_t pos = h + header.size();
    const size_t bodyEnd = text.find('[', pos);
    // This body starts directly after the header and so includes its CR LF. Each key can then be
    // found with a leading CR LF, which keeps "No" from matching inside "seqNo=".
    const std::string body =
        text.substr(pos, bodyEnd == std::string::npos ? std::string::npos : bodyEnd - pos);
    const size_t e = body.find("\r\n" + key + "=");
    if (e == std::string::npos) {
      text.insert(pos, line);
    } else {
      // Starting at e + 2 skips the CR LF in front of the key, so the search finds the end of this
      // line. The old line is cut with its leading CR LF, which the new line brings again.
      size_t end = body.find("\r\n", e + 2);
      if (end == std::string::npos) end = body.size();
      text.erase(pos + e, end - e);
      text.insert(pos + e, line);
    }
  }
  // Fills up to the next multiple of 4096: 5000 characters get 3192 spaces and become 8192, while
  // exactly 4096 get none.
  if (text.size() % 4096 != 0) text.append(4096 - text.size() % 4096, ' ');
  // Stored untrimmed: the memo store would otherwise drop the padding.
  if (auto* memo = dynamic_cast<Memo*>(&recObj->fldRef("PREFERENCES"))) {
    memo->setFromStr(text.c_str(), 0);
  } else {
    recObj->fldRef("PREFERENCES").setFromStr(text.c_str());
  }
  const int r = updateRecord();
  unlockEx(0);
  return r == 1;
}

const char* UserFileObj::getUserProfileStrST(const std::string& section, const std::string& key) {
  VR_TRACE("UserFileObj::getUserProfileStrST");
  if (recObj == nullptr) return nullptr;
  const std::string text = trimRight(recObj->fldRef("PREFERENCES").cvtToStr());
  const std::string header = "[" + section + "]";
  const size_t h = text.find(header);
  if (h == std::string::npos) return nullptr;
  // Unlike in the write, the body begins after the header's CR LF, so the first key sits at
  // position 0 and later ones follow a '\n'.
  const size_t start = h + header.size() + 2;  // past the header's CR LF
  if (start > text.size()) return nullptr;
  const size_t bodyEnd = text.find('[', start);
  const std::string body =
      text.substr(start, bodyEnd == std::string::npos ? std::string::npos : bodyEnd - start);
  const size_t k = body.find(key + "=");
  if (k == std::string::npos || (k != 0 && body[k - 1] != '\n')) return nullptr;
  const size_t v = k + key.size() + 1;
  const size_t cr = body.find('\r', v);
  // Kept in a member because the returned pointer must outlive this call; the next successful
  // lookup overwrites it.
  profileValue_ = body.substr(v, cr == std::string::npos ? std::string::npos : cr - v);
  return profileValue_.c_str();
}

bool UserFileObj::getUserProfileStr(const std::string& section, const std::string& key, char* buf,
                                    int length) {
  VR_TRACE("UserFileObj::getUserProfileStr");
  const char* v = getUserProfileStrST(section, key);
  if (v == nullptr) return false;
  // A negative length counts as 0 and leaves just the terminator. With length 3 the value "12|7|"
  // arrives as "12|". When the key is missing, buf is not touched.
  const size_t n = std::min(std::strlen(v), static_cast<size_t>(std::max(0, length)));
  std::memcpy(buf, v, n);
  buf[n] = '\0';
  return true;
}

bool UserFileObj::getIntegrationStr(const std::string& product, const std::string& key, char* buf,
                                    int length) {
  VR_TRACE("UserFileObj::getIntegrationStr");
  if (recObj == nullptr) return false;
  const std::string text = recObj->fldRef("INTEGRATION_PREFS").cvtToStr();
  const std::string header = "[" + product + ":" + key + "]";
  const size_t h = text.find(header);
  if (h == std::string::npos) return false;
  // Copying starts right behind the ']', so a line break after the header becomes part of the
  // result.
  size_t i = h + header.size();
  int n = 0;
  while (i < text.size() && text[i] != '[' && n < length) buf[n++] = text[i++];
  buf[n] = '\0';
  return true;
}

// Works on the record of the signed-in user, which becomes the current one. When both switches are
// set, add wins. An unknown user or a list that needs no change counts as success and writes
// nothing.
int UserFileObj::updateTimerTaskList(int32_t n, bool remove, bool add) {
  VR_TRACE("UserFileObj::updateTimerTaskList");
  const std::string num = std::to_string(n);
  const std::string& user = appState().currentUserId;
  if (add) {
    if (searchUser(user) != 1) return 1;
    const char* current = getUserProfileStrST(kTimerSection, kTimerKey);
    if (current == nullptr) return writeUserProfileStr(kTimerSection, kTimerKey, num + "|") ? 1 : 0;
    const std::string list = current;
    // The bars on both sides keep 5 from matching in "15|". The first entry has no bar in front
    // and needs its own test.
    const bool inside = list.find("|" + num + "|") != std::string::npos;
    const bool first = list.substr(0, list.find('|')) == num;
    if (inside || first) return 1;
    // New numbers go in front: adding 5 to "12|7|" stores "5|12|7|".
    return writeUserProfileStr(kTimerSection, kTimerKey, num + "|" + list) ? 1 : 0;
  }
  if (!remove) return 1;
  if (searchUser(user) != 1) return 1;
  const char* current = getUserProfileStrST(kTimerSection, kTimerKey);
  if (current == nullptr) return 1;
  const std::string list = current;
  std::string kept;
  bool removed = false;
  size_t at = 0;
  while (at < list.size()) {
    const size_t bar = list.find('|', at);
    const bool hasBar = bar != std::string::npos;
    const std::string entry = list.substr(at, hasBar ? bar - at : std::string::npos);
    // Only entries closed by a bar are removed, every one that matches: taking 5 from "12|5|7|5|"
    // leaves "12|7|". A last piece without a bar is kept as it is.
    if (hasBar && entry == num) {
      removed = true;
    } else {
      kept += hasBar ? list.substr(at, bar - at + 1) : list.substr(at);
    }
    at = hasBar ? bar + 1 : list.size();
  }
  if (!removed) return 1;
  return writeUserProfileStr(kTimerSection, kTimerKey, kept) ? 1 : 0;
}

bool UserFileObj::isActiveUser() {
  // Reads the current record and does not test recObj, so the caller must have made sure of a
  // record and positioned it.
  return std::string(recObj->fldRef("INACTIVE_USER_SW").cvtToStr()) != "Y" &&
         std::string(recObj->fldRef("LOGIN_USER_SW").cvtToStr()) == "Y";
}

// Leaves the current record wherever the last step or search ended; only the index selection is
// restored. An unknown name gives an empty string.
std::string UserFileObj::expandGroup(const std::string& name, bool activeOnly) {
  VR_TRACE("UserFileObj::expandGroup");
  if (recObj == nullptr) return std::string();
  const int previous = setIndex(1);
  std::string result;
  if (strcasecmp(name.c_str(), "ALL") == 0) {
    VRString ids;
    for (int r = stepRecord(CT_FIRST); r != 0; r = stepRecord(CT_NEXT)) {
      // Group records share the file with users and are left out of "ALL".
      if (std::string(recObj->fldRef("GROUP_SW").cvtToStr()) == "Y") continue;
      if (activeOnly && !isActiveUser()) continue;
      if (!ids.empty()) ids += '|';
      ids += recObj->fldRef("USER_ID").cvtToStr();
    }
    result = ids;
  } else if (searchUser(name) == 1) {
    if (std::string(recObj->fldRef("GROUP_SW").cvtToStr()) != "Y") {
      result = name;
    } else {
      VRString list(recObj->fldRef("USER_ID_LIST").cvtToStr());
      // One pass can leave a new pair behind, as when "||||" shrinks to "||", so it repeats until
      // nothing is replaced.
      while (list.findReplace("||", "|", true) > 0) {
      }
      if (activeOnly) {
        std::string kept;
        size_t at = 0;
        while (at < list.size()) {
          size_t bar = list.find('|', at);
          if (bar == std::string::npos) bar = list.size();
          const std::string member = list.substr(at, bar - at);
          // This search replaces the group's record with the member's, which is harmless because
          // the member list was copied beforehand. Members no longer in the file drop out here.
          if (!member.empty() && searchUser(member) == 1 && isActiveUser()) {
            if (!kept.empty()) kept += '|';
            kept += member;
          }
          at = bar + 1;
        }
        result = kept;
      } else {
        result = list;
      }
      // A stored list may end in a bar: "A|B|" is returned as "A|B".
      if (!result.empty() && result.back() == '|') result.pop_back();
    }
  }
  setIndex(previous);
  return result;
}

std::string UserFileObj::expandTokenStr(const std::string& list, bool activeOnly) {
  VR_TRACE("UserFileObj::expandTokenStr");
  VRString result;
  size_t at = 0;
  while (at <= list.size()) {
    size_t bar = list.find('|', at);
    if (bar == std::string::npos) bar = list.size();
    const std::string token = list.substr(at, bar - at);
    // Empty tokens are skipped, so doubled or trailing bars and an empty list add nothing.
    if (!token.empty()) result.unionTokens('|', expandGroup(token, activeOnly));
    at = bar + 1;
  }
  return result;
}

// ---- the version resource on any file -------------------------------------------------

bool userSignatureCheck(CtFileObj& file, std::string* message) {
  VR_TRACE("userSignatureCheck");
  if (!file.isOpen() || file.readResRec(kUserVersionRes, kUserVersionResNo) != 1) {
    if (message != nullptr) *message = kNoResource;
    return false;
  }
  int len = 0;
  const uint8_t* data = file.getResBuffer(&len);
  // The length test comes before the reads at offsets 6 and 12, so a short resource counts as a
  // mismatch and is never read past its end.
  const bool match = data != nullptr && len >= kMinData &&
                     std::memcmp(data + kOfsId, kUserVersionId, kIdLen) == 0 &&
                     loadI32(data + kOfsBuild) == kUserBuildWord;
  if (!match && message != nullptr) *message = kMismatch;
  return match;
}

std::string userVersionId(CtFileObj& file) {
  VR_TRACE("userVersionId");
  if (!file.isOpen() || file.readResRec(kUserVersionRes, kUserVersionResNo) != 1) return std::string();
  int len = 0;
  const uint8_t* data = file.getResBuffer(&len);
  if (data == nullptr || len < kMinData || loadI32(data + kOfsBuild) != kUserBuildWord) return std::string();
  const char* id = reinterpret_cast<const char*>(data + kOfsId);
  // The six characters have no terminator in the resource, so the length is capped at 6; a shorter
  // id ends at its first zero byte.
  return std::string(id, strnlen(id, kIdLen));
}

}  // namespace vr
