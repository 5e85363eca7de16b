// The firm file (a flat 279-byte record 1) and the user-data file.
#include "sysconfig/vrfirm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sysfiles_fixture.h"

namespace vr::test {
namespace {

using FirmTest = SysFilesTest;

// Pins down the firm record's byte layout, its reading and writing as a raw file, and the
// user-data file's keys. The firm file is checked from both sides, through FirmFileObj and as
// plain bytes on disk, so a shifted offset shows even if reader and writer agree with each other.
// The user-data file goes through the usual add of the data files instead.
TEST_F(FirmTest, FirmRecordLayout) {
  firmFileDef().staticFileInit();
  EXPECT_EQ(firmFileDef().getRecLen(), kFirmRecordLength);
  const struct {
    const char* name;
    int offset;
  } fields[] = {{"FIRM_NAME", 0},   {"STATE_FULLNAME", 61}, {"ADDRESS1", 77},    {"ADDRESS2", 111},
                {"ADDRESS3", 145},  {"COUNTY", 179},        {"FEDERAL_ID", 200}, {"PHONE", 212},
                {"FAX_PHONE", 238}, {"STATE_ID", 264}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(firmFileDef().getFldOffset(f.name), f.offset);
  }
}

TEST_F(FirmTest, FirmRecordOneIsWrittenAndRead) {
  {
    // The inner scope destroys the writing object before the file is measured and read back.
    FirmFileObj firm(0);
    firm.firmRec()->fldRef("FIRM_NAME").setFromStr("Smith & Jones");
    firm.firmRec()->fldRef("STATE_ID").setFromStr("12345678901234567");
    firm.writeRecord();
  }
  EXPECT_EQ(std::filesystem::file_size("vrfirm.dat"), static_cast<uintmax_t>(kFirmRecordLength));
  std::ifstream raw("vrfirm.dat", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  // The explicit length keeps the terminating null in the comparison.
  EXPECT_EQ(bytes.substr(0, 14), std::string("Smith & Jones\0", 14));
  // STATE_ID takes the last 15 bytes, 264 to 278. Of the 17 characters set, 14 are stored and the
  // last byte stays null.
  EXPECT_EQ(bytes.substr(264, 15), std::string("12345678901234\0", 15));
  FirmFileObj firm(0);
  firm.readRecord();
  EXPECT_STREQ(firm.firmRec()->fldRef("FIRM_NAME").cvtToStr(), "Smith & Jones");
}

// A file of 1 to 9 bytes is not read: the record keeps its zeros.
TEST_F(FirmTest, ShortFirmFileIsNotRead) {
  for (int size : {1, 9}) {
    SCOPED_TRACE(size);
    // Truncation makes the file exactly the size under test on each pass.
    std::ofstream("vrfirm.dat", std::ios::binary | std::ios::trunc)
        << std::string(static_cast<size_t>(size), 'X');
    FirmFileObj firm(0);
    firm.readRecord();
    EXPECT_STREQ(firm.firmRec()->fldRef("FIRM_NAME").cvtToStr(), "");
  }
}

TEST_F(FirmTest, UserDataKeepsSeveralKindsPerUser) {
  userDataFileDef().staticFileInit();
  EXPECT_EQ(userDataFileDef().getDescription(), "Email Status");
  EXPECT_FALSE(userDataFileDef().hdrFlag(HDR_TRANSACTION));
  ASSERT_EQ(userDataFileDef().getIndexCount(), 2);
  EXPECT_EQ(userDataFileDef().getIndDef(1)->flags, 3);
  EXPECT_EQ(userDataFileDef().getIndDef(2)->flags, 2);
  UserDataFileObj file(0);
  ASSERT_TRUE(file.opened());
  // Both records carry the same USER_ID and differ in Store_Type, so neither add may be refused as
  // a duplicate.
  for (const char* type : {"1", "2"}) {
    file.record()->initializeRecord();
    file.record()->fldRef("USER_ID").setFromStr("JD");
    file.record()->fldRef("Store_Type").setFromStr(type);
    file.record()->fldRef("Raw_Data").setFromStr("abc");
    EXPECT_EQ(file.addRecordPF(), 1);
  }
  EXPECT_EQ(file.recordCount(), 2);
}

}  // namespace
}  // namespace vr::test
