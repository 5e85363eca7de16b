/*
 * Keeps notes by client and one-character record type, and finds them through a key built from
 * both. A note has no lock of its own: locking, unlocking and lock tests go to the client file,
 * which is either handed in by the caller or opened here for synchronization. Only type 'N' notes
 * pass the sync filter, and new records start with that type. Two free functions judge a stored
 * client id and word the log line for a deleted record.
 */
#include "billing/xbnote.h"

#include <cctype>
#include <cstring>

#include "billing/xbclient.h"
#include "billing/xbfld.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrfmtid.h"

namespace vr {

namespace {
XBFld nClientId("CLIENT_ID");
XBFld nRecordType("RECORD_TYPE");
}  // namespace

NoteFileDefObj& noteFileDef() {
  static NoteFileDefObj def;
  return def;
}

void NoteFileDefObj::addFieldsIndexes() {
  VR_TRACE("NoteFileDefObj::addFieldsIndexes");
  addXBField(*this, "CLIENT_ID", "Client ID", FT_CLIENT_ID, 0, 0, FLD_MIRRORED);
  addXBField(*this, "RECORD_TYPE", "Record Type", FT_CHARACTER);
  addXBField(*this, "DESC", "Note Text", FT_MEMO, 10500, 0, FLD_MIRRORED);
  // searchType selects index 1 and adds the client id, then the type, so this index must stay
  // first with its segments in that order.
  addNewIndex(0, "");
  addNewIndexSegment("CLIENT_ID", 0, 0);
  addNewIndexSegment("RECORD_TYPE", 0, 0);
  addNewIndex(0, "");
  addNewIndexSegment("RECORD_TYPE", 0, 0);
  addNewIndexSegment("CLIENT_ID", 0, 0);
}

bool xbClientIdIsBad(const std::string& storedId) {
  ClientIdObject check;
  if (check.isValidNewClntStr(storedId.c_str()) != 1) return true;
  // Outer blanks must go first, or the length tests below would count them as places.
  const std::string t = trimWhite(storedId);
  const int places = ClientIdObject::getMatterLen();
  const size_t point = t.find('.');
  switch (ClientIdObject::getKind()) {
    // Counts only the unbroken run of digits after the point, and no point counts as zero. With 3
    // places, "1234.05" has two and is bad, while "1234.005" passes.
    case 'N': {
      int digits = 0;
      if (point != std::string::npos)
        for (size_t i = point + 1; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) ++digits;
      return digits < places;
    }
    // Any character counts as a place here, not just digits. Without a point the whole text is
    // measured.
    case 'M':
      if (point == std::string::npos) return static_cast<int>(t.size()) < places;
      return static_cast<int>(t.size() - point - 1) < places;
    default:
      return false;
  }
}

std::string xbBadDataLine(const char* prefix, const std::string& storedId) {
  ClientIdObject id;
  char stored[ClientIdObject::kIdLen] = {};
  // The copy stops one byte short of the zeroed buffer, so the text stays terminated however long
  // the id is.
  std::memcpy(stored, storedId.data(), std::min(storedId.size(), sizeof stored - 1));
  id.bindId(stored);
  char line[160];
  std::snprintf(line, sizeof line, "%s: Invalid Record has been deleted.  Client ID = %13s\n", prefix,
                id.getEditStr().c_str());
  return line;
}

NoteFileObj::NoteFileObj(ClientFileObj* client, int openFlags) : client_(client) {
  VR_TRACE("NoteFileObj::NoteFileObj");
  fileDef = &noteFileDef();
  // Synchronization needs both products installed, where the timekeeper file asks for only one.
  setupSync("VLTIMER", "Note File", productInstalled(2) && productInstalled(1));
  const bool opened = openFile("axnote", openFlags | CTF_VARLEN);
  if ((openFlags & CTF_QUIET) == 0 || opened) recObj = new CtRecObj(fileDef);
}

NoteFileObj::~NoteFileObj() {
  // A client file passed to the constructor stays the caller's; only one opened by
  // openPrimaryFileForSync is deleted.
  if (ownsClient_) delete client_;
  client_ = nullptr;
  delete recObj;
  recObj = nullptr;
}

std::string NoteFileObj::clientId() { return nClientId.getStr(*recObj); }

int NoteFileObj::searchType(const char* clientId, char type) {
  VR_TRACE("NoteFileObj::searchType");
  // The zeroed buffer leaves no stray bytes behind a short id, and a null id searches for the
  // empty one.
  char id[ClientIdObject::kIdLen] = {};
  if (clientId != nullptr) std::memcpy(id, clientId, strnlen(clientId, ClientIdObject::kIdLen - 1));
  const int previous = setIndex(1);
  keyObj.reset();
  keyObj.addBuffer(id);
  keyObj + type;
  const int found = searchRecord(SRCH_EQ);
  setIndex(previous);
  return found;
}

int NoteFileObj::searchType(char type) {
  // Without a current client there is nothing to search for, so the answer is 0.
  if (client_ == nullptr || client_->clientRec() == nullptr) return 0;
  return searchType(client_->clientRec()->clientId().c_str(), type);
}

int NoteFileObj::lockRecord(int flags, int* result, int32_t seqNo) {
  // A nonzero seqNo moves to that record before the lock is tried; 0 keeps the current one. If the
  // read fails, no lock is taken and the result is LOCK_GONE.
  if (seqNo != 0 && readSeqNo(seqNo) != 1) {
    if (result != nullptr) *result = LOCK_GONE;
    return 0;
  }
  return dependent_lockRecord(client_, flags, result);
}

void NoteFileObj::unlockRecord(int arg) { dependent_unlockRecord(client_, arg); }

int NoteFileObj::isRecordLocked(int mode) { return dependent_isRecordLocked(client_, mode, 0); }

// One entry point for several requests, chosen by kind: 2 judges the current record's client id,
// and 3 writes the log line, for which log may be null.
int NoteFileObj::delBadData(int kind, std::FILE* log) {
  switch (kind) {
    case 1: return 1;
    case 2: return xbClientIdIsBad(clientId()) ? 1 : 0;
    case 3:
      if (log != nullptr) std::fputs(xbBadDataLine("Note File", clientId()).c_str(), log);
      return 0;
    default: return 0;
  }
}

int NoteFileObj::syncFilter() { return nRecordType.getChar(*recObj) == 'N' ? 1 : 0; }

void NoteFileObj::openMirrorFile(int index) { openPartner(index, "VLTIMER", 0); }

int NoteFileObj::searchMirrorFile(int index, const char* key) {
  return searchPartner(index, "VLTIMER", {key != nullptr ? std::string(key) : clientId()});
}

int NoteFileObj::newRecord(CtRecObj* source) {
  const int r = SyncFileObj::newRecord(source);
  // Set after the base call, so that 'N' replaces whatever type that call left in the field.
  nRecordType.putChar(*recObj, 'N');
  return r;
}

std::string NoteFileObj::mainKeyDesc() { return "Notes for Client ID: " + clientId(); }
std::string NoteFileObj::mirSrchKey() { return clientId(); }

void NoteFileObj::openPrimaryFileForSync() {
  // A client file already present is kept, so a second call does nothing.
  if (client_ != nullptr) return;
  client_ = new ClientFileObj(0);
  client_->openedForSync = 1;
  ownsClient_ = true;
}

}  // namespace vr
