/*
 * Keeps the cross-reference in step with the source files: for each e-mail field of a changed
 * record it adds, updates or deletes one entry per key field, plus one under the address itself.
 * The add, update and delete calls first fill in a blank list of e-mail fields and then share
 * updateEmailAddressFile, which finds existing entries through the reference index. The source
 * file must already stand on the changed record. The calls also write to the caller's request,
 * which matters when it is used again.
 */
#include "sysconfig/vremxref.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"

namespace vr {

bool rebuildEmailXRef = false;
EmailXRefFileObj* convEmailXRefFile = nullptr;
int32_t emailXRefSeqNo = kFirstEmailXRefSeqNo;

namespace {

// Null until setRetireFileHook is called; until then deleteFiles reports failure for any file that
// is present.
RetireFileHook retireHook = nullptr;

constexpr uint32_t kXRefFlag = 0x2;
// Position, counted from 1, of "Reference_Index" among the addIndex calls in addFieldsIndexes.
// Adding an index ahead of it or reordering them would send the searches to the wrong index.
constexpr int kRefIndex = 6;
// Limits how many entries with the same reference key one lookup in updateEmailAddressFile reads.
constexpr int kMaxExamined = 10;
// One less than the 51 declared for Key and Client_RP_Key, as kMaxAddress is one less than the 101
// of Email_Address, which leaves room for the terminating zero.
constexpr size_t kMaxKey = 50;
constexpr size_t kMaxAddress = 100;


void addIndex(FileDefObj& def, const char* name, const char* label,
              std::initializer_list<std::pair<const char*, int>> segments) {
  IndexDefObj idx;
  idx.flags = 3;
  idx.name = name;
  idx.description = label;
  // The index has to be added before its segments, because addNewIndexSegment is not told which
  // index it extends.
  def.addNewIndex(idx);
  for (const auto& [field, len] : segments) def.addNewIndexSegment(field, len, 0);
}

// The tokens of a '|' list. Empty tokens count: "a||b" holds three (the
// middle one empty, which names the "Name" field in its reversed form), "a|"
// two; only the empty list holds none.
std::vector<std::string> tokens(const std::string& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t at = 0;
  for (;;) {
    const size_t bar = list.find('|', at);
    if (bar == std::string::npos) {
      out.push_back(list.substr(at));
      return out;
    }
    out.push_back(list.substr(at, bar - at));
    // For "a|" this becomes 2, the length of the list; substr accepts that position and yields the
    // empty last token.
    at = bar + 1;
  }
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, so bytes above 127 must pass through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Empty text counts as blank, and so does text made only of spaces; a tab does not.
bool isBlank(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos;
}

bool sameNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string fld(CtRecObj& rec, const char* name) {
  return rec.fldRef(name).cvtToStr();
}

}  // namespace

void setRetireFileHook(RetireFileHook hook) {
  retireHook = hook;
}

// ---- layout -------------------------------------------------------------------

EmailXRefFileDefObj& emailXRefFileDef() {
  static EmailXRefFileDefObj def;
  return def;
}

// A second instance of the same layout, so that a file opened in a given folder does not share its
// definition object with the one opened without a folder. Files opened in different folders do
// share this one.
EmailXRefFileDefObj& emailXRefFileDefInFolder() {
  static EmailXRefFileDefObj def;
  return def;
}

EmailXRefFileDefObj::EmailXRefFileDefObj() {
  setDescription("Email Cross Ref.");
}

void EmailXRefFileDefObj::addFieldsIndexes() {
  VR_TRACE("EmailXRefFileDefObj::addFieldsIndexes");
  addField("Key", "Key", FT_ALPHA, 51, kXRefFlag);
  addField("Key_FN", "Key Field Name", FT_ALPHA, 20, kXRefFlag);
  addField("Email_Address", "E-mail Address", FT_ALPHA, 101, kXRefFlag);
  addField("Email_Address_FN", "E-mail Address Field Name", FT_ALPHA, 20, kXRefFlag);
  addField("AOP_Name", "AOP", FT_ALPHA, 9, kXRefFlag);
  addField("AOP_File_Name", "AOP File", FT_ALPHA, 9, kXRefFlag);
  addField("Ref_Seq_No", "Ref SeqNo", FT_LONG, 0, kXRefFlag);
  addField("Last_Used", "Last Used", FT_LONG, 0, kXRefFlag);
  addField("AddressBook", "In Address Book", FT_CHARACTER, 0, kXRefFlag);
  addField("Secure_Client", "Secure Client", FT_BOOLEAN, 0, kXRefFlag);
  addField("Client_RP_Key", "Client/RP Key", FT_ALPHA, 51, kXRefFlag);
  addIndex(*this, "Key_Index", "Key Order - stepEmailKey", {{"Key", 51}});
  addIndex(*this, "Email_Address_Index", "E-mail Address Order - stepEmailAddress", {{"Email_Address", 51}});
  addIndex(*this, "Email_Address_Book_Index", "E-mail Address Book Order",
           {{"Email_Address", 51}, {"AddressBook", 0}});
  addIndex(*this, "ADDRESS_BOOK_INDEX", "ADDRESS BOOL ORDER",
           {{"AddressBook", 0}, {"Key", 51}, {"Email_Address", 51}});
  addIndex(*this, "RESOLVER_INDEX", "RESOLVER ORDER - Address Resolution",
           {{"AddressBook", 0}, {"AOP_Name", 0}, {"AOP_File_Name", 0}, {"Key", 51}, {"Email_Address", 51}});
  // The segment order is the order in which updateEmailAddressFile and deleteTempRecords append
  // their key parts; change them together.
  addIndex(
      *this, "Reference_Index", "Reference_Order - addUpdateRecord",
      {{"AOP_Name", 51}, {"AOP_File_Name", 51}, {"Ref_Seq_No", 0}, {"Key_FN", 51}, {"Email_Address_FN", 51}});
}

// ---- record ---------------------------------------------------------------------

void EmailXRefRecObj::initializeRecord() {
  VR_TRACE("EmailXRefRecObj::initializeRecord");
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  for (const char* f : {"Key", "Key_FN", "AOP_Name", "AOP_File_Name"}) fldRef(f).setFromStr("");
  fldRef("Ref_Seq_No").setFromStr("0");
  fldRef("Last_Used").setFromStr("0");
  fldRef("AddressBook").setFromStr("Y");
}

std::string EmailXRefRecObj::filterText(const std::string& text) {
  std::string out;
  // Characters outside the list are dropped, not replaced: "O'Neil, J." becomes "ONeil J.". Code 1
  // passes, so the two-character marker tested in updateEmailAddressFile survives the filter.
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == ' ' || c == '/' || c == '@' || c == '.' || c == '-' || c == 1;
    if (keep) out += ch;
  }
  return out;
}

void EmailXRefRecObj::key(const std::string& text) {
  // Cutting comes first, so characters past the 50th never fill the places of dropped ones: a
  // 60-character text with three commas among its first 50 is stored as 47 characters.
  fldRef("Key").setFromStr(filterText(text.substr(0, kMaxKey)).c_str());
}

std::string EmailXRefRecObj::emailAddress() {
  return filterText(fld(*this, "Email_Address"));
}

void EmailXRefRecObj::emailAddress(const std::string& text) {
  fldRef("Email_Address").setFromStr(text.c_str());
}

// ---- file -------------------------------------------------------------------------

EmailXRefFileObj::EmailXRefFileObj(int openFlags, const char* folder) {
  VR_TRACE("EmailXRefFileObj::EmailXRefFileObj");
  const bool inFolder = folder != nullptr && folder[0] != '\0';
  fileDef = inFolder ? &emailXRefFileDefInFolder() : &emailXRefFileDef();
  // The folder is put in front as it stands, so it must end with its path separator.
  const std::string name =
      inFolder ? std::string(folder) + kEmailXRefFileName : std::string(kEmailXRefFileName);
  opened_ = openFile(name.c_str(), openFlags);
  // Without a record object xrefRec() is null, and the update and delete methods return without
  // doing anything.
  if ((openFlags & CTF_DEF_ONLY) != 0 || ((openFlags & CTF_QUIET) != 0 && !opened_)) return;
  recObj = new EmailXRefRecObj(fileDef);
}

EmailXRefFileObj::~EmailXRefFileObj() {
  VR_TRACE("EmailXRefFileObj::~EmailXRefFileObj");
  delete recObj;
  recObj = nullptr;
}

// A definition without e-mail fields gives an empty list, for which updateEmailAddressFile does
// nothing.
std::string EmailXRefFileObj::getEmailFieldList(const FileDefObj& def) {
  VRString list;
  for (const std::string& name : def.physOrder()) {
    FldDefObj* f = def.searchFldName(name);
    if (f != nullptr && f->type == FT_EMAIL) list.addToken('|', name);
  }
  return list;
}

bool EmailXRefFileObj::getFieldValue(CtFileObj& source, const std::string& fieldName, std::string& value) {
  // Cleared before any test, so a false result always leaves the value empty.
  value.clear();
  // The tests further down look at fieldName, not at this substitute: an empty token gives the
  // reversed name, while an explicit "Name" gives the field as stored.
  const std::string name = fieldName.empty() ? "Name" : fieldName;
  if (source.definition() == nullptr || source.definition()->searchFldName(name) == nullptr) return false;
  if (source.record() == nullptr) return false;
  BaseFldObj* f = source.record()->fldPtr(name.c_str());
  if (f == nullptr) return false;
  value = f->cvtToStr();
  if (sameNoCase(fieldName, "Contact") && value.size() > 1 && value[0] == '*') {
    // "**Smith" becomes "Smith". A text of two or more asterisks and nothing else becomes empty,
    // while a single "*" fails the length test and stays.
    value.erase(0, value.find_first_not_of('*'));
  }
  if (fieldName.empty()) {
    const size_t slash = value.find('/');
    if (slash != std::string::npos && slash + 1 < value.size()) {
      // "Smith/John" becomes "John Smith". The split is at the first slash, and a text with
      // nothing after that slash is left alone.
      value = value.substr(slash + 1) + " " + value.substr(0, slash);
    }
  }
  return true;
}

void EmailXRefFileObj::addRecords(EmailXRefRequest& request, int32_t* counter) {
  VR_TRACE("EmailXRefFileObj::addRecords");
  if (isBlank(request.emailFields) && request.sourceFile != nullptr &&
      request.sourceFile->definition() != nullptr) {
    // The list is stored in the request itself, so a request used again for another source file
    // needs emailFields blanked first, or the old names are kept.
    request.emailFields = getEmailFieldList(*request.sourceFile->definition());
  }
  updateEmailAddressFile(request, kAdd, counter);
}

void EmailXRefFileObj::updateRecords(EmailXRefRequest& request) {
  VR_TRACE("EmailXRefFileObj::updateRecords");
  if (isBlank(request.emailFields) && request.sourceFile != nullptr &&
      request.sourceFile->definition() != nullptr) {
    request.emailFields = getEmailFieldList(*request.sourceFile->definition());
  }
  updateEmailAddressFile(request, kUpdate, nullptr);
}

void EmailXRefFileObj::deleteRecords(EmailXRefRequest& request) {
  VR_TRACE("EmailXRefFileObj::deleteRecords");
  if (isBlank(request.emailFields) && request.sourceFile != nullptr &&
      request.sourceFile->definition() != nullptr) {
    request.emailFields = getEmailFieldList(*request.sourceFile->definition());
  }
  // Removes the entries marked "N", which the shared routine steps over and never deletes; doing
  // it first also leaves fewer entries to count against that routine's search limit.
  deleteTempRecords(request);
  updateEmailAddressFile(request, kDelete, nullptr);
}

void EmailXRefFileObj::updateEmailAddressFile(EmailXRefRequest& request, int kind, int32_t* counter) {
  VR_TRACE("EmailXRefFileObj::updateEmailAddressFile");
  if (recObj == nullptr || request.sourceFile == nullptr || request.sourceFile->definition() == nullptr)
    return;
  const std::vector<std::string> keyList = tokens(request.keyFields);
  const std::vector<std::string> emailList = tokens(request.emailFields);
  // An empty key list ends the call even though the address field would be added as a key below.
  if (keyList.empty() || emailList.empty()) return;
  CtFileObj& source = *request.sourceFile;
  EmailXRefRecObj& rec = *xrefRec();
  for (const std::string& token : emailList) {
    // Skipped before getFldDef, which would report an error for a name it cannot find.
    if (token.empty()) continue;  // names no field
    const std::string f = upper(token);
    FldDefObj* def = source.definition()->getFldDef(f);  // reports 2005 when absent
    if (def == nullptr || def->type != FT_EMAIL) continue;
    std::string address;
    if (source.record() != nullptr) {
      if (BaseFldObj* a = source.record()->fldPtr(f.c_str())) address = a->cvtToStr();
    }
    std::vector<std::string> keys = keyList;
    // The e-mail field is its own last key, so an entry can also be found by the address: with
    // keys "Name|Contact" each e-mail field takes three rounds.
    keys.push_back(f);
    // Key values already stored for this e-mail field. If Name and Contact both hold "Smith", only
    // the first gets an entry; the list starts anew for the next e-mail field.
    std::vector<std::string> seen;
    for (const std::string& keyToken : keys) {
      const std::string k = upper(keyToken);
      std::string value;
      if (!getFieldValue(source, k, value)) continue;
      if (kind == kAdd && value.empty()) continue;
      bool write = true;
      // An update with a blank key value or a blank address writes nothing, and an entry found for
      // it is deleted at the end of the round.
      if (isBlank(value) && kind == kUpdate) write = false;
      if (isBlank(address)) write = false;
      for (const std::string& s : seen) {
        if (sameNoCase(s, value)) write = false;
      }
      const std::string twoOnes("\x01\x01");
      // When address and key both consist of exactly two code 1 characters, no entry is written
      // under EMAIL_ADDRESS itself; other key fields are not affected.
      if (address == twoOnes && value == twoOnes && k == "EMAIL_ADDRESS") write = false;
      const int32_t seq = source.record() != nullptr ? source.record()->seqNo() : 0;
      bool found = false;
      bool changed = false;
      if (kind == kUpdate || kind == kDelete) {
        setIndex(kRefIndex);
        changeSet(0);
        clearRecord();
        keyObj.reset();
        // The + calls append to keyObj in place, so their results are not used. The order must
        // match the segments of the reference index.
        keyObj + request.aopName.c_str() + request.aopFileName.c_str() + seq + k.c_str() + f.c_str();
        // The search may stop at a later key than the one asked for, so all five key fields are
        // compared before an entry is accepted.
        int r = searchRecord(SRCH_GE);
        for (int examined = 0; r == 1 && examined < kMaxExamined; ++examined) {
          const bool match = sameNoCase(fld(rec, "AOP_Name"), request.aopName) &&
                             sameNoCase(fld(rec, "AOP_File_Name"), request.aopFileName) &&
                             sameNoCase(fld(rec, "Key_FN"), k) &&
                             sameNoCase(fld(rec, "Email_Address_FN"), f) &&
                             std::atol(fld(rec, "Ref_Seq_No").c_str()) == seq;
          if (!match) break;
          // Only entries marked "Y" are updated or deleted here; others with the same reference
          // key are stepped over until the limit is reached.
          if (fld(rec, "AddressBook") == "Y") {
            found = true;
            break;
          }
          r = stepRecord(CT_NEXT);
        }
      }
      if (found) {
        // Compared now, because the assignments below overwrite the fields of the entry just read.
        // request.secure should be 0 or 1, since any other value counts as a change.
        changed = rec.emailAddress() != address || fld(rec, "Key") != value ||
                  (fld(rec, "Secure_Client") == "Y" ? 1 : 0) != request.secure ||
                  request.clientRpKey != fld(rec, "Client_RP_Key");
      }
      if (write) {
        if (address.size() > kMaxAddress) address.resize(kMaxAddress);
        // Shortens the caller's own request, not a copy.
        if (request.clientRpKey.size() > kMaxKey) request.clientRpKey.resize(kMaxKey);
        // When nothing was found, the buffer may still hold another entry read by the search. This
        // block, together with Last_Used below, assigns every field of the layout, so nothing of
        // it is carried over.
        rec.emailAddress(address);
        rec.fldRef("Email_Address_FN").setFromStr(f.c_str());
        rec.key(value);
        rec.fldRef("Key_FN").setFromStr(k.c_str());
        rec.fldRef("AOP_Name").setFromStr(request.aopName.c_str());
        rec.fldRef("AOP_File_Name").setFromStr(request.aopFileName.c_str());
        rec.fldRef("Ref_Seq_No").setFromStr(std::to_string(seq).c_str());
        rec.fldRef("AddressBook").setFromStr("Y");
        rec.fldRef("Secure_Client").setFromStr(request.secure != 0 ? "Y" : "N");
        rec.fldRef("Client_RP_Key").setFromStr(request.clientRpKey.c_str());
        // An entry that is updated in place keeps its Last_Used value.
        if (!found || kind == kAdd) rec.fldRef("Last_Used").setFromStr("0");
      }
      // The number is taken before the counter is raised: a counter of 4 numbers this entry 4 and
      // is left at 5.
      if (write && counter != nullptr) rec.seqNo((*counter)++);
      if (write && (kind == kAdd || (kind == kUpdate && !found))) {
        // A record numbered by the caller's counter raises the file's own
        // counter in the data layer's add, so a later plain add never takes
        // a used number.
        if (addRecordPF() != 1) fileError(1340, 0, "Duplicate Key");
        seen.push_back(value);
      } else if (write && kind == kUpdate && found) {
        // An unchanged entry is not rewritten, but its value still joins the list, so a later key
        // with the same value gets no second entry.
        if (changed) updateRecord();
        seen.push_back(value);
      } else if (found && (kind == kUpdate || kind == kDelete)) {
        // Reached for every entry found by a delete, because the branches above test for add and
        // update, and for an update whose entry is now blank or repeats an earlier value.
        deleteRecord();
      }
    }
  }
}

void EmailXRefFileObj::deleteTempRecords(EmailXRefRequest& request) {
  VR_TRACE("EmailXRefFileObj::deleteTempRecords");
  if (recObj == nullptr || request.sourceFile == nullptr || request.sourceFile->record() == nullptr) return;
  // Only the VLCLIENT and VLRELATE files of VLSYSTEM are handled; for other sources the method
  // does nothing.
  if (!sameNoCase(request.aopName, "VLSYSTEM")) return;
  if (!sameNoCase(request.aopFileName, "VLCLIENT") && !sameNoCase(request.aopFileName, "VLRELATE")) return;
  const int32_t seq = request.sourceFile->record()->seqNo();
  EmailXRefRecObj& rec = *xrefRec();
  setIndex(kRefIndex);
  changeSet(0);
  clearRecord();
  keyObj.reset();
  keyObj + request.aopName.c_str() + request.aopFileName.c_str() + seq + "Name" + "EMAIL_ADDRESS";
  int r = searchRecord(SRCH_GE);
  int deleted = 0;
  int examined = 0;
  // The loop ends after the eleventh deletion or the thirtieth entry read, whichever comes first,
  // or at the first entry that belongs to another reference key.
  while (r == 1 && deleted <= 10 && examined < 30) {
    const bool match = sameNoCase(fld(rec, "AOP_Name"), request.aopName) &&
                       sameNoCase(fld(rec, "AOP_File_Name"), request.aopFileName) &&
                       sameNoCase(fld(rec, "Key_FN"), "Name") &&
                       sameNoCase(fld(rec, "Email_Address_FN"), "EMAIL_ADDRESS") &&
                       std::atol(fld(rec, "Ref_Seq_No").c_str()) == seq;
    if (!match) break;
    // Entries marked otherwise stay, and a failed deletion is not counted, but the loop steps on
    // in either case.
    if (fld(rec, "AddressBook") == "N" && deleteRecord() == 1) ++deleted;
    r = stepRecord(CT_NEXT);
    ++examined;
  }
}

bool EmailXRefFileObj::deleteFiles(const char* folder) {
  VR_TRACE("EmailXRefFileObj::deleteFiles");
  const std::string base = std::string(folder != nullptr ? folder : "") + kEmailXRefFileName;
  bool ok = true;
  for (const char* ext : {".idx", ".dat"}) {
    const std::string name = base + ext;
    // A missing file is no failure, so the result is true when neither file exists. After a
    // failure the loop still tries the other file.
    if (!vrFileExists(name.c_str())) continue;
    // Never deleted: without the conversion's holding folder it stays.
    if (retireHook == nullptr || !retireHook(name)) ok = false;
  }
  return ok;
}

}  // namespace vr
