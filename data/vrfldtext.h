// Field classes for fixed-length texts (Alpha and the code and identifier
// texts derived from it) and variable-length texts (Memo, EMail,
// FeeCostDesc). See data/vrfldobj.h for the common interface.
//
// Alpha, bound: the field's bytes hold the text, NUL-terminated and
// zero-filled (at most length - 1 characters); with definition flag 0x40000
// the bytes are scrambled by the record's field scrambler. Unbound: the
// object's own string. RelPty keeps a 32-bit cross-reference sequence
// number in the field's last 4 bytes and its text before them.
//
// Memo: the value is the embedded MemoObj (data/vrmemo.h). A bound
// "Time Span" field (type 26) also fills "First_Date", "Last_Date",
// "First_Time", "Last_Time" and "Duration" of its record when set; a layout
// without them is left alone. FeeCostDesc keeps a text of one blank, which
// stands for no text.
#pragma once

#include <cstdint>
#include <string>

#include "data/vrfldobj.h"
#include "data/vrmemo.h"

namespace vr {

class Alpha : public BaseFldObj {
 public:
  explicit Alpha(FldDefObj* def);
  const char* cvtToStr() override;
  void setFromStr(const char* text) override;
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  int isBlank() override;
  void clear() override;

 protected:
  // Alpha's own checks: length, required, list of valid values.
  int alphaChecks(const char* text, int length);
  bool scrambled() const;
  // Bound: writes at most maxChars characters and zero-fills up to limit.
  void putText(const char* text, int maxChars, int limit, bool trim);
  virtual BaseFldObj* newSame() { return new Alpha(def_); }

  std::string own_;
};

// Subclasses: Alpha's storage with character rules and lookup checks.
class RelPty : public Alpha {
 public:
  explicit RelPty(FldDefObj* def) : Alpha(def) {}
  void setFromStr(const char* text) override;
  int validate(const char* text) override;
  int32_t xrefSeqNo() const;
  void xrefSeqNo(int32_t seqNo);

 protected:
  BaseFldObj* newSame() override { return new RelPty(def_); }
};
class CalRef : public Alpha {
 public:
  explicit CalRef(FldDefObj* def) : Alpha(def) {}
  int validate(const char* text) override;

 protected:
  BaseFldObj* newSame() override { return new CalRef(def_); }
};
class TaskCode : public Alpha {
 public:
  explicit TaskCode(FldDefObj* def) : Alpha(def) {}
  int validate(const char* text) override;

 protected:
  BaseFldObj* newSame() override { return new TaskCode(def_); }
};
class SysLU : public Alpha {
 public:
  explicit SysLU(FldDefObj* def) : Alpha(def) {}
  int validate(const char* text) override;

 protected:
  BaseFldObj* newSame() override { return new SysLU(def_); }
};
class User : public Alpha {
 public:
  explicit User(FldDefObj* def) : Alpha(def) {}
  int validate(const char* text) override;

 protected:
  BaseFldObj* newSame() override { return new User(def_); }
};
class AopID : public Alpha {
 public:
  explicit AopID(FldDefObj* def) : Alpha(def) {}
  int validate(const char* text) override;

 protected:
  BaseFldObj* newSame() override { return new AopID(def_); }
};
class Location : public Alpha {
 public:
  explicit Location(FldDefObj* def) : Alpha(def) {}
  int validate(const char* text) override;

 protected:
  BaseFldObj* newSame() override { return new Location(def_); }
};
class MacroId : public Alpha {
 public:
  explicit MacroId(FldDefObj* def) : Alpha(def) {}
  int validate(const char* text) override;

 protected:
  BaseFldObj* newSame() override { return new MacroId(def_); }
};
class Phone : public Alpha {
 public:
  explicit Phone(FldDefObj* def) : Alpha(def) {}

 protected:
  BaseFldObj* newSame() override { return new Phone(def_); }
};

class Memo : public BaseFldObj, public MemoObj {
 public:
  explicit Memo(FldDefObj* def);
  using MemoObj::operator=;
  void bindToRecord(FldRecord* rec) override;
  const char* cvtToStr() override;
  void setFromStr(const char* text) override;
  using MemoObj::setFromStr;
  BaseFldObj* clone() override;
  int validate(const char* text) override;
  int isBlank() override;
  void clear() override;
  MemoObj* getMemoObj() { return this; }

 private:
  void setTimeSpanFields(const char* text);
};

class EMail : public Memo {
 public:
  explicit EMail(FldDefObj* def) : Memo(def) {}
  BaseFldObj* clone() override;
};

class FeeCostDesc : public Memo {
 public:
  explicit FeeCostDesc(FldDefObj* def) : Memo(def) {}
  // Keeps a text of exactly one blank as it is.
  void setFromStr(const char* text, int trim) override;
  using Memo::setFromStr;
  const char* cvtToStr() override;  // one blank shows as ""
  int isBlank() override;           // no text or one blank
};

}  // namespace vr
