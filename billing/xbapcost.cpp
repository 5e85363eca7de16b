/*
 * Defines the record layout and indexes of the AP cost link file, and the file object that opens
 * it. All file objects share one definition, while each owns its record; the client file passed in
 * is only used for the lock check.
 */
#include "billing/xbapcost.h"

#include "billing/xbclient.h"
#include "billing/xbfld.h"
#include "core/vrdate.h"
#include "core/vrtrace.h"

namespace vr {

namespace {
XBFld acClientId("CLIENT_ID"), acDate("DATE"), acAmount("AMOUNT");
}  // namespace

APCostFileDefObj::APCostFileDefObj() { setDescription("AP Cost Link"); }

APCostFileDefObj& apCostFileDef() {
  static APCostFileDefObj d;
  return d;
}

void APCostFileDefObj::addFieldsIndexes() {
  VR_TRACE("APCostFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "DATE", "Date", FT_DATE);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY, 0, 2);
  addXBField(*this, "INV_SEQNO", "Invoice Seq No", FT_LONG);
  addXBField(*this, "AX_FILE", "Ardox File", FT_CHARACTER);
  addXBField(*this, "AX_SEQNO", "Ardox Seq No", FT_LONG);

  // A segment call names no index and belongs to the one begun just before it, so the order
  // matters; the third index has two segments.
  addNewIndex(1, "");
  addNewIndexSegment("CLIENT_ID", 0, 0);
  addNewIndex(1, "");
  addNewIndexSegment("INV_SEQNO", 0, 0);
  addNewIndex(0, "");
  addNewIndexSegment("AX_FILE", 0, 0);
  addNewIndexSegment("AX_SEQNO", 0, 0);
}

void APCostRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  // Without a buffer there is nowhere to put the defaults below.
  if (buffer() == nullptr) return;
  acClientId.putStr(*this, "");
  DateObject today;
  today.setToCurrent();
  acDate.putI32(*this, today.value());
  acAmount.putMoney(*this, 0.0);
}

APCostFileObj::APCostFileObj(ClientFileObj* client, int openFlags) : client_(client) {
  VR_TRACE("APCostFileObj::APCostFileObj");
  fileDef = &apCostFileDef();
  opened_ = openFile(kAPCostFileName, openFlags);
  // Only a failed quiet open leaves recObj unset, so quiet callers can test it for null.
  if ((openFlags & CTF_QUIET) == 0 || opened_) recObj = new APCostRecObj(fileDef);
}

APCostFileObj::~APCostFileObj() {
  delete recObj;
  recObj = nullptr;
}

int APCostFileObj::isRecordLocked(int mode) { return dependent_isRecordLocked(client_, mode, 0); }

}  // namespace vr
