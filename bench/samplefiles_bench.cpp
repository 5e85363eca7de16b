// The conversion's backup and restore of a version-14 firm (the sample
// vrv14sample writes) with many small text files of 1-4 KB among its data
// (billing's, payables' and trust's files of notes beside it, the ledger
// client's in its folder: members of the archive),
// against tar and gzip on the same folder in the same run: the backup (the
// list pass over the run's own list, packing, checks, rename; no view)
// against "tar -cf - . | gzip -6", the restore of its archive over the
// folder (the check pass, the extraction, the set-aside of the files a
// conversion makes, the flush) against "tar -xzf" into an empty folder and
// a sync; and the same restore over the folder with every file the archive
// holds changed since (as a conversion leaves it: every file written
// again). At 2,500, 5,000, 10,000 and 20,000 small files (or the counts
// given after the benchmark's own options); prints the ratios ours / tar
// (goals: backup at most 1.5, restore at most 3) and how each time grows
// from one count to the next (goal: at most doubles when the files double).
//
// Usage: samplefiles_bench [--benchmark_...] [files...]   (the folders are
// made under $TMPDIR or /tmp and removed at the end; vrv14sample is taken
// from this program's own folder)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/smallfirm.h"
#include "conversion/vrstatus.h"
#include "conversion/wizard/vrconvbackup.h"
#include "conversion/wizard/vrconvident.h"
#include "conversion/wizard/vrconvrun.h"
#include "core/vrappstate.h"
#include "data/vrctinit.h"

namespace {

namespace fs = std::filesystem;
using vr::bench::spawnProgram;
using vr::bench::waitOk;
using Clock = std::chrono::steady_clock;

fs::path g_root;      // the benchmark's own folder
fs::path g_programs;  // this program's folder (vrv14sample, the engine)

// Each round's seconds, by what was timed and the count of small files.
std::map<std::string, std::map<long, std::vector<double>>> g_times;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Every timed step starts with the earlier steps' writes on the disk.
Clock::time_point settledStart() {
  ::sync();
  return Clock::now();
}

fs::path dataFolder(long files) { return g_root / ("firm" + std::to_string(files)); }
fs::path tarArchive(long files) { return g_root / ("firm" + std::to_string(files) + ".tar.gz"); }

// The sample firm and its small files, made once per count.
void prepare(long files) { vr::bench::makeSmallFilesFirm(g_programs, dataFolder(files), files); }

// The process as the program has it in a data folder at its start: the
// engine open, the products' statuses detected.
void enterFirm(long files) {
  fs::current_path(dataFolder(files));
  vr::appState().initialWorkingDirectory = fs::current_path().string();
  vr::appState().dataFolderPath = vr::appState().initialWorkingDirectory;
  vr::initializeDatabase(false, -1);
  if (vr::initStats() != 1) {
    std::fprintf(stderr, "the sample's statuses could not be read\n");
    std::exit(1);
  }
}

void leaveFirm() {
  vr::closeDatabase(true);
  fs::current_path(g_root);
}

void record(const char* what, long files, double seconds, benchmark::State& state) {
  g_times[what][files].push_back(seconds);
  state.SetIterationTime(seconds);
}

void BM_Backup(benchmark::State& state) {
  const long files = state.range(0);
  prepare(files);
  enterFirm(files);
  for (auto _ : state) {
    fs::remove_all("backup");
    const auto t0 = settledStart();
    vr::Conv_Backup op(nullptr);
    op.start();
    if (!op.backup(false)) {
      state.SkipWithError("the backup failed");
      break;
    }
    record("backup", files, since(t0), state);
  }
  leaveFirm();
}

// tar -cf - --exclude=./backup . | gzip -6, in the data folder.
void BM_TarGzip(benchmark::State& state) {
  const long files = state.range(0);
  prepare(files);
  fs::current_path(dataFolder(files));
  for (auto _ : state) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) std::exit(1);
    const int outFd = ::open(tarArchive(files).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) std::exit(1);
    const auto t0 = settledStart();
    const pid_t tar = spawnProgram({"tar", "-cf", "-", "--exclude=./backup", "."}, -1, pipefd[1], pipefd[0]);
    const pid_t gz = spawnProgram({"gzip", "-6"}, pipefd[0], outFd, pipefd[1]);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    ::close(outFd);
    waitOk(tar, "tar");
    waitOk(gz, "gzip");
    record("tar|gzip -6", files, since(t0), state);
  }
  fs::current_path(g_root);
}

// The conversion's restore of the backup's archive over the folder: as the
// backup left it (changed false: every file is kept), or with every file
// the archive holds changed since (changed: every file is written again).
void restoreOver(benchmark::State& state, bool changed) {
  const long files = state.range(0);
  prepare(files);
  enterFirm(files);
  if (!fs::exists("backup/vrconv15.arq")) {
    vr::Conv_Backup op(nullptr);
    op.start();
    if (!op.backup(false)) state.SkipWithError("the backup failed");
  }
  for (auto _ : state) {
    if (changed) vr::bench::changeFiles(vr::bench::archivedFiles("backup/vrconv15.arq"));
    const auto t0 = settledStart();
    vr::Conv_Restore op(nullptr);
    op.start();
    if (op.existingHeader() == nullptr || !op.systemRestoreCheck() || !op.restore()) {
      state.SkipWithError("the restore failed");
      break;
    }
    record(changed ? "restore over changed" : "restore", files, since(t0), state);
  }
  leaveFirm();
}

void BM_Restore(benchmark::State& state) {
  restoreOver(state, false);
}
void BM_RestoreChanged(benchmark::State& state) {
  restoreOver(state, true);
}

// tar -xzf of the same folder into an empty one, then sync.
void BM_TarExtract(benchmark::State& state) {
  const long files = state.range(0);
  prepare(files);
  const fs::path into = g_root / "untarred";
  for (auto _ : state) {
    fs::remove_all(into);
    fs::create_directories(into);
    const auto t0 = settledStart();
    waitOk(spawnProgram({"tar", "-xzf", tarArchive(files).string(), "-C", into.string()}, -1, -1, -1), "tar -xzf");
    ::sync();
    record("tar -xzf, sync", files, since(t0), state);
  }
  fs::remove_all(into);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) {
    const long n = std::atol(argv[i]);
    if (n <= 0) {
      std::fprintf(stderr, "usage: samplefiles_bench [--benchmark_...] [files...]\n");
      return 2;
    }
    counts.push_back(n);
  }
  if (counts.empty()) counts = {2500, 5000, 10000, 20000};
  g_programs = fs::read_symlink("/proc/self/exe").parent_path();
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrsamplefiles-XXXXXX";
  if (!::mkdtemp(templ.data())) return 1;
  g_root = templ;
  fs::create_directories(g_root / "registry");
  fs::create_directories(g_root / "config");
  // Never the user's own registry or settings.
  setenv("VRX_REGISTRY_DIR", (g_root / "registry").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
  setenv("VRX_ENGINE_DIR", g_programs.c_str(), 1);
  vr::AppState& app = vr::appState();
  app.mainThreadId = std::this_thread::get_id();
  vr::recordConversionIdentity();
  app.currentProductId = 20;
  app.currentUserId = "VRCONV15";
  app.allRecordAccess = 1;
  vr::registerWizardProducts();

  // Each count's four timings one after another, three rounds each: the
  // folder's pages are as warm for ours as for tar.
  for (const long n : counts) {
    for (auto [name, fn] :
         {std::pair{"Backup", &BM_Backup}, std::pair{"TarGzip6", &BM_TarGzip},
          std::pair{"Restore", &BM_Restore}, std::pair{"RestoreChanged", &BM_RestoreChanged},
          std::pair{"TarXzfSync", &BM_TarExtract}})
      benchmark::RegisterBenchmark(name, fn)->Arg(n)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  bool within = true;
  std::printf("\n");
  for (const long n : counts) {
    const double b = median(g_times["backup"][n]), t = median(g_times["tar|gzip -6"][n]);
    const double r = median(g_times["restore"][n]), c = median(g_times["restore over changed"][n]);
    const double x = median(g_times["tar -xzf, sync"][n]);
    if (b <= 0 || t <= 0 || r <= 0 || c <= 0 || x <= 0) continue;
    within = within && b / t <= 1.5 && r / x <= 3.0 && c / x <= 3.0;
    std::printf(
        "%6ld files: backup %.3f s, tar|gzip -6 %.3f s, ratio %.2f (goal <= 1.5); tar -xzf and sync "
        "%.3f s: restore over the same files %.3f s, ratio %.2f, over changed files %.3f s, ratio %.2f "
        "(goals <= 3)\n",
        n, b, t, b / t, x, r, r / x, c, c / x);
  }
  bool linear = true;
  for (size_t i = 1; i < counts.size(); ++i) {
    const auto grewBy = [&](const char* what) {
      const double t0 = median(g_times[what][counts[i - 1]]), t1 = median(g_times[what][counts[i]]);
      return t0 > 0 ? t1 / t0 : 0.0;
    };
    const double b = grewBy("backup"), r = grewBy("restore"), c = grewBy("restore over changed");
    const double x = grewBy("tar -xzf, sync");
    if (b <= 0 || r <= 0 || c <= 0) continue;
    const double grew = static_cast<double>(counts[i]) / static_cast<double>(counts[i - 1]);
    linear = linear && b <= grew && r <= grew && c <= grew;
    std::printf(
        "x%.2f files (%ld to %ld): backup x%.2f, restore x%.2f, over changed files x%.2f, tar -xzf and "
        "sync x%.2f (goal <= x%.2f)\n",
        grew, counts[i - 1], counts[i], b, r, c, x, grew);
  }
  std::printf("every ratio within its goal: %s; no time grew faster than the files: %s\n", within ? "yes" : "no",
              linear ? "yes" : "no");
  fs::current_path(g_root.parent_path());
  fs::remove_all(g_root);
  return 0;
}
