/*
 * Turns a stored font profile into a QFont. A PickFontObject takes its fields from a
 * comma-separated text line, ToLogFont converts the size to a height for the target device, and
 * fontFromLogFont builds the font from that record. Constructing an object sets defaults but reads
 * nothing; ReadProfile has to be called before the stored values count, as CreateDialogFont does.
 * The current values serve as the fallback line for that read, so the constructor's defaults
 * matter.
 */
#include "ui/controls/vrpickfont.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/vrenv.h"

namespace vr {

namespace {

// MulDiv: a * b / c rounded to the nearest, halves away from zero.
int mulDiv(int a, int b, int c) {
  // The product is formed in 64 bits, so two large factors do not overflow before the division.
  // mulDiv(96, 80, 720) is (7680 + 360) / 720 = 11.
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  const long long q = (p < 0) == (c < 0) ? (std::llabs(p) + std::llabs(c) / 2) / std::llabs(c)
                                         : -((std::llabs(p) + std::llabs(c) / 2) / std::llabs(c));
  return static_cast<int>(q);
}

// At most 31 characters and the terminating zero.
void copyFace(char* to, const char* from) {
  size_t i = 0;
  for (; i < 31 && from[i] != '\0'; ++i) to[i] = from[i];
  to[i] = '\0';
}

}  // namespace

// One non-empty name is enough to take all four arguments as given. SetToDefault leaves names and
// flags alone, and it must run before the dialog profile sets its own size and face, which it
// would overwrite.
PickFontObject::PickFontObject(const std::string& sec, const std::string& k, uint32_t pick, uint32_t font) {
  if (!sec.empty() || !k.empty()) {
    section = sec;
    key = k;
    pickFlags = pick;
    fontFlags = font;
    SetToDefault();
    return;
  }
  section = "VIRUD Options";
  key = "DialogFont";
  pickFlags = 0x101;
  fontFlags = 0;
  SetToDefault();
  size = 80;
  copyFace(faceName, "MS Sans Serif");
}

// The copy constructor also goes through here, so a new field must be added to this list or copies
// keep its initial value.
PickFontObject& PickFontObject::operator=(const PickFontObject& other) {
  if (this == &other) return *this;
  pickFlags = other.pickFlags;
  fontFlags = other.fontFlags;
  section = other.section;
  key = other.key;
  size = other.size;
  bold = other.bold;
  underline = other.underline;
  italic = other.italic;
  color = other.color;
  reserved = other.reserved;
  std::memcpy(faceName, other.faceName, sizeof faceName);
  return *this;
}

void PickFontObject::SetToDefault() {
  size = 100;
  bold = underline = italic = 0;
  color = 0;
  copyFace(faceName, "Arial");
  reserved = 0;
}

// The low byte of color is red, then green, then blue. The order must stay that of parseLine,
// which reads this line back.
std::string PickFontObject::profileLine() const {
  char line[256];
  std::snprintf(line, sizeof line, "%d,%d,%d,%d,%d,%d,%d,%s", size, bold, underline, italic,
                static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF), faceName);
  return line;
}

// Scanning stops at the first field that does not fit. Colour parts not reached keep their old
// values because they are preloaded, while the face is emptied first and stays empty.
// "80,0,0,0,255,0,0,Arial" gives size 80, color 0x0000FF and true.
bool PickFontObject::parseLine(const char* text) {
  int red = static_cast<int>(color & 0xFF);
  int green = static_cast<int>((color >> 8) & 0xFF);
  int blue = static_cast<int>((color >> 16) & 0xFF);
  faceName[0] = '\0';
  // The face holds 31 characters and the terminating zero.
  const int n = std::sscanf(text, "%d,%d,%d,%d,%d,%d,%d,%31[^,]", &size, &bold, &underline, &italic, &red,
                            &green, &blue, faceName);
  color = static_cast<uint32_t>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
  return n == 8;
}

bool PickFontObject::ReadProfile() {
  const std::string def = profileLine();
  char buf[161] = {0};
  vrGetProfile(section.c_str(), key.c_str(), def.c_str(), buf, sizeof buf, "VRX.INI");
  return parseLine(buf);
}

int displayLogPixelsY() {
  // A program with a plain QCoreApplication has no screens to ask, hence the cast first.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (QScreen* s = QGuiApplication::primaryScreen()) return static_cast<int>(s->logicalDotsPerInchY() + 0.5);
  }
  return 96;
}

// Size is in tenths of a point, so 720 units make an inch: size 80 at 96 dots gives height -11.
// Without pixel mapping the height is in hundredths of an inch, cut off rather than rounded: -111
// for size 80.
void PickFontObject::ToLogFont(const FontDevice* device, LogFont* out) const {
  *out = LogFont{};
  if (device && device->mmText) {
    out->height = -mulDiv(device->logPixelsY, size, 720);
  } else if (device) {
    out->height = -(size * 100 / 72);
  } else {
    out->height = -mulDiv(displayLogPixelsY(), size, 720);
  }
  out->italic = static_cast<uint8_t>(italic);
  out->weight = bold ? 700 : 400;
  out->underline = static_cast<uint8_t>(underline);
  copyFace(out->faceName, faceName);
}

QFont fontFromLogFont(const LogFont& lf) {
  QFont f(QString::fromLatin1(lf.faceName));
  // Height 0 leaves Qt's default size in place; otherwise the sign is dropped, since setPixelSize
  // needs a positive value.
  if (lf.height != 0) f.setPixelSize(lf.height < 0 ? -lf.height : lf.height);
  f.setWeight(lf.weight >= 700 ? QFont::Bold : QFont::Normal);
  f.setItalic(lf.italic != 0);
  f.setUnderline(lf.underline != 0);
  if (lf.pitchAndFamily & kFixedPitchByte) {
    f.setFixedPitch(true);
    f.setStyleHint(QFont::Monospace);
  }
  return f;
}

std::unique_ptr<QFont> PickFontObject::CreateFont_charSet(const FontDevice* device, int charSet, bool* matched,
                                                          int height) const {
  LogFont lf;
  ToLogFont(device, &lf);
  lf.charSet = static_cast<uint8_t>(charSet);
  if (fontFlags & kFontFixedPitch) lf.pitchAndFamily |= kFixedPitchByte;
  // A given height replaces the computed one as it stands, in pixels and with either sign.
  if (height != -1) lf.height = height;
  auto font = std::make_unique<QFont>(fontFromLogFont(lf));
  if (matched) {
    // QFontInfo tells the face really in use, whereas QFont would just repeat the requested name.
    const QString used = QFontInfo(*font).family();
    *matched = !used.isEmpty() && used.compare(QString::fromLatin1(faceName), Qt::CaseInsensitive) == 0;
  }
  return font;
}

std::unique_ptr<QFont> PickFontObject::CreateFont(const FontDevice* device) const {
  // One try: the face Qt really uses is what its character-set loop would
  // have ended with; an unmatched face gives Qt's substitute.
  bool matched = false;
  return CreateFont_charSet(device, device ? 0 : 1, &matched, -1);
}

// The result of ReadProfile is ignored, so a faulty line still yields a font. Either pointer may
// be null. An average width of 6 becomes 6.9, rounded to 7.
std::unique_ptr<QFont> CreateDialogFont(int* aveWidth, int* height) {
  PickFontObject profile;
  profile.ReadProfile();
  auto font = profile.CreateFont(nullptr);
  const QFontMetrics fm(*font);
  if (aveWidth) *aveWidth = mulDiv(fm.averageCharWidth(), 115, 100);
  if (height) *height = mulDiv(fm.height(), 115, 100);
  return font;
}

std::unique_ptr<QFont> CreateAttributedDialogFont(int bold, int italic, int underline, int, int red,
                                                  const PickFontObject* profile) {
  // Changes go to a working copy, so the caller's profile keeps its own attributes.
  PickFontObject work;
  if (profile) {
    work = *profile;
  } else {
    work.ReadProfile();
  }
  work.bold = bold;
  work.italic = italic;
  work.underline = underline;
  if (red) work.color = 0x0000FF;
  return work.CreateFont(nullptr);
}

}  // namespace vr
