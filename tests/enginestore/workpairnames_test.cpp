// The names the engine makes beside a pair, listed from what it really
// makes (create, open, its lock file, transactions with journals and a
// commit record, a rebuild that spills its runs and merges them), each held
// to the conversion's list of a work pair's names; and near names that are
// not the engine's (the firm's files) refused by it.
#include <strings.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "conversion/vrworkpairname.h"
#include "engine/store/storeinternal.h"
#include "enginestore/storetestutil.h"
#include "support/faultio.h"
#include "support/tempdir.h"

namespace vr::store::test {
namespace {

namespace fs = std::filesystem;
namespace fio = vr::test::faultio;

// The kind of an engine name: its tail after the pair's base, with the
// parts that vary written as "#" (numbers, a transaction's hex id) and
// "<machine>" (the computer's name in a lock file's work name).
bool writeAllTo(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string kindOf(std::string tail) {
  tail = std::regex_replace(tail, std::regex("\\.[0-9a-f]{16}\\.vjm$"), ".#.vjm");
  tail = std::regex_replace(tail, std::regex("^\\.idx-lock\\.(making\\.)?.+-[0-9]+-[0-9]+$"), ".idx-lock.$1<machine>-#-#");
  return std::regex_replace(tail, std::regex("[0-9]+"), "#");
}

TEST(EngineWorkPairNames, EveryNameTheEngineMakesBesideAPairIsAWorkPairName) {
  vr::test::TempDir dir, side;
  ASSERT_EQ(::chmod(side.str().c_str(), 0777), 0);
  const std::string root = fs::canonical(dir.path()).string();
  const std::string base = "axfee_15";
  const std::string dataPath = root + "/" + base + ".dat";
  const std::string indexPath = root + "/" + base + ".idx";
  const std::string otherData = root + "/" + base + "x.dat";  // a second file in the transaction

  fio::Plan plan;
  plan.under = root;
  fio::arm(plan);
  std::set<std::string> seen;
  const auto look = [&] {
    for (const auto& e : fs::directory_iterator(root)) seen.insert(e.path().filename().string());
  };
  {
    ASSERT_OK(DataFile::create(dataPath, DataFileShape{kRecLen}));
    ASSERT_OK(IndexFile::create(indexPath, threeKeys()));
    ASSERT_OK(DataFile::create(otherData, DataFileShape{kRecLen}));
    DataFile df, other;
    IndexFile ix;
    ASSERT_OK(df.open(dataPath, kShared));
    ASSERT_OK(ix.open(indexPath, kShared));
    ASSERT_OK(other.open(otherData, kShared));
    look();
    // A transaction over the data file, its index and another file: a
    // journal each and the commit record.
    Transaction txn;
    df.setTransaction(&txn);
    ix.setTransaction(&txn);
    other.setTransaction(&txn);
    ASSERT_OK(txn.begin());
    for (uint32_t i = 0; i < 3000; ++i) {
      Pos p = 0;
      ASSERT_OK(addWithKeys(df, ix, makeRecord(i), p));
      ASSERT_OK(other.add(makeRecord(i), p));
    }
    ASSERT_OK(txn.commit());
    df.setTransaction(nullptr);
    ix.setTransaction(nullptr);
    other.setTransaction(nullptr);
    look();
    ASSERT_OK(ix.close());
    // A rebuild in a small budget: its runs spill to files and are merged.
    const uint64_t limit = detail::g_rebuildMemoryLimit;
    detail::g_rebuildMemoryLimit = 4 * 1024;
    RebuildReport report;
    const Result rebuilt = rebuildIndexFile(df, indexPath, threeKeys(), threeKeyFormer(), {}, &report);
    detail::g_rebuildMemoryLimit = limit;
    ASSERT_OK(rebuilt);
    look();
    ASSERT_OK(df.close());
    ASSERT_OK(other.close());
  }
  for (const fio::Call& c : fio::disarm()) {
    for (const std::string& p : {c.path, c.path2})
      if (p.rfind(root + "/", 0) == 0) seen.insert(p.substr(root.size() + 1));
  }
  // Where files cannot be made without a name (some network file systems),
  // a reader who may not write the index makes its lock file under a name
  // of its own while it holds the claim to make it. A child reads so, as
  // such a user (as the superuser: the user nobody), and hands back the
  // names it made.
  const std::string names = side.file("names");
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  for (const std::string& f : {dataPath, indexPath}) ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
  vr::test::ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(20);
    detail::g_noUnnamedFiles = true;
    fio::Plan childPlan;
    childPlan.under = root;
    fio::arm(childPlan);
    {
      IndexFile reader;
      if (reader.open(indexPath, kReadOnly) != Result::Ok) _exit(21);
      IndexEntry e;
      if (reader.find(0, FindMode::First, {}, e) != Result::Ok) _exit(22);
      if (reader.close() != Result::Ok) _exit(23);
    }
    std::string out;
    for (const fio::Call& c : fio::disarm())
      for (const std::string& p : {c.path, c.path2})
        if (p.rfind(root + "/", 0) == 0) out += p.substr(root.size() + 1) + "\n";
    _exit(writeAllTo(names, out) && link.send('d') ? 0 : 24);
  }
  ASSERT_TRUE(link.expect('d', 60000));
  ASSERT_EQ(link.wait(), 0);
  {
    std::ifstream in(names);
    for (std::string line; std::getline(in, line);) seen.insert(line);
  }

  // Every name beginning with the pair's base, by its kind, with one
  // example; a name of the other file's (base + "x") is not this pair's.
  std::map<std::string, std::string> kinds;
  for (const std::string& name : seen) {
    if (name.size() <= base.size() || strncasecmp(name.c_str(), base.c_str(), base.size()) != 0) continue;
    const std::string tail = name.substr(base.size());
    if (tail[0] == 'x') continue;
    kinds.emplace(kindOf(tail), name);
    EXPECT_TRUE(isWorkPairName(name, base)) << name << " is made by the engine but not a work pair name";
  }
  // The run must have made each kind the list names: otherwise the engine
  // was not driven through what it does beside a pair.
  for (const char* kind : {".dat", ".idx", ".dat.vjl", ".idx.vjl", ".dat.#.vjm", ".idx-lock", ".idx-lock.making",
                           ".idx-lock.<machine>-#-#", ".idx-lock.making.<machine>-#-#", ".idx.rebuild",
                           ".idx.rebuild-lock", ".idx.rebuild.#.#", ".idx.rebuild.m#.#", ".idx.rebuild.old"}) {
    EXPECT_EQ(kinds.count(kind), 1u) << kind << " not seen; seen: " << [&] {
      std::string all;
      for (const auto& [k, example] : kinds) all += " " + k + " (" + example + ")";
      return all;
    }();
  }
}

TEST(EngineWorkPairNames, NamesBesideAPairThatAreNotTheEnginesAreNotWorkPairNames) {
  // Each a near miss of an engine name (the firm's files), in any case.
  struct Case {
    const char* name;
    bool engine;
  };
  const Case cases[] = {
      {"axfee_15.dat", true},
      {"AXFEE_15.IDX", true},
      {"axfee_15.idx-lock.making", true},
      {"axfee_15.idx.rebuild.3.1", true},
      {"axfee_15.idx.rebuild.m2.0.1", true},
      {"axfee_15.dat.0123456789abcdef.vjm", true},
      {"axfee_15.idx-lock.host-12-3", true},
      {"axfee_15.dat.bak", false},
      {"axfee_15.idx-old", false},
      {"axfee_15.dat~", false},
      {"axfee_15.dat 2", false},
      {"AXFEE_15.DAT.BAK", false},
      {"axfee_15.idx.rebuild.x", false},
      {"axfee_15.idx.rebuild.older", false},
      {"axfee_15.idx.rebuild.1", false},
      {"axfee_15.idx.rebuild.1.x", false},
      {"axfee_15.idx.rebuild.m.1", false},
      {"axfee_15.idx-lock.makingx", false},
      {"axfee_15.idx-lock.host", false},
      {"axfee_15.idx-lock.host-x-3", false},
      {"axfee_15.dat.0123456789abcdeg.vjm", false},
      {"axfee_15.dat.0123456789abcdef.vjmx", false},
      {"axfee_15.vjl", false},
      {"axfee_15", false},
      {"axfee_14.dat", false},
      {"xaxfee_15.dat", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isWorkPairName(c.name, "axfee_15"), c.engine) << c.name;
}

}  // namespace
}  // namespace vr::store::test
