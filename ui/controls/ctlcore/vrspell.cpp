/*
 * Holds four process-wide values behind plain get and set functions, each in its own atomic, so
 * threads can read and replace them without a lock.
 */
#include "ui/controls/ctlcore/vrspell.h"

#include <atomic>

namespace vr {

SpellEngine::~SpellEngine() = default;

namespace {
// Replacing a pointer deletes nothing; the installer must keep the object alive while it is used.
std::atomic<SpellEngine*> gEngine{nullptr};
std::atomic<const TextMacroTable*> gMacros{nullptr};
std::atomic<bool> gAutoExpand{false};
std::atomic<bool> gSpellAsYouType{false};
}  // namespace

SpellEngine* spellEngine() { return gEngine.load(); }
void setSpellEngine(SpellEngine* engine) { gEngine.store(engine); }
const TextMacroTable* textMacroTable() { return gMacros.load(); }
void setTextMacroTable(const TextMacroTable* table) { gMacros.store(table); }
bool autoExpandSetting() { return gAutoExpand.load(); }
void setAutoExpandSetting(bool on) { gAutoExpand.store(on); }
bool spellAsYouTypeSetting() { return gSpellAsYouType.load(); }
void setSpellAsYouTypeSetting(bool on) { gSpellAsYouType.store(on); }

}  // namespace vr
