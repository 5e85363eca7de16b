// Texts start-up records about a program file: its release date (the file's
// last-write date in the locale's short form) and its version number from
// its version block ("15.1.5.661").
#pragma once

#include <string>

namespace vr {

// FALSE when the file cannot be opened (text left alone).
bool getReleaseDate(const std::string& programPath, std::string* text);
// FALSE when the file has no version block (text left alone).
bool getVersion(const std::string& programPath, std::string* text);

}  // namespace vr
