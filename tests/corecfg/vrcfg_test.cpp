#include "core/vrcfg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/vrerr.h"
#include "core/vrtemppath.h"
#include "data/datatest.h"
#include "data/vrcfgfile.h"
#include "data/vrfile.h"
#include "platform/vrle.h"

namespace vr {
namespace {

// The program installs the file under its configuration file at start-up.
[[maybe_unused]] const bool kCfgFileOpener = (installCfgFileOpener(), true);

using test::DataFolderTest;

std::string le32(int32_t v) {
  std::string s;
  le::append32(s, static_cast<uint32_t>(v));
  return s;
}

std::string record(const std::string& key, uint8_t type, const std::string& value) {
  return le32(static_cast<int32_t>(key.size()) + 1) + key + std::string(1, '\0') +
         le32(static_cast<int32_t>(value.size()) + 5) + std::string(1, static_cast<char>(type)) + value;
}

class CfgTest : public DataFolderTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(lockRegistry().lockCounts.empty());
    setDataFolderId("");
  }
};

TEST_F(CfgTest, NewFileHoldsTheEmptyContents) {
  Cfg cfg;
  cfg.create("vrcfg.dat", false);
  EXPECT_EQ(readAll("vrcfg.dat"), le32(1) + le32(1) + le32(0));
  EXPECT_EQ(cfg.changeCounter(), 1);
}

TEST_F(CfgTest, UnlockWritesTheRecordAndRaisesTheCounter) {
  Cfg cfg;
  cfg.create("vrcfg.dat", false);
  cfg.lock("VR", "QETempDir");
  cfg.set("dataDirId", std::string("0A1B2"));
  EXPECT_EQ(cfg.makeFullPath("dataDirId"), "VR|QETempDir|dataDirId");
  cfg.unlock();
  EXPECT_EQ(readAll("vrcfg.dat"),
            le32(1) + le32(2) + record("VR|QETEMPDIR|DATADIRID", 20, std::string("0A1B2\0", 6)) + le32(0));
  EXPECT_EQ(cfg.dirty(), 0);

  std::string id;
  EXPECT_FALSE(cfg.get("dataDirId", &id));  // no prefix outside the lock
  EXPECT_TRUE(cfg.get("vr|qetempdir|DATADIRID", &id));
  EXPECT_EQ(id, "0A1B2");
  int32_t n = 0;
  EXPECT_FALSE(cfg.getValue("VR|QETEMPDIR|DATADIRID", CFG_INT32, &n, sizeof n));  // type differs
}

TEST_F(CfgTest, OnlyTheOutermostBracketReadsAndWrites) {
  Cfg cfg;
  cfg.create("vrcfg.dat", false);
  cfg.lock("VR", "Outer");
  cfg.lock("", "Inner");
  EXPECT_EQ(cfg.depth(), 2);
  cfg.setInt("count", 5);
  cfg.unlock();
  EXPECT_EQ(readAll("vrcfg.dat").size(), 12u);  // not written yet
  cfg.setInt("count", 6);
  cfg.unlock();
  int32_t v = 0;
  EXPECT_TRUE(cfg.getValue("INNER|COUNT", CFG_INT32, &v, sizeof v));
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(cfg.getValue("VR|OUTER|COUNT", CFG_INT32, &v, sizeof v));
  EXPECT_EQ(v, 6);
  EXPECT_EQ(readAll("vrcfg.dat").substr(4, 4), le32(2));
}

TEST_F(CfgTest, AnotherWriterIsSeenThroughTheChangeCounter) {
  Cfg mine;
  Cfg theirs;
  mine.create("vrcfg.dat", false);
  theirs.create("vrcfg.dat", false);

  // Unchanged file: a value set outside a bracket survives the next lock.
  mine.lock("", "A");
  mine.unlock();
  mine.set("LOCAL", CFG_INT32, "\1\0\0\0", 4);
  mine.lock("", "A");
  EXPECT_TRUE(mine.get("LOCAL", CFG_INT32, nullptr, nullptr));
  mine.unlock();  // not dirty: nothing written
  EXPECT_EQ(readAll("vrcfg.dat").size(), 12u);

  // Changed file: everything is read again and the local value is gone.
  theirs.lock("", "A");
  theirs.set("shared", std::string("yes"));
  theirs.unlock();
  mine.set("LOCAL2", CFG_INT32, "\2\0\0\0", 4);
  mine.lock("", "A");
  std::string shared;
  EXPECT_TRUE(mine.get("shared", &shared));
  EXPECT_EQ(shared, "yes");
  EXPECT_FALSE(mine.get("LOCAL2", CFG_INT32, nullptr, nullptr));
  EXPECT_EQ(mine.changeCounter(), theirs.changeCounter());
  mine.unlock();
}

TEST_F(CfgTest, CounterWrapsToOne) {
  writeAll("vrcfg.dat", le32(1) + le32(0x40000000) + le32(0));
  Cfg cfg;
  cfg.create("vrcfg.dat", false);
  cfg.lock("", "X");
  EXPECT_EQ(cfg.changeCounter(), 0x40000000);
  cfg.setInt("n", 1);
  cfg.unlock();
  EXPECT_EQ(cfg.changeCounter(), 1);
  EXPECT_EQ(readAll("vrcfg.dat").substr(4, 4), le32(1));
}

// A counter of 0 (a damaged header: a written file never holds it) does not
// pass for "already read": the first lock reads every record, so the data
// folder's id is found and the next write keeps every other key.
TEST_F(CfgTest, CounterOfZeroIsStillReadOnTheFirstLock) {
  writeAll("vrcfg.dat", le32(1) + le32(0) +
                            record("VR|QETEMPDIR|DATADIRID", 20, std::string("ABCDE\0", 6)) +
                            record("XB|FIRM|NAME", 20, std::string("Firm\0", 5)) + le32(0));
  setDataFolderId("");
  VrCfg cfg;
  cfg.create("vrcfg.dat", false);
  EXPECT_EQ(dataFolderId(), "ABCDE");
  cfg.lock("", "X");
  cfg.setInt("n", 1);
  cfg.unlock();
  EXPECT_TRUE(ui_.reports.empty());

  Cfg again;
  again.create("vrcfg.dat", false);
  again.lock("", "");
  std::string text;
  EXPECT_TRUE(again.get("XB|FIRM|NAME", &text));
  EXPECT_EQ(text, "Firm");
  EXPECT_TRUE(again.get("VR|QETEMPDIR|DATADIRID", &text));
  EXPECT_EQ(text, "ABCDE");
  int32_t n = 0;
  EXPECT_TRUE(again.getInt("X|N", &n));
  EXPECT_EQ(n, 1);
  again.unlock();
  EXPECT_EQ(readAll("vrcfg.dat").substr(4, 4), le32(1));
}

TEST_F(CfgTest, EndMarkEndsTheRecordsAndStaleBytesAreIgnored) {
  writeAll("vrcfg.dat", le32(1) + le32(9) + record("A", 32, le32(3)) + le32(0) + "stale bytes");
  Cfg cfg;
  cfg.create("vrcfg.dat", false);
  cfg.lock("", "");
  int32_t v = 0;
  EXPECT_TRUE(cfg.getInt("A", &v));
  EXPECT_EQ(v, 3);
  cfg.unlock();
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CfgTest, UnlockWithoutLockIsReported) {
  Cfg cfg;
  cfg.create("vrcfg.dat", false);
  ui_.answerReport(IDIGNORE);
  cfg.unlock();
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber, "2005-0");
  EXPECT_EQ(ui_.reports[0].sourceFile, "VRCFG");
  EXPECT_EQ(cfg.depth(), 0);
}

TEST_F(CfgTest, VrCfgReadsTheDataFolderIdOfTheBareName) {
  writeAll("vrcfg.dat", le32(1) + le32(4) +
                            record("VR|QETEMPDIR|DATADIRID", 20, std::string("ABCDE\0", 6)) + le32(0));
  setDataFolderId("");
  VrCfg cfg;
  cfg.create("VRCFG.DAT", false);
  EXPECT_EQ(dataFolderId(), "ABCDE");
}

using test::EchoUi;

// A damaged file is refused with error 2005 (the report ends the program,
// since the store's file lock is held and released first), never a crash or
// an out-of-bounds read.
TEST_F(CfgTest, DamagedFileIsReportedAsDataCorruption) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string head = le32(1) + le32(5);
  const std::string good = record("GOOD", 32, le32(1));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated record", head + good + record("TRUNC", 20, std::string("abcdef\0", 7)).substr(0, 14)},
      {"missing end mark", head + good},
      {"key length 600", head + le32(600) + std::string(600, 'K') + le32(5) + "\x14" + le32(0)},
      {"value size 3", head + le32(2) + "K" + std::string(1, '\0') + le32(3) + "\x14" + le32(0)},
      {"value past the end", head + le32(2) + "K" + std::string(1, '\0') + le32(1000) + "\x14" + "ab"},
  };
  for (const Case& c : cases) {
    writeAll("vrcfg.dat", c.bytes);
    EXPECT_EXIT(
        {
          EchoUi ui;
          ui.answerReport(IDIGNORE);
          Cfg cfg;
          cfg.create("vrcfg.dat", false);
          cfg.lock("", "X");
          cfg.unlock();
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), "report 2005-0: .*Possible data corruption")
        << c.what;
  }
}

// The suite's file damaged where the program opens it at start: a key
// length changed, a key in small letters.
// The damage is named (no report box, error 2005 in the error log), the
// file is closed unread and stays byte for byte what it was, and no id is
// made up in place of the one it holds. Restored, it opens and yields its id.
TEST_F(CfgTest, ADamagedSuiteFileIsNamedAndNeverRewritten) {
  const std::string head = le32(1) + le32(7);
  const std::string id = record("VR|QETEMPDIR|DATADIRID", 20, std::string("ABCDE\0", 6));
  const std::string next = record("VR|QETEMPDIR|NEXTMACHINEID", 32, le32(3));
  const std::string sound = head + id + next + le32(0);
  std::string longerKey = sound;
  longerKey[8] = static_cast<char>(longerKey[8] + 1);  // the id's key length
  std::string smallKey = sound;
  smallKey[12 + 3] = 'q';
  struct Case {
    const char* what;
    std::string bytes;
    const char* named;
  } cases[] = {
      {"key length changed", longerKey, "at offset"},
      {"key in small letters", smallKey, "the key at offset 12 is not a key this file holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("vrerror.xml");
    writeAll("vrcfg.dat", c.bytes);
    setDataFolderId("");
    {
      VrCfg cfg;
      cfg.create("vrcfg.dat", false);
      EXPECT_NE(cfg.damage().find(c.named), std::string::npos) << cfg.damage();
      EXPECT_NE(cfg.damageMessage().find("vrcfg.dat of the data folder is damaged: " + cfg.damage()),
                std::string::npos);
      EXPECT_NE(cfg.damageMessage().find("Restore vrcfg.dat from your backup"), std::string::npos);
      EXPECT_EQ(cfg.file(), nullptr);
      // Nothing of it is read or written through the object.
      cfg.lock("VR", "QETEMPDIR");
      cfg.set("DataDirId", "ZZZZZ");
      cfg.unlock();
    }
    EXPECT_EQ(readAll("vrcfg.dat"), c.bytes);
    EXPECT_EQ(dataFolderId(), "");
    EXPECT_TRUE(ui_.reports.empty());
    EXPECT_TRUE(ui_.boxes.empty());
    const std::string log = readAll("vrerror.xml");
    EXPECT_NE(log.find("2005"), std::string::npos) << log;
    EXPECT_NE(log.find("vrcfg.dat"), std::string::npos) << log;
  }
  writeAll("vrcfg.dat", sound);
  setDataFolderId("");
  VrCfg cfg;
  cfg.create("vrcfg.dat", false);
  EXPECT_EQ(cfg.damage(), "");
  EXPECT_EQ(dataFolderId(), "ABCDE");
}

// Files the store reads as they stand open at the start: an id that is not
// 5 characters of text (4 or 6 characters, without its zero, or stored as
// a number), a group without an id (only the next machine number, or an id
// under a changed key) count as having no id, and the temporary folder's
// naming makes one and writes it; an id of 5 characters without its zero
// is read; a key length of -1 ends the records. Nothing is reported.
TEST_F(CfgTest, FormsTheStoreReadsOpenAndAMissingIdIsMadeAgain) {
  const std::string head = le32(1) + le32(7);
  const std::string key = "VR|QETEMPDIR|DATADIRID";
  const std::string next = record("VR|QETEMPDIR|NEXTMACHINEID", 32, le32(3));
  struct Case {
    const char* what;
    std::string bytes;
    const char* id;  // the id read; empty: made again
  } cases[] = {
      {"an id of 4 characters", head + record(key, 20, std::string("ABCD\0", 5)) + next + le32(0), ""},
      {"an id of 6 characters", head + record(key, 20, std::string("ABCDEF\0", 7)) + next + le32(0), ""},
      {"an id of 4 without its zero", head + record(key, 20, "ABCD") + next + le32(0), ""},
      {"an id of 6 without its zero", head + record(key, 20, "ABCDEF") + next + le32(0), ""},
      {"an id stored as a number", head + record(key, 32, le32(12345)) + next + le32(0), ""},
      {"only the next machine number", head + next + le32(0), ""},
      {"the id under a changed key", head + record("VR|QETEMPDIR|DATADIXID", 20, std::string("ABCDE\0", 6)) + next +
                                         le32(0), ""},
      {"an id of 5 without its zero", head + record(key, 20, "ABCDE") + next + le32(0), "ABCDE"},
      {"an end mark of -1", head + record(key, 20, std::string("ABCDE\0", 6)) + next + le32(-1) + "stale", "ABCDE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll("vrcfg.dat", c.bytes);
    setDataFolderId("");
    std::string made;
    {
      VrCfg cfg;
      cfg.create("vrcfg.dat", false);
      EXPECT_EQ(cfg.damage(), "");
      ASSERT_NE(cfg.file(), nullptr);
      EXPECT_EQ(dataFolderId(), c.id);
      setVrCfg(&cfg);
      std::string name;
      QETempDirNameGenerator::initialize(&name);
      setVrCfg(nullptr);
      ASSERT_EQ(name.size(), 8u) << name;
      made = name.substr(0, 5);
      if (*c.id != '\0') EXPECT_EQ(made, c.id);
      EXPECT_EQ(dataFolderId(), made);
    }
    // The id is in the file: the next start reads it.
    setDataFolderId("");
    VrCfg again;
    again.create("vrcfg.dat", false);
    EXPECT_EQ(again.damage(), "");
    EXPECT_EQ(dataFolderId(), made);
    EXPECT_TRUE(ui_.reports.empty());
    EXPECT_TRUE(ui_.boxes.empty());
  }
}

TEST_F(CfgTest, RecordsBeforeTheDamageAreKeptWhenTheReportReturns) {
  // Without a held lock the report returns (Ignore) and the store goes on
  // with what it could read.
  writeAll("vrcfg.dat", le32(1) + le32(5) + record("GOOD", 32, le32(1)) + le32(2) + "K" +
                            std::string(1, '\0') + le32(3));
  Cfg cfg;
  cfg.create("vrcfg.dat", false);
  ui_.answerReport(IDIGNORE);
  cfg.readFile();
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber, "2005-0");
  int32_t v = 0;
  EXPECT_TRUE(cfg.getValue("GOOD", CFG_INT32, &v, sizeof v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(cfg.values().size(), 1u);
  // What the file holds past the damage is not dropped by a write.
  const std::string before = readAll("vrcfg.dat");
  cfg.lock("", "X");
  cfg.set("NEW", "value");
  cfg.unlock();
  EXPECT_EQ(readAll("vrcfg.dat"), before);
}

// A stored value that does not fit its reader's buffer is damage, never a
// copy past the buffer: a 4-byte integer whose record holds 8 bytes is
// refused when the file is read, and getValue refuses what does not fit its
// destination. Each report names the fault and where it is.
TEST_F(CfgTest, OversizedValueIsReportedWithItsOffsetAndNeverCopied) {
  // Offsets: header 0..7, "GOOD" record 8..25, "BIG" key length at 26, its
  // key at 30, its value size at 34.
  writeAll("vrcfg.dat", le32(1) + le32(5) + record("GOOD", 32, le32(1)) +
                            record("BIG", 32, std::string(8, '\x7f')) + le32(0));
  Cfg cfg;
  cfg.create("vrcfg.dat", false);
  ui_.answerReport(IDIGNORE);
  cfg.readFile();
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber, "2005-0");
  EXPECT_NE(ui_.reports[0].message.find("vrcfg.dat: value size 13 of a 4-byte integer at offset 34"),
            std::string::npos)
      << ui_.reports[0].message;
  EXPECT_EQ(cfg.values().size(), 1u);  // GOOD is kept, BIG is not
  EXPECT_FALSE(cfg.get("BIG", CFG_INT32, nullptr, nullptr));

  struct Case {
    const char* what;
    const char* key;
    uint8_t type;
    std::string stored;
    size_t destinationSize;
    const char* named;
  } cases[] = {
      {"integer of 8 bytes", "WIDE", CFG_INT32, std::string(8, '\x7f'), 4,
       "value of WIDE: 8 bytes stored, 4 bytes expected"},
      {"integer of 2 bytes", "NARROW", CFG_INT32, std::string(2, '\x7f'), 4,
       "value of NARROW: 2 bytes stored, 4 bytes expected"},
      {"string longer than the buffer", "name", CFG_STRING, std::string("0123456789\0", 11), 8,
       "value of NAME: 11 bytes stored, 8 bytes expected"},
  };
  for (const Case& c : cases) {
    ui_.reports.clear();
    ui_.answerReport(IDIGNORE);
    cfg.set(c.key, c.type, c.stored.data(), static_cast<int>(c.stored.size()));
    char destination[16];
    std::memset(destination, '-', sizeof destination);
    EXPECT_FALSE(cfg.getValue(c.key, c.type, destination, c.destinationSize)) << c.what;
    EXPECT_EQ(std::string(destination, sizeof destination), std::string(16, '-')) << c.what;
    ASSERT_EQ(ui_.reports.size(), 1u) << c.what;
    EXPECT_EQ(ui_.reports[0].errorNumber, "2005-0") << c.what;
    EXPECT_NE(ui_.reports[0].message.find(c.named), std::string::npos)
        << c.what << ": " << ui_.reports[0].message;
  }

  // A string that fits is copied whole with its zero.
  char name[8];
  cfg.set("short", CFG_STRING, "abc", 4);
  ui_.reports.clear();
  EXPECT_TRUE(cfg.getValue("SHORT", CFG_STRING, name, sizeof name));
  EXPECT_STREQ(name, "abc");
  EXPECT_TRUE(ui_.reports.empty());
}

}  // namespace
}  // namespace vr
