// HTML text to plain text, for the conflict index of the HTML text fields.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

inline constexpr uint32_t kHtmlBodyOnly = 0x1;

// A text that holds "<html" (any case) loses its tags; "br", "p", "li",
// headings and "div" become line ends; entities are decoded (the named
// ones of the table and numeric ones, to Windows-1252); whitespace runs
// collapse to one space and trailing spaces go. Any other text comes back
// as it is. Leading CR and LF are dropped either way. With kHtmlBodyOnly
// only the body is read.
std::string htmlToText(const char* text, uint32_t flags);

}  // namespace vr
