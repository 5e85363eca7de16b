// Arbitrary bytes as the file description and record schema a data file
// stores, and as a stored condition expression: parsed alone (every parse
// must round-trip), then put into a data file and taken through the gate as
// the program does: the definition-only open, reading the description and
// schema back, the open through the stored description, a rebuild from the
// description read back, and an add. Every outcome must be a result, never
// a crash or a hang.
//
// Input: u16 length, description bytes, u16 length, schema bytes, then the
// condition text of index 1 (the rest); a length beyond the input takes
// what is left.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gate/ctengine.h"
#include "engine/gate/ctschema.h"
#include "engine/store/ctstore.h"
#include "platform/vrle.h"

using namespace vr::engine;

namespace {

constexpr uint32_t kResDesc = 0xFFFF0001u;
constexpr uint32_t kResSchema = 0xFFFF0002u;
constexpr uint32_t kResCond = 0xFFFF0003u;

void removeFiles(const std::string& base) {
  for (const char* ext : {".dat", ".idx", ".idx-lock", ".dat.vjl", ".idx.vjl"}) ::unlink((base + ext).c_str());
}

// In memory where the machine has it: every run makes, syncs and removes a
// file pair. The folder's name lives in a plain array, which outlasts the
// exit handler that removes the folder.
char g_dir[64] = "/tmp";

void removeScratch() {
  removeFiles(std::string(g_dir) + "/f");
  ::rmdir(g_dir);
}

std::string scratchDir() {
  static bool made = [] {
    char shm[] = "/dev/shm/enginedesc_fuzz_XXXXXX";
    char tmp[] = "/tmp/enginedesc_fuzz_XXXXXX";
    const char* dir = mkdtemp(shm);
    if (dir == nullptr) dir = mkdtemp(tmp);
    if (dir == nullptr) return false;
    std::snprintf(g_dir, sizeof g_dir, "%s", dir);
    std::atexit(removeScratch);
    return true;
  }();
  (void)made;
  return g_dir;
}

std::string take(const uint8_t*& p, size_t& left) {
  if (left < 2) {
    std::string all(reinterpret_cast<const char*>(p), left);
    p += left;
    left = 0;
    return all;
  }
  size_t n = vr::le::get16(p);
  p += 2;
  left -= 2;
  if (n > left) n = left;
  std::string out(reinterpret_cast<const char*>(p), n);
  p += n;
  left -= n;
  return out;
}

int32_t call(Instance& inst, int32_t fn, std::initializer_list<int32_t> ints, std::initializer_list<void*> ptrs) {
  CtArgs a{};
  int n = 0;
  for (int32_t v : ints) a.i[n++] = v;
  n = 0;
  for (void* v : ptrs) a.p[n++] = v;
  return inst.call(fn, &a);
}

// The parsers alone: what parses must serialise to bytes that parse to the
// same thing.
void parsers(const std::string& desc, const std::string& schema, const std::string& rest) {
  FileDesc d;
  if (FileDesc::parse(desc, d)) {
    std::string again = d.serialize();
    FileDesc d2;
    if (!FileDesc::parse(again, d2) || d2.serialize() != again) __builtin_trap();
    std::vector<uint8_t> rec(d.recLen, 0);
    std::memcpy(rec.data(), rest.data(), std::min<size_t>(rest.size(), rec.size()));
    for (const IndexDesc& x : d.indexes) {
      KeyLayout k;
      k.duplicates = x.dup;
      k.suffixLen = x.dup ? (d.large ? 8 : 4) : 0;
      k.keyLen = x.keyLen;
      k.segs = x.segs;
      if (!k.valid()) __builtin_trap();  // parse checks every layout
      bool ok = false;
      std::string key = storedKey(k, rec.data(), rec.size(), rec.size(), 1234, &ok);
      if (key.size() != static_cast<size_t>(k.partLen() + k.suffixLen)) __builtin_trap();
    }
  }
  auto s = Schema::parse(reinterpret_cast<const uint8_t*>(schema.data()), schema.size());
  if (s) {
    std::vector<uint8_t> again = s->serialize();
    auto s2 = Schema::parse(again.data(), again.size());
    if (!s2 || s2->serialize() != again) __builtin_trap();
  }
}

void throughTheGate(const std::string& desc, const std::string& schema, const std::string& cond) {
  const std::string base = scratchDir() + "/f";
  removeFiles(base);
  FileDesc parsed;
  uint32_t recLen = 64;
  bool variable = false;
  if (FileDesc::parse(desc, parsed)) {
    recLen = parsed.recLen;
    variable = (parsed.dataMode & 4) != 0;
  }
  if (recLen > 4096) return;  // keeps each run short; the parse itself ran above
  {
    vr::store::DataFileShape shape;
    shape.recordLength = recLen;
    shape.variableLength = variable;
    vr::store::DataFile df;
    if (vr::store::DataFile::create(base + ".dat", shape) != vr::store::Result::Ok) return;
    if (df.open(base + ".dat", vr::store::kExclusive) != vr::store::Result::Ok) return;
    df.addResource(kResDesc, 1, "", desc);
    if (!schema.empty()) df.addResource(kResSchema, 1, "", schema);
    if (!cond.empty()) df.addResource(kResCond, 1, "", cond);
    df.close();
  }
  Instance inst("fuzz");
  if (call(inst, vr::engine::FN_INIT, {10, 200, 0, 0, 0}, {}) != 0) __builtin_trap();
  std::string name = base;
  std::string withExt = base + ".dat";

  // The definition-only open and what it reads back.
  std::vector<uint8_t> ifilBuf;
  if (call(inst, vr::engine::FN_LOW_OPEN, {50, vr::engine::MODE_DEF_ONLY | vr::engine::MODE_READ_ONLY},
           {withExt.data()}) == 0) {
    int32_t need = call(inst, vr::engine::FN_GET_DESC, {50, 0}, {nullptr});
    if (need > 0) {
      ifilBuf.assign(static_cast<size_t>(need), 0);
      if (call(inst, vr::engine::FN_GET_DESC, {50, need}, {ifilBuf.data()}) != need) __builtin_trap();
      const auto* f = reinterpret_cast<const CtIfil*>(ifilBuf.data());
      const char* lo = reinterpret_cast<const char*>(ifilBuf.data());
      const char* hi = lo + ifilBuf.size();
      if (f->pfilnam < lo || f->pfilnam >= hi) __builtin_trap();
      if (f->dnumidx > 0 && (reinterpret_cast<const char*>(f->ix) < lo || reinterpret_cast<const char*>(f->ix + f->dnumidx) > hi))
        __builtin_trap();
    }
    int32_t schemaNeed =
        call(inst, vr::engine::FN_GET_SCHEMA, {50, 0, vr::engine::SCHEMA_READ_MODE}, {nullptr});
    if (schemaNeed > 0) {
      std::vector<uint8_t> buf(static_cast<size_t>(schemaNeed));
      call(inst, vr::engine::FN_GET_SCHEMA, {50, schemaNeed, vr::engine::SCHEMA_READ_MODE}, {buf.data()});
    }
    std::vector<char> text(64);
    call(inst, vr::engine::FN_GET_CONDITION, {51, 64}, {text.data()});
    call(inst, vr::engine::FN_LOW_CLOSE, {50, 0}, {});
  }

  std::vector<uint8_t> rec(recLen + 32, 0);
  auto openAndUse = [&] {
    int32_t datno = call(inst, vr::engine::FN_OPEN_STORED, {vr::engine::FILE_NO_ANY, 0}, {name.data()});
    if (datno < 0) return;
    call(inst, variable ? vr::engine::FN_ADD_VAR : vr::engine::FN_ADD,
         {datno, static_cast<int32_t>(rec.size())}, {rec.data()});
    std::vector<char> text(64);
    call(inst, vr::engine::FN_GET_CONDITION, {datno + 2, 64}, {text.data()});
    call(inst, vr::engine::FN_FORM_KEY, {datno + 1, 0}, {rec.data(), std::vector<uint8_t>(512).data()});
    if (call(inst, vr::engine::FN_CLOSE_PAIR, {datno}, {}) != 0) __builtin_trap();
  };
  openAndUse();

  // A rebuild from the description read back, then the open again.
  if (!ifilBuf.empty()) {
    auto* f = reinterpret_cast<CtIfil*>(ifilBuf.data());
    f->pfilnam = name.data();
    f->tfilno = -99;
    call(inst, vr::engine::FN_REBUILD, {}, {f, nullptr});
    openAndUse();
  }
  call(inst, vr::engine::FN_CLOSE_ENGINE, {}, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  size_t left = size;
  std::string desc = take(p, left);
  std::string schema = take(p, left);
  std::string cond(reinterpret_cast<const char*>(p), left);
  parsers(desc, schema, cond);
  throughTheGate(desc, schema, cond);
  return 0;
}
