// Font profiles: one line of "VRX.INI" holding size (tenths of a point),
// bold, underline, italic, red, green, blue and face name, read into a
// PickFontObject, turned into a LOGFONT-like record and into a QFont. The
// dialog font profile is section "VIRUD Options", key "DialogFont".
//
// Qt has no character sets, so a font is made once: it is matched when the
// face Qt really uses equals the profile's face (ignoring case); otherwise it
// is Qt's substitute for that face, as a font made for the last character
// set would be.
#pragma once

#include <QFont>
#include <cstdint>
#include <memory>
#include <string>

namespace vr {

// The font request as the platform's LOGFONT holds it.
struct LogFont {
  int32_t height = 0;  // negative: character height in pixels
  int32_t width = 0;
  int32_t escapement = 0;
  int32_t orientation = 0;
  int32_t weight = 0;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 0;
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;
  char faceName[32] = {0};
};

// What a font is made for: its vertical resolution and whether it maps
// pixels one to one (MM_TEXT).
struct FontDevice {
  int logPixelsY = 96;
  bool mmText = true;
};

constexpr uint32_t kFontFixedPitch = 0x4000;
constexpr uint8_t kFixedPitchByte = 1;

class PickFontObject {
 public:
  // With both section and key empty: the dialog font profile.
  PickFontObject(const std::string& section = "", const std::string& key = "", uint32_t pickFlags = 0,
                 uint32_t fontFlags = 0);
  PickFontObject(const PickFontObject& other) { *this = other; }
  PickFontObject& operator=(const PickFontObject& other);

  void SetToDefault();
  // TRUE when the INI value parsed into all eight fields; the fields before
  // a fault are taken all the same.
  bool ReadProfile();
  // The profile line of the current values.
  std::string profileLine() const;
  // Parses a profile line into the fields (the rules of ReadProfile).
  bool parseLine(const char* text);
  // Without a device: the display.
  void ToLogFont(const FontDevice* device, LogFont* out) const;
  std::unique_ptr<QFont> CreateFont(const FontDevice* device = nullptr) const;
  // charSet is carried in the record only; height -1 keeps the profile's.
  std::unique_ptr<QFont> CreateFont_charSet(const FontDevice* device, int charSet, bool* matched,
                                            int height) const;

  uint32_t pickFlags = 0;
  uint32_t fontFlags = 0;
  std::string section;
  std::string key;
  int size = 100;
  int bold = 0;
  int underline = 0;
  int italic = 0;
  uint32_t color = 0;
  char faceName[32] = {0};
  uint32_t reserved = 0;
};

// The display's vertical resolution (96 without a screen).
int displayLogPixelsY();
// The font a LOGFONT-like record asks for.
QFont fontFromLogFont(const LogFont& lf);

// The dialog font of the user's profile, with its average character width
// and height, each × 115 / 100.
std::unique_ptr<QFont> CreateDialogFont(int* aveWidth, int* height);
// The dialog font (or a copy of `profile`) with the given attributes; red
// only colours the working profile.
std::unique_ptr<QFont> CreateAttributedDialogFont(int bold, int italic, int underline, int ignored, int red,
                                                  const PickFontObject* profile = nullptr);

}  // namespace vr
