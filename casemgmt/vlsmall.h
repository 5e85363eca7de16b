// Three small system files of case management (area 0):
// - the calendar codes "VLSYSTEM\VLCALCOD" (file 7), the lookup file of
//   every calendar-code field;
// - the document history "VLSYSTEM\VLDOCMGT" (file 3), which keeps the bare
//   file names of its two document paths for searching by name;
// - the instant messages "VLSYSTEM\VLEJOT" (file 17): one record per
//   user's copy of a message, with a status word of its four switches; the
//   first copy of a message takes its own sequence number as message id;
//   a user sees only their own copies.
//
// Main thread only.
#pragma once

#include "casemgmt/vlfile.h"

namespace vr {

class VLCalRefRecObj : public VLRecObj {
 public:
  using VLRecObj::VLRecObj;
  // The defaults, then black text on a white background.
  void initializeRecord() override;
};

class VLCalRefFileObj : public VLFileObj {
 public:
  explicit VLCalRefFileObj(int openFlags);
  ~VLCalRefFileObj() override;
  // Index 1, an equal key of the field's text; the previous index is kept.
  int searchCalRef(BaseFldObj& code);
  // The text normalised as a calendar code, then searchCalRef.
  int searchMain(const char* text) override;
};

class VLDocHistFileObj : public VLFileObj {
 public:
  VLDocHistFileObj(CtFileObj* associated, int openFlags);
  ~VLDocHistFileObj() override;
  int addRecordPF() override;
  int addRecord() override;
  // Sets the name fields of rec (or the current record), then updates.
  int updateRecord(CtRecObj* rec = nullptr) override;
  CtFileObj* associatedFile() const { return associated_; }

 private:
  static void setNameFields(CtRecObj* rec);
  CtFileObj* associated_ = nullptr;
};

class VLIMRecObj : public VLRecObj {
 public:
  using VLRecObj::VLRecObj;
  // Status := 0x1 Read + 0x10 Forwarded + 0x100 Replied + 0x1000 Deleted.
  void setStatusField();
};

class VLIMFileObj : public VLFileObj {
 public:
  explicit VLIMFileObj(int openFlags);
  ~VLIMFileObj() override;
  int addRecordPF() override;
  int addRecord() override;
  int updateRecord(CtRecObj* rec = nullptr) override;
  // Secure records as the base says; then every copy while the private
  // checks are off or the file is always valid, else only the current
  // user's.
  int isValidRecord() override;

 private:
  VLIMRecObj* imRec_ = nullptr;
};

}  // namespace vr
