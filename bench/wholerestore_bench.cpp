// The restore as a user meets it: the program itself (vrconv15 of this
// program's folder) started in a data folder whose every archived file
// changed since the backup, on the offscreen display, the offer of the
// backup answered Yes and the Restore Data Files dialog OK (by
// librestoreanswer.so, preloaded into it), until the program has ended
// after the wizard came up and was left; against "tar -xzf" of the same
// folder into an empty one plus a sync, in the same run. The firm is the
// sample vrv14sample writes with 2,500, 5,000, 10,000 and 20,000 small text
// files (or the counts given after the benchmark's own options); the
// archive is the conversion's backup of it, made once per count.
//
// Prints, per count, the medians of three rounds, the ratio program / tar
// (goal: at most 3) and where the program's time went (its start until the
// offer came up, the restore from the Yes to the closing box, the rest to
// its end); then how each time grows per doubling of the files (goal: at
// most doubles). Every round is checked: the program ended with 0, met no
// box but the restore's own, and every archived file is the archive's
// again (none still ends as changed).
//
// Usage: [WHOLERESTORE_KEEP=1] [WHOLERESTORE_WRAP="strace -c -f -o f"]
// wholerestore_bench [--benchmark_...] [files...]   (the folders are made
// under $TMPDIR or /tmp and removed at the end, or kept and named with
// WHOLERESTORE_KEEP=1; WHOLERESTORE_WRAP starts the program through the
// words it gives, a profiler; the programs are taken from this program's
// own folder; run it by hand: it is no test)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/smallfirm.h"
#include "conversion/wizard/vrconvbackup.h"
#include "conversion/wizard/vrconvident.h"
#include "conversion/wizard/vrconvrun.h"
#include "conversion/vrstatus.h"
#include "core/vrappstate.h"
#include "data/vrctinit.h"

namespace {

namespace fs = std::filesystem;
using vr::bench::exitCodeOf;
using vr::bench::spawnProgram;
using vr::bench::waitOk;

fs::path g_root;      // the benchmark's own folder
fs::path g_programs;  // this program's folder (vrconv15, vrv14sample, the library)

// Each round's seconds, by what was timed and the count of small files.
std::map<std::string, std::map<long, std::vector<double>>> g_times;
// The archived files of each count's folder, by their names in it.
std::map<long, std::vector<std::string>> g_archived;

fs::path dataFolder(long files) { return g_root / ("firm" + std::to_string(files)); }
fs::path tarArchive(long files) { return g_root / ("firm" + std::to_string(files) + ".tar.gz"); }

double monotonicSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void fail(const std::string& why) {
  std::fprintf(stderr, "wholerestore_bench: %s\n", why.c_str());
  std::exit(1);
}

// The firm, its backup (the conversion's, made in this process as the
// wizard makes it) and tar's archive of the same files, once per count.
void prepare(long files) {
  if (g_archived.count(files)) return;
  const fs::path data = dataFolder(files);
  vr::bench::makeSmallFilesFirm(g_programs, data, files);
  fs::current_path(data);
  vr::appState().initialWorkingDirectory = fs::current_path().string();
  vr::appState().dataFolderPath = vr::appState().initialWorkingDirectory;
  vr::initializeDatabase(false, -1);
  if (vr::initStats() != 1) fail("the sample's statuses could not be read");
  {
    vr::Conv_Backup op(nullptr);
    op.start();
    if (!op.backup(false)) fail("the backup failed");
  }
  vr::closeDatabase(true);
  g_archived[files] = vr::bench::archivedFiles("backup/vrconv15.arq");
  waitOk(spawnProgram({"tar", "-czf", tarArchive(files).string(), "--exclude=./backup", "."}), "tar -czf");
  fs::current_path(g_root);
}

// The program's environment: this one's, with the offscreen display, the
// answering library and the file of its notes.
std::vector<std::string> programEnvironment(const fs::path& notes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("LD_PRELOAD=", 0) == 0 || v.rfind("VRBENCH_", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("LD_PRELOAD=" + (g_programs / "librestoreanswer.so").string());
  env.push_back("VRBENCH_ANSWERS=" + notes.string());
  return env;
}

// The program's command line, behind the words of $WHOLERESTORE_WRAP.
std::vector<std::string> programCommand() {
  std::vector<std::string> words;
  if (const char* wrap = std::getenv("WHOLERESTORE_WRAP")) {
    std::istringstream s(wrap);
    for (std::string w; s >> w;) words.push_back(w);
  }
  words.push_back((g_programs / "vrconv15").string());
  return words;
}

struct Note {
  double at = 0;  // monotonic seconds
  std::string step, text;
};

std::vector<Note> readNotes(const fs::path& file) {
  std::vector<Note> notes;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    long long ns = 0;
    Note n;
    s >> ns >> n.step;
    std::getline(s, n.text);
    n.at = static_cast<double>(ns) * 1e-9;
    notes.push_back(n);
  }
  return notes;
}

// Whether the file ends as changeFiles left it.
bool stillChanged(const std::string& name) {
  static const std::string kMark = "changed\n";
  std::ifstream in(name, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < static_cast<std::streamoff>(kMark.size())) return false;
  in.seekg(size - static_cast<std::streamoff>(kMark.size()));
  std::string tail(kMark.size(), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  return tail == kMark;
}

void record(const char* what, long files, double seconds) { g_times[what][files].push_back(seconds); }

void BM_ProgramRestore(benchmark::State& state) {
  const long files = state.range(0);
  prepare(files);
  const fs::path data = dataFolder(files);
  const fs::path notesFile = g_root / "answers.txt";
  const fs::path outputFile = g_root / "output.txt";
  std::vector<std::string> env = programEnvironment(notesFile);
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  for (auto _ : state) {
    fs::current_path(data);
    vr::bench::changeFiles(g_archived[files]);
    fs::remove(notesFile);
    ::sync();
    // Its own lines (Qt's notes on the offscreen display among them) go
    // to a file, shown when the round fails.
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) fail("cannot write " + outputFile.string());
    const double t0 = monotonicSeconds();
    const pid_t pid = spawnProgram(programCommand(), -1, out, -1, envp.data(), true);
    const int code = exitCodeOf(pid);
    const double t1 = monotonicSeconds();
    ::close(out);
    // What the program met, in order; the times of the steps.
    double offered = 0, restored = 0;
    std::string met;
    for (const Note& n : readNotes(notesFile)) {
      if (n.step == "offer" && offered == 0) offered = n.at;
      if (n.step == "restored") restored = n.at;
      if (n.step == "box" || n.step == "limit") met += "\n  " + n.step + n.text;
    }
    if (code != 0 || offered == 0 || restored == 0 || !met.empty()) {
      std::ifstream in(outputFile);
      std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
      fail("the program's restore of " + std::to_string(files) + " files did not succeed (exit code " +
           std::to_string(code) + (offered == 0 ? ", no offer of the backup" : "") +
           (restored == 0 ? ", no \"Restore Successful.\"" : "") + ")" + met);
    }
    size_t left = 0;
    for (const std::string& name : g_archived[files]) left += stillChanged(name) ? 1 : 0;
    if (left != 0) fail(std::to_string(left) + " files were not restored");
    fs::current_path(g_root);
    state.SetIterationTime(t1 - t0);
    record("program", files, t1 - t0);
    record("start", files, offered - t0);
    record("restore", files, restored - offered);
    record("end", files, t1 - restored);
  }
}

// tar -xzf of the same folder into an empty one, then sync.
void BM_TarExtract(benchmark::State& state) {
  const long files = state.range(0);
  prepare(files);
  const fs::path into = g_root / "untarred";
  for (auto _ : state) {
    fs::remove_all(into);
    fs::create_directories(into);
    ::sync();
    const double t0 = monotonicSeconds();
    waitOk(spawnProgram({"tar", "-xzf", tarArchive(files).string(), "-C", into.string()}), "tar -xzf");
    ::sync();
    const double t = monotonicSeconds() - t0;
    state.SetIterationTime(t);
    record("tar", files, t);
  }
  fs::remove_all(into);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string loadNow() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", one);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) {
    const long n = std::atol(argv[i]);
    if (n <= 0) {
      std::fprintf(stderr, "usage: wholerestore_bench [--benchmark_...] [files...]\n");
      return 2;
    }
    counts.push_back(n);
  }
  if (counts.empty()) counts = {2500, 5000, 10000, 20000};
  g_programs = fs::read_symlink("/proc/self/exe").parent_path();
  for (const char* needed : {"vrconv15", "vrv14sample", "librestoreanswer.so"})
    if (!fs::exists(g_programs / needed)) fail((g_programs / needed).string() + " is missing: build it first");
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrwholerestore-XXXXXX";
  if (!::mkdtemp(templ.data())) return 1;
  g_root = templ;
  fs::create_directories(g_root / "registry");
  fs::create_directories(g_root / "config");
  // Never the user's own registry or settings, in this process or the program.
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

  // Each count's two timings one after the other, three rounds each.
  for (const long n : counts) {
    benchmark::RegisterBenchmark("ProgramRestore", BM_ProgramRestore)
        ->Arg(n)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TarXzfSync", BM_TarExtract)
        ->Arg(n)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  bool within = true;
  std::printf("\n");
  for (const long n : counts) {
    const double p = median(g_times["program"][n]), x = median(g_times["tar"][n]);
    if (p <= 0 || x <= 0) continue;
    within = within && p / x <= 3.0;
    std::printf(
        "%6ld files: the program %.3f s (start %.3f s, restore %.3f s, end %.3f s), tar -xzf and sync %.3f s, "
        "ratio %.2f (goal <= 3)\n",
        n, p, median(g_times["start"][n]), median(g_times["restore"][n]), median(g_times["end"][n]), x, p / x);
  }
  bool linear = true;
  for (size_t i = 1; i < counts.size(); ++i) {
    const auto grewBy = [&](const char* what) {
      const double t0 = median(g_times[what][counts[i - 1]]), t1 = median(g_times[what][counts[i]]);
      return t0 > 0 ? t1 / t0 : 0.0;
    };
    const double p = grewBy("program"), r = grewBy("restore"), x = grewBy("tar");
    if (p <= 0 || x <= 0) continue;
    const double grew = static_cast<double>(counts[i]) / static_cast<double>(counts[i - 1]);
    linear = linear && p <= grew;
    std::printf("x%.2f files (%ld to %ld): the program x%.2f (its restore x%.2f), tar -xzf and sync x%.2f "
                "(goal <= x%.2f)\n",
                grew, counts[i - 1], counts[i], p, r, x, grew);
  }
  std::printf("every ratio within its goal: %s; no time grew faster than the files: %s; load at the end %s\n",
              within ? "yes" : "no", linear ? "yes" : "no", loadNow().c_str());
  fs::current_path(g_root.parent_path());
  if (const char* keep = std::getenv("WHOLERESTORE_KEEP"); keep != nullptr && std::string(keep) == "1")
    std::printf("kept: %s\n", g_root.c_str());
  else
    fs::remove_all(g_root);
  return 0;
}
