// The general-ledger client list: reading records by number, the client
// count of the key file, deleted records and the rewrite of one record.
#include "ledgers/glclient.h"

#include <gtest/gtest.h>

#include "convlists_fixture.h"

namespace vr::test {
namespace {

using GLClientTest = ConvListsTest;

TEST_F(GLClientTest, ReadsRecordsByNumberWithTextsTrimmed) {
  writeClients({{"First Client", "c:\\data\\gl1\\", false, 'Y', 'N', 7},
                {"Second", "gl2", true, 'N', 'Y', 12},
                {"Third", "", false, 'N', 'N', 99}});
  GLClientFileObj file;
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.recordCount(), 3);

  struct Case {
    int n;
    std::string name, folder;
    bool deleted, flag1, flag2;
    int code;
  };
  const Case cases[] = {
      {1, "First Client", "c:\\data\\gl1\\", false, true, false, 7},
      {2, "*Second", "gl2", true, false, true, 12},
      {3, "Third", "", false, false, false, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    ASSERT_TRUE(file.readClient(c.n));
    EXPECT_EQ(file.currentRecord(), c.n);
    EXPECT_EQ(file.client()->clientName, c.name);
    EXPECT_EQ(file.client()->clientFolder, c.folder);
    EXPECT_EQ(file.client()->isDeleted(), c.deleted);
    EXPECT_EQ(file.client()->clientFlag1, c.flag1);
    EXPECT_EQ(file.client()->clientFlag2, c.flag2);
    EXPECT_EQ(file.client()->clientCode, c.code);
  }
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(GLClientTest, ClientCountComesFromTheKeyFile) {
  // The key file's count rules, not the data file's length.
  writeClients({{"A", "a\\"}, {"B", "b\\"}, {"C", "c\\"}}, 2);
  {
    GLClientFileObj file;
    EXPECT_EQ(file.recordCount(), 2);
    EXPECT_FALSE(file.readClient(3));
    EXPECT_FALSE(file.readClient(0));
    // Stepping uses the same count and passes over deleted records.
    EXPECT_EQ(file.stepRecord(STEP_LAST), 2);
  }
  // A key file shorter than four bytes counts as no clients.
  writeAll("k5client.idx", "12");
  {
    GLClientFileObj file;
    EXPECT_EQ(file.recordCount(), 0);
    EXPECT_EQ(file.stepRecord(STEP_FIRST), 0);
  }
  // A count beyond the records the data file holds whole: the missing
  // record is not read (no report, no stale record).
  writeClients({{"A", "a\\"}, {"B", "b\\"}}, 3);
  writeAll("k5client.dat", readAll("k5client.dat") + std::string(50, 'x'));
  {
    GLClientFileObj file;
    ASSERT_TRUE(file.readClient(2));
    EXPECT_FALSE(file.readClient(3));
    EXPECT_EQ(file.client()->clientName, "B");
    EXPECT_TRUE(ui_.reports.empty());
  }
  // Writing the count: right-aligned decimal text in four characters.
  {
    GLClientFileObj file;
    file.recordCount(5);
    EXPECT_EQ(file.recordCount(), 5);
  }
  EXPECT_EQ(readAll("k5client.idx").substr(0, 4), "   5");
  EXPECT_EQ(readAll("k5client.idx").size(), 256u);
}

TEST_F(GLClientTest, SteppingSkipsDeletedClients) {
  writeClients({{"A", "a\\", true}, {"B", "b\\"}, {"C", "c\\", true}, {"D", ""}, {"E", "e", true}});
  GLClientFileObj file;
  std::vector<std::string> seen;
  for (int n = file.stepRecord(STEP_FIRST); n > 0; n = file.stepRecord(STEP_NEXT))
    seen.push_back(std::to_string(n) + ":" + file.client()->clientName);
  EXPECT_EQ(seen, (std::vector<std::string>{"2:B", "4:D"}));
}

TEST_F(GLClientTest, UpdateRewritesOnlyTheCurrentRecordUnderTheLedgerLock) {
  writeClients({{"A", "c:\\data\\gl1\\", false, 'Y', 'N', 3}, {"B", "gl2\\", false, 'N', 'Y', 4}});
  const std::string before = readAll("k5client.dat");
  {
    GLClientFileObj file;
    ASSERT_TRUE(file.readClient(1));
    file.client()->clientFolder = "gl1\\";
    EXPECT_TRUE(file.updateRecord());
    EXPECT_EQ(systemFileLockCount(SYSLOCK_LEDGER), 0);  // taken and given back
  }
  const std::string after = readAll("k5client.dat");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 124), glClientBytes({"A", "gl1\\", false, 'Y', 'N', 3}));
  EXPECT_EQ(after.substr(124), before.substr(124));
  EXPECT_TRUE(exists("gllock.dat"));

  // Texts longer than the field are cut to 60 characters.
  {
    GLClientFileObj file;
    ASSERT_TRUE(file.readClient(2));
    file.client()->clientFolder = std::string(70, 'f');
    file.client()->clientCode = 123;
    file.updateRecord();
    ASSERT_TRUE(file.readClient(2));
    EXPECT_EQ(file.client()->clientFolder, std::string(60, 'f'));
    EXPECT_EQ(file.client()->clientCode, 23);
    EXPECT_EQ(file.client()->clientName, "B");
  }
}

TEST_F(GLClientTest, InitializedRecordIsDeletedAndEmpty) {
  GLClientRecObj rec;
  rec.clientFolder = "x";
  rec.clientFlag1 = true;
  rec.clientCode = 5;
  rec.initializeRecord();
  rec.structToBuffer();
  EXPECT_TRUE(rec.isDeleted());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.buffer()), 124),
            "*" + std::string(119, ' ') + "NN00");
}

TEST_F(GLClientTest, ExistsLooksWithoutCreating) {
  EXPECT_FALSE(GLClientFileObj::exists());
  EXPECT_FALSE(exists("k5client.dat"));
  writeAll("K5CLIENT.DAT", "");
  EXPECT_TRUE(GLClientFileObj::exists());
}

}  // namespace
}  // namespace vr::test
