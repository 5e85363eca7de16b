// vrv14sample <folder> [seed]: writes a sample version-14 data folder (a
// stand-alone installation as the version-14 programs left it) for trying
// the conversion by hand. Refuses a non-empty folder it did not make.
#include "data/vrfiledef.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14data.h"
#include "support/v14/v14ledger.h"
#include "support/v14/v14payables.h"
#include "support/v14/v14sample.h"
#include "support/v14/v14sysconfig.h"
#include "support/v14/v14trust.h"

namespace {

// The demonstration file's layout: a few fields of several types and an
// index by client.
class DemoLayout : public vr::FileDefObj {
 public:
  DemoLayout() { setHdrFlag(vr::HDR_EXTENDED, true); }
  void addFieldsIndexes() override {
    addField("Client_ID", "", vr::FT_ALPHA, 13);
    addField("Name", "", vr::FT_ALPHA, 41);
    addField("Amount", "", vr::FT_MONEY, 0);
    addField("Entry_Date", "", vr::FT_DATE, 0);
    addField("Entry_Time", "", vr::FT_TIME, 0);
    addField("Hours", "", vr::FT_SHORT, 0);
    addField("Billed", "", vr::FT_BOOLEAN, 0);
    addField("Notes", "", vr::FT_MEMO, 8000);
    addNewIndex(1, "Client");
    addNewIndexSegment("Client_ID", 0, 0);
    addNewIndexSegment(vr::kEntryOrder, 0, 0);
  }
};

struct NamedVersion {
  const char* name;
  const char* id;
};

void writeSample(const vr::v14::Folder& folder) {
  using namespace vr::v14;
  // The products' configuration files with their version-14 ids.
  const NamedVersion configs[] = {
      {"axcustom.dat", "ARDX14"}, {"p8config.dat", "OLDPVX14"}, {"f6config.dat", "OLDFDX14"}};
  for (const NamedVersion& c : configs) writeConfigFile(folder, c.name, c.id);
  // The version-15 programs the installation put in place, and the old
  // main programs.
  for (const char* name : {"SCNEW.EXE", "XBNEW.EXE", "GLNEW.EXE", "APNEW.EXE", "TANEW.EXE", "VLNEW.EXE"})
    writeProgramFile(folder, name, 15, 1);
  for (const char* name : {"scmain.exe", "xbmain.exe", "glmain.exe", "apmain.exe", "trmain.exe", "vlmain.exe"})
    writeProgramFile(folder, name, 14, 0);
  writeFile(folder, "vrerror.log", errorLogText(seededErrorLog(folder.seed(), 12)));
  writeV14TaskFile(folder);
  for (int code : registeredProducts()) writeProduct(folder, code);

  DemoLayout layout;
  CtFileRecipe demo;
  demo.name = "V14DEMO";
  demo.layout = &layout;
  demo.defForm = DefForm::Unstamped;
  demo.records = 200;
  demo.seed = 1;
  writeCtFile(folder, demo);
  writeFolderOddments(folder);
}

}  // namespace

int main(int argc, char** argv) {
  vr::v14::registerSysConfigWriter();
  vr::v14::registerLedgerWriter();
  vr::v14::registerBillingWriter();
  vr::v14::registerPayablesWriter();
  vr::v14::registerTrustWriter();
  return vr::v14::sampleProgramMain(argc, argv, 14, writeSample);
}
