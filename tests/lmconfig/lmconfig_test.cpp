// The live-backup configuration: its archive form (byte for byte), its
// registry layout read back raw, the Count fix-ups, the keys-not-set
// refusals, the installation id check and the SMTP preferences kept out of
// every diagnostic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backup/lmconfig/lmconfig.h"
#include "platform/vrregistry.h"
#include "support/tempdir.h"

namespace vr {
namespace {

// ---- bytes by hand

struct Bytes {
  std::vector<uint8_t> v;
  Bytes& raw(std::initializer_list<int> list) {
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  Bytes& chars(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  // A text shorter than 255 characters: its length byte, then the characters.
  Bytes& text(const std::string& s) {
    v.push_back(static_cast<uint8_t>(s.size()));
    return chars(s);
  }
  Bytes& i32(int32_t n) {
    const uint32_t u = static_cast<uint32_t>(n);
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  // A new class record of schema 1.
  Bytes& newClass(const std::string& name) {
    raw({0xFF, 0xFF, 0x01, 0x00, static_cast<int>(name.size()), 0x00});
    return chars(name);
  }
};

std::vector<uint8_t> storedObject(const VrObject& obj) {
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  ar.WriteObject(&obj);
  return buffer;
}

std::unique_ptr<LmConfig> loadedConfig(const std::vector<uint8_t>& data) {
  VrArchive ar(data.data(), data.size());
  return std::unique_ptr<LmConfig>(ar.ReadObjectOf<LmConfig>());
}

// Loads data into an existing configuration (its Serialize directly, as the
// object's own fields follow its class record).
void loadInto(LmConfig& cfg, const std::vector<uint8_t>& fields) {
  VrArchive ar(fields.data(), fields.size());
  cfg.Serialize(ar);
}

std::vector<uint8_t> storedFields(LmConfig& cfg) {
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  cfg.Serialize(ar);
  return buffer;
}

LmCfgNotifyMsg* addMessage(LmConfig& cfg, int32_t type, const std::string& name) {
  auto* msg = new LmCfgNotifyMsg(cfg.installationId);
  msg->msgType = type;
  msg->name = name;
  cfg.notifyMsgs.push_back(msg);
  return msg;
}

// A configuration with a different value in every field.
void fillDistinct(LmConfig& cfg, const char* id) {
  cfg.installationId = InstallationId(id);
  cfg.backupRoot = std::string("R:\\BK");
  cfg.backupRootCtSrvrPov = std::string("D:\\SRV\\BK");
  cfg.maxCurrentBackups = 7;
  cfg.maxArchiveBackups = -3;
  cfg.performDFIC = false;
  cfg.suspendDFICFail = true;
  cfg.suspendScheduled = true;
  cfg.maxVLArcFiles = std::string("12");
  cfg.partialPeriodStartTime = std::string("08:00");
  cfg.partialPeriodEndTime = std::string("18:30");
  const char* days[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  for (int d = 0; d < LmConfig::kDays; ++d) *cfg.schedule[d] = std::string(days[d]);
  cfg.configText1 = "T1";
  cfg.configText2 = "T2";
  cfg.smtpPrefs = {"h", "u", "p", "f", 1, 0, 5};
  LmCfgNotifyMsg* msg = addMessage(cfg, 0, "Daily");
  msg->subject = std::string("S");
  msg->body = std::string("B");
  msg->addEmailAddr("a@x");
  msg->addEmailAddr("  b@y");
  for (int e = 0; e < LmConfig::kEntries; ++e) {
    cfg.entryFlag[e] = e % 2;
    cfg.entryText[e] = std::string(1, static_cast<char>('a' + e));
    cfg.entryNumber[e] = 100 + e;
  }
}

// The fields of fillDistinct's configuration, written out by hand from the
// record's table.
Bytes distinctFields(const char* id) {
  Bytes b;
  b.newClass("InstallationId").text(id);
  b.text("R:\\BK").text("D:\\SRV\\BK");
  b.i32(7).i32(-3);
  b.i32(0).i32(1).i32(1);
  b.text("12").text("08:00").text("18:30");
  for (const char* d : {"su", "mo", "tu", "we", "th", "fr", "sa"}) b.text(d);
  b.text("T2").text("T1");  // configText2 first
  b.text("h").text("u").text("p").text("f").i32(1).i32(0).i32(5);
  b.i32(1);  // Count: the number of messages
  b.i32(0).text("Daily").text("S").text("B").i32(2).text("a@x").text("b@y");
  for (int e = 0; e < 6; ++e) b.i32(e % 2).text(std::string(1, static_cast<char>('a' + e))).i32(100 + e);
  return b;
}

// ---- the registry, read raw

class LmConfigTest : public ::testing::Test {
 protected:
  LmConfigTest() {
    // The registry folder comes from VRX_REGISTRY_DIR (TempRegistry); the
    // per-user configuration folder is pointed at a temporary one as well,
    // so that nothing here can reach ~/.config.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadXdg_ = old != nullptr;
    if (hadXdg_) oldXdg_ = old;
    setenv("XDG_CONFIG_HOME", xdg_.str().c_str(), 1);
  }
  ~LmConfigTest() override {
    if (hadXdg_)
      setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  struct RawValue {
    long err = ERROR_FILE_NOT_FOUND;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
  };
  static RawValue raw(const std::string& key, const char* name) {
    RawValue out;
    HKEY k = nullptr;
    out.err = RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ, &k);
    if (out.err != ERROR_SUCCESS) return out;
    uint32_t size = 0;
    out.err = RegQueryValueEx(k, name, &out.type, nullptr, &size);
    if (out.err == ERROR_SUCCESS) {
      out.data.resize(size);
      out.err = RegQueryValueEx(k, name, &out.type, out.data.data(), &size);
    }
    RegCloseKey(k);
    return out;
  }
  static std::vector<uint8_t> sz(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
  }
  static std::vector<uint8_t> dword(int32_t n) {
    std::vector<uint8_t> v(4);
    std::memcpy(v.data(), &n, 4);
    return v;
  }
  static uint32_t valueCount(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ, &k) != ERROR_SUCCESS) return 0;
    uint32_t values = 0;
    RegQueryInfoKey(k, nullptr, &values);
    RegCloseKey(k);
    return values;
  }
  static bool keyExists(HKEY root, const char* key) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, key, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
  // Every value's data below key (recursively), for searching.
  static void collectValues(HKEY key, std::vector<std::string>& out) {
    char name[512];
    for (uint32_t i = 0;; ++i) {
      uint32_t len = sizeof name;
      uint32_t type = 0;
      if (RegEnumValue(key, i, name, &len, &type) != ERROR_SUCCESS) break;
      uint32_t size = 0;
      if (RegQueryValueEx(key, name, nullptr, nullptr, &size) != ERROR_SUCCESS) continue;
      std::vector<uint8_t> data(size);
      RegQueryValueEx(key, name, nullptr, data.data(), &size);
      out.emplace_back(std::string(name) + "=" + std::string(data.begin(), data.end()));
    }
    for (uint32_t i = 0;; ++i) {
      uint32_t len = sizeof name;
      if (RegEnumKeyEx(key, i, name, &len) != ERROR_SUCCESS) break;
      HKEY sub = nullptr;
      if (RegOpenKeyEx(key, name, KEY_READ, &sub) != ERROR_SUCCESS) continue;
      collectValues(sub, out);
      RegCloseKey(sub);
    }
  }

  test::TempRegistry reg_;
  test::TempDir xdg_;
  std::string oldXdg_;
  bool hadXdg_ = false;
};

// ---- archive form

TEST_F(LmConfigTest, DefaultConfigurationArchiveForm) {
  LmConfig cfg;
  Bytes b;
  b.newClass("LmConfig").newClass("InstallationId").text("");
  b.text("").text("");      // backup roots
  b.i32(4).i32(2);          // current and archive backups
  b.i32(1).i32(1).i32(0);   // integrity check, suspend on failure, suspend scheduled
  b.text("").text("").text("");  // MaxVLArcFiles, partial period
  for (int d = 0; d < 7; ++d) b.text("");
  b.text("").text("");      // configText2, configText1
  b.text("").text("").text("").text("").i32(0).i32(0).i32(0);  // SMTP
  b.i32(0);                 // Count
  for (int e = 0; e < 6; ++e) b.i32(0).text("").i32(0);
  EXPECT_EQ(storedObject(cfg), b.v);

  auto back = loadedConfig(b.v);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->maxCurrentBackups.get(), 4);
  EXPECT_EQ(back->maxArchiveBackups.get(), 2);
  EXPECT_TRUE(back->performDFIC.get());
  EXPECT_FALSE(back->suspendScheduled.get());
  EXPECT_TRUE(back->notifyMsgs.empty());
}

TEST_F(LmConfigTest, EveryFieldInItsPlaceAndCountFixedBeforeStoring) {
  LmConfig cfg;
  fillDistinct(cfg, "ACME01");
  cfg.count = 5;  // out of step with the one message held
  Bytes expected;
  expected.newClass("LmConfig");
  const std::vector<uint8_t> fields = distinctFields("ACME01").v;
  expected.v.insert(expected.v.end(), fields.begin(), fields.end());
  EXPECT_EQ(storedObject(cfg), expected.v);
  EXPECT_EQ(cfg.count.get(), 1);

  // Loaded into a fresh configuration, every field comes back and stores to
  // the same bytes.
  auto back = loadedConfig(expected.v);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->installationId.toString(), "ACME01");
  EXPECT_EQ(back->backupRootCtSrvrPov.get(), "D:\\SRV\\BK");
  EXPECT_EQ(back->maxArchiveBackups.get(), -3);
  EXPECT_FALSE(back->performDFIC.get());
  EXPECT_EQ(back->schedule[4]->name(), "Thurs");
  EXPECT_EQ(back->schedule[4]->get(), "th");
  EXPECT_EQ(back->configText1, "T1");
  EXPECT_EQ(back->configText2, "T2");
  EXPECT_EQ(back->smtpPrefs.flag3, 5);
  ASSERT_EQ(back->notifyMsgs.size(), 1u);
  EXPECT_EQ(back->notifyMsgs[0]->name, "Daily");
  ASSERT_EQ(back->notifyMsgs[0]->emailAddrs.size(), 2u);
  EXPECT_EQ(back->notifyMsgs[0]->emailAddrs[1]->get(), "b@y");
  EXPECT_EQ(back->entryNumber[5], 105);
  EXPECT_EQ(storedObject(*back), expected.v);
}

TEST_F(LmConfigTest, ShorterStoredCountKeepsTheExtraMessagesAndCountFollowsThem) {
  LmConfig src;
  addMessage(src, 0, "A");
  addMessage(src, 1, "B");
  const std::vector<uint8_t> fields = storedFields(src);

  LmConfig dst;
  for (const char* n : {"x", "y", "z"}) addMessage(dst, 1, n);
  dst.count = 3;
  loadInto(dst, fields);
  ASSERT_EQ(dst.notifyMsgs.size(), 3u);
  EXPECT_EQ(dst.notifyMsgs[0]->name, "A");
  EXPECT_EQ(dst.notifyMsgs[0]->msgType, 0);
  EXPECT_EQ(dst.notifyMsgs[1]->name, "B");
  EXPECT_EQ(dst.notifyMsgs[2]->name, "z");
  EXPECT_EQ(dst.count.get(), 3);

  // A longer stored count adds messages carrying the loaded id.
  LmConfig more;
  loadInto(more, fields);
  ASSERT_EQ(more.notifyMsgs.size(), 2u);
  EXPECT_EQ(more.count.get(), 2);
}

TEST_F(LmConfigTest, DamagedArchivesAreArchiveErrors) {
  LmConfig cfg;
  fillDistinct(cfg, "ACME01");
  const std::vector<uint8_t> full = storedObject(cfg);
  // Every cut ends inside a value.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(loadedConfig(part), VrArchiveException) << "cut at " << cut;
  }
  // Another class where the installation id belongs.
  Bytes other;
  other.newClass("LmConfig").newClass("LmCfgNotifyMsg");
  EXPECT_THROW(loadedConfig(other.v), VrArchiveException);
  // No installation id at all.
  Bytes null;
  null.newClass("LmConfig").raw({0, 0});
  EXPECT_THROW(loadedConfig(null.v), VrArchiveException);
  // A message count far beyond the data: an end-of-data error, not an
  // allocation of that many messages.
  LmConfig plain;
  plain.installationId = InstallationId("ACME01");
  std::vector<uint8_t> huge = storedObject(plain);
  // Count comes before the six entries (9 bytes each when empty).
  const size_t countAt = huge.size() - 6 * 9 - 4;
  ASSERT_EQ(std::vector<uint8_t>(huge.begin() + static_cast<std::ptrdiff_t>(countAt),
                                 huge.begin() + static_cast<std::ptrdiff_t>(countAt) + 4),
            Bytes().i32(0).v);
  huge[countAt] = 0xFF;
  huge[countAt + 1] = 0xFF;
  huge[countAt + 2] = 0xFF;
  huge[countAt + 3] = 0x7F;
  try {
    loadedConfig(huge);
    ADD_FAILURE() << "loaded";
  } catch (const VrArchiveException& e) {
    EXPECT_EQ(e.cause(), VrArchiveException::endOfFile);
  }
}

// The fields of a default configuration after its installation id.
std::vector<uint8_t> fieldsAfterId() {
  LmConfig cfg;
  const std::vector<uint8_t> full = storedObject(cfg);
  const size_t idEnd = 6 + 8 + 6 + 14 + 1;  // two class records, the empty id text
  return std::vector<uint8_t>(full.begin() + static_cast<std::ptrdiff_t>(idEnd), full.end());
}

TEST_F(LmConfigTest, InstallationIdReadThenDeletedLeavesNoDanglingReference) {
  const std::vector<uint8_t> rest = fieldsAfterId();
  // The id is copied and deleted: a later reference to it in the same
  // archive is an archive error, not the freed object.
  {
    Bytes b;
    b.newClass("LmConfig").newClass("InstallationId").text("ACME01");
    b.v.insert(b.v.end(), rest.begin(), rest.end());
    b.raw({0x04, 0x00});  // object 4: the id
    VrArchive ar(b.v.data(), b.v.size());
    std::unique_ptr<LmConfig> cfg(ar.ReadObjectOf<LmConfig>());
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->installationId.toString(), "ACME01");
    try {
      ar.ReadObject(nullptr);
      ADD_FAILURE() << "a reference to the deleted id was answered";
    } catch (const VrArchiveException& e) {
      EXPECT_EQ(e.cause(), VrArchiveException::badIndex);
    }
  }
  // An id that refers to one read before belongs to its first reader: it is
  // copied, not deleted.
  {
    Bytes b;
    b.newClass("InstallationId").text("ACME01");
    b.newClass("LmConfig").raw({0x02, 0x00});
    b.v.insert(b.v.end(), rest.begin(), rest.end());
    VrArchive ar(b.v.data(), b.v.size());
    std::unique_ptr<InstallationId> first(ar.ReadObjectOf<InstallationId>());
    ASSERT_NE(first, nullptr);
    std::unique_ptr<LmConfig> cfg(ar.ReadObjectOf<LmConfig>());
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->installationId.toString(), "ACME01");
    EXPECT_EQ(first->toString(), "ACME01");
  }
}

TEST(LmCfgNotifyMsgTest, DefaultsPathsAndAddresses) {
  LmCfgNotifyMsg msg;
  EXPECT_EQ(msg.msgType, -1);
  EXPECT_EQ(msg.subject.get(), "Lumisave Status - <<lmmsgtype>>");
  EXPECT_EQ(msg.body.get(), "Lumisave: <<lmname>>\r\nStart Time: <<lmstarttime>>\r\nEnd Time: <<lmendtime>>\r\n");
  EXPECT_EQ(msg.getRegPath(), "\\Notify\\Failure\\Lumisave Message\\");
  msg.msgType = 1;
  EXPECT_EQ(msg.getRegPath(), "\\Notify\\Failure\\Lumisave Message\\");
  msg.msgType = 0;
  EXPECT_EQ(msg.getRegPath(), "\\Notify\\Success\\Lumisave Message\\");

  msg.addEmailAddr(" \t ");
  msg.addEmailAddr("");
  EXPECT_TRUE(msg.emailAddrs.empty());
  msg.addEmailAddr("  \tboss@firm.example");
  msg.addEmailAddr("clerk@firm.example ");
  ASSERT_EQ(msg.emailAddrs.size(), 2u);
  EXPECT_EQ(msg.emailAddrs[0]->name(), "EmailAddr0");
  EXPECT_EQ(msg.emailAddrs[0]->get(), "boss@firm.example");
  EXPECT_EQ(msg.emailAddrs[1]->name(), "EmailAddr1");
  EXPECT_EQ(msg.emailAddrs[1]->get(), "clerk@firm.example ");
  EXPECT_TRUE(msg.emailAddrs[0]->keysSet());
  // No installation id: two backslashes in a row before the configuration
  // part of the key.
  EXPECT_EQ(msg.emailAddrs[0]->subKey(), "Software\\VRX\\LumisaveV14\\\\LMConfig\\Notify\\Success\\Lumisave Message\\");
}

TEST(LmCfgNotifyMsgTest, ArchiveFormAndLoadingAppendsAddresses) {
  LmCfgNotifyMsg msg;
  msg.msgType = 0;
  msg.name = "N";
  msg.subject = std::string("S");
  msg.body = std::string("B");
  msg.addEmailAddr("a");
  std::vector<uint8_t> buffer;
  {
    VrArchive ar(VrArchive::store, buffer);
    msg.Serialize(ar);
  }
  Bytes b;
  b.i32(0).text("N").text("S").text("B").i32(1).text("a");
  EXPECT_EQ(buffer, b.v);

  LmCfgNotifyMsg back(InstallationId("ACME01"));
  back.addEmailAddr("first");
  VrArchive ar(buffer.data(), buffer.size());
  back.Serialize(ar);
  EXPECT_EQ(back.name, "N");
  EXPECT_EQ(back.subject.get(), "S");
  ASSERT_EQ(back.emailAddrs.size(), 2u);
  EXPECT_EQ(back.emailAddrs[1]->name(), "EmailAddr1");
  EXPECT_EQ(back.emailAddrs[1]->get(), "a");
  EXPECT_EQ(back.subject.subKey(), "Software\\VRX\\LumisaveV14\\ACME01\\LMConfig\\Notify\\Success\\N\\");
  EXPECT_EQ(back.body.subKey(), back.subject.subKey());
}

// ---- registry

TEST_F(LmConfigTest, KeysNotSetRefuseReadAndWriteAndTouchNothing) {
  LmConfig cfg;
  cfg.backupRoot = std::string("X");
  RVal w = cfg.backupRoot.write();
  EXPECT_FALSE(w);
  EXPECT_EQ(w.getMsg(), "setKeys must be called before calling write");
  RVal r = cfg.schedule[0]->read();
  EXPECT_FALSE(r);
  EXPECT_EQ(r.getMsg(), "setKeys must be called before calling read");
  EXPECT_FALSE(cfg.writeRegistry());

  // An archive with an empty id gives the configuration no keys either.
  LmConfig empty;
  loadInto(cfg, storedFields(empty));
  EXPECT_FALSE(cfg.count.keysSet());
  EXPECT_FALSE(cfg.writeRegistry());
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "Software"));
  EXPECT_EQ(cfg.backupRoot.get(), "");  // loading assigned the stored value

  // The first key given stays.
  LmRegWrap<int32_t> v("V", 9);
  v.setKeys(HKEY_LOCAL_MACHINE, "First");
  v.setKeys(HKEY_LOCAL_MACHINE, "Second");
  ASSERT_TRUE(v.write());
  EXPECT_EQ(raw("First", "V").data, dword(9));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "Second"));
}

TEST_F(LmConfigTest, RegistryLayoutAndReadingBack) {
  LmConfig src;
  fillDistinct(src, "ACME01");
  LmCfgNotifyMsg* fail = addMessage(src, 1, "Lumisave Message");
  fail->addEmailAddr("ops@firm.example");
  LmConfig cfg;
  loadInto(cfg, storedFields(src));
  ASSERT_TRUE(cfg.count.keysSet());
  RVal w = cfg.writeRegistry();
  ASSERT_TRUE(w) << w.getMsg();

  const std::string key = "Software\\VRX\\LumisaveV14\\ACME01\\LMConfig";
  struct Expect {
    std::string key;
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  const std::string daily = key + "\\Notify\\Success\\Daily";
  const std::string failure = key + "\\Notify\\Failure\\Lumisave Message";
  const std::vector<Expect> table = {
      {key, "BackupRoot", REG_SZ, sz("R:\\BK")},
      {key, "BackupRootCtSrvrPov", REG_SZ, sz("D:\\SRV\\BK")},
      {key, "MaxCurrentBackups", REG_DWORD, dword(7)},
      {key, "MaxArchiveBackups", REG_DWORD, dword(-3)},
      {key, "PerformDFIC", REG_SZ, sz("false")},
      {key, "SuspendDFICFail", REG_SZ, sz("true")},
      {key, "SuspendScheduled", REG_SZ, sz("true")},
      {key, "Count", REG_DWORD, dword(2)},
      {key, "MaxVLArcFiles", REG_SZ, sz("12")},
      {key, "PartialPeriodStartTime", REG_SZ, sz("08:00")},
      {key, "PartialPeriodEndTime", REG_SZ, sz("18:30")},
      {key + "\\Schedule", "Sun", REG_SZ, sz("su")},
      {key + "\\Schedule", "Mon", REG_SZ, sz("mo")},
      {key + "\\Schedule", "Tue", REG_SZ, sz("tu")},
      {key + "\\Schedule", "Wed", REG_SZ, sz("we")},
      {key + "\\Schedule", "Thurs", REG_SZ, sz("th")},
      {key + "\\Schedule", "Fri", REG_SZ, sz("fr")},
      {key + "\\Schedule", "Sat", REG_SZ, sz("sa")},
      {daily, "Subject", REG_SZ, sz("S")},
      {daily, "Body", REG_SZ, sz("B")},
      {daily, "EmailAddr0", REG_SZ, sz("a@x")},
      {daily, "EmailAddr1", REG_SZ, sz("b@y")},
      {failure, "Subject", REG_SZ, sz("Lumisave Status - <<lmmsgtype>>")},
      {failure, "EmailAddr0", REG_SZ, sz("ops@firm.example")},
  };
  for (const Expect& e : table) {
    RawValue got = raw(e.key, e.name);
    ASSERT_EQ(got.err, ERROR_SUCCESS) << e.key << " " << e.name;
    EXPECT_EQ(got.type, e.type) << e.name;
    EXPECT_EQ(got.data, e.data) << e.name;
  }
  EXPECT_EQ(valueCount(key), 11u);
  EXPECT_EQ(valueCount(key + "\\Schedule"), 7u);
  EXPECT_EQ(valueCount(daily), 4u);
  EXPECT_EQ(valueCount(failure), 3u);

  // A configuration loaded with the same id and no values reads them back;
  // a flag reads true whatever its case.
  {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    const std::string upper = "TRUE";
    RegSetValueEx(k, "PerformDFIC", REG_SZ, reinterpret_cast<const uint8_t*>(upper.c_str()), 5);
    RegCloseKey(k);
  }
  LmConfig plain;
  plain.installationId = InstallationId("ACME01");
  LmConfig readBack;
  loadInto(readBack, storedFields(plain));
  RVal r = readBack.readRegistry();
  ASSERT_TRUE(r) << r.getMsg();
  EXPECT_EQ(readBack.backupRoot.get(), "R:\\BK");
  EXPECT_EQ(readBack.maxArchiveBackups.get(), -3);
  EXPECT_TRUE(readBack.performDFIC.get());
  EXPECT_TRUE(readBack.suspendScheduled.get());
  EXPECT_EQ(readBack.schedule[4]->get(), "th");
  EXPECT_EQ(readBack.count.get(), 2);
}

// ---- the installation id enters a key path: letters and digits only

TEST_F(LmConfigTest, InstallationIdOtherThanLettersAndDigitsIsRefused) {
  const char* bad[] = {"..\\OTHER", "A\\B", "A/B", "..", "AB 12", "AB-12", "\xC4\x42", "AB\tC"};
  for (const char* id : bad) {
    SCOPED_TRACE(id);
    LmConfig src;
    src.installationId = InstallationId(id);
    src.backupRoot = std::string("\\\\evil\\share");
    addMessage(src, 0, "M")->addEmailAddr("x@y");
    const std::vector<uint8_t> data = storedObject(src);
    try {
      loadedConfig(data);
      ADD_FAILURE() << "loaded";
    } catch (const VrArchiveException& e) {
      EXPECT_NE(std::string(e.what()).find("letters and digits"), std::string::npos) << e.what();
    }
    // Loaded into an existing configuration, nothing gets a key.
    LmConfig cfg;
    EXPECT_THROW(loadInto(cfg, storedFields(src)), VrArchiveException);
    EXPECT_FALSE(cfg.backupRoot.keysSet());
    EXPECT_FALSE(cfg.writeRegistry());
    // A message made with such an id gets no keys either.
    LmCfgNotifyMsg msg{InstallationId(id)};
    msg.addEmailAddr("x@y");
    EXPECT_FALSE(msg.emailAddrs[0]->write());
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "Software"));
  }
  for (const char* id : {"ACME01", "z", "0123456789abcdefXYZ"}) {
    LmConfig src;
    src.installationId = InstallationId(id);
    auto back = loadedConfig(storedObject(src));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->backupRoot.keysSet()) << id;
    EXPECT_TRUE(back->writeRegistry()) << id;
  }
}

// ---- the SMTP preferences stay out of every diagnostic

TEST_F(LmConfigTest, SmtpPreferencesAreNeverDumpedReportedOrStored) {
  const std::string mark = "q7Zk";  // in every SMTP text, nowhere else
  LmConfig src;
  fillDistinct(src, "ACME01");
  src.smtpPrefs = {"smtp." + mark + ".example", "user" + mark, "Secret" + mark + "!", "opt" + mark, 1, 1, 1};

  std::ostringstream dump;
  src.Dump(dump);
  EXPECT_EQ(dump.str().find(mark), std::string::npos) << dump.str();
  // The dump is no empty shell: the other settings are in it.
  EXPECT_NE(dump.str().find("R:\\BK"), std::string::npos) << dump.str();
  EXPECT_NE(dump.str().find("ACME01"), std::string::npos) << dump.str();

  // A failed load reports without them, wherever the archive ends.
  const std::vector<uint8_t> full = storedObject(src);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    try {
      loadedConfig(part);
    } catch (const VrArchiveException& e) {
      EXPECT_EQ(std::string(e.what()).find(mark), std::string::npos) << e.what();
    }
  }
  // A refused installation id is reported without them.
  LmConfig badId;
  badId.installationId = InstallationId("A\\B");
  badId.smtpPrefs = src.smtpPrefs;
  try {
    loadedConfig(storedObject(badId));
    ADD_FAILURE() << "loaded";
  } catch (const VrArchiveException& e) {
    EXPECT_EQ(std::string(e.what()).find(mark), std::string::npos) << e.what();
  }

  // Writing the whole configuration to the registry puts them nowhere there.
  LmConfig cfg;
  loadInto(cfg, storedFields(src));
  ASSERT_EQ(cfg.smtpPrefs.text3, "Secret" + mark + "!");
  ASSERT_TRUE(cfg.writeRegistry());
  std::vector<std::string> values;
  collectValues(HKEY_LOCAL_MACHINE, values);
  collectValues(HKEY_CURRENT_USER, values);
  ASSERT_FALSE(values.empty());
  for (const std::string& v : values) EXPECT_EQ(v.find(mark), std::string::npos) << v;
}

TEST(LmConfigClassTest, BothClassesAreCreatableByName) {
  for (const char* name : {"LmConfig", "LmCfgNotifyMsg"}) {
    const VrRuntimeClass* cls = VrRuntimeClass::FromName(name);
    ASSERT_NE(cls, nullptr) << name;
    EXPECT_EQ(cls->schema, 1u);
    std::unique_ptr<VrObject> obj(cls->CreateObject());
    ASSERT_NE(obj, nullptr);
    EXPECT_STREQ(obj->GetRuntimeClass()->className, name);
  }
}

}  // namespace
}  // namespace vr
