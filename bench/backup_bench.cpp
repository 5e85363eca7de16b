// Times the whole backup of a generated 500 MB data folder of record-like
// files (list pass, packing, integrity and CRC checks, rename; no view)
// against "tar -cf - . | gzip -6" of the same folder (two processes joined
// by a pipe, no shell). The page cache is warmed first; the two run
// alternately three times. Prints the medians, the sizes and the ratio
// ours / tar+gzip (goal: at most 1.0).
//
// Then the restore of a folder of 10,000 small files (the archive's
// members) over the same files, against "tar -xzf" of the same files into
// an empty folder (goal: the restore within 2 s, growing with the members
// in a straight line: 2,500 members are timed too), each also in CPU
// seconds, which stay comparable on a busy machine.
//
// Usage: backup_bench [megabytes [members]]   (default 500 and 10000; the
// folders are made under $TMPDIR or /tmp and removed at the end)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup/engine/bkrestore.h"
#include "bench/benchrecords.h"
#include "core/vrappstate.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// CPU seconds (user + system) of this process (who = RUSAGE_SELF) or of its
// waited-for children (RUSAGE_CHILDREN): on a shared machine the figure
// that stays comparable when the clock time does not.
double cpuSeconds(int who) {
  struct rusage u;
  if (::getrusage(who, &u) != 0) return 0;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One data file of fixed-length records: names, matters, numbers, amounts
// and dates, as the products' data files hold them.
void writeRecords(const fs::path& p, size_t size, uint32_t seed) {
  const std::vector<uint8_t> v = vr::bench::recordLikeBytes(size, seed);
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f || std::fwrite(v.data(), 1, v.size(), f) != v.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
}

void warm(const fs::path& root) {
  std::vector<char> buf(1 << 20);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::FILE* f = std::fopen(e.path().c_str(), "rb");
    if (!f) continue;
    while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
    }
    std::fclose(f);
  }
}

double ourBackup(uint64_t* size) {
  fs::remove_all("backup");
  const auto t0 = Clock::now();
  vr::Backup b(nullptr);
  b.start();
  const bool ok = b.backup(false);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!ok) {
    std::fprintf(stderr, "backup failed\n");
    std::exit(1);
  }
  *size = fs::file_size("backup/VRBACK.arq");
  return s;
}

// tar -cf - --exclude=./backup . | gzip -6 > out
double tarGzip(const fs::path& out, uint64_t* size) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) std::exit(1);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outFd < 0) std::exit(1);
  const auto t0 = Clock::now();
  posix_spawn_file_actions_t tarActs, gzActs;
  posix_spawn_file_actions_init(&tarActs);
  posix_spawn_file_actions_adddup2(&tarActs, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&tarActs, pipefd[0]);
  posix_spawn_file_actions_init(&gzActs);
  posix_spawn_file_actions_adddup2(&gzActs, pipefd[0], 0);
  posix_spawn_file_actions_adddup2(&gzActs, outFd, 1);
  posix_spawn_file_actions_addclose(&gzActs, pipefd[1]);
  char tarName[] = "tar", c[] = "-cf", dash[] = "-", ex[] = "--exclude=./backup", dot[] = ".";
  char* tarArgs[] = {tarName, c, dash, ex, dot, nullptr};
  char gzName[] = "gzip", six[] = "-6";
  char* gzArgs[] = {gzName, six, nullptr};
  pid_t tarPid = -1, gzPid = -1;
  if (posix_spawnp(&tarPid, "tar", &tarActs, nullptr, tarArgs, environ) != 0 ||
      posix_spawnp(&gzPid, "gzip", &gzActs, nullptr, gzArgs, environ) != 0) {
    std::fprintf(stderr, "cannot start tar or gzip\n");
    std::exit(1);
  }
  ::close(pipefd[0]);
  ::close(pipefd[1]);
  ::close(outFd);
  int st1 = 0, st2 = 0;
  ::waitpid(tarPid, &st1, 0);
  ::waitpid(gzPid, &st2, 0);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&tarActs);
  posix_spawn_file_actions_destroy(&gzActs);
  if (!WIFEXITED(st1) || WEXITSTATUS(st1) != 0 || !WIFEXITED(st2) || WEXITSTATUS(st2) != 0) {
    std::fprintf(stderr, "tar or gzip failed\n");
    std::exit(1);
  }
  *size = fs::file_size(out);
  return s;
}

// tar -xzf archive -C folder; *cpu gets the CPU seconds tar (and gzip)
// took.
double tarExtract(const fs::path& archive, const fs::path& folder, double* cpu) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const double c0 = cpuSeconds(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  std::string a = archive.string(), f = folder.string();
  char tarName[] = "tar", x[] = "-xzf", c[] = "-C";
  char* args[] = {tarName, x, a.data(), c, f.data(), nullptr};
  pid_t pid = -1;
  int st = 0;
  if (posix_spawnp(&pid, "tar", nullptr, nullptr, args, environ) != 0 || ::waitpid(pid, &st, 0) != pid ||
      !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "tar -xzf failed\n");
    std::exit(1);
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  *cpu = cpuSeconds(RUSAGE_CHILDREN) - c0;
  return s;
}

// A folder of members small files backed up; the median of three restores
// of them into the folder without them (*cpu: the median CPU seconds).
double ourRestore(const fs::path& folder, size_t members, const fs::path& tarArchive, double* cpu) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::current_path(folder);
  for (size_t i = 0; i < members; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "P8S%05zu.DAT", i);
    writeRecords(folder / name, 200 + i % 300, static_cast<uint32_t>(7000 + i));
  }
  {
    vr::Backup b(nullptr);
    b.start();
    if (!b.backup(false)) {
      std::fprintf(stderr, "backup of the small files failed\n");
      std::exit(1);
    }
  }
  if (!tarArchive.empty()) {
    std::string out = tarArchive.string();
    char tarName[] = "tar", czf[] = "-czf", ex[] = "--exclude=./backup", dot[] = ".";
    char* args[] = {tarName, czf, out.data(), ex, dot, nullptr};
    pid_t pid = -1;
    int st = 0;
    if (posix_spawnp(&pid, "tar", nullptr, nullptr, args, environ) != 0 || ::waitpid(pid, &st, 0) != pid ||
        !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      std::fprintf(stderr, "tar -czf failed\n");
      std::exit(1);
    }
  }
  std::vector<double> times, cpus;
  for (int round = 0; round < 3; ++round) {
    // Restored anew, as tar extracts into an empty folder: every member is
    // a new file of its folder.
    for (size_t i = 0; i < members; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "P8S%05zu.DAT", i);
      fs::remove(folder / name);
    }
    const double c0 = cpuSeconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    vr::Restore r(nullptr);
    r.start();
    const bool ok = r.restore();
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    cpus.push_back(cpuSeconds(RUSAGE_SELF) - c0);
    if (!ok) {
      std::fprintf(stderr, "restore failed\n");
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  std::sort(cpus.begin(), cpus.end());
  *cpu = cpus[1];
  return times[1];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long asked = argc > 1 ? std::atol(argv[1]) : 500;
  if (asked <= 0) {
    std::fprintf(stderr, "usage: backup_bench [megabytes]\n");
    return 2;
  }
  const size_t megabytes = static_cast<size_t>(asked);
  const long askedMembers = argc > 2 ? std::atol(argv[2]) : 10000;
  if (askedMembers <= 0) {
    std::fprintf(stderr, "usage: backup_bench [megabytes [members]]\n");
    return 2;
  }
  const size_t members = static_cast<size_t>(askedMembers);
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrbackupbench-XXXXXX";
  if (!::mkdtemp(templ.data())) return 1;
  const fs::path root(templ);
  const fs::path data = root / "data";
  fs::create_directories(data);
  fs::create_directories(root / "registry");
  fs::create_directories(root / "config");
  // Never the user's own registry or settings.
  setenv("VRX_REGISTRY_DIR", (root / "registry").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  // The System Configuration files and accounts-payable files of 10 MB
  // each, with a few small ones.
  const size_t total = megabytes << 20;
  size_t made = 0;
  writeRecords(data / "VRFIRM.DAT", 64 << 10, 1);
  writeRecords(data / "VRUSER.DAT", 256 << 10, 2);
  made += (64 << 10) + (256 << 10);
  for (uint32_t i = 0; made < total; ++i) {
    const size_t n = std::min<size_t>(10u << 20, total - made);
    char name[32];
    std::snprintf(name, sizeof name, "P8F%04u.%s", i, (i % 2) ? "IDX" : "DAT");
    writeRecords(data / name, n, 100 + i);
    made += n;
  }
  fs::current_path(data);
  vr::appState().currentUserId = "VRCONV15";
  vr::setProductInstalled([](int p) { return p == 6; });
  warm(data);

  std::vector<double> ours, theirs;
  uint64_t ourSize = 0, tarSize = 0;
  for (int round = 0; round < 3; ++round) {
    ours.push_back(ourBackup(&ourSize));
    theirs.push_back(tarGzip(root / "data.tar.gz", &tarSize));
    std::printf("round %d: ours %.2f s, tar|gzip -6 %.2f s\n", round + 1, ours.back(), theirs.back());
  }
  const double a = median(ours), b = median(theirs);
  std::printf("data: %zu bytes in %zu files\n", made,
              static_cast<size_t>(std::distance(fs::directory_iterator(data), fs::directory_iterator())) - 1);
  std::printf("ours: median %.2f s, archive %llu bytes\n", a, static_cast<unsigned long long>(ourSize));
  std::printf("tar|gzip -6: median %.2f s, archive %llu bytes\n", b, static_cast<unsigned long long>(tarSize));
  std::printf("time ratio ours / tar|gzip: %.3f (goal <= 1.0); size ratio %.3f\n", a / b,
              static_cast<double>(ourSize) / static_cast<double>(tarSize));

  // The restore of many small members.
  double quarterCpu = 0, wholeCpu = 0;
  const double quarter = ourRestore(root / "small-quarter", members / 4, fs::path(), &quarterCpu);
  const double whole = ourRestore(root / "small", members, root / "small.tar.gz", &wholeCpu);
  std::vector<double> tars, tarCpus;
  for (int round = 0; round < 3; ++round) {
    double c = 0;
    tars.push_back(tarExtract(root / "small.tar.gz", root / "untarred", &c));
    tarCpus.push_back(c);
  }
  const double t = median(tars);
  std::printf("restore of %zu small members: median %.3f s (goal <= 2 s); of %zu: %.3f s (x%.2f for x4 members)\n",
              members, whole, members / 4, quarter, quarter > 0 ? whole / quarter : 0.0);
  std::printf("tar -xzf of the same files: median %.3f s; ratio restore / tar -xzf %.2f\n", t, whole / t);
  const double tc = median(tarCpus);
  std::printf("CPU seconds: restore of %zu %.3f, of %zu %.3f (x%.2f), tar -xzf %.3f; ratio restore / tar -xzf %.2f\n",
              members, wholeCpu, members / 4, quarterCpu, quarterCpu > 0 ? wholeCpu / quarterCpu : 0.0, tc,
              tc > 0 ? wholeCpu / tc : 0.0);
  fs::current_path(root.parent_path());
  fs::remove_all(root);
  return 0;
}
