// The System Configuration conversion end to end: a version-14 folder made
// by the version-14 writer (users, a group, a manager, inactive users,
// access ids and passwords that scramble to a zero byte, navigator sections,
// access records of 110 and 97 case-management flags, user data of store
// types 1 and 2, backups and restores of two products at one moment, a firm
// file) converted with and without the e-mail cross-reference rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../conversion/convtest.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvproducts.h"
#include "core/vrcodec.h"
#include "data/vrsupport.h"
#include "support/v14/v14data.h"
#include "support/v14/v14sysconfig.h"
#include "conversion/scconv/vrscconv.h"
#include "sysconfig/vraccess.h"
#include "sysconfig/vrfirm.h"
#include "sysfiles_fixture.h"

namespace vr::test {
namespace {

// The scrambler's key byte at position i: the text that scrambles to a zero
// byte there.
char zeroingChar(int i) {
  UserFileDefObj14 def;
  def.staticFileInit();
  CtRecObj rec(&def);
  const char* enc = rec.asciiToEncrypt("AAAAAAAAAAAAAAAAAAAA", 20);
  return static_cast<char>(static_cast<uint8_t>(enc[i]) ^ 'A');
}

// A text of printable characters whose scrambled form holds a zero byte.
std::string zeroScrambling(const std::string& base, int width) {
  for (int i = 0; i < width - 1 && i < static_cast<int>(base.size()); ++i) {
    const unsigned char c = static_cast<unsigned char>(zeroingChar(i));
    if (c >= 33 && c <= 126) {
      std::string s = base;
      s[static_cast<size_t>(i)] = static_cast<char>(c);
      return s;
    }
  }
  return std::string();
}

struct OldUser {
  std::string id, name, password, access1, access3, email, prefs, calList;
  bool group = false, inactive = false, login = true;
};

const char* kPrefs =
    "\r\n[VIRUD Navigator Customization]\r\nMain Folder=32776,100,32900\r\nOther=1"
    "\r\n[ZA3 Navigator Customization]\r\nMain Folder=35033,35092\r\nFile Folder=a,b||c"
    "\r\n[ROZI Navigator Customization]\r\nMain Folder=35033";

class SCConvTest : public SysFilesTest {
 protected:
  void SetUp() override {
    SysFilesTest::SetUp();
    rebuildEmailXRef = false;
    delete convEmailXRefFile;
    convEmailXRefFile = nullptr;
    emailXRefSeqNo = kFirstEmailXRefSeqNo;
    AccessRights::reset();
  }
  void TearDown() override {
    delete convEmailXRefFile;
    convEmailXRefFile = nullptr;
    rebuildEmailXRef = false;
    SysFilesTest::TearDown();
  }

  std::vector<OldUser> users() {
    OldUser boss{"BOSS", "Big Boss", zeroScrambling("secret12", 21), "MANAGER", "", "boss@firm.com",
                 kPrefs, ""};
    OldUser jd{"JD",      "John Doe",    "pw", zeroScrambling("CLERKS", 9),
               "BILLING", "jd@firm.com", "",   "JDYYN|XY|BOBNNY"};
    OldUser old{"OLD", "Old Hand", "x", "CLERKS", "", "", "", ""};
    old.inactive = true;
    OldUser staff{"STAFF", "Staff", "", "", "", "", "", "JD|BOSS|"};
    staff.group = true;
    return {boss, jd, old, staff};
  }

  // Writes the version-14 folder into the working folder; dataFill and
  // dataRecords, when given, make the user-data records instead.
  void writeFolder(std::function<void(CtRecObj&, int)> dataFill = nullptr, int dataRecords = 2) {
    v14::Folder folder = v14::Folder::make(data_.file("v14"), 7);
    std::filesystem::current_path(folder.path());
    // The old layouts come from the conversion's own file list.
    for (const SCFileRow& f : sysConfigFiles()) layouts_[f.fileName].reset(f.makeOld());
    FileDefObj& userDef = *layouts_.at("vruser");
    FileDefObj& accessDef = *layouts_.at("vraccess");
    FileDefObj& dataDef = *layouts_.at("vrudata");
    FileDefObj& supportDef = *layouts_.at("vrsupprt");
    const std::vector<OldUser> us = users();
    v14::CtFileRecipe u;
    u.name = "vruser";
    u.layout = &userDef;
    u.records = static_cast<int>(us.size());
    u.resources = {v14::userVersionResource("VRXV14", 1999)};
    u.fill = [us](CtRecObj& rec, int n, std::mt19937&) {
      const OldUser& o = us[static_cast<size_t>(n - 1)];
      rec.fldRef("USER_ID").setFromStr(o.id.c_str());
      rec.fldRef("USER_NAME").setFromStr(o.name.c_str());
      rec.fldRef("PASSWORD").setFromStr(o.password.c_str());
      FileDefObj* d = rec.getFileDef();
      for (int a = 1; a <= 5; ++a) {
        const std::string f = "ACCESS" + std::to_string(a);
        const std::string v = a == 1 ? o.access1 : a == 3 ? o.access3 : "";
        rec.putStringEnc(d->getFldOffset(f), v.c_str(), d->getFldLen(f));
      }
      rec.fldRef("EMAIL_ADDRESS").setFromStr(o.email.c_str());
      rec.fldRef("PREFERENCES").setFromStr(o.prefs.c_str());
      rec.fldRef("USER_ID_LIST").setFromStr(o.calList.c_str());
      rec.fldRef("GROUP_SW").setFromStr(o.group ? "Y" : "N");
      rec.fldRef("INACTIVE_USER_SW").setFromStr(o.inactive ? "Y" : "N");
      rec.fldRef("LOGIN_USER_SW").setFromStr(o.login ? "Y" : "N");
      rec.hdrFlags(0);
    };
    v14::writeCtFile(folder, u);

    v14::CtFileRecipe a;
    a.name = "vraccess";
    a.layout = &accessDef;
    a.records = 2;
    a.fill = [](CtRecObj& rec, int n, std::mt19937&) {
      rec.initializeRecord();
      rec.fldRef("ACCESS_ID").setFromStr(n == 1 ? "CLERKS" : "BILLING");
      std::string vl(n == 1 ? 110 : 97, 'N');
      rec.fldRef("VL_ACCESS_FLAGS").setFromStr(vl.c_str());
      std::string ax(250, 'N');
      ax[94] = 'Y';
      rec.fldRef("AX_ACCESS_FLAGS").setFromStr(ax.c_str());
    };
    v14::writeCtFile(folder, a);

    v14::CtFileRecipe d;
    d.name = "vrudata";
    d.layout = &dataDef;
    d.records = dataRecords;
    d.fill = [dataFill](CtRecObj& rec, int n, std::mt19937&) {
      if (dataFill) {
        dataFill(rec, n);
        return;
      }
      std::string block;
      for (int i = 0; i < 74; ++i) block.push_back(static_cast<char>(i + 1));
      std::string enc;
      ASSERT_TRUE(encode(block.data(), static_cast<int>(block.size()), &enc, 2, 1));
      rec.fldRef("USER_ID").setFromStr("JD");
      rec.fldRef("Store_Type").setFromStr(n == 1 ? "1" : "2");
      rec.fldRef("Data_Length").setFromStr("74");
      rec.fldRef("Raw_Data").setFromStr(enc.c_str());
    };
    v14::writeCtFile(folder, d);

    // Backups of products 0 and 1 (one a second earlier, one a second
    // later) and a restore of product 0, all at one moment by one user; a
    // later backup; a product-3 record; another user's backup.
    struct Ev {
      int16_t product, feature;
      uint32_t ms;
      const char* user;
    };
    static const std::vector<Ev> events = {
        {0, 1, 100500, "JD"},  {1, 12, 99800, "JD"}, {1, 12, 101200, "JD"}, {0, 2, 100900, "JD"},
        {1, 12, 103000, "JD"}, {3, 1, 100500, "JD"}, {0, 1, 100600, "AL"},
    };
    v14::CtFileRecipe s;
    s.name = "vrsupprt";
    s.layout = &supportDef;
    s.records = static_cast<int>(events.size());
    s.fill = [](CtRecObj& rec, int n, std::mt19937&) {
      const Ev& e = events[static_cast<size_t>(n - 1)];
      FileDefObj* def = rec.getFileDef();
      uint8_t* b = rec.buffer();
      storeI32(b + def->getFldOffset("PRODUCT"), 0);
      b[def->getFldOffset("PRODUCT")] = static_cast<uint8_t>(e.product);
      b[def->getFldOffset("FEATURE")] = static_cast<uint8_t>(e.feature);
      b[def->getFldOffset("FEATURE") + 1] = 0;
      storeI32(b + def->getFldOffset("REC_DATE"), 2460000);
      storeI32(b + def->getFldOffset("REC_TIME"), static_cast<int32_t>(e.ms));
      rec.fldRef("REC_USER").setFromStr(e.user);
      std::memset(b + def->getFldOffset("CLIENT_1"), 0, 13);
      std::memcpy(b + def->getFldOffset("CLIENT_1"), "   1234.001", 11);
    };
    v14::writeCtFile(folder, s);

    FirmFileObj firm(0);
    firm.firmRec()->fldRef("FIRM_NAME").setFromStr("Smith & Jones");
    firm.writeRecord();
  }

  std::vector<std::string> runConversion() {
    {
      // The run's log, as the run page sets it.
      ConvLog log;
      setConvLog(&log);
      SCConvManager m(nullptr, &log);
      m.writeLogHeader("System Configuration");
      m.convert();
      setConvLog(nullptr);
    }
    EXPECT_TRUE(finishSysConfigConversion(nullptr));
    return logLines(kConvLogName);
  }

  std::map<std::string, std::unique_ptr<FileDefObj>> layouts_;

  static std::map<std::string, Record> byId(const std::vector<Record>& records, const char* key) {
    std::map<std::string, Record> m;
    for (const Record& r : records) m[r.at(key)] = r;
    return m;
  }
};

TEST_F(SCConvTest, VersionFourteenFolderConverts) {
  writeFolder();
  ASSERT_EQ(openCtreeFileCount(), 0);
  const std::string firmBefore = fileBytes("vrfirm.dat");
  const auto usersOld = byId(readRecords("vruser"), "USER_ID");
  const auto accessOld = byId(readRecords("vraccess"), "ACCESS_ID");
  const std::vector<std::string> lines = runConversion();
  // Every field and sequence number carried over (verification ids too: the
  // copy uses the plain add), but for the memos the converter rewrites.
  const auto usersNew = byId(readRecords("vruser"), "USER_ID");
  ASSERT_EQ(usersNew.size(), usersOld.size() + 1);
  for (const auto& [id, old] : usersOld) {
    for (const auto& [field, value] : old) {
      if (field == "PREFERENCES" || field == "USER_ID_LIST") continue;
      SCOPED_TRACE(id + " " + field);
      EXPECT_EQ(usersNew.at(id).at(field), value);
    }
  }
  const auto accessNew = byId(readRecords("vraccess"), "ACCESS_ID");
  for (const auto& [id, old] : accessOld) {
    for (const auto& [field, value] : old) {
      if (field == "VL_ACCESS_FLAGS" || field == "AX_ACCESS_FLAGS") continue;
      SCOPED_TRACE(id + " " + field);
      EXPECT_EQ(accessNew.at(id).at(field), value);
    }
  }
  const std::vector<std::string> expectedLog = {"",
                                                "System Configuration Conversion",
                                                "-------------------",
                                                "Email Status (vrudata):",
                                                "   *** Data changed ***",
                                                "User (vruser):",
                                                "   *** Data changed ***",
                                                "Access (vraccess):",
                                                "   *** Data changed ***",
                                                "Support (vrsupprt):",
                                                "   *** Data changed ***",
                                                "Complete"};
  EXPECT_EQ(lines, expectedLog);
  for (const char* f : {"vrudata", "vruser", "vraccess", "vrsupprt"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(storedVersion(f), kDefVersion);
    for (const char* suffix : {"_14.dat", "_14.idx", "_15.dat", "_15.idx"}) {
      EXPECT_FALSE(std::filesystem::exists(std::string(f) + suffix));
    }
  }
  EXPECT_EQ(fileBytes("vrfirm.dat"), firmBefore);
  EXPECT_FALSE(std::filesystem::exists("vremxref.dat"));

  // Users: every field as written, the navigator sections translated, the
  // file folder extended, calendar rights cleaned, access ids and passwords
  // unchanged byte for byte.
  {
    UserFileObj file(0);
    ASSERT_TRUE(file.opened());
    EXPECT_TRUE(file.signatureCheck());
    for (const OldUser& o : users()) {
      SCOPED_TRACE(o.id);
      ASSERT_EQ(file.searchUser(o.id), 1);
      UserRecObj& rec = *file.userRec();
      EXPECT_STREQ(rec.fldRef("USER_NAME").cvtToStr(), o.name.c_str());
      EXPECT_STREQ(rec.fldRef("PASSWORD").cvtToStr(), o.password.c_str());
      EXPECT_EQ(rec.access(1), o.access1);
      EXPECT_EQ(rec.access(3), o.access3);
      EXPECT_STREQ(rec.fldRef("EMAIL_ADDRESS").cvtToStr(), o.email.c_str());
      EXPECT_STREQ(rec.fldRef("INACTIVE_USER_SW").cvtToStr(), o.inactive ? "Y" : "N");
      EXPECT_STREQ(rec.fldRef("GROUP_SW").cvtToStr(), o.group ? "Y" : "N");
    }
    ASSERT_FALSE(users()[0].password.empty());
    ASSERT_FALSE(users()[1].access1.empty());
    ASSERT_EQ(file.searchUser("JD"), 1);
    EXPECT_STREQ(file.userRec()->fldRef("USER_ID_LIST").cvtToStr(), "JDYYN|BOBNNY");
    ASSERT_EQ(file.searchUser("STAFF"), 1);
    EXPECT_STREQ(file.userRec()->fldRef("USER_ID_LIST").cvtToStr(), "JD|BOSS|");
    ASSERT_EQ(file.searchUser("BOSS"), 1);
    EXPECT_STREQ(file.getUserProfileStrST("VIRUD Navigator Customization", "Main Folder"), "33206,100,33227");
    EXPECT_STREQ(file.getUserProfileStrST("VIRUD Navigator Customization", "Other"), "1");
    EXPECT_STREQ(file.getUserProfileStrST("ZA3 Navigator Customization", "Main Folder"), "33206,33223");
    EXPECT_STREQ(file.getUserProfileStrST("ZA3 Navigator Customization", "File Folder"),
                 "a,b|vlsystem,vlejot|c");
    EXPECT_STREQ(file.getUserProfileStrST("ROZI Navigator Customization", "Main Folder"), "35033");

    // The conversion's own user: a manager that cannot log in, inactive, with
    // a password no one was told.
    ASSERT_EQ(file.searchUser(kConvUserId), 1);
    UserRecObj& cu = *file.userRec();
    EXPECT_STREQ(cu.fldRef("USER_NAME").cvtToStr(), "Version 15 Conversion User");
    EXPECT_EQ(cu.access(1), "MANAGER");
    EXPECT_STREQ(cu.fldRef("LOGIN_USER_SW").cvtToStr(), "N");
    EXPECT_STREQ(cu.fldRef("INACTIVE_USER_SW").cvtToStr(), "Y");
    const std::string password = cu.fldRef("PASSWORD").cvtToStr();
    EXPECT_EQ(password.size(), 20u);
    for (const std::string& line : logLines(kConvLogName)) EXPECT_EQ(line.find(password), std::string::npos);
  }

  // Access records: 110 flags get the new case-management rights, 97 stay.
  const auto access = byId(readRecords("vraccess"), "ACCESS_ID");
  std::string vl(110, 'N');
  for (int i = 92; i <= 95; ++i) vl[static_cast<size_t>(i)] = 'Y';
  EXPECT_EQ(access.at("CLERKS").at("VL_ACCESS_FLAGS"), vl);
  EXPECT_EQ(access.at("BILLING").at("VL_ACCESS_FLAGS"), std::string(97, 'N'));
  EXPECT_EQ(access.at("CLERKS").at("AX_ACCESS_FLAGS")[138], 'Y');

  // User data: 37-byte entries widened to 38.
  const std::vector<Record> data = readRecords("vrudata");
  ASSERT_EQ(data.size(), 2u);
  for (const Record& r : data) {
    char* block = nullptr;
    const int len = decode(r.at("Raw_Data").c_str(), &block);
    std::string bytes(block, static_cast<size_t>(std::max(len, 0)));
    std::free(block);
    if (r.at("Store_Type") == "1") {
      ASSERT_EQ(len, 76);
      EXPECT_EQ(r.at("Data_Length"), "76");
      EXPECT_EQ(bytes[17], '\0');
      EXPECT_EQ(bytes[55], '\0');
      EXPECT_EQ(bytes[18], 18);
      EXPECT_EQ(bytes[75], 74);
    } else {
      EXPECT_EQ(len, 74);
      EXPECT_EQ(r.at("Data_Length"), "74");
    }
  }

  // Support log: one entry per moment, user and kind.
  const std::vector<Record> support = readRecords("vrsupprt");
  std::vector<std::string> kept;
  for (const Record& r : support) {
    kept.push_back(r.at("PRODUCT") + "/" + r.at("FEATURE") + "/" + r.at("REC_USER") + "/" + r.at("CLIENT_1"));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"-1/0/JD/1234.001", "-1/1/JD/1234.001", "-1/0/JD/1234.001",
                                            "3/1/JD/1234.001", "-1/0/AL/1234.001"}));

  // A second run changes nothing.
  const auto usersBefore = readRecords("vruser");
  const auto accessBefore = readRecords("vraccess");
  const std::vector<std::string> again = runConversion();
  EXPECT_EQ(readRecords("vruser"), usersBefore);
  EXPECT_EQ(readRecords("vraccess"), accessBefore);
}

// Through the product registry, as the run makes the step: case management
// is converted too, so the cross-reference file is made anew and the users'
// addresses are numbered from 4 on.
// User data of store type 1 that cannot be read as 37-byte entries (a text
// the codec refuses, fewer bytes than one entry, bytes after the last whole
// entry) is named in the log, never passed over: the whole entries are
// widened, the rest is not made up.
TEST_F(SCConvTest, UserDataThatEndsInsideAnEntryIsReported) {
  auto entries = [](int bytes) {
    std::string block;
    for (int i = 0; i < bytes; ++i) block.push_back(static_cast<char>(i + 1));
    std::string enc;
    EXPECT_TRUE(encode(block.data(), static_cast<int>(block.size()), &enc, 2, 1));
    return enc;
  };
  struct Data {
    const char* user;
    std::string raw;
    int storedLength;
  };
  const std::vector<Data> cases = {
      {"WHOLE", entries(74), 74},
      {"CUT", entries(73), 74},
      {"SHORT", entries(20), 37},
      {"BAD", "\x55" + entries(74).substr(1), 74},
  };
  writeFolder(
      [&cases](CtRecObj& rec, int n) {
        const Data& c = cases[static_cast<size_t>(n - 1)];
        rec.fldRef("USER_ID").setFromStr(c.user);
        rec.fldRef("Store_Type").setFromStr("1");
        rec.fldRef("Data_Length").setFromStr(std::to_string(c.storedLength).c_str());
        rec.fldRef("Raw_Data").setFromStr(c.raw.c_str());
      },
      static_cast<int>(cases.size()));
  const std::vector<std::string> lines = runConversion();
  auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("vrudata.dat: the e-mail status data of user CUT ends inside an entry; its last 36 bytes were "
                  "not carried over (the old file is kept in VRV14OLD)."));
  EXPECT_TRUE(has("vrudata.dat: the e-mail status data of user SHORT cannot be read as entries; it was kept as "
                  "stored (the old file is kept in VRV14OLD)."));
  EXPECT_TRUE(has("vrudata.dat: the e-mail status data of user BAD cannot be read as entries; it was kept as "
                  "stored (the old file is kept in VRV14OLD)."));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("WHOLE") != std::string::npos; }),
            0);

  const auto data = byId(readRecords("vrudata"), "USER_ID");
  ASSERT_EQ(data.size(), cases.size());
  EXPECT_EQ(data.at("WHOLE").at("Data_Length"), "76");
  EXPECT_EQ(data.at("CUT").at("Data_Length"), "38");
  EXPECT_EQ(data.at("SHORT").at("Raw_Data"), cases[2].raw);
  EXPECT_EQ(data.at("BAD").at("Raw_Data"), cases[3].raw);
}

TEST_F(SCConvTest, CrossReferenceRebuiltWhileCaseManagementConverts) {
  writeFolder();
  v14::writeFile(v14::Folder::open(std::filesystem::current_path().string()), "vremxref.dat",
                 "old cross-reference");
  registerSysConfigConversion([] { return true; });
  {
    ConvLog log;
    EXPECT_TRUE(runProductStep(kSysConfigProduct, nullptr, &log));
  }
  clearConvProducts();
  EXPECT_TRUE(rebuildEmailXRef);
  {
    UserFileObj users(0);
    EXPECT_TRUE(users.signatureCheck());
    EXPECT_EQ(users.searchUser(kConvUserId), 1);
  }
  // The old file went into the holding folder, never deleted.
  EXPECT_EQ(fileBytes("VRV14OLD/vremxref.dat"), "old cross-reference");
  ASSERT_NE(convEmailXRefFile, nullptr);
  const int32_t last = emailXRefSeqNo - 1;
  // BOSS and JD: three records each (id, name, address).
  EXPECT_EQ(last, kFirstEmailXRefSeqNo + 5);
  EXPECT_GE(convEmailXRefFile->serialCounter(), last);
  std::vector<std::pair<int32_t, std::string>> entries;
  convEmailXRefFile->setIndex(-1);
  convEmailXRefFile->clearRecord();
  while (convEmailXRefFile->stepRecord(CT_NEXT) == 1) {
    CtRecObj& r = *convEmailXRefFile->record();
    entries.emplace_back(r.seqNo(),
                         std::string(r.fldRef("Key_FN").cvtToStr()) + "=" + r.fldRef("Key").cvtToStr());
  }
  EXPECT_EQ(entries, (std::vector<std::pair<int32_t, std::string>>{{4, "USER_ID=BOSS"},
                                                                   {5, "USER_NAME=Big Boss"},
                                                                   {6, "EMAIL_ADDRESS=boss@firm.com"},
                                                                   {7, "USER_ID=JD"},
                                                                   {8, "USER_NAME=John Doe"},
                                                                   {9, "EMAIL_ADDRESS=jd@firm.com"}}));

  // A second run finds a version-15 user file: the flag goes down and the
  // cross-reference file is neither retired nor made again.
  delete convEmailXRefFile;
  convEmailXRefFile = nullptr;
  const std::string xrefBefore = fileBytes("vremxref.dat");
  rebuildEmailXRef = true;
  runConversion();
  EXPECT_FALSE(rebuildEmailXRef);
  EXPECT_EQ(convEmailXRefFile, nullptr);
  EXPECT_EQ(fileBytes("vremxref.dat"), xrefBefore);
  EXPECT_EQ(fileBytes("VRV14OLD/vremxref.dat"), "old cross-reference");
}

// The writer's registered System Configuration product (what the sample
// folder holds), converted with and without the cross-reference rebuild: the
// same log, every file stamped, nothing left beside the files, the firm file
// untouched, and a second run that changes nothing.
TEST_F(SCConvTest, WriterProductConvertsAndASecondRunChangesNothing) {
  for (const bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "with the cross-reference" : "without");
    std::filesystem::current_path(data_.path());
    v14::registerSysConfigWriter();
    const v14::Folder folder = v14::Folder::make(data_.file("product0"), 11);
    std::filesystem::current_path(folder.path());
    ASSERT_TRUE(v14::writeProduct(folder, kSysConfigProduct));
    const std::string firm = fileBytes(kFirmFileName);
    const auto usersOld = byId(readRecords("vruser"), "USER_ID");
    const auto supportOld = readRecords("vrsupprt");
    const auto settingsOld = readRecords("vrconfig");
    delete convEmailXRefFile;
    convEmailXRefFile = nullptr;
    emailXRefSeqNo = kFirstEmailXRefSeqNo;
    rebuildEmailXRef = rebuild;
    const std::vector<std::string> lines = runConversion();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"", "System Configuration Conversion", "-------------------",
                                        "Email Status (vrudata):", "   *** Data changed ***",
                                        "User (vruser):", "   *** Data changed ***",
                                        "Access (vraccess):", "   *** Data changed ***", "Config (vrconfig):",
                                        "Support (vrsupprt):", "   *** Data changed ***", "Complete"}));
    for (const SCFileRow& f : sysConfigFiles()) {
      SCOPED_TRACE(f.fileName);
      EXPECT_EQ(storedVersion(f.fileName), kDefVersion);
      for (const char* suffix : {"_14.dat", "_14.idx", "_15.dat", "_15.idx"}) {
        EXPECT_FALSE(std::filesystem::exists(std::string(f.fileName) + suffix));
      }
    }
    EXPECT_EQ(fileBytes(kFirmFileName), firm);
    // The settings records unchanged (the layout is the same: only stamped).
    EXPECT_EQ(readRecords("vrconfig"), settingsOld);
    EXPECT_EQ(settingsOld.size(), static_cast<size_t>(v14::kSysConfigRecords));
    const auto usersNew = byId(readRecords("vruser"), "USER_ID");
    EXPECT_EQ(usersNew.size(), usersOld.size() + 1);
    for (const auto& [id, old] : usersOld) {
      for (const char* field : {"PASSWORD", "VERIF_ID", "ACCESS1", "USER_NAME", "EMAIL_ADDRESS", "#seq"}) {
        SCOPED_TRACE(id + " " + field);
        EXPECT_EQ(usersNew.at(id).at(field), old.at(field));
      }
    }
    // Of each pair of products backing up (or restoring) at one moment one
    // entry stays.
    EXPECT_LT(readRecords("vrsupprt").size(), supportOld.size());
    // The cross-reference: three records per user with an address (ids and
    // names differ), numbered from 4.
    int withAddress = 0;
    for (const auto& [id, old] : usersOld) withAddress += old.at("EMAIL_ADDRESS").empty() ? 0 : 1;
    EXPECT_EQ(emailXRefSeqNo - kFirstEmailXRefSeqNo, rebuild ? 3 * withAddress : 0);
    EXPECT_EQ(convEmailXRefFile != nullptr, rebuild);
    delete convEmailXRefFile;
    convEmailXRefFile = nullptr;

    std::map<std::string, std::vector<Record>> after;
    for (const SCFileRow& f : sysConfigFiles()) after[f.fileName] = readRecords(f.fileName);
    const std::vector<std::string> again = runConversion();
    EXPECT_EQ(again,
              (std::vector<std::string>{"", "System Configuration Conversion", "-------------------",
                                        "Email Status (vrudata):", "User (vruser):", "Access (vraccess):",
                                        "Config (vrconfig):", "Support (vrsupprt):", "Complete"}));
    for (const SCFileRow& f : sysConfigFiles()) {
      SCOPED_TRACE(f.fileName);
      EXPECT_EQ(readRecords(f.fileName), after[f.fileName]);
    }
    std::filesystem::current_path(data_.path());
  }
  clearConvProducts();
}

}  // namespace
}  // namespace vr::test
