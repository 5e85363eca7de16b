// The support log "vrsupprt": a c-tree data file of the system
// configuration that records product events (product, feature, date, time,
// user, two clients, dates, numbers, amounts, switches and a comment).
// Records are kept in product / feature / entry order (duplicates allowed).
//
// VRSupportFileDefObj is its layout (one static instance, supportFileDef()),
// VRSupportFileObj opens the file through it with a current record of class
// VRSupportRecObj. Main thread only.
#pragma once

#include <string>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

// The support log's base name.
inline constexpr const char* kSupportFileName = "vrsupprt";
// The open flags the system configuration conversion uses.
inline constexpr int kSupportConvertFlags = 82944;
// Always added to the caller's open flags.
inline constexpr int kSupportOpenFlag = 0x100000;

class VRSupportFileDefObj : public FileDefObj {
 public:
  VRSupportFileDefObj();
  void addFieldsIndexes() override;
};

// The process's support-log definition.
VRSupportFileDefObj& supportFileDef();

class VRSupportRecObj : public CtRecObj {
 public:
  explicit VRSupportRecObj(FileDefObj* def);
  void initializeRecord() override;

  bool flag = false;
};

class VRSupportFileObj : public CtFileObj {
 public:
  // productId -2: the running product's id. With CTF_QUIET in flags a file
  // that fails to open gets no record object (check ctErr).
  VRSupportFileObj(const char* name, const char* text, int flags, int productId);
  ~VRSupportFileObj() override;

  int updateRecord(CtRecObj* rec = nullptr) override;

  VRSupportRecObj* supportRecord() const { return supportRec_; }
  const std::string& supportFileName() const { return name_; }
  const std::string& supportText() const { return text_; }
  int productId() const { return productId_; }

 private:
  std::string name_;
  std::string text_;
  VRSupportRecObj* supportRec_ = nullptr;
  int productId_ = 0;
};

}  // namespace vr
