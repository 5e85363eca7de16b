/*
 * Brings case-management data to the version-15 layouts: the manager makes a table of files from
 * the file list, merges stored definitions with the new layouts, and copies records through
 * converters chosen by list position. Those converters run the plain field copy first, then set
 * header marks, related-party field numbers, derived fields or e-mail entries. The globals
 * convEmailXRefFile, rebuildEmailXRef and emailXRefSeqNo carry an e-mail cross-reference rebuild
 * from the converters to cleanup, which reindexes that file. Order matters: the before step loads
 * the list and may resume a rebuild, the manager runs, and the after step stamps and drops the
 * list.
 */
#include "conversion/vlconv/vlconv.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "conversion/vlconv/vlconvdefs.h"
#include "conversion/vlconv/vlnameconv.h"
#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vllayouts.h"
#include "casemgmt/vlsearchset.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvprogress.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrholding.h"
#include "conversion/vrrunmarker.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrbeneath.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrfldtext.h"
#include "data/vrgenfile.h"
#include "data/vridxidx.h"
#include "data/vrobjstore.h"
#include "data/vrrectext.h"
#include "platform/vrpath.h"
#include "sysconfig/vrconfigdb.h"

namespace vr {

namespace {

// Taken out of the file table once it is built. The names keep their extension so that existence
// can be tested, and the four characters of ".IDX" are cut off before the removal by base name.
constexpr const char* kCOIIndexes[] = {"VLSYSTEM\\COIMAIN.IDX", "VLSYSTEM\\COIPHON.IDX", "VLSYSTEM\\COIMAINW.IDX",
                                       "VLSYSTEM\\COIPHONW.IDX"};
// Positions within area 0 of the file list. The tests on group 0 and the choice of special
// converters depend on them, so they must stay in step with the order in which the list numbers
// its system files.
constexpr int kSysFileCount = 18;
constexpr int kCaseFileNo = 0;
constexpr int kCalFileNo = 2;
constexpr int kDocFileNo = 3;
constexpr int kRelPtyFileNo = 6;
constexpr int kEJotFileNo = 17;

std::string lowerName(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Tells the progress page that a step is about to touch the file. Without a running page it does
// nothing, so the conversion code can call it unconditionally.
void boundary(const char* step, const std::string& file) {
  if (ConvProgress* page = runningPage()) page->stepBoundary(step, file);
}

bool exists(const std::string& name) { return vrFileExists(name.c_str()); }

bool sameNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string dataFolder() {
  VLFileListObj* list = vlFileList();
  return list != nullptr ? list->dataFolder() : std::string();
}

// Area 0 is the system area. The fallback covers both a list that is not loaded and one that gives
// an empty name, so cross-reference entries are not written under an empty area name.
std::string areaName() {
  VLFileListObj* list = vlFileList();
  const std::string name = list != nullptr ? list->aopName(0) : std::string();
  return name.empty() ? std::string("VLSYSTEM") : name;
}

std::string sysFileName(int k, const char* fallback) {
  VLFileListObj* list = vlFileList();
  const std::string name = list != nullptr ? list->aopFileName(0, k) : std::string();
  return name.empty() ? std::string(fallback) : name;
}

// A generic file object over the definition stored in the file, registered
// afresh under the file's name.
std::unique_ptr<GenericCtFileObj> openStored(const std::string& name, int flags) {
  // The map may still hold a definition from an earlier opening of the same name, and the layout
  // on disk can change during a run. A fresh, empty definition therefore replaces it, and when the
  // map refuses the replacement the file is not opened at all.
  GenericFileDefMap& map = GenericFileDefMap::instance();
  auto fresh = std::make_unique<GenericFileDefObj>();
  if (map.find(name) == nullptr) {
    map.add(name, std::move(fresh));
  } else if (!map.replace(name, std::move(fresh))) {
    return nullptr;
  }
  auto f = std::make_unique<GenericCtFileObj>(name.c_str(), nullptr, flags);
  if (!f->isOpen()) return nullptr;
  if (f->recObj == nullptr) f->recObj = new CtRecObj(f->definition());
  return f;
}

// The secure and inactive marks of each client, read from the case file
// once per run of the manager.
struct CaseMarks {
  // Says that reading was attempted, not that it succeeded: a missing or unopenable case file
  // leaves it true with an empty map, and later lookups then answer 0 without trying the file
  // again.
  bool loaded = false;
  std::map<std::string, int32_t> byClient;
};
CaseMarks& caseMarks() {
  static CaseMarks marks;
  return marks;
}

// Only the exact text "Y" turns a mark on; a field the layout lacks counts as off. A record with
// Inactive "Y" and Secure_Client "N" gives VLHDR_INACTIVE alone.
int32_t marksOf(CtRecObj& caseRec) {
  auto on = [&caseRec](const char* name) {
    BaseFldObj* f = caseRec.fldPtr(name);
    return f != nullptr && std::strcmp(f->cvtToStr(), "Y") == 0;
  };
  return (on("Inactive") ? VLHDR_INACTIVE : 0) | (on("Secure_Client") ? VLHDR_SECURE : 0);
}

// The first call reads the whole case file into the map, so that converting a large file costs one
// lookup per record instead of one file search. A client the map does not hold gets 0, meaning
// neither mark.
int32_t marksOfClient(const std::string& client) {
  CaseMarks& m = caseMarks();
  if (!m.loaded) {
    m.loaded = true;
    VLFileListObj* list = vlFileList();
    const std::string name = list != nullptr ? list->aopFullName(0, kCaseFileNo) : std::string("VLSYSTEM\\VLCLIENT");
    if (exists(name + ".dat")) {
      if (auto f = openStored(name, CTF_QUIET)) {
        f->setIndex(-1);
        f->setAlwaysValid(1);
        f->clearRecord();
        while (f->stepRecord(CT_NEXT) == 1) {
          BaseFldObj* id = f->record()->fldPtr("Client_ID");
          if (id != nullptr) m.byClient[id->cvtToStr()] = marksOf(*f->record());
        }
      }
    }
  }
  auto it = m.byClient.find(client);
  return it == m.byClient.end() ? 0 : it->second;
}

// An empty string counts as blank too, because the search then finds no character other than a
// space.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

}  // namespace

// A function-local flag that outlives the manager. The product's manager factory clears it and
// points noticeOut at it, and the manager's destructor writes the result there.
bool& vlSearchDisabled() {
  static bool flag = false;
  return flag;
}

// Both slash kinds separate, and the last one wins: "C:\docs\a.doc" gives "a.doc". Without a
// separator only a drive prefix of one letter and a colon is cut, so "C:a.doc" also gives "a.doc".
// A path ending in a separator gives an empty name.
std::string documentNamePart(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  if (sep != std::string::npos) return path.substr(sep + 1);
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) != 0)
    return path.substr(2);
  return path;
}

// ---- VLConvRecObj -------------------------------------------------------------------

VLConvRecObj::VLConvRecObj(FileDefObj* def, const std::vector<std::string>* rpNames, VLRPXrefFileObj* xref)
    : ConvRecObj(def), rpNames_(rpNames), xref_(xref) {}

// A record that has both mark fields decides for itself; another record with a Client_ID takes the
// marks of its client's case record; one with neither gets no marks. The two bits are cleared
// before the new value is put in, so a stale mark cannot survive, and the other header flags stay
// as they are.
void VLConvRecObj::markFromCase(CtRecObj* target) {
  int32_t marks = 0;
  if (target->getFileDef()->searchFldName("Secure_Client") != nullptr &&
      target->getFileDef()->searchFldName("Inactive") != nullptr) {
    marks = marksOf(*target);
  } else if (target->getFileDef()->searchFldName("Client_ID") != nullptr) {
    marks = marksOfClient(fieldText(target, "Client_ID"));
  }
  target->hdrFlags((target->hdrFlags() & ~(VLHDR_SECURE | VLHDR_INACTIVE)) | marks);
}

// The base copy must come first: the marks are read from the target's fields, and the
// related-party references are set over what the copy left there. Derived converters follow the
// same pattern and stop when this returns false.
bool VLConvRecObj::convert(CtRecObj* target) {
  if (!ConvRecObj::convert(target)) return false;
  FileDefObj* od = getFileDef();
  FileDefObj* nd = target->getFileDef();
  // A short old header carries no marks: the client's case record decides.
  if (!od->hdrFlag(HDR_EXTENDED) && nd->hdrFlag(HDR_EXTENDED)) markFromCase(target);
  if (rpNames_ == nullptr) return true;
  bool kept = false;
  for (const std::string& name : *rpNames_) {
    const FldDefObj* tf = nd->searchFldName(name);
    // A name the new layout no longer has, or has with another type, is passed over, because there
    // is no related-party field to carry the reference.
    if (tf == nullptr || tf->type != FT_RELATED_PARTY) continue;
    auto* src = dynamic_cast<RelPty*>(fldPtr(name.c_str()));
    auto* dst = dynamic_cast<RelPty*>(target->fldPtr(name.c_str()));
    if (src == nullptr || dst == nullptr) continue;
    // The sequence number ties this field to its record in the cross-reference file. It is carried
    // over unchanged, and 0 means that the field refers to nothing, so no cross-reference record
    // is looked up for it.
    const int32_t seq = src->xrefSeqNo();
    dst->xrefSeqNo(seq);
    if (seq == 0) continue;
    if (xref_ == nullptr) {
      // The record keeps its reference; the cross-reference keeps its old
      // field number (counted, told once per file).
      kept = true;
      continue;
    }
    if (xref_->readSeqNo(seq) != 1 || xref_->record() == nullptr) continue;
    // The cross-reference record stores the physical number of the field that refers to it, and
    // the new layout may number fields differently. A field that was number 12 and becomes number
    // 14 has "14" written to Field_No.
    const int physNo = nd->getFldPhyNo(tf->name);
    xref_->record()->fldRef("Field_No").setFromStr(std::to_string(physNo).c_str());
    xref_->updateRecord();
  }
  // Raised once per record, however many of its fields kept a reference, because the destructor's
  // message counts records.
  if (kept && kept_ != nullptr) ++*kept_;
  return true;
}

// ---- VLConvFileObj ------------------------------------------------------------------

VLConvFileObj::VLConvFileObj(ConvTableRec* row, int side, int mode) : ConvFileObj(row, side == 1, mode) {
  if (side != 0 || !isOpen() || recObj == nullptr) return;
  // Rows outside the file list have no related-party names gathered, and neither has the
  // related-party file itself. Their name list stays empty, which makes the reference loop in
  // convert do nothing.
  if (row->group >= 0 && row->index >= 0 && !(row->group == 0 && row->index == kRelPtyFileNo)) {
    for (int i = 1; i <= fileDef->getFldCount(); ++i) {
      const FldDefObj* f = fileDef->getFldPhy(i);
      if (f != nullptr && f->type == FT_RELATED_PARTY) rpNames_.push_back(f->name);
    }
    if (!rpNames_.empty()) {
      // The cross-reference file is opened only when the layout has a related-party field. On
      // failure the reason is kept in xrefError_, with -1 for a missing file, so that the
      // destructor can word its message.
      if (exists(dataFolder() + "VLSYSTEM\\VLXREF.dat")) {
        xref_ = std::make_unique<VLRPXrefFileObj>(CTF_QUIET);
        if (!xref_->opened) {
          xrefError_ = xref_->ctErr;
          xref_.reset();
        }
      } else {
        xrefError_ = -1;
      }
    }
  }
  // The record converter keeps bare pointers to rpNames_ and xref_, both members of this file
  // object, so it must not be used after the file object is gone.
  replaceRecord(new VLConvRecObj(fileDef, &rpNames_, xref_.get()));
}

// The total is known only when the old file is closed, so the message is written here, once per
// file and not once per record.
VLConvFileObj::~VLConvFileObj() {
  if (kept_ > 0) {
    if (ConvLog* log = convLog()) {
      const std::string why = xrefError_ < 0 ? std::string("is missing") : fmt("could not be opened (%d)", xrefError_);
      log->writeMessage(fmt("   *** %lld records keep related-party references whose cross-references could not "
                            "be updated: VLSYSTEM\\VLXREF %s ***",
                            static_cast<long long>(kept_), why.c_str()));
    }
  }
}

// The one way to exchange the record object: it deletes the old one, makes the new one the file's
// own, and connects the counter. A record put into recObj directly would leave its kept references
// out of the message.
void VLConvFileObj::replaceRecord(VLConvRecObj* rec) {
  delete recObj;
  rec->setKeptCounter(&kept_);
  recObj = rec;
}

// Rows without a place in the file list use the engine's plain file object. For the others the
// object is deleted again when it did not open, so the caller sees either an open file or null.
ConvFileObj* VLConvFileObj::createNewFile(ConvTableRec* row) {
  VR_TRACE("VLConvFileObj::createNewFile");
  if (row->group < 0 || row->index < 0) return ConvFileObj::createNewFile(row);
  auto* f = new VLConvFileObj(row, 1, kConvNewOpen);
  if (!f->isOpen()) {
    delete f;
    return nullptr;
  }
  return f;
}

// ---- converters --------------------------------------------------------------------

bool VLCalRecObj14::convert(CtRecObj* target) {
  // The base conversion fills CLMisc in the target, and the active mark below is derived from that
  // value, so this order must stay. Text in CLMisc gives "Y"; an empty or absent CLMisc gives "N".
  if (!VLConvRecObj::convert(target)) return false;
  BaseFldObj* active = target->fldPtr("CLActive");
  BaseFldObj* misc = target->fldPtr("CLMisc");
  if (active != nullptr) {
    const bool any = misc != nullptr && misc->cvtToStr()[0] != '\0';
    active->setFromStr(any ? "Y" : "N");
  }
  return true;
}

VLCalFileObj14::VLCalFileObj14(ConvTableRec* row, int mode) : VLConvFileObj(row, 0, mode) {
  // The base constructor has already put in a plain converter. It is replaced by the specialised
  // one, which shares the related-party names and cross-reference file gathered there. A null
  // recObj means that the open failed and there is nothing to replace.
  if (recObj != nullptr) replaceRecord(new VLCalRecObj14(fileDef, &rpNames_, xref_.get()));
}

bool VLDocHistRecObj14::convert(CtRecObj* target) {
  if (!VLConvRecObj::convert(target)) return false;
  // Each pair names a full-path field and the field that receives its file name alone. The path is
  // read from the target after the base conversion, so "C:\docs\will.doc" in Coded_Doc puts
  // "will.doc" in Coded_Name_Only.
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"Coded_Doc", "Coded_Name_Only"},
                                 std::pair<const char*, const char*>{"Assemb_Doc", "Assemb_Name_Only"}}) {
    BaseFldObj* src = target->fldPtr(from);
    BaseFldObj* dst = target->fldPtr(to);
    if (src == nullptr || dst == nullptr) continue;
    dst->setFromStr(documentNamePart(src->cvtToStr()).c_str());
  }
  return true;
}

VLDocHistFileObj14::VLDocHistFileObj14(ConvTableRec* row, int mode) : VLConvFileObj(row, 0, mode) {
  if (recObj != nullptr) replaceRecord(new VLDocHistRecObj14(fileDef, &rpNames_, xref_.get()));
}

// Fills the parts of the request that are the same for the whole file. The source file and e-mail
// fields follow in setNewFilePtr, and the key and secure mark are set anew for each record.
VLXRefRecObj14::VLXRefRecObj14(FileDefObj* def, const std::vector<std::string>* rpNames, VLRPXrefFileObj* xref,
                               const std::string& fileName, const char* keyList, const char* keyField)
    : VLConvRecObj(def, rpNames, xref), keyField_(keyField) {
  request_.aopName = areaName();
  request_.aopFileName = fileName;
  request_.keyFields = keyList;
}

// The e-mail field list comes from the new definition because addresses are taken from the
// converted record. Until this has been called the source file is null and convert adds no
// cross-reference entries.
void VLXRefRecObj14::setNewFilePtr(CtFileObj* newFile) {
  request_.sourceFile = newFile;
  if (newFile != nullptr && newFile->definition() != nullptr)
    request_.emailFields = EmailXRefFileObj::getEmailFieldList(*newFile->definition());
}

// The base conversion runs first because it sets the header marks, and the secure bit is read from
// them below. Entries are added only while a rebuild is open and only when the target is the
// current record of the request's source file; with any other target the key and the addresses
// could belong to different records.
bool VLXRefRecObj14::convert(CtRecObj* target) {
  if (!VLConvRecObj::convert(target)) return false;
  if (rebuildEmailXRef && convEmailXRefFile != nullptr && !blank(request_.keyFields) &&
      request_.sourceFile != nullptr && request_.sourceFile->record() == target) {
    request_.clientRpKey = fieldText(target, keyField_);
    request_.secure = target->hdrFlags() & VLHDR_SECURE;
    convEmailXRefFile->addRecords(request_, &emailXRefSeqNo);
  }
  return true;
}

VLCaseRecObj14::VLCaseRecObj14(FileDefObj* def, const std::vector<std::string>* rpNames, VLRPXrefFileObj* xref)
    : VLXRefRecObj14(def, rpNames, xref, sysFileName(kCaseFileNo, "VLCLIENT"), kVLCaseEmailKeys, "Client_ID") {}

// A case record is itself the source of the marks, so it does not fall back on the client lookup.
// A mark field missing here counts as off, where the base method would have read the case file for
// it.
void VLCaseRecObj14::markFromCase(CtRecObj* target) {
  target->hdrFlags((target->hdrFlags() & ~(VLHDR_SECURE | VLHDR_INACTIVE)) | marksOf(*target));
}

VLRelPtyRecObj14::VLRelPtyRecObj14(FileDefObj* def, const std::vector<std::string>* rpNames, VLRPXrefFileObj* xref)
    : VLXRefRecObj14(def, rpNames, xref, sysFileName(kRelPtyFileNo, "VLRELATE"), kVLRelPtyEmailKeys, "RP_Key") {}

VLCaseFileObj14::VLCaseFileObj14(ConvTableRec* row, int mode) : VLConvFileObj(row, 0, mode) {
  if (recObj != nullptr) replaceRecord(new VLCaseRecObj14(fileDef, &rpNames_, xref_.get()));
}

ConvFileObj* VLCaseFileObj14::createNewFile(ConvTableRec* row) {
  ConvFileObj* f = VLConvFileObj::createNewFile(row);
  // The request belongs to the old file's record but needs the new file as its source, so the two
  // are joined as soon as the new one exists. The cast relies on the constructor having put in a
  // converter derived from VLXRefRecObj14.
  if (f != nullptr && recObj != nullptr) static_cast<VLXRefRecObj14*>(recObj)->setNewFilePtr(f);
  return f;
}

VLRelPtyFileObj14::VLRelPtyFileObj14(ConvTableRec* row, int mode) : VLConvFileObj(row, 0, mode) {
  if (recObj != nullptr) replaceRecord(new VLRelPtyRecObj14(fileDef, &rpNames_, xref_.get()));
}

ConvFileObj* VLRelPtyFileObj14::createNewFile(ConvTableRec* row) {
  ConvFileObj* f = VLConvFileObj::createNewFile(row);
  if (f != nullptr && recObj != nullptr) static_cast<VLXRefRecObj14*>(recObj)->setNewFilePtr(f);
  return f;
}

// ---- VLConvManager -------------------------------------------------------------------

namespace {

// Adds to the rebuild's file the cross-reference entries of every record of
// a converted client (isCase) or related-party file of the system area.
void addStoredXRefEntries(const std::string& fileName, bool isCase) {
  // Used when no converter added the entries while copying. It reads the stored records and builds
  // the same request that VLXRefRecObj14 builds, so both ways must keep the same names, key fields
  // and secure mark.
  if (convEmailXRefFile == nullptr) return;
  auto file = openStored(fileName, CTF_QUIET);
  if (!file) return;
  EmailXRefRequest request;
  request.sourceFile = file.get();
  request.aopName = areaName();
  request.aopFileName = isCase ? sysFileName(kCaseFileNo, "VLCLIENT") : sysFileName(kRelPtyFileNo, "VLRELATE");
  request.keyFields = isCase ? kVLCaseEmailKeys : kVLRelPtyEmailKeys;
  request.emailFields = EmailXRefFileObj::getEmailFieldList(*file->definition());
  if (blank(request.emailFields)) return;
  file->setIndex(-1);
  file->setAlwaysValid(1);
  file->clearRecord();
  while (file->stepRecord(CT_NEXT) == 1) {
    request.clientRpKey = fieldText(file->record(), isCase ? "Client_ID" : "RP_Key");
    request.secure = file->record()->hdrFlags() & VLHDR_SECURE;
    convEmailXRefFile->addRecords(request, &emailXRefSeqNo);
  }
}

// Closes the rebuild's file and reindexes it, its counter never below the
// last running number given out; the rebuild then leaves the run marker.
// False (the log says why) when the file could not be opened or reindexed:
// the rebuild stays noted.
bool reindexRebuiltEmailXRef(ConvLog* log) {
  // The file must be closed before it can be opened again for exclusive use, and the pointer is
  // cleared so that no converter adds to it afterwards.
  delete convEmailXRefFile;
  convEmailXRefFile = nullptr;
  FileDefObj def;
  bool ready = false;
  if (auto file = openStored(kEmailXRefFileName, CTF_EXCLUSIVE | CTF_DATA_ONLY)) {
    // emailXRefSeqNo is the next number to give out, so the last one used is one less. With 501
    // next and a stored counter of 480, the counter becomes 500; a counter already at 500 or more
    // is left alone.
    if (file->serialCounter() < emailXRefSeqNo - 1) file->setSerialCounter(emailXRefSeqNo - 1);
    // The definition is copied because the file closes at the end of this block, and the rebuild
    // that follows needs both the closed file and its layout.
    def = *file->definition();
    ready = true;
  }
  if (!ready) {
    if (log != nullptr)
      log->writeMessage("   *** The e-mail cross-reference file vremxref could not be opened to be reindexed ***");
    return false;
  }
  boundary("rebuild", kEmailXRefFileName);
  const RebuildOutcome rb = rebuildWithProgress(kEmailXRefFileName, &def, "Email Cross-Ref.");
  if (rb.result < 0) {
    if (log != nullptr) log->writeMessage("   *** The e-mail cross-reference file vremxref could not be reindexed ***");
    return false;
  }
  // Taken off the run marker only after the reindexing succeeded. An earlier removal would let a
  // killed run leave an unfinished file that resumeEmailXRefRebuild no longer picks up.
  markProductEnded(kEmailXRefRebuildMark);
  rebuildEmailXRef = false;
  return true;
}

}  // namespace

VLConvManager::VLConvManager(std::vector<std::string>* list, ConvLog* convLogFile) : ConvManager(list, convLogFile) {}

VLConvManager::~VLConvManager() {
  if (noticeOut != nullptr) *noticeOut = searchNotice != 0;
}

// Gives up ownership of a new version-15 layout for a system position from 0 to 17. Any other
// position gives null.
FileDefObj* VLConvManager::getSFD(int k) {
  if (k < 0 || k >= kSysFileCount) return nullptr;
  return newVLListFileDef(k, 0).release();
}

// Makes room for the instant-message file inserted at position 17: a lookup of 16 stays, 17
// becomes 18 and 1023 becomes 1024. It must run once only on a definition, since a second pass
// would move 18 on to 19.
void VLConvManager::updateLUFields(FileDefObj* def) {
  if (def == nullptr) return;
  for (int i = 1; i <= def->getFldCount(); ++i) {
    FldDefObj* f = def->getFldPhy(i);
    if (f != nullptr && f->lookupFile >= 17 && f->lookupFile <= 1023) ++f->lookupFile;
  }
}

void VLConvManager::buildFileTable() {
  VR_TRACE("VLConvManager::buildFileTable");
  // The marks and the name lists belong to one run of the manager. Clearing them keeps an earlier
  // run's case records and messages out of this one.
  caseMarks() = CaseMarks();
  xrefDone_.clear();
  notFound_.clear();
  left_.clear();
  suspect_.clear();
  if (VLFileListObj* list = vlFileList()) {
    for (int j = 0; j < list->aopCount(); ++j) {
      // Named with why in findUnlistedData.
      if (leavesDataFolder(list->aopName(j))) continue;
      for (int k = 0; k < list->aopFileCnt(j); ++k) {
        const AopFileRec* rec = list->aopFile(j, k);
        const int32_t flags = rec != nullptr ? rec->flags : 0;
        const std::string title = list->aopFileTitle(j, k);
        const std::string file = list->aopFullName(j, k);
        if (leavesDataFolder(list->aopName(j) + "\\" + list->aopFileName(j, k))) {
          left_.push_back(fmt("%s (%s): its name leaves the data folder, not converted.", title.c_str(),
                              lowerName(file).c_str()));
          continue;
        }
        // The table's size before the call shows afterwards whether addTableRec took the file. An
        // unchanged size is read as not found.
        const size_t rows = fileTable.size();
        // Positions 15 and 16 pass their layout as the old definition and give no new one, and
        // getFileDefs leaves them out of merging. Other system positions get the built-in layout
        // as the new definition when flag 0x40 is set.
        if (j == 0 && (k == 15 || k == 16)) {
          addTableRec(title, file, getSFD(k), nullptr, j, k);
        } else if (j == 0 && k < kSysFileCount && (flags & 0x40) != 0) {
          addTableRec(title, file, nullptr, getSFD(k), j, k);
        } else {
          // The firm's own files: a system lookup file only for flags
          // exactly 9, told its flat index in the list.
          const int flat = list->startFilePos(j) + k;
          FileDefObj* def = nullptr;
          if (flags == 9) {
            def = new VLSysLUFileDefObj(flat);
          } else {
            def = new VLCaseRelFileDefObj();
          }
          addTableRec(title, file, nullptr, def, j, k);
        }
        // Every file the list names is converted or named here with why
        // not (the instant-message file this reading added is new).
        const bool added = j == 0 && k == kEJotFileNo && list->ejotInserted();
        if (fileTable.size() == rows && !added) {
          notFound_.emplace_back(
              fmt("%s (%s): not found, not converted.", title.c_str(), lowerName(file).c_str()), j);
        }
      }
    }
    findUnlistedData(*list);
  }
  for (const char* coi : kCOIIndexes) {
    const std::string name = dataFolder() + coi;
    if (exists(name)) removeFileFromList(name.substr(0, name.size() - 4));
  }
  // The archive index: a copy a killed run left is finished or dropped
  // first (this row does not go through addTableRec).
  const std::string arc0 = dataFolder() + kVLArchiveIndexFile;
  mendInterrupted(arc0);
  if (exists(arc0 + ".idx")) {
    // This row keeps no list position and no definitions. convertFile recognises it by its file
    // name and sends it to convertIdxFile.
    auto row = std::make_unique<ConvTableRec>();
    row->displayName = "Doc. Archive Index";
    row->fileName = arc0;
    fileTable.push_back(std::move(row));
  }
  for (int n = 1; n <= ObjectStore::kLastFileNo; ++n) {
    // One half of the pair is enough to give a store its row; only when both the .dat and the .idx
    // file are absent is the number skipped. Gaps in the numbering therefore do not end the
    // search.
    const std::string name = dataFolder() + fmt("VLArc%d", n);
    if (!exists(name + ".dat") && !exists(name + ".idx")) continue;
    addTableRec(fmt("Doc. Archive #%d", n), name, new StoreDataFileDefObj(), nullptr);
  }
  addTableRec("Cross-Ref.", dataFolder() + "vlsystem\\vlxref", new VLRPXrefFileDefObj(), nullptr);
  addTableRec("Import Wizard", dataFolder() + "vlsystem\\vlimptfm", new VLImportFmFileDefObj(), nullptr);
  addTableRec("Import Wizard", dataFolder() + "vlsystem\\vlimpdfn", new VLImportDefinitionFileDefObj(), nullptr);
  // During a rebuild this file is open and being filled by the case and related-party converters,
  // so it must not be converted as a row of its own. cleanup reindexes it instead.
  if (!rebuildEmailXRef) {
    addTableRec("Email Cross-Ref.", kEmailXRefFileName, new EmailXRefFileDefObj14(), new EmailXRefFileDefObj());
  }
}

void VLConvManager::findUnlistedData(VLFileListObj& list) {
  VR_TRACE("VLConvManager::findUnlistedData");
  // What the step converts besides the listed files, in the system folder.
  static const char* const kSystemExtras[] = {"vlxref", "vlimptfm", "vlimpdfn", "vlsyncax"};
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  auto endsWith = [](const std::string& t, const std::string& end) {
    return t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0;
  };
  // The folders to look in: every listed area's, and the system folder
  // even when the list no longer names it.
  std::vector<std::pair<std::string, int>> folders;
  bool systemListed = false;
  for (int j = 0; j < list.aopCount(); ++j) {
    const std::string name = list.aopName(j);
    // Names are compared without case, so any spelling of the system folder in the list counts and
    // the folder is not added a second time below.
    systemListed |= sameNoCase(name, "VLSYSTEM");
    if (leavesDataFolder(name)) {
      const AopRec* area = list.aop(j);
      left_.push_back(fmt("Area %s (%s): its name leaves the data folder; none of its files were converted.",
                          area != nullptr ? area->title.c_str() : "", lowerName(name).c_str()));
      continue;
    }
    if (name.empty() || !isDirectory(dataFolder() + name)) {
      const AopRec* area = list.aop(j);
      left_.push_back(fmt("Area %s (%s): its folder was not found; none of its files were converted.",
                          area != nullptr ? area->title.c_str() : "", lowerName(name).c_str()));
      // Remembers the area whose folder is missing. cleanup then writes that area's not-found
      // files as messages, where files missing from an existing folder get a plain log line.
      suspect_.insert(j);
      continue;
    }
    folders.emplace_back(name, j);
  }
  // The position -1 marks a folder without a list entry. No listed names are gathered for it, so
  // apart from the step's extra files each complete pair in it is reported.
  if (!systemListed && isDirectory(dataFolder() + "VLSYSTEM")) folders.emplace_back("VLSYSTEM", -1);
  for (const auto& [name, j] : folders) {
    std::set<std::string> named;
    for (int k = 0; j >= 0 && k < list.aopFileCnt(j); ++k) named.insert(lower(list.aopFileName(j, k)));
    if (sameNoCase(name, "VLSYSTEM"))
      for (const char* extra : kSystemExtras) named.insert(extra);
    std::string native;
    if (!resolveExisting(dataFolder() + name, &native)) continue;
    std::error_code ec;
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(native, ec)) {
      if (e.is_regular_file(ec)) entries.push_back(e.path().filename().string());
    }
    // Index names are gathered first, in lower case and without the extension, so that "Notes.DAT"
    // pairs with "notes.idx": both come down to "notes".
    std::set<std::string> idx;
    for (const std::string& e : entries)
      if (endsWith(lower(e), ".idx")) idx.insert(lower(e.substr(0, e.size() - 4)));
    // A directory gives its entries in no fixed order; sorting keeps the order of the messages the
    // same from run to run.
    std::sort(entries.begin(), entries.end());
    for (const std::string& e : entries) {
      const std::string l = lower(e);
      if (!endsWith(l, ".dat")) continue;
      const std::string base = l.substr(0, l.size() - 4);
      // Only pairs are data files; a pair a stopped run left is its own.
      if (idx.count(base) == 0 || named.count(base) != 0) continue;
      if (endsWith(base, lower(kOldPairSuffix)) || endsWith(base, lower(kNewPairSuffix))) continue;
      left_.push_back(fmt("%s\\%s.dat: a data file the file list %s does not name, not converted.",
                          lowerName(name).c_str(), base.c_str(), kVLFileListName));
    }
  }
}

void VLConvManager::getFileDefs(ConvTableRec& row, FileDefObj* oldOut, FileDefObj* newOut, FileDefObj* copyOut) {
  VR_TRACE("VLConvManager::getFileDefs");
  // The base method is asked for the old and new definitions only. The copy layout is made here,
  // because it needs the lookup shift and the name matching.
  ConvManager::getFileDefs(row, oldOut, newOut, nullptr);
  if (oldOut == nullptr || newOut == nullptr || copyOut == nullptr) return;
  const bool listed = row.group >= 0 && row.index >= 0;
  // Merging applies to listed files except system positions 15 and 16. Both converters get the
  // same mode, so fields and indexes are matched by one rule.
  const bool merge = listed && !(row.group == 0 && (row.index == 15 || row.index == 16));
  if (log == nullptr) {
    *copyOut = *newOut;
    return;
  }
  // Lookups from position 17 on move up by one only when this reading of
  // the list inserted the instant-message file, and only in a file not yet
  // converted. Only what comes from the stored definition moves: the
  // version-15 layouts count with the instant-message file already.
  const FileDefObj* src = oldOut;
  FileDefObj shifted;
  VLFileListObj* list = vlFileList();
  // All the conditions are needed: the list is still being upgraded, this reading inserted the
  // file, and the stored version does not begin with "15". Shifting a file that is already
  // converted would make its lookups point one file too far.
  if (listed && list != nullptr && list->upgradePending() && list->ejotInserted() &&
      oldOut->getVersion().rfind("15", 0) != 0) {
    shifted = *oldOut;
    updateLUFields(&shifted);
    src = &shifted;
  }
  NameConvField fields;
  NameConvIndex indexes;
  fields.setMergeMode(merge);
  indexes.setMergeMode(merge);
  fields.convertFields(src, newOut, copyOut, log);
  // The fields go first because the index conversion takes the field converter as an argument and
  // works from its result. The shifted definition is the source for both, while oldOut stays as
  // stored for reading the old file.
  indexes.convertIndexes(src, newOut, copyOut, log, &fields);
  // Kept by file name until createOldFile hands the pairs to the record converter. The list is
  // cleared first so that a second call for the same row does not double them.
  auto& renamed = renames_[row.fileName];
  renamed.clear();
  for (const auto& [from, to] : fields.translations()) renamed.emplace_back(from, to);
}

ConvFileObj* VLConvManager::createOldFile(ConvTableRec& row) {
  VR_TRACE("VLConvManager::createOldFile");
  if (row.group < 0 || row.index < 0) return ConvManager::createOldFile(row);
  VLConvFileObj* f = nullptr;
  // Special converters are for system-area rows with result 3. The case and related-party ones are
  // further limited to a running rebuild, since adding e-mail entries is their one extra task;
  // otherwise the plain converter serves.
  if (row.result == 3 && row.group == 0) {
    // The engine builds the new pair beside the old one and swaps it in.
    if (row.index == kCalFileNo) f = new VLCalFileObj14(&row, kConvOldOpen);
    if (row.index == kDocFileNo) f = new VLDocHistFileObj14(&row, kConvOldOpen);
    if (rebuildEmailXRef && row.index == kCaseFileNo) f = new VLCaseFileObj14(&row, kConvOldOpen);
    if (rebuildEmailXRef && row.index == kRelPtyFileNo) f = new VLRelPtyFileObj14(&row, kConvOldOpen);
    // Notes that the entries come from the record copy. convertFile looks here afterwards, and
    // without the note it would add the same addresses a second time from the stored file.
    if (f != nullptr && (row.index == kCaseFileNo || row.index == kRelPtyFileNo)) xrefDone_.push_back(row.fileName);
  }
  if (f == nullptr) f = new VLConvFileObj(&row, 0, kConvOldOpen);
  if (f->recObj != nullptr) {
    auto it = renames_.find(row.fileName);
    if (it != renames_.end()) f->vlRec()->setRenames(it->second);
  }
  f->setIndex(-1);
  f->setAlwaysValid(1);
  return f;
}

// When a rebuild is running and the case or related-party file did not go through its special
// converter, its addresses are still missing from the new cross-reference. They are then read from
// the stored file, unless the row was stopped.
int VLConvManager::convertFile(ConvTableRec& row) {
  VR_TRACE("VLConvManager::convertFile");
  if (row.fileName == dataFolder() + kVLArchiveIndexFile) return convertIdxFile(row);
  const int result = ConvManager::convertFile(row);
  if (rebuildEmailXRef && row.group == 0 && (row.index == kCaseFileNo || row.index == kRelPtyFileNo) &&
      std::find(xrefDone_.begin(), xrefDone_.end(), row.fileName) == xrefDone_.end() && !row.stopped) {
    addXRefEntriesOf(row);
  }
  return result;
}

void VLConvManager::addXRefEntriesOf(ConvTableRec& row) {
  VR_TRACE("VLConvManager::addXRefEntriesOf");
  addStoredXRefEntries(row.fileName, row.index == kCaseFileNo);
}

int VLConvManager::convertIdxFile(ConvTableRec& row) {
  VR_TRACE("VLConvManager::convertIdxFile");
  const std::string name = row.fileName;
  if (!exists(name + ".idx")) return 0;
  checkTPStatus(row, ".idx");
  // Nothing needs doing when the check found no change to make. From here on an early return after
  // a failure sets row.stopped, while the returned value stays 0.
  if (!row.tpChanged) return 0;
  const std::string work = name + kNewPairSuffix;
  const std::string temp = getTempFileName(name);
  // A stopped run's work copy was cleared by its record before: anything
  // at its name now is not the conversion's, and stays (named in a box).
  if (stopIfTaken(work + ".idx")) {
    row.stopped = true;
    return 0;
  }
  // Written down before it is made, with the name the old index takes.
  const std::vector<std::string> workNames{work + ".idx", temp + ".idx"};
  if (!recordWorkNames({{work + ".idx", ""}, {temp + ".idx", workIdentityAt(name + ".idx")}})) {
    row.stopped = true;
    return 0;
  }
  boundary("copy", name + ".idx");
  bool copied = false;
  {
    StoreIndexFileObj from;
    from.setPath(name + ".idx");
    from.openFile(true);
    StoreIndexFileObj to;
    to.setPath(work + ".idx");
    to.openFile(true);
    if (from.isOpen() && to.isOpen()) {
      copied = true;
      uint8_t key[StoreIndexFileObj::kKeyLength] = {};
      int32_t value = 0;
      // An empty index has no first key, so the loop is skipped and copied stays true: the new
      // index is then empty too. One key that cannot be written clears copied and ends the loop,
      // and the old index stays in place.
      if (from.getStartIndex(key, &value)) {
        do {
          if (!to.setIndex(key, value)) copied = false;
        } while (copied && static_cast<bool>(from.getNextIndex(key, &value)));
      }
    }
  }
  if (!copied || !recordWorkMade({work + ".idx"})) {
    // The index stays as it was; the work copy goes.
    if (removeFoundFile(work + ".idx")) forgetWorkNames(workNames);
    row.stopped = true;
    return 0;
  }
  // The new index keeps the sharing of the one it replaces before it takes
  // its name: nobody gains access the old one did not give.
  keepModeOfFile(name + ".idx", work + ".idx");
  // The new index takes the name the old one has on disk.
  const std::string idxName = nameOnDisk(name + ".idx");
  // Each move by the identity of the file found at its name, never over
  // anything: what another user puts there is named in a plain box.
  boundary("move", name + ".idx");
  if (!moveFoundFile(name + ".idx", temp + ".idx")) {
    row.stopped = true;
    return 0;
  }
  boundary("move", work + ".idx");
  if (!moveFoundFile(work + ".idx", idxName)) {
    row.stopped = true;
    return 0;
  }
  syncFolderOf(resolvePath(idxName));
  // The old index goes into the holding folder here: the engine's retiring
  // of a row's temp name expects a data file too.
  boundary("retire", name);
  if (vrRemoveConv(temp + ".idx", 0, false)) forgetWorkNames(workNames);
  return 0;
}

void VLConvManager::cleanup() {
  VR_TRACE("VLConvManager::cleanup");
  VLFileListObj* list = vlFileList();
  // Runs only while the list is still to be upgraded, so a conversion of an already upgraded list
  // leaves the search settings as they are.
  if (list != nullptr && list->upgradePending()) {
    updateCOIGlobals();
    // Kept before the settings change: a step done again after a kill finds
    // the indexes off already and would not tell it.
    const VLSearchUpdateTypes& now = vlSearchUpdateTypes();
    if (log != nullptr && !(now.conflict == kSearchIndexOff && now.emailAttachments == kSearchIndexOff &&
                            now.linkedDocuments == kSearchIndexOff))
      log->keepNotice(kSearchDisabledNotice);
    const VLSearchUpdateTypes before = turnOffConflictCheck(false, false, true, true, true, list->dataFolder());
    // The settings from before the change decide the notice: if the three indexes were already
    // off, nothing changed for the user and searchNotice is 0; one index still on is enough for 1.
    const bool allOff = before.conflict == kSearchIndexOff && before.emailAttachments == kSearchIndexOff &&
                        before.linkedDocuments == kSearchIndexOff;
    searchNotice = allOff ? 0 : 1;
  }
  // The file leaves the list only after a successful reindexing. After a failure its name stays
  // there and the rebuild stays in the run marker.
  if (rebuildEmailXRef && reindexRebuiltEmailXRef(log)) removeFileFromList(kEmailXRefFileName);
  // The listed files that are not there, after the ones converted, then
  // the data the list does not reach.
  if (log != nullptr) {
    for (const auto& [line, area] : notFound_) {
      if (suspect_.count(area) != 0)
        log->writeMessage(line);
      else
        log->writeLine(line);
    }
    for (const std::string& line : left_) log->writeMessage(line);
  }
  if (!left_.empty()) {
    // The product keeps its programs and the list its version-14 id, so
    // that a later run, once the list is mended, converts what is left.
    productDataLeft(PROD_CASEMGMT) = true;
    if (log != nullptr)
      log->writeMessage(fmt("Some case-management files were not converted: the file list %s was not marked "
                            "converted and the Veltrano programs were not replaced.  Move a copy of your own that "
                            "the file list does not name (its .dat and .idx files) out of the area folder; if the "
                            "file list is damaged, restore it from your backup.  Then run the conversion again.",
                            kVLFileListName));
  }
  // Any one store file, or the archive index alone, is enough to have the recorded sizes brought
  // up to date. The loop stops at the first file found.
  bool archive = exists(dataFolder() + kVLArchiveIndexFile + ".idx");
  for (int n = 1; n <= ObjectStore::kLastFileNo && !archive; ++n)
    archive = exists(dataFolder() + fmt("VLArc%d.dat", n));
  if (archive) {
    ObjectStore store(dataFolder() + "VLArc", 1);
    store.updateFileSizes();
  }
  ConvManager::cleanup();
}

// ---- the rebuild across steps ------------------------------------------------------------

bool resumeEmailXRefRebuild() {
  VR_TRACE("resumeEmailXRefRebuild");
  // An open file means that the rebuild is already running in this process, and without the mark
  // none was begun. False therefore also covers having nothing to resume.
  if (convEmailXRefFile != nullptr || !productInProgress(kEmailXRefRebuildMark)) return false;
  auto* file = new EmailXRefFileObj(kConvNewOpen | CTF_QUIET);
  if (!file->opened() || file->recObj == nullptr) {
    // The rebuild stays noted for the next run; this one says why it
    // cannot go on with it.
    if (ConvLog* log = convLog()) {
      log->writeMessage(fmt("   *** The e-mail cross-reference file vremxref could not be opened to finish its "
                            "rebuild (error %d) ***",
                            file->ctErr));
    }
    delete file;
    // With the flag off the case-management step converts the files without adding addresses, and
    // buildFileTable gives the cross-reference file its ordinary row.
    rebuildEmailXRef = false;
    return false;
  }
  const std::string area = areaName();
  const std::string caseFile = sysFileName(kCaseFileNo, "VLCLIENT");
  const std::string relFile = sysFileName(kRelPtyFileNo, "VLRELATE");
  int32_t highest = 0;
  file->setIndex(-1);
  file->setAlwaysValid(1);
  file->clearRecord();
  while (file->stepRecord(CT_NEXT) == 1) {
    CtRecObj* rec = file->record();
    const std::string fileName = fieldText(rec, "AOP_File_Name");
    // Entries from the case and related-party files are deleted because this run adds them all
    // again; keeping what the stopped run had written would double them. Entries from other files,
    // such as the users', stay.
    if (sameNoCase(fieldText(rec, "AOP_Name"), area) &&
        (sameNoCase(fileName, caseFile) || sameNoCase(fileName, relFile))) {
      file->deleteRecord();
      continue;
    }
    highest = std::max(highest, rec->seqNo());
  }
  // Numbering goes on after the highest number kept: with 340 as the highest, the next is 341.
  // When no entry is left the first number is used, and a lower result is raised to it.
  emailXRefSeqNo = std::max(highest + 1, kFirstEmailXRefSeqNo);
  convEmailXRefFile = file;
  rebuildEmailXRef = true;
  return true;
}

bool finishEmailXRefFromConvertedCaseFiles(ConvLog* log) {
  VR_TRACE("finishEmailXRefFromConvertedCaseFiles");
  if (!rebuildEmailXRef || convEmailXRefFile == nullptr) return false;
  // The list is read here when no case-management step holds it.
  const bool ownList = vlFileList() == nullptr;
  if (ownList) setVLFileList(std::make_unique<VLFileListObj>(std::string(), false));
  const bool read = vlFileList()->isValid();
  if (read) {
    addStoredXRefEntries(vlFileList()->aopFullName(0, kCaseFileNo), true);
    addStoredXRefEntries(vlFileList()->aopFullName(0, kRelPtyFileNo), false);
  } else if (log != nullptr) {
    log->writeMessage("   *** The case-management file list vlo3lst.dat could not be read: the e-mail cross-reference "
                      "file vremxref holds the users' addresses only ***");
  }
  if (ownList) setVLFileList(nullptr);
  // The reindexing stands first in the condition so that it also runs when the list could not be
  // read; the users' addresses are then still indexed. The result is true only when both
  // succeeded.
  return reindexRebuiltEmailXRef(log) && read;
}

// ---- registration -----------------------------------------------------------------------

void registerVLConversion() {
  ConvProduct p;
  p.code = PROD_CASEMGMT;
  p.logName = "Veltrano";
  p.makeManager = [](std::vector<std::string>* fileList, ConvLog* log) -> std::unique_ptr<ConvManager> {
    auto m = std::make_unique<VLConvManager>(fileList, log);
    vlSearchDisabled() = false;
    m->noticeOut = &vlSearchDisabled();
    return m;
  };
  // Returning false keeps the manager from converting. The list must be valid before the rebuild
  // is resumed, because the entries to delete are recognised by the area and file names it gives.
  p.before = [](ConvManager&) {
    if (vlFileList() == nullptr) setVLFileList(std::make_unique<VLFileListObj>());
    if (!vlFileList()->isValid()) {
      // A list not read whole names none of the files: nothing is converted
      // and the list is not written.
      if (ConvLog* log = convLog()) {
        log->writeMessage(fmt("The case-management file list vlo3lst.dat (version id \"%s\") could not be read; no "
                              "case-management file was converted.",
                              vlFileList()->versionId().c_str()));
      }
      return false;
    }
    vlFileList()->publishSettings();
    resumeEmailXRefRebuild();
    return true;
  };
  // Runs after the manager's cleanup, which may have set the data-left flag. The list is dropped
  // on either path, so the next run reads it afresh.
  p.after = [] {
    // Files left unconverted: the list keeps its id (see cleanup).
    if (productDataLeft(PROD_CASEMGMT)) {
      setVLFileList(nullptr);
      return;
    }
    // Stamping is the last act on the list: marked earlier, it would count as upgraded although a
    // stopped run still had files to convert. A failed stamp is logged and does not undo the
    // converted files.
    if (VLFileListObj* list = vlFileList(); list != nullptr && !list->updateVersion()) {
      if (ConvLog* log = convLog()) log->writeMessage("The case-management file list vlo3lst.dat could not be stamped.");
    }
    setVLFileList(nullptr);
  };
  registerConvProduct(std::move(p));
  // The file list is stamped in place at the step's end.
  registerRewrittenFiles(PROD_CASEMGMT, [] { return std::vector<RewrittenFile>{{kVLFileListName, false}}; });
  // The search indexes it switches off are noted in System Configuration's
  // settings file, whatever that product's own state.
  registerStepFiles(PROD_CASEMGMT, [] {
    return std::vector<std::string>{std::string(kConfigFileName) + ".dat", std::string(kConfigFileName) + ".idx"};
  });
}

}  // namespace vr
