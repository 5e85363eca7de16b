// Writes a version-14 folder of at least 200 MB (memo fields; every file's
// records are copied into a new layout), then times in one run a plain copy
// of its bytes (read, write, fdatasync per file) and the conversion of a
// fresh copy, and prints both and their ratio (goal: at most 3.0).
//
//   conversion_bench [work folder] [megabytes] [keep]
//
// The work folder (default: a new folder under the system's temporary
// folder) must be new, empty, or one an earlier run of this benchmark left
// (it carries "convbench.id"); it is emptied first and removed at the end;
// with "keep" its version-14 folder stays and a later run with "keep" uses
// it again. A conversion that did not convert every file is an error
// (exit 1), never a figure.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conversion/vrconvfile.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvprogress.h"
#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "data/vrctinit.h"
#include "data/vrfiledef.h"
#include "support/v14/v14data.h"

namespace fs = std::filesystem;
using namespace vr;

namespace {

class BenchLayout : public FileDefObj {
 public:
  explicit BenchLayout(bool version15) : v15_(version15) {}
  void addFieldsIndexes() override {
    addField("Client_ID", "", FT_ALPHA, 13);
    addField("Name", "", FT_ALPHA, 40);
    addField("Amount", "", FT_MONEY, 0);
    addField("Hours", "", v15_ ? FT_NUMBER : FT_MONEY, 0);
    addField("Tkpr", "", FT_SHORT, 0);
    addField("Entered", "", FT_DATE, 0);
    addField("Notes", "", FT_MEMO, 0);
    addField("Body", "", FT_MEMO, 0);
    if (v15_) addField("Status", "", FT_ALPHA, 8);
    addNewIndex(0, "Main");
    addNewIndexSegment("Client_ID", 0, 0);
    addNewIndexSegment("Entry Order", 0, 0);
    addNewIndex(1, "Tkpr");
    addNewIndexSegment("Tkpr", 0, 0);
    addNewIndexSegment("Entry Order", 0, 0);
  }

 private:
  bool v15_;
};

class BenchManager : public ConvManager {
 public:
  BenchManager(std::vector<std::string> names, ConvLog* log) : ConvManager(nullptr, log), names_(std::move(names)) {}
  void buildFileTable() override {
    for (const std::string& n : names_) addTableRec("Bench", n, new BenchLayout(false), new BenchLayout(true));
  }

 private:
  std::vector<std::string> names_;
};

// Adds up the time from each step boundary to the next by the step's name.
class StepTimes : public ConvProgress {
 public:
  void stepBoundary(const char* step, const std::string&) override { mark(step); }
  void mark(const std::string& next) {
    const auto now = std::chrono::steady_clock::now();
    if (!current_.empty()) {
      auto it = std::find_if(times.begin(), times.end(), [&](const auto& p) { return p.first == current_; });
      const double s = std::chrono::duration<double>(now - since_).count();
      if (it == times.end()) {
        times.emplace_back(current_, s);
      } else {
        it->second += s;
      }
    }
    current_ = next;
    since_ = now;
  }
  std::vector<std::pair<std::string, double>> times;

 private:
  std::string current_;
  std::chrono::steady_clock::time_point since_;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The processor time of the process so far (user and system).
double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void startEngine() {
  AppState& app = appState();
  app.mainThreadId = std::this_thread::get_id();
  app.currentProductId = 20;
  app.currentUserId = "VRCONV15";
  app.allRecordAccess = 1;
  openCtreeFileCount() = 0;
  setServerConfigWarningsPending(false);
  initializeDatabase(false, -1);
}

// Copies every file of from into to: read, write, fdatasync.
int64_t plainCopy(const fs::path& from, const fs::path& to) {
  int64_t total = 0;
  std::vector<char> buf(1 << 20);
  fs::create_directories(to);
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path rel = fs::relative(e.path(), from);
    if (e.is_directory()) {
      fs::create_directories(to / rel);
      continue;
    }
    const int in = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((to / rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in < 0 || out < 0) {
      std::fprintf(stderr, "cannot copy %s\n", e.path().c_str());
      std::exit(1);
    }
    ssize_t n;
    while ((n = ::read(in, buf.data(), buf.size())) > 0) {
      if (::write(out, buf.data(), static_cast<size_t>(n)) != n) {
        std::fprintf(stderr, "write failed\n");
        std::exit(1);
      }
      total += n;
    }
    ::fdatasync(out);
    ::close(in);
    ::close(out);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == '-') {
    std::fprintf(stderr, "usage: conversion_bench [work folder] [megabytes] [keep]\n");
    return 2;
  }
  // The folders are named absolutely: the benchmark changes its working
  // folder while it runs.
  const fs::path root = fs::absolute(argc > 1 ? fs::path(argv[1])
                                              : fs::temp_directory_path() /
                                                    ("convbench-" + std::to_string(::getpid())));
  const int megabytes = argc > 2 ? std::atoi(argv[2]) : 200;
  if (megabytes <= 0) {
    std::fprintf(stderr, "conversion_bench: the size must be a positive number of megabytes\n");
    return 2;
  }
  const bool keep = argc > 3 && std::string(argv[3]) == "keep";
  // Everything below root is deleted: only a folder this benchmark made.
  const fs::path marker = root / "convbench.id";
  std::error_code ec;
  if (fs::exists(root) && !fs::exists(marker) && !fs::is_empty(root, ec)) {
    std::fprintf(stderr, "conversion_bench: %s is not empty and was not made by this benchmark; refused\n",
                 root.c_str());
    return 2;
  }
  const fs::path v14dir = root / "v14", copyA = root / "copy", copyB = root / "convert";
  const bool reuse = keep && fs::exists(v14dir / v14::kMarkerName);
  if (!reuse) fs::remove_all(root);
  fs::remove_all(copyA);
  fs::remove_all(copyB);
  fs::create_directories(v14dir);
  { std::FILE* f = std::fopen(marker.c_str(), "w"); if (f != nullptr) std::fclose(f); }
  const fs::path previous = fs::current_path();

  // The version-14 folder: four files of about megabytes / 4 each.
  constexpr int kFiles = 4;
  constexpr int kMemoBytes = 900;
  const int perFile = static_cast<int>(static_cast<int64_t>(megabytes) * 1024 * 1024 / kFiles / (kMemoBytes + 140));
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) names.push_back("bench" + std::to_string(i));
  fs::current_path(v14dir);
  startEngine();
  if (!reuse) {
    const v14::Folder folder = v14::Folder::make(v14dir.string(), 15);
    BenchLayout old(false);
    for (int i = 0; i < kFiles; ++i) {
      v14::CtFileRecipe recipe;
      recipe.name = "bench" + std::to_string(i);
      recipe.layout = &old;
      recipe.records = perFile;
      recipe.seed = static_cast<uint32_t>(i + 1);
      recipe.fill = [](CtRecObj& rec, int n, std::mt19937& rng) {
        std::string text(kMemoBytes / 2 + static_cast<size_t>(rng() % (kMemoBytes)), ' ');
        for (char& c : text) c = static_cast<char>('a' + rng() % 26);
        rec.fldRef("Notes").setFromStr(text.c_str());
        rec.fldRef("Body").setFromStr(text.substr(0, text.size() / 3).c_str());
        rec.fldRef("Tkpr").setFromStr(std::to_string(1 + n % 40).c_str());
      };
      v14::writeCtFile(folder, recipe);
    }
  }
  closeDatabase(true);
  fs::current_path(previous);

  int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(v14dir))
    if (e.is_regular_file()) bytes += static_cast<int64_t>(e.file_size());

  // The plain copy.
  auto t0 = std::chrono::steady_clock::now();
  plainCopy(v14dir, copyA);
  const double copySeconds = seconds(t0);

  // The conversion of a fresh copy.
  plainCopy(v14dir, copyB);
  fs::current_path(copyB);
  startEngine();
  StepTimes steps;
  setRunningPage(&steps);
  t0 = std::chrono::steady_clock::now();
  const double cpu0 = cpuSeconds();
  steps.mark("open");
  int converted = 0;
  {
    ConvLog log;
    BenchManager manager(names, &log);
    manager.convert();
    for (const auto& row : manager.fileTable) converted += row->result == 3 ? 1 : 0;
  }
  const double convSeconds = seconds(t0);
  const double convCpu = cpuSeconds() - cpu0;
  steps.mark("");
  setRunningPage(nullptr);
  closeDatabase(true);
  fs::current_path(previous);
  int64_t convertedBytes = 0;
  for (const std::string& n : names) {
    for (const char* ext : {".dat", ".idx"}) {
      std::error_code ec;
      const auto size = fs::file_size(copyB / (n + ext), ec);
      if (!ec) convertedBytes += static_cast<int64_t>(size);
    }
  }

  if (converted != kFiles) {
    std::fprintf(stderr, "conversion_bench: %d of %d files were converted; no figures\n", converted, kFiles);
    if (!keep) fs::remove_all(root);
    return 1;
  }
  std::printf("folder: %.1f MB in %d files of %d records (memo fields, every file's records copied)\n",
              static_cast<double>(bytes) / (1024.0 * 1024.0), kFiles, perFile);
  std::printf("converted files: %.1f MB\n", static_cast<double>(convertedBytes) / (1024.0 * 1024.0));
  std::printf("plain copy (read, write, fdatasync): %.3f s\n", copySeconds);
  std::printf("conversion of a fresh copy:          %.3f s\n", convSeconds);
  std::printf("  processor time of the conversion:   %.3f s (the rest waits for the disk)\n", convCpu);
  for (const auto& [step, s] : steps.times) std::printf("  %-8s %.3f s\n", step.c_str(), s);
  std::printf("ratio conversion / copy:             %.2f (goal at most 3.0)\n", convSeconds / copySeconds);
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char load[64] = {};
    if (std::fgets(load, sizeof load, f) != nullptr) std::printf("load average (1, 5, 15 min, ...): %s", load);
    std::fclose(f);
  }
  if (keep) {
    fs::remove_all(copyA);
    fs::remove_all(copyB);
  } else {
    fs::remove_all(root);
  }
  return 0;
}
