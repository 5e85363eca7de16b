// RPCatnameParser: converts a list of related-party category names between
// the form a user types ("Expert; Opposing Counsel": names separated by ";"
// or "|", blanks around them ignored, runs of blanks inside a name read as
// one) and the form stored in the record field (a token list with the
// delimiter "|", each name at most once, compared case-insensitively). It
// checks every name's characters (0-9, A-Z, a-z, "_"), its length (at most
// getMaxLength()) and the number of names (at most getMaxCount()), and words
// the message that the record validation shows.
#pragma once

#include <string>

namespace vr {

class RPCatnameParser {
 public:
  RPCatnameParser() = default;
  virtual ~RPCatnameParser() = default;

  virtual bool isNameChar(char ch) const;
  virtual bool isSeparator(char ch) const;
  virtual bool isBlankChar(char ch) const;
  // Token form -> edit form: the names sorted case-insensitively, joined by "; ".
  virtual std::string toEditString(const std::string& tokens);
  // Edit form -> token form. True when the text is valid; tokens gets every
  // name accepted so far, message the problem (empty when valid).
  virtual bool parseAndValidateEditStr(const char* text, std::string& tokens, std::string& message);
  virtual bool validateEditString(const char* text, std::string& message);
  // The token form, whatever the problems.
  virtual std::string toTokenString(const char* text);
  virtual int getMaxLength() const { return 20; }
  virtual int getMaxCount() const { return 8; }
  virtual std::string getItemName(bool plural) const;

  // Appends ch to the current name while it holds fewer than 254 characters.
  void copyCh(char ch);

 private:
  char name_[256] = {};
  int nameLen_ = 0;
};

}  // namespace vr
