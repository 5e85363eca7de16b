// Shared fixtures of the field-class tests: a record buffer with named
// fields and a reversible scrambler, and a lookup file with scripted keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "billing/axsettings.h"
#include "data/vrfldnum.h"
#include "data/vrfldobj.h"
#include "data/vrfldtext.h"
#include "ledgers/glformats.h"

namespace vr::test {

// Holds field objects by raw pointer and never deletes them, so a test must keep each one alive
// for as long as the record may look it up. The byte buffer starts zeroed, which lets tests
// compare stored bytes exactly.
class TestRecord : public FldRecord {
 public:
  explicit TestRecord(size_t size = 256) : bytes(size, '\0') {}
  char* getRecBuffer() override { return bytes.data(); }
  BaseFldObj* fldPtr(const char* name) override {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : it->second;
  }
  // Stops reading text at its first NUL but still scrambles zeros up to n, so a short text is not
  // read past its end and the padding is scrambled too. Both directions share work, so a result
  // lasts only until the next call of either.
  const char* asciiToEncrypt(const char* text, int n) override {
    work.assign(size_t(n) + 1, '\0');
    bool ended = false;
    for (int i = 0; i < n; ++i) {
      char c = ended ? '\0' : text[i];
      if (c == '\0') ended = true;
      work[size_t(i)] = static_cast<char>(c ^ key(i));
    }
    return work.data();
  }
  const char* encryptToAscii(const char* in, int n) override {
    work.assign(size_t(n) + 1, '\0');
    for (int i = 0; i < n; ++i) work[size_t(i)] = static_cast<char>(in[i] ^ key(i));
    return work.data();
  }
  // The key depends on position alone: 0x5A at 0, 0x61 at 1. Applying the same XOR twice restores
  // the byte.
  static char key(int i) { return static_cast<char>(0x5A + 7 * i); }

  // Adds a field object bound to this record under name.
  void add(const std::string& name, BaseFldObj* f) {
    fields[name] = f;
    f->bindToRecord(this);
  }

  std::vector<char> bytes;
  std::map<std::string, BaseFldObj*> fields;
  std::vector<char> work;
};

class TestLookupFile : public FldLookupFile {
 public:
  // Logs a key even when it is not found; a miss leaves current as it was.
  int searchMain(const char* key) override {
    searches.push_back(key);
    auto it = records.find(key);
    if (it == records.end()) return 0;
    current = it->second;
    return 1;
  }
  const FileDefObj* getLookupFileDef() const override { return def; }
  FldRecord* getLookupRecord() override { return current; }

  std::map<std::string, FldRecord*> records;
  FldRecord* current = nullptr;
  const FileDefObj* def = nullptr;
  std::vector<std::string> searches;
};

inline FldDefObj makeDef(int32_t type, int32_t length = 0, int32_t offset = 10) {
  FldDefObj d;
  d.type = type;
  d.length = length;
  d.setConstFldAttribs();
  // A given length fills a width that setConstFldAttribs left at 0, and also wins for Alpha, Phone
  // and variable-length types. Elsewhere the type's own non-zero width stays.
  if (length != 0 && d.length == 0) d.length = length;
  if (length != 0 && (type == FT_ALPHA || type == FT_PHONE || isVariableLengthType(type))) d.length = length;
  d.offset = offset;
  d.name = "F" + std::to_string(type);
  return d;
}

inline std::string hex(const char* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    // Without the unsigned cast, a negative char would widen to eight digits and be cut to three
    // by the buffer.
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(p[i]));
    s += b;
  }
  return s;
}

}  // namespace vr::test
