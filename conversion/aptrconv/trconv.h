// The trust-accounting step of the conversion: TRConvManager converts the
// five trust files of the data folder through the conversion engine. A
// transaction file "f6trans" never stamped with a version-15 definition is
// copied record by record (reconciled flags other than 'N', 'Y' and '*'
// become 'N'); every other file goes the engine's way. The verification
// file "f6verif" is retired at the end.
//
// Main thread only.
#pragma once

#include "conversion/vrconvfile.h"

namespace vr {

class TRConvManager : public ConvManager {
 public:
  using ConvManager::ConvManager;
  void buildFileTable() override;
  ConvFileObj* createOldFile(ConvTableRec& row) override;
  // Retires "f6verif", then "Complete".
  void cleanup() override;
};

// The unstamped transaction pair read in place with the row's old (the
// version-15) definition.
class ChkDepFileObj14 : public ConvFileObj {
 public:
  ChkDepFileObj14(ConvTableRec* row, int flags);
  // The new pair under "_15": the transaction layout without a master file,
  // opened 0x14400; the records go in with the data layer's plain add.
  ConvFileObj* createNewFile(ConvTableRec* row) override;
};

class ChkDepRecObj14 : public ConvRecObj {
 public:
  explicit ChkDepRecObj14(FileDefObj* def) : ConvRecObj(def) {}
  bool convert(CtRecObj* target) override;

 private:
  int oldRecon_ = -1;
  int newRecon_ = -1;
};

// Registers the trust step (product 5): "f6config.dat" and "f6log.dat"
// rewritten in their version-15 form, the ledger factor 1.0 (or the ledger
// client's settings when trust accounting posts to the ledger), the
// client-number format from the settings, then the files converted.
void registerTrustConversion();

}  // namespace vr
