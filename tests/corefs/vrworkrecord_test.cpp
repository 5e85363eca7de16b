// The record of a run's work names: written down before a file is made,
// its identity once made, one durable write a change, read back as written,
// and a file put in place of the recorded one is not held.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/vrbeneath.h"
#include "core/vrfirmguard.h"
#include "core/vrworkrecord.h"
#include "corefs_fixture.h"
#include "platform/vrfileid.h"
#include "support/faultio.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
namespace fio = test::faultio;
using test::put;
using test::slurp;

class WorkRecordTest : public test::CoreFsTest {
 protected:
  void SetUp() override {
    CoreFsTest::SetUp();
    fs::create_directories(at("backup"));
    fs::create_directories(at("GL/ONE"));
  }
  static std::vector<std::string> names(const WorkRecord& r) {
    std::vector<std::string> out;
    for (const WorkRecord::Entry& e : r.entries()) out.push_back(e.name + (e.identity.empty() ? "" : " (made)"));
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_F(WorkRecordTest, NamesAndIdentitiesAreReadBackAsWritten) {
  WorkRecord run("backup\\run.wrk");
  ASSERT_EQ(run.add({"GL\\ONE\\k5trans_15.dat", "GL\\ONE\\k5trans_15.idx", "a b_15.dat"}), 0);
  // Written down before anything is made: no identity yet.
  WorkRecord later("backup\\run.wrk");
  ASSERT_EQ(later.load(), 0);
  EXPECT_EQ(names(later), (Names{"GL\\ONE\\k5trans_15.dat", "GL\\ONE\\k5trans_15.idx", "a b_15.dat"}));
  EXPECT_FALSE(later.holds("GL\\ONE\\k5trans_15.dat"));

  put(at("GL/ONE/k5trans_15.dat"), "new data");
  put(at("a b_15.dat"), "x");
  ASSERT_EQ(run.setMade({"GL\\ONE\\k5trans_15.dat", "A B_15.DAT"}), 0);
  ASSERT_EQ(later.load(), 0);
  EXPECT_EQ(names(later), (Names{"GL\\ONE\\k5trans_15.dat (made)", "GL\\ONE\\k5trans_15.idx", "a b_15.dat (made)"}));
  // Found whatever the case; the identity is the file's own, without the
  // device (platform/vrfileid.h), so another mount of the share reads it.
  EXPECT_TRUE(later.holds("gl\\one\\K5TRANS_15.DAT"));
  const WorkRecord::Entry* e = later.find("gl\\one\\k5trans_15.dat");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->identity, fileIdentityAt(AT_FDCWD, at("GL/ONE/k5trans_15.dat").string()));
  EXPECT_TRUE(sameFileIdentity(e->identity, fileIdentityAt(AT_FDCWD, at("GL/ONE/k5trans_15.dat").string())));

  // A file renamed keeps its identity: the name it takes can be given it
  // before the rename.
  ASSERT_EQ(later.setIdentities({{"GL\\ONE\\k5trans.dat", e->identity}}), 0);
  fs::rename(at("GL/ONE/k5trans_15.dat"), at("GL/ONE/k5trans.dat"));
  EXPECT_TRUE(later.holds("GL\\ONE\\k5trans.dat"));
  EXPECT_FALSE(later.holds("GL\\ONE\\k5trans_15.dat"));

  // Another file put at the recorded name is not the recorded one.
  fs::remove(at("a b_15.dat"));
  put(at("other"), "firm");
  fs::rename(at("other"), at("a b_15.dat"));
  EXPECT_FALSE(later.holds("a b_15.dat"));
  // Nor is a link to the recorded file.
  fs::create_symlink("GL/ONE/k5trans.dat", at("link.dat"));
  ASSERT_EQ(later.setIdentities({{"link.dat", e->identity}}), 0);
  EXPECT_FALSE(later.holds("link.dat"));

  // Names dropped; with the last the record keeps its header only.
  ASSERT_EQ(later.remove({"GL\\ONE\\K5TRANS_15.IDX", "a b_15.dat"}), 0);
  ASSERT_EQ(run.load(), 0);
  EXPECT_EQ(run.entries().size(), 3u);
  ASSERT_EQ(run.clear(), 0);
  EXPECT_EQ(slurp(at("backup/run.wrk")), "VRWORK 1\n");
  EXPECT_EQ(run.load(), 0);
  EXPECT_TRUE(run.empty());
  // An empty record goes where its owner asks; one that names a file stays.
  ASSERT_EQ(run.add({"x_15.dat"}), 0);
  EXPECT_EQ(run.removeIfEmpty(), 0);
  EXPECT_TRUE(fs::exists(at("backup/run.wrk")));
  ASSERT_EQ(run.remove({"x_15.dat"}), 0);
  EXPECT_EQ(run.removeIfEmpty(), 0);
  EXPECT_FALSE(fs::exists(at("backup/run.wrk")));
}

// A restore records thousands of names, batch by batch: whatever the order
// of the changes (a name again in another case, names dropped and added
// again, identities given later), the record reads back as the object
// holds it, in the order the names were first added since they were last
// dropped.
TEST_F(WorkRecordTest, ManyNamesChangedBatchByBatchReadBackInTheirOrder) {
  WorkRecord run("backup\\run.wrk");
  Names expected;
  const auto name = [](int i) {
    char n[32];
    std::snprintf(n, sizeof n, "GL\\ONE\\CX%05d.$$$", i);
    return std::string(n);
  };
  for (int first = 0; first < 3000; first += 250) {
    std::vector<std::string> batch;
    for (int i = first; i < first + 250; ++i) batch.push_back(name(i));
    ASSERT_EQ(run.add(batch), 0);
    // The same names in another case add nothing.
    std::vector<std::string> again;
    for (int i = first; i < first + 250; i += 50) again.push_back("gl\\one\\cx" + name(i).substr(9));
    ASSERT_EQ(run.add(again), 0);
  }
  std::vector<std::string> dropped;
  for (int i = 0; i < 3000; i += 3) dropped.push_back(name(i));
  ASSERT_EQ(run.remove(dropped), 0);
  ASSERT_EQ(run.add({name(0), name(3)}), 0);  // back, now last
  put(at("GL/ONE/CX00001.$$$"), "made");
  ASSERT_EQ(run.setMade({"gl\\one\\cx00001.$$$"}), 0);
  for (int i = 0; i < 3000; ++i)
    if (i % 3 != 0) expected.push_back(name(i) + (i == 1 ? " (made)" : ""));
  expected.push_back(name(0));
  expected.push_back(name(3));
  EXPECT_EQ(names(run), expected);
  WorkRecord read("backup\\run.wrk");
  ASSERT_EQ(read.load(), 0);
  EXPECT_EQ(names(read), expected);
  EXPECT_TRUE(read.holds(name(1)));
  EXPECT_EQ(read.find(name(6)), nullptr);
}

TEST_F(WorkRecordTest, EachChangeIsOneDurableWrite) {
  const std::string root = fs::canonical(dir_.path()).string();
  const std::string file = root + "/backup/run.wrk";
  put(at("GL/ONE/a_15.dat"), "a");
  put(at("GL/ONE/a_15.idx"), "b");
  WorkRecord run("backup\\run.wrk");
  // The syncs of the record's file in one change (each after its writes),
  // and whether its folder was synced after them.
  struct Syncs {
    int file = 0;
    bool folder = false;
  };
  const auto syncsOf = [&](const std::function<int()>& change) {
    fio::Plan plan;
    plan.under = root;
    fio::arm(plan);
    EXPECT_EQ(change(), 0);
    Syncs s;
    bool written = false;
    for (const fio::Call& c : fio::disarm()) {
      EXPECT_NE(c.op, fio::Op::Rename) << c.path;
      if (c.op == fio::Op::Write && c.path == file) written = true;
      if (c.op == fio::Op::Fsync && c.path == file) {
        EXPECT_TRUE(written) << "synced after it is written";
        ++s.file;
      }
      if (c.op == fio::Op::DirFsync && c.path == root + "/backup" && s.file > 0) s.folder = true;
    }
    return s;
  };
  // Made: its folder synced too.
  Syncs s = syncsOf([&] { return run.add({"GL\\ONE\\a_15.dat", "GL\\ONE\\a_15.idx", "GL\\ONE\\a_14.dat"}); });
  EXPECT_EQ(s.file, 1);
  EXPECT_TRUE(s.folder);
  // Names known with the identity they will hold, among names not made yet.
  const std::string id = WorkRecord::identityAt("GL\\ONE\\a_15.dat");
  s = syncsOf([&] {
    return run.addEntries(std::vector<WorkRecord::Entry>{{"GL\\ONE\\a.dat", id}, {"GL\\ONE\\b_15.dat", ""}});
  });
  EXPECT_EQ(s.file, 1);
  EXPECT_EQ(run.find("gl\\one\\A.DAT")->identity, id);
  EXPECT_EQ(run.find("GL\\ONE\\b_15.dat")->identity, "");
  EXPECT_EQ(syncsOf([&] { return run.setMade({"GL\\ONE\\a_15.dat", "GL\\ONE\\a_15.idx"}); }).file, 1);
  EXPECT_EQ(syncsOf([&] { return run.remove({"GL\\ONE\\a_15.dat", "GL\\ONE\\a_14.dat", "GL\\ONE\\a.dat"}); }).file, 1);
  // Nothing changed: nothing written.
  EXPECT_EQ(syncsOf([&] { return run.add({"GL\\ONE\\b_15.dat"}); }).file, 0);
  WorkRecord later("backup\\run.wrk");
  ASSERT_EQ(later.load(), 0);
  EXPECT_EQ(names(later), (Names{"GL\\ONE\\a_15.idx (made)", "GL\\ONE\\b_15.dat"}));
  // Nothing else is left beside the record.
  size_t files = 0;
  for (const auto& f : fs::directory_iterator(at("backup"))) {
    (void)f;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(WorkRecordTest, AChangeAPowerCutCutShortIsNeverMade) {
  // The last line without its end: passed over, and cut off by the next
  // change.
  put(at("backup/run.wrk"), "VRWORK 1\nW - a_15.dat\nW 12.0.0 b_1");
  WorkRecord r("backup\\run.wrk");
  ASSERT_EQ(r.load(), 0);
  EXPECT_EQ(names(r), (Names{"a_15.dat"}));
  ASSERT_EQ(r.add({"c_15.dat"}), 0);
  EXPECT_EQ(slurp(at("backup/run.wrk")), "VRWORK 1\nW - a_15.dat\nW - c_15.dat\n");
  put(at("backup/run.wrk"), std::string("VRWORK 1\nW - a_15.dat\n") + std::string(9, '\0'));
  ASSERT_EQ(r.load(), 0);
  EXPECT_EQ(names(r), (Names{"a_15.dat"}));
}

TEST_F(WorkRecordTest, WhatIsNoRecordClaimsNothing) {
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"another header", [this] { put(at("backup/run.wrk"), "VRWORK 2\nW - a_15.dat\n"); }},
      {"a line of another kind", [this] { put(at("backup/run.wrk"), "VRWORK 1\nX - a_15.dat\n"); }},
      {"a line without a name", [this] { put(at("backup/run.wrk"), "VRWORK 1\nW 12.0.0\n"); }},
      {"a folder", [this] { fs::create_directories(at("backup/run.wrk")); }},
      {"a link to a record", [this] {
         put(at("elsewhere.wrk"), "VRWORK 1\nW - a_15.dat\n");
         fs::create_symlink("../elsewhere.wrk", at("backup/run.wrk"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("backup"));
    fs::create_directories(at("backup"));
    c.plant();
    WorkRecord r("backup\\run.wrk");
    EXPECT_EQ(r.load(), EINVAL);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.find("a_15.dat"), nullptr);
  }
}

TEST_F(WorkRecordTest, AChangeThatCannotBeWrittenLeavesTheEntriesAsTheyWere) {
  WorkRecord r("missing\\run.wrk");
  EXPECT_NE(r.add({"a_15.dat"}), 0);
  EXPECT_TRUE(r.empty());
  put(at("a_15.dat"), "x");
  // A name that holds no file is not given an identity, nor written.
  WorkRecord ok("backup\\run.wrk");
  ASSERT_EQ(ok.add({"a_15.dat", "b_15.dat"}), 0);
  EXPECT_EQ(ok.setMade({"a_15.dat", "b_15.dat"}), ENOENT);
  ASSERT_EQ(ok.load(), 0);
  EXPECT_EQ(names(ok), (Names{"a_15.dat", "b_15.dat"}));
}

// A record this process made after the folder was taken goes again, and
// only the very file it made: what the start that took the folder put at
// the record's name meanwhile (its own record) stays as that start wrote it.
TEST_F(WorkRecordTest, ARecordMadeAfterTheFolderWasTakenIsTakenBackAndNothingElse) {
  static std::string gRecord;
  gRecord = at("backup/run.wrk");
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "the other start's record put at the name" : "nothing else at the name");
    fs::remove(gRecord);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The folder is taken once the record stands: the write's own last
      // question is told no.
      setFirmGuardHooks({[] { return !fs::exists(gRecord); }, [] { ::_exit(75); }});
      if (replaced)
        setUseHook([](const char* use, const std::string&) {
          if (std::string(use) != "take back") return;
          put(gRecord + ".theirs", "VRWORK 1\nW - THEIRS_15.dat\n");
          fs::rename(gRecord + ".theirs", gRecord);
        });
      WorkRecord run("backup\\run.wrk");
      run.add({"GL\\ONE\\k5trans_15.dat"});
      ::_exit(3);  // not reached: the taken folder ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 75);
    if (replaced) {
      EXPECT_EQ(slurp(gRecord), "VRWORK 1\nW - THEIRS_15.dat\n");
    } else {
      EXPECT_FALSE(fs::exists(gRecord));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(at("backup"))) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, replaced ? Names{"run.wrk"} : Names{});
  }
}

}  // namespace
}  // namespace vr
