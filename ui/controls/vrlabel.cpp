/*
 * Paints a text label and turns clicks on it into a notification or an opened address. Setters
 * store a value, mostly redraw at once through updateSurface, and return the label so calls can be
 * chained; paintEvent then reads the stored state. Blinking works the same way, with a timer
 * flipping flashState_ between repaints. A click goes through click, where an address must pass
 * safeLinkTarget before openLink gives it to the replaceable opener or to the desktop.
 */
#include "ui/controls/vrlabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <algorithm>

#include "core/vrtrace.h"

namespace vr {

namespace {

LinkOpener& opener() {
  static LinkOpener o;
  return o;
}

bool openLink(const QUrl& url) {
  VR_TRACE("CLabel::openLink");
  if (opener()) return opener()(url);
  return QDesktopServices::openUrl(url);
}

}  // namespace

int labelTextFlags(uint32_t style, const QString& text) {
  VR_TRACE("CLabel::textFlags");
  int flags = 0;
  // The low five bits hold the alignment type and are compared as one value, not as separate
  // flags; types not listed are drawn left-aligned with wrapping.
  switch (style & 0x1F) {
    case SS_CENTER: flags = Qt::AlignHCenter | Qt::TextWordWrap; break;
    case SS_RIGHT: flags = Qt::AlignRight | Qt::TextWordWrap; break;
    case SS_LEFTNOWORDWRAP: flags = Qt::AlignLeft; break;
    default: flags = Qt::AlignLeft | Qt::TextWordWrap; break;
  }
  if (text.contains(QLatin1Char('\t'))) flags |= Qt::TextExpandTabs;
  if (style & SS_CENTERIMAGE) {
    // SS_CENTERIMAGE replaces the alignment chosen above and drops word wrap, keeping only tab
    // expansion. Text without a line break is also centred vertically on a single line; text with
    // "\r\n" stays at the top.
    flags = Qt::AlignHCenter | (flags & Qt::TextExpandTabs);
    if (!text.contains(QLatin1String("\r\n"))) flags |= Qt::AlignVCenter | Qt::TextSingleLine;
  }
  if (!(flags & Qt::AlignVCenter)) flags |= Qt::AlignTop;
  return flags;
}

std::vector<GradientBand> gradientBands(int width, QColor start, QColor end, int bands) {
  VR_TRACE("CLabel::DrawGradientFill");
  std::vector<GradientBand> out;
  // Also keeps the clamp below valid, since its upper bound must not be less than 1.
  if (width <= 0) return out;
  bands = std::clamp(bands, 1, width);
  // Colours are carried as 256ths so that small steps are not lost to integer division. Red from 0
  // to 255 in 100 bands steps by 652, so band 1 is 652 / 256 = 2 and the last band is 252, just
  // short of the end colour.
  int r = start.red() * 256, g = start.green() * 256, b = start.blue() * 256;
  const int rStep = (end.red() - start.red()) * 256 / bands;
  const int gStep = (end.green() - start.green()) * 256 / bands;
  const int bStep = (end.blue() - start.blue()) * 256 / bands;
  const int bandWidth = std::max(1, width / bands);
  for (int i = 0; i < bands; ++i) {
    const int left = i * bandWidth;
    // The last band takes the pixels left over by the division. For width 250 and 100 bands each
    // band is 2 wide, and the last runs from 198 to 250.
    const int right = i == bands - 1 ? width : left + bandWidth;
    out.push_back({left, right, QColor(r / 256, g / 256, b / 256)});
    r += rStep;
    g += gStep;
    b += bStep;
  }
  return out;
}

// Works as an allow-list: the text must parse strictly and carry one of three schemes, so a bare
// host name or a file path yields nothing. The scheme is compared in lower case.
std::optional<QUrl> safeLinkTarget(const QString& text) {
  VR_TRACE("CLabel::safeLinkTarget");
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    if (url.host().isEmpty()) return std::nullopt;
    return url;
  }
  if (scheme == QLatin1String("mailto")) {
    // A mail link on a label with blank text becomes just "mailto:", and stops here.
    if (url.path().isEmpty()) return std::nullopt;
    return url;
  }
  return std::nullopt;
}

// The old opener is moved out before the new one goes in, so a caller can hand the result back
// later to restore it.
LinkOpener setLinkOpener(LinkOpener o) {
  LinkOpener previous = std::move(opener());
  opener() = std::move(o);
  return previous;
}

CLabel::CLabel(QWidget* parent, int controlId)
    : QLabel(parent), controlId_(controlId), textColor_(palette().color(QPalette::WindowText)) {
  VR_TRACE("CLabel::CLabel");
}

CLabel::~CLabel() { VR_TRACE("CLabel::~CLabel"); }

// repaint draws the label immediately, while the parent's area behind it is only scheduled. As
// repaint enters paintEvent directly, this must not be called from painting code.
void CLabel::updateSurface() {
  VR_TRACE("CLabel::UpdateSurface");
  repaint();
  if (parentWidget() != nullptr) parentWidget()->update(geometry());
}

QColor CLabel::brushColor() const {
  return hasBrush_ ? bkColor_ : palette().color(QPalette::Button);
}

CLabel& CLabel::SetBkColor(QColor color, QColor gradientEnd, bool gradient) {
  VR_TRACE("CLabel::SetBkColor");
  bkColor_ = color;
  gradientEndColor_ = gradientEnd;
  gradient_ = gradient;
  // A gradient leaves hasBrush_ false, which paintEvent also reads when it picks the colour of
  // blinking text.
  hasBrush_ = !gradient;
  updateSurface();
  return *this;
}

CLabel& CLabel::SetTextColor(QColor color) {
  VR_TRACE("CLabel::SetTextColor");
  textColor_ = color;
  updateSurface();
  return *this;
}

CLabel& CLabel::SetText3DHiliteColor(QColor color) {
  VR_TRACE("CLabel::SetText3DHiliteColor");
  hiliteColor_ = color;
  updateSurface();
  return *this;
}

CLabel& CLabel::SetText(const QString& text) {
  VR_TRACE("CLabel::SetText");
  setText(text);
  updateSurface();
  return *this;
}

CLabel& CLabel::SetFontBold(bool bold) {
  VR_TRACE("CLabel::SetFontBold");
  QFont f = font();
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  setFont(f);
  updateSurface();
  return *this;
}

CLabel& CLabel::SetFontName(const QString& face) {
  VR_TRACE("CLabel::SetFontName");
  QFont f = font();
  f.setFamily(face.left(31));
  setFont(f);
  updateSurface();
  return *this;
}

CLabel& CLabel::SetFontUnderline(bool on) {
  VR_TRACE("CLabel::SetFontUnderline");
  QFont f = font();
  f.setUnderline(on);
  setFont(f);
  updateSurface();
  return *this;
}

CLabel& CLabel::SetFontItalic(bool on) {
  VR_TRACE("CLabel::SetFontItalic");
  QFont f = font();
  f.setItalic(on);
  setFont(f);
  updateSurface();
  return *this;
}

CLabel& CLabel::SetFontSize(int points) {
  VR_TRACE("CLabel::SetFontSize");
  QFont f = font();
  // Qt accepts only point sizes above zero; other values leave the current size as it is.
  if (points > 0) f.setPointSize(points);
  setFont(f);
  updateSurface();
  return *this;
}

CLabel& CLabel::SetFont(const QFont& f) {
  VR_TRACE("CLabel::SetFont");
  setFont(f);
  updateSurface();
  return *this;
}

CLabel& CLabel::SetRotationAngle(int degrees, bool rotated) {
  VR_TRACE("CLabel::SetRotationAngle");
  rotationDegrees_ = degrees;
  rotated_ = rotated;
  updateSurface();
  return *this;
}

CLabel& CLabel::SetFont3D(bool on, int direction) {
  VR_TRACE("CLabel::SetFont3D");
  font3D_ = on;
  highlightDirection_ = direction;
  updateSurface();
  return *this;
}

CLabel& CLabel::SetSunken(bool on) {
  VR_TRACE("CLabel::SetSunken");
  // SetSunken and SetBorder write the same frame style, so the later call wins and switching
  // either off removes the frame.
  setFrameStyle(on ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
  return *this;
}

CLabel& CLabel::SetBorder(bool on) {
  VR_TRACE("CLabel::SetBorder");
  setFrameStyle(on ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
  return *this;
}

CLabel& CLabel::SetTransparent(bool on) {
  VR_TRACE("CLabel::SetTransparent");
  transparent_ = on;
  if (on) setAttribute(Qt::WA_TranslucentBackground);
  updateSurface();
  return *this;
}

bool CLabel::flashTimerActive() const { return flashTimer_ != nullptr && flashTimer_->isActive(); }

CLabel& CLabel::FlashText(bool on) {
  VR_TRACE("CLabel::FlashText");
  // Text and background blinking share one timer. Stopping it before a restart gives the new blink
  // a full first half-period of 500 ms.
  if (flashTimerSet_ && flashTimer_ != nullptr) flashTimer_->stop();
  if (on) {
    // State 0 is the off half, so blinking text starts in the background's colour and appears at
    // the first timeout.
    flashState_ = 0;
    flashTimerSet_ = true;
    if (flashTimer_ == nullptr) {
      flashTimer_ = new QTimer(this);
      connect(flashTimer_, &QTimer::timeout, this, &CLabel::onFlashTimer);
    }
    flashTimer_->start(500);
    flashType_ = 1;
  } else {
    flashType_ = 0;
  }
  return *this;
}

CLabel& CLabel::FlashBackground(bool on) {
  VR_TRACE("CLabel::FlashBackground");
  if (flashTimerSet_ && flashTimer_ != nullptr) flashTimer_->stop();
  if (on) {
    flashState_ = 0;
    flashTimerSet_ = true;
    if (flashTimer_ == nullptr) {
      flashTimer_ = new QTimer(this);
      connect(flashTimer_, &QTimer::timeout, this, &CLabel::onFlashTimer);
    }
    flashTimer_->start(500);
    flashType_ = 2;
  }
  return *this;
}

void CLabel::onFlashTimer() {
  VR_TRACE("CLabel::OnTimer");
  flashState_ = flashState_ ? 0 : 1;
  updateSurface();
}

CLabel& CLabel::SetLink(bool on, bool notifyParent) {
  VR_TRACE("CLabel::SetLink");
  // SetLink and SetMailLink share linkType_: 1 is a web link, 2 a mail link and 0 none, so the
  // last call decides.
  linkType_ = on ? 1 : 0;
  notifyParent_ = notifyParent;
  return *this;
}

CLabel& CLabel::SetMailLink(bool on, bool notifyParent) {
  VR_TRACE("CLabel::SetMailLink");
  linkType_ = on ? 2 : 0;
  notifyParent_ = notifyParent;
  return *this;
}

CLabel& CLabel::SetHyperLink(const QString& target) {
  VR_TRACE("CLabel::SetHyperLink");
  hyperLink_ = target;
  return *this;
}

CLabel& CLabel::SetLinkCursor(const QCursor& cursor) {
  VR_TRACE("CLabel::SetLinkCursor");
  setCursor(cursor);
  return *this;
}

CLabel& CLabel::SetStaticStyle(uint32_t style) {
  VR_TRACE("CLabel::SetStaticStyle");
  staticStyle_ = style;
  updateSurface();
  return *this;
}

void CLabel::click() {
  VR_TRACE("CLabel::OnLButtonDown");
  // Notification takes precedence: the receiver decides what happens and no address is examined.
  if (notifyParent_) {
    emit linkNotify(this, controlId_, kLabelLinkNotify);
    return;
  }
  std::optional<QUrl> target;
  // An explicit target set by SetHyperLink wins over the label's own text; mail links use the text
  // alone.
  if (linkType_ == 1) target = safeLinkTarget(hyperLink_.isEmpty() ? text() : hyperLink_);
  else if (linkType_ == 2) target = safeLinkTarget(QStringLiteral("mailto:") + text().trimmed());
  // Text that is not a web or mail address is never handed to the desktop.
  if (target) openLink(*target);
}

void CLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) click();
  QLabel::mousePressEvent(event);
}

void CLabel::paintEvent(QPaintEvent*) {
  VR_TRACE("CLabel::OnPaint");
  const QRect rc = contentsRect();
  QPixmap buffer;
  if (!transparent_) {
    buffer = QPixmap(size());
    // A new pixmap has undefined contents, so it is cleared before anything is drawn on it.
    buffer.fill(Qt::transparent);
  }
  QPainter p;
  if (transparent_) p.begin(this);
  else p.begin(&buffer);
  if (!transparent_) {
    if (gradient_) {
      for (const GradientBand& b : gradientBands(width(), bkColor_, gradientEndColor_, 100))
        p.fillRect(QRect(b.left, 0, b.right - b.left, height()), b.color);
    } else {
      p.fillRect(rect(), brushColor());
    }
  }
  QColor color = textColor_;
  // The off half of a blink: the text takes the background's colour.
  if (flashState_ == 0 && flashType_ == 1) color = hasBrush_ ? bkColor_ : QColor(Qt::black);
  p.setFont(font());
  const QString t = text();
  const int flags = labelTextFlags(staticStyle_, t);
  if (rotated_) {
    p.save();
    p.translate(rc.center());
    // Qt turns clockwise for positive angles, so the negation makes positive degrees turn
    // counter-clockwise. The text starts at the centre of the contents, and the alignment flags
    // and the 3-D pass are not applied.
    p.rotate(-rotationDegrees_);
    p.setPen(color);
    p.drawText(0, 0, t);
    p.restore();
  } else {
    p.setPen(color);
    p.drawText(rc, flags, t);
    if (font3D_) {
      p.setPen(hiliteColor_);
      // The highlight is a second copy drawn over the first, shifted one pixel up and left for
      // direction 0 and down and right otherwise.
      p.drawText(rc.translated(highlightDirection_ == 0 ? -1 : 1, highlightDirection_ == 0 ? -1 : 1),
                 flags, t);
    }
  }
  // A device takes one painter at a time. In transparent mode p is open on the label itself, so it
  // must end before the frame's painter begins.
  p.end();
  if (!transparent_) {
    QPainter out(this);
    out.drawPixmap(0, 0, buffer);
  }
  // The frame of a sunken or bordered label.
  if (frameStyle() != QFrame::NoFrame) {
    QPainter frame(this);
    drawFrame(&frame);
  }
}

}  // namespace vr
