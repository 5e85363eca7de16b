// The engine through its call gate: create, add, search in every mode,
// steps, sets, duplicates, transactions, conditional indexes and key forming.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "engine/enginefixture.h"

namespace vr::test {
namespace {

class EngineGate : public GateTest {
 protected:
  int datno_ = -1;
  void SetUp() override {
    GateTest::SetUp();
    datno_ = createSample("client");
    ASSERT_GE(datno_, 0) << "uerr " << uerr();
  }
  int key(int n) const { return datno_ + 1 + n; }
  void addFive() {
    ASSERT_EQ(add(datno_, SampleRec().name("delta").amount(40).type("E").due(400).balance(-1.5)), 0);
    ASSERT_EQ(add(datno_, SampleRec().name("alpha").amount(10).type("F").due(100).balance(2.0)), 0);
    ASSERT_EQ(add(datno_, SampleRec().name("echo").amount(-5).type("E").due(500).balance(0.0)), 0);
    ASSERT_EQ(add(datno_, SampleRec().name("charlie").amount(30).type("F").due(300).balance(7.25)), 0);
    ASSERT_EQ(add(datno_, SampleRec().name("bravo").amount(10).type("E").due(200).balance(-0.0)), 0);
  }
  std::vector<std::string> walk(int keyno, bool forward) {
    std::vector<std::string> names;
    SampleRec r;
    int32_t rc = gate(forward ? engine::FN_FIRST : engine::FN_LAST, {keyno}, {r.b});
    while (rc == 0) {
      names.push_back(r.nameOf());
      rc = gate(forward ? engine::FN_NEXT : engine::FN_PREV, {keyno}, {r.b});
    }
    EXPECT_EQ(rc, engine::CT_INOT);
    return names;
  }
};

TEST_F(EngineGate, ExportsAndVersion) {
  int32_t v[4] = {};
  lib_.compileVers(&v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(v[0], 8);
  EXPECT_EQ(v[1], 27);
  EXPECT_EQ(v[2], 159);
  EXPECT_EQ(v[3], 24);
  EXPECT_EQ(lib_.getGV(), inst_);
  // The three error values lie one after the other at the block's start.
  gate(engine::FN_EQUAL, {999}, {});
  const int16_t* raw = reinterpret_cast<const int16_t*>(inst_);
  EXPECT_NE(raw[0], 0);
  EXPECT_EQ(raw[0], inst_->uerr_cod);
  EXPECT_EQ(raw[1], inst_->isam_err);
  EXPECT_EQ(&raw[2], &inst_->sysiocod);
  lib_.setHigh(7);
  EXPECT_EQ(lib_.getHigh(), 7);
  lib_.setHigh(0);
  EXPECT_EQ(lib_.vtclose(), 0);
  // A second instance of the same name is refused; a new name is separate.
  EXPECT_EQ(lib_.initGV("single"), nullptr);
  CtGlobals* multi = lib_.initGV("multi");
  ASSERT_NE(multi, nullptr);
  EXPECT_NE(multi, inst_);
  EXPECT_EQ(lib_.freeGV(multi), 0);
}

TEST_F(EngineGate, TheClientOfAServerLibraryDoesNotLoad) {
  EXPECT_EQ(::dlopen((EngineLib::dir() + "/libct827ClT.so").c_str(), RTLD_NOW), nullptr);
  EngineLib multi("libct827Mul.so");
  EXPECT_TRUE(multi.loaded());
  // Server-only operations answer as without a server.
  int16_t list[1024] = {};
  EXPECT_EQ(gate(engine::FN_SRV_CONN_LIST, {}, {list}), engine::CT_NOSRV);
  EXPECT_EQ(list[0], 0);
  char server[] = "server";
  CtArgs a{};
  a.p[2] = server;
  EXPECT_EQ(lib_.ctree(engine::FN_INIT, &a), engine::CT_INITED);  // already initialised
}

TEST_F(EngineGate, AddAssignsSerialNumbersAndSearchesEveryMode) {
  addFive();
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno_}), 5);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno_}), 5);
  SampleRec r;
  ASSERT_EQ(find(key(1), 0, nameKey("Charlie"), &r), 0);  // case does not matter: upper-case segment
  EXPECT_EQ(r.nameOf(), "charlie");
  EXPECT_EQ(r.seq(), 4);
  EXPECT_EQ(find(key(1), 0, nameKey("chuck"), &r), engine::CT_INOT);
  ASSERT_EQ(find(key(1), 1, nameKey("c"), &r), 0);  // >=
  EXPECT_EQ(r.nameOf(), "charlie");
  ASSERT_EQ(find(key(1), 2, nameKey("c"), &r), 0);  // <=
  EXPECT_EQ(r.nameOf(), "bravo");
  ASSERT_EQ(find(key(1), 3, nameKey("charlie"), &r), 0);  // >
  EXPECT_EQ(r.nameOf(), "delta");
  ASSERT_EQ(find(key(1), 4, nameKey("charlie"), &r), 0);  // <
  EXPECT_EQ(r.nameOf(), "bravo");
  EXPECT_EQ(find(key(1), 3, nameKey("echo"), &r), engine::CT_INOT);
  // Duplicates index on a signed integer: equal finds the first added of
  // the equal keys; greater passes all of them.
  ASSERT_EQ(find(key(2), 0, intKey(10), &r), 0);
  EXPECT_EQ(r.nameOf(), "alpha");
  ASSERT_EQ(find(key(2), 3, intKey(10), &r), 0);
  EXPECT_EQ(r.nameOf(), "charlie");
  ASSERT_EQ(find(key(2), 2, intKey(10), &r), 0);
  EXPECT_EQ(r.nameOf(), "bravo");
  ASSERT_EQ(find(key(2), 4, intKey(0), &r), 0);
  EXPECT_EQ(r.nameOf(), "echo");
  // Sequence number index with the raw engine key form (modes 10..14 pass
  // the key unchanged): big-endian with the sign bit flipped.
  uint8_t raw[200] = {0x80, 0, 0, 3};
  ASSERT_EQ(gate(engine::FN_EQUAL, {key(0)}, {raw, r.b}), 0);
  EXPECT_EQ(r.nameOf(), "echo");
}

TEST_F(EngineGate, StepsByIndexAndInPhysicalOrder) {
  addFive();
  EXPECT_EQ(walk(key(1), true), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "echo"}));
  EXPECT_EQ(walk(key(1), false), (std::vector<std::string>{"echo", "delta", "charlie", "bravo", "alpha"}));
  EXPECT_EQ(walk(key(2), true), (std::vector<std::string>{"echo", "alpha", "bravo", "charlie", "delta"}));
  // Descending floating point: 7.25, 2.0, then 0.0 and -0.0 as equal (added
  // order), then -1.5.
  EXPECT_EQ(walk(key(4), true), (std::vector<std::string>{"charlie", "alpha", "echo", "bravo", "delta"}));
  EXPECT_EQ(walk(datno_, true), (std::vector<std::string>{"delta", "alpha", "echo", "charlie", "bravo"}));
  // Next after a search continues from the record found, in that index.
  SampleRec r;
  ASSERT_EQ(find(key(1), 0, nameKey("bravo"), &r), 0);
  ASSERT_EQ(gate(engine::FN_NEXT, {key(1)}, {r.b}), 0);
  EXPECT_EQ(r.nameOf(), "charlie");
  // ... and switching index steps from the current record in the other one.
  ASSERT_EQ(gate(engine::FN_NEXT, {key(2)}, {r.b}), 0);
  EXPECT_EQ(r.nameOf(), "delta");
  // Current position through the high-word register.
  int32_t low = gate(engine::FN_CURRENT_POS, {datno_});
  EXPECT_NE(low, 0);
  EXPECT_EQ(lib_.getHigh(), 0);
  // A position argument takes its high word from the register: with high
  // word 1 the lock lies 4 GiB further on, so the record itself stays free.
  lib_.setHigh(1);
  ASSERT_EQ(gate(engine::FN_LOCK, {datno_, low, engine::RECLOCK_WRITE}), 0);
  lib_.setHigh(0);
  EXPECT_EQ(gate(engine::FN_LOCK, {datno_, low, engine::RECLOCK_FREE}), engine::CT_NOLK);
  lib_.setHigh(1);
  EXPECT_EQ(gate(engine::FN_LOCK, {datno_, low, engine::RECLOCK_FREE}), 0);
  lib_.setHigh(0);
}

TEST_F(EngineGate, SetsStepOverAKeyPrefix) {
  addFive();
  ASSERT_EQ(add(datno_, SampleRec().name("bob").amount(1)), 0);
  ASSERT_EQ(add(datno_, SampleRec().name("boris").amount(2)), 0);
  ASSERT_EQ(gate(engine::FN_SELECT_SET, {1}), 0);
  std::vector<uint8_t> prefix = nameKey("BO");
  prefix.resize(200, 0);
  lib_.tfrmkey(static_cast<int16_t>(key(1)), prefix.data());
  SampleRec r;
  std::vector<std::string> seen;
  int32_t rc = gate(engine::FN_SET_FIRST, {key(1), 2}, {prefix.data(), r.b});
  while (rc == 0) {
    seen.push_back(r.nameOf());
    rc = gate(engine::FN_SET_NEXT, {key(1)}, {r.b});
  }
  EXPECT_EQ(rc, engine::CT_INOT);
  EXPECT_EQ(seen, (std::vector<std::string>{"bob", "boris"}));
  // A second set keeps its own position.
  ASSERT_EQ(gate(engine::FN_SELECT_SET, {2}), 0);
  ASSERT_EQ(gate(engine::FN_SET_LAST, {key(1), 1}, {prefix.data(), r.b}), 0);  // last with "B"
  EXPECT_EQ(r.nameOf(), "bravo");
  ASSERT_EQ(gate(engine::FN_SET_PREV, {key(1)}, {r.b}), 0);
  EXPECT_EQ(r.nameOf(), "boris");
  ASSERT_EQ(gate(engine::FN_SELECT_SET, {1}), 0);
  EXPECT_EQ(gate(engine::FN_SET_PREV, {key(1)}, {r.b}), 0);  // set 1 still stands on "boris"
  EXPECT_EQ(r.nameOf(), "bob");
  EXPECT_EQ(gate(engine::FN_SELECT_SET, {1001}), engine::CT_NSET);
}

TEST_F(EngineGate, DuplicateIsRefusedAndLeavesTheFileUnchanged) {
  addFive();
  int32_t entries[5];
  for (int n = 0; n < 5; ++n) entries[n] = count(key(n));
  EXPECT_EQ(add(datno_, SampleRec().name("ALPHA").amount(99).type("E")), engine::CT_KDUP);
  EXPECT_EQ(uerr(), engine::CT_KDUP);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno_}), 5);
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno_}), 5);  // no sequence number used up
  for (int n = 0; n < 5; ++n) EXPECT_EQ(count(key(n)), entries[n]) << n;
  // Rewriting a record onto another's unique key is refused too.
  SampleRec r;
  ASSERT_EQ(find(key(1), 0, nameKey("bravo"), &r), 0);
  r.name("delta");
  EXPECT_EQ(gate(engine::FN_REWRITE, {datno_}, {r.b}), engine::CT_KDUP);
  ASSERT_EQ(find(key(1), 0, nameKey("bravo"), &r), 0);
  EXPECT_EQ(r.amountOf(), 10);
}

TEST_F(EngineGate, RewriteAndDeleteKeepEveryIndexInStep) {
  addFive();
  SampleRec r;
  ASSERT_EQ(find(key(1), 0, nameKey("alpha"), &r), 0);
  r.name("zulu").amount(1000).type("E");
  ASSERT_EQ(gate(engine::FN_REWRITE, {datno_}, {r.b}), 0);
  EXPECT_EQ(find(key(1), 0, nameKey("alpha"), nullptr), engine::CT_INOT);
  ASSERT_EQ(find(key(2), 0, intKey(1000), &r), 0);
  EXPECT_EQ(r.nameOf(), "zulu");
  EXPECT_EQ(count(key(3)), 4);  // now of type "E": in the conditional index
  ASSERT_EQ(gate(engine::FN_DELETE, {datno_}), 0);
  EXPECT_EQ(gate(engine::FN_REREAD, {datno_}, {r.b}), engine::CT_DDEL);  // current record deleted
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno_}), 4);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(count(key(n)), n == 3 ? 3 : 4) << n;
  EXPECT_EQ(find(key(2), 0, intKey(1000), nullptr), engine::CT_INOT);
}

TEST_F(EngineGate, ConditionalIndexHoldsOnlyMatchingRecords) {
  addFive();
  EXPECT_EQ(count(key(3)), 3);
  std::vector<int32_t> dues;
  SampleRec r;
  int32_t rc = gate(engine::FN_FIRST, {key(3)}, {r.b});
  while (rc == 0) {
    int32_t d;
    std::memcpy(&d, r.b + 29, 4);
    dues.push_back(d);
    rc = gate(engine::FN_NEXT, {key(3)}, {r.b});
  }
  EXPECT_EQ(dues, (std::vector<int32_t>{200, 400, 500}));
  // The stored expression reads back; a bad one is refused and the old stays.
  char buf[100] = {};
  int32_t len = gate(engine::FN_GET_CONDITION, {key(3), 0}, {nullptr});
  ASSERT_EQ(len, 23);
  ASSERT_EQ(gate(engine::FN_GET_CONDITION, {key(3), 100}, {buf}), 23);
  EXPECT_STREQ(buf, "strcmp(Type, \"E\") == 0");
  char bad[] = "Type ==";
  EXPECT_EQ(gate(engine::FN_PUT_CONDITION, {key(3)}, {bad}), engine::CT_BADEXPR);
  char unknown[] = "Colour > 0";
  EXPECT_EQ(gate(engine::FN_PUT_CONDITION, {key(3)}, {unknown}), engine::CT_EXPRFLD);
  EXPECT_EQ(gate(engine::FN_GET_CONDITION, {key(3), 0}, {nullptr}), 23);
  EXPECT_EQ(gate(engine::FN_GET_CONDITION, {key(2), 0}, {nullptr}), 0);
  EXPECT_EQ(isam(), 0);
}

TEST_F(EngineGate, FormedKeysAgreeWithProgramBuiltKeys) {
  addFive();
  SampleRec r;
  ASSERT_EQ(find(key(1), 0, nameKey("delta"), &r), 0);
  for (int n = 0; n < 5; ++n) {
    uint8_t formed[200] = {};
    int32_t len = gate(engine::FN_FORM_KEY, {key(n), 0}, {r.b, formed});
    ASSERT_GT(len, 0) << n;
    // What the program's builder would append for the same values.
    std::vector<uint8_t> built;
    switch (n) {
      case 0: built = intKey(1); break;
      case 1: built = nameKey("DELTA"); break;
      case 2: built = intKey(40); break;
      case 3: built = intKey(400); break;
      case 4: { double d = -1.5; built.resize(8); std::memcpy(built.data(), &d, 8); break; }
    }
    ASSERT_EQ(static_cast<size_t>(len), built.size()) << n;
    EXPECT_EQ(std::vector<uint8_t>(formed, formed + len), built) << n;
    // Transformed, the formed key finds the record it came from.
    SampleRec back;
    ASSERT_EQ(find(key(n), 0, std::vector<uint8_t>(formed, formed + len), &back), 0) << n;
    EXPECT_EQ(back.nameOf(), "delta") << n;
  }
  // A program-built key with the text in other case finds the same record.
  ASSERT_EQ(find(key(1), 0, nameKey("dElTa"), &r), 0);
  EXPECT_EQ(r.nameOf(), "delta");
  // Key-range counts use transformed bounds: amounts 10..40 hold four.
  std::vector<uint8_t> lo = intKey(10), hi = intKey(40);
  lo.resize(200);
  hi.resize(200);
  lib_.tfrmkey(static_cast<int16_t>(key(2)), lo.data());
  lib_.tfrmkey(static_cast<int16_t>(key(2)), hi.data());
  EXPECT_EQ(gate(engine::FN_COUNT_RANGE, {key(2)}, {lo.data(), hi.data()}), 4);
  EXPECT_EQ(lib_.tfrmkey(999, lo.data()), nullptr);
}

TEST_F(EngineGate, TransactionAbortRestoresAndSavePointsRollBack) {
  addFive();
  // Outside a transaction: no save point, no rollback, no commit.
  EXPECT_EQ(gate(engine::FN_SAVE_POINT), 0);
  EXPECT_EQ(uerr(), engine::CT_TRNA);
  EXPECT_EQ(gate(engine::FN_ROLLBACK, {1}), engine::CT_TRNA);
  EXPECT_EQ(gate(engine::FN_COMMIT, {engine::TRAN_END}), engine::CT_TRNA);
  EXPECT_EQ(gate(engine::FN_ABORT, {engine::TRAN_END}), engine::CT_TRNA);

  ASSERT_NE(gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}), 0);
  ASSERT_EQ(add(datno_, SampleRec().name("foxtrot").amount(60)), 0);
  SampleRec r;
  ASSERT_EQ(find(key(1), 0, nameKey("alpha"), &r), 0);
  ASSERT_EQ(gate(engine::FN_DELETE, {datno_}), 0);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno_}), 5);
  ASSERT_EQ(gate(engine::FN_ABORT, {engine::TRAN_END}), 0);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno_}), 5);
  EXPECT_EQ(find(key(1), 0, nameKey("foxtrot"), nullptr), engine::CT_INOT);
  EXPECT_EQ(find(key(1), 0, nameKey("alpha"), nullptr), 0);
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno_}), 5);

  // A save point before a duplicate add, rolled back as the program does;
  // the work before the save point is committed.
  ASSERT_NE(gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}), 0);
  ASSERT_EQ(add(datno_, SampleRec().name("golf").amount(70)), 0);
  int32_t sp = gate(engine::FN_SAVE_POINT);
  ASSERT_GT(sp, 0);
  EXPECT_EQ(uerr(), 0);
  EXPECT_EQ(add(datno_, SampleRec().name("golf").amount(71)), engine::CT_KDUP);
  EXPECT_EQ(gate(engine::FN_ROLLBACK, {sp}), 0);
  int32_t sp2 = gate(engine::FN_SAVE_POINT);
  ASSERT_GT(sp2, 0);
  ASSERT_EQ(add(datno_, SampleRec().name("hotel").amount(80)), 0);
  EXPECT_EQ(gate(engine::FN_ROLLBACK, {sp2}), 0);
  ASSERT_EQ(gate(engine::FN_COMMIT, {engine::TRAN_END}), 0);
  EXPECT_EQ(find(key(1), 0, nameKey("golf"), &r), 0);
  EXPECT_EQ(r.amountOf(), 70);
  EXPECT_EQ(find(key(1), 0, nameKey("hotel"), nullptr), engine::CT_INOT);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno_}), 6);
}

TEST_F(EngineGate, ContextsKeepTheirOwnPositions) {
  addFive();
  int32_t c1 = gate(engine::FN_OPEN_CONTEXT, {datno_, -1, -1});
  int32_t c2 = gate(engine::FN_OPEN_CONTEXT, {datno_, -1, -1});
  ASSERT_GT(c1, 0);
  ASSERT_GT(c2, 0);
  SampleRec r;
  ASSERT_EQ(gate(engine::FN_SWITCH_CONTEXT, {c1}), 0);
  ASSERT_EQ(find(key(1), 0, nameKey("alpha"), &r), 0);
  ASSERT_EQ(gate(engine::FN_SWITCH_CONTEXT, {c2}), 0);
  ASSERT_EQ(find(key(1), 0, nameKey("echo"), &r), 0);
  ASSERT_EQ(gate(engine::FN_SWITCH_CONTEXT, {c1}), 0);
  ASSERT_EQ(gate(engine::FN_NEXT, {key(1)}, {r.b}), 0);
  EXPECT_EQ(r.nameOf(), "bravo");
  ASSERT_EQ(gate(engine::FN_SWITCH_CONTEXT, {c2}), 0);
  EXPECT_EQ(gate(engine::FN_NEXT, {key(1)}, {r.b}), engine::CT_INOT);
  EXPECT_EQ(gate(engine::FN_CLOSE_CONTEXT, {c1}), 0);
  EXPECT_EQ(gate(engine::FN_SWITCH_CONTEXT, {c1}), engine::CT_NCTX);
}

TEST_F(EngineGate, FileItemsHeaderItemsAndSerialCounter) {
  addFive();
  EXPECT_EQ(gate(engine::FN_FILE_ITEM, {datno_, engine::ITEM_MODE}) & engine::MODE_TRAN_LOG,
            engine::MODE_TRAN_LOG);
  EXPECT_GT(gate(engine::FN_FILE_ITEM, {datno_, engine::ITEM_FILE_SIZE}), 0);
  EXPECT_EQ(gate(engine::FN_FILE_ITEM, {datno_, engine::ITEM_CREATED}), 3);
  // The conversion sets the counter forward; the next add continues there.
  EXPECT_EQ(gate(engine::FN_SET_HEADER, {datno_, 500, engine::ITEM_SERIAL}), 0);
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno_}), 500);
  ASSERT_EQ(add(datno_, SampleRec().name("india")), 0);
  SampleRec r;
  ASSERT_EQ(find(key(1), 0, nameKey("india"), &r), 0);
  EXPECT_EQ(r.seq(), 501);
  // Transaction-processing switch: mode without the log bits, marks cleared.
  EXPECT_EQ(gate(engine::FN_SET_HEADER, {datno_, engine::MARK_FULL_LOG, engine::ITEM_CLEAR_MARKS}), 0);
  EXPECT_EQ(gate(engine::FN_SET_HEADER, {datno_, 0, engine::ITEM_SET_MARKS}), 0);
  EXPECT_EQ(gate(engine::FN_SET_MODE,
                 {datno_, gate(engine::FN_FILE_ITEM, {datno_, engine::ITEM_MODE}) & ~engine::MODE_TRAN_LOG}),
            0);
  EXPECT_EQ(gate(engine::FN_FILE_ITEM, {datno_, engine::ITEM_MODE}) & engine::MODE_TRAN_LOG, 0);
}

}  // namespace
}  // namespace vr::test
