// Two small test products whose mirrored "client" files carry their changes
// to each other: product 1 (file "tsclient", audit file "tsaudit1") and
// product 2 (file "tmclient", audit file "tsaudit2"). Task registration
// refuses in this system, so every change goes to the audit file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "data/vraudit.h"
#include "data/vrfsync.h"

namespace vr::test {

// A client layout: Client_ID and Name mirrored, Memo_Note not.
class ClientDef : public TestLayout {
 public:
  void addFieldsIndexes() override {
    add("Client_ID", FT_ALPHA, 13, 0, FLD_MIRRORED, "Client Number");
    add("Name", FT_ALPHA, 31, 0, FLD_MIRRORED | FLD_AUDITED, "Name");
    add("City", FT_ALPHA, 21, 0, FLD_MIRRORED, "City");
    add("Local_Note", FT_ALPHA, 31, 0, 0, "Note");
    addNewIndex(0, "Client");
    addNewIndexSegment("Client_ID", 0, 0);
  }
};

class TestManager : public SysFileManager {
 public:
  TestManager(int32_t code, int32_t partner, const char* own, const char* other) {
    systemName = code == 1 ? "Ardox" : "VN";
    systemCode = code;
    partnerSystemCodes[0] = partner;
    ownAuditNames[0] = own;
    partnerAuditNames[0] = other;
  }
  std::vector<std::string> getFileList() override { return {"TSCLIENT"}; }
  AuditFileDefObj* auditFileDef(int index) override { return index == 0 ? &auditDef : nullptr; }
  AuditFileDefObj auditDef;
};

inline TestManager& manager1() {
  static TestManager m(1, 2, "tsaudit1", "tsaudit2");
  return m;
}
inline TestManager& manager2() {
  static TestManager m(2, 1, "tsaudit2", "tsaudit1");
  return m;
}
inline ClientDef& clientDef1() {
  static ClientDef d;
  return d;
}
inline ClientDef& clientDef2() {
  static ClientDef d;
  return d;
}

// A mirrored client file of either product. lockRefusals makes the next
// lockRecord calls of this object fail as if another user held the record.
class SyncClient : public SyncFileObj {
 public:
  SyncClient(int product, bool partnerInstalled = true) : product_(product) {
    fileDef = product == 1 ? &clientDef1() : &clientDef2();
    fileManager = product == 1 ? static_cast<SysFileManager*>(&manager1()) : &manager2();
    mirrorCount = 1;
    fileId = "TSCLIENT";
    title = "Client File";
    partnerMarkers[0] = partnerInstalled ? 1 : 0;
    opened = openFile(product == 1 ? "tsclient" : "tmclient", 0);
    recObj = new CtRecObj(fileDef);
  }
  ~SyncClient() override {
    delete recObj;
    recObj = nullptr;
  }
  void openMirrorFile(int index) override {
    if (mirrorFiles[index] != nullptr) return;
    auto* m = new SyncClient(product_ == 1 ? 2 : 1);
    m->setSyncSys(product_, 0);
    m->alwaysValid = alwaysValid;
    mirrorFiles[index] = m;
    ++mirrorOpens;
  }
  int searchMirrorFile(int index, const char* key) override {
    SyncClient* m = static_cast<SyncClient*>(mirrorFiles[index]);
    if (m == nullptr) return 0;
    return m->find(key != nullptr ? key : text("Client_ID").c_str());
  }
  int lockRecord(int flags, int* result, int32_t seqNo) override {
    if (lockRefusals > 0) {
      --lockRefusals;
      if (result != nullptr) *result = LOCK_BUSY;
      return 0;
    }
    return SyncFileObj::lockRecord(flags, result, seqNo);
  }

  int add(const char* id, const char* name, const char* city = "", const char* note = "") {
    recObj->initializeRecord();
    set("Client_ID", id);
    set("Name", name);
    set("City", city);
    set("Local_Note", note);
    return addRecordPF();
  }
  int find(const char* id) {
    setIndex(1);
    keyObj.reset();
    keyObj + id;
    return searchRecord(SRCH_EQ);
  }
  void set(const char* field, const char* value) { recObj->fldRef(field).setFromStr(value); }
  std::string text(const char* field) { return recObj->fldRef(field).cvtToStr(); }

  bool opened = false;
  int lockRefusals = 0;
  int mirrorOpens = 0;

 private:
  int product_;
};

// One audit record as read back.
struct AuditRow {
  std::string fileId, seqNo, user, type, field, oldValue, aop;
  int32_t date = 0;
};

// Every record of an audit file in entry order (index "User_Key" holds one
// user here, so its order is the order of entry).
inline std::vector<AuditRow> readAudit(const char* name, AuditFileDefObj& def) {
  std::vector<AuditRow> rows;
  AuditFileObj f(name, &def, CTF_QUIET);
  if (!f.opened()) return rows;
  f.setIndex(1);
  for (int r = f.stepRecord(CT_FIRST); r == 1; r = f.stepRecord(CT_NEXT)) {
    AuditRecObj& a = *f.auditRec();
    AuditRow row;
    row.aop = a.fldRef("AOP_ID").cvtToStr();
    row.fileId = a.fldRef("File_ID").cvtToStr();
    row.seqNo = a.fldRef("File_Seq_No").cvtToStr();
    row.user = a.fldRef("User_ID").cvtToStr();
    row.type = a.fldRef("Audit_Type").cvtToStr();
    row.field = a.fldRef("Field_Name").cvtToStr();
    row.oldValue = a.fldRef("Old_Value").cvtToStr();
    row.date = a.dateValue();
    rows.push_back(row);
  }
  return rows;
}

class SyncTest : public CtFileTest {
 protected:
  std::vector<AuditRow> audit1() { return readAudit("tsaudit1", manager1().auditDef); }
  std::vector<AuditRow> audit2() { return readAudit("tsaudit2", manager2().auditDef); }

  // Both products hold the client with the same values; no audit records.
  static void seed(SyncClient& a, SyncClient& b, const char* id, const char* name, const char* city) {
    for (SyncClient* c : {&a, &b}) {
      c->mirrorCount = 0;
      ASSERT_EQ(c->add(id, name, city), 1);
      c->mirrorCount = 1;
    }
  }
  // One field of the client changed through the product's file.
  static void change(SyncClient& c, const char* id, const char* field, const char* value) {
    ASSERT_EQ(c.find(id), 1);
    ASSERT_EQ(c.lockRecord(0, nullptr, 0), 1);
    c.set(field, value);
    ASSERT_EQ(c.updateRecord(), 1);
    c.unlockRecord(0);
  }
};

}  // namespace vr::test
