// The card-processing layouts: the merchant settings layout (defined only)
// and the card authorisation file "axccauth", whose records the client
// deletion voids (STATUS 'X'). The file checks its stored layout version
// against "15, 1, 1, 0470" when it opens. MerchantIdObject holds and checks
// a merchant number: one to nine digits right-aligned in nine characters.
//
// The merchant layout's service password field is a layout field only:
// nothing in this system reads, logs or shows it.
//
// Main thread only.
#pragma once

#include <string>

#include "data/vrctfile.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

inline constexpr const char* kCCAuthFileName = "axccauth";
inline constexpr const char* kCCAuthVersion = "15, 1, 1, 0470";

class MerchantIdObject {
 public:
  explicit MerchantIdObject(const char* text = nullptr) { setMerchantId(text); }
  // Trimmed, blank-filled at the front to nine characters; empty unless
  // valid. Null: empty.
  void setMerchantId(const char* text);
  void setToEmpty() { id_.clear(); }
  // Exactly nine characters: blanks, then at least one digit, nothing else.
  bool isValid() const;
  const std::string& text() const { return id_; }

 private:
  std::string id_;
};

class MerchantFileDefObj : public FileDefObj {
 public:
  MerchantFileDefObj() { setDescription("Merchant"); }
  void addFieldsIndexes() override;
};
MerchantFileDefObj& merchantFileDef();

class CCAuthFileDefObj : public FileDefObj {
 public:
  CCAuthFileDefObj();
  void addFieldsIndexes() override;
};
CCAuthFileDefObj& ccAuthFileDef();

class CCAuthRecObj : public CtRecObj {
 public:
  explicit CCAuthRecObj(FileDefObj* def) : CtRecObj(def) {}
  // STATUS 'A'.
  void initializeRecord() override;
  // STATUS A/D/X (7), AMOUNT -999999.99..9999999.99 (5), MERCHANT_ID a
  // valid merchant number (4).
  int validateFld(const char* name, const char* value, std::string* message, int* result,
                  BaseFldObj* fld) override;
};

// The location of a version mismatch (1-5), 0 when the stored version
// passes against the required one.
int ccAuthVersionMismatch(const std::string& stored, const std::string& required = kCCAuthVersion);

class CCAuthFileObj : public CtFileObj {
 public:
  // Opens "axccauth"; a quiet open that failed returns at once. Unless
  // noVrxFileVerCheck is set, the stored version is checked: a mismatch
  // of an empty file with emptyResult given sets it to 1 and makes no
  // record; otherwise it is error 1190 "File Version: (<stored>)".
  CCAuthFileObj(int openFlags, int* emptyResult = nullptr);
  ~CCAuthFileObj() override;
  CCAuthFileObj(const CCAuthFileObj&) = delete;
  CCAuthFileObj& operator=(const CCAuthFileObj&) = delete;

  // The version text of the file's stored definition ("" when none).
  std::string storedVersion();
  bool opened() const { return opened_; }

 private:
  bool opened_ = false;
};

}  // namespace vr
