// Font profiles: the profile line's parsing, the LOGFONT record and the
// fonts made from it.
#include "ui/controls/vrpickfont.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <cstring>
#include <string>

#include "core/vrenv.h"
#include "support/tempini.h"
#include "uitestutil.h"

namespace vr {
namespace {

// Follows a font profile from a comma-separated line in VRX.INI through PickFontObject's fields to
// a LogFont record and to Qt fonts. profileLine() turns the fields back into text, so one string
// comparison checks size, attributes and face together. Tests that touch the ini file hold a
// TempIni while they write, read and create fonts. The dialog font helpers take no profile object,
// so their key must be written before they are called.
TEST(PickFontObject, DefaultsOfTheTwoKindsOfProfile) {
  PickFontObject dialog;
  EXPECT_EQ(dialog.section, "VIRUD Options");
  EXPECT_EQ(dialog.key, "DialogFont");
  EXPECT_EQ(dialog.pickFlags, 0x101u);
  EXPECT_EQ(dialog.profileLine(), "80,0,0,0,0,0,0,MS Sans Serif");
  PickFontObject own("Sec", "Key", 7, kFontFixedPitch);
  EXPECT_EQ(own.profileLine(), "100,0,0,0,0,0,0,Arial");
  own.size = 120;
  own.reserved = 9;
  own.SetToDefault();
  EXPECT_EQ(own.size, 100);
  EXPECT_EQ(own.reserved, 0u);
  EXPECT_EQ(own.fontFlags, kFontFixedPitch);  // flags stay
  PickFontObject copy;
  copy = own;
  EXPECT_EQ(copy.section, "Sec");
  EXPECT_EQ(copy.profileLine(), own.profileLine());
}

TEST(PickFontObject, ProfileLines) {
  struct Case {
    const char* stored;  // nullptr: no key
    bool ok;
    const char* line;  // the fields afterwards
  };
  const std::string face40(40, 'F');
  const std::string face31(31, 'F');
  // Case holds bare char pointers, so the long lines live in named strings that outlast the table;
  // c_str() of a temporary would dangle.
  const std::string line40 = "90,0,0,0,1,2,3," + face40;
  const std::string want40 = "90,0,0,0,1,2,3," + face31;
  // A bad line is not rolled back to the defaults: fields read before the fault keep their values,
  // later ones become 0 and the face is emptied. So 110,1,x keeps 110 and 1, while garbage fails
  // at the first field and leaves the size at its default 80. In the 300 row the last part becomes
  // 300 - 256 = 44.
  const Case cases[] = {
      {nullptr, true, "80,0,0,0,0,0,0,MS Sans Serif"},
      {"100,1,0,0,0,0,0,Arial", true, "100,1,0,0,0,0,0,Arial"},
      {"120,0,1,1,255,128,300,Courier New", true, "120,0,1,1,255,128,44,Courier New"},  // parts cut to 8 bits
      {"110,1,x,1,9,9,9,Times", false, "110,1,0,0,0,0,0,"},  // stops at the third field
      {"95,0,0,0,0,0,0", false, "95,0,0,0,0,0,0,"},          // no face
      {"garbage", false, "80,0,0,0,0,0,0,"},
      {"100,0,0,0,0,0,0,Face,With,Commas", true, "100,0,0,0,0,0,0,Face"},
      {line40.c_str(), true, want40.c_str()},  // a long face is cut to 31 characters
  };
  for (const Case& c : cases) {
    test::TempIni ini;
    if (c.stored) {
      ASSERT_EQ(vrWriteProfile("VIRUD Options", "DialogFont", c.stored, "VRX.INI"), 1);
    }
    PickFontObject p;
    p.reserved = 0x55555555;
    EXPECT_EQ(p.ReadProfile(), c.ok) << (c.stored ? c.stored : "(none)");
    EXPECT_EQ(p.profileLine(), c.line) << (c.stored ? c.stored : "(none)");
    EXPECT_LE(std::strlen(p.faceName), 31u);
    EXPECT_EQ(p.reserved, 0x55555555u);  // nothing written past the face
  }
}

TEST(PickFontObject, LogFontHeights) {
  PickFontObject p;
  LogFont lf;
  const FontDevice screen96{96, true};
  p.ToLogFont(&screen96, &lf);
  // Sizes are tenths of a point, 720 to the inch: 80 × 96 / 720 = 10.67, rounded to 11. A negative
  // LOGFONT height means character height, not cell height.
  EXPECT_EQ(lf.height, -11);  // 8 points at 96 dpi
  EXPECT_EQ(lf.weight, 400);
  EXPECT_STREQ(lf.faceName, "MS Sans Serif");
  p.size = 100;
  p.bold = 1;
  p.italic = 1;
  const FontDevice printer{600, true};
  p.ToLogFont(&printer, &lf);
  EXPECT_EQ(lf.height, -83);  // 600 × 100 / 720, rounded
  EXPECT_EQ(lf.weight, 700);
  EXPECT_EQ(lf.italic, 1);
  const FontDevice mapped{96, false};
  p.ToLogFont(&mapped, &lf);
  // With the device's second field false the dpi drops out: 100 × 100 / 72 = 138.9, cut to 138
  // instead of rounded.
  EXPECT_EQ(lf.height, -138);  // 100 × 100 / 72
}

TEST(PickFontObject, FontsFallBackToQtsSubstitute) {
  test::ensureApp();
  test::TempIni ini;
  // The default face is not on Linux: the stored line keeps it, the font is
  // Qt's substitute at the profile's size.
  PickFontObject p;
  ASSERT_TRUE(p.ReadProfile());
  bool matched = true;
  auto font = p.CreateFont_charSet(nullptr, 0, &matched, -1);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->pixelSize(), 11 * displayLogPixelsY() / 96);
  const QString used = QFontInfo(*font).family();
  // Holds whether or not the machine has the face, because matched is compared with the family Qt
  // really resolved.
  EXPECT_EQ(matched, used.compare("MS Sans Serif", Qt::CaseInsensitive) == 0);
  EXPECT_EQ(p.profileLine(), "80,0,0,0,0,0,0,MS Sans Serif");
  // A face that is there matches.
  PickFontObject q("S", "K");
  std::strcpy(q.faceName, used.toLatin1().constData());
  // The last argument, 20, sets the pixel size itself, where -1 above left it to the profile.
  auto qf = q.CreateFont_charSet(nullptr, 1, &matched, 20);
  EXPECT_TRUE(matched);
  EXPECT_EQ(qf->pixelSize(), 20);

  ASSERT_EQ(vrWriteProfile("VIRUD Options", "DialogFont", "100,1,0,0,0,0,0,Arial", "VRX.INI"), 1);
  int w = 0, h = 0;
  auto dialog = CreateDialogFont(&w, &h);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->bold());
  const QFontMetrics fm(*dialog);
  // Both measures are 115 percent of the font's, and the added 50 rounds to nearest: a width of 5
  // gives 575 + 50 = 625, hence 6.
  EXPECT_EQ(w, (fm.averageCharWidth() * 115 + 50) / 100);
  EXPECT_EQ(h, (fm.height() * 115 + 50) / 100);

  // The stored line is bold by now, so a font that is not bold shows that the arguments win over
  // the profile.
  auto attributed = CreateAttributedDialogFont(0, 1, 1, 0, 1);
  EXPECT_FALSE(attributed->bold());
  EXPECT_TRUE(attributed->italic());
  EXPECT_TRUE(attributed->underline());
  PickFontObject fixed("S", "K", 0, kFontFixedPitch);
  EXPECT_TRUE(fixed.CreateFont()->fixedPitch());
}

}  // namespace
}  // namespace vr
