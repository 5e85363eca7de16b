/*
 * Keeps journal entries consistent as they are made, changed and deleted, and pairs the B entries
 * with billing's notes by client ID. Status is derived from Fee_SeqNo just before a record is
 * stored, on both the add and the update path. A synchronisation run calls syncStepSetup once and
 * then stepSync repeatedly to walk the B entries. Client IDs given by callers go through
 * storedClientId first, because they are compared with IDs in their stored form.
 */
#include "casemgmt/vljournal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "casemgmt/vlfilelist.h"
#include "core/vrappstate.h"
#include "core/vrtrace.h"
#include "data/vrctinit.h"
#include "data/vrfldnum.h"
#include "data/vrfmtid.h"
#include "data/vrrectext.h"

namespace vr {

namespace {

// A null text is treated as empty. strnlen bounds the result, so an ID that fills the whole array
// needs no terminator.
std::string storedClientId(const char* textIn) {
  ClientIdObject id;
  id.isValidClntStr(textIn != nullptr ? textIn : "", ClientIdObject::kStore);
  char stored[ClientIdObject::kIdLen] = {};
  id.copyId(stored);
  return std::string(stored, strnlen(stored, sizeof stored));
}

// Empty tokens are kept, since validateFld works by position: "a||b" gives three tokens and "a|"
// gives two. An empty string gives none.
std::vector<std::string> splitBar(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t from = 0;
  for (;;) {
    const size_t bar = s.find('|', from);
    out.push_back(s.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  return out;
}

// A date (day number) and a time (milliseconds of the day) as one point in
// time; a date of 0 is 0.
int64_t pointOf(const std::string& date, const std::string& time) {
  const int64_t d = std::strtoll(date.c_str(), nullptr, 10);
  if (d == 0) return 0;
  // The 64-bit factor prevents overflow: day 40000 alone is 3456000000000 ms.
  return d * 86400000LL + std::strtoll(time.c_str(), nullptr, 10);
}

}  // namespace

// ---- VLTimerRecObj ----------------------------------------------------------------

VLTimerRecObj::VLTimerRecObj(FileDefObj* def, CtFileObj* owner) : VLRecObj(def, owner) {}

void VLTimerRecObj::initializeRecord() {
  VR_TRACE("VLTimerRecObj::initializeRecord");
  VLRecObj::initializeRecord();
  if (buffer() == nullptr) return;
  if (BaseFldObj* user = fldPtr("User_ID")) user->setFromStr(appState().currentUserId.c_str());
  if (auto* date = dynamic_cast<Date*>(fldPtr("Date"))) date->setToCurrent();
  if (auto* time = dynamic_cast<Time*>(fldPtr("Time"))) {
    time->setToCurrent();
    const uint32_t ms = static_cast<uint32_t>(time->getTimeValue());
    // Cuts the time to the minute: 34230000 ms (09:30:30) becomes 570 * 60000 = 34200000.
    time->setTimeValue(static_cast<int32_t>(ms / 60000u * 60000u));
  }
}

int VLTimerRecObj::isTimerType(std::string* reason) {
  const std::string t = fieldText(this, "Record_Type");
  if (t == "T" || t == "P" || t == "R") return 1;
  if (reason != nullptr) *reason = "Timer, Phone, and Research";
  return 0;
}

int VLTimerRecObj::isTimer2FeeType(std::string* reason) {
  const std::string t = fieldText(this, "Record_Type");
  if (t == "T" || t == "P" || t == "R" || t == "N" || t == "E") return 1;
  if (reason != nullptr) *reason = "Timer, Phone, Research, Notes, and E-mail";
  return 0;
}

int VLTimerRecObj::validateFld(const char* name, const char* value, std::string* message, int* result,
                               BaseFldObj* fld) {
  VR_TRACE("VLTimerRecObj::validateFld");
  const int base = CtRecObj::validateFld(name, value, message, result, fld);
  // The interval check is an addition: a value the base rejects keeps the base's result and
  // message.
  if (base != 1 || name == nullptr || std::strcmp(name, "Date_Time") != 0) return base;
  const std::vector<std::string> tokens = splitBar(value != nullptr ? value : "");
  const size_t c = tokens.size();
  if (c == 0) return base;
  // One leading token is followed by four per interval: start date, start time, end date, end
  // time. Nine tokens are two intervals; a single token is valid with none.
  bool valid = (c - 1) % 4 == 0;
  int64_t previousEnd = 0;
  for (size_t i = 0; valid && i < (c - 1) / 4; ++i) {
    const int64_t start = pointOf(tokens[4 * i + 1], tokens[4 * i + 2]);
    const int64_t end = pointOf(tokens[4 * i + 3], tokens[4 * i + 4]);
    // Both comparisons are strict, so an interval of no length passes, and so does one that starts
    // exactly when the previous one ended.
    if (end < start || start < previousEnd) valid = false;
    previousEnd = end;
  }
  if (valid) return base;
  if (result != nullptr) *result = 4;
  if (message != nullptr) *message = fldValMsg(4, fld != nullptr ? 14 : -1, nullptr, nullptr);
  return 0;
}

// ---- VLTimerFileObj ---------------------------------------------------------------

VLTimerFileObj::VLTimerFileObj(int openFlags) : VLFileObj(0, 1, openFlags | VLF_OWN_RECORD) {
  VR_TRACE("VLTimerFileObj::VLTimerFileObj");
  setupMirror(1, productInstalled(1));
  if (fileDef == nullptr) return;
  // After this return or the next one timerRec_ stays null, and addRecordPF answers that with 0.
  if ((openFlags & CTF_QUIET) != 0 && !opened()) return;
  if ((openFlags & CTF_DEF_ONLY) != 0) return;
  timerRec_ = new VLTimerRecObj(fileDef, this);
  ownRec = timerRec_;
  recObj = timerRec_;
}

// The base destructor deletes the record (it is the own record).
VLTimerFileObj::~VLTimerFileObj() { timerRec_ = nullptr; }

void VLTimerFileObj::applyStatusRule(CtRecObj* rec) {
  const double fee = rec->fldRef("Fee_SeqNo").cvtToDouble();
  rec->fldRef("Status").setFromStr(fee == 0 ? "U" : fee > 0 ? "P" : "H");
}

// A B entry loses its User_ID and gets no status here. addRecord comes through this method too, so
// both ways of adding apply the same rules.
int VLTimerFileObj::addRecordPF() {
  VR_TRACE("VLTimerFileObj::addRecordPF");
  if (timerRec_ == nullptr) return 0;
  if (fieldText(timerRec_, "Record_Type") == "B") {
    timerRec_->fldRef("User_ID").setFromStr("");
  } else if (timerRec_->isTimer2FeeType() == 1) {
    applyStatusRule(timerRec_);
  }
  return VLFileObj::addRecordPF();
}

int VLTimerFileObj::addRecord() {
  const int r = addRecordPF();
  if (r != 1) fileError(1340, 0, "Duplicate Key");
  return r;
}

int VLTimerFileObj::updateRecord(CtRecObj* rec) {
  VR_TRACE("VLTimerFileObj::updateRecord");
  auto* t = dynamic_cast<VLTimerRecObj*>(rec != nullptr ? rec : recObj);
  if (t != nullptr) {
    // A timed entry with recorded intervals but neither date nor time takes both from First_Date
    // and First_Time. If one of the two is already filled, neither is touched.
    if (t->isTimerType() == 1 && t->fldRef("Date").isBlank() != 0 && t->fldRef("Time").isBlank() != 0 &&
        t->fldRef("Date_Time").isBlank() == 0) {
      t->fldRef("Date").setFromStr(t->fldRef("First_Date").cvtToStr());
      t->fldRef("Time").setFromStr(t->fldRef("First_Time").cvtToStr());
    }
    if (t->isTimer2FeeType() == 1) {
      applyStatusRule(t);
    } else {
      // An entry of another type carries no status, which also keeps it out of the journal index
      // conditional on status "U".
      t->fldRef("Status").setFromStr("");
    }
  }
  setHdrFlags(rec != nullptr ? rec : recObj);
  return VLFileObj::updateRecord(rec);
}

int VLTimerFileObj::deleteRecord() {
  VR_TRACE("VLTimerFileObj::deleteRecord");
  if (fieldText(recObj, "Record_Type") != "B") return VLFileObj::deleteRecord();
  // The billing note stays: nothing of this delete is mirrored.
  const bool was = mirrorCount > 0;
  mirrorCount = 0;
  const int result = VLFileObj::deleteRecord();
  if (was) mirrorCount = 1;
  return result;
}

int VLTimerFileObj::syncFilter() { return fieldText(recObj, "Record_Type") == "B" ? 1 : 0; }

void VLTimerFileObj::openMirrorFile(int index) { openBillingMirror(index, "VLTIMER"); }

// A null key means the client of the current record, which is already in stored form.
int VLTimerFileObj::searchMirrorFile(int index, const char* key) {
  const std::string client = key != nullptr ? storedClientId(key) : fieldText(recObj, "Client_ID");
  return searchBillingMirror(index, "VLTIMER", {client});
}

// Record_Type has no mirror flag in the journal layout and its default there is "N", so the type
// is set here, after the base has made the record.
int VLTimerFileObj::newRecord(CtRecObj* source) {
  const int result = SyncFileObj::newRecord(source);
  recObj->fldRef("Record_Type").setFromStr("B");
  return result;
}

// Index 4 is Type/Client, whose last segment, the entry order, is left out of the key. The search
// therefore lands on the first entry at or after "B" plus the client, which may belong to another
// client or type, so both fields are compared afterwards. The previous index is restored whether
// or not a match is found.
int VLTimerFileObj::searchAXCase(const char* clientId) {
  VR_TRACE("VLTimerFileObj::searchAXCase");
  if (recObj == nullptr) return 0;
  const std::string client = storedClientId(clientId);
  const int previous = setIndex(4);
  keyObj.reset();
  keyObj + "B";
  keyObj + client.c_str();
  const int r = searchRecord(SRCH_GE);
  const int found =
      r == 1 && fieldText(recObj, "Record_Type") == "B" && fieldText(recObj, "Client_ID") == client ? 1 : 0;
  setIndex(previous);
  return found;
}

std::string VLTimerFileObj::mainKeyDesc() {
  char buf[120];
  std::snprintf(buf, sizeof buf, "Notes for Client: %s", fieldText(recObj, "Client_ID").c_str());
  return buf;
}

std::string VLTimerFileObj::mirSrchKey() { return fieldText(recObj, "Client_ID"); }

void VLTimerFileObj::syncStepSetup() {
  setIndex(4);
  changeSet(0);
  stepStarted_ = false;
}

// The one-byte prefix "B" limits the walk over Type/Client to the B entries. The first call after
// syncStepSetup asks for the first of them, later calls for the next.
int VLTimerFileObj::stepSync() {
  const char prefix[] = "B";
  const int r = stepSet(prefix, 1, stepStarted_ ? CT_NEXT : CT_FIRST);
  stepStarted_ = true;
  return r;
}

// keyOut must have room for kIdLen bytes. The key is padded with zeros and cut to kIdLen - 1
// characters, so syncKeyCompare can use strcmp on it.
int VLTimerFileObj::getSyncKey(CtRecObj* rec, void* keyOut) {
  CtRecObj* r = rec != nullptr ? rec : recObj;
  char out[ClientIdObject::kIdLen] = {};
  const std::string client = fieldText(r, "Client_ID");
  std::memcpy(out, client.c_str(), std::min(client.size(), sizeof out - 1));
  std::memcpy(keyOut, out, sizeof out);
  return 1;
}

int VLTimerFileObj::syncKeyCompare(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

}  // namespace vr
