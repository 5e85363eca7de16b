// Transactions through the call gate, compared with the files themselves:
// an abort after adds, rewrites and deletes leaves the data file byte for
// byte as it was and every key of every index as it was; a rollback to a
// save point after a refused duplicate add leaves exactly the work before
// the save point.
//
// Index files are LMDB files: LMDB may write its meta pages and free lists
// differently for the same content, so an index is compared key by key
// (every stored key with its record position, in every key number), not
// byte by byte.
#include <filesystem>

#include "enginerel/relfixture.h"

namespace vr::test {
namespace {

struct TxnCase {
  const char* lib;
  bool variable;
};

class EngineRelTxn : public RelTest, public ::testing::WithParamInterface<TxnCase> {
 protected:
  EngineRelTxn() : RelTest(GetParam().lib) {}
  bool variable() const { return GetParam().variable; }
  int mode() const { return 0x31 | (variable() ? 4 : 0); }
  // Adds, rewrites (one growing, one changing every key), deletes, a header
  // item and a resource, all inside the transaction that is running.
  void changeEverything(int datno, int32_t records) {
    SampleRec r;
    ASSERT_EQ(add(datno, SampleRec().name("foxtrot").amount(60).type("E").due(9).notes("new"), variable()),
              0);
    ASSERT_EQ(
        add(datno, SampleRec().name("golf").amount(10).type("F").notes(std::string(900, 'g')), variable()),
        0);
    ASSERT_EQ(find(datno + 2, 0, nameKey("alpha"), &r), 0);
    r.name("zulu").amount(-77).type("F").due(1).balance(99.5);
    if (variable()) {
      r.notes(std::string(2000, 'z'));  // longer: the record moves
      std::vector<uint8_t> b = r.bytes();
      ASSERT_EQ(gate(engine::FN_REWRITE_VAR, {datno, static_cast<int32_t>(b.size())}, {b.data()}), 0);
    } else {
      ASSERT_EQ(gate(engine::FN_REWRITE, {datno}, {r.b}), 0);
    }
    ASSERT_EQ(find(datno + 2, 0, nameKey("delta"), &r), 0);
    r.amount(41).type("E");
    if (variable()) {
      r.var.clear();
      std::vector<uint8_t> b = r.bytes();
      ASSERT_EQ(gate(engine::FN_REWRITE_VAR, {datno, static_cast<int32_t>(b.size())}, {b.data()}), 0);
    } else {
      ASSERT_EQ(gate(engine::FN_REWRITE, {datno}, {r.b}), 0);
    }
    ASSERT_EQ(find(datno + 2, 0, nameKey("charlie"), &r), 0);
    ASSERT_EQ(gate(engine::FN_DELETE, {datno}), 0);
    ASSERT_EQ(find(datno + 2, 0, nameKey("echo"), &r), 0);
    ASSERT_EQ(gate(engine::FN_DELETE, {datno}), 0);
    ASSERT_EQ(gate(engine::FN_SET_HEADER, {datno, 4711, engine::ITEM_CREATED}), 0);
    std::vector<uint8_t> res(9 + 300, 'r');
    uint32_t type = 65540, number = 3;
    std::memcpy(res.data(), &type, 4);
    std::memcpy(res.data() + 4, &number, 4);
    res[8] = 0;
    ASSERT_EQ(gate(engine::FN_ADD_RES, {datno, static_cast<int32_t>(res.size())}, {res.data()}), 0);
    // The transaction sees its own work.
    EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), records);  // two added, two deleted
    EXPECT_EQ(count(datno + 2), records);
    EXPECT_EQ(find(datno + 2, 0, nameKey("zulu"), nullptr), 0);
    EXPECT_EQ(gate(engine::FN_FILE_ITEM, {datno, engine::ITEM_CREATED}), 4711);
  }
};

TEST_P(EngineRelTxn, AbortLeavesTheDataFileByteForByteAndEveryIndexKeyAsBefore) {
  int datno = createSample("client", variable());
  ASSERT_GE(datno, 0);
  addFive(datno, variable());
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  const std::string dat = base() + ".dat", idx = base() + ".idx";
  std::vector<uint8_t> closedBefore = fileBytes(dat);
  std::vector<IndexEntryRow> keysBefore = indexEntries(idx);
  ASSERT_EQ(keysBefore.size(), 5u * 4 + 3);

  datno = open("client", mode());
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_FLUSH, {engine::FLUSH_ALL}), 0);
  std::vector<uint8_t> openBefore = fileBytes(dat);
  ASSERT_GT(gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}), 0);
  changeEverything(datno, 5);
  ASSERT_EQ(gate(engine::FN_ABORT, {engine::TRAN_END}), 0);
  ASSERT_EQ(gate(engine::FN_FLUSH, {engine::FLUSH_ALL}), 0);
  EXPECT_TRUE(fileBytes(dat) == openBefore) << "the data file changed while still open";
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 5);
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno}), 5);
  EXPECT_EQ(gate(engine::FN_FILE_ITEM, {datno, engine::ITEM_CREATED}), 3);
  EXPECT_EQ(find(datno + 2, 0, nameKey("zulu"), nullptr), engine::CT_INOT);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  EXPECT_TRUE(fileBytes(dat) == closedBefore) << "the data file changed";
  EXPECT_EQ(indexEntries(idx), keysBefore);
  expectIndexesAgreeWithData("client");
}

TEST_P(EngineRelTxn, SavePointRollbackAfterADuplicateAddKeepsOnlyTheWorkBeforeIt) {
  int datno = createSample("client", variable());
  ASSERT_GE(datno, 0);
  addFive(datno, variable());
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  namespace fs = std::filesystem;
  const fs::path saved = dir_.path() / "saved";
  fs::create_directory(saved);
  for (const char* ext : {".dat", ".idx"}) fs::copy_file(base() + ext, saved / (std::string("client") + ext));

  // In a transaction: an add, a save point, the refused duplicate, more
  // work, the rollback to the save point, commit.
  datno = open("client", mode());
  ASSERT_GE(datno, 0);
  ASSERT_GT(gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}), 0);
  SampleRec kept = SampleRec().name("kilo").amount(5).type("E").due(7).notes("kept");
  ASSERT_EQ(add(datno, kept, variable()), 0);
  int32_t sp = gate(engine::FN_SAVE_POINT);
  ASSERT_GT(sp, 0);
  EXPECT_EQ(add(datno, SampleRec().name("KILO").amount(6).notes("dup"), variable()), engine::CT_KDUP);
  EXPECT_EQ(add(datno, SampleRec().name("alpha").notes("dup"), variable()), engine::CT_KDUP);
  changeEverything(datno, 6);
  ASSERT_EQ(gate(engine::FN_ROLLBACK, {sp}), 0);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 6);
  ASSERT_EQ(gate(engine::FN_COMMIT, {engine::TRAN_END}), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  std::vector<uint8_t> viaTxn = fileBytes(base() + ".dat");
  std::vector<IndexEntryRow> keysViaTxn = indexEntries(base() + ".idx");
  expectIndexesAgreeWithData("client");

  // The same add alone, without a transaction, on the saved files.
  for (const char* ext : {".dat", ".idx"})
    fs::copy_file(saved / (std::string("client") + ext), base() + ext, fs::copy_options::overwrite_existing);
  fs::remove(base() + ".idx-lock");
  datno = open("client", mode());
  ASSERT_GE(datno, 0);
  ASSERT_EQ(add(datno, kept, variable()), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  EXPECT_TRUE(fileBytes(base() + ".dat") == viaTxn) << "the data files differ";
  EXPECT_EQ(indexEntries(base() + ".idx"), keysViaTxn);
}

INSTANTIATE_TEST_SUITE_P(Files, EngineRelTxn,
                         ::testing::Values(TxnCase{"libct827Sng.so", false}, TxnCase{"libct827Sng.so", true},
                                           TxnCase{"libct827Mul.so", false}, TxnCase{"libct827Mul.so", true}),
                         [](const auto& info) {
                           return std::string(info.param.lib[8] == 'S' ? "Single" : "Multi") +
                                  (info.param.variable ? "Variable" : "Fixed");
                         });

}  // namespace
}  // namespace vr::test
