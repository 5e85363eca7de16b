#include "ui/controls/vrqtext.h"

#include "platform/vrcodepage.h"

namespace vr {

QString toQt(const std::string& cp1252) { return QString::fromStdString(cp1252ToUtf8(cp1252)); }

std::string fromQt(const QString& text) { return utf8ToCp1252(text.toStdString()); }

namespace {

// The length of the whole UTF-8 sequence of two to four bytes at text[i]
// (no overlong form, no surrogate, nothing above U+10FFFF); 0 when there is
// none.
size_t utf8SequenceAt(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

QString shownTextToQt(const std::string& text) {
  QString out;
  size_t plain = 0;  // the start of the run of Windows-1252 bytes
  for (size_t i = 0; i < text.size();) {
    const size_t n = static_cast<unsigned char>(text[i]) >= 0xC2 ? utf8SequenceAt(text, i) : 0;
    if (n == 0) {
      ++i;
      continue;
    }
    out += toQt(text.substr(plain, i - plain));
    out += QString::fromUtf8(text.data() + i, static_cast<qsizetype>(n));
    i += n;
    plain = i;
  }
  out += toQt(text.substr(plain));
  return out;
}

}  // namespace vr
