/*
 * Turns typed name lists into the "|" token form and back. parseAndValidateEditStr does the
 * scanning; validateEditString and toTokenString run it and keep just its verdict or its tokens.
 * Each name is gathered in the object's own buffer through copyCh, so one object cannot parse two
 * texts at the same time.
 */
#include "core/vrcatlist.h"

#include <cstring>

#include "core/vrstring.h"
#include "core/vrtrace.h"

namespace vr {

bool RPCatnameParser::isNameChar(char ch) const {
  VR_TRACE("RPCatnameParser::isNameChar");
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
}

bool RPCatnameParser::isSeparator(char ch) const {
  VR_TRACE("RPCatnameParser::isSeparator");
  return ch == ';' || ch == '|';
}

bool RPCatnameParser::isBlankChar(char ch) const {
  VR_TRACE("RPCatnameParser::isBlankChar");
  return ch == 9 || ch == 10 || ch == 32;
}

std::string RPCatnameParser::getItemName(bool plural) const {
  VR_TRACE("RPCatnameParser::getItemName");
  return plural ? "Related Party Categories" : "Related Party Category";
}

void RPCatnameParser::copyCh(char ch) {
  VR_TRACE("RPCatnameParser::copyCh");
  // Characters past the 254th are dropped silently; the 254 kept still exceed the default limit of
  // 20, so the parser reports such a name as too long.
  if (nameLen_ < 254) {
    name_[nameLen_++] = ch;
    name_[nameLen_] = '\0';
  }
}

std::string RPCatnameParser::toEditString(const std::string& tokens) {
  VR_TRACE("RPCatnameParser::toEditString");
  VRString list(tokens);
  // Sorting splits the list at "|", so it has to come before the replacement.
  list.alphaSortTokens('|', false, false);
  list.findReplace("|", "; ", true);
  return list;
}

bool RPCatnameParser::parseAndValidateEditStr(const char* text, std::string& tokens, std::string& message) {
  VR_TRACE("RPCatnameParser::parseAndValidateEditStr");
  VRString list;
  message.clear();
  int count = 0;
  size_t n = text != nullptr ? std::strlen(text) : 0;
  size_t i = 0;
  for (;;) {
    while (i < n && (isBlankChar(text[i]) || isSeparator(text[i]))) ++i;
    if (i >= n) break;
    nameLen_ = 0;
    name_[0] = '\0';
    bool invalid = false;
    while (i < n) {
      char c = text[i];
      if (isNameChar(c)) {
        copyCh(c);
        ++i;
        continue;
      }
      if (isSeparator(c)) break;
      if (isBlankChar(c)) {
        size_t j = i;
        while (j < n && isBlankChar(text[j])) ++j;
        // A run of blanks becomes one space when a name character follows; blanks before a
        // separator or the end are dropped, so "A  B ;" gives "A B".
        if (j < n && isNameChar(text[j])) {
          copyCh(' ');
          i = j;
          continue;
        }
        i = j;
        if (j >= n || isSeparator(text[j])) break;
      }
      // An invalid character: drop this item up to the next separator.
      if (message.empty())
        message = fmt("%s ??? %s", std::string(text, i).c_str(), text + i);
      while (i < n && !isSeparator(text[i])) ++i;
      invalid = true;
      break;
    }
    if (invalid) continue;
    if (nameLen_ > getMaxLength()) {
      message = fmt("The %s \"%s\" exceeds the maximum length of %d.", getItemName(false).c_str(), name_,
                    getMaxLength());
      break;
    }
    ++count;
    // Going over the limit sets the message, which makes the result false, but does not end the
    // scan.
    if (count > getMaxCount())
      message = fmt("Only %d %s may be entered.", getMaxCount(), getItemName(true).c_str());
    list.addToken('|', std::string(name_, static_cast<size_t>(nameLen_)));
  }
  tokens = list;
  return message.empty();
}

bool RPCatnameParser::validateEditString(const char* text, std::string& message) {
  VR_TRACE("RPCatnameParser::validateEditString");
  std::string tokens;
  return parseAndValidateEditStr(text, tokens, message);
}

std::string RPCatnameParser::toTokenString(const char* text) {
  VR_TRACE("RPCatnameParser::toTokenString");
  std::string tokens, message;
  parseAndValidateEditStr(text, tokens, message);
  return tokens;
}

}  // namespace vr
