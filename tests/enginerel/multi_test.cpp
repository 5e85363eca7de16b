// Several processes on the same files through the multi-user library: two
// transactions that overlap in time and give the same unique key (by an
// add or by a rewrite) never leave two records with that key; and what a
// reader of byte 99 of an index file finds there.
#include <unistd.h>

#include "enginerel/relfixture.h"
#include "platform/vrle.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

enum class Op { Add, Rewrite };

struct OverlapCase {
  Op op;
  bool firstCommits;  // else the first transaction aborts
  int32_t secondGets;
  bool variable = false;  // the rewrite gives a long memo: the record moves
};

// Sent by the second user when the engine first refuses it a lock the first
// user holds: it is waiting for the first user now.
constexpr int32_t kWaiting = -4242;
ChildLink* g_link = nullptr;
void tellWaiting() {
  static bool told = false;
  if (!told && g_link != nullptr) told = g_link->sendValue(kWaiting);
}

class EngineRelOverlap : public RelTest, public ::testing::WithParamInterface<OverlapCase> {
 protected:
  EngineRelOverlap() : RelTest("libct827Mul.so") {}
};

TEST_P(EngineRelOverlap, TwoTransactionsNeverStoreOneUniqueKeyTwice) {
  const OverlapCase c = GetParam();
  const int mode = c.variable ? 0x35 : 0x31;
  int datno = createSample("client", c.variable);
  ASSERT_GE(datno, 0);
  addFive(datno, c.variable);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  ChildLink link;
  ASSERT_TRUE(link.ok());

  // The second user: opens the files, waits until the first has added
  // "zulu" in its open transaction, then gives the same name in its own;
  // says so when its change has to wait for the first user.
  pid_t pid = child(
      [&] {
        int d = open("client", mode);
        if (d < 0) return 10;
        int32_t go = 0;
        if (!link.receiveValue(go)) return 11;
        if (gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}) <= 0) return 12;
        SampleRec r;
        int32_t rc;
        g_link = &link;
        if (c.op == Op::Add) {
          r.name("zulu").amount(2).type("E");
          if (!link.sendValue(int32_t{1})) return 13;
          faultio::setLockRefusedHook(tellWaiting);
          rc = add(d, r, c.variable);
        } else {
          std::vector<uint8_t> k = nameKey("alpha");
          k.resize(200);
          lib_.tfrmkey(static_cast<int16_t>(d + 2), k.data());
          if (gate(engine::FN_EQUAL, {d + 2}, {k.data(), r.b}) != 0) return 14;
          r.name("zulu").amount(2);
          if (!link.sendValue(int32_t{1})) return 13;
          faultio::setLockRefusedHook(tellWaiting);
          if (c.variable) {
            r.notes(std::string(3000, 'z'));
            std::vector<uint8_t> b = r.bytes();
            rc = gate(engine::FN_REWRITE_VAR, {d, static_cast<int32_t>(b.size())}, {b.data()});
          } else {
            rc = gate(engine::FN_REWRITE, {d}, {r.b});
          }
        }
        faultio::setLockRefusedHook(nullptr);
        if (!link.sendValue(rc)) return 15;
        if (!link.sendValue(gate(engine::FN_COMMIT, {engine::TRAN_END}))) return 16;
        return gate(engine::FN_CLOSE_PAIR, {d}) == 0 ? 0 : 17;
      },
      &link);
  ASSERT_GT(pid, 0);
  datno = open("client", mode);
  ASSERT_GE(datno, 0);
  ASSERT_GT(gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}), 0);
  ASSERT_EQ(add(datno, SampleRec().name("zulu").amount(1).type("F"), c.variable), 0);
  ASSERT_TRUE(link.sendValue(int32_t{1}));
  int32_t ready = 0, waiting = 0, secondGot = -1, secondCommit = -1;
  ASSERT_TRUE(link.receiveValue(ready));
  // The second user has reached its change and waits for the first.
  ASSERT_TRUE(link.receiveValue(waiting));
  ASSERT_EQ(waiting, kWaiting) << "the second user's change did not wait for the first";
  ASSERT_EQ(gate(c.firstCommits ? engine::FN_COMMIT : engine::FN_ABORT, {engine::TRAN_END}), 0);
  ASSERT_TRUE(link.receiveValue(secondGot));
  ASSERT_TRUE(link.receiveValue(secondCommit));
  EXPECT_EQ(link.wait(), 0);
  EXPECT_EQ(secondGot, c.secondGets);
  EXPECT_EQ(secondCommit, 0);

  int zulus = 0, alphas = 0;
  for (auto& [pos, rec] : records(datno)) {
    zulus += rec.nameOf() == "zulu";
    alphas += rec.nameOf() == "alpha";
  }
  EXPECT_EQ(zulus, 1);
  SampleRec r;
  ASSERT_EQ(find(datno + 2, 0, nameKey("zulu"), &r), 0);
  // The one "zulu" is the first user's when it committed, else the second's.
  EXPECT_EQ(r.amountOf(), c.firstCommits ? 1 : 2);
  EXPECT_EQ(alphas, c.op == Op::Rewrite && !c.firstCommits ? 0 : 1);
  if (c.variable && c.firstCommits) {
    ASSERT_EQ(find(datno + 2, 0, nameKey("alpha"), &r), 0);
    EXPECT_EQ(gate(engine::FN_VAR_LENGTH, {datno}), kRecLen + 41);  // its own memo of 40 characters
  }
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  expectIndexesAgreeWithData("client");
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineRelOverlap,
                         ::testing::Values(OverlapCase{Op::Add, true, 2}, OverlapCase{Op::Add, false, 0},
                                           OverlapCase{Op::Rewrite, true, 2},
                                           OverlapCase{Op::Rewrite, false, 0},
                                           OverlapCase{Op::Rewrite, true, 2, true},
                                           OverlapCase{Op::Rewrite, false, 0, true}),
                         [](const auto& info) {
                           return std::string(info.param.op == Op::Add ? "Add" : "Rewrite") +
                                  (info.param.firstCommits ? "AfterCommit" : "AfterAbort") +
                                  (info.param.variable ? "Moving" : "");
                         });

class EngineRelGrown : public RelTest {
 protected:
  EngineRelGrown() : RelTest("libct827Mul.so") {}
};

// The second user opened the file while it was short; the first then adds
// records outside a transaction, which grows the file. The second user's
// transaction copies the page it changes from the file as it is now: its
// commit keeps the first user's records that share that page.
TEST_F(EngineRelGrown, ACommitAfterAnotherUserGrewTheFileKeepsTheirRecords) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = child(
      [&] {
        int d = open("client", 0x31);
        if (d < 0) return 10;
        int32_t v = 0;
        if (!link.sendValue(int32_t{1}) || !link.receiveValue(v)) return 11;
        if (gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}) <= 0) return 12;
        if (add(d, SampleRec().name("kilo").amount(7)) != 0) return 13;
        if (gate(engine::FN_SET_HEADER, {d, 99, 2}) != 0) return 14;
        if (gate(engine::FN_COMMIT, {engine::TRAN_END}) != 0) return 15;
        return gate(engine::FN_CLOSE_PAIR, {d}) == 0 ? 0 : 16;
      },
      &link);
  ASSERT_GT(pid, 0);
  int32_t v = 0;
  ASSERT_TRUE(link.receiveValue(v));
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0);
  addFive(datno, false);
  ASSERT_TRUE(link.sendValue(int32_t{1}));
  ASSERT_EQ(link.wait(), 0);
  std::vector<std::string> names;
  for (auto& [pos, rec] : records(datno)) names.push_back(rec.nameOf());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "echo", "kilo"}));
  EXPECT_EQ(gate(engine::FN_FILE_ITEM, {datno, 2}), 99);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  expectIndexesAgreeWithData("client");
}

class EngineRelIndexBytes : public RelTest {};

// Byte 99 of an index file carries the transaction marks of header items
// 20 and 21, as byte 99 of a data file does (a reader takes it raw). The
// index file is an LMDB file: the byte is kept in both of its meta pages,
// so that it stays through every later commit, a close, a reopen and a
// rebuild, and LMDB goes on reading and writing the file.
TEST_F(EngineRelIndexBytes, Byte99OfAnIndexFileCarriesTheTransactionMarks) {
  int datno = createSample("client");  // marks set on the data file, logged index mode
  ASSERT_GE(datno, 0);
  EXPECT_EQ(fileBytes(base() + ".idx")[99], 0);
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {datno + 1, engine::MARK_FULL_LOG, engine::ITEM_SET_MARKS}),
            0);  // as the file object does on its first index
  for (int n = 0; n < 2000; ++n) {
    SampleRec r;
    ASSERT_EQ(add(datno, r.name(("n" + std::to_string(n)).c_str()).amount(n)), 0);
    if (n % 500 == 0) {
      ASSERT_EQ(gate(engine::FN_FLUSH, {engine::FLUSH_ALL}), 0);  // a commit into each meta page
    }
  }
  ASSERT_EQ(gate(engine::FN_FLUSH, {engine::FLUSH_ALL}), 0);
  std::vector<uint8_t> idx = fileBytes(base() + ".idx");
  ASSERT_GE(idx.size(), 8192u);
  const uint32_t psize = le::get32(idx.data() + 40);
  ASSERT_TRUE(psize == 4096 || psize == 16384 || psize == 65536) << psize;
  EXPECT_EQ(le::get32(idx.data() + 16), 0xBEEFC0DEu);
  EXPECT_EQ(le::get32(idx.data() + psize + 16), 0xBEEFC0DEu);
  EXPECT_EQ(idx[99], 0x02);
  EXPECT_EQ(idx[psize + 99], 0x02);
  EXPECT_EQ(fileBytes(base() + ".dat")[99] & 0x02, 0x02);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  EXPECT_EQ(fileBytes(base() + ".idx")[99], 0x02);
  expectIndexesAgreeWithData("client");

  // A rebuild writes a new index file with the same mark.
  SampleDesc d(base());
  d.ifil.tfilno = -99;
  ASSERT_EQ(gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr}), 0) << uerr();
  EXPECT_EQ(fileBytes(base() + ".idx")[99], 0x02);
  datno = open("client", 0x31);
  ASSERT_GE(datno, 0);
  EXPECT_EQ(count(datno + 2), 2000);
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {datno + 1, engine::MARK_FULL_LOG, engine::ITEM_CLEAR_MARKS}), 0);
  EXPECT_EQ(fileBytes(base() + ".idx")[99], 0);
  ASSERT_EQ(add(datno, SampleRec().name("after")), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  EXPECT_EQ(fileBytes(base() + ".idx")[99], 0);
  expectIndexesAgreeWithData("client");

  // A stand-alone index file, as the program creates one in a logged mode.
  std::string path = dir_.file("alone.idx");
  int n = gate(engine::FN_FREE_FILE_NO, {1});
  ASSERT_GT(n, 0);
  ASSERT_EQ(gate(engine::FN_CREATE_INDEX,
                 {n, 45, 12, 0, 0, 32768, engine::MODE_INDEX_TRAN | engine::MODE_TRAN_LOG}, {path.data()}),
            0);
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {n, engine::MARK_FULL_LOG, engine::ITEM_SET_MARKS}), 0);
  ASSERT_EQ(gate(engine::FN_LOW_CLOSE, {n, 0}), 0);
  EXPECT_EQ(fileBytes(path)[99], 0x02);
  ASSERT_EQ(gate(engine::FN_LOW_OPEN, {n, 0}, {path.data()}), 0);
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {n, engine::MARK_PRE_IMAGE, engine::ITEM_SET_MARKS}), 0);
  ASSERT_EQ(gate(engine::FN_LOW_CLOSE, {n, 0}), 0);
  EXPECT_EQ(fileBytes(path)[99], 0x06);
}

}  // namespace
}  // namespace vr::test
