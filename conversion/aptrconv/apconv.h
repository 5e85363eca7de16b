// The accounts-payable step of the conversion: APConvManager converts the
// eight accounts-payable files of the data folder through the conversion
// engine. Every file but the vendor file is compared against its own
// version-15 layout when its stored definition carries no version; the
// vendor file is always compared through its stored definition, and a
// version-14 vendor file is copied record by record with its version-14
// layout (1099 box 'A' becomes "14", every vendor gets checks to post).
// The verification file "p8verif" is retired at the end.
//
// Main thread only.
#pragma once

#include "conversion/vrconvfile.h"

namespace vr {

class APConvManager : public ConvManager {
 public:
  using ConvManager::ConvManager;
  void buildFileTable() override;
  // The version-14 vendor file through VendorFileObj14; every other file
  // through the engine.
  ConvFileObj* createOldFile(ConvTableRec& row) override;
  // Retires "p8verif", then "Complete".
  void cleanup() override;
};

// The old vendor pair read in place with the version-14 vendor layout.
class VendorFileObj14 : public ConvFileObj {
 public:
  VendorFileObj14(ConvTableRec* row, int flags);
  // The new pair under "_15" with the version-15 vendor layout, opened
  // 0x14400; the records go in with the data layer's plain add.
  ConvFileObj* createNewFile(ConvTableRec* row) override;
};

class VendorRecObj14 : public ConvRecObj {
 public:
  explicit VendorRecObj14(FileDefObj* def) : ConvRecObj(def) {}
  bool convert(CtRecObj* target) override;

 private:
  int oldBox_ = -1;
  int newBox_ = -1;
  int newBoxLen_ = 0;
  int checksToPost_ = -1;
};

// Registers the accounts-payable step (product 6): "p8config.dat" and
// "p8log.dat" rewritten in their version-15 form, the ledger factor 1.0
// (or the ledger client's settings when accounts payable posts to the
// ledger), both files loaded, then the files converted.
void registerPayablesConversion();

}  // namespace vr
