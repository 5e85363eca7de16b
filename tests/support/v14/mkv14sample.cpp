// mkv14sample <folder> [seed]: writes the sample version-14 data folder of
// the conversion program: a stand-alone installation of the products this
// build converts, as the version-14 programs left it, with the version-15
// programs the installer delivered. Refuses a non-empty folder it did not
// make.
#include "support/v14/v14billing.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14data.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14payables.h"
#include "support/v14/v14sample.h"
#include "support/v14/v14trust.h"

int main(int argc, char** argv) {
  // The products this build converts besides System Configuration.
  vr::v14::registerLedgerWriter();
  vr::v14::registerBillingWriter();
  vr::v14::registerPayablesWriter();
  vr::v14::registerCaseMgmtWriter();
  vr::v14::registerTrustWriter();
  return vr::v14::sampleProgramMain(argc, argv, 15, [](const vr::v14::Folder& folder) {
    vr::v14::writeConversionSample(folder);
    // The ledger's old program and the one the installer delivered.
    vr::v14::writeProgramFile(folder, "glmain.exe", 14, 0);
    vr::v14::writeProgramFile(folder, "GLNEW.EXE", 15, 1);
    vr::v14::writeProgramFile(folder, "apmain.exe", 14, 0);
    vr::v14::writeProgramFile(folder, "APNEW.EXE", 15, 1);
    vr::v14::writeProgramFile(folder, "trmain.exe", 14, 0);
    vr::v14::writeProgramFile(folder, "TANEW.EXE", 15, 1);
    vr::v14::writeFolderOddments(folder);
  });
}
