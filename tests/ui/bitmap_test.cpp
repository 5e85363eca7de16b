// Built-in bitmaps: colour-table mapping, loading (also of damaged data) and
// the spinner's frames.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <cmath>

#include "platform/vrle.h"
#include "platform/vrresource.h"
#include "ui/controls/vrbitmap.h"
#include "ui/controls/vrtwirler.h"
#include "uitestutil.h"

namespace vr {
namespace {

// Follows a bitmap from its stored bytes to the screen: its colour table is mapped in a copy, the
// bytes become a pixmap or, if damaged, a null one, and the spinner shows the frames.
// resourceBytes copies an embedded bitmap so that tests can alter it, and gives an empty vector
// for an unknown id. Offsets into a whole file count a 14-byte file header, a 40-byte info header
// and 16 colour entries of 4 bytes, so the pixels begin at 118. Tests that need pixmaps or the
// palette call ensureApp first, because Qt requires an application object for them.
std::vector<uint8_t> resourceBytes(uint32_t id) {
  const EmbeddedResource* r = findResource(id, "BITMAP");
  if (r == nullptr) return {};
  return std::vector<uint8_t>(r->data, r->data + r->size);
}

// Packs a colour as 0x00RRGGBB, the value a colour-table entry has when read as a little-endian
// 32-bit number. Pure red gives 0x00FF0000; alpha is dropped.
uint32_t entryOf(const QColor& c) {
  return (static_cast<uint32_t>(c.red()) << 16) | (static_cast<uint32_t>(c.green()) << 8) |
         static_cast<uint32_t>(c.blue());
}

// An entry must match in all 32 bits: 0x01808080 and 0x00808081 stay as they are although they
// differ from 0x00808080 in one byte. A colour that occurs twice is replaced in both places, as
// the two zero entries show.
TEST(MapColorTableTest, ReplacesWholeEntriesByTheFirstMatchingPair) {
  const std::vector<uint32_t> table = {0x00000000u, 0x00808080u, 0x01808080u, 0x00C0C0C0u,
                                       0x00FFFFFFu, 0x00123456u, 0x00808081u, 0x00000000u};
  // 40 header bytes, 8 * 4 = 32 table bytes and 6 extra make 78. The 0xEE fill lets the header
  // comparison notice a byte that was not copied.
  std::vector<uint8_t> info(40 + table.size() * 4 + 6, 0xEE);  // trailing bytes not copied
  le::put32(info.data() + 0, 40);
  le::put32(info.data() + 4, 25);
  for (size_t i = 0; i < table.size(); ++i) le::put32(info.data() + 40 + i * 4, table[i]);
  const std::vector<uint8_t> original = info;
  const ColorMapPair map[] = {{0x000000u, 0x00AA0001u},
                              {0x808080u, 0x00AA0002u},
                              {0x808080u, 0x00BBBBBBu},  // shadowed by the pair before
                              {0xC0C0C0u, 0x00AA0003u},
                              {0xFFFFFFu, 0x00AA0004u}};
  const std::vector<uint8_t> out = mapColorTable(info, static_cast<int>(table.size()), 5, map);
  ASSERT_EQ(out.size(), 40 + table.size() * 4);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 40, info.begin()));  // header as it was
  const std::vector<uint32_t> expected = {0x00AA0001u, 0x00AA0002u, 0x01808080u, 0x00AA0003u,
                                          0x00AA0004u, 0x00123456u, 0x00808081u, 0x00AA0001u};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(le::get32(out.data() + 40 + i * 4), expected[i]) << i;
  // The mapping works on its own copy; the caller's bytes must stay as they were.
  EXPECT_EQ(info, original);

  // Only the pairs counted are used.
  const std::vector<uint8_t> two = mapColorTable(info, static_cast<int>(table.size()), 2, map);
  ASSERT_FALSE(two.empty());
  // The pair for 0xC0C0C0 is the fourth, so with a count of 2 this entry keeps its colour.
  EXPECT_EQ(le::get32(two.data() + 40 + 3 * 4), 0x00C0C0C0u);
  EXPECT_EQ(le::get32(two.data() + 40 + 1 * 4), 0x00AA0002u);

  // None: no colours, no pairs, or a table longer than the data.
  EXPECT_TRUE(mapColorTable(info, 0, 5, map).empty());
  EXPECT_TRUE(mapColorTable(info, 8, 0, map).empty());
  EXPECT_TRUE(mapColorTable(info, -1, 5, map).empty());
  // Ten entries would need 40 + 40 = 80 bytes and there are only 78.
  EXPECT_TRUE(mapColorTable(info, 10, 5, map).empty());
  // A header size that wraps: 0xFFFFFFF0 + 32 is 0x10 in 32 bits, which a plain 32-bit sum would
  // accept as fitting into 78 bytes.
  le::put32(info.data() + 0, 0xFFFFFFF0u);
  EXPECT_TRUE(mapColorTable(info, 8, 5, map).empty());
}

TEST(MapColorTableTest, BuiltInMapGivesTheButtonColours) {
  test::ensureApp();
  std::vector<uint8_t> info(40 + 5 * 4, 0);
  le::put32(info.data() + 0, 40);
  const uint32_t table[] = {0x000000u, 0x808080u, 0xC0C0C0u, 0xFFFFFFu, 0x010203u};
  for (size_t i = 0; i < 5; ++i) le::put32(info.data() + 40 + i * 4, table[i]);
  // A null map selects the built-in pairs, whose new colours come from the application palette;
  // the expected values are therefore read from the palette and not written as constants.
  const std::vector<uint8_t> out = mapColorTable(info, 5, kBuiltInMapPairs, nullptr);
  ASSERT_EQ(out.size(), info.size());
  const QPalette pal = QApplication::palette();
  EXPECT_EQ(le::get32(out.data() + 40), entryOf(pal.color(QPalette::ButtonText)));
  EXPECT_EQ(le::get32(out.data() + 44), entryOf(pal.color(QPalette::Dark)));
  EXPECT_EQ(le::get32(out.data() + 48), entryOf(pal.color(QPalette::Button)));
  EXPECT_EQ(le::get32(out.data() + 52), entryOf(pal.color(QPalette::Light)));
  // 0x010203 is in no built-in pair and passes through unchanged.
  EXPECT_EQ(le::get32(out.data() + 56), 0x010203u);
  // More pairs than the built-in map has reads nothing beyond it.
  EXPECT_EQ(mapColorTable(info, 5, 50, nullptr), out);
}

// The pixel at the middle of dot d (0 to 7, clockwise from the top) of a frame.
QPoint dotCentre(int d) {
  // Dots are 45 degrees apart. Taking off 90 puts dot 0 at the top, and since y grows downwards a
  // growing angle runs clockwise. Around the centre (12, 12) with radius 8.5, dot 0 gives (12, 4)
  // and dot 1 gives (18, 6).
  const double angle = (d * 45.0 - 90.0) * M_PI / 180.0;
  return QPoint(static_cast<int>(std::lround(12 + std::cos(angle) * 8.5)),
                static_cast<int>(std::lround(12 + std::sin(angle) * 8.5)));
}

TEST(LoadBitmapTest, SpinnerFramesLoadWithMappedColours) {
  test::ensureApp();
  const QPalette pal = QApplication::palette();
  // Four targets that differ from one another, so that a pixel's colour tells which stored colour
  // it came from.
  const ColorMapPair map[] = {{0x000000u, 0x110000u}, {0x808080u, 0x002200u},
                              {0xC0C0C0u, 0x000033u}, {0xFFFFFFu, 0x440044u}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // Frames 0 to 7 are resources 202 to 209.
    const QImage own = loadBitmap(202 + static_cast<uint32_t>(i), 4, map).toImage();
    ASSERT_EQ(own.size(), QSize(25, 25));
    EXPECT_EQ(own.pixel(12, 12), qRgb(0x00, 0x00, 0x33));            // face
    EXPECT_EQ(own.pixel(dotCentre(i)), qRgb(0x11, 0x00, 0x00));        // text
    // (i + 7) % 8 is the dot before i with wrap-around: in frame 0 the shadow is on dot 7, the
    // text colour on dot 0 and the highlight on dot 1.
    EXPECT_EQ(own.pixel(dotCentre((i + 7) % 8)), qRgb(0x00, 0x22, 0x00));  // shadow
    EXPECT_EQ(own.pixel(dotCentre((i + 1) % 8)), qRgb(0x44, 0x00, 0x44));  // highlight
    for (int y = 0; y < 25; ++y) {
      for (int x = 0; x < 25; ++x) {
        const QRgb p = own.pixel(x, y);
        // No pixel may keep a stored colour, so the four pairs must cover all that the frame uses.
        ASSERT_TRUE(p == qRgb(0x11, 0, 0) || p == qRgb(0, 0x22, 0) || p == qRgb(0, 0, 0x33) ||
                    p == qRgb(0x44, 0, 0x44))
            << x << "," << y;
      }
    }
    const QImage builtIn = loadBitmap(202 + static_cast<uint32_t>(i), 4, nullptr).toImage();
    ASSERT_EQ(builtIn.size(), QSize(25, 25));
    EXPECT_EQ(QColor(builtIn.pixel(12, 12)), pal.color(QPalette::Button));
    EXPECT_EQ(QColor(builtIn.pixel(dotCentre(i))), pal.color(QPalette::ButtonText));
    // Without pairs the colours are the stored ones.
    EXPECT_EQ(loadBitmap(202 + static_cast<uint32_t>(i), 0, nullptr).toImage().pixel(12, 12),
              qRgb(192, 192, 192));
  }
  // 201 and 210 lie just outside the range of frames; an id without a bitmap gives a null pixmap.
  EXPECT_TRUE(loadBitmap(201, 4, nullptr).isNull());
  EXPECT_TRUE(loadBitmap(210, 4, nullptr).isNull());
}

TEST(LoadBitmapTest, InfoHeaderFormAndTopDownRowsLoadAlike) {
  test::ensureApp();
  const std::vector<uint8_t> file = resourceBytes(203);
  ASSERT_GT(file.size(), 118u);
  const QImage expected = bitmapFromBytes(file, 0, nullptr).toImage();
  ASSERT_FALSE(expected.isNull());
  // No file header: the pixels follow the colour table.
  const std::vector<uint8_t> bare(file.begin() + 14, file.end());
  EXPECT_EQ(bitmapFromBytes(bare, 0, nullptr).toImage(), expected);
  // Rows stored top row first.
  std::vector<uint8_t> topDown(file.begin(), file.begin() + 118);
  // 25 pixels of 4 bits take 13 bytes, and bitmap rows are padded to a multiple of 4, so 16.
  const size_t stride = 16;
  // The file stores its bottom row first. Copying from stored row 24 down to 0 puts the top row at
  // the front.
  for (int row = 24; row >= 0; --row) {
    topDown.insert(topDown.end(), file.begin() + 118 + static_cast<ptrdiff_t>(row * stride),
                   file.begin() + 118 + static_cast<ptrdiff_t>((row + 1) * stride));
  }
  // Offset 22 is the height field, 8 bytes into the info header. A negative height marks rows
  // stored from the top; without it the picture would load upside down.
  le::put32(topDown.data() + 22, static_cast<uint32_t>(-25));
  EXPECT_EQ(bitmapFromBytes(topDown, 0, nullptr).toImage(), expected);
}

TEST(LoadBitmapTest, DamagedBitmapsGiveNone) {
  test::ensureApp();
  const std::vector<uint8_t> good = resourceBytes(202);
  // 118 + 25 rows * 16 bytes = 518. The damaged values below are chosen against this size, so a
  // different resource would need new ones.
  ASSERT_EQ(good.size(), 518u);
  ASSERT_FALSE(bitmapFromBytes(good, 4, nullptr).isNull());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Each case spoils one property of a good file. The numbers sit close to a limit or far beyond
  // it: height 26 needs 118 + 26 * 16 = 534 bytes of the 518, 8 bits per pixel need 25 rows of 28
  // bytes where 400 are stored, and pixel offset 60 falls inside the colour table that ends at
  // 118.
  const std::vector<Case> cases = {
      {"empty", [](auto& b) { b.clear(); }},
      {"file header only", [](auto& b) { b.resize(14); }},
      {"cut in the info header", [](auto& b) { b.resize(30); }},
      {"cut in the colour table", [](auto& b) { b.resize(80); }},
      {"last byte missing", [](auto& b) { b.pop_back(); }},
      {"last byte missing, file size fixed",
       [](auto& b) {
         b.pop_back();
         // With the file size field made to agree, the missing byte can only be noticed by
         // checking the pixel data against the length.
         le::put32(b.data() + 2, 517);
       }},
      {"bare info header cut",
       [](auto& b) {
         b.erase(b.begin(), b.begin() + 14);
         // Without the file header the colour table ends at 40 + 64 = 104, so 100 bytes cut off
         // its last entry.
         b.resize(100);
       }},
      {"pixel offset past the end", [](auto& b) { le::put32(b.data() + 10, 600); }},
      {"pixel offset huge", [](auto& b) { le::put32(b.data() + 10, 0xFFFFFFF0u); }},
      {"pixel offset inside the table", [](auto& b) { le::put32(b.data() + 10, 60); }},
      {"info header size huge", [](auto& b) { le::put32(b.data() + 14, 0x7FFFFFFFu); }},
      {"info header size too small", [](auto& b) { le::put32(b.data() + 14, 12); }},
      {"bit count 3", [](auto& b) { le::put16(b.data() + 28, 3); }},
      {"bit count 0", [](auto& b) { le::put16(b.data() + 28, 0); }},
      {"bit count 8 on 4-bit data", [](auto& b) { le::put16(b.data() + 28, 8); }},
      {"bit count 32 on 4-bit data", [](auto& b) { le::put16(b.data() + 28, 32); }},
      {"planes 2", [](auto& b) { le::put16(b.data() + 26, 2); }},
      {"compressed", [](auto& b) { le::put32(b.data() + 30, 2); }},
      {"width 0", [](auto& b) { le::put32(b.data() + 18, 0); }},
      {"width negative", [](auto& b) { le::put32(b.data() + 18, static_cast<uint32_t>(-25)); }},
      {"width larger than the data", [](auto& b) { le::put32(b.data() + 18, 26000); }},
      {"height 0", [](auto& b) { le::put32(b.data() + 22, 0); }},
      {"height larger than the data", [](auto& b) { le::put32(b.data() + 22, 26); }},
      {"height most negative", [](auto& b) { le::put32(b.data() + 22, 0x80000000u); }},
      {"colours used too many", [](auto& b) { le::put32(b.data() + 46, 300); }},
      {"image size past the end", [](auto& b) { le::put32(b.data() + 34, 100000); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    // Tried with four pairs and with none, so that the refusal does not depend on colours being
    // mapped.
    EXPECT_TRUE(bitmapFromBytes(bad, 4, nullptr).isNull()) << c.what;
    EXPECT_TRUE(bitmapFromBytes(bad, 0, nullptr).isNull()) << c.what;
  }
  // Through the resource table as well.
  static std::vector<uint8_t> truncated(good.begin(), good.begin() + 200);
  // Static, because the entry holds a pointer into the vector and both must outlast the
  // registration. The 200 bytes hold the headers and the table but only 82 of the 400 pixel bytes.
  static const EmbeddedResource table[] = {
      {9202u, "damaged.bmp", "BITMAP", truncated.data(), truncated.size()}};
  registerResources(table, 1);
  EXPECT_TRUE(loadBitmap(9202, 4, nullptr).isNull());
}

TEST(LoadBitmapTest, DrawBitmapCopiesTheWholeBitmapAtThePlace) {
  test::ensureApp();
  QPixmap bitmap(3, 2);
  bitmap.fill(Qt::red);
  QImage target(8, 8, QImage::Format_RGB32);
  target.fill(Qt::white);
  {
    // The block ends the painter before the target's pixels are read.
    QPainter p(&target);
    DrawBitmap(&p, bitmap, 4, 5);
    DrawBitmap(&p, QPixmap(), 0, 0);  // none draws nothing
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // A 3 by 2 bitmap at (4, 5) covers x 4 to 6 and y 5 to 6; the pixels around it must stay
      // white.
      const bool inside = x >= 4 && x < 7 && y >= 5 && y < 7;
      EXPECT_EQ(target.pixel(x, y), inside ? qRgb(255, 0, 0) : qRgb(255, 255, 255)) << x << "," << y;
    }
  }
}

TEST(TwirlerBitmapTest, ShowsTheLoadedFrames) {
  test::ensureApp();
  QWidget host;
  host.resize(100, 100);
  uint32_t now = 0;
  // The clock is a variable captured by reference, so the test moves time forward itself and does
  // not wait.
  Twirler t(&host, 10, 10, 500, 333, [&] { return now; });
  for (int i = 0; i < 8; ++i) {
    ASSERT_FALSE(t.frameBitmap(i).isNull()) << i;
    EXPECT_EQ(t.frameBitmap(i).toImage(), loadBitmap(202 + static_cast<uint32_t>(i), 4, nullptr).toImage());
  }
  t.start();
  // One past the first delay of 500, so this poll brings up frame 0.
  now = 501;
  ASSERT_TRUE(t.poll());
  QWidget* view = host.findChild<QWidget*>(QStringLiteral("twirler"));
  ASSERT_NE(view, nullptr);
  // Both sides are converted to RGB32 because QImage treats pictures of different formats as
  // unequal.
  const auto shown = [&] { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  EXPECT_EQ(shown(), t.frameBitmap(0).toImage().convertToFormat(QImage::Format_RGB32));
  // One past the interval of 333, which makes the next frame due.
  now += 334;
  ASSERT_TRUE(t.poll());
  EXPECT_EQ(shown(), t.frameBitmap(1).toImage().convertToFormat(QImage::Format_RGB32));
  // Guards the comparison above: if the frames looked alike, a spinner that stood still would
  // pass.
  EXPECT_NE(shown(), t.frameBitmap(0).toImage().convertToFormat(QImage::Format_RGB32));
}

}  // namespace
}  // namespace vr
