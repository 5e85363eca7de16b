#include "sysconfig/vruser.h"

#include <cstring>
#include <vector>

#include "core/vrtrace.h"
#include "data/vrfldobj.h"

namespace vr {

namespace {

// Resource data offsets.
constexpr int kOfsId = 6;
constexpr int kIdLen = 6;
constexpr int kOfsBuild = 12;
constexpr int kMinData = kOfsBuild + 4;

constexpr const char* kNoResource = "User file not found.  Access Denied.";
constexpr const char* kMismatch =
    "The versions of the user file and program do not match.  A data conversion may need to be run.";

void addField(FileDefObj& def, const char* name, int32_t type, int32_t length, int32_t flags = 0) {
  FldDefObj f;
  f.name = name;
  f.type = type;
  f.length = length;
  f.flags = flags;
  def.addNewField(f, -1, 0);
}

}  // namespace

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

void UserFileDefObj::addFieldsIndexes() {
  VR_TRACE("UserFileDefObj::addFieldsIndexes");
  // Length 0: the type's own length; memo fields live in the variable part.
  addField(*this, "USER_ID", FT_USER, 0);
  addField(*this, "USER_INIT", FT_ALPHA, 4);
  addField(*this, "USER_NAME", FT_ALPHA, 31);
  addField(*this, "PASSWORD", FT_ALPHA, 21, FLD_SCRAMBLED);
  addField(*this, "VERIF_ID", FT_ALPHA, 5);
  for (int i = 1; i <= 5; ++i) addField(*this, ("ACCESS" + std::to_string(i)).c_str(), FT_ALPHA, 9);
  addField(*this, "USE_TIMEKEEPERS", FT_BOOLEAN, 1);
  for (int i = 1; i <= 20; ++i) addField(*this, ("TIMEKEEPER" + std::to_string(i)).c_str(), FT_SHORT, 2);
  addField(*this, "MSG_COUNT", FT_SHORT, 2);
  addField(*this, "GROUP_SW", FT_BOOLEAN, 1);
  addField(*this, "LOGIN_USER_SW", FT_BOOLEAN, 1);
  addField(*this, "OUTLOOK_SW", FT_BOOLEAN, 1);
  addField(*this, "GROUPWISE_SW", FT_BOOLEAN, 1);
  addField(*this, "TXT_COLOR", FT_LONG, 0);
  addField(*this, "BK_COLOR", FT_LONG, 0);
  addField(*this, "REMOTE_USER_ID", FT_ALPHA, 9);
  addField(*this, "REMOTE_DATE", FT_LONG, 0);
  addField(*this, "REMOTE_TIME", FT_LONG, 0);
  addField(*this, "REMOTE_TYPE", FT_LONG, 0);
  addField(*this, "EMAIL_ADDRESS", FT_EMAIL, 101);
  addField(*this, "VAVIVERE_SW", FT_BOOLEAN, 0);
  addField(*this, "INACTIVE_USER_SW", FT_BOOLEAN, 0);
  addField(*this, "ALPHA_1", FT_ALPHA, 36);
  addField(*this, "ALPHA_2", FT_ALPHA, 36);
  addField(*this, "ALPHA_3", FT_ALPHA, 36);
  addField(*this, "LONGINT_1", FT_LONG, 0);
  addField(*this, "LONGINT_2", FT_LONG, 0);
  addField(*this, "LONGINT_3", FT_LONG, 0);
  addField(*this, "BOOLEAN_1", FT_BOOLEAN, 0);
  addField(*this, "BOOLEAN_2", FT_BOOLEAN, 0);
  addField(*this, "BOOLEAN_3", FT_BOOLEAN, 0);
  addField(*this, "PREFERENCES", FT_MEMO, 0);
  addField(*this, "REGISTRY", FT_MEMO, 0);
  addField(*this, "USER_ID_LIST", FT_MEMO, 0);
  addField(*this, "INTEGRATION_PREFS", FT_MEMO, 0);
  addField(*this, "MEMO_2", FT_MEMO, 0);
  addField(*this, "MEMO_3", FT_MEMO, 0);
  addNewIndex(0, "");
  addNewIndexSegment("USER_ID", 0, 0);
}

// ---- UserRecObj -----------------------------------------------------------------

void UserRecObj::initializeRecord() {
  VR_TRACE("UserRecObj::initializeRecord");
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  storeI32(buffer() + fileDef->getFldOffset("TXT_COLOR"), 0);
  storeI32(buffer() + fileDef->getFldOffset("BK_COLOR"), 0xFFFFFF);
}

// ---- UserFileObj ------------------------------------------------------------------

UserFileObj::UserFileObj(int openFlags, const char* folder) {
  VR_TRACE("UserFileObj::UserFileObj");
  const bool inFolder = folder != nullptr && folder[0] != '\0';
  fileDef = inFolder ? &userFileDefInFolder() : &userFileDef();
  const std::string name = inFolder ? std::string(folder) + kUserFileName : std::string(kUserFileName);
  opened_ = openFile(name.c_str(), openFlags | kUserOpenFlag);
  const bool defOnly = (openFlags & CTF_DEF_ONLY) != 0;
  const bool quietFailed = (openFlags & CTF_QUIET) != 0 && !opened_;
  // Every user file's record is built over the first shared definition.
  if (!defOnly && !quietFailed) recObj = new UserRecObj(&userFileDef());
}

UserFileObj::~UserFileObj() {
  VR_TRACE("UserFileObj::~UserFileObj");
  delete recObj;
  recObj = nullptr;
  if ((openFlags & CTF_DEF_ONLY) == 0 && isOpen()) flush();
}

bool UserFileObj::signatureCheck(std::string* message) { return userSignatureCheck(*this, message); }

bool UserFileObj::setSignatureCheck() {
  VR_TRACE("UserFileObj::setSignatureCheck");
  std::vector<uint8_t> data;
  if (readResRec(kUserVersionRes, kUserVersionResNo) == 1) {
    if (lockRereadResRec() != 1) return false;
    int len = 0;
    const uint8_t* p = getResBuffer(&len);
    if (p != nullptr && len > 0) data.assign(p, p + len);
  }
  // A short or missing resource grows to hold the id and the build word.
  if (data.size() < static_cast<size_t>(kMinData)) data.resize(kMinData, 0);
  std::memcpy(data.data() + kOfsId, kUserVersionId, kIdLen);
  storeI32(data.data() + kOfsBuild, kUserBuildWord);
  setResBufferSize(static_cast<int>(data.size()));
  int len = 0;
  std::memcpy(getResBuffer(&len), data.data(), data.size());
  return updateResRec(kUserVersionRes, kUserVersionResNo) == 1;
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
  const bool match = data != nullptr && len >= kMinData && std::memcmp(data + kOfsId, kUserVersionId, kIdLen) == 0 &&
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
  return std::string(id, strnlen(id, kIdLen));
}

}  // namespace vr
