// CLabel: a text label that paints itself (colours, solid or gradient
// background, its own font, 3-D and rotated text, blinking) and can act as a
// link: it tells its parent of a click, or opens a web or mail address.
//
// Links open only http, https and mailto addresses, through an opener that
// tests can replace; any other text (a program, a file, a command) is never
// opened. A click on a label that notifies its parent emits linkNotify with
// the code 0x8200 and opens nothing.
#pragma once

#include <QColor>
#include <QCursor>
#include <QLabel>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace vr {

// The notification code of a click on a link label.
constexpr int kLabelLinkNotify = 0x8200;

// Static-control styles the label honours when painting.
enum : uint32_t {
  SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_LEFTNOWORDWRAP = 0xC, SS_CENTERIMAGE = 0x200
};

// Qt text flags for a static style and text (alignment, wrapping, tabs).
int labelTextFlags(uint32_t staticStyle, const QString& text);

// One band of a gradient background.
struct GradientBand {
  int left;
  int right;  // exclusive
  QColor color;
};
// The bands that fill width pixels from start to end in at most bands steps.
std::vector<GradientBand> gradientBands(int width, QColor start, QColor end, int bands);

// The address a link may open: an http or https address with a host, or a
// mailto address; nothing for any other text.
std::optional<QUrl> safeLinkTarget(const QString& text);

// Opens a checked address (QDesktopServices by default). Returns the previous
// opener; an empty function restores the default.
using LinkOpener = std::function<bool(const QUrl&)>;
LinkOpener setLinkOpener(LinkOpener opener);

class CLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CLabel(QWidget* parent = nullptr, int controlId = -1);
  ~CLabel() override;

  CLabel& SetBkColor(QColor color, QColor gradientEnd = QColor(), bool gradient = false);
  CLabel& SetTextColor(QColor color);
  CLabel& SetText(const QString& text);
  CLabel& SetFontBold(bool bold);
  CLabel& SetFontName(const QString& face);
  CLabel& SetFontUnderline(bool on);
  CLabel& SetFontItalic(bool on);
  CLabel& SetFontSize(int points);
  CLabel& SetSunken(bool on);
  CLabel& SetBorder(bool on);
  CLabel& SetTransparent(bool on);
  CLabel& FlashText(bool on);
  CLabel& FlashBackground(bool on);
  CLabel& SetLink(bool on, bool notifyParent);
  CLabel& SetLinkCursor(const QCursor& cursor);
  CLabel& SetFont3D(bool on, int direction = 0);
  CLabel& SetRotationAngle(int degrees, bool rotated);
  CLabel& SetText3DHiliteColor(QColor color);
  CLabel& SetFont(const QFont& font);
  CLabel& SetMailLink(bool on, bool notifyParent);
  CLabel& SetHyperLink(const QString& target);
  CLabel& SetStaticStyle(uint32_t style);

  int controlId() const { return controlId_; }
  int linkType() const { return linkType_; }
  bool notifiesParent() const { return notifyParent_; }
  QColor textColor() const { return textColor_; }
  int flashType() const { return flashType_; }
  bool flashTimerActive() const;
  // One blink step (the flash timer's handler).
  void onFlashTimer();
  // What a click does: notify, open a checked address, or nothing.
  void click();

 signals:
  // A click on a link label that notifies its parent.
  void linkNotify(CLabel* label, int controlId, int code);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void updateSurface();
  QColor brushColor() const;

  int controlId_;
  QColor textColor_;
  QColor hiliteColor_{255, 255, 255};
  bool hasBrush_ = false;
  int flashState_ = 0;
  bool flashTimerSet_ = false;
  int linkType_ = 0;
  bool transparent_ = false;
  bool font3D_ = false;
  bool notifyParent_ = false;
  bool rotated_ = false;
  int rotationDegrees_ = 0;
  int flashType_ = 0;
  int highlightDirection_ = 0;
  bool gradient_ = false;
  QColor gradientEndColor_;
  QColor bkColor_;
  QString hyperLink_;
  uint32_t staticStyle_ = SS_LEFT;
  QTimer* flashTimer_ = nullptr;
};

}  // namespace vr
