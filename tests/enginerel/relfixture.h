// Helpers of the engine reliability tests: the raw bytes of a file, every
// entry an index file holds (read directly, with the files closed in the
// engine), the entries the records of an open data file call for (formed
// through the gate), and a child process that works on the same files
// through its own engine instance.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/enginefixture.h"
#include "support/childwait.h"

namespace vr::test {

std::vector<uint8_t> fileBytes(const std::string& path);

struct IndexEntryRow {
  uint32_t keyNo = 0;  // member number in the index file (0 = sequence number)
  std::string key;     // stored key (with the position suffix in duplicates indexes)
  uint64_t pos = 0;
  bool operator==(const IndexEntryRow& o) const {
    return std::tie(keyNo, key, pos) == std::tie(o.keyNo, o.key, o.pos);
  }
  bool operator<(const IndexEntryRow& o) const {
    return std::tie(keyNo, key, pos) < std::tie(o.keyNo, o.key, o.pos);
  }
};
std::ostream& operator<<(std::ostream& os, const IndexEntryRow& e);

// Every entry of every key number, in index order. The file must not be
// open in an engine instance of this process.
std::vector<IndexEntryRow> indexEntries(const std::string& indexPath);

// Words shared between a test and the children it forks.
struct SharedCounter {
  SharedCounter();
  ~SharedCounter();
  volatile int64_t* value = nullptr;
};

class RelTest : public GateTest {
 protected:
  explicit RelTest(const char* lib = "libct827Sng.so") : GateTest(lib) {}

  std::string base(const std::string& name = "client") const { return dir_.file(name); }
  int open(const std::string& name, int mode);
  // The five sample records (with memos in a variable-length file).
  void addFive(int datno, bool variable);
  // Records in physical order (fixed part) with their positions.
  std::vector<std::pair<uint64_t, SampleRec>> records(int datno);
  // The entries every index should hold for the records of the open file.
  std::vector<IndexEntryRow> entriesForRecords(int datno);
  // Opens the pair, forms the entries its records call for, closes it and
  // compares with what the index file holds.
  void expectIndexesAgreeWithData(const std::string& name);

  // A child process with its own engine instance. The body runs in the
  // child and returns its exit code; the parent gets the child's pid. With
  // a link, the child is forked through it (see support/childwait.h).
  template <typename Body>
  pid_t child(Body body, ChildLink* link = nullptr) {
    pid_t pid = link != nullptr ? link->fork() : ::fork();
    if (pid == 0) {
      int code = 90;
      CtGlobals* mine = lib_.initGV("child");
      if (mine && lib_.setGV(mine) == 0 && gate(engine::FN_INIT, {180, 1019, 64, 180, 33}) == 0)
        code = body();
      ::_exit(code);
    }
    return pid;
  }
  // Exit code, 128 + signal, or -1 when the child did not end within
  // kChildWaitMs (it is killed then).
  static int waitExit(pid_t pid);
};

}  // namespace vr::test
