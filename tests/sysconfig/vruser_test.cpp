// The user file: its layout, record defaults, opening with and without a
// folder, and the version resource's check and stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../ctfile/ctfile_fixture.h"
#include "data/vrfldobj.h"
#include "sysconfig/vruser.h"

namespace vr::test {
namespace {

// Each test works on real files in the working folder through UserFileObj, which creates the user
// file when none is there, so every table case that needs a fresh one deletes the old pair first.
// versionData builds the bytes of a version resource, putVersionResource stores them and
// readVersionResource fetches them back for comparison. The check and the stamp are then judged by
// those bytes and by the message the check hands out, while the layout tests read the shared
// definition directly.
constexpr const char* kNotFound = "User file not found.  Access Denied.";
constexpr const char* kMismatch =
    "The versions of the user file and program do not match.  A data conversion may need to be run.";

// Replaces (or adds) the version resource with the given data bytes.
void putVersionResource(CtFileObj& file, const std::vector<uint8_t>& data) {
  // The size is set before the buffer is fetched, because the copy below writes data.size() bytes
  // into it. Empty data skips the copy, since an empty vector may return a null pointer.
  file.setResBufferSize(static_cast<int>(data.size()));
  int len = 0;
  if (!data.empty()) std::memcpy(file.getResBuffer(&len), data.data(), data.size());
  ASSERT_EQ(file.updateResRec(kUserVersionRes, 1), 1);
}

// Builds the resource as four fixed marker bytes, verifId at 4 and 5 with the low byte first, the
// id at 6 to 11 and the build at 12 to 15. For example, 1234 is 0x04D2 and is stored as D2 04. A
// part that does not fit in size is left out whole, and size must be at least 4 for the marker.
std::vector<uint8_t> versionData(const char* id, int32_t build, int16_t verifId = 0, size_t size = 16) {
  std::vector<uint8_t> d(size, 0);
  d[0] = 0xA1;
  d[1] = 0xB2;
  d[2] = 0xC3;
  d[3] = 0xD4;
  if (size >= 6) {
    d[4] = static_cast<uint8_t>(verifId & 0xFF);
    d[5] = static_cast<uint8_t>((verifId >> 8) & 0xFF);
  }
  // The id is copied without its terminating zero and cut at six bytes. A shorter one leaves zeros
  // behind it.
  if (size >= 12) std::memcpy(d.data() + 6, id, std::min<size_t>(6, std::strlen(id)));
  if (size >= 16) storeI32(d.data() + 12, build);
  return d;
}

// Returns a copy, so the bytes outlive the file's buffer. An empty result stands for a resource
// that could not be read.
std::vector<uint8_t> readVersionResource(CtFileObj& file) {
  if (file.readResRec(kUserVersionRes, 1) != 1) return {};
  int len = 0;
  const uint8_t* p = file.getResBuffer(&len);
  return std::vector<uint8_t>(p, p + len);
}

using UserFileTest = CtFileTest;

TEST_F(UserFileTest, LayoutAsTheFileStoresIt) {
  UserFileDefObj& def = userFileDef();
  def.staticFileInit();
  EXPECT_EQ(def.getDescription(), "User");
  EXPECT_TRUE(def.hdrFlag(HDR_EXTENDED));
  EXPECT_TRUE(def.hdrFlag(HDR_TRANSACTION));
  ASSERT_EQ(def.getFldCount(), 60);
  std::vector<std::string> expected = {"USER_ID", "USER_INIT", "USER_NAME", "PASSWORD", "VERIF_ID", "ACCESS1",
                                       "ACCESS2", "ACCESS3",   "ACCESS4",   "ACCESS5",  "USE_TIMEKEEPERS"};
  // The order is compared as well as the names: 11 fields before these, 20 here and 29 after them
  // make the 60 asserted above.
  for (int i = 1; i <= 20; ++i) expected.push_back("TIMEKEEPER" + std::to_string(i));
  for (const char* n : {"MSG_COUNT", "GROUP_SW", "LOGIN_USER_SW", "OUTLOOK_SW", "GROUPWISE_SW", "TXT_COLOR",
                        "BK_COLOR", "REMOTE_USER_ID", "REMOTE_DATE", "REMOTE_TIME", "REMOTE_TYPE", "EMAIL_ADDRESS",
                        "VAVIVERE_SW", "INACTIVE_USER_SW", "ALPHA_1", "ALPHA_2", "ALPHA_3", "LONGINT_1", "LONGINT_2",
                        "LONGINT_3", "BOOLEAN_1", "BOOLEAN_2", "BOOLEAN_3", "PREFERENCES", "REGISTRY",
                        "USER_ID_LIST", "INTEGRATION_PREFS", "MEMO_2", "MEMO_3"}) {
    expected.push_back(n);
  }
  EXPECT_EQ(def.defOrder(), expected);

  const struct {
    const char* name;
    int32_t type;
    int32_t length;
  } fields[] = {
      {"USER_ID", FT_USER, 9},        {"USER_INIT", FT_ALPHA, 4},     {"USER_NAME", FT_ALPHA, 31},
      {"PASSWORD", FT_ALPHA, 21},     {"VERIF_ID", FT_ALPHA, 5},      {"ACCESS5", FT_ALPHA, 9},
      {"USE_TIMEKEEPERS", FT_BOOLEAN, 1}, {"TIMEKEEPER20", FT_SHORT, 2}, {"MSG_COUNT", FT_SHORT, 2},
      {"TXT_COLOR", FT_LONG, 4},      {"REMOTE_USER_ID", FT_ALPHA, 9}, {"EMAIL_ADDRESS", FT_EMAIL, 101},
      {"INACTIVE_USER_SW", FT_BOOLEAN, 1}, {"ALPHA_3", FT_ALPHA, 36}, {"LONGINT_2", FT_LONG, 4},
      {"PREFERENCES", FT_MEMO, 0},    {"MEMO_3", FT_MEMO, 0},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    FldDefObj* fld = def.searchFldName(f.name);
    ASSERT_NE(fld, nullptr);
    EXPECT_EQ(fld->type, f.type);
    // A length is skipped only for a variable-length type listed with 0, as the memos are. The
    // e-mail address is listed with 101, so its length is still compared.
    if (!isVariableLengthType(f.type) || f.length != 0) {
      EXPECT_EQ(fld->length, f.length);
    }
  }
  // Only the password carries a flag bit.
  for (const std::string& name : def.defOrder()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(def.searchFldName(name)->flags, name == "PASSWORD" ? static_cast<int32_t>(FLD_SCRAMBLED) : 0);
  }
  ASSERT_EQ(def.getIndexCount(), 1);
  IndexDefObj* idx = def.getIndDef(1);
  ASSERT_NE(idx, nullptr);
  EXPECT_EQ(idx->flags, 0);
  ASSERT_EQ(idx->segments.size(), 1u);
  EXPECT_EQ(idx->segments[0].fieldName, "USER_ID");
  EXPECT_EQ(def.getVarLenCount(), 7);  // six memos and the e-mail address
}

TEST_F(UserFileTest, RecordDefaultsAreBlackOnWhite) {
  UserFileObj file(0);
  ASSERT_TRUE(file.opened());
  UserRecObj* rec = file.userRec();
  ASSERT_NE(rec, nullptr);
  // Whatever the buffer held before, the defaults replace it.
  std::memset(rec->buffer() + userFileDef().hdrLen(), 0x5A, 64);
  rec->initializeRecord();
  EXPECT_EQ(std::string(rec->fldRef("TXT_COLOR").cvtToStr()), "0");
  EXPECT_EQ(std::string(rec->fldRef("BK_COLOR").cvtToStr()), "16777215");
  EXPECT_EQ(std::string(rec->fldRef("USER_NAME").cvtToStr()), "");
  // Reads the stored four bytes as well, so the result does not rest on the text conversion alone:
  // 16777215 is 0xFFFFFF.
  EXPECT_EQ(loadI32(rec->buffer() + userFileDef().getFldOffset("BK_COLOR")), 0xFFFFFF);
}

// Without a folder the file is "vruser" in the working folder; with one, the
// folder's file through the second definition. The open flag 0x100000 is
// always added.
TEST_F(UserFileTest, OpensWithAndWithoutAFolder) {
  std::filesystem::create_directory("SUB");
  {
    // Both objects stay open together, which shows that the two definitions do not disturb each
    // other. The block closes them before the folders are searched.
    UserFileObj here(0);
    EXPECT_TRUE(here.opened());
    EXPECT_EQ(here.definition(), &userFileDef());
    EXPECT_EQ(here.openFlags & kUserOpenFlag, kUserOpenFlag);
    UserFileObj there(0, "SUB\\");
    EXPECT_TRUE(there.opened());
    EXPECT_EQ(there.definition(), &userFileDefInFolder());
    ASSERT_NE(there.userRec(), nullptr);
    // The record keeps the layout of the first definition even though the file was opened through
    // the second. Field offsets are therefore the same for both.
    EXPECT_EQ(there.userRec()->getFileDef(), &userFileDef());
  }
  EXPECT_TRUE(std::filesystem::exists("vruser.dat") || std::filesystem::exists("VRUSER.DAT"));
  bool inSub = false;
  for (const auto& e : std::filesystem::directory_iterator("SUB")) {
    inSub = inSub || strcasecmp(e.path().filename().c_str(), "vruser.dat") == 0;
  }
  EXPECT_TRUE(inSub);
}

// A quiet open that fails leaves the object without a record.
TEST_F(UserFileTest, QuietOpenFailureHasNoRecord) {
  // Both files exist but hold only filler, so the open fails on their content and not because they
  // are absent.
  std::ofstream("vruser.dat", std::ios::binary) << std::string(300, 'x');
  std::ofstream("vruser.idx", std::ios::binary) << std::string(300, 'y');
  UserFileObj file(CTF_QUIET);
  EXPECT_FALSE(file.opened());
  EXPECT_NE(file.ctErr, 0);
  EXPECT_EQ(file.userRec(), nullptr);
  EXPECT_TRUE(ui_.reports.empty());
}

// The longer resource passes with another verification id, so neither that id nor the extra bytes
// count. The 13-byte one holds the whole id in bytes 6 to 11 but only one byte of the build word,
// and is a mismatch rather than a missing resource.
TEST_F(UserFileTest, SignatureCheck) {
  const struct {
    const char* what;
    bool present;
    std::vector<uint8_t> data;
    bool ok;
    const char* message;
  } cases[] = {
      {"no resource", false, {}, false, kNotFound},
      {"this version", true, versionData("VRXV15", 1999), true, ""},
      {"this version, longer resource", true, versionData("VRXV15", 1999, 7, 40), true, ""},
      {"version 14", true, versionData("VRXV14", 1999), false, kMismatch},
      {"id in small letters", true, versionData("vrxv15", 1999), false, kMismatch},
      {"other build", true, versionData("VRXV15", 2000), false, kMismatch},
      {"resource too short for the build word", true, versionData("VRXV15", 1999, 0, 13), false, kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the removal, the resource stored by the previous case would still be in the file.
    // The previous object has already gone out of scope here.
    std::filesystem::remove("vruser.dat");
    std::filesystem::remove("vruser.idx");
    UserFileObj file(0);
    ASSERT_TRUE(file.opened());
    if (c.present) putVersionResource(file, c.data);
    std::string message;
    EXPECT_EQ(file.signatureCheck(&message), c.ok);
    EXPECT_EQ(message, c.message);
    // The message pointer is optional, and the result must be the same without it.
    EXPECT_EQ(file.signatureCheck(nullptr), c.ok);
  }
  EXPECT_TRUE(ui_.reports.empty());
}

// The stamp writes the id and the build word and nothing else; a missing or
// short resource is made whole.
TEST_F(UserFileTest, SetSignatureCheckStampsOnlyIdAndBuild) {
  const struct {
    const char* what;
    bool present;
    std::vector<uint8_t> before;
  } cases[] = {
      {"version 14 resource", true, versionData("VRXV14", 1999, 1234, 24)},
      {"short resource", true, versionData("", 0, 99, 6)},
      {"no resource", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("vruser.dat");
    std::filesystem::remove("vruser.idx");
    {
      UserFileObj file(0);
      ASSERT_TRUE(file.opened());
      if (c.present) putVersionResource(file, c.before);
      // Each starting state must fail first, otherwise the later success would prove nothing about
      // the stamp.
      EXPECT_FALSE(file.signatureCheck());
      ASSERT_TRUE(file.setSignatureCheck());
      EXPECT_TRUE(file.signatureCheck());
      // Stamping again finds the resource and keeps it whole.
      ASSERT_TRUE(file.setSignatureCheck());
    }
    // A new object reads what reached the disk, not what the stamping object still held in memory.
    UserFileObj again(0);
    std::string message;
    EXPECT_TRUE(again.signatureCheck(&message)) << message;
    std::vector<uint8_t> after = readVersionResource(again);
    std::vector<uint8_t> expected = c.before;
    // The 24-byte resource keeps its length, its marker, its 1234 and its last eight bytes. The
    // 6-byte one grows to 16 and keeps its marker and 99, and a missing one starts as 16 zeros.
    if (expected.size() < 16) expected.resize(16, 0);
    std::memcpy(expected.data() + 6, "VRXV15", 6);
    storeI32(expected.data() + 12, 1999);
    EXPECT_EQ(after, expected);
  }
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr::test
