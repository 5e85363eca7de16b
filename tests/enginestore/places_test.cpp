// Links planted at the names the engine opens (its lock files, journals,
// commit records, a rebuild's work index, the data and index files), and
// the modes of the files it makes and replaces whatever the umask.
#include "enginestore/storetestutil.h"
#include "engine/store/storeinternal.h"
#include "support/otheruser.h"
#include "support/faultio.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace vr::store::test {
namespace {

enum class Plant { Symbolic, Hard };

const char* plantName(Plant p) { return p == Plant::Symbolic ? "symbolic link" : "hard link"; }

// A data folder shared with other users and, beside it, a folder of
// someone else's: a short text file and a data file and index of another
// firm, which nothing the engine does in the data folder may change.
class EngineStorePlaces : public ::testing::Test {
 public:  // the place table reaches the folder's names
  void SetUp() override {
    ASSERT_EQ(::mkdir(data_.c_str(), 0775), 0);
    ASSERT_EQ(::mkdir(outside_.c_str(), 0755), 0);
    std::ofstream(victim_, std::ios::binary) << "someone else's file";
    makeSamplePair(otherData_, otherIndex_, 5);
    ASSERT_NO_FATAL_FAILURE(makeSamplePair(dataPath_, indexPath_, 5));
    before_ = Outside();
  }
  void TearDown() override { detail::g_commitHook = nullptr; }

  // Every outside file's bytes.
  std::vector<std::string> Outside() const {
    std::vector<std::string> out;
    for (const std::string& f : {victim_, otherData_, otherIndex_}) out.push_back(fileBytes(f));
    return out;
  }
  void ExpectOutsideUnchanged() const {
    const auto now = Outside();
    ASSERT_EQ(now.size(), before_.size());
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i].size(), before_[i].size()) << "outside file " << i << " changed size";
      EXPECT_TRUE(now[i] == before_[i]) << "outside file " << i << " changed";
    }
  }
  // Puts a link of kind p at name, leading to target.
  static void PlantAt(Plant p, const std::string& target, const std::string& name) {
    if (p == Plant::Symbolic) ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
    else ASSERT_EQ(::link(target.c_str(), name.c_str()), 0) << name;
  }

  vr::test::TempDir dir_;
  std::string data_ = dir_.file("data");
  std::string outside_ = dir_.file("elsewhere");
  std::string victim_ = outside_ + "/notes.txt";
  std::string otherData_ = outside_ + "/OTHER.DAT";
  std::string otherIndex_ = outside_ + "/OTHER.IDX";
  std::string dataPath_ = data_ + "/LEDGER.DAT";
  std::string indexPath_ = data_ + "/LEDGER.IDX";
  std::vector<std::string> before_;
};

// The plants of the table: each runs an operation of the engine with a
// link of either kind at one of its names, planted before the operation or
// at the very moment (through the engine's test hooks). The operation ends
// right or fails; the file behind the link never changes.
struct Place {
  const char* name;
  // Runs the operation; its result.
  std::function<Result(EngineStorePlaces& t, Plant p)> run;
};

std::string g_plantTarget;  // what the commit hook links to
Plant g_plantKind = Plant::Symbolic;
std::vector<std::string> g_plantAt;  // names the hook plants at
int g_plantStage = -1;
bool g_planted = false;
int g_journalMode = -1;  // the mode of the journal seen at the commit point

void plantInHook(int stage) {
  if (stage != g_plantStage || g_planted) return;
  g_planted = true;
  for (const std::string& at : g_plantAt) {
    const int rc = g_plantKind == Plant::Symbolic ? ::symlink(g_plantTarget.c_str(), at.c_str())
                                                  : ::link(g_plantTarget.c_str(), at.c_str());
    EXPECT_EQ(rc, 0) << at;
  }
}

// The commit record of the transaction under way: named in the journal
// beside the data file (written before the record).
std::string commitRecordOfJournal(const std::string& journal) {
  std::string image, payload;
  detail::JournalHeader h;
  uint32_t entries = 0;
  if (detail::readWholeFile(journal, image, 1 << 26) != Result::Ok ||
      detail::parseJournal(image, h, entries, payload) != Result::Ok)
    return {};
  return h.master;
}

void plantAtCommitRecord(int stage) {
  if (stage != 3 || g_planted) return;
  g_planted = true;
  const std::string record = commitRecordOfJournal(g_plantAt.at(0));
  ASSERT_FALSE(record.empty());
  const int rc = g_plantKind == Plant::Symbolic ? ::symlink(g_plantTarget.c_str(), record.c_str())
                                                : ::link(g_plantTarget.c_str(), record.c_str());
  EXPECT_EQ(rc, 0) << record;
}

// A transaction over the data file and its index adding one record.
Result commitOne(const std::string& dataPath, const std::string& indexPath) {
  DataFile df;
  IndexFile ix;
  Result r = df.open(dataPath, 0);
  if (r != Result::Ok) return r;
  if ((r = ix.open(indexPath, 0)) != Result::Ok) return r;
  Transaction t;
  df.setTransaction(&t);
  ix.setTransaction(&t);
  if ((r = t.begin()) != Result::Ok) return r;
  Pos pos = 0;
  if ((r = addWithKeys(df, ix, makeRecord(77), pos)) != Result::Ok) {
    t.abort();
    return r;
  }
  r = t.commit();
  if (r != Result::Ok) t.abort();
  detail::g_commitHook = nullptr;
  return r;
}

const Place kPlaces[] = {
    {"the index's lock file",
     [](EngineStorePlaces& t, Plant p) {
       t.PlantAt(p, t.victim_, t.indexPath_ + "-lock");
       IndexFile ix;
       Result r = ix.open(t.indexPath_, 0);
       if (r == Result::Ok) r = ix.close();
       return r;
     }},
    {"the lock file of a new index",
     [](EngineStorePlaces& t, Plant p) {
       const std::string idx = t.data_ + "/NEW.IDX";
       t.PlantAt(p, t.victim_, idx + "-lock");
       return IndexFile::create(idx, threeKeys());
     }},
    {"the data file's journal",
     [](EngineStorePlaces& t, Plant p) {
       g_plantTarget = t.victim_;
       g_plantKind = p;
       g_plantAt = {t.dataPath_ + ".vjl"};
       g_plantStage = 0;
       detail::g_commitHook = plantInHook;
       return commitOne(t.dataPath_, t.indexPath_);
     }},
    {"the index's journal",
     [](EngineStorePlaces& t, Plant p) {
       g_plantTarget = t.victim_;
       g_plantKind = p;
       g_plantAt = {t.indexPath_ + ".vjl"};
       g_plantStage = 0;
       detail::g_commitHook = plantInHook;
       return commitOne(t.dataPath_, t.indexPath_);
     }},
    {"the commit record",
     [](EngineStorePlaces& t, Plant p) {
       g_plantTarget = t.victim_;
       g_plantKind = p;
       g_plantAt = {t.dataPath_ + ".vjl"};
       detail::g_commitHook = plantAtCommitRecord;
       return commitOne(t.dataPath_, t.indexPath_);
     }},
    {"the rebuild's work index",
     [](EngineStorePlaces& t, Plant p) {
       // Once the last key number is written, the work index is moved
       // aside and a link put in its place.
       const std::string work = t.indexPath_ + ".rebuild";
       bool lastKey = false, swapped = false;
       RebuildProgress progress = [&](RebuildPhase phase, uint64_t n) {
         if (phase == RebuildPhase::WriteKeyNumber && n == 2) lastKey = true;
         if (phase != RebuildPhase::WriteIndex || !lastKey || swapped) return;
         swapped = true;
         EXPECT_EQ(::rename(work.c_str(), (work + ".moved").c_str()), 0);
         t.PlantAt(p, t.victim_, work);
       };
       DataFile df;
       Result r = df.open(t.dataPath_, kExclusive);
       if (r == Result::Ok) r = rebuildIndexFile(df, t.indexPath_, threeKeys(), threeKeyFormer(), progress);
       EXPECT_TRUE(swapped);
       return r;
     }},
    {"the data file, between a check and the open",
     [](EngineStorePlaces& t, Plant p) {
       EXPECT_EQ(::unlink(t.dataPath_.c_str()), 0);
       t.PlantAt(p, t.otherData_, t.dataPath_);
       DataFile df;
       Result r = df.open(t.dataPath_, 0);
       Pos pos = 0;
       if (r == Result::Ok) r = df.add(makeRecord(99), pos);
       if (r == Result::Ok) r = df.close();
       return r;
     }},
    {"the index, between a check and the open",
     [](EngineStorePlaces& t, Plant p) {
       EXPECT_EQ(::unlink(t.indexPath_.c_str()), 0);
       t.PlantAt(p, t.otherIndex_, t.indexPath_);
       IndexFile ix;
       Result r = ix.open(t.indexPath_, 0);
       if (r == Result::Ok) r = ix.add(0, keyOf(0, makeRecord(99)), 4096);
       if (r == Result::Ok) r = ix.close();
       return r;
     }},
};

TEST_F(EngineStorePlaces, ALinkPlantedAtAnyNameIsNeverFollowed) {
  for (const Place& place : kPlaces) {
    for (Plant p : {Plant::Symbolic, Plant::Hard}) {
      SCOPED_TRACE(std::string(place.name) + ", " + plantName(p));
      // Each case on a fresh pair.
      TearDown();
      std::filesystem::remove_all(data_);
      std::filesystem::remove_all(outside_);
      g_planted = false;
      g_plantStage = -1;
      ASSERT_NO_FATAL_FAILURE(SetUp());
      const Result r = place.run(*this, p);
      ExpectOutsideUnchanged();
      if (r == Result::Ok) continue;  // ended right without the link
      // Refused: the link was named by the system code, never followed.
      EXPECT_TRUE(lastSystemCode() == ELOOP || lastSystemCode() == EMLINK)
          << resultName(r) << " " << lastSystemCode();
    }
  }
}

// Another user plants links at the lock file's name while it comes and
// goes with every open and close of the index (and at the journal's while
// changes are committed): bounded, in a loop.
TEST_F(EngineStorePlaces, LinksPlantedWhileTheIndexOpensAndClosesAreNeverFollowed) {
  std::atomic<bool> stop{false};
  std::atomic<int> plants{0};
  std::thread planter([&] {
    const std::string lock = indexPath_ + "-lock", journal = dataPath_ + ".vjl";
    for (int i = 0; !stop.load() && i < 200000; ++i) {
      const std::string& at = i % 2 == 0 ? lock : journal;
      const bool symbolic = (i / 2) % 2 == 0;
      if ((symbolic ? ::symlink(victim_.c_str(), at.c_str()) : ::link(victim_.c_str(), at.c_str())) == 0) ++plants;
      std::this_thread::yield();
      struct stat st;
      if (::lstat(at.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_nlink > 1)) ::unlink(at.c_str());
    }
  });
  for (int i = 0; i < 150; ++i) {
    DataFile df;
    IndexFile ix;
    if (ix.open(indexPath_, 0) == Result::Ok) {
      IndexEntry e;
      EXPECT_NE(Result::Corrupt, ix.find(0, FindMode::First, {}, e));
      ix.close();
    }
    if (i % 10 == 0) commitOne(dataPath_, indexPath_);
  }
  stop = true;
  planter.join();
  EXPECT_GT(plants.load(), 0);
  ExpectOutsideUnchanged();
  // Once the links are gone the pair is whole.
  ::unlink((indexPath_ + "-lock").c_str());
  ::unlink((dataPath_ + ".vjl").c_str());
  IndexFile ix;
  ASSERT_OK(ix.open(indexPath_, kExclusive));
  EXPECT_OK(ix.close());
}

std::string g_swapVictim;
int g_swaps = 0;
// LMDB's names are ready: another user swaps the index's lock file for a
// link to someone else's file, as LMDB would open it by its name next.
void swapLockForLink(const std::string& indexPath) {
  ++g_swaps;
  const std::string lock = indexPath + "-lock";
  EXPECT_EQ(::rename(lock.c_str(), (lock + ".moved").c_str()), 0) << lock;
  EXPECT_EQ(::symlink(g_swapVictim.c_str(), lock.c_str()), 0) << lock;
}

// Without a usable temporary folder (TMPDIR missing, no folder, one nothing
// can be made in; the system's own missing too) the names LMDB opens are
// still this process's own, made beneath the index's folder: the lock file
// swapped for a link as LMDB opens is never written through. The private
// folder is gone again once the index is open.
TEST_F(EngineStorePlaces, WithoutAUsableTemporaryFolderTheLockSwapIsNeverFollowed) {
  const std::string notFolder = dir_.file("tmp-file"), shut = dir_.file("tmp-shut");
  std::ofstream(notFolder) << "x";
  ASSERT_EQ(::mkdir(shut.c_str(), 0500), 0);
  const char* const oldTmp = std::getenv("TMPDIR");
  const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
  const char* const systemTemp = detail::g_systemTempFolder;
  const std::string missing = dir_.file("no-such-folder");
  detail::g_systemTempFolder = missing.c_str();
  const std::vector<std::pair<const char*, std::string>> tmpdirs = {
      {"missing", missing}, {"a file", notFolder}, {"a folder without write access", shut},
      {"a folder nothing can be made in", "/proc/self"}, {"unset", ""}};
  for (const auto& [what, tmp] : tmpdirs) {
    SCOPED_TRACE(std::string("TMPDIR ") + what);
    if (tmp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", tmp.c_str(), 1);
    g_swapVictim = victim_;
    g_swaps = 0;
    detail::g_envNamesReadyHook = swapLockForLink;
    IndexFile ix;
    const Result r = ix.open(indexPath_, 0);
    detail::g_envNamesReadyHook = nullptr;
    EXPECT_OK(r);
    // The swap was made (the hook checks each of its steps), so the open
    // met it.
    EXPECT_EQ(g_swaps, 1);
    IndexEntry e;
    if (r == Result::Ok) EXPECT_OK(ix.find(0, FindMode::First, {}, e));
    for (const auto& entry : std::filesystem::directory_iterator(data_))
      EXPECT_EQ(entry.path().filename().string().find("vrxenv"), std::string::npos) << entry.path();
    EXPECT_OK(ix.close());
    ExpectOutsideUnchanged();
    ::unlink((indexPath_ + "-lock").c_str());
    ::unlink((indexPath_ + "-lock.moved").c_str());
  }
  detail::g_systemTempFolder = systemTemp;
  if (oldTmp != nullptr) ::setenv("TMPDIR", keptTmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ::chmod(shut.c_str(), 0700);
}

// Private folders beneath the index's folder left by processes that are
// gone, in a folder several computers share: an open of the index makes its
// own with this computer's name in it, and sweeps only this computer's whose
// process is gone. Another computer's folder, whose process of the same
// number may live there, stays, as does one whose name does not say which
// computer made it.
std::string g_sweepFolder, g_ownPrefix;
int g_ownMade = 0;
void countOwnPrivateFolders(const std::string&) {
  for (const auto& entry : std::filesystem::directory_iterator(g_sweepFolder))
    g_ownMade += entry.path().filename().string().rfind(g_ownPrefix, 0) == 0;
}

TEST_F(EngineStorePlaces, ASweepOfPrivateFoldersTakesOnlyThisComputersLeftOvers) {
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);  // a process number free here now
  const std::string mine = detail::machineTag();
  ASSERT_FALSE(mine.empty());
  std::string other = mine;
  other.back() = other.back() == '0' ? '1' : '0';
  const std::string goneNo = std::to_string(gone), liveNo = std::to_string(::getpid());
  const struct {
    std::string name;
    bool swept;
  } left[] = {
      {".vrxenv-" + mine + "-" + goneNo + "-0-7", true},
      {".vrxenv-" + other + "-" + goneNo + "-0-7", false},
      {".vrxenv-" + goneNo + "-0-7", false},
      {".vrxenv-" + mine + "-" + liveNo + "-0-7", false},
  };
  for (const auto& l : left) ASSERT_EQ(::mkdir((data_ + "/" + l.name).c_str(), 0700), 0) << l.name;
  // No usable temporary folder: the private folder is made beside the index.
  const char* const oldTmp = std::getenv("TMPDIR");
  const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
  const char* const systemTemp = detail::g_systemTempFolder;
  const std::string missing = dir_.file("no-such-folder");
  detail::g_systemTempFolder = missing.c_str();
  ::unsetenv("TMPDIR");
  g_sweepFolder = data_;
  g_ownPrefix = ".vrxenv-" + mine + "-" + liveNo + "-";
  g_ownMade = 0;
  detail::g_envNamesReadyHook = countOwnPrivateFolders;
  IndexFile ix;
  const Result r = ix.open(indexPath_, 0);
  detail::g_envNamesReadyHook = nullptr;
  detail::g_systemTempFolder = systemTemp;
  if (oldTmp != nullptr) ::setenv("TMPDIR", keptTmp.c_str(), 1);
  ASSERT_OK(r);
  EXPECT_OK(ix.close());
  // The open's own folder, besides the live one planted.
  EXPECT_EQ(g_ownMade, 2) << "the private folder's name does not say this computer made it";
  for (const auto& l : left)
    EXPECT_EQ(::access((data_ + "/" + l.name).c_str(), F_OK) == 0, !l.swept)
        << l.name << (l.swept ? " was left" : " was swept");
}

// A user who may only read the index opens it where no lock file is: the
// lock file it makes takes the folder's sharing, and its close, the index's
// last, removes it again.
TEST(EngineStoreReaderLock, AReadOnlyUsersCloseRemovesTheLockFileItMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to read as another user";
  vr::test::TempDir dir;
  const std::string dat = dir.file("READ.DAT"), idx = dir.file("READ.IDX");
  ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
  for (const std::string& f : {dat, idx}) ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  for (mode_t folder : {mode_t(0777), mode_t(0773)}) {
    ASSERT_EQ(::chmod(dir.str().c_str(), folder), 0);
    const int status = runChild([&] {
      if (!vr::test::becomeUser(65534, 65534)) return 10;
      ::umask(0);
      IndexFile ix;
      if (ix.open(idx, kReadOnly) != Result::Ok) return 11;
      IndexEntry e;
      if (ix.find(0, FindMode::First, {}, e) != Result::Ok) return 12;
      struct stat st {};
      if (::stat((idx + "-lock").c_str(), &st) != 0) return 13;
      if ((st.st_mode & 07777) != (folder & 0666)) return 14;
      if (ix.close() != Result::Ok) return 15;
      return ::access((idx + "-lock").c_str(), F_OK) == 0 ? 16 : 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "folder " << std::oct << folder << ": " << WEXITSTATUS(status)
        << " (13: no lock file, 14: its mode, 16: left behind)";
  }
  ::chmod(dir.str().c_str(), 0700);
}

// A pair shared by the members of a group, in a folder 0775 without the
// set-group-ID bit (its new files take their maker's primary group). User
// X, of another primary group, opens the pair first and keeps it open;
// user Y, whose primary group is the pair's, then opens it to write and to
// read only. LMDB's lock file, which every user of the index writes, must
// take the index's group (with the folder's mode bits), so that Y joins
// whoever opened first.
TEST(EngineStoreSharedGroup, EveryMemberOfThePairsGroupJoinsWhoeverOpenedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs users of other groups";
  const gid_t shared = 60710, xOwn = 60711;
  const uid_t userX = 60712, userY = 60713;
  vr::test::TempDir dir;
  const std::string dat = dir.file("GROUP.DAT"), idx = dir.file("GROUP.IDX");
  ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
  ASSERT_EQ(::chown(dir.str().c_str(), 0, shared), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 0775), 0);
  for (const std::string& f : {dat, idx}) {
    ASSERT_EQ(::chown(f.c_str(), 0, shared), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0664), 0);
  }
  auto become = [](uid_t uid, gid_t gid, std::vector<gid_t> groups) {
    ::umask(022);
    return vr::test::becomeUser(uid, gid, groups);
  };
  vr::test::ChildLink x;
  ASSERT_TRUE(x.ok());
  const pid_t pid = x.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    if (!become(userX, xOwn, {shared})) _exit(10);
    DataFile df;
    IndexFile ix;
    if (df.open(dat, kShared) != Result::Ok || ix.open(idx, kShared) != Result::Ok) _exit(11);
    x.send('o');
    if (!x.expect('c')) _exit(12);
    _exit(ix.close() == Result::Ok && df.close() == Result::Ok ? 0 : 13);
  }
  ASSERT_TRUE(x.expect('o')) << "X could not open the pair";
  struct stat lock {};
  ASSERT_EQ(::stat((idx + "-lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_gid, shared) << "the lock file's group";
  EXPECT_EQ(lock.st_mode & 07777, 0664u) << "the lock file's mode";
  for (unsigned flags : {unsigned(kShared), unsigned(kReadOnly)}) {
    const int status = runChild([&] {
      if (!become(userY, shared, {})) return 20;
      DataFile df;
      IndexFile ix;
      if (df.open(dat, flags) != Result::Ok) return 21;
      if (ix.open(idx, flags) != Result::Ok) return 22;
      IndexEntry e;
      if (ix.find(0, FindMode::First, {}, e) != Result::Ok) return 23;
      if (flags == kShared) {
        Pos p = 0;
        if (addWithKeys(df, ix, makeRecord(100), p) != Result::Ok) return 24;
      }
      return ix.close() == Result::Ok && df.close() == Result::Ok ? 0 : 25;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (flags == kShared ? "writing" : "read-only") << " open by Y: " << WEXITSTATUS(status)
        << " (22: the index refused, 24: the add)";
  }
  x.send('c');
  EXPECT_EQ(x.wait(), 0);
  ::chmod(dir.str().c_str(), 0700);
}

// A reader who may not write the index opens it while its first user is
// opening it: the first user has made LMDB's lock file, which LMDB has not
// set up yet, when the reader comes. The reader waits for the first user's
// open and joins; it never takes the lock file for something planted.
vr::test::ChildLink* g_readerLink = nullptr;
char g_readerSaw = 0;
// In the first user, once the lock file is made: the reader opens now; the
// first user goes on once the reader waits, or has opened or failed.
void readerOpensNow(const std::string&) {
  g_readerLink->send('g');
  if (!g_readerLink->receive(&g_readerSaw, 1)) g_readerSaw = '?';
}
void readerWaits() {
  static bool told = false;
  if (!told) told = g_readerLink->send('w');
}

TEST(EngineStoreReaderLock, AReaderWhoMayNotWriteJoinsAnIndexItsFirstUserIsOpening) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user who may only read the index";
  vr::test::TempDir dir;
  const std::string dat = dir.file("OPENING.DAT"), idx = dir.file("OPENING.IDX");
  ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
  for (const std::string& f : {dat, idx}) ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
  vr::test::ChildLink link;
  ASSERT_TRUE(link.ok());
  const pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    if (!vr::test::becomeUser(65534, 65534)) _exit(20);
    if (!link.expect('g')) _exit(21);
    g_readerLink = &link;
    vr::test::faultio::setLockRefusedHook(readerWaits);
    IndexFile ix;
    const Result r = ix.open(idx, kReadOnly);
    vr::test::faultio::setLockRefusedHook(nullptr);
    link.send(r == Result::Ok ? 'o' : 'f');
    if (r != Result::Ok) _exit(22);
    IndexEntry e;
    if (ix.find(0, FindMode::First, {}, e) != Result::Ok) _exit(23);
    _exit(ix.close() == Result::Ok ? 0 : 24);
  }
  g_readerLink = &link;
  detail::g_envNamesReadyHook = readerOpensNow;
  IndexFile ix;
  const Result opened = ix.open(idx, kShared);
  detail::g_envNamesReadyHook = nullptr;
  ASSERT_OK(opened);
  EXPECT_EQ(g_readerSaw, 'w') << "the reader did not wait for the first user ('f': it failed)";
  EXPECT_EQ(link.wait(), 0) << "(22: the reader's open failed)";
  EXPECT_OK(ix.close());
  ::chmod(dir.str().c_str(), 0700);
}

// Two users who may only read the pair (0644, in a folder 0775 of their
// group, without the set-group-ID bit) open its index at once, nobody else
// using it: the second comes just as the first has made LMDB's lock file.
// Both join, whoever's lock file the index keeps; neither takes the other's
// for something planted or finds it shut to it. (Where the lock file is
// made under a name of its own, the second waits for the first to give it
// the index's.) The lock file takes the folder's sharing, and nothing else
// is left in the folder.
vr::test::ChildLink* g_firstReaderLink = nullptr;
bool g_secondReaderCalled = false;
char g_secondReaderSaw = 0;
vr::test::ChildLink* g_secondReaderLink = nullptr;
// In the second reader: a lock it needs is held by the first, so it waits.
void secondReaderWaits() {
  static bool told = false;
  if (!told) told = g_secondReaderLink->send('w');
}
// In the first reader, once its lock file is made: the second opens now,
// and the first goes on once the second has opened or failed.
void secondReaderOpensNow(const std::string&) {
  if (g_secondReaderCalled) return;
  g_secondReaderCalled = true;
  g_firstReaderLink->send('m');
  if (!g_firstReaderLink->receive(&g_secondReaderSaw, 1)) g_secondReaderSaw = '?';
}

// Once as the system makes the lock file without a name first, once as on
// a file system that cannot (made under a name of its own, then linked).
class EngineStoreReaders : public ::testing::TestWithParam<bool> {};

TEST_P(EngineStoreReaders, TwoReadersWhoMayNotWriteJoinEachOtherWhoeverMakesTheLockFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs two users who may only read the index";
  detail::g_noUnnamedFiles = !GetParam();
  struct Restore {
    ~Restore() { detail::g_noUnnamedFiles = false; }
  } restore;
  const gid_t shared = 60720;
  const struct {
    uid_t uid;
    gid_t own;
  } readers[2] = {{60721, 60722}, {60723, 60724}};
  vr::test::TempDir dir;
  const std::string dat = dir.file("READERS.DAT"), idx = dir.file("READERS.IDX");
  ASSERT_NO_FATAL_FAILURE(makeSamplePair(dat, idx, 3));
  ASSERT_EQ(::chown(dir.str().c_str(), 0, shared), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 0775), 0);
  for (const std::string& f : {dat, idx}) {
    ASSERT_EQ(::chown(f.c_str(), 0, shared), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  }
  auto become = [&](int n) {
    ::umask(077);
    const gid_t groups[1] = {shared};
    return vr::test::becomeUser(readers[n].uid, readers[n].own, std::vector<gid_t>(groups, groups + 1));
  };
  // Each reader opens, finds, tells ('o'), and closes when told ('c').
  auto readAndHold = [&](vr::test::ChildLink& link, Result opened, IndexFile& ix) {
    if (opened != Result::Ok) _exit(31);
    IndexEntry e;
    if (ix.find(0, FindMode::First, {}, e) != Result::Ok) _exit(32);
    link.send('o');
    if (!link.expect('c')) _exit(33);
    _exit(ix.close() == Result::Ok ? 0 : 34);
  };
  vr::test::ChildLink second, first;
  ASSERT_TRUE(second.ok() && first.ok());
  const pid_t secondPid = second.fork();
  ASSERT_GE(secondPid, 0);
  if (secondPid == 0) {
    alarm(30);
    if (!become(1)) _exit(20);
    if (!second.expect('g')) _exit(21);
    g_secondReaderLink = &second;
    vr::test::faultio::setLockRefusedHook(secondReaderWaits);
    IndexFile ix;
    const Result r = ix.open(idx, kReadOnly);
    vr::test::faultio::setLockRefusedHook(nullptr);
    if (r != Result::Ok) second.send('f');
    readAndHold(second, r, ix);
  }
  const pid_t firstPid = first.fork();
  ASSERT_GE(firstPid, 0);
  if (firstPid == 0) {
    alarm(30);
    if (!become(0)) _exit(10);
    g_firstReaderLink = &first;
    detail::g_envNamesReadyHook = secondReaderOpensNow;
    IndexFile ix;
    const Result r = ix.open(idx, kReadOnly);
    detail::g_envNamesReadyHook = nullptr;
    if (!g_secondReaderCalled) _exit(11);
    readAndHold(first, r, ix);
  }
  ASSERT_TRUE(first.expect('m')) << "the first reader did not make a lock file";
  second.send('g');
  char secondSaw = 0;
  ASSERT_TRUE(second.receive(&secondSaw, 1));
  first.send(secondSaw);
  // Waiting for the first, it opens once the first goes on.
  if (secondSaw == 'w') ASSERT_TRUE(second.receive(&secondSaw, 1));
  EXPECT_EQ(secondSaw, 'o') << "the second reader, come as the first made the lock file, was refused";
  char firstSaw = 0;
  EXPECT_TRUE(first.receive(&firstSaw, 1) && firstSaw == 'o') << "the first reader was refused";
  struct stat lock {};
  EXPECT_EQ(::stat((idx + "-lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0664u) << "the lock file's mode";
  EXPECT_EQ(lock.st_gid, shared) << "the lock file's group";
  for (const auto& entry : std::filesystem::directory_iterator(dir.str())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "READERS.DAT" || name == "READERS.IDX" || name == "READERS.IDX-lock") << name;
  }
  second.send('c');
  first.send('c');
  EXPECT_EQ(second.wait(), 0) << "(31: the second reader's open failed)";
  EXPECT_EQ(first.wait(), 0) << "(31: the first reader's open failed)";
  ::chmod(dir.str().c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(LockFileMade, EngineStoreReaders, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "WithoutAName" : "UnderANameOfItsOwn");
                         });

// New files take the sharing of their folder and a replaced index keeps
// the mode of the one it replaces, under every umask.
TEST_F(EngineStorePlaces, ModesComeFromTheFolderAndTheReplacedFileNeverFromTheUmask) {
  struct Share {
    mode_t folder, file, made;  // the folder's mode, its files', what a new file gets
  } shares[] = {{02775, 0664, 0664}, {02770, 0660, 0660}, {0755, 0600, 0644}};
  const mode_t masks[] = {022, 027, 077, 002, 000};
  for (const Share& s : shares) {
    for (mode_t mask : masks) {
      char trace[64];
      std::snprintf(trace, sizeof trace, "folder %04o umask %03o", unsigned(s.folder), unsigned(mask));
      SCOPED_TRACE(trace);
      vr::test::TempDir folder;
      ASSERT_EQ(::chmod(folder.str().c_str(), s.folder), 0);
      const std::string dat = folder.file("VREMXREF.DAT"), idx = folder.file("VREMXREF.IDX");
      const mode_t old = ::umask(mask);
      std::vector<std::pair<std::string, mode_t>> seen;
      auto modeOf = [](const std::string& f) {
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(-1);
      };
      Result made = DataFile::create(dat, DataFileShape{kRecLen});
      if (made == Result::Ok) made = IndexFile::create(idx, threeKeys());
      if (made == Result::Ok) {
        seen.emplace_back(dat, modeOf(dat));
        seen.emplace_back(idx, modeOf(idx));
        // The lock file while the index is open, and the journals while a
        // commit is under way.
        g_plantAt = {dat + ".vjl", idx + ".vjl"};
        detail::g_commitHook = [](int stage) {
          if (stage != 1) return;
          for (const std::string& j : g_plantAt) {
            struct stat st {};
            EXPECT_EQ(::stat(j.c_str(), &st), 0) << j;
            g_journalMode = int(st.st_mode & 07777);
          }
        };
        IndexFile ix;
        made = ix.open(idx, 0);
        seen.emplace_back(idx + "-lock", modeOf(idx + "-lock"));
        if (made == Result::Ok) made = ix.close();
        g_journalMode = -1;
        if (made == Result::Ok) made = commitOne(dat, idx);
        seen.emplace_back(idx + ".vjl", mode_t(g_journalMode));
      }
      // The firm's index has its files' mode; the rebuild's new one takes it.
      DataFile df;
      if (made == Result::Ok) made = ::chmod(idx.c_str(), s.file) == 0 ? Result::Ok : Result::IoError;
      if (made == Result::Ok) made = df.open(dat, kExclusive);
      if (made == Result::Ok) made = rebuildIndexFile(df, idx, threeKeys(), threeKeyFormer());
      if (made == Result::Ok) made = df.close();
      ::umask(old);
      ASSERT_OK(made);
      for (const auto& [f, m] : seen) EXPECT_EQ(m, s.made) << f;
      EXPECT_EQ(modeOf(idx), s.file) << "rebuilt index";
    }
  }
}

}  // namespace
}  // namespace vr::store::test
