// Twirler: the eight-frame busy spinner that progress and wait displays turn
// while they work. Callers start it once and poll it as often as they like;
// poll shows the next frame once the delay in force has passed (the first
// delay, then the frame interval). Frames are 25 x 25 pixel bitmaps built into
// the program (bitmaps 202 to 209), shown in the user's button colours; a
// frame whose bitmap cannot be loaded is drawn in place of it.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <array>

#include "ui/controls/vrticks.h"

namespace vr {

class Twirler {
 public:
  static constexpr int kFrameSize = 25;
  static constexpr int kNotDrawn = 100;
  static constexpr int kFrameCount = 8;
  static constexpr uint32_t kFirstFrameBitmap = 202;

  Twirler(QWidget* host, int x, int y, uint32_t firstDelay, uint32_t frameInterval,
          TickSource ticks = {});
  ~Twirler();
  Twirler(const Twirler&) = delete;
  Twirler& operator=(const Twirler&) = delete;

  void start();
  // Moves the spinner's place in its host (the host was resized).
  void moveTo(int x, int y);
  // Shows the next frame when one is due; true when it did.
  bool poll();
  // Draws the current frame at the spinner's place.
  void display();
  // Lets the host repaint the spinner's place (when a frame was drawn).
  void setDirty();

  int frameIndex() const { return frameIndex_; }
  uint32_t currentDelay() const { return currentDelay_; }
  // The bitmap of frame i (0 to 7) as loaded; null when it could not be.
  const QPixmap& frameBitmap(int index) const { return frameBitmaps_[static_cast<size_t>(index & 7)]; }
  // Frame i (0 to 7) drawn in the given palette's button colours: the stand-in
  // for a frame whose bitmap is missing.
  static QPixmap frame(int index, const QPalette& palette);

 private:
  class View;
  uint32_t frameInterval_;
  uint32_t firstDelay_;
  uint32_t lastTick_ = 0;
  int frameIndex_ = kNotDrawn;
  uint32_t currentDelay_ = 0;
  std::array<QPixmap, kFrameCount> frameBitmaps_;
  int posX_;
  int posY_;
  QPointer<QWidget> host_;
  QPointer<QWidget> view_;
  TickSource ticks_;
};

}  // namespace vr
