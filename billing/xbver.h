// The verification journals of the billing transactions: "axfeever",
// "axcstver" and "axpytver". A transaction file writes one record for each
// add ('A'), change ('C' with the new values, then the old values stored as a
// second 'C' without description) and delete ('D'), naming the user, the
// client's name and work description and the transaction's fields. A change
// or delete by the user who added the entry is merged into that user's add
// record: a change gives it the new values, a delete marks it HOLD 'D' with
// zero amounts.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

class ClientFileObj;
class TranRecObj;

class FeeVerFileDefObj : public FileDefObj {
 public:
  FeeVerFileDefObj();
  void addFieldsIndexes() override;
};
class CostVerFileDefObj : public FileDefObj {
 public:
  CostVerFileDefObj();
  void addFieldsIndexes() override;
};
class PymtVerFileDefObj : public FileDefObj {
 public:
  PymtVerFileDefObj();
  void addFieldsIndexes() override;
};
FeeVerFileDefObj& feeVerFileDef();
CostVerFileDefObj& costVerFileDef();
PymtVerFileDefObj& pymtVerFileDef();

// A verification record: the DESCRIPTION memo as text, and the copy of a
// transaction's fields of the same names with its description.
class VerRecObj : public CtRecObj {
 public:
  explicit VerRecObj(FileDefObj* def) : CtRecObj(def) {}
  virtual void setDescription(const std::string& text);
  virtual std::string getDescription();
  VerRecObj& operator=(TranRecObj& tran);
  // Fields of the same names, then the description text.
  void copyFrom(CtRecObj& source, const std::string& description);
  using CtRecObj::operator=;
};
using FeeVerRecObj = VerRecObj;
using CostVerRecObj = VerRecObj;
using PymtVerRecObj = VerRecObj;

class VerFileObj : public CtFileObj {
 public:
  ~VerFileObj() override;
  VerFileObj(const VerFileObj&) = delete;
  VerFileObj& operator=(const VerFileObj&) = delete;

  // The index-3 key of the add record of the current record's entry: USER_ID,
  // CLIENT_ID, REF_NUM, 'A'.
  virtual void buildSrchKey();
  // 1 when the current record is the snapshot's add record (same user, same
  // client ignoring case, same reference number, MODE 'A').
  virtual int isAddRec();
  // 'C': the add record takes the snapshot's values and stays 'A'; 'D':
  // HOLD 'D', AMOUNT 0 (and the file's quantities 0).
  virtual void modifyAddRec(char mode);
  int isRecordLocked(int mode) override { return CtFileObj::isRecordLocked(mode); }

  // Adds the current record (1340 "Duplicate Key" when refused) and, for
  // 'C' and 'D' after a successful add, merges into the user's add record.
  // 1 added.
  int addRecord(char mode);
  // One verification record for a change of tran ('A', 'C', 'O', 'D').
  int addRecord(char mode, TranRecObj& tran, ClientFileObj* client);
  // The same for any record with the journal's field names.
  int addCopy(char mode, CtRecObj& source, const std::string& description, ClientFileObj* client);

  VerRecObj* verRec() const { return static_cast<VerRecObj*>(recObj); }
  bool opened() const { return opened_; }

 protected:
  // refField and holdField: the journal's reference-number and status
  // fields.
  VerFileObj(FileDefObj* def, const char* file, ClientFileObj* client, int openFlags,
             std::vector<std::string> zeroOnDelete, const char* refField = "REF_NUM", const char* holdField = "HOLD");
  ClientFileObj* client_ = nullptr;
  std::unique_ptr<VerRecObj> snapshot_;
  std::vector<std::string> zeroOnDelete_;
  const char* refField_;
  const char* holdField_;
  bool opened_ = false;
};

class FeeVerFileObj : public VerFileObj {
 public:
  FeeVerFileObj(ClientFileObj* client, int openFlags);
};
class CostVerFileObj : public VerFileObj {
 public:
  CostVerFileObj(ClientFileObj* client, int openFlags);
};
class PymtVerFileObj : public VerFileObj {
 public:
  PymtVerFileObj(ClientFileObj* client, int openFlags);
};

}  // namespace vr
