// What the holding folder keeps from a first run stays as it is through
// every later start.
#include "wizardtest.h"

namespace vr::test {
namespace {

// A start after the conversion, with nothing left to convert: the version-14
// task file the first run retired stays in the holding folder as it is, and
// the start's own task file stays in the data folder.
TEST_F(WizardTest, ARepeatedStartKeepsTheRetiredTaskFile) {
  makeFolder(true);
  ASSERT_EQ(startSheet(), 0);
  ASSERT_TRUE(runSkippingBackup());
  tearDownAfterWizard(1);
  const std::string kept = read("VRV14OLD/vrtask.dat");
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(has("vrtask.dat"));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    restartEngine();
    ui_.boxes.clear();
    ui_.answerBox(IDOK);
    ASSERT_EQ(startSheet(), 0);
    EXPECT_FALSE(sheet_.onWizardNext());
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"There is no data that requires conversion."}));
    tearDownAfterWizard(0);
    EXPECT_EQ(read("VRV14OLD/vrtask.dat"), kept);
    EXPECT_TRUE(has("vrtask.dat"));
    EXPECT_FALSE(has("VRV14OLD/vrtask (2).dat"));
  }
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
