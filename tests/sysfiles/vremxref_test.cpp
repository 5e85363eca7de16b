// The e-mail cross-reference file: the records a user's address gets, how
// updates and deletes follow the user record, and the numbering of records
// added with the conversion's counter.
#include "sysconfig/vremxref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "sysfiles_fixture.h"

namespace vr::test {
namespace {

class EmailXRefTest : public SysFilesTest {
 protected:
  // (Key_FN, Key, Email_Address) of every record, in reference order.
  static std::vector<std::tuple<std::string, std::string, std::string>> entries(EmailXRefFileObj& x) {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    x.setIndex(6);
    for (int r = x.stepRecord(CT_FIRST); r != 0; r = x.stepRecord(CT_NEXT)) {
      CtRecObj& rec = *x.record();
      out.emplace_back(rec.fldRef("Key_FN").cvtToStr(), rec.fldRef("Key").cvtToStr(),
                       rec.fldRef("Email_Address").cvtToStr());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static EmailXRefRequest userRequest(UserFileObj& users) {
    EmailXRefRequest q;
    q.sourceFile = &users;
    q.aopName = "VLSYSTEM";
    q.aopFileName = "VRUSER";
    q.keyFields = UserFileObj::getEmailKeyList();
    return q;
  }
  static void addMailUser(UserFileObj& users, const char* id, const char* name, const char* address) {
    UserRecObj& rec = *users.userRec();
    rec.initializeRecord();
    rec.fldRef("USER_ID").setFromStr(id);
    rec.fldRef("USER_NAME").setFromStr(name);
    rec.fldRef("EMAIL_ADDRESS").setFromStr(address);
    ASSERT_EQ(users.addRecordPF(), 1);
    ASSERT_EQ(users.searchUser(id), 1);
  }
};

TEST_F(EmailXRefTest, FilterText) {
  EXPECT_EQ(EmailXRefRecObj::filterText("a+b#c"), "abc");
  EXPECT_EQ(EmailXRefRecObj::filterText("J. Doe-Smith/x_y@z.org\x01!"), "J. Doe-Smith/x_y@z.org\x01");
  userFileDef().staticFileInit();
  EXPECT_EQ(EmailXRefFileObj::getEmailFieldList(userFileDef()), "EMAIL_ADDRESS");
}

TEST_F(EmailXRefTest, UserAddressAddUpdateDelete) {
  UserFileObj users(0);
  EmailXRefFileObj x(0);
  ASSERT_TRUE(x.opened());
  addMailUser(users, "JD", "John Doe", "jd@firm.com");
  EmailXRefRequest q = userRequest(users);
  x.addRecords(q);
  EXPECT_EQ(q.emailFields, "EMAIL_ADDRESS");
  using E = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(entries(x), (std::vector<E>{{"EMAIL_ADDRESS", "jd@firm.com", "jd@firm.com"},
                                        {"USER_ID", "JD", "jd@firm.com"},
                                        {"USER_NAME", "John Doe", "jd@firm.com"}}));
  // A blanked name takes its record away.
  users.userRec()->fldRef("USER_NAME").setFromStr("");
  ASSERT_EQ(users.updateRecord(), 1);
  x.updateRecords(q);
  EXPECT_EQ(entries(x), (std::vector<E>{{"EMAIL_ADDRESS", "jd@firm.com", "jd@firm.com"},
                                        {"USER_ID", "JD", "jd@firm.com"}}));
  // A changed address rewrites the records.
  users.userRec()->fldRef("EMAIL_ADDRESS").setFromStr("john@firm.com");
  ASSERT_EQ(users.updateRecord(), 1);
  x.updateRecords(q);
  EXPECT_EQ(entries(x), (std::vector<E>{{"EMAIL_ADDRESS", "john@firm.com", "john@firm.com"},
                                        {"USER_ID", "JD", "john@firm.com"}}));
  // A blanked address takes them all.
  users.userRec()->fldRef("EMAIL_ADDRESS").setFromStr("");
  ASSERT_EQ(users.updateRecord(), 1);
  x.updateRecords(q);
  EXPECT_TRUE(entries(x).empty());
}

TEST_F(EmailXRefTest, NameEqualToTheIdGivesTwoRecordsAndLongKeysAreCut) {
  UserFileObj users(0);
  EmailXRefFileObj x(0);
  addMailUser(users, "AL", "al", "al@firm.com");
  EmailXRefRequest q = userRequest(users);
  x.addRecords(q);
  EXPECT_EQ(entries(x).size(), 2u);
  // A key over 50 characters is stored cut to 50 and filtered.
  const std::string longKey = "Key+one, over fifty characters long (it goes on and on)";
  users.userRec()->fldRef("MEMO_2").setFromStr(longKey.c_str());
  EmailXRefRequest m = userRequest(users);
  m.keyFields = "MEMO_2";
  x.addRecords(m);
  // (and the address's own record again: an add never looks for one)
  const auto all = entries(x);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::get<0>(all[2]), "MEMO_2");
  EXPECT_EQ(std::get<1>(all[2]), "Keyone over fifty characters long it goes on an");
}

// Records numbered from the conversion's counter take 4, 5, ... and the
// file's own counter follows to the last number used, so a later plain add
// cannot run into them.
TEST_F(EmailXRefTest, CounterNumbersRecordsAndRaisesTheFileCounter) {
  UserFileObj users(0);
  {
    EmailXRefFileObj x(0x14400);
    ASSERT_TRUE(x.opened());
    addMailUser(users, "JD", "John Doe", "jd@firm.com");
    EmailXRefRequest q = userRequest(users);
    int32_t counter = kFirstEmailXRefSeqNo;
    x.addRecords(q, &counter);
    EXPECT_EQ(counter, 7);
    addMailUser(users, "AL", "Al Bo", "al@firm.com");
    x.addRecords(q, &counter);
    EXPECT_EQ(counter, 10);
    EXPECT_EQ(x.serialCounter(), 9);
  }
  EmailXRefFileObj x(0);
  ASSERT_TRUE(x.opened());
  EXPECT_EQ(x.serialCounter(), 9);
  std::vector<int32_t> seqs;
  x.setIndex(-1);  // physical order: the indexes are built later from the data file
  for (int r = x.stepRecord(CT_FIRST); r != 0; r = x.stepRecord(CT_NEXT)) seqs.push_back(x.record()->seqNo());
  EXPECT_EQ(seqs, (std::vector<int32_t>{4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

std::vector<std::string> retired;
bool recordRetire(const std::string& path) {
  retired.push_back(path);
  return std::filesystem::remove(path);
}

// The old pair is only ever handed to the retire hook, index first; without
// a hook nothing is removed and the answer is false.
TEST_F(EmailXRefTest, DeleteFilesRetiresThroughTheHook) {
  std::ofstream("vremxref.dat") << "d";
  std::ofstream("vremxref.idx") << "i";
  setRetireFileHook(nullptr);
  EXPECT_FALSE(EmailXRefFileObj::deleteFiles());
  EXPECT_TRUE(std::filesystem::exists("vremxref.dat"));
  retired.clear();
  setRetireFileHook(recordRetire);
  EXPECT_TRUE(EmailXRefFileObj::deleteFiles());
  EXPECT_EQ(retired, (std::vector<std::string>{"vremxref.idx", "vremxref.dat"}));
  EXPECT_TRUE(EmailXRefFileObj::deleteFiles());  // nothing left to retire
  EXPECT_EQ(retired.size(), 2u);
  setRetireFileHook(nullptr);
}

}  // namespace
}  // namespace vr::test
