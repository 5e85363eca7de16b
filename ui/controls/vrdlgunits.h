// Dialog units to pixels, as dialog templates measure: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth
// of its height.
#pragma once

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QRect>

namespace vr {

// The font of the program's dialog templates: 8 points of the desktop's
// sans-serif face.
inline QFont dialogFont() {
  QFont f = QApplication::font();
  f.setPointSize(8);
  return f;
}

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    // The average width of the letters, rounded, as dialog templates measure it.
    QFontMetrics fm(font);
    const int letters =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = letters > 0 ? (letters / 26 + 1) / 2 : 6;
    baseY_ = fm.height() > 0 ? fm.height() : 13;
  }
  int x(int du) const { return du * baseX_ / 4; }
  int y(int du) const { return du * baseY_ / 8; }
  QRect rect(int left, int top, int width, int height) const {
    return QRect(x(left), y(top), x(width), y(height));
  }
  // Pixels across to dialog units (rounded down).
  int toDuX(int px) const { return px * 4 / baseX_; }
  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

 private:
  int baseX_;
  int baseY_;
};

}  // namespace vr
