// The lookup button's bitmap faces, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QStyle>
#include <memory>

#include "ui/controls/vrtypededit.h"
#include "ui/uitestutil.h"

namespace vr {
namespace {

// A 16 x 12 face in one colour with a light-grey (transparent) corner.
QPixmap face(QColor colour) {
  QPixmap p(16, 12);
  p.fill(colour);
  QPainter(&p).fillRect(0, 0, 4, 4, QColor(192, 192, 192));
  return p;
}

class QtLookupButton : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    host = std::make_unique<QWidget>();
    host->resize(300, 100);
    edit = new QLineEdit(host.get());
    edit->setGeometry(10, 20, 120, 24);
    host->show();
  }
  QColor at(CStdLookupButton* b, int x, int y) { return b->grab().toImage().pixelColor(x, y); }

  std::unique_ptr<QWidget> host;
  QLineEdit* edit = nullptr;
};

TEST_F(QtLookupButton, FaceSizesTheButtonAndIsDrawnCentred) {
  const QColor red(220, 0, 0), blue(0, 0, 220);
  auto* b = new CStdLookupButton(edit, face(red), face(blue));
  EXPECT_EQ(b->imageCount(), 2);
  EXPECT_EQ(b->geometry(), QRect(edit->geometry().right() + 1 + 2, 20, 16 + 6, 24));
  // Centred: x = 22 / 2 - 16 / 2 = 3, y = 24 / 2 - 12 / 2 = 6.
  EXPECT_EQ(at(b, 3 + 10, 6 + 8), red);
  EXPECT_NE(at(b, 3 + 1, 6 + 1), QColor(192, 192, 192));  // the corner is see-through
  EXPECT_NE(at(b, 1, 1), red);                            // the frame is not the face
  b->setEnabled(false);
  EXPECT_EQ(at(b, 3 + 10, 6 + 8), blue);
}

TEST_F(QtLookupButton, WithoutADisabledFaceTheFaceStaysAndWithoutAFaceTheArrow) {
  const QColor red(220, 0, 0);
  edit->setEnabled(false);
  auto* b = new CStdLookupButton(edit, face(red));
  EXPECT_FALSE(b->isEnabled());  // takes the edit's state
  EXPECT_EQ(b->imageCount(), 1);
  EXPECT_EQ(at(b, 3 + 10, 6 + 8), red);

  auto* arrow = new CStdLookupButton(edit, QPixmap());
  EXPECT_EQ(arrow->imageCount(), 0);
  EXPECT_EQ(arrow->arrowType(), Qt::DownArrow);
  EXPECT_EQ(arrow->width(), arrow->style()->pixelMetric(QStyle::PM_ScrollBarExtent));

  // A face that cannot be loaded leaves the arrow.
  auto* missing = new CStdLookupButton(edit, uint32_t{0xFFFFFF0}, uint32_t{0xFFFFFF0});
  EXPECT_EQ(missing->imageCount(), 0);
  EXPECT_EQ(missing->arrowType(), Qt::DownArrow);
}

// An edit deleted from its button's own click: the button leaves after the
// click has run, and never answers with the deleted edit.
TEST_F(QtLookupButton, EditDeletedFromTheButtonsClick) {
  QPointer<CStdLookupButton> b = new CStdLookupButton(edit, QPixmap());
  ASSERT_TRUE(b->isVisible());
  QPointer<QLineEdit> gone = edit;
  QObject::connect(b.data(), &QAbstractButton::clicked, [this] {
    delete edit;
    edit = nullptr;
  });
  const QPoint at = b->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(b, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, b->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(b, &release);
  ASSERT_EQ(gone, nullptr);  // the click ran
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->isVisible());
  EXPECT_EQ(b->editWindow(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(b, nullptr);
}

}  // namespace
}  // namespace vr
