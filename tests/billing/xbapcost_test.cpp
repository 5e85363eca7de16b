// The accounts-payable cost link file: its layout (offsets, lengths, types,
// labels, indexes), a new record's values, the unique transaction key, and
// the lock test through the client record of the billing client file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "billing/xbapcost.h"
#include "billing/xbclient.h"
#include "billing_fixture.h"
#include "core/vrdate.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr::test {
namespace {

void set(CtRecObj& r, const char* field, const std::string& value) { r.fldRef(field).setFromStr(value.c_str()); }
std::string text(CtRecObj& r, const char* field) { return r.fldRef(field).cvtToStr(); }
uint8_t* at(CtRecObj& r, const char* field) { return r.buffer() + r.getFileDef()->getFldOffset(field); }

TEST(APCostLayout, FieldsOffsetsAndIndexes) {
  APCostFileDefObj def;
  def.staticFileInit();
  EXPECT_EQ(def.getDescription(), "AP Cost Link");
  EXPECT_FALSE(def.hdrFlag(HDR_EXTENDED));
  EXPECT_EQ(def.getVarLenCount(), 0);
  EXPECT_EQ(def.getRecLen(), 44);
  const struct {
    const char* name;
    int32_t type;
    int length;
    int offset;
    const char* label;
  } fields[] = {
      {"CLIENT_ID", FT_CLIENT_ID, 13, 10, "Client ID"}, {"DATE", FT_DATE, 4, 23, "Date"},
      {"AMOUNT", FT_MONEY, 8, 27, "Amount"},            {"INV_SEQNO", FT_LONG, 4, 35, "Invoice Seq No"},
      {"AX_FILE", FT_CHARACTER, 1, 39, "Ardox File"},   {"AX_SEQNO", FT_LONG, 4, 40, "Ardox Seq No"},
  };
  ASSERT_EQ(def.getFldCount(), 6);
  for (int i = 0; i < 6; ++i) {
    const auto& want = fields[i];
    SCOPED_TRACE(want.name);
    const FldDefObj* f = def.getFldDef(i + 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, want.name);
    EXPECT_EQ(f->type, want.type);
    EXPECT_EQ(f->label, want.label);
    EXPECT_EQ(def.getFldLen(want.name), want.length);
    EXPECT_EQ(def.getFldOffset(want.name), want.offset);
  }
  EXPECT_EQ(def.getFldDef(std::string("AMOUNT"))->decimals, 2);
  const struct {
    bool dups;
    std::vector<std::string> segments;
  } indexes[] = {{true, {"CLIENT_ID"}}, {true, {"INV_SEQNO"}}, {false, {"AX_FILE", "AX_SEQNO"}}};
  ASSERT_EQ(def.getIndexCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const IndexDefObj* idx = def.getIndDef(i + 1);
    EXPECT_EQ(idx->flags, indexes[i].dups ? IDX_ALLOW_DUPS : 0) << "index " << i + 1;
    std::vector<std::string> segs;
    for (const IndexSegment& s : idx->segments) segs.push_back(s.fieldName);
    EXPECT_EQ(segs, indexes[i].segments) << "index " << i + 1;
  }
}

class APCostTest : public BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    client_ = std::make_unique<ClientFileObj>(0);
    for (const char* id : {"100.01", "200.02"}) {
      client_->clientRec()->initializeRecord();
      set(*client_->recObj, "CLIENT_ID", id);
      ASSERT_EQ(client_->CtFileObj::addRecordPF(), 1);
    }
  }
  void TearDown() override {
    client_.reset();
    BillingTest::TearDown();
  }
  // Adds a link of a billing transaction to an invoice.
  static int addLink(APCostFileObj& f, const char* client, int32_t invoice, char file, int32_t seqNo) {
    f.recObj->initializeRecord();
    set(*f.recObj, "CLIENT_ID", client);
    storeI32(at(*f.recObj, "INV_SEQNO"), invoice);
    *at(*f.recObj, "AX_FILE") = static_cast<uint8_t>(file);
    storeI32(at(*f.recObj, "AX_SEQNO"), seqNo);
    return f.CtFileObj::addRecordPF();
  }
  std::unique_ptr<ClientFileObj> client_;
};

TEST_F(APCostTest, NewRecordValues) {
  APCostFileObj f(client_.get(), 0);
  ASSERT_TRUE(f.opened());
  ASSERT_NE(f.recObj, nullptr);
  // Whatever the buffer held before, a new record starts from the defaults.
  std::memset(f.recObj->buffer(), 0x41, static_cast<size_t>(f.fileDef->getRecLen()));
  f.recObj->initializeRecord();
  DateObject today;
  today.setToCurrent();
  EXPECT_EQ(text(*f.recObj, "CLIENT_ID"), "");
  EXPECT_EQ(loadI32(at(*f.recObj, "DATE")), today.value());
  EXPECT_EQ(loadDoubleLE(at(*f.recObj, "AMOUNT")), 0.0);
  EXPECT_EQ(loadI32(at(*f.recObj, "INV_SEQNO")), 0);
  EXPECT_EQ(*at(*f.recObj, "AX_FILE"), 0);
  EXPECT_EQ(loadI32(at(*f.recObj, "AX_SEQNO")), 0);
}

TEST_F(APCostTest, OneLinkPerTransaction) {
  APCostFileObj f(client_.get(), 0);
  EXPECT_EQ(addLink(f, "100.01", 7, 'C', 1), 1);
  EXPECT_EQ(addLink(f, "100.01", 7, 'C', 2), 1);   // an invoice links to several costs
  EXPECT_EQ(addLink(f, "200.02", 8, 'C', 1), 0);   // the cost links to one invoice only
  EXPECT_EQ(addLink(f, "200.02", 8, 'F', 1), 1);   // another billing file, another key
  // The links of an invoice on index 2.
  f.setIndex(2);
  f.keyObj.reset();
  f.keyObj + int32_t{7};
  int n = 0;
  for (int s = f.searchRecord(SRCH_GE); s == 1 && loadI32(at(*f.recObj, "INV_SEQNO")) == 7; s = f.stepRecord(CT_NEXT))
    ++n;
  EXPECT_EQ(n, 2);
}

TEST_F(APCostTest, LockedThroughTheLinksClient) {
  APCostFileObj f(client_.get(), 0);
  ASSERT_EQ(addLink(f, "100.01", 7, 'C', 1), 1);
  ASSERT_EQ(client_->searchMain("100.01"), 1);
  EXPECT_EQ(f.isRecordLocked(1), 0);  // the client is not locked
  int result = 0;
  ASSERT_EQ(client_->lockRecord(0, &result, 0), 1);
  EXPECT_EQ(f.isRecordLocked(1), 1);
  EXPECT_EQ(f.isRecordLocked(2), 1);  // mode 2 asks as mode 1
  // A link of another client is not guarded by this lock.
  ASSERT_EQ(addLink(f, "200.02", 8, 'C', 2), 1);
  EXPECT_EQ(f.isRecordLocked(1), 0);
  client_->unlockRecord(0);
  APCostFileObj noClient(nullptr, 0);
  ASSERT_EQ(addLink(noClient, "100.01", 9, 'C', 3), 1);
  EXPECT_EQ(noClient.isRecordLocked(1), 0);
}

TEST_F(APCostTest, QuietOpenOfAMissingFileMakesNoRecord) {
  {
    // The file does not exist yet and a definition-only open creates none.
    APCostFileObj f(client_.get(), CTF_QUIET | CTF_DEF_ONLY);
    EXPECT_FALSE(f.opened());
    EXPECT_EQ(f.recObj, nullptr);
  }
  APCostFileObj created(client_.get(), 0);
  EXPECT_TRUE(created.opened());
  EXPECT_NE(created.recObj, nullptr);
}

}  // namespace
}  // namespace vr::test
