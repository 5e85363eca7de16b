// A definition against the real single-user engine, loaded as the program
// loads it: the engine creates the file pair from the definition's engine
// description and schema, keeps the stored definition as resource 65540/1,
// and forms keys exactly as the key builder lays them out.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/vrappstate.h"
#include "core/vrdate.h"
#include "core/vrerr.h"
#include "data/vrbuildkey.h"
#include "data/vrdefres.h"
#include "data/vrfiledef.h"
#include "engine/gate/ctgate.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr {
namespace {

using Bytes = std::vector<uint8_t>;

// The engine library and the exports the test calls.
class Engine {
 public:
  // On failure the handle and all function pointers stay null, and the fixture's SetUp checks them
  // before the first call. RTLD_LOCAL keeps the engine's symbols out of general lookup, so they
  // are reached through dlsym alone.
  Engine() {
    handle_ = ::dlopen((std::string(VR_ENGINE_LIB_DIR) + "/libct827Sng.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    ctree = reinterpret_cast<CtreeFn>(::dlsym(handle_, "ctree"));
    initGV = reinterpret_cast<InitCtreeGVFn>(::dlsym(handle_, "InitCtreeGV"));
    freeGV = reinterpret_cast<FreeCtreeGVFn>(::dlsym(handle_, "FreeCtreeGV"));
    setGV = reinterpret_cast<SetCtreeGVFn>(::dlsym(handle_, "SetCtreeGV"));
    getGV = reinterpret_cast<GetCtreeGVFn>(::dlsym(handle_, "GetCtreeGV"));
    tfrmkey = reinterpret_cast<TfrmkeyFn>(::dlsym(handle_, "TFRMKEY"));
  }
  // The function pointers are unusable once the library is unloaded, so the engine must be shut
  // down before this runs.
  ~Engine() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  // Packs the numbers into a.i and the pointers into a.p, each from index 0, and calls the
  // engine's single entry point. Slots not given stay zero or null. The lists must fit the arrays
  // of CtArgs. What a zero result means depends on the function: success for many calls, failure
  // for reading a resource.
  int32_t gate(int fn, std::initializer_list<int32_t> ints = {}, std::initializer_list<void*> ptrs = {}) const {
    CtArgs a{};
    int n = 0;
    for (int32_t v : ints) a.i[n++] = v;
    n = 0;
    for (void* p : ptrs) a.p[n++] = p;
    return ctree(fn, &a);
  }
  // Gives -1 when no engine instance is current, so a message can still be formed after a failed
  // start.
  int16_t isam() const { return getGV() != nullptr ? getGV()->isam_err : -1; }

  void* handle_ = nullptr;
  CtreeFn ctree = nullptr;
  InitCtreeGVFn initGV = nullptr;
  FreeCtreeGVFn freeGV = nullptr;
  SetCtreeGVFn setGV = nullptr;
  GetCtreeGVFn getGV = nullptr;
  TfrmkeyFn tfrmkey = nullptr;
};

// The definition resource of an open data file, through the call gate.
class GateResFile : public DefResourceFile {
 public:
  // Keeps a reference to the engine, which must therefore outlive this object.
  GateResFile(const Engine& e, int datno, std::string name) : e_(e), datno_(datno), name_(std::move(name)) {}

  // Reads in two steps because the size is not known beforehand: first a 12-byte head that yields
  // the length, then the whole resource. Returns 0 or the engine's error code; data is changed
  // only on success.
  int readDefResource(Bytes& data) override {
    // Type in bytes 0 to 3, number in 4 to 7, and room for the length in 8 to 11. The first two
    // are filled in to select the resource.
    uint8_t head[12] = {};
    std::memcpy(head, &kDefResType, 4);
    std::memcpy(head + 4, &kDefResNumber, 4);
    if (e_.gate(engine::FN_READ_RES, {datno_, 0, 0, 0, 12, engine::RES_HEAD_ONLY | engine::RES_BY_TYPE},
                {head}) == 0)
      return e_.isam();
    uint32_t whole = 0;
    std::memcpy(&whole, head + 8, 4);
    Bytes rec(whole, 0);
    // The second read selects by type and number again, so both must be at the front of the new
    // buffer before the call.
    std::memcpy(rec.data(), head, 8);
    if (e_.gate(engine::FN_READ_RES, {datno_, 0, 0, 0, static_cast<int32_t>(whole), engine::RES_BY_TYPE},
                {rec.data()}) == 0)
      return e_.isam();
    data.assign(rec.begin() + 9, rec.end());  // type, number, empty name and its NUL
    return 0;
  }
  // Replaces the stored definition, or adds it if there is none yet, inside one transaction, so
  // that a failure leaves the old state in place.
  bool writeDefResource(const Bytes& data) override {
    // Eight bytes for type and number and one for the empty name. That ninth byte stays zero from
    // the fill and serves as the NUL which readDefResource skips.
    Bytes rec(9 + data.size(), 0);
    std::memcpy(rec.data(), &kDefResType, 4);
    std::memcpy(rec.data() + 4, &kDefResNumber, 4);
    std::memcpy(rec.data() + 9, data.data(), data.size());
    if (e_.gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}) <= 0) return false;
    int32_t rc = e_.gate(engine::FN_UPDATE_RES, {datno_, static_cast<int32_t>(rec.size())}, {rec.data()});
    // Only this code leads to an add; other errors fall through to the abort.
    if (rc == engine::CT_RNOT_UPD)
      rc = e_.gate(engine::FN_ADD_RES, {datno_, static_cast<int32_t>(rec.size())}, {rec.data()});
    if (rc != 0) {
      // Without the abort the transaction would stay open for the calls that follow.
      e_.gate(engine::FN_ABORT, {engine::TRAN_END});
      return false;
    }
    return e_.gate(engine::FN_COMMIT, {engine::TRAN_END}) == 0;
  }
  std::string defFileName() const override { return name_; }
  bool defQuiet() const override { return false; }
  void setDefStatus(int) override {}

 private:
  const Engine& e_;
  int datno_;
  std::string name_;
};

// A fee-like layout with every kind of segment the engine compares.
class FeeDef : public FileDefObj {
 public:
  FeeDef() {
    setDescription("Fee Transactions");
    setHdrFlag(HDR_EXTENDED, true);
  }
  // One field object is reused, so a value set for one field carries over to the next unless it is
  // overwritten. The memo comes last and is the only field given a length here. Segments go to the
  // index added most recently, so each addNewIndex must come directly before its own segments.
  void addFieldsIndexes() override {
    FldDefObj f;
    f.type = FT_CLIENT_ID;
    f.name = "Client_ID";
    addNewField(f, -1, 0);
    f.type = FT_DATE;
    f.name = "Fee_Date";
    addNewField(f, -1, 0);
    f.type = FT_MONEY;
    f.name = "Amount";
    addNewField(f, -1, 0);
    f.type = FT_SHORT;
    f.name = "Tkpr_No";
    addNewField(f, -1, 0);
    f.type = FT_MEMO;
    f.name = "Notes";
    f.length = 4000;
    addNewField(f, -1, 0);
    addNewIndex(1, "Client/Date");
    addNewIndexSegment("Client_ID", 0, 0);
    addNewIndexSegment("Fee_Date", 0, 0);
    addNewIndex(0, "Tkpr/Seq");
    addNewIndexSegment("Tkpr_No", 0, 0);
    addNewIndexSegment("Entry Order", 0, 0);
    // This index is passed as an object because it needs a flag and a condition text besides its
    // name.
    IndexDefObj cond;
    cond.flags = IDX_ALLOW_DUPS | IDX_CONDITIONAL;
    cond.name = "Billable";
    cond.condition = "Amount > 0";
    addNewIndex(cond);
    addNewIndexSegment("Amount", 0, 0);
  }
};

class DefsGateTest : public ::testing::Test {
 protected:
  // The order matters: the library and its exports first, then an instance, then making it
  // current, and only then the first gate call. A failed assertion ends the set-up and skips the
  // test body.
  void SetUp() override {
    appState().mainThreadId = std::this_thread::get_id();
    setDataFolderId("");
    ASSERT_NE(e_.handle_, nullptr) << ::dlerror();
    ASSERT_TRUE(e_.ctree && e_.initGV && e_.freeGV && e_.setGV && e_.getGV && e_.tfrmkey);
    inst_ = e_.initGV("single");
    ASSERT_NE(inst_, nullptr);
    ASSERT_EQ(e_.setGV(inst_), 0);
    ASSERT_EQ(e_.gate(engine::FN_INIT, {180, 1019, 64, 180, 33}), 0);
  }
  void TearDown() override {
    // TearDown runs even after a failed SetUp, when the engine's functions may be missing; a null
    // instance means there is nothing to shut down. The engine is closed before its global data is
    // freed.
    if (inst_ != nullptr) {
      e_.gate(engine::FN_CLOSE_ENGINE);
      e_.freeGV(inst_);
    }
  }

  // Creates the pair from the definition's description and schema, as the
  // file object does; returns the data file number.
  int create(FileDefObj& def, const std::string& path) {
    // The path goes into the engine description first, since the create call takes the file name
    // from there.
    def.utilUpdPfilnam(path.c_str());
    def.ifil().dfilmod = 0x4;  // variable-length records
    def.ifil().ifilmod = 0;
    if (e_.gate(engine::FN_CREATE_PAIR, {}, {&def.ifil(), nullptr}) != 0) return -1;
    // The data file number is read from the description after the create call has succeeded.
    const int datno = def.ifil().tfilno;
    int count = 0;
    std::vector<CtDodaEntry> doda = def.createDODA(&count);
    EXPECT_EQ(e_.gate(engine::FN_PUT_SCHEMA, {datno, count}, {doda.data()}), 0);
    // Indexes count from 1. A condition is attached to the index's own key number, not to the data
    // file number.
    for (int n = 1; n <= def.getIndexCount(); ++n) {
      const IndexDefObj* idx = def.getIndDef(n);
      if ((idx->flags & IDX_CONDITIONAL) == 0) continue;
      // The gate takes pointers to writable memory and idx is const, so a copy of the text is
      // passed.
      std::string text = idx->condition;
      EXPECT_EQ(e_.gate(engine::FN_PUT_CONDITION, {def.getCtKeyNo(n)}, {text.data()}), 0) << text;
    }
    return datno;
  }

  // TearDown runs before the members are destroyed, so the engine is closed before dir_ goes. e_
  // is declared first and thus destroyed last, which keeps the library loaded until then.
  Engine e_;
  CtGlobals* inst_ = nullptr;
  test::TempDir dir_;
  test::ScriptedUi ui_;
  test::TempRegistry registry_;
};

TEST_F(DefsGateTest, StoredDefinitionSurvivesCloseAndReopen) {
  FeeDef layout;
  // Fills in fields and indexes; create needs them for the engine description, the schema and the
  // conditions.
  layout.staticFileInit();
  ASSERT_TRUE(layout.hasEngineIndexes());
  const std::string path = dir_.file("vlfee");
  const int datno = create(layout, path);
  ASSERT_GT(datno, 0) << "isam " << e_.isam();
  {
    GateResFile file(e_, datno, path);
    // The new file holds no definition yet, so this call stores the layout and stamps it with the
    // version.
    ASSERT_TRUE(layout.fileInit(file));
    EXPECT_TRUE(layout.isStored());
    EXPECT_EQ(layout.getVersion(), kDefVersion);
  }
  ASSERT_EQ(e_.gate(engine::FN_CLOSE_PAIR, {datno}), 0);

  std::string name = path;
  // The engine picks a free file number here, so the one from before the close must not be used
  // again.
  const int again = e_.gate(engine::FN_OPEN_STORED,
                            {engine::FILE_NO_ANY, engine::MODE_VAR_LEN | engine::MODE_SHARED}, {name.data()});
  ASSERT_GT(again, 0) << "isam " << e_.isam();
  GateResFile file(e_, again, path);
  // A plain FileDefObj has no compiled layout of its own, so the fields and indexes checked below
  // can only come from the stored resource.
  FileDefObj opened;
  ASSERT_TRUE(opened.fileInit(file));
  EXPECT_TRUE(opened.isStored());
  EXPECT_EQ(opened.getVersion(), kDefVersion);
  EXPECT_EQ(opened.getDescription(), "Fee Transactions");
  EXPECT_EQ(opened.compareToNew(layout), 0);
  // On top of 48 bytes come the client 13, date 4, amount 8 and timekeeper 2, which gives 75. The
  // memo adds nothing to the fixed length.
  EXPECT_EQ(opened.getRecLen(), 48 + 13 + 4 + 8 + 2);
  EXPECT_EQ(opened.getIndDef(3)->condition, "Amount > 0");
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(DefsGateTest, FileWithoutAStoredDefinitionGetsTheCompiledLayout) {
  FeeDef layout;
  layout.staticFileInit();
  const int datno = create(layout, dir_.file("vlfee2"));
  ASSERT_GT(datno, 0);
  GateResFile file(e_, datno, "vlfee2");
  FeeDef fresh;  // empty until read
  // Unlike fileInit in the test above, this falls back without storing or stamping anything, as
  // the version and isStored checks show.
  ASSERT_TRUE(fresh.resFileInit(file));  // 408: falls back
  EXPECT_EQ(fresh.getFldCount(), 5);
  EXPECT_EQ(fresh.getVersion(), "");
  EXPECT_FALSE(fresh.isStored());
}

TEST_F(DefsGateTest, EngineFormedKeysEqualBuiltKeys) {
  FeeDef def;
  def.staticFileInit();
  const int datno = create(def, dir_.file("vlfee3"));
  ASSERT_GT(datno, 0);

  struct Row {
    const char* client;
    int32_t day;
    double amount;
    int16_t tkpr;
  };
  // The rows cover lower-case text, negative days and amounts, zero, and a timekeeper number too
  // large for one byte. Two amounts fail the condition of index 3, yet its key is formed for them
  // as well.
  const Row rows[] = {{"smith", 2455000, 12.5, 3}, {"JONES", -1, -4.0, 300}, {"ADAMS", 7, 0.0, -2}};
  for (const Row& r : rows) {
    Bytes rec(static_cast<size_t>(def.getRecLen()), 0);
    // At most 12 characters go into the 13-byte field, so the zero fill leaves a closing NUL.
    std::strncpy(reinterpret_cast<char*>(&rec[static_cast<size_t>(def.getFldOffset("Client_ID"))]), r.client, 12);
    std::memcpy(&rec[static_cast<size_t>(def.getFldOffset("Fee_Date"))], &r.day, 4);
    std::memcpy(&rec[static_cast<size_t>(def.getFldOffset("Amount"))], &r.amount, 8);
    std::memcpy(&rec[static_cast<size_t>(def.getFldOffset("Tkpr_No"))], &r.tkpr, 2);
    const std::string notes = "billable work";
    // The memo text follows the fixed part of the record and ends with a NUL.
    rec.insert(rec.end(), notes.begin(), notes.end());
    rec.push_back(0);
    ASSERT_EQ(e_.gate(engine::FN_ADD_VAR, {datno, static_cast<int32_t>(rec.size())}, {rec.data()}), 0)
        << r.client;
    // Index 1: the text in upper case (the engine's segment mode), then the date.
    std::string upper = r.client;
    // The inner cast matters: toupper is undefined for negative values, which a plain char can
    // hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int index = 1;
    BuildKeyObject bko;
    // The builder gets the address of index. Later in the loop index is changed and reset()
    // called, with no second setIndexStruct.
    bko.setIndexStruct(&def, &index);
    bko.reset();
    bko + upper.c_str() + r.day;
    Bytes formed(200, 0);
    const int32_t len1 = e_.gate(engine::FN_FORM_KEY, {def.getCtKeyNo(1), static_cast<int32_t>(rec.size())},
                                 {rec.data(), formed.data()});
    // 13 bytes of client and 4 of date.
    ASSERT_EQ(len1, 17) << r.client;
    EXPECT_EQ(Bytes(formed.begin(), formed.begin() + 17), Bytes(bko.key(), bko.key() + 17)) << r.client;

    // Index 3 (conditional): the amount as the double's own bytes.
    index = 3;
    bko.reset();
    bko + r.amount;
    Bytes formed3(200, 0);
    const int32_t len3 = e_.gate(engine::FN_FORM_KEY, {def.getCtKeyNo(3), static_cast<int32_t>(rec.size())},
                                 {rec.data(), formed3.data()});
    ASSERT_EQ(len3, 8);
    EXPECT_EQ(Bytes(formed3.begin(), formed3.begin() + 8), Bytes(bko.key(), bko.key() + 8));

    // A built key, transformed by the engine, finds the record.
    index = 1;
    bko.reset();
    bko + upper.c_str() + r.day;
    // The engine transforms the key in place, so it is given a copy and the builder's own key
    // stays as built.
    Bytes search(bko.key(), bko.key() + 200);
    ASSERT_NE(e_.tfrmkey(static_cast<int16_t>(def.getCtKeyNo(1)), search.data()), nullptr);
    // The 64 spare bytes leave room for the memo text, 14 bytes with its NUL.
    Bytes found(static_cast<size_t>(def.getRecLen()) + 64, 0);
    int32_t size = static_cast<int32_t>(found.size());
    EXPECT_EQ(e_.gate(engine::FN_EQUAL_VAR, {def.getCtKeyNo(1)}, {search.data(), found.data(), &size}), 0)
        << r.client;
    // The search used upper case, but the record comes back with the client as it was entered:
    // SMITH finds "smith".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&found[static_cast<size_t>(def.getFldOffset("Client_ID"))])),
              r.client);
  }

  // The program's comparison of engine-formed keys follows the index order:
  // the date segment compares as a signed number.
  Bytes recA(static_cast<size_t>(def.getRecLen()) + 1, 0), recB(recA.size(), 0);
  // The bytes of -1 are all FF, so comparing them as plain bytes would put -1 after 1. The
  // expected order holds only if compareKeys treats the segment as signed.
  const int32_t early = -1, late = 1;
  std::memcpy(&recA[static_cast<size_t>(def.getFldOffset("Fee_Date"))], &early, 4);
  std::memcpy(&recB[static_cast<size_t>(def.getFldOffset("Fee_Date"))], &late, 4);
  Bytes ka(200, 0), kb(200, 0);
  ASSERT_EQ(e_.gate(engine::FN_FORM_KEY, {def.getCtKeyNo(1), static_cast<int32_t>(recA.size())},
                    {recA.data(), ka.data()}),
            17);
  ASSERT_EQ(e_.gate(engine::FN_FORM_KEY, {def.getCtKeyNo(1), static_cast<int32_t>(recB.size())},
                    {recB.data(), kb.data()}),
            17);
  EXPECT_LT(def.compareKeys(1, ka.data(), kb.data()), 0);
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr
