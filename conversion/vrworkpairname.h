// The names the database engine makes beside a pair of files: what the
// clean-up of a conversion's work pair removes, and nothing else. Kept apart
// from the conversion engine (no dependencies) so that the engine's own
// tests can hold it to the names the engine really makes.
#pragma once

#include <string>

namespace vr {

// True when leaf (a name in a folder, any case) is one of the files a
// step's work pair of base name base ("axfee_15") consists of: the pair
// itself and the files the engine makes beside it (its journals and commit
// records, the index's lock file and its claim, a rebuild's work index and
// run files). The clean-up of a work pair removes exactly these names;
// anything else beginning so is the firm's.
bool isWorkPairName(const std::string& leaf, const std::string& base);

}  // namespace vr
