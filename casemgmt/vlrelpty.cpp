/*
 * Stores related parties and mirrors each one's categories as separate link records. An add writes
 * the party first and its links after; an update or a delete works on the links first. The link
 * methods take RP_Key and RP_Cat from the current record, so that record must be the one being
 * changed. Category names are checked in field validation, while the link code merely splits them
 * at "|".
 */
#include "casemgmt/vlrelpty.h"

#include <cstring>
#include <vector>

#include "core/vrcatlist.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrcttrans.h"
#include "data/vrmemo.h"
#include "data/vrrectext.h"

namespace vr {

namespace {

// The category-name rules of related parties: the parser's defaults (names
// of letters, digits and "_", ";" or "|" between them, at most 20
// characters and 8 names) with its item names.
class RelPtyCatParser : public RPCatnameParser {
 public:
  std::string getItemName(bool plural) const override {
    return plural ? "Related Party Categories" : "Related Party Category";
  }
};

// The names of a "|"-separated list, empty ones left out.
std::vector<std::string> barNames(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  // The bound includes size() so that a trailing bar ends cleanly: "Court||Judge|" gives "Court",
  // an empty token at 6, "Judge" from 7, and an empty token at 13, where the loop breaks.
  while (from <= s.size()) {
    const size_t bar = s.find('|', from);
    const std::string token = s.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    if (!token.empty()) out.push_back(token);
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  return out;
}

}  // namespace

int VLRelPtyRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                                BaseFldObj* fld) {
  VR_TRACE("VLRelPtyRecObj::validateFld");
  const int base = CtRecObj::validateFld(name, value, message, result, fld);
  // A refusal by the base class stands as it is; the category rules are an extra check for RP_Cat
  // alone.
  if (base != 1 || name == nullptr || std::strcmp(name, "RP_Cat") != 0) return base;
  RelPtyCatParser parser;
  std::string parserMessage;
  if (parser.validateEditString(value != nullptr ? value : "", parserMessage)) return 1;
  if (result != nullptr) *result = 4;
  if (message != nullptr) *message = fld != nullptr ? fldValMsg(4, 14, nullptr, nullptr) : parserMessage;
  return 0;
}

VLRelPtyFileObj::VLRelPtyFileObj(int openFlags) : VLFileObj(0, 6, openFlags | VLF_OWN_RECORD) {
  VR_TRACE("VLRelPtyFileObj::VLRelPtyFileObj");
  // Each early return leaves linkFile_ null, which is why the link methods test it before use.
  if (fileDef == nullptr) return;
  if ((openFlags & CTF_QUIET) != 0 && !opened()) return;
  if ((openFlags & CTF_DEF_ONLY) != 0) return;
  if (opened() && RPCatList().empty()) {
    CtTransProc transaction;
    RPCatList(kVLDefaultRPCategories);
    transaction.commit();
  }
  linkFile_ = new VLRPLinkFileObj(0);
  ownRec = new VLRelPtyRecObj(fileDef, this);
  recObj = ownRec;
}

VLRelPtyFileObj::~VLRelPtyFileObj() {
  delete linkFile_;
  linkFile_ = nullptr;
}

int VLRelPtyFileObj::addRecordPF() {
  VR_TRACE("VLRelPtyFileObj::addRecordPF");
  const int result = VLFileObj::addRecordPF();
  // A party that was not added, for example a duplicate key, gets no links.
  if (result == 1) addRPLinkRecs();
  return result;
}

int VLRelPtyFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

int VLRelPtyFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("VLRelPtyFileObj::updateRecord");
  auto* cats = recObj != nullptr ? dynamic_cast<MemoObj*>(recObj->fldPtr("RP_Cat")) : nullptr;
  if (cats != nullptr && cats->ownsText()) {
    // The delete must come first: it removes every link it can lock under this RP_Key, so run
    // second it would take the new ones too.
    deleteRPLinkRecs();
    addRPLinkRecs();
  }
  return VLFileObj::updateRecord(rec);
}

int VLRelPtyFileObj::deleteRecord() {
  // Done while the current record still supplies the RP_Key that finds the links.
  deleteRPLinkRecs();
  return VLFileObj::deleteRecord();
}

int VLRelPtyFileObj::searchRelPty(const char* key) {
  if (recObj == nullptr) return 0;
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj + (key != nullptr ? key : "");
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

int VLRelPtyFileObj::searchMain(const char* textIn) {
  // The related-party value's own text form (its normalisation).
  if (recObj == nullptr) return 0;
  // The text is normalised in a clone, so a search does not change RP_Key in the current record.
  std::unique_ptr<BaseFldObj> value(recObj->fldRef("RP_Key").clone());
  value->setFromStr(textIn != nullptr ? textIn : "");
  const std::string key = value->cvtToStr();
  return searchRelPty(key.c_str());
}

void VLRelPtyFileObj::addRPLinkRecs() {
  VR_TRACE("VLRelPtyFileObj::addRPLinkRecs");
  if (linkFile_ == nullptr || !linkFile_->opened || linkFile_->record() == nullptr || recObj == nullptr) return;
  const std::string key = fieldText(recObj, "RP_Key");
  for (const std::string& name : barNames(fieldText(recObj, "RP_Cat"))) {
    CtRecObj* link = linkFile_->record();
    // One record buffer serves all the names, so it is cleared before each to carry nothing over
    // from the last link.
    link->initializeRecord();
    link->fldRef("RP_Cat").setFromStr(name.c_str());
    link->fldRef("RP_Key").setFromStr(key.c_str());
    if (linkFile_->addRecordPF() != 1) linkFile_->fileError(1340, 0, "Duplicate Key");
  }
}

void VLRelPtyFileObj::deleteRPLinkRecs() {
  VR_TRACE("VLRelPtyFileObj::deleteRPLinkRecs");
  if (linkFile_ == nullptr || !linkFile_->opened || linkFile_->record() == nullptr || recObj == nullptr) return;
  linkFile_->record()->initializeRecord();
  linkFile_->changeSet(0);
  linkFile_->setIndex(2);
  BuildKeyObject& key = linkFile_->key();
  key.reset();
  key + fieldText(recObj, "RP_Key").c_str();
  // The key bytes are copied out, so the walk keeps its prefix even if the file's key object is
  // rebuilt meanwhile. They hold RP_Key only, which matches the party's links whatever their
  // category.
  const std::vector<uint8_t> prefix(key.key(), key.key() + key.keyLength());
  for (int r = linkFile_->stepSet(prefix.data(), static_cast<int>(prefix.size()), CT_FIRST); r == 1;
       r = linkFile_->stepSet(prefix.data(), static_cast<int>(prefix.size()), CT_NEXT)) {
    int status = 0;
    // A link locked elsewhere is passed over and the walk goes on with the next one.
    if (linkFile_->lockRecord(LOCKF_NO_WAIT, &status, 0) == 1) {
      linkFile_->deleteRecord();
      linkFile_->unlockRecord(0);
    }
  }
  linkFile_->setIndex(1);
}

}  // namespace vr
