// Registry and INI settings variables: loading, stored forms, messages, the
// validators and Enum<E>.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/vrregistry.h"
#include "support/tempdir.h"
#include "support/tempini.h"
#include "sysconfig/vrautovar.h"

namespace vr {
namespace {

// A validator is a type with a static validate; the variable's read hands back the RVal of a
// refusal, message included.
struct EvenOnly {
  static RVal validate(uint32_t v) { return v % 2 == 0 ? RVal(true, nullptr) : RVal("odd value"); }
};

class AutoVarTest : public ::testing::Test {
 protected:
  // Stores raw bytes under the key the tests read, with size and type free so that values shorter
  // than a DWORD can be set up. A failed ASSERT here ends only this helper, not the test that
  // called it.
  void put(const char* name, const void* data, uint32_t size, uint32_t type = REG_DWORD) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kPath, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name, type, static_cast<const uint8_t*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static constexpr const char* kPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  // Made anew for each test, as the whole fixture is; the missing-key test relies on starting
  // without the key.
  test::TempRegistry reg_;
};

// Covers both ways a value can be absent: first no key at all, then a key holding only "Other".
// Each counts as success, and only code 2 (file not found) tells it from a real load, which gives
// 0.
TEST_F(AutoVarTest, MissingKeyOrValueKeepsTheDefault) {
  VrRegWrap<DWORD, DWORD> lua("EnableLUA", 7, HKEY_LOCAL_MACHINE, kPath);
  RVal r = lua.read();
  EXPECT_TRUE(r);
  EXPECT_EQ(r.code(), 2);
  EXPECT_EQ(lua.get(), 7u);
  uint32_t other = 1;
  put("Other", &other, 4);
  r = lua.read();
  EXPECT_TRUE(r);
  EXPECT_EQ(r.code(), 2);
  EXPECT_EQ(lua.get(), 7u);
}

TEST_F(AutoVarTest, LoadsTheValueAndHonoursTheValidator) {
  uint32_t one = 1;
  put("EnableLUA", &one, 4);
  VrRegWrap<DWORD, DWORD> lua("EnableLUA", 0, HKEY_LOCAL_MACHINE, kPath);
  RVal r = lua.read();
  EXPECT_TRUE(r);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(lua.get(), 1u);

  // The default is even and differs from the stored 1, so a refused load can be told from one that
  // was taken.
  VrRegWrap<DWORD, DWORD, EvenOnly> even("EnableLUA", 4, HKEY_LOCAL_MACHINE, kPath);
  r = even.read();
  EXPECT_FALSE(r);
  EXPECT_EQ(r.getMsg(), "odd value");
  EXPECT_EQ(even.get(), 4u);  // the refused value is not taken
}

TEST_F(AutoVarTest, ShortStoredValueIsReadWithinItsBlock) {
  const uint8_t two[2] = {0x34, 0x12};
  put("EnableLUA", two, 2, REG_BINARY);
  // The bytes 34 12 are little-endian 0x1234. The default of all ones shows that the upper half is
  // cleared: if it were kept, the result would be 0xFFFF1234.
  VrRegWrap<DWORD, DWORD> v("EnableLUA", 0xFFFFFFFF, HKEY_LOCAL_MACHINE, kPath);
  EXPECT_TRUE(v.read());
  EXPECT_EQ(v.get(), 0x1234u);
}

TEST_F(AutoVarTest, ShorterDataFillsTheLowBytesAndZeroesTheRest) {
  // One stored byte read by a 4-byte and a 2-byte variable: the byte, and
  // zero above it (nothing beyond the stored byte is read).
  const uint8_t one = 0x34;
  put("Small", &one, 1, REG_BINARY);
  VrRegWrap<DWORD, DWORD> wide("Small", 0xFFFFFFFF, HKEY_LOCAL_MACHINE, kPath);
  EXPECT_TRUE(wide.read());
  EXPECT_EQ(wide.get(), 0x34u);
  VrRegWrap<int16_t, int16_t> narrow("Small", -1, HKEY_LOCAL_MACHINE, kPath);
  EXPECT_TRUE(narrow.read());
  EXPECT_EQ(narrow.get(), 0x34);
  // A value of zero length still exists, so it loads as 0 rather than leaving the default of -1 as
  // a missing value would.
  put("Empty", &one, 0, REG_BINARY);
  VrRegWrap<int32_t, int32_t> none("Empty", -1, HKEY_LOCAL_MACHINE, kPath);
  EXPECT_TRUE(none.read());
  EXPECT_EQ(none.get(), 0);
}

class RegIniTest : public ::testing::Test {
 protected:
  // Reads the stored type and bytes with plain registry calls, so the stored form is checked
  // without relying on the class under test. A key that cannot be opened gives type 0 and no
  // bytes.
  static std::pair<uint32_t, std::string> raw(const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\VRXTest", KEY_READ, &k) != ERROR_SUCCESS) return {0, ""};
    uint32_t type = 0, size = 0;
    std::string data;
    // The first query, without a buffer, only asks for the size; the second fills the string. For
    // text the size includes the closing NUL, which is why the expected bytes end in \0.
    if (RegQueryValueEx(k, name, &type, nullptr, &size) == ERROR_SUCCESS) {
      data.resize(size);
      RegQueryValueEx(k, name, &type, reinterpret_cast<uint8_t*>(data.data()), &size);
    }
    RegCloseKey(k);
    return {type, data};
  }
  static std::string iniText(const char* key) {
    char buf[512] = {};
    vrGetProfile("Test", key, "<none>", buf, sizeof buf, "VRX.INI");
    return buf;
  }
  // Writes value, checks its stored form, then loads it into a second variable, first for the
  // registry and then for the INI file. The argument other must differ from value, or a read that
  // did nothing would pass.
  template <class T>
  static void roundTrip(const char* name, const T& value, uint32_t regType, const std::string& regBytes,
                        const std::string& ini, const T& other) {
    VrRegWrap<T, T> r(name, value, HKEY_CURRENT_USER, "Software\\VRXTest");
    RVal w = r.write();
    EXPECT_TRUE(w) << name << ": " << w.getMsg();
    EXPECT_EQ(raw(name), std::make_pair(regType, regBytes)) << name;
    VrRegWrap<T, T> rb(name, other, HKEY_CURRENT_USER, "Software\\VRXTest");
    RVal rr = rb.read();
    EXPECT_TRUE(rr) << name;
    // Code 0 rules out the "not there" success, which would have left the default.
    EXPECT_EQ(rr.code(), 0) << name;
    EXPECT_EQ(rb.get(), value) << name;

    VrIniWrap<T, T> i(name, value, "VRX.INI", "Test");
    EXPECT_TRUE(i.write()) << name;
    EXPECT_EQ(iniText(name), ini) << name;
    VrIniWrap<T, T> ib(name, other, "VRX.INI", "Test");
    EXPECT_TRUE(ib.read()) << name;
    EXPECT_EQ(ib.get(), value) << name;
  }
  test::TempRegistry reg_;
  test::TempIni ini_;
};

TEST_F(RegIniTest, EachTypeInItsStoredFormAndBack) {
  using namespace std::string_literals;
  roundTrip<int32_t>("Int", -2, REG_DWORD, "\xFE\xFF\xFF\xFF"s, "-2", 7);
  // The INI file holds the number as signed text, so the largest DWORD is written as -1 and must
  // come back as 4294967295.
  roundTrip<DWORD>("Dword", 4294967295u, REG_DWORD, "\xFF\xFF\xFF\xFF"s, "-1", 7);
  roundTrip<char>("Char", static_cast<char>(-1), REG_DWORD, "\xFF\xFF\xFF\xFF"s, "-1", 'x');
  // 300 is 0x012C, stored widened to four bytes as 2C 01 00 00. The s suffix keeps the zero bytes;
  // a plain literal would end at the first of them.
  roundTrip<int16_t>("Short", 300, REG_DWORD, "\x2C\x01\x00\x00"s, "300", 1);
  roundTrip<bool>("BoolT", true, REG_SZ, "true\0"s, "true", false);
  roundTrip<bool>("BoolF", false, REG_SZ, "false\0"s, "false", true);
  roundTrip<std::string>("Text", "a b", REG_SZ, "a b\0"s, "a b", "x");
}

TEST_F(RegIniTest, StoredTextsAsRead) {
  struct Case {
    const char* text;
    bool asBool;
  } cases[] = {{"TRUE", true}, {"tRuE", true}, {"1", false}, {"yes", false}};
  for (const Case& c : cases) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\VRXTest", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    RegSetValueEx(k, "B", REG_SZ, reinterpret_cast<const uint8_t*>(c.text),
                  static_cast<uint32_t>(strlen(c.text) + 1));
    RegCloseKey(k);
    // The default is the opposite of the expected result, so a text that was ignored would show.
    // Only "true", in any case, counts as true; "1" and "yes" are false.
    VrRegWrap<bool, bool> r("B", !c.asBool, HKEY_CURRENT_USER, "Software\\VRXTest");
    EXPECT_TRUE(r.read());
    EXPECT_EQ(r.get(), c.asBool) << c.text;
    ASSERT_EQ(vrWriteProfile("Test", "B", c.text, "VRX.INI"), 1);
    VrIniWrap<bool, bool> i("B", !c.asBool, "VRX.INI", "Test");
    EXPECT_TRUE(i.read());
    EXPECT_EQ(i.get(), c.asBool) << c.text;
  }

  // Numbers: the leading digits; none give 0; a char keeps 8 bits.
  ASSERT_EQ(vrWriteProfile("Test", "N", "12ab", "VRX.INI"), 1);
  VrIniWrap<int32_t, int32_t> n("N", 0, "VRX.INI", "Test");
  EXPECT_TRUE(n.read());
  EXPECT_EQ(n.get(), 12);
  // n still holds 12 from the read before, so the 0 below shows that a text without digits
  // overwrites the value rather than leaving it.
  ASSERT_EQ(vrWriteProfile("Test", "N", "ab", "VRX.INI"), 1);
  EXPECT_TRUE(n.read());
  EXPECT_EQ(n.get(), 0);
  ASSERT_EQ(vrWriteProfile("Test", "N", "300", "VRX.INI"), 1);
  VrIniWrap<char, char> c("N", 0, "VRX.INI", "Test");
  EXPECT_TRUE(c.read());
  // 300 is 256 + 44, and the low 8 bits are 44.
  EXPECT_EQ(c.get(), 44);

  // An empty entry leaves a text as it was; a long one is cut to 255.
  ASSERT_EQ(vrWriteProfile("Test", "S", "", "VRX.INI"), 1);
  VrIniWrap<std::string, std::string> s("S", "kept", "VRX.INI", "Test");
  EXPECT_TRUE(s.read());
  EXPECT_EQ(s.get(), "kept");
  ASSERT_EQ(vrWriteProfile("Test", "S", std::string(300, 'q').c_str(), "VRX.INI"), 1);
  EXPECT_TRUE(s.read());
  EXPECT_EQ(s.get(), std::string(255, 'q'));

  // REG_EXPAND_SZ is expanded, REG_SZ not.
  ::setenv("TEMP", "/tmp/vrx-temp", 1);
  const char text[] = "%TEMP%\\x";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\VRXTest", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  // The same bytes go in under both types, so the type alone decides whether %TEMP% is replaced.
  // The backslash is left as it is, even after a Unix path.
  RegSetValueEx(k, "E", REG_EXPAND_SZ, reinterpret_cast<const uint8_t*>(text), sizeof text);
  RegSetValueEx(k, "P", REG_SZ, reinterpret_cast<const uint8_t*>(text), sizeof text);
  RegCloseKey(k);
  VrRegWrap<std::string, std::string> e("E", "", HKEY_CURRENT_USER, "Software\\VRXTest");
  VrRegWrap<std::string, std::string> p("P", "", HKEY_CURRENT_USER, "Software\\VRXTest");
  EXPECT_TRUE(e.read());
  EXPECT_TRUE(p.read());
  EXPECT_EQ(e.get(), "/tmp/vrx-temp\\x");
  EXPECT_EQ(p.get(), text);
}

TEST_F(RegIniTest, IniWriteFailureNamesTheSettingAndTheStep) {
  // An INI write with no per-user folder.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the string that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/proc/vrx-none", 1);
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", "/proc/vrx-none", 1);
  VrIniWrap<int32_t, int32_t> i("Key", 1, "VRX.INI", "Test");
  RVal w = i.write();
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  ::setenv("HOME", savedHome.c_str(), 1);
  EXPECT_FALSE(w);
  EXPECT_EQ(w.kind(), RVal::kSysError);
  // rfind from position 0 tests for a prefix; the reason after it depends on the system's error
  // and is left open.
  EXPECT_EQ(w.getMsg().rfind("Unable to save Key.\nwriteInternal() failed.\nReason: ", 0), 0u) << w.getMsg();
}

TEST_F(RegIniTest, RegistryFailuresNameTheSettingAndTheStep) {
  // A registry folder that cannot be opened (a file stands in its way).
  test::TempDir blocked;
  // A directory cannot be made below a plain file, whatever rights the test runs with, so both
  // calls are bound to fail.
  const std::string file = blocked.file("plain");
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const char* old = std::getenv("VRX_REGISTRY_DIR");
  const std::string saved = old ? old : "";
  ::setenv("VRX_REGISTRY_DIR", (file + "/reg").c_str(), 1);
  VrRegWrap<int32_t, int32_t> v("Speed", 3, HKEY_CURRENT_USER, "Software\\VRXTest");
  // Both calls run before the variable is put back, since the folder must be blocked while they
  // work. Saving fails at creating the key and loading at opening it, and each message names its
  // own step.
  RVal w = v.write();
  RVal r = v.read();
  ::setenv("VRX_REGISTRY_DIR", saved.c_str(), 1);
  EXPECT_FALSE(w);
  EXPECT_EQ(w.kind(), RVal::kSysError);
  EXPECT_NE(w.code(), 0);
  // The reason is rebuilt from the returned code, so the check does not depend on the system's
  // wording.
  EXPECT_EQ(w.getMsg(),
            "Unable to save Speed.\nRegCreateKeyEx() failed.\nReason: " + getErrorString(w.code(), false));
  EXPECT_FALSE(r);
  EXPECT_EQ(r.getMsg(),
            "Unable to load Speed.\nRegOpenKeyEx() failed.\nReason: " + getErrorString(r.code(), false));
  EXPECT_EQ(v.get(), 3);
}

TEST(ValidateTest, RangeValidateOnAssignmentAndSet) {
  // Read and write always succeed here and touch no storage, so what is tested is the validator
  // alone.
  struct Var : VrBaseWrap<int32_t, int32_t, RangeValidate> {
    using VrBaseWrap::VrBaseWrap;
    using VrBaseWrap::operator=;
    RVal write() override { return RVal(true, nullptr); }
    RVal read() override { return RVal(true, nullptr); }
  } v("Type", 1);
  v = 2;
  EXPECT_EQ(v.get(), 2);
  // The validator takes 0 and 2 but refuses 3 and -1. A refused assignment leaves the old value
  // and raises nothing.
  v = 3;
  EXPECT_EQ(v.get(), 2);
  // True does not mean that the value was taken: -1 is refused and 2 stays. A caller must compare
  // the value afterwards.
  EXPECT_TRUE(v.set(-1));
  EXPECT_EQ(static_cast<const int32_t&>(v), 2);
  EXPECT_TRUE(v.set(0));
  EXPECT_EQ(v.get(), 0);
}

enum class Idx { kOne = 0, kTwo = 1, kSeven = 7 };

struct IdxTable : Enum<Idx> {
  void loadPairs() override {
    // Without this guard a second call would append both pairs again, because values() keeps
    // duplicates.
    if (filled_) return;
    addPair(Idx::kOne, "first.idx");
    addPair(Idx::kTwo, "second.idx");
    filled_ = true;
  }
};

TEST(EnumTest, PairsTablesAndLookups) {
  IdxTable t;
  t.addPair(Idx::kSeven, "");
  t.addPair(Idx::kSeven, nullptr);
  // These accessors do not fill the table; the first doGetString below does.
  EXPECT_TRUE(t.values().empty());
  EXPECT_TRUE(t.textToValue().empty());
  EXPECT_TRUE(t.valueToText().empty());
  EXPECT_EQ(t.doGetString(Idx::kTwo), "second.idx");
  EXPECT_EQ(t.doGetString(Idx::kSeven), "");
  // A second text for the same value wins in doGetString, but the earlier pair is not removed:
  // values() lists kTwo twice, and both texts still lead to "1", its number as text.
  t.addPair(Idx::kTwo, "other.idx");
  EXPECT_EQ(t.doGetString(Idx::kTwo), "other.idx");
  EXPECT_EQ(t.values(), (std::vector<Idx>{Idx::kOne, Idx::kTwo, Idx::kTwo}));
  EXPECT_EQ(t.textToValue().at("second.idx"), "1");
  EXPECT_EQ(t.textToValue().at("other.idx"), "1");
}

}  // namespace
}  // namespace vr
