/*
 * Turns the bytes of an uncompressed bitmap into a pixmap, recolouring palette images on the way.
 * loadBitmap finds the resource and passes its bytes to bitmapFromBytes, which checks the header
 * and the offsets against the data's size before it reads table entries or pixels, then decodes
 * row by row into a 32-bit image. For images of up to 8 bits per pixel, mapColorTable works on a
 * copy of header and colour table, so the source bytes stay unchanged. A failed check gives an
 * empty result, and DrawBitmap ignores a null pixmap.
 */
#include "ui/controls/vrbitmap.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <cstring>

#include "core/vrtrace.h"
#include "platform/vrle.h"
#include "platform/vrresource.h"

namespace vr {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr int32_t kMaxDimension = 32767;

// A colour as a colour-table entry (blue, green, red, 0).
uint32_t tableEntry(const QColor& c) {
  // Red ends up in bits 16 to 23, as it does when the four bytes are read as a little-endian
  // number: red 0xD4, green 0xD0, blue 0xC8 give 0x00D4D0C8.
  return (static_cast<uint32_t>(c.red()) << 16) | (static_cast<uint32_t>(c.green()) << 8) |
         static_cast<uint32_t>(c.blue());
}

// The built-in map; its button colours are taken from the application's
// palette at the first use and kept for the rest of the run.
const ColorMapPair* builtInMap() {
  static ColorMapPair map[kBuiltInMapPairs] = {
      {0x000000u, 0x000000u}, {0x808080u, 0x808080u}, {0xC0C0C0u, 0xC0C0C0u}, {0xFFFFFFu, 0xFFFFFFu}};
  static bool filled = false;
  // Before the application exists there is no palette: the colours stay as
  // they are and the map is filled at the next use.
  if (!filled && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    const QPalette pal = QGuiApplication::palette();
    map[0].to = tableEntry(pal.color(QPalette::Active, QPalette::ButtonText));
    map[1].to = tableEntry(pal.color(QPalette::Active, QPalette::Dark));
    map[2].to = tableEntry(pal.color(QPalette::Active, QPalette::Button));
    map[3].to = tableEntry(pal.color(QPalette::Active, QPalette::Light));
    filled = true;
  }
  return map;
}

QRgb rgbOf(uint32_t entry) { return qRgb((entry >> 16) & 0xFF, (entry >> 8) & 0xFF, entry & 0xFF); }

}  // namespace

std::vector<uint8_t> mapColorTable(std::span<const uint8_t> info, int colorCount, int pairCount,
                                   const ColorMapPair* map) {
  VR_TRACE("mapColorTable");
  if (colorCount <= 0 || pairCount <= 0 || info.size() < 4) return {};
  const uint64_t headerSize = le::get32(info.data());
  // The sum is done in 64 bits, so a huge header size from the data cannot wrap round and pass the
  // check below.
  const uint64_t total = headerSize + static_cast<uint64_t>(colorCount) * 4;
  if (headerSize < 4 || total > info.size()) return {};
  if (map == nullptr) {
    map = builtInMap();
    // A larger count would read past the end of the built-in map; a smaller one uses just its
    // first pairs.
    if (pairCount > kBuiltInMapPairs) pairCount = kBuiltInMapPairs;
  }
  std::vector<uint8_t> copy(info.begin(), info.begin() + static_cast<ptrdiff_t>(total));
  for (int i = 0; i < colorCount; ++i) {
    uint8_t* entry = copy.data() + headerSize + static_cast<size_t>(i) * 4;
    // Read once before the pairs are tried, so a replaced colour is never mapped a second time by
    // a later pair.
    const uint32_t value = le::get32(entry);
    for (int k = 0; k < pairCount; ++k) {
      if (map[k].from == value) {
        le::put32(entry, map[k].to);
        break;
      }
    }
  }
  return copy;
}

QPixmap bitmapFromBytes(std::span<const uint8_t> data, int pairCount, const ColorMapPair* map) {
  VR_TRACE("bitmapFromBytes");
  const uint64_t size = data.size();
  uint64_t infoAt = 0;
  uint64_t bitsAt = 0;  // 0: right after the colour table
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    if (size < kFileHeaderSize) return {};
    const uint32_t fileSize = le::get32(data.data() + 2);
    if (fileSize != 0 && fileSize > size) return {};  // truncated
    bitsAt = le::get32(data.data() + 10);
    infoAt = kFileHeaderSize;
  }
  if (size < infoAt + kInfoHeaderSize) return {};
  const uint8_t* h = data.data() + infoAt;
  const uint64_t headerSize = le::get32(h);
  const int32_t width = static_cast<int32_t>(le::get32(h + 4));
  const int32_t rawHeight = static_cast<int32_t>(le::get32(h + 8));
  const uint16_t planes = le::get16(h + 12);
  const uint16_t bitCount = le::get16(h + 14);
  const uint32_t compression = le::get32(h + 16);
  const uint32_t imageSize = le::get32(h + 20);
  const uint32_t colorsUsed = le::get32(h + 32);
  if (headerSize < kInfoHeaderSize || infoAt + headerSize > size) return {};
  if (planes != 1 || compression != 0) return {};
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return {};
  // The range test comes before the height is negated below, so the most negative 32-bit value
  // never reaches that negation.
  if (width <= 0 || width > kMaxDimension || rawHeight == 0 || rawHeight < -kMaxDimension ||
      rawHeight > kMaxDimension) {
    return {};
  }
  const bool bottomUp = rawHeight > 0;
  const int32_t height = bottomUp ? rawHeight : -rawHeight;
  const int colorCount = bitCount <= 8 ? 1 << bitCount : 0;
  // Shortened tables are refused: a 4-bit image must state 0 or 16 colours, and above 8 bits per
  // pixel the field must be 0. A pixel index can therefore never run past the table.
  if (colorsUsed != 0 && static_cast<int64_t>(colorsUsed) != colorCount) return {};
  const uint64_t tableEnd = infoAt + headerSize + static_cast<uint64_t>(colorCount) * 4;
  if (tableEnd > size) return {};
  if (bitsAt == 0) bitsAt = tableEnd;
  if (bitsAt < tableEnd) return {};  // pixels overlapping header or table
  // Rows are padded to whole 4-byte units. A 24-bit row 10 pixels wide has 240 bits, (240 + 31) /
  // 32 = 8 units, so 32 bytes of which 30 hold pixels.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
  const uint64_t pixelBytes = stride * static_cast<uint64_t>(height);
  // Testing bitsAt first keeps the unsigned subtraction from wrapping.
  if (bitsAt > size || size - bitsAt < pixelBytes) return {};
  if (imageSize != 0 && (imageSize < pixelBytes || imageSize > size - bitsAt)) return {};

  // Colour table: mapped when there are pairs, as stored otherwise.
  std::vector<QRgb> colours(static_cast<size_t>(colorCount));
  if (colorCount > 0) {
    const std::span<const uint8_t> info = data.subspan(infoAt, tableEnd - infoAt);
    std::vector<uint8_t> mapped;
    if (pairCount > 0) mapped = mapColorTable(info, colorCount, pairCount, map);
    // An empty result means nothing was mapped, and the table is then read from the data itself.
    // Both buffers begin with the info header, so the same offset fits either.
    const uint8_t* table = mapped.empty() ? info.data() + headerSize : mapped.data() + headerSize;
    for (int i = 0; i < colorCount; ++i) colours[static_cast<size_t>(i)] = rgbOf(le::get32(table + i * 4));
  }

  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return {};
  const uint8_t* bits = data.data() + bitsAt;
  for (int32_t y = 0; y < height; ++y) {
    // A positive height means the last row is stored first: with height 3, output row 0 comes from
    // stored row 2.
    const uint8_t* row = bits + stride * static_cast<uint64_t>(bottomUp ? height - 1 - y : y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      switch (bitCount) {
        // The leftmost pixel is the highest bit: x = 10 takes byte 1, shifted right by 5.
        case 1: out[x] = colours[(row[x / 8] >> (7 - x % 8)) & 1]; break;
        // Two pixels share a byte, the even x in its high half.
        case 4: out[x] = colours[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F]; break;
        case 8: out[x] = colours[row[x]]; break;
        case 24: out[x] = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]); break;
        // The fourth byte is ignored; qRgb makes the pixel opaque.
        default: out[x] = qRgb(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]); break;
      }
    }
  }
  return QPixmap::fromImage(image);
}

QPixmap loadBitmap(uint32_t resourceId, int pairCount, const ColorMapPair* map) {
  VR_TRACE("loadBitmap");
  const EmbeddedResource* res = findResource(resourceId, "BITMAP");
  if (res == nullptr || res->data == nullptr) return {};
  return bitmapFromBytes(std::span<const uint8_t>(res->data, res->size), pairCount, map);
}

void DrawBitmap(QPainter* dc, const QPixmap& bitmap, int16_t x, int16_t y) {
  VR_TRACE("DrawBitmap");
  if (dc == nullptr || bitmap.isNull()) return;
  dc->drawPixmap(x, y, bitmap);
}

}  // namespace vr
