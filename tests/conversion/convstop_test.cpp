// A step that stops on a full disk or a damaged file: the user's report,
// the conversion log and the error log say what happened, which file and
// what to do; nothing of the old data is lost and no report stays parked.
#include <cerrno>
#include <filesystem>

#include "conversion/vrconvadvice.h"
#include "conversion/vrconvstatus.h"
#include "core/vrerrlog.h"
#include "convtest.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

// The words of a full disk: the data folder (the working folder) named.
std::string fullAdvice() {
  return "The conversion stopped while converting big.  The disk that holds " + std::filesystem::current_path().string() +
         " is full: there is no room on it for more data or for more files.  Free space on that disk: delete or "
         "move files you no longer need from it, then run the conversion again.";
}

// Where the backup holds the same damage, restoring it does not help.
constexpr const char* kSameDamage =
    "  That backup holds the file as it was before the conversion: if it was damaged then, restoring it stops "
    "the conversion at the same place; restore the file from an earlier backup of your own instead.";

TEST_F(ConvTest, AdviceNamesTheCauseTheFileAndWhatToDo) {
  struct Case {
    int engineError, sysiocod;
    const char* file;
    std::string advice;
  } cases[] = {
      {36, 28, "big", fullAdvice()},
      {35, ENOSPC, "big", fullAdvice()},
      {14, 0, "vlclient",
       "The data file vlclient is damaged: the conversion stopped.  Restore your data from the backup made "
       "before the conversion, then run the conversion again." +
           std::string(kSameDamage)},
      {35, EIO, "",
       "The data file being converted is damaged: the conversion stopped.  Restore your data from the backup "
       "made before the conversion, then run the conversion again." +
           std::string(kSameDamage)},
      {101, 0, "big", ""},
      {99999, 99999, "big", ""},
  };
  setLastErrorFileName("");
  ConvLog log;
  setConvLog(&log);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.engineError) + " " + std::to_string(c.sysiocod));
    setConvCurrentFile(c.file);
    EXPECT_EQ(convReportAdvice(2070, c.engineError, c.sysiocod), c.advice);
  }
  // Outside a run there is nothing to say.
  setConvLog(nullptr);
  EXPECT_EQ(convReportAdvice(2070, 36, 28), "");
  setConvCurrentFile("");
}

TEST_F(ConvTest, AFullDiskStopIsToldInTheReportTheLogAndTheErrorLog) {
  LayoutPlan oldLayout;
  oldLayout.fields = {{"Name", FT_ALPHA, 20}, {"Text", FT_ALPHA, 250}};
  oldLayout.indexes = {{false, {"Name"}}};
  LayoutPlan newLayout = oldLayout;
  newLayout.fields.push_back({"Added", FT_ALPHA, 12});
  OldFilePlan plan;
  plan.name = "big";
  plan.layout = oldLayout;
  plan.records = 3000;
  plan.fill = [](CtRecObj& rec, int n) {
    rec.fldRef("Name").setFromStr(("N" + std::to_string(n)).c_str());
    rec.fldRef("Text").setFromStr(std::string(200, static_cast<char>('a' + n % 26)).c_str());
  };
  writeOldFile(plan);
  const std::vector<Record> before = readRecords("big");
  stopTestEngine();

  const std::string savedDir = appState().initialWorkingDirectory;
  appState().initialWorkingDirectory = data_.str();
  setDataFolderId("STOP1");  // for the slots read below
  registerConvProduct({PROD_BILLING, "Ardox",
                       [&](std::vector<std::string>* list, ConvLog* log) {
                         return std::make_unique<PairManager>(std::vector<FilePair>{{"Big", "big", oldLayout, newLayout}},
                                                              list, log);
                       },
                       nullptr, nullptr});
  ui_.answerReport(IDOK);  // the user ends the program
  // Files may not grow past 256 KiB: the new data file fills the "disk",
  // the log and the error log still take their lines.
  const int rc = faultio::runWithFileSizeLimit(
      256 * 1024,
      [] {
        startTestEngine();
        setDataFolderId("STOP1");  // the folder's id keys the error slots and the log
        ConvLog log;
        setConvLog(&log);
        return runProductStep(PROD_BILLING, nullptr, &log) ? 0 : 3;
      },
      120000);
  EXPECT_EQ(rc, 1);

  const std::string text = fileBytes(path(kConvLogName));
  EXPECT_NE(text.find("Big (big):\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(fullAdvice()), std::string::npos) << text;
  const std::string xml = fileBytes(errorLogPath());
  EXPECT_NE(xml.find(fullAdvice()), std::string::npos) << xml;
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(readRegistrySlot(slot), "") << slot;

  // The old records are all there for the run after space was freed.
  startTestEngine();
  ConvManager::mendInterrupted("big");
  EXPECT_EQ(readRecords("big"), before);

  clearConvProducts();
  setDataFolderId("");
  appState().initialWorkingDirectory = savedDir;
}

}  // namespace
}  // namespace vr::test
