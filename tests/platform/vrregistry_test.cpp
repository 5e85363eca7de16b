/*
 * Checks a registry with Windows-style Reg calls that is stored in one database file per hive. The
 * fixture's TempRegistry gives the tests a registry of their own, and its helpers create keys and
 * move strings and numbers in and out as raw bytes. Handles carry the access rights they were
 * opened with, and the tests close them by hand. The tests go from single keys and values through
 * rights, deletion and enumeration to two processes writing to the same key.
 */
#include "platform/vrregistry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/vrle.h"
#include "support/childwait.h"
#include "support/tempdir.h"

namespace vr {
namespace {

// The helpers hide the byte-pointer casts and the size arguments, so that a test calls the Reg
// functions directly only where those details are what it checks.
class RegistryTest : public ::testing::Test {
 protected:
  // Takes a whole path and makes the missing keys along it. A failure is recorded with EXPECT
  // because ASSERT cannot be used in a function that returns a value; the caller then goes on with
  // whatever handle it got.
  HKEY create(const char* path, uint32_t access = KEY_ALL_ACCESS, uint32_t* disp = nullptr) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path, access, &k, disp), ERROR_SUCCESS) << path;
    return k;
  }
  // Counts the closing NUL as part of the data, so "hello" is stored as 6 bytes; the size checks
  // in the tests rely on this.
  static long setString(HKEY k, const char* name, const std::string& s) {
    return RegSetValueEx(k, name, REG_SZ, reinterpret_cast<const uint8_t*>(s.c_str()),
                         static_cast<uint32_t>(s.size() + 1));
  }
  // Lays the number out byte by byte with le::put32, so the stored form does not come from the
  // memory layout of v.
  static long setDword(HKEY k, const char* name, uint32_t v) {
    uint8_t b[4];
    le::put32(b, v);
    return RegSetValueEx(k, name, REG_DWORD, b, 4);
  }
  // Every failure gives "<missing>", not just an absent value: a handle without the query right or
  // a value over 256 bytes looks the same. strnlen stops at the stored size because a value may
  // have been written without a NUL.
  static std::string getString(HKEY k, const char* name, uint32_t* type = nullptr) {
    char buf[256];
    uint32_t size = sizeof buf;
    if (RegQueryValueEx(k, name, type, reinterpret_cast<uint8_t*>(buf), &size) != ERROR_SUCCESS)
      return "<missing>";
    // The value as written, up to its first NUL.
    return std::string(buf, strnlen(buf, size));
  }

  test::TempRegistry reg_;
};

TEST_F(RegistryTest, CreateOpenAndDisposition) {
  uint32_t disp = 0;
  HKEY k = create("Software\\VRX\\QETempDir\\abc", KEY_ALL_ACCESS, &disp);
  EXPECT_EQ(disp, uint32_t(REG_CREATED_NEW_KEY));
  RegCloseKey(k);
  // The same path in another case must open the existing key, not make a second one.
  k = create("software\\vrx\\QETEMPDIR\\ABC", KEY_ALL_ACCESS, &disp);
  EXPECT_EQ(disp, uint32_t(REG_OPENED_EXISTING_KEY));
  RegCloseKey(k);
  HKEY o = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\VRX\\qetempdir\\abc", KEY_READ, &o),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(o), ERROR_SUCCESS);
  // The variable still holds the handle closed above, so the null check below shows that a failed
  // open resets it.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\VRX\\none", KEY_READ, &o),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(o, nullptr);
  // The hives are separate databases.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\VRX", KEY_READ, &o), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(std::filesystem::exists(reg_.dir().path() / "HKEY_CURRENT_USER.db"));
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  HKEY k = create("Software\\VRX\\Values");
  ASSERT_EQ(setDword(k, "machineId", 0x12345678), ERROR_SUCCESS);
  ASSERT_EQ(setString(k, "Error0", "text \x93quoted\x94"), ERROR_SUCCESS);
  const char ex[] = "%TEMP%\\x";
  // The 8 counts the characters of %TEMP%\x and leaves out the NUL that the array has.
  ASSERT_EQ(RegSetValueEx(k, "Path", REG_EXPAND_SZ, reinterpret_cast<const uint8_t*>(ex), 8),
            ERROR_SUCCESS);  // written without its NUL
  // The zeros at the start, middle and end would be lost if binary data were handled as a C
  // string.
  const uint8_t bin[] = {0, 1, 0, 255, 0};
  ASSERT_EQ(RegSetValueEx(k, "Blob", REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);
  // A null name addresses the key's default value; the empty name reads the same value back
  // further down.
  ASSERT_EQ(setString(k, nullptr, "default"), ERROR_SUCCESS);

  // The size is both input and output: the room in the buffer before the call, the bytes of the
  // value after it. It has to be set again before each query.
  uint32_t type = 0, v = 0, size = 4;
  ASSERT_EQ(RegQueryValueEx(k, "MACHINEID", &type, reinterpret_cast<uint8_t*>(&v), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, uint32_t(REG_DWORD));
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_EQ(getString(k, "error0", &type), "text \x93quoted\x94");
  EXPECT_EQ(type, uint32_t(REG_SZ));
  // A string comes back with exactly the bytes it was written with: without
  // a NUL when written without one, with one when written with one.
  size = 0;
  // With a null buffer the call succeeds and only reports type and size, which lets a caller
  // allocate before reading.
  ASSERT_EQ(RegQueryValueEx(k, "Path", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, uint32_t(REG_EXPAND_SZ));
  char path[16];
  // The filler shows up any byte written past the value: 8 bytes of text must be followed by 8
  // untouched '#'.
  std::memset(path, '#', sizeof path);
  size = sizeof path;
  ASSERT_EQ(RegQueryValueEx(k, "Path", &type, reinterpret_cast<uint8_t*>(path), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::string(path, sizeof path), std::string("%TEMP%\\x") + std::string(8, '#'));
  size = 0;
  ASSERT_EQ(RegQueryValueEx(k, "Error0", &type, nullptr, &size), ERROR_SUCCESS);
  // sizeof a string literal includes its NUL, as setString does.
  EXPECT_EQ(size, sizeof "text \x93quoted\x94");  // written with its NUL
  uint8_t out[16] = {};
  size = sizeof out;
  ASSERT_EQ(RegQueryValueEx(k, "blob", &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof bin);
  EXPECT_EQ(std::memcmp(out, bin, sizeof bin), 0);
  EXPECT_EQ(getString(k, ""), "default");

  // Rewriting changes type and data in place.
  ASSERT_EQ(setString(k, "MachineID", "now text"), ERROR_SUCCESS);
  EXPECT_EQ(getString(k, "machineid", &type), "now text");
  EXPECT_EQ(type, uint32_t(REG_SZ));
  RegCloseKey(k);
}

TEST_F(RegistryTest, ResultsForMissingAndShortBuffers) {
  HKEY k = create("Software\\VRX\\R");
  ASSERT_EQ(setString(k, "s", "hello"), ERROR_SUCCESS);
  char buf[4];
  uint32_t size = sizeof buf;
  EXPECT_EQ(RegQueryValueEx(k, "s", nullptr, reinterpret_cast<uint8_t*>(buf), &size),
            ERROR_MORE_DATA);
  // The call fails but still reports the room needed: five letters and the NUL.
  EXPECT_EQ(size, 6u);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueEx(k, "absent", nullptr, reinterpret_cast<uint8_t*>(buf), &size),
            ERROR_FILE_NOT_FOUND);
  // A data buffer without a size is refused, since the call could not know how much fits.
  EXPECT_EQ(RegQueryValueEx(k, "s", nullptr, reinterpret_cast<uint8_t*>(buf), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteValue(k, "absent"), ERROR_FILE_NOT_FOUND);
  // Value names ignore case here too, so "S" removes "s".
  EXPECT_EQ(RegDeleteValue(k, "S"), ERROR_SUCCESS);
  EXPECT_EQ(getString(k, "s"), "<missing>");
  uint8_t two[2] = {1, 2};
  // A REG_DWORD must be exactly 4 bytes; other lengths are refused on writing, so readers can
  // count on the size.
  EXPECT_EQ(RegSetValueEx(k, "d", REG_DWORD, two, 2), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\VRX\\Absent"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
}

// Rights belong to the handle, not to the key: the same key is open twice below, once for reading
// and once for writing, and each handle allows only its own half.
TEST_F(RegistryTest, ReadOnlyHandleRefusesWrites) {
  RegCloseKey(create("Software\\VRX\\RO\\Child"));
  HKEY ro = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\VRX\\RO", KEY_READ, &ro), ERROR_SUCCESS);
  EXPECT_EQ(setString(ro, "x", "y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(ro, "x"), ERROR_ACCESS_DENIED);
  // Deleting a child is judged by the handle of the parent it is deleted through.
  EXPECT_EQ(RegDeleteKey(ro, "Child"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyEx(ro, "NewChild", KEY_ALL_ACCESS, &sub), ERROR_ACCESS_DENIED);
  // Opening an existing child through it is a read.
  EXPECT_EQ(RegCreateKeyEx(ro, "child", KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  HKEY wo = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\VRX\\RO", KEY_WRITE, &wo), ERROR_SUCCESS);
  EXPECT_EQ(setString(wo, "x", "y"), ERROR_SUCCESS);
  EXPECT_EQ(getString(wo, "x"), "<missing>");  // no query right
  EXPECT_EQ(getString(ro, "x"), "y");
  RegCloseKey(wo);
  RegCloseKey(ro);
}

TEST_F(RegistryTest, DeleteKeyRefusedWhileItHasSubKeys) {
  // Creates Del and Inner in one call and keeps the handle to Inner open across its deletion
  // below.
  HKEY k = create("Software\\VRX\\Del\\Inner");
  ASSERT_EQ(setString(k, "v", "1"), ERROR_SUCCESS);
  // Deletion does not recurse, so the child has to go first; afterwards the same call succeeds.
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\VRX\\Del"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "software\\vrx\\del\\INNER"), ERROR_SUCCESS);
  // A handle to the deleted key fails instead of writing into nowhere.
  EXPECT_EQ(setString(k, "v", "2"), ERROR_KEY_DELETED);
  RegCloseKey(k);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\VRX\\Del"), ERROR_SUCCESS);
  HKEY o = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\VRX\\Del", KEY_READ, &o),
            ERROR_FILE_NOT_FOUND);
  // A recreated key starts empty.
  k = create("Software\\VRX\\Del\\Inner");
  EXPECT_EQ(getString(k, "v"), "<missing>");
  RegCloseKey(k);
}

TEST_F(RegistryTest, CountsAndEnumeration) {
  HKEY k = create("Software\\VRX\\Enum");
  // Created in reverse order on purpose, so that the enumeration below can tell name order from
  // creation order.
  RegCloseKey(create("Software\\VRX\\Enum\\b"));
  RegCloseKey(create("Software\\VRX\\Enum\\A"));
  ASSERT_EQ(setString(k, "Zeta", "1"), ERROR_SUCCESS);
  ASSERT_EQ(setDword(k, "alpha", 2), ERROR_SUCCESS);
  uint32_t subKeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKey(k, &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(values, 2u);

  char name[64];
  uint32_t size = sizeof name, type = 0;
  // On input the size is the room including the NUL, on output the length of the name without it:
  // 64 goes in, 4 comes out for "Zeta".
  ASSERT_EQ(RegEnumValue(k, 0, name, &size, &type), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Zeta");  // creation order
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, uint32_t(REG_SZ));
  // The last call replaced the size with a name length, so it must be restored or a longer name
  // would not fit.
  size = sizeof name;
  ASSERT_EQ(RegEnumValue(k, 1, name, &size, &type), ERROR_SUCCESS);
  EXPECT_STREQ(name, "alpha");
  EXPECT_EQ(type, uint32_t(REG_DWORD));
  size = sizeof name;
  // Indexes run from 0, so with two values index 2 is the first one past the end; a loop stops on
  // this code.
  EXPECT_EQ(RegEnumValue(k, 2, name, &size, &type), ERROR_NO_MORE_ITEMS);

  size = sizeof name;
  // Subkeys come in name order although b was made first, unlike the values above, which keep
  // creation order.
  ASSERT_EQ(RegEnumKeyEx(k, 0, name, &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, "A");
  size = sizeof name;
  ASSERT_EQ(RegEnumKeyEx(k, 1, name, &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, "b");
  // Room for one character holds just the NUL, so even the name "A" does not fit.
  size = 1;
  EXPECT_EQ(RegEnumKeyEx(k, 0, name, &size), ERROR_MORE_DATA);
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(k, 2, name, &size), ERROR_NO_MORE_ITEMS);
  RegCloseKey(k);
}

TEST_F(RegistryTest, NamesAreDataNotSql) {
  // The quote and semicolon would end an SQL statement if names were pasted into it. The text has
  // no backslash, so it stays one key name and is not split into a path.
  const char* evil = "x'); DROP TABLE reg_key; --";
  HKEY k = create((std::string("Software\\") + evil).c_str());
  ASSERT_EQ(setString(k, evil, "v"), ERROR_SUCCESS);
  EXPECT_EQ(getString(k, evil), "v");
  RegCloseKey(k);
  HKEY o = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", KEY_READ, &o), ERROR_SUCCESS);
  uint32_t subKeys = 0;
  EXPECT_EQ(RegQueryInfoKey(o, &subKeys, nullptr), ERROR_SUCCESS);
  // Exactly one subkey shows that the name was stored whole and that the key table is still there.
  EXPECT_EQ(subKeys, 1u);
  RegCloseKey(o);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  // Made before the fork, so both processes start from an existing, empty key.
  RegCloseKey(create("Software\\VRX\\Shared"));
  constexpr int kEach = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The prefix keeps the names apart, c0 to c39 and p0 to p39, so no write can replace another and
  // a lost one shows in the count.
  const char* who = child == 0 ? "c" : "p";
  // Failures are collected instead of asserted, because the child's only way to report to the
  // parent is its exit status.
  bool allOk = true;
  for (int i = 0; i < kEach; ++i) {
    // The key is opened and closed on every round, so opens as well as writes of the two processes
    // overlap.
    HKEY k = nullptr;
    allOk &= RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\VRX\\Shared", KEY_ALL_ACCESS, &k) ==
             ERROR_SUCCESS;
    allOk &= setDword(k, (std::string(who) + std::to_string(i)).c_str(), uint32_t(i)) ==
             ERROR_SUCCESS;
    RegCloseKey(k);
  }
  if (child == 0) _exit(allOk ? 0 : 1);
  EXPECT_TRUE(allOk);
  // The child must have finished before the values are counted.
  EXPECT_EQ(test::waitExitWithin(child), 0);
  HKEY k = create("Software\\VRX\\Shared");
  uint32_t values = 0;
  ASSERT_EQ(RegQueryInfoKey(k, nullptr, &values), ERROR_SUCCESS);
  // Two writers with 40 names each make 80 values.
  EXPECT_EQ(values, uint32_t(2 * kEach));
  RegCloseKey(k);
}

}  // namespace
}  // namespace vr
