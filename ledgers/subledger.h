// What accounts payable and trust accounting build their files from:
//
// SubLedgerRecObj     record fields by name, as the layouts store them.
// OwnedFileObj<Owner> a file whose records belong to a record of an owner
//                     file and are locked through it: invoices through their
//                     vendor, trust transactions through their account. The
//                     owner's record lock is the record's lock.
// TrailFileObj<Rec>   a verification trail: per user, the entries added,
//                     changed and deleted. A change or delete also brings the
//                     same user's 'A' record of the entry up to date: a
//                     change copies itself into it, a delete marks it.
//
// Each product keeps its own records, messages and key segments. Main thread
// only.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/vrtrace.h"
#include "data/vrctfile.h"
#include "data/vrctrec.h"

namespace vr {

class SubLedgerRecObj : public CtRecObj {
 public:
  explicit SubLedgerRecObj(FileDefObj* def) : CtRecObj(def) {}
  double dbl(const char* field) const;
  void dbl(const char* field, double v);
  // An amount: stored rounded to the cent; read as stored.
  double money(const char* field) const { return dbl(field); }
  void money(const char* field, double v);
  int16_t i16(const char* field) const;
  void i16(const char* field, int16_t v);
  int32_t i32(const char* field) const;
  void i32(const char* field, int32_t v);
  char ch(const char* field) const;
  void ch(const char* field, char c);
  // A text field up to its NUL.
  std::string text(const char* field) const;
  void text(const char* field, const std::string& value);
};

template <class Owner>
class OwnedFileObj : public CtFileObj {
 public:
  ~OwnedFileObj() override {
    if (ownsOwner) delete owner_;
  }
  // Without an owner nothing is locked.
  void unlockRecord(int arg) override {
    if (owner_ != nullptr) dependent_unlockRecord(owner_, arg);
  }
  int isRecordLocked(int mode) override { return owner_ != nullptr ? dependent_isRecordLocked(owner_, mode, 0) : 0; }

  // The owner file is deleted with this one.
  bool ownsOwner = false;
  // Stepping passes voided records (SAVE_PURGE 'V').
  bool skipVoided = true;

 protected:
  explicit OwnedFileObj(Owner* owner) : owner_(owner) {}
  // Steps the set keyObj holds the key of; while skipVoided is on a voided
  // record is passed in the same direction (on from CT_FIRST and CT_LAST).
  // 1 when a record was read.
  int stepPassingVoided(int direction) {
    int r = stepSet(direction);
    const int on = direction == CT_FIRST ? CT_NEXT : direction == CT_LAST ? CT_PREV : direction;
    while (r == 1 && skipVoided && recObj->buffer()[fileDef->getFldOffset("SAVE_PURGE")] == 'V') r = stepSet(on);
    return r;
  }

  Owner* const owner_;
};

// Rec: the trail's record, a SubLedgerRecObj with USER_ID, REF_NUM and MODE.
// The trail's index 3 keys USER_ID, the entry's own segments, REF_NUM and
// MODE.
template <class Rec>
class TrailFileObj : public CtFileObj {
 public:
  ~TrailFileObj() override {
    delete recObj;
    recObj = nullptr;
  }
  bool opened() const { return opened_; }

  // Adds the current record ("Duplicate Key" when the file refuses it); for
  // 'C' and 'D' the same user's 'A' record of the entry addEntry kept
  // follows, when it can be locked. The add's answer.
  int addRecord(char mode) {
    VR_TRACE(addTrace_);
    if (recObj == nullptr) return 0;
    const int r = CtFileObj::addRecordPF();
    if (r != 1) fileError(1340, 0, "Duplicate Key");
    if ((mode != 'C' && mode != 'D') || !kept_) return r;
    const int old = setIndex(3);
    buildSrchKey();
    if (searchRecord(SRCH_GE) == 1 && isAddRec() && lockRecord(0, nullptr, 0) == 1) {
      modifyAddRec(mode);
      CtFileObj::updateRecord();
      unlockRecord(0);
    }
    setIndex(old);
    return r;
  }
  // The index-3 key of the current record's 'A' record.
  void buildSrchKey() {
    const Rec& v = *trailRec();
    keyObj.reset();
    keyObj.addBuffer(v.buffer() + v.getFileDef()->getFldOffset("USER_ID"));
    addEntryKey(v);
    keyObj + v.i32("REF_NUM");
    keyObj + 'A';
  }
  // The current record is the kept entry's 'A' record.
  bool isAddRec() {
    if (!kept_) return false;
    const Rec& found = *trailRec();
    const int userOff = found.getFileDef()->getFldOffset("USER_ID");
    const int userLen = fileDef->getFldLen("USER_ID");
    return std::memcmp(found.buffer() + userOff, kept_->buffer() + userOff, static_cast<size_t>(userLen)) == 0 &&
           sameEntry(found, *kept_) && found.i32("REF_NUM") == kept_->i32("REF_NUM") && found.ch("MODE") == 'A';
  }
  // The current 'A' record takes the kept change (staying 'A'), or is marked
  // deleted.
  void modifyAddRec(char mode) {
    Rec& found = *trailRec();
    if (mode == 'C' && kept_) {
      found.copyHdrOnAssign = 0;
      *static_cast<CtRecObj*>(&found) = *kept_;
      found.ch("MODE", 'A');
      return;
    }
    markDeleted(found);
  }

 protected:
  // addTrace: the trace frame's name of addRecord.
  TrailFileObj(FileDefObj& def, const char* fileName, int openFlags, const char* addTrace) : addTrace_(addTrace) {
    fileDef = &def;
    opened_ = openFile(fileName, openFlags);
    if ((openFlags & CTF_QUIET) != 0 && !opened_) return;
    recObj = new Rec(fileDef);
  }
  Rec* trailRec() const { return static_cast<Rec*>(recObj); }

  // Adds the filled current record; 'C' and 'D' keep a copy of it for their
  // 'A' record while it is added.
  int addEntry(char mode) {
    kept_.reset();
    if (mode == 'C' || mode == 'D') {
      kept_ = std::make_unique<Rec>(fileDef);
      kept_->copyHdrOnAssign = 1;
      *static_cast<CtRecObj*>(kept_.get()) = *trailRec();
    }
    const int r = addRecord(mode);
    kept_.reset();
    return r;
  }

  // The key segments between USER_ID and REF_NUM, from v.
  virtual void addEntryKey(const Rec& v) = 0;
  // a and b record the same entry (on those segments).
  virtual bool sameEntry(const Rec& a, const Rec& b) const = 0;
  // How a deleted entry's 'A' record is marked.
  virtual void markDeleted(Rec& addRec) = 0;

 private:
  const char* const addTrace_;
  bool opened_ = false;
  std::unique_ptr<Rec> kept_;
};

}  // namespace vr
