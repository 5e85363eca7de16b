// Loads an engine library by name as the program's start-up does (dlopen
// beside the program, exports by name) and drives its call gate. The sample
// file "client" has a fixed 41-byte record:
//   0 delete flag (2), 2 sequence number (4), 6 internal (4), 10 NAME text 13,
//   23 AMOUNT long, 27 TYPE text 2, 29 DUE date, 33 BALANCE double;
// variable-length variant: a NOTES memo after the fixed part.
// Indexes (key numbers datno + 1 + n):
//   0 sequence number (serial), unique
//   1 NAME (upper-case text), unique
//   2 AMOUNT (signed), duplicates
//   3 DUE (signed), duplicates, only records with TYPE "E"
//   4 BALANCE (floating point, descending), duplicates
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/gate/ctgate.h"
#include "support/tempdir.h"

namespace vr::test {

class EngineLib {
 public:
  explicit EngineLib(const std::string& fileName);
  ~EngineLib();
  EngineLib(const EngineLib&) = delete;
  EngineLib& operator=(const EngineLib&) = delete;

  static std::string dir();
  bool loaded() const { return handle_ != nullptr; }

  CtreeFn ctree = nullptr;
  InitCtreeGVFn initGV = nullptr;
  FreeCtreeGVFn freeGV = nullptr;
  SetCtreeGVFn setGV = nullptr;
  GetCtreeGVFn getGV = nullptr;
  VtcloseFn vtclose = nullptr;
  TfrmkeyFn tfrmkey = nullptr;
  CtGetHghFn getHigh = nullptr;
  CtSetHghFn setHigh = nullptr;
  GetCtCompileVersFn compileVers = nullptr;

 private:
  void* handle_ = nullptr;
};

constexpr int kRecLen = 41;

struct SampleRec {
  uint8_t b[kRecLen] = {};
  std::string var;  // variable part (memo texts with their NULs)
  // At most 12 characters; the 13th byte stays the terminating NUL.
  SampleRec& name(const char* t) {
    std::memset(b + 10, 0, 13);
    std::memcpy(b + 10, t, std::min<size_t>(std::strlen(t), 12));
    return *this;
  }
  SampleRec& amount(int32_t v) { std::memcpy(b + 23, &v, 4); return *this; }
  SampleRec& type(const char* t) { b[27] = static_cast<uint8_t>(t[0]); b[28] = 0; return *this; }
  SampleRec& due(int32_t v) { std::memcpy(b + 29, &v, 4); return *this; }
  SampleRec& balance(double v) { std::memcpy(b + 33, &v, 8); return *this; }
  SampleRec& notes(const std::string& t) { var = t; var.push_back('\0'); return *this; }
  int32_t seq() const { int32_t v; std::memcpy(&v, b + 2, 4); return v; }
  int32_t amountOf() const { int32_t v; std::memcpy(&v, b + 23, 4); return v; }
  std::string nameOf() const { return std::string(reinterpret_cast<const char*>(b + 10)); }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> v(kRecLen + var.size());
    std::memcpy(v.data(), b, kRecLen);
    if (!var.empty()) std::memcpy(v.data() + kRecLen, var.data(), var.size());
    return v;
  }
};

// Description of the sample file (owns the arrays the structures point at).
struct SampleDesc {
  explicit SampleDesc(const std::string& path, bool variable = false);
  CtSeg segs[7] = {};
  CtIdx idx[5] = {};
  CtIfil ifil = {};
  std::string name;
  std::vector<CtDodaEntry> schema;
};

class GateTest : public ::testing::Test {
 protected:
  explicit GateTest(const char* lib = "libct827Sng.so");
  void SetUp() override;
  void TearDown() override;

  int32_t gate(int fn, std::initializer_list<int32_t> ints = {}, std::initializer_list<void*> ptrs = {});
  int16_t uerr() const { return lib_.getGV() ? lib_.getGV()->uerr_cod : -1; }
  int16_t isam() const { return lib_.getGV() ? lib_.getGV()->isam_err : -1; }

  // Creates the sample file pair as the program does (create, schema,
  // condition, header item, close, store description) and opens it through
  // the stored description. Returns the data file number.
  int createSample(const std::string& base, bool variable = false);
  int32_t add(int datno, const SampleRec& r, bool variable = false);
  // Searches key number keyno with a program-form key (transformed here).
  int32_t find(int keyno, int mode, std::vector<uint8_t> key, SampleRec* out);
  std::vector<uint8_t> nameKey(const char* t) const;
  std::vector<uint8_t> intKey(int32_t v) const;
  int32_t count(int keyno);

  TempDir dir_;
  EngineLib lib_;
  CtGlobals* inst_ = nullptr;
};

}  // namespace vr::test
