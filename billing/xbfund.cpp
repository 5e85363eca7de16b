/*
 * Keeps the client fund records, numbers them from a counter on the client record and copies adds,
 * changes and deletions to a verification journal when that is switched on. An add holds the lock
 * from reading the counter until the new value is stored, so two users cannot draw the same
 * number. An update first reads the stored record into old_; that copy decides whether the new
 * status is allowed and whether the client must be marked, and later serves as the journal's
 * earlier state.
 */
#include "billing/xbfund.h"

#include <cmath>
#include <cstring>

#include "billing/axsettings.h"
#include "billing/xbclient.h"
#include "billing/xbfld.h"
#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrmoney.h"
#include "core/vrtrace.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {

XBFld fuClientId("CLIENT_ID"), fuRef("REFERENCE_NUMBER"), fuRecordType("RECORD_TYPE"),
    fuApplication("FUND_APPLICATION"), fuDate("DATE"), fuAmount("AMOUNT"), fuStatus("STATUS"), fuUser("USER_ID"),
    fuCreateDate("CREATE_DATE"), fuCreateTime("CREATE_TIME");
// These two belong to the client layout and may be used only on the client's record. A slot keeps
// one offset, so using it on a fund record would reach the wrong bytes.
XBFld clFundRef("FUND_REFERENCE_NUM"), clFinChanged("_FIN_STMT_CHANGED");

// The match is case-sensitive: 'u' and 'S' do not count as processed.
bool processed(char status) { return status == 'U' || status == 's'; }

int32_t today() {
  DateObject d;
  d.setToCurrent();
  return d.value();
}

// An empty string counts as blank as well.
bool blank(const std::string& s) {
  for (char c : s)
    if (c != ' ') return false;
  return true;
}

// DESCRIPTION is a memo, for which the slots have no reader, so it goes through the data layer's
// field reference.
std::string description(CtRecObj& r) { return r.fldRef("DESCRIPTION").cvtToStr(); }

}  // namespace

FundFileDefObj::FundFileDefObj() { setHdrFlag(HDR_EXTENDED, true); }
FundVerFileDefObj::FundVerFileDefObj() = default;

FundFileDefObj& fundFileDef() {
  static FundFileDefObj d;
  return d;
}
FundVerFileDefObj& fundVerFileDef() {
  static FundVerFileDefObj d;
  return d;
}

void FundFileDefObj::addFieldsIndexes() {
  VR_TRACE("FundFileDefObj::addFieldsIndexes");
  setDescription(promptDescription(axSettings().clientPrompt, " Funds", "Client Funds"));
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "REFERENCE_NUMBER", "Reference Num", FT_LONG);
  addXBField(*this, "RECORD_TYPE", "Record Type", FT_CHARACTER);
  addXBField(*this, "FUND_APPLICATION", "Fund Application", FT_CHARACTER);
  addXBField(*this, "DATE", "Date", FT_DATE);
  addXBField(*this, "TCODE", "Tcode", FT_SHORT);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);
  addXBField(*this, "STATUS", "Status", FT_CHARACTER);
  addXBField(*this, "USER_ID", "User ID", FT_USER);
  addXBField(*this, "CREATE_DATE", "Creation Date", FT_DATE);
  addXBField(*this, "CREATE_TIME", "Creation Time", FT_TIME);
  addXBField(*this, "DESCRIPTION", "Description", FT_MEMO, 5000);
  addIndexOver(false, {"CLIENT_ID", "REFERENCE_NUMBER"});
  addIndexOver(true, {"CREATE_DATE", "CREATE_TIME"});
  addIndexOver(false, {"DATE", "Entry Order"});
  addIndexOver(true, {"TCODE", "CLIENT_ID"});
}

void FundVerFileDefObj::addFieldsIndexes() {
  VR_TRACE("FundVerFileDefObj::addFieldsIndexes");
  setDescription(promptDescription(axSettings().clientPrompt, " Funds Verification", "Client Funds Verification"));
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID);
  addXBField(*this, "REFERENCE_NUMBER", "Reference Num", FT_LONG);
  addXBField(*this, "RECORD_TYPE", "Record Type", FT_CHARACTER);
  addXBField(*this, "FUND_APPLICATION", "Fund Application", FT_CHARACTER);
  addXBField(*this, "DATE", "Date", FT_DATE);
  addXBField(*this, "TCODE", "Tcode", FT_SHORT);
  addXBField(*this, "AMOUNT", "Amount", FT_MONEY);
  addXBField(*this, "STATUS", "Status", FT_CHARACTER);
  addXBField(*this, "USER_ID", "User ID", FT_USER);
  addXBField(*this, "CREATE_DATE", "Creation Date", FT_DATE);
  addXBField(*this, "MODE", "Mode", FT_CHARACTER);
  addXBField(*this, "CLIENT_NAME", "Client Name", FT_ALPHA, 51);
  addXBField(*this, "WORK_DESCRIPTION", "Work Description", FT_ALPHA, 51);
  addXBField(*this, "DESCRIPTION", "Description", FT_MEMO, 5000);
  addIndexOver(false, {"USER_ID", "Entry Order"});
  addIndexOver(false, {"USER_ID", "MODE", "Entry Order"});
  addIndexOver(true, {"USER_ID", "CLIENT_ID", "REFERENCE_NUMBER", "MODE"});
  addIndexOver(false, {"USER_ID", "MODE", "DATE", "Entry Order"});
  addIndexOver(false, {"USER_ID", "MODE", "RECORD_TYPE", "Entry Order"});
}

void FundRecObj::initializeRecord() {
  CtRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  std::memset(fuClientId.at(*this), 0, ClientIdObject::kIdLen);
  fuRecordType.putChar(*this, 'P');
  fuApplication.putChar(*this, 'L');
  fuDate.putI32(*this, today());
  fuAmount.putMoney(*this, 0.0);
  fuStatus.putChar(*this, 'P');
  fuUser.putStr(*this, appState().currentUserId);
  fuCreateDate.putI32(*this, today());
  // -1 means no time yet. Zero could not serve, because it is midnight, and addRecordPF stamps
  // only negative times.
  fuCreateTime.putI32(*this, -1);
}

FundVerFileObj::FundVerFileObj(ClientFileObj* client, int openFlags)
    : VerFileObj(&fundVerFileDef(), "axfndver", client, openFlags, {}, "REFERENCE_NUMBER", "STATUS") {}

FundFileObj::FundFileObj(ClientFileObj* client, int openFlags)
    : XBDepFileObj({&fundFileDef(), "axfund", CTF_VARLEN, true, false, "Client Funds File", false, "CLIENT_ID"},
                   client, Owner::Client, openFlags) {
  makeRecord<FundRecObj>(openFlags);
  // old_ exists only beside recObj and has the same layout. It is a second buffer, so updateRecord
  // can load the stored version without overwriting the user's edits.
  if (recObj != nullptr) old_ = new FundRecObj(fileDef);
}

FundFileObj::~FundFileObj() { delete old_; }

// Reads the client again so that the count starts from the stored counter: 41 there gives 42.
// Nothing is saved here, so the number stays unique only if the caller holds the lock until it has
// stored the counter. A client file must be present.
int32_t FundFileObj::newRefNumber() {
  ClientFileObj* client = guardingClient();
  client->readRecord();
  return clFundRef.getI32(*client->recObj) + 1;
}

// Both the member switch and the billing setting must be on. The journal file object lives only
// for this one call.
void FundFileObj::verify(char mode, CtRecObj& rec) {
  if (verification == 0 || axSettings().fundVerification == 0) return;
  FundVerFileObj v(guardingClient(), 0);
  v.addCopy(mode, rec, description(rec), guardingClient());
}

int FundFileObj::addRecordPF() {
  VR_TRACE("FundFileObj::addRecordPF");
  ClientFileObj* client = guardingClient();
  if (client == nullptr || recObj == nullptr) return 0;
  // From here on, every way out must release the lock.
  if (lockRecord(LOCKF_DEP_NO_REREAD, nullptr, 0) != 1) return 0;
  const int32_t n = newRefNumber();
  fuRef.putI32(*recObj, n);
  // The stamps fill gaps only; a user, date or time set beforehand is kept.
  if (blank(fuUser.getStr(*recObj))) fuUser.putStr(*recObj, appState().currentUserId);
  if (fuCreateDate.getI32(*recObj) == 0) fuCreateDate.putI32(*recObj, today());
  if (fuCreateTime.getI32(*recObj) < 0) {
    SystemTime t;
    VRGetLocalTime(&t);
    // Milliseconds since midnight: 13:45:30.250 gives 46800000 + 2700000 + 30000 + 250 = 49530250.
    // The day's largest value, 86399999, fits 32 bits.
    fuCreateTime.putI32(*recObj, t.wHour * 3600000 + t.wMinute * 60000 + t.wSecond * 1000 + t.wMilliseconds);
  }
  // A refused add takes no number and leaves no verification record.
  if (addReported() != 1) {
    unlockRecord(0);
    return 0;
  }
  clFundRef.putI32(*client->recObj, n);
  // The qualified call runs the base rewrite directly and bypasses any override in ClientFileObj.
  client->CtFileObj::updateRecord();
  verify('A', *recObj);
  unlockRecord(0);
  return 1;
}

// The argument is ignored; the record written is always recObj.
int FundFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("FundFileObj::updateRecord");
  (void)rec;
  if (recObj == nullptr || old_ == nullptr) return 0;
  // Without the stored copy the processed rules cannot be applied: nothing
  // is written.
  if (readSeqNo(recObj->seqNo(), old_) != 1) {
    setErrorSourceFile("XBFILE");
    errorHandlerBase(2005, 1, "", true);
    return 0;
  }
  // The stored status decides, since the one in recObj may already be edited. 'U' to 's' passes,
  // 'U' to 'P' is refused, and a record stored as 'P' skips this block.
  if (processed(fuStatus.getChar(*old_))) {
    if (!processed(fuStatus.getChar(*recObj))) {
      setErrorSourceFile("XBFILE");
      errorHandlerBase(2005, 2, "", true);
      return 0;
    }
    ClientFileObj* client = guardingClient();
    // Differences below amountEpsilon are rounding noise and do not mark the client. Without a
    // client record the mark is skipped and the update goes on.
    if (std::fabs(fuAmount.getDbl(*recObj) - fuAmount.getDbl(*old_)) >= amountEpsilon && client != nullptr &&
        client->recObj != nullptr) {
      clFinChanged.putBool(*client->recObj, true);
      client->CtFileObj::updateRecord();
    }
  }
  const int r = CtFileObj::updateRecord();
  if (r != 1) return r;
  // Journalled only after the rewrite succeeded: 'C' holds the new contents and 'O' the earlier
  // ones. old_ must therefore not be reloaded between the read above and this point.
  verify('C', *recObj);
  verify('O', *old_);
  return r;
}

int FundFileObj::deleteRecord() {
  VR_TRACE("FundFileObj::deleteRecord");
  if (recObj == nullptr) return 0;
  // Here the status comes from the current record, with no fresh read. A nonzero alwaysValid lifts
  // the ban.
  if (processed(fuStatus.getChar(*recObj)) && alwaysValid == 0) {
    setErrorSourceFile("XBFILE");
    errorHandlerBase(2005, 3, "", true);
    return 0;
  }
  // Journalled before the deletion, while the record and its description can still be read.
  verify('D', *recObj);
  return CtFileObj::deleteRecord();
}

}  // namespace vr
