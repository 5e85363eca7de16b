// The calendar-code, document-history and instant-message files on the real
// engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vlfixture.h"
#include "casemgmt/vlfile.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlsettings.h"
#include "casemgmt/vlsmall.h"
#include "core/vrappstate.h"

namespace vr::test {
namespace {

// Two pieces of shared application state steer the tests. The access flag is saved and put back
// because InstantMessages switches it, and a leftover value would change which records later tests
// can see. The user is set to ANNE before each test.
class VLSmallFilesTest : public VLFileTest {
 protected:
  void SetUp() override {
    VLFileTest::SetUp();
    previousAccess_ = appState().allRecordAccess;
    appState().currentUserId = "ANNE";
  }
  void TearDown() override {
    appState().allRecordAccess = previousAccess_;
    VLFileTest::TearDown();
  }
  int previousAccess_ = 0;
};

TEST_F(VLSmallFilesTest, CalendarCodes) {
  VLCalRefFileObj codes(0);
  ASSERT_TRUE(codes.opened());
  CtRecObj* r = codes.record();
  r->initializeRecord();
  EXPECT_STREQ(r->fldRef("Type").cvtToStr(), "T");
  EXPECT_EQ(r->fldRef("Priority").cvtToDouble(), 5);
  EXPECT_STREQ(r->fldRef("Amount").cvtToStr(), "0.00");
  EXPECT_EQ(r->fldRef("Txt_Color").cvtToDouble(), 0);
  EXPECT_EQ(r->fldRef("Bk_Color").cvtToDouble(), 16777215);
  for (const char* code : {"HEAR", "TRIAL"}) {
    r->initializeRecord();
    r->fldRef("Cal_Code").setFromStr(code);
    ASSERT_EQ(codes.addRecordPF(), 1);  // both of type T: duplicates in "Type"
  }
  // The qualified call runs the base class's add directly, bypassing any override, so the 0 is the
  // engine's own refusal of a second HEAR.
  r->initializeRecord();
  r->fldRef("Cal_Code").setFromStr("HEAR");
  EXPECT_EQ(codes.CtFileObj::addRecordPF(), 0);  // unique code
  // Index 2 is selected first so that the getIndex check below shows that neither the hit nor the
  // miss leaves the caller on another index.
  codes.setIndex(2);
  EXPECT_EQ(codes.searchMain("TRIAL"), 1);
  EXPECT_STREQ(codes.record()->fldRef("Cal_Code").cvtToStr(), "TRIAL");
  EXPECT_EQ(codes.searchMain("NONE"), 0);
  EXPECT_EQ(codes.getIndex(), 2);
  EXPECT_NE(dynamic_cast<VLCalRefFileObj*>(newVLFileObj(0, 7, 0).get()), nullptr);
}

TEST_F(VLSmallFilesTest, DocumentHistoryNames) {
  VLDocHistFileObj docs(nullptr, 0);
  ASSERT_TRUE(docs.opened());
  CtRecObj* r = docs.record();
  r->initializeRecord();
  r->fldRef("Client_ID").setFromStr("1000.00");
  r->fldRef("Coded_Doc").setFromStr("C:\\VELTRANO\\DOCS\\LETTER.DOC");
  r->fldRef("Assemb_Doc").setFromStr("");
  ASSERT_EQ(docs.addRecordPF(), 1);
  // The name is what follows the last separator, and an empty path gives an empty name. The update
  // below shows that forward slashes count too and that a blank inside the name is kept.
  EXPECT_STREQ(r->fldRef("Coded_Name_Only").cvtToStr(), "LETTER.DOC");
  EXPECT_STREQ(r->fldRef("Assemb_Name_Only").cvtToStr(), "");
  int lock = 0;
  ASSERT_EQ(docs.lockRecord(0, &lock, 0), 1);
  r->fldRef("Assemb_Doc").setFromStr("docs/out/SMITH LETTER.DOC");
  ASSERT_EQ(docs.updateRecord(), 1);
  EXPECT_STREQ(r->fldRef("Assemb_Name_Only").cvtToStr(), "SMITH LETTER.DOC");
  // Another record object given to the update gets its names set.
  CtRecObj other(docs.definition());
  other = *r;
  other.fldRef("Coded_Doc").setFromStr("X:\\A\\MEMO.DOT");
  ASSERT_EQ(docs.updateRecord(&other), 1);
  EXPECT_STREQ(other.fldRef("Coded_Name_Only").cvtToStr(), "MEMO.DOT");
  docs.unlockRecord(0);
}

TEST_F(VLSmallFilesTest, InstantMessages) {
  VLIMFileObj im(0);
  ASSERT_TRUE(im.opened());
  CtRecObj* r = im.record();
  // Status always goes in as 7, so the values checked later must have been computed from the flag
  // fields.
  auto add = [&](const char* owner, const char* id, const char* read, const char* deleted) {
    r->initializeRecord();
    r->fldRef("Owner").setFromStr(owner);
    r->fldRef("From").setFromStr("ANNE");
    r->fldRef("Message_ID").setFromStr(id);
    r->fldRef("Read").setFromStr(read);
    r->fldRef("Deleted").setFromStr(deleted);
    r->fldRef("Status").setFromStr("7");
    ASSERT_EQ(im.addRecordPF(), 1);
  };
  add("ANNE", "0", "Y", "Y");
  // 4097 is 0x1001: one bit for Read and one for Deleted, with nothing left of the 7.
  EXPECT_EQ(r->fldRef("Status").cvtToDouble(), 4097);
  // A Message_ID of 0 is replaced by the record's own sequence number; a nonzero one such as 57 is
  // kept.
  EXPECT_EQ(r->fldRef("Message_ID").cvtToDouble(), r->seqNo());
  add("bob", "57", "N", "N");
  EXPECT_EQ(r->fldRef("Message_ID").cvtToDouble(), 57);
  EXPECT_EQ(r->fldRef("Status").cvtToDouble(), 0);
  int lock = 0;
  ASSERT_EQ(im.lockRecord(0, &lock, 0), 1);
  r->fldRef("Replied").setFromStr("Y");
  r->fldRef("Forwarded").setFromStr("Y");
  r->fldRef("Status").setFromStr("1");
  ASSERT_EQ(im.updateRecord(), 1);
  im.unlockRecord(0);
  // Replied and Forwarded give 0x100 + 0x10; the 1 written by hand is dropped because Read is
  // still N.
  EXPECT_EQ(r->fldRef("Status").cvtToDouble(), 0x110);
  // Each user sees their own copies; with the checks off every copy.
  auto visible = [&im] {
    int n = 0;
    im.setIndex(0);
    for (int s = im.stepRecord(CT_FIRST); s == 1; s = im.stepRecord(CT_NEXT)) ++n;
    return n;
  };
  appState().allRecordAccess = 0;  // the private-record checks on
  // ANNE sent both messages but sees one, so the owner decides, not the sender. Her copy counts
  // although it is marked deleted.
  EXPECT_EQ(visible(), 1);
  appState().currentUserId = "BOB";
  // The owner was entered as "bob", so letter case does not matter.
  EXPECT_EQ(visible(), 1);
  appState().currentUserId = "CARL";
  EXPECT_EQ(visible(), 0);
  appState().allRecordAccess = 1;
  EXPECT_EQ(visible(), 2);
}

}  // namespace
}  // namespace vr::test
