// The wizard's start, first page and run on version-14 sample folders.
#include "wizardtest.h"

namespace vr::test {
namespace {

TEST_F(WizardTest, SkippedBackupRunConvertsAndLogs) {
  makeFolder(true);
  ASSERT_EQ(startSheet(), 0);
  ASSERT_TRUE(sheet_.onWizardNext());
  view_.skip = true;
  ui_.answerBox(IDYES);  // skip the backup
  ui_.answerBox(IDOK);   // completed
  {
    RunPage page(sheet_, view_);
    EXPECT_TRUE(runPage(page));
    EXPECT_TRUE(page.converted());
  }
  for (auto& t : boxTexts()) std::printf("BOX: %s\n", t.c_str());
  std::printf("LOG:\n%s\n", read("VRConv15.log").c_str());
  tearDownAfterWizard(1);
}

}  // namespace
}  // namespace vr::test
