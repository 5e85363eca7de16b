// Bitmaps built into the program: loading one by resource id with its colour
// table mapped to the user's button colours, and drawing it.
#pragma once

#include <QPixmap>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class QPainter;

namespace vr {

// One colour-map pair. Both values are colour-table entries read as 32-bit
// little-endian numbers: blue, green, red, reserved (0x00RRGGBB).
struct ColorMapPair {
  uint32_t from;
  uint32_t to;
};

// Pairs in the built-in map: black to button text, dark grey to button
// shadow, light grey to button face, white to button highlight.
inline constexpr int kBuiltInMapPairs = 4;

// A copy of a bitmap info header followed by its colour table (colorCount
// 4-byte entries; the header's size is its own first field) with every entry
// that equals a pair's "from" value (whole 32 bits, first pair wins) replaced
// by its "to" value. A null map means the built-in map, whose button colours
// are read from the application's palette once, at its first use. Empty (none)
// when colorCount or pairCount is 0 or less, or when info is too short for the
// header and the table.
std::vector<uint8_t> mapColorTable(std::span<const uint8_t> info, int colorCount, int pairCount,
                                   const ColorMapPair* map);

// The bitmap of that bitmap resource (platform/vrresource.h, type "BITMAP"),
// its colour table mapped with mapColorTable (the built-in map when map is
// null). The resource is a bitmap file ("BM" header) or an info header
// followed by its colour table and pixels. Null (none) when the resource is
// missing, damaged or of a kind not handled (compressed, bit counts other
// than 1, 4, 8, 24 and 32). Without pairs, or above 8 bits per pixel, the
// colours are used unmapped.
QPixmap loadBitmap(uint32_t resourceId, int pairCount, const ColorMapPair* map);

// The same from the resource's bytes.
QPixmap bitmapFromBytes(std::span<const uint8_t> data, int pairCount, const ColorMapPair* map);

// Copies the whole bitmap to dc with its top-left corner at x, y.
void DrawBitmap(QPainter* dc, const QPixmap& bitmap, int16_t x, int16_t y);

}  // namespace vr
