/*
 * Animates a small spinner over a host widget, driven by polling instead of a timer of its own.
 * start() arms the first delay; poll(), called repeatedly, advances the frame once enough ticks
 * have passed and has display() create or refresh the child view. When painting, the view reads
 * the frame index back from the Twirler and shows the loaded bitmap or, if that is null, a drawn
 * frame.
 */
#include "ui/controls/vrtwirler.h"

#include <QPainter>
#include <QPalette>
#include <cmath>

#include "core/vrtrace.h"
#include "ui/controls/vrbitmap.h"

namespace vr {

// The child window that shows the current frame over the host.
class Twirler::View : public QWidget {
 public:
  View(QWidget* host, const Twirler* owner) : QWidget(host), owner_(owner) {
    setObjectName(QStringLiteral("twirler"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void paintEvent(QPaintEvent*) override {
    if (owner_ == nullptr || owner_->frameIndex() == kNotDrawn) return;
    QPainter p(this);
    const QPixmap& bitmap = owner_->frameBitmap(owner_->frameIndex());
    DrawBitmap(&p, bitmap.isNull() ? Twirler::frame(owner_->frameIndex(), palette()) : bitmap, 0, 0);
  }
  // deleteLater() keeps the view alive until the event loop deletes it, so a paint may come after
  // the Twirler is gone; the null owner makes paintEvent return.
  void detach() { owner_ = nullptr; }

 private:
  const Twirler* owner_;
};

Twirler::Twirler(QWidget* host, int x, int y, uint32_t firstDelay, uint32_t frameInterval,
                 TickSource ticks)
    : frameInterval_(frameInterval), firstDelay_(firstDelay), posX_(x), posY_(y), host_(host),
      ticks_(ticks ? std::move(ticks) : TickSource(monotonicTicks)) {
  VR_TRACE("Twirler::Twirler");
  for (int i = 0; i < kFrameCount; ++i) {
    frameBitmaps_[static_cast<size_t>(i)] =
        loadBitmap(kFirstFrameBitmap + static_cast<uint32_t>(i), kBuiltInMapPairs, nullptr);
  }
}

Twirler::~Twirler() {
  VR_TRACE("Twirler::~Twirler");
  setDirty();
  if (view_ != nullptr) {
    static_cast<View*>(view_.data())->detach();
    view_->deleteLater();
  }
}

void Twirler::start() {
  VR_TRACE("Twirler::start");
  lastTick_ = ticks_();
  currentDelay_ = firstDelay_;
  frameIndex_ = kNotDrawn;
}

bool Twirler::poll() {
  VR_TRACE("Twirler::poll");
  // With a delay of 100, 100 elapsed ticks are not enough but 101 are. From 0xFFFFFFF0 to 0x10 the
  // subtraction gives 32.
  const uint32_t now = ticks_();
  // Unsigned: a wrap of the counter changes nothing.
  if (now - lastTick_ <= currentDelay_) return false;
  // Counting again from now means that a late poll advances one frame only and does not catch up.
  lastTick_ = now;
  frameIndex_ = frameIndex_ + 1 > 7 ? 0 : frameIndex_ + 1;
  display();
  currentDelay_ = frameInterval_;
  return true;
}

void Twirler::display() {
  VR_TRACE("Twirler::display");
  if (host_ == nullptr) return;
  if (view_ == nullptr) {
    view_ = new View(host_, this);
    view_->setGeometry(posX_, posY_, kFrameSize, kFrameSize);
    view_->show();
  }
  view_->raise();
  view_->update();
}

void Twirler::moveTo(int x, int y) {
  posX_ = x;
  posY_ = y;
  // Before the first display() there is no view, and the stored position is used when it is
  // created.
  if (view_ != nullptr) view_->setGeometry(posX_, posY_, kFrameSize, kFrameSize);
}

void Twirler::setDirty() {
  VR_TRACE("Twirler::setDirty");
  if (frameIndex_ == kNotDrawn || host_ == nullptr) return;
  if (view_ != nullptr) view_->hide();
  host_->update(posX_, posY_, kFrameSize, kFrameSize);
}

QPixmap Twirler::frame(int index, const QPalette& palette) {
  // Eight spokes around the centre; the spoke of the frame is drawn in the
  // button-text colour, the one behind it in the shadow colour, the rest in
  // the highlight colour, on the button face.
  QPixmap pm(kFrameSize, kFrameSize);
  pm.fill(palette.color(QPalette::Button));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(kFrameSize / 2.0, kFrameSize / 2.0);
  for (int i = 0; i < 8; ++i) {
    // Spoke 0 points straight up; as y grows downwards, the others follow clockwise, with spoke 2
    // at angle 0 on the right.
    const double angle = (i * 45.0 - 90.0) * M_PI / 180.0;
    const QPointF dot = centre + QPointF(std::cos(angle), std::sin(angle)) * 8.5;
    QColor c = palette.color(QPalette::Light);
    // For frame 0 the spoke behind is (0 + 7) & 7 = 7.
    if (i == (index & 7)) c = palette.color(QPalette::ButtonText);
    else if (i == ((index + 7) & 7)) c = palette.color(QPalette::Dark);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(dot, 2.8, 2.8);
  }
  return pm;
}

}  // namespace vr
