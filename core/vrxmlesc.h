// The one escaping of text for the program's XML documents (the error log,
// the emergency record, trace steps), for element text and double- or
// single-quoted attributes alike. Header only and free of the rest of the
// runtime, so the trace stack can use it on its own; allocation-free per
// byte, so the signal handler's record builder can use xmlEscapeOf.
#pragma once

#include <string>
#include <string_view>

namespace vr {

// What byte c becomes: an entity for the markup characters & < > " ', "?"
// for a byte that cannot appear in the document (C0 controls other than
// tab, CR and LF; the five bytes Windows-1252 leaves undefined), or null
// when the byte stands for itself.
constexpr const char* xmlEscapeOf(unsigned char c) noexcept {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D: return "?";
    default: return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') ? "?" : nullptr;
  }
}

// Appends the escaped text to out.
inline void appendXmlEscaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    if (const char* with = xmlEscapeOf(static_cast<unsigned char>(ch))) out += with;
    else out += ch;
  }
}

// The escaped text.
inline std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  appendXmlEscaped(out, text);
  return out;
}

}  // namespace vr
