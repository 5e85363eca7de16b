// What the rich-text field needs of a spelling engine, and the process-wide
// objects a host supplies to the field: the engine, the text-macro table,
// the auto-expand and spell-as-you-type settings. Nothing in this program
// sets them; hosts and tests do.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vr {

// The language of American English word lists.
inline constexpr int16_t kSpellLanguageAmerican = 24941;
// Bits of the result of a word check.
enum : int16_t {
  kSpellMisspelled = 1, kSpellAutoChange = 2, kSpellConditional = 4, kSpellCapitalisation = 8,
  kSpellMixedCase = 16, kSpellMisspelledToo = 32
};

// A spelling engine. Every operation answers a signed 16-bit result; a
// negative one is an error.
class SpellEngine {
 public:
  virtual ~SpellEngine();
  // The engine's current working handle.
  virtual int16_t currentHandle() = 0;
  // Opens a temporary word list for a language; its id, or a negative error.
  virtual int16_t openTempWordList(int16_t handle, const std::string& fileName, int16_t language) = 0;
  virtual int16_t closeWordList(int16_t handle, int16_t list) = 0;
  // Adds a word to an open temporary word list.
  virtual int16_t addWord(int16_t handle, int16_t list, const std::string& word) = 0;
  // Checks a word (Windows-1252); the result bits above, the replacement of
  // an automatic change in replacement (size bytes with its NUL).
  virtual int16_t checkWord(int16_t handle, const std::string& word, char* replacement, int size) = 0;
  // Non-zero when automatic changes are to be applied.
  virtual int16_t autoCorrectEnabled() = 0;
  virtual int16_t suggestionDepth() = 0;
  // Suggestions for a word as NUL-terminated words in buffer (size bytes),
  // the list ending with an empty word; at most count of them.
  virtual int16_t suggest(int16_t handle, const std::string& word, int16_t depth, char* buffer,
                          int size, int16_t* scores, int16_t count) = 0;
};

// The process-wide engine: null while none is loaded. The caller keeps
// ownership of an engine it installs.
SpellEngine* spellEngine();
void setSpellEngine(SpellEngine* engine);

// The text-macro table: lower-case names of at most 10 characters to their
// expansions (VRX text); null while none is set.
using TextMacroTable = std::map<std::string, std::string>;
const TextMacroTable* textMacroTable();
void setTextMacroTable(const TextMacroTable* table);

// The process-wide auto-expand setting (off at start).
bool autoExpandSetting();
void setAutoExpandSetting(bool on);
// The process-wide spell-as-you-type setting (off at start).
bool spellAsYouTypeSetting();
void setSpellAsYouTypeSetting(bool on);

}  // namespace vr
