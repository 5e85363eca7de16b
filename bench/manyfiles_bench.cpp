// Times the backup and the conversion's restore of a folder of many small
// data files (".DAT" and ".IDX" members of one folder) against tar and gzip
// on the same files in the same run: the backup (list pass, packing,
// integrity and CRC checks, rename; no view) against
// "tar -cf - . | gzip -6", the restore (the whole check pass, the
// extraction over a folder without the members, the set-aside check of the
// files a conversion makes) against "tar -xzf" into an empty folder. Each
// is the median of five rounds, at 2,500, 5,000, 10,000 and 20,000
// members (or the counts given); prints the ratios ours / tar (goal: at
// most 3) and how each time grows from one count to the next.
//
// Usage: [MANYFILES_ROUNDS=n] [MANYFILES_ONLY=backup] manyfiles_bench
// [members...]   (the folders are made under $TMPDIR or /tmp and removed at
// the end; MANYFILES_ONLY=backup runs our backup alone, for a profiler)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/engine/bkrestore.h"
#include "bench/benchrecords.h"
#include "conversion/wizard/vrconvbackup.h"
#include "core/vrappstate.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Every timed step starts with the earlier steps' writes on the disk: the
// restore ends by flushing its file system, which must not be charged with
// what tar or the folder's clean-up left unwritten.
Clock::time_point settledStart() {
  ::sync();
  return Clock::now();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string memberName(size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "P8S%05zu.%s", i / 2, i % 2 ? "IDX" : "DAT");
  return name;
}

void writeMembers(const fs::path& folder, size_t members) {
  for (size_t i = 0; i < members; ++i) {
    const std::vector<uint8_t> v = vr::bench::recordLikeBytes(200 + i % 300, static_cast<uint32_t>(7000 + i));
    const fs::path p = folder / memberName(i);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || std::fwrite(v.data(), 1, v.size(), f) != v.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", p.c_str());
      std::exit(1);
    }
  }
}

// Runs a program (argv[0] found on PATH), its output into outFd when not
// negative; exits on failure.
pid_t spawn(std::vector<std::string> args, int inFd, int outFd, int closeFd) {
  posix_spawn_file_actions_t acts;
  posix_spawn_file_actions_init(&acts);
  if (inFd >= 0) posix_spawn_file_actions_adddup2(&acts, inFd, 0);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&acts, outFd, 1);
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&acts, closeFd);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &acts, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&acts);
  return pid;
}

void waitOk(pid_t pid, const char* what) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

// tar -cf - --exclude=./backup . | gzip -6 > out, in the working folder.
double tarGzip(const fs::path& out) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) std::exit(1);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outFd < 0) std::exit(1);
  const auto t0 = settledStart();
  const pid_t tar = spawn({"tar", "-cf", "-", "--exclude=./backup", "."}, -1, pipefd[1], pipefd[0]);
  const pid_t gz = spawn({"gzip", "-6"}, pipefd[0], outFd, pipefd[1]);
  ::close(pipefd[0]);
  ::close(pipefd[1]);
  ::close(outFd);
  waitOk(tar, "tar");
  waitOk(gz, "gzip");
  return since(t0);
}

double tarExtract(const fs::path& archive, const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto t0 = settledStart();
  waitOk(spawn({"tar", "-xzf", archive.string(), "-C", folder.string()}, -1, -1, -1), "tar -xzf");
  return since(t0);
}

double ourBackup() {
  fs::remove_all("backup");
  const auto t0 = settledStart();
  vr::Backup b(nullptr);
  b.start();
  if (!b.backup(false)) {
    std::fprintf(stderr, "backup failed\n");
    std::exit(1);
  }
  const double s = since(t0);
  fs::rename("backup/VRBACK.arq", "backup/vrconv15.arq");
  return s;
}

// The conversion's restore into the folder without its members.
double ourRestore(size_t members) {
  for (size_t i = 0; i < members; ++i) fs::remove(memberName(i));
  const auto t0 = settledStart();
  vr::Conv_Restore r(nullptr);
  r.start();
  if (!r.restore()) {
    std::fprintf(stderr, "restore failed\n");
    std::exit(1);
  }
  return since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> counts;
  for (int i = 1; i < argc; ++i) {
    const long n = std::atol(argv[i]);
    if (n <= 0) {
      std::fprintf(stderr, "usage: manyfiles_bench [members...]\n");
      return 2;
    }
    counts.push_back(static_cast<size_t>(n));
  }
  if (counts.empty()) counts = {2500, 5000, 10000, 20000};
  // Five rounds by default: the disk's own work (journal commits, discards)
  // moves single rounds by a third either way.
  const char* roundsEnv = std::getenv("MANYFILES_ROUNDS");
  const int rounds = roundsEnv && std::atoi(roundsEnv) > 0 ? std::atoi(roundsEnv) : 5;
  const char* onlyEnv = std::getenv("MANYFILES_ONLY");
  const bool backupOnly = onlyEnv && std::string(onlyEnv) == "backup";
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrmanyfiles-XXXXXX";
  if (!::mkdtemp(templ.data())) return 1;
  const fs::path root(templ);
  fs::create_directories(root / "registry");
  fs::create_directories(root / "config");
  // Never the user's own registry or settings.
  setenv("VRX_REGISTRY_DIR", (root / "registry").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  vr::appState().currentUserId = "VRCONV15";
  vr::setProductInstalled([](int p) { return p == 6; });

  struct Row {
    size_t members;
    double backup, tarGz, restore, untar;
  };
  std::vector<Row> rows;
  for (const size_t members : counts) {
    const fs::path data = root / ("data" + std::to_string(members));
    fs::create_directories(data);
    fs::current_path(data);
    writeMembers(data, members);
    std::vector<double> backups, tars, restores, untars;
    for (int round = 0; round < rounds; ++round) {
      backups.push_back(ourBackup());
      if (backupOnly) continue;
      tars.push_back(tarGzip(root / "members.tar.gz"));
      restores.push_back(ourRestore(members));
      untars.push_back(tarExtract(root / "members.tar.gz", root / "untarred"));
    }
    if (backupOnly) {
      std::printf("%6zu members: backup %.3f s\n", members, median(backups));
      fs::current_path(root);
      fs::remove_all(data);
      continue;
    }
    const Row r{members, median(backups), median(tars), median(restores), median(untars)};
    rows.push_back(r);
    std::printf("%6zu members: backup %.3f s, tar|gzip -6 %.3f s, ratio %.2f; restore %.3f s, tar -xzf %.3f s, "
                "ratio %.2f\n",
                r.members, r.backup, r.tarGz, r.backup / r.tarGz, r.restore, r.untar, r.restore / r.untar);
    std::fflush(stdout);
    fs::current_path(root);
    fs::remove_all(data);
    fs::remove_all(root / "untarred");
  }
  for (size_t i = 1; i < rows.size(); ++i)
    std::printf("x%.2f members (%zu to %zu): backup x%.2f, restore x%.2f\n",
                static_cast<double>(rows[i].members) / static_cast<double>(rows[i - 1].members), rows[i - 1].members,
                rows[i].members, rows[i].backup / rows[i - 1].backup, rows[i].restore / rows[i - 1].restore);
  bool within = true;
  for (const Row& r : rows) within = within && r.backup / r.tarGz <= 3.0 && r.restore / r.untar <= 3.0;
  if (!backupOnly) std::printf("every ratio within 3: %s\n", within ? "yes" : "no");
  fs::current_path(root.parent_path());
  fs::remove_all(root);
  return 0;
}
