// The label control: link safety, parent notification, gradient bands and
// text flags.
#include "ui/controls/vrlabel.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "uitestutil.h"

namespace vr {
namespace {

// Runs the label control and its free helper functions with the link opener swapped for a
// recorder, so a click leaves its address in a list and starts no outside program. Tests that
// click, paint or handle events use the fixture, which makes sure the application exists before a
// label is built. The link-check, gradient and flag tests call plain functions on values and need
// neither the application nor the recorder.
class LabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    // setLinkOpener hands back the opener it replaces. The lambda captures this fixture, so
    // TearDown must restore the old one before the fixture is destroyed.
    previous_ = setLinkOpener([this](const QUrl& url) {
      opened_.push_back(url.toString());
      return true;
    });
  }
  void TearDown() override { setLinkOpener(previous_); }
  LinkOpener previous_;
  std::vector<QString> opened_;
};

TEST(LabelLinkTest, OnlyWebAndMailAddressesAreLinks) {
  struct Case { const char* text; bool safe; };
  const Case cases[] = {
      {"http://www.example.com/support", true},
      {"HTTPS://example.com", true},
      {"mailto:support@example.com", true},
      {"  https://example.com/a?b=c  ", true},
      {"notepad.exe", false},
      {"/usr/bin/xterm", false},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\system32\\cmd.exe", false},
      {"javascript:alert(1)", false},
      {"http://", false},
      {"mailto:", false},
      {"www.example.com", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(safeLinkTarget(QString::fromLatin1(c.text)).has_value(), c.safe) << c.text;
}

TEST_F(LabelTest, LinkOpensItsTargetOrItsOwnWebAddressButNeverOtherText) {
  CLabel label(nullptr, 7);
  label.setText(QStringLiteral("https://example.com/help"));
  label.SetLink(true, false);
  // With no target set, the label's own text is the address.
  label.click();
  label.SetHyperLink(QStringLiteral("http://example.org/"));
  label.click();
  // ASSERT rather than EXPECT: a wrong count ends the test here, before the indexing below can run
  // past the vector.
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0], "https://example.com/help");
  EXPECT_EQ(opened_[1], "http://example.org/");

  CLabel program(nullptr, 8);
  program.setText(QStringLiteral("/bin/sh -c 'rm -rf ~'"));
  program.SetLink(true, false);
  program.click();
  // An explicit target passes the same check as the text, so the count stays at the 2 from the
  // first label.
  program.SetHyperLink(QStringLiteral("xterm"));
  program.click();
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(LabelTest, MailLinkOpensMailtoPlusItsText) {
  CLabel mail(nullptr, 9);
  mail.setText(QStringLiteral("support@example.com"));
  mail.SetMailLink(true, false);
  mail.click();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], "mailto:support@example.com");
}

TEST_F(LabelTest, NotifyingLabelTellsItsParentAndOpensNothing) {
  QWidget parent;
  CLabel label(&parent, 1006);
  label.setText(QStringLiteral("https://example.com"));
  // The second argument turns a press into a linkNotify signal instead of an opened address, even
  // though this text is a valid link.
  label.SetLink(true, true);
  label.resize(100, 20);
  int code = 0;
  int id = 0;
  QObject::connect(&label, &CLabel::linkNotify, [&](CLabel*, int i, int c) {
    id = i;
    code = c;
  });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers before it returns, so code and id are already set when they are checked.
  QApplication::sendEvent(&label, &press);
  EXPECT_EQ(code, 0x8200);
  EXPECT_EQ(id, 1006);
  EXPECT_TRUE(opened_.empty());
}

TEST(LabelGradientTest, BandsFollowTheWidth) {
  // Fewer pixels than the limit of 100 gives one band per pixel: 50 bands, each 1 wide.
  const auto narrow = gradientBands(50, Qt::red, Qt::blue, 100);
  ASSERT_EQ(narrow.size(), 50u);
  EXPECT_EQ(narrow[0].color, QColor(255, 0, 0));
  EXPECT_EQ(narrow[0].right - narrow[0].left, 1);
  EXPECT_EQ(narrow.back().right, 50);
  EXPECT_LT(narrow.back().color.red(), 10);
  EXPECT_GT(narrow.back().color.blue(), 245);

  // 300 pixels over 100 bands gives 3 each.
  const auto wide = gradientBands(300, Qt::red, Qt::blue, 100);
  ASSERT_EQ(wide.size(), 100u);
  for (const GradientBand& b : wide) EXPECT_EQ(b.right - b.left, 3);

  // 301 / 100 leaves one pixel over; a hundred bands of 3 would stop at 300.
  const auto odd = gradientBands(301, Qt::black, Qt::white, 100);
  EXPECT_EQ(odd.back().right, 301);  // the last band reaches the edge
}

TEST(LabelFlagsTest, StaticStylesChooseAlignmentAndWrapping) {
  const QString one = QStringLiteral("one line");
  EXPECT_EQ(labelTextFlags(SS_CENTERIMAGE, one),
            int(Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine));
  // A line break in the text drops both the vertical centring and the single-line flag.
  EXPECT_EQ(labelTextFlags(SS_CENTERIMAGE, QStringLiteral("two\r\nlines")),
            int(Qt::AlignHCenter | Qt::AlignTop));
  EXPECT_EQ(labelTextFlags(SS_RIGHT, one), int(Qt::AlignRight | Qt::TextWordWrap | Qt::AlignTop));
  EXPECT_EQ(labelTextFlags(SS_LEFTNOWORDWRAP, one), int(Qt::AlignLeft | Qt::AlignTop));
  EXPECT_TRUE(labelTextFlags(SS_LEFT, QStringLiteral("a\tb")) & Qt::TextExpandTabs);
}

TEST_F(LabelTest, FlashingTextBlinksIntoACustomBackgroundAndStops) {
  CLabel label;
  label.resize(80, 20);
  label.setText(QStringLiteral("XXXXXXXX"));
  label.SetBkColor(QColor(0, 128, 0)).SetTextColor(Qt::white).SetFontSize(14);
  label.FlashText(true);
  EXPECT_TRUE(label.flashTimerActive());
  // Counts only exact white, so edge pixels blended with the green background are left out.
  auto whitePixels = [&label] {
    const QImage img = label.grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y) == QColor(Qt::white)) ++n;
    return n;
  };
  EXPECT_EQ(whitePixels(), 0);  // the off half: text in the background colour
  // Called directly to switch to the visible half without waiting for the real timer.
  label.onFlashTimer();
  EXPECT_GT(whitePixels(), 0);
  label.FlashText(false);
  EXPECT_FALSE(label.flashTimerActive());
  EXPECT_EQ(label.flashType(), 0);
}

}  // namespace
}  // namespace vr
