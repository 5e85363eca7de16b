// What the benchmarks of the sample firm with many small files share: the
// firm made (the sample vrv14sample writes, with 1-4 KB text files of the
// products beside its data), child programs started and waited for, and
// the archived files changed as a conversion changes them.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/arq/arqengine.h"

extern char** environ;

namespace vr::bench {

// Starts a program (searched in PATH) with stdin and stdout from inFd and
// outFd where not negative (stderr too with errToOut), closeFd closed in it;
// env: its environment (this process's when null).
inline pid_t spawnProgram(std::vector<std::string> args, int inFd = -1, int outFd = -1, int closeFd = -1,
                          char* const* env = nullptr, bool errToOut = false) {
  posix_spawn_file_actions_t acts;
  posix_spawn_file_actions_init(&acts);
  if (inFd >= 0) posix_spawn_file_actions_adddup2(&acts, inFd, 0);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&acts, outFd, 1);
  if (outFd >= 0 && errToOut) posix_spawn_file_actions_adddup2(&acts, outFd, 2);
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&acts, closeFd);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &acts, nullptr, argv.data(), env != nullptr ? env : environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&acts);
  return pid;
}

// The exit code of the child, or -1 when it did not exit by itself.
inline int exitCodeOf(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

inline void waitOk(pid_t pid, const char* what) {
  if (exitCodeOf(pid) != 0) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

// Lines of words, as a firm's letters and notes are.
inline std::string noteText(size_t bytes, std::mt19937& rng) {
  static const char* const kWords[] = {"the", "client", "matter", "account", "invoice", "hours", "trust",
                                       "ledger", "payment", "received", "letter", "court", "date", "fee",
                                       "balance", "of", "and", "for", "to", "in"};
  std::string s;
  while (s.size() < bytes) {
    s += kWords[rng() % 20];
    s += (rng() % 12 == 0) ? '\n' : ' ';
  }
  s.resize(bytes);
  return s;
}

// The sample firm (vrv14sample from the folder programs) in data with files
// small text files among its data: billing's, payables' and trust's beside
// it, the ledger client's in its folder. Made once: an existing folder is
// taken as it is.
inline void makeSmallFilesFirm(const std::filesystem::path& programs, const std::filesystem::path& data,
                               long files) {
  if (std::filesystem::exists(data)) return;
  waitOk(spawnProgram({(programs / "vrv14sample").string(), data.string(), "1"}), "vrv14sample");
  static const char* const kKinds[] = {"%05ld.axd", "%05ld.apd", "%05ld.trd", "GL/ONE/%05ld.gld"};
  std::mt19937 rng(static_cast<uint32_t>(files));
  for (long i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, kKinds[i % 4], i);
    const std::string text = noteText(1024 + rng() % 3072, rng);
    std::FILE* f = std::fopen((data / name).c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", (data / name).c_str());
      std::exit(1);
    }
  }
}

// The members of the archive (read in the data folder, the working folder)
// that are files of the data folder by a name inside it, in "/" form.
inline std::vector<std::string> archivedFiles(const std::string& archive) {
  std::vector<std::string> names;
  ArqEntryInfo e;
  e.archiveHandle = arqFileOpen(archive.c_str(), kArqRead);
  if (e.archiveHandle < 0) {
    std::fprintf(stderr, "cannot read %s\n", archive.c_str());
    std::exit(1);
  }
  for (int r = arqReadFirstEntry(&e); r == kArqOk; r = arqReadNextEntry(&e)) {
    std::string name = e.name;
    if (name.empty() || name[0] == '\\' || name[0] == '/' || (name.size() > 1 && name[1] == ':')) continue;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (std::filesystem::is_regular_file(name)) names.push_back(name);  // not the header member
  }
  arqFileClose(e.archiveHandle);
  return names;
}

// Adds a line to each of the files, as a conversion changes what it
// converts: a restore must write each of them again.
inline void changeFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::FILE* f = std::fopen(name.c_str(), "ab");
    if (!f || std::fputs("changed\n", f) < 0 || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot change %s\n", name.c_str());
      std::exit(1);
    }
  }
}

}  // namespace vr::bench
