// Times read-only opens of an index by users who may only read it, several
// processes at once, where the file system makes no file without a name
// (O_TMPFILE; as on a FUSE file system or a network share: one user at a
// time makes LMDB's lock file under a name of its own and renames it in)
// against the same opens where it does (the lock file made without a name
// and linked in), same folder, same run. Each open is an open, a first-key
// find and a close, timed whole; prints the median, the 99th percentile and
// the longest open of each, their ratios (goal: the 99th percentile at most
// 1.5 times), and the opens refused (there must be none).
//
// Usage: lockopen_bench [--dir D] [--readers N] [--opens N]
//   --dir: the folder the index is made in (a FUSE mount, say; a folder of
//   its own under $TMPDIR or /tmp otherwise, removed at the end). On a file
//   system without unnamed files both runs take the same way, and the ratio
//   shows only what the engine's telling changes. Run as root, each reader
//   takes a user of its own who may only read the index; otherwise the index
//   is made read-only for this user.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/store/ctstore.h"
#include "engine/store/storeinternal.h"

namespace {

namespace fs = std::filesystem;
using namespace vr::store;
using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> ms;  // every open, in milliseconds
  int refused = 0;
  double at(double share) const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, size_t(share * double(s.size())))];
  }
};

bool makeIndex(const std::string& idx) {
  std::vector<KeyShape> keys(1);
  keys[0].keyLength = 8;
  if (IndexFile::create(idx, keys) != Result::Ok) return false;
  IndexFile ix;
  if (ix.open(idx, kExclusive) != Result::Ok) return false;
  for (uint64_t i = 1; i <= 100; ++i) {
    char key[9];
    std::snprintf(key, sizeof key, "%08llu", static_cast<unsigned long long>(i));
    if (ix.add(0, std::string_view(key, 8), Pos(i * 64)) != Result::Ok) return false;
  }
  return ix.close() == Result::Ok;
}

// Readers opening at once; each writes its open times (and -1 for a
// refused open) to a pipe.
Figures run(const std::string& idx, bool noUnnamed, int readers, int opens) {
  vr::store::detail::g_noUnnamedFiles = noUnnamed;
  std::vector<pid_t> pids;
  std::vector<int> pipes;
  for (int n = 0; n < readers; ++n) {
    int fds[2];
    if (::pipe(fds) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (::geteuid() == 0 && (::setgid(gid_t(60850 + n)) != 0 || ::setuid(uid_t(60850 + n)) != 0)) _exit(2);
      std::vector<double> times;
      for (int i = 0; i < opens; ++i) {
        const auto t0 = Clock::now();
        IndexFile ix;
        Result r = ix.open(idx, kReadOnly);
        IndexEntry e;
        if (r == Result::Ok) r = ix.find(0, FindMode::First, {}, e);
        if (ix.isOpen() && ix.close() != Result::Ok && r == Result::Ok) r = Result::IoError;
        times.push_back(r == Result::Ok ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1);
        if (r != Result::Ok)
          std::fprintf(stderr, "reader %d, open %d refused: %s (system code %d)\n", n, i, resultName(r),
                       lastSystemCode());
      }
      const size_t bytes = times.size() * sizeof(double);
      _exit(::write(fds[1], times.data(), bytes) == ssize_t(bytes) ? 0 : 3);
    }
    ::close(fds[1]);
    pids.push_back(pid);
    pipes.push_back(fds[0]);
  }
  Figures f;
  for (size_t n = 0; n < pids.size(); ++n) {
    std::vector<double> times(static_cast<size_t>(opens));
    const size_t bytes = times.size() * sizeof(double);
    size_t got = 0;
    while (got < bytes) {
      const ssize_t k = ::read(pipes[n], reinterpret_cast<char*>(times.data()) + got, bytes - got);
      if (k <= 0) break;
      got += size_t(k);
    }
    ::close(pipes[n]);
    int status = 0;
    ::waitpid(pids[n], &status, 0);
    if (got < bytes) {
      f.refused += opens;
      continue;
    }
    for (double t : times)
      if (t < 0) ++f.refused;
      else f.ms.push_back(t);
  }
  vr::store::detail::g_noUnnamedFiles = false;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int readers = 6, opens = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--readers") == 0) readers = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--opens") == 0) opens = std::atoi(argv[i + 1]);
  }
  std::string own;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    char name[] = "lockopen-XXXXXX";
    own = base + "/" + name;
    if (::mkdtemp(own.data()) == nullptr) return 1;
    dir = own;
  }
  const std::string idx = dir + "/LOCKOPEN.IDX";
  if (!makeIndex(idx)) {
    std::fprintf(stderr, "the index could not be made in %s\n", dir.c_str());
    return 1;
  }
  ::chmod(dir.c_str(), 0777);
  ::chmod(idx.c_str(), 0444);
  std::printf("%d readers, %d opens each, in %s%s\n", readers, opens, dir.c_str(),
              ::geteuid() == 0 ? " (a user each)" : "");
  // Alternated, so that neither has the warmer caches throughout.
  Figures without, with;
  for (int round = 0; round < 2; ++round) {
    Figures a = run(idx, true, readers, opens / 2), b = run(idx, false, readers, opens / 2);
    without.ms.insert(without.ms.end(), a.ms.begin(), a.ms.end());
    without.refused += a.refused;
    with.ms.insert(with.ms.end(), b.ms.begin(), b.ms.end());
    with.refused += b.refused;
  }
  auto line = [](const char* what, const Figures& f) {
    std::printf("%-34s median %7.2f ms  p99 %7.2f ms  longest %7.2f ms  refused %d of %zu\n", what, f.at(0.5),
                f.at(0.99), f.at(1.0), f.refused, f.ms.size() + size_t(f.refused));
  };
  line("without unnamed files (ours)", without);
  line("with unnamed files (peer)", with);
  const double ratio = with.at(0.99) > 0 ? without.at(0.99) / with.at(0.99) : 0;
  std::printf("ratio p99 %.2f (goal <= 1.5)%s, median %.2f, longest %.2f\n", ratio, ratio <= 1.5 ? "" : "  NOT MET",
              with.at(0.5) > 0 ? without.at(0.5) / with.at(0.5) : 0,
              with.at(1.0) > 0 ? without.at(1.0) / with.at(1.0) : 0);
  ::unlink(idx.c_str());
  if (!own.empty()) fs::remove_all(own);
  return without.refused + with.refused == 0 ? 0 : 2;
}
