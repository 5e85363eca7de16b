// The plain rules of the rich-text field: VRX text (8-bit text with CR LF
// line ends in which the bytes 0x01, 0x02, 0x03 and 0x05 toggle bold,
// italic, underline and red) to RTF and back, the clean-up of text read
// back from the field, the check of pasted bytes, the text-macro typing
// state and the decisions of spelling as you type. No Qt: the rich-text
// edit (vrrichtext.h) and tests use these directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vr {

// The attribute bytes of VRX text.
enum : char { kVrxBold = 0x01, kVrxItalic = 0x02, kVrxUnderline = 0x03, kVrxRed = 0x05 };
// Bits of the allowed-attributes mask of a rich-text field.
enum : uint32_t { kAllowBold = 1, kAllowUnderline = 2, kAllowItalic = 4, kAllowRed = 8, kAllowAll = 15 };

// The longest RTF header the field writes (it keeps it in 160 bytes).
inline constexpr size_t kRtfHeaderMax = 159;
// The longest control word or parameter the RTF reader keeps.
inline constexpr size_t kRtfTokenMax = 80;
// The deepest group nesting the RTF reader follows (levels 0 to 19).
inline constexpr int kRtfMaxLevels = 20;

// The font face and size of the field when "RichTextEditFont" is unset or
// unreadable.
inline constexpr const char* kRtfDefaultFace = "MS Sans Serif";
inline constexpr int kRtfDefaultHalfPoints = 17;

// Reads a "RichTextEditFont" value ("face,half-points", as "%[^,],%d").
// False when either part is missing.
bool parseRichTextEditFont(const char* value, std::string* face, int* halfPoints);

// The document header for a face and the window text colour: colour 0 of its
// table is that colour, colour 1 red. A face that would make the header
// longer than kRtfHeaderMax is cut to fit; "\", "{" and "}" in it are escaped.
std::string rtfHeader(std::string_view face, int red, int green, int blue);
// The default character format "\plain\f0\fs<half-points>" and CR LF.
std::string rtfDefaultFormat(int halfPoints);
// The document trailer.
inline constexpr const char* kRtfTrailer = "\\par }";

// VRX text as an RTF document: header, default format, the text with its
// toggles as control words, "\par }" at the end.
std::string VRXToRTF(std::string_view vrx, std::string_view header, std::string_view defaultFormat);

// RTF (up to its end or a NUL) as VRX text. Reads RTF as the field writes
// it (a colour table whose first entry is the automatic colour); text inside
// destination groups is dropped. Nesting deeper than kRtfMaxLevels is
// followed as the deepest level, a "}" without its "{" is ignored, and
// control words and parameters are cut to kRtfTokenMax characters.
std::string RTFToVRX(std::string_view rtf);

// One token of the RTF reader.
struct RtfToken {
  enum Kind { End, Text, GroupOpen, GroupClose, Symbol, Word } kind = End;
  unsigned char ch = 0;  // Text and Symbol
  std::string word;      // Word: at most kRtfTokenMax letters
  std::string param;     // Word: "" or "-"/digit then digits, at most kRtfTokenMax
};
// Splits RTF into tokens; stops at the end of the view or at a NUL.
class RtfTokenizer {
 public:
  explicit RtfTokenizer(std::string_view rtf) : rtf_(rtf) {}
  RtfToken next();

 private:
  int peek() const { return pos_ < rtf_.size() ? static_cast<unsigned char>(rtf_[pos_]) : 0; }
  std::string_view rtf_;
  size_t pos_ = 0;
};
// The 33 destination keywords whose groups hold no document text.
bool isRtfDestinationKeyword(std::string_view word);

// The clean-up of text read back from the field: trailing CR, LF and
// spaces go (attribute bytes among them stay), then each pair of one
// attribute byte that encloses no text is removed.
std::string cleanUpVrxText(std::string vrx);

// The byte check after a paste: true when every byte may stand in the field
// (32 to 126, CR, LF, the four attribute bytes; any byte when extended
// characters are allowed). cleaned receives the text without the others.
bool checkPastedBytes(std::string_view vrx, bool extendedAllowed, std::string* cleaned);

// Removes the attribute bytes the mask forbids (0x01 needs kAllowBold, 0x02
// kAllowItalic, 0x03 kAllowUnderline, 0x05 kAllowRed).
std::string stripDisallowedAttributes(std::string_view vrx, uint32_t allowedMask);
// True when the text holds any of 0x01, 0x02, 0x03, 0x05.
bool macroHasAttributes(std::string_view text);
// The text without the bytes 0x01 to 0x05.
std::string stripMacroAttributes(std::string_view text);
// An expansion as it replaces a typed name: when the name begins with a
// capital letter and the plain expansion with a lower-case one, that first
// lower-case letter becomes a capital.
std::string caseMacroExpansion(std::string_view typedName, std::string expansion);

// The macro name being typed in a field.
class MacroTyping {
 public:
  static constexpr int kCapacity = 10;
  // What one typed character asks for.
  struct Step {
    bool lookup = false;  // a delimiter ended a name that should be looked up
    std::string name;     // the typed name (lookup only)
    int typedLength = 0;  // characters to select back from the caret (lookup only)
  };
  // A typed character; autoExpand is the process-wide setting, ctrlHeld
  // whether Ctrl is down (it inverts the setting).
  Step onChar(int ch, bool autoExpand, bool ctrlHeld);
  void reset() { typed_ = 0; }
  int typedLength() const { return typed_; }
  std::string name() const { return std::string(name_, size_t(typed_ < kCapacity ? typed_ : kCapacity)); }

 private:
  char name_[kCapacity + 1] = {};
  int typed_ = 0;
};

// Characters that end a word for spelling as you type.
bool isSpellCheckChar(int ch);
// What the field does with the result of the engine's word check.
enum class SpellAction { Error, Mark, AutoReplace, Clear };
SpellAction spellActionFor(int checkResult, bool autoCorrectEnabled);
// The text of a word to check: the range as read, or nothing when the word
// is empty, is longer than 80 characters, or had trailing blanks.
std::optional<std::string> spellWordToCheck(std::string_view word);
// The suggestion answer: the words of the engine's buffer (NUL-terminated
// words ending with an empty one) joined with "|"; an empty first word
// followed by more data gives three "No Suggestions".
std::string joinSuggestions(const char* buffer, size_t size);

}  // namespace vr
