#include "data/vrsupport.h"

#include "core/vrenv.h"
#include "core/vrtrace.h"

namespace vr {

namespace {

VRSupportFileDefObj supportDefInstance;


}  // namespace

VRSupportFileDefObj& supportFileDef() { return supportDefInstance; }

// ---- VRSupportFileDefObj ----------------------------------------------------

VRSupportFileDefObj::VRSupportFileDefObj() {
  VR_TRACE("VRSupportFileDefObj::VRSupportFileDefObj");
  setDescription("Support Log");
}

void VRSupportFileDefObj::addFieldsIndexes() {
  VR_TRACE("VRSupportFileDefObj::addFieldsIndexes");
  addField("PRODUCT", "Product", FT_SHORT, 2);
  addField("FEATURE", "Feature", FT_SHORT, 2);
  addField("REC_DATE", "Date", FT_DATE, 4);
  addField("REC_TIME", "Time", FT_TIME, 4);
  addField("REC_USER", "User", FT_USER, 9);
  addField("CLIENT_1", "Client One", FT_ALPHA, 13);
  addField("CLIENT_2", "Client Two", FT_ALPHA, 13);
  addField("DATE_1", "Date One", FT_DATE, 4);
  addField("DATE_2", "Date Two", FT_DATE, 4);
  addField("DATE_3", "Date Three", FT_DATE, 4);
  addField("SHORT_1", "Short One", FT_SHORT, 2);
  addField("SHORT_2", "Short Two", FT_SHORT, 2);
  addField("LONG_1", "Long One", FT_LONG, 4);
  addField("LONG_2", "Long Two", FT_LONG, 4);
  addField("MONEY_1", "Money One", FT_MONEY, 8);
  addField("MONEY_2", "Money Two", FT_MONEY, 8);
  addField("BOOL_1", "Boolean One", FT_BOOLEAN, 1);
  addField("BOOL_2", "Boolean Two", FT_BOOLEAN, 1);
  addField("COMMENTS", "Comments", FT_MEMO, 0);

  addNewIndex(1, "");
  addNewIndexSegment("PRODUCT", 0, 0);
  addNewIndexSegment("FEATURE", 0, 0);
  addNewIndexSegment(kEntryOrder, 0, 0);
}

// ---- VRSupportRecObj ---------------------------------------------------------

VRSupportRecObj::VRSupportRecObj(FileDefObj* def) : CtRecObj(def) {
  VR_TRACE("VRSupportRecObj::VRSupportRecObj");
}

void VRSupportRecObj::initializeRecord() {
  VR_TRACE("VRSupportRecObj::initializeRecord");
  CtRecObj::initializeRecord();
}

// ---- VRSupportFileObj -----------------------------------------------------------

VRSupportFileObj::VRSupportFileObj(const char* name, const char* text, int flags, int productId)
    : name_(name != nullptr ? name : ""), text_(text != nullptr ? text : ""),
      productId_(productId == -2 ? getCurrentProductId() : productId) {
  VR_TRACE("VRSupportFileObj::VRSupportFileObj");
  fileDef = &supportFileDef();
  openFile(name_.c_str(), flags | kSupportOpenFlag);
  if ((flags & CTF_QUIET) != 0 && ctErr != 0) return;
  supportRec_ = new VRSupportRecObj(&supportFileDef());
  recObj = supportRec_;
}

VRSupportFileObj::~VRSupportFileObj() {
  VR_TRACE("VRSupportFileObj::~VRSupportFileObj");
  if (recObj == supportRec_) recObj = nullptr;
  delete supportRec_;
  supportRec_ = nullptr;
}

int VRSupportFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("VRSupportFileObj::updateRecord");
  return CtFileObj::updateRecord(rec);
}

}  // namespace vr
