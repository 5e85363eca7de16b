// A spelling engine on Hunspell with the system's American English
// dictionary. Temporary word lists hold the words added to them; a word in
// any open list is spelt right. Automatic changes are never made.
#pragma once

#include <memory>
#include <string>

#include "ui/controls/ctlcore/vrspell.h"

namespace vr {

// An engine over the dictionary pair "<base>.aff" and "<base>.dic"; null
// when they cannot be read.
std::unique_ptr<SpellEngine> makeHunspellEngine(const std::string& dictionaryBase);

// Loads the engine with the system dictionary ("/usr/share/hunspell/en_US",
// or $VRX_HUNSPELL_DICT) and installs it as the process-wide engine; true
// when one is installed. unloadSpellEngine removes and frees it.
bool loadSpellEngine();
void unloadSpellEngine();

}  // namespace vr
