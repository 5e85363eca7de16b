/*
 * Lays out the settings database, gives typed access to its records and opens the file. One shared
 * definition describes the fields and the index; each file object takes it and passes it to the
 * record object it creates. Field values travel as text in both directions. The typed reads check
 * VAL_TYPE first and parse VALUE only when the code fits, so the type has to be stored along with
 * the value.
 */
#include "sysconfig/vrconfigdb.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/vrtrace.h"
#include "data/vrfldobj.h"

namespace vr {

namespace {


// The name as the 32-byte fields hold it: trailing blanks removed, at most
// 31 characters.
std::string fieldName(const std::string& v) {
  // The cut comes before the trimming, so a blank that the cut leaves at the end goes too: a
  // 40-character name with a single blank as its 31st character is kept as 30 characters.
  std::string s = v.substr(0, static_cast<size_t>(kConfigNameMax));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

ReziExFileDefObj& reziExFileDef() {
  static ReziExFileDefObj def;
  return def;
}

ReziExFileDefObj::ReziExFileDefObj() {
  setDescription("Configuration");
}

void ReziExFileDefObj::addFieldsIndexes() {
  VR_TRACE("ReziExFileDefObj::addFieldsIndexes");
  addField("SCOPE", "Scope", FT_SHORT, 0);
  addField("FOLDER", "Folder", FT_ALPHA, 32);
  addField("NAME", "Name", FT_ALPHA, 32);
  addField("OFFLINE", "Offline", FT_BOOLEAN, 0);
  addField("VAL_TYPE", "Value Type", FT_SHORT, 0);
  addField("VALUE", "Value", FT_MEMO, 0);
  addField("PATH", "Path", FT_MEMO, 0);
  // The segment calls name no index, so they must directly follow the index they belong to; their
  // order is the sort order.
  addNewIndex(1, nullptr);
  addNewIndexSegment("SCOPE", 0, 0);
  addNewIndexSegment("FOLDER", 0, 0);
  addNewIndexSegment("NAME", 0, 0);
}

// ---- ReziExRecObj -----------------------------------------------------------

int16_t ReziExRecObj::scope() {
  // atoi yields 0 for a text without digits, and a stored -1 (untyped) comes back as -1.
  return static_cast<int16_t>(std::atoi(fldRef("SCOPE").cvtToStr()));
}
int16_t ReziExRecObj::valType() {
  return static_cast<int16_t>(std::atoi(fldRef("VAL_TYPE").cvtToStr()));
}
std::string ReziExRecObj::folder() {
  return fldRef("FOLDER").cvtToStr();
}
std::string ReziExRecObj::name() {
  return fldRef("NAME").cvtToStr();
}
std::string ReziExRecObj::value() {
  return fldRef("VALUE").cvtToStr();
}
std::string ReziExRecObj::path() {
  return fldRef("PATH").cvtToStr();
}
void ReziExRecObj::putScope(int16_t v) {
  fldRef("SCOPE").setFromStr(std::to_string(v).c_str());
}
void ReziExRecObj::putValType(int16_t v) {
  fldRef("VAL_TYPE").setFromStr(std::to_string(v).c_str());
}
void ReziExRecObj::putFolder(const std::string& v) {
  fldRef("FOLDER").setFromStr(fieldName(v).c_str());
}
void ReziExRecObj::putName(const std::string& v) {
  fldRef("NAME").setFromStr(fieldName(v).c_str());
}
void ReziExRecObj::putOffline(bool v) {
  fldRef("OFFLINE").setFromStr(v ? "1" : "0");
}
void ReziExRecObj::putValue(const std::string& v) {
  // Unlike the folder and the name, the value is not cut or trimmed, but as a C string it ends at
  // its first zero byte.
  fldRef("VALUE").setFromStr(v.c_str());
}
void ReziExRecObj::putPath(const std::string& v) {
  fldRef("PATH").setFromStr(v.c_str());
}

int ReziExRecObj::getVal(std::string& out) {
  VR_TRACE("ReziExRecObj::getVal<CString>");
  const int t = valType();
  if (t != RZ_STRING && t != RZ_FOLDER) return 0;
  out = value();
  return 1;
}

int ReziExRecObj::getVal(bool& out) {
  VR_TRACE("ReziExRecObj::getVal<bool>");
  if (valType() != RZ_BOOL) return 0;
  const std::string v = value();
  // Text other than these two digits counts as no boolean, and the output keeps its old value.
  if (v == "1")
    out = true;
  else if (v == "0")
    out = false;
  else
    return 0;
  return 1;
}

int ReziExRecObj::getVal(int32_t& out) {
  VR_TRACE("ReziExRecObj::getVal<int>");
  if (valType() != RZ_INT) return 0;
  // Parsing stops at the first character that is no digit; a value without digits gives 0 and
  // still reports success.
  out = static_cast<int32_t>(std::strtol(value().c_str(), nullptr, 10));
  return 1;
}

int ReziExRecObj::getVal(uint32_t& out) {
  VR_TRACE("ReziExRecObj::getVal<DWORD>");
  if (valType() != RZ_DWORD) return 0;
  // Written with "%lu": read unsigned, so values above 2^31 come back whole
  // (a signed reading would clamp them).
  out = static_cast<uint32_t>(std::strtoull(value().c_str(), nullptr, 10));
  return 1;
}

int ReziExRecObj::getVal(char& out) {
  VR_TRACE("ReziExRecObj::getVal<char>");
  if (valType() != RZ_CHAR) return 0;
  const std::string v = value();
  // An empty value is a valid character: a zero character printed with "%c" reads back as empty
  // text.
  out = v.empty() ? '\0' : v[0];
  return 1;
}

int ReziExRecObj::getVal(int16_t& out) {
  VR_TRACE("ReziExRecObj::getVal<short>");
  if (valType() != RZ_SHORT) return 0;
  out = static_cast<int16_t>(std::strtol(value().c_str(), nullptr, 10));
  return 1;
}

// ---- ReziExFileObj ----------------------------------------------------------

ReziExFileObj::ReziExFileObj(int openFlags) {
  VR_TRACE("ReziExFileObj::ReziExFileObj");
  fileDef = &reziExFileDef();
  opened_ = openFile(kConfigFileName, openFlags);
  // After a failed quiet open there is no record object, so the caller must test opened() before
  // using rec().
  if (opened_ || (openFlags & CTF_QUIET) == 0) recObj = new ReziExRecObj(fileDef);
}

ReziExFileObj::~ReziExFileObj() {
  VR_TRACE("ReziExFileObj::~ReziExFileObj");
  delete recObj;
  // Cleared because the base class destructor runs after this one and must not find a freed
  // pointer.
  recObj = nullptr;
}

}  // namespace vr
