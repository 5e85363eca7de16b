// The notices of a run come after its end: a run of the whole sample folder
// (every product, with the backup) shows no notice while it converts; after
// "Conversion Done" come the case-management search notice (when the step
// switched the search off), the notice of changed rate dates and the
// closing box, in this order.
#include "conversion/axconv/xbconv.h"
#include "conversion/vlconv/vlconv.h"
#include "wizardtest.h"

namespace vr::test {
namespace {

// Notes how many boxes had been shown when the page said "Conversion Done".
class EndView : public RecordingView {
 public:
  explicit EndView(const ScriptedUi& ui) : ui_(ui) {}
  void setHeading(const std::string& t) override {
    if (t == "Conversion Done") boxesAtDone = ui_.boxes.size();
    RecordingView::setHeading(t);
  }
  size_t boxesAtDone = SIZE_MAX;

 private:
  const ScriptedUi& ui_;
};

TEST_F(WizardTest, EveryNoticeOfTheRunComesAfterConversionDone) {
  makeFolder(true);
  writeEveryProduct();
  ASSERT_EQ(startSheet(), 0);
  ASSERT_TRUE(sheet_.onWizardNext());
  for (int i = 0; i < 12; ++i) ui_.answerBox(IDOK);
  EndView view(ui_);
  {
    RunPage page(sheet_, view);
    ASSERT_TRUE(runPage(page));
    ASSERT_TRUE(page.converted());
  }
  ASSERT_EQ(dialogs_.backups, 1);
  ASSERT_NE(view.boxesAtDone, SIZE_MAX);
  const std::vector<std::string> texts = boxTexts();
  ASSERT_LE(view.boxesAtDone, texts.size());
  // Nothing was shown while the run converted.
  const std::vector<std::string> during(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(view.boxesAtDone));
  EXPECT_TRUE(during.empty()) << ::testing::PrintToString(during);
  // The sample's billing files share rate tables: their dates are told.
  std::vector<std::string> expected;
  if (vlSearchDisabled())
    expected.push_back(
        "Veltrano search features have been disabled.  Use the Search | Search Settings menu in Veltrano to modify "
        "the Index Properties and rebuild the indexes.");
  expected.push_back(kRateDatesChangedMessage);
  const std::vector<std::string> after(texts.begin() + static_cast<std::ptrdiff_t>(view.boxesAtDone), texts.end());
  ASSERT_EQ(after.size(), expected.size() + 1) << ::testing::PrintToString(after);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(after[i], expected[i]);
  EXPECT_EQ(after.back().rfind("Data conversion completed", 0), 0u) << after.back();
  tearDownAfterWizard(1);
}

}  // namespace
}  // namespace vr::test
