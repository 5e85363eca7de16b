/*
 * Loads an engine library at run time and gives the tests short helpers that reach it through its
 * single call gate. The entry points are looked up by name, so the tests do not link against the
 * engine. Each test gets its own engine instance, on which gate() then works; createSample()
 * builds a sample file pair there, and add(), find() and count() operate on the file numbers it
 * yields. Keys travel in program form until find() transforms them.
 */
#include "engine/enginefixture.h"

#include <dlfcn.h>

namespace vr::test {

std::string EngineLib::dir() { return VR_ENGINE_LIB_DIR; }

EngineLib::EngineLib(const std::string& fileName) {
  // RTLD_LOCAL keeps the symbols of one engine library from resolving those of another loaded
  // beside it.
  handle_ = ::dlopen((dir() + "/" + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return;
  auto sym = [this](const char* n) { return ::dlsym(handle_, n); };
  ctree = reinterpret_cast<CtreeFn>(sym("ctree"));
  initGV = reinterpret_cast<InitCtreeGVFn>(sym("InitCtreeGV"));
  freeGV = reinterpret_cast<FreeCtreeGVFn>(sym("FreeCtreeGV"));
  setGV = reinterpret_cast<SetCtreeGVFn>(sym("SetCtreeGV"));
  getGV = reinterpret_cast<GetCtreeGVFn>(sym("GetCtreeGV"));
  vtclose = reinterpret_cast<VtcloseFn>(sym("_vtclose"));
  if (!vtclose) vtclose = reinterpret_cast<VtcloseFn>(sym("vtclose"));
  tfrmkey = reinterpret_cast<TfrmkeyFn>(sym("TFRMKEY"));
  getHigh = reinterpret_cast<CtGetHghFn>(sym("ctGETHGH"));
  setHigh = reinterpret_cast<CtSetHghFn>(sym("ctSETHGH"));
  compileVers = reinterpret_cast<GetCtCompileVersFn>(sym("getCtCompileVers"));
}

EngineLib::~EngineLib() {
  if (handle_) ::dlclose(handle_);
}

// The descriptors hold pointers into this object (name, segs, idx), so it must outlive every call
// that is given ifil.
SampleDesc::SampleDesc(const std::string& path, bool variable) : name(path) {
  segs[0] = {2, 4, 3};
  segs[1] = {10, 13, 2};
  segs[2] = {23, 4, 8};
  segs[3] = {29, 4, 8};
  segs[4] = {33, 8, 9 | 0x10};
  idx[0] = {4, 0, 0, 0, 0, 1, &segs[0], nullptr, nullptr, nullptr, nullptr};
  idx[1] = {13, 0, 0, 0, 0, 1, &segs[1], nullptr, nullptr, nullptr, nullptr};
  // An index that allows duplicates needs 4 bytes beyond its segment for the position suffix: 4 +
  // 4 = 8 here, 8 + 4 = 12 for the last index.
  idx[2] = {8, 0, 1, 0, 0, 1, &segs[2], nullptr, nullptr, nullptr, nullptr};
  idx[3] = {8, 0, 1, 0, 0, 1, &segs[3], nullptr, nullptr, nullptr, nullptr};
  idx[4] = {12, 0, 1, 0, 0, 1, &segs[4], nullptr, nullptr, nullptr, nullptr};
  ifil.pfilnam = name.data();
  ifil.dfilno = -1;
  ifil.dreclen = kRecLen;
  ifil.dxtdsiz = 16384;
  ifil.dfilmod = static_cast<int16_t>(engine::MODE_TRAN_LOG | (variable ? engine::MODE_VAR_LEN : 0));
  ifil.dnumidx = 5;
  ifil.ixtdsiz = 8192;
  ifil.ifilmod = static_cast<int16_t>(engine::MODE_TRAN_LOG | engine::MODE_INDEX_TRAN);
  ifil.ix = idx;
  // Field order and widths must match the segment offsets above: 2 + 4 + 4 = 10 is where NAME
  // starts, and 10 + 13 = 23 is where AMOUNT starts.
  schema = {{"_DELETE_FLAG", nullptr, 0x29, 2}, {"_SEQUENCE_NO", nullptr, 0x3b, 4},
            {"_VRX_INTERNAL", nullptr, 0x3b, 4}, {"NAME", nullptr, 0x90, 13},
            {"AMOUNT", nullptr, 0x33, 4},        {"TYPE", nullptr, 0x90, 2},
            {"DUE", nullptr, 0x4b, 4},           {"BALANCE", nullptr, 0x67, 8}};
  if (variable) schema.push_back({"NOTES", nullptr, 0x92, 1024});
}

GateTest::GateTest(const char* lib) : lib_(lib) {}

void GateTest::SetUp() {
  ASSERT_TRUE(lib_.loaded()) << ::dlerror();
  ASSERT_TRUE(lib_.ctree && lib_.initGV && lib_.freeGV && lib_.setGV && lib_.getGV && lib_.vtclose &&
              lib_.tfrmkey && lib_.getHigh && lib_.setHigh && lib_.compileVers);
  inst_ = lib_.initGV("single");
  ASSERT_NE(inst_, nullptr);
  // The gate takes no instance argument, so the instance has to be set before the first call.
  ASSERT_EQ(lib_.setGV(inst_), 0);
  ASSERT_EQ(gate(engine::FN_INIT, {180, 1019, 64, 180, 33}), 0);
}

void GateTest::TearDown() {
  // GoogleTest runs TearDown even after a failed SetUp, so there may be no instance to close.
  if (inst_) {
    gate(engine::FN_CLOSE_ENGINE);
    lib_.freeGV(inst_);
  }
}

int32_t GateTest::gate(int fn, std::initializer_list<int32_t> ints, std::initializer_list<void*> ptrs) {
  CtArgs a{};
  int n = 0;
  for (int32_t v : ints) a.i[n++] = v;
  // Integers and pointers fill separate slots, each from 0; slots not given stay zero or null.
  n = 0;
  for (void* p : ptrs) a.p[n++] = p;
  return lib_.ctree(fn, &a);
}

int GateTest::createSample(const std::string& base, bool variable) {
  SampleDesc d(dir_.file(base), variable);
  if (gate(engine::FN_CREATE_PAIR, {}, {&d.ifil, nullptr}) != 0) return -1;
  int datno = d.ifil.tfilno;
  EXPECT_EQ(gate(engine::FN_PUT_SCHEMA, {datno, static_cast<int32_t>(d.schema.size())}, {d.schema.data()}),
            0);
  char cond[] = "strcmp(Type, \"E\") == 0";
  // The condition names a field, so the schema goes in first. datno + 4 is the fourth index, as
  // index numbers start at datno + 1.
  EXPECT_EQ(gate(engine::FN_PUT_CONDITION, {datno + 4}, {cond}), 0);
  EXPECT_EQ(gate(engine::FN_SET_HEADER, {datno, 3, engine::ITEM_CREATED}), 0);
  EXPECT_EQ(gate(engine::FN_SET_HEADER, {datno, engine::MARK_FULL_LOG, engine::ITEM_SET_MARKS}), 0);
  EXPECT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  EXPECT_EQ(gate(engine::FN_STORE_DESC, {}, {&d.ifil, nullptr}), 0);
  std::string name = dir_.file(base);
  // The caller must use the number returned by this open, not the one from creation, which was
  // closed above.
  return gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, d.ifil.dfilmod | 1}, {name.data()});
}

int32_t GateTest::add(int datno, const SampleRec& r, bool variable) {
  std::vector<uint8_t> b = r.bytes();
  if (variable) return gate(engine::FN_ADD_VAR, {datno, static_cast<int32_t>(b.size())}, {b.data()});
  return gate(engine::FN_ADD, {datno}, {b.data()});
}

int32_t GateTest::find(int keyno, int mode, std::vector<uint8_t> key, SampleRec* out) {
  // The key is a by-value copy, so padding and transforming it in place leaves the caller's key
  // alone.
  key.resize(200, 0);
  EXPECT_NE(lib_.tfrmkey(static_cast<int16_t>(keyno), key.data()), nullptr);
  SampleRec tmp;
  SampleRec* target = out ? out : &tmp;
  // Modes 0 to 4 select =, >=, <=, > and <, as consecutive function numbers.
  return gate(engine::FN_EQUAL + mode, {keyno}, {key.data(), target->b});
}

std::vector<uint8_t> GateTest::nameKey(const char* t) const {
  std::vector<uint8_t> k(13, 0);
  // Copying at most 12 characters leaves the 13th byte as a NUL.
  std::strncpy(reinterpret_cast<char*>(k.data()), t, 12);
  return k;
}

std::vector<uint8_t> GateTest::intKey(int32_t v) const {
  std::vector<uint8_t> k(4);
  // Bytes stay in native order; the transform in find() turns 3 into 80 00 00 03 for the sequence
  // index.
  std::memcpy(k.data(), &v, 4);
  return k;
}

int32_t GateTest::count(int keyno) {
  return gate(engine::FN_COUNT_KEYS, {keyno});
}

}  // namespace vr::test
