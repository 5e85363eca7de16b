/*
 * Defines the firm file, which is read and written as a single record by position, and the
 * user-data file, which is reached through two indexes. The firm file object creates its record
 * and zeroes it before any read, so the record has defined contents even when the file is empty.
 * The user-data file object opens its file first and makes a record object unless a quiet open
 * failed.
 */
#include "sysconfig/vrfirm.h"

#include <cstring>

#include "core/vrtrace.h"

namespace vr {

namespace {


void addIndex(FileDefObj& def, int32_t flags, const char* name, const char* label) {
  IndexDefObj idx;
  idx.flags = flags;
  idx.name = name;
  idx.description = label;
  // Adds the index without segments; the caller must add those before it adds another index.
  def.addNewIndex(idx);
}

}  // namespace

// ---- firm file --------------------------------------------------------------

FirmFileDefObj& firmFileDef() {
  static FirmFileDefObj def;
  return def;
}

void FirmFileDefObj::addFieldsIndexes() {
  VR_TRACE("FirmFileDefObj::addFieldsIndexes");
  addField("FIRM_NAME", "", FT_ALPHA, 61);
  addField("STATE_FULLNAME", "", FT_ALPHA, 16);
  addField("ADDRESS1", "", FT_ALPHA, 34);
  addField("ADDRESS2", "", FT_ALPHA, 34);
  addField("ADDRESS3", "", FT_ALPHA, 34);
  addField("COUNTY", "", FT_ALPHA, 21);
  addField("FEDERAL_ID", "", FT_ALPHA, 12);
  addField("PHONE", "", FT_ALPHA, 26);
  addField("FAX_PHONE", "", FT_ALPHA, 26);
  addField("STATE_ID", "", FT_ALPHA, 15);
}

void FirmRecObj::initializeRecord() {
  VR_TRACE("FirmRecObj::initializeRecord");
  CtRecObj::initializeRecord();
  // Runs after the base initialization and covers the whole record length, so whatever that step
  // put into the buffer is zeroed as well.
  if (buffer() != nullptr) std::memset(buffer(), 0, static_cast<size_t>(recordLength()));
}

FirmFileObj::FirmFileObj(int openFlags) : DataFileObj(kFirmFileName, openFlags) {
  VR_TRACE("FirmFileObj::FirmFileObj");
  // The shared definition is set up before the record object is built on it.
  firmFileDef().staticFileInit();
  auto* rec = new FirmRecObj(&firmFileDef());
  setRecordObj(rec);
  rec->initializeRecord();
}

void FirmFileObj::readRecord() {
  VR_TRACE("FirmFileObj::readRecord");
  // A file of 9 bytes or fewer is not read, and the record keeps what it held: zeros right after
  // construction.
  if (fileSize() > 9) MainFileObj::readRecord(1);
}

void FirmFileObj::writeRecord() {
  VR_TRACE("FirmFileObj::writeRecord");
  // Writes to position 1, the same one readRecord uses, so each write replaces the previous
  // contents.
  MainFileObj::writeRecord(1);
}

// ---- user-data file -----------------------------------------------------------

UserDataFileDefObj& userDataFileDef() {
  static UserDataFileDefObj def;
  return def;
}

UserDataFileDefObj::UserDataFileDefObj() {
  setDescription("Email Status");
  setHdrFlag(HDR_TRANSACTION, false);
}

void UserDataFileDefObj::addFieldsIndexes() {
  VR_TRACE("UserDataFileDefObj::addFieldsIndexes");
  addField("USER_ID", "User ID", FT_USER, 0, 0x2);
  addField("Store_Type", "Data Type", FT_SHORT, 0, 0x2);
  addField("Data_Length", "Raw Data Length", FT_LONG, 0, 0x2);
  addField("Raw_Data", "Raw Data", FT_MEMO, 1024, 0x2);
  addIndex(*this, 3, "User_Index", "User Index Order");
  addNewIndexSegment("USER_ID", 0, 0);
  addIndex(*this, 2, "User_Data_Index", "User - Data Order");
  addNewIndexSegment("Store_Type", 0, 0);
  addNewIndexSegment("USER_ID", 0, 0);
}

UserDataFileObj::UserDataFileObj(int openFlags) {
  VR_TRACE("UserDataFileObj::UserDataFileObj");
  fileDef = &userDataFileDef();
  opened_ = openFile(kUserDataFileName, openFlags);
  // After a quiet open that failed no record object exists, so callers need to check the open
  // result first.
  if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
  recObj = new UserDataRecord(fileDef);
}

UserDataFileObj::~UserDataFileObj() {
  VR_TRACE("UserDataFileObj::~UserDataFileObj");
  delete recObj;
  recObj = nullptr;
}

}  // namespace vr
